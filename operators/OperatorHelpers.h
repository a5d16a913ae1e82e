// Topology and construction helpers shared by the edit operators (namespace kr::op). Every
// helper skips an index outside its list instead of failing, so a broken mesh or a stale
// selection never reads out of bounds.
#pragma once

#include "geometry/Mesh.h"
#include "scene/Selection.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <vector>

namespace kr::op {

// Sum of the Newell vectors (area-weighted) of the listed faces, normalised; (0, 1, 0) for an
// empty list or when the squared length of the sum is at most 1e-12. Invalid faces and corners
// with an invalid vertex index are skipped.
Vec3 averageFaceNormal(const Mesh &mesh, const QList<int> &faces);
// The cyclic rotation of `ring`, in its own direction or reversed, whose vertices lie closest
// to `targets` (smallest sum of squared distances; the first minimum wins, forward before
// reversed, start 0 upwards). `ring` unchanged when either list is empty or the sizes differ.
QList<int> bestRotatedSequence(const QList<Vec3> &targets, const QList<int> &ring,
                               const Mesh &mesh);
// Selected face indices that are valid and have at least 3 corners, ascending.
QList<int> selectedFaceList(const Mesh &mesh, const EditSelection &selection);
QSet<int> selectedFaceSet(const Mesh &mesh, const EditSelection &selection);
// Corner positions in order (invalid corners skipped); empty for an invalid face.
QList<Vec3> faceVertices(const Mesh &mesh, int face);
// Appends the source position (and its per-vertex UV when the source has one per vertex) to
// `destination`; returns the new index, or -1 for an invalid vertex. Normals are not copied.
int appendVertexCopy(Mesh &destination, const Mesh &source, int vertex);
// Appends the face with its material; returns the new face index. Corner UVs untouched.
int appendFace(Mesh &mesh, const QList<int> &corners, int material);
// Appends `corners` with the material of `sourceFace` (0 when the material list is shorter)
// when that face index is valid and the corner list has at least 3 entries.
void appendFaceCopy(Mesh &destination, const Mesh &source, int sourceFace,
                    const QList<int> &corners);
// Islands of faces connected through shared undirected edges (a shared corner alone does not
// connect). Each island is ascending; islands come in the order of their smallest face.
QList<QList<int>> connectedFaceGroups(const Mesh &mesh, const QSet<int> &faces);
// The same for a list of valid face indices in ascending order.
QList<QList<int>> connectedFaceGroupsOfAscending(const Mesh &mesh, const std::vector<int> &faces);
QSet<int> facesTouchingVertices(const Mesh &mesh, const QSet<int> &vertices);
QSet<int> facesTouchingEdges(const Mesh &mesh, const QSet<quint64> &edges);
// Orders the selected edges into vertex chains (closed loops list each vertex once). Fails
// with no text for an empty or unusable edge set, and with one of "选中边形成分支（顶点 %1），
// 无法桥接", "选中的边链不是有效闭环或两端开链", "选中的边出现了自交或重复边，无法排序",
// "请选择至少两个边环或边链" otherwise; `chains` is empty after a failure. Chain direction and
// loop start are unspecified.
bool orderedEdgeChains(const Mesh &mesh, const QSet<quint64> &edges, QList<QList<int>> &chains,
                       QString *error = nullptr);

// --- conveniences of this folder ------------------------------------------------------------

inline bool validVertex(const Mesh &mesh, int v) { return v >= 0 && v < mesh.positions.size(); }
inline bool validFace(const Mesh &mesh, int f) { return f >= 0 && f < mesh.faces.size(); }
// The material of a face; 0 when the material list is shorter.
inline int faceMaterial(const Mesh &mesh, int f)
{
    return f >= 0 && f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : 0;
}
// The valid faces of the set with at least `minimumCorners` corners, ascending.
std::vector<int> ascendingFaces(const Mesh &mesh, const QSet<int> &faces, int minimumCorners);
// True when the face has at least 3 corners and every corner names a vertex.
bool faceCornersValid(const Mesh &mesh, int f);
// A mesh with the source's positions and per-vertex UVs (when they are one per vertex) and
// nothing else: the start of every operator that rebuilds the face list.
Mesh meshWithVerticesOf(const Mesh &source);

// How a ring insert places the inner vertex of corner p of a face with centre Z:
// Z + (p - Z) * keep + lift.
struct RingShape {
    float keep = 1.0f;
    Vec3 lift;
};
// The shared construction of inset and bevel: a mesh with the source's vertices, every face
// not listed (or listed but with fewer than 3 corners or an invalid corner) copied in index
// order, then per listed face, in list order, n new inner vertices (with copies of the corners'
// per-vertex UVs), n ring quads [c[k], c[k+1], i[k+1], i[k]] and the inner face, all on the
// face's material. `shape(face, centre)` gives the placement. Normals are recomputed; corner
// UVs are not carried. The new inner faces go to `innerFaces`.
template <typename ShapeOfFace>
Mesh ringInsert(const Mesh &source, const std::vector<int> &faces, ShapeOfFace &&shape,
                QSet<int> &innerFaces);

// Face sides grouped by undirected edge, built in one linear pass. Entries [start[v],
// start[v + 1]) are the sides whose smaller vertex is v, ordered by their larger vertex and,
// within one edge, by order of appearance (faces in the given order, corners in order). Only
// sides with two valid, distinct vertex indices are recorded. A side names its face by the
// face's position in the given list (the face index itself for the whole-mesh overload).
struct SideTable {
    struct Side {
        int other;        // the larger vertex of the edge
        int faceAndDir;   // position * 2, plus 1 when the side runs from the larger vertex
        int face() const { return faceAndDir >> 1; }
        bool reversed() const { return faceAndDir & 1; }
    };
    std::vector<int> start;   // vertex count + 1
    std::vector<Side> sides;
};
SideTable buildSideTable(const Mesh &mesh, const std::vector<int> &faces);
// The same over every face of the mesh, in order.
SideTable buildSideTable(const Mesh &mesh);

// --- template definitions ---------------------------------------------------------------------

Mesh ringInsertCopyRest(const Mesh &source, const std::vector<int> &faces,
                        std::vector<char> &process);

template <typename ShapeOfFace>
Mesh ringInsert(const Mesh &source, const std::vector<int> &faces, ShapeOfFace &&shape,
                QSet<int> &innerFaces)
{
    std::vector<char> process;
    Mesh out = ringInsertCopyRest(source, faces, process);
    const bool withUVs = source.uvs.size() == source.positions.size();
    innerFaces.reserve(qsizetype(faces.size()));
    for (const int f : faces) {
        if (!process[std::size_t(f)])
            continue;
        process[std::size_t(f)] = 0;   // a face listed twice gets one ring
        const QList<int> &corners = source.faces[f];
        const qsizetype n = corners.size();
        Vec3 centre;
        for (const int v : corners)
            centre += source.positions[v];
        centre = centre / float(n);
        const RingShape placement = shape(f, centre);
        const int material = faceMaterial(source, f);
        const int first = int(out.positions.size());
        for (const int v : corners) {
            out.positions.append(centre + (source.positions[v] - centre) * placement.keep
                                 + placement.lift);
            if (withUVs)
                out.uvs.append(source.uvs[v]);
        }
        QList<int> inner;
        inner.reserve(n);
        for (qsizetype k = 0; k < n; ++k) {
            const qsizetype j = k + 1 < n ? k + 1 : 0;
            appendFace(out, {corners[k], corners[j], first + int(j), first + int(k)}, material);
            inner.append(first + int(k));
        }
        innerFaces.insert(appendFace(out, inner, material));
    }
    out.recomputeNormals();
    return out;
}

} // namespace kr::op

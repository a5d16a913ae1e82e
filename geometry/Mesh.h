// The one polygon mesh of the program: positions, per-vertex normals and UVs, polygon faces
// as index lists, per-face material slots and optional per-corner UVs. A value type built on
// implicitly shared Qt lists; every query checks each index, nothing throws or asserts on data.
#pragma once

#include "geometry/MathTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace kr {

struct Tri;   // geometry/Triangulation.h: include it to read triangles

// Names the undirected edge {a, b} (both >= 0, a != b): the smaller index in the high 32 bits,
// the larger in the low 32 bits, so edgeKey(a, b) == edgeKey(b, a).
inline quint64 edgeKey(int a, int b)
{
    const quint32 lo = static_cast<quint32>(a < b ? a : b);
    const quint32 hi = static_cast<quint32>(a < b ? b : a);
    return (static_cast<quint64>(lo) << 32) | static_cast<quint64>(hi);
}
// The smaller vertex index of an edge key.
inline int edgeKeySmaller(quint64 key) { return static_cast<int>(key >> 32); }
// The larger vertex index of an edge key.
inline int edgeKeyLarger(quint64 key) { return static_cast<int>(key & 0xffffffffu); }

// One undirected edge as found by Mesh::buildEdges().
struct MeshEdge {
    int a = 0;          // smaller vertex index
    int b = 0;          // larger vertex index
    QList<int> faces;   // faces using the edge, each once, in face order
};

// Raw Newell vector of the polygon idx[0..n) (its length is twice the polygon's area). Edges
// touching an index outside [0, vertexCount) are skipped, so broken faces never read out of
// bounds.
Vec3 newellVector(const Vec3 *positions, qsizetype vertexCount, const int *idx, qsizetype n);

struct Mesh {
    QList<Vec3> positions;
    QList<Vec3> normals;           // per vertex; valid only when parallel to positions
    QList<Vec2> uvs;               // per vertex; empty or parallel to positions
    QList<QList<int>> faces;       // polygons; the winding gives the front side
    QList<int> faceMaterials;      // per face: index into the scene's material list
    QList<QList<Vec2>> faceUVs;    // per corner: faceUVs[f][k] for corner k of face f

    // --- queries ---------------------------------------------------------------------------
    // Newell normal, normalised with the up fallback; (0, 1, 0) for an out-of-range face or a
    // face without corners. Edges touching an out-of-range index are skipped.
    Vec3 faceNormal(int face) const;
    // Average of the face's in-range corner positions; (0, 0, 0) when there is none.
    Vec3 faceCenter(int face) const;
    // Min/max over all positions; the empty box without positions.
    AABB bounds() const;
    bool hasFinitePositions() const;
    // Per-corner UVs are present: one list per face, at least one face, and every list as
    // long as its face. Consumers test this, never the bare list.
    bool hasFaceUVs() const;
    // Sum over faces of (corners - 2); faces with fewer than 2 corners add nothing.
    int triangleCount() const;
    // Same face count and identical index lists face by face.
    bool sameTopology(const Mesh &other) const;
    // Undirected edges in order of first appearance (faces in order, corners in order).
    // Edges with a negative, out-of-range or repeated index are skipped.
    QList<MeshEdge> buildEdges() const;
    // The number of entries buildEdges() returns, without building the face lists.
    int edgeCount() const;

    // Triangles of every face, grouped by face in face order.
    QList<Tri> triangulate() const;
    // Appends the triangles of one face (ear clipping in the projection along the dominant
    // axis of its normal); nothing for an out-of-range index or an unusable face.
    void triangulateFace(int face, QList<Tri> &out) const;
    // The same for an explicit index list, stricter: a degenerate normal gives nothing, a
    // stuck or over-budget ear clip keeps only the triangles found so far (no fan fallback),
    // and the last triangle is always emitted.
    void triangulateFaceFromList(const QList<int> &indices, int face, QList<Tri> &out) const;

    // --- mutators --------------------------------------------------------------------------
    // Empties all six lists.
    void clear();
    // Smooth area-weighted vertex normals (sum of the faces' raw Newell vectors, normalised
    // with the up fallback); a vertex used by no face gets (0, 1, 0).
    void recomputeNormals();
    // The same, asking `cancelled` (may be empty) every few thousand faces and vertices; once
    // it answers true, stops and returns false with the normals sized but incomplete.
    bool recomputeNormals(const std::function<bool()> &cancelled);
    // recomputeNormals() when the normals are not parallel to the positions or there are no
    // positions.
    void ensureNormals();
    // Pads faceMaterials with `materialId` to the face count, or truncates it.
    void ensureFaceMaterials(int materialId);
    // Fills faceUVs from the per-vertex UVs ((0, 0) for an out-of-range corner) unless
    // per-corner UVs are already present or there are no per-vertex UVs to copy.
    void ensureFaceUVsFromVertexUVs();
    // Drops vertices no face uses and renumbers the rest in their old order. Normals and
    // UVs that were not parallel to the positions come out empty; normals are recomputed
    // when they end up not parallel. faceUVs and faceMaterials are untouched.
    void compactVertices();
    // Brings the mesh to the invariants every consumer relies on: finite positions, parallel
    // normals and UVs, faces of at least 3 distinct consecutive in-range indices, one
    // non-negative material per face. Writes the first 20 repair notes joined with "；" into
    // `report` when there are any (leaves it untouched otherwise). A mesh that needs no
    // repair is left exactly as it was; none of its lists is copied.
    void validateAndRepair(QString *report = nullptr);
    // Silently cleans every face like validateAndRepair and also drops faces that yield no
    // triangle (zero area). Clears faceUVs when it was non-empty.
    void removeDegenerateFaces();
    // Per-vertex UVs from raw projected positions: axis 0 gives (z, y), axis 1 gives (x, z),
    // any other value (2) gives (x, y).
    void recomputeUVFromPlanar(int axis);
    // A mesh of the given positions and every 3-index list as a triangle on `materialId`
    // (other lists dropped), with recomputed normals and no UVs.
    static Mesh fromTriangles(const QList<Vec3> &positions, const QList<QList<int>> &triangles,
                              int materialId);
};

// Appends one face and its material together, keeping the two lists parallel.
inline void addFace(Mesh &mesh, const QList<int> &indices, int materialId)
{
    mesh.faces.append(indices);
    mesh.faceMaterials.append(materialId);
}

} // namespace kr

Q_DECLARE_TYPEINFO(kr::MeshEdge, Q_RELOCATABLE_TYPE);

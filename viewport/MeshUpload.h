// The CPU side of a mesh upload: the interleaved vertex records the view's buffers hold and
// the function that turns a polygon mesh into triangle vertices (crease-angle smooth normals,
// per-corner UVs, one draw range per material slot) and wire lines. No GL calls here; the
// arrays are meant to live only until they are copied into buffers.
#pragma once

#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"
#include "scene/Selection.h"

#include <utility>
#include <vector>

namespace kr {

// Byte layouts are uploaded as they stand.
struct LineVertex {
    Vec3 position;
    Vec4 color; // RGBA 0..1
};
struct MeshVertex {
    Vec3 position;
    Vec3 normal;
    Vec2 uv;
};
struct PickVertex {
    Vec3 start;
    Vec3 end;
    Vec4 color;
    Vec2 corner;
};
static_assert(sizeof(LineVertex) == 28, "line vertices are 28 bytes");
static_assert(sizeof(MeshVertex) == 32, "mesh vertices are 32 bytes");
static_assert(sizeof(PickVertex) == 48, "pick vertices are 48 bytes");
// A point of the kept pick buffers (triangle corner or vertex) with its id colour as the four
// bytes the target stores.
struct PickPoint {
    Vec3 position;
    unsigned char color[4];
};
static_assert(sizeof(PickPoint) == 16, "pick points are 16 bytes");

// A run of triangle vertices drawn with one material slot.
struct DrawRange {
    int materialIndex = 0;
    int first = 0; // first vertex
    int count = 0; // vertex count
};

struct MeshGpuData {
    std::vector<MeshVertex> vertices; // GL_TRIANGLES, grouped by ascending material slot
    std::vector<DrawRange> ranges;    // only slots with triangles
    std::vector<LineVertex> wire;     // GL_LINES, one pair per edge
};

// Colour of wireframe edges.
constexpr Vec4 kWireColor{0.48f, 0.59f, 0.72f, 0.88f};

// Plans the vertices of one mesh for a scene with `materialCount` slots (at least 1 is
// assumed), then writes them wherever the caller wants them, typically straight into mapped
// GL buffers so that no second CPU copy exists. Face slots are clamped into the list; faces
// without an entry use slot 0. A vertex normal is the area-weighted sum of the normals of its
// faces within 60 degrees of the face being drawn, so creases stay sharp. Indices out of
// range are skipped: a broken mesh yields fewer vertices, never an invalid read.
// The mesh must outlive the builder.
class MeshUploadBuilder
{
public:
    MeshUploadBuilder(const Mesh &mesh, int materialCount);

    int vertexCount() const { return m_vertexCount; }
    int wireVertexCount() const { return int(m_edges.size()) * 2; }
    // Slots with triangles, ascending; `first` and `count` index the written vertices.
    const std::vector<DrawRange> &ranges() const { return m_ranges; }
    // Writes vertexCount() triangle vertices (GL_TRIANGLES order).
    void writeVertices(MeshVertex *out) const;
    // Writes wireVertexCount() line vertices, both ends of every edge once.
    void writeWire(LineVertex *out) const;

private:
    const Mesh &m_mesh;
    std::vector<Vec4> m_faceNormalArea;  // unit normal and area (at least 1e-4)
    std::vector<int> m_vertexFaceOffsets; // faces around vertex v: [offsets[v], offsets[v+1])
    std::vector<int> m_vertexFaces;
    std::vector<unsigned char> m_sharedNormal; // 1: every face of the vertex uses m_vertexNormal
    std::vector<Vec3> m_vertexNormal;
    QList<Tri> m_tris;
    std::vector<int> m_order;             // triangle indices grouped by slot
    bool m_inOrder = false;               // one slot, every triangle kept: m_order unused
    std::vector<DrawRange> m_ranges;
    std::vector<std::pair<int, int>> m_edges;
    int m_vertexCount = 0;
};

// The same into plain arrays (tests and tools).
MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount);

// Colours of the component-mode overlay.
constexpr Vec4 kEdgeHighlighted{1.0f, 0.55f, 0.17f, 1.0f};
constexpr Vec4 kEdgePlain{0.46f, 0.58f, 0.72f, 0.52f};
constexpr Vec4 kFaceSelected{1.0f, 0.48f, 0.12f, 0.2f};
constexpr Vec4 kPointSelected{1.0f, 0.62f, 0.22f, 1.0f};
constexpr Vec4 kPointPlain{0.55f, 0.66f, 0.78f, 0.95f};

// The component-mode overlay of the edit target, mapped by `world`: every edge once as a line
// pair (in order of first appearance along the faces, the smaller vertex first), highlighted
// when the selection names it or it is a side of a selected face; the triangles of the
// selected faces; every vertex as a point, highlighted when selected. Edges and corners with
// indices out of range are left out. Like MeshUploadBuilder, it plans first and then writes
// wherever the caller wants the vertices; mesh and selection must outlive it.
class ComponentOverlayBuilder
{
public:
    ComponentOverlayBuilder(const Mesh &mesh, const Mat4 &world, const EditSelection &selection);

    int lineVertexCount() const { return 2 * int(m_edges.size()); }
    int triangleVertexCount() const { return 3 * int(m_tris.size()); }
    int pointCount() const { return int(m_at.size()); }
    void writeLines(LineVertex *out) const;     // GL_LINES
    void writeTriangles(LineVertex *out) const; // GL_TRIANGLES
    void writePoints(LineVertex *out) const;    // GL_POINTS

private:
    const EditSelection &m_selection;
    std::vector<Vec3> m_at;                   // vertices in world space
    std::vector<std::pair<int, int>> m_edges;
    std::vector<unsigned char> m_highlighted; // per edge
    QList<Tri> m_tris;                        // of the selected faces
};

// The same appended to plain arrays (tests and tools).
void buildComponentOverlay(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                           std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                           std::vector<LineVertex> &points);

} // namespace kr

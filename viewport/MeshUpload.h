// The CPU side of a mesh upload: the interleaved vertex records the view's buffers hold and
// the function that turns a polygon mesh into triangle vertices (crease-angle smooth normals,
// per-corner UVs, one draw range per material slot) and wire lines. No GL calls here; the
// arrays are meant to live only until they are copied into buffers.
#pragma once

#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"
#include "scene/Selection.h"

#include <cstddef>
#include <functional>
#include <memory>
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
static_assert(offsetof(MeshVertex, uv) == 24, "normal and uv sit side by side");
static_assert(sizeof(PickVertex) == 48, "pick vertices are 48 bytes");
// A point of the kept pick buffers (triangle corner or vertex) with its id colour as the four
// bytes the target stores.
struct PickPoint {
    Vec3 position;
    unsigned char color[4];
};
static_assert(sizeof(PickPoint) == 16, "pick points are 16 bytes");

// A run of triangle corners drawn with one material slot: `first` and `count` count indices
// of the mesh's index buffer (three per triangle).
struct DrawRange {
    int materialIndex = 0;
    int first = 0; // first index
    int count = 0; // index count
};

struct MeshGpuData {
    std::vector<MeshVertex> vertices; // distinct (position, normal, uv) records
    std::vector<quint32> indices;     // GL_TRIANGLES into vertices, grouped by ascending slot
    std::vector<DrawRange> ranges;    // only slots with triangles
    std::vector<quint32> wire;        // GL_LINES into the mesh positions, one pair per edge
};

// From this many faces on, building a mesh's upload or its component overlay is worth a
// second thread: below it, starting one costs more than it saves.
constexpr int kParallelBuildFaces = 20000;

// Colour of wireframe edges.
constexpr Vec4 kWireColor{0.48f, 0.59f, 0.72f, 0.88f};

// Working memory of MeshUploadBuilder handed from one build to the next, so that re-uploading
// an edited mesh writes into pages the process already has instead of allocating them again
// (and having the system zero-fill each on first touch). An array the last build used less
// than a quarter of is let go. The faces around each vertex are kept for a build over the very
// face list the last one used (vertices moved, as by smoothing or a drag).
//
// It also remembers what the last build made of each face, so that a build of an edited copy
// of that mesh takes over the normal and triangles of every face the edit left alone: the same
// index list (shared, so unchanged), in the same order among the kept faces, none of its
// vertices moved. The faces around each vertex are then carried over as well, renumbered,
// with the edit's new faces added, and a vertex whose faces are all taken over keeps its
// normals.
class MeshUploadScratch
{
    friend class MeshUploadBuilder;

    std::vector<Vec4> faceNormalArea;
    // Where each face's triangles start in `tris`, and one entry for the end.
    std::vector<int> faceFirstTri;
    std::vector<int> vertexFaceOffsets;
    std::vector<int> vertexFaces;
    // The face list and positions the arrays above were built from, held so that they cannot
    // change, and whether every corner of those faces named a vertex.
    QList<QList<int>> rowsFaces;
    QList<Vec3> rowsPositions;
    bool rowsClean = false;
    // Arrays of the build before, which the next build writes while it reads the last one's.
    std::vector<Vec4> spareFaceNormalArea;
    std::vector<int> spareFaceFirstTri;
    QList<Tri> spareTris;
    std::vector<int> spareVertexFaceOffsets;
    std::vector<int> spareVertexFaces;
    // Which earlier face each face continues (or -1), which face each earlier face became (or
    // -1), and the earlier faces around a moved vertex.
    std::vector<int> sourceFace;
    std::vector<int> oldToNew;
    std::vector<unsigned char> oldMoved;
    std::vector<int> lastFace;
    std::vector<int> cursor;
    std::vector<unsigned char> sharedNormal;
    std::vector<Vec3> vertexNormal;
    // Plain floats, allocated without being written: pages of entries no build writes are
    // never touched.
    struct RowNormal {
        float x, y, z;
    };
    struct RowNormals {
        std::unique_ptr<RowNormal[]> data;
        size_t capacity = 0;

        RowNormals() = default;
        RowNormals(RowNormals &&other) noexcept
            : data(std::move(other.data)), capacity(std::exchange(other.capacity, 0))
        {
        }
        RowNormals &operator=(RowNormals &&other) noexcept
        {
            data = std::move(other.data);
            capacity = std::exchange(other.capacity, 0);
            return *this;
        }
        RowNormal &operator[](size_t i) const { return data[i]; }
        // Room for `count` entries, their old contents let go.
        void makeRoom(size_t count);
        // Hands the entries to `into`, or lets them go when fewer than a quarter of them are
        // in use.
        void giveBack(RowNormals &into, size_t inUse);
    };
    RowNormals rowNormal;
    // The normal arrays of the build before, spare as the face arrays above.
    std::vector<unsigned char> spareSharedNormal;
    std::vector<Vec3> spareVertexNormal;
    RowNormals spareRowNormal;
    QList<Tri> tris;
    QList<Tri> tail;
    std::vector<int> order;
    std::vector<int> firstRecord;
    std::vector<int> nextRecord;
    std::vector<MeshVertex> vertices;
    std::vector<quint32> indices;
};

// Turns one mesh into indexed triangles for a scene with `materialCount` slots (at least 1 is
// assumed). Face slots are clamped into the list; faces
// without an entry use slot 0. A vertex normal is the area-weighted sum of the normals of its
// faces within 60 degrees of the face being drawn, so creases stay sharp. Corners of one mesh
// vertex whose normal and UV come out bit for bit the same share one vertex record, so the
// drawn triangles are exactly those of one record per corner. Indices out of range are
// skipped: a broken mesh yields fewer triangles, never an invalid read.
class MeshUploadBuilder
{
public:
    // `oneThreadLeft`, when given, is called on this thread once the build is down to the one
    // thread that lays out the vertex records, so other work can take the idle core: at the
    // start for a small mesh, after the two-thread part for a large one.
    // `scratch`, when given, lends its arrays to the build and gets them back when the
    // builder goes.
    MeshUploadBuilder(const Mesh &mesh, int materialCount,
                      const std::function<void()> &oneThreadLeft = {},
                      MeshUploadScratch *scratch = nullptr);
    ~MeshUploadBuilder();
    MeshUploadBuilder(const MeshUploadBuilder &) = delete;
    MeshUploadBuilder &operator=(const MeshUploadBuilder &) = delete;

    // Distinct vertex records, and three indices into them per triangle.
    const std::vector<MeshVertex> &vertices() const { return m_a.vertices; }
    const std::vector<quint32> &indices() const { return m_a.indices; }
    int vertexCount() const { return int(m_a.vertices.size()); }
    int indexCount() const { return int(m_a.indices.size()); }
    // Slots with triangles, ascending; `first` and `count` index indices().
    const std::vector<DrawRange> &ranges() const { return m_ranges; }

private:
    // The last build's arrays a build of an edited copy of its mesh can take over; empty when
    // there is no such build.
    struct Previous {
        std::vector<Vec4> faceNormalArea;
        std::vector<int> faceFirstTri;
        QList<Tri> tris;
        std::vector<int> vertexFaceOffsets;
        std::vector<int> vertexFaces;
        std::vector<unsigned char> sharedNormal;
        std::vector<Vec3> vertexNormal;
        MeshUploadScratch::RowNormals rowNormal;
    };
    // Matches the faces with the last build's (sourceFace, oldToNew) and takes its arrays
    // over into m_prev. Returns whether the faces around each vertex are kept as they are.
    bool takeOverLastBuild(const Mesh &mesh);
    // Normals and areas of faces [begin, end), and their triangles appended to `into`; clears
    // `clean` when a corner names no vertex.
    void buildFaces(const Mesh &mesh, int begin, int end, QList<Tri> &into, bool &clean);
    // Takes the normals and triangles of `count` earlier faces from `from` on over for faces
    // `first`.., their triangles appended to `into`.
    void takeOverFaces(int first, int from, int count, QList<Tri> &into);
    // The faces around every vertex (vertexFaceOffsets, vertexFaces), when m_carryRows from
    // the last build's rows: its faces renumbered, then the faces that continue none of them.
    void buildVertexFaces(const Mesh &mesh);
    // The normals of vertices [begin, end): one for a vertex whose faces all agree, else one
    // per face around it (rowNormal).
    void buildSharedNormals(int begin, int end);
    // Gives vertex v, with faces at row entries [first, last), the normals the last build
    // worked out for it when its faces are the last build's, in the same order, each taken
    // over; returns whether it did.
    bool takeOverNormals(int v, int first, int last);
    // The normal of vertex v's corners in a face with normal `faceNormal`: the area-weighted
    // sum of v's faces within the crease angle of it.
    Vec3 creasedNormal(int v, const Vec3 &faceNormal) const;
    void buildVertices(const Mesh &mesh);
    // Whether vertex v may need more than one record: its normal is creased or its UVs are
    // per corner.
    bool perFaceRecords(int v) const { return m_cornerUvs || !m_a.sharedNormal[size_t(v)]; }
    // Normal and UV of v's corners in the face of row entry `entry`.
    Vec3 rowNormal(int v, int entry) const;
    Vec2 rowUv(const Mesh &mesh, int v, int entry) const;
    // Calls work(begin, end) over runs of [0, count), on two threads for a large mesh.
    template <typename Work>
    void forRuns(int count, const Work &work) const;
    static constexpr int kRun = 4096;

    bool m_parallel = false;
    bool m_cornerUvs = false;
    MeshUploadScratch *m_lender = nullptr;
    // The arrays, lent by the caller's scratch or this builder's own.
    MeshUploadScratch m_a;
    Previous m_prev;
    // Faces [0, m_matched) each continue a face of the last build (sourceFace), and those
    // before m_reuseUpTo take its normal and triangles over unless sourceFace says -1. The
    // faces around each vertex come from the last build's when m_carryRows. m_prev holds the
    // last build's face arrays when m_reuseUpTo > 0, its rows when m_carryRows.
    int m_matched = 0;
    int m_reuseUpTo = 0;
    bool m_carryRows = false;
    // m_prev holds the last build's vertex normals whole, for the vertex count it had.
    bool m_normalsKept = false;

    // m_a.faceNormalArea: unit normal and area (at least 1e-4) per face.
    // m_a.vertexFaceOffsets, m_a.vertexFaces: faces around vertex v are
    //   vertexFaces[vertexFaceOffsets[v] .. vertexFaceOffsets[v + 1]).
    // m_a.sharedNormal: 1 where every face of the vertex uses m_a.vertexNormal.
    // m_a.rowNormal: beside vertexFaces, for vertices without a shared normal, the normal of
    //   the vertex's corners in that face; left unset for the other vertices.
    // m_a.tris: triangles in face order; m_a.order: their indices grouped by slot.
    bool m_inOrder = false;               // one slot, every triangle kept: order unused
    std::vector<DrawRange> m_ranges;
};

// Both ends of every edge of the mesh once, as indices into its positions (GL_LINES): by
// smaller vertex, then in the order its faces and corners reach the larger one. Sides through
// a missing vertex are left out.
std::vector<quint32> buildWireIndices(const Mesh &mesh);

// The triangles and the wire into plain arrays (tests and tools).
MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount);

// Colours of the component-mode overlay.
constexpr Vec4 kEdgeHighlighted{1.0f, 0.55f, 0.17f, 1.0f};
constexpr Vec4 kEdgePlain{0.46f, 0.58f, 0.72f, 0.52f};
constexpr Vec4 kFaceSelected{1.0f, 0.48f, 0.12f, 0.2f};
constexpr Vec4 kPointSelected{1.0f, 0.62f, 0.22f, 1.0f};
constexpr Vec4 kPointPlain{0.55f, 0.66f, 0.78f, 0.95f};

// Leaves the entries of a vector it grows unwritten (value-initialising them would write every
// page before the build does): only for entries a build writes before it reads them.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *at) noexcept
    {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

// Working memory of ComponentOverlayBuilder handed from one build to the next, as
// MeshUploadScratch is for uploads. The distinct edges depend on the face list and vertex
// count alone, so a build over the very face list the last one used (a selection change, or
// vertices moved) keeps them and only marks which are highlighted. After an edit that kept
// most faces in order (and no vertex went), the edges follow it: the sides of the faces it
// took away are let go, those of the faces it added are counted in.
class ComponentOverlayScratch
{
    friend class ComponentOverlayBuilder;

    std::vector<Vec3> at;
    std::vector<unsigned char> faceSelected; // empty when no face is
    // Edges grouped by their smaller end: the larger ends of lo's edges are
    // larger[rowStart[lo] .. rowEnd[lo]), with room up to rowLimit[lo], and edgeOfSlot numbers
    // them in `edges`. Built from nothing, the rows lie in vertex order with room for one edge
    // per side at lo; a row that fills up later moves after all others.
    std::vector<int> rowStart; // one more entry than vertices
    std::vector<int> rowEnd;
    std::vector<int> rowLimit;
    std::vector<int, UnwrittenAllocator<int>> larger;
    std::vector<int, UnwrittenAllocator<int>> edgeOfSlot;
    std::vector<std::pair<int, int>> edges;
    // How many face sides use each edge (up to 255, where counting stops). An edge no side
    // uses any more is gone: its ends are -1 and its number waits in freeEdges for the next
    // new edge. liveEdges counts the others.
    std::vector<unsigned char> uses;
    std::vector<int> freeEdges;
    int liveEdges = 0;
    QList<QList<int>> edgesFaces; // the face list the edges came from, held unchanged
    bool sidesInRange = false;    // every side of that list named vertices in range
    std::vector<int> oldToNew;    // which face each face of that list became, or -1
    std::vector<unsigned char> highlighted; // per edge
    std::vector<unsigned char> pointSelected; // per vertex; empty when none is
    QList<Tri> tris; // of the selected faces
};

// The component-mode overlay of the edit target, mapped by `world`: one position per mesh
// vertex, and indices into them in five groups that each draw in one colour: the triangles of
// the selected faces, the plain edges, the highlighted edges (the selection names them or
// they are a side of a selected face), the plain points and the selected points. Each edge
// appears once, the smaller vertex first; a group's edges all have one colour, so the order
// they are drawn in does not change a pixel (built from nothing, they come in their order of
// first appearance along the faces). Edges and corners with indices out of range are left
// out.
class ComponentOverlayBuilder
{
public:
    enum Group { Triangles = 0, PlainEdges, HighlightedEdges, PlainPoints, SelectedPoints };
    static constexpr int kGroupCount = 5;
    static const Vec4 &groupColor(Group group);

    // `scratch`, when given, lends its arrays to the build and gets them back when the
    // builder goes.
    ComponentOverlayBuilder(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                            ComponentOverlayScratch *scratch = nullptr);
    ~ComponentOverlayBuilder();
    ComponentOverlayBuilder(const ComponentOverlayBuilder &) = delete;
    ComponentOverlayBuilder &operator=(const ComponentOverlayBuilder &) = delete;

    // World positions, one per mesh vertex.
    const std::vector<Vec3> &positions() const { return m_a.at; }
    int indexCount() const { return m_groupStart[kGroupCount]; }
    // The indices of every group back to back, in Group order.
    void writeIndices(quint32 *out) const;
    int groupFirst(Group group) const { return m_groupStart[group]; }
    int groupCount(Group group) const { return m_groupStart[group + 1] - m_groupStart[group]; }

private:
    // The slot of edge (lo, hi) in lo's row, or -1.
    int findEdge(int lo, int hi) const;
    // The distinct edges of the mesh from nothing, the sides of the selected faces marked.
    void buildEdges(const Mesh &mesh);
    // Brings the lent edges from the face list they came from to the mesh's, when the mesh
    // continues most of its faces; returns false when it cannot, leaving them to buildEdges.
    bool followEdit(const Mesh &mesh);
    // One more side on edge (lo, hi), a new edge when none was.
    void addUse(int lo, int hi);
    // One side fewer on edge (lo, hi), which goes with its last; false when there is no such
    // edge or its count stopped (too many sides to tell whether it goes).
    bool dropUse(int lo, int hi);

    ComponentOverlayScratch *m_lender = nullptr;
    ComponentOverlayScratch m_a; // lent by the caller's scratch, or this builder's own
    int m_groupStart[kGroupCount + 1] = {};
};

// The overlay expanded to coloured vertices in drawing order (tests and tools): lines (plain,
// then highlighted), triangles, points (plain, then selected), appended to the lists.
void buildComponentOverlay(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                           std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                           std::vector<LineVertex> &points);

} // namespace kr

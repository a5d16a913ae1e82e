// The CPU side of a mesh upload: the interleaved vertex records the view's buffers hold, and
// the build that turns a polygon mesh into them (crease-angle smooth normals, per-corner UVs,
// triangles grouped by material slot) in chunks of faces, so that after an edit only the
// chunks it reached are built and stored again. No GL calls here.
#pragma once

#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"
#include "viewport/BuildArrays.h"
#include "viewport/FaceMatch.h"

#include <cstddef>
#include <functional>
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
// of an index list (three per triangle).
struct DrawRange {
    int materialIndex = 0;
    int first = 0; // first index
    int count = 0; // index count
};

struct MeshGpuData {
    std::vector<MeshVertex> vertices; // (position, normal, uv) records
    std::vector<quint32> indices;     // GL_TRIANGLES into vertices, grouped by ascending slot
    std::vector<DrawRange> ranges;    // only slots with triangles
    std::vector<quint32> wire;        // GL_LINES into the mesh positions, one pair per edge
};

// From this many faces on, building a mesh's upload or its component overlay is worth a
// second thread: below it, starting one costs more than it saves.
constexpr int kParallelBuildFaces = 20000;

// Colour of wireframe edges.
constexpr Vec4 kWireColor{0.48f, 0.59f, 0.72f, 0.88f};

// One mesh's triangles for drawing, kept from one build to the next. A face's vertex normal is
// the area-weighted sum of the normals of its vertex's faces within 60 degrees of the face
// being drawn, so creases stay sharp; corners take the face's UV for the vertex, else the
// vertex's own, else (0, 0). Face slots are clamped into the material list; faces without an
// entry use slot 0. Indices out of range are skipped: a broken mesh yields fewer triangles,
// never an invalid read.
//
// The faces are held in chunks of a few thousand, each with its own vertex records (corners of
// one vertex whose normal and UV come out bit for bit the same share one) and its triangles
// grouped by ascending slot. A mesh that continues the last one built (an edit of it: most
// faces the same lists in the same order) rebuilds only the chunks whose corners changed: the
// faces the edit added go to chunks of their own, and a chunk is built again when it lost a
// face or holds a face at a vertex whose faces, position or UV changed. Every corner comes out
// exactly as a build from nothing would make it; only which chunk holds it may differ.
class MeshUpload
{
public:
    struct Chunk {
        std::vector<int> faces;           // faces by their kept numbers (faceOfNumber)
        std::vector<MeshVertex> vertices; // the records of its corners
        std::vector<quint32> indices;     // three per triangle into `vertices`
        std::vector<DrawRange> ranges;    // slots with triangles, ascending, within `indices`
        int liveFaces = 0;                // faces still in the mesh; 0: the chunk is free
        quint64 version = 0;              // new with every build of the chunk
        bool dirty = false;
    };

    MeshUpload();
    ~MeshUpload();
    MeshUpload(const MeshUpload &) = delete;
    MeshUpload &operator=(const MeshUpload &) = delete;

    // Brings the chunks up to `mesh` with `materialCount` slots (at least 1 is assumed). A
    // large build uses a second thread where `secondCoreFree` (asked on this thread before
    // each step that can use one; empty: always) says the other core is idle.
    void update(const Mesh &mesh, int materialCount,
                const std::function<bool()> &secondCoreFree = {});
    // Forgets the last build: the next update builds from nothing.
    void reset();

    // Whether the last update built every chunk from nothing.
    bool lastUpdateWasFresh() const { return m_lastFresh; }
    // Chunks, free ones (no faces) included; a chunk keeps its number while it lives.
    int chunkCount() const { return int(m_chunks.size()); }
    const Chunk &chunk(int c) const { return m_chunks[size_t(c)]; }
    // The face a kept number stands for, or -1.
    int faceOfNumber(int number) const;
    // Records and indices over all chunks.
    qsizetype recordCount() const;
    qsizetype indexCount() const;
    // The chunks joined into one list: records chunk after chunk, indices grouped by ascending
    // slot and within a slot chunk after chunk (tests and tools).
    MeshGpuData joined() const;

private:
    struct RowNormal {
        float x, y, z;
    };
    // Per thread: which record each vertex has in the chunk being built.
    struct Worker {
        std::vector<int> stamp;      // chunk build each vertex's entry belongs to
        std::vector<int> firstRecord;
        std::vector<int> nextRecord;
        int build = 0;
        QList<Tri> tris;
        std::vector<int> order;
    };

    void buildFresh(const Mesh &mesh, int materialCount);
    // Follows an edit of the last mesh; false when a build from nothing is due instead.
    bool followEdit(const Mesh &mesh, int materialCount);
    // Whether a step over `items` vertices or faces may use the second thread now.
    bool secondThread(size_t items) const;
    void buildRows(const Mesh &mesh);
    Vec4 faceNormalArea(const Mesh &mesh, int f, bool &inRange) const;
    void computeVertexNormal(int v);
    Vec3 creasedNormal(int v, const Vec3 &faceNormal) const;
    void rowRemove(int v, int number);
    // Inserts `number` (face f) into v's row before the faces after f; f INT_MAX: at the end.
    void rowInsert(int v, int number, int f);
    void rebuildChunks(const Mesh &mesh, const std::vector<int> &which);
    void rebuildChunk(const Mesh &mesh, Chunk &chunk, Worker &worker);
    int allocateChunk();
    // Calls work(begin, end) over runs of [0, count), on two threads when secondThread says
    // so.
    template <typename Work>
    void forRuns(int count, const Work &work) const;
    bool perFaceRecords(int v) const { return m_cornerUvs || !m_shared[size_t(v)]; }

    // What the last build was made from, held so that its lists cannot change.
    Mesh m_mesh;
    int m_materials = 0;
    int m_vertexCount = 0;
    bool m_cornerUvs = false;
    bool m_vertexUvs = false;
    bool m_clean = false; // every corner of m_mesh named a vertex
    bool m_built = false;
    bool m_lastFresh = false;
    std::function<bool()> m_secondCoreFree; // during an update

    // Faces keep a number while edits keep them: per face of m_mesh its number, per number its
    // face (-1: free) and chunk, and the face's unit normal and area (at least 1e-4).
    std::vector<int> m_numberOf;
    std::vector<int> m_faceOf;
    std::vector<int> m_freeNumbers;
    std::vector<int> m_chunkOf;
    std::vector<Vec4> m_normalArea;

    // The faces around each vertex by number, in ascending face order: entries
    // m_rowFaces[m_rowStart[v] .. m_rowEnd[v]), with room up to m_rowLimit[v]. A row that fills
    // up moves to the end of the list; m_rowWaste counts the entries moved rows left behind.
    std::vector<int> m_rowStart;
    std::vector<int> m_rowEnd;
    std::vector<int> m_rowLimit;
    std::vector<int, UnwrittenAllocator<int>> m_rowFaces;
    size_t m_rowWaste = 0;
    // A vertex whose faces all lie within the crease angle of each other has one normal
    // (m_shared); the others have one per face around them, beside the row entries.
    std::vector<unsigned char> m_shared;
    std::vector<Vec3> m_vertexNormal;
    std::vector<RowNormal, UnwrittenAllocator<RowNormal>> m_rowNormal;

    std::vector<Chunk> m_chunks;
    std::vector<int> m_freeChunks;
    int m_openChunk = -1; // the chunk new faces go to while it has room
    quint64 m_versions = 0;

    // Working memory of edits.
    FaceMatch m_match;
    std::vector<int> m_newNumbers;
    std::vector<int> m_added;
    std::vector<int> m_moved;
    std::vector<int> m_dirtyVertices;
    std::vector<int> m_dirtyChunks;
    std::vector<int> m_renormal;
    std::vector<unsigned> m_vertexStamp;
    std::vector<unsigned> m_numberStamp;
    unsigned m_pass = 0;
    Worker m_workers[2];
};

// Both ends of every edge of the mesh once, as indices into its positions (GL_LINES): by
// smaller vertex, then in the order its faces and corners reach the larger one. Sides through
// a missing vertex are left out.
std::vector<quint32> buildWireIndices(const Mesh &mesh);

// The triangles (MeshUpload::joined of a build from nothing) and the wire (tests and tools).
MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount);

} // namespace kr

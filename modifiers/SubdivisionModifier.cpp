// Catmull-Clark passes over the polygon mesh. The passes read and write flat arrays (corner
// lists, per-corner UVs, per-face materials) kept in one workspace for all passes of an
// evaluation; only the last pass builds the output mesh's own lists, each sized once, so the
// per-face lists of intermediate levels are never allocated. Objects with the same input
// polygons share the output's polygon lists and compute only their own points.
#include "modifiers/SubdivisionModifier.h"

#include "geometry/IntHashTable.h"
#include "modifiers/ModifierRegistry.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kr {

namespace {

// Corners walked between two polls of the cancel query (well under a millisecond of work).
constexpr qint64 kCancelInterval = 32768;

// One undirected edge of the pass: its ends and its first two distinct faces.
struct EdgeRecord {
    int a;
    int b;
    int f0;
    int f1;
    int lastFace;   // the face that used it last, so a face is counted once
    int faceCount;  // distinct faces using the edge
};

// Per-vertex sums for the vertex points; `stamp` marks the face that contributed last.
struct VertexSums {
    Vec3 faceSum;      // face points of the incident faces
    Vec3 midSum;       // midpoints of the incident edges
    Vec3 openSum;      // other ends of the incident open edges
    int faceCount;
    int edgeCount;
    int openCount;
    int stamp;
};

// A polygon mesh as flat arrays: what an intermediate pass writes and the next one reads.
struct FlatMesh {
    std::vector<Vec3> positions;
    std::vector<qsizetype> faceStart;   // first corner of each face, then the corner count
    std::vector<int> corners;
    std::vector<int> materials;         // one per face
    std::vector<Vec2> cornerUVs;        // parallel to corners; empty when no UVs are carried
};

// What a pass reads: the input mesh's positions and the flat faces.
struct PassInput {
    const Vec3 *positions = nullptr;
    qsizetype vertexCount = 0;
    const qsizetype *faceStart = nullptr;   // faceCount + 1 entries
    const int *corners = nullptr;
    qsizetype faceCount = 0;
    const int *materials = nullptr;
    const Vec2 *cornerUVs = nullptr;        // null when the pass carries no UVs
};

// Scratch memory shared by the passes of one evaluation.
struct PassWorkspace {
    std::vector<Vec3> facePoints;
    std::vector<int> cornerEdge;        // edge of (corner k, corner k + 1), or -1
    std::vector<EdgeRecord> edges;
    IntHashTable<int> edgeIndex;        // edge key -> edge
    std::vector<VertexSums> sums;
    FlatMesh source;                    // the input mesh's faces, flattened
    FlatMesh levels[2];                 // intermediate results, written alternately
};

// Marks the thread's shared workspace busy for one evaluation; afterwards a workspace that
// grew beyond a few megabytes is emptied, so a one-off large mesh does not pin its scratch
// memory for the rest of the run.
class WorkspaceLease
{
public:
    WorkspaceLease(bool *busy, PassWorkspace &workspace) : m_busy(busy), m_workspace(workspace)
    {
        if (m_busy)
            *m_busy = true;
    }
    ~WorkspaceLease()
    {
        if (!m_busy)
            return;
        *m_busy = false;
        if (workspaceBytes(m_workspace) > kKeptWorkspaceBytes)
            m_workspace = PassWorkspace();
    }
    WorkspaceLease(const WorkspaceLease &) = delete;
    WorkspaceLease &operator=(const WorkspaceLease &) = delete;

private:
    static constexpr size_t kKeptWorkspaceBytes = size_t(8) << 20;

    template <typename T>
    static size_t bytesOf(const std::vector<T> &v) { return v.capacity() * sizeof(T); }
    static size_t bytesOf(const FlatMesh &m)
    {
        return bytesOf(m.positions) + bytesOf(m.faceStart) + bytesOf(m.corners)
            + bytesOf(m.materials) + bytesOf(m.cornerUVs);
    }
    static size_t workspaceBytes(const PassWorkspace &w)
    {
        return bytesOf(w.facePoints) + bytesOf(w.cornerEdge) + bytesOf(w.edges)
            + w.edgeIndex.bytes() + bytesOf(w.sums) + bytesOf(w.source)
            + bytesOf(w.levels[0]) + bytesOf(w.levels[1]);
    }

    bool *m_busy;
    PassWorkspace &m_workspace;
};

// Quotient guarded against an empty count.
inline Vec3 meanOf(const Vec3 &sum, int count) { return count > 0 ? sum / float(count) : Vec3(); }

inline bool edgeExists(int i, int j, qsizetype vertexCount)
{
    return i >= 0 && j >= 0 && i != j && i < vertexCount && j < vertexCount;
}

// The input mesh's faces as flat arrays, with its corner texture coordinates: the corner UVs,
// else the per-vertex UVs of the corners ((0, 0) for an index outside them), else none.
PassInput flattenInput(const Mesh &mesh, FlatMesh &flat)
{
    const qsizetype vertexCount = mesh.positions.size();
    const qsizetype faceCount = mesh.faces.size();
    const QList<int> *faces = mesh.faces.constData();
    const bool cornerUVs = mesh.hasFaceUVs();
    const bool vertexUVs = !cornerUVs && mesh.uvs.size() == vertexCount;

    flat.faceStart.resize(size_t(faceCount) + 1);
    qsizetype corners = 0;
    for (qsizetype f = 0; f < faceCount; ++f) {
        flat.faceStart[size_t(f)] = corners;
        corners += faces[f].size();
    }
    flat.faceStart[size_t(faceCount)] = corners;
    flat.corners.resize(size_t(corners));
    flat.materials.resize(size_t(faceCount));
    flat.cornerUVs.resize(cornerUVs || vertexUVs ? size_t(corners) : 0);
    const qsizetype materialCount = mesh.faceMaterials.size();
    const Vec2 *vertexUV = mesh.uvs.constData();
    for (qsizetype f = 0; f < faceCount; ++f) {
        const qsizetype start = flat.faceStart[size_t(f)];
        const qsizetype n = faces[f].size();
        const int *idx = faces[f].constData();
        std::copy(idx, idx + n, flat.corners.begin() + start);
        flat.materials[size_t(f)] = f < materialCount ? mesh.faceMaterials.at(f) : 0;
        if (cornerUVs) {
            const Vec2 *uv = mesh.faceUVs.at(f).constData();
            std::copy(uv, uv + n, flat.cornerUVs.begin() + start);
        } else if (vertexUVs) {
            for (qsizetype k = 0; k < n; ++k)
                flat.cornerUVs[size_t(start + k)] =
                    idx[k] >= 0 && idx[k] < vertexCount ? vertexUV[idx[k]] : Vec2();
        }
    }

    PassInput in;
    in.positions = mesh.positions.constData();
    in.vertexCount = vertexCount;
    in.faceStart = flat.faceStart.data();
    in.corners = flat.corners.data();
    in.faceCount = faceCount;
    in.materials = flat.materials.data();
    in.cornerUVs = flat.cornerUVs.empty() ? nullptr : flat.cornerUVs.data();
    return in;
}

PassInput viewOf(const FlatMesh &flat)
{
    PassInput in;
    in.positions = flat.positions.data();
    in.vertexCount = qsizetype(flat.positions.size());
    in.faceStart = flat.faceStart.data();
    in.corners = flat.corners.data();
    in.faceCount = qsizetype(flat.materials.size());
    in.materials = flat.materials.data();
    in.cornerUVs = flat.cornerUVs.empty() ? nullptr : flat.cornerUVs.data();
    return in;
}

// Quads a pass makes from the input: one per corner of a face of 3 or more corners whose two
// edges exist.
qsizetype quadCountOf(const PassInput &in)
{
    qsizetype quads = 0;
    for (qsizetype f = 0; f < in.faceCount; ++f) {
        const qsizetype n = in.faceStart[f + 1] - in.faceStart[f];
        if (n < 3)
            continue;
        const int *idx = in.corners + in.faceStart[f];
        bool before = edgeExists(idx[n - 1], idx[0], in.vertexCount);
        for (qsizetype k = 0; k < n; ++k) {
            const bool next = edgeExists(idx[k], idx[k + 1 == n ? 0 : k + 1], in.vertexCount);
            quads += next && before;
            before = next;
        }
    }
    return quads;
}

// Output of an intermediate pass: flat arrays, reused from level to level.
class FlatSink
{
public:
    FlatSink(FlatMesh &flat, bool carryUVs) : m_flat(flat), m_carryUVs(carryUVs) {}
    void begin(qsizetype positions, qsizetype quads)
    {
        m_flat.positions.clear();
        m_flat.positions.reserve(size_t(positions));
        m_flat.faceStart.resize(size_t(quads) + 1);
        m_flat.corners.resize(size_t(quads) * 4);
        m_flat.materials.resize(size_t(quads));
        m_flat.cornerUVs.resize(m_carryUVs ? size_t(quads) * 4 : 0);
        m_quad = 0;
    }
    void position(const Vec3 &p) { m_flat.positions.push_back(p); }
    void quad(int a, int b, int c, int d, int material, const Vec2 *uv)
    {
        const size_t q = size_t(m_quad++);
        m_flat.faceStart[q] = qsizetype(q) * 4;
        int *corners = m_flat.corners.data() + q * 4;
        corners[0] = a;
        corners[1] = b;
        corners[2] = c;
        corners[3] = d;
        m_flat.materials[q] = material;
        if (m_carryUVs)
            std::copy(uv, uv + 4, m_flat.cornerUVs.begin() + qsizetype(q) * 4);
    }
    void end() { m_flat.faceStart[size_t(m_quad)] = m_quad * 4; }

private:
    FlatMesh &m_flat;
    bool m_carryUVs;
    qsizetype m_quad = 0;
};

// Output of the last pass: the result mesh's lists, each reserved to its final size.
class MeshSink
{
public:
    // With `positionsOnly` the polygons are known already (see TopologyCache) and only the
    // points are written.
    MeshSink(Mesh &mesh, bool carryUVs, bool positionsOnly = false)
        : m_mesh(mesh), m_carryUVs(carryUVs), m_positionsOnly(positionsOnly)
    {
    }
    void begin(qsizetype positions, qsizetype quads)
    {
        m_mesh.positions.reserve(positions);
        if (m_positionsOnly)
            return;
        m_mesh.faces.reserve(quads);
        m_mesh.faceMaterials.reserve(quads);
        if (m_carryUVs)
            m_mesh.faceUVs.reserve(quads);
    }
    void position(const Vec3 &p) { m_mesh.positions.append(p); }
    void quad(int a, int b, int c, int d, int material, const Vec2 *uv)
    {
        if (m_positionsOnly)
            return;
        m_mesh.faces.append(QList<int>{a, b, c, d});
        m_mesh.faceMaterials.append(material);
        if (m_carryUVs)
            m_mesh.faceUVs.append(QList<Vec2>{uv[0], uv[1], uv[2], uv[3]});
    }
    void end() {}

private:
    Mesh &m_mesh;
    bool m_carryUVs;
    bool m_positionsOnly;
};

// Edges in order of first appearance (faces in order, corners in order), with each corner's
// edge id. Edges with a negative, out-of-range or repeated index do not exist.
bool collectEdges(const PassInput &in, PassWorkspace &ws, CancelPoll &cancel)
{
    const qsizetype vertexCount = in.vertexCount;
    const qsizetype corners = in.faceStart[in.faceCount];
    ws.cornerEdge.resize(size_t(corners));
    ws.edges.clear();
    ws.edges.reserve(size_t(corners / 2 + 16));

    ws.edgeIndex.reset(corners / 2 + 16);
    int *cornerEdge = ws.cornerEdge.data();

    // On large meshes the walk waits for the table's slots: those of the face two ahead are
    // requested before each face is done.
    constexpr qsizetype kAhead = 2;
    const auto prefetchFace = [&](qsizetype f) {
        const qsizetype start = in.faceStart[f];
        const qsizetype n = in.faceStart[f + 1] - start;
        const int *idx = in.corners + start;
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            const int j = idx[k + 1 == n ? 0 : k + 1];
            if (edgeExists(i, j, vertexCount))
                ws.edgeIndex.prefetch(edgeKey(i, j));
        }
    };
    for (qsizetype f = 0; f < std::min(kAhead, in.faceCount); ++f)
        prefetchFace(f);
    for (qsizetype f = 0; f < in.faceCount; ++f) {
        const qsizetype start = in.faceStart[f];
        const qsizetype n = in.faceStart[f + 1] - start;
        const int *idx = in.corners + start;
        if (cancel.step(n))
            return false;
        if (f + kAhead < in.faceCount)
            prefetchFace(f + kAhead);
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            const int j = idx[k + 1 == n ? 0 : k + 1];
            if (!edgeExists(i, j, vertexCount)) {
                cornerEdge[start + k] = -1;
                continue;
            }
            bool inserted = false;
            const int e =
                ws.edgeIndex.findOrInsert(edgeKey(i, j), int(ws.edges.size()), &inserted);
            if (inserted) {
                ws.edges.push_back({std::min(i, j), std::max(i, j), int(f), -1, int(f), 1});
            } else {
                EdgeRecord &w = ws.edges[size_t(e)];
                if (w.lastFace != f) {
                    if (w.faceCount == 1)
                        w.f1 = int(f);
                    ++w.faceCount;
                    w.lastFace = int(f);
                }
            }
            cornerEdge[start + k] = e;
        }
    }
    return true;
}

// One Catmull-Clark pass of `in` into `out`; false when cancelled midway. The output has no
// normals: the caller computes them once, for the final pass.
template <class Sink>
bool refine(const PassInput &in, PassWorkspace &ws, qsizetype quadCount, Sink &out,
            CancelPoll &cancel)
{
    const qsizetype vertexCount = in.vertexCount;
    const qsizetype faceCount = in.faceCount;
    const Vec3 *P = in.positions;

    // Face points: the mean of each face's corners.
    ws.facePoints.resize(size_t(faceCount));
    for (qsizetype f = 0; f < faceCount; ++f) {
        Vec3 sum;
        int count = 0;
        const int *idx = in.corners + in.faceStart[f];
        const qsizetype n = in.faceStart[f + 1] - in.faceStart[f];
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            if (i >= 0 && i < vertexCount) {
                sum += P[i];
                ++count;
            }
        }
        ws.facePoints[size_t(f)] = meanOf(sum, count);
        if (cancel.step(n))
            return false;
    }
    const Vec3 *FP = ws.facePoints.data();

    if (!collectEdges(in, ws, cancel))
        return false;
    const qsizetype edgeCount = qsizetype(ws.edges.size());
    const EdgeRecord *edges = ws.edges.data();

    // Per-vertex sums over incident faces (each face once, in face order) and incident edges
    // (in edge order).
    ws.sums.assign(size_t(vertexCount), VertexSums{Vec3(), Vec3(), Vec3(), 0, 0, 0, -1});
    VertexSums *sums = ws.sums.data();
    for (qsizetype f = 0; f < faceCount; ++f) {
        const int *idx = in.corners + in.faceStart[f];
        const qsizetype n = in.faceStart[f + 1] - in.faceStart[f];
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            if (i < 0 || i >= vertexCount || sums[i].stamp == f)
                continue;
            sums[i].stamp = int(f);
            sums[i].faceSum += FP[f];
            ++sums[i].faceCount;
        }
    }
    for (qsizetype e = 0; e < edgeCount; ++e) {
        const EdgeRecord &r = edges[e];
        const Vec3 mid = (P[r.a] + P[r.b]) * 0.5f;
        VertexSums &sa = sums[r.a];
        VertexSums &sb = sums[r.b];
        sa.midSum += mid;
        sb.midSum += mid;
        ++sa.edgeCount;
        ++sb.edgeCount;
        if (r.faceCount == 1) {
            sa.openSum += P[r.b];
            sb.openSum += P[r.a];
            ++sa.openCount;
            ++sb.openCount;
        }
    }
    if (cancel.step(vertexCount + edgeCount))
        return false;

    // New positions: vertex points, edge points, face points.
    out.begin(vertexCount + edgeCount + faceCount, quadCount);
    for (qsizetype v = 0; v < vertexCount; ++v) {
        const VertexSums &s = sums[v];
        const Vec3 &p = P[v];
        if (s.faceCount == 0 || s.edgeCount == 0) {
            out.position(p);
        } else if (s.openCount > 0) {
            // Open border: pull towards the neighbours along the border only, so that a flat
            // sheet keeps its outline instead of shrinking towards its interior.
            out.position(p * 0.75f + meanOf(s.openSum, s.openCount) * 0.25f);
        } else {
            const int n = s.faceCount;
            const Vec3 q = meanOf(s.faceSum, n);
            const Vec3 r = meanOf(s.midSum, s.edgeCount);
            out.position((q + r * 2.0f + p * float(n - 3)) / float(n));
        }
    }
    for (qsizetype e = 0; e < edgeCount; ++e) {
        const EdgeRecord &r = edges[e];
        // Open and non-manifold edges stay on their midpoint.
        if (r.faceCount == 2)
            out.position((P[r.a] + P[r.b] + FP[r.f0] + FP[r.f1]) / 4.0f);
        else
            out.position((P[r.a] + P[r.b]) / 2.0f);
    }
    for (qsizetype f = 0; f < faceCount; ++f)
        out.position(FP[f]);

    // New faces: one quad per corner whose two edges exist, in the input winding. Corner
    // UVs: the corner's own, the two edge midpoints and the face's centre.
    const int *cornerEdge = ws.cornerEdge.data();
    const int edgeBase = int(vertexCount);
    const int faceBase = int(vertexCount + edgeCount);
    for (qsizetype f = 0; f < faceCount; ++f) {
        const qsizetype start = in.faceStart[f];
        const qsizetype n = in.faceStart[f + 1] - start;
        if (n < 3)
            continue;
        if (cancel.step(n))
            return false;
        const int *idx = in.corners + start;
        const int *ce = cornerEdge + start;
        const int material = in.materials[f];
        const Vec2 *faceUV = in.cornerUVs ? in.cornerUVs + start : nullptr;
        Vec2 centre;
        if (faceUV) {
            Vec2 sum;
            for (qsizetype k = 0; k < n; ++k)
                sum += faceUV[k];
            centre = sum / float(n);
        }
        Vec2 uv[4];
        for (qsizetype k = 0; k < n; ++k) {
            const qsizetype prev = k == 0 ? n - 1 : k - 1;
            const int nextEdge = ce[k];
            const int prevEdge = ce[prev];
            if (nextEdge < 0 || prevEdge < 0)
                continue;
            if (faceUV) {
                const Vec2 cur = faceUV[k];
                const Vec2 next = faceUV[k + 1 == n ? 0 : k + 1];
                const Vec2 before = faceUV[prev];
                uv[0] = cur;
                uv[1] = (cur + next) / 2.0f;
                uv[2] = centre;
                uv[3] = (before + cur) / 2.0f;
            }
            out.quad(idx[k], edgeBase + nextEdge, faceBase + int(f), edgeBase + prevEdge,
                     material, uv);
        }
    }
    out.end();
    return true;
}

// Objects whose input polygons, corner UVs, materials and vertex count agree get the same
// output polygons at the same level: only their points differ. A row of duplicated objects
// under one subdivision therefore builds its polygons once and shares them (the lists are
// implicitly shared and detach when a mesh is edited). Small inputs only, so keys stay small.
class TopologyCache
{
public:
    static constexpr qsizetype kMaxKeyCorners = 4096;
    static constexpr qsizetype kMaxSharedFaces = 16384;

    struct Key {
        int levels = 0;
        qsizetype vertexCount = 0;
        std::vector<qsizetype> faceStart;
        std::vector<int> corners;
        std::vector<int> materials;
        std::vector<Vec2> cornerUVs;
        size_t hash = 0;
    };
    struct Polygons {
        QList<QList<int>> faces;
        QList<int> faceMaterials;
        QList<QList<Vec2>> faceUVs;
        qsizetype positionCount = 0;
    };

    static bool keyOf(const PassInput &in, int levels, Key &key)
    {
        const qsizetype corners = in.faceStart[in.faceCount];
        if (corners > kMaxKeyCorners)
            return false;
        key.levels = levels;
        key.vertexCount = in.vertexCount;
        key.faceStart.assign(in.faceStart, in.faceStart + in.faceCount + 1);
        key.corners.assign(in.corners, in.corners + corners);
        key.materials.assign(in.materials, in.materials + in.faceCount);
        if (in.cornerUVs)
            key.cornerUVs.assign(in.cornerUVs, in.cornerUVs + corners);
        else
            key.cornerUVs.clear();
        size_t h = qHashMulti(0, levels, in.vertexCount, in.faceCount);
        h = qHashMulti(h, qHashBits(key.corners.data(), key.corners.size() * sizeof(int)));
        h = qHashMulti(h, qHashBits(key.materials.data(), key.materials.size() * sizeof(int)));
        if (!key.cornerUVs.empty())
            h = qHashMulti(h, qHashBits(key.cornerUVs.data(), key.cornerUVs.size() * sizeof(Vec2)));
        key.hash = h;
        return true;
    }

    bool find(const Key &key, Polygons &out)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        prune();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (!sameKey(it->key, key))
                continue;
            out = it->polygons;
            std::rotate(m_entries.begin(), it, it + 1);
            return true;
        }
        return false;
    }

    void add(Key key, const Mesh &mesh)
    {
        if (mesh.faces.isEmpty() || mesh.faces.size() > kMaxSharedFaces)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        prune();
        for (const Entry &entry : m_entries)
            if (sameKey(entry.key, key))
                return;
        Entry entry;
        entry.key = std::move(key);
        entry.polygons = {mesh.faces, mesh.faceMaterials, mesh.faceUVs, mesh.positions.size()};
        m_entries.insert(m_entries.begin(), std::move(entry));
        if (m_entries.size() > kEntries)
            m_entries.pop_back();
    }

private:
    static constexpr size_t kEntries = 8;
    struct Entry {
        Key key;
        Polygons polygons;
    };

    static bool sameKey(const Key &a, const Key &b)
    {
        return a.hash == b.hash && a.levels == b.levels && a.vertexCount == b.vertexCount
            && a.faceStart == b.faceStart && a.corners == b.corners && a.materials == b.materials
            && a.cornerUVs.size() == b.cornerUVs.size()
            && (a.cornerUVs.empty()
                || std::memcmp(a.cornerUVs.data(), b.cornerUVs.data(),
                               a.cornerUVs.size() * sizeof(Vec2)) == 0);
    }

    // Polygons no mesh holds any more are let go, so the cache never keeps memory alive alone.
    void prune()
    {
        const auto unused = [](const Entry &e) { return e.polygons.faces.isDetached(); };
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), unused),
                        m_entries.end());
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;   // most recently used first
};

TopologyCache &topologyCache()
{
    static TopologyCache cache;
    return cache;
}

// Reads "levels": absent, unreadable or not finite → 1, then clamped to 1…3.
int levelsFrom(const QMap<QString, QVariant> &params)
{
    return std::clamp(readInt(params, QStringLiteral("levels"), 1), 1, 3);
}

const ModifierRegistration registration(std::make_unique<SubdivisionModifier>());

} // namespace

QString SubdivisionModifier::id() const { return QStringLiteral("mod.subdivision"); }
QString SubdivisionModifier::name() const { return QStringLiteral("细分"); }
QString SubdivisionModifier::description() const
{
    return QStringLiteral("Catmull-Clark 细分，支持四边形/多边形混合与开放边界近似。");
}
int SubdivisionModifier::menuOrder() const { return 10; }

QList<ModifierParameter> SubdivisionModifier::parameters() const
{
    ModifierParameter levels;
    levels.id = QStringLiteral("levels");
    levels.label = QStringLiteral("级别");
    levels.type = ParameterType::Int;
    levels.defaultValue = 1;
    levels.minimum = 1;
    levels.maximum = 3;
    levels.step = 1;
    return {levels};
}

Mesh SubdivisionModifier::evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                                   const ModifierContext &context) const
{
    const int levels = levelsFrom(params);
    // An empty mesh would come back unchanged from every pass.
    if (input.faces.size() > kMaxInputFaces || input.faces.isEmpty()
        || input.positions.isEmpty())
        return input;

    // Scratch memory is kept per thread from one evaluation to the next (a scene evaluates
    // many small objects in a row), unless a large mesh made it large.
    thread_local PassWorkspace shared;
    thread_local bool sharedBusy = false;
    std::unique_ptr<PassWorkspace> own;
    if (sharedBusy)
        own = std::make_unique<PassWorkspace>();
    PassWorkspace &workspace = own ? *own : shared;
    const WorkspaceLease lease(own ? nullptr : &sharedBusy, workspace);
    CancelPoll cancel(context.cancelled, kCancelInterval);
    PassInput source = flattenInput(input, workspace.source);

    TopologyCache::Key key;
    TopologyCache::Polygons known;
    const bool keyed = TopologyCache::keyOf(source, levels, key);
    const bool reuse = keyed && topologyCache().find(key, known);

    const PassInput first = source;
    // All passes; the last writes `out` (only its points when the polygons are known).
    const auto run = [&](Mesh &out, bool positionsOnly) {
        PassInput current = first;
        for (int pass = 0; pass < levels; ++pass) {
            const qsizetype quads = quadCountOf(current);
            // The next pass starts only from a mesh with faces and within the face limit; when
            // none follows, this pass writes the result mesh itself.
            const bool last = pass + 1 == levels || quads == 0 || quads > kMaxInputFaces;
            const bool carryUVs = current.cornerUVs != nullptr;
            if (last) {
                MeshSink sink(out, carryUVs, positionsOnly);
                return refine(current, workspace, quads, sink, cancel);
            }
            FlatMesh &level = workspace.levels[pass % 2];
            FlatSink sink(level, carryUVs);
            if (!refine(current, workspace, quads, sink, cancel))
                return false;
            current = viewOf(level);
        }
        return true;
    };

    Mesh out;
    if (!run(out, reuse))
        return input;
    if (reuse && out.positions.size() == known.positionCount) {
        out.faces = known.faces;
        out.faceMaterials = known.faceMaterials;
        out.faceUVs = known.faceUVs;
    } else if (reuse) {
        // Cannot happen (the key fixes every count); built in full all the same.
        out = Mesh();
        if (!run(out, false))
            return input;
    }
    out.ensureFaceMaterials(0);
    if (keyed && !reuse)
        topologyCache().add(std::move(key), out);
    // Normals of intermediate passes are never seen: compute them once, for the final mesh.
    out.recomputeNormals();
    return out;
}

} // namespace kr

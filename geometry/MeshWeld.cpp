// weldByPosition: one pass over the vertices with a hash of tolerance-sized cells. Each cell
// key owns an insertion-ordered chain of kept vertices; a small bit filter answers most of the
// 27 neighbour lookups of a vertex without touching the large table.
#include "geometry/MeshWeld.h"

#include "geometry/BackgroundRelease.h"
#include "geometry/IntHashTable.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kr {

namespace {

constexpr double kMaxCell = 4.0e18; // cell coordinates stay well inside 64 bits

inline qint64 cellOf(float x, double tolerance)
{
    const double c = std::floor(double(x) / tolerance);
    return qint64(std::clamp(c, -kMaxCell, kMaxCell));
}

// Unsigned arithmetic: the products may wrap, which only changes which cells share a key.
inline quint64 cellKey(qint64 cx, qint64 cy, qint64 cz)
{
    return (quint64(cx) * 73856093ull) ^ (quint64(cy) * 19349663ull) ^ (quint64(cz) * 83492791ull);
}

// Cell key → chain of kept vertices in insertion order (head, tail, next[]). A bit filter
// with about eight bits per table slot answers most lookups of empty cells from cache.
class CellTable
{
public:
    explicit CellTable(qsizetype expectedKept) : m_chains(expectedKept) { resizeFilter(); }

    // First vertex of the chain under `key`, or -1.
    int head(quint64 key) const
    {
        const size_t bit = size_t(Chains::mix(key) >> m_filterShift);
        if (!(m_filter[bit >> 6] & (quint64(1) << (bit & 63))))
            return -1;
        const Chain *chain = m_chains.find(key);
        return chain ? chain->head : -1;
    }
    int next(int kept) const { return m_next[size_t(kept)]; }

    // Appends kept vertex `kept` to the chain of `key`. Numbers rise from call to call but may
    // skip: output vertices that are never hashed (non-finite ones) leave gaps in the chains.
    void insert(quint64 key, int kept)
    {
        m_next.resize(size_t(kept) + 1, -1);
        bool inserted = false;
        Chain &chain = m_chains.findOrInsert(key, Chain{kept, kept}, &inserted);
        if (!inserted) {
            m_next[size_t(chain.tail)] = kept;
            chain.tail = kept;
            return;
        }
        if (m_chains.capacity() != m_filterSlots)
            resizeFilter();   // the table grew: a filter for its new size
        else
            mark(key);
    }

private:
    struct Chain {
        int head;
        int tail;
    };
    using Chains = IntHashTable<Chain>;

    void mark(quint64 key)
    {
        const size_t bit = size_t(Chains::mix(key) >> m_filterShift);
        m_filter[bit >> 6] |= quint64(1) << (bit & 63);
    }

    void resizeFilter()
    {
        m_filterSlots = m_chains.capacity();
        int bits = 3;   // 8 bits per slot
        while ((size_t(1) << (bits - 3)) < m_filterSlots)
            ++bits;
        m_filterShift = 64 - std::max(bits, 6);
        m_filter.assign(std::max<size_t>(m_filterSlots / 8, 1), 0);
        m_chains.forEach([this](quint64 key, const Chain &) { mark(key); });
    }

    Chains m_chains;
    size_t m_filterSlots = 0;
    std::vector<quint64> m_filter;
    int m_filterShift = 58;
    std::vector<int> m_next;
};

// Asks a cancel query once every kInterval steps.
class StopPoll
{
public:
    explicit StopPoll(const std::function<bool()> &cancelled)
        : m_cancelled(cancelled ? &cancelled : nullptr)
    {
    }
    bool operator()()
    {
        if (!m_cancelled || (++m_steps & (kInterval - 1)) != 0)
            return false;
        return (*m_cancelled)();
    }

private:
    static constexpr unsigned kInterval = 4096;
    const std::function<bool()> *m_cancelled;
    unsigned m_steps = 0;
};

} // namespace

Mesh weldByPosition(const Mesh &mesh, float tolerance, const std::function<bool()> &cancelled)
{
    if (mesh.positions.isEmpty() || mesh.faces.isEmpty() || !(tolerance > 0.0f))
        return mesh;

    // UVs survive the merge only as corner UVs; per-vertex UVs become them face by face
    // below, as Mesh::ensureFaceUVsFromVertexUVs would make them.
    QList<QList<Vec2>> cornerUVs;
    const bool vertexUVs = !mesh.hasFaceUVs() && mesh.uvs.size() == mesh.positions.size();
    const bool withUVs = mesh.hasFaceUVs() || vertexUVs;
    if (!vertexUVs)
        cornerUVs = mesh.faceUVs;

    const qsizetype vertexCount = mesh.positions.size();
    const double tol = tolerance;
    const double tol2 = tol * tol;
    const Vec3 *P = mesh.positions.constData();

    Mesh out;
    out.positions.reserve(vertexCount);
    std::vector<int> map(size_t(vertexCount), -1);
    // Meshes from exports typically keep about a quarter of their corners.
    CellTable table(vertexCount / 4 + 16);
    // A stopped weld leaves the freeing of what it built to a helper thread.
    const auto abandon = [&out, &cornerUVs] {
        releaseInBackground(std::make_pair(std::move(out), std::move(cornerUVs)));
        return Mesh();
    };

    StopPoll stop(cancelled);
    for (qsizetype i = 0; i < vertexCount; ++i) {
        if (stop())
            return abandon();
        const Vec3 &p = P[i];
        if (!p.isFinite()) {
            // Never matched and never hashed: a NaN would compare unequal to everything anyway.
            map[size_t(i)] = int(out.positions.size());
            out.positions.append(p);
            continue;
        }
        const qint64 cx = cellOf(p.x, tol);
        const qint64 cy = cellOf(p.y, tol);
        const qint64 cz = cellOf(p.z, tol);
        int found = -1;
        const Vec3 *kept = out.positions.constData();
        for (int dx = -1; dx <= 1 && found < 0; ++dx) {
            for (int dy = -1; dy <= 1 && found < 0; ++dy) {
                for (int dz = -1; dz <= 1 && found < 0; ++dz) {
                    for (int k = table.head(cellKey(cx + dx, cy + dy, cz + dz)); k >= 0;
                         k = table.next(k)) {
                        const double ex = double(kept[k].x) - p.x;
                        const double ey = double(kept[k].y) - p.y;
                        const double ez = double(kept[k].z) - p.z;
                        if (ex * ex + ey * ey + ez * ez <= tol2) {
                            found = k;
                            break;
                        }
                    }
                }
            }
        }
        if (found < 0) {
            found = int(out.positions.size());
            out.positions.append(p);
            table.insert(cellKey(cx, cy, cz), found);
        }
        map[size_t(i)] = found;
    }

    // Faces: mapped corners, without a corner that repeats the one before it (cyclically);
    // a face left with fewer than 3 corners has collapsed and is dropped.
    const qsizetype faceCount = mesh.faces.size();
    out.faces.reserve(faceCount);
    out.faceMaterials.reserve(faceCount);
    if (withUVs)
        out.faceUVs.reserve(faceCount);
    for (qsizetype f = 0; f < faceCount; ++f) {
        if (stop())
            return abandon();
        const QList<int> &face = mesh.faces.at(f);
        QList<Vec2> fromVertices;
        if (vertexUVs) {
            fromVertices.reserve(face.size());
            for (const int i : face)
                fromVertices.append(i >= 0 && i < vertexCount ? mesh.uvs.at(i) : Vec2());
        }
        const bool faceHasUVs = vertexUVs
            || (withUVs && f < cornerUVs.size() && cornerUVs.at(f).size() == face.size());
        const QList<Vec2> *uv = vertexUVs ? &fromVertices : faceHasUVs ? &cornerUVs.at(f) : nullptr;
        QList<int> corners;
        corners.reserve(face.size());
        QList<Vec2> cornerUV;
        if (uv)
            cornerUV.reserve(face.size());
        for (qsizetype k = 0; k < face.size(); ++k) {
            const int i = face.at(k);
            if (i < 0 || i >= vertexCount)
                continue;
            const int m = map[size_t(i)];
            if (!corners.isEmpty() && corners.constLast() == m)
                continue;
            corners.append(m);
            if (uv)
                cornerUV.append(uv->at(k));
        }
        while (corners.size() > 1 && corners.constFirst() == corners.constLast()) {
            corners.removeLast();
            if (uv)
                cornerUV.removeLast();
        }
        if (corners.size() < 3)
            continue;
        // A face whose corners are unchanged keeps sharing the input's lists.
        out.faces.append(corners == face ? face : std::move(corners));
        out.faceMaterials.append(f < mesh.faceMaterials.size() ? mesh.faceMaterials.at(f) : 0);
        if (withUVs)
            out.faceUVs.append(uv ? (cornerUV.size() == uv->size() ? *uv : std::move(cornerUV))
                                  : QList<Vec2>());
    }

    out.ensureFaceMaterials(0);
    if (!mesh.normals.isEmpty() && !out.recomputeNormals(cancelled))
        return abandon();
    return out;
}

} // namespace kr

// weldByPosition: one pass over the vertices with a hash of tolerance-sized cells. Each cell
// key owns an insertion-ordered chain of kept vertices; a small bit filter answers most of the
// 27 neighbour lookups of a vertex without touching the large table.
#include "modifiers/MeshWeld.h"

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

inline quint64 mix(quint64 key) { return key * 0x9E3779B97F4A7C15ull; }

// Cell key → chain of kept vertices in insertion order (head, tail, next[]).
class CellTable
{
public:
    explicit CellTable(qsizetype expected)
    {
        size_t capacity = 16;
        int bits = 4;
        while (capacity < size_t(expected) + size_t(expected) / 3 + 16) {
            capacity <<= 1;
            ++bits;
        }
        m_keys.reset(new quint64[capacity]);
        m_heads.reset(new int[capacity]);
        m_tails.reset(new int[capacity]);
        std::fill_n(m_heads.get(), capacity, -1);
        m_mask = capacity - 1;
        m_shift = 64 - bits;
        // The filter has 8 bits per expected entry, at most 1 MiB ... 16 MiB.
        size_t filterBits = 1 << 10;
        while (filterBits < size_t(expected) * 8)
            filterBits <<= 1;
        m_filter.assign(filterBits / 64, 0);
        m_filterMask = filterBits - 1;
        m_next.reserve(size_t(expected));
    }

    // First vertex of the chain under `key`, or -1.
    int head(quint64 key) const
    {
        const quint64 h = mix(key);
        const size_t bit = size_t(h >> 20) & m_filterMask;
        if (!(m_filter[bit >> 6] & (quint64(1) << (bit & 63))))
            return -1;
        size_t s = size_t(h >> m_shift);
        while (m_heads[s] >= 0) {
            if (m_keys[s] == key)
                return m_heads[s];
            s = (s + 1) & m_mask;
        }
        return -1;
    }
    int next(int kept) const { return m_next[size_t(kept)]; }

    // Appends kept vertex `kept` (numbered 0, 1, 2, ... in call order) to the chain of `key`.
    void insert(quint64 key, int kept)
    {
        if (size_t(kept) >= m_next.size())
            m_next.resize(size_t(kept) + 1, -1);
        m_next[size_t(kept)] = -1;
        const quint64 h = mix(key);
        const size_t bit = size_t(h >> 20) & m_filterMask;
        m_filter[bit >> 6] |= quint64(1) << (bit & 63);
        size_t s = size_t(h >> m_shift);
        while (m_heads[s] >= 0) {
            if (m_keys[s] == key) {
                m_next[size_t(m_tails[s])] = kept;
                m_tails[s] = kept;
                return;
            }
            s = (s + 1) & m_mask;
        }
        m_keys[s] = key;
        m_heads[s] = kept;
        m_tails[s] = kept;
    }

private:
    std::unique_ptr<quint64[]> m_keys;
    std::unique_ptr<int[]> m_heads;
    std::unique_ptr<int[]> m_tails;
    size_t m_mask = 0;
    int m_shift = 64;
    std::vector<quint64> m_filter;
    size_t m_filterMask = 0;
    std::vector<int> m_next;
};

} // namespace

Mesh weldByPosition(const Mesh &mesh, float tolerance)
{
    if (mesh.positions.isEmpty() || mesh.faces.isEmpty() || !(tolerance > 0.0f))
        return mesh;

    // UVs survive the merge only as corner UVs.
    QList<QList<Vec2>> cornerUVs;
    bool withUVs = mesh.hasFaceUVs();
    if (withUVs) {
        cornerUVs = mesh.faceUVs;
    } else if (mesh.uvs.size() == mesh.positions.size()) {
        Mesh converted;
        converted.positions = mesh.positions;
        converted.uvs = mesh.uvs;
        converted.faces = mesh.faces;
        converted.ensureFaceUVsFromVertexUVs();
        cornerUVs = std::move(converted.faceUVs);
        withUVs = true;
    }

    const qsizetype vertexCount = mesh.positions.size();
    const double tol = tolerance;
    const double tol2 = tol * tol;
    const Vec3 *P = mesh.positions.constData();

    Mesh out;
    out.positions.reserve(vertexCount);
    std::vector<int> map(size_t(vertexCount), -1);
    CellTable table(vertexCount);

    for (qsizetype i = 0; i < vertexCount; ++i) {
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
        const QList<int> &face = mesh.faces.at(f);
        const QList<Vec2> *uv = withUVs && f < cornerUVs.size() && cornerUVs.at(f).size() == face.size()
            ? &cornerUVs.at(f) : nullptr;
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
    if (!mesh.normals.isEmpty())
        out.recomputeNormals();
    return out;
}

} // namespace kr

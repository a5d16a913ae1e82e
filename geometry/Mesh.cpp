// Mesh queries, edge building and repairs. Every routine is one pass over the lists with at
// most one hash lookup per corner; lists are only detached (copied) when they really change.
#include "geometry/Mesh.h"

#include "geometry/IntHashTable.h"
#include "geometry/MemoryAdvice.h"
#include "geometry/Triangulation.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace kr {

namespace {

// reserve() for lists that may be large: their fresh pages get the huge-page advice before
// anything is written to them.
template <typename T>
void reserveLarge(QList<T> &list, qsizetype count)
{
    list.reserve(count);
    adviseHugePages(list.constData(), static_cast<size_t>(count) * sizeof(T));
}

// Keeps the entries i with remap[i] >= 0, moved to remap[i] (which never exceeds i). A list
// we own alone is compacted in place without new memory; a shared one is copied survivors
// only.
template <typename T>
void compactParallelList(QList<T> &list, const std::vector<int> &remap, int survivors)
{
    const size_t count = static_cast<size_t>(list.size());
    if (list.isDetached()) {
        T *data = list.data();
        for (size_t i = 0; i < count; ++i)
            if (remap[i] >= 0)
                data[remap[i]] = data[i];
        list.resize(survivors);
        return;
    }
    QList<T> kept;
    reserveLarge(kept, survivors);
    const T *data = list.constData();
    for (size_t i = 0; i < count; ++i)
        if (remap[i] >= 0)
            kept.append(data[i]);
    list = std::move(kept);
}

qsizetype cornerCount(const QList<QList<int>> &faces)
{
    qsizetype corners = 0;
    for (const QList<int> &face : std::as_const(faces))
        corners += face.size();
    return corners;
}

// Calls visit(key, i, j, face) for every usable corner edge (both indices in range and
// different), faces in order and corners in order. The table slot of each key is prefetched a
// few edges before its visit: on large meshes the probes are what the walk waits for.
template <typename Table, typename Visit>
void forEachCornerEdge(const QList<QList<int>> &faces, qsizetype vertexCount, const Table &table,
                       const Visit &visit)
{
    struct Pending {
        quint64 key;
        int i, j, face;
    };
    constexpr int kAhead = 8;
    Pending ahead[kAhead];
    int pending = 0, head = 0;
    const QList<int> *faceData = faces.constData();
    const qsizetype faceCount = faces.size();
    for (qsizetype f = 0; f < faceCount; ++f) {
        const int *idx = faceData[f].constData();
        const qsizetype n = faceData[f].size();
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            const int j = idx[k + 1 == n ? 0 : k + 1];
            if (i < 0 || j < 0 || i == j || i >= vertexCount || j >= vertexCount)
                continue;
            const Pending next{edgeKey(i, j), i, j, static_cast<int>(f)};
            table.prefetch(next.key);
            if (pending < kAhead) {
                ahead[pending++] = next;
                continue;
            }
            const Pending now = ahead[head];
            ahead[head] = next;
            head = (head + 1) % kAhead;
            visit(now.key, now.i, now.j, now.face);
        }
    }
    for (int p = 0; p < pending; ++p) {
        const Pending &now = ahead[(head + p) % kAhead];
        visit(now.key, now.i, now.j, now.face);
    }
}

// A face every consumer can use as is: at least 3 in-range indices, no index equal to the one
// before it, and the last differing from the first.
bool isCleanFace(const QList<int> &face, qsizetype vertexCount)
{
    const qsizetype n = face.size();
    if (n < 3)
        return false;
    const int *idx = face.constData();
    int previous = idx[n - 1];
    for (qsizetype k = 0; k < n; ++k) {
        const int i = idx[k];
        if (i < 0 || i >= vertexCount || i == previous)
            return false;
        previous = i;
    }
    return true;
}

// Drops out-of-range indices (counted in *outOfRange) and repeats of the last kept index,
// then a closing repeat of the first index when more than 2 remain.
QList<int> cleanFace(const QList<int> &face, qsizetype vertexCount, int *outOfRange)
{
    QList<int> kept;
    kept.reserve(face.size());
    for (const int i : face) {
        if (i < 0 || i >= vertexCount) {
            ++*outOfRange;
            continue;
        }
        if (!kept.isEmpty() && kept.constLast() == i)
            continue;
        kept.append(i);
    }
    if (kept.size() > 2 && kept.constFirst() == kept.constLast())
        kept.removeLast();
    return kept;
}

// Repair notes: all are counted, only the first 20 are kept for the report.
class RepairNotes
{
public:
    void add(const QString &note, int times = 1)
    {
        for (int t = 0; t < times; ++t) {
            if (m_notes.size() < kMaxReported)
                m_notes.append(note);
            ++m_count;
        }
    }
    bool isEmpty() const { return m_count == 0; }
    QString joined() const { return m_notes.join(QStringLiteral("；")); }

private:
    static constexpr int kMaxReported = 20;
    QStringList m_notes;
    qsizetype m_count = 0;
};

} // namespace

Vec3 newellVector(const Vec3 *pos, qsizetype vertexCount, const int *idx, qsizetype n)
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    for (qsizetype k = 0; k < n; ++k) {
        const int i = idx[k];
        const int j = idx[k + 1 == n ? 0 : k + 1];
        if (i < 0 || j < 0 || i >= vertexCount || j >= vertexCount)
            continue;
        const Vec3 &p = pos[i];
        const Vec3 &q = pos[j];
        x += (p.y - q.y) * (p.z + q.z);
        y += (p.z - q.z) * (p.x + q.x);
        z += (p.x - q.x) * (p.y + q.y);
    }
    return {x, y, z};
}

// --- queries -------------------------------------------------------------------------------

Vec3 Mesh::faceNormal(int face) const
{
    if (face < 0 || face >= faces.size())
        return {0.0f, 1.0f, 0.0f};
    const QList<int> &f = faces[face];
    if (f.isEmpty())
        return {0.0f, 1.0f, 0.0f};
    return newellVector(positions.constData(), positions.size(), f.constData(), f.size())
        .normalizedOrUp();
}

Vec3 Mesh::faceCenter(int face) const
{
    if (face < 0 || face >= faces.size())
        return {};
    Vec3 sum;
    int used = 0;
    const qsizetype vertexCount = positions.size();
    for (const int i : faces[face]) {
        if (i < 0 || i >= vertexCount)
            continue;
        sum += positions[i];
        ++used;
    }
    if (used == 0)
        return {};
    return sum / static_cast<float>(used);
}

AABB Mesh::bounds() const
{
    AABB box;
    for (const Vec3 &p : positions)
        box.expand(p);
    return box;
}

bool Mesh::hasFinitePositions() const
{
    for (const Vec3 &p : positions)
        if (!p.isFinite())
            return false;
    return true;
}

bool Mesh::hasFaceUVs() const
{
    if (faces.isEmpty() || faceUVs.size() != faces.size())
        return false;
    for (qsizetype f = 0; f < faces.size(); ++f)
        if (faceUVs[f].size() != faces[f].size())
            return false;
    return true;
}

int Mesh::triangleCount() const
{
    qsizetype count = 0;
    for (const QList<int> &face : std::as_const(faces))
        if (face.size() >= 2)
            count += face.size() - 2;
    return static_cast<int>(count);
}

bool Mesh::sameTopology(const Mesh &other) const
{
    return faces == other.faces;
}

QList<MeshEdge> Mesh::buildEdges() const
{
    const qsizetype vertexCount = positions.size();
    const qsizetype corners = cornerCount(faces);
    QList<MeshEdge> edges;
    if (corners == 0)
        return edges;
    // Room for the worst case, one edge per corner, so the list never moves while it fills
    // (growing would copy it). A closed mesh uses half of that; the rest is address space
    // that is never touched.
    reserveLarge(edges, corners);
    IntHashTable<int> table(corners / 2 + 16);   // edge key -> edge position
    MeshEdge *base = edges.data();

    // Face lists: edge e keeps its first two faces in slots 2e and 2e + 1 of one shared block
    // (-1 marks an empty second slot); the rare further faces of non-manifold edges go to
    // `extraFaces`. One allocation instead of one per edge; pages of the block are only
    // touched as edges appear, so sizing it for the worst case (every corner its own edge)
    // costs address space only.
    QArrayDataPointer<int> pool(QTypedArrayData<int>::allocate(2 * corners));
    int *const faceSlots = pool.data();
    adviseHugePages(faceSlots, 2 * static_cast<size_t>(corners) * sizeof(int));
    std::vector<std::pair<int, int>> extraFaces;   // (edge, face) in face order
    QHash<int, int> lastExtraFace;                  // edge -> its latest extra face

    const auto addCorner = [&](quint64 key, int i, int j, int f) {
        bool inserted = false;
        const int found = table.findOrInsert(key, int(edges.size()), &inserted);
        if (inserted) {
            MeshEdge &e = edges.emplaceBack();
            base = edges.data();
            e.a = std::min(i, j);
            e.b = std::max(i, j);
            const size_t slot = 2 * static_cast<size_t>(edges.size() - 1);
            faceSlots[slot] = f;
            faceSlots[slot + 1] = -1;
            return;
        }
        // Faces arrive in order, so a face is already listed only as the edge's latest one.
        int *own = faceSlots + 2 * static_cast<size_t>(found);
        if (own[1] < 0) {
            if (own[0] != f)
                own[1] = f;
            return;
        }
        const auto last = lastExtraFace.constFind(found);
        if ((last == lastExtraFace.cend() ? own[1] : *last) == f)
            return;
        extraFaces.emplace_back(found, f);
        lastExtraFace.insert(found, f);
    };

    forEachCornerEdge(faces, vertexCount, table, addCorner);

    // Hand out the face lists: views into the shared block (one reference each), or an own
    // list for the edges with more than two faces. A view is an ordinary QList over QList's
    // own reference-counted storage: changing one detaches it, and the block is freed with
    // its last view.
    std::stable_sort(extraFaces.begin(), extraFaces.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    const int edgeTotal = static_cast<int>(edges.size());
    size_t extra = 0;
    for (int e = 0; e < edgeTotal; ++e) {
        const int *own = faceSlots + 2 * static_cast<size_t>(e);
        if (extra < extraFaces.size() && extraFaces[extra].first == e) {
            QList<int> list;
            list.reserve(4);
            list.append(own[0]);
            list.append(own[1]);
            for (; extra < extraFaces.size() && extraFaces[extra].first == e; ++extra)
                list.append(extraFaces[extra].second);
            base[e].faces = std::move(list);
            continue;
        }
        QArrayDataPointer<int> view(pool);
        view.ptr = const_cast<int *>(own);
        view.size = own[1] < 0 ? 1 : 2;
        base[e].faces = QList<int>(std::move(view));
    }
    return edges;
}

int Mesh::edgeCount() const
{
    // Each usable side is filed under its smaller end (rows counted first, then filled);
    // within a row, a larger end is counted the first time that row meets it. The rows are
    // short and their larger ends lie near the smaller one, so this walks memory almost in
    // order where a hash of edge keys jumps at random.
    const qsizetype vertexCount = positions.size();
    if (vertexCount == 0 || faces.isEmpty())
        return 0;
    const auto forEachSide = [&](const auto &visit) {
        for (const QList<int> &face : faces) {
            const int *idx = face.constData();
            const qsizetype n = face.size();
            for (qsizetype k = 0; k < n; ++k) {
                const int i = idx[k], j = idx[k + 1 == n ? 0 : k + 1];
                if (i >= 0 && j >= 0 && i != j && i < vertexCount && j < vertexCount)
                    visit(std::min(i, j), std::max(i, j));
            }
        }
    };
    std::vector<int> rowStart(static_cast<size_t>(vertexCount) + 1, 0);
    forEachSide([&](int lo, int) { ++rowStart[static_cast<size_t>(lo) + 1]; });
    for (qsizetype v = 0; v < vertexCount; ++v)
        rowStart[size_t(v) + 1] += rowStart[size_t(v)];
    std::vector<int> larger(static_cast<size_t>(rowStart.back()));
    {
        std::vector<int> cursor(rowStart.begin(), rowStart.end() - 1);
        forEachSide([&](int lo, int hi) { larger[size_t(cursor[size_t(lo)]++)] = hi; });
    }
    std::vector<int> lastRow(static_cast<size_t>(vertexCount), -1);
    int count = 0;
    for (int v = 0; v < int(vertexCount); ++v) {
        for (int s = rowStart[size_t(v)], end = rowStart[size_t(v) + 1]; s < end; ++s) {
            int &seen = lastRow[size_t(larger[size_t(s)])];
            if (seen != v) {
                seen = v;
                ++count;
            }
        }
    }
    return count;
}

// --- mutators ------------------------------------------------------------------------------

void Mesh::clear()
{
    positions.clear();
    normals.clear();
    uvs.clear();
    faces.clear();
    faceMaterials.clear();
    faceUVs.clear();
}

void Mesh::recomputeNormals()
{
    recomputeNormals(std::function<bool()>());
}

bool Mesh::recomputeNormals(const std::function<bool()> &cancelled)
{
    constexpr qsizetype kPollMask = 4095;   // ask every 4096 faces or vertices
    const qsizetype vertexCount = positions.size();
    // Reuse the normals' own storage when it is ours and already the right size; fresh memory
    // costs more to touch than to clear.
    if (normals.size() == vertexCount && normals.isDetached())
        std::fill(normals.begin(), normals.end(), Vec3());
    else {
        QList<Vec3> fresh;
        reserveLarge(fresh, vertexCount);
        fresh.resize(vertexCount);
        normals = std::move(fresh);
    }

    const Vec3 *pos = positions.constData();
    Vec3 *nrm = normals.data();
    const qsizetype faceCount = faces.size();
    const QList<int> *faceList = faces.constData();
    for (qsizetype f = 0; f < faceCount; ++f) {
        if (cancelled && (f & kPollMask) == kPollMask && cancelled())
            return false;
        const QList<int> &face = faceList[f];
        const qsizetype n = face.size();
        if (n < 3)
            continue;
        const int *idx = face.constData();
        const Vec3 raw = newellVector(pos, vertexCount, idx, n);
        // A vertex listed twice in one face receives the face's vector twice.
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            if (i >= 0 && i < vertexCount)
                nrm[i] += raw;
        }
    }
    for (qsizetype i = 0; i < vertexCount; ++i) {
        if (cancelled && (i & kPollMask) == kPollMask && cancelled())
            return false;
        nrm[i] = nrm[i].normalizedOrUp();
    }
    return true;
}

void Mesh::ensureNormals()
{
    if (normals.size() != positions.size() || positions.isEmpty())
        recomputeNormals();
}

void Mesh::ensureFaceMaterials(int materialId)
{
    const qsizetype faceCount = faces.size();
    if (faceMaterials.size() > faceCount)
        faceMaterials.resize(faceCount);
    else if (faceMaterials.size() < faceCount)
        faceMaterials.insert(faceMaterials.size(), faceCount - faceMaterials.size(), materialId);
}

void Mesh::ensureFaceUVsFromVertexUVs()
{
    if (hasFaceUVs() || uvs.size() != positions.size())
        return;
    const qsizetype vertexCount = uvs.size();
    QList<QList<Vec2>> rebuilt;
    rebuilt.reserve(faces.size());
    for (const QList<int> &face : std::as_const(faces)) {
        QList<Vec2> corners;
        corners.reserve(face.size());
        for (const int i : face)
            corners.append(i >= 0 && i < vertexCount ? uvs.at(i) : Vec2());
        rebuilt.append(std::move(corners));
    }
    faceUVs = std::move(rebuilt);
}

void Mesh::compactVertices()
{
    const qsizetype vertexCount = positions.size();
    const bool normalsParallel = normals.size() == vertexCount;
    const bool uvsParallel = uvs.size() == vertexCount;

    // Mark every vertex an in-range face index refers to.
    std::vector<int> remap;
    remap.reserve(static_cast<size_t>(vertexCount));
    adviseHugePages(remap.data(), static_cast<size_t>(vertexCount) * sizeof(int));
    remap.assign(static_cast<size_t>(vertexCount), -1);
    for (const QList<int> &face : std::as_const(faces))
        for (const int i : face)
            if (i >= 0 && i < vertexCount)
                remap[static_cast<size_t>(i)] = 0;
    int next = 0;
    for (int &r : remap)
        if (r == 0)
            r = next++;

    if (next == vertexCount) {
        // Nothing to drop: only the lists that were not parallel change.
        if (!uvsParallel)
            uvs.clear();
        if (!normalsParallel) {
            normals.clear();
            if (normals.size() != positions.size())
                recomputeNormals();
        }
        return;
    }

    compactParallelList(positions, remap, next);
    if (normalsParallel)
        compactParallelList(normals, remap, next);
    else
        normals.clear();
    if (uvsParallel)
        compactParallelList(uvs, remap, next);
    else
        uvs.clear();

    // Rewrite in-range indices; faces whose indices all keep their number are not touched.
    for (qsizetype f = 0; f < faces.size(); ++f) {
        const QList<int> &face = faces.at(f);
        bool changes = false;
        for (const int i : face)
            if (i >= 0 && i < vertexCount && remap[static_cast<size_t>(i)] != i) {
                changes = true;
                break;
            }
        if (!changes)
            continue;
        for (int &i : faces[f])
            if (i >= 0 && i < vertexCount)
                i = remap[static_cast<size_t>(i)];
    }

    if (normals.size() != positions.size())
        recomputeNormals();
}

void Mesh::validateAndRepair(QString *report)
{
    const qsizetype vertexCount = positions.size();

    // Read-only survey first: a mesh that needs nothing is left exactly as it is and none of
    // its lists is detached.
    const bool positionsBad = !hasFinitePositions();
    const bool normalsBad = normals.size() != vertexCount;
    const bool uvsBad = !uvs.isEmpty() && uvs.size() != vertexCount;
    bool faceUVsBad = false;
    if (!faceUVs.isEmpty()) {
        faceUVsBad = faceUVs.size() != faces.size();
        for (qsizetype f = 0; !faceUVsBad && f < faces.size(); ++f)
            faceUVsBad = faceUVs.at(f).size() != faces.at(f).size();
    }
    bool facesBad = false;
    for (const QList<int> &face : std::as_const(faces))
        if (!isCleanFace(face, vertexCount)) {
            facesBad = true;
            break;
        }
    bool materialsBad = faceMaterials.size() != faces.size();
    for (qsizetype f = 0; !materialsBad && f < faceMaterials.size(); ++f)
        materialsBad = faceMaterials.at(f) < 0;
    if (!positionsBad && !normalsBad && !uvsBad && !faceUVsBad && !facesBad && !materialsBad)
        return;

    RepairNotes notes;
    // 1. Non-finite positions become the origin.
    if (positionsBad) {
        for (Vec3 &p : positions)
            if (!p.isFinite()) {
                p = Vec3();
                notes.add(QStringLiteral("非有限顶点坐标已置零"));
            }
    }
    // 2. Normals not parallel to the positions.
    if (normalsBad) {
        recomputeNormals();
        notes.add(QStringLiteral("法线数量不匹配，已重算"));
    }
    // 3. Per-vertex UVs not parallel to the positions.
    if (uvsBad) {
        uvs.clear();
        notes.add(QStringLiteral("UV 数量不匹配，已清空"));
    }
    // 4. Per-corner UVs not parallel to the faces.
    if (faceUVsBad) {
        faceUVs.clear();
        notes.add(QStringLiteral("逐角 UV 数量不匹配，已清空"));
    }
    // 5. Rebuild the faces; clean faces are shared, not copied.
    const qsizetype oldFaceCount = faces.size();
    const auto materialOf = [this](qsizetype f) {
        return f < faceMaterials.size() ? std::max(0, faceMaterials.at(f)) : 0;
    };
    QList<int> newMaterials;
    if (facesBad) {
        QList<QList<int>> newFaces;
        newFaces.reserve(oldFaceCount);
        newMaterials.reserve(oldFaceCount);
        for (qsizetype f = 0; f < oldFaceCount; ++f) {
            const QList<int> &face = faces.at(f);
            if (isCleanFace(face, vertexCount)) {
                newFaces.append(face);
                newMaterials.append(materialOf(f));
                continue;
            }
            int outOfRange = 0;
            QList<int> kept = cleanFace(face, vertexCount, &outOfRange);
            notes.add(QStringLiteral("忽略越界面索引"), outOfRange);
            if (kept.size() > 2) {
                newFaces.append(std::move(kept));
                newMaterials.append(materialOf(f));
            } else {
                notes.add(QStringLiteral("移除非面"));
            }
        }
        // 6. A changed face or material list invalidates the per-corner UVs.
        if (newFaces.size() != oldFaceCount || newMaterials != faceMaterials)
            faceUVs.clear();
        faces = std::move(newFaces);
        faceMaterials = std::move(newMaterials);
    } else if (materialsBad) {
        newMaterials.reserve(oldFaceCount);
        for (qsizetype f = 0; f < oldFaceCount; ++f)
            newMaterials.append(materialOf(f));
        faceUVs.clear();
        faceMaterials = std::move(newMaterials);
    }
    // 7. Keep the material list parallel to the faces.
    ensureFaceMaterials(0);
    // 8. Report.
    if (!notes.isEmpty() && report)
        *report = notes.joined();
}

void Mesh::removeDegenerateFaces()
{
    const qsizetype vertexCount = positions.size();
    QList<QList<int>> newFaces;
    QList<int> newMaterials;
    newFaces.reserve(faces.size());
    newMaterials.reserve(faces.size());
    QList<Tri> scratch;
    for (qsizetype f = 0; f < faces.size(); ++f) {
        int outOfRange = 0;
        QList<int> kept = cleanFace(faces.at(f), vertexCount, &outOfRange);
        if (kept.size() <= 2)
            continue;
        scratch.clear();
        triangulateFaceFromList(kept, static_cast<int>(f), scratch);
        if (scratch.isEmpty())
            continue;
        newFaces.append(std::move(kept));
        newMaterials.append(f < faceMaterials.size() ? faceMaterials.at(f) : 0);
    }
    faces = std::move(newFaces);
    faceMaterials = std::move(newMaterials);
    if (!faceUVs.isEmpty())
        faceUVs.clear();
    ensureFaceMaterials(0);
}

void Mesh::recomputeUVFromPlanar(int axis)
{
    const qsizetype vertexCount = positions.size();
    if (uvs.size() != vertexCount || !uvs.isDetached())
        uvs = QList<Vec2>(vertexCount);
    Vec2 *out = uvs.data();
    const Vec3 *pos = positions.constData();
    for (qsizetype i = 0; i < vertexCount; ++i) {
        const Vec3 &p = pos[i];
        if (axis == 0)
            out[i] = Vec2(p.z, p.y);
        else if (axis == 1)
            out[i] = Vec2(p.x, p.z);
        else
            out[i] = Vec2(p.x, p.y);
    }
}

Mesh Mesh::fromTriangles(const QList<Vec3> &positions, const QList<QList<int>> &triangles,
                         int materialId)
{
    Mesh mesh;
    mesh.positions = positions;
    mesh.faces.reserve(triangles.size());
    for (const QList<int> &triangle : triangles)
        if (triangle.size() == 3)
            mesh.faces.append(triangle);
    mesh.faceMaterials = QList<int>(mesh.faces.size(), materialId);
    mesh.recomputeNormals();
    return mesh;
}

} // namespace kr

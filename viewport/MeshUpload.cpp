#include "viewport/MeshUpload.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <numeric>
#include <thread>

namespace kr {

namespace {

constexpr float kMinFaceArea = 1e-4f;
// cos(60 degrees): faces further apart than this do not share a vertex normal.
constexpr float kCreaseCosine = 0.5f;
// Up to this many faces around a vertex, its faces are compared pairwise for a shared normal.
constexpr int kMaxSharedFaces = 16;
// Faces per chunk: an edit builds whole chunks again, and every chunk is one more draw.
constexpr int kChunkFaces = 4096;
// Vertices or faces a thread takes at a time.
constexpr int kRun = 4096;

// The slot face f draws with: its entry clamped into the list, slot 0 without one.
int slotOf(const Mesh &mesh, int f, int materialCount)
{
    if (f < 0 || f >= mesh.faceMaterials.size())
        return 0;
    return std::clamp(mesh.faceMaterials.at(f), 0, materialCount - 1);
}

template <typename T>
bool sameList(const QList<T> &a, const QList<T> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

MeshUpload::MeshUpload() = default;
MeshUpload::~MeshUpload() = default;

void MeshUpload::reset()
{
    m_built = false;
    m_mesh = Mesh();
}

int MeshUpload::faceOfNumber(int number) const
{
    return number >= 0 && size_t(number) < m_faceOf.size() ? m_faceOf[size_t(number)] : -1;
}

qsizetype MeshUpload::recordCount() const
{
    qsizetype n = 0;
    for (const Chunk &chunk : m_chunks)
        n += qsizetype(chunk.vertices.size());
    return n;
}

qsizetype MeshUpload::indexCount() const
{
    qsizetype n = 0;
    for (const Chunk &chunk : m_chunks)
        n += qsizetype(chunk.indices.size());
    return n;
}

MeshGpuData MeshUpload::joined() const
{
    MeshGpuData data;
    std::vector<quint32> base(m_chunks.size(), 0);
    for (size_t c = 0; c < m_chunks.size(); ++c) {
        base[c] = quint32(data.vertices.size());
        data.vertices.insert(data.vertices.end(), m_chunks[c].vertices.begin(),
                             m_chunks[c].vertices.end());
    }
    for (int slot = 0; slot < m_materials; ++slot) {
        const int first = int(data.indices.size());
        for (size_t c = 0; c < m_chunks.size(); ++c)
            for (const DrawRange &range : m_chunks[c].ranges)
                if (range.materialIndex == slot)
                    for (int i = range.first; i < range.first + range.count; ++i)
                        data.indices.push_back(m_chunks[c].indices[size_t(i)] + base[c]);
        const int count = int(data.indices.size()) - first;
        if (count > 0)
            data.ranges.push_back({slot, first, count});
    }
    return data;
}

void MeshUpload::update(const Mesh &mesh, int materialCount,
                        const std::function<bool()> &secondCoreFree)
{
    materialCount = std::max(materialCount, 1);
    m_secondCoreFree = secondCoreFree;
    m_lastFresh = !(m_built && followEdit(mesh, materialCount));
    if (m_lastFresh)
        buildFresh(mesh, materialCount);
    m_secondCoreFree = nullptr;
    m_mesh = mesh;
    m_built = true;
}

bool MeshUpload::secondThread(size_t items) const
{
    return items >= size_t(kParallelBuildFaces) && (!m_secondCoreFree || m_secondCoreFree());
}

template <typename Work>
void MeshUpload::forRuns(int count, const Work &work) const
{
    if (count < 2 * kRun || !secondThread(size_t(count))) {
        if (count > 0)
            work(0, count);
        return;
    }
    std::atomic<int> next{0};
    const auto take = [&] {
        for (int begin; (begin = next.fetch_add(kRun)) < count;)
            work(begin, std::min(begin + kRun, count));
    };
    std::thread worker(take);
    take();
    worker.join();
}

Vec4 MeshUpload::faceNormalArea(const Mesh &mesh, int f, bool &inRange) const
{
    // The unit normal (Mesh::faceNormal) and half the length of the same Newell vector.
    const QList<int> &face = mesh.faces.at(f);
    const int vertexCount = m_vertexCount;
    bool all = true;
    for (const int v : face)
        all = all && v >= 0 && v < vertexCount;
    if (!all)
        inRange = false;
    const Vec3 newell =
        newellVector(mesh.positions.constData(), vertexCount, face.constData(), face.size());
    const float area = 0.5f * newell.length();
    const Vec3 normal = face.isEmpty() ? Vec3(0, 1, 0) : newell.normalizedOrUp();
    return Vec4(normal, area > kMinFaceArea ? area : kMinFaceArea);
}

void MeshUpload::buildRows(const Mesh &mesh)
{
    // Rows are counted first (a marker keeps a face that repeats a vertex from being listed
    // twice for it), then filled in face order, so each row is ascending.
    const int vertexCount = m_vertexCount;
    const int faceCount = int(mesh.faces.size());
    std::vector<int> &count = m_rowEnd;
    std::vector<int> &lastFace = m_rowLimit;
    fillAfresh(count, size_t(vertexCount), 0);
    fillAfresh(lastFace, size_t(vertexCount), -1);
    const QList<int> *faces = mesh.faces.constData();
    for (int f = 0; f < faceCount; ++f)
        for (const int v : faces[f])
            if (v >= 0 && v < vertexCount && lastFace[size_t(v)] != f) {
                lastFace[size_t(v)] = f;
                ++count[size_t(v)];
            }
    sizeAfresh(m_rowStart, size_t(vertexCount));
    size_t total = 0;
    for (int v = 0; v < vertexCount; ++v) {
        m_rowStart[size_t(v)] = int(total);
        total += size_t(count[size_t(v)]);
        count[size_t(v)] = m_rowStart[size_t(v)];
    }
    // Room for rows that move as edits add faces.
    makeRoom(m_rowFaces, total + total / 4 + 16);
    m_rowFaces.resize(total);
    std::fill(lastFace.begin(), lastFace.end(), -1);
    int *rows = m_rowFaces.data();
    int *end = count.data();
    for (int f = 0; f < faceCount; ++f)
        for (const int v : faces[f])
            if (v >= 0 && v < vertexCount && lastFace[size_t(v)] != f) {
                lastFace[size_t(v)] = f;
                rows[end[v]++] = f;
            }
    std::copy(count.begin(), count.end(), lastFace.begin()); // rows are full
    m_rowWaste = 0;
}

Vec3 MeshUpload::creasedNormal(int v, const Vec3 &faceNormal) const
{
    if (faceNormal.lengthSquared() <= 0.5f)
        return faceNormal;
    const int first = m_rowStart[size_t(v)];
    const int last = m_rowEnd[size_t(v)];
    if (first == last)
        return faceNormal;
    Vec3 sum;
    for (int i = first; i < last; ++i) {
        const Vec4 &g = m_normalArea[size_t(m_rowFaces[size_t(i)])];
        const Vec3 n = g.xyz();
        if (n.dot(faceNormal) >= kCreaseCosine)
            sum += n * g.w;
    }
    if (!(sum.lengthSquared() > 1e-12f))
        return faceNormal;
    return sum.normalized();
}

void MeshUpload::computeVertexNormal(int v)
{
    // Vertices whose faces all lie within the crease angle of each other get the same normal
    // in every face (each face then sums the same faces in the same order): it is worked out
    // once here. The others get one normal per face around them, which their corners in that
    // face then look up instead of summing again.
    const int first = m_rowStart[size_t(v)];
    const int last = m_rowEnd[size_t(v)];
    const int *rows = m_rowFaces.data();
    m_shared[size_t(v)] = 0;
    if (first == last)
        return;
    if (last - first <= kMaxSharedFaces) {
        bool shared = true;
        Vec3 sum;
        for (int i = first; i < last && shared; ++i) {
            const Vec4 &g = m_normalArea[size_t(rows[i])];
            const Vec3 n = g.xyz();
            // A face's own normal must pass the degenerate check of the per-face rule.
            shared = n.dot(n) > kCreaseCosine;
            for (int j = i + 1; j < last && shared; ++j)
                shared = n.dot(m_normalArea[size_t(rows[j])].xyz()) >= kCreaseCosine;
            sum += n * g.w;
        }
        if (shared && sum.lengthSquared() > 1e-12f) {
            m_shared[size_t(v)] = 1;
            m_vertexNormal[size_t(v)] = sum.normalized();
            return;
        }
    }
    for (int i = first; i < last; ++i) {
        const Vec3 n = creasedNormal(v, m_normalArea[size_t(rows[i])].xyz());
        m_rowNormal[size_t(i)] = {n.x, n.y, n.z};
    }
}

void MeshUpload::rowRemove(int v, int number)
{
    int *rows = m_rowFaces.data();
    const int start = m_rowStart[size_t(v)];
    int &end = m_rowEnd[size_t(v)];
    int i = start;
    while (i < end && rows[i] != number)
        ++i;
    if (i == end)
        return; // a face that repeats the vertex was taken out of its row already
    std::copy(rows + i + 1, rows + end, rows + i);
    --end;
}

void MeshUpload::rowInsert(int v, int number, int f)
{
    // Where the face goes: after the faces before it (at the end for INT_MAX: a face after
    // all others). A face that repeats the vertex is there already.
    int i = m_rowEnd[size_t(v)];
    while (f != INT_MAX && i > m_rowStart[size_t(v)]
           && m_faceOf[size_t(m_rowFaces[size_t(i) - 1])] > f)
        --i;
    if (i > m_rowStart[size_t(v)] && m_rowFaces[size_t(i) - 1] == number)
        return;
    if (m_rowEnd[size_t(v)] == m_rowLimit[size_t(v)]) {
        // A full row moves to the end with room to grow.
        const int start = m_rowStart[size_t(v)];
        const int count = m_rowEnd[size_t(v)] - start;
        const int room = 2 * count + 2;
        const int moved = int(m_rowFaces.size());
        growTo(m_rowFaces, size_t(moved) + size_t(room));
        std::copy_n(m_rowFaces.begin() + start, count, m_rowFaces.begin() + moved);
        m_rowWaste += size_t(m_rowLimit[size_t(v)] - start);
        m_rowStart[size_t(v)] = moved;
        m_rowEnd[size_t(v)] = moved + count;
        m_rowLimit[size_t(v)] = moved + room;
        i += moved - start;
    }
    int *rows = m_rowFaces.data();
    int &end = m_rowEnd[size_t(v)];
    std::copy_backward(rows + i, rows + end, rows + end + 1);
    rows[i] = number;
    ++end;
}

int MeshUpload::allocateChunk()
{
    if (!m_freeChunks.empty()) {
        const int c = m_freeChunks.back();
        m_freeChunks.pop_back();
        return c;
    }
    m_chunks.emplace_back();
    return int(m_chunks.size()) - 1;
}

void MeshUpload::rebuildChunks(const Mesh &mesh, const std::vector<int> &which)
{
    for (Worker &worker : m_workers)
        if (worker.stamp.size() < size_t(m_vertexCount)) {
            growTo(worker.stamp, size_t(m_vertexCount));
            growTo(worker.firstRecord, size_t(m_vertexCount));
        }
    size_t faces = 0;
    for (const int c : which)
        faces += m_chunks[size_t(c)].faces.size();
    if (which.size() >= 2 && secondThread(faces)) {
        // Chunks are handed out as the threads come free; each writes only its own.
        std::atomic<size_t> next{0};
        const auto take = [&](Worker &worker) {
            for (size_t i; (i = next.fetch_add(1)) < which.size();)
                rebuildChunk(mesh, m_chunks[size_t(which[i])], worker);
        };
        std::thread helper([&] { take(m_workers[1]); });
        take(m_workers[0]);
        helper.join();
    } else {
        for (const int c : which)
            rebuildChunk(mesh, m_chunks[size_t(c)], m_workers[0]);
    }
    for (const int c : which)
        m_chunks[size_t(c)].version = ++m_versions;
}

void MeshUpload::rebuildChunk(const Mesh &mesh, Chunk &chunk, Worker &w)
{
    // Faces an edit took away leave the chunk; the others keep their order.
    std::vector<int> &faces = chunk.faces;
    faces.erase(std::remove_if(faces.begin(), faces.end(),
                               [&](int s) { return m_faceOf[size_t(s)] < 0; }),
                faces.end());
    chunk.liveFaces = int(faces.size());
    chunk.dirty = false;

    w.tris.clear();
    for (const int s : faces) {
        const int f = m_faceOf[size_t(s)];
        if (mesh.faces.at(f).size() > 2)
            triangulateFaceWithNormal(mesh, f, m_normalArea[size_t(s)].xyz(), w.tris);
    }

    // Triangles grouped by slot; a stable counting sort keeps face order inside a slot. A
    // triangle with a missing corner is dropped whole.
    const int vertexCount = m_vertexCount;
    const int materialCount = m_materials;
    const auto usable = [&](const Tri &t) {
        return t.a >= 0 && t.a < vertexCount && t.b >= 0 && t.b < vertexCount && t.c >= 0
               && t.c < vertexCount;
    };
    const int triangleTotal = int(w.tris.size());
    std::vector<int> &order = w.order;
    order.clear();
    chunk.ranges.clear();
    if (materialCount == 1) {
        for (int t = 0; t < triangleTotal; ++t)
            if (usable(w.tris.at(t)))
                order.push_back(t);
        if (!order.empty())
            chunk.ranges.push_back({0, 0, 3 * int(order.size())});
    } else {
        std::vector<int> slotStart(size_t(materialCount) + 1, 0);
        for (const Tri &t : std::as_const(w.tris))
            if (usable(t))
                ++slotStart[size_t(slotOf(mesh, t.face, materialCount)) + 1];
        for (int s = 0; s < materialCount; ++s)
            slotStart[size_t(s) + 1] += slotStart[size_t(s)];
        order.resize(size_t(slotStart.back()));
        std::vector<int> cursor(slotStart.begin(), slotStart.end() - 1);
        for (int t = 0; t < triangleTotal; ++t)
            if (usable(w.tris.at(t)))
                order[size_t(cursor[size_t(slotOf(mesh, w.tris.at(t).face, materialCount))]++)] =
                    t;
        for (int s = 0; s < materialCount; ++s) {
            const int count = 3 * (slotStart[size_t(s) + 1] - slotStart[size_t(s)]);
            if (count > 0)
                chunk.ranges.push_back({s, 3 * slotStart[size_t(s)], count});
        }
    }

    // Records of one mesh vertex in this chunk form a chain: firstRecord[v], then
    // nextRecord[...]. A vertex with one shared normal and no per-corner UVs needs a single
    // record, found without working anything out; other corners compare their normal and UV
    // bit for bit with the records their vertex has so far.
    if (w.build == INT_MAX) {
        std::fill(w.stamp.begin(), w.stamp.end(), 0);
        w.build = 0;
    }
    const int build = ++w.build;
    const Vec3 *positions = mesh.positions.constData();
    const bool vertexUvs = mesh.uvs.size() == mesh.positions.size();
    const Vec2 *uvs = mesh.uvs.constData();
    chunk.vertices.clear();
    chunk.indices.resize(3 * order.size());
    w.nextRecord.clear();
    quint32 *out = chunk.indices.data();
    for (const int index : order) {
        const Tri &t = w.tris.at(index);
        for (const int v : {t.a, t.b, t.c}) {
            const bool known = w.stamp[size_t(v)] == build;
            if (!perFaceRecords(v)) {
                if (!known) {
                    w.stamp[size_t(v)] = build;
                    w.firstRecord[size_t(v)] = int(chunk.vertices.size());
                    chunk.vertices.push_back({positions[v], m_vertexNormal[size_t(v)],
                                              vertexUvs ? uvs[v] : Vec2()});
                    w.nextRecord.push_back(-1);
                }
                *out++ = quint32(w.firstRecord[size_t(v)]);
                continue;
            }
            // The corner's face in its vertex's row (where it always is).
            const int number = m_numberOf[size_t(t.face)];
            const int last = m_rowEnd[size_t(v)];
            int entry = m_rowStart[size_t(v)];
            while (entry + 1 < last && m_rowFaces[size_t(entry)] != number)
                ++entry;
            Vec3 normal;
            if (m_shared[size_t(v)]) {
                normal = m_vertexNormal[size_t(v)];
            } else {
                const RowNormal &n = m_rowNormal[size_t(entry)];
                normal = Vec3(n.x, n.y, n.z);
            }
            Vec2 uv;
            if (m_cornerUvs) {
                const int k = int(mesh.faces.at(t.face).indexOf(v));
                uv = k >= 0 ? mesh.faceUVs.at(t.face).at(k) : (vertexUvs ? uvs[v] : Vec2());
            } else if (vertexUvs) {
                uv = uvs[v];
            }
            const MeshVertex record{positions[v], normal, uv};
            int found = -1, tail = -1;
            if (known) {
                for (int r = w.firstRecord[size_t(v)]; r >= 0; tail = r, r = w.nextRecord[size_t(r)]) {
                    const MeshVertex &other = chunk.vertices[size_t(r)];
                    if (std::memcmp(&other.normal, &record.normal, sizeof(Vec3) + sizeof(Vec2))
                        == 0) {
                        found = r;
                        break;
                    }
                }
            }
            if (found < 0) {
                found = int(chunk.vertices.size());
                chunk.vertices.push_back(record);
                w.nextRecord.push_back(-1);
                if (!known) {
                    w.stamp[size_t(v)] = build;
                    w.firstRecord[size_t(v)] = found;
                } else {
                    w.nextRecord[size_t(tail)] = found;
                }
            }
            *out++ = quint32(found);
        }
    }
}

void MeshUpload::buildFresh(const Mesh &mesh, int materialCount)
{
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    m_materials = materialCount;
    m_vertexCount = vertexCount;
    m_cornerUvs = mesh.hasFaceUVs();
    m_vertexUvs = mesh.uvs.size() == mesh.positions.size();

    // Every face is numbered by its place.
    sizeAfresh(m_numberOf, size_t(faceCount));
    std::iota(m_numberOf.begin(), m_numberOf.end(), 0);
    sizeAfresh(m_faceOf, size_t(faceCount));
    std::iota(m_faceOf.begin(), m_faceOf.end(), 0);
    m_freeNumbers.clear();
    sizeAfresh(m_chunkOf, size_t(faceCount));
    sizeAfresh(m_normalArea, size_t(faceCount));
    fillAfresh(m_shared, size_t(vertexCount), 0);
    sizeAfresh(m_vertexNormal, size_t(vertexCount));

    // Face normals and the rows of faces around the vertices are independent: a second
    // thread takes the rows and the first faces (the rows cost about as much as 4 faces in
    // 10), this one the other faces. Each keeps its flag to itself until it is done.
    const auto normals = [&](int begin, int end, bool &clean) {
        bool inRange = true;
        for (int f = begin; f < end; ++f)
            m_normalArea[size_t(f)] = faceNormalArea(mesh, f, inRange);
        clean = inRange;
    };
    bool clean = true;
    if (secondThread(size_t(faceCount))) {
        const int split = faceCount * 3 / 10;
        bool firstClean = true;
        std::thread worker([&] {
            buildRows(mesh);
            normals(0, split, firstClean);
        });
        bool restClean = true;
        normals(split, faceCount, restClean);
        worker.join();
        clean = firstClean && restClean;
    } else {
        buildRows(mesh);
        normals(0, faceCount, clean);
    }
    m_clean = clean;
    makeRoom(m_rowNormal, m_rowFaces.capacity());
    m_rowNormal.resize(m_rowFaces.size());
    forRuns(vertexCount, [&](int begin, int end) {
        for (int v = begin; v < end; ++v)
            computeVertexNormal(v);
    });

    // Chunks of consecutive faces.
    const int chunkCount = (faceCount + kChunkFaces - 1) / kChunkFaces;
    m_chunks.resize(size_t(chunkCount));
    m_freeChunks.clear();
    std::vector<int> all(static_cast<size_t>(chunkCount));
    for (int c = 0; c < chunkCount; ++c) {
        Chunk &chunk = m_chunks[size_t(c)];
        const int first = c * kChunkFaces;
        const int last = std::min(faceCount, first + kChunkFaces);
        chunk.faces.resize(size_t(last - first));
        std::iota(chunk.faces.begin(), chunk.faces.end(), first);
        std::fill(m_chunkOf.begin() + first, m_chunkOf.begin() + last, c);
        all[size_t(c)] = c;
    }
    m_openChunk = chunkCount > 0 && faceCount % kChunkFaces != 0 ? chunkCount - 1 : -1;
    rebuildChunks(mesh, all);
}

bool MeshUpload::followEdit(const Mesh &mesh, int materialCount)
{
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const int oldVertices = m_vertexCount;
    const Mesh &was = m_mesh;
    const int oldFaces = int(was.faces.size());
    // A corner that named a missing vertex may name one once the vertex count changes: such a
    // mesh is built from nothing.
    if (materialCount != m_materials || (vertexCount != oldVertices && !m_clean)
        || faceCount == 0 || oldFaces == 0)
        return false;
    const bool cornerUvs = mesh.hasFaceUVs();
    const bool vertexUvs = mesh.uvs.size() == mesh.positions.size();
    if (cornerUvs != m_cornerUvs || (!cornerUvs && vertexUvs != m_vertexUvs))
        return false;
    const bool sameFaces = mesh.faces.isSharedWith(was.faces);
    const bool samePositions = mesh.positions.isSharedWith(was.positions);
    const bool sameUvs = mesh.uvs.isSharedWith(was.uvs);
    const bool sameFaceUvs = mesh.faceUVs.isSharedWith(was.faceUVs);
    const bool sameSlots = mesh.faceMaterials.isSharedWith(was.faceMaterials);
    m_dirtyChunks.clear();
    if (sameFaces && samePositions && sameUvs && sameFaceUvs && sameSlots
        && vertexCount == oldVertices)
        return true; // nothing to build

    // Which faces the edit kept; when that is not most of them, a build from nothing costs
    // no more.
    if (!sameFaces) {
        const int enough = (std::max(faceCount, oldFaces) + 1) / 2;
        matchFaces(was.faces, mesh.faces, m_match, enough);
        if (m_match.kept < enough)
            return false;
    }
    // Vertices the edit moved. When that is much of the mesh (smoothing), every face and
    // vertex is worked out again: over the same faces the rows stay, otherwise a build from
    // nothing costs no more.
    m_moved.clear();
    bool allMoved = false;
    if (!samePositions) {
        const Vec3 *before = was.positions.constData();
        const Vec3 *after = mesh.positions.constData();
        const size_t limit = size_t(oldVertices) / 4;
        for (int v = 0, common = std::min(oldVertices, vertexCount); v < common; ++v)
            if (std::memcmp(&before[v], &after[v], sizeof(Vec3)) != 0) {
                m_moved.push_back(v);
                if (m_moved.size() > limit) {
                    if (!sameFaces)
                        return false;
                    allMoved = true;
                    m_moved.clear();
                    break;
                }
            }
    }
    // Many chunks left part empty by edits, or much of the rows' room left behind by rows
    // that moved: a build from nothing packs them again.
    const int kept = sameFaces ? faceCount : m_match.kept;
    int liveChunks = 0;
    for (const Chunk &chunk : m_chunks)
        liveChunks += chunk.liveFaces > 0;
    const int needed = (faceCount + kChunkFaces - 1) / kChunkFaces;
    if (liveChunks + (faceCount - kept + kChunkFaces - 1) / kChunkFaces > 2 * needed + 4
        || m_rowWaste > m_rowFaces.size() / 2)
        return false;

    // From here on the build follows the edit.
    if (++m_pass == 0) {
        std::fill(m_vertexStamp.begin(), m_vertexStamp.end(), 0u);
        std::fill(m_numberStamp.begin(), m_numberStamp.end(), 0u);
        m_pass = 1;
    }
    if (m_vertexStamp.size() < size_t(std::max(vertexCount, oldVertices)))
        growTo(m_vertexStamp, size_t(std::max(vertexCount, oldVertices)));
    m_dirtyVertices.clear();
    const auto markVertex = [&](int v) {
        if (m_vertexStamp[size_t(v)] != m_pass) {
            m_vertexStamp[size_t(v)] = m_pass;
            m_dirtyVertices.push_back(v);
        }
    };
    const auto markChunk = [&](int c) {
        Chunk &chunk = m_chunks[size_t(c)];
        if (!chunk.dirty) {
            chunk.dirty = true;
            m_dirtyChunks.push_back(c);
        }
    };

    // Faces the edit took away leave their rows and chunks. Their numbers are given out again
    // only after this edit, so a chunk still listing one can tell it is gone.
    std::vector<int> justFreed;
    if (!sameFaces) {
        for (int g = 0; g < oldFaces; ++g) {
            if (m_match.newOf[size_t(g)] >= 0)
                continue;
            const int number = m_numberOf[size_t(g)];
            const int c = m_chunkOf[size_t(number)];
            markChunk(c);
            --m_chunks[size_t(c)].liveFaces;
            for (const int v : was.faces.at(g))
                if (v >= 0 && v < oldVertices) {
                    rowRemove(v, number);
                    markVertex(v);
                }
            m_faceOf[size_t(number)] = -1;
            m_chunkOf[size_t(number)] = -1;
            justFreed.push_back(number);
        }
    }

    // Vertices the edit took away (undo of an edit that added them) must have lost all their
    // faces; a kept face naming one would change.
    if (vertexCount < oldVertices) {
        for (int v = vertexCount; v < oldVertices; ++v)
            if (m_rowEnd[size_t(v)] != m_rowStart[size_t(v)])
                return false;
        // Their rows were the last ones made: the room after the remaining rows is free again.
        const size_t used = dropRowsFrom(vertexCount, m_rowStart, m_rowEnd, m_rowLimit);
        if (used < m_rowFaces.size()) {
            m_rowWaste -= std::min(m_rowWaste, m_rowFaces.size() - used);
            m_rowFaces.resize(used);
        }
        m_shared.resize(size_t(vertexCount));
        m_vertexNormal.resize(size_t(vertexCount));
        m_dirtyVertices.erase(std::remove_if(m_dirtyVertices.begin(), m_dirtyVertices.end(),
                                             [&](int v) { return v >= vertexCount; }),
                              m_dirtyVertices.end());
        m_vertexCount = vertexCount;
    }

    // The faces under their numbers: kept faces keep theirs, new faces take free ones.
    m_added.clear();
    if (!sameFaces) {
        const int newFaces = faceCount - kept;
        const size_t numbers = m_faceOf.size()
                               + size_t(std::max(0, newFaces - int(m_freeNumbers.size())));
        if (numbers > m_faceOf.size()) {
            const size_t from = m_faceOf.size();
            growTo(m_faceOf, numbers);
            growTo(m_chunkOf, numbers);
            growTo(m_normalArea, numbers);
            std::fill(m_faceOf.begin() + std::ptrdiff_t(from), m_faceOf.end(), -1);
            std::fill(m_chunkOf.begin() + std::ptrdiff_t(from), m_chunkOf.end(), -1);
            for (size_t n = from; n < numbers; ++n)
                m_freeNumbers.push_back(int(numbers - 1 - (n - from)));
        }
        sizeAfresh(m_newNumbers, size_t(faceCount));
        // Kept faces whose slot or corner UVs changed are drawn anew.
        const bool checkCornerUvs = cornerUvs;
        for (int f = 0; f < faceCount; ++f) {
            const int g = m_match.oldOf[size_t(f)];
            int number;
            if (g >= 0) {
                number = m_numberOf[size_t(g)];
                if (slotOf(mesh, f, materialCount) != slotOf(was, g, materialCount)
                    || (checkCornerUvs && !sameList(mesh.faceUVs.at(f), was.faceUVs.at(g))))
                    markChunk(m_chunkOf[size_t(number)]);
            } else {
                number = m_freeNumbers.back();
                m_freeNumbers.pop_back();
                m_added.push_back(f);
            }
            m_newNumbers[size_t(f)] = number;
            m_faceOf[size_t(number)] = f;
        }
        m_numberOf.swap(m_newNumbers);
        m_freeNumbers.insert(m_freeNumbers.end(), justFreed.begin(), justFreed.end());
    }
    if (m_numberStamp.size() < m_faceOf.size())
        growTo(m_numberStamp, m_faceOf.size());

    // Vertices the edit added get rows with room for the new faces at them.
    if (vertexCount > oldVertices) {
        growTo(m_rowStart, size_t(vertexCount));
        growTo(m_rowEnd, size_t(vertexCount));
        growTo(m_rowLimit, size_t(vertexCount));
        growTo(m_shared, size_t(vertexCount));
        growTo(m_vertexNormal, size_t(vertexCount));
        for (int v = oldVertices; v < vertexCount; ++v)
            m_rowEnd[size_t(v)] = 0; // counts first
        for (const int f : m_added)
            for (const int v : mesh.faces.at(f))
                if (v >= oldVertices && v < vertexCount)
                    ++m_rowEnd[size_t(v)];
        size_t at = m_rowFaces.size();
        for (int v = oldVertices; v < vertexCount; ++v) {
            const int room = m_rowEnd[size_t(v)];
            m_rowStart[size_t(v)] = m_rowEnd[size_t(v)] = int(at);
            m_rowLimit[size_t(v)] = int(at) + room;
            at += size_t(room);
        }
        growTo(m_rowFaces, at);
        m_vertexCount = vertexCount;
    }

    // Kept faces at a moved vertex get their normals again; faces at a vertex whose UV
    // changed, and faces whose slot or corner UVs changed, are drawn anew.
    m_renormal.clear();
    const auto rowOf = [&](int v, const auto &each) {
        for (int i = m_rowStart[size_t(v)]; i < m_rowEnd[size_t(v)]; ++i)
            each(m_rowFaces[size_t(i)]);
    };
    for (const int v : m_moved)
        rowOf(v, [&](int number) {
            if (m_numberStamp[size_t(number)] != m_pass) {
                m_numberStamp[size_t(number)] = m_pass;
                m_renormal.push_back(number);
            }
        });
    if (!cornerUvs && vertexUvs && !sameUvs) {
        const Vec2 *before = was.uvs.constData();
        const Vec2 *after = mesh.uvs.constData();
        for (int v = 0, common = std::min(oldVertices, vertexCount); v < common; ++v)
            if (std::memcmp(&before[v], &after[v], sizeof(Vec2)) != 0)
                rowOf(v, [&](int number) { markChunk(m_chunkOf[size_t(number)]); });
    }
    // Over the same face list, faces whose slot or corner UVs changed are drawn anew (after
    // an edit, the numbering above looked at them).
    const bool checkSlots = sameFaces && !sameSlots;
    const bool checkCornerUvs = sameFaces && cornerUvs && !sameFaceUvs;
    if (checkSlots || checkCornerUvs) {
        for (int f = 0; f < faceCount; ++f)
            if ((checkSlots
                 && slotOf(mesh, f, materialCount) != slotOf(was, f, materialCount))
                || (checkCornerUvs && !sameList(mesh.faceUVs.at(f), was.faceUVs.at(f))))
                markChunk(m_chunkOf[size_t(m_numberOf[size_t(f)])]);
    }

    // New faces: their normals, their places in the rows, and chunks of their own (the last
    // one made for new faces takes more while it has room).
    bool clean = m_clean;
    // New faces all after the kept ones (as operators leave them) go at the ends of rows.
    const bool appended = !m_added.empty() && m_added.front() == kept;
    for (const int f : m_added) {
        const int number = m_numberOf[size_t(f)];
        m_normalArea[size_t(number)] = faceNormalArea(mesh, f, clean);
        for (const int v : mesh.faces.at(f))
            if (v >= 0 && v < vertexCount) {
                rowInsert(v, number, appended ? INT_MAX : f);
                markVertex(v);
            }
        if (m_openChunk < 0 || m_chunks[size_t(m_openChunk)].faces.size() >= size_t(kChunkFaces)
            || m_chunks[size_t(m_openChunk)].liveFaces == 0)
            m_openChunk = allocateChunk();
        Chunk &chunk = m_chunks[size_t(m_openChunk)];
        chunk.faces.push_back(number);
        ++chunk.liveFaces;
        m_chunkOf[size_t(number)] = m_openChunk;
        markChunk(m_openChunk);
    }
    m_clean = clean;
    for (const int number : m_renormal) {
        const int f = m_faceOf[size_t(number)];
        bool ignored = true;
        m_normalArea[size_t(number)] = faceNormalArea(mesh, f, ignored);
        markChunk(m_chunkOf[size_t(number)]);
        for (const int v : mesh.faces.at(f))
            if (v >= 0 && v < vertexCount)
                markVertex(v);
    }

    // Vertices whose faces changed get their normals again, and every chunk with a corner at
    // one of them is built again.
    if (m_rowNormal.size() < m_rowFaces.size())
        growTo(m_rowNormal, m_rowFaces.size());
    if (allMoved) {
        forRuns(faceCount, [&](int begin, int end) {
            bool inRange = true;
            for (int f = begin; f < end; ++f)
                m_normalArea[size_t(m_numberOf[size_t(f)])] = faceNormalArea(mesh, f, inRange);
        });
        forRuns(vertexCount, [&](int begin, int end) {
            for (int v = begin; v < end; ++v)
                computeVertexNormal(v);
        });
        m_dirtyVertices.clear();
        for (int c = 0; c < int(m_chunks.size()); ++c)
            if (m_chunks[size_t(c)].liveFaces > 0)
                markChunk(c);
    }
    forRuns(int(m_dirtyVertices.size()), [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            computeVertexNormal(m_dirtyVertices[size_t(i)]);
    });
    // A vertex the edit added has only new faces, whose chunks are built anyway.
    for (const int v : m_dirtyVertices)
        if (v < oldVertices)
            rowOf(v, [&](int number) { markChunk(m_chunkOf[size_t(number)]); });

    // Chunks left without faces are freed; the others are built again.
    std::vector<int> rebuild;
    rebuild.reserve(m_dirtyChunks.size());
    for (const int c : m_dirtyChunks) {
        Chunk &chunk = m_chunks[size_t(c)];
        if (chunk.liveFaces > 0) {
            rebuild.push_back(c);
            continue;
        }
        chunk.faces.clear();
        chunk.vertices.clear();
        chunk.indices.clear();
        chunk.ranges.clear();
        chunk.dirty = false;
        chunk.version = ++m_versions;
        m_freeChunks.push_back(c);
        if (m_openChunk == c)
            m_openChunk = -1;
    }
    rebuildChunks(mesh, rebuild);
    return true;
}

std::vector<quint32> buildWireIndices(const Mesh &mesh)
{
    // Every corner offers its two neighbours along the face to its vertex; the offers are
    // sorted by vertex (face order kept) and each vertex keeps its larger neighbours once.
    const int vertexCount = int(mesh.positions.size());
    std::vector<int> offerStart(size_t(vertexCount) + 1, 0);
    for (const QList<int> &face : mesh.faces)
        for (const int v : face)
            if (v >= 0 && v < vertexCount)
                offerStart[size_t(v) + 1] += 2;
    for (int v = 0; v < vertexCount; ++v)
        offerStart[size_t(v) + 1] += offerStart[size_t(v)];
    std::vector<int> offers(size_t(offerStart.back()));
    std::vector<int> cursor(offerStart.begin(), offerStart.end() - 1);
    for (const QList<int> &face : mesh.faces) {
        const int *idx = face.constData();
        const int n = int(face.size());
        for (int k = 0; k < n; ++k) {
            const int v = idx[k];
            if (v < 0 || v >= vertexCount)
                continue;
            int &at = cursor[size_t(v)];
            offers[size_t(at++)] = idx[k == 0 ? n - 1 : k - 1];
            offers[size_t(at++)] = idx[k + 1 == n ? 0 : k + 1];
        }
    }
    std::vector<quint32> ends;
    ends.reserve(offers.size() / 2 + 16);
    std::vector<int> lastSmaller(size_t(vertexCount), -1);
    for (int v = 0; v < vertexCount; ++v) {
        for (int i = offerStart[size_t(v)]; i < offerStart[size_t(v) + 1]; ++i) {
            const int w = offers[size_t(i)];
            if (w <= v || w >= vertexCount || lastSmaller[size_t(w)] == v)
                continue;
            lastSmaller[size_t(w)] = v;
            ends.push_back(quint32(v));
            ends.push_back(quint32(w));
        }
    }
    return ends;
}

MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount)
{
    MeshUpload upload;
    upload.update(mesh, materialCount);
    MeshGpuData data = upload.joined();
    data.wire = buildWireIndices(mesh);
    return data;
}

} // namespace kr

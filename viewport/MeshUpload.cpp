#include "viewport/MeshUpload.h"

#include "geometry/MemoryAdvice.h"
#include "geometry/Triangulation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace kr {

namespace {

constexpr float kMinFaceArea = 1e-4f;
// cos(60 degrees): faces further apart than this do not share a vertex normal.
constexpr float kCreaseCosine = 0.5f;
// Up to this many faces around a vertex, its faces are compared pairwise for a shared normal.
constexpr int kMaxSharedFaces = 16;

// Hands `array` back to the scratch, or lets it go when the build used less than a quarter of
// it.
template <typename Array>
void giveBack(Array &array, Array &into)
{
    if (size_t(array.size()) * 4 < size_t(array.capacity()))
        array = Array();
    into.swap(array);
}

// Makes room for `count` entries in an array whose contents are about to be overwritten: a
// larger block is taken with nothing copied into it, and advised huge pages before its first
// write (the first touch of fresh small pages is what a larger mesh's first build waits on).
template <typename Array>
void makeRoom(Array &array, size_t count)
{
    if (count <= size_t(array.capacity()))
        return;
    array = Array();
    array.reserve(count);
    adviseHugePages(array.data(), count * sizeof(*array.data()));
}

// `count` entries, their old contents let go (makeRoom), value-initialised or `value`.
template <typename Array>
void sizeAfresh(Array &array, size_t count)
{
    makeRoom(array, count);
    array.resize(count);
}
template <typename Array, typename Value>
void fillAfresh(Array &array, size_t count, const Value &value)
{
    makeRoom(array, count);
    array.assign(count, value);
}

// Matches the faces of `now` with the faces of `was` they continue: the same list (shared, so
// unchanged), in the same order. Operators copy the faces they leave alone in order and add
// new ones after them, so the match stops at the first face that continues none, or once more
// than `maxSkipped` earlier faces were passed over. Returns how many leading faces of `now`
// continue one; fills `source` (when given) with the earlier face of each of those, and
// `oldToNew` with the face each earlier face became, or -1.
int matchFaces(const QList<QList<int>> &was, const QList<QList<int>> &now,
               std::vector<int> *source, std::vector<int> &oldToNew, int maxSkipped)
{
    const int oldFaces = int(was.size());
    const int faceCount = int(now.size());
    if (source)
        sizeAfresh(*source, size_t(faceCount));
    fillAfresh(oldToNew, size_t(oldFaces), -1);
    const QList<int> *before = was.constData();
    const QList<int> *after = now.constData();
    int matched = 0;
    for (int next = 0; matched < faceCount; ++matched) {
        const QList<int> &face = after[matched];
        const int limit = std::min(oldFaces, matched + maxSkipped + 1);
        int k = next;
        while (k < limit
               && !(before[k].constData() == face.constData() && before[k].size() == face.size()))
            ++k;
        if (k == limit)
            break;
        if (source)
            (*source)[size_t(matched)] = k;
        oldToNew[size_t(k)] = matched;
        next = k + 1;
    }
    return matched;
}

// The count of sides on an overlay edge stops here: it no longer says when the edge goes.
constexpr unsigned char kManyUses = 255;

// Whether (i, j) is a side an edge is drawn for: two distinct vertices of the mesh.
bool validSide(int i, int j, int vertexCount)
{
    return i >= 0 && j >= 0 && i != j && i < vertexCount && j < vertexCount;
}

// Whether side (i, j) names a vertex the mesh does not have.
bool namesMissingVertex(int i, int j, int vertexCount)
{
    return std::min(i, j) < 0 || std::max(i, j) >= vertexCount;
}

// Calls side(i, j) for every side of `face`: each corner with the next, the last with the
// first.
template <typename Side>
void forEachSide(const QList<int> &face, const Side &side)
{
    const int *idx = face.constData();
    const int n = int(face.size());
    for (int k = 0; k < n; ++k)
        side(idx[k], idx[k + 1 == n ? 0 : k + 1]);
}

} // namespace

void MeshUploadScratch::RowNormals::makeRoom(size_t count)
{
    if (count <= capacity)
        return;
    data.reset();
    data.reset(new RowNormal[count]);
    adviseHugePages(data.get(), count * sizeof(RowNormal));
    capacity = count;
}

void MeshUploadScratch::RowNormals::giveBack(RowNormals &into, size_t inUse)
{
    if (inUse * 4 < capacity)
        *this = RowNormals();
    into = std::move(*this);
}

MeshUploadBuilder::MeshUploadBuilder(const Mesh &mesh, int materialCount,
                                     const std::function<void()> &oneThreadLeft,
                                     MeshUploadScratch *scratch)
    : m_lender(scratch)
{
    if (m_lender)
        std::swap(m_a, *m_lender);
    materialCount = std::max(materialCount, 1);
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    m_parallel = faceCount >= kParallelBuildFaces;
    m_cornerUvs = mesh.hasFaceUVs();
    const bool rowsKept = takeOverLastBuild(mesh);
    // Whatever a lent array holds is overwritten or cleared before it is read.
    for (QList<Tri> *list : {&m_a.tris, &m_a.tail})
        list->clear();
    m_a.vertices.clear();
    m_a.nextRecord.clear();
    sizeAfresh(m_a.faceNormalArea, size_t(faceCount));
    sizeAfresh(m_a.faceFirstTri, size_t(faceCount) + 1);
    fillAfresh(m_a.sharedNormal, size_t(vertexCount), 0);
    sizeAfresh(m_a.vertexNormal, size_t(vertexCount));
    makeRoom(m_a.tris, size_t(mesh.triangleCount()));
    const auto buildRows = [&] {
        if (!rowsKept)
            buildVertexFaces(mesh);
    };

    bool clean = true;
    if (!m_parallel) {
        if (oneThreadLeft)
            oneThreadLeft();
        buildFaces(mesh, 0, faceCount, m_a.tris, clean);
        buildRows();
    } else {
        // A second thread takes the rows of faces around the vertices and the first faces'
        // normals and triangles (the rows cost about as much as 4 faces in 10); this one does
        // the remaining faces. Each part writes only its own entries, and triangles keep face
        // order.
        const int split = rowsKept ? faceCount / 2 : faceCount * 3 / 10;
        QList<Tri> &tail = m_a.tail;
        makeRoom(tail, size_t(m_a.tris.capacity()));
        bool tailClean = true;
        std::thread worker([&] {
            buildRows();
            buildFaces(mesh, 0, split, m_a.tris, clean);
        });
        buildFaces(mesh, split, faceCount, tail, tailClean);
        worker.join();
        const int base = int(m_a.tris.size());
        for (int f = split; f < faceCount; ++f)
            m_a.faceFirstTri[size_t(f)] += base;
        m_a.tris.append(tail);
        clean = clean && tailClean;
    }
    m_a.faceFirstTri[size_t(faceCount)] = int(m_a.tris.size());
    if (m_lender) {
        m_a.rowsFaces = mesh.faces;
        m_a.rowsPositions = mesh.positions;
        m_a.rowsClean = clean;
    }
    // Creased vertices cost more and gather where an edit added them, so runs of vertices
    // are handed out as the threads come free.
    m_a.rowNormal.makeRoom(m_a.vertexFaces.size());
    forRuns(vertexCount, [&](int begin, int end) { buildSharedNormals(begin, end); });
    if (m_parallel && oneThreadLeft)
        oneThreadLeft();

    // Triangles grouped by material slot; a stable counting sort keeps face order inside a
    // slot. A triangle with a missing corner is dropped whole so later ones stay aligned.
    auto slotOf = [&](int f) {
        if (f < 0 || f >= mesh.faceMaterials.size())
            return 0;
        return std::clamp(mesh.faceMaterials.at(f), 0, materialCount - 1);
    };
    auto usable = [&](const Tri &t) {
        return t.a >= 0 && t.a < vertexCount && t.b >= 0 && t.b < vertexCount && t.c >= 0
               && t.c < vertexCount;
    };
    const int triangleTotal = int(m_a.tris.size());
    if (materialCount == 1
        && std::all_of(m_a.tris.cbegin(), m_a.tris.cend(), usable)) {
        // One slot and nothing to drop: the triangles in their own order.
        m_inOrder = true;
        if (triangleTotal > 0)
            m_ranges.push_back({0, 0, 3 * triangleTotal});
    } else {
        std::vector<int> slotStart(size_t(materialCount) + 1, 0);
        for (const Tri &t : std::as_const(m_a.tris))
            if (usable(t))
                ++slotStart[size_t(slotOf(t.face)) + 1];
        for (int s = 0; s < materialCount; ++s)
            slotStart[size_t(s) + 1] += slotStart[size_t(s)];
        sizeAfresh(m_a.order, size_t(slotStart.back()));
        std::vector<int> cursor(slotStart.begin(), slotStart.end() - 1);
        for (int t = 0; t < triangleTotal; ++t)
            if (usable(m_a.tris.at(t)))
                m_a.order[size_t(cursor[size_t(slotOf(m_a.tris.at(t).face))]++)] = t;
        for (int s = 0; s < materialCount; ++s) {
            const int count = 3 * (slotStart[size_t(s) + 1] - slotStart[size_t(s)]);
            if (count > 0)
                m_ranges.push_back({s, 3 * slotStart[size_t(s)], count});
        }
    }

    buildVertices(mesh);
}

MeshUploadBuilder::~MeshUploadBuilder()
{
    if (!m_lender)
        return;
    // The last build's arrays are what the next build writes into.
    if (m_reuseUpTo > 0) {
        m_a.spareFaceNormalArea = std::move(m_prev.faceNormalArea);
        m_a.spareFaceFirstTri = std::move(m_prev.faceFirstTri);
        m_a.spareTris = std::move(m_prev.tris);
        m_a.spareSharedNormal = std::move(m_prev.sharedNormal);
        m_a.spareVertexNormal = std::move(m_prev.vertexNormal);
        m_a.spareRowNormal = std::move(m_prev.rowNormal);
    }
    if (m_carryRows) {
        m_a.spareVertexFaceOffsets = std::move(m_prev.vertexFaceOffsets);
        m_a.spareVertexFaces = std::move(m_prev.vertexFaces);
    }
    const size_t rows = m_a.vertexFaces.size();
    MeshUploadScratch &to = *m_lender;
    giveBack(m_a.faceNormalArea, to.faceNormalArea);
    giveBack(m_a.faceFirstTri, to.faceFirstTri);
    giveBack(m_a.spareFaceNormalArea, to.spareFaceNormalArea);
    giveBack(m_a.spareFaceFirstTri, to.spareFaceFirstTri);
    giveBack(m_a.spareTris, to.spareTris);
    giveBack(m_a.spareSharedNormal, to.spareSharedNormal);
    giveBack(m_a.spareVertexNormal, to.spareVertexNormal);
    giveBack(m_a.spareVertexFaceOffsets, to.spareVertexFaceOffsets);
    giveBack(m_a.spareVertexFaces, to.spareVertexFaces);
    giveBack(m_a.sourceFace, to.sourceFace);
    giveBack(m_a.oldToNew, to.oldToNew);
    giveBack(m_a.oldMoved, to.oldMoved);
    giveBack(m_a.vertexFaceOffsets, to.vertexFaceOffsets);
    giveBack(m_a.vertexFaces, to.vertexFaces);
    giveBack(m_a.lastFace, to.lastFace);
    giveBack(m_a.cursor, to.cursor);
    giveBack(m_a.sharedNormal, to.sharedNormal);
    giveBack(m_a.vertexNormal, to.vertexNormal);
    giveBack(m_a.tris, to.tris);
    giveBack(m_a.tail, to.tail);
    giveBack(m_a.order, to.order);
    giveBack(m_a.firstRecord, to.firstRecord);
    giveBack(m_a.nextRecord, to.nextRecord);
    giveBack(m_a.vertices, to.vertices);
    giveBack(m_a.indices, to.indices);
    m_a.rowNormal.giveBack(to.rowNormal, rows);
    m_a.spareRowNormal.giveBack(to.spareRowNormal, rows);
    to.rowsFaces = std::move(m_a.rowsFaces);
    to.rowsPositions = std::move(m_a.rowsPositions);
    to.rowsClean = m_a.rowsClean;
}

bool MeshUploadBuilder::takeOverLastBuild(const Mesh &mesh)
{
    if (!m_lender)
        return false;
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const QList<QList<int>> &old = m_a.rowsFaces;
    const int oldFaces = int(old.size());
    const int oldVertices = int(m_a.rowsPositions.size());
    const std::vector<int> &offsets = m_a.vertexFaceOffsets;
    const std::vector<int> &rowFaces = m_a.vertexFaces;
    const bool rowsWhole = !offsets.empty() && rowFaces.size() == size_t(offsets.back());
    // The faces around each vertex depend on the face list and the vertex count alone: when
    // the list is the very one (shared, so unchanged) the lent rows were built from, and they
    // have a row per vertex, as when only positions moved, they are kept.
    const bool sameFaces = old.isSharedWith(mesh.faces);
    const bool rowsKept = sameFaces && rowsWhole && offsets.size() == size_t(vertexCount) + 1;
    // More needs the last build whole, of the mesh it names, with every corner a vertex (so
    // that its rows list every face at each of its corners).
    if (oldFaces == 0 || !m_a.rowsClean || !rowsWhole
        || offsets.size() != size_t(oldVertices) + 1
        || m_a.faceNormalArea.size() != size_t(oldFaces)
        || m_a.faceFirstTri.size() != size_t(oldFaces) + 1
        || m_a.tris.size() != qsizetype(m_a.faceFirstTri.back()))
        return rowsKept;

    // Over the very same face list every face continues its own.
    std::vector<int> &source = m_a.sourceFace;
    std::vector<int> &oldToNew = m_a.oldToNew;
    int matched = 0;
    if (!sameFaces) {
        matched = matchFaces(old, mesh.faces, &source, oldToNew, oldFaces);
        if (matched == 0)
            return false;
    }

    // Earlier faces at a vertex that moved, or that is gone, are worked out again. When much
    // of the mesh moved (smoothing), no face is taken over.
    std::vector<unsigned char> &moved = m_a.oldMoved;
    fillAfresh(moved, size_t(oldFaces), 0);
    bool takeFaces = true;
    if (!(oldVertices == vertexCount && m_a.rowsPositions.isSharedWith(mesh.positions))) {
        const Vec3 *was = m_a.rowsPositions.constData();
        const Vec3 *now = mesh.positions.constData();
        const int common = std::min(oldVertices, vertexCount);
        const int limit = oldVertices / 4;
        int movedVertices = 0;
        for (int v = 0; v < oldVertices && takeFaces; ++v) {
            if (v < common && std::memcmp(&was[v], &now[v], sizeof(Vec3)) == 0)
                continue;
            for (int e = offsets[size_t(v)]; e < offsets[size_t(v) + 1]; ++e)
                moved[size_t(rowFaces[size_t(e)])] = 1;
            takeFaces = ++movedVertices <= limit;
        }
    }
    if (!takeFaces && rowsKept)
        return true;
    if (sameFaces) {
        sizeAfresh(source, size_t(faceCount));
        sizeAfresh(oldToNew, size_t(oldFaces));
        for (; matched < faceCount; ++matched)
            source[size_t(matched)] = oldToNew[size_t(matched)] = matched;
    }
    m_matched = matched;
    if (takeFaces) {
        m_reuseUpTo = matched;
        for (int f = 0; f < matched; ++f)
            if (moved[size_t(source[size_t(f)])])
                source[size_t(f)] = -1;
        m_prev.faceNormalArea = std::move(m_a.faceNormalArea);
        m_prev.faceFirstTri = std::move(m_a.faceFirstTri);
        m_prev.tris = std::move(m_a.tris);
        m_a.faceNormalArea = std::move(m_a.spareFaceNormalArea);
        m_a.faceFirstTri = std::move(m_a.spareFaceFirstTri);
        m_a.tris = std::move(m_a.spareTris);
        // The vertex normals the last build worked out, for vertices whose faces all stay.
        m_normalsKept = m_a.sharedNormal.size() == size_t(oldVertices)
                        && m_a.vertexNormal.size() == size_t(oldVertices)
                        && m_a.rowNormal.capacity >= rowFaces.size();
        m_prev.sharedNormal = std::move(m_a.sharedNormal);
        m_prev.vertexNormal = std::move(m_a.vertexNormal);
        m_prev.rowNormal = std::move(m_a.rowNormal);
        m_a.sharedNormal = std::move(m_a.spareSharedNormal);
        m_a.vertexNormal = std::move(m_a.spareVertexNormal);
        m_a.rowNormal = std::move(m_a.spareRowNormal);
    }
    if (!rowsKept) {
        m_carryRows = true;
        m_prev.vertexFaceOffsets = std::move(m_a.vertexFaceOffsets);
        m_prev.vertexFaces = std::move(m_a.vertexFaces);
        m_a.vertexFaceOffsets = std::move(m_a.spareVertexFaceOffsets);
        m_a.vertexFaces = std::move(m_a.spareVertexFaces);
    }
    return rowsKept;
}

template <typename Work>
void MeshUploadBuilder::forRuns(int count, const Work &work) const
{
    if (!m_parallel) {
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

void MeshUploadBuilder::buildFaces(const Mesh &mesh, int begin, int end, QList<Tri> &into,
                                   bool &clean)
{
    // Face normals and areas (half the Newell vector, at least 1e-4), side by side so the
    // normal loop reads one cache line per face. The triangle list and the flag are this
    // thread's own while it works: the other thread's list sits next to them in the scratch,
    // and writing both in one cache line would make the two cores take turns at it.
    QList<Tri> tris = std::move(into);
    bool allInRange = clean;
    const int vertexCount = int(mesh.positions.size());
    const Vec3 *positions = mesh.positions.constData();
    const int reuseEnd = std::min(end, m_reuseUpTo);
    for (int f = begin; f < end; ++f) {
        // Faces that continue earlier ones whose vertices stayed put come out the same. An
        // edit keeps the faces it leaves alone in order, so they continue runs of consecutive
        // earlier faces, each run copied as one block.
        if (f < reuseEnd) {
            if (const int from = m_a.sourceFace[size_t(f)]; from >= 0) {
                int run = 1;
                while (f + run < reuseEnd && m_a.sourceFace[size_t(f + run)] == from + run)
                    ++run;
                takeOverFaces(f, from, run, tris);
                f += run - 1;
                continue;
            }
        }
        m_a.faceFirstTri[size_t(f)] = int(tris.size());
        const QList<int> &face = mesh.faces.at(f);
        for (const int v : face)
            allInRange = allInRange && v >= 0 && v < vertexCount;
        const Vec3 newell = newellVector(positions, vertexCount, face.constData(), face.size());
        const float area = 0.5f * newell.length();
        // The face normal (Mesh::faceNormal) from the same Newell vector.
        const Vec3 normal = face.isEmpty() ? Vec3(0, 1, 0) : newell.normalizedOrUp();
        m_a.faceNormalArea[size_t(f)] = Vec4(normal, area > kMinFaceArea ? area : kMinFaceArea);
        if (face.size() > 2)
            triangulateFaceWithNormal(mesh, f, normal, tris);
    }
    into = std::move(tris);
    clean = allInRange;
}

void MeshUploadBuilder::takeOverFaces(int first, int from, int count, QList<Tri> &into)
{
    const int *wasFirst = m_prev.faceFirstTri.data();
    const int firstTri = wasFirst[from];
    const int lastTri = wasFirst[from + count];
    const int base = int(into.size());
    std::copy(m_prev.faceNormalArea.begin() + from, m_prev.faceNormalArea.begin() + from + count,
              m_a.faceNormalArea.begin() + first);
    int *firstOut = m_a.faceFirstTri.data() + first;
    for (int i = 0; i < count; ++i)
        firstOut[i] = base + wasFirst[from + i] - firstTri;
    into.append(m_prev.tris.constBegin() + firstTri, m_prev.tris.constBegin() + lastTri);
    // The triangles name their faces by the new numbers.
    const int shift = first - from;
    Tri *copied = into.data() + base;
    for (int t = 0; t < lastTri - firstTri; ++t)
        copied[t].face += shift;
}

void MeshUploadBuilder::buildVertexFaces(const Mesh &mesh)
{
    // The faces around every vertex in compressed rows, each in ascending order; a marker
    // keeps a face that repeats a vertex from being listed twice for it. When the last
    // build's rows are carried over, the faces that continue its faces keep their order there
    // under their new numbers, and only the faces after them are read.
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const std::vector<int> &wasOffsets = m_prev.vertexFaceOffsets;
    const std::vector<int> &wasFaces = m_prev.vertexFaces;
    const std::vector<int> &oldToNew = m_a.oldToNew;
    const int carried = m_carryRows ? std::min(vertexCount, int(wasOffsets.size()) - 1) : 0;
    const int firstRead = m_carryRows ? m_matched : 0;
    std::vector<int> &offsets = m_a.vertexFaceOffsets;
    fillAfresh(offsets, size_t(vertexCount) + 1, 0);
    std::vector<int> &lastFace = m_a.lastFace;
    fillAfresh(lastFace, size_t(vertexCount), -1);
    if (m_carryRows) {
        // A carried row keeps the last one's entries but those of the faces the edit took
        // away, which every vertex of such a face loses once (the last build's faces all name
        // vertices, and each is listed once at each of its vertices). The marker of earlier
        // face g is -2 - g, which no face of the mesh's own numbers meets below.
        for (int v = 0; v < carried; ++v)
            offsets[size_t(v) + 1] = wasOffsets[size_t(v) + 1] - wasOffsets[size_t(v)];
        const QList<QList<int>> &was = m_a.rowsFaces;
        for (int g = 0; g < int(was.size()); ++g) {
            if (oldToNew[size_t(g)] >= 0)
                continue;
            for (const int v : was.at(g)) {
                if (v < 0 || v >= carried || lastFace[size_t(v)] == -2 - g)
                    continue;
                lastFace[size_t(v)] = -2 - g;
                --offsets[size_t(v) + 1];
            }
        }
    }
    for (int f = firstRead; f < faceCount; ++f) {
        for (const int v : mesh.faces.at(f)) {
            if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                continue;
            lastFace[size_t(v)] = f;
            ++offsets[size_t(v) + 1];
        }
    }
    for (int v = 0; v < vertexCount; ++v)
        offsets[size_t(v) + 1] += offsets[size_t(v)];
    sizeAfresh(m_a.vertexFaces, size_t(offsets.back()));
    std::vector<int> &cursor = m_a.cursor;
    makeRoom(cursor, size_t(vertexCount));
    cursor.assign(offsets.begin(), offsets.end() - 1);
    int *const rows = m_a.vertexFaces.data();
    const int *const renumbered = oldToNew.data();
    for (int v = 0; v < carried; ++v) {
        int *out = rows + cursor[size_t(v)];
        const int *was = wasFaces.data() + wasOffsets[size_t(v)];
        const int *const wasEnd = wasFaces.data() + wasOffsets[size_t(v) + 1];
        for (; was != wasEnd; ++was)
            if (const int f = renumbered[*was]; f >= 0)
                *out++ = f;
        cursor[size_t(v)] = int(out - rows);
    }
    std::fill(lastFace.begin(), lastFace.end(), -1);
    for (int f = firstRead; f < faceCount; ++f) {
        for (const int v : mesh.faces.at(f)) {
            if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                continue;
            lastFace[size_t(v)] = f;
            m_a.vertexFaces[size_t(cursor[size_t(v)]++)] = f;
        }
    }
}

void MeshUploadBuilder::buildSharedNormals(int begin, int end)
{
    // Vertices whose faces all lie within the crease angle of each other get the same normal
    // in every face (each face then sums the same faces in the same order): it is worked out
    // once here. The others get one normal per face around them, which their corners in that
    // face then look up instead of summing again.
    for (int v = begin; v < end; ++v) {
        const int first = m_a.vertexFaceOffsets[size_t(v)];
        const int last = m_a.vertexFaceOffsets[size_t(v) + 1];
        if (first == last || (m_normalsKept && takeOverNormals(v, first, last)))
            continue;
        if (last - first <= kMaxSharedFaces) {
            bool shared = true;
            Vec3 sum;
            for (int i = first; i < last && shared; ++i) {
                const Vec4 &g = m_a.faceNormalArea[size_t(m_a.vertexFaces[size_t(i)])];
                const Vec3 n = g.xyz();
                // A face's own normal must pass the degenerate check of the per-face rule.
                shared = n.dot(n) > kCreaseCosine;
                for (int j = i + 1; j < last && shared; ++j)
                    shared = n.dot(m_a.faceNormalArea[size_t(m_a.vertexFaces[size_t(j)])].xyz())
                             >= kCreaseCosine;
                sum += n * g.w;
            }
            if (shared && sum.lengthSquared() > 1e-12f) {
                m_a.sharedNormal[size_t(v)] = 1;
                m_a.vertexNormal[size_t(v)] = sum.normalized();
                continue;
            }
        }
        for (int i = first; i < last; ++i) {
            const Vec3 n =
                creasedNormal(v, m_a.faceNormalArea[size_t(m_a.vertexFaces[size_t(i)])].xyz());
            m_a.rowNormal[size_t(i)] = {n.x, n.y, n.z};
        }
    }
}

bool MeshUploadBuilder::takeOverNormals(int v, int first, int last)
{
    // A vertex's normals depend on its faces' normals and areas alone, summed in row order.
    // Carried rows list the last build's faces first, in their order, so a row of taken-over
    // faces as long as the last one is that row.
    if (size_t(v) >= m_prev.sharedNormal.size())
        return false;
    const std::vector<int> &was = m_carryRows ? m_prev.vertexFaceOffsets : m_a.vertexFaceOffsets;
    const int wasFirst = was[size_t(v)];
    if (was[size_t(v) + 1] - wasFirst != last - first)
        return false;
    for (int i = first; i < last; ++i) {
        const int f = m_a.vertexFaces[size_t(i)];
        if (f >= m_reuseUpTo || m_a.sourceFace[size_t(f)] < 0)
            return false;
    }
    if (m_prev.sharedNormal[size_t(v)]) {
        m_a.sharedNormal[size_t(v)] = 1;
        m_a.vertexNormal[size_t(v)] = m_prev.vertexNormal[size_t(v)];
    } else {
        const MeshUploadScratch::RowNormal *from = &m_prev.rowNormal[size_t(wasFirst)];
        std::copy(from, from + (last - first), &m_a.rowNormal[size_t(first)]);
    }
    return true;
}

Vec3 MeshUploadBuilder::creasedNormal(int v, const Vec3 &faceNormal) const
{
    if (faceNormal.lengthSquared() <= 0.5f)
        return faceNormal;
    const int first = m_a.vertexFaceOffsets[size_t(v)];
    const int last = m_a.vertexFaceOffsets[size_t(v) + 1];
    if (first == last)
        return faceNormal;
    Vec3 sum;
    for (int i = first; i < last; ++i) {
        const Vec4 &g = m_a.faceNormalArea[size_t(m_a.vertexFaces[size_t(i)])];
        const Vec3 n = g.xyz();
        if (n.dot(faceNormal) >= kCreaseCosine)
            sum += n * g.w;
    }
    if (!(sum.lengthSquared() > 1e-12f))
        return faceNormal;
    return sum.normalized();
}

Vec3 MeshUploadBuilder::rowNormal(int v, int entry) const
{
    if (m_a.sharedNormal[size_t(v)])
        return m_a.vertexNormal[size_t(v)];
    const MeshUploadScratch::RowNormal &n = m_a.rowNormal[size_t(entry)];
    return Vec3(n.x, n.y, n.z);
}

Vec2 MeshUploadBuilder::rowUv(const Mesh &mesh, int v, int entry) const
{
    // The UV stored for the first corner of the face that is at this vertex, else the
    // vertex's own.
    if (m_cornerUvs) {
        const int f = m_a.vertexFaces[size_t(entry)];
        const int k = int(mesh.faces.at(f).indexOf(v));
        if (k >= 0)
            return mesh.faceUVs.at(f).at(k);
    }
    if (mesh.uvs.size() == mesh.positions.size())
        return mesh.uvs.at(v);
    return Vec2();
}

void MeshUploadBuilder::buildVertices(const Mesh &mesh)
{
    const int vertexCount = int(mesh.positions.size());
    const Vec3 *positions = mesh.positions.constData();

    // Records of one mesh vertex form a chain: firstRecord[v], then nextRecord[...]. A vertex
    // with one shared normal and no per-corner UVs needs a single record, found without
    // working anything out; other corners compare their normal and UV bit for bit with the
    // records their vertex has so far.
    std::vector<int> &firstRecord = m_a.firstRecord;
    std::vector<int> &nextRecord = m_a.nextRecord;
    fillAfresh(firstRecord, size_t(vertexCount), -1);
    const qsizetype triangleCount = m_inOrder ? m_a.tris.size() : qsizetype(m_a.order.size());
    sizeAfresh(m_a.indices, size_t(3 * triangleCount));
    // A vertex has at most one record per face around it, and one in all when it needs no
    // more: room for that many is reserved up front (pages that stay unused are never
    // touched).
    size_t recordBound = 0;
    for (int v = 0; v < vertexCount; ++v) {
        const int faces = m_a.vertexFaceOffsets[size_t(v) + 1] - m_a.vertexFaceOffsets[size_t(v)];
        recordBound += size_t(perFaceRecords(v) ? faces : std::min(faces, 1));
    }
    makeRoom(m_a.vertices, std::min(recordBound, m_a.indices.size()));
    makeRoom(nextRecord, m_a.vertices.capacity());
    quint32 *out = m_a.indices.data();
    for (qsizetype i = 0; i < triangleCount; ++i) {
        const Tri &t = m_a.tris.at(m_inOrder ? i : m_a.order[size_t(i)]);
        for (const int v : {t.a, t.b, t.c}) {
            int &head = firstRecord[size_t(v)];
            int entry = m_a.vertexFaceOffsets[size_t(v)];
            if (perFaceRecords(v)) {
                // The corner's face in its vertex's row (where it always is).
                const int last = m_a.vertexFaceOffsets[size_t(v) + 1];
                while (entry + 1 < last && m_a.vertexFaces[size_t(entry)] != t.face)
                    ++entry;
            } else if (head >= 0) {
                *out++ = quint32(head);
                continue;
            }
            const MeshVertex record{positions[v], rowNormal(v, entry), rowUv(mesh, v, entry)};
            int found = -1, last = -1;
            for (int r = head; r >= 0; last = r, r = nextRecord[size_t(r)]) {
                const MeshVertex &other = m_a.vertices[size_t(r)];
                if (std::memcmp(&other.normal, &record.normal, sizeof(Vec3) + sizeof(Vec2)) == 0) {
                    found = r;
                    break;
                }
            }
            if (found < 0) {
                m_a.vertices.push_back(record);
                nextRecord.push_back(-1);
                found = int(m_a.vertices.size()) - 1;
                if (last < 0)
                    head = found;
                else
                    nextRecord[size_t(last)] = found;
            }
            *out++ = quint32(found);
        }
    }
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
    const MeshUploadBuilder builder(mesh, materialCount);
    MeshGpuData data;
    data.vertices = builder.vertices();
    data.indices = builder.indices();
    data.ranges = builder.ranges();
    data.wire = buildWireIndices(mesh);
    return data;
}

ComponentOverlayBuilder::ComponentOverlayBuilder(const Mesh &mesh, const Mat4 &world,
                                                 const EditSelection &selection,
                                                 ComponentOverlayScratch *scratch)
    : m_lender(scratch)
{
    if (m_lender)
        std::swap(m_a, *m_lender);
    m_a.tris.clear();
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    // Each vertex is transformed once; edges, faces and points reuse the result.
    sizeAfresh(m_a.at, size_t(vertexCount));
    for (int v = 0; v < vertexCount; ++v)
        m_a.at[size_t(v)] = world.transformPoint(mesh.positions.at(v));

    std::vector<unsigned char> &faceSelected = m_a.faceSelected;
    faceSelected.clear();
    if (!selection.faces.isEmpty()) {
        faceSelected.assign(size_t(faceCount), 0);
        for (const int f : selection.faces)
            if (f >= 0 && f < faceCount)
                faceSelected[size_t(f)] = 1;
    }

    // The distinct edges depend on the face list and the vertex count alone: over the very
    // list they came from they are kept, after an edit that kept most faces they follow it,
    // else they are found afresh.
    const bool edgesKept = m_a.edgesFaces.isSharedWith(mesh.faces)
                           && m_a.rowStart.size() == size_t(vertexCount) + 1;
    const bool fresh = !edgesKept && !followEdit(mesh);
    if (fresh)
        buildEdges(mesh); // marks the sides of the selected faces as it goes

    // Highlighted: the sides of the selected faces and the selected edges.
    if (!fresh) {
        const QList<int> *faces = mesh.faces.constData();
        m_a.highlighted.assign(m_a.edges.size(), 0);
        // Written out rather than through forEachSide: this loop is what a selection click
        // waits on, and the compiler keeps it tighter so.
        for (int f = 0; f < int(faceSelected.size()); ++f) {
            if (!faceSelected[size_t(f)])
                continue;
            const int *idx = faces[f].constData();
            const int n = int(faces[f].size());
            for (int k = 0; k < n; ++k) {
                const int i = idx[k], j = idx[k + 1 == n ? 0 : k + 1];
                if (!validSide(i, j, vertexCount))
                    continue;
                const int slot = findEdge(std::min(i, j), std::max(i, j));
                if (slot >= 0)
                    m_a.highlighted[size_t(m_a.edgeOfSlot[size_t(slot)])] = 1;
            }
        }
    }
    for (const quint64 key : selection.edges) {
        const quint32 lo = quint32(key >> 32), hi = quint32(key & 0xffffffffu);
        if (lo >= quint32(vertexCount) || hi >= quint32(vertexCount))
            continue;
        const int slot = findEdge(int(lo), int(hi));
        if (slot >= 0)
            m_a.highlighted[size_t(m_a.edgeOfSlot[size_t(slot)])] = 1;
    }

    // Selected faces in ascending order: their triangles all have one colour, so the order
    // they are blended in does not change a pixel.
    for (int f = 0; f < int(faceSelected.size()); ++f)
        if (faceSelected[size_t(f)])
            mesh.triangulateFace(f, m_a.tris);

    int pointsSelected = 0;
    m_a.pointSelected.clear();
    if (!selection.vertices.isEmpty()) {
        m_a.pointSelected.assign(size_t(vertexCount), 0);
        for (const int v : selection.vertices)
            if (v >= 0 && v < vertexCount && !m_a.pointSelected[size_t(v)]) {
                m_a.pointSelected[size_t(v)] = 1;
                ++pointsSelected;
            }
    }
    int edgesHighlighted = 0;
    for (const unsigned char h : m_a.highlighted)
        edgesHighlighted += h;
    const int counts[kGroupCount] = {3 * int(m_a.tris.size()),
                                     2 * (m_a.liveEdges - edgesHighlighted),
                                     2 * edgesHighlighted, vertexCount - pointsSelected,
                                     pointsSelected};
    for (int g = 0; g < kGroupCount; ++g)
        m_groupStart[g + 1] = m_groupStart[g] + counts[g];
}

void ComponentOverlayBuilder::buildEdges(const Mesh &mesh)
{
    // Distinct edges grouped by their smaller end: the larger ends met so far sit in the
    // smaller end's row, so finding an edge scans only a handful of entries next to each
    // other. Rows are sized by counting the sides first (an edge two faces share leaves room
    // for one more edge that a later edit may add).
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const QList<int> *faces = mesh.faces.constData();
    m_a.edgesFaces = QList<QList<int>>();
    std::vector<int> &rowStart = m_a.rowStart;
    fillAfresh(rowStart, size_t(vertexCount) + 1, 0);
    bool inRange = true;
    int sides = 0;
    for (int f = 0; f < faceCount; ++f) {
        forEachSide(faces[f], [&](int i, int j) {
            if (validSide(i, j, vertexCount)) {
                ++rowStart[size_t(std::min(i, j)) + 1];
                ++sides;
            } else if (namesMissingVertex(i, j, vertexCount)) {
                inRange = false;
            }
        });
    }
    for (int v = 0; v < vertexCount; ++v)
        rowStart[size_t(v) + 1] += rowStart[size_t(v)];
    makeRoom(m_a.rowEnd, size_t(vertexCount));
    m_a.rowEnd.assign(rowStart.begin(), rowStart.end() - 1);
    makeRoom(m_a.rowLimit, size_t(vertexCount));
    m_a.rowLimit.assign(rowStart.begin() + 1, rowStart.end());
    sizeAfresh(m_a.larger, size_t(rowStart.back()));
    sizeAfresh(m_a.edgeOfSlot, size_t(rowStart.back()));
    m_a.edges.clear();
    m_a.uses.clear();
    m_a.freeEdges.clear();
    m_a.highlighted.clear();
    m_a.liveEdges = 0;
    makeRoom(m_a.edges, size_t(sides) / 2 + 16);
    makeRoom(m_a.uses, m_a.edges.capacity());
    makeRoom(m_a.highlighted, m_a.edges.capacity());
    // Every row has room for its sides, and edges are numbered in turn.
    const std::vector<unsigned char> &faceSelected = m_a.faceSelected;
    const int *start = rowStart.data();
    int *end = m_a.rowEnd.data();
    int *larger = m_a.larger.data();
    int *edgeOfSlot = m_a.edgeOfSlot.data();
    for (int f = 0; f < faceCount; ++f) {
        const unsigned char selected = faceSelected.empty() ? 0 : faceSelected[size_t(f)];
        forEachSide(faces[f], [&](int i, int j) {
            if (!validSide(i, j, vertexCount))
                return;
            const int lo = std::min(i, j), hi = std::max(i, j);
            int slot = start[lo];
            const int last = end[lo];
            while (slot < last && larger[slot] != hi)
                ++slot;
            if (slot < last) {
                const int edge = edgeOfSlot[slot];
                unsigned char &uses = m_a.uses[size_t(edge)];
                uses += uses < kManyUses;
                if (selected)
                    m_a.highlighted[size_t(edge)] = 1;
                return;
            }
            larger[last] = hi;
            edgeOfSlot[last] = int(m_a.edges.size());
            end[lo] = last + 1;
            m_a.edges.emplace_back(lo, hi);
            m_a.uses.push_back(1);
            m_a.highlighted.push_back(selected);
        });
    }
    m_a.liveEdges = int(m_a.edges.size());
    m_a.sidesInRange = inRange;
    if (m_lender)
        m_a.edgesFaces = mesh.faces;
}

bool ComponentOverlayBuilder::followEdit(const Mesh &mesh)
{
    // Needs the last build's edges whole, of a face list whose sides all named vertices that
    // are still there.
    const QList<QList<int>> &old = m_a.edgesFaces;
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const int oldVertices = int(m_a.rowStart.size()) - 1;
    if (!m_lender || old.isEmpty() || !m_a.sidesInRange || oldVertices < 0
        || vertexCount < oldVertices || m_a.rowEnd.size() != size_t(oldVertices)
        || m_a.rowLimit.size() != size_t(oldVertices) || m_a.uses.size() != m_a.edges.size())
        return false;
    // Edges that went and rows that moved leave unused entries behind; once they are many, a
    // fresh build packs the edges again.
    if (m_a.freeEdges.size() * 2 > m_a.edges.size()
        || m_a.larger.size() > 3 * size_t(m_a.liveEdges) + 64)
        return false;
    // The faces the edit left alone keep their sides; the sides of the faces it took away
    // are let go and those of the faces it added are counted in. When that is most of the
    // faces, a fresh build costs no more.
    const int matched = matchFaces(old, mesh.faces, nullptr, m_a.oldToNew, faceCount / 2);
    const int taken = int(old.size()) - matched;
    const int added = faceCount - matched;
    if (matched == 0 || taken + added > faceCount / 2)
        return false;
    // From here a step that finds the edges not as they should be leaves them to a fresh
    // build, which overwrites all of them.
    const QList<int> *was = old.constData();
    bool consistent = true;
    for (int k = 0; k < int(old.size()) && consistent; ++k) {
        if (m_a.oldToNew[size_t(k)] >= 0)
            continue;
        forEachSide(was[k], [&](int i, int j) {
            if (consistent && i != j)
                consistent = dropUse(std::min(i, j), std::max(i, j));
        });
    }
    if (!consistent)
        return false;
    const QList<int> *faces = mesh.faces.constData();
    std::vector<int> &rowStart = m_a.rowStart;
    if (vertexCount > oldVertices) {
        // Rows for the new vertices after all others, sized by the added sides they are the
        // smaller end of.
        rowStart.resize(size_t(vertexCount) + 1);
        std::fill(rowStart.begin() + oldVertices + 1, rowStart.end(), 0);
        rowStart[size_t(oldVertices)] = int(m_a.larger.size());
        for (int f = matched; f < faceCount; ++f) {
            forEachSide(faces[f], [&](int i, int j) {
                if (validSide(i, j, vertexCount) && std::min(i, j) >= oldVertices)
                    ++rowStart[size_t(std::min(i, j)) + 1];
            });
        }
        m_a.rowEnd.resize(size_t(vertexCount));
        m_a.rowLimit.resize(size_t(vertexCount));
        for (int v = oldVertices; v < vertexCount; ++v) {
            rowStart[size_t(v) + 1] += rowStart[size_t(v)];
            m_a.rowEnd[size_t(v)] = rowStart[size_t(v)];
            m_a.rowLimit[size_t(v)] = rowStart[size_t(v) + 1];
        }
        m_a.larger.resize(size_t(rowStart.back()));
        m_a.edgeOfSlot.resize(size_t(rowStart.back()));
    }
    bool inRange = true;
    for (int f = matched; f < faceCount; ++f) {
        forEachSide(faces[f], [&](int i, int j) {
            if (validSide(i, j, vertexCount))
                addUse(std::min(i, j), std::max(i, j));
            else if (namesMissingVertex(i, j, vertexCount))
                inRange = false;
        });
    }
    m_a.sidesInRange = inRange;
    m_a.edgesFaces = mesh.faces;
    return true;
}

void ComponentOverlayBuilder::addUse(int lo, int hi)
{
    if (const int slot = findEdge(lo, hi); slot >= 0) {
        unsigned char &uses = m_a.uses[size_t(m_a.edgeOfSlot[size_t(slot)])];
        uses += uses < kManyUses;
        return;
    }
    int &end = m_a.rowEnd[size_t(lo)];
    if (end == m_a.rowLimit[size_t(lo)]) {
        // A full row moves after all others, with room to grow.
        const int start = m_a.rowStart[size_t(lo)];
        const int count = end - start;
        const int moved = int(m_a.larger.size());
        const int room = 2 * count + 2;
        m_a.larger.resize(size_t(moved + room));
        m_a.edgeOfSlot.resize(size_t(moved + room));
        std::copy_n(m_a.larger.begin() + start, count, m_a.larger.begin() + moved);
        std::copy_n(m_a.edgeOfSlot.begin() + start, count, m_a.edgeOfSlot.begin() + moved);
        m_a.rowStart[size_t(lo)] = moved;
        m_a.rowLimit[size_t(lo)] = moved + room;
        end = moved + count;
    }
    int edge;
    if (!m_a.freeEdges.empty()) {
        edge = m_a.freeEdges.back();
        m_a.freeEdges.pop_back();
        m_a.edges[size_t(edge)] = {lo, hi};
        m_a.uses[size_t(edge)] = 1;
    } else {
        edge = int(m_a.edges.size());
        m_a.edges.emplace_back(lo, hi);
        m_a.uses.push_back(1);
    }
    m_a.larger[size_t(end)] = hi;
    m_a.edgeOfSlot[size_t(end)] = edge;
    ++end;
    ++m_a.liveEdges;
}

bool ComponentOverlayBuilder::dropUse(int lo, int hi)
{
    const int slot = findEdge(lo, hi);
    if (slot < 0)
        return false;
    const int edge = m_a.edgeOfSlot[size_t(slot)];
    unsigned char &uses = m_a.uses[size_t(edge)];
    if (uses == kManyUses)
        return false; // too many to count: a fresh build finds whether it stays
    if (--uses > 0)
        return true;
    // The row's last entry takes the freed place; the edge's number waits for the next one.
    const int last = --m_a.rowEnd[size_t(lo)];
    m_a.larger[size_t(slot)] = m_a.larger[size_t(last)];
    m_a.edgeOfSlot[size_t(slot)] = m_a.edgeOfSlot[size_t(last)];
    m_a.edges[size_t(edge)] = {-1, -1};
    m_a.freeEdges.push_back(edge);
    --m_a.liveEdges;
    return true;
}

ComponentOverlayBuilder::~ComponentOverlayBuilder()
{
    if (!m_lender)
        return;
    ComponentOverlayScratch &to = *m_lender;
    giveBack(m_a.at, to.at);
    giveBack(m_a.faceSelected, to.faceSelected);
    giveBack(m_a.pointSelected, to.pointSelected);
    giveBack(m_a.tris, to.tris);
    giveBack(m_a.oldToNew, to.oldToNew);
    // The edge arrays go back together, or not at all, so that kept edges are always whole.
    const bool keepEdges = m_a.larger.size() * 4 >= m_a.larger.capacity();
    to.rowStart.swap(m_a.rowStart);
    to.rowEnd.swap(m_a.rowEnd);
    to.rowLimit.swap(m_a.rowLimit);
    to.larger.swap(m_a.larger);
    to.edgeOfSlot.swap(m_a.edgeOfSlot);
    to.uses.swap(m_a.uses);
    to.edges.swap(m_a.edges);
    to.freeEdges.swap(m_a.freeEdges);
    to.liveEdges = m_a.liveEdges;
    to.sidesInRange = m_a.sidesInRange;
    to.highlighted.swap(m_a.highlighted);
    to.edgesFaces.swap(m_a.edgesFaces);
    if (!keepEdges) {
        to.rowStart = to.rowEnd = to.rowLimit = to.freeEdges = std::vector<int>();
        to.larger = decltype(to.larger)();
        to.edgeOfSlot = decltype(to.edgeOfSlot)();
        to.uses = std::vector<unsigned char>();
        to.edges = std::vector<std::pair<int, int>>();
        to.highlighted = std::vector<unsigned char>();
        to.edgesFaces = QList<QList<int>>();
    }
}

int ComponentOverlayBuilder::findEdge(int lo, int hi) const
{
    for (int s = m_a.rowStart[size_t(lo)], end = m_a.rowEnd[size_t(lo)]; s < end; ++s)
        if (m_a.larger[size_t(s)] == hi)
            return s;
    return -1;
}

const Vec4 &ComponentOverlayBuilder::groupColor(Group group)
{
    switch (group) {
    case Triangles: return kFaceSelected;
    case PlainEdges: return kEdgePlain;
    case HighlightedEdges: return kEdgeHighlighted;
    case PlainPoints: return kPointPlain;
    case SelectedPoints: break;
    }
    return kPointSelected;
}

void ComponentOverlayBuilder::writeIndices(quint32 *out) const
{
    // Triangulation keeps only corners in range, so every triangle is whole.
    quint32 *triangles = out + m_groupStart[Triangles];
    for (const Tri &t : m_a.tris) {
        *triangles++ = quint32(t.a);
        *triangles++ = quint32(t.b);
        *triangles++ = quint32(t.c);
    }
    quint32 *plain = out + m_groupStart[PlainEdges];
    quint32 *highlighted = out + m_groupStart[HighlightedEdges];
    for (size_t e = 0; e < m_a.edges.size(); ++e) {
        if (m_a.edges[e].first < 0)
            continue; // no face uses it any more
        quint32 *&to = m_a.highlighted[e] ? highlighted : plain;
        *to++ = quint32(m_a.edges[e].first);
        *to++ = quint32(m_a.edges[e].second);
    }
    quint32 *plainPoint = out + m_groupStart[PlainPoints];
    quint32 *selectedPoint = out + m_groupStart[SelectedPoints];
    for (int v = 0; v < int(m_a.at.size()); ++v) {
        if (!m_a.pointSelected.empty() && m_a.pointSelected[size_t(v)])
            *selectedPoint++ = quint32(v);
        else
            *plainPoint++ = quint32(v);
    }
}

void buildComponentOverlay(const Mesh &mesh, const Mat4 &world, const EditSelection &selection,
                           std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                           std::vector<LineVertex> &points)
{
    using Builder = ComponentOverlayBuilder;
    const Builder overlay(mesh, world, selection);
    std::vector<quint32> indices(size_t(overlay.indexCount()));
    overlay.writeIndices(indices.data());
    const auto append = [&](std::vector<LineVertex> &list, Builder::Group group) {
        const int first = overlay.groupFirst(group);
        for (int i = first; i < first + overlay.groupCount(group); ++i)
            list.push_back({overlay.positions()[indices[size_t(i)]], Builder::groupColor(group)});
    };
    append(triangles, Builder::Triangles);
    append(lines, Builder::PlainEdges);
    append(lines, Builder::HighlightedEdges);
    append(points, Builder::PlainPoints);
    append(points, Builder::SelectedPoints);
}

} // namespace kr

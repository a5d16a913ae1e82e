// The CPU side of mesh uploads: crease-angle normals weighted by face area, per-corner UVs,
// draw ranges per material slot, wire lines, meshes with broken indices, the shared vertex
// records of indexed triangles, and the colour groups of the component overlay.
#include "viewport/ComponentOverlay.h"
#include "viewport/MeshUpload.h"

#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "operators/OperatorRegistry.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace kr;

Q_DECLARE_METATYPE(kr::Mesh)

namespace {

// The vertex of every triangle corner, in drawing order.
std::vector<MeshVertex> corners(const MeshGpuData &data)
{
    std::vector<MeshVertex> out;
    out.reserve(data.indices.size());
    for (const quint32 i : data.indices)
        out.push_back(data.vertices.at(i));
    return out;
}

// The normals of every emitted corner that sits at `position`, one per triangle corner.
QList<Vec3> normalsAt(const MeshGpuData &data, const Vec3 &position)
{
    QList<Vec3> normals;
    for (const MeshVertex &v : corners(data))
        if (v.position == position)
            normals.append(v.normal);
    return normals;
}

// One vertex per triangle corner, worked out corner by corner straight from the rules: the
// face normal, the area-weighted sum over the vertex's faces within 60 degrees of the face,
// the corner's UV, the per-vertex UV or (0, 0); triangles grouped by ascending slot.
MeshGpuData referenceCorners(const Mesh &mesh, int materialCount)
{
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    std::vector<Vec3> normal(static_cast<size_t>(faceCount));
    std::vector<float> area(static_cast<size_t>(faceCount));
    std::vector<QList<int>> facesOf(static_cast<size_t>(vertexCount));
    for (int f = 0; f < faceCount; ++f) {
        const QList<int> &face = mesh.faces[f];
        normal[size_t(f)] = mesh.faceNormal(f);
        area[size_t(f)] = std::max(
            0.5f * newellVector(mesh.positions.constData(), vertexCount, face.constData(),
                                face.size()).length(),
            1e-4f);
        for (const int v : face)
            if (v >= 0 && v < vertexCount && !facesOf[size_t(v)].contains(f))
                facesOf[size_t(v)].append(f);
    }
    const QList<Tri> tris = mesh.triangulate();
    MeshGpuData data;
    for (int slot = 0; slot < materialCount; ++slot) {
        const int first = int(data.vertices.size());
        for (const Tri &t : tris) {
            const int faceSlot = t.face < mesh.faceMaterials.size()
                                     ? std::clamp(mesh.faceMaterials[t.face], 0, materialCount - 1)
                                     : 0;
            if (faceSlot != slot)
                continue;
            const Vec3 nf = normal[size_t(t.face)];
            for (const int v : {t.a, t.b, t.c}) {
                Vec3 n = nf;
                if (!facesOf[size_t(v)].isEmpty() && nf.lengthSquared() > 0.5f) {
                    Vec3 sum;
                    for (const int g : facesOf[size_t(v)])
                        if (normal[size_t(g)].dot(nf) >= 0.5f)
                            sum += normal[size_t(g)] * area[size_t(g)];
                    n = sum.lengthSquared() > 1e-12f ? sum.normalized() : nf;
                }
                Vec2 uv;
                const int k = int(mesh.faces[t.face].indexOf(v));
                if (mesh.hasFaceUVs() && k >= 0)
                    uv = mesh.faceUVs[t.face][k];
                else if (mesh.uvs.size() == mesh.positions.size())
                    uv = mesh.uvs[v];
                data.vertices.push_back({mesh.positions[v], n, uv});
            }
        }
        const int count = int(data.vertices.size()) - first;
        if (count > 0)
            data.ranges.push_back({slot, first, count});
    }
    return data;
}

// A fan of `n` thin triangles around the origin, all within 60 degrees of each other: more
// faces at one vertex than its normal is shared for.
Mesh fan(int n)
{
    Mesh m;
    m.positions.append(Vec3(0, 0, 0));
    for (int i = 0; i <= n; ++i) {
        const float a = float(i) * 2.0f * kDegToRad;
        m.positions.append(Vec3(std::cos(a), std::sin(a), 0.1f * float(i % 3)));
    }
    for (int i = 0; i < n; ++i)
        addFace(m, {0, i + 1, i + 2}, 0);
    return m;
}

// A big square (4 x 4) in z = 0 and a small one (1 x 1) folded up by `degrees` along x = 0.
Mesh foldedPair(float degrees)
{
    const float a = degrees * kDegToRad;
    Mesh m;
    m.positions = {Vec3(-4, 0, 0), Vec3(0, 0, 0), Vec3(0, 4, 0), Vec3(-4, 4, 0),
                   Vec3(std::cos(a), 0, -std::sin(a)), Vec3(std::cos(a), 4, -std::sin(a))};
    // The small face is 1 wide and 4 tall: area 4; the big one 16.
    addFace(m, {0, 1, 2, 3}, 0);
    addFace(m, {1, 4, 5, 2}, 0);
    return m;
}

// The triangles a build draws, slot by slot, each as its three corners, sorted: two builds
// draw the same picture exactly when these agree bit for bit, whatever chunk holds a corner.
struct DrawnTriangle {
    int slot;
    MeshVertex corner[3];
};
std::vector<DrawnTriangle> drawnTriangles(const MeshGpuData &data)
{
    std::vector<DrawnTriangle> out;
    for (const DrawRange &range : data.ranges)
        for (int i = range.first; i + 2 < range.first + range.count; i += 3) {
            DrawnTriangle t;
            t.slot = range.materialIndex;
            for (int k = 0; k < 3; ++k)
                t.corner[k] = data.vertices.at(data.indices.at(size_t(i + k)));
            out.push_back(t);
        }
    std::sort(out.begin(), out.end(), [](const DrawnTriangle &a, const DrawnTriangle &b) {
        return std::memcmp(&a, &b, sizeof(DrawnTriangle)) < 0;
    });
    return out;
}

bool sameTriangles(const MeshGpuData &a, const MeshGpuData &b)
{
    const std::vector<DrawnTriangle> x = drawnTriangles(a);
    const std::vector<DrawnTriangle> y = drawnTriangles(b);
    return x.size() == y.size()
           && std::memcmp(x.data(), y.data(), x.size() * sizeof(DrawnTriangle)) == 0;
}

// Every index of every chunk names one of its records, and no chunk holds a record twice.
bool chunksWellFormed(const MeshUpload &upload)
{
    for (int c = 0; c < upload.chunkCount(); ++c) {
        const MeshUpload::Chunk &chunk = upload.chunk(c);
        for (const quint32 i : chunk.indices)
            if (i >= chunk.vertices.size())
                return false;
        std::vector<MeshVertex> sorted = chunk.vertices;
        const auto byBytes = [](const MeshVertex &a, const MeshVertex &b) {
            return std::memcmp(&a, &b, sizeof(MeshVertex)) < 0;
        };
        std::sort(sorted.begin(), sorted.end(), byBytes);
        for (size_t r = 1; r < sorted.size(); ++r)
            if (std::memcmp(&sorted[r - 1], &sorted[r], sizeof(MeshVertex)) == 0)
                return false;
        if (chunk.liveFaces == 0 && !chunk.indices.empty())
            return false;
    }
    return true;
}

// A kept overlay against one built from nothing, and the view's buffers it feeds: a group's
// entries share one colour, so only which entries it holds matters, not their order; the
// buffers never shrink, and only what the overlay reports as changed is written into them.
struct OverlayCheck {
    std::vector<quint32> buffers[ComponentOverlay::kGroupCount];
    std::vector<Vec3> positions;

    static std::vector<quint64> entries(const ComponentOverlay &overlay,
                                        ComponentOverlay::Group group)
    {
        using B = ComponentOverlay;
        const std::vector<quint32> &all = overlay.indices(group);
        std::vector<quint64> items;
        const bool edges = group == B::PlainEdges || group == B::HighlightedEdges;
        for (size_t i = 0; i < all.size(); i += edges ? 2 : 1)
            items.push_back(edges ? (quint64(all[i]) << 32 | all[i + 1]) : quint64(all[i]));
        if (group != B::Triangles)
            std::sort(items.begin(), items.end());
        return items;
    }

    // Brings `kept` to the mesh and selection and tells whether it and the buffers match.
    bool follows(ComponentOverlay &kept, const Mesh &m, const EditSelection &selection)
    {
        using B = ComponentOverlay;
        kept.update(m, selection);
        B fresh;
        fresh.update(m, selection);
        for (int g = 0; g < B::kGroupCount; ++g)
            if (entries(kept, B::Group(g)) != entries(fresh, B::Group(g)))
                return false;
        const QList<Vec3> &now = kept.positions();
        if (positions.size() < size_t(now.size()))
            positions.resize(size_t(now.size()));
        if (kept.positionsWhole()) {
            std::copy(now.begin(), now.end(), positions.begin());
        } else {
            for (const auto &[first, end] : kept.changedPositions())
                std::copy(now.begin() + first, now.begin() + end, positions.begin() + first);
        }
        if (std::memcmp(positions.data(), now.constData(), size_t(now.size()) * sizeof(Vec3)) != 0)
            return false;
        for (int g = 0; g < B::kGroupCount; ++g) {
            const std::vector<quint32> &indices = kept.indices(B::Group(g));
            std::vector<quint32> &buffer = buffers[g];
            if (buffer.size() < indices.size())
                buffer.resize(indices.size(), 0xdeadbeef);
            const B::GroupChanges &changes = kept.changes(B::Group(g));
            for (size_t i = 0; i < indices.size(); ++i)
                if (changes.whole
                    || (i / B::kPageIndices < changes.pages.size()
                        && changes.pages[i / B::kPageIndices]))
                    buffer[i] = indices[i];
            if (!std::equal(indices.begin(), indices.end(), buffer.begin()))
                return false;
        }
        kept.takeChanges();
        return true;
    }
};

} // namespace

class TestMeshUpload : public QObject
{
    Q_OBJECT

private slots:
    void creaseAngleAndAreaWeights_data();
    void creaseAngleAndAreaWeights();
    void cornerUvsWinOverVertexUvs();
    void rangesFollowMaterialSlots();
    void brokenIndicesAreSkipped();
    void creaseBetweenSomeFacesOfAVertex();
    void wireFollowsVerticesThroughRepeatedCorners();
    void componentOverlay();
    void overlayGroupsFollowTheSelection_data();
    void overlayGroupsFollowTheSelection();
    void indexedTrianglesMatchCornerByCornerBuild_data();
    void indexedTrianglesMatchCornerByCornerBuild();
    void keptBuildFollowsMovedVertices();
    void keptBuildFollowsTheEdits_data();
    void keptBuildFollowsTheEdits();
    void keptOverlayFollowsTheEdits();
    void keptBuildsFollowRandomEdits_data();
    void keptBuildsFollowRandomEdits();

private:
    // Builds every row of the table above again after the rows before it (and a large,
    // slotted sphere with per-corner UVs before them).
    MeshUpload m_kept;
};

void TestMeshUpload::creaseAngleAndAreaWeights_data()
{
    QTest::addColumn<float>("degrees");
    QTest::addColumn<bool>("smoothed");
    QTest::newRow("30 degrees") << 30.0f << true;
    QTest::newRow("59 degrees") << 59.0f << true;
    QTest::newRow("61 degrees") << 61.0f << false;
    QTest::newRow("90 degrees") << 90.0f << false;
}

void TestMeshUpload::creaseAngleAndAreaWeights()
{
    QFETCH(float, degrees);
    QFETCH(bool, smoothed);
    const Mesh mesh = foldedPair(degrees);
    const MeshGpuData data = buildMeshGpuData(mesh, 1);
    QCOMPARE(int(data.indices.size()), 12);
    const Vec3 big = mesh.faceNormal(0);
    const Vec3 small = mesh.faceNormal(1);
    // The shared vertex (0, 0, 0): area-weighted 16 : 4 when within 60 degrees.
    const Vec3 expected = (big * 16.0f + small * 4.0f).normalized();
    const QList<Vec3> shared = normalsAt(data, Vec3(0, 0, 0));
    QVERIFY(shared.size() >= 2); // at least one triangle corner of each face
    bool sawBig = false, sawSmall = false;
    for (const Vec3 &n : shared) {
        if (smoothed) {
            KR_COMPARE_VEC3(n, expected, 1e-5f);
        } else {
            sawBig = sawBig || test::nearlyEqual(n, big, 1e-5f);
            sawSmall = sawSmall || test::nearlyEqual(n, small, 1e-5f);
        }
    }
    if (!smoothed)
        QVERIFY(sawBig && sawSmall);
    // A vertex of one face only keeps that face's normal.
    for (const Vec3 &n : normalsAt(data, Vec3(-4, 0, 0)))
        KR_COMPARE_VEC3(n, big, 1e-6f);
}

void TestMeshUpload::cornerUvsWinOverVertexUvs()
{
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(2, 0, 0)};
    m.uvs = {Vec2(9, 9), Vec2(9, 9), Vec2(9, 9), Vec2(9, 9)};
    addFace(m, {0, 1, 2}, 0);
    addFace(m, {1, 3, 2}, 0);
    m.faceUVs = {{Vec2(0, 0), Vec2(0.5f, 0), Vec2(0.5f, 1)}, {Vec2(0.6f, 0), Vec2(1, 0), Vec2(0.6f, 1)}};
    MeshGpuData data = buildMeshGpuData(m, 1);
    QCOMPARE(int(data.indices.size()), 6);
    // Vertex 1 carries a different UV in each face: a seam.
    QList<Vec2> uvs;
    for (const MeshVertex &v : corners(data))
        if (v.position == Vec3(1, 0, 0))
            uvs.append(v.uv);
    QCOMPARE(uvs.size(), 2);
    QVERIFY(uvs.contains(Vec2(0.5f, 0)) && uvs.contains(Vec2(0.6f, 0)));

    // Without per-corner UVs, the per-vertex list; with neither, (0, 0).
    m.faceUVs.clear();
    data = buildMeshGpuData(m, 1);
    for (const MeshVertex &v : data.vertices)
        QCOMPARE(v.uv, Vec2(9, 9));
    m.uvs.removeLast();
    data = buildMeshGpuData(m, 1);
    for (const MeshVertex &v : data.vertices)
        QCOMPARE(v.uv, Vec2(0, 0));
}

void TestMeshUpload::rangesFollowMaterialSlots()
{
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    addFace(m, {0, 1, 2}, 2);
    addFace(m, {0, 2, 3}, -5);
    addFace(m, {0, 1, 3}, 9);
    m.faces.append({1, 2, 3}); // no material entry: slot 0
    const MeshGpuData data = buildMeshGpuData(m, 3);
    QCOMPARE(int(data.ranges.size()), 2);
    QCOMPARE(data.ranges[0].materialIndex, 0);
    QCOMPARE(data.ranges[0].first, 0);
    QCOMPARE(data.ranges[0].count, 6); // -5 and the missing entry
    QCOMPARE(data.ranges[1].materialIndex, 2);
    QCOMPARE(data.ranges[1].first, 6);
    QCOMPARE(data.ranges[1].count, 6); // 2 and 9 clamped to the last slot
    // Slot 0 keeps face order: face 1 first, then face 3.
    QCOMPARE(corners(data)[0].position, Vec3(0, 0, 0));
    QCOMPARE(corners(data)[3].position, Vec3(1, 0, 0));
    // Every edge once in the wire: 4 sides + 2 diagonals, both ends each.
    QCOMPARE(int(data.wire.size()), 12);
}

void TestMeshUpload::brokenIndicesAreSkipped()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(nan, 0, 0),
                   Vec3(2, 2, 0), Vec3(3, 3, 0), Vec3(4, 4, 0)};
    addFace(m, {0, 1, 2}, 0);
    addFace(m, {0, 77, 2, -4}, 0);  // two missing corners
    addFace(m, {1, 3, 2}, 0);       // a NaN corner
    addFace(m, {4, 5, 6}, 0);       // zero area
    addFace(m, {}, 0);              // no corners
    m.faceUVs = {{Vec2()}};         // malformed
    const MeshGpuData data = buildMeshGpuData(m, 1);
    QCOMPARE(data.indices.size() % 3, size_t(0));
    QVERIFY(data.indices.size() >= 3);
    for (const quint32 i : data.indices)
        QVERIFY(i < data.vertices.size());
    for (const quint32 i : data.wire)
        QVERIFY(i < quint32(m.positions.size()));
    for (const MeshVertex &v : data.vertices) {
        QVERIFY(std::isfinite(v.normal.x) && std::isfinite(v.normal.y) && std::isfinite(v.normal.z));
        QCOMPARE(v.uv, Vec2(0, 0));
    }
    // The intact face keeps its flat normal next to the broken ones.
    for (const Vec3 &n : normalsAt(data, Vec3(0, 0, 0)))
        KR_COMPARE_VEC3(n, Vec3(0, 0, 1), 1e-5f);
    // Edges through a missing index are dropped: 3 + 2 + 3 edges remain.
    QCOMPARE(int(data.wire.size()), 16);
    QVERIFY(buildMeshGpuData(Mesh(), 1).vertices.empty());
    QVERIFY(buildMeshGpuData(Mesh(), 1).indices.empty());
}

void TestMeshUpload::creaseBetweenSomeFacesOfAVertex()
{
    // Three triangles around the origin: A and B lie 40 degrees apart, B and C 57, A and C 65.
    // At the origin A sums A and B, B sums all three, C sums B and C.
    const float t = std::tan(40.0f * kDegToRad);
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(-1, 0, t), Vec3(0, -1, 2)};
    addFace(m, {0, 1, 2}, 0);
    addFace(m, {0, 2, 3}, 0);
    addFace(m, {0, 3, 4}, 0);
    Vec3 n[3];
    float area[3];
    for (int f = 0; f < 3; ++f) {
        n[f] = m.faceNormal(f);
        const QList<int> &face = m.faces[f];
        area[f] = 0.5f * cross(m.positions[face[1]] - m.positions[face[0]],
                               m.positions[face[2]] - m.positions[face[0]]).length();
    }
    QVERIFY(dot(n[0], n[1]) > 0.5f && dot(n[1], n[2]) > 0.5f && dot(n[0], n[2]) < 0.5f);
    const Vec3 expected[3] = {(n[0] * area[0] + n[1] * area[1]).normalized(),
                              (n[0] * area[0] + n[1] * area[1] + n[2] * area[2]).normalized(),
                              (n[1] * area[1] + n[2] * area[2]).normalized()};
    const MeshGpuData data = buildMeshGpuData(m, 1);
    const std::vector<MeshVertex> drawn = corners(data);
    QCOMPARE(int(drawn.size()), 9);
    for (int f = 0; f < 3; ++f) {
        int found = 0;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex &v = drawn[size_t(3 * f + k)];
            if (v.position == Vec3(0, 0, 0)) {
                KR_COMPARE_VEC3(v.normal, expected[f], 1e-5f);
                ++found;
            }
        }
        QCOMPARE(found, 1);
    }
}

void TestMeshUpload::wireFollowsVerticesThroughRepeatedCorners()
{
    // Vertex 0 appears twice in the face; only its second corner reaches vertex 2.
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    m.faces = {{0, 1, 0, 2, 3}};
    const MeshGpuData data = buildMeshGpuData(m, 1);
    // By smaller vertex, then along its faces and corners: 0-3, 0-1, 0-2, 2-3.
    const QList<QPair<int, int>> edges = {{0, 3}, {0, 1}, {0, 2}, {2, 3}};
    QCOMPARE(int(data.wire.size()), 2 * int(edges.size()));
    for (int e = 0; e < int(edges.size()); ++e) {
        QCOMPARE(int(data.wire[size_t(2 * e)]), edges[e].first);
        QCOMPARE(int(data.wire[size_t(2 * e + 1)]), edges[e].second);
    }
}

void TestMeshUpload::componentOverlay()
{
    // Two quads sharing the edge 1-2, a triangle, and a face through a missing vertex.
    Mesh m;
    m.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0),
                   Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(3, 0, 0)};
    addFace(m, {0, 1, 2, 3}, 0);
    addFace(m, {1, 4, 5, 2}, 0);
    addFace(m, {4, 6, 5}, 0);
    addFace(m, {6, 99, 5}, 0);
    EditSelection selection;
    selection.faces = {1};                            // its side 1-2 first appears in face 0
    selection.edges = {edgeKey(6, 4), edgeKey(0, 2)}; // the second is no edge of the mesh
    selection.vertices = {3};
    const Vec3 shift(10, 0, 0);
    std::vector<LineVertex> lines, triangles, points;
    buildComponentOverlay(m, Mat4::translation(shift), selection, lines, triangles, points);

    // Every edge once, the smaller end first: the plain edges, then the highlighted ones, each
    // group in order of first appearance.
    const QList<QPair<int, int>> edges = {{0, 1}, {2, 3}, {0, 3}, {5, 6},
                                          {1, 2}, {1, 4}, {4, 5}, {2, 5}, {4, 6}};
    const QList<bool> highlighted = {false, false, false, false, true, true, true, true, true};
    QCOMPARE(int(lines.size()), 2 * int(edges.size()));
    for (int e = 0; e < int(edges.size()); ++e) {
        QCOMPARE(lines[size_t(2 * e)].position, m.positions[edges[e].first] + shift);
        QCOMPARE(lines[size_t(2 * e + 1)].position, m.positions[edges[e].second] + shift);
        const Vec4 colour = highlighted[e] ? kEdgeHighlighted : kEdgePlain;
        QCOMPARE(lines[size_t(2 * e)].color, colour);
        QCOMPARE(lines[size_t(2 * e + 1)].color, colour);
    }
    // The selected quad as two triangles.
    QCOMPARE(int(triangles.size()), 6);
    for (const LineVertex &v : triangles) {
        QCOMPARE(v.color, kFaceSelected);
        const Vec3 p = v.position - shift;
        QVERIFY(p == m.positions[1] || p == m.positions[4] || p == m.positions[5]
                || p == m.positions[2]);
    }
    // Every vertex once: the plain ones, then the selected one on top.
    const QList<int> pointOrder = {0, 1, 2, 4, 5, 6, 3};
    QCOMPARE(int(points.size()), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(points[size_t(i)].position, m.positions[pointOrder[i]] + shift);
        QCOMPARE(points[size_t(i)].color, i == 6 ? kPointSelected : kPointPlain);
    }
}

void TestMeshUpload::overlayGroupsFollowTheSelection_data()
{
    QTest::addColumn<int>("mode"); // 0 nothing, 1 vertices, 2 edges, 3 faces, 4 all, 5 stale
    QTest::newRow("nothing selected") << 0;
    QTest::newRow("vertices") << 1;
    QTest::newRow("edges") << 2;
    QTest::newRow("faces") << 3;
    QTest::newRow("everything") << 4;
    QTest::newRow("indices out of range") << 5;
}

void TestMeshUpload::overlayGroupsFollowTheSelection()
{
    // The groups hold exactly the mesh's edges and vertices, split by the selection, whatever
    // is selected; the counts add up to the index list.
    QFETCH(int, mode);
    PlaneParams params;
    params.segmentsX = 3;
    params.segmentsZ = 2;
    const Mesh m = makePlane(params);
    const int vertexCount = int(m.positions.size());
    EditSelection selection;
    if (mode == 1 || mode == 4)
        selection.vertices = {0, 5, 11};
    if (mode == 2 || mode == 4)
        selection.edges = {edgeKey(0, 1), edgeKey(4, 5)};
    if (mode == 3 || mode == 4)
        selection.faces = {1, 4};
    if (mode == 5) {
        selection.vertices = {-1, vertexCount, 2};
        selection.faces = {-3, 99};
        selection.edges = {edgeKey(0, 99), edgeKey(0, 11)};
    }
    ComponentOverlay overlay;
    overlay.update(m, selection);
    using B = ComponentOverlay;
    auto group = [&](B::Group g) { return overlay.indices(g); };

    // Points: every vertex once, selected exactly when named (and in range).
    QSet<int> selectedPoints, plainPoints;
    for (const quint32 v : group(B::SelectedPoints))
        selectedPoints.insert(int(v));
    for (const quint32 v : group(B::PlainPoints))
        plainPoints.insert(int(v));
    QCOMPARE(int(group(B::SelectedPoints).size() + group(B::PlainPoints).size()), vertexCount);
    QSet<int> expectedSelected;
    for (const int v : selection.vertices)
        if (v >= 0 && v < vertexCount)
            expectedSelected.insert(v);
    QCOMPARE(selectedPoints, expectedSelected);
    QCOMPARE(plainPoints.size() + selectedPoints.size(), vertexCount);

    // Edges: every edge of the mesh once; highlighted when named or a side of a selected face.
    QSet<quint64> highlightedEdges;
    for (int f : selection.faces) {
        if (f < 0 || f >= m.faces.size())
            continue;
        const QList<int> &face = m.faces[f];
        for (int k = 0; k < face.size(); ++k)
            highlightedEdges.insert(edgeKey(face[k], face[(k + 1) % face.size()]));
    }
    QSet<quint64> meshEdges;
    for (const MeshEdge &e : m.buildEdges())
        meshEdges.insert(edgeKey(e.a, e.b));
    for (const quint64 key : selection.edges)
        if (meshEdges.contains(key))
            highlightedEdges.insert(key);
    QSet<quint64> seen;
    for (const B::Group g : {B::PlainEdges, B::HighlightedEdges}) {
        const std::vector<quint32> ends = group(g);
        QCOMPARE(ends.size() % 2, size_t(0));
        for (size_t i = 0; i < ends.size(); i += 2) {
            QVERIFY(ends[i] < ends[i + 1]);
            const quint64 key = edgeKey(int(ends[i]), int(ends[i + 1]));
            QVERIFY(!seen.contains(key));
            seen.insert(key);
            QCOMPARE(highlightedEdges.contains(key), g == B::HighlightedEdges);
        }
    }
    QCOMPARE(seen, meshEdges);

    // Triangles: those of the selected faces, two per quad.
    int selectedFaces = 0;
    for (int f : selection.faces)
        selectedFaces += f >= 0 && f < m.faces.size();
    QCOMPARE(overlay.count(B::Triangles), 6 * selectedFaces);
    QCOMPARE(int(overlay.positions().size()), vertexCount);
    QCOMPARE(B::groupColor(B::PlainEdges), kEdgePlain);
    QCOMPARE(B::groupColor(B::HighlightedEdges), kEdgeHighlighted);
    QCOMPARE(B::groupColor(B::PlainPoints), kPointPlain);
    QCOMPARE(B::groupColor(B::SelectedPoints), kPointSelected);
    QCOMPARE(B::groupColor(B::Triangles), kFaceSelected);
}

void TestMeshUpload::indexedTrianglesMatchCornerByCornerBuild_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<int>("materials");
    QTest::addColumn<int>("records"); // expected vertex records, -1: not checked

    PlaneParams plane;
    plane.segmentsX = 5;
    plane.segmentsZ = 4;
    Mesh smooth = makePlane(plane);
    smooth.faceUVs.clear();
    smooth.uvs.clear();
    // A smooth sheet without per-corner UVs: one record per vertex.
    QTest::newRow("smooth sheet") << smooth << 1 << int(smooth.positions.size());
    QTest::newRow("plane as built") << makePlane(plane) << 1 << -1;

    Mesh cube = makeCube(CubeParams());
    cube.faceUVs.clear();
    cube.uvs.clear();
    // Every corner of the cube has three hard faces: one record per face corner.
    QTest::newRow("cube creases") << cube << 1 << 24;
    QTest::newRow("cube as built") << makeCube(CubeParams()) << 1 << -1;

    Mesh slotted = makeCube(CubeParams());
    slotted.faceMaterials = {0, 2, -4, 1, 7, 2};
    QTest::newRow("several materials") << slotted << 3 << -1;

    SphereParams sphere;
    sphere.segments = 24;
    sphere.rings = 8;
    QTest::newRow("sphere: seams and poles") << makeUVSphere(sphere) << 1 << -1;
    CylinderParams cylinder;
    cylinder.segments = 20;
    QTest::newRow("cylinder") << makeCylinder(cylinder) << 2 << -1;

    Mesh vertexUvs = smooth;
    for (int v = 0; v < vertexUvs.positions.size(); ++v)
        vertexUvs.uvs.append(Vec2(float(v), 0.5f));
    QTest::newRow("per-vertex uvs") << vertexUvs << 1 << int(vertexUvs.positions.size());

    // Per-corner UVs that agree at a shared vertex share a record; a seam splits it.
    Mesh seam;
    seam.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(2, 0, 0)};
    addFace(seam, {0, 1, 2}, 0);
    addFace(seam, {1, 3, 2}, 0);
    seam.faceUVs = {{Vec2(0, 0), Vec2(0.5f, 0), Vec2(0.5f, 1)},
                    {Vec2(0.6f, 0), Vec2(1, 0), Vec2(0.5f, 1)}};
    QTest::newRow("uv seam") << seam << 1 << 5;

    // Many faces at one vertex: its normal is summed corner by corner.
    QTest::newRow("fan of 40") << fan(40) << 1 << -1;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh broken;
    broken.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(nan, 0, 0),
                        Vec3(2, 2, 0), Vec3(3, 3, 0), Vec3(4, 4, 0), Vec3(0, 1, 0)};
    addFace(broken, {0, 1, 2}, 0);
    addFace(broken, {0, 77, 2, -4}, 1);
    addFace(broken, {1, 3, 2}, 0);
    addFace(broken, {4, 5, 6}, 0);     // zero area
    addFace(broken, {}, 0);
    addFace(broken, {0, 2, 2, 7}, 1);  // a repeated corner
    broken.faceMaterials.removeLast(); // a face without an entry
    QTest::newRow("degenerate and invalid") << broken << 2 << -1;

    // Large enough for the upload to split its work between two threads: slots, creases at
    // the poles, and broken faces on both sides of the split.
    SphereParams large;
    large.segments = 200;
    large.rings = 110;
    Mesh split = makeUVSphere(large);
    QVERIFY(split.faces.size() >= 22000);
    split.faceMaterials.resize(split.faces.size());
    for (int f = 0; f < split.faces.size(); ++f)
        split.faceMaterials[f] = f % 7 == 0 ? -1 : f % 3;
    split.faces[5].append(int(split.positions.size()) + 3);
    split.faces[int(split.faces.size()) - 9][1] = -2;
    split.faces[int(split.faces.size()) / 2] = {0, 0, 1};
    QTest::newRow("large, slotted and broken") << split << 3 << -1;
}

void TestMeshUpload::indexedTrianglesMatchCornerByCornerBuild()
{
    QFETCH(Mesh, mesh);
    QFETCH(int, materials);
    QFETCH(int, records);
    const MeshGpuData data = buildMeshGpuData(mesh, materials);
    const MeshGpuData reference = referenceCorners(mesh, materials);

    for (const quint32 i : data.indices)
        QVERIFY(i < data.vertices.size());
    const std::vector<MeshVertex> drawn = corners(data);
    QCOMPARE(drawn.size(), reference.vertices.size());
    // Bit for bit: the same triangles with the same normals and UVs (NaN included).
    for (size_t c = 0; c < drawn.size(); ++c)
        QVERIFY2(std::memcmp(&drawn[c], &reference.vertices[c], sizeof(MeshVertex)) == 0,
                 qPrintable(QStringLiteral("corner %1").arg(c)));
    QCOMPARE(int(data.ranges.size()), int(reference.ranges.size()));
    for (size_t r = 0; r < data.ranges.size(); ++r) {
        QCOMPARE(data.ranges[r].materialIndex, reference.ranges[r].materialIndex);
        QCOMPARE(data.ranges[r].first, reference.ranges[r].first);
        QCOMPARE(data.ranges[r].count, reference.ranges[r].count);
    }
    // No chunk holds a record twice; a mesh of one chunk has the expected records.
    MeshUpload fresh;
    fresh.update(mesh, materials);
    QVERIFY(chunksWellFormed(fresh));
    if (records >= 0) {
        QCOMPARE(fresh.chunkCount(), 1);
        QCOMPARE(int(data.vertices.size()), records);
    }

    // The same mesh built by a build that made other meshes before gives the same records,
    // indices and ranges.
    if (QTest::currentDataTag() == QByteArray("smooth sheet")) {
        SphereParams sphere;
        sphere.segments = 160;
        sphere.rings = 140;
        Mesh large = makeUVSphere(sphere);
        large.faceMaterials.resize(large.faces.size());
        large.faceUVs.resize(large.faces.size());
        for (int f = 0; f < large.faces.size(); ++f) {
            large.faceMaterials[f] = f % 3;
            for (int k = 0; k < large.faces[f].size(); ++k)
                large.faceUVs[f].append(Vec2(float(f % 5), float(k)));
        }
        QVERIFY(large.hasFaceUVs() && large.faces.size() >= 22000);
        m_kept.update(large, 3);
        QVERIFY(m_kept.indexCount() > 0);
    }
    m_kept.update(mesh, materials);
    QVERIFY(m_kept.lastUpdateWasFresh());
    const MeshGpuData again = m_kept.joined();
    QCOMPARE(again.vertices.size(), data.vertices.size());
    QVERIFY(std::memcmp(again.vertices.data(), data.vertices.data(),
                        data.vertices.size() * sizeof(MeshVertex)) == 0);
    QVERIFY(again.indices == data.indices);
    QCOMPARE(again.ranges.size(), data.ranges.size());
    for (size_t r = 0; r < data.ranges.size(); ++r) {
        QCOMPARE(again.ranges[r].first, data.ranges[r].first);
        QCOMPARE(again.ranges[r].count, data.ranges[r].count);
    }
}

void TestMeshUpload::keptBuildFollowsMovedVertices()
{
    // One build through a run of changes of a mesh large enough for two threads: positions
    // moved (the face list itself kept), faces rewired, a vertex added with the faces kept,
    // every vertex moved. Every build draws what a build of the same mesh from nothing draws.
    SphereParams params;
    params.segments = 160;
    params.rings = 140;
    Mesh mesh = makeUVSphere(params);
    mesh.faceUVs.clear();
    QVERIFY(mesh.faces.size() >= kParallelBuildFaces);
    MeshUpload kept;
    auto sameAsFresh = [&](const Mesh &m) {
        kept.update(m, 1);
        return chunksWellFormed(kept) && sameTriangles(kept.joined(), buildMeshGpuData(m, 1));
    };
    QVERIFY(sameAsFresh(mesh));
    // A band of vertices pushed out: sharp creases appear, the faces are the same list. Only
    // the chunks around the band are built again.
    Mesh moved = mesh;
    for (int v = 2000; v < 4000; ++v)
        moved.positions[v] = moved.positions[v] * 1.6f;
    QVERIFY(moved.faces.isSharedWith(mesh.faces));
    std::vector<quint64> versions;
    for (int c = 0; c < kept.chunkCount(); ++c)
        versions.push_back(kept.chunk(c).version);
    QVERIFY(sameAsFresh(moved));
    QVERIFY(!kept.lastUpdateWasFresh());
    int rebuilt = 0;
    for (int c = 0; c < kept.chunkCount(); ++c)
        rebuilt += kept.chunk(c).version != versions[size_t(c)];
    QVERIFY2(rebuilt > 0 && rebuilt < kept.chunkCount() / 2, qPrintable(QString::number(rebuilt)));
    // The same vertex count, but faces turned to use other vertices.
    Mesh rewired = moved;
    for (int f = 0; f < 3000; ++f)
        std::rotate(rewired.faces[f].begin(), rewired.faces[f].begin() + 1, rewired.faces[f].end());
    for (int f = 3000; f < 3100; ++f)
        rewired.faces[f][0] = (rewired.faces[f][0] + 7) % int(rewired.positions.size());
    QVERIFY(sameAsFresh(rewired));
    // The face list kept, a vertex added.
    Mesh grown = rewired;
    grown.positions.append(Vec3(9, 9, 9));
    grown.uvs.append(Vec2(0.5f, 0.5f));
    QVERIFY(grown.faces.isSharedWith(rewired.faces));
    QVERIFY(sameAsFresh(grown));
    QVERIFY(!kept.lastUpdateWasFresh());
    QVERIFY(sameAsFresh(rewired));
    // Every vertex moved.
    Mesh scaled = rewired;
    for (Vec3 &p : scaled.positions)
        p = p * 0.75f;
    QVERIFY(sameAsFresh(scaled));
}

void TestMeshUpload::keptBuildFollowsTheEdits_data()
{
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("rings");
    QTest::newRow("two threads") << 160 << 140;
    QTest::newRow("one thread") << 40 << 20;
}

void TestMeshUpload::keptBuildFollowsTheEdits()
{
    // One build through a run of edits as the window makes them: each step either follows
    // the edit, building again only what it reached, or (where noted) starts from nothing;
    // either way every build draws exactly what a build of the same mesh from nothing draws.
    QFETCH(int, segments);
    QFETCH(int, rings);
    SphereParams params;
    params.segments = segments;
    params.rings = rings;
    const Mesh sphere = makeUVSphere(params);
    MeshUpload kept;
    // Whether the build of `m` matches one from nothing; `follows`: the build followed the
    // edit (1) or started afresh (0).
    auto step = [&](const Mesh &m, int materials, int follows) {
        kept.update(m, materials);
        if (int(!kept.lastUpdateWasFresh()) != follows) {
            qWarning("follows %d, expected %d", int(!kept.lastUpdateWasFresh()), follows);
            return false;
        }
        return chunksWellFormed(kept)
               && sameTriangles(kept.joined(), buildMeshGpuData(m, materials));
    };
    auto edit = [](const char *id, const Mesh &m, const EditSelection &selection) {
        const MeshOperator *op = OperatorRegistry::instance().find(QLatin1String(id));
        return op ? op->apply(m, selection, {}) : OperatorResult();
    };
    QVERIFY(step(sphere, 3, 0));

    // Extrude a tenth of the faces: the others are kept in order, the new ones come after.
    EditSelection tenth;
    for (int f = int(sphere.faces.size()) / 3; f < int(sphere.faces.size()) * 13 / 30; ++f)
        tenth.faces.insert(f);
    const OperatorResult extruded = edit("mesh.extrude", sphere, tenth);
    QVERIFY(extruded.changed);
    QVERIFY(step(extruded.mesh, 3, 1));
    // Bevel the new top faces.
    const OperatorResult bevelled = edit("mesh.bevel", extruded.mesh, extruded.selection);
    QVERIFY(bevelled.changed);
    QVERIFY(step(bevelled.mesh, 3, 1));
    // Undo all the way (the faces the edits took away come back in front of kept ones), then
    // redo.
    QVERIFY(step(extruded.mesh, 3, 1));
    QVERIFY(step(sphere, 3, 1));
    QVERIFY(step(extruded.mesh, 3, 1));
    QVERIFY(step(bevelled.mesh, 3, 1));
    // Some faces moved to other slots, one beyond the last and one below the first.
    Mesh slotted = bevelled.mesh;
    for (int f = 0; f < int(slotted.faceMaterials.size()); f += 7)
        slotted.faceMaterials[f] = f % 2 ? 2 : 9;
    slotted.faceMaterials[3] = -1;
    QVERIFY(step(slotted, 3, 1));
    // A drag: a few vertices move, the face list stays.
    Mesh dragged = slotted;
    for (int v = 100; v < 140; ++v)
        dragged.positions[v] += Vec3(0.3f, -0.2f, 0.1f);
    QVERIFY(step(dragged, 3, 1));
    // Faces deleted from the middle: the vertices are numbered anew, so every face changes.
    EditSelection some;
    for (int f = 40; f < 90; ++f)
        some.faces.insert(f);
    const OperatorResult deleted = edit("mesh.delete", dragged, some);
    QVERIFY(deleted.changed);
    QVERIFY(step(deleted.mesh, 3, 0));
    // One face taken out with its vertices left where they are: the faces around them are
    // fewer, each of them unchanged.
    Mesh holed = deleted.mesh;
    holed.faces.removeAt(300);
    holed.faceMaterials.removeAt(300);
    QVERIFY(step(holed, 3, 1));
    // A face that names one vertex twice comes and goes: the faces around that vertex list it
    // once, and lose it once.
    Mesh pinched = deleted.mesh;
    const QList<int> firstFace = pinched.faces.constFirst();
    pinched.faces.append({firstFace[0], firstFace[1], firstFace[0], firstFace[2]});
    pinched.faceMaterials.append(1);
    QVERIFY(step(pinched, 3, 1));
    QVERIFY(step(deleted.mesh, 3, 1));
    // Two faces swap places, one list is listed twice, and a new vertex is added at the end.
    Mesh shuffled = deleted.mesh;
    shuffled.faces.swapItemsAt(5, 500);
    shuffled.faces.append(shuffled.faces.at(7));
    shuffled.faceMaterials.append(1);
    shuffled.positions.append(Vec3(3, 3, 3));
    shuffled.uvs.append(Vec2(0.5f, 0.5f));
    QVERIFY(step(shuffled, 3, 1));
    // Per-vertex UVs of some vertices change.
    Mesh uvMoved = shuffled;
    QCOMPARE(uvMoved.uvs.size(), uvMoved.positions.size());
    for (int v = 0; v < 60; ++v)
        uvMoved.uvs[v] += Vec2(0.25f, 0.0f);
    QVERIFY(step(uvMoved, 3, 1));

    // Starting from nothing: fewer vertices (some corners name none), the vertices back (a
    // corner that named a missing vertex names one again), another slot count, per-corner
    // UVs where there were none.
    Mesh shrunk = uvMoved;
    const QList<int> &lastFace = shrunk.faces.constLast();
    shrunk.positions.resize(*std::max_element(lastFace.begin(), lastFace.end()));
    shrunk.uvs.clear();
    QVERIFY(step(shrunk, 3, 0));
    QVERIFY(step(uvMoved, 3, 0));
    QVERIFY(step(uvMoved, 4, 0));
    Mesh cornered = uvMoved;
    cornered.ensureFaceUVsFromVertexUVs();
    QVERIFY(cornered.hasFaceUVs());
    QVERIFY(step(cornered, 4, 0));
    // With per-corner UVs kept: some faces get other UVs, an edit keeps the lists of the
    // faces it leaves alone.
    Mesh reUved = cornered;
    for (int f = 0; f < int(reUved.faces.size()); f += 11)
        reUved.faceUVs[f][0] += Vec2(0.01f, 0.0f);
    QVERIFY(step(reUved, 4, 1));
    Mesh trimmed = reUved;
    trimmed.faces.remove(10, 25);
    trimmed.faceMaterials.remove(10, 25);
    trimmed.faceUVs.remove(10, 25);
    QVERIFY(step(trimmed, 4, 1));
    // Every vertex moved (smoothing): the faces around each vertex stay, everything else is
    // worked out again.
    Mesh scaled = trimmed;
    for (Vec3 &p : scaled.positions)
        p = p * 1.25f;
    QVERIFY(step(scaled, 4, 1));
    // Every vertex moved and some faces taken away: from nothing.
    Mesh shrunkAgain = scaled;
    for (Vec3 &p : shrunkAgain.positions)
        p = p * 0.5f;
    shrunkAgain.faces.remove(0, 5);
    shrunkAgain.faceMaterials.remove(0, 5);
    shrunkAgain.faceUVs.remove(0, 5);
    QVERIFY(step(shrunkAgain, 4, 0));
}

void TestMeshUpload::keptOverlayFollowsTheEdits()
{
    // One overlay through selection changes (the edges kept), moved vertices, edits that keep
    // most faces (the edges follow them), rewired faces and a shrunk mesh: every overlay
    // matches one built from nothing, and so do the buffers fed with its changes.
    SphereParams params;
    params.segments = 48;
    params.rings = 24;
    const Mesh mesh = makeUVSphere(params);
    ComponentOverlay kept;
    OverlayCheck check;
    auto sameAsFresh = [&](const Mesh &m, const EditSelection &selection) {
        return check.follows(kept, m, selection);
    };
    auto edit = [](const char *id, const Mesh &m, const EditSelection &selection) {
        const MeshOperator *op = OperatorRegistry::instance().find(QLatin1String(id));
        return op ? op->apply(m, selection, {}) : OperatorResult();
    };
    EditSelection faces;
    for (int f = 0; f < 200; f += 3)
        faces.faces.insert(f);
    QVERIFY(sameAsFresh(mesh, faces));
    // Other faces, some edges and vertices: the same face list, so the edges are kept.
    EditSelection mixed;
    for (int f = 300; f < 420; f += 2)
        mixed.faces.insert(f);
    mixed.edges.insert(edgeKey(mesh.faces[5][0], mesh.faces[5][1]));
    mixed.vertices = {1, 2, 3, 9999};
    QVERIFY(sameAsFresh(mesh, mixed));
    QVERIFY(sameAsFresh(mesh, EditSelection()));
    Mesh moved = mesh;
    moved.positions[7] = Vec3(4, 4, 4);
    QVERIFY(moved.faces.isSharedWith(mesh.faces));
    QVERIFY(sameAsFresh(moved, faces));

    // Edits as the window makes them, each shown with its new selection: an extrude of a
    // band of faces, a bevel of its top, a deletion from the middle, undo to the start.
    EditSelection band;
    for (int f = 400; f < 520; ++f)
        band.faces.insert(f);
    const OperatorResult extruded = edit("mesh.extrude", mesh, band);
    QVERIFY(extruded.changed);
    QVERIFY(sameAsFresh(extruded.mesh, extruded.selection));
    // Every face selected on the edges that followed: each edge is found and highlighted.
    EditSelection everyFace;
    for (int f = 0; f < int(extruded.mesh.faces.size()); ++f)
        everyFace.faces.insert(f);
    QVERIFY(sameAsFresh(extruded.mesh, everyFace));
    const OperatorResult bevelled = edit("mesh.bevel", extruded.mesh, extruded.selection);
    QVERIFY(bevelled.changed);
    QVERIFY(sameAsFresh(bevelled.mesh, bevelled.selection));
    EditSelection some;
    for (int f = 40; f < 60; ++f)
        some.faces.insert(f);
    const OperatorResult deleted = edit("mesh.delete", bevelled.mesh, some);
    QVERIFY(deleted.changed);
    QVERIFY(sameAsFresh(deleted.mesh, mixed));
    QVERIFY(sameAsFresh(mesh, faces));
    QVERIFY(sameAsFresh(extruded.mesh, extruded.selection));
    // Three neighbouring faces taken out, their vertices kept: edges only they used go,
    // shared ones stay.
    Mesh holed = extruded.mesh;
    holed.faces.remove(10, 3);
    QVERIFY(sameAsFresh(holed, faces));
    // A face listed twice (its edges used twice over), a face over a new vertex, then one
    // copy of the face taken away again: its edges stay.
    Mesh doubled = holed;
    doubled.faces.append(doubled.faces.at(20));
    doubled.positions.append(Vec3(5, 5, 5));
    doubled.faces.append({doubled.faces.at(30).at(0), doubled.faces.at(30).at(1),
                          int(doubled.positions.size()) - 1});
    QVERIFY(sameAsFresh(doubled, faces));
    Mesh undoubled = doubled;
    undoubled.faces.removeAt(20);
    QVERIFY(sameAsFresh(undoubled, faces));
    // A face listed hundreds of times over, then two copies taken away: its edges stay.
    Mesh crowded = undoubled;
    for (int copy = 0; copy < 256; ++copy)
        crowded.faces.append(crowded.faces.at(20));
    QVERIFY(sameAsFresh(crowded, faces));
    Mesh thinned = crowded;
    thinned.faces.remove(thinned.faces.size() - 2, 2);
    QVERIFY(sameAsFresh(thinned, faces));
    // A face naming a vertex that is not there yet, then the vertex: its sides are drawn
    // once the vertex exists.
    Mesh dangling = thinned;
    dangling.faces.append({0, 1, int(dangling.positions.size())});
    QVERIFY(sameAsFresh(dangling, faces));
    Mesh completed = dangling;
    completed.positions.append(Vec3(6, 6, 6));
    completed.faces.append({2, 3, 4});
    QVERIFY(sameAsFresh(completed, faces));

    Mesh rewired = mesh;
    for (int f = 0; f < 100; ++f)
        rewired.faces[f][1] = (rewired.faces[f][1] + 5) % int(rewired.positions.size());
    QVERIFY(sameAsFresh(rewired, faces));
    const Mesh small = makeCube(CubeParams());
    EditSelection one;
    one.faces = {2};
    QVERIFY(sameAsFresh(small, one));
    QVERIFY(sameAsFresh(mesh, mixed));
}

void TestMeshUpload::keptBuildsFollowRandomEdits_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestMeshUpload::keptBuildsFollowRandomEdits()
{
    // A kept upload and a kept overlay through random edits of a wavy sheet of five chunks:
    // faces taken out, added after the others or among them (over old and new vertices),
    // vertices moved, slots and UVs changed, earlier meshes brought back as undo does, faces
    // through missing or repeated vertices. After every step both match builds from nothing.
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    PlaneParams plane;
    plane.segmentsX = 180;
    plane.segmentsZ = 100;
    Mesh mesh = makePlane(plane);
    mesh.faceUVs.clear();
    for (Vec3 &p : mesh.positions)
        p.y = 0.6f * std::sin(p.x * 2.3f) * std::cos(p.z * 1.7f);
    QVERIFY(mesh.faces.size() > 4 * 4096 && mesh.uvs.size() == mesh.positions.size());
    QList<Mesh> history{mesh};
    MeshUpload upload;
    ComponentOverlay overlay;
    OverlayCheck check;
    int followed = 0;
    const auto randomFace = [&](const Mesh &m) {
        // A new list (not shared with any face) over the corners of a face, turned.
        const QList<int> &face = m.faces.at(int(rng.bounded(quint32(m.faces.size()))));
        QList<int> turned(face.begin(), face.end());
        std::rotate(turned.begin(), turned.begin() + 1, turned.end());
        return turned;
    };
    for (int step = 0; step < 40; ++step) {
        Mesh next = mesh;
        const int faceCount = int(next.faces.size());
        const int kind = int(rng.bounded(9));
        if (kind == 0 && faceCount > 400) {
            const int count = 1 + int(rng.bounded(300));
            const int first = int(rng.bounded(quint32(faceCount - count)));
            next.faces.remove(first, count);
            next.faceMaterials.remove(first, count);
        } else if (kind == 1 || kind == 2) {
            // New faces after the others or among them, some over new vertices.
            const int count = 1 + int(rng.bounded(400));
            const int at = kind == 1 ? faceCount : int(rng.bounded(quint32(faceCount)));
            QList<QList<int>> added;
            for (int i = 0; i < count; ++i) {
                QList<int> face = randomFace(next);
                if (rng.bounded(3) == 0) {
                    const Vec3 p = next.positions.at(face[0]) + Vec3(0.0f, 0.2f, 0.0f);
                    next.positions.append(p);
                    next.uvs.append(Vec2(0.5f, float(i)));
                    face[0] = int(next.positions.size()) - 1;
                }
                added.append(face);
            }
            for (int i = 0; i < count; ++i) {
                next.faces.insert(at + i, added[i]);
                next.faceMaterials.insert(at + i, int(rng.bounded(4)));
            }
        } else if (kind == 3) {
            const int count = 1 + int(rng.bounded(200));
            for (int i = 0; i < count; ++i) {
                const int v = int(rng.bounded(quint32(next.positions.size())));
                next.positions[v] += Vec3(0.0f, float(rng.bounded(100)) * 0.01f - 0.5f, 0.1f);
            }
        } else if (kind == 4) {
            for (int i = 0; i < 100; ++i)
                next.faceMaterials[int(rng.bounded(quint32(faceCount)))] = int(rng.bounded(5)) - 1;
        } else if (kind == 5 && history.size() > 1) {
            next = history.at(int(rng.bounded(quint32(history.size()))));
        } else if (kind == 6) {
            for (int i = 0; i < 50; ++i)
                next.uvs[int(rng.bounded(quint32(next.uvs.size())))] += Vec2(0.1f, 0.0f);
        } else if (kind == 7) {
            QList<int> face = randomFace(next);
            if (rng.bounded(2))
                face[1] = int(next.positions.size()) + 3; // a vertex not there yet
            else
                face.insert(1, face[0]); // a repeated corner
            next.faces.append(face);
            next.faceMaterials.append(1);
        } else {
            // Every vertex moved.
            for (Vec3 &p : next.positions)
                p.y *= 0.9f;
        }
        // Some edits also move faces they keep to other slots, or change vertex UVs.
        if (kind < 3 && rng.bounded(2) == 0) {
            const bool toSlots = rng.bounded(2) == 0;
            for (int i = 0; i < 3; ++i) {
                if (toSlots) {
                    const int f = int(rng.bounded(quint32(next.faceMaterials.size())));
                    next.faceMaterials[f] = (next.faceMaterials[f] + 1) % 3;
                } else {
                    next.uvs[int(rng.bounded(quint32(next.uvs.size())))] += Vec2(0.0f, 0.1f);
                }
            }
        }
        mesh = next;
        history.append(mesh);
        upload.update(mesh, 3);
        followed += !upload.lastUpdateWasFresh();
        QVERIFY2(chunksWellFormed(upload)
                     && sameTriangles(upload.joined(), buildMeshGpuData(mesh, 3)),
                 qPrintable(QStringLiteral("step %1, kind %2").arg(step).arg(kind)));
        EditSelection selection;
        for (int i = 0; i < 300; ++i)
            selection.faces.insert(int(rng.bounded(quint32(mesh.faces.size()))));
        for (int i = 0; i < 20; ++i) {
            const QList<int> face = mesh.faces.at(int(rng.bounded(quint32(mesh.faces.size()))));
            selection.edges.insert(edgeKey(face[0], face[1]));
            selection.vertices.insert(face[2]);
        }
        QVERIFY2(check.follows(overlay, mesh, selection),
                 qPrintable(QStringLiteral("step %1, kind %2").arg(step).arg(kind)));
    }
    // Most steps were followed rather than built from nothing.
    QVERIFY2(followed > 20, qPrintable(QString::number(followed)));
}

QTEST_GUILESS_MAIN(TestMeshUpload)
#include "tst_mesh_upload.moc"

// The CPU side of mesh uploads: crease-angle normals weighted by face area, per-corner UVs,
// draw ranges per material slot, wire lines, and meshes with broken indices.
#include "viewport/MeshUpload.h"

#include "common/TestUtil.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kr;

namespace {

// The normals of every emitted corner that sits at `position`, one per triangle corner.
QList<Vec3> normalsAt(const MeshGpuData &data, const Vec3 &position)
{
    QList<Vec3> normals;
    for (const MeshVertex &v : data.vertices)
        if (v.position == position)
            normals.append(v.normal);
    return normals;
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
    QCOMPARE(int(data.vertices.size()), 12);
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
    QCOMPARE(int(data.vertices.size()), 6);
    // Vertex 1 carries a different UV in each face: a seam.
    QList<Vec2> uvs;
    for (const MeshVertex &v : data.vertices)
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
    QCOMPARE(data.vertices[0].position, Vec3(0, 0, 0));
    QCOMPARE(data.vertices[3].position, Vec3(1, 0, 0));
    // Every edge once in the wire: 4 sides + 2 diagonals, both ends each.
    QCOMPARE(int(data.wire.size()), 12);
    QCOMPARE(data.wire[0].color, kWireColor);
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
    QCOMPARE(data.vertices.size() % 3, size_t(0));
    QVERIFY(data.vertices.size() >= 3);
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
    QCOMPARE(int(data.vertices.size()), 9);
    for (int f = 0; f < 3; ++f) {
        int found = 0;
        for (int k = 0; k < 3; ++k) {
            const MeshVertex &v = data.vertices[size_t(3 * f + k)];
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
        QCOMPARE(data.wire[size_t(2 * e)].position, m.positions[edges[e].first]);
        QCOMPARE(data.wire[size_t(2 * e + 1)].position, m.positions[edges[e].second]);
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

    // Every edge once, in order of first appearance, the smaller end first.
    const QList<QPair<int, int>> edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 4},
                                          {4, 5}, {2, 5}, {4, 6}, {5, 6}};
    const QList<bool> highlighted = {false, true, false, false, true, true, true, true, false};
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
    QCOMPARE(int(points.size()), 7);
    for (int v = 0; v < 7; ++v) {
        QCOMPARE(points[size_t(v)].position, m.positions[v] + shift);
        QCOMPARE(points[size_t(v)].color, v == 3 ? kPointSelected : kPointPlain);
    }
}

QTEST_GUILESS_MAIN(TestMeshUpload)
#include "tst_mesh_upload.moc"

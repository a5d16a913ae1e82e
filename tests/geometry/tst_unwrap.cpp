#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "geometry/UVUnwrap.h"

#include <QtTest>

using namespace kr;
using kr::test::nearlyEqual;

Q_DECLARE_METATYPE(kr::Vec3)

namespace {

bool near2(const Vec2 &a, const Vec2 &b, float eps = 1e-6f)
{
    return nearlyEqual(a.x, b.x, eps) && nearlyEqual(a.y, b.y, eps);
}

QString describe2(const Vec2 &v) { return QStringLiteral("(%1, %2)").arg(v.x, 0, 'g', 9).arg(v.y, 0, 'g', 9); }

// Only faceUVs may differ, and the other lists are not even copied.
void expectOnlyFaceUVsChanged(const Mesh &before, const Mesh &after)
{
    QCOMPARE(after.positions.constData(), before.positions.constData());
    QCOMPARE(after.normals.constData(), before.normals.constData());
    QCOMPARE(after.uvs.constData(), before.uvs.constData());
    QCOMPARE(after.faces.constData(), before.faces.constData());
    QCOMPARE(after.faceMaterials.constData(), before.faceMaterials.constData());
}

} // namespace

#define KR_COMPARE_VEC2(actual, expected)                                                      \
    QVERIFY2(near2((actual), (expected)),                                                      \
             qPrintable(describe2(actual) + QStringLiteral(" != ") + describe2(expected)))

class TestUnwrap : public QObject
{
    Q_OBJECT

private slots:
    void dominantProjection_data();
    void dominantProjection();
    void planarPlane();
    void planarFollowsSummedNormal();
    void cubeAtlas();
    void singleTriangleAndFlatFace();
    void meshesWithoutFaces();
};

void TestUnwrap::dominantProjection_data()
{
    QTest::addColumn<Vec3>("normal");
    QTest::addColumn<int>("axis");
    QTest::addColumn<bool>("flipU");
    QTest::addColumn<bool>("flipV");
    QTest::newRow("+X") << Vec3(1, 0, 0) << 0 << false << false;
    QTest::newRow("-X") << Vec3(-1, 0.2f, 0) << 0 << true << false;
    QTest::newRow("+Y") << Vec3(0, 1, 0) << 1 << false << false;
    QTest::newRow("-Y") << Vec3(0.1f, -1, 0.1f) << 1 << false << true;
    QTest::newRow("+Z") << Vec3(0, 0, 1) << 2 << false << false;
    QTest::newRow("-Z") << Vec3(0, 0.5f, -1) << 2 << true << false;
    QTest::newRow("tie X Y goes to X") << Vec3(-1, 1, 0) << 0 << true << false;
    QTest::newRow("tie Y Z goes to Y") << Vec3(0, -1, 1) << 1 << false << true;
    QTest::newRow("zero goes to X") << Vec3(0, 0, 0) << 0 << false << false;
}

void TestUnwrap::dominantProjection()
{
    QFETCH(Vec3, normal);
    const ProjectionAxis p = kr::dominantProjection(normal);
    QTEST(p.axis, "axis");
    QTEST(p.flipU, "flipU");
    QTEST(p.flipV, "flipV");
}

void TestUnwrap::planarPlane()
{
    const Mesh plane = makePlane({4, 2, 2, 2});
    const Mesh out = unwrapPlanarProjection(plane);
    expectOnlyFaceUVsChanged(plane, out);
    QVERIFY(out.hasFaceUVs());
    // Along Y: u follows x, v follows z; the corner (-W/2, 0, +D/2) is vertex 0 of face 0.
    KR_COMPARE_VEC2(out.faceUVs[0][0], Vec2(0.02f, 0.98f));
    for (int f = 0; f < out.faces.size(); ++f)
        for (int k = 0; k < out.faces[f].size(); ++k) {
            const Vec3 p = plane.positions[out.faces[f][k]];
            KR_COMPARE_VEC2(out.faceUVs[f][k], Vec2(0.02f + 0.96f * (p.x + 2) / 4, 0.02f + 0.96f * (p.z + 1) / 2));
        }
}

void TestUnwrap::planarFollowsSummedNormal()
{
    // The open box's normals cancel except the bottom's (-Y): projected along Y with V flipped.
    const Mesh box = test::openBox();
    const Mesh out = unwrapPlanarProjection(box);
    QVERIFY(out.hasFaceUVs());
    // Face 4 is the bottom [5, 4, 1, 0]: vertex 5 at (-1, -1, -1) has u = 0, v = 1 - 0.
    KR_COMPARE_VEC2(out.faceUVs[4][0], Vec2(0.02f, 0.98f));
    KR_COMPARE_VEC2(out.faceUVs[4][2], Vec2(0.98f, 0.02f));   // vertex 1 at (1, -1, 1)
    // Vertices keep one UV across faces: vertex 0 in face 0 and face 4.
    KR_COMPARE_VEC2(out.faceUVs[0][0], out.faceUVs[4][3]);

    // A closed cube's normals cancel completely: +Y is used.
    const Mesh cube = unwrapPlanarProjection(test::closedCube());
    KR_COMPARE_VEC2(cube.faceUVs[0][0], Vec2(0.02f, 0.98f));   // vertex 0 (-1, -1, +1)
    KR_COMPARE_VEC2(cube.faceUVs[1][0], Vec2(0.98f, 0.02f));   // vertex 4 (+1, -1, -1)
}

void TestUnwrap::cubeAtlas()
{
    const Mesh cube = makeCube({});
    const Mesh out = unwrapCubeProjection(cube);
    expectOnlyFaceUVsChanged(cube, out);
    QVERIFY(out.hasFaceUVs());
    // 6 faces: K = 3 columns, R = 2 rows; face f in cell (f mod 3, f div 3).
    const auto atlas = [](float u, float v, int f) {
        return Vec2((0.035f + 0.93f * u + f % 3) / 3.0f, (0.035f + 0.93f * v + f / 3) / 2.0f);
    };
    // +Z [0,1,2,3] projected on (x, y).
    KR_COMPARE_VEC2(out.faceUVs[0][0], atlas(0, 0, 0));
    KR_COMPARE_VEC2(out.faceUVs[0][2], atlas(1, 1, 0));
    // -Z [4,5,6,7] on (x, y), U mirrored: vertex 4 at x = +1 gets u = 0.
    KR_COMPARE_VEC2(out.faceUVs[1][0], atlas(0, 0, 1));
    KR_COMPARE_VEC2(out.faceUVs[1][2], atlas(1, 1, 1));   // vertex 6 (-1, +1, -1)
    // +X [1,4,7,2] on (z, y): vertex 1 at z = +1 gets u = 1.
    KR_COMPARE_VEC2(out.faceUVs[2][0], atlas(1, 0, 2));
    // -X [5,0,3,6] on (z, y), U mirrored: vertex 5 at z = -1 gets u = 1.
    KR_COMPARE_VEC2(out.faceUVs[3][0], atlas(1, 0, 3));
    KR_COMPARE_VEC2(out.faceUVs[3][1], atlas(0, 0, 3));
    // +Y [3,2,7,6] on (x, z): vertex 3 (-1, +1, +1) gets (0, 1).
    KR_COMPARE_VEC2(out.faceUVs[4][0], atlas(0, 1, 4));
    // -Y [5,4,1,0] on (x, z), V mirrored: vertex 5 (-1, -1, -1) gets (0, 1).
    KR_COMPARE_VEC2(out.faceUVs[5][0], atlas(0, 1, 5));
    KR_COMPARE_VEC2(out.faceUVs[5][2], atlas(1, 0, 5));
    // Every tile stays inside its cell with the margin.
    for (int f = 0; f < 6; ++f)
        for (const Vec2 &uv : out.faceUVs[f]) {
            QVERIFY(uv.x >= (f % 3 + 0.035f) / 3 - 1e-6f && uv.x <= (f % 3 + 0.965f) / 3 + 1e-6f);
            QVERIFY(uv.y >= (f / 3 + 0.035f) / 2 - 1e-6f && uv.y <= (f / 3 + 0.965f) / 2 + 1e-6f);
        }
}

void TestUnwrap::singleTriangleAndFlatFace()
{
    // One face: a 1 x 1 grid.
    Mesh tri;
    tri.positions = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}};
    tri.faces = {{0, 1, 2}};
    tri.faceMaterials = {0};
    const Mesh one = unwrapCubeProjection(tri);
    KR_COMPARE_VEC2(one.faceUVs[0][0], Vec2(0.035f, 0.035f));
    KR_COMPARE_VEC2(one.faceUVs[0][1], Vec2(0.965f, 0.035f));
    KR_COMPARE_VEC2(one.faceUVs[0][2], Vec2(0.035f, 0.965f));

    // A flat face (normal falls back to +Y) has no extent in z: v = 0.5 before the margin.
    // Three faces make a 2 x 2 grid; the out-of-range corner gets (0, 0) in its tile.
    Mesh flat;
    flat.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    flat.faces = {{0, 1, 2}, {0, 1, 2}, {2, 1, 9}};
    const Mesh atlas = unwrapCubeProjection(flat);
    KR_COMPARE_VEC2(atlas.faceUVs[0][1], Vec2((0.035f + 0.465f) / 2, 0.25f));
    KR_COMPARE_VEC2(atlas.faceUVs[2][0], Vec2((0.035f + 0.93f) / 2, (0.5f + 1) / 2));
    KR_COMPARE_VEC2(atlas.faceUVs[2][2], Vec2(0.035f / 2, (0.035f + 1) / 2));
}

void TestUnwrap::meshesWithoutFaces()
{
    Mesh points;
    points.positions = {{1, 2, 3}};
    points.faceUVs = {{{0.5f, 0.5f}}};   // stale, but nothing to rebuild it for
    for (const Mesh &out : {unwrapPlanarProjection(points), unwrapCubeProjection(points)}) {
        QCOMPARE(out.positions, points.positions);
        QCOMPARE(out.faceUVs, points.faceUVs);
        QVERIFY(out.faces.isEmpty());
    }
    QVERIFY(unwrapPlanarProjection(Mesh()).faceUVs.isEmpty());
}

QTEST_GUILESS_MAIN(TestUnwrap)
#include "tst_unwrap.moc"

/*
 * Checks the shapes built by the make functions: cube, sphere, cylinder, cone, torus and plane.
 * One data-driven test takes each shape through the same rules: expected counts, parallel lists,
 * faces that point outwards and nothing left for validateAndRepair to fix. The layout tests then
 * pin the exact order of vertices and faces for small segment counts, along with the values that
 * bad parameters are clamped to. Changing the order in which a shape emits its vertices breaks
 * these tests even if the surface looks the same.
 */
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kr;
using kr::test::nearlyEqual;

Q_DECLARE_METATYPE(kr::Mesh)

namespace {

// A plain test such as value < minimum is false for NaN, so it shows whether the clamps treat NaN
// as well as small numbers.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Selects how outwardReference finds the outside of a face. The value travels through the test
// table as an int and is cast back before use.
enum class Shape { Closed, Torus, PlaneUp };

// Per face: the direction the face must point to, from the solid's inside.
Vec3 outwardReference(const Mesh &m, int f, Shape shape, float majorRadius)
{
    // The closed solids are centred on the origin, so the centre of a face, read as a direction,
    // already points outwards. A torus has its hole there and needs the tube's core instead.
    const Vec3 c = m.faceCenter(f);
    switch (shape) {
    case Shape::Closed:
        return c;
    case Shape::Torus: {
        // The tube's core under the face: the average of its corners' core points, which lies
        // on the chord of the core circle even for very few segments.
        Vec3 core;
        // Each corner is flattened onto the XZ plane and moved to the major radius, which gives
        // the nearest point of the core circle. A corner on the Y axis would have no such
        // direction.
        for (const int i : m.faces[f])
            core += Vec3(m.positions[i].x, 0, m.positions[i].z).normalized() * majorRadius;
        return c - core / float(m.faces[f].size());
    }
    case Shape::PlaneUp:
        return Vec3(0, 1, 0);
    }
    // Reached only by a value outside the enum, since each case returns.
    return c;
}

bool near2(const Vec2 &a, const Vec2 &b) { return nearlyEqual(a.x, b.x) && nearlyEqual(a.y, b.y); }

} // namespace

// The slots share no state. Only countsAndInvariants reads a table; the layout tests build their
// own shapes.
class TestPrimitives : public QObject
{
    Q_OBJECT

private slots:
    void countsAndInvariants_data();
    void countsAndInvariants();
    void cubeLayout();
    void sphereLayout();
    void cylinderLayout();
    void coneLayout();
    void torusLayoutAndClamps();
    void planeLayoutAndClamps();
};

void TestPrimitives::countsAndInvariants_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<int>("vertices");
    QTest::addColumn<int>("faces");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("shape");
    QTest::addColumn<float>("majorRadius");

    const int closed = int(Shape::Closed);
    QTest::newRow("cube") << makeCube({}) << 8 << 6 << 12 << closed << 0.0f;
    QTest::newRow("cube 1x3x0.5") << makeCube({1, 3, 0.5f}) << 8 << 6 << 12 << closed << 0.0f;
    // 32 x 16: the seam column is duplicated, so 15 rings of 33 vertices; 33 + 33 cap edges,
    // 15 * 32 ring edges and 14 * 33 edges between rings.
    QTest::newRow("sphere") << makeUVSphere({}) << 497 << 512 << 1008 << closed << 0.0f;
    // The counts show a clamp to 3 segments and 2 rings: two poles plus one ring of 4 make 6
    // vertices, 3 + 3 triangles make 6 faces, and 4 + 4 + 3 make 11 edges.
    QTest::newRow("sphere asked 2x1") << makeUVSphere({1, 2, 1}) << 6 << 6 << 11 << closed << 0.0f;
    QTest::newRow("sphere NaN") << makeUVSphere({kNaN, -5, 0}) << 6 << 6 << 11 << closed << 0.0f;
    // With 32 segments: 2 * 32 + 2 vertices, 32 sides plus 64 cap triangles, and 5 * 32 edges.
    // Asking for 2 segments is raised to 3, hence 8, 9 and 15.
    QTest::newRow("cylinder") << makeCylinder({}) << 66 << 96 << 160 << closed << 0.0f;
    QTest::newRow("cylinder 2 segments") << makeCylinder({1, 1, 2}) << 8 << 9 << 15 << closed << 0.0f;
    QTest::newRow("cone") << makeCone({}) << 34 << 64 << 96 << closed << 0.0f;
    QTest::newRow("cone 0 segments") << makeCone({1, 1, 0}) << 5 << 6 << 9 << closed << 0.0f;
    // Both seams are duplicated: 49 * 17 = 833 vertices, 48 * 16 = 768 faces and 49 * 16 + 48 * 17
    // = 1600 edges. The 1x1 request becomes 3x3, with 4 * 4 vertices.
    QTest::newRow("torus") << makeTorus({}) << 833 << 768 << 1600 << int(Shape::Torus) << 1.2f;
    QTest::newRow("torus 1x1 segments") << makeTorus({1, 0.3f, 1, 1}) << 16 << 9 << 24
                                        << int(Shape::Torus) << 1.0f;
    QTest::newRow("plane") << makePlane({}) << 25 << 16 << 40 << int(Shape::PlaneUp) << 0.0f;
    QTest::newRow("plane 0 segments") << makePlane({4, 4, 0, 0}) << 4 << 1 << 4
                                      << int(Shape::PlaneUp) << 0.0f;
    // Three segments by one give 4 * 2 vertices and 3 * 2 + 4 * 1 = 10 edges. The row above shows
    // zero segments raised to one.
    QTest::newRow("plane 3x1") << makePlane({2, 1, 3, 1}) << 8 << 3 << 10 << int(Shape::PlaneUp)
                               << 0.0f;
}

void TestPrimitives::countsAndInvariants()
{
    QFETCH(Mesh, mesh);
    QFETCH(int, vertices);
    QFETCH(int, faces);
    QFETCH(int, edges);
    QFETCH(int, shape);
    QFETCH(float, majorRadius);

    QCOMPARE(mesh.positions.size(), vertices);
    QCOMPARE(mesh.faces.size(), faces);
    QCOMPARE(mesh.edgeCount(), edges);
    QCOMPARE(mesh.uvs.size(), mesh.positions.size());
    QCOMPARE(mesh.faceMaterials, QList<int>(faces, 0));
    QVERIFY(mesh.faceUVs.isEmpty());
    KR_EXPECT_VALID_MESH(mesh);

    for (int f = 0; f < mesh.faces.size(); ++f) {
        const Vec3 reference = outwardReference(mesh, f, Shape(shape), majorRadius);
        // Only the sign matters: the normal must lie on the outer side of the face, and a reversed
        // winding would turn the product negative.
        QVERIFY2(dot(mesh.faceNormal(f), reference) > 0.0f, qPrintable(QStringLiteral("face %1").arg(f)));
    }

    // The repair works in place, so a copy is kept to prove that a fresh shape passes through it
    // unchanged.
    const Mesh before = mesh;
    QString report;
    mesh.validateAndRepair(&report);
    QVERIFY2(report.isEmpty(), qPrintable(report));
    QCOMPARE(mesh.faces, before.faces);
    QCOMPARE(mesh.positions, before.positions);
}

void TestPrimitives::cubeLayout()
{
    // Three different sizes make swapped axes visible. Positions are half of each: 1, 2 and 3.
    const Mesh cube = makeCube({2, 4, 6});
    QCOMPARE(cube.positions, QList<Vec3>({{-1, -2, 3}, {1, -2, 3}, {1, 2, 3}, {-1, 2, 3},
                                          {1, -2, -3}, {-1, -2, -3}, {-1, 2, -3}, {1, 2, -3}}));
    // u follows x and v follows y on the front and the back alike, because the eight shared
    // corners can hold only one UV each.
    QCOMPARE(cube.uvs, QList<Vec2>({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}}));
    // The faces come in the order +Z, -Z, +X, -X, +Y, -Y.
    QCOMPARE(cube.faces, QList<QList<int>>({{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 4, 7, 2},
                                            {5, 0, 3, 6}, {3, 2, 7, 6}, {5, 4, 1, 0}}));
    // Shared corners: the vertex normals point along the diagonals.
    KR_COMPARE_VEC3(makeCube({}).normals[2], Vec3(1, 1, 1).normalized(), 1e-6f);

    // A negative size is used as given: the cube comes out mirrored.
    const Mesh mirrored = makeCube({-2, 2, 2});
    KR_COMPARE_VEC3(mirrored.positions[0], Vec3(1, -1, 1), 0.0f);
    // Mirroring x swaps left and right but not the corner order, so the front face now winds the
    // other way and faces -Z.
    QVERIFY(mirrored.faceNormal(0).z < 0.0f);
}

void TestPrimitives::sphereLayout()
{
    const Mesh sphere = makeUVSphere({2.0f, 8, 4});
    // Four rings of faces need three rings of vertices between the poles, each with 8 + 1 vertices
    // for the seam: 29 in all.
    QCOMPARE(sphere.positions.size(), 2 + 3 * 9);
    KR_COMPARE_VEC3(sphere.positions[0], Vec3(0, 2, 0), 0.0f);
    QCOMPARE(sphere.uvs[0], Vec2(0.5f, 1));
    // Ring 1 (phi = pi/4) starts at theta = 0 on +X; j = 2 is at theta = pi/2 on +Z.
    const float s = 2.0f * std::sin(float(M_PI) / 4), c = 2.0f * std::cos(float(M_PI) / 4);
    KR_COMPARE_VEC3(sphere.positions[1], Vec3(s, c, 0), 1e-5f);
    KR_COMPARE_VEC3(sphere.positions[3], Vec3(0, c, s), 1e-5f);
    QVERIFY(near2(sphere.uvs[3], Vec2(0.25f, 0.75f)));
    // The seam column j = 8 duplicates j = 0 with u = 1.
    KR_COMPARE_VEC3(sphere.positions[9], sphere.positions[1], 1e-5f);
    QVERIFY(near2(sphere.uvs[9], Vec2(1, 0.75f)));
    // Ring 2 is the equator.
    KR_COMPARE_VEC3(sphere.positions[10], Vec3(2, 0, 0), 1e-5f);
    KR_COMPARE_VEC3(sphere.positions.last(), Vec3(0, -2, 0), 0.0f);
    QCOMPARE(sphere.uvs.last(), Vec2(0.5f, 0));

    // The 8 triangles at the north pole come first, so the quads between the rings start at face
    // 8.
    QCOMPARE(sphere.faces[0], QList<int>({0, 2, 1}));
    QCOMPARE(sphere.faces[8], QList<int>({1, 2, 11, 10}));
    // last is the first vertex of the lowest ring: 1 + 2 * 9 = 19. The final triangle ends on 27,
    // the seam vertex, instead of wrapping back to 19.
    const int south = int(sphere.positions.size()) - 1, last = 19;
    QCOMPARE(sphere.faces.last(), QList<int>({south, last + 7, last + 8}));
    QCOMPARE(sphere.faces[sphere.faces.size() - 8], QList<int>({south, last, last + 1}));
}

void TestPrimitives::cylinderLayout()
{
    const Mesh cyl = makeCylinder({2.0f, 3.0f, 4});
    QCOMPARE(cyl.positions.size(), 10);
    // Side vertices alternate: 2 * j is at the bottom and 2 * j + 1 at the top of segment j. The
    // cylinder has no duplicated seam, so the last segment returns to vertices 0 and 1.
    KR_COMPARE_VEC3(cyl.positions[0], Vec3(2, -1.5f, 0), 1e-6f);
    KR_COMPARE_VEC3(cyl.positions[1], Vec3(2, 1.5f, 0), 1e-6f);
    KR_COMPARE_VEC3(cyl.positions[2], Vec3(0, -1.5f, 2), 1e-6f);
    QVERIFY(near2(cyl.uvs[2], Vec2(0.25f, 0)));
    QVERIFY(near2(cyl.uvs[3], Vec2(0.25f, 1)));
    KR_COMPARE_VEC3(cyl.positions[8], Vec3(0, 1.5f, 0), 0.0f);   // top centre
    KR_COMPARE_VEC3(cyl.positions[9], Vec3(0, -1.5f, 0), 0.0f);  // bottom centre
    QCOMPARE(cyl.uvs[8], Vec2(0.5f, 0.5f));
    QCOMPARE(cyl.faces[0], QList<int>({0, 1, 3, 2}));
    QCOMPARE(cyl.faces[3], QList<int>({6, 7, 1, 0}));   // wraps around
    QCOMPARE(cyl.faces[4], QList<int>({8, 3, 1}));      // top, then bottom, per segment
    QCOMPARE(cyl.faces[5], QList<int>({9, 0, 2}));
    // The cap faces start at 4 and come in pairs, so 11 is the bottom of segment 3, whose rim runs
    // from vertex 6 back to 0.
    QCOMPARE(cyl.faces[11], QList<int>({9, 6, 0}));
}

void TestPrimitives::coneLayout()
{
    const Mesh cone = makeCone({1.0f, 2.0f, 4});
    // Vertex 0 is the apex, 1 to 4 form the rim and 5 is the base centre. The four sides come
    // before the four base triangles, and both wrap from 4 back to 1.
    QCOMPARE(cone.positions.size(), 6);
    KR_COMPARE_VEC3(cone.positions[0], Vec3(0, 1, 0), 0.0f);
    QCOMPARE(cone.uvs[0], Vec2(0.5f, 1));
    KR_COMPARE_VEC3(cone.positions[1], Vec3(1, -1, 0), 1e-6f);
    KR_COMPARE_VEC3(cone.positions[2], Vec3(0, -1, 1), 1e-6f);
    QVERIFY(near2(cone.uvs[2], Vec2(0.25f, 0)));
    KR_COMPARE_VEC3(cone.positions[5], Vec3(0, -1, 0), 0.0f);
    QCOMPARE(cone.faces[0], QList<int>({1, 0, 2}));
    QCOMPARE(cone.faces[3], QList<int>({4, 0, 1}));
    QCOMPARE(cone.faces[4], QList<int>({5, 1, 2}));
    QCOMPARE(cone.faces[7], QList<int>({5, 4, 1}));
    // Clamps: radius and height NaN or 0 become 0.001.
    const AABB tiny = makeCone({kNaN, 0.0f, 3}).bounds();
    // The tolerance lies far below 0.001, so a height left at 0 cannot pass.
    QVERIFY(nearlyEqual(tiny.max.y - tiny.min.y, 0.001f, 1e-9f));
    // The first rim vertex lies on +X, so max.x is the full radius. With three segments the
    // opposite side reaches only half as far.
    QVERIFY(nearlyEqual(tiny.max.x, 0.001f, 1e-9f));
}

void TestPrimitives::torusLayoutAndClamps()
{
    const Mesh torus = makeTorus({});
    // Vertex (m, k) is m * 17 + k; the seams m = 0 / m = 48 and k = 0 / k = 16 coincide.
    for (int k = 0; k <= 16; ++k)
        KR_COMPARE_VEC3(torus.positions[48 * 17 + k], torus.positions[k], 1e-5f);
    KR_COMPARE_VEC3(torus.positions[16], torus.positions[0], 1e-5f);
    KR_COMPARE_VEC3(torus.positions[0], Vec3(1.2f + 0.38f, 0, 0), 1e-6f);
    KR_COMPARE_VEC3(torus.positions[4], Vec3(1.2f, 0.38f, 0), 1e-6f);   // phi = pi/2
    // 12 of 48 segments and 4 of 16 are both a quarter turn, hence 0.25 for u and v.
    QVERIFY(near2(torus.uvs[17 * 12 + 4], Vec2(0.25f, 0.25f)));
    KR_COMPARE_VEC3(torus.positions[17 * 12], Vec3(0, 0, 1.58f), 1e-5f);   // theta = pi/2
    QCOMPARE(torus.faces[0], QList<int>({0, 1, 18, 17}));
    // Each step of m holds 16 faces, so face 17 is m = 1, k = 1. Its first vertex is 1 * 17 + 1 =
    // 18.
    QCOMPARE(torus.faces[17], QList<int>({18, 19, 36, 35}));

    // The highest point of the torus equals the tube radius only if a vertex sits at phi = pi/2.
    // Eight tube segments provide one at k = 2.
    const auto tubeOf = [](const TorusParams &p) { return makeTorus(p).bounds().max.y; };
    // The tube is capped at 0.95 of the major radius. In the next line a major radius of 0.01 is
    // first raised to 0.02, which gives 0.95 * 0.02 = 0.019.
    QVERIFY(nearlyEqual(tubeOf({1.0f, 5.0f, 8, 8}), 0.95f));
    QVERIFY(nearlyEqual(tubeOf({0.01f, 1.0f, 8, 8}), 0.019f));   // tiny major: cap 0.019
    QVERIFY(nearlyEqual(tubeOf({1.0f, kNaN, 8, 8}), 0.005f));
    QVERIFY(nearlyEqual(tubeOf({1.0f, 0.0f, 8, 8}), 0.005f));
    const Mesh tiny = makeTorus({kNaN, 0.01f, 8, 8});   // major 0.02, tube 0.01
    QVERIFY(nearlyEqual(tiny.bounds().max.x, 0.03f, 1e-6f));
}

void TestPrimitives::planeLayoutAndClamps()
{
    const Mesh plane = makePlane({4, 2, 2, 1});
    // Rows start at +Z and run towards -Z, so v grows as z falls. With this order the face {0, 1,
    // 4, 3} winds counter-clockwise seen from above and faces +Y.
    QCOMPARE(plane.positions, QList<Vec3>({{-2, 0, 1}, {0, 0, 1}, {2, 0, 1},
                                           {-2, 0, -1}, {0, 0, -1}, {2, 0, -1}}));
    QCOMPARE(plane.uvs, QList<Vec2>({{0, 0}, {0.5f, 0}, {1, 0}, {0, 1}, {0.5f, 1}, {1, 1}}));
    QCOMPARE(plane.faces, QList<QList<int>>({{0, 1, 4, 3}, {1, 2, 5, 4}}));
    for (const Vec3 &n : plane.normals)
        KR_COMPARE_VEC3(n, Vec3(0, 1, 0), 0.0f);

    // A width of 0 and a depth of NaN both become 0.001, so the plane keeps an area and its
    // normals stay defined.
    const AABB thin = makePlane({0.0f, kNaN, 1, 1}).bounds();
    QVERIFY(nearlyEqual(thin.max.x - thin.min.x, 0.001f, 1e-9f));
    QVERIFY(nearlyEqual(thin.max.z - thin.min.z, 0.001f, 1e-9f));
}

QTEST_GUILESS_MAIN(TestPrimitives)
#include "tst_primitives.moc"

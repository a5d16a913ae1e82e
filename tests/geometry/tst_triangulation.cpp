#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"

#include <QtTest>

#include <cmath>

using namespace kr;
using kr::test::nearlyEqual;

namespace {

using TriList = QList<QList<int>>;   // (a, b, c) per triangle, for readable comparisons

Mesh polygon(const QList<Vec3> &positions, const QList<int> &face)
{
    Mesh m;
    m.positions = positions;
    m.faces = {face};
    m.faceMaterials = {0};
    m.recomputeNormals();
    return m;
}

// The polygon 0..n-1 over 2D points in the XY plane.
Mesh polygon2D(const QList<Vec2> &points)
{
    QList<Vec3> positions;
    QList<int> face;
    for (const Vec2 &p : points) {
        face.append(int(positions.size()));
        positions.append(Vec3(p.x, p.y, 0.0f));
    }
    return polygon(positions, face);
}

TriList corners(const QList<Tri> &tris)
{
    TriList out;
    for (const Tri &t : tris)
        out.append({t.a, t.b, t.c});
    return out;
}

Vec3 rawNormal(const Mesh &m, const Tri &t)
{
    return cross(m.positions[t.b] - m.positions[t.a], m.positions[t.c] - m.positions[t.a]);
}

float totalArea(const Mesh &m, const QList<Tri> &tris)
{
    float area = 0.0f;
    for (const Tri &t : tris)
        area += 0.5f * rawNormal(m, t).length();
    return area;
}

QList<Tri> triangulateOnly(const Mesh &m)
{
    QList<Tri> out;
    m.triangulateFace(0, out);
    return out;
}

// Regular n-gon of radius r in the XY plane, counter-clockwise from +Z.
QList<Vec2> regularPolygon(int n, float r)
{
    QList<Vec2> points;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        points.append(Vec2(float(r * std::cos(a)), float(r * std::sin(a))));
    }
    return points;
}

} // namespace

class TestTriangulation : public QObject
{
    Q_OBJECT

private slots:
    void signedAreaAndPointInTriangle();
    void convexPolygons_data();
    void convexPolygons();
    void quadDiagonalFollowsWinding();
    void concaveLHexagon();
    void vertexOnEarEdgeBlocksTheEar();
    void collinearRepeatedAndBrokenFaces();
    void projectionTieDropsXFirst();
    void fanFallbackAndListVariant();
    void listVariantKeepsFlatLastTriangle();
    void roundBudget();
    void rotationByHalfTurnKeepsCountAndArea_data();
    void rotationByHalfTurnKeepsCountAndArea();
    void wholeMeshGroupedByFace();
    void shortPathMatchesEarClipper_data();
    void shortPathMatchesEarClipper();
};

void TestTriangulation::signedAreaAndPointInTriangle()
{
    const QList<Projected> ccw = {{{0, 0}, 0}, {{2, 0}, 1}, {{2, 1}, 2}, {{0, 1}, 3}};
    QCOMPARE(signedArea2D(ccw), 2.0f);
    QList<Projected> cw = ccw;
    std::reverse(cw.begin(), cw.end());
    QCOMPARE(signedArea2D(cw), -2.0f);
    QCOMPARE(signedArea2D({}), 0.0f);

    const Vec2 a(0, 0), b(4, 0), c(0, 4);
    QVERIFY(pointInTriangle2D({1, 1}, a, b, c));
    QVERIFY(pointInTriangle2D({2, 0}, a, b, c));    // on an edge
    QVERIFY(pointInTriangle2D({2, 2}, a, b, c));    // on the hypotenuse
    QVERIFY(pointInTriangle2D({4, 0}, a, b, c));    // on a corner
    QVERIFY(pointInTriangle2D({1, 1}, a, c, b));    // either winding
    QVERIFY(!pointInTriangle2D({3, 3}, a, b, c));
    QVERIFY(!pointInTriangle2D({-0.001f, 1}, a, b, c));
    // A flat triangle contains the points of its line only.
    QVERIFY(pointInTriangle2D({1, 0}, a, {2, 0}, b));
    QVERIFY(!pointInTriangle2D({1, 1}, a, {2, 0}, b));
}

void TestTriangulation::convexPolygons_data()
{
    QTest::addColumn<QList<Vec3>>("positions");
    QTest::addColumn<QList<int>>("face");
    QTest::addColumn<float>("area");

    const QList<Vec3> square = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    QTest::newRow("quad facing +Y") << square << QList<int>{0, 1, 2, 3} << 1.0f;
    QTest::newRow("quad facing -Y") << square << QList<int>{3, 2, 1, 0} << 1.0f;

    QList<Vec3> hexagon;   // regular hexagon of radius 2 in the YZ plane
    for (int k = 0; k < 6; ++k)
        hexagon.append(Vec3(0, 2 * std::cos(k * float(M_PI) / 3), 2 * std::sin(k * float(M_PI) / 3)));
    const float hexagonArea = 6.0f * std::sqrt(3.0f);
    QTest::newRow("hexagon facing +X") << hexagon << QList<int>{0, 1, 2, 3, 4, 5} << hexagonArea;
    QTest::newRow("hexagon facing -X") << hexagon << QList<int>{5, 4, 3, 2, 1, 0} << hexagonArea;

    // A pentagon in a tilted plane, both windings.
    QList<Vec3> tilted;
    for (int k = 0; k < 5; ++k) {
        const float a = k * 2 * float(M_PI) / 5;
        const Vec2 p(std::cos(a), std::sin(a));
        tilted.append(Vec3(p.x, p.y * 0.6f, p.y * 0.8f + 3));
    }
    const float pentagonArea = 2.5f * std::sin(2 * float(M_PI) / 5);
    QTest::newRow("tilted pentagon") << tilted << QList<int>{0, 1, 2, 3, 4} << pentagonArea;
    QTest::newRow("tilted pentagon reversed") << tilted << QList<int>{4, 3, 2, 1, 0} << pentagonArea;
}

void TestTriangulation::convexPolygons()
{
    QFETCH(QList<Vec3>, positions);
    QFETCH(QList<int>, face);
    QFETCH(float, area);
    Mesh m = polygon(positions, face);
    m.faces.prepend({0, 1});   // the polygon is face 1
    const Vec3 normal = m.faceNormal(1);
    QList<Tri> tris;
    m.triangulateFace(1, tris);
    QCOMPARE(tris.size(), face.size() - 2);
    for (const Tri &t : tris) {
        QCOMPARE(t.face, 1);
        QVERIFY(face.contains(t.a) && face.contains(t.b) && face.contains(t.c));
        // The triangle keeps the face's winding.
        QVERIFY(dot(rawNormal(m, t), normal) > 0.0f);
    }
    QVERIFY(nearlyEqual(totalArea(m, tris), area, 1e-4f));
}

void TestTriangulation::quadDiagonalFollowsWinding()
{
    const QList<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Counter-clockwise: the first ear is corner 0, cut off along 3-1.
    QCOMPARE(corners(triangulateOnly(polygon(square, {0, 1, 2, 3}))), TriList({{3, 0, 1}, {1, 2, 3}}));
    // Clockwise: clipped on the reversed list (corner 1 first, along 0-2), then each triangle
    // flipped back to the face's winding.
    QCOMPARE(corners(triangulateOnly(polygon(square, {0, 3, 2, 1}))), TriList({{0, 2, 1}, {2, 0, 3}}));
}

void TestTriangulation::concaveLHexagon()
{
    const Mesh m = test::concaveLHexagon();
    const QList<Tri> tris = triangulateOnly(m);
    // Corner 0 is blocked by (1,1) on its ear's edge; the ears are then 1, 2, 0 and the rest.
    QCOMPARE(corners(tris), TriList({{0, 1, 2}, {0, 2, 3}, {5, 0, 3}, {3, 4, 5}}));
    QVERIFY(nearlyEqual(totalArea(m, tris), 3.0f));
    // Nothing covers the notch [1,2] x [1,2].
    for (const Tri &t : tris) {
        const Vec3 &a = m.positions[t.a], &b = m.positions[t.b], &c = m.positions[t.c];
        QVERIFY(!pointInTriangle2D({1.5f, 1.5f}, {a.x, a.y}, {b.x, b.y}, {c.x, c.y}));
        QVERIFY(!pointInTriangle2D({1.1f, 1.9f}, {a.x, a.y}, {b.x, b.y}, {c.x, c.y}));
        QVERIFY(rawNormal(m, t).z > 0.0f);
    }
}

void TestTriangulation::vertexOnEarEdgeBlocksTheEar()
{
    // Arrow-shaped pentagon: corner 3 at (1,1) lies exactly on the diagonal 4-1 of corner 0's
    // ear and on the diagonal 0-2 of corner 1's ear, so both are blocked; corner 2 is first.
    const Mesh m = polygon2D({{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}});
    QCOMPARE(corners(triangulateOnly(m)), TriList({{1, 2, 3}, {0, 1, 3}, {0, 3, 4}}));
}

void TestTriangulation::collinearRepeatedAndBrokenFaces()
{
    const QList<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    QVERIFY(triangulateOnly(polygon(square, {0, 1, 4})).isEmpty());   // collinear
    // Repeated vertices and out-of-range indices: triangulated over the distinct valid ones.
    for (const QList<int> &face : QList<QList<int>>{{0, 1, 1, 2, 3}, {0, 1, 2, 0, 3}, {0, -1, 1, 2, 3, 9}}) {
        const Mesh m = polygon(square, face);
        const QList<Tri> tris = triangulateOnly(m);
        QCOMPARE(tris.size(), 2);
        QVERIFY(nearlyEqual(totalArea(m, tris), 1.0f));
    }
    // The projection comes from the face normal, whose Newell sum skips every edge touching a
    // bad index: here only 0-1 and 3-0 remain, the normal falls back to +Y, and the XY square
    // projects flat.
    QVERIFY(triangulateOnly(polygon(square, {0, 1, 9, 2, -1, 3})).isEmpty());
    const Mesh m = polygon(square, {0, 1});
    QVERIFY(triangulateOnly(m).isEmpty());
    QList<Tri> out;
    m.triangulateFace(-1, out);
    m.triangulateFace(1, out);
    QVERIFY(out.isEmpty());
    QVERIFY(triangulateOnly(polygon(square, {0, 9, 1})).isEmpty());   // only 2 valid corners
}

void TestTriangulation::projectionTieDropsXFirst()
{
    // A square in the plane x = -y: its normal is (-1, -1, 0) up to scale, a tie between X
    // and Y. Dropping X projects on (y, z), where the list runs clockwise, so it is reversed
    // and cut along 0-2. Dropping Y instead would keep the order and cut along 3-1.
    const Mesh m = polygon({{0, 0, 0}, {1, -1, 0}, {1, -1, 1}, {0, 0, 1}}, {0, 1, 2, 3});
    const Vec3 n = m.faceNormal(0);
    QCOMPARE(std::fabs(n.x), std::fabs(n.y));
    QCOMPARE(corners(triangulateOnly(m)), TriList({{0, 2, 3}, {2, 0, 1}}));

    // A face in the XZ plane is projected on (x, z): the other projections are degenerate.
    const Mesh flat = polygon({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {0, 1, 2, 3});
    QCOMPARE(triangulateOnly(flat).size(), 2);
}

void TestTriangulation::fanFallbackAndListVariant()
{
    // A self-crossing pentagon (area -1, so clipped reversed as 4 3 2 1 0): the only ear is
    // corner 1, after which no corner of 4 3 2 0 is convex. triangulateFace fans the rest from
    // the working list's first corner; the list variant stops with the one ear.
    const Mesh m = polygon2D({{1, 3}, {3, 2}, {0, 1}, {0, 0}, {1, 1}});
    QCOMPARE(corners(triangulateOnly(m)), TriList({{2, 0, 1}, {4, 2, 3}, {4, 0, 2}}));
    QList<Tri> listed;
    m.triangulateFaceFromList(m.faces[0], 7, listed);
    QCOMPARE(corners(listed), TriList({{2, 0, 1}}));
    QCOMPARE(listed[0].face, 7);

    // The list variant uses the raw normal of its own list: a flat list gives nothing.
    listed.clear();
    m.triangulateFaceFromList({0, 0, 0}, 0, listed);
    QVERIFY(listed.isEmpty());
}

void TestTriangulation::listVariantKeepsFlatLastTriangle()
{
    // Corner 0's ear is blocked by corner 2 on its edge; corner 3's ear leaves 0 1 2, which
    // lie on one line: triangulateFace drops it, the list variant keeps it.
    const Mesh m = polygon2D({{0, 0}, {2, 0}, {1, 0}, {3, 3}});
    QCOMPARE(corners(triangulateOnly(m)), TriList({{2, 3, 0}}));
    QList<Tri> listed;
    m.triangulateFaceFromList(m.faces[0], 0, listed);
    QCOMPARE(corners(listed), TriList({{2, 3, 0}, {0, 1, 2}}));
}

void TestTriangulation::roundBudget()
{
    // 10000 rounds clip a 10003-gon completely. A 10004-gon has 4 corners left when the budget
    // runs out: triangulateFace fans them, the list variant stops at 10000 triangles.
    for (const int n : {10003, 10004}) {
        const Mesh m = polygon2D(regularPolygon(n, 100.0f));
        QCOMPARE(triangulateOnly(m).size(), n - 2);
        QList<Tri> listed;
        m.triangulateFaceFromList(m.faces[0], 0, listed);
        QCOMPARE(listed.size(), n == 10003 ? 10001 : 10000);
    }
}

void TestTriangulation::rotationByHalfTurnKeepsCountAndArea_data()
{
    QTest::addColumn<QList<Vec2>>("points");
    QTest::newRow("L hexagon") << QList<Vec2>{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    QTest::newRow("arrow") << QList<Vec2>{{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}};
    QList<Vec2> star;
    for (int k = 0; k < 14; ++k) {
        const float a = k * 2 * float(M_PI) / 14, r = (k % 2) ? 0.4f : 1.0f + 0.05f * k;
        star.append(Vec2(r * std::cos(a), r * std::sin(a)));
    }
    QTest::newRow("star") << star;
    QList<Vec2> comb;   // a comb with five teeth
    for (int k = 0; k < 5; ++k)
        comb.append({Vec2(2.0f * k, 3.0f), Vec2(2.0f * k + 1, 3.0f), Vec2(2.0f * k + 1, 1.0f)});
    comb.append({Vec2(10, 1), Vec2(10, 0), Vec2(0, 0)});
    std::reverse(comb.begin(), comb.end());
    QTest::newRow("comb") << comb;
    // A long spiral band: most convex corners are blocked by the next turn, so ears are found
    // far into the list and blocked corners must be set free again as their blockers go.
    QList<Vec2> spiral;
    for (int k = 0; k < 300; ++k)
        spiral.append(Vec2(float((1 + 0.02 * k) * std::cos(0.05 * k)), float((1 + 0.02 * k) * std::sin(0.05 * k))));
    for (int k = 299; k >= 0; --k)
        spiral.append(Vec2(float((1.01 + 0.02 * k) * std::cos(0.05 * k)), float((1.01 + 0.02 * k) * std::sin(0.05 * k))));
    QTest::newRow("spiral band") << spiral;
}

void TestTriangulation::rotationByHalfTurnKeepsCountAndArea()
{
    QFETCH(QList<Vec2>, points);
    // Place the polygon in a tilted plane and turn it by 180 degrees about its normal.
    const Vec3 u = Vec3(1, 0.2f, 0.1f).normalized();
    const Vec3 v = cross(Vec3(0.3f, 0.2f, 1).normalized(), u).normalized();
    const Vec3 origin(5, -2, 1);
    QList<Vec3> placed, turned;
    QList<int> face;
    for (const Vec2 &p : points) {
        face.append(int(placed.size()));
        placed.append(origin + u * p.x + v * p.y);
        turned.append(origin - u * p.x - v * p.y);
    }
    const Mesh a = polygon(placed, face);
    const Mesh b = polygon(turned, face);
    const QList<Tri> ta = triangulateOnly(a), tb = triangulateOnly(b);
    QCOMPARE(ta.size(), points.size() - 2);
    QCOMPARE(tb.size(), ta.size());
    const float area = std::fabs(signedArea2D([&] {
        QList<Projected> list;
        for (const Vec2 &p : points)
            list.append({p, 0});
        return list;
    }()));
    QVERIFY2(nearlyEqual(totalArea(a, ta), area, 1e-4f * area), qPrintable(QString::number(totalArea(a, ta))));
    QVERIFY2(nearlyEqual(totalArea(b, tb), area, 1e-4f * area), qPrintable(QString::number(totalArea(b, tb))));
}

void TestTriangulation::wholeMeshGroupedByFace()
{
    const Mesh cube = test::closedCube();
    const QList<Tri> tris = cube.triangulate();
    QCOMPARE(tris.size(), 12);
    for (int t = 0; t < 12; ++t) {
        QCOMPARE(tris[t].face, t / 2);
        QVERIFY(dot(rawNormal(cube, tris[t]), cube.faceNormal(t / 2)) > 0.0f);
    }
    // Broken faces in between are skipped without harm.
    Mesh broken = cube;
    broken.faces.insert(1, {0, 99, -5});
    broken.faces.insert(1, {});
    const QList<Tri> skipped = broken.triangulate();
    QCOMPARE(skipped.size(), 12);
    QCOMPARE(skipped[2].face, 3);
}

void TestTriangulation::shortPathMatchesEarClipper_data()
{
    QTest::addColumn<QList<Vec3>>("positions");
    QTest::addColumn<QList<int>>("face");
    QTest::addColumn<int>("expected"); // triangles the face yields
    const QList<Vec3> square = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)};
    QTest::newRow("convex quad") << square << QList<int>{0, 1, 2, 3} << 2;
    QTest::newRow("convex quad, clockwise") << square << QList<int>{3, 2, 1, 0} << 2;
    QTest::newRow("convex quad, other start") << square << QList<int>{2, 3, 0, 1} << 2;
    // A dart: corner 2 is reflex, so corner 0's triangle holds it and corner 1 is the ear.
    const QList<Vec3> dart = {Vec3(0, 0, 0), Vec3(2, 1, 0), Vec3(0.5f, 1, 0), Vec3(2, 0, 0)};
    QTest::newRow("concave quad") << dart << QList<int>{0, 3, 1, 2} << 2;
    QTest::newRow("concave quad, reflex first") << dart << QList<int>{2, 0, 3, 1} << 2;
    QTest::newRow("concave quad, clockwise") << dart << QList<int>{2, 1, 3, 0} << 2;
    // One corner on the segment between its neighbours: that corner is no ear.
    const QList<Vec3> flatCorner = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(1, 1, 0)};
    QTest::newRow("quad with a flat corner") << flatCorner << QList<int>{0, 1, 2, 3} << 2;
    const QList<Vec3> line = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0)};
    QTest::newRow("degenerate quad, collinear") << line << QList<int>{0, 1, 2, 3} << 0;
    const QList<Vec3> tiny = {Vec3(0, 0, 0), Vec3(1e-6f, 0, 0), Vec3(1e-6f, 1e-6f, 0),
                              Vec3(0, 1e-6f, 0)};
    QTest::newRow("degenerate quad, below the area limit") << tiny << QList<int>{0, 1, 2, 3} << 0;
    // Self-intersecting with lobes of different size.
    const QList<Vec3> bowtie = {Vec3(0, 0, 0), Vec3(2, 2, 0), Vec3(2, 0, 0), Vec3(0, 1, 0)};
    QTest::newRow("bow tie") << bowtie << QList<int>{0, 1, 2, 3} << 1;
    // A corner that is not a number fails every ear test: the fan fallback runs.
    const QList<Vec3> withNan = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0),
                                 Vec3(0, 1, std::nanf(""))};
    QTest::newRow("quad with a NaN corner") << withNan << QList<int>{0, 1, 2, 3} << 2;
    const QList<Vec3> twisted = {Vec3(0, 0, 0), Vec3(1, 0, 0.4f), Vec3(1, 1, 0),
                                 Vec3(0, 1, 0.4f)};
    QTest::newRow("non-planar quad") << twisted << QList<int>{0, 1, 2, 3} << 2;
    const QList<Vec3> wall = {Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(0, 1, 1), Vec3(0, 1, 0)};
    QTest::newRow("quad facing -X") << wall << QList<int>{0, 1, 2, 3} << 2;
    QTest::newRow("triangle") << square << QList<int>{0, 1, 2} << 1;
    QTest::newRow("triangle, clockwise") << square << QList<int>{0, 2, 1} << 1;
    QTest::newRow("degenerate triangle") << line << QList<int>{0, 1, 3} << 0;
    // Faces the short path hands on to the general one.
    QTest::newRow("quad repeating a corner") << square << QList<int>{0, 1, 1, 2} << 1;
    // The Newell normal misses the two sides through the missing corner: it falls back to +Y,
    // and the projection along Y flattens the rest.
    QTest::newRow("quad with a corner out of range") << square << QList<int>{0, 1, 2, 9} << 0;
}

void TestTriangulation::shortPathMatchesEarClipper()
{
    QFETCH(QList<Vec3>, positions);
    QFETCH(QList<int>, face);
    QFETCH(int, expected);
    Mesh m;
    m.positions = positions;
    m.faces = {{0, 1, 2}, face};
    QList<Tri> fast, general;
    m.triangulateFace(1, fast);
    triangulateFaceGeneral(m, 1, general);
    QCOMPARE(corners(fast), corners(general));
    QCOMPARE(int(fast.size()), expected);
    for (const Tri &t : fast)
        QCOMPARE(t.face, 1);
}

QTEST_GUILESS_MAIN(TestTriangulation)
#include "tst_triangulation.moc"

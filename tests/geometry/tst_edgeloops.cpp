#include "common/MeshFixtures.h"
#include "geometry/EdgeLoops.h"
#include "geometry/Primitives.h"

#include <QtTest>

#include <cmath>

using namespace kr;

namespace {

using Keys = QSet<quint64>;

// Grid vertex (column k, row j) of test::quadGrid(n).
int gv(int n, int k, int j) { return j * (n + 1) + k; }

Keys keysOf(const QList<QPair<int, int>> &pairs)
{
    Keys keys;
    for (const auto &p : pairs)
        keys.insert(edgeKey(p.first, p.second));
    return keys;
}

QString describe(const Keys &keys)
{
    QList<quint64> sorted(keys.cbegin(), keys.cend());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (const quint64 k : sorted)
        parts.append(QStringLiteral("%1-%2").arg(edgeKeySmaller(k)).arg(edgeKeyLarger(k)));
    return parts.join(QLatin1Char(' '));
}

} // namespace

#define KR_COMPARE_KEYS(actual, expected)                                                      \
    QVERIFY2((actual) == (expected),                                                           \
             qPrintable(describe(actual) + QStringLiteral("  !=  ") + describe(expected)))

class TestEdgeLoops : public QObject
{
    Q_OBJECT

private slots:
    void gridRowAndColumn();
    void loopStopsAtSharpBends_data();
    void loopStopsAtSharpBends();
    void cylinderRimClosesOnItself();
    void sphereRingStopsAtSeam();
    void ringStopsAtTrianglesAndBorders();
    void seedsNamingNoEdgeAndEmptySets();
};

void TestEdgeLoops::gridRowAndColumn()
{
    const int n = 4;
    const Mesh grid = test::quadGrid(n);
    // An interior edge along X in row 2: the loop is the whole row, stopping at both borders
    // (where the only continuations turn by 90 degrees); the ring is every X edge of columns
    // 1-2, from border to border.
    const quint64 along = edgeKey(gv(n, 1, 2), gv(n, 2, 2));
    Keys row, column;
    for (int k = 0; k < n; ++k)
        row.insert(edgeKey(gv(n, k, 2), gv(n, k + 1, 2)));
    for (int j = 0; j <= n; ++j)
        column.insert(edgeKey(gv(n, 1, j), gv(n, 2, j)));
    KR_COMPARE_KEYS(expandEdgeLoop(grid, {along}), row);
    KR_COMPARE_KEYS(expandEdgeRing(grid, {along}), column);

    // An edge along Z in column 2: the loop runs the whole column, the ring crosses all rows.
    const quint64 across = edgeKey(gv(n, 2, 1), gv(n, 2, 2));
    Keys zLine, zRing;
    for (int j = 0; j < n; ++j)
        zLine.insert(edgeKey(gv(n, 2, j), gv(n, 2, j + 1)));
    for (int k = 0; k <= n; ++k)
        zRing.insert(edgeKey(gv(n, k, 1), gv(n, k, 2)));
    KR_COMPARE_KEYS(expandEdgeLoop(grid, {across}), zLine);
    KR_COMPARE_KEYS(expandEdgeRing(grid, {across}), zRing);

    // A border edge: its loop is the border row, which stops at the corner.
    Keys border;
    for (int k = 0; k < n; ++k)
        border.insert(edgeKey(gv(n, k, 0), gv(n, k + 1, 0)));
    KR_COMPARE_KEYS(expandEdgeLoop(grid, {edgeKey(0, 1)}), border);

    // Two seeds grow into the union of their loops.
    KR_COMPARE_KEYS(expandEdgeLoop(grid, {along, across}), row + zLine);
}

void TestEdgeLoops::loopStopsAtSharpBends_data()
{
    QTest::addColumn<float>("bendDegrees");
    QTest::addColumn<bool>("continues");
    QTest::newRow("30 degrees") << 30.0f << true;
    QTest::newRow("60 degrees") << 60.0f << true;
    QTest::newRow("65 degrees") << 65.0f << false;
    QTest::newRow("90 degrees") << 90.0f << false;
}

void TestEdgeLoops::loopStopsAtSharpBends()
{
    QFETCH(float, bendDegrees);
    QFETCH(bool, continues);
    // Path 0 -> 1 -> 2 bending at vertex 1, held together by two triangles on a far vertex 3
    // whose edges point backwards.
    const float a = bendDegrees * float(M_PI) / 180.0f;
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1 + std::cos(a), std::sin(a), 0}, {0.5f, -3, 0}};
    m.faces = {{0, 3, 1}, {1, 3, 2}};
    const Keys loop = expandEdgeLoop(m, {edgeKey(0, 1)});
    Keys expected = {edgeKey(0, 1)};
    if (continues)
        expected.insert(edgeKey(1, 2));
    KR_COMPARE_KEYS(loop, expected);
}

void TestEdgeLoops::cylinderRimClosesOnItself()
{
    const int n = 32;
    const Mesh cylinder = makeCylinder({1.0f, 2.2f, n});
    // Top vertex k is 2k + 1. The walk goes all the way round and stops at its start.
    Keys rim;
    for (int k = 0; k < n; ++k)
        rim.insert(edgeKey(2 * k + 1, 2 * ((k + 1) % n) + 1));
    KR_COMPARE_KEYS(expandEdgeLoop(cylinder, {edgeKey(1, 3)}), rim);
    // The ring of a rim edge crosses the one side quad and ends at the cap triangles.
    KR_COMPARE_KEYS(expandEdgeRing(cylinder, {edgeKey(1, 3)}), keysOf({{1, 3}, {0, 2}}));
    // The ring of a vertical side edge goes round the whole side.
    Keys sides;
    for (int k = 0; k < n; ++k)
        sides.insert(edgeKey(2 * k, 2 * k + 1));
    KR_COMPARE_KEYS(expandEdgeRing(cylinder, {edgeKey(4, 5)}), sides);
}

void TestEdgeLoops::sphereRingStopsAtSeam()
{
    const int s = 16, r = 8;
    const Mesh sphere = makeUVSphere({1.0f, s, r});
    const auto ringVertex = [s](int ring, int j) { return 1 + (ring - 1) * (s + 1) + j; };
    // Along the equator (ring 4): the loop covers the ring's s edges and stops at the
    // duplicated seam column instead of wrapping.
    Keys equator;
    for (int j = 0; j < s; ++j)
        equator.insert(edgeKey(ringVertex(4, j), ringVertex(4, j + 1)));
    KR_COMPARE_KEYS(expandEdgeLoop(sphere, {edgeKey(ringVertex(4, 5), ringVertex(4, 6))}), equator);

    // The ring of an equator edge runs along its column from cap to cap: the cap triangles
    // end it, so rings 1 .. r-1 each give one edge.
    Keys meridianBand;
    for (int ring = 1; ring < r; ++ring)
        meridianBand.insert(edgeKey(ringVertex(ring, 5), ringVertex(ring, 6)));
    KR_COMPARE_KEYS(expandEdgeRing(sphere, {edgeKey(ringVertex(4, 5), ringVertex(4, 6))}), meridianBand);

    // The ring of a meridian edge goes round the band and stops at the open seam: s + 1 edges.
    Keys band;
    for (int j = 0; j <= s; ++j)
        band.insert(edgeKey(ringVertex(3, j), ringVertex(4, j)));
    KR_COMPARE_KEYS(expandEdgeRing(sphere, {edgeKey(ringVertex(3, 7), ringVertex(4, 7))}), band);

    // A meridian loop goes straight over each pole onto the opposite meridian (column 3 + s/2)
    // and closes as a great circle.
    const int north = 0, south = int(sphere.positions.size()) - 1;
    Keys greatCircle;
    for (const int j : {3, 3 + s / 2}) {
        greatCircle.insert(edgeKey(north, ringVertex(1, j)));
        greatCircle.insert(edgeKey(south, ringVertex(r - 1, j)));
        for (int ring = 1; ring + 1 < r; ++ring)
            greatCircle.insert(edgeKey(ringVertex(ring, j), ringVertex(ring + 1, j)));
    }
    QCOMPARE(greatCircle.size(), 2 * r);
    KR_COMPARE_KEYS(expandEdgeLoop(sphere, {edgeKey(ringVertex(3, 3), ringVertex(4, 3))}), greatCircle);
}

void TestEdgeLoops::ringStopsAtTrianglesAndBorders()
{
    // A quad strip that ends in a triangle: 0-1-2-3 quad, 2-3-4 triangle.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2, 0}};
    m.faces = {{0, 1, 2, 3}, {3, 2, 4}};
    KR_COMPARE_KEYS(expandEdgeRing(m, {edgeKey(0, 1)}), keysOf({{0, 1}, {2, 3}}));
    // The open box: the ring of a top border edge goes down the side and across the bottom.
    const Mesh box = test::openBox();
    KR_COMPARE_KEYS(expandEdgeRing(box, {edgeKey(2, 3)}), keysOf({{2, 3}, {0, 1}, {4, 5}, {6, 7}}));
}

void TestEdgeLoops::seedsNamingNoEdgeAndEmptySets()
{
    const Mesh grid = test::quadGrid(2);
    const quint64 bogus = edgeKey(0, 8);   // both are grid vertices, but no face joins them
    const quint64 outside = edgeKey(5, 99);
    QCOMPARE(expandEdgeLoop(grid, {bogus, outside}), Keys({bogus, outside}));
    QCOMPARE(expandEdgeRing(grid, {bogus, outside}), Keys({bogus, outside}));
    QVERIFY(expandEdgeLoop(grid, {}).isEmpty());
    QVERIFY(expandEdgeRing(grid, {}).isEmpty());
    QCOMPARE(expandEdgeLoop(Mesh(), {bogus}), Keys({bogus}));
    QCOMPARE(expandEdgeRing(Mesh(), {bogus}), Keys({bogus}));

    // More seeds than the ring's key budget: the walk ends early but no selected edge is lost.
    Keys many;
    for (int i = 0; i < 100005; ++i)
        many.insert(edgeKey(i, i + 1));
    QCOMPARE(expandEdgeRing(grid, many), many);
}

QTEST_GUILESS_MAIN(TestEdgeLoops)
#include "tst_edgeloops.moc"

// Extrude, inset and bevel: counts, layout, selection and messages per case, and where the
// new geometry lands.
#include "OperatorTestSupport.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"

#include <QtTest>

#include <cmath>

using namespace kr;
using namespace kr::test;

namespace {

// The outer braces are the map's initializer list and the inner ones its single key and value.
// Keys go through Latin-1, so they must be plain ASCII ids such as "distance". Rows that test a
// missing parameter pass an empty QVariantMap instead of calling this.
QVariantMap param(const char *key, const QVariant &value)
{
    return {{QString::fromLatin1(key), value}};
}

// Bypasses the table columns for tests that look at positions, corner order or attributes rather
// than counts. The lookup result is used directly, so id must name a registered operator.
OperatorResult run(const char *id, const Mesh &mesh, const EditSelection &selection,
                   const QVariantMap &params = {})
{
    return findOperator(id)->apply(mesh, selection, params);
}

// Horizontal outward direction of a point on the cube's side, for wall orientation checks.
Vec3 horizontal(const Vec3 &p)
{
    // Dropping y gives an outward direction because the test cube is centred on the Y axis: a wall
    // centred at (1, 1.125, 0) yields (1, 0, 0).
    return Vec3(p.x, 0, p.z);
}

} // namespace

// The extrude, inset and bevel slots run table rows through KR_CHECK_OPERATOR_ROW, which covers
// counts, message, selection and mesh invariants. The remaining slots call run() and look at where
// vertices land, how corners are ordered and which attributes survive. Qt Test pairs a slot with
// the _data slot of the same name, so the two must be renamed together.
class TestFaceOperators : public QObject
{
    Q_OBJECT

private slots:
    void extrude_data();
    void extrude();
    void extrudeMovesTheIslandAlongItsNormal_data();
    void extrudeMovesTheIslandAlongItsNormal();
    void extrudeAdjacentFacesMoveDiagonally();
    void extrudeCarriesMaterialsAndVertexUVsOnly();

    void inset_data();
    void inset();
    void insetShrinksByTheClampedAmount_data();
    void insetShrinksByTheClampedAmount();
    void insetCarriesMaterialsAndVertexUVsOnly();

    void bevel_data();
    void bevel();
    void bevelShrinksAndRises_data();
    void bevelShrinksAndRises();
};

void TestFaceOperators::extrude_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    // The cube has 8 vertices and 6 faces. The 4 corners of face 4 are copied, giving 12 vertices;
    // 5 unselected faces, 1 top and 4 walls give 10 faces. The top follows the unselected faces,
    // hence index 5 in the returned selection.
    QTest::newRow("one cube face") << cube << faceSelection({4}) << param("distance", 0.25)
                                   << true << 12 << 10 << "挤出 1 个面区域"
                                   << faceSelection({5});
    // Faces: 4 unselected, then top 4 + walls 5-8, then top 9 + walls 10-13.
    QTest::newRow("two opposite faces") << cube << faceSelection({4, 5}) << none << true << 16
                                        << 14 << "挤出 2 个面区域" << faceSelection({4, 9});
    // One island of 6 vertices; the shared edge gets no wall, so 6 walls.
    QTest::newRow("two adjacent faces") << cube << faceSelection({0, 4}) << none << true << 14
                                        << 12 << "挤出 1 个面区域" << faceSelection({4, 5});
    // With no unselected face, the tops start at index 0. The 9 vertices double to 18, and the
    // grid's 8 border edges give 8 walls beside the 4 tops. The 4 inner edges are shared by
    // selected faces and get none.
    QTest::newRow("whole grid") << quadGrid(2) << faceSelection({0, 1, 2, 3}) << none << true
                                << 18 << 12 << "挤出 1 个面区域"
                                << faceSelection({0, 1, 2, 3});
    // Results are laid out island by island: top 0 with walls 1-4, then top 5 with walls 6-9. That
    // is why the selected tops are not adjacent indices.
    QTest::newRow("two islands") << twoIslands() << faceSelection({0, 1}) << none << true << 16
                                 << 10 << "挤出 2 个面区域" << faceSelection({0, 5});
    // Faces 0 and 3 touch only at the centre vertex, which each island copies for itself.
    QTest::newRow("corner-touching faces") << quadGrid(2) << faceSelection({0, 3}) << none
                                           << true << 17 << 12 << "挤出 2 个面区域"
                                           << faceSelection({2, 7});
    // The top cap fan of a 4-segment cylinder: rim and centre copied, 4 rim walls.
    QTest::newRow("cylinder top cap") << makeCylinder({1, 2, 4}) << faceSelection({4, 6, 8, 10})
                                      << none << true << 15 << 16 << "挤出 1 个面区域"
                                      << faceSelection({8, 9, 10, 11});
    // Text that does not convert to a number is no refusal: the operator still runs and reports a
    // change.
    QTest::newRow("distance not a number") << cube << faceSelection({4})
                                           << param("distance", "abc") << true << 12 << 10
                                           << "挤出 1 个面区域" << faceSelection({5});
    // A zero distance still builds the copied vertices and the walls, even though the new top lies
    // exactly on the old one. The result counts as changed and has to pass the clean-result check
    // with walls of no area.
    QTest::newRow("zero distance") << cube << faceSelection({4}) << param("distance", 0.0)
                                   << true << 12 << 10 << "挤出 1 个面区域"
                                   << faceSelection({5});
    // Refusal rows take their expected counts and selection from the input, so a new row needs
    // just the selection and the message.
    addRefusalRow("nothing selected", cube, EditSelection(), "挤出需要先选择至少一个面");
    addRefusalRow("only vertices", cube, vertexSelection({0, 1}), "挤出需要先选择至少一个面");
    // The cube's faces are 0-5, so 6 and -1 both miss. A selection that holds faces, none of them
    // valid, gets its own message here, while inset answers the same case with its
    // nothing-selected text.
    addRefusalRow("stale face indices", cube, faceSelection({6, -1}), "所选面索引无效");
}

void TestFaceOperators::extrude()
{
    KR_CHECK_OPERATOR_ROW("mesh.extrude");
}

void TestFaceOperators::extrudeMovesTheIslandAlongItsNormal_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<float>("distance");
    QTest::newRow("0.25") << param("distance", 0.25) << 0.25f;
    QTest::newRow("missing") << QVariantMap() << 0.25f;
    QTest::newRow("text") << param("distance", "far") << 0.25f;
    // A value that is not finite would poison every new position: the default is used.
    QTest::newRow("NaN") << param("distance", qQNaN()) << 0.25f;
    // Infinity passes a plain not-a-number test, so it needs a row of its own.
    QTest::newRow("infinite") << param("distance", qInf()) << 0.25f;
    // A negative distance sinks the top from y = 1 to y = 0.5 and turns the walls to face the
    // other way.
    QTest::newRow("inwards") << param("distance", -0.5) << -0.5f;
    // The descriptor's maximum is 10000, but that range belongs to the editor: the operator
    // applies 20000 as given, without clamping. Inset and bevel do clamp their parameters.
    QTest::newRow("far beyond the editor range") << param("distance", 20000.0) << 20000.0f;
    QTest::newRow("zero") << param("distance", 0) << 0.0f;
}

void TestFaceOperators::extrudeMovesTheIslandAlongItsNormal()
{
    QFETCH(QVariantMap, params);
    QFETCH(float, distance);
    const Mesh cube = closedCube();
    const OperatorResult result = run("mesh.extrude", cube, faceSelection({4}), params);
    QVERIFY(result.changed);
    KR_EXPECT_CLEAN_RESULT(result);
    // The input vertices keep their indices and places; the top quad sits at y = 1 + d.
    QCOMPARE(result.mesh.positions.mid(0, 8), cube.positions);
    // Face 4 has its centre at (0, 1, 0), so a distance of 0.25 puts the new top's centre at y =
    // 1.25.
    KR_COMPARE_VEC3(centreOf(result.mesh, 5), Vec3(0, 1 + distance, 0), 1e-3f);
    // Copies are appended in the corner order of the source face, so the top reads 8, 9, 10, 11
    // and keeps the source winding.
    QCOMPARE(result.mesh.faces[5], QList<int>({8, 9, 10, 11}));
    // Unselected faces come first, unchanged.
    for (int f = 0; f < 4; ++f)
        QCOMPARE(result.mesh.faces[f], cube.faces[f]);
    // Removing face 4 closes the gap: old face 5 moves down to index 4, while faces 0-3 keep their
    // numbers.
    QCOMPARE(result.mesh.faces[4], cube.faces[5]);
    // Walls join each top edge to its copy and face outwards for a positive distance.
    for (int f = 6; f < 10; ++f) {
        const QList<int> &wall = result.mesh.faces[f];
        QCOMPARE(wall.size(), 4);
        // Corners 0 and 1 of a wall are original vertices (below 8). Corner 3 is the copy of
        // corner 0, so the quad runs along the old edge and returns along the new one.
        QVERIFY(wall[0] < 8 && wall[1] < 8);
        QCOMPARE(result.mesh.positions[wall[3]], cube.positions[wall[0]] + Vec3(0, distance, 0));
        // At distance 0 the wall has no area and its Newell vector is zero, so it has no facing to
        // test.
        if (distance == 0.0f)
            continue;
        const Vec3 n = newellVector(result.mesh.positions.constData(), result.mesh.positions.size(),
                                    wall.constData(), wall.size());
        // The sign of the dot product is enough: positive means the wall faces away from the
        // cube's axis. Going inwards keeps the corner order but puts the copies below the edge,
        // which reverses the normal.
        const float facing = n.dot(horizontal(centreOf(result.mesh, f)));
        QVERIFY2(distance > 0 ? facing > 0 : facing < 0, qPrintable(QString::number(f)));
    }
}

void TestFaceOperators::extrudeAdjacentFacesMoveDiagonally()
{
    const Mesh cube = closedCube();
    // Faces 0 (+Z) and 4 (+Y) share an edge and so form one island, which moves as a whole along
    // their average normal instead of splitting open at the edge.
    const OperatorResult result = run("mesh.extrude", cube, faceSelection({0, 4}));
    // New vertices in order of first use: face 0 gives 0, 1, 2, 3 -> 8..11, face 4 adds 7, 6.
    const float s = 0.25f * 0.70710678f;
    // The direction is (0, 0.7071, 0.7071), so the default distance of 0.25 adds s = 0.1768 to
    // both y and z. Vertex 13 is the copy of vertex 6 at (-1, 1, -1).
    KR_COMPARE_VEC3(result.mesh.positions[13], Vec3(-1, 1 + s, -1 + s), 1e-6f);
    KR_COMPARE_VEC3(result.mesh.positions[8], Vec3(-1, -1 + s, 1 + s), 1e-6f);
    QCOMPARE(result.mesh.faces[4], QList<int>({8, 9, 10, 11}));
    // Face 4 reuses copies 11 and 10, made for face 0, so the two tops stay joined along the
    // shared edge.
    QCOMPARE(result.mesh.faces[5], QList<int>({11, 10, 12, 13}));
    // No wall along the shared edge {2, 3}.
    for (const QList<int> &face : result.mesh.faces)
        QVERIFY(!(face.contains(2) && face.contains(3)));
}

void TestFaceOperators::extrudeCarriesMaterialsAndVertexUVsOnly()
{
    const Mesh cube = dressedCube();
    QVERIFY(cube.hasFaceUVs());
    const OperatorResult result = run("mesh.extrude", cube, faceSelection({4}));
    KR_EXPECT_CLEAN_RESULT(result);
    // Per-corner UVs are dropped as a whole rather than kept for the faces that did not change.
    QVERIFY(result.mesh.faceUVs.isEmpty());
    // Material is face index + 1. Unselected faces 0-3 and 5 give 1, 2, 3, 4, 6; the top and the
    // four walls inherit 5 from face 4.
    QCOMPARE(result.mesh.faceMaterials, QList<int>({1, 2, 3, 4, 6, 5, 5, 5, 5, 5}));
    const QList<int> top = cube.faces[4];
    // A copied vertex takes the UV of the corner it came from, so vertex 8 + k matches corner k of
    // the source face.
    for (int k = 0; k < 4; ++k)
        QCOMPARE(result.mesh.uvs[8 + k], cube.uvs[top[k]]);
}

void TestFaceOperators::inset_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    // Faces: 5 unselected, 4 ring quads, then the inner quad.
    QTest::newRow("one cube face") << cube << faceSelection({4}) << param("amount", 0.15) << true
                                   << 12 << 10 << "内插 1 个面" << faceSelection({9});
    // Neighbours each get a full ring, the shared edge included.
    QTest::newRow("two adjacent faces") << cube << faceSelection({0, 4}) << none << true << 16
                                        << 14 << "内插 2 个面" << faceSelection({8, 13});
    // Four faces with 4 fresh corners add 16 vertices to the 9. Blocks of 4 ring quads and 1 inner
    // quad put the inner faces at 4, 9, 14 and 19.
    QTest::newRow("whole grid") << quadGrid(2) << faceSelection({0, 1, 2, 3}) << none << true
                                << 25 << 20 << "内插 4 个面" << faceSelection({4, 9, 14, 19});
    // A quad and a triangle of a cylinder: rings of 4 and 3 quads.
    QTest::newRow("cylinder quad and triangle") << makeCylinder({1, 2, 4}) << faceSelection({0, 4})
                                                << none << true << 17 << 19 << "内插 2 个面"
                                                << faceSelection({14, 18});
    // The faces are picked as 1, 0, but the output follows face index, so the inner quads are 4
    // and 9 either way.
    QTest::newRow("two islands") << twoIslands() << faceSelection({1, 0}) << none << true << 16
                                 << 10 << "内插 2 个面" << faceSelection({4, 9});
    addRefusalRow("nothing selected", cube, EditSelection(), "内插面需要先选择至少一个面");
    // Inset does not derive faces from edges, unlike bevel, so an edge selection is refused.
    addRefusalRow("only edges", cube, edgeSelection({{2, 3}}), "内插面需要先选择至少一个面");
    addRefusalRow("stale face index", cube, faceSelection({12}), "内插面需要先选择至少一个面");
}

void TestFaceOperators::inset()
{
    KR_CHECK_OPERATOR_ROW("mesh.inset");
}

void TestFaceOperators::insetShrinksByTheClampedAmount_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<float>("keep");
    QTest::newRow("0.15") << param("amount", 0.15) << 0.85f;
    QTest::newRow("missing") << QVariantMap() << 0.85f;
    QTest::newRow("not a number") << param("amount", "lots") << 0.85f;
    QTest::newRow("NaN") << param("amount", qQNaN()) << 0.85f;
    // keep is 1 minus the clamped amount. Without the upper clamp, an amount of 2 would give -1
    // and turn the inner face through its centre.
    QTest::newRow("2 clamps to 0.95") << param("amount", 2.0) << 0.05f;
    QTest::newRow("0 clamps to 0.001") << param("amount", 0) << 0.999f;
    QTest::newRow("negative clamps to 0.001") << param("amount", -3) << 0.999f;
}

void TestFaceOperators::insetShrinksByTheClampedAmount()
{
    QFETCH(QVariantMap, params);
    QFETCH(float, keep);
    const Mesh cube = closedCube();
    const OperatorResult result = run("mesh.inset", cube, faceSelection({4}), params);
    KR_EXPECT_CLEAN_RESULT(result);
    // Inner face: area (1 - amount)^2 of the source face's, in its plane, facing the same way.
    const QList<int> &inner = result.mesh.faces[9];
    QCOMPARE(inner, QList<int>({8, 9, 10, 11}));
    // Lengths scale by keep, so area scales by its square: 0.85 leaves 0.7225 of the source area.
    // The ratio makes the check independent of the cube's size.
    QVERIFY(nearlyEqual(areaOf(result.mesh, 9) / areaOf(cube, 4), keep * keep, 1e-5f));
    KR_COMPARE_VEC3(result.mesh.faceNormal(9), Vec3(0, 1, 0), 1e-6f);
    const QList<int> &source = cube.faces[4];
    for (int k = 0; k < 4; ++k) {
        const Vec3 p = cube.positions[source[k]];
        KR_COMPARE_VEC3(result.mesh.positions[8 + k], Vec3(0, 1, 0) + (p - Vec3(0, 1, 0)) * keep,
                        1e-6f);
        // Ring quad k joins corner k and k+1 to their inner copies.
        const int j = (k + 1) % 4;
        // Old edge first, then the copies in reverse, keeps the ring wound like its source. For k
        // = 3, j wraps to 0 and the quad is source[3], source[0], 8, 11.
        QCOMPARE(result.mesh.faces[5 + k], QList<int>({source[k], source[j], 8 + j, 8 + k}));
    }
}

void TestFaceOperators::insetCarriesMaterialsAndVertexUVsOnly()
{
    const Mesh cube = dressedCube();
    // Face 4 is listed before face 1 on purpose: the output must still come in index order.
    const OperatorResult result = run("mesh.inset", cube, faceSelection({4, 1}));
    KR_EXPECT_CLEAN_RESULT(result);
    QVERIFY(result.mesh.faceUVs.isEmpty());
    // Unselected faces first; then face 1 (material 2) and face 4 (material 5) in index order.
    QCOMPARE(result.mesh.faceMaterials,
             QList<int>({1, 3, 4, 6, 2, 2, 2, 2, 2, 5, 5, 5, 5, 5}));
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(result.mesh.uvs[8 + k], cube.uvs[cube.faces[1][k]]);
        QCOMPARE(result.mesh.uvs[12 + k], cube.uvs[cube.faces[4][k]]);
    }
}

void TestFaceOperators::bevel_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    QTest::newRow("one face of a unit cube") << makeCube({1, 1, 1}) << faceSelection({4})
                                             << param("width", 0.12) << true << 12 << 10
                                             << "倒角 1 个面" << faceSelection({9});
    // The two faces sharing the edge; the edge stays selected.
    QTest::newRow("edge selection") << cube << edgeSelection({{3, 2}}) << none << true << 16
                                    << 14 << "倒角 2 个面" << edgeSelection({{2, 3}});
    // Three faces meet at a cube corner. Each adds 4 vertices (8 + 12 = 20) and becomes 5 faces (3
    // unselected + 15 = 18).
    QTest::newRow("vertex selection") << cube << vertexSelection({0}) << none << true << 20 << 18
                                      << "倒角 3 个面" << vertexSelection({0});
    EditSelection faceAndEdge = faceSelection({4});
    // Edge 0-1 borders two faces other than face 4. If selected edges were added to selected
    // faces, three faces would be bevelled and the result would have 20 vertices instead of 12.
    faceAndEdge.edges.insert(edgeKey(0, 1));
    QTest::newRow("faces before edges") << cube << faceAndEdge << none << true << 12 << 10
                                        << "倒角 1 个面" << faceSelection({9});
    QTest::newRow("width not a number") << cube << faceSelection({4}) << param("width", "wide")
                                        << true << 12 << 10 << "倒角 1 个面" << faceSelection({9});
    addRefusalRow("nothing selected", cube, EditSelection(), "倒角需要选择面、边或点");
    // Vertices 0 and 2 both belong to face 0 but are not neighbours in it, so no face is derived.
    addRefusalRow("edge that is a diagonal", cube, edgeSelection({{0, 2}}),
                  "倒角需要选择面、边或点");
    addRefusalRow("stale indices", cube, faceSelection({20}), "倒角需要选择面、边或点");
    addRefusalRow("stale vertex", cube, vertexSelection({99}), "倒角需要选择面、边或点");
}

void TestFaceOperators::bevel()
{
    KR_CHECK_OPERATOR_ROW("mesh.bevel");
}

void TestFaceOperators::bevelShrinksAndRises_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<float>("ratio");
    QTest::addColumn<float>("rise");
    // Unit cube: corners lie r = sqrt(0.5) from the face centre.
    const float r = std::sqrt(0.5f);
    // r is about 0.7071, so the ratio is 0.12 / 0.7071 = 0.1697. Moving a corner by that share of
    // r brings it inwards by exactly the width, 0.12. The rise is 0.75 * 0.12 = 0.09.
    QTest::newRow("0.12") << param("width", 0.12) << 0.12f / r << 0.09f;
    QTest::newRow("missing") << QVariantMap() << 0.12f / r << 0.09f;
    // The rise is capped at 0.45 r, the ratio at 0.85.
    QTest::newRow("very wide") << param("width", 100.0) << 0.85f << 0.45f * r;
    // Width is at least 0.001: ratio clamps up to 0.02, rise 0.75 * 0.001.
    QTest::newRow("zero") << param("width", 0) << 0.02f << 0.00075f;
}

void TestFaceOperators::bevelShrinksAndRises()
{
    QFETCH(QVariantMap, params);
    QFETCH(float, ratio);
    QFETCH(float, rise);
    const Mesh cube = makeCube({1, 1, 1});
    const OperatorResult result = run("mesh.bevel", cube, faceSelection({4}), params);
    KR_EXPECT_CLEAN_RESULT(result);
    const Vec3 centre = cube.faceCenter(4);
    // Shrinking about the centre leaves the centre in place, so its whole displacement is the
    // rise.
    KR_COMPARE_VEC3(centreOf(result.mesh, 9), centre + Vec3(0, rise, 0), 1e-5f);
    const QList<int> &source = cube.faces[4];
    for (int k = 0; k < 4; ++k) {
        const Vec3 p = cube.positions[source[k]];
        // The shrink acts within the face plane and the rise along its +Y normal, so the two terms
        // can be added independently.
        KR_COMPARE_VEC3(result.mesh.positions[8 + k],
                        centre + (p - centre) * (1 - ratio) + Vec3(0, rise, 0), 1e-5f);
    }
}

// The operators work on plain mesh data, so a core application without a display is enough. The
// .moc include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFaceOperators)
#include "tst_face_operators.moc"

// Smooth, recalculate normals and flip normals: the whole-mesh operators that also run in
// object mode.
#include "OperatorTestSupport.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"

#include <QtTest>

using namespace kr;
using namespace kr::test;

namespace {

// Leaving out params passes an empty map, so the operator falls back to its own defaults.
OperatorResult run(const char *id, const Mesh &mesh, const EditSelection &selection,
                   const QVariantMap &params = {})
{
    return findOperator(id)->apply(mesh, selection, params);
}

// An invalid QVariant means the key is left out of the map, not stored as an empty value. This
// lets a row set one option alone: smoothParams({}, {}, false) yields a map holding only
// preserveBoundary, and the other two take their defaults.
QVariantMap smoothParams(const QVariant &iterations, const QVariant &strength = {},
                         const QVariant &preserve = {})
{
    QVariantMap map;
    if (iterations.isValid())
        map.insert(QStringLiteral("iterations"), iterations);
    if (strength.isValid())
        map.insert(QStringLiteral("strength"), strength);
    if (preserve.isValid())
        map.insert(QStringLiteral("preserveBoundary"), preserve);
    return map;
}

// A flat 4 x 4 grid whose centre vertex (12) is raised by 1.
Mesh bumpedGrid()
{
    // Grid vertices are numbered row by row, five to a row, so 12 is row 2, column 2. The normals
    // are recomputed after the move so that they match the bump; smoothPinsTheBoundary later
    // checks that smoothing changes them, which stale normals would make meaningless.
    Mesh mesh = quadGrid(4);
    mesh.positions[12].y = 1.0f;
    mesh.recomputeNormals();
    return mesh;
}

// Holds only for quadGrid(4), whose rows have five vertices. For example 12 gives k = 2, j = 2 and
// is interior, while 5 gives k = 0, j = 1 and lies on the border.
bool onGridBorder(int v)
{
    const int k = v % 5, j = v / 5;
    return k == 0 || k == 4 || j == 0 || j == 4;
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row; slots
// without one run once and build their own meshes.
class TestSmoothNormals : public QObject
{
    Q_OBJECT

private slots:
    void smooth_data();
    void smooth();
    void smoothMovesCubeCornersInwards_data();
    void smoothMovesCubeCornersInwards();
    void smoothPinsTheBoundary();

    void recalculate_data();
    void recalculate();
    void flip_data();
    void flip();
    void flipReversesWindingAndCornerUVs();
};

// A row gives mesh, selection and parameters, then the expected changed flag, vertex count, face
// count, message and resulting selection. An empty selection targets the whole mesh. The number in
// the message counts targets, not vertices that moved: the bumped grid reports 25 although its 16
// border vertices are pinned by default.
void TestSmoothNormals::smooth_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const EditSelection none;
    QTest::newRow("closed cube in object mode") << cube << none << QVariantMap() << true << 8 << 6
                                                << "已平滑 8 个顶点（2 次迭代）" << none;
    QTest::newRow("bumped grid") << bumpedGrid() << none << QVariantMap() << true << 25 << 16
                                 << "已平滑 25 个顶点（2 次迭代）" << none;
    // The pass count is limited to 1 through 8, and the message reports the count used, not the
    // one asked for.
    QTest::newRow("iterations 20 runs 8") << cube << none << smoothParams(20) << true << 8 << 6
                                          << "已平滑 8 个顶点（8 次迭代）" << none;
    QTest::newRow("iterations 0 runs 1") << cube << none << smoothParams(0) << true << 8 << 6
                                         << "已平滑 8 个顶点（1 次迭代）" << none;
    QTest::newRow("iterations text runs 2") << cube << none << smoothParams("many") << true << 8
                                            << 6 << "已平滑 8 个顶点（2 次迭代）" << none;
    QTest::newRow("iterations fractional text runs 2")
        << cube << none << smoothParams("2.5") << true << 8 << 6 << "已平滑 8 个顶点（2 次迭代）"
        << none;
    // Grid face 5 is [6, 11, 12, 7]: its corners are the targets; the selection stays.
    const EditSelection face = faceSelection({5});
    QTest::newRow("selected face") << bumpedGrid() << face << QVariantMap() << true << 25 << 16
                                   << "已平滑 4 个顶点（2 次迭代）" << face;
    const EditSelection edge = edgeSelection({{12, 13}});
    QTest::newRow("selected edge") << bumpedGrid() << edge << QVariantMap() << true << 25 << 16
                                   << "已平滑 2 个顶点（2 次迭代）" << edge;
    // All four vertices of a single quad lie on the border, so it can only be smoothed with
    // preserveBoundary off. The first refusal row below is the same mesh with the default.
    QTest::newRow("open border moves when free") << quadGrid(1) << none
                                                 << smoothParams({}, {}, false) << true << 4 << 1
                                                 << "已平滑 4 个顶点（2 次迭代）" << none;

    addRefusalRow("single quad, border pinned", quadGrid(1), none,
                  "所有目标顶点都位于边界，位置未改变");
    // The centre of an even flat grid has zero displacement; the message depends on the
    // option alone.
    addRefusalRow("flat centre, border free", quadGrid(4), vertexSelection({12}), "没有顶点需要移动",
                  smoothParams({}, {}, false));
    // Vertex 12 is interior, yet the border message is expected: with pinning on, a result without
    // movement gets that text whatever the cause.
    addRefusalRow("flat centre, border pinned", quadGrid(4), vertexSelection({12}),
                  "所有目标顶点都位于边界，位置未改变");
    addRefusalRow("empty mesh", Mesh(), none, "网格为空，无法平滑");
    // Vertices alone do not count as a mesh to smooth, so this gets the same refusal as a wholly
    // empty one.
    Mesh pointsOnly;
    pointsOnly.positions = {{0, 0, 0}, {1, 0, 0}};
    pointsOnly.normals = {{0, 1, 0}, {0, 1, 0}};
    addRefusalRow("vertices without faces", pointsOnly, none, "网格为空，无法平滑");
    // The cube has vertices 0 to 7. A selection that names only missing ones is refused; it does
    // not fall back to the whole mesh as an empty selection does.
    addRefusalRow("stale selection", cube, vertexSelection({99}), "没有可平滑的顶点");
}

void TestSmoothNormals::smooth()
{
    KR_CHECK_OPERATOR_ROW("mesh.smooth");
}

void TestSmoothNormals::smoothMovesCubeCornersInwards_data()
{
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<float>("corner");
    // Each corner moves towards the mean of its three neighbours, a / 3 on every axis:
    // a' = a - s * (2a / 3) per pass.
    const float twoPasses = (1 - 0.4f * 2 / 3) * (1 - 0.4f * 2 / 3);
    QTest::newRow("defaults") << QVariantMap() << twoPasses;
    // Strength is clamped to 0.05 through 1. At 1 a corner lands exactly on the mean of its
    // neighbours, a / 3. The expected values stay float expressions because the column is declared
    // float and Qt Test requires the types to match.
    QTest::newRow("one pass, strength 3 uses 1") << smoothParams(1, 3.0) << 1.0f / 3;
    QTest::newRow("strength 0 uses 0.05") << smoothParams(1, 0.0) << 1 - 0.05f * 2 / 3;
    QTest::newRow("strength text uses 0.4") << smoothParams(1, "soft") << 1 - 0.4f * 2 / 3;
}

void TestSmoothNormals::smoothMovesCubeCornersInwards()
{
    QFETCH(QVariantMap, params);
    QFETCH(float, corner);
    const Mesh cube = closedCube();
    const OperatorResult result = run("mesh.smooth", cube, EditSelection(), params);
    KR_EXPECT_CLEAN_RESULT(result);
    QCOMPARE(result.mesh.faces, cube.faces);
    for (qsizetype v = 0; v < cube.positions.size(); ++v) {
        KR_COMPARE_VEC3(result.mesh.positions[v], cube.positions[v] * corner, 1e-5f);
        // Scaling every corner by the same factor leaves all directions alone, so the recomputed
        // normals must equal the old ones.
        KR_COMPARE_VEC3(result.mesh.normals[v], cube.normals[v], 1e-5f);
    }
}

void TestSmoothNormals::smoothPinsTheBoundary()
{
    const Mesh grid = bumpedGrid();
    OperatorResult result = run("mesh.smooth", grid, EditSelection());
    // Pinned vertices are compared without a tolerance of the test's own, since they should not be
    // moved at all.
    for (int v = 0; v < 25; ++v)
        if (onGridBorder(v))
            QCOMPARE(result.mesh.positions[v], grid.positions[v]);
    QVERIFY(result.mesh.positions[12].y < 1.0f);
    // These are the four edge neighbours of vertex 12 (12 - 5, 12 - 1, 12 + 1, 12 + 5). They start
    // at height 0 and can only rise by being averaged with the bump.
    for (const int v : {7, 11, 13, 17})
        QVERIFY(result.mesh.positions[v].y > 0.0f);
    QVERIFY(result.mesh.normals != grid.normals);

    // With the border free, the open edges move as well.
    result = run("mesh.smooth", grid, EditSelection(), smoothParams({}, {}, false));
    // Corner 0 has only neighbours on the inner side, so averaging pulls it into the grid even
    // though the area around it is flat.
    QVERIFY(result.mesh.positions[0] != grid.positions[0]);
    // A selected border vertex with the border pinned is skipped, the rest still move.
    result = run("mesh.smooth", grid, vertexSelection({0, 12}));
    // The count is 2 because the pinned vertex 0 is still a target, though its position stays as
    // it was.
    QCOMPARE(result.message, QStringLiteral("已平滑 2 个顶点（2 次迭代）"));
    QCOMPARE(result.mesh.positions[0], grid.positions[0]);
    QVERIFY(result.mesh.positions[12].y < 1.0f);
}

void TestSmoothNormals::recalculate_data()
{
    addOperatorColumns();
    Mesh stale = closedCube();
    // Every normal is set to the same wrong direction so that an operator that did nothing could
    // not pass.
    for (Vec3 &n : stale.normals)
        n = Vec3(1, 0, 0);
    const EditSelection faces = faceSelection({1});
    QTest::newRow("object mode") << stale << EditSelection() << QVariantMap() << true << 8 << 6
                                 << "已重算法线" << EditSelection();
    QTest::newRow("ignores the face selection") << stale << faces << QVariantMap() << true << 8
                                                << 6 << "已重算法线" << faces;
    // Unlike smoothing, recalculating on an empty mesh is reported as a change, not as a refusal.
    QTest::newRow("empty mesh") << Mesh() << EditSelection() << QVariantMap() << true << 0 << 0
                                << "已重算法线" << EditSelection();
}

void TestSmoothNormals::recalculate()
{
    KR_CHECK_OPERATOR_ROW("mesh.normals.recalc");
    QFETCH(Mesh, mesh);
    const OperatorResult result = run("mesh.normals.recalc", mesh, EditSelection());
    // The whole mesh is compared, so besides matching recomputeNormals the operator must leave
    // positions, faces, UVs and materials as they were.
    Mesh expected = mesh;
    expected.recomputeNormals();
    QVERIFY(identicalMeshes(result.mesh, expected));
}

void TestSmoothNormals::flip_data()
{
    addOperatorColumns();
    const EditSelection vertices = vertexSelection({0, 3});
    QTest::newRow("object mode") << closedCube() << EditSelection() << QVariantMap() << true << 8
                                 << 6 << "已翻转法线" << EditSelection();
    // Flipping works on the whole mesh whatever is selected, and hands the selection back
    // untouched.
    QTest::newRow("ignores the vertex selection") << closedCube() << vertices << QVariantMap()
                                                  << true << 8 << 6 << "已翻转法线" << vertices;
    QTest::newRow("cylinder") << makeCylinder({1, 2, 5}) << EditSelection() << QVariantMap()
                              << true << 12 << 15 << "已翻转法线" << EditSelection();
}

void TestSmoothNormals::flip()
{
    KR_CHECK_OPERATOR_ROW("mesh.normals.flip");
}

void TestSmoothNormals::flipReversesWindingAndCornerUVs()
{
    const Mesh cube = dressedCube();
    const OperatorResult once = run("mesh.normals.flip", cube, EditSelection());
    KR_EXPECT_CLEAN_RESULT(once);
    // Checked before the loop, which indexes faceUVs by face.
    QVERIFY(once.mesh.hasFaceUVs());
    for (qsizetype f = 0; f < cube.faces.size(); ++f) {
        // The corner list must be fully reversed: [a, b, c, d] becomes [d, c, b, a]. Keeping a
        // first, as in [a, d, c, b], would turn the face just as well but fail here. The corner
        // UVs are reversed in the same way so that each stays with its vertex.
        QCOMPARE(once.mesh.faces[f], QList<int>(cube.faces[f].crbegin(), cube.faces[f].crend()));
        QCOMPARE(once.mesh.faceUVs[f],
                 QList<Vec2>(cube.faceUVs[f].crbegin(), cube.faceUVs[f].crend()));
        KR_COMPARE_VEC3(once.mesh.faceNormal(int(f)), -cube.faceNormal(int(f)), 1e-6f);
    }
    for (qsizetype v = 0; v < cube.positions.size(); ++v)
        KR_COMPARE_VEC3(once.mesh.normals[v], -cube.normals[v], 1e-6f);
    // Materials are stored per face and these UVs per vertex; flipping reorders neither faces nor
    // vertices, so both lists stay equal.
    QCOMPARE(once.mesh.faceMaterials, cube.faceMaterials);
    QCOMPARE(once.mesh.uvs, cube.uvs);

    // Reversing and negating are their own inverses, so a second flip must restore the input
    // exactly, including the order of corners.
    const OperatorResult twice = run("mesh.normals.flip", once.mesh, EditSelection());
    QVERIFY(identicalMeshes(twice.mesh, cube));
}

QTEST_GUILESS_MAIN(TestSmoothNormals)
#include "tst_smooth_normals.moc"

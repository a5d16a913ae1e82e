#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "modifiers/ArrayModifier.h"
#include "geometry/MeshWeld.h"
#include "modifiers/MirrorModifier.h"

#include <QtTest>

#include <limits>

using namespace kr;
using kr::test::nearlyEqual;

namespace {

using Params = QMap<QString, QVariant>;

Mesh mirror(const Mesh &mesh, const Params &params = {})
{
    return MirrorModifier().evaluate(mesh, params, ModifierContext());
}

Mesh arrayOf(const Mesh &mesh, const Params &params = {})
{
    return ArrayModifier().evaluate(mesh, params, ModifierContext());
}

// quadGrid(2) moved to x in [0, 2]: its three vertices at x = 0 lie on the plane X = 0.
Mesh halfSheetOnPlane()
{
    Mesh m = test::quadGrid(2);
    for (Vec3 &p : m.positions)
        p = Vec3(p.z, p.x, 0.5f); // x = row, y = column: vertices of row 0 sit at x = 0
    m.recomputeNormals();
    return m;
}

// `count` triangles that all reuse one shared index list (cheap even for a million faces).
Mesh manyTriangles(int count)
{
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const QList<int> tri = {0, 1, 2};
    m.faces = QList<QList<int>>(count, tri);
    m.faceMaterials = QList<int>(count, 0);
    m.recomputeNormals();
    return m;
}

} // namespace

class TestMirrorArray : public QObject
{
    Q_OBJECT

private slots:
    void mirrorIsInputFollowedByReflection_data();
    void mirrorIsInputFollowedByReflection();
    void mirrorMergesOnThePlane();
    void mirrorMergeFlag_data();
    void mirrorMergeFlag();
    void mirrorCarriesUVsAndMaterials();
    void arrayCopies_data();
    void arrayCopies();
    void arrayLayoutOffsetsAndUVs();
    void weldMergesCoincidentCorners();
    void weldEdgeCases();
    void weldStopsWhenCancelled();
    void weldVertexUVsBecomeCornerUVs();
    void descriptors();
};

void TestMirrorArray::mirrorIsInputFollowedByReflection_data()
{
    QTest::addColumn<QVariant>("axis");
    QTest::addColumn<int>("expectedAxis");
    QTest::newRow("absent") << QVariant() << 0;
    QTest::newRow("X") << QVariant(0) << 0;
    QTest::newRow("Y") << QVariant(1) << 1;
    QTest::newRow("Z") << QVariant(2) << 2;
    QTest::newRow("5 clamps to Z") << QVariant(5) << 2;
    QTest::newRow("-1 clamps to X") << QVariant(-1) << 0;
    QTest::newRow("text falls back to X") << QVariant(QStringLiteral("z")) << 0;
    QTest::newRow("infinite falls back to X") << QVariant(qInf()) << 0;
}

void TestMirrorArray::mirrorIsInputFollowedByReflection()
{
    QFETCH(QVariant, axis);
    QFETCH(int, expectedAxis);
    // A cube off the origin, so that no vertex is near any plane.
    Mesh cube = test::closedCube();
    for (Vec3 &p : cube.positions)
        p += Vec3(3, 4, 5);
    Params params;
    if (axis.isValid())
        params.insert(QStringLiteral("axis"), axis);
    const Mesh out = mirror(cube, params);
    KR_EXPECT_VALID_MESH(out);

    const int v = int(cube.positions.size()), f = int(cube.faces.size());
    QCOMPARE(out.positions.size(), 2 * v);
    QCOMPARE(out.faces.size(), 2 * f);
    QCOMPARE(out.positions.mid(0, v), cube.positions);
    QCOMPARE(out.faces.mid(0, f), cube.faces);
    for (int j = 0; j < v; ++j) {
        Vec3 reflected = cube.positions[j];
        reflected[expectedAxis] = -reflected[expectedAxis];
        QCOMPARE(out.positions[v + j], reflected);
    }
    for (int k = 0; k < f; ++k) {
        QList<int> reversed;
        for (int c = int(cube.faces[k].size()) - 1; c >= 0; --c)
            reversed.append(cube.faces[k][c] + v);
        QCOMPARE(out.faces[f + k], reversed);
        // Reversed corners keep the reflected cube facing outwards.
        Vec3 centre = Vec3(3, 4, 5);
        centre[expectedAxis] = -centre[expectedAxis];
        QVERIFY(out.faceNormal(f + k).dot(out.faceCenter(f + k) - centre) > 0);
    }
}

void TestMirrorArray::mirrorMergesOnThePlane()
{
    // The centred cube has no vertex within 1e-5 of X = 0: nothing is shared.
    const Mesh cube = mirror(test::closedCube());
    QCOMPARE(cube.positions.size(), 16);
    QCOMPARE(cube.faces.size(), 12);

    const Mesh half = halfSheetOnPlane();
    const Mesh merged = mirror(half);
    KR_EXPECT_VALID_MESH(merged);
    QCOMPARE(merged.positions.size(), 9 + 6);
    QCOMPARE(merged.faces.size(), 8);
    // The mirrored faces reuse the plane vertices 0, 1, 2.
    int sharedCorners = 0;
    for (int k = 4; k < 8; ++k)
        for (const int i : merged.faces[k])
            sharedCorners += i < 3;
    QCOMPARE(sharedCorners, 4); // faces 0 and 1 touch the plane row with two corners each
    // Within 1e-5 still merges; exactly 1e-5 does not.
    Mesh nearPlane = half;
    nearPlane.positions[0].x = 9e-6f;
    nearPlane.positions[1].x = -1e-5f;
    QCOMPARE(mirror(nearPlane).positions.size(), 9 + 7);

    const Mesh separate = mirror(half, {{QStringLiteral("merge"), false}});
    KR_EXPECT_VALID_MESH(separate);
    QCOMPARE(separate.positions.size(), 18);
    for (int k = 4; k < 8; ++k)
        for (const int i : separate.faces[k])
            QVERIFY(i >= 9);

    // A face lying in the plane is mirrored onto the same vertices with the opposite winding.
    Mesh flat;
    flat.positions = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    addFace(flat, {0, 1, 2}, 0);
    const Mesh flatOut = mirror(flat);
    QCOMPARE(flatOut.positions.size(), 3);
    QCOMPARE(flatOut.faces, QList<QList<int>>({{0, 1, 2}, {2, 1, 0}}));

    // No faces: unchanged.
    Mesh loose;
    loose.positions = {{1, 2, 3}};
    QCOMPARE(mirror(loose).positions, loose.positions);
}

void TestMirrorArray::mirrorMergeFlag_data()
{
    // A number above 0.5 merges; absent, text and non-finite values keep the default (merge).
    QTest::addColumn<QVariant>("merge");
    QTest::addColumn<int>("vertices");
    QTest::newRow("absent") << QVariant() << 15;
    QTest::newRow("true") << QVariant(true) << 15;
    QTest::newRow("false") << QVariant(false) << 18;
    QTest::newRow("1") << QVariant(1) << 15;
    QTest::newRow("0.5") << QVariant(0.5) << 18;
    QTest::newRow("-1") << QVariant(-1) << 18;
    QTest::newRow("NaN") << QVariant(qQNaN()) << 15;
    QTest::newRow("infinite") << QVariant(-qInf()) << 15;
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << 15;
}

void TestMirrorArray::mirrorMergeFlag()
{
    QFETCH(QVariant, merge);
    QFETCH(int, vertices);
    Params params;
    if (merge.isValid())
        params.insert(QStringLiteral("merge"), merge);
    const Mesh out = mirror(halfSheetOnPlane(), params);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.positions.size(), vertices);
}

void TestMirrorArray::mirrorCarriesUVsAndMaterials()
{
    // Corner UVs are reversed with their corners; per-vertex UVs are copied for new vertices.
    Mesh m = halfSheetOnPlane();
    for (const Vec3 &p : m.positions)
        m.uvs.append(Vec2(p.x, p.y));
    m.faceMaterials = {1, 2, 3};   // one short: the fourth face counts as material 0
    const Mesh out = mirror(m);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.uvs.size(), out.positions.size());
    QCOMPARE(out.faceMaterials, QList<int>({1, 2, 3, 0, 1, 2, 3, 0}));
    QVERIFY(out.faceUVs.isEmpty());
    for (int j = 0; j < m.positions.size(); ++j)
        if (m.positions[j].x != 0)
            QVERIFY(out.uvs.contains(m.uvs[j]));

    Mesh withCorners = m;
    withCorners.ensureFaceUVsFromVertexUVs();
    const Mesh out2 = mirror(withCorners);
    KR_EXPECT_VALID_MESH(out2);
    QVERIFY(out2.hasFaceUVs());
    for (int k = 0; k < 4; ++k) {
        QList<Vec2> reversed = withCorners.faceUVs[k];
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(out2.faceUVs[4 + k], reversed);
    }
}

void TestMirrorArray::arrayCopies_data()
{
    QTest::addColumn<int>("faces");
    QTest::addColumn<QVariant>("count");
    QTest::addColumn<int>("copies");
    QTest::newRow("cube, absent") << 6 << QVariant() << 3;
    QTest::newRow("cube, text") << 6 << QVariant(QStringLiteral("many")) << 3;
    // Non-finite counts are treated as absent (the default 3), not as 0.
    QTest::newRow("cube, NaN") << 6 << QVariant(qQNaN()) << 3;
    QTest::newRow("cube, infinite") << 6 << QVariant(qInf()) << 3;
    QTest::newRow("cube, 1") << 6 << QVariant(1) << 1;
    QTest::newRow("cube, 0") << 6 << QVariant(0) << 1;
    QTest::newRow("cube, -3") << 6 << QVariant(-3) << 1;
    QTest::newRow("cube, 100") << 6 << QVariant(100) << 64;
    QTest::newRow("one face, 40") << 1 << QVariant(40) << 40;
    QTest::newRow("1000001 faces, 5") << 1000001 << QVariant(5) << 1;
    QTest::newRow("400000 faces, 5") << 400000 << QVariant(5) << 5;
    QTest::newRow("500001 faces, 5") << 500001 << QVariant(5) << 3;
}

void TestMirrorArray::arrayCopies()
{
    QFETCH(int, faces);
    QFETCH(QVariant, count);
    QFETCH(int, copies);
    const Mesh input = faces == 6 ? test::closedCube() : manyTriangles(faces);
    Params params;
    if (count.isValid())
        params.insert(QStringLiteral("count"), count);
    const Mesh out = arrayOf(input, params);
    QCOMPARE(out.faces.size(), qsizetype(faces) * copies);
    QCOMPARE(out.positions.size(), input.positions.size() * copies);
    QCOMPARE(out.faceMaterials.size(), out.faces.size());
    QCOMPARE(out.normals.size(), out.positions.size());
    if (copies == 1)
        QVERIFY(out.faces.constData() == input.faces.constData()); // the input itself
}

void TestMirrorArray::arrayLayoutOffsetsAndUVs()
{
    Mesh cube = test::seamedCube();
    for (const Vec3 &p : cube.positions)
        cube.uvs.append(Vec2(p.x, p.y));
    cube.faceMaterials = {0, 1, 2};  // short list: the rest count as material 0
    const Mesh out = arrayOf(cube, {{QStringLiteral("count"), 3},
                                    {QStringLiteral("offsetY"), 0.5},
                                    {QStringLiteral("offsetZ"), QStringLiteral("x")}});
    KR_EXPECT_VALID_MESH(out);
    const int v = int(cube.positions.size()), f = int(cube.faces.size());
    for (int i = 0; i < 3; ++i) {
        // Default X offset 2.4, Y 0.5, unreadable Z → 0; computed in single precision.
        const Vec3 shift = Vec3(2.4f, 0.5f, 0.0f) * float(i);
        for (int j = 0; j < v; ++j)
            QCOMPARE(out.positions[i * v + j], cube.positions[j] + shift);
        for (int k = 0; k < f; ++k) {
            QList<int> moved = cube.faces[k];
            for (int &c : moved)
                c += i * v;
            QCOMPARE(out.faces[i * f + k], moved);
            QCOMPARE(out.faceMaterials[i * f + k], k < 3 ? k : 0);
        }
        QCOMPARE(out.uvs.mid(i * v, v), cube.uvs);
    }
    QVERIFY(out.faceUVs.isEmpty());

    Mesh withCorners = cube;
    withCorners.ensureFaceUVsFromVertexUVs();
    const Mesh out2 = arrayOf(withCorners, {{QStringLiteral("count"), 2}});
    KR_EXPECT_VALID_MESH(out2);
    QCOMPARE(out2.faceUVs.mid(f, f), withCorners.faceUVs);
    QCOMPARE(out2.positions[v], cube.positions[0] + Vec3(2.4f, 0, 0));

    // Non-finite offsets are treated as absent: X takes its default 2.4, Y and Z 0.
    const Mesh out3 = arrayOf(cube, {{QStringLiteral("count"), 2},
                                     {QStringLiteral("offsetX"), qQNaN()},
                                     {QStringLiteral("offsetY"), qInf()},
                                     {QStringLiteral("offsetZ"), -qInf()}});
    KR_EXPECT_VALID_MESH(out3);
    QCOMPARE(out3.positions[v], cube.positions[0] + Vec3(2.4f, 0, 0));
}

void TestMirrorArray::weldMergesCoincidentCorners()
{
    // The seamed cube's 24 corners collapse to 8; per-vertex UVs survive as corner UVs.
    Mesh cube = test::seamedCube();
    for (int i = 0; i < cube.positions.size(); ++i)
        cube.uvs.append(Vec2(float(i), 0));
    const Mesh out = weldByPosition(cube, 1e-5f);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.positions.size(), 8);
    QCOMPARE(out.faces.size(), 6);
    QVERIFY(out.uvs.isEmpty());
    QVERIFY(out.hasFaceUVs());
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(out.faceUVs[f][k], cube.uvs[cube.faces[f][k]]);
            QCOMPARE(out.positions[out.faces[f][k]], cube.positions[cube.faces[f][k]]);
        }
    QCOMPARE(out.normals.size(), 8);
    // The welded cube is closed: every edge has two faces.
    for (const MeshEdge &e : out.buildEdges())
        QCOMPARE(e.faces.size(), 2);
}

void TestMirrorArray::weldStopsWhenCancelled()
{
    // 201 × 201 vertices: the query is asked part-way through, not only before or after.
    const Mesh grid = test::quadGrid(200);
    int asked = 0;
    const Mesh stopped = weldByPosition(grid, 1e-5f, [&asked] { return ++asked >= 3; });
    QCOMPARE(asked, 3);
    QVERIFY(stopped.positions.isEmpty() && stopped.faces.isEmpty());

    // A query that never answers true changes nothing in the result.
    int polls = 0;
    const Mesh full = weldByPosition(grid, 1e-5f, [&polls] { return ++polls < 0; });
    QVERIFY(polls > 3);
    const Mesh plain = weldByPosition(grid, 1e-5f);
    QCOMPARE(full.positions.size(), plain.positions.size());
    QCOMPARE(full.faces, plain.faces);
    QCOMPARE(full.normals, plain.normals);

    // The last question comes while the normals are computed: a stop there still gives an
    // empty mesh, not one with half-finished normals.
    int last = 0;
    const Mesh late = weldByPosition(grid, 1e-5f, [&last, polls] { return ++last >= polls; });
    QCOMPARE(last, polls);
    QVERIFY(late.positions.isEmpty() && late.faces.isEmpty() && late.normals.isEmpty());
}

void TestMirrorArray::weldVertexUVsBecomeCornerUVs()
{
    // Per-vertex UVs give the corner UVs that Mesh::ensureFaceUVsFromVertexUVs makes, also
    // for corners outside the positions, repeated corners and collapsing faces.
    Mesh m = test::quadGrid(6);
    for (qsizetype i = 0; i < m.positions.size(); ++i)
        m.uvs.append(Vec2(0.1f * float(i), 1.0f - 0.05f * float(i)));
    m.positions[8] = m.positions[9];                 // a merge: faces lose a corner
    m.faces.append({0, 1, 1000, 2});                 // a corner outside the positions
    m.faces.append({3, 3, 4, 10});                   // a repeated corner
    m.faces.append({8, 9, 9});                       // collapses: dropped
    m.faceMaterials = QList<int>(m.faces.size(), 2);
    Mesh converted = m;
    converted.ensureFaceUVsFromVertexUVs();
    converted.uvs.clear();
    QVERIFY(converted.hasFaceUVs());

    const Mesh fromVertices = weldByPosition(m, 1e-5f);
    const Mesh fromCorners = weldByPosition(converted, 1e-5f);
    QVERIFY(fromVertices.hasFaceUVs());
    QVERIFY(fromVertices.uvs.isEmpty());
    QCOMPARE(fromVertices.positions, fromCorners.positions);
    QCOMPARE(fromVertices.faces, fromCorners.faces);
    QCOMPARE(fromVertices.faceUVs, fromCorners.faceUVs);
    QCOMPARE(fromVertices.faceMaterials, fromCorners.faceMaterials);
    QCOMPARE(fromVertices.normals, fromCorners.normals);
    QCOMPARE(fromVertices.faces.size(), m.faces.size() - 1);
}

void TestMirrorArray::weldEdgeCases()
{
    const float tol = 1e-3f;
    Mesh m;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0, 1, 2 a chain 0.6 tol apart: 1 joins 0, 2 is 1.2 tol from 0 and stays (only kept
    // vertices are matched). 3, 4 are NaN and never merge. 5..8 collapse into one point.
    m.positions = {{0, 0, 0}, {0.6f * tol, 0, 0}, {1.2f * tol, 0, 0},
                   {nan, 0, 0}, {nan, 0, 0},
                   {5, 5, 5}, {5, 5, 5.0002f}, {5.0003f, 5, 5}, {5, 5.0001f, 5},
                   {0, 1, 0}, {-0.5f * tol, 0.5f * tol, -0.5f * tol}};
    addFace(m, {0, 2, 9}, 4);
    addFace(m, {5, 6, 7, 8}, 2);        // collapses: dropped
    addFace(m, {0, 1, 2, 9}, 1);        // 0 and 1 merge: a triangle remains
    addFace(m, {3, 4, 9}, 3);
    addFace(m, {10, 2, 9}, 5);          // 10 is within tol of 0 across a cell border
    const Mesh out = weldByPosition(m, tol);
    QCOMPARE(out.positions.size(), 11 - 1 - 3 - 1);
    QCOMPARE(out.faces.size(), 4);
    QCOMPARE(out.faces[0], QList<int>({0, 1, 5}));
    QCOMPARE(out.faces[1], QList<int>({0, 1, 5}));
    QCOMPARE(out.faces[2], QList<int>({2, 3, 5}));
    QCOMPARE(out.faces[3], QList<int>({0, 1, 5}));
    QCOMPARE(out.faceMaterials, QList<int>({4, 1, 3, 5}));
    QVERIFY(out.normals.isEmpty()); // the input had none
    QVERIFY(out.faceUVs.isEmpty());

    // Unhashed NaN vertices before a cell that holds a chain of two kept vertices: the chain is
    // walked past its first entry (1.27 tol apart, same cell), and the third vertex joins the
    // second one.
    Mesh gapped;
    gapped.positions = {{nan, 0, 0}, {7, 7, 7}, {nan, 1, 0}, {7.0009f, 7.0009f, 7},
                        {7.0009f, 7.0009f, 7.0001f}, {0, 0, 0}};
    addFace(gapped, {1, 3, 5}, 0);
    addFace(gapped, {0, 2, 4, 5}, 1);
    const Mesh welded = weldByPosition(gapped, tol);
    QCOMPARE(welded.positions.size(), 5);
    QCOMPARE(welded.faces[0], QList<int>({1, 3, 4}));
    QCOMPARE(welded.faces[1], QList<int>({0, 2, 3, 4}));

    // Unchanged: no faces, no vertices, tolerance 0, negative or NaN.
    for (const float bad : {0.0f, -1.0f, nan}) {
        const Mesh same = weldByPosition(test::seamedCube(), bad);
        QCOMPARE(same.positions.size(), 24);
    }
    Mesh loose;
    loose.positions = {{0, 0, 0}, {0, 0, 0}};
    QCOMPARE(weldByPosition(loose, 1.0f).positions.size(), 2);

    // Huge coordinates neither overflow the cell arithmetic nor merge distinct points.
    Mesh far;
    far.positions = {{3e38f, 0, 0}, {-3e38f, 0, 0}, {3e38f, 1, 0}, {3e38f, 0, 0}};
    addFace(far, {0, 1, 2}, 0);
    addFace(far, {3, 1, 2}, 0);
    const Mesh farOut = weldByPosition(far, 1e-5f);
    QCOMPARE(farOut.positions.size(), 3);
    QCOMPARE(farOut.faces[1], QList<int>({0, 1, 2}));
}

void TestMirrorArray::descriptors()
{
    const MirrorModifier mirrorModifier;
    QCOMPARE(mirrorModifier.id(), QStringLiteral("mod.mirror"));
    QCOMPARE(mirrorModifier.name(), QStringLiteral("镜像"));
    QCOMPARE(mirrorModifier.menuOrder(), 20);
    QCOMPARE(mirrorModifier.description(),
             QStringLiteral("沿对象局部 X/Y/Z 轴镜像并合并原始网格；可选焊接镜像平面附近顶点。"));
    const QList<ModifierParameter> mp = mirrorModifier.parameters();
    QCOMPARE(mp.size(), 2);
    QCOMPARE(mp[0].id, QStringLiteral("axis"));
    QCOMPARE(mp[0].label, QStringLiteral("镜像轴"));
    QCOMPARE(mp[0].type, ParameterType::Int);
    QCOMPARE(mp[0].maximum, 2.0);
    QCOMPARE(mp[0].step, 1.0);
    QCOMPARE(mp[0].choices, QStringList({"X", "Y", "Z"}));
    QCOMPARE(mp[1].id, QStringLiteral("merge"));
    QCOMPARE(mp[1].label, QStringLiteral("焊接平面顶点"));
    QCOMPARE(mp[1].type, ParameterType::Bool);
    QCOMPARE(mp[1].defaultBool, true);
    QCOMPARE(mp[1].maximum, 1.0);
    QCOMPARE(mp[1].step, 0.1);

    const ArrayModifier arrayModifier;
    QCOMPARE(arrayModifier.id(), QStringLiteral("mod.array"));
    QCOMPARE(arrayModifier.name(), QStringLiteral("阵列"));
    QCOMPARE(arrayModifier.menuOrder(), 30);
    QCOMPARE(arrayModifier.description(),
             QStringLiteral("沿局部 XYZ 偏移复制网格，并限制总面数以防内存失控。"));
    const QList<ModifierParameter> ap = arrayModifier.parameters();
    QCOMPARE(ap.size(), 4);
    const QStringList ids = {"count", "offsetX", "offsetY", "offsetZ"};
    const QStringList labels = {"数量", "X 偏移", "Y 偏移", "Z 偏移"};
    const QList<double> defaults = {3, 2.4, 0, 0};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(ap[i].id, ids[i]);
        QCOMPARE(ap[i].label, labels[i]);
        QCOMPARE(ap[i].type, i == 0 ? ParameterType::Int : ParameterType::Double);
        QCOMPARE(ap[i].defaultValue, defaults[i]);
        QCOMPARE(ap[i].minimum, i == 0 ? 1.0 : -10000.0);
        QCOMPARE(ap[i].maximum, i == 0 ? 64.0 : 10000.0);
        QCOMPARE(ap[i].step, i == 0 ? 1.0 : 0.1);
        QCOMPARE(ap[i].decimals, 3);
    }
}

QTEST_GUILESS_MAIN(TestMirrorArray)
#include "tst_mirror_array.moc"

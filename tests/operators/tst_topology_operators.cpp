// Bridge, delete, separate and merge vertices: counts, layout, selection and messages per case,
// and the geometry that shows the edit happened in the right place.
#include "OperatorTestSupport.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"

#include <QRandomGenerator>
#include <QtTest>

#include <numeric>

using namespace kr;
using namespace kr::test;

namespace {

// Takes a QVariant rather than a number so that rows can also pass text, a negative value or
// infinity and check how the operator reads them.
QVariantMap threshold(const QVariant &value)
{
    return {{QStringLiteral("threshold"), value}};
}

// Applies one operator without any document around it. The id has to name an operator that
// findOperator knows, because its result is dereferenced straight away. The input mesh is const,
// so tests can compare the result with it afterwards.
OperatorResult run(const char *id, const Mesh &mesh, const EditSelection &selection,
                   const QVariantMap &params = {})
{
    return findOperator(id)->apply(mesh, selection, params);
}

// Three vertices on the X axis 0.008 apart (each neighbour pair within 0.01, the outer two
// 0.016 apart) and two more vertices; triangles [0, 3, 4], [2, 4, 3] and [0, 1, 4].
Mesh closeChain()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {0.008f, 0, 0}, {0.016f, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    // The first two faces use one chain vertex each and survive a merge of the chain. The third
    // uses two, so it is left with two distinct corners and has to go.
    mesh.faces = {{0, 3, 4}, {2, 4, 3}, {0, 1, 4}};
    mesh.faceMaterials = {0, 0, 0};
    mesh.recomputeNormals();
    return mesh;
}

// One triangle and the same triangle wound the other way.
Mesh twoSidedTriangle()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Both faces use the same three vertices, so a bridge from one ring to the other has no gap to
    // span.
    mesh.faces = {{0, 1, 2}, {2, 1, 0}};
    mesh.faceMaterials = {0, 0};
    mesh.recomputeNormals();
    return mesh;
}

// A triangle, and a face whose corners all lie outside the vertex list.
Mesh faceWithoutVertices()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // Only indices 0 to 2 exist, so face 1 is a valid face index with no valid corner. That
    // separates "no such face" from "face without vertices" in the refusal rows.
    mesh.faces = {{0, 1, 2}, {5, 6, 7}};
    mesh.faceMaterials = {0, 0};
    mesh.recomputeNormals();
    return mesh;
}

// A bridge quad joins A[k], A[k+1] to their partners: corners 0/3 and 1/2 are partners, i.e.
// the same place seen along `across` (the axis separating the two rings).
bool untwisted(const Mesh &mesh, const QList<int> &quad, int across)
{
    // Zeroes the component along `across` in both corners before comparing. With across = 1, (1,
    // -1, 1) and (1, 1, 1) both become (1, 0, 1) and count as partners, while a quad twisted by
    // one step differs in x or z and fails.
    auto same = [&](int a, int b) {
        Vec3 pa = mesh.positions[quad[a]];
        Vec3 pb = mesh.positions[quad[b]];
        pa[across] = 0;
        pb[across] = 0;
        return nearlyEqual(pa, pb);
    };
    // The size test has to come first: a triangle then returns false before corner 3 is read.
    return quad.size() == 4 && same(0, 3) && same(1, 2);
}

// Faces away from the point `centre`.
bool facesAway(const Mesh &mesh, int face, const Vec3 &centre)
{
    // Projects the vector from `centre` to the face centre onto the face normal. The comparison is
    // strict, so a face whose plane passes through `centre`, or one with a zero normal, does not
    // count as facing away.
    return mesh.faceNormal(face).dot(mesh.faceCenter(face) - centre) > 0.0f;
}

} // namespace

// Qt Test runs the private slots and pairs a slot with its `_data` twin by name: the twin fills a
// table and the test runs once per row. The table tests check counts, messages and selection, and
// the slots without a table check indices, positions, winding, materials and UVs on single cases.
class TestTopologyOperators : public QObject
{
    Q_OBJECT

private slots:
    void bridge_data();
    void bridge();
    void bridgeFaceRingsMakeAnOutwardTube();
    void bridgeEdgeLoopsFaceAwayFromTheirCentroid();
    void bridgeReversesAnOppositeChain();
    void bridgeMaterialsAndUVs();

    void deleteFaces_data();
    void deleteFaces();
    void deleteCompactsVertices();

    void separate_data();
    void separate();
    void separateReturnsTheFacesAsANewMesh();

    void merge_data();
    void merge();
    void mergeLayoutAndPositions();
    void mergeMatchesThePairwiseSearch();
};

void TestTopologyOperators::bridge_data()
{
    // The columns have to exist before the first row. The values of a row follow their order:
    // mesh, selection, parameters, whether the mesh changes, vertex count, face count, message and
    // resulting selection.
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    // The two caps are removed and four quads added, 6 - 2 + 4 = 8 faces. The new quads land at
    // the end as faces 4 to 7, and these are what is selected afterwards.
    QTest::newRow("two opposite cube faces") << cube << faceSelection({4, 5}) << none << true << 8
                                             << 8 << "桥接 4 条边" << faceSelection({4, 5, 6, 7});
    EditSelection loops;
    addLoop(loops, {0, 1, 2, 3});
    addLoop(loops, {4, 5, 6, 7});
    // An edge bridge removes no face, unlike a face bridge: 2 + 4 = 6. The selected edges stay
    // selected.
    QTest::newRow("borders of stacked quads") << stackedQuads() << loops << none << true << 8 << 6
                                              << "桥接 4 条边" << loops;
    EditSelection rims;
    addLoop(rims, {1, 3, 5, 7});
    addLoop(rims, {0, 2, 4, 6});
    // No vertex is added: the four new quads reuse the rim vertices, and the count of 10 includes
    // two that lie on neither rim.
    QTest::newRow("cylinder rims") << makeCylinder({1, 2, 4}) << rims << none << true << 10 << 16
                                   << "桥接 4 条边" << rims;
    EditSelection chains;
    addChain(chains, {5, 6, 7, 8, 9});
    addChain(chains, {10, 11, 12, 13, 14});
    // A chain of 5 vertices has 4 edges, so an open bridge gives 4 quads on top of the 8 faces
    // already there.
    QTest::newRow("opposite open chains") << twoStrips() << chains << none << true << 20 << 12
                                          << "桥接 4 条边" << chains;
    // One edge each is the shortest chain that can be bridged and gives a single quad, 2 + 1 = 3
    // faces.
    const EditSelection twoEdges = edgeSelection({{0, 1}, {4, 5}});
    QTest::newRow("two single edges") << stackedQuads() << twoEdges << none << true << 8 << 3
                                      << "桥接 1 条边" << twoEdges;

    addRefusalRow("a quad and a triangle", makeCylinder({1, 2, 4}), faceSelection({0, 4}),
                  "两个面的边数必须相同才能桥接");
    addRefusalRow("three faces", cube, faceSelection({0, 1, 2}), "桥接需要两个面，或两条边环/边链");
    addRefusalRow("only vertices", cube, vertexSelection({0, 1}),
                  "桥接需要两个面，或两条边环/边链");
    // Two faces are selected, so the request does count as a face bridge, but index 99 does not
    // exist and only one usable face remains.
    addRefusalRow("one valid face of two", cube, faceSelection({0, 99}), "面桥接需要恰好两个有效面");
    addRefusalRow("face without vertices", faceWithoutVertices(), faceSelection({0, 1}),
                  "面桥接需要恰好两个有效面");
    addRefusalRow("same triangle twice", twoSidedTriangle(), faceSelection({0, 1}),
                  "桥接没有生成有效面");
    // Both have four vertices, so the counts agree and the refusal can only come from mixing a
    // closed ring with an open chain.
    EditSelection loopAndChain;
    addLoop(loopAndChain, {0, 5, 6, 1});
    addChain(loopAndChain, {15, 16, 17, 18});
    addRefusalRow("loop and chain", twoStrips(), loopAndChain, "不能把闭环与开链直接桥接");
    EditSelection fourAndSix;
    addLoop(fourAndSix, {0, 5, 6, 1});
    addLoop(fourAndSix, {10, 11, 12, 17, 16, 15});
    addRefusalRow("loops of 4 and 6", twoStrips(), fourAndSix, "两条边环的顶点数必须相同（4 vs 6）");
    addRefusalRow("three chains", twoStrips(), edgeSelection({{0, 1}, {5, 6}, {15, 16}}),
                  "边桥接需要恰好两条边环/边链，当前为 3 条");
    // Vertex 12 is the middle of the 5 by 5 vertex grid and has three selected edges. A loop or
    // chain allows a vertex two at most, so there is no single way to order them.
    addRefusalRow("branch", quadGrid(4), edgeSelection({{12, 13}, {12, 11}, {12, 17}}),
                  "选中边形成分支（顶点 12），无法桥接");
    addRefusalRow("one loop", stackedQuads(), edgeSelection({{0, 1}, {1, 2}, {2, 3}, {3, 0}}),
                  "请选择至少两个边环或边链");
    // Inserting the same key again would not add an edge, so the duplicate is written as a raw key
    // with vertex 1 in the upper half and vertex 0 in the lower.
    EditSelection doubled = edgeSelection({{0, 1}, {4, 5}});
    doubled.edges.insert((quint64(1) << 32) | 0u);   // {0, 1} again, halves swapped
    addRefusalRow("duplicate edge", stackedQuads(), doubled,
                  "选中的边出现了自交或重复边，无法排序");
    addRefusalRow("edges naming no vertex", cube, edgeSelection({{40, 41}}), "无法解析边环");
    // The edge {6, 6} starts and ends at one vertex, so it is neither a closed ring nor a chain
    // with two ends, and it spoils a selection that would be fine without it.
    addRefusalRow("edge from a vertex to itself", stackedQuads(),
                  edgeSelection({{0, 1}, {4, 5}, {6, 6}}), "选中的边链不是有效闭环或两端开链");
}

void TestTopologyOperators::bridge()
{
    KR_CHECK_OPERATOR_ROW("mesh.bridge");
}

void TestTopologyOperators::bridgeFaceRingsMakeAnOutwardTube()
{
    const Mesh cube = closedCube();
    const OperatorResult result = run("mesh.bridge", cube, faceSelection({4, 5}));
    // The two caps are gone; the other faces keep their order.
    QCOMPARE(result.mesh.faces.mid(0, 4), cube.faces.mid(0, 4));
    // Bridging only rewires existing vertices, so the positions stay the same, value for value and
    // in order.
    QCOMPARE(result.mesh.positions, cube.positions);
    // The kept faces occupy 0 to 3, so the tube starts at index 4.
    for (int f = 4; f < 8; ++f) {
        const QList<int> &quad = result.mesh.faces[f];
        QVERIFY2(untwisted(result.mesh, quad, 1), qPrintable(QString::number(f)));
        // The cube is centred on the origin, so a side wound the wrong way has its normal pointing
        // back at Vec3() and fails here.
        QVERIFY(facesAway(result.mesh, f, Vec3()));
        // Two corners above y = 0 and two below show that the quad spans both rings instead of
        // lying within one of them.
        int top = 0;
        for (const int v : quad)
            top += cube.positions[v].y > 0 ? 1 : 0;
        QCOMPARE(top, 2);
    }
}

void TestTopologyOperators::bridgeEdgeLoopsFaceAwayFromTheirCentroid()
{
    const Mesh mesh = stackedQuads();
    EditSelection loops;
    addLoop(loops, {0, 1, 2, 3});
    addLoop(loops, {4, 5, 6, 7});
    const OperatorResult result = run("mesh.bridge", mesh, loops);
    QCOMPARE(result.mesh.faces.mid(0, 2), mesh.faces);   // both quads stay
    // Four quads have 16 edge uses. In a closed band the 4 vertical edges are used twice, which
    // leaves 16 - 4 = 12 distinct ones; a gap or a wrong pairing would leave more.
    QSet<quint64> bandEdges;
    for (int f = 2; f < 6; ++f) {
        QVERIFY(untwisted(result.mesh, result.mesh.faces[f], 1));
        // The point is the middle of the unit cube between the two quads, the centroid of the
        // eight loop vertices.
        QVERIFY(facesAway(result.mesh, f, Vec3(0.5f, 0.5f, 0.5f)));
        const QList<int> &q = result.mesh.faces[f];
        // The modulo closes the ring from corner 3 back to corner 0. Neighbouring quads run along
        // their shared edge in opposite directions, so the count depends on edgeKey giving one key
        // for both orders.
        for (int k = 0; k < 4; ++k)
            bandEdges.insert(edgeKey(q[k], q[(k + 1) % 4]));
    }
    // A closed band: the 4 vertical edges and both loops, 12 edges in all.
    QCOMPARE(bandEdges.size(), 12);
}

void TestTopologyOperators::bridgeReversesAnOppositeChain()
{
    const Mesh mesh = twoStrips();
    EditSelection chains;
    addChain(chains, {5, 6, 7, 8, 9});
    addChain(chains, {10, 11, 12, 13, 14});
    const OperatorResult result = run("mesh.bridge", mesh, chains);
    QCOMPARE(result.mesh.faces.size(), 12);
    // The strips' own 8 faces come first, so the bridge quads are faces 8 to 11.
    for (int f = 8; f < 12; ++f) {
        const QList<int> &quad = result.mesh.faces[f];
        // Partners share their x (the chain ran the other way and was reversed), and no quad
        // spans more than one step along the chains.
        QVERIFY2(untwisted(result.mesh, quad, 2), qPrintable(QString::number(f)));
        // The start values lie far outside the mesh, so the first corner replaces both.
        float minX = 1e9f, maxX = -1e9f;
        for (const int v : quad) {
            minX = std::min(minX, result.mesh.positions[v].x);
            maxX = std::max(maxX, result.mesh.positions[v].x);
        }
        // Neighbours on a chain are 1 apart in x. Had the second chain not been reversed, the
        // first quad would join one end to the opposite end and span 4 instead of 1.
        QCOMPARE(maxX - minX, 1.0f);
    }
}

void TestTopologyOperators::bridgeMaterialsAndUVs()
{
    // Face bridge: the first face's material; corner UVs dropped, vertex UVs kept.
    const Mesh cube = dressedCube();
    // The faces are named in the order 5, 4, yet face 4 counts as the first. Its material is 5 and
    // face 5 has 6, so the four new quads get 5.
    OperatorResult result = run("mesh.bridge", cube, faceSelection({5, 4}));
    KR_EXPECT_CLEAN_RESULT(result);
    QCOMPARE(result.mesh.faceMaterials, QList<int>({1, 2, 3, 4, 5, 5, 5, 5}));
    QVERIFY(result.mesh.faceUVs.isEmpty());
    QCOMPARE(result.mesh.uvs, cube.uvs);

    // Edge bridge: the material of the first face of the first selected edge in edge order.
    Mesh stacked = stackedQuads();
    // The two quads get different materials so that the result shows which face the bridge took
    // its material from.
    stacked.faceMaterials = {3, 7};
    EditSelection loops;
    // The loop 4 to 7 is added first on purpose. Edge order still puts {0, 1} in front, an edge of
    // face 0, so the new quads get material 3 and not 7.
    addLoop(loops, {4, 5, 6, 7});
    addLoop(loops, {0, 1, 2, 3});
    result = run("mesh.bridge", stacked, loops);
    QCOMPARE(result.mesh.faceMaterials, QList<int>({3, 7, 3, 3, 3, 3}));
}

void TestTopologyOperators::deleteFaces_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    const EditSelection empty;
    // A cube corner belongs to three faces, so removing one face leaves no vertex unused and all 8
    // stay.
    QTest::newRow("one cube face") << cube << faceSelection({0}) << none << true << 8 << 5
                                   << "删除 1 个面" << empty;
    // Every face holding one of the top vertices goes: all but the bottom.
    QTest::newRow("top vertices") << cube << vertexSelection({2, 3, 6, 7}) << none << true << 4
                                  << 1 << "删除 5 个面" << empty;
    // An edge stands for the faces on both its sides. Vertices 2 and 3 each keep their third face,
    // so no vertex is dropped.
    QTest::newRow("one edge") << cube << edgeSelection({{2, 3}}) << none << true << 8 << 4
                              << "删除 2 个面" << empty;
    // Deleting everything counts as a valid change and leaves an empty mesh; it is not refused.
    QTest::newRow("every face") << cube << faceSelection({0, 1, 2, 3, 4, 5}) << none << true << 0
                                << 0 << "删除 6 个面" << empty;
    // The edge {4, 5} borders the bottom face, which would go too if edges were read as well. The
    // expected count of one face shows that selected faces take precedence.
    EditSelection faceAndEdge = faceSelection({0});
    faceAndEdge.edges.insert(edgeKey(4, 5));
    QTest::newRow("faces before edges") << cube << faceAndEdge << none << true << 8 << 5
                                        << "删除 1 个面" << empty;
    // A corner of the 2 by 2 grid belongs to one face only, so that face goes and the corner with
    // it: 9 - 1 = 8 vertices, 4 - 1 = 3 faces.
    QTest::newRow("grid corner vertex") << quadGrid(2) << vertexSelection({0}) << none << true
                                        << 8 << 3 << "删除 1 个面" << empty;
    const QString refusal = QStringLiteral("没有可删除的面（选择一个面、边或点）");
    // No selection, a face index past 5 and a diagonal that is no side of a face each resolve to
    // zero faces, so the three rows share one message.
    addRefusalRow("nothing selected", cube, empty, refusal);
    addRefusalRow("stale face", cube, faceSelection({9}), refusal);
    addRefusalRow("diagonal edge", cube, edgeSelection({{0, 2}}), refusal);
}

void TestTopologyOperators::deleteFaces()
{
    KR_CHECK_OPERATOR_ROW("mesh.delete");
}

void TestTopologyOperators::deleteCompactsVertices()
{
    // Only the bottom face [5, 4, 1, 0] is left; its vertices renumber in their old order.
    const Mesh cube = dressedCube();
    OperatorResult result = run("mesh.delete", cube, vertexSelection({2, 3, 6, 7}));
    KR_EXPECT_CLEAN_RESULT(result);
    // The survivors 0, 1, 4 and 5 become 0, 1, 2 and 3, so corner by corner [5, 4, 1, 0] turns
    // into [3, 2, 1, 0] and the winding is kept.
    QCOMPARE(result.mesh.faces, QList<QList<int>>({{3, 2, 1, 0}}));
    QCOMPARE(result.mesh.positions, QList<Vec3>({cube.positions[0], cube.positions[1],
                                                 cube.positions[4], cube.positions[5]}));
    QCOMPARE(result.mesh.uvs, QList<Vec2>({cube.uvs[0], cube.uvs[1], cube.uvs[4], cube.uvs[5]}));
    // The bottom is face 5 of the dressed cube and carries material 6, so the material list has to
    // shrink along with the face list.
    QCOMPARE(result.mesh.faceMaterials, QList<int>({6}));
    QVERIFY(result.mesh.faceUVs.isEmpty());
    // With the sides gone, only the bottom face contributes to this vertex, so its normal points
    // straight down.
    KR_COMPARE_VEC3(result.mesh.normals[0], Vec3(0, -1, 0), 1e-6f);

    // Dropping the grid's corner vertex 0 shifts every other index down by one.
    const Mesh grid = quadGrid(2);
    result = run("mesh.delete", grid, vertexSelection({0}));
    // For example the old face [1, 4, 5, 2] becomes [0, 3, 4, 1].
    QCOMPARE(result.mesh.faces, QList<QList<int>>({{0, 3, 4, 1}, {2, 5, 6, 3}, {3, 6, 7, 4}}));
    QCOMPARE(result.mesh.positions, grid.positions.mid(1));
}

void TestTopologyOperators::separate_data()
{
    addOperatorColumns();
    const Mesh cube = closedCube();
    const QVariantMap none;
    const EditSelection empty;
    // The remaining mesh keeps all 8 vertices, because the corners of the removed top are still
    // used by the sides. The separated face gets copies of them.
    QTest::newRow("top face of a cube") << cube << faceSelection({4}) << none << true << 8 << 5
                                        << "已分离 1 个面" << empty;
    QTest::newRow("every face") << cube << faceSelection({0, 1, 2, 3, 4, 5}) << none << true << 0
                                << 0 << "已分离 6 个面" << empty;
    // Index 7 names no face. It is skipped instead of failing the whole request, and the message
    // counts only the one face that moved.
    QTest::newRow("one of two islands") << twoIslands() << faceSelection({0, 7}) << none << true
                                        << 4 << 1 << "已分离 1 个面" << empty;
    // Unlike delete, separate does not turn selected vertices into the faces around them.
    addRefusalRow("only vertices", cube, vertexSelection({0}), "分离需要先选择至少一个面");
    addRefusalRow("stale face", cube, faceSelection({6}), "分离需要先选择至少一个面");
    // Face 1 exists, so the selection itself is accepted. It is refused later, with another
    // message, because none of its corners has a vertex.
    addRefusalRow("face without vertices", faceWithoutVertices(), faceSelection({1}),
                  "没有可分离的有效面");
}

void TestTopologyOperators::separate()
{
    KR_CHECK_OPERATOR_ROW("mesh.separate");
    // The row is read once more to check the separated part. Refused rows are left out, as they
    // have no part to look at.
    QFETCH(bool, changed);
    if (changed) {
        QFETCH(Mesh, mesh);
        QFETCH(EditSelection, selection);
        const OperatorResult result = run("mesh.separate", mesh, selection);
        QCOMPARE(result.extras.size(), 1);
        // No face may be lost or end up on both sides: for the top of the cube that is 1 + 5 = 6.
        QCOMPARE(result.extras[0].faces.size() + result.mesh.faces.size(), mesh.faces.size());
    }
}

void TestTopologyOperators::separateReturnsTheFacesAsANewMesh()
{
    const Mesh cube = dressedCube();
    const OperatorResult result = run("mesh.separate", cube, faceSelection({4}));
    KR_EXPECT_CLEAN_RESULT(result);
    QCOMPARE(result.extras.size(), 1);
    const Mesh &part = result.extras[0];
    // The top quad on 4 vertices of its own, in corner order, with material and vertex UVs.
    QCOMPARE(part.faces, QList<QList<int>>({{0, 1, 2, 3}}));
    QCOMPARE(part.faceMaterials, QList<int>({5}));
    // Vertex k of the part is a copy of corner k of the old face, so its position and UV are
    // looked up through the old corner list.
    const QList<int> &top = cube.faces[4];
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(part.positions[k], cube.positions[top[k]]);
        QCOMPARE(part.uvs[k], cube.uvs[top[k]]);
        // On the cube these corners also belong to side faces. In the part the top face stands
        // alone, so its normals have to point straight up.
        KR_COMPARE_VEC3(part.normals[k], Vec3(0, 1, 0), 1e-6f);
    }
    QVERIFY(part.faceUVs.isEmpty());
    // The rest keeps every vertex (each is still used) and the other faces in order.
    QCOMPARE(result.mesh.positions, cube.positions);
    QCOMPARE(result.mesh.faces, QList<QList<int>>({cube.faces[0], cube.faces[1], cube.faces[2],
                                                   cube.faces[3], cube.faces[5]}));
    // The fifth entry, material 5, left with face 4. The others keep their order and still match
    // their faces.
    QCOMPARE(result.mesh.faceMaterials, QList<int>({1, 2, 3, 4, 6}));
    QVERIFY(result.mesh.faceUVs.isEmpty());
}

void TestTopologyOperators::merge_data()
{
    addOperatorColumns();
    const Mesh quads = splitQuads();
    const Mesh quad = quadGrid(1);
    const QVariantMap none;
    // Vertices 3 and 4 lie at the same place, one in each quad. Two vertices give way to one, 8 -
    // 2 + 1 = 7, and the merged point comes first, so vertex 0 is selected.
    QTest::newRow("shared corner") << quads << vertexSelection({3, 4}) << none << true << 7 << 2
                                   << "合并 2 个顶点，生成 1 个合并点" << vertexSelection({0});
    // The pairs {2, 5} and {3, 4} coincide but lie apart from each other, so they form two groups:
    // 8 - 4 + 2 = 6 vertices.
    QTest::newRow("shared edge") << quads << vertexSelection({2, 3, 4, 5}) << none << true << 6
                                 << 2 << "合并 4 个顶点，生成 2 个合并点"
                                 << vertexSelection({0, 1});
    // Closeness is transitive: the outer two are 0.016 apart, yet all three merge; the
    // triangle [0, 1, 4] collapses and goes.
    QTest::newRow("chain of close vertices") << closeChain() << vertexSelection({0, 1, 2}) << none
                                             << true << 3 << 2 << "合并 3 个顶点，生成 1 个合并点"
                                             << vertexSelection({0});
    // A threshold of 10 is far above the side length, so two real corners merge. The quad keeps
    // three distinct corners and lives on as a triangle.
    QTest::newRow("edge ends of a quad") << quad << vertexSelection({0, 1}) << threshold(10)
                                         << true << 3 << 1 << "合并 2 个顶点，生成 1 个合并点"
                                         << vertexSelection({0});
    // Only two distinct corners are left, so the face goes, but both vertices stay although no
    // face uses them.
    QTest::newRow("three corners of a quad") << quad << vertexSelection({0, 1, 2}) << threshold(10)
                                             << true << 2 << 0
                                             << "合并 3 个顶点，生成 1 个合并点"
                                             << vertexSelection({0});
    // Groups in the order of their smallest member: {0}, {2, 5}, {3, 4}.
    QTest::newRow("threshold 0 merges coincident only") << quads << vertexSelection({0, 2, 3, 4, 5})
                                                        << threshold(0) << true << 6 << 2
                                                        << "合并 4 个顶点，生成 2 个合并点"
                                                        << vertexSelection({1, 2});
    QTest::newRow("negative threshold acts as 0") << quads << vertexSelection({3, 4})
                                                  << threshold(-1) << true << 7 << 2
                                                  << "合并 2 个顶点，生成 1 个合并点"
                                                  << vertexSelection({0});
    QTest::newRow("threshold text means 0.01") << quads << vertexSelection({3, 4})
                                               << threshold("near") << true << 7 << 2
                                               << "合并 2 个顶点，生成 1 个合并点"
                                               << vertexSelection({0});
    addRefusalRow("one vertex", quads, vertexSelection({3}), "合并顶点需要至少选择两个顶点");
    addRefusalRow("only faces", quads, faceSelection({0, 1}), "合并顶点需要至少选择两个顶点");
    addRefusalRow("nothing close", quads, vertexSelection({0, 3}), "没有两个选中顶点落在阈值内");
    // Vertices 0 and 2 are 0.016 apart. The one between them is not selected and so cannot link
    // them, unlike in the chain row above.
    addRefusalRow("just beyond the threshold", closeChain(), vertexSelection({0, 2}),
                  "没有两个选中顶点落在阈值内");
    addRefusalRow("threshold 0 and apart", quads, vertexSelection({0, 3}),
                  "没有两个选中顶点落在阈值内", threshold(0));
    // An infinite threshold is not taken as "merge everything": it falls back to 0.01.
    addRefusalRow("infinite threshold means 0.01", quads, vertexSelection({0, 3}),
                  "没有两个选中顶点落在阈值内", threshold(qInf()));
    // Two entries are enough to pass the count check; neither names a vertex, so no pair is found.
    addRefusalRow("stale vertices", quads, vertexSelection({50, 51}),
                  "没有两个选中顶点落在阈值内");
}

void TestTopologyOperators::merge()
{
    KR_CHECK_OPERATOR_ROW("mesh.merge_vertices");
}

void TestTopologyOperators::mergeLayoutAndPositions()
{
    // Merged point first, then the unselected vertices in their old order; both quads now
    // share it.
    Mesh quads = splitQuads();
    quads.recomputeUVFromPlanar(1);
    quads.uvs[4] = Vec2(9, 9);   // the second member's UV loses to the first's
    // The selection is written as 4, 3, yet the group goes by its smallest member: vertex 3
    // supplies the UV checked below.
    OperatorResult result = run("mesh.merge_vertices", quads, vertexSelection({4, 3}));
    QCOMPARE(result.mesh.positions,
             QList<Vec3>({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 1}, {2, 0, 1},
                          {2, 0, 0}}));
    QCOMPARE(result.mesh.uvs[0], quads.uvs[3]);
    // Old vertices 3 and 4 map to 0, then 0, 1, 2 to 1, 2, 3 and 5, 6, 7 to 4, 5, 6. That turns
    // [0, 1, 2, 3] into [1, 2, 3, 0] and [4, 5, 6, 7] into [0, 4, 5, 6].
    QCOMPARE(result.mesh.faces, QList<QList<int>>({{1, 2, 3, 0}, {0, 4, 5, 6}}));

    // The chain collapses to its centroid.
    result = run("mesh.merge_vertices", closeChain(), vertexSelection({2, 0, 1}));
    // (0 + 0.008 + 0.016) / 3 = 0.008, the mean of the three members.
    KR_COMPARE_VEC3(result.mesh.positions[0], Vec3(0.008f, 0, 0), 1e-7f);
    QCOMPARE(result.mesh.faces, QList<QList<int>>({{0, 1, 2}, {0, 2, 1}}));

    // A quad [0, 2, 3, 1] losing its edge {1, 0} becomes a triangle: the closing repeat of
    // the merged point goes.
    result = run("mesh.merge_vertices", quadGrid(1), vertexSelection({0, 1}), threshold(10));
    QCOMPARE(result.mesh.faces, QList<QList<int>>({{0, 1, 2}}));
    KR_COMPARE_VEC3(result.mesh.positions[0], Vec3(0.5f, 0, 0), 1e-7f);

    // Single selected vertices keep their place among the selected ones.
    result = run("mesh.merge_vertices", splitQuads(), vertexSelection({0, 2, 3, 4, 5}),
                 threshold(0));
    // Vertex 0 is selected but has no partner, so it stays a group of one at index 0. The pairs
    // {2, 5} and {3, 4} follow as 1 and 2, then the unselected 1, 6 and 7.
    QCOMPARE(result.mesh.positions,
             QList<Vec3>({{0, 0, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {2, 0, 1}, {2, 0, 0}}));
}

void TestTopologyOperators::mergeMatchesThePairwiseSearch()
{
    // Random clouds against the plain all-pairs union: the grid search must find the same
    // groups, so the same counts.
    QRandomGenerator random(20240611);
    // At 0 only exact duplicates merge. The cloud measures 2 by 2 by 0.5 with a diagonal of about
    // 2.87, so at 3.0 all selected vertices form one group.
    for (const double limit : {0.0, 0.03, 0.1, 0.4, 3.0}) {
        for (int round = 0; round < 4; ++round) {
            Mesh mesh;
            const int n = 300;
            for (int i = 0; i < n; ++i) {
                // Snap to a coarse lattice now and then so that exact duplicates occur.
                Vec3 p(float(random.bounded(2.0)), float(random.bounded(2.0)),
                       float(random.bounded(0.5)));
                // About one point in four snaps to multiples of 0.25, for example x = 0.6 gives
                // round(2.4) / 4 = 0.5. Without these, limit 0 would hardly ever find a pair.
                if (random.bounded(4) == 0)
                    p = Vec3(std::round(p.x * 4) / 4, std::round(p.y * 4) / 4, 0);
                mesh.positions.append(p);
            }
            for (int i = 0; i + 2 < n; i += 3)
                mesh.faces.append({i, i + 1, i + 2});
            mesh.faceMaterials = QList<int>(mesh.faces.size(), 0);
            mesh.recomputeNormals();
            EditSelection selection;
            // About a third of the vertices stay unselected; they must not merge even when they
            // lie within the limit.
            for (int i = 0; i < n; ++i)
                if (random.bounded(3) != 0)
                    selection.vertices.insert(i);

            // A plain union-find: every vertex starts as its own root, and following `parent`
            // until it points to itself gives the group.
            std::vector<int> parent(n);
            std::iota(parent.begin(), parent.end(), 0);
            auto root = [&](int i) {
                while (parent[i] != i)
                    i = parent[i];
                return i;
            };
            const QList<int> chosen = selection.vertices.values();
            for (qsizetype a = 0; a < chosen.size(); ++a)
                for (qsizetype b = a + 1; b < chosen.size(); ++b) {
                    // The squared length is summed in double and compared inclusively, so at limit
                    // 0 coincident points, with d2 = 0, still join.
                    const Vec3 d = mesh.positions[chosen[a]] - mesh.positions[chosen[b]];
                    const double d2 = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
                    if (d2 <= limit * limit)
                        parent[root(chosen[a])] = root(chosen[b]);
                }
            QHash<int, int> groupSize;
            for (const int v : chosen)
                ++groupSize[root(v)];
            // A group of one is not a merge. Groups of 3, 2 and 1 give merged = 5 and points = 2.
            int merged = 0, points = 0;
            for (const int size : groupSize)
                if (size > 1) {
                    merged += size;
                    ++points;
                }

            const OperatorResult result =
                run("mesh.merge_vertices", mesh, selection, threshold(limit));
            const QString context = QStringLiteral("limit %1 round %2").arg(limit).arg(round);
            // With no group of two or more the operator has to refuse, and there is no message or
            // count to compare.
            if (points == 0) {
                QVERIFY2(!result.changed, qPrintable(context));
                continue;
            }
            QVERIFY2(result.changed, qPrintable(context));
            KR_EXPECT_CLEAN_RESULT(result);
            QCOMPARE(result.message,
                     QStringLiteral("合并 %1 个顶点，生成 %2 个合并点").arg(merged).arg(points));
            // Each group gives up its members for one point. Vertices whose triangles collapse are
            // still counted, so the formula needs no term for them.
            QCOMPARE(int(result.mesh.positions.size()), n - merged + points);
        }
    }
}

// Starts the tests without a GUI application, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTopologyOperators)
#include "tst_topology_operators.moc"

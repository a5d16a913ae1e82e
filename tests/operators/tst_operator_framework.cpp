// The operator catalogue and registry, and the shared op:: helpers the operators build on.
#include "OperatorTestSupport.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "operators/OperatorHelpers.h"

#include <QtTest>

#include <memory>

using namespace kr;
using namespace kr::test;

namespace {

// A stand-in that reuses an existing id, to provoke the duplicate refusal.
class ImpostorOperator : public MeshOperator
{
public:
    // The flag lets the test see the destructor run after ownership has been handed over. It must
    // outlive the operator, since the destructor writes through the pointer.
    explicit ImpostorOperator(bool *destroyed) : m_destroyed(destroyed) {}
    ~ImpostorOperator() override { *m_destroyed = true; }
    // Same id as the real extrude operator but a different name, so a lookup by id reveals which
    // of the two the registry holds.
    QString id() const override { return QStringLiteral("mesh.extrude"); }
    QString name() const override { return QStringLiteral("impostor"); }
    QString description() const override { return {}; }
    int menuOrder() const override { return 0; }
    OperatorResult apply(const Mesh &, const EditSelection &,
                         const QMap<QString, QVariant> &) const override
    {
        return {};
    }

private:
    bool *m_destroyed;
};

// Takes its argument by value, so sorting leaves the caller's list alone. Used where the order of
// results is not part of the contract.
QList<int> sortedCopy(QList<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// The first group of slots checks the registry and the operators' descriptions, the second checks
// the op:: helpers on small meshes whose answers can be worked out by hand. Registry slots share
// one process-wide instance, so what one changes the later ones see; Qt Test runs slots in
// declaration order, which keeps the clearing test at the end.
class TestOperatorFramework : public QObject
{
    Q_OBJECT

private slots:
    void everyOperatorIsRegisteredInMenuOrder();
    void catalogueEntries_data();
    void catalogueEntries();
    void parameterDescriptors();
    void duplicateAndNullRegistrationsAreRefused();
    void defaultResultIsEmpty();

    void averageFaceNormal();
    void bestRotatedSequence();
    void faceSelectionFiltersAndCopies();
    void connectedFaceGroups();
    void facesTouchingComponents();
    void orderedEdgeChains_data();
    void orderedEdgeChains();
    void orderedEdgeChainsOrdersAWholeLoop();

    void clearEmptiesTheRegistry();   // last: it empties the process-wide registry
};

void TestOperatorFramework::everyOperatorIsRegisteredInMenuOrder()
{
    // The list follows ascending menu order, from 10 for extrude to 90 for smooth. A new operator
    // has to be added here at its menu position, and also to the catalogue and parameter tests
    // below.
    const QStringList expected{"mesh.extrude",       "mesh.inset",         "mesh.bevel",
                               "mesh.merge_vertices", "mesh.bridge",       "mesh.delete",
                               "mesh.separate",      "mesh.normals.recalc", "mesh.normals.flip",
                               "mesh.smooth"};
    QStringList ids;
    for (const MeshOperator *op : OperatorRegistry::instance().operators())
        ids.append(op->id());
    // Comparing whole lists catches a missing, an extra and a misplaced operator at once.
    QCOMPARE(ids, expected);
    for (const QString &id : expected)
        QVERIFY2(OperatorRegistry::instance().find(id), qPrintable(id));
    // Ids are case-sensitive.
    QVERIFY(!OperatorRegistry::instance().find(QStringLiteral("mesh.Extrude")));
}

void TestOperatorFramework::catalogueEntries_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("menuOrder");
    // In this catalogue the two flags are opposites: operators that need a component selection do
    // not run in object mode, and those that need none do.
    QTest::addColumn<bool>("requiresSelection");
    QTest::addColumn<bool>("objectMode");
    QTest::addColumn<QString>("description");

    // Qt Test turns a streamed string literal into a QString, which is what the id, name and
    // description columns hold. The literals are user-visible text, so a change of wording in an
    // operator must be repeated here.
    QTest::newRow("extrude") << "mesh.extrude" << "挤出" << 10 << true << false
        << "沿所选面区域的平均法线挤出侧壁与新的顶面；支持多个互不相连的面岛。";
    QTest::newRow("inset") << "mesh.inset" << "内插面" << 20 << true << false
        << "把每个选中面独立向内缩放，并在原边界与内面之间创建一圈四边形。";
    QTest::newRow("bevel") << "mesh.bevel" << "倒角" << 30 << true << false
        << "面倒角：把所选面边界内缩并抬升，形成倾斜的倒角环。边/点选择会先推导为相邻面；并非工业级边倒角求解器。";
    QTest::newRow("merge") << "mesh.merge_vertices" << "合并顶点" << 40 << true << false
        << "把距离阈值内的选中顶点合并为一点，并清理由此产生的退化面。";
    QTest::newRow("bridge") << "mesh.bridge" << "桥接" << 50 << true << false
        << "桥接两个面或两条边环/边链。面桥接会移除源面；边桥接保留原拓扑并添加连接四边形。";
    QTest::newRow("delete") << "mesh.delete" << "删除" << 60 << true << false
        << "按当前选择删除面；边选择会删除相邻面，点选择会删除包含该点的面，随后清理悬空顶点与退化面。";
    QTest::newRow("separate") << "mesh.separate" << "分离" << 70 << true << false
        << "把所选面复制成一个新的网格对象，并从当前对象移除这些面。";
    QTest::newRow("recalc") << "mesh.normals.recalc" << "重算法线" << 80 << false << true
        << "按面绕序重新计算顶点法线，修复导入网格或编辑后的光照异常。";
    QTest::newRow("flip") << "mesh.normals.flip" << "翻转法线" << 81 << false << true
        << "反转所有面的绕序并重算法线。";
    QTest::newRow("smooth") << "mesh.smooth" << "平滑" << 90 << false << true
        << "按一环邻域做拉普拉斯平滑，可指定迭代次数与强度；默认固定网格边界，避免开放网格收缩。";
}

void TestOperatorFramework::catalogueEntries()
{
    QFETCH(QString, id);
    const MeshOperator *op = OperatorRegistry::instance().find(id);
    // Stops before op is dereferenced when an id is unknown.
    QVERIFY(op);
    QTEST(op->name(), "name");
    QTEST(op->menuOrder(), "menuOrder");
    QTEST(op->requiresComponentSelection(), "requiresSelection");
    QTEST(op->canRunInObjectMode(), "objectMode");
    QTEST(op->description(), "description");
}

void TestOperatorFramework::parameterDescriptors()
{
    struct Expected {
        const char *op;
        const char *id;
        QString label;
        ParameterType type;
        double defaultValue, minimum, maximum, step;
        int decimals;
        QString suffix;
        QString tooltip;
    };
    // Rows of one operator must be consecutive in meaning, if not in place: its first row
    // describes parameter 0, the next parameter 1, and so on. Int and Bool parameters fill the
    // same numeric fields as Double ones, so their step and decimals are compared too; the Bool
    // default of 1 means on.
    const QList<Expected> expected{
        {"mesh.extrude", "distance", "挤出距离", ParameterType::Double, 0.25, -10000, 10000, 0.05,
         3, " m", "正值沿面法线向外，负值向内。"},
        {"mesh.inset", "amount", "内缩比例", ParameterType::Double, 0.15, 0.001, 0.95, 0.01, 3, "",
         "0.001–0.95。按面尺寸比例向面中心内缩。"},
        {"mesh.bevel", "width", "倒角宽度", ParameterType::Double, 0.12, 0.001, 10000, 0.02, 3,
         " m", ""},
        {"mesh.merge_vertices", "threshold", "距离阈值", ParameterType::Double, 0.01, 0, 10000,
         0.005, 4, " m", ""},
        {"mesh.smooth", "iterations", "迭代次数", ParameterType::Int, 2, 1, 8, 1, 3, "",
         "每次迭代都使用上一轮的位置，迭代越多越平滑。"},
        {"mesh.smooth", "strength", "强度", ParameterType::Double, 0.4, 0.05, 1.0, 0.05, 2, "",
         "单次迭代向邻域质心移动的比例。"},
        {"mesh.smooth", "preserveBoundary", "固定边界", ParameterType::Bool, 1, 0, 1, 0.1, 3, "",
         "保持开放网格的边界顶点不动，防止边缘收缩。"},
    };
    // Counts the rows met so far per operator. The count serves first as the index of the
    // parameter to compare, then as the expected number of parameters.
    QHash<QString, int> seen;
    for (const Expected &e : expected) {
        const MeshOperator *op = findOperator(e.op);
        QVERIFY(op);
        const QList<OperatorParameter> params = op->parameters();
        // The post-increment yields 0 for an operator's first row. The three mesh.smooth rows
        // therefore read parameters 0, 1 and 2.
        const int index = seen[QString::fromLatin1(e.op)]++;
        // Must come before the indexing below, which has no bounds check of its own in release
        // builds.
        QVERIFY2(index < params.size(), e.id);
        const OperatorParameter &p = params[index];
        QCOMPARE(p.id, QString::fromLatin1(e.id));
        QCOMPARE(p.label, e.label);
        QCOMPARE(p.type, e.type);
        QCOMPARE(p.defaultValue, e.defaultValue);
        QCOMPARE(p.minimum, e.minimum);
        QCOMPARE(p.maximum, e.maximum);
        QCOMPARE(p.step, e.step);
        QCOMPARE(p.decimals, e.decimals);
        QCOMPARE(p.suffix, e.suffix);
        QCOMPARE(p.tooltip, e.tooltip);
    }
    // Without this pass an extra parameter at the end of a list would go unnoticed. The final
    // counts are 3 for mesh.smooth and 1 for the other four operators in the table.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        QCOMPARE(OperatorRegistry::instance().find(it.key())->parameters().size(), it.value());
    // Operators without rows in the table are listed here, so the two checks together cover the
    // ten registered ids.
    for (const char *id : {"mesh.bridge", "mesh.delete", "mesh.separate", "mesh.normals.recalc",
                           "mesh.normals.flip"})
        QVERIFY2(findOperator(id)->parameters().isEmpty(), id);
}

void TestOperatorFramework::duplicateAndNullRegistrationsAreRefused()
{
    OperatorRegistry &registry = OperatorRegistry::instance();
    // The pointer is kept to prove identity later: the refusal must leave the same object in
    // place, not an equal replacement.
    const MeshOperator *original = registry.find(QStringLiteral("mesh.extrude"));
    const qsizetype count = registry.operators().size();

    bool destroyed = false;
    // Must be set before the call. It also makes the warning mandatory, because Qt Test fails a
    // test whose expected message does not appear.
    QTest::ignoreMessage(QtWarningMsg, "Korvantis: duplicate operator id mesh.extrude ignored");
    QVERIFY(!registry.registerOperator(std::make_unique<ImpostorOperator>(&destroyed)));
    // Ownership passes to the call even when it is refused, so the impostor is gone by the end of
    // that statement and nothing leaks.
    QVERIFY(destroyed);
    QCOMPARE(registry.find(QStringLiteral("mesh.extrude")), original);
    QCOMPARE(registry.find(QStringLiteral("mesh.extrude"))->name(), QStringLiteral("挤出"));

    QVERIFY(!registry.registerOperator(nullptr));
    // Checked after both attempts, so neither the duplicate nor the null may have added an entry.
    QCOMPARE(registry.operators().size(), count);
}

void TestOperatorFramework::defaultResultIsEmpty()
{
    // An operator that returns a bare OperatorResult thus reports no change, no message and no
    // extra meshes, but also an empty mesh. A refusal therefore has to put the input mesh and
    // selection in explicitly.
    const OperatorResult result;
    QVERIFY(result.mesh.positions.isEmpty() && result.mesh.faces.isEmpty());
    QVERIFY(!result.changed);
    QVERIFY(result.selection.isEmpty());
    QVERIFY(result.message.isEmpty());
    QVERIFY(result.extras.isEmpty());
}

void TestOperatorFramework::averageFaceNormal()
{
    const Vec3 up(0, 1, 0);
    const Mesh cube = closedCube();
    // With no faces there is nothing to average, and the helper falls back to +Y. A tolerance of 0
    // asks for that exact vector rather than a computed one close to it.
    KR_COMPARE_VEC3(op::averageFaceNormal(cube, {}), up, 0.0f);
    // +Z and +Y together: their summed normals, normalised (the diagonal).
    KR_COMPARE_VEC3(op::averageFaceNormal(cube, {0, 4}), Vec3(0, 0.70710678f, 0.70710678f), 1e-6f);
    // Opposite faces cancel; an invalid index is skipped.
    KR_COMPARE_VEC3(op::averageFaceNormal(cube, {2, 3}), up, 0.0f);
    KR_COMPARE_VEC3(op::averageFaceNormal(cube, {5, 99, -1}), Vec3(0, -1, 0), 1e-6f);

    // Two opposite copies of one quad.
    Mesh twoSided = quadGrid(1);
    // Reading the corners backwards reverses the winding and so the normal. The material list has
    // to grow along with the faces to keep one entry per face.
    twoSided.faces.append(QList<int>(twoSided.faces[0].crbegin(), twoSided.faces[0].crend()));
    twoSided.faceMaterials.append(0);
    KR_COMPARE_VEC3(op::averageFaceNormal(twoSided, {0, 1}), up, 0.0f);

    // Area weighting: a big face dominates a small one.
    Mesh weighted = quadGrid(1);
    // The grid's own vertices are 0-3, so the new ones become 4, 5 and 6. With legs of 0.1 the
    // triangle has an area of just 0.005.
    weighted.positions.append({Vec3(0, 0, 0), Vec3(0.1f, 0, 0), Vec3(0.1f, 0.1f, 0)});
    weighted.faces.append({4, 5, 6});   // tiny triangle facing +Z
    weighted.faceMaterials.append(0);
    const Vec3 n = op::averageFaceNormal(weighted, {0, 1});
    // Averaging unit normals without weights would give y = z = 0.707. y above 0.99 shows the
    // weighting, and z above 0 shows that the small face still counts.
    QVERIFY(n.y > 0.99f && n.z > 0.0f);
    // A corner with an invalid vertex index is skipped, not read.
    Mesh broken = quadGrid(1);
    // The quad keeps its four valid corners, which are enough to give the normal on their own.
    broken.faces[0].append(77);
    KR_COMPARE_VEC3(op::averageFaceNormal(broken, {0}), up, 1e-6f);
}

void TestOperatorFramework::bestRotatedSequence()
{
    Mesh ring;
    ring.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    // Targets are the ring read backwards from vertex 2: the reversed ring starting at 2.
    const QList<Vec3> backwards{ring.positions[2], ring.positions[1], ring.positions[0],
                                ring.positions[3]};
    // Arguments are the target points, the ring to rotate and the mesh holding its positions. The
    // order 2, 1, 0, 3 puts each ring vertex exactly on its target, so its total distance is 0 and
    // no other order can beat it.
    QCOMPARE(op::bestRotatedSequence(backwards, {0, 1, 2, 3}, ring), QList<int>({2, 1, 0, 3}));
    // Forward rotation found as such.
    const QList<Vec3> rotated{ring.positions[1], ring.positions[2], ring.positions[3],
                              ring.positions[0]};
    QCOMPARE(op::bestRotatedSequence(rotated, {0, 1, 2, 3}, ring), QList<int>({1, 2, 3, 0}));
    // Ties: every candidate costs the same, so the ring itself (forward, start 0) wins.
    const QList<Vec3> centre(4, Vec3(0.5f, 0, 0.5f));
    QCOMPARE(op::bestRotatedSequence(centre, {0, 1, 2, 3}, ring), QList<int>({0, 1, 2, 3}));
    // Size mismatch or empty lists leave the ring as it is.
    QCOMPARE(op::bestRotatedSequence(backwards.mid(0, 3), {0, 1, 2, 3}, ring),
             QList<int>({0, 1, 2, 3}));
    QCOMPARE(op::bestRotatedSequence({}, {3, 2}, ring), QList<int>({3, 2}));
}

void TestOperatorFramework::faceSelectionFiltersAndCopies()
{
    Mesh mesh = closedCube();
    mesh.faces.append({0, 1});   // too few corners
    mesh.faceMaterials.append(0);
    // Face 6 exists but has two corners, while -3 and 40 are out of range. Faces 4 and 1 remain,
    // and the list form returns them in ascending order whatever order they were picked in.
    const EditSelection selection = faceSelection({4, 6, 1, -3, 40});
    QCOMPARE(op::selectedFaceList(mesh, selection), QList<int>({1, 4}));
    QCOMPARE(op::selectedFaceSet(mesh, selection), intSet({1, 4}));

    QCOMPARE(op::faceVertices(mesh, 0),
             QList<Vec3>({mesh.positions[0], mesh.positions[1], mesh.positions[2],
                          mesh.positions[3]}));
    // The mesh has faces 0-6 here, so index 9 gives an empty list rather than a read past the end.
    QVERIFY(op::faceVertices(mesh, 9).isEmpty());

    // Vertex copies carry the per-vertex UV only when there is one per vertex.
    Mesh withUVs = closedCube();
    withUVs.recomputeUVFromPlanar(1);
    Mesh destination;
    // The return value is the new vertex's index in the destination, 0 because it starts empty.
    // The cube's vertices are 0-7, so 8 returns -1 and appends nothing, as the single position and
    // UV below confirm.
    QCOMPARE(op::appendVertexCopy(destination, withUVs, 6), 0);
    QCOMPARE(op::appendVertexCopy(destination, withUVs, 8), -1);
    QCOMPARE(destination.positions, QList<Vec3>({withUVs.positions[6]}));
    QCOMPARE(destination.uvs, QList<Vec2>({withUVs.uvs[6]}));
    // Normals are left for a later recomputation, since they depend on the faces the copy ends up
    // in.
    QVERIFY(destination.normals.isEmpty());
    Mesh noUVs;
    QCOMPARE(op::appendVertexCopy(noUVs, closedCube(), 2), 0);
    QVERIFY(noUVs.uvs.isEmpty());

    // Face copies take the source material, 0 past the end of the material list.
    Mesh source = closedCube();
    // Two materials for six faces: face 1 finds material 4, while face 5 lies past the end and
    // gets 0.
    source.faceMaterials = {3, 4};
    Mesh target;
    // The corner list refers to vertices of the target, not of the source; just the material comes
    // from the source face. The target has no vertices at all here, so these helpers leave
    // checking the indices to the caller.
    op::appendFaceCopy(target, source, 1, {0, 1, 2});
    op::appendFaceCopy(target, source, 5, {0, 1, 2});
    op::appendFaceCopy(target, source, 9, {0, 1, 2});   // invalid face: nothing
    op::appendFaceCopy(target, source, 0, {0, 1});      // too short: nothing
    QCOMPARE(target.faceMaterials, QList<int>({4, 0}));
    // Two faces were accepted above, so the next one gets index 2. The two rejected copies left
    // neither a face nor a material behind.
    QCOMPARE(op::appendFace(target, {2, 1, 0}, 7), 2);
    QCOMPARE(target.faceMaterials.last(), 7);
}

void TestOperatorFramework::connectedFaceGroups()
{
    // 2 x 2 grid: faces 0 and 3 touch only at the centre vertex.
    const Mesh grid = quadGrid(2);
    // Faces belong together when they share an edge. A common corner is not enough, which is what
    // lets extrude move such faces as separate islands.
    QList<QList<int>> groups = op::connectedFaceGroups(grid, {0, 3});
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups[0], QList<int>({0}));
    QCOMPARE(groups[1], QList<int>({3}));
    // An L of three faces is one island, listed ascending.
    groups = op::connectedFaceGroups(grid, {3, 0, 1});
    QCOMPARE(groups, QList<QList<int>>({{0, 1, 3}}));
    // Two islands of a cube (top, bottom) and an invalid index skipped.
    groups = op::connectedFaceGroups(closedCube(), {5, 4, 12});
    QCOMPARE(groups, QList<QList<int>>({{4}, {5}}));
    // A band around a cube is one island.
    groups = op::connectedFaceGroups(closedCube(), {0, 1, 2, 3});
    QCOMPARE(groups, QList<QList<int>>({{0, 1, 2, 3}}));
    QVERIFY(op::connectedFaceGroups(grid, {}).isEmpty());
}

void TestOperatorFramework::facesTouchingComponents()
{
    const Mesh cube = closedCube();
    // Vertex 3 is a corner of three cube faces; 99 does not exist and adds nothing, without
    // spoiling the valid entry.
    QCOMPARE(op::facesTouchingVertices(cube, {3, 99}), intSet({0, 3, 4}));
    QCOMPARE(op::facesTouchingVertices(cube, {-1}), QSet<int>());
    QCOMPARE(op::facesTouchingEdges(cube, {edgeKey(2, 3)}), intSet({0, 4}));
    // Both ends lie in face 0, but an edge must join neighbouring corners. This is why bevel
    // refuses a diagonal.
    QCOMPARE(op::facesTouchingEdges(cube, {edgeKey(0, 2)}), QSet<int>());   // a diagonal
    // Each edge borders two faces and the pairs do not overlap, so the union has four. The
    // descending vertex pairs show that edgeKey ignores direction.
    QCOMPARE(op::facesTouchingEdges(cube, {edgeKey(7, 2), edgeKey(5, 4)}), intSet({1, 2, 4, 5}));
}

void TestOperatorFramework::orderedEdgeChains_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<EditSelection>("selection");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QList<int>>("chainSizes");

    EditSelection twoLoops;
    addLoop(twoLoops, {0, 1, 2, 3});
    addLoop(twoLoops, {4, 5, 6, 7});
    // A closed loop lists its first vertex once, so four edges give four entries.
    QTest::newRow("two quad borders") << twoIslands() << twoLoops << true << QString()
                                      << QList<int>{4, 4};

    EditSelection loopAndChain;
    addLoop(loopAndChain, {0, 1, 2, 3});
    addChain(loopAndChain, {4, 5, 6});
    // An open chain has one vertex more than it has edges: 4-5 and 5-6 give three entries.
    QTest::newRow("loop and open chain") << twoIslands() << loopAndChain << true << QString()
                                         << QList<int>{4, 3};

    const int c = 12;   // centre of a 4 x 4 grid
    // The grid has 5 vertices per row, so the three edges lead from vertex 12 to 13, 11 and 17. A
    // vertex with three selected neighbours has no single way on, and the message names it.
    QTest::newRow("branch") << quadGrid(4)
                            << edgeSelection({{c, c + 1}, {c, c - 1}, {c, c + 5}})
                            << false << QStringLiteral("选中边形成分支（顶点 12），无法桥接")
                            << QList<int>{};
    EditSelection single;
    addLoop(single, {0, 1, 2, 3});
    QTest::newRow("one loop") << twoIslands() << single << false
                              << QStringLiteral("请选择至少两个边环或边链") << QList<int>{};
    // The same edge twice, once under a key with its halves swapped.
    EditSelection doubled = edgeSelection({{0, 1}, {4, 5}});
    // As numbers the two keys differ, so the set keeps both, yet both name the edge 0-1. The
    // helper has to compare vertices rather than rely on the set to remove duplicates.
    doubled.edges.insert((quint64(1) << 32) | 0u);
    QTest::newRow("duplicate edge") << twoIslands() << doubled << false
                                    << QStringLiteral("选中的边出现了自交或重复边，无法排序")
                                    << QList<int>{};
    // Nothing to order is a failure without a message, so the caller has to supply its own text.
    QTest::newRow("empty") << twoIslands() << EditSelection() << false << QString()
                           << QList<int>{};
    // The mesh has 8 vertices. Edge 3-40 has one valid end but is dropped as a whole, which leaves
    // the same silent failure as an empty selection.
    QTest::newRow("no valid vertex") << twoIslands() << edgeSelection({{40, 41}, {3, 40}})
                                     << false << QString() << QList<int>{};
    // A key naming one vertex twice makes that vertex its own single neighbour: an open
    // piece with one end.
    QTest::newRow("vertex to itself") << twoIslands() << edgeSelection({{0, 1}, {4, 5}, {6, 6}})
                                      << false
                                      << QStringLiteral("选中的边链不是有效闭环或两端开链")
                                      << QList<int>{};
}

void TestOperatorFramework::orderedEdgeChains()
{
    QFETCH(Mesh, mesh);
    QFETCH(EditSelection, selection);
    QFETCH(QList<int>, chainSizes);
    // Both outputs start with leftovers so that the test shows they are reset: a failing row
    // expects no chains, and the silent failures expect an empty error.
    QList<QList<int>> chains{{42}};
    QString error = QStringLiteral("stale");
    QTEST(op::orderedEdgeChains(mesh, selection.edges, chains, &error), "ok");
    QTEST(error, "error");
    QList<int> sizes;
    for (const QList<int> &chain : chains)
        sizes.append(int(chain.size()));
    // Which chain comes first is left open, so just the sorted sizes are compared.
    QCOMPARE(sortedCopy(sizes), sortedCopy(chainSizes));
    // Every consecutive pair of a chain is a selected edge.
    for (const QList<int> &chain : chains)
        for (qsizetype k = 0; k + 1 < chain.size(); ++k)
            QVERIFY(selection.edges.contains(edgeKey(chain[k], chain[k + 1])));
}

void TestOperatorFramework::orderedEdgeChainsOrdersAWholeLoop()
{
    // The top rim of a cylinder (8 segments, top vertices 2k + 1) and an open chain along its
    // bottom rim.
    const Mesh cylinder = makeCylinder({1, 2, 8});
    EditSelection selection;
    // The modulo closes the rim: for k = 7 the edge joins 15 to 1.
    for (int k = 0; k < 8; ++k)
        selection.edges.insert(edgeKey(2 * k + 1, 2 * ((k + 1) % 8) + 1));
    addChain(selection, {0, 2, 4, 6});
    QList<QList<int>> chains;
    // The error argument is optional and is left out here.
    QVERIFY(op::orderedEdgeChains(cylinder, selection.edges, chains));
    QCOMPARE(chains.size(), 2);
    // The open chain has 4 vertices, so a length of 8 identifies the loop whichever order they
    // come in.
    const QList<int> loop = chains[0].size() == 8 ? chains[0] : chains[1];
    const QList<int> open = chains[0].size() == 8 ? chains[1] : chains[0];
    QCOMPARE(loop.size(), 8);
    for (qsizetype k = 0; k < 8; ++k)   // closed: the last vertex leads back to the first
        QVERIFY(selection.edges.contains(edgeKey(loop[k], loop[(k + 1) % 8])));
    // Start vertex and direction of the loop are free. The neighbour check above fixes the order,
    // and the set shows that no rim vertex is repeated or skipped.
    QCOMPARE(QSet<int>(loop.cbegin(), loop.cend()), intSet({1, 3, 5, 7, 9, 11, 13, 15}));
    // An open chain can be walked from either end, but it has to start at one of them.
    QVERIFY(open == QList<int>({0, 2, 4, 6}) || open == QList<int>({6, 4, 2, 0}));
}

// The registry is not filled again afterwards, so a test placed after this one would find no
// operators.
void TestOperatorFramework::clearEmptiesTheRegistry()
{
    OperatorRegistry::instance().clear();
    QVERIFY(OperatorRegistry::instance().operators().isEmpty());
    QVERIFY(!OperatorRegistry::instance().find(QStringLiteral("mesh.extrude")));
}

QTEST_GUILESS_MAIN(TestOperatorFramework)
#include "tst_operator_framework.moc"

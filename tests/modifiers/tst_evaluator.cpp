/*
 * Checks how a node's modifier stack is evaluated: which status, message, notes and mesh come back
 * for normal, degraded, failing, cyclic, too deep and cancelled runs. Small test modifiers put
 * themselves into the shared registry before main, so stacks can name them by type string next to
 * the real ones. A typical test builds a Scene, assigns entries to a node's modifiers, calls the
 * evaluator with an empty path and depth 0, and compares the result. Expected warnings have to be
 * announced before the call that emits them. The remaining tests cover the registry, the starting
 * parameter values and the scene's result cache.
 */
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "modifiers/ArrayModifier.h"
#include "modifiers/ModifierEvaluator.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <QtTest>

#include <memory>

using namespace kr;

namespace {

using Params = QMap<QString, QVariant>;

// Test-only modifier kinds, registered in this program only.
class TestModifier : public MeshModifier
{
public:
    // The kind picks both the registered id and the behaviour in evaluate(), so one class serves
    // four registry entries. A new kind needs a case in both switches and its own registration
    // object.
    enum class Kind { Reference, Error, Empty, Broken };
    explicit TestModifier(Kind kind) : m_kind(kind) {}
    QString id() const override
    {
        switch (m_kind) {
        case Kind::Reference: return QStringLiteral("test.reference");
        case Kind::Error: return QStringLiteral("test.error");
        case Kind::Empty: return QStringLiteral("test.empty");
        case Kind::Broken: return QStringLiteral("test.broken");
        }
        return QString();
    }
    // The prefix plus the id appears verbatim in expected notes, messages and warnings, for
    // example "测试test.empty". Changing it breaks those comparisons.
    QString name() const override { return QStringLiteral("测试") + id(); }
    QString description() const override { return QString(); }
    // A high order keeps the test kinds behind the program's own modifiers in the registry list;
    // registryListsAndRefusesDuplicates() checks for this exact number.
    int menuOrder() const override { return 1000; }
    QList<ModifierParameter> parameters() const override { return {}; }
    Mesh evaluate(const Mesh &input, const Params &params,
                  const ModifierContext &context) const override
    {
        switch (m_kind) {
        // Passing on the visited path and depth + 1 is what lets the evaluator notice cycles and
        // excessive nesting across nodes. With a fresh path or an unchanged depth, the cycle and
        // depth tests would recurse without end or never reach the limit.
        case Kind::Reference: {
            // Evaluates its target the way a boolean does and passes a failure on unchanged.
            const EvaluationResult target = ModifierEvaluator::evaluateNodeDetailed(
                context.scene, params.value(QStringLiteral("target")).toString(), context.visited,
                context.depth + 1);
            // Only a failed target sets the error text. An empty or degraded target leaves this
            // entry successful.
            if (target.status == EvaluationStatus::Failed)
                *context.error = target.message;
            // The target's geometry is never merged in, so a node that only references others
            // keeps its own face count, such as 6 for a cube.
            return input;
        }
        case Kind::Error:
            *context.error = QStringLiteral("故意失败");
            return input;
        case Kind::Empty:
            return Mesh();
        case Kind::Broken: {
            // The bad face goes into a copy because the input is const. A material index is
            // appended with it so that faces and faceMaterials stay the same length.
            Mesh broken = input;
            broken.faces.append({0, 0, 1});   // collapses to two corners: repaired away
            broken.faceMaterials.append(0);
            return broken;
        }
        }
        return input;
    }

private:
    Kind m_kind;
};

// These objects are constructed during static initialization, each handing its modifier over
// through a unique_ptr, so the ids can be found before the first test runs.
const ModifierRegistration referenceRegistration(
    std::make_unique<TestModifier>(TestModifier::Kind::Reference));
const ModifierRegistration errorRegistration(std::make_unique<TestModifier>(TestModifier::Kind::Error));
const ModifierRegistration emptyRegistration(std::make_unique<TestModifier>(TestModifier::Kind::Empty));
const ModifierRegistration brokenRegistration(
    std::make_unique<TestModifier>(TestModifier::Kind::Broken));

// Builds a stack entry by hand, without looking the type up, so a type that is not registered,
// such as "mod.nope", can be used too. The id derives from the type alone: two entries of one type
// in a stack share the same id.
ModifierInstance entry(const QString &type, const Params &params = {}, bool enabled = true)
{
    ModifierInstance m;
    m.id = QStringLiteral("mod_") + type;
    m.type = type;
    m.enabled = enabled;
    m.params = params;
    return m;
}

ModifierInstance reference(const QString &target)
{
    return entry(QStringLiteral("test.reference"), {{QStringLiteral("target"), target}});
}

// Operation 1, the default here, is the difference (this node minus the target);
// booleanChainDepth() passes 0 for a union.
ModifierInstance booleanOf(const QString &target, int operation = 1)
{
    return entry(QStringLiteral("mod.boolean"), {{QStringLiteral("otherNode"), target},
                                                 {QStringLiteral("operation"), operation}});
}

ModifierInstance subdivision(int levels = 1)
{
    return entry(QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), levels}});
}

// Nodes N0 … N<length> where each node's stack references the next one.
QStringList referenceChain(Scene &scene, int length)
{
    // All length + 1 nodes are created before any stack is set, because node i needs the id of
    // node i + 1. The last node keeps an empty stack and ends the chain: length 16 gives N0 to
    // N16, with N16 evaluated at depth 16.
    QStringList ids;
    for (int i = 0; i <= length; ++i)
        ids.append(scene.createMeshNode(QStringLiteral("N%1").arg(i), test::closedCube(), QString())->id);
    for (int i = 0; i < length; ++i)
        scene.node(ids[i])->modifiers = {reference(ids[i + 1])};
    return ids;
}

} // namespace

// Lets these types travel through the QVariant-based columns of the QTest data tables. The macro
// specializes a Qt template, so it has to stand at global scope with the qualified name.
Q_DECLARE_METATYPE(kr::EvaluationStatus)
Q_DECLARE_METATYPE(kr::Mesh)

class TestEvaluator : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the private slots as test functions. A slot whose name ends in _data fills the
    // table for the slot of the same name, which then runs once per row.
    void stacks_data();
    void stacks();
    void failures();
    void cycleFailsAtTheRevisitedNode();
    void depthLimit();
    void booleanCycle();
    void booleanChainDepth();
    void emptyBooleanDifferenceIsLegal();
    void statusLabels();
    void registryListsAndRefusesDuplicates();
    void initialParameterMap();
    void cancellation_data();
    void cancellation();
    void cancelledResultIsNotCached();
};

// Face counts follow from the cube's 6 quads: each subdivision level splits a quad into four, so
// one pass gives 24 and two give 96.
void TestEvaluator::stacks_data()
{
    QTest::addColumn<QList<ModifierInstance>>("stack");
    QTest::addColumn<bool>("emptySource");
    QTest::addColumn<int>("faces");
    QTest::addColumn<EvaluationStatus>("status");
    QTest::addColumn<QStringList>("notes");

    const QList<ModifierInstance> none;
    QTest::newRow("no modifiers") << none << false << 6 << EvaluationStatus::Ok << QStringList();
    QTest::newRow("no modifiers, empty source")
        << none << true << 0 << EvaluationStatus::Empty << QStringList();
    QTest::newRow("all disabled")
        << QList<ModifierInstance>{entry("mod.subdivision", {}, false), entry("test.empty", {}, false)}
        << false << 6 << EvaluationStatus::Ok << QStringList();
    // An unregistered type is skipped rather than fatal: the subdivision after it still turns 6
    // faces into 24, while the status drops to Degraded and a note names the type.
    QTest::newRow("unknown then subdivision")
        << QList<ModifierInstance>{entry("mod.nope"), subdivision()} << false << 24
        << EvaluationStatus::Degraded << QStringList{"未知修改器 mod.nope（已跳过）"};
    QTest::newRow("subdivision twice")
        << QList<ModifierInstance>{subdivision(), subdivision()} << false << 96
        << EvaluationStatus::Ok << QStringList();
    // The degenerate face added by the modifier is removed again, which brings the count back to
    // 6. The repair shows up in the status and the notes.
    QTest::newRow("repaired output")
        << QList<ModifierInstance>{entry("test.broken")} << false << 6 << EvaluationStatus::Degraded
        << QStringList{"测试test.broken 修复：移除非面"};
    // Empty output counts as a failure only when the input had geometry. Here the source is
    // already empty, so even test.empty ends in status Empty without a message.
    QTest::newRow("modifiers on an empty source")
        << QList<ModifierInstance>{subdivision(), entry("test.empty")} << true << 0
        << EvaluationStatus::Empty << QStringList();
}

void TestEvaluator::stacks()
{
    QFETCH(QList<ModifierInstance>, stack);
    QFETCH(bool, emptySource);
    QFETCH(int, faces);
    QFETCH(EvaluationStatus, status);
    QFETCH(QStringList, notes);

    Scene scene;
    const SceneNodePtr node =
        scene.createMeshNode(QStringLiteral("A"), emptySource ? Mesh() : test::closedCube(), QString());
    node->modifiers = stack;
    // The status test comes first because constFirst() must not be called on an empty list, and
    // both Degraded rows carry a note. The unknown-type row is Degraded as well, but its note does
    // not mention a repair, so no warning is announced for it. QtTest fails a test whose announced
    // message never arrives.
    if (status == EvaluationStatus::Degraded && notes.constFirst().contains(QStringLiteral("修复"))) {
        // Once for each of the two evaluations below.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Korvantis: modifier 测试test.broken repair: 移除非面");
    }
    const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, node->id, {}, 0);
    QCOMPARE(r.status, status);
    QCOMPARE(r.notes, notes);
    // The message is reserved for runs that fail or are cancelled; a degraded run explains itself
    // through notes only.
    QVERIFY(r.message.isEmpty());
    QCOMPARE(int(r.mesh.faces.size()), faces);
    KR_EXPECT_VALID_MESH(r.mesh);
    // In the rows with 6 faces nothing changes the geometry for good, so the positions must match
    // the source exactly, in the same order.
    if (stack.isEmpty() || faces == 6)
        QCOMPARE(r.mesh.positions, node->mesh.positions);
    // The mesh-only call must agree with the detailed one. It evaluates the stack a second time,
    // which is why the repair warning is expected twice.
    QCOMPARE(ModifierEvaluator::evaluateNodeMesh(&scene, node->id, {}, 0).faces, r.mesh.faces);
}

void TestEvaluator::failures()
{
    // No scene; a missing node; a group.
    EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(nullptr, QStringLiteral("x"), {}, 0);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    QCOMPARE(r.message, QStringLiteral("场景为空"));
    Scene scene;
    const SceneNodePtr group = scene.createGroup(QStringLiteral("G"), QString());
    // A missing id and a group give the same message, and no mesh comes back, as there is no
    // source to fall back on.
    for (const QString &id : {QStringLiteral("nothing"), group->id}) {
        r = ModifierEvaluator::evaluateNodeDetailed(&scene, id, {}, 0);
        QCOMPARE(r.status, EvaluationStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("节点不存在或不是网格对象"));
        QVERIFY(r.mesh.positions.isEmpty());
    }

    // A modifier's error text fails the stack with the mesh before that entry; later entries
    // do not run.
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    // The unknown type at the end acts as a probe: had it been reached, it would have left a note.
    // The empty notes below show that evaluation stopped at the error, and 24 faces show that the
    // first subdivision was kept.
    a->modifiers = {subdivision(), entry("test.error"), entry("mod.nope")};
    r = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 0);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    QCOMPARE(r.message, QStringLiteral("故意失败"));
    QCOMPARE(r.mesh.faces.size(), 24);
    QVERIFY(r.notes.isEmpty());

    // An empty output from a non-empty input (not a boolean) fails with the modifier's name.
    a->modifiers = {subdivision(), entry("test.empty"), subdivision()};
    QTest::ignoreMessage(QtWarningMsg,
                         "Korvantis: modifier 测试test.empty produced empty output at node A");
    r = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 0);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    QCOMPARE(r.message, QStringLiteral("测试test.empty 输出为空（参数无效或超出上限）"));
    QCOMPARE(r.mesh.faces.size(), 24);
}

void TestEvaluator::cycleFailsAtTheRevisitedNode()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), test::closedCube(), QString());
    // Evaluation goes from A at depth 0 to B at depth 1 and back to A at depth 2, where A is
    // already on the path. The failure returns through B's entry and stops A's stack at its second
    // entry, so the result has 24 faces and not 96.
    a->modifiers = {subdivision(), reference(b->id), subdivision()};
    b->modifiers = {reference(a->id)};
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Korvantis: modifier evaluation cycle/depth at node ")
                                    + a->id));
    const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 0);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    QCOMPARE(r.message, QStringLiteral("修改器循环引用或嵌套过深：A"));
    // A's result before the referencing entry: one subdivision pass.
    QCOMPARE(r.mesh.faces.size(), 24);

    // Reached directly with itself on the path: the unchanged source mesh.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cycle/depth"));
    // Depth 3 is well within the limit, so the id already on the path is the sole reason for this
    // failure.
    const EvaluationResult direct =
        ModifierEvaluator::evaluateNodeDetailed(&scene, b->id, {b->id}, 3);
    QCOMPARE(direct.status, EvaluationStatus::Failed);
    QCOMPARE(direct.message, QStringLiteral("修改器循环引用或嵌套过深：B"));
    QCOMPARE(direct.mesh.positions, b->mesh.positions);
    QCOMPARE(direct.mesh.faces, b->mesh.faces);

    // Two entries sharing one target are no cycle.
    const SceneNodePtr c = scene.createMeshNode(QStringLiteral("C"), test::closedCube(), QString());
    const SceneNodePtr d = scene.createMeshNode(QStringLiteral("D"), test::closedCube(), QString());
    // The visited set has to describe the current path, not every node seen so far. If D stayed
    // marked after the first entry, the second one would be reported as a cycle.
    c->modifiers = {reference(d->id), reference(d->id)};
    QCOMPARE(ModifierEvaluator::evaluateNodeDetailed(&scene, c->id, {}, 0).status,
             EvaluationStatus::Ok);
}

void TestEvaluator::depthLimit()
{
    {
        // N16 is reached at depth 16 and still evaluates.
        Scene scene;
        const QStringList ids = referenceChain(scene, 16);
        const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, ids[0], {}, 0);
        QCOMPARE(r.status, EvaluationStatus::Ok);
        QCOMPARE(r.mesh.faces.size(), 6);
    }
    {
        // N17 at depth 17 fails, and the failure climbs back to N0.
        Scene scene;
        const QStringList ids = referenceChain(scene, 17);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("Korvantis: modifier evaluation cycle/depth at node " + ids[17]));
        const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, ids[0], {}, 0);
        QCOMPARE(r.status, EvaluationStatus::Failed);
        // The message names the node where the limit was hit, since test.reference passes the text
        // up unchanged through all the levels.
        QCOMPARE(r.message, QStringLiteral("修改器循环引用或嵌套过深：N17"));
        QCOMPARE(r.mesh.faces.size(), 6);
    }
    // The depth argument itself: 16 evaluates, 17 fails with the source mesh.
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    a->modifiers = {subdivision()};
    QCOMPARE(ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 16).mesh.faces.size(), 24);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cycle/depth"));
    // The limit is checked before the stack runs: the mesh has the source's 6 faces, while depth
    // 16 gives 24.
    const EvaluationResult deep = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 17);
    QCOMPARE(deep.status, EvaluationStatus::Failed);
    QCOMPARE(deep.mesh.faces.size(), 6);
}

void TestEvaluator::booleanCycle()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), test::closedCube(), QString());
    b->transform.position = Vec3(1, 1, 1);
    // Same shape as the cycle made of test references, but the real boolean puts its own target
    // prefix in front of the inner message. The text therefore grows by one prefix per level.
    a->modifiers = {subdivision(), booleanOf(b->id), subdivision()};
    b->modifiers = {booleanOf(a->id)};
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("Korvantis: modifier evaluation cycle/depth at node " + a->id));
    const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 0);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    // B's boolean wraps A's cycle failure, and A's boolean wraps B's.
    QCOMPARE(r.message, QStringLiteral("布尔目标“B”求值失败：布尔目标“A”求值失败：修改器循环引用或嵌套过深：A"));
    QCOMPARE(r.mesh.faces.size(), 24); // A before its boolean
}

void TestEvaluator::booleanChainDepth()
{
    for (const int length : {16, 17}) {
        Scene scene;
        QStringList ids;
        for (int i = 0; i <= length; ++i) {
            const SceneNodePtr n = scene.createMeshNode(QStringLiteral("N%1").arg(i),
                                                        test::closedCube(), QString());
            // Each cube is 2 wide and shifted by 0.5, so neighbours overlap. N16 sits at x = 8 and
            // reaches 9; getting there from N0 requires the node transforms to be applied at every
            // nested level.
            n->transform.position = Vec3(0.5f * float(i), 0, 0);
            ids.append(n->id);
        }
        for (int i = 0; i < length; ++i)
            scene.node(ids[i])->modifiers = {booleanOf(ids[i + 1], 0)};
        if (length == 17)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("Korvantis: modifier evaluation cycle/depth at node " + ids[17]));
        const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, ids[0], {}, 0);
        if (length == 16) {
            QCOMPARE(r.status, EvaluationStatus::Ok);
            // The union reaches over all 17 overlapping cubes: x from -1 to 9.
            QVERIFY(qAbs(r.mesh.bounds().max.x - 9.0f) < 1e-4f);
        } else {
            QCOMPARE(r.status, EvaluationStatus::Failed);
            // N0's boolean adds the outermost prefix, naming its target N1, while the innermost
            // text still names N17, where the limit was hit.
            QVERIFY(r.message.startsWith(QStringLiteral("布尔目标“N1”求值失败：")));
            QVERIFY(r.message.endsWith(QStringLiteral("修改器循环引用或嵌套过深：N17")));
        }
    }
}

void TestEvaluator::emptyBooleanDifferenceIsLegal()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    Mesh big = test::closedCube();
    // Doubling the positions makes B enclose A completely, so A minus B leaves nothing.
    for (Vec3 &p : big.positions)
        p = p * 2.0f;
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), big, QString());
    a->modifiers = {booleanOf(b->id), subdivision()};
    const EvaluationResult r = ModifierEvaluator::evaluateNodeDetailed(&scene, a->id, {}, 0);
    // Unlike test.empty in failures(), a boolean may turn geometry into nothing without failing.
    // The subdivision that follows receives an empty mesh and does not turn the result into a
    // failure either.
    QCOMPARE(r.status, EvaluationStatus::Empty);
    QCOMPARE(r.notes, QStringList{QStringLiteral("布尔差集为空（合法结果）")});
    QVERIFY(r.message.isEmpty());
    QVERIFY(r.mesh.faces.isEmpty());
}

void TestEvaluator::statusLabels()
{
    // Pins the numeric values 0 to 4 of the status enum to their labels, so reordering the
    // enumerators breaks this test. Values outside that range get the unknown label.
    const QList<QPair<int, QString>> rows = {{0, "正常"}, {1, "空结果"}, {2, "已降级"},
                                             {3, "失败"}, {4, "已取消"}, {5, "未知"},
                                             {-1, "未知"}};
    for (const auto &row : rows) {
        EvaluationResult r;
        r.status = static_cast<EvaluationStatus>(row.first);
        QCOMPARE(r.statusLabel(), row.second);
    }
    const EvaluationResult fresh;
    QCOMPARE(fresh.status, EvaluationStatus::Ok);
    QVERIFY(fresh.mesh.positions.isEmpty() && fresh.notes.isEmpty() && fresh.message.isEmpty());
}

void TestEvaluator::registryListsAndRefusesDuplicates()
{
    ModifierRegistry &registry = ModifierRegistry::instance();
    QStringList productIds;
    // The registry is shared by the whole program and also holds the test kinds, so the list is
    // filtered by the "mod." prefix. The order of the remaining ids is checked too.
    for (const MeshModifier *m : registry.modifiers())
        if (m->id().startsWith(QStringLiteral("mod.")))
            productIds.append(m->id());
    // Every modifier kind of the program registers itself from its own source file.
    QCOMPARE(productIds,
             QStringList({"mod.subdivision", "mod.mirror", "mod.array", "mod.boolean"}));
    QCOMPARE(registry.modifiers().constLast()->menuOrder(), 1000); // the test kinds sort last

    MeshModifier *array = registry.find(QStringLiteral("mod.array"));
    QVERIFY(array);
    // Lookup is case-sensitive.
    QVERIFY(!registry.find(QStringLiteral("mod.Array")));
    QVERIFY(!registry.find(QString()));
    const qsizetype count = registry.modifiers().size();
    // A duplicate id is refused with a warning and the first registration stays in place, so
    // pointers obtained earlier through find() remain the current ones. A null modifier is ignored
    // as well; neither call changes the count.
    QTest::ignoreMessage(QtWarningMsg, "Korvantis: duplicate modifier id mod.array ignored");
    registry.registerModifier(std::make_unique<ArrayModifier>());
    registry.registerModifier(nullptr);
    QCOMPARE(registry.modifiers().size(), count);
    QCOMPARE(registry.find(QStringLiteral("mod.array")), array);
}

void TestEvaluator::initialParameterMap()
{
    Scene scene;
    const SceneNodePtr group = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), group->id);
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), test::closedCube(), QString());

    const Params array = initialParameters(*ModifierRegistry::instance().find("mod.array"), &scene, a->id);
    // The type is checked along with the value, because a QVariant holding 3.0 would also pass
    // toInt(). Each parameter must arrive in its declared type.
    QCOMPARE(array.value("count").typeId(), QMetaType::Int);
    QCOMPARE(array.value("count").toInt(), 3);
    QCOMPARE(array.value("offsetX").typeId(), QMetaType::Double);
    QCOMPARE(array.value("offsetX").toDouble(), 2.4);
    const Params mirror = initialParameters(*ModifierRegistry::instance().find("mod.mirror"), &scene, a->id);
    QCOMPARE(mirror, Params({{"axis", 0}, {"merge", true}}));

    // A node reference defaults to the first other mesh node in tree order.
    class Reference : public TestModifier
    {
    public:
        Reference() : TestModifier(Kind::Reference) {}
        QList<ModifierParameter> parameters() const override
        {
            ModifierParameter p;
            p.id = QStringLiteral("otherNode");
            p.type = ParameterType::String;
            p.nodeReference = true;
            // The copies differ from p in one respect each besides the id: fixed has a default
            // text, which wins over the search for a node, and plain is no node reference, so no
            // node id is filled in.
            ModifierParameter fixed = p;
            fixed.id = QStringLiteral("fixed");
            fixed.defaultText = QStringLiteral("given");
            ModifierParameter plain = p;
            plain.id = QStringLiteral("plain");
            plain.nodeReference = false;
            ModifierParameter level;
            level.id = QStringLiteral("level");
            level.type = ParameterType::Int;
            // Defaults are stored as floating point; an Int parameter truncates, so 2.9 becomes 2
            // and not 3.
            level.defaultValue = 2.9;
            return {p, fixed, plain, level};
        }
    } ref;
    Params params = initialParameters(ref, &scene, a->id);
    QCOMPARE(params.value("otherNode").toString(), b->id);
    QCOMPARE(params.value("fixed").toString(), QStringLiteral("given"));
    QCOMPARE(params.value("plain").toString(), QString());
    QCOMPARE(params.value("level"), QVariant(2));
    // Group G comes before A in the tree but is not a mesh node, so B's default is A.
    QCOMPARE(initialParameters(ref, &scene, b->id).value("otherNode").toString(), a->id);
    // With A detached, B has no other mesh node to refer to. The key must still be in the map,
    // without a node id.
    scene.detachNode(a->id);
    params = initialParameters(ref, &scene, b->id);
    QVERIFY(params.contains("otherNode"));
    QCOMPARE(params.value("otherNode").toString(), QString());
}

// A cancel query that counts its calls and answers true from call `from` on (0: never).
struct CountingCancel {
    // The counter is shared so that the returned callable can be copied freely and still count
    // into the same number the test reads afterwards.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    TaskCancelled query(int from) const
    {
        auto counter = calls;
        // The increment stands first so that calls are counted even when from is 0 and the answer
        // is always false. With from = 2, the first call answers false and each later one true.
        return [counter, from] { return ++*counter >= from && from > 0; };
    }
};

void TestEvaluator::cancellation_data()
{
    QTest::addColumn<Mesh>("source");
    QTest::addColumn<QList<ModifierInstance>>("stack");
    QTest::addColumn<bool>("withTarget");
    // The evaluator asks once before and once after every entry; more calls than that in a
    // full run mean the modifier itself polls inside its loops.
    QTest::addColumn<int>("minimumCalls");

    QTest::newRow("subdivision") << test::quadGrid(150) << QList<ModifierInstance>{subdivision(2)}
                                 << false << 20;
    QTest::newRow("array") << test::quadGrid(150)
                           << QList<ModifierInstance>{entry("mod.array", {{"count", 6}})} << false
                           << 10;
    // The empty stack is a placeholder: cancellation() replaces it, since the boolean needs the id
    // of a target that does not exist yet.
    QTest::newRow("boolean target") << test::closedCube() << QList<ModifierInstance>{} << true << 20;
}

void TestEvaluator::cancellation()
{
    QFETCH(Mesh, source);
    QFETCH(QList<ModifierInstance>, stack);
    QFETCH(bool, withTarget);
    QFETCH(int, minimumCalls);
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("A"), source, QString());
    node->modifiers = stack;
    if (withTarget) {
        // The target's own (long) stack runs inside the boolean with the same query.
        Mesh big = test::quadGrid(150);
        const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), big, QString());
        b->modifiers = {subdivision(2)};
        node->modifiers = {booleanOf(b->id)};
    }

    // A query that never fires: the evaluation completes, polled inside the long work.
    CountingCancel never;
    // This full run also supplies the call count that the cancelled run is compared with. With a
    // single entry the evaluator itself asks only twice, so reaching 10 or 20 takes polling inside
    // the modifier.
    const EvaluationResult full =
        ModifierEvaluator::evaluateNodeDetailed(&scene, node->id, {}, 0, never.query(0));
    QVERIFY(full.status != EvaluationStatus::Cancelled);
    QVERIFY2(*never.calls >= minimumCalls, qPrintable(QString::number(*never.calls)));

    // Firing at every call from the second one on (the first one inside the modifier, or
    // inside the target's evaluation) stops it: the mesh before the entry that was running.
    CountingCancel soon;
    // The first call, made before the entry, answers false, so the entry starts and is then
    // interrupted. As it is the only entry, the mesh before it is the untouched source. In the
    // boolean row, the cancel seen in B's evaluation must surface as Cancelled on A, not as a
    // failed target.
    const EvaluationResult stopped =
        ModifierEvaluator::evaluateNodeDetailed(&scene, node->id, {}, 0, soon.query(2));
    QCOMPARE(stopped.status, EvaluationStatus::Cancelled);
    QCOMPARE(stopped.message, QStringLiteral("求值已取消"));
    QCOMPARE(stopped.statusLabel(), QStringLiteral("已取消"));
    QCOMPARE(stopped.mesh.faces, source.faces);
    QCOMPARE(stopped.mesh.positions, source.positions);
    // Polls stop being made once the cancel was seen: far fewer calls than a full run.
    QVERIFY2(*soon.calls < *never.calls, qPrintable(QString::number(*soon.calls)));
}

void TestEvaluator::cancelledResultIsNotCached()
{
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    node->modifiers = {subdivision(2)};
    scene.resetEffectiveMeshEvaluationCount();
    const EvaluationResult &cancelled = scene.effectiveMeshResult(node->id, [] { return true; });
    QCOMPARE(cancelled.status, EvaluationStatus::Cancelled);
    // A cancelled evaluation still counts as one, so the total of 2 further down proves that the
    // second request really evaluated again.
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);
    // The next request evaluates again and its result is the one kept.
    QCOMPARE(scene.effectiveMeshResult(node->id).status, EvaluationStatus::Ok);
    // Two levels take 6 faces to 24 and then 96. This call reads the kept result and adds nothing
    // to the count.
    QCOMPARE(scene.effectiveMesh(node->id).faces.size(), 96);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 2);
    // A query on a cached node is never asked: the cached result comes back.
    QCOMPARE(scene.effectiveMeshResult(node->id, [] { return true; }).status, EvaluationStatus::Ok);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 2);
}

// Generates a main() with a QCoreApplication, so no GUI is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestEvaluator)
#include "tst_evaluator.moc"

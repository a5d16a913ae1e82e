// Undo commands: one generic redo/undo/redo round trip per command kind driven from a table,
// the edge cases of the individual commands and their helpers, and a seeded random edit
// sequence that is undone and redone completely while the scene invariants are checked.
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "scene/MaterialCommands.h"
#include "scene/MeshEditCommand.h"
#include "scene/ModifierCommands.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <functional>
#include <map>
#include <memory>

using namespace kr;

namespace {

// Equal sides; the tests use different sizes so that the nodes' meshes can be told apart.
Mesh cube(float size = 2.0f)
{
    CubeParams params;
    params.sizeX = params.sizeY = params.sizeZ = size;
    return makeCube(params);
}

// The caller chooses the id, which lets tests compare stacks by fixed ids. The remaining fields
// keep their defaults, so a new entry starts out enabled.
ModifierInstance modifier(const QString &id, const QString &type, const QString &name,
                          const QMap<QString, QVariant> &params)
{
    ModifierInstance m;
    m.id = id;
    m.type = type;
    m.name = name;
    m.params = params;
    return m;
}

// Keeps the order of the list, so comparing the names checks sibling order as well as membership.
QStringList namesOf(const QList<SceneNodePtr> &nodes)
{
    QStringList names;
    for (const SceneNodePtr &n : nodes)
        names.append(n->name);
    return names;
}

// Gives the ids in stack order, so one comparison shows both a missing entry and a wrong position.
QStringList modifierIds(const SceneNode &node)
{
    QStringList ids;
    for (const ModifierInstance &m : node.modifiers)
        ids.append(m.id);
    return ids;
}

// Roots [G "组" (children [A, B]), C (three modifiers), H "空组" (empty group), P]; three
// materials; A's faces use all three slots.
struct Fixture {
    Scene scene;
    // Shared pointers keep the nodes alive after a command takes them out of the scene, so a test
    // can still read their ids and compare them once they are back.
    SceneNodePtr g, a, b, c, h, p;

    // With `preselect`, A and C are selected and C is active. Any mode other than Object replaces
    // that with A alone and its face 0, so that a mesh edit has an earlier face selection to go
    // back to.
    explicit Fixture(bool preselect = true, SelectionMode mode = SelectionMode::Object)
    {
        // The material slots have to exist before A's faces refer to slots 1 and 2.
        scene.ensureMaterials(3);
        // The group is created first because A and B need its id as their parent.
        g = scene.createGroup(QStringLiteral("组"), QString());
        a = scene.createMeshNode(QStringLiteral("A"), cube(), g->id);
        // One entry per face of the cube, two faces on each slot, so removing or assigning a
        // material touches some faces and leaves others.
        a->mesh.faceMaterials = {0, 1, 2, 0, 1, 2};
        // A position away from the origin, so that an undo that merely reset the transform would
        // be noticed.
        a->transform.position = Vec3(1, 2, 3);
        b = scene.createMeshNode(QStringLiteral("B"), cube(1.0f), g->id);
        c = scene.createMeshNode(QStringLiteral("C"), cube(3.0f), QString());
        // Three entries are the fewest with which moving the first to the end also shifts one that
        // is neither source nor target.
        c->modifiers = {
            modifier(QStringLiteral("mod_s"), QStringLiteral("mod.subdivision"),
                     QStringLiteral("细分"), {{QStringLiteral("levels"), 1}}),
            modifier(QStringLiteral("mod_m"), QStringLiteral("mod.mirror"),
                     QStringLiteral("镜像"),
                     {{QStringLiteral("axis"), 0}, {QStringLiteral("merge"), true}}),
            modifier(QStringLiteral("mod_a"), QStringLiteral("mod.array"),
                     QStringLiteral("阵列"), {{QStringLiteral("count"), 3}}),
        };
        h = scene.createGroup(QStringLiteral("空组"), QString());
        p = scene.createMeshNode(QStringLiteral("P"), cube(0.5f), QString());
        if (preselect)
            scene.setSelectedNodes({a->id, c->id}, c->id);
        scene.setSelectionMode(mode);
        if (mode != SelectionMode::Object) {
            // The node selection is set before the edit selection, since face 0 is meant as a face
            // of A.
            scene.setSelectedNodes({a->id}, a->id);
            EditSelection faces;
            faces.faces = {0};
            scene.setEditSelection(faces);
        }
    }
};

using Factory = std::function<QUndoCommand *(Fixture &)>;

// Maps a row name of roundTrip_data to a function that builds the command from a fresh fixture.
// The table is built once, on first use, and holds functions only, so no scene state passes from
// one row to the next. A factory returns a bare pointer; the undo stack takes ownership on push.
const std::map<QString, Factory> &factories()
{
    static const std::map<QString, Factory> table = {
        {"add mesh under group at 0",
         [](Fixture &f) -> QUndoCommand * {
             // makeMeshNode only builds the node and the command inserts it. The test relies on
             // that when it checks that building the command leaves the dump unchanged.
             SceneNodePtr n = f.scene.makeMeshNode(QStringLiteral("新"), cube(), f.g->id);
             return new AddNodeCommand(&f.scene, n, f.g->id, 0, false, QStringLiteral("添加网格"));
         }},
        {"add mesh and select it",
         [](Fixture &f) -> QUndoCommand * {
             SceneNodePtr n = f.scene.makeMeshNode(QStringLiteral("新"), cube(), QString());
             return new AddNodeCommand(&f.scene, n, QString(), -1, true, QStringLiteral("添加网格"));
         }},
        {"add group at root",
         [](Fixture &f) -> QUndoCommand * {
             // Index 1 lies between existing roots, so the later roots shift by one on redo and
             // have to shift back on undo.
             SceneNodePtr n = f.scene.makeGroup(QStringLiteral("组"), QString());
             return new AddNodeCommand(&f.scene, n, QString(), 1, false, QStringLiteral("新建组"));
         }},
        {"remove group and its child",
         [](Fixture &f) -> QUndoCommand * {
             // A is a child of the group and is listed before it. Undo has to bring it back once,
             // inside the group.
             return new RemoveNodesCommand(&f.scene, {f.a->id, f.g->id}, QStringLiteral("删除"));
         }},
        {"remove siblings given out of order",
         [](Fixture &f) -> QUndoCommand * {
             // H is root 2 and G is root 0. Undo has to put both back at their own positions,
             // whatever order the ids were given in.
             return new RemoveNodesCommand(&f.scene, {f.h->id, f.g->id}, QStringLiteral("删除"));
         }},
        {"remove the active node and another",
         [](Fixture &f) -> QUndoCommand * {
             // C is the active node and B is not selected, so undo has to restore the active node
             // and the selection without adding B to it.
             return new RemoveNodesCommand(&f.scene, {f.c->id, f.b->id}, QStringLiteral("删除"));
         }},
        {"duplicate one",
         [](Fixture &f) -> QUndoCommand * { return new DuplicateNodesCommand(&f.scene, {f.c->id}); }},
        {"duplicate group with child",
         [](Fixture &f) -> QUndoCommand * {
             // A is already copied as part of its group. The row expects the text for a single
             // object, so only the top-level node counts.
             return new DuplicateNodesCommand(&f.scene, {f.a->id, f.g->id});
         }},
        {"duplicate two",
         [](Fixture &f) -> QUndoCommand * {
             return new DuplicateNodesCommand(&f.scene, {f.g->id, f.p->id});
         }},
        {"reparent into group",
         [](Fixture &f) -> QUndoCommand * {
             // Index 1 puts C between A and B and moves it from the root list into the children of
             // the group.
             return new ReparentNodeCommand(&f.scene, f.c->id, f.g->id, 1, QStringLiteral("移动"));
         }},
        {"reparent to root front",
         [](Fixture &f) -> QUndoCommand * {
             return new ReparentNodeCommand(&f.scene, f.b->id, QString(), 0, QStringLiteral("移动"));
         }},
        {"reparent within group",
         [](Fixture &f) -> QUndoCommand * {
             // Source and target are the same sibling list: taking B out of [A, B] and inserting
             // it at 0 gives [B, A].
             return new ReparentNodeCommand(&f.scene, f.b->id, f.g->id, 0, QStringLiteral("移动"));
         }},
        {"reparent refused",
         [](Fixture &f) -> QUndoCommand * {
             // A is a child of G, so this move would make the group its own descendant. The row
             // expects an unchanged scene.
             return new ReparentNodeCommand(&f.scene, f.g->id, f.a->id, 0, QStringLiteral("移动"));
         }},
        {"rename",
         [](Fixture &f) -> QUndoCommand * {
             // The surrounding blanks are cut off; the row expects the text to show 新名字 alone.
             return new RenameNodeCommand(&f.scene, f.c->id, QStringLiteral("  新名字 "));
         }},
        {"rename blank",
         [](Fixture &f) -> QUndoCommand * {
             // Nothing is left after trimming, so the node keeps its name: the row expects the
             // text to show C and the scene to stay as it is.
             return new RenameNodeCommand(&f.scene, f.c->id, QStringLiteral(" \t "));
         }},
        {"hide",
         [](Fixture &f) -> QUndoCommand * {
             return new SetNodeVisibleCommand(&f.scene, f.g->id, false);
         }},
        {"show visible",
         [](Fixture &f) -> QUndoCommand * {
             // P is visible already. The command still goes onto the stack with its text, but
             // neither redo nor undo may alter anything.
             return new SetNodeVisibleCommand(&f.scene, f.p->id, true);
         }},
        {"lock",
         [](Fixture &f) -> QUndoCommand * { return new SetNodeLockedCommand(&f.scene, f.a->id, true); }},
        {"unlock unlocked",
         [](Fixture &f) -> QUndoCommand * { return new SetNodeLockedCommand(&f.scene, f.a->id, false); }},
        {"transform two",
         [](Fixture &f) -> QUndoCommand * {
             // Both targets start from the current transform and change only some fields. An entry
             // holds node id, transform before and transform after, so undo does not have to
             // compute an inverse.
             Transform moved = f.a->transform;
             moved.position = Vec3(-4, 0.5f, 2);
             moved.rotation = Vec3(0, 45, 0);
             Transform scaled = f.c->transform;
             scaled.scale = Vec3(2, 1, 0.5f);
             return new TransformNodesCommand(
                 &f.scene, {{f.a->id, f.a->transform, moved}, {f.c->id, f.c->transform, scaled}},
                 QStringLiteral("移动对象"));
         }},
        {"mesh edit in face mode",
         [](Fixture &f) -> QUndoCommand * {
             // The edit works on a copy, so the node stays untouched until the command runs. The
             // selection goes from face 0 to faces 1 and 2, and undo has to return to face 0.
             Mesh after = f.a->mesh;
             after.positions[0] = Vec3(-2, -2, 2);
             after.recomputeNormals();
             EditSelection selected;
             selected.faces = {1, 2};
             return new MeshEditCommand(&f.scene, f.a->id, f.a->mesh, after,
                                        f.scene.editSelection(), selected, QStringLiteral("挤出"));
         }},
        {"mesh edit in object mode",
         [](Fixture &f) -> QUndoCommand * {
             Mesh after = f.a->mesh;
             // Faces and material slots are parallel lists, so the last entry of both has to go
             // together.
             after.faces.removeLast();
             after.faceMaterials.removeLast();
             EditSelection selected;
             selected.faces = {3};
             return new MeshEditCommand(&f.scene, f.a->id, f.a->mesh, after, EditSelection(),
                                        selected, QStringLiteral("删除面"));
         }},
        {"add material unnamed",
         [](Fixture &f) -> QUndoCommand * { return new AddMaterialCommand(&f.scene, Material()); }},
        {"add material named",
         [](Fixture &f) -> QUndoCommand * {
             // A material with a name keeps it and shows it in the text; the unnamed one above is
             // called 材质 3 after the slot it gets.
             Material m;
             m.name = QStringLiteral("金属");
             m.roughness = 0.1f;
             return new AddMaterialCommand(&f.scene, m);
         }},
        {"remove material 1",
         [](Fixture &f) -> QUndoCommand * { return new RemoveMaterialCommand(&f.scene, 1); }},
        {"remove material 0 refused",
         [](Fixture &f) -> QUndoCommand * { return new RemoveMaterialCommand(&f.scene, 0); }},
        {"remove missing material",
         [](Fixture &f) -> QUndoCommand * { return new RemoveMaterialCommand(&f.scene, 9); }},
        {"set material",
         [](Fixture &f) -> QUndoCommand * {
             // The row expects the text 修改材质：红, made from the material's name, and not the text
             // passed as the last argument.
             Material m;
             m.name = QStringLiteral("红");
             m.baseColor = QColor(255, 0, 0);
             m.texturePng = QByteArray("\x89PNG", 4);
             return new SetMaterialCommand(&f.scene, 2, m, QStringLiteral("ignored"));
         }},
        {"assign material",
         [](Fixture &f) -> QUndoCommand * {
             // One entry per node with the slots before and after. QList<int>(6, 2) is six times
             // slot 2, one for each face of A, while B moves only its first three faces to slot 1.
             // The final 2 picks the material named in the text.
             return new AssignMaterialCommand(
                 &f.scene,
                 {{f.a->id, f.a->mesh.faceMaterials, QList<int>(6, 2)},
                  {f.b->id, f.b->mesh.faceMaterials, {1, 1, 1, 0, 0, 0}}},
                 2);
         }},
        {"assign missing slot",
         [](Fixture &f) -> QUndoCommand * {
             // Slot 7 does not exist, so the text falls back to the slot number counted from one,
             // 槽 8. The lists in the entry are applied all the same, which is why this row expects
             // a change.
             return new AssignMaterialCommand(
                 &f.scene, {{f.p->id, f.p->mesh.faceMaterials, QList<int>(6, 1)}}, 7);
         }},
        {"add modifier",
         [](Fixture &f) -> QUndoCommand * {
             return new AddModifierCommand(
                 &f.scene, f.p->id,
                 modifier(QStringLiteral("mod_new"), QStringLiteral("mod.subdivision"),
                          QStringLiteral("细分"), {{QStringLiteral("levels"), 2}}));
         }},
        {"add modifier already on the stack",
         [](Fixture &f) -> QUndoCommand * {
             // Passes the existing entry with its id, so the stack already holds it and nothing
             // may be added.
             return new AddModifierCommand(&f.scene, f.c->id, f.c->modifiers.at(1));
         }},
        {"remove modifier",
         [](Fixture &f) -> QUndoCommand * { return new RemoveModifierCommand(&f.scene, f.c->id, 1); }},
        {"remove modifier bad index",
         [](Fixture &f) -> QUndoCommand * { return new RemoveModifierCommand(&f.scene, f.c->id, 9); }},
        {"move modifier 0 to 2",
         [](Fixture &f) -> QUndoCommand * {
             return new MoveModifierCommand(&f.scene, f.c->id, 0, 2);
         }},
        {"move modifier out of range",
         [](Fixture &f) -> QUndoCommand * {
             // The stack has three entries, so target 5 is outside it. The row expects the move to
             // be refused, not cut down to the last position.
             return new MoveModifierCommand(&f.scene, f.c->id, 0, 5);
         }},
        {"disable modifier",
         [](Fixture &f) -> QUndoCommand * {
             return new SetModifierEnabledCommand(&f.scene, f.c->id, 0, false);
         }},
        {"enable enabled modifier",
         [](Fixture &f) -> QUndoCommand * {
             return new SetModifierEnabledCommand(&f.scene, f.c->id, 0, true);
         }},
        {"set modifier params",
         [](Fixture &f) -> QUndoCommand * {
             // The new map changes `count` from 3 to 5 and adds `offsetX`, a key the old one
             // lacks. Undo therefore has to put back the whole old map, not just overwrite single
             // values.
             return new SetModifierParamsCommand(&f.scene, f.c->id, 2, f.c->modifiers.at(2).params,
                                                 {{QStringLiteral("count"), 5},
                                                  {QStringLiteral("offsetX"), 1.5}},
                                                 QStringLiteral("修改参数"));
         }},
        {"bake modifiers",
         [](Fixture &f) -> QUndoCommand * {
             // Redo swaps in the baked mesh and empties the stack. The command gets the old mesh
             // and the old modifiers up front because undo needs both.
             return new BakeModifiersCommand(&f.scene, f.c->id, f.c->mesh, cube(7.0f),
                                             f.c->modifiers);
         }},
    };
    return table;
}

// The restore of remove and duplicate goes through setSelectedNodes, which makes the first
// selected node (tree order) active when the saved active id was empty; a recorded state
// with a selection but no active node therefore comes back with that node active.
QString withRestoredActive(const QString &recorded, const Scene &scene)
{
    // Reads the selection from the scene as it is after the undo. The order of this list matters,
    // as its first node is the one that became active.
    const QList<SceneNodePtr> selected = scene.selectedNodes();
    if (selected.isEmpty())
        return recorded;
    QStringList lines = recorded.split(QLatin1Char('\n'));
    // Only a selection line that ends in an empty active id is extended. A recorded state with an
    // active node stays as it is, so a wrong active node still shows up as a difference.
    for (QString &line : lines)
        if (line.startsWith(QLatin1String("selection ")) && line.endsWith(QLatin1String(" active=")))
            line += selected.first()->id;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// roundTrip runs the same steps for every command in the table, and the other slots check details
// such as names, ids, signals and revisions on single commands. Each test builds its own scene, so
// the order in which they run does not matter.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void deletingGroupAndChildRestoresBoth();
    void addNodeRedoOfRegisteredNodeOnlySelects();
    void duplicatingTwiceNamesAndPlacesClones();
    void addModifierNeverDuplicatesAnId();
    void removeMaterialUndoRestoresEveryFaceSlot();
    void moveModifierReorders();
    void meshEditUndoInObjectModeLeavesSelectionAlone();
    void helpers();
    void setAfterTransforms();
    void commandsWithoutSceneDoNothing();
    void randomEditSequenceUndoesAndRedoesExactly();
};

void TestCommands::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("preselect");
    // The selection mode travels as a plain int and is cast back in roundTrip.
    QTest::addColumn<int>("mode");

    const int object = int(SelectionMode::Object);
    const int face = int(SelectionMode::Face);
    // `changes` is false for commands that must leave the scene as it is, `preselect` and `mode`
    // go to the fixture, and `name` has to match a key of factories().
    struct Row {
        const char *name;
        const char *text;
        bool changes;
        bool preselect;
        int mode;
    };
    const Row rows[] = {
        {"add mesh under group at 0", "添加网格", true, true, object},
        // Undoing an add does not restore an earlier selection, so start without one.
        {"add mesh and select it", "添加网格", true, false, object},
        {"add group at root", "新建组", true, true, object},
        {"remove group and its child", "删除", true, true, object},
        {"remove siblings given out of order", "删除", true, true, object},
        {"remove the active node and another", "删除", true, true, object},
        {"duplicate one", "复制对象", true, true, object},
        {"duplicate group with child", "复制对象", true, true, object},
        {"duplicate two", "复制 2 个对象", true, true, object},
        {"reparent into group", "移动", true, true, object},
        {"reparent to root front", "移动", true, true, object},
        {"reparent within group", "移动", true, true, object},
        {"reparent refused", "移动", false, true, object},
        {"rename", "重命名：新名字", true, true, object},
        {"rename blank", "重命名：C", false, true, object},
        {"hide", "隐藏对象", true, true, object},
        {"show visible", "显示对象", false, true, object},
        {"lock", "锁定对象", true, true, object},
        {"unlock unlocked", "解锁对象", false, true, object},
        {"transform two", "移动对象", true, true, object},
        {"mesh edit in face mode", "挤出", true, true, face},
        {"mesh edit in object mode", "删除面", true, true, object},
        {"add material unnamed", "添加材质：材质 3", true, true, object},
        {"add material named", "添加材质：金属", true, true, object},
        {"remove material 1", "删除材质：材质 1", true, true, object},
        {"remove material 0 refused", "删除材质：默认材质", false, true, object},
        {"remove missing material", "删除材质：默认材质", false, true, object},
        {"set material", "修改材质：红", true, true, object},
        {"assign material", "分配材质：材质 2", true, true, object},
        {"assign missing slot", "分配材质：槽 8", true, true, object},
        {"add modifier", "添加修改器：细分", true, true, object},
        {"add modifier already on the stack", "添加修改器：镜像", false, true, object},
        {"remove modifier", "删除修改器：镜像", true, true, object},
        {"remove modifier bad index", "删除修改器：", false, true, object},
        {"move modifier 0 to 2", "调整修改器顺序", true, true, object},
        {"move modifier out of range", "调整修改器顺序", false, true, object},
        {"disable modifier", "停用修改器", true, true, object},
        {"enable enabled modifier", "启用修改器", false, true, object},
        {"set modifier params", "修改参数", true, true, object},
        {"bake modifiers", "应用修改器", true, true, object},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << QString::fromUtf8(row.text) << row.changes << row.preselect
                                << row.mode;
    // Finds a factory that has no row. The opposite case, a row without a factory, fails in
    // roundTrip when the lookup finds nothing.
    QCOMPARE(int(std::size(rows)), int(factories().size()));
}

void TestCommands::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(bool, changes);
    QFETCH(bool, preselect);
    QFETCH(int, mode);

    const auto factory = factories().find(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(factory != factories().end());

    // The fixture is declared before the undo stack and so is destroyed after it. Commands hold a
    // pointer to the scene, which therefore outlives them.
    Fixture f(preselect, SelectionMode(mode));
    // Taken before the command exists, so that the comparison after building it would show a
    // constructor that already edits the scene.
    const QString before = kr::test::sceneDump(f.scene);
    QUndoCommand *command = factory->second(f);
    // Building a command only captures data.
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    QCOMPARE(command->text(), text);

    QUndoStack stack;
    // push() runs redo() at once and hands the command over to the stack, so it must not be
    // deleted here.
    stack.push(command);
    const QString after = kr::test::sceneDump(f.scene);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
    // Works both ways: a command that should act has to leave a trace in the dump, and one that
    // should be refused must not.
    QCOMPARE(after != before, changes);

    stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
    // The second redo has to reach exactly the same state as the first. A command that made up new
    // ids or names on every run would fail here.
    stack.redo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), after);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
    // A second undo shows that the redo before it recorded enough to be taken back again.
    stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
}

void TestCommands::deletingGroupAndChildRestoresBoth()
{
    Fixture f(false);
    // The group and its child are both selected and the child is active, so undo has to restore
    // two selected ids and the right active one.
    f.scene.setSelectedNodes({f.g->id, f.a->id}, f.a->id);
    QUndoStack stack;
    stack.push(new RemoveNodesCommand(&f.scene, {f.a->id, f.g->id}, QStringLiteral("删除")));
    QVERIFY(!f.scene.node(f.g->id) && !f.scene.node(f.a->id));
    // Removed nodes have to leave the selection too, otherwise it would hold ids that no longer
    // resolve.
    QVERIFY(f.scene.selectedIds().isEmpty());
    QCOMPARE(namesOf(f.scene.roots()), QStringList({"C", "空组", "P"}));

    stack.undo();
    // The group is back at root 0, in front of C, and has its two children in the old order.
    QCOMPARE(namesOf(f.scene.roots()), QStringList({"组", "C", "空组", "P"}));
    QCOMPARE(namesOf(f.g->children), QStringList({"A", "B"}));
    // Read through the pointer from before the removal, which still has to name the group as its
    // parent.
    QCOMPARE(f.a->parentId, f.g->id);
    QCOMPARE(f.scene.selectedIds(), QSet<QString>({f.g->id, f.a->id}));
    QCOMPARE(f.scene.activeId(), f.a->id);
}

void TestCommands::addNodeRedoOfRegisteredNodeOnlySelects()
{
    Fixture f(false);
    const QString before = kr::test::sceneDump(f.scene);
    // P is already in the scene as the last root. The command asks for index 0 and for selection,
    // but only the selection may take effect.
    AddNodeCommand command(&f.scene, f.p, QString(), 0, true, QStringLiteral("添加"));
    // Connected after the set-up, so the log holds only what the redo emits.
    kr::test::SceneSignalLog log(f.scene);
    command.redo();
    QCOMPARE(log.joined(), QStringLiteral("selection"));
    QCOMPARE(f.scene.roots().size(), 4);
    // P is still last, so redo neither moved it to index 0 nor added it a second time.
    QCOMPARE(f.scene.roots().last(), f.p);
    QCOMPARE(f.scene.selectedIds(), QSet<QString>({f.p->id}));
    QCOMPARE(f.scene.activeId(), f.p->id);

    // A different node that carries a taken id is added under a fresh id and removed again
    // by undo, never the node that owned the id.
    SceneNodePtr impostor = f.scene.makeGroup(QStringLiteral("X"), QString());
    // Forces the clash: the new node now carries the id of C while being a different object.
    impostor->id = f.c->id;
    AddNodeCommand add(&f.scene, impostor, QString(), -1, false, QStringLiteral("添加"));
    add.redo();
    // The fresh id is written to the node itself, so the scene lookup and the undo below have to
    // use the new one.
    QVERIFY(impostor->id != f.c->id);
    QCOMPARE(f.scene.node(impostor->id), impostor);
    add.undo();
    QVERIFY(!f.scene.node(impostor->id));
    // Compares the pointer and not just the id, so C has to be the very same object.
    QVERIFY(f.scene.node(f.c->id) == f.c);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestCommands::duplicatingTwiceNamesAndPlacesClones()
{
    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("立方体"), QString());
    g->transform.position = Vec3(1, 2, 3);
    const SceneNodePtr child = scene.createMeshNode(QStringLiteral("内"), cube(), g->id);
    // The modifier refers to the group that is about to be copied, which shows whether such
    // references are redirected to the clone.
    child->modifiers = {modifier(QStringLiteral("mod_x"), QStringLiteral("mod.boolean"),
                                 QStringLiteral("布尔"),
                                 {{QStringLiteral("otherNode"), g->id}})};
    QUndoStack stack;

    // Both rounds copy the original, so the two clones compete for the same name and the second
    // one needs a number.
    for (int round = 1; round <= 2; ++round) {
        auto *command = new DuplicateNodesCommand(&scene, {g->id});
        QCOMPARE(command->text(), QStringLiteral("复制对象"));
        stack.push(command);
        // The stack owns the command, but the pointer stays valid while it is on the stack. The
        // clones exist only after push() has run redo.
        const QStringList cloneIds = command->cloneIds();
        QCOMPARE(cloneIds.size(), 1);
        const SceneNodePtr clone = scene.node(cloneIds.first());
        QVERIFY(clone && clone != g);
        QCOMPARE(clone->name, round == 1 ? QStringLiteral("立方体 副本")
                                         : QStringLiteral("立方体 副本 2"));
        // The clone is shifted by 0.45 in x and 0.25 in z from (1, 2, 3), so it does not sit
        // exactly on the original. The second clone gets the same place, as it starts from the
        // original as well.
        QCOMPARE(clone->transform.position, Vec3(1.45f, 2.0f, 3.25f));
        QCOMPARE(clone->parentId, QString());
        QCOMPARE(clone->revision, quint64(1));
        QCOMPARE(clone->children.size(), 1);
        const SceneNodePtr childClone = clone->children.first();
        // Descendants need ids of their own too, since the scene finds nodes by id and the
        // original child is still there.
        QVERIFY(childClone->id != child->id);
        QVERIFY(childClone->id.startsWith(QStringLiteral("mesh_")));
        QCOMPARE(childClone->parentId, clone->id);
        // Only the top of the copied tree is renamed; the child keeps its name.
        QCOMPARE(childClone->name, QStringLiteral("内"));
        QCOMPARE(scene.node(childClone->id), childClone);
        // Stack entries keep their ids and node references.
        QCOMPARE(modifierIds(*childClone), QStringList({"mod_x"}));
        QCOMPARE(childClone->modifiers.first().params.value(QStringLiteral("otherNode")).toString(),
                 g->id);
        QCOMPARE(scene.selectedIds(), QSet<QString>({clone->id}));
        QCOMPARE(scene.activeId(), clone->id);
        KR_EXPECT_SCENE_INVARIANTS(scene);
    }
    // The original and the two clones.
    QCOMPARE(scene.roots().size(), 3);
}

void TestCommands::addModifierNeverDuplicatesAnId()
{
    Fixture f;
    const ModifierInstance added = modifier(QStringLiteral("mod_new"), QStringLiteral("mod.array"),
                                            QStringLiteral("阵列"), {});
    AddModifierCommand command(&f.scene, f.p->id, added);
    // Calls redo and undo directly, without a stack. The same instance with the same id goes in
    // and out three times and must never pile up.
    for (int i = 0; i < 3; ++i) {
        command.redo();
        QCOMPARE(modifierIds(*f.p), QStringList({"mod_new"}));
        command.undo();
        QVERIFY(f.p->modifiers.isEmpty());
    }

    // The instance is already on the stack: redo adds nothing, and undo must not take the
    // entry that was there before.
    const QStringList stackBefore = modifierIds(*f.c);
    AddModifierCommand again(&f.scene, f.c->id, f.c->modifiers.at(0));
    again.redo();
    QCOMPARE(modifierIds(*f.c), stackBefore);
    // Undo may only take back what its own redo did. Removing by id alone would delete the entry
    // that was there before.
    again.undo();
    QCOMPARE(modifierIds(*f.c), stackBefore);
}

void TestCommands::removeMaterialUndoRestoresEveryFaceSlot()
{
    Fixture f;
    // A fourth slot is needed so that one lies above the removed slot 2 and has to move down.
    f.scene.ensureMaterials(4);
    f.a->mesh.faceMaterials = {0, 1, 2, 3, 2, 3};
    f.b->mesh.faceMaterials = {2, 2, 2, 2, 2, 2};
    // A copy from before the removal, to compare the id and revision of the restored material
    // with.
    const QList<Material> materials = f.scene.materials();
    QUndoStack stack;
    stack.push(new RemoveMaterialCommand(&f.scene, 2));
    QCOMPARE(stack.text(0), QStringLiteral("删除材质：材质 2"));
    // Faces on the removed slot 2 fall back to 0, and slot 3 moves down to 2: {0, 1, 2, 3, 2, 3}
    // becomes {0, 1, 0, 2, 0, 2}.
    QCOMPARE(f.a->mesh.faceMaterials, QList<int>({0, 1, 0, 2, 0, 2}));
    QCOMPARE(f.b->mesh.faceMaterials, QList<int>(6, 0));
    QCOMPARE(f.scene.materialCount(), 3);

    kr::test::SceneSignalLog log(f.scene);
    stack.undo();
    // The shift cannot be reversed from the numbers alone, because slot 0 now holds faces that
    // came from 0 and from 2. Undo needs the slots as they were before.
    QCOMPARE(f.a->mesh.faceMaterials, QList<int>({0, 1, 2, 3, 2, 3}));
    QCOMPARE(f.b->mesh.faceMaterials, QList<int>(6, 2));
    QCOMPARE(f.scene.materialCount(), 4);
    QCOMPARE(f.scene.materials().at(2).id, materials.at(2).id);
    QCOMPARE(f.scene.materials().at(2).revision, materials.at(2).revision);
    // The materials signal has to come last, after the nodes whose slots changed were reported.
    QVERIFY(log.entries().endsWith(QStringLiteral("materials")));
    QVERIFY(log.entries().contains(QStringLiteral("node:") + f.a->id));
}

void TestCommands::moveModifierReorders()
{
    Fixture f;
    MoveModifierCommand command(&f.scene, f.c->id, 0, 2);
    command.redo();
    // The entry is taken out first and then inserted, so the target is its final position: [s, m,
    // a] without s is [m, a], and s at index 2 gives [m, a, s].
    QCOMPARE(modifierIds(*f.c), QStringList({"mod_m", "mod_a", "mod_s"}));
    command.undo();
    QCOMPARE(modifierIds(*f.c), QStringList({"mod_s", "mod_m", "mod_a"}));

    MoveModifierCommand back(&f.scene, f.c->id, 2, 0);
    back.redo();
    // The opposite direction: a leaves the end and goes to the front, and the other two keep their
    // order.
    QCOMPARE(modifierIds(*f.c), QStringList({"mod_a", "mod_s", "mod_m"}));
}

void TestCommands::meshEditUndoInObjectModeLeavesSelectionAlone()
{
    Fixture f;
    const Mesh before = f.a->mesh;
    Mesh after = before;
    after.positions[3] = Vec3(9, 9, 9);
    EditSelection selected;
    selected.vertices = {3};
    MeshEditCommand command(&f.scene, f.a->id, before, after, EditSelection(), selected,
                            QStringLiteral("移动顶点"));
    command.redo();
    QCOMPARE(f.a->mesh.positions[3], Vec3(9, 9, 9));
    // Read after the redo, so the check below sees only what the undo adds.
    const quint64 meshRevision = f.a->meshRevision;

    // Connected after the redo, so it counts only selection signals from the undo.
    QSignalSpy selection(&f.scene, &Scene::selectionChanged);
    command.undo();
    QCOMPARE(f.a->mesh.positions[3], before.positions[3]);
    // Undo brings back the old geometry but not the old revision number. The number keeps rising,
    // so whoever compares revisions notices the change.
    QCOMPARE(f.a->meshRevision, meshRevision + 1);
    QCOMPARE(selection.count(), 0);
    QVERIFY(f.scene.editSelection().isEmpty());
}

void TestCommands::helpers()
{
    Fixture f;
    // A is dropped because its group is in the list, the unknown id is ignored and the repeated C
    // counts once, which leaves G and C.
    const QList<SceneNodePtr> top = topLevelSelection(
        &f.scene, {f.a->id, QStringLiteral("missing"), f.g->id, f.c->id, f.c->id});
    QCOMPARE(top, QList<SceneNodePtr>({f.g, f.c}));
    QVERIFY(topLevelSelection(nullptr, {f.a->id}).isEmpty());

    QCOMPARE(childIndex(&f.scene, *f.b), 1);
    // H is a root, so its index counts among the roots G, C, H and P.
    QCOMPARE(childIndex(&f.scene, *f.h), 2);
    const SceneNodePtr detached = f.scene.detachNode(f.p->id);
    // P still exists but is no longer in any list of siblings, hence -1.
    QCOMPARE(childIndex(&f.scene, *detached), -1);

    const SceneNodePtr copy = cloneTree(&f.scene, *f.g);
    QVERIFY(copy->id != f.g->id && copy->id.startsWith(QStringLiteral("group_")));
    QCOMPARE(copy->name, f.g->name);
    QCOMPARE(copy->children.size(), 2);
    QCOMPARE(copy->children.at(0)->parentId, copy->id);
    // Compared against A, the first child, so this also checks that the clone keeps the order of
    // the children.
    QCOMPARE(copy->children.at(0)->transform, f.a->transform);
    QCOMPARE(copy->children.at(0)->mesh.faceMaterials, f.a->mesh.faceMaterials);
    QVERIFY(copy->children.at(0)->id != f.a->id);
    // C is reported as changed before it is copied; the clone must still start at revision 1 and
    // mesh revision 1.
    f.scene.notifyMeshChanged(f.c->id);
    const SceneNodePtr copyC = cloneTree(&f.scene, *f.c);
    QCOMPARE(copyC->revision, quint64(1));
    QCOMPARE(copyC->meshRevision, quint64(1));
    QCOMPARE(modifierIds(*copyC), modifierIds(*f.c));
    QVERIFY(!f.scene.node(copy->id));  // built, not inserted
}

void TestCommands::setAfterTransforms()
{
    Fixture f;
    Transform t1, t2, t3;
    t1.position = Vec3(1, 0, 0);
    t2.position = Vec3(2, 0, 0);
    t3.position = Vec3(3, 0, 0);
    TransformNodesCommand command(&f.scene,
                                  {{f.a->id, f.a->transform, t1}, {f.c->id, f.c->transform, t1}},
                                  QStringLiteral("移动对象"));
    // A list that is too short changes only the entries it covers: A gets t2 and C keeps t1.
    command.setAfterTransforms({t2});
    QCOMPARE(command.entries().at(0).after, t2);
    QCOMPARE(command.entries().at(1).after, t1);
    // The third transform has no entry to go to and is ignored.
    command.setAfterTransforms({t3, t3, t2});
    command.redo();
    QCOMPARE(f.a->transform, t3);
    QCOMPARE(f.c->transform, t3);
    command.undo();
    // The transform before the move was captured when the command was built, so replacing the
    // targets does not affect what undo restores.
    QCOMPARE(f.a->transform.position, Vec3(1, 2, 3));
}

void TestCommands::commandsWithoutSceneDoNothing()
{
    // No undo stack takes these commands over, so the unique pointers delete them.
    std::vector<std::unique_ptr<QUndoCommand>> commands;
    commands.emplace_back(new AddNodeCommand(nullptr, std::make_shared<SceneNode>(), QString(),
                                             -1, true, QStringLiteral("x")));
    commands.emplace_back(new RemoveNodesCommand(nullptr, {QStringLiteral("a")}, QString()));
    commands.emplace_back(new DuplicateNodesCommand(nullptr, {QStringLiteral("a")}));
    commands.emplace_back(new ReparentNodeCommand(nullptr, QStringLiteral("a"), QString(), 0,
                                                  QString()));
    commands.emplace_back(new RenameNodeCommand(nullptr, QStringLiteral("a"), QStringLiteral("b")));
    commands.emplace_back(new SetNodeVisibleCommand(nullptr, QStringLiteral("a"), false));
    commands.emplace_back(new SetNodeLockedCommand(nullptr, QStringLiteral("a"), true));
    commands.emplace_back(new TransformNodesCommand(nullptr, {{QStringLiteral("a"), {}, {}}},
                                                    QString()));
    commands.emplace_back(new MeshEditCommand(nullptr, QStringLiteral("a"), Mesh(), Mesh(), {},
                                              {}, QString()));
    commands.emplace_back(new AddMaterialCommand(nullptr, Material()));
    commands.emplace_back(new RemoveMaterialCommand(nullptr, 1));
    commands.emplace_back(new SetMaterialCommand(nullptr, 1, Material()));
    commands.emplace_back(new AssignMaterialCommand(nullptr, {{QStringLiteral("a"), {}, {1}}}, 1));
    commands.emplace_back(new AddModifierCommand(nullptr, QStringLiteral("a"), ModifierInstance()));
    commands.emplace_back(new RemoveModifierCommand(nullptr, QStringLiteral("a"), 0));
    commands.emplace_back(new MoveModifierCommand(nullptr, QStringLiteral("a"), 0, 1));
    commands.emplace_back(new SetModifierEnabledCommand(nullptr, QStringLiteral("a"), 0, false));
    commands.emplace_back(new SetModifierParamsCommand(nullptr, QStringLiteral("a"), 0, {}, {},
                                                       QString()));
    commands.emplace_back(new BakeModifiersCommand(nullptr, QStringLiteral("a"), Mesh(), Mesh(),
                                                   {}));
    // Has to grow along with the list above when a new kind of command is added; randomCommand
    // also counts 19 kinds.
    QCOMPARE(int(commands.size()), 19);
    // There is no state to compare, so the check is that neither building the commands nor these
    // calls crash on a null scene.
    for (const auto &command : commands) {
        command->redo();
        command->undo();
        command->redo();
    }
    // Commands naming nodes that do not exist leave a scene untouched as well.
    Fixture f;
    const QString before = kr::test::sceneDump(f.scene);
    QUndoStack stack;
    stack.push(new RenameNodeCommand(&f.scene, QStringLiteral("missing"), QStringLiteral("b")));
    stack.push(new SetNodeVisibleCommand(&f.scene, QStringLiteral("missing"), false));
    stack.push(new ReparentNodeCommand(&f.scene, QStringLiteral("missing"), QString(), 0,
                                       QString()));
    stack.push(new RemoveNodesCommand(&f.scene, {QStringLiteral("missing")}, QString()));
    stack.push(new BakeModifiersCommand(&f.scene, QStringLiteral("missing"), Mesh(), Mesh(), {}));
    // P exists but has no modifiers, so here it is the index that leads nowhere and not the node.
    stack.push(new SetModifierEnabledCommand(&f.scene, f.p->id, 0, false));
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
    // The commands went onto the stack although they did nothing, so each of them is undone as
    // well and must not make up a change.
    while (stack.canUndo())
        stack.undo();
    KR_COMPARE_DUMP(kr::test::sceneDump(f.scene), before);
}

namespace {

// One command of a random kind on the current scene, built the way an editor would build it.
QUndoCommand *randomCommand(Scene &scene, QRandomGenerator &rng, int &kind)
{
    const QList<SceneNodePtr> nodes = scene.allNodes();
    // Kept apart because some commands need a mesh and only groups are meant as parents. Either
    // list may be empty after enough deletions.
    QList<SceneNodePtr> meshes, groups;
    for (const SceneNodePtr &n : nodes)
        (n->kind == NodeKind::Mesh ? meshes : groups).append(n);
    auto any = [&](const QList<SceneNodePtr> &list) -> SceneNodePtr {
        return list.isEmpty() ? SceneNodePtr() : list.at(rng.bounded(int(list.size())));
    };
    // With nothing to pick from, an id that does not exist is returned, so the step still runs a
    // command and covers the failing path.
    auto anyId = [&](const QList<SceneNodePtr> &list) {
        const SceneNodePtr n = any(list);
        return n ? n->id : QStringLiteral("missing");
    };
    // Four times in ten the root, four times a group and twice a mesh.
    auto parentChoice = [&]() {
        const int r = rng.bounded(10);
        if (r < 4)
            return QString();
        if (r < 8)
            return anyId(groups);
        return anyId(meshes);  // refused: falls back to the root or fails
    };
    // Works in coarse steps: x and z from -10 to 9.75 in quarters, y from 0 to 7, rotation in
    // multiples of 45 degrees and an even scale from 1 to 2.5. Neither zero nor negative scales
    // occur.
    auto randomTransform = [&]() {
        Transform t;
        t.position = Vec3(float(rng.bounded(-40, 40)) * 0.25f, float(rng.bounded(0, 8)),
                          float(rng.bounded(-40, 40)) * 0.25f);
        t.rotation = Vec3(0, float(rng.bounded(0, 8)) * 45.0f, 0);
        t.scale = Vec3(1, 1, 1) * (1.0f + float(rng.bounded(0, 4)) * 0.5f);
        return t;
    };

    // Values 0 to 17 have a case of their own and 18 goes to `default`. A new kind needs a larger
    // bound here and in the coverage check of randomEditSequenceUndoesAndRedoesExactly.
    kind = rng.bounded(19);
    switch (kind) {
    case 0: {
        // The node is built with an empty parent id, while the command gets a random parent. The
        // index runs from -1 to 3 and can lie past the end of a short list.
        SceneNodePtr n = rng.bounded(2) ? scene.makeMeshNode(QStringLiteral("网格"),
                                                             cube(float(1 + rng.bounded(3))),
                                                             QString())
                                        : scene.makeGroup(QStringLiteral("组"), QString());
        return new AddNodeCommand(&scene, n, parentChoice(), rng.bounded(-1, 4), false,
                                  QStringLiteral("添加"));
    }
    case 1: {
        QStringList ids;
        // The picks are independent, so the list can hold the same node twice or a node along with
        // its own parent.
        for (int i = 0, n = 1 + rng.bounded(3); i < n; ++i)
            ids.append(anyId(nodes));
        return new RemoveNodesCommand(&scene, ids, QStringLiteral("删除"));
    }
    case 2: {
        QStringList ids;
        for (int i = 0, n = 1 + rng.bounded(2); i < n; ++i)
            ids.append(anyId(nodes));
        return new DuplicateNodesCommand(&scene, ids);
    }
    case 3:
        // Nothing stops the picked parent from being the node itself or lying below it; such moves
        // have to be refused without a trace.
        return new ReparentNodeCommand(&scene, anyId(nodes), parentChoice(), rng.bounded(-1, 4),
                                       QStringLiteral("移动"));
    case 4: {
        // Contains a blank name and names that occur elsewhere in the scene. The bound of 6 below
        // has to match the length of this list.
        static const QStringList names{"甲", "乙", "  ", "组", "网格 2", "Name"};
        return new RenameNodeCommand(&scene, anyId(nodes), names.at(rng.bounded(6)));
    }
    case 5:
        return new SetNodeVisibleCommand(&scene, anyId(nodes), rng.bounded(2) == 0);
    case 6:
        return new SetNodeLockedCommand(&scene, anyId(nodes), rng.bounded(2) == 0);
    case 7: {
        // Two picks can hit the same node. Both entries then hold the same transform before, and
        // redo and undo still have to be exact.
        QList<TransformNodesCommand::Entry> entries;
        for (int i = 0, n = 1 + rng.bounded(2); i < n; ++i) {
            const SceneNodePtr node = any(nodes);
            if (node)
                entries.append({node->id, node->transform, randomTransform()});
        }
        return new TransformNodesCommand(&scene, entries, QStringLiteral("变换"));
    }
    case 8: {
        const SceneNodePtr node = any(meshes);
        if (!node)
            return new MeshEditCommand(&scene, QStringLiteral("missing"), Mesh(), Mesh(), {}, {},
                                       QStringLiteral("编辑"));
        Mesh after = node->mesh;
        // bounded() needs a range that is not empty, so a mesh without positions skips the nudge.
        if (!after.positions.isEmpty())
            after.positions[rng.bounded(int(after.positions.size()))] += Vec3(0, 0.5f, 0);
        // One time in three the last face goes as well, along with its material slot so that both
        // lists stay the same length. At least one face is left.
        if (after.faces.size() > 1 && rng.bounded(3) == 0) {
            after.faces.removeLast();
            after.faceMaterials.removeLast();
        }
        after.recomputeNormals();
        return new MeshEditCommand(&scene, node->id, node->mesh, after, {}, {},
                                   QStringLiteral("编辑"));
    }
    case 9: {
        Material m;
        m.name = rng.bounded(2) ? QString() : QStringLiteral("金属");
        m.roughness = float(rng.bounded(0, 10)) * 0.1f;
        return new AddMaterialCommand(&scene, m);
    }
    case 10:
        // Draws from 0 up to and including the material count, so it also tries slot 0, which is
        // refused, and one slot past the end.
        return new RemoveMaterialCommand(&scene, rng.bounded(0, scene.materialCount() + 1));
    case 11: {
        Material m;
        m.name = QStringLiteral("改");
        m.baseColor = QColor::fromHsv(rng.bounded(360), 100, 200);
        return new SetMaterialCommand(&scene, rng.bounded(0, scene.materialCount() + 1), m);
    }
    case 12: {
        QList<AssignMaterialCommand::Entry> entries;
        // Needs at least one material. That holds because slot 0 cannot be removed.
        const int slot = rng.bounded(scene.materialCount());
        for (int i = 0, n = 1 + rng.bounded(2); i < n; ++i) {
            const SceneNodePtr node = any(meshes);
            if (!node)
                continue;
            // A copy in which about half of the faces move to the chosen slot. The length stays
            // the same, so the entry still matches the faces of the node.
            QList<int> after = node->mesh.faceMaterials;
            for (int &s : after)
                if (rng.bounded(2))
                    s = slot;
            entries.append({node->id, node->mesh.faceMaterials, after});
        }
        return new AssignMaterialCommand(&scene, entries, slot);
    }
    case 13: {
        const SceneNodePtr node = any(meshes);
        const QString nodeId = node ? node->id : QStringLiteral("missing");
        ModifierInstance m = modifier(scene.newId(QStringLiteral("mod")),
                                      QStringLiteral("mod.array"), QStringLiteral("阵列"),
                                      {{QStringLiteral("count"), rng.bounded(1, 5)}});
        // One time in four the new instance is replaced by one already on the stack, which must
        // not be added twice.
        if (node && !node->modifiers.isEmpty() && rng.bounded(4) == 0)
            m = node->modifiers.first();  // already on the stack
        return new AddModifierCommand(&scene, nodeId, m);
    }
    case 14: {
        const SceneNodePtr node = any(meshes);
        const int size = node ? int(node->modifiers.size()) : 0;
        // The index runs from -1 to the stack size, so it misses the stack by one at both ends.
        return new RemoveModifierCommand(&scene, node ? node->id : QStringLiteral("missing"),
                                         rng.bounded(-1, size + 1));
    }
    case 15: {
        const SceneNodePtr node = any(meshes);
        const int size = node ? int(node->modifiers.size()) : 0;
        // Source and target both range up to the stack size, one past the last entry. They can
        // also be equal, a move that changes nothing.
        return new MoveModifierCommand(&scene, node ? node->id : QStringLiteral("missing"),
                                       rng.bounded(0, size + 1), rng.bounded(0, size + 1));
    }
    case 16: {
        const SceneNodePtr node = any(meshes);
        const int size = node ? int(node->modifiers.size()) : 0;
        return new SetModifierEnabledCommand(&scene, node ? node->id : QStringLiteral("missing"),
                                             rng.bounded(0, size + 1), rng.bounded(2) == 0);
    }
    case 17: {
        const SceneNodePtr node = any(meshes);
        const int size = node ? int(node->modifiers.size()) : 0;
        const int index = rng.bounded(0, size + 1);
        // The index can be one past the end. The old parameters are then an empty map, and at() is
        // not called with an index that does not exist.
        const QMap<QString, QVariant> before =
            node && index < size ? node->modifiers.at(index).params : QMap<QString, QVariant>();
        return new SetModifierParamsCommand(&scene, node ? node->id : QStringLiteral("missing"),
                                            index, before,
                                            {{QStringLiteral("count"), rng.bounded(1, 9)}},
                                            QStringLiteral("参数"));
    }
    default: {
        const SceneNodePtr node = any(meshes);
        if (!node)
            return new BakeModifiersCommand(&scene, QStringLiteral("missing"), Mesh(), Mesh(), {});
        // Passes the current stack even when it is empty; the bake then only replaces the mesh.
        return new BakeModifiersCommand(&scene, node->id, node->mesh,
                                        cube(float(1 + rng.bounded(4))), node->modifiers);
    }
    }
}

} // namespace

void TestCommands::randomEditSequenceUndoesAndRedoesExactly()
{
    // Three fixed seeds give three different sequences that can be repeated, and the failure texts
    // name the seed.
    for (const quint32 seed : {7u, 2024u, 91173u}) {
        QRandomGenerator rng(seed);
        Fixture f;
        QUndoStack stack;
        // states[i] is the dump after i commands, so it starts with the untouched scene and ends
        // with kSteps + 1 entries.
        QStringList states{kr::test::sceneDump(f.scene)};
        QList<int> kinds;
        constexpr int kSteps = 300;
        for (int step = 0; step < kSteps; ++step) {
            int kind = -1;
            QUndoCommand *command = randomCommand(f.scene, rng, kind);
            kinds.append(kind);
            const QString context = QStringLiteral("seed %1 step %2 kind %3 (%4)")
                                        .arg(seed).arg(step).arg(kind).arg(command->text());
            // Building a command may look up nodes, make new ones and draw ids, but must not alter
            // the scene. Checked before the push, while the last recorded state still applies.
            QVERIFY2(kr::test::sceneDump(f.scene) == states.last(), qPrintable(context));
            stack.push(command);
            const QString violation = kr::test::sceneInvariantViolation(f.scene);
            // Checked before the dump is stored, so that a broken scene is not recorded as an
            // expected state.
            QVERIFY2(violation.isEmpty(), qPrintable(context + QStringLiteral(": ") + violation));
            states.append(kr::test::sceneDump(f.scene));
        }
        // Makes sure the sequence really used every kind of command. Without it, an unlucky seed
        // could leave one out unnoticed.
        QCOMPARE(QSet<int>(kinds.cbegin(), kinds.cend()).size(), 19);

        int restoredActive = 0;
        // Undoing command step - 1 has to give states[step - 1]: the first round takes back
        // command 299 and expects states[299]. This depends on each push adding exactly one entry
        // to the stack, with no commands merged.
        for (int step = kSteps; step > 0; --step) {
            stack.undo();
            const QString context = QStringLiteral("seed %1 undo of step %2 kind %3")
                                        .arg(seed).arg(step - 1).arg(kinds.at(step - 1));
            const QString violation = kr::test::sceneInvariantViolation(f.scene);
            QVERIFY2(violation.isEmpty(), qPrintable(context + QStringLiteral(": ") + violation));
            const QString dump = kr::test::sceneDump(f.scene);
            const QString &expected = states.at(step - 1);
            // An exact match is the normal case. The second comparison accepts a single deviation,
            // an active node picked by the selection restore, and these cases are counted.
            if (dump != expected && dump == withRestoredActive(expected, f.scene)) {
                ++restoredActive;
                continue;
            }
            const QString difference = kr::test::dumpDifference(dump, expected);
            // Shows where the dumps differ instead of printing both in full.
            QVERIFY2(difference.isEmpty(), qPrintable(context + QStringLiteral(": ") + difference));
        }
        for (int step = 0; step < kSteps; ++step) {
            stack.redo();
            const QString context = QStringLiteral("seed %1 redo of step %2 kind %3")
                                        .arg(seed).arg(step).arg(kinds.at(step));
            const QString violation = kr::test::sceneInvariantViolation(f.scene);
            QVERIFY2(violation.isEmpty(), qPrintable(context + QStringLiteral(": ") + violation));
            // Redoing command `step` has to give states[step + 1]. No deviation is accepted here,
            // so an active node picked during the undos must not carry over into the redone
            // states.
            const QString difference =
                kr::test::dumpDifference(kr::test::sceneDump(f.scene), states.at(step + 1));
            QVERIFY2(difference.isEmpty(), qPrintable(context + QStringLiteral(": ") + difference));
        }
        // Reports how often the relaxed comparison was needed, so a sudden rise can be noticed
        // even though the test passes.
        qInfo("seed %u: %d commands, %d nodes at the end, %d undo states with the active node "
              "re-picked by the selection restore",
              seed, kSteps, int(f.scene.registry().size()), restoredActive);
    }
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"

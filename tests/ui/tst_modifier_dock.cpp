// Modifier dock: every change through the dock (add, parameter edits of each editor kind,
// toggle, reorder, remove, bake) is one undo step that undo reverts exactly; the awkward cases
// (boolean target chosen for the user, a deleted target, a locked object, the ends of the
// stack, editors left unchanged, a bake of a failed stack); the evaluation outcome with its
// severity; generated editors; and the coalesced refresh.
#include "common/SceneDump.h"
#include "common/SceneFixtures.h"
#include "geometry/Primitives.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/ModifierCommands.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/ModifierDock.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using namespace kr;

namespace {

// Entries with this id resolve only after initTestCase has registered the modifier; before that
// the registry would not know the id.
const QString kFailingId = QStringLiteral("mod.test.failing");
const QString kProbeId = QStringLiteral("mod.test.probe");

// A test-only modifier whose parameters cover the editor kinds no shipped modifier has: a
// plain text and a double with a suffix and a tooltip. It returns its input unchanged.
class ProbeModifier final : public MeshModifier
{
public:
    QString id() const override { return kProbeId; }
    QString name() const override { return QStringLiteral("探针"); }
    QString description() const override { return QStringLiteral("测试用修改器"); }
    int menuOrder() const override { return 998; }
    QList<ModifierParameter> parameters() const override
    {
        ModifierParameter label;
        label.id = QStringLiteral("label");
        label.label = QStringLiteral("标签");
        label.type = ParameterType::String;
        label.defaultText = QStringLiteral("甲");
        ModifierParameter angle;
        angle.id = QStringLiteral("angle");
        angle.label = QStringLiteral("角度");
        // The type of this parameter is left at its default, which has to be the floating-point
        // kind: textAndUnitEditorsCommit looks the editor up as a QDoubleSpinBox and would get
        // null for another widget class.
        angle.defaultValue = 12.5;
        // The range must reach below zero, because a later test types -30 into this editor and
        // expects it to be accepted.
        angle.minimum = -90;
        angle.maximum = 90;
        angle.step = 0.5;
        // One decimal is enough to show both 12.5 and -30 exactly, so the tests can compare the
        // editor value without a tolerance.
        angle.decimals = 1;
        angle.suffix = QStringLiteral("°");
        angle.tooltip = QStringLiteral("倾斜角");
        return {label, angle};
    }
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &,
                  const ModifierContext &) const override
    {
        // Handing the input back makes evaluation succeed whatever the parameters hold, so a
        // failure in a probe test comes from the dock or the commands.
        return input;
    }
};

Mesh cube()
{
    CubeParams params;
    // The default cube has 8 vertices and 6 faces; the "faces=6" summaries and the vertex counts
    // in evaluationOutcome depend on these defaults.
    return makeCube(params);
}

QMap<QString, QVariant> arrayParams()
{
    // The count is an int and the offsets are doubles, matching their spin boxes. All keys are
    // present, so a parameter edit replaces a value and does not add a key to the summary.
    return {{QStringLiteral("count"), 2},
            {QStringLiteral("offsetX"), 3.0},
            {QStringLiteral("offsetY"), 0.0},
            {QStringLiteral("offsetZ"), 0.0}};
}
QMap<QString, QVariant> mirrorParams()
{
    return {{QStringLiteral("axis"), 0}, {QStringLiteral("merge"), true}};
}
QMap<QString, QVariant> subdivisionParams(int levels = 1)
{
    return {{QStringLiteral("levels"), levels}};
}

// "faces=<source faces> | <type>:<enabled>{key=value,...} | ..." of a node.
QString stackSummary(const SceneNode &node)
{
    // The parameters come out in key order, so the text does not depend on the order in which they
    // were set. Values use QVariant's text form: 3.0 becomes "3" and true becomes "true", which is
    // how the expected strings are written.
    QStringList parts{QStringLiteral("faces=%1").arg(node.mesh.faces.size())};
    for (const ModifierInstance &m : node.modifiers) {
        QStringList values;
        for (auto it = m.params.cbegin(); it != m.params.cend(); ++it)
            values << it.key() + QLatin1Char('=') + it.value().toString();
        // mid(4) drops the "mod." prefix, so "mod.array" becomes "array". An id with a prefix of
        // another length would be cut in the wrong place.
        parts << QStringLiteral("%1:%2{%3}")
                     .arg(m.type.mid(4))
                     .arg(m.enabled ? 1 : 0)
                     .arg(values.join(QLatin1Char(',')));
    }
    return parts.join(QStringLiteral(" | "));
}

// Roots [A (stack array, mirror, subdivision), B, L (locked, stack subdivision, mirror)];
// A is active.
struct Fixture {
    // Member order matters. Members are destroyed in reverse, so the dock goes first, while the
    // scene and undo stack it holds raw pointers to are still alive, and the stack's commands go
    // before the scene they point to.
    Scene scene;
    QUndoStack stack;
    SceneNodePtr a, b, l;
    std::unique_ptr<ModifierDock> dock;

    // With others set to false, b and l stay null, so a test that asks for this must not touch
    // them.
    explicit Fixture(bool others = true)
    {
        a = scene.createMeshNode(QStringLiteral("A"), cube(), QString());
        // The stacks are written straight into the nodes and not through commands, so the undo
        // stack starts empty and the tests can compare its count with absolute numbers.
        a->modifiers = {test::stackEntry(scene, QStringLiteral("mod.array"), arrayParams()),
                        test::stackEntry(scene, QStringLiteral("mod.mirror"), mirrorParams()),
                        test::stackEntry(scene, QStringLiteral("mod.subdivision"),
                                         subdivisionParams())};
        if (others) {
            b = scene.createMeshNode(QStringLiteral("B"), cube(), QString());
            l = scene.createMeshNode(QStringLiteral("L"), cube(), QString());
            l->modifiers = {test::stackEntry(scene, QStringLiteral("mod.subdivision"),
                                             subdivisionParams()),
                            test::stackEntry(scene, QStringLiteral("mod.mirror"),
                                             mirrorParams())};
            l->locked = true;
        }
        dock = std::make_unique<ModifierDock>(&scene, &stack);
        dock->resize(340, 700);
        // Keyboard focus works only in the active window. Without the wait, setFocus would not
        // reliably move the focus, and the tests about Return and focus loss would check nothing.
        dock->show();
        QApplication::setActiveWindow(dock.get());
        QVERIFY(QTest::qWaitForWindowActive(dock.get()));
        activate(a);
    }

    void activate(const SceneNodePtr &node)
    {
        // The dock refreshes from the event loop, so the list and the editors still belong to the
        // previous node until settle has run.
        scene.setSelectedNodes({node->id}, node->id);
        settle();
    }
    // Runs the refresh the scene's signals queued.
    static void settle() { QApplication::processEvents(); }

    QListWidget *list() const { return dock->findChild<QListWidget *>(QStringLiteral("modifierList")); }
    QPushButton *button(const char *name) const
    {
        return dock->findChild<QPushButton *>(QStringLiteral("modifiers.%1").arg(QLatin1String(name)));
    }
    QToolButton *addButton() const
    {
        return dock->findChild<QToolButton *>(QStringLiteral("modifiers.add"));
    }
    QAction *addAction(const QString &type) const
    {
        // The action is looked up in the menu and triggered directly, which also works while the
        // tool button is disabled. noTargetOrLockedTarget uses that to reach the dock's own check.
        // For "mod.boolean" the object name is "action.modifier.mod.boolean".
        return addButton()->menu()->findChild<QAction *>(QStringLiteral("action.modifier.") + type);
    }
    template<typename T> T *editor(const char *parameter) const
    {
        // The result is null when the current entry has no such parameter or the widget is of
        // another class, so QSpinBox and QDoubleSpinBox are not interchangeable. A refresh may
        // replace the editors, so fetch the pointer again after settle unless the test is about
        // the editor surviving.
        return dock->findChild<T *>(QStringLiteral("modifiers.param.%1").arg(QLatin1String(parameter)));
    }
    // The dock's own muted labels in layout order: header, evaluation outcome, reading hint.
    QLabel *headerLabel() const { return mutedLabels().value(0); }
    // value(1) gives null when there is no second label, where an index access would assert.
    QLabel *statusLabel() const { return mutedLabels().value(1); }
    QList<QLabel *> mutedLabels() const
    {
        // The description label inside the group box has the same object name. Searching direct
        // children only keeps it out and keeps the positions 0 and 1 stable.
        return dock->findChildren<QLabel *>(QStringLiteral("mutedLabel"), Qt::FindDirectChildrenOnly);
    }
    QLabel *descriptionLabel() const
    {
        return dock->findChild<QGroupBox *>()->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    }
    QFormLayout *form() const { return dock->findChild<QGroupBox *>()->findChild<QFormLayout *>(); }

    // Item texts with their tick, e.g. "array+ mirror- 细分+".
    QString listSummary() const
    {
        QStringList items;
        for (int i = 0; i < list()->count(); ++i)
            items << list()->item(i)->text() +
                         (list()->item(i)->checkState() == Qt::Checked ? QLatin1Char('+')
                                                                       : QLatin1Char('-'));
        return items.join(QLatin1Char(' '));
    }
    QString currentId() const
    {
        // The id names one entry, not its type, so it tells two subdivision entries apart and
        // stays the same when an entry moves. Without a current row the result is empty.
        return list()->currentItem()
                   ? list()->currentItem()->data(ModifierDock::ModifierIdRole).toString()
                   : QString();
    }

    template<typename Spin> void type(Spin *box, const QString &text)
    {
        // Selecting everything first makes the typed text replace the old value: "5" over "2"
        // gives 5, not 25 or 52. In a spin box the selection leaves out the suffix, so the unit
        // need not be typed. Return then ends the edit.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
};

enum class Step {
    Add,
    EditInt,
    EditDouble,
    EditChoice,
    EditBool,
    Untick,
    MoveUp,
    MoveDown,
    Remove,
    Bake
};

} // namespace

// This lets QVariant carry the enum through the test table columns. It has to stand at global
// scope, which is why the unnamed namespace is closed just before it.
Q_DECLARE_METATYPE(Step)

class TestModifierDock : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the test functions. A slot with the "_data" suffix fills
    // the table for the function of the same name, which then runs once per row.
    void initTestCase();
    void everyChangeIsOneUndoStep_data();
    void everyChangeIsOneUndoStep();
    void edgeCases_data();
    void edgeCases();
    void evaluationOutcome_data();
    void evaluationOutcome();
    void editorsFollowDescriptors();
    void textAndUnitEditorsCommit();
    void noTargetOrLockedTarget();
    void burstOfSignalsRefreshesOnce();
    void typedTextSurvivesUnrelatedChange();
    void destroyedWhileEditing();
};

void TestModifierDock::initTestCase()
{
    // The registry is a single instance for the whole process, so the test modifiers are
    // registered once here and not per Fixture. It has to happen before the first dock is built,
    // because the tests expect the probe in its add menu.
    ModifierRegistry::instance().registerModifier(std::make_unique<test::FailingModifier>(
        kFailingId, QStringLiteral("必败"), QStringLiteral("测试失败")));
    ModifierRegistry::instance().registerModifier(std::make_unique<ProbeModifier>());
}

void TestModifierDock::everyChangeIsOneUndoStep_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<int>("row");              // current row before the step
    QTest::addColumn<QString>("after");        // stack summary after it ("*" = baked faces)
    QTest::addColumn<QString>("commandText");
    QTest::addColumn<QString>("message");      // status message, empty for none
    QTest::addColumn<int>("rowAfter");         // current row after the refresh

    // Written exactly as stackSummary prints the fixture's first entry: keys in sorted order, 3.0
    // as 3 and 0.0 as 0.
    const QString array = QStringLiteral("array:1{count=2,offsetX=3,offsetY=0,offsetZ=0}");
    const QString mirror = QStringLiteral("mirror:1{axis=0,merge=true}");
    const QString subdivision = QStringLiteral("subdivision:1{levels=1}");
    const QString faces = QStringLiteral("faces=6");
    const auto summary = [](const QStringList &parts) { return parts.join(QStringLiteral(" | ")); };
    const QString updated = QStringLiteral("已更新修改器参数");

    // The new entry goes to the end of the stack even though row 0 is current, and it becomes the
    // current row: three entries before, so its index is 3.
    QTest::newRow("add") << Step::Add << 0
                         << summary({faces, array, mirror, subdivision, subdivision})
                         << QStringLiteral("添加修改器：细分") << QStringLiteral("已添加修改器「细分」")
                         << 3;
    QTest::newRow("int spin box") << Step::EditInt << 0
                                  << summary({faces,
                                              QStringLiteral("array:1{count=5,offsetX=3,offsetY=0,offsetZ=0}"),
                                              mirror, subdivision})
                                  << QStringLiteral("修改修改器参数：count") << updated << 0;
    QTest::newRow("double spin box") << Step::EditDouble << 0
                                     << summary({faces,
                                                 QStringLiteral("array:1{count=2,offsetX=1.5,offsetY=0,offsetZ=0}"),
                                                 mirror, subdivision})
                                     << QStringLiteral("修改修改器参数：offsetX") << updated << 0;
    QTest::newRow("choice") << Step::EditChoice << 1
                            << summary({faces, array, QStringLiteral("mirror:1{axis=2,merge=true}"),
                                        subdivision})
                            << QStringLiteral("修改修改器参数：axis") << updated << 1;
    QTest::newRow("check box") << Step::EditBool << 1
                               << summary({faces, array, QStringLiteral("mirror:1{axis=0,merge=false}"),
                                           subdivision})
                               << QStringLiteral("修改修改器参数：merge") << updated << 1;
    // The current row is 0 but the tick changed belongs to row 1. The step must act on the ticked
    // row and leave the current row alone.
    QTest::newRow("untick") << Step::Untick << 0
                            << summary({faces, array, QStringLiteral("mirror:0{axis=0,merge=true}"),
                                        subdivision})
                            << QStringLiteral("停用修改器") << QString() << 0;
    QTest::newRow("move up") << Step::MoveUp << 2
                             << summary({faces, array, subdivision, mirror})
                             << QStringLiteral("调整修改器顺序") << QString() << 1;
    QTest::newRow("move down") << Step::MoveDown << 0
                               << summary({faces, mirror, array, subdivision})
                               << QStringLiteral("调整修改器顺序") << QString() << 1;
    // Removing row 1 of three leaves two entries, and the current row falls back to the one before
    // the gap, 0.
    QTest::newRow("remove") << Step::Remove << 1 << summary({faces, array, subdivision})
                            << QStringLiteral("删除修改器：mirror") << QStringLiteral("已删除修改器「mirror」")
                            << 0;
    // Baking takes the whole stack, not just the current row 1. The list is empty afterwards, so
    // the current row is -1. The face count is filled in by the test from the evaluated mesh.
    QTest::newRow("bake") << Step::Bake << 1 << QStringLiteral("*")
                          << QStringLiteral("应用修改器") << QStringLiteral("修改器已烘焙进源网格（可撤销）")
                          << -1;
}

void TestModifierDock::everyChangeIsOneUndoStep()
{
    QFETCH(Step, step);
    QFETCH(int, row);
    QFETCH(QString, after);
    QFETCH(QString, commandText);
    QFETCH(QString, message);
    QFETCH(int, rowAfter);

    Fixture f;
    f.list()->setCurrentRow(row);
    const QString dumpBefore = test::sceneDump(f.scene);
    const QString listBefore = f.listSummary();
    const QString idBefore = f.currentId();
    // Taken before the step, because a bake empties the stack and there would be nothing left to
    // compare the new source mesh with.
    const Mesh evaluated = f.scene.effectiveMesh(f.a->id);
    if (after == QLatin1String("*"))
        after = QStringLiteral("faces=%1").arg(evaluated.faces.size());
    // Created after the fixture is set up, so messages are counted from the step alone.
    QSignalSpy messages(f.dock.get(), &ModifierDock::statusMessage);

    // The steps work the dock's widgets and do not push commands themselves, so the path from
    // widget signal to undo command is part of what is tested.
    switch (step) {
    case Step::Add: f.addAction(QStringLiteral("mod.subdivision"))->trigger(); break;
    case Step::EditInt: f.type(f.editor<QSpinBox>("count"), QStringLiteral("5")); break;
    case Step::EditDouble: f.type(f.editor<QDoubleSpinBox>("offsetX"), QStringLiteral("1.5")); break;
    case Step::EditChoice: f.editor<QComboBox>("axis")->setCurrentIndex(2); break;
    case Step::EditBool: f.editor<QCheckBox>("merge")->click(); break;
    case Step::Untick: f.list()->item(1)->setCheckState(Qt::Unchecked); break;
    case Step::MoveUp: f.button("up")->click(); break;
    case Step::MoveDown: f.button("down")->click(); break;
    case Step::Remove: f.button("remove")->click(); break;
    case Step::Bake: f.button("bake")->click(); break;
    }
    // The list and the editors follow from the queued refresh; checking them before the event loop
    // has run would see the old rows.
    f.settle();

    // A spin box can end an edit both on Return and on losing the focus. One typed value must
    // still give a single command.
    QCOMPARE(f.stack.count(), 1);
    QCOMPARE(f.stack.text(0), commandText);
    QCOMPARE(stackSummary(*f.a), after);
    QCOMPARE(messages.count(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(messages.at(0).at(0).toString(), message);
    QCOMPARE(f.list()->count(), f.a->modifiers.size());
    QCOMPARE(f.list()->currentRow(), rowAfter);
    if (step == Step::MoveUp || step == Step::MoveDown)
        QCOMPARE(f.currentId(), idBefore); // the selection follows the moved entry
    if (step == Step::Add)
        QCOMPARE(f.currentId(), f.a->modifiers.last().id);
    if (step == Step::Bake) {
        // Positions and faces are compared in full, since equal counts alone would not show that
        // the baked geometry is the evaluated one.
        QCOMPARE(f.a->mesh.positions, evaluated.positions);
        QCOMPARE(f.a->mesh.faces, evaluated.faces);
        QCOMPARE(f.statusLabel()->text(), QStringLiteral("尚未添加修改器；渲染直接使用源网格。"));
    }
    const QString listAfter = f.listSummary();

    // Undo is checked against a dump of the whole scene and not just the stack summary, so side
    // effects outside the modifier list would also show.
    f.stack.undo();
    f.settle();
    KR_COMPARE_DUMP(test::sceneDump(f.scene), dumpBefore);
    QCOMPARE(f.listSummary(), listBefore);

    // Redo must reach the same state as the first run, including the ticks and row texts of the
    // list.
    f.stack.redo();
    f.settle();
    QCOMPARE(stackSummary(*f.a), after);
    QCOMPARE(f.listSummary(), listAfter);
}

namespace {
enum class EdgeCase {
    BooleanPreselectsOtherMesh,
    BooleanWithoutOtherMesh,
    DeletedTargetShownMissing,
    LockedTickSpringsBack,
    LastEntryDownDoesNothing,
    SecondEntryUpSelectsRowZero,
    SpinBoxLeftUnchanged,
    AbsentValueLeftUnchanged,
    FailedBakeRefused,
};
} // namespace
Q_DECLARE_METATYPE(EdgeCase)

void TestModifierDock::edgeCases_data()
{
    QTest::addColumn<EdgeCase>("edge");
    QTest::addColumn<int>("commands");   // undo commands on the stack at the end
    QTest::newRow("boolean preselects the other mesh") << EdgeCase::BooleanPreselectsOtherMesh << 1;
    QTest::newRow("boolean without another mesh") << EdgeCase::BooleanWithoutOtherMesh << 1;
    // The boolean entry is appended without a command, so the two are the deletion of B and the
    // later choice of no target.
    QTest::newRow("deleted target shown missing") << EdgeCase::DeletedTargetShownMissing << 2;
    QTest::newRow("locked tick springs back") << EdgeCase::LockedTickSpringsBack << 0;
    QTest::newRow("last entry down does nothing") << EdgeCase::LastEntryDownDoesNothing << 0;
    QTest::newRow("entry 1 up lands on row 0") << EdgeCase::SecondEntryUpSelectsRowZero << 1;
    QTest::newRow("spin box left unchanged") << EdgeCase::SpinBoxLeftUnchanged << 0;
    QTest::newRow("absent value left unchanged") << EdgeCase::AbsentValueLeftUnchanged << 0;
    QTest::newRow("failed bake refused") << EdgeCase::FailedBakeRefused << 0;
}

void TestModifierDock::edgeCases()
{
    QFETCH(EdgeCase, edge);
    QFETCH(int, commands);
    // This is the one case that needs A to be alone in the scene; the others may use B and L.
    Fixture f(edge != EdgeCase::BooleanWithoutOtherMesh);
    QSignalSpy messages(f.dock.get(), &ModifierDock::statusMessage);
    const QString pick = QStringLiteral("— 选择另一网格 —");
    const QString missing = QStringLiteral("— 目标缺失 —");

    switch (edge) {
    case EdgeCase::BooleanPreselectsOtherMesh:
    case EdgeCase::BooleanWithoutOtherMesh: {
        // Adding makes the new entry current, so after settle the target combo on display belongs
        // to it.
        f.addAction(QStringLiteral("mod.boolean"))->trigger();
        f.settle();
        auto *combo = f.editor<QComboBox>("otherNode");
        QVERIFY(combo);
        const bool other = edge == EdgeCase::BooleanPreselectsOtherMesh;
        const QString expectedId = other ? f.b->id : QString();
        QCOMPARE(f.a->modifiers.last().params.value(QStringLiteral("otherNode")).toString(),
                 expectedId);
        QCOMPARE(combo->currentText(), other ? QStringLiteral("B") : pick);
        QCOMPARE(combo->currentData().toString(), expectedId);
        // The list offers every other mesh (the locked one too), never the object itself.
        QCOMPARE(combo->itemText(0), pick);
        // With the other nodes the rows are the placeholder, B and L, so 3. With A alone only the
        // placeholder is left, so 1.
        QCOMPARE(combo->count(), other ? 3 : 1);
        if (other)
            QCOMPARE(combo->itemText(2), QStringLiteral("L"));
        break;
    }
    case EdgeCase::DeletedTargetShownMissing: {
        f.a->modifiers.append(test::stackEntry(f.scene, QStringLiteral("mod.boolean"),
                                               {{QStringLiteral("operation"), 1},
                                                {QStringLiteral("otherNode"), f.b->id}}));
        // Direct writes to a node send no signal. Without this call the dock would keep listing
        // three entries and row 3 would not exist.
        f.scene.notifyMeshChanged(f.a->id);
        f.settle();
        f.list()->setCurrentRow(3);
        QCOMPARE(f.editor<QComboBox>("otherNode")->currentText(), QStringLiteral("B"));
        // The undo stack takes ownership of the command and runs it during push, so B is gone from
        // the scene when the call returns.
        f.stack.push(new RemoveNodesCommand(&f.scene, {f.b->id}, QStringLiteral("删除")));
        // A is selected again explicitly, so the checks below do not depend on what a deletion
        // does to the selection.
        f.scene.setSelectedNodes({f.a->id}, f.a->id);
        f.settle();
        QCOMPARE(f.list()->currentRow(), 3);
        auto *combo = f.editor<QComboBox>("otherNode");
        QCOMPARE(combo->currentText(), missing);
        // The "missing" row still carries the id of the deleted mesh, so merely showing the entry
        // does not change its stored target.
        QCOMPARE(combo->currentData().toString(), f.b->id);
        QCOMPARE(combo->findText(QStringLiteral("B")), -1);
        // Picking "none" from there is a real change.
        combo->setCurrentIndex(0);
        // Read without settle: the command has to be pushed while the combo reports the change,
        // not by a later refresh.
        QCOMPARE(f.a->modifiers.at(3).params.value(QStringLiteral("otherNode")).toString(),
                 QString());
        break;
    }
    case EdgeCase::LockedTickSpringsBack: {
        f.activate(f.l);
        // Taken after L became active, so the comparison covers the attempted tick and nothing
        // from the selection change.
        const QString before = test::sceneDump(f.scene);
        QVERIFY(!f.button("remove")->isEnabled() && !f.button("bake")->isEnabled());
        QVERIFY(!f.addButton()->isEnabled());
        // Setting the state from code sends the same item change as a click on the tick, so it
        // reaches the dock even though L is locked. The dock has to refuse it and restore the
        // tick, with no command pushed.
        f.list()->item(0)->setCheckState(Qt::Unchecked);
        f.settle();
        QCOMPARE(f.list()->item(0)->checkState(), Qt::Checked);
        KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
        // Its parameter editors are shown but cannot be used.
        QVERIFY(!f.editor<QSpinBox>("levels")->isEnabled());
        break;
    }
    case EdgeCase::LastEntryDownDoesNothing: {
        f.list()->setCurrentRow(2);
        QVERIFY(!f.button("down")->isEnabled());
        // click() does nothing on a disabled button, so it has to be enabled for the press to
        // reach the dock's own bounds check.
        f.button("down")->setEnabled(true); // even when it is pressed anyway
        f.button("down")->click();
        f.settle();
        QCOMPARE(f.list()->currentRow(), 2);
        QCOMPARE(f.a->modifiers.at(2).type, QStringLiteral("mod.subdivision"));
        break;
    }
    case EdgeCase::SecondEntryUpSelectsRowZero: {
        f.list()->setCurrentRow(1);
        f.button("up")->click();
        f.settle();
        QCOMPARE(f.list()->currentRow(), 0);
        QCOMPARE(f.a->modifiers.at(0).type, QStringLiteral("mod.mirror"));
        // Row 0 must hold the moved mirror itself. Checking the id as well as the row rules out a
        // selection that stayed on the array entry.
        QCOMPARE(f.currentId(), f.a->modifiers.at(0).id);
        QVERIFY(!f.button("up")->isEnabled());
        QVERIFY(f.editor<QComboBox>("axis")); // the editors follow the moved entry
        break;
    }
    case EdgeCase::SpinBoxLeftUnchanged: {
        // Values the editors cannot show exactly: more decimals than shown, beyond the range.
        f.a->modifiers[0].params[QStringLiteral("offsetY")] = 0.12345;
        // The maximum is 64, so the editor shows 64 while 900 stays stored. Likewise 0.12345 shows
        // as 0.123 with three decimals. Ending an edit without typing must not write the displayed
        // value back.
        f.a->modifiers[0].params[QStringLiteral("count")] = 900;
        f.scene.notifyMeshChanged(f.a->id);
        f.settle();
        // Taken with the odd values in place, so a silent correction to 64 or 0.123 would show up
        // as a difference.
        const QString before = test::sceneDump(f.scene);
        for (const char *name : {"offsetX", "offsetY", "offsetZ"}) {
            auto *spin = f.editor<QDoubleSpinBox>(name);
            spin->setFocus();
            QTest::keyClick(spin, Qt::Key_Return);
        }
        auto *count = f.editor<QSpinBox>("count");
        QCOMPARE(count->value(), 64);
        count->setFocus();
        QTest::keyClick(count, Qt::Key_Return);
        // Return and focus loss both end an edit in a spin box. This covers the second one for the
        // count editor.
        f.list()->setFocus(); // focus leaves the last editor
        f.settle();
        KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
        break;
    }
    case EdgeCase::AbsentValueLeftUnchanged: {
        // With no stored value the editor falls back to the default of 1. Pressing Return on it
        // must leave the key absent and not store levels=1.
        f.a->modifiers[2].params.clear();
        f.scene.notifyMeshChanged(f.a->id);
        f.settle();
        f.list()->setCurrentRow(2);
        auto *levels = f.editor<QSpinBox>("levels");
        QCOMPARE(levels->value(), 1); // the descriptor's default
        const QString before = test::sceneDump(f.scene);
        levels->setFocus();
        QTest::keyClick(levels, Qt::Key_Return);
        f.list()->setFocus();
        f.settle();
        KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
        break;
    }
    case EdgeCase::FailedBakeRefused: {
        // Placed between the array and the mirror, so the stack has valid entries on both sides of
        // the failing one.
        f.a->modifiers.insert(1, test::stackEntry(f.scene, kFailingId, {}));
        f.scene.notifyMeshChanged(f.a->id);
        f.settle();
        const QString before = test::sceneDump(f.scene);
        // The button stays enabled for a failed stack. The refusal comes when it is pressed,
        // together with a message that gives the reason.
        QVERIFY(f.button("bake")->isEnabled());
        f.button("bake")->click();
        f.settle();
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("求值失败，未应用：测试失败"));
        KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
        break;
    }
    }
    // Checked once for all cases. Changes made directly to the nodes are not counted, since they
    // bypass the undo stack.
    QCOMPARE(f.stack.count(), commands);
}

void TestModifierDock::evaluationOutcome_data()
{
    QTest::addColumn<QString>("stackKind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("severity");   // empty: the property is not set
    QTest::addColumn<QString>("header");

    // One level splits the cube's 6 quads into four each, 24 faces. The vertices are the 8 corners
    // plus one for each of the 12 edges and 6 faces, 26 in all.
    QTest::newRow("ok") << "subdivision"
                        << QStringLiteral("评估结果：26 顶点 · 24 面  （源网格 8 顶点 · 6 面）")
                        << QString() << QStringLiteral("A · 1 个修改器 · 源 6 面");
    // The unknown entry is skipped and the subdivision after it still runs, so the counts match
    // the "ok" row. The header counts stack entries, so it says 2.
    QTest::newRow("degraded") << "unknown"
                              << QStringLiteral("评估结果：26 顶点 · 24 面  （源网格 8 顶点 · 6 面）\n"
                                                "已降级：未知修改器 mod.gone（已跳过）")
                              << QStringLiteral("warning") << QStringLiteral("A · 2 个修改器 · 源 6 面");
    // The counts are those of the subdivision ahead of the failing entry, 26 and 24, and not of
    // the fixture's three-entry stack that was evaluated before.
    QTest::newRow("failed") << "failing"
                            << QStringLiteral("求值失败：测试失败\n显示的是最后一次有效结果，导出会被拒绝。\n"
                                              "评估结果：26 顶点 · 24 面  （源网格 8 顶点 · 6 面）")
                            << QStringLiteral("error") << QStringLiteral("A · 2 个修改器 · 源 6 面");
    // Evaluation succeeds here, but an empty result is still reported as a warning and not as a
    // plain outcome.
    QTest::newRow("empty") << "empty source"
                           << QStringLiteral("评估结果：0 顶点 · 0 面  （源网格 0 顶点 · 0 面）\n"
                                             "空结果（布尔差集为空或输入为空）。")
                           << QStringLiteral("warning") << QStringLiteral("A · 1 个修改器 · 源 0 面");
    QTest::newRow("no stack") << "none" << QStringLiteral("尚未添加修改器；渲染直接使用源网格。")
                              << QString() << QStringLiteral("A · 0 个修改器 · 源 6 面");
}

void TestModifierDock::evaluationOutcome()
{
    QFETCH(QString, stackKind);
    QFETCH(QString, text);
    QFETCH(QString, severity);
    QFETCH(QString, header);
    Fixture f(false);
    Scene &s = f.scene;
    const ModifierInstance subdivision =
        test::stackEntry(s, QStringLiteral("mod.subdivision"), subdivisionParams());
    if (stackKind == QLatin1String("subdivision"))
        f.a->modifiers = {subdivision};
    else if (stackKind == QLatin1String("unknown"))
        f.a->modifiers = {test::stackEntry(s, QStringLiteral("mod.gone"), {}), subdivision};
    else if (stackKind == QLatin1String("failing"))
        f.a->modifiers = {subdivision, test::stackEntry(s, kFailingId, {})};
    else if (stackKind == QLatin1String("empty source")) {
        f.a->modifiers = {subdivision};
        f.a->mesh = Mesh();
    } else {
        f.a->modifiers.clear();
    }
    // A severity shown before must not stick to the next outcome.
    f.statusLabel()->setProperty("severity", QStringLiteral("error"));
    // The stack and the mesh were replaced directly, so the scene has to be told before the dock
    // evaluates and shows the new outcome.
    f.scene.notifyMeshChanged(f.a->id);
    f.settle();

    QCOMPARE(f.statusLabel()->text(), text);
    QCOMPARE(f.statusLabel()->property("severity").toString(), severity);
    // An unset property and one set to an empty string both read as "" above. isValid tells them
    // apart, and the property must be truly unset when there is no severity.
    QCOMPARE(f.statusLabel()->property("severity").isValid(), !severity.isEmpty());
    QCOMPARE(f.headerLabel()->text(), header);
    if (stackKind == QLatin1String("unknown")) {
        QCOMPARE(f.statusLabel()->toolTip(), QStringLiteral("未知修改器 mod.gone（已跳过）"));
        // The unknown entry's editors: none, with a plain explanation.
        QCOMPARE(f.descriptionLabel()->text(), QStringLiteral("未知修改器类型"));
        QCOMPARE(f.form()->rowCount(), 0);
    }
    if (stackKind == QLatin1String("failing")) {
        f.list()->setCurrentRow(1);
        // The failing modifier offers no parameters, so the form holds one row that spans both
        // columns and carries a note in place of an editor.
        QCOMPARE(f.form()->rowCount(), 1);
        auto *only = qobject_cast<QLabel *>(f.form()->itemAt(0, QFormLayout::SpanningRole)->widget());
        QVERIFY(only);
        QCOMPARE(only->text(), QStringLiteral("此修改器没有可调参数。"));
    }
}

void TestModifierDock::editorsFollowDescriptors()
{
    Fixture f;
    // Array: an integer spin box and three double spin boxes with the descriptor's bounds.
    QCOMPARE(f.descriptionLabel()->text(),
             ModifierRegistry::instance().find(QStringLiteral("mod.array"))->description());
    // One row for the count and one for each of the X, Y and Z offsets.
    QCOMPARE(f.form()->rowCount(), 4);
    auto *count = f.editor<QSpinBox>("count");
    QCOMPARE(count->minimum(), 1);
    QCOMPARE(count->maximum(), 64);
    QCOMPARE(count->value(), 2);
    // With keyboard tracking off, typing "12" does not report 1 and then 12. The value changes
    // when the edit ends, which keeps one typed number to one undo step.
    QVERIFY(!count->keyboardTracking());
    auto *offset = f.editor<QDoubleSpinBox>("offsetX");
    QCOMPARE(offset->minimum(), -10000.0);
    QCOMPARE(offset->decimals(), 3);
    QCOMPARE(offset->singleStep(), 0.1);
    QCOMPARE(offset->value(), 3.0);
    QCOMPARE(qobject_cast<QLabel *>(f.form()->labelForField(offset))->text(),
             QStringLiteral("X 偏移"));

    // Mirror: a combo of the axis labels (out-of-range index clamped) and a check box.
    f.a->modifiers[1].params[QStringLiteral("axis")] = 7;
    f.a->modifiers[1].params[QStringLiteral("merge")] = false;
    f.scene.notifyMeshChanged(f.a->id);
    f.settle();
    f.list()->setCurrentRow(1);
    auto *axis = f.editor<QComboBox>("axis");
    QCOMPARE(axis->count(), 3);
    QCOMPARE(axis->itemText(1), QStringLiteral("Y"));
    // The stored index 7 is beyond the three axes, so the combo shows the last one, index 2.
    QCOMPARE(axis->currentIndex(), 2);
    QVERIFY(!f.editor<QCheckBox>("merge")->isChecked());

    // The boolean's target list lists meshes by name in tree order, groups left out.
    f.scene.createGroup(QStringLiteral("组"), QString());
    // A is still the active object, so the boolean is added to A and its target list must leave A
    // out.
    f.addAction(QStringLiteral("mod.boolean"))->trigger();
    f.settle();
    auto *target = f.editor<QComboBox>("otherNode");
    QStringList texts;
    for (int i = 0; i < target->count(); ++i)
        texts << target->itemText(i);
    QCOMPARE(texts, QStringList({QStringLiteral("— 选择另一网格 —"), QStringLiteral("B"),
                                 QStringLiteral("L")}));
    // The names are for display; the item data is the node id, which is what the parameter stores.
    QCOMPARE(target->itemData(2).toString(), f.l->id);
    QCOMPARE(f.editor<QComboBox>("operation")->currentText(), QStringLiteral("差集"));

    // No entry selected: the hint, disabled.
    f.activate(f.b);
    QCOMPARE(f.form()->rowCount(), 0);
    QCOMPARE(f.descriptionLabel()->text(),
             QStringLiteral("选择修改器后可在此编辑参数；参数修改会进入撤销栈。"));
    QVERIFY(!f.descriptionLabel()->isEnabled());
}

void TestModifierDock::textAndUnitEditorsCommit()
{
    Fixture f;
    f.addAction(kProbeId)->trigger();
    f.settle();
    QCOMPARE(f.stack.count(), 1);
    const int row = f.list()->currentRow();
    // Adding an entry fills its parameters from the descriptor defaults, so the text is stored
    // before anyone edits it.
    QCOMPARE(f.a->modifiers.at(row).params.value(QStringLiteral("label")).toString(),
             QStringLiteral("甲"));
    auto *angle = f.editor<QDoubleSpinBox>("angle");
    QCOMPARE(angle->suffix(), QStringLiteral("°"));
    QCOMPARE(angle->toolTip(), QStringLiteral("倾斜角"));
    QCOMPARE(angle->decimals(), 1);
    QCOMPARE(angle->value(), 12.5);

    auto *text = f.editor<QLineEdit>("label");
    QVERIFY(text);
    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, "beta");
    QTest::keyClick(text, Qt::Key_Return);
    f.settle();
    QCOMPARE(f.stack.count(), 2);
    QCOMPARE(f.a->modifiers.at(row).params.value(QStringLiteral("label")).toString(),
             QStringLiteral("beta"));
    // Fetched again, because the refresh after the text edit may have replaced the spin box found
    // earlier.
    f.type(f.editor<QDoubleSpinBox>("angle"), QStringLiteral("-30"));
    f.settle();
    QCOMPARE(f.stack.count(), 3);
    QCOMPARE(f.a->modifiers.at(row).params.value(QStringLiteral("angle")).toDouble(), -30.0);
    // The editor that had the focus has it again after the refresh.
    QCOMPARE(QApplication::focusWidget(), f.editor<QDoubleSpinBox>("angle"));
    // Takes back the angle edit alone. The commands were add, label and angle, so the entry is
    // still there and its editor shows the default 12.5 again.
    f.stack.undo();
    f.settle();
    QCOMPARE(f.editor<QDoubleSpinBox>("angle")->value(), 12.5);
}

void TestModifierDock::noTargetOrLockedTarget()
{
    Fixture f;
    const auto everyButtonDisabled = [&f] {
        for (const char *name : {"up", "down", "remove", "bake"})
            if (f.button(name)->isEnabled())
                return false;
        // The add button is a QToolButton, so the QPushButton lookup in the loop cannot find it
        // and it is asked for separately.
        return !f.addButton()->isEnabled();
    };
    QSignalSpy messages(f.dock.get(), &ModifierDock::statusMessage);

    f.scene.clearObjectSelection();
    f.settle();
    QCOMPARE(f.headerLabel()->text(), QStringLiteral("没有活动网格对象"));
    QCOMPARE(f.list()->count(), 0);
    QCOMPARE(f.statusLabel()->text(), QString());
    QVERIFY(everyButtonDisabled());
    // The disabled button does not stop its menu action. The dock itself has to refuse the add and
    // say why, without pushing a command.
    f.addAction(QStringLiteral("mod.subdivision"))->trigger();
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("请选择一个未锁定的网格对象"));

    // A group is no target either.
    const SceneNodePtr group = f.scene.createGroup(QStringLiteral("组"), QString());
    f.activate(group);
    QCOMPARE(f.headerLabel()->text(), QStringLiteral("没有活动网格对象"));

    // A locked mesh: its stack is listed, nothing can be changed.
    f.activate(f.l);
    QCOMPARE(f.list()->count(), 2);
    QVERIFY(everyButtonDisabled());
    f.addAction(QStringLiteral("mod.subdivision"))->trigger();
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("请选择一个未锁定的网格对象"));
    QCOMPARE(f.stack.count(), 0);
    QCOMPARE(f.l->modifiers.size(), 2);

    // Unlocking it (a node change) enables the buttons.
    f.stack.push(new SetNodeLockedCommand(&f.scene, f.l->id, false));
    f.settle();
    // After unlocking, row 0 of two entries is current, so moving down is possible and moving up
    // is not.
    QVERIFY(f.addButton()->isEnabled() && f.button("bake")->isEnabled() &&
            f.button("down")->isEnabled() && !f.button("up")->isEnabled());
}

void TestModifierDock::burstOfSignalsRefreshesOnce()
{
    Fixture f;
    // Each item added to a list widget reports one rowsInserted, so the count shows how many times
    // the list was filled: three per rebuild of A's stack.
    QSignalSpy inserted(f.list()->model(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 5; ++i)
        f.scene.notifyNodeChanged(f.b->id);
    f.scene.notifyStructureChanged();
    f.scene.notifySelectionChanged();
    QCOMPARE(inserted.count(), 0); // nothing before the event loop turns
    f.settle();
    // Seven notifications were sent. A rebuild for each would give 21 insertions; 3 means they
    // were merged into one.
    QCOMPARE(inserted.count(), 3); // one rebuild of A's three entries
    // A second turn of the event loop would reveal a refresh that was still queued after the
    // first.
    f.settle();
    QCOMPARE(inserted.count(), 3);
}

void TestModifierDock::typedTextSurvivesUnrelatedChange()
{
    Fixture f;
    // QPointer becomes null when the widget is deleted, so the check below can tell a surviving
    // editor from one that was replaced.
    const QPointer<QSpinBox> count = f.editor<QSpinBox>("count");
    count->setFocus();
    count->selectAll();
    QTest::keyClicks(count, "7"); // not committed yet
    // Renaming B is a scene change that leaves A's stack as it was, so the refresh has no reason
    // to discard the pending "7".
    f.stack.push(new RenameNodeCommand(&f.scene, f.b->id, QStringLiteral("乙")));
    f.settle();
    QVERIFY(count); // the same editor, not a rebuilt one
    QCOMPARE(count->text(), QStringLiteral("7"));
    QTest::keyClick(count, Qt::Key_Return);
    f.settle();
    QCOMPARE(f.a->modifiers.at(0).params.value(QStringLiteral("count")).toInt(), 7);
    // One command for the rename and one for the count. The interrupted edit must not add a third.
    QCOMPARE(f.stack.count(), 2);
}

void TestModifierDock::destroyedWhileEditing()
{
    Fixture f;
    auto *count = f.editor<QSpinBox>("count");
    count->setFocus();
    count->selectAll();
    QTest::keyClicks(count, "7");
    // The test means something only if the spin box really has the focus, since it is the focus
    // loss during destruction that could end the edit.
    QTRY_COMPARE(QApplication::focusWidget(), count);
    const QString before = test::sceneDump(f.scene);
    // Losing the focus normally commits the typed "7". While the dock is being torn down that must
    // not push a command or change the scene. Both outlive the dock in the fixture, so they can be
    // checked afterwards.
    f.dock.reset(); // the editor loses the focus while the dock goes
    QCOMPARE(f.stack.count(), 0);
    KR_COMPARE_DUMP(test::sceneDump(f.scene), before);
}

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestModifierDock)
#include "tst_modifier_dock.moc"

// The window's editing entry points on the real MainWindow: primitives through their dialog,
// every registered operator through its action checks, dialog and undo step, separating into
// new objects, deleting and selecting per mode, and the refusals with their messages.
#include "common/MeshFixtures.h"
#include "common/ModalAnswer.h"
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "operators/MeshOperator.h"
#include "operators/OperatorRegistry.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/SettingsStore.h"
#include "ui/MainWindow.h"
#include "ui/OperatorDialog.h"
#include "ui/PrimitiveDialog.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace kr;
using MeshMaker = std::function<Mesh()>;
// Lets a mesh-building function be a column type of a QTest data table. The macro has to stand at
// global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(MeshMaker)

namespace {

// Presses the button of a dialog that carries the given text.
void pressButton(QWidget *dialog, const QString &text)
{
    // The search covers nested children and needs the exact text. It stops after the first match,
    // because a click may close the dialog and the remaining buttons must not be touched then.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // QFAIL marks the test as failed but returns from this helper alone, so the caller carries on
    // and may report further failures that follow from this one.
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
}

// The document without the selection lines: what undo must give back exactly.
QString documentDump(const Scene &scene)
{
    // The dump holds one record per line, so dropping lines by their prefix takes out the object
    // and component selection and keeps the order of the rest. It is used where a run or its undo
    // may rightly leave another selection behind.
    QStringList lines = test::sceneDump(scene).split(QLatin1Char('\n'));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &l) {
                                   return l.startsWith(QLatin1String("selection ")) ||
                                          l.startsWith(QLatin1String("components "));
                               }),
                lines.end());
    return lines.join(QLatin1Char('\n'));
}

// Positions, faces, UVs and face materials are compared in order, so the same shape with
// renumbered corners or reordered faces counts as different.
bool sameMesh(const Mesh &a, const Mesh &b)
{
    return a.positions == b.positions && a.faces == b.faces && a.uvs == b.uvs &&
           a.faceMaterials == b.faceMaterials;
}

// An operator the tests script: it returns `result` as given, whatever it is asked.
class ScriptedOperator : public MeshOperator
{
public:
    // A test fills this in before the run. apply() hands out a copy each time, so one instance can
    // be run repeatedly with the message changed in between.
    OperatorResult result;
    // The answer of canRunInObjectMode(). True suits the tests that use this class, which leave
    // the window in the object mode it starts in.
    bool objectMode = true;
    // The expected log warning in brokenOperatorResultIsRepaired() spells out this id, so the two
    // must change together.
    QString id() const override { return QStringLiteral("mesh.test_scripted"); }
    // This name comes back as the text of the undo step and as the prefix of the status message.
    QString name() const override { return QStringLiteral("脚本"); }
    QString description() const override { return QStringLiteral("测试用"); }
    int menuOrder() const override { return 999; }
    bool canRunInObjectMode() const override { return objectMode; }
    OperatorResult apply(const Mesh &, const EditSelection &,
                         const QMap<QString, QVariant> &) const override
    {
        return result;
    }
};

// Where each registered operator gets work on the default 2 × 2 × 2 cube (faces: +Z, -Z,
// +X, -X, +Y, -Y; face 0 is corners 0-3), and the dialog values that make it act.
struct ComponentCase {
    // Face mode is the default, so a case names a mode just when it needs another one.
    SelectionMode mode = SelectionMode::Face;
    EditSelection selection;
    // Keyed by parameter id. Parameters without an entry keep the default their dialog shows.
    QMap<QString, double> dialogValues;
};

// The data tables take their rows from the registry, so a newly registered operator arrives here
// without being listed. The last branch then gives it face 0, and an operator that cannot act on
// one face needs a branch of its own.
ComponentCase componentCaseFor(const QString &id)
{
    ComponentCase c;
    if (id == QLatin1String("mesh.merge_vertices")) {
        c.mode = SelectionMode::Vertex;
        c.selection.vertices = {0, 1, 2, 3};
        // Neighbouring corners of this face lie 2 apart and opposite ones about 2.83, so the 5
        // entered here is above every distance between the four selected corners.
        c.dialogValues.insert(QStringLiteral("threshold"), 5.0);
    } else if (id == QLatin1String("mesh.bridge")) {
        // Faces 0 and 1 are the +Z and -Z sides, which share no corner.
        c.selection.faces = {0, 1};
    } else {
        c.selection.faces = {0};
    }
    return c;
}

} // namespace

// QTest calls init() and cleanup() around every test function and every data row, so each starts
// with a window, scene and undo stack of its own. The helpers reach all of these through the
// window member, and a slot ending in _data supplies the rows of the slot named before it.
class TestEditing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void primitives_data();
    void primitives();
    void onlyFirstPrimitiveOfEmptySceneIsFramed();
    void cancelledDialogsPushAndSayNothing();
    void primitiveFieldsTakeTypedTextAndRejectNonNumbers();

    void operatorActionsFollowRegistry();
    void operatorInObjectMode_data();
    void operatorInObjectMode();
    void operatorOnComponents_data();
    void operatorOnComponents();
    void operatorDialogFollowsDescriptors();
    void operatorDialogKeepsNumbersOnly();
    void operatorParametersAtAndBeyondRanges_data();
    void operatorParametersAtAndBeyondRanges();
    void applyOperatorRefusals_data();
    void applyOperatorRefusals();
    void leftoverSelectionOfAnotherModeCounts();
    void brokenOperatorResultIsRepaired();
    void unchangedResultSaysWhy();

    void separateMakesOneObjectInOneStep();
    void deletingEveryFaceLeavesComponentMode();
    void deleteRefusals_data();
    void deleteRefusals();
    void selectAll_data();
    void selectAll();
    void selectionModeRefusals();

private:
    // Reads what the user would see. The label is looked up by object name on each call, so that
    // name is part of what the tests rely on.
    QString status() const { return messageLabel()->text(); }
    QLabel *messageLabel() const
    {
        return window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    }
    // The default cube, the only object, active and selected.
    SceneNodePtr cube() const { return scene()->activeNode(); }
    // Asked from the window on each call and not stored, so the helpers follow the window that
    // init() built last.
    Scene *scene() const { return window->document(); }
    QUndoStack *stack() const { return window->undo(); }
    // The undo stack is emptied with the scene, so a test can compare step counts with absolute
    // numbers and no old command is left that refers to removed nodes.
    void clearScene()
    {
        scene()->clearAll();
        stack()->clear();
    }
    // Puts the window into a component mode on the cube with the given selection.
    void enterComponents(SelectionMode mode, const EditSelection &selection)
    {
        // Goes through the window, whose own checks apply: the active node has to be an unlocked
        // mesh. Tests that need a locked object therefore lock it after this call.
        window->setSelectionMode(mode);
        // On failure this returns from the helper before the selection is set, and the calling
        // test goes on.
        QCOMPARE(scene()->selectionMode(), mode);
        // Set after the mode, so this selection stands whatever the mode switch does to the
        // previous one.
        scene()->setEditSelection(selection);
    }
    // Runs applyOperator; a dialog that appears is answered with `values` and "应用".
    // Returns whether a dialog appeared.
    bool applyWithDialog(const MeshOperator *op, const QMap<QString, double> &values = {})
    {
        // The answer has to be in place before applyOperator(), because a modal dialog keeps that
        // call from returning until something closes it. The values are captured by copy.
        test::ModalAnswer answer(
            [values](QWidget *modal) {
                auto *dialog = qobject_cast<OperatorDialog *>(modal);
                if (!dialog) {
                    // Some other modal is in the way; rejecting it lets the blocked call return so
                    // that the checks in the test can report the problem.
                    qobject_cast<QDialog *>(modal)->reject();
                    return;
                }
                // Spin boxes of both kinds are filled in, integers by truncation. An id without an
                // editor, or one with a check box, falls through both casts and is skipped. A spin
                // box clamps a value outside its range.
                for (auto it = values.begin(); it != values.end(); ++it) {
                    QWidget *editor = dialog->editor(it.key());
                    if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor))
                        spin->setValue(it.value());
                    else if (auto *spin = qobject_cast<QSpinBox *>(editor))
                        spin->setValue(int(it.value()));
                }
                pressButton(dialog, QStringLiteral("应用"));
            },
            3000);
        window->applyOperator(op);
        // False means that the operator was refused before its dialog or ran without one; the
        // caller tells these apart by the status and the undo stack.
        return answer.answered();
    }

    // Built in init() and destroyed in cleanup(), so pointers taken from it hold for one test run
    // at most.
    std::unique_ptr<MainWindow> window;
};

void TestEditing::init()
{
    window = std::make_unique<MainWindow>();
    // A long interval keeps a message from being cleared while a test still has to read it.
    window->setStatusClearInterval(600000);
    // Starts from an empty status, so a later text comes from the action under test and an empty
    // one proves silence.
    window->clearStatusMessage();
    // The tests build on this starting cube. A failure here makes QTest skip the test function.
    QVERIFY(cube() && cube()->kind == NodeKind::Mesh);
}

void TestEditing::cleanup()
{
    // Runs after failed tests too. Destroying the window here also means that no widget outlives
    // the QApplication in main().
    window.reset();
}

// ---- primitives ------------------------------------------------------------------------------

void TestEditing::primitives_data()
{
    // Carried as int and cast back to PrimitiveKind in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<double>>("fields");   // typed into the fields; empty: defaults
    // A function and not a finished mesh, so the geometry is built in the test that compares it.
    QTest::addColumn<MeshMaker>("expected");
    // Expected height of the object's origin: half its height plus 0.001, so that it rests just
    // above the ground. The default cube gives 2 / 2 + 0.001 = 1.001. The plane rows expect
    // exactly 0, without the gap.
    QTest::addColumn<double>("restingY");

    QTest::newRow("cube default") << 0 << QList<double>() << MeshMaker([] {
        return makeCube(CubeParams{2, 2, 2});
    }) << 1.001;
    // The three fields differ, which exposes a mixed-up order: only the middle one, the height
    // 0.5, gives 0.5 / 2 + 0.001 = 0.251.
    QTest::newRow("cube edited") << 0 << QList<double>{1.5, 0.5, 3} << MeshMaker([] {
        return makeCube(CubeParams{1.5f, 0.5f, 3.0f});
    }) << 0.251;
    QTest::newRow("sphere default") << 1 << QList<double>() << MeshMaker([] {
        return makeUVSphere(SphereParams{1.2f, 32, 16});
    }) << 1.201;
    // For a sphere half the height is the radius: 0.7 + 0.001 = 0.701.
    QTest::newRow("sphere edited") << 1 << QList<double>{0.7, 5, 3} << MeshMaker([] {
        return makeUVSphere(SphereParams{0.7f, 5, 3});
    }) << 0.701;
    QTest::newRow("cylinder default") << 2 << QList<double>() << MeshMaker([] {
        return makeCylinder(CylinderParams{1.0f, 2.2f, 32});
    }) << 1.101;
    // The second field is the height here, so the origin rests at 3 / 2 + 0.001 = 1.501, and the
    // radius 0.4 plays no part.
    QTest::newRow("cylinder edited") << 2 << QList<double>{0.4, 3, 7} << MeshMaker([] {
        return makeCylinder(CylinderParams{0.4f, 3.0f, 7});
    }) << 1.501;
    QTest::newRow("cone default") << 3 << QList<double>() << MeshMaker([] {
        return makeCone(ConeParams{1.0f, 2.2f, 32});
    }) << 1.101;
    QTest::newRow("cone edited") << 3 << QList<double>{0.8, 1.4, 9} << MeshMaker([] {
        return makeCone(ConeParams{0.8f, 1.4f, 9});
    }) << 0.701;
    QTest::newRow("torus default") << 4 << QList<double>() << MeshMaker([] {
        return makeTorus(TorusParams{1.2f, 0.38f, 48, 16});
    }) << 0.381;
    // A lying torus is as high as its tube, so the second radius decides: 0.3 + 0.001 = 0.301.
    QTest::newRow("torus edited") << 4 << QList<double>{2.0, 0.3, 6, 8} << MeshMaker([] {
        return makeTorus(TorusParams{2.0f, 0.3f, 6, 8});
    }) << 0.301;
    QTest::newRow("plane default") << 5 << QList<double>() << MeshMaker([] {
        return makePlane(PlaneParams{4, 4, 4, 4});
    }) << 0.0;
    QTest::newRow("plane edited") << 5 << QList<double>{3, 1, 2, 5} << MeshMaker([] {
        return makePlane(PlaneParams{3, 1, 2, 5});
    }) << 0.0;
}

void TestEditing::primitives()
{
    QFETCH(int, kind);
    QFETCH(QList<double>, fields);
    QFETCH(MeshMaker, expected);
    QFETCH(double, restingY);
    // Without the starting cube the new object gets its plain name with no number, and the undo
    // stack holds the added step alone.
    clearScene();
    const QString name = primitiveKindName(PrimitiveKind(kind));

    // Written by the callback while addPrimitive() is blocked in the dialog and compared after it
    // has returned.
    QString title;
    test::ModalAnswer answer([&](QWidget *modal) {
        auto *dialog = qobject_cast<PrimitiveDialog *>(modal);
        if (!dialog)
            return qobject_cast<QDialog *>(modal)->reject();
        title = dialog->windowTitle();
        // Kinds 4 and 5, the torus and the plane, have four fields and the others three. A
        // mismatch returns from the callback with the dialog still unanswered.
        QCOMPARE(dialog->editors().size(), kind >= 4 ? 4 : 3);
        // The row's values go in by position, so their order must match that of the editors. With
        // an empty list the loop does nothing and the dialog's defaults are tested.
        for (int i = 0; i < fields.size(); ++i) {
            if (auto *spin = qobject_cast<QDoubleSpinBox *>(dialog->editors()[i]))
                spin->setValue(fields[i]);
            else
                qobject_cast<QSpinBox *>(dialog->editors()[i])->setValue(int(fields[i]));
        }
        pressButton(dialog, QStringLiteral("添加"));
    });
    window->addPrimitive(PrimitiveKind(kind));
    QVERIFY(answer.answered());
    QCOMPARE(title, QStringLiteral("添加 %1").arg(name));

    QCOMPARE(stack()->count(), 1);
    QCOMPARE(stack()->text(0), QStringLiteral("添加 %1").arg(name));
    const SceneNodePtr node = scene()->activeNode();
    QVERIFY(node);
    QCOMPARE(node->name, name);
    QCOMPARE(scene()->selectedIds(), QSet<QString>{node->id});
    const Mesh want = expected();
    // Compared without a tolerance of its own: the values must survive the way through the spin
    // boxes and the conversion to float unchanged.
    QVERIFY(sameMesh(node->mesh, want));
    QCOMPARE(node->transform.position.x, 0.0f);
    QCOMPARE(node->transform.position.z, 0.0f);
    // The height is a float and 1.001 has no exact binary form, hence the tolerance.
    QVERIFY2(std::abs(node->transform.position.y - restingY) < 1e-5,
             qPrintable(QString::number(node->transform.position.y)));
    QCOMPARE(status(), QStringLiteral("已添加 %1").arg(name));

    stack()->undo();
    QVERIFY(scene()->roots().isEmpty());
}

void TestEditing::onlyFirstPrimitiveOfEmptySceneIsFramed()
{
    clearScene();
    scene()->setSelectionMode(SelectionMode::Object);
    // Attached after the scene was cleared, so camera moves caused by the setup are not counted.
    QSignalSpy cameraMoves(window->viewportWidget(), &Viewport::cameraChanged);
    // The QVERIFY inside returns from the lambda alone. The checks after each call catch an add
    // that did not happen.
    const auto addCube = [this] {
        test::ModalAnswer answer(
            [](QWidget *modal) { pressButton(modal, QStringLiteral("添加")); });
        window->addPrimitive(PrimitiveKind::Cube);
        QVERIFY(answer.answered());
    };
    addCube();
    QCOMPARE(cameraMoves.count(), 1);
    // Framing aims at the cube where it rests, so the target height is 2 / 2 + 0.001 = 1.001.
    const Vec3 target = window->viewportWidget()->camera().target;
    QVERIFY2(std::abs(target.y - 1.001f) < 1e-4f && std::abs(target.x) < 1e-4f,
             qPrintable(QStringLiteral("%1 %2").arg(target.x).arg(target.y)));
    addCube();
    // The count stays at 1: with an object already in the scene, adding another leaves the user's
    // view alone.
    QCOMPARE(cameraMoves.count(), 1);
    // The plain name is taken by the first cube, so the second one gets a number.
    QCOMPARE(scene()->activeNode()->name, QStringLiteral("立方体 2"));
    QCOMPARE(status(), QStringLiteral("已添加 立方体 2"));
}

void TestEditing::cancelledDialogsPushAndSayNothing()
{
    // Two dumps are kept because the test enters face mode halfway. The full one serves the first
    // cancel, while this one without selection lines can still be compared at the very end.
    const QString document = documentDump(*scene());
    const QString before = test::sceneDump(*scene());
    {
        // Each answer lives in a block of its own, so the first is gone before the second dialog
        // opens.
        test::ModalAnswer answer([](QWidget *modal) { pressButton(modal, QStringLiteral("取消")); });
        window->addPrimitive(PrimitiveKind::Torus);
        QVERIFY(answer.answered());
    }
    QCOMPARE(stack()->count(), 0);
    QCOMPARE(status(), QString());
    KR_COMPARE_DUMP(test::sceneDump(*scene()), before);

    const MeshOperator *extrude = OperatorRegistry::instance().find(QStringLiteral("mesh.extrude"));
    QVERIFY(extrude);
    // The three lists are vertices, edges and faces, in this order, so this selects face 0.
    enterComponents(SelectionMode::Face, EditSelection{{}, {}, {0}});
    const QString inFaceMode = test::sceneDump(*scene());
    // Clears whatever entering the mode may have reported, so the empty status below speaks for
    // the cancel alone.
    window->clearStatusMessage();
    {
        test::ModalAnswer answer([](QWidget *modal) { pressButton(modal, QStringLiteral("取消")); });
        window->applyOperator(extrude);
        QVERIFY(answer.answered());
        QCOMPARE(answer.title(), QStringLiteral("编辑算子 · 挤出"));
    }
    QCOMPARE(stack()->count(), 0);
    QCOMPARE(status(), QString());
    KR_COMPARE_DUMP(test::sceneDump(*scene()), inFaceMode);
    KR_COMPARE_DUMP(documentDump(*scene()), document);
}

// A value typed into the focused field counts when the button is pressed without leaving it;
// text that is no number ("nan") leaves the field's value, and counts beyond the range never
// reach the generator.
void TestEditing::primitiveFieldsTakeTypedTextAndRejectNonNumbers()
{
    clearScene();
    test::ModalAnswer answer([](QWidget *modal) {
        auto *dialog = qobject_cast<PrimitiveDialog *>(modal);
        QVERIFY(dialog);
        // For a plane the editors are width, depth and the two segment counts, in this order.
        auto *width = qobject_cast<QDoubleSpinBox *>(dialog->editors()[0]);
        auto *depth = qobject_cast<QDoubleSpinBox *>(dialog->editors()[1]);
        auto *segmentsX = qobject_cast<QSpinBox *>(dialog->editors()[2]);
        auto *segmentsZ = qobject_cast<QSpinBox *>(dialog->editors()[3]);
        QVERIFY(width && depth && segmentsX && segmentsZ);
        // With the old text selected, the typed characters replace it; otherwise they would be
        // inserted into it.
        width->findChild<QLineEdit *>()->selectAll();
        // The field is not left afterwards. Clicking the button from code does not move the focus
        // either, so the dialog itself has to pick up the typed text.
        QTest::keyClicks(width, QStringLiteral("3.5"));
        // Setting the text of the line edit directly bypasses the validator that would stop these
        // letters at the keyboard, so the spin box has to cope with them when it reads its text.
        depth->findChild<QLineEdit *>()->setText(QStringLiteral("nan"));
        segmentsX->findChild<QLineEdit *>()->setText(QStringLiteral("100000"));
        segmentsZ->findChild<QLineEdit *>()->setText(QStringLiteral("-7"));
        pressButton(dialog, QStringLiteral("添加"));
    });
    window->addPrimitive(PrimitiveKind::Plane);
    QVERIFY(answer.answered());
    const SceneNodePtr node = scene()->activeNode();
    QVERIFY(node);
    KR_EXPECT_VALID_MESH(node->mesh);
    // The plane lies in x and z, so the width shows up as the extent in x and the depth as the
    // extent in z.
    const AABB box = node->mesh.bounds();
    QCOMPARE(box.max.x - box.min.x, 3.5f);   // typed into the focused field
    QCOMPARE(box.max.z - box.min.z, 4.0f);   // "nan" left the default
    // Out-of-range counts stay inside the field's range.
    QVERIFY(node->mesh.faces.size() >= 1 && node->mesh.faces.size() <= 256 * 256);
}

// ---- operators ------------------------------------------------------------------------------

void TestEditing::operatorActionsFollowRegistry()
{
    const QList<const MeshOperator *> ops = OperatorRegistry::instance().operators();
    // A lower bound, so that a registry which lost its entries cannot pass the loop below with
    // nothing compared. Adding operators does not break it.
    QVERIFY(ops.size() >= 10);
    // The menu is found by its visible title, mnemonic included, so retitling it means changing
    // this text.
    QMenu *menu = nullptr;
    for (QAction *a : window->menuBar()->actions())
        if (a->text() == QStringLiteral("算子(&O)"))
            menu = a->menu();
    QVERIFY(menu);
    auto *button = window->findChild<QToolButton *>(QStringLiteral("operatorButton"));
    QVERIFY(button && button->menu());
    const QList<QAction *> inMenu = menu->actions();
    const QList<QAction *> inButton = button->menu()->actions();
    QCOMPARE(inMenu.size(), ops.size());
    // Both menus must hold the very same action objects in the same order, not copies, so text and
    // state cannot drift apart.
    QCOMPARE(inButton, inMenu);
    // Comparing by index also checks that the menu keeps the registry's order.
    for (int i = 0; i < ops.size(); ++i) {
        QAction *a = inMenu[i];
        QCOMPARE(a->objectName(), QStringLiteral("action.operator.%1").arg(ops[i]->id()));
        QCOMPARE(a->text(), ops[i]->name());
        QCOMPARE(a->toolTip(), ops[i]->description());
        QCOMPARE(a->statusTip(), ops[i]->description());
        QVERIFY(window->actions().contains(a));
    }
    // The action runs the operator's checks: extrude in object mode is refused.
    window->findChild<QAction *>(QStringLiteral("action.operator.mesh.extrude"))->trigger();
    QCOMPARE(status(), QStringLiteral("请先进入点/边/面编辑模式（按 2/3/4）并选择元素"));
}

void TestEditing::operatorInObjectMode_data()
{
    // One row per registered operator, shared with operatorOnComponents_data(), so a new operator
    // is covered in both tests without a change here.
    QTest::addColumn<QString>("id");
    for (const MeshOperator *op : OperatorRegistry::instance().operators())
        QTest::newRow(qPrintable(op->id())) << op->id();
}

void TestEditing::operatorInObjectMode()
{
    QFETCH(QString, id);
    const MeshOperator *op = OperatorRegistry::instance().find(id);
    QVERIFY(op);
    QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
    const QString before = test::sceneDump(*scene());
    // No values are passed, so a dialog that appears is accepted with its defaults.
    const bool dialogShown = applyWithDialog(op);

    // The refusal must come before the dialog, so that the user does not fill in values for
    // nothing, and it must leave scene, selection and undo stack untouched.
    if (!op->canRunInObjectMode()) {
        QVERIFY(!dialogShown);
        QCOMPARE(status(), QStringLiteral("请先进入点/边/面编辑模式（按 2/3/4）并选择元素"));
        QCOMPARE(stack()->count(), 0);
        KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
        return;
    }
    // The whole mesh: no selection is needed and one step is pushed.
    QCOMPARE(dialogShown, !op->parameters().isEmpty());
    QCOMPARE(stack()->count(), 1);
    QCOMPARE(stack()->text(0), op->name());
    QVERIFY2(status().startsWith(op->name() + QStringLiteral("：")), qPrintable(status()));
    KR_EXPECT_VALID_MESH(cube()->mesh);
    const QString after = test::sceneDump(*scene());
    // The full dumps are compared here, selection lines included: in object mode undo and redo
    // have to bring back the selection as well.
    stack()->undo();
    KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
    stack()->redo();
    KR_COMPARE_DUMP(test::sceneDump(*scene()), after);
}

void TestEditing::operatorOnComponents_data()
{
    operatorInObjectMode_data();
}

void TestEditing::operatorOnComponents()
{
    QFETCH(QString, id);
    const MeshOperator *op = OperatorRegistry::instance().find(id);
    QVERIFY(op);
    const ComponentCase c = componentCaseFor(id);
    // Held from the start, because cube() means the active node, and an operator such as separate
    // makes another object active.
    const SceneNodePtr source = cube();

    // Nothing selected: refused with the mode's name when the operator needs a selection.
    enterComponents(c.mode, EditSelection());
    // Operators that can do without a selection are not run at this point, as they would act and
    // push a step before the real run.
    if (op->requiresComponentSelection()) {
        const QString empty = test::sceneDump(*scene());
        QVERIFY(!applyWithDialog(op));
        QCOMPARE(status(),
                 QStringLiteral("当前没有选中的%1").arg(Scene::selectionModeName(c.mode)));
        QCOMPARE(stack()->count(), 0);
        KR_COMPARE_DUMP(test::sceneDump(*scene()), empty);
    }

    // Set directly on the scene: the window is already in the right mode from the call above.
    scene()->setEditSelection(c.selection);
    const QString before = test::sceneDump(*scene());
    const QString beforeDocument = documentDump(*scene());
    // A copy taken before the run, because the operator's result replaces the mesh of the same
    // node.
    const Mesh meshBefore = source->mesh;
    QCOMPARE(applyWithDialog(op, c.dialogValues), !op->parameters().isEmpty());
    QCOMPARE(stack()->count(), 1);
    QCOMPARE(stack()->text(0), op->name());
    QVERIFY2(status().startsWith(op->name() + QStringLiteral("：")), qPrintable(status()));
    KR_EXPECT_VALID_MESH(source->mesh);
    KR_EXPECT_SCENE_INVARIANTS(*scene());
    // The cube's faces may already be oriented as this operator wants them, so it is not required
    // to alter the mesh; the undo step and the message are still checked.
    if (id != QLatin1String("mesh.normals.recalc"))
        QVERIFY(!sameMesh(source->mesh, meshBefore));
    const QString after = documentDump(*scene());

    // One step back gives the document exactly as it was (the selection too, unless the
    // operator left component mode).
    stack()->undo();
    QCOMPARE(stack()->index(), 0);
    QVERIFY(sameMesh(source->mesh, meshBefore));
    // Undo does not have to bring back the component mode, so the full dump is compared just when
    // the window is still in it.
    if (scene()->selectionMode() == c.mode)
        KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
    else
        KR_COMPARE_DUMP(documentDump(*scene()), beforeDocument);
    // Only the document is compared after redo, as the selection may differ from the one right
    // after the first run.
    stack()->redo();
    KR_COMPARE_DUMP(documentDump(*scene()), after);
}

void TestEditing::operatorDialogFollowsDescriptors()
{
    for (const MeshOperator *op : OperatorRegistry::instance().operators()) {
        OperatorDialog dialog(op);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("编辑算子 · %1").arg(op->name()));
        // Read before anything is touched, so these must be the defaults of the descriptors.
        const QMap<QString, QVariant> values = dialog.values();
        for (const OperatorParameter &p : op->parameters()) {
            QWidget *editor = dialog.editor(p.id);
            QVERIFY2(editor, qPrintable(op->id() + QLatin1Char('.') + p.id));
            QCOMPARE(editor->toolTip(), p.tooltip);
            if (p.type == ParameterType::Double) {
                auto *spin = qobject_cast<QDoubleSpinBox *>(editor);
                QVERIFY(spin);
                QCOMPARE(spin->minimum(), p.minimum);
                QCOMPARE(spin->maximum(), p.maximum);
                QCOMPARE(spin->singleStep(), p.step);
                QCOMPARE(spin->decimals(), p.decimals);
                QCOMPARE(spin->suffix(), p.suffix);
                // With keyboard tracking off, a half-typed number is not reported as a new value.
                QVERIFY(!spin->keyboardTracking());
                // The type inside the variant is checked as well as the value, since the operator
                // receives these variants as they are.
                QCOMPARE(values.value(p.id).typeId(), QMetaType::Double);
                QCOMPARE(values.value(p.id).toDouble(), p.defaultValue);
            } else if (p.type == ParameterType::Int) {
                auto *spin = qobject_cast<QSpinBox *>(editor);
                QVERIFY(spin);
                QCOMPARE(spin->minimum(), int(p.minimum));
                QCOMPARE(spin->maximum(), int(p.maximum));
                // An integer field cannot step by a fraction: 0.1 would truncate to 0 and make the
                // arrows dead, so steps up to 1 become 1, while a step of 5 stays 5.
                QCOMPARE(spin->singleStep(), p.step > 1 ? int(p.step) : 1);
                QCOMPARE(values.value(p.id).typeId(), QMetaType::Int);
                QCOMPARE(values.value(p.id).toInt(), int(p.defaultValue));
            } else if (p.type == ParameterType::Bool) {
                QVERIFY(qobject_cast<QCheckBox *>(editor));
                QCOMPARE(values.value(p.id).typeId(), QMetaType::Bool);
                // A descriptor stores its default as a number, even for a switch; above 0.5 means
                // on.
                QCOMPARE(values.value(p.id).toBool(), p.defaultValue > 0.5);
            }
        }
        // Together with the lookups above this shows that the dialog returns one value per
        // parameter and nothing extra.
        QCOMPARE(values.size(), op->parameters().size());
    }
}

// Letters typed into a number field of the dialog change nothing: extrude runs with its
// default distance and the new top face lies 0.25 in front of the old one.
void TestEditing::operatorDialogKeepsNumbersOnly()
{
    enterComponents(SelectionMode::Face, EditSelection{{}, {}, {0}});
    test::ModalAnswer answer([](QWidget *modal) {
        auto *dialog = qobject_cast<OperatorDialog *>(modal);
        QVERIFY(dialog);
        auto *distance = qobject_cast<QDoubleSpinBox *>(dialog->editor(QStringLiteral("distance")));
        QVERIFY(distance);
        distance->setFocus();
        distance->findChild<QLineEdit *>()->selectAll();
        // Unlike setting the text directly, key clicks pass through the validator of the spin box,
        // which turns letters away.
        QTest::keyClicks(distance, QStringLiteral("nan"));
        pressButton(dialog, QStringLiteral("应用"));
    });
    window->applyOperator(OperatorRegistry::instance().find(QStringLiteral("mesh.extrude")));
    QVERIFY(answer.answered());
    QCOMPARE(stack()->count(), 1);
    const Mesh &mesh = cube()->mesh;
    KR_EXPECT_VALID_MESH(mesh);
    float front = -1e9f;
    for (const Vec3 &p : mesh.positions) {
        // Checked one by one, because a comparison with NaN is false and qMax would silently skip
        // such a position.
        QVERIFY(std::isfinite(p.z));
        front = qMax(front, p.z);
    }
    // Face 0 lies at z = 1, and the default distance of 0.25 moves it to 1.25. Both numbers are
    // exact in binary.
    QCOMPARE(front, 1.25f);
}

// Parameter maps at the descriptor bounds, beyond them and not numbers at all: every run
// leaves a valid mesh and a consistent scene, and either one undo step or a message.
void TestEditing::operatorParametersAtAndBeyondRanges_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("which");   // 0 minimum, 1 maximum, 2 below, 3 above, 4 NaN, 5 text
    // Indexed by the column `which`, so the order must match the cases of the switch in the test.
    static const char *names[] = {"min", "max", "below", "above", "nan", "text"};
    for (const MeshOperator *op : OperatorRegistry::instance().operators()) {
        // Without parameters there is nothing to vary.
        if (op->parameters().isEmpty())
            continue;
        for (int which = 0; which < 6; ++which)
            QTest::addRow("%s %s", qPrintable(op->id()), names[which]) << op->id() << which;
    }
}

void TestEditing::operatorParametersAtAndBeyondRanges()
{
    QFETCH(QString, id);
    QFETCH(int, which);
    const MeshOperator *op = OperatorRegistry::instance().find(id);
    const ComponentCase c = componentCaseFor(id);
    QMap<QString, QVariant> params;
    for (const OperatorParameter &p : op->parameters()) {
        // At least 1, so that a range whose two ends coincide is still left by the cases below.
        // For a range from 0 to 10 the span is 10, which gives -10000 below and 10010 above.
        const double span = qMax(1.0, p.maximum - p.minimum);
        switch (which) {
        // The bounds go in as doubles even for integer and switch parameters, while the dialog
        // would deliver typed values, so operators have to convert what they get.
        case 0: params.insert(p.id, p.minimum); break;
        case 1: params.insert(p.id, p.maximum); break;
        case 2: params.insert(p.id, p.minimum - 1000 * span); break;
        case 3: params.insert(p.id, p.maximum + 1000 * span); break;
        case 4: params.insert(p.id, std::numeric_limits<double>::quiet_NaN()); break;
        default: params.insert(p.id, QStringLiteral("很多")); break;
        }
    }
    enterComponents(c.mode, c.selection);
    const QString before = documentDump(*scene());
    // Entering the mode may have left a message, and the check for a message below must not be
    // satisfied by that one.
    window->clearStatusMessage();
    // Called directly, without the dialog, whose spin boxes would clamp the values before they
    // reached the operator.
    window->executeOperator(op, params);
    KR_EXPECT_SCENE_INVARIANTS(*scene());
    KR_EXPECT_VALID_MESH(cube()->mesh);
    QVERIFY(!status().isEmpty());
    QVERIFY(stack()->count() <= 1);
    // Either the operator acted and one undo restores the document, or it pushed nothing and the
    // document must not have changed at all.
    if (stack()->count() == 1) {
        stack()->undo();
        KR_COMPARE_DUMP(documentDump(*scene()), before);
    } else {
        KR_COMPARE_DUMP(documentDump(*scene()), before);
    }
}

void TestEditing::applyOperatorRefusals_data()
{
    // Selects the branch that prepares the scene in the test. The second column is the complete
    // message, not a part of it.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing active") << "none" << "请先选择一个网格对象";
    QTest::newRow("group active") << "group" << "请先选择一个网格对象";
    QTest::newRow("locked") << "locked" << "活动对象已锁定，无法编辑";
    QTest::newRow("edge mode, nothing selected") << "edge" << "当前没有选中的边";
}

void TestEditing::applyOperatorRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    const MeshOperator *inset = OperatorRegistry::instance().find(QStringLiteral("mesh.inset"));
    if (situation == QLatin1String("none")) {
        scene()->clearObjectSelection();
    } else if (situation == QLatin1String("group")) {
        const SceneNodePtr group = scene()->makeGroup(QStringLiteral("组"), QString());
        scene()->addNode(group, QString(), -1);
        // Makes the group the active node, so there is an active object but it has no mesh to
        // edit.
        scene()->setSelectedNodes({group->id}, group->id);
    } else if (situation == QLatin1String("locked")) {
        // The mode is entered and a face selected before the lock is set: a locked object cannot
        // be entered, and with an empty selection another message could win.
        enterComponents(SelectionMode::Face, EditSelection{{}, {}, {0}});
        cube()->locked = true;
        // The flag was written straight to the node, so the scene has to be told before its
        // listeners can react.
        scene()->notifyNodeChanged(cube()->id);
    } else {
        enterComponents(SelectionMode::Edge, EditSelection());
    }
    // Taken after the preparation, so the comparison at the end covers the refused call alone.
    const QString before = test::sceneDump(*scene());
    QVERIFY(!applyWithDialog(inset));
    QCOMPARE(status(), message);
    QCOMPARE(stack()->count(), 0);
    KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
}

// In face mode a vertex selection left over still counts as a selection: delete runs on the
// faces around the vertex.
void TestEditing::leftoverSelectionOfAnotherModeCounts()
{
    // The first list is the vertices: corner 0 is selected although the window is in face mode.
    enterComponents(SelectionMode::Face, EditSelection{{0}, {}, {}});
    // No dialog answer is prepared, so this relies on delete opening none.
    window->applyOperator(OperatorRegistry::instance().find(QStringLiteral("mesh.delete")));
    QCOMPARE(stack()->count(), 1);
    // Three faces meet at a corner of a cube, so 6 - 3 = 3 remain.
    QCOMPARE(cube()->mesh.faces.size(), 3);
}

// A result that breaks the mesh invariants (non-finite position, index out of range, a
// two-corner face, a material slot that does not exist) is mended before it enters the
// scene; the notes go to the log, the user sees the operator's message. An extra without
// faces makes no object.
void TestEditing::brokenOperatorResultIsRepaired()
{
    ScriptedOperator broken;
    Mesh mesh = test::quadGrid(2);
    mesh.positions[0].x = std::numeric_limits<float>::quiet_NaN();
    addFace(mesh, {0, 1, 99}, 0);
    addFace(mesh, {2, 3}, 0);
    mesh.faceMaterials[1] = 57;
    broken.result.mesh = mesh;
    // Needed for the result to be applied; without it the run would end as in
    // unchangedResultSaysWhy().
    broken.result.changed = true;
    broken.result.message = QStringLiteral("完成");
    Mesh extra = test::quadGrid(1);
    // The extra is damaged too, so the repair has to cover the new objects as well as the main
    // mesh.
    extra.faces[0].append(1000);
    // The second extra has no faces and must be dropped, which is why the root count below grows
    // by 1 and not by 2.
    broken.result.extras = {extra, Mesh()};

    const QString before = documentDump(*scene());
    const int roots = scene()->roots().size();
    // Has to be announced before the run. QTest fails the test if the warning does not come, so
    // this also proves that a repair was logged.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^operator mesh\\.test_scripted repair: .+")));
    window->executeOperator(&broken, {});
    QCOMPARE(stack()->count(), 1);
    QCOMPARE(stack()->text(0), QStringLiteral("脚本"));
    KR_EXPECT_SCENE_INVARIANTS(*scene());
    for (const SceneNodePtr &node : scene()->allNodes()) {
        KR_EXPECT_VALID_MESH(node->mesh);
        for (int slot : node->mesh.faceMaterials)
            QVERIFY(slot < scene()->materialCount());
    }
    QCOMPARE(scene()->roots().size(), roots + 1);
    // The message is put together from the operator's name, its own text and a suffix for the
    // extra object.
    QCOMPARE(status(), QStringLiteral("脚本：完成（已生成独立对象）"));
    // One undo has to take back both the changed mesh and the added object, as they were pushed as
    // a single step.
    stack()->undo();
    KR_COMPARE_DUMP(documentDump(*scene()), before);
}

void TestEditing::unchangedResultSaysWhy()
{
    ScriptedOperator idle;
    // The changed flag stays at its default. The result carries the cube's own mesh, so there is
    // nothing to apply.
    idle.result.mesh = cube()->mesh;
    const QString before = test::sceneDump(*scene());
    window->executeOperator(&idle, {});
    // The fallback text for an operator that gives no reason.
    QCOMPARE(status(), QStringLiteral("算子没有产生变化"));
    idle.result.message = QStringLiteral("没有可做的");
    window->executeOperator(&idle, {});
    // The operator's own reason replaces the fallback and, unlike after a successful run, appears
    // without its name in front.
    QCOMPARE(status(), QStringLiteral("没有可做的"));
    QCOMPARE(stack()->count(), 0);
    KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
}

void TestEditing::separateMakesOneObjectInOneStep()
{
    // The source sits in a group, moved, turned, scaled and tinted.
    const SceneNodePtr source = cube();
    const SceneNodePtr group = scene()->makeGroup(QStringLiteral("组"), QString());
    // The preparation goes through real commands, so the undo stack is not empty when the operator
    // runs; the checks below count from `steps`.
    stack()->push(new AddNodeCommand(scene(), group, QString(), -1, false, QStringLiteral("组")));
    stack()->push(new ReparentNodeCommand(scene(), source->id, group->id, 0, QStringLiteral("移")));
    // Different values on each axis, so a new object with swapped or dropped components would not
    // compare equal. These writes bypass the undo stack, and the reference dump is therefore taken
    // after them.
    source->transform.position = Vec3(1, 2, 3);
    source->transform.rotation = Vec3(10, 20, 30);
    source->transform.scale = Vec3(2, 1, 0.5f);
    source->color = QColor(200, 40, 40);
    scene()->notifyNodeChanged(source->id);
    // Adding the group and moving the cube may have changed the selection, and the component mode
    // works on the active node.
    scene()->setSelectedNodes({source->id}, source->id);
    const int steps = stack()->count();
    const int faces = source->mesh.faces.size();
    const QString before = documentDump(*scene());

    // Faces 0 and 4 are the +Z and +Y sides.
    enterComponents(SelectionMode::Face, EditSelection{{}, {}, {0, 4}});
    window->applyOperator(OperatorRegistry::instance().find(QStringLiteral("mesh.separate")));
    QCOMPARE(stack()->count(), steps + 1);
    // Undo texts are indexed from 0, so the step pushed after `steps` older ones has the index
    // `steps`.
    QCOMPARE(stack()->text(steps), QStringLiteral("分离"));
    QCOMPARE(group->children.size(), 2);
    // The part joins its source's group as the last child, so with the same transform it stays
    // exactly where its faces were.
    const SceneNodePtr part = group->children.last();
    QCOMPARE(part->name, QStringLiteral("立方体 分离"));
    QCOMPARE(part->parentId, group->id);
    QVERIFY(part->transform == source->transform);
    QCOMPARE(part->color, source->color);
    QCOMPARE(part->mesh.faces.size(), 2);
    // The faces are moved and not copied: 6 - 2 = 4 stay in the source.
    QCOMPARE(source->mesh.faces.size(), faces - 2);
    // The window leaves face mode and selects the new part, ready to be moved as an object.
    QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
    QCOMPARE(scene()->activeId(), part->id);
    QCOMPARE(scene()->selectedIds(), QSet<QString>{part->id});
    QVERIFY2(status().startsWith(QStringLiteral("分离：")) &&
                 status().endsWith(QStringLiteral("（已生成独立对象）")),
             qPrintable(status()));

    stack()->undo();
    QCOMPARE(group->children.size(), 1);
    // The new object must be gone from the scene altogether, not merely detached from its group.
    QVERIFY(!scene()->node(part->id));
    KR_COMPARE_DUMP(documentDump(*scene()), before);
}

void TestEditing::deletingEveryFaceLeavesComponentMode()
{
    window->setSelectionMode(SelectionMode::Face);
    // Despite its name this follows the mode, so in face mode it selects the six faces of the
    // active cube.
    window->selectAllObjects();
    QCOMPARE(scene()->editSelection().faces.size(), 6);
    window->deleteSelection();
    QCOMPARE(stack()->count(), 1);
    // The object itself stays in the scene, with an empty mesh.
    QVERIFY(cube()->mesh.faces.isEmpty());
    QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
    // The mode was changed by the delete and not by a click, so the check mark of the action has
    // to follow as well.
    QVERIFY(window->findChild<QAction *>(QStringLiteral("action.mode.object"))->isChecked());
    QVERIFY2(status().startsWith(QStringLiteral("删除：")), qPrintable(status()));
    stack()->undo();
    QCOMPARE(cube()->mesh.faces.size(), 6);
}

void TestEditing::deleteRefusals_data()
{
    // The numbers are cast to SelectionMode: 1 is vertex, 2 is edge and 3 is face.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("vertex, nothing selected") << 1 << "" << "请先选择要删除的点";
    QTest::newRow("edge, nothing selected") << 2 << "" << "请先选择要删除的边";
    QTest::newRow("face, nothing active") << 3 << "none" << "没有可编辑的网格对象";
    QTest::newRow("face, locked") << 3 << "locked" << "活动对象已锁定，无法编辑";
}

void TestEditing::deleteRefusals()
{
    QFETCH(int, mode);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    enterComponents(SelectionMode(mode), EditSelection());
    if (situation == QLatin1String("none")) {
        // The active object is dropped after the mode was entered, since entering it needs one.
        scene()->clearObjectSelection();
    } else if (situation == QLatin1String("locked")) {
        // With a face selected, the lock is the reason left for refusing; an empty selection would
        // bring a different message.
        scene()->setEditSelection(EditSelection{{}, {}, {0}});
        cube()->locked = true;
        scene()->notifyNodeChanged(cube()->id);
    }
    const QString before = test::sceneDump(*scene());
    window->deleteSelection();
    QCOMPARE(status(), message);
    QCOMPARE(stack()->count(), 0);
    KR_COMPARE_DUMP(test::sceneDump(*scene()), before);
}

void TestEditing::selectAll_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("count");
    // The counts of a cube: 8 corners, 12 edges and 6 faces.
    QTest::newRow("vertex") << 1 << 8;
    QTest::newRow("edge") << 2 << 12;
    QTest::newRow("face") << 3 << 6;
}

void TestEditing::selectAll()
{
    QFETCH(int, mode);
    QFETCH(int, count);
    enterComponents(SelectionMode(mode), EditSelection());
    window->selectAllObjects();
    const EditSelection &sel = scene()->editSelection();
    // Summing the three lists also catches leftovers: entries of another kind would push the sum
    // above the expected count.
    QCOMPARE(sel.vertices.size() + sel.edges.size() + sel.faces.size(), count);
    // Edge keys: the smaller corner in the high half; every cube edge is a side of a face.
    QSet<quint64> faceSides;
    // The modulo closes the outline: in a quad, k = 3 pairs corner 3 with corner 0. Six quads give
    // 24 sides, and as each edge is shared by two faces the set keeps 12 keys.
    for (const QList<int> &face : cube()->mesh.faces)
        for (int k = 0; k < face.size(); ++k)
            faceSides.insert(edgeKey(face[k], face[(k + 1) % face.size()]));
    // In the vertex and face rows this list is empty, so the loop has work in the edge row alone.
    for (quint64 key : sel.edges) {
        QVERIFY(edgeKeySmaller(key) < edgeKeyLarger(key));
        QVERIFY(faceSides.contains(key));
    }
    auto *stats = window->findChild<QLabel *>(QStringLiteral("statsLabel"));
    QVERIFY2(stats->text().endsWith(QStringLiteral("已选 %1 个%2")
                                        .arg(count)
                                        .arg(Scene::selectionModeName(SelectionMode(mode)))),
             qPrintable(stats->text()));

    // Object mode selects every unlocked object.
    const SceneNodePtr locked = scene()->makeMeshNode(QStringLiteral("锁"), test::closedCube(), {});
    // Locked before it is added, so no change notification is needed.
    locked->locked = true;
    scene()->addNode(locked, QString(), -1);
    const SceneNodePtr other = scene()->makeMeshNode(QStringLiteral("另"), test::closedCube(), {});
    scene()->addNode(other, QString(), -1);
    window->setSelectionMode(SelectionMode::Object);
    window->selectAllObjects();
    // The locked object is left out. cube() reads the active node again, so the comparison would
    // also fail if selecting everything made another object active.
    QCOMPARE(scene()->selectedIds(), (QSet<QString>{cube()->id, other->id}));
}

void TestEditing::selectionModeRefusals()
{
    QAction *objectAction = window->findChild<QAction *>(QStringLiteral("action.mode.object"));
    QAction *vertexAction = window->findChild<QAction *>(QStringLiteral("action.mode.vertex"));
    const SceneNodePtr source = cube();

    scene()->clearObjectSelection();
    // Triggered through the action, as a click would do it. A checkable action moves its check
    // mark before its signal goes out, so after a refusal the window has to put the mark back,
    // which is checked below.
    vertexAction->trigger();
    QCOMPARE(status(), QStringLiteral("请先在场景树或视口中选择一个网格对象，再进入点/边/面选择"));
    QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
    QVERIFY(objectAction->isChecked());

    // Selected again first, so that the lock and not the missing object causes the next refusal.
    scene()->setSelectedNodes({source->id}, source->id);
    source->locked = true;
    scene()->notifyNodeChanged(source->id);
    vertexAction->trigger();
    QCOMPARE(status(), QStringLiteral("活动对象已锁定，请先解锁"));
    QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
    QVERIFY(objectAction->isChecked());

    // A mesh without faces may be entered; picking then finds nothing.
    source->locked = false;
    source->mesh = Mesh();
    // The mesh was replaced directly, so listeners that keep data derived from it have to be told,
    // and by the mesh notification rather than the one for other node properties.
    scene()->notifyMeshChanged(source->id);
    window->setSelectionMode(SelectionMode::Edge);
    QCOMPARE(scene()->selectionMode(), SelectionMode::Edge);
    QVERIFY(window->findChild<QAction *>(QStringLiteral("action.mode.edge"))->isChecked());
    auto *modeLabel = window->findChild<QLabel *>(QStringLiteral("modeLabel"));
    QVERIFY(modeLabel->text().startsWith(QStringLiteral("边 · ")));
}

// Written out instead of using a QTest macro, because the order of the steps matters and some must
// run before the application exists.
int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the directory is removed after the application object
    // is gone.
    QTemporaryDir home;
    // Set before the application, the settings store and any window are created, so whatever reads
    // this variable finds the temporary directory.
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    // Qt wants the default surface format in place before the application object is constructed.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    // Comes after the application and before the first MainWindow, which init() creates inside
    // qExec().
    SettingsStore().setTutorialSeen(true);
    TestEditing tc;
    // The number of failed tests becomes the exit code, so 0 means success.
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_editing.moc"

// The guidance parts of the real main window: the welcome overlay's rule, the settings
// dialog's effects on the window, the log viewer, the tutorial flow with its stored position,
// every tutorial action run from its own step, and when the tutorial opens by itself.
#include "geometry/Primitives.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/OperationHistory.h"
#include "services/SettingsStore.h"
#include "ui/HistoryPanel.h"
#include "ui/MainWindow.h"
#include "ui/SettingsDialog.h"
#include "ui/TutorialPanel.h"
#include "ui/WelcomeOverlay.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include "common/ModalAnswer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace kr;
using kr::test::ModalAnswer;

namespace {

// Demo presets are a separate part of the window; where they exist, "empty" enters demo mode.
template <typename W>
auto enterDemoMode(W &window, int) -> decltype(window.setupDemoScene(QString()), bool())
{
    window.setupDemoScene(QStringLiteral("empty"));
    return true;
}
// The fallback for a window class without setupDemoScene(). The return type of the overload above
// cannot be formed there, which silently removes that overload. Where both exist, the caller's 0
// picks the first one, since 0 is an int and would need a conversion to become a long. The result
// tells the caller whether demo mode was entered.
template <typename W>
bool enterDemoMode(W &, long)
{
    return false;
}

// Compares the whole caption among all descendants; nullptr if no button has it.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Each test and each data row gets a new window from init(). Tests and window meet through the
// stored settings: a test writes them through probe, works the window by its actions and buttons,
// and reads probe again to see what the window has stored.
class TestGuidanceWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void overlayRule_data();
    void overlayRule();
    void overlayTutorialButton();
    void overlayDarkensViewport();
    void settingsAcceptAppliesToWindow();
    void settingsCancelChangesNothing();
    void logViewerFromMenu();

    void tutorialFinishStoresSeen();
    void tutorialResumesWhereClosed();
    void tutorialStoredStep_data();
    void tutorialStoredStep();
    void tutorialActionFromItsStep_data();
    void tutorialActionFromItsStep();
    void tutorialCardFollowsViewport();
    void tutorialOpensByItself_data();
    void tutorialOpensByItself();

private:
    void makeWindow();
    // Removes every node through the undo stack, as a user would.
    void emptyScene();
    // Opens the tutorial on `index` (0-based) through the stored position.
    void openTutorialAt(int index);
    // Keeps the event loop running for at least ms + 20 milliseconds, so that the window's own
    // timers with a shorter delay can fire; a plain sleep would hold them back. The 60 seconds are
    // a limit for slow machines, not the usual wait.
    static void waitPast(int ms)
    {
        bool fired = false;
        QTimer::singleShot(ms + 20, [&fired] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 60000);
    }
    // Finds an action by its object name, nullptr if there is none. This helper and those below
    // search anew on each call, because the window is replaced between and within tests and a kept
    // pointer would dangle.
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QLatin1String(name));
    }
    QDockWidget *dock(const char *name) const
    {
        return window->findChild<QDockWidget *>(QLatin1String(name));
    }
    QString message() const
    {
        return window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    }
    WelcomeOverlay *overlay() const { return window->findChild<WelcomeOverlay *>(); }
    TutorialPanel *card() const { return window->findChild<TutorialPanel *>(); }
    Scene *scene() const { return window->document(); }

    std::unique_ptr<SettingsStore> probe; // the window's settings file, read and written here
    // Declared after probe and therefore destroyed before it, the same order that cleanup()
    // follows.
    std::unique_ptr<MainWindow> window;
};

void TestGuidanceWindow::init()
{
    QVERIFY(AppPaths::ensureDir(AppPaths::dataDir()));
    // With the old file gone, the run history step can expect exactly the one entry that its test
    // writes.
    QFile::remove(AppPaths::historyFile());
    probe = std::make_unique<SettingsStore>();
    // The settings file outlives each test, so it goes back to the defaults first. The seen flag
    // follows the reset, and the window comes last so that it starts with these values.
    probe->resetToDefaults();
    probe->setTutorialSeen(true); // only the tests of the first run want it to open by itself
    makeWindow();
}

void TestGuidanceWindow::cleanup()
{
    window.reset();
    probe.reset();
}

void TestGuidanceWindow::makeWindow()
{
    // Destroys the old window before the new one is constructed. With the assignment alone, two
    // windows would exist for a moment.
    window.reset();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestGuidanceWindow::emptyScene()
{
    // The ids are collected first, because push() runs the command at once and so changes the list
    // of roots. One command holds them all, so a single undo() brings the whole scene back.
    QStringList ids;
    for (const SceneNodePtr &node : scene()->roots())
        ids << node->id;
    window->undo()->push(new RemoveNodesCommand(scene(), ids, QStringLiteral("删除")));
    QCOMPARE(scene()->roots().size(), 0);
}

void TestGuidanceWindow::openTutorialAt(int index)
{
    // The stored position is 0-based and the label 1-based: index 2 reads "第 3 / 8 步". It has to
    // be stored before the trigger, which opens the card at that position.
    probe->setTutorialStep(index);
    action("action.tutorial")->trigger();
    QVERIFY(card()->isVisible());
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 %1 / 8 步").arg(index + 1));
}

// ---- welcome overlay ----------------------------------------------------------------------

void TestGuidanceWindow::overlayRule_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("showWelcome");
    QTest::addColumn<bool>("visible");
    QTest::newRow("empty scene, welcome on") << true << true << true;
    QTest::newRow("empty scene, welcome off") << true << false << false;
    QTest::newRow("cube, welcome on") << false << true << false;
    QTest::newRow("cube, welcome off") << false << false << false;
}

void TestGuidanceWindow::overlayRule()
{
    QFETCH(bool, empty);
    QFETCH(bool, showWelcome);
    QFETCH(bool, visible);
    QVERIFY(!overlay()->isVisible()); // the start scene holds a cube
    // Written before the scene changes, because the change on the undo stack is what makes the
    // window apply the rule with this value.
    probe->setShowWelcome(showWelcome);
    // The rows with a cube add a node without faces instead of doing nothing, so the rule is put
    // to the test after a change there too and not just in the window's first state.
    if (empty)
        emptyScene();
    else
        window->undo()->push(new AddNodeCommand(
            scene(), scene()->makeMeshNode(QStringLiteral("另一个"), Mesh(), QString()), QString(),
            -1, false, QStringLiteral("添加")));
    QCOMPARE(overlay()->isVisible(), visible);
    if (!visible)
        return;
    QCOMPARE(overlay()->geometry(), window->viewportWidget()->rect());

    // A mesh without faces does not count; one with faces hides the overlay.
    window->undo()->push(new AddNodeCommand(
        scene(), scene()->makeMeshNode(QStringLiteral("空网格"), Mesh(), QString()), QString(), -1,
        false, QStringLiteral("添加")));
    QVERIFY(overlay()->isVisible());
    // The first undo() takes back the empty mesh, the second the deletion made by emptyScene().
    window->undo()->undo();
    window->undo()->undo(); // the cube is back
    QVERIFY(!overlay()->isVisible());
}

void TestGuidanceWindow::overlayTutorialButton()
{
    emptyScene();
    QVERIFY(overlay()->isVisible());
    // init() has stored true, so the flag is cleared to show that opening the card sets it.
    probe->setTutorialSeen(false);
    buttonWithText(overlay(), QStringLiteral("新手教程"))->click();
    // The scene is still empty and the welcome still on, so it is the opened card that sends the
    // overlay away.
    QVERIFY(!overlay()->isVisible());
    QVERIFY(card()->isVisible());
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 1 / 8 步"));
    QVERIFY(probe->tutorialSeen());
    // Closing the card brings the overlay back on the still empty scene.
    card()->closeButton()->click();
    QVERIFY(!card()->isVisible());
    QVERIFY(overlay()->isVisible());
}

void TestGuidanceWindow::overlayDarkensViewport()
{
    // The overlay is drawn over the GL picture, which shows through darkened.
    emptyScene();
    QWidget *view = window->viewportWidget();
    // A point near the viewport's corner in window coordinates, because grab() takes a picture of
    // the whole window.
    const QPoint corner = view->mapTo(window.get(), QPoint(6, 6));
    // Adds red, green and blue to a value from 0 to 765. The picture is in device pixels, so the
    // point is scaled: at a ratio of 2, (6, 6) becomes (12, 12). processEvents() lets pending
    // changes take effect first.
    const auto brightness = [&] {
        QApplication::processEvents();
        const QImage image = window->grab().toImage();
        const QColor c = image.pixelColor(corner * image.devicePixelRatio());
        return c.red() + c.green() + c.blue();
    };
    QVERIFY(overlay()->isVisible());
    const int covered = brightness();
    probe->setShowWelcome(false);
    // Writing through probe changes the stored value alone, so the window is asked to apply the
    // rule now.
    window->updateWelcomeOverlay();
    QVERIFY(!overlay()->isVisible());
    const int open = brightness();
    QVERIFY2(covered < open, qPrintable(QStringLiteral("%1 vs %2").arg(covered).arg(open)));
}

// ---- settings and log -----------------------------------------------------------------------

void TestGuidanceWindow::settingsAcceptAppliesToWindow()
{
    emptyScene();
    QVERIFY(overlay()->isVisible());
    qApp->setStyleSheet(QString()); // so that re-applying the theme shows
    QTimer *autosave = nullptr;
    // The autosave timer is recognised by being a direct child of the window with the type
    // VeryCoarseTimer. The last match wins, so a second timer of that type directly under the
    // window would make the choice ambiguous.
    for (QTimer *timer : window->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (timer->timerType() == Qt::VeryCoarseTimer)
            autosave = timer;
    }
    QVERIFY(autosave);

    // Has to be in place before the trigger, which does not come back until the modal dialog is
    // closed. The callback works the dialog as a user would, and the window is checked afterwards.
    ModalAnswer answer([](QWidget *modal) {
        auto *dialog = qobject_cast<SettingsDialog *>(modal);
        QVERIFY(dialog);
        dialog->autosaveIntervalSpin()->setValue(600);
        dialog->showWelcomeCheck()->setChecked(false);
        dialog->reduceMotionCheck()->setChecked(true);
        buttonWithText(dialog, QStringLiteral("保存设置"))->click();
    });
    action("action.settings")->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(answer.title(), QStringLiteral("首选项"));

    QCOMPARE(probe->autosaveIntervalSeconds(), 600);
    QVERIFY(probe->reduceMotion());
    QVERIFY(!qApp->styleSheet().isEmpty());
    QVERIFY(autosave->isActive());
    // The settings count in seconds and QTimer in milliseconds: 600 becomes 600000.
    QCOMPARE(autosave->interval(), 600 * 1000);
    QVERIFY(!overlay()->isVisible()); // the welcome was switched off
    QCOMPARE(message(), QStringLiteral("首选项已更新"));
}

void TestGuidanceWindow::settingsCancelChangesNothing()
{
    // The empty style sheet serves as a marker: it would be filled again if cancelling re-applied
    // the theme.
    qApp->setStyleSheet(QString());
    ModalAnswer answer([](QWidget *modal) {
        auto *dialog = qobject_cast<SettingsDialog *>(modal);
        QVERIFY(dialog);
        dialog->autosaveIntervalSpin()->setValue(900);
        buttonWithText(dialog, QStringLiteral("取消"))->click();
    });
    action("action.settings")->trigger();
    QVERIFY(answer.answered());
    // 120 is the default that init() restored; the 900 entered in the dialog must not arrive here.
    QCOMPARE(probe->autosaveIntervalSeconds(), 120);
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(message() != QStringLiteral("首选项已更新"));
}

void TestGuidanceWindow::logViewerFromMenu()
{
    // Truncating drops whatever has been logged so far, and close() flushes the line to disk
    // before the viewer reads the file.
    QFile log(AppPaths::logFile());
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write("2026-12-16T22:00:00.000 [INFO] window opened\n");
    log.close();
    QString shown;
    // The text is copied while the dialog is open and checked after it has closed.
    ModalAnswer answer([&shown](QWidget *modal) {
        if (auto *view = modal->findChild<QPlainTextEdit *>())
            shown = view->toPlainText();
        buttonWithText(modal, QStringLiteral("关闭"))->click();
    });
    action("action.log")->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(answer.title(), QStringLiteral("运行日志"));
    QVERIFY2(shown.contains(QStringLiteral("window opened")), qPrintable(shown));
}

// ---- tutorial -----------------------------------------------------------------------------

void TestGuidanceWindow::tutorialFinishStoresSeen()
{
    probe->setTutorialSeen(false);
    action("action.tutorial")->trigger();
    QVERIFY(card()->isVisible());
    QVERIFY(probe->tutorialSeen());
    // Seven clicks lead from index 0 to index 7. The new index is stored with each click and does
    // not wait for the card to close.
    for (int step = 1; step < 8; ++step) {
        QCOMPARE(card()->nextButton()->text(), QStringLiteral("下一步"));
        card()->nextButton()->click();
        QCOMPARE(probe->tutorialStep(), step);
    }
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 8 / 8 步"));
    QCOMPARE(card()->nextButton()->text(), QStringLiteral("完成"));
    card()->nextButton()->click();
    QVERIFY(!card()->isVisible());
    QCOMPARE(message(), QStringLiteral("教程已完成；随时按 F1 重新打开"));
    // Finishing puts the position back to 0, whereas closing the card midway keeps it, as
    // tutorialResumesWhereClosed() shows.
    QCOMPARE(probe->tutorialStep(), 0);
    QVERIFY(probe->tutorialSeen());

    // Opened again after finishing: from the first step.
    action("action.tutorial")->trigger();
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 1 / 8 步"));
}

void TestGuidanceWindow::tutorialResumesWhereClosed()
{
    action("action.tutorial")->trigger();
    // Three clicks from index 0 reach index 3, which the label shows as step 4.
    for (int i = 0; i < 3; ++i)
        card()->nextButton()->click();
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 4 / 8 步"));
    card()->closeButton()->click();
    QVERIFY(!card()->isVisible());
    QCOMPARE(probe->tutorialStep(), 3);

    action("action.tutorial")->trigger();
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 4 / 8 步"));
    card()->previousButton()->click();
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 3 / 8 步"));
    QCOMPARE(probe->tutorialStep(), 2);

    // "Learn again" ignores the stored position.
    action("action.tutorial.restart")->trigger();
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 1 / 8 步"));
}

void TestGuidanceWindow::tutorialStoredStep_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("shown"); // 1-based
    // Valid positions run from 0 to 7. Others open the first step and are not moved to the nearest
    // valid one: 999 gives step 1, not step 8. The valid 5 gives step 6.
    QTest::newRow("-1") << "-1" << 1;
    QTest::newRow("999") << "999" << 1;
    QTest::newRow("8, one past the end") << "8" << 1;
    QTest::newRow("not a number") << "vier" << 1;
    QTest::newRow("5") << "5" << 6;
}

void TestGuidanceWindow::tutorialStoredStep()
{
    QFETCH(QString, stored);
    QFETCH(int, shown);
    {
        // Written as raw text, because a value such as "vier" cannot go through the setter for a
        // number. The scope ends before the trigger, so the destructor has saved the value by
        // then.
        QSettings raw(probe->filePath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("tutorial/step"), stored);
    }
    action("action.tutorial")->trigger();
    QVERIFY(card()->isVisible());
    QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 %1 / 8 步").arg(shown));
    // The position read back matches the step on display, so it is 0 for the rejected values.
    QCOMPARE(probe->tutorialStep(), shown - 1);
}

void TestGuidanceWindow::tutorialActionFromItsStep_data()
{
    QTest::addColumn<int>("step");    // 0-based step whose action button is pressed
    QTest::addColumn<QString>("setup"); // "empty", "cube" (the start scene) or "tree"
    QTest::addColumn<bool>("ok");
    // Steps 0 to 6 offer an action; step 7 is text alone and has no row. The rows with false press
    // the button on an empty scene, where steps 1, 2 and 3 find nothing to work on.
    QTest::newRow("add cube") << 0 << "empty" << true;
    QTest::newRow("select and move") << 1 << "tree" << true;
    QTest::newRow("select and move, empty scene") << 1 << "empty" << false;
    QTest::newRow("subdivide the active mesh") << 2 << "tree" << true;
    // The active node is a group without a mesh of its own, so the modifier is expected on B, the
    // mesh inside it.
    QTest::newRow("subdivide, group active") << 2 << "tree-group-active" << true;
    QTest::newRow("subdivide, empty scene") << 2 << "empty" << false;
    QTest::newRow("face mode") << 3 << "cube" << true;
    QTest::newRow("face mode, empty scene") << 3 << "empty" << false;
    QTest::newRow("material tab") << 4 << "cube" << true;
    QTest::newRow("run history") << 5 << "cube" << true;
    QTest::newRow("preferences") << 6 << "cube" << true;
}

void TestGuidanceWindow::tutorialActionFromItsStep()
{
    QFETCH(int, step);
    QFETCH(QString, setup);
    QFETCH(bool, ok);

    // "tree": group G holding mesh B, then mesh C at the root (active, selected).
    SceneNodePtr group, first, second;
    if (setup != QLatin1String("cube"))
        emptyScene();
    // startsWith() covers "tree" and "tree-group-active"; the latter then moves the selection from
    // C to the group.
    if (setup.startsWith(QLatin1String("tree"))) {
        group = scene()->createGroup(QStringLiteral("组"), QString());
        first = scene()->createMeshNode(QStringLiteral("B"), makeCube(CubeParams{}), group->id);
        second = scene()->createMeshNode(QStringLiteral("C"), makeCube(CubeParams{}), QString());
        scene()->setSelectedNodes({second->id}, second->id);
        if (setup.endsWith(QLatin1String("group-active")))
            scene()->setSelectedNodes({group->id}, group->id);
    }
    // Any mode other than Move would do; it makes the switch by step 1 visible.
    window->viewportWidget()->setGizmoMode(GizmoMode::Rotate);
    // Written straight to the file while the window already exists, so the run history step has to
    // load the entry from there.
    OperationHistory(AppPaths::historyFile())
        .append({QDateTime::currentDateTime(), QStringLiteral("save"), QStringLiteral("/m/a.json"),
                 true, 12, QStringLiteral("已保存"), QStringLiteral("完成")});
    // Taken after the setup, so that a refused action can be held to leaving the undo stack as it
    // was.
    const int undoBefore = window->undo()->count();

    openTutorialAt(step);
    // Step 6 opens the modal preferences, which have to be answered while click() is still
    // running. The pointer is declared out here so that the answer can still be read in case 6.
    std::unique_ptr<ModalAnswer> answer;
    if (step == 6)
        answer = std::make_unique<ModalAnswer>(
            [](QWidget *modal) { buttonWithText(modal, QStringLiteral("取消"))->click(); });
    QVERIFY(!card()->actionButton()->isHidden());
    card()->actionButton()->click();
    QCOMPARE(message(), ok ? QStringLiteral("教程操作已执行")
                           : QStringLiteral("这一步的操作当前无法执行，请先完成前一步"));
    if (!ok) {
        QCOMPARE(window->undo()->count(), undoBefore);
        return;
    }

    switch (step) {
    case 0: {
        QCOMPARE(scene()->roots().size(), 1);
        const SceneNodePtr cube = scene()->roots().first();
        QCOMPARE(cube->name, QStringLiteral("立方体"));
        QCOMPARE(cube->mesh.faces.size(), 6);
        QCOMPARE(cube->transform.position.y, 0.0f); // at the origin, not on the ground
        QCOMPARE(scene()->activeId(), cube->id);
        QCOMPARE(scene()->selectionMode(), SelectionMode::Object);
        QCOMPARE(window->undo()->text(window->undo()->count() - 1), QStringLiteral("添加 立方体"));
        QVERIFY(!overlay()->isVisible());
        // A single undo takes the whole action back, and the scene, empty again, brings the
        // overlay back.
        window->undo()->undo();
        QVERIFY(scene()->roots().isEmpty());
        QVERIFY(overlay()->isVisible());
        break;
    }
    case 1:
        // C was active and selected, yet the action picks B, which comes first in the tree
        // although it sits inside a group.
        QCOMPARE(scene()->selectedIds(), QSet<QString>({first->id}));
        QCOMPARE(scene()->activeId(), first->id);
        QCOMPARE(window->viewportWidget()->gizmoMode(), GizmoMode::Move);
        QVERIFY(action("action.gizmo.move")->isChecked());
        break;
    case 2: {
        // With C active the modifier goes to C. With the group active it goes to B, and the
        // selection moves from the group to B along with it.
        const SceneNodePtr target = setup == QLatin1String("tree") ? second : first;
        const SceneNodePtr other = target == first ? second : first;
        QCOMPARE(target->modifiers.size(), 1);
        const ModifierInstance &mod = target->modifiers.first();
        QCOMPARE(mod.type, QStringLiteral("mod.subdivision"));
        QCOMPARE(mod.name, QStringLiteral("细分"));
        QVERIFY(mod.enabled);
        QVERIFY(mod.id.startsWith(QStringLiteral("mod_")));
        QCOMPARE(mod.params.value(QStringLiteral("levels")).toInt(), 2);
        QVERIFY(other->modifiers.isEmpty());
        QCOMPARE(scene()->selectedIds(), QSet<QString>({target->id}));
        QCOMPARE(scene()->activeId(), target->id);
        // A dock tabbed behind another one can still report isVisible(); a visible region that is
        // not empty shows that it is really in front.
        QVERIFY(!dock("dock.modifiers")->visibleRegion().isEmpty());
        window->undo()->undo();
        QVERIFY(target->modifiers.isEmpty());
        break;
    }
    case 3:
        QCOMPARE(scene()->selectionMode(), SelectionMode::Face);
        QVERIFY(action("action.mode.face")->isChecked());
        break;
    case 4:
        QVERIFY(dock("dock.material")->isVisible());
        // The material tab is in front of the properties tab it shares the area with.
        QVERIFY(!dock("dock.material")->visibleRegion().isEmpty());
        QVERIFY(dock("dock.properties")->visibleRegion().isEmpty());
        break;
    case 5: {
        QVERIFY(!dock("dock.history")->visibleRegion().isEmpty());
        auto *panel = window->findChild<HistoryPanel *>();
        QVERIFY(panel);
        // One row: init() removed the old history file and the setup above appended a single
        // entry.
        QCOMPARE(panel->table()->rowCount(), 1);
        QCOMPARE(panel->table()->item(0, 1)->text(), QStringLiteral("save"));
        break;
    }
    case 6:
        QVERIFY(answer->answered());
        QCOMPARE(answer->title(), QStringLiteral("首选项"));
        break;
    }
}

void TestGuidanceWindow::tutorialCardFollowsViewport()
{
    action("action.tutorial")->trigger();
    QWidget *view = window->viewportWidget();
    // Distances from the card to the right and bottom edges of the viewport. right() and bottom()
    // name the last pixel inside the card, hence the extra 1.
    const auto gaps = [&] {
        return QPoint(view->width() - card()->geometry().right() - 1,
                      view->height() - card()->geometry().bottom() - 1);
    };
    QCOMPARE(gaps(), QPoint(18, 18));
    window->resize(window->width() - 150, window->height() - 90);
    // The new size may reach the viewport in a later event, so the gap is polled instead of
    // compared once.
    QTRY_COMPARE(gaps(), QPoint(18, 18));
    window->resize(window->width() + 300, window->height() + 40);
    QTRY_COMPARE(gaps(), QPoint(18, 18));
}

void TestGuidanceWindow::tutorialOpensByItself_data()
{
    QTest::addColumn<bool>("seen");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("opens");
    // The tutorial opens in one case: not seen before and no demo mode.
    QTest::newRow("first run") << false << false << true;
    QTest::newRow("seen before") << true << false << false;
    QTest::newRow("demo mode") << false << true << false;
}

void TestGuidanceWindow::tutorialOpensByItself()
{
    QFETCH(bool, seen);
    QFETCH(bool, demo);
    QFETCH(bool, opens);
    // Stored before the new window is constructed. The window from init() was made with the flag
    // set to true, so it is of no use here and is discarded.
    probe->setTutorialSeen(seen);
    // As the program does for a demo preset: the preset is set up before the window is
    // shown, so the first-run timer always finds the window in demo mode, however long
    // showing takes.
    window.reset();
    // makeWindow() would show the window at once and leave no place for the demo setup in between.
    window = std::make_unique<MainWindow>();
    if (demo && !enterDemoMode(*window, 0))
        QSKIP("demo presets are not part of this build");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The wait has to outlast the first-run timer. It is what gives the rows without a card their
    // meaning: right after showing, the card would be hidden in any case.
    waitPast(1200);
    QCOMPARE(card()->isVisible(), opens);
    if (opens) {
        QCOMPARE(card()->progressLabel()->text(), QStringLiteral("第 1 / 8 步"));
        QVERIFY(probe->tutorialSeen());
    }
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before any path is asked for, so that settings, history and log end up in the temporary
    // directory. Declared first, home is removed after the test object and the application are
    // gone.
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    // Qt expects a default surface format to be in place before the application object is
    // constructed, so this call comes first.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    // QSettings derives its default location from these two names, so they are set before init()
    // makes the first store.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvantis"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvantis"));
    AppPaths::useSettingsInConfigDir();
    TestGuidanceWindow tc;
    // The result is kept in a variable because one more call has to follow the tests before the
    // program returns it.
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_guidance_window.moc"

// The main window shell: the action table, the View menu, status-message clearing, shortcut
// arbitration between text fields and window actions, and the start-up geometry.
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace kr;

// Qt Test runs the private slots below in declaration order, with init and cleanup around each
// test function and each data row, so no test sees a window that another one changed. The tests
// find widgets and actions by object name and read their state through plain Qt calls, which makes
// those names part of what is checked. Renaming an action, dock or label in the window breaks the
// lookups here.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void actionTable_data();
    void actionTable();
    void viewMenuListsDocksInOrder();
    void replacedStatusIsNotClearedByOldTimer();
    void warningsStayUntilReplaced();
    void textFieldKeepsSelectAllAndDelete();
    void windowSizeFollowsScreen_data();
    void windowSizeFollowsScreen();
    void edgeModeEnablesLoopAndRing();
    void propertyRowLabelsAreNotClipped();
    void panelsWaitForTheFirstShow();

private:
    // Returns once a timer started now with a longer interval than ms has fired, so every
    // timer of ms or less started before has fired too.
    static void waitPast(int ms)
    {
        // The lambda writes to this local while QTRY_VERIFY_WITH_TIMEOUT spins the event loop, and
        // that spinning is also what lets the window's own timers run. For ms = 50 the wait ends
        // about 70 ms after the call; the 60000 is just an upper bound for a loaded machine.
        bool fired = false;
        QTimer::singleShot(ms + 20, [&fired] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 60000);
    }
    QAction *action(const QString &name) const
    {
        // Searches the whole child tree and gives null when no action has that name.
        return window->findChild<QAction *>(name);
    }
    std::unique_ptr<MainWindow> window;
};

void TestMainWindow::init()
{
    // The window is built but not shown, so tests that need layout, exposure or keyboard focus
    // call show() themselves.
    window = std::make_unique<MainWindow>();
}

void TestMainWindow::cleanup()
{
    // Destroys the window while the application object still exists, as Qt requires of widgets.
    window.reset();
}

void TestMainWindow::actionTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("group");   // another member of its exclusive group, or empty
    QTest::addColumn<bool>("checked");
    // The defaults describe a plain action: no shortcut, no group, not checked. Names are ASCII
    // and go through fromLatin1, while the labels are Chinese and need fromUtf8.
    const auto row = [](const char *name, const char *text, QKeySequence key = {},
                        const char *group = "", bool checked = false) {
        // The action name doubles as the row name, so a failure names its action. Values must be
        // streamed in the order of the addColumn calls, with matching types.
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text) << key
                            << QString::fromLatin1(group) << checked;
    };
    // Standard keys resolve to the running platform's first binding, so such rows follow the
    // platform, unlike rows that spell out their keys.
    row("action.undo", "撤销", QKeySequence::Undo);
    row("action.redo", "重做", QKeySequence::Redo);
    row("action.new", "新建空场景", QKeySequence::New);
    row("action.open", "打开场景…", QKeySequence::Open);
    row("action.save", "保存场景", QKeySequence::Save);
    row("action.saveAs", "场景另存为…", QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    row("action.importObj", "导入 OBJ…");
    row("action.exportObj", "导出 OBJ…");
    row("action.exportGltf", "导出 glTF 2.0…");
    row("action.quit", "退出", QKeySequence::Quit);
    row("action.delete", "删除所选", QKeySequence::Delete);
    row("action.duplicate", "复制对象", QKeySequence(QStringLiteral("Ctrl+D")));
    row("action.group", "编组所选", QKeySequence(QStringLiteral("Ctrl+G")));
    row("action.rename", "重命名对象", QKeySequence(Qt::Key_F2));
    row("action.selectAll", "全选", QKeySequence::SelectAll);
    row("action.deselect", "取消选择");
    // The digit is part of the label, yet the expected shortcut is empty: a QAction shortcut on
    // these mode rows would fail the test. Object names face as its partner and the other three
    // name object, which ties all four to one group.
    row("action.mode.object", "对象 (1)", {}, "action.mode.face", true);
    row("action.mode.vertex", "点 (2)", {}, "action.mode.object");
    row("action.mode.edge", "边 (3)", {}, "action.mode.object");
    row("action.mode.face", "面 (4)", {}, "action.mode.object");
    row("action.select.loop", "边循环");
    row("action.select.ring", "边环");
    row("action.gizmo.move", "移动 (W)", {}, "action.gizmo.scale", true);
    row("action.gizmo.rotate", "旋转 (E)", {}, "action.gizmo.move");
    row("action.gizmo.scale", "缩放 (R)", {}, "action.gizmo.move");
    row("action.tutorial", "新手教程", QKeySequence(Qt::Key_F1));
    row("action.tutorial.restart", "重新学习（从第 1 步）");
    row("action.about", "关于 Korvantis");
    row("action.settings", "首选项…", QKeySequence(QStringLiteral("Ctrl+,")));
    row("action.log", "查看运行日志…");
    row("action.frame", "聚焦全部", QKeySequence(Qt::Key_F));
    // The three display rows point at each other in a ring, wire to solid to material and back to
    // wire, so passing all three proves a single shared group.
    row("action.display.wire", "线框", {}, "action.display.solid");
    row("action.display.solid", "实体", {}, "action.display.material", true);
    row("action.display.material", "材质预览", {}, "action.display.wire");
    row("action.projection.perspective", "透视投影", {}, "action.projection.ortho", true);
    row("action.projection.ortho", "正交投影", {}, "action.projection.perspective");
    // Grid and axes start checked but have no group, so the group checks are skipped for them.
    row("action.view.grid", "网格地面", {}, "", true);
    row("action.view.axes", "坐标轴", {}, "", true);
    row("action.primitive.0", "添加 立方体");
    row("action.primitive.1", "添加 UV 球");
    row("action.primitive.2", "添加 圆柱");
    row("action.primitive.3", "添加 圆锥");
    row("action.primitive.4", "添加 圆环");
    row("action.primitive.5", "添加 平面");
}

void TestMainWindow::actionTable()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, group);
    QFETCH(bool, checked);
    QAction *a = action(name);
    // Returns from the test on a null action, before the lines below dereference it.
    QVERIFY2(a, qPrintable(name));
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut(), shortcut);
    // Added to the window itself, so the shortcut works without the menus.
    QVERIFY(window->actions().contains(a));
    QCOMPARE(a->isChecked(), checked);
    if (!group.isEmpty()) {
        // Checked first, so that the comparison below cannot pass with two null groups.
        QVERIFY(a->actionGroup());
        QVERIFY(a->actionGroup()->isExclusive());
        QCOMPARE(a->actionGroup(), action(group)->actionGroup());
    }
}

void TestMainWindow::viewMenuListsDocksInOrder()
{
    auto *view = window->menuBar()->findChild<QMenu *>(QStringLiteral("menu.view"));
    QVERIFY(view);
    QStringList toggles;
    // Walking the menu's actions on the outside gives the list in menu order, whatever order
    // findChildren returns the docks in. Entries that are no dock's toggle action add nothing.
    for (QAction *a : view->actions()) {
        for (QDockWidget *dock : window->findChildren<QDockWidget *>())
            if (dock->toggleViewAction() == a)
                toggles << dock->objectName();
    }
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    QCOMPARE(toggles, (QStringList{"dock.scene", "dock.properties", "dock.material", "dock.uv",
                                   "dock.modifiers", "dock.history"}));
    auto *history = window->findChild<QDockWidget *>(QStringLiteral("dock.history"));
    QCOMPARE(window->dockWidgetArea(history), Qt::BottomDockWidgetArea);
    auto *properties = window->findChild<QDockWidget *>(QStringLiteral("dock.properties"));
    auto *uv = window->findChild<QDockWidget *>(QStringLiteral("dock.uv"));
    QVERIFY(window->tabifiedDockWidgets(properties).contains(uv));
}

void TestMainWindow::replacedStatusIsNotClearedByOldTimer()
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    QVERIFY(label);
    // The interval is set before each message because the test needs two different ones: 50 ms for
    // the first, then an hour for the second, so that the second message's own timer cannot be
    // what clears it during the test.
    window->setStatusClearInterval(50);
    window->showStatus(QStringLiteral("第一条"));
    QCOMPARE(label->property("severity").toString(), QStringLiteral("normal"));
    window->setStatusClearInterval(60 * 60 * 1000);
    window->showStatus(QStringLiteral("第二条"));
    // The first message's timer fires (it was short) and must leave the second one alone; a
    // later timer shows that it has fired, whatever the machine's load.
    waitPast(50);
    QCOMPARE(label->text(), QStringLiteral("第二条"));
    window->clearStatusMessage();
    QVERIFY(label->text().isEmpty());
    // An invalid variant means the property is no longer set at all, which is stricter than an
    // empty string.
    QVERIFY(!label->property("severity").isValid());

    // A message still on show when its own timer fires is cleared.
    window->setStatusClearInterval(10);
    window->showStatus(QStringLiteral("第三条"));
    QTRY_VERIFY(label->text().isEmpty());
}

void TestMainWindow::warningsStayUntilReplaced()
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    window->setStatusClearInterval(10);
    window->showStatus(QStringLiteral("状态"));
    // Replaces a status whose 10 ms timer is already running. The text must survive both that
    // timer and the short interval still in force, which is why the wait comes before the check.
    window->showWarning(QStringLiteral("警告"));
    waitPast(10);
    QCOMPARE(label->text(), QStringLiteral("警告"));
    QCOMPARE(label->property("severity").toString(), QStringLiteral("warning"));
    window->showError(QStringLiteral("错误"));
    QCOMPARE(label->property("severity").toString(), QStringLiteral("error"));
}

void TestMainWindow::textFieldKeepsSelectAllAndDelete()
{
    Scene *scene = window->document();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Starts from an empty selection, so that selecting everything below is a real change for the
    // panel to follow.
    scene->clearObjectSelection();
    QVERIFY(scene->selectedIds().isEmpty());
    const int nodeCount = scene->sceneStats().objects;
    // The properties panel shows the active object: select the cube first.
    scene->selectAllObjects();
    auto *name = window->findChild<QLineEdit *>(QStringLiteral("properties.name"));
    QVERIFY(name);
    // Polls because the field may be filled in later, from the event loop; reading the name at
    // once could capture an empty text.
    QTRY_VERIFY(name->isEnabled() && !name->text().isEmpty());
    const QString original = name->text();
    const QSet<QString> selected = scene->selectedIds();
    // A widget reports focus only while its window is active, so activation has to come before the
    // wait for hasFocus.
    window->activateWindow();
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());

    name->setCursorPosition(0);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(name->selectedText(), original);
    // Moving the cursor also drops the selection that Ctrl+A made. Delete then removes one
    // character instead of the whole text: "Cube" would become "ube", which is what mid(1)
    // expects.
    name->setCursorPosition(0);
    QTest::keyClick(name, Qt::Key_Delete);
    QCOMPARE(name->text(), original.mid(1));
    // Neither key reached the window's actions: the scene is untouched.
    QCOMPARE(scene->sceneStats().objects, nodeCount);
    QCOMPARE(scene->selectedIds(), selected);
    // Typing alone pushes no undo step; the rename is committed when the field loses focus,
    // further down.
    QCOMPARE(window->undo()->count(), 0);

    // A read-only field does not claim Delete for itself, so only the window's arbitration keeps
    // the key from deleting the selected objects.
    auto *readOnly = new QLineEdit(QStringLiteral("只读"), name->parentWidget());
    readOnly->setReadOnly(true);
    readOnly->show();
    readOnly->setFocus();
    QTRY_VERIFY(readOnly->hasFocus());
    // Leaving the name field committed its edit as one rename.
    const int steps = window->undo()->count();
    QTest::keyClick(readOnly, Qt::Key_Delete);
    QTest::keyClick(readOnly, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(scene->sceneStats().objects, nodeCount);
    QCOMPARE(scene->selectedIds(), selected);
    QCOMPARE(window->undo()->count(), steps);
}

void TestMainWindow::windowSizeFollowsScreen_data()
{
    // The expected values fit a width of the available width less 80, held between 1080 and 1600,
    // and a height of the available height less 100, held between 680 and 960. For 1920x1050 that
    // is 1840 cut to 1600, and 950; for 1366x728 it is 1286, and 628 raised to 680.
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1600, 960);
    QTest::newRow("1920x1050 (panel)") << QSize(1920, 1050) << QSize(1600, 950);
    QTest::newRow("1366x728") << QSize(1366, 728) << QSize(1286, 680);
    QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(1600, 960);
    // Below the minimum size the minimum wins, even though the window is then larger than the
    // screen.
    QTest::newRow("800x600") << QSize(800, 600) << QSize(1080, 680);
}

void TestMainWindow::windowSizeFollowsScreen()
{
    QFETCH(QSize, available);
    QFETCH(QSize, expected);
    QCOMPARE(MainWindow::defaultWindowSize(available), expected);
    // The real window does not depend on the row, so one row is enough to check it. The expected
    // size is computed from the actual screen, so this also holds on a screen of another size.
    if (available == QSize(1920, 1080)) {
        // The window itself on this screen (Xvfb, 1920 x 1080 with no panels).
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        QCOMPARE(window->size(), MainWindow::defaultWindowSize(screen));
    }
}

void TestMainWindow::edgeModeEnablesLoopAndRing()
{
    QAction *loop = action(QStringLiteral("action.select.loop"));
    QAction *ring = action(QStringLiteral("action.select.ring"));
    // A new window is in object mode, as the action table checks, so both edge commands start
    // disabled.
    QVERIFY(!loop->isEnabled() && !ring->isEnabled());
    action(QStringLiteral("action.mode.edge"))->trigger();
    QVERIFY(loop->isEnabled() && ring->isEnabled());
    // Leaving edge mode for another component mode must disable them again, not just a return to
    // object mode.
    action(QStringLiteral("action.mode.vertex"))->trigger();
    QVERIFY(!loop->isEnabled() && !ring->isEnabled());
    // Vertex mode with nothing selected still names the component count.
    auto *stats = window->findChild<QLabel *>(QStringLiteral("statsLabel"));
    // Compares the end of the text ("0 points selected"), leaving whatever precedes it free to
    // change.
    QVERIFY2(stats->text().endsWith(QStringLiteral("已选 0 个点")), qPrintable(stats->text()));
}

void TestMainWindow::propertyRowLabelsAreNotClipped()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->document()->selectAllObjects();
    // Lets pending events, such as layout requests caused by the selection, run before any widths
    // are measured.
    QCoreApplication::processEvents();
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dock.properties"));
    QVERIFY(dock);
    int checked = 0;
    for (QLabel *label : dock->findChildren<QLabel *>()) {
        const QString text = label->text();
        // Keeps the position, rotation (degrees) and scale row labels and skips the dock's other
        // labels.
        if (text != QStringLiteral("位置") && text != QStringLiteral("旋转（度）") &&
            text != QStringLiteral("缩放"))
            continue;
        ++checked;
        // The contents rectangle leaves out frame and margins, so it is the room the text really
        // gets; it must be at least as wide as the text drawn in the label's own font.
        QVERIFY2(label->contentsRect().width() >=
                     label->fontMetrics().horizontalAdvance(text),
                 qPrintable(QStringLiteral("%1: %2 px for %3 px of text")
                                .arg(text)
                                .arg(label->contentsRect().width())
                                .arg(label->fontMetrics().horizontalAdvance(text))));
    }
    // Without this count the loop would pass with nothing checked if the labels were renamed or
    // missing.
    QCOMPARE(checked, 3);
}

// A window that may never be shown builds its panels on its first show, or as soon as a
// workflow needs one; shown, it looks like any other window.
void TestMainWindow::panelsWaitForTheFirstShow()
{
    // Drops the window made by init, since this test builds its own with a different panel timing.
    window.reset();
    // Gives the panel inside a dock, looking through a scroll area if there is one. Null covers a
    // missing dock, a dock without a widget and an empty scroll area, so an empty scroll area does
    // not count as a built panel.
    const auto panelOf = [](MainWindow &w, const char *dockName) -> QWidget * {
        auto *dock = w.findChild<QDockWidget *>(QLatin1String(dockName));
        if (!dock)
            return nullptr;
        auto *area = qobject_cast<QScrollArea *>(dock->widget());
        return area ? area->widget() : dock->widget();
    };

    MainWindow shown(MainWindow::PanelTiming::WhenNeeded);
    // The docks themselves exist from construction; it is their contents that wait.
    QVERIFY(shown.findChild<QDockWidget *>(QStringLiteral("dock.properties")));
    QVERIFY(!panelOf(shown, "dock.properties"));
    QVERIFY(!panelOf(shown, "dock.scene"));
    // Searched with findChild on purpose: QMainWindow's statusBar() and menuBar() create the bar
    // when it is missing, so calling them here would make what the test says is absent.
    QVERIFY(!shown.findChild<QStatusBar *>());
    QVERIFY(!shown.findChild<QMenuBar *>());
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    for (const char *dock : {"dock.scene", "dock.properties", "dock.material", "dock.uv",
                             "dock.modifiers", "dock.history"})
        QVERIFY2(panelOf(shown, dock), dock);
    auto *properties = shown.findChild<QDockWidget *>(QStringLiteral("dock.properties"));
    auto *uv = shown.findChild<QDockWidget *>(QStringLiteral("dock.uv"));
    // From here on the checks confirm that late building gives the same tab arrangement, status
    // bar and menus as a window built at once.
    QVERIFY(shown.tabifiedDockWidgets(properties).contains(uv));
    QVERIFY(properties->width() >= 320);
    QVERIFY(shown.statusBar()->findChild<QLabel *>(QStringLiteral("statusPill")));
    auto *options = shown.findChild<QToolButton *>(QStringLiteral("transformOptionsButton"));
    QVERIFY(options && options->menu());
    QCOMPARE(options->menu()->actions().size(), 1);
    QVERIFY(shown.menuBar()->findChild<QMenu *>(QStringLiteral("menu.view")));
    QVERIFY(shown.menuBar()->findChild<QMenu *>(QStringLiteral("menu.recent")));

    // Deleting the selected object goes through the scene tree, which is built for it.
    MainWindow hidden(MainWindow::PanelTiming::WhenNeeded);
    Scene *scene = hidden.document();
    // The new scene holds one mesh node, and the test selects nothing itself: the deletion relies
    // on that node being selected from the start.
    QCOMPARE(scene->meshNodeCount(), 1);
    hidden.deleteSelection();
    QCOMPARE(scene->meshNodeCount(), 0);
    // The scene panel now exists although the window is still hidden.
    QVERIFY(panelOf(hidden, "dock.scene"));
    auto *message = hidden.statusBar()->findChild<QLabel *>(QStringLiteral("messageLabel"));
    QVERIFY(message);
    // The message reports one deleted object and offers Ctrl+Z, matching the drop from 1 to 0 mesh
    // nodes.
    QCOMPARE(message->text(), QStringLiteral("已删除 1 个对象，可 Ctrl+Z 撤销"));
}

int main(int argc, char **argv)
{
    // Declared first, so it is destroyed last: the directory is removed after the test object and
    // the application are gone.
    QTemporaryDir home;
    // Set before the application and any window exist, so code that reads the variable during
    // their construction already sees the temporary directory.
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    // Qt wants the default surface format in place before the application object is constructed,
    // which is one reason for a hand-written main here.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    TestMainWindow tc;
    // Returns the number of failed tests, which becomes the exit code: 0 means that all passed.
    const int failures = QTest::qExec(&tc, argc, argv);
    // Called while the application object is still alive; that object is destroyed when main
    // returns.
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_main_window.moc"

// Window assembly: construction order, actions, menus, tool bars, docks, status bar, title,
// mode and statistics labels, status messages, shortcut arbitration and the About box.
#include "ui/MainWindow.h"

#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/RecoveryStore.h"
#include "services/TaskRunner.h"
#include "services/Version.h"
#include "ui/HistoryPanel.h"
#include "ui/PrimitiveDialog.h"
#include "ui/ModifierDock.h"
#include "ui/MaterialPanel.h"
#include "ui/PropertiesPanel.h"
#include "ui/SceneTreePanel.h"
#include "ui/Theme.h"
#include "ui/UVViewer.h"
#include "viewport/Viewport.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QWidgetAction>

#include <functional>
#include <utility>

namespace kr {

namespace {

// A menu entry whose widget is built inside the menu: a default widget would stay parentless
// until the menu adopts it, and adopting a finished widget styles its whole tree a second time.
class InPlaceWidgetAction : public QWidgetAction
{
public:
    // The builder is only stored here. It runs when a container such as a menu asks the action for
    // its widget through createWidget.
    InPlaceWidgetAction(QObject *parent, std::function<QWidget *(QWidget *)> build)
        : QWidgetAction(parent), build(std::move(build))
    {
    }

protected:
    // std::exchange takes the builder out and leaves null behind before it is called, so it runs
    // at most once. The one builder used here, createTransformOptionsForm, stores its controls in
    // window members, and a second form would overwrite those pointers.
    QWidget *createWidget(QWidget *parent) override
    {
        // One menu shows the entry; a second container gets nothing rather than a copy.
        return build ? std::exchange(build, nullptr)(parent) : nullptr;
    }

private:
    std::function<QWidget *(QWidget *)> build;
};

// Returns a button without a parent, so the caller must hand it to a tool bar, which takes
// ownership. QToolButton::setMenu does not take ownership of the menu, so the menu needs a parent
// of its own; the callers pass one parented to the window.
QToolButton *popupButton(const QString &text, const QString &objectName, QMenu *menu)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setObjectName(objectName);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMenu(menu);
    return button;
}

// Tells whether a widget takes typed text. A null pointer yields false, because qobject_cast
// passes null through.
bool isTextEntry(QWidget *w)
{
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
        qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w))
        return true;
    // A combo box counts only when it is editable; a plain drop-down has no text for Ctrl+A or
    // Delete to act on.
    auto *combo = qobject_cast<QComboBox *>(w);
    return combo && combo->isEditable();
}

} // namespace

// Leaves a margin of 80 by 100 pixels around the window and clamps the result to 1080..1600 by
// 680..960. An available area of 1920x1040 gives 1840 and 940, so the size is 1600x940. With
// 1366x728 the height would be 628 and is raised to 680.
QSize MainWindow::defaultWindowSize(const QSize &available)
{
    return QSize(qBound(1080, available.width() - 80, 1600),
                 qBound(680, available.height() - 100, 960));
}

// The plain constructor delegates with WithWindow, so menus, tool bars and panels exist when it
// returns.
MainWindow::MainWindow(QWidget *parent) : MainWindow(PanelTiming::WithWindow, parent) {}

// The order of the body matters: scene and undo stack, then the viewport that reads them, then the
// actions that connect to the viewport, then docks and status labels. Signals are connected last,
// when the widgets their slots touch exist.
MainWindow::MainWindow(PanelTiming timing, QWidget *parent)
    : QMainWindow(parent), history(AppPaths::historyFile())
{
    taskRunner = new TaskRunner(this);

    // Qt shows its modified marker at the [*] placeholder, so each title set on this window has to
    // contain it for setWindowModified to have a visible effect.
    setWindowTitle(QStringLiteral("Korvantis — 未命名场景[*]"));
    setMinimumSize(1080, 680);
    bindRecoveryToDocument(QString());
    setDockNestingEnabled(true);
    setDockOptions(AnimatedDocks | AllowNestedDocks | AllowTabbedDocks);

    // This size stands only when no primary screen is reported; otherwise defaultWindowSize
    // replaces it just below.
    resize(1600, 960);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = defaultWindowSize(area.size());
        resize(size);
        // Centres the window in the available area. For an area of 1920x1040 at the origin, the
        // centre is (959, 519), and a 1600x940 window goes to (159, 49).
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    // Geometry saved earlier replaces the computed size and position, so it has to be restored
    // after them.
    const QByteArray geometry = settings.windowGeometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    // The default scene is filled before any signal of the scene is connected, so none of the
    // slots below run for it. The update calls at the end of the constructor show its state
    // instead.
    scene = new Scene(this);
    scene->createDefaultScene();
    undoStack = new QUndoStack(this);
    // QUndoStack accepts a limit only while it is empty, so it is set right after creation. Once
    // 256 commands are held, each further one drops the oldest.
    undoStack->setUndoLimit(256);

    // The theme and the application font come before the widgets, so those are created with their
    // final look.
    applyTheme();
    createSceneAndViewport();
    createActions();
    createOperatorActions();
    createDocks();
    createStatusBar();
    recentFiles.setPaths(settings.recentFiles());
    // With any other timing the panels wait until setVisible(true), or until an operation such as
    // duplicateSelection calls ensurePanels.
    if (timing == PanelTiming::WithWindow)
        ensurePanels();

    autosaveTimer = new QTimer(this);
    // A very coarse timer keeps only whole-second accuracy, which is enough for autosave and lets
    // the system group wake-ups.
    autosaveTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(autosaveTimer, &QTimer::timeout, this, &MainWindow::autosaveFromTimer);
    startAutosaveTimer();
    updateAutosavePill(QStringLiteral("自动保存：等待修改"), QString());

    // From here on the labels, title and action states follow the signals of the scene, viewport
    // and undo stack. The slots read the current state afresh instead of relying on signal
    // arguments, so one that runs twice does no harm.
    connect(scene, &Scene::revisionChanged, this, &MainWindow::updateStatistics);
    connect(scene, &Scene::selectionChanged, this, [this] {
        updateStatistics();
        syncSelectionUi();
    });
    connect(scene, &Scene::structureChanged, this, [this] {
        updateStatistics();
        updateWelcomeOverlay();
    });
    connect(scene, &Scene::materialsChanged, this, &MainWindow::updateWelcomeOverlay);
    connect(viewport, &Viewport::cameraChanged, this, &MainWindow::updateModeLabel);
    connect(viewport, &Viewport::displayModeChanged, this, &MainWindow::updateModeLabel);
    connect(viewport, &Viewport::gizmoModeChanged, this, &MainWindow::syncSelectionUi);
    connect(viewport, &Viewport::statusMessage, this, &MainWindow::showStatus);
    connect(viewport, &Viewport::selectionModeRequested, this, [this](int mode) {
        // The viewport sends a plain int, so it is clamped to the four modes before the cast: 7
        // becomes 3 and -1 becomes 0.
        setSelectionMode(static_cast<SelectionMode>(qBound(0, mode, 3)));
    });
    connect(viewport, &Viewport::deleteRequested, this, &MainWindow::deleteSelection);
    connect(viewport, &Viewport::duplicateRequested, this, &MainWindow::duplicateSelection);
    connect(viewport, &Viewport::selectAllRequested, this, &MainWindow::selectAllObjects);
    connect(viewport, &Viewport::deselectRequested, this, &MainWindow::clearSelection);
    // cleanChanged fires when the stack reaches or leaves its saved state, for example when undo
    // returns to the last save, and updateTitle then recomputes the modified marker.
    connect(undoStack, &QUndoStack::cleanChanged, this, &MainWindow::updateTitle);

    // A filter on the application object sees events before the focused widget does, whichever
    // widget that is. eventFilter depends on this to decide about shortcuts early.
    qApp->installEventFilter(this);

    // The scene was set up before the connections were made, so each display is brought up to date
    // once by hand.
    updateStatistics();
    updateModeLabel();
    syncSelectionUi();
    updateTitle();
    updateWelcomeOverlay();
    // This comes after updateTitle, which also sets the flag, so the new window starts out
    // unmodified.
    setWindowModified(false);

    // Both start-up checks wait for the event loop, so the window can appear first. With this
    // window as context object, a timer that is still pending is dropped when the window is
    // destroyed.
    QTimer::singleShot(260, this, &MainWindow::checkRecoveryOnStartup);
    // The flags are read when the timer fires and not now, so a demoMode set after construction
    // still suppresses the tutorial.
    QTimer::singleShot(1200, this, [this] {
        if (!demoMode && !settings.tutorialSeen())
            openTutorial();
    });
}

// Tears things down by hand because the default order, in which Qt deletes the children after this
// body, would remove the scene and undo stack while panels and viewport still use them.
MainWindow::~MainWindow()
{
    // The filter goes first, so no event reaches eventFilter while the window is half taken apart.
    // The application object may already be gone, hence the test.
    if (qApp)
        qApp->removeEventFilter(this);
    // taskRunner is also a child of the window. Deleting it here takes it off the child list, so
    // Qt does not delete it again, and the null pointer marks it as gone for the rest of the
    // teardown.
    delete taskRunner;
    taskRunner = nullptr;
    delete recoveryStore;
    recoveryStore = nullptr;
    // An undo stack with unsaved steps signals cleanChanged while Qt destroys it, after this
    // body, when the window is no longer a MainWindow.
    disconnect(undoStack, nullptr, this, nullptr);
    // The panels and the viewport read the scene and the undo stack until they go: they are
    // deleted before those (which Qt would otherwise delete first, as older children).
    for (QDockWidget *dock : {sceneDock, propertiesDock, materialDock, uvDock, modifiersDock,
                              historyDock})
        delete dock;
    // The viewport follows the docks but still precedes the scene and undo stack, which Qt deletes
    // as children after this body.
    delete viewport;
}

void MainWindow::applyTheme()
{
    // The kr:: prefix selects the free function. Inside this class the bare name would find this
    // member, which takes no argument.
    kr::applyTheme(settings.reduceMotion());
    // The font is set on the application, so it covers dialogs and menus as well as this window.
    if (qApp)
        QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 10));
}

void MainWindow::createSceneAndViewport()
{
    // The scene and undo stack must already exist. setCentralWidget then gives the main window
    // ownership of the viewport.
    viewport = new Viewport(scene, undoStack, this);
    setCentralWidget(viewport);
}

// Creates an action as a direct child of the window under a name that must be unique, because
// createMenus and createToolBars look actions up by it.
QAction *MainWindow::makeAction(const QString &objectName, const QString &text)
{
    auto *action = new QAction(text, this);
    action->setObjectName(objectName);
    // Adding the action to the window itself makes its shortcut work without a menu or tool bar
    // that holds it, which matters while ensurePanels has not yet run.
    addAction(action);
    return action;
}

void MainWindow::notAvailableYet(const QString &what)
{
    showStatus(QStringLiteral("%1：当前版本暂不可用").arg(what));
}

// Creates and connects the actions but places them nowhere; createMenus and createToolBars do that
// later, by name or through the action lists. It connects to the viewport, so
// createSceneAndViewport has to run first.
void MainWindow::createActions()
{
    // The undo stack makes these two actions itself, so their enabled state and text follow the
    // stack. They bypass makeAction and therefore need their object name and the addAction call
    // here.
    QAction *undo = undoStack->createUndoAction(this, QStringLiteral("撤销"));
    undo->setObjectName(QStringLiteral("action.undo"));
    undo->setShortcut(QKeySequence::Undo);
    addAction(undo);
    QAction *redo = undoStack->createRedoAction(this, QStringLiteral("重做"));
    redo->setObjectName(QStringLiteral("action.redo"));
    redo->setShortcut(QKeySequence::Redo);
    addAction(redo);

    QAction *a = makeAction(QStringLiteral("action.new"), QStringLiteral("新建空场景"));
    connect(a, &QAction::triggered, this, &MainWindow::newEmptyScene);
    // The icon text is the short label that tool buttons show, while menus use the full text.
    a->setIconText(QStringLiteral("新建"));
    a->setShortcut(QKeySequence::New);
    a = makeAction(QStringLiteral("action.open"), QStringLiteral("打开场景…"));
    connect(a, &QAction::triggered, this, &MainWindow::openScene);
    a->setIconText(QStringLiteral("打开"));
    a->setShortcut(QKeySequence::Open);
    a = makeAction(QStringLiteral("action.save"), QStringLiteral("保存场景"));
    connect(a, &QAction::triggered, this, &MainWindow::saveScene);
    a->setIconText(QStringLiteral("保存"));
    a->setShortcut(QKeySequence::Save);
    a = makeAction(QStringLiteral("action.saveAs"), QStringLiteral("场景另存为…"));
    connect(a, &QAction::triggered, this, &MainWindow::saveSceneAs);
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    a = makeAction(QStringLiteral("action.importObj"), QStringLiteral("导入 OBJ…"));
    connect(a, &QAction::triggered, this, &MainWindow::importObj);
    a = makeAction(QStringLiteral("action.exportObj"), QStringLiteral("导出 OBJ…"));
    connect(a, &QAction::triggered, this, &MainWindow::exportObj);
    a = makeAction(QStringLiteral("action.exportGltf"), QStringLiteral("导出 glTF 2.0…"));
    connect(a, &QAction::triggered, this, &MainWindow::exportGltf);
    a = makeAction(QStringLiteral("action.quit"), QStringLiteral("退出"));
    a->setShortcut(QKeySequence::Quit);
    connect(a, &QAction::triggered, this, &QWidget::close);

    a = makeAction(QStringLiteral("action.delete"), QStringLiteral("删除所选"));
    a->setIconText(QStringLiteral("删除"));
    // Delete is also an editing key in text fields. eventFilter keeps this shortcut from firing
    // while one of them has the focus.
    a->setShortcut(QKeySequence::Delete);
    a->setToolTip(QStringLiteral("对象模式删除对象，点/边/面模式删除所选元素（Delete）"));
    connect(a, &QAction::triggered, this, &MainWindow::deleteSelection);
    a = makeAction(QStringLiteral("action.duplicate"), QStringLiteral("复制对象"));
    a->setIconText(QStringLiteral("复制"));
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    connect(a, &QAction::triggered, this, &MainWindow::duplicateSelection);
    a = makeAction(QStringLiteral("action.group"), QStringLiteral("编组所选"));
    a->setIconText(QStringLiteral("编组"));
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    connect(a, &QAction::triggered, this, &MainWindow::groupSelection);
    a = makeAction(QStringLiteral("action.rename"), QStringLiteral("重命名对象"));
    a->setShortcut(QKeySequence(Qt::Key_F2));
    connect(a, &QAction::triggered, this, &MainWindow::renameSelection);
    a = makeAction(QStringLiteral("action.selectAll"), QStringLiteral("全选"));
    // Ctrl+A gets the same protection in eventFilter, so in a text field it selects the text and
    // not the objects.
    a->setShortcut(QKeySequence::SelectAll);
    a->setToolTip(QStringLiteral("对象模式全选对象，编辑模式全选当前元素（Ctrl+A）"));
    connect(a, &QAction::triggered, this, &MainWindow::selectAllObjects);
    a = makeAction(QStringLiteral("action.deselect"), QStringLiteral("取消选择"));
    connect(a, &QAction::triggered, this, &MainWindow::clearSelection);

    // The group is exclusive, so checking one mode unchecks the previous one.
    modeGroup = new QActionGroup(this);
    modeGroup->setExclusive(true);
    const char *modeKeys[] = {"object", "vertex", "edge", "face"};
    const QString modeTexts[] = {QStringLiteral("对象 (1)"), QStringLiteral("点 (2)"),
                                 QStringLiteral("边 (3)"), QStringLiteral("面 (4)")};
    const QString modeTips[] = {QStringLiteral("对象选择（视口内按 1）"),
                                QStringLiteral("顶点选择（视口内按 2）"),
                                QStringLiteral("边选择（视口内按 3）"),
                                QStringLiteral("面选择（视口内按 4）")};
    // The index is cast to SelectionMode, and syncSelectionUi uses the mode as an index into
    // modeActions. The order of keys, texts and tips must therefore match the enum; a new mode
    // needs an entry in each array and a change to the fixed bounds.
    for (int i = 0; i < 4; ++i) {
        a = makeAction(QStringLiteral("action.mode.%1").arg(QLatin1String(modeKeys[i])),
                       modeTexts[i]);
        a->setCheckable(true);
        a->setToolTip(modeTips[i]);
        modeGroup->addAction(a);
        modeActions.append(a);
        if (i == 0) {
            // setChecked emits toggled but not triggered, so marking the initial mode runs no mode
            // change.
            a->setChecked(true);
            // Object mode is set directly, not through setSelectionMode.
            connect(a, &QAction::triggered, this, [this] {
                scene->setSelectionMode(SelectionMode::Object);
                // A click on a tool bar or menu may leave the focus elsewhere. Giving it back to
                // the viewport lets the keys handled there work at once.
                viewport->setFocus();
                syncSelectionUi();
                updateStatistics();
                updateModeLabel();
            });
        } else {
            connect(a, &QAction::triggered, this,
                    [this, i] { setSelectionMode(static_cast<SelectionMode>(i)); });
        }
    }

    loopAction = makeAction(QStringLiteral("action.select.loop"), QStringLiteral("边循环"));
    loopAction->setToolTip(QStringLiteral("扩展选择连续边循环（视口内 Alt+L）"));
    connect(loopAction, &QAction::triggered, viewport, &Viewport::selectEdgeLoop);
    ringAction = makeAction(QStringLiteral("action.select.ring"), QStringLiteral("边环"));
    ringAction->setToolTip(QStringLiteral("穿过四边形扩展边环（视口内 Alt+R）"));
    connect(ringAction, &QAction::triggered, viewport, &Viewport::selectEdgeRing);

    gizmoGroup = new QActionGroup(this);
    gizmoGroup->setExclusive(true);
    const char *gizmoKeys[] = {"move", "rotate", "scale"};
    const QString gizmoTexts[] = {QStringLiteral("移动 (W)"), QStringLiteral("旋转 (E)"),
                                  QStringLiteral("缩放 (R)")};
    const QString gizmoTips[] = {QStringLiteral("移动 gizmo（W）"),
                                 QStringLiteral("旋转 gizmo（E）"),
                                 QStringLiteral("缩放 gizmo（R）")};
    // The index is cast to GizmoMode and is also the position in gizmoActions that syncSelectionUi
    // reads, so the three arrays must keep the order of the enum.
    for (int i = 0; i < 3; ++i) {
        a = makeAction(QStringLiteral("action.gizmo.%1").arg(QLatin1String(gizmoKeys[i])),
                       gizmoTexts[i]);
        a->setCheckable(true);
        a->setChecked(i == 0);
        a->setToolTip(gizmoTips[i]);
        gizmoGroup->addAction(a);
        gizmoActions.append(a);
        // Connected to triggered and not toggled, so only a user's choice reaches the viewport;
        // checking an action from code does not.
        connect(a, &QAction::triggered, this,
                [this, i] { viewport->setGizmoMode(static_cast<GizmoMode>(i)); });
    }

    a = makeAction(QStringLiteral("action.tutorial"), QStringLiteral("新手教程"));
    a->setShortcut(QKeySequence(Qt::Key_F1));
    a->setStatusTip(QStringLiteral("打开分步教程：每步都可以直接执行对应操作"));
    connect(a, &QAction::triggered, this, &MainWindow::openTutorial);
    a = makeAction(QStringLiteral("action.tutorial.restart"),
                   QStringLiteral("重新学习（从第 1 步）"));
    a->setStatusTip(QStringLiteral("忽略已保存的教程进度，从第一步重新开始"));
    // The stored step and the seen flag are reset before the tutorial opens, so whatever it reads
    // from the settings is already the state of a fresh start.
    connect(a, &QAction::triggered, this, [this] {
        settings.setTutorialStep(0);
        settings.setTutorialSeen(false);
        openTutorial();
    });
    a = makeAction(QStringLiteral("action.about"), QStringLiteral("关于 Korvantis"));
    connect(a, &QAction::triggered, this, &MainWindow::showAbout);
    a = makeAction(QStringLiteral("action.settings"), QStringLiteral("首选项…"));
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(a, &QAction::triggered, this, &MainWindow::openSettings);
    a = makeAction(QStringLiteral("action.log"), QStringLiteral("查看运行日志…"));
    connect(a, &QAction::triggered, this, &MainWindow::showLogViewer);
    a = makeAction(QStringLiteral("action.frame"), QStringLiteral("聚焦全部"));
    a->setShortcut(QKeySequence(Qt::Key_F));
    connect(a, &QAction::triggered, viewport, &Viewport::frameAll);

    displayGroup = new QActionGroup(this);
    displayGroup->setExclusive(true);
    const char *displayKeys[] = {"wire", "solid", "material"};
    const QString displayTexts[] = {QStringLiteral("线框"), QStringLiteral("实体"),
                                    QStringLiteral("材质预览")};
    // The order must match DisplayMode and the displayNames table in updateModeLabel. Entry 1,
    // solid, starts checked, but nothing is sent to the viewport, so its own default has to be the
    // same mode.
    for (int i = 0; i < 3; ++i) {
        a = makeAction(QStringLiteral("action.display.%1").arg(QLatin1String(displayKeys[i])),
                       displayTexts[i]);
        a->setCheckable(true);
        a->setChecked(i == 1);
        displayGroup->addAction(a);
        displayActions.append(a);
        connect(a, &QAction::triggered, this,
                [this, i] { viewport->setDisplayMode(static_cast<DisplayMode>(i)); });
    }

    projectionGroup = new QActionGroup(this);
    projectionGroup->setExclusive(true);
    // Perspective starts checked without a call to setOrthographic, so this entry too relies on
    // the viewport's initial state.
    a = makeAction(QStringLiteral("action.projection.perspective"), QStringLiteral("透视投影"));
    a->setCheckable(true);
    a->setChecked(true);
    projectionGroup->addAction(a);
    projectionActions.append(a);
    connect(a, &QAction::triggered, this, [this] { viewport->setOrthographic(false); });
    a = makeAction(QStringLiteral("action.projection.ortho"), QStringLiteral("正交投影"));
    a->setCheckable(true);
    projectionGroup->addAction(a);
    projectionActions.append(a);
    connect(a, &QAction::triggered, this, [this] { viewport->setOrthographic(true); });

    a = makeAction(QStringLiteral("action.view.grid"), QStringLiteral("网格地面"));
    a->setCheckable(true);
    // toggled does fire on setChecked, but the connection is made only on the next line, so the
    // initial check is not passed on. Later changes are, whether made by the user or by code.
    a->setChecked(true);
    connect(a, &QAction::toggled, viewport, &Viewport::setShowGrid);
    a = makeAction(QStringLiteral("action.view.axes"), QStringLiteral("坐标轴"));
    a->setCheckable(true);
    a->setChecked(true);
    connect(a, &QAction::toggled, viewport, &Viewport::setShowAxes);

    // Covers the kinds 0 to 5. The number becomes part of the object name, as in
    // action.primitive.3, so reordering the enum changes which primitive a name stands for.
    for (int kind = 0; kind < 6; ++kind) {
        a = makeAction(QStringLiteral("action.primitive.%1").arg(kind),
                       QStringLiteral("添加 %1").arg(primitiveKindName(static_cast<PrimitiveKind>(kind))));
        connect(a, &QAction::triggered, this,
                [this, kind] { addPrimitive(static_cast<PrimitiveKind>(kind)); });
        primitiveActions.append(a);
    }
}

// The dock and its scroll area come first, so each panel is built inside its final parent and
// styled once: reparenting a finished panel would unpolish and polish its whole tree again.
QDockWidget *MainWindow::makeDock(const QString &objectName, const QString &title,
                                  Qt::DockWidgetAreas areas, int minimumWidth, bool scroll)
{
    auto *dock = new QDockWidget(title, this);
    // saveState and restoreState recognise a dock by its object name. Renaming one makes a stored
    // layout lose its place.
    dock->setObjectName(objectName);
    dock->setAllowedAreas(areas);
    // Closable is left out on purpose of the common features; createDocks adds it for the history
    // dock alone.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // A width of 0 means that no minimum is set, as the history dock asks for.
    if (minimumWidth > 0)
        dock->setMinimumWidth(minimumWidth);
    if (scroll) {
        auto *area = new QScrollArea(dock);
        // The panel takes the width of the scroll area and scrolls only vertically. With the
        // horizontal bar off, a panel whose minimum width exceeds the dock would be cut at the
        // side.
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        dock->setWidget(area);
    }
    return dock;
}

namespace {

// Where a dock's panel is constructed: inside its scroll area, or in the dock itself.
QWidget *panelParent(QDockWidget *dock)
{
    // QScrollArea keeps its content under its viewport widget. A panel built with that parent is
    // not reparented by setWidget.
    if (auto *area = qobject_cast<QScrollArea *>(dock->widget()))
        return area->viewport();
    return dock;
}

// Makes the same choice as panelParent, so a panel ends up in the container it was built in. Call
// it with the dock that was passed to panelParent.
void setPanel(QDockWidget *dock, QWidget *panel)
{
    if (auto *area = qobject_cast<QScrollArea *>(dock->widget()))
        area->setWidget(panel);
    else
        dock->setWidget(panel);
}

} // namespace

// Creates the docks empty; ensurePanels fills them. They exist even in a window that is never
// shown, so the destructor and showEvent can use them without a null check.
void MainWindow::createDocks()
{
    const Qt::DockWidgetAreas sides = Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea;
    sceneDock = makeDock(QStringLiteral("dock.scene"), QStringLiteral("场景树"), sides, 220, false);
    propertiesDock = makeDock(QStringLiteral("dock.properties"), QStringLiteral("属性"), sides, 300,
                              true);
    materialDock = makeDock(QStringLiteral("dock.material"), QStringLiteral("材质"), sides, 300, true);
    uvDock = makeDock(QStringLiteral("dock.uv"), QStringLiteral("UV 查看器"),
                      sides | Qt::BottomDockWidgetArea, 300, false);
    modifiersDock = makeDock(QStringLiteral("dock.modifiers"), QStringLiteral("修改器"), sides, 300,
                             true);
    historyDock = makeDock(QStringLiteral("dock.history"), QStringLiteral("运行历史"),
                           sides | Qt::BottomDockWidgetArea, 0, false);
    // setFeatures replaces the whole set, so movable and floatable are repeated next to closable.
    historyDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                             QDockWidget::DockWidgetFloatable);

    // Docks added to the same side are first split one after another. ensurePanels turns the four
    // on the right into tabs.
    addDockWidget(Qt::LeftDockWidgetArea, sceneDock);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock);
    addDockWidget(Qt::RightDockWidgetArea, materialDock);
    addDockWidget(Qt::RightDockWidgetArea, uvDock);
    addDockWidget(Qt::RightDockWidgetArea, modifiersDock);
    addDockWidget(Qt::BottomDockWidgetArea, historyDock);
    // The history dock starts hidden; a saved window state restored in ensurePanels may show it
    // again.
    historyDock->hide();

    createGuidanceWidgets();
}

// What only a shown window needs: menus, tool bars, status bar contents, the dock panels and
// the dock arrangement. Building them measures text and styles widgets, which costs a window
// that is never shown (the self-test) more than its whole workflow; such a window builds them
// on its first show or for the first workflow that needs a panel.
void MainWindow::ensurePanels()
{
    // Several paths call this: the constructor, setVisible and the operations that need the scene
    // tree. Only the first call builds anything.
    if (panelsBuilt)
        return;
    // Set before the work starts, so a call that comes back here while the panels are being built
    // returns at once.
    panelsBuilt = true;

    // The order is fixed: createMenus creates recentMenu before it is refreshed, and the main tool
    // bar must stand before the model tool bar adds its row below. The actions come from the
    // constructor.
    createMenus();
    createToolBars();
    createModelToolBar();
    refreshRecentMenu();

    QStatusBar *bar = statusBar();
    // The status bar takes over the labels made in createStatusBar. Only the message label has a
    // stretch of 1, so it gets the spare width, while the permanent widgets keep to the right end.
    bar->addWidget(statsLabel, 0);
    bar->addWidget(messageLabel, 1);
    bar->addPermanentWidget(hintLabel);
    bar->addPermanentWidget(statusPill);
    bar->addPermanentWidget(fileLabel);
    bar->addPermanentWidget(modeLabel);

    // Each panel is built with panelParent and then placed with setPanel for the same dock. Until
    // this point the panel pointers cannot be used, so callers go through ensurePanels first.
    sceneTreePanel = new SceneTreePanel(scene, undoStack, panelParent(sceneDock));
    setPanel(sceneDock, sceneTreePanel);
    propertiesPanel = new PropertiesPanel(scene, undoStack, panelParent(propertiesDock));
    // The dock allows 300 pixels but this panel needs 320, and its scroll area has no horizontal
    // bar. The width checks below and in showEvent make up for the difference.
    propertiesPanel->setMinimumWidth(320);
    setPanel(propertiesDock, propertiesPanel);
    materialPanel = new MaterialPanel(scene, undoStack, panelParent(materialDock));
    setPanel(materialDock, materialPanel);
    uvViewer = new UVViewer(scene, panelParent(uvDock));
    setPanel(uvDock, uvViewer);
    auto *modifiers = new ModifierDock(scene, undoStack, panelParent(modifiersDock));
    modifierDock = modifiers;
    setPanel(modifiersDock, modifiers);
    // The panel keeps a pointer to the history member of the window. The destructor deletes the
    // docks in its body, before members are destroyed, so the pointer stays valid for the panel's
    // whole life.
    auto *historyList = new HistoryPanel(&history, panelParent(historyDock));
    historyPanel = historyList;
    setPanel(historyDock, historyList);

    // Messages from the panels go through showStatus and so share one label and its clearing timer
    // with those of the window.
    connect(sceneTreePanel, &SceneTreePanel::statusMessage, this, &MainWindow::showStatus);
    connect(propertiesPanel, &PropertiesPanel::statusMessage, this, &MainWindow::showStatus);
    connect(historyList, &HistoryPanel::statusMessage, this, &MainWindow::showStatus);
    connect(modifiers, &ModifierDock::statusMessage, this, &MainWindow::showStatus);
    connect(materialPanel, &MaterialPanel::statusMessage, this, &MainWindow::showStatus);

    // All three are stacked onto the properties dock, which is then raised so that its tab is the
    // visible one.
    tabifyDockWidget(propertiesDock, materialDock);
    tabifyDockWidget(propertiesDock, uvDock);
    tabifyDockWidget(propertiesDock, modifiersDock);
    propertiesDock->raise();
    resizeDocks({sceneDock, propertiesDock}, {270, 350}, Qt::Horizontal);

    // restoreState matches docks and tool bars by object name, so it can only run once all of them
    // have been created. Coming after the default arrangement, it replaces that one when a saved
    // state exists.
    const QByteArray state = settings.windowState();
    if (!state.isEmpty())
        restoreState(state);
    // A restored state can leave the dock narrower than the properties panel needs. At 300 pixels,
    // for example, it is widened to 324, a little more than the panel's minimum of 320.
    if (propertiesDock->width() < 320)
        resizeDocks({propertiesDock}, {324}, Qt::Horizontal);
}

// Fills the menu bar with existing actions. The same QAction objects also sit in tool bars and
// popup menus, so a change of checked or enabled state shows everywhere at once.
void MainWindow::createMenus()
{
    // Finds an action by the name given in createActions, among the window's direct children only.
    // A misspelt name returns null and is not reported here, so names must be changed in both
    // places.
    const auto act = [this](const char *name) {
        return findChild<QAction *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    };
    QMenuBar *bar = menuBar();

    QMenu *file = bar->addMenu(QStringLiteral("文件(&F)"));
    file->addActions({act("action.new"), act("action.open"), act("action.save"),
                      act("action.saveAs")});
    file->addSeparator();
    file->addActions({act("action.importObj"), act("action.exportObj"), act("action.exportGltf")});
    file->addSeparator();
    // The submenu is created empty and kept in a member, because refreshRecentMenu fills it after
    // the tool bars are made.
    recentMenu = file->addMenu(QStringLiteral("最近打开"));
    recentMenu->setObjectName(QStringLiteral("menu.recent"));
    file->addSeparator();
    file->addActions({act("action.settings"), act("action.quit")});

    QMenu *edit = bar->addMenu(QStringLiteral("编辑(&E)"));
    edit->addActions({act("action.undo"), act("action.redo")});
    edit->addSeparator();
    edit->addActions({act("action.duplicate"), act("action.group"), act("action.delete"),
                      act("action.rename")});
    edit->addSeparator();
    edit->addActions({act("action.selectAll"), act("action.deselect")});

    bar->addMenu(QStringLiteral("添加(&A)"))->addActions(primitiveActions);
    bar->addMenu(QStringLiteral("算子(&O)"))->addActions(operatorActions);

    QMenu *select = bar->addMenu(QStringLiteral("选择(&S)"));
    select->addActions(modeActions);
    select->addSeparator();
    select->addActions({loopAction, ringAction});
    select->addSeparator();
    select->addActions({act("action.selectAll"), act("action.deselect")});

    bar->addMenu(QStringLiteral("变换(&T)"))->addActions(gizmoActions);

    QMenu *view = bar->addMenu(QStringLiteral("视图(&V)"));
    view->setObjectName(QStringLiteral("menu.view"));
    view->addMenu(QStringLiteral("显示模式"))->addActions(displayActions);
    view->addMenu(QStringLiteral("投影"))->addActions(projectionActions);
    view->addSeparator();
    view->addActions({act("action.view.grid"), act("action.view.axes"), act("action.frame")});
    view->addSeparator();
    // A dock supplies its own toggle action, whose check mark follows the dock's visibility, so no
    // extra connection is needed.
    for (QDockWidget *dock : {sceneDock, propertiesDock, materialDock, uvDock, modifiersDock,
                              historyDock})
        view->addAction(dock->toggleViewAction());

    QMenu *help = bar->addMenu(QStringLiteral("帮助(&H)"));
    help->addActions({act("action.tutorial"), act("action.tutorial.restart")});
    help->addSeparator();
    help->addAction(act("action.log"));
    help->addSeparator();
    help->addAction(act("action.about"));
}

// Builds the top row. It only arranges actions made earlier, and the two popup menus belong to the
// window because their buttons do not own them.
void MainWindow::createToolBars()
{
    const auto act = [this](const char *name) {
        return findChild<QAction *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    };
    mainToolBar = new QToolBar(QStringLiteral("主工具栏"), this);
    mainToolBar->setObjectName(QStringLiteral("toolbar.main"));
    mainToolBar->setMovable(false);
    mainToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, mainToolBar);

    auto *brand = new QLabel(QStringLiteral("Korvantis"));
    brand->setObjectName(QStringLiteral("brandLabel"));
    mainToolBar->addWidget(brand);
    mainToolBar->addSeparator();
    mainToolBar->addActions({act("action.new"), act("action.open"), act("action.save")});
    mainToolBar->addSeparator();
    auto *primitiveMenu = new QMenu(this);
    primitiveMenu->addActions(primitiveActions);
    mainToolBar->addWidget(
        popupButton(QStringLiteral("添加图元"), QStringLiteral("addPrimitiveButton"), primitiveMenu));
    mainToolBar->addSeparator();
    mainToolBar->addActions({act("action.duplicate"), act("action.group"), act("action.delete")});
    mainToolBar->addSeparator();
    auto *viewMenu = new QMenu(this);
    viewMenu->addActions(displayActions);
    viewMenu->addSeparator();
    viewMenu->addActions(projectionActions);
    viewMenu->addSeparator();
    viewMenu->addActions({act("action.view.grid"), act("action.view.axes"), act("action.frame")});
    QToolButton *viewButton =
        popupButton(QStringLiteral("视图"), QStringLiteral("viewOptionsButton"), viewMenu);
    viewButton->setToolTip(QStringLiteral("显示模式、投影、网格地面与聚焦"));
    mainToolBar->addWidget(viewButton);
}

// Builds a row of joined buttons without gaps, one for each action in the order given, as used for
// the selection and gizmo modes.
QFrame *MainWindow::makeSegment(QWidget *parent, const QList<QAction *> &actions)
{
    auto *segment = new QFrame(parent);
    segment->setObjectName(QStringLiteral("segment"));
    auto *layout = new QHBoxLayout(segment);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < actions.size(); ++i) {
        auto *button = new QToolButton(segment);
        // As default action, it supplies the button's text, checked and enabled state, so the
        // button needs no updates of its own.
        button->setDefaultAction(actions[i]);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Marks the position in the row so that a style rule can shape the outer ends. Four
        // actions give first, middle, middle, last; a single one counts as first.
        const char *edge = i == 0 ? "first" : (i == actions.size() - 1 ? "last" : "middle");
        button->setProperty("segmentEdge", QString::fromLatin1(edge));
        layout->addWidget(button);
    }
    return segment;
}

void MainWindow::createModelToolBar()
{
    // The break starts a second row under the main tool bar, so it must be added before this bar
    // and after createToolBars.
    addToolBarBreak(Qt::TopToolBarArea);
    modelToolBar = new QToolBar(QStringLiteral("建模工具栏"), this);
    modelToolBar->setObjectName(QStringLiteral("toolbar.model"));
    modelToolBar->setMovable(false);
    modelToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, modelToolBar);

    modelToolBar->addWidget(makeSegment(modelToolBar, modeActions));
    modelToolBar->addSeparator();
    modelToolBar->addActions({loopAction, ringAction});
    modelToolBar->addSeparator();
    modelToolBar->addWidget(makeSegment(modelToolBar, gizmoActions));
    modelToolBar->addSeparator();

    auto *optionsMenu = new QMenu(this);
    // Adding the action makes the menu ask for its widget, so the form is built here and not when
    // the menu first opens. The action belongs to the menu and goes with it.
    optionsMenu->addAction(new InPlaceWidgetAction(
        optionsMenu, [this](QWidget *menu) { return createTransformOptionsForm(menu); }));
    QToolButton *optionsButton = popupButton(
        QStringLiteral("变换选项"), QStringLiteral("transformOptionsButton"), optionsMenu);
    optionsButton->setToolTip(QStringLiteral("gizmo 空间、轴心与网格/角度吸附"));
    modelToolBar->addWidget(optionsButton);

    modelToolBar->addSeparator();
    auto *operatorMenu = new QMenu(this);
    operatorMenu->addActions(operatorActions);
    QToolButton *operatorButton =
        popupButton(QStringLiteral("算子"), QStringLiteral("operatorButton"), operatorMenu);
    operatorButton->setToolTip(QStringLiteral("编辑算子：挤出、内插面、倒角、细分等"));
    modelToolBar->addWidget(operatorButton);
}

// Sends both snap settings to the viewport at once, whichever control changed. It reads all four
// controls, so it may run only after the whole form is built. A step is passed even while its snap
// is off, and its field is then disabled.
void MainWindow::pushSnapSettings()
{
    viewport->setGridSnap(gridSnapCheck->isChecked(), gridSnapSpin->value());
    viewport->setAngleSnap(angleSnapCheck->isChecked(), angleSnapSpin->value());
    gridSnapSpin->setEnabled(gridSnapCheck->isChecked());
    angleSnapSpin->setEnabled(angleSnapCheck->isChecked());
}

// The transform-options form of the model tool bar, built inside its menu.
QWidget *MainWindow::createTransformOptionsForm(QWidget *parent)
{
    auto *form = new QWidget(parent);
    auto *formLayout = new QFormLayout(form);
    formLayout->setContentsMargins(12, 10, 12, 10);
    formLayout->setHorizontalSpacing(10);
    formLayout->setVerticalSpacing(8);

    transformSpaceCombo = new QComboBox(form);
    transformSpaceCombo->addItems({QStringLiteral("局部"), QStringLiteral("世界")});
    transformSpaceCombo->setMinimumWidth(120);
    transformSpaceCombo->setToolTip(
        QStringLiteral("gizmo 轴方向：局部使用活动对象朝向，世界使用全局轴。"));
    // Connected after the items are added, because filling an empty combo box already moves its
    // index from -1 to 0 and would otherwise call the viewport.
    connect(transformSpaceCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only index 1 selects world space; any other value, -1 included, falls back to local.
        viewport->setTransformSpace(index == 1 ? TransformSpace::World : TransformSpace::Local);
    });
    formLayout->addRow(QStringLiteral("空间"), transformSpaceCombo);

    pivotCombo = new QComboBox(form);
    pivotCombo->addItems(
        {QStringLiteral("中位点"), QStringLiteral("各自原点"), QStringLiteral("活动对象")});
    pivotCombo->setMinimumWidth(120);
    pivotCombo->setToolTip(
        QStringLiteral("变换轴心：选择包围盒中位点、各对象原点或活动对象原点。"));
    connect(pivotCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1, which means no current item, becomes 0. The cast requires the three
        // items to stand in the order of PivotMode.
        viewport->setPivotMode(static_cast<PivotMode>(qMax(0, index)));
    });
    formLayout->addRow(QStringLiteral("轴心"), pivotCombo);

    auto *gridRow = new QHBoxLayout;
    gridSnapCheck = new QCheckBox(QStringLiteral("网格吸附"), form);
    gridSnapCheck->setToolTip(QStringLiteral("平移时按网格步长吸附；缩放时按 0.1 吸附。"));
    gridSnapSpin = new QDoubleSpinBox(form);
    gridSnapSpin->setRange(0.001, 100);
    gridSnapSpin->setDecimals(2);
    gridSnapSpin->setSingleStep(0.1);
    gridSnapSpin->setValue(0.5);
    gridSnapSpin->setFixedWidth(86);
    gridRow->addWidget(gridSnapCheck);
    gridRow->addWidget(gridSnapSpin);
    formLayout->addRow(gridRow);

    auto *angleRow = new QHBoxLayout;
    angleSnapCheck = new QCheckBox(QStringLiteral("角度吸附"), form);
    angleSnapSpin = new QDoubleSpinBox(form);
    angleSnapSpin->setRange(0.1, 180);
    angleSnapSpin->setDecimals(1);
    angleSnapSpin->setSingleStep(5);
    angleSnapSpin->setValue(15);
    angleSnapSpin->setSuffix(QStringLiteral("°"));
    angleSnapSpin->setFixedWidth(86);
    angleRow->addWidget(angleSnapCheck);
    angleRow->addWidget(angleSnapSpin);
    formLayout->addRow(angleRow);

    // The four connections come after the start values, so setting those does not call
    // pushSnapSettings while controls are still missing. The slot takes no arguments, and Qt drops
    // the ones the signals carry.
    connect(gridSnapCheck, &QCheckBox::toggled, this, &MainWindow::pushSnapSettings);
    connect(angleSnapCheck, &QCheckBox::toggled, this, &MainWindow::pushSnapSettings);
    connect(gridSnapSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::pushSnapSettings);
    connect(angleSnapSpin, &QDoubleSpinBox::valueChanged, this, &MainWindow::pushSnapSettings);
    // One explicit call gives the viewport the start values, with both snaps off, a grid step of
    // 0.5 and an angle of 15, and disables both number fields.
    pushSnapSettings();

    return form;
}

// Creates the labels as children of the window, without touching the status bar yet. They must
// exist before the first update calls in the constructor, even if ensurePanels runs much later.
void MainWindow::createStatusBar()
{
    const auto label = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    statsLabel = label("statsLabel");
    modeLabel = label("modeLabel");
    fileLabel = label("fileLabel");
    fileLabel->setText(QStringLiteral("未命名场景"));
    hintLabel = label("hintLabel");
    // Hidden at first; syncSelectionUi shows the hint, and hintTimer or a narrow window hides it
    // again.
    hintLabel->hide();
    messageLabel = label("messageLabel");
    statusPill = label("statusPill");
    // The labels go into the status bar with the panels: the bar measures its font as it is made.

    hintTimer = new QTimer(this);
    // Starting a running single-shot timer begins its interval anew, so the hint disappears 4.5
    // seconds after the latest selection change, not the first.
    hintTimer->setSingleShot(true);
    hintTimer->setInterval(4500);
    connect(hintTimer, &QTimer::timeout, hintLabel, &QWidget::hide);
}

// Recomputes title, modified marker and file label from currentFile and the undo state. Call it
// after changing currentFile or dirtyOutsideUndo, since no signal shown here reports those.
void MainWindow::updateTitle()
{
    const QString name = currentFile.isEmpty() ? QStringLiteral("未命名场景")
                                               : QFileInfo(currentFile).fileName();
    setWindowTitle(QStringLiteral("Korvantis — %1[*]").arg(name));
    // Either condition marks the document as changed. A clean undo stack is not enough while
    // dirtyOutsideUndo is set.
    setWindowModified(!undoStack->isClean() || dirtyOutsideUndo);
    fileLabel->setText(name);
    fileLabel->setToolTip(currentFile);
}

void MainWindow::updateModeLabel()
{
    // The label is null until createStatusBar has run, and earlier calls do nothing.
    if (!modeLabel)
        return;
    static const QString displayNames[] = {QStringLiteral("线框"), QStringLiteral("实体"),
                                           QStringLiteral("材质预览")};
    // Clamped so that an unexpected mode value cannot index outside the three names.
    const int display = qBound(0, static_cast<int>(viewport->displayMode()), 2);
    // With several arguments, arg fills the places in one pass, so a percent sign inside an
    // inserted name is not taken for a placeholder.
    modeLabel->setText(QStringLiteral("%1 · %2 · %3")
                           .arg(Scene::selectionModeName(scene->selectionMode()),
                                displayNames[display],
                                viewport->camera().orthographic ? QStringLiteral("正交")
                                                                : QStringLiteral("透视")));
    modeLabel->setToolTip(QStringLiteral("变换空间：%1")
                              .arg(viewport->transformSpace() == TransformSpace::World
                                       ? QStringLiteral("世界")
                                       : QStringLiteral("局部")));
}

void MainWindow::updateStatistics()
{
    if (!statsLabel)
        return;
    const SceneStats stats = scene->sceneStats();
    QString text = QStringLiteral("对象 %1   ·   顶点 %2   ·   面 %3  （源网格）")
                       .arg(stats.objects)
                       .arg(stats.vertices)
                       .arg(stats.faces);
    // One selected object is not mentioned; the extra text starts with two.
    const int selectedObjects = scene->selectedIds().size();
    if (selectedObjects > 1)
        text += QStringLiteral("   ·   已选 %1 个对象").arg(selectedObjects);
    const SelectionMode mode = scene->selectionMode();
    // In an element mode the count of selected elements is added to the object part. With three
    // objects and eight vertices selected, both numbers appear.
    if (mode != SelectionMode::Object) {
        const EditSelection &sel = scene->editSelection();
        const int count = mode == SelectionMode::Vertex ? sel.vertices.size()
                          : mode == SelectionMode::Edge ? sel.edges.size()
                                                        : sel.faces.size();
        text += QStringLiteral("   ·   已选 %1 个%2").arg(count).arg(Scene::selectionModeName(mode));
    }
    statsLabel->setText(text);
    statsLabel->setToolTip(
        QStringLiteral("统计基于源网格，不含修改器求值结果；求值后的数量见修改器面板。"));
}

// Brings the mode, loop, ring and gizmo actions and the hint in line with the scene and viewport.
// It reads their state and changes neither, so it can be called after any change.
void MainWindow::syncSelectionUi()
{
    // The mode below is used as an index, so the list must hold all four actions, and the hint
    // label has to exist. A call during construction, before that is the case, does nothing.
    if (modeActions.size() != 4 || !hintLabel)
        return;
    const int mode = qBound(0, static_cast<int>(scene->selectionMode()), 3);
    // Checking from code emits no triggered signal, so this does not lead back into
    // setSelectionMode.
    modeActions[mode]->setChecked(true);
    const bool edge = scene->selectionMode() == SelectionMode::Edge;
    // Loops and rings extend an edge selection, so both actions are available only in edge mode.
    loopAction->setEnabled(edge);
    ringAction->setEnabled(edge);
    const int gizmo = qBound(0, static_cast<int>(viewport->gizmoMode()), 2);
    for (QAction *a : gizmoActions)
        a->blockSignals(true);
    gizmoActions[gizmo]->setChecked(true);
    for (QAction *a : gizmoActions)
        a->blockSignals(false);
    hintLabel->setText(mode == 0 ? QStringLiteral("左键选择/框选 · Shift 加选 · Ctrl 切换")
                                 : QStringLiteral("左键/框选元素 · Shift 加选 · Alt+L 循环 · Alt+R 环"));
    // The order counts: the hint is shown first, then applyResponsiveLayout may hide it again in a
    // narrow window, and the timer starts its 4.5 seconds anew.
    hintLabel->show();
    applyResponsiveLayout();
    hintTimer->start();
    updateModeLabel();
}

// Stores the severity as a dynamic property for style rules to select on. A null pointer gives an
// invalid QVariant, which removes the property. The message label must exist.
void MainWindow::setSeverity(const char *severity)
{
    messageLabel->setProperty("severity",
                              severity ? QVariant(QString::fromLatin1(severity)) : QVariant());
    // Qt does not re-evaluate style rules when a property changes, so the label is unpolished and
    // polished to take on the new look.
    messageLabel->style()->unpolish(messageLabel);
    messageLabel->style()->polish(messageLabel);
}

void MainWindow::showStatus(const QString &text)
{
    // Before createStatusBar has made the label, the message goes to the status bar's own
    // temporary display, which clears it after 4.2 seconds.
    if (!messageLabel) {
        statusBar()->showMessage(text, 4200);
        return;
    }
    messageLabel->setText(text);
    messageLabel->setToolTip(text);
    setSeverity("normal");
    // Only the message that is still shown is cleared: a newer one keeps its own six seconds.
    QTimer::singleShot(statusClearMs, messageLabel, [this, text] {
        if (messageLabel->text() == text)
            clearStatusMessage();
    });
}

// Unlike showStatus it starts no timer, so a warning stays until another message replaces it or
// clearStatusMessage is called.
void MainWindow::showWarning(const QString &text)
{
    if (!messageLabel) {
        statusBar()->showMessage(text);
        return;
    }
    messageLabel->setText(text);
    messageLabel->setToolTip(text);
    setSeverity("warning");
}

// Works like showWarning, with the error severity, and likewise sets no time limit.
void MainWindow::showError(const QString &text)
{
    if (!messageLabel) {
        statusBar()->showMessage(text);
        return;
    }
    messageLabel->setText(text);
    messageLabel->setToolTip(text);
    setSeverity("error");
}

void MainWindow::clearStatusMessage()
{
    if (!messageLabel)
        return;
    messageLabel->clear();
    messageLabel->setToolTip(QString());
    // Without this the empty label would keep the look of the last warning or error.
    setSeverity(nullptr);
}

// Clears what the current mode selects: elements in vertex, edge and face mode, objects otherwise.
// The objects are thus not deselected by a call in an element mode.
void MainWindow::clearSelection()
{
    if (scene->selectionMode() != SelectionMode::Object)
        scene->clearEditSelection();
    else
        scene->clearObjectSelection();
    updateStatistics();
}

// The work is done by the scene tree panel, which may not exist yet in a window that was never
// shown. ensurePanels therefore comes first, as in the grouping and renaming methods below.
void MainWindow::duplicateSelection()
{
    ensurePanels();
    sceneTreePanel->duplicateSelectedObjects();
}

void MainWindow::groupSelection()
{
    ensurePanels();
    sceneTreePanel->groupSelectedObjects();
}

void MainWindow::renameSelection()
{
    ensurePanels();
    sceneTreePanel->renameCurrentObject();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends ShortcutOverride before it triggers a shortcut. A widget that accepts it receives
    // the key as an ordinary key press and the shortcut does not fire. Every other event type goes
    // straight to the base class.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QKeyCombination combo = key->keyCombination();
        // Only exact combinations count: Ctrl+A, and Delete with no modifier. Shift+Delete, for
        // instance, is left alone.
        const bool guarded =
            combo == QKeyCombination(Qt::ControlModifier, Qt::Key_A) ||
            (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier);
        if (guarded) {
            // The walk goes up through the parents because the focus may lie on an inner part of a
            // text control and not on the control itself.
            for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
                if (isTextEntry(w)) {
                    // Both steps are needed: accepting claims the key for the text field, and
                    // returning true ends the handling here. Without the accept, the window's
                    // delete or select-all action would still run.
                    event->accept();
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Only hides the hint and never shows it. As the window is at least 1080 pixels wide by its own
// minimum, this concerns widths from 1080 to 1099.
void MainWindow::applyResponsiveLayout()
{
    if (hintLabel && width() < 1100)
        hintLabel->hide();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    // Resizing may happen in the constructor before the labels exist, which is why
    // applyResponsiveLayout tests hintLabel.
    QMainWindow::resizeEvent(event);
    applyResponsiveLayout();
}

// show() and its variants pass through this virtual method, so the panels are built before the
// window becomes visible. Hiding a window that was never shown builds nothing.
void MainWindow::setVisible(bool visible)
{
    if (visible)
        ensurePanels();
    QMainWindow::setVisible(visible);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    applyResponsiveLayout();
    // The width is corrected on the first show only, so a layout the user chooses later is left as
    // it is.
    if (!firstShowDone) {
        firstShowDone = true;
        // Repeats the check from ensurePanels, because the dock widths are settled only when the
        // window is laid out for showing.
        if (propertiesDock->width() < 320)
            resizeDocks({propertiesDock}, {324}, Qt::Horizontal);
    }
}

void MainWindow::showAbout()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("关于 Korvantis"));
    // The text contains HTML tags, so the format is set explicitly instead of being detected.
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<h3>Korvantis</h3>"
                               "<p>本地运行的通用静态多边形建模器。</p>"
                               "<p>基于 Qt 6 Widgets 界面与 OpenGL 3.3 Core 视口绘制，C++17 编写。</p>"
                               "<p>完全离线，不创建 HTTP 服务，不上传模型数据。</p>"
                               "<p>版本 %1</p>")
                    .arg(QString::fromLatin1(kVersion)));
    QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Blocks this method until the box is closed, while a nested event loop keeps timers and other
    // events running. The box and its button are destroyed on return.
    box.exec();
}

} // namespace kr

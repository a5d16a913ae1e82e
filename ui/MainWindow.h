// The application's only top-level window: owns the document (Scene), the undo stack, the
// viewport as central widget, the docks, actions, menus, tool bars and status bar, and keeps
// them in step. Member definitions are split by concern (shell, capture, ...).
#pragma once

#include "scene/Selection.h"
#include "services/OperationHistory.h"
#include "services/RecentFiles.h"
#include "services/SettingsStore.h"
#include "services/Tutorial.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QUndoStack;
class QCloseEvent;

namespace kr {

class Scene;
class Viewport;
class SceneTreePanel;
class PropertiesPanel;
class MaterialPanel;
class UVViewer;
class TaskRunner;
class RecoveryStore;
class MeshOperator;
class TaskDialog;
class WelcomeOverlay;
class TutorialPanel;
class AutosaveWriter;
class ViewportGestureWatch;
struct ObjImportResult;
enum class PrimitiveKind : int;   // ui/PrimitiveDialog.h

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // When the menus, tool bars, dock panels and the status bar's contents are built: with the
    // window (every window the user sees), or when it is first shown or a workflow needs a
    // panel (a window that may never be shown, such as the self-test's).
    enum class PanelTiming { WithWindow, WhenNeeded };

    explicit MainWindow(QWidget *parent = nullptr);
    explicit MainWindow(PanelTiming timing, QWidget *parent = nullptr);
    ~MainWindow() override;

    Scene *document() const { return scene; }
    Viewport *viewportWidget() const { return viewport; }
    QUndoStack *undo() const { return undoStack; }

    // The window size for an available screen area: width clamped to 1080..1600 from the
    // available width less 80, height to 680..960 from the available height less 100.
    static QSize defaultWindowSize(const QSize &available);

    // Both remember the path; an empty path does nothing. After delayMs the window (or the
    // whole primary screen) is saved as PNG, the result logged, and the application quits.
    void scheduleCapture(const QString &path, int delayMs);
    void scheduleScreenCapture(const QString &path, int delayMs);

    // Interval after which a normal status message clears itself (6000 ms); tests shorten it.
    void setStatusClearInterval(int ms) { statusClearMs = ms; }

    // Self-test and demo presets (MainWindowSelftest.cpp, MainWindowDemo.cpp).
    // Runs the whole main workflow on this window without showing it and checks every
    // result; one "PASS  ..." or "FAIL  ..." line per check goes to `lines` (may be null) and
    // the report "selftest-report.txt" into `dir`. True when every check passed.
    bool runHeadlessFlow(const QString &dir, QList<QString> *lines);
    // Replaces the document with a named built-in scene (sets demo mode first); an unknown
    // name only shows "未知演示场景：%1".
    void setupDemoScene(const QString &preset);

public slots:
    void showStatus(const QString &text);
    void showWarning(const QString &text);
    void showError(const QString &text);
    void clearStatusMessage();
    void updateTitle();
    void updateModeLabel();
    void updateStatistics();
    void syncSelectionUi();
    void applyTheme();
    void showAbout();
    void clearSelection();
    void duplicateSelection();
    void groupSelection();
    void renameSelection();
    void showLogViewer();
    void openSettings();
    // Editing (MainWindowEditing.cpp).
    void setSelectionMode(SelectionMode mode);
    void deleteSelection();
    void selectAllObjects();
    void addPrimitive(PrimitiveKind kind);
    void createOperatorActions();
    void applyOperator(const MeshOperator *op);
    void executeOperator(const MeshOperator *op, const QMap<QString, QVariant> &params);

    // Documents (MainWindowDocuments.cpp).
    bool maybeSave();
    void newEmptyScene();
    bool openScene();
    bool openSceneFile(const QString &path, QString *error);
    bool saveScene();
    bool saveSceneAs();
    bool saveSceneTo(const QString &path, QString *error);
    void setCurrentFile(const QString &path);
    void refreshRecentMenu();
    void recordHistory(const QString &kind, const QString &target, bool success,
                       qint64 durationMs, const QString &detail, const QString &stage);

    // Autosave and recovery (MainWindowRecovery.cpp).
    void bindRecoveryToDocument(const QString &path);
    void startAutosaveTimer();
    void onAutosaveTick();
    void triggerAutosaveNow();
    void updateAutosavePill(const QString &text, const QString &kind);
    void clearRecoverySnapshot();
    void checkRecoveryOnStartup();
    void applyRecoveredScene(const QString &sourcePath);
    // What the autosave timer runs: the tick's checks, then a detached copy of the document
    // whose snapshot is written on the autosave thread; the pill (and, on failure, the log and
    // the history) follow when the write reports back. Inside a mouse gesture on the viewport
    // the tick waits for the gesture's end.
    void autosaveFromTimer();

    // Background jobs (MainWindowJobs.cpp).
    bool importObj();
    bool exportObj();
    bool exportGltf();
    void runImportJob(const QString &path, TaskDialog *dialog);
    void runExportJob(int format, const QString &path, TaskDialog *dialog);
    void applyImportedObj(const ObjImportResult &result, const QString &path);
    void attachTaskDialog(TaskDialog *dialog);
    bool exportSceneFile(int format, const QString &path, QString *error);

    // Guidance: history, log, settings, tutorial, welcome (MainWindowGuidance.cpp).
    void refreshHistoryPanel();
    void updateWelcomeOverlay();
    void openTutorial();
    void closeTutorial();
    void tutorialNext();
    void tutorialPrevious();
    void refreshTutorial();
    bool runTutorialAction(TutorialAction action);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The dock panels are built before the window first becomes visible.
    void setVisible(bool visible) override;

private:
    void createSceneAndViewport();
    void createActions();
    void createDocks();
    // Builds the menus, tool bars and dock panels, fills the status bar and arranges the docks,
    // once (see PanelTiming).
    void ensurePanels();
    void createMenus();
    void createToolBars();
    void createModelToolBar();
    void createStatusBar();
    QWidget *createTransformOptionsForm(QWidget *parent);
    QFrame *makeSegment(QWidget *parent, const QList<QAction *> &actions);
    QAction *makeAction(const QString &objectName, const QString &text);
    QDockWidget *makeDock(const QString &objectName, const QString &title,
                          Qt::DockWidgetAreas areas, int minimumWidth, bool scroll);
    void setSeverity(const char *severity);
    void pushSnapSettings();
    void applyResponsiveLayout();
    void notAvailableYet(const QString &what);
    void finishCapture(const QString &path, bool saved);

    Tutorial tutorial;
    SettingsStore settings;
    RecentFiles recentFiles{8};
    OperationHistory history;
    TaskRunner *taskRunner = nullptr;
    RecoveryStore *recoveryStore = nullptr;

    Scene *scene = nullptr;
    Viewport *viewport = nullptr;
    QUndoStack *undoStack = nullptr;
    SceneTreePanel *sceneTreePanel = nullptr;
    PropertiesPanel *propertiesPanel = nullptr;
    MaterialPanel *materialPanel = nullptr;
    UVViewer *uvViewer = nullptr;
    QWidget *modifierDock = nullptr;
    QWidget *historyPanel = nullptr;
    bool panelsBuilt = false;

    QDockWidget *sceneDock = nullptr;
    QDockWidget *propertiesDock = nullptr;
    QDockWidget *materialDock = nullptr;
    QDockWidget *uvDock = nullptr;
    QDockWidget *modifiersDock = nullptr;
    QDockWidget *historyDock = nullptr;

    QLabel *statsLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QLabel *hintLabel = nullptr;
    QLabel *statusPill = nullptr;
    QLabel *fileLabel = nullptr;
    QLabel *modeLabel = nullptr;
    QTimer *hintTimer = nullptr;

    QList<QAction *> modeActions;
    QAction *loopAction = nullptr;
    QAction *ringAction = nullptr;
    QList<QAction *> gizmoActions;
    QList<QAction *> displayActions;
    QList<QAction *> projectionActions;
    QActionGroup *modeGroup = nullptr;
    QActionGroup *gizmoGroup = nullptr;
    QActionGroup *displayGroup = nullptr;
    QActionGroup *projectionGroup = nullptr;
    QComboBox *transformSpaceCombo = nullptr;
    QComboBox *pivotCombo = nullptr;
    QCheckBox *gridSnapCheck = nullptr;
    QCheckBox *angleSnapCheck = nullptr;
    QDoubleSpinBox *gridSnapSpin = nullptr;
    QDoubleSpinBox *angleSnapSpin = nullptr;
    QToolBar *mainToolBar = nullptr;
    QToolBar *modelToolBar = nullptr;
    QList<QAction *> primitiveActions;
    QList<QAction *> operatorActions;
    QMenu *recentMenu = nullptr;
    QTimer *autosaveTimer = nullptr;
    WelcomeOverlay *welcomeOverlay = nullptr;
    TutorialPanel *tutorialPanel = nullptr;

    QString currentFile;
    bool dirtyOutsideUndo = false;
    bool demoMode = false;
    bool firstShowDone = false;
    int statusClearMs = 6000;
    QString capturePath;
    QString screenCapturePath;

    // Guidance: the overlay and the tutorial card on the viewport, and the tutorial's step.
    void createGuidanceWidgets();
    // Shows the model's current step on the card and stores its index.
    void showTutorialStep();
    // Jobs: the steps of the import and export jobs shared by their runs and entry points.
    bool exportWithDialog(int format);
    void addImportedObjects(const ObjImportResult &result, const QString &path);
    void showImportRepairs(const ObjImportResult &result);
    void finishImportJob(const ObjImportResult &result, const QString &path, TaskDialog *dialog,
                         qint64 elapsedMs, bool success, const QString &message, bool cancelled);
    void finishExportJob(int format, const QString &path, TaskDialog *dialog, qint64 elapsedMs,
                         int meshCount, const QStringList &warnings, bool success,
                         const QString &message, bool cancelled);
    // Documents: the refresh after the document was replaced, and opening a recent entry.
    void refreshDocumentViews();
    void openRecentFile(const QString &path);

    // Autosave and recovery: the autosave thread, the watch on held mouse buttons in the
    // viewport, and a timer tick that waits for a gesture or a write in flight.
    bool documentModified() const;
    bool autosaveActive() const;
    void replaceRecoveryStore(const QString &key);
    void finishAutosaveWrite();
    void reportAutosave(bool ok, const QString &error, const QString &sourcePath);
    void resumeWaitingAutosave();
    AutosaveWriter *autosaveWriter = nullptr;
    ViewportGestureWatch *gestureWatch = nullptr;
    bool autosaveWaiting = false;
    // Snapshot files this window has written: the start-up check offers only what an earlier
    // run left behind, even when it runs late (a slow start, a modal dialog in its way).
    QSet<QString> ownSnapshotFiles;
    // Demo presets: the builder in MainWindowDemo.cpp works on the window's members.
    friend class DemoSceneBuilder;
};

} // namespace kr

// Guidance: the history panel, log viewer and settings dialog, the welcome overlay and the
// tutorial card.
#include "ui/MainWindow.h"

#include "geometry/Primitives.h"
#include "scene/ModifierCommands.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/HistoryPanel.h"
#include "ui/LogViewerDialog.h"
#include "ui/PrimitiveDialog.h"
#include "ui/SettingsDialog.h"
#include "ui/TutorialPanel.h"
#include "ui/WelcomeOverlay.h"
#include "viewport/Viewport.h"

#include <QDockWidget>
#include <QUndoStack>

namespace kr {

namespace {

// The first mesh node in tree order, or null.
SceneNodePtr firstMeshNode(const Scene *scene)
{
    // Gives the tutorial steps a mesh to work on when no suitable node is active.
    for (const SceneNodePtr &node : scene->allNodes()) {
        if (node->kind == NodeKind::Mesh)
            return node;
    }
    return nullptr;
}

// Raising matters for docks that share a tab area: show alone can leave the dock hidden behind
// another tab. A null dock is ignored.
void showAndRaise(QDockWidget *dock)
{
    if (!dock)
        return;
    dock->show();
    dock->raise();
}

} // namespace

// The viewport becomes the parent of both widgets, so it must exist before this runs, and it
// deletes them with itself. Their signals are wired to the same methods the rest of the window
// uses, so a cube requested on the overlay goes through the primitive dialog.
void MainWindow::createGuidanceWidgets()
{
    welcomeOverlay = new WelcomeOverlay(viewport);
    connect(welcomeOverlay, &WelcomeOverlay::createCubeRequested, this,
            [this] { addPrimitive(PrimitiveKind::Cube); });
    connect(welcomeOverlay, &WelcomeOverlay::openSceneRequested, this, &MainWindow::openScene);
    connect(welcomeOverlay, &WelcomeOverlay::importObjRequested, this, &MainWindow::importObj);
    connect(welcomeOverlay, &WelcomeOverlay::tutorialRequested, this, &MainWindow::openTutorial);

    tutorialPanel = new TutorialPanel(viewport);
    connect(tutorialPanel, &TutorialPanel::closeRequested, this, &MainWindow::closeTutorial);
    connect(tutorialPanel, &TutorialPanel::nextRequested, this, &MainWindow::tutorialNext);
    connect(tutorialPanel, &TutorialPanel::previousRequested, this, &MainWindow::tutorialPrevious);
    connect(tutorialPanel, &TutorialPanel::actionRequested, this, [this](TutorialAction action) {
        // The result of the action decides the message, so a step that lacks its mesh tells the
        // user to finish the previous one.
        if (runTutorialAction(action))
            showStatus(QStringLiteral("教程操作已执行"));
        else
            showWarning(QStringLiteral("这一步的操作当前无法执行，请先完成前一步"));
    });
}

void MainWindow::showLogViewer()
{
    LogViewerDialog dialog(this);
    dialog.exec();
}

// Applies accepted preferences to the running window: theme, autosave timer, overlay and recent
// files. The recent list is read back from the settings, because the window keeps its own copy,
// which would otherwise overwrite the stored one at the next change. After a cancel nothing is
// applied.
void MainWindow::openSettings()
{
    SettingsDialog dialog(settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    applyTheme();
    startAutosaveTimer();
    updateWelcomeOverlay();
    recentFiles.setPaths(settings.recentFiles());
    refreshRecentMenu();
    showStatus(QStringLiteral("首选项已更新"));
}

void MainWindow::refreshHistoryPanel()
{
    // The cast yields null for a missing panel as well as for another type, so callers can refresh
    // after each history entry without knowing whether the panel exists.
    if (auto *panel = qobject_cast<HistoryPanel *>(historyPanel))
        panel->refresh();
}

void MainWindow::updateWelcomeOverlay()
{
    if (!welcomeOverlay || !scene)
        return;
    welcomeOverlay->updateForScene(scene->meshNodeCount(), settings.showWelcome());
}

// Needs an existing tutorial panel and does not check for it; the callers do. Storing the index
// with each step shown lets the tour resume there after a restart.
void MainWindow::showTutorialStep()
{
    tutorialPanel->showStep(tutorial.current(), tutorial.index(), tutorial.count());
    settings.setTutorialStep(tutorial.index());
}

void MainWindow::openTutorial()
{
    if (!tutorialPanel)
        return;
    // A finished tour, or a stored position past its end, starts again from the first step.
    const int stored = settings.tutorialStep();
    // With 6 steps the valid positions are 0 to 5, so a stored 6 restarts the tour while a stored
    // 3 resumes at the fourth step.
    if (tutorial.finished() || stored >= tutorial.count())
        tutorial.restart();
    else
        tutorial.setIndex(stored);
    if (welcomeOverlay)
        welcomeOverlay->hide();
    showTutorialStep();
    settings.setTutorialSeen(true);
}

// Keeps the current step, so the next openTutorial continues there. The overlay is updated last
// because openTutorial hid it.
void MainWindow::closeTutorial()
{
    if (tutorialPanel)
        tutorialPanel->closePanel();
    settings.setTutorialStep(tutorial.index());
    settings.setTutorialSeen(true);
    updateWelcomeOverlay();
}

void MainWindow::tutorialNext()
{
    if (!tutorialPanel)
        return;
    tutorial.next();
    // Past the last step there is nothing to show, so the panel closes and the method returns
    // before showTutorialStep. The stored step goes back to 0, which makes the next tour start
    // from the beginning.
    if (tutorial.finished()) {
        settings.setTutorialStep(0);
        settings.setTutorialSeen(true);
        tutorialPanel->closePanel();
        updateWelcomeOverlay();
        showStatus(QStringLiteral("教程已完成；随时按 F1 重新打开"));
        return;
    }
    showTutorialStep();
}

void MainWindow::tutorialPrevious()
{
    if (!tutorialPanel)
        return;
    tutorial.previous();
    showTutorialStep();
}

void MainWindow::refreshTutorial()
{
    if (tutorialPanel)
        showTutorialStep();
}

// Carries out the action offered by a tutorial step and tells the caller whether it could be done.
// Steps that need a mesh return false when the scene has none, before anything is changed.
bool MainWindow::runTutorialAction(TutorialAction action)
{
    switch (action) {
    case TutorialAction::None:
        return true;
    case TutorialAction::AddCube: {
        // At the origin, not lifted onto the ground like the add-primitive dialog's cubes.
        SceneNodePtr node = scene->makeMeshNode(QStringLiteral("立方体"), makeCube(CubeParams{}),
                                                QString());
        if (!node)
            return false;
        scene->setSelectionMode(SelectionMode::Object);
        // Goes through the undo stack like a normal addition, so the user can undo the tutorial's
        // cube. The command runs on push, and the calls below therefore see the new node.
        undoStack->push(new AddNodeCommand(scene, node, QString(), -1, true,
                                           QStringLiteral("添加 %1").arg(QStringLiteral("立方体"))));
        viewport->frameSelection();
        updateStatistics();
        syncSelectionUi();
        updateWelcomeOverlay();
        return true;
    }
    case TutorialAction::SelectMove: {
        const SceneNodePtr node = firstMeshNode(scene);
        if (!node)
            return false;
        // Selects the first mesh even if another node is active, and does so directly on the
        // scene, without an undo step.
        scene->setSelectedNodes({node->id}, node->id);
        viewport->setGizmoMode(GizmoMode::Move);
        syncSelectionUi();
        updateStatistics();
        return true;
    }
    case TutorialAction::FaceMode:
        if (!scene->activeNode() && !firstMeshNode(scene))
            return false;
        setSelectionMode(SelectionMode::Face);
        return true;
    case TutorialAction::AddSubdivision: {
        SceneNodePtr target = scene->activeNode();
        // An active node of another kind cannot take the modifier, so the first mesh is used
        // instead. The active mesh has priority when there is one.
        if (!target || target->kind != NodeKind::Mesh)
            target = firstMeshNode(scene);
        if (!target)
            return false;
        ModifierInstance instance;
        instance.id = scene->newId(QStringLiteral("mod"));
        instance.type = QStringLiteral("mod.subdivision");
        instance.name = QStringLiteral("细分");
        instance.enabled = true;
        instance.params.insert(QStringLiteral("levels"), 2);
        // The modifier is added as an undoable command with its level set to 2. The target is then
        // selected, so the panel raised below has the right object even when the fallback chose
        // it.
        undoStack->push(new AddModifierCommand(scene, target->id, instance));
        scene->setSelectedNodes({target->id}, target->id);
        showAndRaise(modifiersDock);
        syncSelectionUi();
        updateStatistics();
        return true;
    }
    case TutorialAction::OpenMaterial:
        showAndRaise(materialDock);
        return true;
    case TutorialAction::OpenHistory:
        showAndRaise(historyDock);
        refreshHistoryPanel();
        return true;
    case TutorialAction::OpenSettings:
        // Blocks until the dialog is closed. The step counts as done even if the user cancels,
        // since opening the dialog was its purpose.
        openSettings();
        return true;
    }
    return false;
}

} // namespace kr

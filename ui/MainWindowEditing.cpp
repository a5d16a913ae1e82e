// Editing entry points: primitives, operators, deleting and selecting per mode.
#include "ui/MainWindow.h"

#include "scene/Scene.h"
#include "ui/SceneTreePanel.h"
#include "viewport/Viewport.h"

#include <QAction>

namespace kr {

void MainWindow::setSelectionMode(int mode)
{
    scene->setSelectionMode(static_cast<SelectionMode>(qBound(0, mode, 3)));
    viewport->setFocus();
    syncSelectionUi();
    updateStatistics();
    updateModeLabel();
}

void MainWindow::deleteSelection()
{
    if (scene->selectionMode() == SelectionMode::Object)
        sceneTreePanel->deleteSelectedObjects();
    else
        notAvailableYet(QStringLiteral("删除所选元素"));
}

void MainWindow::selectAllObjects()
{
    if (scene->selectionMode() == SelectionMode::Object)
        scene->selectAllObjects();
    else
        notAvailableYet(QStringLiteral("全选元素"));
    updateStatistics();
}

void MainWindow::addPrimitive(int kind)
{
    if (kind >= 0 && kind < primitiveActions.size())
        notAvailableYet(primitiveActions[kind]->text());
}

void MainWindow::createOperatorActions() {}

void MainWindow::applyOperator(MeshOperator *) {}

void MainWindow::executeOperator(MeshOperator *, const QMap<QString, QVariant> &) {}

} // namespace kr

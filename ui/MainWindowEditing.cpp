// Editing entry points: adding primitives, the operator actions with their checks and
// parameter dialogs, turning an operator's result into one undo step, deleting and selecting
// per mode, and switching the selection mode.
#include "ui/MainWindow.h"

#include "operators/OperatorRegistry.h"
#include "scene/MeshEditCommand.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/OperatorDialog.h"
#include "ui/PrimitiveDialog.h"
#include "ui/SceneTreePanel.h"
#include "viewport/Viewport.h"

#include <QAction>
#include <QUndoStack>
#include <QtDebug>

namespace kr {

namespace {

// Accepts a null node, so callers can pass the result of activeNode directly.
bool isMeshNode(const SceneNodePtr &node)
{
    return node && node->kind == NodeKind::Mesh;
}

// Face material slots outside the scene's list are moved to the last slot, so a mesh from an
// operator never refers to a material that does not exist. Lists are only copied when a slot
// has to move.
void clampMaterialSlots(Mesh &mesh, int materialCount)
{
    // With 3 materials the last slot is 2, so a face using slot 5 is moved to 2. With no materials
    // the limit is 0, not -1.
    const int last = qMax(0, materialCount - 1);
    for (qsizetype f = 0; f < mesh.faceMaterials.size(); ++f) {
        // Reads through at, because the non-const index operator would detach a shared list even
        // when nothing has to change.
        const int slot = mesh.faceMaterials.at(f);
        if (slot > last)
            mesh.faceMaterials[f] = last;
    }
}

} // namespace

// Object mode can be entered at any time; the vertex, edge and face modes need an active mesh that
// is not locked. On refusal the scene keeps its mode and the reason goes to the status bar. The UI
// is synced in that case too, so it follows the scene and not the request.
void MainWindow::setSelectionMode(SelectionMode mode)
{
    if (!scene)
        return;
    if (mode != SelectionMode::Object) {
        const SceneNodePtr active = scene->activeNode();
        if (!isMeshNode(active)) {
            showStatus(QStringLiteral("请先在场景树或视口中选择一个网格对象，再进入点/边/面选择"));
            syncSelectionUi();
            return;
        }
        if (active->locked) {
            showStatus(QStringLiteral("活动对象已锁定，请先解锁"));
            syncSelectionUi();
            return;
        }
    }
    scene->setSelectionMode(mode);
    viewport->setFocus();
    syncSelectionUi();
    updateStatistics();
    updateModeLabel();
}

// In object mode whole nodes are deleted through the scene tree panel; in the other modes the
// selected elements are removed by the delete operator, which makes it an undoable mesh edit.
void MainWindow::deleteSelection()
{
    const SelectionMode mode = scene->selectionMode();
    if (mode == SelectionMode::Object) {
        // The panels may not have been built yet, and the next line uses the tree panel without a
        // null check.
        ensurePanels();
        sceneTreePanel->deleteSelectedObjects();
        return;
    }
    const SceneNodePtr target = scene->editTargetNode();
    if (!target) {
        // A locked mesh is never an edit target; say why instead of "nothing to edit".
        const SceneNodePtr active = scene->activeNode();
        if (isMeshNode(active) && active->locked && !active->mesh.faces.isEmpty())
            showStatus(QStringLiteral("活动对象已锁定，无法编辑"));
        else
            showStatus(QStringLiteral("没有可编辑的网格对象"));
        return;
    }
    if (target->locked) {
        showStatus(QStringLiteral("活动对象已锁定，无法编辑"));
        return;
    }
    if (scene->editSelection().isEmpty()) {
        showStatus(QStringLiteral("请先选择要删除的%1").arg(Scene::selectionModeName(mode)));
        return;
    }
    // Goes straight to executeOperator with empty parameters, so no dialog appears. The checks
    // above do the work that applyOperator does for operators started from their actions.
    if (const MeshOperator *op = OperatorRegistry::instance().find(QStringLiteral("mesh.delete")))
        executeOperator(op, {});
}

// Follows the current mode: all objects, or all vertices, edges or faces of the edit target. The
// new set replaces the old selection as a whole, so the sets of the other two kinds end up empty.
// Without an edit target the selection stays as it is.
void MainWindow::selectAllObjects()
{
    const SelectionMode mode = scene->selectionMode();
    if (mode == SelectionMode::Object) {
        scene->selectAllObjects();
    } else if (const SceneNodePtr target = scene->editTargetNode()) {
        const Mesh &mesh = target->mesh;
        EditSelection selection;
        if (mode == SelectionMode::Vertex) {
            selection.vertices.reserve(int(mesh.positions.size()));
            for (int v = 0; v < int(mesh.positions.size()); ++v)
                selection.vertices.insert(v);
        } else if (mode == SelectionMode::Edge) {
            // Edges have no index of their own in the selection. They are collected from the mesh
            // and stored under a key made from their two end vertices.
            const QList<MeshEdge> edges = mesh.buildEdges();
            selection.edges.reserve(int(edges.size()));
            for (const MeshEdge &e : edges)
                selection.edges.insert(edgeKey(e.a, e.b));
        } else {
            selection.faces.reserve(int(mesh.faces.size()));
            for (int f = 0; f < int(mesh.faces.size()); ++f)
                selection.faces.insert(f);
        }
        scene->setEditSelection(selection);
    }
    updateStatistics();
}

void MainWindow::addPrimitive(PrimitiveKind kind)
{
    const QString kindName = primitiveKindName(kind);
    Mesh mesh;
    {
        // The inner block destroys the dialog before the scene changes; only the mesh is carried
        // out of it. Cancelling leaves both the scene and the undo stack untouched.
        PrimitiveDialog dialog(kind, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        mesh = dialog.createMesh();
    }
    if (mesh.faces.isEmpty()) {
        showStatus(QStringLiteral("图元参数无效，未创建对象"));
        return;
    }

    const SceneNodePtr node = scene->makeMeshNode(kindName, mesh, QString());
    // Rest the object on the ground; a body reaching below it floats one millimetre above, so
    // its bottom does not flicker against the grid.
    const AABB box = node->mesh.bounds();
    // A box whose minimum exceeds its maximum on some axis holds no points and gives no height to
    // use. For a valid box with its lowest point at -0.5 the node is raised by 0.501, which puts
    // the bottom at 0.001; with the lowest point at 0.2 it is lowered by 0.2 and rests at 0.
    if (box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z)
        node->transform.position.y = box.min.y < -0.0001f ? 0.001f - box.min.y : -box.min.y;

    scene->setSelectionMode(SelectionMode::Object);
    // Pushing runs the command at once, so the node is already in the scene when the mesh count is
    // read below. Only the first mesh moves the camera; later additions leave the user's view
    // alone.
    undoStack->push(new AddNodeCommand(scene, node, QString(), -1, true,
                                       QStringLiteral("添加 %1").arg(kindName)));
    if (scene->meshNodeCount() == 1)
        viewport->frameSelection();
    updateStatistics();
    syncSelectionUi();
    showStatus(QStringLiteral("已添加 %1").arg(node->name));
}

// Makes one action per registered operator. The lambda keeps the plain operator pointer, so the
// registry's operators must outlive these actions. Adding the action to the window lets its
// shortcut work without a menu that shows it.
void MainWindow::createOperatorActions()
{
    for (const MeshOperator *op : OperatorRegistry::instance().operators()) {
        auto *action = new QAction(op->name(), this);
        action->setObjectName(QStringLiteral("action.operator.%1").arg(op->id()));
        action->setToolTip(op->description());
        action->setStatusTip(op->description());
        connect(action, &QAction::triggered, this, [this, op] { applyOperator(op); });
        addAction(action);
        operatorActions.append(action);
    }
}

// The interactive way to run an operator: it checks the target, the mode and the selection, each
// with its own message, then asks for parameters if the operator has any, and hands over to
// executeOperator. The checks come before the dialog, so the user does not fill in values for a
// run that cannot start.
void MainWindow::applyOperator(const MeshOperator *op)
{
    if (!op)
        return;
    const SceneNodePtr active = scene->activeNode();
    if (!isMeshNode(active)) {
        showStatus(QStringLiteral("请先选择一个网格对象"));
        return;
    }
    if (active->locked) {
        showStatus(QStringLiteral("活动对象已锁定，无法编辑"));
        return;
    }
    const SelectionMode mode = scene->selectionMode();
    if (mode == SelectionMode::Object) {
        if (!op->canRunInObjectMode()) {
            showStatus(QStringLiteral("请先进入点/边/面编辑模式（按 2/3/4）并选择元素"));
            return;
        }
    } else if (op->requiresComponentSelection() && scene->editSelection().isEmpty()) {
        // All three sets count, whatever the mode: a selection left over from another mode
        // still tells the operator where to work.
        showStatus(QStringLiteral("当前没有选中的%1").arg(Scene::selectionModeName(mode)));
        return;
    }

    QMap<QString, QVariant> params;
    if (!op->parameters().isEmpty()) {
        OperatorDialog dialog(op, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        params = dialog.values();
    }
    executeOperator(op, params);
}

// Applies an operator to the active mesh and turns the outcome into a single undo step.
// deleteSelection also calls it directly, so it checks the target again, this time without a
// message.
void MainWindow::executeOperator(const MeshOperator *op, const QMap<QString, QVariant> &params)
{
    if (!op || !scene)
        return;
    const SceneNodePtr active = scene->activeNode();
    if (!isMeshNode(active) || active->locked)
        return;

    // The "before" state; both copies share their data with the scene until one side writes.
    const EditSelection selectionBefore = scene->editSelection();
    const Mesh meshBefore = active->mesh;

    // The operator works on the copy and returns a new mesh; the scene itself changes when the
    // command is pushed. An unchanged result therefore leaves no undo step and does not make the
    // document dirty.
    OperatorResult result = op->apply(meshBefore, selectionBefore, params);
    if (!result.changed) {
        showStatus(result.message.isEmpty() ? QStringLiteral("算子没有产生变化") : result.message);
        return;
    }

    QString notes;
    // Repair and clamping happen before the command is built, so the mesh it is given, and with it
    // each redo, is the corrected one.
    result.mesh.validateAndRepair(&notes);
    if (!notes.isEmpty())
        qWarning("operator %s repair: %s", qPrintable(op->id()), qPrintable(notes));
    clampMaterialSlots(result.mesh, scene->materialCount());

    QList<SceneNodePtr> separated;
    // Pieces the operator split off become nodes of their own. Sharing the parent and the
    // transform of the source keeps them where they were in the scene. A piece with no faces left
    // after repair is dropped.
    for (Mesh &extra : result.extras) {
        extra.validateAndRepair();
        if (extra.faces.isEmpty())
            continue;
        const SceneNodePtr node = scene->makeMeshNode(active->name + QStringLiteral(" 分离"),
                                                      extra, active->parentId);
        node->transform = active->transform;
        node->color = active->color;
        separated.append(node);
    }

    const QString name = op->name();
    // The macro joins the change to the source mesh and the added nodes, so one undo puts the
    // pieces back into the source. Without it the user could stop halfway, with a piece missing or
    // present twice.
    undoStack->beginMacro(name);
    undoStack->push(new MeshEditCommand(scene, active->id, meshBefore, result.mesh,
                                        selectionBefore, result.selection, name));
    for (const SceneNodePtr &node : separated)
        undoStack->push(new AddNodeCommand(scene, node, node->parentId, -1, false,
                                           QStringLiteral("分离网格")));
    undoStack->endMacro();

    // New objects end component editing: the scene goes to object mode and the first piece becomes
    // the active node, even when there are several.
    if (!separated.isEmpty()) {
        const QString id = separated.first()->id;
        scene->setSelectionMode(SelectionMode::Object);
        scene->setSelectedNodes({id}, id);
        showStatus(QStringLiteral("%1：%2（已生成独立对象）").arg(name, result.message));
    } else {
        // An edit can remove the last face, for example by deleting all of them. Component mode
        // would then have nothing to pick, so the scene returns to object mode.
        if (result.mesh.faces.isEmpty())
            scene->setSelectionMode(SelectionMode::Object);
        showStatus(QStringLiteral("%1：%2").arg(name, result.message));
    }
    syncSelectionUi();
    updateStatistics();
    updateModeLabel();
    qInfo("operator applied id=%s changed=1 extras=%d", qPrintable(op->id()),
          int(separated.size()));
}

} // namespace kr

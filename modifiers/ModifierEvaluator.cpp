// The stack walk: source mesh, then each enabled entry in order, with the repair, empty-output,
// cycle and depth rules that decide the result's status, notes and message.
#include "modifiers/ModifierEvaluator.h"

#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <QtGlobal>

namespace kr {

namespace {

// The one modifier id whose output may lose all its vertices without failing the stack.
const QString kBooleanId = QStringLiteral("mod.boolean");

// The result of an evaluation stopped by its job: the mesh before the entry that was running.
EvaluationResult cancelledResult(EvaluationResult result, Mesh current)
{
    // The notes gathered so far stay in the result; only status, message and mesh are replaced.
    result.status = EvaluationStatus::Cancelled;
    result.message = QStringLiteral("求值已取消");
    result.mesh = std::move(current);
    return result;
}

} // namespace

QString EvaluationResult::statusLabel() const
{
    switch (status) {
    case EvaluationStatus::Ok:
        return QStringLiteral("正常");
    case EvaluationStatus::Empty:
        return QStringLiteral("空结果");
    case EvaluationStatus::Degraded:
        return QStringLiteral("已降级");
    case EvaluationStatus::Failed:
        return QStringLiteral("失败");
    case EvaluationStatus::Cancelled:
        return QStringLiteral("已取消");
    }
    return QStringLiteral("未知");
}

// Threads one mesh, `current`, through the enabled entries, and every early exit returns the last
// accepted state of it. `visited` is taken by value, so it describes a single path: two entries
// may target the same node without looking like a cycle.
EvaluationResult ModifierEvaluator::evaluateNodeDetailed(const Scene *scene, const QString &nodeId,
                                                         QSet<QString> visited, int depth,
                                                         const TaskCancelled &cancelled)
{
    EvaluationResult result;
    if (!scene) {
        result.status = EvaluationStatus::Failed;
        result.message = QStringLiteral("场景为空");
        return result;
    }
    const SceneNodePtr node = scene->node(nodeId);
    // Has to precede the cycle test, which reads the node's name and mesh.
    if (!node || node->kind != NodeKind::Mesh) {
        result.status = EvaluationStatus::Failed;
        result.message = QStringLiteral("节点不存在或不是网格对象");
        return result;
    }
    // For A targeting B targeting A, the calls see {}, {A} and {A, B}; the third finds A and
    // stops. Depth 16 still runs, 17 does not.
    if (depth > kMaxDepth || visited.contains(nodeId)) {
        result.status = EvaluationStatus::Failed;
        result.message = QStringLiteral("修改器循环引用或嵌套过深：%1").arg(node->name);
        result.mesh = node->mesh;
        qWarning("Korvantis: modifier evaluation cycle/depth at node %s", qPrintable(nodeId));
        return result;
    }
    // Must follow the test above, or every node would find itself, and precede the loop, which
    // copies the set into each context.
    visited.insert(nodeId);

    Mesh current = node->mesh;
    // A node without modifiers returns its stored mesh as it is, with no repair or normal pass.
    if (node->modifiers.isEmpty()) {
        result.status = current.faces.isEmpty() ? EvaluationStatus::Empty : EvaluationStatus::Ok;
        result.mesh = std::move(current);
        return result;
    }

    bool degraded = false;
    bool legalEmptyBoolean = false;
    // The stack is copied (shared, no deep copy) so that a nested evaluation cannot pull it
    // from under the walk.
    const QList<ModifierInstance> stack = node->modifiers;
    for (const ModifierInstance &entry : stack) {
        if (!entry.enabled)
            continue;
        if (cancelRequested(cancelled))
            return cancelledResult(std::move(result), std::move(current));
        const MeshModifier *modifier = ModifierRegistry::instance().find(entry.type);
        // An unknown type does not end the walk: the next entry receives the same mesh, and the
        // result can be at best Degraded.
        if (!modifier) {
            result.notes.append(QStringLiteral("未知修改器 %1（已跳过）").arg(entry.type));
            degraded = true;
            continue;
        }

        // Fresh for each entry, so any text found after the call came from this one. The context
        // points at this local and at the result's notes, so a modifier must not keep those
        // pointers.
        QString error;
        ModifierContext context;
        context.scene = scene;
        context.nodeId = nodeId;
        context.visited = visited;
        context.depth = depth;
        context.notes = &result.notes;
        context.error = &error;
        context.cancelled = cancelled;
        Mesh output = modifier->evaluate(current, entry.params, context);
        // A stopped modifier's output (and any error it wrote on the way) is not a result.
        if (cancelRequested(cancelled))
            return cancelledResult(std::move(result), std::move(current));

        // An error text outranks the output, even if that output holds a usable mesh.
        if (!error.isEmpty()) {
            result.status = EvaluationStatus::Failed;
            result.message = error;
            result.mesh = std::move(current);
            return result;
        }
        // Vertices that vanish are suspicious only if there were some before: 8 in and 0 out falls
        // through to the checks below, while 0 in and 0 out is accepted here.
        if (!output.positions.isEmpty() || current.positions.isEmpty()) {
            QString report;
            output.validateAndRepair(&report);
            if (!report.isEmpty()) {
                const QString name = modifier->name();
                result.notes.append(QStringLiteral("%1 修复：%2").arg(name, report));
                qWarning("Korvantis: modifier %s repair: %s", qPrintable(name), qPrintable(report));
                degraded = true;
            }
            // Tested after the repair, so a vertex count changed there is also caught.
            if (output.normals.size() != output.positions.size())
                output.recomputeNormals();
            output.ensureFaceMaterials(0);
            current = std::move(output);
            continue;
        }
        if (modifier->id() == kBooleanId && output.faces.isEmpty()) {
            // An empty boolean result (everything subtracted) is a legal outcome.
            current = std::move(output);
            // Later entries still run on the empty mesh. If they also return nothing, the vertex
            // test above accepts it, because `current` has no vertices by then.
            legalEmptyBoolean = true;
            continue;
        }
        const QString name = modifier->name();
        // The remaining entries are not run, and the caller gets the mesh from before this one.
        result.status = EvaluationStatus::Failed;
        result.message = QStringLiteral("%1 输出为空（参数无效或超出上限）").arg(name);
        result.mesh = std::move(current);
        qWarning("Korvantis: modifier %s produced empty output at node %s", qPrintable(name),
                 qPrintable(node->name));
        return result;
    }

    result.mesh = std::move(current);
    // Empty takes precedence over Degraded, so a skipped or repaired entry then shows only in the
    // notes. The flag may be left over from an earlier entry, hence it is read only when the final
    // mesh has no faces.
    if (result.mesh.faces.isEmpty()) {
        result.status = EvaluationStatus::Empty;
        if (legalEmptyBoolean)
            result.notes.append(QStringLiteral("布尔差集为空（合法结果）"));
    } else {
        result.status = degraded ? EvaluationStatus::Degraded : EvaluationStatus::Ok;
    }
    return result;
}

Mesh ModifierEvaluator::evaluateNodeMesh(const Scene *scene, const QString &nodeId,
                                         QSet<QString> visited, int depth)
{
    // Drops the status, so a failed evaluation looks like a normal mesh here; no cancel callback
    // is passed either.
    return evaluateNodeDetailed(scene, nodeId, std::move(visited), depth).mesh;
}

} // namespace kr

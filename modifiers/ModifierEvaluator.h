// Runs a mesh node's modifier stack over its source mesh and reports the outcome. Stateless
// and uncached (the scene's EvaluatedMeshService caches results); boolean modifiers call back
// into evaluateNodeDetailed for their target with the current path and depth + 1.
#pragma once

#include "geometry/Mesh.h"
#include "io/TaskCallbacks.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace kr {

class Scene;

// Cancelled: the job running the evaluation asked it to stop; such a result says nothing about
// the stack and is never cached.
enum class EvaluationStatus { Ok = 0, Empty = 1, Degraded = 2, Failed = 3, Cancelled = 4 };

struct EvaluationResult {
    Mesh mesh;                                  // the result, or the last valid mesh on failure
    EvaluationStatus status = EvaluationStatus::Ok;
    QStringList notes;                          // in the order they arose
    QString message;                            // the failure text; empty unless Failed or Cancelled

    // "正常", "空结果", "已降级", "失败", "已取消", or "未知" for a value outside the enum.
    QString statusLabel() const;
};

class ModifierEvaluator
{
public:
    // Deepest nesting of boolean targets that still evaluates; one level more fails.
    static constexpr int kMaxDepth = 16;

    // Evaluates nodeId's stack. Top-level callers pass an empty set and depth 0. A node that is
    // already on the path in `visited`, or a depth above kMaxDepth, fails with the node's
    // unchanged source mesh; a modifier error fails with the mesh before that entry.
    // `cancelled` (may be empty) is checked before every entry and inside the long modifiers;
    // once it answers true the result is Cancelled ("求值已取消") with the mesh before the
    // entry that was running.
    static EvaluationResult evaluateNodeDetailed(const Scene *scene, const QString &nodeId,
                                                 QSet<QString> visited, int depth,
                                                 const TaskCancelled &cancelled = TaskCancelled());
    // The mesh of evaluateNodeDetailed with the same arguments.
    static Mesh evaluateNodeMesh(const Scene *scene, const QString &nodeId,
                                 QSet<QString> visited, int depth);
};

} // namespace kr

// Runs a mesh node's modifier stack over its source mesh and reports the outcome. Stateless
// and uncached (the scene's EvaluatedMeshService caches results); boolean modifiers call back
// into evaluateNodeDetailed for their target with the current path and depth + 1.
#pragma once

#include "geometry/Mesh.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace kr {

class Scene;

enum class EvaluationStatus { Ok = 0, Empty = 1, Degraded = 2, Failed = 3 };

struct EvaluationResult {
    Mesh mesh;                                  // the result, or the last valid mesh on failure
    EvaluationStatus status = EvaluationStatus::Ok;
    QStringList notes;                          // in the order they arose
    QString message;                            // the failure text; empty unless Failed

    // "正常", "空结果", "已降级", "失败", or "未知" for a value outside the enum.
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
    static EvaluationResult evaluateNodeDetailed(const Scene *scene, const QString &nodeId,
                                                 QSet<QString> visited, int depth);
    // The mesh of evaluateNodeDetailed with the same arguments.
    static Mesh evaluateNodeMesh(const Scene *scene, const QString &nodeId,
                                 QSet<QString> visited, int depth);
};

} // namespace kr

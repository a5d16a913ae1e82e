// The per-scene cache of evaluated modifier stacks. Each entry is stored with a text signature
// of everything its result depends on; a request recomputes the signature and re-evaluates only
// when it changed, so no change notification ever needs to reach the cache. Not thread-safe:
// used only by the thread that owns its scene.
#pragma once

#include "modifiers/ModifierEvaluator.h"
#include "modifiers/ModifierInstance.h"

#include <QHash>
#include <QList>
#include <QString>

namespace kr {

class Scene;

class EvaluatedMeshService
{
public:
    struct Entry {
        QString signature;
        EvaluationResult result;
        // What a stack without enabled booleans was evaluated from. The stack is a shallow
        // copy: while the entry holds it, any edit of the node's stack detaches the node's
        // list, so an unchanged data pointer proves an unchanged stack text.
        quint64 meshRevision = 0;
        QList<ModifierInstance> stack;
        bool placementFree = false;
    };

    // Deepest boolean-target level a dependency key describes; deeper levels read "missing".
    static constexpr int kMaxDependencyDepth = 9;

    // Mesh revision, stack text and, for stacks with enabled booleans, "@" + the node's world
    // key and "#" + the key of every boolean target. Empty for a missing node.
    static QString signature(const Scene &scene, const QString &nodeId);
    // An uncached, uncounted evaluation's mesh.
    static Mesh evaluate(const Scene &scene, const QString &nodeId);

    // The cached result, evaluated first when the signature changed. A node id that names no
    // mesh node gets a shared failed result ("节点不存在或不是网格对象") and is not counted.
    // The reference stays valid until the next call that modifies the cache. `cancelled` (may
    // be empty) is handed to the evaluator: a Cancelled result is counted as an evaluation but
    // not stored (the node's old entry, if any, is kept), so the next request evaluates again.
    const EvaluationResult &effectiveResult(const Scene &scene, const QString &nodeId,
                                            const TaskCancelled &cancelled = TaskCancelled()) const;
    const Mesh &effectiveMesh(const Scene &scene, const QString &nodeId) const;
    void invalidate(const QString &nodeId) const;
    // Drops every entry; the evaluation count is kept.
    void clear() const;
    // Evaluations run by effectiveResult (cache misses).
    qint64 evaluationCount() const { return m_evaluationCount; }
    void resetEvaluationCount() const { m_evaluationCount = 0; }

private:
    mutable QHash<QString, Entry> m_cache;
    mutable EvaluationResult m_cancelled;   // the last cancelled result, returned by reference
    mutable qint64 m_evaluationCount = 0;
};

} // namespace kr

// The interface every modifier kind implements and the context an evaluation may consult; the
// parameter descriptors live in modifiers/Parameters.h. Modifiers are stateless singletons
// owned by ModifierRegistry, so every operation is const and may run on any thread that
// exclusively reads the scene.
#pragma once

#include "geometry/Mesh.h"
#include "io/TaskCallbacks.h"
#include "modifiers/Parameters.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

class Scene;

// What evaluate() may consult besides its input mesh and parameters.
struct ModifierContext {
    const Scene *scene = nullptr;        // the scene being evaluated
    QString nodeId;                      // node whose stack is running
    QSet<QString> visited;               // nodes on the current evaluation path, this one included
    int depth = 0;                       // nesting depth of this evaluation (0 at top level)
    QStringList *notes = nullptr;        // the result's notes; a modifier may append
    QString *error = nullptr;            // empty on entry; a non-empty text fails the evaluation
    TaskCancelled cancelled;             // may be empty; long modifiers poll it inside their loops

    // Whether the job running this evaluation asked it to stop. A modifier that sees it may
    // return any mesh: the evaluator discards the output and reports the evaluation cancelled.
    bool isCancelled() const { return cancelRequested(cancelled); }
};

// Polls a cancel query once every `interval` units of work, so that the query (a function
// call, often an atomic load behind it) stays off the inner loops.
class CancelPoll
{
public:
    CancelPoll(const TaskCancelled &cancelled, qint64 interval)
        : m_cancelled(cancelled ? &cancelled : nullptr), m_interval(interval)
    {
    }
    // Adds `work` units; true once cancellation was seen (and from then on).
    bool step(qint64 work = 1)
    {
        if (!m_cancelled)
            return false;
        if (m_seen)
            return true;
        m_done += work;
        if (m_done < m_interval)
            return false;
        m_done = 0;
        m_seen = (*m_cancelled)();
        return m_seen;
    }

private:
    const TaskCancelled *m_cancelled;
    qint64 m_interval;
    qint64 m_done = 0;
    bool m_seen = false;
};

class MeshModifier
{
public:
    virtual ~MeshModifier() = default;

    // Stable type id stored in scene files, e.g. "mod.subdivision".
    virtual QString id() const = 0;
    // Display name (Chinese).
    virtual QString name() const = 0;
    // One sentence for the user interface.
    virtual QString description() const = 0;
    // Position in menus and lists.
    virtual int menuOrder() const = 0;
    // Parameter descriptors in display order.
    virtual QList<ModifierParameter> parameters() const = 0;
    // The modified mesh. Failure is either a mesh without vertices (reported as an empty
    // output) or a message written into *context.error.
    virtual Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                          const ModifierContext &context) const = 0;
};

// Parameter map of a new stack entry on node `nodeId`: each descriptor's default (an Int takes
// the truncated value). A node-reference String without a default text takes the id of the
// first mesh node in Scene::allNodes() order other than nodeId (empty when there is none).
QMap<QString, QVariant> initialParameters(const MeshModifier &modifier, const Scene *scene,
                                          const QString &nodeId);

} // namespace kr

// Writes recovery snapshots on a thread of its own, so that an autosave costs the
// user-interface thread only the detached copy of the scene. One write at a time; its outcome
// is handed back on the thread that owns the writer, exactly once.
#pragma once

#include "services/RecoveryStore.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace kr {

class Scene;

class AutosaveWriter : public QObject
{
public:
    // ok, the writer's error text (empty on success), the source path given to start().
    using Done = std::function<void(bool ok, const QString &error, const QString &sourcePath)>;

    explicit AutosaveWriter(QObject *parent = nullptr);
    // Waits for a write in flight to reach the disk; its outcome is not reported.
    ~AutosaveWriter() override;

    // Writes `copy` (a detached scene nobody else changes) through a copy of `store`, so a
    // later rebinding of the caller's store does not redirect it. `done` runs on this object's
    // thread from the event loop, or from finish(). False, and nothing started, while another
    // write is in flight.
    bool start(std::shared_ptr<Scene> copy, const RecoveryStore &store,
               const QString &sourcePath, Done done);
    // A write has been started and its outcome not yet reported.
    bool busy() const { return m_pending != nullptr; }
    // Blocks until the write in flight (if any) has finished and reports its outcome now.
    void finish();

private:
    struct Job;
    void deliver(const std::shared_ptr<Job> &job);

    QThreadPool m_pool;
    std::shared_ptr<Job> m_pending;
};

} // namespace kr

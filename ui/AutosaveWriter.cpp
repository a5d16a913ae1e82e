// The autosave thread: a private pool of one thread, apart from the job runner, so that an
// autosave never makes an import or export wait and a job never delays an autosave.
#include "ui/AutosaveWriter.h"

#include "scene/Scene.h"

#include <QMetaObject>

namespace kr {

struct AutosaveWriter::Job {
    std::shared_ptr<Scene> copy;
    RecoveryStore store;
    QString sourcePath;
    Done done;
    // Written by the worker before it posts the report; read on the owner's thread after the
    // report arrives or after the pool has drained.
    bool ok = false;
    QString error;
};

AutosaveWriter::AutosaveWriter(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
    // The thread stays for the next tick instead of being made again every interval.
    m_pool.setExpiryTimeout(-1);
    m_pool.setThreadPriority(QThread::LowPriority);
}

AutosaveWriter::~AutosaveWriter()
{
    // The worker reaches this object only to post its report, which is dropped with the object.
    m_pool.waitForDone();
    if (m_pending)
        m_pending->copy.reset();   // released on the thread the copy belongs to
}

bool AutosaveWriter::start(std::shared_ptr<Scene> copy, const RecoveryStore &store,
                           const QString &sourcePath, Done done)
{
    if (m_pending || !copy)
        return false;
    auto job = std::make_shared<Job>();
    job->copy = std::move(copy);
    job->store = store;
    job->sourcePath = sourcePath;
    job->done = std::move(done);
    m_pending = job;
    m_pool.start([this, job] {
        job->ok = job->store.write(*job->copy, job->sourcePath, &job->error);
        QMetaObject::invokeMethod(this, [this, job] { deliver(job); }, Qt::QueuedConnection);
    });
    return true;
}

void AutosaveWriter::finish()
{
    if (!m_pending)
        return;
    m_pool.waitForDone();
    const std::shared_ptr<Job> job = m_pending;   // deliver() resets m_pending
    deliver(job);
}

void AutosaveWriter::deliver(const std::shared_ptr<Job> &job)
{
    // A report that finish() has already delivered arrives once more from the event loop.
    if (job != m_pending)
        return;
    m_pending.reset();
    job->copy.reset();
    if (job->done)
        job->done(job->ok, job->error, job->sourcePath);
}

} // namespace kr

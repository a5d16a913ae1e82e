// The autosave thread: a private pool of one thread, apart from the job runner, so that an
// autosave never makes an import or export wait and a job never delays an autosave.
#include "ui/AutosaveWriter.h"

#include "scene/Scene.h"

#include <QMetaObject>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace kr {

namespace {

// The writer must never take the processor from the user-interface thread. Waking a thread of
// the ordinary policy preempts the thread that woke it (measured: one tick in three stalled
// 10-20 ms on a busy two-core machine); a batch thread waits for its turn instead.
void yieldToInteractiveThreads()
{
#ifdef Q_OS_LINUX
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    sched_param param{};
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_BATCH, &param);
#endif
}

} // namespace

struct AutosaveWriter::Job {
    Job(std::shared_ptr<Scene> copy, const RecoveryStore &store, const QString &sourcePath,
        Done done)
        : copy(std::move(copy)), store(store), sourcePath(sourcePath), done(std::move(done))
    {
    }
    std::shared_ptr<Scene> copy;   // read and released by the worker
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
#ifndef Q_OS_LINUX
    m_pool.setThreadPriority(QThread::LowPriority);
#endif
}

AutosaveWriter::~AutosaveWriter()
{
    // The worker reaches this object only to post its report, which is dropped with the object.
    m_pool.waitForDone();
}

bool AutosaveWriter::start(std::shared_ptr<Scene> copy, const RecoveryStore &store,
                           const QString &sourcePath, Done done)
{
    if (m_pending || !copy)
        return false;
    // The copy belongs to no thread from here on, so the worker may delete it: when the
    // document has changed meanwhile, the copy holds the only reference to the old meshes,
    // and freeing those is no work for the user-interface thread.
    copy->moveToThread(nullptr);
    auto job = std::make_shared<Job>(std::move(copy), store, sourcePath, std::move(done));
    m_pending = job;
    m_pool.start([this, job] {
        yieldToInteractiveThreads();
        job->ok = job->store.write(*job->copy, job->sourcePath, &job->error);
        job->copy.reset();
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
    if (job->done)
        job->done(job->ok, job->error, job->sourcePath);
}

} // namespace kr

// Runs one long job (an import or an export) at a time on a worker thread and reports its
// progress and outcome through signals on the owner's thread. The worker only writes into a
// shared state under a mutex; a 40 ms timer on the owner's thread polls it and emits every
// signal, so the job must touch no user-interface object and no live document. The worker
// never outlives the runner: destruction cancels the job and joins the thread.
#pragma once

#include "io/TaskCallbacks.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

namespace kr {

class TaskRunner : public QObject
{
    Q_OBJECT

public:
    using Job = TaskJob;

    // Shared by the runner and the worker; each holds a reference.
    struct SharedState
    {
        std::mutex mutex; // guards every field below except the two atomics
        QString progressMessage;
        int progress = 0;
        bool done = false; // the job function has returned
        bool success = false;
        bool cancelledResult = false; // the job failed after a cancel request
        QString resultMessage;
        std::atomic<bool> cancelRequested{false};
        std::atomic<bool> running{false}; // from start until the worker has published
    };

    static constexpr int kPollIntervalMs = 40;
    // A job still running this long after the destructor's cancel request is logged as a
    // warning ("Korvantis: background job ... still running ..."); the wait goes on.
    static constexpr int kDestructionWaitMs = 2500;

    explicit TaskRunner(QObject *parent = nullptr);
    // Requests cancellation and joins the worker (the jobs stop within a fraction of a second
    // of a cancel request); emits nothing. No job runs once it returns, so nothing the job
    // uses outlives the objects it refers to, not even at process exit.
    ~TaskRunner() override;

    // False when a job is still running or not yet reported, or when `job` is empty.
    bool start(const QString &name, Job job);
    // Sets the cancel flag of the current job; harmless when idle.
    void cancel();
    // True from a successful start until `finished` is emitted for that job.
    bool isRunning() const;
    // The cancel flag of the current job.
    bool cancelled() const;
    std::shared_ptr<SharedState> state() const { return m_state; }
    const QString &taskName() const { return m_taskName; }
    quint64 generation() const { return m_generation; }

    // Sleeps in 10 ms steps until the worker has published or `timeoutMs` have passed;
    // processes no events and emits nothing. True when no job is left running.
    bool waitForFinished(int timeoutMs);

signals:
    void started(const QString &title);
    void progressChanged(int percent, const QString &stage);
    void finished(bool success, const QString &message, bool cancelled);

private slots:
    void poll();

private:
    QString m_taskName;
    std::shared_ptr<SharedState> m_state;
    std::thread m_worker;   // joined before the next job starts and on destruction
    QTimer *m_pollTimer = nullptr;
    quint64 m_generation = 0;
    int m_lastProgress = -1;
    QString m_lastMessage;
};

} // namespace kr

#include "services/TaskRunner.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <thread>

namespace kr {

namespace {

// Runs on the worker thread. Touches nothing but its own reference to the state.
void runWorker(const std::shared_ptr<TaskRunner::SharedState> &state, const TaskRunner::Job &job)
{
    TaskRunner::SharedState *s = state.get();
    const TaskProgress progress = [s](int percent, const QString &message) {
        if (s->cancelRequested.load())
            return false;
        const std::lock_guard<std::mutex> lock(s->mutex);
        s->progress = std::clamp(percent, 0, 100);
        s->progressMessage = message;
        return true;
    };
    const TaskCancelled cancelled = [s]() { return s->cancelRequested.load(); };

    QString message;
    bool ok = false;
    try {
        ok = job(progress, cancelled, &message);
    } catch (const std::exception &e) {
        ok = false;
        message = QString::fromUtf8(e.what());
    } catch (...) {
        ok = false;
        message = QStringLiteral("任务异常终止");
    }

    const std::lock_guard<std::mutex> lock(s->mutex);
    s->success = ok;
    if (!ok && s->cancelRequested.load()) {
        s->cancelledResult = true;
        if (message.isEmpty())
            message = QStringLiteral("已取消");
    } else {
        s->cancelledResult = false;
        if (!ok && message.isEmpty())
            message = QStringLiteral("任务失败（未提供原因）");
    }
    s->resultMessage = message;
    s->done = true;
    s->running.store(false);
}

} // namespace

TaskRunner::TaskRunner(QObject *parent) : QObject(parent), m_pollTimer(new QTimer(this))
{
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &TaskRunner::poll);
}

TaskRunner::~TaskRunner()
{
    if (m_state) {
        m_state->cancelRequested.store(true);
        m_pollTimer->stop();
        if (!waitForFinished(kDestructionWaitMs))
            qWarning("Korvantis: background job \"%s\" still running %d ms after its cancel "
                     "request; waiting for it to end",
                     qUtf8Printable(m_taskName), kDestructionWaitMs);
    }
    if (m_worker.joinable())
        m_worker.join();
    m_state.reset();
}

bool TaskRunner::start(const QString &name, Job job)
{
    if (isRunning() || !job)
        return false;
    // The previous worker has published its outcome; it only has its locals left to free.
    if (m_worker.joinable())
        m_worker.join();

    m_state.reset();
    m_lastProgress = -1;
    m_lastMessage.clear();
    ++m_generation;

    auto state = std::make_shared<SharedState>();
    state->running.store(true);
    m_state = state;

    // The thread is created before `started` goes out: when the system refuses a thread the
    // runner stays idle and nothing was announced.
    std::thread worker;
    try {
        worker = std::thread(runWorker, state, std::move(job));
    } catch (const std::exception &) {
        m_state.reset();
        return false;
    }

    m_worker = std::move(worker);
    m_taskName = name;
    emit started(name);
    m_pollTimer->start();
    return true;
}

void TaskRunner::cancel()
{
    if (m_state)
        m_state->cancelRequested.store(true);
}

bool TaskRunner::isRunning() const
{
    // A job whose worker has published but whose `finished` is still to come counts as
    // running: starting another now would drop that outcome unreported.
    return m_state != nullptr;
}

bool TaskRunner::cancelled() const
{
    return m_state && m_state->cancelRequested.load();
}

bool TaskRunner::waitForFinished(int timeoutMs)
{
    if (!m_state)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (m_state->running.load() && clock.elapsed() < timeoutMs)
        QThread::msleep(10);
    return !m_state->running.load();
}

void TaskRunner::poll()
{
    const std::shared_ptr<SharedState> state = m_state;
    if (!state) {
        m_pollTimer->stop();
        return;
    }

    int progress = 0;
    QString progressMessage;
    bool done = false;
    bool success = false;
    bool cancelledResult = false;
    QString resultMessage;
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        progress = state->progress;
        progressMessage = state->progressMessage;
        done = state->done;
        success = state->success;
        cancelledResult = state->cancelledResult;
        resultMessage = state->resultMessage;
    }

    if (!done) {
        // The cleared state of a fresh job is not a report: a job that has not said anything
        // yet must not blank the stage text the caller shows while it starts.
        const bool nothingReported =
            m_lastProgress < 0 && progress == 0 && progressMessage.isEmpty();
        if (!nothingReported
            && (progress != m_lastProgress || progressMessage != m_lastMessage)) {
            m_lastProgress = progress;
            m_lastMessage = progressMessage;
            emit progressChanged(progress, progressMessage);
        }
        return;
    }

    m_pollTimer->stop();
    if (success && m_lastProgress < 100) {
        m_lastProgress = 100;
        emit progressChanged(100, progressMessage.isEmpty() ? QStringLiteral("完成")
                                                            : progressMessage);
    }
    // Dropped before `finished`, so a handler may start the next job at once.
    if (m_state == state)
        m_state.reset();
    emit finished(success, resultMessage, cancelledResult);
}

} // namespace kr

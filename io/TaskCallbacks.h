// The two callbacks a long job (an import, an export, an evaluation) receives from whoever runs
// it: a progress report that also tells the job to stop, and a cancel query. Both may be empty;
// they are called on the job's own thread.
#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace kr {

// Reports a percentage (clamped to 0 … 100) and a stage text; answers false, recording
// nothing, once cancellation was requested.
using TaskProgress = std::function<bool(int percent, const QString &message)>;
// Whether cancellation was requested.
using TaskCancelled = std::function<bool()>;
// The job: returns its success and may set the error/result text.
using TaskJob =
    std::function<bool(const TaskProgress &progress, const TaskCancelled &cancelled, QString *error)>;

// How a job uses the two callbacks: an empty progress callback lets the job go on, an empty
// cancel query never cancels.
inline bool reportProgress(const TaskProgress &progress, int percent, const QString &message)
{
    return !progress || progress(percent, message);
}
inline bool cancelRequested(const TaskCancelled &cancelled) { return cancelled && cancelled(); }

// A cancel query for tight loops: asks the query only every `interval` calls (a few thousand
// lines, vertices or triangles are well under a millisecond of work), and stays stopped once
// it has seen a request. An empty query never stops.
class CancelCheck
{
public:
    explicit CancelCheck(TaskCancelled cancelled, unsigned interval = 4096)
        : m_cancelled(std::move(cancelled)), m_interval(interval)
    {
    }

    // True once cancellation was seen; asks the query on every interval-th call.
    bool operator()()
    {
        if (++m_calls < m_interval)
            return m_stopped;
        return now();
    }
    // Asks the query at once.
    bool now()
    {
        m_calls = 0;
        if (!m_stopped && m_cancelled && m_cancelled())
            m_stopped = true;
        return m_stopped;
    }
    bool stopped() const { return m_stopped; }

private:
    TaskCancelled m_cancelled;
    unsigned m_interval;
    unsigned m_calls = 0;
    bool m_stopped = false;
};

} // namespace kr

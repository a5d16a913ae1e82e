// The two callbacks a long job (an import, an export, an evaluation) receives from whoever runs
// it: a progress report that also tells the job to stop, and a cancel query. Both may be empty;
// they are called on the job's own thread.
#pragma once

#include <QString>

#include <functional>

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

} // namespace kr

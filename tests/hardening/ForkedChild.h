// Runs a piece of a test in a forked child process: for work that changes process-wide limits
// (the file-size limit), that must be measured on its own (peak memory) or that may be killed.
// The child reports through a pipe and leaves with _exit, so nothing of the parent is torn
// down twice. Only the forking thread lives on in the child: the other threads of a test
// program (Qt Test's watchdog) must hold no lock that the child needs.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kr::test {

struct ChildOutcome {
    bool exited = false;   // the child returned normally (not killed by a signal)
    int exitCode = -1;
    int signal = 0;        // the signal that ended the child, when not exited
    QByteArray report;     // everything the child's work returned
};

// Forks, runs `work` in the child and waits for it. The child exits with code 0 after
// handing the returned bytes to the parent.
ChildOutcome runForked(const std::function<QByteArray()> &work);

// Peak-memory accounting of the calling process, from /proc/self: resetPeakRss() makes the
// peak equal the current resident size (Linux clear_refs), so peakRssKb() afterwards is the
// high-water mark of what followed. -1 when unavailable.
bool resetPeakRss();
qint64 currentRssKb();
qint64 peakRssKb();

} // namespace kr::test

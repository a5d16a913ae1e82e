/*
 * Carries a byte report from a forked child to its parent over a pipe, and reads memory figures
 * from the kernel's status text. The parent drains the pipe before it reaps the child, then turns
 * the wait status into the outcome. The memory functions act on the calling process, so a child
 * must call them inside its own work.
 */
#include "ForkedChild.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace kr::test {

namespace {

qint64 statusFieldKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf(field);
    if (at < 0)
        return -1;
    const qsizetype end = text.indexOf('\n', at);
    const QByteArray value = text.mid(at + qsizetype(std::strlen(field)),
                                      end < 0 ? -1 : end - at - qsizetype(std::strlen(field)));
    bool ok = false;
    // The value is padded and has a unit: "   1234 kB" is trimmed, split at the space and gives
    // 1234.
    const qint64 kb = value.trimmed().split(' ').first().toLongLong(&ok);
    return ok ? kb : -1;
}

} // namespace

ChildOutcome runForked(const std::function<QByteArray()> &work)
{
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        // The defaults stay: exited false with signal 0 means that no child ran.
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray report = work();
        qsizetype done = 0;
        // A pipe may take fewer bytes than offered, so each pass continues at done.
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.constData() + done, size_t(report.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    // Reading comes before waitpid: a child whose report overfills the pipe blocks until it is
    // drained. End of file needs the parent's own write end closed.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            outcome.report.append(buffer, qsizetype(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

bool resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

qint64 currentRssKb()
{
    return statusFieldKb("VmRSS:");
}

qint64 peakRssKb()
{
    return statusFieldKb("VmHWM:");
}

} // namespace kr::test

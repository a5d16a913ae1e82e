/*
 * Picks the files worth holding open and hands their final close to a helper thread.
 */
#include "io/ReplacedFile.h"

#include "geometry/BackgroundRelease.h"

#include <QFile>
#include <QFileDevice>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr {

namespace {

constexpr qint64 kLargeFile = qint64(16) << 20;

} // namespace

ReplacedFile::ReplacedFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
        && status.st_size >= kLargeFile) {
        m_fd = fd;
        return;
    }
    ::close(fd);
}

void ReplacedFile::holdOpen(const QFileDevice &file)
{
    const int fd = file.handle();
    if (m_fd >= 0 || fd < 0)
        return;
    // The duplicate refers to the same open file, so the owner's close no longer drops the last
    // reference.
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

ReplacedFile::~ReplacedFile()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    runInBackground([fd] { ::close(fd); });
}

} // namespace kr

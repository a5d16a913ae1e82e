#include "io/AtomicFile.h"

#include "io/ReplacedFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr {

namespace {

const QLatin1String kTempMarker(".krtmp-");
constexpr int kTempRandomLength = 6;
const char kTempAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

QString systemError(int code)
{
    return qt_error_string(code);
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

QString randomTempPath(const QString &finalPath)
{
    QString candidate = finalPath + kTempMarker;
    for (int i = 0; i < kTempRandomLength; ++i)
        candidate += QLatin1Char(
            kTempAlphabet[QRandomGenerator::global()->bounded(int(sizeof kTempAlphabet - 1))]);
    return candidate;
}

// A temporary file in the making. Where the file system allows, it has no name until its
// content is complete (O_TMPFILE), so a process killed while writing leaves nothing behind;
// it then gets a temporary name just for the rename. Its descriptor carries an exclusive lock
// for as long as it is a temporary, so that a write of the same target in another process
// never takes it for a leftover.
class TempFile
{
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() { discard(); }

    // Creates the file beside `finalPath` with the given permission bits (-1: the default).
    bool create(const QString &finalPath, int mode, int *errorCode)
    {
        if (!createUnnamed(finalPath) && !createNamed(finalPath, errorCode))
            return false;
        if (mode >= 0)
            ::fchmod(m_fd, mode_t(mode));
        return true;
    }

    // Writes all of `size` bytes; false with the reason when the device refuses part of them.
    bool writeAll(const char *data, qint64 size, int *errorCode)
    {
        qint64 written = 0;
        while (written < size) {
            const ssize_t n = ::write(m_fd, data + written,
                                      size_t(qMin<qint64>(size - written, kWritebackStep)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *errorCode = n < 0 ? errno : ENOSPC;
                return false;
            }
            written += n;
            m_size += n;
            startWriteback(false);
        }
        return true;
    }

    // Puts the content on disk before the rename can make it visible under the final name.
    bool sync(int *errorCode)
    {
        startWriteback(true);
        if (::fsync(m_fd) == 0)
            return true;
        *errorCode = errno;
        return false;
    }

    // Renames the file over `finalPath`; the lock goes with the descriptor only afterwards.
    bool commit(const QString &finalPath, int *errorCode)
    {
        if (m_path.isEmpty() && !giveName(finalPath, errorCode))
            return false;
        if (::rename(nativePath(m_path).constData(), nativePath(finalPath).constData()) != 0) {
            *errorCode = errno;
            return false;
        }
        ::close(m_fd);
        m_fd = -1;
        m_path.clear();
        return true;
    }

    // Deletes the file unless it was committed.
    void discard()
    {
        if (m_fd < 0)
            return;
        if (!m_path.isEmpty())
            ::unlink(nativePath(m_path).constData());
        ::close(m_fd);
        m_fd = -1;
        m_path.clear();
    }

private:
    static QByteArray descriptorLink(int fd)
    {
        return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    }

    bool createUnnamed(const QString &finalPath)
    {
#ifdef O_TMPFILE
        // Naming it later goes through /proc: without it, the file is named from the start.
        if (::access("/proc/self/fd", X_OK) != 0)
            return false;
        const QByteArray dir = nativePath(QFileInfo(finalPath).absolutePath());
        const int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        return true;
#else
        Q_UNUSED(finalPath);
        return false;
#endif
    }

    bool createNamed(const QString &finalPath, int *errorCode)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const QString candidate = randomTempPath(finalPath);
            const QByteArray native = nativePath(candidate);
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                *errorCode = errno;
                return false;
            }
            // Another writer's clean-up may have found the name between the creation and the
            // lock and deleted it; then the descriptor no longer belongs to the name.
            struct stat opened {}, named {};
            if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &opened) != 0
                || ::stat(native.constData(), &named) != 0 || opened.st_ino != named.st_ino
                || opened.st_dev != named.st_dev) {
                ::close(fd);
                continue;
            }
            m_fd = fd;
            m_path = candidate;
            return true;
        }
        *errorCode = EEXIST;
        return false;
    }

public:
    // Makes the temporary a second name of the existing file at `existing` (a hard link, no
    // copy). The lock is taken on that file, so no clean-up removes the name meanwhile. Fails
    // where the file system has no hard links or `existing` lies on another one.
    bool createAsLinkTo(const QString &existing, const QString &finalPath)
    {
        const int fd = ::open(nativePath(existing).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {   // held by another writer: copy instead
            ::close(fd);
            return false;
        }
        m_fd = fd;
        int code = 0;
        if (giveName(finalPath, &code))
            return true;
        ::close(fd);
        m_fd = -1;
        return false;
    }

private:
    // Links the unnamed file into the directory under a fresh temporary name.
    bool giveName(const QString &finalPath, int *errorCode)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const QString candidate = randomTempPath(finalPath);
            if (::linkat(AT_FDCWD, descriptorLink(m_fd).constData(), AT_FDCWD,
                         nativePath(candidate).constData(), AT_SYMLINK_FOLLOW)
                == 0) {
                m_path = candidate;
                return true;
            }
            if (errno != EEXIST) {
                *errorCode = errno;
                return false;
            }
        }
        *errorCode = EEXIST;
        return false;
    }

    // Starts putting the bytes written so far on disk while more are produced, a step at a
    // time (`all`: whatever is left), so that the final flush finds little left to do. Left
    // alone, the kernel would hold them back until the flush, which then waits for the whole
    // file. Advice only: a failure here shows up in the flush.
    void startWriteback(bool all)
    {
#ifdef SYNC_FILE_RANGE_WRITE
        const qint64 pending = m_size - m_writebackStart;
        if (pending <= 0 || (!all && pending < kWritebackStep))
            return;
        ::sync_file_range(m_fd, m_writebackStart, pending, SYNC_FILE_RANGE_WRITE);
        m_writebackStart = m_size;
#else
        Q_UNUSED(all);
#endif
    }

    static constexpr qint64 kWritebackStep = qint64(8) << 20;

    int m_fd = -1;
    QString m_path;
    qint64 m_size = 0;            // bytes written
    qint64 m_writebackStart = 0;  // where the bytes not yet sent to the disk begin
};

// Copies the whole file at `from` into `to`.
bool copyFileInto(const QString &from, TempFile &to, int *errorCode)
{
    const int source = ::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        *errorCode = errno;
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *errorCode = errno;
            ok = false;
            break;
        }
        if (n == 0 || !to.writeAll(buffer.constData(), n, errorCode)) {
            ok = n == 0;
            break;
        }
    }
    ::close(source);
    return ok;
}

// The file a write of `path` replaces: symbolic links are followed, so that a link keeps
// pointing at the saved file instead of being replaced by it.
QString resolvedTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

bool isLeftoverName(const QString &name, const QString &targetName)
{
    if (name.size() != targetName.size() + kTempMarker.size() + kTempRandomLength
        || !name.startsWith(targetName)
        || !QStringView(name).mid(targetName.size()).startsWith(kTempMarker))
        return false;
    for (qsizetype i = name.size() - kTempRandomLength; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
              || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    }
    return true;
}

// Deletes one leftover when it is a regular file that no write holds.
void removeIfAbandoned(const QString &path)
{
    const QByteArray native = nativePath(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat(native.constData(), &named) == 0 && named.st_ino == opened.st_ino
        && named.st_dev == opened.st_dev)
        ::unlink(native.constData());
    ::close(fd);
}

void removeLeftoversOf(const QString &target)
{
    const QFileInfo info(target);
    const QString targetName = info.fileName();
    if (targetName.isEmpty())
        return;
    // Names are compared here rather than through a wildcard filter, which would read
    // brackets in the file name as a pattern.
    QDirIterator it(info.absolutePath(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isLeftoverName(it.fileName(), targetName))
            removeIfAbandoned(path);
    }
}

} // namespace

AtomicWriteResult AtomicFile::write(const QString &path, const QByteArray &data, bool makeBackup)
{
    return write(
        path,
        [&data](const AtomicAppend &append, QString *) {
            append(data.constData(), data.size());
            return true;
        },
        makeBackup);
}

AtomicWriteResult AtomicFile::write(const QString &path, const AtomicContent &content,
                                    bool makeBackup)
{
    AtomicWriteResult result;
    if (path.isEmpty()) {
        result.error = QStringLiteral("写入路径为空");
        return result;
    }

    // Create the directory before anything else, so a failure here touches no file at all.
    const QString dir = QFileInfo(path).absolutePath();
    if (!dir.isEmpty() && !QDir().mkpath(dir)) {
        result.error = QStringLiteral("无法创建目录：%1").arg(dir);
        return result;
    }

    // Every refusal comes before the first file is touched: a refused write leaves the target,
    // its ".bak" and the directory as they were.
    const QString target = resolvedTarget(path);
    const QFileInfo existing(target);
    const QByteArray nativeTarget = nativePath(target);
    int mode = -1;
    if (existing.exists()) {
        struct stat status {};
        if (::stat(nativeTarget.constData(), &status) == 0)
            mode = int(status.st_mode & 07777);
        if (existing.isDir()) {
            result.error = QStringLiteral("无法写入文件：%1").arg(systemError(EISDIR));
            return result;
        }
        if (::access(nativeTarget.constData(), W_OK) != 0) {
            result.error = QStringLiteral("无法写入文件：%1").arg(systemError(errno));
            return result;
        }
    }

    // The previous version is set aside first, but only takes the ".bak" name once the new
    // content is safely on disk. The target is never changed in place (a new file is renamed
    // over it), so a second name of the old file is a complete copy at no cost; where hard
    // links are not possible the bytes are copied.
    const QString bak = backupPath(path);
    TempFile backup;
    bool backupReady = false;
    if (makeBackup && existing.isFile() && existing.size() > 0) {
        result.backupAttempted = true;
        int code = 0;
        backupReady = backup.createAsLinkTo(target, bak);
        if (!backupReady) {
            backupReady = backup.create(bak, mode, &code) && copyFileInto(target, backup, &code)
                          && backup.sync(&code);
        }
        if (!backupReady)
            backup.discard();
    }
    const auto backupFailed = [&result, &bak] {
        result.backupOk = false;
        result.warning = QStringLiteral("上一版备份失败（%1），本次保存没有 .bak 可回退")
                             .arg(QFileInfo(bak).fileName());
    };
    if (result.backupAttempted && !backupReady)
        backupFailed();

    // From here on a failure keeps the old ".bak": whatever copy was made is withdrawn.
    const auto failWith = [&result](const QString &error) {
        result.error = error;
        if (result.backupAttempted)
            result.backupOk = false;
        return result;
    };
    TempFile file;
    int code = 0;
    if (!file.create(target, mode, &code))
        return failWith(QStringLiteral("无法写入文件：%1").arg(systemError(code)));
    bool appendFailed = false;
    const AtomicAppend append = [&](const char *data, qint64 size) {
        if (!appendFailed && size > 0 && !file.writeAll(data, size, &code))
            appendFailed = true;
        return !appendFailed;
    };
    QString refusal;
    const bool produced = content ? content(append, &refusal) : true;
    if (appendFailed)
        return failWith(QStringLiteral("写入内容不完整：%1").arg(systemError(code)));
    if (!produced)
        return failWith(refusal);
    if (!file.sync(&code))
        return failWith(QStringLiteral("提交文件失败：%1").arg(systemError(code)));

    // The ".bak" first: from now on, whenever the target holds the new content, the ".bak"
    // holds the version before it.
    if (backupReady) {
        ReplacedFile olderBackup(bak);
        if (!backup.commit(bak, &code)) {
            backup.discard();
            backupFailed();
        }
    }
    ReplacedFile previous(target);
    if (!file.commit(target, &code)) {
        result.error = QStringLiteral("提交文件失败：%1").arg(systemError(code));
        return result;
    }
    result.ok = true;
    removeLeftovers(path);
    return result;
}

void AtomicFile::removeLeftovers(const QString &path)
{
    if (path.isEmpty())
        return;
    removeLeftoversOf(resolvedTarget(path));
    removeLeftoversOf(backupPath(path));
}

bool AtomicFile::read(const QString &path, QByteArray &out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法打开文件：%1").arg(file.errorString());
        return false;
    }
    out = file.readAll();
    // A read error part-way through must not pass truncated bytes off as the file.
    if (file.error() == QFileDevice::NoError)
        return true;
    out.clear();
    if (error)
        *error = QStringLiteral("读取失败：%1").arg(file.errorString());
    return false;
}

QString AtomicFile::backupPath(const QString &path)
{
    return path + QStringLiteral(".bak");
}

bool AtomicFile::exists(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace kr

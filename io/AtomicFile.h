// Whole-file writes that never leave a half-written file behind, and whole-file reads with
// uniform error texts. A write goes to a temporary file that replaces the target only once
// everything is on disk, optionally keeping the previous version as "<path>.bak". Stateless.
// Temporary files sit beside the file they will replace. Where the file system allows, they
// have no name until their content is complete, so a process killed while writing leaves
// nothing; otherwise, and just before the rename, they are named "<file name>.krtmp-" plus 6
// characters from a-z and 0-9. A killed write leaves at most its own and its ".bak"'s, and
// the next successful write of the same target removes them. Linux (POSIX calls, /proc).
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace kr {

struct AtomicWriteResult
{
    bool ok = false;              // the new content is in place
    bool backupAttempted = false; // a backup of the previous version was tried
    bool backupOk = true;         // the backup succeeded, or none was tried
    QString error;                // why `ok` is false
    QString warning;              // backup failure text, set even when the write succeeds
};

// Appends bytes to the new file of a streamed write; false once the file refused some of
// them (the write has failed then, and further bytes are ignored).
using AtomicAppend = std::function<bool(const char *data, qint64 size)>;
// Produces the whole new content through `append`, in order. Returning false refuses the write
// with the reason in `error`: nothing is replaced, the ".bak" included.
using AtomicContent = std::function<bool(const AtomicAppend &append, QString *error)>;

class AtomicFile
{
public:
    // Creates the directory chain, refuses a target it could not replace (a directory, an
    // existing file without write permission) before touching any file, then:
    // 1. when `makeBackup` is set and the target is a non-empty file, copies it to a temporary
    //    file beside backupPath(path);
    // 2. writes `data` to a temporary file beside the target and flushes it to disk;
    // 3. renames the backup copy over the ".bak" (one generation, replaced each time), then
    //    the new content over the target.
    // So the target is always its complete old or complete new content, and the ".bak" is
    // always a complete earlier version: a failed write leaves both as they were. A symbolic
    // link at `path` is followed; the link itself stays.
    // Errors: "写入路径为空", "无法创建目录：%1", "无法写入文件：%1", "写入内容不完整：%1",
    // "提交文件失败：%1". Backup warning: "上一版备份失败（%1），本次保存没有 .bak 可回退"
    // with the ".bak" file name; `backupOk` is false when the ".bak" was not replaced, also
    // when the write failed after a good copy (no warning then: the old ".bak" is kept).
    static AtomicWriteResult write(const QString &path, const QByteArray &data, bool makeBackup);

    // The same, with content that is produced while it is written, so that it never has to be
    // held whole. A refusal by `content` fails with its error text and touches no file (a
    // refusal after a failed append reports the append's "写入内容不完整：%1").
    static AtomicWriteResult write(const QString &path, const AtomicContent &content,
                                   bool makeBackup);

    // Deletes what interrupted writes of `path` and of its ".bak" left behind (temporary files
    // named as described above, that no running write holds). Nothing else is touched. write()
    // does this after every success; owners that delete their file call it too.
    static void removeLeftovers(const QString &path);

    // Whole file into `out`. An empty file reads as empty data; a read error part-way through
    // fails and leaves `out` empty. Errors: "无法打开文件：%1", "读取失败：%1".
    static bool read(const QString &path, QByteArray &out, QString *error = nullptr);

    // path + ".bak"
    static QString backupPath(const QString &path);
    // Whether a file or directory exists at `path`.
    static bool exists(const QString &path);
};

} // namespace kr

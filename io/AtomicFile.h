// Whole-file writes that never leave a half-written file behind, and whole-file reads with
// uniform error texts. A write goes to a temporary file that replaces the target only once
// everything is on disk, optionally keeping the previous version as "<path>.bak". Stateless.
#pragma once

#include <QByteArray>
#include <QString>

namespace kr {

struct AtomicWriteResult
{
    bool ok = false;              // the new content is in place
    bool backupAttempted = false; // a backup of the previous version was tried
    bool backupOk = true;         // the backup succeeded, or none was tried
    QString error;                // why `ok` is false
    QString warning;              // backup failure text, set even when the write succeeds
};

class AtomicFile
{
public:
    // Creates the directory chain, copies a non-empty existing file to backupPath(path) when
    // `makeBackup` is set (one generation, replaced each time), then writes through QSaveFile.
    // Errors: "写入路径为空", "无法创建目录：%1", "无法写入文件：%1", "写入内容不完整：%1",
    // "提交文件失败：%1". Backup warning: "上一版备份失败（%1），本次保存没有 .bak 可回退"
    // with the ".bak" file name. On any error the target keeps its old content.
    static AtomicWriteResult write(const QString &path, const QByteArray &data, bool makeBackup);

    // Whole file into `out`. An empty file reads as empty data; a read error part-way through
    // fails and leaves `out` empty. Errors: "无法打开文件：%1", "读取失败：%1".
    static bool read(const QString &path, QByteArray &out, QString *error = nullptr);

    // path + ".bak"
    static QString backupPath(const QString &path);
    // Whether a file or directory exists at `path`.
    static bool exists(const QString &path);
};

} // namespace kr

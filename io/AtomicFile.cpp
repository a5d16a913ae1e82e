#include "io/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kr {

AtomicWriteResult AtomicFile::write(const QString &path, const QByteArray &data, bool makeBackup)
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

    // The copy is taken before the new content is written, so after a successful backed-up
    // write the ".bak" holds exactly the previous version. A directory at `path` is not a
    // previous version: the write below refuses it anyway.
    const QFileInfo target(path);
    if (makeBackup && target.isFile() && target.size() > 0) {
        result.backupAttempted = true;
        const QString bak = backupPath(path);
        QFile::remove(bak);
        if (!QFile::copy(path, bak)) {
            result.backupOk = false;
            result.warning = QStringLiteral("上一版备份失败（%1），本次保存没有 .bak 可回退")
                                 .arg(QFileInfo(bak).fileName());
        }
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("无法写入文件：%1").arg(file.errorString());
        return result;
    }
    // A device may accept less than asked without an error; keep going until it refuses, so
    // that the message carries the device's real reason (a full disk, a size limit).
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 n = file.write(data.constData() + written, data.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != data.size()) {
        result.error = QStringLiteral("写入内容不完整：%1").arg(file.errorString());
        file.cancelWriting();
        return result;
    }
    if (!file.commit()) {
        result.error = QStringLiteral("提交文件失败：%1").arg(file.errorString());
        return result;
    }
    result.ok = true;
    return result;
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

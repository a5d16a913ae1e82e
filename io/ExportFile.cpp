#include "io/ExportFile.h"

namespace kr {

bool openExportFile(QSaveFile &file, const char *kind, QString *error)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        return true;
    if (error)
        *error = QStringLiteral("无法写入 %1：%2").arg(QLatin1String(kind), file.errorString());
    return false;
}

bool finishExportFile(QSaveFile &file, bool written, const QString &writeError, const char *kind,
                      QString *error)
{
    if (!written) {
        if (error)
            *error = writeError;
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("提交 %1 失败：%2").arg(QLatin1String(kind), file.errorString());
        return false;
    }
    return true;
}

} // namespace kr

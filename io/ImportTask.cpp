#include "io/ImportTask.h"

#include <QFileInfo>

namespace kr {

namespace {

// An empty progress callback lets the job go on; an empty cancel query never cancels.
bool report(const TaskProgress &progress, int percent, const QString &message)
{
    return !progress || progress(percent, message);
}

bool isCancelled(const TaskCancelled &cancelled)
{
    return cancelled && cancelled();
}

} // namespace

bool ImportTask::runObj(const QString &path, ObjImportResult &result,
                        const TaskProgress &progress, const TaskCancelled &cancelled,
                        QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("导入路径为空");
        return false;
    }
    if (!report(progress, 5, QStringLiteral("读取并解析 %1").arg(QFileInfo(path).fileName())))
        return false;
    if (isCancelled(cancelled))
        return false;
    QString readerError;
    if (!ObjIO::importFile(path, result, &readerError)) {
        if (error)
            *error = readerError.isEmpty() ? QStringLiteral("OBJ 解析失败") : readerError;
        return false;
    }
    if (!report(progress, 90, QStringLiteral("准备写入场景")))
        return false;
    if (isCancelled(cancelled))
        return false;
    report(progress, 100, QStringLiteral("完成"));
    return true;
}

} // namespace kr

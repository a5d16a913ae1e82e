/*
 * Runs one OBJ import as a cancellable job, with progress reported only before and after the
 * parse, so it stands at 5 while ObjIO reads the file.
 */
#include "io/ImportTask.h"

#include <QFileInfo>

namespace kr {

bool ImportTask::runObj(const QString &path, ObjImportResult &result,
                        const TaskProgress &progress, const TaskCancelled &cancelled,
                        QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("导入路径为空");
        return false;
    }
    if (!reportProgress(progress, 5, QStringLiteral("读取并解析 %1").arg(QFileInfo(path).fileName())))
        return false;
    if (cancelRequested(cancelled))
        return false;
    QString readerError;
    // The reader resets `result` before it opens the file, so earlier contents are lost even when
    // opening fails.
    if (!ObjIO::importFile(path, result, &readerError, cancelled)) {
        // A parse stopped by the cancel request says nothing; the runner reports it.
        if (readerError.isEmpty() && cancelRequested(cancelled))
            return false;
        if (error)
            *error = readerError.isEmpty() ? QStringLiteral("OBJ 解析失败") : readerError;
        return false;
    }
    if (!reportProgress(progress, 90, QStringLiteral("准备写入场景")))
        return false;
    if (cancelRequested(cancelled))
        return false;
    // The answer is ignored: `result` is complete by now, so a refusal here no longer fails the
    // import.
    reportProgress(progress, 100, QStringLiteral("完成"));
    return true;
}

} // namespace kr

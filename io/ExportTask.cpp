/*
 * Runs an export in two phases: it evaluates every visible mesh object, then hands the same scene
 * to the OBJ or glTF writer. Nothing is written during the first phase, and its results stay in
 * the scene's cache for the second. Cancellation travels as false with an untouched error text,
 * while real failures go through fail(), so the caller tells them apart by the message.
 */
#include "io/ExportTask.h"

#include "io/GltfIO.h"
#include "io/ObjIO.h"
#include "scene/Scene.h"

#include <algorithm>

namespace kr {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

QString ExportTask::formatLabel(ExportFormat format)
{
    return format == ExportFormat::Obj ? QStringLiteral("OBJ") : QStringLiteral("glTF 2.0");
}

bool ExportTask::run(Scene &scene, ExportFormat format, const QString &path,
                     const TaskProgress &progress, const TaskCancelled &cancelled, QString *error,
                     QStringList *warnings)
{
    if (!reportProgress(progress, 2, QStringLiteral("收集可见对象")))
        return false;
    if (path.isEmpty())
        return fail(error, QStringLiteral("导出路径为空"));
    const QList<SceneNodePtr> nodes = scene.visibleMeshNodes();
    if (nodes.isEmpty())
        return fail(error, QStringLiteral("场景中没有可导出的可见网格对象"));

    // Evaluate every object before anything is written: a failure then leaves no file behind,
    // and the writers below find the results in the scene's cache.
    const int count = int(nodes.size());
    int withFaces = 0;
    for (int i = 0; i < count; ++i) {
        if (cancelRequested(cancelled))
            return false;
        // Evaluation fills 5 to 74 percent, below the 80 reported for writing: with 4 objects the
        // last one (i = 3) gives int(52.5) + 5 = 57.
        const int percent = int(i * 70.0 / std::max(count, 1)) + 5;
        if (!reportProgress(progress, percent, QStringLiteral("求值几何 %1/%2").arg(i + 1).arg(count)))
            return false;
        const SceneNode &node = *nodes.at(i);
        // The evaluation itself asks the cancel query, so a long stack stops part-way.
        const EvaluationResult &result = scene.effectiveMeshResult(node.id, cancelled);
        // The second test catches a request that arrived when the evaluation had already finished,
        // before its result is judged or turned into a warning.
        if (result.status == EvaluationStatus::Cancelled || cancelRequested(cancelled))
            return false;
        if (result.status == EvaluationStatus::Failed) {
            return fail(error, QStringLiteral("对象“%1”求值失败：%2；已中止导出，未写入任何文件")
                                   .arg(node.name, result.message));
        }
        if (result.status == EvaluationStatus::Degraded && warnings) {
            warnings->append(
                QStringLiteral("%1：%2").arg(node.name, result.notes.join(QStringLiteral("；"))));
        }
        if (!result.mesh.faces.isEmpty())
            ++withFaces;
    }
    // Single empty results are tolerated; the export is refused only when no object has a face.
    if (withFaces == 0) {
        return fail(error,
                    QStringLiteral("所有可见对象的求值结果都为空（例如布尔差集为空），没有可导出的几何"));
    }

    if (!reportProgress(progress, 80, QStringLiteral("写入 %1 文件").arg(formatLabel(format))))
        return false;
    QString writerError;
    const bool written = format == ExportFormat::Obj
                             ? ObjIO::exportScene(scene, path, &writerError, cancelled)
                             : GltfIO::exportScene(scene, path, &writerError, cancelled);
    // The error text is tested first, so a writer's real failure is still reported when a cancel
    // request arrives at the same time.
    if (!written) {
        // A writer stopped by the cancel request says nothing; the runner reports it.
        if (writerError.isEmpty() && cancelRequested(cancelled))
            return false;
        return fail(error, writerError.isEmpty() ? QStringLiteral("导出失败（未提供原因）")
                                                 : writerError);
    }
    // The answer is ignored on purpose: the writer has already succeeded, so a refusal here must
    // not turn the export into a failure.
    reportProgress(progress, 100, QStringLiteral("完成"));
    return true;
}

} // namespace kr

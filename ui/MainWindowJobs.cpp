// Background import and export jobs with their progress dialog, and the synchronous export
// used by automation. A job belongs to the window, not to its dialog: the runner's signals are
// handled with the window as context, and the dialog is only told about progress and outcome
// while it still exists. Closing the dialog hides the progress; only "取消" stops a job.
#include "ui/MainWindow.h"

#include "io/ExportTask.h"
#include "io/ImportTask.h"
#include "io/ObjIO.h"
#include "scene/MaterialCommands.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/TaskRunner.h"
#include "ui/TaskDialog.h"
#include "viewport/Viewport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QUndoStack>

#include <memory>

namespace kr {

namespace {

// Import and export from the menus pick a path, open a progress dialog and hand the work to the
// window's one shared task runner, which reports back through signals. The worker half of an
// import fills a shared result without touching the scene; the scene changes later, in the
// completion handler. An export reads a detached copy of the scene, so editing can go on
// meanwhile. Each run connects its handlers before starting the runner and drops them on
// completion or when the start is refused. The synchronous export skips the runner and the dialog
// but still writes history.
const char *const kBusyMessage = "已有后台任务在运行，请等待完成或先取消";

// Formats with one decimal, so 1234 ms gives "1.2" and 40 ms gives "0.0".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

// The history key of an export. Every format other than Obj maps to the glTF key. The self-test
// searches the history for "export.obj", so changing that string breaks its check.
QString exportKind(int format)
{
    return format == int(ExportFormat::Obj) ? QStringLiteral("export.obj")
                                            : QStringLiteral("export.gltf");
}

// What the two runner connections of one run share: the run's clock and the connections
// themselves, so the completion handler can drop both.
struct JobRun {
    QElapsedTimer clock;
    QMetaObject::Connection progress;
    QMetaObject::Connection finished;

    // The runner outlives a run and serves the next one, so handlers left connected would also
    // receive that job's progress and outcome. The finished handler captures this struct as well;
    // disconnecting lets go of that capture.
    void disconnect()
    {
        QObject::disconnect(progress);
        QObject::disconnect(finished);
    }
};

} // namespace

// True means a path was chosen and passed on, not that the import worked. A busy runner or a
// failed parse is reported later, through the dialog.
bool MainWindow::importObj()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("导入 OBJ"), settings.lastDirectory(),
        QStringLiteral("Wavefront OBJ (*.obj);;所有文件 (*.*)"));
    if (path.isEmpty())
        return false;
    auto *dialog = new TaskDialog(QStringLiteral("导入 OBJ"), this);
    // The dialog deletes itself when closed, possibly in the middle of a job, which is why the job
    // code keeps it in a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    attachTaskDialog(dialog);
    // Runs before show(), so a refusal such as a busy runner is already set on the dialog when it
    // appears.
    runImportJob(path, dialog);
    dialog->show();
    return true;
}

bool MainWindow::exportObj()
{
    return exportWithDialog(int(ExportFormat::Obj));
}

bool MainWindow::exportGltf()
{
    return exportWithDialog(int(ExportFormat::Gltf));
}

// Shared by both export commands. As with the import, true says that the request was passed on,
// not that a file was written.
bool MainWindow::exportWithDialog(int format)
{
    const bool obj = format == int(ExportFormat::Obj);
    const QString suffix = obj ? QStringLiteral(".obj") : QStringLiteral(".gltf");
    const QString caption = obj ? QStringLiteral("导出 OBJ") : QStringLiteral("导出 glTF 2.0");
    // completeBaseName() strips just the last suffix: a scene saved as selftest.korvantis.json is
    // offered as selftest.korvantis.obj.
    const QString name = currentFile.isEmpty()
                             ? QStringLiteral("korvantis") + suffix
                             : QFileInfo(currentFile).completeBaseName() + suffix;
    const QString start = QDir(settings.lastDirectory()).filePath(name);
    QString path = QFileDialog::getSaveFileName(
        this, caption, start,
        obj ? QStringLiteral("Wavefront OBJ (*.obj)") : QStringLiteral("glTF 2.0 (*.gltf)"));
    if (path.isEmpty())
        return false;
    // The file dialog may return a bare name: "part" becomes "part.obj", while a name that already
    // has a suffix is kept as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += suffix;
    auto *dialog = new TaskDialog(caption, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    attachTaskDialog(dialog);
    runExportJob(format, path, dialog);
    dialog->show();
    return true;
}

// Called once per dialog, outside the run methods: a retry runs again with the same dialog, and
// connecting there would add another cancel handler each time.
void MainWindow::attachTaskDialog(TaskDialog *dialog)
{
    if (dialog)
        connect(dialog, &TaskDialog::cancelRequested, this, [this] {
            if (taskRunner)
                taskRunner->cancel();
        });
}

// Starts one import run on a dialog that may be fresh or, on a retry, already used. Each call
// makes its own clock, connections and result, so nothing from a failed attempt carries over.
void MainWindow::runImportJob(const QString &path, TaskDialog *dialog)
{
    if (!dialog)
        return;
    // Must come before the connections below: handlers attached while another job runs would take
    // that job's outcome for their own.
    if (taskRunner->isRunning()) {
        dialog->showFailure(QString::fromUtf8(kBusyMessage));
        return;
    }
    const QPointer<TaskDialog> shown(dialog);
    dialog->beginRun();
    // The handler is stored on the dialog and may run much later, so it holds the path by value
    // and checks that the dialog still exists.
    dialog->setRetryHandler([this, path, shown] {
        if (shown)
            runImportJob(path, shown);
    });

    auto run = std::make_shared<JobRun>();
    run->clock.start();
    // Filled by the worker and read once the finished signal arrives. Both lambdas share
    // ownership, so it lives on whichever of them is released first.
    auto result = std::make_shared<ObjImportResult>();
    // The window, not the dialog, is the context: the job completes when the dialog is gone.
    run->progress = connect(taskRunner, &TaskRunner::progressChanged, this,
                            [shown](int percent, const QString &stage) {
                                if (shown)
                                    shown->setProgress(percent, stage);
                            });
    // Connected before start(), so that even a very short job cannot finish unheard.
    run->finished = connect(taskRunner, &TaskRunner::finished, this,
                            [this, run, result, path, shown](bool success, const QString &message,
                                                             bool cancelled) {
                                // Drop the connections first: finishing can open a modal message
                                // box, whose event loop may let another job start and finish while
                                // this handler is still on the stack.
                                run->disconnect();
                                finishImportJob(*result, path, shown.data(), run->clock.elapsed(),
                                                success, message, cancelled);
                            });
    dialog->setProgress(0, QStringLiteral("准备导入"));

    const bool started = taskRunner->start(
        QStringLiteral("导入 OBJ：%1").arg(QFileInfo(path).fileName()),
        [path, result](const TaskProgress &progress, const TaskCancelled &cancelled,
                       QString *error) {
            return ImportTask::runObj(path, *result, progress, cancelled, error);
        });
    if (!started) {
        // No job was started, so these handlers would otherwise stay attached and answer for the
        // next run.
        run->disconnect();
        dialog->showFailure(QStringLiteral("无法启动后台任务"));
    }
}

// Runs in the window's thread, so it may change the scene and widgets. On success the scene is
// updated first, then the dialog, then the history; dialog is null if the user closed it.
void MainWindow::finishImportJob(const ObjImportResult &result, const QString &path,
                                 TaskDialog *dialog, qint64 elapsedMs, bool success,
                                 const QString &message, bool cancelled)
{
    const QString kind = QStringLiteral("import.obj");
    if (success) {
        addImportedObjects(result, path);
        const int objects = int(result.objects.size());
        const int materials = int(result.materials.size());
        if (dialog)
            dialog->showSuccess(QStringLiteral("已导入 %1 个对象、%2 个材质（%3 秒）")
                                    .arg(objects)
                                    .arg(materials)
                                    .arg(seconds(elapsedMs)));
        recordHistory(kind, path, true, elapsedMs,
                      QStringLiteral("%1 个对象、%2 个材质").arg(objects).arg(materials),
                      QString());
        refreshHistoryPanel();
        // The repair notice waits until the outcome is shown and recorded.
        showImportRepairs(result);
        return;
    }
    // Without its dialog the outcome still reaches the user, in the status bar.
    if (cancelled) {
        // This holds because the worker wrote to the shared result alone; the scene is changed in
        // the success branch.
        const QString text = QStringLiteral("已取消，未修改当前场景");
        if (dialog)
            dialog->showFailure(text);
        else
            showWarning(QStringLiteral("导入 OBJ：%1").arg(text));
        recordHistory(kind, path, false, elapsedMs, QStringLiteral("用户取消"),
                      QStringLiteral("取消"));
    } else {
        if (dialog)
            dialog->showFailure(message);
        else
            showError(QStringLiteral("导入 OBJ 失败：%1").arg(message));
        recordHistory(kind, path, false, elapsedMs, message, QStringLiteral("解析"));
    }
    refreshHistoryPanel();
}

// Applies an already parsed import without a job: same scene change and repair notice, but no
// dialog outcome and no history entry.
void MainWindow::applyImportedObj(const ObjImportResult &result, const QString &path)
{
    addImportedObjects(result, path);
    showImportRepairs(result);
}

void MainWindow::addImportedObjects(const ObjImportResult &result, const QString &path)
{
    scene->setSelectionMode(SelectionMode::Object);
    // Taken before any material is pushed: it is the offset from the file's material slots to the
    // scene's.
    const int firstMaterial = scene->materialCount();

    // One macro: a single undo takes every imported material and object away.
    undoStack->beginMacro(QStringLiteral("导入 OBJ：%1").arg(QFileInfo(path).fileName()));
    // The file's default material is added on every import, like each of its own materials,
    // so the faces of each import keep the colours that import brought.
    for (const Material &material : result.materials)
        undoStack->push(new AddMaterialCommand(scene, material));
    // Valid only after the loop, since push() executes each command at once and the count grows
    // with it.
    const int lastMaterial = scene->materialCount() - 1;
    QString firstId;
    for (const ObjObject &object : result.objects) {
        Mesh mesh = object.mesh;
        // With 3 materials in the scene and 2 in the file, firstMaterial is 3 and lastMaterial 4:
        // slot 1 becomes 4, and an out-of-range slot 5 gives 8, clamped to 4.
        for (int &slot : mesh.faceMaterials)
            slot = qBound(0, firstMaterial + slot, lastMaterial);
        SceneNodePtr node = scene->makeMeshNode(object.name, mesh, QString());
        if (firstId.isEmpty())
            firstId = node->id;
        undoStack->push(new AddNodeCommand(scene, node, QString(), -1, false,
                                           QStringLiteral("导入 OBJ 对象")));
    }
    undoStack->endMacro();

    // The first imported object becomes the selection; a file without objects leaves the selection
    // as it was.
    if (!firstId.isEmpty())
        scene->setSelectedNodes({firstId}, firstId);
    viewport->frameAll();
    updateStatistics();
    syncSelectionUi();
    updateWelcomeOverlay();
    settings.setLastDirectory(QFileInfo(path).absolutePath());

    const QString repairs = result.repairSummary.isEmpty()
                                ? QString()
                                : QStringLiteral("；") + result.repairSummary;
    showStatus(QStringLiteral("已导入 %1 个对象、%2 个材质%3")
                   .arg(result.objects.size())
                   .arg(result.materials.size())
                   .arg(repairs));
}

// Modal, so callers put it last, after the scene and the status text are up to date.
void MainWindow::showImportRepairs(const ObjImportResult &result)
{
    if (!result.repairSummary.isEmpty())
        QMessageBox::warning(this, QStringLiteral("OBJ 已导入，存在修复项"), result.repairSummary);
}

// Follows the import run, with one extra step: the scene is copied here, before the worker starts,
// so the file shows the scene as it was at this moment.
void MainWindow::runExportJob(int format, const QString &path, TaskDialog *dialog)
{
    if (!dialog)
        return;
    if (taskRunner->isRunning()) {
        dialog->showFailure(QString::fromUtf8(kBusyMessage));
        return;
    }
    // The copy is made on the calling thread and blocks the window while it lasts. The cursor is
    // restored before the null check, so the failure path does not leave it waiting.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const std::shared_ptr<Scene> snapshot = scene->cloneDetached();
    QGuiApplication::restoreOverrideCursor();
    if (!snapshot) {
        dialog->showFailure(QStringLiteral("无法创建场景快照"));
        return;
    }
    // What the file will hold, counted now: objects added while it is written are not in it.
    const int meshCount = snapshot->meshNodeCount();

    const QPointer<TaskDialog> shown(dialog);
    dialog->beginRun();
    dialog->setRetryHandler([this, format, path, shown] {
        if (shown)
            runExportJob(format, path, shown);
    });

    auto run = std::make_shared<JobRun>();
    run->clock.start();
    // Collects what the exporter had to degrade. The worker appends through a raw pointer; the
    // shared captures keep the list alive until the completion handler has read it.
    auto warnings = std::make_shared<QStringList>();
    run->progress = connect(taskRunner, &TaskRunner::progressChanged, this,
                            [shown](int percent, const QString &stage) {
                                if (shown)
                                    shown->setProgress(percent, stage);
                            });
    run->finished = connect(
        taskRunner, &TaskRunner::finished, this,
        [this, run, warnings, format, path, meshCount, shown](bool success, const QString &message,
                                                              bool cancelled) {
            run->disconnect();
            finishExportJob(format, path, shown.data(), run->clock.elapsed(), meshCount, *warnings,
                            success, message, cancelled);
        });
    dialog->setProgress(0, QStringLiteral("准备导出"));

    const ExportFormat exportFormat = ExportFormat(format);
    // The job keeps the snapshot alive for as long as the worker runs.
    const bool started = taskRunner->start(
        QStringLiteral("导出 %1").arg(ExportTask::formatLabel(exportFormat)),
        [snapshot, exportFormat, path, warnings](const TaskProgress &progress,
                                                 const TaskCancelled &cancelled, QString *error) {
            return ExportTask::run(*snapshot, exportFormat, path, progress, cancelled, error,
                                   warnings.get());
        });
    if (!started) {
        run->disconnect();
        dialog->showFailure(QStringLiteral("无法启动后台任务"));
    }
}

// Reports one finished export. The target directory is remembered whatever the outcome, so a retry
// through the file dialog starts there.
void MainWindow::finishExportJob(int format, const QString &path, TaskDialog *dialog,
                                 qint64 elapsedMs, int meshCount, const QStringList &warnings,
                                 bool success, const QString &message, bool cancelled)
{
    const QString kind = exportKind(format);
    const QString label = ExportTask::formatLabel(ExportFormat(format));
    const QString fileName = QFileInfo(path).fileName();
    settings.setLastDirectory(QFileInfo(path).absolutePath());
    if (success) {
        if (dialog)
            dialog->showSuccess(
                QStringLiteral("已写入 %1（%2 秒）").arg(fileName, seconds(elapsedMs)));
        // A degraded export still counts as a success. With warnings "a" and "b", the status bar
        // shows the count 2 and "a", while the history keeps "a / b".
        if (!warnings.isEmpty()) {
            showWarning(QStringLiteral("已导出 %1，但有 %2 处降级：%3")
                            .arg(fileName)
                            .arg(warnings.size())
                            .arg(warnings.first()));
            recordHistory(kind, path, true, elapsedMs,
                          QStringLiteral("导出 %1 个网格对象；降级 %2 处：%3")
                              .arg(meshCount)
                              .arg(warnings.size())
                              .arg(warnings.join(QStringLiteral(" / "))),
                          QStringLiteral("降级"));
        } else {
            showStatus(QStringLiteral("已导出 %1：%2").arg(label, path));
            recordHistory(kind, path, true, elapsedMs,
                          QStringLiteral("导出 %1 个网格对象").arg(meshCount), QString());
        }
    } else if (cancelled) {
        const QString text = QStringLiteral("已取消，未写入文件");
        if (dialog)
            dialog->showFailure(text);
        else
            showWarning(QStringLiteral("导出 %1：%2").arg(label, text));
        recordHistory(kind, path, false, elapsedMs, QStringLiteral("用户取消"),
                      QStringLiteral("取消"));
    } else {
        if (dialog)
            dialog->showFailure(message);
        else
            showError(QStringLiteral("导出 %1 失败：%2").arg(label, message));
        recordHistory(kind, path, false, elapsedMs, message, QStringLiteral("导出"));
    }
    refreshHistoryPanel();
}

// Blocks until the file is written and ignores the runner, so it takes no part in the busy check.
// error may be null and is written only on failure, so a caller reusing a string should clear it
// first, as the self-test does.
bool MainWindow::exportSceneFile(int format, const QString &path, QString *error)
{
    const std::shared_ptr<Scene> snapshot = scene->cloneDetached();
    if (!snapshot) {
        if (error)
            *error = QStringLiteral("无法创建场景快照");
        return false;
    }
    QString message;
    // The empty callbacks mean no progress reports and no way to cancel. The message goes to a
    // local first, so the history gets it even when the caller passed no error pointer.
    const bool ok = ExportTask::run(*snapshot, ExportFormat(format), path, {}, {}, &message);
    if (!ok && error)
        *error = message;
    // The duration is recorded as 0 because this path is not timed.
    recordHistory(exportKind(format), path, ok, 0,
                  ok ? QStringLiteral("同步导出（自动化验证）") : message, QString());
    refreshHistoryPanel();
    return ok;
}

} // namespace kr

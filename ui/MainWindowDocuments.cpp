// Document workflows: new, open with the backup fallback, save, save as, recent files, the
// unsaved-changes prompt and the shutdown sequence. Everything runs on the user-interface
// thread; a load goes into a scratch scene first, so a failed open never touches the document.
#include "ui/MainWindow.h"

#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "services/TaskRunner.h"
#include "viewport/Viewport.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>

#include <limits>

namespace kr {

namespace {

// Shared by openScene and openRecentFile, so a failed open has the same title whichever way the
// user started it.
const QString kOpenFailedTitle = QStringLiteral("打开场景失败");
const QString kReadStage = QStringLiteral("读取");
// The history entry written in closeEvent spells this limit out as 1.5 seconds in its text, so a
// change here needs the same change there.
constexpr int kShutdownTaskWaitMs = 1500;

// Brings a 64-bit duration into the range of the int field in a history entry. With a 32-bit int,
// -5 becomes 0 and 3000000000 becomes 2147483647, where a plain cast could turn a long run into a
// negative number.
int clampedMs(qint64 ms)
{
    return int(qBound(qint64(0), ms, qint64(std::numeric_limits<int>::max())));
}

} // namespace

// Builds one entry stamped with the current time and appends it. A failed append is logged and not
// reported to the caller, so trouble with the history does not stop an open or a save. The panel
// is not redrawn here; callers that want the entry to show call refreshHistoryPanel afterwards.
void MainWindow::recordHistory(const QString &kind, const QString &target, bool success,
                               qint64 durationMs, const QString &detail, const QString &stage)
{
    HistoryEntry entry;
    entry.timestamp = QDateTime::currentDateTime();
    entry.kind = kind;
    entry.target = target;
    entry.success = success;
    entry.durationMs = clampedMs(durationMs);
    entry.detail = detail;
    entry.stage = stage;
    QString error;
    if (!history.append(entry, &error))
        qWarning("Korvantis history append failed: %s", qUtf8Printable(error));
}

// Common last step of newEmptyScene and openSceneFile. Call it after the scene's content, the
// current path and the dirty state have been replaced, because what it refreshes is taken from
// them; the welcome overlay, for one, depends on the number of mesh nodes.
void MainWindow::refreshDocumentViews()
{
    scene->setSelectionMode(SelectionMode::Object);
    viewport->frameAll();
    updateStatistics();
    syncSelectionUi();
    updateTitle();
    updateWelcomeOverlay();
}

// Returns true when the caller may go on to replace or close the document. It returns false when
// the user cancels, and also when a chosen save fails or its file dialog is dismissed, so callers
// must stop on false without changing anything.
bool MainWindow::maybeSave()
{
    // Two sources of change are checked. The undo stack knows about edits made through commands,
    // while dirtyOutsideUndo covers content that no command produced, such as a restored snapshot,
    // for which the stack would report clean.
    if (undoStack->isClean() && !dirtyOutsideUndo)
        return true;

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("未保存的更改"));
    box.setText(QStringLiteral("当前场景包含尚未保存的修改。是否保存？"));
    // Changes that came back from a snapshot exist nowhere else, so the prompt says so.
    box.setInformativeText(dirtyOutsideUndo
                               ? QStringLiteral("这些修改来自上次异常退出后的恢复快照，不保存将丢失。")
                               : QStringLiteral("不保存将丢失这些更改。"));
    QPushButton *save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.exec();

    // The result of the save is the answer: an untitled document whose save dialog is cancelled
    // counts as a cancelled prompt.
    if (box.clickedButton() == save)
        return currentFile.isEmpty() ? saveSceneAs() : saveSceneTo(currentFile, nullptr);
    if (box.clickedButton() == discard) {
        dirtyOutsideUndo = false;
        clearRecoverySnapshot();
        return true;
    }
    // Reached through the cancel button and also through Escape or the title bar's close button,
    // which Qt maps to the single button with the reject role.
    return false;
}

// The order matters: the prompt comes first, then the scene and its undo history are emptied
// together, since old commands refer to nodes that are gone. The views are refreshed last, once
// the path and flags describe the untitled document.
void MainWindow::newEmptyScene()
{
    if (!maybeSave())
        return;
    scene->clearAll();
    scene->setSelectionMode(SelectionMode::Object);
    undoStack->clear();
    undoStack->setClean();
    // The recovery binding stays: the untitled document keeps writing to the same store.
    currentFile.clear();
    dirtyOutsideUndo = false;
    clearRecoverySnapshot();
    refreshDocumentViews();
    updateAutosavePill(QStringLiteral("自动保存：等待修改"), QString());
    showStatus(QStringLiteral("已新建空场景"));
}

// Returns true once a scene, the chosen one or its backup, has replaced the document. Cancelling
// the prompt or the file dialog gives false with no message.
bool MainWindow::openScene()
{
    if (!maybeSave())
        return false;
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开 Korvantis 场景"), settings.lastDirectory(),
        QStringLiteral("Korvantis 场景 (*.json);;JSON 文件 (*.json);;所有文件 (*.*)"));
    if (path.isEmpty())
        return false;

    QString error;
    if (openSceneFile(path, &error))
        return true;

    // The backup is offered when the main file cannot be read and a backup exists beside it. The
    // question shows the first error, so the user knows why the fallback is proposed.
    const QString bakPath = AtomicFile::backupPath(path);
    if (AtomicFile::exists(bakPath)) {
        const QString bakName = QFileInfo(bakPath).fileName();
        const auto answer = QMessageBox::question(
            this, QStringLiteral("场景文件读取失败"),
            QStringLiteral("%1\n\n检测到上一版备份：%2\n是否改用备份打开？").arg(error, bakName),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            QString bakError;
            if (openSceneFile(bakPath, &bakError)) {
                showStatus(QStringLiteral("已从备份恢复：%1").arg(bakName));
                return true;
            }
            // When the backup cannot be read either, its error replaces the first one, which the
            // user has already seen in the question.
            error = bakError;
        }
    }

    recordHistory(QStringLiteral("open"), path, false, 0, error, kReadStage);
    refreshHistoryPanel();
    QMessageBox::critical(this, kOpenFailedTitle, error);
    return false;
}

// Loads a file and makes it the current document. It does not ask about unsaved changes, so
// callers run maybeSave first. On failure it records the attempt and fills error, which may be
// null, but shows no message box; that is left to the caller.
bool MainWindow::openSceneFile(const QString &path, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    Scene loaded;
    QString loadError;
    QString repairs;
    int version = 0;
    if (!SceneIO::loadScene(loaded, path, &loadError, &repairs, &version)) {
        if (error)
            *error = loadError;
        recordHistory(QStringLiteral("open"), path, false, timer.elapsed(), loadError, kReadStage);
        refreshHistoryPanel();
        return false;
    }

    // From here on the open can no longer fail. The undo history belonged to the replaced scene,
    // so it is cleared, and the empty stack is marked clean.
    scene->adoptFrom(loaded);
    undoStack->clear();
    undoStack->setClean();
    dirtyOutsideUndo = false;
    // The snapshot of the document being replaced goes; the store then follows the new path.
    clearRecoverySnapshot();
    setCurrentFile(path);
    refreshDocumentViews();

    // Both values go into a single arg call. With two chained calls, a file name containing %2
    // would have that text replaced by the version number.
    QString status = QStringLiteral("已打开 %1（场景版本 %2）")
                         .arg(QFileInfo(path).fileName(), QString::number(version));
    if (!repairs.isEmpty())
        status += QStringLiteral("；") + repairs;
    showStatus(status);
    recordHistory(QStringLiteral("open"), path, true, timer.elapsed(),
                  QStringLiteral("场景版本 %1，%2 个对象")
                      .arg(QString::number(version), QString::number(scene->meshNodeCount())),
                  QString());
    refreshHistoryPanel();

    // The modal warning comes last, when the views, history and status already describe the new
    // document, because the event loop keeps running while the box is open.
    if (!repairs.isEmpty())
        QMessageBox::warning(this, QStringLiteral("场景已打开，但有修复项"), repairs);
    return true;
}

// An untitled document has no path to write to, so the first save goes through the file dialog.
bool MainWindow::saveScene()
{
    return currentFile.isEmpty() ? saveSceneAs() : saveSceneTo(currentFile, nullptr);
}

bool MainWindow::saveSceneAs()
{
    const QString startDir = currentFile.isEmpty() ? settings.lastDirectory()
                                                   : QFileInfo(currentFile).absolutePath();
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("另存 Korvantis 场景"),
                                                startDir, QStringLiteral("Korvantis 场景 (*.json)"));
    // The test below uses what follows the last dot: "scene" becomes "scene.json", while "part.v2"
    // has the suffix "v2" and stays as typed.
    if (path.isEmpty())
        return false;
    // Only a bare name gets the scene suffix; a name the user gave a suffix keeps it.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    return saveSceneTo(path, nullptr);
}

// Every save in these workflows ends here. The error pointer also selects how a failure is
// reported: with null the user gets a message box, otherwise the text goes to the caller and no
// box opens. The path may be a reference to currentFile itself, as passed by saveScene, so
// currentFile must not be cleared while path is still needed.
bool MainWindow::saveSceneTo(const QString &path, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    QString saveError;
    SaveReport report;
    // On failure nothing below runs: the document stays dirty, keeps its path and keeps its
    // recovery snapshot.
    if (!SceneIO::saveScene(*scene, path, &saveError, &report)) {
        if (error)
            *error = saveError;
        recordHistory(QStringLiteral("save"), path, false, timer.elapsed(), saveError,
                      QStringLiteral("写入"));
        refreshHistoryPanel();
        // Callers that pass an error text report it themselves; an interactive save asks the
        // user to look at the disk.
        if (!error) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("保存失败"), saveError,
                            QMessageBox::Ok, this);
            box.setInformativeText(
                QStringLiteral("原文件不会被覆盖；请检查磁盘空间、文件是否被占用或目录权限。"));
            box.exec();
        }
        return false;
    }

    const qint64 elapsed = timer.elapsed();
    // Marks the present position in the undo stack as the saved one. Undoing past it makes the
    // document dirty again, and redoing back to it makes it clean.
    undoStack->setClean();
    dirtyOutsideUndo = false;
    // Done before setCurrentFile, which may bind the recovery store to another path; the snapshot
    // to remove is the one under the old binding.
    clearRecoverySnapshot();
    setCurrentFile(path);
    updateTitle();
    updateAutosavePill(QStringLiteral("已保存 %1")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))),
                       QStringLiteral("ok"));

    const QString name = QFileInfo(path).fileName();
    const QString objects = QString::number(scene->meshNodeCount());
    // A failed backup does not undo the save: the scene has been written, so the method still
    // returns true and the entry counts as a success, with the backup named as the stage that had
    // trouble.
    if (report.backupFailed) {
        showWarning(QStringLiteral("已保存 %1，但%2；建议立即另存一份副本").arg(name, report.warning));
        recordHistory(QStringLiteral("save"), path, true, elapsed,
                      QStringLiteral("%1 个对象；备份失败：%2").arg(objects, report.warning),
                      QStringLiteral("备份"));
    } else {
        showStatus(QStringLiteral("已保存 %1%2")
                       .arg(name, report.backupCreated ? QStringLiteral("（上一版已备份为 .bak）")
                                                       : QString()));
        recordHistory(QStringLiteral("save"), path, true, elapsed,
                      QStringLiteral("%1 个对象%2")
                          .arg(objects, report.backupCreated ? QStringLiteral("；已生成 .bak")
                                                             : QString()),
                      QString());
    }
    refreshHistoryPanel();
    return true;
}

// Sets the path and what depends on it. A non-empty path also becomes the starting folder for
// later dialogs and enters the recent list, which is stored at once and not just at exit.
void MainWindow::setCurrentFile(const QString &path)
{
    // Compared before the assignment below, which would make both sides equal. Saving again to the
    // same path leaves the recovery binding alone.
    if (path != currentFile)
        bindRecoveryToDocument(path);
    currentFile = path;
    if (!path.isEmpty()) {
        settings.setLastDirectory(QFileInfo(path).absolutePath());
        recentFiles.add(path);
        settings.setRecentFiles(recentFiles.paths());
        refreshRecentMenu();
    }
    updateTitle();
}

void MainWindow::refreshRecentMenu()
{
    if (!recentMenu)
        return;
    // The entry that triggered a rebuild is still delivering its signal: old entries are
    // taken out now and deleted once control is back in the event loop.
    const QList<QAction *> old = recentMenu->actions();
    for (QAction *action : old) {
        recentMenu->removeAction(action);
        if (action->parent() == recentMenu)
            action->deleteLater();
    }

    const QStringList paths = recentFiles.paths();
    if (paths.isEmpty()) {
        QAction *none = recentMenu->addAction(QStringLiteral("（还没有最近打开的场景）"));
        none->setEnabled(false);
        return;
    }
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A missing file stays choosable: the drive may be back, and choosing it otherwise
        // tells why and drops the entry.
        const QString text = info.exists()
                                 ? info.fileName()
                                 : QStringLiteral("%1（文件已移动或删除）").arg(info.fileName());
        QAction *entry = recentMenu->addAction(text);
        entry->setToolTip(path);
        entry->setStatusTip(path);
        // The path is captured by value, since the loop variable refers to an element of a local
        // list that is gone when the entry is chosen.
        connect(entry, &QAction::triggered, this, [this, path] { openRecentFile(path); });
    }
    recentMenu->addSeparator();
    QAction *clear = recentMenu->addAction(QStringLiteral("清除最近记录"));
    connect(clear, &QAction::triggered, this, [this] {
        recentFiles.setPaths({});
        settings.setRecentFiles({});
        refreshRecentMenu();
    });
}

// Unlike openScene, this path offers no backup. Any failed load, not just a missing file, drops
// the entry from the list. openSceneFile has already recorded the failure, so only the message is
// left to show.
void MainWindow::openRecentFile(const QString &path)
{
    if (!maybeSave())
        return;
    QString error;
    if (openSceneFile(path, &error))
        return;
    recentFiles.remove(path);
    settings.setRecentFiles(recentFiles.paths());
    refreshRecentMenu();
    QMessageBox::critical(this, kOpenFailedTitle, error);
}

// Shuts down in a fixed order: the prompt, the background task, the autosave timer, the snapshot,
// then the settings. Everything that can keep the window open comes first, so a cancelled close
// leaves the task and the timer running.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // A pending capture closes the window by itself and must not wait for an answer.
    const bool capturePending = !capturePath.isEmpty() || !screenCapturePath.isEmpty();
    if (!capturePending && !maybeSave()) {
        event->ignore();
        return;
    }

    if (taskRunner && taskRunner->isRunning()) {
        taskRunner->cancel();
        // The wait blocks the user-interface thread, hence the short limit. When it runs out,
        // closing goes on and the history records that the task had not finished.
        if (!taskRunner->waitForFinished(kShutdownTaskWaitMs)) {
            qWarning("Korvantis: background task still running at shutdown (detached, UI state "
                     "safe)");
            recordHistory(QStringLiteral("task"), QString(), false, 0,
                          QStringLiteral("退出时后台任务未在 1.5 秒内结束，已请求取消"),
                          QStringLiteral("退出"));
        }
    }

    // Stopped before the snapshot is removed, so that a later tick cannot write a new one.
    if (autosaveTimer)
        autosaveTimer->stop();
    // A clean exit leaves no snapshot behind.
    clearRecoverySnapshot();

    // A window that was never shown has no arrangement of its own to keep.
    if (panelsBuilt) {
        settings.setWindowGeometry(saveGeometry());
        settings.setWindowState(saveState());
    }
    settings.setRecentFiles(recentFiles.paths());
    event->accept();
}

} // namespace kr

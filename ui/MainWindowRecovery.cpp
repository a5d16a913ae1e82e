// Autosave and crash recovery: the snapshot store follows the document, the timer writes
// snapshots of unsaved changes on the autosave thread, and the start-up check offers what a
// crash left behind.
#include "ui/MainWindow.h"

#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/RecoveryStore.h"
#include "ui/AutosaveWriter.h"
#include "viewport/Viewport.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUndoStack>

#include <functional>

namespace kr {

// Knows whether a mouse button is held on the viewport (a gizmo drag, an orbit, a pan, a
// rubber band) and calls back once every button is up again, after the viewport has handled
// the release (so a drag's last step is in the document before it is copied).
class ViewportGestureWatch : public QObject
{
public:
    ViewportGestureWatch(QWidget *viewport, std::function<void()> ended)
        : QObject(viewport), m_ended(std::move(ended))
    {
        viewport->installEventFilter(this);
    }

    bool held() const { return m_buttons != Qt::NoButton; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_buttons = static_cast<QMouseEvent *>(event)->buttons();
            break;
        case QEvent::MouseButtonRelease:
            m_buttons = static_cast<QMouseEvent *>(event)->buttons();
            if (m_buttons == Qt::NoButton)
                QTimer::singleShot(0, this, [this] {
                    if (!held())
                        m_ended();
                });
            break;
        case QEvent::Hide:
            // A hidden view gets no release; the gesture is over.
            if (held()) {
                m_buttons = Qt::NoButton;
                QTimer::singleShot(0, this, m_ended);
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_ended;
    Qt::MouseButtons m_buttons = Qt::NoButton;
};

bool MainWindow::documentModified() const
{
    return (undoStack && !undoStack->isClean()) || dirtyOutsideUndo;
}

bool MainWindow::autosaveActive() const
{
    return settings.autosaveEnabled() && settings.recoveryEnabled();
}

void MainWindow::finishAutosaveWrite()
{
    if (autosaveWriter)
        autosaveWriter->finish();
}

void MainWindow::replaceRecoveryStore(const QString &key)
{
    // A snapshot in flight lands under the key it was started for before the key changes.
    finishAutosaveWrite();
    auto *store = new RecoveryStore(AppPaths::recoveryDir(), key);
    delete recoveryStore;
    recoveryStore = store;
}

void MainWindow::bindRecoveryToDocument(const QString &path)
{
    replaceRecoveryStore(path.isEmpty() ? RecoveryStore::newUntitledKey()
                                        : RecoveryStore::keyForPath(path));
}

void MainWindow::startAutosaveTimer()
{
    if (!autosaveTimer)
        return;
    if (!autosaveWriter)
        autosaveWriter = new AutosaveWriter(this);
    if (!gestureWatch && viewport)
        gestureWatch = new ViewportGestureWatch(viewport, [this] { resumeWaitingAutosave(); });

    if (settings.autosaveEnabled()) {
        const int seconds = settings.autosaveIntervalSeconds();
        autosaveTimer->start(seconds * 1000);
        updateAutosavePill(QStringLiteral("自动保存：每 %1 秒").arg(seconds), QString());
    } else {
        autosaveTimer->stop();
        updateAutosavePill(QStringLiteral("自动保存：已关闭"), QStringLiteral("warn"));
    }
}

void MainWindow::onAutosaveTick()
{
    // A timer write still in flight reports first, so the outcomes arrive in tick order.
    finishAutosaveWrite();
    autosaveWaiting = false;
    if (!autosaveActive())
        return;
    if (!documentModified()) {
        updateAutosavePill(QStringLiteral("自动保存：无未保存修改"), QString());
        return;
    }
    QString error;
    ownSnapshotFiles.insert(QFileInfo(recoveryStore->filePath()).absoluteFilePath());
    const bool ok = recoveryStore->write(*scene, currentFile, &error);
    reportAutosave(ok, error, currentFile);
}

void MainWindow::triggerAutosaveNow() { onAutosaveTick(); }

void MainWindow::autosaveFromTimer()
{
    if (!autosaveWriter) {
        onAutosaveTick();
        return;
    }
    if (!autosaveActive())
        return;
    // Copying the document in the middle of a drag would both stall the drag and catch a
    // half-made change; a write still in flight is not overtaken. Either way the tick runs as
    // soon as that is over.
    const bool gesture = (gestureWatch && gestureWatch->held()) ||
                         (viewport && viewport->gizmoDragging());
    if (gesture || (autosaveWriter && autosaveWriter->busy())) {
        autosaveWaiting = true;
        return;
    }
    autosaveWaiting = false;
    if (!documentModified()) {
        updateAutosavePill(QStringLiteral("自动保存：无未保存修改"), QString());
        return;
    }
    ownSnapshotFiles.insert(QFileInfo(recoveryStore->filePath()).absoluteFilePath());
    autosaveWriter->start(scene->cloneDetached(), *recoveryStore, currentFile,
                          [this](bool ok, const QString &error, const QString &sourcePath) {
                              reportAutosave(ok, error, sourcePath);
                              resumeWaitingAutosave();
                          });
}

void MainWindow::resumeWaitingAutosave()
{
    if (!autosaveWaiting)
        return;
    // Queued: a report delivered from inside finish() must not start the next write there.
    // A stopped timer (autosave switched off, or the window closed and its snapshot cleared)
    // drops the waiting tick: it must not bring a snapshot back after a clean close.
    QTimer::singleShot(0, this, [this] {
        if (!autosaveWaiting)
            return;
        autosaveWaiting = false;
        if (autosaveTimer && autosaveTimer->isActive())
            autosaveFromTimer();
    });
}

void MainWindow::reportAutosave(bool ok, const QString &error, const QString &sourcePath)
{
    if (ok) {
        updateAutosavePill(QStringLiteral("已自动保存 %1")
                               .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))),
                           QStringLiteral("ok"));
        return;
    }
    updateAutosavePill(QStringLiteral("自动保存失败"), QStringLiteral("error"));
    qWarning("Korvantis autosave failed: %s", qUtf8Printable(error));
    recordHistory(QStringLiteral("autosave"), sourcePath, false, 0, error,
                  QStringLiteral("写入快照"));
    if (historyPanel)
        refreshHistoryPanel();
}

void MainWindow::updateAutosavePill(const QString &text, const QString &kind)
{
    if (!statusPill)
        return;
    statusPill->setText(text);
    statusPill->setToolTip(text);
    const QVariant tone(kind);
    if (statusPill->property("kind") == tone)
        return;
    statusPill->setProperty("kind", tone);
    QStyle *style = statusPill->style();
    style->unpolish(statusPill);
    style->polish(statusPill);
}

void MainWindow::clearRecoverySnapshot()
{
    if (!settings.recoveryEnabled())
        return;
    // A snapshot still being written would otherwise land after the deletion and bring the
    // file back.
    finishAutosaveWrite();
    recoveryStore->clear();
}

void MainWindow::checkRecoveryOnStartup()
{
    if (!settings.recoveryEnabled())
        return;
    QList<RecoveryInfo> snapshots = RecoveryStore::scan(AppPaths::recoveryDir());
    snapshots.removeIf([this](const RecoveryInfo &info) {
        return ownSnapshotFiles.contains(QFileInfo(info.filePath).absoluteFilePath());
    });
    if (snapshots.isEmpty())
        return;

    const RecoveryInfo *offer = nullptr;
    for (const RecoveryInfo &info : snapshots) {
        if (info.valid) {
            offer = &info;
            break;
        }
    }
    if (!offer) {
        // Unreadable snapshots carry no readable time of writing: the newest is the file
        // written last.
        const RecoveryInfo *newest = &snapshots.first();
        QDateTime newestTime = QFileInfo(newest->filePath).lastModified();
        for (const RecoveryInfo &info : snapshots) {
            const QDateTime modified = QFileInfo(info.filePath).lastModified();
            if (modified > newestTime) {
                newest = &info;
                newestTime = modified;
            }
        }
        QMessageBox::warning(
            this, QStringLiteral("自动保存快照无法读取"),
            QStringLiteral("检测到上次运行留下的自动保存快照，但内容无法解析。\n文件：%1\n\n"
                           "它不会被自动删除，可在“首选项”中查看目录后手动处理。")
                .arg(QFileInfo(newest->filePath).fileName()));
        return;
    }
    const RecoveryInfo entry = *offer;

    // Restoring, discarding and the autosaves after them all address the offered file.
    replaceRecoveryStore(entry.documentKey);

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("恢复上次未保存的修改"));
    box.setText(QStringLiteral("Korvantis 上次没有正常退出，发现自动保存的快照。"));
    const QString savedAt = entry.savedAt.isValid()
                                ? entry.savedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                : QStringLiteral("未知");
    const QString source = entry.sourcePath.isEmpty() ? QStringLiteral("（未保存过的新场景）")
                                                      : entry.sourcePath;
    box.setInformativeText(QStringLiteral("保存时间：%1\n来源场景：%2\n节点数：%3\n\n"
                                          "恢复后请确认内容并保存到新文件。")
                               .arg(savedAt, source)
                               .arg(entry.nodeCount));
    QPushButton *restore = box.addButton(QStringLiteral("恢复"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("丢弃快照"), QMessageBox::DestructiveRole);
    box.setDefaultButton(restore);
    box.exec();

    if (box.clickedButton() == restore) {
        applyRecoveredScene(entry.sourcePath);
    } else if (box.clickedButton() == discard) {
        recoveryStore->clear();
        recordHistory(QStringLiteral("recover"), entry.filePath, true, 0,
                      QStringLiteral("用户丢弃恢复快照"), QString());
        if (historyPanel)
            refreshHistoryPanel();
        showStatus(QStringLiteral("已丢弃上次的恢复快照"));
    }
}

void MainWindow::applyRecoveredScene(const QString &sourcePath)
{
    // The file to read may be the one a write in flight is replacing.
    finishAutosaveWrite();
    Scene loaded;
    RecoveryInfo info;
    QString error;
    if (!recoveryStore->load(loaded, &info, &error)) {
        QMessageBox::critical(this, QStringLiteral("恢复失败"), error);
        return;
    }
    scene->adoptFrom(loaded);
    undoStack->clear();
    undoStack->setClean();
    currentFile = sourcePath;
    dirtyOutsideUndo = true;

    viewport->frameAll();
    updateStatistics();
    syncSelectionUi();
    updateTitle();
    updateWelcomeOverlay();
    updateAutosavePill(QStringLiteral("已恢复未保存快照"), QStringLiteral("warn"));
    showStatus(QStringLiteral("已恢复上次自动保存的内容，请确认后保存"));
    recordHistory(QStringLiteral("recover"), sourcePath, true, 0,
                  QStringLiteral("恢复 %1 个节点").arg(info.nodeCount), QString());
    if (historyPanel)
        refreshHistoryPanel();
}

} // namespace kr

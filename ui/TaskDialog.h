// The small non-modal progress dialog of one background job: stage line, progress bar, elapsed
// time and retry / close / cancel buttons. It only shows a job: the window runs and completes
// the job whether or not the dialog is still open, so closing it never stops or drops the job.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kr {

class TaskDialog : public QDialog
{
    Q_OBJECT

public:
    using RetryHandler = std::function<void()>;

    // Object name "taskDialog"; non-modal (the main window stays usable); starts in the
    // "准备中…" state with cancel shown, close and retry hidden.
    explicit TaskDialog(const QString &title, QWidget *parent = nullptr);

    // A new run: progress 0, stage "准备中…", detail "已用时 0.0 秒", retry hidden, close
    // hidden, cancel shown and enabled; restarts the elapsed clock and the 200 ms ticker.
    void beginRun();
    // Bar clamped to 0 … 100; the stage line takes a non-empty message.
    void setProgress(int percent, const QString &message);
    // The retry button is enabled exactly when a handler is set. It is shown only after a
    // failure (a cancellation included): a finished job can be run again from its dialog.
    void setRetryHandler(RetryHandler handler);
    bool hasRetryHandler() const { return bool(m_retryHandler); }
    // Cancel visible while running, close visible when not.
    void setRunningState(bool running);
    // Stage "完成", progress 100; detail = message, or "用时 %1 秒" when it is empty.
    void showSuccess(const QString &message);
    // Stage "失败"; detail "原因：<message>" or "任务失败，未提供原因"; retry shown when a
    // handler is set.
    void showFailure(const QString &message);

signals:
    void cancelRequested();

private:
    void updateElapsed();
    void retry();
    QString elapsedSeconds() const;

    QLabel *m_titleLabel = nullptr;
    QLabel *m_stageLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_detailLabel = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    RetryHandler m_retryHandler;
    QElapsedTimer m_elapsed;
    QTimer *m_ticker = nullptr;
};

} // namespace kr

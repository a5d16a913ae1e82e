/*
 * Shows the state of one job in a dialog that is driven from outside and does no work itself. A
 * run goes from beginRun() through setProgress() calls to showSuccess() or showFailure(), which
 * stop the ticker and swap the cancel button for the close button. The cancel button only emits a
 * request; the dialog then waits to be told the outcome. The detail line is shared by the running
 * clock and the final message, so the ticker must be stopped before a result is written.
 */
#include "ui/TaskDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kr {

TaskDialog::TaskDialog(const QString &title, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("taskDialog"));
    setWindowTitle(title);
    // Window-modal first so the platform treats it as the window's dialog, then non-modal so
    // showing it never blocks the main window.
    setWindowModality(Qt::WindowModal);
    setModal(false);
    setMinimumWidth(420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    m_titleLabel = new QLabel(title, this);
    m_titleLabel->setObjectName(QStringLiteral("panelTitle"));
    m_stageLabel = new QLabel(QStringLiteral("准备中…"), this);
    m_stageLabel->setObjectName(QStringLiteral("taskStage"));
    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_detailLabel = new QLabel(QStringLiteral("已用时 0.0 秒"), this);
    m_detailLabel->setObjectName(QStringLiteral("taskDetail"));
    m_detailLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_stageLabel);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_detailLabel);

    m_retryButton = new QPushButton(QStringLiteral("重试"), this);
    m_retryButton->setObjectName(QStringLiteral("taskRetry"));
    m_retryButton->setProperty("variant", QStringLiteral("primary"));
    // Push buttons in a QDialog are auto-default unless told otherwise; turning it off on all
    // three keeps Enter from triggering retry, close or cancel by accident.
    m_retryButton->setAutoDefault(false);
    m_retryButton->hide();
    m_retryButton->setEnabled(false);
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setObjectName(QStringLiteral("taskClose"));
    m_closeButton->setAutoDefault(false);
    m_closeButton->hide();
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_cancelButton->setObjectName(QStringLiteral("taskCancel"));
    m_cancelButton->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_retryButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    m_ticker = new QTimer(this);
    // Five updates a second keep the one-decimal time moving in steps of about 0.2 seconds. The
    // ticker is only configured here; beginRun() starts it.
    m_ticker->setInterval(200);
    connect(m_ticker, &QTimer::timeout, this, &TaskDialog::updateElapsed);
    // Started here so that elapsedSeconds() has a valid clock even if a result is shown without
    // beginRun().
    m_elapsed.start();

    // Disabling the button first limits a run to one request. The emit comes last because a
    // directly connected slot may report the result at once, and the cancelling text must not
    // overwrite it.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_cancelButton->setEnabled(false);
        m_stageLabel->setText(QStringLiteral("正在取消…"));
        emit cancelRequested();
    });
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_retryButton, &QPushButton::clicked, this, &TaskDialog::retry);
}

void TaskDialog::beginRun()
{
    m_progressBar->setValue(0);
    m_stageLabel->setText(QStringLiteral("准备中…"));
    m_detailLabel->setText(QStringLiteral("已用时 0.0 秒"));
    m_retryButton->hide();
    // The button is hidden but its enabled state still follows the handler, which survives from
    // one run to the next.
    m_retryButton->setEnabled(bool(m_retryHandler));
    m_closeButton->hide();
    m_cancelButton->show();
    m_cancelButton->setEnabled(true);
    m_elapsed.restart();
    m_ticker->start();
}

void TaskDialog::setProgress(int percent, const QString &message)
{
    // Out-of-range input is clamped: 130 shows as 100 and -5 as 0. An empty message keeps the
    // current stage text.
    m_progressBar->setValue(qBound(0, percent, 100));
    if (!message.isEmpty())
        m_stageLabel->setText(message);
}

// Changes only whether the button is enabled, not whether it is visible, so a handler set in the
// middle of a run does not bring up the retry button. An empty handler disables it.
void TaskDialog::setRetryHandler(RetryHandler handler)
{
    m_retryHandler = std::move(handler);
    m_retryButton->setEnabled(bool(m_retryHandler));
}

void TaskDialog::setRunningState(bool running)
{
    m_cancelButton->setVisible(running);
    m_closeButton->setVisible(!running);
}

void TaskDialog::showSuccess(const QString &message)
{
    // Stopped first, otherwise the next tick would replace the result in the detail line with the
    // elapsed time.
    m_ticker->stop();
    m_progressBar->setValue(100);
    m_stageLabel->setText(QStringLiteral("完成"));
    m_detailLabel->setText(message.isEmpty() ? QStringLiteral("用时 %1 秒").arg(elapsedSeconds())
                                             : message);
    m_retryButton->hide();
    setRunningState(false);
}

// The progress bar is left where the job stopped, which shows how far it got.
void TaskDialog::showFailure(const QString &message)
{
    m_ticker->stop();
    m_stageLabel->setText(QStringLiteral("失败"));
    m_detailLabel->setText(message.isEmpty() ? QStringLiteral("任务失败，未提供原因")
                                             : QStringLiteral("原因：%1").arg(message));
    // A failed or cancelled job can be run again from here, with the same inputs.
    m_retryButton->setVisible(bool(m_retryHandler));
    m_retryButton->setEnabled(bool(m_retryHandler));
    setRunningState(false);
}

void TaskDialog::updateElapsed()
{
    m_detailLabel->setText(QStringLiteral("已用时 %1 秒").arg(elapsedSeconds()));
}

void TaskDialog::retry()
{
    if (!m_retryHandler)
        return;
    m_retryButton->hide();
    m_retryButton->setEnabled(false);
    m_closeButton->hide();
    m_cancelButton->show();
    m_cancelButton->setEnabled(true);
    m_progressBar->setValue(0);
    m_stageLabel->setText(QStringLiteral("重试中…"));
    m_elapsed.restart();
    // The handler may replace itself (a new run sets a new one): call a copy.
    const RetryHandler handler = m_retryHandler;
    // Called last, after the widgets are reset: a handler that finishes at once may call
    // showSuccess() or showFailure(), and resetting afterwards would wipe that result.
    handler();
}

QString TaskDialog::elapsedSeconds() const
{
    // Milliseconds to seconds with one decimal, so 12340 ms gives "12.3"; QString::number() uses a
    // decimal point whatever the locale.
    return QString::number(double(m_elapsed.elapsed()) / 1000.0, 'f', 1);
}

} // namespace kr

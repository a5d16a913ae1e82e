/*
 * Shows the tail of the log file in a read-only text view. refresh() asks for the path, has
 * readLogTail() fetch the text, and then sets the view and the hint together, so both always
 * describe the same read. The constructor calls it once after building the widgets, and the
 * refresh button calls it again; the file is not watched in between.
 */
#include "ui/LogViewerDialog.h"

#include "services/AppPaths.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace kr {

namespace {

// The text of the file's last `tailBytes` bytes, cut to its last `maxLines` lines (the first
// one may be partial). False when the path is empty, no regular file or unreadable.
bool readLogTail(const QString &path, qint64 tailBytes, int maxLines, QString *text)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file of 600000 bytes read with a tail of 524288 starts at byte 75712; a shorter file is
    // clamped to 0 and read whole.
    if (!file.seek(qMax<qint64>(0, file.size() - tailBytes)))
        return false;
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so a failed read would otherwise pass for an empty
    // file.
    if (file.error() != QFileDevice::NoError)
        return false;
    // The seek may land inside a multi-byte character; the decoder then puts replacement
    // characters at the start instead of failing. A final newline yields an empty last element
    // that counts as a line, so 400 lines are then 399 of text.
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.size() > maxLines)
        lines = lines.mid(lines.size() - maxLines);
    *text = lines.join(QLatin1Char('\n'));
    return true;
}

} // namespace

LogViewerDialog::LogViewerDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("运行日志"));
    resize(760, 520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("运行日志"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);

    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("mutedLabel"));
    m_pathLabel->setWordWrap(true);
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_pathLabel);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setPlaceholderText(QStringLiteral("日志文件尚未生成"));
    layout->addWidget(m_text, 1);

    m_hint = new QLabel(
        QStringLiteral("没有可显示的日志内容。运行一次导出或保存后日志会写入本机应用数据目录。"), this);
    m_hint->setObjectName(QStringLiteral("mutedLabel"));
    m_hint->setWordWrap(true);
    m_hint->hide();
    layout->addWidget(m_hint);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *copyButton = new QPushButton(QStringLiteral("复制路径"), this);
    copyButton->setProperty("variant", QStringLiteral("ghost"));
    auto *refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    auto *closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setProperty("variant", QStringLiteral("primary"));
    buttons->addWidget(copyButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    // Looks the path up at the time of the click and copies it without the label's prefix.
    connect(copyButton, &QPushButton::clicked, this, [] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(AppPaths::logFile());
    });
    connect(refreshButton, &QPushButton::clicked, this, &LogViewerDialog::refresh);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Must stay last: refresh() uses the path label, the text view and the hint without null
    // checks.
    refresh();
}

void LogViewerDialog::refresh()
{
    const QString path = AppPaths::logFile();
    m_pathLabel->setText(QStringLiteral("日志文件：%1").arg(path));

    QString text;
    if (!readLogTail(path, kTailBytes, kMaxLines, &text)) {
        // Text from an earlier successful read must not stay beside the error hint; the emptied
        // view shows its placeholder.
        m_text->clear();
        m_hint->setText(QStringLiteral("无法读取日志文件（路径不存在或没有权限）。"));
        m_hint->show();
        return;
    }
    m_text->setPlainText(text);
    // A file of nothing but white space counts as empty. For other text the hint is hidden, which
    // also removes one left by an earlier failure.
    const bool blank = text.trimmed().isEmpty();
    if (blank)
        m_hint->setText(QStringLiteral("日志文件为空。"));
    m_hint->setVisible(blank);
    // The newest lines in view.
    m_text->moveCursor(QTextCursor::End);
    m_text->ensureCursorVisible();
}

} // namespace kr

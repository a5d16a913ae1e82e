// Shows the end of the program's log file (the last 512 KiB, at most 400 lines, newest in
// view), with its path, a hint when there is nothing to show, and a button that copies the
// path. Reads the file again on refresh(); never writes it.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace kr {

class LogViewerDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr qint64 kTailBytes = 524288;
    static constexpr int kMaxLines = 400;

    // Reads the log once at construction.
    explicit LogViewerDialog(QWidget *parent = nullptr);

    QLabel *pathLabel() const { return m_pathLabel; }
    QPlainTextEdit *textView() const { return m_text; }
    QLabel *hintLabel() const { return m_hint; }

public slots:
    void refresh();

private:
    QLabel *m_pathLabel = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_hint = nullptr;
};

} // namespace kr

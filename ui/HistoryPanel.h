// The run history as a table: the newest hundred entries first, failures with their reason as
// tool tip, a summary of entries and failures, and buttons to refresh and to clear the file.
// Reads only the end of the history file, so refreshing costs the same for any file size.
#pragma once

#include <QWidget>

class QLabel;
class QTableWidget;

namespace kr {

class OperationHistory;

class HistoryPanel : public QWidget
{
    Q_OBJECT

public:
    // Entries shown at most.
    static constexpr int kTailCount = 100;

    // `history` is not owned and may be null (the panel then stays empty).
    explicit HistoryPanel(OperationHistory *history, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *emptyLabel() const { return m_emptyLabel; }

public slots:
    void refresh();

signals:
    void statusMessage(const QString &text);

private:
    void clearHistory();

    OperationHistory *m_history = nullptr;
    QLabel *m_summary = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_emptyLabel = nullptr;
};

} // namespace kr

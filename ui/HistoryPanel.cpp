/*
 * Fills a table with the end of an operation history and shows a placeholder text when there is
 * none. The constructor builds the widgets and ends with refresh(), which is also what the refresh
 * button runs and the last step of clearHistory(), so rows are written in one place only. Every
 * refresh reads the history anew and rebuilds all rows; nothing is carried over from the previous
 * fill.
 */
#include "ui/HistoryPanel.h"

#include "services/OperationHistory.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kr {

namespace {

QPushButton *ghostButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", QStringLiteral("ghost"));
    return button;
}

// Setting the flags replaces the default set, which includes editing. The item has no parent; the
// table owns it from setItem() on.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

HistoryPanel::HistoryPanel(OperationHistory *history, QWidget *parent)
    : QWidget(parent), m_history(history)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *top = new QHBoxLayout;
    m_summary = new QLabel(QStringLiteral("暂无记录"), this);
    m_summary->setObjectName(QStringLiteral("mutedLabel"));
    top->addWidget(m_summary, 1);
    QPushButton *refreshButton = ghostButton(QStringLiteral("刷新"), this);
    QPushButton *clearButton = ghostButton(QStringLiteral("清空"), this);
    top->addWidget(refreshButton);
    top->addWidget(clearButton);
    layout->addLayout(top);

    // refresh() fills these five columns by index, so the order of the labels, the resize modes
    // and the cells there must change together.
    m_table = new QTableWidget(0, 5, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("操作"),
                                        QStringLiteral("目标"), QStringLiteral("结果"),
                                        QStringLiteral("耗时")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    QHeaderView *header = m_table->horizontalHeader();
    for (int column : {0, 1, 3, 4})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The target column takes the width the other four leave.
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    m_emptyLabel = new QLabel(
        QStringLiteral("还没有运行记录。导入、导出、保存或恢复之后，这里会列出结果与失败原因。"), this);
    m_emptyLabel->setObjectName(QStringLiteral("mutedLabel"));
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_emptyLabel);

    connect(refreshButton, &QPushButton::clicked, this, &HistoryPanel::refresh);
    connect(clearButton, &QPushButton::clicked, this, &HistoryPanel::clearHistory);
    refresh();
}

void HistoryPanel::refresh()
{
    // With no history this returns before any widget is touched, so the texts set by the
    // constructor stay.
    if (!m_history || !m_table)
        return;
    const QList<HistoryEntry> entries = m_history->tail(kTailCount);
    const int count = int(entries.size());
    int failures = 0;

    // Repainting is held back until the rows are complete; it has to be switched on again below.
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        // The list is walked from its end: with 3 entries, row 0 shows index 2 and row 2 shows
        // index 0.
        const HistoryEntry &entry = entries.at(count - 1 - row); // newest first
        const QString when = entry.timestamp.isValid()
                                 ? entry.timestamp.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss"))
                                 : QStringLiteral("—");
        m_table->setItem(row, 0, cell(when));
        m_table->setItem(row, 1, cell(entry.kind));
        QTableWidgetItem *target = cell(entry.target);
        // The target carries the detail for successes too; the result cell gets a tool tip only on
        // failure, falling back to the stage when there is no detail.
        target->setToolTip(entry.detail);
        m_table->setItem(row, 2, target);
        QTableWidgetItem *result =
            cell(entry.success ? QStringLiteral("成功") : QStringLiteral("失败"));
        if (!entry.success) {
            ++failures;
            result->setToolTip(entry.detail.isEmpty() ? entry.stage : entry.detail);
        }
        m_table->setItem(row, 3, result);
        m_table->setItem(row, 4, cell(entry.durationMs > 0
                                          ? QStringLiteral("%1 ms").arg(entry.durationMs)
                                          : QStringLiteral("—")));
    }
    m_table->setUpdatesEnabled(true);

    // Failures are counted among the rows loaded, not over the whole history.
    m_summary->setText(count > 0 ? QStringLiteral("%1 条记录 · %2 次失败").arg(count).arg(failures)
                                 : QStringLiteral("暂无记录"));
    m_table->setVisible(count > 0);
    m_emptyLabel->setVisible(count == 0);
}

void HistoryPanel::clearHistory()
{
    // The table is emptied by reading the history again, so it shows what the history really holds
    // after the call.
    if (m_history)
        m_history->clear();
    refresh();
    emit statusMessage(QStringLiteral("已清空运行历史"));
}

} // namespace kr

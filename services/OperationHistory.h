// The run history: an append-only journal of document operations (open, save, autosave,
// recover, import, export), one compact JSON object per line in history.jsonl. Used from the
// user-interface thread only; a failed append is reported, never fatal to the operation.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace kr {

struct HistoryEntry
{
    QDateTime timestamp; // an invalid time is written as the time of writing
    QString kind;        // "open", "save", ...; an entry without a kind is never read back
    QString target;      // file concerned, may be empty
    bool success = false;
    int durationMs = 0;
    QString detail; // user-visible message or summary
    QString stage;  // short outcome or phase tag
};

class OperationHistory
{
public:
    // Past this size the file is cut back to its last kTrimKeepLines lines.
    static constexpr qint64 kTrimThresholdBytes = 524288;
    static constexpr int kTrimKeepLines = 64;

    // An empty `path` means AppPaths::historyFile().
    explicit OperationHistory(const QString &path = QString());

    const QString &path() const { return m_path; }

    // One compact JSON object (sorted keys) and a line feed.
    static QByteArray toJsonLine(const HistoryEntry &entry);
    // False for anything but a JSON object with a non-empty "kind"; `out` is then untouched.
    static bool fromJsonLine(const QByteArray &line, HistoryEntry *out);

    // Appends one line (the directory must exist), then trims. Errors: "历史记录路径为空",
    // "无法写入历史记录：%1", "历史记录写入不完整".
    bool append(const HistoryEntry &entry, QString *error = nullptr);
    // The last `count` readable entries, oldest first; every entry for count <= 0. Unreadable
    // lines are skipped one by one.
    QList<HistoryEntry> tail(int count) const;
    // Atomically rewrites a file larger than the threshold as its last lines; errors ignored.
    void trimIfNeeded();
    // Deletes the file; a missing file is fine.
    void clear();

private:
    QString m_path;
};

} // namespace kr

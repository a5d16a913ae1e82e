#include "services/OperationHistory.h"

#include "io/AtomicFile.h"
#include "services/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace kr {

namespace {
const QString kTimestamp = QStringLiteral("timestamp");
const QString kKind = QStringLiteral("kind");
const QString kTarget = QStringLiteral("target");
const QString kDetail = QStringLiteral("detail");
const QString kStage = QStringLiteral("stage");
const QString kSuccess = QStringLiteral("success");
const QString kDurationMs = QStringLiteral("durationMs");

// Whether the file is non-empty and its last byte is not a line feed, i.e. an earlier append
// was cut short. Appending right after such a fragment would glue the new line onto it.
bool endsWithPartialLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    char last = '\n';
    return file.seek(file.size() - 1) && file.getChar(&last) && last != '\n';
}
} // namespace

OperationHistory::OperationHistory(const QString &path)
    : m_path(path.isEmpty() ? AppPaths::historyFile() : path)
{
}

QByteArray OperationHistory::toJsonLine(const HistoryEntry &entry)
{
    const QDateTime when =
        entry.timestamp.isValid() ? entry.timestamp : QDateTime::currentDateTime();
    QJsonObject object;
    object.insert(kTimestamp, when.toString(Qt::ISODateWithMs));
    object.insert(kKind, entry.kind);
    object.insert(kTarget, entry.target);
    object.insert(kDetail, entry.detail);
    object.insert(kStage, entry.stage);
    object.insert(kSuccess, entry.success);
    object.insert(kDurationMs, entry.durationMs);
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

bool OperationHistory::fromJsonLine(const QByteArray &line, HistoryEntry *out)
{
    if (!out)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    const QString kind = object.value(kKind).toString();
    if (kind.isEmpty())
        return false;
    out->timestamp = QDateTime::fromString(object.value(kTimestamp).toString(), Qt::ISODateWithMs);
    out->kind = kind;
    out->target = object.value(kTarget).toString();
    out->success = object.value(kSuccess).toBool(false);
    out->durationMs = object.value(kDurationMs).toInt(0);
    out->detail = object.value(kDetail).toString();
    out->stage = object.value(kStage).toString();
    return true;
}

bool OperationHistory::append(const HistoryEntry &entry, QString *error)
{
    if (m_path.isEmpty()) {
        if (error)
            *error = QStringLiteral("历史记录路径为空");
        return false;
    }
    QByteArray line = toJsonLine(entry);
    if (endsWithPartialLine(m_path))
        line.prepend('\n'); // the fragment stays a line of its own and costs only itself

    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text
                   | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("无法写入历史记录：%1").arg(file.errorString());
        return false;
    }
    // One write call, so that two processes sharing the file interleave whole lines.
    const qint64 written = file.write(line);
    file.close();
    if (written != line.size() || file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("历史记录写入不完整");
        return false;
    }
    trimIfNeeded();
    return true;
}

QList<HistoryEntry> OperationHistory::tail(int count) const
{
    QList<HistoryEntry> entries;
    if (m_path.isEmpty())
        return entries;

    // Every entry: the whole file is needed anyway.
    if (count <= 0) {
        QByteArray bytes;
        if (!AtomicFile::read(m_path, bytes))
            return entries;
        for (const QByteArray &part : bytes.split('\n')) {
            const QByteArray line = part.trimmed();
            HistoryEntry entry;
            if (!line.isEmpty() && fromJsonLine(line, &entry))
                entries.append(entry);
        }
        return entries;
    }

    // The last `count` entries: read blocks backwards from the end and stop once enough
    // readable lines were found, so the cost follows `count`, not the size of the file.
    QFile file(m_path);
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly))
        return entries;
    constexpr qint64 kBlockBytes = 65536;
    qint64 position = file.size();
    QByteArray pending; // the start of the file's remaining part: a line cut by a block border
    const auto takeLine = [&entries](const char *begin, qsizetype length) {
        const QByteArray line = QByteArray::fromRawData(begin, length).trimmed();
        HistoryEntry entry;
        if (!line.isEmpty() && fromJsonLine(line, &entry))
            entries.append(entry);
    };
    while (position > 0 && entries.size() < count) {
        const qint64 blockSize = qMin(kBlockBytes, position);
        position -= blockSize;
        QByteArray block;
        if (!file.seek(position) || (block = file.read(blockSize)).size() != blockSize)
            return {};
        block.append(pending);
        // Lines that end inside this block and begin after one of its line feeds are whole.
        qsizetype end = block.size();
        while (end > 0 && entries.size() < count) {
            const qsizetype feed = block.lastIndexOf('\n', end - 1);
            if (feed < 0)
                break;
            takeLine(block.constData() + feed + 1, end - feed - 1);
            end = feed;
        }
        pending = block.left(end);
        if (position == 0 && entries.size() < count)
            takeLine(pending.constData(), pending.size()); // the file's first line
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

void OperationHistory::trimIfNeeded()
{
    const QFileInfo info(m_path);
    if (m_path.isEmpty() || !info.exists() || info.size() <= kTrimThresholdBytes)
        return;
    QByteArray bytes;
    if (!AtomicFile::read(m_path, bytes))
        return;

    // Keep the newest non-empty lines. The first part is never kept: every trim then drops
    // at least one line, so a file of a few huge lines still shrinks below the threshold.
    const QList<QByteArray> parts = bytes.split('\n');
    QList<QByteArray> kept;
    for (qsizetype i = parts.size() - 1; i >= 1 && kept.size() < kTrimKeepLines; --i) {
        const QByteArray line = parts.at(i).trimmed();
        if (!line.isEmpty())
            kept.prepend(line);
    }

    QByteArray out;
    qsizetype total = 0;
    for (const QByteArray &line : kept)
        total += line.size() + 1;
    out.reserve(total);
    for (const QByteArray &line : kept) {
        out.append(line);
        out.append('\n');
    }
    AtomicFile::write(m_path, out, false);
}

void OperationHistory::clear()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

} // namespace kr

/*
 * Checks a history log that keeps one JSON object per line: the line format, parsing, reading the
 * newest entries, appending and trimming. Each test works on its own m_path, which init places in
 * a new directory. Tests of damaged files write raw bytes first and then let OperationHistory read
 * or extend them. Where many lines are needed, durationMs carries the line's index, which lets the
 * tests tell which entries came back and in what order.
 */
#include "services/OperationHistory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kr;

namespace {

HistoryEntry makeEntry(const QString &kind, const QString &detail = QString(), int durationMs = 0)
{
    HistoryEntry entry;
    entry.timestamp = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    entry.kind = kind;
    entry.target = QStringLiteral("/m/a.json");
    entry.success = true;
    entry.durationMs = durationMs;
    entry.detail = detail;
    entry.stage = QStringLiteral("完成");
    return entry;
}

// A valid line of exactly `bytes` bytes (line feed included), its detail padded.
QByteArray lineOfSize(int index, int bytes)
{
    HistoryEntry entry = makeEntry(QStringLiteral("save"), QString(), index);
    // Measures the line with an empty detail and fills the rest with x, which takes one byte in
    // JSON. For index 0 the bare line has 134 bytes, so a request for 1024 adds 890. A request
    // below the bare length adds nothing, and the line stays at its bare length.
    const int base = int(OperationHistory::toJsonLine(entry).size());
    entry.detail = QString(qMax(0, bytes - base), QLatin1Char('x'));
    return OperationHistory::toJsonLine(entry);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QList<QByteArray> fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // A final line feed leaves an empty last piece, which is no line: two finished lines split
    // into three pieces and count as 2. Blank lines elsewhere and an unfinished last line still
    // count.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestOperationHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lineFormat();
    void invalidTimestampIsWrittenAsNow();
    void rejectedLines_data();
    void rejectedLines();
    void tailSkipsGarbageAndKindlessLines();
    void tailAcrossBlockBorders();
    void appendAfterHalfWrittenLine();
    void appendErrors();
    void trimKeepsNewestLines_data();
    void trimKeepsNewestLines();
    void clear();

private:
    QTemporaryDir m_root;
    QString m_path;
    int m_counter = 0;
};

void TestOperationHistory::init()
{
    QVERIFY(m_root.isValid());
    // Qt Test calls init before each test and table row, so each gets a numbered directory of its
    // own without a history file.
    const QString dir = m_root.filePath(QString::number(++m_counter));
    // append does not create directories, so this one has to exist beforehand.
    QVERIFY(QDir().mkpath(dir));
    m_path = dir + "/history.jsonl";
}

void TestOperationHistory::lineFormat()
{
    const HistoryEntry entry = makeEntry("export.obj", "已导出 2 个对象\n第二行", 1234);
    const QByteArray line = OperationHistory::toJsonLine(entry);
    // Compact, keys sorted, one line feed at the end (the embedded one is escaped).
    QCOMPARE(line, QByteArray(R"({"detail":"已导出 2 个对象\n第二行","durationMs":1234,"kind":"export.obj",)"
                              R"("stage":"完成","success":true,"target":"/m/a.json",)"
                              R"("timestamp":"2024-05-06T07:08:09.010"})"
                              "\n"));

    HistoryEntry back;
    QVERIFY(OperationHistory::fromJsonLine(line, &back));
    QCOMPARE(back.timestamp, entry.timestamp);
    QCOMPARE(back.kind, entry.kind);
    QCOMPARE(back.target, entry.target);
    QCOMPARE(back.success, entry.success);
    QCOMPARE(back.durationMs, entry.durationMs);
    QCOMPARE(back.detail, entry.detail);
    QCOMPARE(back.stage, entry.stage);

    // Missing fields read as their defaults.
    HistoryEntry minimal;
    // kind is the one field a line needs. An absent timestamp stays invalid when read; the current
    // time is filled in only when writing.
    QVERIFY(OperationHistory::fromJsonLine(R"({"kind":"open"})", &minimal));
    QCOMPARE(minimal.kind, QStringLiteral("open"));
    QVERIFY(!minimal.timestamp.isValid());
    QVERIFY(minimal.target.isEmpty() && minimal.detail.isEmpty() && minimal.stage.isEmpty());
    QCOMPARE(minimal.success, false);
    QCOMPARE(minimal.durationMs, 0);
}

void TestOperationHistory::invalidTimestampIsWrittenAsNow()
{
    HistoryEntry entry = makeEntry("autosave");
    entry.timestamp = QDateTime();
    // Whole milliseconds, as the line keeps them.
    const QDateTime before = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
    const QByteArray line = OperationHistory::toJsonLine(entry);
    const QDateTime after = QDateTime::currentDateTime();

    HistoryEntry back;
    QVERIFY(OperationHistory::fromJsonLine(line, &back));
    QVERIFY2(back.timestamp.isValid(), line.constData());
    QVERIFY(back.timestamp >= before);
    QVERIFY(back.timestamp <= after);
}

void TestOperationHistory::rejectedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("garbage") << QByteArray("not json at all");
    QTest::newRow("half written") << QByteArray(R"({"kind":"save","target":"/m/a.js)");
    QTest::newRow("array") << QByteArray(R"(["kind","save"])");
    QTest::newRow("kind missing") << QByteArray(R"({"target":"/m/a.json","success":true})");
    QTest::newRow("kind empty") << QByteArray(R"({"kind":"","success":true})");
    QTest::newRow("kind not a string") << QByteArray(R"({"kind":7})");
    QTest::newRow("empty") << QByteArray();
}

void TestOperationHistory::rejectedLines()
{
    QFETCH(QByteArray, line);
    // Filled beforehand to show that a rejected line leaves the output entry as it was.
    HistoryEntry out = makeEntry("untouched");
    QVERIFY(!OperationHistory::fromJsonLine(line, &out));
    QCOMPARE(out.kind, QStringLiteral("untouched"));
    // This line is valid; the null output pointer alone makes the call fail.
    QVERIFY(!OperationHistory::fromJsonLine(R"({"kind":"open"})", nullptr));
}

void TestOperationHistory::tailSkipsGarbageAndKindlessLines()
{
    OperationHistory history(m_path);
    QVERIFY(history.tail(5).isEmpty()); // missing file

    QByteArray bytes;
    bytes += OperationHistory::toJsonLine(makeEntry("open", "one"));
    bytes += "garbage line\n";
    bytes += "\n   \n";
    bytes += OperationHistory::toJsonLine(makeEntry("save", "two"));
    bytes += R"({"target":"/m/kindless.json","success":true,"detail":"no kind"})" "\n";
    bytes += "  " + OperationHistory::toJsonLine(makeEntry("export.gltf", "three")); // blanks
    bytes += R"({"kind":"save","detail":"cut sh)"; // half-written last line, no line feed
    writeFile(m_path, bytes);

    const auto details = [](const QList<HistoryEntry> &entries) {
        QStringList out;
        for (const HistoryEntry &e : entries)
            out << e.detail;
        return out;
    };
    QCOMPARE(details(history.tail(5)), QStringList({"one", "two", "three"}));
    // The count applies to valid entries, not lines. The last two lines are "three" and the cut
    // one, so counting lines would return only one entry here.
    QCOMPARE(details(history.tail(2)), QStringList({"two", "three"}));
    // Zero and negative counts mean no limit.
    QCOMPARE(details(history.tail(0)), QStringList({"one", "two", "three"}));
    QCOMPARE(details(history.tail(-1)), QStringList({"one", "two", "three"}));
}

void TestOperationHistory::tailAcrossBlockBorders()
{
    // Lines of many lengths (one longer than the 64 KiB read block, garbage and blank lines
    // between them) so that block borders fall inside lines, right after line feeds and inside
    // the garbage: the tail must be exactly the end of the full list, and the file's first
    // line must be found when the tail reaches it.
    QByteArray bytes;
    int index = 0;
    for (int round = 0; round < 40; ++round) {
        bytes += lineOfSize(index++, 90 + (round * 173) % 4000);
        if (round % 7 == 3)
            bytes += "not json at all\n\n";
        if (round == 20)
            bytes += lineOfSize(index++, 70000);
    }
    writeFile(m_path, bytes);
    OperationHistory history(m_path);
    const QList<HistoryEntry> all = history.tail(0);
    // 40 rounds plus the one long line make 41 entries; the six pairs of garbage and blank lines
    // must not show up.
    QCOMPARE(all.size(), index);
    // 19 entries follow the long line, so counts 19 to 22 stop just after it, on it and before it.
    // index + 10 asks for 51 and gets all 41.
    for (int count : {1, 5, 19, 20, 21, 22, 40, index - 1, index, index + 10}) {
        const QList<HistoryEntry> tail = history.tail(count);
        QCOMPARE(tail.size(), qMin(count, index));
        // Entry i of the tail is matched with the end of the full list: for 5 of 41 it is compared
        // with entry 36 + i.
        for (int i = 0; i < tail.size(); ++i)
            QCOMPARE(tail.at(i).durationMs, all.at(all.size() - tail.size() + i).durationMs);
    }
    // A directory where the file should be reads as no history.
    QDir(m_root.path()).mkpath(QStringLiteral("dir.jsonl"));
    QVERIFY(OperationHistory(m_root.filePath(QStringLiteral("dir.jsonl"))).tail(5).isEmpty());
}

void TestOperationHistory::appendAfterHalfWrittenLine()
{
    // A crash cut the previous append short; the next entry must not be glued onto it.
    writeFile(m_path, OperationHistory::toJsonLine(makeEntry("open", "one"))
                          + R"({"kind":"save","detail":"cut sh)");
    OperationHistory history(m_path);
    QString error;
    // The file ends without a line feed, so append has to end the broken line before it writes its
    // own.
    QVERIFY2(history.append(makeEntry("save", "two"), &error), qPrintable(error));
    QVERIFY(history.append(makeEntry("save", "three"), &error));

    const QList<HistoryEntry> entries = history.tail(10);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).detail, QStringLiteral("one"));
    QCOMPARE(entries.at(1).detail, QStringLiteral("two"));
    QCOMPARE(entries.at(2).detail, QStringLiteral("three"));
    // Four lines, one of them the cut one that tail skips. The second append found a finished line
    // and added no blank one.
    QCOMPARE(fileLines(m_path).size(), 4);
}

void TestOperationHistory::appendErrors()
{
    // The directory is not created by append.
    const QString missingDir = QFileInfo(m_path).absolutePath() + "/missing/history.jsonl";
    OperationHistory history(missingDir);
    QString error;
    QVERIFY(!history.append(makeEntry("save"), &error));
    // The prefix is 9 characters long, so a longer text means that a reason follows it.
    QVERIFY2(error.startsWith(QStringLiteral("无法写入历史记录：")) && error.size() > 9,
             qPrintable(error));
    QVERIFY(!QFile::exists(missingDir));
    QVERIFY(!history.append(makeEntry("save"))); // a null error pointer is fine

    // An empty argument falls back to the data directory's file.
    QVERIFY(OperationHistory(QString()).path().endsWith(QStringLiteral("/history.jsonl")));
}

void TestOperationHistory::trimKeepsNewestLines_data()
{
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("firstKept"); // index of the oldest surviving original line
    QTest::addColumn<int>("keptCount"); // lines after the append, the appended one included

    // 600 × 1024 = 614,400 bytes gets trimmed to 64 lines: 63 old ones and the new one, so the
    // oldest left has index 537.
    QTest::newRow("600 KB of 1 KB lines") << 1024 << 600 << 600 - 63 << 64;
    // 512,000 bytes plus the new line stays under the limit, so all 500 lines remain and the
    // append makes 501.
    QTest::newRow("500 KB left alone") << 1024 << 500 << 0 << 501;
    // Over the threshold with few lines: the oldest is dropped so the file keeps shrinking.
    QTest::newRow("three huge lines") << 200 * 1024 << 3 << 1 << 3;
}

void TestOperationHistory::trimKeepsNewestLines()
{
    QFETCH(int, lineBytes);
    QFETCH(int, lineCount);
    QFETCH(int, firstKept);
    QFETCH(int, keptCount);

    QByteArray bytes;
    bytes.reserve(qsizetype(lineBytes) * lineCount);
    for (int i = 0; i < lineCount; ++i)
        bytes += lineOfSize(i, lineBytes);
    writeFile(m_path, bytes);

    OperationHistory history(m_path);
    // -1 is no index, so the new entry cannot be taken for one of the old lines; the loop below
    // stops before it.
    QVERIFY(history.append(makeEntry("save", "newest", -1)));

    const QList<QByteArray> lines = fileLines(m_path);
    QCOMPARE(lines.size(), keptCount);
    const QList<HistoryEntry> entries = history.tail(0);
    // Raw lines and parsed entries agree in number, so trimming left no cut line behind.
    QCOMPARE(entries.size(), keptCount);
    QCOMPARE(entries.first().durationMs, firstKept);
    QCOMPARE(entries.last().detail, QStringLiteral("newest"));
    for (int i = 0; i + 1 < entries.size(); ++i)
        QCOMPARE(entries.at(i).durationMs, firstKept + i);
    // Rewritten atomically in place: nothing else in the directory.
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"history.jsonl"}));
}

void TestOperationHistory::clear()
{
    OperationHistory history(m_path);
    history.clear(); // missing file: fine
    QVERIFY(history.append(makeEntry("open")));
    QCOMPARE(history.tail(10).size(), 1);
    history.clear();
    // clear removes the file instead of emptying it; the same object goes on working and reads the
    // missing file as no entries.
    QVERIFY(!QFile::exists(m_path));
    QVERIFY(history.tail(10).isEmpty());
}

QTEST_GUILESS_MAIN(TestOperationHistory)
#include "tst_operation_history.moc"

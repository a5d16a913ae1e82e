// The benchmark mode: checksums and counts of the default run, the option clamps, the report
// file, and the command-line flow with its exit codes and standard-error lines.
#include "app/Benchmark.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kr;

namespace {

// The outcome of one launch of the program. The exit code stays -1 when the process did not start
// or finish in time and becomes -2 after a crash, so neither can be mistaken for the 0 or 1 that
// the tests expect.
struct Run {
    int exitCode = -1;
    QStringList errLines;
};

// Launches the built program and blocks until it ends. The offscreen platform lets it run without
// a display, and --home is put before the caller's own arguments.
Run runExecutable(const QStringList &args, const QString &home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KORVANTIS_EXE), QStringList{"--home", home} + args);
    Run result;
    // The limit is 300000 ms, five minutes. After the kill, the second wait lets the process end
    // before the QProcess object is destroyed.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // On Windows a line may keep its trailing carriage return. That does no harm here: the JSON
    // parser skips trailing white space, and the other checks look only at the start of a line or
    // for a substring.
    result.errLines = QString::fromUtf8(process.readAllStandardError())
                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

// The index of the first line that is a JSON object (the report), or -1.
int reportLine(const QStringList &lines)
{
    // Each line is parsed on its own, so the report is found only if the program prints it on a
    // single line. Other log lines may come before it.
    for (int i = 0; i < lines.size(); ++i)
        if (QJsonDocument::fromJson(lines[i].toUtf8()).isObject())
            return i;
    return -1;
}

// Both repeat counts get the same value, which lets clamps() check them against one expected
// column.
BenchmarkOptions options(int objects, int levels, int repeats = 2)
{
    BenchmarkOptions o;
    o.objects = objects;
    o.levels = levels;
    o.statsRepeats = repeats;
    o.worldRepeats = repeats;
    return o;
}

} // namespace

// The test slots run in the order of their declaration and share one temporary directory, which is
// removed with the object. Paths used as blockers or outputs therefore have different names in
// each slot.
class TestBenchmark : public QObject
{
    Q_OBJECT

private slots:
    void defaultRun();
    // Qt Test pairs this with clamps() by the "_data" suffix and runs clamps() once per row.
    void clamps_data();
    void clamps();
    void reportFile();
    void commandLine();
    void unwritableReportPath();

private:
    QTemporaryDir m_dir;
};

void TestBenchmark::defaultRun()
{
    const QJsonObject report = runBenchmark(BenchmarkOptions());
    // QJsonObject returns its keys sorted, so this list must be in alphabetical order as well. The
    // comparison is exact: a field added to the report has to be added here too.
    QCOMPARE(report.keys(),
             QStringList({"buildMs", "cacheHitMs", "cacheMisses", "edgeCountAllMs",
                          "edgeCountChecksum", "evaluateFaces", "evaluateMs", "evaluations",
                          "export", "options", "sceneNodes", "statsChecksum", "statsMs",
                          "worldChecksum", "worldMatrixMs"}));
    QCOMPARE(report.value("options").toObject(),
             QJsonObject({{"objects", 60}, {"levels", 2}, {"statsRepeats", 200},
                          {"worldRepeats", 200}}));
    QCOMPARE(report.value("evaluateFaces").toInt(), 5760);   // 60 cubes, 6 * 4 * 4 quads each
    QCOMPARE(report.value("evaluations").toInt(), 60);
    // The default of -1 makes a missing key fail; a plain toInt() would read it as the expected 0.
    QCOMPARE(report.value("cacheMisses").toInt(-1), 0);
    QCOMPARE(report.value("statsChecksum").toInt(), 168000);  // 200 * 60 * (8 + 6)
    // 60 cubes with 12 edges each; unlike the checksum above, this one has no repeat factor.
    QCOMPARE(report.value("edgeCountChecksum").toInt(), 720);
    // An 8 x 8 grid, 3 apart: 7 full rows (0 + 3 + ... + 21 each) and 4 in the last row.
    int sumX = 0;
    for (int i = 0; i < 60; ++i)
        sumX += (i % 8) * 3;
    // Checks the loop against a sum worked out by hand: 7 * 84 + (0 + 3 + 6 + 9) = 606, which
    // makes the expected checksum below 200 * 606 = 121200.
    QCOMPARE(sumX, 7 * 84 + 18);
    QCOMPARE(report.value("worldChecksum").toInt(), 200 * sumX);
    QCOMPARE(report.value("sceneNodes").toInt(), 60);
    const QJsonObject exported = report.value("export").toObject();
    QVERIFY(exported.value("ok").toBool());
    QVERIFY(exported.value("bytes").toDouble() > 100000);
    QVERIFY(!exported.contains("error"));
    // Timings differ from run to run, so they are only required to be present and not negative.
    // Zero is accepted, since a short phase can take less than a millisecond.
    for (const char *key : {"buildMs", "evaluateMs", "cacheHitMs", "statsMs", "edgeCountAllMs",
                            "worldMatrixMs"})
        QVERIFY2(report.value(QLatin1String(key)).toInt(-1) >= 0, key);
    QVERIFY(exported.value("ms").toInt(-1) >= 0);
}

void TestBenchmark::clamps_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("clampedObjects");
    QTest::addColumn<int>("clampedLevels");
    QTest::addColumn<int>("faces");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<int>("clampedRepeats");
    // One cube at level 1 has 6 * 4 = 24 faces. The repeat count is cut from 9999 to 5000.
    QTest::newRow("0 objects build 1") << 0 << 1 << 1 << 1 << 24 << 9999 << 5000;
    QTest::newRow("100000 objects build 5000") << 100000 << 0 << 5000 << 0 << 6 * 5000 << 0 << 1;
    QTest::newRow("level 0 adds no modifier") << 9 << 0 << 9 << 0 << 6 * 9 << -5 << 1;
    // 7 is clamped to 4, and the subdivision modifier itself stops at 3 passes.
    QTest::newRow("level 7 is 4") << 2 << 7 << 2 << 4 << 2 * 6 * 64 << 5000 << 5000;
    QTest::newRow("negative level") << 2 << -3 << 2 << 0 << 12 << 1 << 1;
}

void TestBenchmark::clamps()
{
    QFETCH(int, objects);
    QFETCH(int, levels);
    QFETCH(int, clampedObjects);
    QFETCH(int, clampedLevels);
    QFETCH(int, faces);
    QFETCH(int, repeats);
    QFETCH(int, clampedRepeats);
    const BenchmarkOptions requested = options(objects, levels, repeats);
    const QJsonObject report = runBenchmark(requested);
    const QJsonObject clamped = report.value("options").toObject();
    QCOMPARE(clamped.value("objects").toInt(), clampedObjects);
    QCOMPARE(clamped.value("levels").toInt(), clampedLevels);
    QCOMPARE(clamped.value("statsRepeats").toInt(), clampedRepeats);
    QCOMPARE(clamped.value("worldRepeats").toInt(), clampedRepeats);
    QCOMPARE(report.value("sceneNodes").toInt(), clampedObjects);
    QCOMPARE(report.value("evaluateFaces").toInt(), faces);
    QCOMPARE(report.value("evaluations").toInt(), clampedObjects);
    QCOMPARE(report.value("cacheMisses").toInt(-1), 0);
    // The factor 14 is the same at every level, so subdivision does not enter this checksum. The
    // largest row expects 5000 * 14 * 2 = 140000.
    QCOMPARE(report.value("statsChecksum").toInt(), clampedRepeats * 14 * clampedObjects);
}

void TestBenchmark::reportFile()
{
    const QJsonObject report = runBenchmark(options(3, 1));
    QString error;
    QVERIFY(!writeBenchmarkReport(report, QString(), &error));
    QCOMPARE(error, QStringLiteral("基准报告路径为空"));

    // Neither "reports" nor "deep" exists yet, so the writer has to create both.
    const QString path = m_dir.filePath("reports/deep/report.json");
    QVERIFY2(writeBenchmarkReport(report, path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file holds the indented form, while the program prints its report on one line.
    QCOMPARE(bytes, QJsonDocument(report).toJson(QJsonDocument::Indented));
    QVERIFY(!QFile::exists(path + ".bak"));
    // Only an overwrite has an older file that could be backed up, so this second write is the one
    // that tests the rule.
    QVERIFY(writeBenchmarkReport(report, path, &error));
    QVERIFY(!QFile::exists(path + ".bak"));   // no backup is kept

    // Opening creates a plain file where the next path needs a directory, which makes directory
    // creation fail without relying on permissions.
    QFile blocker(m_dir.filePath("plain"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QVERIFY(!writeBenchmarkReport(report, m_dir.filePath("plain/report.json"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法创建目录：")), qPrintable(error));

    // The check before a run gives the same verdicts without writing anything.
    QVERIFY(!checkReportPath(QString(), &error));
    QCOMPARE(error, QStringLiteral("基准报告路径为空"));
    QVERIFY(!checkReportPath(m_dir.filePath("plain/report.json"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法创建目录：")), qPrintable(error));
    // "reports" is a directory left by the successful write above. Its parent exists, so the check
    // gets past directory creation and fails at the file itself.
    QVERIFY(!checkReportPath(m_dir.filePath("reports"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入文件：")), qPrintable(error));
    const QString fresh = m_dir.filePath("probe/new/report.json");
    QVERIFY2(checkReportPath(fresh, &error), qPrintable(error));
    QVERIFY(!QFile::exists(fresh));
    // Hidden entries are listed as well, so a leftover probe or temporary file would show up.
    QCOMPARE(QDir(m_dir.filePath("probe/new")).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::NoDotAndDotDot),
             QStringList());
}

void TestBenchmark::commandLine()
{
    // --benchmark wins over --export-sample; a non-integer object count reads as 0, i.e. 1.
    const QString reportPath = m_dir.filePath("cli/report.json");
    const QString sampleDir = m_dir.filePath("cli/sample");
    const Run r = runExecutable({"--export-sample", sampleDir, "--benchmark", reportPath,
                                 "--benchmark-objects", "abc", "--benchmark-levels", "3"},
                                m_dir.filePath("home"));
    QCOMPARE(r.exitCode, 0);
    const int line = reportLine(r.errLines);
    QVERIFY2(line >= 0, qPrintable(r.errLines.join('\n')));
    const QJsonObject printed = QJsonDocument::fromJson(r.errLines[line].toUtf8()).object();
    QCOMPARE(printed.value("options").toObject().value("objects").toInt(), 1);
    QCOMPARE(printed.value("options").toObject().value("levels").toInt(), 3);
    // One cube at level 3: 6 * 4 * 4 * 4 = 384 faces.
    QCOMPARE(printed.value("evaluateFaces").toInt(), 384);
    QVERIFY(!r.errLines.join('\n').contains("BENCHMARK_WRITE_FAILED"));
    QFile file(reportPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing parsed objects ignores the difference in layout between the file and the printed
    // line.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(), printed);
    // The missing sample directory shows that --export-sample was not carried out.
    QVERIFY(!QDir(sampleDir).exists());
}

void TestBenchmark::unwritableReportPath()
{
    QFile blocker(m_dir.filePath("file-not-dir"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // The path is checked before the run: the largest benchmark is skipped, and the printed
    // report holds only the clamped options.
    const Run r = runExecutable({"--benchmark", m_dir.filePath("file-not-dir/r.json"),
                                 "--benchmark-objects", "99999", "--benchmark-levels", "9"},
                                m_dir.filePath("home"));
    QCOMPARE(r.exitCode, 1);
    const int line = reportLine(r.errLines);
    // The failure message must come directly after the report. A failed QVERIFY2 returns from the
    // test, so the indexing below never sees -1 or a position past the end.
    QVERIFY2(line >= 0 && line + 1 < r.errLines.size(), qPrintable(r.errLines.join('\n')));
    const QJsonObject printed = QJsonDocument::fromJson(r.errLines[line].toUtf8()).object();
    QCOMPARE(printed.keys(), QStringList{"options"});
    // The request for 99999 objects at level 9 is reported as 5000 at level 4, so the clamps apply
    // even when the run is skipped.
    QCOMPARE(printed.value("options").toObject().value("objects").toInt(), 5000);
    QCOMPARE(printed.value("options").toObject().value("levels").toInt(), 4);
    QVERIFY2(r.errLines[line + 1].startsWith(QStringLiteral("BENCHMARK_WRITE_FAILED 无法创建目录：")),
             qPrintable(r.errLines[line + 1]));
}

// This main creates only a QCoreApplication, so the direct calls to runBenchmark() have to work
// without a GUI application.
QTEST_GUILESS_MAIN(TestBenchmark)
#include "tst_benchmark.moc"

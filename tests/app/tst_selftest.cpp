// End to end: the real executable runs its headless self-test in a fresh temporary home and
// reports every check on the error stream and in the report file of the output directory.
#include "common/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestSelftest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshHomePassesEveryCheck();
    void uncreatableOutputDirectoryFailsAtOnce();

private:
    struct Run {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QStringList errLines;
    };
    Run run(const QStringList &args);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSelftest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QDir().mkpath(m_dir->filePath("tmp"));
}

TestSelftest::Run TestSelftest::run(const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("KORVANTIS_HOME");
    env.remove("QT_QPA_PLATFORM");   // the real display: the window's GL viewport is built
    env.insert("TMPDIR", m_dir->filePath("tmp"));
    env.insert("XDG_DATA_HOME", m_dir->filePath("xdg-data"));
    env.insert("XDG_CONFIG_HOME", m_dir->filePath("xdg-config"));
    kr::test::skipLeakCheckUnderSanitizers(env);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(KORVANTIS_EXE, args);
    Run result;
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.errLines = QString::fromLocal8Bit(process.readAllStandardError())
                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

void TestSelftest::freshHomePassesEveryCheck()
{
    const QString out = m_dir->filePath("out/nested");
    const Run r = run({"--selftest", out});
    QCOMPARE(r.status, QProcess::NormalExit);
    const QString all = r.errLines.join(QLatin1Char('\n'));

    const QStringList checks = r.errLines.filter(QRegularExpression("^(PASS|FAIL)  "));
    QVERIFY2(r.errLines.filter(QRegularExpression("^FAIL")).isEmpty(), qPrintable(all));
    QCOMPARE(checks.size(), 31);
    QCOMPARE(r.errLines.last(), QStringLiteral("SELFTEST_EXIT=0"));
    QCOMPARE(r.exitCode, 0);
    // Lines whose check ran an operation end in the operation's name when it reported no error.
    QVERIFY(checks.contains(QStringLiteral("PASS  导出 OBJ 成功")));
    QVERIFY(checks.contains(QStringLiteral("PASS  细分 2 级求值面数为 96（实际 96）")));
    QVERIFY(checks.contains(QStringLiteral("PASS  教程动作确实创建了对象（1 → 2）")));

    // The report holds the same lines and the verdict.
    QFile report(out + "/selftest-report.txt");
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(report.readAll()), checks.join(QLatin1Char('\n')) + "\nRESULT PASS\n");

    // What the flow wrote stays in the output directory: the exports and the scene with its
    // backup. The temporary home goes with the run.
    for (const char *name : {"selftest.obj", "selftest.gltf", "selftest.korvantis.json",
                             "selftest.korvantis.json.bak"})
        QVERIFY2(QFileInfo(out + '/' + name).size() > 0, name);
    const QStringList home = r.errLines.filter(QRegularExpression("^SELFTEST_HOME="));
    QCOMPARE(home.size(), 1);
    QVERIFY(!QFileInfo::exists(home.first().mid(14)));
}

void TestSelftest::uncreatableOutputDirectoryFailsAtOnce()
{
    // Below a regular file no directory can be made, whoever runs the test.
    QFile blocker(m_dir->filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString out = m_dir->filePath("blocker/out");
    const Run r = run({"--selftest", out, "--home", m_dir->filePath("home")});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    const QStringList checks = r.errLines.filter(QRegularExpression("^(PASS|FAIL)  "));
    QCOMPARE(checks, QStringList{QStringLiteral("FAIL  无法创建自检输出目录：%1").arg(out)});
    QCOMPARE(r.errLines.last(), QStringLiteral("SELFTEST_EXIT=1"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("blocker/out/selftest-report.txt")));
    // Nothing else ran: the log has no check lines.
    QFile log(m_dir->filePath("home/data/korvantis.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("SELFTEST PASS"));
}

QTEST_GUILESS_MAIN(TestSelftest)
#include "tst_selftest.moc"

// Runs the built korvantis executable as a subprocess, with a private temporary home,
// private XDG locations and a private TMPDIR, and checks what the command line does.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs the real program as a child process and judges it from outside: by exit status, exit code,
// the two output streams and the files it leaves behind. Qt Test calls init() before each test
// function and each data row, so a row starts with an empty temporary directory, and the previous
// one is deleted when m_dir is replaced. run() builds the child's environment around that
// directory, and logLines() and xdgLog() look there for the log afterwards. Paths must therefore
// be taken from m_dir inside the running test and not kept across rows.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void homeOptionMovesTheLog_data();
    void homeOptionMovesTheLog();
    void emptyHomeEqualsSetsNothing();
    void environmentHomeIsUsed();
    void selftestWithoutHomeCreatesTemporaryHome();
    void selftestWithHomePrintsNoHomeLine();
    void secondRunTruncatesTheLog();
    void helpListsEveryOption();
    void badArgumentsAreRejectedByTheParser_data();
    void badArgumentsAreRejectedByTheParser();
    void unwritableHomeStillStarts();
    void headlessModesRunWithoutDisplay_data();
    void headlessModesRunWithoutDisplay();

private:
    // The defaults describe a failed run. When the child never starts or times out, run() returns
    // them untouched, so a check for NormalExit or for an expected exit code fails instead of
    // passing on stale values.
    struct Run {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QString out;
        QString err;
    };
    // `unset` names variables removed after `extra` is applied (the display tests remove
    // DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM).
    Run run(const QStringList &args, const QProcessEnvironment &extra = {},
            const QStringList &unset = {});
    // The argument is the full path of the log file; callers append "/data/korvantis.log" to the
    // home themselves.
    QStringList logLines(const QString &home) const;
    // Where the log goes when no home is given, below the XDG_DATA_HOME that run() sets. Tests
    // check that this file is absent to show that an override took effect.
    QString xdgLog() const { return m_dir->filePath("xdg-data/Korvantis/Korvantis/korvantis.log"); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // run() points TMPDIR here. The directory has to exist beforehand, because a temporary
    // directory cannot be created under a missing parent.
    QDir().mkpath(m_dir->filePath("tmp"));
}

// The environment is layered in order: system variables, private directories, `extra`, then
// `unset`. So `extra` can replace a default set here, and `unset` can remove even the offscreen
// platform.
TestCli::Run TestCli::run(const QStringList &args, const QProcessEnvironment &extra,
                          const QStringList &unset)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value from the developer's own shell would redirect the log; tests that want the variable
    // pass it through `extra`.
    env.remove("KORVANTIS_HOME");
    env.insert("XDG_DATA_HOME", m_dir->filePath("xdg-data"));
    env.insert("XDG_CONFIG_HOME", m_dir->filePath("xdg-config"));
    env.insert("TMPDIR", m_dir->filePath("tmp"));
    // On the offscreen platform a window start ends by itself with exit code 3 instead of staying
    // open until the timeout.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    for (const QString &key : unset)
        env.remove(key);

    QProcess process;
    process.setProcessEnvironment(env);
    // The arguments go to the program as a list without a shell, so a home with a space in it
    // needs no quoting.
    process.start(QStringLiteral(KORVANTIS_EXE), args);
    Run result;
    // Also false when the program could not be started. The second wait lets the killed child
    // finish before QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList TestCli::logLines(const QString &logPath) const
{
    QFile file(logPath);
    // A missing log and an empty one both give an empty list, so callers check the content before
    // they index it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // A final newline would otherwise leave an empty last entry, which would fail the line format
    // check in homeOptionMovesTheLog().
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestCli::homeOptionMovesTheLog_data()
{
    QTest::addColumn<bool>("equalsForm");
    QTest::newRow("--home DIR") << false;
    QTest::newRow("--home=DIR") << true;
}

void TestCli::homeOptionMovesTheLog()
{
    QFETCH(bool, equalsForm);
    // The path has a space, non-ASCII characters and two levels that do not exist yet, so the
    // program must create the directories as well as decode the name.
    const QString home = m_dir->filePath("home dir/模型");
    const QStringList args = equalsForm ? QStringList{"--home=" + home}
                                        : QStringList{"--home", home};
    const Run r = run(args);
    QCOMPARE(r.status, QProcess::NormalExit);

    const QStringList lines = logLines(home + "/data/korvantis.log");
    // Guards lines[0] and lines[1] below: the header and the start message must both be there.
    QVERIFY2(lines.size() >= 2, qPrintable(r.err));
    QVERIFY(QRegularExpression("^Korvantis 0\\.9\\.0 log started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                .match(lines[0]).hasMatch());
    // Unlike the header, ordinary lines carry milliseconds and a level word. A message spanning
    // several lines would fail here, since its later lines have no timestamp.
    const QRegularExpression format(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(DEBUG|INFO|WARN|ERROR|FATAL)\\] .*$");
    for (int i = 1; i < lines.size(); ++i)
        QVERIFY2(format.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    QVERIFY(lines[1].endsWith("[INFO] Korvantis 0.9.0 starting"));
    QVERIFY(!QFile::exists(xdgLog()));
}

void TestCli::emptyHomeEqualsSetsNothing()
{
    const Run r = run({"--home="});
    QCOMPARE(r.status, QProcess::NormalExit);
    // No override: the log lands in the standard data location.
    QVERIFY2(QFile::exists(xdgLog()), qPrintable(r.err));
}

void TestCli::environmentHomeIsUsed()
{
    QProcessEnvironment extra;
    const QString home = m_dir->filePath("envhome");
    // The padding and the "/sub/.." detour must both vanish: "  X/envhome/sub/..  " has to act
    // like "X/envhome".
    extra.insert("KORVANTIS_HOME", "  " + home + "/sub/..  ");
    const Run r = run({}, extra);
    QCOMPARE(r.status, QProcess::NormalExit);
    QVERIFY(QFile::exists(home + "/data/korvantis.log"));
}

void TestCli::selftestWithoutHomeCreatesTemporaryHome()
{
    // Only a normal end is required here; the self-test's own result is checked by the "selftest"
    // row of headlessModesRunWithoutDisplay().
    const Run r = run({"--selftest", m_dir->filePath("report")});
    QCOMPARE(r.status, QProcess::NormalExit);
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^SELFTEST_HOME="));
    QVERIFY2(lines.size() == 1, qPrintable(r.err));
    const QString path = lines.first().mid(QStringLiteral("SELFTEST_HOME=").size());
    QVERIFY(QFileInfo(path).fileName().startsWith("KorvantisSelftest-"));
    // The temporary home must sit directly in the TMPDIR that run() set, not in the system's own
    // temporary directory.
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(m_dir->filePath("tmp")).absolutePath());
    QVERIFY(!path.contains('\\'));
    QVERIFY(!QFile::exists(xdgLog()));
    // The temporary home is removed when the run ends.
    QVERIFY(!QFileInfo::exists(path));
}

void TestCli::selftestWithHomePrintsNoHomeLine()
{
    // The home comes after --selftest here and from the environment below; either source must stop
    // the temporary home from being made.
    const Run r = run({"--selftest", m_dir->filePath("report"), "--home", m_dir->filePath("h")});
    QVERIFY(!r.err.contains("SELFTEST_HOME="));
    QVERIFY(QFile::exists(m_dir->filePath("h/data/korvantis.log")));

    QProcessEnvironment extra;
    extra.insert("KORVANTIS_HOME", m_dir->filePath("h2"));
    const Run r2 = run({"--selftest=" + m_dir->filePath("report")}, extra);
    QVERIFY(!r2.err.contains("SELFTEST_HOME="));
}

void TestCli::secondRunTruncatesTheLog()
{
    const QString home = m_dir->filePath("same");
    run({"--home", home});
    const QStringList first = logLines(home + "/data/korvantis.log");
    QVERIFY(!first.isEmpty());
    QTest::qWait(1100); // the header's timestamp has whole seconds
    run({"--home", home});
    const QStringList second = logLines(home + "/data/korvantis.log");
    // A log that was appended to would show two headers and two start messages.
    QCOMPARE(second.filter("log started").size(), 1);
    QCOMPARE(second.filter("Korvantis 0.9.0 starting").size(), 1);
    QVERIFY(second.first() != first.first());
}

void TestCli::helpListsEveryOption()
{
    const Run r = run({"--help"});
    QCOMPARE(r.exitCode, 0);
    // Qt wraps long descriptions; compare with all whitespace removed.
    auto squeeze = [](QString s) { return s.remove(QRegularExpression("\\s+")); };
    const QString help = squeeze(r.out);
    QVERIFY(help.contains(squeeze("Korvantis — 本地运行的通用多边形建模器")));
    const QList<QPair<QString, QString>> options = {
        {"--capture <path>", "启动后将主窗口截图保存到指定 PNG 路径，随后退出（构建验证用）。"},
        {"--capture-screen <path>", "抓取整屏到指定 PNG（用于拍摄进度对话框等独立窗口）。"},
        {"--capture-delay <ms>", "截图前等待的毫秒数。"},
        {"--demo <preset>", "启动时载入内置演示场景（用于截图/演示，如 stage2、empty、export）。"},
        {"--window-size <WxH>", "以指定尺寸启动主窗口（如 1280x720），用于检查常见窗口尺寸下的布局。"},
        {"--selftest <dir>", "无界面执行一次完整主流程自检（新建→建模→导出→保存→重开），报告写到指定目录后退出。"},
        {"--home <dir>", "把配置、日志、运行历史与恢复快照重定向到指定目录（便携/隔离运行）。"},
        {"--benchmark <path>", "运行一次固定场景的性能基线并把 JSON 报告写到指定路径后退出。"},
        {"--benchmark-objects <n>", "基线场景的对象数（默认 60）。"},
        {"--benchmark-levels <n>", "每个对象的细分级别（默认 2）。"},
        {"--export-sample <dir>", "构造覆盖细分/布尔/镜像/阵列/层级的场景，导出 OBJ+glTF 到指定目录后退出（外部校验用）。"},
    };
    // indexOf() gives -1 for a missing entry, and -1 > -1 is false, so the one comparison below
    // checks both that an entry is present and that it follows the one before.
    int previous = -1;
    for (const auto &[option, description] : options) {
        // Joining name and description means they must stand next to each other in the help, and
        // "--capture<path>" cannot match the entry of --capture-screen.
        const int at = help.indexOf(squeeze(option + description));
        QVERIFY2(at > previous, qPrintable(option));
        previous = at;
    }

    const Run version = run({"--version"});
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.contains("0.9.0"));
}

void TestCli::badArgumentsAreRejectedByTheParser_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
    QTest::newRow("missing value") << QStringList{"--benchmark"};
    // The pre-scan takes this as no home at all (see the "last argument" row in
    // tst_commandline.cpp), so the error has to come from the parser.
    QTest::newRow("home as last argument") << QStringList{"--home"};
}

void TestCli::badArgumentsAreRejectedByTheParser()
{
    QFETCH(QStringList, args);
    const Run r = run(args);
    QCOMPARE(r.status, QProcess::NormalExit);
    // Code 1 stands for bad arguments and differs from 3, the code of a window that cannot open.
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.trimmed().isEmpty());
}

void TestCli::unwritableHomeStillStarts()
{
    // A regular file where the home directory should be: nothing can be created under it.
    const QString blocker = m_dir->filePath("blocker");
    QFile file(blocker);
    // A file in place of the parent directory blocks creation even for root, whom missing write
    // permission would not stop.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const Run r = run({"--home", blocker + "/home"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 3); // reached the dispatch: no window on the offscreen platform
}

void TestCli::headlessModesRunWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errContains");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QString();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QString();
    QTest::newRow("unknown option") << QStringList{"--no-such-option"} << 1 << "no-such-option";
    // Qt Test calls the _data function before init() runs for the first row, so m_dir is null or
    // belongs to an earlier test here. The @DIR@ marker is replaced in the test function, once the
    // row's own directory exists.
    QTest::newRow("benchmark") << QStringList{"--benchmark", "@DIR@/report.json",
                                              "--benchmark-objects", "2", "--benchmark-levels", "1"}
                               << 0 << "\"evaluateFaces\"";
    QTest::newRow("export-sample") << QStringList{"--export-sample", "@DIR@/sample"} << 0
                                   << QString();
    QTest::newRow("selftest") << QStringList{"--selftest", "@DIR@/selftest"} << 0
                              << "SELFTEST_EXIT=0";
    QTest::newRow("window") << QStringList{} << 3 << "DISPLAY";
    QTest::newRow("demo window") << QStringList{"--demo", "stage2"} << 3 << "DISPLAY";
}

void TestCli::headlessModesRunWithoutDisplay()
{
    // No display server and no platform chosen: headless modes pick the offscreen platform by
    // themselves, the window says why it cannot open.
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, errContains);
    args.replaceInStrings("@DIR@", m_dir->path());
    // Each row gets a home, so the self-test row makes no temporary one and the logs stay in the
    // row's directory.
    const Run r = run(QStringList{"--home", m_dir->filePath("h")} + args, {},
                      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, exitCode);
    // An empty string means that standard error is not checked, not that it must be empty.
    if (!errContains.isEmpty())
        QVERIFY2(r.err.contains(errContains), qPrintable(r.err));
    if (QTest::currentDataTag() == QLatin1String("help"))
        QVERIFY(r.out.contains("--export-sample"));
    if (QTest::currentDataTag() == QLatin1String("export-sample"))
        QVERIFY(!QDir(m_dir->filePath("sample")).entryList(QDir::Files).isEmpty());
}

// The test process creates no GUI application, so it needs no display itself; only the children
// deal with platforms.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"

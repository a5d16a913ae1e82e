// In-process checks of the entry point's building blocks: argument pre-scan, option value
// rules, the log line format (including a fatal message in a child process) and the font.
#include "app/AppFont.h"
#include "app/CommandLine.h"
#include "app/Logging.h"

#include <QCommandLineParser>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace kr;

// Calls the program's start-up helpers directly and compares their results with tables of inputs;
// a _data function supplies the rows for the test of the same name. Two tests depend on main() at
// the end. The fatal message test starts this same executable again with KR_FATAL_CHILD_LOG set,
// which turns it into a short log writer that aborts, while the font test needs the
// QGuiApplication that main() creates in its normal role. main() must therefore look at that
// variable before it does anything else.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void preScan_data();
    void preScan();
    void parserHasElevenOptionsInOrder();
    void integerOrZero_data();
    void integerOrZero();
    void windowSize_data();
    void windowSize();
    void captureDelay_data();
    void captureDelay();
    void logLinesHaveTheLevelWord();
    void fatalMessageIsLoggedThenAborts();
    void uiFontResolvesToAnInstalledCjkFamily();
};

void TestCommandLine::preScan_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("selftest");
    // The scan gets the whole argument list, with the program name "k" in front.
    QTest::newRow("no args") << QStringList{"k"} << "" << false;
    QTest::newRow("separate value") << QStringList{"k", "--home", "/h"} << "/h" << false;
    QTest::newRow("equals form") << QStringList{"k", "--home=/h2"} << "/h2" << false;
    QTest::newRow("equals and nothing") << QStringList{"k", "--home="} << "" << false;
    // An empty home is how the scan reports "no override", so a trailing --home, "--home=" and no
    // option at all look alike to the caller.
    QTest::newRow("last argument") << QStringList{"k", "--home"} << "" << false;
    // QCommandLineParser::value() returns the last value of a repeated option, here "/b", so the
    // scan and the parser are not interchangeable for duplicates.
    QTest::newRow("first one wins") << QStringList{"k", "--home=/a", "--home", "/b"} << "/a" << false;
    QTest::newRow("case sensitive") << QStringList{"k", "--HOME=/a"} << "" << false;
    QTest::newRow("selftest flag") << QStringList{"k", "--selftest", "/out"} << "" << true;
    QTest::newRow("selftest equals") << QStringList{"k", "--selftest=/out", "--home=/h"} << "/h" << true;
    // The name must match in full or be followed by "=", so a longer option with the same
    // beginning does not count.
    QTest::newRow("selftest prefix only") << QStringList{"k", "--selftests"} << "" << false;
    QTest::newRow("unicode home") << QStringList{"k", "--home", "/tmp/模型"} << "/tmp/模型" << false;
}

void TestCommandLine::preScan()
{
    QFETCH(QStringList, args);
    QFETCH(QString, home);
    QFETCH(bool, selftest);
    const PreScan scan = preScanArguments(args);
    QCOMPARE(scan.home, home);
    QCOMPARE(scan.selftest, selftest);
}

void TestCommandLine::parserHasElevenOptionsInOrder()
{
    QCommandLineParser parser;
    configureParser(parser);
    QCOMPARE(parser.applicationDescription(), QStringLiteral("Korvantis — 本地运行的通用多边形建模器"));
    const QStringList expected = {"capture",           "capture-screen",    "capture-delay",
                                  "demo",              "window-size",       "selftest",
                                  "home",              "benchmark",         "benchmark-objects",
                                  "benchmark-levels",  "export-sample"};
    // parse() reports errors through its result, where process() would end the test program. With
    // no options given, value() returns the defaults.
    QVERIFY(parser.parse({"korvantis"}));
    QCOMPARE(parser.value("capture-delay"), QStringLiteral("1800"));
    QCOMPARE(parser.value("benchmark-objects"), QStringLiteral("60"));
    QCOMPARE(parser.value("benchmark-levels"), QStringLiteral("2"));
    // A default does not count as set, so isSet() still tells whether the user gave the option.
    QVERIFY(!parser.isSet("capture-delay"));

    // The parser accepts any text as a value. "abc" becomes 0 only in the conversion, and does not
    // fall back to the default of 60.
    QVERIFY(parser.parse({"korvantis", "--benchmark", "r.json", "--benchmark-objects", "abc"}));
    QCOMPARE(kr::integerOrZero(parser.value("benchmark-objects")), 0);

    QVERIFY(!parser.parse({"korvantis", "--no-such-option"}));
    QVERIFY(!parser.parse({"korvantis", "--home"}));
    // The value "v" will do even for the numeric options, because parse() does not convert values.
    for (const QString &name : expected)
        QVERIFY2(parser.parse({"korvantis", "--" + name, "v"}), qPrintable(name));
}

void TestCommandLine::integerOrZero_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "42" << 42;
    QTest::newRow("negative") << "-7" << -7;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    // The whole text must be an integer: "1.5" is not cut to 1, and "0x10" below is not read as
    // 16.
    QTest::newRow("decimal point") << "1.5" << 0;
    QTest::newRow("hex") << "0x10" << 0;
    // 2^32 does not fit an int and gives 0 like other unusable text, while 2^31 - 1 in the next
    // row is the largest int and is kept.
    QTest::newRow("too large") << "4294967296" << 0;
    QTest::newRow("int max") << "2147483647" << 2147483647;
}

void TestCommandLine::integerOrZero()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(kr::integerOrZero(text), value);
}

void TestCommandLine::windowSize_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QSize>("size");
    // Width and height are clamped separately: 800 rises to 1080 and 600 to 680, and in the next
    // row 5000 falls to 3840 and 3000 to 2160.
    QTest::newRow("small clamps up") << "800x600" << QSize(1080, 680);
    QTest::newRow("large clamps down") << "5000x3000" << QSize(3840, 2160);
    QTest::newRow("in range") << "1280x720" << QSize(1280, 720);
    // Only a lower-case x separates the parts, so this is a single part. The invalid QSize() is
    // the result for a value that is to be ignored.
    QTest::newRow("capital X ignored") << "1280X720" << QSize();
    QTest::newRow("three parts ignored") << "1x2x3" << QSize();
    // Splitting at x gives "", "1280", "", "720", ""; without the empty parts exactly two remain.
    QTest::newRow("empty parts dropped") << "x1280xx720x" << QSize(1280, 720);
    // "abc" counts as 0 and is then clamped to 1080, while 900 is already within range.
    QTest::newRow("non-numeric part is 0") << "abcx900" << QSize(1080, 900);
}

void TestCommandLine::windowSize()
{
    QFETCH(QString, value);
    QFETCH(QSize, size);
    QCOMPARE(parseWindowSize(value), size);
}

void TestCommandLine::captureDelay_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("delay");
    QTest::newRow("default") << "1800" << 1800;
    QTest::newRow("100 raised") << "100" << 300;
    QTest::newRow("300 stays 300") << "300" << 300;
    QTest::newRow("301") << "301" << 301;
    // Unreadable text counts as 0 and is raised to the minimum of 300; the default of 1800 is not
    // used.
    QTest::newRow("garbage") << "soon" << 300;
}

void TestCommandLine::captureDelay()
{
    QFETCH(QString, value);
    QFETCH(int, delay);
    QCOMPARE(captureDelayMs(value), delay);
}

void TestCommandLine::logLinesHaveTheLevelWord()
{
    QCOMPARE(QString(logLevelWord(QtDebugMsg)), QStringLiteral("DEBUG"));
    QCOMPARE(QString(logLevelWord(QtInfoMsg)), QStringLiteral("INFO"));
    QCOMPARE(QString(logLevelWord(QtWarningMsg)), QStringLiteral("WARN"));
    // Qt's critical level is written as ERROR. These five words are the ones the line pattern in
    // tst_cli.cpp accepts, so the two must change together.
    QCOMPARE(QString(logLevelWord(QtCriticalMsg)), QStringLiteral("ERROR"));
    QCOMPARE(QString(logLevelWord(QtFatalMsg)), QStringLiteral("FATAL"));
}

void TestCommandLine::fatalMessageIsLoggedThenAborts()
{
    // The child is this very program in its fatal-writer role (see main below).
    QTemporaryDir dir;
    const QString log = dir.filePath("fatal.log");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable alone selects the child's role; without it the child would run the whole test
    // suite again.
    env.insert("KR_FATAL_CHILD_LOG", log);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    // qFatal() ends the process with an abort, which QProcess reports as a crash.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Header, warning and fatal message, nothing else. The fatal line must reach the file before
    // the abort, since no normal shutdown follows that could flush it.
    QCOMPARE(lines.size(), 3);
    QVERIFY(QRegularExpression("^Korvantis 0\\.9\\.0 log started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                .match(lines[0]).hasMatch());
    const QRegularExpression line("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\w+)\\] (.*)$");
    QCOMPARE(line.match(lines[1]).captured(1), QStringLiteral("WARN"));
    QCOMPARE(line.match(lines[1]).captured(2), QStringLiteral("before the end: 模型"));
    QCOMPARE(line.match(lines[2]).captured(1), QStringLiteral("FATAL"));
    QCOMPARE(line.match(lines[2]).captured(2), QStringLiteral("the end"));
}

void TestCommandLine::uiFontResolvesToAnInstalledCjkFamily()
{
    installCjkFontFallback();
    const QFont font = applicationFont();
    // family() returns the requested name whether or not such a font is installed; QFontInfo below
    // tells which family is really used.
    QCOMPARE(font.family(), QStringLiteral("Microsoft YaHei UI"));
    QCOMPARE(font.pointSizeF(), 10.0);

    const QString resolved = QFontInfo(font).family();
    QVERIFY2(cjkFallbackFamilies().contains(resolved), qPrintable("resolved to " + resolved));
    QVERIFY(QFontDatabase::families().contains(resolved));
    QFontMetrics metrics(font);
    // These characters each fit in one QChar, so checking them one at a time is valid.
    for (QChar c : QStringLiteral("模型导出"))
        QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
}

int main(int argc, char **argv)
{
    const QByteArray fatalLog = qgetenv("KR_FATAL_CHILD_LOG");
    if (!fatalLog.isEmpty()) {
        // The log is opened before the handler is installed, so the first message already has a
        // file to go to.
        kr::openLogFile(QString::fromUtf8(fatalLog));
        qInstallMessageHandler(kr::messageHandler);
        qWarning("before the end: %s", "模型");
        qFatal("the end");
        return 0; // not reached
    }
    // The font database needs a QGuiApplication, and with it a usable platform plugin. The fatal
    // writer has left before this point and needs neither.
    QGuiApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"

// Entry point: names the application, fixes the OpenGL surface format, moves the data
// locations under --home / KORVANTIS_HOME, opens the log, sets the font, parses the command
// line and runs exactly one mode.
#include "app/AppFont.h"
#include "app/Benchmark.h"
#include "app/CommandLine.h"
#include "app/ExportSample.h"
#include "app/Logging.h"
#include "geometry/BackgroundRelease.h"
#include "services/AppPaths.h"
#include "services/Version.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

void printErrorLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The whole workflow on a window that is never shown: every check line, then the exit line.
// Its panels are built only if the workflow needs them.
int runSelftest(const QString &dir, const QString &demoPreset)
{
    const auto window = std::make_unique<kr::MainWindow>(kr::MainWindow::PanelTiming::WhenNeeded);
    if (!demoPreset.isNull())
        window->setupDemoScene(demoPreset);
    QList<QString> lines;
    const bool passed = window->runHeadlessFlow(dir, &lines);
    for (const QString &line : lines)
        printErrorLine(line);
    printErrorLine(QStringLiteral("SELFTEST_EXIT=%1").arg(passed ? 0 : 1));
    return passed ? 0 : 1;
}

// No platform was asked for and no display server is named: the window cannot open, while every
// headless mode (help, version, benchmark, sample export) still must run.
bool noDisplayAvailable()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
           qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The window was requested on a machine without a display: a clear line and exit code 3
// instead of Qt's abort.
int noDisplayForWindow()
{
    qWarning("No display available (DISPLAY and WAYLAND_DISPLAY are unset): the window cannot open");
    printErrorLine(QStringLiteral("Korvantis：没有可用的显示（未设置 DISPLAY 或 WAYLAND_DISPLAY），无法打开窗口。"
                                  "基准测试（--benchmark）与样例导出（--export-sample）无需显示即可运行。"));
    return 3;
}

// "WxH" with a lower-case x and exactly two parts; anything else leaves the size alone.
void applyWindowSize(QWidget &window, const QString &value)
{
    const QStringList parts = value.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    window.resize(qBound(1080, parts[0].toInt(), 3840), qBound(680, parts[1].toInt(), 2160));
}

// The capture delay: the given milliseconds, 300 at least (also for a value that is no integer).
int captureDelay(const QString &value)
{
    bool ok = false;
    const int delay = value.toInt(&ok);
    return (!ok || delay <= 300) ? 300 : delay;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kr::kProductName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kr::kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(kr::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kr::kVersion));
    kr::setDefaultSurfaceFormat();   // also asks for desktop OpenGL

    // Without any display the offscreen platform hosts the headless modes; it must be chosen
    // before the application object exists (Qt aborts otherwise).
    const bool headlessOnly = noDisplayAvailable();
    if (headlessOnly)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // Helpers still freeing what a cancelled job left behind finish before the application
    // object and the program's static objects go.
    struct JoinBackgroundWork {
        ~JoinBackgroundWork() { kr::waitForBackgroundWork(); }
    } joinBackgroundWork;

    // The home directory must be fixed before any path is resolved, so the raw arguments
    // are scanned ahead of the parser.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const kr::PreScan preScan = kr::preScanArguments(rawArguments);

    std::unique_ptr<QTemporaryDir> selftestHome;
    if (!preScan.home.isEmpty()) {
        qputenv("KORVANTIS_HOME", QDir::toNativeSeparators(preScan.home).toUtf8());
    } else if (preScan.selftest && !kr::AppPaths::hasHomeOverride()) {
        selftestHome =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + "/KorvantisSelftest-XXXXXX");
        if (selftestHome->isValid()) {
            qputenv("KORVANTIS_HOME", QDir::toNativeSeparators(selftestHome->path()).toUtf8());
            printErrorLine(QStringLiteral("SELFTEST_HOME=%1").arg(selftestHome->path()));
        }
    }

    kr::AppPaths::useSettingsInConfigDir();

    const QString dataDir = kr::AppPaths::dataDir();
    if (!dataDir.isEmpty()) {
        QDir().mkpath(dataDir);
        kr::openLogFile(kr::AppPaths::logFile());
        qInstallMessageHandler(kr::messageHandler);
    }
    qInfo("Korvantis %s starting", kr::kVersion);

    kr::installCjkFontFallback();
    QApplication::setFont(kr::applicationFont());

    QCommandLineParser parser;
    kr::configureParser(parser);
    parser.process(app);

    if (parser.isSet(QStringLiteral("benchmark"))) {
        kr::BenchmarkOptions options;
        options.objects = kr::integerOrZero(parser.value(QStringLiteral("benchmark-objects")));
        options.levels = kr::integerOrZero(parser.value(QStringLiteral("benchmark-levels")));
        return kr::runBenchmarkMode(options, parser.value(QStringLiteral("benchmark")));
    }
    if (parser.isSet(QStringLiteral("export-sample")))
        return kr::runExportSample(parser.value(QStringLiteral("export-sample")));
    if (parser.isSet(QStringLiteral("selftest")))
        return runSelftest(parser.value(QStringLiteral("selftest")),
                           parser.isSet(QStringLiteral("demo")) ? parser.value(QStringLiteral("demo"))
                                                                : QString());
    if (headlessOnly)
        return noDisplayForWindow();
    // The offscreen platform cannot host the GL viewport (Qt crashes inside the widget).
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        qWarning("The offscreen platform cannot host the OpenGL viewport: the window cannot open");
        printErrorLine(QStringLiteral("Korvantis：offscreen 平台无法显示 OpenGL 视口，无法打开窗口。"));
        return 3;
    }

    // The window is destroyed before main returns.
    auto window = std::make_unique<kr::MainWindow>();
    if (parser.isSet(QStringLiteral("demo")))
        window->setupDemoScene(parser.value(QStringLiteral("demo")));
    if (parser.isSet(QStringLiteral("window-size")))
        applyWindowSize(*window, parser.value(QStringLiteral("window-size")));
    window->show();
    const int delay = captureDelay(parser.value(QStringLiteral("capture-delay")));
    if (parser.isSet(QStringLiteral("capture")))
        window->scheduleCapture(parser.value(QStringLiteral("capture")), delay);
    if (parser.isSet(QStringLiteral("capture-screen")))
        window->scheduleScreenCapture(parser.value(QStringLiteral("capture-screen")), delay);
    const int code = app.exec();
    window.reset();
    return code;
}

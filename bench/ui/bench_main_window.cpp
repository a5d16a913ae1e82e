// What the headless self-test costs and how much of it is the window itself: constructing
// and destroying the main window (never shown), against construction plus the whole workflow
// of the self-test in a fresh output directory. Needs a display for the GL viewport; run
// under xvfb-run -a -s "-screen 0 1920x1080x24":
//   build/bench/ui/bench_main_window --benchmark_min_time=2
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace kr;

namespace {

// The window as the user gets it (panels built with it), and as the self-test builds it
// (panels only when shown or needed).
void BM_ConstructWindow(benchmark::State &state, MainWindow::PanelTiming timing)
{
    for (auto _ : state) {
        auto window = std::make_unique<MainWindow>(timing);
        benchmark::DoNotOptimize(window.get());
        window.reset();
    }
}
BENCHMARK_CAPTURE(BM_ConstructWindow, with_panels, MainWindow::PanelTiming::WithWindow)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConstructWindow, selftest, MainWindow::PanelTiming::WhenNeeded)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConstructAndRunSelftest(benchmark::State &state)
{
    bool passed = true;
    for (auto _ : state) {
        QTemporaryDir out;
        auto window = std::make_unique<MainWindow>(MainWindow::PanelTiming::WhenNeeded);
        passed = window->runHeadlessFlow(out.path(), nullptr) && passed;
        window.reset();
    }
    state.counters["passed"] = passed ? 1 : 0;
}
BENCHMARK(BM_ConstructAndRunSelftest)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Settings, history and snapshots go to a throw-away home.
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    // The self-test logs every check; the figures are what matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // The first window of a process also parses the style sheet and opens the GL driver, which
    // the repeated constructions below no longer pay; the self-test pays it once.
    {
        QElapsedTimer timer;
        timer.start();
        auto first = std::make_unique<MainWindow>(MainWindow::PanelTiming::WhenNeeded);
        const qint64 constructed = timer.nsecsElapsed();
        first.reset();
        std::printf("first window construction: %.1f ms (destruction %.1f ms)\n",
                    double(constructed) / 1e6, double(timer.nsecsElapsed() - constructed) / 1e6);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// What an autosave costs the user-interface thread with one 1,000,000-triangle mesh in the
// document: the detached copy alone, a timer tick (checks, copy, hand-over to the autosave
// thread; the write itself runs there and is waited for outside the measured time), and for
// comparison a direct tick, which writes the snapshot before it returns.
// Needs a display: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/ui/bench_ui_autosave
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/SettingsStore.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace kr;

namespace {

// 1000 × 500 quads, each cut into two triangles: 1,000,000 triangle faces on 501,501 vertices.
Mesh millionTriangles()
{
    constexpr int columns = 1000;
    constexpr int rows = 500;
    Mesh mesh;
    mesh.positions.reserve((columns + 1) * (rows + 1));
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c)
            mesh.positions.append(Vec3(float(c) * 0.01f, 0.0f, float(r) * 0.01f));
    mesh.faces.reserve(columns * rows * 2);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int a = r * (columns + 1) + c;
            const int b = a + 1;
            const int d = a + columns + 1;
            const int e = d + 1;
            mesh.faces.append(QList<int>{a, d, e});
            mesh.faces.append(QList<int>{a, e, b});
        }
    }
    mesh.faceMaterials = QList<int>(mesh.faces.size(), 0);
    return mesh;
}

// One window for every benchmark, holding the big mesh as an unsaved edit.
MainWindow &window()
{
    static MainWindow *instance = [] {
        auto *w = new MainWindow;
        Scene *scene = w->document();
        w->undo()->push(new AddNodeCommand(
            scene, scene->makeMeshNode(QStringLiteral("百万三角形"), millionTriangles(), QString()),
            QString(), -1, true, QStringLiteral("添加")));
        return w;
    }();
    return *instance;
}

// The status bar's pill: the tutorial card on the viewport has a "statusPill" too.
QLabel *pill() { return window().statusBar()->findChild<QLabel *>(QStringLiteral("statusPill")); }

} // namespace

static void BM_CloneDetached(benchmark::State &state)
{
    const Scene &scene = *window().document();
    for (auto _ : state) {
        std::shared_ptr<Scene> copy = scene.cloneDetached();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_CloneDetached)->Unit(benchmark::kMicrosecond);

// The time inside the timer's tick only; the write it starts is waited for (and the pill reset
// with the same tone, so no re-polish is counted) outside the measured time. The machine is
// shared, so each iteration also times one copy alone right before the tick, and the medians
// of both are reported side by side.
static void BM_TimerTickStall(benchmark::State &state)
{
    MainWindow &w = window();
    const Scene &scene = *w.document();
    std::vector<double> ticks;
    std::vector<double> clones;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::shared_ptr<Scene> copy = scene.cloneDetached();
        clones.push_back(double(timer.nsecsElapsed()) * 1e-3);
        copy.reset();

        w.updateAutosavePill(QString(), QStringLiteral("ok"));
        timer.start();
        w.autosaveFromTimer();
        const qint64 ns = timer.nsecsElapsed();
        state.SetIterationTime(double(ns) * 1e-9);
        ticks.push_back(double(ns) * 1e-3);
        while (pill()->text().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (pill()->property("kind").toString() != QLatin1String("ok"))
            state.SkipWithError("the autosave failed");
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["tick_median_us"] = median(ticks);
    state.counters["clone_median_us"] = median(clones);
    state.counters["tick_min_us"] = ticks.empty() ? 0.0 : *std::min_element(ticks.begin(), ticks.end());
    state.counters["clone_min_us"] =
        clones.empty() ? 0.0 : *std::min_element(clones.begin(), clones.end());
}
BENCHMARK(BM_TimerTickStall)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// The whole write on the user-interface thread, as a direct tick does it.
static void BM_DirectTick(benchmark::State &state)
{
    MainWindow &w = window();
    for (auto _ : state)
        w.onAutosaveTick();
    if (pill()->property("kind").toString() != QLatin1String("ok"))
        state.SkipWithError("the autosave failed");
}
BENCHMARK(BM_DirectTick)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvantis"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvantis"));
    AppPaths::useSettingsInConfigDir();
    {
        SettingsStore settings;
        settings.setTutorialSeen(true);
        // The window's own timer stays out of the measured ticks.
        settings.setAutosaveIntervalSeconds(SettingsStore::kMaxAutosaveSeconds);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &window();
    return 0;
}

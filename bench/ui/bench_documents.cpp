// Opening and saving a 1,000,000-triangle scene from the main window against the scene file
// calls alone: what the window adds (scratch scene and adoption, undo reset, recent list,
// history line, status, statistics, panel refresh) must stay small next to the file work.
// Needs a display (the window hosts the GL viewport): run under xvfb-run.
//
//   bench_documents --benchmark_min_time=1   timings (Google Benchmark)
//   bench_documents --kr_ratios              best of four of each operation and the ratios
//                                            window/alone, one line each
//   bench_documents --kr_memory=load|windowOpen|save|windowSave
//                                            peak resident memory of one call in this fresh
//                                            process, one line
//
// Peak memory is the kernel's high-water mark (VmHWM) of the process, reset to the current
// resident size (clear_refs) just before the call, minus the resident size before it. The
// window opens into a fresh window holding only the start-up cube, so both routes start from
// the same state. The files live in a temporary directory, or in $KR_BENCH_DIR.
#include "../common/ProcessMemory.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace kr;

namespace {

constexpr int kGrid = 708;   // 2 * 708 * 708 = 1,002,528 triangles

QString workPath(const QString &name)
{
    static QTemporaryDir dir;
    const QString fixed = qEnvironmentVariable("KR_BENCH_DIR");
    return (fixed.isEmpty() ? dir.path() : fixed) + QLatin1Char('/') + name;
}

// A wavy sheet with per-vertex UVs and normals and two material slots.
void buildSheet(Scene &scene)
{
    Mesh mesh;
    const int n = kGrid;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            mesh.positions.append(Vec3(0.013f * float(i), 0.1f * std::sin(0.05f * float(i + j)),
                                       -0.017f * float(j)));
            mesh.uvs.append(Vec2(float(i) / float(n), float(j) / float(n)));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            mesh.faces.append({a, a + n + 1, a + 1});
            mesh.faces.append({a + 1, a + n + 1, a + n + 2});
        }
    mesh.faceMaterials.fill(0, mesh.faces.size());
    for (qsizetype f = 0; f < mesh.faceMaterials.size(); f += 7)
        mesh.faceMaterials[f] = 1;
    mesh.recomputeNormals();
    scene.ensureMaterials(2);
    scene.createMeshNode(QStringLiteral("百万三角形"), mesh, QString());
}

// The file every open reads, written once.
const QString &sourcePath()
{
    static const QString path = [] {
        const QString file = workPath(QStringLiteral("million.json"));
        Scene scene;
        buildSheet(scene);
        if (!SceneIO::saveScene(scene, file))
            std::abort();
        return file;
    }();
    return path;
}

MainWindow &window()
{
    static MainWindow *w = [] {
        auto *created = new MainWindow;
        created->show();
        QApplication::processEvents();
        return created;
    }();
    return *w;
}

// The window back to the start-up state between runs: an untitled, empty document.
void resetWindow()
{
    window().undo()->setClean();
    window().newEmptyScene();
    QApplication::processEvents();
}

// The document the saves write: the window's, opened from the source file once.
Scene &documentToSave()
{
    static bool opened = false;
    if (!opened) {
        QString error;
        if (!window().openSceneFile(sourcePath(), &error))
            std::abort();
        opened = true;
    }
    return *window().document();
}

std::unique_ptr<Scene> g_loaded;

// Both routes start from nothing loaded: the previous result is freed, untimed.
void releaseLoaded()
{
    g_loaded.reset();
    resetWindow();
}

qint64 faces(const Scene &scene)
{
    return scene.roots().isEmpty() ? 0 : scene.roots().first()->mesh.faces.size();
}

// The operations measured; each returns a number that shows it did its work.
const std::map<std::string, std::function<qint64()>> &operations()
{
    static const std::map<std::string, std::function<qint64()>> map = {
        {"load", [] {
             // Kept past the call, as the window keeps its document: freeing is not timed.
             g_loaded = std::make_unique<Scene>();
             SceneIO::loadScene(*g_loaded, sourcePath());
             return faces(*g_loaded);
         }},
        {"windowOpen", [] {
             QString error;
             window().openSceneFile(sourcePath(), &error);
             return faces(*window().document());
         }},
        {"save", [] {
             return qint64(SceneIO::saveScene(documentToSave(), workPath("alone.json")));
         }},
        {"windowSave", [] {
             documentToSave();
             QString error;
             return qint64(window().saveSceneTo(workPath("window.json"), &error));
         }},
    };
    return map;
}

// Everything an operation needs that is not part of it.
void prepare(const std::string &name)
{
    sourcePath();
    window();
    if (name == "save" || name == "windowSave")
        documentToSave();
    else
        resetWindow();
}

void run(benchmark::State &state, const char *name)
{
    prepare(name);
    const auto &op = operations().at(name);
    const bool opens = std::string(name) == "windowOpen" || std::string(name) == "load";
    for (auto _ : state) {
        benchmark::DoNotOptimize(op());
        if (opens) {
            state.PauseTiming();
            releaseLoaded();
            state.ResumeTiming();
        }
    }
}

void BM_LoadSceneAlone(benchmark::State &state) { run(state, "load"); }
void BM_OpenFromWindow(benchmark::State &state) { run(state, "windowOpen"); }
void BM_SaveSceneAlone(benchmark::State &state) { run(state, "save"); }
void BM_SaveFromWindow(benchmark::State &state) { run(state, "windowSave"); }
BENCHMARK(BM_LoadSceneAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenFromWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveSceneAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveFromWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Process CPU time of the last bestMs run: less disturbed than the wall clock when other
// programs share the cores.
double g_lastCpuMs = 0;

// Best of `rounds` runs in milliseconds; the window is reset between opens, untimed.
double bestMs(const std::string &name, int rounds)
{
    prepare(name);
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        if (name == "windowOpen" || name == "load")
            releaseLoaded();
        QElapsedTimer timer;
        const double cpuStart = processCpuMs();
        timer.start();
        if (operations().at(name)() <= 0)
            std::abort();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
        g_lastCpuMs = processCpuMs() - cpuStart;
    }
    return best;
}

int runRatios()
{
    // Interleaved, each side first in every other round, so that neither a burst of load on
    // the machine nor the write-back of the previous file favours one side.
    struct Best {
        double wall = 1e300;
        double cpu = 1e300;
        void take(double ms)
        {
            wall = std::min(wall, ms);
            cpu = std::min(cpu, g_lastCpuMs);
        }
    };
    Best load, open, save, windowSave;
    const auto pair = [](const char *alone, Best &aloneBest, const char *window,
                         Best &windowBest, int round) {
        if (round % 2 == 0)
            aloneBest.take(bestMs(alone, 1));
        windowBest.take(bestMs(window, 1));
        if (round % 2 == 1)
            aloneBest.take(bestMs(alone, 1));
    };
    for (int round = 0; round < 4; ++round)
        pair("load", load, "windowOpen", open, round);
    for (int round = 0; round < 4; ++round)
        pair("save", save, "windowSave", windowSave, round);
    std::printf("file_MB=%.1f triangles=%lld\n", double(QFileInfo(sourcePath()).size()) / 1e6,
                (long long)faces(*window().document()));
    const auto line = [](const char *what, const char *alone, const Best &a, const Best &w) {
        std::printf("%s: %s_ms=%.0f window_ms=%.0f window_over_alone=%.3f (limit 1.10); "
                    "cpu: %s_ms=%.0f window_ms=%.0f window_over_alone=%.3f\n",
                    what, alone, a.wall, w.wall, w.wall / a.wall, alone, a.cpu, w.cpu,
                    w.cpu / a.cpu);
    };
    line("open", "loadScene", load, open);
    line("save", "saveScene", save, windowSave);
    return 0;
}

int measureMemory(const std::string &name)
{
    const auto op = operations().find(name);
    if (op == operations().end()) {
        std::fprintf(stderr, "unknown operation %s\n", name.c_str());
        return 2;
    }
    prepare(name);
    malloc_trim(0);
    const long before = bench::statusKiB("VmRSS:");
    if (!bench::resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak RSS mark\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 result = op->second();
    const qint64 ms = timer.elapsed();
    const long peak = bench::statusKiB("VmHWM:");
    std::printf("memory operation=%s result=%lld ms=%lld rss_before_MB=%.1f "
                "peak_over_before_MB=%.1f\n",
                name.c_str(), (long long)result, (long long)ms, double(before) * 1024.0 / 1e6,
                double(peak - before) * 1024.0 / 1e6);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       home.path() + QStringLiteral("/config"));
    QDir().mkpath(home.path() + QStringLiteral("/data"));
    QSettings settings;
    settings.setValue(QStringLiteral("tutorial/seen"), true);
    settings.sync();

    int status = -1;
    for (int i = 1; i < argc && status < 0; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kr_ratios")
            status = runRatios();
        else if (arg.rfind("--kr_memory=", 0) == 0)
            status = measureMemory(arg.substr(12));
    }
    if (status < 0) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    }
    delete &window();
    return status;
}

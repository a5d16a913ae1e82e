// A modifier parameter edit in the real window, from the key press that commits it to the next
// frame the viewport swaps: the undo command, the scene's signals, the panels' refreshes, the
// evaluation of the edited object and the repaint of all 60 subdivided objects (llvmpipe under
// Xvfb). Wall-clock time. The counter "evaluations" is the number of stack evaluations per edit
// (1 when only the edited object is evaluated again), "processCpuMs" the CPU time of every thread
// of the process per edit. Against it, a repaint with nothing changed, and the dock's own share.
// Run under xvfb-run -a -s "-screen 0 1920x1080x24":
//   build/bench/ui/bench_ui_modifier_dock --benchmark_min_time=1
#include "geometry/Primitives.h"
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "ui/ModifierDock.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/Viewport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDockWidget>
#include <QEventLoop>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <cmath>
#include <ctime>
#include <memory>

using namespace kr;

namespace {

constexpr int kObjects = 60;
constexpr int kLevels = 2;

// `objects` 2 × 2 × 2 cubes on a square grid 3 units apart, each with one subdivision entry.
QStringList fillWithSubdividedCubes(Scene &scene, int objects, int levels)
{
    Scene staging;
    const Mesh cube = makeCube(CubeParams());
    const int side = std::max(1, int(std::ceil(std::sqrt(double(objects)))));
    QStringList ids;
    for (int i = 0; i < objects; ++i) {
        SceneNodePtr node = staging.makeMeshNode(QStringLiteral("对象 %1").arg(i + 1), cube, {});
        node->transform.position = Vec3(float(i % side) * 3.0f, 0.0f, float(i / side) * 3.0f);
        ModifierInstance entry;
        entry.id = staging.newId(QStringLiteral("mod"));
        entry.type = QStringLiteral("mod.subdivision");
        entry.name = QStringLiteral("细分");
        entry.params.insert(QStringLiteral("levels"), levels);
        node->modifiers.append(entry);
        staging.addNode(node, QString(), -1);
        ids << node->id;
    }
    scene.adoptFrom(staging);
    return ids;
}

// CPU time of the whole process (every thread, llvmpipe's rasteriser threads included), in ms.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the event loop until the viewport has swapped one more frame (at most 10 s).
bool waitForFrame(Viewport *view)
{
    QEventLoop loop;
    bool swapped = false;
    const QMetaObject::Connection c = QObject::connect(view, &QOpenGLWidget::frameSwapped, &loop,
                                                       [&] {
                                                           swapped = true;
                                                           loop.quit();
                                                       });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return swapped;
}

struct Window {
    std::unique_ptr<MainWindow> window;
    Scene *scene = nullptr;
    Viewport *view = nullptr;

    Window()
    {
        window = std::make_unique<MainWindow>();
        scene = window->document();
        const QStringList ids = fillWithSubdividedCubes(*scene, kObjects, kLevels);
        scene->setSelectedNodes({ids.at(kObjects / 2)}, ids.at(kObjects / 2));
        view = window->viewportWidget();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("bench_ui_modifier_dock: the window was never exposed (no X server?)");
        window->findChild<QDockWidget *>(QStringLiteral("dock.modifiers"))->raise();
        // Let the start-up timers (recovery check, tutorial) and the first frames pass.
        QTest::qWait(1500);
    }

    QSpinBox *levels() const
    {
        return window->findChild<QSpinBox *>(QStringLiteral("modifiers.param.levels"));
    }

    // Types the level into the dock's editor and commits it with Return.
    void commitLevel(int level)
    {
        QSpinBox *spin = levels();
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(level));
        QTest::keyClick(spin, Qt::Key_Return);
    }
};

// Made on first use, after the application object; destroyed in main before it.
std::unique_ptr<Window> g_window;

Window &window()
{
    if (!g_window)
        g_window = std::make_unique<Window>();
    return *g_window;
}

// Argument: the level the edit sets (from 2); the edit back to 2 is not timed.
void BM_ParameterEditToNextFrame(benchmark::State &state)
{
    Window &w = window();
    const int level = int(state.range(0));
    qint64 evaluations = 0;
    double cpu = 0;
    for (auto _ : state) {
        w.scene->resetEffectiveMeshEvaluationCount();
        const double cpuStart = processCpuMs();
        w.commitLevel(level);
        if (!waitForFrame(w.view))
            state.SkipWithError("no frame after the edit");
        cpu += processCpuMs() - cpuStart;
        state.PauseTiming();
        evaluations += w.scene->effectiveMeshEvaluationCount();
        w.commitLevel(kLevels);
        waitForFrame(w.view);
        state.ResumeTiming();
    }
    state.counters["evaluations"] =
        benchmark::Counter(double(evaluations), benchmark::Counter::kAvgIterations);
    state.counters["processCpuMs"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParameterEditToNextFrame)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: a repaint of the same 60 objects with nothing changed (every mesh from the cache).
void BM_RepaintUnchanged(benchmark::State &state)
{
    Window &w = window();
    qint64 evaluations = 0;
    double cpu = 0;
    for (auto _ : state) {
        w.scene->resetEffectiveMeshEvaluationCount();
        const double cpuStart = processCpuMs();
        w.view->update();
        if (!waitForFrame(w.view))
            state.SkipWithError("no frame");
        cpu += processCpuMs() - cpuStart;
        evaluations += w.scene->effectiveMeshEvaluationCount();
    }
    state.counters["evaluations"] =
        benchmark::Counter(double(evaluations), benchmark::Counter::kAvgIterations);
    state.counters["processCpuMs"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RepaintUnchanged)->UseRealTime()->Unit(benchmark::kMillisecond);

// The dock's own share, without the window and its viewport: the same edit on a dock of its
// own over a 60-object scene, up to the end of the refresh that the scene's signals queue
// (the command, the evaluation of the edited object, the rebuilt list and editors).
void BM_DockOnlyEdit(benchmark::State &state)
{
    Scene scene;
    const QStringList ids = fillWithSubdividedCubes(scene, kObjects, kLevels);
    scene.setSelectedNodes({ids.at(kObjects / 2)}, ids.at(kObjects / 2));
    for (const QString &id : ids)
        scene.effectiveMesh(id);
    QUndoStack stack;
    ModifierDock dock(&scene, &stack);
    dock.show();
    QCoreApplication::processEvents();
    auto *spin = dock.findChild<QSpinBox *>(QStringLiteral("modifiers.param.levels"));
    qint64 evaluations = 0;
    int level = kLevels;
    for (auto _ : state) {
        scene.resetEffectiveMeshEvaluationCount();
        level = level == kLevels ? kLevels + 1 : kLevels;
        spin = dock.findChild<QSpinBox *>(QStringLiteral("modifiers.param.levels"));
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(level));
        QTest::keyClick(spin, Qt::Key_Return);
        QCoreApplication::processEvents();
        evaluations += scene.effectiveMeshEvaluationCount();
    }
    state.counters["evaluations"] =
        benchmark::Counter(double(evaluations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DockOnlyEdit)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    return 0;
}

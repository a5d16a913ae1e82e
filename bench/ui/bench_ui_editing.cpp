// An edit operator run from the main window on a 250k-face mesh: the time from
// executeOperator to the next frame the viewport has painted, against the operator's own apply
// time in the same run (its share of the whole: `ratio` = window / apply), split into the
// window's own work up to the return of executeOperator and the paint that follows; and the
// edit's own work (`own_ratio`: executeOperator plus the frame's uploads and overlay, against
// apply) apart from the drawing, which a plain redraw of the result shows. And the memory 256
// undo steps of such runs hold. Needs a display: run under xvfb-run.
#include "../common/ProcessMemory.h"
#include "geometry/Primitives.h"
#include "operators/MeshOperator.h"
#include "operators/OperatorRegistry.h"
#include "scene/Scene.h"
#include "services/SettingsStore.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/Viewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <memory>

using namespace kr;

namespace {

// CPU time of the calling thread, in ms: the user-interface thread's own work, without the
// software rasteriser's worker threads.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// Forwards to a registered operator and times its apply.
class TimedOperator : public MeshOperator
{
public:
    explicit TimedOperator(const MeshOperator *inner) : m_inner(inner) {}
    QString id() const override { return m_inner->id(); }
    QString name() const override { return m_inner->name(); }
    QString description() const override { return m_inner->description(); }
    int menuOrder() const override { return m_inner->menuOrder(); }
    QList<OperatorParameter> parameters() const override { return m_inner->parameters(); }
    bool requiresComponentSelection() const override
    {
        return m_inner->requiresComponentSelection();
    }
    bool canRunInObjectMode() const override { return m_inner->canRunInObjectMode(); }
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override
    {
        QElapsedTimer timer;
        timer.start();
        OperatorResult result = m_inner->apply(mesh, selection, params);
        applyNs = timer.nsecsElapsed();
        return result;
    }
    mutable qint64 applyNs = 0;

private:
    const MeshOperator *m_inner;
};

// 500 segments × 500 rings: 250 000 faces, 249 502 vertices.
Mesh bigSphere()
{
    return makeUVSphere(SphereParams{2.0f, 500, 500});
}

struct Fixture {
    std::unique_ptr<MainWindow> window;
    SceneNodePtr node;

    Fixture()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        Scene *scene = window->document();
        scene->clearAll();
        node = scene->makeMeshNode(QStringLiteral("球"), bigSphere(), QString());
        scene->addNode(node, QString(), -1);
        scene->setSelectedNodes({node->id}, node->id);
        window->undo()->clear();
        waitForFrame();
    }
    ~Fixture()
    {
        window->undo()->clear();
        window.reset();
    }
    // Runs the event loop until the viewport has swapped a frame; false after 60 s.
    bool waitForFrame()
    {
        Viewport *viewport = window->viewportWidget();
        QEventLoop loop;
        bool swapped = false;
        const auto c = QObject::connect(viewport, &Viewport::frameSwapped, &loop, [&] {
            swapped = true;
            loop.quit();
        });
        viewport->update();
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return swapped;
    }
};

// One window for every benchmark; main() closes it before the application goes.
std::unique_ptr<Fixture> g_fixture;

Fixture *fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return g_fixture.get();
}

// The first tenth of the faces (a band of rings from the top pole down).
EditSelection firstTenthOfFaces(const Mesh &mesh)
{
    EditSelection selection;
    const int count = int(mesh.faces.size()) / 10;
    selection.faces.reserve(count);
    for (int f = 0; f < count; ++f)
        selection.faces.insert(f);
    return selection;
}

void prepare(Fixture &f, const MeshOperator *op)
{
    MainWindow &w = *f.window;
    while (w.undo()->canUndo())
        w.undo()->undo();
    w.undo()->clear();
    Scene *scene = w.document();
    scene->setSelectedNodes({f.node->id}, f.node->id);
    if (op->canRunInObjectMode()) {
        w.setSelectionMode(SelectionMode::Object);
    } else {
        w.setSelectionMode(SelectionMode::Face);
        scene->setEditSelection(firstTenthOfFaces(f.node->mesh));
    }
    f.waitForFrame();
}

void BM_OperatorToFrame(benchmark::State &state, const char *id)
{
    Fixture &f = *fixture();
    const MeshOperator *registered = OperatorRegistry::instance().find(QString::fromLatin1(id));
    if (!registered) {
        state.SkipWithError("operator not registered");
        return;
    }
    TimedOperator op(registered);
    double applyTotal = 0, windowTotal = 0, executeTotal = 0, cpuTotal = 0, redrawTotal = 0,
           redrawCpuTotal = 0, prepareTotal = 0;
    // The same for the edits after the first of the run, whose memory the process already has.
    double laterApply = 0, laterOwn = 0;
    int laterEdits = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(f, &op);
        state.ResumeTiming();

        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        f.window->executeOperator(&op, {});
        const qint64 executeNs = timer.nsecsElapsed();
        if (!f.waitForFrame()) {
            state.SkipWithError("no frame");
            break;
        }
        const qint64 windowNs = timer.nsecsElapsed();
        cpuTotal += threadCpuMs() - cpuStart;
        const double prepareMs = double(f.window->viewportWidget()->lastPrepareNs()) * 1e-6;
        prepareTotal += prepareMs;
        if (!first) {
            laterApply += double(op.applyNs) * 1e-6;
            laterOwn += double(executeNs) * 1e-6 + prepareMs;
            ++laterEdits;
        }
        first = false;
        state.SetIterationTime(double(windowNs) * 1e-9);
        // The same picture drawn again from the buffers already made: what the rasteriser
        // alone costs for it, with none of the edit's own work.
        Viewport *viewport = f.window->viewportWidget();
        viewport->setFrameReuse(false);
        QElapsedTimer redraw;
        redraw.start();
        const double redrawCpuStart = threadCpuMs();
        f.waitForFrame();
        redrawTotal += double(redraw.nsecsElapsed()) * 1e-6;
        redrawCpuTotal += threadCpuMs() - redrawCpuStart;
        viewport->setFrameReuse(true);
        applyTotal += double(op.applyNs) * 1e-6;
        executeTotal += double(executeNs) * 1e-6;
        windowTotal += double(windowNs) * 1e-6;
    }
    const double n = double(state.iterations());
    state.counters["apply_ms"] = applyTotal / n;
    state.counters["execute_ms"] = executeTotal / n;   // up to executeOperator's return
    state.counters["paint_ms"] = (windowTotal - executeTotal) / n;
    state.counters["window_ms"] = windowTotal / n;
    state.counters["ratio"] = applyTotal > 0 ? windowTotal / applyTotal : 0;
    // The same on the user-interface thread's CPU clock (apply included).
    state.counters["ui_cpu_ms"] = cpuTotal / n;
    state.counters["cpu_ratio"] = applyTotal > 0 ? cpuTotal / applyTotal : 0;
    // The edit's own work on the way to the frame, against apply: executeOperator (apply,
    // validation, the undo command, the panels) and the frame's uploads and overlay, without
    // the drawing that follows. A plain redraw of the result shows what drawing costs.
    state.counters["prepare_ms"] = prepareTotal / n;
    state.counters["own_ms"] = (executeTotal + prepareTotal) / n;
    state.counters["own_ratio"] = applyTotal > 0 ? (executeTotal + prepareTotal) / applyTotal : 0;
    // The first edit of a run takes fresh memory for its larger mesh, and the first touch of
    // each page is what it mostly waits on; the later edits show the steady cost.
    state.counters["later_own_ms"] = laterEdits > 0 ? laterOwn / laterEdits : 0;
    state.counters["later_own_ratio"] = laterApply > 0 ? laterOwn / laterApply : 0;
    state.counters["redraw_ms"] = redrawTotal / n;
    state.counters["redraw_cpu_ms"] = redrawCpuTotal / n;
    state.counters["faces"] = double(f.node->mesh.faces.size());
}
BENCHMARK_CAPTURE(BM_OperatorToFrame, extrude, "mesh.extrude")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OperatorToFrame, bevel, "mesh.bevel")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OperatorToFrame, smooth, "mesh.smooth")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A frame with nothing changed in the same state the operator runs from: the floor any edit's
// frame pays for drawing the mesh (llvmpipe without a GPU on the test machines).
void BM_UnchangedFrame(benchmark::State &state, const char *id)
{
    Fixture &f = *fixture();
    const MeshOperator *op = OperatorRegistry::instance().find(QString::fromLatin1(id));
    prepare(f, op);
    double cpuTotal = 0;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        f.waitForFrame();
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        cpuTotal += threadCpuMs() - cpuStart;
    }
    state.counters["ui_cpu_ms"] = cpuTotal / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_UnchangedFrame, object_mode, "mesh.smooth")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UnchangedFrame, face_mode, "mesh.extrude")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Bytes of one independent copy of the mesh: the six lists' payloads plus, per face, the list
// object and its own block.
double fullCopyBytes(const Mesh &m)
{
    double bytes = double(m.positions.size()) * sizeof(Vec3) +
                   double(m.normals.size()) * sizeof(Vec3) + double(m.uvs.size()) * sizeof(Vec2) +
                   double(m.faceMaterials.size()) * sizeof(int);
    for (const QList<int> &face : m.faces)
        bytes += sizeof(QList<int>) + 16 + double(face.size()) * sizeof(int);
    for (const QList<Vec2> &corners : m.faceUVs)
        bytes += sizeof(QList<Vec2>) + 16 + double(corners.size()) * sizeof(Vec2);
    return bytes;
}

// `steps` runs of one operator pushed one after another (the undo limit is 256), and the
// growth of the resident memory they leave behind, per step and in full mesh copies.
void BM_UndoMemory(benchmark::State &state, const char *id)
{
    Fixture &f = *fixture();
    const MeshOperator *op = OperatorRegistry::instance().find(QString::fromLatin1(id));
    const int steps = int(state.range(0));
    double perStep = 0, copies = 0, meshBytes = 0;
    for (auto _ : state) {
        prepare(f, op);
        malloc_trim(0);
        const long before = bench::statusKiB("VmRSS:");
        // Each run works on the previous result (extrude: on the faces it just made).
        for (int i = 0; i < steps; ++i)
            f.window->executeOperator(op, {});
        f.waitForFrame();
        malloc_trim(0);
        const long after = bench::statusKiB("VmRSS:");
        meshBytes = fullCopyBytes(f.node->mesh);
        perStep = double(after - before) * 1024.0 / steps;
        copies = perStep / meshBytes;
        state.counters["undo_steps"] = f.window->undo()->count();
    }
    state.counters["step_MiB"] = perStep / (1024.0 * 1024.0);
    state.counters["mesh_MiB"] = meshBytes / (1024.0 * 1024.0);
    state.counters["copies_per_step"] = copies;
}
BENCHMARK_CAPTURE(BM_UndoMemory, smooth, "mesh.smooth")
    ->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UndoMemory, extrude, "mesh.extrude")
    ->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    SettingsStore().setTutorialSeen(true);
    // The per-run log lines are not part of what is measured.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}

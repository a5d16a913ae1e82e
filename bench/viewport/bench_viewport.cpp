// Frame and upload cost of the viewport under Xvfb (llvmpipe), each against its floor in the
// same context and framebuffer: a frame against one bare draw of the same vertex buffer with
// the same mesh program, an upload against a plain glBufferData of the same number of bytes.
// Times are wall-clock (the rasteriser runs on llvmpipe's own threads); every iteration ends
// with glFinish. Arguments are triangle counts. Run under xvfb-run -a -s "-screen 0 1920x1080x24":
//   build/bench/viewport/bench_viewport --benchmark_min_time=0.5
#include "../common/ProcessMemory.h"

#include "geometry/Primitives.h"
#include "operators/OperatorRegistry.h"
#include "scene/Scene.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/Viewport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace kr;

namespace {

const QSize kViewSize(1024, 768);

// A wavy height field of exactly `triangles` triangle faces (two per grid cell).
Mesh heightField(int triangles)
{
    const int cells = triangles / 2;
    int columns = int(std::sqrt(double(cells) * 2.0));
    while (cells % columns != 0)
        --columns;
    const int rows = cells / columns;
    Mesh m;
    m.positions.reserve(qsizetype(columns + 1) * (rows + 1));
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            const float x = -2.0f + 4.0f * float(c) / float(columns);
            const float z = -1.0f + 2.0f * float(r) / float(rows);
            m.positions.append(Vec3(x, 0.15f * std::sin(3.0f * x) * std::cos(4.0f * z), z));
        }
    m.faces.reserve(triangles);
    m.faceMaterials.reserve(triangles);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
            addFace(m, {a, d, b}, 0);
            addFace(m, {b, d, e}, 0);
        }
    m.recomputeNormals();
    return m;
}

class BenchViewport : public Viewport
{
public:
    using Viewport::Viewport;
    using Viewport::beginGizmoDrag;
    using Viewport::endGizmoDrag;
    using Viewport::ensureMeshBuffers;
    using Viewport::paintGL;
    using Viewport::updateGizmoDrag;
    const char *meshSource(bool fragment) const { return shaderSource("mesh", fragment); }
};

struct Harness {
    Scene scene;
    std::unique_ptr<BenchViewport> view;
    QOpenGLFunctions_3_3_Core *gl = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> bareProgram;
    int triangles = -1;
    QString nodeId;

    Harness()
    {
        view = std::make_unique<BenchViewport>(&scene, nullptr);
        view->setMinimumSize(0, 0);
        view->resize(kViewSize);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qFatal("bench_viewport: the window was never exposed (no X server?)");
        QCoreApplication::processEvents();
        view->makeCurrent();
        gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(
            QOpenGLContext::currentContext());
        bareProgram = std::make_unique<QOpenGLShaderProgram>();
        bareProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, view->meshSource(false));
        bareProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, view->meshSource(true));
        bareProgram->link();
    }

    // One node holding a mesh of `count` triangles, uploaded, framed like the first show.
    void useMesh(int count)
    {
        view->makeCurrent();
        if (count == triangles)
            return;
        scene.clearAll();
        nodeId = scene.createMeshNode(QStringLiteral("field"), heightField(count), QString())->id;
        triangles = count;
        Camera camera;
        camera.frameBounds(scene.visibleBounds(), float(kViewSize.width()) / kViewSize.height());
        view->setCamera(camera);
        view->paintGL();
        gl->glFinish();
    }

    void bareDraw()
    {
        const Viewport::GpuMesh *gpu = view->gpuMesh(nodeId);
        const Camera &camera = view->camera();
        const float aspect = float(view->width()) / float(view->height());
        const Mat4 vp = camera.projectionMatrix(aspect) * camera.viewMatrix();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebufferObject());
        gl->glViewport(0, 0, view->width() * view->devicePixelRatio(),
                       view->height() * view->devicePixelRatio());
        gl->glEnable(GL_DEPTH_TEST);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        bareProgram->bind();
        bareProgram->setUniformValue("uViewProjection", QMatrix4x4(vp.m).transposed());
        bareProgram->setUniformValue("uModel", QMatrix4x4());
        bareProgram->setUniformValue("uNormalMatrix", QMatrix4x4());
        const Vec3 eye = camera.position();
        bareProgram->setUniformValue("uCameraPosition", QVector3D(eye.x, eye.y, eye.z));
        bareProgram->setUniformValue("uTint", QVector3D(0.7f, 0.9f, 1.0f));
        bareProgram->setUniformValue("uBaseColor", QVector3D(0.68f, 0.72f, 0.77f));
        bareProgram->setUniformValue("uRoughness", 0.55f);
        bareProgram->setUniformValue("uUseTexture", false);
        bareProgram->setUniformValue("uMaterialPreview", false);
        gl->glBindVertexArray(gpu->vao);
        for (const Viewport::GpuMesh::SlotDraws &draws : gpu->draws)
            gl->glMultiDrawElementsBaseVertex(GL_TRIANGLES, draws.counts.data(), GL_UNSIGNED_INT,
                                              draws.offsets.data(), GLsizei(draws.counts.size()),
                                              draws.baseRecords.data());
        gl->glBindVertexArray(0);
    }

    // Bytes one upload of the current mesh sends (vertex records, triangle indices, and the
    // wire's positions and edge indices once the wireframe mode has built them).
    qint64 uploadBytes() const
    {
        const Viewport::GpuMesh *gpu = view->gpuMesh(nodeId);
        const Mesh &mesh = view->effectiveMesh(scene.node(nodeId).get());
        return qint64(gpu->bufferVertexCount) * qint64(sizeof(MeshVertex))
               + qint64(gpu->vertexCount) * qint64(sizeof(quint32))
               + (gpu->wireVertexCount > 0 ? qint64(mesh.positions.size()) * qint64(sizeof(Vec3))
                                           + qint64(gpu->wireVertexCount) * qint64(sizeof(quint32))
                                           : 0);
    }
};

Harness *g_harness = nullptr;

// A frame drawn in full (`reuse` 0), or a repaint with nothing changed that copies the kept
// frame back (`reuse` 1).
void BM_ViewportFrame(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)));
    const bool reuse = state.range(1) != 0;
    h.view->setFrameReuse(reuse);
    const qint64 reusedBefore = h.view->reusedFrameCount();
    for (auto _ : state) {
        h.view->paintGL();
        h.gl->glFinish();
    }
    state.counters["uploads"] = double(h.view->uploadCount());
    state.counters["reused"] = double(h.view->reusedFrameCount() - reusedBefore);
    h.view->setFrameReuse(true);
}

// One step of a move drag (the live transform update and the repaint) with `n` small cubes
// selected, in a view of its own with an undo stack. The step must grow at most linearly with n.
void BM_GizmoDragStep(benchmark::State &state)
{
    const int n = int(state.range(0));
    Scene scene;
    QUndoStack stack;
    QStringList ids;
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        Mesh cube = heightField(12);
        auto node = scene.createMeshNode(QStringLiteral("c%1").arg(i), cube, QString());
        node->transform.position = Vec3(float(i % side) * 5.0f, 0.0f, float(i / side) * 3.0f);
        ids.append(node->id);
    }
    scene.setSelectedNodes(QSet<QString>(ids.cbegin(), ids.cend()), ids.first());
    BenchViewport view(&scene, &stack);
    view.setMinimumSize(0, 0);
    view.resize(kViewSize);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        state.SkipWithError("window not exposed");
        return;
    }
    view.makeCurrent();
    auto *gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(
        QOpenGLContext::currentContext());
    Camera camera;
    camera.frameBounds(scene.visibleBounds(), float(kViewSize.width()) / kViewSize.height());
    view.setCamera(camera);
    view.paintGL();
    gl->glFinish();
    Vec3 origin, axes[3];
    QPointF start, along;
    if (!view.gizmoFrame(origin, axes) ||
        !view.camera().projectToScreen(origin, view.size(), start) ||
        !view.camera().projectToScreen(origin + axes[0] * view.gizmoWorldSize(), view.size(),
                                       along)) {
        state.SkipWithError("gizmo not on screen");
        return;
    }
    view.beginGizmoDrag(start, 0);
    int step = 0;
    for (auto _ : state) {
        ++step;
        view.updateGizmoDrag(start + (along - start) * (0.05 * (step % 20)));
        view.paintGL();
        gl->glFinish();
    }
    view.endGizmoDrag();
    state.counters["undo_steps"] = double(stack.count());
    view.doneCurrent();
}

void BM_BareDraw(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)));
    for (auto _ : state) {
        h.bareDraw();
        h.gl->glFinish();
    }
}

// One upload of a mesh from nothing: the node's mesh alternates between two copies whose
// face lists share nothing, so no upload can follow the one before.
void BM_Upload(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)));
    const SceneNodePtr node = h.scene.node(h.nodeId);
    Mesh copies[2] = {node->mesh, node->mesh};
    for (QList<int> &face : copies[1].faces)
        face = QList<int>(face.begin(), face.end());
    int turn = 0;
    const long rssBefore = bench::statusKiB("VmRSS:");
    bench::resetPeak();
    for (auto _ : state) {
        state.PauseTiming();
        turn ^= 1;
        node->mesh = copies[turn];
        h.scene.notifyMeshChanged(h.nodeId); // a new source revision: a new upload key
        state.ResumeTiming();
        h.view->ensureMeshBuffers();
        h.gl->glFinish();
    }
    state.SetBytesProcessed(state.iterations() * h.uploadBytes());
    state.counters["MB"] = double(h.uploadBytes()) / 1e6;
    state.counters["rss_before_MiB"] = double(rssBefore) / 1024.0;
    state.counters["rss_after_MiB"] = double(bench::statusKiB("VmRSS:")) / 1024.0;
    state.counters["peak_MiB"] = double(bench::statusKiB("VmHWM:")) / 1024.0;
}

// The CPU half of an upload alone: the vertex records and indices built from the mesh. Second
// argument: 0 from nothing each time, 1 by a kept build following a vertex moved (as during an
// edit or a drag: the face list is the same), 2 by a kept build following an edit that made
// the first tenth of the faces anew after the others (as an extrude leaves them: the kept
// faces renumbered).
void BM_BuildGpuData(benchmark::State &state)
{
    Mesh mesh = heightField(int(state.range(0)));
    MeshUpload kept;
    const bool lent = state.range(1) != 0;
    const bool edited = state.range(1) == 2;
    const int faceCount = int(mesh.faces.size());
    float lift = 0.0f;
    // The face list before the edit stays alive as the undo stack keeps it in the window, so
    // the build does not pay for freeing it.
    QList<QList<int>> before;
    for (auto _ : state) {
        state.PauseTiming();
        if (edited) {
            before = mesh.faces;
            QList<QList<int>> faces = mesh.faces.mid(faceCount / 10);
            for (int f = 0; f < faceCount / 10; ++f)
                faces.append(QList<int>(mesh.faces.at(f).begin(), mesh.faces.at(f).end()));
            mesh.faces = faces;
        } else {
            lift += 0.01f;
            mesh.positions[0].y = lift;
        }
        state.ResumeTiming();
        if (lent) {
            kept.update(mesh, 1);
            benchmark::DoNotOptimize(kept.indexCount());
        } else {
            MeshUpload fresh;
            fresh.update(mesh, 1);
            benchmark::DoNotOptimize(fresh.indexCount());
        }
    }
}

// The CPU half of the component overlay: edges, points and selected faces of the edit mesh,
// with a tenth of the faces selected. Second argument: 0 from nothing each time, 1 by a kept
// overlay following another tenth selected (a click: the face list is the same), 2 by a kept
// overlay following the mesh edited in turn (the last tenth of the faces made anew, as an edit
// that keeps the others, then back), 3 the same with every face made anew.
void BM_BuildComponentOverlay(benchmark::State &state)
{
    Mesh meshes[2];
    meshes[0] = heightField(int(state.range(0)));
    meshes[1] = meshes[0];
    const int faceCount = int(meshes[0].faces.size());
    const int remade = state.range(1) == 3 ? faceCount : faceCount / 10;
    for (int f = faceCount - remade; f < faceCount; ++f)
        meshes[1].faces[f] = QList<int>(meshes[0].faces.at(f).begin(), meshes[0].faces.at(f).end());
    EditSelection selections[2];
    for (int f = 0; f < faceCount; f += 10) {
        selections[0].faces.insert(f);
        selections[1].faces.insert(f + 1);
    }
    ComponentOverlay kept;
    const bool lent = state.range(1) != 0;
    const bool edited = state.range(1) >= 2;
    int turn = 0;
    for (auto _ : state) {
        turn ^= 1;
        if (lent) {
            kept.update(meshes[edited ? turn : 0], selections[turn]);
            kept.takeChanges();
            benchmark::DoNotOptimize(kept.count(ComponentOverlay::PlainEdges));
        } else {
            ComponentOverlay fresh;
            fresh.update(meshes[0], selections[turn]);
            benchmark::DoNotOptimize(fresh.count(ComponentOverlay::PlainEdges));
        }
    }
}

// An edit as the window follows it: the 250k-face sphere of the editing benchmark with the
// first tenth of its faces extruded (argument 0) or bevelled (1), or the whole sphere smoothed
// (2), then undone, in turn.
// Measures the kept upload build (`upload`) or the kept overlay (`overlay`) following each
// step, the edit and the undo alike.
struct EditCycle {
    Mesh before;
    Mesh after;
    EditSelection selectedBefore;
    EditSelection selectedAfter;

    explicit EditCycle(int which)
    {
        before = makeUVSphere(SphereParams{2.0f, 500, 500});
        // Smoothing runs on the whole mesh, as in object mode.
        const int count = which == 2 ? 0 : int(before.faces.size()) / 10;
        for (int f = 0; f < count; ++f)
            selectedBefore.faces.insert(f);
        const char *id = which == 0 ? "mesh.extrude" : which == 1 ? "mesh.bevel" : "mesh.smooth";
        const MeshOperator *op = OperatorRegistry::instance().find(QLatin1String(id));
        const OperatorResult result = op->apply(before, selectedBefore, {});
        after = result.mesh;
        after.validateAndRepair();
        selectedAfter = result.selection;
    }
};

void BM_FollowEdit(benchmark::State &state, bool overlay)
{
    const EditCycle cycle(int(state.range(0)));
    MeshUpload upload;
    ComponentOverlay kept;
    bool edited = false;
    const auto step = [&] {
        const Mesh &mesh = edited ? cycle.after : cycle.before;
        if (overlay) {
            kept.update(mesh, edited ? cycle.selectedAfter : cycle.selectedBefore);
            kept.takeChanges();
        } else {
            upload.update(mesh, 1);
        }
    };
    step();
    int fresh = 0;
    for (auto _ : state) {
        edited = !edited;
        step();
        fresh += overlay ? kept.lastUpdateWasFresh() : upload.lastUpdateWasFresh();
    }
    state.counters["fresh"] = double(fresh);
    state.counters["faces"] = double(cycle.after.faces.size());
}
BENCHMARK_CAPTURE(BM_FollowEdit, upload, false)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FollowEdit, overlay, true)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBufferUpload(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)));
    const qint64 bytes = h.uploadBytes();
    const std::vector<char> data(size_t(bytes), 1);
    for (auto _ : state) {
        GLuint buffer = 0;
        h.gl->glGenBuffers(1, &buffer);
        h.gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        h.gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data.data(), GL_STATIC_DRAW);
        h.gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        h.gl->glFinish();
        state.PauseTiming();
        h.gl->glDeleteBuffers(1, &buffer);
        h.gl->glFinish();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["MB"] = double(bytes) / 1e6;
}

// One repeated click pick at the view centre on an unchanged scene: the kept id buffers, the
// off-screen pass and the read-back of one pixel. Arguments: selection mode (0 object,
// 1 vertex, 2 edge, 3 face) and triangle count.
void BM_ClickPick(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(1)));
    h.scene.setSelectedNodes({h.nodeId}, h.nodeId);
    h.scene.setSelectionMode(SelectionMode(state.range(0)));
    const QPointF centre(h.view->width() / 2.0, h.view->height() / 2.0);
    h.view->performPick(centre); // the first click builds the kept buffers
    int hits = 0;
    for (auto _ : state) {
        const Viewport::PickResult r = h.view->performPick(centre);
        hits += r.valid ? 1 : 0;
    }
    h.scene.setSelectionMode(SelectionMode::Object);
    state.counters["hit"] = double(hits) / double(std::max<qint64>(1, state.iterations()));
}

// The first click after the scene (or the mode) changed: the kept pick buffers are dropped
// before each click, so every click builds them again. Arguments as BM_ClickPick.
void BM_ClickPickFirst(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(1)));
    h.scene.setSelectedNodes({h.nodeId}, h.nodeId);
    h.scene.setSelectionMode(SelectionMode(state.range(0)));
    const QPointF centre(h.view->width() / 2.0, h.view->height() / 2.0);
    int hits = 0;
    for (auto _ : state) {
        h.view->dropPickCaches();
        const Viewport::PickResult r = h.view->performPick(centre);
        hits += r.valid ? 1 : 0;
    }
    h.scene.setSelectionMode(SelectionMode::Object);
    state.counters["hit"] = double(hits) / double(std::max<qint64>(1, state.iterations()));
}

// A click that selects another face in face mode, up to the frame that shows it: what the
// frame does before drawing (the kept overlay follows the selection and sends what changed),
// timed by the view itself; `frame_ms` is the whole frame with its drawing (llvmpipe on the
// test machines). Argument: triangle count.
void BM_FaceClickToFrame(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)));
    h.scene.setSelectedNodes({h.nodeId}, h.nodeId);
    h.scene.setSelectionMode(SelectionMode::Face);
    h.view->paintGL();
    h.gl->glFinish();
    const int faces = int(h.scene.node(h.nodeId)->mesh.faces.size());
    int turn = 0;
    double frameMs = 0;
    for (auto _ : state) {
        EditSelection selection;
        selection.faces.insert((turn++ * 7919) % faces);
        h.scene.setEditSelection(selection);
        QElapsedTimer frame;
        frame.start();
        h.view->paintGL();
        h.gl->glFinish();
        frameMs += double(frame.nsecsElapsed()) * 1e-6;
        state.SetIterationTime(double(h.view->lastPrepareNs()) * 1e-9);
    }
    state.counters["frame_ms"] = frameMs / double(state.iterations());
    h.scene.setSelectionMode(SelectionMode::Object);
}

// Rectangle selection of vertices over the middle of the view, on the CPU. Argument: the
// vertex count (a height field of about twice as many triangles).
void BM_BoxSelect(benchmark::State &state)
{
    Harness &h = *g_harness;
    h.useMesh(int(state.range(0)) * 2);
    h.scene.setSelectedNodes({h.nodeId}, h.nodeId);
    h.scene.setSelectionMode(SelectionMode::Vertex);
    const QRectF rect(h.view->width() * 0.25, h.view->height() * 0.25, h.view->width() * 0.5,
                      h.view->height() * 0.5);
    for (auto _ : state) {
        h.view->boxSelect(rect, false, false);
        benchmark::DoNotOptimize(h.scene.editSelection().vertices.size());
    }
    state.counters["vertices"] = double(h.scene.node(h.nodeId)->mesh.positions.size());
    state.counters["selected"] = double(h.scene.editSelection().vertices.size());
    h.scene.setSelectionMode(SelectionMode::Object);
}

// Resident memory around the first upload of a 1M-triangle mesh in a fresh process: the
// growth should be the GL buffers (which llvmpipe keeps in process memory) and nothing else.
int memoryReport()
{
    Harness &h = *g_harness;
    const Mesh mesh = heightField(1000000);
    h.view->makeCurrent();
    h.nodeId = h.scene.createMeshNode(QStringLiteral("field"), mesh, QString())->id;
    h.triangles = 1000000;
    const long before = bench::statusKiB("VmRSS:");
    bench::resetPeak();
    h.view->ensureMeshBuffers();
    h.gl->glFinish();
    const long after = bench::statusKiB("VmRSS:");
    const long peak = bench::statusKiB("VmHWM:");
    h.view->paintGL();
    h.gl->glFinish();
    const long drawn = bench::statusKiB("VmRSS:");
    std::printf("memory 1M triangles: rss before upload %.1f MiB, after upload %.1f MiB "
                "(peak %.1f MiB), after the first frame %.1f MiB (peak %.1f MiB); "
                "GL buffers %.1f MiB\n",
                before / 1024.0, after / 1024.0, peak / 1024.0, drawn / 1024.0,
                bench::statusKiB("VmHWM:") / 1024.0, h.uploadBytes() / 1048576.0);
    return 0;
}

} // namespace

BENCHMARK(BM_ViewportFrame)->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GizmoDragStep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareDraw)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClickPick)->ArgsProduct({{0, 1, 2, 3}, {10000, 100000, 1000000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClickPickFirst)->ArgsProduct({{0, 1, 2, 3}, {10000, 100000, 1000000}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxSelect)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceClickToFrame)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(12);
BENCHMARK(BM_BuildGpuData)->ArgsProduct({{1000000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildComponentOverlay)->ArgsProduct({{1000000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawBufferUpload)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Harness harness;
    g_harness = &harness;
    // --memory: only the resident-memory report of one 1M-triangle upload.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--memory") == 0)
            return memoryReport();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    harness.view->doneCurrent();
    return 0;
}

// The file formats on a 1,000,000-triangle mesh: OBJ import of a ~100 MB file (v, vt, vn
// lines, "f a/b/c" faces) against tinyobjloader's ObjReader::ParseFromFile (no triangulation),
// OBJ export against assimp's OBJ exporter, glTF export, and scene save and load; and how
// fast a cancelled import or export job ends (BM_CancelLatency_*: manual time = time from the
// cancel request to the job's return, for requests spread over the whole run).
//
//   bench_io --benchmark_min_time=1        timings (MB/s and triangles/s counters)
//   bench_io --kr_check                    the import of the big file equals the literal
//                                          text rules (QTextStream reader), field by field,
//                                          and agrees with tinyobjloader's counts
//   bench_io --kr_steps                    milliseconds of each step a cancelled job cannot
//                                          interrupt, on the 1,000,000-triangle sheet
//   bench_io --kr_memory=objImport|tinyobjImport|objExport|assimpExport|gltfExport|
//                        sceneSave|sceneLoad
//                                          peak resident memory of one call, one line
//
// The generated files live in a temporary directory for the life of the process, or in
// $KR_BENCH_DIR, where the big OBJ is generated once and reused.
#include "../common/ProcessMemory.h"
#include "../../tests/io/ObjReferenceReader.h"
#include "io/ExportTask.h"
#include "io/GltfIO.h"
#include "io/ImportTask.h"
#include "io/ObjIO.h"
#include "io/SceneIO.h"
#include "geometry/MeshWeld.h"
#include "geometry/Triangulation.h"
#include "scene/Scene.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace kr;

namespace {

constexpr int kColumns = 1000;   // quads along X
constexpr int kRows = 500;       // quads along Z: 2 * 1000 * 500 = 1,000,000 triangles

// Created at the first call and deleted with its contents at exit. With KR_BENCH_DIR set, workPath
// does not call this and no temporary directory is made.
QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// KR_BENCH_DIR=<dir> keeps the generated files there between runs (reused when present).
QString workPath(const char *name)
{
    // An empty variable counts as unset. The directory it names is not created here, so it has to
    // exist before a file is written into it.
    const QString kept = qEnvironmentVariable("KR_BENCH_DIR");
    return kept.isEmpty() ? workDir().filePath(QString::fromLatin1(name))
                          : kept + QLatin1Char('/') + QString::fromLatin1(name);
}

// Grid steps are 0.01 units, so i = 1000 gives x = 10 and j = 500 gives z = -5. The height is a
// product of sine and cosine scaled to stay within 0.25 of zero, which gives neighbouring vertices
// different normals.
Vec3 sheetPoint(int i, int j)
{
    const float x = 0.01f * float(i);
    const float z = -0.01f * float(j);
    return Vec3(x, 0.25f * std::sin(3.0f * x) * std::cos(2.0f * z), z);
}

// The 1,000,000-triangle sheet with per-vertex UVs and normals, built on first use.
std::unique_ptr<Mesh> g_sheet;
// Built from g_sheet by sheetScene(). References handed out by sheetMesh() and sheetScene() stay
// valid until releaseInputs() resets both pointers; a later call builds the data again.
std::unique_ptr<Scene> g_scene;

const Mesh &sheetMesh()
{
    if (!g_sheet) {
        g_sheet = std::make_unique<Mesh>();
        Mesh &m = *g_sheet;
        // Vertices outnumber quads by one in each direction: 1001 * 501 = 501,501, shared between
        // neighbouring triangles.
        m.positions.reserve((kColumns + 1) * (kRows + 1));
        m.uvs.reserve((kColumns + 1) * (kRows + 1));
        for (int j = 0; j <= kRows; ++j)
            for (int i = 0; i <= kColumns; ++i) {
                m.positions.append(sheetPoint(i, j));
                m.uvs.append(Vec2(float(i) / kColumns, float(j) / kRows));
            }
        m.faces.reserve(2 * kColumns * kRows);
        for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < kColumns; ++i) {
                // Rows are 1001 vertices apart. For i = 0, j = 1 this gives a = 1001 and the
                // triangles (1001, 2002, 1002) and (1002, 2002, 2003), which share the diagonal
                // 1002-2002 and run in the same winding direction.
                const int a = j * (kColumns + 1) + i;
                m.faces.append({a, a + kColumns + 1, a + 1});
                m.faces.append({a + 1, a + kColumns + 1, a + kColumns + 2});
            }
        // One material index per face, so this has to wait until the face list has its final
        // length.
        m.faceMaterials.fill(0, m.faces.size());
        // Comes last because the normals are derived from the finished positions and faces; the
        // OBJ writer and the assimp copy below read one normal per vertex.
        m.recomputeNormals();
    }
    return *g_sheet;
}

// The sheet as an OBJ file of the kind other programs write: six decimals, "f p/t/n".
const QString &bigObjPath()
{
    // The lambda runs once per process and the static keeps its result, so the returned reference
    // outlives releaseInputs() and the file stays usable after the mesh is freed.
    static const QString path = [] {
        const QString file = workPath("sheet.obj");
        // Any non-empty sheet.obj in KR_BENCH_DIR is taken as it is, without comparing its
        // contents. After a change to the sheet or to the text written below, the kept file has to
        // be deleted to take effect.
        if (!qEnvironmentVariableIsEmpty("KR_BENCH_DIR") && QFileInfo(file).size() > 0)
            return file;
        const Mesh &m = sheetMesh();
        std::string text;
        // Room for 112 MiB up front, so the text is built without repeatedly copying a growing
        // string.
        text.reserve(112u << 20);
        // One buffer serves all lines. snprintf fills it and returns the length before append
        // copies that many characters. The longest face line, with nine six-digit indices, takes
        // 65 characters.
        char line[160];
        text += "# generated sheet\nmtllib sheet.mtl\no sheet\n";
        for (const Vec3 &p : m.positions)
            text.append(line, std::size_t(std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n",
                                                        double(p.x), double(p.y), double(p.z))));
        for (const Vec2 &t : m.uvs)
            text.append(line, std::size_t(std::snprintf(line, sizeof line, "vt %.6f %.6f\n",
                                                        double(t.x), double(t.y))));
        for (const Vec3 &n : m.normals)
            text.append(line, std::size_t(std::snprintf(line, sizeof line, "vn %.6f %.6f %.6f\n",
                                                        double(n.x), double(n.y), double(n.z))));
        text += "usemtl surface\ns 1\n";
        // OBJ indices start at 1, and positions, UVs and normals run in parallel, so one number
        // serves all three. The first face {0, 1001, 1} becomes "f 1/1/1 1002/1002/1002 2/2/2".
        for (const QList<int> &f : m.faces)
            text.append(line, std::size_t(std::snprintf(
                                  line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", f[0] + 1,
                                  f[0] + 1, f[0] + 1, f[1] + 1, f[1] + 1, f[1] + 1, f[2] + 1,
                                  f[2] + 1, f[2] + 1)));
        QFile out(file);
        // A short write also ends the process, because a truncated file would give timings for a
        // different amount of data.
        if (!out.open(QIODevice::WriteOnly)
            || out.write(text.data(), qint64(text.size())) != qint64(text.size()))
            std::abort();
        return file;
    }();
    return path;
}

// Holds the sheet as its single root node, which is why callers take roots().at(0). Building it
// also builds the sheet mesh if that does not exist yet.
Scene &sheetScene()
{
    if (!g_scene) {
        g_scene = std::make_unique<Scene>();
        g_scene->createMeshNode(QStringLiteral("百万三角形"), sheetMesh(), QString());
    }
    return *g_scene;
}

// Frees the generated mesh and scene, so that a memory measurement starts without them.
void releaseInputs()
{
    // No reference from sheetScene() or sheetMesh() may be used after this. The file paths are
    // separate statics and remain valid.
    g_scene.reset();
    g_sheet.reset();
}

const QString &savedScenePath()
{
    static const QString path = [] {
        // Unlike the big OBJ, this file is saved anew once in every process that asks for it, even
        // when KR_BENCH_DIR holds an earlier one.
        const QString file = workPath("saved.krs");
        if (!SceneIO::saveScene(sheetScene(), file))
            std::abort();
        return file;
    }();
    return path;
}

// The same mesh as an assimp scene: per-vertex normals and UVs, triangle faces, one material.
aiScene *assimpSheet()
{
    // The caller owns the returned scene. Deleting it frees the nodes, materials, meshes and
    // arrays below it, so each array here has to come from new[], even those with one element.
    const Mesh &m = sheetMesh();
    auto *scene = new aiScene;
    scene->mRootNode = new aiNode("root");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial *[1]{new aiMaterial};
    auto *mesh = new aiMesh;
    mesh->mName = "sheet";
    mesh->mMaterialIndex = 0;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = unsigned(m.positions.size());
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    mesh->mTextureCoords[0] = new aiVector3D[mesh->mNumVertices];
    // Texture coordinates are stored as 3D vectors; this count tells assimp that just the first
    // two components are meaningful.
    mesh->mNumUVComponents[0] = 2;
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        const Vec3 p = m.positions[v];
        const Vec3 n = m.normals[v];
        mesh->mVertices[v] = aiVector3D(p.x, p.y, p.z);
        mesh->mNormals[v] = aiVector3D(n.x, n.y, n.z);
        mesh->mTextureCoords[0][v] = aiVector3D(m.uvs[v].x, m.uvs[v].y, 0);
    }
    mesh->mNumFaces = unsigned(m.faces.size());
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        aiFace &face = mesh->mFaces[f];
        face.mNumIndices = 3;
        // Each face owns its own index array, released by the aiFace destructor, so the scene
        // carries 1,000,000 small allocations.
        face.mIndices = new unsigned[3];
        for (int k = 0; k < 3; ++k)
            face.mIndices[k] = unsigned(m.faces[f][k]);
    }
    scene->mNumMeshes = 1;
    scene->mMeshes = new aiMesh *[1]{mesh};
    return scene;
}

double fileMegabytes(const QString &path) { return double(QFileInfo(path).size()) / 1e6; }

// Call this after the timed loop: the exports create the file whose size is read here, and
// sheetMesh() may have to build the sheet first, which must not be timed.
void setCounters(benchmark::State &state, const QString &path)
{
    const double bytes = double(QFileInfo(path).size());
    // The value is the work of one iteration; the flag multiplies it by the iteration count and
    // divides by the elapsed time. A 100 MB file handled in 0.5 s shows as 200 MB/s.
    state.counters["MB/s"] =
        benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["Mtri/s"] =
        benchmark::Counter(double(sheetMesh().faces.size()) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = bytes / 1e6;
}

// ---- OBJ import -----------------------------------------------------------------------------

void BM_ObjImport_Korvantis(benchmark::State &state)
{
    // Fetched before the loop, so generating the file is not part of the import time.
    const QString &path = bigObjPath();
    for (auto _ : state) {
        // Declared inside the loop, so releasing the imported data is timed as well. The
        // tinyobjloader benchmark does the same with its reader, which keeps the two comparable.
        ObjImportResult result;
        if (!ObjIO::importFile(path, result) || result.objects.size() != 1)
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(result.objects.constData());
    }
    setCounters(state, path);
}
// Wall time includes waiting for the disk and work done on other threads, which the CPU time of
// the benchmark thread would leave out.
BENCHMARK(BM_ObjImport_Korvantis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjImport_TinyObjLoader(benchmark::State &state)
{
    const std::string path = bigObjPath().toStdString();
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        tinyobj::ObjReaderConfig config;
        config.triangulate = false;
        if (!reader.ParseFromFile(path, config))
            state.SkipWithError("tinyobjloader failed");
        benchmark::DoNotOptimize(reader.GetShapes().data());
    }
    // Both importers read the same file and so get the same byte and triangle counts, which makes
    // their rates directly comparable.
    setCounters(state, bigObjPath());
}
BENCHMARK(BM_ObjImport_TinyObjLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- exports --------------------------------------------------------------------------------

void BM_ObjExport_Korvantis(benchmark::State &state)
{
    Scene &scene = sheetScene();
    const QString path = workPath("export.obj");
    scene.effectiveMesh(scene.roots().at(0)->id);   // evaluated once, as in the program
    for (auto _ : state)
        if (!ObjIO::exportScene(scene, path))
            state.SkipWithError("export failed");
    setCounters(state, path);
}
BENCHMARK(BM_ObjExport_Korvantis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjExport_Assimp(benchmark::State &state)
{
    aiScene *scene = assimpSheet();
    const QString path = workPath("assimp.obj");
    const std::string file = path.toStdString();
    for (auto _ : state) {
        // A new exporter on each pass puts its construction and release into the measured time.
        Assimp::Exporter exporter;
        if (exporter.Export(scene, "obj", file) != aiReturn_SUCCESS)
            state.SkipWithError(exporter.GetErrorString());
    }
    setCounters(state, path);
    // Releases the whole tree built by assimpSheet(); the scene is reused by all iterations and so
    // must live until the loop has ended.
    delete scene;
}
BENCHMARK(BM_ObjExport_Assimp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GltfExport_Korvantis(benchmark::State &state)
{
    Scene &scene = sheetScene();
    const QString path = workPath("export.gltf");
    // As for the OBJ export, the mesh is evaluated before the timer starts, so the first iteration
    // does not pay for it.
    scene.effectiveMesh(scene.roots().at(0)->id);
    for (auto _ : state)
        if (!GltfIO::exportScene(scene, path))
            state.SkipWithError("export failed");
    setCounters(state, path);
}
BENCHMARK(BM_GltfExport_Korvantis)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- scene files ----------------------------------------------------------------------------

void BM_SceneSave(benchmark::State &state)
{
    Scene &scene = sheetScene();
    const QString path = workPath("bench-save.krs");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);   // a first save: no ".bak" copy of an earlier file
        state.ResumeTiming();
        if (!SceneIO::saveScene(scene, path))
            state.SkipWithError("save failed");
    }
    setCounters(state, path);
}
BENCHMARK(BM_SceneSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneLoad(benchmark::State &state)
{
    const QString &path = savedScenePath();
    for (auto _ : state) {
        // A new scene for each load, so nothing from the previous pass is reused; its destruction
        // falls inside the measured time.
        Scene scene;
        QString error;
        if (!SceneIO::loadScene(scene, path, &error))
            state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(scene.roots().constData());
    }
    setCounters(state, path);
}
BENCHMARK(BM_SceneLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- cancel latency -------------------------------------------------------------------------

// Runs `job` on its own thread and cancels it after `delayMs`; gives the milliseconds from the
// cancel request to the job's return, and whether it had returned before the request.
double cancelAfter(const std::function<bool(const TaskCancelled &)> &job, double delayMs,
                   bool &finishedFirst)
{
    // The worker uses both flags by reference. They live on this stack frame, so the join below
    // has to come before the return.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Relaxed order is enough, since the flag carries no other data with it: the job just has
        // to see the change at one of its next queries.
        job([&cancel] { return cancel.load(std::memory_order_relaxed); });
        done = true;
    });
    // Converted to whole microseconds so that fractions survive: 12.5 ms becomes 12,500 us.
    std::this_thread::sleep_for(std::chrono::microseconds(qint64(delayMs * 1000.0)));
    // Read just before the request. A job that ends between this line and the request still counts
    // as running.
    finishedFirst = done.load();
    const auto requested = std::chrono::steady_clock::now();
    cancel = true;
    // The join waits for the job to return and its thread to finish, so the latency contains the
    // job's own clean-up and a small thread-exit cost.
    worker.join();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requested)
        .count();
}

// Iteration i cancels at ((i mod 8) + 0.5) / 8 of the job's uncancelled duration, measured
// once first. Counters: that duration, the worst latency, and how many jobs had already
// ended when the request came (their latency is only the join).
void cancelLatency(benchmark::State &state, const std::function<bool(const TaskCancelled &)> &job)
{
    QElapsedTimer clock;
    clock.start();
    // An empty function stands for "cannot be cancelled", so a job passed in here has to accept
    // one. This run also warms up whatever the job sets up once.
    if (!job({}))
        state.SkipWithError("the uncancelled job failed");
    const double fullMs = double(clock.nsecsElapsed()) / 1e6;
    double worstMs = 0.0;
    int finishedFirst = 0;
    int i = 0;
    for (auto _ : state) {
        bool first = false;
        // With a full duration of 800 ms the requests come at 50, 150, 250 and so on up to 750 ms,
        // then start over. The half step keeps them off the very start and end of the job.
        const double latencyMs = cancelAfter(job, fullMs * ((i++ % 8) + 0.5) / 8.0, first);
        // Manual time is given in seconds. It leaves out the delay before the request, which is
        // most of an iteration's real duration.
        state.SetIterationTime(latencyMs / 1000.0);
        worstMs = std::max(worstMs, latencyMs);
        finishedFirst += first ? 1 : 0;
    }
    state.counters["full_ms"] = fullMs;
    state.counters["worst_ms"] = worstMs;
    state.counters["ended_before_cancel"] = finishedFirst;
}

void BM_CancelLatency_ObjImport(benchmark::State &state)
{
    const QString &path = bigObjPath();
    cancelLatency(state, [&path](const TaskCancelled &cancelled) {
        // The result is local to the job, so freeing a partly filled import happens before the job
        // returns and counts towards the latency.
        ObjImportResult result;
        return ImportTask::runObj(path, result, {}, cancelled);
    });
}
// Sixteen iterations visit each of the eight cancel points twice. A fixed count is needed because
// the library would otherwise repeat until the short latencies add up to its minimum time, with a
// long job run behind each one.
BENCHMARK(BM_CancelLatency_ObjImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);

void BM_CancelLatency_ObjExport(benchmark::State &state)
{
    // The scene is used from the worker thread, while this thread just sleeps and joins, so the
    // two do not touch it at the same time.
    Scene &scene = sheetScene();
    const QString path = workPath("cancel.obj");
    cancelLatency(state, [&](const TaskCancelled &cancelled) {
        return ExportTask::run(scene, ExportFormat::Obj, path, {}, cancelled);
    });
}
BENCHMARK(BM_CancelLatency_ObjExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);

void BM_CancelLatency_GltfExport(benchmark::State &state)
{
    Scene &scene = sheetScene();
    const QString path = workPath("cancel.gltf");
    cancelLatency(state, [&](const TaskCancelled &cancelled) {
        return ExportTask::run(scene, ExportFormat::Gltf, path, {}, cancelled);
    });
}
BENCHMARK(BM_CancelLatency_GltfExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);

// ---- --kr_check -----------------------------------------------------------------------------

bool sameFloats(const void *a, const void *b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Imports the big file with the fast importer, the reference reader and tinyobjloader, timing
// each. The first two must match in every field compared below, while tinyobjloader is held to
// counts alone.
int runCheck()
{
    const QString &path = bigObjPath();
    QElapsedTimer timer;
    timer.start();
    ObjImportResult fast;
    QString fastError;
    const bool fastOk = ObjIO::importFile(path, fast, &fastError);
    const qint64 fastMs = timer.restart();
    ObjImportResult reference;
    QString referenceError;
    const bool referenceOk = test::referenceImportObj(path, reference, &referenceError);
    const qint64 referenceMs = timer.restart();

    // The sizes are compared first because the loops below index both results with one counter;
    // when a size differs, `same` is false and the loops do not start.
    bool same = fastOk == referenceOk && fastError == referenceError
        && fast.repairSummary == reference.repairSummary
        && fast.objects.size() == reference.objects.size()
        && fast.materials.size() == reference.materials.size();
    for (qsizetype i = 0; same && i < fast.materials.size(); ++i)
        same = fast.materials[i].name == reference.materials[i].name
            && fast.materials[i].baseColor == reference.materials[i].baseColor;
    // The float lists are compared byte by byte, not within a tolerance: even 0.0 against -0.0
    // counts as a difference. List sizes come earlier in the && chain, so memcmp does not read
    // past the shorter list.
    for (qsizetype o = 0; same && o < fast.objects.size(); ++o) {
        const Mesh &a = fast.objects[o].mesh;
        const Mesh &b = reference.objects[o].mesh;
        same = fast.objects[o].name == reference.objects[o].name
            && a.positions.size() == b.positions.size() && a.normals.size() == b.normals.size()
            && a.faces == b.faces && a.faceMaterials == b.faceMaterials
            && a.faceUVs.size() == b.faceUVs.size()
            && sameFloats(a.positions.constData(), b.positions.constData(),
                          sizeof(Vec3) * std::size_t(a.positions.size()))
            && sameFloats(a.normals.constData(), b.normals.constData(),
                          sizeof(Vec3) * std::size_t(a.normals.size()));
        for (qsizetype f = 0; same && f < a.faceUVs.size(); ++f)
            same = a.faceUVs[f].size() == b.faceUVs[f].size()
                && sameFloats(a.faceUVs[f].constData(), b.faceUVs[f].constData(),
                              sizeof(Vec2) * std::size_t(a.faceUVs[f].size()));
    }

    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;
    // Restarted here so that the comparison above is not charged to tinyobjloader.
    timer.restart();
    const bool tinyOk = reader.ParseFromFile(path.toStdString(), config);
    const qint64 tinyMs = timer.elapsed();
    const auto &shapes = reader.GetShapes();
    // The shape count is checked before shapes[0] is read. The vertices array is flat, three
    // numbers per position, hence the division by 3.
    const bool countsAgree = tinyOk && shapes.size() == std::size_t(fast.objects.size())
        && shapes[0].mesh.num_face_vertices.size() == std::size_t(fast.objects[0].mesh.faces.size())
        && reader.GetAttrib().vertices.size() / 3 == std::size_t(fast.objects[0].mesh.positions.size());

    std::printf("check file_MB=%.1f objects=%lld faces=%lld positions=%lld corner_uvs=%d "
                "korvantis_ms=%lld text_rules_ms=%lld tinyobjloader_ms=%lld "
                "identical_to_text_rules=%s tinyobjloader_counts_agree=%s\n",
                fileMegabytes(path), (long long)fast.objects.size(),
                fast.objects.isEmpty() ? 0LL : (long long)fast.objects[0].mesh.faces.size(),
                fast.objects.isEmpty() ? 0LL : (long long)fast.objects[0].mesh.positions.size(),
                fast.objects.isEmpty() ? 0 : int(fast.objects[0].mesh.hasFaceUVs()),
                (long long)fastMs, (long long)referenceMs, (long long)tinyMs,
                same ? "yes" : "NO", countsAgree ? "yes" : "NO");
    // The exit code is 0 only when both comparisons hold, so a script can rely on it without
    // reading the printed line.
    return same && countsAgree ? 0 : 1;
}

// ---- --kr_steps -----------------------------------------------------------------------------

int measureSteps()
{
    const Mesh &sheet = sheetMesh();
    QElapsedTimer clock;
    // Prints the time since the last restart and then restarts, so the printing itself is left out
    // of the next step.
    const auto step = [&clock](const char *name) {
        std::printf("step %s ms=%.1f\n", name, double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
    };
    clock.start();
    Mesh welded = weldByPosition(sheet, 1e-5f);
    step("weldByPosition");
    const QList<Tri> triangles = welded.triangulate();
    step("triangulate");
    Mesh copy = sheet;
    // Assigning a mesh shares its lists with the sheet until one side writes. Detaching the outer
    // list and then each face makes the copy in advance, so the steps below measure their own work
    // and not the copying.
    copy.faces.detach();
    for (QList<int> &face : copy.faces)
        face.detach();
    // Drops the time spent on copying and detaching.
    clock.restart();
    copy.recomputeNormals();
    step("recomputeNormals");
    copy.validateAndRepair();
    step("validateAndRepair");
    // Assigning an empty mesh releases the old lists, including 1,000,000 separate face lists; the
    // detach above made those belong to this copy alone.
    copy = Mesh();
    step("free_mesh");
    welded = Mesh();
    step("free_welded_mesh");
    ObjImportResult imported;
    ObjIO::importFile(bigObjPath(), imported);
    // Excludes the import, and the generation of the file if it was needed, so that just the
    // release is timed.
    clock.restart();
    imported = ObjImportResult();
    step("free_import_result");
    // Keeps the triangulation from being optimized away. The list lives until the function
    // returns, so its release is not part of any step.
    benchmark::DoNotOptimize(triangles.constData());
    return 0;
}

// ---- --kr_gaps ------------------------------------------------------------------------------

// The longest stretches between two cancel queries of each uncancelled job, with where they
// end (raw return addresses, for addr2line -f -C -e bench_io after subtracting the load
// address printed first): a cancel request can wait that long.
int measureGaps()
{
    const auto probe = [](const char *name, const std::function<bool(const TaskCancelled &)> &job) {
        struct Gap {
            double ms;
            double atMs;
            std::vector<void *> stack;
        };
        std::vector<Gap> gaps;
        QElapsedTimer clock;
        clock.start();
        // Starting at zero makes the stretch from the job's start to its first query count as a
        // gap too.
        qint64 last = 0;
        const auto query = [&] {
            const qint64 now = clock.nsecsElapsed();
            const double ms = double(now - last) / 1e6;
            // Stacks are captured just for gaps above 5 ms, which keeps the frequent short ones
            // cheap and the list small.
            if (ms > 5.0) {
                Gap gap{ms, double(now) / 1e6, std::vector<void *>(24)};
                // backtrace returns how many of the 24 slots it filled; the resize cuts off the
                // rest.
                gap.stack.resize(std::size_t(backtrace(gap.stack.data(), 24)));
                gaps.push_back(std::move(gap));
            }
            // The clock is read again instead of reusing `now`, so the time spent capturing a
            // stack is not counted in the next gap.
            last = clock.nsecsElapsed();
            // Never asks for a cancel, so the job runs to its end and all its queries are seen.
            return false;
        };
        job(query);
        // The stretch after the last query has no later query to close it, so it is not in `gaps`
        // and is reported separately.
        const double endGap = double(clock.nsecsElapsed() - last) / 1e6;
        std::sort(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.ms > b.ms; });
        std::printf("job %s total_ms=%.1f after_last_query_ms=%.1f\n", name,
                    double(clock.nsecsElapsed()) / 1e6, endGap);
        // Prints at most the four longest gaps, which the sort has put in front.
        for (std::size_t i = 0; i < std::min<std::size_t>(gaps.size(), 4); ++i) {
            std::printf("  gap_ms=%.1f ending_at_ms=%.1f stack", gaps[i].ms, gaps[i].atMs);
            for (void *frame : gaps[i].stack)
                std::printf(" %p", frame);
            std::printf("\n");
        }
    };
    Dl_info self{};
    // Finds where this program was loaded, which can differ from run to run. A frame at
    // 0x555555561234 with a load address of 0x555555554000 gives the offset 0xd234 for addr2line.
    dladdr(reinterpret_cast<void *>(&measureGaps), &self);
    std::printf("load_address %p\n", self.dli_fbase);
    const QString &objPath = bigObjPath();
    probe("objImport", [&objPath](const TaskCancelled &cancelled) {
        ObjImportResult result;
        return ImportTask::runObj(objPath, result, {}, cancelled);
    });
    Scene &scene = sheetScene();
    const QString objOut = workPath("gaps.obj");
    const QString gltfOut = workPath("gaps.gltf");
    // The scene's mesh is not evaluated beforehand here, so the first round can contain one-time
    // work; the second shows the gaps that remain.
    for (int round = 0; round < 2; ++round) {
        probe("objExport", [&](const TaskCancelled &cancelled) {
            return ExportTask::run(scene, ExportFormat::Obj, objOut, {}, cancelled);
        });
        probe("gltfExport", [&](const TaskCancelled &cancelled) {
            return ExportTask::run(scene, ExportFormat::Gltf, gltfOut, {}, cancelled);
        });
    }
    return 0;
}

// ---- --kr_memory ----------------------------------------------------------------------------

using bench::resetPeak;
using bench::statusKiB;

// Heap bytes of one copy of the sheet mesh as the program holds it (every list, every face).
double meshMegabytes()
{
    malloc_trim(0);
    // Both counters are needed: large lists are mapped separately and appear in hblkhd, while the
    // small face lists come from the heap and appear in uordblks. The sheet must already exist at
    // this point, or building it would be counted with the copy.
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    Mesh copy;
    // Building from iterators copies the elements; a plain assignment would share the sheet's
    // lists and add almost nothing to the heap.
    copy.positions = QList<Vec3>(sheetMesh().positions.cbegin(), sheetMesh().positions.cend());
    copy.normals = QList<Vec3>(sheetMesh().normals.cbegin(), sheetMesh().normals.cend());
    copy.uvs = QList<Vec2>(sheetMesh().uvs.cbegin(), sheetMesh().uvs.cend());
    copy.faceMaterials = QList<int>(sheetMesh().faceMaterials.cbegin(), sheetMesh().faceMaterials.cend());
    copy.faces.reserve(sheetMesh().faces.size());
    for (const QList<int> &f : sheetMesh().faces)
        copy.faces.append(QList<int>(f.cbegin(), f.cend()));
    // Read while the copy is still alive. The difference includes the allocator's own overhead for
    // each block, as a mesh in the program would.
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    return double(after - before) / 1e6;
}

int measureMemory(const std::string &operation)
{
    // Inputs are prepared first, so the figure is the operation's own.
    const bool needsFile = operation == "objImport" || operation == "tinyobjImport";
    const QString objPath = needsFile ? bigObjPath() : QString();
    // Saving the scene also builds the sheet, which meshMegabytes() below relies on, so this has
    // to stay ahead of that call.
    const QString scenePath = operation == "sceneLoad" ? savedScenePath() : QString();
    aiScene *assimp = operation == "assimpExport" ? assimpSheet() : nullptr;
    const bool needsScene = operation == "objExport" || operation == "gltfExport"
        || operation == "sceneSave";
    if (needsScene)
        sheetScene().effectiveMesh(sheetScene().roots().at(0)->id);
    // Has to run before releaseInputs(), because it copies the generated sheet.
    const double oneMesh = operation == "sceneLoad" ? meshMegabytes() : 0.0;
    if (!needsScene && operation != "assimpExport")
        releaseInputs();   // only the file is needed: the generated mesh must not count

    // The entries capture by reference and do nothing until called, so just the chosen one runs.
    // Each returns a short text for the report, which also makes use of its result.
    const std::map<std::string, std::function<QString()>> operations = {
        {"objImport", [&] { ObjImportResult r; ObjIO::importFile(objPath, r);
                            return QString::number(r.objects.size()); }},
        {"tinyobjImport", [&] { tinyobj::ObjReader reader; tinyobj::ObjReaderConfig c;
                                c.triangulate = false; reader.ParseFromFile(objPath.toStdString(), c);
                                return QString::number(reader.GetShapes().size()); }},
        {"objExport", [&] { return QString::number(ObjIO::exportScene(sheetScene(), workPath("m.obj"))); }},
        {"assimpExport", [&] { Assimp::Exporter e;
                               // This prints assimp's status code, where 0 means success; the
                               // exports returning bool print 1 for success.
                               return QString::number(e.Export(assimp, "obj", workPath("a.obj").toStdString())); }},
        {"gltfExport", [&] { return QString::number(GltfIO::exportScene(sheetScene(), workPath("m.gltf"))); }},
        {"sceneSave", [&] { return QString::number(SceneIO::saveScene(sheetScene(), workPath("m.krs"))); }},
        {"sceneLoad", [&] { Scene s; SceneIO::loadScene(s, scenePath);
                            return QString::number(s.roots().isEmpty() ? 0 : s.roots().at(0)->mesh.faces.size()); }},
    };
    const auto op = operations.find(operation);
    if (op == operations.end()) {
        std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
        return 2;
    }
    // Returns freed set-up memory to the system. Pages still resident would raise the starting
    // figure and let the operation reuse them without showing up in the peak.
    malloc_trim(0);
    const long before = statusKiB("VmRSS:");
    // The mark still holds the peak of the set-up work, so without the reset the final reading
    // could describe that instead of the operation.
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak RSS mark\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const QString result = op->second();
    const qint64 ms = timer.elapsed();
    // The operation's objects are already freed here, but VmHWM keeps the highest value since the
    // reset.
    const long peak = statusKiB("VmHWM:");
    // The kernel's figure is in KiB: 1,024,000 KiB / 1024 = 1000 MiB, and 1000 * 1.048576 = 1048.6
    // MB.
    const double overMb = (peak - before) / 1024.0 * 1.048576;   // MB, like the file sizes
    std::printf("memory operation=%s result=%s ms=%lld rss_before_MB=%.1f peak_MB=%.1f "
                "peak_over_before_MB=%.1f",
                operation.c_str(), qPrintable(result), (long long)ms, before / 1024.0 * 1.048576,
                peak / 1024.0 * 1.048576, overMb);
    // Relates the extra memory to the input: 250 MB above the start for a 100 MB file prints
    // peak_over_file=2.50.
    if (needsFile)
        std::printf(" file_MB=%.1f peak_over_file=%.2f", fileMegabytes(objPath),
                    overMb / fileMegabytes(objPath));
    if (operation == "sceneLoad")
        std::printf(" file_MB=%.1f one_mesh_MB=%.1f peak_over_mesh=%.2f",
                    fileMegabytes(scenePath), oneMesh, overMb / oneMesh);
    std::printf("\n");
    // Null for the other operations, where the delete does nothing.
    delete assimp;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Fixes the mapping threshold at 1 MiB and switches off glibc's automatic raising of it, so
    // larger blocks are mapped anew and given back on release. It comes before the modes below,
    // because their figures depend on it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The program's own modes are handled before the benchmark library sees the arguments. The
    // first one found runs alone, and its return value becomes the exit code.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kr_check")
            return runCheck();
        if (arg == "--kr_steps")
            return measureSteps();
        if (arg == "--kr_gaps")
            return measureGaps();
        if (arg.rfind("--kr_memory=", 0) == 0)
            return measureMemory(arg.substr(12));
    }
    // Removes the flags the library knows from argc and argv, so whatever is left over is an
    // unknown argument and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The scene file on a 1,000,000-triangle scene (about 325 MB of indented JSON): save against
// writing the same finished bytes with write(), load against simdjson's DOM parse of the same
// file (Debian's libsimdjson) and against QJsonDocument::fromJson alone; today's Qt route
// (QJsonDocument text, QJsonDocument parse + fromJson) for reference.
//
//   bench_scene_file --benchmark_min_time=1   timings
//   bench_scene_file --kr_ratios              each operation a few times, best times and the
//                                             ratios save/write and load/simdjson, one line each
//   bench_scene_file --kr_memory=save|load|qtSave|qtLoad
//                                             peak resident memory of one call, one line
//
// The files live in a temporary directory for the life of the process, or in $KR_BENCH_DIR.
#include "../common/ProcessMemory.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "io/SceneTextWriter.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace kr;

namespace {

// Quads along each side of the sheet. The vertex grid is one wider each way, 709 * 709 = 502,681
// points, because neighbouring quads share corners.
constexpr int kGrid = 708;   // 2 * 708 * 708 = 1,002,528 triangles

// The temporary directory is made on the first call and removed by the static's destructor at a
// normal exit; std::abort() skips that destructor and leaves the files behind. With KR_BENCH_DIR
// set the files go there, and nothing here deletes them.
QString workPath(const QString &name)
{
    static QTemporaryDir dir;
    const QString fixed = qEnvironmentVariable("KR_BENCH_DIR");
    return (fixed.isEmpty() ? dir.path() : fixed) + QLatin1Char('/') + name;
}

// Built on demand by sheetScene() and dropped by measureMemory() before a load is measured. A
// reference from sheetScene() dies with that reset, and a further call builds the scene again.
std::unique_ptr<Scene> g_scene;

// A wavy sheet with per-vertex UVs and normals and two material slots, as in the tests.
Scene &sheetScene()
{
    if (!g_scene) {
        Mesh mesh;
        const int n = kGrid;
        // Both bounds are inclusive, so a row holds n + 1 vertices and vertex (i, j) gets index j
        // * (n + 1) + i. The face loop relies on this order.
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                mesh.positions.append(Vec3(0.013f * float(i),
                                           0.1f * std::sin(0.05f * float(i + j)),
                                           -0.017f * float(j)));
                mesh.uvs.append(Vec2(float(i) / float(n), float(j) / float(n)));
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // The two triangles share the diagonal a + 1 to a + n + 1 and wind the same way.
                // For the first quad a = 0 and n = 708, which gives {0, 709, 1} and {1, 709, 710}.
                const int a = j * (n + 1) + i;
                mesh.faces.append({a, a + n + 1, a + 1});
                mesh.faces.append({a + 1, a + n + 1, a + n + 2});
            }
        // Takes its length from the face list, so it has to follow the face loop: one slot number
        // for each face.
        mesh.faceMaterials.fill(0, mesh.faces.size());
        // Faces 0, 7, 14 and so on use slot 1, which makes 143,219 of the 1,002,528 faces; the
        // others stay on slot 0. These two numbers are why the scene is given two materials below.
        for (qsizetype f = 0; f < mesh.faceMaterials.size(); f += 7)
            mesh.faceMaterials[f] = 1;
        mesh.recomputeNormals();
        g_scene = std::make_unique<Scene>();
        g_scene->ensureMaterials(2);
        g_scene->createMeshNode(QStringLiteral("百万三角形"), mesh, QString());
    }
    return *g_scene;
}

// The first call builds the scene and saves it; later calls return the same path without touching
// the file. Callers that time or measure something call this beforehand, or the save would count
// as part of their operation. A failed save aborts, since the load operations would have nothing
// to read.
const QString &savedPath()
{
    static const QString path = [] {
        const QString file = workPath(QStringLiteral("million.krs"));
        if (!SceneIO::saveScene(sheetScene(), file))
            std::abort();
        return file;
    }();
    return path;
}

// The finished bytes of the saved file, for the plain write.
const QByteArray &savedBytes()
{
    // Stays in memory until the process ends, about the size of the file. The save, load, qtSave
    // and qtLoad operations do not call this function, so their memory figures are free of it;
    // measureMemory() takes the size from QFileInfo for the same reason.
    static const QByteArray bytes = [] {
        QFile file(savedPath());
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        return file.readAll();
    }();
    return bytes;
}

// The baseline that save is divided by: no temporary file, no rename and no fsync, so the time is
// mainly that of handing the bytes to the kernel.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    // write() may accept fewer bytes than asked, so the loop continues from where the last call
    // stopped. An error or a zero return ends it with done short of the size, which the last line
    // reports as failure. Empty input skips the loop and succeeds.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    // close() stands first so that the descriptor is released even after a short write. Its result
    // counts because some file systems report a write error only here.
    return ::close(fd) == 0 && done == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The operations measured; each returns a small number that shows it did its work.
const std::map<std::string, std::function<qint64()>> &operations()
{
    // Success must give a value above zero, because bestMs() aborts on anything else. The map is
    // built once and never changed, so references and iterators into it stay valid. Locals of an
    // entry are destroyed before it returns, so freeing a scene or a document is part of its time.
    static const std::map<std::string, std::function<qint64()>> map = {
        {"save", [] { return qint64(SceneIO::saveScene(sheetScene(), workPath("s.krs"))); }},
        {"text", [] { return qint64(sceneText(sheetScene()).size()); }},
        {"recovery", [] {
             const RecoveryStore store(workPath("recovery"), QStringLiteral("bench"));
             return qint64(store.write(sheetScene(), QString()));
         }},
        {"atomicWrite", [] {
             return qint64(AtomicFile::write(workPath("a.krs"), savedBytes(), true).ok);
         }},
        {"write", [] { return qint64(writeBytes(workPath("w.krs"), savedBytes())); }},
        {"load", [] {
             // The return value of loadScene() is not needed: if no root arrives, the result is 0.
             // A full load gives 1,002,528, the face count of the sheet.
             Scene scene;
             SceneIO::loadScene(scene, savedPath());
             return scene.roots().isEmpty() ? qint64(0) : qint64(scene.roots().at(0)->mesh.faces.size());
         }},
        {"simdjson", [] {
             // A new parser for each call, so every run pays for allocating its buffers, as a
             // program opening one file would. The parser owns the parsed document, so it has to
             // outlive root.
             simdjson::dom::parser parser;
             simdjson::padded_string text;
             // get() returns an error code, and a nonzero code means failure. The padded string
             // supplies the spare bytes after the text that simdjson may read.
             if (simdjson::padded_string::load(savedPath().toStdString()).get(text))
                 return qint64(-1);
             simdjson::dom::element root;
             if (parser.parse(text).get(root))
                 return qint64(-1);
             return qint64(root["nodes"].at(0)["mesh"]["faces"].get_array().size());
         }},
        {"qtParse", [] {
             QByteArray text = readFile(savedPath());
             // Reading and parsing only; no Scene is built. The result is the number of top-level
             // keys, which is 0 if the parse fails.
             const QJsonDocument document = QJsonDocument::fromJson(text);
             return qint64(document.object().size());
         }},
        {"qtSave", [] {
             const QByteArray bytes =
                 QJsonDocument(SceneIO::toJson(sheetScene())).toJson(QJsonDocument::Indented);
             return qint64(writeBytes(workPath("q.krs"), bytes));
         }},
        {"qtLoad", [] {
             // Declared outside the block so that the file text is freed at its closing brace,
             // before fromJson() builds the scene. Otherwise text, JSON tree and scene would all
             // add to the peak that qtLoad reports.
             QJsonObject root;
             {
                 QByteArray text = readFile(savedPath());
                 root = QJsonDocument::fromJson(text).object();
             }
             Scene scene;
             SceneIO::fromJson(scene, root);
             return scene.roots().isEmpty() ? qint64(0) : qint64(scene.roots().at(0)->mesh.faces.size());
         }},
    };
    return map;
}

// Creates the scene, the file and its bytes before the timed loop, so the first iteration does not
// pay for them.
void run(benchmark::State &state, const char *name)
{
    sheetScene();
    savedBytes();
    const auto &op = operations().at(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(op());
    // Each rate uses the size of the indented file, whatever the operation really reads or writes.
    // This makes the rates comparable with each other, but the recovery rate does not describe its
    // own, compact output.
    state.SetBytesProcessed(state.iterations() * savedBytes().size());
}

void BM_SceneSave(benchmark::State &state) { run(state, "save"); }
void BM_WriteSameBytes(benchmark::State &state) { run(state, "write"); }
void BM_SceneText(benchmark::State &state) { run(state, "text"); }
void BM_AtomicWriteSameBytes(benchmark::State &state) { run(state, "atomicWrite"); }
// A recovery snapshot of the same scene (compact text in an envelope, no ".bak").
void BM_RecoverySnapshot(benchmark::State &state) { run(state, "recovery"); }
void BM_SceneLoad(benchmark::State &state) { run(state, "load"); }
void BM_SimdjsonLoadAndParse(benchmark::State &state) { run(state, "simdjson"); }
void BM_QJsonDocumentReadAndParse(benchmark::State &state) { run(state, "qtParse"); }
// Wall-clock time, here and below, because time spent waiting for the disk does not appear in CPU
// time.
BENCHMARK(BM_SceneSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AtomicWriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecoverySnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SceneLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimdjsonLoadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QJsonDocumentReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Best of `rounds` runs, in milliseconds.
double bestMs(const std::string &name, int rounds)
{
    // Larger than any real timing, so the first round replaces it. The count of rounds must be at
    // least 1.
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // A failed operation could finish early and look fast, so it ends the program instead of
        // giving a time.
        if (operations().at(name)() <= 0)
            std::abort();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// The first two calls do the one-time setup, so no measured round includes it. The limits in the
// output are text only: the return value is 0 whatever the ratios are.
int runRatios()
{
    sheetScene();
    savedBytes();
    const double mb = double(savedBytes().size()) / 1e6;
    const double save = bestMs("save", 3);
    const double write = bestMs("write", 3);
    const double text = bestMs("text", 3);
    const double atomic = bestMs("atomicWrite", 3);
    const double load = bestMs("load", 3);
    const double simd = bestMs("simdjson", 3);
    const double qtParse = bestMs("qtParse", 2);
    const double qtSave = bestMs("qtSave", 1);
    const double qtLoad = bestMs("qtLoad", 1);
    std::printf("file_MB=%.1f save_ms=%.0f write_ms=%.0f save_over_write=%.2f (limit 8)\n", mb,
                save, write, save / write);
    std::printf("save parts: text_ms=%.0f atomic_write_with_backup_ms=%.0f\n", text, atomic);
    std::printf("load_ms=%.0f simdjson_load_parse_ms=%.0f load_over_simdjson=%.2f (limit 4) "
                "qjson_read_parse_ms=%.0f load_over_qjson_parse=%.2f\n",
                load, simd, load / simd, qtParse, load / qtParse);
    std::printf("qt_route: save_ms=%.0f load_ms=%.0f\n", qtSave, qtLoad);
    return 0;
}

// Heap bytes of one copy of the mesh arrays as the program holds them (every list, every
// face, allocator overhead included).
double meshMegabytes(const Mesh &mesh)
{
    malloc_trim(0);
    // Both counters are needed: glibc serves large blocks such as the position array through mmap
    // (hblkhd) and small ones such as the list of one face from the heap (uordblks).
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    Mesh copy;
    // QList shares its data on plain assignment, which would allocate nothing and measure almost
    // zero. Building from iterators forces a real copy, and the face loop does the same for each
    // inner list.
    copy.positions = QList<Vec3>(mesh.positions.cbegin(), mesh.positions.cend());
    copy.normals = QList<Vec3>(mesh.normals.cbegin(), mesh.normals.cend());
    copy.uvs = QList<Vec2>(mesh.uvs.cbegin(), mesh.uvs.cend());
    copy.faceMaterials = QList<int>(mesh.faceMaterials.cbegin(), mesh.faceMaterials.cend());
    // Reserved up front so that growth while appending adds no spare capacity to the figure.
    copy.faces.reserve(mesh.faces.size());
    for (const QList<int> &face : mesh.faces)
        copy.faces.append(QList<int>(face.cbegin(), face.cend()));
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    return double(after - before) / 1e6;
}

// Returns 2 for an unknown name and 1 if the peak mark cannot be reset. The operation's own result
// is printed, not checked.
int measureMemory(const std::string &name)
{
    const auto op = operations().find(name);
    if (op == operations().end()) {
        std::fprintf(stderr, "unknown operation %s\n", name.c_str());
        return 2;
    }
    // Saves the file now, so that neither building the scene nor saving it falls inside the
    // measured call. The mesh figure below also needs the scene, so it is taken before the reset.
    savedPath();
    const double meshMb = meshMegabytes(sheetScene().roots().at(0)->mesh);
    const double fileMb = double(QFileInfo(savedPath()).size()) / 1e6;
    if (name == "load" || name == "qtLoad")
        g_scene.reset();   // only the file is needed
    // Gives freed pages back to the system. If they stayed resident, the operation could reuse
    // them without raising the resident size, and the peak would come out too low.
    malloc_trim(0);
    const long before = bench::statusKiB("VmRSS:");
    // VmHWM keeps the highest value so far, which would still include the setup above. It is reset
    // after that work and directly before the call.
    if (!bench::resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak RSS mark\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const qint64 result = op->second();
    const qint64 ms = timer.elapsed();
    const long peak = bench::statusKiB("VmHWM:");
    // The marks are in KiB and the output in units of 1e6 bytes: a rise of 500,000 KiB prints as
    // 512.0.
    const double overMb = double(peak - before) * 1024.0 / 1e6;
    std::printf("memory operation=%s result=%lld ms=%lld peak_over_before_MB=%.1f file_MB=%.1f "
                "mesh_arrays_MB=%.1f peak_over_file_plus_mesh=%.2f\n",
                name.c_str(), (long long)result, (long long)ms, overMb, fileMb, meshMb,
                overMb / (fileMb + meshMb));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // These two options are handled before the benchmark library sees the arguments, since it
    // would report them as unrecognized. The first one found decides the run, and later arguments
    // are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kr_ratios")
            return runRatios();
        // rfind() with position 0 tests for a prefix only. The prefix is 12 characters long, so
        // substr(12) is the operation name.
        if (arg.rfind("--kr_memory=", 0) == 0)
            return measureMemory(arg.substr(12));
    }
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows from argv, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

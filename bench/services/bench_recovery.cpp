// Costs of recovery snapshots, which the autosave timer writes on the user-interface thread:
// one write (scene to JSON, compact text, atomic replace), one inspect (the head of the file
// only), one load into a fresh scene next to the cost of a single parse and scene build of
// the same file (equal costs: load parses once), and scans of a directory of snapshots, small
// ones and three of about 300 MB each (the start-up check).
#include "geometry/Primitives.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kr;

namespace {

// One plane object of side × side quads (positions, normals, UVs, faces, materials).
void buildScene(Scene &scene, int side)
{
    PlaneParams params;
    params.segmentsX = side;
    params.segmentsZ = side;
    scene.createMeshNode(QStringLiteral("平面"), makePlane(params), QString());
}

} // namespace

// Quads per object side (side² faces).
static void BM_RecoveryWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    Scene scene;
    buildScene(scene, int(state.range(0)));
    const RecoveryStore store(dir.path(), QStringLiteral("bench"));
    for (auto _ : state) {
        if (!store.write(scene, QStringLiteral("/bench.json")))
            state.SkipWithError("write failed");
    }
    state.counters["faces"] = double(state.range(0) * state.range(0));
    state.counters["bytes"] = double(QFileInfo(store.filePath()).size());
}
BENCHMARK(BM_RecoveryWrite)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

static void BM_RecoveryInspect(benchmark::State &state)
{
    QTemporaryDir dir;
    Scene scene;
    buildScene(scene, int(state.range(0)));
    const RecoveryStore store(dir.path(), QStringLiteral("bench"));
    store.write(scene, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(store.inspect().valid);
}
BENCHMARK(BM_RecoveryInspect)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

static void BM_RecoveryLoad(benchmark::State &state)
{
    QTemporaryDir dir;
    Scene scene;
    buildScene(scene, int(state.range(0)));
    const RecoveryStore store(dir.path(), QStringLiteral("bench"));
    store.write(scene, QString());
    for (auto _ : state) {
        Scene restored;
        if (!store.load(restored))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_RecoveryLoad)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

// What load costs at least: reading the file, one JSON parse and building the scene.
static void BM_RecoverySingleParse(benchmark::State &state)
{
    QTemporaryDir dir;
    Scene scene;
    buildScene(scene, int(state.range(0)));
    const RecoveryStore store(dir.path(), QStringLiteral("bench"));
    store.write(scene, QString());
    for (auto _ : state) {
        QByteArray bytes;
        AtomicFile::read(store.filePath(), bytes);
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        bytes = QByteArray();
        Scene restored;
        if (!SceneIO::fromJson(restored, doc.object().value(QStringLiteral("scene")).toObject()))
            state.SkipWithError("parse failed");
    }
}
BENCHMARK(BM_RecoverySingleParse)->Arg(32)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

// Snapshots in the directory, each of a 32 × 32 plane.
static void BM_RecoveryScan(benchmark::State &state)
{
    QTemporaryDir dir;
    Scene scene;
    buildScene(scene, 32);
    for (int i = 0; i < state.range(0); ++i)
        RecoveryStore(dir.path(), QStringLiteral("doc-%1").arg(i)).write(scene, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(RecoveryStore::scan(dir.path()).size());
}
BENCHMARK(BM_RecoveryScan)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

// Three snapshots of about 300 MB, made once per process: one written by the store, the
// others copies of it under their own keys.
struct LargeSnapshots {
    QTemporaryDir dir;
    qint64 fileBytes = 0;

    LargeSnapshots()
    {
        Scene scene;
        buildScene(scene, kSide);
        const RecoveryStore first(dir.path(), QStringLiteral("large-0"));
        if (!first.write(scene, QStringLiteral("/large.json")))
            return;
        for (int i = 1; i < 3; ++i)
            QFile::copy(first.filePath(),
                        RecoveryStore(dir.path(), QStringLiteral("large-%1").arg(i)).filePath());
        fileBytes = QFileInfo(first.filePath()).size();
    }
    static const LargeSnapshots &get()
    {
        static const LargeSnapshots snapshots;
        return snapshots;
    }
    static constexpr int kSide = 1620;
};

static void BM_RecoveryScanLarge(benchmark::State &state)
{
    const LargeSnapshots &snapshots = LargeSnapshots::get();
    if (snapshots.fileBytes == 0) {
        state.SkipWithError("could not write the snapshots");
        return;
    }
    for (auto _ : state) {
        const QList<RecoveryInfo> listed = RecoveryStore::scan(snapshots.dir.path());
        if (listed.size() != 3 || !listed.first().valid)
            state.SkipWithError("scan did not list three valid snapshots");
    }
    state.counters["MB_per_file"] = double(snapshots.fileBytes) / 1048576.0;
}
BENCHMARK(BM_RecoveryScanLarge)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

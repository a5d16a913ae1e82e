// Costs of recovery snapshots, which the autosave timer writes on the user-interface thread:
// one write (scene to JSON, compact text, atomic replace), one inspect (parse without building
// a scene), one load into a fresh scene, and a scan of a directory of snapshots.
#include "geometry/Primitives.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QFileInfo>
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

BENCHMARK_MAIN();

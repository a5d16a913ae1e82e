// weldByPosition on meshes of separate quads (every corner its own vertex, four coincident
// copies of each interior grid point) at 500,000 and 1,000,000 vertices, to show it linear;
// and mirror and array on a 250,000-quad grid.
//
//   bench_stack --benchmark_min_time=1     (the ns/vertex counter prints its value with an "s")
#include "geometry/Primitives.h"
#include "modifiers/ArrayModifier.h"
#include "geometry/MeshWeld.h"
#include "modifiers/MirrorModifier.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kr;

namespace {

// About `vertices` vertices as separate unit quads on a square grid, with per-vertex UVs.
Mesh separateQuads(int vertices)
{
    const int n = int(std::lround(std::sqrt(vertices / 4.0)));
    Mesh m;
    m.positions.reserve(qsizetype(n) * n * 4);
    m.uvs.reserve(qsizetype(n) * n * 4);
    m.faces.reserve(qsizetype(n) * n);
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) {
            const int base = int(m.positions.size());
            const float x = float(k) * 0.01f, z = float(j) * 0.01f;
            m.positions.append({Vec3(x, 0, z), Vec3(x, 0, z + 0.01f), Vec3(x + 0.01f, 0, z + 0.01f),
                                Vec3(x + 0.01f, 0, z)});
            for (int c = 0; c < 4; ++c)
                m.uvs.append(Vec2(float(k) / n, float(j) / n));
            m.faces.append(QList<int>{base, base + 1, base + 2, base + 3});
        }
    }
    m.faceMaterials = QList<int>(m.faces.size(), 0);
    m.recomputeNormals();
    return m;
}

void BM_WeldByPosition(benchmark::State &state)
{
    const Mesh mesh = separateQuads(int(state.range(0)));
    qsizetype kept = 0;
    for (auto _ : state) {
        const Mesh welded = weldByPosition(mesh, 1e-5f);
        kept = welded.positions.size();
        benchmark::DoNotOptimize(welded.faces.constData());
    }
    const double n = double(mesh.positions.size());
    state.counters["vertices"] = n;
    state.counters["kept"] = double(kept);
    state.counters["ns/vertex"] = benchmark::Counter(
        n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WeldByPosition)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond);

const Mesh &grid250k()
{
    static const Mesh mesh = makePlane({100.0f, 100.0f, 500, 500});
    return mesh;
}

void BM_Mirror(benchmark::State &state)
{
    const MirrorModifier modifier;
    for (auto _ : state) {
        const Mesh out = modifier.evaluate(grid250k(), {}, ModifierContext());
        benchmark::DoNotOptimize(out.faces.constData());
    }
}
BENCHMARK(BM_Mirror)->Unit(benchmark::kMillisecond);

void BM_Array(benchmark::State &state)
{
    const ArrayModifier modifier;
    const QMap<QString, QVariant> params{{QStringLiteral("count"), int(state.range(0))}};
    for (auto _ : state) {
        const Mesh out = modifier.evaluate(grid250k(), params, ModifierContext());
        benchmark::DoNotOptimize(out.faces.constData());
    }
}
BENCHMARK(BM_Array)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

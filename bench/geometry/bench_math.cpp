// Throughput of the math types on the hot paths of the viewport and the exporters:
// world-matrix composition, products, inversion and point transforms.
#include "geometry/MathTypes.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kr;

static void BM_TransformMatrix(benchmark::State &state)
{
    // Position, rotation and a non-uniform scale are set, so each part of the transform carries
    // real values into the composition.
    Transform t;
    t.position = Vec3(1, 2, 3);
    t.rotation = Vec3(10, 20, 30);
    t.scale = Vec3(1, 2, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.matrix());
        // Changing the input on each pass keeps the compiler from computing the matrix once and
        // reusing it for the whole loop.
        t.rotation.x += 0.001f;
    }
}
BENCHMARK(BM_TransformMatrix);

static void BM_MatrixProduct(benchmark::State &state)
{
    Transform a, b;
    a.rotation = Vec3(10, 20, 30);
    b.position = Vec3(4, 5, 6);
    Mat4 ma = a.matrix(), mb = b.matrix();
    for (auto _ : state) {
        Mat4 r = ma * mb;
        // Marks the product as used; nothing else reads it, so the multiplication could otherwise
        // be dropped.
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatrixProduct);

static void BM_Invert(benchmark::State &state)
{
    Transform a;
    a.rotation = Vec3(10, 20, 30);
    // Unequal, non-zero factors (product 24) keep the matrix invertible without making it a pure
    // rotation.
    a.scale = Vec3(2, 3, 4);
    const Mat4 m = a.matrix();
    Mat4 out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.invert(out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Invert);

static void BM_TransformPoints(benchmark::State &state)
{
    std::vector<Vec3> points(size_t(state.range(0)));
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = Vec3(float(i), float(i % 7), float(i % 13));
    Transform t;
    t.rotation = Vec3(10, 20, 30);
    const Mat4 m = t.matrix();
    for (auto _ : state) {
        // The points are overwritten in place, so each pass transforms the results of the pass
        // before.
        for (Vec3 &p : points)
            p = m.transformPoint(p);
        benchmark::ClobberMemory();
    }
    // One pass counts as 65,536 items, so the reported items per second are points per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPoints)->Arg(1 << 16);

BENCHMARK_MAIN();

// Whole-grid edits on 125k- and 250k-quad grids: extrude and inset of every face, two smoothing
// passes over the whole mesh and a weld of every vertex at 0.01. Each must stay a linear pass:
// the 250k time about twice the 125k time.
#include "geometry/Mesh.h"
#include "operators/MeshOperator.h"
#include "operators/OperatorRegistry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

using namespace kr;

namespace {

// n x n unit quads in the XZ plane facing +Y, with a gentle wave in Y so that smoothing has
// something to move.
Mesh wavyGrid(int n)
{
    Mesh mesh;
    const int w = n + 1;
    mesh.positions.reserve(qsizetype(w) * w);
    for (int j = 0; j <= n; ++j)
        for (int k = 0; k <= n; ++k)
            mesh.positions.append(Vec3(float(k), 0.3f * std::sin(0.7f * k) * std::cos(0.5f * j),
                                       float(j)));
    mesh.faces.reserve(qsizetype(n) * n);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            const int i = j * w + k;
            addFace(mesh, {i, i + w, i + w + 1, i + 1}, 0);
        }
    mesh.recomputeNormals();
    return mesh;
}

// The same grid with every row of quads on its own vertices, as after splitting it into
// strips: each inner row of vertices exists twice, 0.001 apart.
Mesh splitRowsGrid(int n)
{
    Mesh mesh;
    const int w = n + 1;
    mesh.positions.reserve(qsizetype(2) * w * n);
    mesh.faces.reserve(qsizetype(n) * n);
    for (int j = 0; j < n; ++j) {
        const int base = int(mesh.positions.size());
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k <= n; ++k)
                mesh.positions.append(Vec3(float(k) + (row == 0 ? 0.001f : 0.0f), 0,
                                           float(j + row)));
        for (int k = 0; k < n; ++k)
            addFace(mesh, {base + k, base + w + k, base + w + k + 1, base + k + 1}, 0);
    }
    mesh.recomputeNormals();
    return mesh;
}

const Mesh &cached(int n, bool split)
{
    static std::map<std::pair<int, bool>, Mesh> meshes;
    auto it = meshes.find({n, split});
    if (it == meshes.end())
        it = meshes.emplace(std::make_pair(n, split), split ? splitRowsGrid(n) : wavyGrid(n)).first;
    return it->second;
}

void runOperator(benchmark::State &state, const char *id, bool split, bool selectFaces,
                 bool selectVertices, const QMap<QString, QVariant> &params)
{
    const int n = int(state.range(0));
    const Mesh &mesh = cached(n, split);
    EditSelection selection;
    if (selectFaces)
        for (int f = 0; f < mesh.faces.size(); ++f)
            selection.faces.insert(f);
    if (selectVertices)
        for (int v = 0; v < mesh.positions.size(); ++v)
            selection.vertices.insert(v);
    const MeshOperator *op = OperatorRegistry::instance().find(QString::fromLatin1(id));
    if (!op) {
        state.SkipWithError("operator not registered");
        return;
    }
    for (auto _ : state) {
        OperatorResult result = op->apply(mesh, selection, params);
        if (!result.changed) {
            state.SkipWithError(qPrintable(result.message));
            return;
        }
        benchmark::DoNotOptimize(result.mesh.positions.constData());
    }
    state.SetComplexityN(state.range(0) * state.range(0));
    state.counters["faces"] = double(mesh.faces.size());
}

void BM_ExtrudeAllFaces(benchmark::State &state)
{
    runOperator(state, "mesh.extrude", false, true, false, {{"distance", 0.25}});
}

void BM_InsetAllFaces(benchmark::State &state)
{
    runOperator(state, "mesh.inset", false, true, false, {{"amount", 0.15}});
}

void BM_SmoothTwoIterations(benchmark::State &state)
{
    runOperator(state, "mesh.smooth", false, false, false, {{"iterations", 2}});
}

void BM_MergeVerticesWeld(benchmark::State &state)
{
    runOperator(state, "mesh.merge_vertices", true, false, true, {{"threshold", 0.01}});
}

} // namespace

// 354^2 = 125,316 and 500^2 = 250,000 quads.
BENCHMARK(BM_ExtrudeAllFaces)->Arg(354)->Arg(500)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_InsetAllFaces)->Arg(354)->Arg(500)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SmoothTwoIterations)->Arg(354)->Arg(500)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_MergeVerticesWeld)->Arg(354)->Arg(500)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();

// Throughput of the mesh core on large meshes: edge building, normals, validation of a clean
// mesh, triangulation and vertex compaction on quad grids of 500,000 and 1,000,000 faces and a
// 250,000-quad torus, with OpenSubdiv's topology construction from the same faces as the
// reference for edge building.
//
//   bench_mesh --benchmark_min_time=1            timings (faces/s and ns/face counters)
//   bench_mesh --kr_memory=buildEdges [--kr_mesh=grid1m|grid500k|torus250k]
//                                                peak resident memory of one call, one line
//
// Every buffer of 1 MiB or more is mapped fresh and returned on release (fixed malloc mmap
// threshold), so each iteration pays the first touch of its memory as a single call in the
// program would, instead of reusing whatever the previous iteration happened to leave behind.
#include "../common/ProcessMemory.h"
#include "geometry/EdgeLoops.h"
#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "geometry/Triangulation.h"

#include <benchmark/benchmark.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kr;

namespace {

enum MeshId { Grid500k = 0, Grid1M = 1, Torus250k = 2 };

const char *meshName(int id)
{
    static const char *names[] = {"grid500k", "grid1m", "torus250k"};
    return names[id];
}

Mesh buildMesh(int id)
{
    switch (id) {
    case Grid500k:
        return makePlane({100.0f, 50.0f, 1000, 500});
    case Grid1M:
        return makePlane({100.0f, 100.0f, 1000, 1000});
    default:
        return makeTorus({10.0f, 3.0f, 500, 500});
    }
}

// One mesh per id, built on first use and kept for the whole run.
const Mesh &testMesh(int id)
{
    static std::map<int, Mesh> cache;
    auto it = cache.find(id);
    if (it == cache.end())
        it = cache.emplace(id, buildMesh(id)).first;
    return it->second;
}

// A private copy whose lists (and every face list) are not shared with anything, like the
// fresh output of a modifier that the next stage owns alone.
Mesh ownedCopy(const Mesh &mesh)
{
    Mesh copy;
    copy.positions = QList<Vec3>(mesh.positions.cbegin(), mesh.positions.cend());
    copy.normals = QList<Vec3>(mesh.normals.cbegin(), mesh.normals.cend());
    copy.uvs = QList<Vec2>(mesh.uvs.cbegin(), mesh.uvs.cend());
    copy.faceMaterials = QList<int>(mesh.faceMaterials.cbegin(), mesh.faceMaterials.cend());
    copy.faces.reserve(mesh.faces.size());
    for (const QList<int> &face : mesh.faces)
        copy.faces.append(QList<int>(face.cbegin(), face.cend()));
    return copy;
}

// The mesh with one unused vertex in front, so that compaction renumbers every index.
Mesh withLeadingUnusedVertex(const Mesh &mesh)
{
    Mesh shifted = ownedCopy(mesh);
    shifted.positions.prepend(Vec3(1e6f, 0.0f, 0.0f));
    shifted.normals.prepend(Vec3(0.0f, 1.0f, 0.0f));
    shifted.uvs.prepend(Vec2());
    for (QList<int> &face : shifted.faces)
        for (int &i : face)
            ++i;
    return shifted;
}

// The same faces as OpenSubdiv's descriptor wants them: counts and one flat index array.
struct RawFaces {
    std::vector<int> counts;
    std::vector<int> indices;
    int vertexCount = 0;
};

RawFaces rawFaces(const Mesh &mesh)
{
    RawFaces raw;
    raw.vertexCount = int(mesh.positions.size());
    raw.counts.reserve(size_t(mesh.faces.size()));
    for (const QList<int> &face : mesh.faces) {
        raw.counts.push_back(int(face.size()));
        raw.indices.insert(raw.indices.end(), face.cbegin(), face.cend());
    }
    return raw;
}

int osdTopology(const RawFaces &raw)
{
    using namespace OpenSubdiv;
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    Far::TopologyDescriptor descriptor;
    descriptor.numVertices = raw.vertexCount;
    descriptor.numFaces = int(raw.counts.size());
    descriptor.numVertsPerFace = raw.counts.data();
    descriptor.vertIndicesPerFace = raw.indices.data();
    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    Far::TopologyRefiner *refiner =
        Factory::Create(descriptor, Factory::Options(Sdc::SCHEME_CATMARK, options));
    const int edges = refiner ? refiner->GetLevel(0).GetNumEdges() : -1;
    delete refiner;
    return edges;
}

void setFaceCounters(benchmark::State &state, const Mesh &mesh)
{
    const double faces = double(mesh.faces.size());
    state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/face"] = benchmark::Counter(
        faces * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(meshName(int(state.range(0))));
}

void BM_BuildEdges(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    for (auto _ : state) {
        QList<MeshEdge> edges = mesh.buildEdges();
        benchmark::DoNotOptimize(edges.size());
    }
    setFaceCounters(state, mesh);
}

void BM_OsdTopologyRefiner(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    const RawFaces raw = rawFaces(mesh);
    for (auto _ : state)
        benchmark::DoNotOptimize(osdTopology(raw));
    setFaceCounters(state, mesh);
}

void BM_EdgeCount(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh.edgeCount());
    setFaceCounters(state, mesh);
}

void BM_RecomputeNormals(benchmark::State &state)
{
    Mesh mesh = ownedCopy(testMesh(int(state.range(0))));
    for (auto _ : state) {
        mesh.recomputeNormals();
        benchmark::DoNotOptimize(mesh.normals.constData());
    }
    setFaceCounters(state, mesh);
}

void BM_ValidateAndRepairClean(benchmark::State &state)
{
    Mesh mesh = ownedCopy(testMesh(int(state.range(0))));
    QString report;
    for (auto _ : state) {
        mesh.validateAndRepair(&report);
        benchmark::DoNotOptimize(mesh.faces.constData());
    }
    if (!report.isEmpty())
        state.SkipWithError("the benchmark mesh needed repairs");
    setFaceCounters(state, mesh);
}

void BM_Triangulate(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    for (auto _ : state) {
        QList<Tri> tris = mesh.triangulate();
        benchmark::DoNotOptimize(tris.size());
    }
    setFaceCounters(state, mesh);
}

// One long concave n-gon: a spiral band whose convex corners are mostly blocked by the next
// turn, the hard case for ear clipping.
void BM_TriangulateSpiralNgon(benchmark::State &state)
{
    const int half = int(state.range(0)) / 2;
    Mesh mesh;
    QList<int> face;
    for (int side = 0; side < 2; ++side)
        for (int s = 0; s < half; ++s) {
            const int k = side == 0 ? s : half - 1 - s;
            const double r = (side == 0 ? 1.0 : 1.01) + 0.02 * k;
            face.append(int(mesh.positions.size()));
            mesh.positions.append(Vec3(float(r * std::cos(0.05 * k)), float(r * std::sin(0.05 * k)), 0.0f));
        }
    mesh.faces = {face};
    for (auto _ : state) {
        QList<Tri> tris;
        mesh.triangulateFace(0, tris);
        benchmark::DoNotOptimize(tris.size());
    }
    state.counters["corners"] = double(face.size());
}

// Edge-loop and edge-ring growth from one edge in the middle of the grid: both build the
// edge topology of the whole mesh first.
void BM_ExpandEdgeLoop(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    const MeshEdge seed = mesh.buildEdges().at(mesh.faces.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(expandEdgeLoop(mesh, {edgeKey(seed.a, seed.b)}).size());
    setFaceCounters(state, mesh);
}

void BM_ExpandEdgeRing(benchmark::State &state)
{
    const Mesh &mesh = testMesh(int(state.range(0)));
    const MeshEdge seed = mesh.buildEdges().at(mesh.faces.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(expandEdgeRing(mesh, {edgeKey(seed.a, seed.b)}).size());
    setFaceCounters(state, mesh);
}

void BM_CompactVertices(benchmark::State &state)
{
    const Mesh source = withLeadingUnusedVertex(testMesh(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        Mesh mesh = ownedCopy(source);
        state.ResumeTiming();
        mesh.compactVertices();
        benchmark::DoNotOptimize(mesh.positions.constData());
        state.PauseTiming();
        mesh = Mesh();   // the copy's release is not part of the measurement
        state.ResumeTiming();
    }
    setFaceCounters(state, source);
}

// With --benchmark_repetitions the fastest repetition is reported too: on a shared machine
// the minimum is the figure least disturbed by other processes.
void meshArgs(benchmark::internal::Benchmark *b)
{
    b->Arg(Grid500k)->Arg(Grid1M)->Arg(Torus250k)->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    });
}

BENCHMARK(BM_BuildEdges)->Apply(meshArgs);
BENCHMARK(BM_OsdTopologyRefiner)->Apply(meshArgs);
BENCHMARK(BM_EdgeCount)->Apply(meshArgs);
BENCHMARK(BM_RecomputeNormals)->Apply(meshArgs);
BENCHMARK(BM_ValidateAndRepairClean)->Apply(meshArgs);
BENCHMARK(BM_Triangulate)->Apply(meshArgs);
BENCHMARK(BM_CompactVertices)->Apply(meshArgs);
BENCHMARK(BM_ExpandEdgeLoop)->Apply(meshArgs);
BENCHMARK(BM_ExpandEdgeRing)->Apply(meshArgs);
BENCHMARK(BM_TriangulateSpiralNgon)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond);

// --- peak memory of one call -------------------------------------------------------------

using bench::resetPeak;
using bench::statusKiB;

int measureMemory(const std::string &operation, int meshId)
{
    // Only what the operation needs is built, so the figures are the mesh plus the call.
    const Mesh &base = testMesh(meshId);
    const bool mutates = operation == "recomputeNormals" || operation == "validateAndRepair";
    Mesh owned = mutates ? ownedCopy(base) : Mesh();
    Mesh compactTarget =
        operation == "compactVertices" ? withLeadingUnusedVertex(base) : Mesh();
    const RawFaces raw = operation == "osdTopologyRefiner" ? rawFaces(base) : RawFaces();

    const std::map<std::string, std::function<long()>> operations = {
        {"buildEdges", [&] { return long(base.buildEdges().size()); }},
        {"edgeCount", [&] { return long(base.edgeCount()); }},
        {"osdTopologyRefiner", [&] { return long(osdTopology(raw)); }},
        {"recomputeNormals", [&] { owned.recomputeNormals(); return long(owned.normals.size()); }},
        {"validateAndRepair", [&] { QString r; owned.validateAndRepair(&r); return long(r.size()); }},
        {"triangulate", [&] { return long(base.triangulate().size()); }},
        {"compactVertices", [&] { compactTarget.compactVertices(); return long(compactTarget.positions.size()); }},
    };
    const auto op = operations.find(operation);
    if (op == operations.end()) {
        std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
        return 2;
    }
    malloc_trim(0);   // hand freed set-up memory back so that reuse cannot hide the cost
    const long before = statusKiB("VmRSS:");
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak RSS mark\n");
        return 1;
    }
    const long result = op->second();
    const long peak = statusKiB("VmHWM:");
    std::printf("memory operation=%s mesh=%s faces=%lld result=%ld rss_before_mb=%.1f "
                "peak_mb=%.1f peak_over_before_mb=%.1f\n",
                operation.c_str(), meshName(meshId), (long long)base.faces.size(), result,
                before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::string memoryOperation;
    int meshId = Grid1M;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--kr_memory=", 0) == 0)
            memoryOperation = arg.substr(12);
        else if (arg == "--kr_mesh=grid500k")
            meshId = Grid500k;
        else if (arg == "--kr_mesh=torus250k")
            meshId = Torus250k;
    }
    if (!memoryOperation.empty())
        return measureMemory(memoryOperation, meshId);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

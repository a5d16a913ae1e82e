// Catmull-Clark subdivision against OpenSubdiv's uniform refinement of the same faces: a Far
// topology refiner per object built from the raw faces (with the UVs as a face-varying
// channel), refined uniformly, then positions and UVs interpolated level by level and smooth
// normals computed for the finest level. Ours runs the modifier (which also builds the output
// mesh lists and recomputes normals) and, as the program does, the scene's evaluator and cache
// on a scene of such objects. BM_OpenSubdiv and BM_SceneEvaluation hand freed memory back to
// the kernel between iterations, so both write fresh pages as the program's benchmark mode
// does; compare BM_SceneEvaluation/1 with BM_OpenSubdiv/1 (5000 cubes to level 3).
//
//   bench_subdivision --benchmark_min_time=2     timings of every pair
//   bench_subdivision --kr_check                 largest position difference to OpenSubdiv
//   bench_subdivision --kr_memory [objects] [levels]
//                                                peak resident memory of building, evaluating
//                                                and re-fetching a scene of subdivided cubes,
//                                                and the heap still in use at the end
#include "geometry/Primitives.h"
#include "modifiers/SubdivisionModifier.h"
#include "scene/Scene.h"

#include <benchmark/benchmark.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace kr;

namespace {

// Scenes: 60 cubes to level 2, 5000 cubes to level 3, one 250,000-quad torus to level 1.
struct Workload {
    const char *name;
    int objects;
    int levels;
    bool torus;
};
const Workload kWorkloads[] = {
    {"60 cubes L2", 60, 2, false},
    {"5000 cubes L3", 5000, 3, false},
    {"torus 250k L1", 1, 1, true},
};

Mesh workloadMesh(const Workload &w)
{
    return w.torus ? makeTorus({10.0f, 3.0f, 500, 500}) : makeCube({2.0f, 2.0f, 2.0f});
}

// Hands the pages of freed memory back to the kernel, so that the next iteration, like the
// program's one evaluation of a fresh scene, writes into fresh pages (their first touch is a
// large part of the cost on these machines).
void releaseFreedMemory() { malloc_trim(0); }

// ---- OpenSubdiv -----------------------------------------------------------------------------

struct OsdPoint {
    float x, y, z;
    void Clear(void * = nullptr) { x = y = z = 0.0f; }
    void AddWithWeight(const OsdPoint &s, float w)
    {
        x += w * s.x;
        y += w * s.y;
        z += w * s.z;
    }
};

struct OsdUV {
    float u, v;
    void Clear(void * = nullptr) { u = v = 0.0f; }
    void AddWithWeight(const OsdUV &s, float w)
    {
        u += w * s.u;
        v += w * s.v;
    }
};

// One object's faces as OpenSubdiv's descriptor takes them, with its UVs as face-varying data.
struct RawObject {
    std::vector<int> counts;
    std::vector<int> indices;
    std::vector<OsdPoint> points;
    std::vector<OsdUV> uvValues;
    std::vector<int> uvIndices;
};

RawObject rawObject(const Mesh &mesh)
{
    RawObject raw;
    for (const QList<int> &face : mesh.faces) {
        raw.counts.push_back(int(face.size()));
        raw.indices.insert(raw.indices.end(), face.cbegin(), face.cend());
    }
    for (const Vec3 &p : mesh.positions)
        raw.points.push_back({p.x, p.y, p.z});
    if (mesh.hasFaceUVs()) {
        for (const QList<Vec2> &corners : mesh.faceUVs)
            for (const Vec2 &uv : corners) {
                raw.uvIndices.push_back(int(raw.uvValues.size()));
                raw.uvValues.push_back({uv.x, uv.y});
            }
    } else {
        for (const Vec2 &uv : mesh.uvs)
            raw.uvValues.push_back({uv.x, uv.y});
        raw.uvIndices = raw.indices;
    }
    return raw;
}

struct OsdRefined {
    std::unique_ptr<OpenSubdiv::Far::TopologyRefiner> refiner;
    std::vector<OsdPoint> points;   // every level, coarse first
    std::vector<OsdUV> uvs;         // every level, coarse first
    std::vector<OsdPoint> normals;  // of the finest level's vertices
};

// Smooth area-weighted vertex normals of the finest level, as the modifier's output gets them
// (sum of the faces' Newell vectors, normalised).
void osdNormals(OsdRefined &out, int levels)
{
    const OpenSubdiv::Far::TopologyLevel &finest = out.refiner->GetLevel(levels);
    const int vertexCount = finest.GetNumVertices();
    const OsdPoint *p = out.points.data() + (out.points.size() - size_t(vertexCount));
    out.normals.assign(size_t(vertexCount), OsdPoint{0.0f, 0.0f, 0.0f});
    for (int f = 0; f < finest.GetNumFaces(); ++f) {
        const OpenSubdiv::Far::ConstIndexArray corners = finest.GetFaceVertices(f);
        OsdPoint n{0.0f, 0.0f, 0.0f};
        for (int k = 0; k < corners.size(); ++k) {
            const OsdPoint &a = p[corners[k]];
            const OsdPoint &b = p[corners[(k + 1) % corners.size()]];
            n.x += (a.y - b.y) * (a.z + b.z);
            n.y += (a.z - b.z) * (a.x + b.x);
            n.z += (a.x - b.x) * (a.y + b.y);
        }
        for (int k = 0; k < corners.size(); ++k)
            out.normals[size_t(corners[k])].AddWithWeight(n, 1.0f);
    }
    for (OsdPoint &n : out.normals) {
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length > 1e-12f)
            n = {n.x / length, n.y / length, n.z / length};
        else
            n = {0.0f, 1.0f, 0.0f};
    }
}

OsdRefined osdRefine(const RawObject &raw, int levels)
{
    using namespace OpenSubdiv;
    using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
    Far::TopologyDescriptor descriptor;
    descriptor.numVertices = int(raw.points.size());
    descriptor.numFaces = int(raw.counts.size());
    descriptor.numVertsPerFace = raw.counts.data();
    descriptor.vertIndicesPerFace = raw.indices.data();
    Far::TopologyDescriptor::FVarChannel channel;
    channel.numValues = int(raw.uvValues.size());
    channel.valueIndices = raw.uvIndices.data();
    descriptor.numFVarChannels = 1;
    descriptor.fvarChannels = &channel;

    Sdc::Options options;
    options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
    options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
    OsdRefined out;
    out.refiner.reset(Factory::Create(descriptor, Factory::Options(Sdc::SCHEME_CATMARK, options)));
    out.refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(levels));

    out.points.resize(size_t(out.refiner->GetNumVerticesTotal()));
    std::copy(raw.points.begin(), raw.points.end(), out.points.begin());
    out.uvs.resize(size_t(out.refiner->GetNumFVarValuesTotal(0)));
    std::copy(raw.uvValues.begin(), raw.uvValues.end(), out.uvs.begin());

    Far::PrimvarRefiner primvar(*out.refiner);
    OsdPoint *src = out.points.data();
    OsdUV *uvSrc = out.uvs.data();
    for (int level = 1; level <= levels; ++level) {
        OsdPoint *dst = src + out.refiner->GetLevel(level - 1).GetNumVertices();
        primvar.Interpolate(level, src, dst);
        src = dst;
        OsdUV *uvDst = uvSrc + out.refiner->GetLevel(level - 1).GetNumFVarValues(0);
        primvar.InterpolateFaceVarying(level, uvSrc, uvDst, 0);
        uvSrc = uvDst;
    }
    osdNormals(out, levels);
    return out;
}

// ---- benchmarks ---------------------------------------------------------------------------------

void setCounters(benchmark::State &state, const Workload &w, double outputFaces)
{
    state.SetLabel(w.name);
    state.counters["outFaces"] = outputFaces;
}

void BM_OpenSubdiv(benchmark::State &state)
{
    const Workload &w = kWorkloads[state.range(0)];
    const RawObject raw = rawObject(workloadMesh(w));
    std::vector<OsdRefined> results;
    results.reserve(size_t(w.objects));
    double faces = 0;
    for (auto _ : state) {
        for (int i = 0; i < w.objects; ++i)
            results.push_back(osdRefine(raw, w.levels));
        faces = results.back().refiner->GetLevel(w.levels).GetNumFaces() * double(w.objects);
        state.PauseTiming();
        results.clear();
        releaseFreedMemory();
        state.ResumeTiming();
    }
    setCounters(state, w, faces);
}

// The modifier alone, results kept until the end of the pass as the cache keeps them.
void BM_SubdivisionModifier(benchmark::State &state)
{
    const Workload &w = kWorkloads[state.range(0)];
    const Mesh input = workloadMesh(w);
    const SubdivisionModifier modifier;
    const QMap<QString, QVariant> params{{QStringLiteral("levels"), w.levels}};
    std::vector<Mesh> results;
    results.reserve(size_t(w.objects));
    double faces = 0;
    for (auto _ : state) {
        for (int i = 0; i < w.objects; ++i)
            results.push_back(modifier.evaluate(input, params, ModifierContext()));
        faces = double(results.back().faces.size()) * w.objects;
        state.PauseTiming();
        results.clear();
        state.ResumeTiming();
    }
    setCounters(state, w, faces);
}

// What the program does: every node of a scene fetched from an empty cache (evaluator, repair
// survey, normals, cache store).
std::unique_ptr<Scene> subdividedScene(const Workload &w, QStringList &ids)
{
    auto scene = std::make_unique<Scene>();
    const Mesh input = workloadMesh(w);
    for (int i = 0; i < w.objects; ++i) {
        SceneNodePtr node =
            scene->makeMeshNode(QStringLiteral("基准对象 %1").arg(i + 1), input, QString());
        ModifierInstance entry;
        entry.id = scene->newId(QStringLiteral("mod"));
        entry.type = QStringLiteral("mod.subdivision");
        entry.name = QStringLiteral("细分");
        entry.params.insert(QStringLiteral("levels"), w.levels);
        node->modifiers.append(entry);
        scene->addNode(node, QString(), -1);
        ids.append(node->id);
    }
    return scene;
}

void BM_SceneEvaluation(benchmark::State &state)
{
    const Workload &w = kWorkloads[state.range(0)];
    QStringList ids;
    const std::unique_ptr<Scene> scene = subdividedScene(w, ids);
    double faces = 0;
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString &id : std::as_const(ids))
            sum += scene->effectiveMesh(id).faces.size();
        faces = double(sum);
        state.PauseTiming();
        scene->clearEffectiveMeshCache();
        releaseFreedMemory();
        state.ResumeTiming();
    }
    setCounters(state, w, faces);
}

// A second fetch of every node of an evaluated scene: one signature per node.
void BM_SceneCacheHit(benchmark::State &state)
{
    const Workload &w = kWorkloads[state.range(0)];
    QStringList ids;
    const std::unique_ptr<Scene> scene = subdividedScene(w, ids);
    for (const QString &id : std::as_const(ids))
        scene->effectiveMesh(id);
    scene->resetEffectiveMeshEvaluationCount();
    double faces = 0;
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString &id : std::as_const(ids))
            sum += scene->effectiveMesh(id).faces.size();
        faces = double(sum);
    }
    if (scene->effectiveMeshEvaluationCount() != 0)
        state.SkipWithError("cache missed");
    setCounters(state, w, faces);
}

BENCHMARK(BM_OpenSubdiv)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubdivisionModifier)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneEvaluation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneCacheHit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- checks -----------------------------------------------------------------------------------

// Largest distance between our final positions and OpenSubdiv's, both sorted, for closed
// inputs where the two rule sets agree.
int runCheck()
{
    const struct {
        const char *name;
        Mesh mesh;
        int levels;
    } cases[] = {
        {"cube L3", makeCube({2.0f, 2.0f, 2.0f}), 3},
        {"sphere 32x16 L2", makeUVSphere({1.2f, 32, 16}), 2},
    };
    int failures = 0;
    for (const auto &c : cases) {
        // The sphere's seam is split for its UVs; weld-free topology comes from positions.
        Mesh input = c.mesh;
        const Mesh ours = SubdivisionModifier().evaluate(
            input, {{QStringLiteral("levels"), c.levels}}, ModifierContext());
        const OsdRefined theirs = osdRefine(rawObject(input), c.levels);
        const int first = theirs.refiner->GetNumVerticesTotal()
            - theirs.refiner->GetLevel(c.levels).GetNumVertices();
        std::vector<std::array<float, 3>> a, b;
        for (const Vec3 &p : ours.positions)
            a.push_back({p.x, p.y, p.z});
        for (size_t i = size_t(first); i < theirs.points.size(); ++i)
            b.push_back({theirs.points[i].x, theirs.points[i].y, theirs.points[i].z});
        // Nearest OpenSubdiv point of each of ours (the two number their vertices differently).
        double worst = a.size() == b.size() ? 0.0 : INFINITY;
        for (const auto &p : a) {
            double best = INFINITY;
            for (const auto &q : b) {
                const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                best = std::min(best, dx * dx + dy * dy + dz * dz);
            }
            worst = std::max(worst, std::sqrt(best));
        }
        std::printf("%-18s vertices ours %zu, OpenSubdiv %zu, largest distance to the nearest of theirs %.3g\n",
                    c.name, a.size(), b.size(), worst);
        failures += worst > 1e-4;
    }
    return failures == 0 ? 0 : 1;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runMemory(int objects, int levels)
{
    const Workload w{"memory", objects, std::clamp(levels, 1, 3), false};
    QStringList ids;
    const std::unique_ptr<Scene> scene = subdividedScene(w, ids);
    qint64 faces = 0;
    for (const QString &id : std::as_const(ids))
        faces += scene->effectiveMesh(id).faces.size();
    for (const QString &id : std::as_const(ids))
        faces += scene->effectiveMesh(id).faces.size();
    const struct mallinfo2 heap = mallinfo2();
    std::printf("objects %d, levels %d, faces fetched %lld, evaluations %lld, peak RSS %.1f MiB, "
                "heap in use %.1f MiB\n",
                objects, w.levels, static_cast<long long>(faces),
                static_cast<long long>(scene->effectiveMeshEvaluationCount()), peakKiB() / 1024.0,
                double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--kr_check") == 0)
        return runCheck();
    if (argc >= 2 && std::strcmp(argv[1], "--kr_memory") == 0)
        return runMemory(argc >= 3 ? std::atoi(argv[2]) : 5000, argc >= 4 ? std::atoi(argv[3]) : 3);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

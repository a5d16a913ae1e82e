// Scene queries that views run on every refresh: statistics, the world matrix of every node
// and the pre-order node list, on a flat scene of cube objects and on hierarchies 100 levels
// deep, at several node counts to show how the cost grows. Heap allocations are counted per
// worldMatrix() call (the upward walk must not allocate).
#include "geometry/Primitives.h"
#include "scene/Scene.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Running total since program start, covering scene building and the benchmark library too, so
// only differences between two reads mean anything. It is atomic because operator new can be
// called from any thread; relaxed order is enough, as no other data is published through it.
std::atomic<long> g_allocations{0};
}

// Replacement allocation functions must be at global scope with external linkage, hence the break
// between the two unnamed namespaces. They catch new-expressions and std::allocator throughout the
// program; a direct malloc call does not move the counter.
void *operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory, so a zero-size request
    // asks for one byte.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// All four forms are replaced together with the new operators: memory that came from malloc has to
// go back through free, whichever form the compiler picks.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

using namespace kr;

namespace {

// Levels per chain, and also the divisor makeScene uses to turn a node count into chains.
constexpr int kDepth = 100;

SceneNodePtr cubeNode(const Mesh &mesh, int n)
{
    // Built directly with distinct names: uniqueNodeName scans every name per call, which
    // would dominate building scenes of thousands of objects.
    auto node = std::make_shared<SceneNode>();
    node->kind = NodeKind::Mesh;
    node->name = QStringLiteral("立方体 %1").arg(n);
    node->mesh = mesh;
    // Rows of 71 with 2.5 spacing: n = 150 lands in column 8, row 2, so x = 20 and z = 5.
    node->transform.position = Vec3(float(n % 71) * 2.5f, 1.0f, float(n / 71) * 2.5f);
    node->transform.rotation = Vec3(0.0f, float(n % 8) * 45.0f, 0.0f);
    return node;
}

// `count` cube objects at the root.
std::unique_ptr<Scene> flatScene(int count)
{
    auto scene = std::make_unique<Scene>();
    const Mesh mesh = makeCube(CubeParams());
    for (int i = 0; i < count; ++i)
        scene->addNode(cubeNode(mesh, i), QString(), -1);
    return scene;
}

// `chains` chains of 99 nested groups ending in a cube: 100 levels deep, 100 nodes per chain.
std::unique_ptr<Scene> deepScene(int chains)
{
    auto scene = std::make_unique<Scene>();
    const Mesh mesh = makeCube(CubeParams());
    int n = 0;
    for (int c = 0; c < chains; ++c) {
        // An empty parent puts each chain's first group at the root; n keeps counting across
        // chains, so names stay distinct.
        QString parent;
        for (int level = 0; level < kDepth; ++level) {
            SceneNodePtr node;
            if (level + 1 < kDepth) {
                node = std::make_shared<SceneNode>();
                node->kind = NodeKind::Group;
                node->name = QStringLiteral("组 %1").arg(n);
            } else {
                node = cubeNode(mesh, n);
            }
            // Also overwrites the grid placement cubeNode gave the last level, so the cube carries
            // the same small offsets as the groups.
            node->transform.position = Vec3(0.01f * float(level % 5), 0.02f, 0.0f);
            node->transform.rotation = Vec3(0.0f, 1.0f, 0.0f);
            scene->addNode(node, parent, -1);
            // No id is set here, so it is read only once addNode has taken the node.
            parent = node->id;
            ++n;
        }
    }
    return scene;
}

// Integer division rounds a deep scene down to whole chains: 625 requested nodes become 6 chains,
// 600 nodes. A deep scene needs at least 100.
std::unique_ptr<Scene> makeScene(bool deep, int nodes)
{
    return deep ? deepScene(nodes / kDepth) : flatScene(nodes);
}

// Call after the timing loop, when the iteration count is final. The size comes from the registry,
// not from the requested argument, because deep scenes round down.
void finish(benchmark::State &state, const Scene &scene)
{
    const auto nodes = int64_t(scene.registry().size());
    state.SetComplexityN(nodes);
    state.counters["nodes"] = double(nodes);
    // Inverted rate, so time per node: 2500 nodes over 10 iterations in 0.05 s is 500,000 nodes
    // per second, shown as 2 microseconds.
    state.counters["per_node"] = benchmark::Counter(double(nodes) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}

void BM_SceneStats(benchmark::State &state, bool deep)
{
    const auto scene = makeScene(deep, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(scene->sceneStats());
    finish(state, *scene);
}

void BM_AllNodes(benchmark::State &state, bool deep)
{
    const auto scene = makeScene(deep, int(state.range(0)));
    // The returned temporary dies inside the loop, so releasing it is timed as well.
    for (auto _ : state)
        benchmark::DoNotOptimize(scene->allNodes());
    finish(state, *scene);
}

void BM_WorldMatrixEveryNode(benchmark::State &state, bool deep)
{
    const auto scene = makeScene(deep, int(state.range(0)));
    QStringList ids;
    for (const SceneNodePtr &n : scene->allNodes())
        ids.append(n->id);
    long allocations = 0;
    for (auto _ : state) {
        // Sampled around the calls alone, which keeps allocations made between iterations out of
        // the sum.
        const long before = g_allocations.load(std::memory_order_relaxed);
        for (const QString &id : std::as_const(ids)) {
            Mat4 m = scene->worldMatrix(id);
            benchmark::DoNotOptimize(m);
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    finish(state, *scene);
    state.counters["allocs_per_call"] =
        double(allocations) / (double(ids.size()) * double(state.iterations()));
}

// One call on the deepest node of a single chain, by chain depth.
void BM_WorldMatrixChainDepth(benchmark::State &state)
{
    auto scene = std::make_unique<Scene>();
    QString parent;
    for (int level = 0; level < state.range(0); ++level) {
        SceneNodePtr node = std::make_shared<SceneNode>();
        node->kind = NodeKind::Group;
        node->transform.position = Vec3(0.1f, 0.0f, 0.0f);
        node->transform.rotation = Vec3(0.0f, 2.0f, 0.0f);
        scene->addNode(node, parent, -1);
        parent = node->id;
    }
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        Mat4 m = scene->worldMatrix(parent);
        benchmark::DoNotOptimize(m);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    // N is the chain depth here, so the linear fit gives the cost per ancestor level.
    state.SetComplexityN(state.range(0));
    state.counters["allocs_per_call"] = double(allocations) / double(state.iterations());
}

void nodeCounts(benchmark::internal::Benchmark *b)
{
    for (int n : {625, 1250, 2500, 5000})
        b->Arg(n);
    b->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_SceneStats, flat, false)->Apply(nodeCounts);
BENCHMARK_CAPTURE(BM_SceneStats, deep100, true)->Apply(nodeCounts);
BENCHMARK_CAPTURE(BM_AllNodes, flat, false)->Apply(nodeCounts);
BENCHMARK_CAPTURE(BM_AllNodes, deep100, true)->Apply(nodeCounts);
BENCHMARK_CAPTURE(BM_WorldMatrixEveryNode, flat, false)->Apply(nodeCounts);
BENCHMARK_CAPTURE(BM_WorldMatrixEveryNode, deep100, true)->Apply(nodeCounts);
BENCHMARK(BM_WorldMatrixChainDepth)
    ->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();

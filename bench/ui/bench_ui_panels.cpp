// The scene tree on large scenes: a full rebuild, the structure update after adding or removing
// one node (the user-interface time a command costs, layout and paint of the shown panel
// included), selecting everything, and the properties panel's refresh. Runs on the offscreen
// platform, chosen in main before the application exists.
#include "geometry/Primitives.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "ui/PropertiesPanel.h"
#include "ui/SceneTreePanel.h"

#include <QApplication>
#include <QTreeWidget>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kr;

namespace {

// `count` cube objects: flat at the root, or in groups of 100 when `grouped`.
void fillScene(Scene &scene, int count, bool grouped)
{
    CubeParams params;
    const Mesh cube = makeCube(params);
    Scene staging;
    SceneNodePtr group;
    for (int i = 0; i < count; ++i) {
        if (grouped && i % 100 == 0) {
            group = std::make_shared<SceneNode>();
            group->id = QStringLiteral("group_%1").arg(i);
            group->name = QStringLiteral("组 %1").arg(i / 100);
            group->kind = NodeKind::Group;
            staging.addNode(group, {}, -1);
        }
        auto node = std::make_shared<SceneNode>();
        node->id = QStringLiteral("mesh_%1").arg(i);
        node->name = QStringLiteral("立方体 %1").arg(i);
        node->mesh = cube;
        staging.addNode(node, grouped ? group->id : QString(), -1);
    }
    scene.adoptFrom(staging);
}

struct Window {
    Scene scene;
    QUndoStack stack;
    std::unique_ptr<SceneTreePanel> panel;

    Window(int count, bool grouped)
    {
        fillScene(scene, count, grouped);
        panel = std::make_unique<SceneTreePanel>(&scene, &stack);
        panel->resize(300, 800);
        panel->show();
        QApplication::processEvents();
    }
};

void BM_RebuildTree(benchmark::State &state)
{
    Window w(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        w.panel->rebuildTree();
        QApplication::processEvents(); // layout and paint
    }
    state.counters["nodes"] = double(w.scene.registry().size());
}
BENCHMARK(BM_RebuildTree)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One "add primitive" as the window does it: an AddNodeCommand that selects the new node,
// then the event loop turn that updates, lays out and paints the tree. Undo (timed apart).
void BM_AddOneNode(benchmark::State &state)
{
    Window w(int(state.range(0)), state.range(1) != 0);
    CubeParams params;
    const Mesh cube = makeCube(params);
    for (auto _ : state) {
        SceneNodePtr node = w.scene.makeMeshNode(QStringLiteral("新立方体"), cube, {});
        w.stack.push(new AddNodeCommand(&w.scene, node, {}, -1, true, QStringLiteral("添加")));
        QApplication::processEvents();
        state.PauseTiming();
        w.stack.undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddOneNode)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Deleting the selected node and undoing it: two structure updates per iteration.
void BM_DeleteAndUndoOneNode(benchmark::State &state)
{
    Window w(int(state.range(0)), false);
    const QString id = QStringLiteral("mesh_%1").arg(state.range(0) / 2);
    for (auto _ : state) {
        w.scene.setSelectedNodes({id}, id);
        w.panel->deleteSelectedObjects();
        QApplication::processEvents();
        w.stack.undo();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_DeleteAndUndoOneNode)->Arg(10000)->Unit(benchmark::kMillisecond);

// For comparison: a structure change answered by rebuilding the whole tree.
void BM_AddOneNodeFullRebuild(benchmark::State &state)
{
    Window w(int(state.range(0)), false);
    CubeParams params;
    const Mesh cube = makeCube(params);
    for (auto _ : state) {
        SceneNodePtr node = w.scene.makeMeshNode(QStringLiteral("新立方体"), cube, {});
        w.stack.push(new AddNodeCommand(&w.scene, node, {}, -1, true, QStringLiteral("添加")));
        w.panel->rebuildTree();
        QApplication::processEvents();
        state.PauseTiming();
        w.stack.undo();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddOneNodeFullRebuild)->Arg(10000)->Unit(benchmark::kMillisecond);

// Select all from the scene (Ctrl+A in the viewport) and back to one object.
void BM_SelectAllAndOne(benchmark::State &state)
{
    Window w(int(state.range(0)), false);
    for (auto _ : state) {
        w.scene.selectAllObjects();
        QApplication::processEvents();
        w.scene.setSelectedNodes({QStringLiteral("mesh_0")}, QStringLiteral("mesh_0"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SelectAllAndOne)->Arg(10000)->Unit(benchmark::kMillisecond);

// Load of a large scene into a shown panel (one structure change), then clearing it.
void BM_LoadLargeScene(benchmark::State &state)
{
    Window w(0, false);
    for (auto _ : state) {
        state.PauseTiming();
        Scene staging;
        fillScene(staging, int(state.range(0)), true);
        state.ResumeTiming();
        w.scene.adoptFrom(staging);
        QApplication::processEvents();
        state.PauseTiming();
        w.scene.clearAll();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLargeScene)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PropertiesRefresh(benchmark::State &state)
{
    Scene scene;
    fillScene(scene, 1000, true);
    QUndoStack stack;
    PropertiesPanel panel(&scene, &stack);
    panel.show();
    scene.setSelectedNodes({QStringLiteral("mesh_999")}, QStringLiteral("mesh_999"));
    for (auto _ : state)
        panel.refresh();
}
BENCHMARK(BM_PropertiesRefresh)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

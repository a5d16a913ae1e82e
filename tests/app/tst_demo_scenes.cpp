// The built-in demo scenes, built in a live main window: each preset's objects and status
// line, the presets that share a scene, the failing stack shown by the modifier dock, the
// sample files of the export preset read back, the undoable edits and the tutorial card.
#include "common/SceneDump.h"
#include "io/SceneIO.h"
#include "services/AppPaths.h"
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace kr;

// Drives MainWindow::setupDemoScene() in process and compares the document, status line, docks and
// undo stack it leaves behind with fixed expectations. init() gives each test function and data
// row its own window and a temporary working directory, which cleanup() takes down again. The
// shared table checks status, node names and scene invariants, and some presets get further checks
// by name; the other tests cover what needs a shown window, written files or undo. Main must set
// the home directory and surface format before the application exists.
class TestDemoScenes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presetBuildsItsScene_data();
    void presetBuildsItsScene();
    void stage2IsTheGizmoScene();
    void evalFailureShowsTheFailureInTheModifierDock();
    void stage6WritesThreeFilesAndReloadsTheScene();
    void stage4EditsStayUndoable();
    void tutorialStepsOpensTheCardOnStepFive();
    void unknownPresetKeepsTheScene();

private:
    // The condition is retried with the event loop running, so the window's own timers fire during
    // the wait. The 20 ms margin puts this timer behind one of the same nominal delay:
    // waitPast(320) ends after about 340 ms.
    static void waitPast(int ms)
    {
        bool fired = false;
        QTimer::singleShot(ms + 20, [&fired] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 60000);
    }
    // Node names in tree pre-order.
    QStringList nodeNames() const
    {
        // The order matters to callers: a group comes before its children, so the lists in the
        // tests are compared by position.
        QStringList names;
        for (const SceneNodePtr &node : window->document()->allNodes())
            names.append(node->name);
        return names;
    }
    // Finds the label by its object name, so a rename in the window has to be repeated here.
    QString statusText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    }
    // The scene dump with every generated id replaced, so two builds of one scene compare.
    static QString dumpWithoutIds(const Scene &scene)
    {
        // Matches a known prefix, an underscore and 12 to 36 hex digits or hyphens, so
        // "mesh_0123456789ab" becomes "<id>". An id with a new prefix would stay in the dump and
        // make two equal scenes differ.
        static const QRegularExpression id("\\b(mesh|group|mat|mod|node)_[0-9a-f-]{12,36}");
        return test::sceneDump(scene).replace(id, QStringLiteral("<id>"));
    }

    std::unique_ptr<QTemporaryDir> workDir;
    QString previousDir;
    std::unique_ptr<MainWindow> window;
};

void TestDemoScenes::init()
{
    // The export preset writes into the working directory.
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid());
    previousDir = QDir::currentPath();
    QDir::setCurrent(workDir->path());
    window = std::make_unique<MainWindow>();
    // A long interval keeps the preset's message in the status line until the test has read it,
    // even after waits of several seconds.
    window->setStatusClearInterval(600000);
}

void TestDemoScenes::cleanup()
{
    // The order matters: the window goes while its working directory still exists, and the process
    // leaves that directory before it is deleted.
    window.reset();
    QDir::setCurrent(previousDir);
    workDir.reset();
}

void TestDemoScenes::presetBuildsItsScene_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("eval-failure") << "eval-failure" << "演示：求值失败状态（循环引用）"
                                  << QStringList{"环 A", "环 B"};
    QTest::newRow("properties") << "properties" << "演示：属性面板变换三列" << QStringList{"立方体"};
    // An empty list is a real expectation here: a new window starts with one cube, which these
    // presets have to remove.
    QTest::newRow("tutorial") << "tutorial" << "演示：新手教程第 1 步" << QStringList{};
    QTest::newRow("empty") << "empty" << "演示：空场景引导" << QStringList{};
    QTest::newRow("export") << "export" << "演示：后台导出（可取消）"
                            << QStringList{"导出演示 1", "导出演示 2", "导出演示 3", "导出演示 4"};
    // The modelled object has to stay first and the cutter last, because the stage7 branch picks
    // them with first() and last().
    QTest::newRow("stage7") << "stage7" << "演示：细分 → 镜像 → 阵列 → 布尔差集（修改器栈可调、可烘焙）"
                            << QStringList{"修改器演示", "布尔切割器"};
    QTest::newRow("stage8") << "stage8" << "新增算子「平滑」已自动注册：左为原始噪声球，右为 3 次迭代结果"
                            << QStringList{"平滑前", "平滑后"};
    QTest::newRow("stage5-material") << "stage5-material" << "演示：材质槽、内嵌颜色贴图与材质预览"
                                     << QStringList{"UV 立方体"};
    QTest::newRow("stage5-uv") << "stage5-uv" << "演示：UV 立方体展开与 UV 查看器"
                               << QStringList{"UV 立方体"};
    QTest::newRow("stage3-face") << "stage3-face" << "演示：面选择高亮" << QStringList{"立方体"};
    QTest::newRow("primitives") << "primitives" << "演示场景：六种图元与分组"
                                << QStringList{"图元集合", "立方体", "UV 球", "圆柱", "圆锥", "圆环", "平面"};
}

void TestDemoScenes::presetBuildsItsScene()
{
    QFETCH(QString, preset);
    QFETCH(QString, status);
    QFETCH(QStringList, names);
    window->setupDemoScene(preset);
    QCOMPARE(statusText(), status);
    // Also guards the branches below, which index into the node list: a wrong count ends the test
    // here.
    QCOMPARE(nodeNames(), names);
    // The helper returns a description of the broken invariant, so an empty string means that none
    // was found.
    QCOMPARE(test::sceneInvariantViolation(*window->document()), QString());

    Scene *scene = window->document();
    if (preset == "stage7") {
        // The cutter is hidden; the modelled object carries the four entries in order.
        const SceneNodePtr model = scene->allNodes().first();
        QStringList types;
        for (const ModifierInstance &entry : model->modifiers)
            types.append(entry.type);
        QCOMPARE(types, (QStringList{"mod.subdivision", "mod.mirror", "mod.array", "mod.boolean"}));
        QVERIFY(!scene->allNodes().last()->visible);
        QCOMPARE(scene->activeId(), model->id);
        QVERIFY(window->undo()->isClean());
        // isClean() alone would also hold for a stack saved after some edits; the zero count shows
        // that nothing is left to undo.
        QCOMPARE(window->undo()->count(), 0);
    } else if (preset == "stage8") {
        // The right-hand ball is the smoothed one: its vertices lie closer to a sphere.
        const auto spread = [](const Mesh &mesh) {
            // Measures the gap between the farthest and nearest vertex from the mesh's own origin,
            // zero for a perfect sphere centred there. The start values give way to the first
            // vertex. With radii from 0.9 to 1.1 the spread is 0.2, so the smoothed ball would
            // have to stay below 0.1.
            float low = 1e9f, high = 0.0f;
            for (const Vec3 &p : mesh.positions) {
                low = qMin(low, p.length());
                high = qMax(high, p.length());
            }
            return high - low;
        };
        const QList<SceneNodePtr> nodes = scene->allNodes();
        QVERIFY(spread(nodes[1]->mesh) < 0.5f * spread(nodes[0]->mesh));
        QCOMPARE(scene->activeId(), nodes[1]->id);
    } else if (preset == "stage5-uv" || preset == "stage3-face") {
        QCOMPARE(scene->selectionMode(), SelectionMode::Face);
        // The whole set is compared, so face 4 has to be the only one selected.
        QCOMPARE(scene->editSelection().faces, QSet<int>{4});
    } else if (preset == "primitives") {
        // Six objects under one group, each added as its own undo step and then the stack
        // cleared.
        QCOMPARE(scene->roots().size(), 1);
        QCOMPARE(scene->roots().first()->children.size(), 6);
        QCOMPARE(window->undo()->count(), 0);
        // The active node is the first child of the group, not the one at the end of the list.
        QCOMPARE(scene->activeNode()->name, QStringLiteral("立方体"));
    } else if (preset == "export") {
        // The background job writes the OBJ into the data directory.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(AppPaths::dataDir() + "/demo-export.obj").size() > 0,
                                 30000);
    }
}

void TestDemoScenes::stage2IsTheGizmoScene()
{
    window->setupDemoScene(QStringLiteral("stage3-gizmo"));
    const QString gizmoDump = dumpWithoutIds(*window->document());
    const QString gizmoStatus = statusText();
    // Built in the same window on top of the first scene, so anything left over from that build
    // would show up in the dump comparison.
    window->setupDemoScene(QStringLiteral("stage2"));
    QCOMPARE(test::dumpDifference(dumpWithoutIds(*window->document()), gizmoDump), QString());
    QCOMPARE(statusText(), gizmoStatus);
    QCOMPARE(gizmoStatus, QStringLiteral("演示：移动 gizmo 与吸附设置"));

    QCOMPARE(window->viewportWidget()->gizmoMode(), GizmoMode::Move);
    QVERIFY(window->viewportWidget()->gridSnapEnabled());
    QVERIFY(window->viewportWidget()->angleSnapEnabled());
    QVERIFY(window->undo()->isClean());
    QCOMPARE(window->undo()->count(), 0);
}

void TestDemoScenes::evalFailureShowsTheFailureInTheModifierDock()
{
    // The dock's visible region stays empty until the window is really on screen, so the window is
    // shown and exposed before the preset runs.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->setupDemoScene(QStringLiteral("eval-failure"));
    auto *dock = window->findChild<QDockWidget *>(QStringLiteral("dock.modifiers"));
    QVERIFY(dock);
    QTRY_VERIFY(dock->isVisible() && !dock->visibleRegion().isEmpty());

    Scene *scene = window->document();
    const EvaluationResult &result = scene->effectiveMeshResult(scene->activeId());
    QCOMPARE(result.status, EvaluationStatus::Failed);
    // The dock names the failure in its status line, styled as an error.
    QLabel *failure = nullptr;
    // The search is repeated on each retry, so labels the dock creates later are found too. The
    // pointer is set as a side effect and used by the checks below.
    QTRY_VERIFY([&] {
        for (QLabel *label : dock->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("求值失败：")))
                failure = label;
        }
        return failure != nullptr;
    }());
    // The dock has to pass on the evaluator's own message, not just a general failure text.
    QVERIFY2(failure->text().contains(result.message), qPrintable(failure->text()));
    QCOMPARE(failure->property("severity").toString(), QStringLiteral("error"));
    window->hide();
}

void TestDemoScenes::stage6WritesThreeFilesAndReloadsTheScene()
{
    window->setupDemoScene(QStringLiteral("stage6"));
    QCOMPARE(statusText(), QStringLiteral("已写出 JSON / OBJ / glTF 到 samples/，并回读 JSON"));
    // The preset writes to a relative samples/ folder, which lands here because init() changed the
    // working directory.
    const QString folder = workDir->filePath("samples");
    for (const char *name : {"korvantis-demo.json", "korvantis-demo.obj", "korvantis-demo.gltf"})
        QVERIFY2(QFileInfo(folder + '/' + name).size() > 0, name);
    // Both materials reach the OBJ's material file, the checker texture beside it.
    QFile mtl(folder + "/korvantis-demo.mtl");
    QVERIFY(mtl.open(QIODevice::ReadOnly));
    const QByteArray materials = mtl.readAll();
    // Two materials but one texture map: only the cube's material has an image, and it is material
    // 0 in the check further down.
    QCOMPARE(materials.count("newmtl "), 2);
    QCOMPARE(materials.count("map_Kd "), 1);

    // The window holds exactly what the scene file says, and names it as the current file.
    Scene reloaded;
    QString error;
    QVERIFY2(SceneIO::loadScene(reloaded, folder + "/korvantis-demo.json", &error), qPrintable(error));
    // Comparing the serialized form covers everything the scene format stores without listing the
    // fields here.
    QCOMPARE(QJsonDocument(SceneIO::toJson(*window->document())).toJson(),
             QJsonDocument(SceneIO::toJson(reloaded)).toJson());
    QCOMPARE(nodeNames(), (QStringList{"导出演示", "带贴图立方体", "铜色球"}));
    QCOMPARE(window->document()->materialCount(), 2);
    QVERIFY(!window->document()->material(0)->texturePng.isEmpty());
    QCOMPARE(window->document()->activeNode()->name, QStringLiteral("铜色球"));
    QVERIFY(window->windowTitle().contains(QStringLiteral("korvantis-demo.json")));
    QCOMPARE(window->viewportWidget()->displayMode(), DisplayMode::Material);
    QVERIFY(window->undo()->isClean());
}

void TestDemoScenes::stage4EditsStayUndoable()
{
    window->setupDemoScene(QStringLiteral("stage4"));
    QCOMPARE(statusText(), QStringLiteral("演示：顶面挤出后再倒角；结果均可撤销"));
    Scene *scene = window->document();
    QCOMPARE(nodeNames(), QStringList{"挤出倒角演示"});
    const SceneNodePtr node = scene->allNodes().first();
    QCOMPARE(scene->selectionMode(), SelectionMode::Face);
    // Add, extrude, bevel: three steps, each undoable back to the plain cube.
    QCOMPARE(window->undo()->count(), 3);
    // Extruding one face of a cube adds four side faces, 6 + 4 = 10, so more than ten shows that
    // the bevel added faces too.
    QVERIFY(node->mesh.faces.size() > 10);
    window->undo()->undo();
    window->undo()->undo();
    // Two undos take back the bevel and the extrusion but leave the added cube. The node is looked
    // up again by id, so the check reads what the document holds now.
    QCOMPARE(scene->node(node->id)->mesh.faces.size(), 6);
}

void TestDemoScenes::tutorialStepsOpensTheCardOnStepFive()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->setupDemoScene(QStringLiteral("tutorial-steps"));
    QCOMPARE(statusText(), QStringLiteral("演示：新手教程第 5 步"));
    // The name and modifier checks below do not retry, so the tutorial's delayed actions must have
    // finished by this point.
    waitPast(320);
    // The tutorial's own actions made a cube with a subdivision.
    QCOMPARE(nodeNames(), QStringList{"立方体"});
    QCOMPARE(window->document()->allNodes().first()->modifiers.size(), 1);
    auto *progress = window->findChild<QLabel *>(QStringLiteral("tutorialProgress"));
    QVERIFY(progress);
    QTRY_VERIFY(progress->isVisible());
    QCOMPARE(progress->text(), QStringLiteral("第 5 / 8 步"));
    window->hide();
}

void TestDemoScenes::unknownPresetKeepsTheScene()
{
    // The ids stay in this dump on purpose: the same scene has to survive, not an equal one built
    // anew.
    const QString before = test::sceneDump(*window->document());
    window->setupDemoScene(QStringLiteral("Stage2"));   // names are case-sensitive
    QCOMPARE(statusText(), QStringLiteral("未知演示场景：Stage2"));
    QCOMPARE(test::sceneDump(*window->document()), before);
    QCOMPARE(nodeNames(), QStringList{"立方体"});
}

int main(int argc, char **argv)
{
    // Declared before the application, so the directory is removed only after the application has
    // been destroyed.
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    // Qt wants the default surface format in place before the application object is created, so
    // that its GL contexts pick it up.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    TestDemoScenes tc;
    const int failures = QTest::qExec(&tc, argc, argv);
    // Has to run before returning, since the return destroys the application and with it the
    // display connection.
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_demo_scenes.moc"

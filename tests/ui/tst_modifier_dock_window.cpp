// The modifier dock inside the real window: it fills the "dock.modifiers" dock, its messages
// reach the status bar, and a parameter edit on a scene of 60 subdivided objects re-evaluates
// the edited object only, up to and including the next painted frame.
#include "geometry/Primitives.h"
#include "scene/Scene.h"
#include "ui/MainWindow.h"
#include "ui/ModifierDock.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/Viewport.h"
#include "viewport/ViewportFixture.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <cmath>
#include <memory>

using namespace kr;

namespace {

// `objects` 2 × 2 × 2 cubes on a square grid 3 units apart, each with one subdivision entry
// of `levels`; returns their ids in creation order.
QStringList fillWithSubdividedCubes(Scene &scene, int objects, int levels)
{
    Scene staging;
    const Mesh cube = makeCube(CubeParams());
    const int side = std::max(1, int(std::ceil(std::sqrt(double(objects)))));
    QStringList ids;
    for (int i = 0; i < objects; ++i) {
        SceneNodePtr node = staging.makeMeshNode(QStringLiteral("对象 %1").arg(i + 1), cube, {});
        node->transform.position = Vec3(float(i % side) * 3.0f, 0.0f, float(i / side) * 3.0f);
        ModifierInstance entry;
        entry.id = staging.newId(QStringLiteral("mod"));
        entry.type = QStringLiteral("mod.subdivision");
        entry.name = QStringLiteral("细分");
        entry.params.insert(QStringLiteral("levels"), levels);
        node->modifiers.append(entry);
        staging.addNode(node, QString(), -1);
        ids << node->id;
    }
    scene.adoptFrom(staging);
    return ids;
}

} // namespace

class TestModifierDockWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dockReportsToTheStatusBar();
    void parameterEditReevaluatesOnlyTheEditedObject();
    void closedWithUnsavedSteps();

private:
    ModifierDock *dock() const
    {
        auto *holder = window->findChild<QDockWidget *>(QStringLiteral("dock.modifiers"));
        auto *area = holder ? qobject_cast<QScrollArea *>(holder->widget()) : nullptr;
        return area ? qobject_cast<ModifierDock *>(area->widget()) : nullptr;
    }
    void showWithModifiersRaised()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->findChild<QDockWidget *>(QStringLiteral("dock.modifiers"))->raise();
        window->activateWindow();
    }
    std::unique_ptr<MainWindow> window;
};

void TestModifierDockWindow::init()
{
    window = std::make_unique<MainWindow>();
}

void TestModifierDockWindow::cleanup()
{
    window.reset();
}

void TestModifierDockWindow::dockReportsToTheStatusBar()
{
    QVERIFY(dock());
    showWithModifiersRaised();
    // The default scene's cube is active; adding from the dock's menu reaches the status bar.
    auto *add = dock()->findChild<QToolButton *>(QStringLiteral("modifiers.add"));
    QVERIFY(add->isEnabled());
    add->menu()->findChild<QAction *>(QStringLiteral("action.modifier.mod.mirror"))->trigger();
    auto *message = window->findChild<QLabel *>(QStringLiteral("messageLabel"));
    QCOMPARE(message->text(), QStringLiteral("已添加修改器「镜像」"));
    QCOMPARE(window->undo()->count(), 1);
    QVERIFY(window->isWindowModified());
}

void TestModifierDockWindow::parameterEditReevaluatesOnlyTheEditedObject()
{
    Scene *scene = window->document();
    const QStringList ids = fillWithSubdividedCubes(*scene, 60, 2);
    const QString edited = ids.at(29);
    scene->setSelectedNodes({edited}, edited);
    Viewport *view = window->viewportWidget();
    QSignalSpy frames(view, &QOpenGLWidget::frameSwapped);
    showWithModifiersRaised();
    QTRY_VERIFY(frames.count() > 0);
    QTRY_VERIFY(view->gpuMesh(edited) != nullptr);
    QVERIFY(scene->effectiveMeshEvaluationCount() >= 60); // every object drawn once
    const int levelTwoVertices = view->gpuMesh(edited)->vertexCount;

    auto *levels = dock()->findChild<QSpinBox *>(QStringLiteral("modifiers.param.levels"));
    QVERIFY(levels);
    QCOMPARE(levels->value(), 2);
    scene->resetEffectiveMeshEvaluationCount();
    frames.clear();
    levels->setFocus();
    levels->selectAll();
    QTest::keyClicks(levels, "3");
    QTest::keyClick(levels, Qt::Key_Return);
    QCOMPARE(window->undo()->count(), 1);
    QTRY_VERIFY(frames.count() > 0);
    // The frame drew the edited object's new mesh, and nothing else was evaluated for it.
    QVERIFY(view->gpuMesh(edited)->vertexCount > levelTwoVertices);
    QCOMPARE(scene->effectiveMeshEvaluationCount(), qint64(1));

    // Undo evaluates the old stack of that one object again.
    frames.clear();
    window->undo()->undo();
    QTRY_VERIFY(frames.count() > 0);
    QCOMPARE(view->gpuMesh(edited)->vertexCount, levelTwoVertices);
    QCOMPARE(scene->effectiveMeshEvaluationCount(), qint64(2));
}

// The window goes while its undo stack holds a step (the sanitizers see any signal that
// reaches the half-destroyed window).
void TestModifierDockWindow::closedWithUnsavedSteps()
{
    auto *add = dock()->findChild<QToolButton *>(QStringLiteral("modifiers.add"));
    add->menu()->findChild<QAction *>(QStringLiteral("action.modifier.mod.subdivision"))->trigger();
    QCOMPARE(window->undo()->count(), 1);
    QVERIFY(!window->undo()->isClean());
    window.reset();
    QVERIFY(!window);
}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    TestModifierDockWindow tc;
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_modifier_dock_window.moc"

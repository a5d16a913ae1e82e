// The transform gizmo dragged with real mouse events on a real view: snapping of moves, scales
// and rotations, one undo entry per drag, hover, locked selections and selected groups.
#include "ViewportFixture.h"

#include "scene/Scene.h"

#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <cmath>

using namespace kr;
using namespace kr::test;

namespace {

// A 2 x 2 square in the z = 0 plane, its corners listed counter-clockwise as seen from +Z, the
// side the tests' camera looks from. Normals are recomputed last because they depend on the face
// having been added.
Mesh quad()
{
    Mesh m;
    m.positions = {Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0)};
    addFace(m, {0, 1, 2, 3}, 0);
    m.recomputeNormals();
    return m;
}

// `button` is the one that caused the event and `buttons` are those held afterwards: a press
// passes left/left, a dragging move none/left, a release left/none. sendEvent() delivers
// synchronously, so callers can check the view's state on the very next line.
void sendMouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// One quad at the origin, selected, seen from +Z; the view has an undo stack.
struct GizmoScene {
    // Scene and stack are declared before the window because members are destroyed in reverse
    // order: the viewport holds pointers to both and has to go first.
    Scene scene;
    QUndoStack stack;
    QString id;
    std::unique_ptr<ViewportWindow> window;
    GizmoScene()
    {
        // The id is kept rather than the node pointer, and transform() looks the node up again on
        // each call.
        id = scene.createMeshNode(QStringLiteral("q"), quad(), QString())->id;
        scene.setSelectedNodes({id}, id);
        window = std::make_unique<ViewportWindow>(
            std::make_unique<Viewport>(&scene, &stack), QSize(640, 480));
        // The image is dropped; the call matters for the camera it gives the view, since at() and
        // gizmoWorldSize() depend on it.
        window->grab(frontCamera(Vec3(0, 0, 0), 12.0f));
    }
    Viewport &view() { return window->viewport(); }
    QPointF at(const Vec3 &world)
    {
        // Uses the camera and view size of the moment, in the widget coordinates sendMouse()
        // expects. A point computed before a camera change no longer matches its world position
        // afterwards.
        QPointF p;
        view().camera().projectToScreen(world, view().size(), p);
        return p;
    }
    // Screen point of a world offset along an axis from the origin, in gizmo lengths.
    QPointF alongAxis(const Vec3 &axis, float gizmoLengths)
    {
        return at(axis * (gizmoLengths * view().gizmoWorldSize()));
    }
    // Drags from `from` through `to` and releases there.
    void drag(const QPointF &from, const QPointF &to)
    {
        // The halfway move makes the drag pass through an intermediate state, so results must come
        // from the total offset and the undo entry must cover more than one move. The release
        // repeats the last position and adds no distance.
        sendMouse(&view(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&view(), QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(&view(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendMouse(&view(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    Transform transform() const { return scene.node(id)->transform; }
};

} // namespace

// Each test builds its own scene, stack and window, so no selection, snap setting or undo entry
// carries over. Slots ending in _data supply the rows for the slot of the same name without the
// suffix.
class TestViewportGizmo : public QObject
{
    Q_OBJECT

private slots:
    void moveSnapsTheOffset_data()
    {
        QTest::addColumn<bool>("snap");
        QTest::addColumn<float>("units");
        QTest::addColumn<float>("expected");
        // With a step of 0.5 the offset goes to the nearest multiple: 0.74 / 0.5 = 1.48 rounds to
        // 1 step, 0.76 / 0.5 = 1.52 rounds to 2 steps. The negative row checks that rounding is
        // symmetric around zero.
        QTest::newRow("0.74 snaps to 0.5") << true << 0.74f << 0.5f;
        QTest::newRow("0.76 snaps to 1.0") << true << 0.76f << 1.0f;
        QTest::newRow("-0.76 snaps to -1.0") << true << -0.76f << -1.0f;
        QTest::newRow("free") << false << 0.74f << 0.74f;
    }
    void moveSnapsTheOffset()
    {
        QFETCH(bool, snap);
        QFETCH(float, units);
        QFETCH(float, expected);
        GizmoScene g;
        Viewport &v = g.view();
        v.setGridSnap(snap, 0.5);
        QVERIFY(v.gizmoVisible());
        const float size = v.gizmoWorldSize();
        const QPointF press = g.alongAxis(Vec3(1, 0, 0), 0.6f);
        // Axis indices are 0 for X, 1 for Y and 2 for Z, with -1 for no hit. Checking the hit
        // first separates a missed handle from a wrong move.
        QCOMPARE(v.hitGizmoAxis(press), 0);
        QSignalSpy status(&v, &Viewport::statusMessage);
        // alongAxis() multiplies by the gizmo size, so dividing the units by it gives an end point
        // exactly `units` world units beyond the press, whatever the zoom.
        g.drag(press, g.alongAxis(Vec3(1, 0, 0), 0.6f + units / size));
        QVERIFY(!v.gizmoDragging());
        QVERIFY(std::fabs(g.transform().position.x - expected) < 1e-3f);
        // QCOMPARE on floats is relative, so against zero it accepts only zero: a drag on X must
        // not leak even a rounding error into Y.
        QCOMPARE(g.transform().position.y, 0.0f);
        QCOMPARE(g.stack.count(), 1);
        QCOMPARE(g.stack.text(0), QStringLiteral("移动对象"));
        QCOMPARE(status.last().at(0).toString(),
                 QStringLiteral("变换已记录到撤销栈（Ctrl+Z 可撤销）"));
        // One step back to the start, one forward to the end of the drag.
        g.stack.undo();
        QCOMPARE(g.transform(), Transform());
        g.stack.redo();
        QVERIFY(std::fabs(g.transform().position.x - expected) < 1e-3f);
    }

    void longDragIsOneUndoStep()
    {
        GizmoScene g;
        Viewport &v = g.view();
        const QPointF press = g.alongAxis(Vec3(0, 1, 0), 0.5f);
        QCOMPARE(v.hitGizmoAxis(press), 1);
        sendMouse(&v, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        // Screen y grows downwards, so subtracting moves the pointer up and the object towards +Y.
        // The twentieth move reaches 60 pixels, the same point as the release.
        for (int i = 1; i <= 20; ++i)
            sendMouse(&v, QEvent::MouseMove, press - QPointF(0, 3 * i), Qt::NoButton,
                      Qt::LeftButton);
        sendMouse(&v, QEvent::MouseButtonRelease, press - QPointF(0, 60), Qt::LeftButton,
                  Qt::NoButton);
        QVERIFY(g.transform().position.y > 0.5f);
        QCOMPARE(g.stack.count(), 1);
        g.stack.undo();
        QCOMPARE(g.transform(), Transform());
        // A press and release without a change leaves no entry.
        g.stack.clear();
        g.drag(press, press);
        QCOMPARE(g.stack.count(), 0);
    }

    void scaleSnapsToTenths()
    {
        GizmoScene g;
        Viewport &v = g.view();
        v.setGizmoMode(GizmoMode::Scale);
        v.setGridSnap(true, 0.5);
        const QPointF press = g.alongAxis(Vec3(1, 0, 0), 0.9f);
        QCOMPARE(v.hitGizmoAxis(press), 0);
        // The pointer goes from 0.9 to 1.03 gizmo lengths. Taken as a ratio that is about 1.14,
        // taken as an added offset 1.13; both round to 1.1. The grid step of 0.5 would give 1.0,
        // so scaling has to use its own step.
        g.drag(press, g.alongAxis(Vec3(1, 0, 0), 0.9f + 0.13f));
        QVERIFY(std::fabs(g.transform().scale.x - 1.1f) < 1e-4f);
        QCOMPARE(g.transform().scale.y, 1.0f);
        // Brings the scale back to 1, so the second drag starts from the same state as the first.
        g.stack.undo();
        // Pulls the handle far past the origin, where the scale would drop to zero or below. The
        // expected 0.01 is not a multiple of a tenth, so the lower limit has to apply after
        // snapping.
        g.drag(press, press - QPointF(2000, 0));
        QVERIFY(std::fabs(g.transform().scale.x - 0.01f) < 1e-5f);
    }

    void rotationSnapsToTheAngleStep_data()
    {
        QTest::addColumn<float>("degrees");
        QTest::addColumn<float>("expected");
        // With a 15 degree step, 7 / 15 = 0.47 rounds to 0, 8 / 15 = 0.53 rounds to 1 step, and
        // -23 / 15 = -1.53 rounds to -2 steps, giving -30.
        QTest::newRow("7 does nothing") << 7.0f << 0.0f;
        QTest::newRow("8 gives 15") << 8.0f << 15.0f;
        QTest::newRow("-23 gives -30") << -23.0f << -30.0f;
    }
    void rotationSnapsToTheAngleStep()
    {
        QFETCH(float, degrees);
        QFETCH(float, expected);
        GizmoScene g;
        Viewport &v = g.view();
        v.setGizmoMode(GizmoMode::Rotate);
        v.setAngleSnap(true, 15.0);
        const float r = 0.7659575f * v.gizmoWorldSize();
        const float t = degrees * float(M_PI) / 180.0f;
        const QPointF press = g.at(Vec3(r, 0, 0));
        QCOMPARE(v.hitGizmoAxis(press), 2);
        // Both ends lie on the same circle around the origin, so the angle between them is exactly
        // `degrees`. The halfway move in drag() falls on the chord, slightly inside the circle.
        g.drag(press, g.at(Vec3(r * std::cos(t), r * std::sin(t), 0)));
        QVERIFY(std::fabs(g.transform().rotation.z - expected) < 1e-3f);
        // A rotation that snaps back to 0 changes nothing and must leave no undo entry, even
        // though the pointer did move.
        QCOMPARE(g.stack.count(), expected == 0.0f ? 0 : 1);
    }

    void pivotModes_data()
    {
        QTest::addColumn<int>("pivot");
        QTest::newRow("median: both orbit the box centre") << int(PivotMode::Median);
        QTest::newRow("individual: each spins in place") << int(PivotMode::Individual);
    }
    void pivotModes()
    {
        QFETCH(int, pivot);
        Scene scene;
        QUndoStack stack;
        const QString left = scene.createMeshNode(QStringLiteral("l"), quad(), QString())->id;
        const QString right = scene.createMeshNode(QStringLiteral("r"), quad(), QString())->id;
        scene.node(left)->transform.position = Vec3(-3, 0, 0);
        scene.node(right)->transform.position = Vec3(3, 0, 0);
        scene.notifyNodeChanged(left);
        scene.notifyNodeChanged(right);
        // The second argument makes the right quad the active one, which decides where the gizmo
        // sits in individual mode.
        scene.setSelectedNodes({left, right}, right);
        ViewportWindow window(std::make_unique<Viewport>(&scene, &stack), QSize(640, 480));
        window.grab(frontCamera(Vec3(0, 0, 0), 16.0f));
        Viewport &v = window.viewport();
        v.setGizmoMode(GizmoMode::Rotate);
        v.setPivotMode(PivotMode(pivot));
        v.setAngleSnap(true, 15.0);
        Vec3 origin, axes[3];
        QVERIFY(v.gizmoFrame(origin, axes));
        // The quads reach from x = -4 to -2 and from 2 to 4, so their common box is centred on 0.
        // Individual mode puts the gizmo on the active quad at x = 3.
        QCOMPARE(origin.x, pivot == int(PivotMode::Median) ? 0.0f : 3.0f);
        const float r = 0.7659575f * v.gizmoWorldSize();
        // 88 / 15 = 5.87 rounds to 6 steps, so the drag yields an exact quarter turn, for which
        // the expected positions are easy to work out.
        const float t = 88.0f * float(M_PI) / 180.0f;
        QPointF press, end;
        v.camera().projectToScreen(origin + Vec3(r, 0, 0), v.size(), press);
        v.camera().projectToScreen(origin + Vec3(r * std::cos(t), r * std::sin(t), 0), v.size(),
                                   end);
        QCOMPARE(v.hitGizmoAxis(press), 2);
        sendMouse(&v, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&v, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        sendMouse(&v, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        const Transform l = scene.node(left)->transform, rt = scene.node(right)->transform;
        QVERIFY(std::fabs(l.rotation.z - 90.0f) < 1e-3f);
        QVERIFY(std::fabs(rt.rotation.z - 90.0f) < 1e-3f);
        if (pivot == int(PivotMode::Median)) {
            // A quarter turn about the origin maps (x, y) to (-y, x): the left quad goes from (-3,
            // 0) to (0, -3), the right one from (3, 0) to (0, 3).
            QVERIFY(std::fabs(l.position.y + 3.0f) < 1e-4f && std::fabs(l.position.x) < 1e-4f);
            QVERIFY(std::fabs(rt.position.y - 3.0f) < 1e-4f && std::fabs(rt.position.x) < 1e-4f);
        } else {
            QVERIFY(std::fabs(l.position.x + 3.0f) < 1e-4f && std::fabs(l.position.y) < 1e-4f);
            QVERIFY(std::fabs(rt.position.x - 3.0f) < 1e-4f && std::fabs(rt.position.y) < 1e-4f);
        }
        QCOMPARE(stack.count(), 1);
    }

    // In local space the X handle lies along the object's rotated X axis: it is hit there and
    // not along the world X axis, and dragging it moves the object along its own X. In world
    // space the same handle lies along world X.
    void localAxesFollowARotatedObject()
    {
        GizmoScene g;
        Viewport &v = g.view();
        v.setGridSnap(false, 0.5);
        g.scene.node(g.id)->transform.rotation = Vec3(0, 0, 40);
        g.scene.notifyNodeChanged(g.id);
        const Vec3 localX = Vec3(std::cos(40.0f * 3.14159265f / 180.0f),
                                 std::sin(40.0f * 3.14159265f / 180.0f), 0.0f);

        v.setTransformSpace(TransformSpace::Local);
        Vec3 origin;
        Vec3 axes[3];
        QVERIFY(v.gizmoFrame(origin, axes));
        QVERIFY((axes[0] - localX).length() < 1e-4f);
        QCOMPARE(v.hitGizmoAxis(g.alongAxis(localX, 0.6f)), 0);
        // Only X is ruled out, rather than expecting -1, since this point may still fall on
        // another handle.
        QVERIFY(v.hitGizmoAxis(g.alongAxis(Vec3(1, 0, 0), 0.6f)) != 0);

        const float size = v.gizmoWorldSize();
        // One world unit along the rotated axis, so the object should end near (0.766, 0.643, 0),
        // the cosine and sine of 40 degrees.
        g.drag(g.alongAxis(localX, 0.6f), g.alongAxis(localX, 0.6f + 1.0f / size));
        const Vec3 moved = g.transform().position;
        QVERIFY2((moved - localX).length() < 2e-2f,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(moved.x).arg(moved.y).arg(moved.z)));
        QCOMPARE(g.transform().rotation, Vec3(0, 0, 40));

        v.setTransformSpace(TransformSpace::World);
        QVERIFY(v.gizmoFrame(origin, axes));
        QVERIFY((axes[0] - Vec3(1, 0, 0)).length() < 1e-5f);
    }

    // What is drawn matches what is hit: the X handle's pixels are red and the Y handle's
    // green; hovering repaints the handle in the hover colour; after an orbit the handles are
    // drawn at their new places; a locked selection draws no gizmo.
    void gizmoIsDrawnWhereItIsHit()
    {
        GizmoScene g;
        Viewport &v = g.view();
        // Some pixel of the 5 x 5 square around the handle point passes `test`.
        const auto handleShows = [&](const QImage &image, const Vec3 &axis, auto test) {
            // Converts widget coordinates to image pixels, as the grab may be larger than the
            // widget: a 1280 pixel image of a 640 wide view doubles them. The point uses the
            // view's current camera, so grab before calling this.
            const QPointF p = g.alongAxis(axis, 0.6f) * (double(image.width()) / v.width());
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (test(image.pixelColor(int(p.x()) + dx, int(p.y()) + dy)))
                        return true;
            return false;
        };
        // The colour tests use thresholds and margins between channels instead of exact values,
        // leaving room for blending at the handle's edges.
        const auto red = [](const QColor &c) { return c.red() > 180 && c.red() > c.green() + 80; };
        const auto green = [](const QColor &c) {
            return c.green() > 150 && c.green() > c.red() + 60 && c.green() > c.blue() + 40;
        };
        const auto hover = [](const QColor &c) {
            return c.red() > 200 && c.green() > 160 && c.blue() < 150;
        };

        QImage image = g.window->grab();
        QVERIFY(handleShows(image, Vec3(1, 0, 0), red));
        QVERIFY(handleShows(image, Vec3(0, 1, 0), green));
        QVERIFY(!handleShows(image, Vec3(1, 0, 0), hover));

        sendMouse(&v, QEvent::MouseMove, g.alongAxis(Vec3(1, 0, 0), 0.6f), Qt::NoButton,
                  Qt::NoButton);
        QCOMPARE(v.gizmoHoverAxis(), 0);
        image = g.window->grab();
        QVERIFY(handleShows(image, Vec3(1, 0, 0), hover));
        QVERIFY(handleShows(image, Vec3(0, 1, 0), green));
        // Moves the pointer off the gizmo to end the hover; otherwise the X handle would still
        // show the hover colour when red is expected below.
        sendMouse(&v, QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton);

        Camera turned = v.camera();
        turned.yawDegrees += 35.0f;
        turned.pitchDegrees += 20.0f;
        image = g.window->grab(turned);
        QVERIFY(handleShows(image, Vec3(1, 0, 0), red));
        QVERIFY(handleShows(image, Vec3(0, 1, 0), green));

        g.scene.node(g.id)->locked = true;
        image = g.window->grab();
        QVERIFY(!handleShows(image, Vec3(1, 0, 0), red));
        QVERIFY(!handleShows(image, Vec3(0, 1, 0), green));
    }

    void hoverAndLockedSelection()
    {
        GizmoScene g;
        Viewport &v = g.view();
        const QPointF onX = g.alongAxis(Vec3(1, 0, 0), 0.5f);
        sendMouse(&v, QEvent::MouseMove, onX, Qt::NoButton, Qt::NoButton);
        QCOMPARE(v.gizmoHoverAxis(), 0);
        QCOMPARE(v.cursor().shape(), Qt::OpenHandCursor);
        sendMouse(&v, QEvent::MouseMove, onX + QPointF(0, 40), Qt::NoButton, Qt::NoButton);
        QCOMPARE(v.gizmoHoverAxis(), -1);

        // The flag is written directly, without notifyNodeChanged(), and the gizmo must vanish at
        // once: visibility has to follow the node's current state.
        g.scene.node(g.id)->locked = true;
        QVERIFY(!v.gizmoVisible());
        QCOMPARE(v.hitGizmoAxis(onX), -1);
        // The press is now a click: the gizmo neither moves nor records.
        g.drag(onX, onX + QPointF(30, 0));
        QCOMPARE(g.transform(), Transform());
        QCOMPARE(g.stack.count(), 0);
    }

    void selectedGroupMovesItsChildOnce()
    {
        Scene scene;
        QUndoStack stack;
        const QString group = scene.createGroup(QStringLiteral("g"), QString())->id;
        const QString child = scene.createMeshNode(QStringLiteral("c"), quad(), group)->id;
        // Parent and child are both selected. The child already follows its group, so applying the
        // offset to both would carry it 2 units in world space instead of 1.
        scene.setSelectedNodes({group, child}, child);
        ViewportWindow window(std::make_unique<Viewport>(&scene, &stack), QSize(640, 480));
        window.grab(frontCamera(Vec3(0, 0, 0), 12.0f));
        Viewport &v = window.viewport();
        v.setGridSnap(true, 0.5);
        QPointF press, end;
        const float size = v.gizmoWorldSize();
        v.camera().projectToScreen(Vec3(0.6f * size, 0, 0), v.size(), press);
        v.camera().projectToScreen(Vec3(0.6f * size + 1.0f, 0, 0), v.size(), end);
        sendMouse(&v, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&v, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        sendMouse(&v, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        QVERIFY(std::fabs(scene.node(group)->transform.position.x - 1.0f) < 1e-4f);
        // The child's own transform is relative to the group, so it must stay at the default while
        // the group takes the whole move.
        QCOMPARE(scene.node(child)->transform, Transform());
    }
};

KR_GL_TEST_MAIN(TestViewportGizmo)
#include "tst_viewport_gizmo.moc"

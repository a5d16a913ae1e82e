// Picking and selection driven by real mouse and key events on a real view (llvmpipe under
// Xvfb): the id pass hits the front object and visible components only, the rubber band
// starts past 4 pixels, Shift adds and Ctrl toggles, the keys emit their requests, and broken
// meshes, an empty scene or a zero-sized view never crash.
#include "ViewportFixture.h"

#include "scene/Scene.h"
#include "viewport/PickIds.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace kr;
using namespace kr::test;

namespace {

// A 2 x 2 square at depth z facing +Z, centred on (cx, cy).
Mesh quadAt(float cx, float cy, float z, float half = 1.0f)
{
    // The side is twice half, so the default 1 gives the 2 x 2 square and the 2.5 passed for the
    // back quad of Row gives a 5 x 5 one.
    Mesh m;
    // The corners run counter-clockwise as seen from +Z. The normals are computed from the faces
    // afterwards, so reversing this order would turn the quad away from the viewer.
    m.positions = {Vec3(cx - half, cy - half, z), Vec3(cx + half, cy - half, z),
                   Vec3(cx + half, cy + half, z), Vec3(cx - half, cy + half, z)};
    addFace(m, {0, 1, 2, 3}, 0);
    m.recomputeNormals();
    return m;
}

// A view that renders one full-screen triangle of a given id through the pick pass.
class IdProbeViewport : public Viewport
{
public:
    using Viewport::Viewport;

    // The id read back from the centre of an off-screen RGBA8 target; 0 on failure.
    quint32 roundTrip(quint32 id)
    {
        // This runs outside a paint, so the view's context has to be made current before any GL
        // call below.
        makeCurrent();
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        // An id fills all four bytes, so the target needs four full 8-bit channels, alpha
        // included. With fewer, an id such as 0x01000001 could not come back whole.
        format.setInternalTextureFormat(GL_RGBA8);
        QOpenGLFramebufferObject fbo(8, 8, format);
        // The zeros are what gets decoded when the target is not valid and nothing is read back.
        uchar pixel[4] = {0, 0, 0, 0};
        if (fbo.isValid()) {
            fbo.bind();
            glViewport(0, 0, 8, 8);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // Every channel, alpha too, holds id bits here. Blending would mix them with the
            // cleared background and return a different id.
            glDisable(GL_BLEND);
            glEnable(GL_DEPTH_TEST);
            const Vec4 colour = pickIdColour(id);
            std::vector<PickVertex> items;
            // With these corners the long side runs along x + y = 2 and just touches (1, 1), so
            // one triangle covers the whole -1 to 1 square and the centre pixel is far from its
            // edges.
            for (const Vec3 &p : {Vec3(-1, -1, 0), Vec3(3, -1, 0), Vec3(-1, 3, 0)})
                items.push_back(PickVertex{p, p, colour, Vec2(0, 0)});
            drawPickGeometry({}, items, PickTriangles, Mat4(), 8, 8, 1.0);
            glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            fbo.release();
        }
        // Blending is switched back on whether or not the target was valid, so the context is left
        // in the same state on both paths.
        glEnable(GL_BLEND);
        doneCurrent();
        return pickIdFromPixel(pixel);
    }
};

// Delivers one mouse event straight to the widget. button is the one that changed and buttons are
// those held once the event has happened, so a release leaves its own button out. sendEvent
// returns only after the widget has handled the event, which lets a test check the result on the
// next line.
void sendMouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QCoreApplication::sendEvent(w, &event);
}

// Press and release share one position, so the movement is zero and the pair can't turn into a
// rubber band. The tests rely on this for plain, Shift and Ctrl clicks.
void click(QWidget *w, const QPointF &pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
}

// Moves in a single jump from start to end, with no steps between. The move event names no changed
// button but still lists the held one, as a real drag does, and the same modifiers hold from press
// to release.
void drag(QWidget *w, const QPointF &from, const QPointF &to, Qt::MouseButton button,
          Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, from, button, button, mods);
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, button, mods);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

// Sends only the press, with no release and no text, straight to the widget, so focus plays no
// part.
void key(QWidget *w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, k, mods);
    QCoreApplication::sendEvent(w, &event);
}

// Returns a set, so comparisons don't depend on the order in which nodes were selected.
QSet<QString> selectedIds(const Scene &scene)
{
    QSet<QString> ids;
    for (const SceneNodePtr &n : scene.selectedNodes())
        ids.insert(n->id);
    return ids;
}

// Gives a null string when no node is active, so a comparison with a real id fails cleanly instead
// of following a null pointer.
QString activeId(const Scene &scene)
{
    const SceneNodePtr n = scene.activeNode();
    return n ? n->id : QString();
}

} // namespace

// Each test builds its own scene and window, mostly through Row or CubeView, so no selection or
// camera carries over from one test to the next. World points are projected to widget positions
// first, and those positions feed either performPick, which is checked directly, or synthetic
// mouse events, which are checked through the scene's selection.
class TestViewportPicking : public QObject
{
    Q_OBJECT

private:
    // Three quads in a row at z = 0 (x = -3, 0, 3) and a large one behind the middle one.
    struct Row {
        // The scene is declared before the window that holds a pointer to it. Members are
        // destroyed in reverse order, so the window goes first and never outlives its scene.
        Scene scene;
        QString left, middle, right, back;
        std::unique_ptr<ViewportWindow> window;
        Row()
        {
            // The front quads cover x from -4 to -2, -1 to 1 and 2 to 4, leaving gaps of one unit.
            // The back quad reaches 2.5 each way, so it shows around the middle one.
            left = scene.createMeshNode(QStringLiteral("l"), quadAt(-3, 0, 0), QString())->id;
            middle = scene.createMeshNode(QStringLiteral("m"), quadAt(0, 0, 0), QString())->id;
            right = scene.createMeshNode(QStringLiteral("r"), quadAt(3, 0, 0), QString())->id;
            back = scene.createMeshNode(QStringLiteral("b"), quadAt(0, 0, -3, 2.5f),
                                        QString())->id;
            // The tests count selections from an empty set, so whatever creating the nodes left
            // selected is dropped here.
            scene.clearObjectSelection();
            window = std::make_unique<ViewportWindow>(&scene);
            // Sets the camera and draws once. at() projects through the view's current camera, so
            // this has to come before any test asks for a position.
            window->grab(frontCamera(Vec3(0, 0, 0), 12.0f));
        }
        Viewport &view() { return window->viewport(); }
        // Takes a world point to widget coordinates, using the camera and size of the moment.
        // Positions have to be asked for again after the camera moves.
        QPointF at(const Vec3 &world)
        {
            QPointF p;
            view().camera().projectToScreen(world, view().size(), p);
            return p;
        }
    };

    // A cube seen from +Z, itself selected and in the given component mode.
    struct CubeView {
        Scene scene;
        QString id;
        std::unique_ptr<ViewportWindow> window;
        explicit CubeView(SelectionMode mode)
        {
            id = scene.createMeshNode(QStringLiteral("c"), cube(), QString())->id;
            // The cube is selected and the mode set before the window exists, so the very first
            // frame is already drawn in that mode.
            scene.setSelectedNodes({id}, id);
            scene.setSelectionMode(mode);
            window = std::make_unique<ViewportWindow>(&scene);
            window->grab(frontCamera(Vec3(0, 0, 0), 6.0f));
        }
        Viewport &view() { return window->viewport(); }
        QPointF at(const Vec3 &world)
        {
            QPointF p;
            view().camera().projectToScreen(world, view().size(), p);
            return p;
        }
    };

private slots:
    // The rows sit on byte borders: 0xFFFFFF fills the low three bytes, 0x1000000 sets only the
    // fourth, and 0x01FFFFFF uses both parts. 0x80000000 would turn negative if the id passed
    // through a signed int.
    void idEncodingCoversAllFourBytes_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::newRow("1") << quint32(1);
        QTest::newRow("2^24 - 1") << quint32(0xFFFFFF);
        QTest::newRow("2^24") << quint32(0x1000000);
        QTest::newRow("straddles 24 bits") << quint32(0x01FFFFFF);
        QTest::newRow("int max + 1") << quint32(0x80000000u);
        QTest::newRow("max") << quint32(0xFFFFFFFFu);
    }
    // Checks the encoding without GL: the id becomes a colour, each channel is turned back into a
    // byte, and the four bytes must give the same id.
    void idEncodingCoversAllFourBytes()
    {
        QFETCH(quint32, id);
        const Vec4 c = pickIdColour(id);
        const uchar bytes[4] = {pickChannelByte(c.x), pickChannelByte(c.y),
                                pickChannelByte(c.z), pickChannelByte(c.w)};
        QCOMPARE(pickIdFromPixel(bytes), id);
    }

    // Sends ids through the real shader and framebuffer, where the previous test stays on the CPU.
    // The four bytes of 0x7F123456 all differ, so swapped channels would show up.
    void idsPastTwentyFourBitsSurviveTheGlPass()
    {
        Scene scene;
        ViewportWindow window(std::make_unique<IdProbeViewport>(&scene, nullptr), QSize(64, 64));
        QVERIFY(window.show());
        // The cast holds because the window was built around an IdProbeViewport two lines up.
        auto &probe = static_cast<IdProbeViewport &>(window.viewport());
        QVERIFY(probe.isGlReady());
        for (quint32 id : {quint32(0x00ABCDEF), quint32(0x01000001), quint32(0x7F123456)})
            QCOMPARE(probe.roundTrip(id), id);
    }

    // One chain of clicks in which each step starts from the selection the step before left: left,
    // then left and right, then all three, then two, three again, and finally none.
    void objectClicks()
    {
        Row row;
        Viewport &v = row.view();
        // The middle quad stands in front of the big back one.
        Viewport::PickResult r = v.performPick(row.at(Vec3(0, 0, 0)));
        QVERIFY(r.valid);
        QCOMPARE(r.nodeId, row.middle);
        // The back quad shows around the middle one.
        r = v.performPick(row.at(Vec3(0, 2.2f, -3)));
        QVERIFY(r.valid);
        QCOMPARE(r.nodeId, row.back);
        // The back quad is the tallest and ends at y = 2.5, so y = 5 is empty space. The same
        // point serves the empty clicks below.
        QVERIFY(!v.performPick(row.at(Vec3(0, 5, 0))).valid);

        // Off the gizmo, which stands at the centre of the selection.
        const QPointF middle = row.at(Vec3(-0.6f, -0.6f, 0));
        // Left and right together centre on x = 0, which lies on the middle quad. A press at that
        // quad's centre could take hold of the gizmo, while (-0.6, -0.6) is away from it and still
        // inside the quad.
        click(&v, row.at(Vec3(-3, 0, 0)));
        QCOMPARE(selectedIds(row.scene), QSet<QString>({row.left}));
        click(&v, row.at(Vec3(3, 0, 0)), Qt::ShiftModifier);
        QCOMPARE(selectedIds(row.scene), QSet<QString>({row.left, row.right}));
        QCOMPARE(activeId(row.scene), row.right);
        click(&v, middle, Qt::ShiftModifier);
        QCOMPARE(activeId(row.scene), row.middle);
        // Ctrl on the active one of three: removed, another of the two becomes active.
        click(&v, middle, Qt::ControlModifier);
        QCOMPARE(selectedIds(row.scene), QSet<QString>({row.left, row.right}));
        QVERIFY(activeId(row.scene) == row.left || activeId(row.scene) == row.right);
        // Ctrl on a non-selected one adds it as active.
        click(&v, middle, Qt::ControlModifier);
        QCOMPARE(selectedIds(row.scene).size(), 3);
        QCOMPARE(activeId(row.scene), row.middle);
        // Empty space: Shift keeps, a plain click clears.
        click(&v, row.at(Vec3(0, 5, 0)), Qt::ShiftModifier);
        QCOMPARE(selectedIds(row.scene).size(), 3);
        // Ctrl over empty space has nothing to toggle, so all three stay selected, just as with
        // Shift.
        click(&v, row.at(Vec3(0, 5, 0)), Qt::ControlModifier);
        QCOMPARE(selectedIds(row.scene).size(), 3);
        click(&v, row.at(Vec3(0, 5, 0)));
        QVERIFY(selectedIds(row.scene).isEmpty());
    }

    // Each block has a cube of its own in one component mode. Vertices 4 to 7 run around the front
    // face from (-1, -1, 1), and face 1 is that front face.
    void componentClicks()
    {
        {
            CubeView c(SelectionMode::Vertex);
            Viewport &v = c.view();
            const QPointF front = c.at(Vec3(-1, -1, 1)); // vertex 4, visible
            const QPointF hidden = c.at(Vec3(-1, -1, -1)); // vertex 0, behind the front face
            Viewport::PickResult r = v.performPick(front);
            QVERIFY(r.valid);
            QCOMPARE(r.vertex, 4);
            QCOMPARE(r.nodeId, c.id);
            // Perspective draws the far corner nearer the centre than vertex 4, so this position
            // falls inside the front face and hits neither vertex.
            QVERIFY(!v.performPick(hidden).valid);
            click(&v, front);
            QCOMPARE(c.scene.editSelection().vertices, QSet<int>({4}));
            // The click misses, so it counts as a plain click on nothing and clears vertex 4.
            click(&v, hidden);
            QVERIFY(c.scene.editSelection().isEmpty());
            // A box over the hidden corner selects it: no occlusion test.
            drag(&v, hidden - QPointF(6, 6), hidden + QPointF(6, 6), Qt::LeftButton);
            // The box is 12 pixels on a side, past the band threshold yet small enough to leave
            // out the front corner drawn close by.
            QCOMPARE(c.scene.editSelection().vertices, QSet<int>({0}));
            click(&v, front, Qt::ShiftModifier);
            QCOMPARE(c.scene.editSelection().vertices, QSet<int>({0, 4}));
            click(&v, front, Qt::ControlModifier);
            QCOMPARE(c.scene.editSelection().vertices, QSet<int>({0}));
            click(&v, c.at(Vec3(0, 3, 0)), Qt::ShiftModifier);
            QCOMPARE(c.scene.editSelection().vertices, QSet<int>({0}));
        }
        {
            CubeView c(SelectionMode::Edge);
            Viewport &v = c.view();
            Viewport::PickResult r = v.performPick(c.at(Vec3(0, -1, 1)));
            QVERIFY(r.valid);
            // Vertices 4 and 5 are the front corners at (-1, -1, 1) and (1, -1, 1), and the pick
            // was made at the middle of the edge between them.
            QCOMPARE(r.edge, edgeKey(4, 5));
            QVERIFY(!v.performPick(c.at(Vec3(0, 0, 1))).valid); // face interior
            click(&v, c.at(Vec3(1, 0, 1)));
            QCOMPARE(c.scene.editSelection().edges, QSet<quint64>({edgeKey(5, 6)}));
            click(&v, c.at(Vec3(1, 0, 1)), Qt::ControlModifier);
            QVERIFY(c.scene.editSelection().edges.isEmpty());
        }
        {
            CubeView c(SelectionMode::Face);
            Viewport &v = c.view();
            Viewport::PickResult r = v.performPick(c.at(Vec3(0.2f, 0.3f, 1)));
            QVERIFY(r.valid);
            // The picked point is off the face's centre, so this shows that the whole face can be
            // hit and not only its middle.
            QCOMPARE(r.face, 1);
            click(&v, c.at(Vec3(0.2f, 0.3f, 1)));
            QCOMPARE(c.scene.editSelection().faces, QSet<int>({1}));
            // Box over the whole cube: every face centre, hidden ones too.
            QSignalSpy status(&v, &Viewport::statusMessage);
            drag(&v, QPointF(1, 1), QPointF(v.width() - 2, v.height() - 2), Qt::LeftButton);
            QCOMPARE(c.scene.editSelection().faces.size(), 6);
            QVERIFY(!status.isEmpty());
            QCOMPARE(status.last().at(0).toString(), QStringLiteral("框选元素：6"));
        }
    }

    // The two rows stand on either side of the limit: exactly 4 pixels is still a click, and the
    // next whole pixel is not.
    void rubberBandThreshold_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("band");
        QTest::newRow("4 px is a click") << 4 << false;
        QTest::newRow("5 px starts a band") << 5 << true;
    }
    // Sends the three events one at a time instead of calling drag(), because the band's state has
    // to be read while the button is still down.
    void rubberBandThreshold()
    {
        QFETCH(int, distance);
        QFETCH(bool, band);
        Row row;
        Viewport &v = row.view();
        const QPointF p = row.at(Vec3(0, 0, 0));
        sendMouse(&v, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
        sendMouse(&v, QEvent::MouseMove, p + QPointF(distance, 0), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
        QCOMPARE(v.rubberBandActive(), band);
        sendMouse(&v, QEvent::MouseButtonRelease, p + QPointF(distance, 0), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
        // A click picks the middle quad; a band of 5 x 0 pixels is too small to select.
        QCOMPARE(selectedIds(row.scene),
                 band ? QSet<QString>() : QSet<QString>({row.middle}));
    }

    void rubberBandSelectsAndEscapeCancels()
    {
        Row row;
        Viewport &v = row.view();
        const QPointF a = row.at(Vec3(-4.2f, 1.2f, 0)), b = row.at(Vec3(1.2f, -1.2f, 0));
        QSignalSpy status(&v, &Viewport::statusMessage);
        drag(&v, a, b, Qt::LeftButton);
        // The box runs from x = -4.2 to 1.2, which takes in left and middle but stops short of
        // right, starting at 2. The back quad sticks out of the box on several sides and still
        // counts, so an object need not lie wholly inside.
        QCOMPARE(selectedIds(row.scene), QSet<QString>({row.left, row.middle, row.back}));
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("框选：3 个对象"));

        // Empties the selection so that the check at the end can only pass if the cancelled band
        // selects nothing.
        row.scene.clearObjectSelection();
        sendMouse(&v, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
        sendMouse(&v, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(v.rubberBandVisible());
        key(&v, Qt::Key_Escape);
        QVERIFY(!v.rubberBandVisible());
        // The release after Escape must count neither as the end of a band nor as a click. The
        // point b lies over the back quad, so a click handled here would select it.
        sendMouse(&v, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
        QVERIFY(selectedIds(row.scene).isEmpty());
    }

    // Tells the gestures apart by what they leave alone: an orbit changes the yaw but keeps the
    // target, and a pan moves the target but keeps the yaw.
    void navigation()
    {
        Row row;
        Viewport &v = row.view();
        const Camera start = v.camera();
        QSignalSpy changed(&v, &Viewport::cameraChanged);
        // Alt+left orbits, Shift does not turn it into a pan.
        drag(&v, QPointF(100, 100), QPointF(140, 100), Qt::LeftButton,
             Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(v.camera().yawDegrees != start.yawDegrees);
        QCOMPARE(v.camera().target, start.target);
        // The Alt drag used the left button, so this also shows that it wasn't taken for a rubber
        // band or a click.
        QVERIFY(selectedIds(row.scene).isEmpty());
        // Shift+middle pans.
        const Camera orbited = v.camera();
        drag(&v, QPointF(100, 100), QPointF(140, 120), Qt::MiddleButton, Qt::ShiftModifier);
        QVERIFY(!(v.camera().target == orbited.target));
        QCOMPARE(v.camera().yawDegrees, orbited.yawDegrees);
        // Wheel: a zero step does nothing, a notch zooms.
        const float distance = v.camera().distance;
        const int before = changed.size();
        QWheelEvent none(QPointF(50, 50), v.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 0),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&v, &none);
        QCOMPARE(changed.size(), before);
        // Qt counts wheel angles in eighths of a degree, so 120 is the 15 degrees of one ordinary
        // notch. It must shorten the distance and report exactly one camera change.
        QWheelEvent notch(QPointF(50, 50), v.mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(&v, &notch);
        QVERIFY(v.camera().distance < distance);
        QCOMPARE(changed.size(), before + 1);
    }

    // The spies stand in for the main window: the view only emits requests, and the counts at the
    // end show which key combinations got through.
    void keys()
    {
        Row row;
        Viewport &v = row.view();
        QSignalSpy mode(&v, &Viewport::selectionModeRequested);
        QSignalSpy del(&v, &Viewport::deleteRequested);
        QSignalSpy dup(&v, &Viewport::duplicateRequested);
        QSignalSpy all(&v, &Viewport::selectAllRequested);
        QSignalSpy none(&v, &Viewport::deselectRequested);
        key(&v, Qt::Key_3);
        key(&v, Qt::Key_2, Qt::ControlModifier);
        key(&v, Qt::Key_4, Qt::AltModifier);
        // Only the plain 3 may get through, carrying the value 2. The digits with Ctrl or Alt add
        // nothing, or the count would be higher.
        QCOMPARE(mode.size(), 1);
        QCOMPARE(mode.at(0).at(0).toInt(), 2);
        key(&v, Qt::Key_E);
        QCOMPARE(v.gizmoMode(), GizmoMode::Rotate);
        // Ctrl+W must not act as a plain W, so the gizmo stays on Rotate.
        key(&v, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(v.gizmoMode(), GizmoMode::Rotate);
        key(&v, Qt::Key_Delete);
        key(&v, Qt::Key_Delete, Qt::ControlModifier);
        key(&v, Qt::Key_D, Qt::ControlModifier);
        key(&v, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
        key(&v, Qt::Key_A, Qt::ControlModifier);
        key(&v, Qt::Key_A, Qt::AltModifier);
        // Each key was sent twice with different modifiers. Delete counts once because Ctrl+Delete
        // is ignored, while duplicate counts twice because Ctrl+D and Ctrl+Alt+D both ask for it.
        // Ctrl+A and Alt+A go to separate signals, one each.
        QCOMPARE(del.size(), 1);
        QCOMPARE(dup.size(), 2);
        QCOMPARE(all.size(), 1);
        QCOMPARE(none.size(), 1);
    }

    // Goes through the refusals first, wrong mode and then no edge selected, and after that a ring
    // that works. A refusal only shows a message; the face selection is compared to make sure it
    // was left alone.
    void edgeLoopAndRing()
    {
        CubeView c(SelectionMode::Face);
        Viewport &v = c.view();
        EditSelection faces;
        faces.faces = {1};
        c.scene.setEditSelection(faces);
        QSignalSpy status(&v, &Viewport::statusMessage);
        key(&v, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("边循环需要在边选择模式下使用"));
        QCOMPARE(c.scene.editSelection(), faces);

        c.scene.setSelectionMode(SelectionMode::Edge);
        c.scene.clearEditSelection();
        // Ctrl+Alt+R reaches the ring command too, as the message asking for an edge shows.
        key(&v, Qt::Key_R, Qt::AltModifier | Qt::ControlModifier);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("请先选择至少一条边"));
        EditSelection one;
        one.edges = {edgeKey(4, 5)};
        c.scene.setEditSelection(one);
        key(&v, Qt::Key_R, Qt::AltModifier);
        // The ring across the cube's quads: the four parallel edges along X.
        QCOMPARE(c.scene.editSelection().edges.size(), 4);
        QCOMPARE(status.last().at(0).toString(), QStringLiteral("边环：4 条边"));
    }

    // Pick buffers kept between clicks give exactly the picks of a fresh view after every
    // kind of edit, and a repeated click on an unchanged scene builds nothing. Each row keeps
    // one mode through the edits (so a stale buffer would be drawn) and ends with a switch.
    void cachedPicksMatchAFreshView_data()
    {
        // The modes travel as plain ints, which QtTest can store without registering the enum, and
        // are cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("nextMode");
        QTest::newRow("object") << int(SelectionMode::Object) << int(SelectionMode::Vertex);
        QTest::newRow("vertex") << int(SelectionMode::Vertex) << int(SelectionMode::Edge);
        QTest::newRow("edge") << int(SelectionMode::Edge) << int(SelectionMode::Face);
        QTest::newRow("face") << int(SelectionMode::Face) << int(SelectionMode::Object);
    }

    // One view lives through all the edits and keeps its pick buffers. After each edit a second
    // view is built on the same scene with the same size and camera, and both are picked at the
    // same grid of points.
    void cachedPicksMatchAFreshView()
    {
        QFETCH(int, mode);
        QFETCH(int, nextMode);
        Scene scene;
        const QString cubeId = scene.createMeshNode(QStringLiteral("c"), cube(), QString())->id;
        const QString quadId =
            scene.createMeshNode(QStringLiteral("q"), quadAt(2.5f, 0.5f, 0.5f), QString())->id;
        scene.setSelectedNodes({cubeId}, cubeId);
        scene.setSelectionMode(SelectionMode(mode));
        const QSize size(320, 240);
        const Camera camera = frontCamera(Vec3(0.5f, 0, 0), 9.0f);
        ViewportWindow cached(&scene, size);
        cached.grab(camera);
        Viewport &view = cached.viewport();
        auto sweep = [&](Viewport &v) {
            QList<Viewport::PickResult> picks;
            // At 320 x 240 this gives 18 rows of 29 points, 522 picks for each sweep. The added
            // 0.5 aims at the middle of a pixel, away from its border.
            for (int y = 6; y < size.height(); y += 13)
                for (int x = 5; x < size.width(); x += 11)
                    picks.append(v.performPick(QPointF(x + 0.5, y + 0.5)));
            return picks;
        };
        // A failed check inside returns from the lambda only, so the later steps still run. The
        // step name in the message tells which one failed.
        auto compareWithFresh = [&](const char *step) {
            ViewportWindow fresh(&scene, size);
            fresh.grab(camera);
            const QList<Viewport::PickResult> a = sweep(view);
            const QList<Viewport::PickResult> b = sweep(fresh.viewport());
            // Two views that both miss everywhere would also agree, so at least one hit is
            // required.
            int hits = 0;
            for (qsizetype i = 0; i < a.size(); ++i) {
                const QByteArray where =
                    QByteArray(step) + " sample " + QByteArray::number(i);
                QVERIFY2(a[i].valid == b[i].valid && a[i].nodeId == b[i].nodeId &&
                             a[i].vertex == b[i].vertex && a[i].edge == b[i].edge &&
                             a[i].face == b[i].face,
                         where.constData());
                hits += a[i].valid ? 1 : 0;
            }
            QVERIFY2(hits > 0, step);
        };

        compareWithFresh("start");
        // Clicking again on the unchanged scene draws the kept buffers only.
        const qint64 builds = view.pickBuildCount();
        // The sweep above has filled the cache, so the count must be above zero. Otherwise the
        // check for an unchanged count would prove nothing.
        QVERIFY(builds > 0);
        const Viewport::PickResult again = view.performPick(QPointF(160, 120));
        QCOMPARE(view.performPick(QPointF(160, 120)).nodeId, again.nodeId);
        QCOMPARE(view.pickBuildCount(), builds);

        // A vertex moved through the mesh edit path.
        scene.node(cubeId)->mesh.positions[4] = Vec3(-1.6f, -1.4f, 1.0f);
        // The position was written straight into the node's mesh, so the scene has to announce the
        // change before the next pick.
        scene.notifyMeshChanged(cubeId);
        compareWithFresh("vertex moved");
        // Agreement with a fresh view doesn't show that both are right. This picks at the vertex's
        // new place and expects its number.
        if (SelectionMode(mode) == SelectionMode::Vertex) {
            QPointF moved;
            view.camera().projectToScreen(Vec3(-1.6f, -1.4f, 1.0f), size, moved);
            QCOMPARE(view.performPick(moved).vertex, 4);
        }

        // New transforms are uniforms: nothing is rebuilt, and the picks follow them.
        const qint64 beforeMove = view.pickBuildCount();
        scene.node(cubeId)->transform.position = Vec3(0.6f, -0.3f, 0.0f);
        scene.node(quadId)->transform.rotation = Vec3(0.0f, 0.0f, 30.0f);
        scene.notifyNodeChanged(cubeId);
        scene.notifyNodeChanged(quadId);
        compareWithFresh("transforms changed");
        QCOMPARE(view.pickBuildCount(), beforeMove);

        QVERIFY(scene.detachNode(quadId));
        scene.notifyStructureChanged();
        compareWithFresh("node deleted");
        // Only the cube is left, so the deleted quad's entry must be gone from the cache.
        QCOMPARE(view.pickCacheCount(), 1);

        scene.setSelectionMode(SelectionMode(nextMode));
        compareWithFresh("mode switched");
    }

    // Under a device pixel ratio of 2 (the viewport.picking_dpr2 run sets QT_SCALE_FACTOR=2)
    // the id pass is twice the widget's size and a click reads the pixel at twice its logical
    // position, counted from the framebuffer's bottom: each front corner of the cube and each
    // object of the row is picked where it is seen.
    void devicePixelRatioTwo()
    {
        // Qt reads this variable while the application starts, so the test can't set it for itself
        // and skips in an ordinary run.
        if (qgetenv("QT_SCALE_FACTOR") != "2")
            QSKIP("runs in the QT_SCALE_FACTOR=2 test");
        CubeView c(SelectionMode::Vertex);
        Viewport &v = c.view();
        QCOMPARE(v.devicePixelRatioF(), 2.0);
        const Vec3 corners[] = {Vec3(-1, -1, 1), Vec3(1, -1, 1), Vec3(1, 1, 1), Vec3(-1, 1, 1)};
        // The corners are listed in vertex order, so entry i must give vertex 4 + i: (1, 1, 1) is
        // entry 2 and vertex 6.
        for (int i = 0; i < 4; ++i) {
            const Viewport::PickResult r = v.performPick(c.at(corners[i]));
            QVERIFY(r.valid);
            QCOMPARE(r.vertex, 4 + i);
        }
        c.scene.setSelectionMode(SelectionMode::Face);
        QCOMPARE(v.performPick(c.at(Vec3(0.2f, 0.7f, 1))).face,
                 v.performPick(c.at(Vec3(-0.6f, -0.7f, 1))).face);
        // Two misses would have compared equal above, so one of the two points is checked for a
        // real hit as well.
        QVERIFY(v.performPick(c.at(Vec3(0.2f, 0.7f, 1))).valid);
        QVERIFY(!v.performPick(c.at(Vec3(0.0f, 1.4f, 1))).valid);

        Row row;
        Viewport &rv = row.view();
        QCOMPARE(rv.performPick(row.at(Vec3(-3, 0.8f, 0))).nodeId, row.left);
        QCOMPARE(rv.performPick(row.at(Vec3(3, -0.8f, 0))).nodeId, row.right);
        QCOMPARE(rv.performPick(row.at(Vec3(0, 2.2f, -3))).nodeId, row.back);
        // The left quad ends at y = 1 and the back one at x = -2.5, so this point lies over
        // neither.
        QVERIFY(!rv.performPick(row.at(Vec3(-3, 1.5f, 0))).valid);
    }

    // Most steps here only have to return. Results are checked just where broken input still has a
    // defined answer: no hit, a message, or an index within range.
    void badInputDoesNotCrash()
    {
        {
            Scene empty;
            ViewportWindow window(&empty);
            window.grab(frontCamera(Vec3(0, 0, 0), 6.0f));
            QSignalSpy status(&window.viewport(), &Viewport::statusMessage);
            QVERIFY(!window.viewport().performPick(QPointF(10, 10)).valid);
            QCOMPARE(status.last().at(0).toString(), QStringLiteral("没有可拾取的几何"));
            click(&window.viewport(), QPointF(10, 10));
        }
        for (SelectionMode mode : {SelectionMode::Object, SelectionMode::Vertex,
                                   SelectionMode::Edge, SelectionMode::Face}) {
            Scene scene;
            Mesh broken = cube();
            // Index 99 is past the cube's eight positions and -4 is below zero. Together with the
            // NaN position set next, this covers bad indices and bad coordinates in one mesh.
            broken.faces.append(QList<int>{0, 99, -4});
            broken.positions[2] = Vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0);
            const QString id =
                scene.createMeshNode(QStringLiteral("x"), broken, QString())->id;
            scene.node(id)->mesh = broken; // keep it broken past any repair on creation
            scene.setSelectedNodes({id}, id);
            scene.setSelectionMode(mode);
            ViewportWindow window(&scene);
            window.grab(frontCamera(Vec3(0, 0, 0), 6.0f));
            Viewport &v = window.viewport();
            // The centre and two opposite corners of a 640 x 480 view, then one point left of it
            // and one right of it.
            for (const QPointF &p : {QPointF(320, 240), QPointF(0, 0), QPointF(639, 479),
                                     QPointF(-5, 10), QPointF(700, 10)}) {
                const Viewport::PickResult r = v.performPick(p);
                // Which vertex is hit on a broken mesh is left open. Only an index outside the
                // position list would be an error.
                if (r.valid && mode == SelectionMode::Vertex)
                    QVERIFY(r.vertex >= 0 && r.vertex < broken.positions.size());
                click(&v, p);
            }
            drag(&v, QPointF(10, 10), QPointF(630, 470), Qt::LeftButton);
            // A view of no size has no pixels to read, so the pick must report a miss.
            v.resize(0, 0);
            QCoreApplication::processEvents();
            QVERIFY(!v.performPick(QPointF(0, 0)).valid);
            // Called directly, because no drag could be made inside a view of no size.
            v.boxSelect(QRectF(0, 0, 10, 10), false, false);
        }
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the full
// declaration.
KR_GL_TEST_MAIN(TestViewportPicking)
#include "tst_viewport_picking.moc"

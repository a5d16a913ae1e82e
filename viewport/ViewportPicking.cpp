// The input side of the view: mouse navigation, click picking through an off-screen id pass,
// rubber-band selection by projecting test points, the key table, edge loops and rings.
#include "viewport/PickIds.h"
#include "viewport/Viewport.h"

#include "geometry/EdgeLoops.h"
#include "geometry/Triangulation.h"
#include "scene/Scene.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QPalette>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr double kRubberBandThreshold = 4.0; // pixels; a longer drag starts a band
// The wide point gives a click some tolerance: 12 pixels reach 6 to each side of the vertex. Both
// sizes are multiplied by the device pixel ratio before they go to the shader, so the reach stays
// the same on a dense screen.
constexpr float kPickPointSize = 12.0f;      // logical pixels
constexpr float kPickLineWidth = 9.0f;       // logical pixels

QMatrix4x4 toQtMatrix(const Mat4 &m)
{
    // QMatrix4x4 takes row-major values; ours are column-major.
    return QMatrix4x4(m.m).transposed();
}

// The id spread over the four bytes of the target, red lowest.
void putPickId(unsigned char out[4], quint32 id)
{
    // Id 300 is 0x12C, so the bytes become 44, 1, 0, 0. The order must match the one in which
    // pickIdFromPixel puts them together again.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((id >> (8 * i)) & 0xFFu);
}

// The position stays in the mesh's local space and the shader's uModel matrix moves it. A cached
// buffer therefore remains usable when its node is moved.
PickPoint pickPoint(const Vec3 &position, quint32 id)
{
    PickPoint p;
    p.position = position;
    putPickId(p.color, id);
    return p;
}

// Callers use the indices to read the position list directly, so a triangle with a negative or too
// large index has to be dropped first.
bool triangleInRange(const Tri &t, int vertexCount)
{
    return t.a >= 0 && t.b >= 0 && t.c >= 0 && t.a < vertexCount && t.b < vertexCount &&
           t.c < vertexCount;
}

// The active object after a change of the selected set: kept while still selected, else the
// first selected in the set's order, else none.
QString activeAfter(const QSet<QString> &ids, const QString &active)
{
    if (ids.contains(active))
        return active;
    return ids.isEmpty() ? QString() : *ids.cbegin();
}

} // namespace

// ---- mouse, wheel, keys -------------------------------------------------------------------

void Viewport::mousePressEvent(QMouseEvent *event)
{
    // Keyboard focus is taken on each press so that the shortcuts in keyPressEvent reach the view
    // after a click in it.
    setFocus(Qt::MouseFocusReason);
    const Qt::MouseButton button = event->button();
    const bool alt = event->modifiers() & Qt::AltModifier;
    const QPointF pos = event->position();
    const bool startsNavigation =
        (alt && button == Qt::LeftButton) || button == Qt::MiddleButton;
    if (startsNavigation) {
        // A non-zero m_navButton marks navigation as running. The move handler tests it, and the
        // release handler compares against it so that only the button that began the movement ends
        // it.
        m_navButton = int(button);
        // Alt+left always orbits; the middle button pans with Shift.
        m_navPan = button == Qt::MiddleButton && (event->modifiers() & Qt::ShiftModifier);
        m_lastMousePos = pos;
        setCursor(m_navPan ? Qt::ClosedHandCursor : Qt::SizeAllCursor);
        event->accept();
        return;
    }
    if (button == Qt::LeftButton) {
        m_pressModifiers = event->modifiers();
        m_pressPos = pos;
        m_lastMousePos = pos;
        // The press itself selects nothing. It stays pending, and the release decides between a
        // click pick and a box selection, depending on whether the pointer moved far enough in
        // between.
        m_selectPending = true;
        m_rubberBandActive = false;
        if (m_scene && m_scene->selectionMode() == SelectionMode::Object && gizmoVisible()) {
            // In object mode the gizmo has first claim on the press. When an axis is hit, the
            // pending flag is cleared so that the release does not also pick the object behind the
            // handle.
            const int axis = hitGizmoAxis(pos);
            if (axis >= 0) {
                beginGizmoDrag(pos, axis);
                m_selectPending = false;
            }
        }
        event->accept();
        return;
    }
    QOpenGLWidget::mousePressEvent(event);
}

void Viewport::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // The order of the checks is a priority: a gizmo drag first, then navigation, and only then
    // the rubber band. The release handler tests them in the same order.
    if (m_dragging) {
        updateGizmoDrag(pos);
        return;
    }
    if (m_navButton != 0) {
        // Orbit and pan take the movement since the previous event, not since the press, so the
        // last position has to be advanced on every event here.
        const QPointF delta = pos - m_lastMousePos;
        m_lastMousePos = pos;
        if (m_navPan)
            m_camera.pan(float(delta.x()), float(delta.y()), size());
        else
            m_camera.orbit(float(delta.x()), float(delta.y()));
        emit cameraChanged();
        update();
        return;
    }
    // Without a pending press, or with the left button no longer down, the movement only updates
    // the gizmo's highlight.
    if (!m_selectPending || !(event->buttons() & Qt::LeftButton)) {
        updateGizmoHover(pos);
        QOpenGLWidget::mouseMoveEvent(event);
        return;
    }
    m_lastMousePos = pos;
    if (!m_rubberBandActive) {
        const QPointF d = pos - m_pressPos;
        // The distance is measured from the press point: an offset of (2, 3) is about 3.6 and
        // still counts as a click, while (3, 4) is 5 and starts the band. Once started, the test
        // is skipped, so dragging back to the start does not turn the band into a click.
        if (std::hypot(d.x(), d.y()) <= kRubberBandThreshold) {
            updateGizmoHover(pos);
            QOpenGLWidget::mouseMoveEvent(event);
            return;
        }
        m_rubberBandActive = true;
        QPalette palette = m_rubberBand->palette();
        palette.setColor(QPalette::All, QPalette::Window, QColor(231, 138, 58, 40));
        palette.setColor(QPalette::All, QPalette::Highlight, QColor(231, 138, 58, 190));
        m_rubberBand->setPalette(palette);
    }
    updateRubberBand(pos);
    update();
}

void Viewport::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging) {
        endGizmoDrag();
        event->accept();
        return;
    }
    // Releasing another button during navigation does not stop it; the event falls through to the
    // checks below.
    if (m_navButton != 0 && event->button() == Qt::MouseButton(m_navButton)) {
        m_navButton = 0;
        m_navPan = false;
        unsetCursor();
        event->accept();
        return;
    }
    if (m_selectPending && event->button() == Qt::LeftButton) {
        m_selectPending = false;
        m_rubberBand->hide();
        // The modifiers are those held at the press, so letting go of Shift or Ctrl just before
        // the mouse button does not change the result.
        const bool add = m_pressModifiers & Qt::ShiftModifier;
        const bool toggle = m_pressModifiers & Qt::ControlModifier;
        if (m_rubberBandActive) {
            // rubberBandRect ends at m_lastMousePos, the point of the last move event, while a
            // click pick uses the position of the release event itself.
            boxSelect(rubberBandRect(), add, toggle);
        } else {
            const PickResult r = performPick(event->position());
            qInfo("FBO pick mode=%d add=%d toggle=%d valid=%d vertex=%d face=%d edge=%llu "
                  "dpr=%.2f",
                  m_scene ? int(m_scene->selectionMode()) : 0, int(add), int(toggle),
                  int(r.valid), r.vertex, r.face, static_cast<unsigned long long>(r.edge),
                  double(devicePixelRatioF()));
            applyPickResult(r, add, toggle);
        }
        m_rubberBandActive = false;
        update();
        event->accept();
        return;
    }
    QOpenGLWidget::mouseReleaseEvent(event);
}

void Viewport::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 units for one notch of a usual wheel. Finer devices send less, for example
    // 30, which becomes a quarter step. A purely horizontal scroll gives zero and is accepted
    // without zooming.
    const float steps = float(event->angleDelta().y()) / 120.0f;
    event->accept();
    if (steps == 0.0f)
        return;
    m_camera.zoom(steps);
    emit cameraChanged();
    update();
}

void Viewport::keyPressEvent(QKeyEvent *event)
{
    if (!m_scene) {
        QOpenGLWidget::keyPressEvent(event);
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool alt = event->modifiers() & Qt::AltModifier;
    // Shift is not looked at here, so Shift+F acts like F. Combinations that no case takes clear
    // the handled flag, and the event goes on to the base class.
    const bool plain = !ctrl && !alt;
    bool handled = true;
    switch (event->key()) {
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
        // The digit key codes follow one another, so subtracting Key_1 gives a mode number from 0
        // to 3: key 3 requests mode 2.
        if (plain)
            emit selectionModeRequested(event->key() - Qt::Key_1);
        else
            handled = false;
        break;
    case Qt::Key_W:
    case Qt::Key_E:
    case Qt::Key_R:
        // W, E and R choose the gizmo mode only without Ctrl and Alt. Alt+R is taken for the edge
        // ring, while Alt+W and Alt+E go on unhandled.
        if (plain) {
            setGizmoMode(event->key() == Qt::Key_W   ? GizmoMode::Move
                         : event->key() == Qt::Key_E ? GizmoMode::Rotate
                                                     : GizmoMode::Scale);
        } else if (alt && event->key() == Qt::Key_R) {
            selectEdgeRing();
        } else {
            handled = false;
        }
        break;
    case Qt::Key_F:
        if (plain)
            frameSelection();
        else
            handled = false;
        break;
    case Qt::Key_Delete:
        if (plain)
            emit deleteRequested();
        else
            handled = false;
        break;
    case Qt::Key_D:
        if (ctrl)
            emit duplicateRequested();
        else
            handled = false;
        break;
    case Qt::Key_A:
        // Ctrl is tested before Alt, so Ctrl+Alt+A selects everything instead of clearing the
        // selection.
        if (ctrl)
            emit selectAllRequested();
        else if (alt)
            emit deselectRequested();
        else
            handled = false;
        break;
    case Qt::Key_L:
        if (alt)
            selectEdgeLoop();
        else
            handled = false;
        break;
    case Qt::Key_Escape:
        // The pending press is dropped along with the band, so the coming release neither picks
        // nor box-selects. A running gizmo drag or navigation is left alone.
        m_selectPending = false;
        m_rubberBandActive = false;
        m_rubberBand->hide();
        break;
    default:
        handled = false;
        break;
    }
    if (handled)
        event->accept();
    else
        QOpenGLWidget::keyPressEvent(event);
}

// ---- rubber band --------------------------------------------------------------------------

QRectF Viewport::rubberBandRect() const
{
    // A drag may go in any direction and leave the widget, so the corners are put in order and the
    // result is cut to the view.
    return QRectF(m_pressPos, m_lastMousePos).normalized().intersected(
        QRectF(0, 0, width(), height()));
}

bool Viewport::rubberBandVisible() const
{
    return m_rubberBand && m_rubberBand->isVisible();
}

void Viewport::updateRubberBand(const QPointF &current)
{
    m_lastMousePos = current;
    const QRect r = QRectF(m_pressPos, current).normalized().toAlignedRect();
    // QRect's right and bottom are inclusive, so the test asks for at least two pixels in one
    // direction. A flat drag along one axis still shows a band, and only a single pixel hides it.
    if (r.left() < r.right() || r.top() < r.bottom()) {
        m_rubberBand->setGeometry(r);
        m_rubberBand->show();
    } else {
        m_rubberBand->hide();
    }
}

// ---- click pick ---------------------------------------------------------------------------

Viewport::PickResult Viewport::performPick(const QPointF &p)
{
    // Draws each candidate in a colour that encodes its number, reads back the pixel under the
    // pointer and turns the number into a node, vertex, edge or face. The result stays invalid on
    // a miss or failure. Each exit after makeCurrent must release the context again if it was not
    // current on entry.
    PickResult result;
    if (!m_scene || !m_glReady || !context())
        return result;
    // Written as a negated conjunction so that a NaN coordinate, for which all comparisons are
    // false, is rejected too.
    if (!(p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height()))
        return result;

    const SelectionMode mode = m_scene->selectionMode();
    const bool wasCurrent = QOpenGLContext::currentContext() == context();
    if (!wasCurrent)
        makeCurrent();
    if (!ensurePickProgram()) {
        if (!wasCurrent)
            doneCurrent();
        return result;
    }
    // This deletes GL objects, so it has to come after the context has been made current.
    dropStalePickCaches();

    // What the id pass draws: cached buffers with their world matrix and, for object ids, the
    // node's colour as a uniform.
    struct PickDraw {
        const PickBuffer *buffer;
        Mat4 world;
        bool occluder;
        bool uniformColour;
        Vec4 colour;
    };
    std::vector<PickDraw> draws;
    PickItemMode itemMode = PickTriangles;
    QStringList nodeIds;
    const QList<MeshEdge> *edges = nullptr;
    qsizetype vertexCount = 0;
    qsizetype faceCount = 0;
    SceneNodePtr target;
    const Vec4 black{0.0f, 0.0f, 0.0f, 1.0f};

    // Local-space triangles of a mesh, id 0; triangles with an index out of range are left out.
    auto triangleVertices = [&](const Mesh &mesh) {
        std::vector<PickPoint> out;
        const int n = int(mesh.positions.size());
        const QList<Tri> tris = mesh.triangulate();
        out.reserve(size_t(tris.size()) * 3);
        for (const Tri &t : tris) {
            if (!triangleInRange(t, n))
                continue;
            for (int index : {t.a, t.b, t.c})
                out.push_back(pickPoint(mesh.positions[index], 0u));
        }
        return out;
    };

    if (mode == SelectionMode::Object) {
        const int materialCount = std::max(m_scene->materialCount(), 1);
        for (const SceneNodePtr &node : m_scene->visibleMeshNodes()) {
            // A node without faces gets no id. Numbers are given out only to the nodes drawn, in
            // step with nodeIds.
            if (!node || node->mesh.faces.isEmpty())
                continue;
            // The id is appended first, so the list's size is the node's pick number: the first
            // node gets 1 and sits at index 0. Zero stays free for the background.
            nodeIds.append(node->id);
            const Mesh &mesh = effectiveMesh(node.get());
            PickCache &cache = m_pickCaches[node->id];
            // The triangle buffer is shared between object mode, which stores the evaluated mesh,
            // and the component modes, which store the source mesh. The prefixes O and C keep one
            // from being taken for the other.
            const QString key = QLatin1String("O") + uploadKeyOf(*node, mesh, materialCount);
            if (cache.triangles.key != key) {
                fillPickBuffer(cache.triangles, triangleVertices(mesh));
                cache.triangles.key = key;
            }
            // The node's number travels as a uniform and not in the vertices. Cached triangles
            // therefore stay valid when a node's place in the list changes.
            draws.push_back({&cache.triangles, m_scene->worldMatrix(node->id), false, true,
                             pickIdColour(quint32(nodeIds.size()))});
        }
    } else {
        // The component modes draw the edit target alone, so other objects standing in front of it
        // do not block a pick.
        target = m_scene->editTargetNode();
        if (target) {
            const Mesh &mesh = target->mesh;
            const Mat4 world = m_scene->worldMatrix(target->id);
            vertexCount = mesh.positions.size();
            faceCount = mesh.faces.size();
            const int n = int(vertexCount);
            PickCache &cache = m_pickCaches[target->id];
            // The source mesh as edited: its revision, the node object and its counts.
            const QString sourceKey =
                QStringLiteral("%1:%2:%3:%4")
                    .arg(target->meshRevision)
                    .arg(quintptr(target.get()))
                    .arg(vertexCount)
                    .arg(faceCount);
            // Faces, vertices and edges share one item buffer, so the mode is part of its key.
            // Changing the mode refills the buffer even if the mesh is the same.
            const QString itemKey = QString::number(int(mode)) + QLatin1Char(':') + sourceKey;
            if (cache.items.key != itemKey) {
                std::vector<PickPoint> items;
                cache.edges.clear();
                if (mode == SelectionMode::Face) {
                    const QList<Tri> tris = mesh.triangulate();
                    items.reserve(size_t(tris.size()) * 3);
                    for (const Tri &t : tris) {
                        // The face number is checked as well as the indices because it becomes the
                        // id. All triangles of a polygon carry the same one: a quad that is face 7
                        // gives two triangles with id 8.
                        if (t.face < 0 || t.face >= faceCount || !triangleInRange(t, n))
                            continue;
                        for (int index : {t.a, t.b, t.c})
                            items.push_back(pickPoint(mesh.positions[index], quint32(t.face) + 1u));
                    }
                    fillPickBuffer(cache.items, items);
                } else if (mode == SelectionMode::Vertex) {
                    items.reserve(size_t(n));
                    for (int i = 0; i < n; ++i)
                        items.push_back(pickPoint(mesh.positions[i], quint32(i) + 1u));
                    fillPickBuffer(cache.items, items);
                } else {
                    // Edge k keeps primitive number k; an edge with an index out of range
                    // becomes a point-sized line, which the band stage drops.
                    cache.edges = mesh.buildEdges();
                    std::vector<quint32> indices;
                    indices.reserve(size_t(cache.edges.size()) * 2);
                    for (const MeshEdge &e : cache.edges) {
                        const bool valid = e.a >= 0 && e.b >= 0 && e.a < n && e.b < n;
                        indices.push_back(valid ? quint32(e.a) : 0u);
                        indices.push_back(valid ? quint32(e.b) : 0u);
                    }
                    fillEdgePickBuffer(cache.items, mesh.positions, indices);
                }
                cache.items.key = itemKey;
            }
            // Vertices and edges need the mesh's surface as an occluder, or those on its far side
            // could be picked through it. Faces are surfaces themselves and hide one another by
            // depth.
            if (mode != SelectionMode::Face) {
                const QString triangleKey = QLatin1String("C") + sourceKey;
                if (cache.triangles.key != triangleKey) {
                    fillPickBuffer(cache.triangles, triangleVertices(mesh));
                    cache.triangles.key = triangleKey;
                }
                draws.push_back({&cache.triangles, world, true, false, black});
                itemMode = mode == SelectionMode::Vertex ? PickPoints : PickThickLines;
                edges = &cache.edges;
            }
            draws.push_back({&cache.items, world, false, false, black});
        }
    }
    // Occluders do not count, since they carry no id. With nothing to hit, the off-screen target
    // is not created at all.
    bool anyItems = false;
    for (const PickDraw &d : draws)
        anyItems = anyItems || (!d.occluder && d.buffer->count > 0);
    if (!anyItems) {
        if (!wasCurrent)
            doneCurrent();
        emit statusMessage(QStringLiteral("没有可拾取的几何"));
        return result;
    }

    GLint previousFramebuffer = 0;
    GLint previousViewport[4] = {0, 0, 0, 0};
    // The widget draws into a framebuffer object of its own, so the binding to return to is
    // generally not 0 and has to be asked for.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, previousViewport);

    const qreal dpr = devicePixelRatioF();
    const int fbWidth = std::max(1, int(std::lround(width() * dpr)));
    const int fbHeight = std::max(1, int(std::lround(height() * dpr)));
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::Depth);
    // Multisampling would average the colours of neighbouring items, and the mean of two ids is a
    // different, wrong id.
    format.setSamples(0);
    format.setInternalTextureFormat(GL_RGBA8);
    bool fboValid = false;
    uchar pixel[4] = {0, 0, 0, 0};
    {
        // The inner scope destroys the framebuffer object while the context is still current.
        QOpenGLFramebufferObject fbo(fbWidth, fbHeight, format);
        fboValid = fbo.isValid();
        if (fboValid) {
            fbo.bind();
            glViewport(0, 0, fbWidth, fbHeight);
            // Only the clicked pixel is read, and no pixel of this pass depends on another,
            // so the rest of the target is never cleared or filled.
            const int px = std::clamp(int(p.x() * dpr), 0, fbWidth - 1);
            // GL counts rows from the bottom. With a height of 600 and a ratio of 1, a click at y
            // = 0 reads row 599 and one at y = 599 reads row 0. The clamp catches rounding at
            // fractional ratios.
            const int py = std::clamp(fbHeight - int(p.y() * dpr) - 1, 0, fbHeight - 1);
            glEnable(GL_SCISSOR_TEST);
            // The scissor limits glClear as well as drawing, so just one pixel is cleared and
            // filled, which keeps the pass cheap on a large view.
            glScissor(px, py, 1, 1);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // Blending and dithering would alter the colour bytes and so the id. Culling would
            // make faces seen from behind impossible to pick.
            glDisable(GL_BLEND);
            glDisable(GL_DITHER);
            glDisable(GL_CULL_FACE);
            glDisable(GL_MULTISAMPLE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glEnable(GL_PROGRAM_POINT_SIZE);
            const float aspect = height() > 0 ? float(width()) / float(height()) : 1.0f;
            const Mat4 viewProjection =
                m_camera.projectionMatrix(aspect) * m_camera.viewMatrix();
            m_pickProgram->bind();
            m_pickProgram->setUniformValue("uViewProjection", toQtMatrix(viewProjection));
            m_pickProgram->setUniformValue("uViewport",
                                           QVector2D(float(fbWidth), float(fbHeight)));
            m_pickProgram->setUniformValue("uLineWidth", float(kPickLineWidth * dpr));
            m_pickProgram->setUniformValue("uPointSize", float(kPickPointSize * dpr));
            // Occluders first (depth only, pushed back), then the items.
            for (int pass = 0; pass < 2; ++pass) {
                for (const PickDraw &d : draws) {
                    // Pass 0 takes the occluders and pass 1 the items. The depth of the surface
                    // has to be complete before an item is tested against it.
                    if (d.occluder != (pass == 0) || d.buffer->count == 0)
                        continue;
                    m_pickProgram->setUniformValue("uModel", toQtMatrix(d.world));
                    m_pickProgram->setUniformValue("uUniformColour", d.uniformColour ? 1 : 0);
                    m_pickProgram->setUniformValue(
                        "uColour", QVector4D(d.colour.x, d.colour.y, d.colour.z, d.colour.w));
                    m_pickProgram->setUniformValue("uEdgeMode", 0);
                    glBindVertexArray(d.buffer->vao);
                    if (d.occluder) {
                        // Occluders write depth but no colour. A click that meets only the surface
                        // in vertex or edge mode thus reads id 0 and counts as a miss.
                        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
                        glEnable(GL_POLYGON_OFFSET_FILL);
                        // Vertices and edges lie exactly on the surface. Pushing the surface
                        // slightly back lets them pass the depth test instead of losing to it
                        // through rounding.
                        glPolygonOffset(1.0f, 1.0f);
                    }
                    if (d.buffer->edges) {
                        // Indexed edges have their own program. The buffer's count is in edges,
                        // hence twice as many indices, and the pick program is bound again
                        // afterwards because the next round of the loop sets its uniforms.
                        if (ensurePickEdgeProgram()) {
                            m_pickEdgeProgram->bind();
                            m_pickEdgeProgram->setUniformValue("uViewProjection",
                                                               toQtMatrix(viewProjection));
                            m_pickEdgeProgram->setUniformValue("uModel", toQtMatrix(d.world));
                            m_pickEdgeProgram->setUniformValue(
                                "uViewport", QVector2D(float(fbWidth), float(fbHeight)));
                            m_pickEdgeProgram->setUniformValue("uLineWidth",
                                                               float(kPickLineWidth * dpr));
                            glDrawElements(GL_LINES, d.buffer->count * 2, GL_UNSIGNED_INT,
                                           nullptr);
                            m_pickProgram->bind();
                        }
                    } else {
                        glDrawArrays(!d.occluder && itemMode == PickPoints ? GL_POINTS
                                                                           : GL_TRIANGLES,
                                     0, d.buffer->count);
                    }
                    if (d.occluder) {
                        glDisable(GL_POLYGON_OFFSET_FILL);
                        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                    }
                }
            }
            glBindVertexArray(0);
            m_pickProgram->release();
            glDisable(GL_SCISSOR_TEST);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // The read must come before fbo.release(), while the off-screen target is still the
            // one bound for reading.
            glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            glFinish();
            fbo.release();
        }
    }
    // When the pick is called with the context already current, the caller goes on drawing, so its
    // target and viewport are put back.
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2],
               previousViewport[3]);
    // These two are switched on without regard to their earlier state. Code that draws after a
    // pick should expect them enabled.
    glEnable(GL_BLEND);
    glEnable(GL_MULTISAMPLE);
    if (!wasCurrent)
        doneCurrent();

    if (!fboValid) {
        emit statusMessage(QStringLiteral("FBO 拾取失败；请检查 OpenGL 驱动"));
        return result;
    }

    // Zero means that nothing with an id covered the pixel. Otherwise the number is one above the
    // index, so id 1 stands for index 0.
    const quint32 id = pickIdFromPixel(pixel);
    if (id == 0)
        return result;
    const quint64 index = quint64(id) - 1;
    switch (mode) {
    case SelectionMode::Object:
        // Each case checks the index against its own list before using it, so an unexpected pixel
        // value leaves the result invalid instead of reading past the end.
        if (index < quint64(nodeIds.size())) {
            result.valid = true;
            result.nodeId = nodeIds[qsizetype(index)];
        }
        break;
    case SelectionMode::Vertex:
        if (index < quint64(vertexCount)) {
            result.valid = true;
            result.vertex = int(index);
        }
        break;
    case SelectionMode::Edge:
        if (edges && index < quint64(edges->size())) {
            // The selection stores edges by a key made from their two vertices, not by list
            // position, so the index is translated here.
            const MeshEdge &e = (*edges)[qsizetype(index)];
            result.valid = true;
            result.edge = edgeKey(e.a, e.b);
        }
        break;
    case SelectionMode::Face:
        if (index < quint64(faceCount)) {
            result.valid = true;
            result.face = int(index);
        }
        break;
    }
    // The target cannot be null at this point: in the component modes items are drawn only for an
    // existing target, and without items the method has returned earlier.
    if (result.valid && mode != SelectionMode::Object)
        result.nodeId = target->id;
    return result;
}

// Draws lists of vertices through one shared stream buffer, in the same order as performPick:
// depth-only occluders, then items. The caller provides the bound target, viewport, depth and
// blend state.
void Viewport::drawPickGeometry(const std::vector<PickVertex> &occluders,
                                const std::vector<PickVertex> &items, PickItemMode itemMode,
                                const Mat4 &viewProjection, int width, int height, qreal dpr)
{
    if (!ensurePickProgram())
        return;
    m_pickProgram->bind();
    m_pickProgram->setUniformValue("uViewProjection", toQtMatrix(viewProjection));
    m_pickProgram->setUniformValue("uViewport", QVector2D(float(width), float(height)));
    m_pickProgram->setUniformValue("uLineWidth", float(kPickLineWidth * dpr));
    m_pickProgram->setUniformValue("uPointSize", float(kPickPointSize * dpr));
    m_pickProgram->setUniformValue("uEdgeMode", 0);
    // The model matrix is the identity, so the vertices must already be in world space.
    m_pickProgram->setUniformValue("uModel", QMatrix4x4());
    m_pickProgram->setUniformValue("uUniformColour", 0);
    glBindVertexArray(m_pickVao);
    glBindBuffer(GL_ARRAY_BUFFER, m_pickVbo);
    if (!occluders.empty()) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(occluders.size() * sizeof(PickVertex)),
                     occluders.data(), GL_STREAM_DRAW);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(occluders.size()));
        glDisable(GL_POLYGON_OFFSET_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // Switched on only after the occluders, which have to go through the shader as plain
    // triangles. The lines are drawn as triangles too, so the caller must pass each one already
    // split into corner vertices.
    if (itemMode == PickThickLines)
        m_pickProgram->setUniformValue("uEdgeMode", 1);
    // The item data replaces the occluders in the same buffer. That is allowed because their draw
    // call has already been issued, and GL keeps the old contents for it.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(items.size() * sizeof(PickVertex)), items.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(itemMode == PickPoints ? GL_POINTS : GL_TRIANGLES, 0, GLsizei(items.size()));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_pickProgram->release();
}

// Makes sure the buffer has GL objects with the layout asked for. The two layouts differ in their
// attributes, so an item buffer that goes from vertices to edges is deleted and built anew, while
// a refill with the same layout keeps its objects.
void Viewport::preparePickBuffer(PickBuffer &buffer, bool edges)
{
    if (buffer.vao && buffer.edges == edges)
        return;
    if (buffer.vao) {
        glDeleteVertexArrays(1, &buffer.vao);
        glDeleteBuffers(1, &buffer.vbo);
        if (buffer.ebo)
            glDeleteBuffers(1, &buffer.ebo);
        buffer.ebo = 0;
    }
    glGenVertexArrays(1, &buffer.vao);
    glGenBuffers(1, &buffer.vbo);
    buffer.edges = edges;
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    // Attributes a layout lacks read the default (0, 0, 0, 1).
    if (edges) {
        glGenBuffers(1, &buffer.ebo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.ebo); // recorded in the vertex array
    } else {
        const GLsizei stride = sizeof(PickPoint);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(2);
        // The bytes are normalised, so 44 reaches the shader as 44/255 and comes out as 44 again
        // in an eight-bit target. The offset 12 skips the three position floats.
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void *>(12));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Uploads points that already carry their ids. An empty list leaves a count of 0, which the
// drawing loop skips. The caller sets the key afterwards, and the build counter rises by one per
// refill.
void Viewport::fillPickBuffer(PickBuffer &buffer, const std::vector<PickPoint> &points)
{
    preparePickBuffer(buffer, false);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(points.size() * sizeof(PickPoint)),
                 points.empty() ? nullptr : points.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer.count = GLsizei(points.size());
    ++m_pickBuildCount;
}

void Viewport::fillEdgePickBuffer(PickBuffer &buffer, const QList<Vec3> &positions,
                                  const std::vector<quint32> &indices)
{
    static_assert(sizeof(Vec3) == 12, "positions are uploaded as packed floats");
    preparePickBuffer(buffer, true);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(Vec3)),
                 positions.isEmpty() ? nullptr : positions.constData(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The element buffer binding belongs to the vertex array, so the array must be bound for the
    // upload to reach this buffer's own index storage.
    glBindVertexArray(buffer.vao);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(quint32)),
                 indices.empty() ? nullptr : indices.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
    // The count is in edges: ten indices make 5. Without positions it is forced to 0, because the
    // substituted index 0 would then point at nothing.
    buffer.count = positions.isEmpty() ? 0 : GLsizei(indices.size() / 2);
    ++m_pickBuildCount;
}

// Needs a current context. Resetting each buffer to its default also clears its key, so a cache
// that is used again is filled afresh.
void Viewport::releasePickCache(PickCache &cache)
{
    for (PickBuffer *b : {&cache.triangles, &cache.items}) {
        deleteIndexedArray(b->vao, b->vbo, b->ebo);
        *b = PickBuffer();
    }
    cache.edges.clear();
}

// May be called with or without a current context: it makes the context current when needed and
// gives it up again only if it did so itself. Before the GL functions are ready, only the table is
// emptied.
void Viewport::dropPickCaches()
{
    const bool wasCurrent = QOpenGLContext::currentContext() == context();
    if (m_functionsReady && context() && !wasCurrent)
        makeCurrent();
    if (m_functionsReady)
        for (PickCache &cache : m_pickCaches)
            releasePickCache(cache);
    m_pickCaches.clear();
    if (m_functionsReady && context() && !wasCurrent)
        doneCurrent();
}

// Removes the buffers of nodes that are gone, hidden or no longer meshes; a node shown again is
// uploaded anew at the next pick. The caller must have the context current. Erasing yields the
// next iterator, so the loop advances only when it keeps an entry.
void Viewport::dropStalePickCaches()
{
    for (auto it = m_pickCaches.begin(); it != m_pickCaches.end();) {
        const SceneNodePtr node = m_scene ? m_scene->node(it.key()) : SceneNodePtr();
        if (!node || !node->visible || node->kind != NodeKind::Mesh) {
            if (m_functionsReady)
                releasePickCache(*it);
            it = m_pickCaches.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- applying a selection -----------------------------------------------------------------

void Viewport::applyPickResult(const PickResult &r, bool add, bool toggle)
{
    if (!m_scene)
        return;
    const SelectionMode mode = m_scene->selectionMode();
    if (mode != SelectionMode::Object) {
        if (!m_scene->editTargetNode())
            return;
        // A click on empty space clears the selection, but with Shift or Ctrl held it changes
        // nothing, so a missed click does not lose a selection built up so far.
        if (!r.valid) {
            if (!add && !toggle)
                m_scene->clearEditSelection();
            return;
        }
        // With a modifier the current selection is the starting point. Without one it starts
        // empty, so the element clicked becomes the whole selection.
        EditSelection selection = (add || toggle) ? m_scene->editSelection() : EditSelection();
        auto apply = [toggle](auto &set, auto value) {
            // Only toggling removes. Adding an element that is already selected leaves the set as
            // it was.
            if (toggle && set.contains(value))
                set.remove(value);
            else
                set.insert(value);
        };
        if (mode == SelectionMode::Vertex && r.vertex >= 0)
            apply(selection.vertices, r.vertex);
        else if (mode == SelectionMode::Edge && r.edge != 0)
            apply(selection.edges, r.edge);
        else if (mode == SelectionMode::Face && r.face >= 0)
            apply(selection.faces, r.face);
        m_scene->setEditSelection(selection);
        return;
    }
    if (!r.valid) {
        if (!add && !toggle)
            m_scene->clearObjectSelection();
        return;
    }
    QSet<QString> ids;
    const SceneNodePtr activeNode = m_scene->activeNode();
    QString active = activeNode ? activeNode->id : QString();
    for (const SceneNodePtr &node : m_scene->selectedNodes())
        ids.insert(node->id);
    // Toggle is tested before add, so with Ctrl and Shift together the click toggles, as in the
    // component modes.
    if (toggle) {
        if (ids.contains(r.nodeId)) {
            ids.remove(r.nodeId);
            // Taking A out of {A, B} while A is active makes B active. Taking out B leaves A
            // active.
            active = activeAfter(ids, active);
        } else {
            ids.insert(r.nodeId);
            active = r.nodeId;
        }
    } else if (add) {
        ids.insert(r.nodeId);
        active = r.nodeId;
    } else {
        ids = {r.nodeId};
        active = r.nodeId;
    }
    m_scene->setSelectedNodes(ids, active);
}

void Viewport::boxSelect(const QRectF &rect, bool add, bool toggle)
{
    if (!m_scene)
        return;
    const QRectF r = rect.normalized();
    // A band is ignored only if it is under two pixels both ways; one of 1 by 50 still selects.
    if (r.width() < 2.0 && r.height() < 2.0)
        return;
    const QSize viewSize = size();
    // Elements are judged by projected points alone, with no depth test, so a box also selects
    // what lies hidden behind a surface. A point that cannot be projected counts as outside.
    auto inside = [&](const Vec3 &world) {
        QPointF screen;
        return m_camera.projectToScreen(world, viewSize, screen) && r.contains(screen);
    };
    const SelectionMode mode = m_scene->selectionMode();
    if (mode != SelectionMode::Object) {
        const SceneNodePtr target = m_scene->editTargetNode();
        if (!target)
            return;
        const Mesh &mesh = target->mesh;
        const Mat4 world = m_scene->worldMatrix(target->id);
        const int n = int(mesh.positions.size());
        EditSelection selection = (add || toggle) ? m_scene->editSelection() : EditSelection();
        int hits = 0;
        // The hit count includes elements that toggling removes, so the message tells how many
        // were inside the box and not how many are selected.
        auto apply = [toggle, &hits](auto &set, auto value) {
            ++hits;
            if (toggle && set.contains(value))
                set.remove(value);
            else
                set.insert(value);
        };
        if (mode == SelectionMode::Vertex) {
            for (int i = 0; i < n; ++i)
                if (inside(world.transformPoint(mesh.positions[i])))
                    apply(selection.vertices, i);
        } else if (mode == SelectionMode::Edge) {
            for (const MeshEdge &e : mesh.buildEdges()) {
                if (e.a < 0 || e.b < 0 || e.a >= n || e.b >= n)
                    continue;
                // An edge counts by its midpoint: one that crosses the box with its middle outside
                // is not taken. Faces are judged by their centre in the same way.
                const Vec3 mid = (mesh.positions[e.a] + mesh.positions[e.b]) * 0.5f;
                if (inside(world.transformPoint(mid)))
                    apply(selection.edges, edgeKey(e.a, e.b));
            }
        } else {
            for (int f = 0; f < int(mesh.faces.size()); ++f)
                if (inside(world.transformPoint(mesh.faceCenter(f))))
                    apply(selection.faces, f);
        }
        // Set even without a hit, so an empty box drawn without modifiers clears the selection.
        m_scene->setEditSelection(selection);
        emit statusMessage(QStringLiteral("框选元素：%1").arg(hits));
        return;
    }

    QSet<QString> ids;
    if (add || toggle)
        for (const SceneNodePtr &node : m_scene->selectedNodes())
            ids.insert(node->id);
    int hits = 0;
    for (const SceneNodePtr &node : m_scene->visibleMeshNodes()) {
        const AABB box = displayBoundsOfNode(node->id);
        if (!box.isValid())
            continue;
        // The centre is tried first, then up to eight corners, stopping at the first hit. The bits
        // of c choose minimum or maximum per axis: c = 5 takes maximum x, minimum y and maximum z.
        // A small band that lies between these points does not select the object.
        bool hit = inside((box.min + box.max) * 0.5f);
        for (int c = 0; c < 8 && !hit; ++c)
            hit = inside(Vec3(c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y,
                              c & 4 ? box.max.z : box.min.z));
        if (!hit)
            continue;
        ++hits;
        if (toggle && ids.contains(node->id))
            ids.remove(node->id);
        else
            ids.insert(node->id);
    }
    const SceneNodePtr activeNode = m_scene->activeNode();
    // A box does not name a new active object. The old one is kept if it is still in the set,
    // otherwise one from the set takes over.
    m_scene->setSelectedNodes(ids, activeAfter(ids, activeNode ? activeNode->id : QString()));
    emit statusMessage(QStringLiteral("框选：%1 个对象").arg(hits));
}

void Viewport::selectEdgeLoop()
{
    growEdgeSelection(QStringLiteral("边循环"), expandEdgeLoop);
}

void Viewport::selectEdgeRing()
{
    growEdgeSelection(QStringLiteral("边环"), expandEdgeRing);
}

// Shared by loop and ring selection, which differ only in the expansion function and the tool name
// in the messages. Each condition that is not met is reported in the status line and leaves the
// selection untouched.
void Viewport::growEdgeSelection(const QString &tool,
                                 QSet<quint64> (*expand)(const Mesh &, const QSet<quint64> &))
{
    if (!m_scene)
        return;
    if (m_scene->selectionMode() != SelectionMode::Edge) {
        emit statusMessage(QStringLiteral("%1需要在边选择模式下使用").arg(tool));
        return;
    }
    const SceneNodePtr target = m_scene->editTargetNode();
    if (!target) {
        emit statusMessage(QStringLiteral("没有可编辑的网格对象"));
        return;
    }
    EditSelection selection = m_scene->editSelection();
    if (selection.edges.isEmpty()) {
        emit statusMessage(QStringLiteral("请先选择至少一条边"));
        return;
    }
    // The returned set replaces the selected edges, while the vertices and faces in the copied
    // selection stay as they were. The message gives the size of the new set, not the number of
    // edges gained.
    selection.edges = expand(target->mesh, selection.edges);
    m_scene->setEditSelection(selection);
    emit statusMessage(QStringLiteral("%1：%2 条边").arg(tool).arg(selection.edges.size()));
}

} // namespace kr

// The transform gizmo: a screen-space handle drawn with QPainter over the GL image, hit-tested
// against projected axes or rings, that turns one mouse drag into one undoable transform
// command of the selected top-level objects, updated live while the drag goes on.
#include "viewport/Viewport.h"

#include "scene/NodeCommands.h"
#include "scene/Scene.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// On-screen length of a move or scale axis, in pixels. gizmoWorldSize() turns it into world units,
// so the handle keeps about the same size at any zoom.
constexpr float kGizmoPixels = 94.0f;
constexpr float kRingFraction = 0.7659575f; // 72 of the 94 pixels
constexpr double kHitPixels = 9.0;
const QColor kAxisColours[3] = {QColor(240, 98, 98), QColor(101, 213, 122),
                                QColor(95, 150, 255)};
const QColor kHoverColour(255, 209, 102);

// Projects p onto the line through a and b, then clamps to the segment so that the ends behave
// like round caps. With a (0,0), b (10,0) and p (13,4), t is 1.3, clamped to 1, the nearest point
// is (10,0) and the result is 5.
double pointSegmentDistance(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    // A segment that projects to a single point would divide by zero below, so the distance to
    // that point is used.
    if (lengthSquared <= 1e-9)
        return std::hypot(p.x() - a.x(), p.y() - a.y());
    const double t = std::clamp(QPointF::dotProduct(p - a, ab) / lengthSquared, 0.0, 1.0);
    const QPointF q = a + ab * t;
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}

// Rounds halves away from zero.
double roundAway(double v)
{
    // Mirroring negative values gives both drag directions the same snapping: -2.5 becomes
    // -floor(3.0) = -3, while a plain floor(v + 0.5) would give -2.
    return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// Gives the unit direction, within the plane, from origin to the point where the ray hits. It
// returns false and leaves inPlane untouched when the ray runs nearly parallel to the plane, the
// hit is not in front of the ray, or the hit falls on origin and so has no direction.
bool rayPlane(const Ray &ray, const Vec3 &origin, const Vec3 &normal, Vec3 &inPlane)
{
    const float denominator = ray.direction.dot(normal);
    if (std::fabs(denominator) <= 1e-5f)
        return false;
    const float t = (origin - ray.origin).dot(normal) / denominator;
    // Written as a negated comparison so that NaN is rejected too; t <= 1e-5f would let it
    // through.
    if (!(t > 1e-5f))
        return false;
    Vec3 v = ray.origin + ray.direction * t - origin;
    // Removes the small part along the normal that float rounding leaves, so angles measured from
    // this vector stay in the plane.
    v -= normal * v.dot(normal);
    if (!(v.lengthSquared() > 1e-8f))
        return false;
    inPlane = v.normalized();
    return true;
}

// The matrix is stored column by column, so column c starts at element c * 4. For a world matrix,
// columns 0 to 2 are the object's axes, scale included.
Vec3 column(const Mat4 &m, int c)
{
    return Vec3(m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]);
}

bool transformFinite(const Transform &t)
{
    for (const Vec3 &v : {t.position, t.rotation, t.scale})
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return false;
    return true;
}

} // namespace

// Works out where the gizmo sits and which way its axes point; drawing, hit-testing and the start
// of a drag share it, so they agree. It fails when no selected node is unlocked, since there would
// be nothing to drag.
bool Viewport::gizmoFrame(Vec3 &origin, Vec3 axes[3]) const
{
    if (!m_scene)
        return false;
    const QList<SceneNodePtr> selected = m_scene->selectedNodes();
    SceneNodePtr firstUnlocked;
    for (const SceneNodePtr &node : selected)
        if (node && !node->locked) {
            firstUnlocked = node;
            break;
        }
    if (!firstUnlocked)
        return false;
    // The active node sets the position and the local axes; the first unlocked node stands in when
    // there is no active one.
    SceneNodePtr reference = m_scene->activeNode();
    if (!reference)
        reference = firstUnlocked;
    const Mat4 world = m_scene->worldMatrix(reference->id);
    const Vec3 refOrigin = world.transformPoint(Vec3(0, 0, 0));
    origin = refOrigin;
    if (m_pivotMode == PivotMode::Median) {
        const AABB box = displayBoundsForSelection();
        // With no valid bounds the origin stays at the reference node. Otherwise it is the box
        // centre: corners (0,0,0) and (4,2,0) give (2,1,0).
        if (box.isValid())
            origin = (box.min + box.max) * 0.5f;
    }
    axes[0] = Vec3(1, 0, 0);
    axes[1] = Vec3(0, 1, 0);
    axes[2] = Vec3(0, 0, 1);
    if (m_transformSpace == TransformSpace::Local) {
        const Vec3 c[3] = {column(world, 0), column(world, 1), column(world, 2)};
        // A column flattened by zero scale has no direction to normalise. One such column makes
        // the whole frame keep the world axes, rather than mixing local and world directions.
        if (c[0].lengthSquared() > 1e-8f && c[1].lengthSquared() > 1e-8f &&
            c[2].lengthSquared() > 1e-8f)
            for (int i = 0; i < 3; ++i)
                axes[i] = c[i].normalized();
    }
    return true;
}

bool Viewport::gizmoVisible() const
{
    if (!m_scene || m_scene->selectionMode() != SelectionMode::Object ||
        m_scene->selectedNodes().isEmpty())
        return false;
    Vec3 origin, axes[3];
    return gizmoFrame(origin, axes);
}

float Viewport::gizmoWorldSize() const
{
    // The lower bound keeps the size above zero, so that origin and tip stay distinct points in
    // world space.
    return std::max(kGizmoPixels * m_camera.pixelWorldScale(size()), 1e-4f);
}

// Samples a circle around one axis, in the plane of the other two. The list is open, with the
// first point not repeated at the end, so callers close it themselves. Bad arguments or a missing
// frame give an empty list.
QList<Vec3> Viewport::rotationRingWorld(int axis, int segments) const
{
    QList<Vec3> ring;
    Vec3 origin, axes[3];
    if (axis < 0 || axis > 2 || segments <= 0 || !gizmoFrame(origin, axes))
        return ring;
    // Taking the next two axes in cyclic order makes the angle grow in the positive sense about w:
    // axis 1 (Y) uses Z as u and X as v.
    const Vec3 u = axes[(axis + 1) % 3], v = axes[(axis + 2) % 3], w = axes[axis];
    const float r = kRingFraction * gizmoWorldSize();
    ring.reserve(segments);
    for (int i = 0; i < segments; ++i) {
        const float theta = float(i) * 2.0f * float(M_PI) / float(segments);
        ring.append(origin + u * (r * std::cos(theta)) + v * (r * std::sin(theta)) + w * 1e-4f);
    }
    return ring;
}

// Returns the axis index nearest to p on screen, or -1 when none is close enough.
int Viewport::hitGizmoAxis(const QPointF &p) const
{
    Vec3 origin, axes[3];
    QPointF o;
    if (!gizmoFrame(origin, axes) || !m_camera.projectToScreen(origin, size(), o))
        return -1;
    const float gizmoSize = gizmoWorldSize();
    int best = -1;
    // Starting from the pick radius makes it the cut-off as well: a handle must be closer than 9
    // pixels to win. The strict comparison below gives a tie to the lower axis index.
    double bestDistance = kHitPixels;
    for (int i = 0; i < 3; ++i) {
        double distance = std::numeric_limits<double>::infinity();
        if (m_gizmoMode == GizmoMode::Rotate) {
            const QList<Vec3> ring = rotationRingWorld(i, 48);
            for (qsizetype k = 0; k < ring.size(); ++k) {
                QPointF a, b;
                // The modulo joins the last sample back to the first. A piece with an end that
                // cannot be projected is skipped, so the visible rest of the ring can still be
                // picked.
                if (m_camera.projectToScreen(ring[k], size(), a) &&
                    m_camera.projectToScreen(ring[(k + 1) % ring.size()], size(), b))
                    distance = std::min(distance, pointSegmentDistance(p, a, b));
            }
        } else {
            QPointF tip;
            if (!m_camera.projectToScreen(origin + axes[i] * gizmoSize, size(), tip))
                continue;
            distance = pointSegmentDistance(p, o, tip);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void Viewport::updateGizmoHover(const QPointF &p)
{
    // During a drag the highlighted axis stays the one set by beginGizmoDrag(), even when the
    // pointer passes over another handle.
    if (m_dragging) {
        update();
        return;
    }
    if (!gizmoVisible()) {
        // Clears a highlight left from when the gizmo was visible, and repaints just when
        // something changed, as this runs for pointer movement.
        if (m_gizmoHoverAxis != -1) {
            m_gizmoHoverAxis = -1;
            update();
        }
        unsetCursor();
        return;
    }
    const int axis = hitGizmoAxis(p);
    if (axis != m_gizmoHoverAxis) {
        m_gizmoHoverAxis = axis;
        update();
    }
    if (axis < 0)
        unsetCursor();
    else
        setCursor(m_gizmoMode == GizmoMode::Move     ? Qt::OpenHandCursor
                  : m_gizmoMode == GizmoMode::Rotate ? Qt::CrossCursor
                                                     : Qt::SizeFDiagCursor);
}

// Draws with the same frame, size and projection that hitGizmoAxis() uses, so what is seen matches
// what can be picked. The painter state is saved once here, so each exit after that must restore
// it.
void Viewport::drawGizmo(QPainter &painter)
{
    Vec3 origin, axes[3];
    QPointF o;
    if (!gizmoFrame(origin, axes) || !m_camera.projectToScreen(origin, size(), o))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const float gizmoSize = gizmoWorldSize();
    if (m_gizmoMode == GizmoMode::Rotate) {
        for (int i = 0; i < 3; ++i) {
            const bool hovered = i == m_gizmoHoverAxis;
            const QColor colour = hovered ? kHoverColour : kAxisColours[i];
            QList<Vec3> ring = rotationRingWorld(i, 72);
            // Repeats the first point to close the loop, because drawPolyline() does not join the
            // ends.
            if (!ring.isEmpty())
                ring.append(ring.first());
            // A point that cannot be projected ends the current run, so no straight line is drawn
            // across the gap. If points 10 to 20 of the 73 fail, the runs are 0 to 9 and 21 to 72.
            // Further failures in a row find the last run empty and add nothing.
            QList<QPolygonF> runs(1);
            for (const Vec3 &point : ring) {
                QPointF s;
                if (m_camera.projectToScreen(point, size(), s))
                    runs.last().append(s);
                else if (!runs.last().isEmpty())
                    runs.append(QPolygonF());
            }
            for (const QPolygonF &run : runs) {
                if (run.size() < 2)
                    continue;
                // The wide translucent dark stroke goes first and the narrower coloured one over
                // it, which leaves an outline that stands out against light and dark images.
                painter.setPen(QPen(QColor(0, 0, 0, 100), hovered ? 5.0 : 4.0, Qt::SolidLine,
                                    Qt::RoundCap, Qt::RoundJoin));
                painter.drawPolyline(run);
                painter.setPen(QPen(colour, hovered ? 2.9 : 2.1, Qt::SolidLine, Qt::RoundCap,
                                    Qt::RoundJoin));
                painter.drawPolyline(run);
            }
        }
        painter.setPen(QPen(QColor(231, 237, 245, 130), 1.0));
        painter.setBrush(QColor(16, 19, 24, 190));
        painter.drawEllipse(o, 3.0, 3.0);
        painter.restore();
        return;
    }
    static const char *const labels[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        QPointF tip;
        if (!m_camera.projectToScreen(origin + axes[i] * gizmoSize, size(), tip))
            continue;
        const QPointF d = tip - o;
        const double length = std::hypot(d.x(), d.y());
        // An axis pointing almost straight at the viewer shrinks to a dot. Skipping it also keeps
        // d / length below from dividing by nearly zero.
        if (length < 1.0)
            continue;
        const bool hovered = i == m_gizmoHoverAxis;
        const QColor colour = hovered ? kHoverColour : kAxisColours[i];
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, 105), hovered ? 5.2 : 4.0, Qt::SolidLine,
                            Qt::RoundCap, Qt::BevelJoin));
        painter.drawLine(o, tip);
        painter.setPen(QPen(colour, hovered ? 2.7 : 2.0, Qt::SolidLine, Qt::RoundCap,
                            Qt::BevelJoin));
        painter.drawLine(o, tip);
        if (m_gizmoMode == GizmoMode::Scale) {
            const double half = hovered ? 5.0 : 4.0;
            painter.setPen(QPen(QColor(16, 19, 24, 180), 1.2, Qt::SolidLine, Qt::SquareCap,
                                Qt::BevelJoin));
            painter.setBrush(colour);
            painter.drawRoundedRect(QRectF(tip.x() - half, tip.y() - half, 2 * half, 2 * half),
                                    1.5, 1.5);
        } else if (length > 13.0) {
            // u runs along the shaft and n across it. The arrowhead starts 13 pixels back from the
            // tip and is 10 pixels wide there; on a shaft of 13 pixels or less it would reach back
            // past the origin, so it is left out.
            const QPointF u = d / length;
            const QPointF n(-u.y(), u.x());
            const QPointF base = tip - u * 13.0;
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawPolygon(QPolygonF({tip, base + n * 5.0, base + n * 1.4, base - n * 1.4,
                                           base - n * 5.0}));
        }
        // On short axes the letters would crowd together around the centre, so they are dropped.
        if (length > 24.0) {
            QFont font(QStringLiteral("Microsoft YaHei UI"), 8);
            font.setWeight(QFont::Bold);
            painter.setFont(font);
            painter.setPen(QColor(15, 18, 23, 210));
            // A dark copy one pixel lower acts as a shadow under the coloured letter.
            painter.drawText(tip + QPointF(6, 1), QString::fromLatin1(labels[i]));
            painter.setPen(colour);
            painter.drawText(tip + QPointF(6, 0), QString::fromLatin1(labels[i]));
        }
    }
    painter.setPen(QPen(QColor(231, 237, 245, 150), 1.2, Qt::SolidLine, Qt::SquareCap,
                        Qt::BevelJoin));
    painter.setBrush(QColor(231, 138, 58, 230));
    // Drawn after the axes so that the dot covers the point where the shafts meet.
    painter.drawEllipse(o, 3.2, 3.2);
    painter.restore();
}

// Takes a snapshot of the frame, the nodes and their matrices at the press. updateGizmoDrag()
// works from this snapshot and not from the previous step, so rounding errors do not build up
// during a drag.
void Viewport::beginGizmoDrag(const QPointF &p, int axis)
{
    Vec3 origin, axes[3];
    if (!m_scene || axis < 0 || axis > 2 || !gizmoFrame(origin, axes))
        return;
    const QList<SceneNodePtr> selected = m_scene->selectedNodes();
    QSet<QString> selectedIds;
    for (const SceneNodePtr &node : selected)
        if (node)
            selectedIds.insert(node->id);
    m_dragIds.clear();
    m_dragStartTransforms.clear();
    m_dragParentWorlds.clear();
    m_dragStartWorlds.clear();
    for (const SceneNodePtr &node : selected) {
        if (!node || node->locked)
            continue;
        // A node with a selected ancestor is left out because it follows that ancestor's
        // transform; dragging it as well would apply the change twice.
        bool ancestorSelected = false;
        // Remembers visited ids so that a loop in the parent links ends the walk instead of
        // hanging.
        QSet<QString> seen;
        for (QString parent = node->parentId; !parent.isEmpty() && !seen.contains(parent);) {
            seen.insert(parent);
            if (selectedIds.contains(parent)) {
                ancestorSelected = true;
                break;
            }
            const SceneNodePtr parentNode = m_scene->node(parent);
            parent = parentNode ? parentNode->parentId : QString();
        }
        if (ancestorSelected)
            continue;
        // These four lists run in parallel: index i means the same node in each, so they must be
        // filled and cleared together.
        m_dragIds.append(node->id);
        m_dragStartTransforms.append(node->transform);
        m_dragParentWorlds.append(m_scene->parentWorldMatrix(node->id));
        m_dragStartWorlds.append(m_scene->worldMatrix(node->id));
    }
    // Leaves before m_dragging is set, so this press does not start a drag.
    if (m_dragIds.isEmpty()) {
        emit statusMessage(QStringLiteral("所选对象均已锁定"));
        return;
    }
    m_dragOrigin = origin;
    for (int i = 0; i < 3; ++i)
        m_dragAxes[i] = axes[i];
    // Kept for the whole drag, so the ratio between pointer travel and distance does not shift if
    // the gizmo's size changes.
    m_dragGizmoSize = gizmoWorldSize();
    m_dragAxis = axis;
    m_dragStartPos = p;
    m_dragCommand = nullptr;
    m_dragRecorded = false;

    QPointF a, b;
    // Records how the axis lies on screen, for turning pointer travel into movement along it. An
    // axis from (100,100) to (180,100) gives direction (1,0) and length 80.
    if (m_camera.projectToScreen(origin, size(), a) &&
        m_camera.projectToScreen(origin + axes[axis] * m_dragGizmoSize, size(), b)) {
        const QPointF d = b - a;
        const double length = std::hypot(d.x(), d.y());
        m_dragScreenDir = length <= 1e-9 ? QPointF(1, 0) : d / length;
        // The floor of 4 pixels stops an axis seen nearly end-on from turning a tiny pointer
        // movement into a huge change.
        m_dragScreenLength = std::max(length, 4.0);
    } else {
        // When the axis cannot be projected, horizontal travel drives the drag, with the nominal
        // gizmo length as its scale.
        m_dragScreenDir = QPointF(1, 0);
        m_dragScreenLength = kGizmoPixels;
    }
    m_hasDragStartVector = false;
    // Rotation measures from the point grabbed on the ring's plane. If the ray gives no usable
    // hit, the flag stays false and updateGizmoDrag() uses the angle on screen.
    if (m_gizmoMode == GizmoMode::Rotate)
        m_hasDragStartVector = rayPlane(m_camera.rayFromScreen(p, size()), origin, axes[axis],
                                        m_dragStartVector);
    m_dragging = true;
    m_gizmoHoverAxis = axis;
    setCursor(Qt::ClosedHandCursor);
    qInfo("gizmo drag begin axis=%d mode=%d nodes=%d", axis, int(m_gizmoMode),
          int(m_dragIds.size()));
    update();
}

// Turns the total pointer travel since the press into one world-space change, applies it to the
// starting transforms, and hands the result to the undo command.
void Viewport::updateGizmoDrag(const QPointF &p)
{
    if (!m_dragging || !m_scene || m_dragIds.isEmpty())
        return;
    const Vec3 a = m_dragAxes[m_dragAxis];
    if (!(a.lengthSquared() > 1e-16f))
        return;
    const Vec3 axis = a.normalized();
    const QPointF moved = p - m_dragStartPos;
    // Pointer travel along the axis as a fraction of its length on screen: 40 pixels along an
    // 80-pixel axis gives 0.5, and travel across the axis counts for nothing.
    const double s = QPointF::dotProduct(moved, m_dragScreenDir) / std::max(m_dragScreenLength, 4.0);

    Mat4 delta;
    Vec3 translation;
    if (m_gizmoMode == GizmoMode::Move) {
        double distance = s * m_dragGizmoSize;
        // Snaps the distance moved, not the final position, so an object off the grid keeps its
        // offset. With a step of 0.5, a distance of 0.8 becomes 0.5 * round(1.6) = 1.0.
        if (m_gridSnapEnabled && m_gridSnapStep > 1e-8)
            distance = m_gridSnapStep * roundAway(distance / m_gridSnapStep);
        if (std::fabs(distance) < 1e-7)
            return;
        translation = axis * float(distance);
    } else if (m_gizmoMode == GizmoMode::Scale) {
        // Dragging outward by one full axis length doubles the size, and half a length inward
        // halves it. Snapping here goes by tenths, whatever the grid step: 1.26 becomes 1.3.
        double factor = s + 1.0;
        if (m_gridSnapEnabled)
            factor = roundAway(factor * 10.0) / 10.0;
        // Limits the factor to 0.01 to 1000, so dragging back past the origin can neither flatten
        // the object to zero nor mirror it.
        if (factor >= 1000.0)
            factor = 1000.0;
        else if (factor <= 0.01)
            factor = 0.01;
        else if (std::fabs(factor - 1.0) <= 1e-5)
            return;
        Mat4 basis, diagonal;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                basis(r, c) = m_dragAxes[c][r];
        diagonal(m_dragAxis, m_dragAxis) = float(factor);
        // Read from the right: go into the gizmo's axes, scale along the dragged one, and return.
        // The transpose serves as the inverse because the axes are unit length and perpendicular.
        delta = basis * diagonal * basis.transposed();
    } else {
        double angle = 0.0;
        Vec3 current;
        if (m_hasDragStartVector &&
            rayPlane(m_camera.rayFromScreen(p, size()), m_dragOrigin, m_dragAxes[m_dragAxis],
                     current)) {
            const float c = std::clamp(m_dragStartVector.dot(current), -1.0f, 1.0f);
            // The cross product along the axis gives the sine and the dot product the cosine, so
            // atan2 yields a signed angle over the full circle. The factor 57.295776 converts
            // radians to degrees.
            angle = std::atan2(m_dragStartVector.cross(current).dot(axis), c) * 57.295776;
        }
        // Falls back to the angle swept on screen around the gizmo's centre, for instance when the
        // ring is seen edge-on and the ray misses its plane.
        if (std::fabs(angle) < 1e-6) {
            QPointF o;
            if (!m_camera.projectToScreen(m_dragOrigin, size(), o))
                return;
            const QPointF now = p - o, start = m_dragStartPos - o;
            angle = (std::atan2(now.y(), now.x()) - std::atan2(start.y(), start.x())) *
                    57.295776;
            // Brings the difference into the range above -180 up to 180. Crossing the atan2 seam
            // from 170 to -170 gives -340, which becomes a turn of 20.
            while (angle > 180.0)
                angle -= 360.0;
            while (angle <= -180.0)
                angle += 360.0;
        }
        // Snaps the turn since the press, not the object's final angle: with a step of 15, a turn
        // of 22.5 becomes 30.
        if (m_angleSnapEnabled && m_angleSnapDegrees > 1e-8)
            angle = m_angleSnapDegrees * roundAway(angle / m_angleSnapDegrees);
        if (std::fabs(angle) <= 1e-6)
            return;
        delta = Mat4::rotation(Quat::fromAxisAngle(axis, float(angle / 57.295776)));
    }

    QList<Transform> transforms;
    bool changed = false;
    for (qsizetype i = 0; i < m_dragIds.size(); ++i) {
        const Transform &start = m_dragStartTransforms[i];
        Transform next = start;
        Mat4 parentInverse;
        // A parent with zero scale on an axis has no inverse; an identity matrix then treats the
        // world change as if it were local.
        if (!m_dragParentWorlds[i].invert(parentInverse))
            parentInverse = Mat4();
        if (m_gizmoMode == GizmoMode::Move) {
            // The movement is in world space but the position is relative to the parent. Under a
            // parent scaled by 2, a world move of 4 adds 2 to the local position.
            next.position = start.position + parentInverse.transformVector(translation);
        } else {
            const Vec3 pivot = m_pivotMode == PivotMode::Individual
                                   ? m_dragStartWorlds[i].translationPart()
                                   : m_dragOrigin;
            // Moves the pivot to the world origin, applies the change, and moves back. Individual
            // mode turns or scales each node about its own starting origin; other modes share the
            // gizmo's.
            const Mat4 about = Mat4::translation(pivot) * delta * Mat4::translation(-pivot);
            const Mat4 local = parentInverse * (about * m_dragStartWorlds[i]);
            next.position = local.translationPart();
            Mat4 rotation;
            // Splits the local matrix back into scale and rotation: a column's length is the scale
            // and its direction the rotated axis. Column (0,3,0) gives scale 3 and direction
            // (0,1,0). A near-zero column gets scale 0 and skips the division.
            for (int c = 0; c < 3; ++c) {
                const Vec3 col = column(local, c);
                const float length = col.length();
                next.scale[c] = length > 1e-8f ? length : 0.0f;
                const Vec3 unit = length > 1e-8f ? col / length : Vec3(0, 0, 0);
                for (int r = 0; r < 3; ++r)
                    rotation(r, c) = unit[r];
            }
            next.rotation = Quat::fromRotationMatrix(rotation.m).toEulerDegrees();
        }
        // A node whose result is NaN or infinite keeps its starting transform, while the others
        // still change.
        if (!transformFinite(next))
            next = start;
        changed = changed || next != start;
        transforms.append(next);
    }
    if (!changed)
        return;
    // Later steps rewrite the command already on the stack and run it again, so the scene follows
    // the pointer while undo still sees a single step from start to end.
    if (m_dragCommand) {
        m_dragCommand->setAfterTransforms(transforms);
        m_dragCommand->redo();
    } else {
        // The scene is changed through the command, so without a stack the objects stay where they
        // are.
        if (!m_undoStack) {
            emit statusMessage(QStringLiteral("撤销栈不可用，无法执行 gizmo 变换"));
            return;
        }
        QList<TransformNodesCommand::Entry> entries;
        for (qsizetype i = 0; i < m_dragIds.size(); ++i)
            entries.append({m_dragIds[i], m_dragStartTransforms[i], transforms[i]});
        const QString text = m_gizmoMode == GizmoMode::Move     ? QStringLiteral("移动对象")
                             : m_gizmoMode == GizmoMode::Rotate ? QStringLiteral("旋转对象")
                             : m_gizmoMode == GizmoMode::Scale  ? QStringLiteral("缩放对象")
                                                                : QStringLiteral("变换对象");
        m_dragCommand = new TransformNodesCommand(m_scene, entries, text);
        // push() takes ownership and calls redo() at once, which applies this first step.
        // m_dragCommand merely borrows the pointer for the rest of the drag.
        m_undoStack->push(m_dragCommand);
        m_dragRecorded = true;
    }
    qInfo("gizmo drag update mode=%d axis=%d hasCommand=%d", int(m_gizmoMode), m_dragAxis,
          int(m_dragCommand != nullptr));
    update();
}

// Nothing needs committing here, since the command on the stack already holds the last transforms.
// Dropping the borrowed pointer makes the next drag push its own command.
void Viewport::endGizmoDrag()
{
    if (!m_dragging)
        return;
    // Copied before the reset below, because the log and the status message still need it. A press
    // and release without any change pushes no command and so shows no message.
    const bool recorded = m_dragRecorded;
    m_dragging = false;
    m_dragCommand = nullptr;
    m_dragRecorded = false;
    m_gizmoHoverAxis = -1;
    m_dragAxis = -1;
    unsetCursor();
    qInfo("gizmo drag end recorded=%d", int(recorded));
    if (recorded)
        emit statusMessage(QStringLiteral("变换已记录到撤销栈（Ctrl+Z 可撤销）"));
    update();
}

} // namespace kr

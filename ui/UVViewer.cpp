/*
 * Paints the whole view anew on each paint event: title, checkerboard, faces, frame with quarter
 * lines, footer, in that order, so later layers lie on top. Nothing is cached between paints; the
 * scene's signals only schedule an update. uvKindOf() decides once per paint where the UVs come
 * from, and layoutSquare() yields the square that the checkerboard, the UV mapping and the frame
 * share. Without an active mesh node, painting ends after a prompt.
 */
#include "ui/UVViewer.h"

#include "scene/Scene.h"

#include <QPainter>
#include <QPolygonF>

namespace kr {

namespace {

const QString kFontFamily = QStringLiteral("Microsoft YaHei UI");

enum class UvKind { PerCorner, PerVertex, None };

// Per-corner UVs win when both kinds exist. Per-vertex UVs count only if there is exactly one per
// position, so without face UVs a mesh of 8 positions and 6 UVs gives None, as does one with no
// positions.
UvKind uvKindOf(const Mesh &mesh)
{
    if (mesh.hasFaceUVs())
        return UvKind::PerCorner;
    if (!mesh.positions.isEmpty() && mesh.uvs.size() == mesh.positions.size())
        return UvKind::PerVertex;
    return UvKind::None;
}

QString uvKindLabel(UvKind kind)
{
    switch (kind) {
    case UvKind::PerCorner: return QStringLiteral("逐角 UV");
    case UvKind::PerVertex: return QStringLiteral("逐顶点 UV");
    case UvKind::None: break;
    }
    return QStringLiteral("无 UV");
}

// The square that holds the 0..1 UV range, fitted into the space between title and footer.
struct Square {
    int x = 14;
    int y = 38;
    int side = 80;
    int cell = 8;
};

// Leaves 14 pixels at either side, 38 above and 52 below, then centres the largest square that
// fits. For a 340 x 360 widget e is 312 and g is 270, so side is 270, x is 42 / 2 + 14 = 35, y is
// 38 and cell is 270 / 12 = 22. The side does not go below 80, even in a smaller widget.
Square layoutSquare(int w, int h)
{
    Square sq;
    const int e = w - 28;
    const int g = qMax(h - 90, 80);
    if (e > 80) {
        sq.side = qMin(e, g);
        sq.x = (e - sq.side) / 2 + 14;
        sq.y = (g - sq.side) / 2 + 38;
        sq.cell = sq.side < 108 ? 8 : sq.side / 12;
    } else {
        sq.side = 80;
        sq.x = 14;
        sq.y = (g - 80) / 2 + 38;
        sq.cell = 8;
    }
    return sq;
}

QFont viewerFont(int points, bool bold = false)
{
    QFont font(kFontFamily);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

} // namespace

UVViewer::UVViewer(Scene *scene, QWidget *parent) : QWidget(parent), scene(scene)
{
    setObjectName(QStringLiteral("uvViewer"));
    setMinimumHeight(250);
    if (scene) {
        // update() only queues a paint, so several signals in a row can merge into one repaint.
        const auto repaint = [this] { update(); };
        connect(scene, &Scene::selectionChanged, this, repaint);
        connect(scene, &Scene::revisionChanged, this, repaint);
        connect(scene, &Scene::materialsChanged, this, repaint);
        connect(scene, &Scene::structureChanged, this, repaint);
    }
}

void UVViewer::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x12, 0x16, 0x1C));

    painter.setFont(viewerFont(10, true));
    painter.setPen(QColor(0xD8, 0xE0, 0xEA));
    painter.drawText(QRect(QPoint(14, 10), QPoint(w - 15, 33)), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("UV 查看器"));

    painter.setFont(viewerFont(8));
    const QColor muted(0x74, 0x80, 0x90);
    painter.setPen(muted);

    // A null scene ends in the same prompt as a missing node, so the code below may use scene
    // unchecked.
    const SceneNodePtr node = scene ? scene->activeNode() : nullptr;
    if (!node || node->kind != NodeKind::Mesh) {
        painter.drawText(QRect(QPoint(16, 42), QPoint(w - 17, h - 19)), Qt::AlignCenter,
                         QStringLiteral("选择一个网格对象以查看 UV"));
        return;
    }
    const Mesh &mesh = node->mesh;
    const UvKind kind = uvKindOf(mesh);
    const Square sq = layoutSquare(w, h);
    const QRect square(sq.x, sq.y, sq.side, sq.side);

    // Checkerboard; the last row and column are cut at the square's edge.
    for (int row = 0; row * sq.cell < sq.side; ++row) {
        for (int column = 0; column * sq.cell < sq.side; ++column) {
            const QRect cell = QRect(sq.x + column * sq.cell, sq.y + row * sq.cell, sq.cell,
                                     sq.cell)
                                   .intersected(square);
            painter.fillRect(cell, (row + column) % 2 ? QColor(0x15, 0x1A, 0x20)
                                                      : QColor(0x1A, 0x20, 0x28));
        }
    }

    // Keeps the outlines of faces at the UV border off the one-pixel frame drawn later.
    painter.setClipRect(square.adjusted(1, 1, -1, -1));
    const int faceCount = int(mesh.faces.size());
    // Indices the mesh does not have are dropped and duplicates merge, so the footer counts each
    // selected face once. Outside face mode the set stays empty and the count is 0.
    QSet<int> selected;
    if (scene->selectionMode() == SelectionMode::Face) {
        for (int face : scene->editSelection().faces)
            if (face >= 0 && face < faceCount)
                selected.insert(face);
    }

    if (kind != UvKind::None) {
        // faceUVs is indexed by face and corner just like faces, so the two must match in shape.
        // In the per-vertex case a vertex index out of range falls back to (0, 0).
        const auto uvAt = [&](int face, int corner) {
            if (kind == UvKind::PerCorner)
                return mesh.faceUVs[face][corner];
            const int v = mesh.faces[face][corner];
            return v >= 0 && v < mesh.uvs.size() ? mesh.uvs[v] : Vec2(0, 0);
        };
        // V grows upwards but screen y downwards, hence the subtraction. With the square at (35,
        // 38) and side 270, UV (0.5, 0.25) lands at (170, 240.5). Values outside 0..1 are pinned
        // to the square's border.
        const auto toScreen = [&](const Vec2 &uv) {
            const double u = qBound(0.0, double(uv.x), 1.0);
            const double v = qBound(0.0, double(uv.y), 1.0);
            return QPointF(sq.x + u * sq.side, sq.y + sq.side - v * sq.side);
        };
        QPen plainPen(QColor(0x62, 0x87, 0xAD, 190), 0.9, Qt::SolidLine, Qt::SquareCap,
                      Qt::BevelJoin);
        QPen selectedPen(QColor(0xFF, 0x9A, 0x3D), 1.8, Qt::SolidLine, Qt::SquareCap,
                         Qt::BevelJoin);
        const QBrush plainFill(QColor(0x3A, 0x5A, 0x78, 38));
        const QBrush selectedFill(QColor(0xE7, 0x8A, 0x3A, 75));
        QPolygonF polygon;
        // Selected faces are drawn last so that their neighbours' outlines never cover them.
        for (int pass = 0; pass < 2; ++pass) {
            const bool drawSelected = pass == 1;
            if (drawSelected && selected.isEmpty())
                break;
            painter.setPen(drawSelected ? selectedPen : plainPen);
            painter.setBrush(drawSelected ? selectedFill : plainFill);
            for (int f = 0; f < faceCount; ++f) {
                const int corners = int(mesh.faces[f].size());
                if (corners < 3 || selected.contains(f) != drawSelected)
                    continue;
                polygon.resize(0);
                for (int k = 0; k < corners; ++k)
                    polygon.append(toScreen(uvAt(f, k)));
                painter.drawPolygon(polygon);
            }
        }
    } else {
        painter.setPen(QColor(0x86, 0x93, 0xA3));
        painter.drawText(square.adjusted(12, 12, -12, -12), Qt::AlignCenter,
                         QStringLiteral("尚未展开 UV\n在材质面板使用立方体 / 平面展开"));
    }
    // The frame and the footer reach outside the clip rectangle and would be cut away.
    painter.setClipping(false);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x40, 0x4A, 0x57), 1));
    // The half-pixel inset puts the one-pixel pen on pixel centres, so antialiasing does not smear
    // the frame over two pixels.
    painter.drawRect(QRectF(sq.x + 0.5, sq.y + 0.5, sq.side - 1, sq.side - 1));
    painter.setPen(QPen(QColor(0x2B, 0x33, 0x3D), 1, Qt::DotLine));
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const double offset = sq.side * quarter / 4.0;
        painter.drawLine(QPointF(sq.x + offset, sq.y), QPointF(sq.x + offset, sq.y + sq.side));
        painter.drawLine(QPointF(sq.x, sq.y + offset), QPointF(sq.x + sq.side, sq.y + offset));
    }

    painter.setPen(muted);
    painter.drawText(QRect(QPoint(14, h - 36), QPoint(w - 15, h - 5)),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 · %2 · %3 面 · 选中 %4 面")
                         .arg(node->name, uvKindLabel(kind))
                         .arg(faceCount)
                         .arg(selected.size()));
}

} // namespace kr

// UV viewer, judged by the pixels of its grab: the hint without an active mesh, the unwrap hint
// and "无 UV" for a mesh without UVs, then the layout and "逐角 UV" after a planar unwrap run
// from the material panel, highlighted selected faces, and per-vertex UVs.
#include "common/MeshFixtures.h"
#include "geometry/Primitives.h"
#include "geometry/UVUnwrap.h"
#include "scene/Scene.h"
#include "ui/MaterialPanel.h"
#include "ui/UVViewer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QUndoStack>

#include <memory>

using namespace kr;

namespace {

// At 340 x 360 the UV square is 270 pixels wide at (35, 38) with 22-pixel checker cells.
constexpr int kWidth = 340;
constexpr int kHeight = 360;
constexpr int kLeft = 35;
constexpr int kTop = 38;
constexpr int kSide = 270;
constexpr int kCell = 22;

const QColor kBackground(0x12, 0x16, 0x1C);
const QColor kCheckerEven(0x1A, 0x20, 0x28);
const QColor kCheckerOdd(0x15, 0x1A, 0x20);

QPoint uvPixel(double u, double v)
{
    return QPoint(int(kLeft + u * kSide), int(kTop + kSide - v * kSide));
}

QColor checkerAt(const QPoint &p)
{
    const int row = (p.y() - kTop) / kCell;
    const int column = (p.x() - kLeft) / kCell;
    return (row + column) % 2 ? kCheckerOdd : kCheckerEven;
}

// `colour` with alpha `alpha` painted over `under`.
QColor over(const QColor &colour, int alpha, const QColor &under)
{
    const auto mix = [alpha](int top, int bottom) {
        return int(std::lround(bottom + (top - bottom) * alpha / 255.0));
    };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()),
                  mix(colour.blue(), under.blue()));
}

bool close(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return c.name();
}

// The footer as it must read: the text in the footer colour on the background, drawn the way
// any label of the viewer is drawn, for comparison with the footer strip of a grab.
QImage footerReference(const QString &text)
{
    QPixmap pixmap(kWidth, kHeight);
    pixmap.fill(kBackground);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPointSize(8);
    painter.setFont(font);
    painter.setPen(QColor(0x74, 0x80, 0x90));
    painter.drawText(QRect(QPoint(14, kHeight - 36), QPoint(kWidth - 15, kHeight - 5)),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.end();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

QImage footerStrip(const QImage &image)
{
    return image.copy(0, kHeight - 36, kWidth, 32);
}

// Pixels of the footer strip that are not background: text was drawn there.
int footerInk(const QImage &image)
{
    const QImage strip = footerStrip(image);
    int count = 0;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            count += strip.pixelColor(x, y) == kBackground ? 0 : 1;
    return count;
}

// Pixels in the middle band of the square that are as bright as hint text (the layout's
// outlines never reach a red value above 0x62).
int hintPixels(const QImage &image)
{
    int count = 0;
    for (int y = kTop + kSide / 2 - 20; y < kTop + kSide / 2 + 20; ++y)
        for (int x = kLeft + 10; x < kLeft + kSide - 10; ++x)
            count += qRed(image.pixel(x, y)) > 105 ? 1 : 0;
    return count;
}

struct Fixture {
    Scene scene;
    QUndoStack stack;
    std::unique_ptr<UVViewer> viewer;

    Fixture()
    {
        viewer = std::make_unique<UVViewer>(&scene);
        viewer->resize(kWidth, kHeight);
    }
    QImage grab() const
    {
        const QImage image = viewer->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!qEnvironmentVariableIsEmpty("KR_UV_GRAB_DIR"))
            image.save(qEnvironmentVariable("KR_UV_GRAB_DIR") + QStringLiteral("/%1.png")
                                                                  .arg(QTest::currentTestFunction()));
        return image;
    }
    SceneNodePtr addActive(const QString &name, const Mesh &mesh)
    {
        const SceneNodePtr node = scene.createMeshNode(name, mesh, QString());
        scene.setSelectedNodes({node->id}, node->id);
        return node;
    }
};

} // namespace

class TestUVViewer : public QObject
{
    Q_OBJECT

private slots:
    void sizes();
    void hintWithoutActiveMesh();
    void layoutAfterPlanarUnwrap();
    void selectedFacesHighlighted();
    void perVertexUVs();
};

void TestUVViewer::sizes()
{
    Scene scene;
    UVViewer viewer(&scene);
    QCOMPARE(viewer.objectName(), QStringLiteral("uvViewer"));
    QCOMPARE(viewer.sizeHint(), QSize(340, 360));
    QCOMPARE(viewer.minimumSizeHint(), QSize(280, 280));
    QCOMPARE(viewer.minimumHeight(), 250);
}

void TestUVViewer::hintWithoutActiveMesh()
{
    Fixture f;
    const SceneNodePtr group = f.scene.createGroup(QStringLiteral("组"), QString());
    f.scene.setSelectedNodes({group->id}, group->id);
    const QImage image = f.grab();

    // No square: above and below the hint at the centre everything is background.
    int drawn = 0;
    for (int y = kTop; y < kTop + kSide; ++y) {
        if (y >= kTop + kSide / 2 - 30 && y < kTop + kSide / 2 + 30)
            continue;
        for (int x = 0; x < kWidth; ++x)
            drawn += image.pixelColor(x, y) == kBackground ? 0 : 1;
    }
    QCOMPARE(drawn, 0);
    QVERIFY(hintPixels(image) > 30);
    QCOMPARE(footerStrip(image), footerStrip(footerReference(QString())));
}

void TestUVViewer::layoutAfterPlanarUnwrap()
{
    Fixture f;
    const Mesh grid = kr::test::quadGrid(3);
    QVERIFY(grid.uvs.isEmpty() && grid.faceUVs.isEmpty());
    f.addActive(QStringLiteral("网格"), grid);

    // Without UVs: the checkerboard, the unwrap hint, and "无 UV".
    QImage image = f.grab();
    const QPoint corner = uvPixel(0.15, 0.15); // inside face 0 once unwrapped
    QCOMPARE(image.pixelColor(corner), checkerAt(corner));
    QVERIFY(hintPixels(image) > 30);
    QCOMPARE(footerStrip(image),
             footerStrip(footerReference(QStringLiteral("网格 · 无 UV · 9 面 · 选中 0 面"))));
    QVERIFY(footerInk(image) > 100);

    MaterialPanel panel(&f.scene, &f.stack);
    panel.unwrapPlanar();
    QCOMPARE(f.stack.count(), 1);

    // The 3 x 3 faces fill the square inside the 2 % margin; the hint is gone.
    image = f.grab();
    const QColor fill(0x3A, 0x5A, 0x78);
    for (const QPointF &uv : {QPointF(0.15, 0.15), QPointF(0.42, 0.58), QPointF(0.85, 0.9)}) {
        const QPoint p = uvPixel(uv.x(), uv.y());
        const QColor expected = over(fill, 38, checkerAt(p));
        QVERIFY2(close(image.pixelColor(p), expected),
                 qPrintable(QStringLiteral("%1 at (%2, %3), expected %4")
                                .arg(describe(image.pixelColor(p)))
                                .arg(p.x())
                                .arg(p.y())
                                .arg(describe(expected))));
    }
    // Outside the margin the checkerboard shows through.
    const QPoint margin = uvPixel(0.005, 0.5);
    QCOMPARE(image.pixelColor(margin), checkerAt(margin));
    // The inner edges at u = 0.34 and 0.66 are drawn in the outline colour.
    for (double u : {0.02 + 0.96 / 3, 0.02 + 0.96 * 2 / 3}) {
        const int x = kLeft + int(u * kSide);
        const int y = uvPixel(0, 0.2).y();
        const int blue = qMax(qBlue(image.pixel(x, y)), qBlue(image.pixel(x - 1, y)));
        QVERIFY2(blue > 90, qPrintable(QStringLiteral("blue %1 at x %2").arg(blue).arg(x)));
    }
    QCOMPARE(hintPixels(image), 0);
    QCOMPARE(footerStrip(image),
             footerStrip(footerReference(QStringLiteral("网格 · 逐角 UV · 9 面 · 选中 0 面"))));

    // Undo brings the hint back.
    f.stack.undo();
    image = f.grab();
    QVERIFY(hintPixels(image) > 30);
    QCOMPARE(image.pixelColor(corner), checkerAt(corner));
}

void TestUVViewer::selectedFacesHighlighted()
{
    Fixture f;
    f.addActive(QStringLiteral("网格"), unwrapPlanarProjection(kr::test::quadGrid(3)));
    f.scene.setSelectionMode(SelectionMode::Face);
    EditSelection selection;
    selection.faces = {0, 42};
    f.scene.setEditSelection(selection);

    const QImage image = f.grab();
    const QPoint selected = uvPixel(0.15, 0.15);
    const QPoint plain = uvPixel(0.85, 0.85);
    const QColor expected = over(QColor(0xE7, 0x8A, 0x3A), 75, checkerAt(selected));
    QVERIFY2(close(image.pixelColor(selected), expected),
             qPrintable(describe(image.pixelColor(selected)) + " != " + describe(expected)));
    QVERIFY(close(image.pixelColor(plain), over(QColor(0x3A, 0x5A, 0x78), 38, checkerAt(plain))));
    // The selected face's outline is orange all along its top edge (v = 0.34), also where the
    // neighbour above shares it.
    const QColor edge = image.pixelColor(uvPixel(0.2, 0.02 + 0.96 / 3));
    QVERIFY2(edge.red() > 150 && edge.blue() < 100, qPrintable(describe(edge)));
    QCOMPARE(footerStrip(image),
             footerStrip(footerReference(QStringLiteral("网格 · 逐角 UV · 9 面 · 选中 1 面"))));

    // In object mode the same selection is not highlighted.
    f.scene.setSelectionMode(SelectionMode::Object);
    const QImage objectMode = f.grab();
    QVERIFY(close(objectMode.pixelColor(selected),
                  over(QColor(0x3A, 0x5A, 0x78), 38, checkerAt(selected))));
}

void TestUVViewer::perVertexUVs()
{
    Fixture f;
    PlaneParams params;
    const Mesh plane = makePlane(params);
    QVERIFY(plane.uvs.size() == plane.positions.size() && !plane.hasFaceUVs());
    f.addActive(QStringLiteral("平面"), plane);
    const QImage image = f.grab();
    QCOMPARE(footerStrip(image),
             footerStrip(footerReference(QStringLiteral("平面 · 逐顶点 UV · %1 面 · 选中 0 面")
                                             .arg(plane.faces.size()))));
    QCOMPARE(hintPixels(image), 0);
}

QTEST_MAIN(TestUVViewer)
#include "tst_uv_viewer.moc"

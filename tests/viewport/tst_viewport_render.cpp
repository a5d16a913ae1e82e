// The viewport drawn for real (llvmpipe under Xvfb): pixels of the grid, shading, materials,
// textures and display modes, GPU buffers following the scene, the HUD, and broken input.
#include "ViewportFixture.h"

#include "common/TestUtil.h"

#include "modifiers/ModifierInstance.h"
#include "geometry/Primitives.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(kr::Mesh)

using namespace kr;
using namespace kr::test;

namespace {

// A 2 x 2 square in the plane z = 0 facing +Z, centred on the origin.
Mesh frontQuad()
{
    Mesh m;
    m.positions = {Vec3(-1, -1, 0), Vec3(1, -1, 0), Vec3(1, 1, 0), Vec3(-1, 1, 0)};
    m.uvs = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)};
    addFace(m, {0, 1, 2, 3}, 0);
    m.recomputeNormals();
    return m;
}

// Two quads side by side (x in [-2, 0] and [0, 2]) facing +Z.
Mesh twoQuads()
{
    Mesh m;
    m.positions = {Vec3(-2, -1, 0), Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(-2, 1, 0),
                   Vec3(2, -1, 0), Vec3(2, 1, 0)};
    addFace(m, {0, 1, 2, 3}, 0);
    addFace(m, {1, 4, 5, 2}, 0);
    m.recomputeNormals();
    return m;
}

// `columns` quads side by side over x in [x0, x1], y in [-1, 1], facing +Z.
Mesh strip(float x0, float x1, int columns)
{
    Mesh m;
    for (int i = 0; i <= columns; ++i) {
        const float x = x0 + (x1 - x0) * float(i) / float(columns);
        m.positions.append(Vec3(x, -1, 0));
        m.positions.append(Vec3(x, 1, 0));
    }
    for (int i = 0; i < columns; ++i)
        addFace(m, {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1}, 0);
    m.recomputeNormals();
    return m;
}

// Two 2-wide faces meeting at a ridge along the Y axis, their normals `degrees` apart and
// both turned towards +Z.
Mesh hinge(float degrees)
{
    const float h = 0.5f * degrees * kDegToRad;
    const float bx = 2.0f * std::cos(h), bz = -2.0f * std::sin(h);
    Mesh m;
    m.positions = {Vec3(-bx, -1, bz), Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(-bx, 1, bz),
                   Vec3(bx, -1, bz), Vec3(bx, 1, bz)};
    addFace(m, {0, 1, 2, 3}, 0);
    addFace(m, {1, 4, 5, 2}, 0);
    m.recomputeNormals();
    return m;
}

QByteArray pngOf(const QColor &colour, int size = 4)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ModifierInstance modifier(Scene &scene, const QString &type, const QMap<QString, QVariant> &params)
{
    ModifierInstance m;
    m.id = scene.newId(QStringLiteral("mod"));
    m.type = type;
    m.name = type;
    m.params = params;
    return m;
}

// The largest distance from `reference` among the pixels of a small square around p.
int strongestDeviation(const QImage &image, const QPointF &p, const QColor &reference, int r = 2)
{
    int best = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int x = int(p.x()) + dx, y = int(p.y()) + dy;
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
                best = std::max(best, colourDistance(image.pixelColor(x, y), reference));
        }
    return best;
}

QPointF pixelOf(ViewportWindow &window, const QImage &image, const Vec3 &world)
{
    QPointF p;
    window.viewport().camera().projectToScreen(world, window.viewport().size(), p);
    const double s = double(image.width()) / window.viewport().width();
    return p * s;
}

bool isReddish(const QColor &c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }
bool isGreenish(const QColor &c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 60; }

} // namespace

class TestViewportRender : public QObject
{
    Q_OBJECT

private slots:
    void unchangedFramesAreCopiedBack_data();
    void unchangedFramesAreCopiedBack();
    void emptySceneShowsGridAndAxes();
    void nodeColourAveragesWithMaterial();
    void creaseAngleKeepsHardEdges();
    void faceMaterialSlotsAreClamped();
    void textureOnlyInMaterialMode();
    void undecodableTextureDrawsUntextured();
    void wireframeDrawsOnlyLines();
    void meshWithoutFacesGetsNoBuffers();
    void deletedNodeFreesItsBuffers();
    void reuploadDrawsOnlyTheNewMesh_data();
    void reuploadDrawsOnlyTheNewMesh();
    void componentModeShowsSourceMesh();
    void navigationNeverReuploads();
    void componentOverlaysShowThroughGeometry_data();
    void componentOverlaysShowThroughGeometry();
    void editedOverlayMatchesAFreshView();
    void hudReportsEvaluationState();
    void brokenMeshDrawsTheRest();
    void zeroSizedView();
    void lostContextRebuildsEverything();
    void shaderFailureLeavesBlankView();
    void framingUsesDisplayedBounds();
    void snapSettersClamp();
};

void TestViewportRender::unchangedFramesAreCopiedBack_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"camera", "edit", "move", "colour", "selection", "mode",
                               "display", "grid", "material", "hide", "resize"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TestViewportRender::unchangedFramesAreCopiedBack()
{
    // Repaints with nothing changed copy the kept frame back, pixel for pixel what drawing
    // gives; every kind of change draws afresh, and the picture matches a drawn one.
    QFETCH(QString, change);
    Scene scene;
    scene.materialMutable(0)->baseColor = QColor(200, 60, 40);
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("c"), cube(), QString());
    const SceneNodePtr other = scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    other->transform.position = Vec3(2.5f, 0, 0);
    scene.notifyNodeChanged(other->id);
    scene.selectNode(node->id, false, true);
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    const Camera camera = frontCamera(Vec3(0.5f, 0, 0), 9.0f);
    const QImage drawn = window.grab(camera);
    window.grab(); // drawn again from the same inputs: kept
    const qint64 reused = view.reusedFrameCount();
    QCOMPARE(window.grab(), drawn);
    QCOMPARE(view.reusedFrameCount(), reused + 1);

    if (change == QLatin1String("camera")) {
        Camera moved = camera;
        moved.orbit(0.2f, 0.1f);
        view.setCamera(moved);
    } else if (change == QLatin1String("edit")) {
        node->mesh.positions[6] = Vec3(1.6f, 1.6f, 1.6f);
        scene.notifyMeshChanged(node->id);
    } else if (change == QLatin1String("move")) {
        other->transform.position = Vec3(2.5f, 1.0f, 0);
        scene.notifyNodeChanged(other->id);
    } else if (change == QLatin1String("colour")) {
        other->color = QColor(30, 200, 60);
        scene.notifyNodeChanged(other->id);
    } else if (change == QLatin1String("selection")) {
        scene.selectNode(other->id, false, true);
    } else if (change == QLatin1String("mode")) {
        scene.setSelectionMode(SelectionMode::Vertex);
    } else if (change == QLatin1String("display")) {
        view.setDisplayMode(DisplayMode::Material);
    } else if (change == QLatin1String("grid")) {
        view.setShowGrid(false);
    } else if (change == QLatin1String("material")) {
        Material red = *scene.material(0);
        red.baseColor = QColor(40, 60, 220);
        scene.replaceMaterial(0, red);
        scene.notifyMaterialsChanged();
        view.setDisplayMode(DisplayMode::Material);
        window.grab();
        window.grab();
        QCOMPARE(view.reusedFrameCount(), reused + 1);
        red.baseColor = QColor(240, 200, 20);
        scene.replaceMaterial(0, red);
        scene.notifyMaterialsChanged();
    } else if (change == QLatin1String("hide")) {
        other->visible = false;
        scene.notifyStructureChanged();
    } else if (change == QLatin1String("resize")) {
        view.resize(view.size() - QSize(40, 30));
    }
    const qint64 before = view.reusedFrameCount();
    const QImage changed = window.grab();
    QCOMPARE(view.reusedFrameCount(), before);
    QVERIFY(changed != drawn);
    // Kept again (a resize paints once by itself, so it may be kept already), and the copy
    // equals a frame drawn with reuse off.
    window.grab();
    const qint64 kept = view.reusedFrameCount();
    QCOMPARE(window.grab(), changed);
    QCOMPARE(view.reusedFrameCount(), kept + 1);
    view.setFrameReuse(false);
    QCOMPARE(window.grab(), changed);
    QCOMPARE(window.grab(), changed);
    QCOMPARE(view.reusedFrameCount(), kept + 1);
}

void TestViewportRender::emptySceneShowsGridAndAxes()
{
    Scene scene;
    ViewportWindow window(&scene);
    Camera camera;
    camera.target = Vec3(0, 0, 0);
    camera.distance = 12.0f;
    camera.pitchDegrees = 35.0f;
    const QImage image = window.grab(camera);
    QVERIFY(!image.isNull());
    QVERIFY(window.viewport().gpuMeshIds().isEmpty());

    // Sky above the horizon: the clear colour.
    QVERIFY(colourDistance(image.pixelColor(image.width() / 8, image.height() / 3 - 60), clearColour())
            <= 2);
    // A point on the major grid line z = 5 (between the minor lines), away from the axes.
    const QPointF onGrid = pixelOf(window, image, Vec3(2.5f, -0.002f, -5.0f));
    const int gridContrast = strongestDeviation(image, onGrid, clearColour());
    QVERIFY2(gridContrast >= 12, qPrintable(QStringLiteral("%1 at %2,%3").arg(gridContrast).arg(onGrid.x()).arg(onGrid.y())));
    // A point between grid lines stays clear.
    QVERIFY(colourDistance(window.colourAt(image, Vec3(2.5f, 0, -4.5f)), clearColour()) <= 3);
    // The X axis is red, the Z axis blue.
    bool red = false, blue = false;
    const QPointF onX = pixelOf(window, image, Vec3(2.0f, 0, 0));
    const QPointF onZ = pixelOf(window, image, Vec3(0, 0, 2.0f));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor cx = image.pixelColor(int(onX.x()) + dx, int(onX.y()) + dy);
            const QColor cz = image.pixelColor(int(onZ.x()) + dx, int(onZ.y()) + dy);
            red = red || (cx.red() > 120 && cx.red() > cx.green() + 50);
            blue = blue || (cz.blue() > 120 && cz.blue() > cz.red() + 50);
        }
    QVERIFY2(red, "X axis missing");
    QVERIFY2(blue, "Z axis missing");
    // The HUD box sits in the top-right corner.
    QVERIFY(strongestDeviation(image, QPointF(image.width() - 40, 30), clearColour(), 4) > 8);
    QCOMPARE(window.viewport().hudLines().size(), 2);
}

void TestViewportRender::nodeColourAveragesWithMaterial()
{
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    window.viewport().setDisplayMode(DisplayMode::Material);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);

    scene.materialMutable(0)->baseColor = QColor(100, 100, 100);
    scene.notifyMaterialsChanged();
    const QColor grey = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));

    node->color = QColor(200, 100, 0);
    scene.notifyNodeChanged(node->id);
    const QColor tinted = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));

    // The same pixel as a material of the averaged colour (150, 100, 50) without a node colour.
    node->color = QColor(0, 0, 0, 0);
    scene.materialMutable(0)->baseColor = QColor(150, 100, 50);
    scene.notifyMaterialsChanged();
    scene.notifyNodeChanged(node->id);
    const QColor averaged = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));

    QVERIFY2(colourDistance(tinted, averaged) <= 1,
             qPrintable(tinted.name() + QLatin1String(" vs ") + averaged.name()));
    QVERIFY(colourDistance(tinted, grey) > 20);
    QVERIFY(tinted.red() > tinted.green() && tinted.green() > tinted.blue());

    // Solid mode: the node colour replaces the default outright.
    window.viewport().setDisplayMode(DisplayMode::Solid);
    node->color = QColor(200, 100, 0);
    scene.notifyNodeChanged(node->id);
    const QColor solid = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));
    QVERIFY(solid.red() > tinted.red() && solid.blue() < tinted.blue());
}

void TestViewportRender::creaseAngleKeepsHardEdges()
{
    // Difference across the ridge, sampled just either side of it.
    auto ridgeContrast = [](float degrees) {
        Scene scene;
        scene.createMeshNode(QStringLiteral("h"), hinge(degrees), QString());
        ViewportWindow window(&scene);
        const QImage image = window.grab(frontCamera(Vec3(0, 0, -0.5f), 7.0f));
        const float h = 0.5f * degrees * kDegToRad;
        const float e = 0.08f;
        const QColor left = window.colourAt(image, Vec3(-e * std::cos(h), 0.3f, -e * std::sin(h)));
        const QColor right = window.colourAt(image, Vec3(e * std::cos(h), 0.3f, -e * std::sin(h)));
        const QColor farLeft = window.colourAt(image, Vec3(-1.8f * std::cos(h), 0.3f, -1.8f * std::sin(h)));
        const QColor farRight = window.colourAt(image, Vec3(1.8f * std::cos(h), 0.3f, -1.8f * std::sin(h)));
        return std::make_pair(colourDistance(left, right), colourDistance(farLeft, farRight));
    };
    const auto [hardNear, hardFar] = ridgeContrast(90.0f);
    const auto [smoothNear, smoothFar] = ridgeContrast(30.0f);
    // 90 degrees: the faces keep their own normals up to the ridge.
    QVERIFY2(hardNear > 40, qPrintable(QString::number(hardNear)));
    // 30 degrees: one shared normal on the ridge, yet the outer corners still differ.
    QVERIFY2(smoothNear <= 8, qPrintable(QString::number(smoothNear)));
    QVERIFY2(smoothFar > 15, qPrintable(QString::number(smoothFar)));
    Q_UNUSED(hardFar);
}

void TestViewportRender::faceMaterialSlotsAreClamped()
{
    Scene scene;
    scene.materialMutable(0)->baseColor = QColor(230, 30, 30);
    Material green;
    green.id = scene.newId(QStringLiteral("mat"));
    green.name = QStringLiteral("green");
    green.baseColor = QColor(30, 230, 30);
    scene.addMaterial(green);
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("q"), twoQuads(), QString());
    node->mesh.faceMaterials = {-5, 7};
    scene.notifyMeshChanged(node->id);

    ViewportWindow window(&scene);
    window.viewport().setDisplayMode(DisplayMode::Material);
    const QImage image = window.grab(frontCamera(Vec3(0, 0, 0), 7.0f));
    const QColor left = window.colourAt(image, Vec3(-1, 0.4f, 0));
    const QColor right = window.colourAt(image, Vec3(1, 0.4f, 0));
    QVERIFY2(isReddish(left), qPrintable(left.name()));   // -5 -> slot 0
    QVERIFY2(isGreenish(right), qPrintable(right.name())); // 7 -> the last slot
    const Viewport::GpuMesh *gpu = window.viewport().gpuMesh(node->id);
    QVERIFY(gpu);
    QCOMPARE(gpu->ranges.size(), 2);
    QCOMPARE(gpu->ranges.at(0).materialIndex, 0);
    QCOMPARE(gpu->ranges.at(1).materialIndex, 1);
}

void TestViewportRender::textureOnlyInMaterialMode()
{
    Scene scene;
    scene.materialMutable(0)->baseColor = QColor(255, 255, 255);
    scene.materialMutable(0)->texturePng = pngOf(QColor(20, 40, 250));
    scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);

    window.viewport().setDisplayMode(DisplayMode::Material);
    const QColor textured = window.colourAt(window.grab(camera), Vec3(0.2f, 0.1f, 0));
    QVERIFY2(textured.blue() > textured.red() + 80, qPrintable(textured.name()));
    QCOMPARE(window.viewport().textureCount(), 1);

    window.viewport().setDisplayMode(DisplayMode::Solid);
    const QColor solid = window.colourAt(window.grab(camera), Vec3(0.2f, 0.1f, 0));
    QVERIFY2(std::abs(solid.blue() - solid.red()) < 40, qPrintable(solid.name()));

    // A new material revision replaces the cached texture.
    Material changed = *scene.material(0);
    changed.texturePng = pngOf(QColor(250, 30, 20));
    scene.replaceMaterial(0, changed);
    scene.notifyMaterialsChanged();
    window.viewport().setDisplayMode(DisplayMode::Material);
    const QColor retextured = window.colourAt(window.grab(camera), Vec3(0.2f, 0.1f, 0));
    QVERIFY2(isReddish(retextured), qPrintable(retextured.name()));
    QCOMPARE(window.viewport().textureCount(), 1);
}

void TestViewportRender::undecodableTextureDrawsUntextured()
{
    Scene scene;
    scene.materialMutable(0)->baseColor = QColor(230, 30, 30);
    scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    window.viewport().setDisplayMode(DisplayMode::Material);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);
    const QColor plain = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));

    Material broken = *scene.material(0);
    broken.texturePng = QByteArray("\x89PNG\r\n\x1a\nthis is not an image", 28);
    scene.replaceMaterial(0, broken);
    scene.notifyMaterialsChanged();
    const QColor drawn = window.colourAt(window.grab(camera), Vec3(0.3f, 0.4f, 0));
    QVERIFY2(colourDistance(drawn, plain) <= 1, qPrintable(drawn.name() + " " + plain.name()));
    QCOMPARE(window.viewport().textureCount(), 0);
}

void TestViewportRender::wireframeDrawsOnlyLines()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    window.viewport().setShowGrid(false);
    window.viewport().setShowAxes(false);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);

    QImage image = window.grab(camera);
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0.3f, 0.2f, 0)), clearColour()) > 40);
    const SceneNodePtr node = scene.roots().first();
    QVERIFY(window.viewport().gpuMesh(node->id)->wireVbo == 0); // no wire before it is shown

    window.viewport().setDisplayMode(DisplayMode::Wireframe);
    image = window.grab(camera);
    // Inside the face: nothing; on its border edge: the wire colour.
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0.3f, 0.2f, 0)), clearColour()) <= 2);
    const QPointF edge = pixelOf(window, image, Vec3(0.5f, 1.0f, 0));
    QVERIFY(strongestDeviation(image, edge, clearColour(), 1) > 40);
    // The quad's diagonal (a triangulation edge) is not a mesh edge.
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0, 0, 0)), clearColour()) <= 2);

    // An edit rebuilds the wire from the new positions: the top edge moves up to y = 1.5.
    for (Vec3 &p : node->mesh.positions)
        if (p.y > 0.5f)
            p.y = 1.5f;
    scene.notifyMeshChanged(node->id);
    image = window.grab(camera);
    QVERIFY(strongestDeviation(image, pixelOf(window, image, Vec3(0.5f, 1.5f, 0)),
                               clearColour(), 1) > 40);
    QVERIFY(strongestDeviation(image, edge, clearColour(), 1) <= 2);
}

void TestViewportRender::meshWithoutFacesGetsNoBuffers()
{
    Scene scene;
    Mesh points;
    points.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    const SceneNodePtr bare = scene.createMeshNode(QStringLiteral("p"), points, QString());
    bare->modifiers.append(modifier(scene, QStringLiteral("mod.mirror"), {}));
    scene.notifyMeshChanged(bare->id);
    const SceneNodePtr quad = scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    window.grab(frontCamera(Vec3(0, 0, 0), 5.0f));
    QCOMPARE(window.viewport().gpuMeshIds(), QStringList{quad->id});
}

void TestViewportRender::deletedNodeFreesItsBuffers()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), frontQuad(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("b"), cube(), QString());
    b->visible = false;
    ViewportWindow window(&scene);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);
    // Once in wireframe, so that the wire buffers exist as well.
    window.viewport().setDisplayMode(DisplayMode::Wireframe);
    window.grab(camera);
    window.viewport().setDisplayMode(DisplayMode::Solid);
    window.grab(camera);
    const Viewport::GpuMesh *gpu = window.viewport().gpuMesh(a->id);
    QVERIFY(gpu && gpu->vbo && gpu->ebo && gpu->wireVbo && gpu->wireEbo);
    const GLuint vbo = gpu->vbo, ebo = gpu->ebo, wireVbo = gpu->wireVbo, wireEbo = gpu->wireEbo;
    // A hidden node never uploads, and showing it does.
    QVERIFY(!window.viewport().gpuMesh(b->id));

    scene.detachNode(a->id);
    QVERIFY(window.viewport().gpuMesh(a->id)); // nothing happens before the paint
    const QImage image = window.grab(camera);
    QVERIFY(!window.viewport().gpuMesh(a->id));
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0.3f, 0.3f, 0)), clearColour()) <= 2);
    window.viewport().makeCurrent();
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    for (const GLuint buffer : {vbo, ebo, wireVbo, wireEbo})
        QVERIFY(!gl->glIsBuffer(buffer));
    window.viewport().doneCurrent();
}

void TestViewportRender::reuploadDrawsOnlyTheNewMesh_data()
{
    // Storage: 0 kept, 1 grown, -1 made smaller.
    QTest::addColumn<Mesh>("before");
    QTest::addColumn<Mesh>("after");
    QTest::addColumn<bool>("rightHalfDrawn");
    QTest::addColumn<int>("storage");
    QTest::newRow("smaller, storage kept") << strip(0, 2, 8) << strip(-2, 0, 4) << false << 0;
    QTest::newRow("larger, storage grown") << strip(-2, 0, 1) << strip(-2, 2, 8) << true << 1;
    QTest::newRow("far smaller, storage shrunk")
        << strip(-2, 2, 64) << strip(-2, 0, 1) << false << -1;
}

void TestViewportRender::reuploadDrawsOnlyTheNewMesh()
{
    // An edited mesh goes into the buffers its node already has, or into new storage: either
    // way only the new triangles are drawn, never what is left of the old ones behind them.
    QFETCH(Mesh, before);
    QFETCH(Mesh, after);
    QFETCH(bool, rightHalfDrawn);
    QFETCH(int, storage);
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("s"), before, QString());
    ViewportWindow window(&scene);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 7.0f);
    Viewport &view = window.viewport();
    auto storageOf = [&](GLuint buffer) {
        view.makeCurrent();
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        GLint bytes = 0;
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        view.doneCurrent();
        return bytes;
    };
    QImage image = window.grab(camera);
    QVERIFY(view.gpuMesh(node->id));
    const GLint vboBefore = storageOf(view.gpuMesh(node->id)->vbo);

    node->mesh = after;
    scene.notifyMeshChanged(node->id);
    image = window.grab(camera);
    const Viewport::GpuMesh *gpu = view.gpuMesh(node->id);
    QVERIFY(gpu);
    QCOMPARE(gpu->vertexCount, after.triangleCount() * 3);
    QVERIFY(colourDistance(window.colourAt(image, Vec3(-1, 0.5f, 0)), clearColour()) > 20);
    // Where the first triangles of the old mesh were, if it had any there.
    const int right = colourDistance(window.colourAt(image, Vec3(0.5f, 0.5f, 0)), clearColour());
    QVERIFY2(rightHalfDrawn ? right > 20 : right <= 2, qPrintable(QString::number(right)));
    const GLint vboAfter = storageOf(gpu->vbo);
    QCOMPARE(vboAfter > vboBefore ? 1 : vboAfter < vboBefore ? -1 : 0, storage);
    const GLint eboAfter = storageOf(gpu->ebo);
    QVERIFY(eboAfter >= GLint(after.triangleCount() * 3 * sizeof(quint32)));
}

void TestViewportRender::componentModeShowsSourceMesh()
{
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("c"), cube(), QString());
    node->modifiers.append(
        modifier(scene, QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), 1}}));
    scene.notifyMeshChanged(node->id);
    scene.selectNode(node->id, false, true);
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    const Camera camera = frontCamera(Vec3(0, 0, 0), 6.0f);

    window.grab(camera);
    QCOMPARE(view.gpuMesh(node->id)->vertexCount, 24 * 2 * 3); // subdivided once
    const qint64 uploads = view.uploadCount();

    scene.setSelectionMode(SelectionMode::Vertex);
    window.grab(camera);
    QCOMPARE(view.gpuMesh(node->id)->vertexCount, 6 * 2 * 3); // the source cube
    QCOMPARE(view.uploadCount(), uploads + 1);
    // Repeated paints reuse the cached source copy and the uploaded buffers.
    window.grab(camera);
    QCOMPARE(view.uploadCount(), uploads + 1);
    // Vertex -> face: the same source mesh, no upload.
    scene.setSelectionMode(SelectionMode::Face);
    window.grab(camera);
    QCOMPARE(view.uploadCount(), uploads + 1);

    scene.setSelectionMode(SelectionMode::Object);
    window.grab(camera);
    QCOMPARE(view.gpuMesh(node->id)->vertexCount, 24 * 2 * 3);
    QCOMPARE(view.uploadCount(), uploads + 2);
}

void TestViewportRender::navigationNeverReuploads()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), frontQuad(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("b"), cube(), QString());
    b->transform.position = Vec3(3, 0, 0);
    scene.notifyNodeChanged(b->id);
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    Camera camera = frontCamera(Vec3(0, 0, 0), 8.0f);
    window.grab(camera);
    const qint64 uploads = view.uploadCount();
    QCOMPARE(uploads, 2);

    camera.orbit(40, 25);
    window.grab(camera);
    camera.pan(30, -12, view.size());
    window.grab(camera);
    camera.zoom(2);
    window.grab(camera);
    view.setOrthographic(true);
    window.grab();
    QCOMPARE(view.uploadCount(), uploads);

    // Clicking another object in object mode re-uploads nothing.
    scene.selectNode(a->id, false, true);
    window.grab();
    scene.selectNode(b->id, false, true);
    window.grab();
    QCOMPARE(view.uploadCount(), uploads);
    // A component mode on a node without modifiers shows the very mesh object mode shows.
    const QImage objectMode = window.grab();
    scene.setSelectionMode(SelectionMode::Face);
    window.grab();
    scene.setSelectionMode(SelectionMode::Object);
    QCOMPARE(window.grab(), objectMode);
    QCOMPARE(view.uploadCount(), uploads);
    // Moving an object changes its matrix, not its buffers.
    b->transform.position = Vec3(4, 0, 0);
    scene.notifyNodeChanged(b->id);
    window.grab();
    QCOMPARE(view.uploadCount(), uploads);

    // An edit re-uploads only the changed node.
    const QString keyB = view.gpuMesh(b->id)->uploadKey;
    a->mesh.positions[0] = Vec3(-1.5f, -1, 0);
    scene.notifyMeshChanged(a->id);
    window.grab();
    QCOMPARE(view.uploadCount(), uploads + 1);
    QCOMPARE(view.gpuMesh(b->id)->uploadKey, keyB);
}

void TestViewportRender::componentOverlaysShowThroughGeometry_data()
{
    QTest::addColumn<int>("gridSide");
    QTest::newRow("cube") << 0;
    // A large mesh's overlay is built on a second thread while the meshes upload.
    QTest::newRow("cube and a large grid out of view") << 150;
}

void TestViewportRender::componentOverlaysShowThroughGeometry()
{
    QFETCH(int, gridSide);
    Mesh mesh = cube();
    // The grid lies far to the side, out of the picture; the cube keeps its vertex numbers.
    const int base = int(mesh.positions.size());
    for (int j = 0; j <= gridSide; ++j)
        for (int i = 0; i <= gridSide && gridSide > 0; ++i)
            mesh.positions.append(Vec3(100.0f + 0.1f * float(i), 0.1f * float(j), 0.0f));
    for (int j = 0; j < gridSide; ++j)
        for (int i = 0; i < gridSide; ++i) {
            const int a = base + j * (gridSide + 1) + i;
            mesh.faces.append({a, a + 1, a + gridSide + 2, a + gridSide + 1});
        }
    mesh.faceMaterials.resize(mesh.faces.size());
    mesh.recomputeNormals();
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("c"), mesh, QString());
    scene.selectNode(node->id, false, true);
    ViewportWindow window(&scene);
    window.viewport().setShowGrid(false);
    window.viewport().setShowAxes(false);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 6.0f);
    const QColor plainFront = window.colourAt(window.grab(camera), Vec3(0.1f, 0.3f, 1.0f));

    scene.setSelectionMode(SelectionMode::Vertex);
    EditSelection selection;
    selection.vertices = {0};
    selection.faces = {0}; // the back face (z = -1)
    scene.setEditSelection(selection);
    const QImage image = window.grab(camera);

    // Vertices 0 and 1 sit on the back face, hidden behind the front one, yet their points
    // are drawn: the selected one orange, the other blue-grey.
    const QColor selected = window.colourAt(image, Vec3(-1, -1, -1));
    QVERIFY2(selected.red() > 200 && selected.green() > 120 && selected.blue() < 110,
             qPrintable(selected.name()));
    const QColor other = window.colourAt(image, Vec3(1, -1, -1));
    QVERIFY2(other.blue() > other.red() + 30, qPrintable(other.name()));
    // The selected back face tints what lies in front of it.
    const QColor tinted = window.colourAt(image, Vec3(0.1f, 0.3f, 1.0f));
    QVERIFY2(tinted.red() > plainFront.red() + 10 && tinted.blue() < plainFront.blue(),
             qPrintable(tinted.name() + " " + plainFront.name()));

    // Sides of the selected face are orange, the other edges blue-grey, each found within a
    // pixel of the edge's middle.
    auto nearEdge = [&](const QImage &shot, const Vec3 &world, auto accept) {
        const QPointF at = pixelOf(window, shot, world);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (accept(shot.pixelColor(int(at.x()) + dx, int(at.y()) + dy)))
                    return true;
        return false;
    };
    const auto orange = [](const QColor &c) {
        return c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 110;
    };
    const auto blueGrey = [](const QColor &c) { return c.blue() > c.red() + 25; };
    QVERIFY(nearEdge(image, Vec3(0, -1, -1), orange));    // back face, bottom side
    QVERIFY(!nearEdge(image, Vec3(0, -1, -1), blueGrey));
    QVERIFY(nearEdge(image, Vec3(0, -1, 1), blueGrey));   // front face, bottom side
    QVERIFY(!nearEdge(image, Vec3(0, -1, 1), orange));

    // The front face selected instead: as many indices, refilled in place, and only the new
    // sides are orange (on the outline, half covered by the line and so darker).
    int front = -1;
    for (int f = 0; f < 6 && front < 0; ++f)
        if (std::all_of(mesh.faces[f].cbegin(), mesh.faces[f].cend(),
                        [&](int v) { return mesh.positions[v].z > 0.5f; }))
            front = f;
    QVERIFY(front >= 0);
    selection.faces = {front};
    scene.setEditSelection(selection);
    const QImage moved = window.grab(camera);
    QVERIFY(nearEdge(moved, Vec3(0, -1, 1), [](const QColor &c) {
        return c.red() > c.green() + 40 && c.green() > c.blue() + 30;
    }));
    QVERIFY(!nearEdge(moved, Vec3(0, -1, -1), orange));

    // Back in object mode with nothing selected, no component overlay is left behind.
    const QImage before = window.grab(camera);
    scene.setSelectionMode(SelectionMode::Object);
    scene.clearObjectSelection();
    const QImage after = window.grab(camera);
    QVERIFY(!nearEdge(after, Vec3(0, -1, -1), orange));
    QVERIFY(!nearEdge(after, Vec3(1, -1, -1), blueGrey));
    QCOMPARE(window.colourAt(after, Vec3(0.1f, 0.3f, 1.0f)), plainFront);
    QVERIFY(before != after);
}

void TestViewportRender::editedOverlayMatchesAFreshView()
{
    // After an edit that keeps most faces, the component overlay carries its edges over
    // instead of finding them all again; the picture is the very one a view that never saw
    // the mesh before the edit draws.
    SphereParams params;
    params.segments = 160;
    params.rings = 140; // large enough for the overlay's own thread
    Scene scene;
    const SceneNodePtr node =
        scene.createMeshNode(QStringLiteral("s"), makeUVSphere(params), QString());
    scene.selectNode(node->id, false, true);
    scene.setSelectionMode(SelectionMode::Face);
    EditSelection some;
    for (int f = 0; f < int(node->mesh.faces.size()); f += 97)
        some.faces.insert(f);
    scene.setEditSelection(some);
    ViewportWindow window(&scene);
    const Camera camera = frontCamera(Vec3(0, 0, 0), 3.2f);
    const QImage before = window.grab(camera);

    // The faces facing the viewer lifted off on vertices of their own and listed after the
    // others, as an extrude leaves them; the other faces are the same lists, in order.
    Mesh edited = node->mesh;
    QList<QList<int>> kept, lifted;
    QHash<int, int> copyOf;
    for (int f = 0; f < int(edited.faces.size()); ++f) {
        const QList<int> &face = edited.faces.at(f);
        Vec3 centre;
        for (const int v : face)
            centre += edited.positions.at(v) / float(face.size());
        if (centre.z < 0.8f) {
            kept.append(face);
            continue;
        }
        QList<int> copy;
        for (const int v : face) {
            if (!copyOf.contains(v)) {
                copyOf.insert(v, int(edited.positions.size()));
                edited.positions.append(edited.positions.at(v) * 1.2f);
            }
            copy.append(copyOf.value(v));
        }
        lifted.append(copy);
    }
    QVERIFY(!lifted.isEmpty() && lifted.size() < kept.size());
    EditSelection top;
    for (int f = 0; f < int(lifted.size()); ++f)
        top.faces.insert(int(kept.size()) + f);
    edited.faces = kept + lifted;
    edited.faceMaterials = QList<int>(edited.faces.size(), 0);
    edited.uvs.clear();
    node->mesh = edited;
    scene.notifyMeshChanged(node->id);
    scene.setEditSelection(top);
    const QImage followed = window.grab(camera);
    QVERIFY(followed != before);

    ViewportWindow fresh(&scene);
    const QImage drawn = fresh.grab(camera);
    QCOMPARE(followed.size(), drawn.size());
    QVERIFY(followed == drawn);
}

void TestViewportRender::hudReportsEvaluationState()
{
    // Counts strongly red pixels in the HUD's corner.
    auto redPixels = [](const QImage &image) {
        int n = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = image.width() - 420; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 150 && c.red() - c.green() > 60 && c.red() - c.blue() > 60;
            }
        return n;
    };

    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("b"), frontQuad(), QString());
    scene.selectNode(a->id, false, true);
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    QImage image = window.grab(frontCamera(Vec3(0, 0, 0), 8.0f));
    QCOMPARE(view.hudLines(),
             (QStringList{QStringLiteral("对象模式 · 实体"), QStringLiteral("透视 · 求值网格")}));
    QCOMPARE(redPixels(image), 0);

    // Two booleans pointing at each other: the evaluation fails.
    a->modifiers.append(modifier(scene, QStringLiteral("mod.boolean"),
                                 {{QStringLiteral("otherNode"), b->id}}));
    b->modifiers.append(modifier(scene, QStringLiteral("mod.boolean"),
                                 {{QStringLiteral("otherNode"), a->id}}));
    scene.notifyMeshChanged(a->id);
    scene.notifyMeshChanged(b->id);
    image = window.grab();
    QVERIFY2(view.hudLines().size() == 3, qPrintable(view.hudLines().join(QLatin1Char('/'))));
    QCOMPARE(view.hudLines().at(2), QStringLiteral("求值失败 · 显示最后有效结果"));
    QVERIFY(view.hudShowsFailure());
    QVERIFY(redPixels(image) > 20);
    // The last valid result (the cube) is still drawn.
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0, 0, 1)), clearColour()) > 30);

    // In a component mode the third line is never shown.
    scene.setSelectionMode(SelectionMode::Vertex);
    image = window.grab();
    QCOMPARE(view.hudLines(), (QStringList{QStringLiteral("点模式 · 实体"),
                                           QStringLiteral("透视 · 源网格（组件编辑）")}));
    QVERIFY(!view.hudShowsFailure());

    // An unknown modifier degrades the result.
    scene.setSelectionMode(SelectionMode::Object);
    a->modifiers = {modifier(scene, QStringLiteral("mod.unknown"), {})};
    scene.notifyMeshChanged(a->id);
    image = window.grab();
    QCOMPARE(view.hudLines().size(), 3);
    QCOMPARE(view.hudLines().at(2), QStringLiteral("已降级 · 详见修改器面板"));
    QVERIFY(!view.hudShowsFailure());
    QCOMPARE(redPixels(image), 0);
}

void TestViewportRender::brokenMeshDrawsTheRest()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh m = frontQuad();
    m.positions.append({Vec3(nan, 0, 0), Vec3(5, nan, 1), Vec3(5, 5, 5), // 4, 5, 6
                        Vec3(3, 3, 0), Vec3(4, 4, 0), Vec3(5, 5, 0)});   // 7, 8, 9 collinear
    addFace(m, {0, 99, 2}, 0);          // index out of range
    addFace(m, {-3, 1, 2, 40}, 0);      // negative and out of range
    addFace(m, {4, 5, 6}, 0);           // NaN corners
    addFace(m, {7, 8, 9}, 0);           // zero area
    addFace(m, {1, 1}, 0);              // too short
    m.faceUVs = {{Vec2(0, 0)}};         // malformed corner UVs
    m.uvs = {Vec2(1, 1)};               // not parallel to the positions

    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("broken"), frontQuad(), QString());
    node->mesh = m; // bypasses every repair on purpose
    scene.notifyMeshChanged(node->id);
    ViewportWindow window(&scene);
    for (const DisplayMode mode : {DisplayMode::Solid, DisplayMode::Material, DisplayMode::Wireframe}) {
        window.viewport().setDisplayMode(mode);
        const QImage image = window.grab(frontCamera(Vec3(0, 0, 0), 5.0f));
        QVERIFY(!image.isNull());
        if (mode != DisplayMode::Wireframe)
            QVERIFY(colourDistance(window.colourAt(image, Vec3(0.4f, 0.3f, 0)), clearColour()) > 40);
    }
    const Viewport::GpuMesh *gpu = window.viewport().gpuMesh(node->id);
    QVERIFY(gpu);
    QCOMPARE(gpu->vertexCount % 3, 0);
    QVERIFY(gpu->vertexCount >= 6);

    // Component mode on the broken node builds overlays from the same data.
    scene.selectNode(node->id, false, true);
    scene.setSelectionMode(SelectionMode::Face);
    EditSelection selection;
    selection.faces = {0, 1, 2, 3, 4, 5, 6, 77, -1};
    selection.vertices = {0, 99};
    scene.setEditSelection(selection);
    QVERIFY(!window.grab().isNull());
}

void TestViewportRender::zeroSizedView()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    window.grab(frontCamera(Vec3(0, 0, 0), 5.0f));
    Viewport &view = window.viewport();
    view.resize(0, 0);
    QCoreApplication::processEvents();
    view.grabFramebuffer(); // may be empty; must not crash
    view.frameAll();
    QVERIFY(view.camera().position().isFinite());
    QVERIFY(view.camera().distance >= 0.6f);

    view.resize(320, 240);
    QCoreApplication::processEvents();
    const QImage image = window.grab(frontCamera(Vec3(0, 0, 0), 5.0f));
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0.3f, 0.2f, 0)), clearColour()) > 40);
}

void TestViewportRender::lostContextRebuildsEverything()
{
    Scene scene;
    const SceneNodePtr node = scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    const Camera camera = frontCamera(Vec3(0, 0, 0), 5.0f);
    const QColor before = window.colourAt(window.grab(camera), Vec3(0.3f, 0.2f, 0));
    const qint64 uploads = view.uploadCount();

    // Moving the view into another window destroys its context and makes a new one.
    QWidget host;
    host.resize(700, 520);
    view.setParent(&host);
    // The fixture owns the view: take it back from the host however the test ends.
    const std::unique_ptr<QWidget, void (*)(QWidget *)> giveBack(&view, [](QWidget *w) {
        w->setParent(nullptr);
    });
    view.resize(640, 480);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QImage image = view.grabFramebuffer();
    QVERIFY(view.isGlReady());
    QCOMPARE(view.uploadCount(), uploads + 1);
    QVERIFY(view.gpuMesh(node->id) && view.gpuMesh(node->id)->vertexCount == 6);
    QVERIFY(colourDistance(window.colourAt(image, Vec3(0.3f, 0.2f, 0)), before) <= 1);
}

namespace {
class BrokenShaderViewport : public Viewport
{
public:
    using Viewport::Viewport;

protected:
    const char *shaderSource(const char *program, bool fragment) const override
    {
        if (fragment && QByteArray(program) == "mesh")
            return "#version 330 core\nvoid main( {\n";
        return Viewport::shaderSource(program, fragment);
    }
};
} // namespace

void TestViewportRender::shaderFailureLeavesBlankView()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("q"), frontQuad(), QString());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Korvantis: mesh 片元着色器: ")));
    QTest::ignoreMessage(QtCriticalMsg, "Korvantis: 网格着色器编译失败");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QOpenGLShader")));
    ViewportWindow window(std::make_unique<BrokenShaderViewport>(&scene, nullptr), QSize(320, 240));
    const QImage image = window.grab(frontCamera(Vec3(0, 0, 0), 5.0f));
    QVERIFY(!window.viewport().isGlReady());
    QVERIFY(window.viewport().gpuMeshIds().isEmpty());
    // Nothing is drawn: no mesh, grid or HUD pixels differ from the corner.
    const QColor corner = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            QCOMPARE(image.pixelColor(x, y), corner);
    // The widget's other parts keep working.
    window.viewport().frameAll();
    window.viewport().setDisplayMode(DisplayMode::Material);
    QCOMPARE(window.viewport().displayMode(), DisplayMode::Material);
}

void TestViewportRender::framingUsesDisplayedBounds()
{
    Scene scene;
    const SceneNodePtr group = scene.createGroup(QStringLiteral("g"), QString());
    group->transform.position = Vec3(10, 0, 0);
    const SceneNodePtr inGroup = scene.createMeshNode(QStringLiteral("a"), cube(), group->id);
    const SceneNodePtr hidden = scene.createMeshNode(QStringLiteral("h"), cube(), QString());
    hidden->transform.position = Vec3(-50, 0, 0);
    hidden->visible = false;
    scene.notifyStructureChanged();
    ViewportWindow window(&scene);
    Viewport &view = window.viewport();
    window.show();

    const AABB box = view.displayBoundsOfNode(inGroup->id);
    KR_COMPARE_VEC3(box.min, Vec3(9, -1, -1), 1e-5f);
    KR_COMPARE_VEC3(box.max, Vec3(11, 1, 1), 1e-5f);
    QVERIFY(!view.displayBoundsOfNode(hidden->id).isValid());
    const AABB all = view.displayBoundsAll();
    KR_COMPARE_VEC3(all.min, Vec3(9, -1, -1), 1e-5f);

    // The first show framed everything.
    KR_COMPARE_VEC3(view.camera().target, Vec3(10, 0, 0), 1e-4f);

    scene.selectNode(hidden->id, false, true);
    view.setCamera(Camera());
    view.frameSelection(); // the hidden node shows nothing: falls back to everything
    KR_COMPARE_VEC3(view.camera().target, Vec3(10, 0, 0), 1e-4f);

    // Object-mode selection boxes are overlays drawn through geometry.
    scene.selectNode(inGroup->id, false, true);
    view.setShowGrid(false);
    Camera camera = frontCamera(Vec3(10, 0, 0), 8.0f);
    const QImage image = window.grab(camera);
    const QPointF corner = pixelOf(window, image, Vec3(11, 1, 1));
    bool orange = false;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = image.pixelColor(int(corner.x()) + dx, int(corner.y()) + dy);
            orange = orange || (c.red() > 180 && c.green() > 90 && c.blue() < 120);
        }
    QVERIFY2(orange, "selection box missing");
}

void TestViewportRender::snapSettersClamp()
{
    Viewport view(nullptr, nullptr);
    view.setGridSnap(true, 0.0);
    QCOMPARE(view.gridSnapStep(), 1e-4);
    view.setAngleSnap(true, 0.0);
    QCOMPARE(view.angleSnapDegrees(), 0.01);
    view.setGridSnap(false, 0.25);
    QCOMPARE(view.gridSnapStep(), 0.25);
    QVERIFY(!view.gridSnapEnabled());
    view.frameAll(); // no scene: nothing happens
    QCOMPARE(view.camera().distance, Camera().distance);
    QVERIFY(view.hudLines().isEmpty());
}

KR_GL_TEST_MAIN(TestViewportRender)
#include "tst_viewport_render.moc"

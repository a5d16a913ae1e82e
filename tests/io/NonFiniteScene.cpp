/*
 * Fills a scene with NaN, infinite and overflowing values and records the warnings Qt logs. Each
 * group is created before its meshes, which need its id, and the faces of the first mesh refer to
 * the three materials by number. The catcher's state is global because a Qt message handler is a
 * plain function: the handler appends to a mutex-guarded list, which WarningCatcher clears before
 * it installs the handler and copies out on request.
 */
#include "NonFiniteScene.h"

#include "common/MeshFixtures.h"

#include <QColor>
#include <QMutex>

#include <limits>

namespace kr::test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

QMutex g_mutex;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void catchWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg) {
        const QMutexLocker lock(&g_mutex);
        g_warnings.append(text);
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

void buildNonFiniteScene(Scene &scene)
{
    Material broken;
    broken.name = QStringLiteral("非有限颜色");
    broken.baseColor = QColor::fromRgbF(kInf, -kInf, 0.5f);   // extended range keeps them
    // Blue starts as a finite 0.5 and takes NaN only once the infinities have made the colour an
    // extended one.
    broken.baseColor.setBlueF(kNaN);
    broken.roughness = kNaN;
    scene.addMaterial(broken);
    Material rough;
    rough.name = QStringLiteral("无穷粗糙");
    rough.roughness = kInf;
    scene.addMaterial(rough);
    Material smooth;
    smooth.name = QStringLiteral("负无穷粗糙");
    smooth.baseColor = QColor::fromRgbF(1.5f, -0.5f, 0.25f);
    smooth.roughness = -kInf;
    scene.addMaterial(smooth);

    SceneNodePtr group = scene.createGroup(QStringLiteral("非有限组"), QString());
    group->transform.position = Vec3(kNaN, kInf, -kInf);
    group->transform.rotation = Vec3(kInf, kNaN, -kInf);
    group->transform.scale = Vec3(kNaN, -kInf, kInf);

    // Vertices 1 to 3 have finite positions but a bad normal each; vertex 4 is bad in position,
    // normal and UV; 5 and 6 only in position.
    Mesh vertices;
    vertices.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {kNaN, 0.5f, 0}, {2, kInf, 1}, {3, 1, -kInf}};
    vertices.normals = {{0, 0, 1}, {kNaN, 0, 1}, {0, kInf, 0}, {0, 0, -kInf},
                        {kNaN, kNaN, kNaN}, {0, 0, 1}, {0, 0, 1}};
    vertices.uvs = {{0, 0}, {kInf, 0}, {1, kNaN}, {0, 1}, {-kInf, kNaN}, {0.5f, 0.5f}, {1, 1}};
    addFace(vertices, {0, 1, 2, 3}, 1);
    addFace(vertices, {1, 4, 2}, 2);
    addFace(vertices, {1, 5, 6}, 3);
    SceneNodePtr bad = scene.createMeshNode(QStringLiteral("顶点坏"), vertices, group->id);
    bad->transform.position = Vec3(1, kNaN, 2);
    bad->transform.rotation = Vec3(0, 0, kNaN);
    bad->transform.scale = Vec3(2, 2, kInf);

    Mesh corners;
    corners.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}};
    addFace(corners, {0, 1, 2}, 0);
    corners.faceUVs = {{{kInf, 0}, {0, kNaN}, {-kInf, 1}}};
    corners.recomputeNormals();
    scene.createMeshNode(QStringLiteral("角坏"), corners, group->id);

    SceneNodePtr huge = scene.createGroup(QStringLiteral("巨大组"), QString());
    // 1e30 * 1e30 is 1e60, far above the float maximum of about 3.4e38.
    huge->transform.scale = Vec3(1e30f, 1e30f, 1e30f);
    SceneNodePtr overflow = scene.createMeshNode(QStringLiteral("溢出"), closedCube(), huge->id);
    overflow->transform.scale = Vec3(1e30f, 1e30f, 1e30f);
}

// Catchers must not overlap: a second one would store catchWarning itself in g_previous, and
// forwarding would then call itself without end.
WarningCatcher::WarningCatcher()
{
    const QMutexLocker lock(&g_mutex);
    g_warnings.clear();
    g_previous = qInstallMessageHandler(catchWarning);
}

WarningCatcher::~WarningCatcher() { qInstallMessageHandler(g_previous); }

QStringList WarningCatcher::warnings() const
{
    const QMutexLocker lock(&g_mutex);
    return g_warnings;
}

} // namespace kr::test

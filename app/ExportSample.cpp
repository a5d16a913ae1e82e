/*
 * Builds a fixed scene in memory, exports it through both writers and reports what came out. The
 * scene is assembled in dependency order: the material precedes the mesh whose faces index it, the
 * cutter precedes the boolean that names its id, and the group precedes its children. Both exports
 * read the same Scene, and the totals are taken from it afterwards. A failure in one format does
 * not stop the other; it shows in its own line, in the report and in the exit code.
 */
#include "app/ExportSample.h"

#include "geometry/Primitives.h"
#include "io/GltfIO.h"
#include "io/ObjIO.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kr {

namespace {

// Flushes after every line, so each message is out before the next export starts.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// 16 x 16 pixels in 4 x 4 cells of two colours, as PNG bytes.
QByteArray checkerPng()
{
    QImage image(16, 16, QImage::Format_RGB32);
    // Integer division maps four pixels to one cell, and the parity of column plus row picks the
    // colour. Pixel (0, 0) gives 0, the first colour; (4, 0) gives 1, the second; (4, 4) gives 2,
    // the first again.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, (x / 4 + y / 4) % 2 == 0 ? qRgb(222, 148, 84) : qRgb(64, 96, 148));
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which therefore has to outlive it, and it must be
    // open before the image is saved into it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The id comes from the scene that will own the node, so the modifier must be made with the same
// scene it is added to.
ModifierInstance modifier(Scene &scene, const char *type, const QString &name,
                          const QMap<QString, QVariant> &params)
{
    ModifierInstance instance;
    instance.id = scene.newId(QStringLiteral("mod"));
    instance.type = QString::fromLatin1(type);
    instance.name = name;
    instance.enabled = true;
    instance.params = params;
    return instance;
}

Mesh cube2() { return makeCube(CubeParams{2.0f, 2.0f, 2.0f}); }

} // namespace

// Nodes are created, configured and then added, each at position -1 in its parent's list. Ids are
// already usable before addNode, but a node that others refer to is still added first.
void buildSampleScene(Scene &scene)
{
    Material checker;
    checker.id = scene.newId(QStringLiteral("mat"));
    checker.name = QStringLiteral("棋盘纹理");
    checker.baseColor = QColor(184, 192, 204);
    checker.roughness = 0.42f;
    checker.texturePng = checkerPng();
    // The only material set here, so it has index 0, the value the sphere's faces are given
    // further down.
    scene.setMaterialsForLoad({checker});

    SceneNodePtr smooth = scene.makeMeshNode(QStringLiteral("细分立方体"), cube2(), QString());
    smooth->transform.position = Vec3(-3.4f, 0.0f, 0.0f);
    smooth->modifiers.append(modifier(scene, "mod.subdivision", QStringLiteral("细分"),
                                      {{QStringLiteral("levels"), 2}}));
    scene.addNode(smooth, QString(), -1);

    SceneNodePtr cutter = scene.makeMeshNode(QStringLiteral("布尔切割器"),
                                             makeUVSphere(SphereParams{1.15f, 16, 8}), QString());
    cutter->transform.position = Vec3(0.55f, 0.35f, 0.25f);
    // Hidden, so the cutter is not among the visible nodes whose faces and vertices
    // runExportSample totals.
    cutter->visible = false;
    scene.addNode(cutter, QString(), -1);

    SceneNodePtr difference = scene.makeMeshNode(QStringLiteral("布尔差集"), cube2(), QString());
    // The boolean refers to its operand by node id, not by pointer, which is why the cutter had to
    // be created earlier.
    difference->modifiers.append(modifier(scene, "mod.boolean", QStringLiteral("布尔"),
                                          {{QStringLiteral("operation"), 1},
                                           {QStringLiteral("otherNode"), cutter->id}}));
    scene.addNode(difference, QString(), -1);

    // Moves the vertices themselves by 1 in local space. The node position set below is separate:
    // it places the finished object in the scene and does not alter the mesh the modifiers
    // receive.
    Mesh shifted = cube2();
    for (Vec3 &p : shifted.positions)
        p.x += 1.0f;
    SceneNodePtr repeated = scene.makeMeshNode(QStringLiteral("镜像阵列"), shifted, QString());
    repeated->transform.position = Vec3(3.4f, 0.0f, 0.0f);
    repeated->modifiers.append(modifier(scene, "mod.mirror", QStringLiteral("镜像"),
                                        {{QStringLiteral("axis"), 0},
                                         {QStringLiteral("merge"), true}}));
    // Appended second, so the array follows the mirror in the stack; swapping the two would change
    // the sequence this sample is meant to exercise.
    repeated->modifiers.append(
        modifier(scene, "mod.array", QStringLiteral("阵列"), {{QStringLiteral("count"), 2}}));
    scene.addNode(repeated, QString(), -1);

    // The children carry local positions, so the group's offset and rotation reach them only
    // through the hierarchy. This makes the exports depend on parent transforms.
    SceneNodePtr group = scene.makeGroup(QStringLiteral("层级组"), QString());
    group->transform.position = Vec3(0.0f, 2.6f, 0.0f);
    group->transform.rotation = Vec3(0.0f, 25.0f, 0.0f);
    scene.addNode(group, QString(), -1);

    SceneNodePtr childA = scene.makeMeshNode(QStringLiteral("子对象 A"),
                                             makeUVSphere(SphereParams{0.7f, 16, 8}), group->id);
    childA->transform.position = Vec3(-1.1f, 0.0f, 0.0f);
    // Points every face at material 0, the textured one. No other mesh is given a face material in
    // this function.
    childA->mesh.faceMaterials.fill(0);
    scene.addNode(childA, group->id, -1);

    SceneNodePtr childB = scene.makeMeshNode(QStringLiteral("子对象 B"), cube2(), group->id);
    childB->transform.position = Vec3(1.1f, 0.0f, 0.0f);
    childB->transform.scale = Vec3(0.8f, 0.8f, 0.8f);
    scene.addNode(childB, group->id, -1);
}

int runExportSample(const QString &directory)
{
    // An empty path has to be stopped here, because QDir treats it as the current directory and
    // the samples would land there.
    if (directory.isEmpty()) {
        printLine("EXPORT_SAMPLE_EMPTY_DIR");
        return 1;
    }
    QDir().mkpath(directory);   // a failure here is reported by the exports

    Scene scene;
    buildSampleScene(scene);

    const QDir dir(directory);
    const QString objPath = dir.filePath(QStringLiteral("sample.obj"));
    const QString gltfPath = dir.filePath(QStringLiteral("sample.gltf"));
    QString error;
    const bool objOk = ObjIO::exportScene(scene, objPath, &error);
    if (!objOk)
        printLine("EXPORT_SAMPLE_OBJ_FAILED " + error.toLocal8Bit());
    // Cleared so that a message from the OBJ export cannot appear in the glTF failure line.
    error.clear();
    const bool gltfOk = GltfIO::exportScene(scene, gltfPath, &error);
    if (!gltfOk)
        printLine("EXPORT_SAMPLE_GLTF_FAILED " + error.toLocal8Bit());

    // Totals of the evaluated (not welded) meshes of every visible object.
    double faces = 0;
    double vertices = 0;
    for (const SceneNodePtr &node : scene.visibleMeshNodes()) {
        const Mesh &mesh = scene.effectiveMesh(node->id);
        faces += double(mesh.faces.size());
        vertices += double(mesh.positions.size());
    }
    // Gives 0 for a missing file. A size above 0 does not prove success, since a file from an
    // earlier run may still be there; objOk and gltfOk decide that.
    const auto sizeOf = [](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() ? double(info.size()) : 0.0;
    };

    QJsonObject report;
    report.insert(QStringLiteral("objOk"), objOk);
    report.insert(QStringLiteral("gltfOk"), gltfOk);
    report.insert(QStringLiteral("objBytes"), sizeOf(objPath));
    report.insert(QStringLiteral("gltfBytes"), sizeOf(gltfPath));
    report.insert(QStringLiteral("evaluatedFaces"), faces);
    report.insert(QStringLiteral("evaluatedVertices"), vertices);
    report.insert(QStringLiteral("nodes"), scene.meshNodeCount());
    printLine(QJsonDocument(report).toJson(QJsonDocument::Compact));
    // One failed export is enough for exit code 1, even if the other file is usable.
    return objOk && gltfOk ? 0 : 1;
}

} // namespace kr

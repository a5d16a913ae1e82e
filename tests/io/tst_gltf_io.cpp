// glTF export: the document structure (post-order nodes, matrices only when moved, one
// primitive per material, images first, aligned views), the binary data read back from the
// data URI (unshared corners, 60° normals, flipped V, bounds), and every refusal.
#include "NonFiniteScene.h"
#include "common/SceneFixtures.h"
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "geometry/Triangulation.h"
#include "io/GltfIO.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace kr;

namespace {

const ModifierRegistration failingRegistration(std::make_unique<test::FailingModifier>(
    QStringLiteral("mod.test.fail"), QStringLiteral("总是失败"), QStringLiteral("测试故障")));

// The exported document and its decoded buffer.
struct Exported {
    QJsonObject root;
    QByteArray buffer;

    QJsonObject at(const char *array, int index) const
    {
        return root.value(QLatin1String(array)).toArray().at(index).toObject();
    }
    // The floats or unsigned integers of an accessor, flattened.
    template <typename T>
    QList<T> values(int accessorIndex) const
    {
        const QJsonObject accessor = at("accessors", accessorIndex);
        const QJsonObject view = at("bufferViews", accessor.value("bufferView").toInt());
        const int offset = view.value("byteOffset").toInt();
        const int length = view.value("byteLength").toInt();
        QList<T> out(length / int(sizeof(T)));
        std::memcpy(out.data(), buffer.constData() + offset, std::size_t(length));
        return out;
    }
};

bool exportAndRead(const Scene &scene, const QString &path, Exported &out, QString *error = nullptr)
{
    if (!GltfIO::exportScene(scene, path, error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out.root = QJsonDocument::fromJson(file.readAll()).object();
    const QString uri = out.root.value("buffers").toArray().at(0).toObject().value("uri").toString();
    const QString prefix = QStringLiteral("data:application/octet-stream;base64,");
    if (!uri.startsWith(prefix))
        return false;
    const QByteArray text = uri.mid(prefix.size()).toLatin1();
    out.buffer = QByteArray::fromBase64(text);
    // Standard base64 with "=" padding and nothing else: re-encoding gives the same text.
    return out.buffer.toBase64() == text;
}

// Every number anywhere in the document is finite and nothing is null; names the first that
// is not.
QString firstNonFinite(const QJsonValue &value, const QString &where)
{
    if (value.isNull() || value.isUndefined())
        return where;
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? QString() : where;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString found = firstNonFinite(array.at(i), where + QStringLiteral("/%1").arg(i));
            if (!found.isEmpty())
                return found;
        }
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = firstNonFinite(it.value(), where + QLatin1Char('/') + it.key());
            if (!found.isEmpty())
                return found;
        }
    }
    return QString();
}

ModifierInstance stackEntry(Scene &scene, const QString &type)
{
    ModifierInstance m;
    m.id = scene.newId(QStringLiteral("mod"));
    m.type = type;
    m.name = type;
    return m;
}

} // namespace

class TestGltfIO : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cubeHasUnsharedCornersAndFaceNormals();
    void hierarchyIsPostOrderWithMatrices();
    void primitivesPerMaterial();
    void texturesComeFirst();
    void smoothingWithinSixtyDegreesAndFlippedV();
    void base64ForEveryBufferTail();
    void refusals();
    void writeFailure();
    void nonFiniteNumbers();
    void cancelWritesNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestGltfIO::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestGltfIO::cubeHasUnsharedCornersAndFaceNormals()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("立方体"), test::closedCube(), QString());
    Exported e;
    QString error;
    QVERIFY2(exportAndRead(scene, m_dir->filePath("cube.gltf"), e, &error), qPrintable(error));

    QCOMPARE(e.root.value("asset").toObject().value("version").toString(), QStringLiteral("2.0"));
    QCOMPARE(e.root.value("asset").toObject().value("generator").toString(),
             QStringLiteral("Korvantis 0.9.0"));
    QCOMPARE(e.root.value("scene").toInt(), 0);
    QCOMPARE(e.at("scenes", 0).value("name").toString(), QStringLiteral("Korvantis Scene"));
    QCOMPARE(e.root.value("samplers").toArray().size(), 1);
    QVERIFY(!e.root.contains("textures"));
    QVERIFY(!e.root.contains("images"));
    const QJsonObject node = e.at("nodes", 0);
    QVERIFY(!node.contains("matrix"));
    QCOMPARE(node.value("mesh").toInt(), 0);

    const QJsonArray primitives = e.at("meshes", 0).value("primitives").toArray();
    QCOMPARE(primitives.size(), 1);
    const QJsonObject primitive = primitives.at(0).toObject();
    QCOMPARE(primitive.value("mode").toInt(), 4);
    QCOMPARE(primitive.value("material").toInt(), 0);
    const QJsonObject attributes = primitive.value("attributes").toObject();
    const QJsonObject position = e.at("accessors", attributes.value("POSITION").toInt());
    QCOMPARE(position.value("count").toInt(), 36);
    QCOMPARE(position.value("type").toString(), QStringLiteral("VEC3"));
    QCOMPARE(position.value("componentType").toInt(), 5126);
    QCOMPARE(position.value("min").toArray(), QJsonArray({-1, -1, -1}));
    QCOMPARE(position.value("max").toArray(), QJsonArray({1, 1, 1}));
    const QJsonObject indexAccessor = e.at("accessors", primitive.value("indices").toInt());
    QCOMPARE(indexAccessor.value("componentType").toInt(), 5125);
    QCOMPARE(indexAccessor.value("type").toString(), QStringLiteral("SCALAR"));
    QVERIFY(!indexAccessor.contains("min"));

    QList<quint32> expectedIndices(36);
    std::iota(expectedIndices.begin(), expectedIndices.end(), 0u);
    QCOMPARE(e.values<quint32>(primitive.value("indices").toInt()), expectedIndices);
    // With the 60° rule a cube corner's normal is its face's normal.
    const QList<float> positions = e.values<float>(attributes.value("POSITION").toInt());
    const QList<float> normals = e.values<float>(attributes.value("NORMAL").toInt());
    const Mesh cube = test::closedCube();
    const QList<Tri> triangles = cube.triangulate();
    QCOMPARE(positions.size(), 108);
    for (int c = 0; c < 36; ++c) {
        const Tri &tri = triangles[c / 3];
        const int vertex = c % 3 == 0 ? tri.a : (c % 3 == 1 ? tri.b : tri.c);
        KR_COMPARE_VEC3(Vec3(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]),
                        cube.positions[vertex], 0.0f);
        KR_COMPARE_VEC3(Vec3(normals[3 * c], normals[3 * c + 1], normals[3 * c + 2]),
                        cube.faceNormal(tri.face), 1e-6f);
    }

    // Views: aligned, targets set, the buffer padded to a multiple of 4.
    const QJsonArray views = e.root.value("bufferViews").toArray();
    QCOMPARE(views.size(), 4);
    QCOMPARE(views.at(0).toObject().value("target").toInt(), 34962);
    QCOMPARE(views.at(3).toObject().value("target").toInt(), 34963);
    for (const QJsonValue &view : views)
        QCOMPARE(view.toObject().value("byteOffset").toInt() % 4, 0);
    const int byteLength = e.at("buffers", 0).value("byteLength").toInt();
    QCOMPARE(byteLength % 4, 0);
    QCOMPARE(byteLength, e.buffer.size());
    QCOMPARE(byteLength, 36 * (12 + 12 + 8 + 4));

    // Floats are widened: the default roughness 0.55 is written as its double value.
    const QJsonObject material = e.at("materials", 0);
    QCOMPARE(material.value("pbrMetallicRoughness").toObject().value("roughnessFactor").toDouble(),
             double(0.55f));
    QVERIFY(material.value("doubleSided").toBool());
    QCOMPARE(material.value("alphaMode").toString(), QStringLiteral("OPAQUE"));
    QFile file(m_dir->filePath("cube.gltf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("\"roughnessFactor\": 0.550000011920929"));
}

void TestGltfIO::hierarchyIsPostOrderWithMatrices()
{
    Scene scene;
    SceneNodePtr group = scene.createGroup(QStringLiteral("组"), QString());
    group->transform.position = Vec3(0, 2.6f, 0);
    group->transform.rotation = Vec3(0, 25, 0);
    SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), group->id);
    a->transform.scale = Vec3(0.8f, 0.8f, 0.8f);
    SceneNodePtr onlyHidden = scene.createGroup(QStringLiteral("只有隐藏"), group->id);
    scene.createMeshNode(QStringLiteral("隐藏"), test::closedCube(), onlyHidden->id)->visible = false;
    scene.createGroup(QStringLiteral("空组"), group->id);
    scene.createMeshNode(QStringLiteral("B"), test::closedCube(), group->id);
    scene.createMeshNode(QStringLiteral("无面"), Mesh(), QString());
    scene.createMeshNode(QStringLiteral("C"), test::closedCube(), QString());

    Exported e;
    QVERIFY(exportAndRead(scene, m_dir->filePath("tree.gltf"), e));
    const QJsonArray nodes = e.root.value("nodes").toArray();
    QCOMPARE(nodes.size(), 4);
    QCOMPARE(nodes.at(0).toObject().value("name").toString(), QStringLiteral("A"));
    QCOMPARE(nodes.at(1).toObject().value("name").toString(), QStringLiteral("B"));
    QCOMPARE(nodes.at(2).toObject().value("name").toString(), QStringLiteral("组"));
    QCOMPARE(nodes.at(3).toObject().value("name").toString(), QStringLiteral("C"));
    QCOMPARE(nodes.at(2).toObject().value("children").toArray(), QJsonArray({0, 1}));
    QVERIFY(!nodes.at(2).toObject().contains("mesh"));
    QCOMPARE(e.at("scenes", 0).value("nodes").toArray(), QJsonArray({2, 3}));
    QCOMPARE(nodes.at(1).toObject().value("mesh").toInt(), 1);
    QCOMPARE(e.at("meshes", 1).value("name").toString(), QStringLiteral("B"));
    QVERIFY(!nodes.at(1).toObject().contains("matrix"));

    const QJsonArray matrix = nodes.at(2).toObject().value("matrix").toArray();
    const Mat4 expected = group->transform.matrix();
    QCOMPARE(matrix.size(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(matrix.at(i).toDouble(), double(expected.m[i]));
    QCOMPARE(nodes.at(0).toObject().value("matrix").toArray().at(0).toDouble(), double(0.8f));
}

void TestGltfIO::primitivesPerMaterial()
{
    Scene scene;
    scene.ensureMaterials(3);
    Mesh mesh = test::closedCube();
    SceneNodePtr node = scene.createMeshNode(QStringLiteral("多材质"), mesh, QString());
    node->mesh.faceMaterials = {2, 0, 2, 0, 2, 2};
    SceneNodePtr beyond = scene.createMeshNode(QStringLiteral("越界"), mesh, QString());
    beyond->modifiers.append(stackEntry(scene, QStringLiteral("mod.test.unknown")));
    beyond->mesh.faceMaterials = {1, 1, 1, 1, 1, 1};

    Exported e;
    QVERIFY(exportAndRead(scene, m_dir->filePath("materials.gltf"), e));
    const QJsonArray primitives = e.at("meshes", 0).value("primitives").toArray();
    QCOMPARE(primitives.size(), 2);
    QCOMPARE(primitives.at(0).toObject().value("material").toInt(), 0);
    QCOMPARE(primitives.at(1).toObject().value("material").toInt(), 2);
    const int firstCount = e.at("accessors", primitives.at(0).toObject().value("indices").toInt())
                               .value("count").toInt();
    const int secondCount = e.at("accessors", primitives.at(1).toObject().value("indices").toInt())
                                .value("count").toInt();
    QCOMPARE(firstCount, 12);
    QCOMPARE(secondCount, 24);
    QCOMPARE(e.root.value("materials").toArray().size(), 3);
    QCOMPARE(e.at("materials", 2).value("name").toString(), QStringLiteral("材质 2"));

    // A slot beyond the list (left in place by a scene edit) is written as the last material.
    scene.removeMaterial(2);
    QCOMPARE(scene.materialCount(), 2);
    node->mesh.faceMaterials = {5, 5, 5, 5, 5, 5};
    scene.notifyMeshChanged(node->id);
    QVERIFY(exportAndRead(scene, m_dir->filePath("materials.gltf"), e));
    const QJsonArray clamped = e.at("meshes", 0).value("primitives").toArray();
    QCOMPARE(clamped.size(), 1);
    QCOMPARE(clamped.at(0).toObject().value("material").toInt(), 1);
}

void TestGltfIO::texturesComeFirst()
{
    Scene scene;
    Material broken;
    broken.name = QStringLiteral("坏");
    broken.texturePng = "no image here";
    scene.addMaterial(broken);
    Material good;
    good.name = QStringLiteral("好");
    good.texturePng = test::pngBytes(8, qRgb(9, 99, 199));
    scene.addMaterial(good);
    scene.createMeshNode(QStringLiteral("c"), test::closedCube(), QString());

    Exported e;
    QVERIFY(exportAndRead(scene, m_dir->filePath("tex.gltf"), e));
    QCOMPARE(e.root.value("images").toArray().size(), 1);
    QCOMPARE(e.root.value("textures").toArray().size(), 1);
    const QJsonObject image = e.at("images", 0);
    QCOMPARE(image.value("bufferView").toInt(), 0);
    QCOMPARE(image.value("mimeType").toString(), QStringLiteral("image/png"));
    QCOMPARE(image.value("name").toString(), QStringLiteral("好"));
    QVERIFY(!e.at("bufferViews", 0).contains("target"));
    QCOMPARE(e.at("textures", 0), QJsonObject({{"sampler", 0}, {"source", 0}}));
    QVERIFY(!e.at("materials", 1).value("pbrMetallicRoughness").toObject().contains("baseColorTexture"));
    QCOMPARE(e.at("materials", 2).value("pbrMetallicRoughness").toObject()
                 .value("baseColorTexture").toObject().value("index").toInt(), 0);

    const QJsonObject view = e.at("bufferViews", 0);
    const QImage decoded = QImage::fromData(
        e.buffer.mid(view.value("byteOffset").toInt(), view.value("byteLength").toInt()), "PNG");
    QCOMPARE(decoded.size(), QSize(8, 8));
    QCOMPARE(decoded.pixel(3, 3), qRgb(9, 99, 199));
    // The geometry views after the image still start on 4-byte boundaries.
    QCOMPARE(e.at("bufferViews", 1).value("byteOffset").toInt() % 4, 0);
}

void TestGltfIO::smoothingWithinSixtyDegreesAndFlippedV()
{
    // A shallow roof: two quads meeting at 20°, so their normals are averaged at the ridge,
    // and a wall at 90° to one of them, which is left out of that average.
    Mesh roof;
    const float h = std::tan(10.0f * kDegToRad);
    roof.positions = {{-1, 0, 0}, {0, h, 0}, {0, h, 1}, {-1, 0, 1}, {1, 0, 0}, {1, 0, 1}};
    roof.uvs = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}, {1, 0}, {1, 1}};
    addFace(roof, {0, 3, 2, 1}, 0);
    addFace(roof, {1, 2, 5, 4}, 0);
    addFace(roof, {1, 4, 0}, 0);   // a vertical wall under the ridge, facing -Z
    Scene scene;
    scene.createMeshNode(QStringLiteral("屋顶"), roof, QString());

    Exported e;
    QVERIFY(exportAndRead(scene, m_dir->filePath("roof.gltf"), e));
    const QJsonObject attributes =
        e.at("meshes", 0).value("primitives").toArray().at(0).toObject().value("attributes").toObject();
    const QList<float> positions = e.values<float>(attributes.value("POSITION").toInt());
    const QList<float> normals = e.values<float>(attributes.value("NORMAL").toInt());
    const QList<float> uvs = e.values<float>(attributes.value("TEXCOORD_0").toInt());
    const Vec3 left = roof.faceNormal(0);
    const Vec3 right = roof.faceNormal(1);
    const Vec3 ridge = (left + right).normalized();
    int ridgeCorners = 0;
    for (int c = 0; c < positions.size() / 3; ++c) {
        const Vec3 p(positions[3 * c], positions[3 * c + 1], positions[3 * c + 2]);
        const Vec3 n(normals[3 * c], normals[3 * c + 1], normals[3 * c + 2]);
        QVERIFY(std::fabs(n.length() - 1.0f) < 1e-5f);
        if (c >= 12) {
            // The wall keeps its own normal: the roof faces are 80° away from it.
            KR_COMPARE_VEC3(n, roof.faceNormal(2), 1e-6f);
            continue;
        }
        if (p.x == 0.0f) {
            KR_COMPARE_VEC3(n, ridge, 1e-6f);
            ++ridgeCorners;
        } else {
            KR_COMPARE_VEC3(n, p.x < 0 ? left : right, 1e-6f);
        }
        // V is flipped: vertex UVs (u, v) come out as (u, 1 - v).
        const float v = 1.0f - uvs[2 * c + 1];
        QCOMPARE(v, p.z);
        QCOMPARE(uvs[2 * c], (p.x + 1.0f) / 2.0f);
    }
    QCOMPARE(ridgeCorners, 6);
}

void TestGltfIO::base64ForEveryBufferTail()
{
    // Vertex data comes in multiples of 36 bytes; the image before it decides whether the
    // buffer ends on a whole base64 group or on one or two spare bytes.
    QSet<int> tails;
    for (int size = 1; size <= 24 && tails.size() < 3; ++size) {
        Scene scene;
        Material textured = *scene.material(0);
        textured.texturePng = test::pngBytes(size, qRgb(size * 10, 7, 200));
        scene.replaceMaterial(0, textured);
        scene.createMeshNode(QStringLiteral("c"), test::closedCube(), QString());
        Exported e;
        QVERIFY(exportAndRead(scene, m_dir->filePath("tail.gltf"), e));
        const int length = e.at("buffers", 0).value("byteLength").toInt();
        QCOMPARE(e.buffer.size(), length);
        const QJsonObject view = e.at("bufferViews", 0);
        const QImage image = QImage::fromData(
            e.buffer.mid(view.value("byteOffset").toInt(), view.value("byteLength").toInt()), "PNG");
        QCOMPARE(image.size(), QSize(size, size));
        tails.insert(length % 3);
    }
    QCOMPARE(tails.size(), 3);
}

void TestGltfIO::refusals()
{
    Scene scene;
    const QString path = m_dir->filePath("refused.gltf");
    QString error;
    QVERIFY(!GltfIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("场景为空，无法导出 glTF"));

    SceneNodePtr hidden = scene.createMeshNode(QStringLiteral("h"), test::closedCube(), QString());
    hidden->visible = false;
    scene.createGroup(QStringLiteral("空"), QString());
    QVERIFY(!GltfIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("没有可见网格可导出 glTF"));

    scene.createMeshNode(QStringLiteral("好"), test::closedCube(), QString());
    SceneNodePtr bad = scene.createMeshNode(QStringLiteral("坏对象"), test::closedCube(), QString());
    bad->modifiers.append(stackEntry(scene, QStringLiteral("mod.test.fail")));
    QVERIFY(!GltfIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("对象“坏对象”求值失败：测试故障；已中止导出，未写入任何文件"));
    QVERIFY(!QFile::exists(path));
}

void TestGltfIO::writeFailure()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("c"), test::closedCube(), QString());
    QVERIFY(QDir(m_dir->path()).mkpath("taken.gltf"));
    QString error;
    QVERIFY(!GltfIO::exportScene(scene, m_dir->filePath("taken.gltf"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入 glTF：")), qPrintable(error));
}

void TestGltfIO::nonFiniteNumbers()
{
    Scene scene;
    test::buildNonFiniteScene(scene);
    Exported e;
    QStringList warnings;
    {
        const test::WarningCatcher catcher;
        QString error;
        QVERIFY2(exportAndRead(scene, m_dir->filePath("nonfinite.gltf"), e, &error),
                 qPrintable(error));
        warnings = catcher.warnings();
    }
    const QStringList replaced = warnings.filter(QStringLiteral("non-finite"));
    QCOMPARE(replaced.size(), 1);
    QVERIFY2(replaced.first().startsWith(QStringLiteral("Korvantis: glTF export replaced ")),
             qPrintable(replaced.first()));
    QCOMPARE(firstNonFinite(e.root, QString()), QString());

    // Post order: 顶点坏, 角坏, 非有限组, 溢出, 巨大组. The group fell back to the identity
    // (no matrix); the object kept its finite fields.
    const QJsonArray nodes = e.root.value("nodes").toArray();
    QCOMPARE(nodes.size(), 5);
    QCOMPARE(nodes.at(2).toObject().value("name").toString(), QStringLiteral("非有限组"));
    QVERIFY(!nodes.at(2).toObject().contains("matrix"));
    QCOMPARE(nodes.at(0).toObject().value("matrix").toArray(),
             QJsonArray({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 1, 0, 2, 1}));
    QCOMPARE(nodes.at(4).toObject().value("matrix").toArray().at(0).toDouble(), double(1e30f));

    // Materials: the default grey for a non-finite colour, 0.55 for a NaN roughness, the
    // infinities clamped, an extended colour clamped to 0 … 1.
    const auto pbr = [&](int i) {
        return e.at("materials", i).value("pbrMetallicRoughness").toObject();
    };
    QCOMPARE(pbr(1).value("baseColorFactor").toArray(),
             QJsonArray({double(180.0f / 255.0f), double(190.0f / 255.0f),
                         double(198.0f / 255.0f), 1.0}));
    QCOMPARE(pbr(1).value("roughnessFactor").toDouble(), double(0.55f));
    QCOMPARE(pbr(2).value("roughnessFactor").toDouble(), 1.0);
    QCOMPARE(pbr(3).value("roughnessFactor").toDouble(), 0.0);
    QCOMPARE(pbr(3).value("baseColorFactor").toArray(), QJsonArray({1.0, 0.0, 0.25, 1.0}));

    // The buffer: finite floats, unit normals, bounds that hold the data.
    for (const QJsonValue &meshValue : e.root.value("meshes").toArray())
        for (const QJsonValue &primitiveValue : meshValue.toObject().value("primitives").toArray()) {
            const QJsonObject attributes =
                primitiveValue.toObject().value("attributes").toObject();
            for (const QString &name : attributes.keys())
                for (float v : e.values<float>(attributes.value(name).toInt()))
                    QVERIFY2(std::isfinite(v), qPrintable(name));
            const QList<float> normals = e.values<float>(attributes.value("NORMAL").toInt());
            for (qsizetype c = 0; c + 2 < normals.size(); c += 3)
                QVERIFY(std::abs(Vec3(normals[c], normals[c + 1], normals[c + 2]).length() - 1.0f)
                        < 1e-5f);
        }
    // 顶点坏: NaN and infinite components became 0, so its vertices span (0, 0, 0) … (3, 1, 1).
    QJsonArray lo = {3.4028234663852886e38, 3.4028234663852886e38, 3.4028234663852886e38};
    QJsonArray hi = {-3.4028234663852886e38, -3.4028234663852886e38, -3.4028234663852886e38};
    for (const QJsonValue &primitive : e.at("meshes", 0).value("primitives").toArray()) {
        const QJsonObject position = e.at(
            "accessors", primitive.toObject().value("attributes").toObject().value("POSITION").toInt());
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis].toDouble(), position.value("min").toArray().at(axis).toDouble());
            hi[axis] = std::max(hi[axis].toDouble(), position.value("max").toArray().at(axis).toDouble());
        }
    }
    QCOMPARE(lo, QJsonArray({0, 0, 0}));
    QCOMPARE(hi, QJsonArray({3, 1, 1}));
}

void TestGltfIO::cancelWritesNothing()
{
    // The cancel query answers true from its n-th question on, for questions asked between
    // objects, inside the triangle loop and while the buffer is written.
    Scene scene;
    scene.createMeshNode(QStringLiteral("网格"), test::quadGrid(300), QString());
    scene.createMeshNode(QStringLiteral("第二"), test::closedCube(), QString());
    const QString path = m_dir->filePath("cancelled.gltf");
    QFile previous(path);
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();
    int asked = 0;
    int firstTrue = 0;
    const TaskCancelled cancelled = [&] { return ++asked >= firstTrue; };
    firstTrue = 1000000;
    QVERIFY(GltfIO::exportScene(scene, m_dir->filePath("counted.gltf"), nullptr, cancelled));
    const int questions = asked;
    QVERIFY2(questions > 20, qPrintable(QString::number(questions)));
    for (const int n : {1, 4, questions / 2, questions}) {
        asked = 0;
        firstTrue = n;
        QString error;
        QVERIFY(!GltfIO::exportScene(scene, path, &error, cancelled));
        QCOMPARE(error, QString());
        QCOMPARE(asked, n);
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QCOMPARE(previous.readAll(), QByteArray("previous"));
        previous.close();
    }
}

QTEST_GUILESS_MAIN(TestGltfIO)
#include "tst_gltf_io.moc"

// Scene files: byte-stable round trips of a scene that uses every stored feature, the damaged
// files the reader must refuse or repair (and what they do to the open scene), the file and
// mesh budgets, and a 1,000,000-triangle scene that must open again after it was saved.
#include "common/SceneFixtures.h"
#include "common/MeshFixtures.h"
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kr;

namespace {

// Groups, a hidden and a locked node, tints, two materials (the second textured), per-corner
// UVs on faces of both materials and a four-entry stack. Parameters are doubles, bools and
// text, the types they come back as.
void buildRichScene(Scene &scene)
{
    // Ends up at index 1, behind the material a new scene already has; the tests look for the
    // texture there.
    Material textured;
    textured.name = QStringLiteral("砖墙");
    textured.baseColor = QColor(200, 40, 30, 128);
    textured.roughness = 0.3f;
    textured.texturePng = test::pngBytes(4, qRgb(10, 200, 30));
    scene.addMaterial(textured);

    // The creation order matters to the tests. The roots are this group and then the hidden
    // sphere; the group's children are the cube, the node with the modifiers and the empty group.
    // richSceneLoadsBackEqual() addresses them by these positions.
    SceneNodePtr group = scene.createGroup(QStringLiteral("组 A"), QString());
    group->transform.position = Vec3(1.5f, -2.0f, 0.25f);
    group->transform.rotation = Vec3(0.0f, 33.3f, 0.0f);
    group->color = QColor(10, 20, 30, 40);

    Mesh cube = test::closedCube();
    // Every corner gets a UV of its own: u depends on the face and v on the corner, so face 2,
    // corner 3 has about (0.2, 0.91). A swapped face or corner therefore shows up in the
    // comparison.
    for (int f = 0; f < cube.faces.size(); ++f) {
        QList<Vec2> corners;
        for (int k = 0; k < cube.faces[f].size(); ++k)
            corners.append(Vec2(0.1f * float(f), 0.3f * float(k) + 0.01f));
        cube.faceUVs.append(corners);
    }
    // One slot per cube face, in a mixed order, so that a lost or shifted entry changes the list.
    cube.faceMaterials = {0, 1, 0, 1, 1, 0};
    SceneNodePtr locked = scene.makeMeshNode(QStringLiteral("锁定 立方体"), cube, group->id);
    locked->locked = true;
    locked->transform.scale = Vec3(0.8f, 1.1f, 2.0f);
    scene.addNode(locked, group->id, -1);

    SceneNodePtr hidden = scene.createMeshNode(QStringLiteral("隐藏球"),
                                               makeUVSphere(SphereParams{0.7f, 8, 4}), QString());
    hidden->visible = false;

    SceneNodePtr stacked = scene.createMeshNode(QStringLiteral("修改器"), test::quadGrid(2),
                                                group->id);
    // The boolean entry stores the id of the hidden sphere, so that node has to exist before this
    // list is built. The mirror entry is the only disabled one, which checks that the flag is
    // stored per entry.
    stacked->modifiers = {
        test::stackEntry(scene, QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), 2.0}}),
        test::stackEntry(scene, QStringLiteral("mod.mirror"),
                 {{QStringLiteral("axis"), 1.0}, {QStringLiteral("merge"), false}}, false),
        test::stackEntry(scene, QStringLiteral("mod.array"),
                 {{QStringLiteral("count"), 3.0}, {QStringLiteral("offsetX"), 1.25}}),
        test::stackEntry(scene, QStringLiteral("mod.boolean"),
                 {{QStringLiteral("operation"), 1.0}, {QStringLiteral("otherNode"), hidden->id}}),
    };
    scene.createGroup(QStringLiteral("空组"), group->id);
}

// Has to use the same layout as the saved file: saveLoadSaveIsByteIdentical() compares the two
// byte for byte, and oversizedDocumentIsNotSaved() takes its size limit from the length of this
// text.
QByteArray sceneText(const QJsonObject &root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// An unreadable file gives a marker text and not empty bytes, so it can be told from a file that
// exists but is empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed check in this helper records the failure and leaves only the helper; the calling test
// goes on with its next line.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A version-2 document around the given material and node arrays.
QJsonObject document(const QJsonArray &nodes, const QJsonArray &materials = {})
{
    QJsonObject root;
    root.insert("format", "Korvantis.Scene");
    root.insert("version", 2);
    root.insert("materials", materials);
    root.insert("nodes", nodes);
    return root;
}

// The id doubles as the name, so a warning that starts with the node's name can be predicted from
// the id given here.
QJsonObject meshNode(const QString &id, const QJsonObject &mesh)
{
    return QJsonObject{{"id", id}, {"name", id}, {"kind", "mesh"}, {"mesh", mesh}};
}

// Three vertices, so valid indices are 0 to 2. The face list is inserted unchecked, which lets
// callers add indices out of range, short faces or fractions.
QJsonObject triangleMesh(const QJsonArray &faces)
{
    return QJsonObject{{"positions", QJsonArray{0, 0, 0, 1, 0, 0, 0, 1, 0}},
                       {"normals", QJsonArray{0, 0, 1, 0, 0, 1, 0, 0, 1}},
                       {"faces", faces}};
}

// Builds a chain of groups from the inside out. nested(3) starts with "2", wraps it in "1" and
// that in "0", so the returned group is the root and each name is the depth of its group. The
// parameter is the number of groups, so the deepest one has depth levels - 1.
QJsonObject nested(int levels)
{
    QJsonObject node{{"kind", "group"}, {"name", QString::number(levels - 1)}};
    for (int level = levels - 2; level >= 0; --level)
        node = QJsonObject{{"kind", "group"},
                           {"name", QString::number(level)},
                           {"children", QJsonArray{node}}};
    return node;
}

// About n x n x 2 triangles on a wavy sheet, with per-vertex UVs.
Mesh triangleSheet(int n)
{
    // The grid has n + 1 vertices per row and column. n has to be at least 1, as the UVs are
    // divided by it.
    Mesh mesh;
    mesh.positions.reserve((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            mesh.positions.append(Vec3(0.013f * float(i), 0.1f * std::sin(0.05f * float(i + j)),
                                       -0.017f * float(j)));
            mesh.uvs.append(Vec2(float(i) / float(n), float(j) / float(n)));
        }
    mesh.faces.reserve(2 * n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Index of the cell's first corner; the next row starts n + 1 further on. With n = 1
            // the only cell has a = 0 and gives the triangles {0, 2, 1} and {1, 2, 3}, which share
            // the edge from 1 to 2 and have the same winding.
            const int a = j * (n + 1) + i;
            mesh.faces.append({a, a + n + 1, a + 1});
            mesh.faces.append({a + 1, a + n + 1, a + n + 2});
        }
    // One entry per face, first all 0 and then every seventh set to 1, so the large scene uses two
    // material slots and its list is not uniform.
    mesh.faceMaterials.fill(0, mesh.faces.size());
    for (int f = 0; f < mesh.faceMaterials.size(); f += 7)
        mesh.faceMaterials[f] = 1;
    // Comes last because the normals are computed from finished positions and faces.
    mesh.recomputeNormals();
    return mesh;
}

} // namespace

class TestSceneIO : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void saveLoadSaveIsByteIdentical();
    void richSceneLoadsBackEqual();
    void writtenFormsAndReadDefaults();
    void damagedDocuments_data();
    void damagedDocuments();
    void nodeBudget();
    void meshReaderRules();
    void positionsAboveTheOldBudgetLoad();
    void fileErrors();
    void oversizedFileIsRefusedBeforeReading();
    void oversizedDocumentIsNotSaved();
    void backupReport();
    void millionTriangleSceneOpensAgain();

private:
    // Replaced by init(), which deletes the previous directory with its files, so no test sees
    // what another has written.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and, for damagedDocuments(), before each data row.
void TestSceneIO::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSceneIO::saveLoadSaveIsByteIdentical()
{
    Scene scene;
    buildRichScene(scene);
    const QString first = m_dir->filePath("first.krs");
    const QString second = m_dir->filePath("second.krs");
    QString error;
    QVERIFY2(SceneIO::saveScene(scene, first, &error), qPrintable(error));

    // A scene of its own, so nothing can be left over from the saved one and look like loaded
    // data.
    Scene loaded;
    QString warnings;
    // Starts at a value other than the expected 2, which proves that the loader fills it in.
    int version = 0;
    QVERIFY2(SceneIO::loadScene(loaded, first, &error, &warnings, &version), qPrintable(error));
    QCOMPARE(version, 2);
    QCOMPARE(warnings, QString());
    QVERIFY2(SceneIO::saveScene(loaded, second, &error), qPrintable(error));
    QCOMPARE(readAll(second), readAll(first));
    // Ties the file to toJson(): the bytes on disk are the indented text of that document and
    // nothing else. Together with the line above, the second save is bound to it as well.
    QCOMPARE(readAll(first), sceneText(SceneIO::toJson(scene)));
}

void TestSceneIO::richSceneLoadsBackEqual()
{
    Scene scene;
    buildRichScene(scene);
    Scene loaded;
    QString error;
    // Goes through the JSON objects only, without text or files, so a failure here points to the
    // conversion and not to parsing or writing.
    QVERIFY2(SceneIO::fromJson(loaded, SceneIO::toJson(scene), &error), qPrintable(error));
    KR_EXPECT_SCENE_INVARIANTS(loaded);
    KR_COMPARE_DUMP(test::sceneDump(loaded), test::sceneDump(scene));

    // The per-corner UVs and both material slots survive on the locked cube.
    const SceneNodePtr group = loaded.roots().at(0);
    const SceneNodePtr cube = group->children.at(0);
    QVERIFY(cube->locked);
    QVERIFY(cube->mesh.hasFaceUVs());
    QCOMPARE(cube->mesh.faceMaterials, QList<int>({0, 1, 0, 1, 1, 0}));
    QCOMPARE(loaded.materials().at(1).texturePng, scene.materials().at(1).texturePng);
    QVERIFY(!loaded.roots().at(1)->visible);
    QCOMPARE(group->children.at(1)->modifiers.size(), 4);
    QVERIFY(!group->children.at(1)->modifiers.at(1).enabled);
}

void TestSceneIO::writtenFormsAndReadDefaults()
{
    Scene scene;
    SceneNodePtr node = scene.createMeshNode(QStringLiteral("n"), test::closedCube(), QString());
    // Stored as an integer on purpose, unlike the doubles of buildRichScene(), to see which type
    // comes back.
    node->modifiers = {test::stackEntry(scene, QStringLiteral("mod.subdivision"),
                                {{QStringLiteral("levels"), 2}})};
    // An invalid colour, which must be written as fully transparent black, "#00000000".
    node->color = QColor();
    Material red;
    red.baseColor = QColor::fromString("#ff0000");
    red.roughness = 0.55f;
    scene.addMaterial(red);

    const QJsonObject root = SceneIO::toJson(scene);
    QCOMPARE(root.value("format").toString(), QStringLiteral("Korvantis.Scene"));
    QCOMPARE(root.value("version").toInt(), 2);
    QCOMPARE(root.value("generator").toString(), QStringLiteral("Korvantis 0.9.0"));
    QCOMPARE(root.value("coordinateSystem").toString(), QStringLiteral("right-handed-y-up"));
    // Index 0 is the material the scene already had; the red one follows it.
    const QJsonObject material = root.value("materials").toArray().at(1).toObject();
    // The written form puts alpha first: opaque red "#ff0000" becomes "#ffff0000".
    QCOMPARE(material.value("baseColor").toString(), QStringLiteral("#ffff0000"));
    QVERIFY(!material.contains("texturePngBase64"));
    const QJsonObject written = root.value("nodes").toArray().at(0).toObject();
    QCOMPARE(written.value("color").toString(), QStringLiteral("#00000000"));
    QVERIFY(!written.contains("children"));
    const QJsonObject mesh = written.value("mesh").toObject();
    QVERIFY(!mesh.contains("uvs"));
    QVERIFY(!mesh.contains("faceUVs"));
    // The cube has 8 vertices with three numbers each, and 8 x 3 = 24. Normals are written as one
    // flat list.
    QCOMPARE(mesh.value("normals").toArray().size(), 24);
    // Floats are widened, not rounded to a short decimal.
    QVERIFY(sceneText(root).contains("0.550000011920929"));

    // Integers come back as doubles; the modifiers convert.
    Scene loaded;
    QVERIFY(SceneIO::fromJson(loaded, root));
    const QVariant levels = loaded.roots().at(0)->modifiers.at(0).params.value("levels");
    QCOMPARE(levels.typeId(), QMetaType::Double);
    QCOMPARE(levels.toInt(), 2);

    // Defaults for missing and invalid members.
    QJsonObject sparse = document(
        QJsonArray{QJsonObject{{"kind", "group"},
                               {"name", 7},
                               {"color", "no colour"},
                               {"transform", QJsonObject{{"position", QJsonArray{1, 2}},
                                                         {"scale", QJsonArray{2, 2, 2}}}},
                               {"modifiers", QJsonArray{QJsonObject{{"type", ""}},
                                                        QJsonObject{{"type", "mod.array"}}}}},
                   QJsonObject{{"kind", "Group"}, {"transform", 5}}},
        QJsonArray{QJsonObject{{"roughness", 2}, {"baseColor", "#ff0000"}},
                   QJsonObject{{"id", "m"}, {"roughness", "x"}, {"baseColor", "bad"}},
                   QJsonObject{{"id", "m"}, {"roughness", -1}}});
    // Must stay empty: replacing missing or invalid members by defaults is not reported.
    QString warnings;
    // The same scene is loaded a second time, so this also shows that the earlier content is
    // replaced and not extended.
    QVERIFY(SceneIO::fromJson(loaded, sparse, nullptr, &warnings));
    QCOMPARE(warnings, QString());
    QCOMPARE(loaded.materialCount(), 3);
    const Material &m0 = loaded.materials().at(0);
    QVERIFY(m0.id.startsWith("mat_"));
    // The default name carries the position counted from 1.
    QCOMPARE(m0.name, QStringLiteral("材质 1"));
    // Roughness is limited to the range 0 to 1: the stored 2 reads as 1 and, in the third
    // material, -1 reads as 0. The text "x" is no number and gives the default 0.55.
    QCOMPARE(m0.roughness, 1.0f);
    QCOMPARE(m0.baseColor, QColor(255, 0, 0, 255));
    QCOMPARE(loaded.materials().at(1).id, QStringLiteral("m"));
    QCOMPARE(loaded.materials().at(1).roughness, 0.55f);
    // The colour that replaces a text which cannot be read as one.
    QCOMPARE(loaded.materials().at(1).baseColor, QColor(184, 192, 204, 255));
    // The second material has already taken the id "m", so the third, which asks for it too, must
    // get another one.
    QVERIFY(loaded.materials().at(2).id != QStringLiteral("m"));
    QCOMPARE(loaded.materials().at(2).roughness, 0.0f);

    const SceneNodePtr group = loaded.roots().at(0);
    QCOMPARE(group->kind, NodeKind::Group);
    // The stored name was the number 7, which is not converted to text but replaced by the default
    // name.
    QCOMPARE(group->name, QStringLiteral("对象"));
    QVERIFY(group->visible);
    QVERIFY(!group->locked);
    QCOMPARE(group->color, QColor(0, 0, 0, 0));
    // The stored position had two numbers. It is dropped as a whole, so the result is not (1, 2,
    // 0), while the valid scale next to it is kept.
    QCOMPARE(group->transform.position, Vec3(0, 0, 0));
    QCOMPARE(group->transform.scale, Vec3(2, 2, 2));
    // Two entries were stored. The one with an empty type is dropped, and the other has its
    // missing id, name and enabled flag filled in, the name from its type.
    QCOMPARE(group->modifiers.size(), 1);
    const ModifierInstance &array = group->modifiers.at(0);
    QVERIFY(array.id.startsWith("mod_"));
    QCOMPARE(array.name, QStringLiteral("mod.array"));
    QVERIFY(array.enabled);
    // "Group" is not "group": a mesh node, with the identity transform.
    QCOMPARE(loaded.roots().at(1)->kind, NodeKind::Mesh);
    QVERIFY(loaded.roots().at(1)->transform.isIdentity());
    KR_EXPECT_SCENE_INVARIANTS(loaded);
}

// Each row holds the file text and the expected result, error and warnings. The last column tells
// whether the open scene must stay as it was; it is false for every successful load and for a
// refusal that comes only after the old scene was cleared.
void TestSceneIO::damagedDocuments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warnings");
    QTest::addColumn<bool>("untouched");

    const auto text = [](const QJsonObject &root) { return sceneText(root); };
    QJsonObject noVersion = document({});
    noVersion.remove("version");
    QJsonObject versionText = document({});
    versionText.insert("version", "2");
    QJsonObject version0 = document({});
    version0.insert("version", 0);
    QJsonObject version3 = document({});
    version3.insert("version", 3);
    QJsonObject upperFormat = document({});
    upperFormat.insert("format", "korvantis.Scene");
    // Version 1 files may lack the format member, whereas a wrong format in a version 2 file is
    // refused. This document therefore changes both members.
    QJsonObject noFormat = document({meshNode("a", triangleMesh({QJsonArray{0, 1, 2}}))});
    noFormat.remove("format");
    noFormat.insert("version", 1);

    QTest::newRow("no version") << text(noVersion) << false
                                << "不是有效的 Korvantis 场景：缺少 version" << "" << true;
    QTest::newRow("version as text") << text(versionText) << false
                                     << "不是有效的 Korvantis 场景：缺少 version" << "" << true;
    QTest::newRow("version 0") << text(version0) << false << "场景版本 0 过旧，无法读取" << ""
                               << true;
    QTest::newRow("version 3") << text(version3) << false
                               << "场景版本 3 高于当前支持的 2，请使用更新版本打开" << "" << true;
    QTest::newRow("format in other case")
        << text(upperFormat) << false << "不认识的场景 format：korvantis.Scene" << "" << true;
    QTest::newRow("version 1 without format") << text(noFormat) << true << "" << "" << false;
    // The text breaks off after the first member, so the object is never closed.
    QTest::newRow("not json") << QByteArray("{\"version\": 2,") << false
                              << "JSON 解析失败：unterminated object" << "" << true;
    QTest::newRow("root is an array") << QByteArray("[1, 2]") << false
                                      << "场景根节点不是 JSON 对象" << "" << true;
    QTest::newRow("repeated node id")
        << text(document({meshNode("same", triangleMesh({QJsonArray{0, 1, 2}})),
                          meshNode("same", triangleMesh({QJsonArray{0, 1, 2}}))}))
        << true << "" << "" << false;
    // Ten numbers do not divide into groups of three. The list is dropped as a whole, and
    // damagedDocuments() expects no positions, not three.
    QJsonObject tenNumbers = triangleMesh({QJsonArray{0, 1, 2}});
    tenNumbers.insert("positions", QJsonArray{0, 0, 0, 1, 0, 0, 0, 1, 0, 5});
    QTest::newRow("ten position numbers")
        << text(document({meshNode("ten", tenNumbers)})) << true << "" << "" << false;
    QTest::newRow("face index out of range")
        << text(document({meshNode("bad", triangleMesh({QJsonArray{0, 1, 99},
                                                        QJsonArray{0, 1, 2}}))}))
        << true << "" << "" << false;
    // The missing normals are computed again, and the warning names the node that was repaired.
    QJsonObject noNormals = triangleMesh({QJsonArray{0, 1, 2}});
    noNormals.remove("normals");
    QTest::newRow("no normals") << text(document({meshNode("法线", noNormals)})) << true << ""
                                << "法线：法线数量不匹配，已重算" << false;
    QTest::newRow("texture not an image")
        << text(document({}, {QJsonObject{{"name", "坏贴图"},
                                          {"texturePngBase64",
                                           QString::fromLatin1(QByteArray("not a png").toBase64())}}}))
        << true << "" << "材质 坏贴图 的贴图无法解码" << false;
    // Depth counts from 0, so the innermost of 130 groups has depth 129, one above the limit of
    // 128. With 129 groups it has depth 128 and still loads. The refusal comes while the nodes are
    // being read, after the old scene is gone, hence untouched is false.
    QTest::newRow("130 levels") << text(document({nested(130)})) << false
                                << "场景层级超过解析预算（上限 128 层）" << "" << false;
    QTest::newRow("129 levels") << text(document({nested(129)})) << true << "" << "" << false;
}

void TestSceneIO::damagedDocuments()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QString, warnings);
    QFETCH(bool, untouched);

    const QString path = m_dir->filePath("damaged.krs");
    writeFile(path, text);
    Scene open;
    // Gives the scene content to lose; with an empty one, an untouched scene could not be told
    // from a cleared one.
    open.createDefaultScene();
    const QString before = test::sceneDump(open);

    QString actualError;
    QString actualWarnings;
    // Error and warnings are compared in full for every row, so a successful load must leave the
    // error empty and a refusal must not add warnings.
    QCOMPARE(SceneIO::loadScene(open, path, &actualError, &actualWarnings), ok);
    QCOMPARE(actualError, error);
    QCOMPARE(actualWarnings, warnings);
    // Checked before the outcomes are told apart, because the scene has to be consistent after a
    // refused load too.
    KR_EXPECT_SCENE_INVARIANTS(open);
    if (untouched)
        KR_COMPARE_DUMP(test::sceneDump(open), before);
    else
        QVERIFY(test::sceneDump(open) != before);
    if (!ok && !untouched)
        QCOMPARE(open.registry().size(), 0);   // an abort leaves the scene cleared

    // The rows that load with a repair get checks of their own, selected by the row's name;
    // renaming a row in the data function means renaming it here.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    if (row == "repeated node id") {
        QCOMPARE(open.roots().size(), 2);
        QCOMPARE(open.roots().at(0)->id, QStringLiteral("same"));
        QVERIFY(open.roots().at(1)->id.startsWith("node_"));
        // The prefix "node_" has 5 characters, and 12 more follow it.
        QCOMPARE(open.roots().at(1)->id.size(), 17);
    } else if (row == "ten position numbers") {
        QCOMPARE(open.roots().at(0)->mesh.positions.size(), 0);
    } else if (row == "face index out of range") {
        // Only the face with index 99 is dropped; the valid face after it stays.
        QCOMPARE(open.roots().at(0)->mesh.faces, QList<QList<int>>({{0, 1, 2}}));
    } else if (row == "texture not an image") {
        QVERIFY(open.materials().at(0).texturePng.isEmpty());
    } else if (row == "129 levels") {
        QCOMPARE(open.registry().size(), 129);
    }
}

void TestSceneIO::nodeBudget()
{
    // The loop runs up to and including the limit, which makes 200,001 nodes, one too many.
    // Removing the last one later leaves exactly 200,000, so both sides of the limit are tested
    // with the same array.
    QJsonArray nodes;
    for (int i = 0; i <= SceneIO::kMaxNodes; ++i)
        nodes.append(QJsonObject{{"kind", "group"}});
    Scene scene;
    QString error;
    QVERIFY(!SceneIO::fromJson(scene, document(nodes), &error));
    QCOMPARE(error, QStringLiteral("节点数超过解析预算（上限 200000 个）"));
    // An exceeded budget aborts the load with an empty scene, not with the nodes read so far.
    QCOMPARE(scene.registry().size(), 0);
    nodes.removeLast();
    QVERIFY(SceneIO::fromJson(scene, document(nodes), &error));
    QCOMPARE(scene.registry().size(), SceneIO::kMaxNodes);
}

void TestSceneIO::meshReaderRules()
{
    // Entry n of faceMaterials belongs to the n-th accepted face; bad entries read as 0.
    QJsonObject object = triangleMesh({QJsonArray{0, 1}, QJsonArray{0, 1, 2}, QJsonArray{2, 1, 0},
                                       QJsonArray{0, 1.5, 2}, QJsonArray{0, 2, 1}});
    // Of the five faces, {0, 1} is too short and {0, 1.5, 2} has a fraction, so three are
    // accepted. They take the entries in turn: 3 stays, -2 and "x" become 0. Counting the rejected
    // faces would shift the 3 to a face that does not exist.
    object.insert("faceMaterials", QJsonArray{3, -2, "x"});
    Mesh mesh;
    QString warning;
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QString());
    QCOMPARE(mesh.faces, QList<QList<int>>({{0, 1, 2}, {2, 1, 0}, {0, 2, 1}}));
    QCOMPARE(mesh.faceMaterials, QList<int>({3, 0, 0}));
    KR_EXPECT_VALID_MESH(mesh);

    // Per-corner UVs: face-count mismatch, corner-count mismatch, then a fitting list.
    object = triangleMesh({QJsonArray{0, 1, 2}, QJsonArray{2, 1, 0}});
    // One list for two faces.
    object.insert("faceUVs", QJsonArray{QJsonArray{0, 0, 1, 0, 0, 1}});
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QStringLiteral("逐角 UV 面数量不匹配，已跳过"));
    QVERIFY(mesh.faceUVs.isEmpty());
    // The second face has three corners and needs six numbers but gets four. One misfit discards
    // the UVs of all faces, including the first, which fits.
    object.insert("faceUVs", QJsonArray{QJsonArray{0, 0, 1, 0, 0, 1}, QJsonArray{0, 0, 1, 0}});
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QStringLiteral("逐角 UV 数量不匹配，已跳过"));
    QVERIFY(mesh.faceUVs.isEmpty());
    // The count of six is right now, but "a" is not a number and leads to the same warning.
    object.insert("faceUVs", QJsonArray{QJsonArray{0, 0, 1, 0, 0, 1}, QJsonArray{0, 0, 1, 0, "a", 1}});
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QStringLiteral("逐角 UV 数量不匹配，已跳过"));
    object.insert("faceUVs", QJsonArray{QJsonArray{0, 0, 1, 0, 0, 1}, QJsonArray{0, 0, 1, 0, 0.5, 1}});
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QString());
    QVERIFY(mesh.hasFaceUVs());
    // The third corner of the second face takes the numbers at indices 4 and 5 of its list.
    QCOMPARE(mesh.faceUVs.at(1).at(2), Vec2(0.5f, 1.0f));

    // A repair note replaces the corner-UV warning; uvs of the wrong length are not read.
    object.insert("faceUVs", QJsonArray{QJsonArray{0, 0}});
    // Three numbers where three vertices need nine; the uvs in the next line have four where six
    // are needed. The corner UVs are wrong as well, so three defects meet and only the normals are
    // reported.
    object.insert("normals", QJsonArray{0, 0, 1});
    object.insert("uvs", QJsonArray{0, 0, 1, 1});
    QVERIFY(SceneIO::meshFromJson({object}, mesh, &warning));
    QCOMPARE(warning, QStringLiteral("法线数量不匹配，已重算"));
    QVERIFY(mesh.uvs.isEmpty());
    KR_EXPECT_VALID_MESH(mesh);

    // A value that is no object is refused.
    QVERIFY(!SceneIO::meshFromJson({}, mesh));
    QString error;
    QVERIFY(!SceneIO::meshFromJson({QJsonObject{{"positions", QJsonArray{}}}}, mesh, &warning,
                                   &error));
    // A mesh without any positions is refused without a message; the text stays empty, unlike for
    // an exceeded budget.
    QCOMPARE(error, QString());
}

void TestSceneIO::positionsAboveTheOldBudgetLoad()
{
    // A baked mirror of a mirror of a subdivided mesh easily passes 13,333,333 numbers; the
    // reader takes up to the 40,000,000 its message names.
    const qsizetype numbers = 13333338;
    // 13,333,338 numbers make 4,444,446 vertices, each at (0, 1, 2). The second face below uses
    // the last three indices, 4444443 to 4444445, so a list cut short at the end would cost that
    // face.
    QJsonArray positions;
    for (qsizetype i = 0; i < numbers; ++i)
        positions.append(double(i % 3));
    QJsonObject object{{"positions", positions},
                       {"faces", QJsonArray{QJsonArray{0, 1, 2}, QJsonArray{4444443, 4444444, 4444445}}}};
    // Gives up this reference to the large array; the object still holds the data.
    positions = QJsonArray();
    Mesh mesh;
    QString error;
    QVERIFY2(SceneIO::meshFromJson({object}, mesh, nullptr, &error), qPrintable(error));
    QCOMPARE(mesh.positions.size(), numbers / 3);
    QCOMPARE(mesh.faces.size(), 2);
    KR_EXPECT_VALID_MESH(mesh);
    // Frees the first document before an even larger array is built.
    object = QJsonObject();

    // One number above the budget is refused with the budget message, before conversion.
    QJsonArray tooMany;
    // Runs up to and including the limit and so appends 40,000,001 numbers, the count the message
    // must show.
    for (qsizetype i = 0; i <= SceneIO::kMaxMeshArray; ++i)
        tooMany.append(0);
    QVERIFY(!SceneIO::meshFromJson({QJsonObject{{"positions", tooMany}}}, mesh, nullptr, &error));
    QCOMPARE(error, QStringLiteral("网格数组超过解析预算（positions=40000001，faces=0，上限 40000000）"));
}

void TestSceneIO::fileErrors()
{
    Scene scene;
    QString error;
    QVERIFY(!SceneIO::loadScene(scene, m_dir->filePath("missing.krs"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法打开文件：")), qPrintable(error));

    SaveReport report;
    // Set beforehand to show that saveScene() resets the report even when it stops at the empty
    // path.
    report.backupCreated = true;
    QVERIFY(!SceneIO::saveScene(scene, QString(), &error, &report));
    QCOMPARE(error, QStringLiteral("保存路径为空"));
    QVERIFY(!report.backupCreated);

    // A directory where the file should go: the atomic writer's message comes through.
    QDir(m_dir->path()).mkpath("taken.krs");
    QVERIFY(!SceneIO::saveScene(scene, m_dir->filePath("taken.krs"), &error, &report));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入文件：")), qPrintable(error));
}

void TestSceneIO::oversizedFileIsRefusedBeforeReading()
{
    // Sparse files: the size check must come before any byte is read.
    const QString path = m_dir->filePath("huge.krs");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, which makes a file this large cheap to create.
        QVERIFY(file.resize(SceneIO::kMaxFileBytes + 1));
    }
    Scene scene;
    scene.createDefaultScene();
    const QString before = test::sceneDump(scene);
    QString error;
    QVERIFY(!SceneIO::loadScene(scene, path, &error));
    // Both figures read 2048 because the one extra byte disappears in whole megabytes.
    QCOMPARE(error, QStringLiteral("场景文件过大（2048 MB，上限 2048 MB），已拒绝加载"));
    KR_COMPARE_DUMP(test::sceneDump(scene), before);

    // Above the old 256 MB limit the file is read (and here fails as JSON, not on its size).
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 256 x 1024 x 1024 + 1 bytes. A file extended in this way reads as zero bytes, which are
        // not JSON, so the parser's error proves that the size check let it through.
        QVERIFY(file.resize(268435457));
    }
    QVERIFY(!SceneIO::loadScene(scene, path, &error));
    QVERIFY2(error.startsWith(QStringLiteral("JSON 解析失败：")), qPrintable(error));
}

void TestSceneIO::oversizedDocumentIsNotSaved()
{
    Scene scene;
    buildRichScene(scene);
    const QString path = m_dir->filePath("kept.krs");
    // The old file and its backup both exist, so the test can tell whether a refused save touches
    // either.
    writeFile(path, "old content");
    writeFile(AtomicFile::backupPath(path), "older content");
    // The exact length of the text that would be written. With size - 1 as the limit the save must
    // fail and with size it must succeed, so the limit itself is still allowed.
    const qint64 size = sceneText(SceneIO::toJson(scene)).size();
    // Hidden files are included so that a temporary file left behind by the refused save would
    // show up.
    const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);

    QString error;
    SaveReport report;
    QVERIFY(!SceneIO::saveScene(scene, path, &error, &report, size - 1));
    QVERIFY2(error.startsWith(QStringLiteral("场景数据过大（")) && error.contains("未写入文件"),
             qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("old content"));
    QCOMPARE(readAll(AtomicFile::backupPath(path)), QByteArray("older content"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    QVERIFY(!report.backupCreated);
    QVERIFY(!report.backupFailed);

    QVERIFY2(SceneIO::saveScene(scene, path, &error, &report, size), qPrintable(error));
    QCOMPARE(readAll(path).size(), size);
}

void TestSceneIO::backupReport()
{
    Scene scene;
    scene.createDefaultScene();
    // The folder "b" does not exist yet, so the first save has to create it. With no earlier file
    // there is nothing to back up, and that does not count as a failed backup.
    const QString path = m_dir->filePath("b/scene.krs");
    SaveReport report;
    QVERIFY(SceneIO::saveScene(scene, path, nullptr, &report));
    QVERIFY(!report.backupCreated);
    QVERIFY(!report.backupFailed);
    const QByteArray firstVersion = readAll(path);

    // The new name makes the second file differ from the first; otherwise the backup could not be
    // told from the current version.
    scene.roots().at(0)->name = QStringLiteral("改名");
    QVERIFY(SceneIO::saveScene(scene, path, nullptr, &report));
    QVERIFY(report.backupCreated);
    QVERIFY(!report.backupFailed);
    QCOMPARE(readAll(AtomicFile::backupPath(path)), firstVersion);

    // A directory in place of the ".bak": the save succeeds with the backup warning.
    QFile::remove(AtomicFile::backupPath(path));
    QVERIFY(QDir().mkpath(AtomicFile::backupPath(path)));
    // Puts a file into the directory, so it is not empty and cannot simply be removed or replaced
    // by the backup.
    QVERIFY(QFile(AtomicFile::backupPath(path) + "/x").open(QIODevice::WriteOnly));
    QVERIFY(SceneIO::saveScene(scene, path, nullptr, &report));
    QVERIFY(!report.backupCreated);
    QVERIFY(report.backupFailed);
    // The warning gives the backup's file name without its folder.
    QCOMPARE(report.warning, QStringLiteral("上一版备份失败（scene.krs.bak），本次保存没有 .bak 可回退"));
}

void TestSceneIO::millionTriangleSceneOpensAgain()
{
    // About 324 MB of indented JSON: above the old 256 MB limit, so before the limit was
    // raised this saved and then refused to open.
    Scene scene;
    // The sheet uses the slots 0 and 1, so both materials have to exist before the node is
    // created.
    scene.ensureMaterials(2);
    // 708 x 708 cells with two triangles each give 1,002,528 faces. 708 is the smallest size that
    // does: 707 gives 999,698.
    const Mesh sheet = triangleSheet(708);
    QVERIFY(sheet.faces.size() >= 1000000);
    scene.createMeshNode(QStringLiteral("百万三角形"), sheet, QString());
    const QString path = m_dir->filePath("million.krs");
    QString error;
    QVERIFY2(SceneIO::saveScene(scene, path, &error), qPrintable(error));
    // Keeps the test meaningful: if the written form became more compact, the file could fall
    // below 256 MB and no longer show that larger ones open.
    QVERIFY(QFileInfo(path).size() > 268435456);

    Scene loaded;
    QVERIFY2(SceneIO::loadScene(loaded, path, &error), qPrintable(error));
    QCOMPARE(loaded.roots().size(), 1);
    const Mesh &mesh = loaded.roots().at(0)->mesh;
    // The lists are compared whole, so the order of faces and vertices has to survive along with
    // their values.
    QCOMPARE(mesh.faces, sheet.faces);
    QCOMPARE(mesh.positions, sheet.positions);
    QCOMPARE(mesh.normals, sheet.normals);
    QCOMPARE(mesh.uvs, sheet.uvs);
    QCOMPARE(mesh.faceMaterials, sheet.faceMaterials);
}

QTEST_GUILESS_MAIN(TestSceneIO)
#include "tst_scene_io.moc"

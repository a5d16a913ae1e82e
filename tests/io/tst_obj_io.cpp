// OBJ import and export: the import rules one small file at a time, a Blender-style file,
// the fast reader against the literal text rules on generated and damaged files, the exact
// number text, the exported text and MTL, the refusals, and an export/import round trip of
// evaluated objects.
#include "NonFiniteScene.h"
#include "ObjReferenceReader.h"
#include "common/SceneFixtures.h"
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "io/NumberText.h"
#include "io/ObjIO.h"
#include "geometry/MeshWeld.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QStringConverter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace kr;

namespace {

// Fails every evaluation with a message, so exports can be seen to abort.
const ModifierRegistration failingRegistration(std::make_unique<test::FailingModifier>(
    QStringLiteral("mod.test.fail"), QStringLiteral("总是失败"), QStringLiteral("测试故障")));

// The entry is returned unattached, and it takes effect once a test appends it to a node's
// modifiers. The type string doubles as the display name. The id is requested from the same scene
// that will hold the node, so pass that scene and not another one.
ModifierInstance stackEntry(Scene &scene, const QString &type, const QMap<QString, QVariant> &params)
{
    ModifierInstance m;
    m.id = scene.newId(QStringLiteral("mod"));
    m.type = type;
    m.name = type;
    m.params = params;
    return m;
}

// An unreadable file yields the text "<missing>" rather than an empty array, so a comparison
// against expected content fails with a telling value and cannot pass by matching an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The check macros return from this helper only. After a failed write the test is marked as
// failed, but its caller carries on with whatever is on disk. The file is closed when the helper
// returns, so the importer can open it straight away.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// name{faces as index lists, "uv" when corner UVs are present, face materials} per object.
QString summary(const ObjImportResult &result)
{
    // Two one-triangle objects give "A{0,1,2 m=0}|B{0,1,2 m=0}", where the indices are zero-based
    // and local to the object. A result without objects gives the empty string, which the rule
    // table uses to mean a failed import.
    QStringList objects;
    for (const ObjObject &object : result.objects) {
        QStringList faces;
        for (const QList<int> &face : object.mesh.faces) {
            QStringList indices;
            for (int i : face)
                indices << QString::number(i);
            faces << indices.join(QLatin1Char(','));
        }
        QStringList materials;
        for (int m : object.mesh.faceMaterials)
            materials << QString::number(m);
        // The four values go in through a single arg call, which replaces the markers in one pass.
        // With chained calls, an object name containing "%2" would be taken for a marker itself.
        objects << QStringLiteral("%1{%2%3 m=%4}")
                       .arg(object.name, faces.join(QLatin1Char(' ')),
                            object.mesh.hasFaceUVs() ? QStringLiteral(" uv") : QString(),
                            materials.join(QLatin1Char(',')));
    }
    return objects.join(QLatin1Char('|'));
}

// A random OBJ-like text: plausible lines with damaged numbers, indices, white space (also
// non-ASCII), carriage returns, byte-order marks, invalid UTF-8 and stray bytes.
QByteArray randomObjText(QRandomGenerator &rng)
{
    // The list mixes ordinary spellings with values outside float range, such as 1e39, and text
    // that is no number. The empty entry leaves two separators next to each other.
    static const char *const numbers[] = {
        "0", "1", "-1", "0.5", "-.5", "1.", "+2", "1e3", "1E-3", "-0", "2.5e+1", "nan", "inf",
        "-inf", "1e39", "-1e-50", "abc", "1,5", "0x10", "7e", "", "3.4028235e38", "1e-45",
        "0000.125", "123456789012345678901234567890", "1.0f", "٣", "１"};
    static const char *const spaces[] = {" ", "  ", "\t", " \t ", "\xC2\xA0", "\xE3\x80\x80",
                                         "\x0B", "\x0C", " \r "};
    static const char *const names[] = {"", "a", " 名字 ", "x  y", "\xFF\xFE", "\xE3\x80",
                                        "mat", "Mat", "#"};
    // The array arrives by reference, so sizeof sees its full extent and new table entries are
    // picked up without touching a count. Passed as a pointer, it would yield the pointer's size
    // instead.
    const auto pick = [&](auto &array) {
        return array[rng.bounded(int(sizeof(array) / sizeof(array[0])))];
    };
    QByteArray text;
    if (rng.bounded(4) == 0)
        text += "\xEF\xBB\xBF";
    const int lines = 5 + rng.bounded(40);
    // These counters follow the lines written so far, so that face indices can be aimed inside, at
    // the edge of, or outside the range read up to that point.
    int positions = 0;
    int texcoords = 0;
    // Three to six well-formed vertices come first. They keep the limit of the later
    // bounded(positions) calls above zero and give early faces something to refer to. The running
    // number as second coordinate keeps these vertices apart.
    for (int v = 3 + rng.bounded(4); v > 0; --v, ++positions)
        text += "v " + QByteArray::number(rng.bounded(9)) + " " + QByteArray::number(positions)
            + " 0." + QByteArray::number(rng.bounded(99)) + "\n";
    for (int l = 0; l < lines; ++l) {
        // Of twelve equally likely kinds, 0 to 3 write a vertex, 4 a texture coordinate, 5 to 7 a
        // face, 8 an object or group, 9 a material, 10 a comment or normal, and 11 white space
        // alone.
        const int kind = rng.bounded(12);
        if (kind <= 3) {
            text += rng.bounded(20) == 0 ? "V" : "v";
            // Two to four coordinates are written. Two are too few for a vertex, a case the rule
            // table covers with its short "v" line.
            const int count = 2 + rng.bounded(3);
            for (int i = 0; i < count; ++i) {
                text += pick(spaces);
                text += rng.bounded(3) ? QByteArray::number(rng.bounded(200) - 100) + "."
                        + QByteArray::number(rng.bounded(1000))
                                       : QByteArray(pick(numbers));
            }
            // The counter also rises for a line with two coordinates or the capital keyword. It
            // can therefore run ahead of the vertices a reader accepts, and an index drawn as in
            // range may still be invalid.
            ++positions;
        } else if (kind == 4) {
            ++texcoords;
            text += "vt";
            // The limit is drawn anew before each pass. The first number is certain, a second
            // follows in two cases of three, and a third then in one case of three, so a line
            // holds one to three numbers.
            for (int i = 0; i < 1 + rng.bounded(3); ++i) {
                text += pick(spaces);
                text += pick(numbers);
            }
        } else if (kind <= 7) {
            text += rng.bounded(10) == 0 ? " f" : "f";
            const int corners = 2 + rng.bounded(4);
            for (int i = 0; i < corners; ++i) {
                text += pick(spaces);
                // With five positions, roll 0 writes index 0, roll 1 writes 6 to 8, which lie past
                // the end, and rolls 2 to 7 write -1 to -5. The other 32 rolls keep the positive
                // index 1 to 5, so most corners stay plausible and enough files import.
                const int roll = rng.bounded(40);
                int index = 1 + rng.bounded(positions);
                if (roll == 0)
                    index = 0;
                else if (roll == 1)
                    index = positions + 1 + rng.bounded(3);
                else if (roll < 8)
                    index = -1 - rng.bounded(positions);
                text += QByteArray::number(index);
                // Shapes 0 to 2 add a texture index, 3 and 4 a normal index alone, 5 a negative
                // texture index with a normal, and 6 sometimes a texture index that is no number.
                // With no texture coordinates the first form has a limit of 1 and writes "/1",
                // which refers to nothing; with three it writes 1 to 3. The negative form can
                // reach one step before the first coordinate.
                const int shape = rng.bounded(12);
                if (shape < 3)
                    text += "/" + QByteArray::number(1 + rng.bounded(texcoords + 1 - (texcoords > 0)));
                else if (shape < 5)
                    text += "//" + QByteArray::number(rng.bounded(9));
                else if (shape == 5)
                    text += "/" + QByteArray::number(-1 - rng.bounded(texcoords + 1)) + "/2";
                else if (shape == 6 && rng.bounded(4) == 0)
                    text += "/x";
            }
        } else if (kind == 8) {
            text += rng.bounded(2) ? "o" : "g";
            text += pick(spaces);
            text += pick(names);
        } else if (kind == 9) {
            text += "usemtl";
            text += pick(spaces);
            text += pick(names);
            // The separator after the name tests that trailing white space does not become part of
            // the material name.
            text += pick(spaces);
        } else if (kind == 10) {
            text += rng.bounded(2) ? "# comment f 1 2 3" : "vn 0 1 0";
        } else {
            text += pick(spaces);
        }
        text += rng.bounded(5) == 0 ? "\r\n" : "\n";
    }
    // Only one byte goes, so a text that ended in a carriage return and line feed now ends in a
    // lone carriage return.
    if (rng.bounded(3) == 0)
        text.chop(1);   // a last line without a line feed
    return text;
}

// A grid of n x n quads as OBJ text, with texture coordinates and non-ASCII names: a face
// before the first "o", then two named objects (one name outside the Basic Multilingual
// Plane, so UTF-16 needs a surrogate pair for it).
QString namedGridObj(int n)
{
    QString text = QStringLiteral("# 网格 %1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\n"
                                  "f 1/1 2/1 3/1\no 椅子 一号\nusemtl 木材\n").arg(n);
    // The grid adds (n + 1) x (n + 1) vertices behind the three of the leading triangle, so in
    // file numbering the first grid vertex is 4.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            text += QStringLiteral("v %1 %2 -0.125\n").arg(i * 0.25).arg(j * 0.5);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // This is the quad's first corner as a one-based file index. For n = 2, j = 1, i = 0
            // it is 4 + 3 + 0 = 7, and the face becomes 7, 8, 11, 10. Only that corner carries a
            // texture index, so the file also covers faces with partial texture coordinates.
            const int a = 4 + j * (n + 1) + i;
            text += QStringLiteral("f %1/1 %2 %3 %4\n").arg(a).arg(a + 1).arg(a + n + 2).arg(a + n + 1);
        }
    // The negative indices count back from the last vertex read, so this object borrows the last
    // three grid vertices and adds none of its own.
    text += QStringLiteral("o \U0001D4B3 二号\nusemtl 金属 ü\nf -1 -2 -3\n");
    return text;
}

// The caller owns the returned scene; the tests put it in a unique_ptr. The golden text spells out
// this scene number by number, so a change to any value here needs the same change there.
Scene *makeGoldenScene()
{
    auto *scene = new Scene;
    // The scene already holds a material at index 0, so this one becomes index 1, the number the
    // faces below refer to and the exporter writes as mat_1.
    Material red;
    red.name = QStringLiteral("红");
    red.baseColor = QColor(255, 0, 0);
    red.roughness = 0.2f;
    red.texturePng = test::pngBytes(4, qRgb(255, 0, 0));
    scene->addMaterial(red);

    Mesh quad;
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // This mesh has texture coordinates and the next one has none, so the export shows both face
    // forms, "1/1/1" and "5//5".
    quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    addFace(quad, {0, 1, 2, 3}, 1);
    SceneNodePtr a = scene->createMeshNode(QStringLiteral("面 片"), quad, QString());
    a->transform.position = Vec3(10, 0, 0);

    Mesh pair;
    pair.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
    addFace(pair, {0, 1, 2}, 0);
    // The second triangle switches material inside one object, which makes the exporter write a
    // second usemtl line between the two faces.
    addFace(pair, {2, 1, 3}, 1);
    SceneNodePtr b = scene->createMeshNode(QStringLiteral("tri"), pair, QString());
    b->transform.scale = Vec3(2, 2, 2);
    return scene;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls init before each test function and
// each data row. A slot ending in _data supplies the rows for the function it is named after, so
// the two must be renamed together.
class TestObjIO : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void importRules_data();
    void importRules();
    void usemtlMaterials();
    void blenderStyleFile();
    void fastReaderMatchesTextRules();
    void longLinesAndChunkBoundaries();
    void utf16And32Files_data();
    void utf16And32Files();
    void missingFile();
    void floatTextMatchesTextStream();
    void numberParsingMatchesQString();
    void exportGoldenText();
    void exportHiddenGroupAndOffsets();
    void exportTextureNames_data();
    void exportTextureNames();
    void exportRefusals();
    void exportWriteFailures();
    void exportImportRoundTrip();
    void exportNonFiniteNumbers();
    void cancelStopsReadingAndWriting();

private:
    // Holds the directory of the running test. Assigning a new one deletes the old directory with
    // its files, so a test cannot come to rely on what an earlier one left behind.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestObjIO::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A row holds the file's bytes, the expected summary and the expected repair text. An empty
// summary means that the import must fail. The file is written as rules.obj, which is why faces
// without a named object turn up under "rules".
void TestObjIO::importRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("objects");
    QTest::addColumn<QString>("warnings");

    const QByteArray tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const QByteArray eight = tri + "v 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\nv 1 1 0\n";
    QTest::newRow("two corners ignored, not counted") << tri + "f 1 2\nf 1 2 3\n"
                                                     << "rules{0,1,2 m=0}" << "";
    // Eight vertices have been read, so index 9 is the first one out of range. The face is dropped
    // and counted, and the import still succeeds.
    QTest::newRow("index beyond what was read") << eight + "f 1 2 9\nf 1 2 3\n"
                                               << "rules{0,1,2 m=0}" << "跳过 1 个非法面";
    // Negative indices count back from the vertices read so far: with three of them, -3 becomes 3
    // - 3 = 0, the first vertex. In the next row -4 would land at -1, so that face is skipped.
    QTest::newRow("negative indices") << tri + "f -3 -2 -1\n" << "rules{0,1,2 m=0}" << "";
    QTest::newRow("negative beyond the start") << tri + "f -4 -2 -1\nf 3 2 1\n"
                                              << "rules{0,1,2 m=0}" << "跳过 1 个非法面";
    QTest::newRow("index 0 invalidates") << tri + "f 0 1 2\nf 1 2 0\nf 1 2 3\n"
                                        << "rules{0,1,2 m=0}" << "跳过 2 个非法面";
    QTest::newRow("normal indices never read") << tri + "f 1//4 2//5 3//6\n"
                                              << "rules{0,1,2 m=0}" << "";
    // Indices are resolved when the face line is reached. The first face sees no vertices and is
    // skipped, while the same line after the vertices is accepted.
    QTest::newRow("forward reference") << "f 1 2 3\n" + tri + "f 1 2 3\n"
                                      << "rules{0,1,2 m=0}" << "跳过 1 个非法面";
    // Each "o" line starts a new object even when the name repeats. The second face, 3 2 1, also
    // reads 0,1,2 because vertices are renumbered per object in order of first use.
    QTest::newRow("same o name twice") << tri + "o A\nf 1 2 3\no A\nf 3 2 1\n"
                                      << "A{0,1,2 m=0}|A{0,1,2 m=0}" << "";
    QTest::newRow("faces before any o") << tri + "f 1 2 3\nf 1 3 2\n"
                                       << "rules{0,1,2 0,2,1 m=0,0}" << "";
    QTest::newRow("leading o names the object") << "o 椅子\n" + tri + "f 1 2 3\n"
                                               << "椅子{0,1,2 m=0}" << "";
    // Both faces stay in one object, so the second keeps the numbers given by the first and reads
    // 2,1,0. Compare the row with two "o" lines, where numbering starts again.
    QTest::newRow("g does not split") << tri + "g a\nf 1 2 3\ng b\nf 3 2 1\n"
                                     << "rules{0,1,2 2,1,0 m=0,0}" << "";
    QTest::newRow("o keeps inner spacing") << tri + "o   my \t name  \nf 1 2 3\n"
                                          << "my \t name{0,1,2 m=0}" << "";
    QTest::newRow("empty o name") << tri + "o\nf 1 2 3\n" << "OBJ 对象{0,1,2 m=0}" << "";
    // File vertices 2 and 4 are used by both objects and copied into each. Object A maps 4, 2, 3
    // to 0, 1, 2, and B maps 1, 4, 2 to 0, 1, 2 on its own.
    QTest::newRow("vertices are per object") << tri + "v 5 5 5\no A\nf 4 2 3\no B\nf 1 4 2\n"
                                            << "A{0,1,2 m=0}|B{0,1,2 m=0}" << "";
    // A corner that directly repeats its neighbour is dropped: four corners in the file end as a
    // triangle, with no repair message.
    QTest::newRow("repeated corner stays") << tri + "f 1 2 2 3\n" << "rules{0,1,2 m=0}" << "";
    // Here the last corner returns to the first, which leaves two distinct corners. The face is
    // removed in the mesh repair under its own message and is not counted among the illegal faces.
    QTest::newRow("closing corner repair") << tri + "f 1 2 1\nf 1 2 3\n"
                                          << "rules{0,1,2 m=0}" << "移除非面";
    QTest::newRow("corner UVs when some corner had one")
        << tri + "vt 0.5 0.25\nf 1 2/1 3\n" << "rules{0,1,2 uv m=0}" << "";
    QTest::newRow("uv index out of range") << tri + "vt 0 0\nf 1/2 2 3\nf 1/1 2 3\n"
                                          << "rules{0,1,2 uv m=0}" << "跳过 1 个非法面";
    QTest::newRow("uv index that is not a number") << tri + "vt 0 0\nf 1/x 2 3\nf 1 2 3\n"
                                                  << "rules{0,1,2 m=0}" << "跳过 1 个非法面";
    // The vertex line with two numbers adds nothing, so there are still three vertices and the
    // face using index 4 is skipped. Had the line been stored, that face would be valid.
    QTest::newRow("short v and vt lines ignored") << tri + "v 1 2\nvt 1\nf 1 2 3\nf 4 1 2\n"
                                                 << "rules{0,1,2 m=0}" << "跳过 1 个非法面";
    QTest::newRow("keywords are case-sensitive") << tri + "F 1 2 3\nO x\nf 1 2 3\n"
                                                << "rules{0,1,2 m=0}" << "";
    QTest::newRow("comments, blanks, CRLF, tabs, BOM")
        << QByteArray("\xEF\xBB\xBF# head\r\n  \r\nv\t0 0 0\r\nv 1 0 0\r\n  v 0 1 0  \r\n"
                      "   # f 1 2 3\r\nf 1\t2 3\r\n")
        << "rules{0,1,2 m=0}" << "";
    // The literals are split after the escapes because a hex escape takes in as many hex digits as
    // follow. Joined, the digit 0 would become part of the escape and the test text would change.
    QTest::newRow("non-ASCII white space separates")
        << QByteArray("v\xC2\xA0" "0 0 0\nv 1\xE3\x80\x80" "0 0\nv 0 1 0\nf 1 2 3\n")
        << "rules{0,1,2 m=0}" << "";
    // When no face is left the import fails as a whole, and the repair text stays empty even
    // though a face was skipped.
    QTest::newRow("no face survives") << tri + "f 1 2 9\n" << "" << "";
    QTest::newRow("empty file") << QByteArray() << "" << "";
}

// A row is checked twice, against the expectations written by hand and against the reference
// reader. A changed import rule therefore has to be made in the reader, in the reference and in
// this table.
void TestObjIO::importRules()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, objects);
    QFETCH(QString, warnings);

    const QString path = m_dir->filePath("rules.obj");
    writeFile(path, text);
    ObjImportResult result;
    QString error;
    const bool ok = ObjIO::importFile(path, result, &error);
    QCOMPARE(ok, !objects.isEmpty());
    QCOMPARE(error, ok ? QString() : QStringLiteral("OBJ 中没有可导入的有效三角面/多边形"));
    QCOMPARE(summary(result), objects);
    QCOMPARE(result.repairSummary, warnings);
    for (const ObjObject &object : result.objects)
        KR_EXPECT_VALID_MESH(object.mesh);

    ObjImportResult reference;
    QString referenceError;
    const bool referenceOk = test::referenceImportObj(path, reference, &referenceError);
    QCOMPARE(test::describeImport(ok, result, error),
             test::describeImport(referenceOk, reference, referenceError));
}

// Material 0 is the default and serves faces before the first usemtl as well as those after a
// usemtl without a name. Named materials are numbered on first use and reused by name, so Steel is
// 1, Wood is 2, and the second Steel is 1 again: object B reads 2,1,0.
void TestObjIO::usemtlMaterials()
{
    const QString path = m_dir->filePath("mtl.obj");
    writeFile(path, "mtllib x.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl Steel\nf 1 2 3\n"
                    "o B\nusemtl  Wood  \nf 3 2 1\nusemtl Steel\nf 1 3 2\nusemtl\nf 2 1 3\n");
    ObjImportResult result;
    QVERIFY(ObjIO::importFile(path, result));
    QCOMPARE(summary(result), QStringLiteral("mtl{0,1,2 0,1,2 m=0,1}|B{0,1,2 2,0,1 1,2,0 m=2,1,0}"));
    QCOMPARE(result.materials.size(), 3);
    QCOMPARE(result.materials[0].name, QStringLiteral("OBJ 默认材质"));
    QCOMPARE(result.materials[0].baseColor, QColor(180, 190, 198));
    QVERIFY(result.materials[0].id.isEmpty());
    QCOMPARE(result.materials[2].name, QStringLiteral("Wood"));
    for (int i = 1; i < 3; ++i) {
        const Material &m = result.materials[i];
        // The hash takes an explicit seed of 0, so the colour does not vary with a per-process
        // seed. It is cut to 32 bits before the remainder, which yields a hue from 0 to 359.
        const int hue = int(quint32(qHash(QStringView(m.name), 0)) % 360u);
        QCOMPARE(m.baseColor, QColor::fromHsv(hue, 92, 198, 255));
        QCOMPARE(m.roughness, 0.55f);
        QVERIFY(m.texturePng.isEmpty());
    }
    // The colour depends on the name only.
    ObjImportResult again;
    writeFile(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Wood\nf 1 2 3\n");
    QVERIFY(ObjIO::importFile(path, again));
    // Wood has index 1 here and index 2 in the first file, so equal colours show that the position
    // in the list plays no part.
    QCOMPARE(again.materials[1].baseColor, result.materials[2].baseColor);
}

// Indices run on across objects: the second object uses vertices 9 to 12 and texture coordinate
// 15, its own, beside 1 to 3 from the first object. The "s", "g" and "vn" lines must leave the
// result unaffected.
void TestObjIO::blenderStyleFile()
{
    const QByteArray text = "# Blender 3.6.0\n# www.blender.org\nmtllib cube.mtl\no Cube\n"
                            "v 1.000000 1.000000 -1.000000\nv 1.000000 -1.000000 -1.000000\n"
                            "v 1.000000 1.000000 1.000000\nv 1.000000 -1.000000 1.000000\n"
                            "v -1.000000 1.000000 -1.000000\nv -1.000000 -1.000000 -1.000000\n"
                            "v -1.000000 1.000000 1.000000\nv -1.000000 -1.000000 1.000000\n"
                            "vn -0.0000 1.0000 -0.0000\nvn -0.0000 -0.0000 1.0000\n"
                            "vn -1.0000 -0.0000 -0.0000\nvn -0.0000 -1.0000 -0.0000\n"
                            "vn 1.0000 -0.0000 -0.0000\nvn -0.0000 -0.0000 -1.0000\n"
                            "vt 0.625000 0.500000\nvt 0.375000 0.500000\nvt 0.625000 0.750000\n"
                            "vt 0.375000 0.750000\nvt 0.875000 0.500000\nvt 0.625000 0.250000\n"
                            "vt 0.125000 0.500000\nvt 0.375000 0.250000\nvt 0.875000 0.750000\n"
                            "vt 0.625000 1.000000\nvt 0.625000 0.000000\nvt 0.375000 1.000000\n"
                            "vt 0.375000 0.000000\nvt 0.125000 0.750000\n"
                            "s 0\ng Cube_Cube.001\nusemtl Material\n"
                            "f 1/1/1 5/5/1 7/9/1 3/3/1\nf 4/4/2 3/3/2 7/10/2 8/12/2\n"
                            "f 8/12/3 7/10/3 5/6/3 6/8/3\nf 6/7/4 2/2/4 4/4/4 8/14/4\n"
                            "f 2/2/5 1/1/5 3/3/5 4/4/5\nf 6/8/6 5/6/6 1/1/6 2/2/6\n"
                            "o Plane\nv -1.0 0.0 1.0\nv 1.0 0.0 1.0\nv -1.0 0.0 -1.0\n"
                            "v 1.0 0.0 -1.0\nvn -0.0000 1.0000 -0.0000\nvt 1.0 0.0\n"
                            "s 1\nusemtl Other\nf 9/15/7 10/1/7 12/2/7 11/3/7\n";
    const QString path = m_dir->filePath("blender.obj");
    writeFile(path, text);
    ObjImportResult result;
    QString error;
    QVERIFY2(ObjIO::importFile(path, result, &error), qPrintable(error));
    QCOMPARE(result.objects.size(), 2);
    QCOMPARE(result.objects[0].name, QStringLiteral("Cube"));
    QCOMPARE(result.objects[1].name, QStringLiteral("Plane"));
    const Mesh &cube = result.objects[0].mesh;
    QCOMPARE(cube.positions.size(), 8);
    QCOMPARE(cube.faces.size(), 6);
    // The file lists six normals for the cube but the mesh holds eight, one per vertex, because
    // normals are computed on import and not read.
    QCOMPARE(cube.normals.size(), 8);
    QVERIFY(cube.hasFaceUVs());
    // The third corner of the first face is 7/9/1, so its texture coordinate is the ninth "vt"
    // line, 0.875 0.75.
    QCOMPARE(cube.faceUVs[0][2], Vec2(0.875f, 0.75f));
    QCOMPARE(cube.faceMaterials, QList<int>(6, 1));
    QCOMPARE(cube.edgeCount(), 12);
    const Mesh &plane = result.objects[1].mesh;
    QCOMPARE(plane.positions.size(), 4);
    // Vertices are numbered in order of first use: file vertex 12 comes third.
    QCOMPARE(plane.faces, QList<QList<int>>({{0, 1, 2, 3}}));
    QCOMPARE(plane.positions[2], Vec3(1, 0, -1));
    QCOMPARE(plane.faceMaterials, QList<int>({2}));
    QCOMPARE(result.materials.size(), 3);
    QCOMPARE(result.repairSummary, QString());
    // Outward quads: the top face's normal points up.
    KR_COMPARE_VEC3(cube.faceNormal(0), Vec3(0, 1, 0), 1e-6f);
}

void TestObjIO::fastReaderMatchesTextRules()
{
    // KR_OBJ_FUZZ_ROUNDS and KR_OBJ_FUZZ_SEED widen a one-off run; the suite runs 600.
    const int rounds = qEnvironmentVariableIsSet("KR_OBJ_FUZZ_ROUNDS")
        ? qEnvironmentVariableIntValue("KR_OBJ_FUZZ_ROUNDS")
        : 600;
    // The fixed default seed makes every ordinary run produce the same files, so a failing round
    // can be repeated. The environment variable replaces it for other sequences.
    QRandomGenerator rng(qEnvironmentVariableIsSet("KR_OBJ_FUZZ_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KR_OBJ_FUZZ_SEED"))
                             : 20240611u);
    const QString path = m_dir->filePath("fuzz.obj");
    int imported = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray text = randomObjText(rng);
        writeFile(path, text);
        ObjImportResult fast;
        QString fastError;
        const bool fastOk = ObjIO::importFile(path, fast, &fastError);
        ObjImportResult reference;
        QString referenceError;
        const bool referenceOk = test::referenceImportObj(path, reference, &referenceError);
        const QString actual = test::describeImport(fastOk, fast, fastError);
        const QString expected = test::describeImport(referenceOk, reference, referenceError);
        if (actual != expected) {
            // Percent encoding keeps damaged and unprintable bytes recoverable from the log, while
            // spaces, slashes, hashes and line feeds stay readable. The comparison that follows
            // then ends the test at the first mismatch.
            qWarning().noquote() << "input:" << text.toPercentEncoding(" /#\n");
            QCOMPARE(actual, expected);
        }
        imported += fastOk ? 1 : 0;
    }
    // The generator must exercise both outcomes.
    QVERIFY2(imported > rounds / 6 && imported < rounds - rounds / 60,
             qPrintable(QString::number(imported)));
}

void TestObjIO::longLinesAndChunkBoundaries()
{
    // Lines cross the reader's 4 MiB blocks, and one face line is longer than a block.
    QByteArray text;
    const int grid = 400;
    // The grid has 401 x 401 = 160801 vertices and 160000 quads. Vertex lines end in a carriage
    // return and line feed, face lines in a line feed alone, so both endings fall across block
    // boundaries or near them in one file.
    for (int j = 0; j <= grid; ++j)
        for (int i = 0; i <= grid; ++i)
            text += "v " + QByteArray::number(i * 0.25) + " " + QByteArray::number(j * 0.5)
                + " -0.125\r\n";
    text += "vt 0 0\nvt 1 1\n";
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const int a = j * (grid + 1) + i + 1;
            text += "f " + QByteArray::number(a) + "/1 " + QByteArray::number(a + 1) + "/2 "
                + QByteArray::number(a + grid + 2) + " " + QByteArray::number(a + grid + 1)
                + "\n";
        }
    text += "o ring\nf";
    // With separators, 600000 corners come to about 4.36 million bytes, just over the 4194304 of
    // one block. A noticeably smaller count would no longer give a line longer than a block.
    const int ring = 600000;
    for (int k = 0; k < ring; ++k)
        text += ' ' + QByteArray::number(-1 - (k % (grid * grid)));
    text += '\n';
    // More than 9 MiB means at least three blocks of 4 MiB. The check stops the test from losing
    // its purpose if the generated text shrinks.
    QVERIFY(text.size() > 9 * (1 << 20));
    const QString path = m_dir->filePath("long.obj");
    writeFile(path, text);

    ObjImportResult fast;
    QString error;
    QVERIFY2(ObjIO::importFile(path, fast, &error), qPrintable(error));
    QCOMPARE(fast.objects.size(), 2);
    QCOMPARE(fast.objects[0].mesh.faces.size(), grid * grid);
    ObjImportResult reference;
    QVERIFY(test::referenceImportObj(path, reference));
    QCOMPARE(test::describeImport(true, fast, QString()),
             test::describeImport(true, reference, QString()));
}

void TestObjIO::utf16And32Files_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("crlf");
    QTest::newRow("UTF-16 LE") << int(QStringConverter::Utf16LE) << false;
    QTest::newRow("UTF-16 BE") << int(QStringConverter::Utf16BE) << false;
    QTest::newRow("UTF-32 LE") << int(QStringConverter::Utf32LE) << false;
    QTest::newRow("UTF-32 BE") << int(QStringConverter::Utf32BE) << false;
    QTest::newRow("UTF-16 LE, CRLF") << int(QStringConverter::Utf16LE) << true;
}

void TestObjIO::utf16And32Files()
{
    // A byte-order mark selects the decoding, as in a text stream; the meshes are those of
    // the UTF-8 copy. The files span several of the reader's decoding blocks, which split
    // code units.
    QFETCH(int, encoding);
    QFETCH(bool, crlf);
    // A grid of 160 gives 25600 quads, which makes the encoded file large enough for the size
    // check below.
    QString text = namedGridObj(160);
    if (crlf)
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Both copies carry the same file name in separate directories. The leading triangle has no
    // "o" line and takes its object name from the file, so different names would make the two
    // descriptions differ.
    QVERIFY(QDir(m_dir->path()).mkpath("utf8") && QDir(m_dir->path()).mkpath("encoded"));
    const QString utf8Path = m_dir->filePath("utf8/网格.obj");
    const QString encodedPath = m_dir->filePath("encoded/网格.obj");
    writeFile(utf8Path, text.toUtf8());
    // The encoder has to be told to write the byte-order mark; without it the file would hold
    // nothing for the reader to choose a decoding by.
    QStringEncoder encoder(QStringConverter::Encoding(encoding), QStringConverter::Flag::WriteBom);
    const QByteArray encoded = encoder.encode(text);
    QVERIFY(encoded.size() > 2 * (1 << 20));
    writeFile(encodedPath, encoded);

    ObjImportResult expected;
    QString error;
    QVERIFY2(ObjIO::importFile(utf8Path, expected, &error), qPrintable(error));
    QCOMPARE(expected.objects.size(), 3);
    QCOMPARE(expected.objects[1].name, QStringLiteral("椅子 一号"));
    QCOMPARE(expected.objects[1].mesh.faces.size(), 160 * 160);
    // The first character needs two UTF-16 units, so a decoder that split or dropped half of the
    // pair would show up in this name.
    QCOMPARE(expected.objects[2].name, QStringLiteral("\U0001D4B3 二号"));
    QCOMPARE(expected.materials.last().name, QStringLiteral("金属 ü"));

    ObjImportResult decoded;
    QVERIFY2(ObjIO::importFile(encodedPath, decoded, &error), qPrintable(error));
    QCOMPARE(test::describeImport(true, decoded, QString()),
             test::describeImport(true, expected, QString()));
    ObjImportResult reference;
    QVERIFY(test::referenceImportObj(encodedPath, reference));
    QCOMPARE(test::describeImport(true, decoded, QString()),
             test::describeImport(true, reference, QString()));
}

void TestObjIO::missingFile()
{
    ObjImportResult result;
    // A leftover value is put in first to show that a failed import clears the result instead of
    // leaving old contents for the caller.
    result.repairSummary = QStringLiteral("old");
    QString error;
    QVERIFY(!ObjIO::importFile(m_dir->filePath("nope.obj"), result, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法打开 OBJ：")), qPrintable(error));
    QVERIFY(result.objects.isEmpty());
    QVERIFY(result.materials.isEmpty());
    QVERIFY(result.repairSummary.isEmpty());
}

void TestObjIO::floatTextMatchesTextStream()
{
    QList<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1e-5f, 123456.0f, 1234567.0f,
                           1234565.0f, 1.953125e-3f, 999999.5f, -430492.5f, 2678.125f,
                           1e-45f, -3.4028235e38f, 1e20f, 0.0001f, 0.00001f, 100000.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    QRandomGenerator rng(7);
    // Random bit patterns reach all exponents, both signs, denormals, infinities and NaN, which
    // random decimal values would rarely hit. Copying the bytes with memcpy turns the bits into a
    // float without breaking the aliasing rules.
    for (int i = 0; i < 300000; ++i) {
        const quint32 bits = rng.generate();
        float v;
        std::memcpy(&v, &bits, 4);
        values.append(v);
    }
    // Exact ties at the sixth digit, where even rounding and Qt's rounding part.
    for (int i = 1000005; i < 1100000; i += 10)
        values.append(float(i));
    for (int i = 0; i < 20000; ++i)
        values.append((float(rng.bounded(2000000)) + 0.5f) / float(1 << rng.bounded(12)));

    for (float v : values) {
        QString expected;
        // The stream's default format is the reference: six significant digits, switching to an
        // exponent when that is shorter. The flush is needed before the string is read, because
        // the stream buffers its output.
        QTextStream stream(&expected);
        stream << v;
        stream.flush();
        char buffer[kMaxFloatTextLength + 1];
        // The formatter returns the end of the text, and the string is built from that length, so
        // no terminating zero is relied on. A longer maximum text needs the constant raised, since
        // the buffer is sized from it.
        const char *end = formatFloatText(v, buffer);
        QVERIFY(end - buffer <= qsizetype(kMaxFloatTextLength));
        const QString actual = QString::fromLatin1(buffer, end - buffer);
        // More than 330000 values pass through here. The message gives the value with twelve
        // digits, enough to reproduce the case.
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("%1: %2 != %3").arg(double(v), 0, 'g', 12)
                                 .arg(actual, expected)));
    }
}

void TestObjIO::numberParsingMatchesQString()
{
    QList<QByteArray> texts = {"0", "-0", "+1", ".5", "-.5", "1.", "0.", ".", "-", "+", "",
                               "1e5", "1E+5", "1e-0005", "1e", "e5", "1e+", "00.5", "007",
                               "nan", "NaN", "-nan", "inf", "-inf", "+inf", "Inf", "infinity",
                               "1e39", "-1e39", "3.4028235e38", "3.4028234e38", "1e-46",
                               "-1e-50", "1e-45", "1e400", "-1e400", "1e-400", "0x1", "1,5",
                               "1_0", "1.0f", "+-1", "--1", "2147483647", "2147483648",
                               "-2147483648", "-2147483649", "99999999999999999999",
                               "00000000000000000000005", "1.000000000000000000000000000001",
                               "123456789012345678901234567890", "\xD9\xA3", "5\xC2\xA0"};
    QRandomGenerator rng(11);
    const char alphabet[] = "0123456789.-+eE";
    for (int i = 0; i < 200000; ++i) {
        QByteArray t;
        const int length = 1 + rng.bounded(12);
        // The sizeof of the alphabet counts the terminating zero as well; subtracting one keeps
        // that zero from being drawn.
        for (int k = 0; k < length; ++k)
            t += alphabet[rng.bounded(int(sizeof alphabet) - 1)];
        texts.append(t);
    }
    for (int i = 0; i < 100000; ++i) {
        // The power runs from 10^-40 to 10^39, so the texts go past float range at both ends:
        // results that underflow and results that overflow are both compared. One to twenty digits
        // are written.
        const double d = (rng.generateDouble() - 0.5) * std::pow(10.0, rng.bounded(80) - 40);
        texts.append(QByteArray::number(d, 'g', 1 + rng.bounded(20)));
    }
    for (const QByteArray &t : texts) {
        const QString qt = QString::fromUtf8(t);
        const float expected = qt.toFloat();
        const float actual = parseFloatText(t.constData(), t.constData() + t.size());
        // Comparing the bytes tells -0 from 0, which == would treat as equal. NaN is the
        // exception: any NaN matches any other, whatever its bits.
        if (std::memcmp(&expected, &actual, 4) != 0 && !(std::isnan(expected) && std::isnan(actual)))
            QFAIL(qPrintable(QStringLiteral("toFloat(%1): %2 != %3")
                                 .arg(qt).arg(double(actual)).arg(double(expected))));
        bool expectedOk = false;
        const int expectedInt = qt.toInt(&expectedOk, 10);
        // The flag starts as true, so the parser has to clear it on bad input for the check to
        // pass. The value is compared on failure too, where QString gives 0.
        bool ok = true;
        const int value = parseIntText(t.constData(), t.constData() + t.size(), ok);
        QVERIFY2(ok == expectedOk && value == expectedInt, t.constData());
    }
}

// The path lies in a directory that does not exist yet, so the export must create it. Object names
// get a running number from 1 and spaces become underscores; vertex and normal indices run on from
// one object to the next, so the second object begins at 5.
void TestObjIO::exportGoldenText()
{
    std::unique_ptr<Scene> scene(makeGoldenScene());
    const QString path = m_dir->filePath("out/golden.obj");
    QString error;
    QVERIFY2(ObjIO::exportScene(*scene, path, &error), qPrintable(error));
    QCOMPARE(QString::fromUtf8(readAll(path)),
             QStringLiteral("# Korvantis 0.9.0 OBJ export\n"
                            "mtllib golden.mtl\n"
                            "o 面_片_1\n"
                            "v 10 0 0\nv 11 0 0\nv 11 1 0\nv 10 1 0\n"
                            "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl mat_1\n"
                            "f 1/1/1 2/2/2 3/3/3 4/4/4\n"
                            "o tri_2\n"
                            "v 0 0 0\nv 0 0 2\nv 2 0 0\nv 2 0 2\n"
                            "vn 0 1 0\nvn 0 1 0\nvn 0 1 0\nvn 0 1 0\n"
                            "usemtl mat_0\n"
                            "f 5//5 6//6 7//7\n"
                            "usemtl mat_1\n"
                            "f 7//7 6//6 8//8\n"));
    // The red material's roughness of 0.2 comes out as Ns 154. The Ns values expected in this file
    // fit 190 - 180 x roughness, which gives 190 - 36 = 154 here and 91 for 0.55.
    QCOMPARE(QString::fromUtf8(readAll(m_dir->filePath("out/golden.mtl"))),
             QStringLiteral("# Korvantis material library\n"
                            "\nnewmtl mat_0\nKd 0.721569 0.752941 0.8\nKa 0 0 0\n"
                            "Ks 0.08 0.08 0.08\nNs 91\nd 1\nillum 2\n"
                            "\nnewmtl mat_1\nKd 1 0 0\nKa 0 0 0\nKs 0.08 0.08 0.08\nNs 154\n"
                            "d 1\nillum 2\nmap_Kd golden_mat_1.png\n"));
    QImage texture(m_dir->filePath("out/golden_mat_1.png"));
    QCOMPARE(texture.size(), QSize(4, 4));
    QCOMPARE(texture.pixel(1, 1), qRgb(255, 0, 0));
    // Material 0 has no texture, so no image file may be written for it and its MTL entry has no
    // map_Kd line.
    QVERIFY(!QFile::exists(m_dir->filePath("out/golden_mat_0.png")));
}

// Checks what is left out and how numbering copes with it. A hidden group takes its children with
// it and uses up no object number, and an empty mesh writes no "o" line.
void TestObjIO::exportHiddenGroupAndOffsets()
{
    Scene scene;
    SceneNodePtr hidden = scene.createGroup(QStringLiteral("藏"), QString());
    hidden->visible = false;
    scene.createMeshNode(QStringLiteral("inside"), test::closedCube(), hidden->id);
    SceneNodePtr group = scene.createGroup(QStringLiteral("g"), QString());
    group->transform.rotation = Vec3(0, 90, 0);
    group->transform.position = Vec3(0, 5, 0);
    SceneNodePtr first = scene.createMeshNode(QStringLiteral("a\nb"), test::closedCube(), group->id);
    first->transform.position = Vec3(3, 0, 0);
    SceneNodePtr second = scene.createMeshNode(QStringLiteral("islands"), test::twoIslands(),
                                               group->id);
    second->name = QStringLiteral("  ");   // blanks become underscores, not "object"
    scene.createMeshNode(QStringLiteral("empty"), Mesh(), QString());

    const QString path = m_dir->filePath("offsets.obj");
    QVERIFY(ObjIO::exportScene(scene, path));
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    QVERIFY(!lines.contains(QStringLiteral("o inside_1")));
    // The line feed inside the first name has to be replaced, or the name would break the "o" line
    // in two. The name of two blanks becomes two underscores followed by "_2", hence three
    // underscores.
    QCOMPARE(lines.filter(QRegularExpression("^o ")),
             QStringList({QStringLiteral("o a_b_1"), QStringLiteral("o ___2")}));
    QCOMPARE(lines.filter(QRegularExpression("^v ")).size(), 8 + 8);
    QCOMPARE(lines.filter(QRegularExpression("^vn ")).size(), 8 + 8);
    // The cube at (3, 0, 0) inside a group turned 90° about Y and raised by 5.
    ObjImportResult back;
    QVERIFY(ObjIO::importFile(path, back));
    QCOMPARE(back.objects.size(), 2);
    const Mat4 world = scene.worldMatrix(first->id);
    const Mesh cube = test::closedCube();
    const Mesh &imported = back.objects[0].mesh;
    QCOMPARE(imported.faces.size(), cube.faces.size());
    // Positions are compared corner by corner through the faces because the import renumbers
    // vertices in order of first use; equal vertex numbers cannot be expected.
    for (int f = 0; f < cube.faces.size(); ++f)
        for (int k = 0; k < 4; ++k)
            KR_COMPARE_VEC3(imported.positions[imported.faces[f][k]],
                            world.transformPoint(cube.positions[cube.faces[f][k]]), 1e-5f);
    // The turn about Y takes (3, 0, 0) to (0, 0, -3), and the group's raise then gives (0, 5, -3).
    // This fixes the expected matrix itself, which the loop above takes from the scene.
    KR_COMPARE_VEC3(world.transformPoint(Vec3(0, 0, 0)), Vec3(0, 5, -3), 1e-5f);
    // The second object's indices continue after the first object's 8 positions and normals.
    const QStringList faces = lines.filter(QRegularExpression("^f "));
    QCOMPARE(faces.size(), 6 + 2);
    // The cube supplies faces 0 to 5, so entry 6 is the second object's first face. Its local
    // corner 0 becomes 0 + 8 + 1 = 9.
    QCOMPARE(faces.at(6), QStringLiteral("f 9//9 10//10 11//11 12//12"));
}

// Characters outside the plain set become underscores in the texture name: two Chinese characters
// followed by "_mat_0" give three underscores. The dash is kept, while the space and the inner dot
// are replaced. An empty base name falls back to "korvantis".
void TestObjIO::exportTextureNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("texture");
    QTest::newRow("chinese") << QStringLiteral("模型.obj") << QStringLiteral("___mat_0.png");
    QTest::newRow("empty base") << QStringLiteral(".obj") << QStringLiteral("korvantis_mat_0.png");
    QTest::newRow("dots and dashes") << QStringLiteral("my-scene v1.2.obj")
                                     << QStringLiteral("my-scene_v1_2_mat_0.png");
}

void TestObjIO::exportTextureNames()
{
    QFETCH(QString, file);
    QFETCH(QString, texture);
    Scene scene;
    Material textured = *scene.material(0);
    textured.texturePng = test::pngBytes(2, qRgb(1, 2, 3));
    scene.replaceMaterial(0, textured);
    Material broken;
    broken.texturePng = "not an image";
    scene.addMaterial(broken);
    scene.createMeshNode(QStringLiteral("c"), test::closedCube(), QString());
    QString error;
    QVERIFY2(ObjIO::exportScene(scene, m_dir->filePath(file), &error), qPrintable(error));
    QVERIFY(QFile::exists(m_dir->filePath(texture)));
    // Only the texture name is rewritten; the MTL keeps the base name as it is. completeBaseName
    // cuts the last suffix alone, so "my-scene v1.2.obj" leads to "my-scene v1.2.mtl".
    const QString mtlName = QFileInfo(file).completeBaseName() + ".mtl";
    const QString mtl = QString::fromUtf8(readAll(m_dir->filePath(mtlName)));
    QVERIFY2(mtl.contains("map_Kd " + texture + "\n"), qPrintable(mtl));
    QCOMPARE(mtl.count("map_Kd"), 1);   // the undecodable texture is skipped silently
    QVERIFY(mtl.contains("newmtl mat_1\n"));
}

// A refusal must come before anything touches the disk. The scene grows step by step from empty,
// through one hidden mesh, to a good mesh followed by one whose modifier fails.
void TestObjIO::exportRefusals()
{
    Scene scene;
    const QString path = m_dir->filePath("refused/none.obj");
    QString error;
    QVERIFY(!ObjIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("场景中没有可导出的可见网格"));
    scene.createMeshNode(QStringLiteral("hidden"), test::closedCube(), QString())->visible = false;
    QVERIFY(!ObjIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("场景中没有可导出的可见网格"));

    SceneNodePtr good = scene.createMeshNode(QStringLiteral("好"), test::closedCube(), QString());
    SceneNodePtr bad = scene.createMeshNode(QStringLiteral("坏对象"), test::closedCube(), QString());
    bad->modifiers.append(stackEntry(scene, QStringLiteral("mod.test.fail"), {}));
    QVERIFY(!ObjIO::exportScene(scene, path, &error));
    QCOMPARE(error, QStringLiteral("对象“坏对象”求值失败：测试故障；已中止导出，未写入任何文件"));
    // The good object comes before the failing one, yet not even the target directory exists.
    // Evaluation of the objects therefore has to finish before the exporter creates or writes
    // anything.
    QVERIFY(!QDir(m_dir->filePath("refused")).exists());
    QVERIFY(good);
}

void TestObjIO::exportWriteFailures()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("c"), test::closedCube(), QString());
    QString error;
    // A directory with the name of the output file makes the write fail without relying on file
    // permissions.
    QVERIFY(QDir(m_dir->path()).mkpath("taken.obj"));
    QVERIFY(!ObjIO::exportScene(scene, m_dir->filePath("taken.obj"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入 OBJ：")), qPrintable(error));

    // The MTL cannot be written: the OBJ is committed all the same.
    QVERIFY(QDir(m_dir->path()).mkpath("part.mtl"));
    // A false return does not mean an untouched disk: the OBJ is written before the MTL, so the
    // new OBJ stays behind when the second step fails.
    QVERIFY(!ObjIO::exportScene(scene, m_dir->filePath("part.obj"), &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入 MTL：")), qPrintable(error));
    QVERIFY(readAll(m_dir->filePath("part.obj")).startsWith("# Korvantis 0.9.0 OBJ export\n"));
}

void TestObjIO::exportImportRoundTrip()
{
    Scene scene;
    SceneNodePtr smooth = scene.createMeshNode(QStringLiteral("细分"), makeCube(CubeParams{}),
                                               QString());
    smooth->modifiers.append(
        stackEntry(scene, QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), 2}}));
    smooth->transform.position = Vec3(-3, 0.5f, 0);
    smooth->transform.rotation = Vec3(10, 20, 30);

    SceneNodePtr group = scene.createGroup(QStringLiteral("组"), QString());
    group->transform.rotation = Vec3(0, 25, 0);
    group->transform.scale = Vec3(1, 2, 1);
    // The cube is moved sideways before mirroring, so the mirrored half lies beside the original
    // instead of on top of it.
    Mesh shifted = makeCube(CubeParams{});
    for (Vec3 &p : shifted.positions)
        p.x += 1.0f;
    SceneNodePtr repeated = scene.createMeshNode(QStringLiteral("镜像阵列"), shifted, group->id);
    repeated->modifiers.append(stackEntry(scene, QStringLiteral("mod.mirror"),
                                          {{QStringLiteral("axis"), 0}, {QStringLiteral("merge"), true}}));
    repeated->modifiers.append(
        stackEntry(scene, QStringLiteral("mod.array"), {{QStringLiteral("count"), 2}}));
    repeated->transform.position = Vec3(3.4f, 0, 0);

    const QString path = m_dir->filePath("round.obj");
    QString error;
    QVERIFY2(ObjIO::exportScene(scene, path, &error), qPrintable(error));
    ObjImportResult back;
    QVERIFY2(ObjIO::importFile(path, back, &error), qPrintable(error));
    QCOMPARE(back.objects.size(), 2);
    QCOMPARE(back.objects[0].name, QStringLiteral("细分_1"));
    QCOMPARE(back.objects[1].name, QStringLiteral("镜像阵列_2"));
    QCOMPARE(back.repairSummary, QString());

    const QList<SceneNodePtr> nodes = {smooth, repeated};
    // Two subdivision levels split each of the cube's 6 faces into 4 twice, 6 x 4 x 4 = 96.
    // Mirroring and an array of two double the count twice, 6 x 2 x 2 = 24.
    const QList<int> expectedFaces = {96, 24};
    for (int o = 0; o < 2; ++o) {
        const Mesh &evaluated = scene.effectiveMesh(nodes[o]->id);
        QCOMPARE(evaluated.faces.size(), expectedFaces[o]);
        // Export and import can change vertex numbers and join coincident vertices, so the import
        // is compared with a welded copy. The loop uses one face index for both meshes and thus
        // needs the weld to keep faces and corners in order.
        const Mesh welded = weldByPosition(evaluated, 1e-5f);
        const Mesh &imported = back.objects[o].mesh;
        QCOMPARE(imported.faces.size(), evaluated.faces.size());
        QCOMPARE(imported.hasFaceUVs(), welded.hasFaceUVs());
        // The world matrix includes the parent group, whose turn and uneven scale apply on top of
        // the object's own offset.
        const Mat4 world = scene.worldMatrix(nodes[o]->id);
        for (int f = 0; f < imported.faces.size(); ++f) {
            QCOMPARE(imported.faces[f].size(), welded.faces[f].size());
            for (int k = 0; k < imported.faces[f].size(); ++k) {
                const Vec3 expected = world.transformPoint(welded.positions[welded.faces[f][k]]);
                KR_COMPARE_VEC3(imported.positions[imported.faces[f][k]], expected, 1e-5f);
            }
        }
    }
}

void TestObjIO::exportNonFiniteNumbers()
{
    Scene scene;
    test::buildNonFiniteScene(scene);
    const QString path = m_dir->filePath("nonfinite.obj");
    QStringList warnings;
    {
        // The block limits the catcher to this one export. The list is copied out before the
        // catcher goes, and the many replaced numbers must lead to a single message.
        const test::WarningCatcher catcher;
        QString error;
        QVERIFY2(ObjIO::exportScene(scene, path, &error), qPrintable(error));
        warnings = catcher.warnings();
    }
    const QStringList replaced = warnings.filter(QStringLiteral("non-finite"));
    QCOMPARE(replaced.size(), 1);
    QVERIFY2(replaced.first().startsWith(QStringLiteral("Korvantis: OBJ export replaced ")),
             qPrintable(replaced.first()));

    const QString obj = QString::fromUtf8(readAll(path));
    const QString mtl = QString::fromUtf8(readAll(m_dir->filePath("nonfinite.mtl")));
    for (const QString &text : {obj, mtl}) {
        // The search covers the whole text, including the header, the MTL name and the object
        // names, so names in the test scene must not contain these letters either.
        QVERIFY(!text.contains(QStringLiteral("nan"), Qt::CaseInsensitive));
        QVERIFY(!text.contains(QStringLiteral("inf"), Qt::CaseInsensitive));
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QStringList tokens = line.split(QLatin1Char(' '));
            // Only lines made of numbers are parsed; faces, names and comments are passed over.
            // Splitting at single spaces means that a doubled or trailing space yields an empty
            // token, which fails as well.
            if (!QStringList{"v", "vn", "vt", "Kd", "Ka", "Ks", "Ns", "d"}.contains(tokens.first()))
                continue;
            for (qsizetype i = 1; i < tokens.size(); ++i) {
                bool ok = false;
                const double value = tokens[i].toDouble(&ok);
                QVERIFY2(ok && std::isfinite(value), qPrintable(line));
            }
        }
    }

    const QStringList lines = obj.split(QLatin1Char('\n'));
    // NaN and infinite components become 0 before the world transform, which itself fell
    // back per field: the group to the identity, the object to position (1, 0, 2) and scale
    // (2, 2, 1).
    const qsizetype bad = lines.indexOf(QStringLiteral("o 顶点坏_1"));
    QVERIFY(bad >= 0);
    // With position (1, 0, 2) and scale (2, 2, 1), a local point (1, 1, 0) becomes (1 + 2, 0 + 2,
    // 2 + 0) = (3, 2, 2), the third line. The damaged components enter this sum as 0.
    QCOMPARE(lines.mid(bad + 1, 7), (QStringList{"v 1 0 2", "v 3 0 2", "v 3 2 2", "v 1 2 2",
                                                 "v 1 1 2", "v 5 0 3", "v 7 2 2"}));
    // The filtered list runs on into the objects after this one, so only its first 13 entries are
    // compared.
    const QStringList uvs = lines.mid(bad + 1).filter(QRegularExpression("^vt "));
    QCOMPARE(uvs.mid(0, 13), (QStringList{"vt 0 0", "vt 0 0", "vt 1 0", "vt 0 1",
                                          "vt 0 0", "vt 0 0", "vt 1 0",
                                          "vt 0 0", "vt 0.5 0.5", "vt 1 1",
                                          "vt 0 0", "vt 0 0", "vt 0 1"}));
    for (const QString &normal : lines.filter(QRegularExpression("^vn "))) {
        const QStringList c = normal.split(QLatin1Char(' '));
        const Vec3 n(c[1].toFloat(), c[2].toFloat(), c[3].toFloat());
        // Unit, or the zero vector a normal without direction is written as.
        QVERIFY2(std::abs(n.length() - 1.0f) < 1e-4f || n == Vec3(), qPrintable(normal));
    }
    // Finite matrices whose product overflows: every world position is out of range.
    const qsizetype huge = lines.indexOf(QStringLiteral("o 溢出_3"));
    QVERIFY(huge >= 0);
    // The inputs are finite here, so checking them alone would not be enough; the transformed
    // positions have to be checked as well.
    QCOMPARE(lines.mid(huge + 1, 8), QStringList(8, QStringLiteral("v 0 0 0")));

    // Materials: a non-finite colour is the default grey, a NaN roughness the default 0.55
    // (Ns 91), ±inf roughness clamps (Ns 10 and 190), an extended colour clamps to 0 … 1.
    QVERIFY2(mtl.contains(QStringLiteral("newmtl mat_1\nKd 0.705882 0.745098 0.776471\n"
                                         "Ka 0 0 0\nKs 0.08 0.08 0.08\nNs 91\n")),
             qPrintable(mtl));
    QVERIFY2(mtl.contains(QStringLiteral("newmtl mat_2\nKd 0.721569 0.752941 0.8\n"
                                         "Ka 0 0 0\nKs 0.08 0.08 0.08\nNs 10\n")),
             qPrintable(mtl));
    QVERIFY2(mtl.contains(QStringLiteral("newmtl mat_3\nKd 1 0 0.25\nKa 0 0 0\n"
                                         "Ks 0.08 0.08 0.08\nNs 190\n")),
             qPrintable(mtl));

    // A finite scene logs nothing of the kind.
    std::unique_ptr<Scene> golden(makeGoldenScene());
    // The catcher lives for this export only, so an empty list shows that the message depends on
    // the scene and not on exporting as such.
    const test::WarningCatcher catcher;
    QVERIFY(ObjIO::exportScene(*golden, m_dir->filePath("finite.obj")));
    QCOMPARE(catcher.warnings().filter(QStringLiteral("non-finite")), QStringList());
}

void TestObjIO::cancelStopsReadingAndWriting()
{
    // The cancel query answers true from its third question on: both directions stop there,
    // long before the end of their input, with no message and nothing written.
    int asked = 0;
    // The counter is shared by reference and the answer stays true once it is reached. A count of
    // exactly 3 afterwards shows that nothing was asked again after the first true answer.
    const TaskCancelled cancelSoon = [&asked] { return ++asked >= 3; };

    const QString input = m_dir->filePath("big.obj");
    writeFile(input, namedGridObj(300).toUtf8());
    ObjImportResult result;
    QString error;
    QVERIFY(!ObjIO::importFile(input, result, &error, cancelSoon));
    QCOMPARE(error, QString());
    QVERIFY(result.objects.isEmpty() && result.materials.isEmpty());
    QCOMPARE(asked, 3);
    // This query counts how often a full import asks. The total is used below to stop at the last
    // two questions, which works only if the same file leads to the same number of questions.
    int questions = 0;   // never true: the same file imports in full
    QVERIFY(ObjIO::importFile(input, result, &error, [&questions] { return ++questions < 0; }));
    QCOMPARE(result.objects.at(1).mesh.faces.size(), 300 * 300);
    // The last questions come while the last object's normals are computed: a stop there
    // ends the same way.
    for (const int stopAt : {questions - 1, questions}) {
        int count = 0;
        QVERIFY(!ObjIO::importFile(input, result, &error,
                                   [&count, stopAt] { return ++count >= stopAt; }));
        QCOMPARE(count, stopAt);
        QCOMPARE(error, QString());
        // The result still held a full import before the first of these calls, so the empty lists
        // show that a cancelled import clears what it was given.
        QVERIFY(result.objects.isEmpty() && result.materials.isEmpty());
    }

    Scene scene;
    scene.createMeshNode(QStringLiteral("网格"), test::quadGrid(300), QString());
    const QString output = m_dir->filePath("out/cancelled.obj");
    QVERIFY(QDir(m_dir->path()).mkpath("out"));
    writeFile(output, "previous");
    for (const int firstTrue : {1, 3, 6}) {
        // The preset shifts the first true answer: 2 makes the first question the third count, 0
        // leaves it at the third question, and -3 moves it to the sixth. In each case the counter
        // must end at 3.
        asked = 3 - firstTrue;
        QVERIFY(!ObjIO::exportScene(scene, output, &error, cancelSoon));
        QCOMPARE(error, QString());
        QCOMPARE(asked, 3);
        // The earlier file must survive byte for byte, and the directory listing shows that
        // neither an MTL nor a temporary file was left behind.
        QCOMPARE(readAll(output), QByteArray("previous"));
        QCOMPARE(QDir(m_dir->filePath("out")).entryList(QDir::Files),
                 QStringList{QStringLiteral("cancelled.obj")});
    }
}

// The guiless main creates no GUI application, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestObjIO)
#include "tst_obj_io.moc"

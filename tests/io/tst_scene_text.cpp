// The scene file's text without the JSON tree: the direct writer gives exactly the bytes of
// QJsonDocument on a corpus of scenes (numbers, escapes, every parameter type, non-finite
// values, deep trees), the direct reader gives exactly the scenes, warnings and refusals of
// QJsonDocument + fromJson on a corpus of texts (and declines what it does not take), and
// numbers beyond the float range read like non-finite numbers in every float field.
#include "common/MeshFixtures.h"
#include "common/SceneDump.h"
#include "io/SceneIO.h"
#include "io/SceneTextReader.h"
#include "io/SceneTextWriter.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kr;

namespace {

// Reference bytes for the writer: the scene is turned into a JSON tree and serialised by Qt, so a
// mismatch with sceneText points at the direct writer and not at the scene.
QByteArray qtText(const Scene &scene)
{
    return QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Indented);
}

// Copies the bit pattern with memcpy, which is defined behaviour where a pointer cast would break
// aliasing rules. For example 0x3f800000 gives 1.0f.
float floatFromBits(quint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Any finite float, from its bits: every exponent, subnormals included.
float randomFloat(QRandomGenerator &random)
{
    // Infinities and NaNs are drawn again. They are the patterns with all exponent bits set, 1 in
    // 256, so the loop rarely runs twice.
    for (;;) {
        const float f = floatFromBits(random.generate());
        if (std::isfinite(f))
            return f;
    }
}

// Builds a mesh whose face indices are all in range, which needs a positive vertex count as soon
// as there are faces. Normals and UVs get one entry per vertex, so their lengths fit the
// positions.
Mesh randomMesh(QRandomGenerator &random, int vertices, int faces, bool cornerUVs)
{
    Mesh mesh;
    for (int i = 0; i < vertices; ++i) {
        // Each coordinate exercises another kind of number: any exponent at all, multiples of 1/8
        // from -125 to 124.875 that have short exact decimals, and fractions from 0 to 1 with many
        // digits.
        mesh.positions.append(Vec3(randomFloat(random), float(random.bounded(2000) - 1000) / 8.0f,
                                   float(random.generateDouble())));
        // The negative zero checks that the sign of a zero is written just as Qt writes it.
        mesh.normals.append(Vec3(float(random.generateDouble()), -0.0f, 1.0f));
        mesh.uvs.append(Vec2(float(random.generateDouble()), randomFloat(random)));
    }
    for (int f = 0; f < faces; ++f) {
        QList<int> face;
        // Three to five corners, so triangles, quads and pentagons mix. The indices are drawn
        // independently and a face may name the same vertex twice.
        const int corners = 3 + random.bounded(3);
        for (int k = 0; k < corners; ++k)
            face.append(random.bounded(vertices));
        mesh.faces.append(face);
        mesh.faceMaterials.append(random.bounded(3));
        // Per-corner UVs follow the shape of the faces: one list per face with one UV per corner.
        // Without the flag the outer list stays empty.
        if (cornerUVs) {
            QList<Vec2> uvs;
            for (int k = 0; k < corners; ++k)
                uvs.append(Vec2(randomFloat(random), float(k)));
            mesh.faceUVs.append(uvs);
        }
    }
    return mesh;
}

// Encodes a tiny half-transparent image in memory, so the texture a material carries is a real PNG
// and needs no file on disk.
QByteArray pngBytes()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 200, 30, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Names that need every kind of escape and encoding.
QString oddName()
{
    QString name = QStringLiteral("q\"b\\s/ctl");
    // Adds all 32 control characters, the NUL included. JSON allows none of them raw in a string,
    // so each must be escaped, and code that stops at a NUL would cut the name short.
    for (char16_t c = 0; c < 0x20; ++c)
        name.append(QChar(c));
    // U+007F lies just past the range that JSON requires to be escaped.
    name += QChar(0x7f);
    // These characters take two and three bytes in UTF-8.
    name += QStringLiteral("é中文");
    // A code point above U+FFFF is a surrogate pair in the QString but a single four-byte sequence
    // in UTF-8, so the two halves must be encoded together.
    name += QString::fromUcs4(U"\U0001F600");
    name += QChar(0x2028);
    // A noncharacter, yet a valid code point that UTF-8 can encode, unlike a lone surrogate.
    name += QChar(0xfffe);
    return name;
}

// Takes the scene because the id comes from it: two modifiers made for one stack get their ids
// from separate newId calls, although their names and parameters are equal.
ModifierInstance modifierWithEveryParameter(Scene &scene)
{
    ModifierInstance m;
    m.id = scene.newId(QStringLiteral("mod"));
    m.type = QStringLiteral("mod.array");
    m.name = oddName();
    m.enabled = false;
    // The numbers differ in their variant type as well as in value. 1.1f becomes about
    // 1.1000000238 when widened to double, and 1 << 60 lies above 2^53, where a double no longer
    // holds every integer. The nested and empty containers and the non-ASCII key cover the
    // recursive part of the writer.
    m.params = {{QStringLiteral("int"), 3},
                {QStringLiteral("double"), 0.1},
                {QStringLiteral("float"), 1.1f},
                {QStringLiteral("big"), qint64(1) << 60},
                {QStringLiteral("negativeZero"), -0.0},
                {QStringLiteral("notFinite"), std::numeric_limits<double>::infinity()},
                {QStringLiteral("bool"), true},
                {QStringLiteral("text"), oddName()},
                {QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("x"), QVariantList{}}},
                {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), 1e-7}}},
                {QStringLiteral("emptyMap"), QVariantMap{}},
                {QStringLiteral("null"), QVariant()},
                {QStringLiteral("中文键"), 1e21}};
    return m;
}

// Every part of the file: groups nested ten levels, meshes at several depths with and
// without normals, UVs and per-corner UVs, textures, tints, invalid colours, odd names,
// modifier stacks, non-finite values.
void buildCorpusScene(Scene &scene, quint32 seed)
{
    // The seed fixes the random numbers of the scene, so a failing row can be run again with the
    // same geometry; the fresh ids still differ from run to run.
    QRandomGenerator random(seed);
    Material textured;
    textured.name = oddName();
    textured.baseColor = QColor(200, 40, 30, 128);
    textured.roughness = randomFloat(random);
    textured.texturePng = pngBytes();
    scene.addMaterial(textured);
    Material invalid;
    // An invalid colour and a NaN roughness, in a material that has neither a name nor a texture
    // set here.
    invalid.baseColor = QColor();
    invalid.roughness = std::numeric_limits<float>::quiet_NaN();
    scene.addMaterial(invalid);

    QString parent;
    // Each group is created under the one before it, because parent is moved on at the end of the
    // pass. Levels 0, 3, 6 and 9 also get a mesh node, so meshes appear at several indentations.
    for (int level = 0; level < 10; ++level) {
        SceneNodePtr group = scene.createGroup(level == 3 ? oddName() : QStringLiteral("组"), parent);
        // 1e-40f is subnormal as a float but an ordinary small number once widened to double.
        group->transform.position = Vec3(randomFloat(random), 1e-40f, -0.0f);
        group->transform.rotation = Vec3(33.3f, float(level), 1e30f);
        group->color = level % 2 ? QColor(10, 20, 30, 40) : QColor();
        group->visible = level % 3 != 0;
        group->locked = level % 4 == 1;
        if (level % 3 == 0) {
            // The vertex count grows with the level. Per-corner UVs are made at even levels, which
            // among the mesh levels means 0 and 6.
            Mesh mesh = randomMesh(random, 20 + level, 15, level % 2 == 0);
            if (level == 6) {
                mesh.normals.removeLast();   // not written
                mesh.uvs.clear();
            }
            // One non-finite value in each vertex array, each at another vertex, so that a bad
            // number turns up inside an otherwise normal run of numbers.
            if (level == 9) {
                mesh.positions[0].x = std::numeric_limits<float>::infinity();
                mesh.normals[1].y = std::numeric_limits<float>::quiet_NaN();
                mesh.uvs[2].x = -std::numeric_limits<float>::infinity();
            }
            SceneNodePtr node = scene.createMeshNode(QStringLiteral("网格 %1").arg(level), mesh,
                                                     group->id);
            node->transform.scale = Vec3(std::numeric_limits<float>::infinity(), 2, 3);
            // Two modifiers in one stack also exercise the separator between full modifier
            // objects.
            if (level == 3)
                node->modifiers = {modifierWithEveryParameter(scene), modifierWithEveryParameter(scene)};
        }
        parent = group->id;
    }
    SceneNodePtr empty = scene.createMeshNode(QStringLiteral("空网格"), Mesh(), QString());
    empty->modifiers = {modifierWithEveryParameter(scene)};
    // Leaves a modifier with an empty parameter map, on a node whose mesh is empty too.
    empty->modifiers[0].params.clear();
    scene.createGroup(QStringLiteral("空组"), QString());
}

// What a load gave.
struct Outcome {
    bool ok = false;
    // The message is compared literally, so both routes must word a refusal identically.
    QString error;
    QString warnings;
    // Stays 0 on the reference route when the text does not parse or its root is not an object,
    // since fromJson is then not called.
    int version = 0;
    // Taken after a failed load as well: a refusal has to leave the scene in the same state on
    // both routes.
    QString dump;
};

// Fresh ids are random: they are compared by their form only.
QString normalisedDump(const Scene &scene)
{
    // Only the random part is replaced and the prefix is kept, so node_0123abcd-4ef becomes
    // node_<fresh> and a node id still differs from a material id. An id of that form given in the
    // input text is replaced too, on both sides alike.
    static const QRegularExpression freshId(
        QStringLiteral("\\b(node|mat|mod)_[0-9a-f]{8}-[0-9a-f]{3}\\b"));
    // The expression needs valid UTF-16: unpaired surrogates become replacement characters.
    return QString::fromUtf8(test::sceneDump(scene).toUtf8())
        .replace(freshId, QStringLiteral("\\1_<fresh>"));
}

// The reference reader: the text-mode read, QJsonDocument and fromJson.
Outcome qtRoute(QByteArray text)
{
    // Every carriage return goes, not just those before a line feed. The text is taken by value,
    // so the caller's copy keeps its bytes.
    text.replace('\r', QByteArray());
    Outcome outcome;
    Scene scene;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // This wording and the one for a non-object root must match those of loadScene, because
        // the test compares the error strings.
        outcome.error = QStringLiteral("JSON 解析失败：%1").arg(parseError.errorString());
    } else if (!document.isObject()) {
        outcome.error = QStringLiteral("场景根节点不是 JSON 对象");
    } else {
        outcome.ok = SceneIO::fromJson(scene, document.object(), &outcome.error,
                                       &outcome.warnings, &outcome.version);
    }
    outcome.dump = normalisedDump(scene);
    return outcome;
}

// Loads through the public entry point, so the outcome is the same kind of result whichever parser
// ends up reading the text.
Outcome fileRoute(const QString &path)
{
    Outcome outcome;
    Scene scene;
    outcome.ok = SceneIO::loadScene(scene, path, &outcome.error, &outcome.warnings,
                                    &outcome.version);
    outcome.dump = normalisedDump(scene);
    return outcome;
}

// Tells only whether the direct parser accepts the text; what it read is thrown away. Carriage
// returns are stripped first, as on the reference route, and the mesh budget is SceneIO's own
// limit.
bool directParserTakes(const QByteArray &text)
{
    QByteArray stripped = text;
    stripped.replace('\r', QByteArray());
    QJsonObject root;
    std::vector<RawMesh> meshes;
    return parseSceneText(stripped.constData(), stripped.size(), SceneIO::kMaxMeshArray, root,
                          meshes);
}

// Wraps mesh members in a complete scene with one node and two materials. The node members are
// spliced in between "name" and "mesh", so they must be empty or end with a comma, and a "mesh"
// among them is a duplicate that comes before the real one.
QByteArray triangleText(const QByteArray &meshMembers, const QByteArray &nodeMembers = {})
{
    return "{\"version\": 2, \"materials\": [{}, {}], \"nodes\": [{\"name\": \"n\", " + nodeMembers
        + "\"mesh\": {" + meshMembers + "}}]}";
}

// Three vertices, three normals and one face: a complete mesh that rows extend by appending a
// comma and further members.
const QByteArray kTriangle = "\"positions\": [0, 0, 0, 1, 0, 0, 0, 1, 0], "
                             "\"normals\": [0, 0, 1, 0, 0, 1, 0, 0, 1], \"faces\": [[0, 1, 2]]";

} // namespace

// The slots with a _data partner run once per row of its table. All reference results are computed
// by Qt's JSON classes at run time, so no expected text is stored here.
class TestSceneText : public QObject
{
    Q_OBJECT

private slots:
    void numberTextIsQts();
    void writerGivesQtsBytes_data();
    void writerGivesQtsBytes();
    void readerGivesQtsResults_data();
    void readerGivesQtsResults();
    void valuesBeyondFloatRange_data();
    void valuesBeyondFloatRange();
    void notANumberRoughness();
    void arraysPastTheBudgetAreCountedNotStored();

private:
    // Shared by the rows, which write the same file names again and again; the directory is
    // removed together with the test object.
    QTemporaryDir m_dir;
};

void TestSceneText::numberTextIsQts()
{
    // Hand-picked edges: powers of ten around the change to exponent notation, integers around
    // 2^53, the smallest and largest doubles and floats widened to double. The literal
    // 9007199254740993.0 is 2^53 + 1, which no double holds, and rounds to 2^53.
    QList<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1e15, 1e16, 1e17, 1e21, 1e22, 123456.0,
                            118528000000.0, -118528000000.0, 9007199254740992.0,
                            9007199254740994.0, -9007199254740994.0, 4611686018427387904.0,
                            100000.0, 1e-4, 1e-5, 0.000125, 1.25e-5, 0.0001234, 5e-324,
                            2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740993.0,
                            double(std::numeric_limits<float>::max()),
                            double(std::numeric_limits<float>::denorm_min()), 0.55f, 1.1f};
    QRandomGenerator random(7);
    for (int i = 0; i < 100000; ++i)
        values.append(double(randomFloat(random)));
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns cover the doubles that no float widens to. About one in 2048 is not
        // finite and is skipped, as those are checked at the end.
        const quint64 bits = random.generate64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            values.append(d);
    }
    for (double value : values) {
        char text[32];
        // jsonNumberText returns the end of what it wrote, so the length comes from the pointer
        // difference and no terminator is needed.
        const QByteArray ours(text, jsonNumberText(value, text) - text);
        // A JSON document cannot be built from a bare number here, so Qt writes a one-element
        // array and the brackets are cut off: "[0.5]" becomes "0.5".
        const QByteArray qt =
            QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
        if (ours != qt)
            QFAIL(qPrintable(QStringLiteral("%1: %2, Qt %3")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::fromLatin1(ours), QString::fromLatin1(qt))));
    }
    // Non-finite values have no JSON number and must come out as null.
    char text[32];
    QCOMPARE(QByteArray(text, jsonNumberText(std::nan(""), text) - text), QByteArray("null"));
    QCOMPARE(QByteArray(text, jsonNumberText(-HUGE_VAL, text) - text), QByteArray("null"));
}

void TestSceneText::writerGivesQtsBytes_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("empty scene") << 0;
    QTest::newRow("default scene") << 1;
    // The row number is turned into a kind from 2 to 5, and that kind is also the seed: "corpus 1"
    // is built with seed 2.
    for (int seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("corpus %1").arg(seed))) << 1 + seed;
    QTest::newRow("large mesh") << 100;
}

void TestSceneText::writerGivesQtsBytes()
{
    QFETCH(int, kind);
    Scene scene;
    // Kind 0 matches no branch and keeps the scene empty. The test for 100 has to come before the
    // one for kinds above 1, which would otherwise take it.
    if (kind == 1) {
        scene.createDefaultScene();
    } else if (kind == 100) {
        // Big enough for the arrays to be formatted in two halves.
        QRandomGenerator random(11);
        scene.createMeshNode(QStringLiteral("大"), randomMesh(random, 30000, 20000, true),
                             QString());
    } else if (kind > 1) {
        buildCorpusScene(scene, quint32(kind));
    }
    // Both texts come from the same scene object, so its random ids are equal on both sides and
    // need no normalising.
    const QByteArray expected = qtText(scene);
    const QByteArray actual = sceneText(scene);
    if (actual != expected) {
        // Finds the first byte that differs. If one text is a prefix of the other, this is the
        // length of the shorter one. The message then shows up to 40 bytes before that place and
        // the bytes after it.
        qsizetype at = 0;
        while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
            ++at;
        QFAIL(qPrintable(QStringLiteral("differs at byte %1: ours \"%2\", Qt \"%3\"")
                             .arg(at)
                             .arg(QString::fromUtf8(actual.mid(std::max<qsizetype>(0, at - 40), 80)),
                                  QString::fromUtf8(expected.mid(std::max<qsizetype>(0, at - 40), 80)))));
    }
    // The same bytes however small the buffer they pass through: pieces end anywhere, a name
    // or texture longer than the buffer grows it or bypasses it.
    // The compact form too (the recovery snapshot's).
    const QByteArray compact =
        QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Compact);
    QVERIFY2(sceneText(scene, SceneTextLayout::Compact) == compact, "compact form");
    for (const qsizetype buffer : {qsizetype(256), qsizetype(1000), qsizetype(65536)}) {
        for (const SceneTextLayout layout : {SceneTextLayout::Indented, SceneTextLayout::Compact}) {
            QByteArray streamed;
            // The pieces joined in the order of the calls must give the whole text, for both
            // layouts at every buffer size.
            QVERIFY(writeSceneText(scene, [&](const char *data, qsizetype size) {
                streamed.append(data, size);
                return true;
            }, layout, buffer));
            QVERIFY2(streamed == (layout == SceneTextLayout::Compact ? compact : expected),
                     qPrintable(QStringLiteral("buffer %1").arg(buffer)));
        }
    }
    // A sink that refuses a piece gets no further ones.
    int pieces = 0;
    // The sink accepts the first piece and refuses the second. A text of at most 256 bytes passes
    // in one piece and completes; a longer one must stop with the count at 2 and report false.
    const bool completed = writeSceneText(scene, [&](const char *, qsizetype) {
        return ++pieces < 2;
    }, SceneTextLayout::Indented, 256);
    QCOMPARE(completed, expected.size() <= 256);
    QCOMPARE(pieces, expected.size() <= 256 ? 1 : 2);

    // The saved file is these bytes.
    const QString path = m_dir.filePath(QStringLiteral("written.krs"));
    QVERIFY(SceneIO::saveScene(scene, path));
    QFile file(path);
    // Opened without the Text flag, so line ends are compared as they are on disk.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestSceneText::readerGivesQtsResults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("direct");   // the direct parser takes it (else Qt's parser reads it)

    // The texts come from Qt's serialiser and not from the direct writer, so an error shared by
    // the writer and the reader cannot hide here.
    for (quint32 seed = 1; seed <= 3; ++seed) {
        Scene scene;
        buildCorpusScene(scene, seed);
        QTest::newRow(qPrintable(QStringLiteral("written corpus %1").arg(seed)))
            << qtText(scene) << true;
    }
    QTest::newRow("compact, crlf") << QJsonDocument::fromJson(triangleText(kTriangle))
                                          .toJson(QJsonDocument::Compact)
                                          .replace("\"nodes\"", "\r\n\"nodes\"")
                                   << true;
    // The escapes spell "positions" and "faces", so keys must be unescaped before they are
    // matched.
    QTest::newRow("tabs and escaped keys")
        << triangleText("\"\\u0070ositions\":\t[0,0,0,1,0,0,0,1,0],\n\"fa\\u0063es\": [[0,1,2]]")
        << true;
    // The last value has to replace the earlier one, not add to it: the mesh ends with two faces
    // and a first vertex at 5, 5, 5, and the node is a mesh named "b". Appending would give three
    // faces.
    QTest::newRow("duplicate keys, last wins")
        << triangleText(kTriangle + ", \"faces\": [[2, 1, 0], [0, 1, 2]], \"positions\": [5, 5, 5, 1, 0, 0, 0, 1, 0]",
                        "\"name\": \"a\", \"name\": \"b\", \"mesh\": 5, \"kind\": \"group\", \"kind\": \"mesh\", ")
        << true;
    // The second "nodes" discards everything read from the first, nested children included. Its
    // two children share one id, which both routes must resolve alike.
    QTest::newRow("duplicate nodes and children")
        << QByteArray("{\"version\": 2, \"nodes\": [{\"kind\": \"group\", \"children\": [{\"name\": \"x\"}], "
                      "\"children\": [{\"name\": \"y\"}, {}, 5, [], {\"name\": \"z\"}]}], \"nodes\": "
                      "[{\"name\": \"last\", \"children\": [{\"id\": \"c\"}, {\"id\": \"c\"}]}, {\"x\": 1}]}")
        << true;
    // Twelve numbers make four vertices, so face indices 0 to 3 are in range. 1e-310 vanishes and
    // 1e308 overflows when narrowed to float, and the faces mix integers spelled 1.0 and 1e0 with
    // a negative and a fractional index.
    QTest::newRow("number forms")
        << triangleText("\"positions\": [-0, -0.0, 1E+2, 0.5e-3, 12345678901234567890, -9223372036854775808, "
                        "1e-310, 2.5, 1e38, 3.4028234663852886e38, 1e308, 0.1], \"faces\": [[0, 1, 2, 3], "
                        "[0, 1.0, 2], [0, 1e0, 2], [0, -1, 2], [0, 1.5, 2], [3, 2, 1]], \"faceMaterials\": "
                        "[1, 2.0, -3, 1e10, \"x\", 0.5]")
        << true;
    // The wrong elements still count towards the length: the positions keep nine entries, so the
    // array still has the size of three vertices.
    QTest::newRow("non-numbers in number arrays")
        << triangleText("\"positions\": [0, \"a\", null, true, false, {}, [], 0, 1], \"normals\": "
                        "[0, 0, 1, 0, 0, 1, 0, 0, null], \"uvs\": [0, -0.0, 1, 0, 0, \"1\"], \"faces\": "
                        "[[0, 1, 2], {\"a\": 1}, \"f\", [0, 1, \"2\"], [0, 1], [2, 1, 0]], "
                        "\"faceUVs\": [[0, 0, 1, 0, 0, 1], [0, 0, 1, 0, 0, 1]]")
        << true;
    // A triangle needs six numbers for its three corners; this list has five.
    QTest::newRow("corner UVs that do not fit")
        << triangleText(kTriangle + ", \"faceUVs\": [[0, 0, 1, 0, 0]]") << true;
    QTest::newRow("corner UVs of the wrong face count")
        << triangleText(kTriangle + ", \"faceUVs\": [[0, 0, 1, 0, 0, 1], []]") << true;
    QTest::newRow("corner UVs not an array")
        << triangleText(kTriangle + ", \"faceUVs\": {\"a\": [1]}") << true;
    QTest::newRow("mesh members not arrays")
        << triangleText("\"positions\": {\"0\": 1}, \"faces\": 3") << true;
    // The "positions" inside the unknown member must not be taken for those of the mesh.
    QTest::newRow("mesh in a group, unknown members")
        << triangleText(kTriangle + ", \"extra\": {\"positions\": [1, 2]}",
                        "\"kind\": \"group\", \"unknown\": [[[{}]]], ")
        << true;
    QTest::newRow("materials of every kind")
        << QByteArray("{\"version\": 1.9, \"format\": \"\", \"materials\": [5, {\"id\": \"m\", \"name\": 3, "
                      "\"roughness\": -1e300, \"baseColor\": \"#ff0000\"}, {\"id\": \"m\", \"texturePngBase64\": "
                      "\"bm90IGEgcG5n\"}, {\"roughness\": \"0.1\"}], \"nodes\": {}}")
        << true;
    QTest::newRow("node fields of every type")
        << QByteArray("{\"version\": 2, \"nodes\": [{\"id\": 5, \"name\": null, \"visible\": 0, \"locked\": "
                      "true, \"color\": \"#80ff0000\", \"transform\": {\"position\": [1, 2, \"3\"], "
                      "\"rotation\": [1, 2, 3, 4], \"scale\": [1e-45, -0.0, 7]}, \"modifiers\": [{\"type\": "
                      "\"mod.x\", \"params\": {\"a\": [1, 1.0, -0.0, 1e2, 2.5, \"s\", null, {\"b\": false}], \"n\": 3, "
                      "\"e\": {}}}, {\"type\": \"\"}, 7, {\"type\": \"mod.y\", \"id\": \"\", \"name\": 1, "
                      "\"enabled\": \"no\"}]}]}")
        << true;
    // The flag says which parser reads the text, not whether the scene loads: the text is well
    // formed, and the refusal comes from its content. The version stands after the nodes, so it is
    // not known while they are read.
    QTest::newRow("version refused") << QByteArray("{\"nodes\": [], \"version\": 3.5}") << true;
    QTest::newRow("version missing") << QByteArray("{\"version\": \"2\"}") << true;
    QTest::newRow("format refused")
        << QByteArray("{\"version\": 2, \"format\": \"Korvantis.scene\"}") << true;
    // Each level opens an object and an array, so with the root and its "nodes" array the text
    // nests 2 + 2 * 130 = 262 deep.
    QTest::newRow("130 levels")
        << [] {
               QByteArray text = "{\"version\": 2, \"nodes\": [";
               for (int i = 0; i < 130; ++i)
                   text += "{\"kind\": \"group\", \"children\": [";
               text += QByteArray("]}").repeated(130);
               return text + "]}";
           }()
        << true;
    // Left to Qt's parser.
    QTest::newRow("byte order mark") << "\xef\xbb\xbf" + triangleText(kTriangle) << false;
    QTest::newRow("lone surrogate in a name")
        << triangleText(kTriangle, "\"id\": \"\\ud800\", ") << false;
    QTest::newRow("unknown escape") << triangleText(kTriangle, "\"id\": \"\\x\", ") << false;
    QTest::newRow("raw control character")
        << triangleText(kTriangle, "\"id\": \"a\tb\", ") << false;
    QTest::newRow("invalid UTF-8") << triangleText(kTriangle, "\"id\": \"\xff\", ") << false;
    QTest::newRow("number forms Qt alone takes")
        << triangleText("\"positions\": [1., .5, 0, 1, 0, 0, 0, 1, 0], \"faces\": [[0, 1, 2]]") << false;
    // 1e400 is beyond the range of a double; the next row's 1e-400 is too small for one and would
    // become zero.
    QTest::newRow("number out of range") << triangleText("\"positions\": [1e400]") << false;
    QTest::newRow("number vanishing") << triangleText("\"positions\": [1e-400]") << false;
    QTest::newRow("trailing garbage") << triangleText(kTriangle) + " x" << false;
    QTest::newRow("trailing comma") << QByteArray("{\"version\": 2, \"nodes\": [1,]}") << false;
    QTest::newRow("truncated") << triangleText(kTriangle).chopped(3) << false;
    QTest::newRow("root is an array") << QByteArray("[{\"version\": 2}]") << false;
    // Past the 1024 levels that QJsonDocument accepts, so the text is an error there; the 500
    // levels of the next row are within that limit though too deep for the direct parser.
    QTest::newRow("nested 1100 deep")
        << "{\"version\": 2, \"x\": " + QByteArray(1100, '[') + QByteArray(1100, ']') + "}" << false;
    QTest::newRow("nested 500 deep")
        << "{\"version\": 2, \"x\": " + QByteArray(500, '[') + QByteArray(500, ']') + "}" << false;
    // The key begins with U+0001 written as an escape, so it is valid JSON that the direct parser
    // nevertheless declines.
    QTest::newRow("reserved key")
        << triangleText(kTriangle, "\"\\u0001korvantis.rawMesh\": 0, ") << false;

    // The committed fuzz corpus.
    const QDir corpus(QStringLiteral(KR_SCENE_CORPUS_DIR));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    // Without this check an empty or wrong directory would add no rows and the test would pass
    // without reading the corpus.
    QVERIFY(!files.isEmpty());
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The flag is computed by the same function the test calls, so for these files the
        // meaningful comparison is that of the load results.
        QTest::newRow(qPrintable(QStringLiteral("fuzz corpus %1").arg(name)))
            << text << directParserTakes(text);
    }
}

void TestSceneText::readerGivesQtsResults()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, direct);
    QCOMPARE(directParserTakes(text), direct);

    const QString path = m_dir.filePath(QStringLiteral("read.krs"));
    {
        // The inner scope closes the file and flushes it before fileRoute opens the same path. It
        // is written in binary, so carriage returns reach the loader.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }
    const Outcome expected = qtRoute(text);
    const Outcome actual = fileRoute(path);
    QCOMPARE(actual.ok, expected.ok);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.warnings, expected.warnings);
    QCOMPARE(actual.version, expected.version);
    KR_COMPARE_DUMP(actual.dump, expected.dump);
}

void TestSceneText::valuesBeyondFloatRange_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    const QStringList fields = {"transform.position", "transform.rotation", "transform.scale",
                                "positions", "normals", "uvs", "faceUVs"};
    // The last value is halfway between the largest float and 2^128, the smallest double that
    // rounds to infinity as a float. The others lie well beyond it, one of them negative.
    for (const QString &field : fields)
        for (double value : {1e308, -1e300, 3.5e38, 3.4028235677973366e38})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(field).arg(value, 0, 'g', 17)))
                << field << value;
}

// Compares three scenes: one from a tree with a NaN, one from a tree with the large number, and
// one from a file with that number. They must agree in dump and warnings.
void TestSceneText::valuesBeyondFloatRange()
{
    QFETCH(QString, field);
    QFETCH(double, value);

    // One triangle with normals, UVs and per-corner UVs; `number` goes into one float of
    // `field`.
    const auto document = [&](const QJsonValue &number) {
        QJsonArray positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
        QJsonArray normals{0, 0, 1, 0, 0, 1, 0, 0, 1};
        QJsonArray uvs{0, 0, 1, 0, 0, 1};
        QJsonArray cornerUVs{0, 0, 1, 0, 0, 1};
        QJsonArray position{1, 2, 3};
        QJsonArray rotation{0, 90, 0};
        QJsonArray scale{1, 2, 1};
        if (field == "positions")
            positions[4] = number;
        else if (field == "normals")
            normals[2] = number;
        else if (field == "uvs")
            uvs[3] = number;
        else if (field == "faceUVs")
            cornerUVs[5] = number;
        else if (field == "transform.position")
            position[0] = number;
        else if (field == "transform.rotation")
            rotation[1] = number;
        else
            scale[2] = number;
        const QJsonObject mesh{{"positions", positions}, {"normals", normals}, {"uvs", uvs},
                               {"faces", QJsonArray{QJsonArray{0, 1, 2}}},
                               {"faceUVs", QJsonArray{cornerUVs}}};
        const QJsonObject node{{"id", "n"}, {"name", "n"}, {"mesh", mesh},
                               {"transform", QJsonObject{{"position", position},
                                                         {"rotation", rotation},
                                                         {"scale", scale}}}};
        return QJsonObject{{"version", 2},
                           {"materials", QJsonArray{QJsonObject{{"id", "m"}, {"roughness", 0.25}}}},
                           {"nodes", QJsonArray{node}}};
    };

    // The reference: a NaN in that field.
    Scene reference;
    QString referenceWarnings;
    // The NaN is handed over in the tree, because JSON text has no way to write it.
    QVERIFY(SceneIO::fromJson(reference, document(std::numeric_limits<double>::quiet_NaN()),
                              nullptr, &referenceWarnings));

    Scene parsed;
    QString parsedWarnings;
    QVERIFY(SceneIO::fromJson(parsed, document(value), nullptr, &parsedWarnings));
    const QByteArray text = QJsonDocument(document(value)).toJson();
    // Makes sure the file really holds the large number. Had it been written as null, the load
    // below would test a missing number instead.
    QVERIFY2(text.contains(QByteArray::number(value, 'g', QLocale::FloatingPointShortest)),
             "the value is written as a number");
    const QString path = m_dir.filePath(QStringLiteral("beyond.krs"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    Scene loaded;
    QString loadedWarnings;
    QVERIFY(SceneIO::loadScene(loaded, path, nullptr, &loadedWarnings));

    KR_COMPARE_DUMP(test::sceneDump(parsed), test::sceneDump(reference));
    KR_COMPARE_DUMP(test::sceneDump(loaded), test::sceneDump(reference));
    QCOMPARE(parsedWarnings, referenceWarnings);
    QCOMPARE(loadedWarnings, referenceWarnings);

    // What that result is, field by field.
    const SceneNodePtr node = loaded.roots().at(0);
    const Mesh &mesh = node->mesh;
    // Agreement with the reference would also hold if every route kept the bad value, so the
    // finite results are checked on their own.
    QVERIFY(mesh.hasFinitePositions());
    for (const Vec3 &n : mesh.normals)
        QVERIFY(n.isFinite());
    for (const Vec2 &uv : mesh.uvs)
        QVERIFY(std::isfinite(uv.x) && std::isfinite(uv.y));
    for (const QList<Vec2> &corners : mesh.faceUVs)
        for (const Vec2 &uv : corners)
            QVERIFY(std::isfinite(uv.x) && std::isfinite(uv.y));
    QVERIFY(node->transform.position.isFinite() && node->transform.rotation.isFinite()
            && node->transform.scale.isFinite());
    // A bad component resets the whole vector: position 1, 2, 3 becomes 0, 0, 0, and scale 1, 2, 1
    // loses its valid 2 as well. In the mesh, bad positions are zeroed, bad normals recomputed and
    // bad UVs dropped. Rotation has no branch here and rests on the comparisons above.
    if (field == "transform.position")
        QCOMPARE(node->transform.position, Vec3(0, 0, 0));
    else if (field == "transform.scale")
        QCOMPARE(node->transform.scale, Vec3(1, 1, 1));
    else if (field == "positions")
        QCOMPARE(loadedWarnings, QStringLiteral("n：非有限顶点坐标已置零"));
    else if (field == "normals")
        QCOMPARE(loadedWarnings, QStringLiteral("n：法线数量不匹配，已重算"));
    else if (field == "uvs")
        QVERIFY(mesh.uvs.isEmpty());
    else if (field == "faceUVs")
        QCOMPARE(loadedWarnings, QStringLiteral("n：逐角 UV 数量不匹配，已跳过"));
}

void TestSceneText::notANumberRoughness()
{
    // A roughness that is no number at all reads as the default; one beyond the range clamps.
    const auto roughnessOf = [](double value) {
        Scene scene;
        const QJsonObject root{{"version", 2},
                               {"materials", QJsonArray{QJsonObject{{"roughness", value}}}}};
        return SceneIO::fromJson(scene, root) ? scene.materials().at(0).roughness : -1.0f;
    };
    QCOMPARE(roughnessOf(std::numeric_limits<double>::quiet_NaN()), 0.55f);
    QCOMPARE(roughnessOf(1e308), 1.0f);
    // An infinity has a direction and clamps to the nearer end; only NaN falls back to the
    // default.
    QCOMPARE(roughnessOf(-std::numeric_limits<double>::infinity()), 0.0f);
}

void TestSceneText::arraysPastTheBudgetAreCountedNotStored()
{
    // The reader refuses a mesh by the lengths of its arrays; the parser keeps counting past
    // the budget without storing, so a hostile array costs no more than the budget.
    const QByteArray text = triangleText("\"positions\": [0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5], "
                                         "\"faces\": [[0, 1, 2], [2, 1, 0], 7, [0, 1, 2]]");
    QJsonObject root;
    std::vector<RawMesh> meshes;
    // With a budget of 6 all twelve position numbers are counted but only six are stored, which is
    // two vertices. The face count includes the entry 7, although it is not an array.
    QVERIFY(parseSceneText(text.constData(), text.size(), 6, root, meshes));
    QCOMPARE(meshes.size(), std::size_t(1));
    QCOMPARE(meshes[0].positionCount, 12);
    QCOMPARE(meshes[0].positions.size(), 2);
    QCOMPARE(meshes[0].faceCount, 4);
    QCOMPARE(meshes[0].faces.size(), 3);
    // Emptied so that meshes[0] below is the result of the second parse. With a budget of 3 only
    // one vertex is stored, while both counts stay the same.
    meshes.clear();
    QVERIFY(parseSceneText(text.constData(), text.size(), 3, root, meshes));
    QCOMPARE(meshes[0].positionCount, 12);
    QCOMPARE(meshes[0].positions.size(), 1);
    QCOMPARE(meshes[0].faceCount, 4);
    QCOMPARE(meshes[0].faces.size(), 2);
}

// Runs on a QCoreApplication, so no display is needed; QImage works without one. The moc include
// that follows is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestSceneText)
#include "tst_scene_text.moc"

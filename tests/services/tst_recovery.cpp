// Recovery snapshots: keys, the envelope on disk, write → inspect → load round trips compared
// structurally, the refusals of inspect and load, the legacy file, and scan's listing order.
#include "common/SceneFixtures.h"
#include "common/MeshFixtures.h"
#include "common/SceneDump.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace kr;

namespace {

// Nested groups (one hidden, one empty), a textured second material used by half the faces of
// a UV-mapped cube, a locked and tinted object, and a three-entry stack with a disabled entry.
// Parameters are doubles, bools and text: the types they come back as from JSON.
void buildRichScene(Scene &scene)
{
    Material brick;
    brick.name = QStringLiteral("砖墙");
    brick.baseColor = QColor(200, 40, 30, 128);
    brick.roughness = 0.3f;
    brick.texturePng = test::pngBytes(4, qRgba(10, 200, 30, 255), QImage::Format_ARGB32);
    // Ends up at index 1, which the cube's faceMaterials below refer to and where
    // roundTripOfRichScene looks for the texture bytes.
    scene.addMaterial(brick);

    // The order of creation matters to roundTripOfRichScene: the outer group has to be the first
    // root, with the inner group as its first child and the stacked mesh as its second. Adding or
    // removing a node here also changes the count of 6 that several tests expect.
    SceneNodePtr outer = scene.createGroup(QStringLiteral("外组"), QString());
    outer->transform.position = Vec3(1.5f, -2.0f, 0.25f);
    outer->transform.rotation = Vec3(0.0f, 33.3f, 0.0f);
    SceneNodePtr inner = scene.createGroup(QStringLiteral("内组"), outer->id);
    inner->visible = false;
    inner->color = QColor(10, 20, 30, 40);
    scene.createGroup(QStringLiteral("空组"), inner->id);

    Mesh cube = test::closedCube();
    for (int f = 0; f < cube.faces.size(); ++f) {
        QList<Vec2> corners;
        for (int k = 0; k < cube.faces[f].size(); ++k)
            corners.append(Vec2(0.1f * float(f), 0.3f * float(k) + 0.01f));
        // Each face gets one UV per corner, and the values differ by face and corner, so a swapped
        // or lost entry shows up: face 2, corner 3 gets (0.2, 0.91).
        cube.faceUVs.append(corners);
    }
    // One entry per cube face: three faces use material 0 and three use material 1.
    cube.faceMaterials = {0, 1, 0, 1, 1, 0};
    SceneNodePtr locked = scene.makeMeshNode(QStringLiteral("锁定立方体"), cube, inner->id);
    locked->locked = true;
    locked->transform.scale = Vec3(0.8f, 1.1f, 2.0f);
    // The lock and the scale are set before the node joins the tree under the inner group.
    scene.addNode(locked, inner->id, -1);

    SceneNodePtr stacked = scene.createMeshNode(QStringLiteral("带修改器"), test::quadGrid(3),
                                                outer->id);
    // The boolean entry stores the id of the locked cube, so that node has to be created before
    // this stack. It also makes the round trip depend on node ids being kept.
    stacked->modifiers = {
        test::stackEntry(scene, QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), 2.0}}),
        test::stackEntry(scene, QStringLiteral("mod.mirror"),
                   {{QStringLiteral("axis"), 1.0}, {QStringLiteral("merge"), false}}, false),
        test::stackEntry(scene, QStringLiteral("mod.boolean"),
                   {{QStringLiteral("operation"), 1.0}, {QStringLiteral("otherNode"), locked->id}}),
    };
    scene.createMeshNode(QStringLiteral("根网格"), test::twoIslands(), QString());
}

// Creates missing parent folders and replaces any earlier content; the file is closed on return,
// so a store can read it right after. A failed check returns from this helper only, and the
// calling test carries on with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array for a file that cannot be opened, the same as for an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A version-2 scene object with one triangle object named `name`.
QJsonObject smallSceneObject(const QString &name)
{
    // Nine numbers make three points, and the single face lists their indices 0, 1 and 2.
    const QJsonObject mesh{{"positions", QJsonArray{0, 0, 0, 1, 0, 0, 0, 1, 0}},
                           {"faces", QJsonArray{QJsonArray{0, 1, 2}}}};
    const QJsonObject node{{"id", "mesh_small"}, {"name", name}, {"kind", "mesh"}, {"mesh", mesh}};
    return QJsonObject{{"format", "Korvantis.Scene"},
                       {"version", 2},
                       {"materials", QJsonArray{}},
                       {"nodes", QJsonArray{node}}};
}

// QJsonObject writes its members sorted by name, so these bytes start with appVersion and not with
// format as a file from RecoveryStore::write does. That makes the store judge them by a full parse
// instead of by the head.
QByteArray envelopeBytes(const QJsonObject &envelope)
{
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// Holds neither nodeCount nor sceneBytes, as in files of older writers. The documentKey "abc" need
// not match the file name it is saved under: legacyFile expects the key "legacy" for this same
// content, so the reported key does not come from this member.
QJsonObject validEnvelope(const QString &name = QStringLiteral("三角"))
{
    return QJsonObject{{"format", "Korvantis.Recovery"},
                       {"version", 1},
                       {"savedAt", "2024-03-04T05:06:07.089"},
                       {"sourcePath", "/m/a.json"},
                       {"documentKey", "abc"},
                       {"appVersion", "0.9.0"},
                       {"scene", smallSceneObject(name)}};
}

} // namespace

// Each test works in a directory of its own below one temporary root and builds stores for keys
// inside it. Files come either from RecoveryStore::write or from hand-made envelopes, which lets
// the tests cover both ways of judging a snapshot, by its head or by a whole parse.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sanitizedKeys_data();
    void sanitizedKeys();
    void untitledKeys();
    void keyForPath();
    void emptyDirMeansRecoveryDir();

    void roundTripOfRichScene();
    void envelopeOnDisk();
    void writeReplacesWithoutBackup();
    void writeErrors();

    void refusals_data();
    void refusals();
    void countNodes_data();
    void countNodes();

    void legacyFile();
    void clearRemovesOnlyItsOwnFile();
    void leftoversOfInterruptedWrites();
    void listingReadsOnlyTheHead();
    void scanListsNewestFirst();
    void scanOfMissingDirectory();

private:
    QTemporaryDir m_root;
    QString m_dir;
    // Counts the calls of init, so each test and each data row gets a fresh number.
    int m_counter = 0;
};

void TestRecovery::init()
{
    QVERIFY(m_root.isValid());
    // Only the path is made up here, for example /case1/recovery; the directory is not created.
    // Tests rely on that: clearRemovesOnlyItsOwnFile checks that clearing creates nothing, and
    // writeErrors puts a regular file at this very path.
    m_dir = m_root.path() + QStringLiteral("/case%1/recovery").arg(++m_counter);
}

// Letters are lower-cased, ASCII letters, digits and dashes stay, and each other character turns
// into one dash without merging neighbours. So "../a/b" becomes three dashes, a, one dash, b, and
// holds no separator that could lead out of the directory.
void TestRecovery::sanitizedKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name with blank and dot") << "My Scene.JSON" << "my-scene-json";
    QTest::newRow("hex stays") << "0123456789ab" << "0123456789ab";
    QTest::newRow("dashes stay") << "untitled-0A1B2C3D" << "untitled-0a1b2c3d";
    QTest::newRow("non-ascii letters become dashes") << "场景Ä_x" << "----x";
    QTest::newRow("path separators") << "../a/b" << "---a-b";
    QTest::newRow("48 characters pass") << QString(48, QLatin1Char('k')) << QString(48, 'k');
    // Only the first 48 characters are kept: 50 times a plus 10 times b leaves 48 times a.
    QTest::newRow("60 characters keep 48")
        << QString(50, QLatin1Char('a')) + QString(10, QLatin1Char('b')) << QString(48, 'a');
}

void TestRecovery::sanitizedKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const RecoveryStore store(m_dir, key);
    QCOMPARE(store.documentKey(), expected);
    // The file name is built from the sanitized key, not from the text passed in.
    QCOMPARE(store.filePath(), m_dir + QStringLiteral("/recovery-") + expected + ".json");
}

void TestRecovery::untitledKeys()
{
    const QRegularExpression form(QStringLiteral("^untitled-[0-9a-f]{8}$"));
    const QString a = RecoveryStore::newUntitledKey();
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));

    // An empty key makes the constructor pick an untitled key of its own, so two such stores get
    // different files and do not overwrite each other.
    const RecoveryStore first(m_dir, QString());
    const RecoveryStore second(m_dir, QString());
    QVERIFY2(form.match(first.documentKey()).hasMatch(), qPrintable(first.documentKey()));
    QVERIFY2(form.match(second.documentKey()).hasMatch(), qPrintable(second.documentKey()));
    QVERIFY(first.documentKey() != second.documentKey());
}

void TestRecovery::keyForPath()
{
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}$"));
    // An empty or blank path has no key. Passed on to a store, that empty result leads to an
    // untitled key.
    QCOMPARE(RecoveryStore::keyForPath(QString()), QString());
    QCOMPARE(RecoveryStore::keyForPath(QStringLiteral("  \t ")), QString());

    // Paths that differ only in letter case share one key, whether the file exists or not.
    const QString windowsLike = RecoveryStore::keyForPath(QStringLiteral("C:/Work/a.json"));
    QVERIFY2(form.match(windowsLike).hasMatch(), qPrintable(windowsLike));
    QCOMPARE(RecoveryStore::keyForPath(QStringLiteral("c:/work/A.JSON")), windowsLike);

    const QString folder = m_root.path() + QStringLiteral("/Keys");
    QVERIFY(QDir().mkpath(folder));
    const QString existing = folder + QStringLiteral("/Scene.json");
    writeFile(existing, "{}");
    const QString key = RecoveryStore::keyForPath(existing);
    QVERIFY2(form.match(key).hasMatch(), qPrintable(key));
    QCOMPARE(RecoveryStore::keyForPath(folder + QStringLiteral("/SCENE.JSON")), key);
    // On a case-sensitive file system this spelling names no existing file, so the equal key has
    // to come from lower-casing the path and not from finding the file on disk.
    QCOMPARE(RecoveryStore::keyForPath(m_root.path() + QStringLiteral("/keys/scene.json")), key);

    // The same file through a "." step, surrounding blanks, a relative path or a symbolic link.
    QCOMPARE(RecoveryStore::keyForPath(folder + QStringLiteral("/./Scene.json")), key);
    QCOMPARE(RecoveryStore::keyForPath(QStringLiteral("  ") + existing + QStringLiteral(" ")), key);
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. The key is taken into a variable and the
    // directory restored before the comparison, because a failing QCOMPARE returns at once and
    // would leave later tests in the wrong place.
    QVERIFY(QDir::setCurrent(folder));
    const QString relative = RecoveryStore::keyForPath(QStringLiteral("Scene.json"));
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(relative, key);
    const QString link = m_root.path() + QStringLiteral("/link.json");
    // The link has another name in another folder, so the equal key shows that links are resolved
    // to their target before hashing.
    QVERIFY(QFile::link(existing, link));
    QCOMPARE(RecoveryStore::keyForPath(link), key);

    // Another file, another key; the key is stable for a file that does not exist yet.
    const QString other = RecoveryStore::keyForPath(folder + QStringLiteral("/Other.json"));
    QVERIFY(other != key);
    QCOMPARE(RecoveryStore::keyForPath(folder + QStringLiteral("/Other.json")), other);

    // The key is the hash of the cleaned, lower-cased path.
    const QByteArray folded = QDir::cleanPath(QFileInfo(existing).canonicalFilePath()).toLower().toUtf8();
    QCOMPARE(key, QString::fromLatin1(
                      QCryptographicHash::hash(folded, QCryptographicHash::Sha256).toHex().left(12)));
}

void TestRecovery::emptyDirMeansRecoveryDir()
{
    const QByteArray saved = qgetenv("KORVANTIS_HOME");
    qputenv("KORVANTIS_HOME", m_root.path().toUtf8());
    const RecoveryStore store(QString(), QStringLiteral("abc"));
    // Put back before the checks: the store settles its directory while it is constructed, so
    // dir() still gives the overridden place afterwards.
    qputenv("KORVANTIS_HOME", saved);
    QCOMPARE(store.dir(), m_root.path() + QStringLiteral("/data/recovery"));
    QCOMPARE(store.filePath(), m_root.path() + QStringLiteral("/data/recovery/recovery-abc.json"));
    QVERIFY(!QFileInfo::exists(store.dir())); // construction touches nothing
}

void TestRecovery::roundTripOfRichScene()
{
    Scene scene;
    buildRichScene(scene);
    const RecoveryStore store(m_dir, RecoveryStore::keyForPath(QStringLiteral("/m/富.json")));
    QVERIFY(!store.exists());
    // Inspecting without a file is no error; the record just says that nothing exists.
    QCOMPARE(store.inspect().exists, false);

    // The saved time is kept in whole milliseconds, so the window is widened by one on either side
    // to keep rounding from failing the test.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    QString error;
    QVERIFY2(store.write(scene, QStringLiteral("/m/富.json"), &error), qPrintable(error));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    QVERIFY(store.exists());

    const RecoveryInfo info = store.inspect();
    QVERIFY(info.exists);
    QVERIFY(info.valid);
    QCOMPARE(info.filePath, store.filePath());
    QCOMPARE(info.documentKey, store.documentKey());
    QCOMPARE(info.sourcePath, QStringLiteral("/m/富.json"));
    QCOMPARE(info.appVersion, QStringLiteral("0.9.0"));
    QCOMPARE(info.nodeCount, int(scene.allNodes().size()));
    // Outer, inner and empty group, locked cube, stacked mesh and root mesh make 6. The literal
    // backs up the line above, which would still pass if the scene itself lost a node.
    QCOMPARE(info.nodeCount, 6);
    QCOMPARE(info.fileSize, QFileInfo(store.filePath()).size());
    QVERIFY2(info.savedAt >= before && info.savedAt <= after,
             qPrintable(info.savedAt.toString(Qt::ISODateWithMs)));

    // A fresh scene gets the same document back.
    Scene restored;
    RecoveryInfo loadedInfo;
    // The record filled in by load has to agree with the one inspect gave, which the checks below
    // compare field by field.
    QVERIFY2(store.load(restored, &loadedInfo, &error), qPrintable(error));
    KR_EXPECT_SCENE_INVARIANTS(restored);
    KR_COMPARE_DUMP(test::sceneDump(restored), test::sceneDump(scene));
    // Compares the PNG bytes themselves, so a texture that was decoded and encoded again would be
    // noticed.
    QCOMPARE(restored.materials().at(1).texturePng, scene.materials().at(1).texturePng);
    QCOMPARE(loadedInfo.filePath, info.filePath);
    QCOMPARE(loadedInfo.nodeCount, info.nodeCount);
    QCOMPARE(loadedInfo.savedAt, info.savedAt);
    QCOMPARE(loadedInfo.valid, true);

    // The stack evaluates the same way on both sides (modifiers see the same parameters).
    const QString stackedId = scene.roots().first()->children.at(1)->id;
    QCOMPARE(restored.effectiveMeshResult(stackedId).status,
             scene.effectiveMeshResult(stackedId).status);
    QCOMPARE(restored.effectiveMesh(stackedId).faces.size(),
             scene.effectiveMesh(stackedId).faces.size());
}

void TestRecovery::envelopeOnDisk()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("盒子"), test::closedCube(), QString());
    const RecoveryStore store(m_dir, QStringLiteral("envelope"));
    // The quotes in the path have to be escaped by the writer; otherwise the file would not parse
    // below.
    QVERIFY(store.write(scene, QStringLiteral("/path/with \"quote\".json")));

    // Compact, members in their documented order, the scene object last and unchanged.
    const QByteArray bytes = readAll(store.filePath());
    QVERIFY(!bytes.contains('\n'));
    // The exact first bytes matter because the listing recognizes a snapshot by its head without
    // parsing the rest.
    QVERIFY2(bytes.startsWith("{\"format\":\"Korvantis.Recovery\",\"version\":1,\"savedAt\":\""),
             bytes.left(80).constData());
    const QList<QByteArray> order = {"\"savedAt\":", "\"sourcePath\":", "\"documentKey\":",
                                     "\"appVersion\":", "\"nodeCount\":", "\"sceneBytes\":",
                                     "\"scene\":"};
    qsizetype previous = 0;
    for (const QByteArray &key : order) {
        const qsizetype at = bytes.indexOf(key);
        // indexOf gives -1 for a member that is absent, so this check catches missing members as
        // well as misplaced ones.
        QVERIFY2(at > previous, key.constData());
        previous = at;
    }

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    QVERIFY2(doc.isObject(), qPrintable(parseError.errorString()));
    const QJsonObject envelope = doc.object();
    // Format and version plus the seven members listed above.
    QCOMPARE(envelope.size(), 9);
    // The head counts the nodes and gives the length of the scene text, which ends the file.
    QCOMPARE(envelope.value("nodeCount").toInt(), 1);
    const QByteArray sceneText = QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Compact);
    // The length counts UTF-8 bytes, not characters: the node name here has two characters but
    // takes six bytes.
    QCOMPARE(envelope.value("sceneBytes").toInteger(), qint64(sceneText.size()));
    // Nothing but the closing brace follows the scene text, so the file size can be checked
    // against the head: the scene starts at the file size minus one minus sceneBytes.
    QVERIFY(bytes.endsWith(",\"scene\":" + sceneText + "}"));
    QCOMPARE(envelope.value("sourcePath").toString(), QStringLiteral("/path/with \"quote\".json"));
    QCOMPARE(envelope.value("documentKey").toString(), QStringLiteral("envelope"));
    QCOMPARE(envelope.value("appVersion").toString(), QStringLiteral("0.9.0"));
    QVERIFY(QDateTime::fromString(envelope.value("savedAt").toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(envelope.value("scene").toObject(), SceneIO::toJson(scene));
}

void TestRecovery::writeReplacesWithoutBackup()
{
    const RecoveryStore store(m_dir, QStringLiteral("twice"));
    Scene first;
    first.createMeshNode(QStringLiteral("一"), test::quadGrid(1), QString());
    Scene second;
    second.createMeshNode(QStringLiteral("二"), test::quadGrid(2), QString());
    QVERIFY(store.write(first, QString()));
    QVERIFY(store.write(second, QString()));
    // The atomic writer has a name for backups, but a snapshot is replaced without leaving one.
    QVERIFY(!QFileInfo::exists(AtomicFile::backupPath(store.filePath())));
    // Hidden files are listed too, so a temporary file left by either write would fail the
    // comparison.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("recovery-twice.json")});

    Scene restored;
    QVERIFY(store.load(restored));
    KR_COMPARE_DUMP(test::sceneDump(restored), test::sceneDump(second));
    // A document that was never saved has no source path, and it reads back as empty.
    QCOMPARE(store.inspect().sourcePath, QString());
}

void TestRecovery::writeErrors()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("盒子"), test::closedCube(), QString());

    // The recovery directory cannot be created: a file stands where it should be.
    writeFile(m_dir, "not a directory");
    QString error;
    QVERIFY(!RecoveryStore(m_dir, QStringLiteral("a")).write(scene, QString(), &error));
    QCOMPARE(error, QStringLiteral("无法创建目录：%1").arg(m_dir));

    // The snapshot path is taken by a directory: the writer's message, nothing else changed.
    const QString dir = m_dir + QStringLiteral("-ok");
    const RecoveryStore store(dir, QStringLiteral("blocked"));
    // Creates a directory under the snapshot's own file name. It needs a second location because
    // m_dir is a plain file by now.
    QVERIFY(QDir().mkpath(store.filePath()));
    // Drops the message of the first failure, so the next check cannot pass on old text.
    error.clear();
    QVERIFY(!store.write(scene, QString(), &error));
    // Only the start of the message is fixed here; the rest is left open.
    QVERIFY2(error.startsWith(QStringLiteral("无法写入文件：")), qPrintable(error));
    QVERIFY(QFileInfo(store.filePath()).isDir());
}

// Each row pairs file bytes with two separate verdicts: valid is what inspect says, loadError what
// load says. They disagree in two rows: a scene without nodes is invalid for inspect but loads,
// and a scene that is too new is valid for inspect but is refused by load.
void TestRecovery::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("loadError"); // empty: the load succeeds
    QTest::addColumn<int>("loadedRoots");

    QJsonObject envelope = validEnvelope();
    QTest::newRow("valid") << envelopeBytes(envelope) << true << QString() << 1;

    const QByteArray whole = envelopeBytes(envelope);
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << false
                               << QStringLiteral("恢复快照不是合法 JSON 对象") << 0;
    QTest::newRow("empty file") << QByteArray() << false
                                << QStringLiteral("恢复快照不是合法 JSON 对象") << 0;
    QTest::newRow("array") << QByteArray("[1,2]") << false
                           << QStringLiteral("恢复快照不是合法 JSON 对象") << 0;

    // Snapshots as the program writes them, judged by their head and size; the envelopes
    // above are judged by a whole parse, as files of older writers are.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    Scene triangle;
    // Uses the same node name as validEnvelope, so refusals can check the loaded root by one name
    // for both kinds of file.
    triangle.createMeshNode(QStringLiteral("三角"), test::quadGrid(1), QString());
    const RecoveryStore writer(scratch.path(), QStringLiteral("writer"));
    QVERIFY(writer.write(triangle, QStringLiteral("/m/a.json")));
    const QByteArray written = readAll(writer.filePath());
    QTest::newRow("written by the program") << written << true << QString() << 1;
    QTest::newRow("program's, cut short") << written.left(written.size() / 2) << false
                                          << QStringLiteral("恢复快照不是合法 JSON 对象") << 0;
    // The head is intact and just one byte is missing, so only a look at the size or the end of
    // the file reveals it.
    QTest::newRow("program's, last brace lost") << written.chopped(1) << false
                                                << QStringLiteral("恢复快照不是合法 JSON 对象") << 0;
    QByteArray writtenNewer = written;
    // The trailing comma and the number 1 limit the replacement to the envelope's version. The
    // length stays the same, so the size still fits the head and the version alone has to cause
    // the refusal.
    writtenNewer.replace("\"version\":1,", "\"version\":2,");
    QTest::newRow("program's, version 2") << writtenNewer << false
                                          << QStringLiteral("恢复快照版本 2 高于当前支持的 1") << 0;
    QByteArray writtenForeign = written;
    // Shortens the head by three bytes but leaves the scene text and its stated length alone, so
    // the foreign format is the reason to be reported.
    writtenForeign.replace("Korvantis.Recovery", "Korvantis.Scene");
    QTest::newRow("program's, foreign format") << writtenForeign << false
                                               << QStringLiteral("恢复快照格式标识不匹配") << 0;

    QJsonObject foreign = envelope;
    foreign.insert("format", "Korvantis.Scene");
    QTest::newRow("foreign format") << envelopeBytes(foreign) << false
                                    << QStringLiteral("恢复快照格式标识不匹配") << 0;
    foreign.remove("format");
    QTest::newRow("no format") << envelopeBytes(foreign) << false
                               << QStringLiteral("恢复快照格式标识不匹配") << 0;

    QJsonObject newer = envelope;
    newer.insert("version", 2);
    QTest::newRow("version 2") << envelopeBytes(newer) << false
                               << QStringLiteral("恢复快照版本 2 高于当前支持的 1") << 0;
    // The fraction is cut off before the comparison and in the message, so 2.5 is reported as 2.
    newer.insert("version", 2.5);
    QTest::newRow("version 2.5") << envelopeBytes(newer) << false
                                 << QStringLiteral("恢复快照版本 2 高于当前支持的 1") << 0;
    // A number beyond the int range is limited to 2147483647 and still counts as too new; it must
    // not wrap round to a small or negative version.
    newer.insert("version", 1e12);
    QTest::newRow("huge version") << envelopeBytes(newer) << false
                                  << QStringLiteral("恢复快照版本 2147483647 高于当前支持的 1") << 0;

    // Only versions above 1 are refused. A missing version, the text "7" and a plain 0 are all
    // taken as 0 and load normally.
    QJsonObject older = envelope;
    older.remove("version");
    QTest::newRow("no version") << envelopeBytes(older) << true << QString() << 1;
    older.insert("version", "7");
    QTest::newRow("version as text counts as 0") << envelopeBytes(older) << true << QString() << 1;
    older.insert("version", 0);
    QTest::newRow("version 0") << envelopeBytes(older) << true << QString() << 1;

    // Inspect finds no nodes array and calls the file invalid, while the scene reader accepts it
    // and leaves a scene with no roots.
    QJsonObject noNodes = envelope;
    QJsonObject sceneObject = smallSceneObject(QStringLiteral("x"));
    sceneObject.remove("nodes");
    noNodes.insert("scene", sceneObject);
    QTest::newRow("scene without nodes") << envelopeBytes(noNodes) << false << QString() << 0;

    QJsonObject emptyScene = envelope;
    emptyScene.insert("scene", QJsonObject());
    QTest::newRow("empty scene object")
        << envelopeBytes(emptyScene) << false
        << QStringLiteral("不是有效的 Korvantis 场景：缺少 version") << 0;

    QJsonObject badScene = envelope;
    // Built anew because the row above removed the nodes from this object.
    sceneObject = smallSceneObject(QStringLiteral("x"));
    // Inspect does not judge the scene's own version, so the snapshot counts as valid and the
    // refusal comes from the scene reader.
    sceneObject.insert("version", 3);
    badScene.insert("scene", sceneObject);
    QTest::newRow("scene too new")
        << envelopeBytes(badScene) << true
        << QStringLiteral("场景版本 3 高于当前支持的 2，请使用更新版本打开") << 0;
}

void TestRecovery::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QString, loadError);

    // The key and its file are set up per row; init has given each row its own directory, so
    // nothing from an earlier row is found.
    const RecoveryStore store(m_dir, QStringLiteral("case"));
    writeFile(store.filePath(), bytes);
    const RecoveryInfo info = store.inspect();
    QVERIFY(info.exists);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.fileSize, qint64(bytes.size()));
    if (!valid) {
        // An invalid snapshot reports nothing beyond its existence.
        QCOMPARE(info.nodeCount, 0);
        QCOMPARE(info.sourcePath, QString());
        QVERIFY(!info.savedAt.isValid());
    }

    // The open scene is never touched by a refusal before the scene reader accepts the object.
    Scene scene;
    scene.createMeshNode(QStringLiteral("原有"), test::closedCube(), QString());
    // The dump taken before loading is compared after a refusal, to show that the open scene kept
    // its original node.
    const QString before = test::sceneDump(scene);
    RecoveryInfo loadedInfo;
    QString error;
    const bool loaded = store.load(scene, &loadedInfo, &error);
    QCOMPARE(loaded, loadError.isEmpty());
    if (loaded) {
        QFETCH(int, loadedRoots);
        // The cube added above must be gone after a successful load: loading replaces the scene
        // and does not add to it. For the scene without nodes this leaves 0 roots.
        QCOMPARE(int(scene.roots().size()), loadedRoots);
        if (loadedRoots > 0)
            QCOMPARE(scene.roots().first()->name, QStringLiteral("三角"));
        // A successful load still passes on the verdict of inspect, so valid is false here for the
        // scene without nodes.
        QCOMPARE(loadedInfo.valid, valid);
        // Root count and node count can be compared because the scenes in these rows have no
        // nested nodes.
        QCOMPARE(loadedInfo.nodeCount, loadedRoots);
    } else {
        QCOMPARE(error, loadError);
        // A refused load leaves the caller's record in its default state, even though the file
        // exists.
        QVERIFY(!loadedInfo.exists);
        KR_COMPARE_DUMP(test::sceneDump(scene), before);
    }
}

void TestRecovery::countNodes_data()
{
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QByteArray("[]") << 0;
    QTest::newRow("flat") << QByteArray("[{},{},{}]") << 3;
    // The first top node counts 1, its first child 1 with 2 below it, its second child 1, and the
    // second top node 1, which makes 6.
    QTest::newRow("nested")
        << QByteArray(R"([{"children":[{"children":[{},{}]},{}]},{"children":[]}])") << 6;
    // Each element of the array counts as one whatever its type, and a nested array is not
    // entered, so the object inside it adds nothing.
    QTest::newRow("non-object elements count once") << QByteArray(R"([1,"x",null,[{}]])") << 4;
    QTest::newRow("children that are not an array") << QByteArray(R"([{"children":{"a":{}}}])")
                                                    << 1;
    // As deep as the JSON reader allows: the depth costs no call depth.
    const QByteArray deep = "[" + QByteArray(R"({"children":[)").repeated(400) + "{}"
                            + QByteArray("]}").repeated(400) + "]";
    // 400 wrapping objects plus the innermost empty one make 401.
    QTest::newRow("chain of 401") << deep << 401;
}

void TestRecovery::countNodes()
{
    QFETCH(QByteArray, nodes);
    QFETCH(int, count);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(nodes, &error);
    // A broken literal in a data row would fail here with the parser's message, and not as a
    // confusing wrong count.
    QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
    QCOMPARE(RecoveryStore::countNodes(doc.array()), count);
}

void TestRecovery::legacyFile()
{
    const QString legacyPath = m_dir + QStringLiteral("/autosave.korvantis.json");
    writeFile(legacyPath, envelopeBytes(validEnvelope(QStringLiteral("旧"))));

    // The only file in the directory scans as one legacy record.
    const QList<RecoveryInfo> records = RecoveryStore::scan(m_dir);
    QCOMPARE(records.size(), qsizetype(1));
    // The envelope inside says "abc", yet the record carries "legacy": this fixed file name
    // decides the key.
    QCOMPARE(records.first().documentKey, QStringLiteral("legacy"));
    QCOMPARE(records.first().filePath, legacyPath);
    QVERIFY(records.first().valid);
    QCOMPARE(records.first().savedAt,
             QDateTime::fromString(QStringLiteral("2024-03-04T05:06:07.089"), Qt::ISODateWithMs));

    // Any store without its own snapshot falls back to the legacy file and loads it.
    const RecoveryStore untitled(m_dir, QString());
    // exists() asks only about the store's own file, while inspect and load also turn to the
    // legacy file. A false here therefore does not mean that there is nothing to load.
    QVERIFY(!untitled.exists());
    const RecoveryInfo info = untitled.inspect();
    QCOMPARE(info.documentKey, QStringLiteral("legacy"));
    QCOMPARE(info.filePath, legacyPath);
    Scene scene;
    RecoveryInfo loadedInfo;
    QString error;
    QVERIFY2(untitled.load(scene, &loadedInfo, &error), qPrintable(error));
    QCOMPARE(scene.roots().first()->name, QStringLiteral("旧"));
    QCOMPARE(loadedInfo.filePath, legacyPath);

    // Once the store has its own snapshot, that one is used.
    Scene own;
    own.createMeshNode(QStringLiteral("新"), test::closedCube(), QString());
    // The write goes to the store's own path and leaves the legacy file in place, which is why
    // scan finds two records afterwards.
    QVERIFY(untitled.write(own, QString()));
    QCOMPARE(untitled.inspect().filePath, untitled.filePath());
    QCOMPARE(RecoveryStore::scan(m_dir).size(), qsizetype(2));

    // clear() on another key leaves the legacy file; on "legacy" it removes both files.
    untitled.clear();
    QVERIFY(QFileInfo::exists(legacyPath));
    const RecoveryStore legacy(m_dir, QStringLiteral("legacy"));
    // Gives the key "legacy" both of its possible files, recovery-legacy.json and
    // autosave.korvantis.json, before clear() is tried on it.
    writeFile(legacy.filePath(), envelopeBytes(validEnvelope()));
    QCOMPARE(RecoveryStore::scan(m_dir).size(), qsizetype(1)); // both names describe one file
    legacy.clear();
    QVERIFY(!QFileInfo::exists(legacy.filePath()));
    QVERIFY(!QFileInfo::exists(legacyPath));
    QVERIFY(RecoveryStore::scan(m_dir).isEmpty());
    // With neither an own file nor a legacy file left, load fails at opening. The record argument
    // may be null when the caller does not need it.
    QVERIFY(!untitled.load(scene, nullptr, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法打开文件：")), qPrintable(error));
}

void TestRecovery::clearRemovesOnlyItsOwnFile()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("盒子"), test::closedCube(), QString());
    const RecoveryStore a(m_dir, QStringLiteral("a"));
    const RecoveryStore b(m_dir, QStringLiteral("b"));
    a.clear(); // nothing there: no error, nothing created
    QVERIFY(!QFileInfo::exists(m_dir));
    QVERIFY(a.write(scene, QString()));
    QVERIFY(b.write(scene, QString()));
    a.clear();
    QVERIFY(!a.exists());
    // Two keys in one directory are independent: clearing a must not take the snapshot of another
    // open document along.
    QVERIFY(b.exists());
}

void TestRecovery::leftoversOfInterruptedWrites()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("盒子"), test::closedCube(), QString());
    const RecoveryStore a(m_dir, QStringLiteral("a"));
    const RecoveryStore b(m_dir, QStringLiteral("b"));
    QVERIFY(a.write(scene, QString()));
    QVERIFY(b.write(scene, QString()));
    // What writes killed before their rename left, and a file the program did not make.
    const QStringList left = {"recovery-a.json.krtmp-abc123", "recovery-b.json.krtmp-abc123",
                              "recovery-a.json.tmp"};
    for (const QString &name : left)
        writeFile(m_dir + "/" + name, "{\"format\":");
    // Leftovers are not listed as snapshots, not even as invalid ones.
    QCOMPARE(RecoveryStore::scan(m_dir).size(), qsizetype(2));

    // clear() takes its document's leftovers along; the next write of b takes b's.
    a.clear();
    // entryList sorts by name by default, so the expected names have to be written in that order.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"recovery-a.json.tmp", "recovery-b.json", "recovery-b.json.krtmp-abc123"}));
    // A write removes leftovers of its own key only after an earlier write was cut off, and the
    // foreign .tmp file still stays.
    QVERIFY(b.write(scene, QString()));
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"recovery-a.json.tmp", "recovery-b.json"}));
}

void TestRecovery::listingReadsOnlyTheHead()
{
    Scene scene;
    buildRichScene(scene);
    const RecoveryStore store(m_dir, QStringLiteral("head"));
    QVERIFY(store.write(scene, QStringLiteral("/m/富.json")));
    const RecoveryInfo before = store.inspect();
    QVERIFY(before.valid);

    // Damage inside the scene text ("nodes" loses its colon), the size unchanged: the listing,
    // which reads the head and the last bytes only, still describes the snapshot; loading
    // finds the damage.
    QByteArray bytes = readAll(store.filePath());
    // Index 7 from the match is the colon, after the quoted word of seven characters. One byte is
    // swapped for another, so the file size and the sceneBytes in the head still agree, which is
    // what keeps inspect from noticing.
    const auto breakNodes = [](QByteArray &text) {
        const qsizetype at = text.indexOf("\"nodes\":");
        QVERIFY(at > 0);
        text[at + 7] = '#';
    };
    breakNodes(bytes);
    writeFile(store.filePath(), bytes);
    const RecoveryInfo info = store.inspect();
    QVERIFY(info.valid);
    // The node count is taken from the head, since the damaged scene text could no longer be
    // counted.
    QCOMPARE(info.nodeCount, 6);
    QCOMPARE(info.sourcePath, QStringLiteral("/m/富.json"));
    QCOMPARE(info.savedAt, before.savedAt);
    QCOMPARE(info.appVersion, QStringLiteral("0.9.0"));
    const QList<RecoveryInfo> listed = RecoveryStore::scan(m_dir);
    QCOMPARE(listed.size(), qsizetype(1));
    QVERIFY(listed.first().valid);
    QCOMPARE(listed.first().nodeCount, 6);
    Scene target;
    QString error;
    // Load parses the whole file, so this is where the damage comes out.
    QVERIFY(!store.load(target, nullptr, &error));
    QCOMPARE(error, QStringLiteral("恢复快照不是合法 JSON 对象"));

    // A file without that head is judged by parsing it whole.
    QJsonObject envelope = validEnvelope();
    envelope.insert("scene", SceneIO::toJson(scene));
    QByteArray older = envelopeBytes(envelope);
    // Makes sure that the envelope really lacks the head's length member; with it, the checks
    // below would not cover the full parse.
    QVERIFY(!older.contains("\"sceneBytes\""));
    writeFile(store.filePath(), older);
    const RecoveryInfo olderInfo = store.inspect();
    QVERIFY(olderInfo.valid);
    QCOMPARE(olderInfo.nodeCount, 6);
    QVERIFY(store.load(target, nullptr, &error));
    breakNodes(older);
    writeFile(store.filePath(), older);
    // The same damage as before now makes inspect call the file invalid, because without a head it
    // has to parse everything.
    QVERIFY(!store.inspect().valid);
}

void TestRecovery::scanListsNewestFirst()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("盒子"), test::closedCube(), QString());
    const RecoveryStore a(m_dir, QStringLiteral("aaa"));
    const RecoveryStore b(m_dir, QStringLiteral("bbb"));
    const RecoveryStore c(m_dir, QStringLiteral("ccc"));
    // savedAt has millisecond resolution: a few milliseconds apart keeps the order strict.
    QVERIFY(a.write(scene, QStringLiteral("/a.json")));
    QThread::msleep(5);
    QVERIFY(b.write(scene, QStringLiteral("/b.json")));
    QThread::msleep(5);
    QVERIFY(c.write(scene, QStringLiteral("/c.json")));
    QThread::msleep(5);
    // Rewriting moves a from oldest to newest, so the expected order can come neither from the
    // file names nor from the order of first creation.
    QVERIFY(a.write(scene, QStringLiteral("/a2.json"))); // a is the newest now

    // Invalid snapshots are listed too (and, without a time, last); foreign names are not.
    writeFile(m_dir + QStringLiteral("/recovery-broken.json"), "{\"format\":");
    QJsonObject newer = validEnvelope();
    newer.insert("version", 2);
    // Its content holds a readable time, but an invalid snapshot reports none, so it sorts to the
    // end with the broken one.
    writeFile(m_dir + QStringLiteral("/recovery-newer.json"), envelopeBytes(newer));
    writeFile(m_dir + QStringLiteral("/notes.json"), envelopeBytes(validEnvelope()));
    // The name prefix is matched with letter case. The next two entries fail on the ending and on
    // being a directory.
    writeFile(m_dir + QStringLiteral("/RECOVERY-upper.json"), envelopeBytes(validEnvelope()));
    writeFile(m_dir + QStringLiteral("/recovery-aaa.json.bak"), envelopeBytes(validEnvelope()));
    QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/recovery-dir.json")));

    const QList<RecoveryInfo> records = RecoveryStore::scan(m_dir);
    // Three written snapshots plus the broken and the newer one make five.
    QCOMPARE(records.size(), qsizetype(5));
    QStringList keys;
    for (const RecoveryInfo &info : records)
        keys.append(info.documentKey);
    QCOMPARE(keys.mid(0, 3), (QStringList{"aaa", "ccc", "bbb"}));
    // Compared as a set because both entries lack a time and no order between them is promised
    // here.
    QCOMPARE(QSet<QString>(keys.begin() + 3, keys.end()), (QSet<QString>{"broken", "newer"}));
    QCOMPARE(records.at(0).sourcePath, QStringLiteral("/a2.json"));
    QVERIFY(records.at(0).savedAt > records.at(1).savedAt);
    QVERIFY(records.at(1).savedAt > records.at(2).savedAt);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(records.at(i).valid);
        QCOMPARE(records.at(i).nodeCount, 1);
    }
    for (int i = 3; i < 5; ++i) {
        QVERIFY(records.at(i).exists);
        QVERIFY(!records.at(i).valid);
    }

    // The newer-version snapshot is listed but refused on load with both numbers.
    Scene target;
    QString error;
    // The message names the version problem, so the user learns more than the bare invalid flag of
    // the listing tells.
    QVERIFY(!RecoveryStore(m_dir, QStringLiteral("newer")).load(target, nullptr, &error));
    QCOMPARE(error, QStringLiteral("恢复快照版本 2 高于当前支持的 1"));
}

void TestRecovery::scanOfMissingDirectory()
{
    // An empty directory gives an empty list here, unlike in the constructor, where an empty
    // directory selects the default recovery directory.
    QVERIFY(RecoveryStore::scan(QString()).isEmpty());
    QVERIFY(RecoveryStore::scan(m_dir + QStringLiteral("/none")).isEmpty());
    // A path that names a regular file is treated like a missing directory, with no records.
    writeFile(m_dir + QStringLiteral("/file"), "x");
    QVERIFY(RecoveryStore::scan(m_dir + QStringLiteral("/file")).isEmpty());
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"

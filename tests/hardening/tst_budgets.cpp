// Hostile files are refused within their budgets without first allocating memory in
// proportion to what they claim: each refusal runs in a forked child that measures its own
// peak resident memory around the call. Hostile OBJ files (millions of garbage lines, one
// face of a million corners) are read completely and correctly; their linear time is
// measured by bench_obj_hostile.
#include "ForkedChild.h"

#include "common/HostileObj.h"

#include "io/ObjIO.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <string_view>

using namespace kr;

namespace {

// Under the sanitizers every allocation carries shadow memory and freed blocks stay in
// quarantine for a while; the hostile OBJ files are made smaller there (said in the log).
bool sanitizerBuild()
{
    return qEnvironmentVariableIsSet("KORVANTIS_SANITIZER_BUILD");
}

struct Measured {
    QString message;
    qint64 extraKb = -1;   // peak resident memory above the level before the call
};

// Runs `prepare` and then `call` in a child; only `call` is measured.
Measured measureInChild(const std::function<void()> &prepare,
                        const std::function<QString()> &call)
{
    const test::ChildOutcome outcome = test::runForked([&] {
        prepare();
        if (!test::resetPeakRss())
            return QByteArray("-1\nclear_refs unavailable");
        const qint64 before = test::currentRssKb();
        const QString message = call();
        const qint64 peak = test::peakRssKb();
        return QByteArray::number(peak - before) + '\n' + message.toUtf8();
    });
    Measured measured;
    if (!outcome.exited || outcome.exitCode != 0) {
        measured.message = QStringLiteral("child failed (signal %1)").arg(outcome.signal);
        return measured;
    }
    const qsizetype feed = outcome.report.indexOf('\n');
    measured.extraKb = outcome.report.left(feed).toLongLong();
    measured.message = QString::fromUtf8(outcome.report.mid(feed + 1));
    return measured;
}

QString loadMessage(const QString &path)
{
    Scene scene;
    QString error;
    if (SceneIO::loadScene(scene, path, &error))
        return QStringLiteral("loaded");
    return error;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray sceneText(const QJsonArray &nodes)
{
    return QJsonDocument(QJsonObject{{"format", "Korvantis.Scene"}, {"version", 2},
                                     {"nodes", nodes}})
        .toJson(QJsonDocument::Compact);
}

constexpr qint64 kMiB = 1024;   // in KiB

} // namespace

class TestBudgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void oversizedFiles();
    void nodeAndDepthBudgets();
    void meshArrayBudget_data();
    void meshArrayBudget();
    void objGarbageLines();
    void objMillionCornerFace();

private:
    QTemporaryDir m_dir;
};

void TestBudgets::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(test::resetPeakRss() && test::peakRssKb() > 0, "no peak-memory accounting here");
}

void TestBudgets::oversizedFiles()
{
    // A sparse scene file one byte over the limit: refused by its size, before a byte is read.
    const QString path = m_dir.filePath("huge.krs");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(SceneIO::kMaxFileBytes + 1));
    }
    const Measured m = measureInChild([] {}, [&] { return loadMessage(path); });
    QCOMPARE(m.message, QStringLiteral("场景文件过大（2048 MB，上限 2048 MB），已拒绝加载"));
    QVERIFY2(m.extraKb >= 0 && m.extraKb < 16 * kMiB, qPrintable(QString::number(m.extraKb)));
    QFile::remove(path);

    // The same for a recovery snapshot: the start-up scan lists it as damaged without reading
    // it, and loading it is refused.
    const QString dir = m_dir.filePath("recovery");
    const RecoveryStore store(dir, QStringLiteral("huge"));
    QVERIFY(QDir().mkpath(dir));
    {
        QFile file(store.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(SceneIO::kMaxFileBytes + 1));
    }
    const Measured scanned = measureInChild([] {}, [&] {
        const QList<RecoveryInfo> listed = RecoveryStore::scan(dir);
        return listed.size() == 1 && listed.first().exists && !listed.first().valid
                && listed.first().fileSize == SceneIO::kMaxFileBytes + 1
            ? QStringLiteral("listed as damaged")
            : QStringLiteral("listed %1").arg(listed.size());
    });
    QCOMPARE(scanned.message, QStringLiteral("listed as damaged"));
    QVERIFY2(scanned.extraKb >= 0 && scanned.extraKb < 16 * kMiB,
             qPrintable(QString::number(scanned.extraKb)));
    const Measured loaded = measureInChild([] {}, [&] {
        Scene scene;
        QString error;
        return store.load(scene, nullptr, &error) ? QStringLiteral("loaded") : error;
    });
    QCOMPARE(loaded.message, QStringLiteral("恢复快照过大（2048 MB，上限 2048 MB），已拒绝加载"));
    QVERIFY2(loaded.extraKb >= 0 && loaded.extraKb < 16 * kMiB,
             qPrintable(QString::number(loaded.extraKb)));
    store.clear();
}

void TestBudgets::nodeAndDepthBudgets()
{
    // 200,001 mesh nodes: the refusal may hold the parsed document, but must not build the
    // 200,000 nodes before it. The bound is the cost of the parse alone plus a little.
    QJsonArray nodes;
    for (int i = 0; i <= SceneIO::kMaxNodes; ++i)
        nodes.append(QJsonObject{{"id", QStringLiteral("n%1").arg(i)}, {"name", "对象"},
                                 {"kind", "mesh"}});
    const QString wide = m_dir.filePath("wide.krs");
    writeFile(wide, sceneText(nodes));
    nodes = QJsonArray();

    const Measured parse = measureInChild([] {}, [&] {
        QFile file(wide);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("unreadable");
        QByteArray text = file.readAll();
        const QJsonDocument document = QJsonDocument::fromJson(text);
        text = QByteArray();
        return QString::number(document.object().size());
    });
    QVERIFY2(parse.extraKb > 0, qPrintable(parse.message));
    const Measured refused = measureInChild([] {}, [&] { return loadMessage(wide); });
    QCOMPARE(refused.message, QStringLiteral("节点数超过解析预算（上限 200000 个）"));
    qInfo("200,001 nodes: parse %lld KiB, refusal %lld KiB", parse.extraKb, refused.extraKb);
    QVERIFY2(refused.extraKb < parse.extraKb + 16 * kMiB,
             qPrintable(QStringLiteral("refusal %1 KiB, parse alone %2 KiB")
                            .arg(refused.extraKb).arg(parse.extraKb)));

    // 130 levels: refused once the reader is 129 levels down.
    QJsonObject deepest{{"kind", "group"}};
    for (int level = 1; level < 130; ++level)
        deepest = QJsonObject{{"kind", "group"}, {"children", QJsonArray{deepest}}};
    const QString deep = m_dir.filePath("deep.krs");
    writeFile(deep, sceneText({deepest}));
    const Measured tooDeep = measureInChild([] {}, [&] { return loadMessage(deep); });
    QCOMPARE(tooDeep.message, QStringLiteral("场景层级超过解析预算（上限 128 层）"));
    QVERIFY2(tooDeep.extraKb >= 0 && tooDeep.extraKb < 16 * kMiB,
             qPrintable(QString::number(tooDeep.extraKb)));
}

void TestBudgets::meshArrayBudget_data()
{
    QTest::addColumn<bool>("positions");
    QTest::newRow("positions") << true;
    QTest::newRow("faces") << false;
}

void TestBudgets::meshArrayBudget()
{
    // One entry over the budget. The array itself is built in the child before measuring;
    // converting it would take at least 160 MB of vertices (or of face lists). The entries
    // of the oversized face list are plain numbers: the budget counts entries, whatever they
    // hold, and forty million small arrays would take gigabytes to build.
    QFETCH(bool, positions);
    QJsonObject object;
    const Measured m = measureInChild(
        [&] {
            QJsonArray big;
            for (qsizetype i = 0; i <= SceneIO::kMaxMeshArray; ++i)
                big.append(positions ? QJsonValue(1.5) : QJsonValue(0));
            if (positions) {
                object.insert("positions", big);
            } else {
                object.insert("positions", QJsonArray{0, 0, 0, 1, 0, 0, 0, 1, 0});
                object.insert("faces", big);
            }
        },
        [&] {
            Mesh mesh;
            QString error;
            SceneIO::meshFromJson(QJsonArray{object}, mesh, nullptr, &error);
            return error;
        });
    QCOMPARE(m.message, positions
                 ? QStringLiteral("网格数组超过解析预算（positions=40000001，faces=0，上限 40000000）")
                 : QStringLiteral("网格数组超过解析预算（positions=9，faces=40000001，上限 40000000）"));
    QVERIFY2(m.extraKb >= 0 && m.extraKb < 32 * kMiB, qPrintable(QString::number(m.extraKb)));
}

void TestBudgets::objGarbageLines()
{
    // Three vertices, then garbage of every kind, then one good face. Every garbage "f" line
    // with three or more corners is a skipped face; everything else is ignored.
    const qint64 lines = sanitizerBuild() ? 1000000 : 10000000;
    if (sanitizerBuild())
        qInfo("sanitizer build: %lld garbage lines instead of 10,000,000", lines);
    constexpr int kinds = test::kObjGarbageKinds;
    const QString path = m_dir.filePath("garbage.obj");
    qint64 expectedSkipped = 0;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray round;
        for (std::string_view line : test::kObjGarbageLines)
            round.append(line.data(), qsizetype(line.size()));
        QByteArray block;
        const qint64 roundsPerBlock = 4096;
        for (qint64 r = 0; r < roundsPerBlock; ++r)
            block.append(round);
        file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
        qint64 written = 0;
        for (; written + roundsPerBlock * kinds <= lines; written += roundsPerBlock * kinds)
            file.write(block);
        QVERIFY(written > 0);
        file.write("f 1 2 3\n");
        QVERIFY(file.flush());
        expectedSkipped = written / kinds * test::kObjSkippedFacesPerGarbageRound;
    }

    ObjImportResult result;
    QString error;
    QVERIFY2(ObjIO::importFile(path, result, &error), qPrintable(error));
    QCOMPARE(result.objects.size(), 1);
    QCOMPARE(result.objects.first().mesh.faces, QList<QList<int>>({{0, 1, 2}}));
    QCOMPARE(result.objects.first().mesh.positions.size(), 3);
    QCOMPARE(result.materials.size(), 1);
    QCOMPARE(result.repairSummary, QStringLiteral("跳过 %1 个非法面").arg(expectedSkipped));
    QFile::remove(path);
}

void TestBudgets::objMillionCornerFace()
{
    // A million vertices on a circle and one face through all of them.
    const int corners = sanitizerBuild() ? 200000 : 1000000;
    if (sanitizerBuild())
        qInfo("sanitizer build: a face of %d corners instead of 1,000,000", corners);
    const QString path = m_dir.filePath("longface.obj");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray text = test::objLongFace(corners);
        QCOMPARE(file.write(text), text.size());
    }

    ObjImportResult result;
    QString error;
    QVERIFY2(ObjIO::importFile(path, result, &error), qPrintable(error));
    QCOMPARE(result.objects.size(), 1);
    const Mesh &mesh = result.objects.first().mesh;
    QCOMPARE(mesh.positions.size(), corners);
    QCOMPARE(mesh.faces.size(), 1);
    QCOMPARE(mesh.faces.first().size(), corners);
    QCOMPARE(mesh.faces.first().first(), 0);
    QCOMPARE(mesh.faces.first().last(), corners - 1);
    QCOMPARE(result.repairSummary, QString());
    // The circle lies in z = 0, counter-clockwise seen from +Z.
    QVERIFY(std::abs(mesh.normals.first().z - 1.0f) < 1e-4f);
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestBudgets)
#include "tst_budgets.moc"

// Saving onto a full disk fails with its message and leaves the previous file as it was. The
// full disk is a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) set in a forked child, so
// every write past it fails with EFBIG as it would on a full file system; the parent then
// checks the previous files byte by byte (a scene's ".bak" too) and that no temporary file
// stayed behind.
#include "ForkedChild.h"

#include "common/MeshFixtures.h"
#include "io/AtomicFile.h"
#include "io/GltfIO.h"
#include "io/ObjIO.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"
#include "services/RecoveryStore.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using namespace kr;

namespace {

// One visible grid object of n x n quads.
void buildGridScene(Scene &scene, int n)
{
    scene.clearAll();
    SceneNodePtr node = scene.makeMeshNode(QStringLiteral("网格"), test::quadGrid(n), QString());
    node->id = QStringLiteral("mesh_grid");
    scene.addNode(node, QString(), -1);
}

// Every file of the directory with its bytes.
QMap<QString, QByteArray> snapshotDir(const QString &path)
{
    QMap<QString, QByteArray> files;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

enum class Writer { Scene, Obj, Gltf, Snapshot };

// Writes the grid scene of size n with the writer; error text or "ok".
QString writeWith(Writer writer, const QString &dir, int n, QString *warning = nullptr)
{
    Scene scene;
    buildGridScene(scene, n);
    QString error;
    bool ok = false;
    switch (writer) {
    case Writer::Scene: {
        SaveReport report;
        ok = SceneIO::saveScene(scene, dir + QStringLiteral("/场景.krs"), &error, &report);
        if (warning)
            *warning = report.warning;
        break;
    }
    case Writer::Obj:
        ok = ObjIO::exportScene(scene, dir + QStringLiteral("/模型.obj"), &error);
        break;
    case Writer::Gltf:
        ok = GltfIO::exportScene(scene, dir + QStringLiteral("/模型.gltf"), &error);
        break;
    case Writer::Snapshot:
        ok = RecoveryStore(dir, QStringLiteral("full-disk")).write(scene, QString(), &error);
        break;
    }
    return ok ? QStringLiteral("ok") : error;
}

} // namespace

class TestDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void writeFailsAndKeepsThePreviousFile_data();
    void writeFailsAndKeepsThePreviousFile();
};

void TestDiskFull::writeFailsAndKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<int>("limitKb");   // the file-size limit of the child
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("expectedWarning");
    const QString tooLarge = QStringLiteral("File too large");
    QTest::newRow("scene save")
        << int(Writer::Scene) << 512 << QStringLiteral("写入内容不完整：%1").arg(tooLarge)
        << QString();
    // The limit is below the previous file too: the ".bak" is a second name of the previous
    // file (no bytes written), so only the new content fails, and the old ".bak" stays.
    QTest::newRow("scene save, limit below the previous file")
        << int(Writer::Scene) << 4 << QStringLiteral("写入内容不完整：%1").arg(tooLarge)
        << QString();
    QTest::newRow("OBJ export")
        << int(Writer::Obj) << 512 << QStringLiteral("写入 OBJ 内容时发生错误") << QString();
    QTest::newRow("glTF export")
        << int(Writer::Gltf) << 512 << QStringLiteral("写入 glTF 内容失败：%1").arg(tooLarge)
        << QString();
    QTest::newRow("recovery snapshot")
        << int(Writer::Snapshot) << 512 << QStringLiteral("写入内容不完整：%1").arg(tooLarge)
        << QString();
}

void TestDiskFull::writeFailsAndKeepsThePreviousFile()
{
    QFETCH(int, writer);
    QFETCH(int, limitKb);
    QFETCH(QString, expected);
    QFETCH(QString, expectedWarning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // The previous versions: two small scenes written without any limit, so that a scene file
    // already has its ".bak".
    QCOMPARE(writeWith(Writer(writer), dir.path(), 6), QStringLiteral("ok"));
    QCOMPARE(writeWith(Writer(writer), dir.path(), 8), QStringLiteral("ok"));
    const QMap<QString, QByteArray> before = snapshotDir(dir.path());
    QVERIFY(!before.isEmpty());

    // The new version is several megabytes; the disk holds only limitKb per file.
    const test::ChildOutcome outcome = test::runForked([&] {
        const rlimit limit{rlim_t(limitKb) * 1024, rlim_t(limitKb) * 1024};
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return QByteArray("setrlimit failed");
        QString warning;
        const QString message = writeWith(Writer(writer), dir.path(), 160, &warning);
        return (message + QLatin1Char('\n') + warning).toUtf8();
    });
    QVERIFY2(outcome.exited && outcome.exitCode == 0,
             qPrintable(QStringLiteral("child ended by signal %1").arg(outcome.signal)));
    const QStringList lines = QString::fromUtf8(outcome.report).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), expected);
    QCOMPARE(lines.at(1), expectedWarning);

    // The previous files are untouched, the ".bak" included, and no temporary file is left.
    const QMap<QString, QByteArray> after = snapshotDir(dir.path());
    if (Writer(writer) == Writer::Scene)
        QVERIFY(before.contains(AtomicFile::backupPath(QStringLiteral("场景.krs"))));
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_disk_full.moc"

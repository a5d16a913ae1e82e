// Saves survive a SIGKILL at any moment: a child process saves two versions over each other
// in a loop and is killed at a random time, hundreds of times; after every kill the file is
// exactly one of the two versions (and opens as that scene), and so is the ".bak", which is
// never missing once a save has made one; temporary files of killed saves do not pile up. Scenes go through SceneIO::saveScene, large files through AtomicFile::write.
// The child is a fork of the test, which has both versions ready: a fresh program per kill
// would spend most of the test loading libraries.
#include "common/MeshFixtures.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/Scene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kr;

namespace {

// Version 0 or 1 of the scene: a group with a grid object (40 or 30 quads a side) and a
// material of its own.
void buildAlternatingScene(Scene &scene, int which)
{
    scene.clearAll();
    Material material;
    material.id = QStringLiteral("mat_alternating");
    material.name = which == 0 ? QStringLiteral("甲") : QStringLiteral("乙");
    material.roughness = which == 0 ? 0.25f : 0.75f;
    scene.addMaterial(material);

    SceneNodePtr group = scene.makeGroup(which == 0 ? QStringLiteral("版本甲") : QStringLiteral("版本乙"),
                                         QString());
    group->id = QStringLiteral("group_alternating");
    scene.addNode(group, QString(), -1);
    Mesh grid = test::quadGrid(which == 0 ? 40 : 30);
    for (qsizetype f = 0; f < grid.faces.size(); f += 3)
        grid.faceMaterials[f] = 1;
    SceneNodePtr object = scene.makeMeshNode(QStringLiteral("网格"), grid, group->id);
    object->id = QStringLiteral("mesh_alternating");
    object->transform.position = Vec3(float(which), 2.0f, 3.0f);
    scene.addNode(object, group->id, -1);
}

// The exact text saveScene writes for that version.
QByteArray alternatingSceneText(int which)
{
    Scene scene;
    buildAlternatingScene(scene, which);
    return QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Indented);
}

// Version 0 or 1 of a large file: 8 MiB or 4 MiB, each byte depending on the version and
// its position, so a mix of two versions or a cut-off copy matches neither.
QByteArray alternatingBlock(int which)
{
    const qsizetype size = which == 0 ? (qsizetype(8) << 20) : (qsizetype(4) << 20);
    QByteArray bytes(size, Qt::Uninitialized);
    char *p = bytes.data();
    for (qsizetype i = 0; i < size; ++i)
        p[i] = char((i * 131 + (i >> 12) + which * 71) & 0xff);
    return bytes;
}


bool sanitizerBuild()
{
    return qEnvironmentVariableIsSet("KORVANTIS_SANITIZER_BUILD");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Which version the bytes are, or -1.
int versionOf(const QByteArray &bytes, const QByteArray versions[2])
{
    for (int which = 0; which < 2; ++which)
        if (bytes == versions[which])
            return which;
    return -1;
}

struct Progress {
    qint64 lastBegun = -1;
    qint64 lastDone = -1;
};

Progress parseOutput(const QByteArray &output)
{
    Progress progress;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("begin "))
            progress.lastBegun = line.mid(6).toLongLong();
        else if (line.startsWith("done "))
            progress.lastDone = line.mid(5).toLongLong();
    }
    return progress;
}

void say(int fd, const char *what, long long n)
{
    char line[64];
    const int size = std::snprintf(line, sizeof line, "%s %lld\n", what, n);
    if (::write(fd, line, size_t(size)) != size)
        ::_exit(3);
}

// The child: saves the two versions over each other until it is killed, announcing each
// save on `fd`. A parent that died without killing it does not leave it running for long.
[[noreturn]] void saveForever(int fd, bool scenes, const QString &path, Scene versions[2],
                              const QByteArray blocks[2])
{
    QElapsedTimer lifetime;
    lifetime.start();
    for (long long n = 0; lifetime.elapsed() < 120000; ++n) {
        const int which = int(n % 2);
        say(fd, "begin", n);
        const bool ok = scenes ? SceneIO::saveScene(versions[which], path)
                               : AtomicFile::write(path, blocks[which], true).ok;
        if (!ok)
            ::_exit(2);
        say(fd, "done", n);
    }
    ::_exit(0);
}

// Reads what the child said so far, waiting at most `timeoutMs` for something new.
bool readSome(int fd, QByteArray &output, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    output.append(buffer, qsizetype(n));
    return true;
}

} // namespace

class TestSaveKill : public QObject
{
    Q_OBJECT

private slots:
    void killedSaves_data();
    void killedSaves();
};

void TestSaveKill::killedSaves_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("kills");
    QTest::addColumn<int>("maxDelayMs");   // random wait after the first completed save
    const bool reduced = sanitizerBuild();
    QTest::newRow("saveScene") << QStringLiteral("scene") << (reduced ? 100 : 200) << 25;
    QTest::newRow("AtomicFile::write") << QStringLiteral("atomic") << (reduced ? 40 : 60) << 60;
}

void TestSaveKill::killedSaves()
{
    QFETCH(QString, mode);
    QFETCH(int, kills);
    QFETCH(int, maxDelayMs);
    if (sanitizerBuild())
        qInfo("sanitizer build: %d kills", kills);
    const bool scenes = mode == QLatin1String("scene");

    QByteArray versions[2];
    for (int which = 0; which < 2; ++which)
        versions[which] = scenes ? alternatingSceneText(which) : alternatingBlock(which);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(scenes ? QStringLiteral("场景.krs") : QStringLiteral("big.bin"));
    const QString bak = AtomicFile::backupPath(path);

    Scene sceneVersions[2];
    if (scenes)
        for (int which = 0; which < 2; ++which)
            buildAlternatingScene(sceneVersions[which], which);

    const QRegularExpression temporaryName(
        QStringLiteral("^%1(\\.bak)?\\.krtmp-[a-z0-9]{6}$")
            .arg(QRegularExpression::escape(QFileInfo(path).fileName())));
    int midSave = 0;
    int strayFiles = 0;
    int withBackup = 0;
    for (int run = 0; run < kills; ++run) {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            ::close(fds[0]);
            saveForever(fds[1], scenes, path, sceneVersions, versions);
        }
        ::close(fds[1]);

        // The first save of the run completes; the kill lands somewhere in the ones after it.
        QByteArray output;
        while (parseOutput(output).lastDone < 0)
            if (!readSome(fds[0], output, 60000))
                break;
        QThread::usleep(QRandomGenerator::global()->bounded(maxDelayMs * 1000));
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        while (readSome(fds[0], output, 0)) {
        }
        ::close(fds[0]);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                 qPrintable(QStringLiteral("run %1: the child stopped by itself (status %2)")
                                .arg(run).arg(status)));
        const Progress progress = parseOutput(output);
        QVERIFY(progress.lastDone >= 0);
        midSave += int(progress.lastBegun > progress.lastDone);

        const QByteArray onDisk = readAll(path);
        QVERIFY2(versionOf(onDisk, versions) >= 0,
                 qPrintable(QStringLiteral("run %1: the file (%2 bytes) is neither version")
                                .arg(run).arg(onDisk.size())));
        // A ".bak" that existed before the save is never lost: from the second completed save
        // on (and from the first save of every later run), there is one, and it is whole.
        const bool backupExisted = run > 0 || progress.lastDone >= 1;
        QVERIFY2(!backupExisted || QFile::exists(bak),
                 qPrintable(QStringLiteral("run %1: the .bak is gone").arg(run)));
        if (QFile::exists(bak)) {
            ++withBackup;
            const QByteArray backup = readAll(bak);
            QVERIFY2(versionOf(backup, versions) >= 0,
                     qPrintable(QStringLiteral("run %1: the .bak (%2 bytes) is neither version")
                                    .arg(run).arg(backup.size())));
        }
        if (scenes && run % 10 == 0) {
            // The file opens as the scene it holds.
            Scene loaded;
            QString error;
            QVERIFY2(SceneIO::loadScene(loaded, path, &error), qPrintable(error));
            QCOMPARE(QJsonDocument(SceneIO::toJson(loaded)).toJson(),
                     versions[versionOf(onDisk, versions)]);
        }

        // What a killed save leaves besides the two files are its temporary files, at most the
        // new content and the .bak's copy; the first completed save of the next run removes
        // them, so they never pile up.
        const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        int strayNow = 0;
        for (const QString &name : names) {
            if (dir.filePath(name) == path || dir.filePath(name) == bak)
                continue;
            ++strayNow;
            QVERIFY2(temporaryName.match(name).hasMatch(),
                     qPrintable(QStringLiteral("run %1: unexpected file %2").arg(run).arg(name)));
        }
        QVERIFY2(strayNow <= 2, qPrintable(QStringLiteral("run %1: %2 temporary files")
                                                .arg(run).arg(strayNow)));
        strayFiles += strayNow;
    }
    qInfo("%s: %d of %d kills landed during a save; .bak present after %d; %d temporary files "
          "found after kills",
          qPrintable(mode), midSave, kills, withBackup, strayFiles);
    // Saving takes most of the child's time: far fewer interrupted saves would mean the test
    // no longer exercises what it is about.
    QVERIFY2(midSave >= kills / 4,
             qPrintable(QStringLiteral("only %1 kills landed during a save").arg(midSave)));
}

QTEST_GUILESS_MAIN(TestSaveKill)
#include "tst_save_kill.moc"

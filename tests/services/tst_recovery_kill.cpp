// Snapshots survive a SIGKILL at any moment: a child process writes numbered scenes into one
// recovery snapshot again and again, and after each kill the file on disk must be a complete,
// valid snapshot of the last version the child finished or of the one it was writing.
// Building the JSON text takes most of a write; the file output is a short burst at its end.
// Half of the kills therefore wait for that burst: they watch the child's count of written
// bytes and strike once it has written a random number of bytes more, so they land inside or
// right after the output of the file, before its commit.
#include "RecoverySnapshotFixture.h"
#include "common/SceneDump.h"
#include "services/RecoveryStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace kr;

namespace {

struct ChildProgress {
    qint64 lastBegun = -1;
    qint64 lastWritten = -1;
};

ChildProgress parseChildOutput(const QByteArray &output)
{
    ChildProgress progress;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("begin "))
            progress.lastBegun = line.mid(6).toLongLong();
        else if (line.startsWith("written "))
            progress.lastWritten = line.mid(8).toLongLong();
    }
    return progress;
}

// The count of bytes a process has handed to write(), read from /proc/<pid>/io. The file stays
// open and is re-read from its start, so that one reading costs a few microseconds and the
// watcher keeps up with the child's output.
class WrittenBytesProbe
{
public:
    explicit WrittenBytesProbe(qint64 pid)
        : m_fd(::open(QByteArray("/proc/" + QByteArray::number(pid) + "/io").constData(),
                      O_RDONLY | O_CLOEXEC))
    {
    }
    ~WrittenBytesProbe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WrittenBytesProbe(const WrittenBytesProbe &) = delete;
    WrittenBytesProbe &operator=(const WrittenBytesProbe &) = delete;

    // -1 when unavailable.
    qint64 read() const
    {
        if (m_fd < 0)
            return -1;
        char text[512];
        const ssize_t size = ::pread(m_fd, text, sizeof text - 1, 0);
        if (size <= 0)
            return -1;
        text[size] = '\0';
        const char *field = std::strstr(text, "wchar:");
        return field ? std::strtoll(field + 6, nullptr, 10) : -1;
    }

private:
    int m_fd = -1;
};

} // namespace

class TestRecoveryKill : public QObject
{
    Q_OBJECT

private slots:
    void snapshotOnDiskIsAlwaysWhole();
};

void TestRecoveryKill::snapshotOnDiskIsAlwaysWhole()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path() + QStringLiteral("/recovery");
    const QString key = QStringLiteral("kill-test");
    const RecoveryStore store(dir, key);

    constexpr int kKills = 100;
    int killedMidWrite = 0;
    int newerVersionCommitted = 0;
    int strayFiles = 0;
    int byteTargetedKills = 0;
    for (int run = 0; run < kKills; ++run) {
        // Each run numbers its versions from its own base, so a snapshot left by an earlier run
        // can never pass for one of this run.
        const qint64 first = qint64(run) * 1000000 + 1;
        QProcess child;
        child.start(QStringLiteral(KR_RECOVERY_WRITER_CHILD),
                    {dir, key, QString::number(first)});
        QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));

        // Let the first write of this run complete, then kill at a random moment of the
        // following ones.
        QByteArray output;
        while (parseChildOutput(output).lastWritten < first) {
            QVERIFY2(child.waitForReadyRead(60000),
                     qPrintable(QString::fromUtf8(child.readAllStandardError())));
            output += child.readAllStandardOutput();
        }
        const WrittenBytesProbe probe(child.processId());
        const qint64 baseline = probe.read();
        if (run % 2 == 0 && baseline >= 0) {
            const qint64 snapshotSize = QFileInfo(store.filePath()).size();
            const qint64 target =
                baseline + 1 + QRandomGenerator::global()->bounded(2 * snapshotSize);
            QElapsedTimer waited;
            waited.start();
            qint64 written = baseline;
            while (written >= 0 && written < target && waited.elapsed() < 30000)
                written = probe.read();
            QVERIFY2(written >= target, "the child stopped writing");
            ++byteTargetedKills;
        } else {
            QThread::usleep(QRandomGenerator::global()->bounded(60000));
        }
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        output += child.readAllStandardOutput();
        const ChildProgress progress = parseChildOutput(output);
        const bool midWrite = progress.lastBegun > progress.lastWritten;

        const RecoveryInfo info = store.inspect();
        QVERIFY(info.exists);
        QVERIFY2(info.valid, qPrintable(QStringLiteral("run %1: snapshot not valid").arg(run)));
        QCOMPARE(info.nodeCount, 2);
        QCOMPARE(info.fileSize, QFileInfo(store.filePath()).size());

        Scene loaded;
        QString error;
        QVERIFY2(store.load(loaded, nullptr, &error), qPrintable(error));
        const qint64 version = test::versionOfScene(loaded);
        QVERIFY2(version == progress.lastWritten || (midWrite && version == progress.lastBegun),
                 qPrintable(QStringLiteral("run %1: found version %2, last begun %3, last written %4")
                                .arg(run)
                                .arg(version)
                                .arg(progress.lastBegun)
                                .arg(progress.lastWritten)));
        Scene expected;
        test::buildVersionedScene(expected, version);
        KR_COMPARE_DUMP(test::sceneDump(loaded), test::sceneDump(expected));

        // Whatever a killed write leaves behind never passes for a snapshot.
        QCOMPARE(RecoveryStore::scan(dir).size(), 1);
        // The killed write's temporary file at most: the child's first write removed older ones.
        const int strayNow = int(QDir(dir).entryList(QDir::Files | QDir::Hidden).size()) - 1;
        QVERIFY2(strayNow <= 1, qPrintable(QStringLiteral("run %1: %2 stray files").arg(run).arg(strayNow)));
        strayFiles += strayNow;
        killedMidWrite += int(midWrite);
        newerVersionCommitted += int(version != progress.lastWritten);
    }
    qInfo("%d of %d kills landed during a write (%d of them after the commit), %d of them timed "
          "by written bytes; %d stray files",
          killedMidWrite, kKills, newerVersionCommitted, byteTargetedKills, strayFiles);
    // Writes take most of the child's time; far fewer interrupted writes would mean the test
    // no longer exercises what it is about.
    QVERIFY2(killedMidWrite >= kKills / 4,
             qPrintable(QStringLiteral("only %1 kills landed during a write").arg(killedMidWrite)));
}

QTEST_GUILESS_MAIN(TestRecoveryKill)
#include "tst_recovery_kill.moc"

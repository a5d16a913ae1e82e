#include "io/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kr;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

void put(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Lowers the file-size limit of this process for one scope, so that a write fails part-way
// whoever runs the test (root ignores directory permissions, not this limit).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writeCreatesDirectoryChain();
    void backupGenerations_data();
    void backupGenerations();
    void backupIsLinkedOrCopied_data();
    void backupIsLinkedOrCopied();
    void failedBackupStillWrites();
    void failuresLeaveTargetUntouched_data();
    void failuresLeaveTargetUntouched();
    void incompleteWriteKeepsOldContent();
    void failedWriteKeepsTheBackup();
    void streamedContent_data();
    void streamedContent();
    void leftoversOfInterruptedWrites_data();
    void leftoversOfInterruptedWrites();
    void replacementKeepsLinkAndPermissions();
    void readResults_data();
    void readResults();
    void pathsAndExistence();

private:
    QTemporaryDir m_root;
    QString m_dir; // fresh per test function and row
    int m_counter = 0;
};

void TestAtomicFile::init()
{
    QVERIFY(m_root.isValid());
    m_dir = m_root.filePath(QString::number(++m_counter));
    QVERIFY(QDir().mkpath(m_dir));
}

void TestAtomicFile::writeCreatesDirectoryChain()
{
    const QString path = m_dir + "/a/b/c/scene.json";
    const AtomicWriteResult result = AtomicFile::write(path, "{}", true);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(contents(path), QByteArray("{}"));
    QVERIFY(!result.backupAttempted);
    QVERIFY(!QFile::exists(AtomicFile::backupPath(path)));
    // Nothing but the target is left behind (no temporary file).
    QCOMPARE(QDir(m_dir + "/a/b/c").entryList(QDir::Files | QDir::Hidden),
             QStringList({"scene.json"}));
}

void TestAtomicFile::backupGenerations_data()
{
    QTest::addColumn<bool>("previousExists");
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<bool>("makeBackup");
    QTest::addColumn<bool>("attempted");
    QTest::addColumn<QByteArray>("expectedBak"); // null: no .bak beyond the stale one

    QTest::newRow("no target") << false << QByteArray() << true << false << QByteArray();
    QTest::newRow("empty target") << true << QByteArray("") << true << false << QByteArray();
    QTest::newRow("previous version kept") << true << QByteArray("A") << true << true
                                           << QByteArray("A");
    QTest::newRow("backup not asked") << true << QByteArray("A") << false << false
                                      << QByteArray();
}

void TestAtomicFile::backupGenerations()
{
    QFETCH(bool, previousExists);
    QFETCH(QByteArray, previous);
    QFETCH(bool, makeBackup);
    QFETCH(bool, attempted);
    QFETCH(QByteArray, expectedBak);

    const QString path = m_dir + "/scene.json";
    const QString bak = AtomicFile::backupPath(path);
    put(bak, "stale generation");
    if (previousExists)
        put(path, previous);

    const AtomicWriteResult result = AtomicFile::write(path, "B", makeBackup);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.backupAttempted, attempted);
    QVERIFY(result.backupOk);
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(contents(path), QByteArray("B"));
    // Exactly one generation: a backed-up write replaces the old .bak, any other leaves it.
    QCOMPARE(contents(bak), expectedBak.isNull() ? QByteArray("stale generation") : expectedBak);

    // A second backed-up write moves B into the .bak.
    const AtomicWriteResult second = AtomicFile::write(path, "C", true);
    QVERIFY(second.ok && second.backupAttempted && second.backupOk);
    QCOMPARE(contents(path), QByteArray("C"));
    QCOMPARE(contents(bak), QByteArray("B"));
}

void TestAtomicFile::backupIsLinkedOrCopied_data()
{
    QTest::addColumn<bool>("targetLocked");
    QTest::newRow("second name of the previous file") << false;
    QTest::newRow("copy while another writer holds the file") << true;
}

void TestAtomicFile::backupIsLinkedOrCopied()
{
    // The ".bak" is the previous file itself under a second name (no bytes copied); when that
    // is not possible (here: another writer holds the file) it is a byte copy. Either way it
    // is the complete previous version, and the target is a new file.
    QFETCH(bool, targetLocked);
    const QString path = m_dir + "/scene.json";
    const QByteArray previous(300000, 'A');
    put(path, previous);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

    const int lockFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lockFd >= 0);
    if (targetLocked)
        QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    const AtomicWriteResult result = AtomicFile::write(path, "B", true);
    ::close(lockFd);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.backupAttempted && result.backupOk && result.warning.isEmpty());
    QCOMPARE(contents(path), QByteArray("B"));
    QCOMPARE(contents(AtomicFile::backupPath(path)), previous);

    struct stat bak {}, now {};
    QCOMPARE(::stat(QFile::encodeName(AtomicFile::backupPath(path)).constData(), &bak), 0);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
    QVERIFY(now.st_ino != before.st_ino);
    QCOMPARE(bak.st_ino == before.st_ino, !targetLocked);
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             QStringList({"scene.json", "scene.json.bak"}));
}

void TestAtomicFile::failedBackupStillWrites()
{
    const QString path = m_dir + "/scene.json";
    put(path, "A");
    // A directory in the .bak's place cannot be removed or overwritten by a file copy.
    QVERIFY(QDir().mkpath(AtomicFile::backupPath(path) + "/inside"));

    const AtomicWriteResult result = AtomicFile::write(path, "B", true);
    QVERIFY(result.ok);
    QVERIFY(result.backupAttempted);
    QVERIFY(!result.backupOk);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.warning,
             QStringLiteral("上一版备份失败（scene.json.bak），本次保存没有 .bak 可回退"));
    QCOMPARE(contents(path), QByteArray("B"));
    QVERIFY(QFileInfo(AtomicFile::backupPath(path)).isDir());
}

void TestAtomicFile::failuresLeaveTargetUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedError"); // exact, or a prefix ending in "："

    QTest::newRow("empty path") << "empty" << "写入路径为空";
    QTest::newRow("parent is a file") << "parentIsFile" << "无法创建目录：";
    QTest::newRow("path is a directory") << "pathIsDirectory" << "无法写入文件：";
    // /proc accepts no new files, not even from root, unlike a chmod-ed directory.
    QTest::newRow("directory refuses new files") << "readOnlyDir" << "无法写入文件：";
}

void TestAtomicFile::failuresLeaveTargetUntouched()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedError);

    QString path;
    if (kind == "parentIsFile") {
        put(m_dir + "/blocker", "I am a file");
        path = m_dir + "/blocker/sub/scene.json";
    } else if (kind == "pathIsDirectory") {
        path = m_dir + "/scene.json";
        put(path + "/kept.txt", "inside");
        put(AtomicFile::backupPath(path), "older");
    } else if (kind == "readOnlyDir") {
        path = QStringLiteral("/proc/korvantis-atomic-test.json");
    }

    const AtomicWriteResult result = AtomicFile::write(path, "new content", true);
    QVERIFY(!result.ok);
    if (expectedError.endsWith(QStringLiteral("：")))
        QVERIFY2(result.error.startsWith(expectedError) && result.error.size() > expectedError.size(),
                 qPrintable(result.error));
    else
        QCOMPARE(result.error, expectedError);

    if (kind == "parentIsFile") {
        QCOMPARE(result.error, QStringLiteral("无法创建目录：%1").arg(m_dir + "/blocker/sub"));
        QCOMPARE(contents(m_dir + "/blocker"), QByteArray("I am a file"));
    } else if (kind == "pathIsDirectory") {
        // Neither the directory nor the existing .bak is treated as a previous version.
        QVERIFY(!result.backupAttempted);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(contents(path + "/kept.txt"), QByteArray("inside"));
        QCOMPARE(contents(AtomicFile::backupPath(path)), QByteArray("older"));
    } else if (kind == "readOnlyDir") {
        QVERIFY(!QFile::exists(path));
    }
}

void TestAtomicFile::incompleteWriteKeepsOldContent()
{
    const QString path = m_dir + "/scene.json";
    put(path, "old content");
    const QByteArray big(1 << 20, 'x');
    AtomicWriteResult result;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        result = AtomicFile::write(path, big, false);
    }
    QVERIFY(!result.ok);
    // The device's own reason follows the prefix.
    QVERIFY2(result.error.startsWith(QStringLiteral("写入内容不完整：")) && result.error.size() > 8,
             qPrintable(result.error));
    QCOMPARE(contents(path), QByteArray("old content"));
    // The temporary file was discarded.
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({"scene.json"}));
}

void TestAtomicFile::failedWriteKeepsTheBackup()
{
    // The previous file fits under the limit, so its copy succeeds; the new content does not.
    const QString path = m_dir + "/scene.json";
    const QString bak = AtomicFile::backupPath(path);
    put(path, "old content");
    put(bak, "older content");
    AtomicWriteResult result;
    {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        result = AtomicFile::write(path, QByteArray(1 << 20, 'x'), true);
    }
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(QStringLiteral("写入内容不完整：")), qPrintable(result.error));
    // The .bak was not replaced by a copy of a file that did not change.
    QVERIFY(result.backupAttempted);
    QVERIFY(!result.backupOk);
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(contents(path), QByteArray("old content"));
    QCOMPARE(contents(bak), QByteArray("older content"));
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             QStringList({"scene.json", "scene.json.bak"}));
}

void TestAtomicFile::streamedContent_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("written") << QStringLiteral("written");
    QTest::newRow("refused by the producer") << QStringLiteral("refused");
    QTest::newRow("refused by the device") << QStringLiteral("full");
}

// Content produced piece by piece: on success the file is the pieces in order and the old
// version moves to the ".bak"; a refusal from either side leaves both files and no temporary.
void TestAtomicFile::streamedContent()
{
    QFETCH(QString, outcome);
    const QString path = m_dir + "/scene.json";
    const QString bak = AtomicFile::backupPath(path);
    put(path, "old content");
    put(bak, "older content");

    QByteArray expected;
    QList<bool> accepted;
    const AtomicContent content = [&](const AtomicAppend &append, QString *error) {
        for (int i = 0; i < 40; ++i) {
            const QByteArray piece = QByteArray(i * 4096, char('a' + i % 26)) + "|";
            expected += piece;
            accepted.append(append(piece.constData(), piece.size()));
        }
        if (outcome == "refused") {
            *error = QStringLiteral("不写了");
            return false;
        }
        return true;
    };
    AtomicWriteResult result;
    if (outcome == "full") {
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        result = AtomicFile::write(path, content, true);
    } else {
        result = AtomicFile::write(path, content, true);
    }
    QCOMPARE(result.ok, outcome == "written");
    if (outcome == "written") {
        QVERIFY(!accepted.contains(false));
        QCOMPARE(contents(path), expected);
        QCOMPARE(contents(bak), QByteArray("old content"));
        QVERIFY(result.backupOk);
    } else {
        if (outcome == "refused") {
            QCOMPARE(result.error, QStringLiteral("不写了"));
            QVERIFY(!accepted.contains(false));
        } else {
            QVERIFY2(result.error.startsWith(QStringLiteral("写入内容不完整：")),
                     qPrintable(result.error));
            // Once the device refused, every later piece is refused too.
            const qsizetype firstRefused = accepted.indexOf(false);
            QVERIFY(firstRefused > 0);
            QVERIFY(!accepted.mid(firstRefused).contains(true));
        }
        QCOMPARE(contents(path), QByteArray("old content"));
        QCOMPARE(contents(bak), QByteArray("older content"));
        QVERIFY(!result.backupOk);
        QVERIFY(result.warning.isEmpty());
    }
    QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden),
             QStringList({"scene.json", "scene.json.bak"}));
}

void TestAtomicFile::leftoversOfInterruptedWrites_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << QStringLiteral("scene.json");
    // Brackets and blanks are no wildcard pattern to the clean-up.
    QTest::newRow("brackets and blanks") << QStringLiteral("场景 [1].json");
}

void TestAtomicFile::leftoversOfInterruptedWrites()
{
    QFETCH(QString, name);
    const QString path = m_dir + "/" + name;
    put(path, "A");

    // What a write killed before its renames leaves: the new content and the .bak's copy.
    const QStringList ours = {name + ".krtmp-ab12cd", name + ".bak.krtmp-0z9y8x"};
    // Files the program did not make, however alike.
    const QStringList foreign = {
        name + ".AbC123",         // another program's temporary name
        name + ".krtmp-AB12CD",   // letters outside the program's alphabet
        name + ".krtmp-ab12cde",  // one character too many
        name + ".krtmp-ab12c",    // one too few
        name + ".krtmp-ab12cd.json",
        "x" + name + ".krtmp-ab12cd", // another file's
    };
    for (const QString &leftover : ours + foreign)
        put(m_dir + "/" + leftover, "left behind");
    // Named like leftovers, but a directory, a symbolic link and the file of a write that is
    // still running (it holds its lock).
    const QString directory = name + ".krtmp-dir000";
    QVERIFY(QDir().mkpath(m_dir + "/" + directory + "/inside"));
    const QString link = name + ".krtmp-lnk000";
    QVERIFY(QFile::link(m_dir + "/" + foreign.first(), m_dir + "/" + link));
    const QString held = name + ".krtmp-held00";
    put(m_dir + "/" + held, "being written");
    const int heldFd = ::open(QFile::encodeName(m_dir + "/" + held).constData(), O_RDONLY);
    QVERIFY(heldFd >= 0);
    QCOMPARE(::flock(heldFd, LOCK_EX), 0);

    const AtomicWriteResult result = AtomicFile::write(path, "B", true);
    QVERIFY2(result.ok, qPrintable(result.error));
    QStringList expected = foreign + QStringList{name, name + ".bak", directory, link, held};
    expected.sort();
    QStringList present = QDir(m_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                | QDir::NoDotAndDotDot);
    present.sort();
    QCOMPARE(present, expected);
    QCOMPARE(contents(m_dir + "/" + foreign.first()), QByteArray("left behind"));
    QCOMPARE(contents(path), QByteArray("B"));
    QCOMPARE(contents(AtomicFile::backupPath(path)), QByteArray("A"));

    // Once that write is gone, its file is a leftover too.
    ::close(heldFd);
    AtomicFile::removeLeftovers(path);
    QVERIFY(!QFileInfo::exists(m_dir + "/" + held));
    QVERIFY(QFileInfo(m_dir + "/" + directory).isDir());
    QVERIFY(QFileInfo(m_dir + "/" + link).isSymLink());
}

void TestAtomicFile::replacementKeepsLinkAndPermissions()
{
    const auto modeOf = [](const QString &path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                         : -1;
    };
    const QString real = m_dir + "/real.json";
    const QString link = m_dir + "/link.json";
    put(real, "A");
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QVERIFY(QFile::link(real, link));

    const AtomicWriteResult result = AtomicFile::write(link, "B", true);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(real), QByteArray("B"));
    QCOMPARE(modeOf(real), 0640);
    QCOMPARE(contents(AtomicFile::backupPath(link)), QByteArray("A"));
    QCOMPARE(modeOf(AtomicFile::backupPath(link)), 0640);
}

void TestAtomicFile::readResults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("errorPrefix");

    QTest::newRow("content") << "content" << true << QByteArray("a\0b\n", 4) << QString();
    QTest::newRow("empty file") << "empty" << true << QByteArray() << QString();
    QTest::newRow("missing") << "missing" << false << QByteArray() << "无法打开文件：";
    QTest::newRow("directory") << "directory" << false << QByteArray() << "无法打开文件：";
    // Opens, then every read fails (address 0 is never mapped).
    QTest::newRow("read error") << "readError" << false << QByteArray() << "读取失败：";
}

void TestAtomicFile::readResults()
{
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    QFETCH(QString, errorPrefix);

    QString path = m_dir + "/file.bin";
    if (kind == "content" || kind == "empty")
        put(path, data);
    else if (kind == "directory")
        path = m_dir;
    else if (kind == "readError")
        path = QStringLiteral("/proc/self/mem");

    QByteArray out("stale");
    QString error;
    QCOMPARE(AtomicFile::read(path, out, &error), ok);
    if (ok) {
        QCOMPARE(out, data);
        QVERIFY(error.isEmpty());
    } else {
        QVERIFY2(error.startsWith(errorPrefix) && error.size() > errorPrefix.size(),
                 qPrintable(error));
        QVERIFY(!AtomicFile::read(path, out, nullptr)); // a null error pointer is fine
    }
}

void TestAtomicFile::pathsAndExistence()
{
    QCOMPARE(AtomicFile::backupPath("/m/scene.json"), QStringLiteral("/m/scene.json.bak"));
    QCOMPARE(AtomicFile::backupPath("scene"), QStringLiteral("scene.bak"));
    put(m_dir + "/f", "x");
    QVERIFY(AtomicFile::exists(m_dir + "/f"));
    QVERIFY(AtomicFile::exists(m_dir));
    QVERIFY(!AtomicFile::exists(m_dir + "/none"));
    QVERIFY(!AtomicFile::exists(QString()));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomic_file.moc"

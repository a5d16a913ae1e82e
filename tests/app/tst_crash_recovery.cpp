// A crash as the user lives it: the real executable under the test display, driven with real
// key presses (xdotool) in a fresh home that autosaves every 30 s. An object is added from the
// menu, duplicated and renamed from the keyboard; once the snapshot is on disk the program is
// killed (SIGKILL). The next start with the same home offers the snapshot: restored and saved
// through Ctrl+S and the save dialog, the saved scene holds the edited objects and the
// snapshot is gone; discarded, the snapshot is gone and the history says so.
#include "common/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Runs xdotool; its standard output, trimmed (empty on failure).
QString xdotool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(200);
    }
    return true;
}

// The first visible window whose title matches the pattern, or an empty id.
QString findWindow(const QString &titlePattern, int timeoutMs = 30000)
{
    QString id;
    waitUntil(
        [&] {
            id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), titlePattern})
                     .section(QLatin1Char('\n'), 0, 0);
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

// Gives the window the input focus and presses the keys in order (XTEST, as a keyboard does).
bool keys(const QString &window, const QStringList &sequence)
{
    if (QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) != 0)
        return false;
    QTest::qWait(150);
    for (const QString &key : sequence) {
        if (QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("--delay"),
                               QStringLiteral("80"), key}) != 0)
            return false;
        QTest::qWait(250);
    }
    return true;
}

bool typeText(const QString &text)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("type"), QStringLiteral("--delay"),
                              QStringLiteral("40"), text}) == 0;
}

QStringList snapshotsIn(const QString &home)
{
    return QDir(home + QStringLiteral("/data/recovery"))
        .entryList({QStringLiteral("recovery-*.json")}, QDir::Files);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void collectNames(const QJsonArray &nodes, QStringList &names)
{
    for (const QJsonValue &value : nodes) {
        const QJsonObject node = value.toObject();
        names.append(node.value(QStringLiteral("name")).toString());
        collectNames(node.value(QStringLiteral("children")).toArray(), names);
    }
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void crashThenStartAgain_data();
    void crashThenStartAgain();

private:
    // Starts the program on the home; false when it does not keep running.
    bool start(const QString &home);
    QProcess *process = nullptr;
};

void TestCrashRecovery::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (scripts/setup.sh installs it)");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test display (xvfb-run)");
}

void TestCrashRecovery::cleanup()
{
    if (process) {
        process->kill();
        process->waitForFinished(10000);
        delete process;
        process = nullptr;
    }
}

bool TestCrashRecovery::start(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));   // the real display, GL included
    env.remove(QStringLiteral("KORVANTIS_HOME"));
    kr::test::skipLeakCheckUnderSanitizers(env);
    // Right after a killed client the test display sometimes refuses the next connection
    // (seen under load: "could not connect to display"); the program then ends at once and is
    // started again. Any other early end is a failure.
    for (int attempt = 0; attempt < 5; ++attempt) {
        delete process;
        process = new QProcess;
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(KORVANTIS_EXE), {QStringLiteral("--home"), home});
        if (!process->waitForStarted(20000))
            return false;
        if (!process->waitForFinished(2000))
            return true;
        const QByteArray output = process->readAllStandardError();
        if (!output.contains("could not connect to display")) {
            qWarning("the program ended at start: %s", output.constData());
            return false;
        }
        qInfo("the display refused the program's connection; starting it again");
        QTest::qWait(1500);
    }
    return false;
}

void TestCrashRecovery::crashThenStartAgain_data()
{
    QTest::addColumn<bool>("restore");
    QTest::newRow("restore and save") << true;
    QTest::newRow("discard") << false;
}

void TestCrashRecovery::crashThenStartAgain()
{
    QFETCH(bool, restore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    // The shortest autosave interval; the tutorial counts as seen so nothing opens over the view.
    QVERIFY(QDir().mkpath(home + QStringLiteral("/config/Korvantis")));
    QFile ini(home + QStringLiteral("/config/Korvantis/Korvantis.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[recovery]\nautosaveInterval=30\n\n[tutorial]\nseen=true\n");
    ini.close();

    // ---- first run: edit, wait for the snapshot, crash --------------------------------------
    QVERIFY(start(home));
    const QString mainWindow = findWindow(QStringLiteral("^Korvantis — "));
    QVERIFY2(!mainWindow.isEmpty(), "the main window did not appear");
    QTest::qWait(800);   // past the start-up check, which finds nothing in a fresh home
    // Add a cube from the Add menu (its first entry) with the dialog's defaults, duplicate it,
    // rename the duplicate.
    QVERIFY(keys(mainWindow, {QStringLiteral("alt+a"), QStringLiteral("Return")}));
    const QString addDialog = findWindow(QStringLiteral("^添加 立方体$"));
    QVERIFY2(!addDialog.isEmpty(), "the cube's parameter dialog did not appear");
    QVERIFY(keys(addDialog, {QStringLiteral("Return")}));
    QTest::qWait(300);
    QVERIFY(keys(mainWindow, {QStringLiteral("ctrl+d"), QStringLiteral("F2")}));
    QVERIFY(typeText(QStringLiteral("RecoveredBox")));
    QVERIFY(keys(mainWindow, {QStringLiteral("Return")}));

    QString snapshot;
    QVERIFY2(waitUntil(
                 [&] {
                     const QStringList files = snapshotsIn(home);
                     if (files.size() != 1)
                         return false;
                     snapshot = home + QStringLiteral("/data/recovery/") + files.first();
                     return readAll(snapshot).contains("RecoveredBox");
                 },
                 90000),
             "no snapshot with the renamed object was written");
    process->kill();
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(snapshot));

    // ---- second run: the offer ---------------------------------------------------------------
    QVERIFY(start(home));
    const QString question = findWindow(QStringLiteral("^恢复上次未保存的修改$"));
    QVERIFY2(!question.isEmpty(), "the recovery question did not appear");
    // "恢复" is the default button; Tab moves to "丢弃快照", Space presses it.
    QVERIFY(keys(question, restore ? QStringList{QStringLiteral("Return")}
                                   : QStringList{QStringLiteral("Tab"), QStringLiteral("space")}));

    const QString restarted = findWindow(QStringLiteral("^Korvantis — "));
    QVERIFY(!restarted.isEmpty());
    if (restore) {
        QTest::qWait(500);
        QVERIFY(keys(restarted, {QStringLiteral("ctrl+s")}));
        const QString saveDialog = findWindow(QStringLiteral("^另存 Korvantis 场景$"));
        QVERIFY2(!saveDialog.isEmpty(), "Ctrl+S on the restored untitled scene asked for no name");
        const QString target = dir.filePath(QStringLiteral("restored.json"));
        QVERIFY(keys(saveDialog, {QStringLiteral("ctrl+a")}));
        QVERIFY(typeText(target));
        QVERIFY(keys(saveDialog, {QStringLiteral("Return")}));
        QVERIFY2(waitUntil([&] { return QFile::exists(target); }, 30000), "nothing was saved");

        QJsonParseError error;
        const QJsonDocument saved = QJsonDocument::fromJson(readAll(target), &error);
        QVERIFY2(saved.isObject(), qPrintable(error.errorString()));
        QStringList names;
        collectNames(saved.object().value(QStringLiteral("nodes")).toArray(), names);
        // The default cube, the added one and its renamed duplicate.
        QCOMPARE(names.size(), 3);
        QVERIFY2(names.contains(QStringLiteral("RecoveredBox")), qPrintable(names.join(", ")));
        // Saving deletes the snapshot.
        QVERIFY(waitUntil([&] { return snapshotsIn(home).isEmpty(); }, 10000));
    } else {
        QVERIFY2(waitUntil([&] { return snapshotsIn(home).isEmpty(); }, 20000),
                 "the discarded snapshot is still there");
    }

    const QByteArray history = readAll(home + QStringLiteral("/data/history.jsonl"));
    QVERIFY2(history.contains(restore ? QByteArray("\"kind\":\"recover\"")
                                      : QByteArray("用户丢弃恢复快照")),
             history.constData());

    // A clean quit (the document is saved or untouched, so nothing asks).
    QVERIFY(keys(restarted, {QStringLiteral("ctrl+q")}));
    // The program may have ended while the key helper waited (then there is nothing to wait for).
    QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(30000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
    QCOMPARE(snapshotsIn(home), QStringList());
}

QTEST_GUILESS_MAIN(TestCrashRecovery)
#include "tst_crash_recovery.moc"

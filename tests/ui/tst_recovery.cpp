// Autosave and crash recovery in the real main window: what a tick writes and shows, the pill's
// tones, the start-up offer of the newest readable snapshot, restore and discard, and the
// timer's path through the autosave thread (gestures, writes in flight, saves and shutdown).
#include "common/ModalAnswer.h"
#include "common/SceneDump.h"
#include "geometry/Primitives.h"
#include "io/SceneIO.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/OperationHistory.h"
#include "services/RecoveryStore.h"
#include "services/SettingsStore.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace kr;

namespace {

// Asked of AppPaths on each call and not kept, so it follows the KORVANTIS_HOME that main() sets
// before a test runs.
QString recoveryDir() { return AppPaths::recoveryDir(); }

// Plain files only, sorted by name. A folder that does not exist gives an empty list too, so a
// comparison with QStringList() holds whether the folder is empty or was never made.
QStringList snapshotFiles()
{
    return QDir(recoveryDir()).entryList(QDir::Files, QDir::Name);
}

// A scene of `count` cubes named after `tag`, so the snapshot it goes into is recognisable.
void fillScene(Scene &scene, const QString &tag, int count)
{
    // Lets a caller reuse one Scene for several files: in startupOffersNewestReadable the third
    // file must hold 3 cubes, not the 1 + 2 + 3 = 6 that would pile up without this.
    scene.clearAll();
    for (int i = 0; i < count; ++i)
        scene.createMeshNode(QStringLiteral("%1 %2").arg(tag).arg(i), makeCube(CubeParams()),
                             QString());
}

// Writes an envelope by hand (the way an older writer or another version would), so the time
// of writing, the format version and the program version are the test's to choose.
QString writeEnvelope(const QString &fileName, const QDateTime &savedAt, const QString &source,
                      const Scene &scene, int version = 1,
                      const QString &appVersion = QStringLiteral("0.9.0"))
{
    // QFile::open does not create folders. mkpath also succeeds when the folder is already there,
    // so several envelopes can be written in a row.
    QDir().mkpath(recoveryDir());
    const QJsonObject envelope{
        {QStringLiteral("format"), QStringLiteral("Korvantis.Recovery")},
        {QStringLiteral("version"), version},
        {QStringLiteral("savedAt"), savedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("sourcePath"), source},
        {QStringLiteral("documentKey"), QFileInfo(fileName).completeBaseName()},
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("scene"), SceneIO::toJson(scene)},
    };
    const QString path = recoveryDir() + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(envelope).toJson(QJsonDocument::Compact)) < 0)
        return QString();
    // An empty string means failure, otherwise the full path. The QFile closes as it goes out of
    // scope, so the bytes are on disk before the caller builds the window that reads them.
    return path;
}

// Puts the bytes down unchecked, for files that must not parse or must lack a field. The time is a
// parameter because damaged bytes hold no readable save time by which to tell an older file from a
// newer one. Returns the path, or an empty string on failure.
QString writeRaw(const QString &fileName, const QByteArray &bytes, const QDateTime &modified)
{
    QDir().mkpath(recoveryDir());
    const QString path = recoveryDir() + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    // QFile sets file times only while the file is open, so this has to come before the return
    // closes it.
    file.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

// Counts polish() calls on one widget; installed as that widget's own style.
class PolishCounter : public QProxyStyle
{
public:
    // The target is only compared by address and is not owned.
    explicit PolishCounter(const QWidget *target) : m_target(target) {}
    using QProxyStyle::polish;
    void polish(QWidget *widget) override
    {
        // The style may be asked to polish other widgets as well; only calls for the target count.
        // Every call is passed on below, so the label still gets its normal polish.
        if (widget == m_target)
            ++count;
        QProxyStyle::polish(widget);
    }
    int count = 0;

private:
    const QWidget *m_target;
};

// Presses a named button of a message box and keeps what it showed.
struct SeenBox {
    QString title;
    QString text;
    QString informative;
    // Labels in the order buttons() gives them; tests compare the whole list, so a reordered or
    // extra button shows up.
    QStringList buttons;
};

// Build the answer before the call that opens the box: a modal box runs its own event loop, so
// nothing after that call executes until the box is closed. The caller keeps the returned object
// alive, and `seen`, held by pointer, must outlive it. The button label is copied.
std::unique_ptr<test::ModalAnswer> answerBox(SeenBox *seen, const QString &button)
{
    return std::make_unique<test::ModalAnswer>([seen, button](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->informative = box->informativeText();
            for (QAbstractButton *b : box->buttons())
                seen->buttons.append(b->text());
        }
        // Pressed last, after everything is read, because the press closes the box. A modal that
        // is no QMessageBox gets the press too but leaves `seen` empty, which the text comparisons
        // then report.
        test::ModalAnswer::pressButton(modal, button);
    });
}

} // namespace

// Each test goes the same way: init() empties the data folder, the test sets preferences and
// plants files, openWindow() builds the window and runs its start-up check, and the results are
// read from the pill, the recovery folder and the history file. Preferences and files that the
// start-up check should see must be in place before openWindow(), and so must the answer to any
// box it may show.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tick_data();
    void tick();
    void failedWriteIsReported_data();
    void failedWriteIsReported();
    void timerPillFollowsSettings_data();
    void timerPillFollowsSettings();
    void pillRepolishesOncePerTone();

    void startupOffersNewestReadable_data();
    void startupOffersNewestReadable();
    void unreadableSnapshotsWarnOnce_data();
    void unreadableSnapshotsWarnOnce();
    void noCheckWithRecoveryOff();
    void ownSnapshotIsNotOffered();
    void restore_data();
    void restore();
    void failedRestoreLeavesDocument();

    void timerTickWaitsForMouseGesture_data();
    void timerTickWaitsForMouseGesture();
    void closeDropsTickWaitingForGesture();
    void timerTickDuringWriteRunsAfterIt();
    void clearWaitsForWriteInFlight();
    void shutdownDuringWriteLeavesCompleteSnapshot();
    void saveRemovesSnapshot();

private:
    // Builds the window and lets the start-up check (260 ms) run.
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        // Waits 300 ms in all. The event loop runs during the wait, so the start-up check and its
        // message box happen inside this call.
        waitPast(260);
    }
    // Runs the event loop until a single-shot timer has fired, 40 ms later than asked so that
    // timers due at `ms` get their turn first: 260 becomes 300. The long limit leaves room for a
    // modal box or a slow machine.
    static void waitPast(int ms)
    {
        bool fired = false;
        QTimer::singleShot(ms + 40, [&fired] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 60000);
    }
    // The status bar's pill: the tutorial card on the viewport has a "statusPill" too.
    QLabel *pill() const
    {
        return window->statusBar()->findChild<QLabel *>(QStringLiteral("statusPill"));
    }
    // A property that was never set reads as an empty string, so the neutral tone compares equal
    // to QString() whether or not a tone was set before.
    QString pillKind() const { return pill()->property("kind").toString(); }
    // Adds one cube through an undo command (the document becomes modified).
    void edit(const QString &name, const Mesh &mesh = makeCube(CubeParams()))
    {
        // Pushing a command runs its redo at once, so on return the node is in the scene and the
        // undo stack is no longer clean. The stack owns the command.
        Scene *scene = window->document();
        window->undo()->push(new AddNodeCommand(scene, scene->makeMeshNode(name, mesh, QString()),
                                                QString(), -1, true, QStringLiteral("添加")));
    }
    // Reads the file afresh through its own OperationHistory, so it sees what the window has put
    // on disk. The tests count on tail(0) giving the entries there are, not zero of them.
    static QList<HistoryEntry> historyEntries()
    {
        return OperationHistory(AppPaths::historyFile()).tail(0);
    }
    // The snapshot on disk loaded into a fresh scene, or nullptr.
    static std::unique_ptr<Scene> loadSnapshot(const QString &key, RecoveryInfo *info = nullptr)
    {
        // `key` is the file name without its "recovery-" prefix and ".json" ending. The scene is
        // new for every call, so nodes found in it can only have come from the file.
        auto scene = std::make_unique<Scene>();
        if (!RecoveryStore(recoveryDir(), key).load(*scene, info))
            return nullptr;
        return scene;
    }
    static bool hasNodeNamed(const Scene &scene, const QString &name)
    {
        for (const SceneNodePtr &node : scene.allNodes())
            if (node->name == name)
                return true;
        return false;
    }

    // Held by pointer so that a test can destroy the window at a moment of its choosing, as
    // shutdownDuringWriteLeavesCompleteSnapshot does while a write runs.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SettingsStore> settings;
};

// Runs before every data row as well as every plain test. All of them share the one home folder
// made in main(), so snapshots and history left by one row would otherwise be offered to, or
// counted in, the next.
void TestRecovery::init()
{
    QDir(AppPaths::dataDir()).removeRecursively();
    QDir().mkpath(AppPaths::dataDir());
    settings = std::make_unique<SettingsStore>();
    settings->resetToDefaults();
    settings->setTutorialSeen(true);
}

// The window goes first, while the settings object still exists. Resetting a window that the test
// has already destroyed does nothing.
void TestRecovery::cleanup()
{
    window.reset();
    settings.reset();
}

// ---- the tick ---------------------------------------------------------------------------------

void TestRecovery::tick_data()
{
    QTest::addColumn<bool>("autosave");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<bool>("timer");   // the timer's path (autosave thread) or a direct call
    // A pattern and not a fixed text, because a successful write shows the time of day.
    QTest::addColumn<QString>("pillPattern");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("written");
    // Every case runs on both paths, which gives eight rows. The two paths must end in the same
    // pill, tone and files; they differ only in when the result arrives.
    for (const bool timer : {false, true}) {
        const char *path = timer ? "timer" : "direct";
        QTest::addRow("%s: no changes", path)
            << true << true << false << timer << QStringLiteral("^自动保存：无未保存修改$")
            << QString() << false;
        // Off, the tick leaves the pill as construction left it.
        QTest::addRow("%s: autosave off", path)
            << false << true << true << timer << QStringLiteral("^自动保存：等待修改$")
            << QString() << false;
        // Either preference alone stops the write: this row has autosave on and recovery off, the
        // one before it the reverse, and both have an edit waiting to be saved.
        QTest::addRow("%s: recovery off", path)
            << true << false << true << timer << QStringLiteral("^自动保存：等待修改$")
            << QString() << false;
        QTest::addRow("%s: after an edit", path)
            << true << true << true << timer
            << QStringLiteral("^已自动保存 \\d\\d:\\d\\d:\\d\\d$") << QStringLiteral("ok") << true;
    }
}

// Preferences are set before the window is built and the edit is made after the start-up check, so
// the tick is the only thing that can change the pill or write a file.
void TestRecovery::tick()
{
    QFETCH(bool, autosave);
    QFETCH(bool, recovery);
    QFETCH(bool, modified);
    QFETCH(bool, timer);
    QFETCH(QString, pillPattern);
    QFETCH(QString, kind);
    QFETCH(bool, written);
    settings->setAutosaveEnabled(autosave);
    settings->setRecoveryEnabled(recovery);
    openWindow();
    if (modified)
        edit(QStringLiteral("自动保存对象"));
    // Taken after the edit, to show that the timer's tick returns without having touched the text.
    const QString before = pill()->text();

    if (timer) {
        window->autosaveFromTimer();
        if (written) {
            // The outcome of a write arrives through the event loop, never inside the tick.
            QCOMPARE(pill()->text(), before);
            // Runs the event loop until the autosave thread's result has been delivered and shown.
            QTRY_VERIFY(QRegularExpression(pillPattern).match(pill()->text()).hasMatch());
        } else {
            // No event marks a write that does not happen, so the row waits a while for an
            // unwanted one to show itself.
            waitPast(100);
        }
    } else {
        // The direct call writes and updates the pill before it returns, so the checks below need
        // no wait.
        window->onAutosaveTick();
    }

    QVERIFY2(QRegularExpression(pillPattern).match(pill()->text()).hasMatch(),
             qPrintable(pill()->text()));
    QCOMPARE(pill()->toolTip(), pill()->text());
    QCOMPARE(pillKind(), kind);
    if (!written) {
        QCOMPARE(snapshotFiles(), QStringList());
        return;
    }
    // One file, the document's own, holding the edit; a success leaves no history entry.
    QCOMPARE(snapshotFiles().size(), 1);
    // Nine characters is the length of "recovery-": "recovery-untitled-00000001.json" has the base
    // name "recovery-untitled-00000001", which leaves the key "untitled-00000001".
    const QString key = QFileInfo(snapshotFiles().first()).completeBaseName().mid(9);
    RecoveryInfo info;
    const std::unique_ptr<Scene> snapshot = loadSnapshot(key, &info);
    QVERIFY(snapshot);
    QVERIFY(hasNodeNamed(*snapshot, QStringLiteral("自动保存对象")));
    // The start-up document's one node plus the edit makes 2; a snapshot holding only the changed
    // node would fail here.
    QCOMPARE(snapshot->allNodes().size(), window->document()->allNodes().size());
    // The document was never saved, so the snapshot names no source file.
    QCOMPARE(info.sourcePath, QString());
    QVERIFY(historyEntries().isEmpty());
}

void TestRecovery::failedWriteIsReported_data()
{
    QTest::addColumn<bool>("timer");
    QTest::newRow("direct") << false;
    QTest::newRow("timer") << true;
}

// Both paths must report a failure alike: a warning in the log, the error tone on the pill and
// exactly one history entry carrying the reason.
void TestRecovery::failedWriteIsReported()
{
    QFETCH(bool, timer);
    // A file where the recovery folder belongs: the folder cannot be made.
    QFile blocker(recoveryDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    openWindow();
    edit(QStringLiteral("对象"));

    const QString error = QStringLiteral("无法创建目录：%1").arg(recoveryDir());
    // Must be registered before the tick. It hides the expected warning and also demands it: Qt
    // Test fails the test if this exact message never arrives.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Korvantis autosave failed: " + error));
    if (timer) {
        window->autosaveFromTimer();
        QTRY_COMPARE(pill()->text(), QStringLiteral("自动保存失败"));
    } else {
        window->onAutosaveTick();
        QCOMPARE(pill()->text(), QStringLiteral("自动保存失败"));
    }
    QCOMPARE(pillKind(), QStringLiteral("error"));
    const QList<HistoryEntry> entries = historyEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].kind, QStringLiteral("autosave"));
    QCOMPARE(entries[0].target, QString());
    QCOMPARE(entries[0].success, false);
    QCOMPARE(entries[0].durationMs, 0);
    QCOMPARE(entries[0].detail, error);
    QCOMPARE(entries[0].stage, QStringLiteral("写入快照"));
    // The file in the way is still a file: a failed autosave must not delete it to make room for
    // its folder.
    QVERIFY(QFileInfo(recoveryDir()).isFile());
}

void TestRecovery::timerPillFollowsSettings_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("intervalMs");   // 0: the timer is stopped
    QTest::newRow("default") << true << 120 << QStringLiteral("自动保存：每 120 秒") << QString()
                             << 120000;
    // A stored 10 comes out as 30 seconds, in the text and in the timer alike, so intervals have a
    // lower limit.
    QTest::newRow("shortest") << true << 10 << QStringLiteral("自动保存：每 30 秒") << QString()
                              << 30000;
    // The stored interval stays 120 while the timer is off; only the switch stops it.
    QTest::newRow("off") << false << 120 << QStringLiteral("自动保存：已关闭")
                         << QStringLiteral("warn") << 0;
}

void TestRecovery::timerPillFollowsSettings()
{
    QFETCH(bool, enabled);
    QFETCH(int, stored);
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(int, intervalMs);
    openWindow();
    // Construction ends with the waiting text whatever the settings say.
    QCOMPARE(pill()->text(), QStringLiteral("自动保存：等待修改"));
    // The window has no accessor for its autosave timer, so it is picked out by its timer type. If
    // another very coarse timer were added to the window, the last one found would win and this
    // search would need a better mark.
    QList<QTimer *> timers = window->findChildren<QTimer *>();
    QTimer *autosave = nullptr;
    for (QTimer *t : timers)
        if (t->timerType() == Qt::VeryCoarseTimer)
            autosave = t;
    QVERIFY(autosave);

    // As the settings dialog does on acceptance.
    settings->setAutosaveEnabled(enabled);
    settings->setAutosaveIntervalSeconds(stored);
    // New preferences take effect on the running window through this call. Text, tone and timer
    // are checked straight after it, so it has to set all three before it returns.
    window->startAutosaveTimer();
    QCOMPARE(pill()->text(), text);
    QCOMPARE(pillKind(), kind);
    // Off means a stopped timer, not one with interval 0, which Qt would fire on every pass of the
    // event loop. The interval of a stopped timer is not checked.
    QCOMPARE(autosave->isActive(), intervalMs > 0);
    if (intervalMs > 0)
        QCOMPARE(autosave->interval(), intervalMs);
}

// Polishing makes the style read the "kind" property again, which is needed when the tone changes
// and wasted when only the text does. Five updates below change the tone three times: neutral to
// ok, ok to error, error to neutral.
void TestRecovery::pillRepolishesOncePerTone()
{
    openWindow();
    QLabel *label = pill();
    auto *counter = new PolishCounter(label);
    // QWidget::setStyle does not take ownership, so the label is made the parent and deletes the
    // counter with itself.
    counter->setParent(label);
    label->setStyle(counter);
    // Read after setStyle, because installing a style polishes the widget too; the checks count
    // from here.
    const int start = counter->count;

    window->updateAutosavePill(QStringLiteral("甲"), QStringLiteral("ok"));
    QCOMPARE(counter->count, start + 1);
    window->updateAutosavePill(QStringLiteral("乙"), QStringLiteral("ok"));
    QCOMPARE(counter->count, start + 1);
    QCOMPARE(label->text(), QStringLiteral("乙"));
    QCOMPARE(label->toolTip(), QStringLiteral("乙"));
    window->updateAutosavePill(QStringLiteral("丙"), QStringLiteral("error"));
    QCOMPARE(counter->count, start + 2);
    // Only the first of these two changes the tone, from error to neutral, so together they add
    // one polish.
    window->updateAutosavePill(QStringLiteral("丁"), QString());
    window->updateAutosavePill(QStringLiteral("戊"), QString());
    QCOMPARE(counter->count, start + 3);
    QCOMPARE(pillKind(), QString());
}

// ---- the start-up check -------------------------------------------------------------------

void TestRecovery::startupOffersNewestReadable_data()
{
    // Files are written oldest first; `offered` is the index of the one offered, `kinds` says
    // what each file is: v valid, n newer format version, d damaged, l legacy file.
    QTest::addColumn<QString>("kinds");
    // The expected box follows from this index: with 2, it must name /work/doc2.json and 3 nodes.
    QTest::addColumn<int>("offered");
    QTest::newRow("two valid: the newer") << QStringLiteral("vv") << 1;
    QTest::newRow("three valid: the newest") << QStringLiteral("vvv") << 2;
    // A newer file that cannot be read must not hide an older one that can: the check passes over
    // it and offers index 0. The row after this does the same with a damaged file.
    QTest::newRow("newest from a newer format version") << QStringLiteral("vn") << 0;
    QTest::newRow("newest damaged") << QStringLiteral("vd") << 0;
    QTest::newRow("only the legacy file") << QStringLiteral("l") << 0;
}

// Plants one file per letter, each with its own time, source path and node count, so the text of
// the box tells which was chosen. It then discards the offer and checks that only that file is
// gone.
void TestRecovery::startupOffersNewestReadable()
{
    QFETCH(QString, kinds);
    QFETCH(int, offered);
    // An hour back, with the files one minute apart, so no file lies in the future and the order
    // is clear at the seconds shown in the box.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    QStringList paths;
    QList<QDateTime> times;
    Scene source;
    for (int i = 0; i < kinds.size(); ++i) {
        const QDateTime at = base.addSecs(60 * i);
        const QString key = QStringLiteral("untitled-0000000%1").arg(i);
        fillScene(source, QStringLiteral("文档%1").arg(i), i + 1);
        const QString sourcePath = QStringLiteral("/work/doc%1.json").arg(i);
        QString path;
        switch (kinds[i].toLatin1()) {
        case 'v': path = writeEnvelope("recovery-" + key + ".json", at, sourcePath, source); break;
        // The same envelope with format version 2 instead of 1: intact JSON that is refused for
        // its version alone.
        case 'n': path = writeEnvelope("recovery-" + key + ".json", at, sourcePath, source, 2); break;
        // The legacy file differs from the others in its name only, with no "recovery-" prefix and
        // no key in it.
        case 'l': path = writeEnvelope("autosave.korvantis.json", at, sourcePath, source); break;
        default:
            path = writeRaw("recovery-" + key + ".json", "{\"format\":\"Korvantis.Reco", at);
        }
        QVERIFY(!path.isEmpty());
        paths.append(path);
        times.append(at);
    }

    SeenBox seen;
    auto answer = answerBox(&seen, QStringLiteral("丢弃快照"));
    openWindow();
    QTRY_VERIFY(answer->answered());

    QCOMPARE(seen.title, QStringLiteral("恢复上次未保存的修改"));
    QCOMPARE(seen.text, QStringLiteral("Korvantis 上次没有正常退出，发现自动保存的快照。"));
    // The first arg() call fills %1 and %2 together and the second fills %3. The time is shown in
    // whole seconds although the envelope stores milliseconds.
    QCOMPARE(seen.informative,
             QStringLiteral("保存时间：%1\n来源场景：%2\n节点数：%3\n\n恢复后请确认内容并保存到新文件。")
                 .arg(times[offered].toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      QStringLiteral("/work/doc%1.json").arg(offered))
                 .arg(offered + 1));
    QCOMPARE(seen.buttons, (QStringList{QStringLiteral("恢复"), QStringLiteral("丢弃快照")}));

    // Discarding deletes the offered file only; nothing else is offered at this start.
    for (int i = 0; i < paths.size(); ++i)
        QCOMPARE(QFileInfo::exists(paths[i]), i != offered);
    const QList<HistoryEntry> entries = historyEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].kind, QStringLiteral("recover"));
    // A discard records the snapshot's own path as the target, while a restore records the source
    // document, as restore() checks.
    QCOMPARE(entries[0].target, paths[offered]);
    QCOMPARE(entries[0].success, true);
    QCOMPARE(entries[0].detail, QStringLiteral("用户丢弃恢复快照"));
    QCOMPARE(entries[0].stage, QString());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text(),
             QStringLiteral("已丢弃上次的恢复快照"));
    // Watches for a second box. In a row such as "vvv" two readable snapshots are still on disk,
    // and they must wait for a later start.
    test::ModalAnswer none([](QWidget *modal) { test::ModalAnswer::pressButton(modal, {}); }, 600);
    waitPast(700);
    QVERIFY(!none.answered());
    // The document is the start-up one, untouched.
    QVERIFY(!window->isWindowModified());
}

void TestRecovery::unreadableSnapshotsWarnOnce_data()
{
    QTest::addColumn<QByteArray>("older");
    QTest::addColumn<QByteArray>("newer");
    // Well-formed and of the right format, so only its version makes it unreadable. Both files of
    // the row carry the same savedAt, which therefore cannot tell the newer from the older.
    const QByteArray newerVersion =
        "{\"format\":\"Korvantis.Recovery\",\"version\":2,\"savedAt\":\"2026-12-01T10:00:00.000\","
        "\"scene\":{\"nodes\":[]}}";
    QTest::newRow("damaged") << QByteArray("{\"format\":") << QByteArray("not json at all");
    QTest::newRow("newer format version") << newerVersion << newerVersion;
    QTest::newRow("foreign and damaged") << QByteArray("{\"format\":\"Other\",\"scene\":{}}")
                                         << QByteArray("{");
}

// With nothing readable there is no offer, only one warning, and it names the newer file. Unlike a
// discard it deletes nothing and leaves no history entry.
void TestRecovery::unreadableSnapshotsWarnOnce()
{
    QFETCH(QByteArray, older);
    QFETCH(QByteArray, newer);
    const QDateTime now = QDateTime::currentDateTime();
    // The newer file's name sorts first, so a name order would name the wrong one.
    const QString olderPath = writeRaw("recovery-zzz.json", older, now.addSecs(-600));
    const QString newerPath = writeRaw("recovery-aaa.json", newer, now.addSecs(-60));
    QVERIFY(!olderPath.isEmpty() && !newerPath.isEmpty());

    SeenBox seen;
    auto answer = answerBox(&seen, QStringLiteral("OK"));
    openWindow();
    QTRY_VERIFY(answer->answered());
    QCOMPARE(seen.title, QStringLiteral("自动保存快照无法读取"));
    QCOMPARE(seen.text, QStringLiteral("检测到上次运行留下的自动保存快照，但内容无法解析。\n文件：recovery-aaa.json\n\n"
                                       "它不会被自动删除，可在“首选项”中查看目录后手动处理。"));
    QCOMPARE(seen.buttons.size(), 1);

    // There are two unreadable files, so a warning for each would show up here as a second box.
    test::ModalAnswer none([](QWidget *modal) { test::ModalAnswer::pressButton(modal, {}); }, 600);
    waitPast(700);
    QVERIFY(!none.answered());
    QVERIFY(QFileInfo::exists(olderPath));
    QVERIFY(QFileInfo::exists(newerPath));
    QVERIFY(historyEntries().isEmpty());
}

void TestRecovery::noCheckWithRecoveryOff()
{
    Scene source;
    fillScene(source, QStringLiteral("文档"), 2);
    // Perfectly readable: with recovery on, this snapshot would be offered, so the silence below
    // comes from the preference.
    const QString path = writeEnvelope("recovery-untitled-12345678.json",
                                       QDateTime::currentDateTime(), QString(), source);
    settings->setRecoveryEnabled(false);
    // Set up before the window is built, so that it is already watching when the start-up check
    // would run.
    test::ModalAnswer none([](QWidget *modal) { test::ModalAnswer::pressButton(modal, {}); }, 800);
    openWindow();
    waitPast(800);
    QVERIFY(!none.answered());
    QVERIFY(QFileInfo::exists(path));
    // Nor does crash recovery off let anything delete it.
    window->clearRecoverySnapshot();
    QVERIFY(QFileInfo::exists(path));
}

// A start-up check that runs late (a slow start, a dialog in its way) finds the snapshot this
// window has written meanwhile: that one is no crash of an earlier run.
void TestRecovery::ownSnapshotIsNotOffered()
{
    openWindow();
    edit(QStringLiteral("新对象"));
    window->triggerAutosaveNow();
    // Makes sure there is a snapshot to offer; otherwise the missing box below would prove
    // nothing. It is on disk as soon as the call above returns.
    QCOMPARE(RecoveryStore::scan(AppPaths::recoveryDir()).size(), 1);
    test::ModalAnswer none([](QWidget *modal) { test::ModalAnswer::pressButton(modal, {}); }, 800);
    // Called directly, as the start-up check has already run inside openWindow() and found an
    // empty folder.
    window->checkRecoveryOnStartup();
    QVERIFY(!none.answered());
    QCOMPARE(RecoveryStore::scan(AppPaths::recoveryDir()).size(), 1);
}

void TestRecovery::restore_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("title");
    // windowTitle() gives back the raw text with Qt's [*] placeholder, which becomes a modified
    // mark only when displayed.
    QTest::newRow("untitled") << QString() << QStringLiteral("0.9.0")
                              << QStringLiteral("Korvantis — 未命名场景[*]");
    // The full path stays in the snapshot's sourcePath; the title takes only its file name.
    QTest::newRow("saved document") << QStringLiteral("/work/models/robot.json")
                                    << QStringLiteral("0.9.0")
                                    << QStringLiteral("Korvantis — robot.json[*]");
    // The program version does not decide readability. A snapshot from 1.4.2 is restored because
    // its format version is still 1; compare the "n" rows of startupOffersNewestReadable.
    QTest::newRow("written by a newer program") << QString() << QStringLiteral("1.4.2")
                                                << QStringLiteral("Korvantis — 未命名场景[*]");
}

void TestRecovery::restore()
{
    QFETCH(QString, source);
    QFETCH(QString, appVersion);
    QFETCH(QString, title);
    Scene snapshotScene;
    fillScene(snapshotScene, QStringLiteral("恢复"), 3);
    SceneNodePtr group = snapshotScene.createGroup(QStringLiteral("组"), QString());
    // A child inside a group, so that the restored scene is checked for its hierarchy and not just
    // a flat list: 3 cubes, the group and this child are the 5 nodes expected below.
    snapshotScene.createMeshNode(QStringLiteral("子对象"), makeCube(CubeParams()), group->id);
    const QString key = QStringLiteral("untitled-abcdef01");
    const QString path = writeEnvelope("recovery-" + key + ".json",
                                       QDateTime::currentDateTime().addSecs(-30), source,
                                       snapshotScene, 1, appVersion);

    SeenBox seen;
    auto answer = answerBox(&seen, QStringLiteral("恢复"));
    openWindow();
    QTRY_VERIFY(answer->answered());
    QVERIFY(seen.informative.contains(QStringLiteral("节点数：5")));

    QCOMPARE(test::sceneDump(*window->document()).contains(QStringLiteral("子对象")), true);
    QCOMPARE(window->document()->allNodes().size(), 5);
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(window->isWindowModified());
    QCOMPARE(window->undo()->count(), 0);
    // The undo stack is clean, yet the window is modified: a restored document has no step to undo
    // but is not saved anywhere. Whatever works out the modified state must keep the two apart.
    QVERIFY(window->undo()->isClean());
    QCOMPARE(pill()->text(), QStringLiteral("已恢复未保存快照"));
    QCOMPARE(pillKind(), QStringLiteral("warn"));
    const QList<HistoryEntry> entries = historyEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].kind, QStringLiteral("recover"));
    QCOMPARE(entries[0].target, source);
    QCOMPARE(entries[0].success, true);
    QCOMPARE(entries[0].detail, QStringLiteral("恢复 5 个节点"));
    QCOMPARE(entries[0].stage, QString());
    // The snapshot stays until a save or a discard.
    QVERIFY(QFileInfo::exists(path));

    // Modified without an undo step: the next tick rewrites the same file, with the same
    // source path, and no other.
    window->onAutosaveTick();
    // The window takes over the restored snapshot's key. Under a new key the old file would stay
    // behind and be offered again at the next start.
    QCOMPARE(snapshotFiles(), QStringList{QFileInfo(path).fileName()});
    RecoveryInfo info;
    const std::unique_ptr<Scene> rewritten = loadSnapshot(key, &info);
    QVERIFY(rewritten);
    QCOMPARE(info.sourcePath, source);
    // The running program's version replaces the one in the envelope, which the 1.4.2 row shows.
    QCOMPARE(info.appVersion, QStringLiteral("0.9.0"));
    QCOMPARE(test::sceneDump(*rewritten), test::sceneDump(snapshotScene));
}

// Two boxes follow each other here, the offer and then the error, both inside openWindow(). The
// second answer therefore has to be set up from a timer while that call is still running.
void TestRecovery::failedRestoreLeavesDocument()
{
    // Readable as a snapshot, but its scene has no version: the scene reader refuses it.
    const QString path = writeRaw(
        "recovery-untitled-0badf00d.json",
        "{\"format\":\"Korvantis.Recovery\",\"version\":1,\"savedAt\":\"2026-12-01T10:00:00.000\","
        "\"sourcePath\":\"\",\"scene\":{\"nodes\":[]}}",
        QDateTime::currentDateTime());
    QVERIFY(!path.isEmpty());

    SeenBox offer;
    SeenBox failure;
    auto first = answerBox(&offer, QStringLiteral("恢复"));
    std::unique_ptr<test::ModalAnswer> second;
    QTimer::singleShot(0, [&] {
        // Armed once the offer is answered, for the box that follows it.
        auto *poll = new QTimer;
        // Fires every 5 ms and creates the second answer only after the first has pressed its
        // button, so the two never compete for the same box. The check on `second` limits this to
        // once, and deleteLater lets the timer go after its own handler has returned.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (first->answered() && !second) {
                second = answerBox(&failure, QStringLiteral("OK"));
                poll->deleteLater();
            }
        });
        poll->start(5);
    });
    openWindow();
    QTRY_VERIFY(first->answered());
    QTRY_VERIFY(second && second->answered());
    QCOMPARE(failure.title, QStringLiteral("恢复失败"));
    // The reason given by the scene reader is shown as it is; the envelope itself passed, or there
    // would have been no offer.
    QCOMPARE(failure.text, QStringLiteral("不是有效的 Korvantis 场景：缺少 version"));
    QCOMPARE(failure.buttons.size(), 1);

    // The start-up document is untouched and the file stays.
    QCOMPARE(window->document()->allNodes().size(), 1);
    QVERIFY(!window->isWindowModified());
    QCOMPARE(pill()->text(), QStringLiteral("自动保存：等待修改"));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(historyEntries().isEmpty());
}

// ---- the timer's path ---------------------------------------------------------------------

void TestRecovery::timerTickWaitsForMouseGesture_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("left button (selection, rubber band)") << int(Qt::LeftButton) << 0;
    QTest::newRow("middle button (pan)") << int(Qt::MiddleButton) << int(Qt::ShiftModifier);
    QTest::newRow("alt and left button (orbit)") << int(Qt::LeftButton) << int(Qt::AltModifier);
}

// A tick that falls into a drag must neither write nor touch the pill, and must not be lost: it
// runs by itself once the button is up. The edit comes before the press, so there is something to
// save.
void TestRecovery::timerTickWaitsForMouseGesture()
{
    QFETCH(int, button);
    QFETCH(int, modifiers);
    openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    edit(QStringLiteral("拖动中"));
    const QString before = pill()->text();

    QWidget *view = window->viewportWidget();
    const QPoint corner(12, view->height() - 12);
    QTest::mousePress(view, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), corner);
    window->autosaveFromTimer();
    // Longer than a write of this small scene should need, so a tick that ignored the gesture
    // would have left a file by now.
    waitPast(300);
    QCOMPARE(snapshotFiles(), QStringList());
    QCOMPARE(pill()->text(), before);

    QTest::mouseMove(view, corner + QPoint(30, -30));
    // Released with the button and modifiers of the press, after a real move, so the viewport sees
    // one complete drag.
    QTest::mouseRelease(view, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers),
                        corner + QPoint(30, -30));
    // No second tick is requested; the waiting one has to produce this result.
    QTRY_VERIFY(pill()->text().startsWith(QStringLiteral("已自动保存 ")));
    QCOMPARE(snapshotFiles().size(), 1);
    QCOMPARE(pillKind(), QStringLiteral("ok"));
}

void TestRecovery::closeDropsTickWaitingForGesture()
{
    openWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    edit(QStringLiteral("拖动中"));
    QWidget *view = window->viewportWidget();
    const QPoint corner(12, view->height() - 12);
    QTest::mousePress(view, Qt::MiddleButton, Qt::NoModifier, corner);
    window->autosaveFromTimer();

    // Closed without saving while the button is still down: the snapshot is cleared and the
    // waiting tick must not write it again when the gesture ends.
    SeenBox seen;
    auto answer = answerBox(&seen, QStringLiteral("不保存"));
    // Returns after the question about unsaved changes has been answered. The window is only
    // hidden and not destroyed, so `view` can still receive the release below.
    window->close();
    QVERIFY(answer->answered());
    QCOMPARE(seen.title, QStringLiteral("未保存的更改"));
    QVERIFY(!window->isVisible());
    QTest::mouseRelease(view, Qt::MiddleButton, Qt::NoModifier, corner);
    // Gives the waiting tick time to run after the gesture ends; if closing had not dropped it,
    // the file would be back and would be offered as a crash at the next start.
    waitPast(500);
    QCOMPARE(snapshotFiles(), QStringList());
}

void TestRecovery::timerTickDuringWriteRunsAfterIt()
{
    openWindow();
    PlaneParams big;
    // 300 × 300 segments make 301 × 301 = 90 601 vertices and 90 000 faces, big enough for the
    // write to take a while, so that the steps below fall inside it.
    big.segmentsX = big.segmentsZ = 300;
    edit(QStringLiteral("大平面"), makePlane(big));
    window->autosaveFromTimer();
    // Made while the first write runs; the second tick must not be lost behind it.
    edit(QStringLiteral("后来的对象"));
    window->autosaveFromTimer();
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            // Polled until it holds. The first write may be the one on disk for a time; it lacks
            // the later object, so the lambda returns false and the wait goes on.
            const QStringList files = snapshotFiles();
            if (files.size() != 1)
                return false;
            const auto scene = loadSnapshot(QFileInfo(files.first()).completeBaseName().mid(9));
            return scene && hasNodeNamed(*scene, QStringLiteral("后来的对象"));
        }(),
        30000);
}

void TestRecovery::clearWaitsForWriteInFlight()
{
    openWindow();
    PlaneParams big;
    big.segmentsX = big.segmentsZ = 300;
    edit(QStringLiteral("大平面"), makePlane(big));
    window->autosaveFromTimer();
    // What a save does right after: the snapshot must not come back afterwards.
    window->clearRecoverySnapshot();
    // Checked without running the event loop: the call must have waited for the write and removed
    // its file before returning.
    QCOMPARE(snapshotFiles(), QStringList());
    // A write still queued or unfinished would bring the file back during this wait.
    waitPast(1500);
    QCOMPARE(snapshotFiles(), QStringList());
    // The write's own outcome was reported before the deletion.
    QVERIFY(pill()->text().startsWith(QStringLiteral("已自动保存 ")));
}

void TestRecovery::shutdownDuringWriteLeavesCompleteSnapshot()
{
    openWindow();
    PlaneParams big;
    big.segmentsX = big.segmentsZ = 300;
    edit(QStringLiteral("大平面"), makePlane(big));
    window->autosaveFromTimer();
    // Destroys the window with the write under way. The file is looked at right after, so the
    // destructor has to let the write finish and neither cut it off nor drop it.
    window.reset();
    const QStringList files = snapshotFiles();
    QCOMPARE(files.size(), 1);
    // Loading the file shows that it is whole; a write cut short would leave JSON that does not
    // parse.
    const auto scene = loadSnapshot(QFileInfo(files.first()).completeBaseName().mid(9));
    QVERIFY(scene);
    QVERIFY(hasNodeNamed(*scene, QStringLiteral("大平面")));
}

// Follows one document from untitled to saved: saving deletes the snapshot kept under the untitled
// key, and the next edit goes into one under a key made from the file's path.
void TestRecovery::saveRemovesSnapshot()
{
    QTemporaryDir dir;
    openWindow();
    edit(QStringLiteral("对象"));
    window->onAutosaveTick();
    QCOMPARE(snapshotFiles().size(), 1);
    QString error;
    QVERIFY2(window->saveSceneTo(dir.filePath("scene.json"), &error), qPrintable(error));
    QCOMPARE(snapshotFiles(), QStringList());
    // The saved document is bound to its own key; an unchanged tick writes nothing.
    window->onAutosaveTick();
    QCOMPARE(snapshotFiles(), QStringList());
    edit(QStringLiteral("又一个"));
    window->onAutosaveTick();
    // The whole list is compared, so a leftover file under the earlier untitled key would fail as
    // well.
    QCOMPARE(snapshotFiles(),
             QStringList{"recovery-" + RecoveryStore::keyForPath(dir.filePath("scene.json")) +
                         ".json"});
}

int main(int argc, char **argv)
{
    // Declared first and so destroyed last: the folder outlives the test object and the
    // application that use it.
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    // Set before QApplication exists, because Qt applies the default surface format only to
    // contexts and windows created afterwards.
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvantis"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvantis"));
    AppPaths::useSettingsInConfigDir();
    // Keeps message boxes as Qt widgets, whose texts and buttons answerBox() can reach; a native
    // dialog would not offer them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestRecovery tc;
    // The number of failed tests becomes the exit code, so 0 means that all passed.
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_recovery.moc"

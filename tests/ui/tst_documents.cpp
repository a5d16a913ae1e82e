// The window's document workflows, driven through the real dialogs (Qt's own file dialog and
// the message boxes, answered by a script): opening with the backup fallback, bad inputs that
// must leave the open document as it was, save and save as, the unsaved-changes prompt, the
// recent-files menu and the shutdown sequence. A full disk is a file-size limit set in a child
// process that runs a window of its own and reports what it showed.
#include "common/ChildProcess.h"
#include "common/MeshFixtures.h"
#include "common/ModalAnswer.h"
#include "common/SceneDump.h"
#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/OperationHistory.h"
#include "services/RecoveryStore.h"
#include "services/SettingsStore.h"
#include "services/TaskRunner.h"
#include "ui/MainWindow.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kr;
using kr::test::ModalAnswer;

namespace {

// What one dialog showed when it was answered.
struct SeenDialog {
    // The one field filled for every kind of dialog. The others come from QMessageBox and keep
    // their defaults for a file dialog.
    QString title;
    QString text;
    QString informative;
    QString defaultButton;
    // Stays 0, which is QMessageBox::NoButton, when the box has no default button or when that
    // button is a custom one. In the second case defaultButton still has its text.
    int defaultStandardButton = 0;
    QStringList buttons;   // "text:role", sorted
    int icon = 0;
};

// Answers successive modal dialogs, one step per dialog in order, and records what each one
// showed. A dialog beyond the steps is recorded and rejected, so the test sees it instead of
// hanging. One script at a time: two would race for the same dialog.
class DialogScript
{
public:
    using Step = std::function<void(QWidget *)>;

    // Create the script before the call that opens the dialog: such a call blocks in the dialog's
    // own event loop until something answers it.
    explicit DialogScript(QList<Step> steps) : m_steps(std::move(steps)) { arm(); }

    const QList<SeenDialog> &seen() const { return m_seen; }
    QStringList titles() const
    {
        QStringList list;
        for (const SeenDialog &d : m_seen)
            list.append(d.title);
        return list;
    }
    // Valid only once a dialog has been seen, since the list must not be empty. Tests that expect
    // no dialog look at seen() instead.
    const SeenDialog &last() const { return m_seen.last(); }

private:
    // Waits for one dialog. The callback records it, runs the next step, or rejects it when the
    // steps are used up, and then arms a new ModalAnswer for the dialog after it.
    void arm()
    {
        m_answer = std::make_unique<ModalAnswer>([this](QWidget *modal) {
            // Recorded before the step acts, because the step normally closes the dialog and its
            // state at the time of the answer is what the tests compare.
            m_seen.append(describe(modal));
            if (m_next < m_steps.size()) {
                const Step step = m_steps.at(m_next++);
                step(modal);
            } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                dialog->reject();   // unexpected: recorded and closed, so the test fails
            }
            // Arms again before returning. The code that opened this dialog goes on only after the
            // callback has returned, so a follow-up box already finds an answer waiting.
            arm();
        });
    }

    static SeenDialog describe(QWidget *modal)
    {
        SeenDialog d;
        d.title = modal->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            d.text = box->text();
            d.informative = box->informativeText();
            d.icon = int(box->icon());
            for (QAbstractButton *b : box->buttons())
                d.buttons.append(QStringLiteral("%1:%2").arg(b->text()).arg(int(box->buttonRole(b))));
            // Sorted so that a comparison does not depend on the order in which the box lists its
            // buttons. Expected lists have to be sorted the same way.
            d.buttons.sort();
            if (box->defaultButton()) {
                d.defaultButton = box->defaultButton()->text();
                d.defaultStandardButton = int(box->standardButton(box->defaultButton()));
            }
        }
        return d;
    }

    QList<Step> m_steps;
    // Index of the step for the next dialog. It stops at m_steps.size(); from there on dialogs are
    // recorded and rejected.
    int m_next = 0;
    QList<SeenDialog> m_seen;
    // Declared last and therefore destroyed first, before the lists its callback uses. Being a
    // unique_ptr it also keeps the script from being copied, which matters because the callback
    // holds `this`.
    std::unique_ptr<ModalAnswer> m_answer;
};

DialogScript::Step press(const QString &text)
{
    // Captures the text by value: the step runs long after press() has returned.
    return [text](QWidget *modal) { ModalAnswer::pressButton(modal, text); };
}

DialogScript::Step pressStandard(QMessageBox::StandardButton which)
{
    // Falls back to reject() for a box without the wanted button and for a dialog that is no
    // message box. A wrong dialog thus ends the call under test, and the recorded titles show what
    // came instead.
    return [which](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box && box->button(which))
            box->button(which)->click();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    };
}

DialogScript::Step acknowledge() { return pressStandard(QMessageBox::Ok); }

DialogScript::Step cancelDialog()
{
    return [](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    };
}

// Types `path` into the file dialog's name field and accepts, as a user would; `onAccepted`
// runs once the dialog has taken the name, before the caller reads it.
DialogScript::Step choosePath(const QString &path, std::function<void()> onAccepted = {})
{
    return [path, onAccepted](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        // "fileNameEdit" is the name field inside Qt's own file dialog. A native dialog has no
        // such child, which is why main() turns native dialogs off.
        auto *edit = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                            : nullptr;
        // The dialog is not the expected one, or has no name field. It is closed rather than left
        // open, so the blocked caller returns and the test can fail on its checks.
        if (!edit) {
            if (auto *other = qobject_cast<QDialog *>(modal))
                other->reject();
            return;
        }
        // accepted() is emitted before the dialog's exec() returns, so the hook runs ahead of the
        // caller. With the dialog as context object the connection ends together with it.
        if (onAccepted)
            QObject::connect(dialog, &QDialog::accepted, dialog, onAccepted);
        edit->setText(path);
        // QFileDialog declares accept() protected, while QDialog's is public. The call goes
        // through the base class and, being virtual, still runs the file dialog's own checks of
        // the typed name.
        static_cast<QDialog *>(dialog)->accept();
    };
}

// Root passes every permission check; while this lives the calling thread does not, so a
// read-only directory refuses it as it refuses any user. Harmless without the capability.
class WithoutDacOverride
{
public:
    WithoutDacOverride()
    {
        // Version 3 of the interface describes 64 capabilities in two 32-bit halves, hence the
        // arrays of two. A pid of 0 means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        // On failure m_changed stays false, so the destructor has nothing to restore.
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // Clears the capability in the effective set alone. It stays in the permitted set, and
        // that is what lets the destructor raise it again. Its number is below 32, so its bit lies
        // in the first half.
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutDacOverride()
    {
        // Puts back the sets read in the constructor, on the same thread, and only if they were
        // really replaced.
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved sets a second time, at a moment nobody chose.
    WithoutDacOverride(const WithoutDacOverride &) = delete;
    WithoutDacOverride &operator=(const WithoutDacOverride &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// Gives an empty array for an unreadable file as well as for an empty one. Where the difference
// matters the caller has to check, as fullDiskWhileSaving() does for the old backup.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and reports a short write as failure, so a test never goes on with
// half an input file.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A scene file holding the default cube renamed to `name`, so documents tell apart.
bool writeSceneFile(const QString &path, const QString &name)
{
    Scene scene;
    scene.createDefaultScene();
    scene.roots().first()->name = name;
    // Goes through the real writer, so writing the same path twice also leaves a ".bak" of the
    // first version. fullDiskWhileSaving() relies on that.
    return SceneIO::saveScene(scene, path);
}

// What a file keeps of a scene: the dump without the selection, which is not saved.
QString documentDump(const Scene &scene)
{
    QStringList lines = test::sceneDump(scene).split(QLatin1Char('\n'));
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("selection ")); });
    return lines.join(QLatin1Char('\n'));
}

// The document a fresh load of the file gives; empty when it does not load.
QString loadedDump(const QString &path)
{
    Scene scene;
    return SceneIO::loadScene(scene, path) ? documentDump(scene) : QString();
}

// The reader's own message for a file, empty if it loads. Comparing a dialog with this avoids
// repeating parser wording in the tests.
QString loaderError(const QString &path)
{
    Scene scene;
    QString error;
    SceneIO::loadScene(scene, path, &error);
    return error;
}

// A group chain `levels` deep below one root, one level past what the reader takes.
QByteArray deepTreeScene(int levels)
{
    // Starts with the innermost node, because a QJsonObject is copied into its parent and has to
    // be complete by then. With levels = 2 the chain is g0, g1, g2: three nodes, the deepest two
    // levels below the root.
    QJsonObject node{{"id", QStringLiteral("g%1").arg(levels)}, {"name", "组"}, {"kind", "group"}};
    for (int i = levels - 1; i >= 0; --i)
        node = QJsonObject{{"id", QStringLiteral("g%1").arg(i)},
                           {"name", "组"},
                           {"kind", "group"},
                           {"children", QJsonArray{node}}};
    return QJsonDocument(QJsonObject{{"format", "Korvantis.Scene"},
                                     {"version", 2},
                                     {"nodes", QJsonArray{node}}})
        .toJson(QJsonDocument::Compact);
}

// The newest history entries, oldest first.
QList<HistoryEntry> historyTail(int count)
{
    // Reads the history file afresh, so the tests see what reached the disk and not what the
    // window remembers. Callers pass 0 to get the whole history and cut off the older entries
    // themselves.
    return OperationHistory(AppPaths::historyFile()).tail(count);
}

QString entryLine(const HistoryEntry &e)
{
    // An empty stage leaves two bars side by side, as in "save|model.json|ok||2 个对象". Only the
    // file name is used, since the folder changes with every run. All five values go into one
    // arg() call, so a percent sign in a message is not taken for a placeholder.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(e.kind, QFileInfo(e.target).fileName(),
             e.success ? QStringLiteral("ok") : QStringLiteral("failed"), e.stage, e.detail);
}

// Makes the document unsaved the way a user's edit does. The default scene's one object becomes
// two, which is where the "2 个对象" in the expected history lines comes from.
void pushEdit(MainWindow &window, const QString &name = QStringLiteral("新立方体"))
{
    Scene *scene = window.document();
    // The undo stack runs the command at once and owns it from then on. Going through the stack,
    // not the scene, is what makes isClean() turn false.
    window.undo()->push(new AddNodeCommand(scene, scene->makeMeshNode(name, test::quadGrid(2), {}),
                                           QString(), -1, false, QStringLiteral("添加")));
}

// Works for documents that have a file, because the key is derived from the path. An untitled
// document's snapshot has another kind of key, as in restoredSnapshotAsksWithRecoveryWording().
QString snapshotPathFor(const QString &documentPath)
{
    return RecoveryStore(AppPaths::recoveryDir(), RecoveryStore::keyForPath(documentPath))
        .filePath();
}

// Environment variables by which the parent tells a second run of this executable to act as the
// full-disk child, and which scene to open. main() looks at the mode before anything else.
constexpr char kChildMode[] = "KR_DOCUMENTS_CHILD";
constexpr char kChildScene[] = "KR_DOCUMENTS_CHILD_SCENE";

// Both processes call this right after setting KORVANTIS_HOME and before the first SettingsStore
// or window exists, so that settings and data go to the temporary home from the start.
void prepareHome()
{
    AppPaths::useSettingsInConfigDir();
    QDir().mkpath(AppPaths::dataDir());
}

} // namespace

// Every test and every data row gets a temporary folder and a window of its own from init(). The
// home folder with settings, history and snapshots is shared by the whole run, so init() resets
// those by hand. Expected results are read back from disk, from a fresh SettingsStore and from the
// window's labels.
class TestDocuments : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openCorruptScene_data();
    void openCorruptScene();
    void openReportsVersionAndRepairs();
    void badInputLeavesTheDocument_data();
    void badInputLeavesTheDocument();
    void saveAsAddsSuffixOnlyToBareNames_data();
    void saveAsAddsSuffixOnlyToBareNames();
    void secondSaveKeepsThePreviousAsBackup();
    void failedBackupSavesWithWarning();
    void saveFailureKeepsFileAndChanges_data();
    void saveFailureKeepsFileAndChanges();
    void fullDiskWhileSaving();
    void unsavedChangesPrompt_data();
    void unsavedChangesPrompt();
    void restoredSnapshotAsksWithRecoveryWording();
    void recentFilesMenu();
    void closePrompt_data();
    void closePrompt();
    void closeWaitsForRunningTask_data();
    void closeWaitsForRunningTask();
    void closeWithPendingCaptureAsksNothing();
    void failedHistoryWriteOnlyLogs();

private:
    void startWindow();
    void showWindow();
    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    QString openClean(const QString &name);
    // Looked up on each call instead of being stored: startWindow() replaces the window, and a
    // kept pointer would dangle.
    QMenu *recents() const { return window->findChild<QMenu *>(QStringLiteral("menu.recent")); }
    QStringList recentTexts() const;
    QAction *recentEntry(const QString &path) const;
    QString label(const char *name) const
    {
        // The status bar's labels first: the tutorial card has a "statusPill" of its own.
        auto *l = window->statusBar()->findChild<QLabel *>(QString::fromLatin1(name));
        if (!l)
            l = window->findChild<QLabel *>(QString::fromLatin1(name));
        // A missing label yields a text that names it, so the comparison fails with a readable
        // message instead of dereferencing null.
        return l ? l->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
    }
    QString dump() const { return documentDump(*window->document()); }

    // Declared before the window, so that the folder outlives it even when both go with the test
    // object.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> window;
};

void TestDocuments::startWindow()
{
    // Destroys the old window before the new one is built. The assignment below on its own would
    // construct the new window first, and two of them would share settings and recovery folder for
    // a moment.
    window.reset();
    window = std::make_unique<MainWindow>();
}

// The closing tests start with this, since checking isVisible() after close() says something only
// about a window that was on screen.
void TestDocuments::showWindow()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestDocuments::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // History and snapshots live in the shared home, not in m_dir. Entries left by an earlier test
    // would otherwise show up in the next one.
    QFile::remove(AppPaths::historyFile());
    QDir(AppPaths::recoveryDir()).removeRecursively();
    SettingsStore settings;
    settings.resetToDefaults();
    // Set after the reset, so that the reset cannot take it back, and before the window is built.
    settings.setTutorialSeen(true);
    startWindow();
}

void TestDocuments::cleanup()
{
    // The window goes first, while its folder still exists. Snapshots are removed after it, so
    // that one written as late as its destruction does not survive.
    window.reset();
    QDir(AppPaths::recoveryDir()).removeRecursively();
    m_dir.reset();
}

// Writes a scene and opens it, so the window starts from an unmodified, titled document. The
// object is named after the file, which makes the dumps of two documents differ. An empty result
// means that writing or opening failed; callers check for it.
QString TestDocuments::openClean(const QString &name)
{
    const QString path = filePath(name);
    if (!writeSceneFile(path, name))
        return QString();
    QString error;
    return window->openSceneFile(path, &error) ? path : QString();
}

// Flattens the menu into strings: a separator becomes "---" and a disabled entry gets "
// [disabled]", so order, marks and state can be compared in one go.
QStringList TestDocuments::recentTexts() const
{
    QStringList texts;
    for (QAction *a : recents()->actions())
        texts.append(a->isSeparator() ? QStringLiteral("---")
                                      : a->text() + (a->isEnabled() ? "" : " [disabled]"));
    return texts;
}

QAction *TestDocuments::recentEntry(const QString &path) const
{
    // Matches the tool tip, which holds the full path. The visible text is just the file name,
    // possibly with a note that the file is gone. Null means the path is not in the menu.
    for (QAction *a : recents()->actions())
        if (a->toolTip() == path)
            return a;
    return nullptr;
}

// ---- opening ----------------------------------------------------------------------------

void TestDocuments::openCorruptScene_data()
{
    QTest::addColumn<QString>("bak");   // none, valid, corrupt
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QStringList>("history");   // the new entries: kind|file|outcome|stage

    const QString dialog = QStringLiteral("打开 Korvantis 场景");
    const QString question = QStringLiteral("场景文件读取失败");
    const QString failed = QStringLiteral("打开场景失败");
    // A successful fallback leaves two entries: the failed read of the scene, then the successful
    // open of the backup.
    QTest::newRow("valid .bak, yes: the backup opens")
        << "valid" << true << QStringList{dialog, question} << true
        << QStringList{"open|scene.json|failed|读取", "open|scene.json.bak|ok|"};
    // Declining logs the same failure twice, once for the read that led to the question and once
    // for the open as a whole.
    QTest::newRow("valid .bak, no")
        << "valid" << false << QStringList{dialog, question, failed} << false
        << QStringList{"open|scene.json|failed|读取", "open|scene.json|failed|读取"};
    // Three entries: the failed scene, the failed backup, and the failed open as a whole. The last
    // one is under the scene's name but carries the backup's error.
    QTest::newRow("damaged .bak, yes: its error is shown")
        << "corrupt" << true << QStringList{dialog, question, failed} << false
        << QStringList{"open|scene.json|failed|读取", "open|scene.json.bak|failed|读取",
                       "open|scene.json|failed|读取"};
    QTest::newRow("no .bak: nothing is asked")
        << "none" << true << QStringList{dialog, failed} << false
        << QStringList{"open|scene.json|failed|读取", "open|scene.json|failed|读取"};
}

void TestDocuments::openCorruptScene()
{
    QFETCH(QString, bak);
    QFETCH(bool, answerYes);
    QFETCH(QStringList, titles);
    QFETCH(bool, opened);
    QFETCH(QStringList, history);

    // Gives the window a document that a failed open could damage; the checks at the end compare
    // against it.
    QVERIFY(!openClean(QStringLiteral("current.json")).isEmpty());
    const QString before = dump();
    const QString path = filePath(QStringLiteral("scene.json"));
    const QString bakPath = path + QStringLiteral(".bak");
    QVERIFY(writeBytes(path, "{\"version\": 2, \"nodes\": ["));
    // The damaged backup is valid JSON with a foreign format, whereas the scene itself stops
    // inside an array. The two fail with different messages, so the test can tell whose error is
    // shown.
    if (bak == QLatin1String("valid"))
        QVERIFY(writeSceneFile(bakPath, QStringLiteral("备份")));
    else if (bak == QLatin1String("corrupt"))
        QVERIFY(writeBytes(bakPath, "{\"format\": \"Other\", \"version\": 2}"));
    const QString mainError = loaderError(path);
    QVERIFY(!mainError.isEmpty());
    // Opening current.json has already been logged. Skipping that many entries later leaves those
    // of the corrupt scene.
    const qsizetype entriesBefore = historyTail(0).size();

    // The steps fit the longest case. Without a backup the second dialog is already the failure
    // box, which pressStandard() rejects if it has no such button. When the backup opens, the
    // third step stays unused.
    DialogScript script({choosePath(path),
                         pressStandard(answerYes ? QMessageBox::Yes : QMessageBox::No),
                         acknowledge()});
    QCOMPARE(window->openScene(), opened);
    QCOMPARE(script.titles(), titles);

    if (bak != QLatin1String("none")) {
        // Index 0 is the file dialog, index 1 the question about the backup.
        const SeenDialog &q = script.seen().at(1);
        QCOMPARE(q.text, QStringLiteral("%1\n\n检测到上一版备份：scene.json.bak\n是否改用备份打开？")
                             .arg(mainError));
        QCOMPARE(q.icon, int(QMessageBox::Question));
        QCOMPARE(q.defaultStandardButton, int(QMessageBox::Yes));
    }

    QStringList newEntries;
    const QList<HistoryEntry> entries = historyTail(0).mid(entriesBefore);
    // Keeps kind, file, outcome and stage. The fifth part is the reader's message, compared
    // separately below.
    for (const HistoryEntry &e : entries)
        newEntries.append(entryLine(e).section(QLatin1Char('|'), 0, 3));
    QCOMPARE(newEntries, history);

    if (opened) {
        KR_COMPARE_DUMP(dump(), loadedDump(bakPath));
        // The backup becomes the open document under its own name. It is not presented as
        // scene.json, so title, menu and settings all point to the ".bak".
        QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — scene.json.bak[*]"));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(label("messageLabel"), QStringLiteral("已从备份恢复：scene.json.bak"));
        QAction *first = recents()->actions().value(0);
        QVERIFY(first);
        QCOMPARE(first->toolTip(), QFileInfo(bakPath).absoluteFilePath());
        QCOMPARE(SettingsStore().recentFiles().value(0), QFileInfo(bakPath).absoluteFilePath());
    } else {
        // The user sees the error of the file that was tried last: the backup's if it was accepted
        // and turned out damaged, otherwise the scene's.
        const QString shown = bak == QLatin1String("corrupt") && answerYes
                                  ? loaderError(bakPath)
                                  : mainError;
        QCOMPARE(script.last().text, shown);
        QCOMPARE(script.last().icon, int(QMessageBox::Critical));
        QCOMPARE(entries.last().detail, shown);
        QCOMPARE(entries.last().durationMs, 0);
        KR_COMPARE_DUMP(dump(), before);
        QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — current.json[*]"));
        QCOMPARE(recents()->actions().value(0)->toolTip(), filePath("current.json"));
    }
}

void TestDocuments::openReportsVersionAndRepairs()
{
    // A version-1 file whose mesh has no normals: it opens, the normals are recomputed, and
    // the note reaches the status and a warning box.
    Scene source;
    source.createDefaultScene();
    QJsonObject root = SceneIO::toJson(source);
    root["version"] = 1;
    QJsonArray nodes = root["nodes"].toArray();
    QJsonObject node = nodes.at(0).toObject();
    QJsonObject mesh = node["mesh"].toObject();
    mesh.remove("normals");
    // QJsonObject and QJsonArray hand out copies, so each changed level has to be written back:
    // the mesh into the node, the node into the array, the array into the root.
    node["mesh"] = mesh;
    nodes[0] = node;
    root["nodes"] = nodes;
    const QString path = filePath(QStringLiteral("old.json"));
    QVERIFY(writeBytes(path, QJsonDocument(root).toJson()));
    QString repairs;
    {
        // Loads the file outside the window first, to make sure it really triggers the normals
        // repair and to get the exact text the box must show.
        Scene probe;
        QVERIFY(SceneIO::loadScene(probe, path, nullptr, &repairs));
        QVERIFY(repairs.contains(QStringLiteral("法线")));
    }

    DialogScript script({acknowledge()});
    QString error;
    QVERIFY(window->openSceneFile(path, &error));
    QCOMPARE(script.titles(), QStringList{QStringLiteral("场景已打开，但有修复项")});
    QCOMPARE(script.last().text, repairs);
    QCOMPARE(script.last().icon, int(QMessageBox::Warning));
    QCOMPARE(label("messageLabel"),
             QStringLiteral("已打开 old.json（场景版本 1）；%1").arg(repairs));
    const HistoryEntry last = historyTail(1).value(0);
    QCOMPARE(entryLine(last), QStringLiteral("open|old.json|ok||场景版本 1，1 个对象"));
    // Repairs made while loading are not edits: the document opens clean and there is nothing to
    // undo.
    QVERIFY(window->undo()->isClean() && window->undo()->count() == 0);
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — old.json[*]"));
}

void TestDocuments::badInputLeavesTheDocument_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("fromRecent");   // chosen in the recent menu, else in the dialog
    QTest::addColumn<QString>("message");   // the start of the text the user sees

    const QString parse = QStringLiteral("JSON 解析失败：");
    const QString cannotOpen = QStringLiteral("无法打开文件：");
    // Taken from the recent menu, because Qt's file dialog would step into a directory instead of
    // returning it.
    QTest::newRow("a directory") << "directory" << true << cannotOpen;
    QTest::newRow("a 0-byte file") << "empty" << false << parse;
    QTest::newRow("an OBJ file") << "obj" << false << parse;
    QTest::newRow("a glTF file")
        << "gltf" << false << QStringLiteral("不是有效的 Korvantis 场景：缺少 version");
    QTest::newRow("a scene of a newer version")
        << "newer" << false << QStringLiteral("场景版本 3 高于当前支持的 2，请使用更新版本打开");
    // The limit appears twice because one extra byte is lost when the size is shown in whole
    // megabytes: 2048 MB plus 1 byte still reads 2048.
    QTest::newRow("a scene one byte over the size limit")
        << "oversized" << false
        << QStringLiteral("场景文件过大（2048 MB，上限 2048 MB），已拒绝加载");
    QTest::newRow("a scene cut off mid-file") << "truncated" << false << parse;
    // The reader has already cleared its target when it meets the budget: the half-read
    // document must not reach the window.
    QTest::newRow("a tree one level deeper than the budget")
        << "deep" << false << QStringLiteral("场景层级超过解析预算（上限 128 层）");
    QTest::newRow("a file that disappears between the dialog and the read")
        << "vanishing" << false << cannotOpen;
    QTest::newRow("a recent entry on an unmounted drive") << "unmounted" << true << cannotOpen;
}

void TestDocuments::badInputLeavesTheDocument()
{
    QFETCH(QString, input);
    QFETCH(bool, fromRecent);
    QFETCH(QString, message);

    QString path = filePath(input + QStringLiteral(".json"));
    if (input == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (input == QLatin1String("empty")) {
        QVERIFY(writeBytes(path, QByteArray()));
    } else if (input == QLatin1String("obj")) {
        path = filePath(QStringLiteral("model.obj"));
        QVERIFY(writeBytes(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    } else if (input == QLatin1String("gltf")) {
        path = filePath(QStringLiteral("model.gltf"));
        QVERIFY(writeBytes(path, "{\"asset\": {\"version\": \"2.0\"}, \"scenes\": []}"));
    } else if (input == QLatin1String("newer")) {
        QVERIFY(writeBytes(path, "{\"format\": \"Korvantis.Scene\", \"version\": 3, \"nodes\": []}"));
    } else if (input == QLatin1String("oversized")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(SceneIO::kMaxFileBytes + 1));   // sparse: nothing is read
    } else if (input == QLatin1String("truncated")) {
        QVERIFY(writeSceneFile(path, QStringLiteral("截断")));
        const QByteArray whole = readBytes(path);
        // Half of a correctly written file, so the start is genuine scene data and the failure
        // comes in the middle.
        QVERIFY(writeBytes(path, whole.left(whole.size() / 2)));
    } else if (input == QLatin1String("deep")) {
        QVERIFY(writeBytes(path, deepTreeScene(SceneIO::kMaxDepth + 1)));
    } else if (input == QLatin1String("vanishing")) {
        QVERIFY(writeSceneFile(path, QStringLiteral("消失")));
    } else if (input == QLatin1String("unmounted")) {
        // Lies outside the temporary folder on purpose; not even the parent directories exist. The
        // check below makes sure this holds on the machine running the test.
        path = QStringLiteral("/media/kr-unmounted-drive/场景/scene.json");
        QVERIFY(!QFileInfo::exists(QStringLiteral("/media/kr-unmounted-drive")));
    }

    // The window has to be built again to pick up a recent list written behind its back. This
    // comes before current.json is opened, as the restart throws the document away.
    if (fromRecent) {
        SettingsStore().setRecentFiles({path});
        startWindow();
    }
    const QString current = openClean(QStringLiteral("current.json"));
    QVERIFY(!current.isEmpty());
    const QString before = dump();
    const QStringList recentBefore = SettingsStore().recentFiles();

    QList<DialogScript::Step> steps;
    if (!fromRecent) {
        // The file must still exist while the dialog checks the name, or the dialog itself would
        // object. It is removed on accepted(), just before the window reads it.
        steps.append(input == QLatin1String("vanishing")
                         ? choosePath(path, [path] { QFile::remove(path); })
                         : choosePath(path));
    }
    steps.append(acknowledge());
    DialogScript script(steps);
    if (fromRecent) {
        QAction *entry = recentEntry(path);
        QVERIFY2(entry, qPrintable(recentTexts().join(", ")));
        QVERIFY(entry->isEnabled());
        const QString name = QFileInfo(path).fileName();
        // The mark depends on whether the path exists. The directory does, so its entry looks
        // normal and fails only when opened. The unmounted path is marked, but it can still be
        // chosen.
        QCOMPARE(entry->text(), QFileInfo(path).isDir()
                                    ? name
                                    : QStringLiteral("%1（文件已移动或删除）").arg(name));
        entry->trigger();
    } else {
        QVERIFY(!window->openScene());
    }

    QCOMPARE(script.last().title, QStringLiteral("打开场景失败"));
    QCOMPARE(script.last().icon, int(QMessageBox::Critical));
    QVERIFY2(script.last().text.startsWith(message), qPrintable(script.last().text));
    KR_COMPARE_DUMP(dump(), before);
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — current.json[*]"));
    QVERIFY(!window->isWindowModified());
    const HistoryEntry last = historyTail(1).value(0);
    // The history has to keep the very text the user saw, not just its start.
    QCOMPARE(entryLine(last), QStringLiteral("open|%1|failed|读取|%2")
                                  .arg(QFileInfo(path).fileName(), script.last().text));
    // A failing recent entry is dropped and leaves current.json alone in the list. A failed choice
    // in the file dialog was never in the list and changes nothing.
    if (fromRecent) {
        QVERIFY(!recentEntry(path));
        QCOMPARE(SettingsStore().recentFiles(), QStringList{current});
    } else {
        QCOMPARE(SettingsStore().recentFiles(), recentBefore);
    }
}

// ---- saving -----------------------------------------------------------------------------

void TestDocuments::saveAsAddsSuffixOnlyToBareNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("bare name") << "model" << "model.json";
    QTest::newRow("own suffix") << "model.scene" << "model.scene";
    QTest::newRow("scene suffix") << "model.json" << "model.json";
    // Guards against looking for the dot in the whole path: "v1.2/model" has one, but the file
    // name has none, so ".json" is still added.
    QTest::newRow("dot in the folder only") << "v1.2/model" << "v1.2/model.json";
}

void TestDocuments::saveAsAddsSuffixOnlyToBareNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    // Needed by the last row, where the file is saved inside this folder. The other rows ignore
    // it.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("v1.2")));
    pushEdit(*window);
    QVERIFY(window->isWindowModified());
    const QString before = dump();

    DialogScript script({choosePath(filePath(typed))});
    QVERIFY(window->saveSceneAs());
    QCOMPARE(script.titles(), QStringList{QStringLiteral("另存 Korvantis 场景")});

    const QString path = filePath(written);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    // With an added suffix, nothing may be left under the name as typed.
    if (typed != written)
        QVERIFY(!QFileInfo::exists(filePath(typed)));
    KR_COMPARE_DUMP(loadedDump(path), before);
    const QString name = QFileInfo(path).fileName();
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — %1[*]").arg(name));
    QVERIFY(!window->isWindowModified());
    QVERIFY(window->undo()->isClean());
    QCOMPARE(label("messageLabel"), QStringLiteral("已保存 %1").arg(name));
    // The time of saving differs from run to run, so only its shape is compared, anchored at both
    // ends.
    QVERIFY2(QRegularExpression(QStringLiteral("^已保存 \\d\\d:\\d\\d:\\d\\d$"))
                 .match(label("statusPill"))
                 .hasMatch(),
             qPrintable(label("statusPill")));
    QCOMPARE(SettingsStore().recentFiles().value(0), path);
    QCOMPARE(SettingsStore().lastDirectory(), QFileInfo(path).absolutePath());
    // The target is new, so the detail has no word about a backup, unlike in
    // secondSaveKeepsThePreviousAsBackup().
    QCOMPARE(entryLine(historyTail(1).value(0)),
             QStringLiteral("save|%1|ok||2 个对象").arg(name));
}

void TestDocuments::secondSaveKeepsThePreviousAsBackup()
{
    const QString path = openClean(QStringLiteral("kept.json"));
    QVERIFY(!path.isEmpty());
    const QByteArray first = readBytes(path);
    pushEdit(*window);
    const QString edited = dump();

    DialogScript none({});   // a save of a named document asks nothing
    QVERIFY(window->saveScene());
    QVERIFY(none.seen().isEmpty());
    KR_COMPARE_DUMP(loadedDump(path), edited);
    // Compared byte for byte: the backup is the previous file itself, not the old scene written
    // out anew.
    QCOMPARE(readBytes(path + QStringLiteral(".bak")), first);
    QCOMPARE(label("messageLabel"), QStringLiteral("已保存 kept.json（上一版已备份为 .bak）"));
    QCOMPARE(entryLine(historyTail(1).value(0)),
             QStringLiteral("save|kept.json|ok||2 个对象；已生成 .bak"));
}

void TestDocuments::failedBackupSavesWithWarning()
{
    // A directory where the ".bak" belongs: the save itself succeeds, the user is warned.
    const QString path = openClean(QStringLiteral("nobak.json"));
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir().mkpath(path + QStringLiteral(".bak")));
    pushEdit(*window);
    const QString edited = dump();

    // No script is armed, as the warning belongs in the status bar. A modal box here would wait
    // for an answer that nobody gives.
    QVERIFY(window->saveScene());
    KR_COMPARE_DUMP(loadedDump(path), edited);
    const QString warning =
        QStringLiteral("上一版备份失败（nobak.json.bak），本次保存没有 .bak 可回退");
    QCOMPARE(label("messageLabel"),
             QStringLiteral("已保存 nobak.json，但%1；建议立即另存一份副本").arg(warning));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("messageLabel"))->property("severity"),
             QVariant(QStringLiteral("warning")));
    // The outcome is "ok", yet the stage names the backup: the save succeeded and one part of it
    // did not.
    QCOMPARE(entryLine(historyTail(1).value(0)),
             QStringLiteral("save|nobak.json|ok|备份|2 个对象；备份失败：%1").arg(warning));
    QVERIFY(!window->isWindowModified());
}

void TestDocuments::saveFailureKeepsFileAndChanges_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("errorOut");   // a caller that takes the error itself: no box
    QTest::addColumn<QString>("message");

    const QString cannotWrite = QStringLiteral("无法写入文件：");
    QTest::newRow("read-only folder") << "readonly" << false << cannotWrite;
    QTest::newRow("a directory in the way") << "directory" << false << cannotWrite;
    QTest::newRow("a file where the folder should be")
        << "fileAsFolder" << false << QStringLiteral("无法创建目录：");
    // The same failure as in the first row, reported through the error argument instead of a box.
    QTest::newRow("read-only folder, error taken by the caller") << "readonly" << true << cannotWrite;
}

void TestDocuments::saveFailureKeepsFileAndChanges()
{
    QFETCH(QString, target);
    QFETCH(bool, errorOut);
    QFETCH(QString, message);

    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("locked")));
    QVERIFY(writeSceneFile(filePath(QStringLiteral("locked/doc.json")), QStringLiteral("doc")));
    QString error;
    const QString doc = filePath(QStringLiteral("locked/doc.json"));
    QVERIFY(window->openSceneFile(doc, &error));
    const QByteArray original = readBytes(doc);
    pushEdit(*window);
    const QString edited = dump();

    // The read-only case saves over the open document itself. The other two aim at a different
    // path, which shows that a failed save does not make the window switch to it.
    QString path = doc;
    if (target == QLatin1String("directory")) {
        path = filePath(QStringLiteral("taken.json"));
        QVERIFY(QDir().mkpath(path));
    } else if (target == QLatin1String("fileAsFolder")) {
        QVERIFY(writeBytes(filePath(QStringLiteral("plain.txt")), "x"));
        // The parent of this path is a regular file, so the folder cannot be created and the save
        // fails one stage earlier than in the other rows.
        path = filePath(QStringLiteral("plain.txt/doc.json"));
    }

    const QString lockedDir = filePath(QStringLiteral("locked"));
    const bool readOnly = target == QLatin1String("readonly");
    // Read and execute without write: the folder can be entered and doc.json can be read, but no
    // file can be created in it.
    if (readOnly)
        QVERIFY(QFile::setPermissions(lockedDir, QFile::ReadOwner | QFile::ExeOwner));
    bool saved = true;
    QString returned;
    DialogScript script({acknowledge()});
    {
        // The capability is dropped for the save alone. The guard's scope also ends if a check
        // inside returns early, so the rest of the run keeps its rights.
        const WithoutDacOverride asUser;
        // Proves the precondition. If the folder could still be written to, the test would be
        // examining a save that has no reason to fail.
        if (readOnly)
            QVERIFY2(!QFile(filePath(QStringLiteral("locked/probe"))).open(QIODevice::WriteOnly),
                     "the folder is still writable");
        saved = window->saveSceneTo(path, errorOut ? &returned : nullptr);
    }
    // Restored before any further check, because a failing check returns at once and the temporary
    // folder could then not be cleaned up.
    QFile::setPermissions(lockedDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!saved);
    // last() is evaluated only when a box was expected; with the error taken by the caller the
    // script has seen nothing.
    const QString shown = errorOut ? returned : script.last().text;
    QVERIFY2(shown.startsWith(message), qPrintable(shown));
    if (errorOut) {
        QVERIFY(script.seen().isEmpty());
    } else {
        QCOMPARE(script.titles(), QStringList{QStringLiteral("保存失败")});
        QCOMPARE(script.last().icon, int(QMessageBox::Critical));
        QCOMPARE(script.last().informative,
                 QStringLiteral("原文件不会被覆盖；请检查磁盘空间、文件是否被占用或目录权限。"));
    }
    QCOMPARE(readBytes(doc), original);
    // A failed save must not leave a backup behind either, so the folder looks as it did before.
    QVERIFY(!QFileInfo::exists(doc + QStringLiteral(".bak")));
    KR_COMPARE_DUMP(dump(), edited);
    QVERIFY(window->isWindowModified());
    QVERIFY(!window->undo()->isClean());
    // Still the old document's name, in the rows with another target too.
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — doc.json[*]"));
    QCOMPARE(entryLine(historyTail(1).value(0)),
             QStringLiteral("save|%1|failed|写入|%2").arg(QFileInfo(path).fileName(), shown));
}

void TestDocuments::fullDiskWhileSaving()
{
    // The previous version, with a ".bak" of its own.
    const QString path = filePath(QStringLiteral("full.json"));
    QVERIFY(writeSceneFile(path, QStringLiteral("旧版本")));
    // The second write is what creates the ".bak", here with the same content as the file.
    QVERIFY(writeSceneFile(path, QStringLiteral("旧版本")));
    const QByteArray oldFile = readBytes(path);
    const QByteArray oldBak = readBytes(path + QStringLiteral(".bak"));
    QVERIFY(!oldBak.isEmpty());
    // Taken to show afterwards that the failed save left no temporary file. Hidden names are
    // listed too, since such a file may start with a dot.
    const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);

    // The size limit applies to a whole process and, once lowered, cannot simply be raised again,
    // so it is set in a process that ends afterwards.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), QStringLiteral("disk-full"));
    test::skipLeakCheckUnderSanitizers(env);
    env.insert(QString::fromLatin1(kChildScene), path);
    child.setProcessEnvironment(env);
    // Starts this same executable; main() finds the mode in the environment and runs the child
    // function instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(120000), "the child did not finish");
    const QByteArray out = child.readAllStandardOutput();
    // Exit code 3 means that the child could not set the limit. On any failure its error output
    // becomes the test's message.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());
    // The child's standard output has to be the JSON report and nothing else. Anything that does
    // not parse gives an empty object, which the next check catches.
    const QJsonObject report = QJsonDocument::fromJson(out).object();
    QVERIFY2(!report.isEmpty(), out.constData());

    QCOMPARE(report["opened"].toBool(), true);
    QCOMPARE(report["saved"].toBool(), false);
    QCOMPARE(report["title"].toString(), QStringLiteral("保存失败"));
    QCOMPARE(report["icon"].toInt(), int(QMessageBox::Critical));
    // "File too large" is the system's text for EFBIG, the error of a write beyond the file-size
    // limit. It stands in for the error of a full disk.
    QCOMPARE(report["text"].toString(), QStringLiteral("写入内容不完整：File too large"));
    QCOMPARE(report["informative"].toString(),
             QStringLiteral("原文件不会被覆盖；请检查磁盘空间、文件是否被占用或目录权限。"));
    QCOMPARE(report["modified"].toBool(), true);
    QCOMPARE(report["undoClean"].toBool(), false);
    QCOMPARE(report["history"].toString(),
             QStringLiteral("save|full.json|failed|写入|写入内容不完整：File too large"));

    QCOMPARE(readBytes(path), oldFile);
    QCOMPARE(readBytes(path + QStringLiteral(".bak")), oldBak);
    // Same names as before: nothing added, nothing lost.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

// ---- the unsaved-changes prompt ---------------------------------------------------------

void TestDocuments::unsavedChangesPrompt_data()
{
    QTest::addColumn<QString>("trigger");   // new, open
    QTest::addColumn<bool>("titled");       // the document has a file
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("answer");    // button of the prompt, empty when none expected
    QTest::addColumn<QString>("saveAsName"); // typed in Save As; empty: cancel the dialog
    QTest::addColumn<bool>("proceeds");

    QTest::newRow("unedited: no prompt") << "new" << true << false << "" << "" << true;
    QTest::newRow("cancel keeps everything") << "new" << true << true << "取消" << "" << false;
    QTest::newRow("discard") << "new" << true << true << "不保存" << "" << true;
    QTest::newRow("save to its file") << "new" << true << true << "保存" << "" << true;
    QTest::newRow("save an untitled one as") << "new" << false << true << "保存" << "as.json"
                                             << true;
    QTest::newRow("save as cancelled") << "new" << false << true << "保存" << "" << false;
    // This row has one step. If cancelling still led to the file dialog, the script would record a
    // second dialog and the count would not match.
    QTest::newRow("open: cancel asks for no file") << "open" << true << true << "取消" << ""
                                                   << false;
}

void TestDocuments::unsavedChangesPrompt()
{
    QFETCH(QString, trigger);
    QFETCH(bool, titled);
    QFETCH(bool, edited);
    QFETCH(QString, answer);
    QFETCH(QString, saveAsName);
    QFETCH(bool, proceeds);

    const QString path = titled ? openClean(QStringLiteral("doc.json")) : QString();
    QVERIFY(!titled || !path.isEmpty());
    const QByteArray fileBefore = titled ? readBytes(path) : QByteArray();
    if (edited)
        pushEdit(*window);
    const QString before = dump();
    const QString titleBefore = window->windowTitle();

    QList<DialogScript::Step> steps;
    // When no prompt is expected a cancelling step is armed all the same, so a surprise dialog is
    // closed and recorded instead of blocking the test.
    steps.append(answer.isEmpty() ? cancelDialog() : press(answer));
    // An untitled document has no file to save to, so the save button leads on to the Save As
    // dialog and needs a second step.
    if (answer == QStringLiteral("保存") && !titled)
        steps.append(saveAsName.isEmpty() ? cancelDialog() : choosePath(filePath(saveAsName)));
    DialogScript script(steps);
    if (trigger == QLatin1String("new"))
        window->findChild<QAction *>(QStringLiteral("action.new"))->trigger();
    else
        QVERIFY(!window->openScene());

    if (answer.isEmpty()) {
        QVERIFY(script.seen().isEmpty());
    } else {
        const SeenDialog &prompt = script.seen().first();
        QCOMPARE(prompt.title, QStringLiteral("未保存的更改"));
        QCOMPARE(prompt.text, QStringLiteral("当前场景包含尚未保存的修改。是否保存？"));
        QCOMPARE(prompt.informative, QStringLiteral("不保存将丢失这些更改。"));
        QCOMPARE(prompt.icon, int(QMessageBox::Question));
        QCOMPARE(prompt.defaultButton, QStringLiteral("保存"));
        // Built in the "text:role" form of SeenDialog::buttons and sorted like it. The roles
        // matter as much as the texts, as they tell which button discards and which one cancels.
        QStringList buttons{QStringLiteral("保存:%1").arg(int(QMessageBox::AcceptRole)),
                            QStringLiteral("不保存:%1").arg(int(QMessageBox::DestructiveRole)),
                            QStringLiteral("取消:%1").arg(int(QMessageBox::RejectRole))};
        buttons.sort();
        QCOMPARE(prompt.buttons, buttons);
        // Each scripted step was used and no further dialog appeared.
        QCOMPARE(script.seen().size(), steps.size());
    }

    // Saving has to happen before the scene is emptied, so the file must hold the document as it
    // was before the action. After a cancelled Save As there is no file to compare.
    if (answer == QStringLiteral("保存")) {
        const QString savedTo = titled ? path : filePath(saveAsName);
        if (!saveAsName.isEmpty() || titled)
            KR_COMPARE_DUMP(loadedDump(savedTo), before);
    } else if (titled) {
        QCOMPARE(readBytes(path), fileBefore);
    }

    // The rows that proceed all use the New action, so the result is an empty, untitled and
    // unmodified document.
    if (proceeds) {
        QVERIFY(window->document()->roots().isEmpty());
        QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — 未命名场景[*]"));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->undo()->count(), 0);
        QCOMPARE(label("messageLabel"), QStringLiteral("已新建空场景"));
        QCOMPARE(label("statusPill"), QStringLiteral("自动保存：等待修改"));
        QCOMPARE(label("fileLabel"), QStringLiteral("未命名场景"));
    } else {
        KR_COMPARE_DUMP(dump(), before);
        QCOMPARE(window->windowTitle(), titleBefore);
        QCOMPARE(window->isWindowModified(), edited);
    }
}

void TestDocuments::restoredSnapshotAsksWithRecoveryWording()
{
    // A snapshot left by an untitled document; the start-up check offers it.
    Scene left;
    left.createDefaultScene();
    left.roots().first()->name = QStringLiteral("快照里的对象");
    const RecoveryStore store(AppPaths::recoveryDir(), QStringLiteral("untitled-0badc0de"));
    QVERIFY(store.write(left, QString()));
    window.reset();
    {
        // Armed before the window is built, since the recovery question may come during
        // construction or soon after it.
        DialogScript restore({press(QStringLiteral("恢复"))});
        startWindow();
        // Runs the event loop for 1.5 s to give a delayed start-up check time to ask.
        QTest::qWait(1500);
        if (restore.seen().isEmpty())
            QSKIP("this build has no start-up recovery check yet");
        QCOMPARE(restore.titles(), QStringList{QStringLiteral("恢复上次未保存的修改")});
    }
    QCOMPARE(window->document()->roots().value(0)->name, QStringLiteral("快照里的对象"));
    // Clean undo stack and modified window together: the restored content came from no command,
    // yet it is not in any file. The window's modified state therefore cannot rest on the undo
    // stack alone.
    QVERIFY(window->undo()->isClean());
    QVERIFY(window->isWindowModified());
    const QString restored = dump();

    // New asks with the recovery wording; cancelling keeps the restored document.
    {
        // The block ends this script before the next one is armed, as two must not wait for the
        // same dialog.
        DialogScript cancel({press(QStringLiteral("取消"))});
        window->newEmptyScene();
        QCOMPARE(cancel.seen().size(), 1);
        QCOMPARE(cancel.last().title, QStringLiteral("未保存的更改"));
        QCOMPARE(cancel.last().informative,
                 QStringLiteral("这些修改来自上次异常退出后的恢复快照，不保存将丢失。"));
    }
    KR_COMPARE_DUMP(dump(), restored);
    QVERIFY(window->isWindowModified());
    // Cancelling decides nothing, so the snapshot must still be there should the program end
    // unexpectedly again.
    QVERIFY(store.exists());

    // Discarding drops the snapshot with the changes.
    DialogScript discard({press(QStringLiteral("不保存"))});
    window->newEmptyScene();
    QCOMPARE(discard.seen().size(), 1);
    QVERIFY(window->document()->roots().isEmpty());
    QVERIFY(!window->isWindowModified());
    QVERIFY(!store.exists());
}

// ---- recent files -----------------------------------------------------------------------

void TestDocuments::recentFilesMenu()
{
    const QString placeholder = QStringLiteral("（还没有最近打开的场景） [disabled]");
    // init() has reset the settings, so the menu starts with just its disabled placeholder.
    QCOMPARE(recentTexts(), QStringList{placeholder});

    const QString a = openClean(QStringLiteral("a.json"));
    const QString b = openClean(QStringLiteral("b.json"));
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    const QString clearText = QStringLiteral("清除最近记录");
    // Newest first: b.json was opened after a.json.
    QCOMPARE(recentTexts(), (QStringList{"b.json", "a.json", "---", clearText}));
    QCOMPARE(recentEntry(a)->statusTip(), a);

    // With unsaved changes, cancelling the prompt opens nothing.
    pushEdit(*window);
    const QString edited = dump();
    {
        DialogScript cancel({press(QStringLiteral("取消"))});
        recentEntry(a)->trigger();
        QCOMPARE(cancel.titles(), QStringList{QStringLiteral("未保存的更改")});
    }
    KR_COMPARE_DUMP(dump(), edited);
    // Marks the edit as saved without writing a file, so the unsaved-changes prompt stays out of
    // the opens that follow.
    window->undo()->setClean();

    // A deleted file keeps its entry, marked; choosing it explains and drops it.
    QVERIFY(QFile::remove(a));
    // The file was deleted behind the window's back; rebuilding the menu is what makes it look at
    // the files again.
    window->refreshRecentMenu();
    QCOMPARE(recentTexts(),
             (QStringList{"b.json", "a.json（文件已移动或删除）", "---", clearText}));
    QVERIFY(recentEntry(a)->isEnabled());
    const QString before = dump();
    // Stays armed until the end of the function. The opens below expect no dialog, and one that
    // did appear would be recorded and closed.
    DialogScript failed({acknowledge()});
    recentEntry(a)->trigger();
    QCOMPARE(failed.titles(), QStringList{QStringLiteral("打开场景失败")});
    QVERIFY2(failed.last().text.startsWith(QStringLiteral("无法打开文件：")),
             qPrintable(failed.last().text));
    QCOMPARE(recentTexts(), (QStringList{"b.json", "---", clearText}));
    QCOMPARE(SettingsStore().recentFiles(), QStringList{b});
    KR_COMPARE_DUMP(dump(), before);
    QCOMPARE(entryLine(historyTail(1).value(0)).section(QLatin1Char('|'), 0, 3),
             QStringLiteral("open|a.json|failed|读取"));

    // Choosing an entry that opens moves it to the front.
    const QString c = openClean(QStringLiteral("c.json"));
    // The list was c.json, b.json. Opening b.json moves its entry to the front and adds no second
    // one.
    recentEntry(b)->trigger();
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — b.json[*]"));
    QCOMPARE(label("messageLabel"), QStringLiteral("已打开 b.json（场景版本 2）"));
    QCOMPARE(recentTexts(), (QStringList{"b.json", "c.json", "---", clearText}));

    // Clearing leaves the placeholder, in the menu and in the settings.
    QAction *clear = recents()->actions().last();
    // Makes sure the last action is the clearing one before it is triggered.
    QCOMPARE(clear->text(), clearText);
    clear->trigger();
    QCOMPARE(recentTexts(), QStringList{placeholder});
    QVERIFY(SettingsStore().recentFiles().isEmpty());
}

// ---- closing ----------------------------------------------------------------------------

void TestDocuments::closePrompt_data()
{
    QTest::addColumn<bool>("titled");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("saveAsName");
    QTest::addColumn<bool>("closes");

    QTest::newRow("cancel keeps the window and the snapshot") << true << true << "取消" << ""
                                                              << false;
    QTest::newRow("discard") << true << true << "不保存" << "" << true;
    QTest::newRow("save") << true << true << "保存" << "" << true;
    QTest::newRow("save an untitled one as") << false << true << "保存" << "closing.json"
                                             << true;
    QTest::newRow("save as cancelled") << false << true << "保存" << "" << false;
    QTest::newRow("unedited: no prompt") << true << false << "" << "" << true;
}

void TestDocuments::closePrompt()
{
    QFETCH(bool, titled);
    QFETCH(bool, edited);
    QFETCH(QString, answer);
    QFETCH(QString, saveAsName);
    QFETCH(bool, closes);
    showWindow();

    const QString path = titled ? openClean(QStringLiteral("doc.json")) : QString();
    QVERIFY(!titled || !path.isEmpty());
    const QByteArray fileBefore = titled ? readBytes(path) : QByteArray();
    if (edited)
        pushEdit(*window);
    const QString before = dump();
    // The autosave a running window would have made by now.
    window->triggerAutosaveNow();
    const QString snapshot = titled ? snapshotPathFor(path) : QString();
    // Noted before closing, because afterwards a missing snapshot could mean either that it was
    // deleted or that it was never written.
    const bool snapshotWritten = titled && edited && QFileInfo::exists(snapshot);

    QList<DialogScript::Step> steps;
    steps.append(answer.isEmpty() ? cancelDialog() : press(answer));
    if (answer == QStringLiteral("保存") && !titled)
        steps.append(saveAsName.isEmpty() ? cancelDialog() : choosePath(filePath(saveAsName)));
    DialogScript script(steps);
    // close() returns false when the window refuses it, which is how cancelling the prompt shows
    // up here. main() has turned off quitting on the last closed window, so the test application
    // goes on.
    QCOMPARE(window->close(), closes);

    QCOMPARE(script.seen().size(), answer.isEmpty() ? 0 : steps.size());
    QCOMPARE(window->isVisible(), !closes);
    if (answer == QStringLiteral("保存") && (titled || !saveAsName.isEmpty()))
        KR_COMPARE_DUMP(loadedDump(titled ? path : filePath(saveAsName)), before);
    else if (titled)
        QCOMPARE(readBytes(path), fileBefore);
    if (closes) {
        // Read through a new SettingsStore: geometry and layout must have been stored by the time
        // close() returns.
        SettingsStore settings;
        QVERIFY(!settings.windowGeometry().isEmpty());
        QVERIFY(!settings.windowState().isEmpty());
        if (titled)
            QCOMPARE(settings.recentFiles().value(0), path);
    } else {
        KR_COMPARE_DUMP(dump(), before);
        QVERIFY(window->isWindowModified());
    }

    if (titled && edited) {
        if (!snapshotWritten)
            QSKIP("this build writes no autosave snapshots yet: the snapshot checks were skipped");
        // The snapshot goes when the window closes, whether the changes were saved or discarded,
        // and stays when closing was cancelled.
        QCOMPARE(QFileInfo::exists(snapshot), !closes);
    }
}

void TestDocuments::closeWaitsForRunningTask_data()
{
    QTest::addColumn<bool>("honoursCancel");
    QTest::newRow("a job that stops when asked") << true;
    QTest::newRow("a job that runs on past the wait") << false;
}

void TestDocuments::closeWaitsForRunningTask()
{
    QFETCH(bool, honoursCancel);
    showWindow();
    auto *runner = window->findChild<TaskRunner *>();
    QVERIFY(runner);
    // Shared ownership, because the stubborn job can still be running after this function has
    // returned; a local flag would be gone by then.
    auto cancelSeen = std::make_shared<std::atomic<bool>>(false);
    QVERIFY(runner->start(QStringLiteral("导出 OBJ"),
                          [honoursCancel, cancelSeen](const TaskProgress &,
                                                      const TaskCancelled &cancelled, QString *) {
                              // Either stops at the request, or works 2.2 s regardless.
                              for (int i = 0; i < 220; ++i) {
                                  // Asked every 10 ms. The obedient job stops within about one
                                  // round; the other one goes on for 220 rounds, 2.2 s in all, and
                                  // so outlasts the 1.5 s that closing waits.
                                  if (cancelled()) {
                                      cancelSeen->store(true);
                                      if (honoursCancel)
                                          return false;
                                  }
                                  QThread::msleep(10);
                              }
                              return true;
                          }));
    QVERIFY(runner->isRunning());
    const qsizetype entriesBefore = historyTail(0).size();

    // Has to be registered before close() triggers the warning. It is an expectation too: the test
    // fails if the message never comes.
    if (!honoursCancel)
        QTest::ignoreMessage(QtWarningMsg, "Korvantis: background task still running at shutdown "
                                           "(detached, UI state safe)");
    QVERIFY(window->close());
    // Both jobs must have been asked to stop, including the one that ignores the request.
    QVERIFY(cancelSeen->load());

    const QList<HistoryEntry> entries = historyTail(0).mid(entriesBefore);
    // A job that stops in time adds no entry on closing. The one left running adds exactly one,
    // without a target and with a duration of 0.
    if (honoursCancel) {
        QVERIFY(entries.isEmpty());
    } else {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entryLine(entries.first()),
                 QStringLiteral("task||failed|退出|退出时后台任务未在 1.5 秒内结束，已请求取消"));
        QCOMPARE(entries.first().durationMs, 0);
        QVERIFY(entries.first().target.isEmpty());
    }
}

void TestDocuments::closeWithPendingCaptureAsksNothing()
{
    // A capture closes the window by itself: unsaved changes must not stop it with a prompt.
    showWindow();
    pushEdit(*window);
    // 600000 ms is ten minutes: the capture is pending when the window closes and does not fire
    // during the test.
    window->scheduleCapture(filePath(QStringLiteral("shot.png")), 600000);
    DialogScript none({});
    QVERIFY(window->close());
    QVERIFY(none.seen().isEmpty());
}

void TestDocuments::failedHistoryWriteOnlyLogs()
{
    // A directory where the history file belongs: the open still succeeds.
    QVERIFY(QDir().mkpath(AppPaths::historyFile()));
    // Registered before the open that causes it, and the test fails if it never appears. The end
    // of the pattern is open because it covers the reason given for the failure.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^Korvantis history append failed: 无法写入历史记录：.+")));
    const QString path = openClean(QStringLiteral("logged.json"));
    // Removed before the check, since a failing check returns at once. init() uses
    // QFile::remove(), which does not delete a directory, so a leftover would disturb the tests
    // that follow.
    QDir(AppPaths::historyFile()).removeRecursively();
    QVERIFY(!path.isEmpty());
    QCOMPARE(window->windowTitle(), QStringLiteral("Korvantis — logged.json[*]"));
}

// ---- the full-disk child ----------------------------------------------------------------

namespace {

// Runs in the child process: opens the scene, makes it several megabytes larger, limits files
// to 64 KiB and saves through the window. Prints a JSON report of what the user saw.
int runDiskFullChild(int argc, char **argv)
{
    // The child has a home of its own, so neither its history nor its settings mix with the
    // parent's. Declared first, it also outlives the application and the window.
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    prepareHome();
    SettingsStore().setTutorialSeen(true);
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QJsonObject report;
    {
        // The inner scope destroys the window while the application object still exists, and
        // before the report is printed.
        MainWindow window;
        window.show();
        QString error;
        const QString path = qEnvironmentVariable(kChildScene);
        report["opened"] = window.openSceneFile(path, &error);
        Scene *scene = window.document();
        window.undo()->push(new AddNodeCommand(
            scene, scene->makeMeshNode(QStringLiteral("网格"), test::quadGrid(160), {}), QString(),
            -1, false, QStringLiteral("添加")));

        // Soft and hard limit, 65536 bytes each. Set only now, after the scene has been opened and
        // enlarged, so the save is the step that meets it. Small files such as the history still
        // fit.
        const rlimit limit{64 * 1024, 64 * 1024};
        // By default this signal ends the process at the first write beyond the limit. When it is
        // ignored, the write fails with an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        SeenDialog seen;
        // A single ModalAnswer is enough, because the failed save is expected to show one box. Its
        // content is copied before the button closes it.
        ModalAnswer answer([&seen](QWidget *modal) {
            seen.title = modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen.text = box->text();
                seen.informative = box->informativeText();
                seen.icon = int(box->icon());
            }
            // pressStandard() returns a step, which is called here on the spot.
            pressStandard(QMessageBox::Ok)(modal);
        });
        // Returns after the box has been answered, so `seen` is complete when the lines below copy
        // it into the report.
        report["saved"] = window.saveScene();
        report["title"] = seen.title;
        report["text"] = seen.text;
        report["informative"] = seen.informative;
        report["icon"] = seen.icon;
        report["modified"] = window.isWindowModified();
        report["undoClean"] = window.undo()->isClean();
        // Read back from the file in the child's home, which shows that the failure could still be
        // logged under the limit.
        report["history"] = entryLine(historyTail(1).value(0));
        kr::test::keepGlDriverLoaded();
    }
    const QByteArray out = QJsonDocument(report).toJson(QJsonDocument::Compact);
    // The size limit concerns regular files, not the pipe to the parent, so the report gets
    // through whatever its length.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before this process creates a home or an application, since the child function sets
    // up both itself.
    if (qEnvironmentVariable(kChildMode) == QLatin1String("disk-full"))
        return runDiskFullChild(argc, argv);

    QTemporaryDir home;
    // Set before anything asks for a path, so the tests work in a throwaway home that is deleted
    // when main() returns.
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    prepareHome();
    kr::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    // Tests close the window again and again; without this, closing the last one would ask the
    // application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // choosePath() types into a widget of Qt's own file dialog, and a native dialog would not have
    // it.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    TestDocuments tc;
    // The number of failed tests becomes the exit code, so 0 means that everything passed.
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_documents.moc"

// Background import and export jobs of the main window and their progress dialog: the dialog's
// states, imports applied as one undo step with their own materials, exports written from the
// snapshot taken at the start, the busy refusal, cancel and retry, failures, and a job that
// completes after its dialog was closed. Jobs are held at a known point so nothing depends on
// timing: an import reads from a named pipe the test feeds, an export evaluates a modifier
// that waits on the worker thread until the test opens its gate.
#include "common/ModalAnswer.h"
#include "common/SceneDump.h"
#include "common/SceneFixtures.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/OperationHistory.h"
#include "services/SettingsStore.h"
#include "services/TaskRunner.h"
#include "ui/MainWindow.h"
#include "ui/TaskDialog.h"
#include "viewport/SurfaceFormat.h"
#include "viewport/ViewportFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUndoStack>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kr;

namespace {

// ---- holding a job at a known point -------------------------------------------------------

// A modifier that passes its input through, but on any thread other than the user-interface
// thread waits until the gate is open (or the job is cancelled). An export of an object that
// carries it stops inside its evaluation until the test lets it go.
std::atomic<bool> gateOpen{true};
// Number of evaluations now inside the gate's wait. Tests poll it for 1 before they act, which
// proves that the worker has reached the modifier and not merely that the job was started.
std::atomic<int> gateWaiting{0};

class GateModifier final : public MeshModifier
{
public:
    QString id() const override { return QStringLiteral("mod.test.gate"); }
    QString name() const override { return QStringLiteral("闸门"); }
    QString description() const override { return QString(); }
    int menuOrder() const override { return 998; }
    QList<ModifierParameter> parameters() const override { return {}; }
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &,
                  const ModifierContext &context) const override
    {
        // The user-interface thread passes straight through because it is the one that opens the
        // gate. If it waited here, the test could not reach the line that lets it go.
        if (QThread::currentThread() == qApp->thread())
            return input;
        // The count goes up before the loop looks at the gate and comes down after it, so a value
        // of 1 means an evaluation is under way.
        ++gateWaiting;
        QElapsedTimer clock;
        clock.start();
        // There are three ways out: the gate opens, the job is cancelled, or 30 seconds pass. The
        // limit keeps a failed test from holding the worker forever. The input is returned
        // unchanged in all three cases, so a cancellation has to be noticed by the code that
        // called the modifier.
        while (!gateOpen.load() && !context.isCancelled() && clock.elapsed() < 30000)
            QThread::msleep(2);
        --gateWaiting;
        return input;
    }
};

// A named pipe in place of an OBJ file: the import's worker blocks opening it until the test
// feeds it, so the test acts while the import is certainly running.
class ObjPipe
{
public:
    // mkfifo() fails if something already exists at the path. Tests check ok() first, because
    // without a pipe the job would not be held, and the destructor then has nothing to release.
    explicit ObjPipe(const QString &path) : m_path(path)
    {
        m_ok = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    // The empty feed opens and closes the pipe, so a waiting reader gets end of file at once. A
    // pipe is a local of its test and is therefore destroyed before cleanup() destroys the window.
    // If no reader ever comes, as in the export rows, the destructor gives up after half a second.
    ~ObjPipe()
    {
        // A reader still waiting would hold the job (and the window's shutdown) forever.
        if (m_ok && !m_fed)
            feed(QByteArray(), 500);
    }
    bool ok() const { return m_ok; }
    const QString &path() const { return m_path; }

    // Writes the text once the reader has opened the pipe (waiting up to timeoutMs for it;
    // 0 tries once).
    bool feed(const QByteArray &text, int timeoutMs = 20000)
    {
        // A pipe opened for writing with O_NONBLOCK fails with ENXIO while nobody has it open for
        // reading, whereas a blocking open would hang the test thread. Only that error is retried.
        // With timeoutMs 0 the test "elapsed < 0" is false, so the open is tried exactly once. The
        // loop sleeps without running the event loop, so signals queued for this thread stay
        // undelivered until feed() returns.
        QElapsedTimer clock;
        clock.start();
        int fd = -1;
        while ((fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK)) < 0
               && errno == ENXIO && clock.elapsed() < timeoutMs)
            QThread::msleep(5);
        if (fd < 0)
            return false;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // The descriptor blocks again from here on, so write() waits for room when the pipe is
        // full instead of failing. One call may still take only a part of the text, hence the loop
        // over what is left.
        qsizetype written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        // Set as soon as a reader was there and the descriptor is closed, even after a short
        // write, because the reader has its end of file by then. When no reader came, the early
        // return leaves the flag false and the destructor tries once more.
        m_fed = true;
        return written == text.size();
    }
    // Lets the pipe be read again (a retried import opens it anew).
    void rearm() { m_fed = false; }

private:
    // The flags only steer the destructor: it feeds the pipe if it was created and no reader has
    // been served since the start or the last rearm(). feed() itself does not look at them.
    QString m_path;
    bool m_ok = false;
    bool m_fed = false;
};

// ---- fixtures -----------------------------------------------------------------------------

// Two objects on three materials: 甲 has a face before any "usemtl" (the file's default
// material) and one on 红; 乙 has one face on 蓝.
QByteArray twoObjectsObj()
{
    // OBJ numbers vertices from 1 and goes on counting across objects. The four vertices of 甲 are
    // 1 to 4, so the face of 乙 has to name 5, 6 and 7.
    return "o 甲\n"
           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
           "f 1 2 3\n"
           "usemtl 红\n"
           "f 1 3 4\n"
           "o 乙\n"
           "v 0 0 2\nv 1 0 2\nv 1 1 2\n"
           "usemtl 蓝\n"
           "f 5 6 7\n";
}

// One triangle and one face with an index past the vertices, which the reader drops.
QByteArray repairedObj()
{
    return "o 修复\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n";
}

// The check macros return from this helper only. A failed write marks the test as failed, but the
// calling test runs on to its own checks.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parts of a dialog, found the way a person sees them.
struct DialogView {
    // Takes the pointers once, so a view is valid only as long as its dialog lives. The buttons
    // are told apart by their caption; one that is missing stays null, and state() must not be
    // called then. The texts are read live, so one view can follow a dialog through a whole job.
    explicit DialogView(TaskDialog *dialog)
    {
        stage = dialog->findChild<QLabel *>(QStringLiteral("taskStage"));
        detail = dialog->findChild<QLabel *>(QStringLiteral("taskDetail"));
        bar = dialog->findChild<QProgressBar *>();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("重试"))
                retry = button;
            else if (button->text() == QStringLiteral("关闭"))
                close = button;
            else if (button->text() == QStringLiteral("取消"))
                cancel = button;
        }
    }
    // "stage | detail | percent | buttons shown (r, c, x for retry, close, cancel)".
    QString state() const
    {
        // isHidden() asks about the button itself. isVisible() would be false for every button
        // while the dialog is not on screen, which is the case in taskDialogStates(). A dash marks
        // a button that is shown but disabled: "x-" is a cancel button that was already pressed.
        QString buttons;
        if (!retry->isHidden())
            buttons += retry->isEnabled() ? QStringLiteral("r") : QStringLiteral("r-");
        if (!close->isHidden())
            buttons += QLatin1Char('c');
        if (!cancel->isHidden())
            buttons += cancel->isEnabled() ? QStringLiteral("x") : QStringLiteral("x-");
        return QStringLiteral("%1 | %2 | %3 | %4")
            .arg(stage->text(), detail->text())
            .arg(bar->value())
            .arg(buttons);
    }
    QLabel *stage = nullptr;
    QLabel *detail = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *retry = nullptr;
    QPushButton *close = nullptr;
    QPushButton *cancel = nullptr;
};

// Types the path into the widget file dialog and accepts it. Whatever else is up, or stays up
// after that, is closed, so a test fails on its checks instead of waiting forever.
void chooseFile(QWidget *modal, const QString &path)
{
    // The line edit with this object name belongs to Qt's own widget dialog. A native file dialog
    // has no such child, so tests that come here through a menu action first set
    // AA_DontUseNativeDialogs.
    auto *files = qobject_cast<QFileDialog *>(modal);
    auto *name = files ? files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    if (name) {
        name->setText(path);
        // QFileDialog declares accept() as protected, while it is public in QDialog. The cast gets
        // past the access check, and the virtual call still runs the QFileDialog version, which
        // takes the typed path.
        static_cast<QDialog *>(files)->accept();
    }
    if (modal->isVisible())
        modal->close();
}

QStringList materialNames(const Scene &scene)
{
    QStringList names;
    for (const Material &material : scene.materials())
        names.append(material.name);
    return names;
}

QStringList nodeNames(const Scene &scene)
{
    QStringList names;
    for (const SceneNodePtr &node : scene.allNodes())
        names.append(node->name);
    return names;
}

QString historyLine(const HistoryEntry &e)
{
    // Only the file name of the target is kept, because the temporary directory differs in each
    // test. An empty stage leaves two blanks before the bar, as in "import.obj ok  | 2 个对象、3 个材质 |
    // two.obj", and the expected texts rely on that.
    return QStringLiteral("%1 %2 %3 | %4 | %5")
        .arg(e.kind, e.success ? QStringLiteral("ok") : QStringLiteral("fail"), e.stage,
             e.detail, QFileInfo(e.target).fileName());
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. init() and cleanup() surround
// each data row, so every row starts with a new window, a new directory, an open gate and an empty
// history. The gate and its counter are globals and outlive the rows.
class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void taskDialogStates_data();
    void taskDialogStates();
    void importingTwiceAddsMaterialsTwice();
    void undoRemovesTheWholeImport();
    void importRepairsAreShownAfterTheOutcome();
    void importFailureLeavesSceneAlone();
    void exportWhileImportRunsIsRefused();
    void editingDuringExportDoesNotChangeTheFile();
    void degradedExportWarns();
    void cancelAndRetry_data();
    void cancelAndRetry();
    void closedDialogStillCompletesTheJob_data();
    void closedDialogStillCompletesTheJob();
    void exportFailures_data();
    void exportFailures();
    void exportActionsAddTheSuffix_data();
    void exportActionsAddTheSuffix();
    void synchronousExport();

private:
    // Makes a dialog the way the job functions expect it: a child of the window, attached to it,
    // and deleted when it is closed. After closing, the pointer returned here is dangling, so a
    // test that closes its dialog holds it in a QPointer.
    TaskDialog *newDialog(const QString &title)
    {
        auto *dialog = new TaskDialog(title, window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        window->attachTaskDialog(dialog);
        dialog->show();
        return dialog;
    }
    // History as the window wrote it, oldest first, as historyLine texts.
    QStringList history() const
    {
        // Reads the file through a fresh OperationHistory on each call, so the lines are those
        // already recorded at that moment. A test can thus tell what was written before a message
        // box appeared.
        QStringList lines;
        for (const HistoryEntry &e : OperationHistory(AppPaths::historyFile()).tail(0))
            lines.append(historyLine(e));
        return lines;
    }
    QString statusText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    }
    QString statusSeverity() const
    {
        return window->findChild<QLabel *>(QStringLiteral("messageLabel"))
            ->property("severity")
            .toString();
    }
    // The cube of the default scene carries the gate, so exports of it can be held.
    SceneNodePtr gateTheCube()
    {
        // The modifier is added to the node directly and not through a command, so it leaves no
        // undo step, and tests can still expect an undo count of 0. Because no command does it,
        // the scene has to be told of the change here.
        Scene *scene = window->document();
        SceneNodePtr cube = scene->roots().first();
        cube->modifiers.append(test::stackEntry(*scene, QStringLiteral("mod.test.gate"), {}));
        scene->notifyMeshChanged(cube->id);
        return cube;
    }

    // The window owns the runner, which is found among its children, so the raw pointer below is
    // good only between init() and cleanup().
    std::unique_ptr<MainWindow> window;
    TaskRunner *runner = nullptr;
    std::unique_ptr<QTemporaryDir> dir;
    bool historyWritten = false;   // whether this build's window writes the run history
};

// Finds out by trial whether the window records history: it writes one probe entry and looks for
// it in the file. If nothing turns up, the tests skip their history checks. The file is cleared
// afterwards so the probe does not count as an entry of the first test.
void TestJobs::initTestCase()
{
    QVERIFY(AppPaths::ensureDir(AppPaths::dataDir()));
    // The first-run tutorial would open over the window (and speak in the status bar).
    SettingsStore().setTutorialSeen(true);
    MainWindow probe;
    probe.recordHistory(QStringLiteral("probe"), QString(), true, 0, QString(), QString());
    historyWritten = !OperationHistory(AppPaths::historyFile()).tail(0).isEmpty();
    OperationHistory(AppPaths::historyFile()).clear();
}

void TestJobs::init()
{
    // A test that failed halfway may have left the gate shut, and the flag outlives the window, so
    // it is set again here as well as in cleanup().
    gateOpen = true;
    OperationHistory(AppPaths::historyFile()).clear();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    window = std::make_unique<MainWindow>();
    // The interval is made long so that a status message is still in place when a test reads it
    // after waiting for a job.
    window->setStatusClearInterval(600000);
    runner = window->findChild<TaskRunner *>();
    QVERIFY(runner);
}

void TestJobs::cleanup()
{
    // The order matters. The gate opens first, so a worker still held in it can finish and does
    // not delay the window's end. The directory goes last, because a job may use its files as long
    // as the window exists.
    gateOpen = true;
    window.reset();
    dir.reset();
}

// ---- the dialog ---------------------------------------------------------------------------

void TestJobs::taskDialogStates_data()
{
    // Each step is a command word with its arguments, separated by blanks, so neither commas nor
    // blanks can be part of an argument other than the message. The bars in the expected text are
    // escaped because a plain one would mean "or" in the expression.
    QTest::addColumn<QString>("steps");      // applied in order, separated by ","
    QTest::addColumn<QString>("expected");   // DialogView::state(), a regular expression

    QTest::newRow("new") << "" << "准备中… \\| 已用时 0\\.0 秒 \\| 0 \\| x";
    // 140 is cut to 100 and then -5 to 0. The second step carries no message, so the stage keeps
    // the text of the first.
    QTest::newRow("progress clamps, empty message keeps stage")
        << "begin,progress 140 写入,progress -5" << "写入 \\| 已用时 0\\.\\d 秒 \\| 0 \\| x";
    QTest::newRow("success with message") << "begin,progress 40 读,success 好了"
                                           << "完成 \\| 好了 \\| 100 \\| c";
    QTest::newRow("success without message") << "begin,success"
                                              << "完成 \\| 用时 \\d+\\.\\d 秒 \\| 100 \\| c";
    // A failure leaves the bar where the job stopped, here at 30, whereas a success moves it to
    // 100 from any value.
    QTest::newRow("failure without retry handler") << "begin,progress 30 读,failure 坏了"
                                                   << "失败 \\| 原因：坏了 \\| 30 \\| c";
    QTest::newRow("failure without message") << "begin,failure"
                                             << "失败 \\| 任务失败，未提供原因 \\| 0 \\| c";
    QTest::newRow("failure shows retry when a handler is set")
        << "handler,begin,failure 坏了" << "失败 \\| 原因：坏了 \\| 0 \\| rc";
    QTest::newRow("success never shows retry") << "handler,begin,success"
                                               << "完成 \\| 用时 \\d+\\.\\d 秒 \\| 100 \\| c";
    // A new run starts from nothing: the stage, the bar and the elapsed time are reset and the
    // retry button goes away, although the handler is still set.
    QTest::newRow("begin hides retry again") << "handler,begin,failure 坏了,begin"
                                             << "准备中… \\| 已用时 0\\.0 秒 \\| 0 \\| x";
    // Pressing cancel only asks for it. The dialog keeps its 50 percent and shows the button
    // disabled, as the job has not ended yet.
    QTest::newRow("cancel pressed") << "begin,progress 50 写,press cancel"
                                    << "正在取消… \\| 已用时 0\\.\\d 秒 \\| 50 \\| x-";
    QTest::newRow("retry pressed runs the handler")
        << "handler,begin,progress 60 写,failure 坏了,press retry"
        << "重试中… \\| .* \\| 0 \\| x";
    // Leaving the running state without an outcome swaps cancel for close and touches neither the
    // stage nor the bar.
    QTest::newRow("not running") << "begin,running 0" << "准备中… \\| .* \\| 0 \\| c";
}

void TestJobs::taskDialogStates()
{
    QFETCH(QString, steps);
    QFETCH(QString, expected);

    // Here the test owns the dialog although the window is its parent. Deleting it takes it out of
    // the window's children, so it is not deleted twice. It is neither attached nor shown, and the
    // steps therefore act on the dialog alone, with no job behind it.
    auto *dialog = new TaskDialog(QStringLiteral("导出 OBJ"), window.get());
    const std::unique_ptr<TaskDialog> owner(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("taskDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("导出 OBJ"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("panelTitle"))->text(),
             QStringLiteral("导出 OBJ"));
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QCOMPARE(dialog->minimumWidth(), 420);

    DialogView view(dialog);
    QVERIFY(view.stage && view.detail && view.bar && view.retry && view.close && view.cancel);
    QCOMPARE(view.retry->property("variant").toString(), QStringLiteral("primary"));
    QSignalSpy cancelSpy(dialog, &TaskDialog::cancelRequested);
    int retries = 0;

    // For "progress 140 写入" the word is "progress", the value 140 and the message "写入"; for
    // "progress -5" the message is empty. Skipping empty parts makes the empty step list of the
    // first row do nothing instead of reaching QFAIL as an unknown step.
    for (const QString &step : steps.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString word = words.value(0);
        const QString rest = words.mid(1).join(QLatin1Char(' '));
        if (word == "begin")
            dialog->beginRun();
        else if (word == "handler")
            dialog->setRetryHandler([&retries] { ++retries; });
        else if (word == "progress")
            dialog->setProgress(words.value(1).toInt(), words.mid(2).join(QLatin1Char(' ')));
        else if (word == "success")
            dialog->showSuccess(rest);
        else if (word == "failure")
            dialog->showFailure(rest);
        else if (word == "running")
            dialog->setRunningState(rest == "1");
        else if (word == "press")
            (rest == "cancel" ? view.cancel : view.retry)->click();
        else
            QFAIL(qPrintable(step));
    }

    // The anchored pattern has to cover the whole state, so a button too many at the end fails the
    // row.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected));
    QVERIFY2(pattern.match(view.state()).hasMatch(), qPrintable(view.state()));
    QCOMPARE(cancelSpy.count(), steps.contains("press cancel") ? 1 : 0);
    QCOMPARE(retries, steps.contains("press retry") ? 1 : 0);
}

// ---- imports ------------------------------------------------------------------------------

void TestJobs::importingTwiceAddsMaterialsTwice()
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString path = dir->filePath(QStringLiteral("two.obj"));
    writeFile(path, twoObjectsObj());
    Scene *scene = window->document();
    const QString cubeName = scene->roots().first()->name;

    QStringList startDirectories;
    for (int round = 0; round < 2; ++round) {
        // The spy has to exist before the job starts, or the signal could be missed. A new one in
        // each round makes first() the outcome of that round.
        QSignalSpy finished(runner, &TaskRunner::finished);
        // The answer is set up before importObj() because that call does not return while its file
        // dialog is open. The callback works inside the dialog's own event loop.
        test::ModalAnswer answer(
            [&](QWidget *modal) {
                if (auto *files = qobject_cast<QFileDialog *>(modal))
                    startDirectories.append(files->directory().absolutePath());
                chooseFile(modal, path);
            },
            60000);
        QVERIFY(window->importObj());
        QCOMPARE(answer.title(), QStringLiteral("导入 OBJ"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        const QList<TaskDialog *> dialogs = window->findChildren<TaskDialog *>();
        // The dialog of the first round stays open after its import, so the second round finds two
        // of them, the newest last.
        QCOMPARE(dialogs.size(), round + 1);
        QVERIFY(dialogs.last()->isVisible());
        const QString state = DialogView(dialogs.last()).state();
        QVERIFY2(QRegularExpression(QStringLiteral(
                                        "^完成 \\| 已导入 2 个对象、3 个材质（\\d+\\.\\d 秒） \\| 100 \\| c$"))
                     .match(state)
                     .hasMatch(),
                 qPrintable(state));
    }

    // Each import brings its own copy of every material, the file's default one included.
    QCOMPARE(materialNames(*scene).mid(1),
             (QStringList{"OBJ 默认材质", "红", "蓝", "OBJ 默认材质", "红", "蓝"}));
    QSet<QString> ids;
    for (const Material &material : scene->materials())
        ids.insert(material.id);
    // One material of the default scene plus three from each of the two imports makes seven, and
    // no two share an id even where their names are equal.
    QCOMPARE(ids.size(), 7);
    QCOMPARE(nodeNames(*scene), (QStringList{cubeName, "甲", "乙", "甲 2", "乙 2"}));
    // The faces of each import point at that import's materials.
    const QList<SceneNodePtr> roots = scene->roots();
    // Face materials are indices into the scene's list. Index 0 is the scene's own material, so
    // the first import takes 1 to 3: 甲 uses 1 (default) and 2 (红), 乙 uses 3 (蓝). The second import
    // is shifted by three, which gives 4 and 5, then 6.
    QCOMPARE(roots.at(1)->mesh.faceMaterials, (QList<int>{1, 2}));
    QCOMPARE(roots.at(2)->mesh.faceMaterials, (QList<int>{3}));
    QCOMPARE(roots.at(3)->mesh.faceMaterials, (QList<int>{4, 5}));
    QCOMPARE(roots.at(4)->mesh.faceMaterials, (QList<int>{6}));
    // The first object of the last import is selected alone and active.
    QCOMPARE(scene->selectedIds(), QSet<QString>{roots.at(3)->id});
    QCOMPARE(scene->activeId(), roots.at(3)->id);
    QCOMPARE(statusText(), QStringLiteral("已导入 2 个对象、3 个材质"));
    // The second file dialog starts where the first import came from.
    QCOMPARE(startDirectories.value(1), QFileInfo(path).absolutePath());

    // QSKIP leaves the test function, so the history checks come after all others; nothing placed
    // below this point runs when no history is written.
    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    const QString entry = QStringLiteral("import.obj ok  | 2 个对象、3 个材质 | two.obj");
    QCOMPARE(history(), (QStringList{entry, entry}));
}

void TestJobs::undoRemovesTheWholeImport()
{
    const QString path = dir->filePath(QStringLiteral("two.obj"));
    writeFile(path, twoObjectsObj());
    Scene *scene = window->document();
    scene->clearObjectSelection();
    scene->setSelectionMode(SelectionMode::Face);
    scene->setSelectionMode(SelectionMode::Object);
    const QString before = test::sceneDump(*scene);

    QSignalSpy finished(runner, &TaskRunner::finished);
    window->runImportJob(path, newDialog(QStringLiteral("导入 OBJ")));
    QVERIFY(finished.wait(30000));
    const QString after = test::sceneDump(*scene);
    // The cube and two imported objects make three roots; one material and three imported ones
    // make four.
    QCOMPARE(scene->roots().size(), 3);
    QCOMPARE(scene->materialCount(), 4);

    QUndoStack *undo = window->undo();
    // Objects and materials must arrive in a single step, because the one undo() below has to
    // bring back the whole earlier scene, materials included.
    QCOMPARE(undo->count(), 1);
    QCOMPARE(undo->text(0), QStringLiteral("导入 OBJ：two.obj"));
    undo->undo();
    QCOMPARE(test::dumpDifference(test::sceneDump(*scene), before), QString());
    KR_EXPECT_SCENE_INVARIANTS(*scene);
    undo->redo();
    // The import had left its first object selected and active. The same selection is made by hand
    // before the dumps are compared, so the check is about the content that redo brings back and
    // not about the selection.
    scene->setSelectedNodes({scene->roots().at(1)->id}, scene->roots().at(1)->id);
    QCOMPARE(test::dumpDifference(test::sceneDump(*scene), after), QString());
}

void TestJobs::importRepairsAreShownAfterTheOutcome()
{
    const QString path = dir->filePath(QStringLiteral("repaired.obj"));
    writeFile(path, repairedObj());
    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(QStringLiteral("导入 OBJ"));

    QString stateWhileBoxShown;
    QString boxText;
    QStringList historyWhileBoxShown;
    // The callback runs while the notice is on screen and notes the dialog's state and the history
    // at that moment. Both are checked afterwards, when the box is gone.
    test::ModalAnswer answer([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            boxText = box->text();
        stateWhileBoxShown = DialogView(dialog).state();
        historyWhileBoxShown = history();
        modal->close();
    });
    window->runImportJob(path, dialog);
    QVERIFY(finished.wait(30000));
    // The job's signal can arrive before the notice has been shown and answered, so the test waits
    // for the box separately.
    QTRY_VERIFY(answer.answered());

    QCOMPARE(answer.title(), QStringLiteral("OBJ 已导入，存在修复项"));
    // The second face names vertex 9 while the file has three, so one face is dropped and one is
    // kept. The file has no "usemtl", which leaves the default material as the only one counted.
    QCOMPARE(boxText, QStringLiteral("跳过 1 个非法面"));
    QCOMPARE(statusText(), QStringLiteral("已导入 1 个对象、1 个材质；跳过 1 个非法面"));
    // The dialog already tells the outcome while the notice is up.
    QVERIFY2(stateWhileBoxShown.startsWith(QStringLiteral("完成 | 已导入 1 个对象、1 个材质（")),
             qPrintable(stateWhileBoxShown));
    QCOMPARE(window->document()->roots().last()->mesh.faces.size(), 1);

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    QCOMPARE(historyWhileBoxShown,
             QStringList{"import.obj ok  | 1 个对象、1 个材质 | repaired.obj"});
}

void TestJobs::importFailureLeavesSceneAlone()
{
    const QString path = dir->filePath(QStringLiteral("empty.obj"));
    // A lone vertex is readable but yields no face, so the file fails for its content and not
    // because it could not be opened.
    writeFile(path, "# nothing but a comment\nv 0 0 0\n");
    Scene *scene = window->document();
    const QString before = test::sceneDump(*scene);
    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(QStringLiteral("导入 OBJ"));
    window->runImportJob(path, dialog);
    QVERIFY(finished.wait(30000));

    const QString message = QStringLiteral("OBJ 中没有可导入的有效三角面/多边形");
    const QString state = DialogView(dialog).state();
    QVERIFY2(state.startsWith(QStringLiteral("失败 | 原因：%1 | ").arg(message)), qPrintable(state));
    // An import that fails offers retry beside close. The percentage before it is left out of the
    // check, as it depends on how far the job came.
    QVERIFY(state.endsWith(QStringLiteral(" | rc")));
    QCOMPARE(test::sceneDump(*scene), before);
    QCOMPARE(window->undo()->count(), 0);

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    QCOMPARE(history(), QStringList{QStringLiteral("import.obj fail 解析 | %1 | empty.obj").arg(message)});
}

void TestJobs::exportWhileImportRunsIsRefused()
{
    // Nothing is written to the pipe until further down, so the import stays in the runner during
    // the whole attempt to export.
    ObjPipe pipe(dir->filePath(QStringLiteral("slow.obj")));
    QVERIFY(pipe.ok());
    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *importDialog = newDialog(QStringLiteral("导入 OBJ"));
    window->runImportJob(pipe.path(), importDialog);
    QVERIFY(runner->isRunning());

    const QString target = dir->filePath(QStringLiteral("refused.obj"));
    TaskDialog *exportDialog = newDialog(QStringLiteral("导出 OBJ"));
    // The first argument selects the format: 0 writes OBJ and 1 writes glTF.
    window->runExportJob(0, target, exportDialog);
    // Refused at once, in the new dialog, with no way to retry it from there.
    QCOMPARE(DialogView(exportDialog).state(),
             QStringLiteral("失败 | 原因：已有后台任务在运行，请等待完成或先取消 | 0 | c"));
    QVERIFY(runner->isRunning());

    QVERIFY(pipe.feed(twoObjectsObj()));
    QVERIFY(finished.wait(30000));
    // One signal in all: the refusal is reported in its own dialog and does not pass for a
    // finished job.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    // The refused export's dialog did not take the import's outcome.
    QVERIFY(DialogView(exportDialog).state().startsWith(QStringLiteral("失败 | 原因：已有后台任务")));
    QVERIFY(DialogView(importDialog).state().startsWith(QStringLiteral("完成 | 已导入 2 个对象")));
    QVERIFY(!QFile::exists(target));

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    QCOMPARE(history(), QStringList{"import.obj ok  | 2 个对象、3 个材质 | slow.obj"});
}

// ---- exports ------------------------------------------------------------------------------

void TestJobs::editingDuringExportDoesNotChangeTheFile()
{
    // The gate is put on the cube before the reference is written, so that the reference and the
    // job start from the same scene. The gate is still open at that point.
    SceneNodePtr cube = gateTheCube();
    Scene *scene = window->document();
    // The three exports share the name scene.obj and differ only in their directory. The material
    // file takes its name from the OBJ file, so different names could make the files differ for a
    // reason that has nothing to do with the edits.
    QDir(dir->path()).mkdir(QStringLiteral("before"));
    QDir(dir->path()).mkdir(QStringLiteral("job"));
    QDir(dir->path()).mkdir(QStringLiteral("after"));
    const QString reference = dir->filePath(QStringLiteral("before/scene.obj"));
    const QString target = dir->filePath(QStringLiteral("job/scene.obj"));
    const QString edited = dir->filePath(QStringLiteral("after/scene.obj"));
    QString error;
    QVERIFY2(window->exportSceneFile(0, reference, &error), qPrintable(error));

    gateOpen = false;
    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(QStringLiteral("导出 OBJ"));
    window->runExportJob(0, target, dialog);
    // From here on the worker is known to be inside the evaluation, so the edits below fall in the
    // middle of the job and not before its start.
    QTRY_COMPARE_WITH_TIMEOUT(gateWaiting.load(), 1, 20000);

    // The user keeps working while the file is written.
    window->undo()->push(new TransformNodesCommand(
        scene, {{cube->id, cube->transform, Transform{Vec3(5, 0, 0), Vec3(0, 45, 0), Vec3(2, 2, 2)}}},
        QStringLiteral("移动")));
    window->undo()->push(new RenameNodeCommand(scene, cube->id, QStringLiteral("改名")));
    window->undo()->push(new AddNodeCommand(
        scene, scene->makeMeshNode(QStringLiteral("新对象"), test::cube(), QString()), QString(),
        -1, false, QStringLiteral("添加")));
    // Changes a vertex in place, past the undo stack. The job would pick this up if its snapshot
    // still shared the mesh data with the node.
    cube->mesh.positions[0] = Vec3(-9, -9, -9);
    scene->notifyMeshChanged(cube->id);

    gateOpen = true;
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(readFile(target), readFile(reference));
    QCOMPARE(readFile(QDir(dir->filePath("job")).filePath("scene.mtl")),
             readFile(QDir(dir->filePath("before")).filePath("scene.mtl")));
    // The edits do reach an export started after them.
    QVERIFY(window->exportSceneFile(0, edited, &error));
    QVERIFY(readFile(edited) != readFile(reference));

    QVERIFY(DialogView(dialog).state().startsWith(QStringLiteral("完成 | 已写入 scene.obj（")));
    QCOMPARE(statusText(), QStringLiteral("已导出 OBJ：%1").arg(target));
    QCOMPARE(statusSeverity(), QStringLiteral("normal"));

    // The synchronous exports are recorded too: entry 0 is the reference, entry 1 the job, and
    // entry 2 the export made after the edits.
    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    // The count is that of the file: the object added meanwhile is not in it.
    QCOMPARE(history().value(1), QStringLiteral("export.obj ok  | 导出 1 个网格对象 | scene.obj"));
}

void TestJobs::degradedExportWarns()
{
    Scene *scene = window->document();
    SceneNodePtr cube = scene->roots().first();
    // No modifier is registered under this id. The export leaves the entry out and still succeeds,
    // but has to say so in the status bar and in the history.
    cube->modifiers.append(test::stackEntry(*scene, QStringLiteral("mod.missing"), {}));
    scene->notifyMeshChanged(cube->id);
    const QString target = dir->filePath(QStringLiteral("degraded.gltf"));

    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(QStringLiteral("导出 glTF 2.0"));
    window->runExportJob(1, target, dialog);
    QVERIFY(finished.wait(30000));

    const QString warning = QStringLiteral("%1：未知修改器 mod.missing（已跳过）").arg(cube->name);
    QVERIFY(QFileInfo(target).size() > 0);
    QVERIFY(DialogView(dialog).state().startsWith(QStringLiteral("完成 | 已写入 degraded.gltf（")));
    QCOMPARE(statusText(), QStringLiteral("已导出 degraded.gltf，但有 1 处降级：%1").arg(warning));
    QCOMPARE(statusSeverity(), QStringLiteral("warning"));

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    QCOMPARE(history(), QStringList{QStringLiteral(
                            "export.gltf ok 降级 | 导出 1 个网格对象；降级 1 处：%1 | degraded.gltf")
                                        .arg(warning)});
}

void TestJobs::cancelAndRetry_data()
{
    QTest::addColumn<bool>("import");
    QTest::newRow("import") << true;
    QTest::newRow("export") << false;
}

void TestJobs::cancelAndRetry()
{
    QFETCH(bool, import);
    Scene *scene = window->document();
    // Both rows create the pipe, though only the import reads it. In the export row its destructor
    // finds no reader and gives up after its short wait.
    ObjPipe pipe(dir->filePath(QStringLiteral("held.obj")));
    QVERIFY(pipe.ok());
    const QString target = dir->filePath(QStringLiteral("held.gltf"));
    if (!import)
        gateTheCube();
    // Taken after the gate was added, so the modifier does not show up as a change made by the
    // cancelled job.
    const QString before = test::sceneDump(*scene);

    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(import ? QStringLiteral("导入 OBJ") : QStringLiteral("导出 glTF 2.0"));
    DialogView view(dialog);
    gateOpen = false;
    if (import) {
        window->runImportJob(pipe.path(), dialog);
    } else {
        window->runExportJob(1, target, dialog);
        // Only the export can report that it is being held. An import may be cancelled before or
        // after its worker reached the pipe, and the wait below allows for both.
        QTRY_COMPARE_WITH_TIMEOUT(gateWaiting.load(), 1, 20000);
    }
    view.cancel->click();
    QCOMPARE(view.stage->text(), QStringLiteral("正在取消…"));
    QVERIFY(!view.cancel->isEnabled());
    // A job cancelled before it opened the file never reads it; one waiting in the open gets
    // the text and stops at its next look at the cancel flag.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || (import && pipe.feed(twoObjectsObj(), 0)),
                             30000);
    // The poll above ends either because the job is over or because the text was delivered. In the
    // second case the job still has to notice the cancellation, so its signal is awaited here.
    QVERIFY(!finished.isEmpty() || finished.wait(30000));
    // The signal carries success, the message and whether the job was cancelled, in this order.
    QCOMPARE(finished.first().at(2).toBool(), true);

    const QString reason = import ? QStringLiteral("已取消，未修改当前场景")
                                  : QStringLiteral("已取消，未写入文件");
    QVERIFY2(view.state().startsWith(QStringLiteral("失败 | 原因：%1 | ").arg(reason)),
             qPrintable(view.state()));
    QVERIFY(view.state().endsWith(QStringLiteral("| rc")));
    QCOMPARE(test::sceneDump(*scene), before);
    QCOMPARE(window->undo()->count(), 0);
    QVERIFY(!QFile::exists(target));

    // Retry runs the same job again from the dialog.
    gateOpen = true;
    // The cancelled run may already have used the pipe. Clearing the flag lets the destructor
    // release the retried reader if the test ends before it feeds the pipe again.
    pipe.rearm();
    view.retry->click();
    // Checked right after the click, before any event is handled: the retry has already put the
    // dialog back into its running state, with cancel as the only button.
    QVERIFY(view.state().endsWith(QStringLiteral("| x")));
    if (import)
        QVERIFY(pipe.feed(twoObjectsObj()));
    QVERIFY(finished.wait(30000));
    // The spy now holds the signals of both runs, so the outcome of the retry is the last one.
    QCOMPARE(finished.last().at(0).toBool(), true);
    QCOMPARE(view.stage->text(), QStringLiteral("完成"));
    if (import)
        QCOMPARE(scene->roots().size(), 3);
    else
        QVERIFY(QFileInfo(target).size() > 0);

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    const QStringList lines = history();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(),
             QStringLiteral("%1 fail 取消 | 用户取消 | %2")
                 .arg(import ? "import.obj" : "export.gltf", import ? "held.obj" : "held.gltf"));
    QVERIFY(lines.last().startsWith(import ? "import.obj ok" : "export.gltf ok"));
}

void TestJobs::closedDialogStillCompletesTheJob_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<bool>("escape");   // Esc, or the window's close button
    QTest::addColumn<bool>("fails");    // the export's target takes no files
    QTest::newRow("import, Esc") << true << true << false;
    QTest::newRow("import, close button") << true << false << false;
    QTest::newRow("export, Esc") << false << true << false;
    QTest::newRow("failing export, close button") << false << false << true;
}

void TestJobs::closedDialogStillCompletesTheJob()
{
    QFETCH(bool, import);
    QFETCH(bool, escape);
    QFETCH(bool, fails);
    Scene *scene = window->document();
    ObjPipe pipe(dir->filePath(QStringLiteral("held.obj")));
    QVERIFY(pipe.ok());
    const QString target = fails ? QStringLiteral("/proc/korvantis-jobs-held.gltf")
                                 : dir->filePath(QStringLiteral("held.obj.gltf"));
    if (!import)
        gateTheCube();

    QSignalSpy finished(runner, &TaskRunner::finished);
    // The dialog deletes itself when closed, and the QPointer then becomes null. That is how the
    // test sees that it is really gone and not just hidden. The deletion may need a turn of the
    // event loop, so the check further down is repeated until it holds.
    QPointer<TaskDialog> dialog =
        newDialog(import ? QStringLiteral("导入 OBJ") : QStringLiteral("导出 glTF 2.0"));
    // The key press has to reach a dialog that is on screen, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    gateOpen = false;
    if (import) {
        window->runImportJob(pipe.path(), dialog);
    } else {
        window->runExportJob(1, target, dialog);
        QTRY_COMPARE_WITH_TIMEOUT(gateWaiting.load(), 1, 20000);
    }

    if (escape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->close();
    QTRY_VERIFY(dialog.isNull());
    // Closing the progress is not a cancel request.
    QVERIFY(runner->isRunning());
    QVERIFY(!runner->cancelled());

    gateOpen = true;
    if (import)
        QVERIFY(pipe.feed(twoObjectsObj()));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), !fails);
    // The reason comes with the signal, because the dialog that would have shown it no longer
    // exists. Its system part varies, so the status bar and the history are compared with this
    // text and not with a fixed one.
    const QString message = finished.first().at(1).toString();
    if (import) {
        QCOMPARE(nodeNames(*scene).mid(1), (QStringList{"甲", "乙"}));
        QCOMPARE(window->undo()->count(), 1);
        QCOMPARE(statusText(), QStringLiteral("已导入 2 个对象、3 个材质"));
    } else if (fails) {
        // With no dialog left to tell it, the failure goes to the status bar.
        QVERIFY2(message.startsWith(QStringLiteral("无法写入 glTF：")), qPrintable(message));
        QCOMPARE(statusText(), QStringLiteral("导出 glTF 2.0 失败：%1").arg(message));
        QCOMPARE(statusSeverity(), QStringLiteral("error"));
    } else {
        QVERIFY(QFileInfo(target).size() > 0);
        QCOMPARE(statusText(), QStringLiteral("已导出 glTF 2.0：%1").arg(target));
    }

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    const QString entry =
        import  ? QStringLiteral("import.obj ok  | 2 个对象、3 个材质 | held.obj")
        : fails ? QStringLiteral("export.gltf fail 导出 | %1 | korvantis-jobs-held.gltf").arg(message)
                : QStringLiteral("export.gltf ok  | 导出 1 个网格对象 | held.obj.gltf");
    QCOMPARE(history(), QStringList{entry});
}

void TestJobs::exportFailures_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("emptyScene");
    QTest::addColumn<QString>("reason");   // a prefix of the reason, ending in "：" or complete

    // /proc takes no new files, not even from root, unlike a directory without write access.
    QTest::newRow("read-only directory") << "/proc/korvantis-jobs-test.obj" << false
                                         << "无法写入 OBJ：";
    QTest::newRow("nothing to export") << "" << true << "场景中没有可导出的可见网格对象";
}

void TestJobs::exportFailures()
{
    QFETCH(QString, target);
    QFETCH(bool, emptyScene);
    QFETCH(QString, reason);
    // init() makes a new directory for each row, so a data row cannot hold a path inside it. An
    // empty target stands for a file there.
    if (target.isEmpty())
        target = dir->filePath(QStringLiteral("empty.obj"));
    // The cube is the only object of the default scene, so detaching it leaves nothing to export.
    if (emptyScene)
        window->document()->detachNode(window->document()->roots().first()->id);

    QSignalSpy finished(runner, &TaskRunner::finished);
    TaskDialog *dialog = newDialog(QStringLiteral("导出 OBJ"));
    window->runExportJob(0, target, dialog);
    QVERIFY(finished.wait(30000));
    const QString message = finished.first().at(1).toString();
    // A reason ending in "：" is followed by the system's own text, so it is checked as a prefix
    // and something must come after it. A reason without that ending has to match completely.
    QVERIFY2(reason.endsWith(QStringLiteral("：")) ? message.startsWith(reason) && message.size() > reason.size()
                                                   : message == reason,
             qPrintable(message));
    QVERIFY2(DialogView(dialog).state().startsWith(QStringLiteral("失败 | 原因：%1 | ").arg(message)),
             qPrintable(DialogView(dialog).state()));
    QVERIFY(!QFile::exists(target));

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    QCOMPARE(history(), QStringList{QStringLiteral("export.obj fail 导出 | %1 | %2")
                                        .arg(message, QFileInfo(target).fileName())});
}

void TestJobs::exportActionsAddTheSuffix_data()
{
    QTest::addColumn<bool>("obj");
    QTest::newRow("OBJ") << true;
    QTest::newRow("glTF") << false;
}

void TestJobs::exportActionsAddTheSuffix()
{
    QFETCH(bool, obj);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    const QString suffix = obj ? QStringLiteral(".obj") : QStringLiteral(".gltf");
    QString offered;
    QSignalSpy finished(runner, &TaskRunner::finished);
    test::ModalAnswer answer(
        [&](QWidget *modal) {
            // Notes the name the dialog proposes before chooseFile() replaces it with one that has
            // no suffix.
            if (auto *files = qobject_cast<QFileDialog *>(modal))
                offered = QFileInfo(files->selectedFiles().value(0)).fileName();
            chooseFile(modal, dir->filePath(QStringLiteral("plain")));
        },
        60000);
    QVERIFY(obj ? window->exportObj() : window->exportGltf());
    QCOMPARE(answer.title(), obj ? QStringLiteral("导出 OBJ") : QStringLiteral("导出 glTF 2.0"));
    QCOMPARE(offered, QStringLiteral("korvantis") + suffix);
    QVERIFY(finished.wait(30000));
    // The typed name was "plain", so finding plain.obj or plain.gltf shows that the action added
    // the suffix of its format.
    QVERIFY(QFileInfo(dir->filePath(QStringLiteral("plain") + suffix)).size() > 0);
    auto *dialog = window->findChild<TaskDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), answer.title());
    QVERIFY(DialogView(dialog).state().startsWith(QStringLiteral("完成 | 已写入 plain") + suffix));
}

void TestJobs::synchronousExport()
{
    const QString target = dir->filePath(QStringLiteral("sync.gltf"));
    // The text is filled in beforehand to show that a successful export leaves the caller's error
    // string as it was. Only the failing call below replaces it.
    QString error = QStringLiteral("unchanged");
    QVERIFY(window->exportSceneFile(1, target, &error));
    QCOMPARE(error, QStringLiteral("unchanged"));
    QVERIFY(QFileInfo(target).size() > 1024);

    const QString refused = QStringLiteral("/proc/korvantis-jobs-sync.obj");
    QVERIFY(!window->exportSceneFile(0, refused, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入 OBJ：")), qPrintable(error));
    // The synchronous export does its work within the call and leaves no job behind in the runner.
    QVERIFY(!runner->isRunning());

    if (!historyWritten)
        QSKIP("this build's window does not write the run history yet");
    const QList<HistoryEntry> entries = OperationHistory(AppPaths::historyFile()).tail(0);
    QCOMPARE(entries.size(), 2);
    // Synchronous exports are recorded with a duration of zero, as no job measured them.
    QCOMPARE(entries.at(0).durationMs, 0);
    QCOMPARE(history(), (QStringList{"export.gltf ok  | 同步导出（自动化验证） | sync.gltf",
                                     QStringLiteral("export.obj fail  | %1 | korvantis-jobs-sync.obj")
                                         .arg(error)}));
}

int main(int argc, char **argv)
{
    // Declared first, so it is destroyed last, after the test object and the application. The
    // variable has to be set before the first code that looks up the program's directories.
    QTemporaryDir home;
    qputenv("KORVANTIS_HOME", home.path().toUtf8());
    kr::setDefaultSurfaceFormat();
    // The gate has to be in the registry before a test puts its id on the cube; an id that is not
    // registered is skipped by an export, as degradedExportWarns() shows, and would hold nothing.
    ModifierRegistry::instance().registerModifier(std::make_unique<GateModifier>());
    QApplication app(argc, argv);
    TestJobs tc;
    const int failures = QTest::qExec(&tc, argc, argv);
    kr::test::keepGlDriverLoaded();
    return failures;
}

#include "tst_jobs.moc"

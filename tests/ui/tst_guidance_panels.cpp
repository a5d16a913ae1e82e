// The history panel, the log viewer, the settings dialog, the welcome overlay and the
// tutorial card as standalone widgets (no GL): what they show for good and for damaged input.
#include "services/AppPaths.h"
#include "services/OperationHistory.h"
#include "services/SettingsStore.h"
#include "services/Tutorial.h"
#include "ui/HistoryPanel.h"
#include "ui/LogViewerDialog.h"
#include "ui/SettingsDialog.h"
#include "ui/TutorialPanel.h"
#include "ui/WelcomeOverlay.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <unistd.h>

using namespace kr;

namespace {

// Builds an entry with a fixed timestamp, so the text of the time column can be predicted. The
// target is derived from the kind: "import.obj" gives "/models/import.obj.json". A duration of 0,
// the default, stands for one that the panel shows as a dash.
HistoryEntry entry(const QString &kind, bool success, int durationMs = 0,
                   const QString &detail = QString(), const QString &stage = QString())
{
    HistoryEntry e;
    e.timestamp = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 8));
    e.kind = kind;
    e.target = QStringLiteral("/models/%1.json").arg(kind);
    e.success = success;
    e.durationMs = durationMs;
    e.detail = detail;
    e.stage = stage;
    return e;
}

// Replaces the file's whole content with exactly these bytes. No text mode is set, so line feeds,
// NUL bytes and invalid UTF-8 reach the disk unchanged, which the tests with damaged input depend
// on. Opening creates the file but no directory, so the parent directory has to exist.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Searches all descendants and returns the first button whose caption matches exactly, the "…" of
// captions such as "打开场景…" included, or nullptr if there is none. The button still belongs to its
// widget tree.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Splitting keeps empty parts, so a text that ends in a line feed yields one part more than it has
// lines: "a\n" gives "a" and "". The counts in logTail_data() include that extra part.
QStringList viewLines(const QPlainTextEdit *view)
{
    return view->toPlainText().split(QLatin1Char('\n'));
}

// A parent that counts the mouse presses reaching it.
class ClickCounter : public QWidget
{
public:
    int presses = 0;

protected:
    // The base handler would ignore the event. Without calling it the event stays accepted, so a
    // press is counted here and goes no further up.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

// Qt Test runs the private slots in order of declaration, with init() before each test and each
// data row. A slot ending in _data supplies the rows for the slot of the same name without that
// ending. The tests share one home directory that init() empties, so none of them may count on
// files left by an earlier one.
class TestGuidancePanels : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void historyEmptyShowsOnlyTheEmptyState();
    void historyRows();
    void historyKeepsNewestHundredAndSkipsDamagedLines();
    void historyClearAndRefreshButtons();
    void historyOnDirectoryOrWithoutHistory();

    void logTail_data();
    void logTail();
    void logUnreadable_data();
    void logUnreadable();
    void logPathLabelAndCopy();

    void settingsLoadFromStore_data();
    void settingsLoadFromStore();
    void settingsSaveWritesEveryEditor();
    void settingsDefaultsSurviveCancel();
    void settingsLocalFiles();

    void overlayVisibility_data();
    void overlayVisibility();
    void overlayCoversParentAndBlocksClicks();
    void overlayButtons();

    void tutorialCardShowsSteps();
    void tutorialCardActionButton();
    void tutorialCardCorner();

private:
    // Lives as long as the test object and is deleted with it.
    QTemporaryDir m_home;
    // Has to lie in the directory that init() creates through AppPaths::dataDir(), since the tests
    // make the file there without creating its parent.
    QString historyPath() const { return m_home.filePath(QStringLiteral("data/history.jsonl")); }
};

void TestGuidancePanels::init()
{
    QVERIFY(m_home.isValid());
    // Set before the first AppPaths call below, so that the paths resolve inside the temporary
    // directory and not in the user's own data.
    qputenv("KORVANTIS_HOME", m_home.path().toUtf8());
    // This removes the home directory itself with whatever the last test left in it: a directory
    // in place of history.jsonl, a log without permissions, an old settings.ini. ensureDir() then
    // has to build the path again from the top.
    QDir(m_home.path()).removeRecursively();
    QVERIFY(AppPaths::ensureDir(AppPaths::dataDir()));
}

// ---- history panel ------------------------------------------------------------------------

void TestGuidancePanels::historyEmptyShowsOnlyTheEmptyState()
{
    OperationHistory history(historyPath());
    HistoryPanel panel(&history);
    // The panel is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells what the panel decided for the child itself.
    QVERIFY(panel.table()->isHidden());
    QVERIFY(!panel.emptyLabel()->isHidden());
    QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("暂无记录"));
    QCOMPARE(panel.table()->rowCount(), 0);
}

void TestGuidancePanels::historyRows()
{
    OperationHistory history(historyPath());
    // Appended oldest first, while the panel lists the newest first: import.obj lands in row 2 and
    // export.gltf in row 0. The three share one timestamp, so the order has to follow the position
    // in the file.
    QVERIFY(history.append(entry("import.obj", false, 0, "第 3 行：顶点索引越界", "解析")));
    QVERIFY(history.append(entry("save", true, 42, "已保存", "完成")));
    QVERIFY(history.append(entry("export.gltf", false, -5, QString(), "写入")));
    HistoryPanel panel(&history);

    QTableWidget *table = panel.table();
    QVERIFY(!table->isHidden());
    QVERIFY(panel.emptyLabel()->isHidden());
    QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("3 条记录 · 2 次失败"));
    QCOMPARE(table->columnCount(), 5);
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("目标"));
    QCOMPARE(table->rowCount(), 3);

    const auto text = [table](int row, int column) { return table->item(row, column)->text(); };
    // Gives "03-04 05:06:07"; the year and the 8 milliseconds do not appear in the column.
    const QString when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 8))
                             .toString(QStringLiteral("MM-dd HH:mm:ss"));
    // Newest first.
    QCOMPARE(text(0, 1), QStringLiteral("export.gltf"));
    QCOMPARE(text(1, 1), QStringLiteral("save"));
    QCOMPARE(text(2, 1), QStringLiteral("import.obj"));
    QCOMPARE(text(2, 0), when);
    QCOMPARE(text(2, 2), QStringLiteral("/models/import.obj.json"));
    // The target cell carries the entry's detail as its tooltip, not the path it already shows.
    QCOMPARE(table->item(2, 2)->toolTip(), QStringLiteral("第 3 行：顶点索引越界"));
    // A failure explains itself by its detail, or by its stage when the detail is empty.
    QCOMPARE(text(2, 3), QStringLiteral("失败"));
    QCOMPARE(table->item(2, 3)->toolTip(), QStringLiteral("第 3 行：顶点索引越界"));
    QCOMPARE(table->item(0, 3)->toolTip(), QStringLiteral("写入"));
    QCOMPARE(text(1, 3), QStringLiteral("成功"));
    // A success gets no tooltip in this column, although the entry has both a detail and a stage.
    QVERIFY(table->item(1, 3)->toolTip().isEmpty());
    // Durations: positive in ms, zero and negative as a dash.
    QCOMPARE(text(1, 4), QStringLiteral("42 ms"));
    QCOMPARE(text(2, 4), QStringLiteral("—"));
    QCOMPARE(text(0, 4), QStringLiteral("—"));
    QVERIFY(!(table->item(0, 1)->flags() & Qt::ItemIsEditable));
}

void TestGuidancePanels::historyKeepsNewestHundredAndSkipsDamagedLines()
{
    // Mixes damaged lines with sound ones. The duration i + 1 works as a serial number, so the
    // entry behind a row can be told from its "ms" text. Entries with i = 0, 10, 20 and so on are
    // failures.
    QByteArray bytes;
    for (int i = 0; i < 150; ++i) {
        // toJsonLine() has to end the line itself, since no line feed is added before the next
        // piece.
        bytes += OperationHistory::toJsonLine(entry("save", i % 10 != 0, i + 1));
        // True for i = 0, 25, 50, 75, 100 and 125. The last three groups fall among the newest
        // hundred entries, so a damaged line counted as an entry would shift the rows checked
        // below.
        if (i % 25 == 0) {
            bytes += "{not json\n";
            // A raw literal knows no escapes, so the line feed comes from a second literal joined
            // to it. The JSON itself is well formed; it is the absent kind that makes the line
            // unusable.
            bytes += R"({"target":"/x","success":true})" "\n"; // no kind
            // The length is passed because the data starts with a NUL byte, which would otherwise
            // end the string at once. Three bytes, a space, seven letters and the line feed make
            // 12.
            bytes += QByteArray("\x00\xff\xfe garbage\n", 12);
            bytes += "\n";
        }
    }
    // A line with a timestamp that is no time, and a half-written last line.
    bytes += R"({"kind":"open","timestamp":"yesterday","success":true,"durationMs":7})" "\n";
    // The quote, the brace and the line feed are left off, as after an interrupted write. The line
    // must be dropped without taking one of the hundred places.
    bytes += R"({"kind":"save","detail":"cut sh)";
    writeBytes(historyPath(), bytes);

    OperationHistory history(historyPath());
    HistoryPanel panel(&history);
    QTableWidget *table = panel.table();
    // The "open" entry and the 99 newest "save" entries fill the hundred rows. Row 1 holds i = 149
    // and shows 150 ms; row 99 holds i = 51 and shows 52 ms.
    QCOMPARE(table->rowCount(), 100);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("open"));
    // An unusable timestamp costs the entry just its time, shown as a dash, whereas a missing kind
    // costs the whole entry.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("—"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("7 ms"));
    QCOMPARE(table->item(1, 4)->text(), QStringLiteral("150 ms"));
    QCOMPARE(table->item(99, 4)->text(), QStringLiteral("52 ms"));
    // Failures among entries 51 … 149 (indices 60, 70, …, 140): nine.
    QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("100 条记录 · 9 次失败"));
}

void TestGuidancePanels::historyClearAndRefreshButtons()
{
    OperationHistory history(historyPath());
    HistoryPanel panel(&history);
    QCOMPARE(panel.table()->rowCount(), 0);

    // Entries written after construction appear on "刷新".
    QVERIFY(history.append(entry("open", true, 3)));
    // Appending does not notify the panel, so the table stays as it was until the button reloads
    // the file.
    QCOMPARE(panel.table()->rowCount(), 0);
    buttonWithText(&panel, QStringLiteral("刷新"))->click();
    QCOMPARE(panel.table()->rowCount(), 1);
    QCOMPARE(panel.summaryLabel()->text(), QStringLiteral("1 条记录 · 0 次失败"));

    // Created after the refresh, so the count below covers the messages of the clear button alone.
    QSignalSpy status(&panel, &HistoryPanel::statusMessage);
    buttonWithText(&panel, QStringLiteral("清空"))->click();
    // Clearing deletes the file instead of leaving an empty one behind, and the panel returns to
    // its empty state without a separate refresh.
    QVERIFY(!QFile::exists(historyPath()));
    QCOMPARE(panel.table()->rowCount(), 0);
    QVERIFY(panel.table()->isHidden());
    QVERIFY(!panel.emptyLabel()->isHidden());
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("已清空运行历史"));
}

void TestGuidancePanels::historyOnDirectoryOrWithoutHistory()
{
    // Puts a directory where the history file should be, so the path exists but cannot be read as
    // a file. The panel has to treat this like an empty history.
    QVERIFY(QDir().mkpath(historyPath()));
    OperationHistory history(historyPath());
    HistoryPanel panel(&history);
    QCOMPARE(panel.table()->rowCount(), 0);
    QVERIFY(!panel.emptyLabel()->isHidden());

    // A panel may be built without a history, so both refresh() and the clear button have to cope
    // with a null pointer.
    HistoryPanel none(nullptr);
    none.refresh();
    QCOMPARE(none.table()->rowCount(), 0);
    buttonWithText(&none, QStringLiteral("清空"))->click(); // nothing to clear, no crash
}

// ---- log viewer ---------------------------------------------------------------------------

void TestGuidancePanels::logTail_data()
{
    QTest::addColumn<int>("lineBytes"); // line feed included
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("shownParts"); // parts of the view's text split at line feeds
    QTest::addColumn<int>("firstIndex"); // index of the first shown line in the file
    QTest::addColumn<bool>("firstPartial");

    // 2 MiB of short lines: the 400-line cap decides; the final empty part counts.
    QTest::newRow("2 MiB short lines") << 128 << 16384 << 400 << 16384 - 399 << false;
    // About 2 MiB of 8000-byte lines: the last 512 KiB begin inside line 196.
    QTest::newRow("2 MiB long lines") << 8000 << 262 << 67 << 196 << true;
    // All 12 lines fit both limits, and the closing line feed adds the thirteenth part. The 40 is
    // less than the fixed text of a line needs, so these lines come out a little longer; no
    // expected value depends on that.
    QTest::newRow("small file") << 40 << 12 << 13 << 0 << false;
}

void TestGuidancePanels::logTail()
{
    QFETCH(int, lineBytes);
    QFETCH(int, lineCount);
    QFETCH(int, shownParts);
    QFETCH(int, firstIndex);
    QFETCH(bool, firstPartial);

    // Rebuilds line i without its line feed, so the same function serves for writing the file and
    // for the expected text. The six-digit number makes the lines distinct.
    const auto line = [lineBytes](int i) {
        QByteArray l = QStringLiteral("2026-12-16T22:00:00.000 [INFO] line %1 ").arg(i, 6, 10,
                                                                                     QLatin1Char('0')).toUtf8();
        // Pads to lineBytes - 1, which leaves one byte for the line feed. The fixed text takes 43
        // bytes: 8000 gives 7956 times 'x', while 40 would give -4, which qMax() turns into 0.
        l.append(QByteArray(qMax(0, lineBytes - 1 - int(l.size())), 'x'));
        return l;
    };
    QByteArray bytes;
    for (int i = 0; i < lineCount; ++i)
        bytes += line(i) + '\n';
    writeBytes(AppPaths::logFile(), bytes);

    // The file has to be complete by now, as the dialog loads it while it is constructed.
    LogViewerDialog dialog;
    const QStringList shown = viewLines(dialog.textView());
    QCOMPARE(shown.size(), shownParts);
    // The empty last part comes from the closing line feed, so the last real line is the one
    // before it.
    QVERIFY(shown.last().isEmpty());
    QCOMPARE(shown.at(shown.size() - 2).toUtf8(), line(lineCount - 1));
    if (firstPartial) {
        QVERIFY(shown.first().size() < line(firstIndex).size());
        QVERIFY(line(firstIndex).endsWith(shown.first().toUtf8()));
        QCOMPARE(shown.at(1).toUtf8(), line(firstIndex + 1));
    } else {
        QCOMPARE(shown.first().toUtf8(), line(firstIndex));
    }
    QVERIFY(dialog.hintLabel()->isHidden());
    // The newest lines are in view: the cursor sits at the end.
    QVERIFY(dialog.textView()->textCursor().atEnd());
}

void TestGuidancePanels::logUnreadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("hint");
    // A missing path, a directory and denied access share one hint. A file that can be read but
    // holds nothing except white space gets the other one.
    const QString unreadable = QStringLiteral("无法读取日志文件（路径不存在或没有权限）。");
    QTest::newRow("missing") << "missing" << unreadable;
    QTest::newRow("directory") << "directory" << unreadable;
    QTest::newRow("no permission") << "no permission" << unreadable;
    QTest::newRow("empty") << "empty" << QStringLiteral("日志文件为空。");
    QTest::newRow("blank lines") << "blank" << QStringLiteral("日志文件为空。");
}

void TestGuidancePanels::logUnreadable()
{
    QFETCH(QString, kind);
    QFETCH(QString, hint);
    const QString path = AppPaths::logFile();
    // None of these branches applies to "missing": init() has emptied the home directory, so there
    // is no log yet.
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(path));
    if (kind == QLatin1String("empty"))
        writeBytes(path, QByteArray());
    if (kind == QLatin1String("blank"))
        writeBytes(path, "\n  \n\t\n");
    if (kind == QLatin1String("no permission")) {
        writeBytes(path, "secret line\n");
        // An empty permission set takes reading and writing away from the owner as well.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        // Root, for one, can read a file whatever its permission bits say. The dialog would then
        // show the content, so the row is skipped.
        if (::access(QFile::encodeName(path).constData(), R_OK) == 0)
            QSKIP("running with rights that read any file");
    }

    LogViewerDialog dialog;
    QCOMPARE(dialog.hintLabel()->text(), hint);
    QVERIFY(!dialog.hintLabel()->isHidden());
    // trimmed() allows for the row with blank lines, where the view may hold the file's white
    // space.
    QVERIFY(dialog.textView()->toPlainText().trimmed().isEmpty());
    QVERIFY(dialog.textView()->isReadOnly());

    // Once the log has content, "刷新" shows it and hides the hint.
    if (kind == QLatin1String("missing") || kind == QLatin1String("empty")) {
        // The rows for a directory and for denied access are left out, because writeBytes() could
        // not open the path there.
        writeBytes(path, "first\nsecond \xff\xfe bytes that are no UTF-8\n");
        buttonWithText(&dialog, QStringLiteral("刷新"))->click();
        QVERIFY(dialog.hintLabel()->isHidden());
        // Compares the text before the invalid bytes alone, so the test does not fix what they are
        // replaced with.
        QVERIFY(dialog.textView()->toPlainText().startsWith(QStringLiteral("first\nsecond ")));
    }
}

void TestGuidancePanels::logPathLabelAndCopy()
{
    LogViewerDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("运行日志"));
    QCOMPARE(dialog.pathLabel()->text(), QStringLiteral("日志文件：%1").arg(AppPaths::logFile()));
    QVERIFY(AppPaths::logFile().startsWith(m_home.path()));
    // Emptied first, so that an older clipboard text cannot make the check below pass.
    QApplication::clipboard()->clear();
    buttonWithText(&dialog, QStringLiteral("复制路径"))->click();
    QCOMPARE(QApplication::clipboard()->text(), AppPaths::logFile());

    // Shown first, because a dialog that has not been shown is invisible anyway and the closing
    // button would prove nothing.
    dialog.show();
    buttonWithText(&dialog, QStringLiteral("关闭"))->click();
    QVERIFY(!dialog.isVisible());
}

// ---- settings dialog ----------------------------------------------------------------------

void TestGuidancePanels::settingsLoadFromStore_data()
{
    // Raw INI values, as a user or another version could have left them.
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<bool>("expectEnabled");
    QTest::addColumn<int>("expectInterval");
    // A null string means that the key is not written at all, so this row expects the defaults:
    // autosave on, every 120 seconds.
    QTest::newRow("missing keys") << QString() << QString() << true << 120;
    QTest::newRow("in range") << "true" << "600" << true << 600;
    // An interval out of range moves to the nearer limit: 10 and -40 become 30, and 99999 becomes
    // 3600.
    QTest::newRow("too short") << "true" << "10" << true << 30;
    QTest::newRow("too long") << "false" << "99999" << false << 3600;
    QTest::newRow("negative") << "true" << "-40" << true << 30;
    // Text that is no number ends at the lower limit of 30, not at the 120 that a missing key
    // gives.
    QTest::newRow("not a number") << "true" << "soon" << true << 30;
    QTest::newRow("off as 0") << "0" << "300" << false << 300;
}

void TestGuidancePanels::settingsLoadFromStore()
{
    QFETCH(QString, enabled);
    QFETCH(QString, interval);
    QFETCH(bool, expectEnabled);
    QFETCH(int, expectInterval);
    const QString ini = m_home.filePath(QStringLiteral("config/settings.ini"));
    {
        // Kept in a scope of its own: the QSettings destructor writes pending values to the file,
        // which has to happen before the store opens it.
        QSettings raw(ini, QSettings::IniFormat);
        if (!enabled.isNull())
            raw.setValue(QStringLiteral("recovery/autosaveEnabled"), enabled);
        if (!interval.isNull())
            raw.setValue(QStringLiteral("recovery/autosaveInterval"), interval);
        raw.setValue(QStringLiteral("ui/showWelcome"), QStringLiteral("false"));
        // A list under a key that holds a yes or no value. The dialog has to open all the same; no
        // particular result is expected for this editor.
        raw.setValue(QStringLiteral("ui/reduceMotion"), QVariant(QStringList{"a", "b"}));
    }
    SettingsStore store(ini);
    SettingsDialog dialog(store);
    QCOMPARE(dialog.autosaveCheck()->isChecked(), expectEnabled);
    QCOMPARE(dialog.autosaveIntervalSpin()->value(), expectInterval);
    QCOMPARE(dialog.autosaveIntervalSpin()->isEnabled(), expectEnabled);
    QVERIFY(!dialog.showWelcomeCheck()->isChecked());
    // The recovery key was not written, so its default shows here.
    QVERIFY(dialog.recoveryCheck()->isChecked());

    // The check box switches the interval editor.
    dialog.autosaveCheck()->click();
    QCOMPARE(dialog.autosaveIntervalSpin()->isEnabled(), !expectEnabled);
}

void TestGuidancePanels::settingsSaveWritesEveryEditor()
{
    const QString ini = m_home.filePath(QStringLiteral("config/settings.ini"));
    SettingsStore store(ini);
    SettingsDialog dialog(store);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("首选项"));
    QCOMPARE(dialog.autosaveIntervalSpin()->singleStep(), 30);
    QCOMPARE(dialog.autosaveIntervalSpin()->suffix(), QStringLiteral(" 秒"));
    dialog.autosaveIntervalSpin()->setValue(90000); // the editor clamps as well
    // The editors are moved away from their defaults (recovery on, motion not reduced, welcome on,
    // autosave on), so a value that was not saved would show up as the default when read again.
    dialog.recoveryCheck()->setChecked(false);
    dialog.reduceMotionCheck()->setChecked(true);
    dialog.showWelcomeCheck()->setChecked(false);
    // This also disables the interval editor, yet its value is still saved: the store read
    // afterwards gives 3600 seconds with autosave off.
    dialog.autosaveCheck()->setChecked(false);
    // Nothing reaches the store before saving.
    QCOMPARE(store.autosaveEnabled(), true);
    QPushButton *save = buttonWithText(&dialog, QStringLiteral("保存设置"));
    QVERIFY(save->isDefault());
    save->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // A second store on the same file shows what was saved, independent of anything the first
    // store object holds.
    SettingsStore reread(ini);
    QCOMPARE(reread.autosaveEnabled(), false);
    QCOMPARE(reread.autosaveIntervalSeconds(), 3600);
    QCOMPARE(reread.recoveryEnabled(), false);
    QCOMPARE(reread.reduceMotion(), true);
    QCOMPARE(reread.showWelcome(), false);
}

void TestGuidancePanels::settingsDefaultsSurviveCancel()
{
    const QString ini = m_home.filePath(QStringLiteral("config/settings.ini"));
    SettingsStore store(ini);
    // The settings start away from their defaults, so the reset has something to change in each of
    // them.
    store.setAutosaveEnabled(false);
    store.setAutosaveIntervalSeconds(900);
    store.setRecoveryEnabled(false);
    store.setReduceMotion(true);
    store.setShowWelcome(false);
    // The reset clears the recent files as well, which the last check of this test confirms.
    store.setRecentFiles({QStringLiteral("/m/a.json")});

    SettingsDialog dialog(store);
    QVERIFY(!dialog.autosaveIntervalSpin()->isEnabled());
    // Unlike the editors, this button acts on the store at once and does not wait for saving, so
    // cancelling cannot bring the old values back.
    buttonWithText(&dialog, QStringLiteral("恢复默认值"))->click();
    // The editors show the defaults at once …
    QVERIFY(dialog.autosaveCheck()->isChecked());
    QVERIFY(dialog.autosaveIntervalSpin()->isEnabled());
    QCOMPARE(dialog.autosaveIntervalSpin()->value(), 120);
    QVERIFY(dialog.recoveryCheck()->isChecked());
    QVERIFY(!dialog.reduceMotionCheck()->isChecked());
    QVERIFY(dialog.showWelcomeCheck()->isChecked());
    buttonWithText(&dialog, QStringLiteral("取消"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // … and the store keeps them although the dialog was cancelled.
    SettingsStore reread(ini);
    QCOMPARE(reread.autosaveEnabled(), true);
    QCOMPARE(reread.autosaveIntervalSeconds(), 120);
    QCOMPARE(reread.recoveryEnabled(), true);
    QCOMPARE(reread.reduceMotion(), false);
    QCOMPARE(reread.showWelcome(), true);
    QVERIFY(reread.recentFiles().isEmpty());
}

void TestGuidancePanels::settingsLocalFiles()
{
    const QString ini = m_home.filePath(QStringLiteral("config/settings.ini"));
    SettingsStore store(ini);
    {
        SettingsDialog dialog(store);
        const QString text = dialog.localFilesLabel()->text();
        // arg() with four strings replaces the markers in one pass, so a "%1" inside a path would
        // not be taken for a marker. The last line of the label appears while KORVANTIS_HOME is
        // set.
        QCOMPARE(text, QStringLiteral("配置：%1\n自动保存目录：%2\n历史：%3\n隔离运行：KORVANTIS_HOME=%4")
                           .arg(ini, m_home.filePath(QStringLiteral("data/recovery")),
                                m_home.filePath(QStringLiteral("data/history.jsonl")), m_home.path()));
    }
    // The dialog has to read the variable while it is constructed, so it is unset for that one
    // statement. It is restored before the checks, since a failed check leaves the test early. The
    // store keeps the path it was given, so the first line of the label stays the same.
    qunsetenv("KORVANTIS_HOME");
    SettingsDialog dialog(store);
    qputenv("KORVANTIS_HOME", m_home.path().toUtf8());
    QVERIFY(!dialog.localFilesLabel()->text().contains(QStringLiteral("KORVANTIS_HOME")));
    QVERIFY(dialog.localFilesLabel()->text().startsWith(QStringLiteral("配置：%1\n").arg(ini)));
}

// ---- welcome overlay ----------------------------------------------------------------------

void TestGuidancePanels::overlayVisibility_data()
{
    // The overlay shows in one of the four combinations: no meshes and the welcome switched on.
    QTest::addColumn<int>("meshCount");
    QTest::addColumn<bool>("showWelcome");
    QTest::addColumn<bool>("visible");
    QTest::newRow("empty, welcome on") << 0 << true << true;
    QTest::newRow("empty, welcome off") << 0 << false << false;
    QTest::newRow("meshes, welcome on") << 2 << true << false;
    QTest::newRow("meshes, welcome off") << 1 << false << false;
}

void TestGuidancePanels::overlayVisibility()
{
    QFETCH(int, meshCount);
    QFETCH(bool, showWelcome);
    QFETCH(bool, visible);
    QWidget host;
    host.resize(900, 640);
    auto *overlay = new WelcomeOverlay(&host);
    auto *sibling = new QWidget(&host); // made later, so it lies above the overlay
    sibling->setGeometry(0, 0, 100, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // A child made before its parent is shown would appear together with it, so the overlay has to
    // start out explicitly hidden.
    QVERIFY(!overlay->isVisible());

    overlay->updateForScene(meshCount, showWelcome);
    QCOMPARE(overlay->isVisible(), visible);
    // The point (50, 50) lies inside the sibling's 100 by 100 pixels, so childAt() would return
    // the sibling if the overlay were not raised. It must also stay clear of the card, because
    // childAt() returns the innermost child.
    if (visible) {
        QCOMPARE(overlay->geometry(), host.rect());
        QCOMPARE(host.childAt(50, 50), overlay); // raised above the sibling
    }
    // The opposite scene state flips it back.
    overlay->updateForScene(meshCount == 0 ? 1 : 0, showWelcome);
    // With the welcome on, the state is reversed: going from 0 meshes to 1 hides the overlay,
    // going from 2 to 0 shows it. With the welcome off it stays hidden either way.
    QCOMPARE(overlay->isVisible(), !visible && showWelcome);
}

void TestGuidancePanels::overlayCoversParentAndBlocksClicks()
{
    ClickCounter host;
    host.resize(900, 640);
    auto *overlay = new WelcomeOverlay(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(overlay->objectName(), QStringLiteral("welcomeOverlay"));
    QCOMPARE(overlay->card()->objectName(), QStringLiteral("welcomeCard"));

    // Hidden: clicks reach the parent.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(10, 10));
    // Proves that the counter works, since the checks below rely on it staying at 1.
    QCOMPARE(host.presses, 1);

    overlay->updateForScene(0, true);
    // The events go to the overlay itself. Qt hands a mouse press that a widget ignores on to its
    // parent, so the count stays at 1 as long as the overlay accepts presses of both buttons.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(overlay, Qt::MiddleButton, {}, QPoint(300, 20));
    QCOMPARE(host.presses, 1);

    // Follows the parent's size.
    host.resize(1200, 800);
    // No updateForScene() call comes in between, so the overlay has to react to the parent's
    // resize by itself.
    QCOMPARE(overlay->geometry(), QRect(0, 0, 1200, 800));
    host.resize(640, 480);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 640, 480));
    QVERIFY(overlay->card()->width() >= 480 && overlay->card()->width() <= 600);
}

void TestGuidancePanels::overlayButtons()
{
    QWidget host;
    host.resize(900, 640);
    auto *overlay = new WelcomeOverlay(&host);
    // The host stays unshown in this test; click() works on buttons that are not on the screen.
    overlay->updateForScene(0, true);
    QSignalSpy cube(overlay, &WelcomeOverlay::createCubeRequested);
    QSignalSpy open(overlay, &WelcomeOverlay::openSceneRequested);
    QSignalSpy import(overlay, &WelcomeOverlay::importObjRequested);
    QSignalSpy tutorial(overlay, &WelcomeOverlay::tutorialRequested);
    buttonWithText(overlay, QStringLiteral("新建立方体"))->click();
    buttonWithText(overlay, QStringLiteral("打开场景…"))->click();
    buttonWithText(overlay, QStringLiteral("导入 OBJ…"))->click();
    buttonWithText(overlay, QStringLiteral("新手教程"))->click();
    QCOMPARE(cube.size(), 1);
    QCOMPARE(open.size(), 1);
    QCOMPARE(import.size(), 1);
    QCOMPARE(tutorial.size(), 1);
    QCOMPARE(buttonWithText(overlay, QStringLiteral("新建立方体"))->property("variant").toString(),
             QStringLiteral("primary"));
}

// ---- tutorial card ------------------------------------------------------------------------

void TestGuidancePanels::tutorialCardShowsSteps()
{
    QWidget host;
    host.resize(1000, 700);
    auto *card = new TutorialPanel(&host);
    host.show();
    QVERIFY(!card->isVisible());
    const Tutorial tutorial;

    // The index is 0-based and followed by the number of steps, so 0 and 8 read "第 1 / 8 步". The
    // first step has an action, hence the pill with kind "ok", and there is nothing before it to
    // go back to.
    card->showStep(tutorial.steps().at(0), 0, 8);
    QVERIFY(card->isVisible());
    QCOMPARE(card->progressLabel()->text(), QStringLiteral("第 1 / 8 步"));
    QCOMPARE(card->statusPill()->text(), QStringLiteral("可代做"));
    QCOMPARE(card->statusPill()->property("kind").toString(), QStringLiteral("ok"));
    QCOMPARE(card->titleLabel()->text(), QStringLiteral("建立第一个形体"));
    QVERIFY(!card->hintLabel()->isHidden());
    QVERIFY(!card->actionButton()->isHidden());
    QCOMPARE(card->actionButton()->text(), QStringLiteral("添加立方体"));
    QVERIFY(!card->previousButton()->isEnabled());
    QCOMPARE(card->nextButton()->text(), QStringLiteral("下一步"));
    QCOMPARE(card->currentAction(), TutorialAction::AddCube);

    // The last step, index 7 of 8, has no action. Showing it on the same card also proves that the
    // pill's kind, the action button and the disabled previous button of step 0 are not left over.
    card->showStep(tutorial.steps().at(7), 7, 8);
    QCOMPARE(card->progressLabel()->text(), QStringLiteral("第 8 / 8 步"));
    QCOMPARE(card->statusPill()->text(), QStringLiteral("仅说明"));
    QVERIFY(card->statusPill()->property("kind").toString().isEmpty());
    QVERIFY(card->actionButton()->isHidden());
    QVERIFY(card->previousButton()->isEnabled());
    QCOMPARE(card->nextButton()->text(), QStringLiteral("完成"));

    // A step without a hint hides the hint line; its body is shown as plain text.
    TutorialStep bare;
    bare.title = QStringLiteral("标题");
    // The tags must appear as typed, which needs the plain text format instead of QLabel's
    // automatic detection.
    bare.body = QStringLiteral("<b>不是粗体</b>");
    card->showStep(bare, 2, 8);
    QVERIFY(card->hintLabel()->isHidden());
    QCOMPARE(card->bodyLabel()->textFormat(), Qt::PlainText);

    // Index 2 of 8 matters for these clicks: the previous button is enabled there, while click()
    // does nothing on a disabled button.
    QSignalSpy closed(card, &TutorialPanel::closeRequested);
    QSignalSpy next(card, &TutorialPanel::nextRequested);
    QSignalSpy previous(card, &TutorialPanel::previousRequested);
    card->closeButton()->click();
    card->nextButton()->click();
    card->previousButton()->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(next.size(), 1);
    QCOMPARE(previous.size(), 1);
    card->closePanel();
    QVERIFY(!card->isVisible());
}

void TestGuidancePanels::tutorialCardActionButton()
{
    QWidget host;
    host.resize(1000, 700);
    auto *card = new TutorialPanel(&host);
    QSignalSpy action(card, &TutorialPanel::actionRequested);
    const Tutorial tutorial;
    card->showStep(tutorial.steps().at(2), 2, 8);
    card->actionButton()->click();
    QCOMPARE(action.size(), 1);
    QCOMPARE(action.at(0).at(0).value<TutorialAction>(), TutorialAction::AddSubdivision);

    // A label without an action never shows a button nor asks for anything.
    TutorialStep odd;
    odd.actionLabel = QStringLiteral("做点什么");
    card->showStep(odd, 0, 8);
    QVERIFY(card->actionButton()->isHidden());
    // click() also works on a hidden button, so hiding it would not be enough. The count staying
    // at 1 shows that no action was requested.
    card->actionButton()->click();
    QCOMPARE(action.size(), 1);
}

void TestGuidancePanels::tutorialCardCorner()
{
    QWidget host;
    host.resize(1000, 700);
    auto *card = new TutorialPanel(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    card->showStep(Tutorial().steps().at(1), 1, 8);
    QCOMPARE(card->width(), 376);
    // QRect::right() is the last column inside the rectangle, hence the extra 1. With a host 1000
    // wide and a card of 376, the left edge is at 606, right() is 981 and the gap is 1000 - 981 -
    // 1 = 18.
    const auto gaps = [&] {
        return QPoint(host.width() - card->geometry().right() - 1,
                      host.height() - card->geometry().bottom() - 1);
    };
    QCOMPARE(gaps(), QPoint(18, 18));
    host.resize(1300, 900);
    QCOMPARE(gaps(), QPoint(18, 18));
    // Too small a parent: the card stays 18 pixels from the top-left corner instead.
    host.resize(300, 120);
    // Keeping the gap on the right would put the left edge at 300 - 376 - 18 = -94, outside the
    // host.
    QCOMPARE(card->pos(), QPoint(18, 18));
}

int main(int argc, char **argv)
{
    // Widgets and the clipboard need the application object, so it is made before the test object
    // and destroyed after it.
    QApplication app(argc, argv);
    TestGuidancePanels tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_guidance_panels.moc"

/*
 * Checks how a TaskRunner runs one job at a time on a worker thread and reports back to its owner
 * through signals. Jobs pass progress through a report callback, and the tests drive them with
 * permits and atomic flags, so that each check falls at a known point of the job. Signals arrive
 * only while the test thread handles events, so waits on a spy run the event loop, whereas
 * waitForFinished and the destructor block without emitting. Results come back as a success flag,
 * a message and a cancelled flag. The closing tests delete the runner under a live job and then
 * look at what the job left behind.
 */
#include "services/TaskRunner.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kr;

namespace {

// Hands out permits from the test thread to a job on the worker thread. A wait gives up
// after ten seconds so that a broken runner fails the test instead of hanging it.
class Permits
{
public:
    // A permit is counted rather than merely signalled, so a release that comes before the
    // matching acquire is not lost. The lock is dropped before the notification, so a woken thread
    // does not run straight into a held mutex.
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_all();
    }
    bool acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both a permit that is already there and a spurious wakeup. On
        // timeout the count stays untouched and the job gets false, which the jobs here turn into
        // a failed result.
        if (!m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// Spins until the flag is up (cancel requests come from the test thread), at most ten seconds.
bool waitFor(const TaskCancelled &flag)
{
    for (int i = 0; i < 10000 && !flag(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is read once more, so a request that arrives during the last sleep still counts.
    return flag();
}

using Emission = QPair<int, QString>;

// Flattens the recorded signals into percentage and text pairs in order of emission, so that a
// whole run can be compared with one expected list.
QList<Emission> progressOf(const QSignalSpy &spy)
{
    QList<Emission> out;
    for (const QList<QVariant> &args : spy)
        out.append({args.at(0).toInt(), args.at(1).toString()});
    return out;
}

// The fields follow the argument order of the finished signal, which outcomeOf relies on when it
// fills them by position.
struct Outcome
{
    bool success;
    QString message;
    bool cancelled;
};

// Index i must be below the spy's count, so callers first wait for the emission they want to read.
Outcome outcomeOf(const QSignalSpy &spy, int i = 0)
{
    const QList<QVariant> &args = spy.at(i);
    return {args.at(0).toBool(), args.at(1).toString(), args.at(2).toBool()};
}

} // namespace

// Lets the list travel through a QVariant, as the expectedProgress column of the data table needs.
// The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Emission>)

class TestTaskRunner : public QObject
{
    Q_OBJECT

private slots:
    void secondStartIsRefused();
    void progressIsDeduplicated();
    // Qt Test does not run a slot ending in _data as a test of its own; it calls it to fill the
    // table for the slot of the same name, which then runs once per row.
    void outcomes_data();
    void outcomes();
    void cancellation_data();
    void cancellation();
    void waitForFinishedNeverEmits();
    void nextJobMayStartInFinishedHandler();
    void ownerThreadKeepsProcessingEvents();
    void destructionCancelsAndStaysSilent();
    void destructionJoinsTheWorker();
    void destructionWaitsForAStubbornJob();
};

void TestTaskRunner::secondStartIsRefused()
{
    TaskRunner runner;
    QSignalSpy started(&runner, &TaskRunner::started);
    QSignalSpy finished(&runner, &TaskRunner::finished);
    QVERIFY(!runner.isRunning());
    QVERIFY(!runner.start("empty", TaskRunner::Job())); // an empty job is refused when idle too
    QCOMPARE(started.count(), 0);

    Permits go;
    // Atomic because the refused job would set it on the worker thread if it were run after all.
    std::atomic<bool> secondRan{false};
    QVERIFY(runner.start("导出 OBJ", [&](const TaskProgress &, const TaskCancelled &, QString *) {
        return go.acquire();
    }));
    // No event has been processed since start(), so this count also requires the started signal to
    // be emitted from within the call.
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("导出 OBJ"));
    // The refused empty job used up no number: the first accepted start gives generation 1.
    QCOMPARE(runner.generation(), quint64(1));
    // Kept to show that a refused start leaves the running job's shared state in place instead of
    // swapping in a new one.
    const auto firstState = runner.state();

    QVERIFY(!runner.start("导入 OBJ", [&](const TaskProgress &, const TaskCancelled &, QString *) {
        secondRan = true;
        return true;
    }));
    QCOMPARE(started.count(), 1);
    QCOMPARE(runner.taskName(), QStringLiteral("导出 OBJ"));
    QCOMPARE(runner.generation(), quint64(1));
    QCOMPARE(runner.state(), firstState);
    QVERIFY(runner.isRunning());

    go.release();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(outcomeOf(finished).success);
    QVERIFY(!secondRan);
    QVERIFY(!runner.isRunning());
    // Once the outcome has been delivered the runner holds no state, so callers must test the
    // pointer before using it.
    QVERIFY(!runner.state());
}

void TestTaskRunner::progressIsDeduplicated()
{
    TaskRunner runner;
    QSignalSpy progress(&runner, &TaskRunner::progressChanged);
    QSignalSpy finished(&runner, &TaskRunner::finished);
    Permits go;
    // Filled on the worker without a lock. That works because the test reads it only after
    // finished has arrived, when the job has stopped appending.
    QList<bool> answers;
    QVERIFY(runner.start("dedup", [&](const TaskProgress &report, const TaskCancelled &, QString *) {
        answers << report(10, "a") << report(10, "a") << report(10, "a");
        if (!go.acquire())
            return false;
        // The first of these two reports repeats the value already shown and the second is new, so
        // the pair adds one emission, whether or not a poll falls between them.
        answers << report(10, "a") << report(20, "a");
        if (!go.acquire())
            return false;
        answers << report(20, "b"); // same percentage, new text: reported
        return go.acquire();
    }));

    // Between the steps the owner's thread polls many times over unchanged values.
    QTRY_COMPARE(progress.count(), 1);
    // Waiting six poll intervals gives a repeated emission time to show up; checking the count at
    // once could miss it.
    QTest::qWait(6 * TaskRunner::kPollIntervalMs);
    QCOMPARE(progress.count(), 1);
    go.release();
    QTRY_COMPARE(progress.count(), 2);
    QTest::qWait(6 * TaskRunner::kPollIntervalMs);
    QCOMPARE(progress.count(), 2);
    go.release();
    QTRY_COMPARE(progress.count(), 3);
    go.release();
    QVERIFY(finished.wait(10000));

    // Six reports shrink to three emissions, and success adds a closing 100 that keeps the last
    // text, "b".
    const QList<Emission> expected = {{10, "a"}, {20, "a"}, {20, "b"}, {100, "b"}};
    QCOMPARE(progressOf(progress), expected);
    // The callback's answer tells the job whether to go on, not whether the value was new, so the
    // repeated reports return true as well.
    QCOMPARE(answers, QList<bool>(6, true));
}

void TestTaskRunner::outcomes_data()
{
    QTest::addColumn<int>("reportPercent"); // < -100: the job reports nothing
    QTest::addColumn<QString>("reportText");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("jobMessage");
    QTest::addColumn<int>("throwKind"); // 0 none, 1 std::runtime_error, 2 an int
    QTest::addColumn<QList<Emission>>("expectedProgress");
    QTest::addColumn<bool>("expectedSuccess");
    QTest::addColumn<QString>("expectedMessage");

    // Lies below the -100 limit that outcomes() tests, while the -5 of the "clamped below" row
    // lies above it and is really reported.
    const int silent = -1000;
    // With no text ever reported, the closing 100 carries a default text.
    QTest::newRow("silent success") << silent << "" << true << "" << 0
                                    << QList<Emission>{{100, "完成"}} << true << "";
    QTest::newRow("success keeps its text")
        << 40 << "写入 OBJ 文件" << true << "已导出" << 0
        << QList<Emission>{{40, "写入 OBJ 文件"}, {100, "写入 OBJ 文件"}} << true << "已导出";
    // The closing 100 equals the value already shown, so deduplication leaves a single emission.
    QTest::newRow("already at 100") << 100 << "收尾" << true << "" << 0
                                    << QList<Emission>{{100, "收尾"}} << true << "";
    QTest::newRow("clamped above") << 150 << "高" << true << "" << 0
                                   << QList<Emission>{{100, "高"}} << true << "";
    // -5 is shown as 0, and success then adds 100 with the same text, which makes two emissions.
    QTest::newRow("clamped below") << -5 << "低" << true << "" << 0
                                   << QList<Emission>{{0, "低"}, {100, "低"}} << true << "";
    // A failed job gets no closing 100: its last progress stays at 30. An empty message is
    // replaced by a standard one.
    QTest::newRow("failure without reason") << 30 << "求值" << false << "" << 0
                                            << QList<Emission>{{30, "求值"}} << false
                                            << "任务失败（未提供原因）";
    QTest::newRow("failure with reason") << silent << "" << false << "磁盘已满" << 0
                                         << QList<Emission>{} << false << "磁盘已满";
    // The result column is true in both exception rows, though the throw comes before the return.
    // The expected failure can therefore only come from the exception itself.
    QTest::newRow("standard exception") << silent << "" << true << "" << 1
                                        << QList<Emission>{} << false << "解析崩溃";
    QTest::newRow("other exception") << silent << "" << true << "" << 2
                                     << QList<Emission>{} << false << "任务异常终止";
}

void TestTaskRunner::outcomes()
{
    QFETCH(int, reportPercent);
    QFETCH(QString, reportText);
    QFETCH(bool, result);
    QFETCH(QString, jobMessage);
    QFETCH(int, throwKind);
    QFETCH(QList<Emission>, expectedProgress);
    QFETCH(bool, expectedSuccess);
    QFETCH(QString, expectedMessage);

    TaskRunner runner;
    QSignalSpy progress(&runner, &TaskRunner::progressChanged);
    QSignalSpy finished(&runner, &TaskRunner::finished);
    const bool reports = reportPercent > -100;
    Permits go;
    QVERIFY(runner.start("job", [&](const TaskProgress &report, const TaskCancelled &, QString *error) {
        if (reports) {
            report(reportPercent, reportText);
            if (!go.acquire()) // until the owner has shown the report
                return false;
        }
        *error = QStringLiteral("overwritten");
        *error = jobMessage;
        // The message must come from what(), and its non-ASCII text also checks that the bytes are
        // decoded correctly.
        if (throwKind == 1)
            throw std::runtime_error("解析崩溃");
        if (throwKind == 2)
            throw 42;
        return result;
    }));
    // The job is held until its report has been emitted. Without this, it could finish between two
    // polls and the closing 100 would replace the reported value, making the expected list a
    // matter of timing.
    if (reports) {
        QTRY_COMPARE(progress.count(), 1);
        go.release();
    }
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(progressOf(progress), expectedProgress);
    const Outcome outcome = outcomeOf(finished);
    QCOMPARE(outcome.success, expectedSuccess);
    QCOMPARE(outcome.message, expectedMessage);
    QCOMPARE(outcome.cancelled, false);
}

void TestTaskRunner::cancellation_data()
{
    QTest::addColumn<bool>("cancelBeforeReturn");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("jobMessage");
    QTest::addColumn<bool>("expectedSuccess");
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<bool>("expectedCancelled");

    // A failure after a cancel request counts as cancelled and gets a default message, unless the
    // job wrote its own, as in the next row.
    QTest::newRow("fails after cancel") << true << false << "" << false << "已取消" << true;
    QTest::newRow("fails after cancel, own text") << true << false << "已停止写入" << false
                                                  << "已停止写入" << true;
    // Success wins over the request: the job did its work, so the outcome is not marked as
    // cancelled.
    QTest::newRow("succeeds despite cancel") << true << true << "" << true << "" << false;
    // Here the request comes after the job has returned but before finished is emitted. It must
    // not turn a real failure into a cancellation.
    QTest::newRow("cancel after a failure returned") << false << false << "坏了" << false << "坏了"
                                                     << false;
    QTest::newRow("cancel after a success returned") << false << true << "" << true << ""
                                                     << false;
}

void TestTaskRunner::cancellation()
{
    QFETCH(bool, cancelBeforeReturn);
    QFETCH(bool, result);
    QFETCH(QString, jobMessage);
    QFETCH(bool, expectedSuccess);
    QFETCH(QString, expectedMessage);
    QFETCH(bool, expectedCancelled);

    TaskRunner runner;
    QSignalSpy progress(&runner, &TaskRunner::progressChanged);
    QSignalSpy finished(&runner, &TaskRunner::finished);
    QVERIFY(!runner.cancelled());
    runner.cancel(); // idle: harmless

    Permits running;
    // Both flags start at the value that would fail the checks below, so a job that skipped its
    // cancel branch could not pass.
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> reportAfterCancel{true};
    QVERIFY(runner.start("cancel", [&](const TaskProgress &report, const TaskCancelled &cancelled,
                                      QString *error) {
        report(10, "a");
        running.release();
        if (cancelBeforeReturn) {
            sawCancel = waitFor(cancelled);
            reportAfterCancel = report(50, "b");
        }
        *error = jobMessage;
        return result;
    }));
    QVERIFY(!runner.cancelled());
    QVERIFY(running.acquire());
    // waitForFinished emits nothing, so the cancel below lands in the gap between the published
    // outcome and its delivery.
    if (!cancelBeforeReturn)
        QVERIFY(runner.waitForFinished(10000)); // the worker has published its outcome
    runner.cancel();
    // The request is visible even when the job has already returned, because the runner counts as
    // busy until finished is emitted.
    QVERIFY(runner.cancelled());
    QVERIFY(finished.wait(10000));

    const Outcome outcome = outcomeOf(finished);
    QCOMPARE(outcome.success, expectedSuccess);
    QCOMPARE(outcome.message, expectedMessage);
    QCOMPARE(outcome.cancelled, expectedCancelled);
    if (cancelBeforeReturn) {
        QVERIFY(sawCancel);
        QVERIFY(!reportAfterCancel); // refused and not recorded
        for (const Emission &e : progressOf(progress))
            QVERIFY(e.second != QStringLiteral("b"));
    }
    QVERIFY(!runner.cancelled()); // the flag belonged to the finished job
}

void TestTaskRunner::waitForFinishedNeverEmits()
{
    TaskRunner runner;
    QVERIFY(runner.waitForFinished(0)); // idle
    QSignalSpy progress(&runner, &TaskRunner::progressChanged);
    QSignalSpy finished(&runner, &TaskRunner::finished);
    Permits go;
    QVERIFY(runner.start("wait", [&](const TaskProgress &, const TaskCancelled &, QString *) {
        return go.acquire();
    }));
    // A timeout of 0 only asks for the current state, and the job cannot have ended because it
    // still lacks its permit.
    QVERIFY(!runner.waitForFinished(0));
    QVERIFY(!runner.waitForFinished(30));
    go.release();
    QVERIFY(runner.waitForFinished(10000));
    // Two notions of running differ here: the shared state says that the job has ended, while
    // isRunning() stays true until the owner has been told.
    QVERIFY(runner.state() && !runner.state()->running);
    // No event was processed: the outcome is still to be reported, so a new job must wait.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(progress.count(), 0);
    QVERIFY(runner.isRunning());
    QVERIFY(!runner.start("too early", [](const TaskProgress &, const TaskCancelled &, QString *) {
        return true;
    }));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!runner.isRunning());
}

void TestTaskRunner::nextJobMayStartInFinishedHandler()
{
    TaskRunner runner;
    // Connected before the handler below, so this spy records "first" before the handler starts
    // the next job.
    QSignalSpy finished(&runner, &TaskRunner::finished);
    QSignalSpy started(&runner, &TaskRunner::started);
    // Both flags start at their failing values, so the test also fails if the handler is never
    // called.
    bool restartAccepted = false;
    bool runningInHandler = true;
    // The message check keeps the handler from restarting again when "second" finishes, which
    // would go on without end.
    connect(&runner, &TaskRunner::finished, this, [&](bool, const QString &message, bool) {
        if (message != QStringLiteral("first"))
            return;
        runningInHandler = runner.isRunning();
        restartAccepted = runner.start("second", [](const TaskProgress &, const TaskCancelled &,
                                                    QString *error) {
            *error = QStringLiteral("second");
            return true;
        });
    });
    QVERIFY(runner.start("first", [](const TaskProgress &, const TaskCancelled &, QString *error) {
        *error = QStringLiteral("first");
        return true;
    }));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    QVERIFY(!runningInHandler);
    QVERIFY(restartAccepted);
    QCOMPARE(outcomeOf(finished, 0).message, QStringLiteral("first"));
    QCOMPARE(outcomeOf(finished, 1).message, QStringLiteral("second"));
    QCOMPARE(started.count(), 2);
    QCOMPARE(runner.generation(), quint64(2));
    QCOMPARE(runner.taskName(), QStringLiteral("second"));
}

void TestTaskRunner::ownerThreadKeepsProcessingEvents()
{
    // The job can only finish while the owner's thread keeps handling timer events: it waits
    // for ticks that only the owner's event loop produces.
    TaskRunner runner;
    QSignalSpy progress(&runner, &TaskRunner::progressChanged);
    std::atomic<int> ticks{0};
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start();

    // At 5 ms a tick, twenty ticks take about 100 ms, long enough for several progress polls.
    const int wanted = 20;
    int progressBeforeFinish = -1;
    QEventLoop loop;
    connect(&runner, &TaskRunner::finished, &loop, [&](bool success, const QString &, bool) {
        progressBeforeFinish = int(progress.count());
        // The exit code tells the cases apart: 0 for success, 1 for a failed job, and 2 from the
        // timer below when no outcome arrives within 20 seconds.
        loop.exit(success ? 0 : 1);
    });
    QTimer::singleShot(20000, &loop, [&] { loop.exit(2); });
    QVERIFY(runner.start("responsive", [&](const TaskProgress &report, const TaskCancelled &,
                                           QString *) {
        int seen = 0;
        for (int i = 0; i < 20000 && seen < wanted; ++i) {
            const int now = ticks.load();
            if (now != seen) {
                seen = now;
                // Tick 1 gives 5 and tick 20 would give 100, which is capped at 99, so the final
                // 100 checked below can only come from the runner.
                report(qMin(99, seen * 100 / wanted), QStringLiteral("tick %1").arg(seen));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return seen >= wanted;
    }));
    QCOMPARE(loop.exec(), 0);
    QVERIFY(ticks.load() >= wanted);
    // Progress reached the owner while the job was still running.
    QVERIFY(progressBeforeFinish >= 2);
    QCOMPARE(progress.last().at(0).toInt(), 100);
}

void TestTaskRunner::destructionCancelsAndStaysSilent()
{
    auto *runner = new TaskRunner;
    QSignalSpy progress(runner, &TaskRunner::progressChanged);
    QSignalSpy finished(runner, &TaskRunner::finished);
    Permits running;
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> returned{false};
    QVERIFY(runner->start("closing", [&](const TaskProgress &report, const TaskCancelled &cancelled,
                                        QString *) {
        report(5, "a");
        running.release();
        sawCancel = waitFor(cancelled);
        returned = true;
        return false;
    }));
    // Makes sure that the job is really running and has made its report before the runner is
    // deleted.
    QVERIFY(running.acquire());
    delete runner; // requests cancellation and waits for the job
    QVERIFY(sawCancel);
    QVERIFY(returned);
    // Gives anything still queued for this thread a chance to arrive, so that the zero counts do
    // not merely mean that no event was handled.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(progress.count(), 0);
}

void TestTaskRunner::destructionJoinsTheWorker()
{
    // What the job holds is freed on the worker after its outcome is published; here that
    // takes a while, as freeing a large scene copy does. The destructor must wait for it too:
    // nothing of the job may run on once the runner (or the process) is gone.
    struct SlowToFree
    {
        explicit SlowToFree(std::atomic<bool> *flag) : freed(flag) {}
        SlowToFree(const SlowToFree &) = delete;
        std::atomic<bool> *freed;
        ~SlowToFree()
        {
            // The flag is set only after the sleep, so a destructor that waited just for the job's
            // outcome would return with freed still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            freed->store(true);
        }
    };
    std::atomic<bool> freed{false};
    std::atomic<bool> returned{false};
    auto *runner = new TaskRunner;
    Permits running;
    auto held = std::make_shared<SlowToFree>(&freed);
    QVERIFY(runner->start("closing", [&, held](const TaskProgress &, const TaskCancelled &cancelled,
                                              QString *) {
        running.release();
        waitFor(cancelled);
        returned = true;
        return false;
    }));
    // A weak pointer, since a strong one would keep the state alive and defeat the expired() check
    // at the end.
    const std::weak_ptr<TaskRunner::SharedState> state = runner->state();
    QVERIFY(running.acquire());
    held.reset(); // the job's copy is the last one
    delete runner;
    QVERIFY(returned);
    QVERIFY(freed);
    QVERIFY(state.expired()); // the worker's own reference is gone: the thread has ended
}

void TestTaskRunner::destructionWaitsForAStubbornJob()
{
    // A job that ignores the cancel request for longer than kDestructionWaitMs: the
    // destructor says so in the log and goes on waiting instead of leaving it running.
    auto *runner = new TaskRunner;
    Permits go;
    Permits running;
    std::atomic<bool> returned{false};
    std::atomic<bool> lateReportAccepted{true};
    QVERIFY(runner->start("stubborn", [&](const TaskProgress &report, const TaskCancelled &,
                                         QString *) {
        running.release();
        const bool released = go.acquire();
        lateReportAccepted = report(90, "late");
        returned = true;
        return released;
    }));
    // An own reference lets the releaser thread watch the cancel flag without touching the runner,
    // which is being destroyed meanwhile, and lets the checks below read the state afterwards.
    const std::shared_ptr<TaskRunner::SharedState> state = runner->state();
    QVERIFY(running.acquire());
    std::thread releaser([&] {
        waitFor([&] { return state->cancelRequested.load(); });
        // The extra 300 ms push the job past the destructor's first wait, so the warning must
        // appear. The whole delay has to stay below the ten seconds after which the job's acquire
        // gives up.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(TaskRunner::kDestructionWaitMs + 300));
        go.release();
    });
    // Must be set up before the delete that logs the warning. Qt Test also fails the test if the
    // announced message never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Korvantis: background job \"stubborn\" still "
                                            "running 2500 ms after its cancel request"));
    delete runner;
    // No check stands between creating this thread and joining it: a failing QVERIFY returns at
    // once, and destroying a thread that is still joinable ends the process.
    releaser.join();
    QVERIFY(returned);
    QVERIFY(!lateReportAccepted); // refused after the cancel request
    QVERIFY(!state->running);
    // Only the test's own reference is left, so neither the runner nor its worker holds the state
    // any more.
    QCOMPARE(state.use_count(), 1L);
}

// Creates a QCoreApplication, which the event loops and timers above need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestTaskRunner)
#include "tst_task_runner.moc"

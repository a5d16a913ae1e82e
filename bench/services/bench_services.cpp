// Costs of the services that run on the user-interface thread (atomic writes, run-history
// appends, reads and trims) and of the task runner's progress path and start-to-finished
// latency, which the 40 ms poll bounds from below.
#include "io/AtomicFile.h"
#include "services/OperationHistory.h"
#include "services/TaskRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kr;

namespace {

HistoryEntry sampleEntry(int i)
{
    HistoryEntry entry;
    entry.timestamp = QDateTime::currentDateTime();
    entry.kind = QStringLiteral("export.obj");
    entry.target = QStringLiteral("/home/user/models/scene_%1.obj").arg(i);
    entry.success = true;
    entry.durationMs = i;
    entry.detail = QStringLiteral("已导出 3 个对象，12000 个面");
    entry.stage = QStringLiteral("完成");
    return entry;
}

} // namespace

// Bytes per write × with/without a .bak copy of the previous version.
static void BM_AtomicWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scene.json");
    const QByteArray data(state.range(0), 'x');
    const bool backup = state.range(1) != 0;
    AtomicFile::write(path, data, false);
    for (auto _ : state) {
        const AtomicWriteResult result = AtomicFile::write(path, data, backup);
        if (!result.ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AtomicWrite)
    ->ArgsProduct({{4 << 10, 1 << 20, 32 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Appends at steady state: the file grows to the trim threshold and is cut back, so the
// average includes the amortised trims.
static void BM_HistoryAppend(benchmark::State &state)
{
    QTemporaryDir dir;
    OperationHistory history(dir.filePath("history.jsonl"));
    int i = 0;
    for (auto _ : state) {
        if (!history.append(sampleEntry(i++)))
            state.SkipWithError("append failed");
    }
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMicrosecond);

// tail(64) over a file just under the trim threshold, the largest the history panel reads.
static void BM_HistoryTail(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.jsonl");
    QByteArray bytes;
    for (int i = 0; bytes.size() < OperationHistory::kTrimThresholdBytes - 1024; ++i)
        bytes += OperationHistory::toJsonLine(sampleEntry(i));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    OperationHistory history(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(history.tail(64));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_HistoryTail)->Unit(benchmark::kMillisecond);

// One progress report from the worker: the cancel check, the lock and the stored text.
static void BM_TaskProgressCall(benchmark::State &state)
{
    const int calls = 1000000;
    for (auto _ : state) {
        TaskRunner runner;
        QEventLoop loop;
        QObject::connect(&runner, &TaskRunner::finished, &loop, &QEventLoop::quit);
        runner.start("bench", [calls](const TaskProgress &progress, const TaskCancelled &,
                                      QString *) {
            const QString text = QStringLiteral("求值几何");
            for (int i = 0; i < calls; ++i)
                progress(i / (calls / 100), text);
            return true;
        });
        runner.waitForFinished(60000);
        loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_TaskProgressCall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From start() to the finished signal for a job that returns at once.
static void BM_TaskRoundTrip(benchmark::State &state)
{
    TaskRunner runner;
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(&runner, &TaskRunner::finished, &loop, &QEventLoop::quit);
        runner.start("bench", [](const TaskProgress &, const TaskCancelled &, QString *) {
            return true;
        });
        loop.exec();
    }
}
BENCHMARK(BM_TaskRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

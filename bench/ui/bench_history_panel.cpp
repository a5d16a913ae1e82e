// The history panel's refresh on run histories of 1,000 and 100,000 lines: it reads only the
// end of the file, so its time should not follow the file size. For contrast, reading every
// entry of the same files. Runs on the offscreen platform, chosen in main.
#include "services/OperationHistory.h"
#include "ui/HistoryPanel.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTableWidget>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace kr;

namespace {

// A history file of `lines` entries like the window writes them (one failure in seven), kept
// for the whole run.
QString historyFile(int lines)
{
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto found = made.find(lines);
    if (found != made.end())
        return found->second;
    const QString path = dir.filePath(QStringLiteral("history-%1.jsonl").arg(lines));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < lines; ++i) {
        HistoryEntry entry;
        entry.timestamp = start.addSecs(i);
        entry.kind = i % 3 == 0 ? QStringLiteral("autosave") : QStringLiteral("export.gltf");
        entry.target = QStringLiteral("/home/user/模型/场景 %1.json").arg(i % 50);
        entry.success = i % 7 != 0;
        entry.durationMs = 10 + i % 400;
        entry.detail = entry.success ? QStringLiteral("已导出 3 个对象")
                                     : QStringLiteral("无法写入文件：磁盘已满");
        entry.stage = entry.success ? QStringLiteral("完成") : QStringLiteral("写入");
        file.write(OperationHistory::toJsonLine(entry));
    }
    made[lines] = path;
    return path;
}

void BM_HistoryPanelRefresh(benchmark::State &state)
{
    OperationHistory history(historyFile(int(state.range(0))));
    HistoryPanel panel(&history);
    panel.resize(900, 300);
    for (auto _ : state) {
        panel.refresh();
        benchmark::DoNotOptimize(panel.table()->rowCount());
    }
    state.counters["rows"] = panel.table()->rowCount();
    state.counters["fileKiB"] = double(QFile(history.path()).size()) / 1024.0;
}
BENCHMARK(BM_HistoryPanelRefresh)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HistoryReadEveryEntry(benchmark::State &state)
{
    OperationHistory history(historyFile(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(history.tail(0).size());
}
BENCHMARK(BM_HistoryReadEveryEntry)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

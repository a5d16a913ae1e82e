// The benchmark mode: times the document model's hot paths (building objects, evaluating and
// re-fetching their modifier stacks, statistics, edge counts, world matrices, OBJ export) on a
// grid of subdivided cubes, with a checksum per phase so that skipped work cannot pass for
// speed. The report is written through AtomicFile and echoed on stderr.
#pragma once

#include <QJsonObject>
#include <QString>

namespace kr {

// Clamped by runBenchmark: objects 1…5000, levels 0…4, both repeat counts 1…5000.
struct BenchmarkOptions {
    int objects = 60;
    int levels = 2;
    int statsRepeats = 200;
    int worldRepeats = 200;
};

// Builds the scene, measures every phase (each with its own timer restart) and returns the
// report; never fails as a whole (an export failure is recorded under "export").
QJsonObject runBenchmark(const BenchmarkOptions &options);

// Indented JSON through AtomicFile without a backup. Errors: "基准报告路径为空", or the
// atomic writer's message.
bool writeBenchmarkReport(const QJsonObject &report, const QString &path, QString *error);

// Whether a report can be written to `path`: creates the directory chain and a probe file
// beside the target (removed at once). Errors: "基准报告路径为空", "无法创建目录：%1",
// "无法写入文件：%1".
bool checkReportPath(const QString &path, QString *error);

// The entry point's flow: check the report path (when it cannot be written, the run is
// skipped and only the options are reported), run, write the report to `reportPath`, print it compact on stderr,
// then "BENCHMARK_WRITE_FAILED %s" when the write failed. Returns the exit code (0 or 1).
int runBenchmarkMode(const BenchmarkOptions &options, const QString &reportPath);

} // namespace kr

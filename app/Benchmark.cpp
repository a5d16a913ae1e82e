/*
 * Times a fixed series of operations on one Scene and gathers the results in a single JSON object.
 * The phases share one QElapsedTimer and depend on their order: the build fills the id list that
 * later loops walk, and the cache phase repeats exactly the requests the evaluation phase has just
 * made. Around that run, the output path is probed first, so an unusable path costs no benchmark
 * time. One error string passes through both the probe and the final write, so the closing failure
 * line carries the message of whichever step failed.
 */
#include "app/Benchmark.h"

#include "geometry/Primitives.h"
#include "io/AtomicFile.h"
#include "io/ObjIO.h"
#include "scene/Scene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kr {

namespace {

// Out-of-range values are pulled to the nearest bound, not rejected. An object count that arrives
// as 0, as integerOrZero gives for unparsable text, becomes 1, while a level of 0 stays 0 and
// means no modifier.
BenchmarkOptions clampOptions(const BenchmarkOptions &requested)
{
    BenchmarkOptions options;
    options.objects = std::clamp(requested.objects, 1, 5000);
    options.levels = std::clamp(requested.levels, 0, 4);
    options.statsRepeats = std::clamp(requested.statsRepeats, 1, 5000);
    options.worldRepeats = std::clamp(requested.worldRepeats, 1, 5000);
    return options;
}

// Starts the report with the values it is given, so callers pass clamped options and the reader
// sees what was really run. It is also the complete report when the run is skipped.
QJsonObject optionsReport(const BenchmarkOptions &options)
{
    QJsonObject report;
    report.insert(QStringLiteral("options"),
                  QJsonObject{{QStringLiteral("objects"), options.objects},
                              {QStringLiteral("levels"), options.levels},
                              {QStringLiteral("statsRepeats"), options.statsRepeats},
                              {QStringLiteral("worldRepeats"), options.worldRepeats}});
    return report;
}

// Writes by length, not up to a terminator, and leaves flushing to runBenchmarkMode, which does it
// once after its last line.
void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fputc('\n', stderr);
}

} // namespace

QJsonObject runBenchmark(const BenchmarkOptions &requested)
{
    const BenchmarkOptions options = clampOptions(requested);
    QJsonObject report = optionsReport(options);
    QElapsedTimer timer;

    // Build: cubes on a square grid, 3 units apart.
    timer.start();
    Scene scene;
    QList<QString> ids;
    ids.reserve(options.objects);
    // Side length of the smallest square that holds all objects: 60 gives ceil(7.75) = 8. With i
    // counted from 1, object 9 has index 8 and lands at x = 0, z = 3, and object 60 has index 59
    // and lands at x = 9, z = 21.
    const int grid = std::max(1, int(std::ceil(std::sqrt(double(options.objects)))));
    for (int i = 1; i <= options.objects; ++i) {
        SceneNodePtr node = scene.makeMeshNode(QStringLiteral("基准对象 %1").arg(i),
                                               makeCube(CubeParams{2.0f, 2.0f, 2.0f}), QString());
        node->transform.position =
            Vec3(float(((i - 1) % grid) * 3), 0.0f, float(((i - 1) / grid) * 3));
        // At level 0 the stack stays empty, so the later phases measure plain cubes without any
        // subdivision.
        if (options.levels > 0) {
            ModifierInstance subdivision;
            subdivision.id = scene.newId(QStringLiteral("mod"));
            subdivision.type = QStringLiteral("mod.subdivision");
            subdivision.name = QStringLiteral("细分");
            subdivision.enabled = true;
            subdivision.params.insert(QStringLiteral("levels"), options.levels);
            node->modifiers.append(subdivision);
        }
        scene.addNode(node, QString(), -1);
        ids.append(node->id);
    }
    const qint64 buildMs = timer.elapsed();

    // Evaluation, from an empty cache.
    scene.clearEffectiveMeshCache();
    // Zeroed here so that the count read after the loop covers this phase alone and nothing from
    // the build.
    scene.resetEffectiveMeshEvaluationCount();
    timer.restart();
    qint32 faces = 0;
    for (const QString &id : std::as_const(ids))
        faces += qint32(scene.effectiveMesh(id).faces.size());
    const qint64 evaluateMs = timer.elapsed();
    const qint64 evaluations = scene.effectiveMeshEvaluationCount();

    // The same requests again: every one must be a cache hit.
    scene.resetEffectiveMeshEvaluationCount();
    timer.restart();
    // Summing the faces keeps this loop's work identical to the first one. The sum itself is not
    // reported; the evaluation counter tells whether the cache answered.
    qint32 cachedFaces = 0;
    for (const QString &id : std::as_const(ids))
        cachedFaces += qint32(scene.effectiveMesh(id).faces.size());
    const qint64 cacheHitMs = timer.elapsed();
    // Read after a second reset, so it holds only the evaluations this repeat caused; 0 means that
    // no mesh was computed again.
    const qint64 cacheMisses = scene.effectiveMeshEvaluationCount();
    Q_UNUSED(cachedFaces);

    timer.restart();
    // Grows by vertices plus faces on each repeat. The scene does not change between repeats, so
    // runs with equal options can be compared through this value.
    qint64 statsChecksum = 0;
    for (int r = 0; r < options.statsRepeats; ++r) {
        const SceneStats stats = scene.sceneStats();
        statsChecksum += qint64(stats.vertices) + qint64(stats.faces);
    }
    const qint64 statsMs = timer.elapsed();

    timer.restart();
    qint64 edgeChecksum = 0;
    for (const QString &id : std::as_const(ids)) {
        const SceneNodePtr node = scene.node(id);
        // Skips ids that no longer resolve and nodes without faces. Edges are counted on the
        // node's own mesh, not on the evaluated one, so the subdivision level does not enter this
        // sum.
        if (node && node->kind == NodeKind::Mesh && !node->mesh.faces.isEmpty())
            edgeChecksum += node->mesh.edgeCount();
    }
    const qint64 edgeMs = timer.elapsed();

    timer.restart();
    // Sums one matrix element over worldRepeats × objects calls. With the default 200 repeats and
    // 60 objects that is 12,000 matrix requests.
    qint64 worldChecksum = 0;
    for (int r = 0; r < options.worldRepeats; ++r)
        for (const QString &id : std::as_const(ids))
            worldChecksum += qint64(scene.worldMatrix(id).m[12]);   // truncated toward zero
    const qint64 worldMs = timer.elapsed();

    QJsonObject exported;
    // The directory and the exported file vanish when this object leaves scope at the end of the
    // function, so the file size has to be taken before then.
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        exported.insert(QStringLiteral("ok"), false);
        exported.insert(QStringLiteral("error"), QStringLiteral("无法创建临时目录"));
    } else {
        const QString path = temporary.filePath(QStringLiteral("benchmark.obj"));
        QString error;
        // Restarted only after the directory exists, so its creation is not charged to the export.
        timer.restart();
        const bool ok = ObjIO::exportScene(scene, path, &error);
        const qint64 exportMs = timer.elapsed();
        // Looked up after the export has returned, because QFileInfo reports what is on disk when
        // it is queried. If no file was produced, the size is given as 0.
        const QFileInfo written(path);
        exported.insert(QStringLiteral("ok"), ok);
        exported.insert(QStringLiteral("ms"), exportMs);
        exported.insert(QStringLiteral("bytes"), written.isFile() ? double(written.size()) : 0.0);
        if (!ok)
            exported.insert(QStringLiteral("error"), error);
    }

    report.insert(QStringLiteral("buildMs"), buildMs);
    report.insert(QStringLiteral("evaluateMs"), evaluateMs);
    report.insert(QStringLiteral("evaluateFaces"), faces);
    report.insert(QStringLiteral("evaluations"), double(evaluations));
    report.insert(QStringLiteral("cacheHitMs"), cacheHitMs);
    report.insert(QStringLiteral("cacheMisses"), double(cacheMisses));
    report.insert(QStringLiteral("statsMs"), statsMs);
    report.insert(QStringLiteral("statsChecksum"), double(statsChecksum));
    report.insert(QStringLiteral("edgeCountAllMs"), edgeMs);
    report.insert(QStringLiteral("edgeCountChecksum"), double(edgeChecksum));
    report.insert(QStringLiteral("worldMatrixMs"), worldMs);
    report.insert(QStringLiteral("worldChecksum"), double(worldChecksum));
    report.insert(QStringLiteral("export"), exported);
    report.insert(QStringLiteral("sceneNodes"), scene.meshNodeCount());
    return report;
}

// A null `error` is allowed: the message is then dropped and only the return value tells of the
// failure.
bool writeBenchmarkReport(const QJsonObject &report, const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("基准报告路径为空");
        return false;
    }
    // The last argument asks for no backup, so an earlier report at the same path is not kept
    // beside the new one.
    const AtomicWriteResult written =
        AtomicFile::write(path, QJsonDocument(report).toJson(QJsonDocument::Indented), false);
    if (!written.ok && error)
        *error = written.error;
    return written.ok;
}

// Each test relies on the one before it: the directory must exist before a probe can be created in
// it. Directories made here remain even if a later test fails or the report is never written.
bool checkReportPath(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("基准报告路径为空");
        return false;
    }
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    // mkpath also succeeds when the directory already exists. For a relative path such as
    // "out/report.json", `dir` is the absolute form of "out" under the current directory.
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("无法创建目录：%1").arg(dir);
        return false;
    }
    // The probe alone would miss this case: a temporary file can be created beside a directory
    // that already has the report's name.
    if (target.isDir()) {
        if (error)
            *error = QStringLiteral("无法写入文件：%1 是一个目录").arg(path);
        return false;
    }
    // A file created and removed in the same directory proves that the final rename can land.
    QTemporaryFile probe(dir + QStringLiteral("/.korvantis-report-probe-XXXXXX"));
    // Opening creates the file under a unique name, so nothing existing is overwritten.
    // QTemporaryFile deletes it when `probe` goes out of scope.
    if (!probe.open()) {
        if (error)
            *error = QStringLiteral("无法写入文件：%1").arg(probe.errorString());
        return false;
    }
    return true;
}

int runBenchmarkMode(const BenchmarkOptions &options, const QString &reportPath)
{
    // A report that cannot be written is known before the run: the run is skipped and the
    // printed report holds only the options.
    QString error;
    const bool writable = checkReportPath(reportPath, &error);
    // runBenchmark clamps for itself; the skipped branch has to clamp here so that both reports
    // show the options in the same form.
    const QJsonObject report =
        writable ? runBenchmark(options) : optionsReport(clampOptions(options));
    // The short circuit matters: when the path check failed, the writer is not called and `error`
    // still holds the check's message for the line printed below.
    const bool written = writable && writeBenchmarkReport(report, reportPath, &error);
    // Printed whether or not the file was written, so the measurements survive a failed write.
    printLine(QJsonDocument(report).toJson(QJsonDocument::Compact));
    if (!written)
        printLine("BENCHMARK_WRITE_FAILED " + error.toLocal8Bit());
    std::fflush(stderr);
    return written ? 0 : 1;
}

} // namespace kr

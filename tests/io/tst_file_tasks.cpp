// Export and import job bodies: their progress sequences, every refusal and how a refused
// report, a cancellation or a failed evaluation stops them before any file is written; and
// the export run through the task runner on a detached copy of the document.
#include "common/SceneFixtures.h"
#include "common/MeshFixtures.h"
#include "io/ExportTask.h"
#include "io/ImportTask.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"
#include "services/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kr;

namespace {


ModifierInstance stackEntry(const QString &type, const QMap<QString, QVariant> &params = {})
{
    ModifierInstance entry;
    entry.id = QStringLiteral("mod_") + type.mid(4);
    entry.type = type;
    entry.name = type;
    entry.params = params;
    return entry;
}

// Progress calls as "percent message", refusing the report at `refuseAt` (−1: none).
struct ProgressLog {
    QStringList calls;
    int refuseAt = -1;

    TaskProgress callback()
    {
        return [this](int percent, const QString &message) {
            calls.append(QStringLiteral("%1 %2").arg(percent).arg(message));
            return percent != refuseAt;
        };
    }
};

// Four visible cubes, one of them inside a group, beside a hidden object, a hidden group with
// a visible child and an object without faces: none of those three is exported.
void buildFourObjects(Scene &scene)
{
    for (int i = 0; i < 3; ++i) {
        SceneNodePtr node = scene.createMeshNode(QStringLiteral("立方体 %1").arg(i),
                                                 test::closedCube(), QString());
        node->transform.position = Vec3(3.0f * float(i), 0.0f, 0.0f);
    }
    SceneNodePtr group = scene.createGroup(QStringLiteral("组"), QString());
    scene.createMeshNode(QStringLiteral("组内"), test::openBox(), group->id);

    scene.createMeshNode(QStringLiteral("隐藏"), test::closedCube(), QString())->visible = false;
    SceneNodePtr hiddenGroup = scene.createGroup(QStringLiteral("隐藏组"), QString());
    hiddenGroup->visible = false;
    scene.createMeshNode(QStringLiteral("隐藏组内"), test::closedCube(), hiddenGroup->id);
    scene.createMeshNode(QStringLiteral("无面"), Mesh(), QString());
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

} // namespace

class TestFileTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formatLabel();
    void progressForFourObjects_data();
    void progressForFourObjects();
    void exportRefusals_data();
    void exportRefusals();
    void emptyBooleanDifferenceWritesNothing();
    void failedEvaluationStopsBeforeWriting();
    void cancelDuringEvaluationWritesNothing();
    void cancelInsideOneEvaluationStopsIt();
    void refusedReportStops_data();
    void refusedReportStops();
    void degradedObjectsBecomeWarnings();
    void exportThroughRunnerOnDetachedCopy();
    void runnerCancelWritesNothing();
    void cancelStopsARealJob_data();
    void cancelStopsARealJob();

    void importProgressAndResult();
    void importRefusals_data();
    void importRefusals();
    void importStops_data();
    void importStops();

private:
    QTemporaryDir m_root;
    QString m_dir;
    int m_counter = 0;
};

void TestFileTasks::initTestCase()
{
    QVERIFY(m_root.isValid());
    ModifierRegistry::instance().registerModifier(std::make_unique<test::FailingModifier>(
        QStringLiteral("mod.test-failure"), QStringLiteral("测试失败器"), QStringLiteral("测试失败")));
    QVERIFY(ModifierRegistry::instance().find(QStringLiteral("mod.boolean")));
}

void TestFileTasks::init()
{
    m_dir = m_root.path() + QStringLiteral("/case%1").arg(++m_counter);
    QVERIFY(QDir().mkpath(m_dir));
}

void TestFileTasks::formatLabel()
{
    QCOMPARE(ExportTask::formatLabel(ExportFormat::Obj), QStringLiteral("OBJ"));
    QCOMPARE(ExportTask::formatLabel(ExportFormat::Gltf), QStringLiteral("glTF 2.0"));
    QCOMPARE(ExportTask::formatLabel(static_cast<ExportFormat>(7)), QStringLiteral("glTF 2.0"));
    QCOMPARE(ExportTask::formatLabel(static_cast<ExportFormat>(-1)), QStringLiteral("glTF 2.0"));
}

void TestFileTasks::progressForFourObjects_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("OBJ") << 0 << "四个.obj" << QStringList{"四个.mtl", "四个.obj"};
    QTest::newRow("glTF") << 1 << "四个.gltf" << QStringList{"四个.gltf"};
}

void TestFileTasks::progressForFourObjects()
{
    QFETCH(int, format);
    QFETCH(QString, fileName);
    QFETCH(QStringList, files);

    Scene scene;
    buildFourObjects(scene);
    ProgressLog log;
    qint64 evaluationsBeforeWriting = -1;
    const TaskProgress recordAndCount = [&](int percent, const QString &message) {
        if (percent == 80)
            evaluationsBeforeWriting = scene.effectiveMeshEvaluationCount();
        return log.callback()(percent, message);
    };
    QString error;
    QStringList warnings;
    const bool ok = ExportTask::run(scene, static_cast<ExportFormat>(format),
                                    m_dir + QLatin1Char('/') + fileName, recordAndCount,
                                    [] { return false; }, &error, &warnings);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(error, QString());
    QCOMPARE(warnings, QStringList());
    const QString label = ExportTask::formatLabel(static_cast<ExportFormat>(format));
    QCOMPARE(log.calls, (QStringList{"2 收集可见对象", "5 求值几何 1/4", "22 求值几何 2/4",
                                     "40 求值几何 3/4", "57 求值几何 4/4",
                                     QStringLiteral("80 写入 %1 文件").arg(label), "100 完成"}));
    QCOMPARE(filesIn(m_dir), files);
    // Every exported object was evaluated exactly once before anything was written.
    QCOMPARE(evaluationsBeforeWriting, qint64(4));

    // Empty callbacks: no reports, no cancellation, the same files.
    const QString again = m_dir + QStringLiteral("/again/") + fileName;
    QVERIFY(QDir().mkpath(QFileInfo(again).absolutePath()));
    QVERIFY(ExportTask::run(scene, static_cast<ExportFormat>(format), again, {}, {}));
    QCOMPARE(filesIn(QFileInfo(again).absolutePath()), files);
}

void TestFileTasks::exportRefusals_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("empty path") << 0 << "cubes" << "" << "导出路径为空"
                                << QStringList{"2 收集可见对象"};
    QTest::newRow("nothing visible") << 0 << "nothing visible" << "x.obj"
                                     << "场景中没有可导出的可见网格对象"
                                     << QStringList{"2 收集可见对象"};
    QTest::newRow("empty scene") << 1 << "empty" << "x.gltf" << "场景中没有可导出的可见网格对象"
                                 << QStringList{"2 收集可见对象"};
    const QStringList allSteps{"2 收集可见对象", "5 求值几何 1/4", "22 求值几何 2/4",
                               "40 求值几何 3/4", "57 求值几何 4/4"};
    // A directory stands where the file should be written.
    QTest::newRow("OBJ writer") << 0 << "cubes, path taken" << "taken.obj" << "无法写入 OBJ："
                                << (QStringList(allSteps) << "80 写入 OBJ 文件");
    QTest::newRow("glTF writer") << 1 << "cubes, path taken" << "taken.gltf" << "无法写入 glTF："
                                 << (QStringList(allSteps) << "80 写入 glTF 2.0 文件");
}

void TestFileTasks::exportRefusals()
{
    QFETCH(int, format);
    QFETCH(QString, scenario);
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(QStringList, calls);

    Scene scene;
    if (scenario.startsWith(QStringLiteral("cubes"))) {
        buildFourObjects(scene);
        if (scenario.endsWith(QStringLiteral("path taken")))
            QVERIFY(QDir().mkpath(m_dir + QLatin1Char('/') + path));
    } else if (scenario == QStringLiteral("nothing visible")) {
        scene.createMeshNode(QStringLiteral("隐藏"), test::closedCube(), QString())->visible = false;
        scene.createMeshNode(QStringLiteral("无面"), Mesh(), QString());
    }
    ProgressLog log;
    QString message;
    const bool ok = ExportTask::run(scene, static_cast<ExportFormat>(format),
                                    path.isEmpty() ? path : m_dir + QLatin1Char('/') + path,
                                    log.callback(), [] { return false; }, &message);
    QVERIFY(!ok);
    QVERIFY2(message.startsWith(error), qPrintable(message));
    QVERIFY(message.size() > error.size() || message == error);
    QCOMPARE(log.calls, calls);
    QCOMPARE(filesIn(m_dir), QStringList());
}

void TestFileTasks::emptyBooleanDifferenceWritesNothing()
{
    // The only visible cube lies wholly inside the hidden, larger cube it subtracts.
    Scene scene;
    SceneNodePtr cutter = scene.createMeshNode(QStringLiteral("刀具"), test::closedCube(), QString());
    cutter->transform.scale = Vec3(2.0f, 2.0f, 2.0f);
    cutter->visible = false;
    SceneNodePtr body = scene.createMeshNode(QStringLiteral("主体"), test::closedCube(), QString());
    body->modifiers = {stackEntry(QStringLiteral("mod.boolean"),
                                  {{QStringLiteral("operation"), 1.0},
                                   {QStringLiteral("otherNode"), cutter->id}})};
    QCOMPARE(scene.effectiveMeshResult(body->id).status, EvaluationStatus::Empty);

    for (const ExportFormat format : {ExportFormat::Obj, ExportFormat::Gltf}) {
        ProgressLog log;
        QString error;
        QStringList warnings;
        QVERIFY(!ExportTask::run(scene, format, m_dir + QStringLiteral("/空.out"), log.callback(),
                                 {}, &error, &warnings));
        QCOMPARE(error, QStringLiteral(
                            "所有可见对象的求值结果都为空（例如布尔差集为空），没有可导出的几何"));
        QCOMPARE(log.calls, (QStringList{"2 收集可见对象", "5 求值几何 1/1"}));
        QCOMPARE(warnings, QStringList());
        QCOMPARE(filesIn(m_dir), QStringList());
    }
}

void TestFileTasks::failedEvaluationStopsBeforeWriting()
{
    Scene scene;
    scene.createMeshNode(QStringLiteral("好"), test::closedCube(), QString());
    SceneNodePtr bad = scene.createMeshNode(QStringLiteral("坏%2"), test::closedCube(), QString());
    bad->modifiers = {stackEntry(QStringLiteral("mod.test-failure"))};
    scene.createMeshNode(QStringLiteral("后"), test::closedCube(), QString());

    ProgressLog log;
    QString error;
    QVERIFY(!ExportTask::run(scene, ExportFormat::Obj, m_dir + QStringLiteral("/x.obj"),
                             log.callback(), {}, &error));
    // The name is taken literally, even when it looks like a placeholder.
    QCOMPARE(error, QStringLiteral("对象“坏%2”求值失败：测试失败；已中止导出，未写入任何文件"));
    QCOMPARE(log.calls, (QStringList{"2 收集可见对象", "5 求值几何 1/3", "28 求值几何 2/3"}));
    QCOMPARE(scene.effectiveMeshEvaluationCount(), qint64(2));
    QCOMPARE(filesIn(m_dir), QStringList());
}

void TestFileTasks::cancelDuringEvaluationWritesNothing()
{
    Scene scene;
    buildFourObjects(scene);
    ProgressLog log;
    // Cancellation arrives while the second object is being evaluated.
    const auto cancelled = [&log] {
        return log.calls.contains(QStringLiteral("22 求值几何 2/4"));
    };
    QString error;
    QVERIFY(!ExportTask::run(scene, ExportFormat::Gltf, m_dir + QStringLiteral("/x.gltf"),
                             log.callback(), cancelled, &error));
    QCOMPARE(error, QString());
    QCOMPARE(log.calls, (QStringList{"2 收集可见对象", "5 求值几何 1/4", "22 求值几何 2/4"}));
    QCOMPARE(scene.effectiveMeshEvaluationCount(), qint64(2));
    QCOMPARE(filesIn(m_dir), QStringList());
}

void TestFileTasks::cancelInsideOneEvaluationStopsIt()
{
    // One object whose stack takes long: the query is asked inside its evaluation, the export
    // stops there, and the cut-short result is not kept as the object's evaluation.
    Scene scene;
    SceneNodePtr node = scene.createMeshNode(QStringLiteral("细分"), test::quadGrid(40), QString());
    ModifierInstance subdivision;
    subdivision.id = scene.newId(QStringLiteral("mod"));
    subdivision.type = QStringLiteral("mod.subdivision");
    subdivision.name = QStringLiteral("细分");
    subdivision.enabled = true;
    subdivision.params.insert(QStringLiteral("levels"), 3);
    node->modifiers.append(subdivision);

    int asked = 0;
    const auto cancelled = [&asked] { return ++asked > 3; };
    QString error;
    QVERIFY(!ExportTask::run(scene, ExportFormat::Obj, m_dir + QStringLiteral("/x.obj"),
                             TaskProgress(), cancelled, &error));
    QCOMPARE(error, QString());
    // Once before the object, the rest inside its evaluation; after the request only a
    // check or two, no further pass over the mesh.
    QVERIFY2(asked >= 4 && asked <= 6, qPrintable(QString::number(asked)));
    QCOMPARE(filesIn(m_dir), QStringList());

    QVERIFY2(ExportTask::run(scene, ExportFormat::Obj, m_dir + QStringLiteral("/x.obj"),
                             TaskProgress(), TaskCancelled(), &error),
             qPrintable(error));
    QCOMPARE(scene.effectiveMesh(node->id).faces.size(), qsizetype(1600) * 64);
}

void TestFileTasks::refusedReportStops_data()
{
    QTest::addColumn<int>("refuseAt");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("evaluations"); // -1: not checked once the writers have run
    QTest::newRow("collecting") << 2 << false << 0;
    QTest::newRow("first object") << 5 << false << 0;
    QTest::newRow("third object") << 40 << false << 2;
    QTest::newRow("writing") << 80 << false << 4;
    QTest::newRow("done is only a report") << 100 << true << -1;
}

void TestFileTasks::refusedReportStops()
{
    QFETCH(int, refuseAt);
    QFETCH(bool, success);
    QFETCH(int, evaluations);

    Scene scene;
    buildFourObjects(scene);
    ProgressLog log;
    log.refuseAt = refuseAt;
    QString error;
    QCOMPARE(ExportTask::run(scene, ExportFormat::Obj, m_dir + QStringLiteral("/x.obj"),
                             log.callback(), {}, &error),
             success);
    QCOMPARE(error, QString());
    QVERIFY(log.calls.last().startsWith(QString::number(refuseAt) + QLatin1Char(' ')));
    if (evaluations >= 0)
        QCOMPARE(scene.effectiveMeshEvaluationCount(), qint64(evaluations));
    QCOMPARE(filesIn(m_dir).isEmpty(), !success);
}

void TestFileTasks::degradedObjectsBecomeWarnings()
{
    Scene scene;
    SceneNodePtr first = scene.createMeshNode(QStringLiteral("甲"), test::closedCube(), QString());
    first->modifiers = {stackEntry(QStringLiteral("mod.missing"))};
    scene.createMeshNode(QStringLiteral("乙"), test::closedCube(), QString());
    SceneNodePtr third = scene.createMeshNode(QStringLiteral("丙"), test::openBox(), QString());
    third->modifiers = {stackEntry(QStringLiteral("mod.gone")),
                        stackEntry(QStringLiteral("mod.subdivision"), {{"levels", 1.0}}),
                        stackEntry(QStringLiteral("mod.vanished"))};

    QString error;
    QStringList warnings{QStringLiteral("之前的")};
    QVERIFY2(ExportTask::run(scene, ExportFormat::Gltf, m_dir + QStringLiteral("/x.gltf"), {}, {},
                             &error, &warnings),
             qPrintable(error));
    QCOMPARE(warnings, (QStringList{"之前的", "甲：未知修改器 mod.missing（已跳过）",
                                    "丙：未知修改器 mod.gone（已跳过）；未知修改器 mod.vanished（已跳过）"}));
    QCOMPARE(filesIn(m_dir), QStringList{QStringLiteral("x.gltf")});

    // Without a warning list the export is the same.
    QVERIFY(ExportTask::run(scene, ExportFormat::Obj, m_dir + QStringLiteral("/x.obj"), {}, {}));
}

void TestFileTasks::exportThroughRunnerOnDetachedCopy()
{
    Scene scene;
    buildFourObjects(scene);
    const std::shared_ptr<Scene> copy = scene.cloneDetached();
    const QString path = m_dir + QStringLiteral("/后台.gltf");

    TaskRunner runner;
    QSignalSpy progressSpy(&runner, &TaskRunner::progressChanged);
    QSignalSpy finishedSpy(&runner, &TaskRunner::finished);
    QVERIFY(runner.start(QStringLiteral("导出"),
                         [copy, path](const TaskProgress &progress, const TaskCancelled &cancelled,
                                      QString *error) {
                             return ExportTask::run(*copy, ExportFormat::Gltf, path, progress,
                                                    cancelled, error);
                         }));
    QVERIFY(finishedSpy.wait(60000));
    QCOMPARE(finishedSpy.first().at(0).toBool(), true);
    QCOMPARE(finishedSpy.first().at(1).toString(), QString());
    QCOMPARE(finishedSpy.first().at(2).toBool(), false);
    QVERIFY(!progressSpy.isEmpty());
    QCOMPARE(progressSpy.last().at(0).toInt(), 100);
    QCOMPARE(progressSpy.last().at(1).toString(), QStringLiteral("完成"));
    QVERIFY(QFileInfo::exists(path));
    // The document itself was never evaluated: the job worked on its copy only.
    QCOMPARE(scene.effectiveMeshEvaluationCount(), qint64(0));
    QVERIFY(copy->effectiveMeshEvaluationCount() >= 4);
}

void TestFileTasks::runnerCancelWritesNothing()
{
    Scene scene;
    buildFourObjects(scene);
    const std::shared_ptr<Scene> copy = scene.cloneDetached();
    const QString path = m_dir + QStringLiteral("/取消.obj");
    // The job waits at the gate until the cancel request is in.
    const auto gate = std::make_shared<QSemaphore>();

    TaskRunner runner;
    QSignalSpy finishedSpy(&runner, &TaskRunner::finished);
    QVERIFY(runner.start(QStringLiteral("导出"),
                         [copy, path, gate](const TaskProgress &progress,
                                            const TaskCancelled &cancelled, QString *error) {
                             gate->acquire();
                             return ExportTask::run(*copy, ExportFormat::Obj, path, progress,
                                                    cancelled, error);
                         }));
    runner.cancel();
    gate->release();
    QVERIFY(finishedSpy.wait(60000));
    QCOMPARE(finishedSpy.first().at(0).toBool(), false);
    QCOMPARE(finishedSpy.first().at(1).toString(), QStringLiteral("已取消"));
    QCOMPARE(finishedSpy.first().at(2).toBool(), true);
    QCOMPARE(filesIn(m_dir), QStringList());
    QCOMPARE(copy->effectiveMeshEvaluationCount(), qint64(0));
}

void TestFileTasks::cancelStopsARealJob_data()
{
    QTest::addColumn<int>("job");             // 0 import OBJ, 1 export OBJ, 2 export glTF
    QTest::addColumn<bool>("byDestruction");  // the runner is destroyed instead of cancelled
    QTest::newRow("import OBJ") << 0 << false;
    QTest::newRow("export OBJ") << 1 << false;
    QTest::newRow("export glTF") << 2 << false;
    QTest::newRow("import OBJ, runner destroyed") << 0 << true;
    QTest::newRow("export glTF, runner destroyed") << 2 << true;
}

void TestFileTasks::cancelStopsARealJob()
{
    // A real job on a moderately large input (125,000 triangles) is cancelled while its
    // reader or writer is busy: at the job's tenth cancel question, which only a reader or
    // writer that asks from inside its loops reaches, the job lets the test cancel and waits
    // for the request. It must end there, reported as cancelled, with nothing written.
    QFETCH(int, job);
    QFETCH(bool, byDestruction);
    Scene scene;
    scene.createMeshNode(QStringLiteral("网格"), test::quadGrid(250), QString());
    QTemporaryDir inputDir;
    const QString input = inputDir.filePath(QStringLiteral("网格.obj"));
    if (job == 0)
        QVERIFY(ExportTask::run(scene, ExportFormat::Obj, input, {}, {}));
    const std::shared_ptr<Scene> copy = scene.cloneDetached();
    const QString output = m_dir + (job == 2 ? QStringLiteral("/大.gltf") : QStringLiteral("/大.obj"));

    const auto asked = std::make_shared<std::atomic<int>>(0);
    const auto reached = std::make_shared<QSemaphore>();
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto imported = std::make_shared<ObjImportResult>();
    auto *runner = new TaskRunner;
    QSignalSpy finishedSpy(runner, &TaskRunner::finished);
    QVERIFY(runner->start(QStringLiteral("大任务"), [=](const TaskProgress &progress,
                                                     const TaskCancelled &cancelled,
                                                     QString *error) {
        const TaskCancelled counting = [&] {
            if (++*asked == 10) {
                reached->release();
                for (int i = 0; i < 10000 && !cancelled(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return cancelled();
        };
        const bool ok = job == 0
            ? ImportTask::runObj(input, *imported, progress, counting, error)
            : ExportTask::run(*copy, job == 1 ? ExportFormat::Obj : ExportFormat::Gltf, output,
                              progress, counting, error);
        ended->store(true);
        return ok;
    }));
    QVERIFY(reached->tryAcquire(1, 60000));
    if (byDestruction) {
        delete runner;   // cancels and joins
        QVERIFY(ended->load());
    } else {
        runner->cancel();
        QVERIFY(finishedSpy.wait(60000));
        QCOMPARE(finishedSpy.first().at(0).toBool(), false);
        QCOMPARE(finishedSpy.first().at(1).toString(), QStringLiteral("已取消"));
        QCOMPARE(finishedSpy.first().at(2).toBool(), true);
        delete runner;
    }
    // It stopped at the answer after the request, not at the end of its input.
    QVERIFY2(asked->load() <= 12, qPrintable(QString::number(asked->load())));
    QCOMPARE(filesIn(m_dir), QStringList());
    QVERIFY(imported->objects.isEmpty());
}

void TestFileTasks::importProgressAndResult()
{
    const QString path = m_dir + QStringLiteral("/两个.obj");
    writeText(path, "o 一\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
                    "o 二\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nf 4 5 6 7\n");
    ProgressLog log;
    ObjImportResult result;
    QString error;
    QVERIFY2(ImportTask::runObj(path, result, log.callback(), [] { return false; }, &error),
             qPrintable(error));
    QCOMPARE(log.calls, (QStringList{"5 读取并解析 两个.obj", "90 准备写入场景", "100 完成"}));
    QCOMPARE(result.objects.size(), qsizetype(2));
    QCOMPARE(result.objects.at(0).name, QStringLiteral("一"));
    QCOMPARE(result.objects.at(1).mesh.faces, (QList<QList<int>>{{0, 1, 2, 3}}));

    // Empty callbacks.
    ObjImportResult again;
    QVERIFY(ImportTask::runObj(path, again, {}, {}));
    QCOMPARE(again.objects.size(), qsizetype(2));
}

void TestFileTasks::importRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("empty path") << "" << QByteArray() << "导入路径为空" << QStringList();
    QTest::newRow("missing file") << "无.obj" << QByteArray() << "无法打开 OBJ："
                                  << QStringList{"5 读取并解析 无.obj"};
    QTest::newRow("no faces") << "点.obj" << QByteArray("v 0 0 0\nv 1 0 0\nf 1 2\n")
                              << "OBJ 中没有可导入的有效三角面/多边形"
                              << QStringList{"5 读取并解析 点.obj"};
}

void TestFileTasks::importRefusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(QStringList, calls);

    QString path;
    if (!name.isEmpty()) {
        path = m_dir + QLatin1Char('/') + name;
        if (!content.isEmpty())
            writeText(path, content);
    }
    ProgressLog log;
    ObjImportResult result;
    QString message;
    QVERIFY(!ImportTask::runObj(path, result, log.callback(), [] { return false; }, &message));
    QVERIFY2(message.startsWith(error), qPrintable(message));
    QVERIFY(message.size() > error.size() || message == error);
    QCOMPARE(log.calls, calls);
}

void TestFileTasks::importStops_data()
{
    QTest::addColumn<int>("refuseAt");
    QTest::addColumn<QString>("cancelAfter"); // cancelled once this report was made
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("refused first report") << 5 << "" << false << QStringList{"5 读取并解析 a.obj"};
    QTest::newRow("cancelled before parsing") << -1 << "5 读取并解析 a.obj" << false
                                              << QStringList{"5 读取并解析 a.obj"};
    QTest::newRow("refused second report") << 90 << "" << true
                                           << QStringList{"5 读取并解析 a.obj", "90 准备写入场景"};
    QTest::newRow("cancelled after parsing") << -1 << "90 准备写入场景" << true
                                             << QStringList{"5 读取并解析 a.obj", "90 准备写入场景"};
}

void TestFileTasks::importStops()
{
    QFETCH(int, refuseAt);
    QFETCH(QString, cancelAfter);
    QFETCH(bool, parsed);
    QFETCH(QStringList, calls);

    const QString path = m_dir + QStringLiteral("/a.obj");
    writeText(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ProgressLog log;
    log.refuseAt = refuseAt;
    const auto cancelled = [&log, cancelAfter] {
        return !cancelAfter.isEmpty() && log.calls.contains(cancelAfter);
    };
    ObjImportResult result;
    QString error;
    QVERIFY(!ImportTask::runObj(path, result, log.callback(), cancelled, &error));
    QCOMPARE(error, QString());
    QCOMPARE(log.calls, calls);
    QCOMPARE(result.objects.size(), qsizetype(parsed ? 1 : 0));
}

QTEST_MAIN(TestFileTasks)
#include "tst_file_tasks.moc"

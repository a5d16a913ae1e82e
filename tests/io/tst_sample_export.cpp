// External validation of the exporters: runs `korvantis --export-sample` into a temporary
// directory, then the Khronos glTF validator on sample.gltf (no errors allowed; warnings are
// printed) and `assimp info` on sample.obj and sample.gltf, whose mesh and face counts must be
// those of the sample scene's welded evaluated meshes. The same checks hold for the export of
// a scene full of NaN and infinite numbers.
#include "NonFiniteScene.h"
#include "app/ExportSample.h"
#include "geometry/MeshWeld.h"
#include "geometry/Triangulation.h"
#include "io/GltfIO.h"
#include "io/ObjIO.h"
#include "scene/Scene.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <numeric>

using namespace kr;

namespace {

// A finished program gives its own exit code, a crash gives -2, and a program that never started
// or ran too long leaves the initial -1, so a comparison with 0 catches every kind of failure.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams. The wait blocks for at most two
// minutes. A program that cannot be started also ends up in the failure branch, because
// waitForFinished() returns false when no process is running.
Run run(const QString &program, const QStringList &args, const QString &workingDirectory = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets a copy of the caller's environment with one variable replaced, so that a Qt
    // program can run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(120000)) {
        // After kill() a second wait is needed: the process must really be gone before the
        // QProcess object is destroyed at the return.
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    // exitCode() only means something after a normal exit, so a crash is mapped to -2 and not read
    // as a possible 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The JSON report: the last line of standard error that parses as an object.
QJsonObject reportOf(const Run &r)
{
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Walks backwards, so log lines printed before or after the report do not matter as long as
    // they are not JSON objects themselves. If no line qualifies, the result is an empty object,
    // which emptyDirectory() relies on.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QJsonDocument doc = QJsonDocument::fromJson(it->toUtf8());
        if (doc.isObject())
            return doc.object();
    }
    return {};
}

// "Meshes:" count and the per-mesh "(name): [vertices / bones / faces | ...]" lines of
// `assimp info -r`.
struct AssimpInfo {
    // Stays -1 when the tool fails or prints no count line, which no expected count can equal.
    int meshes = -1;
    QStringList names;
    QList<int> faces;
    QList<int> vertices;
};

// Runs the tool and picks the figures out of its text. The three lists grow together, so one index
// stands for the same mesh in names, vertices and faces.
AssimpInfo assimpInfo(const QString &file)
{
    AssimpInfo info;
    const Run r = run(QStringLiteral(ASSIMP_EXECUTABLE), {QStringLiteral("info"), file,
                                                          QStringLiteral("-r")});
    if (r.exitCode != 0)
        return info;
    // Both patterns are anchored with ^ and have no multiline option, which is why the output is
    // split and matched line by line.
    const QRegularExpression meshes(QStringLiteral("^Meshes:\\s+(\\d+)\\s*$"));
    // A line such as "    0 (Cube_1): [24 / 0 / 6 | ..." gives the name Cube_1, 24 vertices and 6
    // faces. The middle number is matched but not captured. The greedy (.*) lets a name contain
    // parentheses of its own.
    const QRegularExpression mesh(
        QStringLiteral("^\\s+\\d+ \\((.*)\\): \\[(\\d+) / \\d+ / (\\d+) \\|"));
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = meshes.match(line);
        if (m.hasMatch())
            info.meshes = m.captured(1).toInt();
        const QRegularExpressionMatch n = mesh.match(line);
        if (n.hasMatch()) {
            info.names << n.captured(1);
            info.vertices << n.captured(2).toInt();
            info.faces << n.captured(3).toInt();
        }
    }
    return info;
}

// The validator's report on one file; its messages are printed, the error count returned.
int validatorErrors(const QString &file, QJsonObject *report)
{
    // The script runs inside the validator's directory, so the file has to be given as an absolute
    // path; a relative one would be looked up there.
    const Run r = run(QStringLiteral(NODE_EXECUTABLE),
                      {QStringLiteral(GLTF_VALIDATOR_DIR "/validate.cjs"), file},
                      QStringLiteral(GLTF_VALIDATOR_DIR));
    // A run that failed returns -1 and not a count, so a caller comparing with 0 fails as well.
    // The report is left unassigned in this case.
    if (r.exitCode != 0) {
        qWarning("validator failed: %s", qPrintable(r.err));
        return -1;
    }
    *report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonObject issues = report->value("issues").toObject();
    // Without this check, output that is no report would pass: a missing numErrors reads as 0
    // through toInt().
    if (issues.isEmpty()) {
        qWarning("validator report without issues: %s", qPrintable(r.out));
        return -1;
    }
    // Warnings, infos and hints are listed for the record; errors fail the test.
    for (const QJsonValue &message : issues.value("messages").toArray()) {
        const QJsonObject m = message.toObject();
        qInfo("validator %s: %s %s (%s)", qPrintable(QString::number(m.value("severity").toInt())),
              qPrintable(m.value("code").toString()), qPrintable(m.value("message").toString()),
              qPrintable(m.value("pointer").toString()));
    }
    qInfo("validator: %d errors, %d warnings, %d infos, %d hints",
          issues.value("numErrors").toInt(), issues.value("numWarnings").toInt(),
          issues.value("numInfos").toInt(), issues.value("numHints").toInt());
    return issues.value("numErrors").toInt();
}

} // namespace

// The slots run in the order of their declaration after initTestCase(), which does the one export
// that most of them inspect. secondRunReplacesTheOutput() overwrites files in m_out, so it is
// declared after the tests that read the first run's output.
class TestSampleExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sampleScene();
    void gltfValidatorReportsNoErrors();
    void assimpLoadsBothFiles();
    void nonFiniteSceneValidates();
    void secondRunReplacesTheOutput();
    void emptyDirectory();
    void failedExportsStillReport();

private:
    // Owns every file the tests create; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_out;
    // Kept for its report, which is checked in sampleScene() and compared with that of the second
    // run.
    Run m_first;
    Scene m_scene;   // the same sample scene, built in-process for the expected counts
};

void TestSampleExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Neither of the two levels exists yet, so the export has to create the whole path.
    m_out = m_dir.filePath("nested/out");
    m_first = run(QStringLiteral(KORVANTIS_EXE),
                  {"--home", m_dir.filePath("home"), "--export-sample", m_out});
    // A failed check in initTestCase() makes Qt Test skip the remaining slots, so they can assume
    // that the first export succeeded.
    QVERIFY2(m_first.exitCode == 0, qPrintable(m_first.err));
    buildSampleScene(m_scene);
}

void TestSampleExport::sampleScene()
{
    for (const char *name : {"sample.obj", "sample.mtl", "sample_mat_0.png", "sample.gltf"})
        QVERIFY2(QFile::exists(QDir(m_out).filePath(name)), name);

    const QJsonObject report = reportOf(m_first);
    // keys() returns the names sorted, so the expected list is alphabetical. The comparison is
    // exact: an added or renamed report field has to be entered here too.
    QCOMPARE(report.keys(), QStringList({"evaluatedFaces", "evaluatedVertices", "gltfBytes",
                                         "gltfOk", "nodes", "objBytes", "objOk"}));
    QVERIFY(report.value("objOk").toBool());
    QVERIFY(report.value("gltfOk").toBool());
    // One fewer than the seven nodes that m_scene holds below, where the cutter is hidden.
    QCOMPARE(report.value("nodes").toInt(), 6);
    // Read as a double because toInt() falls back to its default for numbers beyond the int range.
    QCOMPARE(qint64(report.value("objBytes").toDouble()), QFileInfo(QDir(m_out).filePath("sample.obj")).size());
    QCOMPARE(qint64(report.value("gltfBytes").toDouble()), QFileInfo(QDir(m_out).filePath("sample.gltf")).size());
    int faces = 0;
    int vertices = 0;
    // The report counts the evaluated meshes as they are, before welding; assimpLoadsBothFiles()
    // welds them first because it looks at the written files.
    for (const SceneNodePtr &node : m_scene.visibleMeshNodes()) {
        faces += int(m_scene.effectiveMesh(node->id).faces.size());
        vertices += int(m_scene.effectiveMesh(node->id).positions.size());
    }
    QCOMPARE(report.value("evaluatedFaces").toInt(), faces);
    QCOMPARE(report.value("evaluatedVertices").toInt(), vertices);

    // The scene itself: seven nodes, the cutter hidden, the checker texture.
    QCOMPARE(m_scene.allNodes().size(), 7);
    QCOMPARE(m_scene.visibleMeshNodes().size(), 5);
    const QImage texture = QImage::fromData(m_scene.materials().at(0).texturePng, "PNG");
    QCOMPARE(texture.size(), QSize(16, 16));
    // The three samples pin squares four pixels wide. Columns 3 and 4 divided by 4 give squares 0
    // and 1, so (3,3) and (4,4) fall on squares of even sum and share a colour, while (4,3) has
    // the odd sum 1 and the other colour.
    QCOMPARE(texture.pixel(3, 3), qRgb(222, 148, 84));
    QCOMPARE(texture.pixel(4, 3), qRgb(64, 96, 148));
    QCOMPARE(texture.pixel(4, 4), qRgb(222, 148, 84));

    // The hidden cutter is in neither file; the group keeps its matrix and two children.
    QFile obj(QDir(m_out).filePath("sample.obj"));
    QVERIFY(obj.open(QIODevice::ReadOnly));
    const QString objText = QString::fromUtf8(obj.readAll());
    QVERIFY(!objText.contains(QStringLiteral("布尔切割器")));
    // The line breaks on both sides demand a complete object line. The 4 is the running number of
    // the object among the visible meshes.
    QVERIFY(objText.contains(QStringLiteral("\no 子对象_A_4\n")));
    QFile gltf(QDir(m_out).filePath("sample.gltf"));
    QVERIFY(gltf.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(gltf.readAll()).object();
    QJsonObject group;
    for (const QJsonValue &node : root.value("nodes").toArray()) {
        QVERIFY(node.toObject().value("name").toString() != QStringLiteral("布尔切割器"));
        if (node.toObject().value("name").toString() == QStringLiteral("层级组"))
            group = node.toObject();
    }
    // If the group was not found, the object is still empty and this count is 0, so the check
    // fails here.
    QCOMPARE(group.value("children").toArray().size(), 2);
    QCOMPARE(group.value("matrix").toArray().size(), 16);
    QCOMPARE(root.value("images").toArray().size(), 1);
}

void TestSampleExport::gltfValidatorReportsNoErrors()
{
    QJsonObject report;
    // Also fails on the -1 that stands for a validator that did not run properly.
    QCOMPARE(validatorErrors(QDir(m_out).filePath("sample.gltf"), &report), 0);
    QCOMPARE(report.value("info").toObject().value("materialCount").toInt(), 1);
    QVERIFY(report.value("info").toObject().value("hasTextures").toBool());
}

void TestSampleExport::assimpLoadsBothFiles()
{
    // Expected: per visible object, the welded evaluated mesh's polygons (OBJ, read raw) and
    // triangles (glTF, three unshared corners each).
    QStringList objNames;
    QStringList gltfNames;
    QList<int> polygons;
    QList<int> triangles;
    int counter = 0;
    for (const SceneNodePtr &node : m_scene.visibleMeshNodes()) {
        // The weld distance decides which corners merge and thereby the counts, so it has to agree
        // with the one behind the exported files.
        const Mesh welded = weldByPosition(m_scene.effectiveMesh(node->id), 1e-5f);
        // OBJ names get underscores for spaces and a number counted from 1 in visiting order: the
        // fourth visible mesh, "子对象 A", becomes "子对象_A_4". glTF names stay unchanged.
        objNames << QString(node->name).replace(QLatin1Char(' '), QLatin1Char('_'))
                        + QStringLiteral("_%1").arg(++counter);
        gltfNames << node->name;
        polygons << int(welded.faces.size());
        triangles << int(welded.triangulate().size());
    }
    QCOMPARE(counter, 5);

    const AssimpInfo obj = assimpInfo(QDir(m_out).filePath("sample.obj"));
    QCOMPARE(obj.meshes, 5);
    QCOMPARE(obj.names, objNames);
    QCOMPARE(obj.faces, polygons);

    const AssimpInfo gltf = assimpInfo(QDir(m_out).filePath("sample.gltf"));
    QCOMPARE(gltf.meshes, 5);
    QCOMPARE(gltf.names, gltfNames);
    QCOMPARE(gltf.faces, triangles);
    // Twelve triangles must give 36 vertices. The index is in range because the comparison of the
    // face lists has already returned if their lengths differ.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(gltf.vertices[i], 3 * triangles[i]);
}

void TestSampleExport::nonFiniteSceneValidates()
{
    Scene scene;
    test::buildNonFiniteScene(scene);
    const QString gltf = m_dir.filePath("nonfinite/nonfinite.gltf");
    const QString obj = m_dir.filePath("nonfinite/nonfinite.obj");
    QString error;
    QVERIFY2(ObjIO::exportScene(scene, obj, &error), qPrintable(error));   // makes the folder
    QVERIFY2(GltfIO::exportScene(scene, gltf, &error), qPrintable(error));

    QJsonObject report;
    QCOMPARE(validatorErrors(gltf, &report), 0);
    QCOMPARE(report.value("info").toObject().value("materialCount").toInt(), 4);

    // Assimp reads every polygon (OBJ) and triangle (glTF) of the three objects.
    int polygons = 0;
    int triangles = 0;
    for (const SceneNodePtr &node : scene.visibleMeshNodes()) {
        const Mesh welded = weldByPosition(scene.effectiveMesh(node->id), 1e-5f);
        // Only sums are compared in this test, so it does not depend on how the importer names,
        // orders or splits the objects.
        polygons += int(welded.faces.size());
        // Once the non-finite coordinates are 0 no polygon is degenerate: n corners give
        // n − 2 triangles.
        for (const QList<int> &face : welded.faces)
            triangles += int(face.size()) - 2;
    }
    const AssimpInfo fromObj = assimpInfo(obj);
    // Rules out the -1 of a failed run before the sums are compared.
    QVERIFY(fromObj.meshes > 0);
    QCOMPARE(std::accumulate(fromObj.faces.cbegin(), fromObj.faces.cend(), 0), polygons);
    const AssimpInfo fromGltf = assimpInfo(gltf);
    QCOMPARE(fromGltf.meshes, 5);   // one per primitive: 顶点坏 has three materials
    QCOMPARE(std::accumulate(fromGltf.faces.cbegin(), fromGltf.faces.cend(), 0), triangles);
}

void TestSampleExport::secondRunReplacesTheOutput()
{
    const QString obj = QDir(m_out).filePath("sample.obj");
    {
        // The inner scope flushes and closes the file before the other process has to replace it.
        QFile file(obj);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("stale");
    }
    const Run again = run(QStringLiteral(KORVANTIS_EXE),
                          {"--home", m_dir.filePath("home"), "--export-sample", m_out});
    QCOMPARE(again.exitCode, 0);
    // Equality covers the byte counts too, so a repeated export must produce files of the same
    // size.
    QCOMPARE(reportOf(again), reportOf(m_first));
    QFile file(obj);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("# Korvantis 0.9.0 OBJ export\n"));
}

void TestSampleExport::emptyDirectory()
{
    // The empty string is passed on as an argument of its own, so the option has a value, but an
    // empty one.
    const Run r = run(QStringLiteral(KORVANTIS_EXE),
                      {"--home", m_dir.filePath("home"), "--export-sample", ""});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("EXPORT_SAMPLE_EMPTY_DIR\n")), qPrintable(r.err));
    QVERIFY(reportOf(r).isEmpty());
}

void TestSampleExport::failedExportsStillReport()
{
    // A plain file where the directory should be: both exports fail, the report still comes.
    const QString blocked = m_dir.filePath("blocked");
    {
        // Opening for writing is enough to create the empty file; it is closed at the end of the
        // scope.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const Run r = run(QStringLiteral(KORVANTIS_EXE),
                      {"--home", m_dir.filePath("home"), "--export-sample", blocked});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("EXPORT_SAMPLE_OBJ_FAILED 无法写入 OBJ：")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("EXPORT_SAMPLE_GLTF_FAILED 无法写入 glTF：")), qPrintable(r.err));
    const QJsonObject report = reportOf(r);
    // The defaults true and -1 are the opposite of what is expected, so a missing field fails and
    // is not taken for a reported failure.
    QCOMPARE(report.value("objOk").toBool(true), false);
    QCOMPARE(report.value("gltfOk").toBool(true), false);
    QCOMPARE(report.value("objBytes").toInt(-1), 0);
    // The node count is the same as in a successful run, although nothing could be written.
    QCOMPARE(report.value("nodes").toInt(), 6);
}

// Creates a QCoreApplication and no GUI application; QImage, used above to decode the texture,
// works without one.
QTEST_GUILESS_MAIN(TestSampleExport)
#include "tst_sample_export.moc"

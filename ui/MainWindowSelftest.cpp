// The headless self-test: the program's main workflow driven end to end on the real window
// objects (new scene, modelling, modifier evaluation, autosave, OBJ and glTF export, OBJ
// read-back, save, overwrite with backup, reopen, run history, tutorial), one checked line per
// result and a report file in the output directory. The window is never shown.
#include "ui/MainWindow.h"

#include "geometry/Primitives.h"
#include "io/AtomicFile.h"
#include "io/ObjIO.h"
#include "scene/ModifierCommands.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/RecoveryStore.h"

#include <QDir>
#include <QFileInfo>
#include <QUndoStack>

namespace kr {

namespace {

constexpr int kExportObj = 0;
constexpr int kExportGltf = 1;

// The tail of a line whose text ends in the operation's outcome: "：" and the error message
// when the operation reported one, else nothing.
QString errorSuffix(const QString &error)
{
    return error.isEmpty() ? QString() : QStringLiteral("：") + error;
}

bool historyHasSuccess(const QList<HistoryEntry> &entries, const QString &kind)
{
    for (const HistoryEntry &entry : entries) {
        if (entry.kind == kind && entry.success)
            return true;
    }
    return false;
}

} // namespace

bool MainWindow::runHeadlessFlow(const QString &dir, QList<QString> *lines)
{
    if (!QDir().mkpath(dir)) {
        if (lines)
            lines->append(QStringLiteral("FAIL  无法创建自检输出目录：%1").arg(dir));
        return false;
    }

    bool allPassed = true;
    QList<QString> collected;
    const auto check = [&](bool ok, const QString &text) {
        if (!ok)
            allPassed = false;
        const char *word = ok ? "PASS" : "FAIL";
        if (lines)
            collected.append(QStringLiteral("%1  %2").arg(QLatin1String(word), text));
        qInfo("SELFTEST %s %s", word, text.toLocal8Bit().constData());
    };
    const auto writeReport = [&] {
        QByteArray report;
        for (const QString &line : collected)
            report += line.toUtf8() + '\n';
        report += allPassed ? "RESULT PASS\n" : "RESULT FAIL\n";
        // A report that cannot be written changes nothing about the result.
        AtomicFile::write(QDir(dir).filePath(QStringLiteral("selftest-report.txt")), report, false);
        if (lines)
            lines->append(collected);
        return allPassed;
    };
    const QString objPath = QDir(dir).filePath(QStringLiteral("selftest.obj"));
    const QString gltfPath = QDir(dir).filePath(QStringLiteral("selftest.gltf"));
    const QString scenePath = QDir(dir).filePath(QStringLiteral("selftest.korvantis.json"));
    QString error;

    // A new, empty document.
    scene->clearAll();
    undoStack->clear();
    undoStack->setClean();
    currentFile.clear();
    check(scene->meshNodeCount() == 0, QStringLiteral("新建空场景后网格对象数为 0"));

    // Modelling: one cube through the undo stack, then a two-level subdivision on it.
    CubeParams cubeParams;
    cubeParams.sizeX = cubeParams.sizeY = cubeParams.sizeZ = 2.0f;
    const SceneNodePtr cube =
        scene->makeMeshNode(QStringLiteral("自检立方体"), makeCube(cubeParams), QString());
    if (!cube) {
        check(false, QStringLiteral("创建立方体失败"));
        return writeReport();
    }
    undoStack->push(new AddNodeCommand(scene, cube, QString(), -1, true,
                                       QStringLiteral("自检添加立方体")));
    check(scene->meshNodeCount() == 1, QStringLiteral("添加立方体后对象数为 1"));

    ModifierInstance subdivision;
    subdivision.id = scene->newId(QStringLiteral("mod"));
    subdivision.type = QStringLiteral("mod.subdivision");
    subdivision.name = QStringLiteral("细分");
    subdivision.enabled = true;
    subdivision.params.insert(QStringLiteral("levels"), 2);
    undoStack->push(new AddModifierCommand(scene, cube->id, subdivision));
    const int evaluatedFaces = int(scene->effectiveMesh(cube->id).faces.size());
    check(evaluatedFaces == 96,
          QStringLiteral("细分 2 级求值面数为 96（实际 %1）").arg(evaluatedFaces));
    check(!undoStack->isClean(), QStringLiteral("建模后撤销栈标记为有修改"));

    // Autosave writes a snapshot of the unsaved document.
    onAutosaveTick();
    const RecoveryInfo snapshot = recoveryStore ? recoveryStore->inspect() : RecoveryInfo();
    check(snapshot.exists && snapshot.valid, QStringLiteral("自动保存快照存在且可解析"));
    check(snapshot.nodeCount == 1,
          QStringLiteral("快照节点数为 1（实际 %1）").arg(snapshot.nodeCount));

    // Exports, and the OBJ read back.
    error.clear();
    bool ok = exportSceneFile(kExportObj, objPath, &error);
    check(ok, QStringLiteral("导出 OBJ 成功") + errorSuffix(error));

    ObjImportResult imported;
    error.clear();
    ok = ObjIO::importFile(objPath, imported, &error);
    check(ok, QStringLiteral("读回导出的 OBJ 成功") + errorSuffix(error));
    check(imported.objects.size() == 1, QStringLiteral("OBJ 包含 1 个对象"));
    if (!imported.objects.isEmpty()) {
        const int objFaces = int(imported.objects.first().mesh.faces.size());
        check(objFaces == 96, QStringLiteral("OBJ 面数 = 求值面数 96（实际 %1）").arg(objFaces));
    }

    error.clear();
    ok = exportSceneFile(kExportGltf, gltfPath, &error);
    check(ok, QStringLiteral("导出 glTF 成功") + errorSuffix(error));
    check(QFileInfo(gltfPath).size() > 1024, QStringLiteral("glTF 文件已生成且非空"));

    // Save, then a change outside the undo stack and an overwrite that keeps a backup.
    error.clear();
    ok = saveSceneTo(scenePath, &error);
    check(ok, QStringLiteral("保存场景成功") + errorSuffix(error));
    check(RecoveryStore::scan(AppPaths::recoveryDir()).isEmpty(),
          QStringLiteral("保存成功后清理了恢复快照"));

    if (!scene->roots().isEmpty()) {
        const SceneNodePtr first = scene->roots().first();
        first->transform.position.x += 1.5f;
        scene->notifyNodeChanged(first->id);
    }
    error.clear();
    check(saveSceneTo(currentFile, &error), QStringLiteral("再次保存场景成功"));
    check(!currentFile.isEmpty() && AtomicFile::exists(AtomicFile::backupPath(currentFile)),
          QStringLiteral("覆盖保存后生成 .bak 备份"));

    // Reopen what was saved.
    error.clear();
    ok = openSceneFile(scenePath, &error);
    check(ok, QStringLiteral("重新打开场景成功") + errorSuffix(error));
    check(scene->meshNodeCount() == 1, QStringLiteral("重开后网格对象数为 1"));
    if (!scene->roots().isEmpty()) {
        check(scene->roots().first()->modifiers.size() == 1,
              QStringLiteral("重开后修改器栈保留 1 项"));
    }
    check(undoStack->isClean(), QStringLiteral("重开后撤销栈处于干净状态"));

    // The run history saw the export and the saves.
    const QList<HistoryEntry> recent = history.tail(30);
    check(historyHasSuccess(recent, QStringLiteral("export.obj")),
          QStringLiteral("运行历史记录了成功的 OBJ 导出"));
    check(historyHasSuccess(recent, QStringLiteral("save")),
          QStringLiteral("运行历史记录了成功的保存"));

    // The tutorial from its first step, with the actions it performs for the user.
    settings.setTutorialStep(0);
    settings.setTutorialSeen(false);
    openTutorial();
    check(tutorial.index() == 0 && !tutorial.finished(), QStringLiteral("教程从第 1 步开始"));
    const int meshesBefore = scene->meshNodeCount();
    check(runTutorialAction(TutorialAction::AddCube),
          QStringLiteral("教程“添加立方体”动作可执行"));
    const int meshesAfter = scene->meshNodeCount();
    check(meshesAfter == meshesBefore + 1, QStringLiteral("教程动作确实创建了对象（%1 → %2）")
                                               .arg(meshesBefore)
                                               .arg(meshesAfter));
    check(runTutorialAction(TutorialAction::FaceMode),
          QStringLiteral("教程“切到面模式”动作可执行"));
    check(scene->selectionMode() == SelectionMode::Face, QStringLiteral("教程动作切到了面模式"));
    check(runTutorialAction(TutorialAction::AddSubdivision),
          QStringLiteral("教程“加细分”动作可执行"));
    const SceneNodePtr active = scene->activeNode();
    check(active && !active->modifiers.isEmpty(),
          QStringLiteral("教程动作把细分加到了活动对象"));

    // Walking on must reach the end within 32 steps.
    bool finished = false;
    for (int calls = 0;; ++calls) {
        if (tutorial.finished()) {
            finished = true;
            break;
        }
        if (calls == 32)
            break;
        tutorialNext();
    }
    check(finished, QStringLiteral("教程可以走到完成状态"));
    check(settings.tutorialSeen(), QStringLiteral("完成教程后记录了已看过"));

    return writeReport();
}

} // namespace kr

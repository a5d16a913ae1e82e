// Built-in demo scenes for screenshots, demonstrations and build checks: each preset replaces
// the document in the live window (the scene object stays the same), arranges the panels and
// the view, and leaves a status line that names what is shown.
#include "ui/MainWindow.h"

#include "geometry/Primitives.h"
#include "geometry/UVUnwrap.h"
#include "io/GltfIO.h"
#include "io/ObjIO.h"
#include "io/SceneIO.h"
#include "operators/OperatorRegistry.h"
#include "scene/NodeCommands.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "ui/MaterialPanel.h"
#include "ui/ModifierDock.h"
#include "ui/TaskDialog.h"
#include "viewport/Viewport.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>

#include <cmath>
#include <functional>

namespace kr {

namespace {

// Format argument that exportJob() hands to runExportJob() together with an .obj path.
constexpr int kExportObj = 0;

// The PNG is written to memory through a buffer that refers to the local array, so the array is
// declared first and outlives the buffer.
QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 192 x 192 checker with 24-pixel cells and a 2-pixel outline.
QByteArray exportCheckerPng()
{
    QImage image(192, 192, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#E1D9C6")));
    QPainter painter(&image);
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            // Paints the cells whose row and column add up to an even number, 32 of the 64; the
            // others keep the fill colour. Eight cells of 24 pixels cover the 192 exactly.
            if ((row + column) % 2 == 0)
                painter.fillRect(column * 24, row * 24, 24, 24, QColor(QStringLiteral("#4F8B90")));
        }
    }
    const QColor outline(QStringLiteral("#23353B"));
    painter.fillRect(0, 0, 192, 2, outline);
    // Starting at 190 with a thickness of 2 covers rows 190 and 191, the last two of the image.
    painter.fillRect(0, 190, 192, 2, outline);
    painter.fillRect(0, 0, 2, 192, outline);
    painter.fillRect(190, 0, 2, 192, outline);
    // Painting has to be finished before the image is read for encoding.
    painter.end();
    return encodePng(image);
}

// 256 x 256 checker with 32-pixel cells, 2-pixel grid lines and one orange block, so that a
// mirrored or rotated UV island is easy to spot.
QByteArray uvCheckerPng()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#EFE8D4")));
    QPainter painter(&image);
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            // Equal parity of row and column marks the same diagonal pattern as an even sum would,
            // so cell (0, 0) is coloured here too.
            if (row % 2 == column % 2)
                painter.fillRect(column * 32, row * 32, 32, 32, QColor(QStringLiteral("#397C82")));
        }
    }
    const QColor line(QStringLiteral("#223C43"));
    // Lines start at 0, 32 and so on up to 224, eight in each direction. The right and bottom
    // edges get none; where the texture repeats, the next tile's line at 0 closes the cell.
    for (int i = 0; i < 256; i += 32) {
        painter.fillRect(i, 0, 2, 256, line);
        painter.fillRect(0, i, 256, 2, line);
    }
    // A QRect built from two corner points includes both, so the block is 64 pixels wide (96 to
    // 159) and 40 high (108 to 147). It is painted last and therefore covers the grid lines
    // beneath it.
    painter.fillRect(QRect(QPoint(96, 108), QPoint(159, 147)), QColor(QStringLiteral("#E78A3A")));
    painter.end();
    return encodePng(image);
}

// The one size is used for all three axes. The presets that pick out the top face rely on the face
// order of makeCube(), so a change there affects them.
Mesh cube(float size)
{
    CubeParams params;
    params.sizeX = params.sizeY = params.sizeZ = size;
    return makeCube(params);
}

Mesh uvSphere(float radius, int segments, int rings)
{
    SphereParams params;
    params.radius = radius;
    params.segments = segments;
    params.rings = rings;
    return makeUVSphere(params);
}

Mesh torus(float major, float tube, int majorSegments, int tubeSegments)
{
    TorusParams params;
    params.majorRadius = major;
    params.tubeRadius = tube;
    params.majorSegments = majorSegments;
    params.tubeSegments = tubeSegments;
    return makeTorus(params);
}

// Builds a modifier with a fresh id from the scene but does not attach it. The caller appends it
// to a node's list and then calls notifyMeshChanged(), since editing the list directly tells the
// scene nothing.
ModifierInstance entry(const Scene &scene, const QString &type, const QString &name,
                       const QMap<QString, QVariant> &params)
{
    ModifierInstance instance;
    instance.id = scene.newId(QStringLiteral("mod"));
    instance.type = type;
    instance.name = name;
    instance.enabled = true;
    instance.params = params;
    return instance;
}

// Callers pass an empty id when the result replaces slot 0, and an id from scene.newId() when it
// is added as a further slot.
Material makeMaterial(const QString &id, const QString &name, const char *colour, float roughness,
                      const QByteArray &texture = QByteArray())
{
    Material material;
    material.id = id;
    material.name = name;
    material.baseColor = QColor(QLatin1String(colour));
    material.roughness = roughness;
    material.texturePng = texture;
    return material;
}

// Children before their parent, so the last mesh node found is the deepest-last one.
void collectPostOrder(const SceneNodePtr &node, QList<SceneNodePtr> &out)
{
    // A group G holding A and then B gives A, B, G. Read backwards, as stage6Files() does, the
    // group comes first and is passed over, and B is the first mesh met.
    for (const SceneNodePtr &child : node->children)
        collectPostOrder(child, out);
    out.append(node);
}

} // namespace

// Works on the window's members for one preset at a time. It lives only while the preset is
// built: work scheduled for later captures the window's objects, never the builder.
class DemoSceneBuilder
{
public:
    // Binds to the window's own scene object. Presets change its contents but never swap the
    // object, so the reference holds through clearAll() and adoptFrom().
    explicit DemoSceneBuilder(MainWindow &window) : w(window), scene(*window.scene) {}

    bool build(const QString &preset);

private:
    using Builder = void (DemoSceneBuilder::*)();

    void evalFailure();
    void properties();
    void tutorialSteps();
    void tutorialFirst();
    void empty();
    void exportJob();
    void stage7Modifiers();
    void stage8Smooth();
    void stage6Files();
    // The preset table stores pointers to methods without parameters, so each variant of a shared
    // scene gets a small wrapper that fixes the flag.
    void stage5Material() { stage5(false); }
    void stage5Uv() { stage5(true); }
    void stage5(bool uv);
    void stage4ExtrudeBevel();
    void stage3Gizmo() { stage3(false); }
    void stage3Face() { stage3(true); }
    void stage3(bool face);
    void primitives();

    // Clears the document and the undo stack; object mode.
    void reset();
    // Also marks the undo stack clean. With clearFile the current file path is forgotten as well,
    // which makes the document untitled.
    void clearDocument(bool clearFile);
    void finish();
    // An empty, clean, untitled document with the window's labels brought up to date.
    void emptyDocument();
    void afterSceneChange();
    void setDisplay(DisplayMode mode);
    void selectOnly(const QString &id);
    void selectTopFace();
    void raiseDock(QDockWidget *dock);
    void later(int ms, const std::function<void()> &work);
    SceneNodePtr addMesh(const QString &name, const Mesh &mesh, const Vec3 &position,
                         const QString &parentId = QString());
    // Adds a node through the undo stack, whereas addMesh() puts it straight into the scene.
    void pushNode(const SceneNodePtr &node, const QString &parentId, bool select,
                  const QString &text);
    void reloadMaterialPanel(bool selectFirst);
    void reloadModifierDock();

    MainWindow &w;
    Scene &scene;
};

// Looks the preset up by exact, case-sensitive name and runs its builder. An unknown name returns
// false before anything in the document or window has been touched.
bool DemoSceneBuilder::build(const QString &preset)
{
    // Built once, on the first call. Two names may share one builder: "stage2" and "stage3-gizmo"
    // both show the gizmo scene.
    static const QList<QPair<QString, Builder>> presets = {
        {QStringLiteral("eval-failure"), &DemoSceneBuilder::evalFailure},
        {QStringLiteral("properties"), &DemoSceneBuilder::properties},
        {QStringLiteral("tutorial-steps"), &DemoSceneBuilder::tutorialSteps},
        {QStringLiteral("tutorial"), &DemoSceneBuilder::tutorialFirst},
        {QStringLiteral("empty"), &DemoSceneBuilder::empty},
        {QStringLiteral("export"), &DemoSceneBuilder::exportJob},
        {QStringLiteral("stage7"), &DemoSceneBuilder::stage7Modifiers},
        {QStringLiteral("stage8"), &DemoSceneBuilder::stage8Smooth},
        {QStringLiteral("stage6"), &DemoSceneBuilder::stage6Files},
        {QStringLiteral("stage5-material"), &DemoSceneBuilder::stage5Material},
        {QStringLiteral("stage5-uv"), &DemoSceneBuilder::stage5Uv},
        {QStringLiteral("stage4"), &DemoSceneBuilder::stage4ExtrudeBevel},
        {QStringLiteral("stage3-gizmo"), &DemoSceneBuilder::stage3Gizmo},
        {QStringLiteral("stage2"), &DemoSceneBuilder::stage3Gizmo},
        {QStringLiteral("stage3-face"), &DemoSceneBuilder::stage3Face},
        {QStringLiteral("primitives"), &DemoSceneBuilder::primitives},
    };
    for (const auto &[name, builder] : presets) {
        if (name == preset) {
            (this->*builder)();
            return true;
        }
    }
    return false;
}

// ---- shared steps ----------------------------------------------------------------------------

void DemoSceneBuilder::reset()
{
    scene.clearAll();
    w.undoStack->clear();
    scene.setSelectionMode(SelectionMode::Object);
}

void DemoSceneBuilder::clearDocument(bool clearFile)
{
    scene.clearAll();
    w.undoStack->clear();
    w.undoStack->setClean();
    if (clearFile)
        w.currentFile.clear();
}

// Common last step of several presets. The labels are brought up to date at once, while framing
// waits 160 ms so that it runs from the event loop, after the preset has returned. The lambda
// copies the viewport pointer because the builder is gone by then.
void DemoSceneBuilder::finish()
{
    Viewport *view = w.viewport;
    later(160, [view] { view->frameAll(); });
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateModeLabel();
    w.updateTitle();
}

// The updates that follow a document built in place.
void DemoSceneBuilder::afterSceneChange()
{
    w.viewport->frameAll();
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateTitle();
    w.updateWelcomeOverlay();
}

// Sets the checked action and the viewport mode separately, so that the menu and the view agree.
// If no action has that name, the viewport still changes mode. Any mode other than Material checks
// the solid action.
void DemoSceneBuilder::setDisplay(DisplayMode mode)
{
    const char *name = mode == DisplayMode::Material ? "action.display.material"
                                                     : "action.display.solid";
    if (auto *action = w.findChild<QAction *>(QLatin1String(name)))
        action->setChecked(true);
    w.viewport->setDisplayMode(mode);
}

void DemoSceneBuilder::selectOnly(const QString &id)
{
    scene.setSelectedNodes({id}, id);
}

// Face mode with the +Y face of a cube selected.
void DemoSceneBuilder::selectTopFace()
{
    // Needs the cube to be selected already; the callers do that with selectOnly() or with the
    // select flag of pushNode().
    w.setSelectionMode(SelectionMode::Face);
    EditSelection selection;
    // Face 4 is the +Y face in the order that makeCube() produces. The material presets use the
    // same index for the top.
    selection.faces.insert(4);
    scene.setEditSelection(selection);
}

void DemoSceneBuilder::raiseDock(QDockWidget *dock)
{
    // A hidden dock has to be shown before raising it can bring its tab to the front.
    dock->show();
    dock->raise();
}

void DemoSceneBuilder::later(int ms, const std::function<void()> &work)
{
    // The window is the timer's context, so destroying it drops the pending work along with the
    // raw pointers captured in it. Work passed here must not capture the builder, which dies as
    // soon as setupDemoScene() returns.
    QTimer::singleShot(ms, &w, work);
}

// Sets the position before the node joins the scene, so the scene never holds it at the default
// place. The node does not go through the undo stack. It is returned so that callers can add
// modifiers or select it by id.
SceneNodePtr DemoSceneBuilder::addMesh(const QString &name, const Mesh &mesh,
                                       const Vec3 &position, const QString &parentId)
{
    SceneNodePtr node = scene.makeMeshNode(name, mesh, parentId);
    node->transform.position = position;
    scene.addNode(node, parentId, -1);
    return node;
}

void DemoSceneBuilder::pushNode(const SceneNodePtr &node, const QString &parentId, bool select,
                                const QString &text)
{
    // QUndoStack::push() runs the command's redo() at once, so the node is already in the scene on
    // return. The stack takes ownership of the command.
    w.undoStack->push(new AddNodeCommand(&scene, node, parentId, -1, select, text));
}

void DemoSceneBuilder::reloadMaterialPanel(bool selectFirst)
{
    // The panel pointer is used without a check, so ensurePanels() has to come first.
    w.ensurePanels();
    w.materialPanel->reloadMaterials();
    if (selectFirst)
        w.materialPanel->selectMaterial(0);
}

void DemoSceneBuilder::reloadModifierDock()
{
    w.ensurePanels();
    // modifierDock is the object that can reload its contents, while modifiersDock, used by the
    // presets, is the dock widget that gets raised. If the cast fails, the reload is skipped.
    if (auto *dock = qobject_cast<ModifierDock *>(w.modifierDock))
        dock->reload();
}

// ---- presets ---------------------------------------------------------------------------------

void DemoSceneBuilder::evalFailure()
{
    clearDocument(false);
    // Both nodes must exist before either gets its modifier, because each modifier stores the id
    // of the other node.
    const SceneNodePtr a = addMesh(QStringLiteral("环 A"), cube(2.0f), Vec3(0, 0, 0));
    const SceneNodePtr b =
        addMesh(QStringLiteral("环 B"), uvSphere(1.2f, 12, 6), Vec3(2.4f, 0, 0));
    // Each cuts the other: a reference cycle that the evaluator refuses.
    a->modifiers.append(entry(scene, QStringLiteral("mod.boolean"), QStringLiteral("布尔"),
                              {{QStringLiteral("operation"), 1}, {QStringLiteral("otherNode"), b->id}}));
    b->modifiers.append(entry(scene, QStringLiteral("mod.boolean"), QStringLiteral("布尔"),
                              {{QStringLiteral("operation"), 1}, {QStringLiteral("otherNode"), a->id}}));
    // The scene is notified only after both modifiers are in place, so the cycle is already closed
    // when the changes are announced.
    scene.notifyMeshChanged(a->id);
    scene.notifyMeshChanged(b->id);
    selectOnly(a->id);
    reloadModifierDock();
    raiseDock(w.modifiersDock);
    afterSceneChange();
    w.showStatus(QStringLiteral("演示：求值失败状态（循环引用）"));
}

void DemoSceneBuilder::properties()
{
    clearDocument(false);
    // The node is made by hand instead of with addMesh() because its rotation, too, is set before
    // it is added.
    SceneNodePtr node = scene.makeMeshNode(QStringLiteral("立方体"), cube(2.0f), QString());
    node->transform.position = Vec3(1.5f, 0.75f, -0.5f);
    node->transform.rotation = Vec3(0, 35, 0);
    scene.addNode(node, QString(), -1);
    selectOnly(node->id);
    raiseDock(w.propertiesDock);
    afterSceneChange();
    w.showStatus(QStringLiteral("演示：属性面板变换三列"));
}

void DemoSceneBuilder::tutorialSteps()
{
    emptyDocument();
    // setupDemoScene() has just turned demoMode on. The tutorial presets turn it off again before
    // their delayed work runs.
    w.demoMode = false;
    MainWindow *window = &w;
    // The delays keep the order: cube and subdivision are added at 150 ms, and the tutorial opens
    // over the finished model at 320 ms. Swapping them would open the tutorial on an empty scene.
    later(150, [window] {
        window->runTutorialAction(TutorialAction::AddCube);
        window->runTutorialAction(TutorialAction::AddSubdivision);
        window->viewport->frameAll();
    });
    later(320, [window] {
        window->settings.setTutorialSeen(true);
        // The step index counts from zero, so 4 is the fifth step, the one named in the status
        // line. It is set before the tutorial opens.
        window->settings.setTutorialStep(4);
        window->openTutorial();
    });
    w.showStatus(QStringLiteral("演示：新手教程第 5 步"));
}

void DemoSceneBuilder::tutorialFirst()
{
    emptyDocument();
    w.demoMode = false;
    MainWindow *window = &w;
    later(300, [window] { window->openTutorial(); });
    w.showStatus(QStringLiteral("演示：新手教程第 1 步"));
}

// Differs from afterSceneChange() in that it clears the document itself and does not frame the
// view, as there is nothing to frame.
void DemoSceneBuilder::emptyDocument()
{
    clearDocument(true);
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateTitle();
    w.updateWelcomeOverlay();
}

void DemoSceneBuilder::empty()
{
    emptyDocument();
    w.showStatus(QStringLiteral("演示：空场景引导"));
}

void DemoSceneBuilder::exportJob()
{
    scene.clearAll();
    w.undoStack->clear();
    // Lays four tori in a row centred on the origin: x is -3.3, -1.1, 1.1 and 3.3 for i from 1 to
    // 4.
    for (int i = 1; i <= 4; ++i) {
        const SceneNodePtr node =
            addMesh(QStringLiteral("导出演示 %1").arg(i), torus(0.9f, 0.28f, 32, 16),
                    Vec3(float(i - 1) * 2.2f - 3.3f, 0, 0));
        node->modifiers.append(entry(scene, QStringLiteral("mod.subdivision"),
                                     QStringLiteral("细分"), {{QStringLiteral("levels"), 2}}));
        scene.notifyMeshChanged(node->id);
    }
    afterSceneChange();
    const QString path = AppPaths::dataDir() + QStringLiteral("/demo-export.obj");
    // The dialog deletes itself when closed and is shown without blocking, so this method goes on
    // to schedule the job while it is open.
    auto *dialog = new TaskDialog(QStringLiteral("导出 OBJ"), &w);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    w.attachTaskDialog(dialog);
    dialog->show();
    // The dialog is seen idle first; the job starts unless it was closed meanwhile.
    MainWindow *window = &w;
    // Deleting the dialog sets this pointer to null. A plain pointer would dangle if the user
    // closed the dialog within the 700 ms.
    const QPointer<TaskDialog> guard(dialog);
    later(700, [window, path, guard] {
        if (guard)
            window->runExportJob(kExportObj, path, guard);
    });
    w.showStatus(QStringLiteral("演示：后台导出（可取消）"));
}

void DemoSceneBuilder::stage7Modifiers()
{
    reset();
    // Replaces the material in slot 0, so faces with material index 0 show it without being
    // changed.
    scene.replaceMaterial(0, makeMaterial(QString(), QStringLiteral("修改器演示材质"), "#C28B5A", 0.4f));

    // The cube sits right of the mirror plane so that the mirror copy is its own half.
    Mesh shifted = cube(1.4f);
    // The shift goes into the vertices and not into the node's transform, whose x stays 0. A
    // centred cube of edge 1.4 spans -0.7 to 0.7 in x, and 0.2 to 1.6 after the shift, clear of
    // the plane at x = 0.
    for (Vec3 &p : shifted.positions)
        p.x += 0.9f;
    const SceneNodePtr model = addMesh(QStringLiteral("修改器演示"), shifted, Vec3(0, 0.7f, 0));
    Mesh sphere = uvSphere(0.58f, 24, 12);
    // One entry for each face, all pointing at slot 0.
    sphere.faceMaterials = QList<int>(sphere.faces.size(), 0);
    const SceneNodePtr cutter =
        scene.makeMeshNode(QStringLiteral("布尔切割器"), sphere, QString());
    cutter->transform.position = Vec3(0.9f, 1.05f, 0.72f);
    // The cutter is hidden so that it does not cover the cut it makes. The boolean refers to it by
    // id, so it has to be in the scene as a node. It is built by hand because the flag is set
    // before it is added.
    cutter->visible = false;
    scene.addNode(cutter, QString(), -1);

    // The list order is the order of the stack: subdivide, mirror, array, boolean. The boolean
    // comes last and so works on the arrayed result; moving it changes the shape.
    model->modifiers.append(entry(scene, QStringLiteral("mod.subdivision"), QStringLiteral("细分"),
                                  {{QStringLiteral("levels"), 2}}));
    model->modifiers.append(entry(scene, QStringLiteral("mod.mirror"), QStringLiteral("镜像"),
                                  {{QStringLiteral("axis"), 0}, {QStringLiteral("merge"), true}}));
    model->modifiers.append(entry(scene, QStringLiteral("mod.array"), QStringLiteral("阵列"),
                                  {{QStringLiteral("count"), 2},
                                   {QStringLiteral("offsetX"), 2.8},
                                   {QStringLiteral("offsetY"), 0.0},
                                   {QStringLiteral("offsetZ"), 0.0}}));
    // Operation 1 is the difference, as the status line says.
    model->modifiers.append(entry(scene, QStringLiteral("mod.boolean"), QStringLiteral("布尔"),
                                  {{QStringLiteral("operation"), 1},
                                   {QStringLiteral("otherNode"), cutter->id}}));
    scene.notifyMeshChanged(model->id);

    selectOnly(model->id);
    // The scene is complete, so it becomes the clean starting state of an untitled document with
    // nothing to undo.
    w.undoStack->clear();
    w.undoStack->setClean();
    w.currentFile.clear();
    setDisplay(DisplayMode::Solid);
    reloadModifierDock();
    QDockWidget *dock = w.modifiersDock;
    // Raised again from the event loop after the preset has returned, later than the framing at
    // 160 ms that finish() schedules.
    later(300, [dock] { dock->raise(); });
    finish();
    w.showStatus(QStringLiteral("演示：细分 → 镜像 → 阵列 → 布尔差集（修改器栈可调、可烘焙）"));
}

void DemoSceneBuilder::stage8Smooth()
{
    reset();
    scene.replaceMaterial(0, makeMaterial(QString(), QStringLiteral("平滑演示材质"), "#8FB8C9", 0.35f));

    // A noisy ball: every vertex pushed in or out along its own direction.
    Mesh noisy = uvSphere(1.25f, 28, 14);
    // The factor stays between 0.84 and 1.16 and depends only on the vertex index, so every run
    // gives the same ball. Vertex 0 keeps its radius, vertex 1 is scaled by about 1.108 and vertex
    // 2 by about 0.841.
    for (int k = 0; k < noisy.positions.size(); ++k)
        noisy.positions[k] = noisy.positions[k] * float(1.0 + 0.16 * std::sin(2.399 * k));
    // The normals no longer match the moved vertices. They are recomputed before the mesh is
    // copied, so both balls start from the same correct data.
    noisy.recomputeNormals();
    addMesh(QStringLiteral("平滑前"), noisy, Vec3(-1.8f, 1.35f, 0));

    // Starts as a copy of the noisy ball. If no operator is registered under the name, the right
    // ball simply stays equal to the left one.
    Mesh smoothed = noisy;
    if (const MeshOperator *smooth = OperatorRegistry::instance().find(QStringLiteral("mesh.smooth"))) {
        const OperatorResult result =
            smooth->apply(noisy, EditSelection(),
                          {{QStringLiteral("iterations"), 3},
                           {QStringLiteral("strength"), 0.55},
                           {QStringLiteral("preserveBoundary"), false}});
        qInfo("stage8 demo smooth registered=1 changed=%d", result.changed ? 1 : 0);
        smoothed = result.mesh;
    }
    const SceneNodePtr after = addMesh(QStringLiteral("平滑后"), smoothed, Vec3(1.8f, 1.35f, 0));

    const QString afterId = after->id;
    selectOnly(afterId);
    Scene *document = &scene;
    // Selects the result once more after the event loop has run. It captures the scene and the id,
    // both of which outlive the builder.
    later(250, [document, afterId] { document->setSelectedNodes({afterId}, afterId); });
    w.undoStack->clear();
    w.undoStack->setClean();
    w.currentFile.clear();
    setDisplay(DisplayMode::Solid);
    QDockWidget *dock = w.propertiesDock;
    later(300, [dock] { dock->raise(); });
    finish();
    w.showStatus(QStringLiteral("新增算子「平滑」已自动注册：左为原始噪声球，右为 3 次迭代结果"));
}

void DemoSceneBuilder::stage6Files()
{
    reset();
    // Slot order matters from here on: the checker is slot 0 and the copper added next is slot 1,
    // and the face material lists below refer to them by index.
    scene.replaceMaterial(0, makeMaterial(QString(), QStringLiteral("导出演示棋盘"), "#F3EEE1",
                                          0.38f, exportCheckerPng()));
    scene.addMaterial(makeMaterial(scene.newId(QStringLiteral("mat")),
                                   QStringLiteral("导出演示铜色"), "#BC6A35", 0.28f));
    const SceneNodePtr group = scene.makeGroup(QStringLiteral("导出演示"), QString());
    // The group goes in before its children, which name it as their parent by id.
    scene.addNode(group, QString(), -1);

    Mesh box = unwrapCubeProjection(cube(2.2f));
    // Sized from the unwrapped mesh, so the list matches the faces that are actually added.
    box.faceMaterials = QList<int>(box.faces.size(), 0);
    box.faceMaterials[4] = 1;   // the +Y face
    addMesh(QStringLiteral("带贴图立方体"), box, Vec3(-1.8f, 1.1f, 0), group->id);
    Mesh ball = uvSphere(1.15f, 24, 12);
    ball.faceMaterials = QList<int>(ball.faces.size(), 1);
    addMesh(QStringLiteral("铜色球"), ball, Vec3(1.9f, 1.15f, 0), group->id);
    scene.notifyMaterialsChanged();

    // The three file formats side by side, then the scene file read back into the window.
    const QString folder = QDir::currentPath() + QStringLiteral("/samples");
    QDir().mkpath(folder);
    const QString jsonPath = folder + QStringLiteral("/korvantis-demo.json");
    const QString objPath = folder + QStringLiteral("/korvantis-demo.obj");
    const QString gltfPath = folder + QStringLiteral("/korvantis-demo.gltf");
    // The three writes are independent, so one failing does not stop the others. Only the JSON
    // result decides whether the file is read back.
    const bool jsonOk = SceneIO::saveScene(scene, jsonPath);
    const bool objOk = ObjIO::exportScene(scene, objPath);
    const bool gltfOk = GltfIO::exportScene(scene, gltfPath);
    qInfo("STAGE6 json=%d (%s) obj=%d gltf=%d", jsonOk ? 1 : 0,
          QFileInfo(jsonPath).fileName().toLocal8Bit().constData(), objOk ? 1 : 0, gltfOk ? 1 : 0);
    if (jsonOk) {
        // Loading goes into a separate scene, and its contents are adopted only on success. After
        // a failed read the document built above stays in the window. adoptFrom() fills the
        // existing scene object, so pointers to it remain valid.
        Scene loaded;
        QString error;
        if (SceneIO::loadScene(loaded, jsonPath, &error))
            scene.adoptFrom(loaded);
        else
            qWarning("stage6 json reload failed: %s", error.toLocal8Bit().constData());
    }

    // Looks for the node to select in the scene as it is now, since the nodes built above may have
    // been replaced by the loaded ones. With the group holding box and ball, the list is box,
    // ball, group; the backward search skips the group and selects the ball.
    QList<SceneNodePtr> walk;
    for (const SceneNodePtr &root : scene.roots())
        collectPostOrder(root, walk);
    for (auto it = walk.crbegin(); it != walk.crend(); ++it) {
        if ((*it)->kind == NodeKind::Mesh) {
            selectOnly((*it)->id);
            break;
        }
    }
    w.undoStack->clear();
    w.undoStack->setClean();
    reloadMaterialPanel(false);
    setDisplay(DisplayMode::Material);
    w.setCurrentFile(jsonPath);
    finish();
    // QFileInfo::size() gives 0 for a file that does not exist, so a format that was never written
    // shows up as 0 here.
    qInfo("STAGE6 sizes json=%lld obj=%lld gltf=%lld", QFileInfo(jsonPath).size(),
          QFileInfo(objPath).size(), QFileInfo(gltfPath).size());
    w.showStatus(QStringLiteral("已写出 JSON / OBJ / glTF 到 samples/，并回读 JSON"));
}

void DemoSceneBuilder::stage5(bool uv)
{
    scene.clearAll();
    w.undoStack->clear();
    scene.setSelectionMode(SelectionMode::Object);
    scene.replaceMaterial(0, makeMaterial(QString(), QStringLiteral("棋盘青陶"), "#F2EEE4", 0.34f,
                                          uvCheckerPng()));
    scene.addMaterial(makeMaterial(scene.newId(QStringLiteral("mat")), QStringLiteral("暖铜顶面"),
                                   "#D98443", 0.42f));
    scene.addMaterial(makeMaterial(scene.newId(QStringLiteral("mat")), QStringLiteral("深蓝侧面"),
                                   "#3D6882", 0.58f));
    // Slot 1 goes to the top face and slot 2 to face 2, while the other four faces keep the
    // textured slot 0. With an edge of 3.0 and the centre at y = 1.5, the box stands on y = 0.
    Mesh box = unwrapCubeProjection(cube(3.0f));
    box.faceMaterials = QList<int>(box.faces.size(), 0);
    box.faceMaterials[4] = 1;
    box.faceMaterials[2] = 2;
    const SceneNodePtr node = addMesh(QStringLiteral("UV 立方体"), box, Vec3(0, 1.5f, 0));

    selectOnly(node->id);
    scene.notifyMaterialsChanged();
    scene.notifyMeshChanged(node->id);
    // Selects the first material in the panel, the checker in slot 0.
    reloadMaterialPanel(true);
    setDisplay(DisplayMode::Material);
    // Both variants share the same scene. The UV one also enters face mode with the top face
    // selected, and they raise different docks.
    if (uv) {
        selectTopFace();
        raiseDock(w.uvDock);
    } else {
        raiseDock(w.materialDock);
    }
    finish();
    w.showStatus(uv ? QStringLiteral("演示：UV 立方体展开与 UV 查看器")
                    : QStringLiteral("演示：材质槽、内嵌颜色贴图与材质预览"));
}

// The undo stack is cleared only at the start, unlike in the other modelling presets. The added
// cube and the edits after it stay undoable, which is what this scene demonstrates.
void DemoSceneBuilder::stage4ExtrudeBevel()
{
    scene.clearAll();
    w.undoStack->clear();
    SceneNodePtr node = scene.makeMeshNode(QStringLiteral("挤出倒角演示"), cube(2.6f), QString());
    node->transform.position = Vec3(0, 1.3f, 0);
    pushNode(node, QString(), true, QStringLiteral("添加演示立方体"));
    selectTopFace();
    // Both edits go through the window, so both stay on the undo stack.
    const OperatorRegistry &operators = OperatorRegistry::instance();
    // Operators are looked up by name, and one that is not registered is skipped. The extrusion
    // comes first, so the bevel works on the mesh it leaves behind.
    if (const MeshOperator *extrude = operators.find(QStringLiteral("mesh.extrude")))
        w.executeOperator(extrude, {{QStringLiteral("distance"), 1.1}});
    if (const MeshOperator *bevel = operators.find(QStringLiteral("mesh.bevel")))
        w.executeOperator(bevel, {{QStringLiteral("width"), 0.22}});
    scene.setSelectionMode(SelectionMode::Face);
    Viewport *view = w.viewport;
    later(120, [view] { view->frameAll(); });
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateTitle();
    w.showStatus(QStringLiteral("演示：顶面挤出后再倒角；结果均可撤销"));
}

void DemoSceneBuilder::stage3(bool face)
{
    reset();
    SceneNodePtr node = scene.makeMeshNode(QStringLiteral("立方体"), cube(2.4f), QString());
    node->transform.position = Vec3(0, 1.2f, 0);
    pushNode(node, QString(), true, QStringLiteral("添加演示立方体"));
    // The snap controls and combo boxes below are used without checks, so the panels have to exist
    // first.
    w.ensurePanels();
    w.gridSnapSpin->setValue(0.5);
    w.gridSnapCheck->setChecked(true);
    w.angleSnapSpin->setValue(15.0);
    w.angleSnapCheck->setChecked(true);
    if (face) {
        selectTopFace();
    } else {
        w.viewport->setGizmoMode(GizmoMode::Move);
        w.transformSpaceCombo->setCurrentIndex(0);
        w.pivotCombo->setCurrentIndex(0);
    }
    // Drops the command that added the cube, so undo cannot remove it from the demo.
    w.undoStack->clear();
    w.undoStack->setClean();
    Viewport *view = w.viewport;
    // Frames the selection, not the whole scene, and so depends on the cube having been selected
    // when it was pushed.
    later(120, [view] { view->frameSelection(); });
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateTitle();
    w.showStatus(face ? QStringLiteral("演示：面选择高亮")
                      : QStringLiteral("演示：移动 gizmo 与吸附设置"));
}

void DemoSceneBuilder::primitives()
{
    reset();
    const SceneNodePtr group = scene.makeGroup(QStringLiteral("图元集合"), QString());
    pushNode(group, QString(), false, QStringLiteral("创建演示组"));

    CylinderParams cylinder;
    cylinder.radius = 0.65f;
    cylinder.height = 1.8f;
    cylinder.segments = 32;
    ConeParams cone;
    cone.radius = 0.8f;
    cone.height = 1.8f;
    cone.segments = 32;
    PlaneParams plane;
    plane.width = plane.depth = 3.0f;
    plane.segmentsX = plane.segmentsZ = 4;
    // Two rows of three, at z = 0 and z = -3. Each height puts the object on the ground: the cube
    // of edge 1.5 sits at 0.75, the cylinder of height 1.8 at 0.9, the torus at its tube radius of
    // 0.3 and the flat plane at 0.
    const struct {
        QString name;
        Mesh mesh;
        Vec3 position;
    } objects[] = {
        {QStringLiteral("立方体"), cube(1.5f), Vec3(-3.2f, 0.75f, 0)},
        {QStringLiteral("UV 球"), uvSphere(0.9f, 32, 16), Vec3(0, 0.9f, 0)},
        {QStringLiteral("圆柱"), makeCylinder(cylinder), Vec3(3.2f, 0.9f, 0)},
        {QStringLiteral("圆锥"), makeCone(cone), Vec3(-3.2f, 0.9f, -3)},
        {QStringLiteral("圆环"), torus(0.95f, 0.3f, 48, 16), Vec3(0, 0.3f, -3)},
        {QStringLiteral("平面"), makePlane(plane), Vec3(3.2f, 0, -3)},
    };
    QString cubeId;
    for (const auto &object : objects) {
        SceneNodePtr node = scene.makeMeshNode(object.name, object.mesh, group->id);
        node->transform.position = object.position;
        pushNode(node, group->id, false, QStringLiteral("添加演示对象"));
        // Keeps the id of the first object only, so the cube has to stay first in the array for it
        // to be the one selected.
        if (cubeId.isEmpty())
            cubeId = node->id;
    }
    // The pushes were only a way of adding the nodes. Clearing the stack makes the finished scene
    // the starting point.
    w.undoStack->clear();
    w.undoStack->setClean();
    selectOnly(cubeId);
    Viewport *view = w.viewport;
    later(160, [view] { view->frameAll(); });
    w.updateStatistics();
    w.syncSelectionUi();
    w.updateTitle();
    w.showStatus(QStringLiteral("演示场景：六种图元与分组"));
}

void MainWindow::setupDemoScene(const QString &preset)
{
    // Set before the preset runs, because the tutorial presets turn it off again. An unknown name
    // leaves it on, with the document unchanged and a message in the status line.
    demoMode = true;
    DemoSceneBuilder builder(*this);
    if (!builder.build(preset))
        showStatus(QStringLiteral("未知演示场景：%1").arg(preset));
}

} // namespace kr

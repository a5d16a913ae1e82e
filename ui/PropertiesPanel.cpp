/*
 * Shows the scene's active node and turns finished edits into undo commands. Scene signals lead to
 * refresh(), which fills the widgets and records what each number field then holds; the end of an
 * edit leads to commitName() or commitTransform(), which push at most one command. The updating
 * flag keeps the two directions apart while refresh() writes. Counting edges is the slow part, so
 * it goes through a two-entry cache and may be put off until the panel is shown or until a posted
 * event arrives after the repaint, with topologyPending marking a count still owed.
 */
#include "ui/PropertiesPanel.h"

#include "scene/NodeCommands.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUndoStack>
#include <QVBoxLayout>

namespace kr {

namespace {

const QString kDash = QStringLiteral("—");

// From this many faces on, an edit's frame is painted before its edges are counted.
constexpr qsizetype kCountAfterFrameFaces = 50000;

// Reserved once, when the statics are initialised, so that customEvent() can tell this event from
// other registered ones.
const QEvent::Type kCountEdgesEvent = QEvent::Type(QEvent::registerEventType());

// Returns a reference, so a caller can write through it. Any axis other than 0 and 1 means z;
// there is no range check.
float &component(Vec3 &v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Field order: position x, y, z, rotation x, y, z, scale x, y, z.
float &transformField(Transform &t, int field)
{
    // Field 7, for example, is past both limits and so lies in scale, and 7 % 3 = 1 picks y.
    // spinAt() and shownValues use the same numbering, so all three must change together.
    Vec3 &v = field < 3 ? t.position : field < 6 ? t.rotation : t.scale;
    return component(v, field % 3);
}

} // namespace

PropertiesPanel::PropertiesPanel(Scene *scene, QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent), scene(scene), undoStack(undoStack)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("活动对象"), this);
    title->setObjectName(QStringLiteral("panelTitle"));
    selectionCountLabel = new QLabel(this);
    selectionCountLabel->setObjectName(QStringLiteral("mutedLabel"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(selectionCountLabel);
    outer->addLayout(titleRow);

    auto *identity = new QGroupBox(QStringLiteral("标识"), this);
    auto *form = new QFormLayout(identity);
    form->setContentsMargins(10, 14, 10, 10);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(7);
    nameEdit = new QLineEdit(identity);
    nameEdit->setObjectName(QStringLiteral("properties.name"));
    nameEdit->setPlaceholderText(QStringLiteral("对象名称"));
    typeLabel = new QLabel(kDash, identity);
    typeLabel->setObjectName(QStringLiteral("properties.type"));
    parentLabel = new QLabel(kDash, identity);
    parentLabel->setObjectName(QStringLiteral("properties.parent"));
    parentLabel->setWordWrap(true);
    topologyLabel = new QLabel(kDash, identity);
    topologyLabel->setObjectName(QStringLiteral("properties.topology"));
    topologyLabel->setWordWrap(true);
    form->addRow(QStringLiteral("名称"), nameEdit);
    form->addRow(QStringLiteral("类型"), typeLabel);
    form->addRow(QStringLiteral("父级"), parentLabel);
    form->addRow(QStringLiteral("拓扑"), topologyLabel);
    outer->addWidget(identity);

    auto *transformBox = new QGroupBox(QStringLiteral("变换（局部）"), this);
    auto *rows = new QVBoxLayout(transformBox);
    rows->setContentsMargins(10, 14, 10, 10);
    rows->setSpacing(8);
    // The settings of one row of three fields. The spins pointer names the member array that
    // receives the row's editors, which is how spinAt() finds them later.
    struct RowSpec {
        const char *key;
        QString label;
        double range;
        double step;
        int decimals;
        QString suffix;
        std::array<QDoubleSpinBox *, 3> *spins;
    };
    // Each range is used on both sides of zero, so negative scales can be entered. Rotation is not
    // wrapped to one turn: 450 stays 450.
    const RowSpec specs[] = {
        {"position", QStringLiteral("位置"), 100000.0, 0.1, 3, QString(), &positionSpins},
        {"rotation", QStringLiteral("旋转（度）"), 100000.0, 1.0, 2, QStringLiteral("°"),
         &rotationSpins},
        {"scale", QStringLiteral("缩放"), 10000.0, 0.1, 3, QString(), &scaleSpins},
    };
    const QString axes[] = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    for (const RowSpec &spec : specs) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *label = new QLabel(spec.label, transformBox);
        // At least 56 pixels, and never narrower than its text in the themed font.
        label->ensurePolished();
        label->setMinimumWidth(qMax(56, label->sizeHint().width()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label);
        for (int axis = 0; axis < 3; ++axis) {
            QDoubleSpinBox *spin = makeSpinBox(-spec.range, spec.range, spec.step,
                                               spec.decimals, spec.suffix);
            // The second row's first field is named properties.rotation.x, for example.
            spin->setObjectName(QStringLiteral("properties.%1.%2")
                                    .arg(QLatin1String(spec.key), axes[axis].toLower()));
            spin->setPrefix(axes[axis] + QLatin1Char(' '));
            spin->setToolTip(QStringLiteral("%1 %2").arg(spec.label, axes[axis]));
            (*spec.spins)[axis] = spin;
            row->addWidget(spin, 1);
            // All nine fields share one slot, which compares every field itself and so needs no
            // sender. The signal comes on Enter and on loss of focus, hence also for fields left
            // untouched.
            connect(spin, &QDoubleSpinBox::editingFinished, this,
                    &PropertiesPanel::commitTransform);
        }
        rows->addLayout(row);
    }
    worldLabel = new QLabel(transformBox);
    worldLabel->setObjectName(QStringLiteral("mutedLabel"));
    worldLabel->setWordWrap(true);
    rows->addWidget(worldLabel);
    outer->addWidget(transformBox);

    auto *hint = new QLabel(QStringLiteral("数值为局部变换；按 Tab 或回车提交。"
                                           "视口 gizmo 使用工具栏的世界/局部坐标与吸附设置。"),
                            this);
    hint->setObjectName(QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    outer->addWidget(hint);
    outer->addStretch(1);

    connect(nameEdit, &QLineEdit::editingFinished, this, &PropertiesPanel::commitName);
    if (scene) {
        connect(scene, &Scene::selectionChanged, this, &PropertiesPanel::refresh);
        connect(scene, &Scene::nodeChanged, this, &PropertiesPanel::onNodeChanged);
        connect(scene, &Scene::structureChanged, this, &PropertiesPanel::refresh);
    }
    // The signals report later changes only, so the first fill is done here; without a scene it
    // gives the empty state.
    refresh();
}

PropertiesPanel::~PropertiesPanel()
{
    // A field holding the focus finishes its editing while the child widgets go down, after
    // this object's members are gone: nothing may reach it (or push a command) any more.
    if (scene)
        scene->disconnect(this);
    nameEdit->disconnect(this);
    for (int field = 0; field < 9; ++field)
        spinAt(field)->disconnect(this);
}

void PropertiesPanel::onNodeChanged(const QString &id)
{
    // What the panel shows depends on the active node, its ancestors (path, world origin) and,
    // for a group, its descendants (mesh count); changes elsewhere leave it as it is.
    const SceneNodePtr active = scene->activeNode();
    if (!active)
        return;
    if (scene->isNodeInSubtree(id, active->id) || scene->isNodeInSubtree(active->id, id))
        refresh();
}

// Looks in the cache first, so a known count is returned even while the panel is hidden. Slot 0 is
// the entry used last and slot 1 the one to be replaced. After counting A and then B the slots
// hold B, A; an undo back to A swaps them to A, B, and counting C then drops B and leaves C, A.
int PropertiesPanel::edgeCountOf(const Mesh &mesh)
{
    // Counting edges walks the whole mesh; a drag refreshes the panel on every step, an edit
    // that only moves vertices keeps the faces, and undo and redo bring back a counted list.
    for (size_t i = 0; i < edgeCounts.size(); ++i) {
        // isSharedWith() compares the storage, not the faces, so it is quick at any size; an equal
        // list stored separately is counted again. An unused slot cannot match, because its
        // vertexCount is -1.
        if (edgeCounts[i].vertexCount == mesh.positions.size()
            && edgeCounts[i].faces.isSharedWith(mesh.faces)) {
            std::swap(edgeCounts[0], edgeCounts[i]);
            return edgeCounts[0].edges;
        }
    }
    // Applies to a panel hidden inside a visible window. When the window itself is hidden too,
    // this test does not hold and the code goes on.
    if (!isVisible() && window()->isVisible())
        return kCountWhenShown;
    if (mesh.faces.size() >= kCountAfterFrameFaces && !countNow) {
        // The window's repaint request is posted at low priority; this goes below it.
        if (!countAfterFramePosted) {
            // Limits a burst of refreshes to one event in the queue; customEvent() clears the flag
            // on arrival. The event belongs to Qt once posted.
            countAfterFramePosted = true;
            QCoreApplication::postEvent(this, new QEvent(kCountEdgesEvent),
                                        Qt::LowEventPriority - 1);
        }
        return kCountAfterFrame;
    }
    // Copying the face list shares its storage, which is cheap and is what the lookup above relies
    // on.
    edgeCounts[1] = EdgeCount{mesh.faces, mesh.positions.size(), mesh.edgeCount()};
    std::swap(edgeCounts[0], edgeCounts[1]);
    return edgeCounts[0].edges;
}

void PropertiesPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget already counts as visible when its show event arrives, so edgeCountOf() does not
    // answer kCountWhenShown again. A large mesh may still wait for its frame.
    if (topologyPending)
        refresh();
}

void PropertiesPanel::customEvent(QEvent *event)
{
    if (event->type() != kCountEdgesEvent) {
        QWidget::customEvent(event);
        return;
    }
    // Cleared before anything else, so that a later refresh can post a new event.
    countAfterFramePosted = false;
    // Since the event was posted, another refresh may have found a cached count, a group or no
    // active node; then no count is owed.
    if (!topologyPending)
        return;
    // Lets edgeCountOf() pass the size test for this one refresh. If the panel was hidden in the
    // meantime, the count is put off again and topologyPending stays set for showEvent().
    countNow = true;
    refresh();
    countNow = false;
}

QDoubleSpinBox *PropertiesPanel::makeSpinBox(double minimum, double maximum, double step,
                                             int decimals, const QString &suffix)
{
    auto *spin = new QDoubleSpinBox(this);
    // Decimals first: setRange and setValue round to the current number of decimals.
    spin->setDecimals(decimals);
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setKeyboardTracking(false);
    // Hides the arrows only; the step still serves the arrow keys and the wheel.
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!suffix.isEmpty())
        spin->setSuffix(suffix);
    return spin;
}

// Field 4 lies in the rotation row, and 4 % 3 = 1 gives its y editor. There is no bounds check:
// field must be 0 to 8.
QDoubleSpinBox *PropertiesPanel::spinAt(int field) const
{
    const std::array<QDoubleSpinBox *, 3> &row =
        field < 3 ? positionSpins : field < 6 ? rotationSpins : scaleSpins;
    return row[field % 3];
}

void PropertiesPanel::setFieldsEnabled(bool enabled)
{
    nameEdit->setEnabled(enabled);
    for (int field = 0; field < 9; ++field)
        spinAt(field)->setEnabled(enabled);
}

void PropertiesPanel::refresh()
{
    if (updating)
        return;
    const int selected = scene ? int(scene->selectedIds().size()) : 0;
    selectionCountLabel->setText(selected > 1 ? QStringLiteral("已选 %1 项").arg(selected)
                                              : QString());
    // Held for the whole fill. Disabling a field that has the focus takes the focus away and can
    // finish its editing, and the commit slots return at once while this is set.
    updating = true;
    const SceneNodePtr node = scene ? scene->activeNode() : nullptr;
    if (node) {
        setFieldsEnabled(!node->locked);
        nameEdit->setText(node->name);
        typeLabel->setText(node->kind == NodeKind::Mesh ? QStringLiteral("网格对象")
                                                        : QStringLiteral("组"));
        parentLabel->setText(node->parentId.isEmpty()
                                 ? QStringLiteral("场景根节点")
                                 : scene->nodePath(node->parentId).join(QStringLiteral(" / ")));
        // Cleared before the count is asked for and set again below if it is put off, so groups
        // and counted meshes owe nothing.
        topologyPending = false;
        if (node->kind != NodeKind::Mesh) {
            topologyLabel->setText(
                QStringLiteral("组包含 %1 个网格").arg(node->descendantMeshCount()));
        } else if (const int edges = edgeCountOf(node->mesh); edges >= 0) {
            topologyLabel->setText(QStringLiteral("%1 顶点 · %2 边 · %3 面")
                                       .arg(node->mesh.positions.size())
                                       .arg(edges)
                                       .arg(node->mesh.faces.size()));
        } else {
            // For kCountWhenShown the old text stays, as the panel is out of sight; for
            // kCountAfterFrame the new vertex and face counts appear at once, with a placeholder
            // for the edges.
            topologyPending = true;
            if (edges == kCountAfterFrame)
                topologyLabel->setText(QStringLiteral("%1 顶点 · … 边 · %2 面")
                                           .arg(node->mesh.positions.size())
                                           .arg(node->mesh.faces.size()));
        }
        Transform t = node->transform;
        for (int field = 0; field < 9; ++field) {
            QDoubleSpinBox *spin = spinAt(field);
            spin->setValue(double(transformField(t, field)));
            // Read back from the editor, not taken from the node: 1.23456 at three decimals is
            // held as 1.235, and commitTransform() must compare with that.
            shownValues[field] = spin->value();
        }
        const Vec3 origin = scene->worldMatrix(node->id).transformPoint(Vec3(0.0f, 0.0f, 0.0f));
        worldLabel->setText(QStringLiteral("世界原点：%1, %2, %3")
                                .arg(double(origin.x), 0, 'f', 3)
                                .arg(double(origin.y), 0, 'f', 3)
                                .arg(double(origin.z), 0, 'f', 3));
    } else {
        // An edge count event still in the queue finds this cleared and does nothing.
        topologyPending = false;
        nameEdit->clear();
        typeLabel->setText(kDash);
        parentLabel->setText(kDash);
        topologyLabel->setText(QStringLiteral("未选择对象"));
        worldLabel->clear();
        setFieldsEnabled(false);
    }
    updating = false;
}

void PropertiesPanel::commitName()
{
    if (updating || !scene || !undoStack)
        return;
    const SceneNodePtr node = scene->activeNode();
    if (!node || node->locked)
        return;
    const QString name = nameEdit->text().trimmed();
    if (!name.isEmpty() && name != node->name) {
        // The stack takes ownership of the command and runs its redo() inside push(). The updating
        // flag is not set here, so a refresh triggered by that is not dropped.
        undoStack->push(new RenameNodeCommand(scene, node->id, name));
        return;
    }
    // Blank or unchanged text ends here: typing spaces around the present name pushes nothing and
    // the field shows the plain name again.
    updating = true;
    nameEdit->setText(node->name);
    updating = false;
}

void PropertiesPanel::commitTransform()
{
    if (updating || !scene || !undoStack)
        return;
    const SceneNodePtr node = scene->activeNode();
    if (!node || node->locked)
        return;
    // Only fields whose value differs from what was shown carry a new number; the others keep
    // the node's exact value (a spin box holds it rounded to its decimals).
    const Transform before = node->transform;
    Transform after = before;
    bool changed = false;
    for (int field = 0; field < 9; ++field) {
        const double value = spinAt(field)->value();
        // Exact comparison works because both numbers come from the same editor. If x is stored as
        // 1.23456 and shown as 1.235, editing y skips x here and keeps its full precision.
        if (value == shownValues[field])
            continue;
        // The second test is made in float, as the node stores it. At 70000 neighbouring floats
        // lie about 0.008 apart, so typing 70000.001 gives 70000 again and counts as no change.
        float &slot = transformField(after, field);
        // Exact comparison; a NaN on either side counts as a change.
        if (!(float(value) == slot))
            changed = true;
        slot = float(value);
    }
    if (!changed)
        return;
    // Both whole transforms go into one command, so several edited fields are undone in a single
    // step.
    undoStack->push(new TransformNodesCommand(scene, {{node->id, before, after}},
                                              QStringLiteral("数值变换")));
    emit statusMessage(QStringLiteral("已输入变换数值"));
}

} // namespace kr

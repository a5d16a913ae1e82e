/*
 * Shows the modifier stack of the active mesh and turns each user edit into an undo command; it
 * never writes to a scene node directly. Scene signals lead through scheduleRefresh to refreshAll,
 * which rebuilds the list first and then the parameter form, because the form belongs to the
 * list's current row. Editors report to commitParameter, while the list and the buttons have
 * handlers of their own. The shared state is the flag `updating`, which mutes those handlers
 * during a rebuild, the id of the current modifier, which carries the selection across rebuilds,
 * and the key and values the form was last filled with.
 */
#include "ui/ModifierDock.h"

#include "modifiers/MeshModifier.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/ModifierCommands.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

const QColor kChevronPen(0xC4, 0xCE, 0xDA);
const QString kPickAnotherMesh = QStringLiteral("— 选择另一网格 —");
const QString kTargetMissing = QStringLiteral("— 目标缺失 —");
// Dynamic property on every parameter editor: the id of the parameter it edits.
const char *const kParameterIdProperty = "parameterId";

// Draws on a 16 x 16 pixmap whose y axis grows downwards, so the upward chevron has its tip at y =
// 6 and its ends at y = 10, and the downward one swaps the two.
QIcon chevronIcon(bool up)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kChevronPen, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    if (up) {
        path.moveTo(4, 10);
        path.lineTo(8, 6);
        path.lineTo(12, 10);
    } else {
        path.moveTo(4, 6);
        path.lineTo(8, 10);
        path.lineTo(12, 6);
    }
    p.drawPath(path);
    return QIcon(pixmap);
}

// Gives an invalid value its own text, so that the form key does not render an absent value and an
// empty string alike.
QString variantText(const QVariant &value)
{
    return value.isValid() ? value.toString() : QStringLiteral("<none>");
}

// The value an editor shows: the stored one read the way the modifiers read it, or the
// descriptor's default when it is absent or unreadable.
double shownDouble(const ModifierParameter &p, const QVariant &value)
{
    return readDouble({{p.id, value}}, p.id, p.defaultValue);
}

// Descriptor defaults are held as doubles even for integer parameters, so the fallback is
// truncated: a default of 2.0 is shown as 2.
int shownInt(const ModifierParameter &p, const QVariant &value)
{
    return readInt({{p.id, value}}, p.id, int(p.defaultValue));
}

bool shownBool(const ModifierParameter &p, const QVariant &value)
{
    return readBool({{p.id, value}}, p.id, p.defaultBool);
}

QString shownText(const ModifierParameter &p, const QVariant &value)
{
    return value.isValid() ? value.toString() : p.defaultText;
}

// Sets the dynamic property that style sheet rules can match on; an invalid variant removes the
// property again and so returns the label to its normal look.
void setSeverity(QLabel *label, const QVariant &severity)
{
    label->setProperty("severity", severity);
    // A style sheet does not re-evaluate property selectors by itself when a dynamic property
    // changes. Without unpolish and polish the label would keep the colours of its previous
    // severity.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

// Builds the widgets from top to bottom, connects them, and fills them once at the end. Without a
// scene the widgets still exist, but nothing is connected to a scene and refreshAll returns at
// once.
ModifierDock::ModifierDock(Scene *scene, QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent), scene(scene), undoStack(undoStack)
{
    setObjectName(QStringLiteral("modifierDock"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(8);

    // 1. The add button with one action per registered modifier.
    auto *addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addButton = new QToolButton(this);
    addButton->setObjectName(QStringLiteral("modifiers.add"));
    addButton->setText(QStringLiteral("添加修改器"));
    addButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(addButton);
    // The menu is filled once, here, so a modifier registered later gets no action. Each action
    // captures the registry's pointer, which therefore has to stay valid for as long as the dock
    // can be clicked.
    for (MeshModifier *modifier : ModifierRegistry::instance().modifiers()) {
        QAction *action = menu->addAction(modifier->name());
        action->setObjectName(QStringLiteral("action.modifier.%1").arg(modifier->id()));
        action->setToolTip(modifier->description());
        connect(action, &QAction::triggered, this, [this, modifier] { addModifier(modifier); });
    }
    menu->setToolTipsVisible(true);
    addButton->setMenu(menu);
    addRow->addWidget(addButton);
    outer->addLayout(addRow);

    // 2. The object summary and 3. the stack.
    headerLabel = new QLabel(QStringLiteral("没有活动网格"), this);
    headerLabel->setObjectName(QStringLiteral("mutedLabel"));
    outer->addWidget(headerLabel);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("modifierList"));
    list->setMinimumHeight(96);
    list->setMaximumHeight(150);
    outer->addWidget(list);

    // 4. Reorder, remove and bake.
    auto *buttons = new QHBoxLayout;
    upButton = new QPushButton(this);
    upButton->setObjectName(QStringLiteral("modifiers.up"));
    upButton->setIcon(chevronIcon(true));
    upButton->setToolTip(QStringLiteral("上移修改器"));
    upButton->setAccessibleName(QStringLiteral("上移修改器"));
    downButton = new QPushButton(this);
    downButton->setObjectName(QStringLiteral("modifiers.down"));
    downButton->setIcon(chevronIcon(false));
    downButton->setToolTip(QStringLiteral("下移修改器"));
    downButton->setAccessibleName(QStringLiteral("下移修改器"));
    removeButton = new QPushButton(QStringLiteral("删除"), this);
    removeButton->setObjectName(QStringLiteral("modifiers.remove"));
    bakeButton = new QPushButton(QStringLiteral("应用"), this);
    bakeButton->setObjectName(QStringLiteral("modifiers.bake"));
    bakeButton->setToolTip(QStringLiteral("将当前修改器栈烘焙进源网格并清空栈"));
    buttons->addWidget(upButton);
    buttons->addWidget(downButton);
    buttons->addWidget(removeButton);
    buttons->addStretch(1);
    buttons->addWidget(bakeButton);
    outer->addLayout(buttons);

    // 5. The evaluation outcome.
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("mutedLabel"));
    statusLabel->setWordWrap(true);
    outer->addWidget(statusLabel);

    // 6. The parameters of the current entry.
    auto *group = new QGroupBox(QStringLiteral("参数"), this);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(9, 14, 9, 9);
    groupLayout->setSpacing(6);
    descriptionLabel = new QLabel(group);
    descriptionLabel->setObjectName(QStringLiteral("mutedLabel"));
    descriptionLabel->setWordWrap(true);
    parameterWidget = new QWidget(group);
    parameterForm = new QFormLayout(parameterWidget);
    parameterForm->setContentsMargins(0, 0, 0, 0);
    parameterForm->setHorizontalSpacing(10);
    parameterForm->setVerticalSpacing(6);
    groupLayout->addWidget(descriptionLabel);
    groupLayout->addWidget(parameterWidget);
    outer->addWidget(group);

    // 7. How the stack is read, then 8. the stretch.
    auto *hint = new QLabel(
        QStringLiteral("修改器按自上而下顺序求值；对象模式显示评估结果，点/边/面编辑显示源网格。"),
        this);
    hint->setObjectName(QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    outer->addWidget(hint);
    outer->addStretch(1);

    connect(list, &QListWidget::currentRowChanged, this, &ModifierDock::onCurrentRowChanged);
    connect(list, &QListWidget::itemChanged, this, &ModifierDock::onItemChanged);
    connect(upButton, &QPushButton::clicked, this, [this] { moveCurrentModifier(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveCurrentModifier(+1); });
    connect(removeButton, &QPushButton::clicked, this, &ModifierDock::removeCurrentModifier);
    connect(bakeButton, &QPushButton::clicked, this, &ModifierDock::bakeCurrentModifiers);
    if (scene) {
        // All three signals go to the deferred refresh rather than to refreshAll, since they may
        // arrive while an editor or a list item of this dock is still inside its own signal.
        connect(scene, &Scene::selectionChanged, this, &ModifierDock::scheduleRefresh);
        connect(scene, &Scene::structureChanged, this, &ModifierDock::scheduleRefresh);
        connect(scene, &Scene::nodeChanged, this, &ModifierDock::scheduleRefresh);
    }
    // The signals only report later changes, so the state the scene already has must be read here.
    refreshAll();
}

// findChildren searches recursively, so the editors nested inside the parameter group are covered
// too. The lambda connections are cut as well, because they were made with the dock as their
// context object.
ModifierDock::~ModifierDock()
{
    // Children still emit while Qt tears them down after this destructor (an editor that loses
    // the focus finishes its edit); none of that may reach a dock that is no longer one.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

void ModifierDock::reload()
{
    refreshAll();
}

// The order matters: refreshList decides the current row, and refreshParameters reads that row to
// find its modifier.
void ModifierDock::refreshAll()
{
    if (!scene)
        return;
    refreshList();
    refreshParameters();
}

// Folds a burst of scene signals into one refresh on the next pass of the event loop. If three
// signals arrive during one command, the first starts the timer and the other two return. The
// delay also means that an editor whose commit caused the change is not deleted inside its own
// signal handler.
void ModifierDock::scheduleRefresh()
{
    if (refreshPending)
        return;
    refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a signal raised while refreshing can queue another
        // pass instead of being lost.
        refreshPending = false;
        refreshAll();
    });
}

// Returns the active node only if it is a mesh, and null otherwise. A locked mesh is returned too,
// so callers that edit must test `locked` themselves.
SceneNodePtr ModifierDock::targetNode() const
{
    if (!scene)
        return nullptr;
    SceneNodePtr node = scene->activeNode();
    return node && node->kind == NodeKind::Mesh ? node : nullptr;
}

// Resolves the list's current row to an entry of the target's stack. `node` is filled even when
// the result is null, so a caller can tell "no mesh" from "no current modifier". The pointer
// refers into the node's own list and must not be used once a command has changed that list.
const ModifierInstance *ModifierDock::currentModifier(SceneNodePtr *node) const
{
    const SceneNodePtr target = targetNode();
    if (node)
        *node = target;
    if (!target)
        return nullptr;
    // The refresh is deferred, so the list can briefly have more rows than the stack; the upper
    // bound keeps such a row from indexing past the end.
    const int row = list->currentRow();
    if (row < 0 || row >= target->modifiers.size())
        return nullptr;
    return &target->modifiers.at(row);
}

// Reads the row and the count from the list, so it must run after the current row is set. With
// three entries, row 0 allows only moving down and row 2 only moving up, as 2 + 1 < 3 is false.
// Baking concerns the whole stack, so it depends on neither `enabled` nor the row.
void ModifierDock::setButtonsEnabled(bool enabled)
{
    const SceneNodePtr target = targetNode();
    const bool unlocked = target && !target->locked;
    const int row = list->currentRow();
    const bool ok = enabled && unlocked && row >= 0;
    upButton->setEnabled(ok && row > 0);
    downButton->setEnabled(ok && row + 1 < list->count());
    removeButton->setEnabled(ok);
    bakeButton->setEnabled(unlocked && !target->modifiers.isEmpty());
}

// Rebuilds every row and then restores the selection by modifier id instead of row number, so the
// selection follows an entry that has moved. It also updates the header, the buttons and the
// evaluation status.
void ModifierDock::refreshList()
{
    const SceneNodePtr target = targetNode();
    QString keepId = currentModifierId;
    // After a removal the stored id is empty and the list still holds the old rows, so this yields
    // the id of the removed entry. No new row matches it, and the selection falls back to row 0.
    if (keepId.isEmpty() && list->currentItem())
        keepId = list->currentItem()->data(ModifierIdRole).toString();

    // Both ways out of this method must reset the flag; if it stayed set, later check box changes,
    // row changes and parameter edits would be ignored.
    updating = true;
    {
        const QSignalBlocker blocker(list);
        list->clear();
        if (target) {
            for (const ModifierInstance &entry : target->modifiers) {
                auto *item = new QListWidgetItem(entry.name);
                item->setData(ModifierIdRole, entry.id);
                // The flags leave out editing and dragging, so a row can be neither renamed nor
                // reordered in place; order changes only through the move command.
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                               Qt::ItemIsEnabled);
                item->setCheckState(entry.enabled ? Qt::Checked : Qt::Unchecked);
                if (const MeshModifier *m = ModifierRegistry::instance().find(entry.type))
                    item->setToolTip(m->description());
                list->addItem(item);
            }
        }
    }

    // With no mesh the list is already empty. The remembered id is dropped as well, so the next
    // mesh starts at its first modifier.
    if (!target) {
        headerLabel->setText(QStringLiteral("没有活动网格对象"));
        addButton->setEnabled(false);
        setButtonsEnabled(false);
        statusLabel->clear();
        statusLabel->setToolTip(QString());
        setSeverity(statusLabel, QVariant());
        currentModifierId.clear();
        updating = false;
        return;
    }

    const int stackSize = int(target->modifiers.size());
    headerLabel->setText(QStringLiteral("%1 · %2 个修改器 · 源 %3 面")
                             .arg(target->name)
                             .arg(stackSize)
                             .arg(target->mesh.faces.size()));
    addButton->setEnabled(!target->locked);

    int row = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(ModifierIdRole).toString() == keepId) {
            row = i;
            break;
        }
    }
    if (row < 0 && list->count() > 0)
        row = 0;
    {
        // The row change is kept silent because refreshAll fills the parameter form itself right
        // after this method.
        const QSignalBlocker blocker(list);
        list->setCurrentRow(row);
    }
    currentModifierId = row >= 0 ? list->item(row)->data(ModifierIdRole).toString() : QString();
    setButtonsEnabled(stackSize > 0);

    // The evaluated mesh is requested only for a non-empty stack.
    if (stackSize > 0) {
        const EvaluationResult &result = scene->effectiveMeshResult(target->id);
        QString text = QStringLiteral("评估结果：%1 顶点 · %2 面  （源网格 %3 顶点 · %4 面）")
                           .arg(result.mesh.positions.size())
                           .arg(result.mesh.faces.size())
                           .arg(target->mesh.positions.size())
                           .arg(target->mesh.faces.size());
        QVariant severity;
        switch (result.status) {
        case EvaluationStatus::Degraded:
            text += QStringLiteral("\n已降级：%1").arg(result.notes.join(QStringLiteral("；")));
            severity = QStringLiteral("warning");
            break;
        case EvaluationStatus::Failed:
            // A failure is put before the counts, unlike the other outcomes, because the counts
            // below it then describe the last valid result and not the present stack.
            text = QStringLiteral("求值失败：%1\n显示的是最后一次有效结果，导出会被拒绝。\n")
                       .arg(result.message) +
                   text;
            severity = QStringLiteral("error");
            break;
        case EvaluationStatus::Empty:
            text += QStringLiteral("\n空结果（布尔差集为空或输入为空）。");
            severity = QStringLiteral("warning");
            break;
        default:
            break;
        }
        statusLabel->setText(text);
        setSeverity(statusLabel, severity);
        statusLabel->setToolTip(result.notes.join(QLatin1Char('\n')));
    } else {
        statusLabel->setText(QStringLiteral("尚未添加修改器；渲染直接使用源网格。"));
        setSeverity(statusLabel, QVariant());
        statusLabel->setToolTip(QString());
    }
    updating = false;
}

// Builds a text that changes whenever the form would have to look different: node, lock state,
// entry, type, row, and each parameter with its value. Equal keys let refreshParameters leave the
// editors alone. Anything new that influences the editors has to be added here, or the form will
// go stale.
QString ModifierDock::parameterFormKey(const SceneNodePtr &node,
                                       const ModifierInstance *entry) const
{
    if (!node || !entry)
        return QString();
    QString key = node->id + (node->locked ? QStringLiteral("|L|") : QStringLiteral("|U|")) +
                  entry->id + QLatin1Char('|') + entry->type + QLatin1Char('|') +
                  QString::number(list->currentRow());
    // The type id is part of the key because an integer 1 and a string "1" give the same text but
    // may be read differently. The parameters sit in a QMap and come out in key order, so the same
    // content gives the same key.
    for (auto it = entry->params.cbegin(); it != entry->params.cend(); ++it)
        key += QLatin1Char(';') + it.key() + QLatin1Char('=') + variantText(it.value()) +
               QLatin1Char(':') + QString::number(it.value().typeId());
    const MeshModifier *modifier = ModifierRegistry::instance().find(entry->type);
    if (!modifier)
        return key + QStringLiteral("|unknown");
    const QList<ModifierParameter> parameters = modifier->parameters();
    const bool listsNodes = std::any_of(parameters.cbegin(), parameters.cend(),
                                        [](const ModifierParameter &p) {
                                            return p.type == ParameterType::String &&
                                                   p.nodeReference;
                                        });
    // A node reference editor lists the other mesh nodes by name.
    if (listsNodes) {
        for (const SceneNodePtr &other : scene->allNodes())
            if (other->kind == NodeKind::Mesh && other != node)
                key += QLatin1Char('#') + other->id + QLatin1Char('/') + other->name;
    }
    return key;
}

// Rebuilds the editors for the current modifier, but only when the form key has changed. A scene
// change that does not touch this form therefore costs no rebuild and interrupts no typing.
void ModifierDock::refreshParameters()
{
    SceneNodePtr target;
    const ModifierInstance *entry = currentModifier(&target);
    const QString key = parameterFormKey(target, entry);
    // An empty key stands for "no mesh or no modifier" and never counts as a match, so the
    // placeholder text is written even when the previous key was empty too.
    if (!key.isEmpty() && key == shownFormKey)
        return; // the editors already show exactly this; keep what the user is typing

    // The editor that has the focus gets it back in the new form.
    QString focusedParameter;
    // Walks up from the focus widget because the focus may lie in a child of an editor, whereas
    // the id property is set on the editor itself.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w == parameterWidget)
            break;
        const QVariant id = w->property(kParameterIdProperty);
        if (id.isValid() && parameterWidget->isAncestorOf(w)) {
            focusedParameter = id.toString();
            break;
        }
    }

    updating = true;
    // removeRow deletes the editors, and one that loses the focus while going away can still
    // report a finished edit. `updating` makes commitParameter ignore that.
    while (parameterForm->rowCount() > 0)
        parameterForm->removeRow(0);
    shownValues.clear();
    shownFormKey = key;

    const MeshModifier *modifier =
        entry ? ModifierRegistry::instance().find(entry->type) : nullptr;
    if (!entry) {
        descriptionLabel->setText(
            QStringLiteral("选择修改器后可在此编辑参数；参数修改会进入撤销栈。"));
        descriptionLabel->setEnabled(false);
    } else if (!modifier) {
        descriptionLabel->setText(QStringLiteral("未知修改器类型"));
        descriptionLabel->setEnabled(true);
        // A type the registry does not know gets no editors; its stored parameters are left
        // untouched, and the entry can still be moved or removed.
        parameterWidget->setEnabled(false);
    } else {
        descriptionLabel->setText(modifier->description());
        descriptionLabel->setEnabled(true);
        parameterWidget->setEnabled(!target->locked);
        const QList<ModifierParameter> parameters = modifier->parameters();
        for (const ModifierParameter &p : parameters) {
            QWidget *editor = makeParameterWidget(p, entry->params.value(p.id), parameterWidget);
            parameterForm->addRow(p.label, editor);
            if (p.id == focusedParameter) {
                editor->show(); // a hidden widget does not take the focus
                editor->setFocus(Qt::OtherFocusReason);
            }
        }
        if (parameters.isEmpty())
            parameterForm->addRow(new QLabel(QStringLiteral("此修改器没有可调参数。"),
                                             parameterWidget));
    }
    updating = false;
}

// Creates the editor for one parameter. In each case the value is set before the signal is
// connected, so filling an editor never looks like an edit. What the editor displays is recorded
// in shownValues, which commitParameter uses to recognise an untouched editor.
QWidget *ModifierDock::makeParameterWidget(const ModifierParameter &p, const QVariant &value,
                                           QWidget *parent)
{
    const QString id = p.id;
    QWidget *editor = nullptr;
    QVariant shown;
    switch (p.type) {
    case ParameterType::Double: {
        auto *spin = new QDoubleSpinBox(parent);
        // Decimals and range must be set before the value, because setValue rounds and clamps with
        // the settings in force. Under the default maximum of 99.99 a stored 150 would be cut to
        // 99.99.
        spin->setDecimals(p.decimals);
        spin->setRange(p.minimum, p.maximum);
        spin->setSingleStep(p.step);
        spin->setSuffix(p.suffix);
        spin->setKeyboardTracking(false);
        spin->setValue(shownDouble(p, value));
        // Read back from the spin box, not taken from the stored value: with three decimals a
        // stored 0.12345 is shown as 0.123, and 0.123 is what an untouched editor will report.
        shown = spin->value();
        // editingFinished comes on Enter or on loss of focus, so several clicks on the arrows
        // followed by leaving the field make one undo step.
        connect(spin, &QDoubleSpinBox::editingFinished, this,
                [this, id, spin] { commitParameter(id, QVariant(spin->value())); });
        editor = spin;
        break;
    }
    case ParameterType::Int:
        if (!p.choices.isEmpty()) {
            auto *combo = new QComboBox(parent);
            for (int i = 0; i < p.choices.size(); ++i)
                combo->addItem(p.choices.at(i), i);
            // A stored index outside the choices is drawn to the nearest one: with three choices,
            // 7 selects index 2. The upper bound cannot be negative, because this branch requires
            // at least one choice.
            combo->setCurrentIndex(std::clamp(shownInt(p, value), 0, int(combo->count()) - 1));
            shown = combo->currentData();
            connect(combo, &QComboBox::currentIndexChanged, this, [this, id, combo] {
                commitParameter(id, QVariant(combo->currentData().toInt()));
            });
            editor = combo;
        } else {
            auto *spin = new QSpinBox(parent);
            spin->setRange(int(p.minimum), int(p.maximum));
            // A fractional step such as 0.5 truncates to 0, which would leave the arrows without
            // effect, so the step is at least 1.
            spin->setSingleStep(std::max(1, int(p.step)));
            spin->setSuffix(p.suffix);
            spin->setKeyboardTracking(false);
            spin->setValue(shownInt(p, value));
            shown = spin->value();
            connect(spin, &QSpinBox::editingFinished, this,
                    [this, id, spin] { commitParameter(id, QVariant(spin->value())); });
            editor = spin;
        }
        break;
    case ParameterType::Bool: {
        auto *check = new QCheckBox(parent);
        check->setChecked(shownBool(p, value));
        shown = check->isChecked();
        connect(check, &QCheckBox::toggled, this,
                [this, id](bool on) { commitParameter(id, QVariant(on)); });
        editor = check;
        break;
    }
    case ParameterType::String:
        if (p.nodeReference) {
            auto *combo = new QComboBox(parent);
            // The first row carries an empty id, so an empty stored reference selects it, and
            // choosing it clears the reference.
            combo->addItem(kPickAnotherMesh, QString());
            const SceneNodePtr target = targetNode();
            // The edited mesh is left out, so it cannot be picked as its own target.
            for (const SceneNodePtr &node : scene->allNodes())
                if (node->kind == NodeKind::Mesh && node != target)
                    combo->addItem(node->name, node->id);
            const QString current = shownText(p, value);
            int index = combo->findData(current);
            if (index < 0) {
                // An id that matches no row gets a row of its own carrying that id. The lost
                // reference thus stays visible and stays stored until the user picks something
                // else.
                combo->addItem(kTargetMissing, current);
                index = combo->count() - 1;
            }
            combo->setCurrentIndex(index);
            shown = current;
            connect(combo, &QComboBox::currentIndexChanged, this, [this, id, combo] {
                commitParameter(id, QVariant(combo->currentData().toString()));
            });
            editor = combo;
        } else {
            auto *edit = new QLineEdit(shownText(p, value), parent);
            shown = edit->text();
            connect(edit, &QLineEdit::editingFinished, this,
                    [this, id, edit] { commitParameter(id, QVariant(edit->text())); });
            editor = edit;
        }
        break;
    default:
        editor = new QLineEdit(parent);
        break;
    }
    if (!p.tooltip.isEmpty() && p.type != ParameterType::String)
        editor->setToolTip(p.tooltip);
    editor->setObjectName(QStringLiteral("modifiers.param.%1").arg(id));
    editor->setProperty(kParameterIdProperty, id);
    if (shown.isValid())
        shownValues.insert(id, shown);
    return editor;
}

// Stores one parameter through an undo command, unless the form is being rebuilt, no modifier is
// current, the mesh is locked or nothing has really changed.
void ModifierDock::commitParameter(const QString &parameterId, const QVariant &value)
{
    if (updating)
        return;
    SceneNodePtr target;
    const ModifierInstance *entry = currentModifier(&target);
    if (!entry || target->locked)
        return;
    // An absent parameter gives an invalid variant, which differs from what an editor reports. The
    // comparison with the shown value below is what stops a mere visit to the field from writing
    // the default into the stack.
    const QVariant stored = entry->params.value(parameterId);
    if (stored == value)
        return;
    const auto shown = shownValues.constFind(parameterId);
    if (shown != shownValues.cend() && *shown == value)
        return; // the editor was left as it was filled
    QMap<QString, QVariant> after = entry->params;
    after.insert(parameterId, value);
    currentModifierId = entry->id;
    // The shown value must follow the commit, because the form is rebuilt only later. If 3 was
    // shown and 5 is committed, typing 3 again before the rebuild would otherwise match the old
    // shown value and be dropped.
    shownValues.insert(parameterId, value);
    // The command receives the complete parameter maps from before and after the edit. Pushing
    // runs it at once, so `entry` is not read after this statement.
    undoStack->push(new SetModifierParamsCommand(
        scene, target->id, list->currentRow(), entry->params, after,
        QStringLiteral("修改修改器参数：%1").arg(parameterId)));
    emit statusMessage(QStringLiteral("已更新修改器参数"));
}

void ModifierDock::onItemChanged(QListWidgetItem *item)
{
    if (updating || !item)
        return;
    const SceneNodePtr target = targetNode();
    const int row = list->row(item);
    if (!target || row < 0 || row >= target->modifiers.size())
        return;
    if (target->locked) {
        // Deferred, because rebuilding the list here would delete the item whose signal is being
        // handled.
        scheduleRefresh(); // the check box springs back
        return;
    }
    const bool checked = item->checkState() == Qt::Checked;
    // itemChanged reports any change to an item, so a command is pushed only when the check state
    // differs from the stored flag.
    if (checked != target->modifiers.at(row).enabled)
        undoStack->push(new SetModifierEnabledCommand(scene, target->id, row, checked));
}

// Reacts to a row chosen by the user; a cleared selection arrives as row -1, has no item and is
// ignored. The id is remembered so that the next rebuild selects the same entry.
void ModifierDock::onCurrentRowChanged(int row)
{
    if (updating || !list->item(row))
        return;
    currentModifierId = list->item(row)->data(ModifierIdRole).toString();
    refreshParameters();
    const SceneNodePtr target = targetNode();
    setButtonsEnabled(target && !target->modifiers.isEmpty());
}

void ModifierDock::addModifier(MeshModifier *modifier)
{
    const SceneNodePtr target = targetNode();
    if (!modifier || !target || target->locked) {
        emit statusMessage(QStringLiteral("请选择一个未锁定的网格对象"));
        return;
    }
    ModifierInstance instance;
    instance.id = scene->newId(QStringLiteral("mod"));
    instance.type = modifier->id();
    instance.name = modifier->name();
    instance.enabled = true;
    instance.params = initialParameters(*modifier, scene, target->id);
    // Set before the push, so that the refresh below, or one triggered by the command, selects the
    // new entry.
    currentModifierId = instance.id;
    undoStack->push(new AddModifierCommand(scene, target->id, instance));
    refreshAll();
    emit statusMessage(QStringLiteral("已添加修改器「%1」").arg(modifier->name()));
}

void ModifierDock::removeCurrentModifier()
{
    SceneNodePtr target;
    const ModifierInstance *entry = currentModifier(&target);
    if (!entry || target->locked)
        return;
    // Copied because the push removes the entry that `entry` points to, and the message still
    // needs its name.
    const QString name = entry->name;
    currentModifierId.clear();
    undoStack->push(new RemoveModifierCommand(scene, target->id, list->currentRow()));
    refreshAll();
    emit statusMessage(QStringLiteral("已删除修改器「%1」").arg(name));
}

// `delta` is -1 for up and +1 for down. Moving row 1 of three down gives from = 1 and to = 2; the
// remembered id then makes the refresh select row 2, so repeated clicks keep moving the same
// modifier.
void ModifierDock::moveCurrentModifier(int delta)
{
    SceneNodePtr target;
    const ModifierInstance *entry = currentModifier(&target);
    if (!entry || target->locked)
        return;
    const int from = list->currentRow();
    const int to = from + delta;
    if (to < 0 || to >= target->modifiers.size())
        return;
    currentModifierId = entry->id;
    undoStack->push(new MoveModifierCommand(scene, target->id, from, to));
    refreshAll();
}

// Replaces the source mesh with the evaluated one as a single undoable command, which also
// receives the old mesh and the old stack. A degraded result is still accepted; a failed or empty
// one is refused with a message.
void ModifierDock::bakeCurrentModifiers()
{
    const SceneNodePtr target = targetNode();
    if (!target || target->locked || target->modifiers.isEmpty())
        return;
    const EvaluationResult &result = scene->effectiveMeshResult(target->id);
    // On failure the result may still hold the last valid mesh, so a check for vertices alone
    // would let outdated geometry be baked in.
    if (result.status == EvaluationStatus::Failed) {
        emit statusMessage(QStringLiteral("求值失败，未应用：%1").arg(result.message));
        return;
    }
    if (result.mesh.positions.isEmpty()) {
        emit statusMessage(QStringLiteral("评估结果为空，未应用修改器"));
        return;
    }
    const Mesh evaluated = result.mesh; // the cache entry changes once the stack does
    currentModifierId.clear();
    undoStack->push(
        new BakeModifiersCommand(scene, target->id, target->mesh, evaluated, target->modifiers));
    refreshAll();
    emit statusMessage(QStringLiteral("修改器已烘焙进源网格（可撤销）"));
}

} // namespace kr

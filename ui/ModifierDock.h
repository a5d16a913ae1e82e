// The modifier stack of the active mesh object: a list of its entries with enable check boxes,
// the registry's modifiers to add, reorder, remove and bake buttons, editors generated from the
// current entry's parameter descriptors and the outcome of the last evaluation. It never edits a
// stack directly: every change is one undo command, and it refreshes from the Scene's signals.
#pragma once

#include "modifiers/ModifierInstance.h"
#include "modifiers/Parameters.h"
#include "scene/Scene.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class QFormLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class QUndoStack;

namespace kr {

class MeshModifier;

class ModifierDock : public QWidget
{
    Q_OBJECT

public:
    // Item data role of a list item: the stack entry's id (QString).
    static constexpr int ModifierIdRole = Qt::UserRole + 1;

    // Neither pointer is owned; both must outlive the dock. A null scene shows an empty dock.
    ModifierDock(Scene *scene, QUndoStack *undoStack, QWidget *parent = nullptr);
    ~ModifierDock() override;

public slots:
    // Both rebuild the list and the parameter editors from the scene at once.
    void reload();
    void refreshAll();
    // Queues one refresh for the next turn of the event loop; a burst of scene signals
    // before it runs costs a single refresh.
    void scheduleRefresh();

signals:
    void statusMessage(const QString &text);

private:
    // The active node when it is a mesh node, else null.
    SceneNodePtr targetNode() const;
    // The target's entry at the list's current row (null without a target or when the row
    // lies outside the stack); the target goes to *node when node is not null.
    const ModifierInstance *currentModifier(SceneNodePtr *node) const;
    void setButtonsEnabled(bool enabled);
    void refreshList();
    void refreshParameters();
    QWidget *makeParameterWidget(const ModifierParameter &parameter, const QVariant &value,
                                 QWidget *parent);
    // One SetModifierParamsCommand when the value differs both from the stored one and from
    // the one the editor was filled with; nothing on a locked target.
    void commitParameter(const QString &parameterId, const QVariant &value);
    void addModifier(MeshModifier *modifier);
    void removeCurrentModifier();
    void moveCurrentModifier(int delta);
    void bakeCurrentModifiers();
    void onItemChanged(QListWidgetItem *item);
    void onCurrentRowChanged(int row);
    // A text of everything the parameter editors show; equal keys need no rebuild.
    QString parameterFormKey(const SceneNodePtr &node, const ModifierInstance *entry) const;

    Scene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    QListWidget *list = nullptr;
    QToolButton *addButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *bakeButton = nullptr;
    QLabel *headerLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *descriptionLabel = nullptr;
    QWidget *parameterWidget = nullptr;
    QFormLayout *parameterForm = nullptr;
    bool updating = false;
    bool refreshPending = false;
    QString currentModifierId;
    // The value each editor was filled with, by parameter id: leaving an editor untouched
    // commits this value, which must not count as a change (the stored value may be absent,
    // out of range or finer than the editor shows).
    QMap<QString, QVariant> shownValues;
    // What the parameter editors were last built from (see parameterFormKey); empty when the
    // form shows no entry.
    QString shownFormKey;
};

} // namespace kr

// The outliner: a three-column tree of every scene node (name, visible, locked) with a button
// row, a context menu and in-place renaming, kept in step with the scene's object selection
// both ways. It never owns scene data: it reads the Scene on its signals and changes it only by
// pushing undo commands; messages for the user leave through statusMessage().
#pragma once

#include "scene/Scene.h"

#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;
class QUndoStack;

namespace kr {

class SceneTreePanel : public QWidget
{
    Q_OBJECT

public:
    // Item data roles of column 0.
    static constexpr int NodeIdRole = Qt::UserRole + 1;   // QString node id
    static constexpr int ActiveRole = Qt::UserRole + 2;   // bool, true for the active node

    // Neither pointer is owned; both must outlive the panel.
    SceneTreePanel(Scene *scene, QUndoStack *undoStack, QWidget *parent = nullptr);
    ~SceneTreePanel() override;

public slots:
    // Throws every item away and builds the tree again from the scene, keeping the collapsed
    // items collapsed and the vertical scroll position.
    void rebuildTree();
    // Brings the tree in line with the scene's structure, reusing the items of nodes that are
    // still there; the result is the tree rebuildTree() would build (same items, data,
    // expansion and selection). The scene's structureChanged() schedules it for the next turn
    // of the event loop, so a command that signals once per node costs one update; every slot
    // below runs a pending update first.
    void updateTreeStructure();
    // Name, check boxes and foreground of one item from its node; tool tip, icon and active
    // mark stay (they follow structure changes only).
    void refreshItem(const QString &id);
    void syncSelectionFromScene();
    // These act on the selected nodes that are not locked and report through statusMessage().
    void duplicateSelectedObjects();
    void deleteSelectedObjects();
    void groupSelectedObjects();
    // Opens the in-place editor on the current item's name.
    void renameCurrentObject();
    // Locked nodes are included: hiding and locking are how a user deals with them.
    void toggleVisibilityForSelection();
    void toggleLockForSelection();

signals:
    void statusMessage(const QString &text);

private:
    void scheduleStructureUpdate();
    void flushStructureUpdate();
    void onTreeSelectionChanged();
    void onItemChanged(QTreeWidgetItem *item, int column);
    void showContextMenu(const QPoint &pos);
    QTreeWidgetItem *findItem(const QString &id) const;
    QString itemNodeId(QTreeWidgetItem *item) const;
    QStringList editableSelection() const;

    // What an item was last written from; an item with the same stamp needs no writes.
    // The node is held weakly: that pins its control block, so a later node can never be
    // mistaken for it even when it takes over the freed memory.
    struct ItemStamp {
        std::weak_ptr<SceneNode> node;
        quint64 revision = 0;
        int badge = 0;
        int meshCount = 0; // mesh nodes with faces in the subtree (group tool tips)
        bool active = false;

        bool isOf(const SceneNodePtr &other) const
        {
            return !node.owner_before(other) && !other.owner_before(node);
        }
        bool matches(const SceneNodePtr &other, quint64 otherRevision, int otherBadge,
                     int otherMeshCount, bool otherActive) const
        {
            return isOf(other) && revision == otherRevision && badge == otherBadge
                   && meshCount == otherMeshCount && active == otherActive;
        }
    };

    // A detached item with the node's data and the items of its children, registered in
    // itemsById; expansion is set once it is in the tree. Adds the subtree's mesh count to
    // *meshCount when given.
    QTreeWidgetItem *buildItemSubtree(const SceneNodePtr &node, int *meshCount);
    // Writes every piece of item data a fresh item of `node` carries (`meshCount` for a group's
    // tool tip), touching only what differs so that unchanged items emit nothing.
    void applyNodeData(QTreeWidgetItem *item, const SceneNodePtr &node, int meshCount);
    void applyExpansion(QTreeWidgetItem *item);
    void applyExpansionToSubtree(QTreeWidgetItem *item);
    // Makes the children of `parent` (the top level when null) match `nodes`; false when the
    // items cannot be reused safely and the caller must rebuild.
    bool reconcileChildren(QTreeWidgetItem *parent, const QList<SceneNodePtr> &nodes);
    bool reconcileChildrenInto(QTreeWidgetItem *parent, const QList<SceneNodePtr> &nodes,
                               QList<QTreeWidgetItem *> &pool, int &meshCount);
    bool itemShowsNode(QTreeWidgetItem *item, const SceneNodePtr &node) const;
    void forgetItemSubtree(QTreeWidgetItem *item);
    void setActiveMark(const QString &id, bool active);
    void recomputeBooleanMarks();
    int badgeOf(const QString &id) const;
    QString toolTipFor(const SceneNode &node, int meshCount) const;
    QIcon iconFor(const SceneNode &node);
    void showTreeOrHint();
    void restoreScrollValue(int value);
    int scrollValue() const;

    QLabel *emptyLabel = nullptr;
    Scene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    QTreeWidget *tree = nullptr;
    QHash<QString, QTreeWidgetItem *> itemsById;
    QSet<QString> booleanOwners;
    QSet<QString> booleanTargets;
    bool updating = false;
    // A structure change arrived and the tree has not followed yet.
    bool structureDirty = false;
    // Ancestors of the active node during a structure update (kept open).
    QSet<QString> openForActive;
    // Row moves the running structure update may still make.
    qsizetype patchBudget = 0;
    QSet<QString> collapsedIds;
    // Kind icons (with or without a boolean badge), painted once per panel.
    QHash<int, QIcon> iconCache;
    QHash<const QTreeWidgetItem *, ItemStamp> stamps;
    // The id whose item carries the active mark.
    QString markedActiveId;
};

} // namespace kr

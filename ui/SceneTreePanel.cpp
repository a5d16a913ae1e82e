/*
 * Keeps a three-column tree in step with a scene and turns edits made in the tree into undo
 * commands. Structure signals are gathered into one queued update, which patches the existing rows
 * or falls back to a full rebuild, then copies the selection from the scene. In the other
 * direction, selection changes go straight to the scene, while renames, check marks and object
 * actions go through the undo stack. The updating flag is raised while the panel rewrites the
 * tree, so the tree's signals are not taken for user input; structureDirty marks a tree that lags
 * behind the scene. itemsById and stamps hold plain item pointers and must drop an item that is
 * deleted.
 */
#include "ui/SceneTreePanel.h"

#include "scene/NodeCommands.h"
#include "ui/ActiveMarkerDelegate.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

namespace kr {

namespace {

const QColor kLockedForeground(0x81, 0x8C, 0x9A);
const QColor kNormalForeground(0xD5, 0xDC, 0xE6);
const QColor kIconPen(0x9A, 0xA6, 0xB4);
const QColor kOwnerBadge(0xE0, 0x8A, 0x45);
const QColor kTargetBadge(0x5F, 0xA9, 0x6B);

// Row moves a structure update may make before it gives way to a rebuild: kPatchWorkBudget
// divided by the number of items, and at least kMinPatchBudget.
constexpr qsizetype kPatchWorkBudget = 1000000;
// A tree of 2000 items may make 1000000 / 2000 = 500 moves. One of 200000 items would get 5 and is
// raised to 8.
constexpr qsizetype kMinPatchBudget = 8;

// Upper bound on ancestor walks (the tree has no cycles; this only bounds a damaged one).
constexpr int kMaxAncestorSteps = 10000;

// The values stay below 4 because iconFor packs them into its cache key beside the node kind.
enum Badge { NoBadge = 0, OwnerBadge = 1, TargetBadge = 2 };

QIcon paintKindIcon(NodeKind kind, Badge badge)
{
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined content, so it has to be cleared before the thin outlines are
    // drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kIconPen, 1.2));
    p.setBrush(Qt::NoBrush);
    if (kind == NodeKind::Mesh) {
        // A small cube: the top rhombus and the five visible vertical and lower edges.
        const QPointF top[] = {{8, 2.6}, {13.2, 5.4}, {8, 8.2}, {2.8, 5.4}};
        p.drawPolygon(top, 4);
        p.drawLine(QPointF(2.8, 5.4), QPointF(2.8, 10.4));
        p.drawLine(QPointF(13.2, 5.4), QPointF(13.2, 10.4));
        p.drawLine(QPointF(8, 8.2), QPointF(8, 13.2));
        p.drawLine(QPointF(2.8, 10.4), QPointF(8, 13.2));
        p.drawLine(QPointF(13.2, 10.4), QPointF(8, 13.2));
    } else {
        // A folder.
        QPainterPath path;
        path.moveTo(2, 5);
        path.lineTo(6.5, 5);
        path.lineTo(7.8, 6.6);
        path.lineTo(14, 6.6);
        path.lineTo(14, 12.4);
        path.lineTo(2, 12.4);
        path.closeSubpath();
        p.drawPath(path);
    }
    if (badge != NoBadge) {
        p.setPen(Qt::NoPen);
        if (badge == OwnerBadge) {
            p.setBrush(kOwnerBadge);
            p.drawEllipse(QRectF(10.4, 10.4, 4.4, 4.4));
        } else {
            p.setBrush(kTargetBadge);
            p.drawEllipse(QRectF(10.6, 10.6, 4, 4));
        }
    }
    // The painter has to let go of the pixmap before the icon takes a copy of it.
    p.end();
    return QIcon(pixmap);
}

// A null parent stands for the top level, here and in the helpers below, so the reconcile code can
// treat roots and children alike.
QTreeWidgetItem *childItemAt(QTreeWidget *tree, QTreeWidgetItem *parent, int index)
{
    return parent ? parent->child(index) : tree->topLevelItem(index);
}

int childCountOf(QTreeWidget *tree, QTreeWidgetItem *parent)
{
    return parent ? parent->childCount() : tree->topLevelItemCount();
}

// Detaches the item with its children and hands ownership to the caller, who must insert it again
// or delete it. An item that is already out of the tree, such as a pooled one, comes back
// unchanged.
QTreeWidgetItem *takeFromParent(QTreeWidget *tree, QTreeWidgetItem *item)
{
    if (QTreeWidgetItem *parent = item->parent())
        return parent->takeChild(parent->indexOfChild(item));
    if (!item->treeWidget())
        return item; // already detached
    // The model's row lookup starts from a cached guess; indexOfTopLevelItem scans.
    return tree->takeTopLevelItem(tree->indexFromItem(item).row());
}

void insertUnder(QTreeWidget *tree, QTreeWidgetItem *parent, int index, QTreeWidgetItem *item)
{
    if (parent)
        parent->insertChild(index, item);
    else
        tree->insertTopLevelItem(index, item);
}

// Counted by the group tool tips: mesh nodes with at least one face.
bool countsAsMesh(const SceneNode &node)
{
    return node.kind == NodeKind::Mesh && !node.mesh.faces.isEmpty();
}

// Walks up from item, the item itself included. A null item gives false, so a move to the top
// level is not refused.
bool isSelfOrAncestor(const QTreeWidgetItem *candidate, const QTreeWidgetItem *item)
{
    for (int step = 0; item && step < kMaxAncestorSteps; ++step, item = item->parent())
        if (item == candidate)
            return true;
    return false;
}

} // namespace

SceneTreePanel::SceneTreePanel(Scene *scene, QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent), scene(scene), undoStack(undoStack)
{
    setMinimumWidth(220);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 6, 0);
    // One row per button. The slot is a member function pointer, so a new button needs just
    // another entry in the table.
    struct ButtonSpec {
        const char *objectName;
        QString text;
        QString tip;
        void (SceneTreePanel::*slot)();
    };
    const ButtonSpec specs[] = {
        {"sceneTree.group", QStringLiteral("编组"), QStringLiteral("把选中对象放入一个新组"),
         &SceneTreePanel::groupSelectedObjects},
        {"sceneTree.duplicate", QStringLiteral("复制"), QStringLiteral("复制选中对象"),
         &SceneTreePanel::duplicateSelectedObjects},
        {"sceneTree.delete", QStringLiteral("删除"), QStringLiteral("删除选中对象（可撤销）"),
         &SceneTreePanel::deleteSelectedObjects},
        {"sceneTree.rename", QStringLiteral("重命名"), QStringLiteral("重命名当前对象"),
         &SceneTreePanel::renameCurrentObject},
    };
    for (const ButtonSpec &spec : specs) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(spec.objectName));
        button->setText(spec.text);
        button->setToolTip(spec.tip);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, spec.slot);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("sceneTree"));
    // The column numbers are part of the edit logic: onItemChanged reads 0 as the name, 1 as
    // visibility and 2 as the lock.
    tree->setColumnCount(3);
    tree->setHeaderLabels({QStringLiteral("场景对象"), QStringLiteral("显"), QStringLiteral("锁")});
    tree->headerItem()->setToolTip(1, QStringLiteral("可见性"));
    tree->headerItem()->setToolTip(2, QStringLiteral("锁定"));
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    tree->header()->setStretchLastSection(false);
    tree->setColumnWidth(1, 38);
    tree->setColumnWidth(2, 38);
    tree->setIndentation(16);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                          | QAbstractItemView::EditKeyPressed);
    // Lets the view measure one row and reuse its height, which matters for scenes with thousands
    // of nodes. It holds as long as rows do not differ in height.
    tree->setUniformRowHeights(true);
    tree->setIconSize(QSize(16, 16));
    // The delegate is given ActiveRole, the data role that applyNodeData and setActiveMark write
    // on column 0 for the active node.
    tree->setItemDelegate(new ActiveMarkerDelegate(ActiveRole, tree));
    tree->setAnimated(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tree, 1);

    emptyLabel = new QLabel(QStringLiteral("场景为空。\n用工具栏“添加图元”建立第一个对象，\n"
                                           "或从文件菜单打开场景 / 导入 OBJ。"),
                            this);
    emptyLabel->setObjectName(QStringLiteral("mutedLabel"));
    emptyLabel->setWordWrap(true);
    emptyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    emptyLabel->setContentsMargins(12, 10, 12, 10);
    emptyLabel->setMinimumHeight(96);
    emptyLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    emptyLabel->hide();
    layout->addWidget(emptyLabel, 1);

    connect(tree, &QTreeWidget::itemSelectionChanged, this,
            &SceneTreePanel::onTreeSelectionChanged);
    connect(tree, &QTreeWidget::itemChanged, this, &SceneTreePanel::onItemChanged);
    connect(tree, &QWidget::customContextMenuRequested, this, &SceneTreePanel::showContextMenu);
    // Records just what the user closes. Collapsing done by the panel runs with updating set and
    // leaves the set alone. Ids are kept rather than items, so the choice outlives a rebuild that
    // replaces the items.
    connect(tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (!updating)
            collapsedIds.insert(itemNodeId(item));
    });
    connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (!updating)
            collapsedIds.remove(itemNodeId(item));
    });

    // Without a scene the panel still works as an empty widget: rebuildTree then leaves the tree
    // blank and shows the hint.
    if (scene) {
        connect(scene, &Scene::structureChanged, this,
                &SceneTreePanel::scheduleStructureUpdate);
        connect(scene, &Scene::nodeChanged, this, &SceneTreePanel::refreshItem);
        connect(scene, &Scene::selectionChanged, this, &SceneTreePanel::syncSelectionFromScene);
    }
    rebuildTree();
}

SceneTreePanel::~SceneTreePanel()
{
    // An open in-place editor commits when the widgets go down; by then this object is half
    // destroyed, so nothing may reach it any more (and nothing may be pushed).
    if (scene)
        scene->disconnect(this);
    tree->disconnect(this);
}

// ---- building the tree -----------------------------------------------------------------------

void SceneTreePanel::rebuildTree()
{
    // A rebuild covers a pending update, so a flush that is still queued finds the flag clear and
    // returns. The flag must also be down before syncSelectionFromScene, which gives up while it
    // is set.
    structureDirty = false;
    const int scroll = scrollValue();
    // Clearing the tree also clears its selection. Without this guard onTreeSelectionChanged would
    // pass the empty selection on to the scene.
    updating = true;
    // Has to come before the items are built, because applyNodeData reads the marks for the badge,
    // the icon and the tool tip.
    recomputeBooleanMarks();
    tree->clear();
    itemsById.clear();
    // Stamps are keyed by item address. A leftover entry could be taken for that of a new item
    // allocated at the same address.
    stamps.clear();
    markedActiveId.clear();
    if (scene) {
        // Items are assembled detached and inserted in one call: one model notification
        // instead of one per node.
        QList<QTreeWidgetItem *> tops;
        tops.reserve(scene->roots().size());
        for (const SceneNodePtr &root : scene->roots())
            if (root)
                tops.append(buildItemSubtree(root, nullptr));
        tree->addTopLevelItems(tops);
        // Everything with children opens, then the items the user closed close again.
        tree->expandAll();
        for (const QString &id : std::as_const(collapsedIds))
            if (QTreeWidgetItem *item = itemsById.value(id))
                if (item->childCount() > 0)
                    item->setExpanded(false);
    }
    // Lowered before the selection sync, which returns at once while updating is set.
    updating = false;
    restoreScrollValue(scroll);
    syncSelectionFromScene();
    showTreeOrHint();
}

void SceneTreePanel::scheduleStructureUpdate()
{
    // A command that detaches or adds many nodes signals once per node; the tree follows once,
    // when control returns to the event loop (or earlier, when a slot of the panel needs it).
    if (structureDirty)
        return;
    structureDirty = true;
    // The call is queued even though sender and panel may share a thread; a direct call would run
    // in the middle of the command that is still changing the scene.
    QMetaObject::invokeMethod(this, &SceneTreePanel::flushStructureUpdate, Qt::QueuedConnection);
}

void SceneTreePanel::flushStructureUpdate()
{
    // Slots call this directly when they need an up-to-date tree. The queued call that arrives
    // later then has nothing left to do.
    if (!structureDirty)
        return;
    structureDirty = false;
    updateTreeStructure();
}

void SceneTreePanel::updateTreeStructure()
{
    structureDirty = false;
    // With no rows there is nothing to patch, so the rebuild path fills the tree in one insertion.
    if (!scene || tree->topLevelItemCount() == 0) {
        rebuildTree();
        return;
    }
    const int scroll = scrollValue();
    updating = true;
    recomputeBooleanMarks();
    // Every row moved in or out costs the view work in proportion to the tree's size; past
    // this many a rebuild (one model reset) is cheaper.
    patchBudget = qMax(kMinPatchBudget, kPatchWorkBudget / qMax<qsizetype>(1, itemsById.size()));
    // Collects the ancestors of the active node for applyExpansion. If C is active and lies in B,
    // which lies in A, the set becomes {B, A}; C itself is not in it.
    openForActive.clear();
    if (const SceneNodePtr active = scene->activeNode()) {
        QString up = active->parentId;
        for (int step = 0; step < kMaxAncestorSteps && !up.isEmpty(); ++step) {
            const SceneNodePtr ancestor = scene->node(up);
            if (!ancestor)
                break;
            openForActive.insert(up);
            up = ancestor->parentId;
        }
    }
    const bool reconciled = reconcileChildren(nullptr, scene->roots());
    openForActive.clear();
    updating = false;
    // A failed pass leaves the rows partly patched. The rebuild throws them away, so no step of
    // the pass has to be undone.
    if (!reconciled) {
        rebuildTree();
        return;
    }
    if (scene->selectedIds().isEmpty() && tree->currentItem()) {
        // A rebuilt tree starts without a current item and only the selection gives it one.
        updating = true;
        tree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
        updating = false;
    }
    restoreScrollValue(scroll);
    syncSelectionFromScene();
    showTreeOrHint();
}

// Runs the recursive pass from the given parent and owns the pool for its whole length. Returns
// false when the budget ran out or a move was refused; the caller must then rebuild.
bool SceneTreePanel::reconcileChildren(QTreeWidgetItem *parent, const QList<SceneNodePtr> &nodes)
{
    // Items taken out because their node lives on under another parent; they are picked up
    // again through itemsById when that parent is reached.
    QList<QTreeWidgetItem *> pool;
    int meshCount = 0;
    bool ok = reconcileChildrenInto(parent, nodes, pool, meshCount);
    // A pooled item that found a new parent is owned by the tree again and must be left alone. The
    // others are still detached, so nobody else would delete them.
    for (QTreeWidgetItem *item : std::as_const(pool)) {
        if (item->parent() || item->treeWidget())
            continue; // reused
        forgetItemSubtree(item);
        delete item;
    }
    return ok;
}

// Tries the stamp first, which settles the usual unchanged row without reading the id out of the
// item's data. When the stamp is missing or does not match, the ids decide.
bool SceneTreePanel::itemShowsNode(QTreeWidgetItem *item, const SceneNodePtr &node) const
{
    const auto stamp = stamps.constFind(item);
    if (stamp != stamps.cend() && stamp->isOf(node))
        return true;
    return itemNodeId(item) == node->id;
}

// Makes the rows under parent match nodes, in order, and recurses into each reused item. Rows
// before position are final. With rows A B C D and nodes A C D, B is taken out at row 1 and C
// moves up into its place. With nodes A D B C, row B is still wanted, so D is fetched from row 3
// and put in front of it, after which B and C match as they stand. Null nodes are skipped and take
// no row.
bool SceneTreePanel::reconcileChildrenInto(QTreeWidgetItem *parent,
                                           const QList<SceneNodePtr> &nodes,
                                           QList<QTreeWidgetItem *> &pool, int &meshCount)
{
    QSet<QString> wanted; // ids of `nodes`, filled at the first mismatch only
    int position = 0;
    for (const SceneNodePtr &node : nodes) {
        if (!node)
            continue;
        QTreeWidgetItem *current = position < childCountOf(tree, parent)
                                       ? childItemAt(tree, parent, position) : nullptr;
        // Items of nodes that left this parent go first: removed nodes for good, moved ones
        // into the pool.
        while (current && !itemShowsNode(current, node)) {
            // Passing over a mismatching row costs one unit and placing an item costs another. In
            // the example of D put before B that makes two, while rows that match are free.
            if (--patchBudget < 0)
                return false;
            if (wanted.isEmpty())
                for (const SceneNodePtr &n : nodes)
                    if (n)
                        wanted.insert(n->id);
            // The row belongs to another node of this same parent. It stays where it is and the
            // missing item is placed before it, instead of being taken out and put back.
            if (wanted.contains(itemNodeId(current)))
                break;
            QTreeWidgetItem *gone = parent ? parent->takeChild(position)
                                           : tree->takeTopLevelItem(position);
            // A node that the scene still knows has moved elsewhere, so its item is kept for
            // reuse. Otherwise the item is forgotten before it is deleted, since forgetting needs
            // its id and its children. A child whose node lives on goes with it and is built anew
            // under its new parent.
            if (scene->node(itemNodeId(gone))) {
                pool.append(gone);
            } else {
                forgetItemSubtree(gone);
                delete gone;
            }
            current = position < childCountOf(tree, parent)
                          ? childItemAt(tree, parent, position) : nullptr;
        }
        QTreeWidgetItem *item = current;
        if (!current || !itemShowsNode(current, node)) {
            if (--patchBudget < 0)
                return false;
            // The item may be in the pool, further down under this parent, or still under another
            // parent that has not been reached yet. In the last case that parent simply finds one
            // row fewer.
            item = itemsById.value(node->id);
            if (item) {
                // Moving an ancestor of the branch being filled would tear it out of the tree.
                // Items of nodes that left a parent are pooled before this point, so this
                // only guards against a damaged tree; a rebuild is always right.
                if (isSelfOrAncestor(item, parent))
                    return false;
                takeFromParent(tree, item);
            } else {
                int subtreeMeshes = 0;
                // The subtree is built complete while detached, so there is nothing to reconcile
                // below it and the loop goes straight on to the next node. Expansion is applied
                // after the insertion because it is state of the view, which a detached item does
                // not have.
                item = buildItemSubtree(node, &subtreeMeshes);
                insertUnder(tree, parent, position, item);
                applyExpansionToSubtree(item);
                meshCount += subtreeMeshes;
                ++position;
                continue;
            }
            insertUnder(tree, parent, position, item);
        }
        // Children come first: the group tool tip needs the mesh count of the finished subtree,
        // and applyExpansion looks at the child count. A group holding one mesh with faces and a
        // subgroup with two such meshes ends up with 1 + 2 = 3.
        int subtreeMeshes = 0;
        if (!reconcileChildrenInto(item, node->children, pool, subtreeMeshes))
            return false;
        subtreeMeshes += countsAsMesh(*node) ? 1 : 0;
        applyNodeData(item, node, subtreeMeshes);
        applyExpansion(item);
        meshCount += subtreeMeshes;
        ++position;
    }
    // What is left belongs to nodes that are gone or live elsewhere.
    if (childCountOf(tree, parent) > position && --patchBudget < 0)
        return false;
    // position is still 0 when nodes holds no usable entry, so the parent must end up without
    // rows.
    if (position == 0 && childCountOf(tree, parent) > 0) {
        // All of them: one removal instead of one per row.
        QTreeWidgetItem *holder = parent ? parent : tree->invisibleRootItem();
        for (QTreeWidgetItem *extra : holder->takeChildren()) {
            if (scene->node(itemNodeId(extra))) {
                pool.append(extra);
            } else {
                forgetItemSubtree(extra);
                delete extra;
            }
        }
    }
    // The index stays the same because the rows below move up after a removal. With five rows and
    // position 2, three removals at row 2 leave the first two.
    while (childCountOf(tree, parent) > position) {
        QTreeWidgetItem *extra = parent ? parent->takeChild(position)
                                        : tree->takeTopLevelItem(position);
        if (scene->node(itemNodeId(extra))) {
            pool.append(extra);
        } else {
            forgetItemSubtree(extra);
            delete extra;
        }
    }
    return true;
}

void SceneTreePanel::forgetItemSubtree(QTreeWidgetItem *item)
{
    stamps.remove(item);
    const QString id = itemNodeId(item);
    auto it = itemsById.find(id);
    // The id may already belong to a newer item. When a node goes into a freshly built group,
    // buildItemSubtree maps its id to a new item while the old one still waits in the pool.
    // Erasing without this check would lose the new entry.
    if (it != itemsById.end() && it.value() == item)
        itemsById.erase(it);
    for (int i = 0; i < item->childCount(); ++i)
        forgetItemSubtree(item->child(i));
}

// Builds the items for a node and its descendants outside the tree and returns the top one, which
// the caller must insert. Being detached, the items emit no itemChanged, so the stamps written on
// the way stay in place. The mesh total is added to *meshCount, not assigned, so siblings add up;
// null means that the caller does not need it.
QTreeWidgetItem *SceneTreePanel::buildItemSubtree(const SceneNodePtr &node, int *meshCount)
{
    auto *item = new QTreeWidgetItem;
    item->setData(0, NodeIdRole, node->id);
    itemsById.insert(node->id, item);
    QList<QTreeWidgetItem *> children;
    children.reserve(node->children.size());
    int subtreeMeshes = countsAsMesh(*node) ? 1 : 0;
    for (const SceneNodePtr &child : node->children)
        if (child)
            children.append(buildItemSubtree(child, &subtreeMeshes));
    item->addChildren(children);
    applyNodeData(item, node, subtreeMeshes);
    if (meshCount)
        *meshCount += subtreeMeshes;
    return item;
}

void SceneTreePanel::applyNodeData(QTreeWidgetItem *item, const SceneNodePtr &nodePtr,
                                   int meshCount)
{
    const SceneNode &node = *nodePtr;
    // Everything below follows from these; an item whose stamp matches is up to date.
    const bool active = scene && node.id == scene->activeId();
    // Badge, mesh count and active flag are stamped beside the revision because they derive from
    // other nodes or from the scene, not from this node alone.
    const int badge = badgeOf(node.id);
    ItemStamp &stored = stamps[item];
    if (stored.matches(nodePtr, node.revision, badge, meshCount, active))
        return;
    // The reference must not be used after this point. A write below to an item in the tree emits
    // itemChanged, and onItemChanged then removes this very entry while updating is set.
    stored = ItemStamp{nodePtr, node.revision, badge, meshCount, active};

    // Values are compared before they are written, here and in most steps below, so that an
    // unchanged item causes no change signal and no repaint.
    if (item->text(0) != node.name)
        item->setText(0, node.name);
    const Qt::ItemFlags flags = item->flags() | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    if (item->flags() != flags)
        item->setFlags(flags);
    const Qt::CheckState visible = node.visible ? Qt::Checked : Qt::Unchecked;
    const Qt::CheckState locked = node.locked ? Qt::Checked : Qt::Unchecked;
    // Missing check data also reads as Qt::Unchecked. Without the isNull test an unlocked or
    // hidden node would look up to date on a new item and its check box would not appear.
    if (item->data(1, Qt::CheckStateRole).isNull() || item->checkState(1) != visible)
        item->setCheckState(1, visible);
    if (item->data(2, Qt::CheckStateRole).isNull() || item->checkState(2) != locked)
        item->setCheckState(2, locked);
    const QString tip = toolTipFor(node, meshCount);
    if (item->toolTip(0) != tip)
        item->setToolTip(0, tip);
    const QIcon icon = iconFor(node);
    const QVariant shownIcon = item->data(0, Qt::DecorationRole);
    // iconFor hands out copies from its cache, and copies of a QIcon share their cache key. Equal
    // keys therefore mean that the same picture is already shown.
    if (!shownIcon.isValid() || shownIcon.value<QIcon>().cacheKey() != icon.cacheKey())
        item->setIcon(0, icon);
    item->setData(0, ActiveRole, active);
    // Remembered so that syncSelectionFromScene knows which item to unmark when another node
    // becomes active.
    if (active)
        markedActiveId = node.id;
    const QVariant foreground = item->data(0, Qt::ForegroundRole);
    if (node.locked) {
        if (foreground.value<QBrush>() != QBrush(kLockedForeground))
            item->setForeground(0, QBrush(kLockedForeground));
    } else if (foreground.isValid()) {
        // An invalid variant removes the colour, so the item falls back to the view's own text
        // colour.
        item->setData(0, Qt::ForegroundRole, QVariant());
    }
}

void SceneTreePanel::applyExpansionToSubtree(QTreeWidgetItem *item)
{
    for (int i = 0; i < item->childCount(); ++i)
        applyExpansionToSubtree(item->child(i));
    applyExpansion(item);
}

void SceneTreePanel::applyExpansion(QTreeWidgetItem *item)
{
    // Expansion only shows on items with children; leaves are left alone.
    if (item->childCount() == 0)
        return;
    // Branches holding the active node are opened by the selection sync that follows; leaving
    // them open here spares a close-and-open animation on every structure change.
    const QString id = itemNodeId(item);
    // collapsedIds is only read here. A group that the user closed stays open while it holds the
    // active node, and the next structure update after the active node has left closes it again.
    const bool expanded = !collapsedIds.contains(id) || openForActive.contains(id);
    if (item->isExpanded() != expanded)
        item->setExpanded(expanded);
}

void SceneTreePanel::recomputeBooleanMarks()
{
    booleanOwners.clear();
    booleanTargets.clear();
    if (!scene)
        return;
    for (const SceneNodePtr &node : scene->allNodes()) {
        for (const ModifierInstance &modifier : node->modifiers) {
            if (modifier.type != QLatin1String("mod.boolean"))
                continue;
            // If A has such a modifier pointing at B, A becomes an owner and B a target. A
            // modifier without a target marks neither of them.
            const QString target = modifier.params.value(QStringLiteral("otherNode")).toString();
            if (target.isEmpty())
                continue;
            booleanOwners.insert(node->id);
            booleanTargets.insert(target);
        }
    }
}

QString SceneTreePanel::toolTipFor(const SceneNode &node, int meshCount) const
{
    QString tip = node.kind == NodeKind::Mesh
                      ? QStringLiteral("网格 · %1 顶点 · %2 面")
                            .arg(node.mesh.positions.size())
                            .arg(node.mesh.faces.size())
                      : QStringLiteral("组 · %1 个网格").arg(meshCount);
    if (booleanOwners.contains(node.id))
        tip += QStringLiteral("\n布尔修改器：用另一个对象的求值结果做裁剪");
    if (booleanTargets.contains(node.id))
        tip += QStringLiteral("\n被其他对象引用为布尔目标");
    return tip;
}

int SceneTreePanel::badgeOf(const QString &id) const
{
    // Targets are recorded together with an owner, so no owners means no targets either and both
    // lookups can be skipped.
    if (booleanOwners.isEmpty())
        return NoBadge;
    // A node that is both owner and target shows the owner badge.
    return booleanOwners.contains(id)    ? OwnerBadge
           : booleanTargets.contains(id) ? TargetBadge
                                         : NoBadge;
}

QIcon SceneTreePanel::iconFor(const SceneNode &node)
{
    const Badge badge = Badge(badgeOf(node.id));
    // Four slots per kind leave room for the badge values 0 to 2 without overlap. Kind value 1
    // with TargetBadge gives 1 * 4 + 2 = 6.
    const int key = int(node.kind) * 4 + int(badge);
    auto it = iconCache.find(key);
    if (it == iconCache.end())
        it = iconCache.insert(key, paintKindIcon(node.kind, badge));
    return it.value();
}

void SceneTreePanel::showTreeOrHint()
{
    const bool empty = tree->topLevelItemCount() == 0;
    tree->setVisible(!empty);
    emptyLabel->setVisible(empty);
}

int SceneTreePanel::scrollValue() const
{
    const QScrollBar *bar = tree->verticalScrollBar();
    return bar ? bar->value() : 0;
}

void SceneTreePanel::restoreScrollValue(int value)
{
    QScrollBar *bar = tree->verticalScrollBar();
    // A tree that stood at the top needs no restoring, which also saves the forced layout below.
    if (!bar || value <= 0)
        return;
    // The range follows the item layout, which the view otherwise delays to the next event.
    tree->doItemsLayout();
    // The scroll bar clamps the value to its range, so a tree that became shorter ends up at its
    // last rows.
    bar->setValue(value);
}

void SceneTreePanel::refreshItem(const QString &id)
{
    // While a structure update is pending, it writes every item anyway.
    if (!scene || structureDirty)
        return;
    const SceneNodePtr node = scene->node(id);
    QTreeWidgetItem *item = findItem(id);
    if (!node || !item)
        return;
    // If the signal arrives while updating is already set, putting back the former value instead
    // of false keeps the outer guard up.
    const bool wasUpdating = updating;
    updating = true;
    if (item->text(0) != node->name)
        item->setText(0, node->name);
    item->setCheckState(1, node->visible ? Qt::Checked : Qt::Unchecked);
    item->setCheckState(2, node->locked ? Qt::Checked : Qt::Unchecked);
    item->setForeground(0, QBrush(node->locked ? kLockedForeground : kNormalForeground));
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    updating = wasUpdating;
}

// ---- selection -------------------------------------------------------------------------------

void SceneTreePanel::syncSelectionFromScene()
{
    // With a structure update pending, items may be missing or stand in the wrong place. That
    // update runs this sync itself once the rows are right.
    if (updating || !scene || structureDirty)
        return;
    updating = true;
    QItemSelectionModel *model = tree->selectionModel();
    // One selection change for the whole set, with neighbouring rows joined into one range: the
    // selection model compares ranges pairwise, so thousands of one-row ranges cost seconds.
    struct Row {
        const QTreeWidgetItem *parent;
        int row;
        QModelIndex index;
    };
    // Selected rows 2, 3, 4 and 7 under one parent become two ranges, 2 to 4 and 7 alone. Ids
    // without an item are left out.
    QList<Row> rows;
    rows.reserve(scene->selectedIds().size());
    for (const QString &id : scene->selectedIds())
        if (QTreeWidgetItem *item = itemsById.value(id)) {
            const QModelIndex index = tree->indexFromItem(item, 0);
            rows.append({item->parent(), index.row(), index});
        }
    // Sorting by parent and then by row puts neighbours side by side for the merge below.
    // std::less is used because a plain < on pointers to unrelated objects has no guaranteed
    // order.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.parent != b.parent ? std::less<const QTreeWidgetItem *>()(a.parent, b.parent)
                                    : a.row < b.row;
    });
    QItemSelection selection;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype last = i;
        while (last + 1 < rows.size() && rows[last + 1].parent == rows[i].parent
               && rows[last + 1].row == rows[last].row + 1)
            ++last;
        selection.append(QItemSelectionRange(rows[i].index, rows[last].index));
        i = last + 1;
    }
    // Replaces the old selection in one step, and the Rows flag widens each range to all three
    // columns. An empty selection leaves nothing selected.
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Only the previously marked item and the active one can change their mark.
    const QString activeId = scene->activeId();
    if (markedActiveId != activeId) {
        setActiveMark(markedActiveId, false);
        markedActiveId = activeId;
    }
    setActiveMark(activeId, true);

    // The active node gets the focus and is selected even if it is not among the selected ids.
    // Without an item for it, the first selected item becomes current. NoUpdate moves the current
    // item without touching the selection just made.
    QTreeWidgetItem *focus = activeId.isEmpty() ? nullptr : itemsById.value(activeId);
    if (focus) {
        tree->setCurrentItem(focus, 0, QItemSelectionModel::NoUpdate);
        if (!focus->isSelected())
            focus->setSelected(true);
    } else {
        const QList<QTreeWidgetItem *> selected = tree->selectedItems();
        if (!selected.isEmpty()) {
            focus = selected.first();
            tree->setCurrentItem(focus, 0, QItemSelectionModel::NoUpdate);
        }
    }
    // Opens the ancestors so that the focused row can be seen. updating is still set, so groups
    // the user closed stay recorded in collapsedIds.
    for (QTreeWidgetItem *up = focus ? focus->parent() : nullptr; up; up = up->parent())
        if (!up->isExpanded())
            up->setExpanded(true);
    updating = false;
}

void SceneTreePanel::setActiveMark(const QString &id, bool active)
{
    QTreeWidgetItem *item = id.isEmpty() ? nullptr : itemsById.value(id);
    if (!item)
        return;
    item->setData(0, ActiveRole, active);
    // Looked up after the write, not before: setData can run onItemChanged, which removes the
    // stamp while updating is set. If the entry is still there, it must follow the mark, or
    // applyNodeData would compare against an old state.
    auto stamp = stamps.find(item);
    if (stamp != stamps.end())
        stamp->active = active;
}

void SceneTreePanel::onTreeSelectionChanged()
{
    if (updating || !scene)
        return;
    QSet<QString> ids;
    for (QTreeWidgetItem *item : tree->selectedItems()) {
        const QString id = itemNodeId(item);
        if (!id.isEmpty())
            ids.insert(id);
    }
    // The current row becomes active if it is selected. With A and B selected, Ctrl-clicking B
    // away leaves B current but only A selected, so A becomes active. With several candidates the
    // pick is arbitrary, as a QSet has no fixed order.
    const QString currentId = itemNodeId(tree->currentItem());
    QString activeId;
    if (ids.contains(currentId))
        activeId = currentId;
    else if (!ids.isEmpty())
        activeId = *ids.cbegin();
    else
        activeId = currentId;
    // Scene signals raised by this call find updating set and do not start a sync of their own.
    // One sync follows explicitly once the scene has settled.
    updating = true;
    scene->setSelectedNodes(ids, activeId);
    updating = false;
    syncSelectionFromScene();
}

// ---- edits -----------------------------------------------------------------------------------

void SceneTreePanel::onItemChanged(QTreeWidgetItem *item, int column)
{
    // The panel's own writes to items in the tree arrive here as well. Losing the stamp then just
    // makes the next structure update compare that item's fields again.
    if (updating && item) {
        // An editor committing while the panel rewrites the tree (the current item moved
        // under it) is dropped; the item is marked so the next update writes it again.
        stamps.remove(item);
        return;
    }
    if (updating || !item || !scene || !undoStack)
        return;
    const QString id = itemNodeId(item);
    const SceneNodePtr node = scene->node(id);
    if (!node)
        return;
    if (column == 0) {
        const QString newName = item->text(0).trimmed();
        // A blank name or one that differs only in outer spaces makes no undo step. Typing " Cube
        // " for Cube puts Cube back into the cell, with updating set so that the correction is not
        // taken for another edit.
        if (newName.isEmpty() || newName == node->name) {
            updating = true;
            item->setText(0, node->name);
            updating = false;
            return;
        }
        undoStack->push(new RenameNodeCommand(scene, id, newName));
    } else if (column == 1) {
        const bool checked = item->checkState(1) == Qt::Checked;
        // Compared with the node, so a change signal for this column that leaves the check mark as
        // it was adds nothing to the undo stack.
        if (checked != node->visible)
            undoStack->push(new SetNodeVisibleCommand(scene, id, checked));
    } else if (column == 2) {
        const bool checked = item->checkState(2) == Qt::Checked;
        if (checked != node->locked)
            undoStack->push(new SetNodeLockedCommand(scene, id, checked));
    }
}

// Returns the ids of the selected nodes that are not locked. Duplicate, delete and group work from
// this list, so locked nodes stay out of all three; an empty list can mean that everything
// selected is locked.
QStringList SceneTreePanel::editableSelection() const
{
    QStringList ids;
    if (!scene)
        return ids;
    for (const SceneNodePtr &node : scene->selectedNodes())
        if (!node->locked)
            ids.append(node->id);
    return ids;
}

void SceneTreePanel::duplicateSelectedObjects()
{
    flushStructureUpdate();
    if (!scene || !undoStack)
        return;
    const QStringList ids = editableSelection();
    if (ids.isEmpty()) {
        emit statusMessage(QStringLiteral("没有可复制的对象（锁定对象不会被复制）"));
        return;
    }
    undoStack->push(new DuplicateNodesCommand(scene, ids));
    emit statusMessage(QStringLiteral("已复制 %1 个对象，可 Ctrl+Z 撤销").arg(ids.size()));
}

void SceneTreePanel::deleteSelectedObjects()
{
    flushStructureUpdate();
    if (!scene || !undoStack)
        return;
    const QStringList ids = editableSelection();
    if (ids.isEmpty()) {
        emit statusMessage(QStringLiteral("没有可删除的对象（锁定对象不会被删除）"));
        return;
    }
    undoStack->push(new RemoveNodesCommand(scene, ids, QStringLiteral("删除对象")));
    emit statusMessage(QStringLiteral("已删除 %1 个对象，可 Ctrl+Z 撤销").arg(ids.size()));
}

void SceneTreePanel::groupSelectedObjects()
{
    flushStructureUpdate();
    if (!scene || !undoStack)
        return;
    const QStringList ids = editableSelection();
    const QSet<QString> idSet(ids.cbegin(), ids.cend());
    // Nodes under another grouped node travel with it.
    QStringList kept;
    for (const QString &id : ids) {
        const SceneNodePtr node = scene->node(id);
        if (!node)
            continue;
        // If G and its child C are both selected, the walk up from C finds G and only G is kept,
        // so C stays inside G. A locked ancestor is not in the set, so its unlocked child is kept
        // and moved on its own.
        bool underGrouped = false;
        QString up = node->parentId;
        for (int step = 0; step < kMaxAncestorSteps && !up.isEmpty(); ++step) {
            if (idSet.contains(up)) {
                underGrouped = true;
                break;
            }
            const SceneNodePtr ancestor = scene->node(up);
            if (!ancestor)
                break;
            up = ancestor->parentId;
        }
        if (!underGrouped)
            kept.append(id);
    }
    if (kept.isEmpty())
        return;

    SceneNodePtr group = scene->makeGroup(QStringLiteral("组"), QString());
    const QString groupId = group->id;
    // The macro joins creation and moves into a single undo step. Both ends must be reached, so
    // there is no return between them.
    undoStack->beginMacro(QStringLiteral("编组"));
    // The group goes in first because the commands that follow name it as the new parent by its
    // id.
    undoStack->push(new AddNodeCommand(scene, group, QString(), -1, false,
                                       QStringLiteral("创建组")));
    // Pushing a command runs it at once, so each id is looked up again before its own move.
    for (const QString &id : std::as_const(kept))
        if (scene->node(id))
            undoStack->push(new ReparentNodeCommand(scene, id, groupId, -1,
                                                    QStringLiteral("移入组")));
    undoStack->endMacro();
    scene->setSelectedNodes({groupId}, groupId);
    emit statusMessage(QStringLiteral("已编组 %1 个对象").arg(kept.size()));
}

void SceneTreePanel::renameCurrentObject()
{
    // Brings the tree up to date first, so that the editor opens on a row a waiting update will
    // not move or delete. The new name comes back through onItemChanged.
    flushStructureUpdate();
    if (QTreeWidgetItem *item = tree->currentItem())
        tree->editItem(item, 0);
}

namespace {

// One macro that flips a flag on every selected node: all set → all cleared, else all set.
template <typename Command>
void toggleFlag(Scene *scene, QUndoStack *undoStack, bool SceneNode::*flag,
                const QString &clearText, const QString &setText)
{
    if (!scene || !undoStack)
        return;
    const QList<SceneNodePtr> nodes = scene->selectedNodes();
    // Stopping here matters because a macro without commands would still leave an empty step on
    // the undo stack.
    if (nodes.isEmpty())
        return;
    // With two visible nodes and a hidden one this is false, so all three are set visible; the
    // next call finds them all set and hides them. Locked nodes take part, as they could not be
    // unlocked from here otherwise.
    const bool allSet = std::all_of(nodes.cbegin(), nodes.cend(),
                                    [flag](const SceneNodePtr &n) { return (*n).*flag; });
    undoStack->beginMacro(allSet ? clearText : setText);
    for (const SceneNodePtr &node : nodes)
        undoStack->push(new Command(scene, node->id, !allSet));
    undoStack->endMacro();
}

} // namespace

void SceneTreePanel::toggleVisibilityForSelection()
{
    flushStructureUpdate();
    toggleFlag<SetNodeVisibleCommand>(scene, undoStack, &SceneNode::visible,
                                      QStringLiteral("隐藏对象"), QStringLiteral("显示对象"));
}

void SceneTreePanel::toggleLockForSelection()
{
    flushStructureUpdate();
    toggleFlag<SetNodeLockedCommand>(scene, undoStack, &SceneNode::locked,
                                     QStringLiteral("解锁对象"), QStringLiteral("锁定对象"));
}

void SceneTreePanel::showContextMenu(const QPoint &pos)
{
    // The position must be looked up in rows that match the scene, so a waiting update is applied
    // before itemAt.
    flushStructureUpdate();
    // A click on a row that is already selected leaves the selection alone, so the menu entries
    // act on the whole of it.
    if (QTreeWidgetItem *item = tree->itemAt(pos); item && !item->isSelected()) {
        tree->clearSelection();
        item->setSelected(true);
        tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menu.sceneTree"));
    // The menu is the context of the connections, so they end with it. It lives on the stack,
    // which works because exec returns only after the menu has closed.
    auto add = [&menu](const char *name, const QString &text, auto slot) {
        QAction *action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, &menu, slot);
    };
    add("action.sceneTree.rename", QStringLiteral("重命名"), [this] { renameCurrentObject(); });
    add("action.sceneTree.duplicate", QStringLiteral("复制"),
        [this] { duplicateSelectedObjects(); });
    add("action.sceneTree.delete", QStringLiteral("删除"), [this] { deleteSelectedObjects(); });
    add("action.sceneTree.group", QStringLiteral("编组"), [this] { groupSelectedObjects(); });
    menu.addSeparator();
    add("action.sceneTree.toggleVisible", QStringLiteral("显示 / 隐藏"),
        [this] { toggleVisibilityForSelection(); });
    add("action.sceneTree.toggleLock", QStringLiteral("锁定 / 解锁"),
        [this] { toggleLockForSelection(); });
    menu.addSeparator();
    // The set is emptied by hand instead of relying on a signal per row. Otherwise the next
    // rebuild could close those groups again.
    add("action.sceneTree.expandAll", QStringLiteral("全部展开"), [this] {
        collapsedIds.clear();
        tree->expandAll();
    });
    add("action.sceneTree.collapseAll", QStringLiteral("全部折叠"), [this] {
        tree->collapseAll();
        // Runs after the collapse because it reads the new state. Leaves are skipped, as expansion
        // has no meaning for them.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->childCount() > 0 && !(*it)->isExpanded())
                collapsedIds.insert(itemNodeId(*it));
    });
    menu.exec(tree->viewport()->mapToGlobal(pos));
}

// ---- lookups ---------------------------------------------------------------------------------

QTreeWidgetItem *SceneTreePanel::findItem(const QString &id) const
{
    // The map answers directly in the normal case. The walk over the whole tree is a fallback
    // whose cost grows with the number of items.
    if (QTreeWidgetItem *item = itemsById.value(id))
        return item;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (itemNodeId(*it) == id)
            return *it;
    return nullptr;
}

// A null item gives an empty id, so callers can pass currentItem() without checking it first.
QString SceneTreePanel::itemNodeId(QTreeWidgetItem *item) const
{
    return item ? item->data(0, NodeIdRole).toString() : QString();
}

} // namespace kr

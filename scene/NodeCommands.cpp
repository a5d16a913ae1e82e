/*
 * Redo and undo steps for edits of the scene's node tree and of single node properties.
 * Constructors only read the scene and record the old state; the first change comes with redo,
 * which QUndoStack calls when a command is pushed. Tree commands hold their nodes by shared
 * pointer, so undo and redo move the same objects in and out through the Scene's own addNode and
 * detachNode. Property commands look the node up by id on each run, write the field and then
 * notify the scene. Positions of -1, from childIndex or set directly, mean "append" once they
 * reach the scene.
 */
#include "scene/NodeCommands.h"

#include <algorithm>
#include <climits>

namespace kr {

namespace {

// Upper bound on the ancestor walk of topLevelSelection.
constexpr int kMaxAncestorSteps = 4096;

// The node object itself is registered (not merely another node with the same id).
bool isRegistered(const Scene *scene, const SceneNodePtr &node)
{
    // The null test must come first because node->id is read next. A null node gives false, so a
    // caller that negates the result needs its own null check before inserting.
    return node && scene->node(node->id) == node;
}

// Ids that no longer resolve are dropped, and a vanished active node becomes "no active node".
// Callers run this after putting nodes back or taking them out, since it judges by what is
// registered at that moment. The scene must not be null.
void restoreSelection(Scene *scene, const QSet<QString> &ids, const QString &active)
{
    QSet<QString> kept;
    for (const QString &id : ids)
        if (scene->node(id))
            kept.insert(id);
    scene->setSelectedNodes(kept, scene->node(active) ? active : QString());
}

} // namespace

// Each id is tested by walking up its parents. With a group G that holds A, the ids [A, G] give
// [G]: A is dropped although it comes first, because the whole list is known before the walk
// starts.
QList<SceneNodePtr> topLevelSelection(const Scene *scene, const QStringList &ids)
{
    QList<SceneNodePtr> result;
    if (!scene)
        return result;
    // The set answers "is this ancestor given?" quickly, while the loop runs over the list to keep
    // the caller's order.
    const QSet<QString> given(ids.cbegin(), ids.cend());
    QSet<QString> taken;
    for (const QString &id : ids) {
        const SceneNodePtr node = scene->node(id);
        if (!node || taken.contains(id))
            continue;
        bool underGiven = false;
        QString current = node->parentId;
        // The walk ends at a root, at an unregistered ancestor or at the step limit, which also
        // ends a circular parent chain.
        for (int step = 0; step < kMaxAncestorSteps && !current.isEmpty(); ++step) {
            const SceneNodePtr ancestor = scene->node(current);
            if (!ancestor)
                break;
            if (given.contains(current)) {
                underGiven = true;
                break;
            }
            current = ancestor->parentId;
        }
        if (underGiven)
            continue;
        taken.insert(id);
        result.append(node);
    }
    return result;
}

// The index equals the number of siblings before the node, which is what addNode and reparentNode
// need to put it back after it has been taken out.
int childIndex(const Scene *scene, const SceneNode &node)
{
    if (!scene)
        return -1;
    const QList<SceneNodePtr> *list = &scene->roots();
    if (!node.parentId.isEmpty()) {
        const SceneNodePtr parent = scene->node(node.parentId);
        if (!parent)
            return -1;
        list = &parent->children;
    }
    for (qsizetype i = 0; i < list->size(); ++i)
        if (list->at(i)->id == node.id)
            return int(i);
    return -1;
}

// The copy is a free-standing tree: nothing is registered until addNode takes it, and addNode may
// replace an id that was taken in the meantime. Null children are left out.
SceneNodePtr cloneTree(const Scene *scene, const SceneNode &node)
{
    if (!scene)
        return {};
    auto copy = std::make_shared<SceneNode>();
    copy->id = scene->newId(node.kind == NodeKind::Group ? QStringLiteral("group")
                                                         : QStringLiteral("mesh"));
    copy->name = node.name;
    copy->kind = node.kind;
    copy->transform = node.transform;
    copy->visible = node.visible;
    copy->locked = node.locked;
    copy->color = node.color;
    copy->mesh = node.mesh;
    // Stack entries keep their ids and parameters, node references included.
    copy->modifiers = node.modifiers;
    copy->parentId = node.parentId;
    copy->revision = 1;
    copy->meshRevision = 1;
    copy->children.reserve(node.children.size());
    for (const SceneNodePtr &child : node.children) {
        if (!child)
            continue;
        SceneNodePtr childCopy = cloneTree(scene, *child);
        // The recursion has copied the source's parentId, which still names the original parent,
        // so it is overwritten here. The scene is known to be non-null at this depth, so childCopy
        // is never null.
        childCopy->parentId = copy->id;
        copy->children.append(childCopy);
    }
    return copy;
}

// ---- AddNodeCommand ----------------------------------------------------------------------------

AddNodeCommand::AddNodeCommand(Scene *scene, SceneNodePtr node, const QString &parentId,
                               int index, bool select, const QString &text)
    : m_scene(scene), m_node(std::move(node)), m_parentId(parentId), m_index(index),
      m_select(select)
{
    setText(text);
}

void AddNodeCommand::redo()
{
    if (!m_scene || !m_node)
        return;
    // Insertion is skipped when this object is already in the tree. addNode may give the node
    // another id, which is why the selection below reads m_node->id afterwards.
    if (!isRegistered(m_scene, m_node))
        m_scene->addNode(m_node, m_parentId, m_index);
    if (m_select && isRegistered(m_scene, m_node))
        m_scene->setSelectedNodes({m_node->id}, m_node->id);
}

void AddNodeCommand::undo()
{
    if (!m_scene || !isRegistered(m_scene, m_node))
        return;
    // Detaching by id is correct only because the check above proved that the id belongs to this
    // very object. m_node keeps the subtree alive for a later redo; the earlier selection is not
    // brought back.
    m_scene->detachNode(m_node->id);
}

// ---- RemoveNodesCommand ------------------------------------------------------------------------

RemoveNodesCommand::RemoveNodesCommand(Scene *scene, const QStringList &ids, const QString &text)
    : m_scene(scene)
{
    setText(text);
    if (!m_scene)
        return;
    // The selection must be saved now, because detachNode in redo removes the detached ids from
    // it.
    m_savedSelection = m_scene->selectedIds();
    m_savedActive = m_scene->activeId();
    // All positions are recorded while the sibling lists are still complete. Removing A and C from
    // the roots [A, B, C] records 0 and 2, not 0 and 1.
    for (const SceneNodePtr &node : topLevelSelection(m_scene, ids))
        m_entries.append({node, node->parentId, childIndex(m_scene, *node)});
}

void RemoveNodesCommand::redo()
{
    if (!m_scene)
        return;
    for (const Entry &entry : std::as_const(m_entries))
        if (isRegistered(m_scene, entry.node))
            m_scene->detachNode(entry.node->id);
}

void RemoveNodesCommand::undo()
{
    if (!m_scene)
        return;
    // Siblings go back in ascending order of their recorded positions: each then finds all
    // its earlier siblings in place, whatever order the ids were given in.
    QList<int> order(m_entries.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        // An unknown position sorts last. Such a node is appended, and doing that early would
        // occupy a place that the recorded positions of its siblings count on. Entries of
        // different parents are sorted together, which does no harm since only the order within
        // one list matters.
        const int ia = m_entries.at(a).index < 0 ? INT_MAX : m_entries.at(a).index;
        const int ib = m_entries.at(b).index < 0 ? INT_MAX : m_entries.at(b).index;
        return ia < ib;
    });
    for (int i : std::as_const(order)) {
        const Entry &entry = m_entries.at(i);
        if (entry.node && !isRegistered(m_scene, entry.node))
            m_scene->addNode(entry.node, entry.parentId, entry.index);
    }
    // This has to follow the insertions, because restoreSelection drops ids that are not
    // registered.
    restoreSelection(m_scene, m_savedSelection, m_savedActive);
}

// ---- DuplicateNodesCommand ---------------------------------------------------------------------

DuplicateNodesCommand::DuplicateNodesCommand(Scene *scene, const QStringList &ids)
    : m_scene(scene)
{
    if (m_scene) {
        m_savedSelection = m_scene->selectedIds();
        m_savedActive = m_scene->activeId();
        // The clones are built once, here, and redo inserts these same objects each time, so a
        // redo after an undo does not create new nodes.
        for (const SceneNodePtr &source : topLevelSelection(m_scene, ids)) {
            SceneNodePtr clone = cloneTree(m_scene, *source);
            // A source named "Box" gives "Box 副本", or "Box 副本 2" when that name is already in the
            // scene.
            clone->name = m_scene->uniqueNodeName(source->name + QStringLiteral(" 副本"));
            // The offset is added to the local position, so a rotated or scaled parent changes its
            // direction or length in the world. Only the top clone is moved; its descendants
            // follow through their parent.
            clone->transform.position.x += 0.45f;
            clone->transform.position.z += 0.25f;
            // The index -1 puts the clone at the end of its source's sibling list.
            m_clones.append({clone, source->parentId, -1});
            m_cloneIds.append(clone->id);
        }
    }
    setText(m_clones.size() > 1
                ? QStringLiteral("复制 %1 个对象").arg(m_clones.size())
                : QStringLiteral("复制对象"));
}

void DuplicateNodesCommand::redo()
{
    if (!m_scene)
        return;
    for (const CloneEntry &entry : std::as_const(m_clones))
        if (!isRegistered(m_scene, entry.node))
            m_scene->addNode(entry.node, entry.parentId, entry.index);
    if (m_clones.isEmpty())
        return;
    // Ids are read back from the nodes: insertion replaces an id that became taken.
    QSet<QString> ids;
    m_cloneIds.clear();
    for (const CloneEntry &entry : std::as_const(m_clones)) {
        ids.insert(entry.node->id);
        m_cloneIds.append(entry.node->id);
    }
    m_scene->setSelectedNodes(ids, m_clones.first().node->id);
}

void DuplicateNodesCommand::undo()
{
    if (!m_scene)
        return;
    for (const CloneEntry &entry : std::as_const(m_clones))
        if (isRegistered(m_scene, entry.node))
            m_scene->detachNode(entry.node->id);
    // Detaching has already pruned the clones from the selection; this brings back what was
    // selected when the command was built.
    restoreSelection(m_scene, m_savedSelection, m_savedActive);
}

// ---- ReparentNodeCommand -----------------------------------------------------------------------

ReparentNodeCommand::ReparentNodeCommand(Scene *scene, const QString &id,
                                         const QString &newParentId, int newIndex,
                                         const QString &text)
    : m_scene(scene), m_id(id), m_newParentId(newParentId), m_newIndex(newIndex)
{
    setText(text);
    if (!m_scene)
        return;
    // The old place is read before any move. For a missing node it stays at "root list, append".
    if (const SceneNodePtr node = m_scene->node(id)) {
        m_oldParentId = node->parentId;
        m_oldIndex = childIndex(m_scene, *node);
    }
}

void ReparentNodeCommand::redo()
{
    // The index counts the list without the node, as reparentNode removes before it inserts:
    // moving A to 2 within [A, B, C] gives [B, C, A].
    if (m_scene)
        m_scene->reparentNode(m_id, m_newParentId, m_newIndex);
}

void ReparentNodeCommand::undo()
{
    // Removing first makes the recorded index fit again: from [B, C, A], A is taken out and
    // inserted at 0, giving [A, B, C].
    if (m_scene)
        m_scene->reparentNode(m_id, m_oldParentId, m_oldIndex);
}

// ---- RenameNodeCommand -------------------------------------------------------------------------

RenameNodeCommand::RenameNodeCommand(Scene *scene, const QString &id, const QString &newName)
    : m_scene(scene), m_id(id)
{
    const SceneNodePtr node = m_scene ? m_scene->node(id) : SceneNodePtr();
    m_oldName = node ? node->name : QString();
    m_newName = newName.trimmed();
    if (m_newName.isEmpty())
        m_newName = m_oldName;
    setText(QStringLiteral("重命名：%1").arg(m_newName));
}

// The name is stored as it stands, without the uniqueness pass that new nodes get, so a rename can
// produce a name that another node already has.
void RenameNodeCommand::apply(const QString &name)
{
    if (!m_scene)
        return;
    const SceneNodePtr node = m_scene->node(m_id);
    if (!node)
        return;
    node->name = name;
    m_scene->notifyNodeChanged(m_id);
}

void RenameNodeCommand::redo()
{
    apply(m_newName);
}

void RenameNodeCommand::undo()
{
    apply(m_oldName);
}

// ---- SetNodeVisibleCommand ---------------------------------------------------------------------

SetNodeVisibleCommand::SetNodeVisibleCommand(Scene *scene, const QString &id, bool visible)
    : m_scene(scene), m_id(id), m_visible(visible)
{
    if (const SceneNodePtr node = m_scene ? m_scene->node(id) : SceneNodePtr())
        m_oldVisible = node->visible;
    setText(visible ? QStringLiteral("显示对象") : QStringLiteral("隐藏对象"));
}

// Writes only this node's flag. Children keep their own, so showing a hidden group again brings
// back the mix of shown and hidden children it had before.
void SetNodeVisibleCommand::apply(bool visible)
{
    if (!m_scene)
        return;
    const SceneNodePtr node = m_scene->node(m_id);
    if (!node)
        return;
    node->visible = visible;
    m_scene->notifyNodeChanged(m_id);
}

void SetNodeVisibleCommand::redo()
{
    apply(m_visible);
}

void SetNodeVisibleCommand::undo()
{
    apply(m_oldVisible);
}

// ---- SetNodeLockedCommand ----------------------------------------------------------------------

SetNodeLockedCommand::SetNodeLockedCommand(Scene *scene, const QString &id, bool locked)
    : m_scene(scene), m_id(id), m_locked(locked)
{
    if (const SceneNodePtr node = m_scene ? m_scene->node(id) : SceneNodePtr())
        m_oldLocked = node->locked;
    setText(locked ? QStringLiteral("锁定对象") : QStringLiteral("解锁对象"));
}

// The flag is set on this node alone; the flags of its descendants stay as they are.
void SetNodeLockedCommand::apply(bool locked)
{
    if (!m_scene)
        return;
    const SceneNodePtr node = m_scene->node(m_id);
    if (!node)
        return;
    node->locked = locked;
    m_scene->notifyNodeChanged(m_id);
}

void SetNodeLockedCommand::redo()
{
    apply(m_locked);
}

void SetNodeLockedCommand::undo()
{
    apply(m_oldLocked);
}

// ---- TransformNodesCommand ---------------------------------------------------------------------

TransformNodesCommand::TransformNodesCommand(Scene *scene, const QList<Entry> &entries,
                                             const QString &text)
    : m_scene(scene), m_entries(entries)
{
    setText(text);
}

// Transforms are matched by position, not by id, so they must come in the order of entries(). The
// scene is left untouched until the next redo.
void TransformNodesCommand::setAfterTransforms(const QList<Transform> &transforms)
{
    const qsizetype count = std::min(m_entries.size(), transforms.size());
    for (qsizetype i = 0; i < count; ++i)
        m_entries[i].after = transforms.at(i);
}

void TransformNodesCommand::apply(bool after)
{
    if (!m_scene)
        return;
    // A missing node is skipped and the rest still move. Each node is notified separately, so five
    // entries cause five nodeChanged signals.
    for (const Entry &entry : std::as_const(m_entries)) {
        const SceneNodePtr node = m_scene->node(entry.id);
        if (!node)
            continue;
        node->transform = after ? entry.after : entry.before;
        m_scene->notifyNodeChanged(entry.id);
    }
}

void TransformNodesCommand::redo()
{
    apply(true);
}

void TransformNodesCommand::undo()
{
    apply(false);
}

} // namespace kr

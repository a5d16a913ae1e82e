// Selection state of the scene: object selection with its active node, the component mode
// and the component selection of the edit target. Selection changes emit selectionChanged()
// only when something actually changed and never touch the document revision.
#include "scene/Scene.h"

namespace kr {

namespace {

// Tests a node before its children, so an ancestor wins over its descendants. The first hit ends
// the whole recursion; without a hit, found is left untouched.
bool findFirstIn(const SceneNodePtr &node, const QSet<QString> &ids, QString &found)
{
    if (ids.contains(node->id)) {
        found = node->id;
        return true;
    }
    for (const SceneNodePtr &child : node->children)
        if (findFirstIn(child, ids, found))
            return true;
    return false;
}

} // namespace

// Object leaves the switch through break and shares the final return with any value outside the
// four enumerators.
QString selectionModeName(SelectionMode mode)
{
    switch (mode) {
    case SelectionMode::Vertex:
        return QStringLiteral("点");
    case SelectionMode::Edge:
        return QStringLiteral("边");
    case SelectionMode::Face:
        return QStringLiteral("面");
    case SelectionMode::Object:
        break;
    }
    return QStringLiteral("对象");
}

// A QSet iterates in no stable order, so the pick is made by walking the tree: the same set on the
// same tree always gives the same id.
QString Scene::firstInTreeOrder(const QSet<QString> &ids) const
{
    QString found;
    if (ids.isEmpty())
        return found;
    for (const SceneNodePtr &root : m_roots)
        if (findFirstIn(root, ids, found))
            break;
    return found;
}

void Scene::setSelectedNodes(const QSet<QString> &ids, const QString &activeId)
{
    QSet<QString> kept;
    kept.reserve(ids.size());
    for (const QString &id : ids)
        if (m_registry.contains(id))
            kept.insert(id);

    // The active id must belong to the kept set. With ids {a, b} and activeId "c", "c" is cleared
    // here, and whichever of a and b comes first in the tree becomes active.
    QString active = activeId;
    if (!active.isEmpty() && !kept.contains(active))
        active.clear();
    if (active.isEmpty() && !kept.isEmpty())
        active = firstInTreeOrder(kept);

    // Compares the filtered and resolved values, not the arguments. Returning here also leaves the
    // component selection as it was.
    if (kept == m_selectedIds && active == m_activeId)
        return;
    m_selectedIds = kept;
    m_activeId = active;
    m_editSelection.clear();
    emit selectionChanged();
}

void Scene::selectNode(const QString &id, bool additive, bool makeActive)
{
    if (!m_registry.contains(id))
        return;
    QSet<QString> ids = additive ? m_selectedIds : QSet<QString>();
    ids.insert(id);
    // The old active id is passed on even when a non-additive call leaves it out of ids. With x
    // active, selectNode(y, false, false) passes {y} and x; setSelectedNodes drops x and makes y
    // active.
    const QString active = makeActive || m_activeId.isEmpty() ? id : m_activeId;
    setSelectedNodes(ids, active);
}

void Scene::clearObjectSelection()
{
    setSelectedNodes({}, QString());
}

void Scene::selectAllObjects()
{
    QSet<QString> ids;
    ids.reserve(m_registry.size());
    for (const SceneNodePtr &n : m_registry)
        if (!n->locked)
            ids.insert(n->id);
    // The active node stays when it is selectable; otherwise setSelectedNodes picks the first
    // selectable node in tree order.
    setSelectedNodes(ids, ids.contains(m_activeId) ? m_activeId : QString());
}

// Walks the whole tree and filters by the set, because the set itself has no tree order.
QList<SceneNodePtr> Scene::selectedNodes() const
{
    QList<SceneNodePtr> list;
    if (m_selectedIds.isEmpty())
        return list;
    list.reserve(m_selectedIds.size());
    for (const SceneNodePtr &n : allNodes())
        if (m_selectedIds.contains(n->id))
            list.append(n);
    return list;
}

SceneNodePtr Scene::activeNode() const
{
    return m_activeId.isEmpty() ? SceneNodePtr() : m_registry.value(m_activeId);
}

SceneNodePtr Scene::editTargetNode() const
{
    SceneNodePtr active = activeNode();
    if (active && active->kind == NodeKind::Mesh && !active->mesh.faces.isEmpty()
        && !active->locked)
        return active;
    return {};
}

void Scene::setSelectionMode(SelectionMode mode)
{
    if (mode == m_selectionMode)
        return;
    // Mode and component selection are both updated before the signal, so a directly connected
    // slot never sees the new mode with the old components.
    m_selectionMode = mode;
    m_editSelection.clear();
    emit selectionChanged();
}

void Scene::setEditSelection(const EditSelection &selection)
{
    m_editSelection = selection;
    emit selectionChanged();
}

void Scene::clearEditSelection()
{
    if (m_editSelection.isEmpty())
        return;
    m_editSelection.clear();
    emit selectionChanged();
}

SceneStats Scene::selectedStats() const
{
    SceneStats stats;
    // Selected nodes come in pre-order, so a selected descendant of a selected group is
    // always met after its ancestor counted it.
    QSet<const SceneNode *> counted;
    for (const SceneNodePtr &selected : selectedNodes()) {
        // With group G and its child M both selected, G's pass counts M and records its pointer,
        // so M's own turn is skipped.
        if (counted.contains(selected.get()))
            continue;
        QList<SceneNodePtr> subtree;
        collectAll(selected, subtree);
        for (const SceneNodePtr &n : subtree) {
            counted.insert(n.get());
            if (n->kind != NodeKind::Mesh || n->mesh.faces.isEmpty())
                continue;
            stats.vertices += int(n->mesh.positions.size());
            stats.faces += int(n->mesh.faces.size());
            stats.edges += n->mesh.edgeCount();
            stats.objects += 1;
        }
    }
    return stats;
}

// Needs no duplicate check, unlike selectedStats(): merging the box of a child already covered by
// its selected group does not enlarge the result.
AABB Scene::selectedBounds() const
{
    AABB box;
    for (const SceneNodePtr &n : selectedNodes())
        box.expand(nodeWorldBounds(n->id));
    return box;
}

} // namespace kr

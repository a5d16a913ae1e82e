// Tree edits, queries, materials, whole-scene operations and notifications of the document.
// The selection functions live in SceneSelection.cpp.
#include "scene/Scene.h"

#include "geometry/Primitives.h"

#include <QUuid>

#include <algorithm>
#include <array>
#include <vector>

namespace kr {

namespace {

// Upper bound on parent walks, so that a corrupted parent chain cannot loop forever.
constexpr int kMaxParentSteps = 10000;

// Serves the places that replace a missing or taken node id, so that the new id still shows the
// node's kind.
QString prefixFor(NodeKind kind)
{
    return kind == NodeKind::Group ? QStringLiteral("group") : QStringLiteral("mesh");
}

// An index below 0 or past the end appends.
void insertAt(QList<SceneNodePtr> &list, const SceneNodePtr &node, int index)
{
    // An index equal to the size is valid and also lands at the end: with three entries, 0 to 3
    // insert and 4 or -1 append.
    if (index < 0 || index > list.size())
        list.append(node);
    else
        list.insert(index, node);
}

bool removeFirstWithId(QList<SceneNodePtr> &list, const QString &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->id == id) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

// True when `target` is `node` or lies in its children lists (object identity, so it also
// works for a subtree that is not registered yet).
bool subtreeHolds(const SceneNode &node, const SceneNode *target)
{
    if (&node == target)
        return true;
    for (const SceneNodePtr &child : node.children)
        if (child && subtreeHolds(*child, target))
            return true;
    return false;
}

// A mesh node without faces counts as empty, which keeps it out of the mesh counts, the
// statistics, the bounds and the visible mesh list.
bool hasFaces(const SceneNode &node)
{
    return node.kind == NodeKind::Mesh && !node.mesh.faces.isEmpty();
}

// maxSlot must not be negative, since std::clamp needs its lower bound to be no greater than the
// upper one. Callers ensure this with std::max or by ensuring a material first.
void clampFaceMaterials(Mesh &mesh, int maxSlot)
{
    for (int &slot : mesh.faceMaterials)
        slot = std::clamp(slot, 0, maxSlot);
}

// World matrix by the left fold world(parent) * local, walking up the parents. Ancestors
// are gathered in a fixed stack buffer; a chain deeper than the buffer continues through one
// recursion per buffer length, so no call allocates and the product order stays top-down.
Mat4 worldOf(const QHash<QString, SceneNodePtr> &registry, const SceneNode *node, int budget)
{
    // For a chain of 150 nodes the first call gathers 64, the second 64 and the third the
    // remaining 22; the products are then formed as the calls return.
    constexpr int kChunk = 64;
    std::array<const SceneNode *, kChunk> chain;
    int count = 0;
    const SceneNode *above = nullptr;
    const SceneNode *current = node;
    for (;;) {
        // chain[0] is the node itself and the last entry its highest gathered ancestor. The count
        // is tested before the next turn, so the index stays below kChunk.
        chain[count++] = current;
        // A node naming itself as parent is treated as a root.
        if (current->parentId.isEmpty() || current->parentId == current->id)
            break;
        const auto it = registry.constFind(current->parentId);
        if (it == registry.constEnd())
            break;
        if (count == kChunk) {
            // Each recursion lowers the budget by kChunk, which ends a circular chain. Once the
            // budget is used up, the parent is ignored and the highest gathered node is treated
            // like one with an unregistered parent.
            if (budget > kChunk)
                above = it->get();
            break;
        }
        current = it->get();
    }

    int i = count - 1;
    Mat4 world;
    if (above) {
        world = worldOf(registry, above, budget - kChunk) * chain[i]->transform.matrix();
    } else if (chain[i]->parentId.isEmpty() || chain[i]->parentId == chain[i]->id) {
        world = chain[i]->transform.matrix();
    } else {
        // The parent is not registered: its world matrix is the identity.
        world = Mat4() * chain[i]->transform.matrix();
    }
    // Multiplies downwards from the highest ancestor. For C under B under the root A the chain is
    // [C, B, A], and the result is A * B * C.
    for (--i; i >= 0; --i)
        world = world * chain[i]->transform.matrix();
    return world;
}

// Unlike cloneTree, this keeps ids and revisions, so parent ids stay valid within the copy and
// each copied node can be matched with its source. The registry passed in belongs to the copy and
// is filled along the way.
SceneNodePtr deepCopy(const SceneNode &source, QHash<QString, SceneNodePtr> &registry)
{
    auto copy = std::make_shared<SceneNode>();
    copy->id = source.id;
    copy->name = source.name;
    copy->kind = source.kind;
    copy->transform = source.transform;
    copy->visible = source.visible;
    copy->locked = source.locked;
    copy->color = source.color;
    copy->mesh = source.mesh;
    copy->modifiers = source.modifiers;
    copy->parentId = source.parentId;
    copy->revision = source.revision;
    copy->meshRevision = source.meshRevision;
    copy->children.reserve(source.children.size());
    for (const SceneNodePtr &child : source.children)
        if (child)
            copy->children.append(deepCopy(*child, registry));
    registry.insert(copy->id, copy);
    return copy;
}

} // namespace

// The node itself is included: a mesh with faces and no children gives 1, a group with two such
// meshes gives 2. Visibility plays no part.
int SceneNode::descendantMeshCount() const
{
    int count = hasFaces(*this) ? 1 : 0;
    for (const SceneNodePtr &child : children)
        if (child)
            count += child->descendantMeshCount();
    return count;
}

Scene::Scene(QObject *parent) : QObject(parent)
{
    // Slot 0 exists from the start, so new meshes have a material for their faces to refer to.
    ensureMaterials(1);
}

Scene::~Scene() = default;

// ---- ids and names ---------------------------------------------------------------------------

QString Scene::newId(const QString &prefix) const
{
    // The first 12 characters of the UUID text are eight hex digits, a hyphen and three more
    // digits. Such a short id can collide, so it is checked against the registered nodes. Nodes
    // that are not registered yet are not seen by this check.
    for (int attempt = 0; attempt < 32; ++attempt) {
        const QString id = prefix + QLatin1Char('_')
            + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12);
        if (!m_registry.contains(id))
            return id;
    }
    // After 32 collisions the full UUID is used, unchecked, since a clash is then practically
    // ruled out.
    return prefix + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString Scene::uniqueNodeName(const QString &base) const
{
    QString name = base.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("对象");

    // One pass over the registry without hashing every name: only the base itself and names
    // of the form "<base> <n>" (n written as QString::number writes it, 2 ≤ n ≤ 99999) can
    // collide with a candidate.
    constexpr int kLastNumber = 99999;
    // With "Box", "Box 2" and "Box 4" in the scene, baseTaken is true and numberTaken marks 2 and
    // 4, so the result is "Box 3". If "Box" itself were free it would be returned, whatever
    // numbers are in use.
    bool baseTaken = false;
    std::vector<bool> numberTaken;
    // Counts the base and the space after it. For the base "Box" this is 4, so "Box 12" has 6 - 4
    // = 2 digits.
    const qsizetype prefixLength = name.size() + 1;
    for (const SceneNodePtr &n : m_registry) {
        const QString &other = n->name;
        if (!other.startsWith(name))
            continue;
        if (other.size() == name.size()) {
            baseTaken = true;
            continue;
        }
        // The length test must come first, as it makes both character reads valid. "Boxer" passes
        // it but fails on the missing space, and "Box 02" fails because a generated number has no
        // leading zero.
        const qsizetype digits = other.size() - prefixLength;
        if (digits < 1 || digits > 5 || other.at(name.size()) != QLatin1Char(' ')
            || other.at(prefixLength) == QLatin1Char('0'))
            continue;
        int number = 0;
        // A character that is no digit sets the number to -1 and ends the loop. At most five
        // digits get here, so the sum cannot overflow an int.
        for (qsizetype i = prefixLength; i < other.size() && number >= 0; ++i) {
            const char16_t c = other.at(i).unicode();
            number = c >= u'0' && c <= u'9' ? number * 10 + (c - u'0') : -1;
        }
        if (number >= 2) {
            // The vector grows only as far as the highest number found, and anything past its end
            // counts as free. When only the base is taken it stays empty and the search below
            // stops at 2.
            if (numberTaken.size() <= size_t(number))
                numberTaken.resize(size_t(number) + 1, false);
            numberTaken[size_t(number)] = true;
        }
    }
    if (!baseTaken)
        return name;
    for (int n = 2; n <= kLastNumber; ++n)
        if (size_t(n) >= numberTaken.size() || !numberTaken[size_t(n)])
            return QStringLiteral("%1 %2").arg(name, QString::number(n));

    // Reached only when all numbers from 2 to 99999 are taken. The underscore form then uses the
    // count of distinct names plus one.
    QSet<QString> names;
    names.reserve(m_registry.size());
    for (const SceneNodePtr &n : m_registry)
        names.insert(n->name);
    return name + QLatin1Char('_') + QString::number(names.size() + 1);
}

// ---- node creation ---------------------------------------------------------------------------

SceneNodePtr Scene::makeMeshNode(const QString &name, const Mesh &mesh, const QString &parentId)
{
    // Builds a node without adding it to the scene; addNode must follow. Until then its id and
    // name are not reserved, since both are checked only against registered nodes.
    auto node = std::make_shared<SceneNode>();
    node->mesh = mesh;
    node->mesh.ensureFaceMaterials(0);
    node->mesh.ensureNormals();
    // Clamping comes after ensureFaceMaterials so that slots filled in there are covered too.
    clampFaceMaterials(node->mesh, std::max(0, materialCount() - 1));
    node->id = newId(QStringLiteral("mesh"));
    node->name = uniqueNodeName(name);
    node->kind = NodeKind::Mesh;
    node->parentId = parentId;
    return node;
}

SceneNodePtr Scene::makeGroup(const QString &name, const QString &parentId)
{
    auto node = std::make_shared<SceneNode>();
    node->id = newId(QStringLiteral("group"));
    node->name = uniqueNodeName(name);
    node->kind = NodeKind::Group;
    node->parentId = parentId;
    return node;
}

// The given parent is a wish: an unknown parent or one that is not a group makes addNode place the
// mesh among the roots.
SceneNodePtr Scene::createMeshNode(const QString &name, const Mesh &mesh, const QString &parentId)
{
    SceneNodePtr node = makeMeshNode(name, mesh, parentId);
    addNode(node, parentId, -1);
    return node;
}

SceneNodePtr Scene::createGroup(const QString &name, const QString &parentId)
{
    SceneNodePtr node = makeGroup(name, parentId);
    addNode(node, parentId, -1);
    return node;
}

// ---- tree edits ------------------------------------------------------------------------------

void Scene::addNode(const SceneNodePtr &node, const QString &parentId, int index)
{
    if (!node)
        return;
    // The very same object is already in the tree: inserting it again would list it twice.
    if (!node->id.isEmpty() && m_registry.value(node->id) == node)
        return;
    // The id is changed on the caller's own object, so code that stored the id earlier has to read
    // it again after this call.
    if (node->id.isEmpty() || m_registry.contains(node->id))
        node->id = newId(prefixFor(node->kind));

    QList<SceneNodePtr> *target = &m_roots;
    if (!parentId.isEmpty()) {
        // A node named as its own parent is refused outright, with nothing inserted, while the
        // other unsuitable parents below lead to the root list.
        if (parentId == node->id)
            return;
        const SceneNodePtr parent = m_registry.value(parentId);
        // A mesh never holds children, and a group inside the node's own subtree would
        // close a cycle: both fall back to the root list.
        if (parent && parent->kind == NodeKind::Group && !subtreeHolds(*node, parent.get()))
            target = &parent->children;
    }
    // parentId records where the node really goes, so a fallback to the roots also clears the
    // parent that was asked for.
    if (target == &m_roots)
        node->parentId.clear();
    else
        node->parentId = parentId;
    insertAt(*target, node, index);
    // Registers the descendants as well and corrects their ids and parent ids. The signals follow
    // only after this, so that listeners find the whole subtree in place.
    registerSubtree(node);

    incrementRevision();
    emit structureChanged();
}

SceneNodePtr Scene::detachNode(const QString &id)
{
    // This shared pointer keeps the subtree alive after the sibling list and the registry have
    // dropped it. The caller receives it with its children and its old parentId intact.
    const SceneNodePtr node = m_registry.value(id);
    if (!node)
        return {};

    if (node->parentId.isEmpty()) {
        removeFirstWithId(m_roots, id);
    } else if (const SceneNodePtr parent = m_registry.value(node->parentId)) {
        removeFirstWithId(parent->children, id);
    }

    // Prune the subtree from the selection; losing the active node also ends component editing.
    bool selectionTouched = false;
    bool activeGone = false;
    QList<SceneNodePtr> subtree;
    // The whole subtree is gathered, since a selected or active node may lie deep below the
    // detached one.
    collectAll(node, subtree);
    for (const SceneNodePtr &n : subtree) {
        if (m_selectedIds.remove(n->id))
            selectionTouched = true;
        if (!m_activeId.isEmpty() && n->id == m_activeId)
            activeGone = true;
    }
    if (activeGone) {
        m_activeId.clear();
        m_editSelection.clear();
        selectionTouched = true;
    }

    // Registry and selection are both up to date before the first signal goes out.
    // selectionChanged is sent only if the detached subtree touched the selection.
    unregisterSubtree(node);

    incrementRevision();
    emit structureChanged();
    if (selectionTouched)
        emit selectionChanged();
    return node;
}

// Stricter than addNode: an unsuitable target is refused instead of replaced by the root list. All
// checks come before the first change, so a false result leaves the tree as it was.
bool Scene::reparentNode(const QString &id, const QString &newParentId, int index)
{
    const SceneNodePtr node = m_registry.value(id);
    if (!node || newParentId == id)
        return false;

    QList<SceneNodePtr> *target = &m_roots;
    if (!newParentId.isEmpty()) {
        const SceneNodePtr parent = m_registry.value(newParentId);
        // The subtree test stops a group from being moved below one of its own descendants, which
        // would cut both off from the roots in a cycle.
        if (!parent || parent->kind != NodeKind::Group || isNodeInSubtree(id, newParentId))
            return false;
        target = &parent->children;
    }

    // The node leaves its old list before it enters the new one. Within a single list the index
    // therefore counts the siblings that remain.
    if (node->parentId.isEmpty()) {
        removeFirstWithId(m_roots, id);
    } else if (const SceneNodePtr oldParent = m_registry.value(node->parentId)) {
        removeFirstWithId(oldParent->children, id);
    }
    // The registry needs no update, because no id changes and the descendants still name the same
    // parents.
    node->parentId = target == &m_roots ? QString() : newParentId;
    insertAt(*target, node, index);

    incrementRevision();
    emit structureChanged();
    return true;
}

void Scene::registerSubtree(const SceneNodePtr &node)
{
    if (!node)
        return;
    // Two different nodes can never share an id: a taken (or missing) id is replaced.
    const SceneNodePtr existing = m_registry.value(node->id);
    // An entry that already holds this same object is no conflict, so registering a subtree twice
    // does not change its ids.
    if (node->id.isEmpty() || (existing && existing != node))
        node->id = newId(prefixFor(node->kind));
    m_registry.insert(node->id, node);
    for (const SceneNodePtr &child : node->children) {
        if (!child)
            continue;
        // The parent's id is final at this point and may have just been replaced, so each child is
        // pointed at it before its own subtree is registered.
        child->parentId = node->id;
        registerSubtree(child);
    }
}

void Scene::unregisterSubtree(const SceneNodePtr &node)
{
    if (!node)
        return;
    for (const SceneNodePtr &child : node->children)
        unregisterSubtree(child);
    const auto it = m_registry.constFind(node->id);
    // The entry is erased only if it holds this object; another node registered under the same id
    // keeps its place.
    if (it != m_registry.constEnd() && *it == node)
        m_registry.erase(it);
}

// ---- queries ---------------------------------------------------------------------------------

SceneNodePtr Scene::node(const QString &id) const
{
    // An unknown id gives a null pointer, which callers have to test.
    return m_registry.value(id);
}

QList<SceneNodePtr> Scene::allNodes() const
{
    // Walks the tree instead of the registry hash, whose order is arbitrary. Parents therefore
    // come before their children and siblings keep their order.
    QList<SceneNodePtr> list;
    list.reserve(m_registry.size());
    for (const SceneNodePtr &root : m_roots)
        collectAll(root, list);
    return list;
}

QList<SceneNodePtr> Scene::visibleMeshNodes() const
{
    QList<SceneNodePtr> list;
    for (const SceneNodePtr &root : m_roots)
        collectVisibleMeshes(root, list);
    return list;
}

// Counts hidden meshes too, unlike visibleMeshNodes.
int Scene::meshNodeCount() const
{
    int count = 0;
    for (const SceneNodePtr &n : m_registry)
        if (hasFaces(*n))
            ++count;
    return count;
}

// Climbs from the candidate instead of searching downwards. A node counts as part of its own
// subtree, and two equal ids give true even before the registry is asked.
bool Scene::isNodeInSubtree(const QString &rootId, const QString &candidateId) const
{
    if (rootId.isEmpty() || candidateId.isEmpty())
        return false;
    // The pointer refers to strings inside the nodes and so avoids a copy per step; it stays valid
    // because nothing changes the tree during the walk.
    const QString *current = &candidateId;
    for (int step = 0; step < kMaxParentSteps; ++step) {
        if (*current == rootId)
            return true;
        const auto it = m_registry.constFind(*current);
        if (it == m_registry.constEnd() || (*it)->parentId.isEmpty())
            return false;
        current = &(*it)->parentId;
    }
    return false;
}

// Names are gathered from the node upwards and then reversed, so a lamp on a desk in a room gives
// [room, desk, lamp]. An unknown id gives an empty list.
QStringList Scene::nodePath(const QString &id) const
{
    QStringList path;
    const QString *current = &id;
    for (int step = 0; step < kMaxParentSteps; ++step) {
        const auto it = m_registry.constFind(*current);
        if (it == m_registry.constEnd())
            break;
        path.append((*it)->name);
        if ((*it)->parentId.isEmpty())
            break;
        current = &(*it)->parentId;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

Mat4 Scene::worldMatrix(const QString &id) const
{
    const auto it = m_registry.constFind(id);
    if (it == m_registry.constEnd())
        return Mat4();
    return worldOf(m_registry, it->get(), kMaxParentSteps);
}

Mat4 Scene::parentWorldMatrix(const QString &id) const
{
    const auto it = m_registry.constFind(id);
    if (it == m_registry.constEnd())
        return Mat4();
    const SceneNode &n = **it;
    // Follows the rule of worldOf: a node that names itself as parent is a root. Without this test
    // its own transform would be returned as that of its parent.
    if (n.parentId.isEmpty() || n.parentId == n.id)
        return Mat4();
    return worldMatrix(n.parentId);
}

SceneStats Scene::sceneStats() const
{
    SceneStats stats;
    // Hidden subtrees are left out and edges are not counted here; nodeStats does the reverse on
    // both points.
    for (const SceneNodePtr &root : m_roots)
        collectStats(*root, stats, true, false);
    return stats;
}

SceneStats Scene::nodeStats(const QString &id) const
{
    SceneStats stats;
    if (const SceneNodePtr n = node(id))
        collectStats(*n, stats, false, true);
    return stats;
}

AABB Scene::visibleBounds() const
{
    AABB box;
    const Mat4 identity;
    for (const SceneNodePtr &root : m_roots)
        collectBounds(*root, identity, box, true);
    return box;
}

AABB Scene::nodeWorldBounds(const QString &id) const
{
    AABB box;
    // The parent's matrix is passed, not the node's own, because collectBounds multiplies by the
    // node's transform itself; otherwise it would be applied twice.
    if (const SceneNodePtr n = node(id))
        collectBounds(*n, parentWorldMatrix(id), box, false);
    return box;
}

void Scene::collectAll(const SceneNodePtr &node, QList<SceneNodePtr> &list) const
{
    list.append(node);
    for (const SceneNodePtr &child : node->children)
        collectAll(child, list);
}

void Scene::collectVisibleMeshes(const SceneNodePtr &node, QList<SceneNodePtr> &list) const
{
    // Returning here skips the descendants as well: a visible mesh below a hidden group is not
    // listed.
    if (!node->visible)
        return;
    if (hasFaces(*node))
        list.append(node);
    for (const SceneNodePtr &child : node->children)
        collectVisibleMeshes(child, list);
}

void Scene::collectStats(const SceneNode &node, SceneStats &stats, bool visibleOnly,
                         bool withEdges) const
{
    if (visibleOnly && !node.visible)
        return;
    if (hasFaces(node)) {
        // The figures come from the node's source mesh, so what the modifier stack adds or removes
        // is not reflected.
        stats.vertices += int(node.mesh.positions.size());
        stats.faces += int(node.mesh.faces.size());
        stats.objects += 1;
        if (withEdges)
            stats.edges += node.mesh.edgeCount();
    }
    for (const SceneNodePtr &child : node.children)
        collectStats(*child, stats, visibleOnly, withEdges);
}

void Scene::collectBounds(const SceneNode &node, const Mat4 &parentWorld, AABB &box,
                          bool visibleOnly) const
{
    if (visibleOnly && !node.visible)
        return;
    // Computed for groups as well, since the children need it as their parent matrix.
    const Mat4 world = parentWorld * node.transform.matrix();
    if (hasFaces(node)) {
        const AABB local = node.mesh.bounds();
        // Invalid boxes are held back before and after the transformation so that they do not
        // enter the union.
        if (local.isValid()) {
            const AABB moved = local.transformed(world);
            if (moved.isValid())
                box.expand(moved);
        }
    }
    for (const SceneNodePtr &child : node.children)
        collectBounds(*child, world, box, visibleOnly);
}

// ---- materials -------------------------------------------------------------------------------

const Material *Scene::material(int index) const
{
    // The pointer leads into the material list and must not be kept across a call that adds,
    // inserts or removes materials.
    return index >= 0 && index < m_materials.size() ? &m_materials.at(index) : nullptr;
}

Material *Scene::materialMutable(int index)
{
    // Writing through this pointer does not raise the material's revision; replaceMaterial does
    // that itself.
    return index >= 0 && index < m_materials.size() ? &m_materials[index] : nullptr;
}

void Scene::ensureMaterials(int count)
{
    if (m_materials.isEmpty()) {
        Material fallback;
        fallback.id = QStringLiteral("mat_default");
        fallback.name = QStringLiteral("默认材质");
        m_materials.append(fallback);
    }
    // The list only ever grows here. A count of 0 or less still leaves one material.
    const int target = std::max(1, count);
    if (target > m_materials.size())
        m_materials.reserve(target);
    while (m_materials.size() < target) {
        // The index of the slot about to be added, used for both name and hue: slot 1 gets hue 67,
        // slot 2 gets 134 and slot 6 gets 402 % 360 = 42.
        const int length = int(m_materials.size());
        Material m;
        m.id = newId(QStringLiteral("mat"));
        m.name = QStringLiteral("材质 %1").arg(length);
        // Spread the hues of generated slots so that neighbours look different.
        m.baseColor = QColor::fromHsv((length * 67) % 360, 80, 210, 255);
        m_materials.append(m);
    }
}

// Returns the new slot's index. A blank name takes the same number, as the size is read before
// appending. The revision restarts at 1, whereas insertMaterial keeps the one it is given.
int Scene::addMaterial(const Material &material)
{
    Material m = material;
    if (m.id.isEmpty())
        m.id = newId(QStringLiteral("mat"));
    if (m.name.trimmed().isEmpty())
        m.name = QStringLiteral("材质 %1").arg(m_materials.size());
    m.revision = 1;
    m_materials.append(m);
    return int(m_materials.size()) - 1;
}

// Face slots in the meshes are not shifted, so inserting in the middle changes which material the
// higher slots refer to. An index out of range appends.
void Scene::insertMaterial(int index, const Material &material)
{
    Material m = material;
    if (m.id.isEmpty())
        m.id = newId(QStringLiteral("mat"));
    if (m.name.trimmed().isEmpty())
        m.name = QStringLiteral("材质 %1").arg(m_materials.size());
    if (index >= 0 && index <= m_materials.size())
        m_materials.insert(index, m);
    else
        m_materials.append(m);
}

void Scene::removeMaterial(int index)
{
    // Slot 0 cannot be removed, so the list never runs empty here and faces that lose their
    // material have a slot to fall back to.
    if (index <= 0 || index >= m_materials.size())
        return;
    m_materials.removeAt(index);
    const int maxSlot = int(m_materials.size()) - 1;
    for (const SceneNodePtr &n : std::as_const(m_registry)) {
        if (n->kind != NodeKind::Mesh)
            continue;
        // Removing slot 2 of five leaves 0 and 1 alone, turns 2 into 0, 3 into 2 and 4 into 3.
        for (int &slot : n->mesh.faceMaterials) {
            if (slot == index || slot < 0)
                slot = 0;
            else if (slot > index)
                slot -= 1;
            slot = std::min(slot, maxSlot);
        }
        // Raised for every mesh node, even if none of its slots changed. No signal is sent from
        // here; notifyMaterialsChanged is a separate call.
        ++n->revision;
        ++n->meshRevision;
    }
}

void Scene::replaceMaterial(int index, const Material &material)
{
    Material *entry = materialMutable(index);
    if (!entry)
        return;
    // Id and revision are saved before the entry is overwritten. Counting on from the old revision
    // makes the change visible to anyone comparing revisions, whatever number the new material
    // carries.
    const QString oldId = entry->id;
    const quint64 oldRevision = entry->revision;
    *entry = material;
    if (entry->id.isEmpty())
        entry->id = oldId;
    entry->revision = oldRevision + 1;
}

void Scene::setMaterialsForLoad(const QList<Material> &materials)
{
    m_materials = materials;
    // Must come before maxSlot is computed: an empty list would otherwise give -1 and an invalid
    // clamp range.
    ensureMaterials(1);
    for (Material &m : m_materials)
        if (m.id.isEmpty())
            m.id = newId(QStringLiteral("mat"));
    const int maxSlot = int(m_materials.size()) - 1;
    for (const SceneNodePtr &n : std::as_const(m_registry)) {
        if (n->kind != NodeKind::Mesh)
            continue;
        n->mesh.ensureFaceMaterials(0);
        // With three materials a slot of 7 becomes 2 and a negative one becomes 0.
        clampFaceMaterials(n->mesh, maxSlot);
        ++n->revision;
        ++n->meshRevision;
    }
}

// ---- whole scene -----------------------------------------------------------------------------

void Scene::resetContent()
{
    // Sends no signal and leaves materials, mesh cache and revision to the caller. Nodes that are
    // still held elsewhere by shared pointer live on.
    m_roots.clear();
    m_registry.clear();
    m_selectedIds.clear();
    m_activeId.clear();
    m_editSelection.clear();
    m_selectionMode = SelectionMode::Object;
}

void Scene::clearAll()
{
    m_meshCache.clear();
    resetContent();
    m_materials.clear();
    // Puts the default material back into slot 0 before any signal is sent.
    ensureMaterials(1);
    incrementRevision();
    emit structureChanged();
    emit materialsChanged();
    emit selectionChanged();
}

void Scene::createDefaultScene()
{
    clearAll();
    // The height of 2.0 belongs with the y position of 1.0 set below, which is half of it;
    // changing one means changing the other.
    CubeParams params;
    params.sizeX = 2.0f;
    params.sizeY = 2.0f;
    params.sizeZ = 2.0f;
    Mesh cube = makeCube(params);
    cube.ensureFaceMaterials(0);
    SceneNodePtr node = makeMeshNode(QStringLiteral("立方体"), cube, QString());
    // Rest on the ground plane.
    node->transform.position = Vec3(0.0f, 1.0f, 0.0f);
    addNode(node, QString(), -1);
    // Selected only after addNode, which registers the node and may replace its id.
    setSelectedNodes({node->id}, node->id);
}

void Scene::adoptFrom(Scene &other)
{
    if (&other == this)
        return;
    m_meshCache.clear();
    resetContent();
    // Takes over the node objects themselves, not copies, so from here on both scenes refer to the
    // same nodes.
    m_roots = other.m_roots;
    m_materials = other.m_materials;
    for (const SceneNodePtr &root : std::as_const(m_roots)) {
        root->parentId.clear();
        // The registry is rebuilt from the tree instead of being copied, which also corrects
        // parent ids and replaces duplicate ids. The revision continues from this scene's own
        // count.
        registerSubtree(root);
    }
    ensureMaterials(1);
    incrementRevision();
    emit structureChanged();
    emit materialsChanged();
    emit selectionChanged();
}

std::shared_ptr<Scene> Scene::cloneDetached() const
{
    auto copy = std::make_shared<Scene>();
    // Replaces the default material that the copy's constructor has just added.
    copy->m_materials = m_materials;
    copy->m_revision = m_revision;
    copy->m_registry.reserve(m_registry.size());
    copy->m_roots.reserve(m_roots.size());
    // Fills tree and registry in one pass. Selection and edit state are not carried over, and the
    // members are written directly, without signals.
    for (const SceneNodePtr &root : m_roots)
        copy->m_roots.append(deepCopy(*root, copy->m_registry));
    // The copy's evaluated-mesh cache starts empty with a zero count (a fresh member).
    return copy;
}

// ---- notifications ---------------------------------------------------------------------------

void Scene::incrementRevision()
{
    // The counter is raised before the signal, so a handler already reads the new value.
    ++m_revision;
    emit revisionChanged();
}

void Scene::notifyNodeChanged(const QString &id)
{
    if (const SceneNodePtr n = node(id))
        ++n->revision;
    // Runs for an unknown id too: the scene revision still rises and nodeChanged still goes out.
    incrementRevision();
    emit nodeChanged(id);
}

void Scene::notifyMeshChanged(const QString &id)
{
    if (const SceneNodePtr n = node(id)) {
        ++n->revision;
        // This counter is the only difference from notifyNodeChanged. Both send the same signal,
        // so a listener can tell a mesh change from a mere property change by meshRevision.
        ++n->meshRevision;
    }
    incrementRevision();
    emit nodeChanged(id);
}

void Scene::notifyStructureChanged()
{
    incrementRevision();
    emit structureChanged();
}

void Scene::notifyMaterialsChanged()
{
    // The functions that add, insert, remove or replace materials send no signal, so a caller can
    // make several changes and announce them once with this.
    incrementRevision();
    emit materialsChanged();
}

void Scene::notifySelectionChanged()
{
    // The revision is left alone, so a mere change of selection does not count as a change of the
    // document.
    emit selectionChanged();
}

void Scene::bumpRevision()
{
    // Announces a change through revisionChanged alone, without naming a node, the structure or
    // the materials.
    incrementRevision();
}

} // namespace kr

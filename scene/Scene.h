// The document: a forest of groups and mesh objects with string ids, the material table,
// the selection state and the revision counters that every view follows through signals.
// Use on the thread that owns the scene only; other threads work on a cloneDetached() copy.
#pragma once

#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"
#include "modifiers/EvaluatedMeshService.h"
#include "modifiers/ModifierInstance.h"
#include "scene/Selection.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace kr {

enum class NodeKind { Group = 0, Mesh = 1 };

// One node of the tree. Groups hold children; mesh nodes hold a mesh and never have children.
// Shared between the tree, the id registry and undo commands that detached it.
struct SceneNode {
    QString id;                        // unique in the scene; fixed while registered
    QString name;
    NodeKind kind = NodeKind::Mesh;
    Transform transform;               // local, relative to the parent
    bool visible = true;               // hides the node and its whole subtree
    bool locked = false;               // protects the node from editing
    QColor color = QColor(0, 0, 0, 0); // display tint; transparent means none
    Mesh mesh;                         // source mesh of a mesh node
    QList<ModifierInstance> modifiers; // evaluated from index 0
    QString parentId;                  // empty for a root
    QList<std::shared_ptr<SceneNode>> children;
    quint64 revision = 1;              // bumped by every change notification for this node
    quint64 meshRevision = 1;          // bumped only when the source mesh changed

    // Mesh nodes with at least one face in this subtree, this node included.
    int descendantMeshCount() const;
};

using SceneNodePtr = std::shared_ptr<SceneNode>;

struct Material {
    QString id;                                  // "mat_default" for slot 0, else newId("mat")
    QString name;
    QColor baseColor = QColor(184, 192, 204, 255);
    float roughness = 0.55f;                     // in [0, 1]
    QByteArray texturePng;                       // PNG file bytes; empty means no texture
    quint64 revision = 1;                        // bumped by replaceMaterial
};

struct SceneStats {
    int vertices = 0;
    int edges = 0;
    int faces = 0;
    int objects = 0;
};

// Invariants kept by every mutator: each node reachable from the roots is registered under
// its id and nothing else is; a node's parentId names the group holding it (empty for roots);
// only groups have children and there are no cycles; the material list is never empty.
//
// Mutators that change the tree emit their own signals; material functions and direct edits
// of node fields emit nothing, and the caller follows them with the notify* functions. Every
// notification that increments the revision emits revisionChanged() before its specific signal.
class Scene : public QObject
{
    Q_OBJECT

public:
    // Starts with the default material and no nodes.
    explicit Scene(QObject *parent = nullptr);
    ~Scene() override;

    // ---- ids and names -------------------------------------------------------------------
    // prefix + "_" + the first 12 characters of a fresh UUID, retried up to 32 times against the
    // registered node ids; after that prefix + "_" + the full UUID without a lookup.
    QString newId(const QString &prefix) const;
    // The trimmed base ("对象" when blank) when no node has that name, else "base 2", "base 3", ...
    QString uniqueNodeName(const QString &base) const;

    // ---- node creation (built, not inserted) ----------------------------------------------
    // Copies the mesh, gives every face a material slot inside the material list and makes
    // the normals parallel to the positions.
    SceneNodePtr makeMeshNode(const QString &name, const Mesh &mesh, const QString &parentId);
    SceneNodePtr makeGroup(const QString &name, const QString &parentId);
    SceneNodePtr createMeshNode(const QString &name, const Mesh &mesh, const QString &parentId);
    SceneNodePtr createGroup(const QString &name, const QString &parentId);

    // ---- tree edits ----------------------------------------------------------------------
    // Inserts under parentId when it names a registered group outside the node's subtree,
    // else at the root; an index below 0 or past the end appends. An empty or taken id is
    // replaced by a fresh one. A parentId equal to the node's own id refuses the insertion.
    void addNode(const SceneNodePtr &node, const QString &parentId, int index);
    // Takes the subtree out of the tree and the registry (null for an unregistered id) and
    // prunes it from the selection. The node keeps its parentId and children for re-insertion.
    SceneNodePtr detachNode(const QString &id);
    // Moves a registered node under another group (outside its own subtree) or to the root;
    // the index counts positions after the node's removal. False, with no change, otherwise.
    bool reparentNode(const QString &id, const QString &newParentId, int index);
    void registerSubtree(const SceneNodePtr &node);
    void unregisterSubtree(const SceneNodePtr &node);

    // ---- queries -------------------------------------------------------------------------
    SceneNodePtr node(const QString &id) const;
    const QList<SceneNodePtr> &roots() const { return m_roots; }
    const QHash<QString, SceneNodePtr> &registry() const { return m_registry; }
    // Depth-first pre-order over the roots.
    QList<SceneNodePtr> allNodes() const;
    // Pre-order mesh nodes with at least one face, skipping invisible subtrees.
    QList<SceneNodePtr> visibleMeshNodes() const;
    // Mesh nodes with at least one face, visible or not.
    int meshNodeCount() const;
    // True when candidateId is rootId or lies below it; false when either id is empty.
    bool isNodeInSubtree(const QString &rootId, const QString &candidateId) const;
    // Names from the root down to the node itself.
    QStringList nodePath(const QString &id) const;
    // parent world * local; identity for an unregistered id. Walks up the parents without
    // allocating.
    Mat4 worldMatrix(const QString &id) const;
    Mat4 parentWorldMatrix(const QString &id) const;
    // Visible meshes only, without edges.
    SceneStats sceneStats() const;
    // The node's whole subtree, hidden nodes included, with edges.
    SceneStats nodeStats(const QString &id) const;
    // World-space bounds of the visible source meshes; empty box when nothing contributes.
    AABB visibleBounds() const;
    // World-space bounds of the node's subtree, hidden nodes included.
    AABB nodeWorldBounds(const QString &id) const;

    // ---- materials (these emit nothing; call notifyMaterialsChanged afterwards) ------------
    const QList<Material> &materials() const { return m_materials; }
    int materialCount() const { return int(m_materials.size()); }
    const Material *material(int index) const;
    Material *materialMutable(int index);
    // Adds the default material when the list is empty, then generated materials up to count.
    void ensureMaterials(int count);
    int addMaterial(const Material &material);
    // Inserts at index when 0 <= index <= count, else appends; keeps the given revision.
    void insertMaterial(int index, const Material &material);
    // Slot 0 is never removed. Faces on the removed slot move to 0, later slots shift down.
    void removeMaterial(int index);
    // Copies every field; an empty id keeps the old id; the revision becomes old + 1.
    void replaceMaterial(int index, const Material &material);
    // Replaces the whole list for a loader and clamps every face material into it.
    void setMaterialsForLoad(const QList<Material> &materials);

    // ---- whole scene ---------------------------------------------------------------------
    void clearAll();
    // One 2x2x2 cube named "立方体" resting on the ground, selected and active.
    void createDefaultScene();
    // Takes over other's nodes (shared) and a copy of its materials; this object keeps its
    // identity so every pointer to it stays valid.
    void adoptFrom(Scene &other);
    // A parentless deep copy with the same ids and revisions and no selection, safe to read
    // on another thread.
    std::shared_ptr<Scene> cloneDetached() const;

    // ---- evaluated meshes (the modifier stacks' results, cached by signature) -------------
    const Mesh &effectiveMesh(const QString &id) const
    {
        return m_meshCache.effectiveMesh(*this, id);
    }
    // `cancelled` (may be empty) lets a job stop a long evaluation; a cancelled result is
    // returned but not cached.
    const EvaluationResult &effectiveMeshResult(const QString &id,
                                                const TaskCancelled &cancelled = TaskCancelled()) const
    {
        return m_meshCache.effectiveResult(*this, id, cancelled);
    }
    void invalidateEffectiveMesh(const QString &id) const { m_meshCache.invalidate(id); }
    void clearEffectiveMeshCache() const { m_meshCache.clear(); }
    qint64 effectiveMeshEvaluationCount() const { return m_meshCache.evaluationCount(); }
    void resetEffectiveMeshEvaluationCount() const { m_meshCache.resetEvaluationCount(); }

    // ---- notifications -------------------------------------------------------------------
    void notifyNodeChanged(const QString &id);
    void notifyMeshChanged(const QString &id);
    void notifyStructureChanged();
    void notifyMaterialsChanged();
    void notifySelectionChanged();
    void bumpRevision();
    quint64 revision() const { return m_revision; }

    // ---- object selection (never touches the revision, not undoable) -----------------------
    // Keeps only registered ids; an active id outside them is dropped and then replaced by
    // the first kept node in tree order. Emits only when something changed, and then also
    // clears the component selection.
    void setSelectedNodes(const QSet<QString> &ids, const QString &activeId);
    void selectNode(const QString &id, bool additive, bool makeActive);
    void clearObjectSelection();
    // Every registered node that is not locked.
    void selectAllObjects();
    // Selected nodes in tree pre-order.
    QList<SceneNodePtr> selectedNodes() const;
    SceneNodePtr activeNode() const;
    // The active node when it is an unlocked mesh node with at least one face, else null.
    SceneNodePtr editTargetNode() const;
    const QSet<QString> &selectedIds() const { return m_selectedIds; }
    const QString &activeId() const { return m_activeId; }

    // ---- component selection ---------------------------------------------------------------
    // A changed mode clears the component selection and emits; an unchanged one does nothing.
    void setSelectionMode(SelectionMode mode);
    SelectionMode selectionMode() const { return m_selectionMode; }
    static QString selectionModeName(SelectionMode mode) { return kr::selectionModeName(mode); }
    // Always stores and emits.
    void setEditSelection(const EditSelection &selection);
    void clearEditSelection();
    const EditSelection &editSelection() const { return m_editSelection; }

    // Each node of the selected subtrees counted once, hidden ones included, with edges.
    SceneStats selectedStats() const;
    AABB selectedBounds() const;

signals:
    void structureChanged();
    void nodeChanged(const QString &nodeId);
    void selectionChanged();
    void materialsChanged();
    void revisionChanged();

private:
    void collectAll(const SceneNodePtr &node, QList<SceneNodePtr> &list) const;
    void collectVisibleMeshes(const SceneNodePtr &node, QList<SceneNodePtr> &list) const;
    void collectStats(const SceneNode &node, SceneStats &stats, bool visibleOnly,
                      bool withEdges) const;
    void collectBounds(const SceneNode &node, const Mat4 &parentWorld, AABB &box,
                       bool visibleOnly) const;
    // The first node in pre-order whose id is in ids, or an empty id.
    QString firstInTreeOrder(const QSet<QString> &ids) const;
    // Empties roots, registry and the whole selection state (mode back to Object).
    void resetContent();
    void incrementRevision();

    QList<SceneNodePtr> m_roots;
    QHash<QString, SceneNodePtr> m_registry;
    QSet<QString> m_selectedIds;
    QString m_activeId;
    SelectionMode m_selectionMode = SelectionMode::Object;
    EditSelection m_editSelection;
    QList<Material> m_materials;
    quint64 m_revision = 1;
    // Filled by const queries; cleared first by clearAll() and adoptFrom(); a cloneDetached()
    // copy starts with its own empty cache and a zero evaluation count.
    mutable EvaluatedMeshService m_meshCache;
};

} // namespace kr

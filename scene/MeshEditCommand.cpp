/*
 * Switches a node between two complete meshes, each stored with its own selection. Both directions
 * go through apply(), which finds the node by id each time and does nothing if it is gone.
 */
#include "scene/MeshEditCommand.h"

namespace kr {

MeshEditCommand::MeshEditCommand(Scene *scene, const QString &nodeId, const Mesh &meshBefore,
                                 const Mesh &meshAfter, const EditSelection &selectionBefore,
                                 const EditSelection &selectionAfter, const QString &text)
    : m_scene(scene), m_nodeId(nodeId), m_meshBefore(meshBefore), m_meshAfter(meshAfter),
      m_selectionBefore(selectionBefore), m_selectionAfter(selectionAfter)
{
    setText(text);
}

void MeshEditCommand::apply(const Mesh &mesh, const EditSelection &selection)
{
    if (!m_scene)
        return;
    const SceneNodePtr node = m_scene->node(m_nodeId);
    if (!node)
        return;
    // The mesh is replaced before the selection is set, because the selection's indices refer to
    // that mesh.
    node->mesh = mesh;
    m_scene->notifyMeshChanged(m_nodeId);
    // In object mode there is no component selection to restore.
    if (m_scene->selectionMode() != SelectionMode::Object)
        m_scene->setEditSelection(selection);
}

void MeshEditCommand::redo()
{
    apply(m_meshAfter, m_selectionAfter);
}

void MeshEditCommand::undo()
{
    apply(m_meshBefore, m_selectionBefore);
}

} // namespace kr

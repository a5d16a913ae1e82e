/*
 * Four undo commands that edit the scene's material table or the slot lists of its meshes. The
 * constructors only record what both directions need and leave the scene's contents to redo(),
 * which QUndoStack calls when a command is pushed. Slots are stored as positions, so redo and undo
 * rely on running in stack order, with the table as it was when the command was made. With a null
 * scene, redo and undo do nothing.
 */
#include "scene/MaterialCommands.h"

namespace kr {

// ---- AddMaterialCommand ------------------------------------------------------------------------

AddMaterialCommand::AddMaterialCommand(Scene *scene, const Material &material)
    : m_scene(scene), m_material(material)
{
    if (m_scene) {
        // The next free slot: with two materials in the table the new one gets index 2, and a
        // blank name becomes "材质 2".
        m_index = m_scene->materialCount();
        // The id is made once here rather than in redo(), so redoing after an undo brings back the
        // same id.
        if (m_material.id.isEmpty())
            m_material.id = m_scene->newId(QStringLiteral("mat"));
    }
    if (m_material.name.trimmed().isEmpty())
        m_material.name = QStringLiteral("材质 %1").arg(m_index);
    m_material.revision = 1;
    setText(QStringLiteral("添加材质：%1").arg(m_material.name));
}

void AddMaterialCommand::redo()
{
    if (!m_scene)
        return;
    m_scene->insertMaterial(m_index, m_material);
    m_scene->notifyMaterialsChanged();
}

void AddMaterialCommand::undo()
{
    // Slot 0 is never removed, and an index past the end means there is nothing to take back.
    if (!m_scene || m_index <= 0 || m_index >= m_scene->materialCount())
        return;
    m_scene->removeMaterial(m_index);
    m_scene->notifyMaterialsChanged();
}

// ---- RemoveMaterialCommand ---------------------------------------------------------------------

RemoveMaterialCommand::RemoveMaterialCommand(Scene *scene, int index)
    : m_scene(scene), m_index(index)
{
    const Material *current = m_scene ? m_scene->material(index) : nullptr;
    if (current) {
        // A full copy, because undo() has to insert the material again after the table has dropped
        // it.
        m_material = *current;
    } else {
        m_material.id = QStringLiteral("mat_default");
        m_material.name = QStringLiteral("默认材质");
    }
    setText(QStringLiteral("删除材质：%1").arg(m_material.name));
    if (!m_scene)
        return;
    // Taken before redo() renumbers the faces, since that step cannot be reversed by arithmetic.
    // Removing slot 2 turns {0, 2, 3} into {0, 0, 2}, which no longer shows which face was on slot
    // 2.
    for (const SceneNodePtr &node : m_scene->allNodes())
        if (node->kind == NodeKind::Mesh)
            m_snapshots.append({node->id, node->mesh.faceMaterials});
}

void RemoveMaterialCommand::redo()
{
    // Cleared first, so that an early return leaves undo() with nothing to restore.
    m_removed = false;
    if (!m_scene || m_index <= 0 || m_index >= m_scene->materialCount())
        return;
    m_scene->removeMaterial(m_index);
    m_removed = true;
    m_scene->notifyMaterialsChanged();
}

void RemoveMaterialCommand::undo()
{
    // Nothing was removed (slot 0 or out of range): inserting the saved material would add
    // a slot the document never had.
    if (!m_scene || !m_removed)
        return;
    // The slot goes back in before the face lists, so the restored numbers refer to a complete
    // table again. The lists are overwritten whole, whatever the insertion did to them.
    m_scene->insertMaterial(m_index, m_material);
    for (const FaceSnapshot &snapshot : std::as_const(m_snapshots)) {
        const SceneNodePtr node = m_scene->node(snapshot.id);
        if (!node)
            continue;
        node->mesh.faceMaterials = snapshot.faceMaterials;
        m_scene->notifyMeshChanged(snapshot.id);
    }
    m_scene->notifyMaterialsChanged();
    m_removed = false;
}

// ---- SetMaterialCommand ------------------------------------------------------------------------

SetMaterialCommand::SetMaterialCommand(Scene *scene, int index, const Material &material,
                                       const QString &text)
    : m_scene(scene), m_index(index), m_new(material)
{
    Q_UNUSED(text);
    if (const Material *current = m_scene ? m_scene->material(index) : nullptr)
        m_old = *current;
    setText(QStringLiteral("修改材质：%1").arg(material.name));
}

void SetMaterialCommand::apply(const Material &material)
{
    // A slot that does not exist is left alone in both directions, so an m_old that was never
    // filled is not written to it.
    if (!m_scene || !m_scene->material(m_index))
        return;
    m_scene->replaceMaterial(m_index, material);
    m_scene->notifyMaterialsChanged();
}

void SetMaterialCommand::redo()
{
    apply(m_new);
}

void SetMaterialCommand::undo()
{
    apply(m_old);
}

// ---- AssignMaterialCommand ---------------------------------------------------------------------

AssignMaterialCommand::AssignMaterialCommand(Scene *scene, const QList<Entry> &entries,
                                             int slotIndex)
    : m_scene(scene), m_entries(entries)
{
    const Material *slot = m_scene ? m_scene->material(slotIndex) : nullptr;
    // Without a material to name, the text shows the slot counted from one: index 4 reads "槽 5".
    const QString what = slot ? slot->name : QStringLiteral("槽 %1").arg(slotIndex + 1);
    setText(QStringLiteral("分配材质：%1").arg(what));
}

void AssignMaterialCommand::apply(bool after)
{
    if (!m_scene)
        return;
    for (const Entry &entry : std::as_const(m_entries)) {
        const SceneNodePtr node = m_scene->node(entry.id);
        if (!node)
            continue;
        // The lists come ready-made from the caller. The slot index given to the constructor only
        // serves the command text.
        node->mesh.faceMaterials = after ? entry.after : entry.before;
        m_scene->notifyMeshChanged(entry.id);
    }
}

void AssignMaterialCommand::redo()
{
    apply(true);
}

void AssignMaterialCommand::undo()
{
    apply(false);
}

} // namespace kr

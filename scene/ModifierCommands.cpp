/*
 * Undo commands for a node's modifier stack: add, remove, reorder, switch on or off, change
 * parameters, and bake the stack into the mesh. Each one stores the node's id and looks the node
 * up again on every run, so a node that has gone turns the command into a no-op. Apart from
 * adding, which matches by modifier id, the single-entry commands address modifiers by position
 * and so depend on redo and undo running in stack order. Changes are followed by
 * notifyMeshChanged() once the node is fully updated.
 */
#include "scene/ModifierCommands.h"

#include <algorithm>

namespace kr {

namespace {

// Folds a null scene and an unknown id into one null result. Callers that get a node back
// therefore also know that the scene pointer is usable.
SceneNodePtr findNode(Scene *scene, const QString &id)
{
    return scene ? scene->node(id) : SceneNodePtr();
}

bool validIndex(const SceneNode &node, int index)
{
    return index >= 0 && index < node.modifiers.size();
}

} // namespace

// ---- AddModifierCommand ------------------------------------------------------------------------

AddModifierCommand::AddModifierCommand(Scene *scene, const QString &nodeId,
                                       const ModifierInstance &instance)
    : m_scene(scene), m_nodeId(nodeId), m_instance(instance)
{
    setText(QStringLiteral("添加修改器：%1").arg(instance.name));
}

void AddModifierCommand::redo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node)
        return;
    // An entry with the same id may already be on the stack, and appending it again would leave
    // two with one id.
    const bool present = std::any_of(node->modifiers.cbegin(), node->modifiers.cend(),
                                     [this](const ModifierInstance &m) {
                                         return m.id == m_instance.id;
                                     });
    // Remembered for undo(), which may only take out an entry that this redo() put in.
    m_appended = !present;
    if (m_appended)
        node->modifiers.append(m_instance);
    m_scene->notifyMeshChanged(m_nodeId);
}

void AddModifierCommand::undo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node)
        return;
    // An entry that was already on the stack before redo is not this command's to remove.
    if (!m_appended) {
        m_scene->notifyMeshChanged(m_nodeId);
        return;
    }
    m_appended = false;
    // Searches by id instead of assuming the entry is still last. The loop stops right after the
    // removal, so the shifted indices do not matter.
    for (qsizetype i = 0; i < node->modifiers.size(); ++i) {
        if (node->modifiers.at(i).id == m_instance.id) {
            node->modifiers.removeAt(i);
            break;
        }
    }
    m_scene->notifyMeshChanged(m_nodeId);
}

// ---- RemoveModifierCommand ---------------------------------------------------------------------

RemoveModifierCommand::RemoveModifierCommand(Scene *scene, const QString &nodeId, int index)
    : m_scene(scene), m_nodeId(nodeId), m_index(index)
{
    // Copied now, while the entry still exists. For an invalid index m_saved stays
    // default-constructed, and redo() and undo() leave the stack alone for as long as the index is
    // invalid.
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (node && validIndex(*node, index))
        m_saved = node->modifiers.at(index);
    setText(QStringLiteral("删除修改器：%1").arg(m_saved.name));
}

void RemoveModifierCommand::redo()
{
    // Reset before the checks, so a redo that returns early cannot leave a stale true from an
    // earlier run.
    m_removed = false;
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node || !validIndex(*node, m_index))
        return;
    node->modifiers.removeAt(m_index);
    m_removed = true;
    m_scene->notifyMeshChanged(m_nodeId);
}

void RemoveModifierCommand::undo()
{
    // Nothing was removed (invalid index): inserting the saved entry would add one that
    // never existed.
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node || !m_removed)
        return;
    // Clamps the position to the current stack: index 3 with only two entries left becomes 2,
    // which appends. Inserting past the end is not allowed for a QList.
    const int at = std::min(std::max(m_index, 0), int(node->modifiers.size()));
    node->modifiers.insert(at, m_saved);
    m_removed = false;
    m_scene->notifyMeshChanged(m_nodeId);
}

// ---- MoveModifierCommand -----------------------------------------------------------------------

MoveModifierCommand::MoveModifierCommand(Scene *scene, const QString &nodeId, int from, int to)
    : m_scene(scene), m_nodeId(nodeId), m_from(from), m_to(to)
{
    setText(QStringLiteral("调整修改器顺序"));
}

void MoveModifierCommand::redo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    // Equal positions would change nothing, so the command returns without notifying.
    if (!node || !validIndex(*node, m_from) || !validIndex(*node, m_to) || m_from == m_to)
        return;
    // Takes the entry out and puts it back so that it ends up at m_to. Moving 0 to 2 turns A, B, C
    // into B, C, A, and the swapped call in undo(), 2 to 0, gives A, B, C again.
    node->modifiers.move(m_from, m_to);
    m_scene->notifyMeshChanged(m_nodeId);
}

void MoveModifierCommand::undo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node || !validIndex(*node, m_from) || !validIndex(*node, m_to))
        return;
    node->modifiers.move(m_to, m_from);
    m_scene->notifyMeshChanged(m_nodeId);
}

// ---- SetModifierEnabledCommand -----------------------------------------------------------------

SetModifierEnabledCommand::SetModifierEnabledCommand(Scene *scene, const QString &nodeId,
                                                     int index, bool enabled)
    : m_scene(scene), m_nodeId(nodeId), m_index(index), m_enabled(enabled)
{
    // Reads the actual state instead of assuming the opposite of enabled, so enabling a modifier
    // that was already on is undone to on.
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (node && validIndex(*node, index))
        m_oldEnabled = node->modifiers.at(index).enabled;
    setText(enabled ? QStringLiteral("启用修改器") : QStringLiteral("停用修改器"));
}

void SetModifierEnabledCommand::apply(bool enabled)
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node || !validIndex(*node, m_index))
        return;
    // Changes the entry in place, so its position, id and parameters are kept.
    node->modifiers[m_index].enabled = enabled;
    m_scene->notifyMeshChanged(m_nodeId);
}

void SetModifierEnabledCommand::redo()
{
    apply(m_enabled);
}

void SetModifierEnabledCommand::undo()
{
    apply(m_oldEnabled);
}

// ---- SetModifierParamsCommand ------------------------------------------------------------------

SetModifierParamsCommand::SetModifierParamsCommand(Scene *scene, const QString &nodeId,
                                                   int index,
                                                   const QMap<QString, QVariant> &before,
                                                   const QMap<QString, QVariant> &after,
                                                   const QString &text)
    : m_scene(scene), m_nodeId(nodeId), m_index(index), m_before(before), m_after(after)
{
    setText(text);
}

void SetModifierParamsCommand::apply(const QMap<QString, QVariant> &params)
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node || !validIndex(*node, m_index))
        return;
    // The whole map is replaced, not merged: a key that is missing from params is gone afterwards.
    // Both before and after must therefore be complete parameter sets.
    node->modifiers[m_index].params = params;
    m_scene->notifyMeshChanged(m_nodeId);
}

void SetModifierParamsCommand::redo()
{
    apply(m_after);
}

void SetModifierParamsCommand::undo()
{
    apply(m_before);
}

// ---- BakeModifiersCommand ----------------------------------------------------------------------

BakeModifiersCommand::BakeModifiersCommand(Scene *scene, const QString &nodeId,
                                           const Mesh &meshBefore, const Mesh &meshAfter,
                                           const QList<ModifierInstance> &stackBefore)
    : m_scene(scene), m_nodeId(nodeId), m_meshBefore(meshBefore), m_meshAfter(meshAfter),
      m_stackBefore(stackBefore)
{
    setText(QStringLiteral("应用修改器"));
}

void BakeModifiersCommand::redo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node)
        return;
    // The mesh and the stack change together before the single notification. Notifying in between
    // would let a listener see the baked mesh with the old modifiers still on it.
    node->mesh = m_meshAfter;
    node->modifiers.clear();
    m_scene->notifyMeshChanged(m_nodeId);
}

void BakeModifiersCommand::undo()
{
    const SceneNodePtr node = findNode(m_scene, m_nodeId);
    if (!node)
        return;
    node->mesh = m_meshBefore;
    // Restores the stack from the caller's copy, since redo() cleared the node's own list. The
    // copy must match m_meshBefore.
    node->modifiers = m_stackBefore;
    m_scene->notifyMeshChanged(m_nodeId);
}

} // namespace kr

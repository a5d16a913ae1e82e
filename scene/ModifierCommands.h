// Undo commands for a mesh node's modifier stack: add, remove, reorder, enable/disable,
// change parameters, and bake (apply) the whole stack into the source mesh. Every step that
// changes a stack signals a mesh change, so the node's evaluated mesh is recomputed.
#pragma once

#include "geometry/Mesh.h"
#include "modifiers/ModifierInstance.h"
#include "scene/Scene.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUndoCommand>
#include <QVariant>

namespace kr {

// Appends the instance unless an entry with its id is already on the stack.
class AddModifierCommand : public QUndoCommand
{
public:
    AddModifierCommand(Scene *scene, const QString &nodeId, const ModifierInstance &instance);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QString m_nodeId;
    ModifierInstance m_instance;
    bool m_appended = false;  // whether the last redo put the entry on the stack
};

class RemoveModifierCommand : public QUndoCommand
{
public:
    RemoveModifierCommand(Scene *scene, const QString &nodeId, int index);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QString m_nodeId;
    int m_index;
    ModifierInstance m_saved;
    bool m_removed = false;  // whether the last redo took an entry out
};

// Moves one entry from `from` to `to`; the others shift.
class MoveModifierCommand : public QUndoCommand
{
public:
    MoveModifierCommand(Scene *scene, const QString &nodeId, int from, int to);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QString m_nodeId;
    int m_from;
    int m_to;
};

class SetModifierEnabledCommand : public QUndoCommand
{
public:
    SetModifierEnabledCommand(Scene *scene, const QString &nodeId, int index, bool enabled);
    void redo() override;
    void undo() override;

private:
    void apply(bool enabled);

    Scene *m_scene;
    QString m_nodeId;
    int m_index;
    bool m_enabled;
    bool m_oldEnabled = true;
};

// Replaces the whole parameter map of one entry.
class SetModifierParamsCommand : public QUndoCommand
{
public:
    SetModifierParamsCommand(Scene *scene, const QString &nodeId, int index,
                             const QMap<QString, QVariant> &before,
                             const QMap<QString, QVariant> &after, const QString &text);
    void redo() override;
    void undo() override;

private:
    void apply(const QMap<QString, QVariant> &params);

    Scene *m_scene;
    QString m_nodeId;
    int m_index;
    QMap<QString, QVariant> m_before;
    QMap<QString, QVariant> m_after;
};

// Makes the evaluated mesh the source mesh and empties the stack.
class BakeModifiersCommand : public QUndoCommand
{
public:
    BakeModifiersCommand(Scene *scene, const QString &nodeId, const Mesh &meshBefore,
                         const Mesh &meshAfter, const QList<ModifierInstance> &stackBefore);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QString m_nodeId;
    Mesh m_meshBefore;
    Mesh m_meshAfter;
    QList<ModifierInstance> m_stackBefore;
};

} // namespace kr

// Undo commands that change the node tree and node properties: add, remove, duplicate,
// reparent, rename, show/hide, lock/unlock and transform. Each captures everything its undo
// needs when it is constructed, refers to nodes by id (except the detached subtrees it keeps
// alive) and does nothing for a missing node or a null scene.
#pragma once

#include "geometry/MathTypes.h"
#include "scene/Scene.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUndoCommand>

#include <memory>

namespace kr {

// The registered nodes among ids, in the given order, without those that have an ancestor
// among ids (they travel with that ancestor).
QList<SceneNodePtr> topLevelSelection(const Scene *scene, const QStringList &ids);
// Position of the node among its parent's children (or the roots), by id; -1 when absent.
int childIndex(const Scene *scene, const SceneNode &node);
// Deep copy with fresh ids (same names, flags, meshes and stacks, revisions reset to 1); the
// children's parent ids name their new parent; the copy keeps the source's parentId.
SceneNodePtr cloneTree(const Scene *scene, const SceneNode &node);

// Inserts one node (kept by the command while it is detached); optionally selects it alone.
class AddNodeCommand : public QUndoCommand
{
public:
    AddNodeCommand(Scene *scene, SceneNodePtr node, const QString &parentId, int index,
                   bool select, const QString &text);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    SceneNodePtr m_node;
    QString m_parentId;
    int m_index;
    bool m_select;
};

// Detaches the top-level nodes among the ids; undo puts them back where they were and
// restores the selection of construction time.
class RemoveNodesCommand : public QUndoCommand
{
public:
    struct Entry {
        SceneNodePtr node;
        QString parentId;
        int index = -1;
    };

    RemoveNodesCommand(Scene *scene, const QStringList &ids, const QString &text);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QList<Entry> m_entries;
    QSet<QString> m_savedSelection;
    QString m_savedActive;
};

// Clones the top-level nodes among the ids ("<name> 副本", moved +0.45 x and +0.25 z) under
// each source's parent and selects the clones.
class DuplicateNodesCommand : public QUndoCommand
{
public:
    struct CloneEntry {
        SceneNodePtr node;
        QString parentId;
        int index = -1;
    };

    DuplicateNodesCommand(Scene *scene, const QStringList &ids);
    void redo() override;
    void undo() override;
    QStringList cloneIds() const { return m_cloneIds; }

private:
    Scene *m_scene;
    QList<CloneEntry> m_clones;
    QStringList m_cloneIds;
    QSet<QString> m_savedSelection;
    QString m_savedActive;
};

class ReparentNodeCommand : public QUndoCommand
{
public:
    ReparentNodeCommand(Scene *scene, const QString &id, const QString &newParentId,
                        int newIndex, const QString &text);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    QString m_id;
    QString m_newParentId;
    int m_newIndex;
    QString m_oldParentId;
    int m_oldIndex = -1;
};

// A blank new name keeps the current one (the command is then a no-op).
class RenameNodeCommand : public QUndoCommand
{
public:
    RenameNodeCommand(Scene *scene, const QString &id, const QString &newName);
    void redo() override;
    void undo() override;

private:
    void apply(const QString &name);

    Scene *m_scene;
    QString m_id;
    QString m_newName;
    QString m_oldName;
};

class SetNodeVisibleCommand : public QUndoCommand
{
public:
    SetNodeVisibleCommand(Scene *scene, const QString &id, bool visible);
    void redo() override;
    void undo() override;

private:
    void apply(bool visible);

    Scene *m_scene;
    QString m_id;
    bool m_visible;
    bool m_oldVisible = true;
};

class SetNodeLockedCommand : public QUndoCommand
{
public:
    SetNodeLockedCommand(Scene *scene, const QString &id, bool locked);
    void redo() override;
    void undo() override;

private:
    void apply(bool locked);

    Scene *m_scene;
    QString m_id;
    bool m_locked;
    bool m_oldLocked = false;
};

class TransformNodesCommand : public QUndoCommand
{
public:
    struct Entry {
        QString id;
        Transform before;
        Transform after;
    };

    TransformNodesCommand(Scene *scene, const QList<Entry> &entries, const QString &text);
    void redo() override;
    void undo() override;
    // Overwrites `after` of the first min(entries, transforms) entries, so one command can
    // follow a drag while it goes on.
    void setAfterTransforms(const QList<Transform> &transforms);
    const QList<Entry> &entries() const { return m_entries; }

private:
    void apply(bool after);

    Scene *m_scene;
    QList<Entry> m_entries;
};

} // namespace kr

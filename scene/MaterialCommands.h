// Undo commands for the material table and the per-face material slots: add, remove and
// change a material, and assign slots to faces. Faces refer to materials by position, so
// removing a slot renumbers every mesh; its undo restores each mesh's exact slots.
#pragma once

#include "scene/Scene.h"

#include <QList>
#include <QString>
#include <QUndoCommand>

namespace kr {

// Appends a material; the slot, a missing id and a blank name are fixed at construction.
class AddMaterialCommand : public QUndoCommand
{
public:
    AddMaterialCommand(Scene *scene, const Material &material);
    void redo() override;
    void undo() override;
    int index() const { return m_index; }

private:
    Scene *m_scene;
    int m_index = 0;
    Material m_material;
};

// Removes a slot other than 0; faces on it move to slot 0, later slots shift down.
class RemoveMaterialCommand : public QUndoCommand
{
public:
    struct FaceSnapshot {
        QString id;
        QList<int> faceMaterials;
    };

    RemoveMaterialCommand(Scene *scene, int index);
    void redo() override;
    void undo() override;

private:
    Scene *m_scene;
    int m_index;
    Material m_material;
    QList<FaceSnapshot> m_snapshots;
    bool m_removed = false;  // whether the last redo took a slot out
};

// Replaces every field of one slot (an empty id keeps the slot's id). The command text is
// always "修改材质：<new name>"; the text argument is accepted for symmetry and not used.
class SetMaterialCommand : public QUndoCommand
{
public:
    SetMaterialCommand(Scene *scene, int index, const Material &material,
                       const QString &text = QString());
    void redo() override;
    void undo() override;

private:
    void apply(const Material &material);

    Scene *m_scene;
    int m_index;
    Material m_new;
    Material m_old;
};

// Sets whole faceMaterials lists of several mesh nodes.
class AssignMaterialCommand : public QUndoCommand
{
public:
    struct Entry {
        QString id;
        QList<int> before;
        QList<int> after;
    };

    AssignMaterialCommand(Scene *scene, const QList<Entry> &entries, int slotIndex);
    void redo() override;
    void undo() override;

private:
    void apply(bool after);

    Scene *m_scene;
    QList<Entry> m_entries;
};

} // namespace kr

// Undo command of every destructive component edit: swaps a node's whole source mesh and,
// while a component mode is on, the component selection that belongs to it.
#pragma once

#include "geometry/Mesh.h"
#include "scene/Scene.h"
#include "scene/Selection.h"

#include <QString>
#include <QUndoCommand>

namespace kr {

class MeshEditCommand : public QUndoCommand
{
public:
    MeshEditCommand(Scene *scene, const QString &nodeId, const Mesh &meshBefore,
                    const Mesh &meshAfter, const EditSelection &selectionBefore,
                    const EditSelection &selectionAfter, const QString &text);
    void redo() override;
    void undo() override;

private:
    void apply(const Mesh &mesh, const EditSelection &selection);

    Scene *m_scene;
    QString m_nodeId;
    Mesh m_meshBefore;
    Mesh m_meshAfter;
    EditSelection m_selectionBefore;
    EditSelection m_selectionAfter;
};

} // namespace kr

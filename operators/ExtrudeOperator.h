// "mesh.extrude": moves each edge-connected island of selected faces along its own average
// normal by "distance" and joins it to the rest of the mesh with side walls. Needs a face
// selection; the result selects the new top faces.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class ExtrudeOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<OperatorParameter> parameters() const override;
    // "distance" (double, not clamped: negative extrudes inwards; absent, non-numeric or not
    // finite means 0.25). Output: input vertices keep their indices (island interiors stay,
    // unused), new vertices follow island by island; unselected faces first, then per island
    // its top faces and side walls. Corner UVs are dropped.
    // Refusals: "挤出需要先选择至少一个面", "所选面索引无效".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

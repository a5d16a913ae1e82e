// "mesh.delete": removes the selected faces, or else the faces touching the selected edges,
// or else those touching the selected vertices, then drops the vertices no face uses.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class DeleteOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    // No parameters. Remaining faces keep their order; vertices are compacted in their old
    // order; corner UVs are dropped; the selection comes back empty.
    // Refusal: "没有可删除的面（选择一个面、边或点）".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

// "mesh.separate": moves the selected faces into a new mesh returned in the result's extras
// (the caller makes it a new object) and removes them from the edited mesh.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class SeparateOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    // No parameters. The separated mesh holds the selected faces (ascending) on their own
    // vertices in order of first use; the remaining mesh is compacted. Neither keeps corner
    // UVs; the selection comes back empty.
    // Refusals: "分离需要先选择至少一个面", "没有可分离的有效面".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

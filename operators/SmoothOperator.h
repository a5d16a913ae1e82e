// "mesh.smooth": Laplacian smoothing over the one-ring of each target vertex (the selected
// components, or every vertex when nothing is selected), a fixed number of Jacobi passes
// with a strength; boundary vertices stay pinned unless "preserveBoundary" is off.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class SmoothOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<OperatorParameter> parameters() const override;
    bool requiresComponentSelection() const override { return false; }
    bool canRunInObjectMode() const override { return true; }
    // "iterations" clamped to [1, 8] (default 2), "strength" to [0.05, 1] (default 0.4),
    // "preserveBoundary" above 0.5 (default on). Only positions and normals change; the
    // selection stays. Refusals: "网格为空，无法平滑", "没有可平滑的顶点",
    // "所有目标顶点都位于边界，位置未改变" (boundary pinned), "没有顶点需要移动".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

// "mesh.merge_vertices": collapses selected vertices lying within "threshold" of each other
// (transitively: a chain of close neighbours becomes one point) into one vertex at their
// centroid, then rebuilds the faces and drops the ones that became degenerate.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class MergeVerticesOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<OperatorParameter> parameters() const override;
    // "threshold": a distance; at most 0 merges only coincident vertices; absent, non-numeric
    // or not finite means 0.01. New vertex order: the selected vertices (merged points and
    // single ones, ascending by their smallest member), then the unselected vertices in their
    // old order. Corner UVs are dropped; the merged points come back selected.
    // Refusals: "合并顶点需要至少选择两个顶点", "没有两个选中顶点落在阈值内".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

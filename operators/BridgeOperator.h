// "mesh.bridge": joins two vertex rings with a band of quads. Two selected faces are replaced
// by a tube between their borders; two selected edge loops or chains keep their faces and gain
// connecting quads. The second ring is aligned to the first, every quad faces away from the
// common centroid of both rings.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class BridgeOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    // No parameters. Selection after: the new quads for a face bridge, the input edges for an
    // edge bridge. Corner UVs are dropped. Refusals: "面桥接需要恰好两个有效面",
    // "两个面的边数必须相同才能桥接", the chain errors of op::orderedEdgeChains or "无法解析边环",
    // "边桥接需要恰好两条边环/边链，当前为 %1 条", "两条边环的顶点数必须相同（%1 vs %2）",
    // "不能把闭环与开链直接桥接", "桥接需要两个面，或两条边环/边链", "桥接没有生成有效面".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

// "mesh.inset": shrinks every selected face towards its centre by the ratio "amount" and
// stitches the gap with a ring of quads; each face gets its own ring. The result selects the
// new inner faces.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class InsetOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<OperatorParameter> parameters() const override;
    // "amount" clamped to [0.001, 0.95] (default 0.15). Unselected faces first in index order,
    // then per selected face (ascending) its ring quads and inner face; inner vertices are
    // appended after the input's. Corner UVs are dropped. Refusal: "内插面需要先选择至少一个面".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

// "mesh.bevel": a face bevel. Every chosen face shrinks towards its centre by an absolute
// "width" and its inner copy rises along the face normal, forming a sloped ring. Edge or vertex
// selections are first turned into the faces that touch them; not an edge-bevel solver.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

class BevelOperator : public MeshOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<OperatorParameter> parameters() const override;
    // "width" at least 0.001 (default 0.12). Per face with mean corner distance r from its
    // centre: shrink ratio width / r clamped to [0.02, 0.85], rise min(0.45 r, 0.75 width).
    // Selection after: the inner faces for a face selection, else the input edges or vertices
    // it came from. Corner UVs are dropped. Refusal: "倒角需要选择面、边或点".
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

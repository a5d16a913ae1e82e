// "mesh.normals.recalc" and "mesh.normals.flip": whole-mesh normal fixes that ignore the
// selection and also run in object mode. Recalculation recomputes vertex normals from the
// winding; flipping reverses every face (and its corner UVs) first.
#pragma once

#include "operators/MeshOperator.h"

namespace kr {

// The flags both normal operators share: no component selection needed, object mode allowed.
class WholeMeshNormalsOperator : public MeshOperator
{
public:
    bool requiresComponentSelection() const override { return false; }
    bool canRunInObjectMode() const override { return true; }
};

class RecalculateNormalsOperator : public WholeMeshNormalsOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    // Always changed; message "已重算法线"; the selection stays.
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

class FlipNormalsOperator : public WholeMeshNormalsOperator
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    // c[0] ... c[n-1] becomes c[n-1] ... c[0] for every face, and so do the corner UVs when
    // there is one list per face. Always changed; message "已翻转法线"; the selection stays.
    OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                         const QMap<QString, QVariant> &params) const override;
};

} // namespace kr

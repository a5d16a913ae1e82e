// "mod.subdivision": Catmull-Clark refinement, one to three passes, of any mix of triangles,
// quads and larger polygons. Open borders use a simple boundary rule; materials and corner
// UVs are carried through every pass; no pass starts from a mesh above 250000 faces.
#pragma once

#include "modifiers/MeshModifier.h"

namespace kr {

class SubdivisionModifier final : public MeshModifier
{
public:
    // Meshes with more faces than this are not refined further.
    static constexpr int kMaxInputFaces = 250000;

    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<ModifierParameter> parameters() const override;
    // "levels" (integer; absent or unreadable → 1) clamped to 1…3. Never fails.
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                  const ModifierContext &context) const override;
};

} // namespace kr

// "mod.mirror": appends a copy of the mesh reflected across the local plane X = 0, Y = 0 or
// Z = 0, optionally sharing the vertices that lie on that plane. Never fails.
#pragma once

#include "modifiers/MeshModifier.h"

namespace kr {

class MirrorModifier final : public MeshModifier
{
public:
    // Vertices closer than this to the mirror plane are their own mirror when merging.
    static constexpr float kMergeDistance = 1e-5f;

    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<ModifierParameter> parameters() const override;
    // "axis" (0 X, 1 Y, 2 Z; unreadable → 0, clamped) and "merge" (absent → true). Output: the
    // input, then the mirrored vertices not merged, then the mirrored faces with reversed
    // corners (so they face outwards).
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                  const ModifierContext &context) const override;
};

} // namespace kr

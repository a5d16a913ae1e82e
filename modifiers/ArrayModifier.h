// "mod.array": the mesh followed by translated copies at multiples of an offset, with the
// number of copies capped so that the output stays near two million faces. Never fails.
#pragma once

#include "modifiers/MeshModifier.h"

namespace kr {

class ArrayModifier final : public MeshModifier
{
public:
    static constexpr int kMaxCopies = 64;
    static constexpr int kMaxOutputFaces = 2000000;

    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<ModifierParameter> parameters() const override;
    // "count" (absent or unreadable → 3; ≤ 0 or 1 → the input unchanged), "offsetX" (→ 2.4),
    // "offsetY", "offsetZ" (→ 0). Copy i is moved by i × offset in single precision.
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                  const ModifierContext &context) const override;
};

} // namespace kr

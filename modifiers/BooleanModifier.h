// "mod.boolean": union, difference or intersection of the node's mesh with another mesh node,
// whose own stack is evaluated first and which is brought into this node's local space. The
// result is a polygon soup (no shared vertices, no UVs) from the BSP core in BspCsg.
#pragma once

#include "modifiers/MeshModifier.h"

namespace kr {

class BooleanModifier final : public MeshModifier
{
public:
    QString id() const override;
    QString name() const override;
    QString description() const override;
    int menuOrder() const override;
    QList<ModifierParameter> parameters() const override;
    // "otherNode" (target node id) and "operation" (0 union, 1 difference, 2 intersection;
    // absent or unreadable → 1, clamped). Returns the input unchanged (no message) without a
    // scene or input faces, without a usable target (none, itself, missing, not a mesh, no
    // faces in its source or evaluated mesh), with a world matrix that cannot be inverted or
    // without usable triangles. Above 60,000 triangles in either solid: the input unchanged
    // with a note. A failed target evaluation writes
    //   "布尔目标“<target name>”求值失败：<its message>"
    // into the context's error. Notes on a result cut at 700,000 faces and on an empty union
    // or intersection; an empty difference is left to the evaluator.
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                  const ModifierContext &context) const override;
};

} // namespace kr

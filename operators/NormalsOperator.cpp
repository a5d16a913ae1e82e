/*
 * Implements two whole-mesh edits that work on a copy of the input and leave recomputeNormals to
 * derive the vertex normals. Flipping reverses the winding first, so the same recomputation then
 * yields opposite directions. Both objects are handed to the operator registry during static
 * initialisation, and both report a change unconditionally.
 */
#include "operators/NormalsOperator.h"

#include "operators/OperatorRegistry.h"

#include <algorithm>
#include <memory>

namespace kr {

namespace {

// The flag exists for its initialiser: constructing it registers the operator, and nothing here
// reads the value afterwards.
[[maybe_unused]] const bool kRecalculateRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<RecalculateNormalsOperator>());
[[maybe_unused]] const bool kFlipRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<FlipNormalsOperator>());

} // namespace

QString RecalculateNormalsOperator::id() const { return QStringLiteral("mesh.normals.recalc"); }
QString RecalculateNormalsOperator::name() const { return QStringLiteral("重算法线"); }
QString RecalculateNormalsOperator::description() const
{
    return QStringLiteral("按面绕序重新计算顶点法线，修复导入网格或编辑后的光照异常。");
}
int RecalculateNormalsOperator::menuOrder() const { return 80; }

OperatorResult RecalculateNormalsOperator::apply(const Mesh &mesh,
                                                 const EditSelection &selection,
                                                 const QMap<QString, QVariant> &) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;
    result.mesh.recomputeNormals();
    result.changed = true;
    result.message = QStringLiteral("已重算法线");
    return result;
}

QString FlipNormalsOperator::id() const { return QStringLiteral("mesh.normals.flip"); }
QString FlipNormalsOperator::name() const { return QStringLiteral("翻转法线"); }
QString FlipNormalsOperator::description() const
{
    return QStringLiteral("反转所有面的绕序并重算法线。");
}
int FlipNormalsOperator::menuOrder() const { return 81; }

OperatorResult FlipNormalsOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                          const QMap<QString, QVariant> &) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;
    Mesh &out = result.mesh;
    for (QList<int> &face : out.faces)
        std::reverse(face.begin(), face.end());
    // Corner UVs pair with corners by position, so they must turn round together with the faces;
    // with 6 faces and 0 UV lists the sizes differ and the lists stay untouched.
    if (out.faceUVs.size() == out.faces.size())
        for (QList<Vec2> &corners : out.faceUVs)
            std::reverse(corners.begin(), corners.end());
    // Must follow the reversal, because the normals come from the winding.
    out.recomputeNormals();
    result.changed = true;
    result.message = QStringLiteral("已翻转法线");
    return result;
}

} // namespace kr

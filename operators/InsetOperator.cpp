/*
 * Insets faces by filtering the selection down to those with valid corners, turning the amount
 * into a scale factor and leaving the geometry to op::ringInsert. That call returns the new mesh
 * and fills the set of inner faces, which becomes both the new selection and the count in the
 * message. With no usable face, the input is returned unchanged.
 */
#include "operators/InsetOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QtGlobal>

#include <algorithm>
#include <memory>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<InsetOperator>());

} // namespace

QString InsetOperator::id() const { return QStringLiteral("mesh.inset"); }
QString InsetOperator::name() const { return QStringLiteral("内插面"); }
QString InsetOperator::description() const
{
    return QStringLiteral("把每个选中面独立向内缩放，并在原边界与内面之间创建一圈四边形。");
}
int InsetOperator::menuOrder() const { return 20; }

QList<OperatorParameter> InsetOperator::parameters() const
{
    OperatorParameter amount;
    amount.id = QStringLiteral("amount");
    amount.label = QStringLiteral("内缩比例");
    amount.type = ParameterType::Double;
    amount.defaultValue = 0.15;
    amount.minimum = 0.001;
    amount.maximum = 0.95;
    amount.step = 0.01;
    amount.tooltip = QStringLiteral("0.001–0.95。按面尺寸比例向面中心内缩。");
    return {amount};
}

OperatorResult InsetOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                    const QMap<QString, QVariant> &params) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    // Selected faces that cannot take a ring (stale indices, broken corners) count as no
    // selection: an edit that inserts nothing must not be reported as done.
    const QList<int> selected = op::selectedFaceList(mesh, selection);
    std::vector<int> faces;
    faces.reserve(std::size_t(selected.size()));
    for (const int f : selected)
        if (op::faceCornersValid(mesh, f))
            faces.push_back(f);
    if (faces.empty()) {
        result.message = QStringLiteral("内插面需要先选择至少一个面");
        return result;
    }
    // Clamped here as well as declared in parameters(), since params may hold a value outside that
    // range. An amount of 0.15 gives keep = 0.85; an amount of 2 is held at 0.95 and gives about
    // 0.05, so the factor stays above zero.
    const double amount =
        qBound(0.001, readDouble(params, QStringLiteral("amount"), 0.15), 0.95);
    const float keep = float(1.0 - amount);

    QSet<int> inner;
    // The callback ignores both of its arguments, so the same ratio and a zero vector apply to
    // each face.
    result.mesh = op::ringInsert(
        mesh, faces, [keep](int, const Vec3 &) { return op::RingShape{keep, Vec3()}; }, inner);
    result.changed = true;
    result.selection = EditSelection();
    result.selection.faces = inner;
    result.message = QStringLiteral("内插 %1 个面").arg(inner.size());
    return result;
}

} // namespace kr

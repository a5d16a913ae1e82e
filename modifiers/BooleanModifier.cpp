// Boolean: evaluates the target through its own stack, maps it into this node's local space
// and combines the two solids with the BSP core.
#include "modifiers/BooleanModifier.h"

#include "modifiers/BspCsg.h"
#include "modifiers/ModifierEvaluator.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <algorithm>
#include <memory>

namespace kr {

namespace {

// The clamp keeps the value within the three operations, so evaluate can cast it straight to
// CsgOperation: a stored 7 becomes 2, a stored -4 becomes 0.
int operationFrom(const QMap<QString, QVariant> &params)
{
    return std::clamp(readInt(params, QStringLiteral("operation"), 1), 0, 2);
}

// The note list is optional: without one the text is dropped and the resulting mesh is the same.
void addNote(const ModifierContext &context, const QString &note)
{
    if (context.notes)
        context.notes->append(note);
}

const ModifierRegistration registration(std::make_unique<BooleanModifier>());

} // namespace

QString BooleanModifier::id() const { return QStringLiteral("mod.boolean"); }
QString BooleanModifier::name() const { return QStringLiteral("布尔"); }
QString BooleanModifier::description() const
{
    return QStringLiteral("与场景中另一个网格求并集/差集/交集。基于 BSP 的静态网格运算，"
                          "不保证共面、自交或非流形输入的鲁棒流形结果。");
}
int BooleanModifier::menuOrder() const { return 40; }

QList<ModifierParameter> BooleanModifier::parameters() const
{
    ModifierParameter operation;
    operation.id = QStringLiteral("operation");
    operation.label = QStringLiteral("运算");
    operation.type = ParameterType::Int;
    operation.defaultValue = 1;
    operation.minimum = 0;
    operation.maximum = 2;
    operation.step = 1;
    // The labels stand in the order of the values 0 to 2 that operationFrom returns, so reordering
    // them alone would make a label disagree with the operation carried out.
    operation.choices = {QStringLiteral("并集"), QStringLiteral("差集"), QStringLiteral("交集")};

    ModifierParameter otherNode;
    otherNode.id = QStringLiteral("otherNode");
    otherNode.label = QStringLiteral("目标对象");
    otherNode.type = ParameterType::String;
    // The string is a node id, not a display name: evaluate looks it up with Scene::node and
    // compares it with context.nodeId.
    otherNode.nodeReference = true;
    otherNode.tooltip = QStringLiteral("选择场景中的另一个网格对象。");
    return {operation, otherNode};
}

Mesh BooleanModifier::evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                               const ModifierContext &context) const
{
    const Scene *scene = context.scene;
    if (!scene || input.faces.isEmpty())
        return input;
    const QString other = params.value(QStringLiteral("otherNode")).toString();
    if (other.isEmpty() || other == context.nodeId)
        return input;
    const SceneNodePtr target = scene->node(other);
    if (!target || target->kind != NodeKind::Mesh || target->mesh.faces.isEmpty())
        return input;
    const int operation = operationFrom(params);

    // The target's own stack runs first, on the current path one level deeper, so that a
    // chain of booleans that loops back fails instead of recursing.
    const EvaluationResult evaluated = ModifierEvaluator::evaluateNodeDetailed(
        scene, other, context.visited, context.depth + 1, context.cancelled);
    // Cancellation ends quietly with the input, without error or note. The context is asked as
    // well, because a request can arrive after the target's evaluation has finished.
    if (evaluated.status == EvaluationStatus::Cancelled || context.isCancelled())
        return input;
    if (evaluated.status == EvaluationStatus::Failed) {
        if (context.error)
            *context.error = QStringLiteral("布尔目标“%1”求值失败：%2")
                                 .arg(target->name, evaluated.message);
        return input;
    }
    if (evaluated.mesh.faces.isEmpty())
        return input;

    // Both solids meet in this node's local space: B's world placement, then A's inverse.
    Mat4 worldToLocal;
    if (!scene->worldMatrix(context.nodeId).invert(worldToLocal))
        return input;
    // The right-hand matrix applies first: target local to world, then world to this node. With
    // plain translations, this node at x = 5 and the target at x = 7, the target's origin lands at
    // x = 2.
    const Mat4 toLocal = worldToLocal * scene->worldMatrix(other);
    Mesh solidB = evaluated.mesh;
    for (Vec3 &p : solidB.positions)
        p = toLocal.transformPoint(p);

    bool tooMany = false;
    const QList<CsgPolygon> polygonsA = meshToPolygons(input, &tooMany);
    const QList<CsgPolygon> polygonsB = meshToPolygons(solidB, &tooMany);
    // Tested before the emptiness check below, so that an oversized solid is reported with a note
    // instead of being passed over silently.
    if (tooMany) {
        addNote(context, QStringLiteral("布尔输入三角形过多，已跳过该修改器"));
        return input;
    }
    if (polygonsA.isEmpty() || polygonsB.isEmpty() || context.isCancelled())
        return input;

    const QList<CsgPolygon> result =
        csgCombine(polygonsA, polygonsB, static_cast<CsgOperation>(operation));
    // csgCombine is not handed the cancel query, so a request made while it runs takes effect only
    // here, and its finished result is dropped.
    if (context.isCancelled())
        return input;
    bool truncated = false;
    Mesh output = polygonsToMesh(result, scene->materialCount(), &truncated);
    if (truncated)
        addNote(context, QStringLiteral("布尔输出达到面数上限，结果已截断"));
    // The empty mesh is still returned, not the input; the note and the log line only explain why
    // nothing is left to see.
    if (output.positions.isEmpty() && operation != int(CsgOperation::Difference)) {
        // An empty difference is reported by the evaluator as a legal empty result.
        addNote(context, QStringLiteral("布尔未产生几何（输入可能相离或退化）"));
        qWarning("Korvantis: boolean produced empty result for operation %d", operation);
    }
    return output;
}

} // namespace kr

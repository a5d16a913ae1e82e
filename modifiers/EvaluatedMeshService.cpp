// Signature texts and the cache lookup.
#include "modifiers/EvaluatedMeshService.h"

#include "scene/Scene.h"

namespace kr {

namespace {

const QString kBooleanId = QStringLiteral("mod.boolean");
const QString kOtherNodeKey = QStringLiteral("otherNode");

// QVariant's text conversion, with the common kinds written directly.
void appendValueText(QString &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
        out += QString::number(value.toInt());
        break;
    case QMetaType::Bool:
        out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
        break;
    case QMetaType::QString:
        out += value.toString();
        break;
    default:
        out += value.toString();
        break;
    }
}

// "|type:1;key=value;..." for every entry, parameters in key order.
void appendStackText(QString &out, const QList<ModifierInstance> &stack)
{
    for (const ModifierInstance &entry : stack) {
        out += QLatin1Char('|');
        out += entry.type;
        out += entry.enabled ? QLatin1String(":1") : QLatin1String(":0");
        for (auto it = entry.params.constBegin(); it != entry.params.constEnd(); ++it) {
            out += QLatin1Char(';');
            out += it.key();
            out += QLatin1Char('=');
            appendValueText(out, it.value());
        }
    }
}

// The 16 floats of the world matrix in storage order, 9 significant digits, each with ",".
void appendWorldKey(QString &out, const Scene &scene, const QString &id)
{
    const Mat4 world = scene.worldMatrix(id);
    for (const float v : world.m) {
        out += QString::number(double(v), 'g', 9);
        out += QLatin1Char(',');
    }
}

bool hasEnabledBoolean(const QList<ModifierInstance> &stack)
{
    for (const ModifierInstance &entry : stack)
        if (entry.enabled && entry.type == kBooleanId)
            return true;
    return false;
}

void appendDependencyKey(QString &out, const Scene &scene, const QString &id,
                         QSet<QString> &visited, int depth);

// "#" + the key of each enabled boolean's target, in stack order.
void appendTargets(QString &out, const Scene &scene, const QList<ModifierInstance> &stack,
                   QSet<QString> &visited, int depth)
{
    for (const ModifierInstance &entry : stack) {
        if (!entry.enabled || entry.type != kBooleanId)
            continue;
        const QString other = entry.params.value(kOtherNodeKey).toString();
        if (other.isEmpty())
            continue;
        out += QLatin1Char('#');
        appendDependencyKey(out, scene, other, visited, depth);
    }
}

// A boolean target's version, stack and placement, and recursively its own targets. Targets
// that loop back or lie deeper than the limit read "missing".
void appendDependencyKey(QString &out, const Scene &scene, const QString &id,
                         QSet<QString> &visited, int depth)
{
    const SceneNodePtr node = scene.node(id);
    if (!node || depth == EvaluatedMeshService::kMaxDependencyDepth || visited.contains(id)) {
        out += QLatin1String("missing");
        return;
    }
    visited.insert(id);
    out += id;
    out += QLatin1Char('/');
    out += QString::number(node->meshRevision);
    appendStackText(out, node->modifiers);
    out += QLatin1Char('@');
    appendWorldKey(out, scene, id);
    appendTargets(out, scene, node->modifiers, visited, depth + 1);
    // Only the current path is tracked, so two booleans may share a target.
    visited.remove(id);
}

// Shared result for ids that name no mesh node.
const EvaluationResult &fallbackResult()
{
    static const EvaluationResult fallback = [] {
        EvaluationResult r;
        r.status = EvaluationStatus::Failed;
        r.message = QStringLiteral("节点不存在或不是网格对象");
        return r;
    }();
    return fallback;
}

} // namespace

namespace {

QString signatureOf(const Scene &scene, const SceneNode &node)
{
    QString sig;
    sig.reserve(64);
    sig += QString::number(node.meshRevision);
    if (node.modifiers.isEmpty())
        return sig;
    appendStackText(sig, node.modifiers);
    if (hasEnabledBoolean(node.modifiers)) {
        // Booleans work in world space: the owner's placement and its targets' matter.
        sig += QLatin1Char('@');
        appendWorldKey(sig, scene, node.id);
        QSet<QString> visited{node.id};
        appendTargets(sig, scene, node.modifiers, visited, 1);
    }
    return sig;
}

} // namespace

QString EvaluatedMeshService::signature(const Scene &scene, const QString &nodeId)
{
    const auto it = scene.registry().constFind(nodeId);
    return it == scene.registry().constEnd() ? QString() : signatureOf(scene, **it);
}

Mesh EvaluatedMeshService::evaluate(const Scene &scene, const QString &nodeId)
{
    return ModifierEvaluator::evaluateNodeDetailed(&scene, nodeId, {}, 0).mesh;
}

const EvaluationResult &EvaluatedMeshService::effectiveResult(const Scene &scene,
                                                              const QString &nodeId,
                                                              const TaskCancelled &cancelled) const
{
    const auto found = scene.registry().constFind(nodeId);
    if (found == scene.registry().constEnd() || (*found)->kind != NodeKind::Mesh)
        return fallbackResult();
    const SceneNode &node = **found;
    const auto it = m_cache.find(nodeId);
    // Same mesh revision and the very stack the entry was made from, with no boolean: the
    // signature text cannot have changed, so building it again is skipped.
    if (it != m_cache.end() && it->placementFree && it->meshRevision == node.meshRevision
        && it->stack.constData() == node.modifiers.constData()
        && it->stack.size() == node.modifiers.size())
        return it->result;
    QString sig = signatureOf(scene, node);
    if (it != m_cache.end() && it->signature == sig) {
        it->meshRevision = node.meshRevision;
        it->stack = node.modifiers;
        it->placementFree = !hasEnabledBoolean(node.modifiers);
        return it->result;
    }

    ++m_evaluationCount;
    EvaluationResult result =
        ModifierEvaluator::evaluateNodeDetailed(&scene, nodeId, {}, 0, cancelled);
    if (result.status == EvaluationStatus::Cancelled) {
        m_cancelled = std::move(result);
        return m_cancelled;
    }
    if (result.mesh.normals.size() != result.mesh.positions.size())
        result.mesh.recomputeNormals();
    result.mesh.ensureFaceMaterials(0);
    Entry &entry = it != m_cache.end() ? *it : m_cache[nodeId];
    entry.signature = std::move(sig);
    entry.result = std::move(result);
    entry.meshRevision = node.meshRevision;
    entry.stack = node.modifiers;
    entry.placementFree = !hasEnabledBoolean(node.modifiers);
    return entry.result;
}

const Mesh &EvaluatedMeshService::effectiveMesh(const Scene &scene, const QString &nodeId) const
{
    return effectiveResult(scene, nodeId).mesh;
}

void EvaluatedMeshService::invalidate(const QString &nodeId) const
{
    m_cache.remove(nodeId);
}

void EvaluatedMeshService::clear() const
{
    m_cache.clear();
}

} // namespace kr

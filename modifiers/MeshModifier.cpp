// The initial parameter map of a new stack entry.
#include "modifiers/MeshModifier.h"

#include "scene/Scene.h"

namespace kr {

QMap<QString, QVariant> initialParameters(const MeshModifier &modifier, const Scene *scene,
                                          const QString &nodeId)
{
    QMap<QString, QVariant> params;
    const QList<ModifierParameter> descriptors = modifier.parameters();
    for (const ModifierParameter &p : descriptors) {
        switch (p.type) {
        case ParameterType::Double:
            params.insert(p.id, QVariant(p.defaultValue));
            break;
        case ParameterType::Int:
            params.insert(p.id, QVariant(int(p.defaultValue)));
            break;
        case ParameterType::Bool:
            params.insert(p.id, QVariant(p.defaultBool));
            break;
        case ParameterType::String: {
            QString text = p.defaultText;
            if (p.nodeReference && text.isEmpty() && scene) {
                // The first other mesh node in tree order, so that a new boolean has a target.
                const QList<SceneNodePtr> nodes = scene->allNodes();
                for (const SceneNodePtr &n : nodes) {
                    if (n->kind == NodeKind::Mesh && n->id != nodeId) {
                        text = n->id;
                        break;
                    }
                }
            }
            params.insert(p.id, QVariant(text));
            break;
        }
        }
    }
    return params;
}

} // namespace kr

/*
 * Renders a scene as text so that two states can be compared as strings, and checks the scene's
 * tree separately. sceneDump lists the materials, walks the roots with dumpNode and ends with the
 * selection; the small text helpers keep equal scenes equal in text by sorting sets and hashing
 * contents, not addresses. sceneInvariantViolation walks the same tree with checkSubtree and then
 * compares the nodes it met with the registry. dumpDifference works on two finished dumps, while
 * SceneSignalLog listens to a live scene for as long as the log exists.
 */
#include "common/SceneDump.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace kr::test {

namespace {

// Nine significant digits tell any two different finite floats apart. With the default of six,
// 1.0f and the next float above it would both print as 1.
QString num(float v)
{
    return QString::number(double(v), 'g', 9);
}

QString vec(const Vec3 &v)
{
    return QStringLiteral("(%1,%2,%3)").arg(num(v.x), num(v.y), num(v.z));
}

// HexArgb keeps the alpha, so colours that differ only in transparency print differently. An
// invalid colour is spelled out because name() gives a colour code for it too.
QString colour(const QColor &c)
{
    return c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("invalid");
}

// The count is fed as raw bytes in the machine's byte order, so hashes are comparable only between
// machines that share it.
void addCount(QCryptographicHash &hash, qint64 count)
{
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&count), sizeof count));
}

// The count goes in front of the elements so that list borders take part in the hash: faces [1,2]
// and [3] feed 2,1,2,1,3, while [1] and [2,3] feed 1,1,2,2,3. Elements are hashed as raw memory,
// which needs a T without pointers or padding; 0.0 and -0.0 therefore count as different.
template <typename T>
void addBytes(QCryptographicHash &hash, const QList<T> &list)
{
    const qint64 count = list.size();
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(&count), sizeof count));
    if (!list.isEmpty())
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(list.constData()),
                                    qsizetype(sizeof(T)) * list.size()));
}

QString meshLine(const Mesh &mesh)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addBytes(hash, mesh.positions);
    addBytes(hash, mesh.normals);
    addBytes(hash, mesh.uvs);
    // Nested lists: only their counts and contents, never the list headers (which hold
    // pointers and differ between equal meshes that do not share data).
    addCount(hash, mesh.faces.size());
    for (const QList<int> &face : mesh.faces)
        addBytes(hash, face);
    addCount(hash, mesh.faceUVs.size());
    for (const QList<Vec2> &corners : mesh.faceUVs)
        addBytes(hash, corners);
    // The material slots are not part of the hash, so this list is the only place where a changed
    // face material shows.
    QStringList materialSlots;
    materialSlots.reserve(mesh.faceMaterials.size());
    for (int slot : mesh.faceMaterials)
        materialSlots.append(QString::number(slot));
    return QStringLiteral("mesh v=%1 n=%2 uv=%3 f=%4 fuv=%5 fm=[%6] hash=%7")
        .arg(QString::number(mesh.positions.size()), QString::number(mesh.normals.size()),
             QString::number(mesh.uvs.size()), QString::number(mesh.faces.size()),
             QString::number(mesh.faceUVs.size()), materialSlots.join(QLatin1Char(',')),
             QString::fromLatin1(hash.result().toHex().left(16)));
}

// QMap iterates by ascending key, so the order of insertion has no effect. The type name is
// printed because an int 1 and a double 1 would otherwise look the same: levels=int:1 against
// levels=double:1. A value that QVariant cannot convert to a string shows its type with an empty
// text.
QString paramsText(const QMap<QString, QVariant> &params)
{
    QStringList parts;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        parts.append(QStringLiteral("%1=%2:%3")
                         .arg(it.key(), QString::fromLatin1(it.value().typeName()),
                              it.value().toString()));
    return parts.join(QLatin1Char(';'));
}

// QSet has no stable order, so the values are copied and sorted before printing. Numbers sort as
// numbers, not as text: {10, 9} becomes 9,10.
template <typename T>
QString sortedText(const QSet<T> &set)
{
    QList<T> values(set.cbegin(), set.cend());
    std::sort(values.begin(), values.end());
    QStringList parts;
    for (const T &v : values) {
        if constexpr (std::is_same_v<T, QString>)
            parts.append(v);
        else
            parts.append(QString::number(v));
    }
    return parts.join(QLatin1Char(','));
}

// Writes the node line, the mesh line and one line per modifier before it recurses. Children keep
// their list order, which makes a reordering visible. The recursion ends only for a proper tree,
// which sceneInvariantViolation can establish beforehand.
void dumpNode(const SceneNode &node, int depth, bool withRevisions, QStringList &lines)
{
    // A root (depth 0) is indented by 2 spaces and its child by 4; mesh and modifier lines get 2
    // more than their node.
    const QString indent(2 * depth + 2, QLatin1Char(' '));
    const Transform &t = node.transform;
    QString line = QStringLiteral("%1node id=%2 name=%3 kind=%4 parent=%5 pos=%6 rot=%7 "
                                  "scale=%8 visible=%9")
                       .arg(indent, node.id, node.name,
                            node.kind == NodeKind::Group ? QStringLiteral("group")
                                                         : QStringLiteral("mesh"),
                            node.parentId, vec(t.position), vec(t.rotation), vec(t.scale),
                            QString::number(int(node.visible)));
    // Formatted on its own and then appended, so a node name that contains text like %1 is not
    // taken for a placeholder.
    line += QStringLiteral(" locked=%1 color=%2 children=%3")
                .arg(QString::number(int(node.locked)), colour(node.color),
                     QString::number(node.children.size()));
    if (withRevisions)
        line += QStringLiteral(" rev=%1 meshRev=%2")
                    .arg(QString::number(node.revision), QString::number(node.meshRevision));
    lines.append(line);
    lines.append(indent + QStringLiteral("  ") + meshLine(node.mesh));
    for (int i = 0; i < node.modifiers.size(); ++i) {
        const ModifierInstance &m = node.modifiers.at(i);
        lines.append(indent
                     + QStringLiteral("  mod[%1] id=%2 type=%3 name=%4 enabled=%5 params={%6}")
                           .arg(QString::number(i), m.id, m.type, m.name,
                                QString::number(int(m.enabled)), paramsText(m.params)));
    }
    // A null child is skipped here, but the children count above includes it, so it shows as a
    // count without a matching node line.
    for (const SceneNodePtr &child : node.children)
        if (child)
            dumpNode(*child, depth + 1, withRevisions, lines);
}

// Checks a node and everything below it, depth first. The seen set is shared by all roots and
// filled on the way; the caller uses it afterwards as the set of reachable nodes.
QString checkSubtree(const Scene &scene, const SceneNodePtr &node, const QString &expectedParent,
                     QSet<const SceneNode *> &seen)
{
    if (!node)
        return QStringLiteral("null node below '%1'").arg(expectedParent);
    // Must come before the recursion: it ends a walk around a cycle, and it also catches one node
    // hanging below two parents or two roots.
    if (seen.contains(node.get()))
        return QStringLiteral("node %1 reached twice (cycle or shared child)").arg(node->id);
    seen.insert(node.get());
    // Compares the pointers, not the ids, so a second object carrying an already registered id is
    // found too.
    if (scene.node(node->id) != node)
        return QStringLiteral("reachable node %1 is not registered under its id").arg(node->id);
    if (node->parentId != expectedParent)
        return QStringLiteral("node %1 has parentId '%2' but sits below '%3'")
            .arg(node->id, node->parentId, expectedParent);
    if (node->kind != NodeKind::Group && !node->children.isEmpty())
        return QStringLiteral("mesh node %1 has children").arg(node->id);
    for (const SceneNodePtr &child : node->children) {
        const QString problem = checkSubtree(scene, child, node->id, seen);
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

} // namespace

QString sceneDump(const Scene &scene, bool withRevisions)
{
    QStringList lines;
    if (withRevisions)
        lines.append(QStringLiteral("revision %1").arg(scene.revision()));
    lines.append(QStringLiteral("materials %1").arg(scene.materialCount()));
    for (int i = 0; i < scene.materialCount(); ++i) {
        const Material &m = scene.materials().at(i);
        QString line = QStringLiteral("  [%1] id=%2 name=%3 color=%4 roughness=%5 texture=%6")
                           .arg(QString::number(i), m.id, m.name, colour(m.baseColor),
                                num(m.roughness),
                                QString::fromLatin1(QCryptographicHash::hash(
                                                        m.texturePng, QCryptographicHash::Sha1)
                                                        .toHex()
                                                        .left(16)));
        if (withRevisions)
            line += QStringLiteral(" rev=%1").arg(m.revision);
        lines.append(line);
    }
    // Counts the whole registry, so a registered node that the walk below does not reach still
    // changes the dump.
    lines.append(QStringLiteral("nodes %1").arg(scene.registry().size()));
    for (const SceneNodePtr &root : scene.roots())
        if (root)
            dumpNode(*root, 0, withRevisions, lines);
    lines.append(QStringLiteral("selection ids=[%1] active=%2")
                     .arg(sortedText(scene.selectedIds()), scene.activeId()));
    const EditSelection &edit = scene.editSelection();
    lines.append(QStringLiteral("components mode=%1 vertices=[%2] edges=[%3] faces=[%4]")
                     .arg(QString::number(int(scene.selectionMode())), sortedText(edit.vertices),
                          sortedText(edit.edges), sortedText(edit.faces)));
    return lines.join(QLatin1Char('\n'));
}

QString sceneInvariantViolation(const Scene &scene)
{
    QSet<const SceneNode *> seen;
    for (const SceneNodePtr &root : scene.roots()) {
        const QString problem = checkSubtree(scene, root, QString(), seen);
        if (!problem.isEmpty())
            return problem;
    }
    // The walk has shown that every reachable node is registered; this loop shows the reverse, so
    // it needs the seen set complete and runs after all roots.
    const auto &registry = scene.registry();
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        if (!it.value())
            return QStringLiteral("registry holds null under %1").arg(it.key());
        // Also catches a node filed under a second key, which the walk cannot notice because it
        // looks up only the node's own id.
        if (it.value()->id != it.key())
            return QStringLiteral("registry key %1 maps to node %2").arg(it.key(), it.value()->id);
        if (!seen.contains(it.value().get()))
            return QStringLiteral("registered node %1 is not reachable").arg(it.key());
    }
    if (scene.materialCount() == 0)
        return QStringLiteral("material list is empty");
    for (const QString &id : scene.selectedIds())
        if (!scene.node(id))
            return QStringLiteral("selected id %1 is not registered").arg(id);
    if (!scene.activeId().isEmpty() && !scene.selectedIds().contains(scene.activeId()))
        return QStringLiteral("active id %1 is not selected").arg(scene.activeId());
    return {};
}

QString dumpDifference(const QString &actual, const QString &expected)
{
    if (actual == expected)
        return {};
    const QStringList a = actual.split(QLatin1Char('\n'));
    const QStringList e = expected.split(QLatin1Char('\n'));
    const qsizetype common = std::min(a.size(), e.size());
    // Only the shared length is compared line by line. When one dump is the beginning of the
    // other, no line differs here and the lengths are reported instead.
    for (qsizetype i = 0; i < common; ++i)
        if (a.at(i) != e.at(i))
            return QStringLiteral("dumps differ at line %1:\n  actual:   %2\n  expected: %3")
                .arg(QString::number(i + 1), a.at(i), e.at(i));
    return QStringLiteral("dumps differ in length: %1 lines, expected %2")
        .arg(QString::number(a.size()), QString::number(e.size()));
}

// The lambdas capture this and the connections have no context object, so they would go on writing
// to m_entries after the log is gone. Keeping every handle lets the destructor cut them.
SceneSignalLog::SceneSignalLog(Scene &scene)
{
    m_connections.append(QObject::connect(&scene, &Scene::revisionChanged,
                                          [this] { m_entries.append(QStringLiteral("revision")); }));
    m_connections.append(QObject::connect(&scene, &Scene::structureChanged, [this] {
        m_entries.append(QStringLiteral("structure"));
    }));
    m_connections.append(QObject::connect(&scene, &Scene::nodeChanged, [this](const QString &id) {
        m_entries.append(QStringLiteral("node:") + id);
    }));
    m_connections.append(QObject::connect(&scene, &Scene::selectionChanged, [this] {
        m_entries.append(QStringLiteral("selection"));
    }));
    m_connections.append(QObject::connect(&scene, &Scene::materialsChanged, [this] {
        m_entries.append(QStringLiteral("materials"));
    }));
}

SceneSignalLog::~SceneSignalLog()
{
    // This also works when the scene was destroyed first: its connections are gone by then and
    // disconnect just returns false.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        QObject::disconnect(c);
}

} // namespace kr::test

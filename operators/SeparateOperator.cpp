/*
 * Splits the selected faces off into a second mesh and rebuilds the edited mesh from the faces
 * that are left. Both meshes are built from the untouched input, so face indices stay valid
 * throughout. The result starts out as an unchanged copy, which is what a refusal returns along
 * with its message.
 */
#include "operators/SeparateOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QHash>

#include <algorithm>
#include <memory>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<SeparateOperator>());

} // namespace

QString SeparateOperator::id() const { return QStringLiteral("mesh.separate"); }
QString SeparateOperator::name() const { return QStringLiteral("分离"); }
QString SeparateOperator::description() const
{
    return QStringLiteral("把所选面复制成一个新的网格对象，并从当前对象移除这些面。");
}
int SeparateOperator::menuOrder() const { return 70; }

OperatorResult SeparateOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                       const QMap<QString, QVariant> &) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    const QList<int> faces = op::selectedFaceList(mesh, selection);
    if (faces.isEmpty()) {
        result.message = QStringLiteral("分离需要先选择至少一个面");
        return result;
    }

    // The separated part: its own vertices, copied the first time a face uses them.
    Mesh separated;
    // Maps a source vertex to its copy, so faces that shared a vertex still share it. Faces
    // {5,6,7} and {7,6,9} make four copies, not six.
    QHash<int, int> mapped;
    for (const int f : faces) {
        QList<int> corners;
        corners.reserve(mesh.faces[f].size());
        for (const int v : mesh.faces[f]) {
            auto it = mapped.constFind(v);
            if (it == mapped.cend()) {
                const int copy = op::appendVertexCopy(separated, mesh, v);
                // A negative index means no copy was made. The corner is dropped, and a face left
                // with fewer than three corners is not appended.
                if (copy < 0)
                    continue;
                it = mapped.insert(v, copy);
            }
            corners.append(*it);
        }
        if (corners.size() >= 3)
            op::appendFace(separated, corners, op::faceMaterial(mesh, f));
    }
    if (separated.faces.isEmpty()) {
        result.message = QStringLiteral("没有可分离的有效面");
        return result;
    }
    separated.recomputeNormals();

    // Starts with the source's vertices, so the kept faces can reuse their corner indices as they
    // are. Compacting has to wait until the last face is in, because it renumbers vertices.
    Mesh remaining = op::meshWithVerticesOf(mesh);
    const QSet<int> removed(faces.cbegin(), faces.cend());
    for (qsizetype f = 0; f < mesh.faces.size(); ++f)
        if (!removed.contains(int(f)))
            op::appendFaceCopy(remaining, mesh, int(f), mesh.faces[f]);
    remaining.compactVertices();
    remaining.recomputeNormals();

    result.mesh = remaining;
    result.extras = {separated};
    result.changed = true;
    // The old selection holds indices into the mesh before compaction, so it cannot be carried
    // over.
    result.selection = EditSelection();
    result.message = QStringLiteral("已分离 %1 个面").arg(separated.faces.size());
    return result;
}

} // namespace kr

/*
 * Deletes geometry by reducing the selection to one set of faces and rebuilding the mesh from the
 * faces outside it. Selected faces, edges and vertices are tried in that order, and the first to
 * yield a face decides alone. If none does, the input mesh and selection are returned with a
 * message.
 */
#include "operators/DeleteOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <memory>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<DeleteOperator>());

} // namespace

QString DeleteOperator::id() const { return QStringLiteral("mesh.delete"); }
QString DeleteOperator::name() const { return QStringLiteral("删除"); }
QString DeleteOperator::description() const
{
    return QStringLiteral("按当前选择删除面；边选择会删除相邻面，点选择会删除包含该点的面，随后清理"
                          "悬空顶点与退化面。");
}
int DeleteOperator::menuOrder() const { return 60; }

OperatorResult DeleteOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                     const QMap<QString, QVariant> &) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    QSet<int> faces = op::selectedFaceSet(mesh, selection);
    // The fallback depends on the faces found, not on the raw selection, so face indices that
    // yield nothing still let the edges count.
    if (faces.isEmpty())
        faces = op::facesTouchingEdges(mesh, selection.edges);
    if (faces.isEmpty())
        faces = op::facesTouchingVertices(mesh, selection.vertices);
    if (faces.isEmpty()) {
        result.message = QStringLiteral("没有可删除的面（选择一个面、边或点）");
        return result;
    }

    Mesh out = op::meshWithVerticesOf(mesh);
    out.faces.reserve(mesh.faces.size() - faces.size());
    out.faceMaterials.reserve(mesh.faces.size() - faces.size());
    for (qsizetype f = 0; f < mesh.faces.size(); ++f)
        if (!faces.contains(int(f)))
            op::appendFaceCopy(out, mesh, int(f), mesh.faces[f]);
    // Must follow the copying loop, since the copied faces still use the old vertex indices.
    out.compactVertices();
    out.recomputeNormals();

    result.mesh = out;
    result.changed = true;
    result.selection = EditSelection();
    result.message = QStringLiteral("删除 %1 个面").arg(faces.size());
    return result;
}

} // namespace kr

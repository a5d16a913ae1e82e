/*
 * Walks a mesh from its flat lists to its faces and returns a text for the first broken rule, or
 * an empty one. Cheap list sizes come first, then each face corner is tested for range and
 * repetition. The mesh is only read.
 */
#include "common/MeshInvariants.h"

namespace kr::test {

QString meshInvariantViolation(const Mesh &mesh, CornerUVs cornerUVs)
{
    const qsizetype vertexCount = mesh.positions.size();
    for (qsizetype i = 0; i < vertexCount; ++i)
        if (!mesh.positions[i].isFinite())
            return QStringLiteral("position %1 is not finite").arg(i);
    if (mesh.normals.size() != vertexCount)
        return QStringLiteral("%1 normals for %2 positions").arg(mesh.normals.size()).arg(vertexCount);
    if (!mesh.uvs.isEmpty() && mesh.uvs.size() != vertexCount)
        return QStringLiteral("%1 uvs for %2 positions").arg(mesh.uvs.size()).arg(vertexCount);
    if (mesh.faceMaterials.size() != mesh.faces.size())
        return QStringLiteral("%1 face materials for %2 faces")
            .arg(mesh.faceMaterials.size())
            .arg(mesh.faces.size());
    for (qsizetype f = 0; f < mesh.faceMaterials.size(); ++f)
        if (mesh.faceMaterials[f] < 0)
            return QStringLiteral("face %1 has material %2").arg(f).arg(mesh.faceMaterials[f]);
    // An empty list is allowed as well, so hasFaceUVs() counts only when per-corner UVs exist.
    if (cornerUVs == CornerUVs::Parallel && !mesh.faceUVs.isEmpty() && !mesh.hasFaceUVs())
        return QStringLiteral("per-corner UVs are not parallel to the faces");
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        const QList<int> &face = mesh.faces[f];
        if (face.size() < 3)
            return QStringLiteral("face %1 has %2 corners").arg(f).arg(face.size());
        for (qsizetype k = 0; k < face.size(); ++k) {
            const int i = face[k];
            if (i < 0 || i >= vertexCount)
                return QStringLiteral("face %1 corner %2 index %3 out of range").arg(f).arg(k).arg(i);
            // Adding size - 1 before the modulo makes corner 0 look back at the last corner: in
            // [3, 4, 5, 3] corner 0 compares with position (0 + 3) % 4 = 3 and is reported.
            if (i == face[(k + face.size() - 1) % face.size()])
                return QStringLiteral("face %1 corner %2 repeats index %3").arg(f).arg(k).arg(i);
        }
    }
    return {};
}

} // namespace kr::test

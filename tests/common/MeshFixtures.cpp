#include "common/MeshFixtures.h"

namespace kr::test {

QString meshInvariantViolation(const Mesh &mesh)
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
    if (!mesh.faceUVs.isEmpty() && !mesh.hasFaceUVs())
        return QStringLiteral("per-corner UVs are not parallel to the faces");
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        const QList<int> &face = mesh.faces[f];
        if (face.size() < 3)
            return QStringLiteral("face %1 has %2 corners").arg(f).arg(face.size());
        for (qsizetype k = 0; k < face.size(); ++k) {
            const int i = face[k];
            if (i < 0 || i >= vertexCount)
                return QStringLiteral("face %1 corner %2 index %3 out of range").arg(f).arg(k).arg(i);
            if (i == face[(k + face.size() - 1) % face.size()])
                return QStringLiteral("face %1 corner %2 repeats index %3").arg(f).arg(k).arg(i);
        }
    }
    return {};
}

namespace {

Mesh finished(Mesh mesh)
{
    mesh.faceMaterials = QList<int>(mesh.faces.size(), 0);
    mesh.recomputeNormals();
    return mesh;
}

QList<Vec3> cubeCorners()
{
    return {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
            {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
}

} // namespace

Mesh quadGrid(int n)
{
    Mesh mesh;
    const int w = n + 1;
    mesh.positions.reserve(w * w);
    for (int j = 0; j <= n; ++j)
        for (int k = 0; k <= n; ++k)
            mesh.positions.append(Vec3(float(k), 0.0f, float(j)));
    mesh.faces.reserve(n * n);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
            const int i = j * w + k;
            mesh.faces.append({i, i + w, i + w + 1, i + 1});
        }
    return finished(mesh);
}

Mesh openBox()
{
    Mesh mesh;
    mesh.positions = cubeCorners();
    mesh.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 4, 7, 2}, {5, 0, 3, 6}, {5, 4, 1, 0}};
    return finished(mesh);
}

Mesh closedCube()
{
    Mesh mesh = openBox();
    mesh.faces.insert(4, {3, 2, 7, 6});
    return finished(mesh);
}

Mesh seamedCube()
{
    const Mesh shared = closedCube();
    Mesh mesh;
    for (const QList<int> &face : shared.faces) {
        QList<int> own;
        for (const int i : face) {
            own.append(int(mesh.positions.size()));
            mesh.positions.append(shared.positions[i]);
        }
        mesh.faces.append(own);
    }
    return finished(mesh);
}

Mesh concaveLHexagon()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    mesh.faces = {{0, 1, 2, 3, 4, 5}};
    return finished(mesh);
}

Mesh nonManifoldEdge()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
    mesh.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    return finished(mesh);
}

Mesh twoIslands()
{
    Mesh mesh;
    for (const float x0 : {0.0f, 3.0f}) {
        const int base = int(mesh.positions.size());
        mesh.positions.append({Vec3(x0, 0, 0), Vec3(x0, 0, 1), Vec3(x0 + 1, 0, 1), Vec3(x0 + 1, 0, 0)});
        mesh.faces.append({base, base + 1, base + 2, base + 3});
    }
    return finished(mesh);
}

} // namespace kr::test

/*
 * Builds small meshes with known topology: a grid, open, closed and seamed cubes, a concave face,
 * an edge with three faces and two separate quads. Each builder fills positions and faces, then
 * passes the mesh through finished(), which derives the remaining per-face and normal data.
 */
#include "common/MeshFixtures.h"

namespace kr::test {

namespace {

Mesh finished(Mesh mesh)
{
    // One material slot 0 per face, so finished() has to run after the last face is added.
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
            // Wound so that the normal points to +Y. For n = 2 there are 9 vertices and the first
            // face is 0, 3, 4, 1.
            mesh.faces.append({i, i + w, i + w + 1, i + 1});
        }
    return finished(mesh);
}

Mesh openBox()
{
    Mesh mesh;
    mesh.positions = cubeCorners();
    // The +Y side is left out, so its four edges each have a single face.
    mesh.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 4, 7, 2}, {5, 0, 3, 6}, {5, 4, 1, 0}};
    return finished(mesh);
}

Mesh closedCube()
{
    Mesh mesh = openBox();
    // The lid becomes face 4 and the bottom moves to 5.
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
            // The index is taken before the append; the result has 6 × 4 = 24 vertices.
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
    // Corner 3 is reflex, so a triangle fan from corner 1 would flip triangle 1, 3, 4.
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    mesh.faces = {{0, 1, 2, 3, 4, 5}};
    return finished(mesh);
}

Mesh nonManifoldEdge()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
    // All three faces share edge 0-1; the second runs along it in reverse.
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

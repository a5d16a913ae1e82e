#include "viewport/MeshUpload.h"

#include <algorithm>

namespace kr {

namespace {

constexpr float kMinFaceArea = 1e-4f;
// cos(60 degrees): faces further apart than this do not share a vertex normal.
constexpr float kCreaseCosine = 0.5f;

// The faces around every vertex in one flat array (compressed rows): the faces of vertex v
// are faces[offsets[v] .. offsets[v + 1]), each face once even if it repeats the vertex.
struct VertexFaces {
    std::vector<int> offsets;
    std::vector<int> faces;
};

VertexFaces collectVertexFaces(const Mesh &mesh)
{
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    VertexFaces table;
    table.offsets.assign(size_t(vertexCount) + 1, 0);
    std::vector<int> lastFace(static_cast<size_t>(vertexCount), -1);

    // Count, then fill: the marker keeps a face from being listed twice for one vertex.
    for (int f = 0; f < faceCount; ++f) {
        for (const int v : mesh.faces.at(f)) {
            if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                continue;
            lastFace[size_t(v)] = f;
            ++table.offsets[size_t(v) + 1];
        }
    }
    for (int v = 0; v < vertexCount; ++v)
        table.offsets[size_t(v) + 1] += table.offsets[size_t(v)];
    table.faces.resize(size_t(table.offsets.back()));
    std::vector<int> cursor(table.offsets.begin(), table.offsets.end() - 1);
    std::fill(lastFace.begin(), lastFace.end(), -1);
    for (int f = 0; f < faceCount; ++f) {
        for (const int v : mesh.faces.at(f)) {
            if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                continue;
            lastFace[size_t(v)] = f;
            table.faces[size_t(cursor[size_t(v)]++)] = f;
        }
    }
    return table;
}

} // namespace

MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount)
{
    MeshGpuData data;
    materialCount = std::max(materialCount, 1);
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const Vec3 *positions = mesh.positions.constData();

    // Face normals and areas (half the Newell vector, at least 1e-4).
    std::vector<Vec3> faceNormals(static_cast<size_t>(faceCount));
    std::vector<float> faceAreas(static_cast<size_t>(faceCount));
    for (int f = 0; f < faceCount; ++f) {
        const QList<int> &face = mesh.faces.at(f);
        faceNormals[size_t(f)] = mesh.faceNormal(f);
        const float area =
            0.5f * newellVector(positions, vertexCount, face.constData(), face.size()).length();
        faceAreas[size_t(f)] = area > kMinFaceArea ? area : kMinFaceArea;
    }
    const VertexFaces vertexFaces = collectVertexFaces(mesh);

    // Triangles grouped by material slot (a stable counting sort keeps face order inside a slot).
    const QList<Tri> tris = mesh.triangulate();
    auto slotOf = [&](int f) {
        if (f < 0 || f >= mesh.faceMaterials.size())
            return 0;
        return std::clamp(mesh.faceMaterials.at(f), 0, materialCount - 1);
    };
    std::vector<int> slotStart(size_t(materialCount) + 1, 0);
    for (const Tri &t : tris)
        ++slotStart[size_t(slotOf(t.face)) + 1];
    for (int s = 0; s < materialCount; ++s)
        slotStart[size_t(s) + 1] += slotStart[size_t(s)];
    std::vector<int> order(static_cast<size_t>(tris.size()));
    {
        std::vector<int> cursor(slotStart.begin(), slotStart.end() - 1);
        for (int t = 0; t < int(tris.size()); ++t)
            order[size_t(cursor[size_t(slotOf(tris.at(t).face))]++)] = t;
    }

    const bool cornerUvs = mesh.hasFaceUVs();
    const bool vertexUvs = mesh.uvs.size() == mesh.positions.size();
    auto cornerNormal = [&](int v, int f, const Vec3 &faceNormal) {
        if (f < 0 || f >= faceCount || faceNormal.lengthSquared() <= 0.5f)
            return faceNormal;
        const int begin = vertexFaces.offsets[size_t(v)];
        const int end = vertexFaces.offsets[size_t(v) + 1];
        if (begin == end)
            return faceNormal;
        Vec3 sum;
        for (int i = begin; i < end; ++i) {
            const int g = vertexFaces.faces[size_t(i)];
            const Vec3 &n = faceNormals[size_t(g)];
            if (n.dot(faceNormal) >= kCreaseCosine)
                sum += n * faceAreas[size_t(g)];
        }
        if (!(sum.lengthSquared() > 1e-12f))
            return faceNormal;
        return sum.normalized();
    };
    auto cornerUv = [&](int v, int f) {
        if (cornerUvs && f >= 0 && f < faceCount) {
            const QList<int> &face = mesh.faces.at(f);
            const int k = int(face.indexOf(v));
            if (k >= 0)
                return mesh.faceUVs.at(f).at(k);
        }
        if (vertexUvs)
            return mesh.uvs.at(v);
        return Vec2();
    };

    data.vertices.reserve(size_t(tris.size()) * 3);
    for (int s = 0; s < materialCount; ++s) {
        const int first = int(data.vertices.size());
        for (int i = slotStart[size_t(s)]; i < slotStart[size_t(s) + 1]; ++i) {
            const Tri &t = tris.at(order[size_t(i)]);
            const int corners[3] = {t.a, t.b, t.c};
            // A triangle with a missing corner is dropped whole so later triangles stay aligned.
            if (std::any_of(corners, corners + 3, [&](int v) { return v < 0 || v >= vertexCount; }))
                continue;
            const bool validFace = t.face >= 0 && t.face < faceCount;
            const Vec3 faceNormal = validFace ? faceNormals[size_t(t.face)] : Vec3(0, 1, 0);
            for (const int v : corners)
                data.vertices.push_back(
                    {positions[v], cornerNormal(v, t.face, faceNormal), cornerUv(v, t.face)});
        }
        const int count = int(data.vertices.size()) - first;
        if (count > 0)
            data.ranges.push_back({s, first, count});
    }

    // Wire: both ends of every edge.
    const QList<MeshEdge> edges = mesh.buildEdges();
    data.wire.reserve(size_t(edges.size()) * 2);
    for (const MeshEdge &e : edges) {
        if (e.a < 0 || e.a >= vertexCount || e.b < 0 || e.b >= vertexCount)
            continue;
        data.wire.push_back({positions[e.a], kWireColor});
        data.wire.push_back({positions[e.b], kWireColor});
    }
    return data;
}

} // namespace kr

#include "viewport/MeshUpload.h"

#include "geometry/Triangulation.h"

#include <algorithm>

namespace kr {

namespace {

constexpr float kMinFaceArea = 1e-4f;
// cos(60 degrees): faces further apart than this do not share a vertex normal.
constexpr float kCreaseCosine = 0.5f;

} // namespace

MeshUploadBuilder::MeshUploadBuilder(const Mesh &mesh, int materialCount) : m_mesh(mesh)
{
    materialCount = std::max(materialCount, 1);
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const Vec3 *positions = mesh.positions.constData();

    // Face normals and areas (half the Newell vector, at least 1e-4), side by side so the
    // normal loop reads one cache line per face.
    m_faceNormalArea.resize(static_cast<size_t>(faceCount));
    for (int f = 0; f < faceCount; ++f) {
        const QList<int> &face = mesh.faces.at(f);
        const Vec3 newell = newellVector(positions, vertexCount, face.constData(), face.size());
        const float area = 0.5f * newell.length();
        // The face normal (Mesh::faceNormal) from the same Newell vector.
        const Vec3 normal = face.isEmpty() ? Vec3(0, 1, 0) : newell.normalizedOrUp();
        m_faceNormalArea[size_t(f)] = Vec4(normal, area > kMinFaceArea ? area : kMinFaceArea);
    }

    // The faces around every vertex in compressed rows; a marker keeps a face that repeats a
    // vertex from being listed twice for it.
    m_vertexFaceOffsets.assign(size_t(vertexCount) + 1, 0);
    std::vector<int> lastFace(static_cast<size_t>(vertexCount), -1);
    for (int f = 0; f < faceCount; ++f) {
        for (const int v : mesh.faces.at(f)) {
            if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                continue;
            lastFace[size_t(v)] = f;
            ++m_vertexFaceOffsets[size_t(v) + 1];
        }
    }
    for (int v = 0; v < vertexCount; ++v)
        m_vertexFaceOffsets[size_t(v) + 1] += m_vertexFaceOffsets[size_t(v)];
    m_vertexFaces.resize(size_t(m_vertexFaceOffsets.back()));
    {
        std::vector<int> cursor(m_vertexFaceOffsets.begin(), m_vertexFaceOffsets.end() - 1);
        std::fill(lastFace.begin(), lastFace.end(), -1);
        for (int f = 0; f < faceCount; ++f) {
            for (const int v : mesh.faces.at(f)) {
                if (v < 0 || v >= vertexCount || lastFace[size_t(v)] == f)
                    continue;
                lastFace[size_t(v)] = f;
                m_vertexFaces[size_t(cursor[size_t(v)]++)] = f;
            }
        }
    }

    // Triangles grouped by material slot; a stable counting sort keeps face order inside a
    // slot. A triangle with a missing corner is dropped whole so later ones stay aligned.
    m_tris = mesh.triangulate();
    auto slotOf = [&](int f) {
        if (f < 0 || f >= mesh.faceMaterials.size())
            return 0;
        return std::clamp(mesh.faceMaterials.at(f), 0, materialCount - 1);
    };
    auto usable = [&](const Tri &t) {
        return t.a >= 0 && t.a < vertexCount && t.b >= 0 && t.b < vertexCount && t.c >= 0
               && t.c < vertexCount;
    };
    std::vector<int> slotStart(size_t(materialCount) + 1, 0);
    for (const Tri &t : std::as_const(m_tris))
        if (usable(t))
            ++slotStart[size_t(slotOf(t.face)) + 1];
    for (int s = 0; s < materialCount; ++s)
        slotStart[size_t(s) + 1] += slotStart[size_t(s)];
    m_order.resize(size_t(slotStart.back()));
    {
        std::vector<int> cursor(slotStart.begin(), slotStart.end() - 1);
        for (int t = 0; t < int(m_tris.size()); ++t)
            if (usable(m_tris.at(t)))
                m_order[size_t(cursor[size_t(slotOf(m_tris.at(t).face))]++)] = t;
    }
    for (int s = 0; s < materialCount; ++s) {
        const int count = 3 * (slotStart[size_t(s) + 1] - slotStart[size_t(s)]);
        if (count > 0)
            m_ranges.push_back({s, 3 * slotStart[size_t(s)], count});
    }
    m_vertexCount = 3 * slotStart.back();

    // Edges: each vertex lists its larger neighbours along its faces once.
    std::fill(lastFace.begin(), lastFace.end(), -1); // reused as "last smaller end seen"
    for (int v = 0; v < vertexCount; ++v) {
        for (int i = m_vertexFaceOffsets[size_t(v)]; i < m_vertexFaceOffsets[size_t(v) + 1]; ++i) {
            const QList<int> &face = mesh.faces.at(m_vertexFaces[size_t(i)]);
            const int n = int(face.size());
            for (int k = 0; k < n; ++k) {
                if (face.at(k) != v)
                    continue;
                for (const int w : {face.at((k + n - 1) % n), face.at((k + 1) % n)}) {
                    if (w <= v || w >= vertexCount || lastFace[size_t(w)] == v)
                        continue;
                    lastFace[size_t(w)] = v;
                    m_edges.emplace_back(v, w);
                }
            }
        }
    }
}

void MeshUploadBuilder::writeVertices(MeshVertex *out) const
{
    const Mesh &mesh = m_mesh;
    const int faceCount = int(mesh.faces.size());
    const Vec3 *positions = mesh.positions.constData();
    const bool cornerUvs = mesh.hasFaceUVs();
    const bool vertexUvs = mesh.uvs.size() == mesh.positions.size();

    auto cornerNormal = [&](int v, int f, const Vec3 &faceNormal) {
        if (f < 0 || f >= faceCount || faceNormal.lengthSquared() <= 0.5f)
            return faceNormal;
        const int begin = m_vertexFaceOffsets[size_t(v)];
        const int end = m_vertexFaceOffsets[size_t(v) + 1];
        if (begin == end)
            return faceNormal;
        Vec3 sum;
        for (int i = begin; i < end; ++i) {
            const Vec4 &g = m_faceNormalArea[size_t(m_vertexFaces[size_t(i)])];
            const Vec3 n = g.xyz();
            if (n.dot(faceNormal) >= kCreaseCosine)
                sum += n * g.w;
        }
        if (!(sum.lengthSquared() > 1e-12f))
            return faceNormal;
        return sum.normalized();
    };
    auto cornerUv = [&](int v, int f) {
        if (cornerUvs && f >= 0 && f < faceCount) {
            const int k = int(mesh.faces.at(f).indexOf(v));
            if (k >= 0)
                return mesh.faceUVs.at(f).at(k);
        }
        if (vertexUvs)
            return mesh.uvs.at(v);
        return Vec2();
    };

    for (const int index : m_order) {
        const Tri &t = m_tris.at(index);
        const bool validFace = t.face >= 0 && t.face < faceCount;
        const Vec3 faceNormal = validFace ? m_faceNormalArea[size_t(t.face)].xyz() : Vec3(0, 1, 0);
        for (const int v : {t.a, t.b, t.c})
            *out++ = {positions[v], cornerNormal(v, t.face, faceNormal), cornerUv(v, t.face)};
    }
}

void MeshUploadBuilder::writeWire(LineVertex *out) const
{
    const Vec3 *positions = m_mesh.positions.constData();
    for (const auto &[a, b] : m_edges) {
        *out++ = {positions[a], kWireColor};
        *out++ = {positions[b], kWireColor};
    }
}

MeshGpuData buildMeshGpuData(const Mesh &mesh, int materialCount)
{
    const MeshUploadBuilder builder(mesh, materialCount);
    MeshGpuData data;
    data.vertices.resize(size_t(builder.vertexCount()));
    builder.writeVertices(data.vertices.data());
    data.ranges = builder.ranges();
    data.wire.resize(size_t(builder.wireVertexCount()));
    builder.writeWire(data.wire.data());
    return data;
}

} // namespace kr

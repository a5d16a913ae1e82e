// Catmull-Clark passes over the polygon mesh. Each pass works on flat scratch arrays (edge
// records, per-corner edge ids, per-vertex sums) kept in one workspace for all passes of an
// evaluation, so the only per-face allocations are the output's own face and UV lists.
#include "modifiers/SubdivisionModifier.h"

#include "modifiers/ModifierRegistry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kr {

namespace {

// One undirected edge of the pass: its ends and its first two distinct faces.
struct EdgeRecord {
    int a;
    int b;
    int f0;
    int f1;
    int lastFace;   // the face that used it last, so a face is counted once
    int faceCount;  // distinct faces using the edge
};

// Per-vertex sums for the vertex points; `stamp` marks the face that contributed last.
struct VertexSums {
    Vec3 faceSum;      // face points of the incident faces
    Vec3 midSum;       // midpoints of the incident edges
    Vec3 openSum;      // other ends of the incident open edges
    int faceCount;
    int edgeCount;
    int openCount;
    int stamp;
};

// Scratch memory shared by the passes of one evaluation.
struct PassWorkspace {
    std::vector<Vec3> facePoints;
    std::vector<qsizetype> faceStart;   // first corner of each face in the corner arrays
    std::vector<int> cornerEdge;        // edge of (corner k, corner k + 1), or -1
    std::vector<EdgeRecord> edges;
    std::vector<int> edgeTable;         // open-addressing table: edge index or -1
    std::vector<VertexSums> sums;
};

inline size_t slotOf(quint64 key, int shift)
{
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
}

// Quotient guarded against an empty count.
inline Vec3 meanOf(const Vec3 &sum, int count) { return count > 0 ? sum / float(count) : Vec3(); }

// Faces, then edges in order of first appearance (faces in order, corners in order), with
// each corner's edge id. Edges with a negative, out-of-range or repeated index do not exist.
void collectEdges(const Mesh &mesh, PassWorkspace &ws)
{
    const qsizetype vertexCount = mesh.positions.size();
    const qsizetype faceCount = mesh.faces.size();
    const QList<int> *faces = mesh.faces.constData();

    ws.faceStart.resize(size_t(faceCount) + 1);
    qsizetype corners = 0;
    for (qsizetype f = 0; f < faceCount; ++f) {
        ws.faceStart[size_t(f)] = corners;
        corners += faces[f].size();
    }
    ws.faceStart[size_t(faceCount)] = corners;
    ws.cornerEdge.resize(size_t(corners));
    ws.edges.clear();
    ws.edges.reserve(size_t(corners / 2 + 16));

    size_t capacity = 16;
    int bits = 4;
    while (capacity < size_t(corners) + 16) {
        capacity <<= 1;
        ++bits;
    }
    ws.edgeTable.assign(capacity, -1);
    const size_t mask = capacity - 1;
    const int shift = 64 - bits;
    int *table = ws.edgeTable.data();
    int *cornerEdge = ws.cornerEdge.data();

    qsizetype c = 0;
    for (qsizetype f = 0; f < faceCount; ++f) {
        const int *idx = faces[f].constData();
        const qsizetype n = faces[f].size();
        for (qsizetype k = 0; k < n; ++k, ++c) {
            const int i = idx[k];
            const int j = idx[k + 1 == n ? 0 : k + 1];
            if (i < 0 || j < 0 || i == j || i >= vertexCount || j >= vertexCount) {
                cornerEdge[c] = -1;
                continue;
            }
            const quint64 key = edgeKey(i, j);
            size_t s = slotOf(key, shift);
            int e;
            for (;;) {
                e = table[s];
                if (e < 0) {
                    e = int(ws.edges.size());
                    table[s] = e;
                    ws.edges.push_back({std::min(i, j), std::max(i, j), int(f), -1, int(f), 1});
                    break;
                }
                const EdgeRecord &r = ws.edges[size_t(e)];
                if (r.a == std::min(i, j) && r.b == std::max(i, j)) {
                    EdgeRecord &w = ws.edges[size_t(e)];
                    if (w.lastFace != f) {
                        if (w.faceCount == 1)
                            w.f1 = int(f);
                        ++w.faceCount;
                        w.lastFace = int(f);
                    }
                    break;
                }
                s = (s + 1) & mask;
            }
            cornerEdge[c] = e;
        }
    }
}

// One Catmull-Clark pass. The output's normals are left empty: the caller computes them once
// for the final pass, since the output of an intermediate pass is consumed at once.
Mesh subdivideOnce(const Mesh &in, PassWorkspace &ws)
{
    const qsizetype vertexCount = in.positions.size();
    const qsizetype faceCount = in.faces.size();
    if (faceCount == 0 || vertexCount == 0)
        return in;
    Mesh out;
    const Vec3 *P = in.positions.constData();
    const QList<int> *faces = in.faces.constData();

    // Corner texture coordinates: the corner UVs, else the per-vertex UVs, else none.
    const bool cornerUVs = in.hasFaceUVs();
    const bool vertexUVs = !cornerUVs && in.uvs.size() == vertexCount;
    const bool carryUVs = cornerUVs || vertexUVs;

    // Face points: the mean of each face's corners.
    ws.facePoints.resize(size_t(faceCount));
    for (qsizetype f = 0; f < faceCount; ++f) {
        Vec3 sum;
        int count = 0;
        for (const int i : faces[f]) {
            if (i >= 0 && i < vertexCount) {
                sum += P[i];
                ++count;
            }
        }
        ws.facePoints[size_t(f)] = meanOf(sum, count);
    }
    const Vec3 *FP = ws.facePoints.data();

    collectEdges(in, ws);
    const qsizetype edgeCount = qsizetype(ws.edges.size());
    const EdgeRecord *edges = ws.edges.data();

    // Per-vertex sums over incident faces (each face once, in face order) and incident edges
    // (in edge order).
    ws.sums.assign(size_t(vertexCount), VertexSums{Vec3(), Vec3(), Vec3(), 0, 0, 0, -1});
    VertexSums *sums = ws.sums.data();
    for (qsizetype f = 0; f < faceCount; ++f) {
        for (const int i : faces[f]) {
            if (i < 0 || i >= vertexCount || sums[i].stamp == f)
                continue;
            sums[i].stamp = int(f);
            sums[i].faceSum += FP[f];
            ++sums[i].faceCount;
        }
    }
    for (qsizetype e = 0; e < edgeCount; ++e) {
        const EdgeRecord &r = edges[e];
        const Vec3 mid = (P[r.a] + P[r.b]) * 0.5f;
        VertexSums &sa = sums[r.a];
        VertexSums &sb = sums[r.b];
        sa.midSum += mid;
        sb.midSum += mid;
        ++sa.edgeCount;
        ++sb.edgeCount;
        if (r.faceCount == 1) {
            sa.openSum += P[r.b];
            sb.openSum += P[r.a];
            ++sa.openCount;
            ++sb.openCount;
        }
    }

    // New positions: vertex points, edge points, face points.
    out.positions.reserve(vertexCount + edgeCount + faceCount);
    for (qsizetype v = 0; v < vertexCount; ++v) {
        const VertexSums &s = sums[v];
        const Vec3 &p = P[v];
        if (s.faceCount == 0 || s.edgeCount == 0) {
            out.positions.append(p);
        } else if (s.openCount > 0) {
            // Open border: pull towards the neighbours along the border only, so that a flat
            // sheet keeps its outline instead of shrinking towards its interior.
            out.positions.append(p * 0.75f + meanOf(s.openSum, s.openCount) * 0.25f);
        } else {
            const int n = s.faceCount;
            const Vec3 q = meanOf(s.faceSum, n);
            const Vec3 r = meanOf(s.midSum, s.edgeCount);
            out.positions.append((q + r * 2.0f + p * float(n - 3)) / float(n));
        }
    }
    for (qsizetype e = 0; e < edgeCount; ++e) {
        const EdgeRecord &r = edges[e];
        // Open and non-manifold edges stay on their midpoint.
        if (r.faceCount == 2)
            out.positions.append((P[r.a] + P[r.b] + FP[r.f0] + FP[r.f1]) / 4.0f);
        else
            out.positions.append((P[r.a] + P[r.b]) / 2.0f);
    }
    for (qsizetype f = 0; f < faceCount; ++f)
        out.positions.append(FP[f]);

    // New faces: one quad per corner whose two edges exist, in the input winding.
    const int *cornerEdge = ws.cornerEdge.data();
    qsizetype quadCount = 0;
    for (qsizetype f = 0; f < faceCount; ++f) {
        const qsizetype n = faces[f].size();
        if (n < 3)
            continue;
        const int *ce = cornerEdge + ws.faceStart[size_t(f)];
        for (qsizetype k = 0; k < n; ++k)
            if (ce[k] >= 0 && ce[k == 0 ? n - 1 : k - 1] >= 0)
                ++quadCount;
    }
    out.faces.reserve(quadCount);
    out.faceMaterials.reserve(quadCount);
    if (carryUVs)
        out.faceUVs.reserve(quadCount);

    const int edgeBase = int(vertexCount);
    const int faceBase = int(vertexCount + edgeCount);
    const qsizetype materialCount = in.faceMaterials.size();
    const Vec2 *vertexUV = vertexUVs ? in.uvs.constData() : nullptr;
    for (qsizetype f = 0; f < faceCount; ++f) {
        const int *idx = faces[f].constData();
        const qsizetype n = faces[f].size();
        if (n < 3)
            continue;
        const int *ce = cornerEdge + ws.faceStart[size_t(f)];
        const int material = f < materialCount ? in.faceMaterials.at(f) : 0;
        const Vec2 *faceUV = cornerUVs ? in.faceUVs.at(f).constData() : nullptr;
        const auto uvAt = [&](qsizetype k) {
            if (faceUV)
                return faceUV[k];
            const int i = idx[k];
            return i >= 0 && i < vertexCount ? vertexUV[i] : Vec2();
        };
        Vec2 centre;
        if (carryUVs) {
            Vec2 sum;
            for (qsizetype k = 0; k < n; ++k)
                sum += uvAt(k);
            centre = sum / float(n);
        }
        for (qsizetype k = 0; k < n; ++k) {
            const qsizetype prev = k == 0 ? n - 1 : k - 1;
            const int nextEdge = ce[k];
            const int prevEdge = ce[prev];
            if (nextEdge < 0 || prevEdge < 0)
                continue;
            out.faces.append(QList<int>{idx[k], edgeBase + nextEdge, faceBase + int(f),
                                        edgeBase + prevEdge});
            out.faceMaterials.append(material);
            if (carryUVs) {
                const Vec2 cur = uvAt(k);
                const Vec2 next = uvAt(k + 1 == n ? 0 : k + 1);
                const Vec2 before = uvAt(prev);
                out.faceUVs.append(QList<Vec2>{cur, (cur + next) / 2.0f, centre,
                                               (before + cur) / 2.0f});
            }
        }
    }

    out.ensureFaceMaterials(0);
    return out;
}

// Reads "levels": absent, unreadable or not finite → 1, then clamped to 1…3.
int levelsFrom(const QMap<QString, QVariant> &params)
{
    return std::clamp(readInt(params, QStringLiteral("levels"), 1), 1, 3);
}

const ModifierRegistration registration(std::make_unique<SubdivisionModifier>());

} // namespace

QString SubdivisionModifier::id() const { return QStringLiteral("mod.subdivision"); }
QString SubdivisionModifier::name() const { return QStringLiteral("细分"); }
QString SubdivisionModifier::description() const
{
    return QStringLiteral("Catmull-Clark 细分，支持四边形/多边形混合与开放边界近似。");
}
int SubdivisionModifier::menuOrder() const { return 10; }

QList<ModifierParameter> SubdivisionModifier::parameters() const
{
    ModifierParameter levels;
    levels.id = QStringLiteral("levels");
    levels.label = QStringLiteral("级别");
    levels.type = ParameterType::Int;
    levels.defaultValue = 1;
    levels.minimum = 1;
    levels.maximum = 3;
    levels.step = 1;
    return {levels};
}

Mesh SubdivisionModifier::evaluate(const Mesh &input, const QMap<QString, QVariant> &params,
                                   const ModifierContext &) const
{
    const int levels = levelsFrom(params);
    Mesh current = input;
    PassWorkspace workspace;
    bool refined = false;
    for (int pass = 0; pass < levels; ++pass) {
        // An empty mesh would come back unchanged from every pass.
        if (current.faces.size() > kMaxInputFaces || current.faces.isEmpty()
            || current.positions.isEmpty())
            break;
        current = subdivideOnce(current, workspace);
        refined = true;
    }
    // Normals of intermediate passes are never seen: compute them once, for the final mesh.
    if (refined)
        current.recomputeNormals();
    return current;
}

} // namespace kr

// Loop and ring growth over a per-call edge topology (edges, and the edges around each vertex).
#include "geometry/EdgeLoops.h"

#include <vector>

namespace kr {

namespace {

constexpr int kMaxLoopSteps = 100000;
constexpr int kMaxRingKeys = 100000;
constexpr float kStraightEnough = 0.45f;

// Edge topology of one call: the edges, and per vertex the edges touching it,
// vertexEdgeList[vertexEdgeStart[v] .. vertexEdgeStart[v + 1]) in edge order. A key is found
// among the few edges of its smaller vertex, which is cheaper on large meshes than a hash
// over every edge and gives the same answers.
struct EdgeTopology {
    QList<MeshEdge> edges;
    std::vector<int> vertexEdgeStart;
    std::vector<int> vertexEdgeList;

    explicit EdgeTopology(const Mesh &mesh)
        : edges(mesh.buildEdges())
    {
        const size_t vertexCount = static_cast<size_t>(mesh.positions.size());
        vertexEdgeStart.assign(vertexCount + 1, 0);
        for (const MeshEdge &e : std::as_const(edges)) {
            ++vertexEdgeStart[static_cast<size_t>(e.a) + 1];
            ++vertexEdgeStart[static_cast<size_t>(e.b) + 1];
        }
        for (size_t v = 0; v < vertexCount; ++v)
            vertexEdgeStart[v + 1] += vertexEdgeStart[v];
        vertexEdgeList.resize(static_cast<size_t>(vertexEdgeStart[vertexCount]));
        std::vector<int> fill(vertexEdgeStart.begin(), vertexEdgeStart.end() - 1);
        for (int e = 0; e < edges.size(); ++e) {
            vertexEdgeList[static_cast<size_t>(fill[static_cast<size_t>(edges[e].a)]++)] = e;
            vertexEdgeList[static_cast<size_t>(fill[static_cast<size_t>(edges[e].b)]++)] = e;
        }
    }

    qsizetype vertexCount() const { return qsizetype(vertexEdgeStart.size()) - 1; }

    // Position of the edge named by `key`, or -1 when no face has that edge.
    int find(quint64 key) const
    {
        const quint64 a = key >> 32;
        const quint64 b = key & 0xffffffffu;
        if (a >= b || b >= quint64(vertexCount()))
            return -1;
        for (int s = vertexEdgeStart[a]; s < vertexEdgeStart[a + 1]; ++s) {
            const int e = vertexEdgeList[static_cast<size_t>(s)];
            if (edges.at(e).a == int(a) && edges.at(e).b == int(b))
                return e;
        }
        return -1;
    }
};

quint64 keyOf(const MeshEdge &edge) { return edgeKey(edge.a, edge.b); }

// Walks from `previous` through `current`, starting on edge `startEdge`, adding every edge
// it takes to `result`.
void walkLoop(const Mesh &mesh, const EdgeTopology &topology, int startEdge, int previous,
              int current, QSet<quint64> &result)
{
    const qsizetype vertexCount = mesh.positions.size();
    int currentEdge = startEdge;
    for (int step = 0; step < kMaxLoopSteps; ++step) {
        const Vec3 along = mesh.positions.at(current) - mesh.positions.at(previous);
        if (!(along.length() > 1e-8f))
            return;
        const Vec3 d = along.normalized();
        if (d.lengthSquared() < 0.5f)
            return;

        int bestEdge = -1;
        int bestFar = -1;
        float bestDot = kStraightEnough;
        const size_t begin = static_cast<size_t>(topology.vertexEdgeStart[static_cast<size_t>(current)]);
        const size_t end = static_cast<size_t>(topology.vertexEdgeStart[static_cast<size_t>(current) + 1]);
        for (size_t s = begin; s < end; ++s) {
            const int e = topology.vertexEdgeList[s];
            if (e == currentEdge)
                continue;
            const MeshEdge &edge = topology.edges.at(e);
            const int far = edge.a == current ? edge.b : edge.a;
            if (far == previous || far < 0 || far >= vertexCount)
                continue;
            const float cosine = d.dot((mesh.positions.at(far) - mesh.positions.at(current)).normalized());
            if (cosine > bestDot) {   // strictly larger: the first of equals wins
                bestDot = cosine;
                bestEdge = e;
                bestFar = far;
            }
        }
        if (bestEdge < 0 || bestEdge == startEdge)
            return;
        const quint64 chosenKey = keyOf(topology.edges.at(bestEdge));
        if (result.contains(chosenKey))
            return;
        result.insert(chosenKey);
        previous = current;
        current = bestFar;
        currentEdge = bestEdge;
    }
}

} // namespace

QSet<quint64> expandEdgeLoop(const Mesh &mesh, const QSet<quint64> &seeds)
{
    QSet<quint64> result = seeds;
    if (seeds.isEmpty() || mesh.positions.isEmpty())
        return result;
    const EdgeTopology topology(mesh);
    for (const quint64 key : seeds) {
        const int e = topology.find(key);
        if (e < 0)
            continue;
        const MeshEdge &edge = topology.edges.at(e);
        walkLoop(mesh, topology, e, edge.a, edge.b, result);
        walkLoop(mesh, topology, e, edge.b, edge.a, result);
    }
    return result;
}

QSet<quint64> expandEdgeRing(const Mesh &mesh, const QSet<quint64> &seeds)
{
    QSet<quint64> result;
    if (seeds.isEmpty())
        return result;
    const EdgeTopology topology(mesh);
    QList<quint64> queue(seeds.cbegin(), seeds.cend());
    QSet<quint64> visited;
    const qsizetype faceCount = mesh.faces.size();
    for (qsizetype q = 0; q < queue.size() && q < kMaxRingKeys; ++q) {
        const quint64 key = queue.at(q);
        if (visited.contains(key))
            continue;
        visited.insert(key);
        result.insert(key);
        const int e = topology.find(key);
        if (e < 0)
            continue;
        for (const int f : topology.edges.at(e).faces) {
            if (f < 0 || f >= faceCount)
                continue;
            const QList<int> &face = mesh.faces.at(f);
            if (face.size() != 4)
                continue;
            for (int i = 0; i < 4; ++i) {
                if (edgeKey(face.at(i), face.at((i + 1) % 4)) != key)
                    continue;
                const quint64 opposite = edgeKey(face.at((i + 2) % 4), face.at((i + 3) % 4));
                if (!visited.contains(opposite) && topology.find(opposite) >= 0)
                    queue.append(opposite);
                break;
            }
        }
    }
    // Selected edges are never lost, even when the key budget ends the walk early.
    result.unite(seeds);
    return result;
}

} // namespace kr

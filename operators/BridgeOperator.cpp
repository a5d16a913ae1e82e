/*
 * Joins two vertex rings with a band of quads. Depending on the selection, one of two branches
 * fills the same state: the two rings, whether they are closed, a material, and an output mesh
 * holding the faces that stay. A shared tail then reorders the second ring to fit the first,
 * builds one quad per pair of neighbouring ring positions and appends them to the output. The
 * result starts as a copy of the input and takes the new mesh only after at least one quad exists,
 * so a refusal returns mesh and selection untouched with a message.
 */
#include "operators/BridgeOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <algorithm>
#include <memory>

namespace kr {

namespace {

// Registration happens as a side effect of initialising this constant; its value is not read.
[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<BridgeOperator>());

// The products are summed in double, so adding up many distances in chooseOpenAlignment loses
// little precision. Both indices must be valid, as nothing is checked here.
double squaredDistance(const Mesh &mesh, int a, int b)
{
    const Vec3 d = mesh.positions[a] - mesh.positions[b];
    return double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
}

// Two open chains run the same way when pairing A[k] with B[k] is not farther apart in sum
// than pairing A[k] with B[n-1-k]; otherwise B is reversed.
QList<int> chooseOpenAlignment(const Mesh &mesh, const QList<int> &a, const QList<int> &b)
{
    // Needs b to be as long as a, which apply checks before the call. Example: A at x = 0, 1, 2
    // and B at x = 2, 1, 0, one unit away in y, give same = 5 + 1 + 5 = 11 and reversed = 1 + 1 +
    // 1 = 3, so B is flipped.
    const qsizetype n = a.size();
    double same = 0.0;
    double reversed = 0.0;
    for (qsizetype k = 0; k < n; ++k) {
        same += squaredDistance(mesh, a[k], b[k]);
        reversed += squaredDistance(mesh, a[k], b[n - 1 - k]);
    }
    if (reversed < same) {
        QList<int> flipped(b.crbegin(), b.crend());
        return flipped;
    }
    return b;
}

} // namespace

QString BridgeOperator::id() const { return QStringLiteral("mesh.bridge"); }
QString BridgeOperator::name() const { return QStringLiteral("桥接"); }
QString BridgeOperator::description() const
{
    return QStringLiteral("桥接两个面或两条边环/边链。面桥接会移除源面；边桥接保留原拓扑并添加连接"
                          "四边形。");
}
int BridgeOperator::menuOrder() const { return 50; }

OperatorResult BridgeOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                     const QMap<QString, QVariant> &) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    QList<int> ringA;
    QList<int> ringB;
    // Stays true for a face bridge, since a face's corners form a closed ring; the edge branch
    // overwrites it.
    bool closed = true;
    bool faceBridge = false;
    int material = 0;
    Mesh out;

    if (selection.faces.size() == 2) {
        // Face bridge: the two faces give closed rings and are removed.
        const QList<int> faces = op::selectedFaceList(mesh, selection);
        // A face with a corner outside the vertex list cannot give a ring.
        if (faces.size() != 2 || !op::faceCornersValid(mesh, faces[0])
            || !op::faceCornersValid(mesh, faces[1])) {
            result.message = QStringLiteral("面桥接需要恰好两个有效面");
            return result;
        }
        // The band pairs corner k of one ring with corner k of the other, so the counts must
        // match.
        if (mesh.faces[faces[0]].size() != mesh.faces[faces[1]].size()) {
            result.message = QStringLiteral("两个面的边数必须相同才能桥接");
            return result;
        }
        ringA = mesh.faces[faces[0]];
        ringB = mesh.faces[faces[1]];
        material = op::faceMaterial(mesh, faces[0]);
        faceBridge = true;
        out = op::meshWithVerticesOf(mesh);
        // Two faces go and at most one quad per corner comes: bridging two quads of a six-face
        // mesh reserves 6 - 2 + 4 = 8.
        out.faces.reserve(mesh.faces.size() - 2 + ringA.size());
        out.faceMaterials.reserve(mesh.faces.size() - 2 + ringA.size());
        for (qsizetype f = 0; f < mesh.faces.size(); ++f)
            if (f != faces[0] && f != faces[1])
                op::appendFaceCopy(out, mesh, int(f), mesh.faces[f]);
    } else if (!selection.edges.isEmpty()) {
        // Edge bridge: two selected loops or chains; every face stays.
        QList<QList<int>> chains;
        QString error;
        if (!op::orderedEdgeChains(mesh, selection.edges, chains, &error)) {
            result.message = error.isEmpty() ? QStringLiteral("无法解析边环") : error;
            return result;
        }
        if (chains.size() != 2) {
            result.message =
                QStringLiteral("边桥接需要恰好两条边环/边链，当前为 %1 条").arg(chains.size());
            return result;
        }
        ringA = chains[0];
        ringB = chains[1];
        if (ringA.size() != ringB.size()) {
            result.message = QStringLiteral("两条边环的顶点数必须相同（%1 vs %2）")
                                 .arg(ringA.size())
                                 .arg(ringB.size());
            return result;
        }
        // A chain is closed when the edge from its last vertex back to its first is also selected.
        // The size test matters for a single edge: with two vertices, that closing edge would be
        // the chain's own edge and the chain would pass for a loop.
        auto isClosed = [&selection](const QList<int> &ring) {
            return ring.size() >= 3 && selection.edges.contains(edgeKey(ring.last(), ring.first()));
        };
        const bool closedA = isClosed(ringA);
        const bool closedB = isClosed(ringB);
        if (closedA != closedB) {
            result.message = QStringLiteral("不能把闭环与开链直接桥接");
            return result;
        }
        closed = closedA;
        // The material of the first selected edge (in edge order) that has a face.
        for (const MeshEdge &edge : mesh.buildEdges())
            if (!edge.faces.isEmpty() && selection.edges.contains(edgeKey(edge.a, edge.b))) {
                // If no selected edge has a face, material keeps its initial 0.
                material = op::faceMaterial(mesh, edge.faces.first());
                break;
            }
        out = op::meshWithVerticesOf(mesh);
        out.faces.reserve(mesh.faces.size() + ringA.size());
        out.faceMaterials.reserve(mesh.faces.size() + ringA.size());
        for (qsizetype f = 0; f < mesh.faces.size(); ++f)
            op::appendFaceCopy(out, mesh, int(f), mesh.faces[f]);
    } else {
        result.message = QStringLiteral("桥接需要两个面，或两条边环/边链");
        return result;
    }

    // Align B to A.
    const qsizetype n = ringA.size();
    // A closed ring has no fixed start, so B is reordered against the positions of A. An open
    // chain must pair end with end, which leaves just its two directions to compare. Either way
    // ringB[k] is the partner of ringA[k] from here on.
    if (closed) {
        QList<Vec3> targets;
        targets.reserve(n);
        for (const int v : ringA)
            targets.append(mesh.positions[v]);
        ringB = op::bestRotatedSequence(targets, ringB, mesh);
    } else {
        ringB = chooseOpenAlignment(mesh, ringA, ringB);
    }

    // The band, each quad turned to face away from the common centroid.
    Vec3 centroid;
    for (const int v : ringA)
        centroid += mesh.positions[v];
    for (const int v : ringB)
        centroid += mesh.positions[v];
    // Both rings have n entries, hence 2 * n; a vertex present in both counts twice.
    centroid = centroid / float(2 * n);
    // A closed ring has an edge from its last vertex back to the first, an open chain does not.
    // With n = 4, a loop gives 4 quads, the last one using k = 3 and j = 0, while a chain gives 3
    // and never wraps.
    const qsizetype quadCount = closed ? n : n - 1;
    QSet<int> newFaces;
    for (qsizetype k = 0; k < quadCount; ++k) {
        const qsizetype j = (k + 1) % n;
        // Goes along A and returns along B, so the corners trace the outline instead of crossing
        // over.
        QList<int> quad{ringA[k], ringA[j], ringB[j], ringB[k]};
        QList<int> sorted = quad;
        // Rings that share a vertex can produce a quad naming it twice. Sorting a copy brings
        // equal indices together, so {4, 7, 7, 2} becomes {2, 4, 7, 7} and is skipped, while quad
        // itself keeps its winding order.
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.cbegin(), sorted.cend()) != sorted.cend())
            continue;
        Vec3 centre;
        for (const int v : quad)
            centre += mesh.positions[v];
        centre = centre / 4.0f;
        const Vec3 normal = newellVector(mesh.positions.constData(), mesh.positions.size(),
                                         quad.constData(), quad.size());
        // A negative dot product means the normal points back towards the centroid; reversing the
        // corners flips it. At exactly zero the winding is kept.
        if ((centre - centroid).dot(normal) < 0.0f)
            std::reverse(quad.begin(), quad.end());
        newFaces.insert(op::appendFace(out, quad, material));
    }
    // Reached when each quad repeated a vertex. The result still holds the input mesh, because out
    // has not been assigned to it yet.
    if (newFaces.isEmpty()) {
        result.message = QStringLiteral("桥接没有生成有效面");
        return result;
    }

    out.recomputeNormals();
    result.mesh = out;
    result.changed = true;
    result.selection = EditSelection();
    // Removing two faces shifts later face indices, so the face bridge selects the indices
    // returned by appendFace. Edge keys are built from vertex indices, which the band leaves
    // alone, so the input edges can be selected again.
    if (faceBridge)
        result.selection.faces = newFaces;
    else
        result.selection.edges = selection.edges;
    result.message = QStringLiteral("桥接 %1 条边").arg(quadCount);
    return result;
}

} // namespace kr

/*
 * Moves each target vertex part of the way towards the average of its direct neighbours, for a set
 * number of passes. The apply method first turns the selection into a list of targets, then walks
 * the side table once to find boundary vertices and build a flat neighbour array, and then runs
 * the passes on a copy of the positions. Faces and vertex order are never touched, so the
 * neighbour array stays valid for all passes and the selection stays valid afterwards.
 */
#include "operators/SmoothOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QtGlobal>

#include <cmath>
#include <memory>
#include <vector>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<SmoothOperator>());

// Every default is passed as a double, whatever the type, so a Bool parameter uses 1 for on and 0
// for off.
OperatorParameter parameter(const char *id, const QString &label, ParameterType type,
                            double defaultValue, double minimum, double maximum, double step,
                            int decimals, const QString &tooltip)
{
    OperatorParameter p;
    p.id = QString::fromLatin1(id);
    p.label = label;
    p.type = type;
    p.defaultValue = defaultValue;
    p.minimum = minimum;
    p.maximum = maximum;
    p.step = step;
    p.decimals = decimals;
    p.tooltip = tooltip;
    return p;
}

} // namespace

QString SmoothOperator::id() const { return QStringLiteral("mesh.smooth"); }
QString SmoothOperator::name() const { return QStringLiteral("平滑"); }
QString SmoothOperator::description() const
{
    return QStringLiteral("按一环邻域做拉普拉斯平滑，可指定迭代次数与强度；默认固定网格边界，避免开放"
                          "网格收缩。");
}
int SmoothOperator::menuOrder() const { return 90; }

QList<OperatorParameter> SmoothOperator::parameters() const
{
    return {parameter("iterations", QStringLiteral("迭代次数"), ParameterType::Int, 2, 1, 8, 1,
                      3, QStringLiteral("每次迭代都使用上一轮的位置，迭代越多越平滑。")),
            parameter("strength", QStringLiteral("强度"), ParameterType::Double, 0.4, 0.05, 1.0,
                      0.05, 2, QStringLiteral("单次迭代向邻域质心移动的比例。")),
            parameter("preserveBoundary", QStringLiteral("固定边界"), ParameterType::Bool, 1, 0,
                      1, 0.1, 3, QStringLiteral("保持开放网格的边界顶点不动，防止边缘收缩。"))};
}

OperatorResult SmoothOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                     const QMap<QString, QVariant> &params) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    const qsizetype vertexCount = mesh.positions.size();
    if (vertexCount == 0 || mesh.faces.isEmpty()) {
        result.message = QStringLiteral("网格为空，无法平滑");
        return result;
    }
    // Out-of-range values are clamped rather than refused: 20 iterations run as 8, and a strength
    // of 0 becomes 0.05.
    const int iterations = qBound(1, readInt(params, QStringLiteral("iterations"), 2), 8);
    const float strength =
        float(qBound(0.05, readDouble(params, QStringLiteral("strength"), 0.4), 1.0));
    const bool preserve = readBool(params, QStringLiteral("preserveBoundary"), true);

    // Targets: the selected components, or every vertex in object mode (nothing selected).
    std::vector<char> isTarget(std::size_t(vertexCount), 0);
    if (selection.isEmpty()) {
        std::fill(isTarget.begin(), isTarget.end(), 1);
    } else {
        // Invalid vertex indices are skipped here. Setting a flag twice does no harm, so a vertex
        // shared by two selected faces still becomes one target.
        auto mark = [&](int v) {
            if (op::validVertex(mesh, v))
                isTarget[std::size_t(v)] = 1;
        };
        for (const int v : selection.vertices)
            mark(v);
        for (const int f : selection.faces)
            if (op::validFace(mesh, f))
                for (const int v : mesh.faces[f])
                    mark(v);
        for (const quint64 key : selection.edges) {
            mark(edgeKeySmaller(key));
            mark(edgeKeyLarger(key));
        }
    }
    std::vector<int> targets;
    for (qsizetype v = 0; v < vertexCount; ++v)
        if (isTarget[std::size_t(v)])
            targets.push_back(int(v));
    if (targets.empty()) {
        result.message = QStringLiteral("没有可平滑的顶点");
        return result;
    }

    // One pass over the edges: an edge with at most one face pins both ends, and every edge
    // makes its ends neighbours (once, however many faces share it).
    const op::SideTable table = op::buildSideTable(mesh);
    std::vector<char> boundary(std::size_t(vertexCount), 0);
    // Each vertex's neighbour count goes one place to the right of its own index, so that the
    // running sum below turns counts into start offsets. Counts 2, 1, 1 are stored as 0, 2, 1, 1
    // and become 0, 2, 3, 4: vertex 0 owns places 0 and 1, vertex 1 owns place 2.
    std::vector<int> neighbourStart(std::size_t(vertexCount) + 1, 0);
    std::vector<std::pair<int, int>> edges;
    edges.reserve(table.sides.size() / 2 + 1);
    for (std::size_t v = 0; v + 1 < table.start.size(); ++v) {
        const int last = table.start[v + 1];
        // Each round consumes one run of sides with the same other end, which is one edge. This
        // relies on equal ends lying next to each other in the vertex's range, since a split run
        // would be entered as two edges.
        for (int i = table.start[v]; i < last;) {
            const int other = table.sides[std::size_t(i)].other;
            int faces = 1;
            int j = i + 1;
            // Counts changes of face along the run, so a face that lists the edge twice counts
            // once. Faces 4, 4, 7 give two and leave the edge interior; 4, 4 gives one and makes
            // it a boundary.
            for (; j < last && table.sides[std::size_t(j)].other == other; ++j)
                if (table.sides[std::size_t(j)].face() != table.sides[std::size_t(j - 1)].face())
                    ++faces;
            if (faces <= 1)
                boundary[v] = boundary[std::size_t(other)] = 1;
            edges.emplace_back(int(v), other);
            ++neighbourStart[v + 1];
            ++neighbourStart[std::size_t(other) + 1];
            i = j;
        }
    }
    for (std::size_t v = 1; v < neighbourStart.size(); ++v)
        neighbourStart[v] += neighbourStart[v - 1];
    std::vector<int> neighbours(std::size_t(neighbourStart.back()));
    {
        // The write positions are a copy of the start offsets, because neighbourStart must stay
        // intact for the passes. Each edge is written in both directions, which fills exactly the
        // places counted above.
        std::vector<int> cursor(neighbourStart.begin(), neighbourStart.end() - 1);
        for (const auto &edge : edges) {
            neighbours[std::size_t(cursor[std::size_t(edge.first)]++)] = edge.second;
            neighbours[std::size_t(cursor[std::size_t(edge.second)]++)] = edge.first;
        }
    }

    // Jacobi passes: each reads the positions the previous pass left; the new places of the
    // targets are written back only after the whole pass.
    QList<Vec3> positions = mesh.positions;
    // The non-const data() call detaches the list from mesh.positions, so writes through p do not
    // reach the input. The pointer stays good because the list is never resized.
    Vec3 *p = positions.data();
    std::vector<Vec3> placed(targets.size());
    bool moved = false;
    for (int pass = 0; pass < iterations; ++pass) {
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const std::size_t sv = std::size_t(targets[t]);
            // Defaults to the current position, so a target skipped below is written back
            // unchanged.
            placed[t] = p[sv];
            const int first = neighbourStart[sv];
            const int count = neighbourStart[sv + 1] - first;
            // The count check also prevents a division by zero for a vertex that has no edges.
            if ((preserve && boundary[sv]) || count == 0)
                continue;
            Vec3 sum;
            for (int k = first; k < first + count; ++k)
                sum += p[std::size_t(neighbours[std::size_t(k)])];
            // Offset from the vertex to the mean of its neighbours. With the vertex at x = 0,
            // neighbours at 1 and 3 and strength 0.4, the mean is 2 and the vertex moves to 0.8.
            // If the neighbours stay put, the next pass takes it to 1.28.
            const Vec3 d = sum / float(count) - p[sv];
            // The limit is on the squared length, so it skips moves shorter than about 1e-8.
            // Skipped vertices leave moved false, and a mesh already at rest is reported as
            // unchanged.
            if (d.lengthSquared() < 1e-16f)
                continue;
            placed[t] = p[sv] + d * strength;
            moved = true;
        }
        for (std::size_t t = 0; t < targets.size(); ++t)
            p[std::size_t(targets[t])] = placed[t];
    }

    if (!moved) {
        result.message = preserve ? QStringLiteral("所有目标顶点都位于边界，位置未改变")
                                  : QStringLiteral("没有顶点需要移动");
        return result;
    }
    result.mesh.positions = positions;
    result.mesh.recomputeNormals();
    result.changed = true;
    result.message = QStringLiteral("已平滑 %1 个顶点（%2 次迭代）")
                         .arg(targets.size())
                         .arg(iterations);
    return result;
}

} // namespace kr

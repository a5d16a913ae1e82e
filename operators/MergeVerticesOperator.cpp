#include "operators/MergeVerticesOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<MergeVerticesOperator>());

// Disjoint-set forest over the candidate vertices: union by rank, path halving.
struct DisjointSets {
    std::vector<int> parent;
    std::vector<int> rank;

    explicit DisjointSets(std::size_t n) : parent(n), rank(n, 0)
    {
        std::iota(parent.begin(), parent.end(), 0);
    }
    int findRoot(int i)
    {
        while (parent[std::size_t(i)] != i) {
            parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            i = parent[std::size_t(i)];
        }
        return i;
    }
    void unite(int a, int b)
    {
        int ra = findRoot(a);
        int rb = findRoot(b);
        if (ra == rb)
            return;
        if (rank[std::size_t(ra)] < rank[std::size_t(rb)])
            std::swap(ra, rb);
        parent[std::size_t(rb)] = ra;
        if (rank[std::size_t(ra)] == rank[std::size_t(rb)])
            ++rank[std::size_t(ra)];
    }
};

// A cell of the search grid (floored coordinates, kept in double so that no range of
// positions or thresholds can overflow them).
struct Cell {
    double x;
    double y;
    double z;
    bool operator==(const Cell &o) const { return x == o.x && y == o.y && z == o.z; }
};

size_t qHash(const Cell &cell, size_t seed = 0)
{
    return qHashMulti(seed, cell.x, cell.y, cell.z);
}

double squaredDistance(const Vec3 &a, const Vec3 &b)
{
    const double dx = double(a.x) - double(b.x);
    const double dy = double(a.y) - double(b.y);
    const double dz = double(a.z) - double(b.z);
    return dx * dx + dy * dy + dz * dz;
}

// Joins every pair of candidates whose squared distance is at most `limit` (> 0), through a
// uniform grid instead of testing all pairs. Cells have the edge threshold / sqrt(3) shrunk a
// little, so two points in one cell are always close enough and are joined without a test;
// a close pair can then lie at most two cells apart on each axis. Two neighbouring cells are
// tested point by point only while their points still belong to different groups, which
// keeps the search linear on the meshes met in practice. Returns whether any pair was close.
bool joinCloseByGrid(const QList<Vec3> &positions, const std::vector<int> &candidates,
                     double limit, DisjointSets &sets)
{
    const double cellSize = std::sqrt(limit) / std::sqrt(3.0) * (1.0 - 1e-4);
    auto cellOf = [cellSize](const Vec3 &p) {
        // Adding 0.0 turns -0.0 into +0.0, so both name one cell.
        return Cell{std::floor(double(p.x) / cellSize) + 0.0,
                    std::floor(double(p.y) / cellSize) + 0.0,
                    std::floor(double(p.z) / cellSize) + 0.0};
    };

    // Cells in order of first use, each listing its candidates (positions in `candidates`).
    QHash<Cell, int> cellIndex;
    cellIndex.reserve(qsizetype(candidates.size()));
    std::vector<Cell> cells;
    std::vector<int> cellOfCandidate(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Cell cell = cellOf(positions[candidates[i]]);
        auto it = cellIndex.find(cell);
        if (it == cellIndex.end()) {
            it = cellIndex.insert(cell, int(cells.size()));
            cells.push_back(cell);
        }
        cellOfCandidate[i] = *it;
    }
    std::vector<int> start(cells.size() + 1, 0);
    for (const int c : cellOfCandidate)
        ++start[std::size_t(c) + 1];
    for (std::size_t c = 1; c < start.size(); ++c)
        start[c] += start[c - 1];
    std::vector<int> members(candidates.size());
    {
        std::vector<int> cursor(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < candidates.size(); ++i)
            members[std::size_t(cursor[std::size_t(cellOfCandidate[i])]++)] = int(i);
    }

    bool anyClose = false;
    for (std::size_t c = 0; c < cells.size(); ++c)
        for (int m = start[c] + 1; m < start[c + 1]; ++m) {
            sets.unite(members[std::size_t(start[c])], members[std::size_t(m)]);
            anyClose = true;
        }

    // Each unordered pair of neighbouring cells once: offsets after (0, 0, 0) in
    // lexicographic order.
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const Cell &cell = cells[c];
        const int first = members[std::size_t(start[c])];
        for (int dx = 0; dx <= 2; ++dx)
            for (int dy = (dx == 0 ? 0 : -2); dy <= 2; ++dy)
                for (int dz = (dx == 0 && dy == 0 ? 1 : -2); dz <= 2; ++dz) {
                    const auto it =
                        cellIndex.constFind(Cell{cell.x + dx, cell.y + dy, cell.z + dz});
                    if (it == cellIndex.cend() || std::size_t(*it) == c)
                        continue;
                    const std::size_t d = std::size_t(*it);
                    if (sets.findRoot(first) == sets.findRoot(members[std::size_t(start[d])]))
                        continue;
                    bool joined = false;
                    for (int i = start[c]; i < start[c + 1] && !joined; ++i)
                        for (int j = start[d]; j < start[d + 1]; ++j) {
                            const int a = members[std::size_t(i)];
                            const int b = members[std::size_t(j)];
                            if (squaredDistance(positions[candidates[std::size_t(a)]],
                                                positions[candidates[std::size_t(b)]])
                                <= limit) {
                                sets.unite(a, b);
                                anyClose = joined = true;
                                break;
                            }
                        }
                }
    }
    return anyClose;
}

// Threshold 0: only vertices at exactly the same place are joined.
bool joinCoincident(const QList<Vec3> &positions, const std::vector<int> &candidates,
                    DisjointSets &sets)
{
    QHash<Cell, int> firstAt;
    firstAt.reserve(qsizetype(candidates.size()));
    bool anyClose = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Vec3 &p = positions[candidates[i]];
        const Cell key{double(p.x) + 0.0, double(p.y) + 0.0, double(p.z) + 0.0};
        const auto it = firstAt.constFind(key);
        if (it == firstAt.cend()) {
            firstAt.insert(key, int(i));
        } else {
            sets.unite(*it, int(i));
            anyClose = true;
        }
    }
    return anyClose;
}

// More than two distinct vertices among the corners.
bool hasThreeDistinct(const QList<int> &corners)
{
    if (corners.size() < 3)
        return false;
    if (corners.size() <= 8) {
        int distinct = 0;
        for (qsizetype i = 0; i < corners.size() && distinct < 3; ++i) {
            qsizetype j = 0;
            while (j < i && corners[j] != corners[i])
                ++j;
            if (j == i)
                ++distinct;
        }
        return distinct >= 3;
    }
    QList<int> sorted = corners;
    std::sort(sorted.begin(), sorted.end());
    return std::unique(sorted.begin(), sorted.end()) - sorted.begin() >= 3;
}

} // namespace

QString MergeVerticesOperator::id() const { return QStringLiteral("mesh.merge_vertices"); }
QString MergeVerticesOperator::name() const { return QStringLiteral("合并顶点"); }
QString MergeVerticesOperator::description() const
{
    return QStringLiteral("把距离阈值内的选中顶点合并为一点，并清理由此产生的退化面。");
}
int MergeVerticesOperator::menuOrder() const { return 40; }

QList<OperatorParameter> MergeVerticesOperator::parameters() const
{
    OperatorParameter threshold;
    threshold.id = QStringLiteral("threshold");
    threshold.label = QStringLiteral("距离阈值");
    threshold.type = ParameterType::Double;
    threshold.defaultValue = 0.01;
    threshold.minimum = 0.0;
    threshold.maximum = 10000.0;
    threshold.step = 0.005;
    threshold.decimals = 4;
    threshold.suffix = QStringLiteral(" m");
    return {threshold};
}

OperatorResult MergeVerticesOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                            const QMap<QString, QVariant> &params) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;

    if (selection.vertices.size() < 2) {
        result.message = QStringLiteral("合并顶点需要至少选择两个顶点");
        return result;
    }
    const double threshold = op::readDouble(params, QStringLiteral("threshold"), 0.01);
    const double limit = threshold > 0.0 ? threshold * threshold : 0.0;

    // The valid selected vertices, ascending. Vertices at a non-finite position are never
    // within any distance of another, so only finite ones are searched.
    std::vector<int> selected;
    selected.reserve(std::size_t(selection.vertices.size()));
    for (const int v : selection.vertices)
        if (op::validVertex(mesh, v))
            selected.push_back(v);
    std::sort(selected.begin(), selected.end());
    std::vector<int> candidates;
    std::vector<int> candidateOf(selected.size(), -1);
    candidates.reserve(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i)
        if (mesh.positions[selected[i]].isFinite()) {
            candidateOf[i] = int(candidates.size());
            candidates.push_back(selected[i]);
        }

    DisjointSets sets(candidates.size());
    const bool anyClose = limit > 0.0 ? joinCloseByGrid(mesh.positions, candidates, limit, sets)
                                      : joinCoincident(mesh.positions, candidates, sets);
    if (!anyClose) {
        result.message = QStringLiteral("没有两个选中顶点落在阈值内");
        return result;
    }

    // Groups in the order of their smallest member; members ascending.
    std::vector<int> groupOfRoot(candidates.size(), -1);
    std::vector<std::vector<int>> groups;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (candidateOf[i] < 0) {
            groups.push_back({selected[i]});
            continue;
        }
        const std::size_t root = std::size_t(sets.findRoot(candidateOf[i]));
        if (groupOfRoot[root] < 0) {
            groupOfRoot[root] = int(groups.size());
            groups.emplace_back();
        }
        groups[std::size_t(groupOfRoot[root])].push_back(selected[i]);
    }

    const qsizetype vertexCount = mesh.positions.size();
    const bool withUVs = mesh.uvs.size() == vertexCount;
    std::vector<int> newIndex(std::size_t(vertexCount), -1);
    Mesh out;
    out.positions.reserve(vertexCount);
    if (withUVs)
        out.uvs.reserve(vertexCount);
    QSet<int> mergedPoints;
    int mergedVertices = 0;
    for (const std::vector<int> &group : groups) {
        if (group.size() == 1) {
            newIndex[std::size_t(group.front())] = op::appendVertexCopy(out, mesh, group.front());
            continue;
        }
        double x = 0.0, y = 0.0, z = 0.0;
        for (const int v : group) {
            x += mesh.positions[v].x;
            y += mesh.positions[v].y;
            z += mesh.positions[v].z;
        }
        const double count = double(group.size());
        const int index = int(out.positions.size());
        out.positions.append(Vec3(float(x / count), float(y / count), float(z / count)));
        if (withUVs)
            out.uvs.append(mesh.uvs[group.front()]);
        for (const int v : group)
            newIndex[std::size_t(v)] = index;
        mergedPoints.insert(index);
        mergedVertices += int(group.size());
    }
    for (qsizetype v = 0; v < vertexCount; ++v)
        if (newIndex[std::size_t(v)] < 0)
            newIndex[std::size_t(v)] = op::appendVertexCopy(out, mesh, int(v));

    // Faces through the mapping; corners that collapsed onto their predecessor go, and faces
    // left with fewer than three distinct vertices are dropped.
    out.faces.reserve(mesh.faces.size());
    out.faceMaterials.reserve(mesh.faces.size());
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        const QList<int> &face = mesh.faces[f];
        QList<int> corners;
        corners.reserve(face.size());
        for (const int v : face) {
            if (!op::validVertex(mesh, v))
                continue;
            const int mapped = newIndex[std::size_t(v)];
            if (corners.isEmpty() || corners.last() != mapped)
                corners.append(mapped);
        }
        if (corners.size() > 2 && corners.first() == corners.last())
            corners.removeLast();
        if (hasThreeDistinct(corners))
            op::appendFace(out, corners, op::faceMaterial(mesh, int(f)));
    }
    out.recomputeNormals();

    result.mesh = out;
    result.changed = true;
    result.selection = EditSelection();
    result.selection.vertices = mergedPoints;
    result.message = QStringLiteral("合并 %1 个顶点，生成 %2 个合并点")
                         .arg(mergedVertices)
                         .arg(mergedPoints.size());
    return result;
}

} // namespace kr

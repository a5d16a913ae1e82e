#include "operators/MergeVerticesOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <QHash>

#include <algorithm>
#include <cmath>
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
// positions or thresholds can overflow them). `column` and `row` name the axes across the
// columns, `depth` the axis along them.
struct Cell {
    double column;
    double row;
    double depth;
    bool operator==(const Cell &o) const
    {
        return column == o.column && row == o.row && depth == o.depth;
    }
    bool operator<(const Cell &o) const
    {
        if (column != o.column)
            return column < o.column;
        if (row != o.row)
            return row < o.row;
        return depth < o.depth;
    }
};

size_t qHash(const Cell &cell, size_t seed = 0)
{
    return qHashMulti(seed, cell.column, cell.row, cell.depth);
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
// a close pair then lies at most two cells apart on each axis. The cells are sorted into
// columns along the axis of the largest extent, so neighbours are found by one lookup per
// neighbouring column and a sweep along it. Two cells are tested point by point only while
// their points still belong to different groups, which keeps the search linear on the meshes
// met in practice. Returns whether any pair was close.
bool joinCloseByGrid(const QList<Vec3> &positions, const std::vector<int> &candidates,
                     double limit, DisjointSets &sets)
{
    const double cellSize = std::sqrt(limit) / std::sqrt(3.0) * (1.0 - 1e-4);
    int depthAxis = 0;
    {
        AABB box;
        for (const int v : candidates)
            box.expand(positions[v]);
        const Vec3 extent = box.size();
        if (extent.y > extent[depthAxis])
            depthAxis = 1;
        if (extent.z > extent[depthAxis])
            depthAxis = 2;
    }
    const int columnAxis = (depthAxis + 1) % 3;
    const int rowAxis = (depthAxis + 2) % 3;
    // Adding 0.0 turns -0.0 into +0.0, so both name one cell.
    auto floored = [cellSize](float value) { return std::floor(double(value) / cellSize) + 0.0; };

    struct Entry {
        Cell cell;
        int candidate;
    };
    std::vector<Entry> entries(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Vec3 &p = positions[candidates[i]];
        entries[i] = {{floored(p[columnAxis]), floored(p[rowAxis]), floored(p[depthAxis])}, int(i)};
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.cell < b.cell || (a.cell == b.cell && a.candidate < b.candidate);
    });

    // Cells (runs of equal keys) and columns (runs of cells with equal column and row).
    std::vector<int> cellStart;
    std::vector<int> columnStart;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0 && entries[i].cell == entries[i - 1].cell)
            continue;
        const bool newColumn = i == 0 || entries[i].cell.column != entries[i - 1].cell.column
                               || entries[i].cell.row != entries[i - 1].cell.row;
        if (newColumn)
            columnStart.push_back(int(cellStart.size()));
        cellStart.push_back(int(i));
    }
    const int cellCount = int(cellStart.size());
    const int columnCount = int(columnStart.size());
    cellStart.push_back(int(entries.size()));
    columnStart.push_back(cellCount);
    auto cellOf = [&](int c) -> const Cell & { return entries[std::size_t(cellStart[std::size_t(c)])].cell; };
    auto firstOf = [&](int c) { return entries[std::size_t(cellStart[std::size_t(c)])].candidate; };

    bool anyClose = false;
    for (int c = 0; c < cellCount; ++c)
        for (int m = cellStart[std::size_t(c)] + 1; m < cellStart[std::size_t(c) + 1]; ++m) {
            sets.unite(firstOf(c), entries[std::size_t(m)].candidate);
            anyClose = true;
        }

    auto testCells = [&](int a, int b) {
        if (sets.findRoot(firstOf(a)) == sets.findRoot(firstOf(b)))
            return;
        for (int i = cellStart[std::size_t(a)]; i < cellStart[std::size_t(a) + 1]; ++i)
            for (int j = cellStart[std::size_t(b)]; j < cellStart[std::size_t(b) + 1]; ++j) {
                const int p = entries[std::size_t(i)].candidate;
                const int q = entries[std::size_t(j)].candidate;
                if (squaredDistance(positions[candidates[std::size_t(p)]],
                                    positions[candidates[std::size_t(q)]])
                    <= limit) {
                    sets.unite(p, q);
                    anyClose = true;
                    return;
                }
            }
    };

    QHash<QPair<double, double>, int> columnIndex;
    columnIndex.reserve(columnCount);
    for (int k = 0; k < columnCount; ++k) {
        const Cell &cell = cellOf(columnStart[std::size_t(k)]);
        columnIndex.insert({cell.column, cell.row}, k);
    }

    for (int k = 0; k < columnCount; ++k) {
        const int first = columnStart[std::size_t(k)];
        const int last = columnStart[std::size_t(k) + 1];
        // Within the column: cells up to two steps further along it.
        for (int a = first; a < last; ++a)
            for (int b = a + 1; b < last && cellOf(b).depth <= cellOf(a).depth + 2; ++b)
                testCells(a, b);
        // Each unordered pair of neighbouring columns once: offsets after (0, 0) in
        // lexicographic order, then a sweep of the depth window [depth - 2, depth + 2].
        const Cell &key = cellOf(first);
        for (int dc = 0; dc <= 2; ++dc)
            for (int dr = (dc == 0 ? 1 : -2); dr <= 2; ++dr) {
                const auto it = columnIndex.constFind({key.column + dc, key.row + dr});
                if (it == columnIndex.cend() || *it == k)
                    continue;
                const int otherLast = columnStart[std::size_t(*it) + 1];
                int low = columnStart[std::size_t(*it)];
                for (int a = first; a < last; ++a) {
                    const double depth = cellOf(a).depth;
                    while (low < otherLast && cellOf(low).depth < depth - 2)
                        ++low;
                    for (int b = low; b < otherLast && cellOf(b).depth <= depth + 2; ++b)
                        testCells(a, b);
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
    const double threshold = readDouble(params, QStringLiteral("threshold"), 0.01);
    const double limit = threshold > 0.0 ? threshold * threshold : 0.0;

    // The valid selected vertices, ascending. Vertices at a non-finite position are never
    // within any distance of another, so only finite ones are searched.
    const qsizetype vertexCount = mesh.positions.size();
    std::vector<char> isSelected(std::size_t(vertexCount), 0);
    for (const int v : selection.vertices)
        if (op::validVertex(mesh, v))
            isSelected[std::size_t(v)] = 1;
    std::vector<int> selected;
    std::vector<int> candidates;
    std::vector<int> candidateOf;
    for (qsizetype v = 0; v < vertexCount; ++v)
        if (isSelected[std::size_t(v)]) {
            const bool finite = mesh.positions[v].isFinite();
            candidateOf.push_back(finite ? int(candidates.size()) : -1);
            if (finite)
                candidates.push_back(int(v));
            selected.push_back(int(v));
        }

    DisjointSets sets(candidates.size());
    const bool anyClose = limit > 0.0 ? joinCloseByGrid(mesh.positions, candidates, limit, sets)
                                      : joinCoincident(mesh.positions, candidates, sets);
    if (!anyClose) {
        result.message = QStringLiteral("没有两个选中顶点落在阈值内");
        return result;
    }

    // Groups in the order of their smallest member, each with its size, member sum and first
    // member.
    std::vector<int> groupOfRoot(candidates.size(), -1);
    std::vector<int> groupOf(selected.size());
    std::vector<int> groupSize;
    std::vector<int> groupFirst;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        int group = -1;
        if (candidateOf[i] >= 0) {
            const std::size_t root = std::size_t(sets.findRoot(candidateOf[i]));
            group = groupOfRoot[root];
            if (group < 0)
                groupOfRoot[root] = group = int(groupSize.size());
        }
        if (group < 0 || group == int(groupSize.size())) {
            group = int(groupSize.size());
            groupSize.push_back(0);
            groupFirst.push_back(selected[i]);
        }
        ++groupSize[std::size_t(group)];
        groupOf[i] = group;
    }
    const std::size_t groupCount = groupSize.size();
    std::vector<double> sum(3 * groupCount, 0.0);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const Vec3 &p = mesh.positions[selected[i]];
        double *s = sum.data() + 3 * std::size_t(groupOf[i]);
        s[0] += p.x;
        s[1] += p.y;
        s[2] += p.z;
    }

    // New vertices: one per group (a merged point at the members' mean, with the first
    // member's UV), then the unselected vertices in their old order.
    const bool withUVs = mesh.uvs.size() == vertexCount;
    Mesh out;
    out.positions.reserve(vertexCount);
    if (withUVs)
        out.uvs.reserve(vertexCount);
    QSet<int> mergedPoints;
    int mergedVertices = 0;
    for (std::size_t g = 0; g < groupCount; ++g) {
        if (groupSize[g] == 1) {
            op::appendVertexCopy(out, mesh, groupFirst[g]);
            continue;
        }
        const double count = double(groupSize[g]);
        const double *s = sum.data() + 3 * g;
        mergedPoints.insert(int(out.positions.size()));
        out.positions.append(Vec3(float(s[0] / count), float(s[1] / count), float(s[2] / count)));
        if (withUVs)
            out.uvs.append(mesh.uvs[groupFirst[g]]);
        mergedVertices += groupSize[g];
    }
    std::vector<int> newIndex(std::size_t(vertexCount), -1);
    for (std::size_t i = 0; i < selected.size(); ++i)
        newIndex[std::size_t(selected[i])] = groupOf[i];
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

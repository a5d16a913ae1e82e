/*
 * Extrudes selected faces by giving each connected island its own shifted copy of its vertices.
 * The faces are first grouped into islands, then a table of their sides yields the border edges,
 * which are stored as walls grouped by island. The output is built in order: old vertices,
 * unselected faces, then for each island its vertex copies, top faces and walls. Within an island
 * the copies must come first, because tops and walls both look them up through newIndex. The
 * refusals return before any of this, with the input unchanged.
 */
#include "operators/ExtrudeOperator.h"

#include "operators/OperatorHelpers.h"
#include "operators/OperatorRegistry.h"

#include <memory>
#include <vector>

namespace kr {

namespace {

[[maybe_unused]] const bool kRegistered =
    OperatorRegistry::instance().registerOperator(std::make_unique<ExtrudeOperator>());

// An island border edge (used by exactly one island face side) and the side's direction.
struct Wall {
    // The face that owns this edge runs from a to b, and material is that face's own.
    int a;
    int b;
    int material;
};

} // namespace

QString ExtrudeOperator::id() const { return QStringLiteral("mesh.extrude"); }
QString ExtrudeOperator::name() const { return QStringLiteral("挤出"); }
QString ExtrudeOperator::description() const
{
    return QStringLiteral("沿所选面区域的平均法线挤出侧壁与新的顶面；支持多个互不相连的面岛。");
}
int ExtrudeOperator::menuOrder() const { return 10; }

QList<OperatorParameter> ExtrudeOperator::parameters() const
{
    OperatorParameter distance;
    distance.id = QStringLiteral("distance");
    distance.label = QStringLiteral("挤出距离");
    distance.type = ParameterType::Double;
    distance.defaultValue = 0.25;
    distance.minimum = -10000.0;
    distance.maximum = 10000.0;
    distance.step = 0.05;
    distance.suffix = QStringLiteral(" m");
    distance.tooltip = QStringLiteral("正值沿面法线向外，负值向内。");
    return {distance};
}

OperatorResult ExtrudeOperator::apply(const Mesh &mesh, const EditSelection &selection,
                                      const QMap<QString, QVariant> &params) const
{
    OperatorResult result;
    result.mesh = mesh;
    result.selection = selection;
    const float distance = float(readDouble(params, QStringLiteral("distance"), 0.25));

    if (selection.faces.isEmpty()) {
        result.message = QStringLiteral("挤出需要先选择至少一个面");
        return result;
    }
    // The faces of op::selectedFaceSet (valid, at least 3 corners), ascending.
    const std::vector<int> selected = op::ascendingFaces(mesh, selection.faces, 3);
    // The selection can be non-empty and still hold no usable face, so this needs its own refusal.
    if (selected.empty()) {
        result.message = QStringLiteral("所选面索引无效");
        return result;
    }
    const QList<QList<int>> islands = op::connectedFaceGroupsOfAscending(mesh, selected);
    const qsizetype vertexCount = mesh.positions.size();
    const qsizetype faceCount = mesh.faces.size();

    // The island faces in island order; each remembers its island.
    std::vector<int> ordered;
    // Parallel to ordered: a side in the table names its face by position in ordered, not by mesh
    // face index, and this maps that position to the island.
    std::vector<int> islandOfPosition;
    ordered.reserve(selected.size());
    islandOfPosition.reserve(selected.size());
    for (qsizetype i = 0; i < islands.size(); ++i)
        for (const int f : islands[i]) {
            ordered.push_back(f);
            islandOfPosition.push_back(int(i));
        }

    // Border edges: an undirected edge met exactly once among an island's face sides. Two
    // islands never share an edge (they would be one island), so one table serves them all.
    const op::SideTable table = op::buildSideTable(mesh, ordered);
    // One slot more than there are islands. Counts go in at island + 1, so the running sum turns
    // them into start offsets: 4 and 6 walls give [0, 4, 6], then [0, 4, 10], and island 1 owns
    // walls 4 to 9.
    std::vector<int> wallStart(std::size_t(islands.size()) + 1, 0);
    std::vector<std::pair<int, Wall>> found;
    for (std::size_t v = 0; v + 1 < table.start.size(); ++v) {
        // The entries from first to last are the sides whose smaller vertex is v. Sides with the
        // same other end must lie next to each other, as the scan below measures runs.
        const int first = table.start[v];
        const int last = table.start[v + 1];
        for (int i = first; i < last;) {
            int j = i + 1;
            while (j < last && table.sides[std::size_t(j)].other == table.sides[std::size_t(i)].other)
                ++j;
            // A run of one is a border; a longer run is an edge inside the island and gets no
            // wall. Two quads sharing edge 2-5 put two sides with other = 5 under v = 2, so that
            // edge is passed over and the remaining six become walls.
            if (j - i == 1) {
                const op::SideTable::Side &side = table.sides[std::size_t(i)];
                const int smaller = int(v);
                const int position = side.face();
                const int island = islandOfPosition[std::size_t(position)];
                const int material = op::faceMaterial(mesh, ordered[std::size_t(position)]);
                // The table stores the smaller vertex first, so a reversed side is swapped back to
                // the direction in which its face runs.
                found.push_back({island, side.reversed() ? Wall{side.other, smaller, material}
                                                         : Wall{smaller, side.other, material}});
                ++wallStart[std::size_t(island) + 1];
            }
            i = j;
        }
    }
    for (std::size_t i = 1; i < wallStart.size(); ++i)
        wallStart[i] += wallStart[i - 1];
    std::vector<Wall> walls(found.size());
    {
        // A separate copy advances while the walls are placed, because wallStart is needed intact
        // when they are read back per island.
        std::vector<int> cursor(wallStart.begin(), wallStart.end() - 1);
        for (const auto &entry : found)
            walls[std::size_t(cursor[std::size_t(entry.first)]++)] = entry.second;
    }

    // Every island duplicates its own vertices; a vertex shared by two islands that touch only
    // at a corner is duplicated once per island. The stamp says which island mapped it last.
    std::vector<int> stamp(std::size_t(vertexCount), -1);
    // Holds the copies of the island being built; a vertex shared with a later island is
    // overwritten when that island's turn comes.
    std::vector<int> newIndex(std::size_t(vertexCount), -1);
    qsizetype newVertexCount = 0;
    for (qsizetype i = 0; i < islands.size(); ++i)
        for (const int f : islands[i])
            for (const int v : mesh.faces[f])
                if (op::validVertex(mesh, v) && stamp[std::size_t(v)] != int(i)) {
                    stamp[std::size_t(v)] = int(i);
                    ++newVertexCount;
                }
    // The counting pass above left its marks behind. Without this reset, a vertex last marked by
    // island i would look already copied when island i is built, and newIndex would not be set for
    // it.
    std::fill(stamp.begin(), stamp.end(), -1);

    Mesh out = op::meshWithVerticesOf(mesh);
    out.positions.reserve(vertexCount + newVertexCount);
    if (!out.uvs.isEmpty())
        out.uvs.reserve(vertexCount + newVertexCount);
    out.faces.reserve(faceCount + qsizetype(walls.size()));
    out.faceMaterials.reserve(faceCount + qsizetype(walls.size()));

    std::vector<char> isSelected(std::size_t(faceCount), 0);
    for (const int f : ordered)
        isSelected[std::size_t(f)] = 1;
    for (qsizetype f = 0; f < faceCount; ++f)
        if (!isSelected[std::size_t(f)])
            op::appendFaceCopy(out, mesh, int(f), mesh.faces[f]);

    QSet<int> topFaces;
    topFaces.reserve(qsizetype(selected.size()));
    for (qsizetype i = 0; i < islands.size(); ++i) {
        const QList<int> &island = islands[i];
        // The whole island shares one offset, so its top keeps the shape of the original faces. A
        // normal of (0, 0, 1) and distance 0.25 move each copy by (0, 0, 0.25).
        const Vec3 offset = op::averageFaceNormal(mesh, island) * distance;

        for (const int f : island)
            for (const int v : mesh.faces[f])
                if (op::validVertex(mesh, v) && stamp[std::size_t(v)] != int(i)) {
                    stamp[std::size_t(v)] = int(i);
                    const int copy = op::appendVertexCopy(out, mesh, v);
                    out.positions[copy] += offset;
                    newIndex[std::size_t(v)] = copy;
                }

        // Top faces replace the island faces (there is no bottom cap).
        for (const int f : island) {
            const QList<int> &face = mesh.faces[f];
            QList<int> top;
            top.reserve(face.size());
            for (const int v : face)
                if (op::validVertex(mesh, v))
                    top.append(newIndex[std::size_t(v)]);
            // Invalid corners were left out above, so a face of four corners with two invalid ones
            // has only two left and gets no top.
            if (top.size() >= 3)
                topFaces.insert(op::appendFace(out, top, op::faceMaterial(mesh, f)));
        }

        // Walls keep the island faces' winding, so they face outwards for a positive distance.
        for (int w = wallStart[std::size_t(i)]; w < wallStart[std::size_t(i) + 1]; ++w) {
            const Wall &wall = walls[std::size_t(w)];
            // Runs a to b on the old edge and back from the copy of b to the copy of a. The top
            // face runs the other way along the copied edge, so the two windings agree.
            op::appendFace(out,
                           {wall.a, wall.b, newIndex[std::size_t(wall.b)],
                            newIndex[std::size_t(wall.a)]},
                           wall.material);
        }
    }

    out.recomputeNormals();
    out.ensureFaceMaterials(0);
    result.mesh = out;
    result.changed = true;
    // Old face indices no longer fit, because the unselected faces were moved to the front; the
    // selection is rebuilt from the indices appendFace returned.
    result.selection = EditSelection();
    result.selection.faces = topFaces;
    result.message = QStringLiteral("挤出 %1 个面区域").arg(islands.size());
    return result;
}

} // namespace kr

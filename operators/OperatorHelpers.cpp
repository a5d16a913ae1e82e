/*
 * Filters, measures, groups and copies mesh parts on behalf of the edit operators, keeping no
 * state between calls. Selected face sets are first reduced to ascending lists, which makes later
 * results independent of hash order. Such a list feeds the side table, where the sides of one edge
 * end up next to each other, and the island split joins faces by comparing those neighbours. Edge
 * selections take another path: they become an adjacency map that is checked for branches and then
 * walked into chains. Rebuilding operators start from a copy of the vertices, so old indices stay
 * usable while new faces are appended.
 */
#include "operators/OperatorHelpers.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kr::op {

namespace {

// Disjoint-set forest with path halving and union by size; small and local to the island split.
struct DisjointSets {
    // A root is its own parent; every other entry leads towards the root of its set.
    std::vector<int> parent;
    // Up to date for roots only; the entry of an absorbed root is no longer read.
    std::vector<int> size;

    explicit DisjointSets(int n) : parent(std::size_t(n)), size(std::size_t(n), 1)
    {
        std::iota(parent.begin(), parent.end(), 0);
    }
    int find(int i)
    {
        while (parent[std::size_t(i)] != i) {
            // Path halving: i is hung on its grandparent and the walk continues from there. With
            // the chain 3 to 2 to 1 to 0, find(3) sets the parent of 3 to 1, then the parent of 1
            // to 0.
            parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            i = parent[std::size_t(i)];
        }
        return i;
    }
    void unite(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        // The smaller tree goes under the larger root, which keeps the paths short; on a tie the
        // root of the first argument survives.
        if (size[std::size_t(a)] < size[std::size_t(b)])
            std::swap(a, b);
        parent[std::size_t(b)] = a;
        size[std::size_t(a)] += size[std::size_t(b)];
    }
};

double squaredDistance(const Vec3 &a, const Vec3 &b)
{
    // Widened before subtracting, so the difference and its square are not rounded to float.
    const double dx = double(a.x) - double(b.x);
    const double dy = double(a.y) - double(b.y);
    const double dz = double(a.z) - double(b.z);
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

Vec3 averageFaceNormal(const Mesh &mesh, const QList<int> &faces)
{
    double x = 0.0, y = 0.0, z = 0.0;
    const Vec3 *positions = mesh.positions.constData();
    const qsizetype vertexCount = mesh.positions.size();
    for (const int f : faces) {
        if (!validFace(mesh, f))
            continue;
        const QList<int> &face = mesh.faces[f];
        const Vec3 n = newellVector(positions, vertexCount, face.constData(), face.size());
        x += n.x;
        y += n.y;
        z += n.z;
    }
    const double lengthSquared = x * x + y * y + z * z;
    // Written as a negated comparison so that a NaN sum also takes the fallback. Faces that point
    // in opposite directions can cancel out and land here too, which avoids a division by a length
    // near zero.
    if (faces.isEmpty() || !(lengthSquared > 1e-12))
        return Vec3(0.0f, 1.0f, 0.0f);
    const double length = std::sqrt(lengthSquared);
    return Vec3(float(x / length), float(y / length), float(z / length));
}

QList<int> bestRotatedSequence(const QList<Vec3> &targets, const QList<int> &ring,
                               const Mesh &mesh)
{
    const qsizetype n = ring.size();
    if (targets.isEmpty() || n == 0 || targets.size() != n)
        return ring;
    QList<int> best = ring;
    double bestCost = 0.0;
    bool haveBest = false;
    QList<int> candidate(n);
    // Tries all 2n orderings at n distance terms each, so the cost grows with the square of the
    // ring size.
    for (const bool reversed : {false, true}) {
        for (qsizetype start = 0; start < n; ++start) {
            double cost = 0.0;
            for (qsizetype t = 0; t < n; ++t) {
                // The extra + n is needed because % keeps the sign of a negative dividend. With n
                // = 4 and start = 1, the reversed order visits 1, 0, 3, 2: for t = 2, (1 - 2) % 4
                // is -1, and adding 4 gives 3.
                const qsizetype k = reversed ? ((start - t) % n + n) % n : (start + t) % n;
                candidate[t] = ring[k];
                if (validVertex(mesh, ring[k]))
                    cost += squaredDistance(targets[t], mesh.positions[ring[k]]);
            }
            // The strict comparison keeps the earliest of equally good orderings, so symmetric
            // rings give a repeatable result.
            if (!haveBest || cost < bestCost) {
                haveBest = true;
                bestCost = cost;
                best = candidate;
                // The assignment shares one buffer between both lists; detaching here separates
                // them at once, so the next round can write to candidate without copying it.
                best.detach();
            }
        }
    }
    return best;
}

QList<int> selectedFaceList(const Mesh &mesh, const EditSelection &selection)
{
    // The minimum of 3 must match the test in selectedFaceSet, so that the list and the set
    // describe the same faces.
    const std::vector<int> faces = ascendingFaces(mesh, selection.faces, 3);
    return QList<int>(faces.cbegin(), faces.cend());
}

QSet<int> selectedFaceSet(const Mesh &mesh, const EditSelection &selection)
{
    QSet<int> set;
    set.reserve(selection.faces.size());
    for (const int f : selection.faces)
        if (validFace(mesh, f) && mesh.faces[f].size() >= 3)
            set.insert(f);
    return set;
}

QList<Vec3> faceVertices(const Mesh &mesh, int face)
{
    QList<Vec3> list;
    if (!validFace(mesh, face))
        return list;
    list.reserve(mesh.faces[face].size());
    for (const int v : mesh.faces[face])
        if (validVertex(mesh, v))
            list.append(mesh.positions[v]);
    return list;
}

int appendVertexCopy(Mesh &destination, const Mesh &source, int vertex)
{
    if (!validVertex(source, vertex))
        return -1;
    // Taken before the append, when the current size is exactly the index the new vertex will get.
    const int index = int(destination.positions.size());
    destination.positions.append(source.positions[vertex]);
    // This keeps the destination at one UV per vertex only if it already was; meshWithVerticesOf
    // starts a mesh under the same condition.
    if (source.uvs.size() == source.positions.size())
        destination.uvs.append(source.uvs[vertex]);
    return index;
}

int appendFace(Mesh &mesh, const QList<int> &corners, int material)
{
    mesh.faces.append(corners);
    // Appended in step with the face, so the material sits at the face's own index as long as both
    // lists were equally long before.
    mesh.faceMaterials.append(material);
    return int(mesh.faces.size()) - 1;
}

void appendFaceCopy(Mesh &destination, const Mesh &source, int sourceFace,
                    const QList<int> &corners)
{
    if (!validFace(source, sourceFace) || corners.size() < 3)
        return;
    appendFace(destination, corners, faceMaterial(source, sourceFace));
}

QList<QList<int>> connectedFaceGroups(const Mesh &mesh, const QSet<int> &faces)
{
    // A minimum of 0 lets faces with fewer than 3 corners take part in the grouping as well.
    return connectedFaceGroupsOfAscending(mesh, ascendingFaces(mesh, faces, 0));
}

QList<QList<int>> connectedFaceGroupsOfAscending(const Mesh &mesh, const std::vector<int> &list)
{
    // Faces listed under one edge are connected; the side table holds positions in `list`.
    const SideTable table = buildSideTable(mesh, list);
    DisjointSets sets(int(list.size()));
    for (std::size_t v = 0; v + 1 < table.start.size(); ++v) {
        const int end = table.start[v + 1];
        // Starts at the second side of the bucket, since each side is compared with the one before
        // it. Sides of one edge are adjacent, so three faces on an edge need just two unions to
        // become one set.
        for (int i = table.start[v] + 1; i < end; ++i) {
            const SideTable::Side &side = table.sides[std::size_t(i)];
            const SideTable::Side &before = table.sides[std::size_t(i - 1)];
            // Both sides already share the smaller vertex by being in this bucket, so an equal
            // larger vertex means the same edge.
            if (side.other == before.other)
                sets.unite(side.face(), before.face());
        }
    }

    // Islands in the order of their smallest face; ascending faces within each.
    QList<QList<int>> groups;
    // Maps a set's root to its output group, -1 until the first member appears. As `list` is
    // ascending, that first member is the smallest face, which fixes the island order without
    // sorting.
    std::vector<int> groupOfRoot(list.size(), -1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::size_t root = std::size_t(sets.find(int(i)));
        if (groupOfRoot[root] < 0) {
            groupOfRoot[root] = int(groups.size());
            groups.append(QList<int>());
        }
        groups[groupOfRoot[root]].append(list[i]);
    }
    return groups;
}

QSet<int> facesTouchingVertices(const Mesh &mesh, const QSet<int> &vertices)
{
    QSet<int> result;
    if (vertices.isEmpty())
        return result;
    // One flag per vertex replaces a hash lookup for every corner of the mesh.
    std::vector<char> marked(std::size_t(mesh.positions.size()), 0);
    bool any = false;
    for (const int v : vertices)
        if (validVertex(mesh, v)) {
            marked[std::size_t(v)] = 1;
            any = true;
        }
    // A selection made up entirely of stale indices ends here, before the scan over all faces.
    if (!any)
        return result;
    for (qsizetype f = 0; f < mesh.faces.size(); ++f)
        for (const int v : mesh.faces[f])
            if (validVertex(mesh, v) && marked[std::size_t(v)]) {
                result.insert(int(f));
                break;
            }
    return result;
}

QSet<int> facesTouchingEdges(const Mesh &mesh, const QSet<quint64> &edges)
{
    QSet<int> result;
    if (edges.isEmpty())
        return result;
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        const QList<int> &face = mesh.faces[f];
        const qsizetype n = face.size();
        for (qsizetype k = 0; k < n; ++k) {
            const int a = face[k];
            const int b = face[(k + 1) % n];
            // Corners are only turned into a key here and never used to read positions, so
            // filtering out negative indices is enough.
            if (a >= 0 && b >= 0 && edges.contains(edgeKey(a, b))) {
                result.insert(int(f));
                break;
            }
        }
    }
    return result;
}

// Works in stages: build the adjacency, refuse branches, label components, then walk each one.
// Once no vertex has more than two neighbours, a component can only be an open path or a loop, and
// the walk never has to choose between branches.
bool orderedEdgeChains(const Mesh &mesh, const QSet<quint64> &edges, QList<QList<int>> &chains,
                       QString *error)
{
    chains.clear();
    if (error)
        error->clear();
    if (edges.isEmpty())
        return false;

    // Adjacency over the usable keys, sorted so that the result does not depend on hashing.
    QList<quint64> keys(edges.cbegin(), edges.cend());
    std::sort(keys.begin(), keys.end());
    QList<QPair<int, int>> usable;
    QHash<int, QList<int>> neighbours;
    for (const quint64 key : keys) {
        const int a = edgeKeySmaller(key);
        const int b = edgeKeyLarger(key);
        if (!validVertex(mesh, a) || !validVertex(mesh, b))
            continue;
        usable.append({a, b});
        // This reference is finished with before neighbours[b] is evaluated below, because
        // inserting into a QHash may move the stored lists.
        QList<int> &na = neighbours[a];
        if (!na.contains(b))
            na.append(b);
        QList<int> &nb = neighbours[b];
        if (!nb.contains(a))
            nb.append(a);
    }
    if (neighbours.isEmpty())
        return false;
    QList<int> vertices = neighbours.keys();
    std::sort(vertices.begin(), vertices.end());

    // Going through the sorted vertices makes the message name the smallest branching vertex.
    for (const int v : vertices)
        if (neighbours.value(v).size() > 2) {
            if (error)
                *error = QStringLiteral("选中边形成分支（顶点 %1），无法桥接").arg(v);
            return false;
        }

    // Label the connected components (in the order of their smallest vertex) and count the
    // selected edges of each.
    QHash<int, int> componentOf;
    QList<QList<int>> components;
    for (const int v : vertices) {
        if (componentOf.contains(v))
            continue;
        const int id = int(components.size());
        QList<int> members{v};
        componentOf.insert(v, id);
        // Breadth-first search with `members` as its own queue. The index loop is deliberate: the
        // list grows inside the body, which would invalidate iterators.
        for (qsizetype i = 0; i < members.size(); ++i)
            for (const int n : neighbours.value(members[i]))
                if (!componentOf.contains(n)) {
                    componentOf.insert(n, id);
                    members.append(n);
                }
        components.append(members);
    }
    QList<int> edgeCount(components.size(), 0);
    // Either endpoint would do, since both ends of an edge lie in the same component.
    for (const auto &edge : usable)
        ++edgeCount[componentOf.value(edge.first)];

    for (qsizetype c = 0; c < components.size(); ++c) {
        const QList<int> &members = components[c];
        int ends = 0;
        int firstEnd = -1;
        for (const int v : members)
            if (neighbours.value(v).size() == 1) {
                ++ends;
                if (firstEnd < 0 || v < firstEnd)
                    firstEnd = v;
            }
        const bool open = ends > 0;
        // A plain path has exactly two ends. A key that joins a vertex to itself lists that vertex
        // as its own single neighbour, which can leave one end, and that is refused here.
        if (open && ends != 2) {
            chains.clear();
            if (error)
                *error = QStringLiteral("选中的边链不是有效闭环或两端开链");
            return false;
        }
        const int start = open ? firstEnd : *std::min_element(members.cbegin(), members.cend());

        QList<int> chain;
        QSet<quint64> walked;
        // -1 matches no vertex, so the first step may take any neighbour; afterwards it stops the
        // walk from turning straight back.
        int previous = -1;
        int current = start;
        qsizetype steps = 0;
        for (;;) {
            chain.append(current);
            const QList<int> &around = neighbours[current];
            if (open && current != start && around.size() == 1)
                break;   // far end reached
            int next = -1;
            for (const int n : around)
                if (n != previous) {
                    next = n;
                    break;
                }
            if (next < 0)
                break;
            const quint64 key = edgeKey(current, next);
            if (walked.contains(key))
                break;
            walked.insert(key);
            previous = current;
            current = next;
            // Returning to the start ends a loop before the start is appended again, so a triangle
            // gives 3 vertices and 3 walked edges. The step limit guarantees termination.
            if (current == start || ++steps > members.size() + 1)
                break;
        }
        // Every edge of the component must have been used. For the open chain 3-8-5 the walk
        // starts at 3 and collects 3 vertices over 2 edges, satisfying 3 == 2 + 1.
        const bool complete = walked.size() == edgeCount[c]
                              && (!open || chain.size() == walked.size() + 1);
        if (!complete) {
            chains.clear();
            if (error)
                *error = QStringLiteral("选中的边出现了自交或重复边，无法排序");
            return false;
        }
        chains.append(chain);
    }

    // Bridging needs two sides, so a single valid chain is discarded and reported as a failure.
    if (chains.size() < 2) {
        chains.clear();
        if (error)
            *error = QStringLiteral("请选择至少两个边环或边链");
        return false;
    }
    return true;
}

std::vector<int> ascendingFaces(const Mesh &mesh, const QSet<int> &faces, int minimumCorners)
{
    // Marking and scanning is linear, where sorting a large selection is not.
    std::vector<char> marked(std::size_t(mesh.faces.size()), 0);
    std::size_t count = 0;
    for (const int f : faces)
        if (validFace(mesh, f) && mesh.faces[f].size() >= minimumCorners && !marked[std::size_t(f)]) {
            marked[std::size_t(f)] = 1;
            ++count;
        }
    std::vector<int> list;
    list.reserve(count);
    // Stops as soon as the last marked face is found instead of scanning the rest of the mesh.
    for (std::size_t f = 0; f < marked.size() && list.size() < count; ++f)
        if (marked[f])
            list.push_back(int(f));
    return list;
}

bool faceCornersValid(const Mesh &mesh, int f)
{
    if (!validFace(mesh, f) || mesh.faces[f].size() < 3)
        return false;
    for (const int v : mesh.faces[f])
        if (!validVertex(mesh, v))
            return false;
    return true;
}

Mesh meshWithVerticesOf(const Mesh &source)
{
    Mesh mesh;
    mesh.positions = source.positions;
    if (source.uvs.size() == source.positions.size())
        mesh.uvs = source.uvs;
    return mesh;
}

// First half of ringInsert: copies what stays and leaves in `process` a 1 for each face that still
// needs its ring. The flags are reset here, so the vector's earlier contents do not matter.
Mesh ringInsertCopyRest(const Mesh &source, const std::vector<int> &faces,
                        std::vector<char> &process)
{
    const qsizetype faceCount = source.faces.size();
    process.assign(std::size_t(faceCount), 0);
    qsizetype processedCorners = 0;
    qsizetype processedFaces = 0;
    for (const int f : faces)
        if (faceCornersValid(source, f) && !process[std::size_t(f)]) {
            process[std::size_t(f)] = 1;
            processedCorners += source.faces[f].size();
            ++processedFaces;
        }

    // Source vertices keep their indices, so copied faces need no remapping and the inner vertices
    // are simply appended behind them.
    Mesh out = meshWithVerticesOf(source);
    out.positions.reserve(source.positions.size() + processedCorners);
    if (!out.uvs.isEmpty())
        out.uvs.reserve(source.positions.size() + processedCorners);
    // A face with n corners is replaced by n quads and one inner face, a net gain of n. For 6
    // faces with one quad processed, that is 5 + 4 + 1 = 6 + 4 = 10.
    const qsizetype outFaces = faceCount + processedCorners;
    out.faces.reserve(outFaces);
    out.faceMaterials.reserve(outFaces);
    for (qsizetype f = 0; f < faceCount; ++f)
        if (!process[std::size_t(f)])
            appendFaceCopy(out, source, int(f), source.faces[f]);
    return out;
}

SideTable buildSideTable(const Mesh &mesh, const std::vector<int> &faces)
{
    SideTable table;
    const qsizetype vertexCount = mesh.positions.size();
    table.start.assign(std::size_t(vertexCount) + 1, 0);

    // Counting sort by the smaller vertex keeps the order of appearance within each bucket.
    auto forEachSide = [&](auto &&visit) {
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const int f = faces[i];
            if (!validFace(mesh, f))
                continue;
            const QList<int> &face = mesh.faces[f];
            const int *idx = face.constData();
            const qsizetype n = face.size();
            for (qsizetype k = 0; k < n; ++k) {
                const int a = idx[k];
                // Wraps to the first corner for the closing side without a modulo in this inner
                // loop.
                const int b = idx[k + 1 < n ? k + 1 : 0];
                if (a < 0 || b < 0 || a >= vertexCount || b >= vertexCount || a == b)
                    continue;
                visit(a, b, int(i));
            }
        }
    };
    std::size_t total = 0;
    forEachSide([&](int a, int b, int) {
        // Counts are stored one slot late so that the running sum turns them into bucket starts.
        // The triangle 0, 2, 1 has smaller vertices 0, 1, 0: the counts 0, 2, 1, 0 become the
        // starts 0, 2, 3, 3.
        ++table.start[std::size_t(std::min(a, b)) + 1];
        ++total;
    });
    for (std::size_t v = 1; v < table.start.size(); ++v)
        table.start[v] += table.start[v - 1];
    table.sides.resize(total);
    // One write position per bucket, advanced in a copy because `start` must keep the bucket
    // bounds. The last entry is only an end marker and is left out.
    std::vector<int> cursor(table.start.begin(), table.start.end() - 1);
    // Has to visit exactly the sides counted in the first pass, otherwise a bucket would overflow
    // into the next; sharing forEachSide ensures that.
    forEachSide([&](int a, int b, int position) {
        const int smaller = std::min(a, b);
        const int larger = std::max(a, b);
        // Packs face position and direction into one int. A side from 7 to 2 in the face at
        // position 3 goes to bucket 2 with other = 7 and faceAndDir = 3 * 2 + 1 = 7.
        table.sides[std::size_t(cursor[std::size_t(smaller)]++)] =
            SideTable::Side{larger, position * 2 + (a > b ? 1 : 0)};
    });

    // Order every bucket by the larger vertex; stable, so one edge keeps its sides in order.
    auto byOther = [](const SideTable::Side &x, const SideTable::Side &y) {
        return x.other < y.other;
    };
    for (std::size_t v = 0; v + 1 < table.start.size(); ++v) {
        SideTable::Side *first = table.sides.data() + table.start[v];
        SideTable::Side *last = table.sides.data() + table.start[v + 1];
        // Short buckets use an insertion sort in place, while std::stable_sort may allocate a
        // buffer on each call. Shifting only on a strictly larger vertex keeps equal sides in
        // order, so both branches are stable.
        if (last - first <= 16) {
            for (SideTable::Side *i = first + 1; i < last; ++i) {
                const SideTable::Side moving = *i;
                SideTable::Side *j = i;
                for (; j > first && (j - 1)->other > moving.other; --j)
                    *j = *(j - 1);
                *j = moving;
            }
        } else {
            std::stable_sort(first, last, byOther);
        }
    }
    return table;
}

SideTable buildSideTable(const Mesh &mesh)
{
    std::vector<int> all(std::size_t(mesh.faces.size()));
    // With the list 0, 1, 2 and so on, a position in it equals the face index, so Side::face() can
    // index mesh.faces directly.
    std::iota(all.begin(), all.end(), 0);
    return buildSideTable(mesh, all);
}

} // namespace kr::op

// The BSP boolean algorithm: plane classification and cutting, the tree walks that build and
// clip, and the operations on two solids. The structures that speed the walks up are in
// BspAcceleration.
#include "modifiers/BspCsg.h"

#include "geometry/Triangulation.h"
#include "modifiers/BspAcceleration.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace kr {

using namespace bsp;

namespace {

constexpr float kMinCrossLengthSquared = 1e-12f;
constexpr float kMinCrossingDenominator = 1e-12f;

inline Side classifyVertex(const CsgPlane &plane, const Vec3 &v)
{
    const float t = plane.normal.dot(v) - plane.w;
    return t < -kCsgEpsilon ? kBack : (t > kCsgEpsilon ? kFront : kCoplanar);
}

Side classifyPolygon(const CsgPlane &plane, const Vec3 *v, int n, std::vector<Side> &types)
{
    types.resize(size_t(n));
    unsigned type = kCoplanar;
    for (int i = 0; i < n; ++i) {
        types[size_t(i)] = classifyVertex(plane, v[i]);
        type |= types[size_t(i)];
    }
    return Side(type);
}

// Cuts a straddling polygon: each vertex goes to the side it lies on (both when it lies on the
// plane), and every edge from a front to a back vertex adds its crossing point to both pieces.
void cutPolygon(const CsgPlane &plane, const Vec3 *v, int n, const std::vector<Side> &types,
                std::vector<Vec3> &front, std::vector<Vec3> &back)
{
    front.clear();
    back.clear();
    for (int i = 0; i < n; ++i) {
        const int j = i + 1 == n ? 0 : i + 1;
        const Side ti = types[size_t(i)];
        const Side tj = types[size_t(j)];
        const Vec3 &vi = v[i];
        if (ti != kBack)
            front.push_back(vi);
        if (ti != kFront)
            back.push_back(vi);
        if ((ti | tj) == kSpanning) {
            const Vec3 d = v[j] - vi;
            const float s = plane.normal.dot(d);
            if (std::fabs(s) > kMinCrossingDenominator) {
                const float u = (plane.w - plane.normal.dot(vi)) / s;
                if (std::isfinite(u)) {
                    const Vec3 p = vi + d * std::clamp(u, 0.0f, 1.0f);
                    front.push_back(p);
                    back.push_back(p);
                }
            }
        }
    }
}

enum class Landing { Coplanar, NoPlane, FrontEnd, BackEnd };

struct Scratch {
    std::vector<Side> types;
    std::vector<Vec3> current;
    std::vector<Vec3> front;
    std::vector<Vec3> back;
    std::vector<std::pair<int, int>> stack;   // (polygon, node)
};

// Walks one polygon of `store` down the tree from `start`, cutting it where it straddles a
// plane, and calls land(kind, node, piece) for every piece where it comes to rest: in a node's
// plane (only when `stopOnPlane`; otherwise it follows the side its normal faces), at a node
// without plane, or at an absent front or back child. Pieces are stored only when they land
// or wait on the stack; with `dropBackEnds` pieces reaching an absent back child are dropped
// unstored and unreported. Polygons and pieces of fewer than 3 vertices vanish.
template <typename Land>
void walkPolygon(const std::vector<Node> &nodes, const TreeIndex &index, PolygonStore &store,
                 int polygon, int start, bool stopOnPlane, bool dropBackEnds, double tol,
                 Scratch &s, Land &&land)
{
    s.stack.clear();
    s.stack.emplace_back(polygon, start);
    while (!s.stack.empty()) {
        int stored = s.stack.back().first;   // id of the current piece, -1 until stored
        int x = s.stack.back().second;
        s.stack.pop_back();
        const PolyRec &origin = store.polygons[size_t(stored)];
        if (origin.count < 3)
            continue;
        const CsgPlane ownPlane = origin.plane;
        const int material = origin.material;
        Ball ball = origin.ball;
        s.current.assign(store.verticesOf(origin), store.verticesOf(origin) + origin.count);
        auto settle = [&](Landing landing, int node) {
            if (landing == Landing::BackEnd && dropBackEnds)
                return;
            if (stored < 0)
                stored = store.add(s.current.data(), int(s.current.size()), ownPlane, material,
                                   ball);
            land(landing, node, stored);
        };
        for (;;) {
            const Node &node = nodes[size_t(x)];
            if (!node.hasPlane) {
                settle(Landing::NoPlane, x);
                break;
            }
            Side dir;
            const int quick = sphereSide(node.plane, ball, tol);
            if (quick != 0) {
                dir = quick > 0 ? kFront : kBack;
                x = advanceAlongChain(nodes, index, ball, x, dir, tol);
            } else {
                const int n = int(s.current.size());
                const Side type = classifyPolygon(node.plane, s.current.data(), n, s.types);
                if (type == kCoplanar) {
                    if (stopOnPlane) {
                        settle(Landing::Coplanar, x);
                        break;
                    }
                    dir = node.plane.normal.dot(ownPlane.normal) > 0.0f ? kFront : kBack;
                } else if (type == kSpanning) {
                    cutPolygon(node.plane, s.current.data(), n, s.types, s.front, s.back);
                    if (s.back.size() >= 3) {
                        if (node.back >= 0)
                            s.stack.emplace_back(store.add(s.back.data(), int(s.back.size()),
                                                           ownPlane, material),
                                                 node.back);
                        else if (!dropBackEnds)
                            land(Landing::BackEnd, x,
                                 store.add(s.back.data(), int(s.back.size()), ownPlane,
                                           material));
                    }
                    if (s.front.size() < 3)
                        break;
                    s.current.swap(s.front);
                    ball = ballAround(s.current.data(), int(s.current.size()));
                    stored = -1;
                    dir = kFront;
                } else {
                    dir = type;
                }
            }
            const int child = dir == kFront ? nodes[size_t(x)].front : nodes[size_t(x)].back;
            if (child < 0) {
                settle(dir == kFront ? Landing::FrontEnd : Landing::BackEnd, x);
                break;
            }
            x = child;
        }
    }
}

} // namespace

// ---- BspTree -------------------------------------------------------------------------------

struct BspTree::Data {
    std::vector<Node> nodes{Node()};   // nodes[0] is the root
    PolygonStore store;
    mutable std::unique_ptr<TreeIndex> index;   // dropped whenever planes or links change

    const TreeIndex &treeIndex() const
    {
        if (!index)
            index = std::make_unique<TreeIndex>(buildIndex(nodes));
        return *index;
    }

    int newNode()
    {
        nodes.emplace_back();
        return int(nodes.size()) - 1;
    }

    // Partitions lists at nodes the way a fresh build does: a node without a plane takes the
    // plane of the first polygon that has a valid one, keeps the polygons in that plane and
    // hands the rest to its children. The back list stays in place down the back chain, and
    // its box hierarchy lets a plane pass over everything wholly behind it: a convex solid
    // builds a chain as long as its face count, so this is what keeps its build near linear.
    void buildLists(std::vector<std::pair<int, std::vector<int>>> work, double tol)
    {
        Scratch s;
        ListHierarchy list;
        std::vector<std::pair<int, int>> movers;   // (entry, Side or dropped)
        while (!work.empty()) {
            int x = work.back().first;
            list.reset(std::move(work.back().second), store);
            work.pop_back();
            while (list.live > 0) {
                if (!nodes[size_t(x)].hasPlane) {
                    const int first = list.firstLive([this](int id) {
                        return store.polygons[size_t(id)].plane.valid;
                    });
                    if (first < 0) {
                        std::vector<int> &own = nodes[size_t(x)].polygons;
                        for (int id : list.ids)
                            if (id >= 0)
                                own.push_back(id);
                        break;
                    }
                    Node &node = nodes[size_t(x)];
                    node.plane = store.polygons[size_t(first)].plane;
                    node.anchor = store.polygons[size_t(first)].ball.center;
                    node.hasPlane = true;
                }
                const CsgPlane plane = nodes[size_t(x)].plane;
                std::vector<int> &own = nodes[size_t(x)].polygons;
                // Classify the candidates first; the polygons that leave the back list are
                // then moved in list order, which is the order their new lists must keep.
                movers.clear();
                for (int entry : list.entriesNotBehind(plane, tol)) {
                    const PolyRec &rec = store.polygons[size_t(list.ids[size_t(entry)])];
                    if (rec.count < 3) {
                        movers.emplace_back(entry, kSpanning + 1);   // dropped
                        continue;
                    }
                    const int quick = sphereSide(plane, rec.ball, tol);
                    if (quick < 0)
                        continue;
                    const Side type = quick > 0 ? kFront
                                                : classifyPolygon(plane, store.verticesOf(rec),
                                                                  rec.count, s.types);
                    if (type != kBack)
                        movers.emplace_back(entry, int(type));
                }
                std::sort(movers.begin(), movers.end());
                std::vector<int> frontIds;
                for (const auto &[entry, type] : movers) {
                    const int id = list.ids[size_t(entry)];
                    list.remove(entry);
                    if (type == kCoplanar) {
                        own.push_back(id);
                    } else if (type == kFront) {
                        frontIds.push_back(id);
                    } else if (type == kSpanning) {
                        const PolyRec &rec = store.polygons[size_t(id)];
                        classifyPolygon(plane, store.verticesOf(rec), rec.count, s.types);
                        cutPolygon(plane, store.verticesOf(rec), rec.count, s.types, s.front,
                                   s.back);
                        const CsgPlane piecePlane = rec.plane;
                        const int material = rec.material;
                        if (s.front.size() >= 3)
                            frontIds.push_back(store.add(s.front.data(), int(s.front.size()),
                                                         piecePlane, material));
                        if (s.back.size() >= 3)
                            list.restore(entry, store.add(s.back.data(), int(s.back.size()),
                                                          piecePlane, material));
                    }
                }
                if (!frontIds.empty()) {
                    int c = nodes[size_t(x)].front;
                    if (c < 0) {
                        c = newNode();
                        nodes[size_t(x)].front = c;
                    }
                    work.emplace_back(c, std::move(frontIds));
                }
                if (list.live == 0)
                    break;
                list.compactIfSparse(store);
                int c = nodes[size_t(x)].back;
                if (c < 0) {
                    c = newNode();
                    nodes[size_t(x)].back = c;
                }
                x = c;
            }
        }
    }

    // Adds polygons (ids of this store) to the tree. Polygons first walk the planes that exist
    // (with the skip blocks); the lists gathered at empty branches are then partitioned.
    void buildIds(std::vector<int> ids)
    {
        if (ids.empty())
            return;
        const double tol = boundTolerance(store.maxAbs);
        std::vector<std::pair<int, std::vector<int>>> work;
        if (!nodes[0].hasPlane) {
            work.emplace_back(0, std::move(ids));
        } else {
            const TreeIndex &idx = treeIndex();
            // Key: node * 3 + (0 no plane, 1 absent front child, 2 absent back child).
            std::map<qint64, std::vector<int>> pending;
            Scratch s;
            for (int id : ids) {
                walkPolygon(nodes, idx, store, id, 0, true, false, tol, s,
                            [&](Landing landing, int x, int piece) {
                                switch (landing) {
                                case Landing::Coplanar:
                                    nodes[size_t(x)].polygons.push_back(piece);
                                    break;
                                case Landing::NoPlane:
                                    pending[qint64(x) * 3].push_back(piece);
                                    break;
                                case Landing::FrontEnd:
                                    pending[qint64(x) * 3 + 1].push_back(piece);
                                    break;
                                case Landing::BackEnd:
                                    pending[qint64(x) * 3 + 2].push_back(piece);
                                    break;
                                }
                            });
            }
            for (auto &entry : pending) {
                const int x = int(entry.first / 3);
                const int kind = int(entry.first % 3);
                int target = x;
                if (kind == 1) {
                    target = newNode();
                    nodes[size_t(x)].front = target;
                } else if (kind == 2) {
                    target = newNode();
                    nodes[size_t(x)].back = target;
                }
                work.emplace_back(target, std::move(entry.second));
            }
        }
        index.reset();
        buildLists(std::move(work), tol);
    }

    // The parts of the given polygons (ids of `owner`) outside this tree's solid, in the order
    // the recursive clip produces them: by landing node in preorder, then by input order.
    std::vector<int> clipIds(PolygonStore &owner, const std::vector<int> &ids) const
    {
        if (!nodes[0].hasPlane)
            return ids;
        const TreeIndex &idx = treeIndex();
        const double tol = boundTolerance(std::max(owner.maxAbs, store.maxAbs));
        std::vector<std::pair<int, int>> kept;   // (preorder of landing node, piece)
        kept.reserve(ids.size());
        Scratch s;
        for (int id : ids) {
            walkPolygon(nodes, idx, owner, id, 0, false, true, tol, s,
                        [&](Landing landing, int x, int piece) {
                            if (landing == Landing::FrontEnd || landing == Landing::NoPlane)
                                kept.emplace_back(idx.preorder[size_t(x)], piece);
                        });
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<int> out;
        out.reserve(kept.size());
        for (const auto &k : kept)
            out.push_back(k.second);
        return out;
    }

    // Polygon ids in tree order: a node's own, then its front subtree's, then its back's.
    std::vector<int> allIds() const
    {
        std::vector<int> out;
        std::vector<int> stack{0};
        while (!stack.empty()) {
            const Node &node = nodes[size_t(stack.back())];
            stack.pop_back();
            out.insert(out.end(), node.polygons.begin(), node.polygons.end());
            if (node.back >= 0)
                stack.push_back(node.back);
            if (node.front >= 0)
                stack.push_back(node.front);
        }
        return out;
    }

    void invert()
    {
        for (Node &node : nodes) {
            for (int id : node.polygons) {
                PolyRec &rec = store.polygons[size_t(id)];
                std::reverse(store.vertices.begin() + rec.first,
                             store.vertices.begin() + rec.first + rec.count);
                rec.plane.normal = -rec.plane.normal;
                rec.plane.w = -rec.plane.w;
            }
            node.plane.normal = -node.plane.normal;
            node.plane.w = -node.plane.w;
            std::swap(node.front, node.back);
        }
        index.reset();
    }

    // Copies the listed polygons of another store into this one; returns their new ids.
    std::vector<int> adopt(const PolygonStore &from, const std::vector<int> &ids)
    {
        size_t vertexCount = 0;
        for (int id : ids)
            vertexCount += size_t(from.polygons[size_t(id)].count);
        reserveFor(ids.size(), vertexCount);
        std::vector<int> out;
        out.reserve(ids.size());
        for (int id : ids) {
            const PolyRec &rec = from.polygons[size_t(id)];
            out.push_back(
                store.add(from.verticesOf(rec), rec.count, rec.plane, rec.material, rec.ball));
        }
        return out;
    }

    // Room for the polygons and a share of pieces, so that the store rarely moves.
    void reserveFor(size_t polygonCount, size_t vertexCount)
    {
        store.polygons.reserve(store.polygons.size() + polygonCount + polygonCount / 4);
        store.vertices.reserve(store.vertices.size() + vertexCount + vertexCount / 2);
    }

    std::vector<int> addAll(const QList<CsgPolygon> &polygons)
    {
        size_t vertexCount = 0;
        for (const CsgPolygon &p : polygons)
            vertexCount += size_t(p.vertices.size());
        reserveFor(size_t(polygons.size()), vertexCount);
        std::vector<int> ids;
        ids.reserve(size_t(polygons.size()));
        for (const CsgPolygon &p : polygons)
            ids.push_back(store.add(p));
        return ids;
    }
};

// Grants csgCombine access to the internal id lists, so that the polygons moving from one tree
// to the other are never turned into lists of CsgPolygon in between.
struct BspAccess {
    static BspTree::Data &data(BspTree &tree) { return *tree.d; }
};

BspTree::BspTree() : d(std::make_unique<Data>()) {}

BspTree::BspTree(const QList<CsgPolygon> &polygons) : BspTree()
{
    build(polygons);
}

BspTree::~BspTree() = default;
BspTree::BspTree(BspTree &&other) noexcept = default;
BspTree &BspTree::operator=(BspTree &&other) noexcept = default;

void BspTree::build(const QList<CsgPolygon> &polygons)
{
    d->buildIds(d->addAll(polygons));
}

QList<CsgPolygon> BspTree::clipPolygons(const QList<CsgPolygon> &polygons) const
{
    PolygonStore owner;
    std::vector<int> ids;
    ids.reserve(size_t(polygons.size()));
    for (const CsgPolygon &p : polygons)
        ids.push_back(owner.add(p));
    const std::vector<int> kept = d->clipIds(owner, ids);
    QList<CsgPolygon> out;
    out.reserve(qsizetype(kept.size()));
    for (int id : kept)
        out.append(owner.toPolygon(id));
    return out;
}

void BspTree::clipTo(const BspTree &other)
{
    for (Node &node : d->nodes) {
        if (!node.polygons.empty())
            node.polygons = other.d->clipIds(d->store, node.polygons);
    }
}

void BspTree::invert()
{
    d->invert();
}

QList<CsgPolygon> BspTree::allPolygons() const
{
    const std::vector<int> ids = d->allIds();
    QList<CsgPolygon> out;
    out.reserve(qsizetype(ids.size()));
    for (int id : ids)
        out.append(d->store.toPolygon(id));
    return out;
}

int BspTree::nodeCount() const
{
    return d->nodes[0].hasPlane || !d->nodes[0].polygons.empty() ? int(d->nodes.size()) : 0;
}

int BspTree::depth() const
{
    if (nodeCount() == 0)
        return 0;
    int deepest = 0;
    std::vector<std::pair<int, int>> stack{{0, 1}};
    while (!stack.empty()) {
        const auto [x, level] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, level);
        const Node &node = d->nodes[size_t(x)];
        if (node.front >= 0)
            stack.emplace_back(node.front, level + 1);
        if (node.back >= 0)
            stack.emplace_back(node.back, level + 1);
    }
    return deepest;
}

// ---- free functions ------------------------------------------------------------------------

CsgPlane csgPlaneOf(const Vec3 *vertices, int count)
{
    CsgPlane plane;
    if (count < 3)
        return plane;
    Vec3 best;
    float bestLengthSquared = -1.0f;
    for (int k = 1; k + 1 < count; ++k) {
        const Vec3 c = (vertices[k] - vertices[0]).cross(vertices[k + 1] - vertices[0]);
        const float lengthSquared = c.lengthSquared();
        if (lengthSquared > bestLengthSquared) {
            best = c;
            bestLengthSquared = lengthSquared;
        }
    }
    if (!(bestLengthSquared >= kMinCrossLengthSquared))
        return plane;
    plane.normal = best.normalized();
    plane.w = plane.normal.dot(vertices[0]);
    plane.valid = true;
    return plane;
}

QList<CsgPolygon> meshToPolygons(const Mesh &mesh, bool *tooMany)
{
    const QList<Tri> tris = mesh.triangulate();
    if (tris.size() > kCsgMaxTrianglesPerSolid) {
        if (tooMany)
            *tooMany = true;
        qWarning("Korvantis: boolean source has too many triangles (%d), aborting",
                 int(tris.size()));
        return {};
    }
    const qsizetype vertexCount = mesh.positions.size();
    QList<CsgPolygon> out;
    out.reserve(tris.size());
    for (const Tri &tri : tris) {
        if (tri.a < 0 || tri.b < 0 || tri.c < 0 || tri.a >= vertexCount || tri.b >= vertexCount
            || tri.c >= vertexCount)
            continue;
        const Vec3 p[3] = {mesh.positions[tri.a], mesh.positions[tri.b], mesh.positions[tri.c]};
        // A corner at infinity or NaN would give a plane that sends everything to one side.
        if (!p[0].isFinite() || !p[1].isFinite() || !p[2].isFinite())
            continue;
        if (!((p[1] - p[0]).cross(p[2] - p[0]).lengthSquared() >= kMinCrossLengthSquared))
            continue;
        CsgPolygon polygon;
        polygon.plane = csgPlaneOf(p, 3);
        if (!polygon.plane.valid)
            continue;
        polygon.vertices = {p[0], p[1], p[2]};
        polygon.material = tri.face >= 0 && tri.face < mesh.faceMaterials.size()
                               ? mesh.faceMaterials[tri.face]
                               : 0;
        out.append(std::move(polygon));
    }
    return out;
}

void splitPolygon(const CsgPlane &plane, const CsgPolygon &polygon,
                  QList<CsgPolygon> &coplanarFront, QList<CsgPolygon> &coplanarBack,
                  QList<CsgPolygon> &front, QList<CsgPolygon> &back)
{
    const int n = int(polygon.vertices.size());
    if (!plane.valid || n < 3)
        return;
    std::vector<Side> types;
    const Vec3 *v = polygon.vertices.constData();
    switch (classifyPolygon(plane, v, n, types)) {
    case kCoplanar:
        (plane.normal.dot(polygon.plane.normal) > 0.0f ? coplanarFront : coplanarBack)
            .append(polygon);
        return;
    case kFront:
        front.append(polygon);
        return;
    case kBack:
        back.append(polygon);
        return;
    case kSpanning:
        break;
    }
    std::vector<Vec3> f;
    std::vector<Vec3> b;
    cutPolygon(plane, v, n, types, f, b);
    if (f.size() >= 3)
        front.append(CsgPolygon{QList<Vec3>(f.begin(), f.end()), polygon.plane,
                                polygon.material});
    if (b.size() >= 3)
        back.append(CsgPolygon{QList<Vec3>(b.begin(), b.end()), polygon.plane,
                               polygon.material});
}

QList<CsgPolygon> csgCombine(const QList<CsgPolygon> &polygonsA,
                             const QList<CsgPolygon> &polygonsB, CsgOperation operation)
{
    BspTree treeA(polygonsA);
    BspTree treeB(polygonsB);
    auto &a = BspAccess::data(treeA);
    auto &b = BspAccess::data(treeB);
    // a.build(b.allPolygons()) without the round trip through CsgPolygon lists.
    auto buildAFromB = [&a, &b] { a.buildIds(a.adopt(b.store, b.allIds())); };

    switch (operation) {
    case CsgOperation::Union:
        treeA.clipTo(treeB);
        treeB.clipTo(treeA);
        treeB.invert();
        treeB.clipTo(treeA);
        treeB.invert();
        buildAFromB();
        break;
    case CsgOperation::Difference:
        treeA.invert();
        treeA.clipTo(treeB);
        treeB.clipTo(treeA);
        treeB.invert();
        treeB.clipTo(treeA);
        treeB.invert();
        buildAFromB();
        treeA.invert();
        break;
    case CsgOperation::Intersection:
        treeA.invert();
        treeB.clipTo(treeA);
        treeB.invert();
        treeA.clipTo(treeB);
        treeB.clipTo(treeA);
        buildAFromB();
        treeA.invert();
        break;
    }
    return treeA.allPolygons();
}

Mesh polygonsToMesh(const QList<CsgPolygon> &polygons, int materialCount, bool *truncated)
{
    Mesh mesh;
    qsizetype vertexTotal = 0;
    for (const CsgPolygon &p : polygons)
        vertexTotal += p.vertices.size();
    mesh.positions.reserve(vertexTotal);
    mesh.faces.reserve(std::min<qsizetype>(polygons.size(), kCsgMaxOutputFaces));
    mesh.faceMaterials.reserve(std::min<qsizetype>(polygons.size(), kCsgMaxOutputFaces));
    const int maxMaterial = std::max(0, materialCount - 1);
    for (const CsgPolygon &polygon : polygons) {
        if (polygon.vertices.size() < 3)
            continue;
        if (mesh.faces.size() > kCsgMaxOutputFaces - 1) {
            qWarning("Korvantis: boolean output face limit reached");
            if (truncated)
                *truncated = true;
            break;
        }
        QList<int> face;
        face.reserve(polygon.vertices.size());
        for (const Vec3 &v : polygon.vertices) {
            if (!v.isFinite())
                continue;
            face.append(int(mesh.positions.size()));
            mesh.positions.append(v);
        }
        if (face.size() >= 3)
            addFace(mesh, face, std::clamp(polygon.material, 0, maxMaterial));
    }
    mesh.recomputeNormals();
    mesh.ensureFaceMaterials(0);
    return mesh;
}

} // namespace kr

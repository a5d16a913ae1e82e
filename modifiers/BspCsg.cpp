#include "modifiers/BspCsg.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace kr {

namespace {

constexpr float kMinCrossLengthSquared = 1e-12f;
constexpr float kMinCrossingDenominator = 1e-12f;
// Chains shorter than this get no skip blocks; walking them node by node is as cheap.
constexpr int kMinIndexedChain = 4;

// Vertex and polygon classes; a polygon's class is the OR of its vertices' classes.
enum Side : unsigned char { kCoplanar = 0, kFront = 1, kBack = 2, kSpanning = 3 };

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

// ---- polygon storage ----------------------------------------------------------------------

// A sphere around a polygon's vertices (radius rounded up): most plane tests need only this.
struct Ball {
    Vec3 center;
    float radius = 0.0f;
};

Ball ballAround(const Vec3 *v, int n)
{
    Ball ball;
    if (n <= 0)
        return ball;
    double lo[3] = {v[0].x, v[0].y, v[0].z};
    double hi[3] = {lo[0], lo[1], lo[2]};
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], double(v[i][k]));
            hi[k] = std::max(hi[k], double(v[i][k]));
        }
    ball.center = Vec3(float(0.5 * (lo[0] + hi[0])), float(0.5 * (lo[1] + hi[1])),
                       float(0.5 * (lo[2] + hi[2])));
    double r2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double dx = double(v[i].x) - ball.center.x;
        const double dy = double(v[i].y) - ball.center.y;
        const double dz = double(v[i].z) - ball.center.z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    ball.radius = float(std::sqrt(r2) * (1.0 + 1e-6));
    return ball;
}

// A polygon of a tree: a run of vertices in the tree's vertex arena.
struct PolyRec {
    int first = 0;
    int count = 0;
    int material = 0;
    CsgPlane plane;
    Ball ball;
};

struct PolygonStore {
    std::vector<Vec3> vertices;
    std::vector<PolyRec> polygons;
    float maxAbs = 0.0f;   // largest |coordinate| ever stored; sets the rounding margin

    const Vec3 *verticesOf(const PolyRec &rec) const { return vertices.data() + rec.first; }

    int add(const Vec3 *v, int n, const CsgPlane &plane, int material, const Ball &ball)
    {
        PolyRec rec;
        rec.first = int(vertices.size());
        rec.count = n;
        rec.material = material;
        rec.plane = plane;
        rec.ball = ball;
        for (int i = 0; i < n; ++i)
            maxAbs = std::max({maxAbs, std::fabs(v[i].x), std::fabs(v[i].y), std::fabs(v[i].z)});
        vertices.insert(vertices.end(), v, v + n);
        polygons.push_back(rec);
        return int(polygons.size()) - 1;
    }

    int add(const Vec3 *v, int n, const CsgPlane &plane, int material)
    {
        return add(v, n, plane, material, ballAround(v, n));
    }

    int add(const CsgPolygon &polygon)
    {
        return add(polygon.vertices.constData(), int(polygon.vertices.size()), polygon.plane,
                   polygon.material);
    }

    CsgPolygon toPolygon(int id) const
    {
        const PolyRec &rec = polygons[size_t(id)];
        CsgPolygon out;
        out.vertices = QList<Vec3>(verticesOf(rec), verticesOf(rec) + rec.count);
        out.plane = rec.plane;
        out.material = rec.material;
        return out;
    }
};

// Vertices within this distance of a plane (beyond the classification epsilon) are always
// classified vertex by vertex, so the double-precision bounds below never decide a case that
// float rounding could tip the other way. Far above the rounding of n . v - w at that scale.
double boundTolerance(float scale)
{
    return double(kCsgEpsilon) + 8e-6 * double(scale) + 1e-7;
}

// +1 when every point of the polygon's sphere is more than `tol` in front of the plane, -1
// when behind, 0 when the vertices must be looked at.
inline int sphereSide(const CsgPlane &plane, const Ball &ball, double tol)
{
    const double t = double(plane.normal.x) * ball.center.x
                     + double(plane.normal.y) * ball.center.y
                     + double(plane.normal.z) * ball.center.z - double(plane.w);
    if (t + ball.radius < -tol)
        return -1;
    if (t - ball.radius > tol)
        return 1;
    return 0;
}

// ---- tree ----------------------------------------------------------------------------------

struct Node {
    CsgPlane plane;
    Vec3 anchor;   // a point on the plane: the centre of the polygon that gave it
    bool hasPlane = false;
    int front = -1;
    int back = -1;
    std::vector<int> polygons;
};

// Skip blocks over chains of a tree. A chain is a maximal run of nodes linked by the same
// child side (front or back). A polygon strictly on that side of every plane of a run passes
// the whole run unchanged, so aligned runs of 2^L nodes carry two conservative tests:
//  - cone: all planes n.p - w of the run (oriented so that "behind" is the chain's side) are
//    within delta of the axis a, so n.p - w <= a.(p - o) + delta |p - o| + emax;
//  - ball: n.p - w <= |p - q| - rho for every plane, rho = min (w - n.q), q the chain centre.
struct Block {
    double ax, ay, az, delta;
    double ox, oy, oz, emax;
    double qx, qy, qz, rho;
};

struct Chain {
    std::vector<int> nodes;
    std::vector<int> levelStart;   // levelStart[L]: first block of level L (L >= 1)
    int levels = 0;                // highest level with at least one block
};

struct TreeIndex {
    std::vector<int> preorder;
    std::vector<int> chainOf[2];   // [0] front chains, [1] back chains; -1: none
    std::vector<int> positionOf[2];
    std::vector<Chain> chains;
    std::vector<Block> blocks;
};

inline bool blockPasses(const Block &b, const Ball &ball, double tol)
{
    const double cx = double(ball.center.x) - b.ox;
    const double cy = double(ball.center.y) - b.oy;
    const double cz = double(ball.center.z) - b.oz;
    const double along = b.ax * cx + b.ay * cy + b.az * cz;
    const double dist = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double r = ball.radius;
    if (along + r + b.delta * (dist + r) + b.emax < -tol)
        return true;
    const double qx = double(ball.center.x) - b.qx;
    const double qy = double(ball.center.y) - b.qy;
    const double qz = double(ball.center.z) - b.qz;
    return std::sqrt(qx * qx + qy * qy + qz * qz) + r < b.rho - tol;
}

void indexChain(const std::vector<Node> &nodes, Chain &chain, double sign,
                std::vector<Block> &blocks)
{
    const int len = int(chain.nodes.size());
    double q[3] = {0.0, 0.0, 0.0};
    for (int x : chain.nodes)
        for (int k = 0; k < 3; ++k)
            q[k] += nodes[size_t(x)].anchor[k];
    for (double &c : q)
        c /= len;

    chain.levels = 0;
    while ((2 << chain.levels) <= len)
        ++chain.levels;
    chain.levelStart.assign(size_t(chain.levels) + 1, 0);
    for (int level = 1; level <= chain.levels; ++level) {
        chain.levelStart[size_t(level)] = int(blocks.size());
        const int size = 1 << level;
        for (int start = 0; start + size <= len; start += size) {
            Block b{};
            double a[3] = {0.0, 0.0, 0.0};
            double o[3] = {0.0, 0.0, 0.0};
            for (int i = start; i < start + size; ++i) {
                const Node &n = nodes[size_t(chain.nodes[size_t(i)])];
                for (int k = 0; k < 3; ++k) {
                    a[k] += sign * n.plane.normal[k];
                    o[k] += n.anchor[k];
                }
            }
            const double alen = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            for (int k = 0; k < 3; ++k) {
                a[k] = alen > 1e-12 ? a[k] / alen : 0.0;
                o[k] /= size;
            }
            b.delta = 0.0;
            b.emax = -1e300;
            b.rho = 1e300;
            for (int i = start; i < start + size; ++i) {
                const Node &n = nodes[size_t(chain.nodes[size_t(i)])];
                double nn[3];
                for (int k = 0; k < 3; ++k)
                    nn[k] = sign * n.plane.normal[k];
                const double w = sign * n.plane.w;
                const double dx = nn[0] - a[0], dy = nn[1] - a[1], dz = nn[2] - a[2];
                b.delta = std::max(b.delta, std::sqrt(dx * dx + dy * dy + dz * dz));
                b.emax = std::max(b.emax, nn[0] * o[0] + nn[1] * o[1] + nn[2] * o[2] - w);
                b.rho = std::min(b.rho, w - (nn[0] * q[0] + nn[1] * q[1] + nn[2] * q[2]));
            }
            // Normals are unit length only up to rounding; widen the slack accordingly.
            b.delta += 1e-6;
            b.ax = a[0];
            b.ay = a[1];
            b.az = a[2];
            b.ox = o[0];
            b.oy = o[1];
            b.oz = o[2];
            b.qx = q[0];
            b.qy = q[1];
            b.qz = q[2];
            blocks.push_back(b);
        }
    }
}

TreeIndex buildIndex(const std::vector<Node> &nodes)
{
    TreeIndex index;
    const size_t n = nodes.size();
    index.preorder.assign(n, 0);
    std::vector<int> stack{0};
    int counter = 0;
    while (!stack.empty()) {
        const int x = stack.back();
        stack.pop_back();
        index.preorder[size_t(x)] = counter++;
        const Node &node = nodes[size_t(x)];
        if (node.back >= 0)
            stack.push_back(node.back);
        if (node.front >= 0)
            stack.push_back(node.front);
    }

    for (int side = 0; side < 2; ++side) {
        auto child = [side](const Node &node) { return side == 0 ? node.front : node.back; };
        std::vector<char> isChild(n, 0);
        for (const Node &node : nodes) {
            const int c = child(node);
            if (c >= 0 && node.hasPlane && nodes[size_t(c)].hasPlane)
                isChild[size_t(c)] = 1;
        }
        index.chainOf[side].assign(n, -1);
        index.positionOf[side].assign(n, 0);
        for (size_t start = 0; start < n; ++start) {
            if (isChild[start] || !nodes[start].hasPlane)
                continue;
            Chain chain;
            for (int x = int(start); x >= 0 && nodes[size_t(x)].hasPlane;
                 x = child(nodes[size_t(x)]))
                chain.nodes.push_back(x);
            if (int(chain.nodes.size()) < kMinIndexedChain)
                continue;
            const int id = int(index.chains.size());
            for (size_t i = 0; i < chain.nodes.size(); ++i) {
                index.chainOf[side][size_t(chain.nodes[i])] = id;
                index.positionOf[side][size_t(chain.nodes[i])] = int(i);
            }
            indexChain(nodes, chain, side == 0 ? -1.0 : 1.0, index.blocks);
            index.chains.push_back(std::move(chain));
        }
    }
    return index;
}

// From node x, which the polygon lies strictly on side `dir` of, follows the chain on that
// side as long as the polygon stays strictly on it; returns the last node passed.
int advanceAlongChain(const std::vector<Node> &nodes, const TreeIndex &index, const Ball &ball,
                      int x, Side dir, double tol)
{
    const int side = dir == kFront ? 0 : 1;
    const int c = index.chainOf[side][size_t(x)];
    if (c < 0)
        return x;
    const Chain &chain = index.chains[size_t(c)];
    const int len = int(chain.nodes.size());
    const int wanted = dir == kFront ? 1 : -1;
    int p = index.positionOf[side][size_t(x)] + 1;
    while (p < len) {
        int level = std::min(__builtin_ctz(unsigned(p)), chain.levels);
        while (level >= 1 && p + (1 << level) > len)
            --level;
        bool passed = false;
        for (; level >= 1; --level) {
            const Block &b = index.blocks[size_t(chain.levelStart[size_t(level)] + (p >> level))];
            if (blockPasses(b, ball, tol)) {
                p += 1 << level;
                passed = true;
                break;
            }
        }
        if (passed)
            continue;
        if (sphereSide(nodes[size_t(chain.nodes[size_t(p)])].plane, ball, tol) != wanted)
            break;
        ++p;
    }
    return chain.nodes[size_t(p - 1)];
}

// A polygon list in order (removed entries marked -1) under a bounding-box hierarchy built
// over the entries sorted along a Morton curve, so that each box holds polygons that lie close
// together. A plane then looks only into the boxes it may cut or lie behind of, and passes
// over everything wholly behind it without touching it.
class ListHierarchy
{
public:
    std::vector<int> ids;
    size_t live = 0;

    void reset(std::vector<int> list, const PolygonStore &store)
    {
        ids = std::move(list);
        rebuild(store);
    }

    // Drops removed entries once they are the majority, so that the boxes stay tight.
    void compactIfSparse(const PolygonStore &store)
    {
        if (live * 2 >= ids.size())
            return;
        ids.erase(std::remove(ids.begin(), ids.end(), -1), ids.end());
        rebuild(store);
    }

    void remove(int entry)
    {
        ids[size_t(entry)] = -1;
        --live;
        adjustLive(entry, -1);
    }

    // Puts a piece of the polygon that was at `entry` back there; the piece lies inside the
    // polygon's box, so every box stays valid.
    void restore(int entry, int id)
    {
        ids[size_t(entry)] = id;
        ++live;
        adjustLive(entry, 1);
    }

    // The first live entry accepted by `accept`, or -1.
    template <typename Accept>
    int firstLive(Accept &&accept)
    {
        while (m_firstCandidate < ids.size() && ids[m_firstCandidate] < 0)
            ++m_firstCandidate;
        for (size_t i = m_firstCandidate; i < ids.size(); ++i)
            if (ids[i] >= 0 && accept(ids[i]))
                return ids[i];
        return -1;
    }

    // Live entries that may not lie more than `tol` behind the plane, in no particular order.
    const std::vector<int> &entriesNotBehind(const CsgPlane &plane, double tol)
    {
        m_found.clear();
        if (live == 0)
            return m_found;
        const double n[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
        const double w = plane.w;
        m_stack.clear();
        m_stack.emplace_back(int(m_levels.size()) - 1, 0);
        while (!m_stack.empty()) {
            const auto [level, index] = m_stack.back();
            m_stack.pop_back();
            const Box &box = m_levels[size_t(level)][size_t(index)];
            if (box.live == 0)
                continue;
            double t = -w;
            double e = 0.0;
            for (int k = 0; k < 3; ++k) {
                t += n[k] * 0.5 * (box.lo[k] + box.hi[k]);
                e += std::fabs(n[k]) * 0.5 * (box.hi[k] - box.lo[k]);
            }
            if (t + e < -tol)
                continue;
            const int first = index * kFanout;
            if (level == 0) {
                const int end = std::min(int(m_order.size()), first + kFanout);
                for (int i = first; i < end; ++i)
                    if (ids[size_t(m_order[size_t(i)])] >= 0)
                        m_found.push_back(m_order[size_t(i)]);
            } else {
                const int end = std::min(int(m_levels[size_t(level) - 1].size()), first + kFanout);
                for (int i = first; i < end; ++i)
                    m_stack.emplace_back(level - 1, i);
            }
        }
        return m_found;
    }

private:
    static constexpr int kFanout = 4;

    struct Box {
        double lo[3];
        double hi[3];
        int live;
    };

    // Level 0 boxes hold kFanout entries of m_order each; level L + 1 boxes hold kFanout boxes
    // of level L; the last level is the single root.
    std::vector<std::vector<Box>> m_levels;
    std::vector<int> m_order;       // entry indices along the Morton curve
    std::vector<int> m_slotOf;      // per entry: its position in m_order
    size_t m_firstCandidate = 0;    // no live entry before this index
    std::vector<int> m_found;
    std::vector<std::pair<int, int>> m_stack;

    void adjustLive(int entry, int delta)
    {
        int index = m_slotOf[size_t(entry)] / kFanout;
        for (auto &level : m_levels) {
            level[size_t(index)].live += delta;
            index /= kFanout;
        }
    }

    static quint32 spread(quint32 v)
    {
        v &= 0x3ff;
        v = (v | (v << 16)) & 0x030000ff;
        v = (v | (v << 8)) & 0x0300f00f;
        v = (v | (v << 4)) & 0x030c30c3;
        v = (v | (v << 2)) & 0x09249249;
        return v;
    }

    void rebuild(const PolygonStore &store)
    {
        live = ids.size();
        m_firstCandidate = 0;
        m_levels.clear();
        const size_t n = ids.size();
        std::vector<Box> boxes(n);
        double lo[3] = {1e300, 1e300, 1e300};
        double hi[3] = {-1e300, -1e300, -1e300};
        for (size_t i = 0; i < n; ++i) {
            const PolyRec &rec = store.polygons[size_t(ids[i])];
            const Vec3 *v = store.verticesOf(rec);
            Box &b = boxes[i];
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = rec.count > 0 ? double(v[0][k]) : 0.0;
                b.hi[k] = b.lo[k];
            }
            for (int j = 1; j < rec.count; ++j)
                for (int k = 0; k < 3; ++k) {
                    b.lo[k] = std::min(b.lo[k], double(v[j][k]));
                    b.hi[k] = std::max(b.hi[k], double(v[j][k]));
                }
            b.live = 1;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], b.lo[k] + b.hi[k]);
                hi[k] = std::max(hi[k], b.lo[k] + b.hi[k]);
            }
        }
        // Morton order of the box centres (scaled by 2, as lo + hi).
        std::vector<std::pair<quint32, int>> keyed(n);
        for (size_t i = 0; i < n; ++i) {
            quint32 code = 0;
            for (int k = 0; k < 3; ++k) {
                const double extent = hi[k] - lo[k];
                const double c = boxes[i].lo[k] + boxes[i].hi[k];
                const double q = extent > 0.0 ? (c - lo[k]) / extent * 1023.0 : 0.0;
                code |= spread(quint32(std::clamp(q, 0.0, 1023.0))) << k;
            }
            keyed[i] = {code, int(i)};
        }
        std::sort(keyed.begin(), keyed.end());
        m_order.resize(n);
        m_slotOf.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_order[i] = keyed[i].second;
            m_slotOf[size_t(keyed[i].second)] = int(i);
        }
        // Bottom level over the sorted entries, then upwards until one box remains.
        std::vector<const Box *> below(n);
        for (size_t i = 0; i < n; ++i)
            below[i] = &boxes[size_t(m_order[i])];
        do {
            std::vector<Box> level((below.size() + kFanout - 1) / kFanout);
            for (size_t j = 0; j < level.size(); ++j) {
                Box &b = level[j];
                b = *below[j * kFanout];
                b.live = 0;
                for (size_t i = j * kFanout; i < std::min(below.size(), (j + 1) * kFanout); ++i) {
                    for (int k = 0; k < 3; ++k) {
                        b.lo[k] = std::min(b.lo[k], below[i]->lo[k]);
                        b.hi[k] = std::max(b.hi[k], below[i]->hi[k]);
                    }
                    b.live += below[i]->live;
                }
            }
            m_levels.push_back(std::move(level));
            below.resize(m_levels.back().size());
            for (size_t i = 0; i < below.size(); ++i)
                below[i] = &m_levels.back()[i];
        } while (m_levels.back().size() > 1);
    }
};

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

// The acceleration layer of the BSP boolean core: a polygon store that keeps a bounding sphere
// per polygon, skip blocks that let a polygon pass whole runs of a tree's planes at once, and a
// box hierarchy over the polygon list a node is partitioning. Every structure only answers
// "may this polygon reach that plane?" conservatively; the exact per-vertex classification in
// BspCsg.cpp decides every case they leave open. Internal to the boolean core.
#pragma once

#include "modifiers/BspCsg.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kr::bsp {

// Vertex and polygon classes; a polygon's class is the OR of its vertices' classes.
enum Side : unsigned char { kCoplanar = 0, kFront = 1, kBack = 2, kSpanning = 3 };

// ---- polygon storage ----------------------------------------------------------------------

// A sphere around a polygon's vertices (radius rounded up): most plane tests need only this.
struct Ball {
    Vec3 center;
    float radius = 0.0f;
};

// The sphere centred in the vertices' bounding box that passes through the farthest vertex.
Ball ballAround(const Vec3 *v, int n);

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
inline double boundTolerance(float scale)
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

// The preorder numbering of the tree and the skip blocks of every chain long enough to profit.
TreeIndex buildIndex(const std::vector<Node> &nodes);

// From node x, which the polygon lies strictly on side `dir` of, follows the chain on that
// side as long as the polygon stays strictly on it; returns the last node passed.
int advanceAlongChain(const std::vector<Node> &nodes, const TreeIndex &index, const Ball &ball,
                      int x, Side dir, double tol);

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
    const std::vector<int> &entriesNotBehind(const CsgPlane &plane, double tol);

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

    void rebuild(const PolygonStore &store);
};

} // namespace kr::bsp

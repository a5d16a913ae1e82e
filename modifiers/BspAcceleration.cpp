// Building and walking the acceleration structures of the BSP boolean core.
#include "modifiers/BspAcceleration.h"

#include <QtGlobal>

namespace kr::bsp {

namespace {

// Chains shorter than this get no skip blocks; walking them node by node is as cheap.
constexpr int kMinIndexedChain = 4;

// True only when the whole ball is proven to lie more than tol behind every signed plane of the
// block, tried with two independent bounds. False means "not proven", not "crosses", so the caller
// must then try smaller blocks or the single plane.
inline bool blockPasses(const Block &b, const Ball &ball, double tol)
{
    const double cx = double(ball.center.x) - b.ox;
    const double cy = double(ball.center.y) - b.oy;
    const double cz = double(ball.center.z) - b.oz;
    const double along = b.ax * cx + b.ay * cy + b.az * cz;
    const double dist = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double r = ball.radius;
    // Upper bound on the signed distance of any ball point to any plane of the block. A signed
    // normal differs from the mean direction a by at most delta, which adds at most delta * (dist
    // + r), and emax is the largest distance of the block origin o to one of its planes.
    if (along + r + b.delta * (dist + r) + b.emax < -tol)
        return true;
    const double qx = double(ball.center.x) - b.qx;
    const double qy = double(ball.center.y) - b.qy;
    const double qz = double(ball.center.z) - b.qz;
    // Second bound, from the chain's centre q, which lies at least rho behind each plane of the
    // block. Moving away from q by some distance loses at most that much depth: with rho = 5, a
    // ball of radius 1 centred 3 from q reaches 4 and passes while tol is below 1.
    return std::sqrt(qx * qx + qy * qy + qz * qz) + r < b.rho - tol;
}

// Appends the skip blocks of one chain to the shared array. The sign turns the planes so that
// "behind" always means the side on which a ball stays on the chain, which lets blockPasses use
// one test for both directions.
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
    // Ends with the largest level whose block of 2^level nodes fits the chain: 10 nodes give level
    // 3, since 16 would be too long.
    while ((2 << chain.levels) <= len)
        ++chain.levels;
    chain.levelStart.assign(size_t(chain.levels) + 1, 0);
    for (int level = 1; level <= chain.levels; ++level) {
        chain.levelStart[size_t(level)] = int(blocks.size());
        const int size = 1 << level;
        // Only full, aligned blocks are stored, so the block starting at position p is number p >>
        // level within its level. A chain of 10 gets 5, 2 and 1 blocks on levels 1 to 3; the
        // uncovered tail is left to lower levels or single tests.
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
                // Normals that cancel out leave no mean direction. With a zero vector, delta grows
                // to about 1 and the bound in blockPasses stays valid, only looser.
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

// The low 10 bits of v spread to every third bit (one axis of a 30-bit Morton code).
quint32 spread(quint32 v)
{
    v &= 0x3ff;
    // Each step doubles the number of groups and halves their width, the mask removing the stray
    // copies. For example 5 (bits 0 and 2) becomes 65 (bits 0 and 6).
    v = (v | (v << 16)) & 0x030000ff;
    v = (v | (v << 8)) & 0x0300f00f;
    v = (v | (v << 4)) & 0x030c30c3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

} // namespace

// The centre is that of the bounding box, so the ball encloses all points but need not be the
// smallest one. No points give a default Ball.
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
        // Measured from the centre as already rounded to float, so that rounding is included in
        // the radius; the slight widening below covers the rounding of the radius itself.
        const double dx = double(v[i].x) - ball.center.x;
        const double dy = double(v[i].y) - ball.center.y;
        const double dz = double(v[i].z) - ball.center.z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    ball.radius = float(std::sqrt(r2) * (1.0 + 1e-6));
    return ball;
}

// Node 0 must exist and be the root. Numbers the nodes in preorder, then cuts the tree into chains
// of front children and chains of back children for advanceAlongChain.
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
        // The back child is pushed first so that the front child is popped first: a front subtree
        // is numbered completely before its back sibling.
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
            // A chain starts only at a node that no plane-bearing parent reaches on this side, so
            // chains are maximal and no node is listed twice for the same side.
            if (isChild[start] || !nodes[start].hasPlane)
                continue;
            Chain chain;
            for (int x = int(start); x >= 0 && nodes[size_t(x)].hasPlane;
                 x = child(nodes[size_t(x)]))
                chain.nodes.push_back(x);
            // The nodes of a short chain keep chainOf = -1, which makes advanceAlongChain return
            // its start node unchanged.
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

// Returns the last chain node reached from x by planes the ball clears on the dir side. The plane
// of x itself is not tested; if the next one already fails, the result is x.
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
        // The trailing zeros of p give the largest block aligned at p, and p is at least 1, as the
        // builtin requires. In a chain of 10, p = 4 tries nodes 4 to 7; if they pass, p = 8 is cut
        // down to level 1, nodes 8 and 9.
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

// Returns positions in ids, in tree order rather than ascending. Whole leaf boxes are accepted, so
// some entries may still lie behind the plane. The list is a member that the next call overwrites.
const std::vector<int> &ListHierarchy::entriesNotBehind(const CsgPlane &plane, double tol)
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
        // t is the signed distance of the box centre and e the reach of its half extents along the
        // normal, so t + e belongs to the farthest corner. A box from 0 to 2 against z = 5 gives
        // -4 + 1 = -3 and is skipped for a tol below 3.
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

// Each id must be a valid polygon index here, since removed (negative) entries are neither skipped
// nor left out of the live count.
void ListHierarchy::rebuild(const PolygonStore &store)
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
            // A flat axis has no extent to divide by and contributes 0; otherwise the centre falls
            // on a grid of 0 to 1023, halfway giving 511.
            const double q = extent > 0.0 ? (c - lo[k]) / extent * 1023.0 : 0.0;
            code |= spread(quint32(std::clamp(q, 0.0, 1023.0))) << k;
        }
        keyed[i] = {code, int(i)};
    }
    // Equal codes fall back to the entry number, so the order is the same on every run.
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
            // The copy only seeds the bounds; its live count is cleared because the loop adds the
            // first child again.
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
        // The pointers are taken after the push, from the stored level, because the local vector
        // has been moved from.
        below.resize(m_levels.back().size());
        for (size_t i = 0; i < below.size(); ++i)
            below[i] = &m_levels.back()[i];
    } while (m_levels.back().size() > 1);
}

} // namespace kr::bsp

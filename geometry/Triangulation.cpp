// Polygon triangulation by ear clipping in the 2D projection along the dominant axis of the
// face normal. Output triangles keep the face's winding and carry their source face index.
// Faces of up to 64 corners are worked on the stack, so triangulate() allocates only its
// output on ordinary meshes.
#include "geometry/Triangulation.h"

#include "geometry/MemoryAdvice.h"
#include "geometry/Mesh.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kr {

namespace {

constexpr float kAreaEpsilon = 1e-10f;
constexpr float kConvexEpsilon = 1e-10f;
constexpr int kRoundBudget = 10000;
constexpr int kSmallCorners = 8;
constexpr int kInlineCorners = 64;

inline float cross2D(const Vec2 &u, const Vec2 &v) { return u.x * v.y - u.y * v.x; }

// Shoelace sum accumulated in double so that faces far from the origin keep their sign.
double signedArea(const Projected *corners, qsizetype n)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const Vec2 &p = corners[i].position;
        const Vec2 &q = corners[i + 1 == n ? 0 : i + 1].position;
        sum += double(p.x) * double(q.y) - double(q.x) * double(p.y);
    }
    return 0.5 * sum;
}

// Which coordinate the projection drops: 0 = X (keeps y, z), 1 = Y (x, z), 2 = Z (x, y).
// Ties go to X, then Y.
int droppedAxis(const Vec3 &n)
{
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ax >= ay && ax >= az)
        return 0;
    if (ay >= az)
        return 1;
    return 2;
}

inline Vec2 project(const Vec3 &p, int dropped)
{
    if (dropped == 0)
        return {p.y, p.z};
    if (dropped == 1)
        return {p.x, p.z};
    return {p.x, p.y};
}

enum class Strictness {
    Face,   // fan fallback when stuck, last triangle only when counter-clockwise
    List,   // stop when stuck, last triangle always
};

// Corner list of a face: in-range indices in order, the first occurrence of a repeated vertex
// winning. Returns the number of corners written to `out` (which holds at least n entries).
int collectCorners(const int *idx, qsizetype n, qsizetype vertexCount, Projected *out)
{
    int count = 0;
    if (n <= kInlineCorners) {
        for (qsizetype k = 0; k < n; ++k) {
            const int i = idx[k];
            if (i < 0 || i >= vertexCount)
                continue;
            bool taken = false;
            for (int c = 0; c < count && !taken; ++c)
                taken = out[c].index == i;
            if (!taken)
                out[count++].index = i;
        }
        return count;
    }
    // Large n-gons: find first occurrences through a sort instead of a quadratic scan.
    std::vector<std::pair<int, qsizetype>> order;
    order.reserve(static_cast<size_t>(n));
    for (qsizetype k = 0; k < n; ++k)
        if (idx[k] >= 0 && idx[k] < vertexCount)
            order.emplace_back(idx[k], k);
    std::sort(order.begin(), order.end());
    std::vector<char> keep(static_cast<size_t>(n), 0);
    for (size_t s = 0; s < order.size(); ++s)
        if (s == 0 || order[s].first != order[s - 1].first)
            keep[static_cast<size_t>(order[s].second)] = 1;
    for (qsizetype k = 0; k < n; ++k)
        if (keep[static_cast<size_t>(k)])
            out[count++].index = idx[k];
    return count;
}

void appendTri(QList<Tri> &out, const Projected &a, const Projected &b, const Projected &c, int face)
{
    out.append(Tri{a.index, b.index, c.index, face});
}

// What is known about one corner of the working list. Only its two neighbours and the
// corners inside its triangle decide whether it is an ear, so a result stays valid until a
// neighbour changes or, for a blocked corner, until the corner that blocked it is clipped.
enum class CornerState : unsigned char { Unknown, Reflex, Blocked, Ear };

struct CornerInfo {
    CornerState state = CornerState::Unknown;
    int id = 0;        // position in the original corner list, stable while clipping
    int blocker = -1;  // id of a corner inside the triangle, for Blocked
};

// Ear test of corner i: convex (cross product above the threshold) and no other corner inside
// or on its triangle.
void classify(const Projected *work, CornerInfo *info, int n, int i)
{
    const int prev = (i + n - 1) % n;
    const int next = (i + 1) % n;
    const Vec2 &a = work[prev].position;
    const Vec2 &b = work[i].position;
    const Vec2 &c = work[next].position;
    CornerInfo &corner = info[i];
    if (!(cross2D(b - a, c - a) > kConvexEpsilon)) {
        corner.state = CornerState::Reflex;
        return;
    }
    for (int j = 0; j < n; ++j) {
        if (j == prev || j == i || j == next)
            continue;
        if (pointInTriangle2D(work[j].position, a, b, c)) {
            corner.state = CornerState::Blocked;
            corner.blocker = info[j].id;
            return;
        }
    }
    corner.state = CornerState::Ear;
}

// Ear clipping of `n` corners (positions already projected) into `out`. Every round clips
// the first ear in list order; the per-corner results are kept between rounds (see
// CornerInfo), which gives the same ears as testing every corner again but keeps long
// concave n-gons from taking cubic time.
void clipEars(Projected *work, CornerInfo *info, int n, int face, Strictness strictness,
              QList<Tri> &out)
{
    const double area = signedArea(work, n);
    if (std::fabs(area) < double(kAreaEpsilon))
        return;
    // Work counter-clockwise in the projection; the winding is restored at the end.
    const bool reversed = area < 0.0;
    if (reversed)
        std::reverse(work, work + n);
    for (int i = 0; i < n; ++i)
        info[i] = CornerInfo{CornerState::Unknown, i, -1};

    const qsizetype firstOut = out.size();
    bool finished = false;   // the remaining corners were handled by a fallback or a stop
    int rounds = 0;
    while (n > 3) {
        if (++rounds > kRoundBudget) {
            if (strictness == Strictness::Face)
                for (int k = 1; k + 1 < n; ++k)
                    appendTri(out, work[0], work[k], work[k + 1], face);
            finished = true;
            break;
        }
        int ear = -1;
        for (int i = 0; i < n && ear < 0; ++i) {
            if (info[i].state == CornerState::Unknown)
                classify(work, info, n, i);
            if (info[i].state == CornerState::Ear)
                ear = i;
        }
        if (ear < 0) {
            if (strictness == Strictness::Face)
                for (int k = 1; k + 1 < n; ++k)
                    appendTri(out, work[0], work[k], work[k + 1], face);
            finished = true;
            break;
        }
        const int prev = (ear + n - 1) % n;
        const int next = (ear + 1) % n;
        appendTri(out, work[prev], work[ear], work[next], face);
        const int clipped = info[ear].id;
        std::move(work + ear + 1, work + n, work + ear);
        std::move(info + ear + 1, info + n, info + ear);
        --n;
        // The clipped corner's neighbours have new triangles; corners it blocked may be
        // free now.
        info[(ear + n - 1) % n].state = CornerState::Unknown;
        info[ear % n].state = CornerState::Unknown;
        for (int i = 0; i < n; ++i)
            if (info[i].state == CornerState::Blocked && info[i].blocker == clipped)
                info[i].state = CornerState::Unknown;
    }
    if (!finished && n == 3) {
        const Vec2 &p0 = work[0].position;
        const bool counterClockwise =
            cross2D(work[1].position - p0, work[2].position - p0) > kConvexEpsilon;
        if (strictness == Strictness::List || counterClockwise)
            appendTri(out, work[0], work[1], work[2], face);
    }
    if (reversed) {
        Tri *tris = out.data();
        for (qsizetype t = firstOut; t < out.size(); ++t)
            std::swap(tris[t].b, tris[t].c);
    }
}

// Corners, projection, then ear clipping, in the caller's scratch space of at least n entries.
void triangulateInto(Projected *work, CornerInfo *info, const Vec3 *positions,
                     qsizetype vertexCount, const int *idx, qsizetype n, const Vec3 &normal,
                     int face, Strictness strictness, QList<Tri> &out)
{
    const int count = collectCorners(idx, n, vertexCount, work);
    if (count < 3)
        return;
    const int dropped = droppedAxis(normal);
    for (int c = 0; c < count; ++c)
        work[c].position = project(positions[work[c].index], dropped);
    clipEars(work, info, count, face, strictness, out);
}

// Scratch space on the stack for faces of up to N corners. Small faces, by far the most
// common, get a small array: the entries are initialised on every call.
template <int N>
void triangulateOnStack(const Vec3 *positions, qsizetype vertexCount, const int *idx,
                        qsizetype n, const Vec3 &normal, int face, Strictness strictness,
                        QList<Tri> &out)
{
    Projected work[N];
    CornerInfo info[N];
    triangulateInto(work, info, positions, vertexCount, idx, n, normal, face, strictness, out);
}

// Triangles and quads with distinct corners in range: the steps clipEars takes for them
// written out for three or four corners (same arithmetic, same order of tests, same output),
// without the corner bookkeeping that longer polygons need.
void clipSmallFace(const Vec3 *positions, const int *idx, int n, const Vec3 &normal, int face,
                   QList<Tri> &out)
{
    const int dropped = droppedAxis(normal);
    Projected w[4];
    for (int c = 0; c < n; ++c)
        w[c] = Projected{project(positions[idx[c]], dropped), idx[c]};
    const double area = signedArea(w, n);
    if (std::fabs(area) < double(kAreaEpsilon))
        return;
    const bool reversed = area < 0.0;
    if (reversed)
        std::reverse(w, w + n);
    const qsizetype firstOut = out.size();
    bool finished = false;
    if (n == 4) {
        // The first ear in list order: convex, and the opposite corner not inside or on it.
        int ear = -1;
        for (int i = 0; i < 4 && ear < 0; ++i) {
            const Vec2 &a = w[(i + 3) & 3].position;
            const Vec2 &b = w[i].position;
            const Vec2 &c = w[(i + 1) & 3].position;
            if (cross2D(b - a, c - a) > kConvexEpsilon
                && !pointInTriangle2D(w[(i + 2) & 3].position, a, b, c))
                ear = i;
        }
        if (ear < 0) {
            appendTri(out, w[0], w[1], w[2], face);
            appendTri(out, w[0], w[2], w[3], face);
            finished = true;
        } else {
            appendTri(out, w[(ear + 3) & 3], w[ear], w[(ear + 1) & 3], face);
            std::move(w + ear + 1, w + 4, w + ear);
        }
    }
    if (!finished) {
        const Vec2 &p0 = w[0].position;
        if (cross2D(w[1].position - p0, w[2].position - p0) > kConvexEpsilon)
            appendTri(out, w[0], w[1], w[2], face);
    }
    if (reversed) {
        Tri *tris = out.data();
        for (qsizetype t = firstOut; t < out.size(); ++t)
            std::swap(tris[t].b, tris[t].c);
    }
}

// True when the n (3 or 4) corners are in range and pairwise different.
bool distinctInRange(const int *idx, int n, qsizetype vertexCount)
{
    for (int k = 0; k < n; ++k) {
        if (idx[k] < 0 || idx[k] >= vertexCount)
            return false;
        for (int j = 0; j < k; ++j)
            if (idx[j] == idx[k])
                return false;
    }
    return true;
}

// The general path alone: corner collection and ear clipping for any polygon.
void clipAnyFace(const Vec3 *positions, qsizetype vertexCount, const int *idx, qsizetype n,
                 const Vec3 &normal, int face, Strictness strictness, QList<Tri> &out)
{
    if (n <= kSmallCorners) {
        triangulateOnStack<kSmallCorners>(positions, vertexCount, idx, n, normal, face,
                                          strictness, out);
    } else if (n <= kInlineCorners) {
        triangulateOnStack<kInlineCorners>(positions, vertexCount, idx, n, normal, face,
                                           strictness, out);
    } else {
        std::vector<Projected> work(static_cast<size_t>(n));
        std::vector<CornerInfo> info(static_cast<size_t>(n));
        triangulateInto(work.data(), info.data(), positions, vertexCount, idx, n, normal, face,
                        strictness, out);
    }
}

// Shared front end of both variants.
void triangulateIndices(const Vec3 *positions, qsizetype vertexCount, const int *idx,
                        qsizetype n, const Vec3 &normal, int face, Strictness strictness,
                        QList<Tri> &out)
{
    if (strictness == Strictness::Face && (n == 3 || n == 4)
        && distinctInRange(idx, int(n), vertexCount)) {
        clipSmallFace(positions, idx, int(n), normal, face, out);
        return;
    }
    clipAnyFace(positions, vertexCount, idx, n, normal, face, strictness, out);
}

} // namespace

void triangulateFaceGeneral(const Mesh &mesh, int face, QList<Tri> &out)
{
    if (face < 0 || face >= mesh.faces.size())
        return;
    const QList<int> &indices = mesh.faces.at(face);
    if (indices.size() <= 2)
        return;
    clipAnyFace(mesh.positions.constData(), mesh.positions.size(), indices.constData(),
                indices.size(), mesh.faceNormal(face), face, Strictness::Face, out);
}

float signedArea2D(const QList<Projected> &polygon)
{
    return static_cast<float>(signedArea(polygon.constData(), polygon.size()));
}

bool pointInTriangle2D(const Vec2 &p, const Vec2 &a, const Vec2 &b, const Vec2 &c)
{
    const float d1 = cross2D(b - a, p - a);
    const float d2 = cross2D(c - b, p - b);
    const float d3 = cross2D(a - c, p - c);
    const bool hasNegative = d1 < 0.0f || d2 < 0.0f || d3 < 0.0f;
    const bool hasPositive = d1 > 0.0f || d2 > 0.0f || d3 > 0.0f;
    return !(hasNegative && hasPositive);
}

QList<Tri> Mesh::triangulate() const
{
    QList<Tri> out;
    const qsizetype expected = triangleCount();
    out.reserve(expected);
    adviseHugePages(out.constData(), static_cast<size_t>(expected) * sizeof(Tri));
    const qsizetype faceCount = faces.size();
    for (qsizetype f = 0; f < faceCount; ++f)
        triangulateFace(static_cast<int>(f), out);
    return out;
}

void Mesh::triangulateFace(int face, QList<Tri> &out) const
{
    if (face < 0 || face >= faces.size() || faces.at(face).size() <= 2)
        return;
    triangulateFaceWithNormal(*this, face, faceNormal(face), out);
}

void triangulateFaceWithNormal(const Mesh &mesh, int face, const Vec3 &normal, QList<Tri> &out)
{
    if (face < 0 || face >= mesh.faces.size())
        return;
    const QList<int> &indices = mesh.faces.at(face);
    if (indices.size() <= 2)
        return;
    triangulateIndices(mesh.positions.constData(), mesh.positions.size(), indices.constData(),
                       indices.size(), normal, face, Strictness::Face, out);
}

void Mesh::triangulateFaceFromList(const QList<int> &indices, int face, QList<Tri> &out) const
{
    if (indices.size() <= 2)
        return;
    const Vec3 normal = newellVector(positions.constData(), positions.size(),
                                     indices.constData(), indices.size());
    if (normal.lengthSquared() < 1e-16f)
        return;
    triangulateIndices(positions.constData(), positions.size(), indices.constData(),
                       indices.size(), normal, face, Strictness::List, out);
}

} // namespace kr

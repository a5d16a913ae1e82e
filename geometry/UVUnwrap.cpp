// Planar and per-face (atlas) projections into per-corner UVs.
#include "geometry/UVUnwrap.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

// Any axis other than 0 or 1 is treated as 2. Both side projections keep y as V, so height in the
// model stays height in the layout.
Vec2 projectAlong(const Vec3 &p, int axis)
{
    if (axis == 0)
        return {p.z, p.y};
    if (axis == 1)
        return {p.x, p.z};
    return {p.x, p.y};
}

// 2D bounds; [0, 1] x [0, 1] when nothing was added.
struct Rect {
    // The bounds start inverted, lo above hi, so the first point added sets both ends and a
    // rectangle that received none can still be recognised.
    Vec2 lo{kFloatMax, kFloatMax};
    Vec2 hi{-kFloatMax, -kFloatMax};

    void add(const Vec2 &p)
    {
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
        hi.x = std::max(hi.x, p.x);
        hi.y = std::max(hi.y, p.y);
    }
    void fallBackToUnit()
    {
        if (!(lo.x <= hi.x && lo.y <= hi.y)) {
            lo = Vec2(0.0f, 0.0f);
            hi = Vec2(1.0f, 1.0f);
        }
    }
};

// w mapped into [lo, hi] (0.5 when the range is empty), mirrored when `flip` is set.
float normalizeInto(float w, float lo, float hi, bool flip)
{
    const float range = hi - lo;
    // A flat extent would divide by zero, so it lands in the middle, where a flip changes nothing.
    // With lo = 2 and hi = 6, w = 3 gives 0.25, or 0.75 when flipped.
    const float value = std::fabs(range) < 1e-8f ? 0.5f : (w - lo) / range;
    return flip ? 1.0f - value : value;
}

// Normalised (U, V) of a corner inside `rect`, or (0, 0) for an out-of-range index.
Vec2 normalizedCorner(const Mesh &mesh, int index, const ProjectionAxis &projection,
                      const Rect &rect)
{
    // Returns ahead of the flips, so a bad index yields (0, 0) whatever the projection, and the
    // caller still gets one UV per corner.
    if (index < 0 || index >= mesh.positions.size())
        return {};
    const Vec2 p = projectAlong(mesh.positions.at(index), projection.axis);
    return {normalizeInto(p.x, rect.lo.x, rect.hi.x, projection.flipU),
            normalizeInto(p.y, rect.lo.y, rect.hi.y, projection.flipV)};
}

// Smallest k with k * k >= faceCount, and at least 1 because the caller divides by it: 5 faces
// give 3, 9 give 3, 10 give 4.
int gridColumns(qsizetype faceCount)
{
    qsizetype k = static_cast<qsizetype>(std::ceil(std::sqrt(double(faceCount))));
    // Guard the square root's rounding at perfect squares.
    while (k * k < faceCount)
        ++k;
    while (k > 1 && (k - 1) * (k - 1) >= faceCount)
        --k;
    return static_cast<int>(std::max<qsizetype>(1, k));
}

} // namespace

ProjectionAxis dominantProjection(const Vec3 &n)
{
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    ProjectionAxis result;
    // A zero vector also ends up here, as X without a flip.
    if (ax >= ay && ax >= az) {
        result.axis = 0;
        result.flipU = n.x < 0.0f;
    } else if (ay >= az) {
        result.axis = 1;
        result.flipV = n.y < 0.0f;
    } else {
        result.axis = 2;
        result.flipU = n.z < 0.0f;
    }
    return result;
}

Mesh unwrapPlanarProjection(const Mesh &mesh)
{
    Mesh out = mesh;
    if (mesh.faces.isEmpty() || mesh.positions.isEmpty())
        return out;

    Vec3 sum;
    for (qsizetype f = 0; f < mesh.faces.size(); ++f)
        sum += mesh.faceNormal(int(f));
    // On a closed shape such as a cube, opposite normals cancel and leave only rounding noise,
    // which must not choose the axis. The limit is on the squared length, so it means a length of
    // 1e-4.
    if (sum.lengthSquared() < 1e-8f)
        sum = Vec3(0.0f, 1.0f, 0.0f);
    const ProjectionAxis projection = dominantProjection(sum);

    Rect rect;
    // Vertices that no face uses count too and can shrink the visible layout.
    for (const Vec3 &p : mesh.positions)
        rect.add(projectAlong(p, projection.axis));
    rect.fallBackToUnit();

    // Must stay parallel to mesh.faces, one list per face and one UV per corner.
    QList<QList<Vec2>> faceUVs;
    faceUVs.reserve(mesh.faces.size());
    for (const QList<int> &face : mesh.faces) {
        QList<Vec2> corners;
        corners.reserve(face.size());
        for (const int i : face) {
            const Vec2 uv = normalizedCorner(mesh, i, projection, rect);
            corners.append(Vec2(0.02f + 0.96f * uv.x, 0.02f + 0.96f * uv.y));
        }
        faceUVs.append(std::move(corners));
    }
    out.faceUVs = std::move(faceUVs);
    return out;
}

Mesh unwrapCubeProjection(const Mesh &mesh)
{
    Mesh out = mesh;
    if (mesh.faces.isEmpty())
        return out;

    const qsizetype faceCount = mesh.faces.size();
    const int columns = gridColumns(faceCount);
    // Division rounded up: 5 faces in 3 columns need (5 + 2) / 3 = 2 rows.
    const int rows = static_cast<int>(std::max<qsizetype>(1, (faceCount + columns - 1) / columns));
    const qsizetype vertexCount = mesh.positions.size();

    QList<QList<Vec2>> faceUVs;
    faceUVs.reserve(faceCount);
    for (qsizetype f = 0; f < faceCount; ++f) {
        const QList<int> &face = mesh.faces.at(f);
        const ProjectionAxis projection = dominantProjection(mesh.faceNormal(int(f)));
        // Fresh bounds for each face, so a vertex shared by two faces generally gets a different
        // UV in each.
        Rect rect;
        for (const int i : face)
            if (i >= 0 && i < vertexCount)
                rect.add(projectAlong(mesh.positions.at(i), projection.axis));
        rect.fallBackToUnit();

        const float column = float(f % columns);
        const float row = float(f / columns);
        QList<Vec2> corners;
        corners.reserve(face.size());
        for (const int i : face) {
            const Vec2 uv = normalizedCorner(mesh, i, projection, rect);
            // Face 4 of 5 sits in column 1, row 1 of a 3 by 2 grid; its corner at uv (1, 0)
            // becomes (1.965 / 3, 1.035 / 2) = (0.655, 0.5175).
            corners.append(Vec2((0.035f + 0.93f * uv.x + column) / float(columns),
                                (0.035f + 0.93f * uv.y + row) / float(rows)));
        }
        faceUVs.append(std::move(corners));
    }
    out.faceUVs = std::move(faceUVs);
    return out;
}

} // namespace kr

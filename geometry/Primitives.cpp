// Primitive generators. Vertex order, UVs, face order and winding are part of the contract:
// saved scenes, tests and the demo presets rely on them.
#include "geometry/Primitives.h"

#include <cmath>

namespace kr {

namespace {

// Both constants round slightly above the true values, so std::sin(kTwoPi) is tiny but not zero.
// Columns that close a full turn therefore match their first column only to within rounding.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Raised to `minimum` unless strictly greater, so NaN becomes the minimum too.
float atLeast(float value, float minimum) { return value > minimum ? value : minimum; }
int atLeast(int value, int minimum) { return value > minimum ? value : minimum; }

} // namespace

Mesh makeCube(const CubeParams &params)
{
    // Half extents keep the cube centred on the origin; there is no clamp here, so the sign of a
    // size carries through to the corners.
    const float hx = params.sizeX * 0.5f;
    const float hy = params.sizeY * 0.5f;
    const float hz = params.sizeZ * 0.5f;
    Mesh mesh;
    // Corners 0 to 3 circle the +Z side and 4 to 7 the -Z side, starting at +X. The pairs along Z
    // are 0-5, 1-4, 2-7 and 3-6, which the side faces below depend on.
    mesh.positions = {{-hx, -hy, +hz}, {+hx, -hy, +hz}, {+hx, +hy, +hz}, {-hx, +hy, +hz},
                      {+hx, -hy, -hz}, {-hx, -hy, -hz}, {-hx, +hy, -hz}, {+hx, +hy, -hz}};
    // Parallel to the positions: u is 1 at +hx and 0 at -hx, v is 1 at +hy and 0 at -hy, whichever
    // Z side the corner is on.
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
    mesh.faces.reserve(6);
    mesh.faceMaterials.reserve(6);
    addFace(mesh, {0, 1, 2, 3}, 0);   // +Z
    addFace(mesh, {4, 5, 6, 7}, 0);   // -Z
    addFace(mesh, {1, 4, 7, 2}, 0);   // +X
    addFace(mesh, {5, 0, 3, 6}, 0);   // -X
    addFace(mesh, {3, 2, 7, 6}, 0);   // +Y
    addFace(mesh, {5, 4, 1, 0}, 0);   // -Y
    // Needs the complete positions and faces. Each corner is shared by three quads, so its normal
    // blends three directions instead of giving flat sides.
    mesh.recomputeNormals();
    return mesh;
}

Mesh makeUVSphere(const SphereParams &params)
{
    const float radius = atLeast(params.radius, 0.001f);
    const int s = atLeast(params.segments, 3);
    const int r = atLeast(params.rings, 2);
    Mesh mesh;
    // With 32 segments and 16 rings this is 2 + 15 * 33 = 497 vertices; the faces are 32 + 14 * 32
    // + 32 = 512, which is r * s.
    const int vertexCount = 2 + (r - 1) * (s + 1);
    mesh.positions.reserve(vertexCount);
    mesh.uvs.reserve(vertexCount);
    mesh.faces.reserve(r * s);
    mesh.faceMaterials.reserve(r * s);

    mesh.positions.append(Vec3(0.0f, radius, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 1.0f));
    // First vertex index of each ring between the poles. At least 2 rings means at least one
    // entry, so constFirst() and constLast() below are valid.
    QList<int> ringStart;
    ringStart.reserve(r - 1);
    for (int i = 1; i <= r - 1; ++i) {
        // i runs from 1 to r - 1, so phi stays strictly between the poles, which are single
        // vertices added separately.
        const float phi = float(i) * kPi / float(r);
        const float sinPhi = std::sin(phi);
        const float cosPhi = std::cos(phi);
        ringStart.append(int(mesh.positions.size()));
        // The extra step j == s repeats the position of j == 0 with u = 1 instead of 0, so the
        // last quad does not run its texture back across the whole width.
        for (int j = 0; j <= s; ++j) {
            const float theta = float(j) * kTwoPi / float(s);
            mesh.positions.append(Vec3(std::cos(theta) * sinPhi * radius, cosPhi * radius,
                                       std::sin(theta) * sinPhi * radius));
            mesh.uvs.append(Vec2(float(j) / float(s), 1.0f - float(i) / float(r)));
        }
    }
    const int south = int(mesh.positions.size());
    mesh.positions.append(Vec3(0.0f, -radius, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 0.0f));

    const int first = ringStart.constFirst();
    // theta turns from +X towards +Z, which is clockwise seen from above. The top cap therefore
    // takes j + 1 before j, and the south cap takes them in rising order.
    for (int j = 0; j < s; ++j)
        addFace(mesh, {0, first + j + 1, first + j}, 0);
    // With 2 rings there is only one entry, so no quads are made and both caps share that ring.
    for (int ring = 0; ring + 1 < ringStart.size(); ++ring) {
        const int a = ringStart[ring];
        const int b = ringStart[ring + 1];
        for (int j = 0; j < s; ++j)
            addFace(mesh, {a + j, a + j + 1, b + j + 1, b + j}, 0);
    }
    const int last = ringStart.constLast();
    for (int j = 0; j < s; ++j)
        addFace(mesh, {south, last + j, last + j + 1}, 0);
    mesh.recomputeNormals();
    return mesh;
}

Mesh makeCylinder(const CylinderParams &params)
{
    const float radius = atLeast(params.radius, 0.001f);
    // The height is clamped before it is halved, so h is at least 0.0005.
    const float h = atLeast(params.height, 0.001f) * 0.5f;
    const int n = atLeast(params.segments, 3);
    Mesh mesh;
    mesh.positions.reserve(2 * n + 2);
    mesh.uvs.reserve(2 * n + 2);
    mesh.faces.reserve(3 * n);
    mesh.faceMaterials.reserve(3 * n);
    // Each step appends a bottom and a top vertex, so column j owns indices 2j and 2j + 1. The
    // lambdas below rely on this interleaving.
    for (int j = 0; j < n; ++j) {
        const float t = float(j) / float(n);
        const float theta = t * kTwoPi;
        const float x = std::cos(theta) * radius;
        const float z = std::sin(theta) * radius;
        mesh.positions.append(Vec3(x, -h, z));
        mesh.uvs.append(Vec2(t, 0.0f));
        mesh.positions.append(Vec3(x, +h, z));
        mesh.uvs.append(Vec2(t, 1.0f));
    }
    const int topCentre = 2 * n;
    const int bottomCentre = 2 * n + 1;
    mesh.positions.append(Vec3(0.0f, +h, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 0.5f));
    mesh.positions.append(Vec3(0.0f, -h, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 0.5f));

    // The modulo closes the ring without a duplicated seam column: for n = 32, bottom(32) is 0 and
    // top(32) is 1.
    const auto bottom = [n](int k) { return 2 * (k % n); };
    const auto top = [n](int k) { return 2 * (k % n) + 1; };
    for (int k = 0; k < n; ++k)
        addFace(mesh, {bottom(k), top(k), top(k + 1), bottom(k + 1)}, 0);
    // The caps reuse the rim vertices of the side quads, so rim normals blend side and cap. The
    // two caps list the rim in opposite directions to face outwards.
    for (int k = 0; k < n; ++k) {
        addFace(mesh, {topCentre, top(k + 1), top(k)}, 0);
        addFace(mesh, {bottomCentre, bottom(k), bottom(k + 1)}, 0);
    }
    mesh.recomputeNormals();
    return mesh;
}

Mesh makeCone(const ConeParams &params)
{
    const float radius = atLeast(params.radius, 0.001f);
    const float h = atLeast(params.height, 0.001f) * 0.5f;
    const int n = atLeast(params.segments, 3);
    Mesh mesh;
    mesh.positions.reserve(n + 2);
    mesh.uvs.reserve(n + 2);
    mesh.faces.reserve(2 * n);
    mesh.faceMaterials.reserve(2 * n);
    mesh.positions.append(Vec3(0.0f, +h, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 1.0f));
    // The apex already holds index 0, so rim vertex j lands at 1 + j and the base centre at n + 1.
    for (int j = 0; j < n; ++j) {
        const float t = float(j) / float(n);
        const float theta = t * kTwoPi;
        mesh.positions.append(Vec3(std::cos(theta) * radius, -h, std::sin(theta) * radius));
        mesh.uvs.append(Vec2(t, 0.0f));
    }
    const int baseCentre = n + 1;
    mesh.positions.append(Vec3(0.0f, -h, 0.0f));
    mesh.uvs.append(Vec2(0.5f, 0.5f));

    // Skips the apex and wraps at the end: for n = 32, ring(31) is 32 and ring(32) is 1 again.
    const auto ring = [n](int k) { return 1 + k % n; };
    for (int k = 0; k < n; ++k)
        addFace(mesh, {ring(k), 0, ring(k + 1)}, 0);
    for (int k = 0; k < n; ++k)
        addFace(mesh, {baseCentre, ring(k), ring(k + 1)}, 0);
    mesh.recomputeNormals();
    return mesh;
}

Mesh makeTorus(const TorusParams &params)
{
    const float major = atLeast(params.majorRadius, 0.02f);
    // Keeps the tube thinner than the major radius, so rho below stays positive and the hole never
    // closes. A major radius of 1.2 caps the tube at 1.14. The fallback 0.019 is 0.95 * 0.02,
    // matching the clamped major radius, and also serves NaN.
    const float cap = params.majorRadius > 0.02f ? 0.95f * params.majorRadius : 0.019f;
    // The minimum comes first and the cap second; they cannot conflict because the cap is at least
    // about 0.019.
    float tube = atLeast(params.tubeRadius, 0.005f);
    if (tube > cap)
        tube = cap;
    const int majorSegments = atLeast(params.majorSegments, 3);
    const int tubeSegments = atLeast(params.tubeSegments, 3);
    // Row stride of the vertex grid, including the duplicated tube column; the face loop must use
    // the same value.
    const int columns = tubeSegments + 1;
    Mesh mesh;
    const int vertexCount = (majorSegments + 1) * columns;
    mesh.positions.reserve(vertexCount);
    mesh.uvs.reserve(vertexCount);
    mesh.faces.reserve(majorSegments * tubeSegments);
    mesh.faceMaterials.reserve(majorSegments * tubeSegments);
    for (int m = 0; m <= majorSegments; ++m) {
        const float theta = float(m) * kTwoPi / float(majorSegments);
        const float cosTheta = std::cos(theta);
        const float sinTheta = std::sin(theta);
        for (int k = 0; k <= tubeSegments; ++k) {
            const float phi = float(k) * kTwoPi / float(tubeSegments);
            const float rho = major + tube * std::cos(phi);
            mesh.positions.append(Vec3(rho * cosTheta, tube * std::sin(phi), rho * sinTheta));
            mesh.uvs.append(Vec2(float(m) / float(majorSegments), float(k) / float(tubeSegments)));
        }
    }
    for (int m = 0; m < majorSegments; ++m)
        for (int k = 0; k < tubeSegments; ++k) {
            // No modulo is needed, as both closing seams have their own vertices. With 16 tube
            // segments, m = 1 and k = 2 give i = 19 and the quad 19, 20, 37, 36.
            const int i = m * columns + k;
            addFace(mesh, {i, i + 1, i + columns + 1, i + columns}, 0);
        }
    mesh.recomputeNormals();
    return mesh;
}

Mesh makePlane(const PlaneParams &params)
{
    const float width = atLeast(params.width, 0.001f);
    const float depth = atLeast(params.depth, 0.001f);
    const int sx = atLeast(params.segmentsX, 1);
    const int sz = atLeast(params.segmentsZ, 1);
    const int columns = sx + 1;
    Mesh mesh;
    // Widened before multiplying, so the reserve counts are not computed in int.
    const qsizetype vertexCount = qsizetype(columns) * (sz + 1);
    const qsizetype faceCount = qsizetype(sx) * sz;
    mesh.positions.reserve(vertexCount);
    mesh.uvs.reserve(vertexCount);
    mesh.faces.reserve(faceCount);
    mesh.faceMaterials.reserve(faceCount);
    for (int j = 0; j <= sz; ++j) {
        const float v = float(j) / float(sz);
        // v rises as z falls: v = 0 lies at +depth / 2 and v = 1 at -depth / 2.
        const float z = (0.5f - v) * depth;
        for (int k = 0; k <= sx; ++k) {
            const float u = float(k) / float(sx);
            mesh.positions.append(Vec3((u - 0.5f) * width, 0.0f, z));
            mesh.uvs.append(Vec2(u, v));
        }
    }
    for (int j = 0; j < sz; ++j)
        for (int k = 0; k < sx; ++k) {
            // Row j + 1 lies towards -Z, so going along +X first and then to the next row is
            // counter-clockwise seen from +Y. With 4 by 4 segments the first quad is 0, 1, 6, 5.
            const int i = j * columns + k;
            addFace(mesh, {i, i + 1, i + 1 + columns, i + columns}, 0);
        }
    mesh.recomputeNormals();
    return mesh;
}

} // namespace kr

// The BSP solid-geometry core: splitting, planes, the triangle limit, volumes of booleans
// against independent computations, equality with the plain recursive algorithm, and deep
// trees on a thread with a small stack.
#include "common/TestUtil.h"
#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "modifiers/BspCsg.h"

#include <QThread>
#include <QtTest>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace kr;

namespace {

// ---- fixtures ------------------------------------------------------------------------------

// UV sphere with the duplicated seam column welded onto the first column: a closed solid.
Mesh weldedSphere(int segments, int rings, float radius, const Vec3 &centre = {})
{
    // Layout used below: vertex 0 is one pole, then come rings - 1 rings of segments + 1 vertices,
    // then the other pole. The result has 2 * segments * (rings - 1) triangles, a count that the
    // limit tests rely on.
    const Mesh raw = makeUVSphere({radius, segments, rings});
    Mesh mesh = raw;
    const int ringSize = segments + 1;
    // With 4 segments and 3 rings a ring has 5 entries and the ring vertices are 1 to 10. Index 5
    // gives (5 - 1) % 5 = 4, the seam, and becomes 1; 10 becomes 6; the poles 0 and 11 fall
    // outside the range and stay.
    auto weld = [&](int i) {
        // Ring vertices start at 1; the last of each ring is the seam copy of the first.
        if (i >= 1 && i < 1 + (rings - 1) * ringSize && (i - 1) % ringSize == segments)
            return i - segments;
        return i;
    };
    // Redirects the faces only; the seam copies stay in positions, unreferenced, until the
    // vertices are compacted.
    for (QList<int> &face : mesh.faces)
        for (int &i : face)
            i = weld(i);
    for (Vec3 &p : mesh.positions)
        p += centre;
    mesh.uvs.clear();
    // Has to follow the remapping, when no face refers to the seam copies any more, and precede
    // the normals, which are needed for the final vertex list.
    mesh.compactVertices();
    mesh.recomputeNormals();
    return mesh;
}

// Closed axis-aligned box from lo to hi with every side split into k x k quads, outward.
Mesh splitBox(const Vec3 &lo, const Vec3 &hi, int k)
{
    Mesh mesh;
    // Each side: origin corner, two edge directions (u x v points outward).
    struct Side {
        Vec3 origin, u, v;
    };
    const Vec3 s = hi - lo;
    // The directions are chosen so that u x v is the outward normal: for -Z, (-x) x y = -z.
    // Flipping one of them would turn that side inward and spoil the signed volume.
    const Side sides[6] = {
        {{lo.x, lo.y, hi.z}, {s.x, 0, 0}, {0, s.y, 0}},    // +Z
        {{hi.x, lo.y, lo.z}, {-s.x, 0, 0}, {0, s.y, 0}},   // -Z
        {{hi.x, lo.y, hi.z}, {0, 0, -s.z}, {0, s.y, 0}},   // +X
        {{lo.x, lo.y, lo.z}, {0, 0, s.z}, {0, s.y, 0}},    // -X
        {{lo.x, hi.y, hi.z}, {s.x, 0, 0}, {0, 0, -s.z}},   // +Y
        {{lo.x, lo.y, lo.z}, {s.x, 0, 0}, {0, 0, s.z}},    // -Y
    };
    for (const Side &side : sides) {
        // Each side gets its own (k + 1)^2 vertices, so sides meet in position but share no
        // indices. With k = 1 the box has 24 vertices.
        const int base = int(mesh.positions.size());
        for (int j = 0; j <= k; ++j)
            for (int i = 0; i <= k; ++i)
                mesh.positions.append(side.origin + side.u * (float(i) / float(k))
                                      + side.v * (float(j) / float(k)));
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) {
                // a is the corner at (i, j), a + 1 its neighbour along u, and a + k + 1 its
                // neighbour along v. For k = 2, i = 1, j = 0 on the first side the quad is 1, 2,
                // 5, 4, which runs from u towards v and so faces outward.
                const int a = base + j * (k + 1) + i;
                addFace(mesh, {a, a + 1, a + k + 2, a + k + 1}, 0);
            }
    }
    mesh.recomputeNormals();
    return mesh;
}

Mesh box(const Vec3 &lo, const Vec3 &hi)
{
    // Six quads, which meshToPolygons turns into 12 triangles.
    return splitBox(lo, hi, 1);
}

Mesh cubeAt(const Vec3 &centre, float edge, int k)
{
    // Half the edge in each direction, so edge 1.5 around 0.71 runs from -0.04 to 1.46.
    const Vec3 h(edge * 0.5f, edge * 0.5f, edge * 0.5f);
    return splitBox(centre - h, centre + h, k);
}

// ---- measures ------------------------------------------------------------------------------

using D3 = std::array<double, 3>;

// Widens to double so that the measures add little rounding to that of the float results they
// judge.
D3 d3(const Vec3 &v)
{
    return {v.x, v.y, v.z};
}

// The determinant a . (b x c), six times the signed volume of the tetrahedron spanned with the
// origin.
double tripleProduct(const D3 &a, const D3 &b, const D3 &c)
{
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
           + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Signed volume enclosed by outward polygons (fans from the first corner).
double polygonVolume(const std::vector<std::vector<D3>> &polygons)
{
    double sum = 0.0;
    // Writing the bound as i + 1 < p.size() keeps the unsigned size from wrapping on an empty
    // polygon, which clipping can leave behind. Fewer than three corners add nothing.
    for (const auto &p : polygons)
        for (size_t i = 1; i + 1 < p.size(); ++i)
            sum += tripleProduct(p[0], p[i], p[i + 1]);
    return sum / 6.0;
}

// Copies the corners out in winding order, so the sign of a volume survives the conversion.
std::vector<std::vector<D3>> facesOf(const Mesh &mesh)
{
    std::vector<std::vector<D3>> out;
    for (const QList<int> &face : mesh.faces) {
        std::vector<D3> p;
        for (int i : face)
            p.push_back(d3(mesh.positions[i]));
        out.push_back(p);
    }
    return out;
}

double meshVolume(const Mesh &mesh)
{
    return polygonVolume(facesOf(mesh));
}

// Measures the polygons directly, without polygonsToMesh, so errors of that conversion cannot mix
// with those of the boolean.
double soupVolume(const QList<CsgPolygon> &polygons)
{
    std::vector<std::vector<D3>> faces;
    for (const CsgPolygon &polygon : polygons) {
        std::vector<D3> p;
        for (const Vec3 &v : polygon.vertices)
            p.push_back(d3(v));
        faces.push_back(p);
    }
    return polygonVolume(faces);
}

// Volume of the intersection of two closed convex meshes, computed without any BSP: every face
// of each is clipped (in double) by the half-spaces of the other's faces, and the clipped
// faces together bound the intersection.
double convexIntersectionVolume(const Mesh &a, const Mesh &b)
{
    // A point p is inside when n . p <= w, with n the outward unit normal of the face.
    struct HalfSpace {
        D3 n;
        double w;
    };
    auto halfSpaces = [](const Mesh &m) {
        std::vector<HalfSpace> out;
        for (const auto &face : facesOf(m)) {
            // Newell's method: summing over the edges gives a normal that uses all corners, so it
            // does not depend on one well-shaped corner. The division by its length below needs a
            // face with a non-zero area.
            D3 n{0, 0, 0};
            for (size_t i = 0; i < face.size(); ++i) {
                const D3 &p = face[i];
                const D3 &q = face[(i + 1) % face.size()];
                n[0] += (p[1] - q[1]) * (p[2] + q[2]);
                n[1] += (p[2] - q[2]) * (p[0] + q[0]);
                n[2] += (p[0] - q[0]) * (p[1] + q[1]);
            }
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double &c : n)
                c /= len;
            // The offset is averaged over the corners, because float corners of one face need not
            // lie exactly in a common plane.
            double w = 0.0;
            for (const D3 &p : face)
                w += n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
            out.push_back({n, w / double(face.size())});
        }
        return out;
    };
    // Cuts each face by one half-space after another, and the polygon left by one cut is the input
    // of the next. This works because a convex solid is the intersection of its half-spaces.
    auto clipped = [](std::vector<std::vector<D3>> faces, const std::vector<HalfSpace> &spaces) {
        for (auto &poly : faces) {
            for (const HalfSpace &h : spaces) {
                if (poly.empty())
                    break;
                std::vector<D3> out;
                for (size_t i = 0; i < poly.size(); ++i) {
                    const D3 &p = poly[i];
                    const D3 &q = poly[(i + 1) % poly.size()];
                    const double dp = h.n[0] * p[0] + h.n[1] * p[1] + h.n[2] * p[2] - h.w;
                    const double dq = h.n[0] * q[0] + h.n[1] * q[1] + h.n[2] * q[2] - h.w;
                    // Corners on the plane count as inside, so a face that merely touches it is
                    // kept whole.
                    if (dp <= 0)
                        out.push_back(p);
                    // Adds the point where the edge crosses the plane. With dp = -1 and dq = 3, t
                    // = -1 / -4 = 0.25. A corner lying on the plane before one inside is added a
                    // second time with t = 0, which contributes no volume.
                    if ((dp < 0) != (dq < 0) && dp != dq) {
                        const double t = dp / (dp - dq);
                        out.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t,
                                       p[2] + (q[2] - p[2]) * t});
                    }
                }
                poly = out;
            }
        }
        return faces;
    };
    // The parts of A's surface inside B and of B's inside A together close the common solid. The
    // two must not share a face plane with the same outward side, as that patch would be kept from
    // both and counted twice.
    auto fa = clipped(facesOf(a), halfSpaces(b));
    const auto fb = clipped(facesOf(b), halfSpaces(a));
    fa.insert(fa.end(), fb.begin(), fb.end());
    return polygonVolume(fa);
}

// The expected volume of `operation` on two closed convex meshes.
double convexBooleanVolume(const Mesh &a, const Mesh &b, CsgOperation operation)
{
    // All three results follow from the overlap. With volumes 8 and 1 and an overlap of 0.125 they
    // are 8.875, 7.875 and 0.125.
    const double both = convexIntersectionVolume(a, b);
    switch (operation) {
    case CsgOperation::Union:
        return meshVolume(a) + meshVolume(b) - both;
    case CsgOperation::Difference:
        return meshVolume(a) - both;
    case CsgOperation::Intersection:
        break;
    }
    return both;
}

QList<CsgPolygon> combine(const Mesh &a, const Mesh &b, CsgOperation operation)
{
    // The limit flag is not passed here. meshToPolygons returns an empty list for a solid above
    // the limit, so callers must stay within it.
    return csgCombine(meshToPolygons(a), meshToPolygons(b), operation);
}

// Every edge of the soup (as a pair of exact corner positions) must be matched by the same
// edge in the opposite direction once the T-junctions are resolved; that is hard to check
// exactly, so instead: the signed area vector of a closed surface is zero.
Vec3 areaVector(const QList<CsgPolygon> &polygons)
{
    // The cross products are not halved, so the result is twice the area vector;
    // straddlingPolygonKeepsPlaneAndMaterial multiplies by 0.5 for that reason. A zero is
    // necessary but not sufficient for a closed surface, since two missing faces of equal size and
    // opposite direction cancel.
    D3 sum{0, 0, 0};
    for (const CsgPolygon &p : polygons)
        for (qsizetype i = 1; i + 1 < p.vertices.size(); ++i) {
            const Vec3 c = (p.vertices[i] - p.vertices[0]).cross(p.vertices[i + 1] - p.vertices[0]);
            sum[0] += c.x;
            sum[1] += c.y;
            sum[2] += c.z;
        }
    return Vec3(float(sum[0]), float(sum[1]), float(sum[2]));
}

// ---- the plain recursive algorithm, as the reference for the iterative trees ---------------

struct RefNode {
    // Has a meaning once hasPlane is set. It never changes after that except for being negated by
    // invert().
    CsgPlane plane;
    bool hasPlane = false;
    // The subtree on the side the normal points to, which is outside the solid; back is the
    // inside. A null child marks a region that is not divided further.
    std::unique_ptr<RefNode> front;
    std::unique_ptr<RefNode> back;
    // Polygons lying in this node's plane, facing either way, plus those put here when no valid
    // plane was found.
    QList<CsgPolygon> polygons;

    // Can be called again on a finished tree: existing planes are kept, the new polygons are
    // sorted down through them, and nodes are added where the path ends. The union and the other
    // operations merge B into A this way.
    void build(const QList<CsgPolygon> &list)
    {
        if (list.isEmpty())
            return;
        if (!hasPlane) {
            const CsgPolygon *first = nullptr;
            // The first polygon with a valid plane decides the split, with no attempt at
            // balancing. The order of the input thus fixes the shape of the tree, and the tree
            // under test must choose alike for the comparison to hold.
            for (const CsgPolygon &p : list)
                if (p.plane.valid) {
                    first = &p;
                    break;
                }
            if (!first) {
                // With no valid plane in the list the polygons are stored here undivided, and the
                // node stays without a plane.
                polygons += list;
                return;
            }
            plane = first->plane;
            hasPlane = true;
        }
        QList<CsgPolygon> f;
        QList<CsgPolygon> b;
        // Both coplanar outputs go to this node's own list, so the polygon that supplied the plane
        // stays here and is not passed down again.
        for (const CsgPolygon &p : list)
            splitPolygon(plane, p, polygons, polygons, f, b);
        if (!f.isEmpty()) {
            if (!front)
                front = std::make_unique<RefNode>();
            front->build(f);
        }
        if (!b.isEmpty()) {
            if (!back)
                back = std::make_unique<RefNode>();
            back->build(b);
        }
    }
    // Returns the pieces of list that lie outside the solid of this tree. The tree itself is not
    // changed.
    QList<CsgPolygon> clip(const QList<CsgPolygon> &list) const
    {
        // A tree without a plane encloses nothing, so nothing is removed.
        if (!hasPlane)
            return list;
        QList<CsgPolygon> f;
        QList<CsgPolygon> b;
        // Coplanar pieces facing the same way as the plane travel with the front list, the others
        // with the back list. The merging steps in referenceCombine use this to drop doubled
        // faces.
        for (const CsgPolygon &p : list)
            splitPolygon(plane, p, f, b, f, b);
        // Without a front child the region is outside and its pieces survive; without a back child
        // it is inside and they are dropped.
        if (front)
            f = front->clip(f);
        if (back)
            b = back->clip(b);
        else
            b.clear();
        // Front pieces come before back pieces. samePolygons compares by position, so this order
        // is part of the reference.
        return f + b;
    }
    // Replaces polygons throughout the tree but leaves the planes alone. A node may lose all its
    // polygons and still divide space for later clips and builds.
    void clipTo(const RefNode &other)
    {
        polygons = other.clip(polygons);
        if (front)
            front->clipTo(other);
        if (back)
            back->clipTo(other);
    }
    // Swaps inside and outside. Calling it twice restores the tree, as the combine sequences
    // require.
    void invert()
    {
        for (CsgPolygon &p : polygons) {
            // Winding and plane have to change together, or the stored normal would contradict the
            // corner order.
            std::reverse(p.vertices.begin(), p.vertices.end());
            p.plane.normal = -p.plane.normal;
            p.plane.w = -p.plane.w;
        }
        plane.normal = -plane.normal;
        plane.w = -plane.w;
        // Negating the plane exchanges its two sides, so the children change places with it.
        std::swap(front, back);
        if (front)
            front->invert();
        if (back)
            back->invert();
    }
    // Own polygons first, then the front subtree, then the back; the comparison depends on this
    // order as well.
    QList<CsgPolygon> all() const
    {
        QList<CsgPolygon> out = polygons;
        if (front)
            out += front->all();
        if (back)
            out += back->all();
        return out;
    }
};

QList<CsgPolygon> referenceCombine(const QList<CsgPolygon> &pa, const QList<CsgPolygon> &pb,
                                   CsgOperation operation)
{
    RefNode a;
    RefNode b;
    a.build(pa);
    b.build(pb);
    switch (operation) {
    case CsgOperation::Union:
        // First each solid loses the parts inside the other. Where faces of both coincide, A's
        // copy survives: inverting B makes its equally facing copy count as a back piece, so the
        // second clip against A removes it, and inverting again restores the rest.
        a.clipTo(b);
        b.clipTo(a);
        b.invert();
        b.clipTo(a);
        b.invert();
        // Sorts what is left of B into A's tree, so that one tree holds the whole result.
        a.build(b.all());
        break;
    case CsgOperation::Difference:
        // Uses A - B = not (not A or B): A is inverted, the union steps run, and the final
        // inversion turns the result back. B's remaining faces come out reversed, as walls of the
        // cavity.
        a.invert();
        a.clipTo(b);
        b.clipTo(a);
        b.invert();
        b.clipTo(a);
        b.invert();
        a.build(b.all());
        a.invert();
        break;
    case CsgOperation::Intersection:
        // Uses A and B = not (not A or not B). Both solids are inverted along the way, and the
        // last invert() turns the merged tree outward again.
        a.invert();
        b.clipTo(a);
        b.invert();
        a.clipTo(b);
        b.clipTo(a);
        a.build(b.all());
        a.invert();
        break;
    }
    return a.all();
}

// Demands the same polygons in the same order. why must not be null and is written only on a
// mismatch, so after a match it keeps its old text.
bool samePolygons(const QList<CsgPolygon> &a, const QList<CsgPolygon> &b, QString *why)
{
    if (a.size() != b.size()) {
        *why = QStringLiteral("%1 polygons, expected %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const CsgPolygon &p = a[i];
        const CsgPolygon &q = b[i];
        // No tolerance is applied: both algorithms should do the same arithmetic on the same
        // inputs, so a difference in a corner or plane points to a different sequence of splits.
        if (p.vertices != q.vertices || p.material != q.material || p.plane.w != q.plane.w
            || p.plane.normal != q.plane.normal || p.plane.valid != q.plane.valid) {
            *why = QStringLiteral("polygon %1 differs").arg(i);
            return false;
        }
    }
    return true;
}

CsgPolygon polygonOf(const QList<Vec3> &vertices, int material)
{
    CsgPolygon p;
    p.vertices = vertices;
    // Derived from the corners, so it is invalid for fewer than three or for collinear ones;
    // polygonsToMeshClampsAndTruncates builds such polygons on purpose.
    p.plane = csgPlaneOf(vertices.constData(), int(vertices.size()));
    p.material = material;
    return p;
}

CsgPlane planeXEquals(float x)
{
    // The normal points to +X, so larger x is the front side and smaller x the back.
    return CsgPlane{Vec3(1, 0, 0), x, true};
}

} // namespace

Q_DECLARE_METATYPE(kr::CsgOperation)

class TestBooleanCsg : public QObject
{
    Q_OBJECT

private slots:
    void planeOfLargestFanTriangle();
    void splitPolygonSorts_data();
    void splitPolygonSorts();
    void straddlingPolygonKeepsPlaneAndMaterial();
    void meshToPolygonsFiltersAndLimits();
    void boxBooleanVolumes_data();
    void boxBooleanVolumes();
    void containedAndDisjointBoxesGiveNothing();
    void benchmarkShapesMatchConvexClipping_data();
    void benchmarkShapesMatchConvexClipping();
    void sameResultAsRecursiveAlgorithm_data();
    void sameResultAsRecursiveAlgorithm();
    void treeOperationsMatchRecursiveAlgorithm();
    void deepTreesOnSmallStackThread();
    void polygonsToMeshClampsAndTruncates();
};

void TestBooleanCsg::planeOfLargestFanTriangle()
{
    // The first fan triangle (0, 1, 2) is a sliver; (0, 2, 3) decides the normal.
    const QList<Vec3> quad = {{0, 0, 0}, {1, 0, 0}, {2, 1e-4f, 0}, {0, 1, 0}};
    // The cross products of the two fan triangles have lengths of 1e-4 and 2, so the second is by
    // far the better source for a normal.
    const CsgPlane plane = csgPlaneOf(quad.constData(), 4);
    QVERIFY(plane.valid);
    KR_COMPARE_VEC3(plane.normal, Vec3(0, 0, 1), 1e-6f);
    QCOMPARE(plane.w, 0.0f);

    const QList<Vec3> lifted = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
    const CsgPlane up = csgPlaneOf(lifted.constData(), 3);
    QVERIFY(up.valid);
    // w is the distance from the origin along the normal, here the height z = 2.
    QCOMPARE(up.w, 2.0f);

    const QList<Vec3> collinear = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const CsgPlane flat = csgPlaneOf(collinear.constData(), 3);
    QVERIFY(!flat.valid);
    // A degenerate polygon gets a fixed normal and w = 0 together with valid = false. Callers must
    // test valid, because the normal alone looks usable.
    KR_COMPARE_VEC3(flat.normal, Vec3(0, 1, 0), 0.0f);
    QCOMPARE(flat.w, 0.0f);
    QVERIFY(!csgPlaneOf(collinear.constData(), 2).valid);
}

void TestBooleanCsg::splitPolygonSorts_data()
{
    QTest::addColumn<QList<Vec3>>("vertices");
    QTest::addColumn<float>("planeX");
    // The counts follow the order of splitPolygon's four output lists.
    QTest::addColumn<QList<int>>("counts");   // coplanarFront, coplanarBack, front, back

    const QList<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The square spans x from 0 to 1, so a plane at -0.5 has it wholly in front, one at 1.5 wholly
    // behind, and one at 0.5 cuts it in two.
    QTest::newRow("front") << square << -0.5f << QList<int>{0, 0, 1, 0};
    QTest::newRow("back") << square << 1.5f << QList<int>{0, 0, 0, 1};
    // A vertex within the epsilon counts as on the plane, so the polygon is not cut.
    QTest::newRow("touching within epsilon") << square << 1.000005f << QList<int>{0, 0, 0, 1};
    QTest::newRow("straddling") << square << 0.5f << QList<int>{0, 0, 1, 1};
    const QList<Vec3> facingX = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};   // normal +X
    QTest::newRow("coplanar same way") << facingX << 0.0f << QList<int>{1, 0, 0, 0};
    // The same triangle with two corners exchanged, which reverses its normal and moves it to the
    // second coplanar list.
    const QList<Vec3> facingMinusX = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    QTest::newRow("coplanar other way") << facingMinusX << 0.0f << QList<int>{0, 1, 0, 0};
    // The two points lie on opposite sides of the plane, yet no output list receives a piece with
    // fewer than three corners.
    QTest::newRow("two vertices dropped") << QList<Vec3>{{0, 0, 0}, {1, 0, 0}} << 0.5f
                                          << QList<int>{0, 0, 0, 0};
}

void TestBooleanCsg::splitPolygonSorts()
{
    QFETCH(QList<Vec3>, vertices);
    QFETCH(float, planeX);
    QFETCH(QList<int>, counts);
    CsgPolygon polygon;
    polygon.vertices = vertices;
    // The polygon's own plane must be filled in beforehand: for coplanar polygons the two normals
    // decide between the first and the second list.
    polygon.plane = csgPlaneOf(vertices.constData(), int(vertices.size()));
    QList<CsgPolygon> lists[4];
    splitPolygon(planeXEquals(planeX), polygon, lists[0], lists[1], lists[2], lists[3]);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(lists[i].size()), counts[i]);

    // An invalid plane drops every polygon.
    QList<CsgPolygon> none[4];
    splitPolygon(CsgPlane{}, polygon, none[0], none[1], none[2], none[3]);
    for (const auto &list : none)
        QVERIFY(list.isEmpty());
}

void TestBooleanCsg::straddlingPolygonKeepsPlaneAndMaterial()
{
    // A triangle in the plane z = 0.25 crossing x = 0.5: one corner behind, two in front.
    const CsgPolygon tri = polygonOf({{0, 0, 0.25f}, {1, 0, 0.25f}, {1, 1, 0.25f}}, 7);
    QList<CsgPolygon> cf, cb, front, back;
    // Two edges cross the plane: (0, 0) to (1, 0) at (0.5, 0) and (1, 1) to (0, 0) at (0.5, 0.5).
    // Both points belong to both pieces, which makes a quad in front and a triangle behind.
    splitPolygon(planeXEquals(0.5f), tri, cf, cb, front, back);
    QVERIFY(cf.isEmpty() && cb.isEmpty());
    QCOMPARE(front.size(), 1);
    QCOMPARE(back.size(), 1);
    for (const CsgPolygon &piece : {front[0], back[0]}) {
        QCOMPARE(piece.material, 7);
        QVERIFY(piece.plane.valid);
        // The pieces carry the parent's plane unchanged. A plane recomputed from rounded cut
        // corners could drift a little with every split.
        QCOMPARE(piece.plane.normal, tri.plane.normal);
        QCOMPARE(piece.plane.w, tri.plane.w);
    }
    // Front piece: (1,0) (1,1) (0.5,0.5) (0.5,0) in walk order starting at the crossing.
    const QList<Vec3> expectedFront = {{0.5f, 0, 0.25f}, {1, 0, 0.25f}, {1, 1, 0.25f},
                                       {0.5f, 0.5f, 0.25f}};
    const QList<Vec3> expectedBack = {{0, 0, 0.25f}, {0.5f, 0, 0.25f}, {0.5f, 0.5f, 0.25f}};
    // Sizes are checked first so that the indexing below stays in range.
    QCOMPARE(front[0].vertices.size(), expectedFront.size());
    QCOMPARE(back[0].vertices.size(), expectedBack.size());
    for (qsizetype i = 0; i < expectedFront.size(); ++i)
        KR_COMPARE_VEC3(front[0].vertices[i], expectedFront[i], 1e-6f);
    for (qsizetype i = 0; i < expectedBack.size(); ++i)
        KR_COMPARE_VEC3(back[0].vertices[i], expectedBack[i], 1e-6f);

    // The pieces tile the parent: their areas add up to its area (0.5).
    const double area = 0.5 * double(areaVector(front).length() + areaVector(back).length());
    QVERIFY2(std::fabs(area - 0.5) < 1e-6, qPrintable(QString::number(area)));
}

void TestBooleanCsg::meshToPolygonsFiltersAndLimits()
{
    Mesh mesh = box({0, 0, 0}, {1, 1, 1});
    // A different material on each side, so the output shows which face a triangle came from.
    mesh.faceMaterials = {0, 1, 2, 3, 4, 5};
    // A degenerate face (all corners collinear) and a face with a NaN corner add nothing.
    const int base = int(mesh.positions.size());
    mesh.positions.append({{5, 5, 5}, {6, 5, 5}, {7, 5, 5}, {std::nanf(""), 0, 0}});
    // Three corners on one line: the face has indices and a material but no area.
    addFace(mesh, {base, base + 1, base + 2}, 3);
    addFace(mesh, {0, 1, base + 3}, 3);
    // Six sides and two bad faces make 8 faces, and the list is cut to 7 entries, so the
    // conversion also has to cope with a list shorter than the faces.
    mesh.faceMaterials.resize(mesh.faces.size() - 1);   // the last face has no material entry

    bool tooMany = false;
    const QList<CsgPolygon> polygons = meshToPolygons(mesh, &tooMany);
    QVERIFY(!tooMany);
    QCOMPARE(polygons.size(), 12);
    for (qsizetype i = 0; i < polygons.size(); ++i) {
        // Triangles come out in face order, two for each quad, so polygons 6 and 7 belong to face
        // 3.
        QCOMPARE(polygons[i].material, int(i / 2));
        QCOMPARE(polygons[i].vertices.size(), 3);
        QVERIFY(polygons[i].plane.valid);
    }

    // 60,000 triangles are accepted, one more is refused with the flag; the flag is shared.
    const Mesh limit = weldedSphere(240, 126, 1.0f);
    QCOMPARE(limit.triangleCount(), kCsgMaxTrianglesPerSolid);
    QCOMPARE(meshToPolygons(limit, &tooMany).size(), kCsgMaxTrianglesPerSolid);
    QVERIFY(!tooMany);
    Mesh over = limit;
    // A separate triangle away from the sphere adds just one to the count, giving 60,001.
    over.positions.append({{9, 9, 9}, {10, 9, 9}, {9, 10, 9}});
    const int n = int(over.positions.size());
    addFace(over, {n - 3, n - 2, n - 1}, 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "Korvantis: boolean source has too many triangles (60001), aborting");
    // Above the limit the whole mesh is refused; it is not cut down to the first 60,000 triangles.
    QVERIFY(meshToPolygons(over, &tooMany).isEmpty());
    QVERIFY(tooMany);
    // The flag is only ever raised, so one variable can serve the conversion of both solids and
    // tell afterwards whether either was too large.
    QVERIFY(!meshToPolygons(box({0, 0, 0}, {1, 1, 1}), &tooMany).isEmpty());
    QVERIFY2(tooMany, "a later call must not clear the flag");
}

void TestBooleanCsg::boxBooleanVolumes_data()
{
    QTest::addColumn<Vec3>("lo");
    QTest::addColumn<Vec3>("hi");
    QTest::addColumn<int>("operation");

    // The cube [-1, 1]^3 (volume 8) against boxes overlapping it in various ways.
    const struct {
        const char *name;
        Vec3 lo, hi;
    } cases[] = {
        {"corner notch", {0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}},
        {"uneven corner notch", {0.3f, 0.6f, 0.2f}, {1.7f, 1.4f, 1.9f}},
        {"edge groove", {0.25f, 0.5f, -2.0f}, {2.0f, 2.0f, 2.0f}},
        {"tunnel", {-0.5f, -0.25f, -3.0f}, {0.5f, 0.25f, 3.0f}},
        {"inner pocket", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
        {"shared faces", {0.0f, -1.0f, -1.0f}, {2.0f, 1.0f, 1.0f}},
    };
    // Every box runs with all three operations; addRow formats printf-style, which gives names
    // such as "tunnel 1".
    for (const auto &c : cases)
        for (int op = 0; op < 3; ++op)
            QTest::addRow("%s %d", c.name, op) << c.lo << c.hi << op;
}

void TestBooleanCsg::boxBooleanVolumes()
{
    QFETCH(Vec3, lo);
    QFETCH(Vec3, hi);
    QFETCH(int, operation);
    const Mesh a = box({-1, -1, -1}, {1, 1, 1});
    const Mesh b = box(lo, hi);
    // The overlap of two axis-aligned boxes is the product of the overlaps per axis, with 0 for
    // axes where they are apart. For the edge groove it is 0.75 * 0.5 * 2 = 0.75.
    double overlap = 1.0;
    for (int k = 0; k < 3; ++k)
        overlap *= std::max(0.0, double(std::min(hi[k], 1.0f)) - double(std::max(lo[k], -1.0f)));
    const double volumeB = double(hi.x - lo.x) * double(hi.y - lo.y) * double(hi.z - lo.z);
    // Indexed by the operation's number. The edge groove has a volume of 1.75 * 1.5 * 4 = 10.5, so
    // the union is 17.75, the difference 7.25 and the intersection 0.75.
    const double expected[3] = {8.0 + volumeB - overlap, 8.0 - overlap, overlap};

    const QList<CsgPolygon> result = combine(a, b, CsgOperation(operation));
    const Mesh mesh = polygonsToMesh(result, 1);
    const double volume = meshVolume(mesh);
    QVERIFY2(std::fabs(volume - expected[operation]) < 1e-4,
             qPrintable(QStringLiteral("volume %1, expected %2")
                            .arg(volume, 0, 'g', 9)
                            .arg(expected[operation], 0, 'g', 9)));
    // Closed output: its area vector vanishes.
    QVERIFY(areaVector(result).length() < 1e-4f);
}

void TestBooleanCsg::containedAndDisjointBoxesGiveNothing()
{
    const Mesh unit = box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    const Mesh big = box({-2, -2, -2}, {2, 2, 2});
    const Mesh far = box({5, 5, 5}, {6, 6, 6});
    // The soup must be completely empty; leftover slivers would count as a failure here.
    QVERIFY(combine(unit, big, CsgOperation::Difference).isEmpty());
    QVERIFY(combine(unit, far, CsgOperation::Intersection).isEmpty());
    // Containment the other way round keeps the bigger solid around the smaller one.
    QVERIFY(std::fabs(soupVolume(combine(big, unit, CsgOperation::Difference)) - 63.0) < 1e-4);
    QVERIFY(std::fabs(soupVolume(combine(unit, far, CsgOperation::Union)) - 2.0) < 1e-5);
    // An empty tree clips nothing away.
    QCOMPARE(combine(unit, Mesh(), CsgOperation::Difference).size(), 12);
}

void TestBooleanCsg::benchmarkShapesMatchConvexClipping_data()
{
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("rings");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("operation");
    // Sphere of radius 1.2 minus the cube of edge 1.5 centred at (0.71, 0.63, 0.57).
    QTest::newRow("16x8 k1 difference") << 16 << 8 << 1 << 1;
    // k splits each cube side into k x k quads. The solid stays the same while the number of
    // coplanar polygons grows, so the volume must not depend on it.
    QTest::newRow("64x32 k8 difference") << 64 << 32 << 8 << 1;
    QTest::newRow("32x16 k4 union") << 32 << 16 << 4 << 0;
    QTest::newRow("32x16 k4 intersection") << 32 << 16 << 4 << 2;
}

void TestBooleanCsg::benchmarkShapesMatchConvexClipping()
{
    QFETCH(int, segments);
    QFETCH(int, rings);
    QFETCH(int, k);
    QFETCH(int, operation);
    const Mesh a = weldedSphere(segments, rings, 1.2f);
    const Mesh b = cubeAt({0.71f, 0.63f, 0.57f}, 1.5f, k);
    // Computed in double and without any tree, so an error in the BSP code cannot hide in the
    // expectation.
    const double expected = convexBooleanVolume(a, b, CsgOperation(operation));
    const double volume = meshVolume(polygonsToMesh(combine(a, b, CsgOperation(operation)), 1));
    // The tolerance is relative to the expected volume, because the three operations give results
    // of different size.
    QVERIFY2(std::fabs(volume - expected) < 1e-5 * expected,
             qPrintable(QStringLiteral("volume %1, expected %2")
                            .arg(volume, 0, 'g', 9)
                            .arg(expected, 0, 'g', 9)));
}

void TestBooleanCsg::sameResultAsRecursiveAlgorithm_data()
{
    QTest::addColumn<Mesh>("a");
    QTest::addColumn<Mesh>("b");

    QTest::newRow("sphere, cube") << weldedSphere(16, 8, 1.2f)
                                  << cubeAt({0.71f, 0.63f, 0.57f}, 1.5f, 1);
    QTest::newRow("sphere, split cube") << weldedSphere(24, 12, 1.2f)
                                        << cubeAt({0.71f, 0.63f, 0.57f}, 1.5f, 3);
    QTest::newRow("two spheres") << weldedSphere(40, 20, 1.0f)
                                 << weldedSphere(20, 10, 0.8f, {0.6f, 0.3f, 0.2f});
    // A torus is not convex, so convexBooleanVolume cannot judge it. The recursive reference has
    // no such restriction.
    Mesh torus = makeTorus({1.2f, 0.4f, 24, 12});
    QTest::newRow("torus, sphere") << torus << weldedSphere(16, 8, 0.7f, {1.2f, 0.1f, 0.0f});
    QTest::newRow("cube, torus") << box({-1, -1, -1}, {1, 1, 1}) << torus;
    // The boxes share the planes y = -1, y = 1 and z = 1, which takes the comparison through the
    // coplanar branches and the removal of doubled faces.
    QTest::newRow("coplanar boxes") << splitBox({-1, -1, -1}, {1, 1, 1}, 2)
                                    << box({0, -1, -0.5f}, {2, 1, 1});
}

void TestBooleanCsg::sameResultAsRecursiveAlgorithm()
{
    QFETCH(Mesh, a);
    QFETCH(Mesh, b);
    const QList<CsgPolygon> pa = meshToPolygons(a);
    const QList<CsgPolygon> pb = meshToPolygons(b);
    for (int op = 0; op < 3; ++op) {
        // Both algorithms get the same two polygon lists, so a mismatch cannot come from the mesh
        // conversion.
        const QList<CsgPolygon> ours = csgCombine(pa, pb, CsgOperation(op));
        const QList<CsgPolygon> expected = referenceCombine(pa, pb, CsgOperation(op));
        QString why;
        QVERIFY2(samePolygons(ours, expected, &why),
                 qPrintable(QStringLiteral("operation %1: %2").arg(op).arg(why)));
        // Guards against agreement by both sides returning nothing.
        QVERIFY(!ours.isEmpty());
    }
}

void TestBooleanCsg::treeOperationsMatchRecursiveAlgorithm()
{
    // The public operations one by one, including a build into a tree that already has planes
    // and a clip by a tree that has been inverted.
    const QList<CsgPolygon> pa = meshToPolygons(makeTorus({1.0f, 0.35f, 20, 10}));
    const QList<CsgPolygon> pb = meshToPolygons(weldedSphere(20, 10, 0.9f, {0.8f, 0.2f, 0.1f}));
    const QList<CsgPolygon> pc = meshToPolygons(cubeAt({-0.4f, 0.1f, 0.3f}, 1.1f, 2));
    // From here each step is applied to the tree under test and to its reference in the same
    // order. A mismatch at one check would carry into the later ones, so the first failure is the
    // one to look at.
    BspTree a(pa);
    RefNode ra;
    ra.build(pa);
    BspTree b(pb);
    RefNode rb;
    rb.build(pb);
    QString why;
    QVERIFY2(samePolygons(a.allPolygons(), ra.all(), &why), qPrintable(why));
    // Clipping must leave the tree as it was, since the build that follows continues from it on
    // both sides.
    QVERIFY2(samePolygons(a.clipPolygons(pc), ra.clip(pc), &why), qPrintable(why));
    // The cube's polygons are sorted through the torus's existing planes and extend the tree where
    // those end.
    a.build(pc);
    ra.build(pc);
    QVERIFY2(samePolygons(a.allPolygons(), ra.all(), &why), qPrintable(why));
    b.invert();
    rb.invert();
    // b is inverted at this point, so a keeps the parts inside the original solid rather than
    // those outside.
    a.clipTo(b);
    ra.clipTo(rb);
    QVERIFY2(samePolygons(a.allPolygons(), ra.all(), &why), qPrintable(why));
    QVERIFY2(samePolygons(b.clipPolygons(pc), rb.clip(pc), &why), qPrintable(why));

    // A tree that was never built has no nodes, depth 0, and hands polygons back without removing
    // any.
    BspTree empty;
    QCOMPARE(empty.nodeCount(), 0);
    QCOMPARE(empty.depth(), 0);
    QCOMPARE(empty.clipPolygons(pc).size(), pc.size());
}

void TestBooleanCsg::deepTreesOnSmallStackThread()
{
    // Two convex solids of 60,000 triangles: their trees are chains about 30,000 nodes deep.
    const float rb = 1.0f;
    const Vec3 offset(0.7f, 0.5f, 0.3f);
    // For a convex solid the other faces lie behind each face's plane, so every node has just a
    // back child. The two triangles of a quad share a plane, which halves 60,000 triangles to
    // about 30,000 levels.
    const QList<CsgPolygon> pa = meshToPolygons(weldedSphere(240, 126, 1.2f));
    const QList<CsgPolygon> pb = meshToPolygons(weldedSphere(240, 126, rb, offset));
    QCOMPARE(pa.size(), 60000);
    QCOMPARE(pb.size(), 60000);

    // Written by the worker and read here only after wait() has succeeded, so no lock is needed.
    QList<CsgPolygon> result;
    int depth = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const BspTree tree(pa);
        depth = tree.depth();
        result = csgCombine(pa, pb, CsgOperation::Difference);
    }));
    // Must be set before start(). 256 KiB over 30,000 levels leaves less than 9 bytes a level, so
    // one recursive call per node could not fit.
    worker->setStackSize(256 * 1024);
    worker->start();
    // The limit is four minutes; wait() returns false when it runs out, and the test fails instead
    // of hanging.
    QVERIFY(worker->wait(QDeadlineTimer(240000)));
    // Confirms that the tree really is a deep chain. A shallow tree would make the small stack
    // prove nothing.
    QVERIFY2(depth > 25000, qPrintable(QString::number(depth)));

    // Ideal spheres: the big one less the lens they share. The faceted spheres lie within
    // 0.1 % of them in volume.
    const double R = 1.2;
    const double r = rb;
    const double d = double(offset.length());
    // Volume common to two spheres whose centres are d apart, valid for |R - r| < d < R + r. Here
    // d is about 0.911, the lens about 2.25 and the large sphere about 7.24, which leaves about
    // 4.99.
    const double lens = M_PI * (R + r - d) * (R + r - d)
                        * (d * d + 2 * d * r - 3 * r * r + 2 * d * R + 6 * r * R - 3 * R * R)
                        / (12 * d);
    const double expected = 4.0 / 3.0 * M_PI * R * R * R - lens;
    const double volume = soupVolume(result);
    QVERIFY2(std::fabs(volume - expected) < 0.003 * expected,
             qPrintable(QStringLiteral("volume %1, ideal %2").arg(volume).arg(expected)));
    // Looser than for the boxes, because the rounding of tens of thousands of polygons adds up.
    QVERIFY(areaVector(result).length() < 1e-3f);
}

void TestBooleanCsg::polygonsToMeshClampsAndTruncates()
{
    QList<CsgPolygon> soup;
    // Material 5 is clamped to 2, the last of three, and -2 in the next line to 0.
    soup.append(polygonOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 5));
    soup.append(polygonOf({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, -2));
    soup.append(polygonOf({{0, 0, 2}, {1, 0, 2}}, 0));                          // too short
    soup.append(polygonOf({{0, 0, 3}, {1, 0, 3}, {std::nanf(""), 1, 3}}, 1));   // 2 finite
    soup.append(polygonOf({{0, 0, 4}, {1, 0, 4}, {1, 1, 4}, {0, 1, 4}}, 1));
    bool truncated = false;
    const Mesh mesh = polygonsToMesh(soup, 3, &truncated);
    QVERIFY(!truncated);
    QCOMPARE(mesh.faces.size(), 3);
    QCOMPARE(mesh.faceMaterials, (QList<int>{2, 0, 1}));
    // The two triangles take the indices 0 to 5, but the quad starts at 8: a dropped polygon
    // leaves two corners in positions that no face uses. Indices must therefore not be derived
    // from the number of kept faces.
    QCOMPARE(mesh.faces[2], (QList<int>{8, 9, 10, 11}));   // vertices never shared
    QCOMPARE(mesh.normals.size(), mesh.positions.size());
    QVERIFY(mesh.uvs.isEmpty() && mesh.faceUVs.isEmpty());
    // With no materials at all the index falls back to 0 and never becomes -1.
    QCOMPARE(polygonsToMesh(soup, 0).faceMaterials, (QList<int>{0, 0, 0}));

    // The face limit: 700,000 faces are kept, the next one stops the output.
    const QList<CsgPolygon> many(kCsgMaxOutputFaces + 1, soup[0]);
    // Registered for a single warning, so the run with exactly the maximum number of faces below
    // is not expected to log one.
    QTest::ignoreMessage(QtWarningMsg, "Korvantis: boolean output face limit reached");
    const Mesh capped = polygonsToMesh(many, 1, &truncated);
    QVERIFY(truncated);
    QCOMPARE(capped.faces.size(), kCsgMaxOutputFaces);
    bool exact = false;
    // mid(1) drops one polygon and leaves exactly the limit, which must come through whole with
    // the flag untouched.
    QCOMPARE(polygonsToMesh(many.mid(1), 1, &exact).faces.size(), kCsgMaxOutputFaces);
    QVERIFY(!exact);
}

QTEST_GUILESS_MAIN(TestBooleanCsg)
#include "tst_boolean_csg.moc"

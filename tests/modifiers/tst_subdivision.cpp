#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "modifiers/SubdivisionModifier.h"

#include <QHash>

#include <QtTest>

using namespace kr;
using kr::test::nearlyEqual;

Q_DECLARE_METATYPE(kr::Mesh)

namespace {

Mesh subdivide(const Mesh &mesh, const QVariant &levels = QVariant())
{
    QMap<QString, QVariant> params;
    if (levels.isValid())
        params.insert(QStringLiteral("levels"), levels);
    return SubdivisionModifier().evaluate(mesh, params, ModifierContext());
}

int edgeIndex(const QList<MeshEdge> &edges, int a, int b)
{
    for (int e = 0; e < edges.size(); ++e)
        if (edges[e].a == std::min(a, b) && edges[e].b == std::max(a, b))
            return e;
    return -1;
}

// The quads one pass must emit for `input` (whose faces have only distinct corners), in
// order: per face, per corner [cur, edge(cur, next), face point, edge(prev, cur)].
QList<QList<int>> expectedQuads(const Mesh &input)
{
    const QList<MeshEdge> edges = input.buildEdges();
    const int v = int(input.positions.size());
    const int e = int(edges.size());
    QList<QList<int>> quads;
    for (int f = 0; f < input.faces.size(); ++f) {
        const QList<int> &face = input.faces[f];
        const int n = int(face.size());
        if (n < 3)
            continue;
        for (int k = 0; k < n; ++k) {
            const int cur = face[k], next = face[(k + 1) % n], prev = face[(k + n - 1) % n];
            quads.append({cur, v + edgeIndex(edges, cur, next), v + e + f,
                          v + edgeIndex(edges, prev, cur)});
        }
    }
    return quads;
}

// One Catmull-Clark pass written as plainly as possible: the mesh's own edge list, a hash from
// edge key to edge, per-vertex adjacency lists, and the output built face by face. The
// modifier works on flat arrays instead; both must give the same bits.
Mesh referencePass(const Mesh &in)
{
    const int v = int(in.positions.size());
    const int faceCount = int(in.faces.size());
    if (faceCount == 0 || v == 0)
        return in;
    const QList<Vec3> &P = in.positions;

    QList<QList<Vec2>> cornerUVs;
    if (in.hasFaceUVs()) {
        cornerUVs = in.faceUVs;
    } else if (in.uvs.size() == v) {
        for (const QList<int> &face : in.faces) {
            QList<Vec2> uvs;
            for (int i : face)
                uvs.append(i >= 0 && i < v ? in.uvs[i] : Vec2());
            cornerUVs.append(uvs);
        }
    }
    const bool carry = !cornerUVs.isEmpty();
    const auto mean = [](const Vec3 &sum, int count) { return count > 0 ? sum / float(count) : Vec3(); };

    QList<Vec3> facePoints;
    for (const QList<int> &face : in.faces) {
        Vec3 sum;
        int count = 0;
        for (int i : face)
            if (i >= 0 && i < v) {
                sum += P[i];
                ++count;
            }
        facePoints.append(mean(sum, count));
    }
    const QList<MeshEdge> edges = in.buildEdges();
    QHash<quint64, int> edgeOf;
    for (int e = 0; e < edges.size(); ++e)
        edgeOf.insert(edgeKey(edges[e].a, edges[e].b), e);

    QList<QList<int>> vertexFaces(v), vertexEdges(v);
    for (int f = 0; f < faceCount; ++f)
        for (int i : in.faces[f])
            if (i >= 0 && i < v && !vertexFaces[i].contains(f))
                vertexFaces[i].append(f);
    for (int e = 0; e < edges.size(); ++e) {
        vertexEdges[edges[e].a].append(e);
        vertexEdges[edges[e].b].append(e);
    }

    Mesh out;
    for (int k = 0; k < v; ++k) {
        const Vec3 &p = P[k];
        if (vertexFaces[k].isEmpty() || vertexEdges[k].isEmpty()) {
            out.positions.append(p);
            continue;
        }
        Vec3 openSum;
        int open = 0;
        for (int e : vertexEdges[k])
            if (edges[e].faces.size() == 1) {
                openSum += P[edges[e].a == k ? edges[e].b : edges[e].a];
                ++open;
            }
        if (open > 0) {
            out.positions.append(p * 0.75f + mean(openSum, open) * 0.25f);
            continue;
        }
        Vec3 q, r;
        for (int f : vertexFaces[k])
            q += facePoints[f];
        for (int e : vertexEdges[k])
            r += (P[edges[e].a] + P[edges[e].b]) / 2.0f;
        const int n = int(vertexFaces[k].size());
        q = mean(q, n);
        r = mean(r, int(vertexEdges[k].size()));
        out.positions.append((q + r * 2.0f + p * float(n - 3)) / float(n));
    }
    for (const MeshEdge &edge : edges) {
        if (edge.faces.size() == 2)
            out.positions.append((P[edge.a] + P[edge.b] + facePoints[edge.faces[0]]
                                  + facePoints[edge.faces[1]]) / 4.0f);
        else
            out.positions.append((P[edge.a] + P[edge.b]) / 2.0f);
    }
    out.positions.append(facePoints);

    const int e = int(edges.size());
    for (int f = 0; f < faceCount; ++f) {
        const QList<int> &face = in.faces[f];
        const int n = int(face.size());
        if (n < 3)
            continue;
        Vec2 centre;
        if (carry) {
            for (const Vec2 &uv : cornerUVs[f])
                centre += uv;
            centre = centre / float(n);
        }
        for (int k = 0; k < n; ++k) {
            const int prev = (k + n - 1) % n, next = (k + 1) % n;
            const auto key = [&](int a, int b) {
                return a >= 0 && b >= 0 && a != b && a < v && b < v ? edgeKey(a, b) : ~0ull;
            };
            const auto nextEdge = edgeOf.constFind(key(face[k], face[next]));
            const auto prevEdge = edgeOf.constFind(key(face[prev], face[k]));
            if (nextEdge == edgeOf.constEnd() || prevEdge == edgeOf.constEnd())
                continue;
            out.faces.append({face[k], v + *nextEdge, v + e + f, v + *prevEdge});
            out.faceMaterials.append(f < in.faceMaterials.size() ? in.faceMaterials[f] : 0);
            if (carry) {
                const QList<Vec2> &uv = cornerUVs[f];
                out.faceUVs.append({uv[k], (uv[k] + uv[next]) / 2.0f, centre,
                                    (uv[prev] + uv[k]) / 2.0f});
            }
        }
    }
    out.ensureFaceMaterials(0);
    return out;
}

Mesh singleTriangle()
{
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    addFace(m, {0, 1, 2}, 0);
    m.recomputeNormals();
    return m;
}

} // namespace

class TestSubdivision : public QObject
{
    Q_OBJECT

private slots:
    void cubeOnePassPositionsAndLayout();
    void cubeTwoPassesAndWinding();
    void triangleUsesBoundaryRule();
    void openQuadMovesAlongItsBorder();
    void nonManifoldAndShortFaces();
    void levels_data();
    void levels();
    void materialsAndCornerUVs();
    void faceLimitStopsBeforeEachPass();
    void descriptor();
    void matchesPlainReference_data();
    void matchesPlainReference();
    void sameTopologySharesPolygons_data() { matchesPlainReference_data(); }
    void sameTopologySharesPolygons();
};

void TestSubdivision::cubeOnePassPositionsAndLayout()
{
    const Mesh cube = test::closedCube();
    const Mesh out = subdivide(cube, 1);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.positions.size(), 26);
    QCOMPARE(out.faces.size(), 24);

    // Vertex points first: each corner (±1, ±1, ±1) moves to (±5/9, ±5/9, ±5/9).
    for (int i = 0; i < 8; ++i)
        KR_COMPARE_VEC3(out.positions[i], cube.positions[i] * (5.0f / 9.0f), 1e-6f);
    // Then the edge points in edge order: permutations of (±3/4, ±3/4, 0).
    const QList<MeshEdge> edges = cube.buildEdges();
    QCOMPARE(edges.size(), 12);
    for (int e = 0; e < 12; ++e) {
        const Vec3 expected = (cube.positions[edges[e].a] + cube.positions[edges[e].b]) * 0.375f;
        KR_COMPARE_VEC3(out.positions[8 + e], expected, 1e-6f);
        int zeros = 0;
        for (int c = 0; c < 3; ++c) {
            const float v = out.positions[8 + e][c];
            zeros += v == 0.0f;
            QVERIFY(v == 0.0f || nearlyEqual(std::fabs(v), 0.75f, 1e-6f));
        }
        QCOMPARE(zeros, 1);
    }
    // Then the face points, the face centres.
    for (int f = 0; f < 6; ++f)
        KR_COMPARE_VEC3(out.positions[20 + f], cube.faceCenter(f), 1e-6f);

    QCOMPARE(out.faces, expectedQuads(cube));
    QCOMPARE(out.normals.size(), out.positions.size());
    QVERIFY(out.uvs.isEmpty());
    QVERIFY(out.faceUVs.isEmpty());
}

void TestSubdivision::cubeTwoPassesAndWinding()
{
    const Mesh out = subdivide(test::closedCube(), 2);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.faces.size(), 96);
    QCOMPARE(out.positions.size(), 98);
    // Every quad keeps facing outwards, and the surface stays inside the input cube.
    for (int f = 0; f < out.faces.size(); ++f)
        QVERIFY(out.faceNormal(f).dot(out.faceCenter(f)) > 0.0f);
    for (const Vec3 &p : out.positions)
        QVERIFY(std::fabs(p.x) < 1.0f && std::fabs(p.y) < 1.0f && std::fabs(p.z) < 1.0f);
    // Closed and manifold: every edge between exactly two quads.
    for (const MeshEdge &e : out.buildEdges())
        QCOMPARE(e.faces.size(), 2);
}

void TestSubdivision::triangleUsesBoundaryRule()
{
    const Mesh tri = singleTriangle();
    const Mesh out = subdivide(tri);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.positions.size(), 7);
    QCOMPARE(out.faces.size(), 3);
    // Corners: 0.75 P + 0.25 (mean of the two border neighbours).
    KR_COMPARE_VEC3(out.positions[0], Vec3(0.125f, 0.125f, 0), 1e-6f);
    KR_COMPARE_VEC3(out.positions[1], Vec3(0.75f + 0.0f, 0.125f, 0), 1e-6f);
    KR_COMPARE_VEC3(out.positions[2], Vec3(0.125f, 0.75f, 0), 1e-6f);
    // Open edges stay at their midpoints.
    const QList<MeshEdge> edges = tri.buildEdges();
    for (int e = 0; e < 3; ++e)
        KR_COMPARE_VEC3(out.positions[3 + e],
                        (tri.positions[edges[e].a] + tri.positions[edges[e].b]) * 0.5f, 1e-6f);
    KR_COMPARE_VEC3(out.positions[6], Vec3(1.0f / 3, 1.0f / 3, 0), 1e-6f);
    QCOMPARE(out.faces, expectedQuads(tri));
    for (int f = 0; f < 3; ++f)
        QVERIFY(out.faceNormal(f).z > 0.99f);
}

void TestSubdivision::openQuadMovesAlongItsBorder()
{
    const Mesh quad = test::quadGrid(1);
    const Mesh out = subdivide(quad);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(out.faces.size(), 4);
    QCOMPARE(out.positions.size(), 9);
    // Each corner's border neighbours are the two corners it shares an edge with.
    const QList<int> &face = quad.faces[0];
    for (int k = 0; k < 4; ++k) {
        const int cur = face[k], next = face[(k + 1) % 4], prev = face[(k + 3) % 4];
        const Vec3 expected = quad.positions[cur] * 0.75f
            + (quad.positions[next] + quad.positions[prev]) * 0.125f;
        KR_COMPARE_VEC3(out.positions[cur], expected, 1e-6f);
    }
    KR_COMPARE_VEC3(out.positions[8], Vec3(0.5f, 0, 0.5f), 1e-6f);

    // An open box: rim corners follow the border rule even with three faces around them.
    const Mesh box = test::openBox();
    const Mesh boxOut = subdivide(box);
    KR_EXPECT_VALID_MESH(boxOut);
    for (int i = 0; i < box.positions.size(); ++i) {
        if (box.positions[i].y < 0)
            continue; // bottom corners are interior
        const Vec3 p = box.positions[i];
        // Rim neighbours of (x, 1, z): (-x, 1, z) and (x, 1, -z).
        const Vec3 expected = p * 0.75f
            + (Vec3(-p.x, 1, p.z) + Vec3(p.x, 1, -p.z)) * 0.125f;
        KR_COMPARE_VEC3(boxOut.positions[i], expected, 1e-6f);
    }
}

void TestSubdivision::nonManifoldAndShortFaces()
{
    // Three triangles on one edge: that edge's point is its midpoint, not a four-point average.
    const Mesh fan = test::nonManifoldEdge();
    const Mesh out = subdivide(fan);
    KR_EXPECT_VALID_MESH(out);
    const QList<MeshEdge> edges = fan.buildEdges();
    const int shared = edgeIndex(edges, 0, 1);
    QCOMPARE(edges[shared].faces.size(), 3);
    KR_COMPARE_VEC3(out.positions[fan.positions.size() + shared],
                    (fan.positions[0] + fan.positions[1]) * 0.5f, 1e-6f);
    QCOMPARE(out.faces.size(), 9);

    // A two-corner face adds its face point but no quad; a face repeating a corner loses the
    // quads of the corners next to the repeat.
    Mesh m = singleTriangle();
    m.positions.append(Vec3(1, 1, 0));
    addFace(m, {0, 1}, 0);
    addFace(m, {1, 3, 3, 2}, 0);
    const Mesh out2 = subdivide(m);
    const int edgeCount = int(m.buildEdges().size());
    QCOMPARE(out2.positions.size(), 4 + edgeCount + 3);
    KR_COMPARE_VEC3(out2.positions[4 + edgeCount + 1], Vec3(0.5f, 0, 0), 1e-6f);
    QCOMPARE(out2.faces.size(), 3 + 2);
    // The edge {0, 1} now has two faces, the triangle and the two-corner face.
    const int e01 = edgeIndex(m.buildEdges(), 0, 1);
    const Vec3 expected = (m.positions[0] + m.positions[1] + Vec3(1.0f / 3, 1.0f / 3, 0)
                           + Vec3(0.5f, 0, 0)) / 4.0f;
    KR_COMPARE_VEC3(out2.positions[4 + e01], expected, 1e-6f);
}

void TestSubdivision::levels_data()
{
    QTest::addColumn<QVariant>("levels");
    QTest::addColumn<int>("faces");
    QTest::newRow("absent") << QVariant() << 24;
    QTest::newRow("0") << QVariant(0) << 24;
    QTest::newRow("-2") << QVariant(-2) << 24;
    QTest::newRow("text") << QVariant(QStringLiteral("viel")) << 24;
    QTest::newRow("numeric text") << QVariant(QStringLiteral("2")) << 96;
    QTest::newRow("NaN") << QVariant(qQNaN()) << 24;
    QTest::newRow("infinite") << QVariant(qInf()) << 24;
    QTest::newRow("2") << QVariant(2) << 96;
    QTest::newRow("3") << QVariant(3) << 384;
    QTest::newRow("7") << QVariant(7) << 384;
}

void TestSubdivision::levels()
{
    QFETCH(QVariant, levels);
    QFETCH(int, faces);
    const Mesh out = subdivide(test::closedCube(), levels);
    KR_EXPECT_VALID_MESH(out);
    QCOMPARE(int(out.faces.size()), faces);
}

void TestSubdivision::materialsAndCornerUVs()
{
    // Per-vertex UVs come out as corner UVs and no per-vertex UVs.
    Mesh quad = test::quadGrid(1);
    for (const Vec3 &p : quad.positions)
        quad.uvs.append(Vec2(p.x, p.z));
    quad.faceMaterials = {3};
    const Mesh out = subdivide(quad);
    KR_EXPECT_VALID_MESH(out);
    QVERIFY(out.uvs.isEmpty());
    QVERIFY(out.hasFaceUVs());
    QCOMPARE(out.faceMaterials, QList<int>({3, 3, 3, 3}));
    const QList<int> &face = quad.faces[0];
    for (int k = 0; k < 4; ++k) {
        const Vec2 cur = quad.uvs[face[k]], next = quad.uvs[face[(k + 1) % 4]],
                   prev = quad.uvs[face[(k + 3) % 4]];
        const QList<Vec2> expected = {cur, (cur + next) * 0.5f, Vec2(0.5f, 0.5f), (prev + cur) * 0.5f};
        QCOMPARE(out.faceUVs[k], expected);
    }

    // Corner UVs win over per-vertex ones and travel through several passes.
    Mesh cube = test::seamedCube();
    cube.faceMaterials = {0, 1, 2, 3, 4, 5};
    for (int f = 0; f < cube.faces.size(); ++f)
        cube.faceUVs.append({Vec2(0, 0), Vec2(1, 0), Vec2(1, 1), Vec2(0, 1)});
    cube.uvs = QList<Vec2>(cube.positions.size(), Vec2(9, 9));
    const Mesh out2 = subdivide(cube, 2);
    KR_EXPECT_VALID_MESH(out2);
    QVERIFY(out2.hasFaceUVs());
    QCOMPARE(out2.faces.size(), 96);
    for (int f = 0; f < 96; ++f) {
        QCOMPARE(out2.faceMaterials[f], f / 16);
        for (const Vec2 &uv : out2.faceUVs[f])
            QVERIFY(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1);
    }
    // The first quad of the first source corner starts at that corner's UV, and its third
    // corner after two passes is the centre of the first level-one quad: (0.25, 0.25).
    QCOMPARE(out2.faceUVs[0][0], Vec2(0, 0));
    QCOMPARE(out2.faceUVs[0][2], Vec2(0.25f, 0.25f));

    // Neither kind of UV: none after the pass; UVs of the wrong length count as none.
    Mesh bare = test::closedCube();
    bare.uvs = {Vec2(1, 1)};
    const Mesh out3 = subdivide(bare);
    QVERIFY(out3.faceUVs.isEmpty());
    QVERIFY(out3.uvs.isEmpty());
}

void TestSubdivision::faceLimitStopsBeforeEachPass()
{
    // 251001 faces: returned unchanged whatever the level count.
    const Mesh big = test::quadGrid(501);
    const Mesh out = subdivide(big, 3);
    QCOMPARE(out.faces.size(), big.faces.size());
    QVERIFY(out.sameTopology(big));
    QCOMPARE(out.positions, big.positions);

    // 90000 faces: the first pass runs, its 360000 faces stop the second.
    const Mesh medium = test::quadGrid(300);
    const Mesh out2 = subdivide(medium, 3);
    KR_EXPECT_VALID_MESH(out2);
    QCOMPARE(out2.faces.size(), 360000);

    // An empty mesh stays empty.
    const Mesh empty = subdivide(Mesh(), 2);
    QVERIFY(empty.positions.isEmpty());
    QVERIFY(empty.faces.isEmpty());
}

void TestSubdivision::descriptor()
{
    const SubdivisionModifier m;
    QCOMPARE(m.id(), QStringLiteral("mod.subdivision"));
    QCOMPARE(m.name(), QStringLiteral("细分"));
    QCOMPARE(m.menuOrder(), 10);
    QCOMPARE(m.description(), QStringLiteral("Catmull-Clark 细分，支持四边形/多边形混合与开放边界近似。"));
    const QList<ModifierParameter> params = m.parameters();
    QCOMPARE(params.size(), 1);
    QCOMPARE(params[0].id, QStringLiteral("levels"));
    QCOMPARE(params[0].label, QStringLiteral("级别"));
    QCOMPARE(params[0].type, ParameterType::Int);
    QCOMPARE(params[0].defaultValue, 1.0);
    QCOMPARE(params[0].minimum, 1.0);
    QCOMPARE(params[0].maximum, 3.0);
    QCOMPARE(params[0].step, 1.0);
    QCOMPARE(params[0].decimals, 3);
}

void TestSubdivision::matchesPlainReference_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<int>("levels");

    // Per-vertex UVs, corner UVs, no UVs; closed, open and non-manifold; n-gons, two-corner
    // faces, repeated and out-of-range corners, loose vertices and short material lists.
    QTest::newRow("cube, vertex UVs, 3") << makeCube({2.0f, 2.0f, 2.0f}) << 3;
    Mesh cornerUVs = test::seamedCube();
    cornerUVs.faceMaterials = {0, 1, 2, 3, 4, 5};
    cornerUVs.faceUVs.clear();
    for (int f = 0; f < cornerUVs.faces.size(); ++f)
        cornerUVs.faceUVs.append({{0.1f * f, 0}, {1, 0.3f}, {0.7f, 1}, {0, 0.9f}});
    QTest::newRow("seamed cube, corner UVs, 2") << cornerUVs << 2;
    QTest::newRow("open box, 3") << test::openBox() << 3;
    QTest::newRow("sphere, 2") << makeUVSphere({1.2f, 12, 6}) << 2;
    QTest::newRow("non-manifold fan, 2") << test::nonManifoldEdge() << 2;
    QTest::newRow("L hexagon, 1") << test::concaveLHexagon() << 1;
    Mesh broken = test::quadGrid(3);
    broken.positions.append(Vec3(5, 5, 5));          // used by no face
    addFace(broken, {0, 1}, 2);
    addFace(broken, {1, 2, 2, 6, 5}, 3);
    addFace(broken, {4, 99, 8, -1, 9}, 1);
    broken.faceMaterials.removeLast();               // one face without a material
    broken.uvs.clear();
    for (int i = 0; i < broken.positions.size(); ++i)
        broken.uvs.append(Vec2(0.25f * i, 1.0f / (i + 1)));
    QTest::newRow("broken grid, 2") << broken << 2;
}

void TestSubdivision::matchesPlainReference()
{
    QFETCH(Mesh, mesh);
    QFETCH(int, levels);
    Mesh expected = mesh;
    for (int pass = 0; pass < levels; ++pass)
        expected = referencePass(expected);
    expected.recomputeNormals();
    const Mesh out = subdivide(mesh, levels);
    QCOMPARE(out.positions, expected.positions);
    QCOMPARE(out.faces, expected.faces);
    QCOMPARE(out.faceMaterials, expected.faceMaterials);
    QCOMPARE(out.faceUVs, expected.faceUVs);
    QVERIFY(out.uvs.isEmpty());
    QCOMPARE(out.normals, expected.normals);
}

// A row of objects with the same polygons but their own points (duplicates under one stack)
// shares the output polygons, and every value is still what the plain reference computes for
// each object; an object whose materials differ gets its own polygons.
void TestSubdivision::sameTopologySharesPolygons()
{
    QFETCH(Mesh, mesh);
    QFETCH(int, levels);
    const auto reference = [levels](Mesh m) {
        for (int pass = 0; pass < levels; ++pass)
            m = referencePass(m);
        m.recomputeNormals();
        return m;
    };
    const auto sameValues = [](const Mesh &out, const Mesh &expected) {
        return out.positions == expected.positions && out.faces == expected.faces
            && out.faceMaterials == expected.faceMaterials && out.faceUVs == expected.faceUVs
            && out.normals == expected.normals;
    };

    const Mesh first = subdivide(mesh, levels);
    Mesh moved = mesh;
    for (Vec3 &p : moved.positions)
        p = Vec3(p.x * 1.5f + 3.0f, p.y - 2.0f, p.z * 0.5f);
    const Mesh second = subdivide(moved, levels);
    QVERIFY(second.faces.isSharedWith(first.faces));
    QVERIFY(second.faceMaterials.isSharedWith(first.faceMaterials));
    QVERIFY(sameValues(second, reference(moved)));
    QVERIFY(second.positions != first.positions);

    Mesh otherMaterial = moved;
    otherMaterial.ensureFaceMaterials(0);
    otherMaterial.faceMaterials[0] = 7;
    const Mesh third = subdivide(otherMaterial, levels);
    QVERIFY(!third.faces.isSharedWith(first.faces));
    QVERIFY(sameValues(third, reference(otherMaterial)));

    // An edit of one result leaves the others as they were.
    Mesh edited = second;
    edited.faces[0][0] = 1;
    QVERIFY(sameValues(second, reference(moved)));
    QCOMPARE(first.faces, second.faces);
}

QTEST_GUILESS_MAIN(TestSubdivision)
#include "tst_subdivision.moc"

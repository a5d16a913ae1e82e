/*
 * Exercises kr::Mesh on small hand-built meshes, fixtures and seeded random faces, and compares
 * the results with values worked out by hand. Most tests turn on the parallel lists of a mesh:
 * normals and uvs run beside positions, faceMaterials and faceUVs beside faces, and a method must
 * keep, rebuild or drop a list whose length no longer fits. Edge building is also checked against
 * a plain reference version. The _data slots fill tables of meshes and expected values, and QtTest
 * runs the slot of the same name once per row. No state passes from one test to the next.
 */
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Mesh.h"

#include <QHash>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace kr;
using kr::test::nearlyEqual;

// The data-driven tests carry whole meshes in addColumn and QFETCH columns, which needs Mesh to be
// known to Qt's meta-type system.
Q_DECLARE_METATYPE(kr::Mesh)

namespace {

// NaN compares unequal even to itself, so tests that use it ask for finiteness instead of
// comparing positions.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One counter-clockwise triangle in the XY plane with consistent lists.
Mesh triangleMesh()
{
    // uvs and faceUVs stay empty, so a test that wants one of them, right or wrong, sets it
    // itself.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    m.faceMaterials = {0};
    // The winding gives each of the three vertices the normal (0, 0, 1), which ensureHelpers and
    // compactVertices later expect.
    m.recomputeNormals();
    return m;
}

// Reference for buildEdges: the obvious QHash version of the same rules.
QList<MeshEdge> referenceEdges(const Mesh &mesh)
{
    QList<MeshEdge> edges;
    // Maps an edge key to a position in edges, not to a pointer, because appending may move the
    // list's storage.
    QHash<quint64, int> index;
    for (int f = 0; f < mesh.faces.size(); ++f) {
        const QList<int> &face = mesh.faces[f];
        // Each corner pairs with the next one and the modulo joins the last to the first. A
        // one-corner face pairs with itself and is dropped by the i == j test below.
        for (int k = 0; k < face.size(); ++k) {
            const int i = face[k], j = face[(k + 1) % face.size()];
            // The range test comes before edgeKey, so a key is built from two valid, different
            // vertex indices only.
            if (i < 0 || j < 0 || i == j || i >= mesh.positions.size() || j >= mesh.positions.size())
                continue;
            const quint64 key = edgeKey(i, j);
            auto it = index.find(key);
            if (it == index.end()) {
                // The size is read before the append, so it is exactly the position the new edge
                // is about to take. Swapping the two steps would store an index one too high.
                it = index.insert(key, int(edges.size()));
                edges.append(MeshEdge{qMin(i, j), qMax(i, j), {}});
            }
            // A face can run along one edge twice: {0, 1, 2, 1} visits 0-1, 1-2, 2-1 and 1-0, yet
            // belongs once to each of its two edges.
            if (!edges[*it].faces.contains(f))
                edges[*it].faces.append(f);
        }
    }
    return edges;
}

// The comparison depends on order, both of the edges and of the faces within each edge. A result
// with the right edges in another sequence therefore fails.
bool sameEdges(const QList<MeshEdge> &a, const QList<MeshEdge> &b)
{
    if (a.size() != b.size())
        return false;
    for (int e = 0; e < a.size(); ++e)
        if (a[e].a != b[e].a || a[e].b != b[e].b || a[e].faces != b[e].faces)
            return false;
    return true;
}

} // namespace

// QtTest finds the tests through the private slots and calls them in declaration order. A slot
// ending in _data is not a test itself but supplies the rows for its partner, so the two names
// must stay in step.
class TestMesh : public QObject
{
    Q_OBJECT

private slots:
    void edgeKeyOrdersIndices();
    void buildEdgesOrderAndFaces();
    void buildEdgesSkipsBadCorners();
    void buildEdgesMatchesReferenceOnRandomMeshes();
    void fixturesEdgeCounts_data();
    void fixturesEdgeCounts();
    void faceNormalAndCenter();
    void boundsAndFiniteness();
    void hasFaceUVs_data();
    void hasFaceUVs();
    void triangleCountAndTopology();
    void recomputeNormalsIsAreaWeighted();
    void recomputeNormalsStopsWhenCancelled();
    void ensureHelpers();
    void ensureFaceUVsFromVertexUVs();
    void compactVertices();
    void validateAndRepair_data();
    void validateAndRepair();
    void validateKeepsOnlyTwentyNotes();
    void validateLeavesCleanMeshUntouched();
    void validateKeepsCornerUVsWhenFacesAndMaterialsSurvive();
    void removeDegenerateFaces();
    void recomputeUVFromPlanar();
    void fromTriangles();
};

void TestMesh::edgeKeyOrdersIndices()
{
    QCOMPARE(edgeKey(7, 3), edgeKey(3, 7));
    // The smaller index sits in the upper 32 bits and the larger one in the lower 32, whichever
    // way round the arguments come.
    QCOMPARE(edgeKey(7, 3), (quint64(3) << 32) | 7u);
    QCOMPARE(edgeKeySmaller(edgeKey(7, 3)), 3);
    QCOMPARE(edgeKeyLarger(edgeKey(7, 3)), 7);
    // The largest int values check that neither half of the key spills into the other when packed
    // and unpacked.
    const int big = std::numeric_limits<int>::max();
    QCOMPARE(edgeKeySmaller(edgeKey(big, big - 1)), big - 1);
    QCOMPARE(edgeKeyLarger(edgeKey(big, big - 1)), big);
}

void TestMesh::buildEdgesOrderAndFaces()
{
    Mesh m;
    // Both triangles use the edge between vertices 1 and 2, face 0 as 1-2 and face 1 as 2-1, so
    // opposite directions must meet in one entry.
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    m.faces = {{0, 1, 2}, {2, 1, 3}};
    const QList<MeshEdge> edges = m.buildEdges();
    // Order of first appearance: face 0 gives 0-1, 1-2, 2-0; face 1 adds 1-3, 3-2.
    const QList<QPair<int, int>> pairs = {{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}};
    const QList<QList<int>> faceLists = {{0}, {0, 1}, {0}, {1}, {1}};
    QCOMPARE(edges.size(), pairs.size());
    for (int e = 0; e < edges.size(); ++e) {
        QCOMPARE(edges[e].a, pairs[e].first);
        QCOMPARE(edges[e].b, pairs[e].second);
        QCOMPARE(edges[e].faces, faceLists[e]);
    }
    QCOMPARE(m.edgeCount(), 5);

    // Three faces meet on edge 0-1 here: the face list must not stop at the two faces of a closed
    // surface.
    const QList<MeshEdge> shared = test::nonManifoldEdge().buildEdges();
    QCOMPARE(shared[0].a, 0);
    QCOMPARE(shared[0].b, 1);
    QCOMPARE(shared[0].faces, QList<int>({0, 1, 2}));

    // The face lists are independent values: changing one leaves its neighbours alone, and a
    // list outlives the rest of the result.
    QList<MeshEdge> mutable_ = m.buildEdges();
    // Entry 1 starts as {0, 1}; growing it at both ends gives {8, 0, 1, 9}. Entries 0 and 2 lie on
    // either side of it and would show a write that ran over.
    mutable_[1].faces.append(9);
    mutable_[1].faces.prepend(8);
    mutable_[0].faces[0] = 7;
    QCOMPARE(mutable_[0].faces, QList<int>({7}));
    QCOMPARE(mutable_[1].faces, QList<int>({8, 0, 1, 9}));
    QCOMPARE(mutable_[2].faces, QList<int>({0}));
    // The copy holds {1}, the face of edge 1-3. It must still be usable and able to grow after the
    // list it came from is cleared.
    QList<int> survivor = mutable_[3].faces;
    mutable_.clear();
    survivor.append(5);
    QCOMPARE(survivor, QList<int>({1, 5}));
}

void TestMesh::buildEdgesSkipsBadCorners()
{
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Repeated, negative and out-of-range indices name no edge (face 1 keeps only 2-1); a
    // face running over the same edge twice is listed once on it.
    m.faces = {{0, 0, 1}, {1, -1, 2}, {2, 7}, {0, 1, 2, 1}};
    // Face 0 gives 0-1 and again 1-0, face 1 gives 2-1, face 2 gives nothing because 7 is out of
    // range, and face 3 gives both edges twice. That leaves two edges, with faces {0, 3} and {1,
    // 3}.
    const QList<MeshEdge> edges = m.buildEdges();
    QCOMPARE(edges.size(), 2);
    QCOMPARE(edges[0].a, 0);
    QCOMPARE(edges[0].b, 1);
    QCOMPARE(edges[0].faces, QList<int>({0, 3}));
    QCOMPARE(edges[1].a, 1);
    QCOMPARE(edges[1].b, 2);
    QCOMPARE(edges[1].faces, QList<int>({1, 3}));
    QCOMPARE(m.edgeCount(), 2);
    QCOMPARE(Mesh().buildEdges().size(), 0);
}

void TestMesh::buildEdgesMatchesReferenceOnRandomMeshes()
{
    // Random faces over few vertices give shared and non-manifold edges; over many vertices
    // almost every edge is new.
    QRandomGenerator rng(1234);
    // The fixed seed repeats the same meshes on every run. With 6 vertices at most 15 different
    // edges exist, so their face lists grow long; with 5000 the number of edges grows instead.
    for (const int vertexCount : {6, 40, 5000}) {
        Mesh m;
        m.positions.resize(vertexCount);
        for (int f = 0; f < 3000; ++f) {
            QList<int> face;
            // The upper bound is exclusive, so faces have one to six corners. The indices below
            // run from -2 to vertexCount + 1, which mixes in two invalid values at each end.
            const int n = rng.bounded(1, 7);
            for (int k = 0; k < n; ++k)
                face.append(rng.bounded(-2, vertexCount + 2));
            m.faces.append(face);
        }
        const QList<MeshEdge> expected = referenceEdges(m);
        QVERIFY(sameEdges(m.buildEdges(), expected));
        QCOMPARE(m.edgeCount(), int(expected.size()));
    }

    // Disjoint triangles: one edge per corner, twice what a closed mesh would have, so the
    // edge tables grow past their first size while they fill.
    Mesh soup;
    // Each triangle owns three vertices, for example 6, 7 and 8 for t = 2, so nothing is shared
    // and 1100 triangles give 3300 edges.
    for (int t = 0; t < 1100; ++t) {
        soup.positions.append({Vec3(float(t), 0, 0), Vec3(float(t), 1, 0), Vec3(float(t), 0, 1)});
        soup.faces.append({3 * t, 3 * t + 1, 3 * t + 2});
    }
    const QList<MeshEdge> soupEdges = soup.buildEdges();
    QCOMPARE(soupEdges.size(), 3300);
    QVERIFY(sameEdges(soupEdges, referenceEdges(soup)));
    QCOMPARE(soup.edgeCount(), 3300);
}

void TestMesh::fixturesEdgeCounts_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<int>("edges");
    QTest::addColumn<int>("borderEdges");
    // The seamed cube has 24 border edges because its six quads share no vertices: 6 * 4. A grid
    // of 3 has 2 * 3 * 4 = 24 edges, of which 4 * 3 = 12 lie on the outline.
    QTest::newRow("cube") << test::closedCube() << 12 << 0;
    QTest::newRow("open box") << test::openBox() << 12 << 4;
    QTest::newRow("seamed cube") << test::seamedCube() << 24 << 24;
    QTest::newRow("grid 3") << test::quadGrid(3) << 24 << 12;
    QTest::newRow("two islands") << test::twoIslands() << 8 << 8;
}

void TestMesh::fixturesEdgeCounts()
{
    QFETCH(Mesh, mesh);
    QFETCH(int, edges);
    QFETCH(int, borderEdges);
    KR_EXPECT_VALID_MESH(mesh);
    const QList<MeshEdge> list = mesh.buildEdges();
    QCOMPARE(list.size(), edges);
    QCOMPARE(mesh.edgeCount(), edges);
    int border = 0;
    for (const MeshEdge &e : list) {
        // The strict comparison checks the stored order of the ends and at the same time rules out
        // an edge from a vertex to itself.
        QVERIFY(e.a < e.b);
        // These fixtures are all manifold: an edge with one face is a border, an edge with two is
        // interior. The count below rests on that.
        QVERIFY(e.faces.size() == 1 || e.faces.size() == 2);
        border += e.faces.size() == 1 ? 1 : 0;
    }
    QCOMPARE(border, borderEdges);
}

void TestMesh::faceNormalAndCenter()
{
    const Mesh cube = test::closedCube();
    // The order follows the faces of the fixture. The cube reaches from -1 to 1 on each axis, so
    // the outward unit vector of a face is also its centre and one table serves both checks.
    const Vec3 outward[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int f = 0; f < 6; ++f) {
        KR_COMPARE_VEC3(cube.faceNormal(f), outward[f], 1e-6f);
        KR_COMPARE_VEC3(cube.faceCenter(f), outward[f], 1e-6f);
    }
    // An L shape has an inward corner where the edges turn the other way. A normal taken from that
    // corner alone would point to -Z, while the face as a whole must give +Z.
    KR_COMPARE_VEC3(test::concaveLHexagon().faceNormal(0), Vec3(0, 0, 1), 1e-6f);

    Mesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {0, 0, 2}};
    // The faces are, in order: collinear, empty, one bad index among three, bad indices only, and
    // a proper triangle as a counter-check.
    m.faces = {{0, 1, 2}, {}, {0, 9, 3}, {9, -1}, {0, 2, 3}};
    const Vec3 up(0, 1, 0);
    KR_COMPARE_VEC3(m.faceNormal(0), up, 0.0f);     // collinear: up fallback
    KR_COMPARE_VEC3(m.faceNormal(1), up, 0.0f);     // no corners
    // A face index outside the list is allowed and gives the up vector too; 5 is one past the last
    // face.
    KR_COMPARE_VEC3(m.faceNormal(-1), up, 0.0f);
    KR_COMPARE_VEC3(m.faceNormal(5), up, 0.0f);
    // (4, 0, 0) x (0, 0, 2) points down the Y axis, so this result cannot be mistaken for the
    // upward fallback.
    KR_COMPARE_VEC3(m.faceNormal(4), Vec3(0, -1, 0), 1e-6f);
    // The sum is divided by the corners that count, not by the length of the face: (0, 0, 0) and
    // (0, 0, 2) average to (0, 0, 1).
    KR_COMPARE_VEC3(m.faceCenter(2), Vec3(0, 0, 1), 0.0f);   // index 9 ignored
    // With no valid corner the centre is the zero vector, which also avoids a division by zero.
    // The empty face and the face index out of range below give the same.
    KR_COMPARE_VEC3(m.faceCenter(3), Vec3(), 0.0f);
    KR_COMPARE_VEC3(m.faceCenter(1), Vec3(), 0.0f);
    KR_COMPARE_VEC3(m.faceCenter(7), Vec3(), 0.0f);
    KR_COMPARE_VEC3(m.faceCenter(4), Vec3(4.0f / 3, 0, 2.0f / 3), 1e-6f);
}

void TestMesh::boundsAndFiniteness()
{
    // Without vertices there is no box, so bounds() is invalid, whereas hasFinitePositions() is
    // true because no position breaks the rule.
    QVERIFY(!Mesh().bounds().isValid());
    QVERIFY(Mesh().hasFinitePositions());
    Mesh m;
    m.positions = {{1, -2, 3}, {-4, 5, 0.5f}};
    QCOMPARE(m.bounds(), AABB(Vec3(-4, -2, 0.5f), Vec3(1, 5, 3)));
    QVERIFY(m.hasFinitePositions());
    m.positions.append(Vec3(0, kInf, 0));
    QVERIFY(!m.hasFinitePositions());
    // This replaces the infinite vertex, so NaN alone has to cause the second failure.
    m.positions.last() = Vec3(kNaN, 0, 0);
    QVERIFY(!m.hasFinitePositions());
}

void TestMesh::hasFaceUVs_data()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<bool>("present");
    Mesh empty;
    // Two empty lists have matching lengths, but a mesh without faces still counts as having no
    // corner UVs.
    QTest::newRow("no faces, empty lists") << empty << false;
    // The same mesh is changed from row to row and each row stores a copy of its current state, so
    // the order of these statements matters.
    Mesh m = triangleMesh();
    QTest::newRow("no corner UVs") << m << false;
    m.faceUVs = {{Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)}};
    QTest::newRow("parallel") << m << true;
    m.faceUVs[0].removeLast();
    QTest::newRow("short corner list") << m << false;
    // The first face is right again here, and only the count of the outer list differs from the
    // number of faces.
    m.faceUVs = {{Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)}, {}};
    QTest::newRow("extra face list") << m << false;
}

void TestMesh::hasFaceUVs()
{
    QFETCH(Mesh, mesh);
    QFETCH(bool, present);
    QCOMPARE(mesh.hasFaceUVs(), present);
}

void TestMesh::triangleCountAndTopology()
{
    Mesh m;
    m.faces = {{0, 1, 2, 3, 4}, {0, 1, 2}, {0, 1}, {0}, {}};
    // A face with n corners counts as n - 2 triangles and never less than zero: 3 + 1 + 0 + 0 + 0
    // = 4.
    QCOMPARE(m.triangleCount(), 4);
    QCOMPARE(test::closedCube().triangleCount(), 12);

    Mesh moved = test::closedCube();
    // Moving a vertex does not change the topology, because only the face indices are compared.
    moved.positions[0] = Vec3(9, 9, 9);
    QVERIFY(moved.sameTopology(test::closedCube()));
    Mesh rewired = test::closedCube();
    // The number of faces stays at six. Different corner indices in one face are enough to make
    // the topology differ.
    rewired.faces[5] = {5, 4, 0, 1};
    QVERIFY(!rewired.sameTopology(test::closedCube()));
    QVERIFY(!test::openBox().sameTopology(test::closedCube()));
}

void TestMesh::recomputeNormalsIsAreaWeighted()
{
    // A flat square wound counter-clockwise seen from +Y, plus one unused vertex.
    Mesh square;
    square.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {5, 5, 5}};
    square.faces = {{0, 1, 2, 3}};
    // One normal for five vertices: the list must be resized to fit the positions, not just
    // refilled.
    square.normals = {{1, 0, 0}};
    square.recomputeNormals();
    QCOMPARE(square.normals.size(), 5);
    // The unused vertex has no face to take a normal from and gets the up vector, which here
    // equals the normal of the square, so one loop covers all five.
    for (const Vec3 &n : square.normals)
        KR_COMPARE_VEC3(n, Vec3(0, 1, 0), 0.0f);

    // A 2x2 quad facing +Z and a 1x2 quad facing +X share the edge x = 2: the shared vertices
    // get twice the areas, (2 * 2) * X + (2 * 4) * Z, normalised.
    Mesh bent;
    bent.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, -1}, {2, 2, -1}};
    bent.faces = {{0, 1, 2, 3}, {1, 4, 5, 2}};
    bent.recomputeNormals();
    // The result is about (0.447, 0, 0.894). Averaging the two unit normals without the areas
    // would give equal x and z and fail the tolerance.
    const Vec3 shared = Vec3(4, 0, 8).normalized();
    KR_COMPARE_VEC3(bent.normals[1], shared, 1e-6f);
    KR_COMPARE_VEC3(bent.normals[2], shared, 1e-6f);
    KR_COMPARE_VEC3(bent.normals[0], Vec3(0, 0, 1), 1e-6f);
    KR_COMPARE_VEC3(bent.normals[4], Vec3(1, 0, 0), 1e-6f);
}

void TestMesh::recomputeNormalsStopsWhenCancelled()
{
    // 100 × 100 quads: the query is asked inside the loops, not only before or after them.
    Mesh grid = test::quadGrid(100);
    grid.positions[5].y = 0.5f;   // something to compute
    Mesh plain = grid;
    plain.recomputeNormals();

    int polls = 0;
    Mesh asked = grid;
    // The counter never drops below zero, so this query counts its calls without cancelling. A run
    // that finishes returns true.
    QVERIFY(asked.recomputeNormals([&polls] { return ++polls < 0; }));
    QVERIFY2(polls >= 4, qPrintable(QString::number(polls)));
    QCOMPARE(asked.normals, plain.normals);
    // An empty std::function means the run cannot be cancelled. Calling one would throw
    // std::bad_function_call, so it has to be tested for first.
    QVERIFY(grid.recomputeNormals(std::function<bool()>()));
    QCOMPARE(grid.normals, plain.normals);

    // Cancels once at the very first query and once at the last one counted above. Even a cancel
    // on the final query must be reported as false.
    for (const int stopAt : {1, polls}) {
        int count = 0;
        Mesh stopped = test::quadGrid(100);
        QVERIFY(!stopped.recomputeNormals([&count, stopAt] { return ++count >= stopAt; }));
        // Equality shows that the query is not asked again once it has answered true.
        QCOMPARE(count, stopAt);
        // After a cancel the normals may be incomplete, but the list still has one entry per
        // vertex.
        QCOMPARE(stopped.normals.size(), stopped.positions.size());
    }
}

void TestMesh::ensureHelpers()
{
    Mesh m = triangleMesh();
    // A vector of this length cannot come out of a recompute, so finding it again proves that the
    // list was left alone.
    m.normals[0] = Vec3(7, 7, 7);
    m.ensureNormals();   // parallel already: kept as is
    KR_COMPARE_VEC3(m.normals[0], Vec3(7, 7, 7), 0.0f);
    // Two normals for three vertices no longer fit, and the whole list is rebuilt, including the
    // marked entry 0.
    m.normals.removeLast();
    m.ensureNormals();
    KR_COMPARE_VEC3(m.normals[0], Vec3(0, 0, 1), 0.0f);

    m.faces = {{0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
    m.faceMaterials = {4};
    // The argument is only the filler for missing entries: {4} grows to {4, 2, 2}, and the
    // existing 4 stays.
    m.ensureFaceMaterials(2);
    QCOMPARE(m.faceMaterials, QList<int>({4, 2, 2}));
    m.faces.removeLast();
    // Three materials for two faces are cut from the end. The 9 is not used because nothing is
    // missing.
    m.ensureFaceMaterials(9);
    QCOMPARE(m.faceMaterials, QList<int>({4, 2}));

    m.clear();
    QVERIFY(m.positions.isEmpty() && m.normals.isEmpty() && m.uvs.isEmpty());
    QVERIFY(m.faces.isEmpty() && m.faceMaterials.isEmpty() && m.faceUVs.isEmpty());
}

void TestMesh::ensureFaceUVsFromVertexUVs()
{
    Mesh m = triangleMesh();
    // Index 5 in the second face has no per-vertex UV. Its corner gets (0, 0), so the corner list
    // keeps the length of the face.
    m.faces = {{0, 1, 2}, {2, 1, 5}};
    m.uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    m.ensureFaceUVsFromVertexUVs();
    QCOMPARE(m.faceUVs.size(), 2);
    QCOMPARE(m.faceUVs[0], QList<Vec2>({{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}}));
    QCOMPARE(m.faceUVs[1], QList<Vec2>({{0.5f, 0.6f}, {0.3f, 0.4f}, {0, 0}}));

    // Present corner UVs are kept; without per-vertex UVs nothing happens.
    m.uvs[0] = Vec2(9, 9);
    m.ensureFaceUVsFromVertexUVs();
    QCOMPARE(m.faceUVs[0][0], Vec2(0.1f, 0.2f));
    Mesh bare = triangleMesh();
    // One UV for three vertices does not count as per-vertex UVs, so no corner lists are made from
    // it.
    bare.uvs = {{1, 1}};
    bare.ensureFaceUVsFromVertexUVs();
    QVERIFY(bare.faceUVs.isEmpty());
}

void TestMesh::compactVertices()
{
    // Last vertex unused: every index keeps its number.
    Mesh tail = triangleMesh();
    tail.positions.append(Vec3(5, 5, 5));
    tail.normals.append(Vec3(1, 0, 0));
    // All per-vertex lists have four entries here, so each must lose the same last one as the
    // positions do.
    tail.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    tail.compactVertices();
    QCOMPARE(tail.positions.size(), 3);
    QCOMPARE(tail.faces[0], QList<int>({0, 1, 2}));
    QCOMPARE(tail.uvs, QList<Vec2>({{0, 0}, {1, 0}, {0, 1}}));
    QCOMPARE(tail.normals.size(), 3);

    // First vertex unused: every index shifts down by one; parallel lists follow, a list that
    // was not parallel is dropped (UVs) or recomputed (normals); out-of-range indices stay.
    Mesh head;
    head.positions = {{9, 9, 9}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    head.normals = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    head.uvs = {{0, 0}};
    head.faces = {{1, 2, 3}, {3, 2, 4, 17}};
    head.faceMaterials = {3, 1};
    // Corner UVs belong to faces, not vertices, so compacting leaves them alone, even the empty
    // list of the second face.
    head.faceUVs = {{{0, 0}, {1, 0}, {0, 1}}, {}};
    head.compactVertices();
    QCOMPARE(head.positions, QList<Vec3>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    QCOMPARE(head.faces, QList<QList<int>>({{0, 1, 2}, {2, 1, 3, 17}}));
    QCOMPARE(head.normals, QList<Vec3>({{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}}));
    QVERIFY(head.uvs.isEmpty());
    QCOMPARE(head.faceMaterials, QList<int>({3, 1}));
    QCOMPARE(head.faceUVs.size(), 2);

    Mesh unparallel = triangleMesh();
    // The mesh now has three normals for four vertices, so the normals cannot be carried along by
    // index and are computed afresh.
    unparallel.positions.prepend(Vec3(4, 4, 4));
    unparallel.faces = {{1, 2, 3}};
    unparallel.compactVertices();   // 4 normals for 3 positions before: recomputed
    QCOMPARE(unparallel.normals, QList<Vec3>({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));

    // Compacting a copy leaves the mesh it was copied from alone.
    Mesh original = head;
    original.positions.prepend(Vec3(7, 7, 7));
    original.normals.prepend(Vec3(0, 1, 0));
    for (QList<int> &face : original.faces)
        for (int &i : face)
            i += i < 4 ? 1 : 0;   // the out-of-range 17 stays as it is
    // Qt lists share their storage until one of them is written. An in-place change to copy that
    // skipped the detach would show up in original as well.
    const Mesh keep = original;
    Mesh copy = original;
    copy.compactVertices();
    QCOMPARE(copy.positions, head.positions);
    QCOMPARE(copy.faces, head.faces);
    QCOMPARE(original.positions, keep.positions);
    QCOMPARE(original.positions.size(), 5);
    QCOMPARE(original.faces[0], QList<int>({1, 2, 3}));

    Mesh all = triangleMesh();
    all.uvs = {{1, 1}};
    // constData() does not detach, so an equal pointer afterwards means the positions were not
    // moved to new storage.
    const Vec3 *before = all.positions.constData();
    all.compactVertices();   // nothing to drop: positions untouched, stray UVs dropped
    QCOMPARE(all.positions.constData(), before);
    QVERIFY(all.uvs.isEmpty());
}

void TestMesh::validateAndRepair_data()
{
    // The faceUVsKept column matters only for rows that start with corner UVs; the others have
    // nothing to keep and say false.
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QList<QList<int>>>("faces");
    QTest::addColumn<QList<int>>("materials");
    QTest::addColumn<bool>("faceUVsKept");

    // The test puts this text into the report before the call. A row that expects it asserts that
    // a repair without notes does not write to the report at all, not even an empty string.
    const QString untouched = QStringLiteral("(untouched)");
    const QList<Vec2> cornerUVs = {{0, 0}, {1, 0}, {0, 1}};
    Mesh m;

    m = triangleMesh();
    // The second 1 repeats its neighbour and the final 0 repeats the first corner across the wrap,
    // which leaves {0, 1, 2}.
    m.faces = {{0, 1, 1, 2, 0}};
    QTest::newRow("repeats dropped silently") << m << untouched << QList<QList<int>>{{0, 1, 2}}
                                              << QList<int>{0} << false;
    m = triangleMesh();
    // Dropping index 5 leaves one corner, so the face goes as well. Each step adds its own note,
    // and the material entry leaves with the face.
    m.faces = {{0, 5}};
    QTest::newRow("out of range then degenerate")
        << m << QStringLiteral("忽略越界面索引；移除非面") << QList<QList<int>>{} << QList<int>{}
        << false;
    m = triangleMesh();
    m.faces = {{0, 1, 0}};
    QTest::newRow("closing repeat leaves two") << m << QStringLiteral("移除非面")
                                               << QList<QList<int>>{} << QList<int>{} << false;
    m = triangleMesh();
    // Each bad vertex adds its own note. The normals appended next keep that list parallel, so no
    // note about normals joins them.
    m.positions.append({Vec3(kNaN, 0, 0), Vec3(0, -kInf, 0)});
    m.normals.append({Vec3(), Vec3()});
    QTest::newRow("two non-finite vertices")
        << m << QStringLiteral("非有限顶点坐标已置零；非有限顶点坐标已置零")
        << QList<QList<int>>{{0, 1, 2}} << QList<int>{0} << false;
    m = triangleMesh();
    m.normals.clear();
    // Corner UVs depend on faces and materials, so rebuilding the normals does not cost the mesh
    // its corner UVs.
    m.faceUVs = {cornerUVs};
    QTest::newRow("normal count") << m << QStringLiteral("法线数量不匹配，已重算")
                                  << QList<QList<int>>{{0, 1, 2}} << QList<int>{0} << true;
    m = triangleMesh();
    m.uvs = {{0, 0}};
    QTest::newRow("uv count") << m << QStringLiteral("UV 数量不匹配，已清空")
                              << QList<QList<int>>{{0, 1, 2}} << QList<int>{0} << false;
    m = triangleMesh();
    m.faceUVs = {{{0, 0}}};
    QTest::newRow("corner uv count") << m << QStringLiteral("逐角 UV 数量不匹配，已清空")
                                     << QList<QList<int>>{{0, 1, 2}} << QList<int>{0} << false;
    m = triangleMesh();
    // The single material is padded with 0 for the second face. That change clears the corner UVs
    // even though they fit the faces, and nothing is reported.
    m.faces.append({2, 1, 0});
    m.faceUVs = {cornerUVs, cornerUVs};
    QTest::newRow("short materials padded, corner UVs cleared")
        << m << untouched << QList<QList<int>>{{0, 1, 2}, {2, 1, 0}} << QList<int>{0, 0} << false;
    m = triangleMesh();
    // A negative material becomes 0. As with padding, this silent change to the materials also
    // clears the corner UVs.
    m.faceMaterials = {-3};
    m.faceUVs = {cornerUVs};
    QTest::newRow("negative material raised")
        << m << untouched << QList<QList<int>>{{0, 1, 2}} << QList<int>{0} << false;
    m = triangleMesh();
    m.faceMaterials = {2, 5};
    QTest::newRow("long materials truncated")
        << m << untouched << QList<QList<int>>{{0, 1, 2}} << QList<int>{2} << false;

    // Every rule at once: the notes come in rule order, the face notes in face order.
    m = triangleMesh();
    m.positions.append(Vec3(kNaN, 1, 1));
    m.uvs = {{0, 0}};
    m.faceUVs = {cornerUVs, cornerUVs};
    // Face 0 loses -1 and becomes {0, 1, 2}, face 1 shrinks to one corner and is removed, and face
    // 2 stays because vertex 3 exists. Materials {4, 5, -1} lose the 5 with face 1, and -1 becomes
    // 0, giving {4, 0}.
    m.faces = {{0, -1, 1, 2}, {1, 1}, {3, 2, 1}};
    m.faceMaterials = {4, 5, -1};
    QTest::newRow("all rules in order")
        << m
        << QStringLiteral("非有限顶点坐标已置零；法线数量不匹配，已重算；UV 数量不匹配，已清空；"
                          "逐角 UV 数量不匹配，已清空；忽略越界面索引；移除非面")
        << QList<QList<int>>{{0, 1, 2}, {3, 2, 1}} << QList<int>{4, 0} << false;
}

void TestMesh::validateAndRepair()
{
    QFETCH(Mesh, mesh);
    QFETCH(QString, report);
    QFETCH(QList<QList<int>>, faces);
    QFETCH(QList<int>, materials);
    QFETCH(bool, faceUVsKept);

    QString text = QStringLiteral("(untouched)");
    // Read before the repair, since the repair may clear the list that the later check depends on.
    const bool hadFaceUVs = !mesh.faceUVs.isEmpty();
    mesh.validateAndRepair(&text);
    QCOMPARE(text, report);
    QCOMPARE(mesh.faces, faces);
    QCOMPARE(mesh.faceMaterials, materials);
    QCOMPARE(!mesh.faceUVs.isEmpty(), hadFaceUVs && faceUVsKept);
    KR_EXPECT_VALID_MESH(mesh);
    for (const Vec3 &p : mesh.positions)
        QVERIFY(p.isFinite());

    // Repairing twice changes nothing more and reports nothing.
    const Mesh once = mesh;
    QString second;
    mesh.validateAndRepair(&second);
    QVERIFY(second.isEmpty());
    QCOMPARE(mesh.positions, once.positions);
    QCOMPARE(mesh.faces, once.faces);
    // The notes are optional, so the repair must not write through the pointer without testing it.
    mesh.validateAndRepair(nullptr);   // a null report is allowed
}

void TestMesh::validateKeepsOnlyTwentyNotes()
{
    Mesh m = triangleMesh();
    QList<int> face = {0, 1, 2};
    // Adds 100 to 124, all far outside the three vertices, so the repair has 25 reasons for a
    // note.
    for (int k = 0; k < 25; ++k)
        face.append(100 + k);
    m.faces = {face};
    QString report;
    m.validateAndRepair(&report);
    // Notes are joined by a full-width semicolon. The limit applies to the notes only: all 25 bad
    // corners are still removed from the face.
    const QStringList notes = report.split(QStringLiteral("；"));
    QCOMPARE(notes.size(), 20);
    for (const QString &note : notes)
        QCOMPARE(note, QStringLiteral("忽略越界面索引"));
    QCOMPARE(m.faces[0], QList<int>({0, 1, 2}));
}

void TestMesh::validateLeavesCleanMeshUntouched()
{
    Mesh m = test::closedCube();
    // One UV per vertex for the eight corners. Each list has to be parallel here, or the repair
    // would have a reason to write.
    m.uvs = QList<Vec2>(8, Vec2(0.5f, 0.5f));
    m.faceMaterials = {0, 1, 2, 0, 1, 2};
    for (const QList<int> &face : m.faces)
        m.faceUVs.append(QList<Vec2>(face.size(), Vec2(0.25f, 0.75f)));
    // The copy shares its storage with m until one side writes. Even a non-const access inside the
    // repair would detach a list and change its address.
    const Mesh before = m;
    QString report = QStringLiteral("keep");
    m.validateAndRepair(&report);
    QCOMPARE(report, QStringLiteral("keep"));
    // Same contents, and still sharing the same storage: nothing was copied or rewritten.
    QCOMPARE(m.positions.constData(), before.positions.constData());
    QCOMPARE(m.normals.constData(), before.normals.constData());
    QCOMPARE(m.uvs.constData(), before.uvs.constData());
    QCOMPARE(m.faces.constData(), before.faces.constData());
    QCOMPARE(m.faceMaterials.constData(), before.faceMaterials.constData());
    QCOMPARE(m.faceUVs.constData(), before.faceUVs.constData());
    QCOMPARE(m.positions, before.positions);
    QCOMPARE(m.faces, before.faces);
    QCOMPARE(m.faceMaterials, before.faceMaterials);
    QCOMPARE(m.faceUVs, before.faceUVs);
}

void TestMesh::validateKeepsCornerUVsWhenFacesAndMaterialsSurvive()
{
    // A face loses a corner but the face count and materials stay: the corner UVs are kept,
    // no longer parallel, so hasFaceUVs() reports false.
    Mesh m = triangleMesh();
    m.faces = {{0, 1, 2, 2}};
    m.faceUVs = {{{0, 0}, {1, 0}, {0, 1}, {0, 1}}};
    QString report;
    m.validateAndRepair(&report);
    QVERIFY(report.isEmpty());
    QCOMPARE(m.faces[0], QList<int>({0, 1, 2}));
    QCOMPARE(m.faceUVs.size(), 1);
    QVERIFY(!m.hasFaceUVs());
}

void TestMesh::removeDegenerateFaces()
{
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    // Faces 0 and 4 lie on the X axis and go, as does {1, 1}. Face 1 first loses the repeated 3
    // and the invalid 9, and face 3 its closing 0, so both survive as triangles.
    m.faces = {{0, 1, 2}, {0, 1, 3, 3, 9}, {1, 1}, {0, 3, 1, 0}, {2, 1, 0, 1}};
    // Three materials for five faces are treated as {1, -2, 3, 0, 0}. Faces 1 and 3 survive, which
    // gives {-2, 0}.
    m.faceMaterials = {1, -2, 3};
    m.faceUVs = {{}};
    m.removeDegenerateFaces();
    // Collinear and two-corner faces go; a negative material is not clamped here.
    QCOMPARE(m.faces, QList<QList<int>>({{0, 1, 3}, {0, 3, 1}}));
    QCOMPARE(m.faceMaterials, QList<int>({-2, 0}));
    QVERIFY(m.faceUVs.isEmpty());
}

void TestMesh::recomputeUVFromPlanar()
{
    Mesh m;
    m.positions = {{1, 2, 3}, {-4, 5, -6}};
    m.uvs = {{9, 9}, {9, 9}, {9, 9}};
    // The argument names the axis that is dropped: 0 keeps (z, y), 1 keeps (x, z) and 2 keeps (x,
    // y). Coordinates are taken over unscaled, and the three old UVs shrink to one per vertex.
    m.recomputeUVFromPlanar(0);
    QCOMPARE(m.uvs, QList<Vec2>({{3, 2}, {-6, 5}}));
    m.recomputeUVFromPlanar(1);
    QCOMPARE(m.uvs, QList<Vec2>({{1, 3}, {-4, -6}}));
    m.recomputeUVFromPlanar(2);
    QCOMPARE(m.uvs, QList<Vec2>({{1, 2}, {-4, 5}}));
}

void TestMesh::fromTriangles()
{
    const QList<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // Entries that do not have exactly three corners are skipped; the quad is not split. The last
    // argument becomes the material of each face that is kept.
    const Mesh m = Mesh::fromTriangles(positions, {{0, 1, 2}, {1, 3}, {1, 3, 2}, {0, 1, 2, 3}}, 4);
    QCOMPARE(m.positions, positions);
    QCOMPARE(m.faces, QList<QList<int>>({{0, 1, 2}, {1, 3, 2}}));
    QCOMPARE(m.faceMaterials, QList<int>({4, 4}));
    QCOMPARE(m.normals, QList<Vec3>(4, Vec3(0, 0, 1)));
    QVERIFY(m.uvs.isEmpty() && m.faceUVs.isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included afterwards
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMesh)
#include "tst_mesh.moc"

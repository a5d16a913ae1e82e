// The node tree, ids and names, queries, materials, whole-scene operations, revisions and
// the order of the change signals.
#include "common/SceneDump.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "scene/Scene.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts heap allocations so a test can prove that a query does not allocate.
namespace {
// Constant-initialised, so it can already count allocations made by static constructors before
// main. Atomic because operator new may be called from several threads at once.
std::atomic<long> g_allocations{0};
}

// Replaces the global operator new of the test program, so each ordinary new expression that
// reaches it adds one to the counter. It counts calls, not bytes, and memory taken directly from
// malloc does not pass through here.
void *operator new(std::size_t size)
{
    ++g_allocations;
    // malloc(0) may return null, which would look like a failed allocation. Operator new must
    // return a non-null pointer even for size 0, so one byte is requested instead.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    // The plain form of operator new may not report failure by returning null; callers use the
    // result unchecked.
    throw std::bad_alloc();
}
// The array form goes straight to malloc and does its own counting. Forwarding to the scalar form
// while also counting here would record one array allocation twice.
void *operator new[](std::size_t size)
{
    ++g_allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the replaced operators comes from malloc, so the deletes must be replaced with them
// and hand it back to free. Freeing null is a no-op, as delete requires.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
// Compilers with sized deallocation call these overloads. The size is unused because free finds it
// by itself.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

using namespace kr;

namespace {

// A cube with equal edges centred on the origin. The default edge of 2 puts the corners at -1 and
// +1, and the bounds and ground checks further down are worked out from that. It has 8 positions
// and 6 faces.
Mesh cube(float size = 2.0f)
{
    CubeParams params;
    params.sizeX = params.sizeY = params.sizeZ = size;
    return makeCube(params);
}

// A mesh node that owns no face: never counted as an object.
Mesh pointsOnly()
{
    Mesh mesh;
    mesh.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0)};
    return mesh;
}

// Finds a node by id, not by pointer, and returns -1 when it is absent, so a node missing from the
// list cannot match an expected position of 0 or more.
int indexIn(const QList<SceneNodePtr> &list, const QString &id)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i)->id == id)
            return i;
    return -1;
}

// Keeps the order of the list, so comparing the result checks the traversal order as well as the
// membership.
QStringList ids(const QList<SceneNodePtr> &list)
{
    QStringList result;
    for (const SceneNodePtr &n : list)
        result.append(n->id);
    return result;
}

// Left fold of local matrices from the root down, the definition of a world matrix.
Mat4 naiveWorld(const Scene &scene, const QString &id)
{
    const SceneNodePtr n = scene.node(id);
    if (!n)
        return Mat4();
    // The root's matrix is returned as it is, without a multiplication by the identity, so that
    // the bits stay comparable.
    if (n->parentId.isEmpty())
        return n->transform.matrix();
    // The recursion finishes the ancestors first, which groups the product as ((root * a) * b) *
    // c. Float multiplication is not associative, so another grouping could round differently and
    // fail the bitwise comparison. The parent links must not form a loop, or this would not end.
    return naiveWorld(scene, n->parentId) * n->transform.matrix();
}

// Exact comparison with no tolerance: even 0.0 and -0.0 count as different. This is stricter than
// comparing the floats with ==.
bool bitwiseEqual(const Mat4 &a, const Mat4 &b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot ending in _data first to
// fill the table for the test of the same name. Each test builds its own Scene, so the tests share
// no state apart from the allocation counter.
class TestSceneGraph : public QObject
{
    Q_OBJECT

private slots:
    void newIdHasPrefixAndTwelveUuidCharacters();
    void uniqueNodeName_data();
    void uniqueNodeName();
    void makeMeshNodePreparesTheMesh();
    void addNodeRules_data();
    void addNodeRules();
    void addNodeRegistersTheSubtreeAndKeepsIdsUnique();
    void reparentRules_data();
    void reparentRules();
    void detachPrunesRegistryAndSelection();
    void detachingTheActiveNodeSignalsStructureBeforeSelection();
    void revisionAndSignalOrder_data();
    void revisionAndSignalOrder();
    void treeQueries();
    void worldMatrixAppliesChildFirst();
    void worldMatrixOfDeepChainMatchesDefinitionWithoutAllocating();
    void statsAndBounds();
    void ensureMaterialsNamesAndHues();
    void removeMaterialRenumbersFaces();
    void materialListFunctions();
    void setMaterialsForLoadClampsFaces();
    void clearAllAndDefaultScene();
    void adoptFromSharesNodesAndKeepsIdentity();
    void cloneDetachedIsDeepAndEqual();
};

void TestSceneGraph::newIdHasPrefixAndTwelveUuidCharacters()
{
    Scene scene;
    // Five characters for "mesh_" and twelve for the rest, for example "mesh_1a2b3c4d-5e6", give
    // the length of 17 checked below. The hyphen is one of the twelve.
    const QRegularExpression form(QStringLiteral("^mesh_[0-9a-f]{8}-[0-9a-f]{3}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        // The ids are not put into the scene, so they have to differ without the registry knowing
        // the earlier ones.
        const QString id = scene.newId(QStringLiteral("mesh"));
        QCOMPARE(id.size(), 17);
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // A set drops duplicates, so 200 entries mean that no id came up twice.
    QCOMPARE(seen.size(), 200);
    QVERIFY(scene.newId(QStringLiteral("mat")).startsWith(QStringLiteral("mat_")));
}

// The rows fix the naming rule: the base is trimmed, returned unchanged if it is free, and
// otherwise gets a space and the smallest free number from 2 upward.
void TestSceneGraph::uniqueNodeName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free name") << QStringList{"球体"} << "立方体" << "立方体";
    // Trimming comes first, giving "立方体". That name and number 2 are taken, so the answer is 3.
    QTest::newRow("taken twice, blanks around")
        << QStringList{"立方体", "立方体 2"} << "  立方体 \t" << "立方体 3";
    // The smallest free number wins, not the highest plus one: with "A" and "A 3" present the
    // result is "A 2".
    QTest::newRow("gap is reused") << QStringList{"A", "A 3"} << "A" << "A 2";
    // A name occupies number 2 only if it reads exactly "A 2". A leading zero, a suffix, a missing
    // or doubled space and a longer base do not count, so 2 is still free here.
    QTest::newRow("only exact numbers count")
        << QStringList{"A", "A 02", "A 2x", "A2", "A  2", "AB 2", "A 3"} << "A" << "A 2";
    // The large number neither moves the search upward nor blocks it; "A" and "A 2" are taken, so
    // 3 is next.
    QTest::newRow("number beyond the range ignored")
        << QStringList{"A 100000", "A", "A 2"} << "A" << "A 3";
    // A base that is empty after trimming is replaced by the fallback name, which then follows the
    // same numbering, as the next row shows.
    QTest::newRow("all blank") << QStringList{} << "   " << "对象";
    QTest::newRow("blank, fallback taken") << QStringList{"对象"} << "" << "对象 2";
    QTest::newRow("case-sensitive") << QStringList{"Cube"} << "cube" << "cube";
    // The base contains text that QString::arg would take for a placeholder. It has to come
    // through literally, with the number added after it.
    QTest::newRow("placeholder characters kept") << QStringList{"a%1"} << "a%1" << "a%1 2";
}

void TestSceneGraph::uniqueNodeName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, base);
    QFETCH(QString, expected);

    Scene scene;
    for (const QString &name : existing) {
        // Names are set directly so that duplicates in the table stay exact.
        SceneNodePtr n = scene.createGroup(QStringLiteral("tmp"), QString());
        // The write goes through the shared pointer to the node already in the scene, so
        // uniqueNodeName has to look at the current names of the nodes.
        n->name = name;
    }
    QCOMPARE(scene.uniqueNodeName(base), expected);
}

void TestSceneGraph::makeMeshNodePreparesTheMesh()
{
    Scene scene;
    // Three materials make 0 to 2 the valid face indices, which sets the upper limit for the
    // clamping below.
    scene.ensureMaterials(3);
    Mesh mesh = cube();
    // Starting without normals shows that makeMeshNode computes them; otherwise the size check
    // below could pass on the cube's own normals.
    mesh.normals.clear();
    mesh.faceMaterials = {-4, 1, 2, 7};  // short and out of range
    const SceneNodePtr n = scene.makeMeshNode(QStringLiteral(" 盒 "), mesh, QStringLiteral("p"));
    // The cube has six faces but the list held four entries. -4 is raised to 0, 1 and 2 stay, 7 is
    // lowered to the last material 2, and the two missing entries are filled with 0.
    QCOMPARE(n->mesh.faceMaterials, QList<int>({0, 1, 2, 2, 0, 0}));
    QCOMPARE(n->mesh.normals.size(), n->mesh.positions.size());
    QCOMPARE(n->name, QStringLiteral("盒"));
    QCOMPARE(n->kind, NodeKind::Mesh);
    // The parent id is stored as given, although no node "p" exists. Checking the parent is left
    // to addNode.
    QCOMPARE(n->parentId, QStringLiteral("p"));
    QVERIFY(n->id.startsWith(QStringLiteral("mesh_")));
    QVERIFY(!scene.node(n->id));  // built, not inserted
    // Transparent black is a valid colour and does not compare equal to a default-constructed
    // QColor, which is invalid.
    QCOMPARE(n->color, QColor(0, 0, 0, 0));
    QCOMPARE(n->revision, quint64(1));
    QCOMPARE(n->meshRevision, quint64(1));

    // An empty name takes the same fallback as in uniqueNodeName, and the id prefix follows the
    // kind of node.
    const SceneNodePtr g = scene.makeGroup(QString(), QString());
    QVERIFY(g->id.startsWith(QStringLiteral("group_")));
    QCOMPARE(g->kind, NodeKind::Group);
    QCOMPARE(g->name, QStringLiteral("对象"));
}

// Fixture for the tree rules: roots [group G (children [a, b]), mesh M].
enum class AddCase {
    UnderMesh,
    UnderOwnDescendant,
    DuplicateId,
    UnregisteredParent,
    ParentIsOwnId,
    IndexZero,
    IndexBeyondEnd,
    NegativeIndex,
};
// Lets the enum be stored in a QVariant, which addColumn and QFETCH need. The rows carry an enum
// because the real ids exist only once the test has built its scene.
Q_DECLARE_METATYPE(AddCase)

void TestSceneGraph::addNodeRules_data()
{
    // The values streamed into each row must follow these columns in order and type. expectedIndex
    // is a position among the roots if atRoot is true, and among the children of G otherwise.
    QTest::addColumn<AddCase>("which");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<bool>("atRoot");
    QTest::addColumn<int>("expectedIndex");

    // The roots are [G, M] and the children of G are [a, b], so in both lists index 2 means
    // appended at the end.
    QTest::newRow("under a mesh goes to the root") << AddCase::UnderMesh << true << true << 2;
    // Inserting the group below its own descendant would close a loop, so the node lands at the
    // root instead of being refused.
    QTest::newRow("group under its own descendant goes to the root")
        << AddCase::UnderOwnDescendant << true << true << 2;
    // Only the id is changed; the requested parent G is still honoured.
    QTest::newRow("duplicate id gets a fresh id") << AddCase::DuplicateId << true << false << 2;
    QTest::newRow("unregistered parent goes to the root")
        << AddCase::UnregisteredParent << true << true << 2;
    // The one refused row. The test returns before it looks at a position, so -1 is not compared
    // with anything.
    QTest::newRow("parent equal to own id is refused")
        << AddCase::ParentIsOwnId << false << false << -1;
    QTest::newRow("index 0 inserts first") << AddCase::IndexZero << true << false << 0;
    QTest::newRow("index beyond the end appends") << AddCase::IndexBeyondEnd << true << false << 2;
    QTest::newRow("negative index appends") << AddCase::NegativeIndex << true << false << 2;
}

void TestSceneGraph::addNodeRules()
{
    QFETCH(AddCase, which);
    QFETCH(bool, inserted);
    QFETCH(bool, atRoot);
    QFETCH(int, expectedIndex);

    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), g->id);
    scene.createMeshNode(QStringLiteral("b"), cube(), g->id);
    const SceneNodePtr m = scene.createMeshNode(QStringLiteral("M"), cube(), QString());

    // makeGroup builds the node without inserting it, so the addNode call under test is the first
    // to place it in the tree.
    SceneNodePtr node = scene.makeGroup(QStringLiteral("new"), QString());
    // The defaults are a valid parent and an append. Each case changes just the input it is about,
    // which ties a failing row to a single rule.
    QString parentId = g->id;
    int index = -1;
    switch (which) {
    case AddCase::UnderMesh:
        parentId = m->id;
        break;
    case AddCase::UnderOwnDescendant: {
        // The new group already holds a group that the caller names as parent.
        const SceneNodePtr inner = scene.makeGroup(QStringLiteral("inner"), QString());
        node->children.append(inner);
        // Without this registration the parent id would be unknown and the case would merely
        // repeat the unregistered-parent row.
        scene.registerSubtree(inner);  // a registered id inside the node's subtree
        parentId = inner->id;
        break;
    }
    case AddCase::DuplicateId:
        node->id = a->id;
        break;
    case AddCase::UnregisteredParent:
        parentId = QStringLiteral("group_missing");
        break;
    case AddCase::ParentIsOwnId:
        parentId = node->id;
        break;
    case AddCase::IndexZero:
        index = 0;
        break;
    case AddCase::IndexBeyondEnd:
        index = 99;
        break;
    case AddCase::NegativeIndex:
        index = -7;
        break;
    }

    // Taken after the fixture and after registerSubtree, so that the difference below belongs to
    // addNode alone.
    const quint64 revisionBefore = scene.revision();
    kr::test::SceneSignalLog log(scene);
    scene.addNode(node, parentId, index);

    // A refusal must leave no trace: no registry entry, no signal and no new revision.
    if (!inserted) {
        QVERIFY(!scene.node(node->id));
        QCOMPARE(log.joined(), QString());
        QCOMPARE(scene.revision(), revisionBefore);
        return;
    }
    // One insertion gives one revision signal and then one structure signal, whether the node went
    // where it was asked to or fell back to the root.
    QCOMPARE(log.joined(), QStringLiteral("revision,structure"));
    QCOMPARE(scene.revision(), revisionBefore + 1);
    // Compares pointers. In the duplicate-id case addNode has rewritten node->id in place, and the
    // lookup must find the node under its new id.
    QCOMPARE(scene.node(node->id), node);
    QVERIFY(node->id != a->id);
    if (atRoot) {
        // The stored parent id follows the place where the node ended up, not the parent that was
        // asked for.
        QCOMPARE(node->parentId, QString());
        QCOMPARE(indexIn(scene.roots(), node->id), expectedIndex);
    } else {
        QCOMPARE(node->parentId, g->id);
        QCOMPARE(indexIn(g->children, node->id), expectedIndex);
    }
    KR_EXPECT_SCENE_INVARIANTS(scene);
}

void TestSceneGraph::addNodeRegistersTheSubtreeAndKeepsIdsUnique()
{
    Scene scene;
    const SceneNodePtr existing = scene.createGroup(QStringLiteral("E"), QString());

    // A detached subtree whose child reuses a registered id and has a stale parent id.
    SceneNodePtr top = scene.makeGroup(QStringLiteral("T"), QString());
    SceneNodePtr child = scene.makeMeshNode(QStringLiteral("c"), cube(), QStringLiteral("stale"));
    child->id = existing->id;
    SceneNodePtr grandChild = scene.makeGroup(QStringLiteral("gc"), QString());
    // The children lists are filled directly, which leaves the parent ids of these nodes empty or
    // stale. addNode has to set them at each depth.
    top->children = {child};
    SceneNodePtr middle = scene.makeGroup(QStringLiteral("m"), QString());
    middle->children = {grandChild};
    top->children.append(middle);

    scene.addNode(top, QString(), -1);
    QCOMPARE(child->parentId, top->id);
    QCOMPARE(grandChild->parentId, middle->id);
    // The node already registered keeps its id and the newcomer gets a new one, so ids held
    // elsewhere still lead to the same object.
    QVERIFY(child->id != existing->id);
    QCOMPARE(scene.node(existing->id), existing);
    // E, T, c, m and gc: the descendants are registered together with the top node.
    QCOMPARE(scene.registry().size(), 5);
    KR_EXPECT_SCENE_INVARIANTS(scene);

    // The very same object again must not appear twice in the tree.
    kr::test::SceneSignalLog log(scene);
    // An id clash with the very same object is not treated like a clash with a different node. The
    // call does nothing: no new id, no second entry and no signal.
    scene.addNode(top, QString(), -1);
    QCOMPARE(log.joined(), QString());
    QCOMPARE(scene.roots().size(), 2);
    KR_EXPECT_SCENE_INVARIANTS(scene);

    // A null node is ignored without a signal; the log is still empty from the call before.
    scene.addNode(nullptr, QString(), -1);
    QCOMPARE(log.joined(), QString());
}

// Fixture: roots [G1 (children [x, y, z]), G2 (child [inner group I]), M].
enum class ReparentCase {
    SelfParent,
    UnderMesh,
    UnderOwnDescendant,
    UnregisteredNode,
    UnregisteredParent,
    LastChildToFront,
    ToRootAppend,
    AcrossGroupsAtIndex,
    SameIndexStillSucceeds,
};
Q_DECLARE_METATYPE(ReparentCase)

void TestSceneGraph::reparentRules_data()
{
    QTest::addColumn<ReparentCase>("which");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("expectedOrder");  // children of the target list by name

    // Unlike addNode, reparentNode does not fall back to the root. An unusable target returns
    // false and leaves the node where it was, so these rows have no order to compare.
    QTest::newRow("own id as parent") << ReparentCase::SelfParent << false << "";
    QTest::newRow("mesh as parent") << ReparentCase::UnderMesh << false << "";
    QTest::newRow("cycle") << ReparentCase::UnderOwnDescendant << false << "";
    QTest::newRow("unregistered node") << ReparentCase::UnregisteredNode << false << "";
    QTest::newRow("unregistered parent") << ReparentCase::UnregisteredParent << false << "";
    QTest::newRow("last child to index 0") << ReparentCase::LastChildToFront << true << "z,x,y";
    // x leaves G1 and goes behind the existing roots G1, G2 and M.
    QTest::newRow("to the root, appended") << ReparentCase::ToRootAppend << true << "G1,G2,M,x";
    QTest::newRow("into another group at 0")
        << ReparentCase::AcrossGroupsAtIndex << true << "y,I";
    // With y taken out the list is x, z, and index 1 puts it back between them. The order is
    // unchanged, yet the move still counts as a change with a revision and a signal.
    QTest::newRow("same place still succeeds")
        << ReparentCase::SameIndexStillSucceeds << true << "x,y,z";
}

void TestSceneGraph::reparentRules()
{
    QFETCH(ReparentCase, which);
    QFETCH(bool, expected);
    QFETCH(QString, expectedOrder);

    Scene scene;
    const SceneNodePtr g1 = scene.createGroup(QStringLiteral("G1"), QString());
    const SceneNodePtr x = scene.createMeshNode(QStringLiteral("x"), cube(), g1->id);
    const SceneNodePtr y = scene.createMeshNode(QStringLiteral("y"), cube(), g1->id);
    const SceneNodePtr z = scene.createMeshNode(QStringLiteral("z"), cube(), g1->id);
    const SceneNodePtr g2 = scene.createGroup(QStringLiteral("G2"), QString());
    const SceneNodePtr inner = scene.createGroup(QStringLiteral("I"), g2->id);
    const SceneNodePtr m = scene.createMeshNode(QStringLiteral("M"), cube(), QString());

    // An empty parent means the root. The unregistered-node case leaves it empty on purpose, so
    // that only the node id is wrong.
    QString id, parent;
    int index = -1;
    // Points at the live list that receives the node and is read after the move. It stays null in
    // the refused cases, which return before it is used.
    const QList<SceneNodePtr> *target = nullptr;
    switch (which) {
    case ReparentCase::SelfParent: id = g1->id; parent = g1->id; index = 0; break;
    case ReparentCase::UnderMesh: id = x->id; parent = m->id; break;
    case ReparentCase::UnderOwnDescendant: id = g2->id; parent = inner->id; break;
    case ReparentCase::UnregisteredNode: id = QStringLiteral("mesh_missing"); break;
    case ReparentCase::UnregisteredParent: id = x->id; parent = QStringLiteral("group_x"); break;
    case ReparentCase::LastChildToFront:
        id = z->id; parent = g1->id; index = 0; target = &g1->children; break;
    case ReparentCase::ToRootAppend: id = x->id; index = -1; target = &scene.roots(); break;
    case ReparentCase::AcrossGroupsAtIndex:
        id = y->id; parent = g2->id; index = 0; target = &g2->children; break;
    case ReparentCase::SameIndexStillSucceeds:
        id = y->id; parent = g1->id; index = 1; target = &g1->children; break;
    }

    // A dump of the scene before the call lets a refused move be compared as a whole instead of
    // field by field.
    const QString before = kr::test::sceneDump(scene);
    const quint64 revisionBefore = scene.revision();
    kr::test::SceneSignalLog log(scene);
    QCOMPARE(scene.reparentNode(id, parent, index), expected);
    // Checked for both outcomes, since a refusal must leave the tree as consistent as a successful
    // move does.
    KR_EXPECT_SCENE_INVARIANTS(scene);
    if (!expected) {
        QCOMPARE(log.joined(), QString());
        QCOMPARE(scene.revision(), revisionBefore);
        KR_COMPARE_DUMP(kr::test::sceneDump(scene), before);
        return;
    }
    QCOMPARE(log.joined(), QStringLiteral("revision,structure"));
    QCOMPARE(scene.revision(), revisionBefore + 1);
    QStringList names;
    for (const SceneNodePtr &n : *target)
        names.append(n->name);
    QCOMPARE(names.join(QLatin1Char(',')), expectedOrder);
    QCOMPARE(scene.node(id)->parentId, parent);
    QCOMPARE(scene.registry().size(), 7);
}

void TestSceneGraph::detachPrunesRegistryAndSelection()
{
    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr inner = scene.createGroup(QStringLiteral("I"), g->id);
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), inner->id);
    const SceneNodePtr other = scene.createMeshNode(QStringLiteral("o"), cube(), QString());
    // The selected mesh a sits two levels below the group to be detached, so pruning the selection
    // has to reach the whole subtree and not just its top node.
    scene.setSelectedNodes({a->id, other->id}, other->id);

    kr::test::SceneSignalLog log(scene);
    QVERIFY(!scene.detachNode(QStringLiteral("mesh_missing")));
    QCOMPARE(log.joined(), QString());

    const SceneNodePtr detached = scene.detachNode(g->id);
    QCOMPARE(detached, g);
    // The selection signal comes last, and is sent because the selected mesh a left with the
    // subtree.
    QCOMPARE(log.joined(), QStringLiteral("revision,structure,selection"));
    QVERIFY(!scene.node(g->id) && !scene.node(inner->id) && !scene.node(a->id));
    QCOMPARE(scene.selectedIds(), QSet<QString>({other->id}));
    QCOMPARE(scene.activeId(), other->id);  // the active node was not in the subtree
    QCOMPARE(g->children.first(), inner);   // the subtree stays intact for re-insertion
    // The links inside the detached subtree are kept too, which lets addNode bring it back with
    // its old shape.
    QCOMPARE(a->parentId, inner->id);
    KR_EXPECT_SCENE_INVARIANTS(scene);

    // Detaching something unselected emits no selection signal.
    log.clear();
    const SceneNodePtr lone = scene.createGroup(QStringLiteral("L"), QString());
    // createGroup has logged its own signals; they must go before detachNode is measured.
    log.clear();
    scene.detachNode(lone->id);
    QCOMPARE(log.joined(), QStringLiteral("revision,structure"));

    // Re-inserting restores the whole registration.
    scene.addNode(detached, QString(), 0);
    // The same object comes back under its old id, because no other node took that id in the
    // meantime.
    QCOMPARE(scene.node(a->id), a);
    // G, I, a and o; the group L was detached above and does not count.
    QCOMPARE(scene.allNodes().size(), 4);
    KR_EXPECT_SCENE_INVARIANTS(scene);
}

void TestSceneGraph::detachingTheActiveNodeSignalsStructureBeforeSelection()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("b"), cube(), QString());
    // Both nodes are selected and a is active, which separates losing the active node from losing
    // the selection.
    scene.setSelectedNodes({a->id, b->id}, a->id);
    scene.setSelectionMode(SelectionMode::Face);
    EditSelection faces;
    faces.faces = {1, 2};
    scene.setEditSelection(faces);

    // The spies count each signal by itself, while the log records the order between different
    // signals.
    QSignalSpy structure(&scene, &Scene::structureChanged);
    QSignalSpy selection(&scene, &Scene::selectionChanged);
    kr::test::SceneSignalLog log(scene);
    scene.detachNode(a->id);

    QCOMPARE(log.joined(), QStringLiteral("revision,structure,selection"));
    QCOMPARE(structure.count(), 1);
    QCOMPARE(selection.count(), 1);
    // b is still selected but is not promoted: there is simply no active node afterwards.
    QCOMPARE(scene.activeId(), QString());
    QCOMPARE(scene.selectedIds(), QSet<QString>({b->id}));
    // Face indices mean nothing once the active mesh has gone, so the element selection is
    // emptied, while the selection mode stays on Face.
    QVERIFY(scene.editSelection().isEmpty());
    QCOMPARE(scene.selectionMode(), SelectionMode::Face);
}

enum class RevisionCase {
    AddNode,
    DetachNode,
    Reparent,
    RefusedReparent,
    NodeChanged,
    MeshChanged,
    StructureChanged,
    MaterialsChanged,
    SelectionChanged,
    Bump,
    ClearAll,
    AdoptFrom,
    MaterialFunctions,
    SelectionSetter,
};
Q_DECLARE_METATYPE(RevisionCase)

void TestSceneGraph::revisionAndSignalOrder_data()
{
    // The two node columns refer to the mesh n of the fixture, even in rows where the operation
    // acts on another node.
    QTest::addColumn<RevisionCase>("which");
    QTest::addColumn<int>("revisionDelta");
    QTest::addColumn<QString>("signalOrder");  // %1 stands for the node id
    QTest::addColumn<int>("nodeRevisionDelta");
    QTest::addColumn<int>("meshRevisionDelta");

    QTest::newRow("addNode") << RevisionCase::AddNode << 1 << "revision,structure" << 0 << 0;
    QTest::newRow("detachNode") << RevisionCase::DetachNode << 1 << "revision,structure" << 0 << 0;
    // n itself is moved here, yet its own revisions stay: a new position in the tree counts as a
    // change of the scene, not of the node.
    QTest::newRow("reparentNode") << RevisionCase::Reparent << 1 << "revision,structure" << 0 << 0;
    QTest::newRow("refused reparentNode") << RevisionCase::RefusedReparent << 0 << "" << 0 << 0;
    QTest::newRow("notifyNodeChanged")
        << RevisionCase::NodeChanged << 1 << "revision,node:%1" << 1 << 0;
    // A mesh change also counts as a node change, so both counters rise. notifyNodeChanged leaves
    // the mesh revision alone, which keeps the two kinds of change distinguishable.
    QTest::newRow("notifyMeshChanged")
        << RevisionCase::MeshChanged << 1 << "revision,node:%1" << 1 << 1;
    QTest::newRow("notifyStructureChanged")
        << RevisionCase::StructureChanged << 1 << "revision,structure" << 0 << 0;
    QTest::newRow("notifyMaterialsChanged")
        << RevisionCase::MaterialsChanged << 1 << "revision,materials" << 0 << 0;
    // Selection is announced but does not count as a change of the scene, so the revision stays
    // the same.
    QTest::newRow("notifySelectionChanged")
        << RevisionCase::SelectionChanged << 0 << "selection" << 0 << 0;
    QTest::newRow("bumpRevision") << RevisionCase::Bump << 1 << "revision" << 0 << 0;
    // Replacing the whole content is one revision followed by the three areas in a fixed order.
    // adoptFrom keeps the same order in the next row.
    QTest::newRow("clearAll")
        << RevisionCase::ClearAll << 1 << "revision,structure,materials,selection" << 0 << 0;
    QTest::newRow("adoptFrom")
        << RevisionCase::AdoptFrom << 1 << "revision,structure,materials,selection" << 0 << 0;
    QTest::newRow("material functions are silent")
        << RevisionCase::MaterialFunctions << 0 << "" << 0 << 0;
    QTest::newRow("selection setters never touch the revision")
        << RevisionCase::SelectionSetter << 0 << "selection,selection" << 0 << 0;
}

void TestSceneGraph::revisionAndSignalOrder()
{
    QFETCH(RevisionCase, which);
    QFETCH(int, revisionDelta);
    QFETCH(QString, signalOrder);
    QFETCH(int, nodeRevisionDelta);
    QFETCH(int, meshRevisionDelta);

    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr n = scene.createMeshNode(QStringLiteral("n"), cube(), QString());
    Scene source;
    source.createMeshNode(QStringLiteral("s"), cube(), QString());

    // The baselines are read once both scenes are built, because creating the nodes raises the
    // scene revision as well.
    const quint64 revision = scene.revision();
    const quint64 nodeRevision = n->revision;
    const quint64 meshRevision = n->meshRevision;
    kr::test::SceneSignalLog log(scene);
    switch (which) {
    case RevisionCase::AddNode:
        scene.addNode(scene.makeGroup(QStringLiteral("x"), QString()), QString(), -1);
        break;
    case RevisionCase::DetachNode: scene.detachNode(g->id); break;
    case RevisionCase::Reparent: QVERIFY(scene.reparentNode(n->id, g->id, -1)); break;
    // n is a mesh and cannot hold children, so this move is refused.
    case RevisionCase::RefusedReparent: QVERIFY(!scene.reparentNode(g->id, n->id, -1)); break;
    case RevisionCase::NodeChanged: scene.notifyNodeChanged(n->id); break;
    case RevisionCase::MeshChanged: scene.notifyMeshChanged(n->id); break;
    case RevisionCase::StructureChanged: scene.notifyStructureChanged(); break;
    case RevisionCase::MaterialsChanged: scene.notifyMaterialsChanged(); break;
    case RevisionCase::SelectionChanged: scene.notifySelectionChanged(); break;
    case RevisionCase::Bump: scene.bumpRevision(); break;
    case RevisionCase::ClearAll: scene.clearAll(); break;
    case RevisionCase::AdoptFrom: scene.adoptFrom(source); break;
    // The list grows from 1 to 4, then to 5 and 6, and falls back to 5 on removal. The case
    // returns early because the last two calls raise the revisions of n, which the shared
    // comparison below expects to stay put.
    case RevisionCase::MaterialFunctions: {
        scene.ensureMaterials(4);
        scene.addMaterial(Material());
        scene.insertMaterial(1, Material());
        scene.replaceMaterial(2, Material());
        scene.removeMaterial(3);
        scene.setMaterialsForLoad(scene.materials());
        // removeMaterial/setMaterialsForLoad touch the node revisions, not the scene's.
        QVERIFY(n->meshRevision > meshRevision);
        QCOMPARE(log.joined(), QString());
        QCOMPARE(scene.revision(), revision);
        return;
    }
    // Two setters run one after the other, hence the two selection signals in the expected order.
    case RevisionCase::SelectionSetter:
        scene.selectNode(n->id, false, true);
        scene.setSelectionMode(SelectionMode::Vertex);
        break;
    }
    // replace leaves rows without %1 unchanged, whereas QString::arg would print a warning for
    // them. It works on a copy because it edits the string in place.
    QCOMPARE(log.joined(), QString(signalOrder).replace(QStringLiteral("%1"), n->id));
    QCOMPARE(scene.revision(), revision + quint64(revisionDelta));
    QCOMPARE(n->revision, nodeRevision + quint64(nodeRevisionDelta));
    QCOMPARE(n->meshRevision, meshRevision + quint64(meshRevisionDelta));
}

void TestSceneGraph::treeQueries()
{
    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), g->id);
    const SceneNodePtr hidden = scene.createGroup(QStringLiteral("H"), g->id);
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("b"), cube(), hidden->id);
    const SceneNodePtr empty = scene.createMeshNode(QStringLiteral("e"), pointsOnly(), g->id);
    const SceneNodePtr c = scene.createMeshNode(QStringLiteral("c"), cube(), QString());
    // The flag is written directly, without a notification, so the queries below must read the
    // state of the nodes when called.
    hidden->visible = false;

    // Depth first: a parent comes before its children and siblings keep their insertion order.
    // Hidden nodes and meshes without faces are listed too.
    QCOMPARE(ids(scene.allNodes()),
             QStringList({g->id, a->id, hidden->id, b->id, empty->id, c->id}));
    // b drops out because its parent H is hidden, and e because it has no face.
    QCOMPARE(ids(scene.visibleMeshNodes()), QStringList({a->id, c->id}));
    // a, b and c. Visibility plays no part in this count, but a mesh without faces is left out.
    QCOMPARE(scene.meshNodeCount(), 3);
    QCOMPARE(g->descendantMeshCount(), 2);
    QCOMPARE(empty->descendantMeshCount(), 0);

    // The first argument is the top of the subtree and the second the node looked for. A node
    // belongs to its own subtree, and an empty id on either side gives false.
    QVERIFY(scene.isNodeInSubtree(g->id, b->id));
    QVERIFY(scene.isNodeInSubtree(b->id, b->id));
    QVERIFY(!scene.isNodeInSubtree(b->id, g->id));
    QVERIFY(!scene.isNodeInSubtree(c->id, b->id));
    QVERIFY(!scene.isNodeInSubtree(QString(), b->id));
    QVERIFY(!scene.isNodeInSubtree(g->id, QString()));

    // Names from the root down to and including the node; an unknown id gives an empty list.
    QCOMPARE(scene.nodePath(b->id), QStringList({"G", "H", "b"}));
    QCOMPARE(scene.nodePath(c->id), QStringList({"c"}));
    QCOMPARE(scene.nodePath(QStringLiteral("nothing")), QStringList());
    QVERIFY(!scene.node(QStringLiteral("nothing")));
}

void TestSceneGraph::worldMatrixAppliesChildFirst()
{
    Scene scene;
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    g->transform.position = Vec3(1, 0, 0);
    g->transform.rotation = Vec3(0, 90, 0);
    const SceneNodePtr child = scene.createMeshNode(QStringLiteral("c"), cube(), g->id);
    child->transform.position = Vec3(1, 0, 0);
    child->transform.scale = Vec3(2, 2, 2);

    // The child's own offset (1, 0, 0) turns with the group to (0, 0, -1), then moves by
    // the group's (1, 0, 0).
    const Mat4 world = scene.worldMatrix(child->id);
    KR_COMPARE_VEC3(world.transformPoint(Vec3(0, 0, 0)), Vec3(1, 0, -1), 1e-5f);
    // The local x of 0.5 is scaled to 1 and moved by the child's offset to 2. The group's turn
    // makes that (0, 0, -2), and its own offset gives (1, 0, -2).
    KR_COMPARE_VEC3(world.transformPoint(Vec3(0.5f, 0, 0)), Vec3(1, 0, -2), 1e-5f);
    QVERIFY(bitwiseEqual(world, g->transform.matrix() * child->transform.matrix()));
    QVERIFY(bitwiseEqual(scene.parentWorldMatrix(child->id), g->transform.matrix()));
    QVERIFY(bitwiseEqual(scene.worldMatrix(g->id), g->transform.matrix()));
    // A root has no parent and an unknown id no matrix; both give the identity, so callers can
    // multiply without a special case.
    QVERIFY(bitwiseEqual(scene.parentWorldMatrix(g->id), Mat4()));
    QVERIFY(bitwiseEqual(scene.worldMatrix(QStringLiteral("missing")), Mat4()));

    // A node naming itself as parent is treated as a root instead of recursing.
    child->parentId = child->id;
    QVERIFY(bitwiseEqual(scene.worldMatrix(child->id), child->transform.matrix()));
}

void TestSceneGraph::worldMatrixOfDeepChainMatchesDefinitionWithoutAllocating()
{
    // Depths around the internal chunk length of the upward walk, and well beyond it.
    Scene scene;
    // Empty at first, so the first node becomes a root; after that each node hangs below the
    // previous one.
    QString parent;
    QStringList chain;
    for (int level = 0; level < 300; ++level) {
        // Only the last node may be a mesh. A mesh cannot hold children, and addNode would send
        // whatever was placed under it to the root, breaking the chain.
        const bool leaf = level == 299;
        SceneNodePtr n = leaf ? scene.createMeshNode(QStringLiteral("leaf"), cube(), parent)
                              : scene.createGroup(QStringLiteral("g"), parent);
        // The remainders by 7, 5 and 3 repeat together only after 105 levels, so neighbouring
        // levels have different transforms and a swapped or skipped one would change the product.
        n->transform.position = Vec3(0.1f * float(level % 7), 0.3f, -0.2f);
        n->transform.rotation = Vec3(float(level % 5) * 7.0f, 11.0f, float(level % 3));
        // Factors close to 1 keep the product in range over 300 levels: 1.01 to the power of 300
        // is only about 20.
        n->transform.scale = Vec3(1.01f, 0.99f, 1.0f);
        parent = n->id;
        chain.append(n->id);
    }
    // Depth n is entry n - 1 of the chain. The values lie just below, at and just above 64 and
    // 128, and the result must match the root-down product bit for bit, so a walk in chunks may
    // not regroup the multiplications.
    for (int depth : {1, 63, 64, 65, 128, 129, 300}) {
        const QString &id = chain.at(depth - 1);
        QVERIFY2(bitwiseEqual(scene.worldMatrix(id), naiveWorld(scene, id)),
                 qPrintable(QStringLiteral("depth %1").arg(depth)));
    }

    const QString leaf = chain.last();
    Mat4 sink;
    // The id and the result variable are set up before this reading, so the loop holds nothing but
    // the two queries.
    const long before = g_allocations.load();
    for (int i = 0; i < 50; ++i) {
        sink = scene.worldMatrix(leaf);
        sink = scene.parentWorldMatrix(leaf);
    }
    // The difference is taken before QCOMPARE runs, because the test macros may allocate
    // themselves.
    const long allocations = g_allocations.load() - before;
    QCOMPARE(allocations, 0L);
    // Using the result also gives the loop an observable effect, so its calls cannot simply be
    // dropped as unused.
    QVERIFY(sink.isFinite());
}

void TestSceneGraph::statsAndBounds()
{
    Scene scene;
    const SceneNodePtr shown = scene.createMeshNode(QStringLiteral("s"), cube(2.0f), QString());
    shown->transform.position = Vec3(10, 0, 0);
    const SceneNodePtr hidden = scene.createGroup(QStringLiteral("H"), QString());
    hidden->transform.position = Vec3(0, -5, 0);
    const SceneNodePtr h1 = scene.createMeshNode(QStringLiteral("h1"), cube(2.0f), hidden->id);
    scene.createMeshNode(QStringLiteral("h2"), cube(4.0f), hidden->id);
    scene.createMeshNode(QStringLiteral("e"), pointsOnly(), hidden->id);
    h1->transform.position = Vec3(0, 0, 3);
    hidden->visible = false;

    // Only the visible cube counts: 8 vertices, 6 faces and one object. Edges stay 0 in the scene
    // totals and are filled in by nodeStats.
    const SceneStats all = scene.sceneStats();
    QCOMPARE(all.vertices, 8);
    QCOMPARE(all.faces, 6);
    QCOMPARE(all.objects, 1);
    QCOMPARE(all.edges, 0);

    // Being hidden does not matter when a node is asked for directly. Two cubes give 16 vertices,
    // 12 faces and 24 edges; the two points of the faceless mesh are not added.
    const SceneStats group = scene.nodeStats(hidden->id);
    QCOMPARE(group.vertices, 16);
    QCOMPARE(group.faces, 12);
    QCOMPARE(group.edges, 24);
    QCOMPARE(group.objects, 2);
    QCOMPARE(scene.nodeStats(QStringLiteral("missing")).objects, 0);

    // The cube reaches 1 to each side of its position at x = 10, hence 9 to 11. The hidden group
    // does not widen the box.
    const AABB visible = scene.visibleBounds();
    KR_COMPARE_VEC3(visible.min, Vec3(9, -1, -1), 1e-5f);
    KR_COMPARE_VEC3(visible.max, Vec3(11, 1, 1), 1e-5f);

    // Hidden nodes count for their own bounds; the point-only mesh has no face and adds none.
    const AABB groupBox = scene.nodeWorldBounds(hidden->id);
    // The group sits at y = -5. h1 covers y from -6 to -4 and z from 2 to 4; h2, with edge 4,
    // covers y from -7 to -3 and z from -2 to 2. The union runs from (-2, -7, -2) to (2, -3, 4).
    KR_COMPARE_VEC3(groupBox.min, Vec3(-2, -7, -2), 1e-5f);
    KR_COMPARE_VEC3(groupBox.max, Vec3(2, -3, 4), 1e-5f);
    const AABB childBox = scene.nodeWorldBounds(h1->id);
    // World bounds include the parent's offset: y is 0 - 5 - 1 = -6 and z is 3 - 1 = 2.
    KR_COMPARE_VEC3(childBox.min, Vec3(-1, -6, 2), 1e-5f);
    QVERIFY(!scene.nodeWorldBounds(QStringLiteral("missing")).isValid());

    shown->visible = false;
    // With nothing visible the box is invalid rather than a zero-sized box at the origin, so
    // callers must test isValid first.
    QVERIFY(!scene.visibleBounds().isValid());
    QCOMPARE(scene.sceneStats().objects, 0);
}

void TestSceneGraph::ensureMaterialsNamesAndHues()
{
    Scene scene;
    // A new scene already owns the default material, so face index 0 is valid from the start.
    QCOMPARE(scene.materialCount(), 1);
    scene.ensureMaterials(3);
    QCOMPARE(scene.materialCount(), 3);
    // A reference into the material list. It is read only before the next call that makes the list
    // grow, which may move the entries.
    const Material &first = scene.materials().at(0);
    QCOMPARE(first.id, QStringLiteral("mat_default"));
    QCOMPARE(first.name, QStringLiteral("默认材质"));
    QCOMPARE(first.baseColor, QColor(184, 192, 204, 255));
    QCOMPARE(first.roughness, 0.55f);
    QCOMPARE(scene.materials().at(1).name, QStringLiteral("材质 1"));
    QCOMPARE(scene.materials().at(2).name, QStringLiteral("材质 2"));
    // The hue is the index times 67, so index 1 gives 67 and index 2 gives 134. The number in the
    // name is the index as well.
    QCOMPARE(scene.materials().at(1).baseColor.hsvHue(), 67);
    QCOMPARE(scene.materials().at(2).baseColor.hsvHue(), 134);
    QCOMPARE(scene.materials().at(2).baseColor, QColor::fromHsv(134, 80, 210, 255));
    QVERIFY(scene.materials().at(1).id.startsWith(QStringLiteral("mat_")));
    QCOMPARE(scene.materials().at(1).revision, quint64(1));

    scene.ensureMaterials(2);  // never shrinks
    QCOMPARE(scene.materialCount(), 3);
    scene.ensureMaterials(7);
    // The hue wraps around the colour circle: 6 * 67 = 402, which becomes 42.
    QCOMPARE(scene.materials().at(6).baseColor.hsvHue(), (6 * 67) % 360);
}

void TestSceneGraph::removeMaterialRenumbersFaces()
{
    Scene scene;
    scene.ensureMaterials(4);
    const SceneNodePtr n = scene.createMeshNode(QStringLiteral("n"), cube(), QString());
    // Written directly to cover each case of the renumbering: below, equal to and above the
    // removed index, and an invalid -1.
    n->mesh.faceMaterials = {0, 1, 2, 3, -1, 3};
    const SceneNodePtr other = scene.createMeshNode(QStringLiteral("o"), cube(), QString());
    // Copied before the removal, because the entry it comes from will be gone.
    const QString removedId = scene.materials().at(2).id;
    const quint64 revision = n->revision, meshRevision = n->meshRevision;

    // The default material at 0 cannot be removed, 4 is one past the end and -1 is out of range.
    // Each call is ignored and leaves the node revisions alone.
    scene.removeMaterial(0);
    scene.removeMaterial(4);
    scene.removeMaterial(-1);
    QCOMPARE(scene.materialCount(), 4);
    QCOMPARE(n->meshRevision, meshRevision);

    scene.removeMaterial(2);
    QCOMPARE(scene.materialCount(), 3);
    QVERIFY(scene.materials().at(1).id != removedId && scene.materials().at(2).id != removedId);
    // Index 2 was removed: faces that used it fall back to 0, index 3 moves down to 2, 0 and 1
    // stay, and -1 becomes 0.
    QCOMPARE(n->mesh.faceMaterials, QList<int>({0, 1, 0, 2, 0, 2}));
    // One step per call, however many faces were renumbered.
    QCOMPARE(n->revision, revision + 1);
    QCOMPARE(n->meshRevision, meshRevision + 1);
    QCOMPARE(other->meshRevision, quint64(2));
}

void TestSceneGraph::materialListFunctions()
{
    Scene scene;
    // The lookups return null for an index outside the list, which holds just the default material
    // here.
    QVERIFY(!scene.material(-1) && !scene.material(1) && !scene.materialMutable(1));
    QVERIFY(scene.material(0) && scene.materialMutable(0));

    Material m;
    m.name = QStringLiteral("  ");
    m.revision = 9;
    // addMaterial returns the index of the new entry. It treats the input as a new material: the
    // blank name becomes a numbered one, an id is generated, and the revision 9 is reset to 1.
    QCOMPARE(scene.addMaterial(m), 1);
    QCOMPARE(scene.material(1)->name, QStringLiteral("材质 1"));
    QCOMPARE(scene.material(1)->revision, quint64(1));
    QVERIFY(scene.material(1)->id.startsWith(QStringLiteral("mat_")));

    Material named;
    named.id = QStringLiteral("mat_mine");
    named.name = QStringLiteral("钢");
    named.revision = 5;
    // In contrast to addMaterial, insertMaterial keeps the id, the name and even the revision it
    // is given.
    scene.insertMaterial(1, named);
    QCOMPARE(scene.material(1)->id, QStringLiteral("mat_mine"));
    QCOMPARE(scene.material(1)->revision, quint64(5));
    // An index past the end appends. Three materials exist, so the new one lands at 3 and takes
    // its default name from that index.
    scene.insertMaterial(99, Material());
    QCOMPARE(scene.materialCount(), 4);
    QCOMPARE(scene.material(3)->name, QStringLiteral("材质 3"));

    Material replacement;
    replacement.name = QStringLiteral("铜");
    replacement.roughness = 0.2f;
    replacement.texturePng = QByteArray("png", 3);
    replacement.revision = 100;
    scene.replaceMaterial(1, replacement);
    QCOMPARE(scene.material(1)->id, QStringLiteral("mat_mine"));  // empty id keeps the old
    QCOMPARE(scene.material(1)->name, QStringLiteral("铜"));
    QCOMPARE(scene.material(1)->roughness, 0.2f);
    QCOMPARE(scene.material(1)->texturePng, QByteArray("png", 3));
    // The stored revision goes from 5 to 6 and the 100 of the replacement is ignored, so the
    // number moves on from the value that users of this material have already seen.
    QCOMPARE(scene.material(1)->revision, quint64(6));
    scene.replaceMaterial(7, replacement);  // out of range: nothing
    QCOMPARE(scene.materialCount(), 4);
}

void TestSceneGraph::setMaterialsForLoadClampsFaces()
{
    Scene scene;
    const SceneNodePtr n = scene.createMeshNode(QStringLiteral("n"), cube(), QString());
    // Three entries for six faces, two of them out of range, as a loaded mesh might bring them.
    n->mesh.faceMaterials = {0, 5, -2};
    const quint64 meshRevision = n->meshRevision;

    Material unnamed;
    unnamed.name = QStringLiteral("x");
    // Both entries have an empty id, and each must be given one of its own.
    scene.setMaterialsForLoad({unnamed, unnamed});
    QCOMPARE(scene.materialCount(), 2);
    QVERIFY(!scene.material(0)->id.isEmpty());
    QVERIFY(scene.material(0)->id != scene.material(1)->id);
    // With two materials, 5 is lowered to the last index 1, -2 is raised to 0, and the three
    // missing faces are filled with 0.
    QCOMPARE(n->mesh.faceMaterials, QList<int>({0, 1, 0, 0, 0, 0}));
    QCOMPARE(n->meshRevision, meshRevision + 1);

    // An empty list brings back the default material, so the scene is not left without one and the
    // face indices have something to refer to.
    scene.setMaterialsForLoad({});
    QCOMPARE(scene.materialCount(), 1);
    QCOMPARE(scene.material(0)->id, QStringLiteral("mat_default"));
    QCOMPARE(n->mesh.faceMaterials, QList<int>({0, 0, 0, 0, 0, 0}));
}

void TestSceneGraph::clearAllAndDefaultScene()
{
    Scene scene;
    // Extra materials, a node, a selection and a different mode give createDefaultScene something
    // to reset in each area.
    scene.ensureMaterials(3);
    const SceneNodePtr old = scene.createMeshNode(QStringLiteral("old"), cube(), QString());
    scene.setSelectedNodes({old->id}, old->id);
    scene.setSelectionMode(SelectionMode::Edge);

    scene.createDefaultScene();
    KR_EXPECT_SCENE_INVARIANTS(scene);
    QCOMPARE(scene.materialCount(), 1);
    QCOMPARE(scene.selectionMode(), SelectionMode::Object);
    QCOMPARE(scene.roots().size(), 1);
    const SceneNodePtr c = scene.roots().first();
    QCOMPARE(c->name, QStringLiteral("立方体"));
    QCOMPARE(c->kind, NodeKind::Mesh);
    QCOMPARE(c->transform.position, Vec3(0, 1, 0));
    QCOMPARE(c->mesh.positions.size(), 8);
    QCOMPARE(c->mesh.faces.size(), 6);
    QCOMPARE(c->mesh.faceMaterials, QList<int>(6, 0));
    // The centre at height 1 minus half the edge, also 1, gives exactly 0.
    QCOMPARE(scene.visibleBounds().min.y, 0.0f);  // rests on the ground
    QCOMPARE(scene.selectedIds(), QSet<QString>({c->id}));
    QCOMPARE(scene.activeId(), c->id);
    // The local pointer still keeps the old node alive, but the scene must no longer know its id.
    QVERIFY(!scene.node(old->id));

    kr::test::SceneSignalLog log(scene);
    scene.clearAll();
    QCOMPARE(log.joined(), QStringLiteral("revision,structure,materials,selection"));
    QVERIFY(scene.roots().isEmpty() && scene.registry().isEmpty());
    QVERIFY(scene.selectedIds().isEmpty() && scene.activeId().isEmpty());
    // Clearing goes back to the default material, not to an empty list.
    QCOMPARE(scene.materialCount(), 1);
}

void TestSceneGraph::adoptFromSharesNodesAndKeepsIdentity()
{
    Scene loaded;
    loaded.ensureMaterials(2);
    const SceneNodePtr g = loaded.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = loaded.createMeshNode(QStringLiteral("a"), cube(), g->id);

    Scene live;
    live.createDefaultScene();
    live.setSelectionMode(SelectionMode::Face);
    const quint64 revision = live.revision();

    kr::test::SceneSignalLog log(live);
    // Adopting itself is a no-op; the cube created above must survive, and no signal is sent.
    live.adoptFrom(live);
    QCOMPARE(log.joined(), QString());

    live.adoptFrom(loaded);
    QCOMPARE(log.joined(), QStringLiteral("revision,structure,materials,selection"));
    // The revision continues from the live scene's own count and is not taken from the adopted
    // one, so a listener sees it move forward.
    QCOMPARE(live.revision(), revision + 1);
    // Both scenes now point at the same node objects, so a change made through one is visible
    // through the other.
    QCOMPARE(live.node(a->id), a);  // the same objects, shared
    QCOMPARE(live.roots().first(), g);
    QCOMPARE(live.materialCount(), 2);
    QCOMPARE(live.materials().at(1).id, loaded.materials().at(1).id);
    // The default cube was selected and the mode was Face. Both are reset, since the old ids mean
    // nothing among the adopted nodes.
    QVERIFY(live.selectedIds().isEmpty());
    QCOMPARE(live.selectionMode(), SelectionMode::Object);
    KR_EXPECT_SCENE_INVARIANTS(live);

    // The material list is a copy.
    loaded.materialMutable(1)->name = QStringLiteral("changed");
    QVERIFY(live.materials().at(1).name != QStringLiteral("changed"));
}

void TestSceneGraph::cloneDetachedIsDeepAndEqual()
{
    Scene scene;
    scene.ensureMaterials(3);
    const SceneNodePtr g = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("a"), cube(), g->id);
    // Values that differ from the defaults, so that a field forgotten by the clone shows up in the
    // dump comparison.
    a->transform.rotation = Vec3(10, 20, 30);
    a->color = QColor(10, 20, 30, 40);
    a->locked = true;
    ModifierInstance mod;
    mod.id = QStringLiteral("mod_1");
    mod.type = QStringLiteral("mod.array");
    mod.params.insert(QStringLiteral("count"), 4);
    a->modifiers.append(mod);
    // Raises the revisions of the node above their starting value; a clone that restarted them
    // would then differ.
    scene.notifyMeshChanged(a->id);
    scene.setSelectedNodes({a->id}, a->id);

    const std::shared_ptr<Scene> copy = scene.cloneDetached();
    // The shared_ptr owns the copy. A QObject parent would delete it a second time.
    QVERIFY(copy->parent() == nullptr);
    QCOMPARE(copy->revision(), scene.revision());
    QVERIFY(copy->selectedIds().isEmpty());
    KR_EXPECT_SCENE_INVARIANTS(*copy);

    // Everything but the selection matches, revisions included.
    scene.clearObjectSelection();
    // The source's selection is cleared first because the copy starts without one, and the
    // remaining state can then be compared as a whole.
    KR_COMPARE_DUMP(kr::test::sceneDump(*copy, true), kr::test::sceneDump(scene, true));

    // New objects: editing the copy leaves the source alone.
    const SceneNodePtr copiedA = copy->node(a->id);
    // The ids are kept but the objects are new, so an id leads to the counterpart node in the
    // other scene.
    QVERIFY(copiedA && copiedA != a);
    QVERIFY(copy->node(g->id) != g);
    // The cube's corners lie at -1 and +1, so 100 could only reach the source through shared data.
    copiedA->mesh.positions[0] = Vec3(100, 100, 100);
    copiedA->modifiers[0].params.insert(QStringLiteral("count"), 9);
    copy->materialMutable(1)->name = QStringLiteral("changed");
    QVERIFY(a->mesh.positions[0] != Vec3(100, 100, 100));
    // The modifier parameters sit one level deeper than the node's own fields and must be separate
    // as well.
    QCOMPARE(a->modifiers[0].params.value(QStringLiteral("count")).toInt(), 4);
    QVERIFY(scene.materials().at(1).name != QStringLiteral("changed"));
}

// Runs the tests with a QCoreApplication, since no window or screen is needed. The moc file
// included after it is required because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestSceneGraph)
#include "tst_scene_graph.moc"

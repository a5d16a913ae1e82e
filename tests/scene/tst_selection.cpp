// Object and component selection: which ids are kept, which node becomes active, when
// selectionChanged() fires, the edit target, and the derived statistics and bounds.
#include "common/SceneDump.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "scene/Scene.h"

#include <QSignalSpy>
#include <QTest>

using namespace kr;

namespace {

// Drives Scene through its selection calls and checks the ids, active node, signal counts and
// revision that result. Each test that needs a scene builds its own Fixture, so nothing carries
// over from one test or table row to the next. Table rows name nodes by letter, and Fixture turns
// the letters into real ids for the call and for the comparison. Tests that need a special state
// change a node through the Fixture's pointers and then ask the Scene again. The cubes are 2 units
// wide by default, and the bounds test depends on that size.
Mesh cube(float size = 2.0f)
{
    CubeParams params;
    params.sizeX = params.sizeY = params.sizeZ = size;
    return makeCube(params);
}

// Roots [G (children [a, b]), c, L (locked mesh)]; e is a mesh without faces inside G.
struct Fixture {
    Scene scene;
    SceneNodePtr g, a, b, e, c, locked;

    // Creation order is the tree order that the tests rely on: G, a, b, e, c, L. G has to exist
    // first because its id is the parent of a, b and e; an empty parent id makes a root.
    Fixture()
    {
        g = scene.createGroup(QStringLiteral("G"), QString());
        a = scene.createMeshNode(QStringLiteral("a"), cube(), g->id);
        b = scene.createMeshNode(QStringLiteral("b"), cube(), g->id);
        e = scene.createMeshNode(QStringLiteral("e"), Mesh(), g->id);
        c = scene.createMeshNode(QStringLiteral("c"), cube(), QString());
        locked = scene.createMeshNode(QStringLiteral("L"), cube(), QString());
        locked->locked = true;
    }
    // Table rows name nodes by letter.
    QString id(const QString &letter) const
    {
        if (letter == QLatin1String("g")) return g->id;
        if (letter == QLatin1String("a")) return a->id;
        if (letter == QLatin1String("b")) return b->id;
        if (letter == QLatin1String("e")) return e->id;
        if (letter == QLatin1String("c")) return c->id;
        if (letter == QLatin1String("L")) return locked->id;
        return letter;  // anything else stays an unregistered id
    }
    // A set forgets the order in which a row lists its letters, so an expected order of nodes can
    // only come from the tree.
    QSet<QString> ids(const QStringList &letters) const
    {
        QSet<QString> result;
        for (const QString &l : letters)
            result.insert(id(l));
        return result;
    }
};

} // namespace

class TestSelection : public QObject
{
    Q_OBJECT

private slots:
    void setSelectedNodes_data();
    void setSelectedNodes();
    void sameSelectionTwiceEmitsOnce();
    void objectSelectionChangeClearsComponents();
    void selectNode_data();
    void selectNode();
    void selectAllObjectsSkipsLockedNodes();
    void selectionModeAndComponentSignals();
    void selectionModeName_data();
    void selectionModeName();
    void editTargetNode_data();
    void editTargetNode();
    void selectedNodesComeInTreeOrder();
    void selectedStatsCountsEachNodeOnce();
    void selectedBounds();
};

void TestSelection::setSelectedNodes_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("expectedIds");
    QTest::addColumn<QString>("expectedActive");

    // c is a root after G, so b, a child of G, comes first in the tree and wins although the row
    // lists c first.
    QTest::newRow("first in tree order becomes active")
        << QStringList{"c", "b"} << "" << QStringList{"b", "c"} << "b";
    QTest::newRow("group before its children") << QStringList{"a", "g"} << "" << QStringList{"a", "g"}
                                              << "g";
    QTest::newRow("requested active kept") << QStringList{"a", "c"} << "c" << QStringList{"a", "c"}
                                           << "c";
    QTest::newRow("active outside the set is replaced")
        << QStringList{"c", "b"} << "a" << QStringList{"b", "c"} << "b";
    QTest::newRow("unregistered ids dropped")
        << QStringList{"x", "c"} << "x" << QStringList{"c"} << "c";
    QTest::newRow("only unregistered leaves it empty") << QStringList{"x"} << "x" << QStringList{}
                                                       << "";
    QTest::newRow("empty clears") << QStringList{} << "" << QStringList{} << "";
}

void TestSelection::setSelectedNodes()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, active);
    QFETCH(QStringList, expectedIds);
    QFETCH(QString, expectedActive);

    Fixture f;
    // Read after the fixture is built, so only the selection call lies between the two readings:
    // selecting must leave the revision alone.
    const quint64 revision = f.scene.revision();
    f.scene.setSelectedNodes(f.ids(ids), f.id(active));
    QCOMPARE(f.scene.selectedIds(), f.ids(expectedIds));
    QCOMPARE(f.scene.activeId(), expectedActive.isEmpty() ? QString() : f.id(expectedActive));
    QCOMPARE(f.scene.revision(), revision);
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestSelection::sameSelectionTwiceEmitsOnce()
{
    Fixture f;
    QSignalSpy spy(&f.scene, &Scene::selectionChanged);
    f.scene.setSelectedNodes({f.a->id, f.c->id}, f.c->id);
    f.scene.setSelectedNodes({f.a->id, f.c->id}, f.c->id);
    QCOMPARE(spy.count(), 1);
    // The same set resolved to the same active node is no change either.
    f.scene.setSelectedNodes({f.a->id, f.c->id, QStringLiteral("x")}, QStringLiteral("x"));
    // x is not in the tree, so the active node falls back from c to a, the first in tree order.
    // The ids are still a and c, but the new active node alone is enough for a second signal.
    QCOMPARE(f.scene.activeId(), f.a->id);
    QCOMPARE(spy.count(), 2);
    f.scene.setSelectedNodes({f.a->id, f.c->id}, QString());
    QCOMPARE(spy.count(), 2);
    f.scene.clearObjectSelection();
    f.scene.clearObjectSelection();
    QCOMPARE(spy.count(), 3);
}

void TestSelection::objectSelectionChangeClearsComponents()
{
    Fixture f;
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    // The mode is set before the faces, because a change of mode drops the component selection.
    f.scene.setSelectionMode(SelectionMode::Face);
    EditSelection faces;
    faces.faces = {0, 3};
    f.scene.setEditSelection(faces);

    // An unchanged object selection leaves the faces alone.
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    QCOMPARE(f.scene.editSelection().faces, QSet<int>({0, 3}));

    // b joins the selection while a stays active. The larger set alone makes the old face indices
    // go, but the mode survives.
    f.scene.selectNode(f.b->id, true, false);
    QVERIFY(f.scene.editSelection().isEmpty());
    QCOMPARE(f.scene.selectionMode(), SelectionMode::Face);
}

void TestSelection::selectNode_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("beforeActive");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("additive");
    QTest::addColumn<bool>("makeActive");
    QTest::addColumn<QStringList>("expectedIds");
    QTest::addColumn<QString>("expectedActive");

    QTest::newRow("additive keeps the active node")
        << QStringList{"a"} << "a" << "b" << true << false << QStringList{"a", "b"} << "a";
    QTest::newRow("additive and make active")
        << QStringList{"a"} << "a" << "b" << true << true << QStringList{"a", "b"} << "b";
    // makeActive is false here, yet b becomes active: a has left the set, and the active node has
    // to be in it.
    QTest::newRow("replacing makes the new node active")
        << QStringList{"a"} << "a" << "b" << false << false << QStringList{"b"} << "b";
    QTest::newRow("nothing active: the new node becomes active")
        << QStringList{} << "" << "c" << true << false << QStringList{"c"} << "c";
    QTest::newRow("already selected stays selected")
        << QStringList{"a", "b"} << "a" << "b" << true << false << QStringList{"a", "b"} << "a";
    // The id has to be checked before anything is replaced: with additive false, clearing first
    // would lose a.
    QTest::newRow("unregistered id does nothing")
        << QStringList{"a"} << "a" << "x" << false << true << QStringList{"a"} << "a";
}

void TestSelection::selectNode()
{
    QFETCH(QStringList, before);
    QFETCH(QString, beforeActive);
    QFETCH(QString, id);
    QFETCH(bool, additive);
    QFETCH(bool, makeActive);
    QFETCH(QStringList, expectedIds);
    QFETCH(QString, expectedActive);

    Fixture f;
    f.scene.setSelectedNodes(f.ids(before), f.id(beforeActive));
    f.scene.selectNode(f.id(id), additive, makeActive);
    QCOMPARE(f.scene.selectedIds(), f.ids(expectedIds));
    QCOMPARE(f.scene.activeId(), f.id(expectedActive));
}

void TestSelection::selectAllObjectsSkipsLockedNodes()
{
    Fixture f;
    // c is made active beforehand to show that selecting all keeps the active node; by tree order
    // alone it would be G.
    f.scene.setSelectedNodes({f.c->id}, f.c->id);
    f.scene.selectAllObjects();
    QCOMPARE(f.scene.selectedIds(), f.ids({"g", "a", "b", "e", "c"}));
    QCOMPARE(f.scene.activeId(), f.c->id);

    // A locked active node cannot stay active; a selectable one takes its place.
    f.c->locked = true;
    f.scene.selectAllObjects();
    QVERIFY(!f.scene.selectedIds().contains(f.c->id));
    QVERIFY(!f.scene.selectedIds().contains(f.locked->id));
    QVERIFY(f.scene.selectedIds().contains(f.scene.activeId()));
    KR_EXPECT_SCENE_INVARIANTS(f.scene);
}

void TestSelection::selectionModeAndComponentSignals()
{
    Fixture f;
    f.scene.setSelectedNodes({f.a->id}, f.a->id);
    const quint64 revision = f.scene.revision();
    QSignalSpy spy(&f.scene, &Scene::selectionChanged);

    f.scene.setSelectionMode(SelectionMode::Face);
    f.scene.setSelectionMode(SelectionMode::Face);
    QCOMPARE(spy.count(), 1);

    EditSelection faces;
    faces.faces = {1};
    f.scene.setEditSelection(faces);
    f.scene.setEditSelection(faces);  // always emits
    QCOMPARE(spy.count(), 3);

    f.scene.setSelectionMode(SelectionMode::Edge);
    // The change of mode and the loss of the faces are reported together: 3 + 1 = 4, not 5.
    QCOMPARE(spy.count(), 4);
    QVERIFY(f.scene.editSelection().faces.isEmpty());

    f.scene.clearEditSelection();  // already empty: nothing
    QCOMPARE(spy.count(), 4);
    EditSelection edges;
    edges.edges = {edgeKey(0, 1)};
    f.scene.setEditSelection(edges);
    f.scene.clearEditSelection();
    QCOMPARE(spy.count(), 6);
    QVERIFY(f.scene.editSelection().isEmpty());
    QCOMPARE(f.scene.revision(), revision);
}

void TestSelection::selectionModeName_data()
{
    // Plain ints, so that the table can hold values such as 7 and -1 that have no name of their
    // own; both fall back to the name for 0.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("object") << 0 << "对象";
    QTest::newRow("vertex") << 1 << "点";
    QTest::newRow("edge") << 2 << "边";
    QTest::newRow("face") << 3 << "面";
    QTest::newRow("out of range") << 7 << "对象";
    QTest::newRow("negative") << -1 << "对象";
}

void TestSelection::selectionModeName()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    // The kr:: prefix is needed: inside this slot the bare name would find the test's own
    // selectionModeName. The free function and the static member of Scene have to agree.
    QCOMPARE(kr::selectionModeName(static_cast<SelectionMode>(mode)), name);
    QCOMPARE(Scene::selectionModeName(static_cast<SelectionMode>(mode)), name);
}

void TestSelection::editTargetNode_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("isTarget");
    QTest::newRow("mesh with faces") << "a" << true;
    QTest::newRow("group") << "g" << false;
    QTest::newRow("locked mesh") << "L" << false;
    QTest::newRow("mesh without faces") << "e" << false;
    QTest::newRow("nothing active") << "" << false;
}

void TestSelection::editTargetNode()
{
    QFETCH(QString, active);
    QFETCH(bool, isTarget);
    Fixture f;
    if (!active.isEmpty()) {
        f.scene.setSelectedNodes({f.id(active)}, f.id(active));
        // Being active is a weaker condition than being an edit target: a group, a locked mesh or
        // a faceless mesh given by id does become active.
        QCOMPARE(f.scene.activeNode(), f.scene.node(f.id(active)));
    } else {
        QVERIFY(!f.scene.activeNode());
    }
    QCOMPARE(bool(f.scene.editTargetNode()), isTarget);
    if (isTarget)
        QCOMPARE(f.scene.editTargetNode(), f.a);
}

void TestSelection::selectedNodesComeInTreeOrder()
{
    Fixture f;
    // L is accepted although it is locked, unlike in selectAllObjects.
    f.scene.setSelectedNodes(f.ids({"L", "b", "g", "c"}), QString());
    QList<SceneNodePtr> expected{f.g, f.b, f.c, f.locked};
    QCOMPARE(f.scene.selectedNodes(), expected);
}

void TestSelection::selectedStatsCountsEachNodeOnce()
{
    Fixture f;
    f.a->visible = false;  // hidden nodes count
    // G stands for its whole subtree, which already holds a, so selecting a as well must not count
    // it twice. e lies in G too but has no faces and adds no object.
    f.scene.setSelectedNodes(f.ids({"g", "a", "c"}), QString());
    const SceneStats stats = f.scene.selectedStats();
    QCOMPARE(stats.objects, 3);  // a and b through g, a not again, c
    // Three cubes of 8 vertices, 6 faces and 12 edges each: 24, 18 and 36.
    QCOMPARE(stats.vertices, 24);
    QCOMPARE(stats.faces, 18);
    QCOMPARE(stats.edges, 36);

    f.scene.clearObjectSelection();
    QCOMPARE(f.scene.selectedStats().objects, 0);
}

void TestSelection::selectedBounds()
{
    Fixture f;
    QVERIFY(!f.scene.selectedBounds().isValid());
    // The group moves, not a itself, so the box comes out right only if parent transforms are
    // applied.
    f.g->transform.position = Vec3(0, 10, 0);
    f.c->transform.position = Vec3(5, 0, 0);
    f.scene.setSelectedNodes(f.ids({"a", "c"}), QString());
    const AABB box = f.scene.selectedBounds();
    // a covers y from 9 to 11 through G's offset, and c covers x from 4 to 6 and y from -1 to 1.
    // Together that gives -1 to 6 in x, -1 to 11 in y and -1 to 1 in z.
    KR_COMPARE_VEC3(box.min, Vec3(-1, -1, -1), 1e-5f);
    KR_COMPARE_VEC3(box.max, Vec3(6, 11, 1), 1e-5f);

    f.scene.setSelectedNodes(f.ids({"e"}), QString());  // no faces, no box
    QVERIFY(!f.scene.selectedBounds().isValid());
}

QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"

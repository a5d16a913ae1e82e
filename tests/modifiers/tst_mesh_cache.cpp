#include "common/MeshFixtures.h"
#include "modifiers/EvaluatedMeshService.h"
#include "scene/Scene.h"

#include <QtTest>

using namespace kr;

namespace {

using Params = QMap<QString, QVariant>;

ModifierInstance entry(const QString &type, const Params &params, bool enabled = true)
{
    ModifierInstance m;
    m.id = QStringLiteral("mod_x");
    m.type = type;
    m.enabled = enabled;
    m.params = params;
    return m;
}

ModifierInstance subdivision(int levels)
{
    return entry(QStringLiteral("mod.subdivision"), {{QStringLiteral("levels"), levels}});
}

ModifierInstance boolean(const QString &target)
{
    return entry(QStringLiteral("mod.boolean"),
                 {{QStringLiteral("operation"), 1}, {QStringLiteral("otherNode"), target}});
}

const QString kIdentityKey = QStringLiteral("1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,");

} // namespace

class TestMeshCache : public QObject
{
    Q_OBJECT

private slots:
    void signatureTexts();
    void dependencyKeys();
    void oneEvaluationPerSignature();
    void placementMattersOnlyForBooleans();
    void fallbackAndSceneResets();
};

void TestMeshCache::signatureTexts()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    QCOMPARE(EvaluatedMeshService::signature(scene, a->id), QStringLiteral("1"));
    QCOMPARE(EvaluatedMeshService::signature(scene, QStringLiteral("nothing")), QString());

    scene.notifyMeshChanged(a->id);
    a->modifiers = {subdivision(2),
                    entry(QStringLiteral("mod.array"),
                          {{QStringLiteral("offsetX"), 1.5}, {QStringLiteral("count"), 4}}, false)};
    // Parameters in key order, values by QVariant's text conversion.
    QCOMPARE(EvaluatedMeshService::signature(scene, a->id),
             QStringLiteral("2|mod.subdivision:1;levels=2|mod.array:0;count=4;offsetX=1.5"));

    // An enabled boolean adds the world key; an empty target adds nothing after it.
    a->transform.position = Vec3(1.5f, 0.1f, -2);
    a->modifiers = {boolean(QString())};
    QCOMPARE(EvaluatedMeshService::signature(scene, a->id),
             QStringLiteral("2|mod.boolean:1;operation=1;otherNode=@"
                            "1,0,0,0,0,1,0,0,0,0,1,0,1.5,0.100000001,-2,1,"));
    // A disabled boolean does not.
    a->modifiers = {entry(QStringLiteral("mod.boolean"), {}, false)};
    QCOMPARE(EvaluatedMeshService::signature(scene, a->id), QStringLiteral("2|mod.boolean:0"));
}

void TestMeshCache::dependencyKeys()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    const SceneNodePtr b = scene.createMeshNode(QStringLiteral("B"), test::closedCube(), QString());
    const SceneNodePtr c = scene.createMeshNode(QStringLiteral("C"), test::closedCube(), QString());
    a->modifiers = {boolean(b->id), boolean(c->id)};
    b->modifiers = {boolean(a->id)};     // loops back to A
    const QString stackA = QStringLiteral("|mod.boolean:1;operation=1;otherNode=") + b->id
        + QStringLiteral("|mod.boolean:1;operation=1;otherNode=") + c->id;
    const QString keyB = b->id + QStringLiteral("/1|mod.boolean:1;operation=1;otherNode=") + a->id
        + QStringLiteral("@") + kIdentityKey + QStringLiteral("#missing");
    const QString keyC = c->id + QStringLiteral("/1@") + kIdentityKey;
    QCOMPARE(EvaluatedMeshService::signature(scene, a->id),
             QStringLiteral("1") + stackA + QStringLiteral("@") + kIdentityKey + QStringLiteral("#")
                 + keyB + QStringLiteral("#") + keyC);

    // Two booleans sharing a target describe it twice; a missing target reads "missing".
    a->modifiers = {boolean(c->id), boolean(c->id), boolean(QStringLiteral("gone"))};
    const QString sig = EvaluatedMeshService::signature(scene, a->id);
    QCOMPARE(sig.count(QStringLiteral("#") + keyC), 2);
    QVERIFY(sig.endsWith(QStringLiteral("#missing")));

    // A chain N0 → N1 → … → N11 is described down to N8; N9 (depth 9) reads "missing".
    Scene chain;
    QStringList ids;
    for (int i = 0; i < 12; ++i)
        ids.append(chain.createMeshNode(QStringLiteral("N%1").arg(i), test::closedCube(), QString())->id);
    for (int i = 0; i < 11; ++i)
        chain.node(ids[i])->modifiers = {boolean(ids[i + 1])};
    const QString deep = EvaluatedMeshService::signature(chain, ids[0]);
    for (int i = 1; i <= 8; ++i)
        QVERIFY2(deep.contains(QStringLiteral("#") + ids[i] + QStringLiteral("/1")), qPrintable(ids[i]));
    QVERIFY(!deep.contains(ids[9] + QStringLiteral("/")));
    QVERIFY(deep.endsWith(QStringLiteral("#missing")));
    QCOMPARE(deep.count(QStringLiteral("missing")), 1);
}

void TestMeshCache::oneEvaluationPerSignature()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    a->modifiers = {subdivision(1)};
    const EvaluationResult &first = scene.effectiveMeshResult(a->id);
    QCOMPARE(first.mesh.faces.size(), 24);
    QCOMPARE(first.status, EvaluationStatus::Ok);
    const EvaluationResult &second = scene.effectiveMeshResult(a->id);
    QCOMPARE(&second, &first);
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 24);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);

    // A parameter edit, a toggle and a source edit each re-evaluate once.
    a->modifiers[0].params[QStringLiteral("levels")] = 2;
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 96);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 2);
    a->modifiers[0].enabled = false;
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 6);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 3);
    a->mesh = test::openBox();
    scene.notifyMeshChanged(a->id);
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 5);
    scene.effectiveMesh(a->id);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 4);
    // An equal stack in a fresh list, or the same stack edited and set back, is a hit.
    a->modifiers = QList<ModifierInstance>(a->modifiers.cbegin(), a->modifiers.cend());
    scene.effectiveMesh(a->id);
    a->modifiers[0].params[QStringLiteral("levels")] = 3;
    a->modifiers[0].params[QStringLiteral("levels")] = 2;
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 5);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 4);
    // An edit made while the stack is shared with the entry is seen.
    a->modifiers[0].enabled = true;
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 80); // the open box, two passes
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 5);
    a->modifiers[0].enabled = false;
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 5);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 6);
    scene.resetEffectiveMeshEvaluationCount();
    // A source edit without notification is not seen: the revision is the signature.
    a->mesh = test::closedCube();
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 5);

    // Failed results are cached like any other.
    a->modifiers = {entry(QStringLiteral("mod.array"), {}), entry(QStringLiteral("mod.nope"), {})};
    scene.notifyMeshChanged(a->id);
    const EvaluationResult &degraded = scene.effectiveMeshResult(a->id);
    QCOMPARE(degraded.status, EvaluationStatus::Degraded);
    QCOMPARE(degraded.mesh.faces.size(), 18);
    QCOMPARE(degraded.mesh.normals.size(), degraded.mesh.positions.size());
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);

    // invalidate and clear force one more evaluation; resetting the count keeps the entries.
    scene.invalidateEffectiveMesh(a->id);
    scene.effectiveMesh(a->id);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 2);
    scene.resetEffectiveMeshEvaluationCount();
    scene.effectiveMesh(a->id);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 0);
    scene.clearEffectiveMeshCache();
    scene.effectiveMesh(a->id);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);
}

void TestMeshCache::placementMattersOnlyForBooleans()
{
    Scene scene;
    const SceneNodePtr group = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr plain = scene.createMeshNode(QStringLiteral("P"), test::closedCube(), QString());
    const SceneNodePtr owner = scene.createMeshNode(QStringLiteral("O"), test::closedCube(), QString());
    const SceneNodePtr target = scene.createMeshNode(QStringLiteral("T"), test::closedCube(), group->id);
    plain->modifiers = {subdivision(1)};
    owner->modifiers = {boolean(target->id)};

    const QString plainBefore = EvaluatedMeshService::signature(scene, plain->id);
    const QString ownerBefore = EvaluatedMeshService::signature(scene, owner->id);
    plain->transform.position = Vec3(3, 0, 0);
    QCOMPARE(EvaluatedMeshService::signature(scene, plain->id), plainBefore);

    // Moving the target's parent moves the target in world space.
    group->transform.rotation = Vec3(0, 90, 0);
    const QString ownerMoved = EvaluatedMeshService::signature(scene, owner->id);
    QVERIFY(ownerMoved != ownerBefore);
    // So does moving the owner itself.
    owner->transform.scale = Vec3(2, 2, 2);
    QVERIFY(EvaluatedMeshService::signature(scene, owner->id) != ownerMoved);
    // A change of the target's stack or source reaches the owner too.
    const QString ownerScaled = EvaluatedMeshService::signature(scene, owner->id);
    scene.notifyMeshChanged(target->id);
    QVERIFY(EvaluatedMeshService::signature(scene, owner->id) != ownerScaled);

    // The cache follows: the plain node is not re-evaluated after a move.
    scene.effectiveMesh(plain->id);
    plain->transform.position = Vec3(-3, 0, 0);
    scene.effectiveMesh(plain->id);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);
}

void TestMeshCache::fallbackAndSceneResets()
{
    Scene scene;
    const SceneNodePtr group = scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), test::closedCube(), QString());
    a->modifiers = {subdivision(1)};
    for (const QString &id : {group->id, QStringLiteral("nothing"), QString()}) {
        const EvaluationResult &r = scene.effectiveMeshResult(id);
        QCOMPARE(r.status, EvaluationStatus::Failed);
        QCOMPARE(r.message, QStringLiteral("节点不存在或不是网格对象"));
        QVERIFY(r.mesh.positions.isEmpty());
        QCOMPARE(&r, &scene.effectiveMeshResult(QStringLiteral("other")));
    }
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 0);

    // A detached copy has its own empty cache and a zero count.
    scene.effectiveMesh(a->id);
    const std::shared_ptr<Scene> copy = scene.cloneDetached();
    QCOMPARE(copy->effectiveMeshEvaluationCount(), 0);
    QCOMPARE(copy->effectiveMesh(a->id).faces.size(), 24);
    QCOMPARE(copy->effectiveMeshEvaluationCount(), 1);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);

    // adoptFrom clears the cache first: a node with the same id, revision and stack but another
    // mesh would otherwise be served the old entry (same signature "1").
    a->modifiers = {};
    QCOMPARE(scene.effectiveMesh(a->id).faces.size(), 6);
    Scene other;
    const SceneNodePtr b = other.makeMeshNode(QStringLiteral("B"), test::openBox(), QString());
    b->id = a->id;
    other.addNode(b, QString(), -1);
    QCOMPARE(EvaluatedMeshService::signature(other, b->id), EvaluatedMeshService::signature(scene, a->id));
    scene.resetEffectiveMeshEvaluationCount();
    scene.adoptFrom(other);
    QCOMPARE(scene.effectiveMesh(b->id).faces.size(), 5);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 1);

    // clearAll clears it too.
    scene.clearAll();
    const SceneNodePtr c = scene.makeMeshNode(QStringLiteral("C"), test::quadGrid(2), QString());
    c->id = b->id;
    scene.addNode(c, QString(), -1);
    QCOMPARE(EvaluatedMeshService::signature(scene, c->id), QStringLiteral("1"));
    QCOMPARE(scene.effectiveMesh(c->id).faces.size(), 4);
    QCOMPARE(scene.effectiveMeshEvaluationCount(), 2);
}

QTEST_GUILESS_MAIN(TestMeshCache)
#include "tst_mesh_cache.moc"

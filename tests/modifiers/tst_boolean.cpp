// The boolean modifier inside a scene: descriptors, the notch and its materials, placement of
// the target in the node's local space, chained targets, empty results with their notes, the
// operation clamp, every pass-through, the triangle limit and failing targets.
#include "common/MeshFixtures.h"
#include "common/TestUtil.h"
#include "geometry/Primitives.h"
#include "modifiers/ModifierEvaluator.h"
#include "modifiers/ModifierRegistry.h"
#include "scene/Scene.h"

#include <QtTest>

#include <cmath>

using namespace kr;

namespace {

using Params = QMap<QString, QVariant>;

// Closed axis-aligned box from lo to hi: 8 shared corners, 6 outward quads, all on `material`.
Mesh box(const Vec3 &lo, const Vec3 &hi, int material = 0)
{
    // Corners are moved by sign alone: a negative coordinate becomes lo, the rest hi, axis by
    // axis. The faces keep their corner order, so lo must lie below hi; swapping them on one axis
    // would mirror the box and turn its quads inward.
    Mesh mesh = test::closedCube();
    for (Vec3 &p : mesh.positions)
        for (int k = 0; k < 3; ++k)
            p[k] = p[k] < 0 ? lo[k] : hi[k];
    // One entry per face, because materialArea indexes faceMaterials by face number.
    mesh.faceMaterials = QList<int>(mesh.faces.size(), material);
    mesh.recomputeNormals();
    return mesh;
}

// Without an operation argument the key stays out of params, so the modifier falls back to its own
// default, the difference.
ModifierInstance boolean(const QVariant &target, const QVariant &operation = QVariant())
{
    ModifierInstance m;
    m.id = QStringLiteral("mod_boolean");
    m.type = QStringLiteral("mod.boolean");
    m.name = QStringLiteral("布尔");
    m.params.insert(QStringLiteral("otherNode"), target);
    // An invalid QVariant leaves the key out instead of storing an empty value; the "missing
    // difference" row depends on that.
    if (operation.isValid())
        m.params.insert(QStringLiteral("operation"), operation);
    return m;
}

// Fans each face from its first corner and sums p . (q x r), six times the signed volume of the
// tetrahedron formed with the origin. The mesh must be closed and wound outward for the sum to be
// its volume. For the cube [-1, 1]^3 each side contributes 4/3, together 8.
double signedVolume(const Mesh &mesh)
{
    double sum = 0.0;
    for (const QList<int> &face : mesh.faces) {
        const Vec3 &p = mesh.positions[face[0]];
        for (qsizetype i = 1; i + 1 < face.size(); ++i) {
            const Vec3 &q = mesh.positions[face[i]];
            const Vec3 &r = mesh.positions[face[i + 1]];
            // The casts widen the float coordinates first, so the products and their differences
            // run in double and add little rounding of their own.
            sum += double(p.x) * (double(q.y) * r.z - double(q.z) * r.y)
                   - double(p.y) * (double(q.x) * r.z - double(q.z) * r.x)
                   + double(p.z) * (double(q.x) * r.y - double(q.y) * r.x);
        }
    }
    return sum / 6.0;
}

// Total area of the faces on `material`.
double materialArea(const Mesh &mesh, int material)
{
    double sum = 0.0;
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        if (mesh.faceMaterials[f] != material)
            continue;
        const QList<int> &face = mesh.faces[f];
        // The fan's cross products are added as vectors before the length is taken, so parts of a
        // flat polygon's fan that fold back cancel instead of adding up. A 0.5 x 0.5 quad gives
        // two vectors of length 0.25, and half of their sum is its area, 0.25.
        Vec3 c;
        for (qsizetype i = 1; i + 1 < face.size(); ++i)
            c += (mesh.positions[face[i]] - mesh.positions[face[0]])
                     .cross(mesh.positions[face[i + 1]] - mesh.positions[face[0]]);
        sum += 0.5 * double(c.length());
    }
    return sum;
}

// Compares with a tolerance because cut corners come from float interpolation and a change of
// space, and need not land exactly on the expected position. A mesh without vertices gives false.
bool hasVertexNear(const Mesh &mesh, const Vec3 &p)
{
    for (const Vec3 &v : mesh.positions)
        if (test::nearlyEqual(v, p, 1e-5f))
            return true;
    return false;
}

// The node is passed on by its id, so it has to belong to the given scene.
EvaluationResult evaluate(const Scene &scene, const SceneNodePtr &node)
{
    return ModifierEvaluator::evaluateNodeDetailed(&scene, node->id, {}, 0);
}

// Failure text for QVERIFY2. Notes and message go in through one two-argument arg() call, which
// replaces both at once, so a percent sign with a digit in the notes cannot swallow the message.
QString describeResult(const EvaluationResult &r)
{
    return QStringLiteral("status %1, notes [%2], message \"%3\", %4 faces")
        .arg(int(r.status))
        .arg(r.notes.join(QStringLiteral(" | ")), r.message)
        .arg(r.mesh.faces.size());
}

// The cube [-1, 1]^3 as node "A" and the unit cube centred on its corner (1, 1, 1) as "B".
struct NotchScene {
    Scene scene;
    SceneNodePtr a;
    SceneNodePtr b;

    NotchScene()
    {
        // Three materials make the indices 0 to 2 valid. A uses 1 and B uses 2, so the origin of
        // an output face can be read from its material, and 0 stays free to reveal faces that lost
        // theirs.
        scene.ensureMaterials(3);
        a = scene.createMeshNode(QStringLiteral("A"), box({-1, -1, -1}, {1, 1, 1}, 1), QString());
        b = scene.createMeshNode(QStringLiteral("B"),
                                 box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 2), QString());
        // B's mesh is centred on its own origin and reaches A's corner through the transform
        // alone. The overlap is [0.5, 1]^3 with volume 0.125, the number behind most expected
        // volumes below.
        b->transform.position = Vec3(1, 1, 1);
    }
};

} // namespace


// Qt Test runs the slots in declaration order; a slot ending in _data supplies the rows for the
// slot of the same name, which then runs once per row. Tests that need a scene build their own, so
// no state passes from one to the next.
class TestBoolean : public QObject
{
    Q_OBJECT

private slots:
    void registeredWithItsDescriptors();
    void notchVolumeAndMaterials();
    void targetPlacedInLocalSpace_data();
    void targetPlacedInLocalSpace();
    void targetEvaluatedThroughItsStack();
    void operationClamps_data();
    void operationClamps();
    void containedDifferenceIsLegalEmpty();
    void disjointSolidsNotes();
    void passThroughs_data();
    void passThroughs();
    void passThroughsWithoutScene();
    void tooManyTrianglesSkipsTheModifier();
    void failingTargetFailsTheStack();
};

void TestBoolean::registeredWithItsDescriptors()
{
    const MeshModifier *m = ModifierRegistry::instance().find(QStringLiteral("mod.boolean"));
    // QVERIFY returns from the test on failure, so the dereferences below are reached with a
    // non-null pointer.
    QVERIFY(m);
    QCOMPARE(m->name(), QStringLiteral("布尔"));
    QCOMPARE(m->menuOrder(), 40);
    QCOMPARE(m->description(),
             QStringLiteral("与场景中另一个网格求并集/差集/交集。基于 BSP 的静态网格运算，"
                            "不保证共面、自交或非流形输入的鲁棒流形结果。"));
    // Kept in a local because op and other below are references into it. The order is part of the
    // check: operation first, then otherNode.
    const QList<ModifierParameter> params = m->parameters();
    QCOMPARE(params.size(), 2);
    const ModifierParameter &op = params[0];
    QCOMPARE(op.id, QStringLiteral("operation"));
    QCOMPARE(op.label, QStringLiteral("运算"));
    QCOMPARE(op.type, ParameterType::Int);
    QCOMPARE(op.defaultValue, 1.0);
    QCOMPARE(op.minimum, 0.0);
    QCOMPARE(op.maximum, 2.0);
    QCOMPARE(op.step, 1.0);
    QCOMPARE(op.decimals, 3);
    // The position in this list is the stored value: 0 union, 1 difference, 2 intersection. That
    // is why the maximum is 2 and the default 1 selects the middle entry.
    QCOMPARE(op.choices, (QStringList{QStringLiteral("并集"), QStringLiteral("差集"),
                                      QStringLiteral("交集")}));
    QVERIFY(!op.nodeReference);
    const ModifierParameter &other = params[1];
    QCOMPARE(other.id, QStringLiteral("otherNode"));
    QCOMPARE(other.label, QStringLiteral("目标对象"));
    QCOMPARE(other.type, ParameterType::String);
    QVERIFY(other.defaultText.isEmpty());
    // A text parameter carries the numeric fields too; these lines pin the values it reports for
    // them.
    QCOMPARE(other.minimum, 0.0);
    QCOMPARE(other.maximum, 1.0);
    QCOMPARE(other.step, 0.1);
    QVERIFY(other.nodeReference);
    QCOMPARE(other.tooltip, QStringLiteral("选择场景中的另一个网格对象。"));
    QVERIFY(other.choices.isEmpty());
}

void TestBoolean::notchVolumeAndMaterials()
{
    NotchScene s;
    // No operation is given, so this also exercises the default difference.
    s.a->modifiers = {boolean(s.b->id)};
    const EvaluationResult r = evaluate(s.scene, s.a);
    QVERIFY2(r.status == EvaluationStatus::Ok, qPrintable(describeResult(r)));
    QVERIFY(r.notes.isEmpty());
    KR_EXPECT_VALID_MESH(r.mesh);
    // The result carries no texture coordinates, neither per vertex nor per face.
    QVERIFY(r.mesh.uvs.isEmpty() && r.mesh.faceUVs.isEmpty());
    const double volume = signedVolume(r.mesh);
    QVERIFY2(std::fabs(volume - (8.0 - 0.125)) < 1e-4, qPrintable(QString::number(volume)));
    // The notch's three walls come from B's faces, everything else from A's.
    QVERIFY(std::fabs(materialArea(r.mesh, 2) - 0.75) < 1e-5);
    // The notch takes three 0.5 x 0.5 squares, 0.75 in total, from A's 24 and puts three walls of
    // the same size on B's material. The total area therefore stays 24 and only the split between
    // the materials shows the cut.
    QVERIFY(std::fabs(materialArea(r.mesh, 1) - (24.0 - 0.75)) < 1e-4);
    // An exact zero is expected: with no face on material 0 nothing is ever added to the sum.
    QCOMPARE(materialArea(r.mesh, 0), 0.0);
    // B's low corner, the one point where the three notch walls meet.
    QVERIFY(hasVertexNear(r.mesh, Vec3(0.5f, 0.5f, 0.5f)));
}

void TestBoolean::targetPlacedInLocalSpace_data()
{
    // The values streamed into a row must follow the order of these columns, and QFETCH finds them
    // by these names.
    QTest::addColumn<Transform>("placeA");
    QTest::addColumn<Transform>("placeB");
    QTest::addColumn<double>("volume");     // in A's local space
    QTest::addColumn<Vec3>("innerCorner");  // the notch corner, in A's local space

    Transform none;
    Transform b111;
    b111.position = Vec3(1, 1, 1);
    QTest::newRow("both in place") << none << b111 << 7.875 << Vec3(0.5f, 0.5f, 0.5f);
    Transform a10 = none;
    // A and B are shifted by the same 10 units, so B still sits at (1, 1, 1) relative to A and the
    // expected values equal those of the row before.
    a10.position = Vec3(10, 0, 0);
    Transform b10 = b111;
    b10.position = Vec3(11, 1, 1);
    QTest::newRow("both moved") << a10 << b10 << 7.875 << Vec3(0.5f, 0.5f, 0.5f);
    // A now spans x from 9 to 11 while B stays around x = 1, so nothing is cut. The corner looked
    // for is A's own (1, 1, 1).
    QTest::newRow("only A moved: apart") << a10 << b111 << 8.0 << Vec3(1, 1, 1);
    Transform a2 = none;
    a2.scale = Vec3(2, 2, 2);
    Transform b222 = none;
    // Divided by A's scale of 2, B's centre lands on A's corner (1, 1, 1) and its edge shrinks to
    // 0.5, so its low corner is at 1 - 0.25 = 0.75.
    b222.position = Vec3(2, 2, 2);
    // B is half as large in A's space: a notch of 0.25^3.
    QTest::newRow("A scaled") << a2 << b222 << 8.0 - 0.015625 << Vec3(0.75f, 0.75f, 0.75f);
    Transform turned = none;
    // Rotation is given in degrees. A quarter turn maps B's cube onto itself, so the notch stays
    // axis-aligned and merely moves to another corner of A.
    turned.rotation = Vec3(0, 0, 90);
    // A turned by 90 degrees about Z sees B's world corner (1, 1, 1) at (1, -1, 1).
    QTest::newRow("A rotated") << turned << b111 << 7.875 << Vec3(0.5f, -0.5f, 0.5f);
}

void TestBoolean::targetPlacedInLocalSpace()
{
    QFETCH(Transform, placeA);
    QFETCH(Transform, placeB);
    QFETCH(double, volume);
    QFETCH(Vec3, innerCorner);
    NotchScene s;
    s.a->transform = placeA;
    // Replaces the position that NotchScene gave B, so each row has to state B's full placement.
    s.b->transform = placeB;
    s.a->modifiers = {boolean(s.b->id)};
    const EvaluationResult r = evaluate(s.scene, s.a);
    QVERIFY2(r.status == EvaluationStatus::Ok, qPrintable(describeResult(r)));
    const double got = signedVolume(r.mesh);
    QVERIFY2(std::fabs(got - volume) < 1e-4, qPrintable(QString::number(got)));
    // The volume alone would also accept a notch of the right size at the wrong corner; the vertex
    // pins where it is.
    QVERIFY(hasVertexNear(r.mesh, innerCorner));
}

void TestBoolean::targetEvaluatedThroughItsStack()
{
    // B carries its own boolean that cuts its part x < 0.75 away, so A loses only
    // [0.75, 1] x [0.5, 1] x [0.5, 1] (1/16) instead of the whole corner (1/8).
    NotchScene s;
    // C spans x from 0.4 to 0.75 and overshoots B in y and z, so it removes B's whole slab x <
    // 0.75 without sharing a face plane with it.
    const SceneNodePtr c = s.scene.createMeshNode(
        QStringLiteral("C"), box({0.4f, 0.4f, 0.4f}, {0.75f, 1.6f, 1.6f}), QString());
    // With an identity transform the coordinates of B's new mesh are world coordinates, directly
    // comparable with A's and C's.
    s.b->transform = Transform();
    s.b->mesh = box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, 2);
    s.b->modifiers = {boolean(c->id)};
    s.a->modifiers = {boolean(s.b->id)};
    const EvaluationResult r = evaluate(s.scene, s.a);
    QVERIFY2(r.status == EvaluationStatus::Ok, qPrintable(describeResult(r)));
    const double volume = signedVolume(r.mesh);
    // Using B's raw mesh instead of its evaluated one would give 7.875, which misses 7.9375 by far
    // more than the tolerance.
    QVERIFY2(std::fabs(volume - (8.0 - 0.0625)) < 1e-4, qPrintable(QString::number(volume)));
}

void TestBoolean::operationClamps_data()
{
    QTest::addColumn<QVariant>("operation");
    QTest::addColumn<double>("volume");
    // The union counts the shared 0.125 once: 8 + 1 - 0.125 = 8.875. The three results differ
    // widely, so the volume identifies the operation that ran.
    const double unite = 8.0 + 1.0 - 0.125;
    const double subtract = 7.875;
    const double intersect = 0.125;
    QTest::newRow("0 union") << QVariant(0) << unite;
    QTest::newRow("1 difference") << QVariant(1) << subtract;
    QTest::newRow("2 intersection") << QVariant(2) << intersect;
    // Out-of-range numbers go to the nearest end: 7 becomes 2 here and -1 becomes 0 in the next
    // row.
    QTest::newRow("7 intersection") << QVariant(7) << intersect;
    QTest::newRow("-1 union") << QVariant(-1) << unite;
    QTest::newRow("missing difference") << QVariant() << subtract;
    // Text that is no number counts as absent and gives the default, while the numeric text "2" in
    // the next row is converted.
    QTest::newRow("text difference") << QVariant(QStringLiteral("abc")) << subtract;
    QTest::newRow("text 2 intersection") << QVariant(QStringLiteral("2")) << intersect;
    // Non-finite values are treated as absent (difference), not as 0 (union).
    QTest::newRow("NaN difference") << QVariant(qQNaN()) << subtract;
    // Clamping minus infinity would end at 0 and give the union's 8.875, so 7.875 shows that the
    // value was rejected before any clamping.
    QTest::newRow("infinite difference") << QVariant(-qInf()) << subtract;
}

void TestBoolean::operationClamps()
{
    QFETCH(QVariant, operation);
    QFETCH(double, volume);
    NotchScene s;
    s.a->modifiers = {boolean(s.b->id, operation)};
    const EvaluationResult r = evaluate(s.scene, s.a);
    QVERIFY2(r.status == EvaluationStatus::Ok, qPrintable(describeResult(r)));
    KR_EXPECT_VALID_MESH(r.mesh);
    const double got = signedVolume(r.mesh);
    QVERIFY2(std::fabs(got - volume) < 1e-4, qPrintable(QString::number(got)));
}

void TestBoolean::containedDifferenceIsLegalEmpty()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), box({0, 0, 0}, {1, 1, 1}),
                                                QString());
    const SceneNodePtr big = scene.createMeshNode(QStringLiteral("Big"),
                                                  box({-2, -2, -2}, {3, 3, 3}), QString());
    // A lies strictly inside the big box, so subtracting it leaves nothing.
    a->modifiers = {boolean(big->id, 1)};
    const EvaluationResult r = evaluate(scene, a);
    QVERIFY2(r.status == EvaluationStatus::Empty, qPrintable(describeResult(r)));
    // Exactly one note is expected, which tells this outcome apart from the empty intersection in
    // disjointSolidsNotes. The status is Empty rather than Failed, and the message stays blank.
    QCOMPARE(r.notes, QStringList{QStringLiteral("布尔差集为空（合法结果）")});
    QVERIFY(r.mesh.faces.isEmpty());
    QVERIFY(r.message.isEmpty());
}

void TestBoolean::disjointSolidsNotes()
{
    Scene scene;
    const SceneNodePtr a = scene.createMeshNode(QStringLiteral("A"), box({0, 0, 0}, {1, 1, 1}),
                                                QString());
    const SceneNodePtr far = scene.createMeshNode(QStringLiteral("Far"),
                                                  box({0, 0, 0}, {1, 1, 1}), QString());
    // Both meshes have the same coordinates; the transform alone moves this one to x from 5 to 6,
    // clear of A.
    far->transform.position = Vec3(5, 0, 0);

    a->modifiers = {boolean(far->id, 2)};
    // The expectation has to be set before the call that logs the warning, and the test fails if
    // the message never comes.
    QTest::ignoreMessage(QtWarningMsg, "Korvantis: boolean produced empty result for operation 2");
    EvaluationResult r = evaluate(scene, a);
    QVERIFY2(r.status == EvaluationStatus::Empty, qPrintable(describeResult(r)));
    // The evaluator adds its own note for an empty boolean after this one.
    QVERIFY(!r.notes.isEmpty());
    QCOMPARE(r.notes.first(), QStringLiteral("布尔未产生几何（输入可能相离或退化）"));
    QVERIFY(r.mesh.positions.isEmpty());

    // Union keeps both, difference keeps A, without notes.
    a->modifiers = {boolean(far->id, 0)};
    r = evaluate(scene, a);
    QVERIFY2(r.status == EvaluationStatus::Ok && r.notes.isEmpty(), qPrintable(describeResult(r)));
    QVERIFY(std::fabs(signedVolume(r.mesh) - 2.0) < 1e-5);
    // The far box's high corner (1, 1, 1) shifted by 5 in x, so the union holds the target where
    // its transform puts it.
    QVERIFY(hasVertexNear(r.mesh, Vec3(6, 1, 1)));
    a->modifiers = {boolean(far->id, 1)};
    r = evaluate(scene, a);
    QVERIFY2(r.status == EvaluationStatus::Ok && r.notes.isEmpty(), qPrintable(describeResult(r)));
    QVERIFY(std::fabs(signedVolume(r.mesh) - 1.0) < 1e-5);
}

void TestBoolean::passThroughs_data()
{
    QTest::addColumn<QString>("target");   // a role, resolved in the test

    QTest::newRow("itself") << QStringLiteral("self");
    QTest::newRow("empty text") << QStringLiteral("");
    QTest::newRow("group") << QStringLiteral("group");
    QTest::newRow("deleted node") << QStringLiteral("deleted");
    // This text matches no role in the test, so it is handed on unchanged as the node id.
    QTest::newRow("unknown id") << QStringLiteral("mesh_nothing");
    QTest::newRow("target without faces") << QStringLiteral("faceless");
    QTest::newRow("target evaluates to nothing") << QStringLiteral("emptied");
    QTest::newRow("flat world matrix") << QStringLiteral("flat");
    QTest::newRow("degenerate target") << QStringLiteral("sliver");
}

void TestBoolean::passThroughs()
{
    QFETCH(QString, target);
    NotchScene s;
    // The whole set of candidate targets is built for each row, though a row uses just one of
    // them.
    const SceneNodePtr group = s.scene.createGroup(QStringLiteral("G"), QString());
    const SceneNodePtr faceless = s.scene.createMeshNode(QStringLiteral("Faceless"), Mesh(),
                                                         QString());
    // "Emptied" is a cube whose own boolean subtracts a bigger cube from it.
    const SceneNodePtr emptied = s.scene.createMeshNode(
        QStringLiteral("Emptied"), box({0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}), QString());
    // It encloses "Emptied" completely. The raw mesh of "Emptied" overlaps A's corner like B does,
    // so using it without its stack would visibly cut A.
    const SceneNodePtr bigger = s.scene.createMeshNode(
        QStringLiteral("Bigger"), box({-3, -3, -3}, {3, 3, 3}), QString());
    emptied->modifiers = {boolean(bigger->id, 1)};
    // A target whose only face has no area gives no usable triangle.
    Mesh flatTriangle;
    // Three corners on the x axis: the face exists, so the target is not faceless, yet its area is
    // zero.
    flatTriangle.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    addFace(flatTriangle, {0, 1, 2}, 0);
    flatTriangle.recomputeNormals();
    const SceneNodePtr sliver = s.scene.createMeshNode(QStringLiteral("Sliver"), flatTriangle,
                                                       QString());

    QString id = target;
    if (target == QLatin1String("self"))
        id = s.a->id;
    else if (target == QLatin1String("group"))
        id = group->id;
    else if (target == QLatin1String("deleted")) {
        // The id is taken before the node leaves the scene; s.b keeps the node itself alive, but
        // its id no longer leads to it there.
        id = s.b->id;
        s.scene.detachNode(id);
    } else if (target == QLatin1String("faceless"))
        id = faceless->id;
    else if (target == QLatin1String("emptied"))
        id = emptied->id;
    else if (target == QLatin1String("sliver"))
        id = sliver->id;
    else if (target == QLatin1String("flat")) {
        id = s.b->id;
        // A zero scale in y makes A's matrix singular, so it has no inverse to bring B into A's
        // local space. The target itself remains usable.
        s.a->transform.scale = Vec3(1, 0, 1);
    }
    s.a->modifiers = {boolean(id)};
    const EvaluationResult r = evaluate(s.scene, s.a);
    // A pass-through is silent: status Ok, with neither a note nor a message.
    QVERIFY2(r.status == EvaluationStatus::Ok && r.notes.isEmpty() && r.message.isEmpty(),
             qPrintable(describeResult(r)));
    // Equality of positions, faces and materials shows that the input came back as it was rather
    // than rebuilt as cut polygons.
    QCOMPARE(r.mesh.positions, s.a->mesh.positions);
    QCOMPARE(r.mesh.faces, s.a->mesh.faces);
    QCOMPARE(r.mesh.faceMaterials, s.a->mesh.faceMaterials);
}

void TestBoolean::passThroughsWithoutScene()
{
    const MeshModifier *m = ModifierRegistry::instance().find(QStringLiteral("mod.boolean"));
    QVERIFY(m);
    NotchScene s;
    const Mesh cube = s.a->mesh;
    QStringList notes;
    QString error;
    // Calls the modifier directly with a hand-made context, bypassing the evaluator. The context
    // holds pointers to notes and error, so both must outlive the calls.
    ModifierContext context;
    context.nodeId = s.a->id;
    context.visited = {s.a->id};
    context.notes = &notes;
    context.error = &error;
    // The target is a usable one, so the missing scene and then the missing faces are what cause
    // the pass-throughs.
    const Params params{{QStringLiteral("otherNode"), s.b->id}};
    // No scene.
    Mesh out = m->evaluate(cube, params, context);
    QCOMPARE(out.positions, cube.positions);
    QCOMPARE(out.faces, cube.faces);
    // No faces in the input.
    context.scene = &s.scene;
    Mesh pointsOnly;
    pointsOnly.positions = cube.positions;
    out = m->evaluate(pointsOnly, params, context);
    QCOMPARE(out.positions, cube.positions);
    QVERIFY(out.faces.isEmpty());
    // Both calls share these two variables, so this covers the two pass-throughs at once.
    QVERIFY(notes.isEmpty() && error.isEmpty());

    // Materials beyond the scene's list are clamped into it (the scene has 3).
    Mesh high = cube;
    high.faceMaterials = QList<int>(high.faces.size(), 9);
    out = m->evaluate(high, params, context);
    // Without this check the loop below would pass on an empty result.
    QVERIFY(!out.faces.isEmpty());
    for (int material : out.faceMaterials)
        QVERIFY(material == 2);
    // The same context and target now do cut, which confirms that the earlier calls stopped for
    // the reasons given there.
    QVERIFY(std::fabs(signedVolume(out) - 7.875) < 1e-4);
}

void TestBoolean::tooManyTrianglesSkipsTheModifier()
{
    NotchScene s;
    // 256 x 128 sphere: 256 * 2 caps + 256 * 126 * 2 = 65,024 triangles.
    const SceneNodePtr dense = s.scene.createMeshNode(
        QStringLiteral("Dense"), makeUVSphere({1.0f, 256, 128}), QString());
    s.a->modifiers = {boolean(dense->id)};
    QTest::ignoreMessage(QtWarningMsg,
                         "Korvantis: boolean source has too many triangles (65024), aborting");
    EvaluationResult r = evaluate(s.scene, s.a);
    QVERIFY2(r.status == EvaluationStatus::Ok, qPrintable(describeResult(r)));
    // Going over the limit skips the modifier with a note and status Ok, and A's own mesh comes
    // back unchanged.
    QCOMPARE(r.notes, QStringList{QStringLiteral("布尔输入三角形过多，已跳过该修改器")});
    QCOMPARE(r.mesh.positions, s.a->mesh.positions);
    QCOMPARE(r.mesh.faces, s.a->mesh.faces);

    // The same limit holds for the node's own mesh.
    s.a->modifiers.clear();
    // A's stack is emptied first, since two nodes targeting each other would form a cycle. A has
    // just 12 triangles, so the count in the warning must come from the dense node's own mesh.
    dense->modifiers = {boolean(s.a->id)};
    QTest::ignoreMessage(QtWarningMsg,
                         "Korvantis: boolean source has too many triangles (65024), aborting");
    r = evaluate(s.scene, dense);
    QCOMPARE(r.notes, QStringList{QStringLiteral("布尔输入三角形过多，已跳过该修改器")});
    QCOMPARE(r.mesh.faces.size(), dense->mesh.faces.size());
}

void TestBoolean::failingTargetFailsTheStack()
{
    // A and B target each other: B's evaluation inside A's meets A again.
    NotchScene s;
    s.a->modifiers = {boolean(s.b->id)};
    s.b->modifiers = {boolean(s.a->id)};
    // The warning names A, the node met for the second time on the path A, B, A.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Korvantis: modifier evaluation cycle/depth "
                                                   "at node %1")
                                        .arg(s.a->id)));
    const EvaluationResult r = evaluate(s.scene, s.a);
    QCOMPARE(r.status, EvaluationStatus::Failed);
    // The message is built from the inside out: the cycle found at A is wrapped as the failure of
    // target A within B's stack, then as the failure of target B within A's.
    QCOMPARE(r.message, QStringLiteral("布尔目标“B”求值失败：布尔目标“A”求值失败："
                                       "修改器循环引用或嵌套过深：A"));
    // A failed evaluation still returns the node's own mesh, so the caller has geometry to work
    // with.
    QCOMPARE(r.mesh.positions, s.a->mesh.positions);
    QCOMPARE(r.mesh.faces, s.a->mesh.faces);
}

// The guiless main needs no display, and the moc include is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBoolean)
#include "tst_boolean.moc"

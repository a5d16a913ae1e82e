// Seeded random selections and parameters on a subdivided cube and the six primitives, fed
// through every registered operator (and through chains of them): nothing crashes, every
// changed result is a clean mesh with its selection in range, and a refusal returns the input
// exactly.
#include "OperatorTestSupport.h"
#include "geometry/Primitives.h"
#include "modifiers/MeshModifier.h"
#include "modifiers/ModifierRegistry.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

using namespace kr;
using namespace kr::test;

namespace {

// Catmull-Clark passes by the registered subdivision modifier.
Mesh subdivided(const Mesh &mesh, int levels)
{
    const MeshModifier *subdivision =
        ModifierRegistry::instance().find(QStringLiteral("mod.subdivision"));
    if (!subdivision)
        return {};
    QStringList notes;
    QString error;
    ModifierContext context;
    context.notes = &notes;
    context.error = &error;
    return subdivision->evaluate(mesh, {{QStringLiteral("levels"), levels}}, context);
}

QVariant randomValue(QRandomGenerator &random, double low, double high)
{
    switch (random.bounded(8)) {
    case 0:
        return {};   // absent
    case 1:
        return QStringLiteral("nonsense");
    case 2:
        return std::numeric_limits<double>::quiet_NaN();
    case 3:
        return low - 1000.0 * random.generateDouble();
    case 4:
        return high + 1000.0 * random.generateDouble();
    case 5:
        return random.bounded(2) == 0;
    case 6:
        return int(random.bounded(20)) - 5;
    default:
        return low + (high - low) * random.generateDouble();
    }
}

QVariantMap randomParams(QRandomGenerator &random)
{
    QVariantMap params;
    auto put = [&](const char *key, double low, double high) {
        const QVariant value = randomValue(random, low, high);
        if (value.isValid())
            params.insert(QString::fromLatin1(key), value);
    };
    put("distance", -2, 2);
    put("amount", 0.001, 0.95);
    put("width", 0.001, 2);
    put("threshold", 0, 1);
    put("iterations", 1, 8);
    put("strength", 0.05, 1);
    put("preserveBoundary", 0, 1);
    return params;
}

// A few of everything, now and then indices that name nothing.
EditSelection randomSelection(QRandomGenerator &random, const Mesh &mesh)
{
    EditSelection selection;
    const int vertexCount = int(mesh.positions.size());
    const int faceCount = int(mesh.faces.size());
    const double density = random.generateDouble() * random.generateDouble();
    // 0 faces, 1 edges, 2 vertices, 3 mixed, 4 none, 5 two faces, 6 two edges (what bridges)
    const int kind = int(random.bounded(7));
    if (kind == 5 && faceCount > 0) {
        selection.faces.insert(int(random.bounded(faceCount)));
        selection.faces.insert(int(random.bounded(faceCount)));
    }
    if (kind == 6) {
        const QList<MeshEdge> edges = mesh.buildEdges();
        for (int i = 0; i < 2 && !edges.isEmpty(); ++i) {
            const MeshEdge &e = edges[random.bounded(int(edges.size()))];
            selection.edges.insert(edgeKey(e.a, e.b));
        }
    }
    if ((kind == 0 || kind == 3) && faceCount > 0) {
        for (int f = 0; f < faceCount; ++f)
            if (random.generateDouble() < density)
                selection.faces.insert(f);
        if (selection.faces.isEmpty() || random.bounded(3) == 0)
            selection.faces.insert(int(random.bounded(faceCount)));
    }
    if (kind == 1 || kind == 3) {
        const QList<MeshEdge> edges = mesh.buildEdges();
        for (const MeshEdge &e : edges)
            if (random.generateDouble() < density)
                selection.edges.insert(edgeKey(e.a, e.b));
        if (!edges.isEmpty() && (selection.edges.isEmpty() || random.bounded(3) == 0)) {
            const MeshEdge &e = edges[random.bounded(int(edges.size()))];
            selection.edges.insert(edgeKey(e.a, e.b));
        }
    }
    if ((kind == 2 || kind == 3) && vertexCount > 0) {
        for (int v = 0; v < vertexCount; ++v)
            if (random.generateDouble() < density)
                selection.vertices.insert(v);
        if (selection.vertices.size() < 2 || random.bounded(3) == 0)
            selection.vertices.insert(int(random.bounded(vertexCount)));
    }
    if (random.bounded(6) == 0) {
        selection.faces.insert(faceCount + int(random.bounded(5)));
        selection.faces.insert(-1 - int(random.bounded(5)));
        selection.vertices.insert(vertexCount + int(random.bounded(5)));
        selection.edges.insert(edgeKey(vertexCount, vertexCount + 3));
        selection.edges.insert((quint64(7) << 32) | 2u);   // halves swapped
    }
    return selection;
}

// Operators that keep the selection pass stale indices through; anything else they return
// must name a face or vertex of the result.
QString selectionOutOfRange(const EditSelection &s, const Mesh &mesh, const EditSelection &input)
{
    for (const int f : s.faces)
        if ((f < 0 || f >= mesh.faces.size()) && !input.faces.contains(f))
            return QStringLiteral("selected face %1 out of range").arg(f);
    for (const int v : s.vertices)
        if ((v < 0 || v >= mesh.positions.size()) && !input.vertices.contains(v))
            return QStringLiteral("selected vertex %1 out of range").arg(v);
    return {};
}

} // namespace

class TestOperatorProperties : public QObject
{
    Q_OBJECT

private slots:
    void randomEdits_data();
    void randomEdits();
    void brokenMeshesAreReadSafely();
};

void TestOperatorProperties::randomEdits_data()
{
    QTest::addColumn<Mesh>("mesh");
    const Mesh cube = makeCube({});
    QTest::newRow("subdivided cube") << subdivided(cube, 1);
    QTest::newRow("twice subdivided cube") << subdivided(cube, 2);
    QTest::newRow("cube") << cube;
    QTest::newRow("sphere") << makeUVSphere({1, 8, 5});
    QTest::newRow("cylinder") << makeCylinder({1, 2, 6});
    QTest::newRow("cone") << makeCone({1, 2, 6});
    QTest::newRow("torus") << makeTorus({1.2f, 0.4f, 8, 5});
    QTest::newRow("plane") << makePlane({4, 4, 3, 3});
}

void TestOperatorProperties::randomEdits()
{
    QFETCH(Mesh, mesh);
    QVERIFY2(!mesh.faces.isEmpty(), "fixture without faces (subdivision modifier missing?)");
    const QList<const MeshOperator *> operators = OperatorRegistry::instance().operators();
    QCOMPARE(operators.size(), 10);
    int changedCount = 0;
    int refusedCount = 0;
    for (quint32 seed = 1; seed <= 60; ++seed) {
        QRandomGenerator random(seed);
        Mesh current = mesh;
        // Each operator once on the base mesh, then a chain of random ones on their results.
        for (int step = 0; step < int(operators.size()) + 4; ++step) {
            const MeshOperator *op = step < operators.size()
                                         ? operators[step]
                                         : operators[random.bounded(int(operators.size()))];
            const EditSelection selection = randomSelection(random, current);
            const QVariantMap params = randomParams(random);
            const OperatorResult result = op->apply(current, selection, params);
            const QString context =
                QStringLiteral("seed %1 step %2 %3: %4").arg(seed).arg(step).arg(op->id(),
                                                                                 result.message);
            QVERIFY2(!result.message.isEmpty(), qPrintable(context));
            if (!result.changed) {
                ++refusedCount;
                QVERIFY2(identicalMeshes(result.mesh, current), qPrintable(context));
                QVERIFY2(result.extras.isEmpty(), qPrintable(context));
                continue;
            }
            ++changedCount;
            const QString problem = dirtyResult(result);
            QVERIFY2(problem.isEmpty(), qPrintable(context + QStringLiteral(" -> ") + problem));
            const QString stray = selectionOutOfRange(result.selection, result.mesh, selection);
            QVERIFY2(stray.isEmpty(), qPrintable(context + QStringLiteral(" -> ") + stray));
            if (step >= operators.size() && !result.mesh.faces.isEmpty())
                current = result.mesh;
        }
    }
    // The draw must exercise both outcomes.
    QVERIFY(changedCount > 100);
    QVERIFY(refusedCount > 20);
}

void TestOperatorProperties::brokenMeshesAreReadSafely()
{
    // Meshes that never passed validation: a corner outside the vertex list, a face of two
    // corners, a NaN vertex, UVs and materials of the wrong length. The operators must read
    // them without touching memory they do not own (the sanitizer and valgrind runs watch
    // this), and a refusal still returns the input as it was.
    Mesh broken = subdivided(makeCube({}), 1);
    QCOMPARE(broken.faces.size(), 24);
    broken.faces[3][1] = 9999;
    broken.faces[7] = {broken.faces[7][0], broken.faces[7][1]};
    broken.faces[8] = {-4, 2, 5, 7};
    broken.positions[11] = Vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0);
    broken.uvs = QList<Vec2>(5, Vec2(0.5f, 0.5f));
    broken.faceMaterials.resize(10);
    Mesh empty;
    for (const Mesh &mesh : {broken, empty}) {
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            for (const MeshOperator *op : OperatorRegistry::instance().operators()) {
                const EditSelection selection = randomSelection(random, mesh);
                const OperatorResult result = op->apply(mesh, selection, randomParams(random));
                const QString context =
                    QStringLiteral("seed %1 %2: %3").arg(seed).arg(op->id(), result.message);
                QVERIFY2(!result.message.isEmpty(), qPrintable(context));
                if (!result.changed)
                    QVERIFY2(identicalMeshes(result.mesh, mesh), qPrintable(context));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestOperatorProperties)
#include "tst_operator_properties.moc"

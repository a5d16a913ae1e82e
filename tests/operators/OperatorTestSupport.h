// Shared pieces of the operator tests: selection builders, the operator lookup, the checks
// every operator result must pass, and fixtures only these tests need.
#pragma once

#include "common/MeshFixtures.h"
#include "geometry/Mesh.h"
#include "operators/MeshOperator.h"
#include "operators/OperatorRegistry.h"
#include "scene/Selection.h"

#include <QMetaType>
#include <QTest>
#include <QString>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

Q_DECLARE_METATYPE(kr::Mesh)
Q_DECLARE_METATYPE(kr::EditSelection)

namespace kr::test {

inline EditSelection faceSelection(std::initializer_list<int> faces)
{
    EditSelection s;
    for (const int f : faces)
        s.faces.insert(f);
    return s;
}

inline EditSelection vertexSelection(std::initializer_list<int> vertices)
{
    EditSelection s;
    for (const int v : vertices)
        s.vertices.insert(v);
    return s;
}

inline EditSelection edgeSelection(std::initializer_list<std::pair<int, int>> edges)
{
    EditSelection s;
    for (const auto &e : edges)
        s.edges.insert(edgeKey(e.first, e.second));
    return s;
}

// The closed border of a polygon given by its vertices in order, as selected edges.
inline void addLoop(EditSelection &s, std::initializer_list<int> ring)
{
    const QList<int> list(ring);
    for (qsizetype k = 0; k < list.size(); ++k)
        s.edges.insert(edgeKey(list[k], list[(k + 1) % list.size()]));
}

// An open chain through the vertices in order, as selected edges.
inline void addChain(EditSelection &s, std::initializer_list<int> chain)
{
    const QList<int> list(chain);
    for (qsizetype k = 0; k + 1 < list.size(); ++k)
        s.edges.insert(edgeKey(list[k], list[k + 1]));
}

inline QSet<int> intSet(std::initializer_list<int> values)
{
    return QSet<int>(values);
}

inline const MeshOperator *findOperator(const char *id)
{
    return OperatorRegistry::instance().find(QString::fromLatin1(id));
}

// All six lists equal, element by element.
inline bool identicalMeshes(const Mesh &a, const Mesh &b)
{
    return a.positions == b.positions && a.normals == b.normals && a.uvs == b.uvs
           && a.faces == b.faces && a.faceMaterials == b.faceMaterials && a.faceUVs == b.faceUVs;
}

// Empty when a changed operator result holds every mesh invariant and validateAndRepair finds
// nothing to repair in it or in its extras; otherwise what is wrong.
inline QString dirtyOutput(const Mesh &mesh)
{
    const QString violation = meshInvariantViolation(mesh);
    if (!violation.isEmpty())
        return violation;
    Mesh copy = mesh;
    QString report;
    copy.validateAndRepair(&report);
    if (!report.isEmpty())
        return QStringLiteral("repair note: ") + report;
    if (!identicalMeshes(copy, mesh))
        return QStringLiteral("repair changed the mesh without a note");
    return {};
}

inline QString dirtyResult(const OperatorResult &result)
{
    QString problem = dirtyOutput(result.mesh);
    for (qsizetype i = 0; problem.isEmpty() && i < result.extras.size(); ++i)
        problem = dirtyOutput(result.extras[i]);
    return problem;
}

// Mean of a face's corner positions.
inline Vec3 centreOf(const Mesh &mesh, int face)
{
    return mesh.faceCenter(face);
}

// Area of a planar face: half the length of its Newell vector.
inline float areaOf(const Mesh &mesh, int face)
{
    const QList<int> &f = mesh.faces[face];
    return newellVector(mesh.positions.constData(), mesh.positions.size(), f.constData(), f.size())
               .length()
           * 0.5f;
}

// Two unit quads facing +Y stacked one unit apart (vertices 0-3 at y = 0, 4-7 at y = 1),
// the same corner order in both.
inline Mesh stackedQuads()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0},
                      {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}};
    mesh.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    mesh.faceMaterials = {0, 0};
    mesh.recomputeNormals();
    return mesh;
}

// Two strips of 4 quads facing +Y, 2 units apart in Z. Strip one: rows z = 0 (vertices 0-4)
// and z = 1 (5-9), x rising with the index. Strip two: rows z = 3 (10-14) and z = 4 (15-19),
// x falling with the index, so chains along the facing rows run in opposite directions.
inline Mesh twoStrips()
{
    Mesh mesh;
    for (const float z : {0.0f, 1.0f})
        for (int k = 0; k < 5; ++k)
            mesh.positions.append(Vec3(float(k), 0, z));
    for (const float z : {3.0f, 4.0f})
        for (int k = 0; k < 5; ++k)
            mesh.positions.append(Vec3(float(4 - k), 0, z));
    for (int k = 0; k < 4; ++k)
        mesh.faces.append({k, k + 5, k + 6, k + 1});
    for (int k = 0; k < 4; ++k)
        mesh.faces.append({10 + k, 11 + k, 16 + k, 15 + k});
    mesh.faceMaterials = QList<int>(mesh.faces.size(), 0);
    mesh.recomputeNormals();
    return mesh;
}

// Two unit quads side by side that touch along x = 1 but share no vertex: A = 0-3, B = 4-7;
// vertex 3 coincides with 4 and 2 with 5.
inline Mesh splitQuads()
{
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0},
                      {1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 0}};
    mesh.faces = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    mesh.faceMaterials = {0, 0};
    mesh.recomputeNormals();
    return mesh;
}

// The same cube with per-vertex UVs, per-corner UVs and a distinct material per face (face f
// on material f + 1), to see what operators carry over.
inline Mesh dressedCube()
{
    Mesh mesh = closedCube();
    mesh.recomputeUVFromPlanar(1);
    mesh.ensureFaceUVsFromVertexUVs();
    for (qsizetype f = 0; f < mesh.faceMaterials.size(); ++f)
        mesh.faceMaterials[f] = int(f) + 1;
    return mesh;
}

// Columns of the per-operator tables: input, parameters, and what the result must show.
inline void addOperatorColumns()
{
    QTest::addColumn<Mesh>("mesh");
    QTest::addColumn<EditSelection>("selection");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("vertices");
    QTest::addColumn<int>("faces");
    QTest::addColumn<QString>("message");
    QTest::addColumn<EditSelection>("resultSelection");
}

// A refusal row: the input comes back unchanged, with its selection.
inline void addRefusalRow(const char *name, const Mesh &mesh, const EditSelection &selection,
                          const QString &message, const QVariantMap &params = {})
{
    QTest::newRow(name) << mesh << selection << params << false << int(mesh.positions.size())
                        << int(mesh.faces.size()) << message << selection;
}

} // namespace kr::test

// Fails the current test when a result breaks an invariant or needs a repair.
#define KR_EXPECT_CLEAN_RESULT(result)                                                         \
    do {                                                                                       \
        const QString krProblem = kr::test::dirtyResult(result);                               \
        QVERIFY2(krProblem.isEmpty(), qPrintable(krProblem));                                  \
    } while (false)

// Runs the operator on the current table row and checks message, change flag, counts and the
// returned selection; a changed result must be clean, a refusal must return the input as is.
#define KR_CHECK_OPERATOR_ROW(operatorId)                                                      \
    do {                                                                                       \
        QFETCH(kr::Mesh, mesh);                                                                \
        QFETCH(kr::EditSelection, selection);                                                  \
        QFETCH(QVariantMap, params);                                                           \
        const kr::MeshOperator *krOperator = kr::test::findOperator(operatorId);               \
        QVERIFY(krOperator);                                                                   \
        const kr::OperatorResult result = krOperator->apply(mesh, selection, params);          \
        QTEST(result.message, "message");                                                      \
        QTEST(result.changed, "changed");                                                      \
        QTEST(int(result.mesh.positions.size()), "vertices");                                  \
        QTEST(int(result.mesh.faces.size()), "faces");                                         \
        QTEST(result.selection, "resultSelection");                                            \
        if (result.changed) {                                                                  \
            KR_EXPECT_CLEAN_RESULT(result);                                                    \
        } else {                                                                               \
            QVERIFY(kr::test::identicalMeshes(result.mesh, mesh));                             \
            QVERIFY(result.extras.isEmpty());                                                  \
        }                                                                                      \
    } while (false)

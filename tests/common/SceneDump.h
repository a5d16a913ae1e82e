// A structural text dump of a whole scene (ids, names, parents, transforms, flags, meshes,
// modifier stacks, materials, selection) and the check of the scene's tree invariants, for
// tests that compare a scene before and after edits, e.g. undo round trips.
#pragma once

#include "scene/Scene.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QTest>

namespace kr::test {

// One line per material, node, mesh, stack entry and selection piece; nodes in tree
// pre-order, indented by depth, sets sorted, floats exact (9 significant digits), mesh
// contents as counts, the face material list and a hash of every list's bytes. Revision
// counters are left out unless `withRevisions` is set: they rise with every notification,
// so a redo/undo/redo round trip ends with higher counters but an equal document.
QString sceneDump(const Scene &scene, bool withRevisions = false);

// Empty when the scene holds its invariants: every node reachable from the roots is
// registered under its own id and nothing else is, each reached once; every parentId names
// the group holding the node (empty for roots); only groups have children; the material
// list is not empty; every selected id is registered and the active id is empty or selected.
// Otherwise a description of the first violation found.
QString sceneInvariantViolation(const Scene &scene);

// The first differing line of two dumps with its line number, or an empty text when equal.
QString dumpDifference(const QString &actual, const QString &expected);

// Records the scene's signals in emission order as "revision", "structure", "node:<id>",
// "selection" and "materials", so a test can compare whole sequences.
class SceneSignalLog
{
public:
    explicit SceneSignalLog(Scene &scene);
    ~SceneSignalLog();
    SceneSignalLog(const SceneSignalLog &) = delete;
    SceneSignalLog &operator=(const SceneSignalLog &) = delete;

    const QStringList &entries() const { return m_entries; }
    QString joined() const { return m_entries.join(QLatin1Char(',')); }
    void clear() { m_entries.clear(); }

private:
    QStringList m_entries;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kr::test

// Fails the current test when the scene breaks an invariant.
#define KR_EXPECT_SCENE_INVARIANTS(scene)                                                      \
    do {                                                                                       \
        const QString krViolation = kr::test::sceneInvariantViolation(scene);                  \
        QVERIFY2(krViolation.isEmpty(), qPrintable(krViolation));                              \
    } while (false)

// Compares two dumps and shows the first differing line on failure.
#define KR_COMPARE_DUMP(actual, expected)                                                      \
    do {                                                                                       \
        const QString krDifference = kr::test::dumpDifference((actual), (expected));           \
        QVERIFY2(krDifference.isEmpty(), qPrintable(krDifference));                            \
    } while (false)

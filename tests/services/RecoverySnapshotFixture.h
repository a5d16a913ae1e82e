// The numbered scenes that the snapshot-writer child process writes again and again and that
// the kill test rebuilds to check what it finds on disk. Every id is fixed and the mesh size
// depends on the number, so a file mixing two versions cannot pass for either of them.
#pragma once

#include "common/MeshFixtures.h"
#include "scene/Scene.h"

#include <QString>

namespace kr::test {

inline QString versionedGroupName(qint64 version)
{
    return QStringLiteral("版本 %1").arg(version);
}

// Reads the number back from a loaded scene; -1 when the scene is not one of ours.
inline qint64 versionOfScene(const Scene &scene)
{
    if (scene.roots().size() != 1)
        return -1;
    const QString name = scene.roots().first()->name;
    const QString prefix = versionedGroupName(0).chopped(1);
    if (!name.startsWith(prefix))
        return -1;
    bool ok = false;
    const qint64 version = name.mid(prefix.size()).toLongLong(&ok);
    return ok ? version : -1;
}

// A group holding one grid object of (100 + version % 17)^2 quads (about a megabyte of JSON)
// and a material named after the version.
inline void buildVersionedScene(Scene &scene, qint64 version)
{
    scene.clearAll();
    Material material;
    material.id = QStringLiteral("mat_versioned");
    material.name = QStringLiteral("材质 %1").arg(version);
    material.roughness = float(version % 100) / 100.0f;
    scene.addMaterial(material);

    SceneNodePtr group = scene.makeGroup(versionedGroupName(version), QString());
    group->id = QStringLiteral("group_versioned");
    group->transform.position = Vec3(float(version % 1000), 0.0f, 0.0f);
    scene.addNode(group, QString(), -1);

    Mesh grid = quadGrid(100 + int(version % 17));
    for (int f = 0; f < grid.faces.size(); f += 2)
        grid.faceMaterials[f] = 1;
    SceneNodePtr object = scene.makeMeshNode(QStringLiteral("网格"), grid, group->id);
    object->id = QStringLiteral("mesh_versioned");
    object->transform.rotation = Vec3(0.0f, float(version % 360), 0.0f);
    scene.addNode(object, group->id, -1);
}

} // namespace kr::test

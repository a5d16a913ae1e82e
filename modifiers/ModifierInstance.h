// One entry of a mesh node's modifier stack: which modifier kind runs, under which
// scene-unique id, whether it is enabled, and its parameter values. A plain value type; the
// node owns a list of them, evaluated from index 0 upwards.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace kr {

struct ModifierInstance {
    QString id;                      // scene-unique, made by Scene::newId("mod")
    QString type;                    // modifier type id, e.g. "mod.subdivision"
    QString name;                    // display name copied from the modifier when created
    bool enabled = true;             // a disabled entry is skipped by the evaluator
    QMap<QString, QVariant> params;  // parameter values by id; an absent key means the fallback
};

} // namespace kr

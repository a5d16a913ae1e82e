// The interface of the destructive mesh edits (extrude, inset, bevel, merge, bridge, delete,
// separate, normals, smooth): stateless objects that map (mesh, component selection,
// parameters) to a complete new mesh, a new selection and a Chinese status message. They never
// modify their input; the caller turns a changed result into one undoable mesh edit.
#pragma once

#include "geometry/Mesh.h"
#include "modifiers/Parameters.h"
#include "scene/Selection.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace kr {

// Descriptor of one operator parameter. The ranges are editor hints: every operator clamps
// the values it reads by itself and falls back to its default for absent or non-numeric ones.
struct OperatorParameter {
    QString id;
    QString label;
    ParameterType type = ParameterType::Double;   // operators use Double, Int and Bool
    double defaultValue = 0.0;                    // for a Bool, above 0.5 means true
    double minimum = 0.0;
    double maximum = 1.0;
    double step = 0.1;
    int decimals = 3;
    QString suffix;
    QString tooltip;
};

struct OperatorResult {
    Mesh mesh;                 // the whole edited mesh; a copy of the input when unchanged
    bool changed = false;      // false: nothing to apply, `message` says why
    EditSelection selection;   // the component selection to show after the edit
    QString message;           // user-visible status text, success or failure
    QList<Mesh> extras;        // further meshes to become new objects (separate)
};

class MeshOperator
{
public:
    virtual ~MeshOperator() = default;

    virtual QString id() const = 0;            // stable id, "mesh." prefix
    virtual QString name() const = 0;          // display name
    virtual QString description() const = 0;
    virtual int menuOrder() const = 0;
    virtual QList<OperatorParameter> parameters() const { return {}; }
    // In a component mode the operator runs only when something is selected.
    virtual bool requiresComponentSelection() const { return true; }
    // In object mode the operator runs on the whole mesh, without a selection check.
    virtual bool canRunInObjectMode() const { return false; }
    virtual OperatorResult apply(const Mesh &mesh, const EditSelection &selection,
                                 const QMap<QString, QVariant> &params) const = 0;
};

} // namespace kr

// The parameter dialog shown before a primitive is added: one number field per parameter of
// the chosen shape, with its range, step and default; createMesh() builds the mesh from the
// fields as they stand. The dialog keeps no scene data.
#pragma once

#include "geometry/Mesh.h"

#include <QDialog>
#include <QList>
#include <QString>

class QAbstractSpinBox;

namespace kr {

// The six starting shapes; the values are stable (action names and tutorials use them).
enum class PrimitiveKind : int { Cube = 0, UVSphere = 1, Cylinder = 2, Cone = 3, Torus = 4, Plane = 5 };

// "立方体", "UV 球", "圆柱", "圆锥", "圆环", "平面"; any other value "图元". It is also the base
// name of the new object and the text of its undo step.
QString primitiveKindName(PrimitiveKind kind);

class PrimitiveDialog : public QDialog
{
    Q_OBJECT

public:
    // A kind outside the six shows no fields.
    explicit PrimitiveDialog(PrimitiveKind kind, QWidget *parent = nullptr);

    PrimitiveKind kind() const { return m_kind; }
    // The field editors in the order shown (QDoubleSpinBox or QSpinBox).
    const QList<QAbstractSpinBox *> &editors() const { return m_editors; }
    // The mesh of the current field values; a kind outside the six gives the 2 × 2 × 2 cube.
    Mesh createMesh() const;

private:
    double number(int field, double fallback) const;

    PrimitiveKind m_kind;
    QList<QAbstractSpinBox *> m_editors;
};

} // namespace kr

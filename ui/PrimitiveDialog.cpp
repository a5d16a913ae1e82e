/*
 * Describes each primitive shape as a table of number fields, turns the table into spin boxes and
 * turns their values into a mesh. Position is the one link between these steps: the row order in
 * fieldsOf(), the order of the editor list and the indices createMesh() passes to number() must
 * change together. The constructor fills the list once for its kind, and a mesh is built on
 * request from whatever the editors hold then. Accepting the dialog does not build or add anything
 * by itself.
 */
#include "ui/PrimitiveDialog.h"

#include "geometry/Primitives.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kr {

namespace {

// One row of the table. The numbers are doubles for both sorts of field; integer selects a
// QSpinBox, for which they are cast to int. The label points at a string literal, so copies of a
// row need no ownership.
struct Field {
    const char *label;   // UTF-8
    bool integer;
    double minimum;
    double maximum;
    double step;
    double value;
};

// The fields of each shape, in the order its parameter record lists them.
QList<Field> fieldsOf(PrimitiveKind kind)
{
    switch (kind) {
    case PrimitiveKind::Cube:
        return {{"尺寸 X", false, 0.01, 10000, 0.1, 2},
                {"尺寸 Y", false, 0.01, 10000, 0.1, 2},
                {"尺寸 Z", false, 0.01, 10000, 0.1, 2}};
    case PrimitiveKind::UVSphere:
        return {{"半径", false, 0.01, 10000, 0.1, 1.2},
                {"经度分段", true, 3, 256, 1, 32},
                {"纬度环数", true, 2, 128, 1, 16}};
    case PrimitiveKind::Cylinder:
        return {{"半径", false, 0.01, 10000, 0.1, 1},
                {"高度", false, 0.01, 10000, 0.1, 2.2},
                {"分段数", true, 3, 256, 1, 32}};
    case PrimitiveKind::Cone:
        return {{"底面半径", false, 0.01, 10000, 0.1, 1},
                {"高度", false, 0.01, 10000, 0.1, 2.2},
                {"分段数", true, 3, 256, 1, 32}};
    case PrimitiveKind::Torus:
        return {{"主半径", false, 0.05, 10000, 0.1, 1.2},
                {"管半径", false, 0.01, 10000, 0.05, 0.38},
                {"主环分段", true, 3, 256, 1, 48},
                {"管环分段", true, 3, 128, 1, 16}};
    case PrimitiveKind::Plane:
        return {{"宽度 X", false, 0.01, 10000, 0.1, 4},
                {"深度 Z", false, 0.01, 10000, 0.1, 4},
                {"X 分段", true, 1, 256, 1, 4},
                {"Z 分段", true, 1, 256, 1, 4}};
    }
    // Reached just for a value outside the enumerators, as each case returns. The switch has no
    // default, so a compiler that checks enum switches can report a new shape that has no fields
    // yet.
    return {};
}

} // namespace

QString primitiveKindName(PrimitiveKind kind)
{
    switch (kind) {
    case PrimitiveKind::Cube: return QStringLiteral("立方体");
    case PrimitiveKind::UVSphere: return QStringLiteral("UV 球");
    case PrimitiveKind::Cylinder: return QStringLiteral("圆柱");
    case PrimitiveKind::Cone: return QStringLiteral("圆锥");
    case PrimitiveKind::Torus: return QStringLiteral("圆环");
    case PrimitiveKind::Plane: return QStringLiteral("平面");
    }
    return QStringLiteral("图元");
}

PrimitiveDialog::PrimitiveDialog(PrimitiveKind kind, QWidget *parent)
    : QDialog(parent), m_kind(kind)
{
    const QString name = primitiveKindName(kind);
    setWindowTitle(QStringLiteral("添加 %1").arg(name));
    setModal(true);
    setMinimumWidth(360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("创建 %1").arg(name), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    auto *hint = new QLabel(
        QStringLiteral("新对象位于世界原点附近，可在右侧属性面板中精确调整。"), this);
    hint->setObjectName(QStringLiteral("mutedLabel"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *form = new QFormLayout;
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(8);
    // The returned list is a temporary that the loop keeps alive to its end, so the reference to
    // each row stays valid.
    for (const Field &field : fieldsOf(kind)) {
        QAbstractSpinBox *editor = nullptr;
        if (field.integer) {
            auto *spin = new QSpinBox(this);
            // The range must precede the value: a new spin box spans 0 to 99 and setValue() clamps
            // to the range in force.
            spin->setRange(int(field.minimum), int(field.maximum));
            spin->setSingleStep(int(field.step));
            spin->setValue(int(field.value));
            editor = spin;
        } else {
            auto *spin = new QDoubleSpinBox(this);
            // Set before the range and the value, which are rounded to the decimals in force; the
            // table's numbers, such as 0.01 and 0.38, fit in three.
            spin->setDecimals(3);
            spin->setRange(field.minimum, field.maximum);
            spin->setSingleStep(field.step);
            spin->setValue(field.value);
            editor = spin;
        }
        editor->setKeyboardTracking(false);
        form->addRow(QString::fromUtf8(field.label), editor);
        // The place in this list is the field index that number() takes.
        m_editors.append(editor);
    }
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *add = buttons->addButton(QStringLiteral("添加"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads a field by its index in the form. An index with no editor gives the fallback: with the
// cube's three fields, number(3, 5.0) returns 5.0. Whole numbers pass through the double unharmed,
// since a double holds each int exactly, so casting back gives the same count.
double PrimitiveDialog::number(int field, double fallback) const
{
    if (field < 0 || field >= m_editors.size())
        return fallback;
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(m_editors[field]))
        return spin->value();
    if (auto *spin = qobject_cast<const QSpinBox *>(m_editors[field]))
        return spin->value();
    return fallback;
}

// Each case starts from a default parameter record and overwrites its members by field index,
// passing the member's own value as the fallback, so a missing field leaves that member as it was.
Mesh PrimitiveDialog::createMesh() const
{
    // The generators clamp every value themselves; fields missing here fall back to defaults.
    switch (m_kind) {
    case PrimitiveKind::Cube: {
        CubeParams p;
        p.sizeX = float(number(0, p.sizeX));
        p.sizeY = float(number(1, p.sizeY));
        p.sizeZ = float(number(2, p.sizeZ));
        return makeCube(p);
    }
    case PrimitiveKind::UVSphere: {
        SphereParams p;
        p.radius = float(number(0, p.radius));
        p.segments = int(number(1, p.segments));
        p.rings = int(number(2, p.rings));
        return makeUVSphere(p);
    }
    case PrimitiveKind::Cylinder: {
        CylinderParams p;
        p.radius = float(number(0, p.radius));
        p.height = float(number(1, p.height));
        p.segments = int(number(2, p.segments));
        return makeCylinder(p);
    }
    case PrimitiveKind::Cone: {
        ConeParams p;
        p.radius = float(number(0, p.radius));
        p.height = float(number(1, p.height));
        p.segments = int(number(2, p.segments));
        return makeCone(p);
    }
    case PrimitiveKind::Torus: {
        TorusParams p;
        p.majorRadius = float(number(0, p.majorRadius));
        p.tubeRadius = float(number(1, p.tubeRadius));
        // Indices 2 and 3 both yield int counts, so swapping them would still compile and would
        // exchange the two segment numbers.
        p.majorSegments = int(number(2, p.majorSegments));
        p.tubeSegments = int(number(3, p.tubeSegments));
        return makeTorus(p);
    }
    case PrimitiveKind::Plane: {
        PlaneParams p;
        p.width = float(number(0, p.width));
        p.depth = float(number(1, p.depth));
        p.segmentsX = int(number(2, p.segmentsX));
        p.segmentsZ = int(number(3, p.segmentsZ));
        return makePlane(p);
    }
    }
    return makeCube(CubeParams{2.0f, 2.0f, 2.0f});
}

} // namespace kr

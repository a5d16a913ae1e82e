/*
 * Builds a modal form at run time from an operator's parameter descriptors and hands the edited
 * values back as a map. The constructor makes one editor per supported descriptor and files it
 * under the parameter id; values() asks the operator for its descriptors again and looks each id
 * up in that hash, so the ids must stay the same while the dialog lives. Accepting just closes the
 * dialog; applying the values is left to the caller.
 */
#include "ui/OperatorDialog.h"

#include "operators/MeshOperator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kr {

OperatorDialog::OperatorDialog(const MeshOperator *op, QWidget *parent)
    : QDialog(parent), m_operator(op)
{
    const QString name = op ? op->name() : QString();
    setWindowTitle(QStringLiteral("编辑算子 · %1").arg(name));
    setModal(true);
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(12);

    auto *title = new QLabel(name, this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    auto *description = new QLabel(op ? op->description() : QString(), this);
    description->setObjectName(QStringLiteral("mutedLabel"));
    description->setWordWrap(true);
    layout->addWidget(description);

    m_form = new QFormLayout;
    m_form->setHorizontalSpacing(16);
    m_form->setVerticalSpacing(9);
    const QList<OperatorParameter> parameters = op ? op->parameters() : QList<OperatorParameter>();
    for (const OperatorParameter &p : parameters) {
        QWidget *editor = nullptr;
        switch (p.type) {
        case ParameterType::Double: {
            auto *spin = new QDoubleSpinBox(this);
            // Decimals first: the range and the value are rounded to them.
            spin->setDecimals(p.decimals);
            spin->setRange(p.minimum, p.maximum);
            spin->setSingleStep(p.step);
            spin->setValue(p.defaultValue);
            spin->setSuffix(p.suffix);
            spin->setKeyboardTracking(false);
            editor = spin;
            break;
        }
        case ParameterType::Int: {
            auto *spin = new QSpinBox(this);
            spin->setRange(int(p.minimum), int(p.maximum));
            // A step of 1 or less becomes 1, as int(0.1) would be 0 and the arrows would do
            // nothing; 2.5 becomes 2.
            spin->setSingleStep(p.step > 1 ? int(p.step) : 1);
            spin->setValue(int(p.defaultValue));
            spin->setSuffix(p.suffix);
            spin->setKeyboardTracking(false);
            editor = spin;
            break;
        }
        case ParameterType::Bool: {
            auto *check = new QCheckBox(this);
            // The default is a number for a check box too: 1 ticks it, 0 and 0.5 do not.
            check->setChecked(p.defaultValue > 0.5);
            editor = check;
            break;
        }
        default:
            break;
        }
        // Types without a case above get neither a row nor a hash entry, so values() leaves them
        // out.
        if (!editor)
            continue;
        if (!p.tooltip.isEmpty())
            editor->setToolTip(p.tooltip);
        m_form->addRow(p.label, editor);
        m_editors.insert(p.id, editor);
    }
    layout->addLayout(m_form);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *apply = buttons->addButton(QStringLiteral("应用"), QDialogButtonBox::AcceptRole);
    apply->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the widgets afresh on each call, so it also works after the dialog has closed, as long as
// the object exists.
QMap<QString, QVariant> OperatorDialog::values() const
{
    QMap<QString, QVariant> map;
    if (!m_operator)
        return map;
    for (const OperatorParameter &p : m_operator->parameters()) {
        // An id without an editor gives null, which fails all three casts and adds no entry.
        QWidget *editor = m_editors.value(p.id);
        if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor))
            map.insert(p.id, QVariant(spin->value()));
        else if (auto *spin = qobject_cast<QSpinBox *>(editor))
            map.insert(p.id, QVariant(spin->value()));
        else if (auto *check = qobject_cast<QCheckBox *>(editor))
            map.insert(p.id, QVariant(check->isChecked()));
    }
    return map;
}

} // namespace kr

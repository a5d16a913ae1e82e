// The parameter dialog of an edit operator, generated from its parameter descriptors: one
// editor per Double, Int or Bool parameter, always opened on the descriptor defaults.
#pragma once

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVariant>

class QFormLayout;

namespace kr {

class MeshOperator;

class OperatorDialog : public QDialog
{
    Q_OBJECT

public:
    // The operator is not owned and must outlive the dialog; a null one gives no rows.
    explicit OperatorDialog(const MeshOperator *op, QWidget *parent = nullptr);

    // One entry per parameter that has an editor, keyed by the parameter id: a double for a
    // QDoubleSpinBox, an int for a QSpinBox, a bool for a QCheckBox.
    QMap<QString, QVariant> values() const;
    // The editor of a parameter id; null when the parameter has none.
    QWidget *editor(const QString &id) const { return m_editors.value(id); }

private:
    const MeshOperator *m_operator;
    QFormLayout *m_form = nullptr;
    QHash<QString, QWidget *> m_editors;
};

} // namespace kr

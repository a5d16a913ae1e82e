// Parameter kinds and the modifier parameter descriptor: what the modifier dock and the
// operator dialog need to build an editor, without the modifier interface itself. Values
// travel as QMap<QString, QVariant>; the descriptors only describe them.
#pragma once

#include <QString>
#include <QStringList>

namespace kr {

// Kind of a parameter value; shared with the edit operators' parameters.
enum class ParameterType { Double = 0, Int = 1, Bool = 2, String = 3 };

// Descriptor of one modifier parameter. The bounds are hints for the editor: every modifier
// converts and clamps the values it reads by itself.
struct ModifierParameter {
    QString id;                          // key in the instance's parameter map
    QString label;                       // display label
    ParameterType type = ParameterType::Double;
    double defaultValue = 0.0;           // Double and Int (an Int takes the truncated value)
    double minimum = 0.0;
    double maximum = 1.0;
    double step = 0.1;                   // an Int editor steps by max(1, truncated step)
    int decimals = 3;
    QString suffix;
    QString tooltip;                     // shown only when non-empty
    QStringList choices;                 // Int only: the value indexes these labels
    bool defaultBool = false;            // Bool
    QString defaultText;                 // String
    bool nodeReference = false;          // String: the value is the id of another mesh node
};

} // namespace kr

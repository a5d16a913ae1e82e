// Parameter kinds, the modifier parameter descriptor and the readers every modifier and edit
// operator takes its values with. Values travel as QMap<QString, QVariant>; a reader gives the
// caller's default for an absent, unreadable or non-finite value, and the caller clamps.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// The parameter as a double; `fallback` when it is absent, not numeric or not finite (a NaN
// or infinite value would otherwise spread into every position computed from it).
double readDouble(const QMap<QString, QVariant> &params, const QString &key, double fallback);
// The parameter as an int (a double is rounded); `fallback` when it is absent, not finite or
// not convertible to an int (text such as "2.5" or "many").
int readInt(const QMap<QString, QVariant> &params, const QString &key, int fallback);
// The parameter as a bool: a number counts as true above 0.5 (true and false read as 1 and
// 0); `fallback` when it is absent, not numeric (text such as "false") or not finite.
bool readBool(const QMap<QString, QVariant> &params, const QString &key, bool fallback);

} // namespace kr

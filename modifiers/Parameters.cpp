// The parameter readers shared by the modifiers and the edit operators.
#include "modifiers/Parameters.h"

#include <cmath>

namespace kr {

double readDouble(const QMap<QString, QVariant> &params, const QString &key, double fallback)
{
    const auto it = params.constFind(key);
    if (it == params.cend())
        return fallback;
    bool ok = false;
    const double value = it->toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

int readInt(const QMap<QString, QVariant> &params, const QString &key, int fallback)
{
    const auto it = params.constFind(key);
    if (it == params.cend())
        return fallback;
    // QVariant converts a NaN or infinite double to 0 without complaint: test first.
    bool ok = false;
    const double asDouble = it->toDouble(&ok);
    if (ok && !std::isfinite(asDouble))
        return fallback;
    const int value = it->toInt(&ok);
    return ok ? value : fallback;
}

bool readBool(const QMap<QString, QVariant> &params, const QString &key, bool fallback)
{
    return readDouble(params, key, fallback ? 1.0 : 0.0) > 0.5;
}

} // namespace kr

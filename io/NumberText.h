// Numbers as text at file-format speed, with exactly Qt's results: reading gives what
// QString::toFloat / QString::toInt give for the same characters, writing gives the bytes a
// QTextStream with default settings writes for a float. No QString on the common paths.
#pragma once

#include <cstddef>

namespace kr {

// QString::fromUtf8(text).toFloat(): decimal forms are parsed here (correctly rounded to
// double, then narrowed with Qt's overflow and underflow rules); anything else ("inf", "nan",
// oddities) goes through Qt itself. Unparsable text gives 0.
float parseFloatText(const char *begin, const char *end);

// QString::fromUtf8(text).toInt(&ok, 10): `ok` is false (and 0 returned) when the text is not
// a base-10 integer that fits in 32 bits.
int parseIntText(const char *begin, const char *end, bool &ok);

// Longest text formatFloatText writes, without a terminator.
constexpr std::size_t kMaxFloatTextLength = 16;

// Writes what QTextStream writes for `value` (six significant digits, shortest form, exponent
// only for very large or small magnitudes, exact ties rounded away from zero, "0" for both
// zeros, "nan", "inf", "-inf") and returns the end of the text. `out` must have room for
// kMaxFloatTextLength characters.
char *formatFloatText(float value, char *out);

} // namespace kr

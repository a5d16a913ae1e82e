#include "io/NumberText.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace kr {

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits ('.' digits*)? | '.' digits) ([eE] [+-]? digits)? — the plain decimal forms
// that std::from_chars and Qt read identically. Longer texts go to Qt, which has its own
// length rules.
bool isPlainDecimal(const char *p, const char *end)
{
    if (end - p > 64)
        return false;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    bool digits = false;
    while (p < end && isDigit(*p)) {
        ++p;
        digits = true;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && isDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p))
            ++p;
    }
    return p == end;
}

// Qt narrows the double it parsed like this: beyond the float range the result is infinite,
// a non-zero value that vanishes as a float is 0.
inline float narrowLikeQt(double d)
{
    if (std::fabs(d) > double(std::numeric_limits<float>::max()))
        return d < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
    const float f = float(d);
    if (d != 0 && f == 0)
        return 0.0f;
    return f;
}

// True when |value| lies exactly halfway between two six-digit decimals. printf-style
// formatting rounds such ties to even, Qt away from zero. A float has 24 significant bits,
// so the products and remainders below are exact in double.
bool isSixDigitTie(double value)
{
    const double a = std::fabs(value);
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5, 1e6,
                                              1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    if (a < 1e6) {
        // Scale into [1e5, 1e6); beyond 12 steps a float has too few bits left for a tie.
        for (double scale : kPowersOfTen) {
            const double y = a * scale;
            if (y >= 1e5)
                return y < 1e6 && y - std::floor(y) == 0.5;
        }
        return false;
    }
    if (a != std::floor(a))
        return false;
    // |value| / 10^t in [1e5, 1e6) ending in exactly .5: an odd multiple of 5 * 10^(t-1).
    for (int t = 1; t <= 12; ++t) {
        const double p = kPowersOfTen[t];
        if (a < 1e6 * p)
            return std::fmod(a, p) == p / 2;
    }
    return false;
}

} // namespace

float parseFloatText(const char *begin, const char *end)
{
    if (isPlainDecimal(begin, end)) {
        const char *p = begin + (begin < end && *begin == '+' ? 1 : 0);
        double d = 0.0;
        const std::from_chars_result r = std::from_chars(p, end, d, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr == end)
            return narrowLikeQt(d);
    }
    return QString::fromUtf8(begin, end - begin).toFloat();
}

int parseIntText(const char *begin, const char *end, bool &ok)
{
    const char *p = begin;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p < end && end - begin <= 64) {
        std::int64_t value = 0;
        const char *digits = p;
        while (p < end && isDigit(*p)) {
            value = value * 10 + (*p - '0');
            if (value > (std::int64_t(1) << 32))
                value = std::int64_t(1) << 32;   // saturate: far out of range either way
            ++p;
        }
        if (p == end && p > digits) {
            if (negative)
                value = -value;
            ok = value >= std::numeric_limits<int>::min()
                && value <= std::numeric_limits<int>::max();
            return ok ? int(value) : 0;
        }
    }
    return QString::fromUtf8(begin, end - begin).toInt(&ok, 10);
}

char *formatFloatText(float value, char *out)
{
    if (value == 0.0f) {
        *out = '0';
        return out + 1;
    }
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(out, "-inf", 4);
            return out + 4;
        }
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    double d = value;
    // Nudging an exact tie one double away from zero makes the even-rounding formatter
    // round it the way Qt does; no six-digit boundary lies in between.
    if (isSixDigitTie(d))
        d = std::nextafter(d, d < 0 ? -HUGE_VAL : HUGE_VAL);
    return std::to_chars(out, out + kMaxFloatTextLength, d, std::chars_format::general, 6).ptr;
}

} // namespace kr

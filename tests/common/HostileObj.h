// Hostile OBJ text shared by the budget tests and the hostile-input benchmark. Header only:
// the benchmarks do not link the test library.
#pragma once

#include <QByteArray>

#include <cmath>
#include <string_view>

namespace kr::test {

// Sixteen kinds of garbage line (bad faces, short keywords, comments, invalid UTF-8, carriage
// returns). Six of them are "f" lines with three or more corners, which the importer skips as
// bad faces; it ignores the others.
inline constexpr std::string_view kObjGarbageLines[] = {
    "f 1 2 99999999\n", "f 0 1 2\n", "f a b c\n", "v 1 2\n", "vt\n", "# comment\n",
    {"\xff\xfe\x00garbage \xe4\xb8\n", 14},   // holds a NUL byte: the length is given
    "f 1 2\n", "g part\n", "vn 0 0 1 extra\n", "f 1/9 2 3\n", "\t  \r\n", "f -4 1 2\n", "s off\n",
    "f 1 2 3 2147483648\n", "xyz 1 2 3\n",
};
inline constexpr int kObjGarbageKinds = int(std::size(kObjGarbageLines));
inline constexpr int kObjSkippedFacesPerGarbageRound = 6;

// `corners` vertices on a circle of radius 100 in the XY plane and one face through all of them.
inline QByteArray objLongFace(int corners)
{
    QByteArray text;
    text.reserve(qsizetype(corners) * 40);
    for (int i = 0; i < corners; ++i) {
        const double angle = 2.0 * M_PI * i / corners;
        text.append("v ").append(QByteArray::number(std::cos(angle) * 100.0, 'g', 9));
        text.append(' ').append(QByteArray::number(std::sin(angle) * 100.0, 'g', 9));
        text.append(" 0\n");
    }
    text.append('f');
    for (int i = 1; i <= corners; ++i)
        text.append(' ').append(QByteArray::number(i));
    text.append('\n');
    return text;
}

} // namespace kr::test

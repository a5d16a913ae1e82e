// The scene file's text parsed without a generic JSON tree for the mesh arrays: the numbers of
// "positions", "normals", "uvs", "faces", "faceMaterials" and "faceUVs" go straight into
// mesh lists (RawMesh), everything else into the usual QJsonObject. The parser takes the
// plain JSON that this program writes; for any text outside that (syntax errors, lone
// surrogates, unusual number forms, very deep nesting, ...) it declines, and the caller
// parses with QJsonDocument instead, so every file reads exactly as Qt reads it.
#pragma once

#include "geometry/MathTypes.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <limits>
#include <vector>

namespace kr {

// One mesh object's arrays, reduced to what the mesh reader looks at. A member that is not an
// array reads as an empty one; numbers are stored as floats (non-numbers as 0).
struct RawMesh {
    qsizetype positionCount = 0;   // entries of "positions", whatever they hold
    QList<Vec3> positions;         // whole triples
    qsizetype normalCount = 0;
    QList<Vec3> normals;
    qsizetype uvCount = 0;
    QList<Vec2> uvs;
    qsizetype faceCount = 0;       // entries of "faces", whatever they hold
    // Entries that are arrays of 3 or more values; a value that can be no vertex index (not a
    // whole number in [0, 2^31)) is -1.
    QList<QList<int>> faces;
    QList<int> faceMaterials;      // each entry as a slot: whole numbers in int range, else 0; negatives 0
    qsizetype faceUVCount = 0;     // entries of "faceUVs"
    QList<QList<Vec2>> faceUVs;    // per entry its pairs, when it is an array of numbers of even length
    std::vector<bool> faceUVUsable; // per entry: the pairs above were read
};

// Key of the stand-in object that takes a mesh object's place in the parsed tree; its value is
// the index into the RawMesh list. A file using this key is left to Qt's parser.
QString rawMeshKey();

// Parses `text` (a JSON object) into `root` and `meshes`. False when the text is anything this
// parser does not take; `root` and `meshes` are then unspecified. Arrays past `maxArray`
// entries are counted but not stored (the reader refuses them anyway).
bool parseSceneText(const char *text, qsizetype size, qsizetype maxArray, QJsonObject &root,
                    std::vector<RawMesh> &meshes);

// Qt's narrowing of a number to a float: beyond the float range the result is infinite.
// Values within half a unit of the largest float still round to it.
inline float narrowToFloat(double value)
{
    constexpr double kOverflow = 3.4028235677973366e38;   // halfway to the next power of two
    if (value >= kOverflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

} // namespace kr

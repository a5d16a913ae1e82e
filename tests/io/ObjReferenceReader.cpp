/*
 * Reads an OBJ file in one pass and renders an import result as comparable text. Positions and
 * texture coordinates collect in lists for the whole file, because face indices count across
 * objects, while a Builder gathers the faces of the current object and renumbers the vertices they
 * use. Each "o" line and the end of the file finalize the builder, which yields an object only if
 * faces remain after repair. The current material is kept apart from the builder and so carries
 * over from one object to the next.
 */
#include "ObjReferenceReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTextStream>

#include <cstring>

namespace kr::test {

namespace {

struct Builder {
    QString name;
    Mesh mesh;
    QHash<int, int> vertexMap;
    QList<QList<Vec2>> cornerUVs;
    bool hasUVs = false;
    bool hasFaces = false;
};

// Turns a 1-based or negative OBJ index into a 0-based one. With count 4, "1" gives 0, "-1" gives
// 3, "5" gives 4 and "-5" gives -1, so the caller must still check both bounds. Zero and text that
// is no integer give -1.
int objectIndex(const QString &token, int count)
{
    bool ok = false;
    const int value = token.toInt(&ok, 10);
    if (!ok || value == 0)
        return -1;
    return value < 0 ? count + value : value - 1;
}

// Faces are checked twice, since the repair may remove the last one; its note is kept even then.
// Corner UVs are attached only if some corner named a texture coordinate.
void finalizeBuilder(Builder &b, ObjImportResult &result, QStringList &warnings)
{
    if (!b.hasFaces || b.mesh.faces.isEmpty())
        return;
    if (b.hasUVs)
        b.mesh.faceUVs = b.cornerUVs;
    b.mesh.recomputeNormals();
    b.mesh.ensureFaceMaterials(0);
    QString note;
    b.mesh.validateAndRepair(&note);
    if (!note.isEmpty())
        warnings.append(note);
    if (!b.mesh.faces.isEmpty())
        result.objects.append(
            ObjObject{b.name.isEmpty() ? QStringLiteral("OBJ 对象") : b.name, b.mesh});
}

// Cuts from the raw line, not the split parts, so that blanks inside a name survive: "usemtl red
// paint" gives "red  paint".
QString rest(const QString &line, const QString &keyword)
{
    return line.mid(line.indexOf(keyword) + keyword.size()).trimmed();
}

// Tells apart values that compare equal, such as 0 ("0") and -0 ("80000000"); 1 gives "3f800000".
QString bits(float v)
{
    quint32 u;
    std::memcpy(&u, &v, 4);
    return QString::number(u, 16);
}

} // namespace

bool referenceImportObj(const QString &path, ObjImportResult &result, QString *error)
{
    result = ObjImportResult();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("无法打开 OBJ：%1").arg(file.errorString());
        return false;
    }
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);

    // Must stay at index 0: current starts there, and a "usemtl" without a name returns to it.
    Material fallback;
    fallback.name = QStringLiteral("OBJ 默认材质");
    fallback.baseColor = QColor(180, 190, 198, 255);
    result.materials.append(fallback);

    QList<Vec3> positions;
    QList<Vec2> texcoords;
    QHash<QString, int> materialIndex;
    int current = 0;
    int skipped = 0;
    QStringList warnings;
    Builder builder;
    builder.name = QFileInfo(path).completeBaseName();

    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = trimmed.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString &keyword = parts.at(0);
        // A coordinate that does not parse becomes 0 and the vertex is still added, so later
        // indices keep their meaning. Values after the third are ignored.
        if (keyword == QLatin1String("v") && parts.size() >= 4) {
            positions.append(Vec3(parts[1].toFloat(), parts[2].toFloat(), parts[3].toFloat()));
        } else if (keyword == QLatin1String("vt") && parts.size() >= 3) {
            texcoords.append(Vec2(parts[1].toFloat(), parts[2].toFloat()));
        } else if (keyword == QLatin1String("o")) {
            const QString name = rest(line, keyword);
            finalizeBuilder(builder, result, warnings);
            builder = Builder();
            builder.name = name.isEmpty() ? QStringLiteral("OBJ 对象") : name;
        } else if (keyword == QLatin1String("usemtl")) {
            const QString name = rest(line, keyword);
            if (name.isEmpty()) {
                current = 0;
            } else if (materialIndex.contains(name)) {
                current = materialIndex.value(name);
            } else {
                Material m;
                m.name = name;
                // The fixed seed keeps a name's colour independent of Qt's per-process hash seed.
                // The remainder is a hue from 0 to 359, e.g. 725 gives 5.
                const quint32 h = quint32(qHash(QStringView(name), 0));
                m.baseColor = QColor::fromHsv(int(h % 360u), 92, 198, 255);
                result.materials.append(m);
                current = int(result.materials.size() - 1);
                materialIndex.insert(name, current);
            }
        } else if (keyword == QLatin1String("f") && parts.size() >= 4) {
            // Corners are checked in full before the builder is touched, so a refused face leaves
            // no vertices behind. The lists run in parallel; -1 marks a corner without a texture
            // coordinate, as in "7//3".
            QList<int> positionIndices;
            QList<int> texcoordIndices;
            bool valid = true;
            for (int k = 1; k < parts.size() && valid; ++k) {
                const QStringList corner = parts[k].split(QLatin1Char('/'), Qt::KeepEmptyParts);
                if (corner.isEmpty()) {
                    valid = false;
                    break;
                }
                const int p = objectIndex(corner[0], int(positions.size()));
                valid = p >= 0 && p < positions.size();
                int t = -1;
                if (valid && corner.size() > 1 && !corner[1].isEmpty()) {
                    t = objectIndex(corner[1], int(texcoords.size()));
                    valid = t >= 0 && t < texcoords.size();
                }
                positionIndices.append(p);
                texcoordIndices.append(t);
            }
            if (!valid) {
                ++skipped;
                continue;
            }
            QList<int> face;
            QList<Vec2> uvs;
            for (int k = 0; k < positionIndices.size(); ++k) {
                const int p = positionIndices[k];
                // The first use of a position in this object gives it the next local index, which
                // is the list size before the append. If an object's first face is "f 5 6 7", file
                // positions 4, 5, 6 become 0, 1, 2; later faces reuse them.
                if (!builder.vertexMap.contains(p)) {
                    builder.vertexMap.insert(p, int(builder.mesh.positions.size()));
                    builder.mesh.positions.append(positions[p]);
                }
                face.append(builder.vertexMap.value(p));
                if (texcoordIndices[k] >= 0) {
                    uvs.append(texcoords[texcoordIndices[k]]);
                    builder.hasUVs = true;
                } else {
                    // Keeps one UV per corner, so the list still lines up with the face.
                    uvs.append(Vec2(0, 0));
                }
            }
            builder.mesh.faces.append(face);
            builder.mesh.faceMaterials.append(current);
            if (builder.cornerUVs.size() < builder.mesh.faces.size())
                builder.cornerUVs.append(uvs);
            builder.hasFaces = true;
        }
    }
    // No "o" line follows the last object, so it is finalized here.
    finalizeBuilder(builder, result, warnings);
    if (result.objects.isEmpty()) {
        if (error)
            *error = QStringLiteral("OBJ 中没有可导入的有效三角面/多边形");
        return false;
    }
    if (skipped > 0)
        warnings.append(QStringLiteral("跳过 %1 个非法面").arg(skipped));
    // The skip count is appended last, so twelve or more mesh notes push it out of the summary.
    result.repairSummary = warnings.mid(0, 12).join(QStringLiteral("；"));
    return true;
}

QString describeImport(bool ok, const ObjImportResult &result, const QString &error)
{
    QStringList lines;
    // Both texts go into one arg call, so a "%3" inside the error is not taken for a placeholder.
    lines.append(QStringLiteral("ok=%1 error=%2 summary=%3")
                     .arg(int(ok))
                     .arg(error, result.repairSummary));
    for (const Material &m : result.materials)
        lines.append(QStringLiteral("material [%1] %2 %3 %4")
                         .arg(m.id, m.name, m.baseColor.name(QColor::HexArgb))
                         .arg(double(m.roughness)));
    for (const ObjObject &o : result.objects) {
        const Mesh &m = o.mesh;
        lines.append(QStringLiteral("object [%1] v=%2 n=%3 f=%4 fuv=%5")
                         .arg(o.name)
                         .arg(m.positions.size())
                         .arg(m.normals.size())
                         .arg(m.faces.size())
                         .arg(m.faceUVs.size()));
        QStringList values;
        for (const Vec3 &p : m.positions)
            values << bits(p.x) << bits(p.y) << bits(p.z);
        lines.append(QStringLiteral("  p ") + values.join(QLatin1Char(' ')));
        values.clear();
        for (const Vec3 &n : m.normals)
            values << bits(n.x) << bits(n.y) << bits(n.z);
        lines.append(QStringLiteral("  n ") + values.join(QLatin1Char(' ')));
        for (qsizetype f = 0; f < m.faces.size(); ++f) {
            QStringList face;
            for (int i : m.faces[f])
                face << QString::number(i);
            // -99 marks a face that has no material entry; the importer above assigns indices from
            // 0 up.
            QString text = QStringLiteral("  f %1 m=%2").arg(face.join(QLatin1Char(',')))
                               .arg(f < m.faceMaterials.size() ? m.faceMaterials[f] : -99);
            if (f < m.faceUVs.size())
                for (const Vec2 &uv : m.faceUVs[f])
                    text += QStringLiteral(" %1/%2").arg(bits(uv.x), bits(uv.y));
            lines.append(text);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace kr::test

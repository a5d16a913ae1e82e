#include "io/ObjIO.h"

#include "io/ExportFile.h"
#include "io/ReplacedFile.h"
#include "io/NumberText.h"
#include "geometry/BackgroundRelease.h"
#include "geometry/MeshWeld.h"
#include "modifiers/ModifierEvaluator.h"
#include "services/Version.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSaveFile>
#include <QStringList>
#include <QStringConverter>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kr {

namespace {

constexpr int kWarningsShown = 12;

// ---- import -------------------------------------------------------------------------------

struct Token {
    const char *begin;
    const char *end;
    bool is(const char *word, std::size_t length) const
    {
        return std::size_t(end - begin) == length && std::memcmp(begin, word, length) == 0;
    }
};

// The characters QString::trimmed() and simplified() treat as white space, within ASCII.
inline bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

Material defaultObjMaterial()
{
    Material material;
    material.name = QStringLiteral("OBJ 默认材质");
    material.baseColor = QColor(180, 190, 198, 255);
    material.roughness = 0.55f;
    return material;
}

// The hue depends on the name only, so a material keeps its colour across imports.
Material usemtlMaterial(const QString &name)
{
    Material material;
    material.name = name;
    const quint32 hash = quint32(qHash(QStringView(name), 0));
    material.baseColor = QColor::fromHsv(int(hash % 360u), 92, 198, 255);
    material.roughness = 0.55f;
    return material;
}

// 1-based, negative counting back from what was read so far; -1 for text that is not a
// 32-bit integer or is 0.
int objectIndex(const Token &token, int count)
{
    bool ok = false;
    const int value = parseIntText(token.begin, token.end, ok);
    if (!ok || value == 0)
        return -1;
    return value < 0 ? count + value : value - 1;
}

// One object under construction. Corner UVs go straight into the mesh, but only once some
// corner carried one: the faces before that then get (0, 0) corners.
struct ObjBuilder {
    QString name;
    Mesh mesh;
    bool hasUVs = false;
    bool hasFaces = false;
};

// Reads line by line with the results of the text rules (trim, skip "#", split on white
// space, keyword first), but over bytes: ASCII lines are tokenised in place and numbers read
// without QString; a line with any other byte is decoded and split by Qt itself.
class ObjReader
{
public:
    ObjReader(const QString &fileBaseName, ObjImportResult &result) : m_result(result)
    {
        m_result.materials.append(defaultObjMaterial());
        m_builder.name = fileBaseName;
    }

    // The text arrives decoded from UTF-16 or UTF-32: the decoder has already dropped the
    // byte-order mark, and a second one is text.
    void setDecodedText() { m_firstLine = false; }

    // Asked while an object is completed (its normals); once it answers true the object is
    // dropped and finish() fails without a message.
    void setCancelQuery(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

    // One line without its line feed.
    void line(const char *begin, const char *end)
    {
        // A text-mode read drops every carriage return before the text is decoded.
        if (std::memchr(begin, '\r', std::size_t(end - begin))) {
            m_scratch.clear();
            for (const char *p = begin; p < end; ++p)
                if (*p != '\r')
                    m_scratch.push_back(*p);
            begin = m_scratch.data();
            end = begin + m_scratch.size();
        }
        // The decoder drops a byte-order mark at the very start of the text.
        if (m_firstLine) {
            m_firstLine = false;
            if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
                begin += 3;
        }

        m_tokens.clear();
        unsigned char highBits = 0;
        const char *p = begin;
        while (p < end) {
            while (p < end && isAsciiSpace(static_cast<unsigned char>(*p)))
                ++p;
            if (p == end)
                break;
            const char *start = p;
            while (p < end && !isAsciiSpace(static_cast<unsigned char>(*p))) {
                highBits |= static_cast<unsigned char>(*p);
                ++p;
            }
            m_tokens.push_back(Token{start, p});
        }
        if (highBits & 0x80) {
            unicodeLine(begin, end);
            return;
        }
        if (m_tokens.empty() || *m_tokens.front().begin == '#')
            return;
        dispatch(m_tokens, [&] {
            const char *rest = m_tokens.front().end;
            const char *restEnd = end;
            while (rest < restEnd && isAsciiSpace(static_cast<unsigned char>(*rest)))
                ++rest;
            while (restEnd > rest && isAsciiSpace(static_cast<unsigned char>(restEnd[-1])))
                --restEnd;
            return QString::fromLatin1(rest, restEnd - rest);
        });
    }

    // Completes the last object and the result; false when nothing was imported.
    bool finish(QString *error)
    {
        finalize();
        if (m_stopped)
            return false;
        if (m_result.objects.isEmpty()) {
            if (error)
                *error = QStringLiteral("OBJ 中没有可导入的有效三角面/多边形");
            return false;
        }
        if (m_skippedFaces > 0)
            m_warnings.append(QStringLiteral("跳过 %1 个非法面").arg(m_skippedFaces));
        m_result.repairSummary = m_warnings.mid(0, kWarningsShown).join(QStringLiteral("；"));
        return true;
    }

private:
    // Non-ASCII lines: Qt's own white space and decoding, then the same keyword handling on
    // the UTF-8 bytes of each token.
    void unicodeLine(const char *begin, const char *end)
    {
        const QString text = QString::fromUtf8(begin, end - begin);
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            return;
        const QStringList parts = trimmed.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        m_unicodeTokens.clear();
        for (const QString &part : parts)
            m_unicodeTokens.push_back(part.toUtf8());
        m_tokens.clear();
        for (const QByteArray &bytes : m_unicodeTokens)
            m_tokens.push_back(Token{bytes.constData(), bytes.constData() + bytes.size()});
        dispatch(m_tokens, [&] {
            const QString &keyword = parts.front();
            return text.mid(text.indexOf(keyword) + keyword.size()).trimmed();
        });
    }

    template <typename RestOfLine>
    void dispatch(const std::vector<Token> &tokens, RestOfLine restOfLine)
    {
        const Token &keyword = tokens.front();
        const std::size_t count = tokens.size();
        if (keyword.is("v", 1)) {
            if (count >= 4 && m_positions.size() < std::numeric_limits<int>::max()) {
                m_positions.append(Vec3(parseFloatText(tokens[1].begin, tokens[1].end),
                                        parseFloatText(tokens[2].begin, tokens[2].end),
                                        parseFloatText(tokens[3].begin, tokens[3].end)));
                m_owner.push_back(-1);
                m_local.push_back(0);
            }
        } else if (keyword.is("vt", 2)) {
            if (count >= 3 && m_texcoords.size() < std::numeric_limits<int>::max())
                m_texcoords.append(Vec2(parseFloatText(tokens[1].begin, tokens[1].end),
                                        parseFloatText(tokens[2].begin, tokens[2].end)));
        } else if (keyword.is("f", 1)) {
            if (count >= 4)
                addFace(tokens);
        } else if (keyword.is("o", 1)) {
            // Groups never split objects; only "o" starts a new one.
            const QString name = restOfLine();
            finalize();
            m_builder = ObjBuilder();
            m_builder.name = name.isEmpty() ? QStringLiteral("OBJ 对象") : name;
            // A file of billions of "o" lines must not wrap the object numbers.
            if (m_generation == std::numeric_limits<int>::max()) {
                std::fill(m_owner.begin(), m_owner.end(), -1);
                m_generation = 0;
            }
            ++m_generation;
        } else if (keyword.is("usemtl", 6)) {
            const QString name = restOfLine();
            if (name.isEmpty()) {
                m_currentMaterial = 0;
            } else {
                auto it = m_materialIndex.constFind(name);
                if (it == m_materialIndex.cend()) {
                    m_result.materials.append(usemtlMaterial(name));
                    it = m_materialIndex.insert(name, int(m_result.materials.size() - 1));
                }
                m_currentMaterial = it.value();
            }
        }
    }

    void addFace(const std::vector<Token> &tokens)
    {
        const int positionCount = int(m_positions.size());
        const int texcoordCount = int(m_texcoords.size());
        const std::size_t cornerCount = tokens.size() - 1;

        // Resolve every corner first: one bad corner drops the whole face.
        m_corners.clear();
        bool anyUV = false;
        for (std::size_t k = 1; k < tokens.size(); ++k) {
            const Token &token = tokens[k];
            const auto *slash = static_cast<const char *>(
                std::memchr(token.begin, '/', std::size_t(token.end - token.begin)));
            const int position = objectIndex(Token{token.begin, slash ? slash : token.end},
                                             positionCount);
            if (position < 0 || position >= positionCount) {
                ++m_skippedFaces;
                return;
            }
            int texcoord = -1;
            if (slash) {
                const char *partBegin = slash + 1;
                const auto *next = static_cast<const char *>(
                    std::memchr(partBegin, '/', std::size_t(token.end - partBegin)));
                const char *partEnd = next ? next : token.end;
                if (partEnd > partBegin) {
                    texcoord = objectIndex(Token{partBegin, partEnd}, texcoordCount);
                    if (texcoord < 0 || texcoord >= texcoordCount) {
                        ++m_skippedFaces;
                        return;
                    }
                    anyUV = true;
                }
            }
            m_corners.push_back({position, texcoord});
        }

        ObjBuilder &b = m_builder;
        QList<int> face;
        face.resize(qsizetype(cornerCount));
        int *indices = face.data();
        for (std::size_t k = 0; k < cornerCount; ++k) {
            const int position = m_corners[k].first;
            if (m_owner[std::size_t(position)] != m_generation) {
                m_owner[std::size_t(position)] = m_generation;
                m_local[std::size_t(position)] = int(b.mesh.positions.size());
                b.mesh.positions.append(m_positions.at(position));
            }
            indices[k] = m_local[std::size_t(position)];
        }
        b.mesh.faces.append(std::move(face));
        b.mesh.faceMaterials.append(m_currentMaterial);

        if (anyUV && !b.hasUVs) {
            b.hasUVs = true;
            b.mesh.faceUVs.reserve(b.mesh.faces.capacity());
            for (qsizetype f = 0; f + 1 < b.mesh.faces.size(); ++f)
                b.mesh.faceUVs.append(QList<Vec2>(b.mesh.faces.at(f).size()));
        }
        if (b.hasUVs) {
            QList<Vec2> uvs;
            uvs.resize(qsizetype(cornerCount));
            Vec2 *out = uvs.data();
            for (const auto &corner : m_corners)
                *out++ = corner.second >= 0 ? m_texcoords.at(corner.second) : Vec2();
            b.mesh.faceUVs.append(std::move(uvs));
        }
        b.hasFaces = true;
    }

    void finalize()
    {
        ObjBuilder &b = m_builder;
        if (!b.hasFaces || b.mesh.faces.isEmpty())
            return;
        Mesh &mesh = b.mesh;
        if (m_stopped || !mesh.recomputeNormals(m_cancelled)) {
            m_stopped = true;
            return;
        }
        mesh.ensureFaceMaterials(0);
        QString note;
        mesh.validateAndRepair(&note);
        if (!note.isEmpty())
            m_warnings.append(note);
        if (!mesh.faces.isEmpty())
            m_result.objects.append(ObjObject{
                b.name.isEmpty() ? QStringLiteral("OBJ 对象") : b.name, std::move(mesh)});
        b = ObjBuilder();
    }

    ObjImportResult &m_result;
    std::function<bool()> m_cancelled;
    bool m_stopped = false;
    // File-wide state, not reset by "o".
    QList<Vec3> m_positions;
    QList<Vec2> m_texcoords;
    QHash<QString, int> m_materialIndex;
    int m_currentMaterial = 0;
    qint64 m_skippedFaces = 0;
    QStringList m_warnings;
    // The vertex map of the current object: file position p belongs to the object numbered
    // m_owner[p] as its vertex m_local[p]. Numbering objects saves clearing a map per "o".
    std::vector<int> m_owner;
    std::vector<int> m_local;
    int m_generation = 0;
    ObjBuilder m_builder;
    // Scratch, reused line after line.
    std::vector<Token> m_tokens;
    std::vector<QByteArray> m_unicodeTokens;
    std::vector<std::pair<int, int>> m_corners;
    std::vector<char> m_scratch;
    bool m_firstLine = true;
};

// The file's text as UTF-8 bytes. A file that starts with a UTF-16 or UTF-32 byte-order mark
// is decoded block by block (the mark itself is dropped), as a text stream would decode it
// whatever encoding it was set to; any other file is handed out as it is, without a copy.
class TextSource
{
public:
    explicit TextSource(QFile &file) : m_file(file)
    {
        const std::optional<QStringConverter::Encoding> encoding =
            QStringConverter::encodingForData(QByteArrayView(file.peek(4)));
        if (encoding && *encoding != QStringConverter::Utf8)
            m_decoder.emplace(*encoding);
    }

    bool decodes() const { return m_decoder.has_value(); }

    // Up to `room` bytes of text; 0 at the end of the file or on a read error.
    qint64 read(char *out, qint64 room)
    {
        if (!m_decoder)
            return std::max<qint64>(m_file.read(out, room), 0);
        while (m_taken == m_text.size()) {
            // An odd block size splits code units between blocks; the decoder keeps the
            // pieces.
            constexpr qint64 kRawBlock = (qint64(1) << 20) + 1;
            const QByteArray raw = m_file.read(kRawBlock);
            if (raw.isEmpty())
                return 0;
            m_text = QString(m_decoder->decode(raw)).toUtf8();
            m_taken = 0;
        }
        const qint64 n = std::min(room, qint64(m_text.size() - m_taken));
        std::memcpy(out, m_text.constData() + m_taken, std::size_t(n));
        m_taken += n;
        return n;
    }

private:
    QFile &m_file;
    std::optional<QStringDecoder> m_decoder;
    QByteArray m_text;       // decoded text not yet handed out, from m_taken on
    qsizetype m_taken = 0;
};

// ---- export -------------------------------------------------------------------------------

struct CollectedMesh {
    SceneNodePtr node;
    Mat4 world;
};

// False on a failed evaluation (with the message) or a cancellation (without one).
bool collectVisibleMeshes(Scene &scene, const SceneNodePtr &node, const Mat4 &parentWorld,
                          QList<CollectedMesh> &out, QString *error, FiniteGuard &guard,
                          CancelCheck &stop)
{
    if (!node || !node->visible)
        return true;
    if (stop.now())
        return false;
    const Mat4 world = parentWorld * guard.localMatrix(node->transform);
    if (node->kind == NodeKind::Mesh) {
        const EvaluationResult &result = scene.effectiveMeshResult(node->id);
        if (result.status == EvaluationStatus::Failed) {
            if (error)
                *error = QStringLiteral("对象“%1”求值失败：%2；已中止导出，未写入任何文件")
                             .arg(node->name, result.message);
            return false;
        }
        if (!result.mesh.faces.isEmpty())
            out.append(CollectedMesh{node, world});
    }
    for (const SceneNodePtr &child : node->children)
        if (!collectVisibleMeshes(scene, child, world, out, error, guard, stop))
            return false;
    return true;
}

// Buffered text output to a device: lines are assembled in memory and written in large
// blocks. A failed device write is remembered and reported by finish(). Floats pass the
// guard: nothing non-finite is ever written.
class TextSink
{
public:
    TextSink(QIODevice &device, FiniteGuard &guard)
        : m_device(device), m_guard(guard), m_buffer(kCapacity)
    {
    }
    TextSink(QSaveFile &file, FiniteGuard &guard) : TextSink(static_cast<QIODevice &>(file), guard)
    {
        m_writeback = &file;
    }

    void text(const char *data, std::size_t size)
    {
        while (size > 0) {
            room(1);
            const std::size_t n = std::min(size, kCapacity - m_used);
            std::memcpy(m_buffer.data() + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
        }
    }
    void text(const char *literal) { text(literal, std::strlen(literal)); }
    void text(const QByteArray &bytes) { text(bytes.constData(), std::size_t(bytes.size())); }
    void character(char c)
    {
        room(1);
        m_buffer[m_used++] = c;
    }
    void number(float value)
    {
        room(kMaxFloatTextLength);
        m_used = std::size_t(formatFloatText(m_guard.number(value), m_buffer.data() + m_used)
                             - m_buffer.data());
    }
    void number(qint64 value)
    {
        room(24);
        m_used = std::size_t(std::to_chars(m_buffer.data() + m_used,
                                           m_buffer.data() + m_buffer.size(), value)
                                 .ptr
                             - m_buffer.data());
    }
    // Keeps at least `size` bytes free, flushing when the block is full.
    void room(std::size_t size)
    {
        if (m_used + size > kCapacity)
            flush();
    }
    bool finish()
    {
        flush();
        return !m_failed;
    }

private:
    static constexpr std::size_t kCapacity = std::size_t(1) << 20;

    void flush()
    {
        if (!m_failed && m_used > 0
            && m_device.write(m_buffer.data(), qint64(m_used)) != qint64(m_used))
            m_failed = true;
        if (!m_failed && m_writeback)
            startExportWriteback(*m_writeback, qint64(m_used));
        m_used = 0;
    }

    QIODevice &m_device;
    QSaveFile *m_writeback = nullptr;   // the file whose bytes go to disk on the way
    FiniteGuard &m_guard;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    bool m_failed = false;
};

QByteArray objectName(const QString &nodeName)
{
    QString name = nodeName;
    for (QChar &c : name)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char(' '))
            c = QLatin1Char('_');
    if (name.trimmed().isEmpty())
        name = QStringLiteral("object");
    return name.toUtf8();
}

// Base name with everything but ASCII letters, digits, "_" and "-" replaced by "_".
QString texturePrefix(const QString &baseName)
{
    if (baseName.isEmpty())
        return QStringLiteral("korvantis_mat_");
    QString prefix = baseName;
    for (QChar &c : prefix) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
            || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return prefix + QStringLiteral("_mat_");
}

// One object: "o", "v", "vn", "vt", then the faces with "usemtl" wherever the material
// changes. Gives the numbers of positions and normals written; false when cancelled.
bool writeObject(TextSink &out, const QString &nodeName, qint64 counter, const Mesh &mesh,
                 const Mat4 &world, qint64 positionOffset, qint64 normalOffset,
                 qint64 &uvCounter, qint64 &positionsWritten, qint64 &normalsWritten,
                 FiniteGuard &guard, CancelCheck &stop)
{
    out.text("o ");
    out.text(objectName(nodeName));
    out.character('_');
    out.number(counter);
    out.character('\n');

    for (const Vec3 &p : mesh.positions) {
        if (stop())
            return false;
        const Vec3 w = world.transformPoint(p);
        out.room(3 + 3 * kMaxFloatTextLength + 3);
        out.text("v ", 2);
        out.number(w.x);
        out.character(' ');
        out.number(w.y);
        out.character(' ');
        out.number(w.z);
        out.character('\n');
    }

    const bool writesNormals = mesh.normals.size() == mesh.positions.size();
    if (writesNormals) {
        const Mat4 normalMatrix = world.normalMatrix();
        for (const Vec3 &n : mesh.normals) {
            if (stop())
                return false;
            Vec3 t = normalMatrix.transformVector(n);
            if (t.lengthSquared() > 1e-12f)
                t = t.normalized();
            t = guard.normal(t);
            out.room(4 + 3 * kMaxFloatTextLength + 3);
            out.text("vn ", 3);
            out.number(t.x);
            out.character(' ');
            out.number(t.y);
            out.character(' ');
            out.number(t.z);
            out.character('\n');
        }
    }

    // Texture coordinates, one per corner, numbered across the whole file.
    const bool cornerUVs = mesh.hasFaceUVs();
    const bool vertexUVs = !cornerUVs && mesh.uvs.size() == mesh.positions.size();
    const bool writesUVs = cornerUVs || vertexUVs;
    const qint64 uvBase = uvCounter;
    if (writesUVs) {
        for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
            if (stop())
                return false;
            const QList<int> &face = mesh.faces.at(f);
            for (qsizetype k = 0; k < face.size(); ++k) {
                const Vec2 uv = cornerUVs ? mesh.faceUVs.at(f).at(k) : mesh.uvs.at(face.at(k));
                out.room(4 + 2 * kMaxFloatTextLength + 2);
                out.text("vt ", 3);
                out.number(uv.x);
                out.character(' ');
                out.number(uv.y);
                out.character('\n');
                ++uvCounter;
            }
        }
    }

    qint64 corner = uvBase;
    int previousMaterial = 0;
    for (qsizetype f = 0; f < mesh.faces.size(); ++f) {
        if (stop())
            return false;
        const int material = f < mesh.faceMaterials.size() ? mesh.faceMaterials.at(f) : 0;
        if (f == 0 || material != previousMaterial) {
            out.text("usemtl mat_");
            out.number(qint64(std::max(material, 0)));
            out.character('\n');
        }
        previousMaterial = material;
        out.character('f');
        for (int index : mesh.faces.at(f)) {
            out.room(1 + 3 * 24);
            out.character(' ');
            out.number(qint64(index) + 1 + positionOffset);
            if (writesUVs) {
                out.character('/');
                out.number(++corner);
            }
            if (writesNormals) {
                out.character('/');
                if (!writesUVs)
                    out.character('/');
                out.number(qint64(index) + 1 + normalOffset);
            }
        }
        out.character('\n');
    }
    positionsWritten = mesh.positions.size();
    normalsWritten = writesNormals ? mesh.normals.size() : 0;
    return true;
}

bool writeMtl(const Scene &scene, const QString &mtlPath, const QString &prefix, QString *error,
              FiniteGuard &guard)
{
    QSaveFile file(mtlPath);
    if (!openExportFile(file, "MTL", error))
        return false;
    const QDir dir = QFileInfo(mtlPath).absoluteDir();
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << "# Korvantis material library\n";
    const QList<Material> &materials = scene.materials();
    for (int i = 0; i < materials.size(); ++i) {
        const Material &material = materials.at(i);
        const std::array<float, 3> colour = guard.colour(
            material.baseColor.isValid() ? material.baseColor : QColor(180, 190, 198));
        const double roughness = guard.roughness(material.roughness);
        const double shininess = roughness < 0 ? 190.0
            : roughness > 1                    ? 10.0
                                               : (1.0 - roughness) * 180.0 + 10.0;
        out << "\nnewmtl mat_" << i << "\n";
        out << "Kd " << colour[0] << ' ' << colour[1] << ' ' << colour[2] << "\n";
        out << "Ka 0 0 0\n";
        out << "Ks 0.08 0.08 0.08\n";
        out << "Ns " << shininess << "\n";
        out << "d 1\n";
        out << "illum 2\n";

        if (material.texturePng.isEmpty())
            continue;
        QImage image;
        if (!image.loadFromData(material.texturePng))
            continue;   // an undecodable texture is left out silently
        const QString name = prefix + QString::number(i) + QStringLiteral(".png");
        QSaveFile png(dir.filePath(name));
        if (png.open(QIODevice::WriteOnly) && image.save(&png, "PNG") && png.commit())
            out << "map_Kd " << name << "\n";
        else
            qWarning("Korvantis: could not write OBJ texture %s", qPrintable(name));
    }
    out.flush();
    return finishExportFile(file, out.status() == QTextStream::Ok,
                            QStringLiteral("写入 MTL 内容时发生错误"), "MTL", error);
}

} // namespace

bool ObjIO::importFile(const QString &path, ObjImportResult &result, QString *error,
                       const TaskCancelled &cancelled)
{
    result = ObjImportResult();
    QFile file(path);
    // Read as binary: the reader drops carriage returns itself, as a text-mode read would.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法打开 OBJ：%1").arg(file.errorString());
        return false;
    }

    auto reader = std::make_unique<ObjReader>(QFileInfo(path).completeBaseName(), result);
    TextSource source(file);
    if (source.decodes())
        reader->setDecodedText();
    CancelCheck stop(cancelled);
    reader->setCancelQuery([&stop] { return stop.now(); });
    // What a cancelled import read so far is freed on a helper thread: a million faces take
    // tens of milliseconds to free.
    const auto cancel = [&result, &reader] {
        releaseInBackground(std::move(result));
        result = ObjImportResult();
        releaseInBackground(std::move(reader));
        return false;
    };

    // Blocks of 4 MiB, but no more than the file needs: a small file does not pay for
    // clearing a large buffer.
    std::vector<char> buffer(std::size_t(std::clamp(file.size() + 1, qint64(4096), qint64(4) << 20)));
    std::size_t filled = 0;
    for (;;) {
        if (stop.now())
            return cancel();
        if (filled == buffer.size())
            buffer.resize(buffer.size() * 2);   // a line longer than the whole buffer
        const qint64 n = source.read(buffer.data() + filled, qint64(buffer.size() - filled));
        if (n <= 0) {
            if (filled > 0)
                reader->line(buffer.data(), buffer.data() + filled);
            break;
        }
        filled += std::size_t(n);
        const char *lineStart = buffer.data();
        const char *end = buffer.data() + filled;
        while (const auto *feed = static_cast<const char *>(
                   std::memchr(lineStart, '\n', std::size_t(end - lineStart)))) {
            reader->line(lineStart, feed);
            lineStart = feed + 1;
            if (stop())
                return cancel();
        }
        filled = std::size_t(end - lineStart);
        std::memmove(buffer.data(), lineStart, filled);
    }
    // Completing the last object asks the query while it computes the normals.
    if (stop.now())
        return cancel();
    const bool finished = reader->finish(error);
    if (stop.stopped())
        return cancel();
    return finished;
}

bool ObjIO::exportScene(Scene &scene, const QString &path, QString *error,
                        const TaskCancelled &cancelled)
{
    FiniteGuard guard;
    CancelCheck stop(cancelled);
    QList<CollectedMesh> collected;
    for (const SceneNodePtr &root : scene.roots())
        if (!collectVisibleMeshes(scene, root, Mat4::identity(), collected, error, guard, stop))
            return false;
    if (collected.isEmpty()) {
        if (error)
            *error = QStringLiteral("场景中没有可导出的可见网格");
        return false;
    }

    const QFileInfo target(path);
    QDir().mkpath(target.absolutePath());
    const QString baseName = target.completeBaseName();
    const QString mtlName = baseName + QStringLiteral(".mtl");

    ReplacedFile discarded;   // outlives `file`: a cancelled temporary is let go of off this thread
    QSaveFile file(path);
    if (!openExportFile(file, "OBJ", error))
        return false;
    TextSink out(file, guard);
    out.text("# Korvantis ");
    out.text(kVersion);
    out.text(" OBJ export\n");
    out.text("mtllib ");
    out.text(mtlName.toUtf8());
    out.character('\n');

    qint64 counter = 0;
    qint64 positionOffset = 0;
    qint64 normalOffset = 0;
    qint64 uvCounter = 0;
    for (const CollectedMesh &entry : std::as_const(collected)) {
        // The weld asks the cancel query too; an object cut short is never written.
        if (stop.now()) {
            discarded.holdOpen(file);
            file.cancelWriting();
            return false;
        }
        Mesh mesh = weldByPosition(scene.effectiveMesh(entry.node->id), 1e-5f,
                                   [&stop] { return stop.now(); });
        if (mesh.positions.isEmpty() || mesh.faces.isEmpty())
            continue;
        guard.positions(mesh);   // before the world transform spreads a NaN to every axis
        qint64 positions = 0;
        qint64 normals = 0;
        if (!writeObject(out, entry.node->name, ++counter, mesh, entry.world, positionOffset,
                         normalOffset, uvCounter, positions, normals, guard, stop)) {
            releaseInBackground(std::move(mesh));   // a million faces free slowly
            discarded.holdOpen(file);
            file.cancelWriting();
            return false;
        }
        positionOffset += positions;
        normalOffset += normals;
        if (mesh.faces.size() >= kBackgroundReleaseFaces)
            releaseInBackground(std::move(mesh));
    }

    const bool written = out.finish();
    if (written && !waitForExportOnDisk(file, [&stop] { return stop.now(); })) {
        discarded.holdOpen(file);
        file.cancelWriting();
        return false;
    }
    if (!finishExportFile(file, written, QStringLiteral("写入 OBJ 内容时发生错误"), "OBJ", error))
        return false;
    // The OBJ is final now, whatever happens to the MTL.
    const bool ok = writeMtl(scene, target.absoluteDir().filePath(mtlName),
                             texturePrefix(baseName), error, guard);
    guard.report("OBJ");
    return ok;
}

} // namespace kr

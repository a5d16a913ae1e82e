#include "io/SceneTextWriter.h"

#include "geometry/Mesh.h"
#include "scene/Scene.h"
#include "services/Version.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QThread>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace kr {

namespace {

// Longest text of one number: a double in its shortest form has at most 24 characters.
constexpr qsizetype kNumberRoom = 32;
// Longest text of one int.
constexpr qsizetype kIntRoom = 12;

// Writes through one reused buffer: whenever the next piece does not fit, what the buffer
// holds goes to the sink and the buffer starts over. A piece larger than the whole buffer
// grows it (only a long name can need that); a stopped sink gets nothing more.
class TextOut
{
public:
    TextOut(const SceneTextSink &sink, qsizetype capacity, bool compact)
        : m_sink(sink), m_compact(compact),
          m_text(std::max<qsizetype>(capacity, 256), Qt::Uninitialized)
    {
        m_begin = m_text.data();
        m_cursor = m_begin;
        m_end = m_begin + m_text.size();
    }

    qsizetype capacity() const { return m_text.size(); }
    // Compact text: no line breaks, no indentation, no blank after a key's colon.
    bool compact() const { return m_compact; }
    bool stopped() const { return m_stopped; }

    // Hands what the buffer holds to the sink.
    void flush()
    {
        if (m_cursor != m_begin && !m_stopped && !m_sink(m_begin, m_cursor - m_begin))
            m_stopped = true;
        m_cursor = m_begin;
    }

    // Makes sure `bytes` more fit.
    void reserve(qsizetype bytes)
    {
        if (m_end - m_cursor >= bytes)
            return;
        flush();
        if (m_text.size() < bytes) {
            m_text.resize(bytes);
            m_begin = m_text.data();
            m_cursor = m_begin;
            m_end = m_begin + m_text.size();
        }
    }

    void raw(const char *text, qsizetype size)
    {
        if (size > m_end - m_cursor && size >= m_text.size() / 2) {
            // Large text (an embedded texture) goes to the sink as it is.
            flush();
            if (!m_stopped && !m_sink(text, size))
                m_stopped = true;
            return;
        }
        reserve(size);
        std::memcpy(m_cursor, text, std::size_t(size));
        m_cursor += size;
    }
    void raw(const char *text) { raw(text, qsizetype(std::strlen(text))); }
    void raw(const QByteArray &text) { raw(text.constData(), text.size()); }
    void character(char c)
    {
        reserve(1);
        *m_cursor++ = c;
    }

    // An array or object opened, "[" or "{", and the line break after it.
    void open(char bracket)
    {
        reserve(2);
        *m_cursor++ = bracket;
        if (!m_compact)
            *m_cursor++ = '\n';
    }
    // Between two elements or members.
    void next() { m_compact ? character(',') : raw(",\n", 2); }
    // The line break after the last element or member (none in an empty one).
    void lineBreak()
    {
        if (!m_compact)
            character('\n');
    }
    // After a key.
    void colon() { m_compact ? raw("\":", 2) : raw("\": ", 3); }

    // A new line's indentation: four blanks per level.
    void indent(int level)
    {
        if (m_compact)
            return;
        static const char kBlanks[] = "                                                                "
                                      "                                                                ";
        qsizetype count = qsizetype(level) * 4;
        reserve(count);
        while (count > 0) {
            const qsizetype step = std::min<qsizetype>(count, sizeof(kBlanks) - 1);
            std::memcpy(m_cursor, kBlanks, std::size_t(step));
            m_cursor += step;
            count -= step;
        }
    }

    void number(double value)
    {
        reserve(kNumberRoom);
        m_cursor = jsonNumberText(value, m_cursor);
    }
    void integer(qint64 value)
    {
        reserve(24);
        m_cursor = std::to_chars(m_cursor, m_cursor + 24, value).ptr;
    }

    // A JSON string the way Qt escapes it: '"', '\\' and the control characters escaped
    // (\b \f \n \r \t by name, others as \u00XX), other text as UTF-8, an unpaired surrogate
    // as \uXXXX.
    void string(const QString &text)
    {
        static const char kHex[] = "0123456789abcdef";
        reserve(2 + 6 * text.size());
        *m_cursor++ = '"';
        const char16_t *src = reinterpret_cast<const char16_t *>(text.constData());
        const char16_t *const end = src + text.size();
        while (src != end) {
            const char16_t u = *src++;
            if (u < 0x80) {
                if (u >= 0x20 && u != '"' && u != '\\') {
                    *m_cursor++ = char(u);
                    continue;
                }
                *m_cursor++ = '\\';
                switch (u) {
                case '"': *m_cursor++ = '"'; break;
                case '\\': *m_cursor++ = '\\'; break;
                case 0x8: *m_cursor++ = 'b'; break;
                case 0xc: *m_cursor++ = 'f'; break;
                case 0xa: *m_cursor++ = 'n'; break;
                case 0xd: *m_cursor++ = 'r'; break;
                case 0x9: *m_cursor++ = 't'; break;
                default:
                    std::memcpy(m_cursor, "u00", 3);
                    m_cursor[3] = kHex[u >> 4];
                    m_cursor[4] = kHex[u & 0xf];
                    m_cursor += 5;
                }
            } else if (u < 0x800) {
                *m_cursor++ = char(0xc0 | (u >> 6));
                *m_cursor++ = char(0x80 | (u & 0x3f));
            } else if (u >= 0xd800 && u < 0xdc00 && src != end && *src >= 0xdc00
                       && *src < 0xe000) {
                const char32_t c = 0x10000 + ((char32_t(u) - 0xd800) << 10) + (*src++ - 0xdc00);
                *m_cursor++ = char(0xf0 | (c >> 18));
                *m_cursor++ = char(0x80 | ((c >> 12) & 0x3f));
                *m_cursor++ = char(0x80 | ((c >> 6) & 0x3f));
                *m_cursor++ = char(0x80 | (c & 0x3f));
            } else if (u >= 0xd800 && u < 0xe000) {
                std::memcpy(m_cursor, "\\u", 2);
                m_cursor[2] = kHex[(u >> 12) & 0xf];
                m_cursor[3] = kHex[(u >> 8) & 0xf];
                m_cursor[4] = kHex[(u >> 4) & 0xf];
                m_cursor[5] = kHex[u & 0xf];
                m_cursor += 6;
            } else {
                *m_cursor++ = char(0xe0 | (u >> 12));
                *m_cursor++ = char(0x80 | ((u >> 6) & 0x3f));
                *m_cursor++ = char(0x80 | (u & 0x3f));
            }
        }
        *m_cursor++ = '"';
    }

    // Direct writing by the caller after reserve(): the cursor, and the new cursor.
    char *cursor() { return m_cursor; }
    void advance(char *cursor) { m_cursor = cursor; }

private:
    const SceneTextSink &m_sink;
    const bool m_compact;
    bool m_stopped = false;
    QByteArray m_text;
    char *m_begin = nullptr;
    char *m_cursor = nullptr;
    char *m_end = nullptr;
};

// An object's members, written one after another: the first key opens the line after "{",
// each further key closes the previous member with ",".
class Members
{
public:
    Members(TextOut &out, int level) : m_out(out), m_level(level) { m_out.open('{'); }
    // Writes the separator, indentation and key; the caller writes the value.
    void key(const char *name)
    {
        if (m_any)
            m_out.next();
        m_any = true;
        m_out.indent(m_level + 1);
        m_out.character('"');
        m_out.raw(name);
        m_out.colon();
    }
    void close()
    {
        if (m_any)
            m_out.lineBreak();
        m_out.indent(m_level);
        m_out.character('}');
    }

private:
    TextOut &m_out;
    int m_level;
    bool m_any = false;
};

QString colorText(const QColor &color)
{
    return color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("#00000000");
}

// An array of numbers at `level`, each element on its own line one level deeper.
template<typename Sequence, typename Each>
void writeArray(TextOut &out, int level, const Sequence &items, Each each)
{
    out.open('[');
    bool first = true;
    for (const auto &item : items) {
        if (!first)
            out.next();
        first = false;
        each(item);
    }
    if (!first)
        out.lineBreak();
    out.indent(level);
    out.character(']');
}

// How the elements of an array at some level are laid out: each after the first preceded by
// ",\n" and each indented by `blanks`, or (compact) separated by "," alone.
struct Elements {
    Elements(const TextOut &out, int level)
        : blanks(out.compact() ? 0 : std::size_t(4 * (level + 1))), lines(!out.compact())
    {
    }
    std::size_t blanks;
    bool lines;

    char *separator(char *out) const
    {
        *out++ = ',';
        if (lines)
            *out++ = '\n';
        return out;
    }
};

// Numbers [begin, end) of an array's elements; returns the end. `out` needs
// floatLinesRoom(end - begin, level) bytes.
char *floatLines(const float *values, qsizetype begin, qsizetype end, const Elements &layout,
                 char *out)
{
    for (qsizetype i = begin; i < end; ++i) {
        if (i > 0)
            out = layout.separator(out);
        std::memset(out, ' ', layout.blanks);
        out = jsonNumberText(double(values[i]), out + layout.blanks);
    }
    return out;
}

qsizetype floatLinesRoom(qsizetype count, int level)
{
    return count * (2 + 4 * qsizetype(level + 1) + kNumberRoom);
}

// Below this many numbers an array is formatted on the calling thread alone.
constexpr qsizetype kSplitNumbers = qsizetype(1) << 16;

void writeFloats(TextOut &out, int level, const float *values, qsizetype count)
{
    const Elements layout(out, level);
    out.open('[');
    // Numbers whose lines fit the buffer at once.
    const qsizetype block = std::max<qsizetype>(1, out.capacity() / floatLinesRoom(1, level));
    if (count >= kSplitNumbers) {
        // Shortest round-trip digits cost about 100 ns a number: of each two blocks of a big
        // array, the second is formatted on a helper thread into its own buffer meanwhile.
        QByteArray second(floatLinesRoom(block, level), Qt::Uninitialized);
        for (qsizetype begin = 0; begin < count && !out.stopped(); begin += 2 * block) {
            const qsizetype middle = std::min(begin + block, count);
            const qsizetype end = std::min(middle + block, count);
            char *secondEnd = nullptr;
            const auto formatSecond = [&] {
                secondEnd = floatLines(values, middle, end, layout, second.data());
            };
            std::unique_ptr<QThread> helper;
            if (middle < end) {
                helper.reset(QThread::create(formatSecond));
                helper->start();
            }
            out.reserve(floatLinesRoom(middle - begin, level));
            out.advance(floatLines(values, begin, middle, layout, out.cursor()));
            if (helper) {
                helper->wait();
                if (!secondEnd)
                    formatSecond();   // the thread could not be started
                out.raw(second.constData(), secondEnd - second.constData());
            }
        }
    } else {
        for (qsizetype begin = 0; begin < count; begin += block) {
            const qsizetype end = std::min(begin + block, count);
            out.reserve(floatLinesRoom(end - begin, level));
            out.advance(floatLines(values, begin, end, layout, out.cursor()));
        }
    }
    if (count > 0)
        out.lineBreak();
    out.indent(level);
    out.character(']');
}

// An array of ints at `level` written straight into the buffer: face lists and material
// slots are millions of short lines.
void writeInts(TextOut &out, int level, const int *values, qsizetype count)
{
    const Elements layout(out, level);
    const std::size_t closeBlanks = layout.lines ? std::size_t(4 * level) : 0;
    const qsizetype lineRoom = qsizetype(layout.blanks) + 2 + kIntRoom;
    const qsizetype closeRoom = qsizetype(closeBlanks) + 2;
    // A short array (a face) in one piece, a long one a buffer's worth of lines at a time.
    const qsizetype block = count * lineRoom + closeRoom + 2 <= out.capacity()
        ? std::max<qsizetype>(count, 1)
        : std::max<qsizetype>(1, (out.capacity() - closeRoom - 2) / lineRoom);
    out.reserve(2 + std::min(count, block) * lineRoom + (block >= count ? closeRoom : 0));
    char *o = out.cursor();
    *o++ = '[';
    if (layout.lines)
        *o++ = '\n';
    for (qsizetype begin = 0; begin < count; begin += block) {
        const qsizetype end = std::min(begin + block, count);
        if (begin > 0) {
            out.advance(o);
            out.reserve((end - begin) * lineRoom + (end == count ? closeRoom : 0));
            o = out.cursor();
        }
        for (qsizetype i = begin; i < end; ++i) {
            if (i > 0)
                o = layout.separator(o);
            std::memset(o, ' ', layout.blanks);
            o = std::to_chars(o + layout.blanks, o + layout.blanks + kIntRoom, values[i]).ptr;
        }
    }
    if (count > block) {
        out.advance(o);
        out.reserve(closeRoom);
        o = out.cursor();
    }
    if (count > 0 && layout.lines)
        *o++ = '\n';
    std::memset(o, ' ', closeBlanks);
    o += closeBlanks;
    *o++ = ']';
    out.advance(o);
}

void writeVec3(TextOut &out, int level, const Vec3 &v)
{
    const float c[3] = {v.x, v.y, v.z};
    writeFloats(out, level, c, 3);
}

void writeMesh(TextOut &out, int level, const Mesh &mesh)
{
    static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(Vec2) == 2 * sizeof(float));
    const qsizetype vertexCount = mesh.positions.size();
    Members members(out, level);
    members.key("faceMaterials");
    writeInts(out, level + 1, mesh.faceMaterials.constData(), mesh.faceMaterials.size());
    if (mesh.hasFaceUVs()) {
        members.key("faceUVs");
        writeArray(out, level + 1, mesh.faceUVs, [&](const QList<Vec2> &corners) {
            out.indent(level + 2);
            writeFloats(out, level + 2, reinterpret_cast<const float *>(corners.constData()),
                        2 * corners.size());
        });
    }
    members.key("faces");
    writeArray(out, level + 1, mesh.faces, [&](const QList<int> &face) {
        out.indent(level + 2);
        writeInts(out, level + 2, face.constData(), face.size());
    });
    if (mesh.normals.size() == vertexCount) {
        members.key("normals");
        writeFloats(out, level + 1, reinterpret_cast<const float *>(mesh.normals.constData()),
                    3 * vertexCount);
    }
    members.key("positions");
    writeFloats(out, level + 1, reinterpret_cast<const float *>(mesh.positions.constData()),
                3 * vertexCount);
    if (mesh.uvs.size() == vertexCount) {
        members.key("uvs");
        writeFloats(out, level + 1, reinterpret_cast<const float *>(mesh.uvs.constData()),
                    2 * vertexCount);
    }
    members.close();
}

// Parameters keep Qt's own conversion of each value (QJsonValue::fromVariant) and its text:
// they are few, and a QVariant can hold anything. The object's text is Qt's, moved to `level`.
void writeParams(TextOut &out, int level, const QMap<QString, QVariant> &params)
{
    QJsonObject object;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    if (out.compact()) {
        out.raw(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return;
    }
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    text.chop(1);   // the document's final line break
    const QByteArray shift = "\n" + QByteArray(4 * level, ' ');
    out.raw(text.replace('\n', shift));
}

void writeModifier(TextOut &out, int level, const ModifierInstance &modifier)
{
    Members members(out, level);
    members.key("enabled");
    out.raw(modifier.enabled ? "true" : "false");
    members.key("id");
    out.string(modifier.id);
    members.key("name");
    out.string(modifier.name);
    members.key("params");
    writeParams(out, level + 1, modifier.params);
    members.key("type");
    out.string(modifier.type);
    members.close();
}

void writeNode(TextOut &out, int level, const SceneNode &node)
{
    Members members(out, level);
    if (!node.children.isEmpty()) {
        members.key("children");
        out.open('[');
        bool first = true;
        for (const SceneNodePtr &child : node.children) {
            if (!child)
                continue;
            if (!first)
                out.next();
            first = false;
            out.indent(level + 2);
            writeNode(out, level + 2, *child);
        }
        if (!first)
            out.lineBreak();
        out.indent(level + 1);
        out.character(']');
    }
    members.key("color");
    out.string(colorText(node.color));
    members.key("id");
    out.string(node.id);
    members.key("kind");
    out.raw(node.kind == NodeKind::Group ? "\"group\"" : "\"mesh\"");
    members.key("locked");
    out.raw(node.locked ? "true" : "false");
    if (node.kind == NodeKind::Mesh) {
        members.key("mesh");
        writeMesh(out, level + 1, node.mesh);
    }
    if (!node.modifiers.isEmpty()) {
        members.key("modifiers");
        writeArray(out, level + 1, node.modifiers, [&](const ModifierInstance &modifier) {
            out.indent(level + 2);
            writeModifier(out, level + 2, modifier);
        });
    }
    members.key("name");
    out.string(node.name);
    members.key("transform");
    {
        Members transform(out, level + 1);
        transform.key("position");
        writeVec3(out, level + 2, node.transform.position);
        transform.key("rotation");
        writeVec3(out, level + 2, node.transform.rotation);
        transform.key("scale");
        writeVec3(out, level + 2, node.transform.scale);
        transform.close();
    }
    members.key("visible");
    out.raw(node.visible ? "true" : "false");
    members.close();
}

void writeMaterial(TextOut &out, int level, const Material &material)
{
    Members members(out, level);
    members.key("baseColor");
    out.string(colorText(material.baseColor));
    members.key("id");
    out.string(material.id);
    members.key("name");
    out.string(material.name);
    members.key("roughness");
    out.number(double(material.roughness));
    if (!material.texturePng.isEmpty()) {
        members.key("texturePngBase64");
        const QByteArray base64 = material.texturePng.toBase64();
        out.character('"');
        out.raw(base64);
        out.character('"');
    }
    members.close();
}

} // namespace

char *jsonNumberText(double value, char *out)
{
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // A whole number up to 2^53 is held as an integer by QJsonValue (so -0 is written as 0).
    if (value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0)
        return std::to_chars(out, out + kNumberRoom, qint64(value)).ptr;
    // The shortest digits in exponent form ("-d.ddde-XX", two exponent digits at least);
    // Qt writes them in decimal form instead unless that is longer.
    char sci[kNumberRoom];
    const char *sciEnd = std::to_chars(sci, sci + kNumberRoom, value,
                                       std::chars_format::scientific).ptr;
    const char *p = sci;
    char *o = out;
    if (*p == '-')
        *o++ = *p++;
    char digits[20];
    int count = 0;
    while (*p != 'e') {
        if (*p != '.')
            digits[count++] = *p;
        ++p;
    }
    const char *exponentText = p;   // "e-XX"
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), sciEnd, exponent);
    const int point = exponent + 1;   // digits before the decimal point
    const int decimalLength = point <= 0 ? 2 - point + count
                                         : (point < count ? count + 1 : point);
    const int exponentLength = count + (count > 1 ? 1 : 0) + int(sciEnd - exponentText);
    if (decimalLength > exponentLength) {
        const std::size_t length = std::size_t(sciEnd - p) + std::size_t(p - sci);
        const std::size_t start = sci[0] == '-' ? 1 : 0;
        std::memcpy(o, sci + start, length - start);
        return o + (length - start);
    }
    if (point <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', std::size_t(-point));
        o += -point;
        std::memcpy(o, digits, std::size_t(count));
        return o + count;
    }
    if (point < count) {
        std::memcpy(o, digits, std::size_t(point));
        o += point;
        *o++ = '.';
        std::memcpy(o, digits + point, std::size_t(count - point));
        return o + (count - point);
    }
    std::memcpy(o, digits, std::size_t(count));
    o += count;
    std::memset(o, '0', std::size_t(point - count));
    return o + (point - count);
}

bool writeSceneText(const Scene &scene, const SceneTextSink &sink, SceneTextLayout layout,
                    qsizetype bufferBytes)
{
    TextOut out(sink, bufferBytes, layout == SceneTextLayout::Compact);

    Members members(out, 0);
    members.key("coordinateSystem");
    out.raw("\"right-handed-y-up\"");
    members.key("format");
    out.raw("\"Korvantis.Scene\"");
    members.key("generator");
    out.string(QStringLiteral("Korvantis %1").arg(QLatin1String(kVersion)));
    members.key("materials");
    writeArray(out, 1, scene.materials(), [&](const Material &material) {
        out.indent(2);
        writeMaterial(out, 2, material);
    });
    members.key("nodes");
    out.open('[');
    bool first = true;
    for (const SceneNodePtr &root : scene.roots()) {
        if (!root)
            continue;
        if (!first)
            out.next();
        first = false;
        out.indent(2);
        writeNode(out, 2, *root);
    }
    if (!first)
        out.lineBreak();
    out.indent(1);
    out.character(']');
    members.key("version");
    out.integer(2);
    members.close();
    out.lineBreak();   // the indented document ends with a line break, the compact one not
    out.flush();
    return !out.stopped();
}

QByteArray sceneText(const Scene &scene, SceneTextLayout layout)
{
    QByteArray text;
    writeSceneText(scene, [&text](const char *data, qsizetype size) {
        text.append(data, size);
        return true;
    }, layout);
    return text;
}

} // namespace kr

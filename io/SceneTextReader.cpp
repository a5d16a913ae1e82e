/*
 * Reads scene text in one forward pass, building a QJsonObject tree while the big arrays inside
 * node meshes go straight into RawMesh lists. A recursive descent parser moves a single cursor
 * through the text and hands a context down from value to value, which is how it knows that a
 * "mesh" key belongs to a node. Each such mesh object is appended to the caller's list, and a
 * small object holding its index takes its place in the tree. Any text the parser does not accept
 * sets a sticky failure flag that unwinds all loops, and the entry function then returns false.
 */
#include "io/SceneTextReader.h"

#include <QJsonArray>
#include <QJsonValue>

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kr {

namespace {

// Deeper text goes to Qt, which has its own nesting limit.
constexpr int kMaxNesting = 400;

// Where a value stands: node lists ("nodes", "children") hold nodes, and a node's "mesh"
// object is read into a RawMesh.
enum class Context { Generic, Root, NodeList, Node };

// One number token: its value as Qt's parser gives it (a token without fraction or exponent
// that fits 64 bits is an integer, anything else a double).
struct Number {
    // `value` is filled for integers too, so array readers can use it alone; `integer` has meaning
    // only while `isInteger` is true.
    bool isInteger = false;
    qint64 integer = 0;
    double value = 0.0;
};

// Methods share the cursor m_p and the flag m_failed. Many return an ordinary value even after a
// failure, so a loop has to test m_failed before it uses a result or goes on.
class Parser
{
public:
    // The text is not copied and must outlive the parser. It needs no terminating zero, because
    // reads are bounded by m_end.
    Parser(const char *text, qsizetype size, qsizetype maxArray, std::vector<RawMesh> &meshes)
        : m_p(text), m_end(text + size), m_maxArray(maxArray), m_meshes(meshes)
    {
    }

    bool parseDocument(QJsonObject &root)
    {
        // The document has to be one object with nothing but white space around it.
        skipBlanks();
        if (m_p == m_end || *m_p != '{')
            return false;
        root = parseObject(Context::Root);
        skipBlanks();
        // m_failed must be tested as well: fail() moves the cursor to the end, so the position
        // alone would look like a complete parse.
        return !m_failed && m_p == m_end;
    }

private:
    bool fail()
    {
        // Moving the cursor to the end leaves nothing for later steps to read, so the callers
        // unwind quickly. The false result lets them write `return fail()`.
        m_failed = true;
        m_p = m_end;
        return false;
    }

    // JSON white space; indentation runs are skipped eight blanks at a time.
    void skipBlanks()
    {
        static constexpr std::uint64_t kEightBlanks = 0x2020202020202020ull;
        for (;;) {
            while (m_end - m_p >= 8) {
                std::uint64_t word;
                // memcpy allows a read at any alignment, and byte order does not matter since all
                // eight bytes are equal. A run of 20 blanks takes two steps of eight and then four
                // single ones.
                std::memcpy(&word, m_p, 8);
                if (word != kEightBlanks)
                    break;
                m_p += 8;
            }
            if (m_p == m_end)
                return;
            const char c = *m_p;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++m_p;
            else
                return;
        }
    }

    // Consumes `c` after white space.
    bool expect(char c)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != c)
            return fail();
        ++m_p;
        return true;
    }

    // After an element: true for ',', false for `close` (consumed); fails on anything else.
    bool nextElement(char close)
    {
        skipBlanks();
        if (m_p != m_end) {
            if (*m_p == ',') {
                ++m_p;
                // A comma promises another element. In "[1,]" the next parse meets ']' and fails,
                // so trailing commas are refused.
                return true;
            }
            if (*m_p == close) {
                ++m_p;
                return false;
            }
        }
        fail();
        return false;
    }

    // Opens an array or object: true when it has a first element (white space skipped).
    bool open(char close)
    {
        // The cursor must stand on the bracket, which is skipped unchecked. The limit also bounds
        // the recursion of the parse methods. An empty container gives its level back here;
        // otherwise the caller lowers m_nesting after its loop.
        if (++m_nesting > kMaxNesting)
            return fail();
        ++m_p;
        skipBlanks();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            --m_nesting;
            return false;
        }
        return !m_failed;
    }

    // Checks the JSON grammar first and converts afterwards, so the conversion sees only a
    // well-formed token. The cursor moves past the token before the conversion.
    bool parseNumber(Number &number)
    {
        const char *start = m_p;
        const char *p = m_p;
        if (p != m_end && *p == '-')
            ++p;
        if (p == m_end)
            return fail();
        // Tells a true zero such as 0.000 or 0e5 from a number like 1e-400 that only became zero
        // in conversion. Exponent digits do not count.
        bool nonZeroDigit = false;
        if (*p == '0') {
            // A leading zero ends the integer part. In "012" the token is "0", and the '1' after
            // it is refused by whoever reads on.
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            nonZeroDigit = true;
            while (p != m_end && *p >= '0' && *p <= '9')
                ++p;
        } else {
            return fail();
        }
        const char *integerEnd = p;
        bool isInteger = true;
        if (p != m_end && *p == '.') {
            isInteger = false;
            ++p;
            if (p == m_end || *p < '0' || *p > '9')
                return fail();
            while (p != m_end && *p >= '0' && *p <= '9') {
                nonZeroDigit = nonZeroDigit || *p != '0';
                ++p;
            }
        }
        if (p != m_end && (*p == 'e' || *p == 'E')) {
            isInteger = false;
            ++p;
            if (p != m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p == m_end || *p < '0' || *p > '9')
                return fail();
            while (p != m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        m_p = p;
        const bool negative = *start == '-';
        // The largest nineteen digit number, 9999999999999999999, is below 2^64, so the sum cannot
        // wrap. Longer tokens are converted as doubles.
        if (isInteger && integerEnd - start - (negative ? 1 : 0) <= 19) {
            // Nineteen digits fit 64 unsigned bits; whether they fit a qint64 is checked.
            std::uint64_t magnitude = 0;
            for (const char *d = start + (negative ? 1 : 0); d != integerEnd; ++d)
                magnitude = magnitude * 10 + std::uint64_t(*d - '0');
            // The negative range reaches one further: -9223372036854775808 is an integer, while
            // 9223372036854775808 goes on to the double conversion.
            const std::uint64_t limit = negative ? (std::uint64_t(1) << 63)
                                                 : (std::uint64_t(1) << 63) - 1;
            if (magnitude <= limit) {
                number.isInteger = true;
                // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63.
                number.integer = negative ? qint64(0 - magnitude) : qint64(magnitude);
                number.value = double(number.integer);
                return true;
            }
        }
        // Reached by tokens with a fraction or exponent and by whole numbers too large for a
        // qint64.
        number.isInteger = false;
        const fast_float::from_chars_result r = fast_float::from_chars(start, p, number.value);
        // The conversion must use up exactly the token scanned above. Range errors are judged from
        // the resulting value below.
        if (r.ptr != p)
            return fail();
        // Qt refuses numbers that overflow, and those that vanish to zero.
        if (!std::isfinite(number.value) || (number.value == 0.0 && nonZeroDigit))
            return fail();
        // QJsonValue holds whole numbers as integers: -0.0 reads as 0.
        if (number.value == 0.0)
            number.value = 0.0;
        return true;
    }

    // Appends the UTF-8 of `code` to `out`.
    static void appendUtf8(std::string &out, char32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xc0 | (code >> 6));
            out += char(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            // For example U+20AC becomes the bytes e2 82 ac: its top four bits, then two groups of
            // six.
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        } else {
            out += char(0xf0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3f));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(const char *p, char32_t &code)
    {
        // Moves no cursor and does not call fail(); the caller does both. After a false result
        // `code` may hold part of the digits.
        if (m_end - p < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p[i]);
            if (h < 0)
                return false;
            code = code * 16 + char32_t(h);
        }
        return true;
    }

    // Length of one well-formed UTF-8 sequence at p (non-ASCII lead byte), 0 if ill-formed.
    int utf8Length(const unsigned char *p) const
    {
        const auto rest = m_end - reinterpret_cast<const char *>(p);
        const unsigned char c = p[0];
        // The bounds test comes first, so a sequence cut off by the end of the text counts as
        // ill-formed instead of being read past it.
        const auto cont = [&](int i) { return i < rest && (p[i] & 0xc0) == 0x80; };
        // Lead bytes c0 and c1 could only start overlong forms, so the range begins at c2.
        if (c >= 0xc2 && c <= 0xdf)
            return cont(1) ? 2 : 0;
        if (c >= 0xe0 && c <= 0xef) {
            if (!cont(1) || !cont(2))
                return 0;
            if (c == 0xe0 && p[1] < 0xa0)
                return 0;   // overlong
            if (c == 0xed && p[1] >= 0xa0)
                return 0;   // surrogate
            return 3;
        }
        if (c >= 0xf0 && c <= 0xf4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            // An f0 lead followed by less than 90 would be an overlong form, and f4 followed by 90
            // or more would lie above U+10FFFF.
            if (c == 0xf0 && p[1] < 0x90)
                return 0;
            if (c == 0xf4 && p[1] >= 0x90)
                return 0;
            return 4;
        }
        return 0;
    }

    // A string token (at its opening quote). Only well-formed UTF-8, the standard escapes and
    // paired surrogates are taken.
    bool parseString(QString &out)
    {
        // Scans up to the closing quote or the first backslash. Without an escape the string is
        // built directly from the text; otherwise a second loop continues from the backslash with
        // a byte buffer.
        ++m_p;
        const char *start = m_p;
        bool ascii = true;
        bool escaped = false;
        const char *p = m_p;
        while (p != m_end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                escaped = true;
                break;
            }
            // JSON does not allow raw control characters in a string; they have to be escaped.
            if (c < 0x20)
                return fail();
            if (c >= 0x80) {
                const int length = utf8Length(reinterpret_cast<const unsigned char *>(p));
                if (length == 0)
                    return fail();
                ascii = false;
                p += length;
            } else {
                ++p;
            }
        }
        if (p == m_end)
            return fail();
        if (!escaped) {
            // Pure ASCII reads the same as Latin-1, which spares the UTF-8 decoding.
            out = ascii ? QString::fromLatin1(start, p - start) : QString::fromUtf8(start, p - start);
            m_p = p + 1;
            return true;
        }
        // The part before the backslash is already checked and is copied whole; `p` still stands
        // on the backslash.
        std::string bytes(start, std::size_t(p - start));
        while (p != m_end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
                m_p = p + 1;
                return true;
            }
            if (c < 0x20)
                return fail();
            if (c >= 0x80) {
                const int length = utf8Length(reinterpret_cast<const unsigned char *>(p));
                if (length == 0)
                    return fail();
                bytes.append(p, std::size_t(length));
                p += length;
                continue;
            }
            if (c != '\\') {
                bytes += char(c);
                ++p;
                continue;
            }
            if (++p == m_end)
                return fail();
            switch (*p++) {
            case '"': bytes += '"'; break;
            case '\\': bytes += '\\'; break;
            case '/': bytes += '/'; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case 'n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'u': {
                char32_t code = 0;
                if (!hex4(p, code))
                    return fail();
                p += 4;
                if (code >= 0xdc00 && code < 0xe000)
                    return fail();   // unpaired low surrogate
                if (code >= 0xd800 && code < 0xdc00) {
                    char32_t low = 0;
                    // The length test guards the reads of p[0] and p[1]. The second escape has to
                    // follow at once and hold a low surrogate.
                    if (m_end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, low)
                        || low < 0xdc00 || low >= 0xe000)
                        return fail();   // unpaired high surrogate
                    p += 6;
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(bytes, code);
                break;
            }
            default:
                return fail();
            }
        }
        // The text ended before the closing quote.
        return fail();
    }

    bool parseKey(QString &key)
    {
        skipBlanks();
        if (m_p == m_end || *m_p != '"')
            return fail();
        if (!parseString(key))
            return false;
        // The comparison sees the unescaped key, so an escaped spelling is caught too. In an
        // accepted tree this key therefore comes from parseMesh() alone.
        if (key == m_rawMeshKey)
            return fail();
        return expect(':');
    }

    // The context is narrowed by the bracket found: an array in a NodeList context has Node
    // elements, and an object in a Node context is a node. Other combinations turn Generic, so a
    // "mesh" key further down, for instance inside "params", stays plain JSON.
    QJsonValue parseValue(Context context)
    {
        skipBlanks();
        if (m_p == m_end) {
            fail();
            return QJsonValue();
        }
        switch (*m_p) {
        case '{':
            return parseObject(context == Context::Node ? Context::Node : Context::Generic);
        case '[':
            return parseArray(context == Context::NodeList ? Context::Node : Context::Generic);
        case '"': {
            QString text;
            parseString(text);
            // After a failed parse this may be an empty string; m_failed is what tells the caller.
            return text;
        }
        case 't':
            return literal("true", 4) ? QJsonValue(true) : QJsonValue();
        case 'f':
            return literal("false", 5) ? QJsonValue(false) : QJsonValue();
        case 'n':
            // The result can be ignored, since the value is null either way and a mismatch sets
            // m_failed.
            literal("null", 4);
            return QJsonValue();
        default: {
            Number number;
            // Any other character lands here too and is refused by the number grammar.
            if (!parseNumber(number))
                return QJsonValue();
            // Passing the qint64 keeps every digit of whole numbers beyond 2^53, which a double
            // could not.
            return number.isInteger ? QJsonValue(number.integer) : QJsonValue(number.value);
        }
        }
    }

    bool literal(const char *word, qsizetype length)
    {
        // `length` must be the length of `word`. Letters directly after it, as in "truex", are
        // refused by the next separator check.
        if (m_end - m_p < length || std::memcmp(m_p, word, std::size_t(length)) != 0)
            return fail();
        m_p += length;
        return true;
    }

    // `elements` tells what the elements are (nodes in a node list).
    QJsonArray parseArray(Context elements)
    {
        QJsonArray array;
        if (!open(']'))
            return array;
        do {
            array.append(parseValue(elements));
        } while (!m_failed && nextElement(']'));
        // After a failure the count no longer matters, since nothing more is opened.
        --m_nesting;
        return array;
    }

    // With a repeated key the last value wins, as insert() replaces the earlier one.
    QJsonObject parseObject(Context context)
    {
        QJsonObject object;
        if (!open('}'))
            return object;
        QString key;
        do {
            if (!parseKey(key))
                break;
            Context valueContext = Context::Generic;
            if (context == Context::Root && key == QLatin1String("nodes"))
                valueContext = Context::NodeList;
            else if (context == Context::Node && key == QLatin1String("children"))
                valueContext = Context::NodeList;
            if (context == Context::Node && key == QLatin1String("mesh")) {
                skipBlanks();
                // A "mesh" that is not an object, such as null, falls through to the generic parse
                // and stays in the tree as it is.
                if (m_p != m_end && *m_p == '{') {
                    object.insert(key, parseMesh());
                    // In a do-while loop `continue` jumps to the condition, so the separator after
                    // the mesh is still read by nextElement().
                    continue;
                }
            }
            object.insert(key, parseValue(valueContext));
        } while (!m_failed && nextElement('}'));
        --m_nesting;
        return object;
    }

    // --- mesh objects ------------------------------------------------------------------

    QJsonObject parseMesh()
    {
        // An empty object skips the loop but still yields a RawMesh, so each mesh object parsed
        // has its index.
        RawMesh mesh;
        if (open('}')) {
            QString key;
            do {
                if (!parseKey(key))
                    break;
                skipBlanks();
                const bool isArray = m_p != m_end && *m_p == '[';
                if (key == QLatin1String("positions")) {
                    // Each known key clears its list first, so a repeated key replaces the earlier
                    // array instead of adding to it.
                    mesh.positions.clear();
                    mesh.positionCount = isArray ? floatTriples(mesh.positions) : skipValue();
                } else if (key == QLatin1String("normals")) {
                    mesh.normals.clear();
                    mesh.normalCount = isArray ? floatTriples(mesh.normals) : skipValue();
                } else if (key == QLatin1String("uvs")) {
                    mesh.uvs.clear();
                    mesh.uvCount = isArray ? floatPairs(mesh.uvs) : skipValue();
                } else if (key == QLatin1String("faces")) {
                    mesh.faces.clear();
                    mesh.faceCount = isArray ? faces(mesh.faces) : skipValue();
                } else if (key == QLatin1String("faceMaterials")) {
                    mesh.faceMaterials.clear();
                    if (isArray)
                        materialSlots(mesh.faceMaterials);
                    else
                        skipValue();
                } else if (key == QLatin1String("faceUVs")) {
                    mesh.faceUVs.clear();
                    mesh.faceUVUsable.clear();
                    mesh.faceUVCount = isArray ? faceUVs(mesh) : skipValue();
                } else {
                    // Unknown members are checked for syntax and then dropped.
                    parseValue(Context::Generic);
                }
            } while (!m_failed && nextElement('}'));
            --m_nesting;
        }
        // Nested values in a mesh are parsed as Generic and add no meshes, so the index taken here
        // is that of the entry pushed next.
        const int index = int(m_meshes.size());
        m_meshes.push_back(std::move(mesh));
        return QJsonObject{{m_rawMeshKey, index}};
    }

    // A value the mesh reader reads as an empty array; returns 0.
    qsizetype skipValue()
    {
        parseValue(Context::Generic);
        return 0;
    }

    // One element of a numeric array: a number (true, `value` set) or any other value,
    // parsed and dropped (false).
    bool element(Number &number)
    {
        skipBlanks();
        // A false result can also mean a malformed number, so the caller has to look at m_failed.
        // For a non-number, `number` keeps its previous content.
        if (m_p != m_end && (*m_p == '-' || (*m_p >= '0' && *m_p <= '9')))
            return parseNumber(number);
        parseValue(Context::Generic);
        return false;
    }

    // Calls `each(isNumber, number)` per element of the array at m_p; returns the count.
    template<typename Each>
    qsizetype numbers(Each each)
    {
        // For [1, null, 2] the callback gets indexes 0, 1 and 2, with isNumber false for the
        // second, and the result is 3. The same `number` is reused, so a callback must not rely on
        // it when isNumber is false.
        qsizetype count = 0;
        if (!open(']'))
            return 0;
        Number number;
        do {
            const bool isNumber = element(number);
            // Leaves before the callback, so a broken element is neither stored nor counted.
            if (m_failed)
                break;
            each(isNumber, number, count);
            ++count;
        } while (nextElement(']'));
        --m_nesting;
        return count;
    }

    qsizetype floatTriples(QList<Vec3> &out)
    {
        // Seven entries give two triples and a result of 7: the last entry is counted but not
        // stored, which lets the reader see that the length is no multiple of three.
        float pending[3];
        return numbers([&](bool isNumber, const Number &number, qsizetype index) {
            // A non-number still takes its place as 0, so later coordinates do not shift.
            pending[index % 3] = isNumber ? narrowToFloat(number.value) : 0.0f;
            if (index % 3 == 2 && index < m_maxArray)
                out.append(Vec3(pending[0], pending[1], pending[2]));
        });
    }

    qsizetype floatPairs(QList<Vec2> &out)
    {
        float pending[2];
        return numbers([&](bool isNumber, const Number &number, qsizetype index) {
            pending[index % 2] = isNumber ? narrowToFloat(number.value) : 0.0f;
            // A pair is stored once its second entry arrives; three entries give one pair and a
            // result of 3.
            if (index % 2 == 1 && index < m_maxArray)
                out.append(Vec2(pending[0], pending[1]));
        });
    }

    void materialSlots(QList<int> &out)
    {
        numbers([&](bool isNumber, const Number &number, qsizetype index) {
            int slot = 0;
            const double d = number.value;
            // The range is tested before the cast, because converting a double outside the int
            // range is undefined. So 5.0 gives 5, while 2.5, null and -3 give 0.
            if (isNumber && d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0)
                slot = std::max(int(d), 0);
            if (index < m_maxArray)
                out.append(slot);
        });
    }

    // A vertex index as the mesh reader takes it, -1 for a value that is none.
    static int indexOf(bool isNumber, const Number &number)
    {
        const double d = number.value;
        // Whole numbers pass however they are spelled: 3 and 3.0 both give 3, while 2.5, -1 and
        // 2147483648 give -1.
        if (!isNumber || !(d >= 0.0) || d > 2147483647.0 || d != std::floor(d))
            return -1;
        return int(d);
    }

    // For [[0,1,2],[4,5],7,[0,1,null,3]] the result is 4, but only {0,1,2} and {0,1,-1,3} are
    // stored. A position in `out` therefore need not equal the position in the text.
    qsizetype faces(QList<QList<int>> &out)
    {
        qsizetype count = 0;
        if (!open(']'))
            return 0;
        do {
            skipBlanks();
            if (m_p != m_end && *m_p == '[') {
                QList<int> face;
                // Room for triangles and quads without growing the list.
                face.reserve(4);
                numbers([&](bool isNumber, const Number &number, qsizetype) {
                    face.append(indexOf(isNumber, number));
                });
                if (face.size() > 2 && count < m_maxArray)
                    out.append(std::move(face));
            } else {
                parseValue(Context::Generic);
            }
            if (m_failed)
                break;
            ++count;
        } while (nextElement(']'));
        --m_nesting;
        return count;
    }

    qsizetype faceUVs(RawMesh &mesh)
    {
        // faceUVs and faceUVUsable get one entry each per element, so they stay parallel even when
        // an element cannot be used.
        qsizetype count = 0;
        if (!open(']'))
            return 0;
        do {
            skipBlanks();
            QList<Vec2> corners;
            bool usable = false;
            if (m_p != m_end && *m_p == '[') {
                // Starts true, so an empty array counts as usable with no pairs. One non-number
                // makes it false for the rest of the entry.
                usable = true;
                float u = 0.0f;
                const qsizetype size = numbers([&](bool isNumber, const Number &number,
                                                   qsizetype index) {
                    usable = usable && isNumber;
                    const float value = narrowToFloat(number.value);
                    // Even positions only remember `u`; the pair is added with the following
                    // value.
                    if (index % 2 == 0)
                        u = value;
                    else if (usable)
                        corners.append(Vec2(u, value));
                });
                // An odd length spoils the entry: [0.5, 1, 0.25] has collected one pair by now,
                // but is stored as an empty list marked unusable.
                usable = usable && size % 2 == 0;
            } else {
                parseValue(Context::Generic);
            }
            if (m_failed)
                break;
            if (count < m_maxArray) {
                mesh.faceUVs.append(usable ? std::move(corners) : QList<Vec2>());
                mesh.faceUVUsable.push_back(usable);
            }
            ++count;
        } while (nextElement(']'));
        --m_nesting;
        return count;
    }

    // Next unread character; equal to m_end after a failure.
    const char *m_p;
    const char *const m_end;
    const qsizetype m_maxArray;
    // The caller's list; the parser only appends to it.
    std::vector<RawMesh> &m_meshes;
    // Held once, as parseKey() compares each key with it.
    const QString m_rawMeshKey = rawMeshKey();
    // Arrays and objects open at the cursor.
    int m_nesting = 0;
    // Set by fail() and not cleared again, so a Parser serves one document.
    bool m_failed = false;
};

} // namespace

// The leading U+0001 keeps the key apart from ordinary names, and JSON text can spell it only as
// an escape.
QString rawMeshKey()
{
    return QStringLiteral("\u0001korvantis.rawMesh");
}

// `meshes` is not cleared here: indexes continue from its current size, so they match positions in
// the whole list.
bool parseSceneText(const char *text, qsizetype size, qsizetype maxArray, QJsonObject &root,
                    std::vector<RawMesh> &meshes)
{
    Parser parser(text, size, maxArray, meshes);
    return parser.parseDocument(root);
}

} // namespace kr

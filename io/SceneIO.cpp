/*
 * Converts a scene to and from a versioned JSON document and moves that document to and from disk.
 * Saving streams the text into an atomic write while counting its bytes; loading reads the whole
 * file, tries the direct text parser and falls back to Qt's JSON parser. Both loading routes meet
 * in readScene, which checks version and format before clearing the scene, checks the budgets of
 * the whole tree before building a node, and reads materials before nodes because face slots are
 * clamped to the material count. Mesh data from either parser is reduced to a RawMesh, so a single
 * set of rules decides what is kept, dropped or repaired. Recoverable problems are collected as
 * notes, while a budget refusal ends the load.
 */
#include "io/SceneIO.h"

#include "geometry/MemoryAdvice.h"
#include "geometry/Mesh.h"
#include "io/AtomicFile.h"
#include "io/SceneTextReader.h"
#include "io/SceneTextWriter.h"
#include "scene/Scene.h"
#include "services/Version.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kr {

namespace {

// toJson writes this and readScene compares it exactly, so a changed text makes documents carrying
// the old one unreadable.
const QString kFormatName = QStringLiteral("Korvantis.Scene");
constexpr int kWarningsShown = 12;

// The form is #AARRGGBB. An invalid colour is written as fully transparent black and therefore
// comes back as a valid colour with alpha 0.
QString colorText(const QColor &color)
{
    return color.isValid() ? color.name(QColor::HexArgb) : QStringLiteral("#00000000");
}

QColor colorFrom(const QJsonValue &value, const QColor &fallback)
{
    // A value that is not a string reads as empty text, which is no colour, so it ends at the
    // fallback like a misspelled one.
    const QColor color = QColor::fromString(value.toString());
    return color.isValid() ? color : fallback;
}

QJsonArray vec3Json(const Vec3 &v)
{
    // Widening a float to double is exact, so narrowing the number again on load gives the same
    // float.
    return QJsonArray{double(v.x), double(v.y), double(v.z)};
}

// An array of exactly three numbers that are finite as floats, else the fallback.
Vec3 vec3From(const QJsonValue &value, const Vec3 &fallback)
{
    if (!value.isArray())
        return fallback;
    const QJsonArray array = value.toArray();
    if (array.size() != 3)
        return fallback;
    // Finite as stored: a number beyond the float range counts as not finite.
    float c[3];
    // One bad component rejects the whole vector: [1, "2", 3] yields the fallback, never a mix of
    // read and default values.
    for (int i = 0; i < 3; ++i) {
        const QJsonValue v = array.at(i);
        if (!v.isDouble())
            return fallback;
        c[i] = narrowToFloat(v.toDouble());
        if (!std::isfinite(c[i]))
            return fallback;
    }
    return Vec3(c[0], c[1], c[2]);
}

// A JSON number holding a whole value in [0, limit); -1 otherwise.
inline qint64 indexFrom(const QJsonValue &value, qint64 limit)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // Written as !(d >= 0.0) so that NaN fails too. With limit 8, the number 7 gives 7, while 7.5,
    // 8 and -1 all give -1.
    if (!(d >= 0.0) || d >= double(limit) || d != std::floor(d))
        return -1;
    return qint64(d);
}

// A JSON number holding a whole value that fits an int, else the fallback.
int intFrom(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double outside the int range is
    // undefined. NaN already fails the comparison with its own floor.
    if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return fallback;
    return int(d);
}

QJsonObject materialToJson(const Material &material)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), material.id);
    object.insert(QStringLiteral("name"), material.name);
    object.insert(QStringLiteral("baseColor"), colorText(material.baseColor));
    object.insert(QStringLiteral("roughness"), double(material.roughness));
    // The key is left out when there is no texture; materialFromJson reads a missing key as an
    // empty text and leaves the texture empty.
    if (!material.texturePng.isEmpty())
        object.insert(QStringLiteral("texturePngBase64"),
                      QString::fromLatin1(material.texturePng.toBase64()));
    return object;
}

QJsonObject transformToJson(const Transform &transform)
{
    QJsonObject object;
    object.insert(QStringLiteral("position"), vec3Json(transform.position));
    object.insert(QStringLiteral("rotation"), vec3Json(transform.rotation));
    object.insert(QStringLiteral("scale"), vec3Json(transform.scale));
    return object;
}

QJsonObject modifierToJson(const ModifierInstance &modifier)
{
    QJsonObject params;
    // Number types are not preserved by the round trip: an int parameter returns from
    // modifierFromJson as a double.
    for (auto it = modifier.params.cbegin(); it != modifier.params.cend(); ++it)
        params.insert(it.key(), QJsonValue::fromVariant(it.value()));
    QJsonObject object;
    object.insert(QStringLiteral("id"), modifier.id);
    object.insert(QStringLiteral("type"), modifier.type);
    object.insert(QStringLiteral("name"), modifier.name);
    object.insert(QStringLiteral("enabled"), modifier.enabled);
    object.insert(QStringLiteral("params"), params);
    return object;
}

// Writes a node and, by recursion, everything below it. The parent's id is not stored, since the
// nesting already carries it and NodeReader::read hands it down again. Empty modifier and child
// lists are omitted, which reads back as empty arrays.
QJsonObject nodeToJson(const SceneNode &node)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), node.id);
    object.insert(QStringLiteral("name"), node.name);
    object.insert(QStringLiteral("kind"),
                  node.kind == NodeKind::Group ? QStringLiteral("group") : QStringLiteral("mesh"));
    object.insert(QStringLiteral("visible"), node.visible);
    object.insert(QStringLiteral("locked"), node.locked);
    object.insert(QStringLiteral("color"), colorText(node.color));
    object.insert(QStringLiteral("transform"), transformToJson(node.transform));
    if (node.kind == NodeKind::Mesh) {
        // meshToJson wraps its object in an array, while a node stores the bare object;
        // NodeReader::read adds the array again before calling meshFromJson.
        const QJsonArray meshes = SceneIO::meshToJson(node.mesh);
        if (!meshes.isEmpty())
            object.insert(QStringLiteral("mesh"), meshes.at(0));
    }
    if (!node.modifiers.isEmpty()) {
        QJsonArray modifiers;
        for (const ModifierInstance &modifier : node.modifiers)
            modifiers.append(modifierToJson(modifier));
        object.insert(QStringLiteral("modifiers"), modifiers);
    }
    if (!node.children.isEmpty()) {
        QJsonArray children;
        for (const SceneNodePtr &child : node.children)
            if (child)
                children.append(nodeToJson(*child));
        object.insert(QStringLiteral("children"), children);
    }
    return object;
}

// Reads one material; `usedIds` keeps ids unique within the file.
Material materialFromJson(const Scene &scene, const QJsonObject &object, int position,
                          QSet<QString> &usedIds, QStringList &warnings)
{
    Material material;
    material.id = object.value(QStringLiteral("id")).toString();
    // The first material with a given id keeps it and a later duplicate gets a new one. The loop
    // repeats because a new id may equal one already taken from this file.
    if (material.id.isEmpty() || usedIds.contains(material.id)) {
        do
            material.id = scene.newId(QStringLiteral("mat"));
        while (usedIds.contains(material.id));
    }
    usedIds.insert(material.id);

    const QJsonValue name = object.value(QStringLiteral("name"));
    material.name = name.isString() ? name.toString() : QStringLiteral("材质 %1").arg(position);
    material.baseColor = colorFrom(object.value(QStringLiteral("baseColor")),
                                   QColor(184, 192, 204, 255));
    const QJsonValue roughness = object.value(QStringLiteral("roughness"));
    // NaN has to be caught here, since std::clamp would pass it through. So 1.7 becomes 1, -3
    // becomes 0, and a roughness written as text becomes 0.55.
    const double r = roughness.isDouble() && !std::isnan(roughness.toDouble())
        ? roughness.toDouble()
        : 0.55;
    material.roughness = float(std::clamp(r, 0.0, 1.0));

    const QString texture = object.value(QStringLiteral("texturePngBase64")).toString();
    if (!texture.isEmpty()) {
        const QByteArray bytes = QByteArray::fromBase64(texture.toLatin1());
        if (!bytes.isEmpty()) {
            QImage image;
            // The image is decoded only as a test. What is kept are the original bytes, so a later
            // save writes them unchanged instead of encoding the picture again; on failure the
            // material stays, without a texture.
            if (image.loadFromData(bytes))
                material.texturePng = bytes;
            else
                warnings.append(QStringLiteral("材质 %1 的贴图无法解码").arg(material.name));
        }
    }
    return material;
}

// Returns a modifier with an empty type when the entry has none or is not an object; the caller
// takes that as the sign to drop it.
ModifierInstance modifierFromJson(const Scene &scene, const QJsonObject &object)
{
    ModifierInstance modifier;
    modifier.type = object.value(QStringLiteral("type")).toString();
    if (modifier.type.isEmpty())
        return modifier;
    modifier.id = object.value(QStringLiteral("id")).toString();
    if (modifier.id.isEmpty())
        modifier.id = scene.newId(QStringLiteral("mod"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    modifier.name = name.isString() ? name.toString() : modifier.type;
    // A missing or non-boolean flag counts as enabled.
    modifier.enabled = object.value(QStringLiteral("enabled")).toBool(true);
    const QJsonObject params = object.value(QStringLiteral("params")).toObject();
    // Numbers come back as doubles whatever their written form; the modifiers convert.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        modifier.params.insert(it.key(), it.value().isDouble()
                                             ? QVariant(it.value().toDouble())
                                             : it.value().toVariant());
    return modifier;
}

// The mesh budget message for arrays of these lengths when they exceed it, else an empty text.
QString meshBudgetError(qsizetype positions, qsizetype faces)
{
    // Both counts are lengths of the JSON arrays, not vertices: positions holds three numbers per
    // vertex, so 3000 entries stand for 1000 vertices. A length equal to the limit still passes.
    if (positions <= SceneIO::kMaxMeshArray && faces <= SceneIO::kMaxMeshArray)
        return QString();
    return QStringLiteral("网格数组超过解析预算（positions=%1，faces=%2，上限 %3）")
        .arg(positions)
        .arg(faces)
        .arg(SceneIO::kMaxMeshArray);
}

// A missing key or one that is not an array counts as length 0 and so stays within the budget;
// whether the mesh is usable is decided later, in meshFromRaw.
QString meshBudgetError(const QJsonObject &object)
{
    return meshBudgetError(object.value(QStringLiteral("positions")).toArray().size(),
                           object.value(QStringLiteral("faces")).toArray().size());
}

// The mesh object's arrays reduced to what the mesh rules read (see RawMesh).
RawMesh rawMeshFrom(const QJsonObject &object)
{
    RawMesh raw;
    const auto number = [](const QJsonValue &value) { return narrowToFloat(value.toDouble()); };
    const QJsonArray positions = object.value(QStringLiteral("positions")).toArray();
    raw.positionCount = positions.size();
    if (raw.positionCount == 0 || raw.positionCount % 3 != 0)
        return raw;   // no mesh; nothing else is read
    raw.positions.reserve(raw.positionCount / 3);
    for (qsizetype i = 0; i + 2 < positions.size(); i += 3)
        raw.positions.append(Vec3(number(positions.at(i)), number(positions.at(i + 1)),
                                  number(positions.at(i + 2))));
    const QJsonArray normals = object.value(QStringLiteral("normals")).toArray();
    raw.normalCount = normals.size();
    // The count is recorded even when the array is skipped, so that meshFromRaw can see the
    // mismatch. Normals of the wrong length are never converted.
    if (raw.normalCount == raw.positionCount) {
        raw.normals.reserve(raw.normalCount / 3);
        for (qsizetype i = 0; i + 2 < normals.size(); i += 3)
            raw.normals.append(Vec3(number(normals.at(i)), number(normals.at(i + 1)),
                                    number(normals.at(i + 2))));
    }
    const QJsonArray uvs = object.value(QStringLiteral("uvs")).toArray();
    raw.uvCount = uvs.size();
    // Two numbers per vertex: 24 position numbers make 8 vertices, so exactly 16 UV numbers are
    // accepted.
    if (raw.uvCount == 2 * (raw.positionCount / 3)) {
        raw.uvs.reserve(raw.uvCount / 2);
        for (qsizetype i = 0; i + 1 < uvs.size(); i += 2)
            raw.uvs.append(Vec2(number(uvs.at(i)), number(uvs.at(i + 1))));
    }
    const QJsonArray faces = object.value(QStringLiteral("faces")).toArray();
    // This is the length as written, including entries skipped below, because the budget applies
    // to the input. It can therefore be larger than raw.faces.size().
    raw.faceCount = faces.size();
    raw.faces.reserve(faces.size());
    for (const QJsonValue &entry : faces) {
        const QJsonArray indices = entry.toArray();
        // Entries with fewer than three corners are no faces and take no place in the list, so
        // later faces move up.
        if (indices.size() <= 2)
            continue;
        QList<int> face;
        face.reserve(indices.size());
        // An unusable index becomes -1 rather than being left out; that keeps the corner count and
        // lets meshFromRaw drop the whole face. The limit is one past the largest int, so
        // 2147483647 itself still converts.
        for (const QJsonValue &index : indices)
            face.append(int(indexFrom(index, qint64(2147483647) + 1)));
        raw.faces.append(std::move(face));
    }
    const QJsonArray faceMaterials = object.value(QStringLiteral("faceMaterials")).toArray();
    raw.faceMaterials.reserve(faceMaterials.size());
    // Negative, fractional and non-numeric slots become 0. The upper bound is applied in
    // NodeReader::read, where the number of materials is known.
    for (const QJsonValue &slot : faceMaterials)
        raw.faceMaterials.append(std::max(intFrom(slot, 0), 0));
    const QJsonArray faceUVs = object.value(QStringLiteral("faceUVs")).toArray();
    raw.faceUVCount = faceUVs.size();
    for (const QJsonValue &entry : faceUVs) {
        const QJsonArray numbers = entry.toArray();
        // An entry is a flat u, v, u, v list, so five numbers cannot be paired and make it
        // unusable. The loop below also stops at the first pair that holds something other than
        // numbers.
        bool usable = entry.isArray() && numbers.size() % 2 == 0;
        QList<Vec2> corners;
        for (qsizetype k = 0; usable && k < numbers.size(); k += 2) {
            const QJsonValue u = numbers.at(k);
            const QJsonValue v = numbers.at(k + 1);
            usable = u.isDouble() && v.isDouble();
            corners.append(Vec2(number(u), number(v)));
        }
        // An unusable entry still takes its place as an empty list, which keeps faceUVs and
        // faceUVUsable parallel to the entries of the file.
        raw.faceUVs.append(usable ? std::move(corners) : QList<Vec2>());
        raw.faceUVUsable.push_back(usable);
    }
    return raw;
}

// The mesh rules on the reduced arrays: false for unusable positions (the caller keeps an
// empty mesh). Numbers that are not finite as floats are treated like non-finite numbers:
// positions go to the repair, normals and per-vertex UVs that hold one are not used, and a
// per-corner UV entry that holds one counts as an entry that does not fit.
bool meshFromRaw(RawMesh &&raw, Mesh &mesh, QString *warning)
{
    // Repeats the test of rawMeshFrom because arrays from the direct text parser arrive here
    // without passing through it. The caller's mesh is untouched on this return.
    if (raw.positionCount == 0 || raw.positionCount % 3 != 0)
        return false;
    const auto finite3 = [](const QList<Vec3> &list) {
        return std::all_of(list.cbegin(), list.cend(), [](const Vec3 &v) { return v.isFinite(); });
    };
    const auto finite2 = [](const QList<Vec2> &list) {
        return std::all_of(list.cbegin(), list.cend(), [](const Vec2 &v) {
            return std::isfinite(v.x) && std::isfinite(v.y);
        });
    };

    Mesh result;
    const qsizetype vertexCount = raw.positionCount / 3;
    result.positions = std::move(raw.positions);
    // The length test has to come with the finite test: rawMeshFrom leaves the list empty on a
    // mismatch, and an empty list would count as finite.
    if (raw.normalCount == raw.positionCount && finite3(raw.normals))
        result.normals = std::move(raw.normals);
    if (raw.uvCount == 2 * vertexCount && finite2(raw.uvs))
        result.uvs = std::move(raw.uvs);

    // A face with any index that is not a whole number inside the positions is dropped whole;
    // entry n of faceMaterials belongs to the n-th accepted face.
    const auto accepted = [vertexCount](const QList<int> &face) {
        return std::all_of(face.cbegin(), face.cend(),
                           [vertexCount](int i) { return i >= 0 && i < vertexCount; });
    };
    // When no face is bad the list is moved as a whole; the face-by-face rebuild is paid for only
    // when something has to be dropped.
    if (std::all_of(raw.faces.cbegin(), raw.faces.cend(), accepted)) {
        result.faces = std::move(raw.faces);
    } else {
        result.faces.reserve(raw.faces.size());
        for (QList<int> &face : raw.faces)
            if (accepted(face))
                result.faces.append(std::move(face));
    }
    // Gives back the memory of the remaining input lists before the repair and the normals are
    // computed.
    raw.faces = QList<QList<int>>();
    // Equal lengths allow a plain move. Otherwise the list is cut or padded with slot 0: three
    // faces with materials [2] end up with 2, 0, 0.
    if (raw.faceMaterials.size() == result.faces.size()) {
        result.faceMaterials = std::move(raw.faceMaterials);
    } else {
        result.faceMaterials.reserve(result.faces.size());
        for (qsizetype f = 0; f < result.faces.size(); ++f)
            result.faceMaterials.append(f < raw.faceMaterials.size() ? raw.faceMaterials.at(f) : 0);
    }
    result.ensureFaceMaterials(0);

    QString note;
    if (raw.faceUVCount > 0) {
        // Corner UVs are kept for all faces or for none. The count is the number of entries in the
        // file, so dropping one face out of ten makes ten entries face nine faces, and the whole
        // set is skipped instead of being shifted onto the wrong faces.
        if (raw.faceUVCount != result.faces.size()) {
            note = QStringLiteral("逐角 UV 面数量不匹配，已跳过");
        } else {
            bool fits = true;
            // The equal counts checked above keep f inside both parallel lists. Each face needs
            // one UV per corner, so a quad needs an entry of eight numbers, stored as four pairs.
            for (qsizetype f = 0; fits && f < result.faces.size(); ++f)
                fits = raw.faceUVUsable[std::size_t(f)]
                    && raw.faceUVs.at(f).size() == result.faces.at(f).size()
                    && finite2(raw.faceUVs.at(f));
            if (fits)
                result.faceUVs = std::move(raw.faceUVs);
            else
                note = QStringLiteral("逐角 UV 数量不匹配，已跳过");
        }
    }

    QString report;
    // Runs once faces, slots and UVs are in place, so that the repair sees the mesh as a whole.
    result.validateAndRepair(&report);
    // A repair report replaces the UV note, so at most one message per mesh reaches the caller.
    if (!report.isEmpty())
        note = report;
    // Covers normals that were absent, of the wrong length or not finite, and also a vertex count
    // that no longer matches after the repair.
    if (result.normals.size() != result.positions.size())
        result.recomputeNormals();

    // The caller's mesh is first written here, after everything has been decided. The warning is
    // overwritten as well, with an empty text when there is nothing to tell.
    mesh = std::move(result);
    if (warning)
        *warning = note;
    // The repair may leave no vertices, which counts as unusable just like a missing positions
    // array.
    return !mesh.positions.isEmpty();
}

// The whole file as a text-mode read gives it (every carriage return dropped), read into one
// buffer that asks for huge pages: fresh small pages cost more to touch than the read itself.
QByteArray readText(QFile &file, qint64 size)
{
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    // Has to come before the first write into the buffer, because the advice is meant for pages
    // not touched yet. For the same reason the buffer is created uninitialized instead of being
    // zeroed.
    adviseHugePages(text.constData(), std::size_t(size));
    qint64 filled = 0;
    // A single read may return less than was asked for, so reading goes on until the buffer is
    // full. An error or an early end keeps what arrived, and the truncate below removes the
    // unfilled tail.
    while (filled < size) {
        const qint64 got = file.read(text.data() + filled, size - filled);
        if (got <= 0)
            break;
        filled += got;
    }
    text.truncate(qsizetype(filled));
    if (filled == size)
        text.append(file.readAll());   // a file that grew since its size was taken
    // A text without a carriage return skips the copying pass entirely.
    char *out = static_cast<char *>(std::memchr(text.data(), '\r', std::size_t(text.size())));
    if (out) {
        const char *in = out;
        const char *const end = text.constData() + text.size();
        // Compacts in place: `out` never gets ahead of `in`, so no unread character is
        // overwritten. "a\r\nb" becomes "a\nb".
        for (; in != end; ++in)
            if (*in != '\r')
                *out++ = *in;
        text.truncate(qsizetype(out - text.constData()));
    }
    return text;
}

// The recursive node reader. One instance per load: the abort flag, its message, the node
// counter and the used ids are shared by every level.
class NodeReader
{
public:
    // `rawMeshes`, when given, holds the mesh objects that the text parser read directly;
    // the parsed tree has stand-ins for them (see rawMeshKey()).
    NodeReader(const Scene &scene, int materialCount, QStringList &warnings,
               std::vector<RawMesh> *rawMeshes = nullptr)
        : m_scene(scene), m_materialCount(materialCount), m_warnings(warnings),
          m_rawMeshes(rawMeshes)
    {
    }

    bool aborted() const { return m_aborted; }
    const QString &abortMessage() const { return m_abortMessage; }

    // Walks the trees of `roots` in the order read() visits them and applies only its
    // refusals (hierarchy depth, node count, mesh arrays), so that a file over a budget is
    // refused before any node is built: the nodes read up to the refusal would otherwise
    // cost several times the parsed document. False, with the abort raised, on a refusal.
    bool checkBudgets(const QJsonArray &roots)
    {
        struct Pending {
            QJsonObject json;
            int depth;
        };
        // An explicit stack replaces recursion, so a very deep tree cannot exhaust the call stack.
        // Entries are pushed last to first because takeLast returns the newest: roots A, B are
        // pushed as B, A and visited as A, B.
        QList<Pending> pending;
        for (qsizetype i = roots.size() - 1; i >= 0; --i)
            pending.append({roots.at(i).toObject(), 0});
        // Counted in a local variable, so m_nodeCount stays at zero for read().
        int nodeCount = 0;
        while (!pending.isEmpty()) {
            const Pending next = pending.takeLast();
            // Anything that is not an object becomes an empty one; read() skips those too, so they
            // count neither here nor there.
            if (next.json.isEmpty())
                continue;
            // Roots have depth 0, so a limit of n admits n + 1 levels.
            if (next.depth > SceneIO::kMaxDepth) {
                abort(QStringLiteral("场景层级超过解析预算（上限 %1 层）").arg(SceneIO::kMaxDepth));
                return false;
            }
            if (++nodeCount > SceneIO::kMaxNodes) {
                abort(QStringLiteral("节点数超过解析预算（上限 %1 个）").arg(SceneIO::kMaxNodes));
                return false;
            }
            // Matches read(), where every kind other than "group", including a missing one, is a
            // mesh. A mesh stored under a group is ignored by both.
            if (next.json.value(QStringLiteral("kind")).toString() != QLatin1String("group")) {
                const QJsonValue mesh = next.json.value(QStringLiteral("mesh"));
                if (mesh.isObject()) {
                    const QJsonObject object = mesh.toObject();
                    const RawMesh *raw = rawMesh(object);
                    const QString error = raw
                        ? meshBudgetError(raw->positionCount, raw->faceCount)
                        : meshBudgetError(object);
                    if (!error.isEmpty()) {
                        abort(error);
                        return false;
                    }
                }
            }
            const QJsonArray children = next.json.value(QStringLiteral("children")).toArray();
            for (qsizetype i = children.size() - 1; i >= 0; --i)
                pending.append({children.at(i).toObject(), next.depth + 1});
        }
        return true;
    }

    SceneNodePtr read(const QJsonObject &json, const QString &parentId, int depth)
    {
        // The abort test ends the remaining siblings and subtrees at once after a refusal anywhere
        // in the tree.
        if (json.isEmpty() || m_aborted)
            return nullptr;
        if (depth > SceneIO::kMaxDepth) {
            abort(QStringLiteral("场景层级超过解析预算（上限 %1 层）").arg(SceneIO::kMaxDepth));
            return nullptr;
        }
        if (++m_nodeCount > SceneIO::kMaxNodes) {
            abort(QStringLiteral("节点数超过解析预算（上限 %1 个）").arg(SceneIO::kMaxNodes));
            return nullptr;
        }

        auto node = std::make_shared<SceneNode>();
        node->id = json.value(QStringLiteral("id")).toString();
        // The first node with an id keeps it. Ids are compared across the whole file and recorded
        // before the children are read, so a child that repeats its parent's id gets a new one.
        if (node->id.isEmpty() || m_usedIds.contains(node->id)) {
            do
                node->id = m_scene.newId(QStringLiteral("node"));
            while (m_usedIds.contains(node->id));
        }
        m_usedIds.insert(node->id);
        const QJsonValue name = json.value(QStringLiteral("name"));
        node->name = name.isString() ? name.toString() : QStringLiteral("对象");
        node->kind = json.value(QStringLiteral("kind")).toString() == QLatin1String("group")
            ? NodeKind::Group
            : NodeKind::Mesh;
        node->visible = json.value(QStringLiteral("visible")).toBool(true);
        node->locked = json.value(QStringLiteral("locked")).toBool(false);
        node->color = colorFrom(json.value(QStringLiteral("color")), QColor(0, 0, 0, 0));
        const QJsonValue transform = json.value(QStringLiteral("transform"));
        if (transform.isObject()) {
            const QJsonObject t = transform.toObject();
            node->transform.position = vec3From(t.value(QStringLiteral("position")), Vec3(0, 0, 0));
            node->transform.rotation = vec3From(t.value(QStringLiteral("rotation")), Vec3(0, 0, 0));
            node->transform.scale = vec3From(t.value(QStringLiteral("scale")), Vec3(1, 1, 1));
        }
        node->parentId = parentId;

        if (node->kind == NodeKind::Mesh) {
            const QJsonValue mesh = json.value(QStringLiteral("mesh"));
            if (mesh.isObject()) {
                QString warning;
                QString error;
                // Null when the mesh came from Qt's parser or was not read directly; the ordinary
                // JSON route is then taken. Both routes end in meshFromRaw and follow the same
                // rules.
                RawMesh *raw = rawMesh(mesh.toObject());
                const bool read = raw
                    ? readRawMesh(std::move(*raw), node->mesh, &warning, &error)
                    : SceneIO::meshFromJson(QJsonArray{mesh}, node->mesh, &warning, &error);
                // There are three outcomes: a mesh, possibly with a warning; false with an error
                // text, which means over budget and aborts the load; false without one, which
                // means unusable positions and keeps the node with an empty mesh.
                if (read) {
                    if (!warning.isEmpty())
                        m_warnings.append(QStringLiteral("%1：%2").arg(node->name, warning));
                } else if (!error.isEmpty()) {
                    abort(error);
                    return nullptr;
                } else {
                    node->mesh = Mesh();
                }
            }
            node->mesh.ensureFaceMaterials(0);
            // readScene supplies at least one material, so this is never negative; std::clamp
            // needs its upper bound not to be below the lower one. With three materials, slot 7
            // becomes 2.
            const int maxSlot = m_materialCount - 1;
            for (int &slot : node->mesh.faceMaterials)
                slot = std::clamp(slot, 0, maxSlot);
        }

        const QJsonArray modifiers = json.value(QStringLiteral("modifiers")).toArray();
        // An entry without a type is dropped silently; the others keep the order of the file.
        for (const QJsonValue &entry : modifiers) {
            ModifierInstance modifier = modifierFromJson(m_scene, entry.toObject());
            if (!modifier.type.isEmpty())
                node->modifiers.append(modifier);
        }

        const QJsonArray children = json.value(QStringLiteral("children")).toArray();
        for (const QJsonValue &entry : children) {
            // node->id may have been replaced above, so the children get the final id as their
            // parent, not the one written in the file.
            SceneNodePtr child = read(entry.toObject(), node->id, depth + 1);
            if (child)
                node->children.append(child);
        }
        // After an abort each level returns null in turn, so a partly read subtree never reaches
        // the caller.
        return m_aborted ? nullptr : node;
    }

private:
    // Once the flag is set no further check is reached, so the message of the first refusal is the
    // one that stays.
    void abort(const QString &message)
    {
        m_aborted = true;
        m_abortMessage = message;
    }

    // The directly read arrays that stand behind a mesh object, or null.
    RawMesh *rawMesh(const QJsonObject &object) const
    {
        if (!m_rawMeshes || object.size() != 1)
            return nullptr;
        const QJsonValue index = object.value(rawMeshKey());
        // toInt(-1) also returns -1 for a fractional number, so only a whole index inside the list
        // is accepted.
        if (!index.isDouble() || index.toInt(-1) < 0
            || std::size_t(index.toInt()) >= m_rawMeshes->size())
            return nullptr;
        return &(*m_rawMeshes)[std::size_t(index.toInt())];
    }

    // Gives a directly parsed mesh the same contract as meshFromJson: an error text for the
    // budget, and a plain false for unusable positions.
    static bool readRawMesh(RawMesh &&raw, Mesh &mesh, QString *warning, QString *error)
    {
        const QString budgetError = meshBudgetError(raw.positionCount, raw.faceCount);
        if (!budgetError.isEmpty()) {
            *error = budgetError;
            return false;
        }
        return meshFromRaw(std::move(raw), mesh, warning);
    }

    const Scene &m_scene;
    // Used only to clamp face slots in read(); checkBudgets never looks at it.
    const int m_materialCount;
    QStringList &m_warnings;
    bool m_aborted = false;
    QString m_abortMessage;
    int m_nodeCount = 0;
    // Final ids of the nodes read so far, on all levels, replacements included.
    QSet<QString> m_usedIds;
    // Borrowed from the caller, which has to keep the list alive as long as the reader; read()
    // empties the entries it uses.
    std::vector<RawMesh> *m_rawMeshes = nullptr;
};

// Declared ahead because SceneIO::fromJson calls it before its definition further down.
bool readScene(Scene &scene, const QJsonObject &root, std::vector<RawMesh> *rawMeshes,
               QString *error, QString *warnings, int *version);

} // namespace

// Flattens the mesh into number arrays, three per position and normal, two per UV, and one index
// array per face. The result is a one-element array, the form meshFromJson accepts.
QJsonArray SceneIO::meshToJson(const Mesh &mesh)
{
    const qsizetype vertexCount = mesh.positions.size();
    QJsonArray positions;
    for (const Vec3 &p : mesh.positions) {
        positions.append(double(p.x));
        positions.append(double(p.y));
        positions.append(double(p.z));
    }
    QJsonArray faces;
    for (const QList<int> &face : mesh.faces) {
        QJsonArray indices;
        for (int index : face)
            indices.append(index);
        faces.append(indices);
    }
    QJsonArray faceMaterials;
    for (int slot : mesh.faceMaterials)
        faceMaterials.append(slot);

    QJsonObject object;
    object.insert(QStringLiteral("positions"), positions);
    // Normals, like the UVs below, are written only when there is one per vertex; the loader would
    // ignore any other length.
    if (mesh.normals.size() == vertexCount) {
        QJsonArray normals;
        for (const Vec3 &n : mesh.normals) {
            normals.append(double(n.x));
            normals.append(double(n.y));
            normals.append(double(n.z));
        }
        object.insert(QStringLiteral("normals"), normals);
    }
    if (mesh.uvs.size() == vertexCount) {
        QJsonArray uvs;
        for (const Vec2 &uv : mesh.uvs) {
            uvs.append(double(uv.x));
            uvs.append(double(uv.y));
        }
        object.insert(QStringLiteral("uvs"), uvs);
    }
    object.insert(QStringLiteral("faces"), faces);
    object.insert(QStringLiteral("faceMaterials"), faceMaterials);
    if (mesh.hasFaceUVs()) {
        QJsonArray faceUVs;
        // One flat array per face, in face order: a triangle gives six numbers, u and v for each
        // corner.
        for (const QList<Vec2> &corners : mesh.faceUVs) {
            QJsonArray uvs;
            for (const Vec2 &uv : corners) {
                uvs.append(double(uv.x));
                uvs.append(double(uv.y));
            }
            faceUVs.append(uvs);
        }
        object.insert(QStringLiteral("faceUVs"), faceUVs);
    }
    return QJsonArray{object};
}

// Reads the first element only. False with `error` set means the arrays exceed the budget; false
// with it untouched means there is no usable mesh. NodeReader::read relies on that difference.
bool SceneIO::meshFromJson(const QJsonArray &meshes, Mesh &mesh, QString *warning,
                           QString *error)
{
    if (meshes.isEmpty())
        return false;
    const QJsonObject object = meshes.at(0).toObject();
    // The budgets are checked before any array is converted.
    const QString budgetError = meshBudgetError(object);
    if (!budgetError.isEmpty()) {
        if (error)
            *error = budgetError;
        return false;
    }
    return meshFromRaw(rawMeshFrom(object), mesh, warning);
}

// Builds the whole document in memory in the layout that readScene expects. Null roots are
// skipped, as null children are in nodeToJson.
QJsonObject SceneIO::toJson(const Scene &scene)
{
    QJsonArray materials;
    for (const Material &material : scene.materials())
        materials.append(materialToJson(material));
    QJsonArray nodes;
    for (const SceneNodePtr &root : scene.roots())
        if (root)
            nodes.append(nodeToJson(*root));

    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormatName);
    root.insert(QStringLiteral("version"), kFormatVersion);
    root.insert(QStringLiteral("generator"),
                QStringLiteral("Korvantis %1").arg(QLatin1String(kVersion)));
    root.insert(QStringLiteral("coordinateSystem"), QStringLiteral("right-handed-y-up"));
    root.insert(QStringLiteral("materials"), materials);
    root.insert(QStringLiteral("nodes"), nodes);
    return root;
}

bool SceneIO::fromJson(Scene &scene, const QJsonObject &root, QString *error,
                       QString *warnings, int *version)
{
    // Without raw meshes every mesh object is taken as it stands in the JSON.
    return readScene(scene, root, nullptr, error, warnings, version);
}

namespace {

// fromJson, with the mesh objects that the text parser read directly.
bool readScene(Scene &scene, const QJsonObject &root, std::vector<RawMesh> *rawMeshes,
               QString *error, QString *warnings, int *version)
{
    constexpr int kFormatVersion = SceneIO::kFormatVersion;
    const QJsonValue versionValue = root.value(QStringLiteral("version"));
    if (!versionValue.isDouble()) {
        if (error)
            *error = QStringLiteral("不是有效的 Korvantis 场景：缺少 version");
        return false;
    }
    // The integer value of the number: fractions are cut off, huge values saturate.
    const double number = std::trunc(versionValue.toDouble());
    // The clamp comes before the cast because converting a double outside the qint64 range is
    // undefined. 2.9 was cut to 2 and is accepted, 0.5 became 0 and counts as too old, and 1e300
    // ends at 9e15 and counts as too new.
    const qint64 v = qint64(std::clamp(number, -9.0e15, 9.0e15));
    if (v <= 0) {
        if (error)
            *error = QStringLiteral("场景版本 %1 过旧，无法读取").arg(v);
        return false;
    }
    if (v >= 3) {
        if (error)
            *error = QStringLiteral("场景版本 %1 高于当前支持的 %2，请使用更新版本打开")
                         .arg(v)
                         .arg(kFormatVersion);
        return false;
    }
    // Reported as soon as the version is accepted, so the caller gets it even when a later check
    // refuses the file.
    if (version)
        *version = int(v);
    const QString format = root.value(QStringLiteral("format")).toString();
    // A missing format is tolerated; only a different, non-empty one is refused.
    if (!format.isEmpty() && format != kFormatName) {
        if (error)
            *error = QStringLiteral("不认识的场景 format：%1").arg(format);
        return false;
    }

    // From here on the target scene is replaced.
    scene.clearAll();
    QStringList notes;
    const QJsonArray nodeArray = root.value(QStringLiteral("nodes")).toArray();
    {
        // A separate reader with its own state makes this pass; the material count of 1 has no
        // effect on it. A refusal here leaves the scene cleared, not as it was before the load.
        NodeReader budgets(scene, 1, notes, rawMeshes);
        if (!budgets.checkBudgets(nodeArray)) {
            if (error)
                *error = budgets.abortMessage();
            return false;
        }
    }

    QList<Material> materials;
    QSet<QString> materialIds;
    const QJsonArray materialArray = root.value(QStringLiteral("materials")).toArray();
    // The position counts from 1 and serves as the number in the name of an unnamed material.
    for (qsizetype i = 0; i < materialArray.size(); ++i)
        materials.append(materialFromJson(scene, materialArray.at(i).toObject(), int(i + 1),
                                          materialIds, notes));
    // Guarantees the one material that NodeReader::read needs for its slot range.
    if (materials.isEmpty()) {
        Material fallback;
        fallback.id = scene.newId(QStringLiteral("mat"));
        fallback.name = QStringLiteral("默认材质");
        materials.append(fallback);
    }

    // One reader serves all roots, so ids stay unique and nodes are counted across the whole file.
    NodeReader reader(scene, int(materials.size()), notes, rawMeshes);
    QList<SceneNodePtr> roots;
    for (const QJsonValue &entry : nodeArray) {
        SceneNodePtr node = reader.read(entry.toObject(), QString(), 0);
        if (node)
            roots.append(node);
    }
    // The nodes built so far are dropped with `roots`; none of them has entered the scene, which
    // stays cleared.
    if (reader.aborted()) {
        if (error)
            *error = reader.abortMessage();
        return false;
    }

    // Nothing is handed to the scene until the whole file has been read. The materials go first,
    // since the face slots of the nodes index into them.
    scene.setMaterialsForLoad(materials);
    for (const SceneNodePtr &node : roots)
        scene.addNode(node, QString(), -1);
    // The revision and the notifications come last, when both materials and nodes are in place.
    scene.bumpRevision();
    scene.notifyMaterialsChanged();
    scene.notifyStructureChanged();
    scene.notifySelectionChanged();

    // Notes after the twelfth are left out. Without notes `warnings` is not written, so the caller
    // should pass in an empty text.
    if (!notes.isEmpty() && warnings)
        *warnings = notes.mid(0, kWarningsShown).join(QStringLiteral("；"));
    return true;
}

} // namespace

bool SceneIO::saveScene(Scene &scene, const QString &path, QString *error, SaveReport *report,
                        qint64 maxFileBytes)
{
    // Reset before the first return, so a refused save does not leave the results of an earlier
    // one in the report.
    if (report)
        *report = SaveReport();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("保存路径为空");
        return false;
    }

    // The text goes to the file as it is produced. A file the loader would refuse is never
    // written: past the limit the text is only counted, for the message, and the old file and
    // its ".bak" stay as they were.
    const auto content = [&scene, maxFileBytes](const AtomicAppend &append, QString *refusal) {
        // Counts every byte produced, including those past the limit that are no longer appended.
        qint64 size = 0;
        const bool written = writeSceneText(scene, [&](const char *data, qsizetype bytes) {
            size += bytes;
            // Past the limit this still answers true, which lets the writer run on so that the
            // message can give the full size. A failed append answers false.
            return size > maxFileBytes || append(data, bytes);
        });
        // Within the limit the writer's own result decides, and `refusal` stays as it was.
        if (size <= maxFileBytes)
            return written;
        *refusal = QStringLiteral("场景数据过大（%1 MB，上限 %2 MB），未写入文件")
                       .arg(size / 1048576)
                       .arg((maxFileBytes + 1) / 1048576);
        return false;
    };
    const AtomicWriteResult written = AtomicFile::write(path, content, true);
    if (report) {
        // A failed backup is reported only when the save itself succeeded; otherwise the error of
        // the save is what the caller gets.
        if (written.backupAttempted) {
            report->backupCreated = written.backupOk;
            report->backupFailed = written.ok && !written.backupOk;
        }
        report->warning = written.warning;
    }
    if (!written.ok && error)
        *error = written.error;
    return written.ok;
}

bool SceneIO::loadScene(Scene &scene, const QString &path, QString *error, QString *warnings,
                        int *version)
{
    // Opened unbuffered because readText already reads in large pieces into its own buffer, and a
    // second buffer would only add a copy.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("无法打开文件：%1").arg(file.errorString());
        return false;
    }
    const qint64 size = file.size();
    // Tested before the buffer is allocated. The message adds 1 because a limit one byte short of
    // a full megabyte would be rounded down: 268435455 would show as 255 MB, with the 1 it shows
    // as 256.
    if (size > kMaxFileBytes) {
        if (error)
            *error = QStringLiteral("场景文件过大（%1 MB，上限 %2 MB），已拒绝加载")
                         .arg(size / 1048576)
                         .arg((kMaxFileBytes + 1) / 1048576);
        return false;
    }

    QByteArray text = readText(file, size);
    file.close();

    // The direct parser first; it declines whatever it does not read exactly as Qt does.
    {
        QJsonObject root;
        std::vector<RawMesh> meshes;
        // `meshes` lives in this block until readScene returns, which the reader's borrowed
        // pointer requires. When the parser declines, both outputs are discarded and the text is
        // parsed again below.
        if (parseSceneText(text.constData(), text.size(), kMaxMeshArray, root, meshes)) {
            // Frees the text before the scene is built, so the two are not in memory together.
            text = QByteArray();
            return readScene(scene, root, &meshes, error, warnings, version);
        }
    }

    QJsonObject root;
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        // The text goes before the scene is built: only the parsed document and the meshes
        // being read are alive together.
        text = QByteArray();
        // A syntax error is reported here, before readScene runs, so the target scene is still as
        // it was.
        if (parseError.error != QJsonParseError::NoError) {
            if (error)
                *error = QStringLiteral("JSON 解析失败：%1").arg(parseError.errorString());
            return false;
        }
        if (!document.isObject()) {
            if (error)
                *error = QStringLiteral("场景根节点不是 JSON 对象");
            return false;
        }
        // The object shares the document's data, so the document itself can end with this block
        // while `root` stays valid.
        root = document.object();
    }
    return fromJson(scene, root, error, warnings, version);
}

} // namespace kr

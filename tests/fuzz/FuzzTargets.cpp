/*
 * Feeds arbitrary bytes to the file readers, the recovery store, the history log and the mesh
 * operations, and aborts through fail() when a result breaks a guarantee. Each target takes one
 * input, returns 0 when nothing was found and compares several routes to the same answer, such as
 * parsing in memory against loading from disk. The file-based targets write their input to fixed
 * names in one scratch directory per process, so inputs must run one after another. The mesh
 * target has no file format; decodeMesh builds a deliberately damaged mesh from the bytes through
 * ByteReader.
 */
#include "FuzzTargets.h"

#include "common/MeshInvariants.h"
#include "geometry/Mesh.h"
#include "geometry/Triangulation.h"
#include "io/ObjIO.h"
#include "io/SceneIO.h"
#include "geometry/MeshWeld.h"
#include "modifiers/SubdivisionModifier.h"
#include "scene/Scene.h"
#include "services/OperationHistory.h"
#include "services/RecoveryStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kr::fuzz {

namespace {

// A finding that is not a crash: a result that breaks what every caller relies on.
[[noreturn]] void fail(const char *target, const QString &what)
{
    // The message is flushed before abort(), which ends the process without flushing streams
    // itself; the abort is what makes the fuzzer keep the input as a finding.
    std::fprintf(stderr, "fuzz %s: %s\n", target, qPrintable(what));
    std::fflush(stderr);
    std::abort();
}

// One scratch directory per process for the targets that read files.
const QString &scratchDir()
{
    // Both statics are set up on the first call and shared by every later input. QTemporaryDir
    // removes the directory at a normal exit, but abort() runs no destructors, so after a finding
    // the directory stays behind.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kr-fuzz-XXXXXX"));
    static const QString path = dir.path();
    if (path.isEmpty())
        fail("setup", QStringLiteral("no temporary directory"));
    return path;
}

// Truncate matters because the same name is reused: a shorter input would otherwise keep the tail
// of the previous one. The file is closed when the function returns, so the data is written out
// before a reader opens it.
void writeFile(const QString &path, const std::uint8_t *data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        fail("setup", QStringLiteral("cannot write %1").arg(path));
}

// What a repair (or a reader, which repairs) guarantees: the mesh invariants, with stale
// per-corner UVs allowed (the repair checks their count before it drops corners, so they may
// no longer be parallel; nothing uses them then).
QString repairedMeshViolation(const Mesh &mesh)
{
    return test::meshInvariantViolation(mesh, test::CornerUVs::Unchecked);
}

// What every producer of faces guarantees for any input: indices inside the positions and
// one material per face (the output of a modifier or of the weld).
QString producedMeshViolation(const Mesh &mesh)
{
    // Weaker than repairedMeshViolation on purpose: finite positions, parallel normals and a
    // minimum corner count are not asked for, because the input may be a raw mesh that has none of
    // these.
    const qsizetype vertexCount = mesh.positions.size();
    if (mesh.faceMaterials.size() != mesh.faces.size())
        return QStringLiteral("%1 materials for %2 faces")
            .arg(mesh.faceMaterials.size())
            .arg(mesh.faces.size());
    for (qsizetype f = 0; f < mesh.faces.size(); ++f)
        for (int index : mesh.faces[f])
            if (index < 0 || index >= vertexCount)
                return QStringLiteral("face %1 index %2 out of range").arg(f).arg(index);
    // Only the number of lists is compared here, not the number of UVs in each.
    if (!mesh.faceUVs.isEmpty() && mesh.faceUVs.size() != mesh.faces.size())
        return QStringLiteral("%1 corner UV lists for %2 faces")
            .arg(mesh.faceUVs.size())
            .arg(mesh.faces.size());
    return {};
}

// Requires every index inside the positions and the triangles grouped by ascending face. Faces may
// be skipped or repeated: 0, 0, 2 passes, while 0, 2, 1 fails at the last one.
void checkTriangles(const char *target, const Mesh &mesh, const QList<Tri> &triangles)
{
    const qsizetype vertexCount = mesh.positions.size();
    // Starting at 0 makes the order test below reject a negative face number as well.
    int previousFace = 0;
    for (const Tri &t : triangles) {
        if (t.a < 0 || t.b < 0 || t.c < 0 || t.a >= vertexCount || t.b >= vertexCount
            || t.c >= vertexCount)
            fail(target, QStringLiteral("triangle (%1, %2, %3) outside %4 vertices")
                             .arg(t.a).arg(t.b).arg(t.c).arg(vertexCount));
        if (t.face < previousFace || t.face >= mesh.faces.size())
            fail(target, QStringLiteral("triangle of face %1 out of order").arg(t.face));
        previousFace = t.face;
    }
}

// ---- mesh decoding ------------------------------------------------------------------------

class ByteReader
{
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : m_p(data), m_end(data + size) {}

    bool atEnd() const { return m_p >= m_end; }
    // Past the end every read gives 0 instead of failing, so a decoder can finish its current
    // element on a short input.
    std::uint8_t byte() { return m_p < m_end ? *m_p++ : 0; }
    std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
    std::uint32_t u32() { return std::uint32_t(u16()) | (std::uint32_t(u16()) << 16); }

    // Mostly ordinary small values, often the special ones, sometimes any bit pattern.
    float number()
    {
        // The low four bits choose: 0 to 7 a fixed special value, 8 to 11 a signed byte in quarter
        // steps (-32 to 31.75), 12 to 15 four bytes as raw float bits. The bytes 0x08 0xFE give -2
        // / 4 = -0.5. An exhausted reader supplies kind 0, so missing numbers become NaN.
        const std::uint8_t kind = byte();
        switch (kind & 15) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return 0.0f;
        case 4: return -0.0f;
        case 5: return std::numeric_limits<float>::max();
        case 6: return -std::numeric_limits<float>::max();
        case 7: return std::numeric_limits<float>::denorm_min();
        case 8: case 9: case 10: case 11:
            return float(std::int8_t(byte())) / 4.0f;
        default: {
            const std::uint32_t bits = u32();
            float value;
            // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast
            // would.
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        }
    }

    // Mostly a vertex of the mesh, sometimes just outside it, sometimes anything.
    int index(int vertexCount)
    {
        // The top three bits choose: 0 gives -1 to -4, 1 gives vertexCount to vertexCount + 3, 2
        // any int, and 3 to 7 an index inside the mesh. With 8 vertices, the bytes 0x60 0x0A take
        // the last case and give 10 % 8 = 2. An exhausted reader gives -1.
        const std::uint8_t kind = byte();
        switch (kind >> 5) {
        case 0: return -1 - int(byte() & 3);
        case 1: return vertexCount + int(byte() & 3);
        case 2: return int(u32());
        // The max avoids a modulo by zero for a mesh without vertices; the resulting index 0 is
        // then out of range too.
        default: return int(byte()) % std::max(vertexCount, 1);
        }
    }

private:
    const std::uint8_t *m_p;
    const std::uint8_t *m_end;
};

// Reads vertices, side lists, faces, materials and corner UVs in that order, each shaped by a
// control byte. The order is the input format: changing it, or how many bytes a step takes, gives
// every stored input another meaning.
Mesh decodeMesh(ByteReader &in)
{
    Mesh mesh;
    // At most 255 vertices, and fewer when the input ends early; the code below therefore works
    // with the size actually reached.
    const int vertexCount = in.byte();
    mesh.positions.reserve(vertexCount);
    for (int i = 0; i < vertexCount && !in.atEnd(); ++i) {
        // Separate statements fix the reading order as x, y, z; the evaluation order of function
        // arguments is unspecified.
        const float x = in.number();
        const float y = in.number();
        const float z = in.number();
        mesh.positions.append(Vec3(x, y, z));
    }
    const int vertices = int(mesh.positions.size());

    // Side lists parallel, one off, or missing.
    const std::uint8_t sides = in.byte();
    // Bits 0 and 1 of the control byte size the normals, bits 2 and 3 the UVs. The value 0x09
    // gives as many normals as vertices (1) and one UV too many (2).
    auto sideCount = [&](int bits) {
        switch (bits & 3) {
        case 0: return 0;
        case 1: return vertices;
        case 2: return vertices + 1;
        default: return std::max(vertices - 1, 0);
        }
    };
    for (int i = sideCount(sides); i > 0; --i)
        mesh.normals.append(Vec3(in.number(), in.number(), in.number()));
    for (int i = sideCount(sides >> 2); i > 0; --i)
        mesh.uvs.append(Vec2(in.number(), in.number()));

    const int faceCount = in.byte();
    for (int f = 0; f < faceCount && !in.atEnd(); ++f) {
        // Gives 0 to 10 corners directly, so degenerate faces with fewer than 3 occur as well;
        // only the value 11 reads a longer count, up to 3999.
        int corners = in.byte() % 12;
        if (corners == 11)
            corners = in.u16() % 4000;   // a long polygon
        QList<int> face;
        face.reserve(corners);
        // The end of the input is not tested inside a face, so a face cut short is filled up with
        // the index -1.
        for (int k = 0; k < corners; ++k)
            face.append(in.index(vertices));
        mesh.faces.append(face);
    }
    const int faces = int(mesh.faces.size());

    // Bits 0 and 1 make the material list one longer (1), one shorter (2) or parallel (0 and 3).
    // Bit 2 adds corner UVs, and bit 3 together with it makes the last list too long.
    const std::uint8_t lists = in.byte();
    int materials = faces;
    if ((lists & 3) == 1)
        materials = faces + 1;
    else if ((lists & 3) == 2)
        materials = std::max(faces - 1, 0);
    // The signed cast yields slots from -128 to 127, so negative materials are covered.
    for (int f = 0; f < materials; ++f)
        mesh.faceMaterials.append(int(std::int8_t(in.byte())));
    if (lists & 4) {
        for (int f = 0; f < faces; ++f) {
            int corners = int(mesh.faces[f].size());
            if ((lists & 8) && f == faces - 1)
                corners += 1;   // one list that does not fit its face
            QList<Vec2> uvs;
            for (int k = 0; k < corners; ++k)
                uvs.append(Vec2(in.number(), in.number()));
            mesh.faceUVs.append(uvs);
        }
    }
    return mesh;
}

// Runs one subdivision level. The error text goes to a local and is dropped, since the callers
// judge only the returned mesh. The modifier is built once and reused for every input.
Mesh subdivideOnce(const Mesh &mesh)
{
    static const SubdivisionModifier modifier;
    ModifierContext context;
    QString error;
    context.error = &error;
    return modifier.evaluate(mesh, {{QStringLiteral("levels"), 1}}, context);
}

} // namespace

// Imports the bytes as an OBJ file and checks the result as a whole: the return value, the
// objects, the message and the materials must agree with each other.
int objImport(const std::uint8_t *data, std::size_t size)
{
    const QString path = scratchDir() + QStringLiteral("/input.obj");
    writeFile(path, data, size);
    ObjImportResult result;
    QString error;
    const bool ok = ObjIO::importFile(path, result, &error);
    // Equality is the contradiction here: success (true) with an empty list (true), or failure
    // (false) with objects (false).
    if (ok == result.objects.isEmpty())
        fail("obj_import", QStringLiteral("result %1 with %2 objects").arg(ok).arg(result.objects.size()));
    if (!ok && error.isEmpty())
        fail("obj_import", QStringLiteral("failure without a message"));
    // Asked after a failed import too, so the list may not be empty in either case.
    if (result.materials.isEmpty())
        fail("obj_import", QStringLiteral("no default material"));
    for (const ObjObject &object : std::as_const(result.objects)) {
        const QString violation = repairedMeshViolation(object.mesh);
        if (!violation.isEmpty())
            fail("obj_import", violation);
        if (object.mesh.faces.isEmpty())
            fail("obj_import", QStringLiteral("object without faces"));
        // Only the upper bound is left to test; negative slots were already rejected by
        // repairedMeshViolation.
        for (int slot : object.mesh.faceMaterials)
            if (slot >= result.materials.size())
                fail("obj_import", QStringLiteral("material %1 of %2").arg(slot).arg(result.materials.size()));
    }
    return 0;
}

// Reads the same bytes twice, as a parsed document and as a file, and expects the same outcome. An
// accepted scene must also survive being saved and loaded again.
int sceneJson(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // These keep the outcome of the in-memory route for the comparison with the file route. When
    // the bytes are no JSON object they stay at their defaults, so loadScene is then expected to
    // refuse the file.
    bool parsedOk = false;
    QString parsedError;
    QString parsedWarnings;
    qsizetype parsedNodes = 0;
    if (document.isObject()) {
        Scene scene;
        QString error;
        QString warnings;
        int version = 0;
        parsedOk = SceneIO::fromJson(scene, document.object(), &error, &warnings, &version);
        parsedError = error;
        parsedWarnings = warnings;
        parsedNodes = scene.registry().size();
        if (!parsedOk && error.isEmpty())
            fail("scene_json", QStringLiteral("refusal without a message"));
        if (parsedOk) {
            if (version != 1 && version != 2)
                fail("scene_json", QStringLiteral("version %1 accepted").arg(version));
            if (scene.materials().isEmpty())
                fail("scene_json", QStringLiteral("no material"));
            for (const SceneNodePtr &node : scene.allNodes()) {
                if (!node || scene.node(node->id) != node)
                    fail("scene_json", QStringLiteral("node not registered under its id"));
                const QString violation = repairedMeshViolation(node->mesh);
                // A node without positions is exempt from the mesh check, but its material slots
                // are still tested below.
                if (!node->mesh.positions.isEmpty() && !violation.isEmpty())
                    fail("scene_json", violation);
                for (int slot : node->mesh.faceMaterials)
                    if (slot >= scene.materialCount())
                        fail("scene_json", QStringLiteral("material slot %1 of %2")
                                               .arg(slot).arg(scene.materialCount()));
            }
            // What opened must save and open again, and a second round changes nothing.
            const QJsonObject saved = SceneIO::toJson(scene);
            Scene again;
            if (!SceneIO::fromJson(again, saved, &error))
                fail("scene_json", QStringLiteral("a saved scene does not load: %1").arg(error));
            if (again.registry().size() != scene.registry().size())
                fail("scene_json", QStringLiteral("%1 nodes after the round trip, %2 before")
                                       .arg(again.registry().size()).arg(scene.registry().size()));
            // The stability test starts from the reloaded scene, not from the first save, so one
            // load may still normalise something. From then on, loading and saving must reproduce
            // the text byte for byte.
            const QByteArray second = QJsonDocument(SceneIO::toJson(again)).toJson();
            Scene third;
            if (!SceneIO::fromJson(third, QJsonDocument::fromJson(second).object(), &error))
                fail("scene_json", QStringLiteral("a saved scene does not load: %1").arg(error));
            if (QJsonDocument(SceneIO::toJson(third)).toJson() != second)
                fail("scene_json", QStringLiteral("saving is not stable after one round trip"));
        }
    }

    const QString path = scratchDir() + QStringLiteral("/input.krs");
    writeFile(path, data, size);
    Scene loaded;
    QString error;
    QString warnings;
    const bool loadedOk = SceneIO::loadScene(loaded, path, &error, &warnings);
    if (!loadedOk && error.isEmpty())
        fail("scene_json", QStringLiteral("load refused without a message"));
    // The file reader drops carriage returns like any text-mode read; otherwise it must agree
    // with the reader of the parsed document (the file reader parses the text itself).
    if (!bytes.contains('\r') && loadedOk != parsedOk)
        fail("scene_json", QStringLiteral("loadScene %1 but fromJson %2").arg(loadedOk).arg(parsedOk));
    // Messages are compared only for a JSON object, because fromJson did not run otherwise and
    // left nothing to compare with. Node counts must agree after a refusal as well.
    if (!bytes.contains('\r') && document.isObject()
        && (error != parsedError || warnings != parsedWarnings
            || loaded.registry().size() != parsedNodes))
        fail("scene_json", QStringLiteral("loadScene gave \"%1\" \"%2\" %3 nodes, fromJson \"%4\" "
                                          "\"%5\" %6 nodes")
                               .arg(error, warnings).arg(loaded.registry().size())
                               .arg(parsedError, parsedWarnings).arg(parsedNodes));
    return 0;
}

// Places the bytes where the store expects its snapshot and compares three views of that one file:
// inspect, load and scan.
int recoverySnapshot(const std::uint8_t *data, std::size_t size)
{
    const QString dir = scratchDir() + QStringLiteral("/recovery");
    const RecoveryStore store(dir, QStringLiteral("fuzz"));
    if (!QDir().mkpath(dir))
        fail("recovery_snapshot", QStringLiteral("cannot create %1").arg(dir));
    writeFile(store.filePath(), data, size);

    const RecoveryInfo info = store.inspect();
    // These hold for any content, even an empty file: it exists, has the size just written and
    // reports no negative node count.
    if (!info.exists || info.fileSize != qint64(size) || info.nodeCount < 0)
        fail("recovery_snapshot", QStringLiteral("inspect: exists %1, size %2, nodes %3")
                                      .arg(info.exists).arg(info.fileSize).arg(info.nodeCount));
    Scene scene;
    RecoveryInfo loadedInfo;
    QString error;
    const bool ok = store.load(scene, &loadedInfo, &error);
    if (!ok && error.isEmpty())
        fail("recovery_snapshot", QStringLiteral("refusal without a message"));
    if (ok && loadedInfo.filePath != info.filePath)
        fail("recovery_snapshot", QStringLiteral("loaded info names another file"));
    // Loading judges the file as inspecting does, whether by its head or by a whole parse.
    if (ok && (loadedInfo.valid != info.valid || loadedInfo.nodeCount != info.nodeCount))
        fail("recovery_snapshot", QStringLiteral("load says valid %1 with %2 nodes, inspect %3 with %4")
                                      .arg(loadedInfo.valid).arg(loadedInfo.nodeCount)
                                      .arg(info.valid).arg(info.nodeCount));
    // Every run overwrites the same path, so the directory should list exactly one file, with the
    // validity that inspect reported.
    const QList<RecoveryInfo> listed = RecoveryStore::scan(dir);
    if (listed.size() != 1 || listed.first().valid != info.valid)
        fail("recovery_snapshot", QStringLiteral("scan lists %1 files").arg(listed.size()));
    return 0;
}

// Tests the bytes first as a single line and then as a whole log file, where they may contain many
// lines.
int historyLine(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    HistoryEntry entry;
    // A marker that shows whether a refused line wrote to the output. An accepted line whose kind
    // happens to be this very word takes the first branch, so it raises no false finding.
    entry.kind = QStringLiteral("untouched");
    if (OperationHistory::fromJsonLine(bytes, &entry)) {
        if (entry.kind.isEmpty())
            fail("history_line", QStringLiteral("accepted without a kind"));
        // An entry written back reads as itself (an invalid time becomes the time of writing).
        HistoryEntry back;
        if (!OperationHistory::fromJsonLine(OperationHistory::toJsonLine(entry), &back))
            fail("history_line", QStringLiteral("its own line is refused"));
        if (back.kind != entry.kind || back.target != entry.target || back.detail != entry.detail
            || back.stage != entry.stage || back.success != entry.success
            || back.durationMs != entry.durationMs
            || (entry.timestamp.isValid() && back.timestamp != entry.timestamp))
            fail("history_line", QStringLiteral("the entry changes when written back"));
    } else if (entry.kind != QStringLiteral("untouched")) {
        fail("history_line", QStringLiteral("a refused line changed the output"));
    }
    // A null output must be refused even when the line itself is good.
    if (OperationHistory::fromJsonLine(bytes, nullptr))
        fail("history_line", QStringLiteral("accepted a null output"));

    const QString path = scratchDir() + QStringLiteral("/history.jsonl");
    writeFile(path, data, size);
    const QList<HistoryEntry> entries = OperationHistory(path).tail(8);
    if (entries.size() > 8)
        fail("history_line", QStringLiteral("tail(8) gave %1 entries").arg(entries.size()));
    for (const HistoryEntry &e : entries)
        if (e.kind.isEmpty())
            fail("history_line", QStringLiteral("tail gave an entry without a kind"));
    return 0;
}

// Runs triangulation, subdivision and weld on the raw mesh, repairs a copy, and runs them again
// with stricter expectations. The violation text is reused between the steps and tested after each
// one.
int meshOps(const std::uint8_t *data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t toleranceKind = in.byte();
    float tolerance = 1e-5f;
    // The tolerance may become negative, infinite or NaN. That is why the test further down is
    // written as !(tolerance > 0.0f): NaN then counts as not positive, which tolerance <= 0.0f
    // would miss.
    if (toleranceKind & 1)
        tolerance = in.number();
    const Mesh raw = decodeMesh(in);

    // The raw mesh first: every query and producer checks each index on its own. A mesh
    // without vertices or without faces is passed through unchanged by both producers.
    checkTriangles("mesh_ops", raw, raw.triangulate());
    const bool passThrough = raw.positions.isEmpty() || raw.faces.isEmpty();
    const Mesh rawSubdivided = subdivideOnce(raw);
    QString violation = passThrough ? QString() : producedMeshViolation(rawSubdivided);
    if (passThrough && rawSubdivided.faces != raw.faces)
        violation = QStringLiteral("an empty mesh was changed");
    if (!violation.isEmpty())
        fail("mesh_ops", QStringLiteral("subdivision of the raw mesh: %1").arg(violation));
    // The weld passes a mesh through unchanged for a tolerance that is not positive, too.
    const bool weldPassThrough = passThrough || !(tolerance > 0.0f);
    const Mesh rawWeld = weldByPosition(raw, tolerance);
    if (weldPassThrough && rawWeld.faces != raw.faces)
        fail("mesh_ops", QStringLiteral("weld of the raw mesh: a passed-through mesh was changed"));
    // The weld is held to one material per face only when the raw mesh started that way.
    if (!weldPassThrough && raw.faceMaterials.size() == raw.faces.size()) {
        violation = producedMeshViolation(rawWeld);
        if (!violation.isEmpty())
            fail("mesh_ops", QStringLiteral("weld of the raw mesh: %1").arg(violation));
    }

    // Repair works in place, so it gets a copy.
    Mesh repaired = raw;
    QString report;
    repaired.validateAndRepair(&report);
    violation = repairedMeshViolation(repaired);
    if (!violation.isEmpty())
        fail("mesh_ops", QStringLiteral("after validateAndRepair: %1").arg(violation));
    // Repair is idempotent: a repaired mesh needs none, except that corner UVs a first repair
    // kept for faces that lost a corner (no longer parallel, so unused) are cleared now.
    Mesh twice = repaired;
    QString secondReport;
    twice.validateAndRepair(&secondReport);
    // The second report is compared as a whole string, so this text has to match the wording in
    // validateAndRepair exactly; changing it there alone makes this target fail.
    const QString expectedSecond = !repaired.faceUVs.isEmpty() && !repaired.hasFaceUVs()
        ? QStringLiteral("逐角 UV 数量不匹配，已清空")
        : QString();
    if (secondReport != expectedSecond || twice.faces != repaired.faces
        || twice.faceMaterials != repaired.faceMaterials || twice.positions != repaired.positions)
        fail("mesh_ops", QStringLiteral("a repaired mesh was repaired again: %1").arg(secondReport));

    checkTriangles("mesh_ops", repaired, repaired.triangulate());
    const Mesh subdivided = subdivideOnce(repaired);
    violation = producedMeshViolation(subdivided);
    // A mesh that lost all its faces in the repair is passed through, so there are no quads to
    // expect.
    if (violation.isEmpty() && !repaired.faces.isEmpty()) {
        // Every face of 3 or more distinct corners yields one quad per corner.
        for (const QList<int> &face : subdivided.faces)
            if (face.size() != 4)
                violation = QStringLiteral("a subdivided face with %1 corners").arg(face.size());
    }
    if (!violation.isEmpty())
        fail("mesh_ops", QStringLiteral("subdivision of the repaired mesh: %1").arg(violation));
    const Mesh welded = weldByPosition(repaired, tolerance);
    violation = producedMeshViolation(welded);
    // Welding can merge corners of a face; one left with fewer than 3 must not appear in the
    // output.
    if (violation.isEmpty())
        for (const QList<int> &face : welded.faces)
            if (face.size() < 3)
                violation = QStringLiteral("a welded face with %1 corners").arg(face.size());
    if (!violation.isEmpty())
        fail("mesh_ops", QStringLiteral("weld of the repaired mesh: %1").arg(violation));
    return 0;
}

// Lists the targets by the names their failure messages use. The count is written without a check,
// so it must point to a valid object; the returned array is static and stays valid for the whole
// run.
const Target *targets(std::size_t *count)
{
    static const Target all[] = {
        {"obj_import", objImport},
        {"scene_json", sceneJson},
        {"recovery_snapshot", recoverySnapshot},
        {"history_line", historyLine},
        {"mesh_ops", meshOps},
    };
    *count = sizeof all / sizeof all[0];
    return all;
}

} // namespace kr::fuzz

// The scene file: a whole Scene to and from one JSON document, stored through AtomicFile with
// a ".bak" of the previous version. Reading is defensive (file, node, depth and mesh budgets
// checked before anything large is converted); fromJson clears the target scene once the
// version and format are accepted, so callers read into a fresh Scene and adopt it.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace kr {

class Scene;
struct Mesh;

struct SaveReport {
    bool backupCreated = false; // the previous file was copied to ".bak"
    bool backupFailed = false;  // a backup was tried and failed while the save succeeded
    QString warning;            // the backup failure text, empty otherwise
};

class SceneIO
{
public:
    static constexpr int kFormatVersion = 2;
    // Largest scene file that is written or read. Qt's JSON parser takes the text length as
    // a 32-bit int, so one byte more than this could be written but never read back.
    static constexpr qint64 kMaxFileBytes = 2147483647;
    static constexpr int kMaxDepth = 128;       // levels below the roots (129 levels in all)
    static constexpr int kMaxNodes = 200000;
    // Numbers in "positions" and entries in "faces" of one mesh.
    static constexpr qsizetype kMaxMeshArray = 40000000;

    // The root object: "format", "version", "generator", "coordinateSystem", "materials",
    // "nodes" (roots in order, subtrees nested). Evaluated meshes are never stored.
    static QJsonObject toJson(const Scene &scene);

    // Checks "version" (1 or 2) and "format" without touching `scene`; then clears it and
    // reads materials and nodes. Refusals: "不是有效的 Korvantis 场景：缺少 version",
    // "场景版本 %1 过旧，无法读取", "场景版本 %1 高于当前支持的 %2，请使用更新版本打开",
    // "不认识的场景 format：%1"; after the clear: the node, depth and mesh budget messages
    // (the scene is then left cleared). `warnings` gets the first 12 notes joined with "；".
    static bool fromJson(Scene &scene, const QJsonObject &root, QString *error = nullptr,
                         QString *warnings = nullptr, int *version = nullptr);

    // Writes toJson(scene) as indented JSON with a ".bak" of the previous file: the bytes of
    // QJsonDocument's indented text, written straight from the scene. An empty path
    // fails with "保存路径为空"; a text longer than `maxFileBytes` fails before anything is
    // written (the default is the read limit, so every saved scene opens again); otherwise
    // the atomic writer's message. `maxFileBytes` exists for tests.
    static bool saveScene(Scene &scene, const QString &path, QString *error = nullptr,
                          SaveReport *report = nullptr, qint64 maxFileBytes = kMaxFileBytes);

    // Reads, parses and reads the root object as fromJson does. Refusals: "无法打开文件：%1",
    // "场景文件过大（%1 MB，上限 %2 MB），已拒绝加载" (before reading), "JSON 解析失败：%1",
    // "场景根节点不是 JSON 对象". Mesh arrays are parsed straight into mesh lists, so at most
    // the file text and the meshes are alive together; text the direct parser does not take
    // goes through QJsonDocument, with the same results.
    static bool loadScene(Scene &scene, const QString &path, QString *error = nullptr,
                          QString *warnings = nullptr, int *version = nullptr);

    // An array holding exactly one mesh object ("positions", "normals" and "uvs" when parallel
    // to the positions, "faces", "faceMaterials", "faceUVs" when present).
    static QJsonArray meshToJson(const Mesh &mesh);

    // Reads the first element. False without an error for an empty array or unusable
    // positions (the caller keeps an empty mesh); false with "网格数组超过解析预算（positions=%1，
    // faces=%2，上限 %3）" when an array exceeds kMaxMeshArray. Faces with an index outside the
    // positions are dropped silently; a repair or skipped corner UVs give `warning`.
    static bool meshFromJson(const QJsonArray &meshes, Mesh &mesh, QString *warning = nullptr,
                             QString *error = nullptr);
};

} // namespace kr

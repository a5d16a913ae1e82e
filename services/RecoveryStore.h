// Crash-recovery snapshots: one compact JSON envelope around the ordinary scene object per open
// document, in the recovery directory, keyed by a hash of the document's path (or a random key
// for an untitled one). Every call goes to disk; nothing is cached. User-interface thread only.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace kr {

class Scene;

// One snapshot on disk, as inspect() and scan() describe it.
struct RecoveryInfo {
    bool exists = false;   // a snapshot file was found
    bool valid = false;    // it parsed as a snapshot this version understands
    QString filePath;      // the file inspected (the keyed file or the legacy file)
    QString documentKey;   // the store's key, or "legacy" when the legacy file stood in
    QString sourcePath;    // the scene file the snapshot belongs to; empty when untitled
    QDateTime savedAt;     // invalid when absent or unparsable
    QString appVersion;    // the program version that wrote it
    int nodeCount = 0;     // scene nodes at all depths
    qint64 fileSize = 0;   // bytes
};

class RecoveryStore
{
public:
    static constexpr int kFormatVersion = 1;
    static constexpr int kMaxKeyLength = 48;

    // An empty key becomes newUntitledKey(); the key is then lower-cased, every character
    // outside a-z, 0-9 and "-" replaced by "-", an empty result made "untitled" and a longer
    // one cut to 48 characters. An empty dir becomes AppPaths::recoveryDir(). Touches no file.
    explicit RecoveryStore(const QString &dir = QString(), const QString &key = QString());

    const QString &dir() const { return m_dir; }
    const QString &documentKey() const { return m_key; }

    // First 12 hex digits of the SHA-256 of the lower-cased, cleaned canonical (or, for a file
    // that does not exist yet, absolute) path, so paths differing only in case share a key.
    // Empty for a blank path.
    static QString keyForPath(const QString &path);
    // "untitled-" + 8 random lower-case hex digits.
    static QString newUntitledKey();

    // dir + "/recovery-<key>.json"; empty when dir is empty.
    QString filePath() const;
    // The keyed file exists (the legacy file is not considered).
    bool exists() const;

    // Writes the envelope ("format", "version", "savedAt", "sourcePath", "documentKey",
    // "appVersion", "nodeCount", "sceneBytes", "scene") atomically, without ".bak"; the
    // previous snapshot stays intact on failure. The scene comes last, so that the head of the
    // file describes the snapshot and "sceneBytes" (the length of the scene's text) tells a
    // complete file from a cut-off one. Errors: "恢复目录不可用", the directory-creation
    // message, the writer's message.
    bool write(const Scene &scene, const QString &sourcePath, QString *error = nullptr) const;
    // Deletes this document's snapshot and what interrupted writes of it left behind, and for
    // the key "legacy" also the legacy file.
    void clear() const;
    // Describes the keyed snapshot, or the legacy file when the keyed one is missing, without
    // building a scene. A snapshot of this writer is judged by its head and its size alone
    // (the scene text is not read); any other file is parsed whole. A file larger than
    // SceneIO::kMaxFileBytes is not read (not valid).
    RecoveryInfo inspect() const;
    // Reads and parses the snapshot once into `scene` (clearing it once the scene object is
    // accepted: load into a fresh Scene and adopt it on success). Refusals: "恢复快照过大（%1 MB，
    // 上限 %2 MB），已拒绝加载" before reading a file over SceneIO::kMaxFileBytes, the reader's
    // message, "恢复快照不是合法 JSON 对象", "恢复快照格式标识不匹配", "恢复快照版本 %1 高于当前
    // 支持的 %2", and the scene reader's messages. On success `info` gets the record that
    // inspect() would give, taken from the parsed envelope.
    bool load(Scene &scene, RecoveryInfo *info = nullptr, QString *error = nullptr) const;

    // Every snapshot in `dir` ("recovery-*.json" and the legacy file), valid or not, newest
    // first; each file is listed once.
    static QList<RecoveryInfo> scan(const QString &dir);
    // Elements of a "nodes" array plus, recursively, their "children".
    static int countNodes(const QJsonArray &nodes);

private:
    // The file inspect() and load() read, with `exists`, `filePath`, `documentKey` and
    // `fileSize` filled in.
    RecoveryInfo locate() const;

    QString m_dir;
    QString m_key;
};

} // namespace kr

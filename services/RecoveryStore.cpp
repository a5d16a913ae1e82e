#include "services/RecoveryStore.h"

#include "io/AtomicFile.h"
#include "io/SceneIO.h"
#include "io/SceneTextWriter.h"
#include "scene/Scene.h"
#include "services/AppPaths.h"
#include "services/Version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kr {

namespace {

const QString kFormatName = QStringLiteral("Korvantis.Recovery");
const QString kLegacyFileName = QStringLiteral("autosave.korvantis.json");
const QString kLegacyKey = QStringLiteral("legacy");
const QString kFilePrefix = QStringLiteral("recovery-");
const QString kFileSuffix = QStringLiteral(".json");

QString sanitizeKey(const QString &text)
{
    static const QRegularExpression disallowed(QStringLiteral("[^a-z0-9-]"));
    QString key = text.toLower();
    key.replace(disallowed, QStringLiteral("-"));
    if (key.isEmpty())
        return QStringLiteral("untitled");
    if (key.size() > RecoveryStore::kMaxKeyLength)
        key.truncate(RecoveryStore::kMaxKeyLength);
    return key;
}

QString legacyPath(const QString &dir)
{
    return dir + QLatin1Char('/') + kLegacyFileName;
}

// The envelope's "version" as an integer; missing or not a number counts as 0. A fractional
// value is truncated rather than dropped, so that 2.5 is refused like 2 instead of passing as 0.
int snapshotVersion(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!(number < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    if (!(number > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    return int(number);
}

// One "key":value member in compact form. QJsonObject keeps its keys sorted, so the envelope
// is assembled member by member to read in its documented order; Qt still does the escaping.
QByteArray compactMember(const QString &key, const QJsonValue &value)
{
    QByteArray text = QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact);
    text.chop(1);      // "}"
    text.remove(0, 1); // "{"
    return text;
}

// The writer puts everything a listing shows before the scene, which comes last:
//   {"format":…,"version":1,"savedAt":…,"sourcePath":…,"documentKey":…,"appVersion":…,
//    "nodeCount":N,"sceneBytes":M,"scene":{…}}
// so that the head of the file describes the snapshot, and its size tells whether the scene
// text is all there: a complete file is the head, the M bytes of the scene object and "}".
const QByteArray kSceneMember = QByteArrayLiteral(",\"scene\":");
// Enough for the head: the longest part of it is the escaped source path.
constexpr qint64 kHeadBytes = 64 * 1024;

// The fields of a parsed envelope that say what it holds; `info` keeps its other fields.
void describeEnvelope(const QJsonObject &envelope, qint64 nodeCount, RecoveryInfo &info)
{
    info.valid = true;
    info.sourcePath = envelope.value(QStringLiteral("sourcePath")).toString();
    info.savedAt = QDateTime::fromString(envelope.value(QStringLiteral("savedAt")).toString(),
                                         Qt::ISODateWithMs);
    info.appVersion = envelope.value(QStringLiteral("appVersion")).toString();
    info.nodeCount = int(nodeCount);
}

// Whether a parsed envelope is a snapshot this version understands; fills `info` if so.
void inspectEnvelope(const QJsonObject &envelope, RecoveryInfo &info)
{
    if (envelope.value(QStringLiteral("format")).toString() != kFormatName)
        return;
    if (snapshotVersion(envelope.value(QStringLiteral("version"))) > RecoveryStore::kFormatVersion)
        return;
    const QJsonObject sceneObject = envelope.value(QStringLiteral("scene")).toObject();
    if (sceneObject.isEmpty() || !sceneObject.contains(QStringLiteral("nodes")))
        return;
    describeEnvelope(envelope, RecoveryStore::countNodes(
                                   sceneObject.value(QStringLiteral("nodes")).toArray()),
                     info);
}

// The nodes the scene text holds: every node reachable from the roots (empty pointers are not
// written). An explicit stack: the depth of the tree costs no call depth.
int countWrittenNodes(const Scene &scene)
{
    int count = 0;
    QList<const SceneNode *> pending;
    for (const SceneNodePtr &root : scene.roots())
        if (root)
            pending.append(root.get());
    while (!pending.isEmpty()) {
        const SceneNode *node = pending.takeLast();
        ++count;
        for (const SceneNodePtr &child : node->children)
            if (child)
                pending.append(child.get());
    }
    return count;
}

// A non-negative whole number below 2^53, or -1.
qint64 headCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    if (!(number >= 0.0 && number < 9007199254740992.0) || std::trunc(number) != number)
        return -1;
    return qint64(number);
}

enum class HeadVerdict { Valid, Invalid, Unknown };

// Judges a snapshot by its head (the first kHeadBytes of the file or fewer), its size and two
// of its bytes, read through `byteAt` (-1 when unreadable), without reading the scene. Unknown
// when the file does not start with such a head (an older writer, or another program): the
// caller then parses the whole file.
template <typename ByteAt>
HeadVerdict inspectHead(const QByteArray &head, qint64 fileSize, ByteAt byteAt, RecoveryInfo &info)
{
    // A quote preceded by a comma is never inside a string (quotes there are escaped), and the
    // members of the head hold no objects, so the first such member is the envelope's scene.
    const qsizetype sceneAt = head.indexOf(kSceneMember);
    if (sceneAt < 0)
        return HeadVerdict::Unknown;
    const QJsonDocument parsed = QJsonDocument::fromJson(head.left(sceneAt) + '}');
    if (!parsed.isObject())
        return HeadVerdict::Unknown;
    const QJsonObject members = parsed.object();
    if (!members.contains(QStringLiteral("sceneBytes")))
        return HeadVerdict::Unknown;

    if (members.value(QStringLiteral("format")).toString() != kFormatName
        || snapshotVersion(members.value(QStringLiteral("version"))) > RecoveryStore::kFormatVersion)
        return HeadVerdict::Invalid;
    const qint64 nodeCount = headCount(members.value(QStringLiteral("nodeCount")));
    const qint64 sceneBytes = headCount(members.value(QStringLiteral("sceneBytes")));
    const qint64 sceneStart = sceneAt + kSceneMember.size();
    if (nodeCount < 0 || nodeCount > std::numeric_limits<int>::max() || sceneBytes < 2
        || fileSize != sceneStart + sceneBytes + 1)
        return HeadVerdict::Invalid;
    // The scene is an object and the envelope closes right after it.
    if (byteAt(sceneStart) != '{' || byteAt(fileSize - 2) != '}' || byteAt(fileSize - 1) != '}')
        return HeadVerdict::Invalid;

    describeEnvelope(members, nodeCount, info);
    return HeadVerdict::Valid;
}

} // namespace

RecoveryStore::RecoveryStore(const QString &dir, const QString &key)
    : m_dir(dir.isEmpty() ? AppPaths::recoveryDir() : dir)
    , m_key(sanitizeKey(key.isEmpty() ? newUntitledKey() : key))
{
}

QString RecoveryStore::keyForPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QFileInfo info(trimmed);
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = info.absoluteFilePath();
    const QByteArray folded = QDir::cleanPath(resolved).toLower().toUtf8();
    const QByteArray hex = QCryptographicHash::hash(folded, QCryptographicHash::Sha256).toHex();
    return sanitizeKey(QString::fromLatin1(hex.left(12)));
}

QString RecoveryStore::newUntitledKey()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QStringLiteral("untitled-") + uuid.left(8).toLower();
}

QString RecoveryStore::filePath() const
{
    if (m_dir.isEmpty())
        return QString();
    return m_dir + QLatin1Char('/') + kFilePrefix + m_key + kFileSuffix;
}

bool RecoveryStore::exists() const
{
    const QString path = filePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool RecoveryStore::write(const Scene &scene, const QString &sourcePath, QString *error) const
{
    const QString path = filePath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("恢复目录不可用");
        return false;
    }
    if (!AppPaths::ensureDir(m_dir, error))
        return false;

    // The scene object's compact text, written straight from the scene (the same bytes as
    // QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Compact)).
    const QByteArray sceneJson = sceneText(scene, SceneTextLayout::Compact);
    const QList<std::pair<QString, QJsonValue>> members = {
        {QStringLiteral("format"), kFormatName},
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("savedAt"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("documentKey"), m_key},
        {QStringLiteral("appVersion"), QLatin1String(kVersion)},
        {QStringLiteral("nodeCount"), countWrittenNodes(scene)},
        {QStringLiteral("sceneBytes"), qint64(sceneJson.size())},
    };
    QByteArray head(1, '{');
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            head.append(',');
        head.append(compactMember(members[i].first, members[i].second));
    }
    QByteArray bytes;
    bytes.reserve(head.size() + kSceneMember.size() + sceneJson.size() + 1);
    bytes.append(head).append(kSceneMember).append(sceneJson).append('}');

    const AtomicWriteResult result = AtomicFile::write(path, bytes, false);
    if (!result.ok) {
        if (error)
            *error = result.error;
        return false;
    }
    return true;
}

void RecoveryStore::clear() const
{
    const QString path = filePath();
    if (!path.isEmpty()) {
        QFile::remove(path);
        AtomicFile::removeLeftovers(path);
    }
    if (m_key == kLegacyKey && !m_dir.isEmpty())
        QFile::remove(legacyPath(m_dir));
}

RecoveryInfo RecoveryStore::locate() const
{
    RecoveryInfo info;
    info.documentKey = m_key;
    info.filePath = filePath();
    if (!exists()) {
        if (m_dir.isEmpty() || !QFileInfo::exists(legacyPath(m_dir)))
            return info;
        info.filePath = legacyPath(m_dir);
        info.documentKey = kLegacyKey;
    }
    info.exists = true;
    info.fileSize = QFileInfo(info.filePath).size();
    return info;
}

RecoveryInfo RecoveryStore::inspect() const
{
    RecoveryInfo info = locate();
    // A snapshot holds one scene; a file larger than the largest readable scene file is not
    // one, and is not read into memory.
    if (!info.exists || info.fileSize > SceneIO::kMaxFileBytes)
        return info;

    QFile file(info.filePath);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray head = file.read(qMin(info.fileSize, kHeadBytes));
    const auto byteAt = [&file](qint64 offset) {
        char c = 0;
        return file.seek(offset) && file.getChar(&c) ? int(c) : -1;
    };
    if (inspectHead(head, info.fileSize, byteAt, info) != HeadVerdict::Unknown)
        return info;

    // Without a head that describes it, the file is judged by parsing it whole.
    if (!file.seek(0))
        return info;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return info;
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    bytes = QByteArray();
    if (doc.isObject())
        inspectEnvelope(doc.object(), info);
    return info;
}

bool RecoveryStore::load(Scene &scene, RecoveryInfo *info, QString *error) const
{
    // The file is read and parsed once, for the record as well as for the scene.
    RecoveryInfo inspected = locate();
    const QString path = inspected.exists ? inspected.filePath : filePath();
    const qint64 size = QFileInfo(path).size();
    if (size > SceneIO::kMaxFileBytes) {
        if (error)
            *error = QStringLiteral("恢复快照过大（%1 MB，上限 %2 MB），已拒绝加载")
                         .arg(size / 1048576)
                         .arg((SceneIO::kMaxFileBytes + 1) / 1048576);
        return false;
    }

    QJsonObject envelope;
    HeadVerdict verdict = HeadVerdict::Unknown;
    {
        QByteArray bytes;
        if (!AtomicFile::read(path, bytes, error))
            return false;
        // The record is judged as inspect() judges it, from the bytes already in memory.
        if (inspected.exists) {
            const auto byteAt = [&bytes](qint64 offset) {
                return offset >= 0 && offset < bytes.size() ? int(bytes.at(offset)) : -1;
            };
            inspected.fileSize = bytes.size();
            verdict = inspectHead(bytes.left(kHeadBytes), bytes.size(), byteAt, inspected);
        }
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        bytes = QByteArray();
        if (!doc.isObject()) {
            if (error)
                *error = QStringLiteral("恢复快照不是合法 JSON 对象");
            return false;
        }
        envelope = doc.object();
    }
    if (envelope.value(QStringLiteral("format")).toString() != kFormatName) {
        if (error)
            *error = QStringLiteral("恢复快照格式标识不匹配");
        return false;
    }
    const int version = snapshotVersion(envelope.value(QStringLiteral("version")));
    if (version > kFormatVersion) {
        if (error)
            *error = QStringLiteral("恢复快照版本 %1 高于当前支持的 %2")
                         .arg(version)
                         .arg(kFormatVersion);
        return false;
    }
    if (verdict == HeadVerdict::Unknown)
        inspectEnvelope(envelope, inspected);
    const QJsonObject sceneObject = envelope.value(QStringLiteral("scene")).toObject();
    const bool ok = SceneIO::fromJson(scene, sceneObject, error, nullptr, nullptr);
    if (ok && info)
        *info = inspected;
    return ok;
}

QList<RecoveryInfo> RecoveryStore::scan(const QString &dir)
{
    QList<RecoveryInfo> records;
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return records;

    // Names match case-sensitively, like the key that is cut out of them. A name whose key
    // sanitises to a missing file makes its store fall back to the legacy file, so records are
    // kept once per file actually described.
    const QStringList names =
        QDir(dir).entryList({kFilePrefix + QStringLiteral("*") + kFileSuffix, kLegacyFileName},
                            QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    QSet<QString> listedFiles;
    for (const QString &name : names) {
        QString key = kLegacyKey;
        if (name.startsWith(kFilePrefix) && name.endsWith(kFileSuffix)) {
            const qsizetype length = name.size() - kFilePrefix.size() - kFileSuffix.size();
            key = name.mid(kFilePrefix.size(), length);
        }
        const RecoveryInfo info = RecoveryStore(dir, key).inspect();
        if (!info.exists)
            continue;
        const QString canonical = QFileInfo(info.filePath).absoluteFilePath();
        if (listedFiles.contains(canonical))
            continue;
        listedFiles.insert(canonical);
        records.append(info);
    }
    std::sort(records.begin(), records.end(),
              [](const RecoveryInfo &a, const RecoveryInfo &b) { return b.savedAt < a.savedAt; });
    return records;
}

int RecoveryStore::countNodes(const QJsonArray &nodes)
{
    // An explicit stack of arrays still to count: the depth of the tree costs no call depth.
    int count = 0;
    QList<QJsonArray> pending{nodes};
    while (!pending.isEmpty()) {
        const QJsonArray array = pending.takeLast();
        for (const QJsonValue &element : array) {
            ++count;
            if (!element.isObject())
                continue;
            const QJsonValue children = element.toObject().value(QStringLiteral("children"));
            if (children.isArray())
                pending.append(children.toArray());
        }
    }
    return count;
}

} // namespace kr

#include "services/RecoveryStore.h"

#include "io/AtomicFile.h"
#include "io/SceneIO.h"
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

    const QList<std::pair<QString, QJsonValue>> members = {
        {QStringLiteral("format"), kFormatName},
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("savedAt"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("documentKey"), m_key},
        {QStringLiteral("appVersion"), QLatin1String(kVersion)},
        {QStringLiteral("scene"), SceneIO::toJson(scene)},
    };
    QByteArray bytes(1, '{');
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            bytes.append(',');
        bytes.append(compactMember(members[i].first, members[i].second));
    }
    bytes.append('}');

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
    if (!path.isEmpty())
        QFile::remove(path);
    if (m_key == kLegacyKey && !m_dir.isEmpty())
        QFile::remove(legacyPath(m_dir));
}

RecoveryInfo RecoveryStore::inspect() const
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
    // A snapshot holds one scene; a file larger than the largest readable scene file is not
    // one, and is not read into memory.
    if (info.fileSize > SceneIO::kMaxFileBytes)
        return info;

    QByteArray bytes;
    if (!AtomicFile::read(info.filePath, bytes))
        return info;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    bytes.clear();
    if (!doc.isObject())
        return info;
    const QJsonObject envelope = doc.object();
    if (envelope.value(QStringLiteral("format")).toString() != kFormatName)
        return info;
    if (snapshotVersion(envelope.value(QStringLiteral("version"))) > kFormatVersion)
        return info;
    const QJsonObject sceneObject = envelope.value(QStringLiteral("scene")).toObject();
    if (sceneObject.isEmpty() || !sceneObject.contains(QStringLiteral("nodes")))
        return info;

    info.valid = true;
    info.sourcePath = envelope.value(QStringLiteral("sourcePath")).toString();
    info.savedAt = QDateTime::fromString(envelope.value(QStringLiteral("savedAt")).toString(),
                                         Qt::ISODateWithMs);
    info.appVersion = envelope.value(QStringLiteral("appVersion")).toString();
    info.nodeCount = countNodes(sceneObject.value(QStringLiteral("nodes")).toArray());
    return info;
}

bool RecoveryStore::load(Scene &scene, RecoveryInfo *info, QString *error) const
{
    const RecoveryInfo inspected = inspect();
    const QString path = inspected.exists ? inspected.filePath : filePath();
    const qint64 size = QFileInfo(path).size();
    if (size > SceneIO::kMaxFileBytes) {
        if (error)
            *error = QStringLiteral("恢复快照过大（%1 MB，上限 %2 MB），已拒绝加载")
                         .arg(size / 1048576)
                         .arg((SceneIO::kMaxFileBytes + 1) / 1048576);
        return false;
    }

    QByteArray bytes;
    if (!AtomicFile::read(path, bytes, error))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    bytes.clear();
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("恢复快照不是合法 JSON 对象");
        return false;
    }
    const QJsonObject envelope = doc.object();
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
    const bool ok = SceneIO::fromJson(scene, envelope.value(QStringLiteral("scene")).toObject(),
                                      error, nullptr, nullptr);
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

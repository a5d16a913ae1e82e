/*
 * Resolves the application's storage locations, preferring the environment override to Qt's
 * standard paths. The config and data directories each test the override, while the history, log
 * and recovery paths hang off the data directory. Only ensureDir creates directories.
 */
#include "services/AppPaths.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace kr {

QString AppPaths::homeOverride()
{
    const QString value = qEnvironmentVariable("KORVANTIS_HOME").trimmed();
    if (value.isEmpty())
        return QString();
    // A relative value stays relative to the working directory; "/opt/kr/" becomes "/opt/kr",
    // giving "/opt/kr/config".
    return QDir::cleanPath(value);
}

bool AppPaths::hasHomeOverride()
{
    return !homeOverride().isEmpty();
}

QString AppPaths::configDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty())
        return home + QStringLiteral("/config");
    // Qt builds this from the organization and application names, so they must be set first.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString AppPaths::dataDir()
{
    const QString home = homeOverride();
    if (!home.isEmpty())
        return home + QStringLiteral("/data");
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

namespace {
QString underDataDir(const char *name)
{
    const QString dir = AppPaths::dataDir();
    // Joining onto an empty directory would give "/recovery" at the file system root.
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(name);
}
} // namespace

QString AppPaths::historyFile()
{
    return underDataDir("history.jsonl");
}

QString AppPaths::logFile()
{
    return underDataDir("korvantis.log");
}

QString AppPaths::recoveryDir()
{
    return underDataDir("recovery");
}

bool AppPaths::ensureDir(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("路径为空");
        return false;
    }
    if (!QDir().mkpath(path) || !QDir(path).exists()) {
        if (error)
            *error = QStringLiteral("无法创建目录：%1").arg(path);
        return false;
    }
    return true;
}

void AppPaths::useSettingsInConfigDir()
{
    // Both settings reach only QSettings objects constructed later, so this must run before those.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QString dir = configDir();
    if (!dir.isEmpty())
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

} // namespace kr

/*
 * Each accessor maps one fixed "group/name" key to a typed value in a single QSettings object that
 * the store creates in its constructor and deletes in its destructor. Getters look the key up on
 * every call and convert the stored variant, so the class holds no second copy that could go
 * stale. The two integer settings pass through a shared clamp in both directions, which keeps a
 * value edited by hand in the file within range.
 */
#include "services/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace kr {

namespace {
// The part before the slash becomes the INI section. Renaming a key orphans what users have stored
// under the old name, and its getter falls back to the default.
const QString kWindowGeometry = QStringLiteral("window/geometry");
const QString kWindowState = QStringLiteral("window/state");
const QString kLastDir = QStringLiteral("files/lastDir");
const QString kRecent = QStringLiteral("files/recent");
const QString kAutosaveEnabled = QStringLiteral("recovery/autosaveEnabled");
const QString kAutosaveInterval = QStringLiteral("recovery/autosaveInterval");
const QString kCrashRecovery = QStringLiteral("recovery/crashRecovery");
const QString kReduceMotion = QStringLiteral("ui/reduceMotion");
const QString kShowWelcome = QStringLiteral("ui/showWelcome");
const QString kTutorialSeen = QStringLiteral("tutorial/seen");
const QString kTutorialStep = QStringLiteral("tutorial/step");

// For example, 10 becomes 30 and 7200 becomes 3600.
int clampAutosave(int seconds)
{
    return std::clamp(seconds, SettingsStore::kMinAutosaveSeconds,
                      SettingsStore::kMaxAutosaveSeconds);
}

int clampStep(int step)
{
    return std::clamp(step, 0, SettingsStore::kMaxTutorialStep);
}
} // namespace

// QSettings takes its location from the application's organization and application names, so these
// must be set before a store is built this way.
SettingsStore::SettingsStore() : m_settings(new QSettings()) {}

SettingsStore::SettingsStore(const QString &iniPath)
{
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    m_settings = new QSettings(iniPath, QSettings::IniFormat);
}

SettingsStore::~SettingsStore()
{
    // The QSettings destructor writes out changes that are still pending.
    delete m_settings;
}

QString SettingsStore::filePath() const
{
    return m_settings ? m_settings->fileName() : QString();
}

void SettingsStore::resetToDefaults()
{
    m_settings->clear();
    m_settings->sync();
}

QByteArray SettingsStore::windowGeometry() const
{
    // Without a stored value the variant is invalid and converts to an empty array.
    return m_settings->value(kWindowGeometry).toByteArray();
}

void SettingsStore::setWindowGeometry(const QByteArray &bytes)
{
    m_settings->setValue(kWindowGeometry, bytes);
}

QByteArray SettingsStore::windowState() const
{
    return m_settings->value(kWindowState).toByteArray();
}

void SettingsStore::setWindowState(const QByteArray &bytes)
{
    m_settings->setValue(kWindowState, bytes);
}

QString SettingsStore::lastDirectory() const
{
    const QString dir = m_settings->value(kLastDir).toString();
    // The fallback is computed on reading and never stored.
    return dir.isEmpty() ? QDir::homePath() : dir;
}

void SettingsStore::setLastDirectory(const QString &dir)
{
    if (dir.isEmpty())
        return;
    m_settings->setValue(kLastDir, dir);
}

QStringList SettingsStore::recentFiles() const
{
    // A list of one path may come back from the INI file as a plain string; toStringList() turns
    // it into a one-element list again.
    return m_settings->value(kRecent).toStringList();
}

void SettingsStore::setRecentFiles(const QStringList &paths)
{
    m_settings->setValue(kRecent, paths);
}

bool SettingsStore::autosaveEnabled() const
{
    return m_settings->value(kAutosaveEnabled, true).toBool();
}

void SettingsStore::setAutosaveEnabled(bool enabled)
{
    m_settings->setValue(kAutosaveEnabled, enabled);
}

int SettingsStore::autosaveIntervalSeconds() const
{
    // The default of 120 applies only when the key is absent. Stored text that is not a number
    // converts to 0 and is then clamped to 30.
    return clampAutosave(m_settings->value(kAutosaveInterval, kDefaultAutosaveSeconds).toInt());
}

void SettingsStore::setAutosaveIntervalSeconds(int seconds)
{
    m_settings->setValue(kAutosaveInterval, clampAutosave(seconds));
}

bool SettingsStore::recoveryEnabled() const
{
    return m_settings->value(kCrashRecovery, true).toBool();
}

void SettingsStore::setRecoveryEnabled(bool enabled)
{
    m_settings->setValue(kCrashRecovery, enabled);
}

bool SettingsStore::reduceMotion() const
{
    return m_settings->value(kReduceMotion, false).toBool();
}

void SettingsStore::setReduceMotion(bool enabled)
{
    m_settings->setValue(kReduceMotion, enabled);
}

bool SettingsStore::showWelcome() const
{
    return m_settings->value(kShowWelcome, true).toBool();
}

void SettingsStore::setShowWelcome(bool show)
{
    m_settings->setValue(kShowWelcome, show);
}

bool SettingsStore::tutorialSeen() const
{
    return m_settings->value(kTutorialSeen, false).toBool();
}

void SettingsStore::setTutorialSeen(bool seen)
{
    m_settings->setValue(kTutorialSeen, seen);
}

int SettingsStore::tutorialStep() const
{
    // The upper bound is wider than the tutorial itself, so a stored 50 is returned as it is;
    // Tutorial::setIndex() limits it to the real steps.
    return clampStep(m_settings->value(kTutorialStep, 0).toInt());
}

void SettingsStore::setTutorialStep(int step)
{
    m_settings->setValue(kTutorialStep, clampStep(step));
}

} // namespace kr

// Typed front of the user's persistent settings (INI through QSettings). Every key has a
// default and, where numeric, a clamp applied both when read and when written. Setters
// write through immediately.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSettings;

namespace kr {

class SettingsStore
{
public:
    // Korvantis/Korvantis.ini under the configured INI user path (set up by main).
    SettingsStore();
    // Exactly the INI file at `iniPath`; its directory is created.
    explicit SettingsStore(const QString &iniPath);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static constexpr int kMinAutosaveSeconds = 30;
    static constexpr int kMaxAutosaveSeconds = 3600;
    static constexpr int kDefaultAutosaveSeconds = 120;
    static constexpr int kMaxTutorialStep = 99;

    QString filePath() const;
    // Clears every key, so each accessor answers its default again.
    void resetToDefaults();

    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray &bytes);
    QByteArray windowState() const;
    void setWindowState(const QByteArray &bytes);

    // The home directory when nothing (or an empty string) is stored; empty input is ignored.
    QString lastDirectory() const;
    void setLastDirectory(const QString &dir);
    QStringList recentFiles() const;
    void setRecentFiles(const QStringList &paths);

    bool autosaveEnabled() const;
    void setAutosaveEnabled(bool enabled);
    // Clamped to 30 ... 3600 seconds.
    int autosaveIntervalSeconds() const;
    void setAutosaveIntervalSeconds(int seconds);
    bool recoveryEnabled() const;
    void setRecoveryEnabled(bool enabled);

    bool reduceMotion() const;
    void setReduceMotion(bool enabled);
    bool showWelcome() const;
    void setShowWelcome(bool show);
    bool tutorialSeen() const;
    void setTutorialSeen(bool seen);
    // Clamped to 0 ... 99.
    int tutorialStep() const;
    void setTutorialStep(int step);

private:
    QSettings *m_settings = nullptr;
};

} // namespace kr

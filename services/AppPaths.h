// Where Korvantis keeps its configuration, log, run history and recovery snapshots.
// Every function recomputes its answer from the environment: setting KORVANTIS_HOME moves all
// of them under one directory (portable or isolated runs).
#pragma once

#include <QString>

namespace kr {

class AppPaths
{
public:
    // KORVANTIS_HOME trimmed and cleaned; empty when unset or blank.
    static QString homeOverride();
    static bool hasHomeOverride();

    static QString configDir();
    static QString dataDir();
    // Settings are INI files in configDir() (when there is one): call once the home is fixed.
    static void useSettingsInConfigDir();
    // The next three are empty when dataDir() is empty.
    static QString historyFile();
    static QString logFile();
    static QString recoveryDir();

    // Creates `path` with all parents. Errors: "路径为空", "无法创建目录：%1".
    static bool ensureDir(const QString &path, QString *error = nullptr);
};

} // namespace kr

/*
 * Checks how the home override steers the application paths, how the settings store clamps and
 * persists its values, and how the recent-files list orders and prunes entries. The tests share
 * one temporary directory and one INI path, so init deletes the INI file and notes the environment
 * variable before every test or data row, and cleanup puts the variable back. Where a clamp could
 * sit in the setter or in the getter, the tests reach past the store with a plain QSettings on the
 * same file to tell the two apart. Persistence is checked by opening a second store on that file.
 */
#include "services/AppPaths.h"
#include "services/RecentFiles.h"
#include "services/SettingsStore.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace kr;

class TestPathsSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void homeOverrideIsTrimmedAndCleaned_data();
    void homeOverrideIsTrimmedAndCleaned();
    void pathsFollowTheOverride();
    void ensureDirReportsErrors();

    void autosaveIntervalClamps_data();
    void autosaveIntervalClamps();
    void tutorialStepClamps_data();
    void tutorialStepClamps();
    void defaultsAndLastDirectory();
    void valuesPersistAcrossStores();
    void resetToDefaults();

    void recentFilesRules();
    void recentFilesSetPaths();

private:
    QTemporaryDir m_dir;
    // Null means the variable was not set at all, which cleanup tells apart from set but empty.
    QByteArray m_savedHome;
    // The two folder levels do not exist at first; defaultsAndLastDirectory relies on the store's
    // constructor to create them.
    QString iniPath() const { return m_dir.filePath("cfg/sub/test.ini"); }
};

void TestPathsSettings::init()
{
    m_savedHome = qgetenv("KORVANTIS_HOME");
    // The temporary directory outlives each test, so without this a value stored by one data row
    // would be read by the next.
    QFile::remove(iniPath());
}

void TestPathsSettings::cleanup()
{
    // qgetenv gives a null array for an unset variable and a non-null empty one for a variable set
    // to nothing, so isNull is the right test here and isEmpty would mix the two.
    if (m_savedHome.isNull())
        qunsetenv("KORVANTIS_HOME");
    else
        qputenv("KORVANTIS_HOME", m_savedHome);
}

void TestPathsSettings::homeOverrideIsTrimmedAndCleaned_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    // Trimming leaves /tmp/x/../y, and cleaning then cancels x against the dot-dot, giving /tmp/y.
    QTest::newRow("blanks and dot-dot") << QByteArray("  /tmp/x/../y  ") << "/tmp/y";
    QTest::newRow("trailing slash") << QByteArray("/tmp/k/") << "/tmp/k";
    // A value of blanks trims to nothing and counts as no override, so hasHomeOverride has to be
    // false.
    QTest::newRow("blank") << QByteArray("   ") << "";
    QTest::newRow("empty") << QByteArray("") << "";
}

void TestPathsSettings::homeOverrideIsTrimmedAndCleaned()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    qputenv("KORVANTIS_HOME", value);
    QCOMPARE(AppPaths::homeOverride(), expected);
    QCOMPARE(AppPaths::hasHomeOverride(), !expected.isEmpty());
}

void TestPathsSettings::pathsFollowTheOverride()
{
    qputenv("KORVANTIS_HOME", " /tmp/x/../y ");
    QCOMPARE(AppPaths::configDir(), QStringLiteral("/tmp/y/config"));
    QCOMPARE(AppPaths::dataDir(), QStringLiteral("/tmp/y/data"));
    QCOMPARE(AppPaths::logFile(), QStringLiteral("/tmp/y/data/korvantis.log"));
    QCOMPARE(AppPaths::historyFile(), QStringLiteral("/tmp/y/data/history.jsonl"));
    QCOMPARE(AppPaths::recoveryDir(), QStringLiteral("/tmp/y/data/recovery"));

    qunsetenv("KORVANTIS_HOME");
    QVERIFY(!AppPaths::hasHomeOverride());
    // The fallback location depends on the platform and user, so it is only required to be
    // non-empty and outside the old override.
    QVERIFY(!AppPaths::dataDir().startsWith("/tmp/y"));
    QVERIFY(!AppPaths::dataDir().isEmpty());
}

void TestPathsSettings::ensureDirReportsErrors()
{
    QString error;
    QVERIFY(!AppPaths::ensureDir(QString(), &error));
    QCOMPARE(error, QStringLiteral("路径为空"));

    const QString nested = m_dir.filePath("a/b/c");
    QVERIFY(AppPaths::ensureDir(nested, &error));
    QVERIFY(QDir(nested).exists());

    // A regular file blocks the directory.
    QFile blocker(m_dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = m_dir.filePath("blocker/sub");
    // A parent component is a regular file, so creation fails, and the message names the full path
    // that was asked for.
    QVERIFY(!AppPaths::ensureDir(blocked, &error));
    QCOMPARE(error, QStringLiteral("无法创建目录：%1").arg(blocked));
}

void TestPathsSettings::autosaveIntervalClamps_data()
{
    // A QVariant column lets the rows hold both integers and the text that is no number.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("10") << QVariant(10) << 30;
    QTest::newRow("3600") << QVariant(3600) << 3600;
    QTest::newRow("5000") << QVariant(5000) << 3600;
    // Unreadable text ends at the lower limit of 30, not at the default of 120 that an absent key
    // gives.
    QTest::newRow("non-numeric") << QVariant(QStringLiteral("soon")) << 30;
    QTest::newRow("200") << QVariant(200) << 200;
}

void TestPathsSettings::autosaveIntervalClamps()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    {
        // Written behind the store's back, so the clamp on reading is what is tested.
        QSettings raw(iniPath(), QSettings::IniFormat);
        // The enclosing block destroys this QSettings, which writes the value out before the store
        // opens the file.
        raw.setValue("recovery/autosaveInterval", stored);
    }
    SettingsStore store(iniPath());
    QCOMPARE(store.autosaveIntervalSeconds(), expected);
    // Only integer rows can go through the setter. For 10 the file must then hold 30, and for 5000
    // it must hold 3600, read raw so that the getter's clamp cannot hide a missing one in the
    // setter.
    if (stored.typeId() == QMetaType::Int) {
        store.setAutosaveIntervalSeconds(stored.toInt());
        QSettings raw(iniPath(), QSettings::IniFormat);
        QCOMPARE(raw.value("recovery/autosaveInterval").toInt(), expected);
    }
}

void TestPathsSettings::tutorialStepClamps_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("-5") << -5 << 0;
    QTest::newRow("150") << 150 << 99;
    QTest::newRow("7") << 7 << 7;
}

void TestPathsSettings::tutorialStepClamps()
{
    QFETCH(int, stored);
    QFETCH(int, expected);
    SettingsStore store(iniPath());
    store.setTutorialStep(stored);
    QCOMPARE(store.tutorialStep(), expected);
    {
        QSettings raw(iniPath(), QSettings::IniFormat);
        // Puts the unclamped number back into the file, so that the second store has to clamp
        // while reading: -5 becomes 0 and 150 becomes 99.
        raw.setValue("tutorial/step", stored);
    }
    SettingsStore reread(iniPath());
    QCOMPARE(reread.tutorialStep(), expected);
}

void TestPathsSettings::defaultsAndLastDirectory()
{
    SettingsStore store(iniPath());
    QVERIFY(QFileInfo(iniPath()).absoluteDir().exists());
    QCOMPARE(store.filePath(), iniPath());
    QCOMPARE(store.lastDirectory(), QDir::homePath());
    QVERIFY(store.windowGeometry().isEmpty());
    QVERIFY(store.windowState().isEmpty());
    QVERIFY(store.recentFiles().isEmpty());
    QCOMPARE(store.autosaveEnabled(), true);
    QCOMPARE(store.autosaveIntervalSeconds(), 120);
    QCOMPARE(store.recoveryEnabled(), true);
    QCOMPARE(store.reduceMotion(), false);
    QCOMPARE(store.showWelcome(), true);
    QCOMPARE(store.tutorialSeen(), false);
    QCOMPARE(store.tutorialStep(), 0);

    store.setLastDirectory("/srv/models");
    // An empty path is ignored and does not clear the remembered directory.
    store.setLastDirectory(QString());
    QCOMPARE(store.lastDirectory(), QStringLiteral("/srv/models"));
}

void TestPathsSettings::valuesPersistAcrossStores()
{
    {
        SettingsStore store(iniPath());
        // The explicit length of 6 keeps the zero byte and what follows it; without it the array
        // would end after two bytes.
        store.setWindowGeometry(QByteArray("\x01\x02\x00geo", 6));
        store.setWindowState(QByteArray("state"));
        store.setRecentFiles({"/a.json", "/b.json"});
        store.setAutosaveEnabled(false);
        store.setRecoveryEnabled(false);
        store.setReduceMotion(true);
        store.setShowWelcome(false);
        store.setTutorialSeen(true);
    }
    // The first store is gone by now, so these values come from what it saved.
    SettingsStore store(iniPath());
    QCOMPARE(store.windowGeometry(), QByteArray("\x01\x02\x00geo", 6));
    QCOMPARE(store.windowState(), QByteArray("state"));
    QCOMPARE(store.recentFiles(), QStringList({"/a.json", "/b.json"}));
    QCOMPARE(store.autosaveEnabled(), false);
    QCOMPARE(store.recoveryEnabled(), false);
    QCOMPARE(store.reduceMotion(), true);
    QCOMPARE(store.showWelcome(), false);
    QCOMPARE(store.tutorialSeen(), true);
}

void TestPathsSettings::resetToDefaults()
{
    SettingsStore store(iniPath());
    store.setRecentFiles({"/a.json"});
    store.setAutosaveIntervalSeconds(600);
    store.setTutorialStep(5);
    store.setShowWelcome(false);
    store.setLastDirectory("/srv");
    store.resetToDefaults();
    QVERIFY(store.recentFiles().isEmpty());
    QCOMPARE(store.autosaveIntervalSeconds(), 120);
    QCOMPARE(store.tutorialStep(), 0);
    QCOMPARE(store.showWelcome(), true);
    QCOMPARE(store.lastDirectory(), QDir::homePath());
    SettingsStore reread(iniPath());
    QCOMPARE(reread.autosaveIntervalSeconds(), 120);
}

void TestPathsSettings::recentFilesRules()
{
    QCOMPARE(RecentFiles(0).capacity(), 1);
    QCOMPARE(RecentFiles(-3).capacity(), 1);

    RecentFiles recent(8);
    recent.add("/m/a.json");
    recent.add("/m/b.json");
    // Adding a known path moves it to the front instead of listing it twice.
    recent.add("/m/a.json");
    QCOMPARE(recent.paths(), QStringList({"/m/a.json", "/m/b.json"}));

    recent.add(QString());
    QCOMPARE(recent.paths().size(), 2);

    // Relative paths become absolute and cleaned; dir/./x and dir/x are one entry.
    recent.add("rel/./x.json");
    const QString absolute = QDir::cleanPath(QDir::currentPath() + "/rel/x.json");
    QCOMPARE(recent.paths().first(), absolute);
    recent.add("rel/x.json");
    QCOMPARE(recent.paths().count(absolute), 1);
    QCOMPARE(recent.paths().size(), 3);

    // Case differs: a different entry.
    recent.add("/m/A.json");
    QCOMPARE(recent.paths().size(), 4);

    // The argument is normalized before the lookup, so the dot step still finds /m/b.json.
    recent.remove("/m/./b.json");
    QVERIFY(!recent.paths().contains("/m/b.json"));

    RecentFiles small(2);
    small.add("/1");
    small.add("/2");
    small.add("/3");
    // With a capacity of 2, the third path pushes out the oldest, /1.
    QCOMPARE(small.paths(), QStringList({"/3", "/2"}));
    QCOMPARE(RecentFiles::normalize(QString()), QString());
}

void TestPathsSettings::recentFilesSetPaths()
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("/p/%1.json").arg(i);
    RecentFiles recent(8);
    recent.setPaths(twelve);
    // The given order is kept and the tail is cut, so /p/0.json to /p/7.json stay.
    QCOMPARE(recent.paths(), twelve.mid(0, 8));

    // Replaces the whole list. Of six inputs, the empty one is dropped, /p/./a repeats /p/a once
    // cleaned, and the second /p/b is a duplicate, which leaves three in order of first
    // appearance.
    recent.setPaths({"/p/a", "/p/b", "/p/./a", "", "/p/c", "/p/b"});
    QCOMPARE(recent.paths(), QStringList({"/p/a", "/p/b", "/p/c"}));
}

QTEST_GUILESS_MAIN(TestPathsSettings)
#include "tst_paths_settings.moc"

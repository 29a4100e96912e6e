/*
 * Checks where settings are looked for and which source wins: the environment, then the user's
 * file, then the system's file, then the compiled default. The first test works with the folders
 * QSettings finds by itself and reads one setting back from the user's file there. The table test
 * then puts three settings through the same combinations of sources, with SettingsRig supplying
 * the file paths and the environment. Both look at the origin text as well as the value, since
 * that text tells a user where a value came from.
 */
#include "link/settings.h"
#include "settingsrig.h"

#include <QtTest>

using namespace brennholt;
using namespace testsupport;

namespace {

// Finds a setting by the key that a data row carries as text. The result is null for a key not in
// this list, and both callers use it without a check, so a setting added to the table must be
// added here too.
const Setting *settingNamed(const QString &key)
{
    for (const Setting *setting : {&UpdateServiceBaseSetting, &ExtraCaCertsSetting, &DiscoverySearchCodeSetting}) {
        if (key == QLatin1String(setting->key))
            return setting;
    }
    return nullptr;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Has to stay the first slot: Qt Test runs the slots in the order they are declared.
    void filesWhereTheUserLooks();
    void valueInForce_data();
    void valueInForce();
};

// Before anything else of this run touches QSettings, which fixes its folders
// at first use.
void TestSettings::filesWhereTheUserLooks()
{
    // A value inherited from the shell would win over the file written below, and the test would
    // not read HOME-1 back.
    qunsetenv("BRENNHOLT_DISCOVERY_SEARCH_CODE");
#ifdef Q_OS_WIN
    // Qt asks the system for the known folders: the variables name them, and
    // do not move them, so the user's own file is looked at, not replaced.
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString programData = qEnvironmentVariable("ProgramData");
    QVERIFY(!appData.isEmpty() && !programData.isEmpty());
    const QStringList files = SettingsFiles();
    QCOMPARE(files.size(), 2);
    // Both sides are brought to one spelling, since the variable and Qt may use different slashes
    // for the same path.
    QCOMPARE(QDir::toNativeSeparators(files.at(0)),
             QDir::toNativeSeparators(QDir::cleanPath(appData + QStringLiteral("/Brennholt/brennholt.ini"))));
    QCOMPARE(QDir::toNativeSeparators(files.at(1)),
             QDir::toNativeSeparators(QDir::cleanPath(programData + QStringLiteral("/Brennholt/brennholt.ini"))));
    const QString userFile = files.at(0);
    // Shown whole, as Windows writes paths: no "~" there.
    QCOMPARE(ShownUserSettingsFile(), QDir::toNativeSeparators(userFile));
    // The paths have been checked by now; what is skipped is writing the file and reading it back.
    if (QFileInfo::exists(userFile))
        QSKIP("the user's settings file exists: not replaced by a test");
    const QString folder = QFileInfo(userFile).path();
    // Noted before the file is written, so that the cleanup removes the folder only if this test
    // brought it into being.
    const bool hadFolder = QFileInfo::exists(folder);
    // A failed QVERIFY or QCOMPARE returns from the function at once, so the cleanup is tied to
    // the scope and not placed at the end.
    auto remove = qScopeGuard([&] {
        QFile::remove(userFile);
        if (!hadFolder)
            QDir().rmdir(folder);
    });
#else
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is kept apart and put back the same way.
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    // Runs on an early return as well. Being declared after the temporary folder, it is destroyed
    // first, so HOME no longer names that folder when it is deleted.
    auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    // When set, this variable takes precedence over HOME/.config, and the user's file would be
    // looked for outside the temporary folder.
    qunsetenv("XDG_CONFIG_HOME");

    const QString userFile = home.filePath(QStringLiteral(".config/Brennholt/brennholt.conf"));
    QCOMPARE(SettingsFiles(), (QStringList{userFile, QStringLiteral("/etc/xdg/Brennholt/brennholt.conf")}));
    QCOMPARE(ShownUserSettingsFile(), QStringLiteral("~/.config/Brennholt/brennholt.conf"));
#endif
    // A file as a user writes it, without a section.
    QVERIFY(SettingsRig::write(userFile, "DiscoverySearchCode=HOME-1\n"));
    // The origin must name the key and the full path of the file, not the shortened "~" form meant
    // for display.
    const SettingValue code = ReadSetting(DiscoverySearchCodeSetting);
    QCOMPARE(code.value, QStringLiteral("HOME-1"));
    QCOMPARE(code.origin, QStringLiteral("DiscoverySearchCode in ") + userFile);
}

void TestSettings::valueInForce_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("userFile");   // the file's whole text; empty: no file
    QTest::addColumn<QByteArray>("systemFile"); // the same
    QTest::addColumn<bool>("environmentSet");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("from"); // "user", "system", "environment" or "default"

    struct Values {
        const char *key;
        QByteArray user, system, environment; // three values that can be told apart
    };
    const Values all[] = {
        {"UpdateServiceBase", "https://127.0.0.1:4443/user/", "https://127.0.0.1:4443/system/",
         "https://127.0.0.1:4443/environment/"},
        {"ExtraCaCerts", "/home/u/user-ca.pem", "/etc/ssl/system-ca.pem", "/tmp/environment-ca.pem"},
        {"DiscoverySearchCode", "USER-1", "SYST-2", "ENVI-3"},
    };
    // Each setting gets the same ten rows, 30 in all, and three rows on quoting and commas follow
    // for ExtraCaCerts alone.
    for (const Values &v : all) {
        const QString key = QLatin1String(v.key);
        const Setting *setting = settingNamed(key);
        // Holds no line end, so a row can add a value or leave it out: line + '\n' is
        // "DiscoverySearchCode=\n", a key that is present but empty.
        const QByteArray line = QByteArray(v.key) + '=';
        // Taken from the setting itself, so a changed default needs no change in these rows.
        const QString fallback = QString::fromUtf8(setting->fallback);
        QTest::addRow("%s: set nowhere", v.key) << key << QByteArray() << QByteArray() << false << QByteArray()
                                                << fallback << "default";
        QTest::addRow("%s: user file", v.key) << key << line + v.user + '\n' << QByteArray() << false << QByteArray()
                                              << QString::fromUtf8(v.user) << "user";
        QTest::addRow("%s: system file", v.key) << key << QByteArray() << line + v.system + '\n' << false
                                                << QByteArray() << QString::fromUtf8(v.system) << "system";
        QTest::addRow("%s: user file over system file", v.key)
            << key << line + v.user + '\n' << line + v.system + '\n' << false << QByteArray()
            << QString::fromUtf8(v.user) << "user";
        // All three sources are set to different values here, so the value read shows which of
        // them won.
        QTest::addRow("%s: environment over both files", v.key)
            << key << line + v.user + '\n' << line + v.system + '\n' << true << v.environment
            << QString::fromUtf8(v.environment) << "environment";
        QTest::addRow("%s: environment alone", v.key) << key << QByteArray() << QByteArray() << true << v.environment
                                                      << QString::fromUtf8(v.environment) << "environment";
        // Empty counts as not set, in the environment and in a file.
        QTest::addRow("%s: empty environment", v.key) << key << line + v.user + '\n' << QByteArray() << true
                                                      << QByteArray() << QString::fromUtf8(v.user) << "user";
        QTest::addRow("%s: empty in the user file", v.key)
            << key << line + '\n' << line + v.system + '\n' << false << QByteArray() << QString::fromUtf8(v.system)
            << "system";
        QTest::addRow("%s: in the General section", v.key)
            << key << "[General]\n" + line + v.user + '\n' << QByteArray() << false << QByteArray()
            << QString::fromUtf8(v.user) << "user";
        // Another section is another key.
        QTest::addRow("%s: in another section", v.key)
            << key << "[Other]\n" + line + v.user + '\n' << QByteArray() << false << QByteArray() << fallback
            << "default";
    }
    // Unquoted, a comma makes a list of the text; it is read back whole.
    QTest::newRow("ExtraCaCerts: a comma in the file")
        << "ExtraCaCerts" << QByteArray("ExtraCaCerts=/srv/ca,2.pem\n") << QByteArray() << false << QByteArray()
        << "/srv/ca,2.pem" << "user";
    // Unquoted, a semicolon starts a comment.
    QTest::newRow("ExtraCaCerts: a semicolon, quoted")
        << "ExtraCaCerts" << QByteArray("ExtraCaCerts=\"/srv/ca;2.pem\"\n") << QByteArray() << false << QByteArray()
        << "/srv/ca;2.pem" << "user";
    // The quotes belong to the file's syntax and must not reach the value, while the space between
    // them must.
    QTest::newRow("ExtraCaCerts: quoted") << "ExtraCaCerts" << QByteArray("ExtraCaCerts=\"/srv/my ca.pem\"\n")
                                          << QByteArray() << false << QByteArray() << "/srv/my ca.pem" << "user";
}

void TestSettings::valueInForce()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, userFile);
    QFETCH(QByteArray, systemFile);
    QFETCH(bool, environmentSet);
    QFETCH(QByteArray, environment);
    QFETCH(QString, value);
    QFETCH(QString, from);

    const Setting &setting = *settingNamed(key);
    SettingsRig rig;
    // Empty text means that no file is written. A file with an empty value is another case: its
    // text, such as "ExtraCaCerts=\n", is not empty, so it is written.
    if (!userFile.isEmpty())
        QVERIFY(SettingsRig::write(rig.userFile(), userFile));
    if (!systemFile.isEmpty())
        QVERIFY(SettingsRig::write(rig.systemFile(), systemFile));
    // The flag is kept apart from the value because an empty variable can still be set: the "empty
    // environment" row passes true with no text and expects the user's file to win.
    if (environmentSet)
        rig.setEnvironment(setting.environment, environment);

    const SettingValue read = ReadSetting(setting);
    QCOMPARE(read.value, value);
    if (from == QLatin1String("environment")) {
        QCOMPARE(read.source, SettingSource::Environment);
        QCOMPARE(read.origin, QString::fromLatin1(setting.environment));
    } else if (from == QLatin1String("default")) {
        QCOMPARE(read.source, SettingSource::Default);
        QCOMPARE(read.origin, QStringLiteral("the compiled default"));
    } else {
        // The source says File for both files, so only the path in the origin shows whether the
        // user's or the system's was read. For USER-1 it is "DiscoverySearchCode in " followed by
        // the rig's user file.
        QCOMPARE(read.source, SettingSource::File);
        QCOMPARE(read.origin, key + QStringLiteral(" in ") + (from == QLatin1String("user") ? rig.userFile()
                                                                                         : rig.systemFile()));
    }
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

#pragma once

#include <QString>
#include <QStringList>

// The program's three settings. Each is read, in this order, from its
// environment variable, the user's settings file, the system's settings file
// (both QSettings INI files, "Brennholt/brennholt.conf" below
// ~/.config and /etc/xdg), and else is the default compiled in. An empty
// value counts as not set. The front ends and the core read them here and
// nowhere else.
namespace brennholt {

struct Setting {
    const char *key;         // in the settings file
    const char *environment; // the variable that overrides the files
    const char *fallback;    // compiled in
};

inline constexpr Setting UpdateServiceBaseSetting{"UpdateServiceBase", "BRENNHOLT_UPDATE_SERVICE_BASE",
                                                  BRENNHOLT_DEFAULT_UPDATE_SERVICE_BASE};
inline constexpr Setting ExtraCaCertsSetting{"ExtraCaCerts", "BRENNHOLT_EXTRA_CA_CERTS", ""};
inline constexpr Setting DiscoverySearchCodeSetting{"DiscoverySearchCode", "BRENNHOLT_DISCOVERY_SEARCH_CODE",
                                                    BRENNHOLT_DEFAULT_DISCOVERY_SEARCH_CODE};

enum class SettingSource { Default, File, Environment };

// A setting's value in force and where it came from.
struct SettingValue {
    QString value; // empty: set nowhere, and no default
    SettingSource source = SettingSource::Default;
    // For messages: "BRENNHOLT_UPDATE_SERVICE_BASE", "UpdateServiceBase in
    // /home/u/.config/Brennholt/brennholt.conf", "the compiled default".
    QString origin{};
    QString file{}; // SettingSource::File: the settings file it came from
};

SettingValue ReadSetting(const Setting &setting);

// The settings files read, the user's first, then the system's.
QStringList SettingsFiles();

// How a message names the user's settings file: the home folder as "~" on
// Unix, the whole native path on Windows.
QString ShownUserSettingsFile();

} // namespace brennholt

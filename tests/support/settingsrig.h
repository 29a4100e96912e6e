#pragma once

// The settings of a test: both settings files in folders of its own (so that
// the machine's files count for nothing), written as a person would write
// them, and the environment variables it sets restored when it ends. The
// files' names are the program's own (SettingsFiles()), in the rig's folders:
// "brennholt.conf" on Linux, "brennholt.ini" on Windows.

#include "link/settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class SettingsRig {
public:
    // Every variable of a setting starts unset.
    SettingsRig()
    {
        // A folder of its own each time: QSettings keeps what it read of a
        // file and may miss a rewrite of the same size within its time stamp.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, m_user.path());
            QSettings::setPath(format, QSettings::SystemScope, m_system.path());
        }
        for (const char *name :
             {"BRENNHOLT_UPDATE_SERVICE_BASE", "BRENNHOLT_EXTRA_CA_CERTS", "BRENNHOLT_DISCOVERY_SEARCH_CODE"})
            unsetEnvironment(name);
    }
    ~SettingsRig()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->wasSet)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }
    SettingsRig(const SettingsRig &) = delete;
    SettingsRig &operator=(const SettingsRig &) = delete;

    QString userFile() const { return brennholt::SettingsFiles().at(0); }
    QString systemFile() const { return brennholt::SettingsFiles().at(1); }

    // The whole text of a settings file.
    static bool write(const QString &file, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
    }

    void setEnvironment(const char *name, const QByteArray &value)
    {
        save(name);
        qputenv(name, value);
    }
    void unsetEnvironment(const char *name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    struct Saved {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    void save(const char *name) { m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)}); }

    QTemporaryDir m_user;
    QTemporaryDir m_system;
    QList<Saved> m_saved;
};

} // namespace testsupport

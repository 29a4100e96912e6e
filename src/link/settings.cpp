#include "settings.h"

#include "error.h"
#include "readfile.h"

#include <QDir>
#include <QSettings>
#include <QVariant>

namespace brennholt {

namespace {

const QString Organisation = QStringLiteral("Brennholt");
const QString Application = QStringLiteral("brennholt");

// Each file on its own, so that a value can name the file it came from.
constexpr QSettings::Scope Scopes[] = {QSettings::UserScope, QSettings::SystemScope};

// INI text in "brennholt.conf": the native format on Unix (IniFormat would
// name the file "brennholt.ini"); the registry is no place for it elsewhere.
#ifdef Q_OS_UNIX
constexpr QSettings::Format Format = QSettings::NativeFormat;
#else
constexpr QSettings::Format Format = QSettings::IniFormat;
#endif

// A settings file is a few lines; a FIFO or a device there is refused, not waited on.
constexpr qint64 MaxSettingsFileSize = 1 << 20;

// The file of a scope, named without reading it: QSettings reads its file
// as it is made, and a FIFO there would hang it. No file of the probe's name
// exists, so nothing is read to learn the folder and the suffix.
QString settingsFile(QSettings::Scope scope)
{
    static const QString probe = QStringLiteral(".brennholt-settings-path");
    QString name = QSettings(Format, scope, Organisation, probe).fileName();
    return name.replace(name.lastIndexOf(probe), probe.size(), Application);
}

QString fileText(const QVariant &value)
{
    // An unquoted value with a comma reads as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

SettingValue ReadSetting(const Setting &setting)
{
    const QString fromEnvironment = qEnvironmentVariable(setting.environment);
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment, SettingSource::Environment, QString::fromLatin1(setting.environment)};
    const QString key = QString::fromLatin1(setting.key);
    for (const QSettings::Scope scope : Scopes) {
        const QString path = settingsFile(scope);
        const std::optional<QString> problem = RegularFileProblem(path, MaxSettingsFileSize);
        if (!problem)
            continue;
        if (!problem->isEmpty())
            throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot read the settings: %1"), *problem), ErrorKind::Usage);
        const QSettings file(path, Format);
        const QString value = fileText(file.value(key));
        if (!value.isEmpty())
            return {value, SettingSource::File, QStringLiteral("%1 in %2").arg(key, file.fileName()), file.fileName()};
    }
    return {QString::fromUtf8(setting.fallback), SettingSource::Default, QStringLiteral("the compiled default")};
}

QStringList SettingsFiles()
{
    QStringList files;
    for (const QSettings::Scope scope : Scopes)
        files << settingsFile(scope);
    return files;
}

QString ShownUserSettingsFile()
{
    const QString file = SettingsFiles().constFirst();
#ifdef Q_OS_WIN
    // "~" means nothing to a Windows user: the whole path, as Windows writes it.
    return QDir::toNativeSeparators(file);
#else
    const QString home = QDir::homePath() + QLatin1Char('/');
    return file.startsWith(home) ? QStringLiteral("~/") + file.mid(home.size()) : file;
#endif
}

} // namespace brennholt

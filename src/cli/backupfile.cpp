#include "backupfile.h"

#include "link/error.h"
#include "maintenance/memory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace brennholt::cli {

namespace {
QString existsMessage(const QString &path)
{
    return QStringLiteral("%1 exists; add --force to replace it").arg(path);
}
} // namespace

void BackupInto(Link &link, const OperationHooks &hooks, const QString &path, bool replace)
{
    if (replace) {
        BackupMemory(link, hooks, path);
        return;
    }
    if (QFileInfo::exists(path))
        throw Error(existsMessage(path), ErrorKind::File);

    const QFileInfo info(path);
    // Reserves a name of our own in the same directory, so the last step is a rename.
    QTemporaryFile reserved(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    if (!reserved.open())
        throw Error(QStringLiteral("Cannot create a file in %1: %2").arg(info.absolutePath(), reserved.errorString()),
                    ErrorKind::File);
    reserved.close();
    BackupMemory(link, hooks, reserved.fileName());
    // Refuses a name taken meanwhile; the reserved file then goes with its object.
    if (!QFile::rename(reserved.fileName(), path))
        throw Error(QFileInfo::exists(path) ? existsMessage(path) : QStringLiteral("Cannot write %1").arg(path),
                    ErrorKind::File);
}

QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when)
{
    // The home ID names a file: only what the window shows for a home ID will do.
    static const QRegularExpression hexId(QStringLiteral("^[0-9A-F]{8}$"));
    if (!hexId.match(homeId).hasMatch())
        throw Error(QStringLiteral("Unexpected home ID \"%1\"").arg(homeId));
    return QDir(dir).filePath(homeId + QLatin1Char('-') + when.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                              + QStringLiteral(".zwb"));
}

} // namespace brennholt::cli

#pragma once

// Backup files: the controller's memory image, written whole or not at all,
// owner-only (it can hold the network's security keys), never through a
// symlink. The image is read into memory first; the folder sees nothing of a
// backup before its data is there.

#include "controller/identity.h"
#include "controller/session.h"
#include "link/error.h"
#include "link/link.h"
#include "link/transfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace brennholt {

// "Not a regular file: <path>": a backup is only ever a regular file.
QString NotARegularFileMessage(const QString &path);

// Something is at the target and replacing was not asked for: a regular
// file, or a symlink (a link is never written through, so it counts as a file
// of its own). A front end words the advice; what() is "<path> exists".
class BackupTargetExists : public Error {
public:
    explicit BackupTargetExists(const QString &path);
    QString path() const { return m_path; }

private:
    QString m_path;
};

// Before anything is read, so that a backup that could not be stored never
// starts: throws Error(File) when the target is not a regular file or a
// symlink ("Not a regular file: <path>"), or its folder cannot be used
// ("Cannot write <path>: <the system's message>"); BackupTargetExists when
// something is there and replace is false.
void CheckBackupTarget(const QString &path, bool replace);

// Writes image to path as a new regular file of mode 0600: into a fresh
// temporary file beside it (".brennholt-<pid>-<random>.part"), synced, then
// renamed over the target when replacing (a symlink there is replaced, its
// target never touched), otherwise given the name only if it is still free.
// Any failure removes the temporary file, leaves the target as it was and
// throws Error(File) with the system's message, or BackupTargetExists. Before
// writing it removes the temporary files that writers no longer running
// left in the folder.
void WriteBackupFile(const QString &path, const QByteArray &image, bool replace);

// A backup and its record (backuprecord.h), each written as WriteBackupFile
// writes: the record first, then the image. A backup is complete only with
// both: when the image cannot be written, the record written for it goes again.
void WriteBackupWithRecord(const QString &path, const QByteArray &image, const QByteArray &record, bool replace);

// Where a backup comes from, for its record.
struct BackupSource {
    QJsonObject controller; // the identity, as info --json gives it
    QString connection;     // "lan" or "usb"
    QString address;        // HOST:PORT, or the device
};

// The source of a backup read over target from the controller described by info.
BackupSource SourceOf(const ControllerInfo &info, const Target &target);

// The whole backup: both targets checked, the memory read, the image and its
// record written.
void BackupToFile(Link &link, const OperationHooks &hooks, const QString &path, bool replace,
                  const BackupSource &source);

// "<home id>-<YYYYMMDD-HHMMSS>.zwb" in dir, the time in local time.
QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when);

} // namespace brennholt

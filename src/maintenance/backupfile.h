#pragma once

// Backup files: the controller's memory image, written whole or not at all,
// owner-only (it can hold the network's security keys), never through a
// symlink. The image is read into memory first; the folder sees nothing of a
// backup before its data is there.

#include "controller/identity.h"
#include "controller/session.h"
#include "link/error.h"
#include "link/link.h"
#include "operation/operation.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>

namespace brennholt {

// "Not a regular file: <path>": a backup is only ever a regular file.
UserText NotARegularFileMessage(const QString &path);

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

// A backup and its record (backuprecord.h), written as WriteBackupFile
// writes, both files whole in the folder before either takes its name. A
// backup is complete only with both: a new pair takes its names record first,
// and the record goes again when the image's name cannot be taken. A pair
// that replaces another (replace) takes the image's name first, then the
// record's; when the record's fails, the old image is put back where the file
// system can swap two names (Linux's usual ones can), so that the old pair
// or the new pair is left, never a mix. cleanLeftovers: the folder's
// leftovers go first, as WriteBackupFile's do (a caller writing many backups
// into one folder does that once, with RemoveBackupLeftovers).
void WriteBackupWithRecord(const QString &path, const QByteArray &image, const QByteArray &record, bool replace,
                           bool cleanLeftovers = true);

// What a restore found, kept in the record of the backup it took first
// (BackupRecord::restore); the record is written again whole.
void AddRestoreToRecord(const QString &backupPath, const QJsonObject &restore);

// The temporary files that writers no longer running left in dir.
void RemoveBackupLeftovers(const QString &dir);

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

// "<home id>-<YYYYMMDD-HHMMSS>.zwb" in dir, the time in local time; from
// the second sequence on "<home id>-<YYYYMMDD-HHMMSS>-<sequence>.zwb".
QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when, int sequence = 1);

// How many backups of one home ID may share a second.
constexpr int MaxBackupSequence = 9999;

// A backup and its record written into dir under the first name free when
// they are written (FleetBackupPath with when, the time of writing, then its
// sequences from firstSequence on): two controllers of one network, or two
// runs in one second, never take each other's name. Returns the backup's path.
QString WriteDatedBackup(const QString &dir, const QString &homeId, const QDateTime &when, const QByteArray &image,
                         const QByteArray &record, bool cleanLeftovers = true, int firstSequence = 1);

// The sequence a dated backup's name starts from, given the second it is
// written in: a fleet's folder never hands out again a name it removed.
using FirstSequence = std::function<int(const QDateTime &when)>;

// Whether dir can take a backup of homeId: a folder, a usable name. Throws
// Error(File) or Error before anything is read.
void CheckBackupFolder(const QString &dir, const QString &homeId);

// An image already read, with its record made now, written into dir by
// WriteDatedBackup (on a fiber, on another thread: the sync would hold the
// other fibers). Returns the backup's path.
QString StoreBackupInFolder(const QString &dir, const QString &homeId, const QByteArray &image,
                            const BackupSource &source, bool cleanLeftovers = true, const FirstSequence &firstSequence = {});

// The whole backup into dir: CheckBackupFolder, the memory read, then
// StoreBackupInFolder. Returns the backup's path.
QString BackupToFolder(Link &link, const OperationHooks &hooks, const QString &dir, const QString &homeId,
                       const BackupSource &source, bool cleanLeftovers = true, const FirstSequence &firstSequence = {});

// Where the backups taken before a wipe or an install go by default: the
// user's data folder + "/Brennholt/backups", for both front ends. Throws
// Error(File) when the system names no data folder.
QString DefaultBackupDir();
// Makes dir, owner-only, when it is missing (its backups can hold the
// network's keys); throws Error(File) when it cannot.
void MakeBackupDir(const QString &dir);

// The backup taken before an operation that wipes or rewrites the
// controller's memory (a restore, a reset, an install).
struct BackupFirstFacts {
    QString dir;               // where it goes, made owner-only when missing
    ControllerInfo controller; // its home ID names the file, its identity goes into the record
    Target target;             // how it was reached, for the record
};
// The controller's support checked, the folder made, the backup and its record
// written by BackupToFolder. Returns the backup's path; any failure throws
// before the operation has written anything.
QString BackupFirst(Link &link, const OperationHooks &hooks, const BackupFirstFacts &backup);

} // namespace brennholt

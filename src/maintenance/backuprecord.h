#pragma once

// The record beside a backup: FILE.zwb.json says what the image is (the
// controller it came from, how it was reached, when) and lets anyone check
// that the image is still the one that was read (size and SHA-256). The
// image itself stays the raw memory, byte for byte.

#include "controller/identity.h"
#include "link/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>
#include <optional>

namespace brennholt {

class Cancellation;

// Raised whenever the record's layout changes in a way an older reader would misread.
constexpr int BackupRecordFormat = 1;
// How deep a record's objects and arrays may nest; a record has a few levels.
constexpr int MaxRecordNesting = 16;

struct BackupRecord {
    int format = BackupRecordFormat;
    QString program;        // "brennholt" or "brennholt-cli"
    QString programVersion;
    QDateTime time;         // UTC, to the second
    QString connection;     // "lan" or "usb"
    QString address;        // HOST:PORT, or the device
    QJsonObject controller; // the identity, as info --json gives it
    int memorySize = 0;
    QByteArray sha256;      // the image's digest, 32 bytes
    // What the image holds, where its layout is known: {"homeId": "8 hex
    // digits", "nodes": [ids]}; empty for an image not recognised, and in
    // records written before it was kept.
    QJsonObject network;
};

// The network summary a record keeps of image: empty when its layout is not recognised.
QJsonObject RecordNetwork(const QByteArray &image);

// The identity as a record keeps it: IdentityJson. Its member names stay,
// so that records already stored still read.
QJsonObject RecordIdentity(const ControllerInfo &info);

// "b.zwb" -> "b.zwb.json".
QString RecordPath(const QString &backupPath);

// The record of image as read now from the controller described.
BackupRecord MakeRecord(const QByteArray &image, const QJsonObject &controller, const QString &connection,
                        const QString &address, const QDateTime &when);

// Indented JSON, one trailing newline.
QByteArray RecordJson(const BackupRecord &record);

// Throws Error(File) naming what is missing or malformed.
BackupRecord ParseRecord(const QByteArray &json);

// How a backup stands against its record.
enum class RecordState {
    Matches,     // size and SHA-256 as recorded
    Changed,     // the image differs from its record
    NoRecord,    // an image without a record (older backups, other tools)
    NoImage,     // a record whose image is gone
    Unreadable,  // the record or the image cannot be read, or the record is malformed
};

struct RecordCheck {
    RecordState state = RecordState::NoRecord;
    std::optional<BackupRecord> record; // when it could be read
    QString detail;                     // what differs, or why it cannot be read
    UserText detailText;                // the same with its values, where the text is one to translate
};

// Reads the image at backupPath and its record, if any, and compares them.
RecordCheck CheckRecord(const QString &backupPath);

// A backup read for a restore, with its record when it has one.
struct RecordedBackup {
    QByteArray image;
    std::optional<BackupRecord> record;
};

// ReadBackupFile's image, refused when empty, checked against its record when there is one: a
// record that is malformed, or whose size or SHA-256 does not match the
// image read, throws RecordMismatchMessage (File) unless ignoreRecord; one
// that cannot be read as a file (a FIFO, a folder, too large) throws "The
// backup's record cannot be read: <why>" (File) unless ignoreRecord.
RecordedBackup ReadRecordedBackup(const QString &path, bool ignoreRecord);

// The backups that paths name, each checked against its record: a file
// (FILE.zwb, or its record FILE.zwb.json) or a folder, whose .zwb files and
// records without their backup are taken (not its subfolders), sorted by
// name. A path named where neither a backup nor its record is, is
// Unreadable with NoSuchPathText; a
// folder that cannot be listed (or vanished meanwhile) is Unreadable, with
// the system's words. stop, when given, is seen between files (its events
// are run there): Error(Cancelled) with ClosingMessage.
inline const QString NoSuchPathText = QStringLiteral("no such file or folder");
struct CheckedBackup {
    QString path; // the backup's, also where only its record is left; or the folder that cannot be listed
    RecordCheck check;
};
QList<CheckedBackup> CheckBackups(const QStringList &paths, const Cancellation *stop = nullptr);

// Whether a check calls for attention: changed, missing or unreadable.
bool RecordProblem(RecordState state);

// "ok", "changed", "no record", "no backup", "unreadable".
QString RecordStateName(RecordState state);

// Refused restore: "The backup does not match its record: it was changed or damaged".
QString RecordMismatchMessage();

// The record beside a backup, without its image: state NoRecord when there is
// none, Unreadable (with detail) when it cannot be read, Matches when read.
struct RecordRead {
    RecordState state = RecordState::NoRecord;
    std::optional<BackupRecord> record;
    QString detail;
};
RecordRead ReadRecordOf(const QString &backupPath);


} // namespace brennholt

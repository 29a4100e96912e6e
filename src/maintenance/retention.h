#pragma once

// How many backups of each controller a fleet's folder keeps: the newest ones
// by the time in their records, and never one that no longer matches its
// record (it may be the only evidence of what went wrong). Controllers that
// share a home ID (a network moved to a replacement, one template restored
// onto several gateways) are told apart by the UUID in the records, else by
// the address they were read from.

#include "maintenance/backuprecord.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace brennholt {

// What a fleet backup's name says: "<home id>-<YYYYMMDD-HHMMSS>[-<n>].zwb".
struct FleetBackupName {
    QString homeId; // eight hex digits, upper case
    QString stamp;  // "YYYYMMDD-HHMMSS", a valid date and time; sorts as the times do
    int sequence = 1; // 2 and on for a name that was taken in that second
};

// Nothing for any other name (other tools' files, records, temporary files).
std::optional<FleetBackupName> ParseFleetBackupName(const QString &fileName);

// Which controller a record's backup came from: its UUID, else its address.
QString ControllerKey(const QJsonObject &controller, const QString &address);

// A backup in the folder, by its file name, and what its record says of it.
struct StoredBackup {
    QString name;
    RecordState state = RecordState::NoRecord; // Matches until the image is read: only those to remove are
    QDateTime time; // the record's; without one, the name's (local time)
    bool operator==(const StoredBackup &o) const { return name == o.name && state == o.state && time == o.time; }
};

struct RetentionPlan {
    QStringList remove;                      // with their records, oldest first
    QList<std::pair<QString, QString>> kept; // beyond the newest but kept, oldest first, and why
};

// "dated in the future"
QString DatedInTheFutureReason();

// Of one controller's backups, those beyond the newest keep (keep at least
// 1), newest by time, then by name; newName, the backup just written, always
// counts as the newest. A backup dated more than a day after now is kept and
// never counted: a clock once wrong would otherwise hold a place for good.
// Backups without a readable record (NoRecord, Unreadable) cannot be told to
// be this controller's: they take no place, and beyond the newest they are
// kept and said. Other names are left out.
RetentionPlan PlanRetention(const QList<StoredBackup> &backups, const QString &newName, int keep,
                            const QDateTime &now);

struct RetentionOutcome {
    QStringList removed;                      // paths of the backups removed with their records
    QList<std::pair<QString, QString>> kept;  // path and why: a record state's name, the future, or the removal's failure
};

// A fleet folder's backups, listed once for a whole run; its own lock makes
// it safe to share between the gateways' threads. Its work reads and removes
// files: on a fiber, call it through RunBlocking (wait.h), so that the lock
// is never held by a fiber that waits.
class FleetFolder {
public:
    // Lists dir (its fleet backups, by home ID).
    explicit FleetFolder(const QString &dir);

    QString dir() const { return m_dir; }

    // A backup written in this run: never removed by it.
    void written(const QString &path);

    // Where this run's backups of homeId written at when start their
    // sequence: above every name of that second listed at the start, so that
    // a name that retention removes is never taken again by this run (and
    // the removal reported for a file that is there).
    int firstSequence(const QString &homeId, const QDateTime &when);

    // Applies PlanRetention to the backups of the controller whose backup newPath
    // was just written (key: ControllerKey of its source): reads the records of
    // its home ID's backups, and the images only of those planned to go, each
    // removed only when it still matches its record. removed is called with each
    // backup's path once it and its record are gone. Files that cannot be removed
    // are kept and said so. stopping() is asked between files: once it holds,
    // nothing more is read or removed.
    RetentionOutcome prune(const QString &newPath, const QString &homeId, const QString &key, int keep,
                           const std::function<void(const QString &)> &removed = {},
                           const std::function<bool()> &stopping = {});

    // The newest backup in the folder of the controller key names (by the
    // names' times, as listed), when image is byte for byte the memory it
    // holds and it still matches its record; nullopt otherwise, a damaged
    // newest backup included. nodes, when given, is set to the node count
    // its record gives (-1 when it gives none).
    std::optional<QString> unchangedSince(const QString &homeId, const QString &key, const QByteArray &image,
                                          int *nodes = nullptr);

private:
    // A listed name in eight bytes: its stamp's fourteen digits, then its
    // sequence in four; they sort as the names' times and sequences do, and
    // give the name back exactly. A month of a thousand networks' names as
    // strings took more memory than the rest of the run.
    using PackedName = quint64;
    static PackedName pack(const FleetBackupName &name);
    static QString unpack(quint32 homeId, PackedName packed);
    static int sequenceOf(PackedName packed) { return int(packed % 10000); }
    static quint64 stampOf(PackedName packed) { return packed / 10000; }
    // The names listed for homeId (eight upper-case hex digits); none for any other text.
    const std::vector<PackedName> *listed(const QString &homeId) const;

    QString m_dir;
    QMutex m_mutex;
    QHash<quint32, std::vector<PackedName>> m_names; // by home ID, as listed
    QSet<QString> m_written;             // file names
    QHash<QString, int> m_removedHighest; // "<home id>-<stamp>": the highest sequence removed
};

} // namespace brennholt

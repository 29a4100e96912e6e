#pragma once

// How many backups of each network a fleet's folder keeps: the newest ones by
// the time in their names, and never one that no longer matches its record
// (it may be the only evidence of what went wrong).

#include "maintenance/backuprecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace brennholt {

// What a fleet backup's name says: "<home id>-<YYYYMMDD-HHMMSS>.zwb".
struct FleetBackupName {
    QString homeId; // eight hex digits, upper case
    QString stamp;  // "YYYYMMDD-HHMMSS", a valid date and time; sorts as the times do
};

// Nothing for any other name (other tools' files, records, temporary files).
std::optional<FleetBackupName> ParseFleetBackupName(const QString &fileName);

// A backup in the folder, by its file name, and how it stands against its record.
struct StoredBackup {
    QString name;
    RecordState state = RecordState::NoRecord;
    bool operator==(const StoredBackup &o) const { return name == o.name && state == o.state; }
};

struct RetentionPlan {
    QStringList remove;       // with their records, oldest first
    QList<StoredBackup> kept; // beyond the newest but not matching their records, oldest first
};

// Of backups, those of homeId beyond the newest keep (keep at least 1), by the
// time in their names; newName, the backup just written, always counts as the
// newest whatever its name says. Other names and other networks are left out.
RetentionPlan PlanRetention(const QList<StoredBackup> &backups, const QString &homeId, const QString &newName,
                            int keep);

struct RetentionOutcome {
    QStringList removed;                      // paths of the backups removed with their records
    QList<std::pair<QString, QString>> kept;  // path and why: a record state's name, or the removal's failure
};

// Applies PlanRetention to dir, each backup checked against its record
// (CheckRecord) first. removed is called with each backup's path once it and
// its record are gone. Files that cannot be removed are kept and said so.
RetentionOutcome PruneFleetBackups(const QString &dir, const QString &homeId, const QString &newPath, int keep,
                                   const std::function<void(const QString &)> &removed = {});

} // namespace brennholt

/*
 * Thins out a folder of dated backups in three steps: names are parsed, a plan is drawn from names
 * and states alone, and then files are deleted. PruneFleetBackups lists the folder, checks each
 * well-named backup against its record and gives the result to PlanRetention, which deletes
 * nothing itself. Its remove list is carried out file by file; its kept list goes straight into
 * the outcome, where failed deletions join it.
 */
#include "retention.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>

namespace brennholt {

std::optional<FleetBackupName> ParseFleetBackupName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-F]{8})-((\\d{8})-(\\d{6}))\\.zwb$"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern takes any digits, so 20240231-120000 gets past it; parsing rejects it, as there
    // is no 31 February.
    if (!QDate::fromString(m.captured(3), QStringLiteral("yyyyMMdd")).isValid()
        || !QTime::fromString(m.captured(4), QStringLiteral("HHmmss")).isValid())
        return std::nullopt;
    return FleetBackupName{m.captured(1), m.captured(2)};
}

RetentionPlan PlanRetention(const QList<StoredBackup> &backups, const QString &homeId, const QString &newName,
                            int keep)
{
    struct Dated {
        StoredBackup backup;
        QString stamp;
    };
    QList<Dated> older;
    for (const StoredBackup &b : backups) {
        const std::optional<FleetBackupName> name = ParseFleetBackupName(b.name);
        if (name && name->homeId == homeId && b.name != newName)
            older.append({b, name->stamp});
    }
    // Newest first; one network's backups differ in their stamps.
    std::sort(older.begin(), older.end(), [](const Dated &a, const Dated &b) { return a.stamp > b.stamp; });
    // With keep 3 and five older backups the loop starts at index 2: indices 0 and 1 stay with the
    // new one, and 2 to 4 are judged. A keep of 0 or less acts as 1, so all five are judged.
    // Prepending turns the newest-first order into oldest first.
    RetentionPlan plan;
    // The new backup takes the first of the places kept.
    for (int i = std::max(keep, 1) - 1; i < older.size(); ++i) {
        const StoredBackup &b = older.at(i).backup;
        if (b.state == RecordState::Matches)
            plan.remove.prepend(b.name);
        else
            plan.kept.prepend(b);
    }
    return plan;
}

RetentionOutcome PruneFleetBackups(const QString &dir, const QString &homeId, const QString &newPath, int keep,
                                   const std::function<void(const QString &)> &removed)
{
    const QDir folder(dir);
    QList<StoredBackup> backups;
    for (const QString &name : folder.entryList({homeId + QStringLiteral("-*.zwb")}, QDir::Files, QDir::Name)) {
        // Only what the plan could remove is worth reading whole.
        if (ParseFleetBackupName(name))
            backups.append({name, CheckRecord(folder.filePath(name)).state});
    }
    const RetentionPlan plan = PlanRetention(backups, homeId, QFileInfo(newPath).fileName(), keep);

    RetentionOutcome outcome;
    for (const StoredBackup &b : plan.kept)
        outcome.kept.append({folder.filePath(b.name), RecordStateName(b.state)});
    for (const QString &name : plan.remove) {
        const QString path = folder.filePath(name);
        // The image first: a record left behind is reported by verify, an image left
        // without its record would never be removed.
        QFile image(path);
        if (!image.remove()) {
            outcome.kept.append({path, QStringLiteral("cannot be removed: ") + image.errorString()});
            continue;
        }
        QFile record(RecordPath(path));
        if (!record.remove()) {
            // The image is gone by now, so the entry names the record's path, and the backup is
            // neither listed as removed nor passed to the callback.
            outcome.kept.append({RecordPath(path), QStringLiteral("cannot be removed: ") + record.errorString()});
            continue;
        }
        outcome.removed.append(path);
        if (removed)
            removed(path);
    }
    return outcome;
}

} // namespace brennholt

#include "retention.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <utility>

namespace brennholt {

namespace {

// YYYYMMDD-HHMMSS, digits already checked. By hand: a parser made from a
// format for every name costs more than the rest of a month's retention.
std::pair<QDate, QTime> stampParts(QStringView stamp)
{
    const auto number = [stamp](int from, int length) { return stamp.mid(from, length).toInt(); };
    return {QDate(number(0, 4), number(4, 2), number(6, 2)), QTime(number(9, 2), number(11, 2), number(13, 2))};
}

QDateTime stampTime(QStringView stamp)
{
    const auto [date, time] = stampParts(stamp);
    return QDateTime(date, time);
}

} // namespace

std::optional<FleetBackupName> ParseFleetBackupName(const QString &fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-F]{8})-((\\d{8})-(\\d{6}))(?:-([2-9]|[1-9]\\d{1,3}))?\\.zwb$"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    const auto [date, time] = stampParts(m.capturedView(2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const int sequence = m.captured(5).isEmpty() ? 1 : m.captured(5).toInt();
    return FleetBackupName{m.captured(1), m.captured(2), sequence};
}

QString ControllerKey(const QJsonObject &controller, const QString &address)
{
    const QString uuid = controller.value(QLatin1String("uuid")).toString();
    return uuid.isEmpty() ? QStringLiteral("address ") + address : QStringLiteral("uuid ") + uuid.toLower();
}

QString DatedInTheFutureReason()
{
    return QStringLiteral("dated in the future");
}

RetentionPlan PlanRetention(const QList<StoredBackup> &backups, const QString &newName, int keep,
                            const QDateTime &now)
{
    QList<StoredBackup> older;
    for (const StoredBackup &b : backups) {
        if (b.name != newName && ParseFleetBackupName(b.name))
            older.append(b);
    }
    // Newest first; a second's names by their sequence.
    std::sort(older.begin(), older.end(), [](const StoredBackup &a, const StoredBackup &b) {
        if (a.time != b.time)
            return a.time > b.time;
        const FleetBackupName na = *ParseFleetBackupName(a.name);
        const FleetBackupName nb = *ParseFleetBackupName(b.name);
        return std::tie(na.stamp, na.sequence, a.name) > std::tie(nb.stamp, nb.sequence, b.name);
    });
    const QDateTime future = now.addDays(1);
    RetentionPlan plan;
    // The new backup takes the first of the places kept.
    int places = std::max(keep, 1) - 1;
    for (const StoredBackup &b : std::as_const(older)) {
        const bool known = b.state != RecordState::NoRecord && b.state != RecordState::Unreadable;
        if (b.time.isValid() && b.time > future) {
            plan.kept.prepend({b.name, DatedInTheFutureReason()});
        } else if (known && places > 0) {
            --places;
        } else if (places == 0) {
            if (b.state == RecordState::Matches)
                plan.remove.prepend(b.name);
            else
                plan.kept.prepend({b.name, RecordStateName(b.state)});
        }
    }
    return plan;
}

FleetFolder::FleetFolder(const QString &dir) : m_dir(dir)
{
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.zwb")}, QDir::Files, QDir::Name)) {
        if (const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name))
            m_names[parsed->homeId].append(name);
    }
}

void FleetFolder::written(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_written.insert(QFileInfo(path).fileName());
}

int FleetFolder::firstSequence(const QString &homeId, const QDateTime &when)
{
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QMutexLocker lock(&m_mutex);
    int highest = m_removedHighest.value(homeId + QLatin1Char('-') + stamp, 0);
    for (const QString &name : m_names.value(homeId)) {
        const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
        if (parsed->stamp == stamp)
            highest = std::max(highest, parsed->sequence);
    }
    return highest + 1;
}

RetentionOutcome FleetFolder::prune(const QString &newPath, const QString &homeId, const QString &key, int keep,
                                    const std::function<void(const QString &)> &removed,
                                    const std::function<bool()> &stopping)
{
    // Gateways that share a home ID would otherwise judge each other's files at once.
    QMutexLocker lock(&m_mutex);
    const QDir folder(m_dir);
    const QString newName = QFileInfo(newPath).fileName();
    QList<StoredBackup> backups;
    QHash<QString, QString> unreadable; // name -> why its record cannot be read
    RetentionOutcome outcome;
    for (const QString &name : m_names.value(homeId)) {
        // Stopped, nothing is removed: a plan needs every record.
        if (stopping && stopping())
            return outcome;
        const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
        if (m_written.contains(name))
            continue;
        StoredBackup backup{name, RecordState::NoRecord, stampTime(parsed->stamp)};
        // The record alone tells whose backup it is and when it was read; the
        // image is read only if the backup is to go.
        const RecordRead read = ReadRecordOf(folder.filePath(name));
        if (read.record) {
            if (ControllerKey(read.record->controller, read.record->address) != key)
                continue;
            backup.state = RecordState::Matches;
            backup.time = read.record->time;
        } else {
            backup.state = read.state;
            if (!read.detail.isEmpty())
                unreadable.insert(name, read.detail);
        }
        backups.append(backup);
    }
    const RetentionPlan plan = PlanRetention(backups, newName, keep, QDateTime::currentDateTimeUtc());

    for (const auto &[name, why] : plan.kept) {
        const QString detail = unreadable.value(name);
        outcome.kept.append({folder.filePath(name), detail.isEmpty() ? why : QStringLiteral("%1 (%2)").arg(why, detail)});
    }
    for (const QString &name : plan.remove) {
        if (stopping && stopping())
            break;
        const QString path = folder.filePath(name);
        const RecordCheck check = CheckRecord(path);
        if (check.state != RecordState::Matches) {
            outcome.kept.append({path, RecordStateName(check.state)});
            continue;
        }
        // Its name is never handed out again in this run, removed or not.
        const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
        int &highest = m_removedHighest[homeId + QLatin1Char('-') + parsed->stamp];
        highest = std::max(highest, parsed->sequence);
        // The image first: a record left behind is reported by verify, an image left
        // without its record would never be removed.
        QFile image(path);
        if (!image.remove()) {
            outcome.kept.append({path, QStringLiteral("cannot be removed: ") + image.errorString()});
            continue;
        }
        m_names[homeId].removeOne(name);
        QFile record(RecordPath(path));
        if (!record.remove()) {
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

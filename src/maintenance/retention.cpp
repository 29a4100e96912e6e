#include "retention.h"

#include "link/readfile.h"
#include "maintenance/memory.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace brennholt {

namespace {

// YYYYMMDD-HHMMSS, digits already checked. By hand: a parser made from a
// format for every name costs more than the rest of a month's retention.
std::pair<QDate, QTime> stampParts(QStringView stamp)
{
    const auto number = [stamp](int from, int length) { return stamp.mid(from, length).toInt(); };
    return {QDate(number(0, 4), number(4, 2), number(6, 2)), QTime(number(9, 2), number(11, 2), number(13, 2))};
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

FleetFolder::PackedName FleetFolder::pack(const FleetBackupName &name)
{
    // The stamp's digits were checked as the name was parsed.
    quint64 digits = 0;
    for (const QChar c : name.stamp) {
        if (c != QLatin1Char('-'))
            digits = digits * 10 + quint64(c.unicode() - u'0');
    }
    return digits * 10000 + quint64(name.sequence);
}

QString FleetFolder::unpack(quint32 homeId, PackedName packed)
{
    const quint64 stamp = stampOf(packed);
    const int sequence = sequenceOf(packed);
    char name[48];
    const int length = sequence > 1
        ? std::snprintf(name, sizeof name, "%08X-%08llu-%06llu-%d.zwb", homeId, stamp / 1000000, stamp % 1000000, sequence)
        : std::snprintf(name, sizeof name, "%08X-%08llu-%06llu.zwb", homeId, stamp / 1000000, stamp % 1000000);
    return QString::fromLatin1(name, length);
}

const std::vector<FleetFolder::PackedName> *FleetFolder::listed(const QString &homeId) const
{
    if (homeId.size() != 8)
        return nullptr;
    quint32 value = 0;
    for (const QChar c : homeId) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            value = value << 4 | quint32(u - u'0');
        else if (u >= u'A' && u <= u'F')
            value = value << 4 | quint32(u - u'A' + 10);
        else
            return nullptr;
    }
    const auto it = m_names.constFind(value);
    return it == m_names.constEnd() ? nullptr : &*it;
}

FleetFolder::FleetFolder(const QString &dir) : m_dir(dir)
{
    // One name at a time: a listing of the whole folder, sorted, took more
    // memory for a moment than the names take for the whole run.
    const auto add = [this](const QString &name) {
        if (const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name))
            m_names[parsed->homeId.toUInt(nullptr, 16)].push_back(pack(*parsed));
    };
#ifdef Q_OS_UNIX
    // As the system lists them: what Qt makes of each of a month's 60,000
    // entries cost more than the rest of the walk. The files, and the links
    // to files, as a listing of files has them.
    if (DIR *listing = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent *entry = ::readdir(listing)) {
            const std::size_t length = std::strlen(entry->d_name);
            // Shorter than the shortest fleet name, or not a backup: a record, a temporary file.
            if (length < 28 || std::memcmp(entry->d_name + length - 4, ".zwb", 4) != 0)
                continue;
            bool file = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat st;
                file = ::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            }
            if (file)
                add(QString::fromLatin1(entry->d_name, qsizetype(length)));
        }
        ::closedir(listing);
    }
#else
    QDirIterator it(dir, {QStringLiteral("*.zwb")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        add(it.fileName());
    }
#endif
    for (std::vector<PackedName> &names : m_names)
        names.shrink_to_fit();
}

void FleetFolder::written(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_written.insert(QFileInfo(path).fileName());
}

int FleetFolder::firstSequence(const QString &homeId, const QDateTime &when)
{
    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const quint64 packedStamp = stampOf(pack(FleetBackupName{homeId, stamp, 0}));
    QMutexLocker lock(&m_mutex);
    int highest = m_removedHighest.value(homeId + QLatin1Char('-') + stamp, 0);
    if (const std::vector<PackedName> *names = listed(homeId)) {
        for (const PackedName name : *names) {
            if (stampOf(name) == packedStamp)
                highest = std::max(highest, sequenceOf(name));
        }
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
    const std::vector<PackedName> *names = listed(homeId);
    const quint32 homeValue = homeId.toUInt(nullptr, 16);
    for (const PackedName packed : names ? *names : std::vector<PackedName>()) {
        // Stopped, nothing is removed: a plan needs every record.
        if (stopping && stopping())
            return outcome;
        const QString name = unpack(homeValue, packed);
        if (m_written.contains(name))
            continue;
        StoredBackup backup{name, RecordState::NoRecord, {}};
        // The record alone tells whose backup it is and when it was read; the
        // image is read only if the backup is to go.
        const RecordRead read = ReadRecordOf(folder.filePath(name));
        if (read.record) {
            if (ControllerKey(read.record->controller, read.record->address) != key)
                continue;
            backup.state = RecordState::Matches;
            backup.time = read.record->time;
        } else {
            // The name's time, in local time: made only here, as each asks the time zone.
            const quint64 stamp = stampOf(packed);
            const quint64 day = stamp / 1000000;
            const quint64 time = stamp % 1000000;
            backup.time = QDateTime(QDate(int(day / 10000), int(day / 100 % 100), int(day % 100)),
                                    QTime(int(time / 10000), int(time / 100 % 100), int(time % 100)));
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
        std::vector<PackedName> &list = m_names[homeValue];
        list.erase(std::remove(list.begin(), list.end(), pack(*parsed)), list.end());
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

std::optional<QString> FleetFolder::unchangedSince(const QString &homeId, const QString &key, const QByteArray &image,
                                                   int *nodes)
{
    QMutexLocker lock(&m_mutex);
    const QDir folder(m_dir);
    const quint32 homeValue = homeId.toUInt(nullptr, 16);
    std::vector<PackedName> names;
    if (const std::vector<PackedName> *listedNames = listed(homeId))
        names = *listedNames;
    // Newest first; a second's names by their sequence.
    std::sort(names.begin(), names.end(), std::greater<PackedName>());
    for (const PackedName packed : names) {
        const QString name = unpack(homeValue, packed);
        if (m_written.contains(name))
            continue;
        const QString path = folder.filePath(name);
        const RecordRead read = ReadRecordOf(path);
        // Without a record nobody can say whose it is.
        if (!read.record || ControllerKey(read.record->controller, read.record->address) != key)
            continue;
        const BackupRecord &record = *read.record;
        if (record.memorySize != image.size() ||
            record.sha256 != QCryptographicHash::hash(image, QCryptographicHash::Sha256))
            return std::nullopt;
        // The file itself, as it is now, not as the record remembers it.
        const FileRead stored = ReadRegularFile(path, MaxImageSize);
        if (!stored.ok() || stored.bytes != image)
            return std::nullopt;
        if (nodes) {
            const QJsonValue list = record.network.value(QLatin1String("nodes"));
            *nodes = list.isArray() ? int(list.toArray().size()) : -1;
        }
        return path;
    }
    return std::nullopt;
}

} // namespace brennholt

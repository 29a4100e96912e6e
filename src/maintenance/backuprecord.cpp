/*
 * Writes the JSON record kept beside a backup and judges backups against it. On the way out
 * MakeRecord gathers the facts about an image and RecordJson turns them into text; on the way in
 * ParseRecord rebuilds the same structure and refuses what it cannot rely on. CheckRecord,
 * ReadRecordedBackup and ReadRecordOf share one path: look for the record, read it with a size
 * limit, parse it. They differ in how they answer, since CheckRecord and ReadRecordOf return a
 * state while ReadRecordedBackup throws. CheckBackups expands files and folders into backups and
 * runs CheckRecord on each.
 */
#include "backuprecord.h"

#include "link/error.h"
#include "link/readfile.h"
#include "link/wait.h"
#include "memory.h"
#include "nvm500.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

namespace brennholt {

namespace {

// A missing member, one of another type and an empty string are refused alike. ParseRecord uses
// this for the members a check cannot do without, and plain toString() for the rest.
QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty())
        throw Error(Text(QT_TRANSLATE_NOOP("core", "The backup record has no \"%1\""), key), ErrorKind::File);
    return value.toString();
}

// JSON numbers arrive as doubles, so a fraction has to be refused by hand: 16384.5 truncates to
// 16384, differs from itself and throws. Both min and max are allowed values.
int whole(const QJsonObject &object, const char *key, int min, int max)
{
    const QJsonValue value = object.value(QLatin1String(key));
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d != double(qint64(d)) || d < min || d > max)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "The backup record's \"%1\" is not a whole number from %2 to %3"),
                         key, min, max),
                    ErrorKind::File);
    return int(d);
}

QString missing(const QString &path)
{
    return QStringLiteral("%1 does not exist").arg(path);
}

// A record is a page of JSON; anything far beyond is not ours.
constexpr qint64 MaxRecordSize = 1 << 20;

FileRead readRecord(const QString &path)
{
    return ReadRegularFile(path, MaxRecordSize);
}

// Nothing at path, a dangling link included.
bool absent(const QString &path)
{
    // exists() follows links and says false for a dangling one, so the link itself is asked about
    // too. A dangling record link therefore goes on to be read and reported, and does not count as
    // a backup without a record.
    return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();
}

} // namespace

QJsonObject RecordIdentity(const ControllerInfo &info)
{
    return IdentityJson(info);
}

// The ending is appended and the backup's own ending stays, which is what lets CheckBackups get
// back to the backup's name by cutting the end off.
QString RecordPath(const QString &backupPath)
{
    return backupPath + QStringLiteral(".json");
}

BackupRecord MakeRecord(const QByteArray &image, const QJsonObject &controller, const QString &connection,
                        const QString &address, const QDateTime &when)
{
    BackupRecord record;
    record.program = QCoreApplication::applicationName();
    record.programVersion = QCoreApplication::applicationVersion();
    QDateTime utc = when.toUTC();
    // Drops the milliseconds, which RecordJson would not write anyway. The record in memory then
    // equals the one ParseRecord gives back.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    record.time = utc;
    record.connection = connection;
    record.address = address;
    record.controller = controller;
    record.memorySize = int(image.size());
    // The raw 32 bytes; hex is used only in the JSON text.
    record.sha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    record.network = RecordNetwork(image);
    return record;
}

QJsonObject RecordNetwork(const QByteArray &image)
{
    const NetworkRead read = ReadNetwork(image);
    // An unrecognised image is no error here: the record is still made, and its empty network is
    // written as null.
    if (!read.network)
        return {};
    QJsonArray nodes;
    for (const NetworkNode &node : read.network->nodes)
        nodes.append(node.id);
    return QJsonObject{{QLatin1String("homeId"), HomeIdText(read.network->homeId)}, {QLatin1String("nodes"), nodes}};
}

QByteArray RecordJson(const BackupRecord &record)
{
    QJsonObject object;
    object.insert(QLatin1String("format"), record.format);
    object.insert(QLatin1String("program"), record.program);
    object.insert(QLatin1String("version"), record.programVersion);
    object.insert(QLatin1String("time"), record.time.toUTC().toString(Qt::ISODate));
    object.insert(QLatin1String("connection"), record.connection);
    object.insert(QLatin1String("address"), record.address);
    object.insert(QLatin1String("controller"), record.controller);
    object.insert(QLatin1String("memorySize"), record.memorySize);
    object.insert(QLatin1String("sha256"), QString::fromLatin1(record.sha256.toHex()));
    // An empty network is written as null. ParseRecord reads null with toObject(), which gives an
    // empty object again, so the value survives the round trip.
    object.insert(QLatin1String("network"), record.network.isEmpty() ? QJsonValue() : QJsonValue(record.network));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The order of the checks matters. Nesting is measured on the raw bytes before the parser sees
// them, and the format is settled before other members are read, so a record of a newer layout is
// reported as such and not as one with a missing or malformed member.
BackupRecord ParseRecord(const QByteArray &json)
{
    // A record is a few levels deep; a deeper one is no record, and could
    // take the parser past a fiber's stack.
    if (JsonNesting(json) > MaxRecordNesting)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "nested too deep")), ErrorKind::File);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "The backup record is not a JSON object")), ErrorKind::File);
    const QJsonObject object = document.object();
    BackupRecord record;
    // The upper bound is deliberately far above BackupRecordFormat: a format of 2 passes here and
    // reaches the next test, which names both numbers.
    record.format = whole(object, "format", 1, 1 << 20);
    if (record.format > BackupRecordFormat)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "The backup record has format %1; this program reads up to %2"),
                         record.format, BackupRecordFormat),
                    ErrorKind::File);
    // These members only inform. Absent or of the wrong type, they become empty strings or objects
    // and the record still counts as readable.
    record.program = object.value(QLatin1String("program")).toString();
    record.programVersion = object.value(QLatin1String("version")).toString();
    record.time = QDateTime::fromString(text(object, "time"), Qt::ISODate);
    if (!record.time.isValid())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "The backup record's \"time\" is not a time")), ErrorKind::File);
    record.connection = object.value(QLatin1String("connection")).toString();
    record.address = object.value(QLatin1String("address")).toString();
    record.controller = object.value(QLatin1String("controller")).toObject();
    record.network = object.value(QLatin1String("network")).toObject();
    record.memorySize = whole(object, "memorySize", 1, 65535);
    const QString digest = text(object, "sha256");
    record.sha256 = QByteArray::fromHex(digest.toLatin1());
    // fromHex skips characters that are not hex digits, so the digest is encoded again and
    // compared. Two stray letters among 64 characters leave 31 bytes, which encode to 62
    // characters and do not match. Upper case digits are accepted through toLower().
    if (digest.size() != 64 || QString::fromLatin1(record.sha256.toHex()) != digest.toLower())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "The backup record's \"sha256\" is not 64 hex digits")), ErrorKind::File);
    return record;
}

// The record is read and parsed before the image, so a bad record gives Unreadable without the
// image being opened. A failure to read or parse becomes a state with a detail, which lets
// CheckBackups carry on with the next backup.
RecordCheck CheckRecord(const QString &backupPath)
{
    RecordCheck check;
    const QString recordPath = RecordPath(backupPath);
    if (absent(recordPath)) {
        if (!QFileInfo::exists(backupPath)) {
            check.state = RecordState::NoImage;
            check.detail = missing(backupPath);
        } else if (!QFileInfo(backupPath).isFile()) {
            // Without a record nothing is read, but a FIFO or a folder is no backup at all.
            check.state = RecordState::Unreadable;
            check.detail = QStringLiteral("%1: %2").arg(backupPath, NotRegularReason());
        } else {
            check.state = RecordState::NoRecord;
        }
        return check;
    }
    const FileRead json = readRecord(recordPath);
    if (!json.ok()) {
        check.state = RecordState::Unreadable;
        check.detail = json.error;
        return check;
    }
    try {
        // When parsing throws, nothing is assigned and check.record stays empty. Past this block
        // it is set, and the comparisons below depend on that.
        check.record = ParseRecord(json.bytes);
    } catch (const Error &e) {
        check.state = RecordState::Unreadable;
        check.detail = e.message();
        check.detailText = e.text();
        return check;
    }
    const FileRead image = ReadRegularFile(backupPath, MaxImageSize);
    if (image.state == FileReadState::Missing) {
        check.state = RecordState::NoImage;
        check.detail = missing(backupPath);
        return check;
    }
    // A file over the limit counts as changed, not as unreadable, and is reported in the same
    // words as the size mismatch further down.
    if (image.state == FileReadState::TooLarge) {
        check.state = RecordState::Changed;
        check.detailText = Text(QT_TRANSLATE_NOOP("core", "%1 bytes, the record says %2"), image.size, check.record->memorySize);
        check.detail = check.detailText.english();
        return check;
    }
    if (!image.ok()) {
        check.state = RecordState::Unreadable;
        check.detail = image.error;
        return check;
    }
    // The size is compared first because it gives a message with numbers; the digest is computed
    // only for an image of the right size.
    if (image.bytes.size() != check.record->memorySize) {
        check.state = RecordState::Changed;
        check.detailText =
            Text(QT_TRANSLATE_NOOP("core", "%1 bytes, the record says %2"), image.bytes.size(), check.record->memorySize);
        check.detail = check.detailText.english();
    } else if (QCryptographicHash::hash(image.bytes, QCryptographicHash::Sha256) != check.record->sha256) {
        check.state = RecordState::Changed;
        check.detail = QStringLiteral(QT_TRANSLATE_NOOP("core", "its SHA-256 is not the one recorded"));
    } else {
        check.state = RecordState::Matches;
    }
    return check;
}

// ignoreRecord excuses only the record: an image that is unreadable or empty still throws. With it
// set, a record that parsed but does not match is returned all the same, so a record in the result
// is no proof that the image matches it.
RecordedBackup ReadRecordedBackup(const QString &path, bool ignoreRecord)
{
    RecordedBackup backup;
    backup.image = ReadBackupFile(path);
    // Settled before anything is sent or asked.
    if (backup.image.isEmpty())
        throw Error(RestoreSizeZeroMessage, ErrorKind::File);
    const QString recordPath = RecordPath(path);
    // No record is no mismatch: the backup is accepted whatever ignoreRecord says.
    if (absent(recordPath))
        return backup;
    const FileRead json = readRecord(recordPath);
    if (!json.ok()) {
        if (!ignoreRecord)
            throw Error(Text(QT_TRANSLATE_NOOP("core", "The backup's record cannot be read: %1"), json.error), ErrorKind::File);
        return backup;
    }
    try {
        backup.record = ParseRecord(json.bytes);
    } catch (const Error &) {
        if (!ignoreRecord)
            throw Error(RecordMismatchMessage(), ErrorKind::File);
        backup.record.reset();
        return backup;
    }
    // The image as read now, not as it was when someone looked.
    const bool matches = backup.image.size() == backup.record->memorySize &&
                         QCryptographicHash::hash(backup.image, QCryptographicHash::Sha256) == backup.record->sha256;
    if (!matches && !ignoreRecord)
        throw Error(RecordMismatchMessage(), ErrorKind::File);
    return backup;
}

// Results follow the order of paths, and duplicates are kept: a backup named directly and found
// again in a named folder is checked twice.
QList<CheckedBackup> CheckBackups(const QStringList &paths, const Cancellation *stop)
{
    static const QString Suffix = QStringLiteral(".zwb");
    const QString recordSuffix = RecordPath(Suffix);
    // Cuts the difference between the two endings, 9 - 4 = 5 characters: "a.zwb.json" becomes
    // "a.zwb".
    const auto backupOf = [&](const QString &record) { return record.chopped(int(recordSuffix.size() - Suffix.size())); };
    QList<CheckedBackup> checked;
    auto add = [&](const QString &backup) {
        // A stop is seen between files: a folder of many backups takes a while.
        if (stop) {
            // Runs pending events so that a stop asked for meanwhile can reach the token before it
            // is tested.
            QCoreApplication::processEvents();
            if (stop->isCancelled())
                throw Error(ClosingMessage, ErrorKind::Cancelled);
        }
        checked.append({backup, CheckRecord(backup)});
    };
    for (const QString &path : paths) {
        // A backup or a record named is one, whatever is there; other folders are walked.
        if (!QFileInfo(path).isDir() || path.endsWith(Suffix) || path.endsWith(recordSuffix)) {
            // A record named stands for its backup.
            const QString backup = path.endsWith(recordSuffix) ? backupOf(path) : path;
            // Nothing there at all is a wrong name, not a backup that went missing.
            if (!QFileInfo::exists(backup) && !QFileInfo::exists(RecordPath(backup)) && !QFileInfo(path).isSymLink()) {
                RecordCheck missing;
                missing.state = RecordState::Unreadable;
                missing.detail = NoSuchPathText;
                // Reported under the path as it was given, even where that names a record, so the
                // user recognises the wrong name.
                checked.append({path, missing});
                continue;
            }
            add(backup);
            continue;
        }
        // A folder that cannot be listed checks nothing, and must not pass for an empty one.
        QString error;
        const std::optional<QStringList> names = ListFolder(path, &error);
        if (!names) {
            RecordCheck unlisted;
            unlisted.state = RecordState::Unreadable;
            unlisted.detail = error;
            checked.append({path, unlisted});
            continue;
        }
        const QDir dir(path);
        const QSet<QString> all(names->cbegin(), names->cend());
        QStringList backups;
        for (const QString &name : *names) {
            const bool backup = name.endsWith(Suffix);
            // A record whose backup is listed too is skipped, as the backup's own check reads it.
            // With a.zwb, a.zwb.json and b.zwb.json in the folder, the list becomes a.zwb and
            // b.zwb.
            const bool orphanRecord = name.endsWith(recordSuffix) && !all.contains(backupOf(name));
            if ((backup || orphanRecord) && !QFileInfo(dir.filePath(name)).isDir())
                backups << (backup ? name : backupOf(name));
        }
        // Sorted after record names were turned into backup names, so a backup that is gone
        // appears where its file would have stood.
        backups.sort();
        for (const QString &name : std::as_const(backups))
            add(dir.filePath(name));
    }
    return checked;
}

bool RecordProblem(RecordState state)
{
    // NoRecord is left out: without a record there is nothing the image could contradict.
    return state == RecordState::Changed || state == RecordState::NoImage || state == RecordState::Unreadable;
}

QString RecordStateName(RecordState state)
{
    switch (state) {
    case RecordState::Matches: return QStringLiteral("ok");
    case RecordState::Changed: return QStringLiteral("changed");
    case RecordState::NoRecord: return QStringLiteral("no record");
    case RecordState::NoImage: return QStringLiteral("no backup");
    case RecordState::Unreadable: return QStringLiteral("unreadable");
    }
    // Reached only with a value outside the enumeration, as each state returns above.
    return QString();
}

QString RecordMismatchMessage()
{
    return QStringLiteral(QT_TRANSLATE_NOOP("core", "The backup does not match its record: it was changed or damaged"));
}

RecordRead ReadRecordOf(const QString &backupPath)
{
    RecordRead read;
    const QString recordPath = RecordPath(backupPath);
    if (absent(recordPath))
        return read;
    // Failure is assumed first, so both early ways out report Unreadable and only a completed
    // parse changes it.
    read.state = RecordState::Unreadable;
    const FileRead json = readRecord(recordPath);
    if (!json.ok()) {
        read.detail = json.error;
        return read;
    }
    try {
        read.record = ParseRecord(json.bytes);
        read.state = RecordState::Matches;
    } catch (const Error &e) {
        read.detail = e.message();
    }
    return read;
}

} // namespace brennholt

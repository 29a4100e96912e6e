/*
 * Judges from a backup folder and the record of its last run how the controllers in it stand, and
 * renders the verdict as table lines, JSON, a metrics text and an HTML page. ReadFleetStatus does
 * the reading: it groups file names by home ID, walks each group newest first, merges what it
 * finds by controller, then joins in the last run and sorts worst first. The renderers take the
 * finished FleetStatus and read no file, so they agree on the same moment and the same order of
 * controllers. WriteReport puts rendered bytes into a file in one step.
 */
#include "status.h"

#include "output.h"

#include "link/error.h"
#include "link/readfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "maintenance/retention.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace brennholt::cli {

namespace {

// What the walk over the names has gathered for one controller. good is the newest backup whose
// image matches its record; before is the next older one that has a record, its image unread,
// because only its network is compared. before is set only once good is, so a Found without good
// has nothing but damaged entries.
struct Found {
    std::optional<BackupRecord> good;
    QString goodName;
    QString goodStamp; // its name's time and sequence, to compare across home IDs
    std::optional<BackupRecord> before;
    QString beforeStamp;
    QStringList damaged;
    bool done() const { return good && before; }
};

// The image against its record, already read, as CheckRecord would judge it.
RecordState imageState(const QString &path, const BackupRecord &record)
{
    // The size limit keeps a huge file from being read into memory. A file over it is reported as
    // Changed rather than Unreadable.
    const FileRead image = ReadRegularFile(path, MaxImageSize);
    switch (image.state) {
    case FileReadState::Read: break;
    case FileReadState::Missing: return RecordState::NoImage;
    case FileReadState::TooLarge: return RecordState::Changed;
    case FileReadState::NotRegular:
    case FileReadState::Failed: return RecordState::Unreadable;
    }
    // The size is compared first, so a truncated image is told apart without hashing it.
    const bool same = image.bytes.size() == record.memorySize &&
                      QCryptographicHash::hash(image.bytes, QCryptographicHash::Sha256) == record.sha256;
    return same ? RecordState::Matches : RecordState::Changed;
}

// Joins time and sequence into one text that sorts by age: the sequence is padded to four digits,
// so "-0010" comes after "-0009", where the bare numbers would compare the other way round. This
// order holds up to sequence 9999.
QString stampOf(const FleetBackupName &name)
{
    return name.stamp + QStringLiteral("-%1").arg(name.sequence, 4, 10, QLatin1Char('0'));
}

// A controller found under two home IDs (its network changed): the newer
// good backup wins, and the newest of what is left before it is the one before.
void merge(Found &into, const Found &other)
{
    // Damaged backups are kept whichever side wins, and before the early return, as a home ID may
    // have yielded nothing else.
    into.damaged += other.damaged;
    if (!other.good)
        return;
    // An empty into, as for a controller met for the first time, takes this branch and simply
    // receives other's two backups. With into at 03:00 and 01:00 and other at 04:00 and 02:00, the
    // result is 04:00 with 03:00 before it.
    if (!into.good || other.goodStamp > into.goodStamp) {
        // other's good is newer: into's good, or other's own before, whichever is newer, comes before it.
        std::optional<BackupRecord> before = other.before;
        QString beforeStamp = other.beforeStamp;
        if (into.good && (!before || into.goodStamp > beforeStamp)) {
            before = into.good;
            beforeStamp = into.goodStamp;
        }
        into.good = other.good;
        into.goodName = other.goodName;
        into.goodStamp = other.goodStamp;
        into.before = before;
        into.beforeStamp = beforeStamp;
    } else if (!into.before || other.goodStamp > into.beforeStamp) {
        // other's good is not newer than into's, but may still be newer than into's before.
        // other's own before needs no look: it is older than other's good, which is the better
        // candidate.
        into.before = other.good;
        into.beforeStamp = other.goodStamp;
    }
}

QString networkHomeId(const BackupRecord &record)
{
    return record.network.value(QLatin1String("homeId")).toString();
}

// The node ids of a record, ascending, since changeOf's set differences need sorted input. known
// separates a record without a node list (false) from a network whose list is empty (true, no
// ids).
QList<int> networkNodes(const BackupRecord &record, bool *known)
{
    const QJsonValue nodes = record.network.value(QLatin1String("nodes"));
    *known = nodes.isArray();
    QList<int> ids;
    for (const QJsonValue &v : nodes.toArray())
        ids << v.toInt();
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Compares the networks of the newest good backup and the one before it. A missing node list on
// either side leaves the change as constructed, without a claim that nodes came or went. The
// newest record is checked first, so a sole backup without a node list is not called a first
// backup.
NetworkChange changeOf(const BackupRecord &newest, const std::optional<BackupRecord> &before)
{
    NetworkChange change;
    bool newKnown = false;
    const QList<int> now = networkNodes(newest, &newKnown);
    if (!newKnown)
        return change;
    if (!before) {
        change.kind = NetworkChange::Kind::First;
        return change;
    }
    bool oldKnown = false;
    const QList<int> then = networkNodes(*before, &oldKnown);
    if (!oldKnown)
        return change;
    // homeIdBefore is filled only when the two differ, so its being empty is what marks an
    // unchanged home ID below. A former record without a home ID also leaves it empty.
    if (networkHomeId(*before) != networkHomeId(newest))
        change.homeIdBefore = networkHomeId(*before);
    // With nodes 1, 2, 5 now and 1, 3, 5 then, the first call gives added 2 and the second, its
    // ranges swapped, removed 3.
    std::set_difference(now.begin(), now.end(), then.begin(), then.end(), std::back_inserter(change.added));
    std::set_difference(then.begin(), then.end(), now.begin(), now.end(), std::back_inserter(change.removed));
    const bool same = change.homeIdBefore.isEmpty() && change.added.isEmpty() && change.removed.isEmpty();
    change.kind = same ? NetworkChange::Kind::Same : NetworkChange::Kind::Changed;
    return change;
}

QString idList(const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

// The change in words for the table and the page. Changed has at least one part to name, as
// changeOf sets it only when the home ID, the added or the removed nodes differ; the result then
// reads like "added 7, 9; removed 3".
QString changeText(const NetworkChange &c)
{
    switch (c.kind) {
    case NetworkChange::Kind::Unknown: return QStringLiteral("unknown");
    case NetworkChange::Kind::First: return QStringLiteral("first backup");
    case NetworkChange::Kind::Same: return QStringLiteral("same");
    case NetworkChange::Kind::Changed: break;
    }
    QStringList parts;
    if (!c.homeIdBefore.isEmpty())
        parts << QStringLiteral("home ID was %1").arg(c.homeIdBefore);
    if (!c.added.isEmpty())
        parts << QStringLiteral("added %1").arg(idList(c.added));
    if (!c.removed.isEmpty())
        parts << QStringLiteral("removed %1").arg(idList(c.removed));
    return parts.join(QStringLiteral("; "));
}

// One fixed word for the JSON's network member, whose details go into members of their own.
QString changeName(NetworkChange::Kind kind)
{
    switch (kind) {
    case NetworkChange::Kind::Unknown: return QStringLiteral("unknown");
    case NetworkChange::Kind::First: return QStringLiteral("first");
    case NetworkChange::Kind::Same: return QStringLiteral("same");
    case NetworkChange::Kind::Changed: return QStringLiteral("changed");
    }
    return QString();
}

// Infinity without a backup, which makes such a controller older than any other in the sort and
// fails every maximum age. A time after now gives a negative age. StatusJson has to turn infinity
// into null, as JSON has no number for it.
double ageHours(const ControllerStatus &c, const QDateTime &now)
{
    return c.backupTime.isValid() ? double(c.backupTime.secsTo(now)) / 3600 : qInf();
}

// Whole units, rounded down: 3599 s is "59 min", 5400 s is "1 h". Hours run on to two days, so 47
// h 59 min is "47 h" and 48 h is "2 d". A backup time ahead of now, as from a clock set back,
// shows as "0 min".
QString ageText(const ControllerStatus &c, const QDateTime &now)
{
    if (!c.backupTime.isValid())
        return QStringLiteral("-");
    const qint64 seconds = std::max<qint64>(0, c.backupTime.secsTo(now));
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 48 * 3600)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 d").arg(seconds / 86400);
}

// anyRun tells a folder without a recorded run from a controller that the recorded run did not
// cover; lastResult is empty in both cases.
QString lastRunText(const ControllerStatus &c, bool anyRun)
{
    if (!anyRun)
        return QStringLiteral("none recorded");
    if (c.lastResult.isEmpty())
        return QStringLiteral("not in the last run");
    // The error text is made printable here because this string also goes to a terminal.
    if (c.lastResult == QLatin1String("failed"))
        return QStringLiteral("failed: ") + Printable(c.lastError);
    return c.lastResult;
}

// Worse first: no good backup, then a failed last run, then too old, then the rest; older first among equals.
int severity(const ControllerStatus &c)
{
    // The order of the tests is the ranking: a controller without a good backup stays at 0 even
    // when its last run failed too. stateClass turns these numbers into the page's row classes, so
    // a new rank needs one there.
    if (c.backup.isEmpty())
        return 0;
    if (c.lastResult == QLatin1String("failed") || c.lastResult == QLatin1String("stopped"))
        return 1;
    if (!c.ok())
        return 2;
    return 3;
}

// The address is what a user recognises; the controller's key stands in when no address is known.
QString displayName(const ControllerStatus &c)
{
    return c.address.isEmpty() ? c.controller : c.address;
}

} // namespace

bool FleetStatus::ok() const
{
    // The test for an empty list is needed because all_of is true of no elements: a folder without
    // controllers must not pass as a good one.
    return !controllers.isEmpty() &&
           std::all_of(controllers.begin(), controllers.end(), [](const ControllerStatus &c) { return c.ok(); });
}

// Builds the status in three stages: the backups by home ID, their union by controller, then the
// last run's entries laid over them. Throws Error of kind File when the folder cannot be listed.
// now is passed in and stored, so the ages judged here and those printed later refer to the same
// moment.
FleetStatus ReadFleetStatus(const QString &dir, int maxAgeHours, const QDateTime &now)
{
    FleetStatus status;
    status.dir = dir;
    status.now = now;
    status.maxAgeHours = maxAgeHours;
    QString error;
    // groups holds views into these strings, not copies, so names has to stay alive and unchanged
    // until the walk below is over.
    const std::optional<QStringList> names = ListFolder(dir, &error);
    if (!names)
        throw Error(error, ErrorKind::File);
    status.lastRun = ReadLastRun(dir);

    // The fleet's backups by home ID, newest first as their names give it.
    // Only the names of a fleet backup's shape are kept, each parsed once it
    // is reached: the walk stops after a few a controller.
    QHash<QStringView, QList<QStringView>> groups;
    // 8 characters of home ID, a dash, 8 of date, a dash and 6 of time make 24.
    constexpr int StampEnd = 24; // "<home id>-YYYYMMDD-HHMMSS"
    for (const QString &name : *names) {
        // Four more characters for the ending give the least length, 28, which also keeps at(8)
        // and the later cuts within the name. This is a cheap sieve only; ParseFleetBackupName
        // decides during the walk.
        if (name.size() >= StampEnd + 4 && name.endsWith(QLatin1String(".zwb")) && name.at(8) == QLatin1Char('-'))
            groups[QStringView(name).left(8)].append(QStringView(name));
    }
    // Within a second, -2 after the name without one: by the stamp, then by the sequence.
    auto sequence = [](QStringView name) {
        // What lies between the stamp and the ending: "-2.zwb" becomes "-2" and gives 2, while
        // ".zwb" alone leaves nothing and gives 1. Comparing numbers puts -10 after -2, which
        // comparing the names would not.
        const QStringView rest = name.mid(StampEnd).chopped(4);
        return rest.isEmpty() ? 1 : rest.mid(1).toInt();
    };
    // Tells the walk whom to look for, so it can stop as soon as these are complete. An entry
    // lacking its controller or its home ID cannot be placed in a group and is left out.
    QHash<QString, QSet<QString>> expected; // controllers the last run named, by home ID
    if (status.lastRun) {
        for (const RunEntry &e : status.lastRun->gateways) {
            if (!e.controller.isEmpty() && !e.homeId.isEmpty())
                expected[e.homeId].insert(e.controller);
        }
    }
    // Results across home IDs. A controller seen under several of them has one entry here, joined
    // by merge.
    QHash<QString, Found> found;
    QStringList keys; // in the order first found
    const QDir folder(dir);
    // A hash gives its keys in no fixed order. Sorting them makes the order of controllers and of
    // damaged entries the same from run to run.
    QList<QStringView> homeIds = groups.keys();
    std::sort(homeIds.begin(), homeIds.end());
    for (const QStringView homeIdView : std::as_const(homeIds)) {
        const QString homeId = homeIdView.toString();
        auto &group = groups[homeIdView];
        // Newest first, so the first image that matches is the newest good backup and no older
        // image has to be read. The home ID at the front is equal within a group, which leaves
        // date and time to decide.
        std::sort(group.begin(), group.end(), [&](QStringView a, QStringView b) {
            const int byStamp = a.left(StampEnd).compare(b.left(StampEnd));
            return byStamp != 0 ? byStamp > 0 : sequence(a) > sequence(b);
        });
        const QSet<QString> wanted = expected.value(homeId);
        // Kept apart from found so that allDone judges by this group's backups alone; a controller
        // already complete under another home ID may have newer ones here.
        QHash<QString, Found> here; // this home ID's
        // Done once every controller the last run named here, or else every one met so far, has both backups.
        auto allDone = [&] {
            // Without names from the last run, the walk ends when the controllers met so far are
            // complete. The check for an empty here matters: all_of is true of nothing and would
            // end the walk before its first name.
            if (wanted.isEmpty())
                return !here.isEmpty() && std::all_of(here.cbegin(), here.cend(), [](const Found &f) { return f.done(); });
            // A controller not met yet yields an empty Found, which is not done, so the walk goes
            // on. One that has a single backup keeps it going to the end of the group. The match
            // works only when the run names a controller exactly as ControllerKey does.
            return std::all_of(wanted.begin(), wanted.end(), [&](const QString &k) { return here.value(k).done(); });
        };
        for (const QStringView nameView : std::as_const(group)) {
            // Asked before a name is parsed or its record read, so a long tail of old backups
            // costs no file access.
            if (allDone())
                break;
            const QString name = nameView.toString();
            const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
            if (!parsed)
                continue;
            const QString path = folder.filePath(name);
            const RecordRead read = ReadRecordOf(path);
            // Without a record nobody can say whose it is.
            if (!read.record)
                continue;
            // The record, not the file name, says which controller a backup belongs to; several
            // controllers can thus share a home ID's group.
            const QString key = ControllerKey(read.record->controller, read.record->address);
            // Both maps are asked because a controller from an earlier home ID is already in
            // found, while one from this group is so far only in here.
            if (!found.contains(key) && !here.contains(key))
                keys << key;
            // The reference holds only until here gets another entry, so nothing may be inserted
            // during the rest of this pass.
            Found &f = here[key];
            // Reached when another controller of the same home ID still lacks a backup and keeps
            // the walk going.
            if (f.done())
                continue;
            // Until one image matches, each candidate is read and a failing one is listed as
            // damaged. Once good is set, older images are no longer read, so damage further back
            // is not reported.
            if (!f.good) {
                // The record in hand; only the image is read now.
                const RecordState state = imageState(path, *read.record);
                if (state == RecordState::Matches) {
                    f.good = read.record;
                    f.goodName = name;
                    f.goodStamp = stampOf(*parsed);
                } else {
                    f.damaged << QStringLiteral("%1: %2").arg(name, RecordStateName(state));
                }
            } else {
                // Taken on its record alone: changeOf needs just the network stored in it, and
                // reading a second image for each controller would cost time for nothing.
                f.before = read.record;
                f.beforeStamp = stampOf(*parsed);
            }
        }
        // Runs after the group is finished, since merge compares complete pairs. found[...]
        // creates an empty entry for a controller met for the first time.
        for (auto it = here.cbegin(); it != here.cend(); ++it)
            merge(found[it.key()], it.value());
    }

    // Both containers point into status.lastRun's gateways, so that list must not be changed while
    // they are in use.
    QHash<QString, const RunEntry *> entries;
    QList<const RunEntry *> unidentified;
    if (status.lastRun) {
        for (const RunEntry &e : status.lastRun->gateways) {
            // An entry without a controller cannot be matched with any backup. It is kept and gets
            // a row of its own below, so a gateway that did not get as far as being identified
            // still shows.
            if (e.controller.isEmpty()) {
                unidentified << &e;
            } else {
                // A controller the run named but the folder has no usable record of still gets a
                // row, which will then say it has no good backup.
                if (!found.contains(e.controller))
                    keys << e.controller;
                // When a run lists the same controller twice, the later entry replaces the earlier
                // one.
                entries.insert(e.controller, &e);
            }
        }
    }
    // Lays a run's entry, which may be null, over what the backups gave and then judges the
    // controller. It must be called after backup, backupTime, address and homeId are set, because
    // it fills the last two only where they are empty and compares the entry's file with the
    // backup.
    auto fill = [&](ControllerStatus &c, const RunEntry *e) {
        if (e) {
            c.lastResult = e->result;
            c.lastError = e->error;
            // The last run goes in front of the earlier ones, so index 0 is the latest night. The
            // node counts are built the same way, and both pictures and the JSON pair the two
            // lists by index.
            c.history = HistoryLetter(e->result) + e->history;
            c.nodesHistory = QList<int>{e->nodes} + e->nodesHistory;
            if (c.address.isEmpty())
                c.address = e->address;
            if (c.homeId.isEmpty())
                c.homeId = e->homeId;
            // The night's check that found the memory unchanged is that night's good backup.
            if (e->result == QLatin1String("unchanged") && e->file == c.backup && !c.backup.isEmpty())
                c.backupTime = std::max(c.backupTime, status.lastRun->night.started);
        }
        // Comes after the time was raised: with a maximum of 36 h, a backup 240 h old that a run
        // started 5 h ago found unchanged is 5 h old here and passes. A backup of exactly the
        // maximum age is already too old.
        if (c.backup.isEmpty())
            c.problems << QStringLiteral("no good backup");
        else if (ageHours(c, now) >= maxAgeHours)
            c.problems << QStringLiteral("its newest good backup is %1 old").arg(ageText(c, now));
        // Independent of the age: a controller whose backup is still young enough falls short as
        // well when its last run failed or was stopped. The error is stored as received, so
        // whoever prints problems has to escape it for the output at hand.
        if (c.lastResult == QLatin1String("failed"))
            c.problems << QStringLiteral("the last run failed: ") + c.lastError;
        else if (c.lastResult == QLatin1String("stopped"))
            c.problems << QStringLiteral("the last run was stopped");
    };
    // The run's loop above can add one key twice, when it lists a controller more than once that
    // has no backup; without this it would get two rows.
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        ControllerStatus c;
        c.controller = key;
        // Gives an empty Found for a controller known only from the last run, which leaves backup
        // empty.
        const Found f = found.value(key);
        c.damaged = f.damaged;
        if (f.good) {
            c.backup = f.goodName;
            c.backupTime = f.good->time;
            c.address = f.good->address;
            c.homeId = networkHomeId(*f.good);
            // A record without a home ID still has one in its file's name, whose first 8
            // characters formed the group.
            if (c.homeId.isEmpty())
                c.homeId = f.goodName.left(8);
            bool known = false;
            const QList<int> nodes = networkNodes(*f.good, &known);
            // -1 stands for "not known"; 0 would claim an empty network. The renderers test for
            // negative values.
            c.nodes = known ? int(nodes.size()) : -1;
            c.change = changeOf(*f.good, f.before);
        }
        // entries.value gives null for a controller the last run did not name, and fill then only
        // judges the age.
        fill(c, entries.value(key));
        status.controllers << c;
    }
    for (const RunEntry *e : std::as_const(unidentified)) {
        ControllerStatus c;
        fill(c, e);
        status.controllers << c;
    }
    // Infinite ages compare as equal, so controllers without a backup fall through to the name.
    // Rows equal in all three respects keep the order of keys, hence the stable sort.
    std::stable_sort(status.controllers.begin(), status.controllers.end(),
                     [&](const ControllerStatus &a, const ControllerStatus &b) {
                         const int sa = severity(a), sb = severity(b);
                         if (sa != sb)
                             return sa < sb;
                         const double aa = ageHours(a, now), ab = ageHours(b, now);
                         if (aa != ab)
                             return aa > ab;
                         return displayName(a) < displayName(b);
                     });
    return status;
}

// Lays out the status as a table with a heading, columns padded to their widest cell, and one
// closing sentence. The controllers come in the order ReadFleetStatus sorted them.
QStringList StatusLines(const FleetStatus &status)
{
    const bool anyRun = status.lastRun.has_value();
    // The headings are an ordinary first row, so they take part in the column widths. A column
    // added here needs its cell in the row below.
    QList<QStringList> rows{{QStringLiteral("State"), QStringLiteral("Controller"), QStringLiteral("Home ID"),
                             QStringLiteral("Nodes"), QStringLiteral("Newest good backup"), QStringLiteral("Age"),
                             QStringLiteral("Network"), QStringLiteral("Last run")}};
    for (const ControllerStatus &c : status.controllers) {
        rows << QStringList{c.ok() ? QStringLiteral("ok") : QStringLiteral("SHORT"),
                            Printable(displayName(c)),
                            c.homeId.isEmpty() ? UnknownField : c.homeId,
                            c.nodes < 0 ? QStringLiteral("-") : QString::number(c.nodes),
                            c.backup.isEmpty() ? QStringLiteral("none") : c.backup,
                            ageText(c, status.now),
                            c.backup.isEmpty() ? QStringLiteral("-") : changeText(c.change),
                            lastRunText(c, anyRun)};
    }
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row[i].size()));
    }
    QStringList lines;
    for (const QStringList &row : std::as_const(rows)) {
        QStringList cells;
        // The last column stays unpadded, so lines do not end in spaces.
        for (int i = 0; i < row.size(); ++i)
            cells << (i + 1 == row.size() ? row[i] : row[i].leftJustified(widths[i]));
        lines << cells.join(QStringLiteral("  "));
    }
    const int shortCount = int(std::count_if(status.controllers.begin(), status.controllers.end(),
                                             [](const ControllerStatus &c) { return !c.ok(); }));
    // An empty list has to be tested first: its shortfall count is 0 as well, and it would
    // otherwise be announced as "All 0 controllers".
    if (status.controllers.isEmpty())
        lines << QStringLiteral("No controller has a backup in %1.").arg(Printable(status.dir));
    else if (shortCount == 0)
        lines << QStringLiteral("All %1 controllers have a good backup younger than %2 h.")
                     .arg(status.controllers.size())
                     .arg(status.maxAgeHours);
    else
        lines << QStringLiteral("%1 of %2 controllers fall short.").arg(shortCount).arg(status.controllers.size());
    return lines;
}

// One line for each controller that is not ok, with its problems joined. Printable is applied to
// the finished line because problems carry the run's raw error; nothing is returned when the whole
// fleet is well.
QStringList ShortfallLines(const FleetStatus &status)
{
    QStringList lines;
    for (const ControllerStatus &c : status.controllers) {
        if (!c.ok())
            lines << Printable(QStringLiteral("%1: %2").arg(displayName(c), c.problems.join(QStringLiteral("; "))));
    }
    return lines;
}

// The status for programs. Values not known are null rather than absent or an empty text, so each
// controller has the same members; times are in UTC.
QJsonObject StatusJson(const FleetStatus &status)
{
    // A default QJsonValue is null, which the other members below rely on too.
    auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    auto ids = [](const QList<int> &list) {
        QJsonArray a;
        for (int id : list)
            a.append(id);
        return a;
    };
    QJsonArray controllers;
    for (const ControllerStatus &c : status.controllers) {
        QJsonArray history;
        for (int i = 0; i < c.history.size(); ++i) {
            const QString result = HistoryResult(c.history.at(i));
            // The node counts may be fewer than the results; a night past their end, or one stored
            // as negative, gets null. The list starts with the latest night.
            const int nodes = i < c.nodesHistory.size() ? c.nodesHistory.at(i) : -1;
            history.append(QJsonObject{{QStringLiteral("result"), orNull(result)},
                                       {QStringLiteral("nodes"), nodes < 0 ? QJsonValue() : QJsonValue(nodes)}});
        }
        // Rounded to two decimals below: 5.4567 h becomes 546 / 100, that is 5.46. Unlike ageText
        // this keeps a negative age as it is.
        const double age = ageHours(c, status.now);
        QJsonObject o{
            {QStringLiteral("controller"), orNull(c.controller)},
            {QStringLiteral("address"), orNull(c.address)},
            {QStringLiteral("homeId"), orNull(c.homeId)},
            {QStringLiteral("backup"), orNull(c.backup)},
            {QStringLiteral("backupTime"), c.backupTime.isValid() ? QJsonValue(c.backupTime.toUTC().toString(Qt::ISODate)) : QJsonValue()},
            {QStringLiteral("ageHours"), std::isfinite(age) ? QJsonValue(qRound64(age * 100) / 100.0) : QJsonValue()},
            {QStringLiteral("nodes"), c.nodes < 0 ? QJsonValue() : QJsonValue(c.nodes)},
            {QStringLiteral("network"), c.backup.isEmpty() ? QJsonValue() : QJsonValue(changeName(c.change.kind))},
            {QStringLiteral("nodesAdded"), ids(c.change.added)},
            {QStringLiteral("nodesRemoved"), ids(c.change.removed)},
            {QStringLiteral("homeIdBefore"), orNull(c.change.homeIdBefore)},
            {QStringLiteral("damaged"), QJsonArray::fromStringList(c.damaged)},
            {QStringLiteral("lastRun"), orNull(c.lastResult)},
            {QStringLiteral("error"), orNull(c.lastError)},
            {QStringLiteral("history"), history},
            {QStringLiteral("ok"), c.ok()},
            {QStringLiteral("problems"), QJsonArray::fromStringList(c.problems)},
        };
        controllers.append(o);
    }
    // Stays null when the folder has no recorded run.
    QJsonValue lastRun;
    if (status.lastRun) {
        const RunTotals &t = status.lastRun->night.totals;
        lastRun = QJsonObject{{QStringLiteral("started"), status.lastRun->night.started.toUTC().toString(Qt::ISODate)},
                              {QStringLiteral("ended"), status.lastRun->night.ended.toUTC().toString(Qt::ISODate)},
                              {QStringLiteral("gateways"), t.gateways}, {QStringLiteral("ok"), t.ok},
                              {QStringLiteral("unchanged"), t.unchanged}, {QStringLiteral("failed"), t.failed},
                              {QStringLiteral("stopped"), t.stopped}};
    }
    return QJsonObject{{QStringLiteral("folder"), status.dir},
                       {QStringLiteral("time"), status.now.toUTC().toString(Qt::ISODate)},
                       {QStringLiteral("maxAgeHours"), status.maxAgeHours},
                       {QStringLiteral("ok"), status.ok()},
                       {QStringLiteral("lastRun"), lastRun},
                       {QStringLiteral("controllers"), controllers}};
}

namespace {

// A label's value as the text format wants it: backslash, double quote and line feed escaped.
QByteArray labelValue(const QString &text)
{
    // Works on UTF-8 bytes, which is sound because the bytes of a multi-byte character are never
    // those of a backslash, a quote or a line feed. Left unescaped, a quote or line feed in an
    // address would break the sample's line and with it the format.
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

// Collects metrics in the Prometheus text format. family sets the name that the following sample
// calls write under, so it has to come first, and a family's samples must all be added before the
// next one starts: the format wants them in one block.
class Exposition {
public:
    void family(const char *name, const char *help)
    {
        m_name = name;
        m_out += "# HELP " + m_name + ' ' + help + "\n# TYPE " + m_name + " gauge\n";
    }
    void sample(const QList<std::pair<const char *, QString>> &labels, double value)
    {
        m_out += m_name;
        if (!labels.isEmpty()) {
            QList<QByteArray> parts;
            for (const auto &[label, text] : labels)
                parts << QByteArray(label) + "=\"" + labelValue(text) + '"';
            m_out += '{' + parts.join(',') + '}';
        }
        // Fifteen digits keep a time in seconds exact. With the usual six, 1712345678 would be
        // written as 1.71235e+09, more than an hour off.
        m_out += ' ' + QByteArray::number(value, 'g', 15) + '\n';
    }
    QByteArray text() const { return m_out; }

private:
    QByteArray m_name;
    QByteArray m_out;
};

// The same labels for each metric of a controller, so that they can be joined in a query. An entry
// without a controller gets "address " and its address as its name, because Prometheus treats an
// empty label like one that is not there.
QList<std::pair<const char *, QString>> controllerLabels(const ControllerStatus &c)
{
    return {{"controller", c.controller.isEmpty() ? QStringLiteral("address ") + c.address : c.controller},
            {"address", c.address},
            {"home_id", c.homeId}};
}

// The values of the result label. A result missing from this list would leave its controller with
// nothing but zeros.
const QStringList &Results()
{
    static const QStringList results{QStringLiteral("ok"), QStringLiteral("unchanged"), QStringLiteral("failed"),
                                     QStringLiteral("stopped"), QStringLiteral("absent")};
    return results;
}

} // namespace

// Writes the families one after the other, hence a loop over the controllers for each of them
// rather than one loop for all. What is not known is left out instead of being written as 0, which
// a reader would take for 1970 or an empty network.
QByteArray StatusMetrics(const FleetStatus &status)
{
    Exposition e;
    e.family("brennholt_backup_newest_good_timestamp_seconds",
             "Time of the newest backup that matches its record, or of the run that found the memory unchanged.");
    for (const ControllerStatus &c : status.controllers) {
        if (c.backupTime.isValid())
            e.sample(controllerLabels(c), double(c.backupTime.toSecsSinceEpoch()));
    }
    e.family("brennholt_backup_nodes", "Nodes in the network of the newest good backup.");
    for (const ControllerStatus &c : status.controllers) {
        if (c.nodes >= 0)
            e.sample(controllerLabels(c), c.nodes);
    }
    e.family("brennholt_backup_last_run_result",
             "What the last run did for the controller: 1 for its result, 0 for the others (absent: not in it).");
    for (const ControllerStatus &c : status.controllers) {
        // One sample for each possible result, exactly one of them 1 when the result is in the
        // list: a failed run gives failed 1 and ok, unchanged, stopped and absent 0. A change of
        // result thus alters values and does not leave an old series behind.
        const QString result = c.lastResult.isEmpty() ? QStringLiteral("absent") : c.lastResult;
        for (const QString &r : Results()) {
            auto labels = controllerLabels(c);
            labels.append({"result", r});
            e.sample(labels, r == result ? 1 : 0);
        }
    }
    e.family("brennholt_backup_up_to_date",
             "1 when the controller has a good backup younger than the status's maximum age and did not fail in the last run.");
    for (const ControllerStatus &c : status.controllers)
        e.sample(controllerLabels(c), c.ok() ? 1 : 0);
    e.family("brennholt_backup_controllers", "Controllers with backups in the folder or in the last run.");
    e.sample({}, double(status.controllers.size()));
    e.family("brennholt_backup_controllers_short", "Controllers that fall short.");
    e.sample({}, double(std::count_if(status.controllers.begin(), status.controllers.end(),
                                      [](const ControllerStatus &c) { return !c.ok(); })));
    e.family("brennholt_backup_max_age_seconds", "The maximum age the status judged by.");
    // Prometheus keeps durations in seconds: 36 h is written as 129600.
    e.sample({}, status.maxAgeHours * 3600.0);
    e.family("brennholt_backup_status_timestamp_seconds", "When this status was taken.");
    // Lets a reader of the metrics see when they have gone stale, as the other values stay
    // plausible in a file no longer renewed.
    e.sample({}, double(status.now.toSecsSinceEpoch()));
    // Without a recorded run these families are missing altogether, headings included.
    if (status.lastRun) {
        const NightOfRun &n = status.lastRun->night;
        e.family("brennholt_backup_last_run_start_timestamp_seconds", "When the last run started.");
        e.sample({}, double(n.started.toSecsSinceEpoch()));
        e.family("brennholt_backup_last_run_end_timestamp_seconds", "When the last run ended.");
        e.sample({}, double(n.ended.toSecsSinceEpoch()));
        e.family("brennholt_backup_last_run_gateways", "Gateways of the last run, by result.");
        const QList<std::pair<QString, int>> totals{{QStringLiteral("ok"), n.totals.ok},
                                                    {QStringLiteral("unchanged"), n.totals.unchanged},
                                                    {QStringLiteral("failed"), n.totals.failed},
                                                    {QStringLiteral("stopped"), n.totals.stopped}};
        for (const auto &[result, count] : totals)
            e.sample({{"result", result}}, count);
    }
    return e.text();
}

namespace {

// For text put into the page, in elements as well as in quoted attributes; names, addresses and
// errors come from files and the network.
QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

// The row's class, which PageStyle colours as tr.none, tr.failed, tr.old and tr.ok; names changed
// here have to change there.
const char *stateClass(const ControllerStatus &c)
{
    switch (severity(c)) {
    case 0: return "none";
    case 1: return "failed";
    case 2: return "old";
    default: return "ok";
    }
}

// The last 30 nights, oldest on the left, as squares: one path a result, so
// that a page of ten thousand rows stays a few megabytes.
QString nightsPicture(const ControllerStatus &c)
{
    constexpr int Nights = 30;
    constexpr int Cell = 8;
    // The position of a name here is its index in paths and counts. The last one takes nights
    // without a result, and with "n" in front the names are the fill classes in PageStyle.
    static const QStringList classes{QStringLiteral("ok"), QStringLiteral("unchanged"), QStringLiteral("failed"),
                                     QStringLiteral("stopped"), QStringLiteral("none")};
    QStringList paths(classes.size());
    QList<int> counts(classes.size(), 0);
    for (int k = 0; k < Nights; ++k) {
        // The list starts with the latest night and the picture with the oldest: k = 0 at the left
        // is night 29, k = 29 at the right is night 0.
        const int night = Nights - 1 - k; // 0: the last run
        // A history shorter than 30 nights is filled up with "-" on its old side.
        const QChar letter = night < c.history.size() ? c.history.at(night) : QLatin1Char('-');
        const QString result = HistoryResult(letter);
        // A result has to be one of the names in classes, as its position is used as an index
        // without a further test.
        const int which = result.isEmpty() ? int(classes.size()) - 1 : int(classes.indexOf(result));
        // A rectangle 6 wide and 8 high, starting one unit into its 8-wide cell, so neighbours
        // stand 2 apart. For k = 2 it is "M17 1h6v8h-6z".
        paths[which] += QLatin1Char('M') + QString::number(k * Cell + 1) + QStringLiteral(" 1h6v8h-6z");
        ++counts[which];
    }
    // arg replaces all places with the lowest number at once, so the width goes into both the
    // viewBox and the width attribute.
    QString svg = QStringLiteral("<svg class=\"nights\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" role=\"img\">")
                      .arg(Nights * Cell)
                      .arg(Cell + 2);
    // The same counts in words, as the picture's title for a tooltip or a screen reader; results
    // that did not occur are skipped.
    QStringList said;
    for (int i = 0; i < classes.size(); ++i) {
        if (counts[i] > 0)
            said << QStringLiteral("%1 %2").arg(counts[i]).arg(i + 1 == classes.size() ? QStringLiteral("no run") : classes[i]);
    }
    svg += QStringLiteral("<title>last %1 nights, oldest first: %2</title>").arg(Nights).arg(said.join(QStringLiteral(", ")));
    for (int i = 0; i < classes.size(); ++i) {
        if (!paths[i].isEmpty())
            svg += QStringLiteral("<path class=\"n%1\" d=\"%2\"/>").arg(classes[i], paths[i]);
    }
    return svg + QStringLiteral("</svg>");
}

// The network's node count over the same nights, as a line.
QString sizePicture(const ControllerStatus &c)
{
    constexpr int Nights = 30;
    constexpr int Width = 120, Height = 24;
    QList<std::pair<int, int>> points; // night from the left, nodes
    int most = 1, least = 1 << 30;
    for (int k = 0; k < Nights; ++k) {
        const int night = Nights - 1 - k;
        // A night without a count adds no point, and the line runs straight from the night before
        // it to the night after. k is kept with the count so that the gap keeps its width.
        const int nodes = night < c.nodesHistory.size() ? c.nodesHistory.at(night) : -1;
        if (nodes >= 0) {
            points.append({k, nodes});
            most = std::max(most, nodes);
            least = std::min(least, nodes);
        }
    }
    if (points.isEmpty())
        return QStringLiteral("<span class=\"muted\">-</span>");
    // One below the smallest count, so the lowest point stays clear of the bottom edge and an
    // unchanging count has a span of 1 to be scaled by.
    const int low = std::max(0, least - 1);
    QStringList coords;
    for (const auto &[k, nodes] : std::as_const(points)) {
        // 30 nights have 29 steps between them, so x runs from 2 to 118 and leaves a margin of 2
        // on both sides.
        const double x = 2 + double(k) * (Width - 4) / (Nights - 1);
        // SVG counts y downwards, hence the subtraction. For counts from 10 to 14, low is 9: 14
        // lands at 22 - 5 * 20 / 5 = 2 and 10 at 22 - 1 * 20 / 5 = 18.
        const double y = Height - 2 - double(nodes - low) * (Height - 4) / std::max(1, most - low);
        coords << QStringLiteral("%1,%2").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
    }
    QString svg = QStringLiteral("<svg class=\"size\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" role=\"img\" "
                                 "aria-label=\"nodes from %3 to %4\"><title>nodes: %3 to %4</title>")
                      .arg(Width)
                      .arg(Height)
                      .arg(least)
                      .arg(most);
    // A polyline of one point draws nothing, so a single night becomes a dot. Its pair is split at
    // the comma: "118.0,2.0" turns into cx="118.0" cy="2.0".
    if (coords.size() == 1)
        svg += QStringLiteral("<circle cx=\"%1\" r=\"2\"/>").arg(coords.first().replace(QLatin1Char(','), QStringLiteral("\" cy=\"")));
    else
        svg += QStringLiteral("<polyline points=\"%1\"/>").arg(coords.join(QLatin1Char(' ')));
    return svg + QStringLiteral("</svg> <span class=\"muted\">%1</span>").arg(most == least ? QString::number(most)
                                                                                              : QStringLiteral("%1–%2").arg(least).arg(most));
}

// Part of the page itself, which therefore needs no other file. It is read as Latin-1, so it
// should stay plain ASCII. Narrow screens drop the table's head and show each cell's data-label
// instead; printing forces the colours on, since they carry the state. The legend in StatusHtml
// repeats the fill colours and has to follow changes here.
const char *PageStyle = R"(
:root{color-scheme:light;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;font-size:15px;color:#1b1f23;background:#fff}
body{margin:0 auto;max-width:72rem;padding:1rem}
h1{font-size:1.4rem;margin:0 0 .25rem}
p.summary{margin:.25rem 0 1rem}
.muted{color:#57606a}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.4rem .5rem;border-bottom:1px solid #d0d7de;vertical-align:middle}
th{font-size:.85rem;color:#57606a;font-weight:600}
td.age{white-space:nowrap}
tr.none td:first-child,tr.failed td:first-child{border-left:.4rem solid #cf222e}
tr.old td:first-child{border-left:.4rem solid #bf8700}
tr.ok td:first-child{border-left:.4rem solid #1a7f37}
tr.none,tr.failed{background:#ffebe9}
tr.old{background:#fff8c5}
.state{font-weight:700}
.problems{color:#a40e26;font-size:.9rem}
code{font-family:ui-monospace,monospace;font-size:.85rem;word-break:break-all}
svg.nights .nok{fill:#1a7f37}
svg.nights .nunchanged{fill:#8ddb8c}
svg.nights .nfailed,svg.nights .nstopped{fill:#cf222e}
svg.nights .nnone{fill:#d0d7de}
svg.size polyline{fill:none;stroke:#0969da;stroke-width:1.5}
svg.size circle{fill:#0969da}
svg{vertical-align:middle;max-width:100%;height:auto}
.legend span{display:inline-block;margin-right:1rem;font-size:.85rem}
.legend i{display:inline-block;width:.7rem;height:.7rem;margin-right:.3rem;vertical-align:-1px}
@media (max-width:40rem){
 thead{display:none}
 table,tbody,tr,td{display:block;width:auto}
 tr{margin:0 0 .75rem;border:1px solid #d0d7de;border-radius:.4rem;padding:.25rem 0}
 tr.none,tr.failed{border-left:.4rem solid #cf222e}
 tr.old{border-left:.4rem solid #bf8700}
 tr.ok{border-left:.4rem solid #1a7f37}
 tr.none td:first-child,tr.failed td:first-child,tr.old td:first-child,tr.ok td:first-child{border-left:0}
 td{border:0;padding:.2rem .6rem}
 td[data-label]::before{content:attr(data-label) ": ";color:#57606a;font-size:.85rem}
}
@media print{
 :root{font-size:10pt}
 body{max-width:none;padding:0}
 *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
 tr{break-inside:avoid}
 thead{display:table-header-group}
}
)";

} // namespace

// Builds one self-contained page: the summary, the legend and a row for each controller in sorted
// order. Text from outside goes through html() once, at the point where it meets markup; escaping
// a finished piece again would show its tags as text.
QByteArray StatusHtml(const FleetStatus &status)
{
    const bool anyRun = status.lastRun.has_value();
    const int shortCount = int(std::count_if(status.controllers.begin(), status.controllers.end(),
                                             [](const ControllerStatus &c) { return !c.ok(); }));
    // Both texts are given to one arg call, which fills the places in a single pass. With two
    // calls, a folder name containing "%2" would have the style sheet put into it.
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                  "<title>Backups: %1</title><style>%2</style></head><body>\n")
                       .arg(html(status.dir), QString::fromLatin1(PageStyle));
    page += QStringLiteral("<h1>Backups in <code>%1</code></h1>\n").arg(html(status.dir));
    QString summary;
    if (status.controllers.isEmpty())
        summary = QStringLiteral("No controller has a backup here.");
    else if (shortCount == 0)
        summary = QStringLiteral("All %1 controllers have a good backup younger than %2 hours.")
                      .arg(status.controllers.size())
                      .arg(status.maxAgeHours);
    else
        summary = QStringLiteral("<strong>%1 of %2 controllers fall short</strong> (a good backup younger than %3 hours "
                                 "and a last run that did not fail).")
                      .arg(shortCount)
                      .arg(status.controllers.size())
                      .arg(status.maxAgeHours);
    // The muted span opened here is closed only after the sentence on the last run, so both
    // branches below must leave it open.
    page += QStringLiteral("<p class=\"summary\">%1<br><span class=\"muted\">Taken %2 UTC.").arg(summary, status.now.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (anyRun) {
        const RunTotals &t = status.lastRun->night.totals;
        page += QStringLiteral(" Last run %1 UTC: %2 gateways, %3 ok, %4 unchanged, %5 failed, %6 stopped.")
                    .arg(status.lastRun->night.started.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                    .arg(t.gateways)
                    .arg(t.ok)
                    .arg(t.unchanged)
                    .arg(t.failed)
                    .arg(t.stopped);
    } else {
        page += QStringLiteral(" No run recorded.");
    }
    page += QStringLiteral("</span></p>\n<p class=\"legend\"><span><i style=\"background:#1a7f37\"></i>ok</span>"
                           "<span><i style=\"background:#8ddb8c\"></i>unchanged</span>"
                           "<span><i style=\"background:#cf222e\"></i>failed</span>"
                           "<span><i style=\"background:#d0d7de\"></i>no run</span></p>\n");
    page += QStringLiteral("<table><thead><tr><th>Controller</th><th>Newest good backup</th><th>Age</th>"
                           "<th>Network</th><th>Last run</th><th>30 nights</th><th>Nodes</th></tr></thead><tbody>\n");
    for (const ControllerStatus &c : status.controllers) {
        QString who = QStringLiteral("<span class=\"state\">%1</span> %2<br><span class=\"muted\">%3</span>")
                          .arg(c.ok() ? QStringLiteral("OK") : QStringLiteral("SHORT"), html(displayName(c)),
                               html(c.homeId.isEmpty() ? QStringLiteral("home ID unknown") : QStringLiteral("home ID ") + c.homeId));
        // The problems include the last run's error as received, hence html() around the joined
        // text.
        if (!c.ok())
            who += QStringLiteral("<div class=\"problems\">%1</div>").arg(html(c.problems.join(QStringLiteral("; "))));
        const QString network = c.backup.isEmpty()
                                    ? QStringLiteral("-")
                                    : QStringLiteral("%1 nodes, %2").arg(c.nodes < 0 ? QStringLiteral("?") : QString::number(c.nodes),
                                                                          html(changeText(c.change)));
        // who, network and the two pictures are markup with their values already escaped; the
        // remaining texts are escaped in this call. One call for all eight also keeps a "%" and
        // digit in an address or error from being taken for a place to fill.
        page += QStringLiteral("<tr class=\"%1\"><td>%2</td><td data-label=\"Backup\"><code>%3</code></td>"
                               "<td class=\"age\" data-label=\"Age\">%4</td><td data-label=\"Network\">%5</td>"
                               "<td data-label=\"Last run\">%6</td><td data-label=\"Nights\">%7</td>"
                               "<td data-label=\"Nodes\">%8</td></tr>\n")
                    .arg(QLatin1String(stateClass(c)), who, html(c.backup.isEmpty() ? QStringLiteral("none") : c.backup),
                         html(ageText(c, status.now)), network, html(lastRunText(c, anyRun)), nightsPicture(c),
                         sizePicture(c));
    }
    page += QStringLiteral("</tbody></table>\n</body></html>\n");
    // UTF-8, as the page's head declares.
    return page.toUtf8();
}

// Replaces the file at path as a whole: QSaveFile writes to a temporary file and commit renames it
// over the old one, so a web server or collector reading meanwhile gets the old or the new report,
// not a part. Throws Error of kind File when it fails, with the old file left in place.
void WriteReport(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    // The link test comes on its own because exists() follows a link and is false for one whose
    // target is gone. A path that does not exist yet is fine; directories, devices and links are
    // refused.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        throw Error(QStringLiteral("Not a regular file: %1").arg(path), ErrorKind::File);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), ErrorKind::File);
    // Set explicitly, so that other accounts, such as a web server's, can read the report whatever
    // the umask or the replaced file's permissions. Being done before the write, it is in place
    // when the file appears under its name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // commit runs only after a complete write. If it is not reached, the file object discards the
    // temporary file when it is destroyed.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), ErrorKind::File);
}

} // namespace brennholt::cli

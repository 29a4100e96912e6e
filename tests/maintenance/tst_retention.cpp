/*
 * Checks the rules for thinning out a folder of backups: which names count as backups, which of
 * them are removed after a new one is written, which key a controller gets and which sequence
 * number a second's next backup takes. The rows for names and plans are worked out in memory; only
 * the folder listing touches the disk, in a temporary directory made afresh for each row. Plan
 * rows build their input from file names through ok(), which relies on ParseFleetBackupName, so a
 * parsing fault found by names() can upset plan() too.
 */
#include "maintenance/retention.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace brennholt;

using Kept = QList<std::pair<QString, QString>>;
// Declares the types to Qt's meta-type system, which carries them through addColumn and QFETCH.
// The alias Kept is needed because the comma inside the pair would make the macro see two
// arguments.
Q_DECLARE_METATYPE(QList<StoredBackup>)
Q_DECLARE_METATYPE(Kept)

namespace {

const QString Home = QStringLiteral("E1A2B3C4");
// Fixed, so that no result depends on the day the test runs. It lies eleven days after the latest
// of the ordinary backup names in plan_data(), so a row must set a future time on purpose.
const QDateTime Now(QDate(2026, 12, 16), QTime(3, 0), Qt::UTC);

// A backup whose record matches, read at the time its name says.
StoredBackup ok(const QString &name)
{
    // The optional is dereferenced unchecked: pass only names that ParseFleetBackupName accepts.
    // Rows with other names build their StoredBackup by hand.
    const FleetBackupName parsed = *ParseFleetBackupName(name);
    QDateTime time = QDateTime::fromString(parsed.stamp, QStringLiteral("yyyyMMdd-HHmmss"));
    // Relabels the time without converting it: 010000 in the name stays 01:00, now in UTC like
    // Now, whatever zone the machine is in.
    time.setTimeSpec(Qt::UTC);
    return {name, RecordState::Matches, time};
}

// Works on a copy, so calls can be nested and names such as n4 reused across rows with different
// states.
StoredBackup with(StoredBackup backup, RecordState state)
{
    backup.state = state;
    return backup;
}

// Changes the time alone, so that name and time disagree and a row can show which of them decides.
StoredBackup readAt(StoredBackup backup, const QDateTime &time)
{
    backup.time = time;
    return backup;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and _data added;
// controllerKeys() has none and runs once.
class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void plan_data();
    void plan();
    void controllerKeys();
    void folderListing_data();
    void folderListing();
};

void TestRetention::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("homeId"); // empty: not a fleet backup's name
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<int>("sequence");
    // A name without a suffix is sequence 1, and written suffixes start at 2. Hence -1 is refused
    // below: the same backup would otherwise have two names.
    QTest::newRow("fleet backup") << "E1A2B3C4-20261201-010000.zwb" << "E1A2B3C4" << "20261201-010000" << 1;
    QTest::newRow("second in its second") << "E1A2B3C4-20261201-010000-2.zwb" << "E1A2B3C4" << "20261201-010000" << 2;
    QTest::newRow("last sequence") << "E1A2B3C4-20261201-010000-9999.zwb" << "E1A2B3C4" << "20261201-010000" << 9999;
    QTest::newRow("sequence 1 is never written") << "E1A2B3C4-20261201-010000-1.zwb" << "" << "" << 0;
    QTest::newRow("leading zero") << "E1A2B3C4-20261201-010000-02.zwb" << "" << "" << 0;
    QTest::newRow("sequence too long") << "E1A2B3C4-20261201-010000-10000.zwb" << "" << "" << 0;
    QTest::newRow("its record") << "E1A2B3C4-20261201-010000.zwb.json" << "" << "" << 0;
    QTest::newRow("lower-case home ID") << "e1a2b3c4-20261201-010000.zwb" << "" << "" << 0;
    QTest::newRow("no such day") << "E1A2B3C4-20261301-010000.zwb" << "" << "" << 0;
    QTest::newRow("no such time") << "E1A2B3C4-20261201-246000.zwb" << "" << "" << 0;
    QTest::newRow("a copy") << "E1A2B3C4-20261201-010000 (1).zwb" << "" << "" << 0;
    QTest::newRow("temporary file") << ".brennholt-12-ab.part" << "" << "" << 0;
    QTest::newRow("named by hand") << "before-upgrade.zwb" << "" << "" << 0;
}

void TestRetention::names()
{
    QFETCH(QString, name);
    QFETCH(QString, homeId);
    QFETCH(QString, stamp);
    QFETCH(int, sequence);
    const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
    // An empty homeId in the row means the name must be refused; its other columns are then not
    // compared.
    QCOMPARE(parsed.has_value(), !homeId.isEmpty());
    if (parsed) {
        QCOMPARE(parsed->homeId, homeId);
        QCOMPARE(parsed->stamp, stamp);
        QCOMPARE(parsed->sequence, sequence);
    }
}

void TestRetention::plan_data()
{
    QTest::addColumn<QList<StoredBackup>>("backups");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<Kept>("kept");

    const QString n1 = Home + "-20261201-010000.zwb";
    const QString n2 = Home + "-20261202-010000.zwb";
    const QString n3 = Home + "-20261203-010000.zwb";
    const QString n4 = Home + "-20261204-010000.zwb";
    const QString newest = Home + "-20261205-010000.zwb";
    // Shuffled on purpose: the plan has to sort by itself and may not lean on the order of the
    // listing.
    const QList<StoredBackup> five{ok(n3), ok(newest), ok(n1), ok(n4), ok(n2)};

    // The new backup counts towards keep: newest, n4 and n3 fill the three places, n1 and n2 go.
    // Removals are expected oldest first, and the comparison is strict about that order.
    QTest::newRow("keep 3 of 5, listed in any order") << five << newest << 3 << QStringList{n1, n2} << Kept{};
    QTest::newRow("keep 1: only the new one") << five << newest << 1 << QStringList{n1, n2, n3, n4} << Kept{};
    QTest::newRow("keep as many as there are") << five << newest << 5 << QStringList{} << Kept{};
    QTest::newRow("keep more") << five << newest << 10000 << QStringList{} << Kept{};
    // A clock set back: the backup just written stays, the newest by time goes first.
    QTest::newRow("new one named oldest") << QList<StoredBackup>{ok(n2), ok(n3), ok(n1)} << n1 << 2
                                          << QStringList{n2} << Kept{};
    // The record's time orders, not the name: a file renamed keeps its place.
    QTest::newRow("ordered by the record's time")
        << QList<StoredBackup>{ok(newest), readAt(ok(n4), Now.addDays(-30)), ok(n3)} << newest << 2
        << QStringList{n4} << Kept{};
    // One second's backups by their sequence.
    QTest::newRow("same second") << QList<StoredBackup>{ok(newest), ok(Home + "-20261204-010000-2.zwb"), ok(n4)}
                                 << newest << 2 << QStringList{n4} << Kept{};
    // Kept, not removed: a backup whose record it does not match, or whose record is gone.
    QTest::newRow("problems beyond the newest are kept")
        << QList<StoredBackup>{ok(newest), with(ok(n4), RecordState::Changed), ok(n3),
                               with(ok(n2), RecordState::NoRecord), with(ok(n1), RecordState::Unreadable)}
        << newest << 1 << QStringList{n3} << Kept{{n1, "unreadable"}, {n2, "no record"}, {n4, "changed"}};
    // Among the newest, a changed backup takes its place: verify is the one to report it.
    QTest::newRow("problem among the newest")
        << QList<StoredBackup>{ok(newest), with(ok(n4), RecordState::Changed), ok(n3)} << newest << 2
        << QStringList{n3} << Kept{};
    // Without a record no one can tell whose backup it is: it takes none of this controller's places.
    QTest::newRow("no record takes no place")
        << QList<StoredBackup>{ok(newest), with(ok(n4), RecordState::NoRecord), ok(n3), ok(n2)} << newest << 3
        << QStringList{} << Kept{};
    // Read when a clock was a year ahead: never counted, never removed, always said.
    const StoredBackup ahead = readAt(ok(Home + "-20271205-010000.zwb"), Now.addYears(1));
    // With two places, newest and n4 stay and n3 goes. Were the future backup counted, it would
    // take a place and n4 would go as well.
    QTest::newRow("dated in the future") << QList<StoredBackup>{ahead, ok(newest), ok(n4), ok(n3)} << newest << 2
                                         << QStringList{n3} << Kept{{ahead.name, "dated in the future"}};
    // One minute short of a day ahead, n4 is still an ordinary backup and takes the second place.
    // Treated as future, it would be listed in kept and n3 would stay.
    QTest::newRow("a day ahead still counts")
        << QList<StoredBackup>{readAt(ok(n4), Now.addSecs(86400 - 60)), ok(newest), ok(n3)} << newest << 2
        << QStringList{n3} << Kept{};
    // Both foreign names are a year old and keep is 1, yet they appear neither in remove nor in
    // kept.
    QTest::newRow("other names untouched")
        << QList<StoredBackup>{ok(newest), ok(n1), {"before-upgrade.zwb", RecordState::Matches, Now.addYears(-1)},
                               {"e1a2b3c4-20200101-000000.zwb", RecordState::Matches, Now.addYears(-1)}}
        << newest << 1 << QStringList{n1} << Kept{};
    QTest::newRow("the new one alone") << QList<StoredBackup>{ok(newest)} << newest << 1 << QStringList{} << Kept{};
}

void TestRetention::plan()
{
    QFETCH(QList<StoredBackup>, backups);
    QFETCH(QString, newName);
    QFETCH(int, keep);
    QFETCH(QStringList, remove);
    QFETCH(Kept, kept);
    const RetentionPlan plan = PlanRetention(backups, newName, keep, Now);
    QCOMPARE(plan.remove, remove);
    QCOMPARE(plan.kept, kept);
    // Holds for every row, independently of the expected lists: the backup just written must never
    // be removed.
    QVERIFY(!plan.remove.contains(newName));
}

// Controllers of one network are told apart by their UUID, else by where they were read.
void TestRetention::controllerKeys()
{
    const QJsonObject a{{"homeId", Home}, {"uuid", "0123456789ABCDEF0123456789ABCDEF"}};
    const QJsonObject b{{"homeId", Home}, {"uuid", "FEDCBA98765432100123456789ABCDEF"}};
    const QJsonObject unknown{{"homeId", Home}, {"uuid", QJsonValue()}};
    QCOMPARE(ControllerKey(a, "10.0.0.1:5000"), ControllerKey(a, "10.0.0.2:5000"));
    // The UUID's letter case does not matter, and a missing home ID does not change the key.
    QCOMPARE(ControllerKey(a, "x"), ControllerKey({{"uuid", "0123456789abcdef0123456789abcdef"}}, "y"));
    QVERIFY(ControllerKey(a, "10.0.0.1:5000") != ControllerKey(b, "10.0.0.1:5000"));
    QVERIFY(ControllerKey(unknown, "10.0.0.1:5000") != ControllerKey(unknown, "10.0.0.2:5000"));
    // A null UUID and an absent one both fall back to the place of reading.
    QCOMPARE(ControllerKey(unknown, "10.0.0.1:5000"), ControllerKey({}, "10.0.0.1:5000"));
}

void TestRetention::folderListing_data()
{
    // What is in the folder, each entry "kind:name"; the listing's names of
    // 20261201-010000 decide where that second's next backup starts.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("firstSequence");
    const QString first = QStringLiteral("E1A2B3C4-20261201-010000.zwb");
    const QString second = QStringLiteral("E1A2B3C4-20261201-010000-2.zwb");
    QTest::newRow("empty") << QStringList() << 1;
    // The plain name holds sequence 1, so the next is 2.
    QTest::newRow("a backup") << QStringList{"file:" + first} << 2;
    // The next number follows the highest one found; the gap from 2 to 9998 is not filled. 10000
    // is beyond what names_data() accepts, so that second has no name left.
    QTest::newRow("a second's last name") << QStringList{"file:" + first, "file:E1A2B3C4-20261201-010000-9999.zwb"}
                                          << 10000;
    QTest::newRow("other seconds and networks")
        << QStringList{"file:E1A2B3C4-20261201-010001-5.zwb", "file:E1A2B3C5-20261201-010000-5.zwb",
                       "file:E1A2B3C4-20251201-010000-5.zwb"}
        << 1;
    // Had the record of sequence 2 counted as a backup, the result would be 3.
    QTest::newRow("records and other names")
        << QStringList{"file:" + second + ".json", "file:e1a2b3c4-20261201-010000-3.zwb",
                       "file:E1A2B3C4-20261201-010000-03.zwb", "file:.brennholt-1-abcdefgh.part"}
        << 1;
    QTest::newRow("a folder of that name") << QStringList{"folder:" + second} << 1;
#ifdef Q_OS_UNIX
    // The link's own name counts, not its target's: -2 leads to 3. It counts only while it leads
    // to a file, as the next two rows show.
    QTest::newRow("a link to a backup") << QStringList{"file:target", "link:" + second} << 3;
    QTest::newRow("a broken link") << QStringList{"link:" + second} << 1;
    QTest::newRow("a link to a folder") << QStringList{"folder:target", "link:" + second} << 1;
    QTest::newRow("a FIFO") << QStringList{"fifo:" + second} << 1;
#endif
}

// A fleet folder lists its backups, and gives their names back exactly.
void TestRetention::folderListing()
{
    QFETCH(QStringList, entries);
    QFETCH(int, firstSequence);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &entry : std::as_const(entries)) {
        const QString kind = entry.section(QLatin1Char(':'), 0, 0);
        const QString path = dir.filePath(entry.section(QLatin1Char(':'), 1));
        if (kind == QLatin1String("file")) {
            // Left empty and closed at the end of the block; the listing needs just the name and
            // the kind of entry.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
#ifdef Q_OS_UNIX
        } else if (kind == QLatin1String("link")) {
            // The target is relative, so it resolves inside the temporary directory, whether or
            // not an entry named target exists there.
            QCOMPARE(::symlink("target", QFile::encodeName(path).constData()), 0);
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        }
    }
    // Created after the entries, so they are all there whenever it reads the directory.
    FleetFolder folder(dir.path());
    // Without a zone the time is local, and its digits, 20261201-010000, are the second the rows
    // are written for.
    QCOMPARE(folder.firstSequence(Home, QDateTime(QDate(2026, 12, 1), QTime(1, 0))), firstSequence);
    // Names of another home ID, or none, list nothing.
    QCOMPARE(folder.firstSequence(QStringLiteral("e1a2b3c4"), QDateTime(QDate(2026, 12, 1), QTime(1, 0))), 1);
}

// Runs without an application object, so no case here may depend on one or on its event loop.
QTEST_APPLESS_MAIN(TestRetention)
#include "tst_retention.moc"

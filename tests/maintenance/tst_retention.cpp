/*
 * Checks the two halves of backup retention without touching a disk: recognising the names of
 * fleet backups, and deciding from a list of them which to remove. A recognised name yields a home
 * ID and a time stamp; the plan uses both to pick out one network's backups and put them in order.
 * Each data row gives the list, the backup just written and the number to keep, and states the
 * expected removals and the problem backups spared.
 */
#include "maintenance/retention.h"

#include <QtTest>

using namespace brennholt;

// Lets the test table hold this list type, as addColumn and QFETCH look types up in the meta-type
// system.
Q_DECLARE_METATYPE(QList<StoredBackup>)

namespace {

const QString Home = QStringLiteral("E1A2B3C4");

// A backup whose record matches its content is the only kind that these rows expect to be removed.
StoredBackup ok(const QString &name)
{
    return {name, RecordState::Matches};
}

} // namespace

class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void plan_data();
    void plan();
};

void TestRetention::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("homeId"); // empty: not a fleet backup's name
    QTest::addColumn<QString>("stamp");
    QTest::newRow("fleet backup") << "E1A2B3C4-20261201-010000.zwb" << "E1A2B3C4" << "20261201-010000";
    QTest::newRow("its record") << "E1A2B3C4-20261201-010000.zwb.json" << "" << "";
    QTest::newRow("lower-case home ID") << "e1a2b3c4-20261201-010000.zwb" << "" << "";
    // The digits must form a real date and time: month 13 here, and 24:60 in the next row, are
    // turned down although their length is right.
    QTest::newRow("no such day") << "E1A2B3C4-20261301-010000.zwb" << "" << "";
    QTest::newRow("no such time") << "E1A2B3C4-20261201-246000.zwb" << "" << "";
    QTest::newRow("a copy") << "E1A2B3C4-20261201-010000 (1).zwb" << "" << "";
    QTest::newRow("temporary file") << ".brennholt-12-ab.part" << "" << "";
    QTest::newRow("named by hand") << "before-upgrade.zwb" << "" << "";
}

void TestRetention::names()
{
    QFETCH(QString, name);
    QFETCH(QString, homeId);
    QFETCH(QString, stamp);
    const std::optional<FleetBackupName> parsed = ParseFleetBackupName(name);
    QCOMPARE(parsed.has_value(), !homeId.isEmpty());
    // For a refused name there is nothing to compare, and reading the empty optional would be
    // undefined.
    if (parsed) {
        QCOMPARE(parsed->homeId, homeId);
        QCOMPARE(parsed->stamp, stamp);
    }
}

void TestRetention::plan_data()
{
    QTest::addColumn<QList<StoredBackup>>("backups");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QList<StoredBackup>>("kept");

    // The stamp has a fixed width with the year first, so for one home ID the order of names is
    // the order of time.
    const QString n1 = Home + "-20261201-010000.zwb";
    const QString n2 = Home + "-20261202-010000.zwb";
    const QString n3 = Home + "-20261203-010000.zwb";
    const QString n4 = Home + "-20261204-010000.zwb";
    const QString newest = Home + "-20261205-010000.zwb";
    // Deliberately shuffled: the plan must sort by itself, and the removals come out oldest first.
    const QList<StoredBackup> five{ok(n3), ok(newest), ok(n1), ok(n4), ok(n2)};

    QTest::newRow("keep 3 of 5, listed in any order") << five << newest << 3 << QStringList{n1, n2}
                                                      << QList<StoredBackup>{};
    QTest::newRow("keep 1: only the new one") << five << newest << 1 << QStringList{n1, n2, n3, n4}
                                              << QList<StoredBackup>{};
    QTest::newRow("keep as many as there are") << five << newest << 5 << QStringList{} << QList<StoredBackup>{};
    QTest::newRow("keep more") << five << newest << 10000 << QStringList{} << QList<StoredBackup>{};
    // A clock set back: the backup just written stays, the newest by name goes first.
    QTest::newRow("new one named oldest") << QList<StoredBackup>{ok(n2), ok(n3), ok(n1)} << n1 << 2
                                          << QStringList{n2} << QList<StoredBackup>{};
    // Kept, not removed, and not counted among the newest either.
    QTest::newRow("problems beyond the newest are kept")
        << QList<StoredBackup>{ok(newest), {n4, RecordState::Changed}, ok(n3), {n2, RecordState::NoRecord},
                               {n1, RecordState::Unreadable}}
        << newest << 1 << QStringList{n3}
        << QList<StoredBackup>{{n1, RecordState::Unreadable}, {n2, RecordState::NoRecord}, {n4, RecordState::Changed}};
    // Among the newest, a changed backup takes its place: verify is the one to report it.
    QTest::newRow("problem among the newest") << QList<StoredBackup>{ok(newest), {n4, RecordState::Changed}, ok(n3)}
                                              << newest << 2 << QStringList{n3} << QList<StoredBackup>{};
    QTest::newRow("other networks and names untouched")
        << QList<StoredBackup>{ok(newest), ok(n1), ok("C0FFEE01-20200101-000000.zwb"), ok("before-upgrade.zwb"),
                               ok("e1a2b3c4-20200101-000000.zwb")}
        << newest << 1 << QStringList{n1} << QList<StoredBackup>{};
    QTest::newRow("the new one alone") << QList<StoredBackup>{ok(newest)} << newest << 1 << QStringList{}
                                       << QList<StoredBackup>{};
}

void TestRetention::plan()
{
    QFETCH(QList<StoredBackup>, backups);
    QFETCH(QString, newName);
    QFETCH(int, keep);
    QFETCH(QStringList, remove);
    QFETCH(QList<StoredBackup>, kept);
    const RetentionPlan plan = PlanRetention(backups, Home, newName, keep);
    QCOMPARE(plan.remove, remove);
    QCOMPARE(plan.kept, kept);
    // Holds for every row, whatever its table says: the backup just written is never up for
    // removal.
    QVERIFY(!plan.remove.contains(newName));
}

// No application object is created, since the tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestRetention)
#include "tst_retention.moc"

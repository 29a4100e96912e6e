// What a fleet's folder says after its nights: backup --all --if-changed and
// the run's summary it keeps, and status with its exit codes, metrics and page.

#include "clirun.h"
#include "controller.h"
#include "network.h"
#include "profile.h"

#include "cli/lastrun.h"
#include "cli/status.h"
#include "link/target.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace brennholt;
using namespace brennholt::cli;
using namespace brennholt::sim;

namespace {

using testsupport::Result;
using testsupport::readFile;
using testsupport::runCli;

// A network memory holding the nodes given ("1-3,5").
QByteArray networkImage(const QString &nodes, quint32 homeId = 0xE1A2B3C4)
{
    // The image is built from a simulator profile, so tests can choose its nodes and home ID while
    // the rest stays at the defaults. The default home ID is the one night() reports, which keeps
    // backups and run results in agreement.
    Profile p = Profile::defaults();
    p.homeId = homeId;
    p.set(QStringLiteral("nodes"), nodes);
    return netmem::Build(p.network(), p.descriptor(), DefaultNvmSize);
}

QString uuidOf(int k)
{
    // Pads k in hexadecimal to the 32 digits of a UUID: 1 becomes 31 zeros and a 1, and 10 ends in
    // 0a. With "uuid " in front this is the key a controller has in the run's summary.
    return QStringLiteral("%1").arg(k, 32, 16, QLatin1Char('0'));
}

QString addressOf(int k)
{
    // The port is written out so that the text equals the address that the summary and the status
    // messages show.
    return QStringLiteral("10.0.0.%1:5000").arg(k);
}

// A backup of controller k as backup --all names and records it, taken at when.
QString putBackup(const QString &dir, int k, const QDateTime &when, const QByteArray &image,
                  const QString &address = QString())
{
    // The record identifies the controller by its UUID alone, so backups made with the same k
    // belong together even when their home IDs or addresses differ.
    const QJsonObject controller{{QStringLiteral("uuid"), uuidOf(k)}};
    const BackupRecord record =
        MakeRecord(image, controller, QStringLiteral("lan"), address.isEmpty() ? addressOf(k) : address, when);
    // The name takes the home ID found in the image, so a test that changes the network's ID gets
    // a matching file name. The fixed ID stands in only when the record has none.
    const QString homeId = record.network.value(QLatin1String("homeId")).toString();
    // The file name carries local time, while the record was given the time as the caller passed
    // it. The path returned is what night() and the damage cases need.
    return WriteDatedBackup(dir, homeId.isEmpty() ? QStringLiteral("E1A2B3C4") : homeId, when.toLocalTime(), image,
                            RecordJson(record));
}

// One gateway's night as backup --all reports it.
FleetResult night(int k, const QString &outcome, const QString &file = QString(), int nodes = 3)
{
    // Turns a short outcome word into the fields a real run would fill. An outcome other than the
    // three named ones counts as a good backup and puts its path into file, so a misspelt word
    // passes as ok.
    FleetResult r;
    r.target = *ParseLanTarget(addressOf(k), nullptr);
    // Returns before controller, home ID and node count are set, since a gateway that refused the
    // connection told nothing about itself. Only its address is left to find its history by.
    if (outcome == QLatin1String("never identified")) {
        r.error = QStringLiteral("Connection refused");
        return r;
    }
    r.controller = QStringLiteral("uuid ") + uuidOf(k);
    r.homeId = QStringLiteral("E1A2B3C4");
    if (outcome == QLatin1String("failed"))
        r.error = QStringLiteral("Waiting for response timed out");
    else if (outcome == QLatin1String("unchanged"))
        r.unchangedSince = file;
    else
        r.file = file;
    // Set for a failed night too: that controller was identified before the error came.
    r.nodes = nodes;
    return r;
}

void writeRun(const QString &dir, const QList<FleetResult> &results, const QDateTime &started)
{
    // The run already in the folder is read first, so calling this again for the same folder adds
    // a night to the histories instead of starting over. Each run is taken to last 60 s.
    WriteLastRun(dir, NextLastRun(ReadLastRun(dir), results, started, started.addSecs(60)));
}

// The text exposition format's rules, line by line: the first one broken, empty when none.
QString expositionProblem(const QByteArray &text, QHash<QString, QList<QHash<QString, QString>>> *samples)
{
    // Checks the format independently of the code that writes it, and collects each sample under
    // its metric name as a map of its labels. The map is filled while reading, so after a problem
    // it holds only what came before that line.
    static const QRegularExpression metricName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    static const QSet<QString> types{"counter", "gauge", "histogram", "summary", "untyped"};
    if (!text.endsWith('\n'))
        return QStringLiteral("the last line has no line feed");
    if (text.contains('\r'))
        return QStringLiteral("a carriage return");
    // families holds the names already seen in the text. current, typed and series describe only
    // the group being read, and each HELP line resets them.
    QSet<QString> families;
    QString current;
    bool typed = false;
    QSet<QString> series;
    // The final line feed is cut off first; otherwise split would give an empty last line, which
    // the sample branch below would refuse.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines[n]);
        const QString at = QStringLiteral("line %1: ").arg(n + 1);
        if (line.startsWith(QLatin1String("# HELP "))) {
            const QString rest = line.mid(7);
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            if (!metricName.match(name).hasMatch())
                return at + QStringLiteral("HELP of a bad name");
            // As a name may open a group only once, samples of one metric cannot be scattered over
            // the text.
            if (families.contains(name))
                return at + QStringLiteral("a second HELP or group of %1").arg(name);
            // A docstring escapes only backslash and line feed.
            if (QRegularExpression(QStringLiteral(R"(\\[^\\n])")).match(rest).hasMatch())
                return at + QStringLiteral("a bad escape in HELP");
            families.insert(name);
            current = name;
            typed = false;
            series.clear();
        } else if (line.startsWith(QLatin1String("# TYPE "))) {
            // Wants exactly a name and a type, the name of the HELP line before it, and no earlier
            // TYPE in the group. A sample that comes before its TYPE is caught by the typed check
            // further down.
            const QStringList parts = line.mid(7).split(QLatin1Char(' '));
            if (parts.size() != 2 || parts[0] != current || !types.contains(parts[1]) || typed)
                return at + QStringLiteral("TYPE not right after its HELP, or of a bad type");
            typed = true;
        } else if (line.startsWith(QLatin1Char('#'))) {
            // Other comment lines are free text and leave the state of the group alone.
            continue;
        } else {
            int i = 0;
            while (i < line.size() && line[i] != QLatin1Char('{') && line[i] != QLatin1Char(' '))
                ++i;
            const QString name = line.left(i);
            // The name has to equal the family's exactly, so the suffixed series of a histogram or
            // summary would be refused here. A blank line ends up here too, with an empty name.
            if (name != current || !typed)
                return at + QStringLiteral("a sample of %1 outside its family").arg(name);
            QHash<QString, QString> labels;
            if (i < line.size() && line[i] == QLatin1Char('{')) {
                ++i;
                while (i < line.size() && line[i] != QLatin1Char('}')) {
                    const int eq = line.indexOf(QLatin1Char('='), i);
                    if (eq < 0)
                        return at + QStringLiteral("a label without =");
                    const QString label = line.mid(i, eq - i);
                    // Names starting with two underscores are reserved. Refusing them also keeps
                    // the "__value" entry added below from colliding with a real label.
                    if (!labelName.match(label).hasMatch() || label.startsWith(QLatin1String("__")) || labels.contains(label))
                        return at + QStringLiteral("a bad or repeated label name \"%1\"").arg(label);
                    i = eq + 1;
                    if (i >= line.size() || line[i] != QLatin1Char('"'))
                        return at + QStringLiteral("a label value without quotes");
                    ++i;
                    QString value;
                    // Only an unescaped quote ends the value, so a brace, comma or equals sign
                    // inside it is plain text. The escapes are undone on the way: a backslash and
                    // n become a line feed, and a doubled backslash becomes one.
                    for (;; ++i) {
                        if (i >= line.size())
                            return at + QStringLiteral("an unterminated label value");
                        const QChar c = line[i];
                        if (c == QLatin1Char('"'))
                            break;
                        if (c == QLatin1Char('\\')) {
                            ++i;
                            if (i >= line.size())
                                return at + QStringLiteral("an escape at the end");
                            const QChar e = line[i];
                            if (e == QLatin1Char('\\') || e == QLatin1Char('"'))
                                value += e;
                            else if (e == QLatin1Char('n'))
                                value += QLatin1Char('\n');
                            else
                                return at + QStringLiteral("a bad escape \\%1").arg(e);
                        } else {
                            value += c;
                        }
                    }
                    // Steps over the closing quote, where the loop above stopped.
                    ++i;
                    labels.insert(label, value);
                    // A comma after the last label is accepted: the loop then meets the closing
                    // brace and ends.
                    if (i < line.size() && line[i] == QLatin1Char(','))
                        ++i;
                }
                if (i >= line.size())
                    return at + QStringLiteral("labels without }");
                ++i;
            }
            if (i >= line.size() || line[i] != QLatin1Char(' '))
                return at + QStringLiteral("no space before the value");
            // Exactly one space separates the parts. A second one yields an empty piece, which
            // fails as a number.
            const QStringList rest = line.mid(i + 1).split(QLatin1Char(' '));
            if (rest.isEmpty() || rest.size() > 2)
                return at + QStringLiteral("not a value and an optional time stamp");
            bool ok = false;
            rest[0].toDouble(&ok);
            if (!ok && !QStringList{"NaN", "+Inf", "-Inf"}.contains(rest[0]))
                return at + QStringLiteral("\"%1\" is no float").arg(rest[0]);
            if (rest.size() == 2) {
                rest[1].toLongLong(&ok);
                if (!ok)
                    return at + QStringLiteral("a bad time stamp");
            }
            // A series is its set of labels, whatever their order, and a QHash has no fixed order.
            // Sorting makes a=1,b=2 and b=2,a=1 the same key, and the separator is a control
            // character unlikely to occur in a value.
            QStringList key;
            for (auto it = labels.cbegin(); it != labels.cend(); ++it)
                key << it.key() + QLatin1Char('=') + it.value();
            key.sort();
            if (series.contains(key.join(QLatin1Char('\x1f'))))
                return at + QStringLiteral("a repeated series of %1").arg(name);
            series.insert(key.join(QLatin1Char('\x1f')));
            // Added only after the key is built. Were the value part of the key, the same series
            // given twice with different numbers would pass as two.
            labels.insert(QStringLiteral("__value"), rest[0]);
            (*samples)[name].append(labels);
        }
    }
    return QString();
}

} // namespace

// The tests that need a folder each make a temporary one, so none relies on what another left
// behind. Histories and the written summary are checked by direct calls, the status command and
// backup --all through runCli.
class TestFleetStatus : public QObject {
    Q_OBJECT

private slots:
    void historyCarriesOn();
    void summaryIsWrittenAsOneDocument_data();
    void summaryIsWrittenAsOneDocument();
    void statusExitCodes_data();
    void statusExitCodes();
    void statusSaysWhatChanged_data();
    void statusSaysWhatChanged();
    void metricsFollowTheTextFormat();
    void pageIsOneFileOfItsOwn();
    void reportsAreReplacedWhole();
    void ifChangedKeepsDistinctMemories();
};

// Each night's letter lands in front of the history its controller had, by
// key, else by address, and two months are the most kept.
void TestFleetStatus::historyCarriesOn()
{
    // The file keeps times to the second.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC).addDays(-70);
    // Cut to whole seconds, as a fraction would be lost in writing and the comparison of start
    // times at the end would fail.
    std::optional<LastRun> run;
    // Hands the previous run to NextLastRun and replaces it with the outcome after a round trip
    // through JSON. Every check below therefore also covers what the file format can carry.
    auto next = [&](const QList<FleetResult> &results, int day) {
        run = NextLastRun(run, results, start.addDays(day), start.addDays(day).addSecs(60));
        // What is written is what is read back.
        run = ParseLastRun(LastRunJson(*run));
    };
    next({night(1, "ok", "/x/a.zwb", 3), night(2, "never identified")}, 0);
    // A history holds the nights before the run, not the run's own result, so it is empty after
    // the first night.
    QCOMPARE(run->gateways.at(0).history, QString());
    QCOMPARE(run->gateways.at(0).file, QStringLiteral("a.zwb")); // a name in the folder, never a path
    next({night(1, "unchanged", "/x/a.zwb", 3), night(2, "ok", "/x/b.zwb", 4), night(3, "failed")}, 1);
    QCOMPARE(run->gateways.at(0).history, QStringLiteral("o"));
    // Identified at last: the failed nights of its address are its own.
    QCOMPARE(run->gateways.at(1).controller, QStringLiteral("uuid ") + uuidOf(2));
    QCOMPARE(run->gateways.at(1).history, QStringLiteral("f"));
    // This controller first appears on the second night. The night before it counts as a dash,
    // which keeps histories the same length and lined up by night.
    QCOMPARE(run->gateways.at(2).history, QStringLiteral("-"));
    next({night(1, "failed"), night(2, "never identified"), night(3, "ok", "/x/c.zwb", 2)}, 2);
    // The newest night comes first: unchanged on the second night, ok on the first. Tonight's
    // failure is not in it yet.
    QCOMPARE(run->gateways.at(0).history, QStringLiteral("uo"));
    QCOMPARE(run->gateways.at(0).nodesHistory, (QList<int>{3, 3}));
    // Not identified this night: the key its address had stays, so its history does.
    QCOMPARE(run->gateways.at(1).controller, QStringLiteral("uuid ") + uuidOf(2));
    QCOMPARE(run->gateways.at(1).homeId, QStringLiteral("E1A2B3C4"));
    // Read from the left: ok on the second night, failed on the first, when it was known only by
    // its address.
    QCOMPARE(run->gateways.at(1).history, QStringLiteral("of"));
    QCOMPARE(run->gateways.at(2).history, QStringLiteral("f-"));
    QCOMPARE(run->night.totals.ok, 1);
    // A gateway that was never identified counts as failed, next to the one that failed after it
    // was identified.
    QCOMPARE(run->night.totals.failed, 2);
    // Only the first controller goes on, and its node count is the day's number, so an entry shows
    // which night it came from. At the end 69 earlier nights, days 0 to 68, have to be cut down to
    // MaxNights.
    for (int day = 3; day < 70; ++day)
        next({night(1, "ok", "/x/a.zwb", day)}, day);
    QCOMPARE(run->nights.size(), MaxNights);
    QCOMPARE(run->gateways.at(0).history.size(), MaxNights);
    QCOMPARE(run->gateways.at(0).nodesHistory.size(), MaxNights);
    // The last run is day 69, so the newest earlier night is day 68. Had the cut taken the newest
    // nights instead of the oldest, this would be a lower number.
    QCOMPARE(run->gateways.at(0).nodesHistory.first(), 68);
    QCOMPARE(run->nights.first().started, start.addDays(68));
}

// The summary is written a gateway at a time, and its bytes are those of
// the whole run as one JSON document, whatever its texts hold.
void TestFleetStatus::summaryIsWrittenAsOneDocument_data()
{
    QTest::addColumn<int>("gateways");
    QTest::addColumn<QString>("text");
    // With no gateway the list still has to be there, empty, at the place where entries would go.
    QTest::newRow("no gateway") << 0 << QStringLiteral("plain");
    QTest::newRow("one") << 1 << QStringLiteral("plain");
    QTest::newRow("texts that are escaped") << 3 << QStringLiteral("a \"quote\", a \\ and\t\n\x01 controls");
    // Such a text could mislead code that looks for the list's place by searching the written
    // bytes, since it contains the very words sought.
    QTest::newRow("texts that look like the list") << 2 << QStringLiteral("\"gateways\":[]");
    // Covers letters of two and three bytes in UTF-8, a character that needs a surrogate pair in
    // QString, and the DEL control.
    QTest::newRow("beyond ASCII") << 2 << QStringLiteral("Br\u00E9nnholt \u65E5\u672C \U0001F525 \x7F");
}

void TestFleetStatus::summaryIsWrittenAsOneDocument()
{
    QFETCH(int, gateways);
    QFETCH(QString, text);
    LastRun run;
    run.program = text;
    run.version = QStringLiteral("1.0 ") + text;
    // A fixed time in whole seconds, so that the bytes do not depend on when the test runs.
    run.night.started = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    run.night.ended = run.night.started.addSecs(90);
    run.night.totals = {gateways, gateways, 0, 0, 0};
    run.nights = {run.night, run.night};
    for (int i = 0; i < gateways; ++i) {
        RunEntry e;
        e.address = QStringLiteral("10.0.0.%1:5000").arg(i);
        // Even entries have a controller key and odd ones have none, so both forms are written as
        // soon as there are two gateways.
        e.controller = i % 2 ? QString() : QStringLiteral("uuid ") + text;
        e.homeId = QStringLiteral("E1A2B3C%1").arg(i);
        e.result = i == 1 ? QStringLiteral("failed") : QStringLiteral("ok");
        e.file = i == 1 ? QString() : text + QStringLiteral(".zwb");
        e.error = i == 1 ? text : QString();
        // The second entry is the failed one, with an error text, no file and -1 where no node
        // count is known. The same -1 also stands in the history below.
        e.nodes = i == 1 ? -1 : 7;
        e.history = QStringLiteral("of");
        e.nodesHistory = {3, -1};
        run.gateways.append(e);
    }
    // The expected document is assembled in memory: the frame first, then the whole list under its
    // key. QJsonObject orders its keys itself, so inserting the list last still puts it in its
    // sorted place.
    QJsonObject whole = LastRunFrame(run);
    QJsonArray list;
    for (const RunEntry &e : std::as_const(run.gateways))
        list.append(LastRunGatewayJson(e));
    whole.insert(QStringLiteral("gateways"), list);
    const QByteArray written = LastRunJson(run);
    // Compares bytes, not parsed values, so a difference in escaping, key order or the final line
    // feed shows up even where a parser would not mind.
    QCOMPARE(written, QJsonDocument(whole).toJson(QJsonDocument::Compact) + '\n');
    const LastRun back = ParseLastRun(written);
    QCOMPARE(back.program, text);
    QCOMPARE(int(back.gateways.size()), gateways);
    if (gateways > 1)
        QCOMPARE(back.gateways.at(1).error, text);
}

void TestFleetStatus::statusExitCodes_data()
{
    // The folder column is a word that the check turns into files, so a new word needs a branch
    // there. Codes: 0 when all is well, 1 when a controller falls short or there is none, 2 when
    // the command could not do its work.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard error; empty: nothing

    QTest::newRow("every backup fresh, the last run ok") << "fresh" << QStringList() << 0 << "";
    QTest::newRow("no run recorded, backups fresh") << "no run" << QStringList() << 0 << "";
    // The controller's backup is only an hour old. The failed last run alone makes it fall short.
    QTest::newRow("one failed last night") << "one failed" << QStringList() << 1
                                           << "10.0.0.2:5000: the last run failed: Waiting for response timed out";
    QTest::newRow("never reached") << "never reached" << QStringList() << 1
                                   << "10.0.0.9:5000: no good backup; the last run failed: Connection refused";
    QTest::newRow("older than --max-age") << "old" << QStringList{"--max-age", "24"} << 1
                                          << "10.0.0.1:5000: its newest good backup is 30 h old";
    // The same folder as the row above: 30 h is too old for a limit of 24 and young enough for 31.
    QTest::newRow("younger than a longer --max-age") << "old" << QStringList{"--max-age", "31"} << 0 << "";
    // The backup is ten days old, yet last night's check found the memory still equal to it, so it
    // counts as last night's.
    QTest::newRow("unchanged last night: that night's backup") << "unchanged" << QStringList() << 0 << "";
    QTest::newRow("unchanged, but the backup is damaged since") << "unchanged, damaged" << QStringList() << 1
                                                                << "10.0.0.1:5000: no good backup";
    QTest::newRow("newest damaged, the one before good") << "newest damaged" << QStringList() << 0 << "";
    // Missing from the last run, but its backup in the folder is still watched and reported once
    // it is too old.
    QTest::newRow("dropped from the inventory, getting old") << "dropped" << QStringList() << 1
                                                             << "10.0.0.2:5000: its newest good backup is 3 d old";
    // An empty folder is a result of its own: code 1 with nothing on standard error, and the table
    // says that there is no controller.
    QTest::newRow("no controller at all") << "empty" << QStringList() << 1 << "";
    QTest::newRow("no such folder") << "missing" << QStringList() << 2 << "is not a directory";
    QTest::newRow("last run's summary malformed") << "malformed" << QStringList() << 2 << "malformed";
    QTest::newRow("metrics file cannot be written") << "fresh" << QStringList{"--metrics", "/nonexistent/m.prom"} << 2
                                                    << "Cannot write /nonexistent/m.prom";
    QTest::newRow("max-age out of range") << "fresh" << QStringList{"--max-age", "0"} << 2 << "--max-age";
}

void TestFleetStatus::statusExitCodes()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir tmp;
    // Not const, because the row without a folder points it at a path that does not exist.
    QString dir = tmp.path();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray image = networkImage(QStringLiteral("1-3"));
    if (folder == QLatin1String("fresh") || folder == QLatin1String("no run") || folder == QLatin1String("one failed")) {
        const QString a = putBackup(dir, 1, now.addSecs(-600), image);
        const QString b = putBackup(dir, 2, now.addSecs(-3600), image);
        // All three folders have fresh backups of both controllers and differ only in the run:
        // none at all, a failed second gateway, or two good ones.
        if (folder != QLatin1String("no run"))
            writeRun(dir, {night(1, "ok", a), folder == QLatin1String("one failed") ? night(2, "failed") : night(2, "ok", b)},
                     now.addSecs(-3600));
    } else if (folder == QLatin1String("never reached")) {
        const QString a = putBackup(dir, 1, now.addSecs(-600), image);
        writeRun(dir, {night(1, "ok", a), night(9, "never identified")}, now.addSecs(-600));
    } else if (folder == QLatin1String("old")) {
        // A minute beyond 30 h, so the age is stated as 30 h and lies clear of both limits tried.
        // The run starts a minute before its backup, as a real one would.
        const QString a = putBackup(dir, 1, now.addSecs(-30 * 3600 - 60), image);
        writeRun(dir, {night(1, "ok", a)}, now.addSecs(-30 * 3600 - 120));
    } else if (folder.startsWith(QLatin1String("unchanged"))) {
        const QString a = putBackup(dir, 1, now.addDays(-10), image);
        writeRun(dir, {night(1, "unchanged", a)}, now.addSecs(-3600));
        if (folder.endsWith(QLatin1String("damaged"))) {
            QByteArray changed = image;
            // Flips every bit of the first byte and keeps the length, so the size cannot give the
            // damage away. The file is closed when it goes out of scope, before the command runs.
            changed[0] = char(~changed[0]);
            QFile file(a);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(changed);
        }
    } else if (folder == QLatin1String("newest damaged")) {
        // An older good backup lies behind the newer one, which gets a byte too many below. Status
        // has to fall back on this one, two hours old, and still end with 0.
        putBackup(dir, 1, now.addSecs(-7200), image);
        const QString a = putBackup(dir, 1, now.addSecs(-600), networkImage(QStringLiteral("1-4")));
        QFile file(a);
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
        // Closed explicitly, so that the extra byte is on disk before anything reads the folder.
        file.close();
        writeRun(dir, {night(1, "ok", a)}, now.addSecs(-600));
    } else if (folder == QLatin1String("dropped")) {
        // The second controller has a backup from three days ago and does not appear in the run.
        const QString a = putBackup(dir, 1, now.addSecs(-600), image);
        putBackup(dir, 2, now.addDays(-3), image);
        writeRun(dir, {night(1, "ok", a)}, now.addSecs(-600));
    } else if (folder == QLatin1String("missing")) {
        dir += QStringLiteral("/nothing-here");
    } else if (folder == QLatin1String("malformed")) {
        // A good backup is put in place so that the summary alone can be the reason for the
        // failure.
        putBackup(dir, 1, now.addSecs(-600), image);
        QFile file(LastRunPath(dir));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Valid JSON, but with a number where the list of gateways belongs.
        file.write("{\"format\": 1, \"gateways\": 3}");
    }

    const Result r = runCli(QStringList{"status", dir} + options);
    QCOMPARE(r.exitCode, exitCode);
    if (said.isEmpty())
        QCOMPARE(r.err, QString());
    else
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
    // Where the command gave up with 2, no table is asked for.
    if (exitCode != 2) {
        // The table: a row a controller, those that fall short first and marked.
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.first().startsWith(QLatin1String("State")));
        const bool fallsShort = exitCode != 0;
        // More than two lines means a header, at least one controller and the closing sentence.
        // The empty folder ends with 1 but has no row that could be marked.
        QCOMPARE(lines.size() > 2 && lines.at(1).startsWith(QLatin1String("SHORT")), fallsShort && folder != QLatin1String("empty"));
        QVERIFY(lines.last().contains(folder == QLatin1String("empty") ? QStringLiteral("No controller") : fallsShort ? QStringLiteral("fall short") : QStringLiteral("All ")));
    }
}

void TestFleetStatus::statusSaysWhatChanged_data()
{
    QTest::addColumn<QStringList>("networks"); // oldest first: "HOMEID nodes"
    QTest::addColumn<QString>("network");
    QTest::addColumn<QList<int>>("added");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QString>("homeIdBefore");
    QTest::addColumn<int>("nodes");

    // With a single backup there is nothing to compare with, which is reported as "first" and not
    // as "same".
    QTest::newRow("one backup") << QStringList{"E1A2B3C4 1-3"} << "first" << QList<int>{} << QList<int>{} << "" << 3;
    QTest::newRow("same network") << QStringList{"E1A2B3C4 1-3", "E1A2B3C4 1-3"} << "same" << QList<int>{} << QList<int>{} << "" << 3;
    // Only the last two backups count. From 1-3 to 1-2,4,7 nodes 4 and 7 are new and 3 is gone;
    // the loss of 4 and 5 one step earlier is not mentioned.
    QTest::newRow("nodes added and removed")
        << QStringList{"E1A2B3C4 1-5", "E1A2B3C4 1-3", "E1A2B3C4 1-2,4,7"} << "changed" << QList<int>{4, 7} << QList<int>{3} << "" << 4;
    // The nodes are the same, so the new home ID alone makes the network count as changed.
    QTest::newRow("home ID changed") << QStringList{"E1A2B3C4 1-3", "C0FFEE01 1-3"} << "changed" << QList<int>{}
                                     << QList<int>{} << "E1A2B3C4" << 3;
    // The groups of home IDs are walked in their order, not the backups' times.
    QTest::newRow("home ID changed back") << QStringList{"E1A2B3C4 1-2", "C0FFEE01 1-3", "E1A2B3C4 1-4"} << "changed"
                                          << QList<int>{4} << QList<int>{} << "C0FFEE01" << 4;
}

// The newest good backup against the one before it, from their records.
void TestFleetStatus::statusSaysWhatChanged()
{
    QFETCH(QStringList, networks);
    QFETCH(QString, network);
    QFETCH(QList<int>, added);
    QFETCH(QList<int>, removed);
    QFETCH(QString, homeIdBefore);
    QFETCH(int, nodes);
    QTemporaryDir tmp;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString newest;
    // The backups lie a day apart and the last is one day old: with three of them they are 3, 2
    // and 1 days back. newest ends up as the path of the last.
    for (int i = 0; i < networks.size(); ++i) {
        const QStringList parts = networks[i].split(QLatin1Char(' '));
        newest = putBackup(tmp.path(), 1, now.addDays(i - int(networks.size())),
                           networkImage(parts[1], parts[0].toUInt(nullptr, 16)));
    }
    // The newest backup is already 24 h old, so the limit is raised to 48 to keep its age out of
    // the result.
    const Result r = runCli({"status", tmp.path(), "--json", "--max-age", "48"});
    QCOMPARE(r.exitCode, 0);
    const QJsonArray controllers = QJsonDocument::fromJson(r.out.toUtf8()).object().value("controllers").toArray();
    // One controller although the home IDs may differ, since all the backups carry the same UUID.
    QCOMPARE(controllers.size(), 1);
    const QJsonObject c = controllers.first().toObject();
    QCOMPARE(c.value("backup").toString(), QFileInfo(newest).fileName());
    QCOMPARE(c.value("network").toString(), network);
    QCOMPARE(c.value("nodes").toInt(), nodes);
    QList<int> a, b;
    for (const QJsonValue v : c.value("nodesAdded").toArray())
        a << v.toInt();
    for (const QJsonValue v : c.value("nodesRemoved").toArray())
        b << v.toInt();
    QCOMPARE(a, added);
    QCOMPARE(b, removed);
    QCOMPARE(c.value("homeIdBefore").toString(), homeIdBefore);
    // No run was recorded, so the key has to be there with null. A missing key would give an
    // undefined value, which does not equal this one.
    QCOMPARE(c.value("lastRun"), QJsonValue());
}

// Every line of the metrics file against the format's rules, the label
// values of a hostile address read back as they were, and the values a
// monitor asks for.
void TestFleetStatus::metricsFollowTheTextFormat()
{
    QTemporaryDir tmp;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime backupTime = now.addSecs(-600);
    // Holds the three characters that a label value must escape: quote, backslash and line feed.
    const QString odd = QStringLiteral("gw\"1\\b\nx:5000");
    const QString a = putBackup(tmp.path(), 1, backupTime, networkImage(QStringLiteral("1-3")), odd);
    putBackup(tmp.path(), 2, now.addDays(-2), networkImage(QStringLiteral("1-5")));
    // One good night, one failed after identification and one never identified: three controllers
    // in the run, of which two have a backup.
    writeRun(tmp.path(), {night(1, "ok", a), night(2, "failed"), night(9, "never identified")}, now.addSecs(-700));
    const QString metrics = tmp.filePath("metrics.prom");
    const Result r = runCli({"status", tmp.path(), "--metrics", metrics});
    QCOMPARE(r.exitCode, 1);
    QHash<QString, QList<QHash<QString, QString>>> samples;
    const QString problem = expositionProblem(readFile(metrics), &samples);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The gateway never identified has no good backup and so no time stamp here, which leaves two
    // samples for three controllers.
    const auto newest = samples.value("brennholt_backup_newest_good_timestamp_seconds");
    QCOMPARE(newest.size(), 2);
    // Looked up by its key, so the test does not depend on the order of the samples.
    const auto first = std::find_if(newest.begin(), newest.end(), [&](const auto &s) { return s.value("controller") == "uuid " + uuidOf(1); });
    QVERIFY(first != newest.end());
    QCOMPARE(first->value("address"), odd);
    QCOMPARE(first->value("home_id"), QStringLiteral("E1A2B3C4"));
    QCOMPARE(first->value("__value").toLongLong(), backupTime.toSecsSinceEpoch());
    // One result set to 1 a controller, the others 0.
    const auto results = samples.value("brennholt_backup_last_run_result");
    // Each of the three controllers has a sample for each of the five possible results.
    QCOMPARE(results.size(), 3 * 5);
    QHash<QString, QString> current;
    for (const auto &s : results) {
        if (s.value("__value") == "1") {
            // A second 1 for the same controller would overwrite the first in the map unnoticed,
            // so it is refused before inserting.
            QVERIFY(!current.contains(s.value("controller")));
            current.insert(s.value("controller"), s.value("result"));
        } else {
            QCOMPARE(s.value("__value"), QStringLiteral("0"));
        }
    }
    QCOMPARE(current.value("uuid " + uuidOf(1)), QStringLiteral("ok"));
    QCOMPARE(current.value("uuid " + uuidOf(2)), QStringLiteral("failed"));
    // Without a UUID the address serves as the key, with the word "address" in front.
    QCOMPARE(current.value("address 10.0.0.9:5000"), QStringLiteral("failed"));
    // The failed controller and the one never reached; the first has a fresh backup and a good
    // run.
    QCOMPARE(samples.value("brennholt_backup_controllers_short").first().value("__value"), QStringLiteral("2"));
    QHash<QString, QString> totals;
    for (const auto &s : samples.value("brennholt_backup_last_run_gateways"))
        totals.insert(s.value("result"), s.value("__value"));
    QCOMPARE(totals.value("ok"), QStringLiteral("1"));
    QCOMPARE(totals.value("failed"), QStringLiteral("2"));
    QCOMPARE(samples.value("brennholt_backup_last_run_start_timestamp_seconds").first().value("__value").toLongLong(),
             now.addSecs(-700).toSecsSinceEpoch());
}

// No script, nothing from elsewhere, a layout for phones and for print; the
// worst row first, and texts from the files escaped.
void TestFleetStatus::pageIsOneFileOfItsOwn()
{
    QTemporaryDir tmp;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The address holds markup, which would turn up as a real tag if the page took it over
    // unescaped.
    const QString a = putBackup(tmp.path(), 1, now.addSecs(-600), networkImage(QStringLiteral("1-3")),
                                QStringLiteral("<b>gw</b>:5000"));
    putBackup(tmp.path(), 2, now.addSecs(-600), networkImage(QStringLiteral("1-4")));
    writeRun(tmp.path(), {night(1, "ok", a), night(2, "failed")}, now.addSecs(-700));
    const QString page = tmp.filePath("status.html");
    const Result r = runCli({"status", tmp.path(), "--html", page});
    QCOMPARE(r.exitCode, 1);
    const QString html = QString::fromUtf8(readFile(page));
    QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    // Anything that could load or point to something outside is searched for as bare text in
    // either case, so even a harmless mention of one of these in the page would fail the test.
    for (const char *outside : {"<script", "src=", "href=", "@import", "url(", "http:", "https:", "<link"})
        QVERIFY2(!html.contains(QLatin1String(outside), Qt::CaseInsensitive), outside);
    QVERIFY(html.contains(QLatin1String("name=\"viewport\"")));
    QVERIFY(html.contains(QLatin1String("@media print")));
    QVERIFY(html.contains(QLatin1String("@media (max-width")));
    QVERIFY(!html.contains(QLatin1String("<b>gw")));
    QVERIFY(html.contains(QLatin1String("&lt;b&gt;gw&lt;/b&gt;:5000")));
    QStringList rows;
    // The class of a table row is the controller's state, so collecting the classes in page order
    // gives the order of the rows.
    for (auto it = QRegularExpression(QStringLiteral("<tr class=\"(\\w+)\">")).globalMatch(html); it.hasNext();)
        rows << it.next().captured(1);
    // The failed controller comes first although it was second in the run and both backups are
    // equally old.
    QCOMPARE(rows, (QStringList{"failed", "ok"}));
    // 30 nights a row, in squares of their results: the failed one's last night, the other's two.
    QCOMPARE(html.count(QRegularExpression(QStringLiteral("M\\d+ 1h6v8h-6z"))), 2 * 30);
    // One night was recorded, so the other 29 of the 30 are counted as "no run".
    QVERIFY(html.contains(QLatin1String("<title>last 30 nights, oldest first: 1 failed, 29 no run</title>")));
    QVERIFY(html.contains(QLatin1String("<title>last 30 nights, oldest first: 1 ok, 29 no run</title>")));
}

// A report replaces what was there whole, readable by a monitor, and never
// writes through a symlink.
void TestFleetStatus::reportsAreReplacedWhole()
{
    QTemporaryDir tmp;
    putBackup(tmp.path(), 1, QDateTime::currentDateTimeUtc(), networkImage(QStringLiteral("1-3")));
    const QString metrics = tmp.filePath("m.prom");
    QFile old(metrics);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // Much longer than the report, so if the file were only overwritten from its start, a tail of
    // x would remain.
    old.write(QByteArray(100000, 'x'));
    old.close();
    QCOMPARE(runCli({"status", tmp.path(), "--metrics", metrics}).exitCode, 0);
    const QByteArray text = readFile(metrics);
    // Looks for eleven x in a row, which the old content has and a word such as "max" does not.
    QVERIFY(text.startsWith("# HELP ") && !text.contains('x' + QByteArray(10, 'x')));
    QVERIFY(QFileInfo(metrics).permissions().testFlag(QFileDevice::ReadOther));
    // Hidden files are listed as well, so that a leftover partial file is found whatever its name
    // starts with.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")), QStringList());

    // The target does not exist, so the link points nowhere. If the report were written through
    // it, the target would appear, which the last check rules out.
    const QString target = tmp.filePath("target");
    QVERIFY(QFile::link(target, tmp.filePath("link.html")));
    const Result r = runCli({"status", tmp.path(), "--html", tmp.filePath("link.html")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Not a regular file"), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(target));
}

// Two controllers over three nights with --if-changed --keep 2: the one whose
// memory changes each night keeps its two newest, the other its first alone,
// said "unchanged since" it; status counts that check as the night's backup.
void TestFleetStatus::ifChangedKeepsDistinctMemories()
{
    // Held by pointer, so that a controller already listening stays at its address when the vector
    // grows.
    std::vector<std::unique_ptr<Controller>> sims;
    QStringList targets;
    for (int k = 1; k <= 2; ++k) {
        Profile profile = Profile::defaults();
        // Only the last byte differs, so the UUIDs in the records end in 01 and 02, which is how
        // the two are told apart further down.
        profile.uuid[15] = char(k);
        profile.nvm = networkImage(QStringLiteral("1-3"));
        sims.push_back(std::make_unique<Controller>(profile));
        QVERIFY(sims.back()->listenTcp(QHostAddress::LocalHost));
        // The port is known only after listening has begun. The order of the targets fixes the
        // order of the table's rows and the summary's entries: the changing controller first.
        targets << "--lan" << QStringLiteral("127.0.0.1:%1").arg(sims.back()->tcpPort());
    }
    QTemporaryDir tmp;
    QDir folder(tmp.path());
    QStringList names; // as dated back, oldest first
    QString unchanged; // the unchanging controller's one backup
    for (int n = 1; n <= 3; ++n) {
        // Only the first controller changes: nodes 1-3 on the first night, 1-4 on the second and
        // 1-5 on the third.
        if (n > 1)
            sims[0]->setNvm(networkImage(QStringLiteral("1-%1").arg(2 + n)));
        const Result r =
            runCli(QStringList{"backup", "--all", tmp.path(), "--wait", "0", "--quiet", "--if-changed", "--keep", "2"} + targets);
        QCOMPARE(r.exitCode, 0);
        const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        if (n == 1) {
            QVERIFY(!rows[2].contains(QLatin1String("unchanged")));
        } else {
            // The path is the one given by the renaming below, so the command must have found the
            // earlier backup in the folder under its new name.
            QVERIFY2(rows[2].endsWith(QStringLiteral("unchanged since ") + folder.filePath(unchanged)), qPrintable(rows[2]));
            QVERIFY(!rows[1].contains(QLatin1String("unchanged")));
        }
        // Each night's new backups dated a night back, so that retention sees them as of other seconds.
        for (const QString &name : folder.entryList({QStringLiteral("E1A2B3C4-2*.zwb")}, QDir::Files, QDir::Name)) {
            // Backups from earlier nights already have their date; only tonight's are renamed.
            if (names.contains(name) || name == unchanged)
                continue;
            const QJsonObject record = QJsonDocument::fromJson(readFile(folder.filePath(name + ".json"))).object();
            const bool first = record.value("controller").toObject().value("uuid").toString().endsWith(QLatin1String("01"));
            // The night is the day and the controller the second: the first one's second night
            // becomes E1A2B3C4-20200102-000001.zwb. The two can therefore never get the same name.
            const QString dated = QStringLiteral("E1A2B3C4-2020010%1-00000%2.zwb").arg(n).arg(first ? 1 : 2);
            // The record is found by the backup's name with .json added, so both have to be
            // renamed together.
            QVERIFY(folder.rename(name, dated) && folder.rename(name + ".json", dated + ".json"));
            if (first)
                names << dated;
            else
                unchanged = dated;
        }
        // The summary names the files as they are now.
        const std::optional<LastRun> run = ReadLastRun(tmp.path());
        QVERIFY(run);
        QCOMPARE(run->gateways.size(), 2);
        QCOMPARE(run->gateways[1].result, n == 1 ? QStringLiteral("ok") : QStringLiteral("unchanged"));
        // The run just read names tonight's files by their old names. It is written back with the
        // new ones, or the next night and the status command would look for files that are gone.
        LastRun renamed = *run;
        renamed.gateways[0].file = names.last();
        renamed.gateways[1].file = unchanged;
        WriteLastRun(tmp.path(), renamed);
    }
    // The first controller made three backups and keeps the last two, so names[0] is gone. The
    // other's only backup is from the first night and sorts in front by its date.
    QCOMPARE(folder.entryList({QStringLiteral("*.zwb")}, QDir::Files, QDir::Name),
             (QStringList{unchanged, names[1], names[2]}));
    QCOMPARE(readFile(folder.filePath(names[2])), sims[0]->nvm());
    QCOMPARE(readFile(folder.filePath(unchanged)), sims[1]->nvm());
    // The two nights before the last, newest first: unchanged on the second, ok on the first.
    QCOMPARE(ReadLastRun(tmp.path())->gateways[1].history, QStringLiteral("uo"));

    // The limit is a single hour and the file names say January 2020, yet both controllers have to
    // pass.
    const Result status = runCli({"status", tmp.path(), "--json", "--max-age", "1"});
    QCOMPARE(status.exitCode, 0);
    const QJsonArray controllers = QJsonDocument::fromJson(status.out.toUtf8()).object().value("controllers").toArray();
    QCOMPARE(controllers.size(), 2);
    // Keyed by the backup's file name, so the order of the controllers in the output does not
    // matter.
    QHash<QString, QJsonObject> byBackup;
    for (const QJsonValue v : controllers)
        byBackup.insert(v.toObject().value("backup").toString(), v.toObject());
    QCOMPARE(byBackup.value(unchanged).value("lastRun").toString(), QStringLiteral("unchanged"));
    QCOMPARE(byBackup.value(names[2]).value("network").toString(), QStringLiteral("changed"));
    // From 1-4 on the second night to 1-5 on the third, node 5 is the only new one.
    QCOMPARE(byBackup.value(names[2]).value("nodesAdded").toArray(), QJsonArray{5});
    QCOMPARE(byBackup.value(names[2]).value("nodes").toInt(), 5);
}

QTEST_MAIN(TestFleetStatus)
#include "tst_fleetstatus.moc"

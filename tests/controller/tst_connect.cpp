/*
 * Exercises connecting and disconnecting through the window's own controls and compares three
 * views of the result: the widgets, the log and the frames the simulated controller received. Each
 * test builds its own SimRig, so no state passes from one test to the next. Failures are set on
 * the simulator, or the window is pointed at a local server that drops its peers. Handlers for
 * dialogs have to be registered before rig.connect(), because the dialogs open and close while
 * that call is still running. Two shared helpers then check the whole connected or disconnected
 * state.
 */
#include "app/tfrmwait.h"
#include "controller/catalogue.h"
#include "app/tfrmapicaps.h"
#include "failure.h"
#include "link/protocol.h"
#include "windowrig.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// Labels that have to read ######## without a connection. A label left out here is not checked for
// the reset after a disconnect.
const char *const ValueLabels[] = {"lblCurrentBaseID", "lblNodeCount",    "lblProtocolVersion", "lblFirmwareVersion",
                                   "lblAPIVersion",    "lblChip",         "lblVendor",          "lblProduct",
                                   "lblBootloaderCRC", "lblFirmwareCRC"};

// The checks return from this helper only: a failure marks the test as failed, but the caller
// carries on with its next line. The value labels are left out, since a controller may lack some
// of them.
void expectConnectedState(SimRig &rig, bool lan)
{
    QCOMPARE(rig.window->connectionTag(), 1);
    QCOMPARE(rig.button("btnConnect")->text(), QStringLiteral("Trennen"));
    // The connection keeps its type until the disconnect.
    QVERIFY(!rig.combo("cboType")->isEnabled());
    QVERIFY(!rig.combo("cboHost")->isEnabled());
    QVERIFY(!rig.get("sePort")->isEnabled());
    QVERIFY(!rig.button("btnDiscover")->isEnabled());
    // On USB the port box and the discover button are hidden as well as disabled, so both
    // properties are checked.
    QCOMPARE(rig.get("sePort")->isVisible(), lan);
    QCOMPARE(rig.button("btnDiscover")->isVisible(), lan);
    for (const char *b : {"btnShowAPICaps", "btnBackup", "btnRestore", "btnReset"})
        QVERIFY2(rig.button(b)->isEnabled(), b);
    // Search and install need a LAN connection, and the message about that shows exactly when they
    // are unavailable.
    QCOMPARE(rig.button("btnSearch")->isEnabled(), lan);
    QCOMPARE(rig.button("btnInstall")->isEnabled(), lan);
    QCOMPARE(rig.get("pLANOnlyMessage")->isVisible(), !lan);
}

// Holds after a disconnect, after a failed connect and in a window that never connected. Here lan
// stands for the connection type the window currently presents, not for an open link.
void expectDisconnectedState(SimRig &rig, bool lan)
{
    QCOMPARE(rig.window->connectionTag(), 0);
    QCOMPARE(rig.button("btnConnect")->text(), QStringLiteral("Verbinden"));
    QVERIFY(rig.combo("cboType")->isEnabled());
    QVERIFY(rig.combo("cboHost")->isEnabled());
    QVERIFY(rig.get("sePort")->isEnabled());
    QVERIFY(rig.button("btnDiscover")->isEnabled());
    // The firmware buttons too: without a controller they could only fail.
    for (const char *b : {"btnShowAPICaps", "btnBackup", "btnRestore", "btnReset", "btnSearch", "btnInstall"})
        QVERIFY2(!rig.button(b)->isEnabled(), b);
    QCOMPARE(rig.get("pLANOnlyMessage")->isVisible(), !lan);
    for (const char *l : ValueLabels)
        QCOMPARE(rig.label(l), QStringLiteral("########"));
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("(0/0)"));
    QCOMPARE(rig.combo("cboBootloaderFirmware")->count(), 0);
    QVERIFY(rig.window->uuid().isEmpty());
    // Both transports are checked whatever lan says, so a link left open on the other one is
    // noticed too.
    QVERIFY(!rig.window->link().isOpen(TransportKind::Lan) && !rig.window->link().isOpen(TransportKind::Usb));
}

// Counts the frames received for one function, repeats included. The function is the fourth byte:
// 01 03 00 20 DC has 20 at index 3. The cast matters because char may be signed, and a byte such
// as F5 would then compare as a negative number.
int requestsOf(const Controller &sim, quint8 function)
{
    int n = 0;
    for (const QByteArray &frame : sim.transcript())
        n += quint8(frame[3]) == function;
    return n;
}

} // namespace

// QtTest runs the private slots in the order of their declaration. A slot whose name ends in _data
// is not a test: it fills the table for the test of the same name, which then runs once per row.
class TestConnect : public QObject {
    Q_OBJECT
private slots:
    void peerThatClosesAtOnceIsNamedWhileWaiting();
    void transports_data();
    // QtTest looks for the table by the test's name, so the shared one needs this forwarding slot.
    void connectShowsTheIdentity_data() { transports_data(); }
    void connectShowsTheIdentity();
    void slowQueryIsRetriedBehindTheWaitDialog();
    void abortDuringAFailingQuery();
    void disconnectWhileConnecting();
    void controllerWithoutCrcReading();
    void edgeProfiles_data();
    void edgeProfiles();
    void capabilityDialog();
    void unexpectedByteDisconnects();
    void peerThatClosesAtOnceIsOpenedAgain();
    void nothingToConnectTo_data();
    void nothingToConnectTo();
};

void TestConnect::transports_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

// Follows one undisturbed session: connect, compare what the window shows with what the simulator
// holds, check the frames on the wire, then disconnect with the same button.
void TestConnect::connectShowsTheIdentity()
{
    QFETCH(QString, transport);
    SKIP_WITHOUT_PTY(transport);
    SimRig rig(transport);
    QVERIFY(rig.connect());
    // With prompt answers not even the wait dialog may appear.
    QCOMPARE(rig.dialogs.seen(), QStringList());
    const bool lan = transport == QLatin1String("tcp");
    expectConnectedState(rig, lan);

    // The literal values below belong to the rig's default profile and have to change along with
    // it.
    QCOMPARE(rig.label("lblCurrentBaseID"), QStringLiteral("E1A2B3C4"));
    QCOMPARE(rig.label("lblNodeCount"), QString::number(rig.sim->profile().nodes.count()));
    QCOMPARE(rig.label("lblProtocolVersion"), QStringLiteral("Z-Wave 6.07"));
    QCOMPARE(rig.label("lblFirmwareVersion"), QStringLiteral("5.23"));
    QCOMPARE(rig.label("lblAPIVersion"), QStringLiteral("8"));
    QCOMPARE(rig.label("lblChip"), QStringLiteral("ZW050x"));
    QCOMPARE(rig.label("lblVendor"), QStringLiteral("277"));
    QCOMPARE(rig.label("lblProduct"), QStringLiteral("1024 / 1"));
    QCOMPARE(rig.label("lblBootloaderCRC"), QStringLiteral("35498"));
    QCOMPARE(rig.label("lblFirmwareCRC"), QStringLiteral("4660"));
    // toHex() gives lower-case digits, and the comparison with the window's value is
    // case-sensitive.
    const QString uuid = QString::fromLatin1(rig.sim->profile().uuid.toHex());
    QCOMPARE(rig.window->uuid(), uuid);
    // The counter is an int on purpose: a quint8 could never exceed 255, and the loop would not
    // end.
    for (int k = 1; k <= 255; ++k)
        QCOMPARE(rig.window->supportedFunctions()[k], rig.sim->profile().supports(quint8(k)));

    // The queries in their order, each frame logged as sent.
    QCOMPARE(transcriptHex(*rig.sim),
             (QStringList{"01 05 00 06 C8 C8 FC", "01 03 00 15 E9", "01 03 00 02 FE", "01 03 00 20 DC",
                          "01 03 00 07 FB", "01 04 00 F5 01 0F", "01 08 00 2A 00 65 00 00 04 BC"}));
    // contains() on the list matches a whole entry, so the blank after the last byte is part of
    // the expected text. That last byte is the checksum, FF combined by XOR with the bytes after
    // 01: FF ^ 03 ^ 00 ^ 15 = E9.
    QVERIFY(rig.log().contains(QStringLiteral(">>> TX: 01 03 00 15 E9 ")));
    // One line for each frame listed above, so no query was sent twice.
    QCOMPARE(rig.log().filter(QStringLiteral(">>> TX: ")).size(), 7);
    QCOMPARE(rig.log().filter(QStringLiteral("<<< RX: ")).size(), 8); // the UUID comes twice
    QVERIFY(rig.log().contains(QStringLiteral("*** UUID: ") + uuid));

    rig.click("btnConnect");
    expectDisconnectedState(rig, lan);
    // The supported-function table outlives the disconnect.
    QVERIFY(rig.window->supportedFunctions()[0x2E]);
}

// The two rules leave the first and second 0x15 request unanswered, and the third gets its answer.
// The connect therefore succeeds after two logged timeouts, with a single wait dialog covering
// both.
void TestConnect::slowQueryIsRetriedBehindTheWaitDialog()
{
    SimRig rig(QStringLiteral("tcp"));
    rig.sim->addFailure(Failure::parse(QStringLiteral("no-answer:func=0x15,nth=1")));
    rig.sim->addFailure(Failure::parse(QStringLiteral("no-answer:func=0x15,nth=2")));
    QVERIFY(rig.connect());
    QCOMPARE(rig.dialogs.seen(), QStringList{"TfrmWait"});
    // The dialog must also be gone from the window's children, not just hidden, or later lookups
    // would find a stale one.
    QVERIFY(!rig.window->findChild<TfrmWait *>());
    QCOMPARE(rig.log().filter(QRegularExpression(QStringLiteral("^\\*\\*\\* ER "))),
             (QStringList{"*** ER Waiting for response timed out", "*** ER Waiting for response timed out"}));
    QCOMPARE(rig.label("lblProtocolVersion"), QStringLiteral("Z-Wave 6.07"));
}

// A port where something takes the connection and closes it at once: the
// wait dialog says so while it retries, and "Abbrechen" says it once more, once.
void TestConnect::peerThatClosesAtOnceIsNamedWhileWaiting()
{
    SimRig rig(QStringLiteral("tcp"));
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then reports for the box and the
    // expected text.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // One signal may stand for several waiting connections, so the loop drains them all. abort()
    // drops the connection without the orderly shutdown of close().
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            socket->abort();
    });
    rig.window->findChild<SpinEdit *>(QStringLiteral("sePort"))->setValue(server.serverPort());
    const QString expected = QStringLiteral("127.0.0.1:%1 closed the connection at once: is this the gateway's serial "
                                            "bridge (port 5000)?")
                                 .arg(server.serverPort());
    QString reason;
    QSize dialogSize;
    // "Abbrechen" once the dialog says why; the log grows with every attempt.
    auto *console = child<QPlainTextEdit>(rig.window->debugConsole(), "mmDebug");
    connect(console, &QPlainTextEdit::textChanged, this, [&] {
        auto *dialog = rig.window->findChild<TfrmWait *>();
        // An empty reason doubles as the guard against a second click: once it is stored, later
        // log output no longer gets in here. Text and size are read before the click, while the
        // dialog surely exists.
        if (dialog && reason.isEmpty() && !dialog->reason().isEmpty()) {
            reason = dialog->reason();
            dialogSize = dialog->size();
            QTest::mouseClick(child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
        }
    });
    QString shown;
    // The box opens inside rig.connect(), so its handler has to be in place first. It stores the
    // text in shown, which is read after the call returns.
    rig.dialogs.expectMessageBox(&shown);
    QVERIFY(!rig.connect());
    QCOMPARE(reason, expected);
    // The given layout grew below to hold it.
    QCOMPARE(dialogSize.width(), 283);
    QVERIFY(dialogSize.height() > 64);
    QCOMPARE(shown, expected);
    expectDisconnectedState(rig, true);
}

// Without nth the rule leaves every 0x20 request unanswered, so only the cancel can end the
// retries.
void TestConnect::abortDuringAFailingQuery()
{
    SimRig rig(QStringLiteral("tcp"));
    rig.sim->addFailure(Failure::parse(QStringLiteral("no-answer:func=0x20")));
    // "Abbrechen" once the query has failed twice and goes out a third time.
    connect(rig.sim.get(), &Controller::frameReceived, this, [&] {
        if (requestsOf(*rig.sim, func::MemoryGetId) == 3)
            QTest::mouseClick(child<QPushButton>(rig.window->findChild<TfrmWait *>(), "btnCancel"), Qt::LeftButton);
    });
    QString shown;
    rig.dialogs.expectMessageBox(&shown);
    QVERIFY(!rig.connect());
    QCOMPARE(shown, QStringLiteral("Waiting for response timed out"));
    // The cancel does not cut the third attempt short: it still runs into its timeout, giving
    // three requests and three errors, but no fourth request follows.
    QCOMPARE(requestsOf(*rig.sim, func::MemoryGetId), 3);
    QCOMPARE(rig.log().filter(QStringLiteral("*** ER ")).size(), 3);
    // What the earlier queries filled is reset with the rest.
    expectDisconnectedState(rig, true);
}

void TestConnect::disconnectWhileConnecting()
{
    SimRig rig(QStringLiteral("tcp"));
    rig.sim->addFailure(Failure::parse(QStringLiteral("no-answer:func=0x20")));
    // "Trennen" as soon as the wait dialog shows: the transport closes under
    // the query, whose retrying goes on until "Abbrechen".
    int tagAfterTrennen = -1;
    // Both variables start with values the checks below reject, so the test also fails if the hook
    // never runs.
    bool openAfterTrennen = true;
    rig.dialogs.onShow("TfrmWait", [&](QWidget *) {
        QTest::mouseClick(rig.button("btnConnect"), Qt::LeftButton);
        // Read right here, since the end of the failed connect leaves the same values and would
        // hide a disconnect that came too late.
        tagAfterTrennen = rig.window->connectionTag();
        openAfterTrennen = rig.window->link().isOpen(TransportKind::Lan);
    });
    // The debug console shows the log in batches: "Abbrechen" once it shows
    // the query failing twice on the closed transport.
    auto *console = child<QPlainTextEdit>(rig.window->debugConsole(), "mmDebug");
    connect(console, &QPlainTextEdit::textChanged, this, [&] {
        auto *dialog = rig.window->findChild<TfrmWait *>();
        if (dialog && console->toPlainText().count(QStringLiteral("*** ER Not Connected")) >= 2)
            QTest::mouseClick(child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    QString shown;
    rig.dialogs.expectMessageBox(&shown);
    QVERIFY(!rig.connect());
    QCOMPARE(tagAfterTrennen, 0);
    QVERIFY(!openAfterTrennen);
    // The message carries the error of the latest attempts, not the timeout that first brought up
    // the dialog.
    QCOMPARE(shown, QStringLiteral("Not Connected"));
    QVERIFY(rig.log().filter(QStringLiteral("*** ER Not Connected")).size() >= 2);
    expectDisconnectedState(rig, true);
}

// A controller that does not list 0x2A must still connect. The query is then not sent at all, and
// its two labels keep their placeholder.
void TestConnect::controllerWithoutCrcReading()
{
    SKIP_WITHOUT_PTY(QStringLiteral("pty"));
    SimRig rig(QStringLiteral("pty"), Profile::builtin(QStringLiteral("no-2a")));
    QVERIFY(rig.connect());
    QCOMPARE(rig.label("lblBootloaderCRC"), QStringLiteral("########"));
    QCOMPARE(rig.label("lblFirmwareCRC"), QStringLiteral("########"));
    QVERIFY(!rig.window->supportedFunctions()[0x2A]);
    for (const QByteArray &frame : rig.sim->transcript())
        QVERIFY(static_cast<quint8>(frame[3]) != 0x2A);
    expectConnectedState(rig, false);
}

void TestConnect::edgeProfiles_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("firmware");
    // An empty firmware text means that the label is not compared in that row.
    QTest::newRow("chip 0") << "chip-0" << "Unknown: 0" << "";
    // Together with the next row this pins the minor number as plain decimal without padding: 5.6,
    // not 5.06.
    QTest::newRow("firmware 5.6") << "fw-5.6" << "ZW050x" << "5.6";
    QTest::newRow("firmware 5.23") << "fw-5.23" << "ZW050x" << "5.23";
}

void TestConnect::edgeProfiles()
{
    QFETCH(QString, profile);
    QFETCH(QString, chip);
    QFETCH(QString, firmware);
    SimRig rig(QStringLiteral("tcp"), Profile::builtin(profile));
    QVERIFY(rig.connect());
    QCOMPARE(rig.label("lblChip"), chip);
    if (!firmware.isEmpty())
        QCOMPARE(rig.label("lblFirmwareVersion"), firmware);
}

void TestConnect::capabilityDialog()
{
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    // The second round shows that the tick set by hand in the first one is gone: had it been kept,
    // function 1 would turn up in ticked.
    for (int round = 0; round < 2; ++round) {
        QStringList texts;
        QList<int> ticked;
        rig.dialogs.expect<TfrmAPICaps>([&](TfrmAPICaps *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Fähigkeiten"));
            QListWidget *list = child<QListWidget>(dialog, "chkAPICaps");
            for (int i = 0; i < list->count(); ++i) {
                texts << list->item(i)->text();
                // Row i stands for function i + 1, as there is no entry for function 0.
                if (list->item(i)->checkState() == Qt::Checked)
                    ticked << i + 1;
            }
            // A tick the user sets stays in this dialog only.
            list->item(0)->setCheckState(Qt::Checked);
            dialog->close();
        });
        rig.click("btnShowAPICaps");
        // This has to come before the loop: a failed comparison leaves the test, so texts is never
        // indexed past its end.
        QCOMPARE(texts.size(), 255);
        for (int k = 1; k <= 255; ++k)
            QCOMPARE(texts[k - 1], CapabilityItemText(k));
        QList<int> supported;
        for (int k = 1; k <= 255; ++k) {
            if (rig.sim->profile().supports(quint8(k)))
                supported << k;
        }
        QCOMPARE(ticked, supported);
    }
    // Function 1 is the one ticked by hand. It has to be unsupported, or the extra tick would
    // prove nothing, and the window's table must not have taken the tick over.
    QVERIFY(!rig.window->supportedFunctions()[1]);
}

void TestConnect::unexpectedByteDisconnects()
{
    SimRig rig(QStringLiteral("tcp"));
    // The failure is added only after the connect, so the identity queries run undisturbed.
    QVERIFY(rig.connect());
    // A junk byte before the answer of the next request ends the connection.
    rig.sim->addFailure(Failure::parse(QStringLiteral("junk-byte:func=0x2E,byte=0x7F")));
    rig.window->link().SendRequest(0x2E, QByteArray(1, 0));
    // The answer arrives through the event loop, so the check is repeated until the tag drops to 0
    // or the wait runs out.
    QTRY_COMPARE(rig.window->connectionTag(), 0);
    QVERIFY(rig.log().contains(QStringLiteral("Unexpected byte: 7F")));
    expectDisconnectedState(rig, true);
}

// A port that takes the connection and closes it at once (the demo's HTTPS
// port, say): each attempt gets the connection again, and "Abbrechen" ends
// with a message that names the address and the bridge's port.
void TestConnect::peerThatClosesAtOnceIsOpenedAgain()
{
    SimRig rig(QStringLiteral("tcp"));
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost, 0));
    rig.get<SpinEdit>("sePort")->setValue(closer.serverPort());
    int connections = 0;
    connect(&closer, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = closer.nextPendingConnection()) {
            s->close();
            // The socket belongs to the server and would otherwise live until the server goes.
            // Deletion is deferred because close() may still have work pending.
            s->deleteLater();
            // The third connection can only come from a reopen after a reopen.
            if (++connections == 3) {
                if (auto *dialog = rig.window->findChild<TfrmWait *>())
                    dialog->btnCancelClick();
            }
        }
    });
    QString shown;
    rig.dialogs.expectMessageBox(&shown);
    QVERIFY(!rig.connect());
    // A further attempt may already be under way when the cancel takes effect, so the exact number
    // is not fixed.
    QVERIFY(connections >= 3);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(closer.serverPort());
    // Said once (the German from the window's translations).
    QCOMPARE(shown, address + QStringLiteral(" closed the connection at once: is this the gateway's serial bridge (port "
                                             "5000)?"));
    QVERIFY(rig.log().filter(QStringLiteral("*** ") + address + QStringLiteral(" closed the connection")).size() >= 2);
    // A query sent on a link that stayed closed would log this error, as it does after a
    // disconnect during the connect. Its absence shows that the link was reopened for the retries.
    QVERIFY(rig.log().filter(QStringLiteral("Not Connected")).isEmpty());
    expectDisconnectedState(rig, true);
}

void TestConnect::nothingToConnectTo_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("opened"); // an open was tried, and the disconnect after it ran
    // Two blanks, not an empty text: an address of nothing but spaces has to be refused as well.
    QTest::newRow("empty host box") << LanItem << "  " << "Bitte die Adresse des Gateways eingeben" << false;
    QTest::newRow("no serial device") << UsbItem << "" << "Bitte das serielle Gerät des USB-Sticks wählen" << false;
#ifdef Q_OS_UNIX
    // A device that is no terminal is Unix's.
    QTest::newRow("not a terminal") << UsbItem << "/dev/null" << "/dev/null is not a serial device" << true;
#endif
}

void TestConnect::nothingToConnectTo()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(QString, message);
    // Decides which layout is expected at the end. For "no serial device" USB is chosen but opened
    // is false, so the LAN message must still be hidden; for /dev/null opened is true and the
    // message must show.
    QFETCH(bool, opened);
    SimRig rig(QStringLiteral("tcp"));
    rig.combo("cboType")->setCurrentIndex(type);
    rig.combo("cboHost")->clear();
    rig.combo("cboHost")->setEditText(host);
    QString shown;
    rig.dialogs.expectMessageBox(&shown);
    QVERIFY(!rig.connect());
    QCOMPARE(shown, message);
    // The rig's simulator is running all the while, so an empty transcript shows that no query
    // reached it by way of a fallback.
    QVERIFY(rig.sim->transcript().isEmpty());
    // Without an open nothing changed since the start, where nothing covers the firmware group yet.
    expectDisconnectedState(rig, type == LanItem || !opened);
}

// Creates the application object that the widgets need before running the tests. The class is
// declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestConnect)
#include "tst_connect.moc"

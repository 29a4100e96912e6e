#include "app/tfrmmain.h"
#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "app/tfrmsearch.h"
#include "link/link.h"
#include "dialogs.h"
#include "netnsfixture.h"
#include "bridge.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <memory>
#include <vector>

using namespace brennholt;
using namespace testsupport;
using brennholt::sim::BridgeResponder;

namespace {

QComboBox *hostBox(TfrmMain &w)
{
    return child<QComboBox>(&w, "cboHost");
}

QStringList entries(QComboBox *box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

QTimer *discoverTimer(TfrmMain &w)
{
    return w.findChild<QTimer *>(QStringLiteral("tmrDiscover"));
}

// Shows the window without letting the automatic search start.
void showQuietly(TfrmMain &w)
{
    w.show();
    discoverTimer(w)->stop();
}

void clickCancel(TfrmSearch *dialog)
{
    auto *cancel = child<QPushButton>(dialog, "btnCancel");
    QCOMPARE(cancel->text(), QStringLiteral("Abbrechen"));
    cancel->click();
}

// Sends one datagram from the peer's namespace to the window's listeners.
void sendFrom(const PeerNamespace &peer, const QByteArray &datagram)
{
    qint64 sent = -1;
    QString error;
    peer.run([&] {
        QUdpSocket socket;
        sent = socket.writeDatagram(datagram, peer.localAddress(), DiscoveryPort);
        error = socket.errorString();
    });
    QVERIFY2(sent == datagram.size(), qPrintable(error));
}

int receivedContaining(const QSignalSpy &spy, const QByteArray &part)
{
    return int(std::count_if(spy.begin(), spy.end(), [&](const QList<QVariant> &args) {
        return args.at(0).toByteArray().contains(part);
    }));
}

} // namespace

class TestDiscoveryWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void automaticSearchFillsTheHostList_data();
    void automaticSearchFillsTheHostList();
    void cancelledSearchLateAnswerAndNewSearch();
    void answerWhileUsbIsSelectedChangesNothing();
    void searchWithoutAnswerEndsByItself();
    void failingBroadcastShowsTheErrorAndNoDialog_data();
    void failingBroadcastShowsTheErrorAndNoDialog();
    void listenerThatCannotOpenIsReportedOnce();
};

// Every test starts in a namespace of its own with loopback only; the window's
// broadcasts reach only the peers the test joins to it.
void TestDiscoveryWindow::init()
{
    const QString error = EnterNewNetworkNamespace();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestDiscoveryWindow::automaticSearchFillsTheHostList_data()
{
    QTest::addColumn<QStringList>("bridges");        // simulated bridges, network n+1 each
    QTest::addColumn<QList<QByteArray>>("standIn");  // or these answers on network 1
    QTest::addColumn<QByteArray>("answerMark");      // part of every gateway answer
    QTest::addColumn<int>("answers");                // gateway answers the window receives
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("ordered");

    // Network 1 is searched twice (the 0.0.0.0 listener and its own), so
    // every answer there comes twice and must still give one entry.
    QTest::newRow("simulated bridge") << QStringList{"10.234.1.2"} << QList<QByteArray>{}
                                      << QByteArray("\r\nLI10.234.1.2\r\n") << 2
                                      << QStringList{"10.234.1.2"} << true;
    QTest::newRow("two gateways answering on one network")
        << QStringList{}
        << QList<QByteArray>{"MC00:20:4A:00:00:01\r\nLIgw-one.lan\r\n",
                             "MC00:20:4A:00:00:02\r\nLIgw-two.lan\r\n"}
        << QByteArray("\r\nLIgw-") << 4 << QStringList{"gw-one.lan", "gw-two.lan"} << true;
    QTest::newRow("simulated bridges on two networks")
        << QStringList{"10.234.1.2", "10.234.2.2"} << QList<QByteArray>{}
        << QByteArray("\r\nLI10.234.") << 3 << QStringList{"10.234.1.2", "10.234.2.2"} << false;
}

// A second after the window shows, the search finds what answers, the first
// entry is selected and the dialog closes by itself; later answers only add.
void TestDiscoveryWindow::automaticSearchFillsTheHostList()
{
    QFETCH(QStringList, bridges);
    QFETCH(QList<QByteArray>, standIn);
    QFETCH(QByteArray, answerMark);
    QFETCH(int, answers);
    QFETCH(QStringList, expected);
    QFETCH(bool, ordered);

    std::vector<std::unique_ptr<PeerNamespace>> networks;
    for (int n = 1; n <= std::max<int>(int(bridges.size()), standIn.isEmpty() ? 0 : 1); ++n) {
        networks.push_back(std::make_unique<PeerNamespace>(n));
        QVERIFY2(networks.back()->error().isEmpty(), qPrintable(networks.back()->error()));
    }
    for (int i = 0; i < bridges.size(); ++i) {
        const PeerNamespace &peer = *networks.at(i);
        QString error;
        peer.run([&] {
            auto *bridge = new BridgeResponder(peer.context());
            bridge->setAnnounce(bridges.at(i));
            if (!bridge->start())
                error = bridge->errorString();
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    if (!standIn.isEmpty()) {
        GatewayResponder *responder = GatewayResponder::start(*networks.front(), standIn);
        QVERIFY2(responder->error().isEmpty(), qPrintable(responder->error()));
    }

    // Made after the networks: its listeners take the addresses there are now.
    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    QSignalSpy received(w.listeners(), &GatewayListeners::datagramReceived);
    QComboBox *host = hostBox(w);
    dialogs.expect<TfrmSearch>({}); // it closes on the first answer
    w.show();
    QVERIFY(discoverTimer(w)->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.settled() && !w.searchDialog()->isVisible(), 20000);
    QVERIFY(!discoverTimer(w)->isActive());

    QTRY_VERIFY_WITH_TIMEOUT(receivedContaining(received, answerMark) >= answers, 5000);
    QStringList found = entries(host);
    if (!ordered) {
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
    }
    QCOMPARE(found, expected);
    // The selection stays on the first gateway that answered.
    QCOMPARE(host->currentIndex(), 0);
    QCOMPARE(host->currentText(), host->itemText(0));
    QCOMPARE(dialogs.seen(), QStringList{"TfrmSearch"});
}

// Without a gateway the dialog waits for "Abbrechen"; an answer after that
// still fills the list, and the next search empties it but keeps what the
// user typed.
void TestDiscoveryWindow::cancelledSearchLateAnswerAndNewSearch()
{
    PeerNamespace lan(1);
    QVERIFY2(lan.error().isEmpty(), qPrintable(lan.error()));
    // A device that answers the search without an address.
    const QByteArray noAddress("MC00:20:4A:00:00:01\r\nVR6.10\r\n");
    GatewayResponder *responder = GatewayResponder::start(lan, {noAddress});
    QVERIFY2(responder->error().isEmpty(), qPrintable(responder->error()));

    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    QSignalSpy received(w.listeners(), &GatewayListeners::datagramReceived);
    QComboBox *host = hostBox(w);

    bool answered = false;
    bool openAfterAnswers = false;
    QStringList listWhileOpen;
    dialogs.expect<TfrmSearch>([&](TfrmSearch *dialog) {
        answered = QTest::qWaitFor(
            [&] { return responder->searches().size() >= 2 && receivedContaining(received, noAddress) >= 2; },
            5000);
        openAfterAnswers = dialog->isVisible();
        listWhileOpen = entries(host);
        clickCancel(dialog);
    });
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.settled() && !w.searchDialog()->isVisible(), 20000);
    QVERIFY2(answered, "the searches or their answers did not arrive");
    QVERIFY(openAfterAnswers);
    QCOMPARE(listWhileOpen, QStringList());

    sendFrom(lan, "MC00:20:4A:00:00:02\r\nLI10.234.1.2\r\n");
    QTRY_COMPARE(entries(host), QStringList{"10.234.1.2"});
    QCOMPARE(host->currentIndex(), 0);
    QCOMPARE(host->currentText(), QStringLiteral("10.234.1.2"));
    QVERIFY(!w.searchDialog()->isVisible());

    host->lineEdit()->clear();
    QTest::keyClicks(host->lineEdit(), QStringLiteral("typed.host"));
    QCOMPARE(host->currentText(), QStringLiteral("typed.host"));
    int countWhileOpen = -1;
    QString textWhileOpen;
    bool searchedAgain = false;
    dialogs.expect<TfrmSearch>([&](TfrmSearch *dialog) {
        countWhileOpen = host->count();
        textWhileOpen = host->currentText();
        searchedAgain = QTest::qWaitFor([&] { return responder->searches().size() >= 4; }, 5000);
        clickCancel(dialog);
    });
    child<QPushButton>(&w, "btnDiscover")->click();
    QVERIFY(!w.searchDialog()->isVisible());
    QVERIFY(dialogs.settled());
    QCOMPARE(dialogs.seen(), (QStringList{"TfrmSearch", "TfrmSearch"}));
    QVERIFY2(searchedAgain, "the second search did not go out");
    QCOMPARE(countWhileOpen, 0);
    QCOMPARE(textWhileOpen, QStringLiteral("typed.host"));
    QCOMPARE(host->count(), 0);
    QCOMPARE(host->currentText(), QStringLiteral("typed.host"));
}

void TestDiscoveryWindow::answerWhileUsbIsSelectedChangesNothing()
{
    PeerNamespace lan(1);
    QVERIFY2(lan.error().isEmpty(), qPrintable(lan.error()));
    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    QSignalSpy received(w.listeners(), &GatewayListeners::datagramReceived);
    showQuietly(w);
    QComboBox *type = child<QComboBox>(&w, "cboType");
    QComboBox *host = hostBox(w);
    const QByteArray answer("MC00:20:4A:00:00:01\r\nLI10.234.1.2\r\n");

    type->setCurrentIndex(UsbItem);
    const QStringList ports = entries(host);
    const int selected = host->currentIndex();
    const QString text = host->currentText();
    sendFrom(lan, answer);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(entries(host), ports);
    QCOMPARE(host->currentIndex(), selected);
    QCOMPARE(host->currentText(), text);

    // The same answer with LAN selected is taken.
    type->setCurrentIndex(LanItem);
    discoverTimer(w)->stop();
    sendFrom(lan, answer);
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(entries(host), QStringList{"10.234.1.2"});
    QCOMPARE(host->currentText(), QStringLiteral("10.234.1.2"));
    QCOMPARE(dialogs.seen(), QStringList());
}

// Nobody answers: the dialog ends by itself and says so.
void TestDiscoveryWindow::searchWithoutAnswerEndsByItself()
{
    PeerNamespace lan(1);
    QVERIFY2(lan.error().isEmpty(), qPrintable(lan.error()));
    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    w.setSearchTimeout(300);
    showQuietly(w);
    QString text;
    dialogs.expect<TfrmSearch>(nullptr);
    dialogs.expectMessageBox(&text);
    child<QPushButton>(&w, "btnDiscover")->click();
    QVERIFY(dialogs.settled());
    QCOMPARE(text, QStringLiteral("Kein Gateway gefunden"));
    QVERIFY(!w.searchDialog()->isVisible());
    QCOMPARE(hostBox(w)->count(), 0);
}

void TestDiscoveryWindow::failingBroadcastShowsTheErrorAndNoDialog_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("automatic search") << false;
    QTest::newRow("Suchen") << true;
}

// Loopback only: the broadcast from 0.0.0.0 has no way out.
void TestDiscoveryWindow::failingBroadcastShowsTheErrorAndNoDialog()
{
    QFETCH(bool, byButton);
    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    QString shown;
    dialogs.expectMessageBox(&shown);
    if (byButton) {
        showQuietly(w);
        child<QPushButton>(&w, "btnDiscover")->click();
    } else {
        w.show();
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.settled(), 10000);
    QVERIFY(w.listeners()->mainListener());
    const QString failure = w.listeners()->mainListener()->errorString();
    QVERIFY(!failure.isEmpty());
    // The core's words (German from the window's translations), not the system's.
    QCOMPARE(shown, QStringLiteral("The search cannot be sent: no network on this machine can carry a broadcast"));
    QVERIFY2(!shown.contains(failure), qPrintable(shown));
    QVERIFY(!w.searchDialog()->isVisible());
    QVERIFY(!discoverTimer(w)->isActive());
    QVERIFY(w.isVisible());
}

// The port is held without address reuse: the listeners cannot open. The
// window reports that once, opens, and its search still shows the dialog.
void TestDiscoveryWindow::listenerThatCannotOpenIsReportedOnce()
{
    QUdpSocket blocker;
    QVERIFY(blocker.bind(QHostAddress::AnyIPv4, DiscoveryPort, QUdpSocket::DontShareAddress));
    QUdpSocket probe;
    QVERIFY(!probe.bind(QHostAddress::AnyIPv4, DiscoveryPort,
                        QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    const QString failure = probe.errorString();
    QVERIFY(!failure.isEmpty());

    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    dialogs.expectMessageBox();
    dialogs.expect<TfrmSearch>([](TfrmSearch *dialog) { clickCancel(dialog); });
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.settled(), 10000);
    QCOMPARE(dialogs.seen(), (QStringList{"QMessageBox: " + failure, "TfrmSearch"}));
    QVERIFY(w.isVisible());
}

QTEST_MAIN(TestDiscoveryWindow)
#include "tst_discoverywindow.moc"

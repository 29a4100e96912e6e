#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "link/error.h"
#include "link/link.h"
#include "netnsfixture.h"
#include "bridge.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>

using namespace brennholt;
using namespace testsupport;
using brennholt::sim::BridgeResponder;

namespace {

QList<QHostAddress> boundAddresses(const GatewayListeners &listeners)
{
    QList<QHostAddress> result;
    for (const QUdpSocket *socket : listeners.addressListeners())
        result.append(socket->localAddress());
    return result;
}

QList<QByteArray> received(const QSignalSpy &spy)
{
    QList<QByteArray> result;
    for (const QList<QVariant> &args : spy)
        result.append(args.at(0).toByteArray());
    return result;
}

// What the window's host list holds after these answers.
QStringList hostsFrom(const QList<QByteArray> &datagrams)
{
    QStringList hosts;
    for (const QByteArray &datagram : datagrams) {
        if (const auto address = GatewayToAdd(datagram, hosts, TransportKind::Lan))
            hosts.append(*address);
    }
    return hosts;
}

// Loopback delivers in order: once this marker is in, earlier datagrams are too.
void sendMarker(const QByteArray &marker)
{
    QUdpSocket socket;
    QVERIFY(socket.writeDatagram(marker, QHostAddress::LocalHost, DiscoveryPort) == marker.size());
}

} // namespace

class TestGatewayListeners : public QObject {
    Q_OBJECT
private slots:
    void init();
    void searchFindsGatewaysOnEveryNetwork();
    void failingBroadcastEndsTheSearch();
    void addressThatCannotOpenEndsTheList();
    void blockedPortIsReportedAndLeftOut();
    void failingHandlerIsDropped();
    void floodIsHandledInBoundedPasses();
};

// Every test starts in a namespace of its own with loopback only.
void TestGatewayListeners::init()
{
    const QString error = EnterNewNetworkNamespace();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A simulated bridge in the peer's namespace, announcing this address.
BridgeResponder *startBridge(const PeerNamespace &peer, const QString &announce,
                             BridgeResponder::ReplyTo replyTo)
{
    BridgeResponder *bridge = nullptr;
    peer.run([&] {
        bridge = new BridgeResponder(peer.context());
        bridge->setAnnounce(announce);
        bridge->setReplyTo(replyTo);
        if (!bridge->start())
            qWarning("bridge: %s", qPrintable(bridge->errorString()));
    });
    return bridge;
}

int answersOf(const PeerNamespace &peer, BridgeResponder *bridge)
{
    int answers = 0;
    peer.run([&] { answers = bridge->answers(); });
    return answers;
}

void TestGatewayListeners::searchFindsGatewaysOnEveryNetwork()
{
    PeerNamespace first(1), second(2);
    QVERIFY2(first.error().isEmpty(), qPrintable(first.error()));
    QVERIFY2(second.error().isEmpty(), qPrintable(second.error()));
    // One bridge answers by broadcast, the other to the searching socket.
    BridgeResponder *bridge1 =
        startBridge(first, QStringLiteral("10.234.1.2"), BridgeResponder::ReplyTo::Broadcast);
    BridgeResponder *bridge2 =
        startBridge(second, QStringLiteral("gw-two.lan"), BridgeResponder::ReplyTo::Sender);
    // Beside the first bridge: records every search and sends an empty datagram,
    // which must not stop the listener.
    GatewayResponder *recorder1 = GatewayResponder::start(first, {QByteArray()});
    GatewayResponder *recorder2 = GatewayResponder::start(second, {});
    QVERIFY2(recorder1->error().isEmpty(), qPrintable(recorder1->error()));
    QVERIFY2(recorder2->error().isEmpty(), qPrintable(recorder2->error()));

    GatewayListeners listeners;
    QCOMPARE(listeners.open(), QString());
    QVERIFY(listeners.mainListener());
    QCOMPARE(boundAddresses(listeners), LocalIPv4Addresses());
    QCOMPARE(boundAddresses(listeners),
             (QList<QHostAddress>{QHostAddress::LocalHost, first.localAddress(),
                                  second.localAddress()}));
    QSignalSpy spy(&listeners, &GatewayListeners::datagramReceived);

    const QByteArray packet = BuildSearchPacket(QStringLiteral("KLB-QT"));
    listeners.sendSearch(packet);

    // The first network is reached twice (IdUDPServer by the default route and
    // its own listener), the second once; every copy leaves from port 50001.
    QTRY_COMPARE(recorder1->searches().size(), 2);
    QTRY_COMPARE(recorder2->searches().size(), 1);
    for (const auto &search : recorder1->searches() + recorder2->searches()) {
        QCOMPARE(search.packet, packet);
        QCOMPARE(search.senderPort, DiscoveryPort);
    }
    QCOMPARE(recorder1->searches().at(0).sender, first.localAddress());
    QCOMPARE(recorder2->searches().at(0).sender, second.localAddress());
    QTRY_COMPARE(answersOf(first, bridge1), 2);
    QTRY_COMPARE(answersOf(second, bridge2), 1);

    // Every answer arrives; repeats add nothing, our own packet comes back and
    // is passed over.
    const auto countOf = [&](const QByteArray &part) {
        const QList<QByteArray> all = received(spy);
        return std::count_if(all.begin(), all.end(),
                             [&](const QByteArray &d) { return d.contains(part); });
    };
    QTRY_COMPARE(countOf("\r\nLI10.234.1.2\r\n"), 2);
    QTRY_COMPARE(countOf("\r\nLIgw-two.lan\r\n"), 1);
    QTRY_COMPARE(received(spy).count(QByteArray()), 2);
    QVERIFY(received(spy).contains(packet));
    QStringList hosts = hostsFrom(received(spy));
    std::sort(hosts.begin(), hosts.end());
    QCOMPARE(hosts, (QStringList{"10.234.1.2", "gw-two.lan"}));
}

void TestGatewayListeners::failingBroadcastEndsTheSearch()
{
    // Loopback only: no route for the broadcast from 0.0.0.0.
    GatewayListeners listeners;
    QCOMPARE(listeners.open(), QString());
    QCOMPARE(boundAddresses(listeners), QList<QHostAddress>{QHostAddress::LocalHost});
    QSignalSpy spy(&listeners, &GatewayListeners::datagramReceived);

    QString message;
    try {
        listeners.sendSearch(BuildSearchPacket(QStringLiteral("KLB-QT")));
    } catch (const Error &e) {
        message = e.message();
    }
    // In words: not the system's "Unable to send a message".
    QCOMPARE(message, QStringLiteral("The search cannot be sent: no network on this machine can carry a broadcast"));
    QCOMPARE(listeners.mainListener()->error(), QAbstractSocket::NetworkError);
    // The loopback listener after the failing one sent nothing.
    sendMarker("marker");
    QTRY_VERIFY(received(spy).contains("marker"));
    QCOMPARE(received(spy), QList<QByteArray>{"marker"});
}

void TestGatewayListeners::addressThatCannotOpenEndsTheList()
{
    PeerNamespace lan(1);
    QVERIFY2(lan.error().isEmpty(), qPrintable(lan.error()));
    GatewayResponder *bridge = GatewayResponder::start(lan, {"LI10.234.1.2\r\n"});
    QVERIFY2(bridge->error().isEmpty(), qPrintable(bridge->error()));

    GatewayListeners listeners;
    const QString failure = listeners.open(
        {QHostAddress::LocalHost, QHostAddress("10.99.0.1"), lan.localAddress()});
    QVERIFY(!failure.isEmpty());
    QVERIFY(listeners.mainListener());
    QCOMPARE(boundAddresses(listeners), QList<QHostAddress>{QHostAddress::LocalHost});

    // The search still goes out from the listeners that opened and finds the bridge.
    QSignalSpy spy(&listeners, &GatewayListeners::datagramReceived);
    listeners.sendSearch();
    QTRY_COMPARE(hostsFrom(received(spy)), QStringList{"10.234.1.2"});
    QCOMPARE(bridge->searches().size(), 1);
    QCOMPARE(bridge->searches().at(0).packet, BuildSearchPacket(DiscoverySearchCode()));
}

void TestGatewayListeners::blockedPortIsReportedAndLeftOut()
{
    QUdpSocket blocker;
    QVERIFY(blocker.bind(QHostAddress::AnyIPv4, DiscoveryPort, QUdpSocket::DontShareAddress));

    GatewayListeners listeners;
    const QString failure = listeners.open();
    QVERIFY(!failure.isEmpty());
    QVERIFY(!listeners.mainListener());
    QVERIFY(listeners.addressListeners().isEmpty());
    // With nothing open a search sends nothing and does not fail.
    listeners.sendSearch();
}

void TestGatewayListeners::failingHandlerIsDropped()
{
    GatewayListeners listeners;
    QCOMPARE(listeners.open(), QString());
    QList<QByteArray> handled;
    listeners.setHandler([&](const QByteArray &datagram) {
        handled.append(datagram);
        if (datagram == "bad")
            throw Error(QStringLiteral("bad answer"));
        if (datagram == "worse")
            throw std::bad_alloc();
    });
    sendMarker("bad");
    sendMarker("worse");
    sendMarker("good");
    QTRY_COMPARE(handled, (QList<QByteArray>{"bad", "worse", "good"}));
}

void TestGatewayListeners::floodIsHandledInBoundedPasses()
{
    GatewayListeners listeners;
    QCOMPARE(listeners.open(), QString());
    QList<QByteArray> handled;
    int handledInFirstPass = -1;
    listeners.setHandler([&](const QByteArray &datagram) {
        handled.append(datagram);
        // Posted while the first pass runs: it runs once that pass has ended.
        if (handled.size() == 1)
            QMetaObject::invokeMethod(
                &listeners, [&] { handledInFirstPass = int(handled.size()); }, Qt::QueuedConnection);
    });

    // All queued in the socket before the event loop reads the first one.
    QList<QByteArray> burst;
    QUdpSocket sender;
    for (int i = 0; i < 2 * MaxDatagramsPerPass + 8; ++i) {
        burst << "MC00\r\nLIgw-" + QByteArray::number(i) + "\r\n";
        QCOMPARE(sender.writeDatagram(burst.last(), QHostAddress::LocalHost, DiscoveryPort), qint64(burst.last().size()));
    }
    QTRY_COMPARE(handled.size(), burst.size());
    QCOMPARE(handled, burst);
    QCOMPARE(handledInFirstPass, MaxDatagramsPerPass);
}

QTEST_MAIN(TestGatewayListeners)
#include "tst_gatewaylisteners.moc"

#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "link/error.h"
#include "link/link.h"
#include "netnsfixture.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>

using namespace brennholt;
using namespace testsupport;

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
        if (const auto address = GatewayToAdd(datagram, hosts, TypeLan))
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
};

// Every test starts in a namespace of its own with loopback only.
void TestGatewayListeners::init()
{
    const QString error = EnterNewNetworkNamespace();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestGatewayListeners::searchFindsGatewaysOnEveryNetwork()
{
    PeerNamespace first(1), second(2);
    QVERIFY2(first.error().isEmpty(), qPrintable(first.error()));
    QVERIFY2(second.error().isEmpty(), qPrintable(second.error()));
    // The first bridge also sends an empty datagram: the listener must go on after it.
    GatewayResponder *bridge1 =
        GatewayResponder::start(first, {QByteArray(), "MC00\r\nLI10.234.1.2\r\nVR1\r\n"});
    GatewayResponder *bridge2 = GatewayResponder::start(second, {"MC01\r\nLIgw-two.lan"});
    QVERIFY2(bridge1->error().isEmpty(), qPrintable(bridge1->error()));
    QVERIFY2(bridge2->error().isEmpty(), qPrintable(bridge2->error()));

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
    QTRY_COMPARE(bridge1->searches().size(), 2);
    QTRY_COMPARE(bridge2->searches().size(), 1);
    for (const auto &search : bridge1->searches() + bridge2->searches()) {
        QCOMPARE(search.packet, packet);
        QCOMPARE(search.senderPort, DiscoveryPort);
    }
    QCOMPARE(bridge1->searches().at(0).sender, first.localAddress());
    QCOMPARE(bridge2->searches().at(0).sender, second.localAddress());

    // Both answers of the first bridge arrive, the repeat adds nothing.
    QTRY_COMPARE(received(spy).count("MC00\r\nLI10.234.1.2\r\nVR1\r\n"), 2);
    QTRY_COMPARE(received(spy).count("MC01\r\nLIgw-two.lan"), 1);
    QVERIFY(received(spy).contains(QByteArray()));
    // Our own packet comes back and is passed over.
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
    QVERIFY(!message.isEmpty());
    QCOMPARE(message, listeners.mainListener()->errorString());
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

QTEST_MAIN(TestGatewayListeners)
#include "tst_gatewaylisteners.moc"

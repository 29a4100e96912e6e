/*
 * Checks how the bridge responder tells a search from other datagrams, what its answer holds and
 * where the answer goes. The first two tests call isSearch() and answerText() without a socket;
 * the others start a responder on Port and send it real datagrams. Each responder is a local of
 * its test, so the port is free again for the next one.
 */
#include "bridge.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace brennholt::sim;

namespace {

// Not 50001: the program's own discovery tests may share this namespace.
constexpr quint16 Port = 50101;

// Builds the search byte by byte: 10 bytes for the MA line, 10 for the PW line with a
// six-character code, then 42 two-letter lines of 4 bytes each, 188 in all.
QByteArray searchPacket(const QByteArray &code = "KLB-QT")
{
    QByteArray p = QByteArray("MA") + QByteArray(6, char(0xFF)) + "\r\n" + "PW" + code + "\r\n";
    for (const char *c : {"MC", "VR", "MN", "UN", "ST", "IM", "OP", "DD", "CP", "PO", "DG", "KA", "KI", "KE",
                          "RI", "LI", "SM", "GW", "DS", "PI", "PP", "DX", "DP", "DI", "DW", "DH", "LP", "RP",
                          "RH", "BR", "DB", "PR", "SB", "FL", "IT", "PT", "PS", "PD", "TE", "SS", "NP", "SP"})
        p += QByteArray(c) + "\r\n";
    return p;
}

// A listener as the program opens them: the shared port, address reuse.
struct Listener {
    QUdpSocket socket;
    QList<QByteArray> datagrams;
    explicit Listener(const QHostAddress &address)
    {
        // Both flags are needed because the responder already holds this port when a listener is
        // opened.
        if (!socket.bind(address, Port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            qFatal("bind failed");
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            // One signal may stand for several datagrams, so read until none is pending.
            while (socket.hasPendingDatagrams())
                datagrams << socket.receiveDatagram().data();
        });
    }
    // A listener on the shared port hears searches too. Both kinds start with MA, but only a
    // search goes on with six FF bytes, so those are left out of the count.
    int answers() const
    {
        int n = 0;
        for (const QByteArray &d : datagrams)
            n += d.startsWith("MA") && !d.startsWith(QByteArray("MA") + QByteArray(6, char(0xFF)));
        return n;
    }
};

} // namespace

class TestSimBridge : public QObject {
    Q_OBJECT
private slots:
    void recognisesOnlyTheSearch();
    void answerCarriesTheAddress();
    void programListenersOnThisMachineHearTheAnswer();
    void ignoresEverythingElse();
    void answersTheSenderWhenAsked();
};

void TestSimBridge::recognisesOnlyTheSearch()
{
    QCOMPARE(searchPacket().size(), 188);
    QVERIFY(BridgeResponder::isSearch(searchPacket(), QStringLiteral("KLB-QT")));
    QVERIFY(BridgeResponder::isSearch(searchPacket("ABCDEF"), QStringLiteral("ABCDEF")));
    QVERIFY(!BridgeResponder::isSearch(searchPacket("ABCDEF"), QStringLiteral("KLB-QT")));
    QVERIFY(!BridgeResponder::isSearch(QByteArray(), QStringLiteral("KLB-QT")));
    QByteArray otherMac = searchPacket();
    // Index 2 is the first of the six FF bytes, just after MA; one changed byte is enough to
    // refuse the packet.
    otherMac[2] = 0x00;
    QVERIFY(!BridgeResponder::isSearch(otherMac, QStringLiteral("KLB-QT")));
    // If its own answer passed for a search, a responder that hears itself would answer without
    // end.
    BridgeResponder bridge;
    QVERIFY(!BridgeResponder::isSearch(bridge.answerText(), QStringLiteral("KLB-QT")));
}

void TestSimBridge::answerCarriesTheAddress()
{
    BridgeResponder bridge;
    bridge.setAnnounce(QStringLiteral("192.168.1.20"));
    // Splitting at the line feed leaves the carriage return on each line, which is why the
    // expected lines end in \r.
    const QList<QByteArray> lines = bridge.answerText().split('\n');
    QVERIFY(bridge.answerText().endsWith("\r\n"));
    QVERIFY(lines.contains("LI192.168.1.20\r"));
    QVERIFY(lines.first().startsWith("MA"));
    QVERIFY(lines.first() != QByteArray("MA") + QByteArray(6, char(0xFF)) + '\r');
}

void TestSimBridge::programListenersOnThisMachineHearTheAnswer()
{
    BridgeResponder bridge;
    bridge.setAnnounce(QStringLiteral("127.0.0.1"));
    QVERIFY2(bridge.start(QHostAddress::AnyIPv4, Port), qPrintable(bridge.errorString()));
    Listener any(QHostAddress::AnyIPv4);
    Listener loopback(QHostAddress::LocalHost);

    // The sending socket is itself bound to the shared port, so it can hear its search as well as
    // the answer; answers() tells them apart.
    any.socket.writeDatagram(searchPacket(), QHostAddress::Broadcast, Port);
    QTRY_VERIFY(any.answers() >= 1);
    bool found = false;
    // One datagram with the announced address is enough, whatever else was heard.
    for (const QByteArray &d : any.datagrams)
        found |= d.split('\n').contains("LI127.0.0.1\r");
    QVERIFY(found);
}

// Its own answers, heard on the shared port, are among what it ignores.
void TestSimBridge::ignoresEverythingElse()
{
    BridgeResponder bridge;
    bridge.setSearchCode(QStringLiteral("SECRET"));
    bridge.setReplyTo(BridgeResponder::ReplyTo::Sender);
    QVERIFY(bridge.start(QHostAddress::AnyIPv4, Port));
    QSignalSpy answered(&bridge, &BridgeResponder::answered);
    // Sent from ports of their own: a unicast datagram to a shared port
    // reaches only one of the sockets that share it.
    QUdpSocket others;
    // A socket of its own gives the one valid search a port that differs from that of the ignored
    // datagrams.
    QUdpSocket marker;
    QVERIFY(others.bind(QHostAddress::LocalHost, 0));
    QVERIFY(marker.bind(QHostAddress::LocalHost, 0));
    for (const QByteArray &d : {searchPacket("KLB-QT"), QByteArray("hello"), QByteArray(), bridge.answerText()})
        others.writeDatagram(d, QHostAddress::LocalHost, Port);
    // Loopback queues datagrams in the order they are sent: once the search
    // after them is answered, they have all been looked at.
    marker.writeDatagram(searchPacket("SECRET"), QHostAddress::LocalHost, Port);
    QTRY_COMPARE(answered.count(), 1);
    // The signal's second argument is the port answered, which shows that the single answer went
    // to the marker and not to the other socket.
    QCOMPARE(answered.first().at(1).value<quint16>(), marker.localPort());
    QCOMPARE(bridge.answers(), 1);
}

void TestSimBridge::answersTheSenderWhenAsked()
{
    BridgeResponder bridge;
    bridge.setReplyTo(BridgeResponder::ReplyTo::Sender);
    // The announced address is not the one the responder is bound to, so the LI line must come
    // from setAnnounce().
    bridge.setAnnounce(QStringLiteral("10.233.0.2"));
    QVERIFY(bridge.start(QHostAddress::LocalHost, Port));
    QUdpSocket client;
    // Port 0 takes any free port. The answer can arrive here only if it is sent back to the port
    // the search came from.
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(searchPacket(), QHostAddress::LocalHost, Port);
    QTRY_VERIFY(client.hasPendingDatagrams());
    const QNetworkDatagram answer = client.receiveDatagram();
    QVERIFY(answer.data().split('\n').contains("LI10.233.0.2\r"));
}

QTEST_MAIN(TestSimBridge)
#include "tst_sim_bridge.moc"

/*
 * Answers search datagrams on a UDP socket with a block of text lines. start() binds the socket
 * and connects its readyRead signal to onReadyRead(), which reads what is pending, passes each
 * datagram to isSearch() and sends answerText() for those that match. The port actually bound is
 * kept in m_port, because a broadcast answer goes to that port rather than to the searcher's own.
 * The text is built anew per answer, so changed settings count from the next search on.
 */
#include "bridge.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace brennholt::sim {

namespace {
// Locally administered; never six 0xFF, which would read as a search.
const char Mac[] = "\x02\x42\x72\x6E\x68\x01";
} // namespace

BridgeResponder::BridgeResponder(QObject *parent) : QObject(parent) {}

bool BridgeResponder::start(const QHostAddress &address, quint16 port)
{
    stop();
    m_socket = new QUdpSocket(this);
    if (!m_socket->bind(address, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        m_error = m_socket->errorString();
        delete m_socket;
        m_socket = nullptr;
        return false;
    }
    // With port 0 the system picks the port, so the real number is read back here.
    m_port = m_socket->localPort();
    connect(m_socket, &QUdpSocket::readyRead, this, &BridgeResponder::onReadyRead);
    return true;
}

void BridgeResponder::stop()
{
    delete m_socket;
    m_socket = nullptr;
}

quint16 BridgeResponder::port() const
{
    return m_socket ? m_socket->localPort() : 0;
}

// Splitting at the line feed leaves the carriage return on each line, which is why both expected
// lines end in one. A search with both lines terminated yields three parts, the last empty;
// without the final line feed there are only two and it is refused. Further lines are ignored.
bool BridgeResponder::isSearch(const QByteArray &datagram, const QString &searchCode)
{
    const QList<QByteArray> lines = datagram.split('\n');
    if (lines.size() < 3)
        return false;
    const QByteArray first = QByteArray("MA") + QByteArray(6, char(0xFF)) + '\r';
    const QByteArray second = "PW" + searchCode.toLatin1() + '\r';
    return lines[0] == first && lines[1] == second;
}

QByteArray BridgeResponder::answerText() const
{
    const QString announce = m_announce.isEmpty() ? defaultAnnounce() : m_announce;
    QByteArray text;
    auto line = [&text](const QByteArray &code, const QByteArray &value) { text += code + value + "\r\n"; };
    line("MA", QByteArray(Mac, 6));
    line("VR", "1.0");
    line("MN", "Z-Wave LAN gateway (simulated)");
    line("DH", "0");
    line("LI", announce.toLatin1());
    line("SM", "255.255.255.0");
    line("LP", QByteArray::number(m_tcpPort));
    return text;
}

QString BridgeResponder::defaultAnnounce()
{
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
    }
    return QStringLiteral("127.0.0.1");
}

void BridgeResponder::onReadyRead()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!isSearch(datagram.data(), m_searchCode))
            continue;
        const QByteArray answer = answerText();
        QHostAddress to = datagram.senderAddress();
        quint16 toPort = quint16(datagram.senderPort());
        // The program listens on port 50001 with address reuse, maybe on this
        // very machine, where a unicast datagram reaches only one of the
        // sockets sharing the port (possibly this one). A broadcast reaches
        // every socket bound to the wildcard address, the program's included.
        bool sent = false;
        if (m_replyTo == ReplyTo::Broadcast) {
            sent = m_socket->writeDatagram(answer, QHostAddress::Broadcast, m_port) == answer.size();
            if (sent) {
                to = QHostAddress::Broadcast;
                toPort = m_port;
            }
        }
        // Reached in Sender mode and after a failed broadcast; to and toPort still hold the
        // searcher's address then, as they change only on success.
        if (!sent)
            sent = m_socket->writeDatagram(answer, to, toPort) == answer.size();
        if (sent) {
            ++m_answers;
            emit answered(to, toPort);
        }
    }
}

} // namespace brennholt::sim

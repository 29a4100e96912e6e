#include "discovery/gatewaylisteners.h"

#include "discovery/discovery.h"
#include "link/error.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace brennholt {

QList<QHostAddress> LocalIPv4Addresses()
{
    QList<QHostAddress> result;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            result.append(address);
    }
    return result;
}

GatewayListeners::GatewayListeners(QObject *parent) : QObject(parent) {}

GatewayListeners::~GatewayListeners() = default;

// error must not be null: a failed bind writes to it untested.
QUdpSocket *GatewayListeners::bindListener(const QHostAddress &address, QString *error)
{
    auto *socket = new QUdpSocket(this);
    // Qt allows broadcast on every UDP socket it binds.
    if (!socket->bind(address, DiscoveryPort,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        *error = socket->errorString();
        // The error text had to be read first. Without the delete, the unbound socket would stay a
        // child until this object goes.
        delete socket;
        return nullptr;
    }
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readPending(socket); });
    return socket;
}

QString GatewayListeners::open(const QList<QHostAddress> &addresses)
{
    QString firstFailure;
    QString error;
    IdUDPServer = bindListener(QHostAddress(QHostAddress::AnyIPv4), &error);
    if (!IdUDPServer)
        firstFailure = error;
    for (const QHostAddress &address : addresses) {
        QUdpSocket *socket = bindListener(address, &error);
        if (!socket) {
            if (firstFailure.isEmpty())
                firstFailure = error;
            // Listeners bound so far stay open: if the second of three addresses fails, the first
            // still listens and the third is not tried.
            break;
        }
        fUDPServers.append(socket);
    }
    return firstFailure;
}

void GatewayListeners::sendSearch(const QByteArray &packet)
{
    QList<QUdpSocket *> senders;
    if (IdUDPServer)
        senders.append(IdUDPServer);
    senders.append(fUDPServers);
    for (QUdpSocket *socket : senders) {
        if (socket->writeDatagram(packet, QHostAddress(QHostAddress::Broadcast), DiscoveryPort)
            != packet.size()) {
            // No route for a broadcast: the system's "Unable to send a message" tells a user nothing.
            if (socket->error() == QAbstractSocket::NetworkError)
                throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "The search cannot be sent: no network on this "
                                                                     "machine can carry a broadcast")),
                            ErrorKind::Transport);
            throw Error(Text(QT_TRANSLATE_NOOP("core", "The search cannot be sent: %1"), socket->errorString()),
                        ErrorKind::Transport);
        }
    }
}

void GatewayListeners::sendSearch()
{
    sendSearch(BuildSearchPacket(DiscoverySearchCode()));
}

void GatewayListeners::readPending(QUdpSocket *socket)
{
    // A continuation is already queued: it reads on, in order.
    if (m_resumeQueued.contains(socket))
        return;
    for (int handled = 0; socket->hasPendingDatagrams(); ++handled) {
        // With 100 datagrams waiting, 64 are handled now and 36 in the queued call.
        if (handled == MaxDatagramsPerPass) {
            // A flood must not hold the window: let it paint and take input,
            // then go on; the socket keeps what has not been read.
            m_resumeQueued.insert(socket);
            QMetaObject::invokeMethod(
                this,
                [this, socket] {
                    // Must come before readPending, which would otherwise return at once and leave
                    // the rest unread.
                    m_resumeQueued.remove(socket);
                    readPending(socket);
                },
                Qt::QueuedConnection);
            return;
        }
        const QNetworkDatagram datagram = socket->receiveDatagram(MaxDatagramSize);
        if (!datagram.isValid())
            break;
        try {
            if (m_handler)
                m_handler(datagram.data());
        } catch (...) {
            // A bad answer must not stop the search or the listener.
        }
        // Outside the try, so it is reached even when the handler threw.
        emit datagramReceived(datagram.data());
    }
}

} // namespace brennholt

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QUdpSocket;

namespace brennholt {

// Datagrams one listener hands on in one pass of the event loop.
constexpr int MaxDatagramsPerPass = 64;

// The local IPv4 addresses in the order the system lists them.
QList<QHostAddress> LocalIPv4Addresses();

// The UDP listeners of the gateway search: IdUDPServer on 0.0.0.0 and one per
// local IPv4 address (fUDPServers), all on the discovery port with address
// reuse so they share it. They send the search packet and hand every datagram
// they receive to datagramReceived, for the whole life of the object.
class GatewayListeners : public QObject {
    Q_OBJECT

public:
    explicit GatewayListeners(QObject *parent = nullptr);
    ~GatewayListeners() override;

    // Binds IdUDPServer, then one listener per address in order. Returns the
    // text of the first failure, empty when all opened. A failed IdUDPServer
    // is left out; the first address that fails ends the list.
    QString open(const QList<QHostAddress> &addresses = LocalIPv4Addresses());

    // Broadcasts the packet to 255.255.255.255 from IdUDPServer, then from each
    // address listener in order, skipping those that did not open. A failing
    // send throws a transport Error ("The search cannot be sent: ..."; in words
    // where no network can carry a broadcast); the listeners after it do not send.
    void sendSearch(const QByteArray &packet);
    // The same with the packet for DiscoverySearchCode().
    void sendSearch();

    // Called with every received datagram, at most MaxDatagramSize bytes, on
    // this object's thread, at most MaxDatagramsPerPass of a listener in one
    // pass of the event loop. Anything it throws is dropped; the listeners go on.
    void setHandler(std::function<void(const QByteArray &)> handler) { m_handler = std::move(handler); }

    // The open listeners, for inspection.
    QUdpSocket *mainListener() const { return IdUDPServer; }
    const QList<QUdpSocket *> &addressListeners() const { return fUDPServers; }

signals:
    // Each datagram, after the handler; for observers that do not throw.
    void datagramReceived(const QByteArray &datagram);

private:
    QUdpSocket *bindListener(const QHostAddress &address, QString *error);
    void readPending(QUdpSocket *socket);

    QUdpSocket *IdUDPServer = nullptr;
    QList<QUdpSocket *> fUDPServers;
    std::function<void(const QByteArray &)> m_handler;
    QSet<QUdpSocket *> m_resumeQueued; // listeners with a read queued for the next pass
};

} // namespace brennholt

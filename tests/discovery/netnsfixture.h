#pragma once

// Network namespaces for tests over real UDP. A test first moves its own
// thread into a fresh namespace (EnterNewNetworkNamespace), then joins further
// namespaces to it with veth pairs (PeerNamespace) and runs peers inside them
// on the namespace's thread. Broadcasts stay between these namespaces.
// Needs CAP_SYS_ADMIN in the current network namespace: root, or scripts/netns.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QUdpSocket;

namespace testsupport {

// Moves the calling thread into a new network namespace with only loopback up.
// Sockets it opens and processes it starts afterwards live there. Returns an
// error text, empty on success.
QString EnterNewNetworkNamespace();

// A namespace joined to the creating thread's by a veth pair: the creator's
// end gets 10.234.<subnet>.1/24 (interface lan<subnet>), the far end
// 10.234.<subnet>.2/24 with its default route over the pair. The first pair in
// the creator's namespace also carries that one's default route, as a LAN
// would, so a broadcast from 0.0.0.0 has a way out.
class PeerNamespace {
public:
    explicit PeerNamespace(int subnet);
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace &) = delete;
    PeerNamespace &operator=(const PeerNamespace &) = delete;

    // Empty when the namespace is ready; otherwise what went wrong.
    QString error() const { return m_error; }
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;
    QString localInterface() const;
    // For `nsenter --net=<path> PROGRAM` to start a process inside.
    QString netnsPath() const;

    // Runs fn on a thread inside the namespace and waits for it. Objects made
    // there with context() as parent live there until this object is destroyed.
    void run(const std::function<void()> &fn) const;
    QObject *context() const;

private:
    class Thread;
    int m_subnet;
    bool m_linked = false;
    QString m_error;
    std::unique_ptr<Thread> m_thread;
};

// A stand-in for a gateway's bridge: on UDP port 50001 it answers every search
// packet with the given datagrams, sent back to the searching socket.
class GatewayResponder : public QObject {
    Q_OBJECT
public:
    struct Search {
        QByteArray packet;
        QHostAddress sender;
        quint16 senderPort;
    };
    // Made and bound inside the peer's namespace; fails the caller's test via error().
    static GatewayResponder *start(const PeerNamespace &peer, const QList<QByteArray> &answers);

    QString error() const;
    QList<Search> searches() const;

private:
    GatewayResponder(const QList<QByteArray> &answers, QObject *parent);
    void readPending();

    QList<QByteArray> m_answers;
    QUdpSocket *m_socket;
    mutable QMutex m_mutex;
    QString m_error;
    QList<Search> m_searches;
};

} // namespace testsupport

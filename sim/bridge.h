#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace brennholt::sim {

// The LAN gateway bridge's side of the configuration search on UDP 50001:
// answers a valid search ("MA" and six 0xFF bytes, then "PW" and the search
// code) with text lines, "LI" carrying the address to announce. Silent
// otherwise, its own answers included.
class BridgeResponder : public QObject {
    Q_OBJECT
public:
    enum class ReplyTo {
        Broadcast, // 255.255.255.255:port, falling back to the sender when that cannot be sent
        Sender,    // the search's source address and port
    };

    explicit BridgeResponder(QObject *parent = nullptr);

    void setSearchCode(const QString &code) { m_searchCode = code; }
    QString searchCode() const { return m_searchCode; }
    void setAnnounce(const QString &address) { m_announce = address; }
    QString announce() const { return m_announce; }
    void setTcpPort(quint16 port) { m_tcpPort = port; }
    void setReplyTo(ReplyTo mode) { m_replyTo = mode; }
    ReplyTo replyTo() const { return m_replyTo; }

    // Binds with address reuse, so that the program's listeners on the same
    // machine share the port. False with errorString() on failure.
    bool start(const QHostAddress &address = QHostAddress::AnyIPv4, quint16 port = 50001);
    void stop();
    quint16 port() const;
    QString errorString() const { return m_error; }
    int answers() const { return m_answers; }

    // Pure parts, for tests.
    static bool isSearch(const QByteArray &datagram, const QString &searchCode);
    QByteArray answerText() const;

    // An address to announce when none is given: the first non-loopback
    // IPv4 address that is up, else 127.0.0.1.
    static QString defaultAnnounce();

signals:
    void answered(const QHostAddress &to, quint16 port);

private:
    void onReadyRead();

    QUdpSocket *m_socket = nullptr;
    QString m_searchCode = QStringLiteral("KLB-QT");
    QString m_announce;
    quint16 m_tcpPort = 5000;
    quint16 m_port = 50001;
    ReplyTo m_replyTo = ReplyTo::Broadcast;
    QString m_error;
    int m_answers = 0;
};

} // namespace brennholt::sim

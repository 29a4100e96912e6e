/*
 * Lets a test talk to a simulated controller in its own process, either through the program's real
 * link or through a plain socket. Rig starts the controller, opens the link to it and pairs a
 * request with its answer, while RawClient only records what arrives. The strings that
 * transports() puts in its rows are those Rig's constructor takes, so a data-driven test can pass
 * them straight on.
 */
#pragma once

// The program's link opened to an in-process simulated controller, over TCP
// on 127.0.0.1 or over a pseudo-terminal.

#include "controller.h"
#include "link/link.h"
#include "peers.h"

#include <QTcpSocket>
#include <QtTest>
#include <memory>

namespace simtest {

struct Rig {
    // Members are destroyed from the last to the first: the link goes before the controller it
    // talks to, and the log outlives both.
    testsupport::LogCollector log;
    std::unique_ptr<brennholt::sim::Controller> sim;
    std::unique_ptr<brennholt::Link> link;
    int type = brennholt::TypeLan;

    explicit Rig(const QString &transport, brennholt::sim::Profile profile = brennholt::sim::Profile::defaults())
    {
        sim = std::make_unique<brennholt::sim::Controller>(std::move(profile));
        sim->setRestartSilence(300);
        sim->setSetDefaultDelay(50);
        link = std::make_unique<brennholt::Link>(brennholt::Timing::fast(), log.sink());
        if (transport == QLatin1String("tcp")) {
            if (!sim->listenTcp(QHostAddress::LocalHost))
                qFatal("listen failed");
            link->openTcp(QStringLiteral("127.0.0.1"), sim->tcpPort());
            // A TCP connect can complete before the listener's owner has taken the connection, so
            // wait until the controller has it.
            QTRY_VERIFY_WITH_TIMEOUT(sim->isHostConnected(), 5000);
        } else {
            const QString path = sim->openPty();
            if (path.isEmpty())
                qFatal("openpty failed");
            link->openSerial(path);
            type = brennholt::TypeUsb;
        }
    }

    // The answer starts with the function byte. wantRequest waits for a request frame, such as a
    // callback, instead of the response.
    QByteArray exchange(quint8 function, const QByteArray &payload = {}, bool wantRequest = false)
    {
        link->SendRequest(function, payload);
        return link->WaitForPacket(function, wantRequest);
    }

    // Sends nothing itself: the request goes out first, through SendRequest.
    bool timesOut(quint8 function, bool wantRequest = false)
    {
        try {
            link->WaitForPacket(function, wantRequest);
        } catch (const std::exception &) {
            return true;
        }
        return false;
    }
};

// A bare TCP client: sees the controller's bytes exactly as written, and
// acknowledges only when told to.
struct RawClient {
    QTcpSocket socket;
    QList<QByteArray> reads;

    explicit RawClient(quint16 port)
    {
        // Connected before the socket opens, so no early bytes are missed.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { reads.append(socket.readAll()); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // TCP may split or join writes, so compare the joined bytes rather than single reads.
    QByteArray all() const
    {
        QByteArray b;
        for (const QByteArray &r : reads)
            b += r;
        return b;
    }
};

inline void transports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

} // namespace simtest

#pragma once

// The program's link opened to an in-process simulated controller, over real
// TCP on 127.0.0.1 or a real pseudo-terminal, with the hooks an operation
// asks of its front end.

#include "controller.h"
#include "link/error.h"
#include "link/link.h"
#include "operation/operation.h"
#include "peers.h"
#include "ptyport.h"

#include <QRegularExpression>
#include <QtTest>
#include <memory>

namespace testsupport {

// A controller whose memory holds size bytes of a known pattern; its factory
// content is all 0xFF.
inline brennholt::sim::Profile memoryProfile(int size)
{
    brennholt::sim::Profile profile = brennholt::sim::Profile::defaults();
    profile.nvm = brennholt::sim::Profile::pattern(size, 7);
    profile.factoryNvm = QByteArray(size, char(0xFF));
    return profile;
}

// Hex of every frame the simulator received, for comparing with the wire.
inline QStringList transcriptHex(const brennholt::sim::Controller &sim, int first = 0, int count = -1)
{
    QStringList out;
    for (const QByteArray &f : sim.transcript().mid(first, count))
        out << QString::fromLatin1(f.toHex(' ').toUpper());
    return out;
}

// Bytes from the controller's side that the simulator did not send: the
// host takes them for the controller's.
inline void writeFromController(brennholt::sim::Controller &sim, const QByteArray &bytes)
{
    // The server side of the host's connection, and the terminal's master side.
    for (QTcpSocket *s : sim.findChildren<QTcpSocket *>()) {
        if (s->state() == QAbstractSocket::ConnectedState) {
            s->write(bytes);
            s->flush();
        }
    }
    if (auto *pty = sim.findChild<brennholt::sim::PtyPort *>(); pty && pty->isOpen())
        pty->write(bytes);
}

struct LinkRig {
    LogCollector log;
    std::unique_ptr<brennholt::sim::Controller> sim;
    std::unique_ptr<brennholt::Link> link;
    brennholt::OperationHooks hooks;
    int retries = 5;
    QList<QPair<int, int>> progress;

    explicit LinkRig(const QString &transport,
                     brennholt::sim::Profile profile = brennholt::sim::Profile::defaults(),
                     const brennholt::Timing &timing = brennholt::Timing::fast())
    {
        profile.setDefaultDelayMs = 20;
        profile.restartSilenceMs = 50;
        sim = std::make_unique<brennholt::sim::Controller>(std::move(profile));
        link = std::make_unique<brennholt::Link>(timing, log.sink());
        if (transport == QLatin1String("tcp")) {
            if (!sim->listenTcp(QHostAddress::LocalHost))
                qFatal("simulator cannot listen");
            link->open(brennholt::Target::lan(QStringLiteral("127.0.0.1"), sim->tcpPort()));
            // The simulator has taken the connection, so it can also drop it.
            QTRY_VERIFY_WITH_TIMEOUT(sim->isHostConnected(), 10000);
        } else {
            const QString path = sim->openPty();
            if (path.isEmpty())
                qFatal("simulator has no pseudo-terminal");
            link->open(brennholt::Target::usb(path));
        }
        hooks.log = log.sink();
        hooks.retries = [this] { return retries; };
        hooks.progress = [this](int done, int total) { progress.append({done, total}); };
    }

    QByteArray exchange(quint8 function, const QByteArray &payload = {}, bool wantRequest = false)
    {
        link->SendRequest(function, payload);
        return link->WaitForPacket(function, wantRequest);
    }

    // The wait for this answer runs out.
    bool timesOut(quint8 function, bool wantRequest = false)
    {
        try {
            link->WaitForPacket(function, wantRequest);
        } catch (const brennholt::Error &e) {
            return e.kind() == brennholt::ErrorKind::TimeOut;
        }
        return false;
    }

    QStringList frames(int first = 0, int count = -1) const { return transcriptHex(*sim, first, count); }
    QStringList retryLines() const { return log.lines.filter(QRegularExpression(QStringLiteral("^\\*\\*\\*"))); }
};

inline void transports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

} // namespace testsupport

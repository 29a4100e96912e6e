/*
 * Parses what the user typed into a Target, then opens it, identifies the controller behind it and
 * keeps the connection under a retry policy. connectTo opens the link and passes runStep to
 * Identify as a hook, so every query of the connect sequence is repeated by the same rules. The
 * link's signals run beside this: they set m_heard, which tells a peer that never answered from
 * one that failed later, and they lead to onLost, which closes the link. The policy has to be set
 * before connectTo for its queries to follow it.
 */
#include "session.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>
#include <exception>

namespace brennholt {

std::optional<Target> ParseLanTarget(const QString &text, QString *error)
{
    auto refuse = [error](const QString &reason) -> std::optional<Target> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    Target target;
    QString host = text;
    QString rest = text; // from the colon before the port
    // In "[::1]:5001" the closing bracket is at index 4, so host becomes "::1" and rest ":5001".
    // Without brackets rest stays the whole text, which holds at most one colon once the check
    // below has passed.
    const bool bracketed = text.startsWith(QLatin1Char('['));
    if (bracketed) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("\"%1\" has no \"]\" after its IPv6 address").arg(text));
        host = text.mid(1, close - 1);
        rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return refuse(QStringLiteral("\"%1\" is not [ADDRESS] or [ADDRESS]:PORT").arg(text));
    } else if (text.count(QLatin1Char(':')) > 1) {
        return refuse(QStringLiteral("\"%1\": put an IPv6 address in brackets, as [ADDRESS] or [ADDRESS]:PORT "
                                     "(a colon also sets off the port)")
                          .arg(text));
    }
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const int port = rest.mid(colon + 1).toInt(&ok);
        // An empty or non-numeric port leaves ok false. The range is checked before the cast to
        // quint16, which would turn 65537 into 1.
        if (!ok || port < 1 || port > 65535)
            return refuse(QStringLiteral("\"%1\" has no port from 1 to 65535 after the colon").arg(text));
        target.port = quint16(port);
        if (!bracketed)
            host = text.left(colon);
    }
    if (bracketed) {
        // An address, with its zone (fe80::1%eth0) where it has one; no host name.
        const QHostAddress address(host);
        // An IPv4 address or a host name in brackets fails here too, because its protocol is not
        // IPv6.
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("\"%1\" holds no IPv6 address in its brackets").arg(text));
        target.host = host;
        return target;
    }
    // A host name or a dotted address, nothing that could be read as an
    // option or a path.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    // This also refuses ":5000", whose host is empty once the port is cut off.
    if (!hostName.match(host).hasMatch())
        return refuse(QStringLiteral("\"%1\" is not HOST or HOST:PORT").arg(text));
    target.host = host;
    return target;
}

std::optional<Target> ParseSerialTarget(const QString &device, QString *error)
{
    if (device.isEmpty()) {
        if (error)
            *error = QStringLiteral("no device given");
        return std::nullopt;
    }
    Target target;
    // The device path travels in host; port keeps its default.
    target.kind = TransportKind::Usb;
    target.host = device;
    return target;
}

// The text is chosen in a lambda called on the spot, because the base class needs it before this
// constructor's body runs. The LAN text names the default port, not the target's own, as a hint
// for someone who picked another one.
ClosedAtOnce::ClosedAtOnce(const Target &target)
    : OpenFailed(
          [&target] {
              switch (target.kind) {
              case TransportKind::Lan:
                  return Text(QT_TRANSLATE_NOOP("core", "%1 closed the connection at once: is this the gateway's "
                                                        "serial bridge (port %2)?"),
                              target.display(), DefaultLanPort);
              case TransportKind::Usb:
                  return Text(QT_TRANSLATE_NOOP("core", "%1 closed at once: is this the controller's serial device?"),
                              target.display());
              }
              return Text("%1", target.display());
          }(),
          ErrorKind::Transport)
{
}

QString ConnectionLostText(const Target &target)
{
    return QStringLiteral("Connection to %1 lost").arg(target.display());
}

// bounded(2) allows three attempts in all; the other settings keep their defaults, so a closed
// link still ends the repeating early.
RetryPolicy RetryPolicy::bounded(int retries)
{
    RetryPolicy policy;
    policy.retries = retries;
    return policy;
}

Session::Session(Link &link, LogSink log, QObject *parent) : QObject(parent), m_link(link), m_log(std::move(log))
{
    // Anything that comes back shows that something answers on the other side.
    const auto heard = [this] { m_heard = true; };
    connect(&m_link, &Link::packetQueued, this, heard);
    connect(&m_link, &Link::ackReceived, this, heard);
    connect(&m_link, &Link::nakReceived, this, heard);
    connect(&m_link, &Link::unexpectedByte, this, heard);
    // Connected after heard, and Qt calls slots in the order of their connection: m_heard is
    // already true when onLost closes the link, so a stray byte is not mistaken for a peer that
    // sent nothing.
    connect(&m_link, &Link::unexpectedByte, this, &Session::onLost);
    connect(&m_link, &Link::transportLost, this, &Session::onLost);
}

ControllerInfo Session::connectTo(const Target &target, const std::function<void(const ControllerInfo &)> &fieldsRead)
{
    try {
        // A failed open leaves m_target as it was, since the target is stored only after this
        // succeeds.
        m_link.open(target);
    } catch (const std::exception &e) {
        // The open's own text, so that a front end can still translate it.
        if (const auto *error = dynamic_cast<const Error *>(&e); error && error->text().pattern)
            throw OpenFailed(error->text(), error->kind());
        throw OpenFailed(messageOf(e), kindOf(e));
    }
    m_target = target;
    // Reset for each connection, before the first query; a value left from an earlier one would
    // hide a peer that closes at once.
    m_heard = false;

    ControllerInfo info;
    IdentifyHooks hooks;
    hooks.log = m_log;
    hooks.runStep = [this](const std::function<void()> &query) { runStep(query); };
    hooks.fieldsRead = fieldsRead;
    try {
        Identify(m_link, info, hooks);
    } catch (const std::exception &e) {
        // Closed before anything came back: not a controller that failed, but none at all.
        if (!m_heard && kindOf(e) == ErrorKind::Transport && !m_link.isShutDown() && !m_link.selectedOpen())
            throw ClosedAtOnce(target);
        throw;
    }
    return info;
}

void Session::runStep(const std::function<void()> &step)
{
    const RetryPolicy &policy = m_policy;
    // Runs on success and on each rethrow alike. It is called from a destructor, so policy.ended
    // must not throw.
    const auto over = qScopeGuard([&policy] {
        if (policy.ended)
            policy.ended();
    });
    for (int failures = 1;; ++failures) {
        // The failure is kept as a value and handled after its handler has
        // ended: what follows waits, and on a fiber a wait inside a handler
        // would share the thread's caught exception with the other fibers.
        std::exception_ptr failure;
        QString message;
        try {
            // Only a repeated attempt can reopen, and policy.reopen is asked last, once the link
            // is known to be closed. The open sits inside the try, so its failure counts as this
            // attempt's and meets the same limits.
            if (failures > 1 && policy.reopen && !m_link.isShutDown() && !m_link.selectedOpen() && policy.reopen()) {
                log(QStringLiteral("*** %1 closed the connection").arg(m_target.display()));
                m_link.open(m_target);
            }
            step();
            return;
        } catch (const std::exception &e) {
            failure = std::current_exception();
            message = messageOf(e);
        }
        log(QStringLiteral("*** ER ") + message);
        // With retries at 2, failures 1 and 2 are repeated and the third is thrown; with 0 the
        // first one is.
        const bool exhausted = policy.retries != RetryPolicy::Unlimited && failures > policy.retries;
        if (exhausted || (policy.givesUpOnClosedLink && (m_link.isShutDown() || !m_link.selectedOpen())))
            std::rethrow_exception(failure);
        // Comes after the check above, so a failure that already ends the step does not call it.
        if (failures == 1 && policy.firstFailure)
            policy.firstFailure();
        // Skips the question to abandoned as well as the pause, so the second attempt starts in
        // any case.
        if (failures == 1 && policy.firstRetryAtOnce)
            continue;
        m_link.pause(m_link.timing().retryPauseMs);
        // Asked after the pause, so that giving up during it prevents another attempt.
        if (policy.abandoned && policy.abandoned())
            std::rethrow_exception(failure);
        // Matters when givesUpOnClosedLink is off: a shutdown during the pause then still ends
        // even unlimited retries.
        m_link.throwIfShutDown();
    }
}

void Session::close()
{
    m_link.closeAll();
}

void Session::onLost()
{
    // Called from the link's signals: nothing may escape into its receiver.
    try {
        // Closed before the signal, so that receivers of lost() find the link down. If closing
        // throws, lost() is not sent and the failure is only logged.
        m_link.closeAll();
        emit lost();
    } catch (const std::exception &e) {
        log(QStringLiteral("Disconnect failed: ") + messageOf(e));
    } catch (...) {
        log(QStringLiteral("Disconnect failed: unknown error"));
    }
}

void Session::log(const QString &line) const
{
    // The sink may be empty, and calling an empty std::function would throw.
    if (m_log)
        m_log(line);
}

} // namespace brennholt

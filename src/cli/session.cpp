/*
 * Turns a typed LAN address into a target, opens the link to a target and reads the controller's
 * identity over it, and maps a failure to an exit status. ParseLanTarget works on text alone and
 * opens nothing. ConnectAndIdentify opens the link first, then hands Identify a hook that repeats
 * a failing query. Its opened flag tells the caller which side of the open an error came from, the
 * distinction ExitCodeFor needs.
 */
#include "session.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace brennholt::cli {

QString Target::display() const
{
    if (type == TypeUsb)
        return host;
    // An IPv6 address in brackets, so that the port stays apart from its colons.
    return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}

// The host text is compared, not the address it stands for: "Gateway" equals "gateway", but "::1"
// differs from "0:0:0:0:0:0:0:1".
bool Target::operator==(const Target &o) const
{
    return type == o.type && port == o.port && host.compare(o.host, Qt::CaseInsensitive) == 0;
}

std::optional<Target> ParseLanTarget(const QString &text, QString *error)
{
    auto refuse = [error](const QString &reason) -> std::optional<Target> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    Target target;
    QString host = text;
    // Without brackets this stays the whole text, so a colon's position in it is also its position
    // in text. With brackets it shrinks to what follows the "]": "[fe80::1%eth0]:6000" gives host
    // "fe80::1%eth0" and rest ":6000".
    QString rest = text; // from the colon before the port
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
        // The range is checked on the int, before the cast to 16 bits could wrap it. A colon with
        // nothing after it fails the conversion and is refused too.
        if (!ok || port < 1 || port > 65535)
            return refuse(QStringLiteral("\"%1\" has no port from 1 to 65535 after the colon").arg(text));
        target.port = quint16(port);
        if (!bracketed)
            host = text.left(colon);
    }
    if (bracketed) {
        // An address, with its zone (fe80::1%eth0) where it has one; no host name.
        const QHostAddress address(host);
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("\"%1\" holds no IPv6 address in its brackets").arg(text));
        target.host = host;
        return target;
    }
    // A host name or a dotted address, nothing that could be read as an
    // option or a path.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    // An empty host, as ":5000" leaves, fails here because one leading letter or digit is
    // required.
    if (!hostName.match(host).hasMatch())
        return refuse(QStringLiteral("\"%1\" is not HOST or HOST:PORT").arg(text));
    target.host = host;
    return target;
}

int ExitCodeFor(ErrorKind kind, bool opening, int stopSignal)
{
    // Tested first, so that a stop during the open reports its signal (SIGINT, 2, gives 130).
    // Cancelled without a signal falls through to ExitFailed.
    if (kind == ErrorKind::Cancelled && stopSignal > 0)
        return 128 + stopSignal;
    if (kind == ErrorKind::Usage)
        return ExitUsage;
    if (opening && (kind == ErrorKind::Transport || kind == ErrorKind::TimeOut))
        return ExitCannotConnect;
    return ExitFailed;
}

QString OneLine(QString message)
{
    // The pair goes first; otherwise each CR LF would become two spaces.
    message.replace(QLatin1String("\r\n"), QLatin1String(" "));
    message.replace(QLatin1Char('\r'), QLatin1Char(' '));
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return message;
}

ControllerInfo ConnectAndIdentify(Link &link, const Target &target, int retries, const LogSink &log, bool *opened)
{
    *opened = false;
    if (target.type == TypeLan)
        link.openTcp(target.host, target.port);
    else
        link.openSerial(target.host);
    *opened = true;

    ControllerInfo info;
    IdentifyHooks hooks;
    hooks.log = log;
    // Each query gets its own count of attempts: with retries 2 it runs at most three times, with
    // 0 once. The last failure is rethrown unchanged, so the caller still sees its kind.
    hooks.runStep = [&](const std::function<void()> &query) {
        for (int attempt = 0;; ++attempt) {
            try {
                query();
                return;
            } catch (const std::exception &e) {
                if (log)
                    log(QStringLiteral("*** ER ") + messageOf(e));
                // A closed link or a stop cannot get better by asking again.
                if (attempt >= retries || link.isShutDown() || !link.selectedOpen())
                    throw;
                link.pause(link.timing().retryPauseMs);
                // A stop that arrived during the pause ends the run here, before another request
                // is sent.
                link.throwIfShutDown();
            }
        }
    };
    Identify(link, info, hooks);
    return info;
}

} // namespace brennholt::cli

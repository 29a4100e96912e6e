#include "session.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace brennholt::cli {

QString Target::display() const
{
    return type == TypeUsb ? host : QStringLiteral("%1:%2").arg(host).arg(port);
}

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
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        bool ok = false;
        const int port = text.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return refuse(QStringLiteral("\"%1\" has no port from 1 to 65535 after the colon").arg(text));
        target.port = quint16(port);
        host = text.left(colon);
    }
    // The gateways speak IPv4; a host name or a dotted address, nothing that
    // could be read as an option or a path.
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
    if (!hostName.match(host).hasMatch())
        return refuse(QStringLiteral("\"%1\" is not HOST or HOST:PORT").arg(text));
    target.host = host;
    return target;
}

int ExitCodeFor(ErrorKind kind, bool opening)
{
    if (kind == ErrorKind::Usage)
        return ExitUsage;
    if (opening && (kind == ErrorKind::Transport || kind == ErrorKind::TimeOut))
        return ExitCannotConnect;
    return ExitFailed;
}

QString OneLine(QString message)
{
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
                link.throwIfShutDown();
            }
        }
    };
    Identify(link, info, hooks);
    return info;
}

} // namespace brennholt::cli

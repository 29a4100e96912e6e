#include "target.h"

namespace brennholt {

QString TransportKindName(TransportKind kind)
{
    switch (kind) {
    case TransportKind::Lan: return QStringLiteral("lan");
    case TransportKind::Usb: return QStringLiteral("usb");
    }
    return {};
}

QString Target::display() const
{
    switch (kind) {
    case TransportKind::Usb: return host;
    case TransportKind::Lan:
        // An IPv6 address in brackets, so that the port stays apart from its colons.
        return (host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
    }
    return {};
}

bool Target::operator==(const Target &o) const
{
    return kind == o.kind && port == o.port && host.compare(o.host, Qt::CaseInsensitive) == 0;
}

} // namespace brennholt

#include "transport.h"

#include "serialtransport.h"
#include "tcptransport.h"

#include <QIODevice>

namespace brennholt {

QByteArray Transport::read(qint64 maxSize)
{
    // Sized to what is there: read(maxSize) would allocate maxSize every pass.
    const qint64 size = std::min(maxSize, device()->bytesAvailable());
    return size > 0 ? device()->read(size) : QByteArray();
}

qint64 Transport::bytesAvailable() const
{
    return device()->bytesAvailable();
}

std::unique_ptr<Transport> MakeTransport(TransportKind kind, qint64 inputCap)
{
    switch (kind) {
    case TransportKind::Lan: return std::make_unique<TcpTransport>(inputCap);
    case TransportKind::Usb: return std::make_unique<SerialTransport>(inputCap);
    }
    return nullptr;
}

} // namespace brennholt

/*
 * Gives transports their common ground: reads passed on to the Qt device, a direct write to a
 * descriptor, and the choice of the concrete class by kind.
 */
#include "transport.h"

#include "serialtransport.h"
#include "tcptransport.h"

#include <QIODevice>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brennholt {

QByteArray Transport::read(qint64 maxSize)
{
    // Sized to what is there: read(maxSize) would allocate maxSize every pass.
    const qint64 size = std::min(maxSize, device()->bytesAvailable());
    // With nothing waiting, or a maxSize of 0 or less, the device is not read and the result is
    // empty.
    return size > 0 ? device()->read(size) : QByteArray();
}

qint64 Transport::bytesAvailable() const
{
    return device()->bytesAvailable();
}

qint64 WriteDirect(qintptr fd, DescriptorKind kind, const QByteArray &bytes)
{
    qint64 done = 0;
#ifdef Q_OS_UNIX
    while (fd >= 0 && done < bytes.size()) {
        const char *data = bytes.constData() + done;
        const size_t size = size_t(bytes.size() - done);
        ssize_t n = -1;
        switch (kind) {
        case DescriptorKind::Socket: n = ::send(int(fd), data, size, MSG_NOSIGNAL | MSG_DONTWAIT); break;
        case DescriptorKind::Device: n = ::write(int(fd), data, size); break;
        }
        // A partial write loops for the rest and an interrupted call is repeated; any other
        // failure, a full socket buffer included, ends here with the count so far.
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(kind);
    Q_UNUSED(bytes);
#endif
    return done;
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

#include "transport.h"

#include <QIODevice>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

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

qint64 Transport::writeDirect(qintptr fd, bool socket, const QByteArray &bytes)
{
    if (fd < 0)
        return 0;
    qint64 done = 0;
    while (done < bytes.size()) {
        const char *data = bytes.constData() + done;
        const size_t size = size_t(bytes.size() - done);
        const ssize_t n = socket ? ::send(int(fd), data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : ::write(int(fd), data, size);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full, or failed: the Qt device takes the rest and reports as it does
    }
    return done;
}

} // namespace brennholt

/*
 * Lists the serial devices a user can pick and works out why one would not open. The listing is a
 * chain: raw system names, sorted, then filtered by the platform's pattern. The diagnosis serves
 * SerialTransport::open, which turns the port name into a path, probes the node, looks up its
 * group when access is denied and has the text built from the result. Nothing but the compiled
 * patterns is kept between calls, so each probe tells the state of the node at that moment. On
 * Windows the probes are constants.
 */
#include "serialdevices.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <vector>
#else
#include <QFile>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace brennholt {

QStringList SortDeviceNames(QStringList names)
{
    // Stable, so names that differ only in case keep the order they came in.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

QStringList FilterSerialDevices(const QStringList &names, DevicePlatform platform)
{
    static const QRegularExpression windows(QStringLiteral("^[Cc][Oo][Mm][0-9]"));
    // Anchored at the start only: the first digit decides, so ttyUSB12 passes, while tty0 and
    // ttyprintk have no listed prefix with a digit right after it.
    static const QRegularExpression unixNames(QStringLiteral("^(ttyS|ttyUSB|ttyACM|ttyAMA|ttyXRUSB|rfcomm)[0-9]"));
    const QRegularExpression &pattern = platform == DevicePlatform::Windows ? windows : unixNames;
    QStringList kept;
    for (const QString &name : names) {
        if (pattern.match(name).hasMatch())
            kept.append(name);
    }
    return kept;
}

#ifdef Q_OS_WIN
QStringList ListSerialDevices()
{
    // Grow the buffer until every DOS device name fits.
    std::vector<char> buffer(65535);
    DWORD count = 0;
    for (;;) {
        // One byte less than the buffer is offered, so that buffer[count] below stays in range. A
        // count of 0 with any other error also ends the loop and gives an empty list.
        count = QueryDosDeviceA(nullptr, buffer.data(), DWORD(buffer.size() - 1));
        if (count != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(buffer.size() * 2);
    }
    buffer[count] = '\0';
    QStringList names;
    // The names lie end to end, each closed by a NUL, with an empty one last. For "COM1", "COM2" i
    // goes 0, 5, 10 and stops at the NUL there.
    for (DWORD i = 0; i < count && buffer[i] != '\0';) {
        const QString name = QString::fromLocal8Bit(buffer.data() + i);
        names.append(name);
        i += DWORD(qstrlen(buffer.data() + i)) + 1;
    }
    return SortDeviceNames(names);
}
#else
QStringList ListSerialDevices()
{
    // QDir::System is what lets device nodes in; QDir::Files alone would leave them out.
    return SortDeviceNames(QDir(QStringLiteral("/dev")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot));
}
#endif

QStringList SerialPortNames()
{
    return FilterSerialDevices(ListSerialDevices(), HostDevicePlatform);
}

UserText SerialOpenText(const QString &device, SerialOpenFailure failure, const QString &group,
                        const QStringList &devicesFound, const QString &cause)
{
    switch (failure) {
    case SerialOpenFailure::NotFound:
        // Joining an empty list would leave the sentence ending at its colon.
        if (devicesFound.isEmpty())
            return Text(QT_TRANSLATE_NOOP("core", "Serial device %1 does not exist. Serial devices on this system: none "
                                                  "found"),
                        device);
        return Text(QT_TRANSLATE_NOOP("core", "Serial device %1 does not exist. Serial devices on this system: %2"), device,
                    devicesFound.join(QStringLiteral(", ")));
    case SerialOpenFailure::PermissionDenied:
        return Text(QT_TRANSLATE_NOOP("core", "Serial device %1 cannot be opened: permission denied. Your user must be in "
                                              "the group \"%2\" that owns it: run \"sudo usermod -aG %2 $USER\", then "
                                              "log out and in again"),
                    device, group);
    case SerialOpenFailure::InUse:
        return Text(QT_TRANSLATE_NOOP("core", "Serial device %1 cannot be opened: it is in use by another program (%2)"),
                    device, cause);
    case SerialOpenFailure::NotSerial:
        return Text(QT_TRANSLATE_NOOP("core", "%1 is not a serial device"), device);
    case SerialOpenFailure::Other:
        break;
    }
    return Text(QT_TRANSLATE_NOOP("core", "Serial device %1 cannot be opened: %2"), device, cause);
}

QString SerialOpenMessage(const QString &device, SerialOpenFailure failure, const QString &group,
                          const QStringList &devicesFound, const QString &cause)
{
    return SerialOpenText(device, failure, group, devicesFound, cause).english();
}

#ifdef Q_OS_WIN
QString SerialDevicePath(const QString &portName)
{
    return portName;
}

// SerialTransport asks for the group only after PermissionDenied, which SerialAccessDenied's
// constant false rules out here.
QString SerialDeviceGroup(const QString &)
{
    return QStringLiteral("dialout");
}

bool SerialNotATerminal(const QString &)
{
    return false;
}

bool SerialAccessDenied(const QString &)
{
    // A port another program holds reports "access denied" here as well.
    return false;
}
#else
QString SerialDevicePath(const QString &portName)
{
    // Explicit paths pass unchanged; all else goes below /dev, slashes inside included:
    // "serial/by-id/x" becomes "/dev/serial/by-id/x".
    if (portName.startsWith(QLatin1Char('/')) || portName.startsWith(QLatin1String("./")) ||
        portName.startsWith(QLatin1String("../")))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

QString SerialDeviceGroup(const QString &path)
{
    const QString fallback = QStringLiteral("dialout");
    struct stat node;
    if (::stat(QFile::encodeName(path).constData(), &node) != 0 || node.st_gid == 0)
        return fallback;
    // A group this user namespace does not map shows as the overflow group;
    // joining that would not help.
    QFile overflow(QStringLiteral("/proc/sys/kernel/overflowgid"));
    bool known = false;
    const gid_t overflowGid =
        overflow.open(QIODevice::ReadOnly) ? gid_t(overflow.readAll().trimmed().toUInt(&known)) : gid_t(0);
    // known stays false when the file cannot be opened or holds no number; 65534, the kernel's
    // default, then stands in.
    if (node.st_gid == (known ? overflowGid : gid_t(65534)))
        return fallback;
    std::vector<char> buffer(16384);
    struct group entry;
    struct group *found = nullptr;
    if (::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return fallback;
    // gr_name points into buffer, so the name is copied out before the buffer goes. A group
    // without an entry returns 0 with found null, hence both tests above.
    return QString::fromLocal8Bit(found->gr_name);
}

bool SerialNotATerminal(const QString &path)
{
    struct stat node;
    if (::stat(QFile::encodeName(path).constData(), &node) != 0)
        return false;
    // Decided before any open, so a FIFO or plain file is never opened here. A failed stat above
    // gives false instead, leaving the caller to its other checks.
    if (!S_ISCHR(node.st_mode))
        return true;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
    // becoming the process's controlling terminal. /dev/null opens but fails isatty, so it ends as
    // true.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    return !terminal;
}

bool SerialAccessDenied(const QString &path)
{
    // Only a refusal counts: a missing node also fails access(), but with ENOENT, and gives false.
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}
#endif

} // namespace brennholt

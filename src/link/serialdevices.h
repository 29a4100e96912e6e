#pragma once

#include "link/error.h"

#include <QStringList>

namespace brennholt {

enum class DevicePlatform { Windows, Linux };

// Sorted the way the system's case-insensitive text order sorts: COM10 before COM2.
QStringList SortDeviceNames(QStringList names);

// The names a user can connect to: "COM" (any case) and a digit on Windows;
// the usual serial device nodes on Linux. Order is kept.
QStringList FilterSerialDevices(const QStringList &names, DevicePlatform platform);

// All device names of the system, sorted.
QStringList ListSerialDevices();

// What the USB host list offers on this system.
QStringList SerialPortNames();

// Why a serial device could not be opened.
enum class SerialOpenFailure {
    NotFound,         // no such device
    PermissionDenied, // the user may not open it
    InUse,            // another program holds it
    NotSerial,        // it opens, but is no terminal (/dev/null, a file)
    Other,
};

// What the user is told: the device and the cause; for PermissionDenied the
// group to join (group, the device's owner) and the command that does it; for
// NotFound the serial devices found (SerialPortNames()). cause is the
// system's own text of the error, named for InUse and Other.
QString SerialOpenMessage(const QString &device, SerialOpenFailure failure, const QString &group,
                          const QStringList &devicesFound, const QString &cause = {});
// The same as a text to translate.
UserText SerialOpenText(const QString &device, SerialOpenFailure failure, const QString &group,
                        const QStringList &devicesFound, const QString &cause = {});

// The node at path exists and is no terminal, so no serial line is behind it.
bool SerialNotATerminal(const QString &path);

// The node a port name opens, as Qt finds it: a bare name lies in /dev.
QString SerialDevicePath(const QString &portName);

// The group owning the device node, which a user joins to use it: "dialout"
// (Debian's) when the node cannot be read, or its group is root's or one
// this system cannot name (as in a container).
QString SerialDeviceGroup(const QString &path);

// Whether the user lacks the read and write access to the node that opening
// it needs; false when that cannot be told.
bool SerialAccessDenied(const QString &path);

constexpr DevicePlatform HostDevicePlatform =
#ifdef Q_OS_WIN
    DevicePlatform::Windows;
#else
    DevicePlatform::Linux;
#endif

} // namespace brennholt

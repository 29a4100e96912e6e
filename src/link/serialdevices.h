#pragma once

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

constexpr DevicePlatform HostDevicePlatform =
#ifdef Q_OS_WIN
    DevicePlatform::Windows;
#else
    DevicePlatform::Linux;
#endif

} // namespace brennholt

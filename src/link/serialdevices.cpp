#include "serialdevices.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <vector>
#endif

namespace brennholt {

QStringList SortDeviceNames(QStringList names)
{
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

QStringList FilterSerialDevices(const QStringList &names, DevicePlatform platform)
{
    static const QRegularExpression windows(QStringLiteral("^[Cc][Oo][Mm][0-9]"));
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
        count = QueryDosDeviceA(nullptr, buffer.data(), DWORD(buffer.size() - 1));
        if (count != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(buffer.size() * 2);
    }
    buffer[count] = '\0';
    QStringList names;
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
    return SortDeviceNames(QDir(QStringLiteral("/dev")).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot));
}
#endif

QStringList SerialPortNames()
{
    return FilterSerialDevices(ListSerialDevices(), HostDevicePlatform);
}

} // namespace brennholt

#include "link/serialdevices.h"

#include <QtTest>

using namespace brennholt;

class TestSerialDevices : public QObject {
    Q_OBJECT
private slots:
    void windowsNames_data();
    void windowsNames();
    void linuxNames();
};

void TestSerialDevices::windowsNames_data()
{
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("text order, not numeric")
        << QStringList{"COM3", "COM10", "COM1", "COM2"} << QStringList{"COM1", "COM10", "COM2", "COM3"};
    QTest::newRow("lower case kept as it is, sorted without case")
        << QStringList{"COM3", "com7", "COM1", "Com5"} << QStringList{"COM1", "COM3", "Com5", "com7"};
    QTest::newRow("not a port")
        << QStringList{"COMX", "CO", "COM", "C:", "PhysicalDrive0", "LPT1", "COM9x", "AUX"}
        << QStringList{"COM9x"};
    QTest::newRow("none") << QStringList{"NUL", "PRN"} << QStringList{};
}

void TestSerialDevices::windowsNames()
{
    QFETCH(QStringList, system);
    QFETCH(QStringList, offered);
    QCOMPARE(FilterSerialDevices(SortDeviceNames(system), DevicePlatform::Windows), offered);
}

void TestSerialDevices::linuxNames()
{
    const QStringList system{"ttyUSB1", "tty0", "ttyACM0", "null", "ttyS10", "ttyS2", "ttyUSB0", "ttyprintk", "pts"};
    QCOMPARE(FilterSerialDevices(SortDeviceNames(system), DevicePlatform::Linux),
             (QStringList{"ttyACM0", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB1"}));
}

QTEST_GUILESS_MAIN(TestSerialDevices)
#include "tst_serialdevices.moc"

/*
 * Checks how serial device names are filtered and sorted, how a failed open is worded, how a port
 * name becomes a path, and which group a device node belongs to. Filtering and wording get all
 * they need as arguments, so the rules for Windows and Linux names are both tested on whichever
 * system runs this. The path rules are tested for the platform being built. The group test needs a
 * real node and skips where it cannot give that node the group a row asks for.
 */
#include "link/serialdevices.h"
#include "peers.h"

#include <QtTest>
#ifdef Q_OS_UNIX
#include <grp.h>
#include <unistd.h>
#endif

using namespace brennholt;

class TestSerialDevices : public QObject {
    Q_OBJECT
private slots:
    void windowsNames_data();
    void windowsNames();
    void linuxNames();
    void openMessage_data();
    void openMessage();
    void devicePath_data();
    void devicePath();
    void owningGroup_data();
    void owningGroup();
};

void TestSerialDevices::windowsNames_data()
{
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QStringList>("offered");
    // Names compare character by character: COM10 comes before COM2 because "1" sorts before "2"
    // at the fourth character.
    QTest::newRow("text order, not numeric")
        << QStringList{"COM3", "COM10", "COM1", "COM2"} << QStringList{"COM1", "COM10", "COM2", "COM3"};
    QTest::newRow("lower case kept as it is, sorted without case")
        << QStringList{"COM3", "com7", "COM1", "Com5"} << QStringList{"COM1", "COM3", "Com5", "com7"};
    // A digit has to follow COM: COMX and the bare COM are dropped. COM9x stays, so letters after
    // the digit do not rule a name out.
    QTest::newRow("not a port")
        << QStringList{"COMX", "CO", "COM", "C:", "PhysicalDrive0", "LPT1", "COM9x", "AUX"}
        << QStringList{"COM9x"};
    QTest::newRow("none") << QStringList{"NUL", "PRN"} << QStringList{};
}

void TestSerialDevices::windowsNames()
{
    QFETCH(QStringList, system);
    QFETCH(QStringList, offered);
    // The names are sorted first and then filtered, so the filter has to keep the order it is
    // given.
    QCOMPARE(FilterSerialDevices(SortDeviceNames(system), DevicePlatform::Windows), offered);
}

void TestSerialDevices::linuxNames()
{
    // tty0, ttyprintk and pts share a beginning with serial names but must be dropped. ttyS10
    // comes before ttyS2, in text order as on Windows.
    const QStringList system{"ttyUSB1", "tty0", "ttyACM0", "null", "ttyS10", "ttyS2", "ttyUSB0", "ttyprintk", "pts"};
    QCOMPARE(FilterSerialDevices(SortDeviceNames(system), DevicePlatform::Linux),
             (QStringList{"ttyACM0", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB1"}));
}

void TestSerialDevices::openMessage_data()
{
    QTest::addColumn<QString>("device");
    // The failure is carried as a plain int, so the enum needs no metatype declaration;
    // openMessage casts it back.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("message");
    // A cause is given here but must not show up in the message: for a missing device, the list of
    // devices found is the useful part.
    QTest::newRow("missing, nothing found")
        << "/dev/ttyUSB0" << int(SerialOpenFailure::NotFound) << "" << QStringList{} << "No such file or directory"
        << "Serial device /dev/ttyUSB0 does not exist. Serial devices on this system: none found";
    QTest::newRow("missing, others found")
        << "/dev/ttyUSB0" << int(SerialOpenFailure::NotFound) << "" << QStringList{"ttyACM0", "ttyS0"} << ""
        << "Serial device /dev/ttyUSB0 does not exist. Serial devices on this system: ttyACM0, ttyS0";
    // The group is named twice, in the explanation and in the command. $USER stays as it is, for
    // the user's shell to fill in.
    QTest::newRow("not allowed, Debian's group")
        << "/dev/ttyACM0" << int(SerialOpenFailure::PermissionDenied) << "dialout" << QStringList{"ttyACM0"}
        << "Permission denied"
        << "Serial device /dev/ttyACM0 cannot be opened: permission denied. Your user must be in the group "
           "\"dialout\" that owns it: run \"sudo usermod -aG dialout $USER\", then log out and in again";
    QTest::newRow("not allowed, another group")
        << "/dev/ttyUSB1" << int(SerialOpenFailure::PermissionDenied) << "uucp" << QStringList{} << ""
        << "Serial device /dev/ttyUSB1 cannot be opened: permission denied. Your user must be in the group "
           "\"uucp\" that owns it: run \"sudo usermod -aG uucp $USER\", then log out and in again";
    // The cause speaks of a permission error too, yet the advice about groups must not appear: the
    // failure value picks the wording, not the cause's text.
    QTest::newRow("held by another program")
        << "/dev/ttyACM0" << int(SerialOpenFailure::InUse) << "" << QStringList{}
        << "Permission error while locking the device"
        << "Serial device /dev/ttyACM0 cannot be opened: it is in use by another program (Permission error while "
           "locking the device)";
    // With no advice to give, the message ends in the system's cause, unchanged.
    QTest::newRow("anything else") << "/dev/ttyS0" << int(SerialOpenFailure::Other) << "" << QStringList{}
                                   << "Input/output error"
                                   << "Serial device /dev/ttyS0 cannot be opened: Input/output error";
}

void TestSerialDevices::openMessage()
{
    QFETCH(QString, device);
    QFETCH(int, failure);
    QFETCH(QString, group);
    QFETCH(QStringList, found);
    QFETCH(QString, cause);
    QFETCH(QString, message);
    QCOMPARE(SerialOpenMessage(device, SerialOpenFailure(failure), group, found, cause), message);
}

void TestSerialDevices::devicePath_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    // A COM port's name is what the system opens.
    QTest::newRow("port name") << "COM3" << "COM3";
    QTest::newRow("port above 9") << "COM10" << "COM10";
#else
    QTest::newRow("bare name") << "ttyACM0" << "/dev/ttyACM0";
    // A slash inside the name does not make it a path: pts/3 still gets /dev/ in front. Names
    // starting with "/", "./" or "../" are left as they are.
    QTest::newRow("name below /dev") << "pts/3" << "/dev/pts/3";
    QTest::newRow("full path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("relative path") << "./ttyX" << "./ttyX";
    QTest::newRow("parent path") << "../ttyX" << "../ttyX";
#endif
}

void TestSerialDevices::devicePath()
{
    QFETCH(QString, portName);
    QFETCH(QString, path);
    QCOMPARE(SerialDevicePath(portName), path);
}

void TestSerialDevices::owningGroup_data()
{
    QTest::addColumn<QString>("owner"); // the group given the node; empty: root's
    QTest::addColumn<QString>("named");
    QTest::newRow("Debian's serial group") << "dialout" << "dialout";
    QTest::newRow("another group") << "tty" << "tty";
    // Joining root's group is no advice to give.
    QTest::newRow("root's group") << "" << "dialout";
}

// A real device node, a pseudo-terminal, given each group in turn.
void TestSerialDevices::owningGroup()
{
#ifndef Q_OS_UNIX
    QSKIP("device nodes and their groups are Unix's");
#else
    QFETCH(QString, owner);
    QFETCH(QString, named);
    // Group 0 is root's, and it stays in place for the row whose owner is empty.
    gid_t gid = 0;
    if (!owner.isEmpty()) {
        // getgrnam returns a pointer to storage that later calls may overwrite, so just the number
        // is copied out of it.
        const struct group *entry = ::getgrnam(owner.toLocal8Bit().constData());
        if (!entry)
            QSKIP(qPrintable(QStringLiteral("this system has no group %1").arg(owner)));
        gid = entry->gr_gid;
    }
    testsupport::PtyPeer pty;
    const QByteArray path = QFile::encodeName(pty.devicePath());
    // An owner of -1 leaves the node's user unchanged. An unprivileged user can give a node only
    // to a group they belong to, so a refusal skips the row instead of failing it.
    if (::chown(path.constData(), uid_t(-1), gid) != 0)
        QSKIP(qPrintable(QStringLiteral("the test may not give %1 a group: %2").arg(pty.devicePath(), qt_error_string())));
    QCOMPARE(SerialDeviceGroup(pty.devicePath()), named);
    // A node that does not exist has no group to read, and the answer falls back to "dialout", as
    // it does for root's group.
    QCOMPARE(SerialDeviceGroup(QStringLiteral("/dev/does-not-exist")), QStringLiteral("dialout"));
#endif
}

QTEST_GUILESS_MAIN(TestSerialDevices)
#include "tst_serialdevices.moc"

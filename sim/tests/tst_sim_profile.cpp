/*
 * Tests how profile text turns into a simulated controller's settings and memory images. Text goes
 * through Profile::parse, a path through Profile::load or Profile::named, and the test then
 * compares the resulting fields or the message of the thrown Error. The network is checked from
 * two sides, in the profile's own fields and by decoding the memory image with netmem::Read, so a
 * key that reached one and not the other would show. The tables of bad input come from the _data
 * methods, whose rows Qt Test feeds one at a time to the test of the same name.
 */
#include "network.h"
#include "profile.h"

#include "link/error.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace brennholt;
using namespace brennholt::sim;

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// whose name ends in _data is not run as a test but fills the table for its namesake, so both
// names must change together.
class TestSimProfile : public QObject {
    Q_OBJECT
private slots:
    void defaultsAreDeterministic();
    void shippedFilesAreTheBuiltins();
    void settingsChangeTheIdentity();
    void textRoundTrip();
    void memoriesFromFiles();
    void keysSetTheNetworkInTheMemory();
    void badProfiles_data();
    void badProfiles();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();

private:
    // A member, not a local of onlyRegularFilesAreRead_data(): the directory is deleted with its
    // object, and the rows hold paths into it that are opened after that method has returned.
    QTemporaryDir m_dir;
};

void TestSimProfile::defaultsAreDeterministic()
{
    const Profile a = Profile::defaults();
    QCOMPARE(a.nvm.size(), DefaultNvmSize);
    QVERIFY(a.nvm == Profile::defaults().nvm);
    // If the two images were equal, code that mixed them up would go unnoticed.
    QVERIFY(a.nvm != a.factoryNvm);
    QCOMPARE(a.externalNvm.size(), DefaultExternalNvmSize);
    QCOMPARE(a.uuid.size(), 16);
    // No period of a chunk size hides a misplaced chunk.
    QVERIFY(a.nvm.left(40) != a.nvm.mid(40, 40));
    // Same length, different second argument, different bytes: the other tests count on this to
    // tell one filler image from another.
    QVERIFY(Profile::pattern(100, 2) != Profile::pattern(100, 3));
}

void TestSimProfile::shippedFilesAreTheBuiltins()
{
    // The list below is a minimum. Further built-ins are allowed, and the loop after it checks
    // them as well.
    const QStringList names = Profile::builtinNames();
    for (const char *name : {"default", "fw-5.6", "fw-5.7", "fw-5.8", "fw-5.23", "no-2a", "no-2e", "no-f4", "chip-0"})
        QVERIFY2(names.contains(QString::fromLatin1(name)), name);
    for (const QString &name : names) {
        const Profile builtin = Profile::builtin(name);
        QCOMPARE(builtin.name, name);
        // Comparing by toText() covers what that method writes; a field it leaves out would not be
        // noticed here.
        QCOMPARE(Profile::load(QStringLiteral(SIM_PROFILES_DIR "/%1.profile").arg(name)).toText(), builtin.toText());
        // named() takes the name of a built-in here and a file path in memoriesFromFiles().
        QCOMPARE(Profile::named(name).toText(), builtin.toText());
    }
    QCOMPARE(Profile::builtin(QStringLiteral("default")).toText(), Profile::defaults().toText());
    QVERIFY(!Profile::builtin(QStringLiteral("no-2a")).supports(0x2A));
    QVERIFY(!Profile::builtin(QStringLiteral("no-2e")).supports(0x2E));
    QVERIFY(!Profile::builtin(QStringLiteral("no-f4")).supports(0xF4));
    QCOMPARE(Profile::builtin(QStringLiteral("chip-0")).chipType, quint8(0));
    QCOMPARE(Profile::builtin(QStringLiteral("fw-5.23")).firmwareMinor, quint8(23));
    QVERIFY_THROWS_EXCEPTION(Error, Profile::builtin(QStringLiteral("fw-9.9")));
}

void TestSimProfile::settingsChangeTheIdentity()
{
    // Home ids are read as hexadecimal without a prefix, while manufacturer is given in decimal:
    // 277 is 0x0115. The function list 02, 06, 07, 08 gains 2E and loses 06, which leaves 02, 07,
    // 08 and 2E.
    const Profile p = Profile::parse("# comment\n\nhome-id = 000abcff\nnodes = 1-3, 10\nfirmware = 5.8\n"
                                     "functions = 0x02,0x06-0x08\nfunctions-add = 0x2E\nfunctions-remove = 0x06\n"
                                     "manufacturer = 277\nnvm-size = 41\nuuid = AB01000000000000000000000000000F\n");
    QCOMPARE(p.homeId, quint32(0x000ABCFF));
    QCOMPARE(int(p.nodes.count()), 4);
    // Bit i stands for node i + 1, so bit 9 is node 10.
    QVERIFY(p.nodes.test(9));
    QCOMPARE(p.firmwareMajor, quint8(5));
    QCOMPARE(p.firmwareMinor, quint8(8));
    QVERIFY(p.supports(0x02) && p.supports(0x07) && p.supports(0x08) && p.supports(0x2E));
    QVERIFY(!p.supports(0x06) && !p.supports(0x15));
    QCOMPARE(p.manufacturer, quint16(0x0115));
    // 41 bytes are too few to hold a network, so the memory is plain filler in spite of the
    // home-id and nodes keys.
    QCOMPARE(p.nvm, Profile::pattern(41, 1));
    QCOMPARE(p.uuid.toHex(), QByteArray("ab01000000000000000000000000000f"));
}

void TestSimProfile::textRoundTrip()
{
    // Parsing the written text must give the same text again, so whatever toText() writes has to
    // be readable by parse().
    for (const QString &name : Profile::builtinNames()) {
        const Profile p = Profile::builtin(name);
        QCOMPARE(Profile::parse(p.toText()).toText(), p.toText());
    }
}

void TestSimProfile::memoriesFromFiles()
{
    QTemporaryDir dir;
    const QByteArray image = Profile::pattern(1234, 9);
    QFile zwb(dir.filePath(QStringLiteral("backup.zwb")));
    QVERIFY(zwb.open(QIODevice::WriteOnly));
    zwb.write(image);
    // Closing flushes the buffered bytes, which the profile then reads through a file object of
    // its own.
    zwb.close();
    QFile file(dir.filePath(QStringLiteral("mine.profile")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The relative nvm-file is looked up beside the profile file, not in the working directory of
    // the test.
    file.write("name = mine\nnvm-file = backup.zwb\next-nvm-size = 0x8000\n");
    file.close();
    const Profile p = Profile::named(file.fileName());
    QCOMPARE(p.name, QStringLiteral("mine"));
    QVERIFY(p.nvm == image);
    QCOMPARE(p.externalNvm.size(), 0x8000);
    // Filler holds no network: the profile's stays.
    QCOMPARE(p.homeId, 0xE1A2B3C4u);

    // The largest network memory below the CRCs still fits; one more byte would cover them.
    QVERIFY(zwb.open(QIODevice::WriteOnly | QIODevice::Truncate));
    zwb.write(Profile::pattern(MaxNetworkMemorySize, 4));
    zwb.close();
    QCOMPARE(Profile::named(file.fileName()).nvm, Profile::pattern(MaxNetworkMemorySize, 4));
    QVERIFY(zwb.open(QIODevice::WriteOnly | QIODevice::Truncate));
    zwb.write(Profile::pattern(MaxNetworkMemorySize + 1, 4));
    zwb.close();
    QVERIFY_THROWS_EXCEPTION(Error, Profile::named(file.fileName()));

    // A backup of a network brings its network along; keys after it change it.
    Network other;
    other.homeId = 0xABCD0123;
    other.nodeId = 2;
    other.sucId = 2;
    // The index is the node id less one: entries 1 and 8 are nodes 2 and 9.
    other.nodes[1] = NodeInfo::forClass(0x02, 0x07);
    other.nodes[8] = NodeInfo::forClass(0x21, 0x01);
    QVERIFY(zwb.open(QIODevice::WriteOnly | QIODevice::Truncate));
    zwb.write(netmem::Build(other, Profile::defaults().descriptor(), DefaultNvmSize));
    zwb.close();
    // Text has no location of its own, so the last argument gives the directory in which
    // backup.zwb is looked up. The name a.profile need not exist as a file.
    const Profile adopted = Profile::parse("nvm-file = backup.zwb\n", QStringLiteral("a.profile"), dir.path());
    QCOMPARE(adopted.homeId, 0xABCD0123u);
    QCOMPARE(adopted.nodeId, quint8(2));
    QVERIFY(adopted.network() == other);
    // The keys apply in order: home-id comes after nvm-file and so rewrites the id inside the
    // loaded image, while nodes 2 and 9 stay.
    const Profile changed = Profile::parse("nvm-file = backup.zwb\nhome-id = 11112222\n", QStringLiteral("a.profile"), dir.path());
    QCOMPARE(netmem::Read(changed.nvm)->homeId, 0x11112222u);
    QCOMPARE(netmem::Read(changed.nvm)->nodeIds(), (QList<int>{2, 9}));
}

void TestSimProfile::keysSetTheNetworkInTheMemory()
{
    // A suc-id of 0 is accepted and stored as it is, and adds no node to the list. Nodes 1 and 2
    // get no device class here, to show what they default to.
    const Profile p = Profile::parse("home-id = 0C0FFEE5\nnodes = 1,2,3,5\nsuc-id = 0\n"
                                     "device-classes = 3:0x21/0x01,5:0x40/0x03\n");
    const auto held = netmem::Read(p.nvm);
    QVERIFY(held);
    QCOMPARE(held->homeId, 0x0C0FFEE5u);
    QCOMPARE(held->nodeIds(), (QList<int>{1, 2, 3, 5}));
    QCOMPARE(held->sucId, quint8(0));
    QCOMPARE(held->nodes[0].generic, quint8(0x02)); // the controller itself
    QCOMPARE(held->nodes[1].generic, quint8(0x10)); // a binary switch unless given
    QCOMPARE(held->nodes[2].generic, quint8(0x21));
    QCOMPARE(held->nodes[4].specific, quint8(0x03));
    // The text spells out a class for each node in the network, the defaulted ones included.
    QVERIFY(p.toText().contains("device-classes = 1:0x02/0x01,2:0x10/0x01,3:0x21/0x01,5:0x40/0x03\n"));
    QCOMPARE(Profile::parse(p.toText()).nvm, p.nvm);
    // Filler asked for holds no network, whatever the keys.
    QVERIFY(!netmem::Read(Profile::parse("nvm-seed = 3\nnodes = 1,2\n").nvm));
    // Too small for the modules of a network: filler.
    QVERIFY(!netmem::Read(Profile::parse("nvm-size = 14374\n").nvm));
    // 14375 bytes is the smallest size that holds a network, one more than the size refused above.
    QVERIFY(netmem::Read(Profile::parse("nvm-size = 14375\n").nvm));
    // The controller and the SUC are in the network, listed or not.
    const Profile unlisted = Profile::parse("nodes = 2,3\nsuc-id = 7\n");
    // Node 1 is the controller's default id and node 7 the SUC; neither is in the nodes key.
    QCOMPARE(netmem::Read(unlisted.nvm)->nodeIds(), (QList<int>{1, 2, 3, 7}));
    QVERIFY(*netmem::Read(unlisted.nvm) == unlisted.network());
}

void TestSimProfile::badProfiles_data()
{
    QTest::addColumn<QByteArray>("text");
    // A fragment of the expected message, matched anywhere in it; the source name and line number
    // in front are checked separately.
    QTest::addColumn<QString>("message");
    QTest::newRow("no equals") << QByteArray("name = x\nfirmware 5.7\n") << "line 2: expected \"key = value\"";
    QTest::newRow("unknown key") << QByteArray("colour = red\n") << "line 1: unknown key \"colour\"";
    QTest::newRow("firmware") << QByteArray("firmware = 5\n") << "line 1: firmware: \"5\" is not major.minor";
    // Zero and 65536 fail with different messages, one for the allowed minimum and one for the
    // range of the number.
    QTest::newRow("nvm too small") << QByteArray("nvm-size = 0\n") << "nvm-size: must be 1 to 65535";
    QTest::newRow("nvm too big") << QByteArray("nvm-size = 65536\n") << "nvm-size: 65536 is out of range";
    // Nine hexadecimal digits need more than 32 bits.
    QTest::newRow("home id") << QByteArray("home-id = 123456789\n") << "home-id: \"123456789\" is not a 32-bit";
    QTest::newRow("uuid") << QByteArray("uuid = 1234\n") << "uuid: \"1234\" is not 32 hexadecimal digits";
    QTest::newRow("function") << QByteArray("functions = 0x02,0x100\n") << "functions: 0x100 is out of range";
    QTest::newRow("range") << QByteArray("nodes = 5-2\n") << "nodes: \"5-2\" is not a valid value or range";
    QTest::newRow("version") << QByteArray("version = Z-Wave 4.61 long\n") << "longer than 12 characters";
    QTest::newRow("missing file") << QByteArray("nvm-file = /nonexistent/x.zwb\n") << "nvm-file: cannot read /nonexistent/x.zwb";
    QTest::newRow("small ext") << QByteArray("ext-nvm-size = 100\n") << "ext-nvm-size: must be at least";
    // 0x6500 is 25856, so an image of 25857 bytes reaches one byte into the CRCs.
    QTest::newRow("nvm over the CRCs") << QByteArray("nvm-size = 25857\n") << "would cover the CRCs at 0x6500";
    QTest::newRow("unanswered function") << QByteArray("functions-add = 0x4A\n") << "does not answer 0x4A";
    // The range is expanded and each function in it has to be one the simulator answers; 0x04 lies
    // inside 0x02-0x0B.
    QTest::newRow("unanswered in a list") << QByteArray("functions = 0x02-0x0B\n") << "does not answer 0x04";
    QTest::newRow("device class") << QByteArray("device-classes = 3:0x10\n") << "is not NODE:GENERIC/SPECIFIC";
    QTest::newRow("device class 0") << QByteArray("device-classes = 3:0/0\n") << "generic class 0 is no device";
    // Node ids end at 232.
    QTest::newRow("suc id") << QByteArray("suc-id = 233\n") << "suc-id: 233 is out of range";
}

void TestSimProfile::badProfiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        Profile::parse(text, QStringLiteral("test.profile"));
        // QFAIL records the failure and leaves the function, so reaching this line means that
        // parse() accepted the bad text.
        QFAIL("no error");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("test.profile, line ")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

void TestSimProfile::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("key"); // "profile": the path is the profile file itself
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QVERIFY(m_dir.isValid());
#ifdef Q_OS_UNIX
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    // mkfifo() fails if the path is already there, which is fine as long as something exists under
    // that name.
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || QFileInfo(fifo).exists());
#endif
    // Makes a file of the wanted length by resizing it, without writing megabytes of data. It
    // returns a path, so it cannot use QVERIFY, which returns nothing; a failure ends the program
    // instead.
    auto sized = [this](const char *name, qint64 size) {
        QFile file(m_dir.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot make %s", name);
        return file.fileName();
    };
    const QString notRegular = QStringLiteral("not a regular file");
    for (const char *key : {"nvm-file", "ext-nvm-file", "profile"}) {
#ifdef Q_OS_UNIX
        // Reading /dev/zero never reaches an end, and opening a FIFO with no writer can block.
        // Such paths must be refused before any read, or the test would hang rather than fail.
        QTest::addRow("%s /dev/zero", key) << key << "/dev/zero" << notRegular;
        QTest::addRow("%s FIFO", key) << key << fifo << notRegular;
#endif
        QTest::addRow("%s directory", key) << key << m_dir.path() << notRegular;
    }
    // Each of these three files is one byte over its limit: 65535 bytes, 16 MiB and 1 MiB.
    QTest::newRow("nvm-file one byte too long")
        << "nvm-file" << sized("big.zwb", 65536) << "holds more than 65535 bytes";
    QTest::newRow("ext-nvm-file one byte too long")
        << "ext-nvm-file" << sized("big.ext", 16 * 1024 * 1024 + 1) << "holds more than 16 MiB";
    QTest::newRow("profile too long") << "profile" << sized("big.profile", 1024 * 1024 + 1) << "larger than 1 MiB";
}

void TestSimProfile::onlyRegularFilesAreRead()
{
    QFETCH(QString, key);
    QFETCH(QString, path);
    QFETCH(QString, message);
    try {
        if (key == QLatin1String("profile"))
            Profile::load(path);
        else
            Profile::parse(QStringLiteral("%1 = %2\n").arg(key, path).toUtf8(), QStringLiteral("test.profile"));
        QFAIL("no error");
    } catch (const Error &e) {
        // An unreadable profile has no line to blame, so its message starts with the path instead
        // of a source name and line number.
        const QString start = key == QLatin1String("profile") ? QStringLiteral("Cannot read profile %1: ").arg(path)
                                                              : QStringLiteral("test.profile, line 1: %1: ").arg(key);
        QVERIFY2(e.message().startsWith(start), qPrintable(e.message()));
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
}

// The class is defined in a source file, so the moc output has to be included after it; without
// that its meta-object would be missing at link time.
QTEST_MAIN(TestSimProfile)
#include "tst_sim_profile.moc"

#include "link/error.h"
#include "link/settings.h"
#include "settingsrig.h"
#include "upgrade/updates.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>
#include <functional>

using namespace brennholt;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The message of what throws, empty when nothing does.
QString failure(const std::function<void()> &run)
{
    try {
        run();
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

QStringList hexList(const QList<QByteArray> &list)
{
    QStringList out;
    for (const QByteArray &b : list)
        out << QString::fromLatin1(b.toHex().toUpper());
    return out;
}

QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

SupportedFunctions supporting(std::initializer_list<int> ids)
{
    SupportedFunctions s{};
    for (int id : ids)
        s[id] = true;
    return s;
}

// An update list entry.
QByteArray item(const char *type, const char *comment, int major = -1, int minor = -1)
{
    QByteArray json = "{";
    if (type)
        json += QByteArray("\"type\":\"") + type + "\",";
    if (major >= 0)
        json += "\"targetAppVersionMajor\":" + QByteArray::number(major) + ",";
    if (minor >= 0)
        json += "\"targetAppVersionMinor\":" + QByteArray::number(minor) + ",";
    json += QByteArray("\"comment\":\"") + comment + "\",\"fileURL\":\"images/x.bin\"}";
    return json;
}

QByteArray list(const QList<QByteArray> &items)
{
    return "{\"data\":[" + items.join(',') + "]}";
}

const QUrl Base(QStringLiteral("https://updates.invalid/"));

using Version = std::optional<FirmwareVersion>;

Version v(int major, int minor)
{
    return FirmwareVersion{quint8(major), quint8(minor)};
}

const Version NotRead;
const QString VersionNotRead = QStringLiteral("Firmware version \"########\" cannot be read");

template <typename T>
std::optional<T> optionalOf(int value) // negative: not read
{
    return value < 0 ? std::nullopt : std::optional<T>(T(value));
}

using MakeQuery = std::function<UpdateQuery()>;

} // namespace

Q_DECLARE_METATYPE(ImageKind)
Q_DECLARE_METATYPE(SupportedFunctions)
Q_DECLARE_METATYPE(Version)
Q_DECLARE_METATYPE(MakeQuery)

class TestUpdates : public QObject {
    Q_OBJECT
private slots:
    void memberLookup_data();
    void memberLookup();
    void answerParsing_data();
    void answerParsing();
    void firmwareVersion_data();
    void firmwareVersion();
    void serviceBase_data();
    void serviceBase();
    void serviceBaseInForce_data();
    void serviceBaseInForce();
    void queryAddresses_data();
    void queryAddresses();
    void imageAddress_data();
    void imageAddress();
    void addressOnService_data();
    void addressOnService();
    void chipAndPrecheck_data();
    void chipAndPrecheck();
    void selection_data();
    void selection();
    void installChoice_data();
    void installChoice();
    void downloadedImage_data();
    void downloadedImage();
    void installSupport_data();
    void installSupport();
    void lockAndStart_data();
    void lockAndStart();
    void writePayloads_data();
    void writePayloads();
    void imageFitsMemory_data();
    void imageFitsMemory();
    void externalMemorySize_data();
    void externalMemorySize();
    void answerChecks_data();
    void answerChecks();
};

void TestUpdates::memberLookup_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value"); // string, number or array size
    QTest::addColumn<QString>("error");

    QTest::newRow("string") << QByteArray("{\"comment\":\"Firmware 5.24\"}") << "string" << "comment" << "Firmware 5.24" << "";
    QTest::newRow("empty string") << QByteArray("{\"type\":\"\"}") << "string" << "type" << "" << "";
    QTest::newRow("missing") << QByteArray("{\"Comment\":\"x\"}") << "string" << "comment" << ""
                             << "Value 'comment' not found";
    QTest::newRow("number for string") << QByteArray("{\"fileURL\":5}") << "string" << "fileURL" << ""
                                       << "Value 'fileURL' is a number, not a string";
    QTest::newRow("null for string") << QByteArray("{\"type\":null}") << "string" << "type" << ""
                                     << "Value 'type' is null, not a string";
    QTest::newRow("integer") << QByteArray("{\"m\":24}") << "int" << "m" << "24" << "";
    QTest::newRow("integer written 5.0") << QByteArray("{\"m\":5.0}") << "int" << "m" << "5" << "";
    QTest::newRow("negative") << QByteArray("{\"m\":-1}") << "int" << "m" << "-1" << "";
    QTest::newRow("fraction") << QByteArray("{\"m\":5.5}") << "int" << "m" << ""
                              << "Value 'm' is a fractional number, not an integer";
    QTest::newRow("too large") << QByteArray("{\"m\":1e12}") << "int" << "m" << ""
                               << "Value 'm' is a number out of range, not an integer";
    QTest::newRow("digits in a string") << QByteArray("{\"m\":\"5\"}") << "int" << "m" << ""
                                        << "Value 'm' is a string, not an integer";
    QTest::newRow("boolean") << QByteArray("{\"m\":true}") << "int" << "m" << ""
                             << "Value 'm' is a boolean, not an integer";
    QTest::newRow("missing integer") << QByteArray("{}") << "int" << "targetAppVersionMinor" << ""
                                     << "Value 'targetAppVersionMinor' not found";
    QTest::newRow("array") << QByteArray("{\"data\":[1,2,3]}") << "array" << "data" << "3" << "";
    QTest::newRow("string for array") << QByteArray("{\"data\":\"x\"}") << "array" << "data" << ""
                                      << "Value 'data' is a string, not an array";
    QTest::newRow("object for array") << QByteArray("{\"data\":{}}") << "array" << "data" << ""
                                      << "Value 'data' is an object, not an array";
    QTest::newRow("missing array") << QByteArray("{}") << "array" << "data" << "" << "Value 'data' not found";
}

void TestUpdates::memberLookup()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, error);
    const QJsonObject o = object(json);
    QString got;
    const QString message = failure([&] {
        if (kind == QLatin1String("string"))
            got = JsonString(o, name);
        else if (kind == QLatin1String("int"))
            got = QString::number(JsonInt(o, name));
        else
            got = QString::number(JsonArray(o, name).size());
    });
    QCOMPARE(message, error);
    QCOMPARE(got, value);
}

void TestUpdates::answerParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("object") << QByteArray("{\"data\":[]}") << int(QJsonValue::Object);
    QTest::newRow("array") << QByteArray("[1]") << int(QJsonValue::Array);
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF{}") << int(QJsonValue::Object);
    QTest::newRow("error page") << QByteArray("<html><body>Not Found</body></html>") << int(QJsonValue::Undefined);
    QTest::newRow("empty") << QByteArray() << int(QJsonValue::Undefined);
    QTest::newRow("cut short") << QByteArray("{\"data\":[") << int(QJsonValue::Undefined);
    QTest::newRow("trailing junk") << QByteArray("{} x") << int(QJsonValue::Undefined);
}

void TestUpdates::answerParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(int, type);
    QCOMPARE(int(ParseAnswer(text).type()), type);
}

void TestUpdates::firmwareVersion_data()
{
    QTest::addColumn<Version>("version");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("above"); // "yes", "no" or the error

    QTest::newRow("5.7 > 5.6") << v(5, 7) << 5 << 6 << "yes";
    QTest::newRow("5.10 > 5.6") << v(5, 10) << 5 << 6 << "yes";
    QTest::newRow("6.0 > 5.6") << v(6, 0) << 5 << 6 << "yes";
    QTest::newRow("5.6 = 5.6") << v(5, 6) << 5 << 6 << "no";
    QTest::newRow("4.99 < 5.6") << v(4, 99) << 5 << 6 << "no";
    QTest::newRow("5.10 > 5.9, not text order") << v(5, 10) << 5 << 9 << "yes";
    QTest::newRow("5.9 < 5.10") << v(5, 9) << 5 << 10 << "no";
    QTest::newRow("5.23 > 5.22") << v(5, 23) << 5 << 22 << "yes";
    QTest::newRow("5.22 = 5.22") << v(5, 22) << 5 << 22 << "no";
    QTest::newRow("5.70 > 5.7") << v(5, 70) << 5 << 7 << "yes";
    QTest::newRow("255.255") << v(255, 255) << 5 << 22 << "yes";
    QTest::newRow("0.0") << v(0, 0) << 5 << 6 << "no";
    QTest::newRow("not read yet") << NotRead << 5 << 6 << VersionNotRead;
    QTest::newRow("not read, even below 0.0") << NotRead << -1 << 0 << VersionNotRead;
}

void TestUpdates::firmwareVersion()
{
    QFETCH(Version, version);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, above);
    bool result = false;
    const QString message = failure([&] { result = IsFirmwareAbove(version, major, minor); });
    if (above == QLatin1String("yes") || above == QLatin1String("no")) {
        QCOMPARE(message, QString());
        QCOMPARE(result, above == QLatin1String("yes"));
    } else {
        QCOMPARE(message, above);
    }
}

void TestUpdates::serviceBase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: usable; else the message, which shows the address so
    const QString notHttps = QStringLiteral("Update service address \"%1\" is not an https address ending in \"/\"");
    QTest::newRow("default") << "https://updates.invalid/" << "";
    QTest::newRow("port and folder") << "https://127.0.0.1:8443/mirror/" << "";
    QTest::newRow("http") << "http://updates.invalid/" << notHttps.arg("http://updates.invalid/");
    QTest::newRow("no trailing slash") << "https://updates.invalid" << notHttps.arg("https://updates.invalid");
    QTest::newRow("file, not folder") << "https://updates.invalid/index" << notHttps.arg("https://updates.invalid/index");
    QTest::newRow("query") << "https://updates.invalid/?a=1" << notHttps.arg("https://updates.invalid/?a=1");
    QTest::newRow("fragment") << "https://updates.invalid/#x" << notHttps.arg("https://updates.invalid/#x");
    QTest::newRow("no host") << "https:///" << notHttps.arg("https:///");
    QTest::newRow("relative") << "updates/" << notHttps.arg("updates/");
    QTest::newRow("empty") << "" << notHttps.arg("");
    // Named as written, though no URL can be made of it.
    QTest::newRow("port out of range") << "https://127.0.0.1:99999/" << notHttps.arg("https://127.0.0.1:99999/");
    // What is wrong is said, and the secret is not.
    const QString credentials =
        QStringLiteral("Update service address \"%1\" must not hold a user name or password");
    QTest::newRow("credentials") << "https://user:secret@updates.invalid/"
                                 << credentials.arg("https://updates.invalid/");
    QTest::newRow("user name alone") << "https://secret@updates.invalid/m/"
                                     << credentials.arg("https://updates.invalid/m/");
    QTest::newRow("credentials, and http") << "http://user:secret@127.0.0.1:99999/"
                                           << credentials.arg("http://127.0.0.1:99999/");
    QTest::newRow("an @ in the path is no user") << "https://updates.invalid/a@b/" << "";
}

void TestUpdates::serviceBase()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    try {
        const QUrl url = CheckedServiceBase(text);
        QVERIFY2(error.isEmpty(), qPrintable(text));
        QCOMPARE(url.toString(), text);
    } catch (const Error &e) {
        QCOMPARE(e.kind(), ErrorKind::Usage);
        QCOMPARE(e.message(), error);
    }
}

void TestUpdates::serviceBaseInForce_data()
{
    QTest::addColumn<QByteArray>("file"); // UpdateServiceBase in the user's file; empty: none
    QTest::addColumn<bool>("environmentSet");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("base");  // in force
    // Else; "FILE": the user's file, "SHOWN": as messages show it (tst_settings).
    QTest::addColumn<QString>("error");

    // Only a build that names a service has a base without the settings.
    const QString compiled = QStringLiteral(BRENNHOLT_DEFAULT_UPDATE_SERVICE_BASE);
    const bool stock = QUrl(compiled).host().endsWith(QLatin1String(".invalid"));
    const QString none = QStringLiteral(
        "No update service is configured: set UpdateServiceBase in SHOWN or BRENNHOLT_UPDATE_SERVICE_BASE");
    QTest::newRow("set nowhere") << QByteArray() << false << QByteArray() << (stock ? "" : compiled)
                                 << (stock ? none : "");
    QTest::newRow("empty everywhere") << QByteArray() << true << QByteArray() << (stock ? "" : compiled)
                                      << (stock ? none : "");
    QTest::newRow("from the file") << QByteArray("https://127.0.0.1:4443/") << false << QByteArray()
                                   << "https://127.0.0.1:4443/" << "";
    QTest::newRow("from the environment") << QByteArray() << true << QByteArray("https://127.0.0.1:4443/m/")
                                          << "https://127.0.0.1:4443/m/" << "";
    QTest::newRow("environment over the file") << QByteArray("https://127.0.0.1:4443/") << true
                                               << QByteArray("https://127.0.0.1:5443/") << "https://127.0.0.1:5443/"
                                               << "";
    // Named on purpose, a host under .invalid is the user's to try.
    QTest::newRow("invalid host in the file") << QByteArray("https://mirror.invalid/") << false << QByteArray()
                                              << "https://mirror.invalid/" << "";
    QTest::newRow("plain http in the file")
        << QByteArray("http://127.0.0.1:4443/") << false << QByteArray() << ""
        << "Update service address \"http://127.0.0.1:4443/\" is not an https address ending in \"/\" (from "
           "UpdateServiceBase in FILE)";
    QTest::newRow("plain http in the environment")
        << QByteArray("https://127.0.0.1:4443/") << true << QByteArray("http://127.0.0.1:4443/") << ""
        << "Update service address \"http://127.0.0.1:4443/\" is not an https address ending in \"/\" (from "
           "BRENNHOLT_UPDATE_SERVICE_BASE)";
}

void TestUpdates::serviceBaseInForce()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, environmentSet);
    QFETCH(QByteArray, environment);
    QFETCH(QString, base);
    QFETCH(QString, error);
    testsupport::SettingsRig settings;
    if (!file.isEmpty())
        QVERIFY(settings.write(settings.userFile(), "UpdateServiceBase=" + file + "\n"));
    if (environmentSet)
        settings.setEnvironment("BRENNHOLT_UPDATE_SERVICE_BASE", environment);
    try {
        const QUrl url = UpdateServiceBase();
        QVERIFY2(error.isEmpty(), qPrintable(url.toString()));
        QCOMPARE(url, QUrl(base));
    } catch (const Error &e) {
        QCOMPARE(e.message(), QString(error)
                                  .replace(QLatin1String("FILE"), settings.userFile())
                                  .replace(QLatin1String("SHOWN"), ShownUserSettingsFile()));
        QCOMPARE(e.kind(), ErrorKind::Usage);
    }
}

void TestUpdates::queryAddresses_data()
{
    QTest::addColumn<MakeQuery>("query");
    QTest::addColumn<QString>("address"); // or the error

    const QString uuidText = QStringLiteral("4272656e6e686f6c7400000000000001");
    ControllerInfo read;
    read.manufacturerId = 277;
    read.firmwareVersion = FirmwareVersion{5, 23};
    read.bootloaderCrc = 48059;
    read.uuid = Uuid{0x42, 0x72, 0x65, 0x6e, 0x6e, 0x68, 0x6f, 0x6c, 0x74, 0, 0, 0, 0, 0, 0, 0x01};
    const QString folder = QStringLiteral("https://updates.invalid/updates/controller/");
    const QString tail = QStringLiteral("&uuid=") + uuidText + QStringLiteral("&client=kalvex");

    QTest::newRow("precheck") << MakeQuery([=] { return PrecheckQuery(read); })
                              << folder + "?vendorId=327&appVersionMajor=5&appVersionMinor=4&bootloaderCRC=35498" + tail;
    QTest::newRow("controller") << MakeQuery([=] { return ControllerQuery(read); })
                                << folder + "?vendorId=277&appVersionMajor=5&appVersionMinor=23&bootloaderCRC=48059" +
                                       tail;
    ControllerInfo noCrc = read;
    noCrc.bootloaderCrc.reset();
    noCrc.firmwareVersion = FirmwareVersion{5, 3};
    // Unencoded, "#" would end the query here and lose uuid and client.
    QTest::newRow("CRC not read") << MakeQuery([=] { return ControllerQuery(noCrc); })
                                  << folder + "?vendorId=277&appVersionMajor=5&appVersionMinor=3"
                                              "&bootloaderCRC=%23%23%23%23%23%23%23%23" + tail;
    ControllerInfo noVendor = read;
    noVendor.manufacturerId.reset();
    QTest::newRow("manufacturer not read")
        << MakeQuery([=] { return ControllerQuery(noVendor); })
        << folder + "?vendorId=%23%23%23%23%23%23%23%23&appVersionMajor=5&appVersionMinor=23&bootloaderCRC=48059" + tail;
    ControllerInfo noUuid = read;
    noUuid.uuid.reset();
    // A value that is nothing: the name alone.
    QTest::newRow("UUID not read")
        << MakeQuery([=] { return PrecheckQuery(noUuid); })
        << folder + "?vendorId=327&appVersionMajor=5&appVersionMinor=4&bootloaderCRC=35498&uuid&client=kalvex";
    ControllerInfo noVersion = read;
    noVersion.firmwareVersion.reset();
    QTest::newRow("version not read") << MakeQuery([=] { return ControllerQuery(noVersion); }) << VersionNotRead;
    QTest::newRow("delimiters in a value")
        << MakeQuery([=] { return UpdateQuery{QStringLiteral("1&client=x+y"), 5, 10, QStringLiteral("1 2"), uuidText}; })
        << folder + "?vendorId=1%26client%3Dx%2By&appVersionMajor=5&appVersionMinor=10&bootloaderCRC=1%202" + tail;
}

void TestUpdates::queryAddresses()
{
    QFETCH(MakeQuery, query);
    QFETCH(QString, address);
    UpdateQuery made;
    const QString message = failure([&] { made = query(); });
    if (!address.startsWith(QLatin1String("https://"))) {
        QCOMPARE(message, address);
        return;
    }
    QCOMPARE(message, QString());
    const QUrl url = UpdateQueryUrl(Base, made);
    QCOMPARE(QString::fromLatin1(url.toEncoded()), address);

    // What the service reads back is each value whole, and nothing more.
    const QUrlQuery items(url);
    QCOMPARE(items.queryItems().size(), 6);
    QCOMPARE(items.queryItemValue(QStringLiteral("vendorId"), QUrl::FullyDecoded), made.vendorId);
    QCOMPARE(items.queryItemValue(QStringLiteral("bootloaderCRC"), QUrl::FullyDecoded), made.bootloaderCrc);
    QCOMPARE(items.queryItemValue(QStringLiteral("uuid"), QUrl::FullyDecoded), made.uuid);
    QCOMPARE(items.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded), QStringLiteral("kalvex"));
}

void TestUpdates::imageAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("fileUrl");
    QTest::addColumn<QString>("address"); // empty: refused

    const QString base = QStringLiteral("https://updates.invalid/");
    const QString mirror = QStringLiteral("https://127.0.0.1:8443/mirror/");
    QTest::newRow("file") << base << "images/firmware-5.24.bin"
                          << "https://updates.invalid/updates/controller/images/firmware-5.24.bin";
    QTest::newRow("below a folder base") << mirror << "fw.bin" << "https://127.0.0.1:8443/mirror/updates/controller/fw.bin";
    QTest::newRow("dots that stay below") << base << "a/./b/../fw.bin" << "https://updates.invalid/updates/controller/a/fw.bin";
    QTest::newRow("query kept") << base << "fw.bin?token=1" << "https://updates.invalid/updates/controller/fw.bin?token=1";
    QTest::newRow("fragment dropped") << base << "fw.bin#x" << "https://updates.invalid/updates/controller/fw.bin";
    QTest::newRow("space encoded") << base << "a b.bin" << "https://updates.invalid/updates/controller/a%20b.bin";
    QTest::newRow("another host as a path") << base << "//evil.invalid/fw.bin"
                                            << "https://updates.invalid/updates/controller///evil.invalid/fw.bin";
    QTest::newRow("an address as a path") << base << "https://evil.invalid/fw.bin"
                                          << "https://updates.invalid/updates/controller/https://evil.invalid/fw.bin";
    QTest::newRow("user info as a path") << base << "@evil.invalid/fw.bin"
                                         << "https://updates.invalid/updates/controller/@evil.invalid/fw.bin";
    QTest::newRow("parent") << base << "../fw.bin" << "";
    QTest::newRow("far up") << base << "../../../etc/passwd" << "";
    QTest::newRow("out of a folder base") << mirror << "../../other/fw.bin" << "";
    QTest::newRow("climbs after going down") << base << "a/../../fw.bin" << "";
    QTest::newRow("encoded dots") << base << "%2e%2e/fw.bin" << "";
    QTest::newRow("encoded slashes") << base << "a%2F..%2F..%2Ffw.bin" << "";
    QTest::newRow("encoded dots that stay below") << base << "a/%2e%2E/fw%20v2.bin"
                                                  << "https://updates.invalid/updates/controller/fw%20v2.bin";
    QTest::newRow("trailing dots") << base << "a/b/.." << "https://updates.invalid/updates/controller/a/";
    QTest::newRow("backslashes") << base << "a\\..\\..\\fw.bin" << "";
    QTest::newRow("empty") << base << "" << "";
    QTest::newRow("the folder itself") << base << "." << "";
    QTest::newRow("only a query") << base << "?vendorId=1" << "";
}

void TestUpdates::imageAddress()
{
    QFETCH(QString, base);
    QFETCH(QString, fileUrl);
    QFETCH(QString, address);
    QString got;
    const QString message = failure([&] { got = QString::fromLatin1(ImageUrl(QUrl(base), fileUrl).toEncoded()); });
    QCOMPARE(message, address.isEmpty() ? QStringLiteral("Invalid image address") : QString());
    QCOMPARE(got, address);
}

void TestUpdates::addressOnService_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("folderAllowed"); // a list's rule; else an image's
    QTest::addColumn<QString>("path");       // as the service reads it; empty: refused

    // The service's folder: https://updates.invalid/mirror/updates/controller/
    const QString folder = QStringLiteral("https://updates.invalid/mirror/updates/controller/");
    QTest::newRow("an image") << folder + "images/fw.bin" << false << "/mirror/updates/controller/images/fw.bin";
    QTest::newRow("the port named") << "https://updates.invalid:443/mirror/updates/controller/fw.bin" << false
                                    << "/mirror/updates/controller/fw.bin";
    QTest::newRow("a query") << folder + "?vendorId=1" << true << "/mirror/updates/controller/";
    QTest::newRow("the folder is no image") << folder + "?vendorId=1" << false << "";
    QTest::newRow("dots that stay below") << folder + "a/../fw.bin" << false << "/mirror/updates/controller/fw.bin";
    QTest::newRow("encoded dots out") << folder + "%2e%2e/fw.bin" << false << "";
    QTest::newRow("encoded dots to the folder") << folder + "a/%2E%2E/?q=1" << true << "/mirror/updates/controller/";
    QTest::newRow("encoded slashes out") << folder + "a%2F..%2F..%2Ffw.bin" << true << "";
    QTest::newRow("above the folder") << "https://updates.invalid/mirror/updates/fw.bin" << true << "";
    QTest::newRow("a folder of a similar name") << "https://updates.invalid/mirror/updates/controller2/fw.bin" << true
                                                << "";
    QTest::newRow("plain http") << "http://updates.invalid/mirror/updates/controller/fw.bin" << true << "";
    QTest::newRow("another host") << "https://evil.invalid/mirror/updates/controller/fw.bin" << true << "";
    QTest::newRow("another name of the host") << "https://UPDATES.invalid./mirror/updates/controller/fw.bin" << true
                                              << "";
    QTest::newRow("another port") << "https://updates.invalid:8443/mirror/updates/controller/fw.bin" << true << "";
    QTest::newRow("user info") << "https://user@updates.invalid/mirror/updates/controller/fw.bin" << true << "";
    QTest::newRow("backslashes") << folder + "a\\..\\..\\fw.bin" << true << "";
}

void TestUpdates::addressOnService()
{
    QFETCH(QString, url);
    QFETCH(bool, folderAllowed);
    QFETCH(QString, path);
    const QUrl folder(QStringLiteral("https://updates.invalid/mirror/updates/controller/"));
    QCOMPARE(PathOnService(folder, QUrl(url), folderAllowed).value_or(QString()), path);
}

void TestUpdates::chipAndPrecheck_data()
{
    QTest::addColumn<int>("chip"); // the chip type; -1: not read
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    const QByteArray two = list({item("bootloader", "a"), item("firmware", "b", 5, 1)});
    QTest::newRow("passes") << 5 << two << "";
    QTest::newRow("unread chip") << -1 << two << "Only ZW050x chips are supported!";
    QTest::newRow("other chip") << 3 << two << "Only ZW050x chips are supported!";
    QTest::newRow("unknown chip") << 6 << two << "Only ZW050x chips are supported!";
    QTest::newRow("one item") << 5 << list({item("firmware", "a", 5, 1)}) << "Precheck failed: count";
    QTest::newRow("three items") << 5 << list({item("x", "a"), item("x", "b"), item("x", "c")})
                                 << "Precheck failed: count";
    QTest::newRow("no data") << 5 << QByteArray("{\"items\":[]}") << "Value 'data' not found";
    QTest::newRow("data not a list") << 5 << QByteArray("{\"data\":2}") << "Value 'data' is a number, not an array";
    QTest::newRow("not JSON") << 5 << QByteArray("<html>Not Found</html>") << "Precheck failed: object";
    QTest::newRow("an array") << 5 << QByteArray("[1,2]") << "Precheck failed: object";
}

void TestUpdates::chipAndPrecheck()
{
    QFETCH(int, chip);
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    QCOMPARE(failure([&] {
                 RequireSearchableChip(optionalOf<quint8>(chip));
                 CheckPrecheckAnswer(ParseAnswer(answer));
             }),
             error);
}

void TestUpdates::selection_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<Version>("version");
    QTest::addColumn<bool>("filterDisabled");
    QTest::addColumn<QStringList>("offered"); // as each was added
    QTest::addColumn<QString>("error");

    const QByteArray mixed = list({item("firmware", "fw 5.24", 5, 24), item("bootloader", "bl 1"),
                                   item("firmware", "fw 5.7", 5, 7), item("Bootloader", "bl 2")});
    QTest::newRow("5.7: bootloaders only") << mixed << v(5, 7) << false << QStringList{"bl 1", "bl 2"} << "";
    QTest::newRow("5.6: newer firmware only") << mixed << v(5, 6) << false << QStringList{"fw 5.24", "fw 5.7"} << "";
    QTest::newRow("5.7 without bootloaders: firmware")
        << list({item("firmware", "fw 5.8", 5, 8), item("firmware", "fw 5.7", 5, 7)}) << v(5, 7) << false
        << QStringList{"fw 5.8"} << "";

    const QByteArray versions = list({item("firmware", "5.9", 5, 9), item("firmware", "5.10", 5, 10),
                                      item("firmware", "5.8", 5, 8), item("firmware", "6.0", 6, 0),
                                      item("firmware", "4.20", 4, 20)});
    QTest::newRow("5.9: integers, not text") << versions << v(5, 9) << false << QStringList{"5.10", "6.0"} << "";
    QTest::newRow("5.3: everything newer") << versions << v(5, 3) << false << QStringList{"5.9", "5.10", "5.8", "6.0"} << "";
    QTest::newRow("6.0: nothing newer") << versions << v(6, 0) << false << QStringList{}
                                        << "No firmware updates available";

    QTest::newRow("type spelling")
        << list({item("FIRMWARE", "upper", 5, 9), item("Firmware", "mixed", 5, 9), item("firmware2", "suffix", 5, 9),
                 item("", "empty", 5, 9), item(" firmware", "space", 5, 9), item("bootloader", "bl")})
        << v(5, 3) << false << QStringList{"upper", "mixed"} << "";
    QTest::newRow("other types' versions are not read")
        << list({item("bootloader", "bl"), item("other", "o"), item("firmware", "fw", 5, 9)}) << v(5, 6) << false
        << QStringList{"fw"} << "";

    QTest::newRow("filter off: everything, in order")
        << list({item("other", "o"), item(nullptr, "no type"), item("firmware", "old", 4, 0), item("bootloader", "bl")})
        << v(5, 7) << true << QStringList{"o", "no type", "old", "bl"} << "";
    QTest::newRow("filter off: a comment missing")
        << list({item("firmware", "first", 5, 9), "{\"type\":\"firmware\"}", item("firmware", "third", 5, 9)}) << v(5, 3)
        << true << QStringList{"first"} << "Value 'comment' not found";

    QTest::newRow("bootloader pass: a type missing")
        << list({item("bootloader", "bl"), item(nullptr, "no type")}) << v(5, 7) << false << QStringList{"bl"}
        << "Value 'type' not found";
    QTest::newRow("firmware pass: a version missing")
        << list({item("firmware", "fw 5.9", 5, 9), item("firmware", "no minor", 5)}) << v(5, 6) << false
        << QStringList{"fw 5.9"} << "Value 'targetAppVersionMinor' not found";
    QTest::newRow("firmware pass: a version as text")
        << list({"{\"type\":\"firmware\",\"comment\":\"x\",\"targetAppVersionMajor\":\"5\"}"}) << v(5, 6) << false
        << QStringList{} << "Value 'targetAppVersionMajor' is a string, not an integer";
    QTest::newRow("an item not an object") << QByteArray("{\"data\":[\"x\"]}") << v(5, 6) << false << QStringList{}
                                           << "Value 'data[0]' is a string, not an object";
    QTest::newRow("no data") << QByteArray("{}") << v(5, 6) << false << QStringList{} << "Value 'data' not found";
    QTest::newRow("empty list") << list({}) << v(5, 6) << false << QStringList{} << "No firmware updates available";
    QTest::newRow("version not read") << list({item("firmware", "fw", 5, 9)}) << NotRead << true << QStringList{}
                                      << VersionNotRead;
    QTest::newRow("not JSON: nothing, silently") << QByteArray("<html>") << v(5, 6) << false << QStringList{} << "";
    QTest::newRow("an array: nothing, silently") << QByteArray("[]") << v(5, 6) << false << QStringList{} << "";
    QTest::newRow("not JSON, version not read: nothing") << QByteArray("<html>") << NotRead << false << QStringList{}
                                                         << "";
}

void TestUpdates::selection()
{
    QFETCH(QByteArray, answer);
    QFETCH(Version, version);
    QFETCH(bool, filterDisabled);
    QFETCH(QStringList, offered);
    QFETCH(QString, error);
    QStringList added;
    QList<OfferedUpdate> result;
    const QString message = failure([&] {
        result = SelectUpdates(ParseAnswer(answer), version, filterDisabled,
                               [&](const OfferedUpdate &u) { added << u.comment; });
    });
    QCOMPARE(message, error);
    QCOMPARE(added, offered);
    if (error.isEmpty()) {
        QCOMPARE(result.size(), offered.size());
        for (int i = 0; i < result.size(); ++i) {
            QCOMPARE(result[i].comment, offered[i]);
            QCOMPARE(result[i].item.value(QStringLiteral("comment")).toString(), offered[i]);
        }
    }
}

void TestUpdates::installChoice_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ImageKind>("kind");
    QTest::addColumn<qint64>("size");        // -1: not given
    QTest::addColumn<QByteArray>("sha256");  // hex; empty: not given
    QTest::addColumn<QString>("error");
    QTest::newRow("BOOTLOADER") << QByteArray("{\"type\":\"BOOTLOADER\",\"fileURL\":\"b\"}") << ImageKind::Bootloader
                                << qint64(-1) << QByteArray() << "";
    QTest::newRow("Bootloader") << QByteArray("{\"type\":\"Bootloader\",\"fileURL\":\"b\"}") << ImageKind::Bootloader
                                << qint64(-1) << QByteArray() << "";
    QTest::newRow("bootloader") << QByteArray("{\"type\":\"bootloader\",\"fileURL\":\"b\"}") << ImageKind::Bootloader
                                << qint64(-1) << QByteArray() << "";
    QTest::newRow("Firmware") << QByteArray("{\"type\":\"Firmware\",\"fileURL\":\"b\"}") << ImageKind::Firmware
                              << qint64(-1) << QByteArray() << "";
    QTest::newRow("other type") << QByteArray("{\"type\":\"bootloaders\",\"fileURL\":\"b\"}") << ImageKind::Firmware
                                << qint64(-1) << QByteArray() << "Invalid type";
    QTest::newRow("other type, no file") << QByteArray("{\"type\":\"x\"}") << ImageKind::Firmware << qint64(-1)
                                         << QByteArray() << "Invalid type";
    QTest::newRow("no type") << QByteArray("{\"fileURL\":\"b\"}") << ImageKind::Firmware << qint64(-1) << QByteArray()
                             << "Value 'type' not found";
    QTest::newRow("no file") << QByteArray("{\"type\":\"firmware\"}") << ImageKind::Firmware << qint64(-1)
                             << QByteArray() << "Value 'fileURL' not found";

    // What the list says of the image.
    const QByteArray hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    auto with = [](const QByteArray &members) { return "{\"type\":\"firmware\",\"fileURL\":\"b\"," + members + "}"; };
    QTest::newRow("size and sha256") << with("\"size\":12288,\"sha256\":\"" + hex + "\"") << ImageKind::Firmware
                                     << qint64(12288) << hex << "";
    QTest::newRow("sha256 in capitals") << with("\"sha256\":\"" + hex.toUpper() + "\"") << ImageKind::Firmware
                                        << qint64(-1) << hex << "";
    QTest::newRow("size 0") << with("\"size\":0") << ImageKind::Firmware << qint64(0) << QByteArray() << "";
    QTest::newRow("size as text") << with("\"size\":\"12288\"") << ImageKind::Firmware << qint64(-1) << QByteArray()
                                  << "Value 'size' is a string, not an integer";
    QTest::newRow("size fractional") << with("\"size\":1.5") << ImageKind::Firmware << qint64(-1) << QByteArray()
                                     << "Value 'size' is a fractional number, not an integer";
    QTest::newRow("size negative") << with("\"size\":-1") << ImageKind::Firmware << qint64(-1) << QByteArray()
                                   << "Value 'size' is a negative number, not a size";
    QTest::newRow("size null") << with("\"size\":null") << ImageKind::Firmware << qint64(-1) << QByteArray()
                               << "Value 'size' is null, not an integer";
    QTest::newRow("sha256 short") << with("\"sha256\":\"" + hex.chopped(1) + "\"") << ImageKind::Firmware << qint64(-1)
                                  << QByteArray() << "Value 'sha256' is not 64 hexadecimal digits";
    QTest::newRow("sha256 not hex") << with("\"sha256\":\"" + hex.chopped(1) + "g\"") << ImageKind::Firmware
                                    << qint64(-1) << QByteArray() << "Value 'sha256' is not 64 hexadecimal digits";
    QTest::newRow("sha256 with a space") << with("\"sha256\":\" " + hex.chopped(1) + "\"") << ImageKind::Firmware
                                         << qint64(-1) << QByteArray() << "Value 'sha256' is not 64 hexadecimal digits";
    QTest::newRow("sha256 as a number") << with("\"sha256\":1") << ImageKind::Firmware << qint64(-1) << QByteArray()
                                        << "Value 'sha256' is a number, not a string";
}

void TestUpdates::installChoice()
{
    QFETCH(QByteArray, json);
    QFETCH(ImageKind, kind);
    QFETCH(qint64, size);
    QFETCH(QByteArray, sha256);
    QFETCH(QString, error);
    InstallChoice choice;
    QCOMPARE(failure([&] { choice = ChooseInstall(object(json)); }), error);
    if (error.isEmpty()) {
        QCOMPARE(choice.kind, kind);
        QCOMPARE(choice.fileUrl, QStringLiteral("b"));
        QCOMPARE(choice.size.value_or(-1), size);
        QCOMPARE(choice.sha256.toHex(), sha256);
    }
}

void TestUpdates::downloadedImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<qint64>("size");       // -1: not given
    QTest::addColumn<QByteArray>("sha256"); // of these bytes; empty: not given
    QTest::addColumn<bool>("matches");

    const QByteArray bytes = image(100);
    QTest::newRow("nothing given") << bytes << qint64(-1) << QByteArray() << true;
    QTest::newRow("size") << bytes << qint64(100) << QByteArray() << true;
    QTest::newRow("size, one short") << bytes.chopped(1) << qint64(100) << QByteArray() << false;
    QTest::newRow("size, one over") << bytes + 'x' << qint64(100) << QByteArray() << false;
    QTest::newRow("sha256") << bytes << qint64(-1) << bytes << true;
    QTest::newRow("sha256 of other bytes") << bytes << qint64(-1) << image(99) + 'x' << false;
    QTest::newRow("both") << bytes << qint64(100) << bytes << true;
    QTest::newRow("the size right, the digest not") << bytes << qint64(100) << image(99) + 'x' << false;
    QTest::newRow("the digest right, the size not") << bytes << qint64(99) << bytes << false;
    QTest::newRow("empty, as said") << QByteArray() << qint64(0) << QByteArray("") << true;
}

void TestUpdates::downloadedImage()
{
    QFETCH(QByteArray, image);
    QFETCH(qint64, size);
    QFETCH(QByteArray, sha256);
    QFETCH(bool, matches);
    InstallChoice choice;
    if (size >= 0)
        choice.size = size;
    if (!sha256.isNull())
        choice.sha256 = QCryptographicHash::hash(sha256, QCryptographicHash::Sha256);
    QCOMPARE(failure([&] { CheckDownloadedImage(image, choice); }),
             matches ? QString() : QStringLiteral("Image does not match the update list"));
}

void TestUpdates::installSupport_data()
{
    QTest::addColumn<SupportedFunctions>("supported");
    QTest::addColumn<ImageKind>("kind");
    QTest::addColumn<QString>("error");
    const QString noInstall = QStringLiteral("Install is not supported!\r\nSomething is very wrong.");
    const QString noFlash = QStringLiteral("Flash is not supported!\r\nFirmware might be too old.");
    QTest::newRow("firmware with 0x2B and 0x29") << supporting({0x2B, 0x29}) << ImageKind::Firmware << "";
    QTest::newRow("firmware without") << supporting({0xF4, 0x29}) << ImageKind::Firmware << noInstall;
    // Without its memory's size no firmware image can be checked against it.
    QTest::newRow("firmware without 0x29") << supporting({0x2B}) << ImageKind::Firmware
                                           << ExternalMemoryUnknownMessage;
    QTest::newRow("bootloader with both") << supporting({0x2B, 0xF4}) << ImageKind::Bootloader << "";
    QTest::newRow("bootloader without 0xF4") << supporting({0x2B}) << ImageKind::Bootloader << noFlash;
    QTest::newRow("bootloader without either") << supporting({}) << ImageKind::Bootloader << noInstall;
}

void TestUpdates::installSupport()
{
    QFETCH(SupportedFunctions, supported);
    QFETCH(ImageKind, kind);
    QFETCH(QString, error);
    QCOMPARE(failure([&] { RequireInstallSupport(supported, kind); }), error);
}

void TestUpdates::lockAndStart_data()
{
    QTest::addColumn<int>("crc"); // -1: not read
    QTest::addColumn<Version>("version");
    QTest::addColumn<bool>("lockDisabled");
    QTest::addColumn<int>("start"); // 0: refused
    QTest::addColumn<QString>("logLine"); // or the error

    const QString high = QStringLiteral("*** Flashing to start address 20000 ");
    const QString low = QStringLiteral("*** Flashing to start address 7800 ");
    const QString unsupported = QStringLiteral("Unsupported BootloaderCRC %1. Contact support!");
    QTest::newRow("48059 on 5.8") << 48059 << v(5, 8) << false << 0x7800 << low;
    QTest::newRow("48059 on 5.23") << 48059 << v(5, 23) << false << 0x20000 << high;
    QTest::newRow("35498 on 5.8") << 35498 << v(5, 8) << false << 0x20000 << high;
    QTest::newRow("unlisted on 5.7: no lock") << 12345 << v(5, 7) << false << 0x7800 << low;
    QTest::newRow("29304 on 5.7") << 29304 << v(5, 7) << false << 0x20000 << high;
    QTest::newRow("40196 on 5.3") << 40196 << v(5, 3) << false << 0x20000 << high;
    QTest::newRow("35659 on 5.0") << 35659 << v(5, 0) << false << 0x20000 << high;
    QTest::newRow("unlisted on 5.22") << 29305 << v(5, 22) << true << 0x7800 << low;
    QTest::newRow("unlisted on 5.30, locked") << 12345 << v(5, 30) << false << 0 << unsupported.arg(12345);
    QTest::newRow("unlisted on 5.30, lock off") << 12345 << v(5, 30) << true << 0x20000 << high;
    QTest::newRow("29304 on 5.8, locked") << 29304 << v(5, 8) << false << 0 << unsupported.arg(29304);
    QTest::newRow("unlisted on 5.70, not 5.7: locked") << 12345 << v(5, 70) << false << 0 << unsupported.arg(12345);
    QTest::newRow("CRC not read on 5.8") << -1 << v(5, 8) << false << 0 << unsupported.arg("########");
    QTest::newRow("CRC not read on 5.7") << -1 << v(5, 7) << false << 0x7800 << low;
    QTest::newRow("version not read") << 35498 << NotRead << false << 0 << VersionNotRead;
    QTest::newRow("version not read, lock off, listed CRC") << 35498 << NotRead << true << 0x20000 << high;
    QTest::newRow("version not read, lock off, unlisted CRC") << 12345 << NotRead << true << 0 << VersionNotRead;
}

void TestUpdates::lockAndStart()
{
    QFETCH(int, crc);
    QFETCH(Version, version);
    QFETCH(bool, lockDisabled);
    QFETCH(int, start);
    QFETCH(QString, logLine);
    int got = 0;
    const QString message = failure([&] {
        CheckBootloaderLock(optionalOf<quint16>(crc), version, lockDisabled);
        got = FirmwareStartAddress(optionalOf<quint16>(crc), version);
    });
    QCOMPARE(message, start ? QString() : logLine);
    QCOMPARE(got, start);
    if (start)
        QCOMPARE(FlashingLogLine(start), logLine);
}

void TestUpdates::writePayloads_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("payloads"); // the chunks' writes, then Install-Finish; or the error

    const QByteArray i33 = image(33);
    QTest::newRow("33 bytes at 0x20000: last byte padded")
        << i33 << 0x20000
        << hexList({QByteArray::fromHex("0200000020") + i33.left(32),
                    QByteArray::fromHex("0200200002") + i33.mid(32) + char(0xFF), QByteArray::fromHex("01FFFE00020001")});
    const QByteArray i31 = image(31);
    QTest::newRow("31 bytes: odd, not padded")
        << i31 << 0x20000 << hexList({QByteArray::fromHex("020000001F") + i31, QByteArray::fromHex("01FFFE00020001")});
    const QByteArray i64 = image(64);
    QTest::newRow("64 bytes: two whole chunks")
        << i64 << 0x20000
        << hexList({QByteArray::fromHex("0200000020") + i64.left(32), QByteArray::fromHex("0200200020") + i64.mid(32),
                    QByteArray::fromHex("01FFFE00020001")});
    const QByteArray i6145 = image(6145);
    QTest::newRow("0x7800 skips 6144 bytes")
        << i6145 << 0x7800
        << hexList({QByteArray::fromHex("0078000002") + i6145.mid(6144) + char(0xFF), QByteArray::fromHex("0077FE00020001")});
    const QByteArray i6180 = image(6180);
    QTest::newRow("0x7800, 36 bytes left")
        << i6180 << 0x7800
        << hexList({QByteArray::fromHex("0078000020") + i6180.mid(6144, 32),
                    QByteArray::fromHex("0078200004") + i6180.mid(6176), QByteArray::fromHex("0077FE00020001")});
    const QByteArray i1 = image(1);
    QTest::newRow("bootloader of 1 byte")
        << i1 << 0x3000 << hexList({QByteArray::fromHex("0030000002") + i1 + char(0xFF), QByteArray::fromHex("002FFE00020000")});
    QTest::newRow("empty image") << QByteArray() << 0x20000 << QStringList{"Install size cannot be zero!"};
    QTest::newRow("0x7800, 6144 bytes: nothing left") << image(6144) << 0x7800 << QStringList{"Install size cannot be zero!"};
    QTest::newRow("0x7800, less than 6144") << image(100) << 0x7800 << QStringList{"Install size cannot be zero!"};
}

void TestUpdates::writePayloads()
{
    QFETCH(QByteArray, image);
    QFETCH(int, start);
    QFETCH(QStringList, payloads);
    QList<QByteArray> written;
    const QString message = failure([&] {
        const QByteArray bytes = BytesToWrite(image, start, start == BootloaderStart ? BootloaderEnd : ExternalMemorySize);
        for (const PlannedChunk &chunk : PlanInstall(start, int(bytes.size())))
            written << InstallWritePayload(chunk.address, bytes.mid(chunk.offset, chunk.length));
        written << (start == BootloaderStart ? BootloaderFinishPayload() : FirmwareFinishPayload(start));
    });
    if (!message.isEmpty())
        QCOMPARE(QStringList{message}, payloads);
    else
        QCOMPARE(hexList(written), payloads);
}

void TestUpdates::imageFitsMemory_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("size"); // of the image
    QTest::addColumn<qint64>("end");
    QTest::addColumn<QString>("error"); // empty: it fits

    const QString memory = QStringLiteral("Image too large for the controller's memory: ");
    const QString place = QStringLiteral("Image too large for the bootloader's place: ");
    constexpr qint64 kib256 = 0x40000;
    // Each start's room: the end minus the start (at 0x7800 plus the 6144 bytes not written).
    QTest::newRow("0x20000, to the end of 256 KiB") << 0x20000 << 0x20000 << kib256 << "";
    // One byte over is a single last byte, padded: it reaches two over.
    QTest::newRow("0x20000, one over 256 KiB")
        << 0x20000 << 0x20001 << kib256
        << memory + "131073 bytes from 0x20000 reach 0x40002, past the end of its external memory at 0x40000";
    QTest::newRow("0x20000, 256 KiB into 256 KiB")
        << 0x20000 << 0x40000 << kib256
        << memory + "262144 bytes from 0x20000 reach 0x60000, past the end of its external memory at 0x40000";
    QTest::newRow("0x7800, to the end of 256 KiB") << 0x7800 << 6144 + 0x38800 << kib256 << "";
    QTest::newRow("0x7800, one over 256 KiB")
        << 0x7800 << 6144 + 0x38801 << kib256
        << memory + "231425 bytes from 0x7800 reach 0x40002, past the end of its external memory at 0x40000";
    QTest::newRow("0x20000, to the top of the addresses") << 0x20000 << 0xFE0000 << ExternalMemorySize << "";
    QTest::newRow("0x20000, over the top of the addresses")
        << 0x20000 << 0xFE0001 << ExternalMemorySize
        << memory + "16646145 bytes from 0x20000 reach 0x1000002, past the end of its external memory at 0x1000000";
    // The bootloader's place ends at the CRC words, whatever the memory.
    QTest::newRow("bootloader up to the CRC words") << 0x3000 << 0x3500 << BootloaderEnd << "";
    QTest::newRow("bootloader one byte onto the CRC words")
        << 0x3000 << 0x3501 << BootloaderEnd << place + "13569 bytes from 0x3000 reach 0x6502, past the CRC words at 0x6500";
    QTest::newRow("bootloader of 64 KiB")
        << 0x3000 << 0x10000 << BootloaderEnd << place + "65536 bytes from 0x3000 reach 0x13000, past the CRC words at 0x6500";
    // A single last byte is padded: the pad must not go over either.
    QTest::newRow("single byte padded to the end") << 0x20000 << 0x1FFE1 << qint64(0x3FFE2) << "";
    QTest::newRow("single byte at the end, padded over")
        << 0x20000 << 0x1FFE1 << qint64(0x3FFE1)
        << memory + "131041 bytes from 0x20000 reach 0x3FFE2, past the end of its external memory at 0x3FFE1";
}

void TestUpdates::imageFitsMemory()
{
    QFETCH(int, start);
    QFETCH(int, size);
    QFETCH(qint64, end);
    QFETCH(QString, error);
    const QByteArray bytes(size, char(0x5A));
    qsizetype written = 0;
    const QString message = failure([&] { written = BytesToWrite(bytes, start, end).size(); });
    QCOMPARE(message, error);
    if (error.isEmpty()) {
        QCOMPARE(written, size - (start == FirmwareStartLow ? LowStartSkipped : 0));
        QVERIFY(start + written <= end);
    }
}

void TestUpdates::externalMemorySize_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("size"); // -1: unknown
    QTest::addColumn<QString>("error");
    // FUNC, a byte, the maker, the kind, the size code.
    QTest::newRow("16 KiB") << QByteArray::fromHex("29001FFF0E") << qint64(16 * 1024) << "";
    QTest::newRow("256 KiB") << QByteArray::fromHex("29001FFF12") << qint64(256 * 1024) << "";
    QTest::newRow("16 MiB") << QByteArray::fromHex("29001F8018") << qint64(16 * 1024 * 1024) << "";
    QTest::newRow("past the codes") << QByteArray::fromHex("29001FFF19") << qint64(-1) << "";
    QTest::newRow("below the codes") << QByteArray::fromHex("29001FFF0D") << qint64(-1) << "";
    QTest::newRow("unknown") << QByteArray::fromHex("29001FFFFF") << qint64(-1) << "";
    QTest::newRow("too short") << QByteArray::fromHex("29001FFF") << qint64(-1) << "Unexpected NVM_GET_ID response";
}

void TestUpdates::externalMemorySize()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    std::optional<qint64> decoded;
    QCOMPARE(failure([&] { decoded = ExternalMemorySizeOf(answer); }), error);
    QCOMPARE(decoded.value_or(-1), size);
    if (size > 0)
        QCOMPARE(nvmid::CodeOfSize(size), quint8(answer[4]));
}

void TestUpdates::answerChecks_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("error");

    QTest::newRow("write ok") << "write" << QByteArray::fromHex("2B01") << true << "";
    QTest::newRow("write failed") << "write" << QByteArray::fromHex("2B00") << true
                                  << "Write failed at position 32 with size 2 on target 131104";
    QTest::newRow("write short") << "write" << QByteArray::fromHex("2B") << true << "Unexpected Install-Write response";
    QTest::newRow("write long") << "write" << QByteArray::fromHex("2B0100") << true << "Unexpected Install-Write response";
    QTest::newRow("finish ok") << "finish" << QByteArray::fromHex("2B01") << true << "";
    QTest::newRow("finish failed") << "finish" << QByteArray::fromHex("2B00") << true << "Write failed for Install-Finish";
    QTest::newRow("finish failed, status not tested") << "finish" << QByteArray::fromHex("2B00") << false << "";
    QTest::newRow("finish long, status not tested") << "finish" << QByteArray::fromHex("2B0101") << false
                                                    << "Unexpected Install-Finish response";
    QTest::newRow("flash ok") << "flash" << QByteArray::fromHex("F40106") << true << "";
    QTest::newRow("flash short") << "flash" << QByteArray::fromHex("F401") << true << "Unexpected Install-Flash response";
    QTest::newRow("flash short, length not tested") << "flash" << QByteArray::fromHex("F4") << false << "";
}

void TestUpdates::answerChecks()
{
    QFETCH(QString, check);
    QFETCH(QByteArray, answer);
    QFETCH(bool, strict);
    QFETCH(QString, error);
    QCOMPARE(failure([&] {
                 if (check == QLatin1String("write"))
                     CheckInstallWriteAnswer(answer, 32, 2, 0x20020);
                 else if (check == QLatin1String("finish"))
                     CheckInstallFinishAnswer(answer, strict);
                 else
                     CheckInstallFlashAnswer(answer, strict);
             }),
             error);
}

QTEST_GUILESS_MAIN(TestUpdates)
#include "tst_updates.moc"

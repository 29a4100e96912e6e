/*
 * Runs the simulator's HTTPS update service in-process and checks its answers down to the bytes. A
 * slot typically starts an UpdateService, adds failures parsed from text, and hands a raw target
 * to request(), which returns the reply split into status, head and body. Small helpers take the
 * body apart and recompute expected lengths and digests from the built-in catalogue. Service and
 * client share one thread, so nothing moves unless the event loop runs. The data-driven slots keep
 * their cases in the _data function of the same name.
 */
#include "image.h"
#include "updateservice.h"

#include "link/error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

// The one query the service treats as a precheck: kindOf() compares vendorId, both version parts
// and bootloaderCRC with exactly these values. Change one of them and the answer comes from
// updates.json instead of precheck.json.
const QByteArray Precheck =
    "/updates/controller/?vendorId=327&appVersionMajor=5&appVersionMinor=4&bootloaderCRC=35498"
    "&uuid=4272656e6e686f6c7400000000000001&client=kalvex";

// An ordinary update query, which does not match the precheck values even when crc is 35498. crc
// goes in as written, so a caller can pass percent-encoded text; client is the whole parameter
// with its ampersand, and an empty one leaves it out.
QByteArray query(const QByteArray &crc, const QByteArray &client = "&client=kalvex")
{
    return "/updates/controller/?vendorId=277&appVersionMajor=5&appVersionMinor=23&bootloaderCRC=" + crc +
           "&uuid=4272656e6e686f6c7400000000000001" + client;
}

struct Reply {
    int status = -1; // -1: no answer (the handshake failed)
    QByteArray head;
    QByteArray body;
    // Ignores the case of names and returns the first hit; trimming also drops the carriage return
    // left by splitting at the line feed. A missing header and an empty one both give an empty
    // array, so comparing with QByteArray() serves as the check for absence.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// One request exactly as written, over TLS that trusts the simulator's CA.
Reply request(const UpdateService &service, const QByteArray &target, const QByteArray &method = "GET",
              const QByteArray &headers = {})
{
    QSslSocket socket;
    QSslConfiguration config = socket.sslConfiguration();
    // Only this CA is accepted and no TLS error is ignored, so a service showing another
    // certificate ends in the empty reply with status -1.
    config.setCaCertificates(QSslCertificate::fromPath(QStringLiteral(SIM_CA_FILE)));
    socket.setSslConfiguration(config);
    QByteArray received;
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    // Waits for either outcome, so a refused handshake returns at once instead of after 10
    // seconds. A blocking waitForEncrypted() would not get through: the service's socket lives in
    // this thread and needs the same event loop.
    if (!QTest::qWaitFor([&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; },
                         10000) ||
        !socket.isEncrypted())
        return {};
    // Each line passed in headers must bring its own CRLF, because the blank line that ends the
    // head follows directly.
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service.port()) +
                 "\r\n" + headers + "\r\n");
    // The service closes after one answer, and that close marks the end of the reply, whatever its
    // framing says. An answer still open after 10 seconds counts as none, so delays in failure
    // texts must stay well below that.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000))
        return {};
    Reply reply;
    const qsizetype end = received.indexOf("\r\n\r\n");
    reply.head = received.left(end);
    reply.body = received.mid(end + 4);
    reply.status = reply.head.split(' ').value(1).toInt();
    return reply;
}

// One string per item, in order, and an empty one where an item has no comment, so the list's size
// is also the item count. A body that is not a JSON object gives an empty list.
QStringList comments(const QByteArray &body)
{
    QStringList out;
    for (const QJsonValue &item : QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray())
        out << item.toObject().value(QStringLiteral("comment")).toString();
    return out;
}

// Reads a resource the service serves too, as the expected bytes. A name that does not exist gives
// an empty array, not a test failure.
QByteArray builtinFile(const QString &name)
{
    QFile file(QStringLiteral(":/brennholt-sim/catalogue/") + name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A chunked body's data; terminated tells whether its last chunk came.
QByteArray dechunked(const QByteArray &body, bool *terminated)
{
    QByteArray data;
    *terminated = false;
    // Between rounds, at stands on the first digit of a chunk's size. With 3e8 at offset 0, end is
    // 3, 1000 bytes are taken from offset 5, and the next size line starts at 1007.
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype end = body.indexOf("\r\n", at);
        if (end < 0)
            break;
        bool ok = false;
        const int size = body.mid(at, end - at).toInt(&ok, 16);
        if (!ok)
            break;
        // The last chunk counts only if its own line end and the closing empty line follow, with
        // nothing after them; a body that merely stops leaves terminated false.
        if (size == 0) {
            *terminated = body.mid(end) == "\r\n\r\n";
            break;
        }
        data += body.mid(end + 2, size);
        at = end + 2 + size + 2;
    }
    return data;
}

QJsonArray items(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// QVERIFY returns from this helper only: a file that cannot be opened marks the test as failed,
// but the caller goes on. The bytes are flushed when file goes out of scope, so the service can
// read them as soon as this returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// A slot that needs a service builds its own, so failures, session numbers and recorded requests
// do not carry over between tests or data rows.
class TestSimUpdateService : public QObject {
    Q_OBJECT
private slots:
    void failuresHaveStableNames();
    void answers_data();
    void answers();
    void builtinImagesDeclareWhatTheyInstall();
    void failureModes_data();
    void failureModes();
    void framing_data();
    void framing();
    void listsDescribeImages();
    void sessionCookie();
    void catalogueDirectory();
    void loopbackOnly();
};

void TestSimUpdateService::failuresHaveStableNames()
{
    // Goes over the name table itself, so a new mode is covered as soon as it has a name there.
    // Settings that toString() leaves out for a mode are not compared.
    for (ServiceFailure::Mode mode : ServiceFailure::allModes()) {
        ServiceFailure f;
        f.mode = mode;
        f.target = ServiceFailure::Target::Image;
        QCOMPARE(ServiceFailure::parse(f.toString()).toString(), f.toString());
        QCOMPARE(ServiceFailure::parse(f.toString()).mode, mode);
    }
    const ServiceFailure slow = ServiceFailure::parse(QStringLiteral("slow:delay=5000,target=query"));
    QCOMPARE(slow.delayMs, 5000);
    QCOMPARE(slow.target, ServiceFailure::Target::Query);
    QCOMPARE(ServiceFailure::parse(QStringLiteral("precheck-count:count=3")).count, 3);
    // One case per way to be refused: unknown mode, unknown target, a delay that is no number, an
    // unknown key, a count past the precheck limit of 100, and a setting without a value.
    for (const char *bad : {"bogus", "404:target=disk", "slow:delay=x", "404:colour=red", "precheck-count:count=101", "404:x"})
        QVERIFY_THROWS_EXCEPTION(Error, ServiceFailure::parse(QString::fromLatin1(bad)));
}

void TestSimUpdateService::answers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("comments"); // of a JSON answer
    QTest::addColumn<QByteArray>("file");      // served, from the built-in catalogue

    const QStringList both{"Bootloader 35498 (ersetzt 51234)", "Firmware 5.24"};
    const QStringList firmware{"Firmware 5.24"};
    QTest::newRow("precheck") << QByteArray("GET") << Precheck << 200 << QStringList{"Bootloader 35498", "Firmware 5.24"}
                              << QByteArray();
    // The bootloader item lists the CRCs it replaces, so it shows up for 51234 and is left out for
    // 35498.
    QTest::newRow("bootloader 51234 is offered the bootloader") << QByteArray("GET") << query("51234") << 200 << both
                                                                << QByteArray();
    QTest::newRow("bootloader 35498 is not") << QByteArray("GET") << query("35498") << 200 << firmware << QByteArray();
    // %23 is an escaped #, so the service sees eight of them after decoding; that matches no
    // bootloader, and the firmware is still offered.
    QTest::newRow("CRC not read, encoded") << QByteArray("GET") << query("%23%23%23%23%23%23%23%23") << 200 << firmware
                                           << QByteArray();
    QTest::newRow("no client") << QByteArray("GET") << query("35498", "") << 400 << QStringList() << QByteArray();
    QTest::newRow("other client") << QByteArray("GET") << query("35498", "&client=other") << 400 << QStringList()
                                  << QByteArray();
    QTest::newRow("firmware image") << QByteArray("GET") << QByteArray("/updates/controller/images/firmware-5.24.bin")
                                    << 200 << QStringList() << QByteArray("images/firmware-5.24.bin");
    QTest::newRow("encoded name") << QByteArray("GET") << QByteArray("/updates/controller/images/%66irmware-5.24.bin")
                                  << 200 << QStringList() << QByteArray("images/firmware-5.24.bin");
    // images/../precheck.json folds to precheck.json, which lies in the catalogue, so it is served
    // as a plain file without a client check. Its JSON is why comments are expected here.
    QTest::newRow("dots that stay inside") << QByteArray("GET")
                                           << QByteArray("/updates/controller/images/../precheck.json") << 200
                                           << QStringList{"Bootloader 35498", "Firmware 5.24"} << QByteArray();
    QTest::newRow("no such image") << QByteArray("GET") << QByteArray("/updates/controller/images/none.bin") << 404
                                   << QStringList() << QByteArray();
    QTest::newRow("out of the catalogue") << QByteArray("GET") << QByteArray("/updates/controller/../../../etc/passwd")
                                          << 404 << QStringList() << QByteArray();
    // Decoded and folded, this is ../catalogue/precheck.json, which would lead back to an existing
    // built-in file. It still gives 404, because a path that climbs out is refused before any
    // lookup.
    QTest::newRow("encoded dots out") << QByteArray("GET")
                                      << QByteArray("/updates/controller/images/%2e%2e/%2E%2E/catalogue/precheck.json")
                                      << 404 << QStringList() << QByteArray();
    QTest::newRow("a folder") << QByteArray("GET") << QByteArray("/updates/controller/images") << 404 << QStringList()
                              << QByteArray();
    QTest::newRow("elsewhere") << QByteArray("GET") << QByteArray("/index.html") << 404 << QStringList() << QByteArray();
    QTest::newRow("not a GET") << QByteArray("POST") << Precheck << 405 << QStringList() << QByteArray();
    // request() adds the version, so the line has its three parts; what makes it a bad request is
    // the target x without a leading slash.
    QTest::newRow("no request line") << QByteArray("GARBAGE") << QByteArray("x") << 400 << QStringList() << QByteArray();
}

void TestSimUpdateService::answers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QStringList, comments);
    QFETCH(QByteArray, file);
    UpdateService service;
    QVERIFY(service.listen());
    const Reply reply = request(service, target, method);
    QCOMPARE(reply.status, status);
    QCOMPARE(::comments(reply.body), comments);
    if (!file.isEmpty())
        QCOMPARE(reply.body, builtinFile(QString::fromLatin1(file)));
    // Holds for the error pages as well, since no row adds a failure that changes the framing.
    QCOMPARE(reply.header("Content-Length").toInt(), reply.body.size());
}

void TestSimUpdateService::builtinImagesDeclareWhatTheyInstall()
{
    const QByteArray firmware = builtinFile(QStringLiteral("images/firmware-5.24.bin"));
    const auto fw = FindTrailer(firmware, false, 0, 0);
    QVERIFY(fw);
    QCOMPARE(fw->major, 5);
    QCOMPARE(fw->minor, 24);
    QCOMPARE(fw->imageSize, firmware.size());
    // Long enough for a controller that skips the first 6144 bytes.
    QVERIFY(firmware.size() > 6144);
    // The image may take up at most 0x6500 - 0x3000 = 0x3500, that is 13568 bytes.
    const QByteArray bootloader = builtinFile(QStringLiteral("images/bootloader-35498.bin"));
    const auto bl = FindTrailer(bootloader, true, 0, 0);
    QVERIFY(bl);
    QCOMPARE(bl->crc, 35498);
    // Below the CRCs at 0x6500 once written from 0x3000.
    QVERIFY(0x3000 + bootloader.size() <= 0x6500);
    QVERIFY(!FindTrailer(firmware, true, 0, 0));
}

void TestSimUpdateService::failureModes_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location"); // "PORT" is the service's; then followed there
    QTest::addColumn<int>("items");           // in the JSON answer; -1 none

    const QByteArray image = "/updates/controller/images/firmware-5.24.bin";
    QTest::newRow("404 on images") << "404:target=image" << image << 404 << QByteArray() << -1;
    QTest::newRow("404 on images, query unharmed") << "404:target=image" << Precheck << 200 << QByteArray() << 2;
    QTest::newRow("500") << "500" << Precheck << 500 << QByteArray() << -1;
    QTest::newRow("redirect to https") << "redirect-https" << image << 302
                                       << QByteArray("https://127.0.0.1:PORT/updates/controller/moved/images/firmware-5.24.bin")
                                       << -1;
    // mid(20) takes off /updates/controller/, which is 20 characters long, and leaves the query
    // from its question mark on.
    QTest::newRow("redirect to http") << "redirect-http:target=query" << query("35498") << 302
                                      << "http://127.0.0.1:PORT/updates/controller/moved/" + query("35498").mid(20) << -1;
    QTest::newRow("redirect to another host")
        << "redirect-host" << image << 302
        << QByteArray("https://localhost:PORT/updates/controller/moved/images/firmware-5.24.bin") << -1;
    // Here the whole target is kept behind /moved, while the other redirects move only the part
    // after the folder.
    QTest::newRow("redirect outside the folder") << "redirect-outside:target=precheck" << Precheck << 302
                                                 << "https://127.0.0.1:PORT/moved" + Precheck << -1;
    QTest::newRow("no redirect outside the folder") << "redirect-https" << QByteArray("/index.html") << 404
                                                    << QByteArray() << -1;
    QTest::newRow("not JSON") << "not-json" << Precheck << 200 << QByteArray() << -1;
    QTest::newRow("precheck with 1 item") << "precheck-count:count=1" << Precheck << 200 << QByteArray() << 1;
    // The built-in precheck has two items, so a count of 3 repeats the first one.
    QTest::newRow("precheck with 3 items") << "precheck-count:count=3" << Precheck << 200 << QByteArray() << 3;
    QTest::newRow("other queries keep their items") << "precheck-count:count=3" << query("51234") << 200 << QByteArray()
                                                    << 2;
    QTest::newRow("untrusted certificate") << "untrusted" << Precheck << -1 << QByteArray() << -1;
}

void TestSimUpdateService::failureModes()
{
    QFETCH(QString, failure);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, items);
    UpdateService service;
    QVERIFY(service.listen());
    service.addFailure(ServiceFailure::parse(failure));
    const Reply reply = request(service, target);
    QCOMPARE(reply.status, status);
    // qMax turns the -1 for no JSON into the empty list that comments() gives for such a body.
    QCOMPARE(int(::comments(reply.body).size()), qMax(items, 0));
    if (items < 0)
        QVERIFY(!QJsonDocument::fromJson(reply.body).isObject());
    if (!location.isEmpty()) {
        const QByteArray to = reply.header("Location");
        QCOMPARE(to, QByteArray(location).replace("PORT", QByteArray::number(service.port())));
        // Where it leads is served as the request itself, never redirected again.
        const Reply moved = request(service, QUrl::fromEncoded(to).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        // A second service without failures gives the reference answer. The redirect is followed
        // by its path and query alone, over TLS to the same port, so the http and localhost rows
        // can be followed too.
        UpdateService plain;
        QVERIFY(plain.listen());
        const Reply direct = request(plain, target);
        QCOMPARE(moved.status, 200);
        QCOMPARE(::comments(moved.body), ::comments(direct.body));
        if (target.endsWith(".bin"))
            QCOMPARE(moved.body, builtinFile(QStringLiteral("images/firmware-5.24.bin")));
    }
}

void TestSimUpdateService::framing_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("contentLength"); // present, and the length of the body sent
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("terminated"); // the last chunk came
    QTest::addColumn<int>("fileBytes");   // the body's data is this much of the image; -1: other bytes

    // The halves below are rounded down, as in the service, so both sides agree on an odd size:
    // 7001 bytes would give 3500.
    const int whole = int(builtinFile(QStringLiteral("images/firmware-5.24.bin")).size());
    QTest::newRow("plain") << "" << true << QByteArray() << false << false << whole;
    QTest::newRow("cut") << "cut" << false << QByteArray() << false << false << whole / 2;
    // Content-Length is that of the shortened stream, so only decompressing it shows that the end
    // is missing.
    QTest::newRow("gzip-cut") << "gzip-cut" << true << QByteArray("gzip") << false << false << -1;
    QTest::newRow("gzip-bad") << "gzip-bad" << true << QByteArray("gzip") << false << false << -1;
    QTest::newRow("chunked") << "chunked" << false << QByteArray() << true << true << whole;
    QTest::newRow("chunked-cut") << "chunked-cut" << false << QByteArray() << true << false << whole / 2;
    QTest::newRow("drip") << "drip:delay=1,count=100" << true << QByteArray() << false << false << whole;
}

void TestSimUpdateService::framing()
{
    QFETCH(QString, failure);
    QFETCH(bool, contentLength);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, chunked);
    QFETCH(bool, terminated);
    QFETCH(int, fileBytes);
    UpdateService service;
    QVERIFY(service.listen());
    if (!failure.isEmpty())
        service.addFailure(ServiceFailure::parse(failure));
    const Reply reply = request(service, "/updates/controller/images/firmware-5.24.bin");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Length"), contentLength ? QByteArray::number(reply.body.size()) : QByteArray());
    QCOMPARE(reply.header("Content-Encoding"), encoding);
    QCOMPARE(reply.header("Transfer-Encoding"), chunked ? QByteArray("chunked") : QByteArray());
    bool lastChunk = false;
    const QByteArray data = chunked ? dechunked(reply.body, &lastChunk) : reply.body;
    QCOMPARE(lastChunk, terminated);
    const QByteArray file = builtinFile(QStringLiteral("images/firmware-5.24.bin"));
    if (fileBytes >= 0) {
        QCOMPARE(data, file.left(fileBytes));
    } else {
        // A gzip header, but not the image's stream whole.
        QVERIFY(data.startsWith("\x1f\x8b\x08"));
        QVERIFY(data != file.left(data.size()));
    }
}

void TestSimUpdateService::listsDescribeImages()
{
    {
        UpdateService service;
        QVERIFY(service.listen());
        // One list comes from precheck.json, the other from updates.json; both must describe the
        // files as they are served.
        for (const QByteArray &target : {Precheck, query("51234")}) {
            const QJsonArray list = items(request(service, target).body);
            QCOMPARE(list.size(), 2);
            for (const QJsonValue &value : list) {
                const QJsonObject item = value.toObject();
                const QByteArray file = builtinFile(item.value(QStringLiteral("fileURL")).toString());
                QVERIFY(!file.isEmpty());
                QCOMPARE(item.value(QStringLiteral("size")).toInteger(), file.size());
                QCOMPARE(item.value(QStringLiteral("sha256")).toString(), sha256(file));
            }
        }
    }

    // A catalogue's own members stay; an item without a file gets none.
    QTemporaryDir dir;
    // setCatalogue() insists on this file, though no request here asks for it.
    writeFile(dir.filePath(QStringLiteral("precheck.json")), "{\"data\":[1,2]}");
    // fw%20a.bin is the encoded address of the file fw a.bin, so the service has to decode it
    // before looking. The second item's size and hash do not fit the file, to show that given
    // values are not recomputed.
    writeFile(dir.filePath(QStringLiteral("updates.json")), R"({"data":[
        {"comment":"computed","fileURL":"fw%20a.bin"},
        {"comment":"given","fileURL":"fw%20a.bin","size":3,"sha256":"00"},
        {"comment":"no file","fileURL":"none.bin"},
        {"comment":"no address"}]})");
    writeFile(dir.filePath(QStringLiteral("fw a.bin")), "image");
    UpdateService service;
    service.setCatalogue(dir.path());
    QVERIFY(service.listen());
    QJsonArray list = items(request(service, query("35498")).body);
    QCOMPARE(list.size(), 4);
    QCOMPARE(list[0].toObject().value(QStringLiteral("size")).toInt(), 5);
    QCOMPARE(list[0].toObject().value(QStringLiteral("sha256")).toString(), sha256("image"));
    QCOMPARE(list[1].toObject().value(QStringLiteral("size")).toInt(), 3);
    QCOMPARE(list[1].toObject().value(QStringLiteral("sha256")).toString(), QStringLiteral("00"));
    for (int i : {2, 3}) {
        QVERIFY(!list[i].toObject().contains(QStringLiteral("size")));
        QVERIFY(!list[i].toObject().contains(QStringLiteral("sha256")));
    }

    // bad-hash: a well-formed, wrong digest for every image; the size stays true.
    service.addFailure(ServiceFailure::parse(QStringLiteral("bad-hash")));
    // Failures are looked up for each request, so one added to a running service takes effect at
    // once. Item 1 is checked too, because its given 00 must be replaced.
    list = items(request(service, query("35498")).body);
    for (int i : {0, 1}) {
        const QString hash = list[i].toObject().value(QStringLiteral("sha256")).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch());
        QVERIFY(hash != sha256("image"));
    }
    QCOMPARE(list[0].toObject().value(QStringLiteral("size")).toInt(), 5);
}

void TestSimUpdateService::sessionCookie()
{
    UpdateService service;
    QVERIFY(service.listen());
    const Reply first = request(service, Precheck);
    QCOMPARE(first.header("Set-Cookie"), QByteArray("bh-session=1; Path=/; Secure; HttpOnly"));
    // A client that sends the cookie back gets no new one.
    const Reply again = request(service, Precheck, "GET", "Cookie: bh-session=1\r\n");
    QCOMPARE(again.header("Set-Cookie"), QByteArray());
    // Both requests are on record in order, with header names in lower case whatever the client
    // wrote.
    QCOMPARE(service.requests().size(), 2);
    QCOMPARE(service.requests().at(1).header("cookie"), QByteArray("bh-session=1"));
}

void TestSimUpdateService::catalogueDirectory()
{
    QTemporaryDir dir;
    UpdateService service;
    // Refused because the folder is still empty; the same folder is accepted below, once both
    // lists exist.
    QVERIFY_THROWS_EXCEPTION(Error, service.setCatalogue(dir.path()));
    writeFile(dir.filePath(QStringLiteral("precheck.json")), "{\"data\":[1,2]}");
    writeFile(dir.filePath(QStringLiteral("updates.json")), "{\"data\":[{\"comment\":\"mine\"}]}");
    writeFile(dir.filePath(QStringLiteral("fw.bin")), "image");
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("secret")), "secret");
    // The link's own path stays inside the catalogue, so only resolving it shows that it leads
    // out; hence the 404 below.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret")), dir.filePath(QStringLiteral("link"))));
    service.setCatalogue(dir.path());
    QVERIFY(service.listen());

    QCOMPARE(::comments(request(service, query("35498")).body), QStringList{"mine"});
    QCOMPARE(request(service, "/updates/controller/fw.bin").body, QByteArray("image"));
    QCOMPARE(request(service, "/updates/controller/link").status, 404);
}

void TestSimUpdateService::loopbackOnly()
{
    UpdateService service;
    // Refused before the server is touched, so the same object can listen on loopback right after.
    QVERIFY(!service.listen(QHostAddress::AnyIPv4));
    QCOMPARE(service.errorString(), QStringLiteral("the update service listens on loopback addresses only"));
    QVERIFY(service.listen(QHostAddress::LocalHost));
    QCOMPARE(service.baseUrl(), QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(service.port())));
}

QTEST_GUILESS_MAIN(TestSimUpdateService)
#include "tst_sim_updateservice.moc"

#include "updateservice.h"

#include "link/error.h"
#include "link/settings.h"
#include "link/wait.h"
#include "settingsrig.h"
#include "upgrade/httpclient.h"
#include "upgrade/updates.h"
#include "upgrade/upgrade.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSslError>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <optional>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

// 32 hexadecimal digits, so 16 bytes once decoded. cookiesAndUserAgent() compares this very text
// with the uuid the service received, so the lower case matters as well as the value.
const QString ControllerUuid = QStringLiteral("4272656e6e686f6c7400000000000001");

// A controller on firmware 5.23 that an install may write to from 0x20000.
ControllerInfo installableController()
{
    ControllerInfo info;
    info.chipType = ChipTypeZw050x;
    info.manufacturerId = 277;
    // Version 5.23 together with bootloader CRC 35498 makes the firmware start 0x20000, which
    // preparedInstall() checks as FirmwareStartHigh. Changing either value can move the start, and
    // with it the addresses in that test's messages.
    info.firmwareVersion = FirmwareVersion{5, 23};
    info.bootloaderCrc = 35498;
    const QByteArray uuid = QByteArray::fromHex(ControllerUuid.toLatin1());
    // The optional has to hold an array before its begin() can be used. std::copy checks no
    // length, so ControllerUuid must not decode to more bytes than that array has.
    info.uuid.emplace();
    std::copy(uuid.begin(), uuid.end(), info.uuid->begin());
    // Indexed by function number: 0x2B writes the external memory, 0xF4 flashes a bootloader.
    // PrepareInstall works from this description, as no controller is attached in these tests.
    info.supported[0x2B] = true;
    info.supported[0xF4] = true;
    info.supported[0x29] = true;
    return info;
}

// The client of a run against the simulator's update service on 127.0.0.1,
// none of the machine's settings in force.
struct Rig {
    // Declared before the client, so it is built first and destroyed last: a client takes its CA
    // file from the settings and must find the test's own in force.
    testsupport::SettingsRig settings;
    UpdateService service;
    HttpClient client{Timing::fast()};
    Cancellation cancel;

    Rig()
    {
        // qFatal ends the whole run, since no test that builds a Rig can do without the service.
        if (!service.listen())
            qFatal("update service: %s", qPrintable(service.errorString()));
        // The system does not know the simulator's CA. Without this line the requests would end in
        // the TLS error that trust() provokes by clearing it.
        client.setExtraCaCertificatesFile(QStringLiteral(SIM_CA_FILE));
    }
    QUrl precheck() const { return UpdateQueryUrl(service.baseUrl(), PrecheckQuery(installableController())); }
    // This image is in the built-in catalogue, so catalogueFile() can supply the bytes to expect.
    QUrl image() const { return ImageUrl(service.baseUrl(), QStringLiteral("images/firmware-5.24.bin")); }

    // The answer, or the error it ended with.
    struct Result {
        QByteArray body;
        std::optional<Error> error;
    };
    // Turns a thrown Error into a value, so that the QtTest macros can run in the test function
    // itself; inside a lambda they would return from the lambda only. Exceptions of other types
    // pass through.
    static Result outcome(const std::function<QByteArray()> &request)
    {
        try {
            return {request(), std::nullopt};
        } catch (const Error &e) {
            return {QByteArray(), e};
        }
    }
    // Passes the service's base address along, against which getList() measures the redirects.
    Result list(const QUrl &url)
    {
        return outcome([&] { return client.getList(url, service.baseUrl(), &cancel); });
    }
    Result download(const QUrl &url, const HttpClient::Progress &progress = {})
    {
        return outcome([&] { return client.getImage(url, service.baseUrl(), &cancel, progress); });
    }
    // The parameter hides the method of the same name, hence this->image().
    Result get(bool image) { return image ? download(this->image()) : list(precheck()); }
};

// Reads the expected bytes from the resources compiled into the test. They are the catalogue the
// service offers until setCatalogue() replaces it, so answers can be compared byte for byte.
QByteArray catalogueFile(const char *name)
{
    QFile file(QStringLiteral(":/brennholt-sim/catalogue/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Counts the entries of the answer's "data" array. -1 means the body is no JSON object, such as an
// error page or a list cut short; an object without "data" gives 0, as toArray() of a missing
// value is empty.
int dataCount(const QByteArray &body)
{
    const QJsonValue answer = ParseAnswer(body);
    return answer.isObject() ? int(answer.toObject().value(QStringLiteral("data")).toArray().size()) : -1;
}

} // namespace

// QtTest runs the private slots in the order of their declaration and feeds each test from the
// slot of the same name plus _data, if there is one. The class holds no members: a test builds
// what it needs anew for each row, so cookies, failures and request counts do not carry over.
class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void timeOuts_data();
    void timeOuts();
    void cookiesAndUserAgent();
    void downloadProgress();
    void trust();
    void tlsFailure_data();
    void tlsFailure();
    void searchWithoutAServiceSendsNothing_data();
    void searchWithoutAServiceSendsNothing();
    void cancellation_data();
    void cancellation();
    void olderForm_data();
    void olderForm();
    void preparedInstall_data();
    void preparedInstall();
    void refusedConnection();
};

// Rows with an error text leave status and items at 0, because answers() reads these two only when
// the request should succeed. Several failures for one request are joined by "+".
void TestHttpClient::answers_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("image");     // else the precheck query
    QTest::addColumn<int>("status");     // of the answer taken
    QTest::addColumn<int>("items");      // in its "data"; -1: not JSON; -2: the image
    QTest::addColumn<QString>("error");  // "transport": the transport's own text
    QTest::addColumn<int>("requests");   // the service saw

    // Lists and images refuse the same bad redirect in different words: this text for a list,
    // "Invalid image address" for an image.
    const QString away = QStringLiteral("Redirected away from the update service");
    QTest::newRow("precheck") << "" << false << 200 << 2 << "" << 1;
    QTest::newRow("image") << "" << true << 200 << -2 << "" << 1;
    // For a list the status does not decide: the page is returned as a body, lastStatus() keeps
    // 404, and dataCount() finds no JSON, hence -1. The same status on an image is an error, as
    // two rows below.
    QTest::newRow("404 page is an answer") << "404" << false << 404 << -1 << "" << 1;
    QTest::newRow("500 page is an answer") << "500" << false << 500 << -1 << "" << 1;
    QTest::newRow("404 is no image") << "404" << true << 0 << 0 << "Download failed (HTTP 404)" << 1;
    QTest::newRow("500 is no image") << "500" << true << 0 << 0 << "Download failed (HTTP 500)" << 1;
    QTest::newRow("not JSON") << "not-json" << false << 200 << -1 << "" << 1;
    // The built-in precheck has two items. Counts of 1 and 3 show that getList() hands on what
    // came and expects no fixed number.
    QTest::newRow("precheck with 1 item") << "precheck-count:count=1" << false << 200 << 1 << "" << 1;
    QTest::newRow("precheck with 3 items") << "precheck-count:count=3" << false << 200 << 3 << "" << 1;

    // An image is taken only when its end is known: its length or the last chunk.
    QTest::newRow("image in chunks") << "chunked" << true << 200 << -2 << "" << 1;
    QTest::newRow("image dripped") << "drip:delay=1,count=1000" << true << 200 << -2 << "" << 1;
    // Without a length or chunks a body simply ends when the connection closes, so a cut file
    // looks like a complete one. getImage() therefore refuses such an answer.
    QTest::newRow("image without a length, cut")
        << "cut" << true << 0 << 0 << "The image from 127.0.0.1 came without its length, so it cannot be known to be whole"
        << 1;
    // Here HTTP itself reveals the cut, since the closing zero-length chunk is missing. The error
    // text is the network library's, so only its kind is checked.
    QTest::newRow("image in chunks, cut") << "chunked-cut" << true << 0 << 0 << "transport" << 1;
    // The encoding is reported and not the cut: the row "image gzip-encoded, bad" ends with the
    // same message.
    QTest::newRow("image gzip-encoded, cut")
        << "gzip-cut" << true << 0 << 0 << "The image from 127.0.0.1 came encoded (gzip), which was not asked for" << 1;
    // A list is judged by its JSON; one whose decoding fails is no answer at all.
    QTest::newRow("list in chunks") << "chunked" << false << 200 << 2 << "" << 1;
    // A cut list passes the client with status 200 and no error, and shows itself only by not
    // parsing, hence -1.
    QTest::newRow("list without a length, cut") << "cut" << false << 200 << -1 << "" << 1;
    QTest::newRow("list gzip-encoded, cut") << "gzip-cut" << false << 200 << -1 << "" << 1;
    QTest::newRow("list that cannot be decoded") << "gzip-bad" << false << 0 << 0 << "transport" << 1;
    // Two failures on one request. The 404 page alone would have been an answer, but a body that
    // cannot be decoded is an error with this status as with 200.
    QTest::newRow("error page that cannot be decoded") << "gzip-bad+404" << false << 0 << 0 << "transport" << 1;
    QTest::newRow("image gzip-encoded, bad")
        << "gzip-bad" << true << 0 << 0 << "The image from 127.0.0.1 came encoded (gzip), which was not asked for" << 1;

    // Every hop stays on the service: an image below updates/controller/, a
    // list at or below it. A hop that does not is never requested.
    QTest::newRow("image redirected within the service") << "redirect-https" << true << 200 << -2 << "" << 2;
    // Two requests: the one asked for and the hop it was sent on to. Rows refused at the redirect
    // expect 1, the first request alone.
    QTest::newRow("list redirected within the service") << "redirect-https" << false << 200 << 2 << "" << 2;
    QTest::newRow("image redirected to http") << "redirect-http" << true << 0 << 0 << "Invalid image address" << 1;
    QTest::newRow("list redirected to http") << "redirect-http" << false << 0 << 0 << away << 1;
    QTest::newRow("image redirected to another host") << "redirect-host" << true << 0 << 0 << "Invalid image address"
                                                      << 1;
    QTest::newRow("list redirected to another host") << "redirect-host" << false << 0 << 0 << away << 1;
    QTest::newRow("image redirected out of the folder") << "redirect-outside" << true << 0 << 0
                                                        << "Invalid image address" << 1;
    QTest::newRow("list redirected out of the folder") << "redirect-outside" << false << 0 << 0 << away << 1;
}

void TestHttpClient::answers()
{
    QFETCH(QString, failure);
    QFETCH(bool, image);
    QFETCH(int, status);
    QFETCH(int, items);
    QFETCH(QString, error);
    QFETCH(int, requests);

    Rig rig;
    // "gzip-bad+404" becomes two failures. SkipEmptyParts matters for rows without a failure:
    // split() would otherwise yield one empty string, and that would go to parse().
    for (const QString &one : failure.split(QLatin1Char('+'), Qt::SkipEmptyParts))
        rig.service.addFailure(ServiceFailure::parse(one));
    const auto result = rig.get(image);
    // Checked before the outcome, so it holds for errors too. It also makes at(1) valid at the
    // end, as a failed QCOMPARE returns.
    QCOMPARE(rig.service.requests().size(), requests);
    if (error.isEmpty()) {
        // The conditional keeps an empty optional from being read, as the message may be evaluated
        // on success too.
        QVERIFY2(!result.error, result.error ? qPrintable(result.error->message()) : "");
        // After a redirect this is the status of the last answer, 200, and not that of the
        // redirect.
        QCOMPARE(rig.client.lastStatus(), status);
        if (items == -2)
            QCOMPARE(result.body, catalogueFile("images/firmware-5.24.bin"));
        else
            QCOMPARE(dataCount(result.body), items);
    } else {
        // Should the request succeed against expectation, the first 200 bytes are printed in hex,
        // as an image is not text.
        QVERIFY2(result.error, qPrintable(QString::fromLatin1(result.body.left(200).toHex())));
        if (error == QLatin1String("transport")) {
            QCOMPARE(result.error->kind(), ErrorKind::Transport);
            QVERIFY(!result.error->message().isEmpty());
        } else {
            QCOMPARE(result.error->message(), error);
        }
    }
    if (requests == 2)
        QVERIFY(rig.service.requests().at(1).path.startsWith(QLatin1String("/updates/controller/moved/")));
}

// connectMs becomes httpConnectTimeoutMs and answerMs httpAnswerTimeoutMs, while deadlineMs limits
// the request as a whole. A row that should fail makes one of them small and the others large, so
// the message tells which one fired: 300 ms against 10000 and 600000 in the first row.
void TestHttpClient::timeOuts_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("image"); // else the precheck query
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("answerMs");
    QTest::addColumn<int>("deadlineMs"); // of the request; 0: as Timing::fast() has it
    QTest::addColumn<QString>("error");
    // Each deadline is far from the delay it is set against, on either side.
    QTest::newRow("no answer in time") << "slow:delay=600000" << false << 300 << 10000 << 600000
                                       << "No answer from 127.0.0.1 (time-out)";
    // The pause of ten minutes meets an answer limit of 300 ms; the connect limit of 10000 ms is
    // too large to be the one that ends it.
    QTest::newRow("answer stalls") << "stall:delay=600000" << false << 10000 << 300 << 600000
                                   << "The answer from 127.0.0.1 stalled (time-out)";
    QTest::newRow("slow, within the time") << "slow:delay=100" << false << 20000 << 20000 << 600000 << "";
    QTest::newRow("stall, within the time") << "stall:delay=100" << false << 20000 << 20000 << 600000 << "";
    // Every piece comes in time, but the whole would take minutes.
    QTest::newRow("list dripped past its deadline") << "drip:delay=100" << false << 20000 << 20000 << 0
                                                    << "The answer from 127.0.0.1 took too long (time-out)";
    // A piece every 100 ms keeps the 20000 ms limits from firing. Only the deadline of
    // Timing::fast(), left in force by the 0, can end this.
    QTest::newRow("image dripped past its deadline") << "drip:delay=100,count=16" << true << 20000 << 20000 << 0
                                                     << "The answer from 127.0.0.1 took too long (time-out)";
    // A larger count and a deadline of ten minutes let the same kind of answer finish, so dripping
    // as such is no error.
    QTest::newRow("image dripped within its deadline") << "drip:delay=100,count=1024" << true << 20000 << 20000
                                                       << 600000 << "";
}

void TestHttpClient::timeOuts()
{
    QFETCH(QString, failure);
    QFETCH(bool, image);
    QFETCH(int, connectMs);
    QFETCH(int, answerMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, error);
    Rig rig;
    Timing timing = Timing::fast();
    timing.httpConnectTimeoutMs = connectMs;
    timing.httpAnswerTimeoutMs = answerMs;
    // Both deadlines are set because the row's image flag decides which of the two applies.
    if (deadlineMs > 0)
        timing.httpListDeadlineMs = timing.httpImageDeadlineMs = deadlineMs;
    rig.client.setTiming(timing);
    rig.service.addFailure(ServiceFailure::parse(failure));
    const auto result = rig.get(image);
    if (error.isEmpty()) {
        QVERIFY2(!result.error, result.error ? qPrintable(result.error->message()) : "");
        if (image)
            QCOMPARE(result.body, catalogueFile("images/firmware-5.24.bin"));
        else
            QCOMPARE(dataCount(result.body), 2);
    } else {
        QVERIFY(result.error);
        // A time-out has a kind of its own, apart from Transport, so callers can tell the two
        // without reading the text.
        QCOMPARE(result.error->kind(), ErrorKind::TimeOut);
        QCOMPARE(result.error->message(), error);
    }
}

// The order of the two requests matters: the cookie bh-session comes with the first answer, and
// only a second request can show that the client kept it.
void TestHttpClient::cookiesAndUserAgent()
{
    Rig rig;
    QVERIFY(!rig.get(false).error);
    QVERIFY(!rig.get(true).error);
    const auto requests = rig.service.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests[0].header("cookie").contains("bh-session="));
    QCOMPARE(requests[1].header("cookie"), QByteArray("bh-session=1"));
    // Three dotted numbers and nothing behind them, as in Brennholt/1.2.3; the anchors reject
    // additions at either end.
    QVERIFY(QRegularExpression(QStringLiteral("^Brennholt/\\d+\\.\\d+\\.\\d+$")).match(HttpClient::userAgent()).hasMatch());
    for (const auto &r : requests)
        QCOMPARE(QString::fromLatin1(r.header("user-agent")), HttpClient::userAgent());
    // What the service read is what the query holds, the uuid and client included.
    QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("uuid")), ControllerUuid);
    QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("client")), QStringLiteral("kalvex"));
    // An image is asked for as it is; a list may come compressed.
    QCOMPARE(requests[1].header("accept-encoding"), QByteArray("identity"));
    // Qt offers gzip by itself and decodes the answer, as long as the request sets no
    // Accept-Encoding of its own. The explicit identity of an image request switches both off.
    QVERIFY(requests[0].header("accept-encoding").contains("gzip"));
}

void TestHttpClient::downloadProgress()
{
    Rig rig;
    // Collects (received, total) pairs. The last one must be the full size twice, or a progress
    // display would stop short of its end.
    QList<QPair<qint64, qint64>> seen;
    const QByteArray body =
        rig.download(rig.image(), [&](qint64 received, qint64 total) { seen.append({received, total}); }).body;
    QCOMPARE(body, catalogueFile("images/firmware-5.24.bin"));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().first, body.size());
    QCOMPARE(seen.last().second, body.size());
    // Equal neighbours are allowed: a report may repeat a value but must not go backwards.
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i].first >= seen[i - 1].first);
}

// Goes through the places the extra CA file can come from: the setter, the user's settings file,
// the system's settings file and the environment. The steps build on each other, as a setting
// written earlier stays in force until it is removed or overridden.
void TestHttpClient::trust()
{
    Rig rig;
    // The system's certificates alone do not know the simulator's CA.
    rig.client.setExtraCaCertificatesFile(QString());
    auto result = rig.list(rig.precheck());
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Transport);
    // The TLS handshake failed, so no HTTP request got as far as the service's record.
    QCOMPARE(rig.service.requests().size(), 0);

    QUrl plain = rig.precheck();
    plain.setScheme(QStringLiteral("http"));
    // Plain http is refused by the client itself, with a Usage error, and not by a connection that
    // fails.
    result = rig.list(plain);
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Usage);
    QCOMPARE(rig.service.requests().size(), 0);

    rig.client.setExtraCaCertificatesFile(QStringLiteral("/nonexistent/ca.pem"));
    result = rig.list(rig.precheck());
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Usage);
    // A file given through the setter is named alone; further down the same message adds the
    // setting or variable the name was read from.
    QCOMPARE(result.error->message(), QStringLiteral("No certificates can be read from \"/nonexistent/ca.pem\""));

    // A new client takes the file from the settings, and says where a file it cannot use came from.
    QVERIFY(rig.settings.write(rig.settings.userFile(), "ExtraCaCerts=/nonexistent/ca.pem\n"));
    // The message a new client's precheck ends with.
    auto errorOf = [&rig](HttpClient &client) {
        const auto result =
            Rig::outcome([&] { return client.getList(rig.precheck(), rig.service.baseUrl(), &rig.cancel); });
        // An empty string stands for success, so an unexpected success shows up as a plain
        // mismatch in QCOMPARE.
        return result.error ? result.error->message() : QString();
    };
    // rig.client has had its file set by hand, which would hide the one in the settings.
    HttpClient fromFile(Timing::fast());
    QCOMPARE(errorOf(fromFile),
             QStringLiteral("No certificates can be read from \"/nonexistent/ca.pem\" (ExtraCaCerts in %1)")
                 .arg(rig.settings.userFile()));
    // Another file, not a rewrite, which QSettings may miss within one time stamp.
    QVERIFY(QFile::remove(rig.settings.userFile()));
    // With the user's file gone the system's file counts. It names the right CA, so the next
    // client succeeds without a call to the setter.
    QVERIFY(rig.settings.write(rig.settings.systemFile(), "ExtraCaCerts=" SIM_CA_FILE "\n"));
    HttpClient trusting(Timing::fast());
    // Called without outcome(), so an Error would escape and fail the test. This is the first
    // request the service records.
    QCOMPARE(dataCount(trusting.getList(rig.precheck(), rig.service.baseUrl(), &rig.cancel)), 2);

    // The environment's file in place of the settings file's; the certificate names localhost too.
    rig.settings.setEnvironment("BRENNHOLT_EXTRA_CA_CERTS", "/nonexistent/env.pem");
    // The system's settings file still names the right CA, so the failure shows that the
    // environment goes first.
    HttpClient fromEnvironment(Timing::fast());
    QCOMPARE(errorOf(fromEnvironment),
             QStringLiteral("No certificates can be read from \"/nonexistent/env.pem\" (BRENNHOLT_EXTRA_CA_CERTS)"));
    rig.settings.setEnvironment("BRENNHOLT_EXTRA_CA_CERTS", SIM_CA_FILE);
    HttpClient fresh(Timing::fast());
    QCOMPARE(fresh.extraCaCertificatesFile(), QStringLiteral(SIM_CA_FILE));
    QUrl url = rig.precheck();
    QCOMPARE(dataCount(fresh.getList(url, rig.service.baseUrl(), &rig.cancel)), 2);
    // Address and base change host together, since a list has to lie on the service its base
    // names.
    url.setHost(QStringLiteral("localhost"));
    QUrl base = rig.service.baseUrl();
    base.setHost(QStringLiteral("localhost"));
    QCOMPARE(dataCount(fresh.getList(url, base, &rig.cancel)), 2);
    // One request by trusting and two by fresh; none of the refused attempts is among them.
    QCOMPARE(rig.service.requests().size(), 3);
}

// A certificate the client does not trust: the address, Qt's reasons, and
// how a private service's certificate comes to be trusted.
void TestHttpClient::tlsFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("extraCa"); // "file": the simulator's CA in the settings file; else none
    // QSslError codes, in the order in which the message lists them. tlsFailure() turns them back
    // into Qt's own texts, so the test follows the wording of the Qt in use.
    QTest::addColumn<QList<int>>("reasons");
    QTest::newRow("the service's CA unknown")
        << "" << ""
        << QList<int>{int(QSslError::UnableToGetLocalIssuerCertificate),
                      int(QSslError::UnableToVerifyFirstCertificate)};
    QTest::newRow("a certificate nobody trusts")
        << "untrusted" << "" << QList<int>{int(QSslError::SelfSignedCertificate)};
    // The added CA did not issue this self-signed certificate, so the reason stays the same. The
    // message then also names the CA file in use and its origin.
    QTest::newRow("a certificate nobody trusts, a CA added")
        << "untrusted" << "file" << QList<int>{int(QSslError::SelfSignedCertificate)};
}

void TestHttpClient::tlsFailure()
{
    QFETCH(QString, failure);
    QFETCH(QString, extraCa);
    QFETCH(QList<int>, reasons);
    Rig rig;
    if (!failure.isEmpty())
        rig.service.addFailure(ServiceFailure::parse(failure));
    if (!extraCa.isEmpty())
        QVERIFY(rig.settings.write(rig.settings.userFile(), "ExtraCaCerts=" SIM_CA_FILE "\n"));
    // rig.client already trusts the simulator's CA through the setter, so another client is made
    // here, after the settings file is in place.
    HttpClient client(Timing::fast());
    for (const bool image : {false, true}) {
        const auto result = Rig::outcome([&] {
            return image ? client.getImage(rig.image(), rig.service.baseUrl(), &rig.cancel)
                         : client.getList(rig.precheck(), rig.service.baseUrl(), &rig.cancel);
        });
        QVERIFY(result.error);
        QCOMPARE(result.error->kind(), ErrorKind::Transport);
        QStringList texts;
        for (const int reason : reasons)
            texts << QSslError(QSslError::SslError(reason)).errorString();
        // The port goes in first; the two-argument arg() then fills %2 and %3 in one pass, so a
        // percent sign in the joined texts is not taken for a place marker.
        QString expected = QStringLiteral("TLS connection to https://127.0.0.1:%1 failed: %2. BRENNHOLT_EXTRA_CA_CERTS "
                                          "or the setting ExtraCaCerts in %3 adds a trusted certificate (a PEM file of "
                                          "its CA) for a private service")
                               .arg(rig.service.port())
                               .arg(texts.join(QStringLiteral("; ")), ShownUserSettingsFile());
        if (!extraCa.isEmpty())
            expected += QStringLiteral(" (now \"%1\", from ExtraCaCerts in %2)")
                            .arg(QStringLiteral(SIM_CA_FILE), rig.settings.userFile());
        QCOMPARE(result.error->message(), expected);
    }
    QCOMPARE(rig.service.requests().size(), 0);
}

// Without a service configured, or with one that cannot be used, neither a
// search nor an install asks anything of anyone, and the window's hook that
// locks and clears it is never called.
void TestHttpClient::searchWithoutAServiceSendsNothing_data()
{
    QTest::addColumn<QByteArray>("file"); // the user's settings file
    QTest::addColumn<QString>("error");   // "SHOWN": the user's file as messages show it; "FILE": its path
    QTest::newRow("no service configured")
        << QByteArray()
        << "No update service is configured: set UpdateServiceBase in SHOWN or BRENNHOLT_UPDATE_SERVICE_BASE";
    QTest::newRow("plain http configured")
        << QByteArray("UpdateServiceBase=http://127.0.0.1:1/\n")
        << "Update service address \"http://127.0.0.1:1/\" is not an https address ending in \"/\" (from "
           "UpdateServiceBase in FILE)";
}

void TestHttpClient::searchWithoutAServiceSendsNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    // The .invalid domain is reserved and names no real host, so a default there counts as no
    // service. With a usable default the first row would search that service instead of failing.
    if (!QUrl(QStringLiteral(BRENNHOLT_DEFAULT_UPDATE_SERVICE_BASE)).host().endsWith(QLatin1String(".invalid")))
        QSKIP("this build names an update service of its own");
    Rig rig;
    if (!file.isEmpty())
        QVERIFY(rig.settings.write(rig.settings.userFile(), file));
    // The paths are known only once the rig exists, so the table holds the words SHOWN and FILE in
    // their place.
    error.replace(QLatin1String("SHOWN"), ShownUserSettingsFile())
        .replace(QLatin1String("FILE"), rig.settings.userFile());
    bool began = false;
    SearchHooks hooks;
    // Must not be called: the service's address is judged before the search counts as begun.
    hooks.began = [&began] { began = true; };
    const auto search = Rig::outcome([&] {
        SearchUpdates(rig.client, &rig.cancel, installableController(), false, nullptr, hooks);
        return QByteArray();
    });
    QVERIFY(search.error);
    QCOMPARE(search.error->message(), error);
    QCOMPARE(search.error->kind(), ErrorKind::Usage);
    QVERIFY(!began);

    // An install with a ready choice meets the same refusal, before it logs a line or asks for the
    // image.
    QStringList logged;
    const auto install = Rig::outcome([&] {
        return PrepareInstall(rig.client, &rig.cancel, installableController(),
                              InstallChoice(ImageKind::Firmware, QStringLiteral("images/firmware-5.24.bin")), false,
                              [&logged](const QString &line) { logged << line; })
            .image;
    });
    QVERIFY(install.error);
    QCOMPARE(install.error->message(), error);
    QCOMPARE(install.error->kind(), ErrorKind::Usage);
    QCOMPARE(logged, QStringList());
    QCOMPARE(rig.service.requests().size(), 0);
}

void TestHttpClient::cancellation_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("inBody"); // else as soon as the service has the request
    QTest::newRow("before the answer") << "slow:delay=600000" << false;
    QTest::newRow("amid the body") << "drip:delay=1000,count=16" << true;
}

void TestHttpClient::cancellation()
{
    QFETCH(QString, failure);
    QFETCH(bool, inBody);
    Rig rig;
    Timing timing = Timing::fast();
    // Raised so that the cancellation, and not the image deadline of Timing::fast(), ends the
    // dripped download.
    timing.httpImageDeadlineMs = 600000;
    rig.client.setTiming(timing);
    rig.service.addFailure(ServiceFailure::parse(failure));
    if (!inBody)
        connect(&rig.service, &UpdateService::requestReceived, &rig.cancel, &Cancellation::cancel);
    // Part of the body must have arrived, so a report of 0 bytes does not cancel yet. In the row
    // "before the answer" the callback does nothing.
    const auto result = rig.download(rig.image(), [&](qint64 received, qint64) {
        if (inBody && received > 0)
            rig.cancel.cancel();
    });
    QVERIFY(result.error);
    // A cancelled request has its own kind and carries ClosingMessage, not a transport error for
    // the dropped connection.
    QCOMPARE(result.error->kind(), ErrorKind::Cancelled);
    QCOMPARE(result.error->message(), ClosingMessage);
}

// The form that names no service holds a list or an image to the same rules,
// within the address's own folder.
void TestHttpClient::olderForm_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("error");
    QTest::newRow("image") << "" << true << "";
    QTest::newRow("list") << "" << false << "";
    QTest::newRow("image without a length, cut")
        << "cut" << true << "The image from 127.0.0.1 came without its length, so it cannot be known to be whole";
    QTest::newRow("image redirected to another host") << "redirect-host" << true << "Invalid image address";
    QTest::newRow("list redirected to another host") << "redirect-host" << false
                                                     << "Redirected away from the update service";
    QTest::newRow("404 is no image") << "404" << true << "Download failed (HTTP 404)";
}

void TestHttpClient::olderForm()
{
    QFETCH(QString, failure);
    QFETCH(bool, image);
    QFETCH(QString, error);
    Rig rig;
    if (!failure.isEmpty())
        rig.service.addFailure(ServiceFailure::parse(failure));
    const auto result = Rig::outcome([&] {
        // Through get() the demand for status 200 has to be passed for an image; the list goes
        // with the default rule.
        return image ? rig.client.get(rig.image(), &rig.cancel, {}, HttpClient::StatusRule::Require200)
                     : rig.client.get(rig.precheck(), &rig.cancel);
    });
    // QString() is null and the table's "" is empty, but QString compares the two as equal.
    QCOMPARE(result.error ? result.error->message() : QString(), error);
    if (error.isEmpty() && image)
        QCOMPARE(result.body, catalogueFile("images/firmware-5.24.bin"));
    else if (error.isEmpty())
        QCOMPARE(dataCount(result.body), 2);
    // One request in each row, as the redirects are refused before the hop.
    QCOMPARE(rig.service.requests().size(), 1);
}

void TestHttpClient::refusedConnection()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        // Without a port argument listen() lets the system pick a free one. The inner block
        // destroys the server, so nothing listens there when the client connects.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    HttpClient client(Timing::fast());
    try {
        client.get(QUrl(QStringLiteral("https://127.0.0.1:%1/updates/controller/").arg(port)), nullptr);
        QFAIL("a closed port answered");
    } catch (const Error &e) {
        QCOMPARE(e.kind(), ErrorKind::Transport);
        QCOMPARE(e.message(), QStringLiteral("Connection refused"));
    }
    // No answer came, so there is no HTTP status to keep.
    QCOMPARE(client.lastStatus(), 0);
}

// Rows with an item serve one update and an image of imageSize bytes. The limits on size need the
// image itself, hence downloaded is true there. For the bootloader 0x3000 + 0x10000 gives 0x13000.
// In the last row 0x20000 + 0xFE0001 would be 0x1000001, but the message says 0x1000002: chunks of
// 32 bytes leave a single last byte, and that goes out with a pad byte.
void TestHttpClient::preparedInstall_data()
{
    QTest::addColumn<QByteArray>("item");   // the one update offered, with fileURL "fw.bin"; empty: the built-in catalogue
    QTest::addColumn<int>("imageSize");     // of fw.bin
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("bare");         // the item's "size" and "sha256" taken away before the choice
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("downloaded");

    const QString mismatch = QStringLiteral("Image does not match the update list");
    // The object has no closing brace here: a row that uses it adds its own fields, or none, and
    // closes it.
    const QByteArray firmware =
        R"({"type": "firmware", "comment": "fw", "targetAppVersionMajor": 5, "targetAppVersionMinor": 24, "fileURL": "fw.bin")";
    QTest::newRow("the list's size and digest hold") << QByteArray() << 0 << "" << false << "" << true;
    // The image arrives intact, as the next row proves by comparing it; what is wrong is the
    // digest in the list.
    QTest::newRow("a wrong digest") << QByteArray() << 0 << "bad-hash:target=query" << false << mismatch << true;
    // Without "size" and "sha256" in the choice there is nothing to hold the image against, so it
    // is taken as downloaded.
    QTest::newRow("a wrong digest, not given") << QByteArray() << 0 << "bad-hash:target=query" << true << "" << true;
    QTest::newRow("a wrong size") << firmware + R"(, "size": 99})" << 100 << "" << false << mismatch << true;
    // The form of the digest is checked before the download, so the image is not requested.
    QTest::newRow("a malformed digest") << firmware + R"(, "sha256": "0123"})" << 100 << "" << false
                                        << "Value 'sha256' is not 64 hexadecimal digits" << false;
    QTest::newRow("a malformed size") << firmware + R"(, "size": "100"})" << 100 << "" << false
                                      << "Value 'size' is a string, not an integer" << false;
    // A bootloader's place is known before the controller is asked: up to the CRC words at 0x6500.
    QTest::newRow("bootloader too large for its place")
        << QByteArray(R"({"type": "bootloader", "comment": "bl", "fileURL": "fw.bin"})") << 0x10000 << "" << false
        << "Image too large for the bootloader's place: 65536 bytes from 0x3000 reach 0x13000, past the CRC words at "
           "0x6500"
        << true;
    // One byte more than fits between 0x20000 and the top of the 24-bit addresses.
    QTest::newRow("too large for the memory") << firmware + "}" << 0xFE0001 << "" << false
                                              << "Image too large for the controller's memory: 16646145 bytes from "
                                                 "0x20000 reach 0x1000002, past the end of its external memory at "
                                                 "0x1000000"
                                              << true;
}

void TestHttpClient::preparedInstall()
{
    QFETCH(QByteArray, item);
    QFETCH(int, imageSize);
    QFETCH(QString, failure);
    QFETCH(bool, bare);
    QFETCH(QString, error);
    QFETCH(bool, downloaded);

    Rig rig;
    Timing timing = Timing::fast();
    timing.httpImageDeadlineMs = 600000; // the large image is not about time
    rig.client.setTiming(timing);
    QTemporaryDir dir;
    QByteArray image = catalogueFile("images/firmware-5.24.bin");
    if (!item.isEmpty()) {
        image = QByteArray(imageSize, char(0x5A));
        // The precheck stays the built-in one; only the list of updates is reduced to the row's
        // single item.
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("precheck.json"), catalogueFile("precheck.json")},
            {QStringLiteral("updates.json"), "{\"data\": [" + item + "]}"},
            {QStringLiteral("fw.bin"), image}};
        for (const auto &[name, bytes] : files) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        rig.service.setCatalogue(dir.path());
    }
    if (!failure.isEmpty())
        rig.service.addFailure(ServiceFailure::parse(failure));
    // SearchUpdates finds the service through this variable and not through an argument. The
    // address is that of this row's service, so each row sets it anew.
    qputenv("BRENNHOLT_UPDATE_SERVICE_BASE", rig.service.baseUrl().toEncoded());
    // A failed QCOMPARE returns early, and the guard clears the variable even then. Otherwise a
    // later client of the settings would meet the address of a service that is gone.
    auto restore = qScopeGuard([] { qunsetenv("BRENNHOLT_UPDATE_SERVICE_BASE"); });

    const ControllerInfo controller = installableController();
    PreparedInstall prepared;
    const auto result = Rig::outcome([&] {
        const QList<OfferedUpdate> offered = SearchUpdates(rig.client, &rig.cancel, controller, false, nullptr);
        // value(0) of an empty list gives a default-constructed update, where operator[] would
        // need an element to exist.
        QJsonObject chosen = offered.value(0).item;
        if (bare) {
            chosen.remove(QStringLiteral("size"));
            chosen.remove(QStringLiteral("sha256"));
        }
        prepared = PrepareInstall(rig.client, &rig.cancel, controller, ChooseInstall(chosen), false, {});
        return prepared.image;
    });
    QCOMPARE(result.error ? result.error->message() : QString(), error);
    const auto requests = rig.service.requests();
    // The search makes two requests, the precheck and the list of updates; the image is the third.
    QCOMPARE(requests.size(), downloaded ? 3 : 2);
    QCOMPARE(requests.last().path.endsWith(QLatin1String(".bin")), downloaded);
    if (error.isEmpty()) {
        QCOMPARE(prepared.image, image);
        QCOMPARE(prepared.start, FirmwareStartHigh);
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"

#include "updateservice.h"

#include "link/error.h"
#include "link/wait.h"
#include "upgrade/httpclient.h"
#include "upgrade/updates.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>
#include <optional>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

const QString Uuid = QStringLiteral("4272656e6e686f6c7400000000000001");

// The client of a run against the simulator's update service on 127.0.0.1.
struct Rig {
    UpdateService service;
    HttpClient client{Timing::fast()};
    Cancellation cancel;

    Rig()
    {
        if (!service.listen())
            qFatal("update service: %s", qPrintable(service.errorString()));
        client.setExtraCaCertificatesFile(QStringLiteral(SIM_CA_FILE));
    }
    QUrl precheck() const { return UpdateQueryUrl(service.baseUrl(), PrecheckQuery(Uuid)); }
    QUrl image() const { return ImageUrl(service.baseUrl(), QStringLiteral("images/firmware-5.24.bin")); }

    // The answer, or the error it ended with.
    struct Result {
        QByteArray body;
        std::optional<Error> error;
    };
    Result get(const QUrl &url, HttpClient::StatusRule rule = HttpClient::StatusRule::Any)
    {
        try {
            return {client.get(url, &cancel, {}, rule), std::nullopt};
        } catch (const Error &e) {
            return {QByteArray(), e};
        }
    }
};

QByteArray catalogueFile(const char *name)
{
    QFile file(QStringLiteral(":/brennholt-sim/catalogue/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

int dataCount(const QByteArray &body)
{
    const QJsonValue answer = ParseAnswer(body);
    return answer.isObject() ? int(answer.toObject().value(QStringLiteral("data")).toArray().size()) : -1;
}

} // namespace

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
    void cancellationEndsTheWait();
    void refusedConnection();
};

void TestHttpClient::answers_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("image");     // else the precheck query
    QTest::addColumn<bool>("require200");
    QTest::addColumn<int>("status");     // of the answer taken
    QTest::addColumn<int>("items");      // in its "data"; -1: not JSON; -2: the image
    QTest::addColumn<QString>("error");  // "transport": the transport's own text
    QTest::addColumn<int>("requests");   // the service saw

    QTest::newRow("precheck") << "" << false << false << 200 << 2 << "" << 1;
    QTest::newRow("image") << "" << true << true << 200 << -2 << "" << 1;
    QTest::newRow("404 page is an answer") << "404" << false << false << 404 << -1 << "" << 1;
    QTest::newRow("500 page is an answer") << "500" << false << false << 500 << -1 << "" << 1;
    QTest::newRow("404 is no image") << "404" << true << true << 0 << 0 << "Download failed (HTTP 404)" << 1;
    QTest::newRow("500 is no image") << "500" << true << true << 0 << 0 << "Download failed (HTTP 500)" << 1;
    QTest::newRow("redirect to https followed") << "redirect-https" << true << true << 200 << -2 << "" << 2;
    QTest::newRow("redirect to http refused") << "redirect-http" << true << true << 0 << 0 << "transport" << 1;
    QTest::newRow("not JSON") << "not-json" << false << false << 200 << -1 << "" << 1;
    QTest::newRow("precheck with 1 item") << "precheck-count:count=1" << false << false << 200 << 1 << "" << 1;
    QTest::newRow("precheck with 3 items") << "precheck-count:count=3" << false << false << 200 << 3 << "" << 1;
    QTest::newRow("untrusted certificate") << "untrusted" << false << false << 0 << 0 << "transport" << 0;
}

void TestHttpClient::answers()
{
    QFETCH(QString, failure);
    QFETCH(bool, image);
    QFETCH(bool, require200);
    QFETCH(int, status);
    QFETCH(int, items);
    QFETCH(QString, error);
    QFETCH(int, requests);

    Rig rig;
    if (!failure.isEmpty())
        rig.service.addFailure(ServiceFailure::parse(failure));
    const auto result = rig.get(image ? rig.image() : rig.precheck(),
                                require200 ? HttpClient::StatusRule::Require200 : HttpClient::StatusRule::Any);
    QCOMPARE(rig.service.requests().size(), requests);
    if (error.isEmpty()) {
        QVERIFY2(!result.error, result.error ? qPrintable(result.error->message()) : "");
        QCOMPARE(rig.client.lastStatus(), status);
        if (items == -2)
            QCOMPARE(result.body, catalogueFile("images/firmware-5.24.bin"));
        else
            QCOMPARE(dataCount(result.body), items);
    } else {
        QVERIFY(result.error);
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

void TestHttpClient::timeOuts_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("answerMs");
    QTest::addColumn<QString>("error");
    // Each deadline is far from the delay it is set against, on either side.
    QTest::newRow("no answer in time") << "slow:delay=600000" << 300 << 10000 << "No answer from 127.0.0.1 (time-out)";
    QTest::newRow("answer stalls") << "stall:delay=600000" << 10000 << 300
                                   << "The answer from 127.0.0.1 stalled (time-out)";
    QTest::newRow("slow, within the time") << "slow:delay=100" << 20000 << 20000 << "";
    QTest::newRow("stall, within the time") << "stall:delay=100" << 20000 << 20000 << "";
}

void TestHttpClient::timeOuts()
{
    QFETCH(QString, failure);
    QFETCH(int, connectMs);
    QFETCH(int, answerMs);
    QFETCH(QString, error);
    Rig rig;
    Timing timing = Timing::fast();
    timing.httpConnectTimeoutMs = connectMs;
    timing.httpAnswerTimeoutMs = answerMs;
    rig.client.setTiming(timing);
    rig.service.addFailure(ServiceFailure::parse(failure));
    const auto result = rig.get(rig.precheck());
    if (error.isEmpty()) {
        QVERIFY(!result.error);
        QCOMPARE(dataCount(result.body), 2);
    } else {
        QVERIFY(result.error);
        QCOMPARE(result.error->kind(), ErrorKind::TimeOut);
        QCOMPARE(result.error->message(), error);
    }
}

void TestHttpClient::cookiesAndUserAgent()
{
    Rig rig;
    QVERIFY(!rig.get(rig.precheck()).error);
    QVERIFY(!rig.get(rig.image()).error);
    const auto requests = rig.service.requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests[0].header("cookie").contains("bh-session="));
    QCOMPARE(requests[1].header("cookie"), QByteArray("bh-session=1"));
    QVERIFY(QRegularExpression(QStringLiteral("^Brennholt/\\d+\\.\\d+\\.\\d+$")).match(HttpClient::userAgent()).hasMatch());
    for (const auto &r : requests)
        QCOMPARE(QString::fromLatin1(r.header("user-agent")), HttpClient::userAgent());
    // What the service read is what the query holds, the uuid and client included.
    QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("uuid")), Uuid);
    QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("client")), QStringLiteral("kalvex"));
}

void TestHttpClient::downloadProgress()
{
    Rig rig;
    QList<QPair<qint64, qint64>> seen;
    const QByteArray body = rig.client.get(rig.image(), &rig.cancel,
                                           [&](qint64 received, qint64 total) { seen.append({received, total}); });
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().first, body.size());
    QCOMPARE(seen.last().second, body.size());
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i].first >= seen[i - 1].first);
}

void TestHttpClient::trust()
{
    Rig rig;
    // The system's certificates alone do not know the simulator's CA.
    rig.client.setExtraCaCertificatesFile(QString());
    auto result = rig.get(rig.precheck());
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Transport);
    QCOMPARE(rig.service.requests().size(), 0);

    QUrl plain = rig.precheck();
    plain.setScheme(QStringLiteral("http"));
    result = rig.get(plain);
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Usage);
    QCOMPARE(rig.service.requests().size(), 0);

    rig.client.setExtraCaCertificatesFile(QStringLiteral("/nonexistent/ca.pem"));
    result = rig.get(rig.precheck());
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Usage);
    QCOMPARE(result.error->message(),
             QStringLiteral("No certificates can be read from \"/nonexistent/ca.pem\" (BRENNHOLT_EXTRA_CA_CERTS)"));

    // A new client takes the file from the environment; the certificate names localhost too.
    qputenv("BRENNHOLT_EXTRA_CA_CERTS", SIM_CA_FILE);
    auto restore = qScopeGuard([] { qunsetenv("BRENNHOLT_EXTRA_CA_CERTS"); });
    HttpClient fresh(Timing::fast());
    QCOMPARE(fresh.extraCaCertificatesFile(), QStringLiteral(SIM_CA_FILE));
    QUrl url = rig.precheck();
    QCOMPARE(dataCount(fresh.get(url, &rig.cancel)), 2);
    url.setHost(QStringLiteral("localhost"));
    QCOMPARE(dataCount(fresh.get(url, &rig.cancel)), 2);
}

void TestHttpClient::cancellationEndsTheWait()
{
    Rig rig;
    rig.service.addFailure(ServiceFailure::parse(QStringLiteral("slow:delay=600000")));
    QTimer::singleShot(100, &rig.cancel, &Cancellation::cancel);
    const auto result = rig.get(rig.precheck());
    QVERIFY(result.error);
    QCOMPARE(result.error->kind(), ErrorKind::Cancelled);
}

void TestHttpClient::refusedConnection()
{
    quint16 port = 0;
    {
        QTcpServer probe;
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
    QCOMPARE(client.lastStatus(), 0);
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"

#pragma once

#include "scheduler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class QTcpServer;

namespace brennholt::sim {

// One way for the update service to misbehave, and which requests it hits.
// Text form: "mode[:key=value,...]", for example "404:target=image",
// "slow:delay=3000" or "precheck-count:count=3". The redirects hit requests
// below updates/controller/ only; where they lead is served, never
// redirected again.
struct ServiceFailure {
    enum class Mode {
        NotFound,        // 404 with an HTML page
        ServerError,     // 500 with an HTML page
        RedirectHttps,   // 302 to the same request below updates/controller/moved/ over https
        RedirectHttp,    // 302 to the same request over plain http (nothing listens there)
        RedirectHost,    // 302 as redirect-https, but to another name of this server (localhost)
        RedirectOutside, // 302 to the same request below /moved/, outside updates/controller/
        Slow,            // nothing at all for delay ms, then the answer
        Stall,           // the head and half the body, then nothing for delay ms, then the rest
        Drip,            // the head, then count bytes of the body every delay ms
        Cut,             // no Content-Length: half the body, then the connection closes
        GzipCut,         // gzip-encoded, the stream cut halfway (Content-Length counts what is sent)
        GzipBad,         // said to be gzip-encoded, but no decoder can read it
        Chunked,         // the whole body in chunks (Transfer-Encoding: chunked), no Content-Length
        ChunkedCut,      // chunked, half the body, then the connection closes without the last chunk
        BadHash,         // the update lists give every image a wrong "sha256"
        Untrusted,       // every connection presents a certificate no client trusts
        NotJson,         // 200 with an HTML page in place of the JSON
        PrecheckCount,   // the precheck answer holds count items
    };
    enum class Target {
        Any,
        Precheck, // the query with the precheck's reference values
        Query,    // any other update query
        Image,    // a file of the catalogue
    };

    Mode mode = Mode::NotFound;
    Target target = Target::Any;
    int delayMs = 3000;
    int count = 1; // precheck-count: items; drip: bytes a piece

    static QString modeName(Mode mode);
    static QList<Mode> allModes();
    // Throws brennholt::Error naming what is wrong.
    static ServiceFailure parse(const QString &text);
    QString toString() const;
    bool operator==(const ServiceFailure &o) const { return toString() == o.toString(); }
};

// The update service over HTTPS, for tests and the demo: answers the update
// query from a catalogue and serves its images.
//
// The catalogue is a directory (built in: :/brennholt-sim/catalogue):
//   precheck.json  the answer to the precheck (the reference controller's query)
//   updates.json   {"data": [...]}, the answer to every other query; an item
//                  with "bootloaderCRCs" (a list of CRC texts) is listed only
//                  for a controller that reports one of them
//   any file       served below updates/controller/ ("fileURL" names it)
// A query must carry client=kalvex, else 400. An item whose "fileURL" names a
// file of the catalogue is answered with that file's "size" and "sha256",
// read at answer time, unless the item gives them itself.
class UpdateService : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;  // as the request line names it
        QString path;       // decoded
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
        QByteArray header(const QByteArray &name) const;
    };

    explicit UpdateService(QObject *parent = nullptr);
    ~UpdateService() override;

    // Empty: the built-in catalogue. Throws brennholt::Error when the
    // directory lacks precheck.json or updates.json.
    void setCatalogue(const QString &dir);
    QString catalogue() const { return m_catalogue; }

    // Loopback only: the service is for tests and the demo.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QString errorString() const { return m_error; }
    // https://127.0.0.1:<port>/
    QUrl baseUrl() const;

    void addFailure(const ServiceFailure &failure);
    void clearFailures() { m_failures.clear(); }
    QList<ServiceFailure> failures() const { return m_failures; }

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    class Server;
    struct Answer {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    void onConnection(qintptr descriptor);
    void onReadable(QSslSocket *socket);
    void handle(QSslSocket *socket, const QByteArray &head);
    Answer answer(const Request &request, ServiceFailure::Target kind);
    Answer queryAnswer(const Request &request, ServiceFailure::Target kind);
    Answer fileAnswer(const QString &relativePath);
    std::optional<QByteArray> catalogueFile(const QString &relativePath) const;
    QByteArray redirectLocation(const Request &request, ServiceFailure::Target kind) const;
    void send(QSslSocket *socket, const Answer &answer, const Request &request);
    ServiceFailure::Target kindOf(const Request &request) const;
    const ServiceFailure *failureFor(ServiceFailure::Target kind, ServiceFailure::Mode mode) const;
    bool hasFailure(ServiceFailure::Mode mode) const;
    // fire after ms, unless context is gone by then.
    void later(int ms, QObject *context, std::function<void()> fire);
    // The body from sent on, a piece each delayMs, then the end of the connection.
    void dripBody(QSslSocket *socket, const QByteArray &body, qsizetype sent, qsizetype piece, int delayMs);

    std::shared_ptr<Scheduler> m_scheduler = Scheduler::forThisThread();
    Server *m_server;
    QString m_catalogue;
    QString m_error;
    QList<ServiceFailure> m_failures;
    QList<Request> m_requests;
    int m_sessions = 0;
};

} // namespace brennholt::sim

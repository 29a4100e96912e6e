#pragma once

#include "link/timing.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace brennholt {

class Cancellation;

// The one HTTPS client of a run, shared by the update search and the image
// download: cookies kept in memory for the run, every redirect held to the
// update service, a fixed User-Agent, certificates validated by Qt's rules
// (plus the certificates of the setting ExtraCaCerts).
class HttpClient : public QObject {
    Q_OBJECT

public:
    // No list or image comes near this; a larger answer is refused, not buffered.
    static constexpr qint64 MaxAnswerSize = 16 * 1024 * 1024;

    // For get(): the rules of a list or of an image.
    enum class StatusRule {
        Any,        // a list's (getList): the body is the answer, whatever the status
        Require200, // an image's (getImage): any other final status is "Download failed (HTTP %d)"
    };
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit HttpClient(const Timing &timing, QObject *parent = nullptr);
    ~HttpClient() override;

    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }

    // A PEM file whose certificates are trusted besides the system's; empty:
    // none. Starts as the setting ExtraCaCerts (BRENNHOLT_EXTRA_CA_CERTS, the
    // settings files); origin names where a file came from in messages.
    // Read at the next request.
    void setExtraCaCertificatesFile(const QString &path, const QString &origin = {});
    // The certificates of such a file, read as a request reads them: a
    // regular file of a sane size holding at least one PEM certificate.
    // Throws a usage Error naming origin otherwise.
    static QList<QSslCertificate> ReadExtraCaCertificates(const QString &path, const QString &origin = {});
    QString extraCaCertificatesFile() const { return m_extraCaFile; }

    // Every request is a GET that looks synchronous to the caller: it waits,
    // user input flowing (a front end locks what must not run meanwhile),
    // until the whole answer is in. Up to httpConnectTimeoutMs for the answer
    // to start, up to httpAnswerTimeoutMs between two of its pieces, and the
    // request's deadline for all of it, its redirects included. Throws Error:
    // the transport's text, a failed decoding included (Transport), a
    // time-out (TimeOut), the cancellation (Cancelled, ClosingMessage), an
    // address other than https (Usage), a failed TLS handshake (Transport:
    // "TLS connection to https://host:port failed: " Qt's reasons for the
    // peer, and how to trust a private service), and the messages below.

    // An update list from the service at base, its address as UpdateQueryUrl
    // makes it: the body is the answer whatever the status, an error page
    // too (it fails the JSON checks), and may come compressed. Each redirect
    // must keep the service's scheme, host and port and lead at or below its
    // updates/controller/, else "Redirected away from the update service" and
    // it is not followed. Deadline: httpListDeadlineMs.
    QByteArray getList(const QUrl &url, const QUrl &base, const Cancellation *cancel);

    // An image from the service at base, its address as ImageUrl makes it.
    // Only a 200 answer is taken ("Download failed (HTTP %d)"), asked for and
    // sent unencoded, and known to be whole: the body matched its
    // Content-Length or ended with the last chunk (or HTTP/2's end of
    // stream); one that ends where the connection closes may have been cut
    // anywhere. Each redirect must be an image address of the service by
    // ImageUrl's rule, else "Invalid image address" and it is not followed.
    // Deadline: httpImageDeadlineMs.
    QByteArray getImage(const QUrl &url, const QUrl &base, const Cancellation *cancel, const Progress &progress = {});

    // The same for a caller that names no service: a list (Any) or an image
    // (Require200), the address's own folder standing for the service's
    // updates/controller/.
    QByteArray get(const QUrl &url, const Cancellation *cancel, const Progress &progress = {},
                   StatusRule rule = StatusRule::Any);

    // The final HTTP status of the last answer; 0 when none came.
    int lastStatus() const { return m_lastStatus; }

    QNetworkAccessManager *manager() const { return m_manager; }

    static QString userAgent();

private:
    QSslConfiguration sslConfiguration();
    QByteArray fetch(const QUrl &url, const QUrl &folder, bool image, const Cancellation *cancel,
                     const Progress &progress);

    Timing m_timing;
    QNetworkAccessManager *m_manager;
    QString m_extraCaFile;
    QString m_extraCaOrigin;
    std::optional<QSslConfiguration> m_ssl;
    int m_lastStatus = 0;
};

} // namespace brennholt

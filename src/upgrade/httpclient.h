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
// download: cookies kept in memory for the run, redirects followed but never
// from https to http, a fixed User-Agent, certificates validated by Qt's
// rules (plus the certificates of BRENNHOLT_EXTRA_CA_CERTS).
class HttpClient : public QObject {
    Q_OBJECT

public:
    // No list or image comes near this; a larger answer is refused, not buffered.
    static constexpr qint64 MaxAnswerSize = 16 * 1024 * 1024;

    enum class StatusRule {
        Any,        // the body is the answer, whatever the status (an error page fails its own checks)
        Require200, // any other final status: "Download failed (HTTP %d)"
    };
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit HttpClient(const Timing &timing, QObject *parent = nullptr);
    ~HttpClient() override;

    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }

    // A PEM file whose certificates are trusted besides the system's; empty:
    // none. Starts as BRENNHOLT_EXTRA_CA_CERTS. Read at the next request.
    void setExtraCaCertificatesFile(const QString &path);
    QString extraCaCertificatesFile() const { return m_extraCaFile; }

    // GET, looking synchronous to the caller: waits with user input held back
    // until the whole answer is in. Up to httpConnectTimeoutMs for the answer
    // to start, then up to httpAnswerTimeoutMs between two of its pieces.
    // Throws Error: the transport's text (Transport), a time-out (TimeOut),
    // the cancellation (Cancelled), "Download failed (HTTP %d)" (Require200),
    // an address other than https (Usage).
    QByteArray get(const QUrl &url, const Cancellation *cancel, const Progress &progress = {},
                   StatusRule rule = StatusRule::Any);

    // The final HTTP status of the last answer; 0 when none came.
    int lastStatus() const { return m_lastStatus; }

    QNetworkAccessManager *manager() const { return m_manager; }

    static QString userAgent();

private:
    QSslConfiguration sslConfiguration();

    Timing m_timing;
    QNetworkAccessManager *m_manager;
    QString m_extraCaFile;
    std::optional<QSslConfiguration> m_ssl;
    int m_lastStatus = 0;
};

} // namespace brennholt

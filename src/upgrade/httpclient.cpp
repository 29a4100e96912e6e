#include "httpclient.h"

#include "link/error.h"
#include "link/wait.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <memory>

namespace brennholt {

namespace {

// The server answered, with a status Qt counts as an error (4xx, 5xx).
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect();
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

} // namespace

HttpClient::HttpClient(const Timing &timing, QObject *parent)
    : QObject(parent), m_timing(timing), m_manager(new QNetworkAccessManager(this)),
      m_extraCaFile(qEnvironmentVariable("BRENNHOLT_EXTRA_CA_CERTS"))
{
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QString HttpClient::userAgent()
{
    return QStringLiteral("Brennholt/" BRENNHOLT_VERSION);
}

void HttpClient::setExtraCaCertificatesFile(const QString &path)
{
    m_extraCaFile = path;
    m_ssl.reset();
}

QSslConfiguration HttpClient::sslConfiguration()
{
    if (m_ssl)
        return *m_ssl;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!m_extraCaFile.isEmpty()) {
        QFile file(m_extraCaFile);
        const QList<QSslCertificate> extra =
            file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.readAll(), QSsl::Pem) : QList<QSslCertificate>();
        if (extra.isEmpty())
            throw Error(QStringLiteral("No certificates can be read from \"%1\" (BRENNHOLT_EXTRA_CA_CERTS)").arg(m_extraCaFile),
                        ErrorKind::Usage);
        // Naming CA certificates ends the loading of the system's on demand,
        // so they are named too.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_ssl = config;
    return config;
}

QByteArray HttpClient::get(const QUrl &url, const Cancellation *cancel, const Progress &progress, StatusRule rule)
{
    m_lastStatus = 0;
    // Nothing of the upgrade travels unencrypted or unauthenticated.
    if (url.scheme() != QLatin1String("https"))
        throw Error(QStringLiteral("Not an https address: %1").arg(url.toString(QUrl::RemoveUserInfo)), ErrorKind::Usage);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(sslConfiguration());

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_manager->get(request));
    bool activity = false;
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&activity] { activity = true; });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, this, [&activity] { activity = true; });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, this,
                     [&, r = reply.get()](qint64 received, qint64 total) {
                         activity = true;
                         if (received > MaxAnswerSize || total > MaxAnswerSize) {
                             tooLarge = true;
                             r->abort();
                             return;
                         }
                         if (progress)
                             progress(received, total);
                     });

    Wait wait(cancel, true);
    wait.wakeOn(reply.get(), &QNetworkReply::finished)
        .wakeOn(reply.get(), &QNetworkReply::metaDataChanged)
        .wakeOn(reply.get(), &QNetworkReply::readyRead)
        .wakeOn(reply.get(), &QNetworkReply::downloadProgress);
    bool started = false;
    while (!reply->isFinished()) {
        activity = false;
        const WaitResult result = wait.until([&] { return reply->isFinished() || activity; },
                                             started ? m_timing.httpAnswerTimeoutMs : m_timing.httpConnectTimeoutMs);
        if (result == WaitResult::Cancelled)
            throw Error(ClosingMessage, ErrorKind::Cancelled);
        if (result == WaitResult::TimedOut) {
            throw Error(started ? QStringLiteral("The answer from %1 stalled (time-out)").arg(url.host())
                                : QStringLiteral("No answer from %1 (time-out)").arg(url.host()),
                        ErrorKind::TimeOut);
        }
        started = started || activity;
    }

    if (tooLarge)
        throw Error(QStringLiteral("The answer from %1 is too large").arg(url.host()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !(status.isValid() && isHttpStatusError(reply->error())))
        throw Error(reply->errorString(), ErrorKind::Transport);
    m_lastStatus = status.toInt();
    if (rule == StatusRule::Require200 && m_lastStatus != 200)
        throw Error(QStringLiteral("Download failed (HTTP %1)").arg(m_lastStatus));
    return reply->readAll();
}

} // namespace brennholt

/*
 * Downloads an https address into memory and reports failures as Error. The public getters differ
 * in the folder that redirects must stay within and in whether the strict image rules apply; fetch
 * does the work for all of them. It sends the request, lets signal handlers judge redirects and
 * size while it waits, and then goes through the possible failures in a fixed order before it
 * hands out the body. The TLS configuration is built at the first fetch and kept until another CA
 * file is set.
 */
#include "httpclient.h"

#include "updates.h"

#include "link/error.h"
#include "link/readfile.h"
#include "link/settings.h"
#include "link/wait.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <memory>

namespace brennholt {

namespace {

constexpr qint64 MaxCaFileSize = 4 << 20;

// The error Qt reports for a final status of 400 or above. Should a Qt map
// a status otherwise, that answer fails as a transport error: still a
// failure, only less plainly worded.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    // Statuses without a case of their own go by range: 502 becomes UnknownServerError, 429
    // UnknownContentError.
    default: return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// Whether the reply's error says no more than its status. A transport fault
// or a failed decoding is reported first, in place of the status's error,
// and so is told apart here.
bool isOnlyStatusError(const QNetworkReply &reply, int status)
{
    // The status is tested first because errorOfStatus has an answer for every number: it would
    // map even 200 to UnknownContentError.
    return status >= 400 && reply.error() == errorOfStatus(status);
}

// What a failed handshake tells the user: whom, why, and how a private
// service's certificate comes to be trusted.
UserText tlsFailureMessage(const QUrl &url, const QStringList &reasons, const QString &extraCaFile,
                           const QString &extraCaOrigin)
{
    // Reduced to scheme, host and port, so that a user name or password in the address does not
    // end up in the message.
    const QString address =
        url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    UserText text = Text(QT_TRANSLATE_NOOP("core", "TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a "
                                                   "trusted certificate (a PEM file of its CA) for a private service"),
                         address, reasons.join(QStringLiteral("; ")), ExtraCaCertsSetting.environment,
                         ExtraCaCertsSetting.key, ShownUserSettingsFile());
    if (!extraCaFile.isEmpty() && extraCaOrigin.isEmpty())
        text.pattern = QT_TRANSLATE_NOOP("core", "TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a "
                                                 "trusted certificate (a PEM file of its CA) for a private service "
                                                 "(now \"%6\")");
    else if (!extraCaFile.isEmpty())
        text.pattern = QT_TRANSLATE_NOOP("core", "TLS connection to %1 failed: %2. %3 or the setting %4 in %5 adds a "
                                                 "trusted certificate (a PEM file of its CA) for a private service "
                                                 "(now \"%6\", from %7)");
    // Appended in every case, as %6 and %7. The pattern chosen above refers to them only when a
    // file, or a file and its origin, is set.
    text.values << extraCaFile << extraCaOrigin;
    return text;
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        // Disconnecting comes first because abort() emits finished and the handlers refer to
        // locals of fetch. Those declared after the reply are already gone when it is destroyed on
        // the way out.
        reply->disconnect();
        if (!reply->isFinished())
            reply->abort();
        // Deferred to the event loop, as Qt asks for replies, since one may still be in the middle
        // of delivering a signal.
        reply->deleteLater();
    }
};

} // namespace

HttpClient::HttpClient(const Timing &timing, QObject *parent)
    : QObject(parent), m_timing(timing), m_manager(new QNetworkAccessManager(this))
{
    // Only the path and its origin are taken here. The file itself is opened by the first fetch,
    // so a bad one does not make construction fail.
    const SettingValue extraCa = ReadSetting(ExtraCaCertsSetting);
    m_extraCaFile = extraCa.value;
    m_extraCaOrigin = extraCa.origin;
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
    // A default for the manager; fetch sets a stricter policy on each of its requests.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

QString HttpClient::userAgent()
{
    return QStringLiteral("Brennholt/" BRENNHOLT_VERSION);
}

void HttpClient::setExtraCaCertificatesFile(const QString &path, const QString &origin)
{
    m_extraCaFile = path;
    m_extraCaOrigin = origin;
    // Drops the cached configuration, so that the next fetch reads the new file.
    m_ssl.reset();
}

QList<QSslCertificate> HttpClient::ReadExtraCaCertificates(const QString &path, const QString &origin)
{
    // A system's whole bundle is a few hundred KiB; a FIFO or a device is never waited on.
    const FileRead file = ReadRegularFile(path, MaxCaFileSize);
    const QList<QSslCertificate> extra =
        file.ok() ? QSslCertificate::fromData(file.bytes, QSsl::Pem) : QList<QSslCertificate>();
    // An unreadable file and one without a single PEM certificate both end here, so callers never
    // get an empty list.
    if (extra.isEmpty()) {
        // The window shows this in its own language, with the setting's origin.
        const bool unreadable = !file.ok() && file.state != FileReadState::Missing;
        // A missing file and one without certificates are named by path; for other read failures
        // the reader's own error text says more.
        UserText text = unreadable ? Text(QT_TRANSLATE_NOOP("core", "No certificates can be read: %1"), file.error)
                                   : Text(QT_TRANSLATE_NOOP("core", "No certificates can be read from \"%1\""), path);
        if (!origin.isEmpty()) {
            text.pattern = unreadable ? QT_TRANSLATE_NOOP("core", "No certificates can be read: %1 (%2)")
                                      : QT_TRANSLATE_NOOP("core", "No certificates can be read from \"%1\" (%2)");
            text.values << origin;
        }
        throw Error(text, ErrorKind::Usage);
    }
    return extra;
}

QSslConfiguration HttpClient::sslConfiguration()
{
    // The cache is filled only at the end. If reading the CA file throws, nothing is kept and the
    // next fetch tries the file again.
    if (m_ssl)
        return *m_ssl;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!m_extraCaFile.isEmpty()) {
        const QList<QSslCertificate> extra = ReadExtraCaCertificates(m_extraCaFile, m_extraCaOrigin);
        // Naming CA certificates ends the loading of the system's on demand,
        // so they are named too.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_ssl = config;
    return config;
}

QByteArray HttpClient::getList(const QUrl &url, const QUrl &base, const Cancellation *cancel)
{
    return fetch(url, UpdatesFolder(base), false, cancel, {});
}

QByteArray HttpClient::getImage(const QUrl &url, const QUrl &base, const Cancellation *cancel, const Progress &progress)
{
    return fetch(url, UpdatesFolder(base), true, cancel, progress);
}

QByteArray HttpClient::get(const QUrl &url, const Cancellation *cancel, const Progress &progress, StatusRule rule)
{
    // With no service base given, redirects are held to the folder of the address itself: for a
    // path /a/b.json that is /a/.
    const QUrl folder = url.adjusted(QUrl::RemoveFilename | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Requiring status 200 turns on the whole set of image rules: the image deadline, no content
    // encoding and the check that the body is complete.
    return fetch(url, folder, rule == StatusRule::Require200, cancel, progress);
}

QByteArray HttpClient::fetch(const QUrl &url, const QUrl &folder, bool image, const Cancellation *cancel,
                             const Progress &progress)
{
    // Stays 0 when the fetch fails before a usable answer. It is set below before the check for
    // 200, so a caller can still read the status of a refused download.
    m_lastStatus = 0;
    // Nothing of the upgrade travels unencrypted or unauthenticated.
    if (url.scheme() != QLatin1String("https"))
        throw Error(QStringLiteral("Not an https address: %1").arg(url.toString(QUrl::RemoveUserInfo)), ErrorKind::Usage);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // Each hop is judged before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Decoded by Qt, an image cut mid-stream would look whole; so it comes as it is.
    if (image)
        request.setRawHeader("Accept-Encoding", "identity");
    // This may throw over the extra CA file, and does so before anything is sent.
    request.setSslConfiguration(sslConfiguration());

    // Owns the reply through every throw below: leaving the function aborts a transfer that is
    // still running.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_manager->get(request));
    bool activity = false;
    bool tooLarge = false;
    bool refusedHop = false;
    QStringList tlsReasons;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&activity] { activity = true; });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, this, [&activity] { activity = true; });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, this,
                     [&, r = reply.get()](qint64 received, qint64 total) {
                         activity = true;
                         // The announced total stops an oversized answer early. It is -1 when the
                         // server gives no length, and then the count of received bytes sets the
                         // limit.
                         if (received > MaxAnswerSize || total > MaxAnswerSize) {
                             tooLarge = true;
                             r->abort();
                             return;
                         }
                         if (progress)
                             progress(received, total);
                     });
    // The errors are only collected, not ignored, so the handshake still fails. Several
    // certificates of a chain can raise the same text, which is kept once.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, this, [&tlsReasons](const QList<QSslError> &errors) {
        for (const QSslError &error : errors) {
            if (!tlsReasons.contains(error.errorString()))
                tlsReasons << error.errorString();
        }
    });
    // Under the user-verified policy Qt follows a redirect only after redirectAllowed is emitted;
    // without it the reply stays where it is.
    QObject::connect(reply.get(), &QNetworkReply::redirected, this, [&, r = reply.get()](const QUrl &to) {
        activity = true;
        // Refused: the wait ends, and the reply is aborted before anything is asked of the hop.
        if (PathOnService(folder, to, !image))
            emit r->redirectAllowed();
        else
            refusedHop = true;
    });

    // User input flows: the window manager's close request counts as such.
    Wait wait(cancel, false);
    // The wait's condition reads flags that the handlers above set, so it has to wake on the
    // signals that change them.
    wait.wakeOn(reply.get(), &QNetworkReply::finished)
        .wakeOn(reply.get(), &QNetworkReply::metaDataChanged)
        .wakeOn(reply.get(), &QNetworkReply::readyRead)
        .wakeOn(reply.get(), &QNetworkReply::downloadProgress)
        .wakeOn(reply.get(), &QNetworkReply::redirected);
    // Two limits run together: this deadline covers the whole transfer, while the gap in the loop
    // bounds the silence between two signs of life.
    const QDeadlineTimer deadline(image ? m_timing.httpImageDeadlineMs : m_timing.httpListDeadlineMs);
    bool started = false;
    while (!reply->isFinished() && !refusedHop) {
        activity = false;
        const int gap = started ? m_timing.httpAnswerTimeoutMs : m_timing.httpConnectTimeoutMs;
        // The shorter limit wins. With a gap of 30000 ms and 5000 ms until the deadline, left is
        // 5000. A deadline set to forever is handled apart because its remainingTime() is -1,
        // which qMin would pick.
        const int left = deadline.isForever() ? gap : int(qMin(deadline.remainingTime(), qint64(gap)));
        const WaitResult result = wait.until([&] { return reply->isFinished() || refusedHop || activity; }, left);
        if (result == WaitResult::Cancelled)
            throw Error(ClosingMessage, ErrorKind::Cancelled);
        if (result == WaitResult::TimedOut) {
            // left below gap means that the overall deadline cut this wait short, so the transfer
            // as a whole was too slow rather than silent.
            if (left < gap)
                throw Error(Text(QT_TRANSLATE_NOOP("core", "The answer from %1 took too long (time-out)"), url.host()),
                            ErrorKind::TimeOut);
            throw Error(started ? Text(QT_TRANSLATE_NOOP("core", "The answer from %1 stalled (time-out)"), url.host())
                                : Text(QT_TRANSLATE_NOOP("core", "No answer from %1 (time-out)"), url.host()),
                        ErrorKind::TimeOut);
        }
        // Once set it stays set: the first sign of life switches from the connect time-out to the
        // answer time-out, and from "No answer" to "stalled".
        started = started || activity;
    }

    if (refusedHop)
        throw Error(image ? InvalidImageAddressMessage
                          : QStringLiteral(QT_TRANSLATE_NOOP("core", "Redirected away from the update service")));
    // Checked before the reply's error, because the abort in the progress handler leaves a
    // cancelled error there that would hide the real reason.
    if (tooLarge)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "The answer from %1 is too large"), url.host()));
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        // A handshake can fail without a certificate error, for instance when no common protocol
        // is found; then Qt's own text is the reason.
        if (tlsReasons.isEmpty())
            tlsReasons << reply->errorString();
        throw Error(tlsFailureMessage(reply->url(), tlsReasons, m_extraCaFile, m_extraCaOrigin), ErrorKind::Transport);
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An error that merely mirrors the status passes. A list answered with 404 is therefore
    // returned with its body, and the caller has to look at the status.
    if (reply->error() != QNetworkReply::NoError && !isOnlyStatusError(*reply, status))
        throw Error(reply->errorString(), ErrorKind::Transport);
    m_lastStatus = status;
    if (image && status != 200)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Download failed (HTTP %1)"), status));
    const QByteArray body = reply->readAll();
    if (image) {
        // The request asked for identity, so any other encoding means that the bytes are not the
        // image itself.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity")
            throw Error(Text(QT_TRANSLATE_NOOP("core", "The image from %1 came encoded (%2), which was not asked for"), url.host(),
                             QString::fromLatin1(encoding)));
        // HTTP/2 ends each stream explicitly, and Qt fails a chunked body cut
        // short of its last chunk. Otherwise only the length marks the end: a
        // body that ends where the connection closes may have been cut anywhere.
        const bool ended = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool() ||
                           reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
        const QByteArray length = reply->rawHeader("Content-Length").trimmed();
        if (!ended && length.isEmpty())
            throw Error(Text(QT_TRANSLATE_NOOP("core", "The image from %1 came without its length, so it cannot be known to be whole"),
                             url.host()));
        // A length of 1000 with a body of 600 bytes ends here. Text that is no number converts to
        // 0 and so fails for any body that is not empty.
        if (!ended && length.toLongLong() != body.size())
            throw Error(Text(QT_TRANSLATE_NOOP("core", "The image from %1 was cut off"), url.host()));
    }
    return body;
}

} // namespace brennholt

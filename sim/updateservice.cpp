#include "updateservice.h"

#include "failure.h"

#include "link/error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <memory>

namespace brennholt::sim {

namespace {

using Mode = ServiceFailure::Mode;
using Target = ServiceFailure::Target;

// parse() and toString() both go through this table, so these texts are the syntax of a failure,
// and allModes() lists just what stands here. A mode without a row cannot be asked for by text.
const NameTable<Mode> ModeNames{
    {Mode::NotFound, "404"},
    {Mode::ServerError, "500"},
    {Mode::RedirectHttps, "redirect-https"},
    {Mode::RedirectHttp, "redirect-http"},
    {Mode::RedirectHost, "redirect-host"},
    {Mode::RedirectOutside, "redirect-outside"},
    {Mode::Slow, "slow"},
    {Mode::Stall, "stall"},
    {Mode::Drip, "drip"},
    {Mode::Cut, "cut"},
    {Mode::GzipCut, "gzip-cut"},
    {Mode::GzipBad, "gzip-bad"},
    {Mode::Chunked, "chunked"},
    {Mode::ChunkedCut, "chunked-cut"},
    {Mode::BadHash, "bad-hash"},
    {Mode::Untrusted, "untrusted"},
    {Mode::NotJson, "not-json"},
    {Mode::PrecheckCount, "precheck-count"},
};

// parse() lower-cases the value before looking it up, so names here must be lower case.
const NameTable<Target> TargetNames{
    {Target::Any, "any"},
    {Target::Precheck, "precheck"},
    {Target::Query, "query"},
    {Target::Image, "image"},
};

// The leading colon marks a Qt resource; catalogueFile() goes by it to tell the built-in catalogue
// from a folder on disk.
const QString BuiltinCatalogue = QStringLiteral(":/brennholt-sim/catalogue");
const QString UpdatesPath = QStringLiteral("/updates/controller/");
// Where the redirects lead, inside the folder and outside it; what is asked
// there is served, never redirected again.
const QString MovedInside = QStringLiteral("/updates/controller/moved/");
const QString MovedOutside = QStringLiteral("/moved/");
constexpr int MaxHeadSize = 16 * 1024;
constexpr int ChunkSize = 1000;

// The path a request names once a redirect's detour is taken off; moved
// tells whether it took one.
QString servedPath(const QString &path, bool *moved)
{
    *moved = true;
    if (path.startsWith(MovedInside))
        return UpdatesPath + path.mid(MovedInside.size());
    // Cuts one character less than the prefix, which keeps the slash: /moved/updates/controller/
    // becomes /updates/controller/.
    if (path.startsWith(MovedOutside))
        return path.mid(MovedOutside.size() - 1);
    *moved = false;
    return path;
}

// The CRC-32 a gzip trailer needs, bit by bit in reflected form. The mask is all ones when the
// lowest bit is set and zero otherwise, which saves a branch. Without the start value and the
// final inversion, decompressors would reject the stream.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// The data as a gzip stream: qCompress's deflate data between a minimal
// gzip header and the CRC-32 and length trailer.
QByteArray gzip(const QByteArray &data)
{
    const QByteArray zlib = qCompress(data);
    // qCompress: a 4-byte length, a 2-byte zlib header, the deflate data, a 4-byte Adler-32.
    QByteArray out = QByteArray::fromHex("1f8b08000000000000ff");
    out += zlib.mid(6, zlib.size() - 10);
    // Both trailer values go out lowest byte first: 0x01020304 is written as 04 03 02 01.
    for (const quint32 value : {crc32(data), quint32(data.size())})
        for (int i = 0; i < 4; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// The size is in hexadecimal, so 1000 bytes start with 3e8. Empty data gives 0 and two line ends,
// which is the chunk that closes a body.
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

QByteArray htmlPage(int status, const char *reason)
{
    return QStringLiteral("<html><head><title>%1 %2</title></head><body><h1>%2</h1></body></html>\n")
        .arg(status)
        .arg(QLatin1String(reason))
        .toUtf8();
}

QSslCertificate certificate(const QString &name)
{
    QFile file(QStringLiteral(":/brennholt-sim/tls/%1.pem").arg(name));
    file.open(QIODevice::ReadOnly);
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

QSslKey privateKey(const QString &name)
{
    QFile file(QStringLiteral(":/brennholt-sim/tls/%1.key").arg(name));
    file.open(QIODevice::ReadOnly);
    return QSslKey(file.readAll(), QSsl::Rsa, QSsl::Pem);
}

// A Host header fit to be sent back in a Location; anything else gives way to the address itself.
QByteArray redirectHost(const QByteArray &host, quint16 port)
{
    const bool plain = !host.isEmpty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
               c == '-';
    });
    return plain ? host : "127.0.0.1:" + QByteArray::number(port);
}

} // namespace

// ---- failures ------------------------------------------------------------------

QString ServiceFailure::modeName(Mode mode)
{
    return ModeNames.name(mode);
}

QList<ServiceFailure::Mode> ServiceFailure::allModes()
{
    return ModeNames.values();
}

// Reads texts such as slow:delay=5000,target=query and throws Error for an unknown key, an unknown
// target or a number out of range. A setting that does not matter to the mode is accepted and
// kept, though toString() will not write it.
ServiceFailure ServiceFailure::parse(const QString &text)
{
    const QString what = QStringLiteral("update failure");
    const FailureText parts = SplitFailureText(text, what, ModeNames.names());
    ServiceFailure f;
    // Set before the loop, because the range allowed for count depends on the mode.
    f.mode = ModeNames.at(parts.mode);
    for (const auto &[key, value] : parts.settings) {
        if (key == QLatin1String("target")) {
            const int t = int(TargetNames.names().indexOf(value.toLower()));
            if (t < 0)
                throw Error(QStringLiteral("update failure: target \"%1\" is none of %2")
                                .arg(value, TargetNames.names().join(QStringLiteral(", "))));
            f.target = TargetNames.at(t);
        } else if (key == QLatin1String("delay")) {
            f.delayMs = FailureNumber(what, key, value, 0, 600000);
        } else if (key == QLatin1String("count")) {
            // Items of a precheck answer, or bytes of a drip's piece.
            f.count = f.mode == Mode::Drip ? FailureNumber(what, key, value, 1, 65536) : FailureNumber(what, key, value, 0, 100);
        } else {
            throw Error(QStringLiteral("update failure: unknown key \"%1\" (keys: target, delay, count)").arg(key));
        }
    }
    return f;
}

// Writes what parse() reads back, in the fixed order target, delay, count, and only the settings
// the mode uses. A slow failure on queries becomes slow:target=query,delay=5000; one with nothing
// to add is the bare name.
QString ServiceFailure::toString() const
{
    QStringList keys;
    if (target != Target::Any)
        keys << QStringLiteral("target=") + TargetNames.name(target);
    if (mode == Mode::Slow || mode == Mode::Stall)
        keys << QStringLiteral("delay=%1").arg(delayMs);
    if (mode == Mode::Drip)
        keys << QStringLiteral("delay=%1").arg(delayMs);
    if (mode == Mode::PrecheckCount || mode == Mode::Drip)
        keys << QStringLiteral("count=%1").arg(count);
    const QString name = modeName(mode);
    return keys.isEmpty() ? name : name + QLatin1Char(':') + keys.join(QLatin1Char(','));
}

// ---- the service -----------------------------------------------------------------

class UpdateService::Server : public QTcpServer {
public:
    // Has to be set before listen(), as incomingConnection() calls it unchecked.
    std::function<void(qintptr)> incoming;

protected:
    // Takes the place of the QTcpServer step that wraps the descriptor in a plain QTcpSocket, so
    // that onConnection() can give it to a QSslSocket.
    void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
};

// handle() stores names in lower case, so only the argument is lowered here. Of repeated headers
// the first one wins; a missing one gives an empty array.
QByteArray UpdateService::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first == name.toLower())
            return h.second;
    return {};
}

UpdateService::UpdateService(QObject *parent) : QObject(parent), m_server(new Server), m_catalogue(BuiltinCatalogue)
{
    m_server->setParent(this);
    m_server->incoming = [this](qintptr descriptor) { onConnection(descriptor); };
}

UpdateService::~UpdateService() = default;

// An empty dir goes back to the built-in catalogue. Both lists are checked before m_catalogue
// changes, so after an Error the previous catalogue is still in use.
void UpdateService::setCatalogue(const QString &dir)
{
    const QString path = dir.isEmpty() ? BuiltinCatalogue : dir;
    for (const char *file : {"precheck.json", "updates.json"})
        if (!QFileInfo(QDir(path).filePath(QLatin1String(file))).isFile())
            throw Error(QStringLiteral("update catalogue %1 has no %2").arg(path, QLatin1String(file)));
    m_catalogue = path;
}

bool UpdateService::listen(const QHostAddress &address, quint16 port)
{
    if (!address.isLoopback()) {
        m_error = QStringLiteral("the update service listens on loopback addresses only");
        return false;
    }
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

// The port in use, also when the system picked one; 0 while not listening.
quint16 UpdateService::port() const
{
    return m_server->serverPort();
}

QUrl UpdateService::baseUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port()));
}

void UpdateService::addFailure(const ServiceFailure &failure)
{
    m_failures.append(failure);
}

// Goes by mode alone, for the handshake, where no request and so no target is known yet.
bool UpdateService::hasFailure(Mode mode) const
{
    return std::any_of(m_failures.begin(), m_failures.end(), [mode](const ServiceFailure &f) { return f.mode == mode; });
}

// Returns the first failure added that fits, so of two slow ones for the same target the earlier
// counts. Requests outside the update folder have kind Any and are hit only by failures whose
// target is Any. The pointer goes into m_failures and holds only until that list changes, so copy
// what a later callback needs.
const ServiceFailure *UpdateService::failureFor(Target kind, Mode mode) const
{
    for (const ServiceFailure &f : m_failures)
        if (f.mode == mode && (f.target == Target::Any || f.target == kind))
            return &f;
    return nullptr;
}

void UpdateService::onConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The untrusted identity is shown on every connection, even if the failure names a target.
    const QString identity = hasFailure(Mode::Untrusted) ? QStringLiteral("untrusted") : QStringLiteral("server");
    socket->setLocalCertificate(certificate(identity));
    socket->setPrivateKey(privateKey(identity));
    socket->setProtocol(QSsl::TlsV1_2OrLater);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A client that refuses the certificate just goes; nothing to do for the service.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    });
    // Shared by the successive readyRead calls of this connection, as a head may come in pieces.
    auto head = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, head, done] {
        // One request is answered per connection; a request body or a second request is read and
        // dropped.
        if (*done) {
            socket->readAll();
            return;
        }
        head->append(socket->readAll());
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0 && head->size() <= MaxHeadSize)
            return;
        *done = true;
        // end is still negative only for a head that outgrew MaxHeadSize; the empty array makes
        // handle() answer 400.
        handle(socket, end < 0 ? QByteArray() : head->left(end));
    });
    socket->startServerEncryption();
}

void UpdateService::handle(QSslSocket *socket, const QByteArray &head)
{
    Request request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (head.isEmpty() || requestLine.size() != 3 || !requestLine[1].startsWith('/')) {
        Answer bad;
        bad.status = 400;
        bad.reason = "Bad Request";
        bad.contentType = "text/html";
        bad.body = htmlPage(400, "Bad Request");
        send(socket, bad, request);
        return;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    const qsizetype mark = request.target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(request.target.left(mark < 0 ? request.target.size() : mark));
    if (mark >= 0)
        request.query = QUrlQuery(QString::fromLatin1(request.target.mid(mark + 1)));
    m_requests.append(request);
    emit requestReceived();

    const Target kind = kindOf(request);
    const Answer reply = answer(request, kind);
    if (const ServiceFailure *slow = failureFor(kind, Mode::Slow)) {
        later(slow->delayMs, socket, [this, socket, reply, request] { send(socket, reply, request); });
        return;
    }
    send(socket, reply, request);
}

// Looks through a redirect's detour, so a moved address has the kind of the original. Only the
// bare folder is a query; whatever lies below it counts as an image, whether the file exists or
// not, and everything else is Any.
ServiceFailure::Target UpdateService::kindOf(const Request &request) const
{
    bool moved = false;
    const QString path = servedPath(request.path, &moved);
    if (path == UpdatesPath) {
        const QUrlQuery &q = request.query;
        const bool precheck = q.queryItemValue(QStringLiteral("vendorId")) == QLatin1String("327") &&
                              q.queryItemValue(QStringLiteral("appVersionMajor")) == QLatin1String("5") &&
                              q.queryItemValue(QStringLiteral("appVersionMinor")) == QLatin1String("4") &&
                              q.queryItemValue(QStringLiteral("bootloaderCRC")) == QLatin1String("35498");
        return precheck ? Target::Precheck : Target::Query;
    }
    return path.startsWith(UpdatesPath) ? Target::Image : Target::Any;
}

// The order decides when several failures fit: a wrong method comes first, then redirect, 404, 500
// and not-json, and only then the real content.
UpdateService::Answer UpdateService::answer(const Request &request, Target kind)
{
    Answer a;
    // Fills a and also returns it, so a call can end the function or leave a open for additions
    // such as the Location header.
    auto status = [&a](int code, const char *reason) {
        a.status = code;
        a.reason = reason;
        a.contentType = "text/html";
        a.body = htmlPage(code, reason);
        return a;
    };
    if (request.method != "GET")
        return status(405, "Method Not Allowed");

    bool moved = false;
    const QString path = servedPath(request.path, &moved);
    // A moved address is not redirected again, or a client following it would go round in circles.
    if (!moved && kind != Target::Any) {
        const QByteArray location = redirectLocation(request, kind);
        if (!location.isEmpty()) {
            status(302, "Found");
            a.headers.append({"Location", location});
            return a;
        }
    }
    if (failureFor(kind, Mode::NotFound))
        return status(404, "Not Found");
    if (failureFor(kind, Mode::ServerError))
        return status(500, "Internal Server Error");
    if (failureFor(kind, Mode::NotJson)) {
        status(200, "OK");
        a.body = "<html><body>Service temporarily unavailable</body></html>\n";
        return a;
    }

    if (kind == Target::Precheck || kind == Target::Query)
        return queryAnswer(request, kind);
    if (kind == Target::Image)
        return fileAnswer(path.mid(UpdatesPath.size()));
    return status(404, "Not Found");
}

QByteArray UpdateService::redirectLocation(const Request &request, Target kind) const
{
    const QByteArray host = redirectHost(request.header("host"), port());
    const QByteArray port = QByteArray::number(this->port());
    // The raw target keeps the request's own encoding; kind says it lies in the folder.
    const QByteArray rest = request.target.startsWith(UpdatesPath.toLatin1()) ? request.target.mid(UpdatesPath.size())
                                                                               : QByteArray();
    // /updates/controller/?a=1 leads to /updates/controller/moved/?a=1. A target that spells the
    // folder in encoded form leaves rest empty and leads to the moved folder itself.
    const QByteArray inside = MovedInside.toLatin1() + rest;
    if (failureFor(kind, Mode::RedirectHttps))
        return "https://" + host + inside;
    if (failureFor(kind, Mode::RedirectHttp))
        return "http://" + host + inside;
    if (failureFor(kind, Mode::RedirectHost))
        return "https://localhost:" + port + inside;
    // The final slash is dropped because the target brings its own.
    if (failureFor(kind, Mode::RedirectOutside))
        return "https://" + host + MovedOutside.chopped(1).toLatin1() + request.target;
    return {};
}

// Picks the list by kind, filters or repeats its items, then adds size and hash. Errors come as a
// JSON object, unlike the HTML pages of answer(). Other members of the catalogue's root object are
// passed on unchanged.
UpdateService::Answer UpdateService::queryAnswer(const Request &request, Target kind)
{
    Answer a;
    auto error = [&a](int code, const char *reason, const char *message) {
        a.status = code;
        a.reason = reason;
        a.body = QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1String(message)}}).toJson(QJsonDocument::Compact);
        return a;
    };
    if (request.query.queryItemValue(QStringLiteral("client")) != QLatin1String("kalvex"))
        return error(400, "Bad Request", "unknown client");

    QFile file(QDir(m_catalogue).filePath(kind == Target::Precheck ? QStringLiteral("precheck.json")
                                                                    : QStringLiteral("updates.json")));
    // A file that cannot be opened gives a null document, which ends in the same 500 as one that
    // holds no JSON object.
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
    if (!document.isObject())
        return error(500, "Internal Server Error", "catalogue unreadable");
    QJsonObject root = document.object();
    const QJsonArray items = root.value(QStringLiteral("data")).toArray();
    QJsonArray data;
    if (kind == Target::Precheck) {
        data = items;
        if (const ServiceFailure *f = failureFor(kind, Mode::PrecheckCount)) {
            data = QJsonArray();
            // Goes round the items until count is reached: two items and a count of 3 give first,
            // second, first. An empty list stays empty, and the check keeps the modulo from
            // dividing by zero.
            for (int i = 0; i < f->count && !items.isEmpty(); ++i)
                data.append(items.at(i % items.size()));
        }
    } else {
        // Bootloader images go only to the bootloaders they replace.
        const QString crc = request.query.queryItemValue(QStringLiteral("bootloaderCRC"), QUrl::FullyDecoded);
        for (const QJsonValue &item : items) {
            // An item without bootloaderCRCs goes to everyone, one with an empty list to nobody.
            // The entries must be strings, since the query value is compared as one.
            const QJsonValue only = item.toObject().value(QStringLiteral("bootloaderCRCs"));
            if (only.isUndefined() || only.toArray().contains(crc))
                data.append(item);
        }
    }
    // What a client can check its download against, as the files are now.
    const bool badHash = failureFor(kind, Mode::BadHash);
    for (qsizetype i = 0; i < data.size(); ++i) {
        // This is a copy, so changes count only once replace() puts it back. An item without a
        // readable file is left as it was.
        QJsonObject item = data.at(i).toObject();
        const QString fileUrl = item.value(QStringLiteral("fileURL")).toString();
        const std::optional<QByteArray> bytes =
            fileUrl.isEmpty() ? std::nullopt : catalogueFile(QUrl(fileUrl).path(QUrl::FullyDecoded));
        if (!bytes)
            continue;
        if (!item.contains(QStringLiteral("size")))
            item.insert(QStringLiteral("size"), int(bytes->size()));
        if (!item.contains(QStringLiteral("sha256")) || badHash) {
            // One extra zero byte gives a well-formed digest that does not fit the file. It also
            // overwrites a hash the catalogue gave, while the size is left alone.
            const QByteArray hashed = badHash ? *bytes + '\0' : *bytes;
            item.insert(QStringLiteral("sha256"),
                        QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex()));
        }
        data.replace(i, item);
    }
    root.insert(QStringLiteral("data"), data);
    a.body = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return a;
}

// Serves downloads and the sizes and hashes in the lists alike, so both describe the same bytes.
// Takes a decoded path relative to the catalogue and returns nullopt for whatever it does not
// serve.
std::optional<QByteArray> UpdateService::catalogueFile(const QString &relativePath) const
{
    // Folding comes first, as it brings a climb out of the catalogue to the front:
    // images/../precheck.json becomes precheck.json and is served, images/../../x becomes ../x and
    // is refused.
    const QString clean = QDir::cleanPath(relativePath);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean.startsWith(QLatin1String("..")) ||
        QDir::isAbsolutePath(clean) || clean.contains(QLatin1Char('\\')))
        return std::nullopt;
    const QString path = QDir(m_catalogue).filePath(clean);
    if (!m_catalogue.startsWith(QLatin1Char(':'))) {
        // Links must not lead out of the catalogue either.
        const QString root = QFileInfo(m_catalogue).canonicalFilePath() + QLatin1Char('/');
        // The slash at the end of root keeps a neighbour such as /cat2 from passing for /cat. A
        // file that does not exist has an empty canonical path and is refused here too.
        if (!QFileInfo(path).canonicalFilePath().startsWith(root))
            return std::nullopt;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

UpdateService::Answer UpdateService::fileAnswer(const QString &relativePath)
{
    Answer a;
    const std::optional<QByteArray> bytes = catalogueFile(relativePath);
    if (!bytes) {
        a.status = 404;
        a.reason = "Not Found";
        a.contentType = "text/html";
        a.body = htmlPage(404, "Not Found");
        return a;
    }
    a.contentType = "application/octet-stream";
    a.body = *bytes;
    return a;
}

void UpdateService::send(QSslSocket *socket, const Answer &answer, const Request &request)
{
    const Target kind = kindOf(request);
    QByteArray body = answer.body;
    QByteArray framing;
    if (failureFor(kind, Mode::GzipCut)) {
        body = gzip(body);
        body.truncate(body.size() / 2);
        framing += "Content-Encoding: gzip\r\n";
    } else if (failureFor(kind, Mode::GzipBad)) {
        // A gzip header, then a deflate block of the reserved type 3.
        body = gzip({}).left(10) + '\xff' + body;
        framing += "Content-Encoding: gzip\r\n";
    }
    const bool cut = failureFor(kind, Mode::Cut);
    const bool chunkedCut = failureFor(kind, Mode::ChunkedCut);
    const bool chunked = chunkedCut || failureFor(kind, Mode::Chunked);
    if (chunked)
        framing += "Transfer-Encoding: chunked\r\n";
    else if (!cut)
        framing += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";

    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    head += framing;
    head += "Connection: close\r\n";
    for (const auto &h : answer.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (!request.header("cookie").contains("bh-session="))
        head += "Set-Cookie: bh-session=" + QByteArray::number(++m_sessions) + "; Path=/; Secure; HttpOnly\r\n";
    head += "\r\n";

    if (cut) {
        socket->write(head + body.left(body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    if (chunked) {
        const qsizetype sent = chunkedCut ? body.size() / 2 : body.size();
        QByteArray out = head;
        for (qsizetype at = 0; at < sent; at += ChunkSize)
            out += chunk(body.mid(at, qMin(qsizetype(ChunkSize), sent - at)));
        if (!chunkedCut)
            out += chunk({});
        socket->write(out);
        socket->disconnectFromHost();
        return;
    }
    if (const ServiceFailure *drip = failureFor(kind, Mode::Drip)) {
        socket->write(head);
        dripBody(socket, body, 0, drip->count, drip->delayMs);
        return;
    }
    const ServiceFailure *stall = failureFor(kind, Mode::Stall);
    if (stall && !body.isEmpty()) {
        const qsizetype half = body.size() / 2;
        socket->write(head + body.left(half));
        const QByteArray rest = body.mid(half);
        later(stall->delayMs, socket, [socket, rest] {
            socket->write(rest);
            socket->disconnectFromHost();
        });
        return;
    }
    socket->write(head + body);
    socket->disconnectFromHost();
}

void UpdateService::later(int ms, QObject *context, std::function<void()> fire)
{
    m_scheduler->at(Scheduler::now() + qint64(ms) * 1'000'000, context, std::move(fire));
}

void UpdateService::dripBody(QSslSocket *socket, const QByteArray &body, qsizetype sent, qsizetype piece, int delayMs)
{
    // Tied to the socket: the drip ends when the client goes.
    later(delayMs, socket, [this, socket, body, sent, piece, delayMs] {
        socket->write(body.mid(sent, piece));
        if (sent + piece >= body.size())
            socket->disconnectFromHost();
        else
            dripBody(socket, body, sent + piece, piece, delayMs);
    });
}

} // namespace brennholt::sim

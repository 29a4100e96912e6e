/*
 * Plays a serial controller towards a host on a TCP connection or a pseudo-terminal, with failures
 * that can be armed on purpose. Each transport feeds a Session, whose frames reach onFrame(): it
 * picks the failures that hit, sends the control byte and hands requests to dispatch(). From there
 * execute() runs process() against the profile, which holds the memories, node list and versions,
 * and sends the answers through the session. Both transports share that profile and m_epoch, a
 * counter raised at every restart, by which delayed work sees that it is out of date.
 */
#include "controller.h"

#include "image.h"
#include "ptyport.h"
#include "session_p.h"

#include "link/frame.h"
#include "link/socketreader.h"
#include "link/protocol.h"
#include "upgrade/updates.h"

#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace brennholt::sim {

namespace {

// beginRestart() puts these back, so the first SetTimeouts after a restart answers 150 and 15,
// that is 1500 ms and 150 ms.
constexpr quint8 DefaultAckTimeout = 150; // 10 ms units, as after power-up
constexpr quint8 DefaultByteTimeout = 15;

void appendBe16(QByteArray &b, int v)
{
    AppendBe(b, v, 2);
}

// Sends what it can straight to the socket's descriptor, as the link does:
// one system call, where a write through Qt switches the socket's write
// notifier on and off again, and every switch wakes the event loop. How many
// bytes went out; the rest, or a failure, is the socket's to handle.
qint64 sendDirect(qintptr fd, const QByteArray &bytes)
{
    qint64 done = 0;
#ifdef Q_OS_UNIX
    // MSG_DONTWAIT makes a full send buffer end the loop instead of blocking the event loop, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. An interrupted call is repeated; any
    // other error leaves the loop with the count so far.
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n =
            ::send(int(fd), bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(bytes);
#endif
    return done;
}

// Writes bytes to a connected socket, in order after anything Qt still holds.
void writeToSocket(QTcpSocket *socket, const QByteArray &bytes)
{
    // The direct way is open only while Qt holds nothing back, or the new bytes would overtake the
    // older ones. If 6 of 10 bytes go out directly, the last 4 are left to Qt below.
    const qint64 sent = socket->bytesToWrite() == 0 ? sendDirect(socket->socketDescriptor(), bytes) : 0;
    if (sent == bytes.size())
        return;
    socket->write(sent > 0 ? bytes.mid(sent) : bytes);
    socket->flush();
}

} // namespace

// The first match in arming order wins when several failures of one mode hit. The pointer leads
// into this object's list and is good only as long as the Hits lives.
const Failure *Controller::Hits::find(Failure::Mode mode) const
{
    for (const Failure &f : list)
        if (f.mode == mode)
            return &f;
    return nullptr;
}

Controller::Controller(Profile profile, QObject *parent) : QObject(parent), m_profile(std::move(profile))
{
    m_clock.start();
    // Makes room for two CRCs of two bytes each, high byte first: 0x1234 is stored as 0x12, then
    // 0x34. A shorter memory is filled up with 0xFF, and without this the writes below could fall
    // outside it.
    if (m_profile.externalNvm.size() < CrcAddress + 4)
        m_profile.externalNvm.resize(CrcAddress + 4, char(0xFF));
    // The CRCs that the identification reads from 0x6500 are the profile's.
    m_profile.externalNvm[CrcAddress] = char(m_profile.bootloaderCrc >> 8);
    m_profile.externalNvm[CrcAddress + 1] = char(m_profile.bootloaderCrc & 0xFF);
    m_profile.externalNvm[CrcAddress + 2] = char(m_profile.firmwareCrc >> 8);
    m_profile.externalNvm[CrcAddress + 3] = char(m_profile.firmwareCrc & 0xFF);
    if (m_profile.nvm.isEmpty())
        m_profile.nvm = Profile::pattern(DefaultNvmSize, m_profile.nvmSeed);

    // beginRestart() starts this timer. Starting it again while it runs begins the wait anew, so
    // two resets close together end in a single restartEnded().
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("restart complete"));
        emit restartEnded();
    });
}

Controller::~Controller()
{
    // Sessions talk to the transports in their destructors' wake; end them first.
    delete m_tcpSession.data();
    delete m_ptySession.data();
}

void Controller::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

// ---- transports ----------------------------------------------------------

bool Controller::listenTcp(const QHostAddress &address, quint16 port)
{
    // The sockets a QTcpServer hands out are its children, so listening again also ends a
    // connection made through the old server. After a failure no server is left and tcpPort() is
    // 0.
    delete m_server;
    m_server = new QTcpServer(this);
    if (!m_server->listen(address, port)) {
        m_tcpError = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // One host at a time, as the gateway's bridge: the newest wins, so
            // a program that reconnects quickly is never turned away by its
            // own half-closed previous connection.
            if (m_tcpSession) {
                log(QStringLiteral("[tcp] new host, previous connection closed"));
                m_tcpSession->closeTransport();
            }
            // Turns off Nagle's algorithm, which could hold back small writes such as a lone ACK.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The session's two callbacks can be called after the socket is gone, so they test
            // this guarded pointer instead of keeping a bare one.
            QPointer<QTcpSocket> guard(socket);
            auto *session = new Session(
                this, Session::Kind::Tcp,
                [guard](const QByteArray &bytes) {
                    if (guard && guard->state() == QAbstractSocket::ConnectedState)
                        writeToSocket(guard, bytes);
                },
                [guard] {
                    if (guard)
                        guard->disconnectFromHost();
                });
            m_tcpSession = session;
            connect(socket, &QTcpSocket::readyRead, session, [socket, session] { session->received(socket->readAll()); });
            auto *reader = new SocketReader(
                [session](const char *data, qint64 size) { session->received(QByteArray(data, size)); }, {}, session);
            reader->attach(socket);
            // The lambda keeps the session this socket served rather than reading m_tcpSession,
            // which may already point to a newer host's. Pending frames are dropped at once
            // because the session lives on until the event loop deletes it; deleting the socket
            // directly here would destroy it inside its own signal.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, session] {
                log(QStringLiteral("[tcp] host disconnected"));
                session->dropPendingFrames();
                session->deleteLater();
                socket->deleteLater();
                emit hostDisconnected();
            });
            log(QStringLiteral("[tcp] host connected from %1").arg(socket->peerAddress().toString()));
            emit hostConnected();
        }
    });
    m_tcpError.clear();
    return true;
}

quint16 Controller::tcpPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

bool Controller::isHostConnected() const
{
    // The pointer clears itself when the session is destroyed. As a disconnect only schedules
    // that, this can stay true for a moment after hostDisconnected().
    return !m_tcpSession.isNull();
}

void Controller::dropConnection()
{
    if (m_tcpSession)
        m_tcpSession->closeTransport();
}

QString Controller::openPty()
{
    // The port object is reused across calls but the session is not: deleting the old one also
    // removes its connection to PtyPort::received, so bytes are not handled twice.
    delete m_ptySession.data();
    if (!m_pty)
        m_pty = new PtyPort(this);
    if (!m_pty->open()) {
        m_ptyError = m_pty->errorString();
        return QString();
    }
    PtyPort *pty = m_pty;
    auto *session = new Session(
        this, Session::Kind::Pty, [pty](const QByteArray &bytes) { pty->write(bytes); }, {});
    m_ptySession = session;
    connect(pty, &PtyPort::received, session, &Session::received);
    m_ptyError.clear();
    log(QStringLiteral("[pty] %1").arg(pty->devicePath()));
    return pty->devicePath();
}

QString Controller::ptyPath() const
{
    return m_pty && m_pty->isOpen() ? m_pty->devicePath() : QString();
}

// ---- inspection and settings ---------------------------------------------

void Controller::setNvm(QByteArray nvm)
{
    // The size may differ from before; nvmOperation() reads it afresh for every operation, and an
    // open memory stays open.
    m_profile.nvm = std::move(nvm);
}

void Controller::setExternalNvm(QByteArray nvm)
{
    // Taken as given: the CRC bytes at CrcAddress are the caller's here, whereas the constructor
    // fills them in from the profile.
    m_profile.externalNvm = std::move(nvm);
}

void Controller::addFailure(const Failure &failure)
{
    // Every armed failure has its own count of matching frames, starting at zero, even if an equal
    // one is armed already.
    m_failures.append(ArmedFailure{failure, 0});
}

void Controller::clearFailures()
{
    // Requests that wait in a backlog or on a timer carry a copy of their hits, so they still fail
    // as chosen on arrival.
    m_failures.clear();
}

QList<Failure> Controller::failures() const
{
    QList<Failure> list;
    for (const ArmedFailure &a : m_failures)
        list << a.failure;
    return list;
}

void Controller::setPacing(int baud)
{
    m_baud = qMax(0, baud);
    // Sessions that are already open are told too, so the change does not wait for the next
    // connection.
    for (Session *s : {m_tcpSession.data(), m_ptySession.data()})
        if (s)
            s->updatePacing();
}

// ---- requests --------------------------------------------------------------

void Controller::onFrame(Session *session, const QByteArray &frame)
{
    // Recorded before any failure is applied, so frames that are then refused with NAK or CAN are
    // in the transcript as well, and a resend appears a second time.
    m_transcript.append(frame);
    emit frameReceived(frame);

    const quint8 function = quint8(frame[3]);
    // Four bytes precede the payload, with the type at index 2 and the function at 3, and the
    // checksum follows it. A frame of 7 bytes thus has a payload of 2.
    const QByteArray payload = frame.mid(4, frame.size() - 5);
    Hits hits;
    // An identical resend skips the matching altogether and does not advance the counts; otherwise
    // a failure that hits every time would cancel the frame forever. Any other frame ends the
    // exemption and is matched as usual.
    if (!session->cancelled.isEmpty() && frame == session->cancelled) {
        // The resend after a CAN is taken as it is.
        session->cancelled.clear();
    } else {
        session->cancelled.clear();
        // The first payload byte serves as a subcommand for the match; -1 stands for an empty
        // payload, as no byte can have that value.
        const int sub = payload.isEmpty() ? -1 : quint8(payload[0]);
        for (ArmedFailure &armed : m_failures) {
            // The count goes up only for frames that match, so the first matching frame is number
            // 1 whatever came before it.
            if (armed.failure.matches(function, sub) && armed.failure.hits(++armed.count))
                hits.list.append(armed.failure);
        }
        for (const Failure &f : hits.list)
            log(QStringLiteral("[%1] failure %2").arg(session->tag(), f.toString()));
    }

    // NAK is tested before CAN: if both hit, only the NAK goes out and no resend is exempted. In
    // either case the request is not carried out.
    if (hits.has(Failure::Mode::Nak)) {
        session->sendControl(NAK);
        return;
    }
    if (hits.has(Failure::Mode::Can)) {
        session->sendControl(CAN);
        session->cancelled = frame;
        return;
    }
    // Here the ACK is held back so that execute() can write it together with the answer. That
    // works only if the request runs at once, hence the exclusion of a busy session and of
    // failures that delay or suppress the answer.
    const bool coalesced = hits.has(Failure::Mode::CoalescedWrites) && !session->busy &&
                           !hits.has(Failure::Mode::NoAnswer) && !hits.has(Failure::Mode::LateAnswer) &&
                           !hits.has(Failure::Mode::ProcessingDelay);
    if (!coalesced)
        session->sendControl(ACK);
    // With NoAnswer the request is acknowledged but never executed, so a write or reset it carries
    // has no effect.
    if (hits.has(Failure::Mode::NoAnswer) || quint8(frame[2]) != FrameTypeRequest)
        return;
    // Requests that arrive during a processing delay wait in order. Their hits were settled on
    // arrival and their ACK has gone out already, which is why they run with coalesced false.
    if (session->busy) {
        QPointer<Session> s(session);
        session->backlog.append([this, s, frame, hits] {
            if (s)
                dispatch(s, frame, hits, false);
        });
        return;
    }
    dispatch(session, frame, hits, coalesced);
}

void Controller::dispatch(Session *session, const QByteArray &frame, const Hits &hits, bool coalesced)
{
    const Failure *delay = hits.find(Failure::Mode::ProcessingDelay);
    if (!delay) {
        execute(session, frame, hits, coalesced);
        return;
    }
    // From here until finishProcessing(), onFrame() puts further requests into the backlog, which
    // keeps the answers in the order of the requests.
    session->busy = true;
    QPointer<Session> s(session);
    // A restart during the delay raises m_epoch, and the timer then finds a different value and
    // leaves the request undone.
    const quint64 epoch = m_epoch;
    QTimer::singleShot(delay->delayMs, this, [this, s, frame, hits, epoch] {
        if (!s || epoch != m_epoch)
            return;
        execute(s, frame, hits, false);
        finishProcessing(s);
    });
}

void Controller::finishProcessing(Session *session)
{
    session->busy = false;
    // The conditions are tested before each entry because the one just run may have a delay of its
    // own, which sets busy again, or may have started a restart.
    while (!session->busy && !session->backlog.isEmpty() && !silent())
        session->backlog.takeFirst()();
}

void Controller::execute(Session *session, const QByteArray &frame, const Hits &hits, bool coalesced)
{
    const quint8 function = quint8(frame[3]);
    QByteArray payload = frame.mid(4, frame.size() - 5);
    // The memory keeps a byte other than the one it confirms.
    if (hits.has(Failure::Mode::KeptWrong) && function == func::NvmBackupRestore && payload.size() > 4 &&
        quint8(payload[0]) == nvm::OpWrite)
        payload[4] = char(~quint8(payload[4]));
    // State changes take effect here, once, even when LateAnswer holds the reply back: that
    // failure delays only the sending.
    const Reply reply = process(function, payload);

    Session::Shape shape;
    shape.badChecksum = hits.has(Failure::Mode::BadChecksum);
    if (const Failure *f = hits.find(Failure::Mode::JunkByte))
        shape.junkByte = f->byte;
    if (const Failure *f = hits.find(Failure::Mode::SplitWrites)) {
        shape.splitSize = f->size;
        shape.splitGapMs = f->gapMs;
    }
    shape.closeMidFrame = hits.has(Failure::Mode::CloseMidFrame);
    const Failure *status = hits.find(Failure::Mode::Status);
    const Failure *wrongLength = hits.find(Failure::Mode::WrongLength);

    // Applies to immediate answers and callbacks alike. The status replaces the first payload
    // byte, or becomes the only one if there is none; then the length is changed, padding with
    // zeros up to MaxPayload at most or cutting down to empty at most. With 3 bytes and a delta of
    // -5, all 3 go. The frame is built last, from the altered payload.
    auto build = [status, wrongLength](Answer a) {
        if (status) {
            if (a.payload.isEmpty())
                a.payload.append(char(status->status));
            else
                a.payload[0] = char(status->status);
        }
        if (wrongLength) {
            if (wrongLength->delta > 0)
                a.payload.append(QByteArray(qMin(wrongLength->delta, MaxPayload - int(a.payload.size())), char(0x00)));
            else
                a.payload.chop(qMin(-wrongLength->delta, int(a.payload.size())));
        }
        return BuildFrameOfType(a.type, a.function, a.payload);
    };
    QList<QByteArray> now, callbacks;
    for (const Answer &a : reply.now)
        now << build(a);
    for (const Answer &a : reply.callbacks)
        callbacks << build(a);

    QPointer<Session> s(session);
    const quint64 epoch = m_epoch;
    // Used by the timers below as well, so it checks at the time of sending that the session still
    // exists and that no restart came in between.
    auto send = [this, s, shape, epoch](const QList<QByteArray> &frames) {
        if (!s || epoch != m_epoch)
            return;
        for (const QByteArray &f : frames)
            s->queueFrame(f, shape);
    };

    int lateMs = 0;
    if (const Failure *late = hits.find(Failure::Mode::LateAnswer))
        lateMs = late->delayMs;
    // One write carries the ACK and all immediate answers, or the ACK alone when there are none.
    // The shape is not applied on this path.
    if (coalesced) {
        QByteArray bytes(1, char(ACK));
        for (const QByteArray &f : now)
            bytes += f;
        session->writeCoalesced(bytes);
    } else if (!now.isEmpty()) {
        if (lateMs > 0)
            QTimer::singleShot(lateMs, this, [send, now] { send(now); });
        else
            send(now);
    }
    if (!callbacks.isEmpty()) {
        // The wait for the callback includes any LateAnswer delay. The check is made here as well
        // as in send, or setDefaultDone() would be emitted for a callback that a restart had
        // dropped.
        QTimer::singleShot(m_profile.setDefaultDelayMs + lateMs, this, [this, send, callbacks, s, epoch] {
            if (!s || epoch != m_epoch)
                return;
            send(callbacks);
            emit setDefaultDone();
        });
    }
    // Comes last, since it raises m_epoch and send would then refuse the answers above.
    if (reply.restart)
        beginRestart();
}

Controller::Reply Controller::process(quint8 function, const QByteArray &payload)
{
    Reply reply;
    // An empty reply means silence: the request is acknowledged by onFrame() but no frame follows.
    if (!m_profile.supports(function))
        return reply;
    auto respond = [&reply, function](const QByteArray &p) { reply.now.append(Answer{FrameTypeResponse, function, p}); };

    switch (function) {
    case func::SetTimeouts: { // SERIAL_API_SET_TIMEOUTS: answers the previous values
        QByteArray p;
        p.append(char(m_ackTimeout));
        p.append(char(m_byteTimeout));
        // A shorter request changes nothing and still gets the current values, so it works as a
        // query.
        if (payload.size() >= 2) {
            m_ackTimeout = quint8(payload[0]);
            m_byteTimeout = quint8(payload[1]);
        }
        respond(p);
        break;
    }
    case func::GetVersion: { // ZW_GET_VERSION
        // The text is cut or zero-filled to exactly 12 bytes, so the library type is always the
        // thirteenth.
        QByteArray p = m_profile.versionText.left(12);
        p.append(QByteArray(12 - p.size(), '\0'));
        p.append(char(m_profile.libraryType));
        respond(p);
        break;
    }
    case func::GetInitData: { // SERIAL_API_GET_INIT_DATA
        QByteArray p;
        p.append(char(m_profile.apiVersion));
        p.append(char(m_profile.apiCapabilities));
        p.append(char(29));
        QByteArray mask(29, '\0');
        // Bit k stands for node k + 1, and 29 bytes hold 232 nodes. Node 10 is k = 9, which is bit
        // 1 of byte 1, or 0x02.
        for (int k = 0; k < 232; ++k)
            if (m_profile.nodes.test(size_t(k)))
                mask[k / 8] = char(quint8(mask[k / 8]) | (1 << (k % 8)));
        p.append(mask);
        p.append(char(m_profile.chipType));
        p.append(char(m_profile.chipVersion));
        respond(p);
        break;
    }
    case func::MemoryGetId: { // MEMORY_GET_ID
        QByteArray p;
        for (int shift = 24; shift >= 0; shift -= 8)
            p.append(char((m_profile.homeId >> shift) & 0xFF));
        p.append(char(m_profile.nodeId));
        respond(p);
        break;
    }
    case func::GetCapabilities: { // SERIAL_API_GET_CAPABILITIES
        QByteArray p;
        p.append(char(m_profile.firmwareMajor));
        p.append(char(m_profile.firmwareMinor));
        appendBe16(p, m_profile.manufacturer);
        appendBe16(p, m_profile.productType);
        appendBe16(p, m_profile.productId);
        QByteArray mask(32, '\0');
        // Function k has bit k - 1, so function 0 has no place and the loop starts at 1. Function
        // 0x15 is 21: bit 4 of byte 2, or 0x10.
        for (int k = 1; k < 256; ++k)
            if (m_profile.functions.test(size_t(k)))
                mask[(k - 1) / 8] = char(quint8(mask[(k - 1) / 8]) | (1 << ((k - 1) % 8)));
        p.append(mask);
        respond(p);
        break;
    }
    case func::GetUuid: { // the vendor's UUID query: accepted, then the UUID as a request
        respond(QByteArray(1, char(0x01)));
        // The second frame has 34 payload bytes: the request's first byte or 0x01, the length 16,
        // the UUID cut or filled to 16 bytes, and 16 zeros.
        QByteArray p;
        p.append(payload.isEmpty() ? char(0x01) : payload[0]);
        p.append(char(16));
        p.append(m_profile.uuid.leftJustified(16, '\0', true));
        p.append(QByteArray(16, '\0'));
        reply.now.append(Answer{FrameTypeRequest, function, p});
        break;
    }
    case func::NvmExtReadLongBuffer: { // NVM_EXT_READ_LONG_BUFFER: address (3), length (2)
        if (payload.size() < 5)
            break;
        const int address = ReadBe(payload, 0, 3);
        const int length = ReadBe(payload, 3, 2);
        if (length > MaxPayload)
            break;
        // Filled with 0xFF first, so a read over the end still has the full length: 4 bytes asked
        // for 2 before the end give 2 stored bytes and two 0xFF.
        QByteArray p(length, char(0xFF));
        for (int i = 0; i < length && address + i < m_profile.externalNvm.size(); ++i)
            p[i] = m_profile.externalNvm[address + i];
        respond(p);
        break;
    }
    case func::NvmExtWriteLongBuffer: { // NVM_EXT_WRITE_LONG_BUFFER: address (3), length (2), data
        if (payload.size() < 5)
            break;
        const int address = ReadBe(payload, 0, 3);
        const int length = ReadBe(payload, 3, 2);
        const QByteArray data = payload.mid(5);
        quint8 status = 0;
        // All or nothing, unlike the read: if the length disagrees with the data sent or the range
        // passes the end, the memory stays untouched and the status is 0.
        if (length > 0 && data.size() == length && address + length <= m_profile.externalNvm.size()) {
            m_profile.externalNvm.replace(address, length, data);
            status = 1;
        }
        respond(QByteArray(1, char(status)));
        break;
    }
    case func::NvmBackupRestore: { // NVM_BACKUP_RESTORE
        bool answered = false;
        const QByteArray p = nvmOperation(payload, &answered);
        if (answered)
            respond(p);
        break;
    }
    case func::SetDefault: { // ZW_SET_DEFAULT: no response; the callback carries the caller's id
        // A factory image of another size is replaced by a pattern of the present size, so the
        // memory never changes size here. The reset is done at once; only the callback waits.
        QByteArray factory = m_profile.factoryNvm;
        if (factory.size() != m_profile.nvm.size())
            factory = Profile::pattern(int(m_profile.nvm.size()), 0);
        m_profile.nvm = factory;
        m_profile.nodes.reset();
        m_profile.nodes.set(size_t(m_profile.nodeId - 1));
        m_nvmOpen = false;
        const quint8 callbackId = payload.isEmpty() ? 0 : quint8(payload[0]);
        // Id 0 asks for no callback.
        if (callbackId != 0)
            reply.callbacks.append(Answer{FrameTypeRequest, function, QByteArray(1, char(callbackId))});
        log(QStringLiteral("set defaults: NVM back to factory content"));
        break;
    }
    case func::SoftReset: // SERIAL_API_SOFT_RESET: no answer
        // Runs before the restart begins, so the version from a newly installed image is in place
        // when the controller answers again.
        flashInstalledFirmware();
        reply.restart = true;
        break;
    case func::BootloaderFlash: { // VENDOR_BOOTLOADER_FLASH: status and the caller's byte
        respond(QByteArray(1, char(0x01)) + payload.left(1).leftJustified(1, '\0'));
        ++m_flashes;
        flashInstalledBootloader();
        log(QStringLiteral("bootloader flashed from the external NVM at 0x3000"));
        emit bootloaderFlashed();
        break;
    }
    default:
        break; // not implemented: ignored, as the chip ignores what it does not know
    }
    return reply;
}

QByteArray Controller::nvmOperation(const QByteArray &payload, bool *answered)
{
    *answered = false;
    if (payload.isEmpty())
        return {};
    const int size = int(m_profile.nvm.size());
    QByteArray p;
    switch (quint8(payload[0])) {
    case nvm::OpOpen: // open: status, 0, size
        m_nvmOpen = true;
        p.append(char(nvm::StatusOk));
        p.append(char(0));
        appendBe16(p, size);
        break;
    case nvm::OpRead: { // read: status, length, offset, data
        if (payload.size() < 4)
            return {};
        const int length = quint8(payload[1]);
        const int offset = ReadBe(payload, 2, 2);
        quint8 status = nvm::StatusOk;
        QByteArray data;
        if (!m_nvmOpen) {
            status = nvm::StatusNotOpen;
        } else if (offset >= size) {
            status = nvm::StatusEndOfFile;
        } else {
            data = m_profile.nvm.mid(offset, qMin(length, size - offset));
            // Data that touches the end comes with EndOfFile already, not only a read beyond it.
            // With a size of 1000, offset 996 and length 8 return 4 bytes and that status.
            if (offset + data.size() >= size)
                status = nvm::StatusEndOfFile;
        }
        p.append(char(status));
        p.append(char(data.size()));
        appendBe16(p, offset);
        p.append(data);
        break;
    }
    case nvm::OpWrite: { // write: status, length, offset
        if (payload.size() < 4)
            return {};
        const int length = quint8(payload[1]);
        const int offset = ReadBe(payload, 2, 2);
        const QByteArray data = payload.mid(4);
        quint8 status = nvm::StatusOk;
        int written = 0;
        if (!m_nvmOpen) {
            status = nvm::StatusNotOpen;
        } else if (data.size() != length) {
            status = nvm::StatusError;
        } else if (offset >= size) {
            status = nvm::StatusEndOfFile;
        } else {
            // The write is trimmed at the end and the reply gives the count really written: 4
            // bytes at offset 998 of 1000 store 2 and report EndOfFile. Replacing as many bytes as
            // are put in keeps the size constant.
            written = qMin(length, size - offset);
            m_profile.nvm.replace(offset, written, data.left(written));
            if (offset + written >= size)
                status = nvm::StatusEndOfFile;
        }
        p.append(char(status));
        p.append(char(written));
        appendBe16(p, offset);
        break;
    }
    case nvm::OpClose: // close
        p.append(char(m_nvmOpen ? nvm::StatusOk : nvm::StatusNotOpen));
        p.append(char(0));
        appendBe16(p, 0);
        m_nvmOpen = false;
        break;
    default:
        // answered stays false, so process() sends nothing for an unknown operation, as for one
        // that is too short.
        return {};
    }
    *answered = true;
    return p;
}

// A restart with an Install-Finish marker (00 01 below the image) flashes
// the image: the controller then runs the version its trailer declares. The
// marker is used up, as the bootloader clears it.
void Controller::flashInstalledFirmware()
{
    struct Place {
        int start;
        int imageBase; // where the image's byte 0 would be: the low start skips its first bytes
    };
    QByteArray &ext = m_profile.externalNvm;
    // The high start is looked at first and the first marker found ends the search, so a marker at
    // the low start would wait for the next reset.
    for (const Place p : {Place{FirmwareStartHigh, FirmwareStartHigh},
                          Place{FirmwareStartLow, FirmwareStartLow - LowStartSkipped}}) {
        if (ext.size() < p.start || ext.mid(p.start - 2, 2) != QByteArray::fromHex("0001"))
            continue;
        // Cleared before the trailer is looked for, so an image without one is not flashed again
        // at the next reset either.
        ext.replace(p.start - 2, 2, QByteArray(2, char(0xFF)));
        ++m_firmwareFlashes;
        if (const auto trailer = FindTrailer(ext, false, p.imageBase, p.start)) {
            m_profile.firmwareMajor = trailer->major;
            m_profile.firmwareMinor = trailer->minor;
            log(QStringLiteral("firmware %1.%2 flashed from the external NVM at 0x%3")
                    .arg(trailer->major)
                    .arg(trailer->minor)
                    .arg(p.start, 0, 16));
        } else {
            log(QStringLiteral("firmware flashed from 0x%1; it declares no version, the version stays").arg(p.start, 0, 16));
        }
        emit firmwareFlashed(p.start);
        return;
    }
}

// With its Install-Finish marker (00 00 at 0x2FFE) set, a flashed bootloader
// image reports the CRC its trailer declares from the next identification on.
void Controller::flashInstalledBootloader()
{
    QByteArray &ext = m_profile.externalNvm;
    // Beyond the end mid() returns an empty array, so a memory too small for the marker counts as
    // unmarked.
    if (ext.mid(BootloaderStart - 2, 2) != QByteArray::fromHex("0000"))
        return;
    ext.replace(BootloaderStart - 2, 2, QByteArray(2, char(0xFF)));
    if (const auto trailer = FindTrailer(ext, true, BootloaderStart, BootloaderStart)) {
        // The profile and the copy in the external memory change together, as the host reads the
        // CRC from the latter. Without a trailer both stay.
        m_profile.bootloaderCrc = trailer->crc;
        ext.replace(CrcAddress, 2, Be(trailer->crc, 2));
        log(QStringLiteral("bootloader CRC now %1").arg(trailer->crc));
    }
}

void Controller::beginRestart()
{
    // Invalidates delayed requests, late answers and callbacks on both transports, whichever one
    // asked for the restart. The profile, the armed failures and the transcript are kept.
    ++m_epoch;
    m_nvmOpen = false;
    m_ackTimeout = DefaultAckTimeout;
    m_byteTimeout = DefaultByteTimeout;
    for (Session *s : {m_tcpSession.data(), m_ptySession.data()})
        if (s)
            s->dropPendingFrames();
    log(QStringLiteral("restarting: silent for %1 ms").arg(m_profile.restartSilenceMs));
    m_restartTimer.start(m_profile.restartSilenceMs);
    emit restartBegan();
}

} // namespace brennholt::sim

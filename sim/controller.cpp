/*
 * Plays a serial controller chip that hosts reach over TCP or a pseudo terminal and that tests can
 * call directly. Bytes from either transport go to a Session; a frame handed to onFrame is matched
 * against the armed failures, acknowledged, and passed through dispatch and execute to process,
 * which picks the handler from one table. Handlers fill a Reply with answers, callbacks and a
 * restart flag, and execute turns these into frames and sends them, while serve does the same
 * without a session, failures or delays. Handlers share one block of memory, m_memory, whose first
 * m_nvmSize bytes are the network memory. A restart raises m_epoch, and delayed work started under
 * an older epoch drops itself.
 */
#include "controller.h"

#include "image.h"
#include "ptyport.h"
#include "session_p.h"

#include "link/frame.h"
#include "link/socketreader.h"
#include "link/protocol.h"
#include "link/transport.h"
#include "upgrade/updates.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

namespace brennholt::sim {

namespace {

// beginRestart puts both timeouts back to these values, so what a host set with setTimeouts lasts
// until the next restart.
constexpr quint8 DefaultAckTimeout = 150; // 10 ms units, as after power-up
constexpr quint8 DefaultByteTimeout = 15;
// From how long a delay ends on a whole millisecond of the clock.
constexpr int CoarseDelayMs = 10;

void appendBe16(QByteArray &b, int v)
{
    AppendBe(b, v, 2);
}

// Writes bytes to a connected socket, in order after anything Qt still holds.
void writeToSocket(QTcpSocket *socket, const QByteArray &bytes)
{
    // The direct write is tried only while Qt's own buffer is empty; otherwise these bytes would
    // overtake the ones still waiting there.
    const qint64 sent = socket->bytesToWrite() == 0 ? WriteDirect(socket->socketDescriptor(), DescriptorKind::Socket, bytes) : 0;
    if (sent == bytes.size())
        return;
    // A short direct write leaves the tail to Qt: with 3 of 10 bytes sent, the other 7 are queued.
    // Zero or a negative result queues the whole array.
    socket->write(sent > 0 ? bytes.mid(sent) : bytes);
    socket->flush();
}

} // namespace

// Returns the first match in the order the failures were armed, so of two failures with the same
// mode the earlier one supplies the parameters. The pointer refers into this object's list and
// must not outlive it; delayed work therefore captures the Hits or the finished values, not the
// pointer.
const Failure *Controller::Hits::find(Failure::Mode mode) const
{
    for (const Failure &f : list)
        if (f.mode == mode)
            return &f;
    return nullptr;
}

Controller::Controller(Profile profile, QObject *parent) : QObject(parent), m_profile(std::move(profile))
{
    // A profile without network memory gets one built from its network, so the steps below can
    // rely on m_profile.nvm being filled.
    if (m_profile.nvm.isEmpty())
        m_profile.nvm = netmem::Build(m_profile.network(), m_profile.descriptor(), DefaultNvmSize, m_profile.layout);
    // One memory: the network memory from address 0, the rest above it.
    m_memory = std::move(m_profile.externalNvm);
    m_profile.externalNvm = QByteArray();
    // Must follow the move of the external memory: it lays the network memory over the first bytes
    // and enlarges a block that is too short for the CRC fields.
    setNvm(m_profile.nvm);
    // The profile's network is the one the controller starts with.
    if (netmem::Read(nvm()) && network() != m_profile.network())
        setNetwork(m_profile.network());
    // The CRCs that the identification reads from 0x6500 are the profile's. A
    // profile file cannot make the network memory reach them; a test's
    // in-process profile may, and then they are network memory bytes too.
    m_memory.replace(CrcAddress, 2, Be(m_profile.bootloaderCrc, 2));
    // The firmware CRC sits directly behind the two bytes of the bootloader CRC. setNvm has
    // already made the memory at least CrcAddress + 4 bytes long, so both replacements stay inside
    // it and do not change its size.
    m_memory.replace(CrcAddress + 2, 2, Be(m_profile.firmwareCrc, 2));
}

Controller::~Controller()
{
    // Sessions talk to the transports in their destructors' wake; end them first.
    delete m_tcpSession.data();
    delete m_ptySession.data();
}

void Controller::later(int ms, std::function<void()> fire)
{
    // Scheduler times are in nanoseconds. With the clock at 5,300,000 ns, a delay of 10 ms is due
    // at 15,300,000 and is rounded up to 16,000,000; a delay of 9 ms stays at 14,300,000 exactly.
    qint64 due = Scheduler::now() + qint64(ms) * 1'000'000;
    // A delay of tens of milliseconds (a slow link, a callback) ends on the
    // next whole millisecond: those of many gateways end together, one wake
    // for them all, and none ends early.
    if (ms >= CoarseDelayMs)
        due = (due + 999'999) / 1'000'000 * 1'000'000;
    m_scheduler->at(due, this, std::move(fire));
}

void Controller::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

// ---- transports ----------------------------------------------------------

bool Controller::listenTcp(const QHostAddress &address, quint16 port)
{
    // Listening again replaces the earlier server, and the sockets it accepted go with it, since
    // Qt makes them its children. The old server is gone even if the new address cannot be bound.
    delete m_server;
    m_server = new QTcpServer(this);
    if (!m_server->listen(address, port)) {
        m_tcpError = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // One newConnection signal may stand for several waiting sockets, so the loop takes them until
    // none is left. Each passes through the replacement step below, which leaves the last one as
    // the current session.
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // One host at a time, as the gateway's bridge: the newest wins, so
            // a program that reconnects quickly is never turned away by its
            // own half-closed previous connection.
            if (m_tcpSession) {
                log(QStringLiteral("[tcp] new host, previous connection closed"));
                m_tcpSession->closeTransport();
            }
            // Switches off the collecting of small writes in TCP, so that single control bytes and
            // short frames leave at once and the pacing and split gaps are not blurred by the
            // network stack.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The session's callbacks may run after the socket is deleted. The guarded pointer
            // makes them do nothing then, and bytes for a socket that is no longer connected are
            // dropped.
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
            // The session is the connection's context object, so Qt breaks the connection when the
            // session is destroyed and the captured pointer is not used afterwards.
            connect(socket, &QTcpSocket::readyRead, session, [socket, session] { session->received(socket->readAll()); });
            auto *reader = new SocketReader(
                [session](const char *data, qint64 size) { session->received(QByteArray(data, size)); }, {}, session);
            reader->attach(socket);
            // Captures its own socket and session instead of using m_tcpSession: when a newer host
            // has taken over, the late disconnect of the old socket must clean up the old pair and
            // leave the new session alone.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, session] {
                log(QStringLiteral("[tcp] host disconnected"));
                // deleteLater acts only once control is back in the event loop, so frames still
                // queued are dropped here rather than left to be sent in between.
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
    // Useful after listening on port 0, where the system picks the port; 0 as the result means
    // that nothing is listening.
    return m_server ? m_server->serverPort() : 0;
}

bool Controller::isHostConnected() const
{
    // The pointer clears itself when the session is destroyed, which deleteLater puts off to the
    // event loop. A slot on hostDisconnected can therefore still see true here.
    return !m_tcpSession.isNull();
}

void Controller::dropConnection()
{
    if (m_tcpSession)
        m_tcpSession->closeTransport();
}

QString Controller::openPty()
{
    // Deleting the old session first also breaks its connection to PtyPort::received, so the
    // reused port does not deliver bytes to two sessions. If opening then fails, no pty session
    // remains.
    delete m_ptySession.data();
    if (!m_pty)
        m_pty = new PtyPort(this);
    if (!m_pty->open()) {
        m_ptyError = m_pty->errorString();
        return QString();
    }
    PtyPort *pty = m_pty;
    // The last argument, the function that closes the transport, is left empty: only a TCP session
    // is given one.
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
    // The memory grows when needed and does not shrink. New space is filled with 0xFF, and bytes
    // above the network memory keep their content.
    m_nvmSize = int(nvm.size());
    if (m_memory.size() < qMax(m_nvmSize, CrcAddress + 4))
        m_memory.resize(qMax(m_nvmSize, CrcAddress + 4), char(0xFF));
    m_memory.replace(0, m_nvmSize, nvm);
}

void Controller::setExternalNvm(QByteArray memory)
{
    // Replaces the whole block, the network memory and the CRC bytes included; the profile's CRCs
    // are not written again. The size of the network memory is kept, or reduced if the given
    // memory is shorter than that.
    m_memory = std::move(memory);
    if (m_memory.size() < CrcAddress + 4)
        m_memory.resize(CrcAddress + 4, char(0xFF));
    m_nvmSize = qMin(m_nvmSize, int(m_memory.size()));
}

std::optional<Network> Controller::heldNetwork() const
{
    // Read again only when the memory changed: the identity queries ask often.
    const QByteArray memory = nvm();
    // The copy is compared by content, so code that changes m_memory need not announce it: the
    // next query notices the difference and reads the network again. A failed read is remembered
    // too, as an empty optional.
    if (memory != m_readMemory) {
        m_readMemory = memory;
        m_readNetwork = netmem::Read(memory);
    }
    return m_readNetwork;
}

bool Controller::memoryHoldsNetwork() const
{
    return heldNetwork().has_value();
}

Network Controller::network() const
{
    // The memory comes first. The profile's network stands in only while the memory holds none
    // that can be read, for example after an erase.
    if (auto n = heldNetwork())
        return *n;
    return m_profile.network();
}

void Controller::setNetwork(const Network &network)
{
    // Works on a copy, so a write that netmem refuses leaves m_memory as it was. The network then
    // goes to the profile, which is where network() looks when the memory holds none.
    QByteArray memory = nvm();
    if (netmem::Write(memory, network)) {
        m_memory.replace(0, m_nvmSize, memory);
        return;
    }
    m_profile.adopt(network);
}

void Controller::addFailure(const Failure &failure)
{
    // Counting starts at zero when the failure is armed, so requests served earlier do not count
    // towards it.
    m_failures.append(ArmedFailure{failure, 0});
}

void Controller::clearFailures()
{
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
    // A negative rate is taken as 0. Sessions that already exist are told at once; the others find
    // the rate in m_baud.
    m_baud = qMax(0, baud);
    for (Session *s : {m_tcpSession.data(), m_ptySession.data()})
        if (s)
            s->updatePacing();
}

// ---- requests --------------------------------------------------------------

void Controller::onFrame(Session *session, const QByteArray &frame)
{
    // Recorded before any failure is applied, so the transcript also holds frames that are then
    // refused with NAK or CAN, and their resends.
    m_transcript.append(frame);
    emit frameReceived(frame);

    // Byte 0 is the start byte, 1 the length, 2 the type, 3 the function, and the last one the
    // checksum. The payload is thus five bytes shorter than the frame: a frame of 9 bytes carries
    // 4. The caller must hand over a complete frame of at least 5 bytes.
    const quint8 function = quint8(frame[3]);
    const QByteArray payload = frame.mid(4, frame.size() - 5);
    Hits hits;
    // Only a byte for byte repeat counts as the resend. It skips the failures altogether and does
    // not advance their counters; otherwise a CAN armed for each request would refuse the resend
    // as well, without end.
    if (!session->cancelled.isEmpty() && frame == session->cancelled) {
        // The resend after a CAN is taken as it is.
        session->cancelled.clear();
    } else {
        session->cancelled.clear();
        // The first payload byte lets a failure aim at one operation of a function; -1 stands for
        // an empty payload and cannot be mistaken for a byte value.
        const int sub = payload.isEmpty() ? -1 : quint8(payload[0]);
        // Iterates by reference because the counters live in the list. A counter advances only
        // when function and sub-operation match, and before the test, so the first matching
        // request is number 1. All matching failures count, even if NAK or CAN then decides the
        // outcome.
        for (ArmedFailure &armed : m_failures) {
            if (armed.failure.matches(function, sub) && armed.failure.hits(++armed.count))
                hits.list.append(armed.failure);
        }
        for (const Failure &f : hits.list)
            log(QStringLiteral("[%1] failure %2").arg(session->tag(), f.toString()));
    }

    // NAK is tested before CAN and wins if both hit. In either case the request is not carried
    // out, so the memory stays unchanged until the host sends it again.
    if (hits.has(Failure::Mode::Nak)) {
        session->sendControl(NAK);
        return;
    }
    if (hits.has(Failure::Mode::Can)) {
        session->sendControl(CAN);
        session->cancelled = frame;
        return;
    }
    // Here the ACK is held back to leave in one write with the answer. That works only if the
    // answer is produced within this call, which rules out a busy session, a missing or late
    // answer and a processing delay; in those cases the ACK goes out by itself.
    const bool coalesced = hits.has(Failure::Mode::CoalescedWrites) && !session->busy &&
                           !hits.has(Failure::Mode::NoAnswer) && !hits.has(Failure::Mode::LateAnswer) &&
                           !hits.has(Failure::Mode::ProcessingDelay);
    if (!coalesced)
        session->sendControl(ACK);
    // The ACK is already out, but the request is not carried out either: with NoAnswer a write
    // changes nothing. Frames of another type than a request are acknowledged and otherwise
    // ignored.
    if (hits.has(Failure::Mode::NoAnswer) || quint8(frame[2]) != FrameTypeRequest)
        return;
    // An earlier request is still in its processing delay. This one has its ACK already and waits
    // in the backlog, so requests take effect in the order they came.
    if (session->busy) {
        QPointer<Session> s(session);
        // Frame and hits are copied, as the caller's objects are gone by the time the entry runs.
        // The failures were decided on arrival and are not matched again.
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
    // Set before the timer starts, so that frames arriving during the delay go to the backlog
    // instead of overtaking this one.
    session->busy = true;
    QPointer<Session> s(session);
    // Remembers which run of the controller accepted the request. If a restart comes before the
    // timer, the numbers differ and the request is lost, as it would be with a chip that reboots.
    const quint64 epoch = m_epoch;
    later(delay->delayMs, [this, s, frame, hits, epoch] {
        if (!s || epoch != m_epoch)
            return;
        execute(s, frame, hits, false);
        finishProcessing(s);
    });
}

void Controller::finishProcessing(Session *session)
{
    session->busy = false;
    // An entry may have a processing delay of its own and set busy again, or restart the
    // controller; both conditions are therefore tested before each entry. takeFirst removes the
    // entry before it runs, so a nested call cannot run it twice.
    while (!session->busy && !session->backlog.isEmpty() && !silent())
        session->backlog.takeFirst()();
}

void Controller::execute(Session *session, const QByteArray &frame, const Hits &hits, bool coalesced)
{
    const quint8 function = quint8(frame[3]);
    // A copy, so the received frame stays intact. For KeptWrong the byte at index 4, the first
    // data byte after operation, length and two offset bytes, is inverted: 0x12 is stored as 0xED.
    // The answer does not show it, since it carries no data; only reading back does.
    QByteArray payload = frame.mid(4, frame.size() - 5);
    // The memory keeps a byte other than the one it confirms.
    if (hits.has(Failure::Mode::KeptWrong) && function == func::NvmBackupRestore && payload.size() > 4 &&
        quint8(payload[0]) == nvm::OpWrite)
        payload[4] = char(~quint8(payload[4]));
    // The request takes effect here, even if LateAnswer holds back the answer: a later request
    // already finds the changed memory.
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

    // Alters the payload before the frame is built, so length byte and checksum fit the altered
    // content; a wrong checksum is left to the Shape. Status comes first and length second, which
    // means a shortened answer can lose the status byte again. Applied to answers and callbacks
    // alike.
    auto build = [this, status, wrongLength](Answer a) {
        if (status) {
            if (a.payload.isEmpty())
                a.payload.append(char(status->status));
            else
                a.payload[0] = char(status->status);
        }
        if (wrongLength) {
            // Growth stops at MaxPayload and shrinking at an empty payload: a delta of -3 on an
            // answer of 2 bytes removes both.
            if (wrongLength->delta > 0)
                a.payload.append(QByteArray(qMin(wrongLength->delta, MaxPayload - int(a.payload.size())), char(0x00)));
            else
                a.payload.chop(qMin(-wrongLength->delta, int(a.payload.size())));
        }
        return buildAnswer(a);
    };
    QList<QByteArray> now, callbacks;
    for (const Answer &a : reply.now)
        now << build(a);
    for (const Answer &a : reply.callbacks)
        callbacks << build(a);

    QPointer<Session> s(session);
    // As in dispatch, an answer or callback still waiting when the controller restarts must not
    // reach the host afterwards.
    const quint64 epoch = m_epoch;
    auto send = [this, s, shape, epoch](const QList<QByteArray> &frames) {
        if (!s || epoch != m_epoch)
            return;
        for (const QByteArray &f : frames)
            s->queueFrame(f, shape);
    };

    int lateMs = 0;
    if (const Failure *late = hits.find(Failure::Mode::LateAnswer))
        lateMs = late->delayMs;
    // onFrame has not sent the ACK in this case, so it must be written even when there is no
    // answer to follow it. The bytes go out as one block and do not pass through queueFrame and
    // its Shape.
    if (coalesced) {
        QByteArray bytes(1, char(ACK));
        for (const QByteArray &f : now)
            bytes += f;
        session->writeCoalesced(bytes);
    } else if (!now.isEmpty()) {
        if (lateMs > 0)
            later(lateMs, [send, now] { send(now); });
        else
            send(now);
    }
    // Callbacks wait for the profile's delay, to which the delay of a late answer is added: 500 ms
    // and 200 ms make 700 ms. They are timed from here, not from the moment the answer has been
    // sent.
    if (!callbacks.isEmpty()) {
        later(m_profile.setDefaultDelayMs + lateMs, [this, send, callbacks, s, epoch] {
            if (!s || epoch != m_epoch)
                return;
            send(callbacks);
            emit setDefaultDone();
        });
    }
    // Comes last because it raises the epoch: an answer or callback scheduled above is then
    // dropped when its time comes.
    if (reply.restart)
        beginRestart();
}

// ---- the functions -------------------------------------------------------

const Controller::FunctionEntry *Controller::entryFor(quint8 function)
{
    // What a 500-series static controller answers of its Serial API, and
    // with the vendor's own functions 0xF2 (region), 0xF4 and 0xF5.
    static const FunctionEntry table[] = {
        {func::GetInitData, &Controller::getInitData},
        {0x03, &Controller::setApplicationNodeInformation},
        {0x05, &Controller::getControllerCapabilities},
        {func::SetTimeouts, &Controller::setTimeouts},
        {func::GetCapabilities, &Controller::getCapabilities},
        {func::SoftReset, &Controller::softReset},
        {0x10, &Controller::setRfReceiveMode},
        {func::GetVersion, &Controller::getVersion},
        {0x1C, &Controller::getRandom},
        {func::MemoryGetId, &Controller::memoryGetId},
        {func::NvmGetId, &Controller::nvmGetId},
        {func::NvmExtReadLongBuffer, &Controller::extReadLongBuffer},
        {func::NvmExtWriteLongBuffer, &Controller::extWriteLongBuffer},
        {0x2C, &Controller::extReadLongByte},
        {0x2D, &Controller::extWriteLongByte},
        {func::NvmBackupRestore, &Controller::backupRestore},
        {0x41, &Controller::getNodeProtocolInfo},
        {func::SetDefault, &Controller::setDefaultRequest},
        {0x54, &Controller::setSucNodeId},
        {0x56, &Controller::getSucNodeId},
        {0x62, &Controller::isFailedNode},
        {0x80, &Controller::getRoutingInfo},
        {0xBD, &Controller::getLibrary},
        {0xF2, &Controller::region},
        {func::BootloaderFlash, &Controller::bootloaderFlash},
        {func::GetUuid, &Controller::getUuid},
    };
    // The table is the one place that says which functions exist: process, the capability mask and
    // the lists of answered functions all look here, so a new handler needs only its row.
    for (const FunctionEntry &e : table)
        if (e.function == function)
            return &e;
    return nullptr;
}

bool Controller::answers(quint8 function)
{
    // Tells whether a handler exists, whatever the profile supports; process and getCapabilities
    // ask the profile as well.
    return entryFor(function) != nullptr;
}

std::bitset<256> AnsweredFunctions()
{
    // The bit number is the function number itself, unlike in the masks sent to the host, where
    // function 1 is bit 0. Function 0 is left out.
    std::bitset<256> set;
    for (int f = 1; f < 256; ++f)
        if (Controller::answers(quint8(f)))
            set.set(size_t(f));
    return set;
}

QString AnsweredFunctionsText()
{
    QStringList ids;
    // Only the digits are put in upper case, so that 42 becomes "0x2A" and 3 becomes "0x03".
    for (int f = 1; f < 256; ++f)
        if (Controller::answers(quint8(f)))
            ids << QStringLiteral("0x") + QString::number(f, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return ids.join(QLatin1Char(','));
}

void Controller::refuse(quint8 function, const QString &why) const
{
    // Leaves the Reply empty, so a request refused this way gets its ACK and then silence.
    // Handlers must call it before they change anything or add an answer.
    log(QStringLiteral("0x%1 not carried out: %2").arg(function, 2, 16, QLatin1Char('0')).arg(why));
}

Controller::Reply Controller::process(quint8 function, const QByteArray &payload)
{
    Reply reply;
    reply.function = function;
    // A function needs both a handler and the profile's support. getCapabilities applies the same
    // two tests, so what is announced and what is answered agree.
    const FunctionEntry *entry = entryFor(function);
    if (!entry || !m_profile.supports(function)) {
        // As the chip: acknowledged, then nothing.
        if (logging())
            refuse(function, QStringLiteral("not a function of this controller"));
        return reply;
    }
    (this->*entry->handle)(payload, reply);
    return reply;
}

QList<QByteArray> Controller::serve(quint8 function, const QByteArray &payload)
{
    // Returns the answers first and the callbacks after them, at once. It does not look at whether
    // the controller is in the silence after a restart, so a direct caller gets answers then too.
    QList<QByteArray> frames;
    const Reply reply = process(function, payload);
    for (const QList<Answer> *list : {&reply.now, &reply.callbacks})
        for (const Answer &a : *list)
            frames << buildAnswer(a);
    if (reply.restart)
        beginRestart();
    return frames;
}

QByteArray Controller::buildAnswer(const Answer &a) const
{
    // Every handler keeps to one frame; should one not, the host sees an
    // answer cut to what fits rather than a simulator gone.
    if (a.payload.size() > MaxPayload) {
        log(QStringLiteral("answer of 0x%1 cut from %2 to %3 bytes").arg(a.function, 2, 16, QLatin1Char('0')).arg(a.payload.size()).arg(MaxPayload));
        return BuildFrameOfType(a.type, a.function, a.payload.left(MaxPayload));
    }
    return BuildFrameOfType(a.type, a.function, a.payload);
}

void Controller::respond(Reply &reply, const QByteArray &payload)
{
    reply.now.append(Answer{FrameTypeResponse, reply.function, payload});
}

void Controller::getInitData(const QByteArray &, Reply &reply) // SERIAL_API_GET_INIT_DATA
{
    const Network n = network();
    QByteArray p;
    p.append(char(m_profile.apiVersion));
    // The SIS bit says what the network says; the others are the profile's.
    p.append(char((m_profile.apiCapabilities & ~0x08) | (n.sucId != 0 && n.sucId == n.nodeId ? 0x08 : 0)));
    // The length of the mask that follows: 29 bytes hold one bit for each of 232 nodes.
    p.append(char(29));
    // Node k is bit (k - 1) % 8 of byte (k - 1) / 8. Nodes 1, 2, 3 and 5 give 0x17 in byte 0, and
    // node 9 is the lowest bit of byte 1.
    QByteArray mask(29, '\0');
    for (int k : n.nodeIds())
        mask[(k - 1) / 8] = char(quint8(mask[(k - 1) / 8]) | (1 << ((k - 1) % 8)));
    p.append(mask);
    p.append(char(m_profile.chipType));
    p.append(char(m_profile.chipVersion));
    respond(reply, p);
}

// SERIAL_API_APPL_NODE_INFORMATION: the controller's own node information
// for the radio, which the simulator has none of; no answer, as on the chip.
void Controller::setApplicationNodeInformation(const QByteArray &, Reply &) {}

void Controller::getControllerCapabilities(const QByteArray &, Reply &reply) // ZW_GET_CONTROLLER_CAPABILITIES
{
    respond(reply, QByteArray(1, char(network().capabilities())));
}

void Controller::setTimeouts(const QByteArray &payload, Reply &reply) // SERIAL_API_SET_TIMEOUTS: the previous values
{
    // The old values are collected before the new ones are stored, as the answer reports them.
    // With fewer than two bytes the request changes nothing and only reads.
    QByteArray p;
    p.append(char(m_ackTimeout));
    p.append(char(m_byteTimeout));
    if (payload.size() >= 2) {
        m_ackTimeout = quint8(payload[0]);
        m_byteTimeout = quint8(payload[1]);
    }
    respond(reply, p);
}

void Controller::getCapabilities(const QByteArray &, Reply &reply) // SERIAL_API_GET_CAPABILITIES
{
    QByteArray p;
    p.append(char(m_profile.firmwareMajor));
    p.append(char(m_profile.firmwareMinor));
    appendBe16(p, m_profile.manufacturer);
    appendBe16(p, m_profile.productType);
    appendBe16(p, m_profile.productId);
    // Laid out like the node mask: function 0x41 is 65, hence bit 0 of byte 8. Functions 1 to 255
    // fit into 32 bytes.
    QByteArray mask(32, '\0');
    for (int k = 1; k < 256; ++k)
        if (m_profile.supports(quint8(k)) && answers(quint8(k)))
            mask[(k - 1) / 8] = char(quint8(mask[(k - 1) / 8]) | (1 << ((k - 1) % 8)));
    p.append(mask);
    respond(reply, p);
}

void Controller::softReset(const QByteArray &, Reply &reply) // SERIAL_API_SOFT_RESET: no answer
{
    // The image is taken over before the restart is requested, so the new version is in place when
    // the host asks again.
    flashInstalledFirmware();
    reply.restart = true;
}

void Controller::setRfReceiveMode(const QByteArray &payload, Reply &reply) // ZW_SET_RF_RECEIVE_MODE
{
    if (payload.isEmpty())
        return refuse(reply.function, QStringLiteral("no mode given"));
    m_rfOn = payload[0] != 0;
    respond(reply, QByteArray(1, char(0x01)));
}

void Controller::getVersion(const QByteArray &, Reply &reply) // ZW_GET_VERSION
{
    // Cut to 12 bytes before it is padded, which keeps the padding from going negative and the
    // library type at index 12 whatever the length of the text.
    QByteArray p = m_profile.versionText.left(12);
    p.append(QByteArray(12 - p.size(), '\0'));
    p.append(char(m_profile.libraryType));
    respond(reply, p);
}

void Controller::getRandom(const QByteArray &payload, Reply &reply) // ZW_GET_RANDOM: at most 32 bytes
{
    // No payload asks for the full 32 bytes, a request for 40 is reduced to 32, and 0 gives an
    // answer with the count 0 and no random bytes.
    const int count = qMin(payload.isEmpty() ? 32 : int(quint8(payload[0])), 32);
    QByteArray p;
    p.append(char(0x01)).append(char(count));
    for (int i = 0; i < count; ++i)
        p.append(char(QRandomGenerator::global()->bounded(256)));
    respond(reply, p);
}

void Controller::memoryGetId(const QByteArray &, Reply &reply) // MEMORY_GET_ID
{
    const Network n = network();
    QByteArray p = Be(int(n.homeId), 4);
    p.append(char(n.nodeId));
    respond(reply, p);
}

// NVM_GET_ID: the memory's maker, kind and size, as a chip reports them: the
// size is the whole external memory's (a host that backs it up raw reads all
// of it), as a code; a size no code stands for is reported unknown.
void Controller::nvmGetId(const QByteArray &, Reply &reply)
{
    QByteArray p;
    p.append(char(0x00));
    p.append(char(0x1F));  // maker
    p.append(char(0xFF));  // an EEPROM
    p.append(char(nvmid::CodeOfSize(m_memory.size())));
    respond(reply, p);
}

void Controller::extReadLongBuffer(const QByteArray &payload, Reply &reply) // address (3), length (2)
{
    if (payload.size() < 5)
        return refuse(reply.function, QStringLiteral("address and length incomplete"));
    const int address = ReadBe(payload, 0, 3);
    const int length = ReadBe(payload, 3, 2);
    if (length > MaxPayload) {
        // As the chip: an empty answer to a read it cannot put into one frame.
        log(QStringLiteral("0x2a read of %1 bytes does not fit into one frame (at most %2): no data").arg(length).arg(MaxPayload));
        return respond(reply, {});
    }
    // The answer has the requested length even past the end of the memory, where it reads as 0xFF:
    // 4 bytes from 2 bytes before the end give two stored bytes and FF FF.
    QByteArray p(length, char(0xFF));
    for (int i = 0; i < length && address + i < m_memory.size(); ++i)
        p[i] = m_memory[address + i];
    respond(reply, p);
}

void Controller::extWriteLongBuffer(const QByteArray &payload, Reply &reply) // address (3), length (2), data
{
    if (payload.size() < 5)
        return refuse(reply.function, QStringLiteral("address and length incomplete"));
    const int address = ReadBe(payload, 0, 3);
    const int length = ReadBe(payload, 3, 2);
    const QByteArray data = payload.mid(5);
    quint8 status = 0;
    // All or nothing: an empty write, data that does not match the stated length, or a range that
    // reaches past the end changes no byte and is answered with status 0. The range test also
    // keeps replace from enlarging the memory.
    if (length > 0 && data.size() == length && address + length <= m_memory.size()) {
        m_memory.replace(address, length, data);
        status = ExtWriteOk;
    }
    respond(reply, QByteArray(1, char(status)));
}

void Controller::extReadLongByte(const QByteArray &payload, Reply &reply) // NVM_EXT_READ_LONG_BYTE: address (3)
{
    if (payload.size() < 3)
        return refuse(reply.function, QStringLiteral("address incomplete"));
    const int address = ReadBe(payload, 0, 3);
    // An address past the end reads as 0xFF, as it does in extReadLongBuffer.
    respond(reply, QByteArray(1, address < m_memory.size() ? m_memory[address] : char(0xFF)));
}

void Controller::extWriteLongByte(const QByteArray &payload, Reply &reply) // NVM_EXT_WRITE_LONG_BYTE: address (3), byte
{
    if (payload.size() < 4)
        return refuse(reply.function, QStringLiteral("address or byte missing"));
    const int address = ReadBe(payload, 0, 3);
    const bool inside = address < m_memory.size();
    if (inside)
        m_memory[address] = payload[3];
    respond(reply, QByteArray(1, char(inside ? 0x01 : 0x00)));
}

void Controller::backupRestore(const QByteArray &payload, Reply &reply) // NVM_BACKUP_RESTORE
{
    bool answered = false;
    // The flag is needed because the returned bytes alone do not say whether the operation was
    // understood; without it a malformed request would be answered with an empty frame.
    const QByteArray p = nvmOperation(payload, &answered);
    if (answered)
        respond(reply, p);
    else
        refuse(reply.function, QStringLiteral("no operation, an unknown one or its fields incomplete"));
}

void Controller::getNodeProtocolInfo(const QByteArray &payload, Reply &reply) // ZW_GET_NODE_PROTOCOL_INFO
{
    if (payload.isEmpty())
        return refuse(reply.function, QStringLiteral("no node id"));
    const int node = quint8(payload[0]);
    // All zeros for a node the network does not have.
    NodeInfo info;
    // The range test guards the array access: node 0 would give index -1.
    if (node >= 1 && node <= 232)
        info = network().nodes[size_t(node - 1)];
    QByteArray p;
    p.append(char(info.capability)).append(char(info.security)).append(char(info.reserved));
    p.append(char(info.basic())).append(char(info.generic)).append(char(info.specific));
    respond(reply, p);
}

void Controller::setDefaultRequest(const QByteArray &payload, Reply &reply) // ZW_SET_DEFAULT: only the callback
{
    // Carried out at once, also for id 0; only the callback is delayed, by execute.
    setDefault();
    const quint8 callbackId = payload.isEmpty() ? 0 : quint8(payload[0]);
    // Id 0 asks for no callback.
    if (callbackId != 0)
        reply.callbacks.append(Answer{FrameTypeRequest, reply.function, QByteArray(1, char(callbackId))});
}

void Controller::setDefault()
{
    m_nvmOpen = false;
    const QByteArray &factory = m_profile.factoryNvm;
    // The factory content is used only if it fills the network memory exactly; another size, an
    // empty one included, leads to the cases below. So the network memory keeps its size in all
    // three cases.
    if (factory.size() == m_nvmSize) {
        m_memory.replace(0, m_nvmSize, factory);
        log(QStringLiteral("set defaults: NVM back to the factory content"));
    } else if (m_nvmSize >= brennholt::LayoutSize(m_profile.layout)) {
        // A new network: a new random home ID (never the one before), node 1 alone.
        Network fresh;
        // Read before the memory is overwritten, since the new home ID has to differ from it.
        const quint32 before = network().homeId;
        // Setting the two top bits puts the ID between 0xC0000000 and 0xFFFFFFFF. The last of
        // these is drawn again, as is the old ID; 0xFFFFFFFF is also what erased memory would read
        // as.
        do
            fresh.homeId = QRandomGenerator::global()->generate() | 0xC0000000u;
        while (fresh.homeId == before || fresh.homeId == 0xFFFFFFFFu);
        fresh.nodeId = 1;
        fresh.sucId = 0;
        fresh.nodes[0] = NodeInfo::forClass(0x02, 0x01);
        m_memory.replace(0, m_nvmSize, netmem::Build(fresh, m_profile.descriptor(), m_nvmSize, m_profile.layout));
        log(QStringLiteral("set defaults: a new network, home ID %1").arg(fresh.homeId, 8, 16, QLatin1Char('0')).toUpper());
    } else {
        // Too small for the layout, so no network can be built. Queries then fall back to the
        // profile's network, which is why its node list is cut down below.
        m_memory.replace(0, m_nvmSize, QByteArray(m_nvmSize, char(0xFF)));
        log(QStringLiteral("set defaults: NVM erased"));
    }
    // What a memory without a network leaves to the profile: the controller alone.
    m_profile.nodes.reset();
    // Node n is bit n - 1, so the profile's node id must be at least 1.
    m_profile.nodes.set(size_t(m_profile.nodeId - 1));
}

// ZW_SET_SUC_NODE_ID: node, on or off, TX options, capabilities, callback id.
// Without a radio only the controller itself can take the role.
void Controller::setSucNodeId(const QByteArray &payload, Reply &reply)
{
    if (payload.size() < 2)
        return refuse(reply.function, QStringLiteral("node or switch missing"));
    Network n = network();
    const quint8 node = quint8(payload[0]);
    // For another node the request is still accepted with 0x01 and the network stays as it is; the
    // failure shows only in the callback, as 0x06.
    const bool own = node == n.nodeId;
    if (own) {
        n.sucId = payload[1] != 0 ? node : 0;
        setNetwork(n);
    }
    respond(reply, QByteArray(1, char(0x01)));
    // The callback id is the fifth byte. A shorter request is valid but gets no callback, just
    // like one with id 0.
    const quint8 callbackId = payload.size() >= 5 ? quint8(payload[4]) : 0;
    if (callbackId != 0) {
        QByteArray p;
        p.append(char(callbackId)).append(char(own ? 0x05 : 0x06)); // SUC set, failed
        reply.callbacks.append(Answer{FrameTypeRequest, reply.function, p});
    }
}

void Controller::getSucNodeId(const QByteArray &, Reply &reply) // ZW_GET_SUC_NODE_ID
{
    respond(reply, QByteArray(1, char(network().sucId)));
}

void Controller::isFailedNode(const QByteArray &payload, Reply &reply) // ZW_IS_FAILED_NODE_ID: none is
{
    if (payload.isEmpty())
        return refuse(reply.function, QStringLiteral("no node id"));
    respond(reply, QByteArray(1, '\0'));
}

// ZW_GET_ROUTING_TABLE_LINE: node, then options; the node's neighbours.
void Controller::getRoutingInfo(const QByteArray &payload, Reply &reply)
{
    if (payload.isEmpty())
        return refuse(reply.function, QStringLiteral("no node id"));
    respond(reply, netmem::Neighbours(nvm(), quint8(payload[0])));
}

void Controller::getLibrary(const QByteArray &, Reply &reply) // ZW_TYPE_LIBRARY
{
    respond(reply, QByteArray(1, char(m_profile.libraryType)));
}

// The vendor's region: 0xFF reads it; any other code sets it, answered by
// nothing, as the controller restarts into the new region.
void Controller::region(const QByteArray &payload, Reply &reply)
{
    if (payload.isEmpty())
        return refuse(reply.function, QStringLiteral("no region"));
    // 0xFF is the one value that cannot be stored as a region; the others are taken over
    // unchecked.
    if (quint8(payload[0]) == 0xFF)
        return respond(reply, QByteArray(1, char(m_region)));
    m_region = quint8(payload[0]);
    log(QStringLiteral("region now %1").arg(m_region));
}

void Controller::bootloaderFlash(const QByteArray &payload, Reply &reply) // VENDOR_BOOTLOADER_FLASH: status and the caller's byte
{
    // The caller's byte is echoed behind the status, and a zero takes its place if the request had
    // none, so the answer is two bytes long.
    respond(reply, QByteArray(1, char(0x01)) + payload.left(1).leftJustified(1, '\0'));
    ++m_flashes;
    flashInstalledBootloader();
    log(QStringLiteral("bootloader flashed from the external NVM at 0x3000"));
    emit bootloaderFlashed();
}

void Controller::getUuid(const QByteArray &payload, Reply &reply) // accepted, then the UUID as a request
{
    respond(reply, QByteArray(1, char(0x01)));
    QByteArray p;
    // Payload of 34 bytes: the caller's byte or 1, the length 16, the UUID cut or padded to 16
    // bytes, and 16 zeros.
    p.append(payload.isEmpty() ? char(0x01) : payload[0]);
    p.append(char(16));
    p.append(m_profile.uuid.leftJustified(16, '\0', true));
    p.append(QByteArray(16, '\0'));
    // Goes into the same list as the response rather than into the callbacks, so it follows
    // directly and without the callback delay.
    reply.now.append(Answer{FrameTypeRequest, reply.function, p});
}

QByteArray Controller::nvmOperation(const QByteArray &payload, bool *answered)
{
    *answered = false;
    if (payload.isEmpty())
        return {};
    const int size = m_nvmSize;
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
        // Length is one byte and offset two, high byte first; the write below has the same head,
        // with its data from index 4.
        const int length = quint8(payload[1]);
        const int offset = ReadBe(payload, 2, 2);
        quint8 status = nvm::StatusOk;
        QByteArray data;
        // The order of the tests decides the status: a closed memory is reported before a length
        // that is too large, and that before an offset past the end.
        if (!m_nvmOpen) {
            status = nvm::StatusNotOpen;
        } else if (length > MaxPayload - 4) {
            // Its answer would not fit into one frame.
            log(QStringLiteral("0x2e read of %1 bytes does not fit into one frame (at most %2)").arg(length).arg(MaxPayload - 4));
            status = nvm::StatusError;
        } else if (offset >= size) {
            status = nvm::StatusEndOfFile;
        } else {
            // Clipped at the end of the network memory, not of the whole block: with a size of
            // 100, a read of 4 bytes at 98 returns 2. End of file is also reported with data when
            // the read ends exactly at the last byte, so a host must take the data before it
            // stops.
            data = m_memory.mid(offset, qMin(length, size - offset));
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
            // Stated length and data must agree, otherwise nothing is written and the count in the
            // answer is 0.
            status = nvm::StatusNotOpen;
        } else if (data.size() != length) {
            status = nvm::StatusError;
        } else if (offset >= size) {
            status = nvm::StatusEndOfFile;
        } else {
            // A write across the end stores what fits and reports that count: with a size of 100,
            // 4 bytes at 98 store 2 and return end of file. Without the limit, the rest would run
            // into the external memory above.
            written = qMin(length, size - offset);
            m_memory.replace(offset, written, data.left(written));
            if (offset + written >= size)
                status = nvm::StatusEndOfFile;
        }
        p.append(char(status));
        p.append(char(written));
        appendBe16(p, offset);
        break;
    }
    case nvm::OpClose: // close
        // Has to be read before the flag is cleared below: closing a memory that is not open is
        // answered, but with StatusNotOpen.
        p.append(char(m_nvmOpen ? nvm::StatusOk : nvm::StatusNotOpen));
        p.append(char(0));
        appendBe16(p, 0);
        m_nvmOpen = false;
        break;
    default:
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
    QByteArray &ext = m_memory;
    for (const Place p : {Place{FirmwareStartHigh, FirmwareStartHigh},
                          Place{FirmwareStartLow, FirmwareStartLow - LowStartSkipped}}) {
        // The marker is the two bytes directly below the start. The size test comes first, so a
        // memory that ends before this place is skipped.
        if (ext.size() < p.start || ext.mid(p.start - 2, 2) != QByteArray::fromHex("0001"))
            continue;
        // Cleared before the image is looked at, so the next restart does not flash it again, even
        // if the image has no trailer.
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
        // One image per restart: if both places are marked, the high one is flashed and the low
        // one keeps its marker for the next restart.
        return;
    }
}

// With its Install-Finish marker (00 00 at 0x2FFE) set, a flashed bootloader
// image reports the CRC its trailer declares from the next identification on.
void Controller::flashInstalledBootloader()
{
    QByteArray &ext = m_memory;
    // Without the marker the request has no effect on the CRC, although bootloaderFlash still
    // answers, counts and signals it.
    if (ext.mid(BootloaderStart - 2, 2) != QByteArray::fromHex("0000"))
        return;
    ext.replace(BootloaderStart - 2, 2, QByteArray(2, char(0xFF)));
    if (const auto trailer = FindTrailer(ext, true, BootloaderStart, BootloaderStart)) {
        // Profile and memory are changed together, since the CRC is kept in both and a host reads
        // it from the memory. An image without a trailer leaves the old CRC in place.
        m_profile.bootloaderCrc = trailer->crc;
        ext.replace(CrcAddress, 2, Be(trailer->crc, 2));
        log(QStringLiteral("bootloader CRC now %1").arg(trailer->crc));
    }
}

void Controller::beginRestart()
{
    // Raised first, so that answers, callbacks and delayed requests from before the restart find
    // another number and drop themselves.
    ++m_epoch;
    // Only what a chip holds in working memory is reset: a host has to open the network memory
    // again, while the memory content and the region stay.
    m_nvmOpen = false;
    m_ackTimeout = DefaultAckTimeout;
    m_byteTimeout = DefaultByteTimeout;
    // The epoch stops work that still waits on a timer; frames already queued in a session are
    // past that test and have to be dropped here.
    for (Session *s : {m_tcpSession.data(), m_ptySession.data()})
        if (s)
            s->dropPendingFrames();
    log(QStringLiteral("restarting: silent for %1 ms").arg(m_profile.restartSilenceMs));
    m_restartAlarm.startMs(m_profile.restartSilenceMs);
    emit restartBegan();
}

} // namespace brennholt::sim

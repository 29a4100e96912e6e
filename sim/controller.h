#pragma once

#include "failure.h"
#include "network.h"
#include "profile.h"
#include "scheduler.h"

#include "link/logformat.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;

namespace brennholt::sim {

class PtyPort;
class Session;

// A simulated 500-series controller behind a LAN gateway's serial bridge
// (TCP) and on a USB stick (a pseudo-terminal). Event-driven: every delay is
// an alarm on the thread's scheduler, so it runs on the same thread as the
// program's link.
class Controller : public QObject {
    Q_OBJECT

public:
    explicit Controller(Profile profile, QObject *parent = nullptr);
    ~Controller() override;

    const Profile &profile() const { return m_profile; }

    // Transports. One TCP host at a time: a new connection replaces the old.
    bool listenTcp(const QHostAddress &address, quint16 port = 0);
    quint16 tcpPort() const;
    QString tcpError() const { return m_tcpError; }
    // The slave device path, empty on failure (ptyError() says why).
    QString openPty();
    QString ptyPath() const;
    QString ptyError() const { return m_ptyError; }
    // Closes the TCP connection to the host (the pseudo-terminal stays).
    void dropConnection();
    bool isHostConnected() const;

    // The memory: one external memory (0x2A, 0x2B), whose first bytes are the
    // network memory (0x2E).
    QByteArray nvm() const { return m_memory.left(m_nvmSize); }
    // Replaces the network memory; its size becomes the one 0x2E reports.
    void setNvm(QByteArray nvm);
    QByteArray externalNvm() const { return m_memory; }
    void setExternalNvm(QByteArray memory);
    // The network the controller runs: the one its memory holds, else (filler
    // a test loaded) the profile's.
    Network network() const;
    bool memoryHoldsNetwork() const;

    // Whether the controller answers a function at all (it lists no others).
    static bool answers(quint8 function);
    // One request of the host carried out, as if it had arrived intact: the
    // frames of its answers, at once and (callbacks) later. Never throws.
    QList<QByteArray> serve(quint8 function, const QByteArray &payload);

    // Every intact frame received from the host, SOF to CHK, in order.
    QList<QByteArray> transcript() const { return m_transcript; }
    void clearTranscript() { m_transcript.clear(); }

    void addFailure(const Failure &failure);
    void clearFailures();
    QList<Failure> failures() const;

    // Every byte in both directions at the timing of this baud rate, 10 bits
    // a byte; 0 delivers at once.
    void setPacing(int baud);
    int pacing() const { return m_baud; }

    // The controller's own link timing.
    void setAckTimeout(int ms) { m_ackTimeoutMs = ms; }
    int ackTimeout() const { return m_ackTimeoutMs; }
    void setMaxResends(int n) { m_maxResends = n; }
    int maxResends() const { return m_maxResends; }
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }
    int frameTimeout() const { return m_frameTimeoutMs; }
    void setSetDefaultDelay(int ms) { m_profile.setDefaultDelayMs = ms; }
    void setRestartSilence(int ms) { m_profile.restartSilenceMs = ms; }

    bool isRestarting() const { return m_restartAlarm.isActive(); }
    int bootloaderFlashes() const { return m_flashes; }
    // Soft resets that found an Install-Finish marker and flashed the image above it.
    int firmwareFlashes() const { return m_firmwareFlashes; }

    // Frame log (one line per frame or control byte), for stderr or a test.
    void setLogSink(LogSink sink) { m_log = std::move(sink); }

signals:
    void frameReceived(const QByteArray &frame);
    void hostConnected();
    void hostDisconnected();
    void restartBegan();
    void restartEnded();
    void setDefaultDone();
    void bootloaderFlashed();
    void firmwareFlashed(int start);

private:
    friend class Session;

    struct Answer {
        quint8 type;
        quint8 function;
        QByteArray payload;
    };
    struct Reply {
        quint8 function = 0;
        QList<Answer> now;
        QList<Answer> callbacks; // after the set-default delay
        bool restart = false;
    };
    struct Hits {
        QList<Failure> list;
        const Failure *find(Failure::Mode mode) const;
        bool has(Failure::Mode mode) const { return find(mode) != nullptr; }
    };

    // From a session: one intact frame of the host.
    void onFrame(Session *session, const QByteArray &frame);
    void dispatch(Session *session, const QByteArray &frame, const Hits &hits, bool coalesced);
    void execute(Session *session, const QByteArray &frame, const Hits &hits, bool coalesced);
    void finishProcessing(Session *session);
    Reply process(quint8 function, const QByteArray &payload);
    QByteArray nvmOperation(const QByteArray &payload, bool *answered);
    QByteArray buildAnswer(const Answer &answer) const;
    void refuse(quint8 function, const QString &why) const;
    void setNetwork(const Network &network);
    std::optional<Network> heldNetwork() const;
    void setDefault();

    // One handler a function; what is not in the table is not answered.
    using Handler = void (Controller::*)(const QByteArray &payload, Reply &reply);
    struct FunctionEntry {
        quint8 function;
        Handler handle;
    };
    static const FunctionEntry *entryFor(quint8 function);
    static void respond(Reply &reply, const QByteArray &payload);
    void getInitData(const QByteArray &payload, Reply &reply);
    void setApplicationNodeInformation(const QByteArray &payload, Reply &reply);
    void getControllerCapabilities(const QByteArray &payload, Reply &reply);
    void setTimeouts(const QByteArray &payload, Reply &reply);
    void getCapabilities(const QByteArray &payload, Reply &reply);
    void softReset(const QByteArray &payload, Reply &reply);
    void setRfReceiveMode(const QByteArray &payload, Reply &reply);
    void getVersion(const QByteArray &payload, Reply &reply);
    void getRandom(const QByteArray &payload, Reply &reply);
    void memoryGetId(const QByteArray &payload, Reply &reply);
    void nvmGetId(const QByteArray &payload, Reply &reply);
    void extReadLongBuffer(const QByteArray &payload, Reply &reply);
    void extWriteLongBuffer(const QByteArray &payload, Reply &reply);
    void extReadLongByte(const QByteArray &payload, Reply &reply);
    void extWriteLongByte(const QByteArray &payload, Reply &reply);
    void backupRestore(const QByteArray &payload, Reply &reply);
    void getNodeProtocolInfo(const QByteArray &payload, Reply &reply);
    void setDefaultRequest(const QByteArray &payload, Reply &reply);
    void setSucNodeId(const QByteArray &payload, Reply &reply);
    void getSucNodeId(const QByteArray &payload, Reply &reply);
    void isFailedNode(const QByteArray &payload, Reply &reply);
    void getRoutingInfo(const QByteArray &payload, Reply &reply);
    void getLibrary(const QByteArray &payload, Reply &reply);
    void region(const QByteArray &payload, Reply &reply);
    void bootloaderFlash(const QByteArray &payload, Reply &reply);
    void getUuid(const QByteArray &payload, Reply &reply);
    void beginRestart();
    void flashInstalledFirmware();
    void flashInstalledBootloader();
    bool silent() const { return m_restartAlarm.isActive(); }
    qint64 byteNs() const { return m_baud > 0 ? 10'000'000'000LL / m_baud : 0; }
    void log(const QString &line) const;
    // Whether anyone reads the log: lines of every frame are built only then.
    bool logging() const { return bool(m_log); }
    // fire after ms, unless this controller is gone by then.
    void later(int ms, std::function<void()> fire);
    void addSession(Session *session);
    void removeSession(Session *session);

    Profile m_profile;
    QByteArray m_memory; // the whole external memory
    int m_nvmSize = 0;   // of it, from address 0, the network memory
    mutable QByteArray m_readMemory;              // the network memory last read,
    mutable std::optional<Network> m_readNetwork; // and what it held
    QList<QByteArray> m_transcript;
    struct ArmedFailure {
        Failure failure;
        int count = 0;
    };
    QList<ArmedFailure> m_failures;

    QTcpServer *m_server = nullptr;
    QString m_tcpError;
    PtyPort *m_pty = nullptr;
    QString m_ptyError;
    QPointer<Session> m_tcpSession;
    QPointer<Session> m_ptySession;

    std::shared_ptr<Scheduler> m_scheduler = Scheduler::forThisThread();
    int m_baud = 0;
    int m_ackTimeoutMs = 1600;
    int m_maxResends = 3;
    int m_frameTimeoutMs = 1500;
    LogSink m_log;

    // Volatile controller state, lost on restart.
    quint8 m_ackTimeout = 150;
    quint8 m_byteTimeout = 15;
    bool m_nvmOpen = false;
    bool m_rfOn = true;
    quint8 m_region = 0x00; // the vendor's region code: 0 Europe
    int m_flashes = 0;
    int m_firmwareFlashes = 0;
    quint64 m_epoch = 0; // bumped by a restart: pending answers and callbacks are dropped
    Alarm m_restartAlarm{[this] {
        log(QStringLiteral("restart complete"));
        emit restartEnded();
    }};
};

} // namespace brennholt::sim

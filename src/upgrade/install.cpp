#include "install.h"

#include "updates.h"
#include "writeledger.h"

#include "link/error.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <QCoreApplication>
#include <optional>

namespace brennholt {

namespace {

bool simulating(const InstallHooks &hooks)
{
    return hooks.simulating && hooks.simulating();
}

std::optional<FirmwareVersion> firmwareVersion(const InstallHooks &hooks)
{
    return hooks.firmwareVersion ? hooks.firmwareVersion() : std::nullopt;
}

void logFrame(const InstallHooks &hooks, quint8 function, const QByteArray &payload)
{
    if (hooks.logFrame)
        hooks.logFrame(BuildFrame(function, payload));
}

void report(const InstallHooks &hooks, int done, int total)
{
    if (hooks.operation.progress)
        hooks.operation.progress(done, total);
}

// The ledger of an install's writes, fed by the link as things happen on the
// wire; answers owed by attempts that timed out are awaited before the next
// chunk goes out.
class WriteAccount {
public:
    explicit WriteAccount(Link &link) : m_link(link)
    {
        m_connections << QObject::connect(&link, &Link::requestSent, [this](const QByteArray &frame) { m_ledger.sent(frame); });
        m_connections << QObject::connect(&link, &Link::ackReceived, [this] { m_ledger.acknowledged(); });
        m_connections << QObject::connect(&link, &Link::nakReceived, [this] { m_ledger.refusedFrame(); });
        m_connections << QObject::connect(&link, &Link::packetQueued, [this](const QByteArray &body) { m_ledger.queued(body); });
    }
    ~WriteAccount()
    {
        for (const QMetaObject::Connection &c : std::as_const(m_connections))
            QObject::disconnect(c);
    }

    // For WaitForPacket's filter.
    bool belongsTo(int address) { return m_ledger.belongsTo(address); }

    void throwIfRefused() const
    {
        const std::optional<WriteLedger::Refusal> refusal = m_ledger.refusal();
        if (!refusal)
            return;
        switch (refusal->kind) {
        case WriteLedger::Refusal::Kind::Malformed: throw Error(UnexpectedInstallWriteMessage);
        case WriteLedger::Refusal::Kind::Status:
            throw Error(Text(QT_TRANSLATE_NOOP("core", "Write failed: the controller refused a write (status %1)"), refusal->status));
        }
    }

    // After a chunk: answers still owed by attempts that timed out get one
    // wait's time to come in, before anything else is sent. One that does not
    // come is lost; so no later answer can be taken for another's.
    void drain()
    {
        if (!m_ledger.owed().isEmpty()) {
            Wait wait(&m_link.cancellation());
            wait.wakeOn(&m_link, &Link::packetQueued);
            wait.until([this] { return m_ledger.owed().isEmpty(); }, m_link.timing().waitTimeoutMs);
            m_link.throwIfShutDown();
            m_ledger.forgetOwed();
            m_link.dropQueued(func::NvmExtWriteLongBuffer, false);
        }
        throwIfRefused();
    }

    // Before the marker: the marker's answer is judged by the marker's own check.
    void settle(int markerAddress)
    {
        drain();
        m_ledger.judgedElsewhere(markerAddress);
    }

private:
    Link &m_link;
    WriteLedger m_ledger;
    QList<QMetaObject::Connection> m_connections;
};

// The write loop: every chunk of the bytes to write from start, under the
// chunk retry rule, or only logged while simulating.
void writeImage(Link &link, const InstallHooks &hooks, WriteAccount &account, const QByteArray &bytes, int start)
{
    const int total = int(bytes.size());
    report(hooks, 0, total);

    ChunkCodec write;
    write.function = func::NvmExtWriteLongBuffer;
    write.request = [&](const PlannedChunk &chunk) {
        return InstallWritePayload(chunk.address, bytes.mid(chunk.offset, chunk.length));
    };
    write.standIn = [&](const PlannedChunk &, const QByteArray &request) {
        if (!simulating(hooks))
            return false;
        logFrame(hooks, func::NvmExtWriteLongBuffer, request);
        return true;
    };
    write.belongs = [&](const PlannedChunk &chunk, const QByteArray &) { return account.belongsTo(chunk.address); };
    write.check = [&](const PlannedChunk &chunk, const std::optional<QByteArray> &answer) {
        if (!answer)
            throw Error(UnexpectedInstallWriteMessage);
        const int sent = std::max(chunk.length, 2); // a single byte goes out padded
        CheckInstallWriteAnswer(*answer, chunk.offset, sent, chunk.address);
        account.drain();
    };
    TransferChunks(link, hooks.operation, PlanInstall(start, total), write,
                   [&](const PlannedChunk &chunk, const QByteArray &answer) {
                       report(hooks, chunk.offset + chunk.length, total);
                       // A sent chunk's wait ran the event loop already; a simulated one has none.
                       if (answer.isEmpty())
                           QCoreApplication::processEvents();
                   });
}

// The marker below the image, sent once; its answer is the one that belongs to it.
void writeMarker(Link &link, const InstallHooks &hooks, WriteAccount &account, const QByteArray &payload,
                 bool testStatus)
{
    if (simulating(hooks)) {
        logFrame(hooks, func::NvmExtWriteLongBuffer, payload);
        return;
    }
    const int address = ReadBe(payload, 0, 3);
    account.settle(address);
    link.throwIfShutDown();
    link.SendRequest(func::NvmExtWriteLongBuffer, payload);
    QByteArray answer;
    try {
        answer = link.WaitForPacket(func::NvmExtWriteLongBuffer, false,
                                    [&](const QByteArray &) { return account.belongsTo(address); });
    } catch (const std::exception &e) {
        if (kindOf(e) == ErrorKind::Cancelled)
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Install stopped: the Install-Finish marker was sent but "
                                                                 "not confirmed; the controller may flash the new image "
                                                                 "when it next restarts")),
                        ErrorKind::Cancelled);
        throw;
    }
    CheckInstallFinishAnswer(answer, testStatus);
}

void flashing(const InstallHooks &hooks)
{
    if (hooks.flashing)
        hooks.flashing();
}

// The marker is confirmed and the flash requested: the install is done, and
// a stop only ends the wait.
void waitForFlash(Link &link, const InstallHooks &hooks, int ms)
{
    if (hooks.operation.restarting)
        hooks.operation.restarting();
    SettleWait(link, hooks.operation, ms, true);
    if (hooks.operation.restarted)
        hooks.operation.restarted();
}

} // namespace

qint64 ReadExternalMemorySize(Link &link)
{
    link.SendRequest(func::NvmGetId);
    const std::optional<qint64> size = ExternalMemorySizeOf(link.WaitForPacket(func::NvmGetId, false));
    if (!size)
        throw Error(ExternalMemoryUnknownMessage, ErrorKind::Unsupported);
    return *size;
}

void InstallFirmwareImage(Link &link, const InstallHooks &hooks, const QByteArray &image, int start, qint64 memoryEnd)
{
    const QByteArray bytes = BytesToWrite(image, start, memoryEnd);
    WriteAccount account(link);
    writeImage(link, hooks, account, bytes, start);
    writeMarker(link, hooks, account, FirmwareFinishPayload(start), true);

    flashing(hooks);
    if (simulating(hooks)) {
        logFrame(hooks, func::SoftReset, {});
        return;
    }
    link.SendRequest(func::SoftReset);
    waitForFlash(link, hooks, link.timing().restartLongMs);
}

void InstallBootloaderImage(Link &link, const InstallHooks &hooks, const QByteArray &image)
{
    const QByteArray bytes = BytesToWrite(image, BootloaderStart, BootloaderEnd);
    WriteAccount account(link);
    writeImage(link, hooks, account, bytes, BootloaderStart);
    writeMarker(link, hooks, account, BootloaderFinishPayload(), IsFirmwareAbove(firmwareVersion(hooks), 5, 7));

    flashing(hooks);
    const QByteArray flash(1, char(BootloaderFlashPayload));
    if (simulating(hooks)) {
        logFrame(hooks, func::BootloaderFlash, flash);
        return;
    }
    link.SendRequest(func::BootloaderFlash, flash);
    OperationStage stage;
    stage.kind = OperationStage::Kind::Settling;
    stage.end = QDeadlineTimer(link.timing().waitTimeoutMs + link.timing().restartShortMs);
    stage.flashing = true;
    ReportStage(hooks.operation, stage);
    try {
        CheckInstallFlashAnswer(link.WaitForPacket(func::BootloaderFlash, false),
                                IsFirmwareAbove(firmwareVersion(hooks), 5, 7));
    } catch (const std::exception &e) {
        // The flash request is out: a stop only ends the waiting.
        if (kindOf(e) != ErrorKind::Cancelled)
            throw;
    }
    waitForFlash(link, hooks, link.timing().restartShortMs);
}

} // namespace brennholt

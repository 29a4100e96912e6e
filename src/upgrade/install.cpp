#include "install.h"

#include "updates.h"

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

QString firmwareVersion(const InstallHooks &hooks)
{
    return hooks.firmwareVersion ? hooks.firmwareVersion() : QString();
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

// A write answer carries no address, so a late one cannot be told from the
// answer of another chunk. Every write request and answer is counted,
// whoever takes the answer: any answer that does not confirm its write fails
// the install, and while answers are owed (an attempt timed out) they get one
// wait's time to come in before the next chunk goes out, so that no chunk
// takes another's answer for its own.
class WriteAccount {
public:
    explicit WriteAccount(Link &link) : m_link(link)
    {
        m_sent = QObject::connect(&link, &Link::requestSent, [this](const QByteArray &frame) {
            if (frame.size() > 3 && quint8(frame[3]) == func::NvmExtWriteLongBuffer)
                ++m_requests;
        });
        m_answered = QObject::connect(&link, &Link::packetQueued, [this](const QByteArray &body) {
            if (body.size() < 3 || body[0] != char(FrameTypeResponse) || quint8(body[1]) != func::NvmExtWriteLongBuffer)
                return;
            ++m_answers;
            // TYPE, FUNC, status, CHK; anything else is no confirmation either.
            const int status = body.size() == 4 ? quint8(body[2]) : -1;
            if (status == ExtWriteOk)
                ++m_confirmed;
            else if (!m_refusal)
                m_refusal = status;
        });
    }
    ~WriteAccount() { stop(); }

    void throwIfRefused() const
    {
        if (!m_refusal)
            return;
        if (*m_refusal < 0)
            throw Error(QStringLiteral("Unexpected Install-Write response"));
        throw Error(QStringLiteral("Write failed: the controller refused a write (status %1)").arg(*m_refusal));
    }

    // Lets owed answers come in, then drops them: they are counted, and the
    // next wait must see its own.
    void drain()
    {
        if (m_answers < m_requests) {
            Wait wait(&m_link.cancellation());
            wait.wakeOn(&m_link, &Link::packetQueued);
            wait.until([this] { return m_answers >= m_requests; }, m_link.timing().waitTimeoutMs);
            m_link.throwIfShutDown();
            m_link.dropQueued(func::NvmExtWriteLongBuffer, false);
        }
        throwIfRefused();
    }

    // Before the marker: every chunk stands confirmed, and nothing more is counted.
    void close(int chunks)
    {
        drain();
        stop();
        if (m_confirmed < chunks)
            throw Error(QStringLiteral("Write not confirmed: %1 of %2 chunks acknowledged").arg(m_confirmed).arg(chunks));
        m_link.dropQueued(func::NvmExtWriteLongBuffer, false);
    }

private:
    void stop()
    {
        QObject::disconnect(m_sent);
        QObject::disconnect(m_answered);
    }

    Link &m_link;
    QMetaObject::Connection m_sent;
    QMetaObject::Connection m_answered;
    int m_requests = 0;
    int m_answers = 0;
    int m_confirmed = 0;
    std::optional<int> m_refusal; // the first status that was not a confirmation; -1: malformed
};

// The write loop: every chunk of the bytes to write from start, under the
// chunk retry rule, or only logged while simulating.
void writeImage(Link &link, const InstallHooks &hooks, const QByteArray &bytes, int start)
{
    const int total = int(bytes.size());
    report(hooks, 0, total);
    WriteAccount account(link);
    int exchanged = 0;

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
    write.check = [&](const PlannedChunk &chunk, const std::optional<QByteArray> &answer) {
        if (!answer)
            throw Error(QStringLiteral("Unexpected Install-Write response"));
        const int sent = std::max(chunk.length, 2); // a single byte goes out padded
        CheckInstallWriteAnswer(*answer, chunk.offset, sent, chunk.address);
        account.drain();
        ++exchanged;
    };
    TransferChunks(link, hooks.operation, PlanInstall(start, total), write,
                   [&](const PlannedChunk &chunk, const QByteArray &) {
                       report(hooks, chunk.offset + chunk.length, total);
                       QCoreApplication::processEvents();
                   });
    account.close(exchanged);
}

void flashing(const InstallHooks &hooks)
{
    if (hooks.flashing)
        hooks.flashing();
}

void waitForFlash(Link &link, const InstallHooks &hooks, int ms)
{
    if (hooks.operation.restarting)
        hooks.operation.restarting();
    link.pause(ms);
    if (hooks.operation.restarted)
        hooks.operation.restarted();
    link.throwIfShutDown();
}

} // namespace

void InstallFirmwareImage(Link &link, const InstallHooks &hooks, const QByteArray &image, int start)
{
    const QByteArray bytes = BytesToWrite(image, start);
    writeImage(link, hooks, bytes, start);

    const QByteArray finish = FirmwareFinishPayload(start);
    if (simulating(hooks)) {
        logFrame(hooks, func::NvmExtWriteLongBuffer, finish);
    } else {
        link.SendRequest(func::NvmExtWriteLongBuffer, finish);
        CheckInstallFinishAnswer(link.WaitForPacket(func::NvmExtWriteLongBuffer, false), true);
    }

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
    const QByteArray bytes = BytesToWrite(image, BootloaderStart);
    writeImage(link, hooks, bytes, BootloaderStart);

    const QByteArray finish = BootloaderFinishPayload();
    if (simulating(hooks)) {
        logFrame(hooks, func::NvmExtWriteLongBuffer, finish);
    } else {
        link.SendRequest(func::NvmExtWriteLongBuffer, finish);
        CheckInstallFinishAnswer(link.WaitForPacket(func::NvmExtWriteLongBuffer, false),
                                 IsFirmwareAbove(firmwareVersion(hooks), 5, 7));
    }

    flashing(hooks);
    const QByteArray flash(1, char(BootloaderFlashPayload));
    if (simulating(hooks)) {
        logFrame(hooks, func::BootloaderFlash, flash);
        return;
    }
    link.SendRequest(func::BootloaderFlash, flash);
    CheckInstallFlashAnswer(link.WaitForPacket(func::BootloaderFlash, false), IsFirmwareAbove(firmwareVersion(hooks), 5, 7));
    waitForFlash(link, hooks, link.timing().restartShortMs);
}

} // namespace brennholt

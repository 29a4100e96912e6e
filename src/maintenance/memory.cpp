/*
 * Reads a controller's memory into an image, writes an image back, and words the questions and
 * messages around both. Every transfer is framed by openTransfer and closeTransfer; between them
 * TransferChunks moves the data, driven by a ChunkCodec that builds requests, picks out the
 * matching answers and checks them. RestoreMemory depends on its order: compare sizes, factory
 * reset, open, write, read back if asked, close, restart. A size mismatch must surface before the
 * reset, because from then on the old network is gone. The file helpers prepare an image for that
 * path, and the text functions at the end work from facts gathered beforehand.
 */
#include "memory.h"
#include "nvm500.h"
#include "resetquestion.h"

#include "link/error.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "link/readfile.h"

#include <QElapsedTimer>

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace brennholt {

namespace {

// Pads to four upper case digits, so 26 becomes 001A. A longer value is not cut.
QString Hex4(int value)
{
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

int at(const QByteArray &a, int i)
{
    // char may be signed, so without the cast a byte from 0x80 up would come out negative. The
    // index is not checked here: callers test the answer's size first.
    return static_cast<quint8>(a[i]);
}

QByteArray chunkHeader(quint8 op, const PlannedChunk &chunk)
{
    // The length travels in one byte and the offset in two, so a chunk can hold at most 255 bytes
    // and start no further than 65535.
    return QByteArray(1, char(op)) + char(chunk.length) + Be(chunk.offset, 2);
}

// Read and write answers echo length and offset; one that does not belong to
// this chunk is a late answer to an earlier one and is passed over. Answers
// too short to carry the echo are left to the caller's length check.
bool echoes(const PlannedChunk &chunk, const QByteArray &answer)
{
    return answer.size() < 5 || (at(answer, 2) == chunk.length && ReadBe(answer, 3, 2) == chunk.offset);
}

// Open and close answers carry no length; a read or write answer always does.
bool carriesNoLength(const QByteArray &answer)
{
    // A short answer is let through so that the caller's own size test can report it.
    return answer.size() < 5 || at(answer, 2) == 0;
}

bool accepted(int status)
{
    // End of file counts as success for chunk reads, chunk writes and the restore's close. The
    // backup's close is stricter and takes only StatusOk.
    return status == nvm::StatusOk || status == nvm::StatusEndOfFile;
}

void report(const OperationHooks &hooks, int done, int total)
{
    if (hooks.progress)
        hooks.progress(done, total);
}

// Returns the memory size the controller reports.
int openTransfer(Link &link, const char *unexpected)
{
    // Only this operation's own answer may tell the size.
    link.dropQueued(func::NvmBackupRestore, false);
    link.SendRequest(func::NvmBackupRestore, QByteArray(1, char(nvm::OpOpen)));
    const QByteArray answer = link.WaitForPacket(func::NvmBackupRestore, false, carriesNoLength);
    if (answer.size() < 5)
        throw Error(QString::fromLatin1(unexpected));
    if (at(answer, 1) != nvm::StatusOk)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Cannot open device for backup!")));
    // Two bytes carry the size, so it is at most 65535. Zero is passed on, and each caller decides
    // what it means.
    return ReadBe(answer, 3, 2);
}

// Returns the close's status.
int closeTransfer(Link &link, const char *unexpected)
{
    // Clears answers left over from the chunks, so that none of them is taken for the answer to
    // the close.
    link.dropQueued(func::NvmBackupRestore, false);
    link.SendRequest(func::NvmBackupRestore, QByteArray(1, char(nvm::OpClose)));
    const QByteArray answer = link.WaitForPacket(func::NvmBackupRestore, false, carriesNoLength);
    if (answer.size() < 5)
        throw Error(QString::fromLatin1(unexpected));
    // Not judged here because the callers differ: a backup insists on StatusOk, a restore also
    // takes end of file, and the size query and the peek ignore it.
    return at(answer, 1);
}

void setDefaults(Link &link)
{
    // A stop that came first never sends what wipes the network.
    link.throwIfShutDown();
    // ResetController builds this same frame again to recognise it as the last one sent; the
    // function and its byte must stay equal in both places.
    link.SendRequest(func::SetDefault, QByteArray(1, char(0x42)));
    if (link.WaitForPacket(func::SetDefault, true).size() != 2)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Restore-Defaults response")));
}

void restart(Link &link, const OperationHooks &hooks)
{
    if (hooks.restarting)
        hooks.restarting();
    // No answer is awaited. The settling wait stands in for one, and the restarted hook runs only
    // once that wait has ended without an exception.
    link.SendRequest(func::SoftReset);
    SettleWait(link, hooks, link.timing().restartShortMs, false);
    if (hooks.restarted)
        hooks.restarted();
}

// The backup's read; the restore's read-back asks the same.
ChunkCodec readCodec(const char *unexpected)
{
    // belongs and check divide the work: belongs decides whether an answer is for this chunk at
    // all, check whether it is a good one. The message is kept as a bare pointer, so it must be a
    // literal or otherwise outlive the codec.
    ChunkCodec read;
    read.function = func::NvmBackupRestore;
    read.request = [](const PlannedChunk &chunk) { return chunkHeader(nvm::OpRead, chunk); };
    read.belongs = echoes;
    read.check = [unexpected](const PlannedChunk &chunk, const std::optional<QByteArray> &answer) {
        // Status is at byte 1, length at 2, offset at 3 and 4, data from 5 on. A chunk of 32 bytes
        // thus needs an answer of exactly 37. A missing answer throws like a wrong one.
        if (!answer || answer->size() != chunk.length + 5 || !accepted(at(*answer, 1)))
            throw Error(QString::fromLatin1(unexpected));
    };
    return read;
}

ChunkCodec writeCodec(const QByteArray &image)
{
    ChunkCodec write;
    write.function = func::NvmBackupRestore;
    // The image is captured by reference and not copied, so it has to outlive the codec.
    write.request = [&image](const PlannedChunk &chunk) {
        return chunkHeader(nvm::OpWrite, chunk) + image.mid(chunk.offset, chunk.length);
    };
    write.belongs = echoes;
    write.check = [](const PlannedChunk &, const std::optional<QByteArray> &answer) {
        // A write's answer has the same five leading bytes as a read's but no data after them.
        if (!answer || answer->size() != 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Restore-Write response")));
    };
    return write;
}

// The first offset at which the chunk read back differs from the image; -1 when none.
int firstDifference(const QByteArray &image, const PlannedChunk &chunk, const QByteArray &answer)
{
    // Relies on the read codec having checked that the answer holds five bytes plus the chunk. The
    // result is an offset in the image, not in the chunk: the fourth byte of a chunk at 0x0100
    // gives 0x0103.
    for (int i = 0; i < chunk.length; ++i)
        if (answer[5 + i] != image[chunk.offset + i])
            return chunk.offset + i;
    return -1;
}

// Reads every chunk back; one that differs is written and read again, up to
// Retries times, before the restore fails.
void verifyChunks(Link &link, const OperationHooks &hooks, const QByteArray &image, const QList<PlannedChunk> &plan,
                  const ChunkCodec &write, const std::function<void(int verified)> &afterChunk)
{
    const ChunkCodec read = readCodec(QT_TRANSLATE_NOOP("core", "Unexpected Restore-Read response"));
    for (const PlannedChunk &chunk : plan) {
        // Asked anew for each chunk, so a changed setting takes effect during the run; without a
        // hook it is 5.
        const int retries = hooks.retries ? hooks.retries() : 5;
        int differs = -1;
        auto readBack = [&] {
            TransferChunks(link, hooks, {chunk}, read, [&](const PlannedChunk &, const QByteArray &answer) {
                // Each read back overwrites the last result, and a matching chunk sets -1, which
                // ends the loop below.
                differs = firstDifference(image, chunk, answer);
            });
        };
        readBack();
        // With 5 retries a chunk is read back up to six times: once at first and once after each
        // of five rewrites. If it still differs then, again is 6 and the restore fails with the
        // offset of the last difference.
        for (int again = 1; differs >= 0; ++again) {
            if (again > retries) {
                if (hooks.log)
                    hooks.log(QStringLiteral("*** Abort!"));
                throw Error(RestoreMismatchMessage(differs));
            }
            if (hooks.log)
                hooks.log(QStringLiteral("*** Read back differs at 0x%1, writing again").arg(Hex4(differs)));
            TransferChunks(link, hooks, {chunk}, write);
            readBack();
        }
        // Called once per chunk and only after it matched, so rewrites do not inflate the caller's
        // count.
        if (afterChunk)
            afterChunk(chunk.offset + chunk.length);
    }
    if (hooks.log)
        hooks.log(QStringLiteral("*** Verified %1 bytes").arg(image.size()));
}

bool isStop(const std::exception &e)
{
    return kindOf(e) == ErrorKind::Cancelled;
}

} // namespace

// The transfer functions below do not test this themselves; it has to be called before them.
void RequireBackupRestore(const SupportedFunctions &supported)
{
    RequireFunction(supported, func::NvmBackupRestore,
                    QStringLiteral(QT_TRANSLATE_NOOP("core", "Backup/Restore is not supported!\r\nA firmware upgrade might be required.")));
}

QByteArray ReadMemoryImage(Link &link, const OperationHooks &hooks)
{
    const int size = openTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Backup-Open response"));
    report(hooks, 0, size);
    if (size == 0)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Backup size cannot be zero!")));

    // Left uninitialized because the chunks cover the range from 0 to size, and one that fails
    // throws before the image can be returned.
    QByteArray image(size, Qt::Uninitialized);
    TransferChunks(link, hooks, ChunkPlan::split(0, size, MaxChunk), readCodec(QT_TRANSLATE_NOOP("core", "Unexpected Backup-Read response")),
                   [&](const PlannedChunk &chunk, const QByteArray &answer) {
                       // Each chunk is placed by its own offset, so the result does not depend on
                       // the order in which chunks arrive.
                       std::copy_n(answer.constData() + 5, chunk.length, image.data() + chunk.offset);
                       report(hooks, chunk.offset + chunk.length, size);
                   });

    // The data is complete by now, yet a close without StatusOk discards it: the caller gets
    // either a confirmed image or an exception.
    if (closeTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Backup-Close response")) != nvm::StatusOk)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Finishing Backup failed. Please discard this backup!")));
    return image;
}

// Opens and closes without moving data, so the memory stays as it is. These are two exchanges,
// which RestoreMemory counts on when it times the call.
int ReadMemorySize(Link &link)
{
    const int memorySize = openTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Open response"));
    closeTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Close response"));
    return memorySize;
}

// Reads a short head first and lets more choose further ranges from it. A memory size of zero
// gives no parts and more is not called; otherwise more must be callable.
MemoryPeek PeekMemory(Link &link, const OperationHooks &hooks,
                      const std::function<QList<QPair<int, int>>(const QByteArray &head)> &more)
{
    MemoryPeek peek;
    peek.size = openTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Open response"));
    // The backup's read at the chunk's own address (a peek starts anywhere).
    ChunkCodec read;
    read.function = func::NvmBackupRestore;
    read.request = [](const PlannedChunk &chunk) {
        return QByteArray(1, char(nvm::OpRead)) + char(chunk.length) + Be(chunk.address, 2);
    };
    // Compares with chunk.address, the value the request above sends, where echoes compares with
    // chunk.offset. Request and test have to use the same one, or good answers would be passed
    // over.
    read.belongs = [](const PlannedChunk &chunk, const QByteArray &answer) {
        return answer.size() < 5 || (at(answer, 2) == chunk.length && ReadBe(answer, 3, 2) == chunk.address);
    };
    read.check = [](const PlannedChunk &chunk, const std::optional<QByteArray> &answer) {
        if (!answer || answer->size() != chunk.length + 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Restore-Read response")));
    };
    // Only the chunk retry rule, no progress: a peek is no transfer the user waits for.
    OperationHooks quiet = hooks;
    quiet.progress = {};
    auto readPart = [&](int offset, int length) {
        QByteArray bytes;
        // The bytes are appended as they are delivered, so this part depends on chunks coming in
        // order.
        TransferChunks(link, quiet, ChunkPlan::split(offset, length, MaxChunk), read,
                       [&](const PlannedChunk &chunk, const QByteArray &answer) { bytes += answer.mid(5, chunk.length); });
        return bytes;
    };
    if (peek.size > 0) {
        peek.parts << readPart(0, qMin(4, peek.size));
        // A range that does not fit is skipped without an error: in a memory of 100 bytes, offset
        // 90 with length 10 is read, with length 11 not. Later parts then move up, so an index in
        // parts need not match the index in the requested list.
        for (const auto &[offset, length] : more(peek.parts.first()))
            if (offset >= 0 && length > 0 && offset + length <= peek.size)
                peek.parts << readPart(offset, length);
    }
    closeTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Close response"));
    return peek;
}

void CheckRestoreSize(int memorySize, int imageSize)
{
    // A smaller image is refused just like a larger one. PaddedToMemory can fill up a recognised
    // smaller image beforehand.
    if (memorySize != imageSize)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "The backup holds %1 bytes, but the controller's memory holds %2 bytes. "
                                                   "Nothing was changed."),
                         imageSize, memorySize),
                    ErrorKind::Protocol);
}

QByteArray NetworkMemoryOf(const QByteArray &whole)
{
    if (whole.size() < 4)
        return {};
    // The memory's first word is the address of its last byte.
    const int size = ReadBe(whole, 0, 2) + 1;
    // A first word of 0x3FFF gives a size of 16384, and a longer file is cut to that many bytes. A
    // file shorter than its first word claims is no such memory.
    if (size > whole.size())
        return {};
    const QByteArray network = whole.left(size);
    // The first word alone could be chance, so the cut part counts only if ReadNetwork recognises
    // a network in it.
    return ReadNetwork(network).network ? network : QByteArray();
}

QByteArray PaddedToMemory(const QByteArray &image, int memorySize)
{
    // An image whose network is not recognised is left short on purpose, so that CheckRestoreSize
    // refuses it. A recognised one of 16384 bytes for a memory of 32768 gets 16384 bytes of 0xFF
    // behind it.
    if (image.size() >= memorySize || !ReadNetwork(image).network)
        return image;
    return image + QByteArray(memorySize - int(image.size()), char(0xFF));
}

QByteArray ReadBackupFile(const QString &path)
{
    // A FIFO would block and a device never end: only regular files are backups.
    FileRead read = ReadRegularFile(path, MaxWholeMemorySize);
    switch (read.state) {
    case FileReadState::Read:
        // An image within the limit is returned without a look at its content, even when empty.
        // ReadRecordedBackup and RestoreMemory refuse the empty one themselves.
        if (read.bytes.size() <= MaxImageSize)
            return std::move(read.bytes);
        // A whole external memory, as the peers back it up: its network memory.
        if (QByteArray network = NetworkMemoryOf(read.bytes); !network.isEmpty())
            return network;
        throw Error(RestoreTooLargeMessage, ErrorKind::File);
    case FileReadState::NotRegular: throw Error(NotARegularFileMessage(path), ErrorKind::File);
    case FileReadState::TooLarge: throw Error(RestoreTooLargeMessage, ErrorKind::File);
    // Both leave the switch and are thrown below with the reader's own words.
    case FileReadState::Missing:
    case FileReadState::Failed: break;
    }
    throw Error(read.error, ErrorKind::File);
}

// Up to CheckRestoreSize a failure leaves the controller's memory as it was. After that the
// factory reset comes first, and only a completed run ends in the restart.
void RestoreMemory(Link &link, const OperationHooks &hooks, const QByteArray &image, bool readBack)
{
    const int size = int(image.size());
    report(hooks, 0, size);
    if (size == 0)
        throw Error(RestoreSizeZeroMessage, ErrorKind::File);
    if (size > MaxImageSize)
        throw Error(RestoreTooLargeMessage, ErrorKind::File);

    // An image of another size would leave memory half old or fail half way,
    // after the factory reset: ask first, while nothing has changed.
    QElapsedTimer clock;
    clock.start();
    const int memorySize = ReadMemorySize(link);
    // The size query is two exchanges, open and close, so 90 ms gives 45 ms each. At least 1 ms is
    // kept, so that the time left never comes out as zero.
    const qint64 exchangeMs = std::max<qint64>(clock.elapsed() / 2, 1);
    CheckRestoreSize(memorySize, size);

    // From the factory reset until the close is confirmed the controller
    // holds neither its network nor the backup: the front end holds a stop
    // back, and one that comes through says what it left.
    const QList<PlannedChunk> plan = PlanChunks(0, size, MaxChunk);
    // The end offset of the last chunk written, and what the message about a stopped restore
    // reports.
    int written = 0;
    int exchanges = 0; // chunk exchanges made: writes, then reads back
    // Reading back doubles the number of exchanges, one write and one read for each chunk.
    const int planned = int(plan.size()) * (readBack ? 2 : 1);
    QElapsedTimer writing;
    auto critical = [&] {
        // Measured once writing has begun; until then, at the pace of the size check.
        const qint64 perChunk = exchanges > 0 ? std::max<qint64>(writing.elapsed() / exchanges, 1) : exchangeMs;
        // Held at zero or above so that the estimate cannot run backwards.
        const qint64 chunksLeft = std::max(planned - exchanges, 0);
        OperationStage stage;
        stage.kind = OperationStage::Kind::Critical;
        stage.done = written;
        stage.total = size;
        // With 10 chunks left at 40 ms each the end is put (10 + 3) * 40 = 520 ms ahead. It is
        // worked out again after every chunk, so the estimate follows the real pace.
        stage.end = QDeadlineTimer((chunksLeft + 3) * perChunk);
        ReportStage(hooks, stage);
    };
    // Reported before the reset is requested, so that the front end already holds stops back when
    // the network is wiped.
    critical();
    try {
        setDefaults(link);
        openTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Open response"));

        // One codec serves the first pass and the rewrites during verification.
        const ChunkCodec write = writeCodec(image);
        // The clock runs on through the read back, so the pace becomes the average over writes and
        // reads.
        writing.start();
        TransferChunks(link, hooks, plan, write, [&](const PlannedChunk &chunk, const QByteArray &) {
            written = chunk.offset + chunk.length;
            ++exchanges;
            report(hooks, written, size);
            critical();
        });
        if (readBack) {
            if (hooks.verifying)
                hooks.verifying();
            // Verification counts from zero again, so the progress runs through its range twice.
            report(hooks, 0, size);
            // written stays at the full size here. A stop during verification is therefore told as
            // all bytes written back but the restore not closed.
            verifyChunks(link, hooks, image, plan, write, [&](int verified) {
                ++exchanges;
                report(hooks, verified, size);
                critical();
            });
        }

        if (!accepted(closeTransfer(link, QT_TRANSLATE_NOOP("core", "Unexpected Restore-Close response"))))
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Restore-Close response")));
    } catch (const std::exception &e) {
        // Replaces the critical stage before the exception leaves, whatever its cause.
        ReportStage(hooks, OperationStage{});
        // Only a stop is reworded to say what it left behind; other failures pass on with their
        // own message and kind.
        if (isStop(e))
            throw Error(PartialRestoreText(written, size), ErrorKind::Cancelled);
        throw;
    }
    // Outside the try block: the close is confirmed by now, so a stop during the restart is not
    // reported as a partial restore.
    restart(link, hooks);
}

UserText RestoreMismatchMessage(int offset)
{
    return Text(QT_TRANSLATE_NOOP("core", "Restore verification failed at offset 0x%1"), Hex4(offset));
}

void ResetController(Link &link, const OperationHooks &hooks)
{
    try {
        // A stop can strike before or after the request goes out. The handler tells them apart by
        // comparing the last frame sent with the reset's frame; if they differ, the stop passes on
        // unchanged.
        setDefaults(link);
    } catch (const std::exception &e) {
        // The request may have gone out: the controller may be reset already.
        if (isStop(e) && link.lastTransmit() == BuildFrame(func::SetDefault, QByteArray(1, char(0x42))))
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Reset stopped: the controller may already be reset "
                                                                 "to factory defaults, but it was not restarted")),
                        ErrorKind::Cancelled);
        throw;
    }
    restart(link, hooks);
}

UserText PartialRestoreText(int written, int total)
{
    // With all 16384 of 16384 bytes written, "only" would mislead, so this case names the missing
    // close and restart instead.
    if (written >= total)
        return Text(QT_TRANSLATE_NOOP("core", "Restore stopped: the controller was reset to factory defaults and all %1 "
                                              "bytes were written back, but the restore was not closed and the "
                                              "controller not restarted"),
                    total);
    return Text(QT_TRANSLATE_NOOP("core", "Restore stopped: the controller was reset to factory defaults and only %1 "
                                          "of %2 bytes were written back"),
                written, total);
}

UserText BackupLostText(const QString &address)
{
    return Text(QT_TRANSLATE_NOOP("core", "Connection to %1 lost during the backup: nothing was written"), address);
}

UserText RestoreLostText(const QString &address, bool started, int written, int total)
{
    // Before the start nothing was written, so written and total are not used.
    if (!started)
        return Text(QT_TRANSLATE_NOOP("core", "Connection to %1 lost before the restore began: nothing was changed"),
                    address);
    return Text(QT_TRANSLATE_NOOP("core", "Connection to %1 lost during the restore: the controller was reset to "
                                          "factory defaults and holds only %2 of %3 bytes of the backup. Connect "
                                          "again and restore the backup once more"),
                address, written, total);
}

bool IsConnectionLost(const std::exception &e)
{
    // Recognised by its text alone, so the message must arrive exactly as ConnectionLostMessage
    // has it; one wrapped in other words is not found.
    return messageOf(e) == ConnectionLostMessage;
}

QString PartialRestoreMessage(int written, int total)
{
    return PartialRestoreText(written, total).english();
}

QString ResetQuestion(const ControllerInfo &info)
{
    return ResetQuestionText(ResetQuestionOf(info, QString()), FrontEnd::Window);
}

namespace {

// A field of the record's identity as the window shows it.
QString recordField(const BackupRecord &record, const char *key)
{
    // Records hold some fields as strings and others as numbers, and both are shown as text: a
    // number 12 becomes "12". Anything else, a missing field included, becomes UnknownField.
    const QJsonValue value = record.controller.value(QLatin1String(key));
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger());
    return UnknownField;
}

QString recordTime(const BackupRecord &record)
{
    // Turned to UTC first, because the questions print "UTC" behind it.
    return record.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}


} // namespace

RestoreQuestionFacts RestoreQuestionOf(const ControllerInfo &info, const QString &target, const QString &file,
                                       const QByteArray &image, const std::optional<BackupRecord> &record)
{
    RestoreQuestionFacts facts{file, target, FieldText(info, IdentityField::HomeId),
                               FieldText(info, IdentityField::NodeCount), std::nullopt, std::nullopt, false};
    if (record)
        facts.backup = RestoreQuestionFacts::Backup{recordField(*record, "homeId"), recordField(*record, "nodeCount"),
                                                    recordField(*record, "firmwareVersion"), recordTime(*record)};
    // What the image holds counts before what its record says of the controller it came from.
    QString backupId = record ? recordField(*record, "homeId") : UnknownField;
    // A network found in the image replaces the record's home ID for the comparison below, while
    // the record's own facts stay in the question.
    if (const NetworkRead read = ReadNetwork(image); read.network) {
        facts.held = RestoreQuestionFacts::Held{HomeIdText(read.network->homeId), int(read.network->nodes.size())};
        backupId = facts.held->homeId;
    }
    // Claimed only when both home IDs are known, so an unknown one raises no warning. Case is
    // ignored: "c0de01ab" and "C0DE01AB" are the same network.
    facts.anotherNetwork = FieldKnown(info, IdentityField::HomeId) && backupId != UnknownField &&
                           backupId.compare(facts.homeId, Qt::CaseInsensitive) != 0;
    return facts;
}

QString RestoreQuestionText(const RestoreQuestionFacts &f, FrontEnd frontEnd)
{
    // Follows the same precedence as RestoreQuestionOf, so the ID named in the warning is the one
    // that was compared. It is empty only when neither source exists, and RestoreQuestionOf then
    // leaves anotherNetwork false.
    const QString backupId = f.held ? f.held->homeId : f.backup ? f.backup->homeId : QString();
    switch (frontEnd) {
    case FrontEnd::Window: {
        QString question = WindowText(QT_TRANSLATE_NOOP("window", "Die Sicherung \"%1\" zurückspielen?\n\nDer "
                                                                  "Controller wird zuerst auf Werkseinstellungen "
                                                                  "zurückgesetzt: sein Z-Wave-Netz (HomeID %2, Anzahl "
                                                                  "Nodes: %3) geht verloren und wird durch die "
                                                                  "Sicherung ersetzt."),
                                      {f.file, f.homeId, f.nodeCount});
        // One blank line goes before whichever sentence comes first, and a space between the two
        // when both are present.
        if (f.held || f.backup)
            question += QStringLiteral("\n\n");
        if (f.held)
            question += WindowText(QT_TRANSLATE_NOOP("window", "Die Sicherung enthält das Netz %1 mit %2 Nodes."),
                                   {f.held->homeId, QString::number(f.held->nodeCount)});
        if (f.held && f.backup)
            question += QLatin1Char(' ');
        if (f.backup)
            question += WindowText(QT_TRANSLATE_NOOP("window", "Die Sicherung stammt von HomeID %1 (Anzahl Nodes: %2, "
                                                               "Firmware %3), gelesen am %4 UTC."),
                                   {f.backup->homeId, f.backup->nodeCount, f.backup->firmware, f.backup->time});
        // This text begins with its own space because it always follows one of the sentences
        // above: another network can only be known from the image or the record.
        if (f.anotherNetwork)
            question += WindowText(QT_TRANSLATE_NOOP("window", " Sie ist von einem anderen Netz als dem des "
                                                               "Controllers: er übernimmt das Netz der Sicherung "
                                                               "(HomeID %1)."),
                                   {backupId});
        return question;
    }
    // Here each fact starts its own line, and the target is named, which the window's text leaves
    // out.
    case FrontEnd::CommandLine: {
        QString question = QStringLiteral("Restore %1 into the controller at %2 (home ID %3, node count %4)? Its memory "
                                          "is reset to factory defaults first.")
                               .arg(f.file, f.target, f.homeId, f.nodeCount);
        if (f.held)
            question += QStringLiteral("\nThe backup holds the network %1 with %2 nodes.").arg(f.held->homeId).arg(f.held->nodeCount);
        if (f.backup)
            question += QStringLiteral("\nThe backup is of home ID %1 (node count %2, firmware %3), read %4 UTC.")
                            .arg(f.backup->homeId, f.backup->nodeCount, f.backup->firmware, f.backup->time);
        if (f.anotherNetwork)
            question += QStringLiteral("\nIt is of another network than the controller's: the controller takes over "
                                       "the backup's network (home ID %1).")
                            .arg(backupId);
        return question;
    }
    }
    return {};
}

RestoreInProgress RestoreInProgressOf(const OperationStage &stage)
{
    // The seconds come from the end that RestoreMemory sets anew with each critical stage, and
    // done counts bytes written, not bytes verified.
    return {SecondsLeft(stage), stage.done, stage.total};
}

QString RestoreInProgressText(const RestoreInProgress &f, FrontEnd frontEnd)
{
    switch (frontEnd) {
    case FrontEnd::Window:
        // A box asks Yes or No; the command line asks for a second stop.
        return WindowText(QT_TRANSLATE_NOOP("window", "Die Wiederherstellung läuft noch%1. Wird sie jetzt abgebrochen, "
                                                      "bleibt der Controller auf Werkseinstellungen zurückgesetzt und nur "
                                                      "teilweise wiederhergestellt (%2 von %3 Bytes geschrieben).\n\n"
                                                      "Trotzdem abbrechen?"),
                          {AboutSeconds(f.secondsLeft, frontEnd), QString::number(f.done), QString::number(f.total)});
    case FrontEnd::CommandLine:
        return QStringLiteral("the restore finishes first%1: stopping it now would leave the controller reset to "
                              "factory defaults and only partly restored (%2 of %3 bytes written back). Stop again to "
                              "stop it anyway.")
            .arg(AboutSeconds(f.secondsLeft, frontEnd))
            .arg(f.done)
            .arg(f.total);
    }
    return {};
}

} // namespace brennholt

#include "memory.h"

#include "link/error.h"
#include "link/protocol.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace brennholt {

namespace {

int at(const QByteArray &a, int i)
{
    return static_cast<quint8>(a[i]);
}

QByteArray chunkHeader(quint8 op, const PlannedChunk &chunk)
{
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
    return answer.size() < 5 || at(answer, 2) == 0;
}

bool accepted(int status)
{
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
        throw Error(QStringLiteral("Cannot open device for backup!"));
    return ReadBe(answer, 3, 2);
}

// Returns the close's status.
int closeTransfer(Link &link, const char *unexpected)
{
    link.dropQueued(func::NvmBackupRestore, false);
    link.SendRequest(func::NvmBackupRestore, QByteArray(1, char(nvm::OpClose)));
    const QByteArray answer = link.WaitForPacket(func::NvmBackupRestore, false, carriesNoLength);
    if (answer.size() < 5)
        throw Error(QString::fromLatin1(unexpected));
    return at(answer, 1);
}

void setDefaults(Link &link)
{
    link.SendRequest(func::SetDefault, QByteArray(1, char(0x42)));
    if (link.WaitForPacket(func::SetDefault, true).size() != 2)
        throw Error(QStringLiteral("Unexpected Restore-Defaults response"));
}

void restart(Link &link, const OperationHooks &hooks)
{
    if (hooks.restarting)
        hooks.restarting();
    link.SendRequest(func::SoftReset);
    link.pause(link.timing().restartShortMs);
    if (hooks.restarted)
        hooks.restarted();
    link.throwIfShutDown();
}

} // namespace

void RequireBackupRestore(const SupportedFunctions &supported)
{
    RequireFunction(supported, func::NvmBackupRestore,
                    QStringLiteral("Backup/Restore is not supported!\r\nA firmware upgrade might be required."));
}

QByteArray ReadMemoryImage(Link &link, const OperationHooks &hooks)
{
    const int size = openTransfer(link, "Unexpected Backup-Open response");
    report(hooks, 0, size);
    if (size == 0)
        throw Error(QStringLiteral("Backup size cannot be zero!"));

    QByteArray image(size, Qt::Uninitialized);
    ChunkCodec read;
    read.function = func::NvmBackupRestore;
    read.request = [](const PlannedChunk &chunk) { return chunkHeader(nvm::OpRead, chunk); };
    read.belongs = echoes;
    read.check = [](const PlannedChunk &chunk, const std::optional<QByteArray> &answer) {
        if (!answer || answer->size() != chunk.length + 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral("Unexpected Backup-Read response"));
    };
    TransferChunks(link, hooks, PlanChunks(0, size, MaxChunk), read,
                   [&](const PlannedChunk &chunk, const QByteArray &answer) {
                       std::copy_n(answer.constData() + 5, chunk.length, image.data() + chunk.offset);
                       report(hooks, chunk.offset + chunk.length, size);
                   });

    if (closeTransfer(link, "Unexpected Backup-Close response") != nvm::StatusOk)
        throw Error(QStringLiteral("Finishing Backup failed. Please discard this backup!"));
    return image;
}

QByteArray ReadBackupFile(const QString &path)
{
    // A FIFO would block and a device never end: only regular files are backups.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Error(QStringLiteral("Not a regular file: %1").arg(path), ErrorKind::File);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString(), ErrorKind::File);
    const QByteArray image = file.read(MaxImageSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error(file.errorString(), ErrorKind::File);
    if (image.size() > MaxImageSize)
        throw Error(QStringLiteral("Restore size cannot exceed 65535 bytes!"), ErrorKind::File);
    return image;
}

void RestoreMemory(Link &link, const OperationHooks &hooks, const QByteArray &image)
{
    const int size = int(image.size());
    report(hooks, 0, size);
    if (size == 0)
        throw Error(QStringLiteral("Restore size cannot be zero!"), ErrorKind::File);
    if (size > MaxImageSize)
        throw Error(QStringLiteral("Restore size cannot exceed 65535 bytes!"), ErrorKind::File);

    // An image of another size would leave memory half old or fail half way,
    // after the factory reset: ask first, while nothing has changed.
    const int memorySize = openTransfer(link, "Unexpected Restore-Open response");
    closeTransfer(link, "Unexpected Restore-Close response");
    if (memorySize != size)
        throw Error(QStringLiteral("The backup holds %1 bytes, but the controller's memory holds %2 bytes. "
                                   "Nothing was changed.")
                        .arg(size)
                        .arg(memorySize),
                    ErrorKind::File);

    setDefaults(link);
    openTransfer(link, "Unexpected Restore-Open response");

    ChunkCodec write;
    write.function = func::NvmBackupRestore;
    write.request = [&image](const PlannedChunk &chunk) {
        return chunkHeader(nvm::OpWrite, chunk) + image.mid(chunk.offset, chunk.length);
    };
    write.belongs = echoes;
    write.check = [](const PlannedChunk &, const std::optional<QByteArray> &answer) {
        if (!answer || answer->size() != 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral("Unexpected Restore-Write response"));
    };
    TransferChunks(link, hooks, PlanChunks(0, size, MaxChunk), write,
                   [&](const PlannedChunk &chunk, const QByteArray &) {
                       report(hooks, chunk.offset + chunk.length, size);
                   });

    if (!accepted(closeTransfer(link, "Unexpected Restore-Close response")))
        throw Error(QStringLiteral("Unexpected Restore-Close response"));
    restart(link, hooks);
}

void ResetController(Link &link, const OperationHooks &hooks)
{
    setDefaults(link);
    restart(link, hooks);
}

} // namespace brennholt

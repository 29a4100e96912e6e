#include "memory.h"

#include "controller/identity.h"
#include "link/chunkretry.h"
#include "link/error.h"

#include <QFile>
#include <QSaveFile>

namespace brennholt {

namespace {

constexpr quint8 OpOpen = 0x00;
constexpr quint8 OpRead = 0x01;
constexpr quint8 OpWrite = 0x02;
constexpr quint8 OpClose = 0x03;
constexpr quint8 StatusOk = 0x00;
constexpr quint8 StatusEnd = 0xFF;

int at(const QByteArray &a, int i)
{
    return static_cast<quint8>(a[i]);
}

QByteArray chunkHeader(quint8 op, int length, int offset)
{
    QByteArray h(4, '\0');
    h[0] = char(op);
    h[1] = char(length);
    h[2] = char(offset >> 8);
    h[3] = char(offset & 0xFF);
    return h;
}

// Read and write answers echo length and offset; one that does not belong to
// this chunk is a late answer to an earlier one and is passed over. Answers
// too short to carry the echo are left to the caller's length check.
PacketFilter echoes(int length, int offset)
{
    return [length, offset](const QByteArray &answer) {
        if (answer.size() < 5)
            return true;
        return at(answer, 2) == length && (at(answer, 3) << 8 | at(answer, 4)) == offset;
    };
}

bool accepted(int status)
{
    return status == StatusOk || status == StatusEnd;
}

void report(const OperationHooks &hooks, int done, int total)
{
    if (hooks.progress)
        hooks.progress(done, total);
}

QByteArray openTransfer(Link &link, const char *unexpected)
{
    // Only this operation's own answer may tell the size.
    link.dropQueued(func::NvmBackupRestore, false);
    link.SendRequest(func::NvmBackupRestore, QByteArray(1, char(OpOpen)));
    const QByteArray answer = link.WaitForPacket(func::NvmBackupRestore, false);
    if (answer.size() < 5)
        throw Error(QString::fromLatin1(unexpected));
    if (at(answer, 1) != StatusOk)
        throw Error(QStringLiteral("Cannot open device for backup!"));
    return answer;
}

QByteArray closeTransfer(Link &link, const char *unexpected)
{
    link.dropQueued(func::NvmBackupRestore, false);
    link.SendRequest(func::NvmBackupRestore, QByteArray(1, char(OpClose)));
    const QByteArray answer = link.WaitForPacket(func::NvmBackupRestore, false);
    if (answer.size() < 5)
        throw Error(QString::fromLatin1(unexpected));
    return answer;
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
    link.pumpFor(link.timing().restartShortMs);
    if (hooks.restarted)
        hooks.restarted();
    if (link.isShutDown())
        throw Error(QStringLiteral("Operation cancelled: the program is closing"));
}

} // namespace

void BackupMemory(Link &link, const OperationHooks &hooks, const QString &path)
{
    const QByteArray opened = openTransfer(link, "Unexpected Backup-Open response");
    const int size = at(opened, 3) << 8 | at(opened, 4);
    report(hooks, 0, size);
    if (size == 0)
        throw Error(QStringLiteral("Backup size cannot be zero!"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(file.errorString());

    for (int offset = 0; offset < size;) {
        const int n = std::min(size - offset, MaxChunk);
        const std::optional<QByteArray> answer =
            ExchangeChunk(link, hooks.log, hooks.retries(), func::NvmBackupRestore, chunkHeader(OpRead, n, offset),
                          echoes(n, offset));
        if (!answer || answer->size() != n + 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral("Unexpected Backup-Read response"));
        if (file.write(answer->constData() + 5, n) != n)
            throw Error(file.errorString());
        offset += n;
        report(hooks, offset, size);
    }

    const QByteArray closed = closeTransfer(link, "Unexpected Backup-Close response");
    if (at(closed, 1) != StatusOk)
        throw Error(QStringLiteral("Finishing Backup failed. Please discard this backup!"));
    if (!file.commit())
        throw Error(file.errorString());
}

QByteArray ReadBackupFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString());
    if (file.size() > MaxImageSize)
        throw Error(QStringLiteral("Restore size cannot exceed 65535 bytes!"));
    const QByteArray image = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(file.errorString());
    return image;
}

void RestoreMemory(Link &link, const OperationHooks &hooks, const QByteArray &image)
{
    const int size = int(image.size());
    report(hooks, 0, size);
    if (size == 0)
        throw Error(QStringLiteral("Restore size cannot be zero!"));
    if (size > MaxImageSize)
        throw Error(QStringLiteral("Restore size cannot exceed 65535 bytes!"));

    setDefaults(link);
    openTransfer(link, "Unexpected Restore-Open response");

    for (int offset = 0; offset < size;) {
        const int c = std::min(size - offset, MaxChunk);
        const std::optional<QByteArray> answer =
            ExchangeChunk(link, hooks.log, hooks.retries(), func::NvmBackupRestore,
                          chunkHeader(OpWrite, c, offset) + image.mid(offset, c), echoes(c, offset));
        if (!answer || answer->size() != 5 || !accepted(at(*answer, 1)))
            throw Error(QStringLiteral("Unexpected Restore-Write response"));
        offset += c;
        report(hooks, offset, size);
    }

    const QByteArray closed = closeTransfer(link, "Unexpected Restore-Close response");
    if (!accepted(at(closed, 1)))
        throw Error(QStringLiteral("Unexpected Restore-Close response"));
    restart(link, hooks);
}

void ResetController(Link &link, const OperationHooks &hooks)
{
    setDefaults(link);
    restart(link, hooks);
}

} // namespace brennholt

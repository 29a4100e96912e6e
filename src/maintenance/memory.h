#pragma once

#include "controller/identity.h"
#include "link/link.h"
#include "operation/operation.h"
#include "maintenance/backuprecord.h"
// The backup itself, into a file: every memory operation from this one header.
#include "maintenance/backupfile.h"

#include <QByteArray>
#include <QString>

namespace brennholt {

constexpr int MaxChunk = 40;

// What the user is told when a backup, restore or reset has succeeded: the
// window's words (through WindowText), the command line's.
inline constexpr const char *DoneMessage = QT_TRANSLATE_NOOP("window", "Fertig!");
inline const QString DoneMessageEnglish = QStringLiteral("Done.");
constexpr int MaxImageSize = 65535;

// Throws the not-supported message unless the controller has NVM_BACKUP_RESTORE.
void RequireBackupRestore(const SupportedFunctions &supported);

// Reads the controller's whole memory. The image is returned only once the
// controller has accepted the close; BackupToFile (backupfile.h) stores it.
QByteArray ReadMemoryImage(Link &link, const OperationHooks &hooks);

inline const QString RestoreSizeZeroMessage = QStringLiteral(QT_TRANSLATE_NOOP("core", "Restore size cannot be zero!"));
inline const QString RestoreTooLargeMessage =
    QStringLiteral(QT_TRANSLATE_NOOP("core", "Restore size cannot exceed 65535 bytes!"));

// Reads the whole image of a backup file: a regular file, small
// enough to write back. A file of a whole external memory (up to 16 MiB, as
// the peers' tools back a controller up) gives its network memory, where
// the decoder reads a network there; any other file larger than 65535 bytes
// is refused.
constexpr int MaxWholeMemorySize = 16 * 1024 * 1024;
QByteArray ReadBackupFile(const QString &path);

// The network memory at the start of a whole external memory: as many bytes
// as its first word says it holds, when the decoder reads a network there;
// empty otherwise.
QByteArray NetworkMemoryOf(const QByteArray &whole);

// An image that reads as a network but is shorter than the controller's
// memory (as the peers' NVM tool writes them: 14,375 bytes for static 6.8x),
// padded with 0xFF to memorySize; any other image as it is.
QByteArray PaddedToMemory(const QByteArray &image, int memorySize);

// The controller's memory size: an open, then a close. A front end asks it
// before its question, so that a file of another size is refused first.
int ReadMemorySize(Link &link);

// A few bytes of the memory, without a backup: an open, a read of its first
// four bytes, a read of each (offset, length) that more asks for given those,
// where it lies inside the memory, then a close.
struct MemoryPeek {
    int size = 0;
    QList<QByteArray> parts; // the first bytes, then each part asked for that fits
};
MemoryPeek PeekMemory(Link &link, const OperationHooks &hooks,
                      const std::function<QList<QPair<int, int>>(const QByteArray &head)> &more);
// Throws the size message (Protocol) unless an image of imageSize fits a memory of memorySize.
void CheckRestoreSize(int memorySize, int imageSize);

// Asks the controller its memory size (open, then close) and refuses an
// image of another size; then factory defaults, the image written back, a restart.
// With readBack, the memory is read back before the close (hooks.verifying
// first) and compared with the image: a chunk that differs is written and
// read again under the chunk retry rule, and one that still differs fails
// the restore with RestoreMismatchMessage.
// From the factory reset until the close is confirmed the stage is critical:
// a stop inside it throws PartialRestoreMessage. A stop in the wait after the
// restart is no failure.
void RestoreMemory(Link &link, const OperationHooks &hooks, const QByteArray &image, bool readBack = true);

// "Restore verification failed at offset 0x%04X": the first byte that differs.
UserText RestoreMismatchMessage(int offset);

// Factory defaults, then a restart. A stop in the wait after the restart is
// no failure: the work is done.
void ResetController(Link &link, const OperationHooks &hooks);

// What a restore stopped in its critical section left behind.
UserText PartialRestoreText(int written, int total);

// What a connection lost in the middle of an operation left behind, naming
// the address. A backup: nothing was written. A restore that had not begun
// its writes (started false): nothing was changed; one that had: the
// controller was reset and holds written of total bytes, so restore again.
UserText BackupLostText(const QString &address);
UserText RestoreLostText(const QString &address, bool started, int written, int total);
bool IsConnectionLost(const std::exception &e);
QString PartialRestoreMessage(int written, int total);

// The window's questions before the two operations that wipe the controller's
// network, naming what is lost.
QString ResetQuestion(const ControllerInfo &info);
// What the question before a restore names: the file, where the
// controller is and its network; with the backup's record, where the backup
// came from; and, when the controller has another home ID, that it takes
// over the backup's network (moving a network to a new controller is a
// normal use).
struct RestoreQuestionFacts {
    QString file;
    QString target; // where the controller is, as the command line names it
    QString homeId;
    QString nodeCount;
    struct Backup {
        QString homeId;
        QString nodeCount;
        QString firmware;
        QString time; // "yyyy-MM-dd HH:mm", UTC
    };
    std::optional<Backup> backup; // from the record
    struct Held {
        QString homeId;
        int nodeCount = 0;
    };
    std::optional<Held> held; // the network the image holds, where its layout is known
    // The backup's network (as the image holds it, else as its record says) is not the controller's.
    bool anotherNetwork = false;
};
RestoreQuestionFacts RestoreQuestionOf(const ControllerInfo &info, const QString &target, const QString &file,
                                       const QByteArray &image, const std::optional<BackupRecord> &record);
// The window's question (without the target: the window shows it), the command line's.
QString RestoreQuestionText(const RestoreQuestionFacts &facts, FrontEnd frontEnd);

// What is said when a stop meets a restore in its critical section: the
// command line's notice that it finishes first, the window's question whether
// to stop it all the same.
struct RestoreInProgress {
    int secondsLeft = -1; // -1: nobody can tell
    int done = 0;         // bytes written back so far
    int total = 0;
};
RestoreInProgress RestoreInProgressOf(const OperationStage &stage);
QString RestoreInProgressText(const RestoreInProgress &facts, FrontEnd frontEnd);

} // namespace brennholt

#pragma once

#include "link/link.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace brennholt {

// What an operation asks of whoever runs it, read at the moment it is needed.
struct OperationHooks {
    LogSink log;
    std::function<int()> retries = [] { return 5; };
    std::function<void(int done, int total)> progress;
    std::function<void()> restarting; // the controller restarts: show it, bar endless
    std::function<void()> restarted;
};

constexpr int MaxChunk = 40;
constexpr int MaxImageSize = 65535;

// Copies the controller's memory into path. The file appears only once the
// controller has accepted the close; a failure leaves an existing file alone.
void BackupMemory(Link &link, const OperationHooks &hooks, const QString &path);

// Reads the whole image of a backup file, refusing one too large to write back.
QByteArray ReadBackupFile(const QString &path);

// Factory defaults, then the image written back, then a restart.
void RestoreMemory(Link &link, const OperationHooks &hooks, const QByteArray &image);

// Factory defaults, then a restart.
void ResetController(Link &link, const OperationHooks &hooks);

} // namespace brennholt

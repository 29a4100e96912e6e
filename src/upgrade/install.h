#pragma once

#include "controller/identity.h"
#include "link/link.h"
#include "operation/operation.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace brennholt {

// What an install asks of its front end, each read at the moment it is needed.
struct InstallHooks {
    OperationHooks operation;                          // log, Retries, progress, flash wait begins/ends
    std::function<bool()> simulating;                  // frames are only logged, nothing is sent
    std::function<void(const QByteArray &frame)> logFrame; // a frame built in simulation, as sent bytes
    // The controller's version, as read at the connect; nothing: not read.
    std::function<std::optional<FirmwareVersion>()> firmwareVersion;
    std::function<void()> flashing;                    // the write is over: "Flashing..."
};

// The size of the controller's external memory, as it reports it
// (NVM_GET_ID, one exchange, sent while simulating too: it changes nothing).
// Throws ExternalMemoryUnknownMessage (Unsupported) when it reports none,
// ExternalMemorySizeOf's error, or the exchange's.
qint64 ReadExternalMemorySize(Link &link);

// Writes a firmware image from start (0x20000, or 0x7800 without its first
// 6144 bytes), then the Install-Finish marker below it, then restarts the
// controller so that it flashes the image, and waits for that. Nothing is
// sent unless the bytes fit below memoryEnd (BytesToWrite).
void InstallFirmwareImage(Link &link, const InstallHooks &hooks, const QByteArray &image, int start, qint64 memoryEnd);

// Writes a bootloader image to 0x3000, the marker below it, then asks the
// controller to flash it, and waits for that. Nothing is sent unless the
// image fits below the CRC words at 0x6500.
void InstallBootloaderImage(Link &link, const InstallHooks &hooks, const QByteArray &image);

} // namespace brennholt

#pragma once

#include "controller/identity.h"
#include "controller/session.h"
#include "httpclient.h"
#include "install.h"
#include "updates.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <functional>
#include <optional>

// The upgrade procedures both front ends run: the search against the update
// service and an install from it, with every check and message.
namespace brennholt {

struct SearchHooks {
    // A service is configured and the chip is one it knows: the window empties its list here.
    std::function<void()> began;
    // After the precheck, before this controller's query: the window locks its buttons here.
    std::function<void()> beforeQuery;
    // Each entry as it is offered, so that entries before a failure still show.
    std::function<void(const OfferedUpdate &)> added;
};

// The service's address (UpdateServiceBase: "No update service is
// configured: ..." sends nothing) and the chip, then hooks.began, the
// precheck, then this controller's query and its filter. answer holds the
// last answer parsed (the window's update list). An answer that is no object
// offers nothing, silently; otherwise nothing offered is an error.
QList<OfferedUpdate> SearchUpdates(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                                   bool filterDisabled, QJsonValue *answer, const SearchHooks &hooks = {});

// An install up to its first write: the service's address, support, the
// bootloader CRC lock and the start address (firmware), the "*** Flashing to
// start address" line, the download, the image against the list's size and
// SHA-256 (when it gives them), and the image against where it goes: a
// bootloader below the CRC words at 0x6500; a firmware within the 24-bit
// addresses here, and within the controller's external memory by FitInstall.
struct PreparedInstall {
    ImageKind kind = ImageKind::Firmware;
    int start = 0;
    QByteArray image;
    // The end of the area the image may fill, once known: a bootloader's at
    // once, a firmware's once the controller has reported its memory (FitInstall).
    std::optional<qint64> end;
};
PreparedInstall PrepareInstall(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                               const InstallChoice &choice, bool lockDisabled, const LogSink &log,
                               const HttpClient::Progress &download = {});

// The same for an image from a file (ReadImageFile): no service, no
// download; the support, the lock, the start address, its log line and
// BytesToWrite as for a download.
PreparedInstall PrepareFileInstall(const ControllerInfo &controller, ImageKind kind, const QByteArray &image,
                                   bool lockDisabled, const LogSink &log);

// The image against the controller's own memory: for a firmware, the size of
// its external memory (ReadExternalMemorySize, one exchange) becomes
// install.end and the image must fit below it. Run right after the prepare,
// before the backup, so that an image that cannot go in costs nothing; sends
// nothing when install.end is known.
void FitInstall(Link &link, PreparedInstall &install);

// Writes and flashes a prepared image; fitted first (FitInstall) when it was
// not, so no image is written unchecked.
void RunInstall(Link &link, const InstallHooks &hooks, const PreparedInstall &install);

// The backup an install takes of the controller's memory before its first
// write: an install can leave a gateway that must be recovered.
struct InstallBackup {
    QString dir;               // where it goes; empty: none is taken
    ControllerInfo controller; // its home ID names the file, its identity goes into the record
    Target target;             // how it was reached, for the record
};

// The backup before an install, run after PrepareInstall and right before
// RunInstall: none while simulating or when backup.dir is empty (returns an
// empty path). Otherwise the controller's support (RequireBackupRestore),
// backup.dir made owner-only (0700) when missing, "*** Backup before
// install: <path>" logged once it is written, by BackupToFolder (named as
// FleetBackupPath names it, never replacing anything). Returns the backup's path. Any failure
// throws before the controller's memory is written to.
QString BackupBeforeInstall(Link &link, const InstallHooks &hooks, const InstallBackup &backup);

// What is said once an install is done: power the gateway off for a moment,
// then search again; and where the backup taken before it went, if any.
struct InstallDone {
    ImageKind kind = ImageKind::Firmware;
    QString backupPath; // empty: none was taken
};
QString InstallDoneText(const InstallDone &facts, Language language);

// What is said when a stop ends the wait while the controller flashes: keep
// the gateway powered, for about as long as is left.
struct StillFlashing {
    int secondsLeft = -1; // -1: nobody can tell
};
StillFlashing StillFlashingOf(const OperationStage &stage);
QString StillFlashingText(const StillFlashing &facts, Language language);

// The warning an install must have accepted first: the window's, in German.
inline const QString UpgradeRiskText = QStringLiteral(
    "Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren "
    "gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?");
// The same warning in the window's German (UpgradeRiskText) or in English, the command line's.
QString UpgradeRiskQuestion(Language language);

} // namespace brennholt

#pragma once

#include "controller/identity.h"
#include "httpclient.h"
#include "install.h"
#include "updates.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <functional>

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
// SHA-256 (when it gives them), and the image against the controller's
// memory (BytesToWrite).
struct PreparedInstall {
    ImageKind kind = ImageKind::Firmware;
    int start = 0;
    QByteArray image;
};
PreparedInstall PrepareInstall(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                               const InstallChoice &choice, bool lockDisabled, const LogSink &log,
                               const HttpClient::Progress &download = {});

// Writes and flashes a prepared image.
void RunInstall(Link &link, const InstallHooks &hooks, const PreparedInstall &install);

// What the user is told after a successful install.
QString InstallDoneMessage(ImageKind kind);
// The same advice for the command line, which speaks English.
QString InstallDoneMessageEnglish(ImageKind kind);

// The warning an install must have accepted first.
inline const QString UpgradeRiskText = QStringLiteral(
    "Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren "
    "gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?");

} // namespace brennholt

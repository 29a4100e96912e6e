#include "upgrade.h"

namespace brennholt {

QList<OfferedUpdate> SearchUpdates(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                                   bool filterDisabled, QJsonValue *answer, const SearchHooks &hooks)
{
    // Both refusals come before the window locks or clears anything.
    const QUrl base = UpdateServiceBase();
    RequireSearchableChip(controller.chipType);
    if (hooks.began)
        hooks.began();
    QJsonValue parsed = ParseAnswer(http.getList(UpdateQueryUrl(base, PrecheckQuery(controller)), base, cancel));
    if (answer)
        *answer = parsed;
    CheckPrecheckAnswer(parsed);

    const UpdateQuery query = ControllerQuery(controller);
    if (hooks.beforeQuery)
        hooks.beforeQuery();
    parsed = ParseAnswer(http.getList(UpdateQueryUrl(base, query), base, cancel));
    if (answer)
        *answer = parsed;
    return SelectUpdates(parsed, controller.firmwareVersion, filterDisabled, hooks.added);
}

PreparedInstall PrepareInstall(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                               const InstallChoice &choice, bool lockDisabled, const LogSink &log,
                               const HttpClient::Progress &download)
{
    const QUrl base = UpdateServiceBase();
    PreparedInstall install;
    install.kind = choice.kind;
    RequireInstallSupport(controller.supported, choice.kind);
    if (choice.kind == ImageKind::Firmware) {
        CheckBootloaderLock(controller.bootloaderCrc, controller.firmwareVersion, lockDisabled);
        install.start = FirmwareStartAddress(controller.bootloaderCrc, controller.firmwareVersion);
        if (log)
            log(FlashingLogLine(install.start));
    } else {
        install.start = BootloaderStart;
    }
    install.image = http.getImage(ImageUrl(base, choice.fileUrl), base, cancel, download);
    CheckDownloadedImage(install.image, choice);
    // Refused before the first write, not found wanting halfway.
    BytesToWrite(install.image, install.start);
    return install;
}

void RunInstall(Link &link, const InstallHooks &hooks, const PreparedInstall &install)
{
    if (install.kind == ImageKind::Bootloader)
        InstallBootloaderImage(link, hooks, install.image);
    else
        InstallFirmwareImage(link, hooks, install.image, install.start);
}

QString InstallDoneMessage(ImageKind kind)
{
    return kind == ImageKind::Bootloader
        ? QStringLiteral("Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart "
                         "erneut verbinden und nach Updates suchen!")
        : QStringLiteral("Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem "
                         "Neustart erneut verbinden und nach Updates suchen!");
}

QString InstallDoneMessageEnglish(ImageKind kind)
{
    return kind == ImageKind::Bootloader
        ? QStringLiteral("Done. Please disconnect the gateway from its power supply for a moment. After the restart, "
                         "connect again and search for updates.")
        : QStringLiteral("Done. Please disconnect the gateway from its power supply for a moment now. After the "
                         "restart, connect again and search for updates.");
}

} // namespace brennholt

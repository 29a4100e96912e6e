#include "upgrade.h"

#include "maintenance/memory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
    // Handed out before the check, so the caller still holds the precheck answer when
    // CheckPrecheckAnswer throws. Text that is not JSON arrives here as undefined and is refused
    // there.
    if (answer)
        *answer = parsed;
    CheckPrecheckAnswer(parsed);

    // Built before the hook because it throws when the firmware version was not read; beforeQuery
    // then never runs for a query that cannot be sent.
    const UpdateQuery query = ControllerQuery(controller);
    if (hooks.beforeQuery)
        hooks.beforeQuery();
    parsed = ParseAnswer(http.getList(UpdateQueryUrl(base, query), base, cancel));
    // Replaces the precheck answer: after a full search the caller holds only this one.
    if (answer)
        *answer = parsed;
    return SelectUpdates(parsed, controller.firmwareVersion, filterDisabled, hooks.added);
}

namespace {

// Support, the lock and where the image goes: the checks before an image is fetched.
PreparedInstall placed(const ControllerInfo &controller, ImageKind kind, bool lockDisabled, const LogSink &log)
{
    PreparedInstall install;
    install.kind = kind;
    RequireInstallSupport(controller.supported, kind);
    switch (kind) {
    case ImageKind::Firmware:
        CheckBootloaderLock(controller.bootloaderCrc, controller.firmwareVersion, lockDisabled);
        install.start = FirmwareStartAddress(controller.bootloaderCrc, controller.firmwareVersion);
        if (log)
            log(FlashingLogLine(install.start));
        break;
    case ImageKind::Bootloader:
        install.start = BootloaderStart;
        install.end = BootloaderEnd;
        break;
    }
    return install;
}

// Refused before the first write, not found wanting halfway: against the
// end when it is known, else against the addresses any memory has.
void checkPlace(const PreparedInstall &install)
{
    BytesToWrite(install.image, install.start, install.end.value_or(ExternalMemorySize));
}

} // namespace

PreparedInstall PrepareFileInstall(const ControllerInfo &controller, ImageKind kind, const QByteArray &image,
                                   bool lockDisabled, const LogSink &log)
{
    PreparedInstall install = placed(controller, kind, lockDisabled, log);
    install.image = image;
    checkPlace(install);
    return install;
}

PreparedInstall PrepareInstall(HttpClient &http, const Cancellation *cancel, const ControllerInfo &controller,
                               const InstallChoice &choice, bool lockDisabled, const LogSink &log,
                               const HttpClient::Progress &download)
{
    const QUrl base = UpdateServiceBase();
    PreparedInstall install = placed(controller, choice.kind, lockDisabled, log);
    install.image = http.getImage(ImageUrl(base, choice.fileUrl), base, cancel, download);
    CheckDownloadedImage(install.image, choice);
    checkPlace(install);
    return install;
}

void FitInstall(Link &link, PreparedInstall &install)
{
    if (install.end)
        return;
    install.end = ReadExternalMemorySize(link);
    checkPlace(install);
}

void RunInstall(Link &link, const InstallHooks &hooks, const PreparedInstall &prepared)
{
    PreparedInstall install = prepared;
    FitInstall(link, install);
    switch (install.kind) {
    case ImageKind::Bootloader:
        InstallBootloaderImage(link, hooks, install.image);
        break;
    case ImageKind::Firmware:
        InstallFirmwareImage(link, hooks, install.image, install.start, *install.end);
        break;
    }
}

QString BackupBeforeInstall(Link &link, const InstallHooks &hooks, const InstallBackup &backup)
{
    // A simulation writes nothing, so there is nothing to be safe from.
    if ((hooks.simulating && hooks.simulating()) || backup.dir.isEmpty())
        return {};
    const QString path = BackupFirst(link, hooks.operation, {backup.dir, backup.controller, backup.target});
    if (hooks.operation.log)
        hooks.operation.log(QStringLiteral("*** Backup before install: ") + path);
    return path;
}

QString InstallDoneText(const InstallDone &f, Language language)
{
    const bool bootloader = f.kind == ImageKind::Bootloader;
    switch (language) {
    case Language::German: {
        const QString advice = bootloader
            ? QStringLiteral("Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem Neustart "
                             "erneut verbinden und nach Updates suchen!")
            : QStringLiteral("Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung trennen. Nach dem "
                             "Neustart erneut verbinden und nach Updates suchen!");
        if (f.backupPath.isEmpty())
            return advice;
        return advice + QStringLiteral("\n\nSicherung des Controller-Speichers: ")
            + QDir::toNativeSeparators(f.backupPath);
    }
    case Language::English: {
        const QString advice = bootloader
            ? QStringLiteral("Done. Please disconnect the gateway from its power supply for a moment. After the "
                             "restart, connect again and search for updates.")
            : QStringLiteral("Done. Please disconnect the gateway from its power supply for a moment now. After the "
                             "restart, connect again and search for updates.");
        if (f.backupPath.isEmpty())
            return advice;
        return advice + QStringLiteral("\nBackup of the controller's memory: ") + f.backupPath;
    }
    }
    return {};
}

QString UpgradeRiskQuestion(Language language)
{
    switch (language) {
    case Language::German:
        return UpgradeRiskText;
    case Language::English:
        return QStringLiteral("Updating the bootloader or firmware is at your own risk. The gateway's configuration can "
                              "be lost, or the gateway can become unusable and need repair. Go ahead?");
    }
    return {};
}

StillFlashing StillFlashingOf(const OperationStage &stage)
{
    return {SecondsLeft(stage)};
}

QString StillFlashingText(const StillFlashing &f, Language language)
{
    switch (language) {
    case Language::German:
        return QStringLiteral("Der Controller flasht noch%1: das Gateway bis dahin nicht von der Stromversorgung "
                              "trennen!")
            .arg(AboutSeconds(f.secondsLeft, language));
    case Language::English:
        return QStringLiteral("the controller is flashing: do not power off the gateway until it is done%1")
            .arg(AboutSeconds(f.secondsLeft, language));
    }
    return {};
}

} // namespace brennholt

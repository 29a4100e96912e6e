#pragma once

#include "controller/identity.h"
#include "discovery/discovery.h"
#include "link/link.h"
#include "link/timing.h"
#include "maintenance/memory.h"
#include "upgrade/upgrade.h"

#include <QJsonValue>

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfrmMain;
}
namespace brennholt {
class GatewayListeners;
class Session;
struct RetryPolicy;
}
class ButtonLock;
class QLabel;
class QProgressBar;
class TfrmDebug;
class TfrmSearch;
class TfrmWait;

// The main window: connection bar, controller information, maintenance and
// upgrade groups. It owns the shared state and every handler.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(const brennholt::Timing &timing = brennholt::Timing::product(), QWidget *parent = nullptr);
    ~TfrmMain() override;

    brennholt::Link &link() { return *m_link; }
    TfrmDebug *debugConsole() const { return frmDebug; }
    TfrmSearch *searchDialog() const { return frmSearch; }
    brennholt::GatewayListeners *listeners() const { return m_listeners; }
    int connectionTag() const;
    const brennholt::SupportedFunctions &supportedFunctions() const { return fSupportedAPI; }
    // The UUID read at the connect; empty until then.
    QString uuid() const { return m_identity.uuid ? brennholt::UuidText(m_identity.uuid) : QString(); }

    // Where the backup, restore and file install handlers ask for a file: the file dialog,
    // or for tests a function that answers in its place. Empty: cancelled.
    // proposed: the name offered for a backup, in the user's backup folder.
    using FileChooser = std::function<QString(bool save, const QString &proposed)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // How long a gateway search waits for a first answer (tests shorten it).
    void setSearchTimeout(int ms) { m_searchTimeoutMs = ms; }
    // An operation holds the button lock.
    bool isBusy() const { return m_busy > 0; }

    // Runs a step until it succeeds; after the first failure behind the wait
    // dialog, whose "Abbrechen" turns the last failure into the result.
    void RunWithRetry(const std::function<void()> &step);

    // Handlers.
    void FormShow();
    void cboTypeChange();
    void FormKeyDown(int key);
    void btnConnectClick();
    void btnDiscoverClick();
    void tmrDiscoverTimer();
    void btnShowAPICapsClick();
    void IdUDPServerUDPRead(const QByteArray &datagram);
    void btnBackupClick();
    void btnRestoreClick();
    void btnResetClick();
    void btnSearchClick();
    void btnInstallClick();

    Ui::TfrmMain *ui;

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The kind the type selector names.
    brennholt::TransportKind selectedKind() const;
    // One guard around every handler: an escaping error goes to an error box.
    template <typename Handler>
    void guarded(Handler &&handler);
    void showError(const std::exception &e);
    // The questions when the window closes during a restore or while the controller flashes.
    QString restoreInProgressText() const;
    QString stillFlashingText() const;
    static QString doneAndReconnectText(const QString &backupPath);
    void log(const QString &line);
    void setConnectionTag(int tag);
    void connectPath();
    // The session's retrying: unlimited, behind the wait dialog.
    brennholt::RetryPolicy waitDialogPolicy();
    void showIdentity(const brennholt::ControllerInfo &info);
    brennholt::OperationHooks maintenanceHooks();
    brennholt::OperationHooks progressHooks(QProgressBar *bar, QLabel *label);
    brennholt::InstallHooks installHooks();
    QString chooseBackupFile(bool save);
    void showDoneMessage(const QString &text);
    // offered: what replaces the firmware; empty: the list's choice.
    bool ConfirmUpgradeRisk(const QString &offered = QString());
    // The controller as the last connect read it, with the supported-function
    // table the window keeps: for the questions and the upgrade.
    brennholt::ControllerInfo shownIdentity() const;
    // Confirmation, checks and download, then the write with the seven controls locked.
    void install(const brennholt::InstallChoice &choice);
    // The item's whole choice: its address and what the list says of the image.
    void InstallFirmware(const brennholt::InstallChoice &choice);
    void InstallBootloader(const brennholt::InstallChoice &choice);
    // "Firmware aus Datei...": a firmware image from a file, by the procedure
    // of the command line's install --file (read and checked whole, the
    // question, the backup, the write); asks through the file chooser (save false).
    void btnInstallFileClick();
    void disconnectPath();
    // Locks the given controls, the type selector and the capability button
    // for an operation; afterwards they follow the connection state.
    std::unique_ptr<ButtonLock> lockForOperation(std::initializer_list<QWidget *> buttons);
    void followConnectionState();
    // An operation is over; a close asked for meanwhile now ends the program.
    void endBusy();
    // Holds the operation scope for a handler that waits without locking
    // (a question, a modal list): the search timer stays quiet.
    class BusyScope {
    public:
        explicit BusyScope(TfrmMain &w) : m_w(w) { ++m_w.m_busy; }
        ~BusyScope() { m_w.endBusy(); }
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        TfrmMain &m_w;
    };
    // Ja/Nein/Erst sichern, default Nein, before an operation that wipes the network.
    enum class LossAnswer { Go, BackupFirst, Stop, Convert };
    // convertOnly: the backup is in another layout than the controller's; the
    // one way forward is "Umwandeln und zurückspielen".
    LossAnswer confirmLoss(const QString &question, bool convertOnly = false);
    // The backup "Erst sichern" takes: into the user's folder, with its record. Returns its path.
    QString backupFirst();
    static QString backupNote(const QString &backupPath);
    QString proposedBackupPath() const;
    // The maintenance hooks, with "Abbrechen" for a backup.
    brennholt::OperationHooks stoppableHooks();
    std::shared_ptr<void> showBackupCancel();
    void resetMaintenanceProgress();
    void showSettings();
    // Support, lock rule and download, with "Abbrechen" shown meanwhile.
    brennholt::PreparedInstall download(const brennholt::InstallChoice &choice);
    // Restore and reset end disconnected, whatever the link did meanwhile.
    void endDisconnected();

    brennholt::Link *m_link = nullptr;
    brennholt::Session *m_session = nullptr;
    // Shown from a step's first failure until the step is over.
    std::unique_ptr<TfrmWait> m_frmWait;
    TfrmDebug *frmDebug = nullptr;
    TfrmSearch *frmSearch = nullptr;
    // IdUDPServer and fUDPServers.
    brennholt::GatewayListeners *m_listeners = nullptr;
    QString m_listenerFailure;
    // The gateways in cboHost's list, for a look-up that does not scan it.
    brennholt::GatewayHostList m_hosts;
    QTimer *tmrDiscover = nullptr;
    bool m_shown = false;
    int m_busy = 0;
    bool m_closing = false;
    // The connect sequence runs; a peer that closes meanwhile is opened again.
    bool m_connecting = false;
    bool m_backupStopAsked = false;
    int m_searchTimeoutMs = 10000;
    // Where the running operation stands, for a close request.
    brennholt::OperationStage m_stage;
    FileChooser m_chooseFile;

    brennholt::HttpClient *HTTPClient = nullptr;
    brennholt::SupportedFunctions fSupportedAPI{};
    QJsonValue fAvailableUpdates; // the update list last fetched
    // What the last connect read; its supported-function table is fSupportedAPI.
    brennholt::ControllerInfo m_identity;
};

/*
 * Drives the main window: it connects to a controller over the network or a USB stick, shows its
 * identity, and runs backup, restore, reset, update search and install over one shared link.
 * Button handlers run inside guarded, which turns an exception into a message box. The handlers
 * wait in nested event loops, so a lock on the buttons and the count in m_busy keep other work
 * from starting inside them. The "Tag" property of the connect button is the connection state,
 * from which the buttons are set again when a lock ends. Closing shuts the link down, and `closed`
 * is emitted once the count is back at 0.
 */
#include "tfrmmain.h"

#include "buttonlock.h"
#include "tfrmdebug.h"
#include "tfrmwait.h"
#include "controller/session.h"
#include "tfrmapicaps.h"
#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "tfrmsearch.h"
#include "tfrmsettings.h"
#include "translations.h"
#include "link/protocol.h"
#include "maintenance/backuprecord.h"
#include "maintenance/resetquestion.h"
#include "upgrade/updates.h"

#include <QAction>
#include <QElapsedTimer>
#include "ui_tfrmmain.h"

#include "link/error.h"
#include "link/serialdevices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QDir>
#include <memory>

using namespace brennholt;

namespace {

// The type selector's items, in their order: the one place that maps them to kinds.
TransportKind KindOfTypeIndex(int index)
{
    // Index -1, which a combo box reports when nothing is selected, counts as LAN too.
    return index == 1 ? TransportKind::Usb : TransportKind::Lan;
}
// The user stopped the download: nothing to report.
struct DownloadStopped {};
// The user stopped the backup; the partial image is dropped.
struct BackupStopped {};

// The application's title, in every box the window shows.
const QString Title = QStringLiteral("Tolvane");

// "12/40" and, once the rate shows, the time left.
QString ProgressText(int done, int total, const QElapsedTimer &clock)
{
    // Example: 12 of 40 after 3000 ms gives 3000 * 28 / 12 = 7000 ms, and (7000 + 999) / 1000 = 7
    // seconds; 7233 ms would round up to 8. The test done > 0 also keeps the division from
    // dividing by zero, and the first second shows no estimate because its rate says little.
    QString text = QStringLiteral("%1/%2").arg(done).arg(total);
    if (done > 0 && done < total && clock.isValid() && clock.elapsed() >= 1000)
        text += AboutSeconds(int((clock.elapsed() * (total - done) / done + 999) / 1000), WindowLanguage());
    return text;
}
} // namespace

TfrmMain::TfrmMain(const Timing &timing, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmMain)
{
    ui->setupUi(this);
    setFixedSize(617, 433);
    ui->sePort->setValue(5000);
    // Shown only while an image downloads.
    ui->btnCancelDownload->hide();
    // 0 means disconnected; 1 holds from the start of a connect until disconnectPath, so it covers
    // the attempt as well.
    setConnectionTag(0);

    // The console comes first because link and session take its sink, which holds a plain pointer
    // to it. The destructor deletes the link by hand, before Qt deletes the console as a child, so
    // the link's sink stays valid as long as the link does.
    frmDebug = new TfrmDebug(this);
    m_link = new Link(timing, frmDebug->sink(), this);
    m_session = new Session(*m_link, frmDebug->sink(), this);
    m_session->setPolicy(waitDialogPolicy());
    // The session has closed the link after an unexpected byte or a lost
    // transport; the controls follow when the window was connected. During
    // the connect the retrying opens it again.
    connect(m_session, &Session::lost, this, [this] {
        // The connect is still running and its retrying goes on, so the loss is only noted.
        // connectPath reads the note if the attempt fails in the end and then words the error
        // differently.
        if (m_connecting) {
            m_peerClosed = true;
            return;
        }
        if (connectionTag() != 0)
            disconnectPath();
    });

    HTTPClient = new HttpClient(timing, this);

    // A search code from the settings that cannot be sent: the default goes instead.
    if (const QString problem = DiscoverySearchCodeProblem(); !problem.isEmpty())
        log(problem);

    // Made before the listeners open, because the handler for a datagram asks this dialog whether
    // it is visible.
    frmSearch = new TfrmSearch(this);
    m_listeners = new GatewayListeners(this);
    m_listeners->setHandler([this](const QByteArray &datagram) { IdUDPServerUDPRead(datagram); });
    // Reported once the window shows; the window opens all the same.
    m_listenerFailure = m_listeners->open();

    // The timer repeats; cboTypeChange starts it and tmrDiscoverTimer stops it. A tick during an
    // operation therefore costs nothing but another second of waiting.
    tmrDiscover = new QTimer(this);
    tmrDiscover->setObjectName(QStringLiteral("tmrDiscover"));
    tmrDiscover->setInterval(1000);

    // Connected after setupUi, so whatever the form sets up there does not run the handler; its
    // first run comes from FormShow.
    connect(ui->cboType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { guarded([this] { cboTypeChange(); }); });
    // The handlers report failure by throwing, and an exception must not leave a slot into Qt's
    // event loop, so guarded stands between the two.
    connect(ui->btnConnect, &QPushButton::clicked, this, [this] { guarded([this] { btnConnectClick(); }); });
    connect(ui->btnDiscover, &QPushButton::clicked, this, [this] { guarded([this] { btnDiscoverClick(); }); });
    connect(ui->btnShowAPICaps, &QPushButton::clicked, this, [this] { guarded([this] { btnShowAPICapsClick(); }); });
    connect(ui->btnBackup, &QPushButton::clicked, this, [this] { guarded([this] { btnBackupClick(); }); });
    connect(ui->btnRestore, &QPushButton::clicked, this, [this] { guarded([this] { btnRestoreClick(); }); });
    connect(ui->btnReset, &QPushButton::clicked, this, [this] { guarded([this] { btnResetClick(); }); });
    connect(ui->btnSearch, &QPushButton::clicked, this, [this] { guarded([this] { btnSearchClick(); }); });
    connect(ui->btnInstall, &QPushButton::clicked, this, [this] { guarded([this] { btnInstallClick(); }); });
    // Shown only while a backup runs.
    ui->btnCancelBackup->hide();
    // The click arrives inside an event loop nested in the backup. An exception thrown here could
    // not unwind the backup properly, so the slot sets a flag and the backup's own progress hook
    // throws.
    connect(ui->btnCancelBackup, &QPushButton::clicked, this, [this] { m_backupStopAsked = true; });
    // The layout stays as it is: the settings come from a context menu and the debug console.
    ui->gbUpgrades->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *settings = new QAction(tr("Einstellungen..."), ui->gbUpgrades);
    settings->setObjectName(QStringLiteral("actSettings"));
    ui->gbUpgrades->addAction(settings);
    connect(settings, &QAction::triggered, this, [this] { guarded([this] { showSettings(); }); });
    connect(frmDebug, &TfrmDebug::settingsRequested, this, [this] { guarded([this] { showSettings(); }); });
    connect(tmrDiscover, &QTimer::timeout, this, [this] { guarded([this] { tmrDiscoverTimer(); }); });
    // Enter in the host box connects, as "Verbinden" would. What was typed
    // stays out of the list: that holds what the search or the system found.
    ui->cboHost->setInsertPolicy(QComboBox::NoInsert);
    // Going through the button keeps Enter on the same guarded path as a click. The host box is
    // disabled while connected, so Enter in it does not turn into a disconnect.
    connect(ui->cboHost->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (ui->btnConnect->isEnabled())
            ui->btnConnect->click();
    });

    // Key preview: F12 works whichever control has the focus.
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain()
{
    // FormDestroy: listeners, then the port.
    qApp->removeEventFilter(this);
    // Deleted by hand rather than left to Qt, which deletes children only after this body has run:
    // a datagram handled by then would reach widgets through a ui that is gone.
    delete m_listeners;
    m_listeners = nullptr;
    m_link->shutDown();
    delete m_link;
    m_link = nullptr;
    // This frees the structure of pointers; the widgets themselves are children of the window and
    // go with it.
    delete ui;
}

// Runs a handler and shows what it throws in a box. BackupStopped and DownloadStopped do not
// derive from std::exception, so they pass the handlers for that type; whoever starts such work
// must catch them, or they would end here as "Unknown error".
template <typename Handler>
void TfrmMain::guarded(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        showError(e);
    } catch (...) {
        showError(Error(tr("Unknown error")));
    }
}

// The comparison is by whole text. When restore or reset has appended the place of a backup to the
// closing error, the text no longer equals ClosingMessage and the box is still shown, so the user
// learns where the backup lies.
void TfrmMain::showError(const std::exception &e)
{
    // A closing window ends its operations with an error nobody needs to
    // read, unless it says what the stop left behind.
    if (m_link->isShutDown() && messageOf(e) == ClosingMessage)
        return;
    QMessageBox::critical(this, Title, TranslatedMessage(e));
}

void TfrmMain::log(const QString &line)
{
    frmDebug->addLine(line);
}

// An unset property reads as 0, which means disconnected.
int TfrmMain::connectionTag() const
{
    return ui->btnConnect->property("Tag").toInt();
}

void TfrmMain::setConnectionTag(int tag)
{
    ui->btnConnect->setProperty("Tag", tag);
}

// Qt sends a show event each time the window is shown again, and m_shown limits the start-up work
// to the first one. The listeners' failure is thrown from a timer of 0 ms, so its box opens from
// the event loop and not inside the show event; throwing inside guarded gives it the same
// translation and title as other errors.
void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        guarded([this] { FormShow(); });
        if (!m_listenerFailure.isEmpty()) {
            QTimer::singleShot(0, this, [this] {
                guarded([this] { throw Error(m_listenerFailure); });
            });
        }
    }
}

// Called while an operation may still be waiting further down the stack. A critical stage can be
// kept running by answering No; a flashing controller brings only a warning, and the close goes on
// after it. Once the link is shut down, a second close asks nothing.
void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (isBusy() && !m_link->isShutDown()) {
        if (m_stage.kind == OperationStage::Kind::Critical) {
            QMessageBox box(QMessageBox::Question, Title, restoreInProgressText(), QMessageBox::Yes | QMessageBox::No,
                            this);
            box.setObjectName(QStringLiteral("CloseDuringRestore"));
            box.setDefaultButton(QMessageBox::No);
            if (box.exec() != QMessageBox::Yes) {
                // Ignoring the event leaves the window open and the link untouched, so the restore
                // goes on.
                event->ignore();
                return;
            }
        } else if (m_stage.kind == OperationStage::Kind::Settling && m_stage.flashing) {
            QMessageBox box(QMessageBox::Warning, Title, stillFlashingText(), QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("CloseWhileFlashing"));
            box.exec();
        }
    }
    // Every wait of the running operation ends; the program ends once it is over.
    m_link->shutDown();
    frmDebug->close();
    event->accept();
    // A running operation still uses this window, so `closed` waits for it: endBusy sees m_closing
    // and emits the signal when the last scope ends. With nothing running it is emitted at once.
    m_closing = true;
    if (!isBusy())
        emit closed();
}

// Reads m_stage at the moment of the question, as the stage hook last left it, so the byte counts
// and the time left belong to the running restore.
QString TfrmMain::restoreInProgressText() const
{
    const RestoreInProgress facts = RestoreInProgressOf(m_stage);
    switch (WindowLanguage()) {
    case Language::German: return RestoreInProgressText(facts, Language::German);
    case Language::English:
        // The command line's English asks for a second stop; the window asks Yes or No.
        return QStringLiteral("The restore is still running%1. Stopped now, the controller stays reset to factory "
                              "defaults and only partly restored (%2 of %3 bytes written).\n\nStop it anyway?")
            .arg(AboutSeconds(facts.secondsLeft, Language::English))
            .arg(facts.done)
            .arg(facts.total);
    }
    return {};
}

QString TfrmMain::stillFlashingText() const
{
    // The facts come from the last stage reported, so the time left is the one at the moment the
    // box is built.
    const StillFlashing facts = StillFlashingOf(m_stage);
    switch (WindowLanguage()) {
    case Language::German: return StillFlashingText(facts, Language::German);
    case Language::English:
        return QStringLiteral("The controller is flashing: do not power off the gateway until it is done%1.")
            .arg(AboutSeconds(facts.secondsLeft, Language::English));
    }
    return {};
}

// Installed on the application, so it sees events for all its objects. Testing isWidgetType first
// makes the cast valid, and comparing window() leaves dialogs and the debug console alone: F12
// pressed in the console must reach its own keyPressEvent, which closes it. Returning true
// consumes the key, so it is not passed on to parent widgets.
bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_F12) {
            guarded([this, key] { FormKeyDown(key); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- start-up and the type selector -----------------------------------------

void TfrmMain::FormShow()
{
    // The selector has sent no change yet, so this first call selects the transport, sets the
    // visible controls and starts the delayed search or fills the port list.
    cboTypeChange();
}

TransportKind TfrmMain::selectedKind() const
{
    return KindOfTypeIndex(ui->cboType->currentIndex());
}

// Rebuilds the host box for the chosen transport. For LAN the list starts empty and is filled by
// the answers to a search; for USB the serial ports are listed at once and the first one is
// preselected.
void TfrmMain::cboTypeChange()
{
    const bool lan = OverNetwork(selectedKind());
    // Requests go to the transport the selector names at this moment.
    m_link->select(selectedKind());
    ui->sePort->setVisible(lan);
    ui->btnDiscover->setVisible(lan);
    ui->cboHost->clear();
    ui->cboHost->setEditText(QString());
    // Cleared together with the box: m_hosts decides in IdUDPServerUDPRead which addresses are
    // still to be listed, so it must match what the box holds.
    m_hosts.clear();
    // Starting a running timer restarts it, so switching back and forth leads to one search, a
    // second after the last change to LAN.
    if (lan) {
        tmrDiscover->start();
    } else {
        // A search still pending from LAN would empty the port list.
        tmrDiscover->stop();
        ui->cboHost->addItems(SerialPortNames());
        if (ui->cboHost->count() > 0)
            ui->cboHost->setCurrentIndex(0);
    }
}

void TfrmMain::FormKeyDown(int key)
{
    if (key != Qt::Key_F12)
        return;
    // Showing alone would not bring forward a console that is already open behind another window.
    frmDebug->show();
    frmDebug->raise();
    frmDebug->activateWindow();
}

// ---- retry loop ---------------------------------------------------------------

RetryPolicy TfrmMain::waitDialogPolicy()
{
    // These rules apply to the session's steps. The retry count set in the console is not used
    // here; it reaches the operations through progressHooks.
    RetryPolicy policy;
    policy.retries = RetryPolicy::Unlimited;
    // "Trennen" meanwhile closes the link, yet only "Abbrechen" ends the retrying.
    policy.givesUpOnClosedLink = false;
    policy.firstRetryAtOnce = true;
    policy.firstFailure = [this] {
        // Made at the first failure, so a step that succeeds at once shows no dialog. It is shown
        // without being modal, and processing events here lets it paint before the next attempt
        // blocks.
        m_frmWait = std::make_unique<TfrmWait>(this);
        m_frmWait->show();
        QCoreApplication::processEvents();
    };
    // A closing window ends it as "Abbrechen" does.
    policy.abandoned = [this] { return (m_frmWait && m_frmWait->Aborted()) || m_link->isShutDown(); };
    // Destroys the dialog; abandoned tests the pointer because it may be asked while no dialog
    // exists.
    policy.ended = [this] { m_frmWait.reset(); };
    // A peer that closed the connection gets it again, unless "Trennen" was pressed.
    policy.reopen = [this] { return connectionTag() != 0; };
    return policy;
}

void TfrmMain::RunWithRetry(const std::function<void()> &step)
{
    // The session applies the policy the constructor gave it.
    m_session->runStep(step);
}

// ---- connect and disconnect -----------------------------------------------------

void TfrmMain::btnConnectClick()
{
    if (connectionTag() == 0)
        connectPath();
    else
        disconnectPath();
}

// Puts the controls into their connected state first and lets disconnectPath undo this if the
// attempt fails. The lock enables its buttons when it ends, on success or failure, and
// followConnectionState then sets them by the tag, so a failed connect leaves them disabled.
void TfrmMain::connectPath()
{
    const TransportKind kind = selectedKind();
    const QString host = ui->cboHost->currentText().trimmed();
    // Checked before any state changes, so an empty host leaves the window as it was.
    if (host.isEmpty()) {
        switch (kind) {
        case TransportKind::Lan: throw Error(tr("Bitte die Adresse des Gateways eingeben"));
        case TransportKind::Usb: throw Error(tr("Bitte das serielle Gerät des USB-Sticks wählen"));
        }
    }
    m_connecting = true;
    m_peerClosed = false;
    const auto connected = qScopeGuard([this] { m_connecting = false; });
    // Set before the attempt for two reasons: a press on the button now takes disconnectPath, and
    // the policy's reopen allows a new connection only while the tag is not 0.
    setConnectionTag(1);
    ui->btnConnect->setText(tr("Trennen"));
    ui->cboHost->setEnabled(false);
    ui->sePort->setEnabled(false);
    ui->btnDiscover->setEnabled(false);
    // "Trennen" stays a way out; nothing else may start traffic meanwhile.
    const auto lock = lockForOperation({ui->btnBackup, ui->btnRestore, ui->btnReset, ui->btnSearch, ui->btnInstall});
    try {
        Target target;
        target.kind = selectedKind();
        target.host = host;
        // The low 16 bits are what goes into the target: 5000 stays 5000, 70536 becomes 5000, -1
        // becomes 65535, and text that is no number reads as 0.
        target.port = quint16(ui->sePort->readValue() & 0xFFFF);
        m_session->connectTo(target, [this](const ControllerInfo &read) { showIdentity(read); });

        const bool lan = OverNetwork(selectedKind());
        ui->btnBackup->setEnabled(true);
        ui->btnRestore->setEnabled(true);
        ui->btnReset->setEnabled(true);
        ui->btnSearch->setEnabled(lan);
        ui->btnInstall->setEnabled(lan);
        ui->pLANOnlyMessage->setVisible(!lan);
        ui->btnShowAPICaps->setEnabled(true);
    } catch (const std::exception &e) {
        // Taken, like the target, before disconnectPath closes the session. The special message
        // names the gateway's bridge and its port, so it is limited to network connections; other
        // failures are rethrown unchanged with their type and kind.
        const bool peerClosed = m_peerClosed && OverNetwork(kind);
        const Target target = m_session->target();
        disconnectPath();
        if (peerClosed)
            throw Error(tr("%1 hat die Verbindung jedes Mal sofort geschlossen. Ist das die serielle "
                           "Brücke des Gateways? Sie hört auf Port %2.\n\n(%3)")
                            .arg(target.display())
                            .arg(DefaultLanPort)
                            .arg(TranslatedMessage(e)));
        throw;
    } catch (...) {
        disconnectPath();
        throw;
    }
}

// Fills the labels from a reading and keeps it for later questions and records. disconnectPath
// passes a default ControllerInfo to bring the labels back to their empty state.
void TfrmMain::showIdentity(const ControllerInfo &info)
{
    const std::pair<QLabel *, IdentityField> labels[] = {
        {ui->lblProtocolVersion, IdentityField::ProtocolVersion},
        {ui->lblAPIVersion, IdentityField::ApiVersion},
        {ui->lblNodeCount, IdentityField::NodeCount},
        {ui->lblChip, IdentityField::Chip},
        {ui->lblCurrentBaseID, IdentityField::HomeId},
        {ui->lblFirmwareVersion, IdentityField::FirmwareVersion},
        {ui->lblVendor, IdentityField::Manufacturer},
        {ui->lblProduct, IdentityField::Product},
        {ui->lblBootloaderCRC, IdentityField::BootloaderCrc},
        {ui->lblFirmwareCRC, IdentityField::FirmwareCrc},
    };
    for (const auto &[label, field] : labels)
        label->setText(FieldText(info, field));
    // A connect that fails early leaves the table of the last one.
    if (info.capabilitiesRead)
        fSupportedAPI = info.supported;
    // This copy takes the reading's own capability table, whether it was read or not.
    // fSupportedAPI holds the last one really read, and shownIdentity joins the two.
    m_identity = info;
}

void TfrmMain::disconnectPath()
{
    // The tag drops first and the session closes last, so a `lost` signal raised by that close
    // would find tag 0 and not enter here again.
    setConnectionTag(0);
    ui->btnConnect->setText(tr("Verbinden"));
    ui->cboHost->setEnabled(true);
    ui->sePort->setEnabled(true);
    ui->btnDiscover->setEnabled(true);
    showIdentity(ControllerInfo());
    ui->lblBackupRestoreProgress->setText(QStringLiteral("(0/0)"));
    ui->pbBackupRestoreProgress->setValue(0);
    ui->lblBootloaderFirmwareProgress->setText(QStringLiteral("(0/0)"));
    ui->pbBootloaderFirmwareProgress->setValue(0);
    ui->cboBootloaderFirmware->clear();
    ui->cboBootloaderFirmware->setEnabled(false);
    for (QPushButton *button :
         {ui->btnBackup, ui->btnRestore, ui->btnReset, ui->btnSearch, ui->btnInstall, ui->btnShowAPICaps})
        button->setEnabled(false);
    const bool lan = OverNetwork(selectedKind());
    // Without a controller the firmware buttons could only fail with the wrong cause.
    ui->pLANOnlyMessage->setVisible(!lan);
    ui->cboType->setEnabled(true);
    m_session->close();
}

// ---- gateway search -------------------------------------------------------------

void TfrmMain::btnDiscoverClick()
{
    // A new search starts from an empty list; what the user typed stays.
    const QString typed = ui->cboHost->currentText();
    // Clearing an editable combo box empties its text as well, so the typed text is saved before
    // and put back after.
    ui->cboHost->clear();
    ui->cboHost->setEditText(typed);
    m_hosts.clear();
    try {
        m_listeners->sendSearch();
    } catch (const Error &e) {
        throw Error(tr("Die Suche kann nicht gesendet werden: dieser Rechner hat kein Netz, in dem "
                       "ein Gateway zu finden wäre (%1).")
                        .arg(TranslatedMessage(e)));
    }
    // Both the timer and the flag live on this stack frame. The lambda refers to the flag, which
    // is sound because the timer goes when the function returns and cannot fire later.
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    connect(&timeout, &QTimer::timeout, frmSearch, [this, &timedOut] {
        timedOut = true;
        frmSearch->close();
    });
    timeout.start(m_searchTimeoutMs);
    // The dialog's event loop is where answers arrive: IdUDPServerUDPRead closes it at the first
    // new address, the timer closes it after m_searchTimeoutMs, or the user does. "Nothing found"
    // is reported only after the timeout, so a search the user ended stays silent.
    frmSearch->exec();
    if (timedOut && m_hosts.size() == 0) {
        QMessageBox box(QMessageBox::Information, Title, tr("Kein Gateway gefunden"), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("NoGatewayFound"));
        box.exec();
    }
}

void TfrmMain::IdUDPServerUDPRead(const QByteArray &datagram)
{
    const std::optional<QString> address = m_hosts.add(datagram, selectedKind());
    // No address means the datagram adds nothing to the list, and an open search goes on waiting.
    if (!address)
        return;
    ui->cboHost->addItem(*address);
    // Selecting the first address replaces whatever text stood in the box. Later addresses join
    // the list without changing the selection.
    if (ui->cboHost->count() == 1)
        ui->cboHost->setCurrentIndex(0);
    if (frmSearch->isVisible())
        frmSearch->close();
}

void TfrmMain::tmrDiscoverTimer()
{
    // Not inside an operation's waits: the search comes once the operation is over.
    if (isBusy())
        return;
    // Stopped before the search, whose dialog runs an event loop: a timer still ticking there
    // would open a second search inside the first.
    tmrDiscover->stop();
    btnDiscoverClick();
}

// ---- capabilities --------------------------------------------------------------

void TfrmMain::btnShowAPICapsClick()
{
    // Marks the window busy while the modal list is open, so a due search does not open over it.
    const BusyScope busy(*this);
    TfrmAPICaps frmAPICaps(this);
    // The ids go in without gaps, upward from 1, because AddCapability finds the item it has just
    // added at position index - 1.
    for (int index = 1; index <= 255; ++index)
        frmAPICaps.AddCapability(index, fSupportedAPI[index]);
    frmAPICaps.exec();
}

// ---- backup, restore, reset ----------------------------------------------------

OperationHooks TfrmMain::progressHooks(QProgressBar *bar, QLabel *label)
{
    // The hooks outlive this call, so they hold the clock through a shared pointer. The retry
    // count is a function and not a number, so a change in the console takes effect the next time
    // it is asked for.
    OperationHooks hooks;
    hooks.log = frmDebug->sink();
    hooks.retries = [this] { return frmDebug->retries(); };
    // The time left is measured from the first count on.
    const auto clock = std::make_shared<QElapsedTimer>();
    hooks.progress = [bar, label, clock](int done, int total) {
        // A count of 0 starts the clock. Without one the clock stays invalid and ProgressText
        // leaves out the time.
        if (done == 0)
            clock->start();
        bar->setRange(0, total);
        bar->setValue(done);
        label->setText(ProgressText(done, total, *clock));
    };
    hooks.restarting = [bar] {
        // The range 0 to 0 makes the bar endless but overwrites its maximum, so that is parked in
        // a property of the bar, from which restarted takes it back.
        bar->setProperty("normalMaximum", bar->maximum());
        bar->setRange(0, 0); // endless
    };
    hooks.restarted = [bar] { bar->setRange(0, bar->property("normalMaximum").toInt()); };
    // closeEvent, its texts and the flashing countdown all read this copy.
    hooks.stage = [this](const OperationStage &stage) { m_stage = stage; };
    return hooks;
}

OperationHooks TfrmMain::maintenanceHooks()
{
    OperationHooks hooks = progressHooks(ui->pbBackupRestoreProgress, ui->lblBackupRestoreProgress);
    // A copy of the plain hook is taken before the member is replaced; calling hooks.restarting
    // from inside the new lambda would not reach the old one. The progress hook below is wrapped
    // in the same way.
    const auto marquee = hooks.restarting;
    hooks.restarting = [this, marquee] {
        ui->lblBackupRestoreProgress->setText(tr("Restarting..."));
        marquee();
    };
    // The read-back after a restore counts again from 0, under its own name.
    const auto counted = hooks.progress;
    // Shared by two hooks that outlive this function, and new for each call, so every operation
    // starts with plain counting.
    const auto checking = std::make_shared<bool>(false);
    hooks.verifying = [checking] { *checking = true; };
    hooks.progress = [this, counted, checking](int done, int total) {
        // The plain hook runs first and writes "done/total" into the label; during the check that
        // text is then replaced.
        counted(done, total);
        if (*checking)
            ui->lblBackupRestoreProgress->setText(tr("Prüfe... %1/%2").arg(done).arg(total));
    };
    return hooks;
}

InstallHooks TfrmMain::installHooks()
{
    InstallHooks hooks;
    hooks.operation = progressHooks(ui->pbBootloaderFirmwareProgress, ui->lblBootloaderFirmwareProgress);
    // Asked through a function, so the switch counts as it stands when the install needs it.
    hooks.simulating = [this] { return frmDebug->IsSimulating(); };
    hooks.logFrame = [this](const QByteArray &frame) { frmDebug->WriteBytes(frame); };
    hooks.firmwareVersion = [this] { return m_identity.firmwareVersion; };
    // While the controller flashes, the label counts down to the end of the wait.
    auto countdown = std::make_shared<QTimer>();
    countdown->setInterval(1000);
    // Must not capture countdown: the timer's own connection holds a copy of this lambda, and the
    // timer would then keep itself alive. As it is, the timer ends with the last copy of the
    // hooks.
    const auto showLeft = [this] {
        ui->lblBootloaderFirmwareProgress->setText(
            tr("Gateway nicht ausschalten!") + AboutSeconds(SecondsLeft(m_stage), WindowLanguage()));
    };
    connect(countdown.get(), &QTimer::timeout, this, showLeft);
    hooks.flashing = [showLeft, countdown] {
        // Shown at once, as the timer's first tick comes a second later; processing events paints
        // the warning before the wait begins.
        showLeft();
        countdown->start();
        QCoreApplication::processEvents();
    };
    const auto staged = hooks.operation.stage;
    hooks.operation.stage = [staged, countdown, showLeft](const OperationStage &stage) {
        // The wrapped hook stores the stage in m_stage first, because showLeft computes the
        // seconds from it. Any stage other than a flashing one stops the countdown, so it cannot
        // write over later progress.
        staged(stage);
        if (stage.kind == OperationStage::Kind::Settling && stage.flashing)
            showLeft();
        else
            countdown->stop();
    };
    return hooks;
}

// Disables the given buttons and counts the operation as running. When the caller drops the lock,
// ButtonLock first enables its widgets, then followConnectionState corrects them, and endBusy
// comes last because it may emit `closed`. The type selector and the capabilities button are not
// in the lock's own list; followConnectionState is what enables them again.
std::unique_ptr<ButtonLock> TfrmMain::lockForOperation(std::initializer_list<QWidget *> buttons)
{
    ++m_busy;
    auto lock = std::make_unique<ButtonLock>(buttons, [this] {
        followConnectionState();
        endBusy();
    });
    // Locked with the buttons, released with them: a type change or a
    // modal list would run inside the operation's waits.
    for (QWidget *w : {static_cast<QWidget *>(ui->cboType), static_cast<QWidget *>(ui->btnShowAPICaps)})
        w->setEnabled(false);
    return lock;
}

void TfrmMain::endBusy()
{
    // Scopes nest: a backup holds a BusyScope and a lock, so the count goes to 2, falls to 1 when
    // the lock ends, and reaches 0 when the handler returns. The stage is cleared and a pending
    // close carried out only at 0.
    if (--m_busy > 0)
        return;
    m_stage = OperationStage{};
    // A close asked for during the operation takes effect now that it is over.
    if (m_closing)
        emit closed();
}

// Derives the buttons from tag and transport alone, so it can follow a lock that has just enabled
// everything. Over USB, search and install go off again. The list of updates is left as it is
// while connected, because this method does not know whether it has entries.
void TfrmMain::followConnectionState()
{
    const bool connected = connectionTag() != 0;
    const bool lan = OverNetwork(selectedKind());
    // A connection belongs to the type it was made with: the selector waits for the disconnect.
    ui->cboType->setEnabled(!connected);
    for (QPushButton *button : {ui->btnBackup, ui->btnRestore, ui->btnReset, ui->btnShowAPICaps})
        button->setEnabled(connected);
    ui->btnSearch->setEnabled(connected && lan);
    ui->btnInstall->setEnabled(connected && lan);
    if (!connected)
        ui->cboBootloaderFirmware->setEnabled(false);
}

void TfrmMain::endDisconnected()
{
    // A lost connection may already have been taken down by the session's signal. The button's
    // path would then connect again instead of disconnecting, so only the link is closed in that
    // case.
    if (connectionTag() != 0)
        btnConnectClick();
    else
        m_link->closeAll();
}

QString TfrmMain::proposedBackupPath() const
{
    // The name the command line and the install's backup give.
    const QString dir = DefaultBackupDir();
    // Made before the dialog opens in it. If this throws, chooseBackupFile falls back to a bare
    // file name.
    MakeBackupDir(dir);
    // A home id of 0 means none is known, and "backup" stands in its place in the name.
    return FleetBackupPath(dir, m_identity.homeId ? HomeIdText(m_identity.homeId) : QStringLiteral("backup"),
                           QDateTime::currentDateTime());
}

QString TfrmMain::chooseBackupFile(bool save)
{
    QString proposed;
    // Only saving has a proposal. The fallback name has no folder, so absolutePath resolves it to
    // the current directory.
    if (save) {
        try {
            proposed = proposedBackupPath();
        } catch (const Error &) {
            proposed = QStringLiteral("backup.zwb");
        }
    }
    // When set, this function takes the dialog's place; callers treat an empty result as a
    // cancelled choice, whichever way it came.
    if (m_chooseFile)
        return m_chooseFile(save, proposed);
    QFileDialog dialog(this);
    dialog.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("zwb"));
    dialog.setNameFilter(QStringLiteral("Z-Wave Backup (*.zwb)"));
    if (save) {
        dialog.setDirectory(QFileInfo(proposed).absolutePath());
        dialog.selectFile(QFileInfo(proposed).fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void TfrmMain::showDoneMessage(const QString &text)
{
    // Closed meanwhile: the work is done, and nobody is there to read it.
    if (m_link->isShutDown())
        return;
    QMessageBox box(QMessageBox::NoIcon, Title, text, QMessageBox::Ok, this);
    box.exec();
}

OperationHooks TfrmMain::stoppableHooks()
{
    OperationHooks hooks = maintenanceHooks();
    // Cleared for each backup, so a press left over from an earlier one does not stop this one at
    // its first count.
    m_backupStopAsked = false;
    // "Abbrechen" ends the backup at its next chunk; nothing is written.
    const auto counted = hooks.progress;
    hooks.progress = [this, counted](int done, int total) {
        if (m_backupStopAsked)
            throw BackupStopped{};
        counted(done, total);
    };
    return hooks;
}

void TfrmMain::btnBackupClick()
{
    const BusyScope busy(*this);
    // Checked before the file dialog, so nobody picks a file for a backup that cannot run.
    RequireBackupRestore(fSupportedAPI);
    const QString path = chooseBackupFile(true);
    if (path.isEmpty())
        return;
    {
        const auto lock = lockForOperation(
            {ui->btnConnect, ui->btnRestore, ui->btnReset, ui->btnSearch, ui->btnInstall, ui->btnBackup});
        // Declared after the lock, so the cancel button is hidden before the other buttons come
        // back. Both end with this block, before the done message opens.
        const auto cancelShown = showBackupCancel();
        try {
            BackupToFile(*m_link, stoppableHooks(), path, true, SourceOf(shownIdentity(), m_session->target()));
        } catch (const BackupStopped &) {
            // The stop came in mid-count, so bar and label are put back; the return skips the done
            // message.
            resetMaintenanceProgress();
            log(QStringLiteral("*** Backup stopped"));
            return;
        }
    }
    showDoneMessage(tr("Fertig! Die Sicherung liegt in %1, ihr Datensatz daneben.")
                        .arg(QDir::toNativeSeparators(path)));
}

std::shared_ptr<void> TfrmMain::showBackupCancel()
{
    ui->btnCancelBackup->setEnabled(true);
    ui->btnCancelBackup->show();
    // A shared pointer built from nullptr with a deleter still runs that deleter, which a
    // unique_ptr would not. The caller must keep the result, since dropping it hides the button at
    // once.
    return std::shared_ptr<void>(nullptr, [this](void *) { ui->btnCancelBackup->hide(); });
}

void TfrmMain::resetMaintenanceProgress()
{
    ui->lblBackupRestoreProgress->setText(QStringLiteral("(0/0)"));
    // The range is set too, because the stopped backup left its own total there or the endless 0
    // to 0.
    ui->pbBackupRestoreProgress->setRange(0, 100);
    ui->pbBackupRestoreProgress->setValue(0);
}

// Has a lock of its own, released before the caller takes the next one; the caller's BusyScope
// keeps the window busy in between. If the backup fails, the exception leaves the caller's handler
// as well, before anything on the controller is changed.
QString TfrmMain::backupFirst()
{
    QString path;
    {
        const auto lock = lockForOperation(
            {ui->btnConnect, ui->btnBackup, ui->btnSearch, ui->btnReset, ui->btnInstall, ui->btnRestore});
        path = BackupFirst(*m_link, maintenanceHooks(), {DefaultBackupDir(), shownIdentity(), m_session->target()});
    }
    log(QStringLiteral("*** Backup: ") + path);
    return path;
}

QString TfrmMain::backupNote(const QString &backupPath)
{
    // An empty path gives an empty note, so callers can append it without asking whether a backup
    // was made.
    if (backupPath.isEmpty())
        return {};
    return tr("\n\nDie Sicherung vorher liegt in %1.").arg(QDir::toNativeSeparators(backupPath));
}

// Asks before the controller's memory is lost. The button for a backup appears only if the
// capability table has that function; No is the default, and any answer but Yes or Save, closing
// the box included, counts as Stop.
TfrmMain::LossAnswer TfrmMain::confirmLoss(const QString &question)
{
    QMessageBox box(QMessageBox::Question, Title, question, QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ConfirmLoss"));
    // A backup into the user's folder first, then the operation.
    if (fSupportedAPI[func::NvmBackupRestore])
        box.addButton(QMessageBox::Save)->setText(tr("Erst sichern"));
    box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes: return LossAnswer::Go;
    case QMessageBox::Save: return LossAnswer::BackupFirst;
    default: return LossAnswer::Stop;
    }
}

// What restore and reset say once done: the controller is no longer shown.
QString TfrmMain::doneAndReconnectText(const QString &backupPath)
{
    return (WindowLanguage() == Language::English ? DoneMessageEnglish : DoneMessage) + backupNote(backupPath) +
           tr("\n\nDie Verbindung ist getrennt, der Controller startet neu. „Verbinden“ zeigt ihn, wie er "
              "jetzt ist.");
}

void TfrmMain::btnRestoreClick()
{
    const BusyScope busy(*this);
    RequireBackupRestore(fSupportedAPI);
    const QString path = chooseBackupFile(false);
    if (path.isEmpty())
        return;
    // Checked against its record before the question, which says where it came from.
    RecordedBackup backup;
    // The first reading insists on a matching record. If it fails, CheckRecord tells why: a
    // changed or unreadable record becomes a question, and any other state rethrows the original
    // error. Only a Yes leads to the second reading, which passes true to accept the file all the
    // same.
    try {
        backup = ReadRecordedBackup(path, false);
    } catch (const Error &e) {
        const RecordCheck check = CheckRecord(path);
        if (check.state != RecordState::Changed && check.state != RecordState::Unreadable)
            throw;
        // The reason shown is the most exact one at hand: the error's own text if the check gives
        // no detail, the structured detail if it has a pattern, else the plain detail.
        QMessageBox box(QMessageBox::Warning, Title,
                        tr("Die Sicherung %1 passt nicht mehr zu ihrem Datensatz (%2): sie wurde nach "
                           "dem Sichern verändert.\n\nTrotzdem wiederherstellen?")
                            .arg(QDir::toNativeSeparators(path), check.detail.isEmpty()        ? TranslatedMessage(e)
                                                                 : check.detailText.pattern ? TranslatedText(check.detailText)
                                                                                            : TranslatedText(check.detail)),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setObjectName(QStringLiteral("ChangedBackup"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
        backup = ReadRecordedBackup(path, true);
    }
    // A file of another size is refused before the question, which would frighten for nothing.
    CheckRestoreSize(ReadMemorySize(*m_link), int(backup.image.size()));
    const LossAnswer answer = confirmLoss(RestoreQuestionText(
        RestoreQuestionOf(shownIdentity(), m_session->target().display(), QDir::toNativeSeparators(path), backup.image,
                          backup.record),
        WindowLanguage()));
    if (answer == LossAnswer::Stop)
        return;
    // Outside the try block, so a failed backup ends the restore here, before the first write,
    // with its own message.
    const QString backupPath = answer == LossAnswer::BackupFirst ? backupFirst() : QString();
    try {
        const auto lock = lockForOperation(
            {ui->btnConnect, ui->btnBackup, ui->btnSearch, ui->btnReset, ui->btnInstall, ui->btnRestore});
        RestoreMemory(*m_link, maintenanceHooks(), backup.image, frmDebug->verifyRestore());
    } catch (const std::exception &e) {
        // With no backup the original error goes on untouched. Otherwise a new one adds where the
        // backup lies and keeps the kind, so code that asks for the kind still gets the same
        // answer.
        if (backupPath.isEmpty())
            throw;
        throw Error(TranslatedMessage(e) + backupNote(backupPath), kindOf(e));
    }
    // The lock has ended by now, so the message opens over a window that already shows the
    // disconnected state.
    endDisconnected();
    showDoneMessage(doneAndReconnectText(backupPath));
}

void TfrmMain::btnResetClick()
{
    const BusyScope busy(*this);
    // Unlike a restore, this needs no check for the backup function: confirmLoss merely leaves out
    // the offer to back up where it is missing.
    const LossAnswer answer =
        confirmLoss(ResetQuestionText(ResetQuestionOf(shownIdentity(), m_session->target().display()), WindowLanguage()));
    if (answer == LossAnswer::Stop)
        return;
    const QString backupPath = answer == LossAnswer::BackupFirst ? backupFirst() : QString();
    // Same order as in btnRestoreClick: the backup is complete before the lock is taken, and an
    // error after it names its file.
    try {
        const auto lock = lockForOperation(
            {ui->btnConnect, ui->btnBackup, ui->btnReset, ui->btnSearch, ui->btnInstall, ui->btnRestore});
        ResetController(*m_link, maintenanceHooks());
    } catch (const std::exception &e) {
        if (backupPath.isEmpty())
            throw;
        throw Error(TranslatedMessage(e) + backupNote(backupPath), kindOf(e));
    }
    endDisconnected();
    showDoneMessage(doneAndReconnectText(backupPath));
}

// ---- bootloader and firmware --------------------------------------------------

ControllerInfo TfrmMain::shownIdentity() const
{
    // Joins the last identity with the last capability table really read, so backups, questions
    // and update checks see both as one.
    ControllerInfo info = m_identity;
    info.supported = fSupportedAPI;
    return info;
}

void TfrmMain::btnSearchClick()
{
    // Empty until the search calls began, which fills it through the reference. It therefore has
    // to outlive the call to SearchUpdates, and a search that fails before began changes no
    // button.
    std::unique_ptr<ButtonLock> lock;
    SearchHooks hooks;
    // The precheck waits too: locked from its start, so a failed precheck
    // leaves the buttons as they were.
    hooks.began = [this, &lock] {
        ui->cboBootloaderFirmware->clear();
        lock = lockForOperation(
            {ui->btnConnect, ui->btnBackup, ui->btnRestore, ui->btnReset, ui->btnInstall, ui->btnSearch});
    };
    hooks.added = [this](const OfferedUpdate &update) {
        // The update itself travels as the item's data; btnInstallClick reads it back from there.
        ui->cboBootloaderFirmware->addItem(update.comment, QVariant(update.item));
    };
    QList<OfferedUpdate> offered;
    try {
        offered = SearchUpdates(*HTTPClient, &m_link->cancellation(), shownIdentity(), frmDebug->filterDisabled(),
                                &fAvailableUpdates, hooks);
    } catch (const Error &e) {
        if (messageOf(e) == NoUpdatesMessage) {
            // Released before the box, so the window behind it is no longer locked. An empty lock
            // is fine here too.
            lock.reset();
            QMessageBox box(QMessageBox::Information, Title,
                            tr("Die Firmware ist auf dem neuesten Stand: der Update-Dienst bietet nichts "
                               "Neueres an."),
                            QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("UpToDate"));
            box.exec();
            return;
        }
        if (messageOf(e) == NoUpdateServiceMessage())
            throw Error(tr("Es ist kein Update-Dienst eingestellt. Seine Adresse trägt man unter "
                           "„Einstellungen...“ ein: Rechtsklick auf die Gruppe "
                           "„Bootloader/Firmware“, oder in der Debug-Konsole (F12)."),
                        kindOf(e));
        throw;
    }
    // An answer that is no object ends the search without a word.
    if (offered.isEmpty())
        return;
    // Enabled only when there is something to choose, and kept so when the lock ends, since
    // followConnectionState disables the list only without a connection.
    ui->cboBootloaderFirmware->setEnabled(true);
    ui->cboBootloaderFirmware->setCurrentIndex(0);
}

void TfrmMain::btnInstallClick()
{
    // An empty list has index -1, so this also covers an install without a search before it.
    const int index = ui->cboBootloaderFirmware->currentIndex();
    if (index < 0)
        throw Error(tr("Nothing was selected for install!"));
    const InstallChoice choice = ChooseInstall(ui->cboBootloaderFirmware->itemData(index).toJsonObject());
    if (choice.kind == ImageKind::Bootloader)
        InstallBootloader(choice);
    else
        InstallFirmware(choice);
}

bool TfrmMain::ConfirmUpgradeRisk()
{
    const QString offered = ui->cboBootloaderFirmware->currentText();
    const QString what =
        tr("„%1“ ersetzt die Firmware %2 des Controllers. Vorher wird sein Speicher in %3 "
           "gesichert.\n\n")
            .arg(offered, FieldText(m_identity, IdentityField::FirmwareVersion),
                 QDir::toNativeSeparators(DefaultBackupDir()));
    QMessageBox box(QMessageBox::Question, tr("Bestätigen"), what + UpgradeRiskQuestion(WindowLanguage()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ConfirmUpgradeRisk"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Fetches and prepares the image under a cancellation of its own, fed by two sources: the link's,
// when the window closes, and the cancel button. A press on the button thus ends the download
// alone and leaves the link's cancellation untouched for later work.
PreparedInstall TfrmMain::download(const InstallChoice &choice)
{
    // Stopped by "Abbrechen" or by closing the window.
    Cancellation stop;
    const QMetaObject::Connection closing =
        connect(&m_link->cancellation(), &Cancellation::cancelled, &stop, &Cancellation::cancel);
    const QMetaObject::Connection cancelled =
        connect(ui->btnCancelDownload, &QPushButton::clicked, &stop, &Cancellation::cancel);
    const auto done = qScopeGuard([&] {
        disconnect(closing);
        disconnect(cancelled);
        ui->btnCancelDownload->hide();
    });
    // Tested after connecting: a shutdown that came earlier has already sent its signal, and the
    // download would not hear of it.
    if (m_link->isShutDown())
        stop.cancel();
    ui->btnCancelDownload->setEnabled(true);
    ui->btnCancelDownload->show();
    try {
        return PrepareInstall(*HTTPClient, &stop, shownIdentity(), choice, frmDebug->lockDisabled(), frmDebug->sink(),
                              [this](qint64 received, qint64 total) {
                                  // A total of 0 or less means the size is not known: the bar
                                  // becomes endless and the label shows the received bytes alone.
                                  ui->pbBootloaderFirmwareProgress->setRange(0, total > 0 ? int(total) : 0);
                                  ui->pbBootloaderFirmwareProgress->setValue(int(received));
                                  ui->lblBootloaderFirmwareProgress->setText(
                                      total > 0 ? QStringLiteral("%1/%2").arg(received).arg(total)
                                                : QString::number(received));
                              });
    } catch (const Error &e) {
        // The user's own stop needs no error box.
        if (e.kind() == ErrorKind::Cancelled && !m_link->isShutDown())
            throw DownloadStopped{};
        // When the window is closing, the cancellation goes on as an error, so install unwinds
        // instead of treating it as the user's stop.
        throw;
    }
}

// Runs an install from question to done message, in the order download, fit check, backup, write.
// Each step throws on failure and so keeps the later ones from starting; the controller is written
// to only in the last.
void TfrmMain::install(const InstallChoice &choice)
{
    const BusyScope busy(*this);
    if (!ConfirmUpgradeRisk())
        return;
    // Declared outside the block, because the done message names the backup after the lock has
    // ended.
    QString backupPath;
    {
        // Locked from the download on, which waits like any other step.
        const auto lock = lockForOperation({ui->btnConnect, ui->btnBackup, ui->btnSearch, ui->btnReset,
                                            ui->btnInstall, ui->btnRestore, ui->cboBootloaderFirmware});
        PreparedInstall prepared;
        try {
            prepared = download(choice);
        } catch (const DownloadStopped &) {
            // A stopped download has not touched the controller, so the connection stays and only
            // bar and label are reset.
            ui->lblBootloaderFirmwareProgress->setText(QStringLiteral("(0/0)"));
            ui->pbBootloaderFirmwareProgress->setRange(0, 100);
            ui->pbBootloaderFirmwareProgress->setValue(0);
            return;
        }
        // The image against this controller's memory, then the backup: an image that cannot go in costs none.
        FitInstall(*m_link, prepared);
        const InstallHooks hooks = installHooks();
        // After the download and its checks, before the first write; a failed backup stops the install.
        backupPath = BackupBeforeInstall(*m_link, hooks, {DefaultBackupDir(), shownIdentity(), m_session->target()});
        RunInstall(*m_link, hooks, prepared);
    }
    endDisconnected();
    showDoneMessage(InstallDoneText({choice.kind, backupPath}, WindowLanguage()));
}

void TfrmMain::showSettings()
{
    // Busy while the dialog is open, so a due gateway search waits until it is closed.
    const BusyScope busy(*this);
    TfrmSettings settings(this);
    settings.exec();
}

void TfrmMain::InstallFirmware(const InstallChoice &choice)
{
    // Both kinds of image take the same path; the choice carries the kind, which the done message
    // uses.
    install(choice);
}

void TfrmMain::InstallBootloader(const InstallChoice &choice)
{
    install(choice);
}

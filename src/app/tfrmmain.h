#pragma once

#include "controller/identity.h"
#include "link/link.h"
#include "link/timing.h"
#include "maintenance/memory.h"

#include <QTimer>
#include <QWidget>
#include <functional>

namespace Ui {
class TfrmMain;
}
namespace brennholt {
class GatewayListeners;
}
class TfrmDebug;
class TfrmSearch;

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
    QString uuid() const { return fUUID; }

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

    Ui::TfrmMain *ui;

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One guard around every handler: an escaping error goes to an error box.
    template <typename Handler>
    void guarded(Handler &&handler);
    void showError(const QString &message);
    void log(const QString &line);
    void setConnectionTag(int tag);
    void connectPath();
    brennholt::OperationHooks maintenanceHooks();
    QString chooseBackupFile(bool save);
    void showFertig();
    void requireBackupRestore() const;
    void disconnectPath();

    brennholt::Link *m_link = nullptr;
    TfrmDebug *frmDebug = nullptr;
    TfrmSearch *frmSearch = nullptr;
    // IdUDPServer and fUDPServers.
    brennholt::GatewayListeners *m_listeners = nullptr;
    QString m_listenerFailure;
    QTimer *tmrDiscover = nullptr;
    bool m_shown = false;

    brennholt::SupportedFunctions fSupportedAPI{};
    QString fUUID;
};

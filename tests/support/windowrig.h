#pragma once

// The program's main window wired to an in-process simulated controller, over
// real TCP on 127.0.0.1 or a real pseudo-terminal.

#include "app/spinedit.h"
#include "app/tfrmdebug.h"
#include "app/tfrmmain.h"
#include "app/translations.h"
#include "controller.h"
#include "dialogs.h"
#include "simrig.h"

#include <QtTest>
#include <QtWidgets>
#include <memory>

namespace testsupport {

struct SimRig {
    // First, so that it sees every dialog until the window is gone.
    DialogAnswerer dialogs;
    std::unique_ptr<brennholt::sim::Controller> sim;
    std::unique_ptr<TfrmMain> window;
    QString transport;
    // What the window asked the file chooser: true for a file to save.
    QList<bool> fileRequests;
    // The name it proposed for the last backup.
    QString proposedFile;

    SimRig(const QString &transport, brennholt::sim::Profile profile = brennholt::sim::Profile::defaults(),
           brennholt::Timing timing = brennholt::Timing::fast())
        : transport(transport)
    {
        // As the program does: Qt's own buttons and questions in German.
        static const bool translated = LoadGermanQtTranslations(qApp);
        Q_UNUSED(translated);
        profile.setDefaultDelayMs = 20;
        profile.restartSilenceMs = 100;
        sim = std::make_unique<brennholt::sim::Controller>(std::move(profile));
        window = std::make_unique<TfrmMain>(timing);
        window->setFileChooser([this](bool save, const QString &proposed) {
            fileRequests << save;
            proposedFile = proposed;
            return QString();
        });
        window->show();
        // No gateway search in these tests unless one asks for it.
        discoverTimer()->stop();
        if (transport == QLatin1String("tcp")) {
            if (!sim->listenTcp(QHostAddress::LocalHost, 0))
                qFatal("simulator cannot listen");
            combo("cboHost")->setEditText(QStringLiteral("127.0.0.1"));
            window->findChild<SpinEdit *>(QStringLiteral("sePort"))->setValue(sim->tcpPort());
        } else {
            const QString path = sim->openPty();
            if (path.isEmpty())
                qFatal("simulator has no pseudo-terminal");
            combo("cboType")->setCurrentIndex(UsbItem);
            combo("cboHost")->setEditText(path);
        }
    }

    template <typename T = QWidget>
    T *get(const char *name) const
    {
        return child<T>(window.get(), name);
    }
    QComboBox *combo(const char *name) const { return get<QComboBox>(name); }
    QPushButton *button(const char *name) const { return get<QPushButton>(name); }
    QString label(const char *name) const { return get<QLabel>(name)->text(); }
    const QStringList &log() const { return window->debugConsole()->lines(); }
    QTimer *discoverTimer() const { return window->findChild<QTimer *>(QStringLiteral("tmrDiscover")); }

    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The file chooser answers path (empty: the user cancels).
    void chooseFile(const QString &path)
    {
        window->setFileChooser([this, path](bool save, const QString &proposed) {
            fileRequests << save;
            proposedFile = proposed;
            return path;
        });
    }

    // Connects and returns once the connect sequence has ended.
    bool connect()
    {
        click("btnConnect");
        return window->connectionTag() == 1;
    }
};

// The frame the controller sees as a probe: ZW_GET_VERSION.
inline const QString Probe = QStringLiteral("01 03 00 15 E9");

// What reached the controller since its transcript was cleared, up to a
// probe sent now: only the probe when nothing else went out.
inline QStringList framesUpToAProbe(SimRig &rig)
{
    brennholt::Link &link = rig.window->link();
    link.SendRequest(brennholt::func::GetVersion);
    link.WaitForPacket(brennholt::func::GetVersion, false);
    return transcriptHex(*rig.sim);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace testsupport

#include "app/tfrmmain.h"
#include "app/translations.h"
#include "link/pool.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QTextStream>

namespace {

const char HelpText[] =
    "Usage: brennholt [--help | --version]\n"
    "\n"
    "Tolvane: shows the identity of a Z-Wave home gateway's controller, backs up,\n"
    "restores and resets its memory and installs bootloader and firmware updates,\n"
    "over the local network (LAN, the gateway's TCP port 5000) or a USB serial\n"
    "stick. A second after it starts, the window searches the local network for\n"
    "gateways (UDP broadcast on port 50001). F12 opens the debug console.\n"
    "The settings it reads are described in brennholt(1); brennholt-cli does the\n"
    "same work from the command line.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n";

// Answers --help and --version and refuses anything else before an
// application object exists: no display is needed, no window is made and no
// search is sent. Returns the exit code, or -1 to open the window.
int handleCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({help, version});

    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
    if (!error.isEmpty()) {
        QTextStream(stderr) << "brennholt: " << error << "\nTry brennholt --help.\n";
        return 2;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << HelpText;
        return 0;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << "brennholt " BRENNHOLT_VERSION "\n";
        return 0;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    brennholt::PrepareThreadEnds();
    if (const int code = handleCommandLine(argc, argv); code >= 0)
        return code;

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display Qt would abort with advice that does not apply here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QTextStream(stderr) << "brennholt: no display: use brennholt-cli for the command line\n";
        return 2;
    }
#endif

    QApplication app(argc, argv);
    // The program's name, as a backup's record gives it; the window's boxes say "Tolvane".
    QApplication::setApplicationName(QStringLiteral("brennholt"));
    QApplication::setApplicationVersion(QStringLiteral(BRENNHOLT_VERSION));
    // One language for the whole window, from the user's locale.
    InstallWindowTranslations(&app, WindowLanguageOf(QLocale::system()));

    // The window's places are measured for Tahoma; a narrow sans serif keeps
    // captions whole where Tahoma is not installed.
    QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const QString &candidate : {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")}) {
        if (QFontDatabase::families().contains(candidate)) {
            family = candidate;
            break;
        }
    }
    QFont font(family);
    font.setPixelSize(11);
    QApplication::setFont(font);
    // The debug console may stay open; closing the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TfrmMain frmMain;
    QObject::connect(&frmMain, &TfrmMain::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    frmMain.show();
    return app.exec();
}

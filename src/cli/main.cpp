#include "cli.h"
#include "link/pool.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Qt's own event dispatcher: the command line integrates with no GLib
    // main loop, and each of its passes costs less (a fleet runs one per
    // gateway, two passes an exchange). Set before the application exists.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    brennholt::PrepareThreadEnds();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brennholt-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENNHOLT_VERSION));
    return brennholt::cli::Run(QCoreApplication::arguments());
}

#include "cli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brennholt-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENNHOLT_VERSION));
    return brennholt::cli::Run(QCoreApplication::arguments());
}

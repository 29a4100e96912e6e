#include "app/tfrmmain.h"

#include <QApplication>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));

    QFont font(QFontDatabase::families().contains(QStringLiteral("Tahoma"))
                   ? QStringLiteral("Tahoma")
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPixelSize(11);
    QApplication::setFont(font);
    // The debug console may stay open; closing the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TfrmMain frmMain;
    QObject::connect(&frmMain, &TfrmMain::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    frmMain.show();
    return app.exec();
}

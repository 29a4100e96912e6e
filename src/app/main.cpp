#include "app/tfrmmain.h"
#include "app/translations.h"

#include <QApplication>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    LoadGermanQtTranslations(&app);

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

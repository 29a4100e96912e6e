/*
 * Loads Qt's German texts into a translator that the application owns, so it has to run after the
 * application object exists; a failed load deletes the translator at once.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool LoadGermanQtTranslations(QCoreApplication *app)
{
    auto *translator = new QTranslator(app);
    // The window is German whatever the user's locale is.
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

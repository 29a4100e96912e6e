/*
 * Picks German or English from the user's locale, installs the matching catalogue and passes the
 * core's messages through it. The window's catalogue and Qt's own texts share one list of
 * installed translators, so a new installation first takes down what an earlier one put up. Texts
 * are looked up when they are asked for, so they follow whatever is installed at that moment and
 * stay in their source language when nothing is.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

using namespace brennholt;

namespace {

// The translators installed, so that a second installation replaces them.
QList<QTranslator *> &installed()
{
    static QList<QTranslator *> translators;
    return translators;
}

bool install(QCoreApplication *app, const QString &name, const QString &dir)
{
    auto *translator = new QTranslator(app);
    if (!translator->load(name, dir)) {
        delete translator;
        return false;
    }
    // Listed before Qt is told, so the next installation removes and deletes it whatever
    // installTranslator returns.
    installed().append(translator);
    return QCoreApplication::installTranslator(translator);
}

} // namespace

WindowLanguage WindowLanguageOf(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return WindowLanguage::German;
    // The first known language decides: French, English, German gives English. A name Qt cannot
    // read yields the C locale and so counts as German.
    for (const QString &name : locale.uiLanguages()) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::English)
            return WindowLanguage::English;
        if (language == QLocale::German || language == QLocale::C)
            return WindowLanguage::German;
    }
    return WindowLanguage::German;
}

QStringList TranslationDirs()
{
    const QString bin = QCoreApplication::applicationDirPath();
    return {bin, QDir(bin).filePath(QStringLiteral("../share/brennholt/translations"))};
}

bool InstallWindowTranslations(QCoreApplication *app, WindowLanguage language, const QStringList &dirs)
{
    for (QTranslator *translator : installed()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // The pointers are dead by now; left in the list they would be deleted again next time.
    installed().clear();

    const QString name = language == WindowLanguage::English ? QStringLiteral("brennholt_en.qm") : QStringLiteral("brennholt_de.qm");
    bool found = false;
    for (const QString &dir : dirs) {
        // The first directory that has the file ends the search, even when the file then fails to
        // load.
        if (QFileInfo(QDir(dir).filePath(name)).isFile()) {
            found = install(app, name, dir);
            break;
        }
    }
    // Qt's own texts are English already.
    if (language == WindowLanguage::German)
        found = LoadGermanQtTranslations(app) && found;
    // For German, the Qt load stands left of && and so runs even when the window's own file was
    // not found.
    return found;
}

QString TranslatedText(const UserText &text)
{
    // Translated before the values go in, because the catalogue is keyed by the bare pattern.
    return FillText(QCoreApplication::translate("core", text.pattern), text.values);
}

QString TranslatedText(const QString &fixed)
{
    return QCoreApplication::translate("core", fixed.toUtf8().constData());
}

QString TranslatedMessage(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const Error *>(&e); error && error->text().pattern)
        return TranslatedText(error->text());
    return TranslatedText(messageOf(e));
}

bool LoadGermanQtTranslations(QCoreApplication *app)
{
    auto *translator = new QTranslator(app);
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    installed().append(translator);
    return QCoreApplication::installTranslator(translator);
}

#pragma once

#include "link/error.h"
#include "operation/operation.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <exception>

class QCoreApplication;

// The window speaks one language, chosen once at start-up from the user's
// locale, by one mechanism: Qt's translations. Its captions and the core's
// texts in its words (FrontEnd::Window, context "window") are written in
// German and translated to English; the core's messages (context "core") are
// the command line's English and translated to German. The command line
// never loads any of this.

// The languages the window speaks.
enum class WindowLanguage { German, English };

// English when the first of the locale's languages that the window knows is
// English; German when it is German, for C and POSIX, and when none is known.
WindowLanguage WindowLanguageOf(const QLocale &locale);

// Where the window's .qm files are looked for: beside the program (the build
// tree) and in the installed share/brennholt/translations.
QStringList TranslationDirs();

// Installs the window's translations for language, and Qt's own (standard
// buttons, file dialogs) for German. Returns false when a file is missing;
// the texts it would translate then stay in their source language.
bool InstallWindowTranslations(QCoreApplication *app, WindowLanguage language,
                               const QStringList &dirs = TranslationDirs());

// A core message in the window's language: a text with values by its
// pattern, a fixed one by itself; anything else (the system's words) as it is.
QString TranslatedMessage(const std::exception &e);
QString TranslatedText(const brennholt::UserText &text);
QString TranslatedText(const QString &fixed);

// Loads Qt's own German texts, so that they read like the rest of the window.
// Returns false when they are not installed.
bool LoadGermanQtTranslations(QCoreApplication *app);

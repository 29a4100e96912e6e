#pragma once

#include "invocation.h"

#include <QString>

namespace brennholt::cli {

// The general help: the commands, the common switches and the exit codes.
QString GeneralHelp();
// A command's help: its usage, then its own options; the exit codes are in the general help.
QString CommandHelp(const CommandInfo &command);
// The version, then the copyright and licence lines.
QString VersionText(const QString &version);

// The candidate within a small edit distance of word, the closest (the
// first of equals); empty when none is that close: for "did you mean".
QString Closest(const QString &word, const QStringList &candidates);
// What the parser found wrong, in the program's words: "unknown option
// --bogus (did you mean --force?)", "--lan needs a value". known: the long
// names of the options taken, for the suggestion.
QString ParserMessage(const QString &qtError, const QStringList &unknown, const QStringList &known);

} // namespace brennholt::cli

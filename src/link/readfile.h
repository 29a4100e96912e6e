#pragma once

// Reading a file the user named (a backup, its record, an inventory, a CA
// file, a settings file) without ever hanging on it: a FIFO would block the
// open or the read until someone writes, a device such as /dev/zero never
// ends, and a huge file costs its size in memory several times over.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace brennholt {

enum class FileReadState {
    Read,
    Missing,    // nothing at the path (a dangling link included)
    NotRegular, // a folder, FIFO, device or socket, or a link to one
    TooLarge,   // more than the cap
    Failed,     // the system refused (permission, I/O)
};

struct FileRead {
    FileReadState state = FileReadState::Failed;
    QByteArray bytes; // when Read
    qint64 size = -1; // the file's size when known (TooLarge included)
    // The size the system gave before the read: 0 for the files it makes up
    // as they are read (under /proc and /sys), whatever they yield.
    qint64 statSize = -1;
    QString error;    // unless Read: "PATH: not a regular file", "PATH is larger than N bytes", "PATH: <system's words>"

    bool ok() const { return state == FileReadState::Read; }
};

// The whole of the regular file at path, at most maxBytes of it. Opened
// without blocking and checked on the descriptor it was opened as, so that
// nothing swapped in between is read; a link is followed (reading through
// one changes nothing).
FileRead ReadRegularFile(const QString &path, qint64 maxBytes);

// The same, throwing Error(File) with the error unless Read.
QByteArray ReadRegularFileOrThrow(const QString &path, qint64 maxBytes);

// "not a regular file"
QString NotRegularReason();

// Whether something at path, a regular file when followed, can be read as
// one: nothing there is nullopt; otherwise an empty string when it can, else
// the error as FileRead gives it. For files that another library opens
// itself (QSettings), checked just before it does.
std::optional<QString> RegularFileProblem(const QString &path, qint64 maxBytes);

// The names in the folder at path (not . and ..), or nullopt with error set:
// "PATH: <system's words>". Unlike QDir, a folder that cannot be listed
// says so instead of looking empty.
std::optional<QStringList> ListFolder(const QString &path, QString *error);

// How deep arrays and objects nest in json, counted in one pass without
// parsing it (the brackets inside strings do not count): checked before a
// recursive parser sees a file, whose depth would otherwise be bounded only
// by the stack it runs on (a fiber's is small).
int JsonNesting(const QByteArray &json);

} // namespace brennholt

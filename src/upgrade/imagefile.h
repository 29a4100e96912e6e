#pragma once

// An image for an install taken from a local file instead of the update
// service: the same install afterwards, with the checks a download gets
// replaced by those a file allows.

#include "updates.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace brennholt {

// "firmware" or "bootloader" (ASCII letter case ignored), as the service's "type" reads.
std::optional<ImageKind> ImageKindFromName(const QString &name);

// The image in the file at path, read whole and once: a regular file (never
// waited on), not empty, of the size the system gives it (a file under /proc
// or /sys, 0 bytes by its size, is refused), smaller than the external memory
// (ExternalMemorySize), and no backup (RefuseBackup); where it goes is
// checked once the controller is known (BytesToWrite). Its SHA-256 must
// match sha256Hex when that is given (64 hexadecimal digits), and the file
// A file the program itself reads as a backup is no image: refused (File),
// naming it, when its record (RecordPath) lies beside it or the memory
// decoder finds a network in bytes.
void RefuseBackup(const QString &path, const QByteArray &bytes);

// path + ".sha256" beside it when there is one (sha256sum's format: the
// digest, then the file's name, which must be the image's). Throws Error:
// File for the file, Usage for a malformed sha256Hex, Protocol for a digest
// that does not match.
QByteArray ReadImageFile(const QString &path, const QString &sha256Hex = {});

// A file the program itself reads as a backup is no image: refused (File),
// naming it, when its record (RecordPath) lies beside it or the memory
// decoder finds a network in bytes.
void RefuseBackup(const QString &path, const QByteArray &bytes);

// path + ".sha256"
QString DigestFilePath(const QString &path);

} // namespace brennholt

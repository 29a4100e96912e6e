/*
 * Takes an image from a local file and returns its bytes only once a chain of checks has passed; a
 * failed check throws. ReadImageFile drives the chain: it parses a given digest, reads the file
 * once, judges its state and sizes, lets RefuseBackup rule out backups, then compares the hash
 * with the given digest and with a digest file beside the image. The checks and the caller work on
 * the same buffer, so a file replaced afterwards changes nothing. No state is kept between calls.
 */
#include "imagefile.h"

#include "link/error.h"
#include "link/readfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/nvm500.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>

namespace brennholt {

namespace {

// A digest file holds a line or a few, never more.
constexpr qint64 MaxDigestFileSize = 64 * 1024;

std::optional<QByteArray> digestOf(const QString &hex)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // The pattern has to be tested first, because QByteArray::fromHex skips characters that are
    // not hexadecimal instead of failing.
    if (!digits.match(hex).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

// The digest a sha256sum file gives the image: the line naming it, or a
// single line that names no file.
QByteArray digestFromFile(const QString &digestPath, const QString &imageName)
{
    const QString text = QString::fromUtf8(ReadRegularFileOrThrow(digestPath, MaxDigestFileSize));
    // Empty lines are dropped, so the newline that ends the file does not count against the
    // single-line rule below.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const QString hex = line.section(QLatin1Char(' '), 0, 0);
        // Everything after the first space is the name, so names holding spaces stay whole. Both
        // "<digest>  fw.bin" and "<digest> *fw.bin" end up as "fw.bin".
        QString name = line.section(QLatin1Char(' '), 1).trimmed();
        if (name.startsWith(QLatin1Char('*')))
            name.remove(0, 1); // binary mode
        // A line without a digest fails the whole file when it stands before the matching one;
        // lines after the match are not looked at.
        const std::optional<QByteArray> digest = digestOf(hex);
        if (!digest)
            throw Error(QStringLiteral("%1 holds no SHA-256 digest: \"%2\"").arg(digestPath, line.left(80)), ErrorKind::File);
        // The name must match exactly, so "./fw.bin" does not stand for "fw.bin". A digest without
        // a name counts only when it is alone, since among several lines nothing would tie it to
        // this image.
        if (name == imageName || (name.isEmpty() && lines.size() == 1))
            return *digest;
    }
    throw Error(QStringLiteral("%1 holds no SHA-256 digest for %2").arg(digestPath, imageName), ErrorKind::File);
}

} // namespace

std::optional<ImageKind> ImageKindFromName(const QString &name)
{
    if (name.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0)
        return ImageKind::Firmware;
    if (name.compare(QLatin1String("bootloader"), Qt::CaseInsensitive) == 0)
        return ImageKind::Bootloader;
    return std::nullopt;
}

void RefuseBackup(const QString &path, const QByteArray &bytes)
{
    const QString record = RecordPath(path);
    // QFileInfo::exists follows links and is false for a dangling one; the second test makes such
    // a link count as a record too.
    if (QFileInfo::exists(record) || QFileInfo(record).isSymLink())
        throw Error(QStringLiteral("%1 is a backup, not an image: its record %2 lies beside it").arg(path, record),
                    ErrorKind::File);
    const NetworkRead read = ReadNetwork(bytes);
    if (read.network) {
        // A layout name that LayoutFromName does not know is shown as it was read.
        const std::optional<Nvm500Layout> layout = LayoutFromName(read.network->layout);
        throw Error(QStringLiteral("%1 is a backup, not an image: it holds the network %2 of a %3")
                        .arg(path, QStringLiteral("%1").arg(read.network->homeId, 8, 16, QLatin1Char('0')).toUpper(),
                             layout ? LayoutDescription(*layout) : read.network->layout),
                    ErrorKind::File);
    }
}

QString DigestFilePath(const QString &path)
{
    return path + QStringLiteral(".sha256");
}

QByteArray ReadImageFile(const QString &path, const QString &sha256Hex)
{
    std::optional<QByteArray> given;
    // Parsed before the file is read, so a mistyped digest is a usage error whatever state the
    // file is in.
    if (!sha256Hex.isEmpty()) {
        given = digestOf(sha256Hex);
        if (!given)
            throw Error(QStringLiteral("--sha256: \"%1\" is not 64 hexadecimal digits").arg(sha256Hex), ErrorKind::Usage);
    }
    // One byte past the memory is enough to know it cannot fit.
    const FileRead read = ReadRegularFile(path, ExternalMemorySize - 1);
    // Tested ahead of the general failure below so that the message can name the limit.
    if (read.state == FileReadState::TooLarge)
        throw Error(QStringLiteral("%1 is larger than the controller's external memory (%2 bytes)").arg(path).arg(ExternalMemorySize - 1),
                    ErrorKind::File);
    if (!read.ok())
        throw Error(read.error, ErrorKind::File);
    if (read.bytes.isEmpty())
        throw Error(QStringLiteral("%1 is empty").arg(path), ErrorKind::File);
    // The size an image has is the size the system gives it: one it makes up
    // as it is read says nothing that could be checked.
    if (read.statSize == 0)
        throw Error(QStringLiteral("%1 is no image: the system gives its size as 0 bytes, yet it yields %2 "
                                   "(a file made up as it is read, as under /proc or /sys)")
                        .arg(path)
                        .arg(read.bytes.size()),
                    ErrorKind::File);
    // Catches a file that grew or shrank during the read; the bytes could then be a mixture of two
    // states.
    if (read.statSize != read.bytes.size())
        throw Error(QStringLiteral("%1 changed while it was read: %2 bytes before, %3 read")
                        .arg(path)
                        .arg(read.statSize)
                        .arg(read.bytes.size()),
                    ErrorKind::File);
    // Comes before the digests: a backup is refused even when its SHA-256 matches.
    RefuseBackup(path, read.bytes);
    const QByteArray actual = QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256);
    if (given && *given != actual)
        throw Error(QStringLiteral("%1 does not have the SHA-256 given with --sha256").arg(path), ErrorKind::Protocol);
    const QString digestPath = DigestFilePath(path);
    // The two digests are independent: when both are present, both must match. A dangling link
    // counts as present, so the check is not skipped for it.
    if (QFileInfo::exists(digestPath) || QFileInfo(digestPath).isSymLink()) {
        if (digestFromFile(digestPath, QFileInfo(path).fileName()) != actual)
            throw Error(QStringLiteral("%1 does not have the SHA-256 that %2 gives").arg(path, digestPath), ErrorKind::Protocol);
    }
    return read.bytes;
}

} // namespace brennholt

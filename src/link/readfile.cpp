#include "readfile.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brennholt {

namespace {

FileRead failure(FileReadState state, const QString &error, qint64 size = -1)
{
    FileRead read;
    read.state = state;
    read.error = error;
    read.size = size;
    return read;
}

FileRead tooLarge(const QString &path, qint64 maxBytes, qint64 size)
{
    return failure(FileReadState::TooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes), size);
}

FileRead notRegular(const QString &path)
{
    return failure(FileReadState::NotRegular, QStringLiteral("%1: %2").arg(path, NotRegularReason()));
}

#ifdef Q_OS_UNIX
QString systemError(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}
#endif

} // namespace

QString NotRegularReason()
{
    return QStringLiteral("not a regular file");
}

#ifdef Q_OS_UNIX

FileRead ReadRegularFile(const QString &path, qint64 maxBytes)
{
    // O_NONBLOCK: a FIFO opens at once, writer or not; a regular file ignores it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return failure(error == ENOENT ? FileReadState::Missing : FileReadState::Failed, systemError(path, error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(FileReadState::Failed, systemError(path, errno));
    if (!S_ISREG(info.st_mode))
        return notRegular(path);
    if (qint64(info.st_size) > maxBytes)
        return tooLarge(path, maxBytes, qint64(info.st_size));

    FileRead read;
    read.statSize = qint64(info.st_size);
    // One byte more than the cap tells a file that grew meanwhile.
    read.bytes.resize(qsizetype(std::min<qint64>(qint64(info.st_size), maxBytes) + 1));
    qint64 total = 0;
    for (;;) {
        if (total == read.bytes.size()) {
            if (total > maxBytes)
                return tooLarge(path, maxBytes, total);
            read.bytes.resize(qsizetype(std::min<qint64>(total * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd, read.bytes.data() + total, size_t(read.bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(FileReadState::Failed, systemError(path, errno));
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxBytes)
        return tooLarge(path, maxBytes, total);
    read.bytes.truncate(qsizetype(total));
    read.size = total;
    read.state = FileReadState::Read;
    return read;
}

std::optional<QString> RegularFileProblem(const QString &path, qint64 maxBytes)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return systemError(path, errno);
    }
    if (!S_ISREG(info.st_mode))
        return notRegular(path).error;
    if (qint64(info.st_size) > maxBytes)
        return tooLarge(path, maxBytes, qint64(info.st_size)).error;
    return QString();
}

std::optional<QStringList> ListFolder(const QString &path, QString *error)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) {
        *error = systemError(path, errno);
        return std::nullopt;
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names << QFile::decodeName(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        *error = systemError(path, readError);
        return std::nullopt;
    }
    return names;
}

#else

// Other systems have no FIFOs to hang on in their usual file systems; the
// checks are made by name just before the file is opened.
FileRead ReadRegularFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return failure(FileReadState::Missing, QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        return notRegular(path);
    if (info.size() > maxBytes)
        return tooLarge(path, maxBytes, info.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(FileReadState::Failed, QStringLiteral("%1: %2").arg(path, file.errorString()));
    FileRead read;
    read.statSize = info.size();
    read.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(FileReadState::Failed, QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (read.bytes.size() > maxBytes)
        return tooLarge(path, maxBytes, read.bytes.size());
    read.size = read.bytes.size();
    read.state = FileReadState::Read;
    return read;
}

std::optional<QString> RegularFileProblem(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return notRegular(path).error;
    if (info.size() > maxBytes)
        return tooLarge(path, maxBytes, info.size()).error;
    return QString();
}

std::optional<QStringList> ListFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable()) {
        *error = QStringLiteral("%1: cannot be listed").arg(path);
        return std::nullopt;
    }
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

#endif

QByteArray ReadRegularFileOrThrow(const QString &path, qint64 maxBytes)
{
    FileRead read = ReadRegularFile(path, maxBytes);
    if (!read.ok())
        throw Error(read.error, ErrorKind::File);
    return std::move(read.bytes);
}

int JsonNesting(const QByteArray &json)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            break;
        case ']':
        case '}':
            depth = std::max(depth - 1, 0);
            break;
        default:
            break;
        }
    }
    return deepest;
}

} // namespace brennholt

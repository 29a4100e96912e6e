#include "backupfile.h"

#include "backuprecord.h"

#include "memory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brennholt {

BackupTargetExists::BackupTargetExists(const QString &path)
    : Error(QStringLiteral("%1 exists").arg(path), ErrorKind::File), m_path(path)
{
}

namespace {

// ".brennholt-<pid>-<8 of a-z0-9>.part": the pid tells a leftover of a
// writer that is gone from the file of one still writing.
const QRegularExpression &temporaryNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.brennholt-([1-9][0-9]{0,9})-[a-z0-9]{8}\\.part$"));
    return pattern;
}

QString temporaryName()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    for (int i = 0; i < 8; ++i)
        tag += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return QStringLiteral(".brennholt-%1-%2.part").arg(QCoreApplication::applicationPid()).arg(tag);
}

[[maybe_unused]] bool isTemporaryName(const QString &name, qint64 *pid)
{
    const QRegularExpressionMatch match = temporaryNamePattern().match(name);
    if (match.hasMatch())
        *pid = match.captured(1).toLongLong();
    return match.hasMatch();
}

[[noreturn]] void cannotWrite(const QString &path, const QString &why)
{
    throw Error(QStringLiteral("Cannot write %1: %2").arg(path, why), ErrorKind::File);
}

// What is at the target's name, the name itself, not what a link there points to.
enum class TargetKind { Absent, Regular, SymLink, Other };

void refuseUnusable(const QString &path, TargetKind kind, bool replace)
{
    // A FIFO would block, a device (as root even /dev/full) would be replaced, a folder is none.
    if (kind == TargetKind::Other)
        throw Error(NotARegularFileMessage(path), ErrorKind::File);
    if (kind != TargetKind::Absent && !replace)
        throw BackupTargetExists(path);
}

#ifdef Q_OS_UNIX

// The platform part: every step on the target's folder through one open
// descriptor, so that the folder cannot change under the write.

QString systemMessage(int error)
{
    return qt_error_string(error);
}

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

int openFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        cannotWrite(path, systemMessage(errno));
    return fd;
}

QByteArray nameIn(const QString &path)
{
    return QFile::encodeName(QFileInfo(path).fileName());
}

TargetKind kindAt(int folder, const QByteArray &name, const QString &path)
{
    // "dir/" names no file in dir.
    if (name.isEmpty())
        return TargetKind::Other;
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return TargetKind::Absent;
        cannotWrite(path, systemMessage(errno));
    }
    if (S_ISREG(st.st_mode))
        return TargetKind::Regular;
    return S_ISLNK(st.st_mode) ? TargetKind::SymLink : TargetKind::Other;
}

// Only our own regular files, and only of writers no longer running: the
// pid is gone here, and no one holds the lock a writer keeps (a writer in
// another pid namespace has a pid unknown here).
void removeLeftovers(int folder)
{
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(listing))
        names << QByteArray(entry->d_name);
    ::closedir(listing);

    for (const QByteArray &name : names) {
        qint64 pid = 0;
        if (!isTemporaryName(QFile::decodeName(name), &pid))
            continue;
        if (pid > std::numeric_limits<pid_t>::max() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        Descriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(folder, name.constData(), 0);
    }
}

void checkTarget(const QString &path, bool replace)
{
    const Descriptor folder(openFolder(path));
    refuseUnusable(path, kindAt(folder.fd, nameIn(path), path), replace);
}

// The temporary file goes unless it has taken the target's name.
struct TemporaryFile {
    int folder;
    QByteArray name;
    bool done = false;
    ~TemporaryFile()
    {
        if (!done)
            ::unlinkat(folder, name.constData(), 0);
    }
};

void commit(int folder, TemporaryFile &temporary, const QByteArray &name, const QString &path, bool replace)
{
    const char *from = temporary.name.constData();
    if (replace) {
        // Checked again at the last moment: a rename would replace a FIFO or a device as well.
        refuseUnusable(path, kindAt(folder, name, path), true);
        if (::renameat(folder, from, folder, name.constData()) != 0)
            cannotWrite(path, systemMessage(errno));
        temporary.done = true;
        return;
    }
    // Taking the name only while it is free, in one step where the file system can.
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from, folder, name.constData(), RENAME_NOREPLACE) == 0) {
        temporary.done = true;
        return;
    }
    if (errno == EEXIST)
        throw BackupTargetExists(path);
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        cannotWrite(path, systemMessage(errno));
#endif
    if (::linkat(folder, from, folder, name.constData(), 0) == 0)
        return; // the temporary name goes with its guard
    if (errno == EEXIST)
        throw BackupTargetExists(path);
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        cannotWrite(path, systemMessage(errno));
    // A file system with neither: the name is checked, then taken.
    if (kindAt(folder, name, path) != TargetKind::Absent)
        throw BackupTargetExists(path);
    if (::renameat(folder, from, folder, name.constData()) != 0)
        cannotWrite(path, systemMessage(errno));
    temporary.done = true;
}

void writeFile(const QString &path, const QByteArray &image, bool replace)
{
    const Descriptor folder(openFolder(path));
    const QByteArray name = nameIn(path);
    refuseUnusable(path, kindAt(folder.fd, name, path), replace);
    removeLeftovers(folder.fd);

    TemporaryFile temporary{folder.fd, {}};
    Descriptor file(-1);
    for (int attempt = 0; file.fd < 0; ++attempt) {
        temporary.name = QFile::encodeName(temporaryName());
        // Exclusive and never through a link; owner-only from the start.
        file.fd = ::openat(folder.fd, temporary.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0600);
        if (file.fd < 0 && (errno != EEXIST || attempt == 9)) {
            temporary.done = true; // nothing was made
            cannotWrite(path, systemMessage(errno));
        }
    }
    // Held until the end, through a second descriptor: a cleaner sees a live writer.
    ::flock(file.fd, LOCK_EX | LOCK_NB);
    const Descriptor lock(::dup(file.fd));
    // The umask could have taken more away than 0600 leaves.
    if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0)
        cannotWrite(path, systemMessage(errno));

    const char *data = image.constData();
    qsizetype left = image.size();
    while (left > 0) {
        const ssize_t written = ::write(file.fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            cannotWrite(path, systemMessage(errno));
        if (written == 0)
            cannotWrite(path, systemMessage(ENOSPC));
        data += written;
        left -= written;
    }
    if (::fsync(file.fd) != 0)
        cannotWrite(path, systemMessage(errno));
    // Some file systems report a failed write only here.
    if (::close(file.release()) != 0)
        cannotWrite(path, systemMessage(errno));

    commit(folder.fd, temporary, name, path, replace);
    // The new name lasts only once the folder is on disk; a folder that cannot
    // be synced at all says EINVAL.
    if (::fsync(folder.fd) != 0 && errno != EINVAL) {
        const int error = errno;
        // A replaced file is gone already: the new one, synced whole, is kept
        // rather than nothing; a new name goes again.
        if (!replace)
            ::unlinkat(folder.fd, name.constData(), 0);
        cannotWrite(path, systemMessage(error));
    }
}

#else

// Other systems: the same steps with Qt's files. Links are taken for files
// of their own as on Unix; leftovers stay, as nothing here tells a live writer
// from a dead one.

TargetKind kindOf(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return TargetKind::SymLink;
    if (!info.exists())
        return TargetKind::Absent;
    return info.isFile() ? TargetKind::Regular : TargetKind::Other;
}

void checkTarget(const QString &path, bool replace)
{
    if (!QFileInfo(QFileInfo(path).path()).isDir())
        cannotWrite(path, QStringLiteral("No such folder"));
    refuseUnusable(path, kindOf(path), replace);
}

void writeFile(const QString &path, const QByteArray &image, bool replace)
{
    checkTarget(path, replace);
    QFile file(QDir(QFileInfo(path).path()).filePath(temporaryName()));
    // Unbuffered: a write the disk cannot take fails at once, with its reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        cannotWrite(path, file.errorString());
    struct Remove {
        QFile &file;
        bool done = false;
        ~Remove()
        {
            // QFile::remove() would keep a file whose close failed.
            file.close();
            if (!done)
                QFile::remove(file.fileName());
        }
    } temporary{file};
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        cannotWrite(path, file.errorString());
    // A short write has no error yet; the next one says why.
    for (qint64 done = 0; done < image.size();) {
        const qint64 written = file.write(image.constData() + done, image.size() - done);
        if (written <= 0)
            cannotWrite(path, file.errorString());
        done += written;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        cannotWrite(path, file.errorString());

    const TargetKind kind = kindOf(path);
    refuseUnusable(path, kind, replace);
    if (kind != TargetKind::Absent && !QFile::remove(path))
        cannotWrite(path, QStringLiteral("cannot replace it"));
    if (!QFile::rename(file.fileName(), path))
        cannotWrite(path, file.errorString());
    temporary.done = true;
}

#endif

} // namespace

QString NotARegularFileMessage(const QString &path)
{
    return QStringLiteral("Not a regular file: %1").arg(path);
}

void CheckBackupTarget(const QString &path, bool replace)
{
    checkTarget(path, replace);
}

void WriteBackupFile(const QString &path, const QByteArray &image, bool replace)
{
    writeFile(path, image, replace);
}

void WriteBackupWithRecord(const QString &path, const QByteArray &image, const QByteArray &record, bool replace)
{
    const QString recordPath = RecordPath(path);
    checkTarget(path, replace);
    checkTarget(recordPath, replace);
    writeFile(recordPath, record, replace);
    try {
        writeFile(path, image, replace);
    } catch (...) {
        QFile::remove(recordPath);
        throw;
    }
}

BackupSource SourceOf(const ControllerInfo &info, const Target &target)
{
    return BackupSource{RecordIdentity(info), target.type == TypeUsb ? QStringLiteral("usb") : QStringLiteral("lan"),
                        target.display()};
}

void BackupToFile(Link &link, const OperationHooks &hooks, const QString &path, bool replace,
                  const BackupSource &source)
{
    CheckBackupTarget(path, replace);
    CheckBackupTarget(RecordPath(path), replace);
    // Read whole first: nothing appears in the folder while the controller is being read.
    const QByteArray image = ReadMemoryImage(link, hooks);
    const BackupRecord record =
        MakeRecord(image, source.controller, source.connection, source.address, QDateTime::currentDateTimeUtc());
    WriteBackupWithRecord(path, image, RecordJson(record), replace);
}

QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when)
{
    // The home ID names a file: only what the window shows for a home ID will do.
    static const QRegularExpression hexId(QStringLiteral("^[0-9A-F]{8}$"));
    if (!hexId.match(homeId).hasMatch())
        throw Error(QStringLiteral("Unexpected home ID \"%1\"").arg(homeId));
    return QDir(dir).filePath(homeId + QLatin1Char('-') + when.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                              + QStringLiteral(".zwb"));
}

} // namespace brennholt

#include "backupfile.h"

#include "backuprecord.h"

#include "memory.h"
#include "owneronly.h"

#include "link/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brennholt {

BackupTargetExists::BackupTargetExists(const QString &path)
    : Error(Text(QT_TRANSLATE_NOOP("core", "%1 exists"), path), ErrorKind::File), m_path(path)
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
    throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot write %1: %2"), path, why), ErrorKind::File);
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

// The temporary file goes unless it has taken the target's name.
struct TemporaryFile {
    int folder = -1;
    QByteArray name;
    bool done = false;
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile()
    {
        if (!done && folder >= 0)
            ::unlinkat(folder, name.constData(), 0);
    }
};

// bytes in a fresh temporary file beside path, synced: all that is left is to give it the name.
void stage(int folder, TemporaryFile &temporary, const QString &path, const QByteArray &bytes)
{
    temporary.folder = folder;
    Descriptor file(-1);
    for (int attempt = 0; file.fd < 0; ++attempt) {
        temporary.name = QFile::encodeName(temporaryName());
        // Exclusive and never through a link; owner-only from the start.
        file.fd = ::openat(folder, temporary.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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

    const char *data = bytes.constData();
    qsizetype left = bytes.size();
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
}

// The temporary file takes the name only while it is free, in one step where the file system can.
void commitNew(int folder, TemporaryFile &temporary, const QByteArray &name, const QString &path)
{
    const char *from = temporary.name.constData();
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

// The temporary file takes the name of what is there. Where the file system
// can swap the two names, the old file lives on under the temporary name until
// the caller lets it go, so that the step can be undone (undo()).
struct Replacement {
    int folder = -1;
    QByteArray name;
    QByteArray swapped; // the temporary name, now the old file's; empty: nothing to undo by a swap
    bool wasAbsent = false;

    void undo()
    {
        if (!swapped.isEmpty()) {
#ifdef RENAME_EXCHANGE
            ::renameat2(folder, swapped.constData(), folder, name.constData(), RENAME_EXCHANGE);
#endif
            ::unlinkat(folder, swapped.constData(), 0);
        } else if (wasAbsent) {
            ::unlinkat(folder, name.constData(), 0);
        }
    }
    void keep()
    {
        if (!swapped.isEmpty())
            ::unlinkat(folder, swapped.constData(), 0);
    }
};

Replacement commitReplacing(int folder, TemporaryFile &temporary, const QByteArray &name, const QString &path)
{
    // Checked again at the last moment: a rename would replace a FIFO or a device as well.
    const TargetKind kind = kindAt(folder, name, path);
    refuseUnusable(path, kind, true);
    Replacement replacement{folder, name, {}, kind == TargetKind::Absent};
    const char *from = temporary.name.constData();
#ifdef RENAME_EXCHANGE
    if (kind != TargetKind::Absent) {
        if (::renameat2(folder, from, folder, name.constData(), RENAME_EXCHANGE) == 0) {
            temporary.done = true;
            replacement.swapped = temporary.name;
            return replacement;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT)
            cannotWrite(path, systemMessage(errno));
        replacement.wasAbsent = errno == ENOENT;
    }
#endif
    if (::renameat(folder, from, folder, name.constData()) != 0)
        cannotWrite(path, systemMessage(errno));
    temporary.done = true;
    return replacement;
}

// A folder's syncs, shared by the writers that take names in it at once: a
// sync begun after a writer's names were taken makes them last, whoever
// asked for it. Hundreds of backups that end together then pay for a few
// syncs of their folder rather than one each, every one of which holds the
// folder while its blocks go out and the others wait to take their names.
class FolderSyncs {
public:
    // 0, or the error of the sync that covered the caller's names.
    int sync(int folder)
    {
        struct stat st;
        if (::fstat(folder, &st) != 0)
            return ::fsync(folder) == 0 ? 0 : errno;
        std::unique_lock<std::mutex> lock(m_mutex);
        State &state = m_states[{st.st_dev, st.st_ino}];
        const quint64 ticket = ++state.taken;
        while (state.synced < ticket && state.running)
            m_ended.wait(lock);
        if (state.synced >= ticket)
            return errorOf(state, ticket);
        // This caller syncs for every name taken so far.
        state.running = true;
        const quint64 upTo = state.taken;
        lock.unlock();
        const int error = ::fsync(folder) == 0 ? 0 : errno;
        lock.lock();
        if (error != 0)
            state.failures.push_back({state.synced, upTo, error});
        state.synced = upTo;
        state.running = false;
        m_ended.notify_all();
        return error;
    }

private:
    struct Failure {
        quint64 after; // the tickets after this one, up to upTo
        quint64 upTo;
        int error;
    };
    struct State {
        quint64 taken = 0;  // the tickets handed out
        quint64 synced = 0; // every ticket up to this one has had its sync
        bool running = false;
        std::vector<Failure> failures;
    };
    static int errorOf(const State &state, quint64 ticket)
    {
        for (const Failure &f : state.failures) {
            if (ticket > f.after && ticket <= f.upTo)
                return f.error;
        }
        return 0;
    }

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<std::pair<dev_t, ino_t>, State> m_states;
};

// The new names last only once the folder is on disk; a folder that cannot
// be synced at all says EINVAL.
void syncFolder(int folder, const QString &path)
{
    // Never destroyed: a writer may still sync as the program exits.
    static FolderSyncs *const syncs = new FolderSyncs;
    const int error = syncs->sync(folder);
    if (error != 0 && error != EINVAL)
        cannotWrite(path, systemMessage(error));
}

// One file or two of the same folder (a backup's image and its record),
// written whole before any of them takes its name. New names are taken in
// the order given, and go again when a later one cannot be taken. Replacing,
// the first takes its name first too; a failure after that puts the old
// files back where the file system can swap names, so that the folder holds
// the old ones or the new ones, never a mix.
void writeFiles(const QList<std::pair<QString, QByteArray>> &files, bool replace, bool cleanLeftovers)
{
    const QString &first = files.constFirst().first;
    const Descriptor folder(openFolder(first));
    QList<QByteArray> names;
    for (const auto &[path, bytes] : files) {
        names << nameIn(path);
        refuseUnusable(path, kindAt(folder.fd, names.constLast(), path), replace);
    }
    if (cleanLeftovers)
        removeLeftovers(folder.fd);

    std::vector<std::unique_ptr<TemporaryFile>> staged;
    for (const auto &[path, bytes] : files) {
        staged.push_back(std::make_unique<TemporaryFile>());
        stage(folder.fd, *staged.back(), path, bytes);
    }

    if (!replace) {
        int taken = 0;
        try {
            for (; taken < files.size(); ++taken)
                commitNew(folder.fd, *staged[size_t(taken)], names.at(taken), files.at(taken).first);
            syncFolder(folder.fd, first);
        } catch (...) {
            // Only the names taken here go; all of them, as the folder may not have kept them.
            for (int i = 0; i < taken; ++i)
                ::unlinkat(folder.fd, names.at(i).constData(), 0);
            throw;
        }
        return;
    }
    QList<Replacement> done;
    try {
        for (int i = 0; i < files.size(); ++i)
            done << commitReplacing(folder.fd, *staged[size_t(i)], names.at(i), files.at(i).first);
    } catch (...) {
        for (int i = int(done.size()) - 1; i >= 0; --i)
            done[i].undo();
        throw;
    }
    for (Replacement &r : done)
        r.keep();
    // The old files are gone already: the new ones, synced whole, are kept
    // rather than nothing.
    syncFolder(folder.fd, first);
}

void checkTarget(const QString &path, bool replace)
{
    const Descriptor folder(openFolder(path));
    refuseUnusable(path, kindAt(folder.fd, nameIn(path), path), replace);
}

void checkFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        cannotWrite(dir, systemMessage(errno));
    ::close(fd);
}

void cleanFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const Descriptor folder(fd);
    removeLeftovers(folder.fd);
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
    // For the owner alone before a byte is written.
    if (const std::optional<QString> problem = MakeOwnerOnly(file.fileName()))
        cannotWrite(path, *problem);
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

void writeFiles(const QList<std::pair<QString, QByteArray>> &files, bool replace, bool)
{
    QStringList written;
    try {
        for (const auto &[path, bytes] : files) {
            writeFile(path, bytes, replace);
            written << path;
        }
    } catch (...) {
        if (!replace) {
            for (const QString &path : written)
                QFile::remove(path);
        }
        throw;
    }
}

void checkFolder(const QString &dir)
{
    if (!QFileInfo(dir).isDir())
        cannotWrite(dir, QStringLiteral("No such folder"));
}

void cleanFolder(const QString &)
{
}

#endif

} // namespace

UserText NotARegularFileMessage(const QString &path)
{
    return Text(QT_TRANSLATE_NOOP("core", "Not a regular file: %1"), path);
}

void CheckBackupTarget(const QString &path, bool replace)
{
    checkTarget(path, replace);
}

void WriteBackupFile(const QString &path, const QByteArray &image, bool replace)
{
    writeFiles({{path, image}}, replace, true);
}

void WriteBackupWithRecord(const QString &path, const QByteArray &image, const QByteArray &record, bool replace,
                           bool cleanLeftovers)
{
    // A new backup's record comes first: a pair cut short leaves a record
    // that verify reports, never an image that passes for another tool's.
    // Replacing, the image goes first, and the record follows it or both go back.
    const std::pair<QString, QByteArray> imageFile{path, image};
    const std::pair<QString, QByteArray> recordFile{RecordPath(path), record};
    writeFiles(replace ? QList{imageFile, recordFile} : QList{recordFile, imageFile}, replace, cleanLeftovers);
}

void RemoveBackupLeftovers(const QString &dir)
{
    cleanFolder(dir);
}

BackupSource SourceOf(const ControllerInfo &info, const Target &target)
{
    return BackupSource{RecordIdentity(info), TransportKindName(target.kind),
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

QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when, int sequence)
{
    // The home ID names a file: only what the window shows for a home ID will do.
    static const QRegularExpression hexId(QStringLiteral("^[0-9A-F]{8}$"));
    if (!hexId.match(homeId).hasMatch())
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Unexpected home ID \"%1\""), homeId));
    QString name = homeId + QLatin1Char('-') + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (sequence > 1)
        name += QLatin1Char('-') + QString::number(sequence);
    return QDir(dir).filePath(name + QStringLiteral(".zwb"));
}

QString WriteDatedBackup(const QString &dir, const QString &homeId, const QDateTime &when, const QByteArray &image,
                         const QByteArray &record, bool cleanLeftovers, int firstSequence)
{
    firstSequence = std::clamp(firstSequence, 1, MaxBackupSequence);
    for (int sequence = firstSequence;; ++sequence) {
        const QString path = FleetBackupPath(dir, homeId, when, sequence);
        try {
            WriteBackupWithRecord(path, image, record, false, cleanLeftovers && sequence == firstSequence);
            return path;
        } catch (const Error &) {
            // Another controller of the network, or a run in the same second;
            // anything at either name takes it, a folder or a FIFO too.
            const bool taken = QFileInfo(path).exists() || QFileInfo(path).isSymLink()
                || QFileInfo(RecordPath(path)).exists() || QFileInfo(RecordPath(path)).isSymLink();
            if (!taken || sequence == MaxBackupSequence)
                throw;
        }
    }
}

void CheckBackupFolder(const QString &dir, const QString &homeId)
{
    checkFolder(dir);
    FleetBackupPath(dir, homeId, QDateTime::currentDateTime());
}

QString StoreBackupInFolder(const QString &dir, const QString &homeId, const QByteArray &image,
                            const BackupSource &source, bool cleanLeftovers, const FirstSequence &firstSequence)
{
    const BackupRecord record =
        MakeRecord(image, source.controller, source.connection, source.address, QDateTime::currentDateTimeUtc());
    QString path;
    RunBlocking([&] {
        const QDateTime when = QDateTime::currentDateTime();
        path = WriteDatedBackup(dir, homeId, when, image, RecordJson(record), cleanLeftovers,
                                firstSequence ? firstSequence(when) : 1);
    });
    return path;
}

QString BackupToFolder(Link &link, const OperationHooks &hooks, const QString &dir, const QString &homeId,
                       const BackupSource &source, bool cleanLeftovers, const FirstSequence &firstSequence)
{
    // A folder that cannot take the backup fails it before the controller is read.
    CheckBackupFolder(dir, homeId);
    const QByteArray image = ReadMemoryImage(link, hooks);
    return StoreBackupInFolder(dir, homeId, image, source, cleanLeftovers, firstSequence);
}

QString DefaultBackupDir()
{
    // One folder for both front ends, named as the settings' folder is: the
    // programs' own names (the window's title, brennholt-cli) would make two.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "The system names no data folder to keep backups in")), ErrorKind::File);
    return data + QStringLiteral("/Brennholt/backups");
}

void MakeBackupDir(const QString &dir)
{
    if (QFileInfo(dir).isDir())
        return;
    const QString parent = QFileInfo(QDir::cleanPath(dir)).path();
    if (!QDir().mkpath(parent))
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot create %1"), QDir::toNativeSeparators(parent)), ErrorKind::File);
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot create %1: %2"), QDir::toNativeSeparators(dir), qt_error_string(errno)),
                    ErrorKind::File);
#else
    if (!QDir().mkdir(dir) && !QFileInfo(dir).isDir())
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot create %1"), QDir::toNativeSeparators(dir)), ErrorKind::File);
    if (const std::optional<QString> problem = MakeOwnerOnly(dir))
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Cannot create %1: %2"), QDir::toNativeSeparators(dir), *problem),
                    ErrorKind::File);
#endif
}

QString BackupFirst(Link &link, const OperationHooks &hooks, const BackupFirstFacts &backup)
{
    RequireBackupRestore(backup.controller.supported);
    const QString homeId = HomeIdText(backup.controller.homeId);
    // Refused before the folder is made.
    FleetBackupPath(backup.dir, homeId, QDateTime::currentDateTime());
    MakeBackupDir(backup.dir);
    return BackupToFolder(link, hooks, backup.dir, homeId, SourceOf(backup.controller, backup.target));
}

void AddRestoreToRecord(const QString &backupPath, const QJsonObject &restore)
{
    const RecordRead read = ReadRecordOf(backupPath);
    if (!read.record)
        throw Error(QStringLiteral("The record of %1 cannot be read: %2").arg(backupPath, read.detail), ErrorKind::File);
    BackupRecord record = *read.record;
    record.restore = restore;
    WriteBackupFile(RecordPath(backupPath), RecordJson(record), true);
}

} // namespace brennholt

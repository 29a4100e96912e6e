/*
 * Mounts a size-limited tmpfs over a temporary directory and detaches it on destruction. The
 * constructor stops at the first step that fails and keeps the reason in m_error, so error() must
 * be checked before path() is used. Destroy the object on the thread that built it: the mount
 * exists only in that thread's namespace. On systems other than Linux the constructor just records
 * an error.
 */
#include "smalltmpfs.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#endif

namespace testsupport {

#ifdef Q_OS_LINUX
namespace {

// Once per thread: the thread leaves the machine's mount namespace for good.
QString enterPrivateMountNamespace()
{
    // The outcome is kept as well: after a failure, later calls on this thread return the same
    // text without another try.
    thread_local const QString error = []() -> QString {
        if (unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a mount namespace (needs root or scripts/netns): %1").arg(strerror(errno));
        // Mounts made here must not reach the machine's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make the mount namespace private: %1").arg(strerror(errno));
        return {};
    }();
    return error;
}

} // namespace

SmallTmpfs::SmallTmpfs(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    m_error = enterPrivateMountNamespace();
    if (!m_error.isEmpty())
        return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.constData()) != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs: %1").arg(strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs()
{
    // Runs before m_dir's own destructor, so the directory is no longer a mount point when it is
    // removed.
    if (m_mounted)
        umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

#else

SmallTmpfs::SmallTmpfs(qint64)
{
    m_error = QStringLiteral("a small file system of its own needs Linux's mount namespaces");
}

SmallTmpfs::~SmallTmpfs() = default;

#endif

} // namespace testsupport

#pragma once

// A small file system of its own, for tests of a full disk: a tmpfs of a
// given size, mounted in a private mount namespace that the calling thread
// enters. Files written and processes started from that thread afterwards
// see it; nothing outside does. Needs CAP_SYS_ADMIN in the current user
// namespace: root, or scripts/netns (root mapped in a user namespace).

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class SmallTmpfs {
public:
    explicit SmallTmpfs(qint64 bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    // Empty when mounted; otherwise why not, for QSKIP.
    QString error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_error;
    bool m_mounted = false;
};

} // namespace testsupport

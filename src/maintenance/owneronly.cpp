/*
 * Restricts a file or folder to the account that uses it, and checks whether others have access.
 * Windows replaces the access list with a single entry for the process's user and later compares
 * the entries with that user; other systems set and read the mode bits. Both functions return
 * nothing when all is well and otherwise a text, which may be a finding or a system error, so a
 * failed check never looks like a pass.
 */
#include "owneronly.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <aclapi.h>
#include <memory>
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace brennholt {

#ifdef Q_OS_WIN

namespace {

// Owns memory that the Windows security calls allocate and that must go back through LocalFree, on
// every return path.
struct LocalMemory {
    void *p = nullptr;
    ~LocalMemory()
    {
        if (p)
            LocalFree(p);
    }
};

// The SID of the user the process runs as.
std::unique_ptr<char[]> currentUser(QString *why)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *why = qt_error_string(int(GetLastError()));
        return nullptr;
    }
    DWORD size = 0;
    // Called without a buffer, this fails on purpose and only reports the size needed, as the
    // SID's length varies.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<char[]>(size ? size : 1);
    const bool ok = size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    // The error is read before CloseHandle, which could overwrite it.
    if (!ok)
        *why = qt_error_string(int(GetLastError()));
    CloseHandle(token);
    return ok ? std::move(buffer) : nullptr;
}

// The SID lies inside the buffer, so the pointer is good only while user lives.
PSID sidOf(const std::unique_ptr<char[]> &user)
{
    return reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid;
}

} // namespace

std::optional<QString> MakeOwnerOnly(const QString &path)
{
    QString why;
    const std::unique_ptr<char[]> user = currentUser(&why);
    if (!user)
        return why;
    const bool folder = QFileInfo(path).isDir();
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sidOf(user));
    LocalMemory acl;
    // No old list is passed in, so the new one holds this entry alone and earlier grants are
    // dropped.
    if (const DWORD error = SetEntriesInAclW(1, &entry, nullptr, reinterpret_cast<PACL *>(&acl.p)); error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Protected: the entries of the folders above are not inherited.
    const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, static_cast<PACL>(acl.p), nullptr);
    if (error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    return std::nullopt;
}

std::optional<QString> AccessBeyondOwner(const QString &path)
{
    QString why;
    const std::unique_ptr<char[]> user = currentUser(&why);
    if (!user)
        return why;
    PACL acl = nullptr;
    LocalMemory descriptor;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (const DWORD error = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                  nullptr, &acl, nullptr, &descriptor.p);
        error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    // A null list grants everything, while a list with no entries grants nothing and passes the
    // loop below.
    if (!acl)
        return QStringLiteral("no access list: everyone has every access");
    // What counts is who the entries let in, inherited or not (Wine keeps
    // no protection flag to look at).
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(acl, i, &ace))
            return qt_error_string(int(GetLastError()));
        const auto *header = static_cast<ACE_HEADER *>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        // The SID is stored in the entry itself, starting at this member. Any other account
        // counts, system and administrator accounts included.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        if (!EqualSid(sid, sidOf(user)))
            return QStringLiteral("the access list grants access to another account");
    }
    return std::nullopt;
}

#else

std::optional<QString> MakeOwnerOnly(const QString &path)
{
    const bool folder = QFileInfo(path).isDir();
    // A folder also needs the execute bit, without which its owner could not enter it.
    if (::chmod(QFile::encodeName(path).constData(), folder ? 0700 : 0600) != 0)
        return qt_error_string(errno);
    return std::nullopt;
}

std::optional<QString> AccessBeyondOwner(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return qt_error_string(errno);
    // 077 covers group and others: 0600 gives 0, 0644 gives 044 and is reported as "mode 0644".
    // The mask 07777 removes the file type bits from the text.
    if (st.st_mode & 077)
        return QStringLiteral("mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

#endif

} // namespace brennholt

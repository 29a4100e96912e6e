#pragma once

#include <QString>
#include <optional>

namespace brennholt {

// Backups and their records are for their owner alone. On Unix that is a
// mode of 0600 (0700 for a folder); on Windows, where modes mean nothing, an
// access list with a single entry, for the user who runs the program, that
// takes nothing from the folders above. A folder's entry passes to what is
// made in it.
// Returns the system's reason when it cannot be done.
std::optional<QString> MakeOwnerOnly(const QString &path);

// What lets others than the owner at the file or folder (a mode, an access
// list's entry for someone else); nothing when none can.
std::optional<QString> AccessBeyondOwner(const QString &path);

} // namespace brennholt

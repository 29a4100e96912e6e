#pragma once

#include "maintenance/nvm500.h"

#include <QString>

namespace brennholt {

// The network a backup file holds: the file read as a restore reads it
// (ReadBackupFile: a regular file, never waited on), then ReadNetwork. A
// file that cannot be read gives no network and the reading's error.
NetworkRead ReadBackupNetwork(const QString &path);

} // namespace brennholt

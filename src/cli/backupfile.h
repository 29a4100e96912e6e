#pragma once

#include "link/link.h"
#include "link/transfer.h"

#include <QDateTime>
#include <QString>

namespace brennholt::cli {

// Backs the controller's memory up into path. Unless replace, an existing
// file is never touched: the image goes into a fresh file beside it, which
// takes the name only if that is still free when the backup has finished.
void BackupInto(Link &link, const OperationHooks &hooks, const QString &path, bool replace);

// "<home id>-<YYYYMMDD-HHMMSS>.zwb" in dir, the time in local time.
QString FleetBackupPath(const QString &dir, const QString &homeId, const QDateTime &when);

} // namespace brennholt::cli

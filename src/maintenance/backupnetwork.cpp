/*
 * Joins the backup file reader to the network parser, turning a reading exception into a result
 * that carries only its text.
 */
#include "backupnetwork.h"

#include "maintenance/memory.h"

#include "link/error.h"

namespace brennholt {

NetworkRead ReadBackupNetwork(const QString &path)
{
    QByteArray image;
    try {
        image = ReadBackupFile(path);
    } catch (const std::exception &e) {
        return {std::nullopt, messageOf(e)};
    }
    return ReadNetwork(image);
}

} // namespace brennholt

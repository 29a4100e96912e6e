#pragma once

// After a restore and its restart: the controller asked again who it is
// (home ID and own node, 0x20; node list, 0x02; role, 0x05), compared with
// the network that the memory written holds. Only a controller that comes
// back as that network makes the restore done.

#include "link/link.h"
#include "maintenance/nvm500.h"
#include "operation/operation.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace brennholt {

struct ReportedNetwork {
    quint32 homeId = 0;
    int nodeId = 0;
    QList<int> nodes; // ascending
    int role = 0;     // the 0x05 answer's flags
};

struct RestoreCheck {
    enum class Result {
        Matches,   // the controller reports the backup's network
        Differs,   // it reports another
        NoAnswer,  // it did not answer in time
        NotChecked // the memory written holds no network this program reads
    };
    Result result = Result::NotChecked;
    std::optional<NetworkSummary> expected;
    std::optional<ReportedNetwork> reported;
    int waitedMs = 0; // the bound it waited for, for NoAnswer
};

// Asks until the controller answers all three, or timeoutMs have passed;
// between attempts it waits a little, outside any handler.
RestoreCheck CheckRestoredNetwork(Link &link, const OperationHooks &hooks, const QByteArray &written, int timeoutMs);

// "The controller now reports network D7E5A913 with 39 nodes, as the backup holds." and the others.
QString RestoreCheckText(const RestoreCheck &check, const QString &backup, FrontEnd frontEnd);

// {"result": "matches" | "differs" | "noAnswer" | "notChecked", "expected": {"homeId", "nodeId", "nodes"} or null,
//  "reported": {"homeId", "nodeId", "nodes", "role"} or null, "text": English}
QJsonObject RestoreCheckJson(const RestoreCheck &check, const QString &backup);

} // namespace brennholt

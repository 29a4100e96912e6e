#pragma once

// Before a restore writes anything: which layout the controller's firmware
// writes, told from its memory (the protocol module's size, its descriptor
// and the application module's anchor, a few 0x2E reads) and from its version
// answer (0x15: protocol version and library type), compared with the
// backup's layout. A memory written in a layout the firmware does not read
// comes up as a new network with every node lost.

#include "link/link.h"
#include "maintenance/nvm500.h"
#include "operation/operation.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace brennholt {

struct ControllerLayout {
    int memorySize = 0;                    // as the 0x2E open reports it
    std::optional<Nvm500Layout> memory;    // the layout its memory is in
    QString memoryProblem;                 // why none: in English
    QString protocolVersion;               // the version answer's text ("Z-Wave 6.07")
    int libraryType = -1;                  // the version answer's library type
    std::optional<Nvm500Layout> firmware;  // the layout that firmware writes
    QString firmwareProblem;
};

// The memory's size, then its layout from a few reads; then the version answer.
ControllerLayout ReadControllerLayout(Link &link, const OperationHooks &hooks);

struct RestoreVerdict {
    enum class Kind {
        Matches,    // the backup is in the layout the controller writes
        Differs,    // it is in another: convert, or write it raw
        Disagrees,  // the controller's memory and its firmware name different layouts
        Unknown,    // the backup's layout or the controller's cannot be told
    };
    Kind kind = Kind::Unknown;
    std::optional<Nvm500Layout> backup;
    ControllerLayout controller;
    // The controller's layout, where memory and firmware agree (or only one is known).
    std::optional<Nvm500Layout> target() const;
};

RestoreVerdict RestoreVerdictOf(const QByteArray &image, const ControllerLayout &controller);

// "The backup is a static controller's memory in the SDK 6.7x layout; this
// controller's firmware (Z-Wave 6.07) writes the SDK 6.8x layout." and the like.
QString RestoreVerdictText(const RestoreVerdict &verdict, FrontEnd frontEnd);

// {"kind": "matches" | "differs" | "disagrees" | "unknown", "backup": layout or null,
//  "memory": layout or null, "firmware": layout or null, "protocolVersion": text,
//  "libraryType": n, "text": the English sentence}
QJsonObject RestoreVerdictJson(const RestoreVerdict &verdict);

// What a raw restore of a mismatching memory risks.
QString RawRestoreRisk(FrontEnd frontEnd);

} // namespace brennholt

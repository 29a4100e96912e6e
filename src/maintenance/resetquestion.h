#pragma once

#include "controller/identity.h"
#include "operation/operation.h"

#include <QString>

namespace brennholt {

// What the question before a factory reset names: where the controller is
// and the network that goes with the reset.
struct ResetQuestionFacts {
    QString target; // as the command line names it; the window shows its own
    QString homeId;
    QString nodeCount;
};
ResetQuestionFacts ResetQuestionOf(const ControllerInfo &info, const QString &target);
// The window's question (without the target: the window shows it), the command line's.
QString ResetQuestionText(const ResetQuestionFacts &facts, FrontEnd frontEnd);

} // namespace brennholt

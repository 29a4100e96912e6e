/*
 * Turns the controller's info into the facts a factory reset question names, then words them for
 * the front end that asks: translatable German for the window, fixed English for the command line.
 */
#include "resetquestion.h"

namespace brennholt {

ResetQuestionFacts ResetQuestionOf(const ControllerInfo &info, const QString &target)
{
    return {target, FieldText(info, IdentityField::HomeId), FieldText(info, IdentityField::NodeCount)};
}

QString ResetQuestionText(const ResetQuestionFacts &f, FrontEnd frontEnd)
{
    switch (frontEnd) {
    case FrontEnd::Window:
        return WindowText(QT_TRANSLATE_NOOP("window", "Den Controller auf Werkseinstellungen zurücksetzen?\n\nDabei "
                                                      "geht sein Z-Wave-Netz verloren (HomeID %1, Anzahl Nodes: %2). Das "
                                                      "kann nicht rückgängig gemacht werden."),
                          {f.homeId, f.nodeCount});
    case FrontEnd::CommandLine:
        return QStringLiteral("Reset the controller at %1 (home ID %2, node count %3) to factory defaults?\n"
                              "Its Z-Wave network is lost with it; this cannot be undone.")
            .arg(f.target, f.homeId, f.nodeCount);
    }
    // Reached only with a value that is neither case, which then gives an empty question.
    return {};
}

} // namespace brennholt

/*
 * Tells whether a backup is in the memory layout that a controller works with, and puts the answer
 * into words. ReadControllerLayout is the step that talks to the controller: it looks for a layout
 * in the memory and another in the version answer, and keeps a problem text for a side that names
 * none. RestoreVerdictOf then reads the image's own layout and settles one kind from the three.
 * The text and JSON functions render that finished verdict, so both rest on the same facts.
 */
#include "verdict.h"

#include "link/error.h"
#include "link/protocol.h"
#include "maintenance/memory.h"

namespace brennholt {

namespace {

// A text in the front end's words: the window's German through its
// translations, the command line's English.
QString say(FrontEnd frontEnd, const char *window, const char *commandLine, const QStringList &values = {})
{
    switch (frontEnd) {
    case FrontEnd::Window: return WindowText(window, values);
    case FrontEnd::CommandLine: return FillText(QString::fromUtf8(commandLine), values);
    }
    return {};
}

// "a static controller's memory in the SDK 6.7x layout"
QString memoryWords(Nvm500Layout layout, FrontEnd frontEnd)
{
    // The layout's name carries both facts: the part before the first hyphen tells bridge from
    // static, the rest is the SDK. A name like "bridge-6.7x" gives "6.7x"; without a hyphen
    // indexOf returns -1 and the whole name is kept.
    const QString name = LayoutName(layout);
    const QString sdk = name.mid(name.indexOf(QLatin1Char('-')) + 1);
    if (name.startsWith(QLatin1String("bridge")))
        return say(frontEnd, QT_TRANSLATE_NOOP("window", "der Speicher eines Bridge-Controllers im Format des SDK %1"),
                   "a bridge controller's memory in the SDK %1 layout", {sdk});
    return say(frontEnd, QT_TRANSLATE_NOOP("window", "der Speicher eines statischen Controllers im Format des SDK %1"),
               "a static controller's memory in the SDK %1 layout", {sdk});
}

QString layoutWords(Nvm500Layout layout, FrontEnd frontEnd)
{
    const QString name = LayoutName(layout);
    const QString sdk = name.mid(name.indexOf(QLatin1Char('-')) + 1);
    if (name.startsWith(QLatin1String("bridge")))
        return say(frontEnd, QT_TRANSLATE_NOOP("window", "das Format des SDK %1 (Bridge-Controller)"),
                   "the SDK %1 layout of a bridge controller", {sdk});
    return say(frontEnd, QT_TRANSLATE_NOOP("window", "das Format des SDK %1 (statischer Controller)"),
               "the SDK %1 layout of a static controller", {sdk});
}

QString firmwareName(const ControllerLayout &c)
{
    // The placeholder keeps the brackets in the sentences from standing empty when no version was
    // read.
    return c.protocolVersion.isEmpty() ? QStringLiteral("?") : c.protocolVersion;
}

QJsonValue layoutJson(const std::optional<Nvm500Layout> &layout)
{
    // A missing layout becomes JSON null, so the key is still present in the object.
    return layout ? QJsonValue(LayoutName(*layout)) : QJsonValue();
}

} // namespace

// Gathers two independent witnesses. A memory without a usable layout is no error: its reason goes
// into memoryProblem and the version is still asked for. A version answer of the wrong length does
// throw, so a returned value always holds the firmware's side.
ControllerLayout ReadControllerLayout(Link &link, const OperationHooks &hooks)
{
    ControllerLayout c;
    // The peek works in two steps: the callback sees the first bytes and names the further ranges
    // as offset and length. The module size at bytes 2 and 3 picks the layout, and only that
    // layout knows where to look next. With a short head or an unknown size it asks for nothing
    // more.
    const MemoryPeek peek = PeekMemory(link, hooks, [](const QByteArray &head) {
        QList<QPair<int, int>> more;
        if (head.size() >= 4)
            if (const auto layout = LayoutOfLibrarySize(ReadBe(head, 2, 2))) {
                more << qMakePair(LayoutDescriptorOffset(*layout), 12);
                // The range straddles a module border: five bytes before the application module
                // and the first two of it.
                more << qMakePair(LayoutApplicationOffset(*layout) - 5, 7);
            }
        return more;
    });
    // From here on exactly one of memory and memoryProblem gets set. Each branch checks the sizes
    // that the next one relies on, so no part is indexed before its length is known.
    c.memorySize = peek.size;
    if (peek.parts.isEmpty() || peek.parts[0].size() < 4) {
        c.memoryProblem = QStringLiteral("its memory is too small to hold a network");
    } else if (const auto layout = LayoutOfLibrarySize(ReadBe(peek.parts[0], 2, 2)); !layout) {
        c.memoryProblem = QStringLiteral("its memory holds no layout this program knows");
    } else if (peek.parts.size() < 3 || peek.parts[1].size() != 12 || peek.parts[2].size() != 7) {
        // parts[0] is the head, parts[1] the descriptor and parts[2] the anchor, in the order the
        // callback asked for them.
        c.memoryProblem = QStringLiteral("its memory is too small for the %1 layout").arg(LayoutName(*layout));
    } else {
        const QByteArray &descriptor = peek.parts[1];
        const QByteArray &anchor = peek.parts[2];
        // The last two descriptor bytes are the major and minor version. The minor is padded to
        // two digits because the result is looked up as text: bytes 6 and 7 give "6.07", not
        // "6.7".
        const QString protocol = QStringLiteral("%1.%2").arg(quint8(descriptor[10])).arg(quint8(descriptor[11]), 2, 10, QLatin1Char('0'));
        // The protocol module ends in its descriptor (its size, type 2) right before the application's size.
        const bool anchored = ReadBe(anchor, 0, 2) == ReadBe(peek.parts[0], 2, 2) && quint8(anchor[2]) == 0x02 &&
                              ReadBe(anchor, 5, 2) == LayoutApplicationSize(*layout);
        // A known size alone could be chance, so the module border must fit as well. It is checked
        // before the version, since version bytes read from the wrong place would yield a
        // misleading message.
        if (!anchored)
            c.memoryProblem = QStringLiteral("its memory's modules are not where the %1 layout has them").arg(LayoutName(*layout));
        else if (!LayoutProtocolVersions(*layout).contains(protocol))
            c.memoryProblem = QStringLiteral("its memory says protocol version %1, which does not write the %2 layout").arg(protocol, LayoutName(*layout));
        else
            c.memory = layout;
    }

    // Version answers still queued from earlier are dropped first, so that the wait below takes
    // the answer to this request.
    link.dropQueued(func::GetVersion, false);
    link.SendRequest(func::GetVersion);
    const QByteArray answer = link.WaitForPacket(func::GetVersion, false);
    // The 14 bytes are one that is skipped here, twelve of text and the library type. The exact
    // length makes the fixed indexes below valid.
    if (answer.size() != 14)
        throw Error(QStringLiteral("Unexpected ReadVersion response"));
    const QByteArray text = answer.mid(1, 12);
    // The text ends at its first NUL, or fills all twelve bytes when there is none.
    c.protocolVersion = QString::fromLatin1(text.left(text.indexOf('\0') < 0 ? 12 : text.indexOf('\0')));
    c.libraryType = quint8(answer[13]);
    c.firmware = LayoutOfFirmware(c.protocolVersion, c.libraryType);
    if (!c.firmware)
        c.firmwareProblem = QStringLiteral("its firmware (%1, library type %2) writes no layout this program knows")
                                .arg(c.protocolVersion)
                                .arg(c.libraryType);
    return c;
}

std::optional<Nvm500Layout> RestoreVerdict::target() const
{
    // Two witnesses must agree. If they differ there is no target at all, rather than a preference
    // for one of them; if just one is known, it decides alone.
    if (controller.memory && controller.firmware)
        return *controller.memory == *controller.firmware ? controller.memory : std::nullopt;
    return controller.memory ? controller.memory : controller.firmware;
}

RestoreVerdict RestoreVerdictOf(const QByteArray &image, const ControllerLayout &controller)
{
    RestoreVerdict v;
    v.controller = controller;
    if (const NetworkRead read = ReadNetwork(image); read.network)
        v.backup = LayoutFromName(read.network->layout);
    // Tested first because target() is empty for a disagreement too: in the other order it would
    // be reported as Unknown and the conflict lost. It also wins over an unreadable backup.
    if (controller.memory && controller.firmware && *controller.memory != *controller.firmware)
        v.kind = RestoreVerdict::Kind::Disagrees;
    else if (!v.backup || !v.target())
        v.kind = RestoreVerdict::Kind::Unknown;
    else
        v.kind = *v.backup == *v.target() ? RestoreVerdict::Kind::Matches : RestoreVerdict::Kind::Differs;
    return v;
}

QString RestoreVerdictText(const RestoreVerdict &v, FrontEnd frontEnd)
{
    // Matches, Differs and Unknown share one sentence that sets the backup's layout beside the
    // controller's; the reader sees from the two names whether they are equal.
    const ControllerLayout &c = v.controller;
    const QString backup = v.backup ? say(frontEnd, QT_TRANSLATE_NOOP("window", "Die Sicherung ist %1"), "The backup is %1",
                                          {memoryWords(*v.backup, frontEnd)})
                                    : say(frontEnd, QT_TRANSLATE_NOOP("window", "Das Format der Sicherung ist keines der bekannten"),
                                          "The backup's layout is none this program knows");
    switch (v.kind) {
    case RestoreVerdict::Kind::Matches:
    case RestoreVerdict::Kind::Differs:
    case RestoreVerdict::Kind::Unknown: {
        QString controller;
        if (const auto t = v.target()) {
            const QString writes = layoutWords(*t, frontEnd);
            // When the firmware names a layout it is the same as the target, so it can be cited as
            // the source. Otherwise the target came from the memory alone, and the sentence says
            // so.
            if (c.firmware)
                controller = say(frontEnd, QT_TRANSLATE_NOOP("window", "die Firmware dieses Controllers (%1) schreibt %2"),
                                 "this controller's firmware (%1) writes %2", {firmwareName(c), writes});
            else
                controller = say(frontEnd,
                                 QT_TRANSLATE_NOOP("window", "der Speicher dieses Controllers ist im Format %1; seine Firmware (%2) nennt keines"),
                                 "this controller's memory is in %1; its firmware (%2) names none", {writes, firmwareName(c)});
        } else {
            // No target outside of Disagrees means that neither witness named a layout, so both
            // problem texts are filled in.
            controller = say(frontEnd,
                             QT_TRANSLATE_NOOP("window", "welches Format dieser Controller schreibt, ist nicht zu erkennen (%1; %2)"),
                             "which layout this controller writes cannot be told (%1; %2)", {c.memoryProblem, c.firmwareProblem});
        }
        return QStringLiteral("%1; %2.").arg(backup, controller);
    }
    case RestoreVerdict::Kind::Disagrees:
        // Both layouts are dereferenced unchecked. RestoreVerdictOf sets this kind only when both
        // are present, and a verdict put together elsewhere must keep to that.
        return say(frontEnd,
                   QT_TRANSLATE_NOOP("window", "%1; doch Speicher und Firmware dieses Controllers widersprechen sich: der "
                                               "Speicher ist im Format %2, die Firmware (%3) schreibt %4."),
                   "%1; but this controller's memory and firmware disagree: its memory is in %2, its firmware (%3) writes %4.",
                   {backup, layoutWords(*c.memory, frontEnd), firmwareName(c), layoutWords(*c.firmware, frontEnd)});
    }
    return {};
}

QJsonObject RestoreVerdictJson(const RestoreVerdict &v)
{
    // Indexed by the enum's value, so the order must follow RestoreVerdict::Kind; a kind added or
    // moved there has to be added or moved here.
    static const char *const kinds[] = {"matches", "differs", "disagrees", "unknown"};
    return QJsonObject{{QStringLiteral("kind"), QLatin1String(kinds[int(v.kind)])},
                       {QStringLiteral("backup"), layoutJson(v.backup)},
                       {QStringLiteral("memory"), layoutJson(v.controller.memory)},
                       {QStringLiteral("firmware"), layoutJson(v.controller.firmware)},
                       {QStringLiteral("protocolVersion"), v.controller.protocolVersion},
                       {QStringLiteral("libraryType"), v.controller.libraryType},
                       {QStringLiteral("text"), RestoreVerdictText(v, FrontEnd::CommandLine)}};
}

QString RawRestoreRisk(FrontEnd frontEnd)
{
    return say(frontEnd,
               QT_TRANSLATE_NOOP("window", "Unverändert geschrieben, liest die Firmware den Speicher womöglich nicht: der "
                                           "Controller startet dann mit einer neuen HomeID, und alle Nodes sind verloren."),
               "Written as it is, the firmware may not read the memory: the controller then starts with a new home ID and "
               "every node lost.");
}

} // namespace brennholt

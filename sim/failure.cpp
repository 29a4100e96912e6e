/*
 * Turns failure specifications given as text into Failure values and back, and decides which
 * requests a failure applies to. Failure::parse has SplitFailureText cut the text into a mode
 * index and key/value pairs, then checks each value with FailureNumber and stores it. toString
 * writes the form that parse reads, and operator== compares those texts. For a request, matches
 * tests the target and hits then tests its running number, which the caller counts. Every parse
 * error is thrown as an Error whose message starts with the caller's label.
 */
#include "failure.h"

#include "link/error.h"

#include <QStringList>

namespace brennholt::sim {

namespace {

// Names must be lower case, since SplitFailureText lowers the typed mode before looking it up. A
// mode without an entry here cannot be parsed, and modeName returns an empty string for it.
const NameTable<Failure::Mode> Names{
    {Failure::Mode::NoAnswer, "no-answer"},
    {Failure::Mode::LateAnswer, "late"},
    {Failure::Mode::Nak, "nak"},
    {Failure::Mode::Can, "can"},
    {Failure::Mode::BadChecksum, "bad-checksum"},
    {Failure::Mode::WrongLength, "wrong-length"},
    {Failure::Mode::Status, "status"},
    {Failure::Mode::JunkByte, "junk-byte"},
    {Failure::Mode::SplitWrites, "split-writes"},
    {Failure::Mode::CoalescedWrites, "coalesced-writes"},
    {Failure::Mode::CloseMidFrame, "close-mid-frame"},
    {Failure::Mode::ProcessingDelay, "processing-delay"},
    {Failure::Mode::KeptWrong, "kept-wrong"},
};

QString hex(int v)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

FailureText SplitFailureText(const QString &text, const QString &what, const QStringList &names)
{
    // Without a colon the whole text is the mode. "Late: delay=20" gives the mode "late" and the
    // one setting delay, "20".
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString name = (colon < 0 ? text : text.left(colon)).trimmed().toLower();
    FailureText parts;
    parts.mode = int(names.indexOf(name));
    if (parts.mode < 0)
        throw Error(QStringLiteral("%1: unknown mode \"%2\" (modes: %3)").arg(what, name, names.join(QStringLiteral(", "))));
    if (colon < 0)
        return parts;
    // Empty items are skipped, so "nak:" and a trailing comma are accepted.
    for (const QString &item : text.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // An eq of 0 means an empty key, -1 no equals sign at all; both are refused. A further "="
        // stays in the value.
        if (eq <= 0)
            throw Error(QStringLiteral("%1: expected key=value, got \"%2\"").arg(what, item));
        parts.settings.append({item.left(eq).trimmed().toLower(), item.mid(eq + 1).trimmed()});
    }
    return parts;
}

int FailureNumber(const QString &what, const QString &key, const QString &text, int min, int max)
{
    bool ok = false;
    // "0x2E" is read as 46 and "-3" in decimal. Empty text and numbers too big for an int leave ok
    // false and end in the same error as a value out of range.
    const int v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                             : text.toInt(&ok, 10);
    if (!ok || v < min || v > max)
        throw Error(QStringLiteral("%1: %2=%3 is not a number from %4 to %5").arg(what, key, text).arg(min).arg(max));
    return v;
}

QString Failure::modeName(Mode mode)
{
    return Names.name(mode);
}

QList<Failure::Mode> Failure::allModes()
{
    return Names.values();
}

Failure Failure::parse(const QString &text)
{
    const QString what = QStringLiteral("failure");
    const FailureText parts = SplitFailureText(text, what, Names.names());
    Failure f;
    f.mode = Names.at(parts.mode);
    // Set before the settings are read, so that a delay given in the text still wins.
    if (f.mode == Mode::ProcessingDelay)
        f.delayMs = 50;
    auto value = [&what](const QString &key, const QString &v, int min, int max) {
        return FailureNumber(what, key, v, min, max);
    };
    // Settings apply in order, so a repeated key keeps its last value. Keys are not checked
    // against the mode: "nak:delay=5" parses, and toString leaves the delay out.
    for (const auto &[key, v] : parts.settings) {
        if (key == QLatin1String("func"))
            f.function = value(key, v, 0, 255);
        else if (key == QLatin1String("sub"))
            f.subCommand = value(key, v, 0, 255);
        else if (key == QLatin1String("nth"))
            f.nth = value(key, v, 1, 1 << 30);
        else if (key == QLatin1String("every"))
            f.every = value(key, v, 1, 1 << 30);
        else if (key == QLatin1String("delay"))
            f.delayMs = value(key, v, 0, 600000);
        else if (key == QLatin1String("status"))
            f.status = value(key, v, 0, 255);
        else if (key == QLatin1String("delta")) {
            f.delta = value(key, v, -252, 252);
            if (f.delta == 0)
                throw Error(QStringLiteral("failure: delta must not be 0"));
        } else if (key == QLatin1String("byte"))
            f.byte = value(key, v, 0, 255);
        else if (key == QLatin1String("size"))
            f.size = value(key, v, 1, 1 << 20);
        else if (key == QLatin1String("gap"))
            f.gapMs = value(key, v, 0, 600000);
        else
            throw Error(QStringLiteral("failure: unknown key \"%1\" (keys: func, sub, nth, every, delay, status, delta, byte, size, gap)").arg(key));
    }
    if (f.nth > 0 && f.every > 0)
        throw Error(QStringLiteral("failure: give nth or every, not both"));
    return f;
}

QString Failure::toString() const
{
    // Only the parameter that belongs to the mode is written, so two failures that differ in an
    // unrelated field compare equal.
    QStringList keys;
    if (function >= 0)
        keys << QStringLiteral("func=") + hex(function);
    if (subCommand >= 0)
        keys << QStringLiteral("sub=%1").arg(subCommand);
    if (nth > 0)
        keys << QStringLiteral("nth=%1").arg(nth);
    if (every > 0)
        keys << QStringLiteral("every=%1").arg(every);
    switch (mode) {
    case Mode::LateAnswer:
    case Mode::ProcessingDelay:
        keys << QStringLiteral("delay=%1").arg(delayMs);
        break;
    case Mode::Status:
        keys << QStringLiteral("status=") + hex(status);
        break;
    case Mode::WrongLength:
        keys << QStringLiteral("delta=%1").arg(delta);
        break;
    case Mode::JunkByte:
        keys << QStringLiteral("byte=") + hex(byte);
        break;
    case Mode::SplitWrites:
        keys << QStringLiteral("size=%1").arg(size) << QStringLiteral("gap=%1").arg(gapMs);
        break;
    default:
        break;
    }
    const QString name = modeName(mode);
    return keys.isEmpty() ? name : name + QLatin1Char(':') + keys.join(QLatin1Char(','));
}

bool Failure::matches(quint8 func, int sub) const
{
    if (function >= 0 && function != func)
        return false;
    return subCommand < 0 || subCommand == sub;
}

// With every=3 the counts 3, 6 and 9 are hit, with nth=3 only 3. If both fields are set directly,
// nth decides.
bool Failure::hits(int count) const
{
    if (nth > 0)
        return count == nth;
    if (every > 0)
        return count % every == 0;
    return true;
}

} // namespace brennholt::sim

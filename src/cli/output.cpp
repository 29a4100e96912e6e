/*
 * Turns results into what the user sees: lines of text or JSON for the caller to print, and errors
 * and progress written straight to standard error. The text forms pass paths and record texts
 * through Printable, while the JSON forms keep the values as they are. Errors and progress share
 * one terminal line through openBar: a reporter registers itself when it draws a bar, and
 * PrintError closes that bar before it writes. The pointer has no lock, so both belong on one
 * thread.
 */
#include "output.h"

#include "failure.h"
#include "platform.h"

#include "controller/catalogue.h"

#include <QJsonArray>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace brennholt::cli {

namespace {
// The one bar drawn on standard error, if its line is still open.
ProgressReporter *openBar = nullptr;
} // namespace

// An open bar is ended first, or the message would continue on its line. On a terminal,
// continuation lines are indented by the program name and ": "; elsewhere the message stays a
// single line, which suits logs.
void PrintError(const QString &message)
{
    if (openBar)
        openBar->finish();
    const QString line = ProgramName + QStringLiteral(": ") + OneLine(message);
    QTextStream(stderr) << (IsTerminal(Stream::Err) ? Wrapped(line, TerminalWidth(), int(ProgramName.size()) + 2) : line + QLatin1Char('\n'));
}

// Fills lines word by word; the indent applies from a paragraph's second line on. With width 11
// and indent 2, "aa bbbb cccc" has room for 10: "aa bbbb" fits, adding "cccc" would make 12, so "
// cccc" follows. A word longer than the room keeps its own line uncut, and an empty paragraph
// gives an empty line.
QString Wrapped(const QString &text, int width, int indent)
{
    // One column stays free, as a full line makes some terminals wrap by themselves.
    const int room = std::max(width - 1, 10);
    QString result;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        bool first = true;
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (line.isEmpty()) {
                line = (first ? QString() : QString(indent, QLatin1Char(' '))) + word;
            } else if (line.size() + 1 + word.size() > room) {
                result += line + QLatin1Char('\n');
                line = QString(indent, QLatin1Char(' ')) + word;
            } else {
                line += QLatin1Char(' ') + word;
            }
            first = false;
        }
        result += line + QLatin1Char('\n');
    }
    return result;
}


namespace {

// Minutes are padded only after hours: 125 gives 2:05, 3725 gives 1:02:05.
QString duration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString rate(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024 * 1024)
        return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024 * 1024), 0, 'f', 1);
    if (bytesPerSecond >= 1024)
        return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(bytesPerSecond, 0, 'f', 0);
}

} // namespace

QStringList InfoLines(const ControllerInfo &info)
{
    QStringList lines;
    for (const IdentityFieldRow &row : IdentityFields())
        lines << row.caption + QLatin1Char(' ') + row.text(info);
    return lines;
}

QJsonObject InfoJson(const ControllerInfo &info)
{
    QJsonObject object = IdentityJson(info);
    QJsonArray functions;
    // Function IDs are the indexes of the supported set and start at 1; 0 is skipped here and in
    // the capability lists.
    for (int id = 1; id <= 255; ++id) {
        if (info.supported[id])
            functions.append(id);
    }
    object.insert(QLatin1String("supportedFunctions"), functions);
    return object;
}

QStringList InspectLines(const CheckedBackup &backup)
{
    const RecordCheck &check = backup.check;
    QStringList lines;
    lines << QStringLiteral("File: ") + Printable(backup.path);
    QString state = RecordStateName(check.state);
    if (!check.detail.isEmpty())
        state += QStringLiteral(" (%1)").arg(Printable(check.detail));
    lines << QStringLiteral("State: ") + state;
    // Everything below reads the record, so without one the state is the last line.
    if (!check.record)
        return lines;
    const BackupRecord &r = *check.record;
    // Both texts go into one arg call, so a %2 inside the first is not taken for a place marker.
    // trimmed drops the space left by an empty second text.
    lines << QStringLiteral("Format: %1").arg(r.format)
          << QStringLiteral("Program: %1 %2").arg(Printable(r.program), Printable(r.programVersion)).trimmed()
          << QStringLiteral("Time: ") + r.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC")
          << QStringLiteral("Connection: %1 %2").arg(Printable(r.connection), Printable(r.address)).trimmed()
          << QStringLiteral("Memory size: %1").arg(r.memorySize)
          << QStringLiteral("SHA-256: ") + QString::fromLatin1(r.sha256.toHex());
    for (auto it = r.controller.begin(); it != r.controller.end(); ++it) {
        const QJsonValue value = it.value();
        const QString text = value.isDouble() ? QString::number(value.toInteger())
                                              : value.isString() ? Printable(value.toString()) : UnknownField;
        lines << QStringLiteral("Controller %1: %2").arg(Printable(IdentityMemberCaption(it.key())), text);
    }
    return lines;
}

QJsonObject InspectJson(const CheckedBackup &backup)
{
    QJsonObject object;
    object.insert(QLatin1String("file"), backup.path);
    object.insert(QLatin1String("state"), RecordStateName(backup.check.state));
    object.insert(QLatin1String("detail"), backup.check.detail.isEmpty() ? QJsonValue() : QJsonValue(backup.check.detail));
    // RecordJson gives bytes; parsing them again nests the record as an object instead of a quoted
    // string.
    object.insert(QLatin1String("record"), backup.check.record
                                               ? QJsonValue(QJsonDocument::fromJson(RecordJson(*backup.check.record)).object())
                                               : QJsonValue());
    return object;
}

QStringList VerifyLines(const QList<CheckedBackup> &backups)
{
    QStringList lines;
    for (const CheckedBackup &b : backups) {
        // The state is padded on the right to 10 characters so that the paths line up. The path
        // goes in last, so a %1 in a file name stays as it is.
        QString line = QStringLiteral("%1  %2").arg(RecordStateName(b.check.state), -10).arg(Printable(b.path));
        if (!b.check.detail.isEmpty() && b.check.state != RecordState::NoImage)
            line += QStringLiteral(": ") + Printable(b.check.detail);
        lines << line;
    }
    return lines;
}

QStringList CapabilityLines(const SupportedFunctions &supported, bool onlySupported)
{
    QStringList lines;
    for (int id = 1; id <= 255; ++id) {
        if (onlySupported) {
            if (supported[id])
                lines << CapabilityItemText(id);
        } else {
            lines << (supported[id] ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + CapabilityItemText(id);
        }
    }
    return lines;
}

QJsonArray CapabilityJson(const SupportedFunctions &supported, bool onlySupported)
{
    QJsonArray array;
    for (int id = 1; id <= 255; ++id) {
        if (onlySupported && !supported[id])
            continue;
        // A function without a known name is still listed, with null as its name.
        const QString name = GetCapabilityName(id);
        array.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("name"), name.isEmpty() ? QJsonValue() : QJsonValue(name)},
                                 {QStringLiteral("supported"), bool(supported[id])}});
    }
    return array;
}

// Picks the richest line that fits. For "Backup", 2048 of 8192 bytes after 1000 ms, the tail is 33
// characters with rate and time left. In 40 columns neither that nor the 22 with the rate leaves
// 10 for a bar; the counts alone (11) leave 39 - 7 - 11 - 3 = 18, of which 4 are filled.
QString ProgressBarLine(int columns, const QString &what, qint64 done, qint64 total, qint64 elapsedMs)
{
    constexpr int FullBar = 30;
    constexpr int ShortestBar = 10;
    const int room = std::max(columns, 1) - 1;
    // done as wide as total: the bar keeps its length while the digits grow.
    const QString counts = QStringLiteral("%1/%2 B").arg(done, int(QString::number(total).size())).arg(total);
    QString rateText;
    QString left;
    // Guards both divisions: without elapsed time or bytes there is no rate and no time left.
    if (elapsedMs > 0 && done > 0) {
        const double perSecond = double(done) * 1000.0 / double(elapsedMs);
        rateText = QStringLiteral("  ") + rate(perSecond);
        left = QStringLiteral("  ") + duration(qint64(double(total - done) / perSecond + 0.5)) + QStringLiteral(" left");
    }
    auto bar = [&](int width) {
        // The clamp keeps both repeat counts from going negative when done lies outside 0 to
        // total.
        const qint64 filled = total > 0 ? std::clamp<qint64>(done * width / total, 0, width) : 0;
        return QLatin1Char('[') + QString(int(filled), QLatin1Char('#')) + QString(int(width - filled), QLatin1Char('-'))
            + QStringLiteral("] ");
    };
    const QString head = what + QLatin1Char(' ');
    // The parts after the bar, richest first.
    for (const QString &tail : {counts + rateText + left, counts + rateText, counts}) {
        // The 3 are the bar's brackets and the space after it.
        const int width = std::min<int>(FullBar, room - int(head.size() + tail.size()) - 3);
        if (width >= ShortestBar)
            return head + bar(width) + tail;
    }
    return (head + counts).left(room);
}

QByteArray JsonLine(const QJsonDocument &document)
{
    return document.toJson(QJsonDocument::Compact) + '\n';
}

// Shows control characters as \x and two hex digits, so that an escape sequence in a file name or
// record cannot act on the terminal: ESC becomes \x1b, a line break \x0a. A backslash is left
// alone, so the result cannot be turned back reliably.
QString Printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// m_operation keeps the first name for restarting, while phase replaces m_what. Members are
// initialised in the order of their declaration, so m_operation has to be declared before m_what,
// which moves the argument away.
ProgressReporter::ProgressReporter(Mode mode, QString what) : m_mode(mode), m_operation(what), m_what(std::move(what))
{
    m_clock.start();
}

// Also clears openBar, which would otherwise point to a destroyed reporter.
ProgressReporter::~ProgressReporter()
{
    finish();
}

void ProgressReporter::update(int done, int total)
{
    if (m_mode == Mode::Quiet || total <= 0)
        return;
    QTextStream err(stderr);
    if (m_mode == Mode::Bar) {
        // Redrawing on every chunk costs more than the chunk on a fast link.
        const qint64 now = m_clock.elapsed();
        // The first draw of a phase (m_lastDrawMs is -1) and the final one are let through, so the
        // bar does not stop short of the end.
        if (done < total && m_lastDrawMs >= 0 && now - m_lastDrawMs < 100)
            return;
        m_lastDrawMs = now;
        // Read each time: the terminal may be resized meanwhile.
        err << '\r' << ProgressBarLine(TerminalWidth(), m_what, done, total, now) << "\x1b[K";
        m_barOpen = true;
        openBar = this;
        return;
    }
    // One line for each new tenth: 3500 of 10000 gives 3, printed as 30%. The product is 64 bits
    // wide, as ten times an int can overflow.
    const int tenth = int(qint64(done) * 10 / total);
    if (tenth == m_lastTenth)
        return;
    m_lastTenth = tenth;
    err << m_what << ": " << done << '/' << total << " bytes (" << tenth * 10 << "%)\n";
}

void ProgressReporter::restarting()
{
    if (m_mode == Mode::Quiet)
        return;
    finish();
    QTextStream(stderr) << m_operation << ": Restarting...\n";
}

void ProgressReporter::phase(const QString &what)
{
    // The old bar keeps its last state on its own line. Resetting the marks and the clock lets the
    // next update show at once and keeps the earlier phase out of the rate.
    finish();
    m_what = what;
    m_lastTenth = -1;
    m_lastDrawMs = -1;
    m_clock.restart();
}

// May be called repeatedly: the line break is written only while a bar is open. A later update
// opens a new bar on the next line.
void ProgressReporter::finish()
{
    if (m_barOpen) {
        QTextStream(stderr) << '\n';
        m_barOpen = false;
    }
    if (openBar == this)
        openBar = nullptr;
}

} // namespace brennholt::cli

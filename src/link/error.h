#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <type_traits>

namespace brennholt {

// What went wrong, so that a front end can tell "cannot reach it" from "it refused".
enum class ErrorKind {
    Protocol,    // the controller or service answered, but not as required
    Transport,   // the link could not be opened, written or kept
    TimeOut,     // no answer in time
    Unsupported, // the controller lacks a function the operation needs
    Cancelled,   // the program is closing or the user stopped it
    File,        // a file could not be read or written, or is unusable
    Usage,       // a value the user gave cannot be used
};

// The core speaks English. Its texts for the user are marked with
// QT_TRANSLATE_NOOP("core", "..."), under which the window finds them in its
// translations; fixed texts are their own source, texts with values go as a
// UserText.

// Puts values[0] for %1, values[1] for %2 and so on, in one pass: a value
// that holds "%2" itself stays as it is. Places without a value stay too.
inline QString FillText(const QString &pattern, const QStringList &values)
{
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= QLatin1Char('1') &&
            pattern[i + 1] <= QLatin1Char('9')) {
            const int n = pattern[i + 1].digitValue();
            if (n <= values.size()) {
                out += values[n - 1];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// A text of the program with values in it: its English pattern, marked for
// translation, and the values. English, the command line's language, is the
// pattern filled; a translated pattern takes the same values.
struct UserText {
    const char *pattern = nullptr;
    QStringList values;

    QString english() const { return FillText(QString::fromUtf8(pattern), values); }
};

inline QString TextValue(const QString &value) { return value; }
inline QString TextValue(QLatin1String value) { return value; }
inline QString TextValue(const char *value) { return QString::fromUtf8(value); }
template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
QString TextValue(Number value)
{
    return QString::number(value);
}

// Text(QT_TRANSLATE_NOOP("core", "Cannot write %1: %2"), path, why)
template <typename... Values>
UserText Text(const char *pattern, const Values &...values)
{
    return UserText{pattern, QStringList{TextValue(values)...}};
}

// Every failure of the program is raised as this, carrying the text the user sees.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message, ErrorKind kind = ErrorKind::Protocol)
        : std::runtime_error(message.toStdString()), m_kind(kind)
    {
    }
    // A text with values: its English is the message; a front end that
    // speaks another language translates text()'s pattern.
    explicit Error(const UserText &text, ErrorKind kind = ErrorKind::Protocol)
        : std::runtime_error(text.english().toStdString()), m_kind(kind), m_text(text)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    ErrorKind kind() const { return m_kind; }
    // The pattern and values, or no pattern when the message is a fixed text
    // (itself the source to translate) or not the program's own (the system's words).
    const UserText &text() const { return m_text; }

private:
    ErrorKind m_kind;
    UserText m_text;
};

inline QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The kind of any exception; foreign ones count as protocol faults.
inline ErrorKind kindOf(const std::exception &e)
{
    const auto *error = dynamic_cast<const Error *>(&e);
    return error ? error->kind() : ErrorKind::Protocol;
}

inline QString ErrorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Protocol: return QStringLiteral("protocol");
    case ErrorKind::Transport: return QStringLiteral("transport");
    case ErrorKind::TimeOut: return QStringLiteral("time-out");
    case ErrorKind::Unsupported: return QStringLiteral("unsupported");
    case ErrorKind::Cancelled: return QStringLiteral("cancelled");
    case ErrorKind::File: return QStringLiteral("file");
    case ErrorKind::Usage: return QStringLiteral("usage");
    }
    return {};
}

inline const QString ClosingMessage =
    QStringLiteral(QT_TRANSLATE_NOOP("core", "Operation cancelled: the program is closing"));
inline const QString TimedOutMessage = QStringLiteral(QT_TRANSLATE_NOOP("core", "Waiting for response timed out"));
inline const QString ConnectionLostMessage = QStringLiteral(QT_TRANSLATE_NOOP("core", "Connection lost"));

} // namespace brennholt

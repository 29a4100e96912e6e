#pragma once

#include <QString>
#include <stdexcept>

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

// Every failure of the program is raised as this, carrying the text the user sees.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message, ErrorKind kind = ErrorKind::Protocol)
        : std::runtime_error(message.toStdString()), m_kind(kind)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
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

inline const QString ClosingMessage = QStringLiteral("Operation cancelled: the program is closing");
inline const QString TimedOutMessage = QStringLiteral("Waiting for response timed out");
inline const QString ConnectionLostMessage = QStringLiteral("Connection lost");

} // namespace brennholt

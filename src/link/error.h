#pragma once

#include <QString>
#include <stdexcept>

namespace brennholt {

// Every failure of the program is raised as this, carrying the text the user sees.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

inline QString messageOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace brennholt

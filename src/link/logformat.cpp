#include "logformat.h"

namespace brennholt {

namespace {
const char HexDigits[] = "0123456789ABCDEF";
}

QString HexByte(quint8 b)
{
    const QChar pair[2] = {QChar(HexDigits[b >> 4]), QChar(HexDigits[b & 0x0F])};
    return QString(pair, 2);
}

QString DumpLine(const QString &prefix, const QByteArray &data)
{
    // Every frame sent and received is logged: the line is sized once and
    // filled in place, not grown a character at a time.
    QString line(prefix.size() + data.size() * 3, Qt::Uninitialized);
    QChar *out = line.data();
    out = std::copy(prefix.cbegin(), prefix.cend(), out);
    for (char c : data) {
        const auto b = static_cast<quint8>(c);
        *out++ = QLatin1Char(HexDigits[b >> 4]);
        *out++ = QLatin1Char(HexDigits[b & 0x0F]);
        *out++ = QLatin1Char(' ');
    }
    return line;
}

} // namespace brennholt

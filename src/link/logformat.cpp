#include "logformat.h"

namespace brennholt {

QString HexByte(quint8 b)
{
    static const char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QChar(digits[b >> 4]), QChar(digits[b & 0x0F])};
    return QString(pair, 2);
}

QString DumpLine(const QString &prefix, const QByteArray &data)
{
    static const char digits[] = "0123456789ABCDEF";
    QString line;
    line.reserve(prefix.size() + data.size() * 3);
    line += prefix;
    for (char c : data) {
        const auto b = static_cast<quint8>(c);
        line += QChar(digits[b >> 4]);
        line += QChar(digits[b & 0x0F]);
        line += QChar(' ');
    }
    return line;
}

} // namespace brennholt

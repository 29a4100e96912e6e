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
    QString line;
    line.reserve(prefix.size() + data.size() * 3);
    line += prefix;
    for (char c : data) {
        const auto b = static_cast<quint8>(c);
        line += QChar(HexDigits[b >> 4]);
        line += QChar(HexDigits[b & 0x0F]);
        line += QChar(' ');
    }
    return line;
}

} // namespace brennholt

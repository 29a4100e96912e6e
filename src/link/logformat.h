#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace brennholt {

// Where core code writes its log lines: one call per line.
using LogSink = std::function<void(const QString &)>;

inline const QString RxPrefix = QStringLiteral("<<< RX: ");
inline const QString TxPrefix = QStringLiteral(">>> TX: ");

// Prefix, then every byte as two upper-case hex digits and a space.
QString DumpLine(const QString &prefix, const QByteArray &data);

// Two upper-case hex digits.
QString HexByte(quint8 b);

} // namespace brennholt

#pragma once

// What a conversion between layouts did, for records, summaries and people.

#include "maintenance/nvm500.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace brennholt {

// {"from": "static-6.7x", "to": "static-6.8x", "size": 16384, "source": path,
//  "sourceSha256": hex digest (where given), "notCarried": [words]}.
QJsonObject ConversionJson(const ConvertedImage &converted, const QString &source, const QByteArray &sourceSha256);

// "Converted a.zwb (static controller, SDK 6.7x) into b.zwb (static controller,
// SDK 6.8x, 16384 bytes).", then a "not carried: ..." line for each thing left out.
QStringList ConversionLines(const ConvertedImage &converted, const QString &source, const QString &target);

} // namespace brennholt

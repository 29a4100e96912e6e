/*
 * Describes a finished layout conversion from one ConvertedImage, as JSON for programs and as
 * English lines for people.
 */
#include "conversion.h"

#include <QJsonArray>

namespace brennholt {

namespace {

// A layout name that LayoutFromName does not know is shown as it stands, so the summary can still
// be written.
QString described(const QString &layout)
{
    const auto l = LayoutFromName(layout);
    return l ? LayoutDescription(*l) : layout;
}

} // namespace

QJsonObject ConversionJson(const ConvertedImage &converted, const QString &source, const QByteArray &sourceSha256)
{
    QJsonObject object{{QStringLiteral("from"), converted.from},
                       {QStringLiteral("to"), converted.to},
                       {QStringLiteral("size"), int(converted.image.size())},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("notCarried"), QJsonArray::fromStringList(converted.notCarried)}};
    // Without a digest the member is left out altogether, so a reader never meets an empty one.
    if (!sourceSha256.isEmpty())
        object.insert(QStringLiteral("sourceSha256"), QString::fromLatin1(sourceSha256.toHex()));
    return object;
}

QStringList ConversionLines(const ConvertedImage &converted, const QString &source, const QString &target)
{
    QStringList lines{QStringLiteral("Converted %1 (%2) into %3 (%4, %5 bytes).")
                          .arg(source, described(converted.from), target, described(converted.to))
                          .arg(converted.image.size())};
    // With nothing left out, the summary is the first line alone.
    for (const QString &item : converted.notCarried)
        lines << QStringLiteral("not carried: %1").arg(item);
    return lines;
}

} // namespace brennholt

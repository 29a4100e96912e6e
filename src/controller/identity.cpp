#include "identity.h"

#include "link/error.h"
#include "link/link.h"

namespace brennholt {

namespace {

void requireLength(const QByteArray &answer, int length, const char *what)
{
    if (answer.size() != length)
        throw Error(QString::fromLatin1(what));
}

int byteAt(const QByteArray &a, int i)
{
    return static_cast<quint8>(a[i]);
}

int word(const QByteArray &a, int i)
{
    return (byteAt(a, i) << 8) | byteAt(a, i + 1);
}

} // namespace

void CheckSetTimeoutsAnswer(const QByteArray &answer)
{
    requireLength(answer, 3, "Unexpected SetTimeouts response");
}

QString DecodeProtocolVersion(const QByteArray &answer)
{
    requireLength(answer, 14, "Unexpected ReadVersion response");
    QString text;
    for (int i = 1; i <= 12 && answer[i] != '\0'; ++i)
        text += QChar(byteAt(answer, i)); // one character per byte
    return text;
}

QString ChipName(int chipType)
{
    switch (chipType) {
    case 1: return QStringLiteral("ZW0102");
    case 2: return QStringLiteral("ZW0201");
    case 3: return QStringLiteral("ZW0301");
    case 4: return QStringLiteral("ZW0401");
    case 5: return QStringLiteral("ZW050x");
    default: return QStringLiteral("Unknown: %1").arg(chipType);
    }
}

InitData DecodeInitData(const QByteArray &answer)
{
    requireLength(answer, 35, "Unexpected ReadVersionEx response");
    int nodes = 0;
    for (int i = 4; i <= 32; ++i)
        nodes += qPopulationCount(quint8(byteAt(answer, i)));
    return {QString::number(byteAt(answer, 1)), QString::number(nodes), ChipName(byteAt(answer, 33))};
}

QString DecodeHomeId(const QByteArray &answer)
{
    requireLength(answer, 6, "Unexpected ReadHomeID response");
    return QString::fromLatin1(answer.mid(1, 4).toHex().toUpper());
}

Capabilities DecodeCapabilities(const QByteArray &answer)
{
    requireLength(answer, 41, "Unexpected ReadCapabilities response");
    Capabilities caps;
    caps.firmwareVersion = QStringLiteral("%1.%2").arg(byteAt(answer, 1)).arg(byteAt(answer, 2));
    caps.vendor = QString::number(word(answer, 3));
    caps.product = QStringLiteral("%1 / %2").arg(word(answer, 5)).arg(word(answer, 7));
    for (int k = 1; k <= 255; ++k)
        caps.supported[k] = (byteAt(answer, 9 + (k - 1) / 8) >> ((k - 1) % 8)) & 1;
    return caps;
}

void CheckUuidResponse(const QByteArray &answer)
{
    requireLength(answer, 2, "Unexpected UUID response");
}

QString DecodeUuidRequest(const QByteArray &request)
{
    requireLength(request, 35, "Unexpected UUID request");
    return QString::fromLatin1(request.mid(3, 16).toHex());
}

Crcs DecodeCrcs(const QByteArray &answer)
{
    requireLength(answer, 5, "Unexpected ReadCRCs response");
    return {QString::number(word(answer, 1)), QString::number(word(answer, 3))};
}

void RequireFunction(const SupportedFunctions &supported, quint8 function, const QString &message)
{
    if (!supported[function])
        throw Error(message, ErrorKind::Unsupported);
}

void Identify(Link &link, ControllerInfo &info, const IdentifyHooks &hooks)
{
    auto step = [&](const std::function<void()> &query) {
        if (hooks.runStep)
            hooks.runStep(query);
        else
            query();
        if (hooks.fieldsRead)
            hooks.fieldsRead(info);
    };
    step([&] { SetTimeouts(link); });
    step([&] { info.protocolVersion = ReadVersion(link); });
    step([&] {
        const InitData init = ReadVersionEx(link);
        info.apiVersion = init.apiVersion;
        info.nodeCount = init.nodeCount;
        info.chip = init.chip;
    });
    step([&] { info.homeId = ReadHomeID(link); });
    step([&] {
        const Capabilities caps = ReadCapabilities(link);
        info.firmwareVersion = caps.firmwareVersion;
        info.vendor = caps.vendor;
        info.product = caps.product;
        info.supported = caps.supported;
        info.capabilitiesRead = true;
    });
    step([&] {
        info.uuid = ReadUUID(link);
        if (hooks.log)
            hooks.log(QStringLiteral("*** UUID: ") + info.uuid);
    });
    if (info.supported[func::NvmExtReadLongBuffer]) {
        step([&] {
            const Crcs crcs = ReadCRCs(link, info.supported);
            info.bootloaderCrc = crcs.bootloader;
            info.firmwareCrc = crcs.firmware;
        });
    }
}

void SetTimeouts(Link &link)
{
    link.SendRequest(func::SetTimeouts, QByteArray::fromHex("C8C8"));
    CheckSetTimeoutsAnswer(link.WaitForPacket(func::SetTimeouts, false));
}

QString ReadVersion(Link &link)
{
    link.SendRequest(func::GetVersion);
    return DecodeProtocolVersion(link.WaitForPacket(func::GetVersion, false));
}

InitData ReadVersionEx(Link &link)
{
    link.SendRequest(func::GetInitData);
    return DecodeInitData(link.WaitForPacket(func::GetInitData, false));
}

QString ReadHomeID(Link &link)
{
    link.SendRequest(func::MemoryGetId);
    return DecodeHomeId(link.WaitForPacket(func::MemoryGetId, false));
}

Capabilities ReadCapabilities(Link &link)
{
    link.SendRequest(func::GetCapabilities);
    return DecodeCapabilities(link.WaitForPacket(func::GetCapabilities, false));
}

QString ReadUUID(Link &link)
{
    link.SendRequest(func::GetUuid, QByteArray(1, char(0x01)));
    CheckUuidResponse(link.WaitForPacket(func::GetUuid, false));
    return DecodeUuidRequest(link.WaitForPacket(func::GetUuid, true));
}

Crcs ReadCRCs(Link &link, const SupportedFunctions &supported)
{
    RequireFunction(supported, func::NvmExtReadLongBuffer,
                    QStringLiteral("Reading CRC is not supported!\r\nIs this really a Z-Wave Plus gateway?"));
    link.SendRequest(func::NvmExtReadLongBuffer, QByteArray::fromHex("0065000004"));
    return DecodeCrcs(link.WaitForPacket(func::NvmExtReadLongBuffer, false));
}

} // namespace brennholt

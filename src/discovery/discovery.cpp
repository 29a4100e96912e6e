#include "discovery/discovery.h"

#include "link/link.h"
#include "link/settings.h"

#include <functional>

namespace brennholt {

// sizeof counts the closing zero byte as well: six characters and one make 7.
static_assert(sizeof(BRENNHOLT_DEFAULT_DISCOVERY_SEARCH_CODE) == 7,
              "BRENNHOLT_DISCOVERY_SEARCH_CODE must be six characters");

namespace {

const char *const AnswerCodes[] = {
    "MC", "VR", "MN", "UN", "ST", "IM", "OP", "DD", "CP", "PO", "DG", "KA", "KI", "KE",
    "RI", "LI", "SM", "GW", "DS", "PI", "PP", "DX", "DP", "DI", "DW", "DH", "LP", "RP",
    "RH", "BR", "DB", "PR", "SB", "FL", "IT", "PT", "PS", "PD", "TE", "SS", "NP", "SP",
};

// Begins the packet and also marks it: firstNewAddress knows our own broadcast by this line, so
// both uses must change together.
const QString OwnFirstLine = QStringLiteral("MA") + QString(6, QChar(0xFF));

// Anything else would change the packet's length or add lines to it.
bool isUsableCode(const QString &code)
{
    if (code.size() != 6)
        return false;
    for (QChar c : code) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u > 0xFF)
            return false;
    }
    return true;
}

} // namespace

QString DiscoverySearchCode()
{
    const SettingValue code = ReadSetting(DiscoverySearchCodeSetting);
    if (isUsableCode(code.value))
        return code.value;
    return QString::fromLatin1(BRENNHOLT_DEFAULT_DISCOVERY_SEARCH_CODE);
}

bool UsableSearchCode(const QString &code)
{
    return isUsableCode(code);
}

// Reads the setting anew and puts it to the same test as DiscoverySearchCode, so the two agree as
// long as the setting stays unchanged between the calls.
QString DiscoverySearchCodeProblem()
{
    const SettingValue code = ReadSetting(DiscoverySearchCodeSetting);
    if (isUsableCode(code.value))
        return {};
    // The code itself stays out of it, as out of every log.
    return QStringLiteral("The gateway search code from %1 is not six printable 8-bit characters: the default is sent")
        .arg(code.origin);
}

// The size adds up to 10 bytes for the first line, 10 for "PW" with its code, and 42 answer codes
// of 4 bytes each: 188.
QByteArray BuildSearchPacket(const QString &code)
{
    QString text = OwnFirstLine + QLatin1String("\r\n");
    text += QLatin1String("PW") + code + QLatin1String("\r\n");
    for (const char *answerCode : AnswerCodes)
        text += QLatin1String(answerCode) + QLatin1String("\r\n");
    return text.toLatin1();
}

QStringList SplitAnswerLines(const QByteArray &datagram)
{
    QStringList lines = QString::fromLatin1(datagram).split(QLatin1String("\r\n"));
    // split returns at least one element, so last() is valid. An empty datagram gives a single
    // empty line, which goes here and leaves an empty list.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

namespace {

// The first "LI" address of an answer that known() does not hold.
std::optional<QString> firstNewAddress(const QByteArray &datagram, TransportKind kind,
                                       const std::function<bool(const QString &)> &known)
{
    if (!OverNetwork(kind))
        return std::nullopt;
    const QStringList lines = SplitAnswerLines(datagram);
    if (lines.isEmpty() || lines.first() == OwnFirstLine)
        return std::nullopt;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("LI")))
            continue;
        const QString address = line.mid(2);
        if (address.size() > MaxGatewayAddressLength || known(address))
            continue;
        return address;
    }
    return std::nullopt;
}

// Character by character, as QString::compare ignores case, so that the set
// finds exactly what a case-insensitive scan of the list would.
QString folded(const QString &text)
{
    QString result = text;
    for (QChar &c : result)
        c = c.toCaseFolded();
    return result;
}

} // namespace

std::optional<QString> GatewayToAdd(const QByteArray &datagram, const QStringList &hosts, TransportKind kind)
{
    return firstNewAddress(datagram, kind, [&hosts](const QString &address) {
        return hosts.contains(address, Qt::CaseInsensitive);
    });
}

std::optional<QString> GatewayHostList::add(const QByteArray &datagram, TransportKind kind)
{
    if (m_hosts.size() >= MaxGatewayHosts)
        return std::nullopt;
    const std::optional<QString> address =
        firstNewAddress(datagram, kind, [this](const QString &candidate) {
            return m_folded.contains(folded(candidate));
        });
    if (address) {
        m_hosts.append(*address);
        m_folded.insert(folded(*address));
    }
    return address;
}

void GatewayHostList::clear()
{
    m_hosts.clear();
    m_folded.clear();
}

QString NoGatewayAnsweredText(int seconds)
{
    return QStringLiteral("no gateway answered within %1 s").arg(seconds);
}

} // namespace brennholt

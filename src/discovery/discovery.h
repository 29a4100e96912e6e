#pragma once

// The gateway search protocol: the packet we broadcast and what we take from
// the bridges' answers. Pure functions; the sockets live in GatewayListeners.

#include "link/target.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace brennholt {

constexpr quint16 DiscoveryPort = 50001;
// Bounds a read; no IPv4 UDP datagram is larger.
constexpr qint64 MaxDatagramSize = 64 * 1024;
// A longer "LI" address cannot be a host name; such a line is passed over.
constexpr int MaxGatewayAddressLength = 255;
// A flood of distinct answers must not grow the host list without bound.
constexpr int MaxGatewayHosts = 256;

// The code sent after "PW": the setting DiscoverySearchCode (link/settings.h)
// when it holds six printable 8-bit characters, else the compiled-in
// default. Never logged.
QString DiscoverySearchCode();
// Why the setting in force is not sent, naming where it came from; empty
// when it is sent.
QString DiscoverySearchCodeProblem();
// The rule a search code must meet to be sent: six printable 8-bit characters.
bool UsableSearchCode(const QString &code);

// The 188-byte search packet for a six-character code, one byte per character.
QByteArray BuildSearchPacket(const QString &code);

// The datagram as 8-bit text, cut at every CR LF. A lone CR or LF stays in its
// line; text after the last CR LF is a line when it is not empty.
QStringList SplitAnswerLines(const QByteArray &datagram);

// A search that found nothing: "no gateway answered within 2 s".
QString NoGatewayAnsweredText(int seconds);

// What an answer adds to the host list: the first "LI" address not already
// there (letter case ignored), or nothing. Nothing while a kind that is not
// reached over the network (USB) is selected, for an empty datagram and for
// our own search packet coming back.
std::optional<QString> GatewayToAdd(const QByteArray &datagram, const QStringList &hosts, TransportKind kind);

// The addresses a search has found, in the order they came, at most
// MaxGatewayHosts. Each answer costs a look-up, not a scan of the list.
class GatewayHostList {
public:
    // The address to append to the host box by GatewayToAdd's rules, now
    // held here too; nothing once the list is full.
    std::optional<QString> add(const QByteArray &datagram, TransportKind kind);
    void clear();
    int size() const { return int(m_hosts.size()); }
    const QStringList &hosts() const { return m_hosts; }

private:
    QStringList m_hosts;
    QSet<QString> m_folded; // the same addresses, letter case folded
};

} // namespace brennholt

// The answer parser of the gateway search: GatewayToAdd and GatewayHostList
// agree on every answer, the list never holds an address twice (letter case
// ignored) or more than MaxGatewayHosts, and splitting an answer into lines
// loses nothing.
//
// Input: a connection type, then datagrams of random lengths.

#include "discovery/discovery.h"
#include "fuzzcheck.h"
#include "link/link.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace brennholt;

namespace {

void checkLines(const QByteArray &datagram)
{
    const QStringList lines = SplitAnswerLines(datagram);
    QString joined = lines.join(QLatin1String("\r\n"));
    if (datagram.endsWith("\r\n"))
        joined += QLatin1String("\r\n");
    FUZZ_CHECK(joined == QString::fromLatin1(datagram));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const TransportKind type = provider.ConsumeBool() ? TransportKind::Usb : TransportKind::Lan;
    // Few datagrams reach the cap by themselves; start some runs nearly full.
    const int prefill = provider.ConsumeBool() ? MaxGatewayHosts - 2 : 0;

    GatewayHostList list;
    for (int i = 0; i < prefill; ++i)
        FUZZ_CHECK(list.add("LIprefill-" + QByteArray::number(i), TransportKind::Lan).has_value());
    while (provider.remaining_bytes() > 0) {
        const std::string bytes = provider.ConsumeRandomLengthString(2048);
        const QByteArray datagram(bytes.data(), qsizetype(bytes.size()));
        checkLines(datagram);

        const QStringList before = list.hosts();
        const std::optional<QString> reference = GatewayToAdd(datagram, before, type);
        const std::optional<QString> added = list.add(datagram, type);
        if (before.size() < MaxGatewayHosts) {
            FUZZ_CHECK(added == reference);
        } else {
            FUZZ_CHECK(!added);
        }
        FUZZ_CHECK(list.size() == before.size() + (added ? 1 : 0));
        FUZZ_CHECK(list.size() <= MaxGatewayHosts);
        if (added) {
            FUZZ_CHECK(type == TransportKind::Lan);
            FUZZ_CHECK(!before.contains(*added, Qt::CaseInsensitive));
            FUZZ_CHECK(added->size() <= MaxGatewayAddressLength);
            FUZZ_CHECK(list.hosts().last() == *added);
        }
    }
    return 0;
}

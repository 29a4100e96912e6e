// The memory image reader: any image is either read whole or not recognised
// with a reason. What is read is a network a controller could hold (the own
// node, the SUC and every neighbour among the nodes), and written back into
// its layout it reads the same.
//
// Input: an image, read as it is; then laid over a valid static 6.8x image
// from its node table on, so that mutations reach the network's own checks.

#include "fuzzcheck.h"
#include "maintenance/nvm500.h"

#include <QJsonArray>
#include <QSet>

using namespace brennholt;

namespace {

constexpr int NodeTableAt = 0x00F8;

QByteArray validImage()
{
    NetworkSummary network;
    network.homeId = 0xE1A2B3C4;
    network.nodeId = 1;
    network.sucNodeId = 1;
    network.nodes = {{1, true, false, 0x02, 0x01, {2, 3}}, {2, true, true, 0x10, 0x01, {1, 3}}, {3, false, true, 0x07, 0x01, {1, 2}}};
    return WriteNetworkImage(network, Nvm500Layout::Static68x, LayoutSize(Nvm500Layout::Static68x));
}

void check(const QByteArray &image)
{
    const NetworkRead read = ReadNetwork(image);
    if (!read.network) {
        FUZZ_CHECK(read.error.startsWith(QLatin1String("Memory image not recognised: ")));
        return;
    }
    FUZZ_CHECK(read.error.isEmpty());
    const NetworkSummary &network = *read.network;
    const auto layout = LayoutFromName(network.layout);
    FUZZ_CHECK(layout);
    FUZZ_CHECK(image.size() >= LayoutSize(*layout) && image.size() <= 65535);

    QSet<int> ids;
    int last = 0;
    for (const NetworkNode &node : network.nodes) {
        FUZZ_CHECK(node.id > last && node.id <= 232);
        FUZZ_CHECK(node.generic >= 1 && node.generic <= 0xFF && node.specific >= 0 && node.specific <= 0xFF);
        last = node.id;
        ids.insert(node.id);
    }
    for (const NetworkNode &node : network.nodes)
        for (int neighbour : node.neighbors)
            FUZZ_CHECK(neighbour != node.id && ids.contains(neighbour));
    FUZZ_CHECK(ids.contains(network.nodeId));
    FUZZ_CHECK(!network.sucNodeId || ids.contains(*network.sucNodeId));
    FUZZ_CHECK(network.homeId != 0 && network.homeId != 0xFFFFFFFF);

    FUZZ_CHECK(NetworkLines(network).size() ==
               network.nodes.size() + 5 + !network.protocolVersion.isEmpty() + !network.virtualNodes.isEmpty());
    FUZZ_CHECK(NetworkJson(network).value(QStringLiteral("nodes")).toArray().size() == network.nodes.size());
    FUZZ_CHECK(DiffNetworks(network, network).same());
    FUZZ_CHECK(NetworkDiffLines(DiffNetworks(network, network)).isEmpty());

    const NetworkRead again = ReadNetwork(WriteNetworkImage(network, *layout, int(image.size())));
    FUZZ_CHECK(again.network && *again.network == network);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    check(input);

    static const QByteArray valid = validImage();
    QByteArray overlaid = valid;
    overlaid.replace(NodeTableAt, qMin(input.size(), valid.size() - NodeTableAt), input.left(valid.size() - NodeTableAt));
    check(overlaid);
    return 0;
}

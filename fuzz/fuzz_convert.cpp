// The converter between layouts: any image either is refused with a usage
// error naming why, or converts into an image of the layout asked for, of the
// size asked for, that reads as the source's network (less a bridge's
// virtual nodes on a static controller); converted back it reads the same.
//
// Input: the first byte picks the target layout and whether the source is
// laid over a valid bridge image from its node table on; the rest is the image.

#include "fuzzcheck.h"
#include "link/error.h"
#include "maintenance/nvm500.h"

using namespace brennholt;

namespace {

constexpr int NodeTableAt = 0x00F8;

QByteArray validImage()
{
    NetworkSummary network;
    network.homeId = 0xC0FFEE01;
    network.nodeId = 3;
    network.sucNodeId = 1;
    network.nodes = {{1, true, false, 0x02, 0x01, {3}}, {3, true, true, 0x02, 0x07, {1}}, {4, false, true, 0x18, 0x01, {}}};
    network.virtualNodes = {10, 11};
    return WriteNetworkImage(network, Nvm500Layout::Bridge67x, 0x4000);
}

NetworkSummary core(NetworkSummary n)
{
    n.layout.clear();
    n.protocolVersion.clear();
    n.configuration = -1;
    n.virtualNodes.clear();
    QList<NetworkNode> kept;
    QList<int> ids;
    for (const NetworkNode &node : n.nodes)
        if (!node.isVirtual)
            ids << node.id;
    for (NetworkNode node : n.nodes) {
        if (node.isVirtual)
            continue;
        QList<int> neighbours;
        for (int id : node.neighbors)
            if (ids.contains(id))
                neighbours << id;
        node.neighbors = neighbours;
        kept << node;
    }
    n.nodes = kept;
    return n;
}

void check(const QByteArray &image, Nvm500Layout to)
{
    const NetworkRead source = ReadNetwork(image);
    ConvertedImage converted;
    try {
        converted = ConvertNetworkImage(image, to, 0x4000);
    } catch (const Error &e) {
        FUZZ_CHECK(e.kind() == ErrorKind::Usage);
        FUZZ_CHECK(e.message().startsWith(QLatin1String("Cannot ")));
        return;
    }
    FUZZ_CHECK(source.network);
    FUZZ_CHECK(converted.image.size() == 0x4000);
    FUZZ_CHECK(converted.to == LayoutName(to));
    const NetworkRead read = ReadNetwork(converted.image);
    FUZZ_CHECK(read.network && read.network->layout == LayoutName(to));
    FUZZ_CHECK(core(*read.network) == core(*source.network));
    const ConvertedImage back = ConvertNetworkImage(converted.image, *LayoutFromName(source.network->layout), 0x4000);
    const NetworkRead again = ReadNetwork(back.image);
    FUZZ_CHECK(again.network && core(*again.network) == core(*source.network));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QList<Nvm500Layout> layouts = Nvm500Layouts();
    const Nvm500Layout to = layouts.at(data[0] % layouts.size());
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] & 0x80) {
        static const QByteArray valid = validImage();
        QByteArray overlaid = valid;
        overlaid.replace(NodeTableAt, qMin(input.size(), valid.size() - NodeTableAt), input.left(valid.size() - NodeTableAt));
        check(overlaid, to);
    } else {
        check(input, to);
    }
    return 0;
}

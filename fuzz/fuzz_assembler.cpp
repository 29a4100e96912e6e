// The frame assembler: bytes in, units out. Every byte is accounted for,
// frames come out whole with the checksum verdict right, and how the stream
// is cut into reads changes nothing.
//
// Input: one byte k (0 to 15), k sizes of the reads (1 to 256 bytes each,
// used in turn), then the stream.

#include "fuzzcheck.h"
#include "link/assembler.h"
#include "link/frame.h"

#include <QList>

using namespace brennholt;

namespace {

void checkUnit(const LinkUnit &unit)
{
    switch (unit.kind) {
    case LinkUnit::Kind::Frame:
    case LinkUnit::Kind::BadChecksum:
        FUZZ_CHECK(unit.frame.size() >= 2);
        FUZZ_CHECK(quint8(unit.frame[0]) == SOF);
        FUZZ_CHECK(unit.frame.size() == 2 + quint8(unit.frame[1]));
        FUZZ_CHECK((CalcChecksum(unit.frame) == 0) == (unit.kind == LinkUnit::Kind::Frame));
        FUZZ_CHECK(unit.body() == unit.frame.mid(2));
        break;
    case LinkUnit::Kind::Ack:
    case LinkUnit::Kind::Nak:
    case LinkUnit::Kind::Can:
        FUZZ_CHECK(unit.frame.isEmpty());
        break;
    case LinkUnit::Kind::Unexpected:
        FUZZ_CHECK(unit.frame.isEmpty());
        FUZZ_CHECK(unit.byte != SOF && unit.byte != ACK && unit.byte != NAK && unit.byte != CAN);
        break;
    }
}

bool sameUnit(const LinkUnit &a, const LinkUnit &b)
{
    return a.kind == b.kind && a.frame == b.frame && a.byte == b.byte;
}

// Feeds the stream in reads of the given sizes, taking every unit after each;
// at the end gives up on started frames until the stream is used up.
QList<LinkUnit> assemble(const QByteArray &stream, const QByteArray &reads)
{
    FrameAssembler assembler;
    QList<LinkUnit> units;
    qint64 accounted = 0;
    auto take = [&] {
        while (const std::optional<LinkUnit> unit = assembler.next()) {
            checkUnit(*unit);
            accounted += unit->frame.isEmpty() ? 1 : unit->frame.size();
            FUZZ_CHECK(assembler.streamPosition() == accounted);
            units.append(*unit);
        }
    };
    for (qsizetype pos = 0, i = 0; pos < stream.size(); ++i) {
        const qsizetype n = reads.isEmpty() ? stream.size() : 1 + quint8(reads[i % reads.size()]);
        assembler.feed(stream.mid(pos, n));
        pos += n;
        take();
        // Whatever is left is the start of a frame.
        FUZZ_CHECK(assembler.hasPartialFrame() == (accounted < qMin(pos, stream.size())));
    }
    while (assembler.hasPartialFrame()) {
        const FrameAssembler::Abandoned abandoned = assembler.abandonPartialFrame();
        FUZZ_CHECK(abandoned != FrameAssembler::Abandoned::Nothing);
        accounted += abandoned == FrameAssembler::Abandoned::MissingLength ? 1 : 2;
        FUZZ_CHECK(assembler.streamPosition() == accounted);
        take();
    }
    FUZZ_CHECK(accounted == stream.size());
    FUZZ_CHECK(assembler.abandonPartialFrame() == FrameAssembler::Abandoned::Nothing);
    return units;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype k = qMin<qsizetype>(quint8(input[0]) % 16, input.size() - 1);
    const QByteArray reads = input.mid(1, k);
    const QByteArray stream = input.mid(1 + k);

    const QList<LinkUnit> whole = assemble(stream, {});
    const QList<LinkUnit> pieces = assemble(stream, reads);
    FUZZ_CHECK(whole.size() == pieces.size());
    for (qsizetype i = 0; i < whole.size(); ++i)
        FUZZ_CHECK(sameUnit(whole[i], pieces[i]));
    return 0;
}

// The simulator's request handling: any sequence of requests, of any
// function, length and content, is served without an exception or a crash;
// every answer is one intact frame; the memory keeps its size.
//
// An input is a sequence of requests, each: function, payload length, payload.

#include "controller.h"
#include "fuzzcheck.h"
#include "link/error.h"
#include "link/frame.h"

#include <QCoreApplication>

using namespace brennholt;
using namespace brennholt::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_simrequest";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const Profile profile = [] {
        Profile p = Profile::defaults();
        p.set(QStringLiteral("nodes"), QStringLiteral("1,2,3,5"));
        return p;
    }();

    Controller sim(profile);
    const int memorySize = int(sim.externalNvm().size());
    const int networkSize = int(sim.nvm().size());
    size_t at = 0;
    while (at + 2 <= size) {
        const quint8 function = data[at];
        const size_t length = qMin<size_t>(data[at + 1], size - at - 2);
        const QByteArray payload(reinterpret_cast<const char *>(data + at + 2), qsizetype(length));
        at += 2 + length;
        QList<QByteArray> frames;
        try {
            frames = sim.serve(function, payload);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "request 0x%02x threw: %s\n", function, e.what());
            FUZZ_CHECK(false);
        }
        for (const QByteArray &f : frames) {
            FUZZ_CHECK(f.size() >= 5 && f.size() <= MaxPayload + 5);
            FUZZ_CHECK(quint8(f[0]) == SOF && quint8(f[1]) == f.size() - 2);
            FUZZ_CHECK(CalcChecksum(f) == 0);
        }
        FUZZ_CHECK(sim.externalNvm().size() == memorySize);
        FUZZ_CHECK(sim.nvm().size() == networkSize);
    }
    return 0;
}

// The answer decoders of the identification: any answer either decodes or
// throws the decoder's Error; nothing else escapes, and what decodes has the
// shape the information panel shows.
//
// Input: one answer as WaitForPacket returns it (FUNC and payload), given to
// every decoder.

#include "controller/identity.h"
#include "fuzzcheck.h"
#include "link/error.h"

#include <QRegularExpression>

using namespace brennholt;

namespace {

template <typename Decode>
void attempt(Decode decode)
{
    try {
        decode();
    } catch (const Error &e) {
        FUZZ_CHECK(!e.message().isEmpty());
    }
}

bool matches(const char *pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern))).match(text).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size));

    attempt([&] { CheckSetTimeoutsAnswer(answer); });
    attempt([&] { CheckUuidResponse(answer); });
    attempt([&] { FUZZ_CHECK(DecodeProtocolVersion(answer).size() <= 12); });
    attempt([&] {
        const InitData init = DecodeInitData(answer);
        FUZZ_CHECK(matches("[0-9]{1,3}", init.apiVersion));
        FUZZ_CHECK(init.nodeCount.toInt() >= 0 && init.nodeCount.toInt() <= 232);
        FUZZ_CHECK(!init.chip.isEmpty());
    });
    attempt([&] { FUZZ_CHECK(matches("[0-9A-F]{8}", DecodeHomeId(answer))); });
    attempt([&] {
        const Capabilities caps = DecodeCapabilities(answer);
        FUZZ_CHECK(matches("[0-9]{1,3}\\.[0-9]{1,3}", caps.firmwareVersion));
        FUZZ_CHECK(matches("[0-9]{1,5}", caps.vendor));
        FUZZ_CHECK(matches("[0-9]{1,5} / [0-9]{1,5}", caps.product));
        FUZZ_CHECK(!caps.supported[0] && !caps.supported[256]);
    });
    attempt([&] { FUZZ_CHECK(matches("[0-9a-f]{32}", DecodeUuidRequest(answer))); });
    attempt([&] {
        const Crcs crcs = DecodeCrcs(answer);
        FUZZ_CHECK(matches("[0-9]{1,5}", crcs.bootloader) && matches("[0-9]{1,5}", crcs.firmware));
    });
    return 0;
}

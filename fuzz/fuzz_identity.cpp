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
    // What decodes, the panel shows in its shape.
    attempt([&] {
        ControllerInfo info;
        const InitData init = DecodeInitData(answer);
        info.apiVersion = init.apiVersion;
        info.nodeCount = init.nodeCount;
        info.chipType = init.chipType;
        FUZZ_CHECK(matches("[0-9]{1,3}", FieldText(info, IdentityField::ApiVersion)));
        FUZZ_CHECK(init.nodeCount >= 0 && init.nodeCount <= 232);
        FUZZ_CHECK(!FieldText(info, IdentityField::Chip).isEmpty());
    });
    attempt([&] { FUZZ_CHECK(matches("[0-9A-F]{8}", HomeIdText(DecodeHomeId(answer)))); });
    attempt([&] {
        const Capabilities caps = DecodeCapabilities(answer);
        ControllerInfo info;
        info.firmwareVersion = caps.firmwareVersion;
        info.manufacturerId = caps.manufacturerId;
        info.productType = caps.productType;
        info.productId = caps.productId;
        FUZZ_CHECK(matches("[0-9]{1,3}\\.[0-9]{1,3}", FieldText(info, IdentityField::FirmwareVersion)));
        FUZZ_CHECK(matches("[0-9]{1,5}", FieldText(info, IdentityField::Manufacturer)));
        FUZZ_CHECK(matches("[0-9]{1,5} / [0-9]{1,5}", FieldText(info, IdentityField::Product)));
        FUZZ_CHECK(!caps.supported[0] && !caps.supported[256]);
    });
    attempt([&] { FUZZ_CHECK(matches("[0-9a-f]{32}", UuidText(DecodeUuidRequest(answer)))); });
    attempt([&] {
        const Crcs crcs = DecodeCrcs(answer);
        FUZZ_CHECK(matches("[0-9]{1,5}", NumberText(crcs.bootloader)) && matches("[0-9]{1,5}", NumberText(crcs.firmware)));
    });
    return 0;
}

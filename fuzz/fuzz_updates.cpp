// The update list: any answer text parses or is refused, the precheck and the
// filter either decide or throw Error, every entry offered is an object of
// the answer with its comment, and an image address built from any "fileURL"
// stays on the service below updates/controller/.
//
// Input: the filter switch, a firmware version, then the answer text; the
// answer's "fileURL" members also go through the image address check.

#include "fuzzcheck.h"
#include "link/error.h"
#include "upgrade/updates.h"

#include <QJsonArray>
#include <QJsonObject>
#include <fuzzer/FuzzedDataProvider.h>

using namespace brennholt;

namespace {

const QUrl Base(QStringLiteral("https://updates.example.test:8443/base/"));

void checkImageUrl(const QString &fileUrl)
{
    QUrl url;
    try {
        url = ImageUrl(Base, fileUrl);
    } catch (const Error &e) {
        FUZZ_CHECK(e.message() == QLatin1String("Invalid image address"));
        return;
    }
    FUZZ_CHECK(url.scheme() == Base.scheme() && url.host() == Base.host() && url.port() == Base.port());
    const QString path = url.path(QUrl::FullyDecoded);
    FUZZ_CHECK(path.startsWith(QLatin1String("/base/updates/controller/")));
    FUZZ_CHECK(!path.contains(QLatin1String("/../")) && !path.endsWith(QLatin1String("/..")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool filterDisabled = provider.ConsumeBool();
    // Unknown now and then: a controller whose capabilities were not read.
    std::optional<FirmwareVersion> version;
    if (provider.ConsumeBool())
        version = FirmwareVersion{provider.ConsumeIntegralInRange<quint8>(0, 30),
                                  provider.ConsumeIntegralInRange<quint8>(0, 30)};
    const std::string rest = provider.ConsumeRemainingBytesAsString();
    const QByteArray text(rest.data(), qsizetype(rest.size()));

    checkImageUrl(QString::fromUtf8(text.left(512)));

    const QJsonValue answer = ParseAnswer(text);
    try {
        CheckPrecheckAnswer(answer);
        FUZZ_CHECK(answer.isObject() && answer.toObject().value(QLatin1String("data")).toArray().size() == 2);
    } catch (const Error &) {
    }

    int added = 0;
    try {
        const QList<OfferedUpdate> offered =
            SelectUpdates(answer, version, filterDisabled, [&](const OfferedUpdate &) { ++added; });
        FUZZ_CHECK(offered.size() == added);
        FUZZ_CHECK(offered.isEmpty() == !answer.isObject());
        for (const OfferedUpdate &update : offered) {
            FUZZ_CHECK(update.comment == update.item.value(QLatin1String("comment")).toString());
            const QJsonValue fileUrl = update.item.value(QLatin1String("fileURL"));
            if (fileUrl.isString())
                checkImageUrl(fileUrl.toString());
            try {
                ChooseInstall(update.item);
            } catch (const Error &) {
            }
        }
    } catch (const Error &) {
    }
    return 0;
}

// The simulator's profile parser: any text either parses or throws Error, and
// a profile that parses writes itself out as text that parses to the same,
// and its network memory, where it holds a network, holds the profile's.
//
// Relative file names resolve in an empty folder, so nvm-file and
// ext-nvm-file reach only the files an input names by their full path.

#include "fuzzcheck.h"
#include "link/error.h"
#include "profile.h"

#include <QTemporaryDir>

using namespace brennholt;
using namespace brennholt::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir baseDir;
    FUZZ_CHECK(baseDir.isValid());
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    Profile profile;
    try {
        profile = Profile::parse(text, QStringLiteral("fuzz.profile"), baseDir.path());
    } catch (const Error &e) {
        FUZZ_CHECK(e.message().startsWith(QLatin1String("fuzz.profile, line ")));
        return 0;
    }
    FUZZ_CHECK(!profile.nvm.isEmpty() && profile.nvm.size() <= MaxNetworkMemorySize);
    FUZZ_CHECK(profile.factoryNvm.isEmpty() || profile.factoryNvm.size() == profile.nvm.size());
    // A network memory holds the network the keys set.
    if (const auto held = netmem::Read(profile.nvm))
        FUZZ_CHECK(*held == profile.network());
    const QByteArray written = profile.toText();
    try {
        FUZZ_CHECK(Profile::parse(written).toText() == written);
    } catch (const Error &e) {
        std::fprintf(stderr, "written profile does not parse: %s\n", e.what());
        FUZZ_CHECK(false);
    }
    return 0;
}

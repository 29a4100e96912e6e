// The backup-file reader on a real file holding the input: a file of at most
// 65535 bytes comes back byte for byte, a larger one is refused with the
// restore's message.

#include "fuzzcheck.h"
#include "link/error.h"
#include "maintenance/memory.h"

#include <QFile>
#include <QTemporaryDir>

using namespace brennholt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("input.zwb"));
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    try {
        const QByteArray image = ReadBackupFile(path);
        FUZZ_CHECK(content.size() <= MaxImageSize);
        FUZZ_CHECK(image == content);
    } catch (const Error &e) {
        FUZZ_CHECK(content.size() > MaxImageSize);
        FUZZ_CHECK(e.message() == QLatin1String("Restore size cannot exceed 65535 bytes!"));
    }
    return 0;
}

// Feeds arbitrary bytes to the image header readers, which see pasted and
// imported files before anything else does. The buffer is wrapped without a
// copy, so a read past its end is caught by the address sanitizer.
#include "services/images/imageservice.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QString format = larkspan::sniffImageFormat(bytes);
        (void)format;
    } catch (const larkspan::FormatNotSupportedError &) {
    }
    (void)larkspan::isAnimatedGif(bytes);
    if (const auto size2 = larkspan::readHeaderDimensions(bytes)) {
        if (size2->first <= 0 || size2->second <= 0)
            __builtin_trap();
    }
    return 0;
}

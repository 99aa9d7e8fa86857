#include "utils/pdftextreader.h"

#include "extras/extraentrypoints.h"
#include "utils/extralibrary.h"

namespace larkspan {

PdfTextReader::Result PdfTextReader::read(const QByteArray &pdf, qsizetype maxChars) {
    Result result;
    const auto entry =
        reinterpret_cast<PdfTextEntry>(ExtraLibrary::resolve(PROBES_EXTRA, PDF_TEXT_ENTRY, &result.errorMessage));
    if (!entry)
        return result;
    result.available = true;
    entry(&pdf, maxChars, &result.pages, &result.errorKind, &result.errorMessage);
    return result;
}

} // namespace larkspan

/*
 * Reads PDF text through an entry point resolved at run time. The entry receives pointers to the
 * fields of the Result and a callback that applies the budget.
 */
#include "utils/pdftextreader.h"

#include "extras/extraentrypoints.h"
#include "utils/extralibrary.h"

#include <QElapsedTimer>

namespace larkspan {

PdfTextReader::Result PdfTextReader::read(const QByteArray &pdf, qsizetype maxChars) {
    return read(pdf, maxChars, Budget());
}

PdfTextReader::Result PdfTextReader::read(const QByteArray &pdf, qsizetype maxChars, const Budget &budget) {
    Result result;
    const auto entry =
        reinterpret_cast<PdfTextEntry>(ExtraLibrary::resolve(PROBES_EXTRA, PDF_TEXT_ENTRY, &result.errorMessage));
    if (!entry)
        return result;
    result.available = true;
    QElapsedTimer clock;
    clock.start();
    // Refers to locals of this call, so it must not be used after the entry returns. The order of
    // the tests picks the recorded reason: cancelling comes before the page limit, and that before
    // the time limit. With maxPages 3, the call with done 3 stops the reading.
    const std::function<bool(int, int)> keepGoing = [&](int done, int count) {
        result.pageCount = count;
        if (budget.progress && !budget.progress(done, count)) {
            result.stoppedBy = Stop::Cancelled;
            return false;
        }
        if (budget.maxPages > 0 && done >= budget.maxPages) {
            result.stoppedBy = Stop::PageBudget;
            return false;
        }
        if (budget.maxMilliseconds > 0 && clock.elapsed() > budget.maxMilliseconds) {
            result.stoppedBy = Stop::TimeBudget;
            return false;
        }
        return true;
    };
    entry(&pdf, maxChars, &result.pages, &result.errorKind, &result.errorMessage, &keepGoing);
    return result;
}

} // namespace larkspan

#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

namespace larkspan {

// The text of a PDF's pages, through Poppler in the probes plugin (loaded
// on first use). Blocking, within its budget; never throws.
class PdfTextReader {
public:
    // Why the reading ended before the last page.
    enum class Stop { None, PageBudget, TimeBudget, Cancelled };
    struct Result {
        bool available = false; // the plugin could be loaded
        QStringList pages;       // in page order; a page that gives nothing is empty
        int pageCount = 0;       // the pages the PDF has, once opened
        QString errorKind;       // set when the PDF could not be read
        QString errorMessage;    // why, or why the plugin is missing
        Stop stoppedBy = Stop::None;
    };
    // A crafted PDF can hold a million pages or pages that take long to
    // lay out: the reading stops between pages at these (0: no limit).
    struct Budget {
        int maxPages = 0;
        qint64 maxMilliseconds = 0;
        // Told (pages read, page count) before each page; false cancels.
        std::function<bool(int, int)> progress;
    };
    // Stops once `maxChars` characters are gathered (0: every page).
    static Result read(const QByteArray &pdf, qsizetype maxChars = 0);
    static Result read(const QByteArray &pdf, qsizetype maxChars, const Budget &budget);
};

} // namespace larkspan

#pragma once

#include <QByteArray>
#include <QStringList>

namespace larkspan {

// The text of a PDF's pages, through Poppler in the probes plugin (loaded
// on first use). Blocking; never throws.
class PdfTextReader {
public:
    struct Result {
        bool available = false; // the plugin could be loaded
        QStringList pages;       // in page order; a page that gives nothing is empty
        QString errorKind;       // set when the PDF could not be read
        QString errorMessage;    // why, or why the plugin is missing
    };
    // Stops once `maxChars` characters are gathered (0: every page).
    static Result read(const QByteArray &pdf, qsizetype maxChars = 0);
};

} // namespace larkspan

// The PDF side of document text extraction, in the probes plugin beside
// the Poppler version probe, so Poppler is mapped only when a PDF is read.
#include "extras/extraentrypoints.h"

#include <memory>
#include <poppler-global.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <vector>

extern "C" LARKSPAN_EXTRA_EXPORT void larkspanPdfText(const QByteArray *pdf, qsizetype maxChars, QStringList *pages,
                                                      QString *errorKind, QString *errorMessage,
                                                      const std::function<bool(int, int)> *keepGoing) {
    pages->clear();
    // A damaged file is told through *errorKind; Poppler's own complaints
    // on standard error would only repeat it.
    poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
    // Poppler reads from the buffer it is given and keeps it, so it gets a copy of its own.
    std::vector<char> data(pdf->constData(), pdf->constData() + pdf->size());
    std::unique_ptr<poppler::document> document(poppler::document::load_from_data(&data));
    if (!document) {
        *errorKind = QStringLiteral("PdfOpenError");
        *errorMessage = QStringLiteral("the file is not a PDF that can be read");
        return;
    }
    if (document->is_locked()) {
        *errorKind = QStringLiteral("PdfLockedError");
        *errorMessage = QStringLiteral("the PDF is protected by a password");
        return;
    }
    qsizetype gathered = 0;
    const int count = document->pages();
    for (int i = 0; i < count; ++i) {
        if (keepGoing && *keepGoing && !(*keepGoing)(i, count))
            break;
        std::unique_ptr<poppler::page> page(document->create_page(i));
        QString text;
        if (page) {
            const poppler::byte_array utf8 = page->text().to_utf8();
            text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        }
        pages->append(text); // a page that gives nothing counts as empty
        gathered += text.size();
        if (maxChars > 0 && gathered > maxChars)
            break;
    }
}

/*
 * Turns the bytes of an attached document into capped preview text, or into a note saying why
 * there is none. extract picks a reader by MIME type; the PDF, DOCX and RTF helpers call their
 * format's reader and turn its reported failures into notes. The readers get a character limit
 * just above MAX_CHARS, so they can stop early on long documents, and capText then makes the final
 * cut and adds the marker.
 */
#include "services/research/documenttextextractor.h"

#include "services/research/docxtextreader.h"
#include "utils/errors.h"
#include "utils/pdftextreader.h"
#include "utils/rtftextconverter.h"

#include <QStringDecoder>
#include <QStringList>

namespace larkspan {

namespace {

// Blank parts are dropped before joining, so they leave no run of empty lines: " a ", "" and "b"
// become "a", a blank line and "b".
QString joinTrimmed(const QStringList &parts) {
    QStringList kept;
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept.join(QStringLiteral("\n\n"));
}

DocumentTextExtractor::Extract noted(const QString &note) { return {QString(), note}; }

// The outcomes are checked in order: cancelled, library not available, parse error, and last the
// text, which may be partial.
DocumentTextExtractor::Extract pdfText(const QByteArray &bytes, const PdfTextReader::Budget &budget) {
    // One character past the cap is enough to know the text gets cut.
    const PdfTextReader::Result pdf = PdfTextReader::read(bytes, DocumentTextExtractor::MAX_CHARS + 1, budget);
    // A cancelled read returns neither text nor note, even if some pages were already read; the
    // flag alone tells it from an empty document.
    if (pdf.stoppedBy == PdfTextReader::Stop::Cancelled) {
        DocumentTextExtractor::Extract cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    if (!pdf.available)
        return noted(QStringLiteral("PDF text extraction needs the Poppler library, which is not included in this "
                                    "installation. Install Poppler's C++ library (the package libpoppler-cpp) "
                                    "beside the program's probes plugin to read PDF text. (%1)")
                         .arg(pdf.errorMessage));
    if (!pdf.errorKind.isEmpty())
        return noted(QStringLiteral("PDF parse failed: %1: %2").arg(pdf.errorKind, pdf.errorMessage));
    // The cap is applied before the page notices are added, so a notice is not cut off. The result
    // can therefore be longer than MAX_CHARS.
    QString text = DocumentTextExtractor::capText(joinTrimmed(pdf.pages));
    // The count is taken from pdf.pages, which still holds the blank pages that joinTrimmed left
    // out of the text.
    if (pdf.stoppedBy == PdfTextReader::Stop::PageBudget)
        text += QStringLiteral("\n\n[text of the first %1 of %2 pages only]").arg(pdf.pages.size()).arg(pdf.pageCount);
    else if (pdf.stoppedBy == PdfTextReader::Stop::TimeBudget)
        text += QStringLiteral("\n\n[text of the first %1 of %2 pages only: reading the rest took too long]")
                    .arg(pdf.pages.size())
                    .arg(pdf.pageCount);
    // When the pages read held no text, the notice is all there is, and trimming removes the blank
    // line put before it.
    return {text.trimmed(), QString()};
}

// The reader's Failure is caught here and becomes a note, as extract promises not to throw.
DocumentTextExtractor::Extract docxText(const QByteArray &bytes) {
    try {
        return {DocumentTextExtractor::capText(
                    joinTrimmed(DocxTextReader::paragraphs(bytes, DocumentTextExtractor::MAX_CHARS + 1))),
                QString()};
    } catch (const DocxTextReader::Failure &failure) {
        return noted(QStringLiteral("DOCX parse failed: %1: %2").arg(failure.kind, failure.message));
    }
}

// The converter returns one string, so it is trimmed as a whole, before the cap, and surrounding
// blanks do not use up the limit.
DocumentTextExtractor::Extract rtfText(const QByteArray &bytes) {
    try {
        return {DocumentTextExtractor::capText(
                    RtfTextConverter::convert(bytes, DocumentTextExtractor::MAX_CHARS + 1).trimmed()),
                QString()};
    } catch (const InvalidValue &error) {
        return noted(QStringLiteral("RTF parse failed: RtfError: %1").arg(error.message()));
    }
}

} // namespace

// The match is on the whole type in any letter case, so "Text/Plain" is textual but "text/plain;
// charset=utf-8" is not.
bool DocumentTextExtractor::isTextualMime(const QString &mimeType) {
    static const QStringList textual{"text/csv",      "text/html",        "text/plain",
                                     "text/markdown", "application/xml", "application/json"};
    return textual.contains(mimeType.toLower());
}

// A text of exactly 50000 characters comes back unchanged. A longer one ends up above MAX_CHARS by
// the length of the marker, so capping a result again would cut into the marker. Lengths are
// QString's UTF-16 units, so an emoji counts as two.
QString DocumentTextExtractor::capText(const QString &text) {
    if (text.size() <= MAX_CHARS)
        return text;
    return text.left(MAX_CHARS) + QStringLiteral("\n\n[content truncated to first 50000 characters]");
}

DocumentTextExtractor::Extract DocumentTextExtractor::extract(const QByteArray &bytes, const QString &mimeType,
                                                              const std::function<bool(int, int)> &progress,
                                                              int maxPdfPages, qint64 maxPdfMilliseconds) {
    const QString mime = mimeType.toLower();
    if (mime == QLatin1String("application/pdf")) {
        PdfTextReader::Budget budget;
        // Zero and negative budgets both mean the default.
        budget.maxPages = maxPdfPages > 0 ? maxPdfPages : MAX_PDF_PAGES;
        budget.maxMilliseconds = maxPdfMilliseconds > 0 ? maxPdfMilliseconds : MAX_PDF_MILLISECONDS;
        budget.progress = progress;
        return pdfText(bytes, budget);
    }
    // Both Word types go to the DOCX reader, so "application/msword" yields text only when the
    // bytes are in fact a zip package with word/document.xml.
    if (mime == QLatin1String("application/vnd.openxmlformats-officedocument.wordprocessingml.document") ||
        mime == QLatin1String("application/msword"))
        return docxText(bytes);
    if (mime == QLatin1String("application/rtf") || mime == QLatin1String("text/rtf"))
        return rtfText(bytes);
    // HTML, XML and JSON are shown as written, markup included.
    if (isTextualMime(mime)) {
        // The decoder replaces invalid UTF-8 sequences with the replacement character, so a file
        // in another encoding still gives some text.
        QStringDecoder utf8(QStringDecoder::Utf8);
        return {capText(utf8.decode(bytes)), QString()};
    }
    return noted(QStringLiteral("No text preview for MIME type %1.  Use \u201COpen externally\u201D to view the document.")
                     .arg(mime.isEmpty() ? QStringLiteral("unknown") : mime));
}

} // namespace larkspan

// Feeds arbitrary bytes as a document the author attached to the research
// library: its type is sniffed, then the DOCX reader, the RTF converter,
// the PDF reader (through the probes plugin) and the text extractor for
// each type read it under their caps. Beyond not crashing: every reader
// either gives text within its cap or says why it could not, in words.
#include "fuzzsupport.h"
#include "services/research/docxtextreader.h"
#include "services/research/documentservice.h"
#include "services/research/documenttextextractor.h"
#include "utils/errors.h"
#include "utils/pdftextreader.h"
#include "utils/rtftextconverter.h"
#include "utils/zipwriter.h"

namespace {

constexpr qsizetype CAP = 4000;

// Inputs that do not start like a zip are also tried as the body part of a
// small package, so mutations reach the XML reader.
QByteArray packageAround(const QByteArray &document) {
    larkspan::ZipWriter zip;
    zip.setCompressionLevel(1);
    zip.add(QStringLiteral("word/document.xml"), document);
    return zip.toBytes();
}

void readDocx(const QByteArray &bytes) {
    try {
        qsizetype total = 0;
        for (const QString &paragraph : larkspan::DocxTextReader::paragraphs(bytes, CAP)) {
            if (paragraph.isEmpty())
                __builtin_trap();
            total += paragraph.size();
        }
        // The reader stops after the paragraph that crosses the cap.
        if (total > CAP + larkspan::DocxTextReader::MAX_DOCUMENT_XML_BYTES)
            __builtin_trap();
    } catch (const larkspan::DocxTextReader::Failure &failure) {
        if (failure.kind.isEmpty() || failure.message.isEmpty())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)larkspan::fuzz::processHome();
    const QByteArray bytes = larkspan::fuzz::bytesOf(data, size);

    const QString sniffed = larkspan::DocumentService::sniffDocumentMime(bytes);
    (void)larkspan::DocumentService::sniffDocumentMime(bytes, QStringLiteral("notes.rtf"));
    if (sniffed.isEmpty())
        __builtin_trap();

    readDocx(bytes);
    if (!bytes.startsWith("PK"))
        readDocx(packageAround(bytes));

    try {
        const QString text = larkspan::RtfTextConverter::convert(bytes, CAP);
        if (text.size() > CAP)
            __builtin_trap();
    } catch (const larkspan::InvalidValue &error) {
        if (QString::fromUtf8(error.what()).isEmpty())
            __builtin_trap();
    }

    if (bytes.startsWith("%PDF")) {
        const larkspan::PdfTextReader::Result pdf = larkspan::PdfTextReader::read(bytes, CAP);
        if (pdf.available && !pdf.errorKind.isEmpty() && pdf.errorMessage.isEmpty())
            __builtin_trap();
    }

    for (const QString &type : {sniffed, QStringLiteral("text/plain"), QStringLiteral("application/rtf"),
                                QStringLiteral("text/markdown")}) {
        const larkspan::DocumentTextExtractor::Extract extract = larkspan::DocumentTextExtractor::extract(bytes, type);
        if (extract.text.size() > larkspan::DocumentTextExtractor::MAX_CHARS + 200)
            __builtin_trap();
        if (!extract.note.isEmpty() && !extract.text.isEmpty())
            __builtin_trap();
    }
    return 0;
}

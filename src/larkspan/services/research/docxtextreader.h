#pragma once

#include <QByteArray>
#include <QStringList>

namespace larkspan {

// The paragraph texts of a Word document's body, in order (no tables,
// headers, footers or text boxes), read in memory from a package someone
// else made: `word/document.xml` inflated under a cap and read as a
// stream, without network, DTD loading or entity expansion, and refused
// when it declares a document type.
class DocxTextReader {
public:
    static constexpr qint64 MAX_DOCUMENT_XML_BYTES = 64ll * 1024 * 1024;

    // What stopped the reading: `kind` names its category ("ZipError",
    // "XmlError", "MissingPart"), the text says what happened.
    struct Failure {
        QString kind;
        QString message;
    };

    // The body's paragraphs, each trimmed, empty ones dropped; stops once
    // `maxChars` characters are gathered (0: no limit). Throws Failure.
    static QStringList paragraphs(const QByteArray &docx, qsizetype maxChars = 0);
};

} // namespace larkspan

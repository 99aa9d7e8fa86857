#pragma once

#include "import/parsedmanuscript.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace larkspan {

// One body paragraph of a Word document, as the importer takes it.
struct DocxParagraph {
    QString styleName; // the paragraph style's name ("heading 1", "Block Text"); empty without styles
    QString text;      // the plain text: tabs as "\t", line breaks as "\n"
    QString html;      // one `<p style="…">…</p>` of stored markup; a picture read stands as its marker
    int pictures = 0;  // drawings and pictures among its runs
    int unreadPictures = 0; // of those, the ones not read (linked, not a picture the library takes)
};

struct DocxContent {
    QList<DocxParagraph> paragraphs; // the body's own, in order: none from tables, text boxes, headers
    QString title;                   // core properties, trimmed
    QString author;
    // The embedded pictures the paragraphs' markers point to, by index.
    QList<ParsedPicture> pictures;
};

// Reads a .docx package someone else made, in memory: the zip entries by
// name under size and ratio limits, each XML part parsed without network,
// DTD loading or entity substitution, and refused when it declares a
// document type. Paragraph formatting is followed along the style chain
// (the paragraph's own, its style, each `basedOn` in turn, then the
// document defaults); runs inside hyperlinks, tracked insertions and
// content controls count as the paragraph's runs. Raises InvalidValue or
// FileSystemError with a sentence for the author; reading never writes.
class DocxReader {
public:
    // PropertiesOnly reads the title and author and leaves the body unread.
    enum class Scope { Everything, PropertiesOnly };

    static DocxContent readFile(const QString &path, Scope scope = Scope::Everything);
    // `label` names the document in messages (readFile uses the quoted file name).
    static DocxContent readBytes(const QByteArray &bytes, const QString &label, Scope scope = Scope::Everything);

    // The level (1 to 6) a style name gives ("Heading 2", any case), else 0.
    static int headingLevel(const QString &styleName);
    // Twips (1/1440 in) to screen pixels at 96 per inch, to the nearest pixel.
    static int twipsToPx(qint64 twips);
};

} // namespace larkspan

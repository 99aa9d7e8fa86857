#pragma once

#include "export/docx/docxreader.h"
#include "import/parsedmanuscript.h"

#include <QString>

namespace larkspan {

struct DocxCoreProperties {
    QString title;  // trimmed; empty when the document has none
    QString author; // the document's creator
};

// Turns a Word document into the parsed records of an import: paragraphs in
// the heading styles open chapters, scenes and sections by the heading map,
// every other paragraph becomes one paragraph of stored markup (finished
// HTML, so the records' content format is Html), and round-trip carrier
// paragraphs are taken out and their payloads attached to the innermost
// open node (the entity payload to the manuscript). Building the records
// into a manuscript is ManuscriptBuilder's, as for every importer.
class DocxImporter {
public:
    static HeadingMap defaultHeadingMap(); // 1 chapter, 2 scene, 3 section

    // Raises a LarkspanError whose message is for the author (a missing
    // file, one that is empty, not a Word document, damaged or refused).
    ParsedManuscript parseFile(const QString &path, const HeadingMap &headingMap = defaultHeadingMap()) const;
    // The walk over paragraphs already read (tests, fuzzing, a reader of bytes).
    static ParsedManuscript parseContent(const DocxContent &content, const HeadingMap &headingMap = defaultHeadingMap());
    static DocxCoreProperties coreProperties(const QString &path);
};

} // namespace larkspan

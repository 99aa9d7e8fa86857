#pragma once

#include "import/parsedmanuscript.h"

#include <QString>
#include <optional>

namespace larkspan {

// Reads a Markdown file, or a folder of them (one per chapter), into parsed
// records. Heading levels map to chapters, scenes and sections; round-trip
// carriers are cut out and their payloads attached to the node they stand in.
class MarkdownImporter {
public:
    static HeadingMap defaultFileMap();   // 1 chapter, 2 scene, 3 section
    static HeadingMap defaultFolderMap(); // 2 scene, 3 section

    // Raises FileSystemError for a file that cannot be read and InvalidValue
    // for one that is empty or not UTF-8, each in a sentence for the author.
    ParsedManuscript parseFile(const QString &path, const HeadingMap &headingMap = defaultFileMap()) const;
    ParsedManuscript parseFolder(const QString &folder, const HeadingMap &headingMap = defaultFolderMap()) const;
    // The text of one file, already decoded. `steps`, when given, receives
    // the number of characters the search for round-trip fences looked at.
    ParsedManuscript parseText(const QString &text, const HeadingMap &headingMap = defaultFileMap(),
                               qint64 *steps = nullptr) const;

    // The small Markdown subset the editor keeps: paragraphs, rules, bold
    // and italic; everything else is escaped text. `steps`, when given,
    // receives the number of characters the emphasis pairing looked at.
    static QString toHtml(const QString &text, qint64 *steps = nullptr);
    static QString titleFromFileName(const QString &fileName);
    // Leading decimal digits of a file name, or nothing.
    static std::optional<qulonglong> numericKey(const QString &fileName);
};

} // namespace larkspan

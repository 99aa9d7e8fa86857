#pragma once

#include <QList>
#include <QString>

namespace larkspan {

// One reference-list entry as a citation style lays it out. A CSL entry in
// HTML may hold display blocks (`<div class="csl-left-margin">[1]</div>
// <div class="csl-right-inline">…</div>`, "csl-block", "csl-indent"); no
// format may paste those into a paragraph, so each format asks here for its
// own form of the same layout.
class ReferenceEntryLayout {
public:
    struct Part {
        QString display; // "left-margin", "right-inline", "block", "indent"; empty for text between blocks
        QString html;    // what the block holds (its own blocks included)
    };

    // The entry's top-level pieces in order; an entry without display blocks
    // is one piece with no display.
    static QList<Part> parts(const QString &entryHtml);
    static bool hasDisplayBlocks(const QString &entryHtml);

    // Valid (X)HTML for EPUB and HTML: a plain entry as "<p>"; a margin and
    // its entry as spans in a "csl-entry" paragraph, set apart by a space;
    // an entry with blocks of its own as a "csl-entry" division.
    static QString xhtmlBlock(const QString &entryHtml);

    // Paragraph markup for the page formats (DOCX, PDF): the margin, then
    // `gap`, then the rest of the entry in one paragraph styled
    // `hangingStyle`; a block of the entry starts a paragraph of its own
    // (an indented one styled `indentStyle`). A plain entry is one "<p>".
    static QString paragraphs(const QString &entryHtml, const QString &gap, const QString &hangingStyle,
                              const QString &indentStyle);

    // The CSS rules for xhtmlBlock's classes.
    static QString stylesheetRules();
};

} // namespace larkspan

#pragma once

#include <QFont>
#include <QSet>
#include <QStringList>
#include <QString>
#include <utility>

class QTextDocument;

namespace larkspan {

// Conversions between stored content and what the content editor loads and
// gives back. Stateless.
class ContentMarkup {
public:
    // Content stored as plain text becomes paragraphs with zero margins
    // (leading blanks kept as no-break spaces); HTML passes unchanged.
    static QString ensureHtml(const QString &text);
    // `text` cut at blank lines into parts of at least `chunkChars`
    // characters (the last may be shorter); the parts joined by "\n\n" give
    // the text back.
    static QStringList splitAtBlankLines(const QString &text, qsizetype chunkChars);
    // Typewriter scrolling pads the body with pixel margins; they must never
    // reach the manuscript. Only the body tag is touched.
    static QString stripTypewriterMargins(const QString &htmlText);
    // The rich-text engine's own export of the markup, so every consumer
    // works on one canonical form. Empty stays empty.
    static QString normalizeMarkupHtml(const QString &html);
    // The same in a document whose body font is the editor's, so markup
    // that names no font keeps none when the editor loads it.
    static QString normalizeMarkupHtml(const QString &html, const QFont &bodyFont);
    // Image tokens become <img src="image:id"> when images are shown; the
    // lower-cased placement ids come back for resource registration.
    static std::pair<QString, QSet<QString>> prepareImagesInMarkup(const QString &markupHtml, bool showImages);
    // Any non-blank text or any image once laid out.
    static bool htmlHasVisibleContent(const QString &html);
    // The content to store for the editor's document: empty when its plain
    // text is blank, else its HTML without typewriter margins and with image
    // elements turned back into tokens.
    static QString contentToSave(const QString &editorHtml, const QString &editorPlainText);
    // The document's HTML before and after `position` (clamped to the text),
    // each without the empty paragraphs the cut leaves at its edges; a blank
    // half is empty.
    static std::pair<QString, QString> splitDocumentHtmlAt(const QTextDocument &document, int position);
};

} // namespace larkspan

#pragma once

#include "export/paragraphstyles.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>

namespace larkspan {

// How a paragraph style turns into formats, and how a paragraph's style is
// read back from the formats its markup kept: the style index itself lives
// only in the live document, so after a reload it is inferred.
class ParagraphStyleRules {
public:
    // The style the toolbar shows for a paragraph: its recorded index, else
    // what its block format and first fragment say (0 when nothing does).
    static int shownStyleIndex(const QTextBlock &block, double baseSize);
    // The style a paragraph is leaving when it has no recorded index: a
    // heading (2) when any non-blank fragment is larger than 1.05 times the
    // base size, else body (0).
    static int previousStyleIndex(const QTextBlock &block, double baseSize);
    // The recorded index of a paragraph, when it holds one.
    static std::optional<int> recordedStyleIndex(const QTextBlock &block);

    // The paragraph's format with the style's layout laid over it.
    static QTextBlockFormat blockFormatFor(int index, const QTextBlockFormat &base);
    // The characters' format of a style at this base size.
    static QTextCharFormat charFormatFor(int index, double baseSize);
    // Both the previous and the new style are body styles: only the
    // paragraph's layout changes.
    static bool isBodyToBody(int previous, int next);
};

} // namespace larkspan

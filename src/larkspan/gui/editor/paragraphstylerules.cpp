/*
 * Converts between paragraph style indices and Qt text formats, in both directions. Applying a
 * style lays its PARAGRAPH_SPECS entry over the block and character formats and stamps the index
 * on the block as a property. Reading a style back trusts that stamp first, then judges the
 * block's layout, and last the size and weight of its first fragment. No state is kept between
 * calls. The indices returned by the guesses are positions in PARAGRAPH_SPECS, so the order of
 * that table and the numbers here must change together.
 */
#include "gui/editor/paragraphstylerules.h"

#include <QTextFragment>
#include <cmath>

namespace larkspan {

std::optional<int> ParagraphStyleRules::recordedStyleIndex(const QTextBlock &block) {
    const QVariant value = block.blockFormat().property(BLOCK_STYLE_INDEX_PROPERTY);
    // The type is checked because toInt() on an invalid value gives 0, which would pass for a
    // recorded body style.
    if (!value.isValid() || value.typeId() != QMetaType::Int)
        return std::nullopt;
    const int index = value.toInt();
    // A stale or foreign index is treated as unrecorded, so callers can use the result to look up
    // PARAGRAPH_SPECS, whose at() throws when out of range.
    if (index < 0 || index >= int(PARAGRAPH_SPECS.size()))
        return std::nullopt;
    return index;
}

int ParagraphStyleRules::shownStyleIndex(const QTextBlock &block, double baseSize) {
    if (!block.isValid())
        return 0;
    if (const std::optional<int> recorded = recordedStyleIndex(block))
        return *recorded;
    const QTextBlockFormat format = block.blockFormat();
    const int level = format.headingLevel();
    // Heading levels 1 to 6 are styles 2 to 7, so a level 3 heading returns 4.
    if (level >= 1 && level <= 6)
        return level + 1;
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
        return 11;
    if (format.bottomMargin() >= 20)
        return 1;
    // The narrower test comes first: a left margin of 30 with an indent of -25 is style 10 here,
    // but would match the plain margin test below and come out as 8.
    if (format.leftMargin() >= 20 && format.textIndent() <= -20)
        return 10;
    if (format.textIndent() >= 20)
        return 9;
    if (format.leftMargin() >= 20)
        return 8;

    // An empty paragraph has no fragment to inspect, and a base size of zero cannot be divided by.
    const QTextBlock::iterator first = block.begin();
    if (first.atEnd() || baseSize <= 0)
        return 0;
    const QTextCharFormat chars = first.fragment().charFormat();
    // A run without a size of its own is at the body size: markup in the
    // editor's body font keeps no size for text at that size.
    const double size = chars.hasProperty(QTextFormat::FontPointSize) ? chars.fontPointSize() : baseSize;
    if (size <= 0)
        return 0;
    // The thresholds below run from large to small, so the first match wins. At a base of 12,
    // centred bold text of 24 points has ratio 2.0 and gives 2; the same text aligned left gives
    // 3.
    const double ratio = size / baseSize;
    const bool bold = chars.fontWeight() >= QFont::Bold;
    const bool italic = chars.fontItalic();
    const bool centred = (format.alignment() & Qt::AlignHCenter) != 0;
    if (centred && bold && ratio >= 2.5)
        return 1;
    if (centred && bold && ratio >= 1.85)
        return 2;
    if (bold && ratio >= 1.65)
        return 3;
    if (bold && ratio >= 1.4)
        return 4;
    if (bold && ratio >= 1.15)
        return 5;
    const bool baseSized = ratio >= 0.9 && ratio <= 1.1;
    if (bold && italic && baseSized)
        return 6;
    if (italic && !bold && baseSized)
        return 7;
    return 0;
}

int ParagraphStyleRules::previousStyleIndex(const QTextBlock &block, double baseSize) {
    if (baseSize <= 0)
        return 0;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // Blank fragments are passed over so that an oversized space alone does not make a
        // heading.
        if (!fragment.isValid() || fragment.text().trimmed().isEmpty())
            continue;
        // fontPointSize() is 0 for a fragment without a size of its own, which then counts as body
        // text. At a base of 12 the limit is 12.6, so 13 points is a heading.
        const double size = fragment.charFormat().fontPointSize();
        if (size > 0 && size > baseSize * 1.05)
            return 2;
    }
    return 0;
}

QTextBlockFormat ParagraphStyleRules::blockFormatFor(int index, const QTextBlockFormat &base) {
    const ParagraphSpec &spec = PARAGRAPH_SPECS.at(std::size_t(index));
    // Starting from the paragraph's own format keeps the properties that no style sets.
    QTextBlockFormat format = base;
    format.setProperty(BLOCK_STYLE_INDEX_PROPERTY, index);
    format.setHeadingLevel(spec.headingLevel);
    format.setAlignment(spec.alignment == ParagraphSpec::Align::Centre ? Qt::AlignCenter : Qt::AlignLeft);
    format.setLeftMargin(spec.leftMargin);
    format.setRightMargin(spec.rightMargin);
    format.setTopMargin(spec.topMargin);
    format.setBottomMargin(spec.bottomMargin);
    format.setTextIndent(spec.textIndent);
    // The base may still carry the colour of the style being left, so a style without a background
    // has to remove it.
    if (spec.background.isEmpty())
        format.clearBackground();
    else
        format.setBackground(QColor(QString(spec.background)));
    return format;
}

QTextCharFormat ParagraphStyleRules::charFormatFor(int index, double baseSize) {
    const ParagraphSpec &spec = PARAGRAPH_SPECS.at(std::size_t(index));
    // Starts blank, so merging the result changes only what is set here. Underline is set only
    // when the style has a say in it; otherwise the text keeps its own.
    QTextCharFormat format;
    format.setFontPointSize(baseSize * spec.sizeScale);
    format.setFontWeight(spec.weight == ParagraphSpec::Weight::Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(spec.italic);
    if (spec.underline)
        format.setFontUnderline(*spec.underline);
    return format;
}

bool ParagraphStyleRules::isBodyToBody(int previous, int next) {
    return bodyStyleIndices().contains(previous) && bodyStyleIndices().contains(next);
}

} // namespace larkspan

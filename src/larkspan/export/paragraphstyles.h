#pragma once

// The paragraph styles of the formatting toolbar. A style's position is its
// index, recorded in the paragraph, so the order is part of the file format.
// Header-only and free of widgets: the exporters read it too.

#include <QLatin1StringView>
#include <QSet>
#include <QStringList>
#include <QTextFormat>
#include <array>
#include <optional>

namespace larkspan {

struct ParagraphSpec {
    enum class Align { Left, Centre };
    enum class Weight { Normal, Bold };
    QLatin1StringView name;
    int headingLevel;
    Align alignment;
    double leftMargin;
    double rightMargin;
    double topMargin;
    double bottomMargin;
    double textIndent;
    // Empty for no background.
    QLatin1StringView background;
    double sizeScale;
    Weight weight;
    bool italic;
    // Empty leaves the text's underline as it is.
    std::optional<bool> underline;
};

// Headings stay sized bold paragraphs (level 0): the exporters promote them by size.
inline constexpr std::array<ParagraphSpec, 12> PARAGRAPH_SPECS = {{
    {QLatin1StringView("Paragraph"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.0,
     ParagraphSpec::Weight::Normal, false, false},
    {QLatin1StringView("Title"), 0, ParagraphSpec::Align::Centre, 0, 0, 12, 24, 0, {}, 3.0,
     ParagraphSpec::Weight::Bold, false, std::nullopt},
    {QLatin1StringView("Heading 1"), 0, ParagraphSpec::Align::Centre, 0, 0, 12, 12, 0, {}, 2.0,
     ParagraphSpec::Weight::Bold, false, std::nullopt},
    {QLatin1StringView("Heading 2"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.75,
     ParagraphSpec::Weight::Bold, false, std::nullopt},
    {QLatin1StringView("Heading 3"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.5,
     ParagraphSpec::Weight::Bold, false, std::nullopt},
    {QLatin1StringView("Heading 4"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.25,
     ParagraphSpec::Weight::Bold, false, std::nullopt},
    {QLatin1StringView("Heading 5"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.0,
     ParagraphSpec::Weight::Bold, true, std::nullopt},
    {QLatin1StringView("Heading 6"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 0, {}, 1.0,
     ParagraphSpec::Weight::Normal, true, std::nullopt},
    {QLatin1StringView("Quote"), 0, ParagraphSpec::Align::Left, 24, 24, 6, 6, 0, {}, 1.0,
     ParagraphSpec::Weight::Normal, false, false},
    {QLatin1StringView("First Line Indent"), 0, ParagraphSpec::Align::Left, 0, 0, 6, 6, 24, {}, 1.0,
     ParagraphSpec::Weight::Normal, false, false},
    {QLatin1StringView("Hanging Indent"), 0, ParagraphSpec::Align::Left, 24, 0, 6, 6, -24, {}, 1.0,
     ParagraphSpec::Weight::Normal, false, false},
    {QLatin1StringView("Author's Note"), 0, ParagraphSpec::Align::Left, 24, 24, 12, 12, 0,
     QLatin1StringView("#FFF3CD"), 1.0, ParagraphSpec::Weight::Normal, false, false},
}};

// What marks an author's note in stored markup; exporters leave such
// paragraphs out unless include_author_notes_in_derived is on.
inline constexpr QLatin1StringView AUTHOR_NOTE_BACKGROUND("#FFF3CD");

// The paragraph-format property holding a paragraph's style index.
inline constexpr int BLOCK_STYLE_INDEX_PROPERTY = QTextFormat::UserProperty + 100;

// Body styles: switching among them changes only the paragraph format and
// keeps the character formatting of the text.
inline const QSet<int> &bodyStyleIndices() {
    static const QSet<int> indices = {0, 8, 9, 10, 11};
    return indices;
}

// Title and the six headings put their text in title case.
inline constexpr bool styleUsesTitleCase(int index) { return index >= 1 && index <= 7; }

// Words kept lower case inside such a title (never first or last).
inline const QStringList &titleCaseSmallWords() {
    static const QStringList words = {
        QStringLiteral("a"),   QStringLiteral("an"),  QStringLiteral("as"),   QStringLiteral("at"),
        QStringLiteral("by"),  QStringLiteral("in"),  QStringLiteral("is"),   QStringLiteral("of"),
        QStringLiteral("on"),  QStringLiteral("or"),  QStringLiteral("so"),   QStringLiteral("to"),
        QStringLiteral("up"),  QStringLiteral("and"), QStringLiteral("but"),  QStringLiteral("for"),
        QStringLiteral("nor"), QStringLiteral("the"), QStringLiteral("via"),  QStringLiteral("yet"),
        QStringLiteral("with")};
    return words;
}

// Character properties carried from the resolved view into the stored markup
// when prose is typed there, in the order they are copied.
inline constexpr std::array<int, 11> CARRIED_CHAR_PROPS = {
    QTextFormat::FontWeight,        QTextFormat::FontItalic,      QTextFormat::FontUnderline,
    QTextFormat::TextUnderlineStyle, QTextFormat::FontStrikeOut,   QTextFormat::FontPointSize,
    QTextFormat::FontFamilies,      QTextFormat::FontFamily,      QTextFormat::ForegroundBrush,
    QTextFormat::BackgroundBrush,   QTextFormat::TextVerticalAlignment};

} // namespace larkspan

#pragma once

#include "gui/common/textchange.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QTextCharFormat;
class QTextDocument;

namespace larkspan {

// One protected run of the shown document: [start, end) in its character
// positions and the stored text behind it (a token, two tokens merged with
// the blanks between them, or an image token).
struct ChipSpan {
    int start = 0;
    int end = 0;
    QString token;
    int length() const { return end - start; }
    bool operator==(const ChipSpan &other) const = default;
};

// Pairs every chip of the resolved view with the token behind it, and maps
// positions between the shown document and the stored markup.
class ChipMap {
public:
    ChipMap() = default;
    explicit ChipMap(QList<ChipSpan> spans);

    // Chips are recognised by their background (either theme's); runs of
    // one paragraph separated by up to three blanks count as one, and
    // images are paired with their own tokens.
    static ChipMap build(const QTextDocument &shown, const QTextDocument *markup);
    static QList<ChipSpan> chipRuns(const QTextDocument &shown);
    // What the markup holds behind each chip, in document order: citation
    // and merge tokens, and text carrying the chip colour in the markup
    // itself (a stranded chip, standing for its own text); those within
    // three blanks of each other merged as the chips are.
    struct MarkupChip {
        QString text;
        bool stranded = false; // no token in it
    };
    static QList<MarkupChip> markupChips(const QTextDocument &markup);
    // The token texts among them.
    static QStringList markupTokenTexts(const QTextDocument &markup);
    // Tokens shown as raw text (image, citation and merge tokens), by start.
    static QList<ChipSpan> rawTokenSpans(const QString &plainText);
    // True when a character format's background is a chip background.
    static bool isChipBackground(const QString &colourName);
    static bool isChipFormat(const QTextCharFormat &format);

    const QList<ChipSpan> &spans() const { return m_spans; }
    bool isEmpty() const { return m_spans.isEmpty(); }
    qsizetype size() const { return m_spans.size(); }
    void clear() { m_spans.clear(); }

    int resolvedToMarkup(int resolvedPos) const;
    int markupToResolved(int markupPos) const;

    // The first span the change would damage: a removal overlapping it, or
    // a pure insertion strictly inside it. Touching a span is no damage.
    static std::optional<int> damagedIndex(const QList<ChipSpan> &spans, const TextChange &change);
    std::optional<int> damagedIndex(const TextChange &change) const { return damagedIndex(m_spans, change); }
    // Spans at or after the change's end move by its delta.
    static void shift(QList<ChipSpan> &spans, const TextChange &change);
    void shift(const TextChange &change) { shift(m_spans, change); }
    // The first span with start <= pos <= end, by index.
    std::optional<int> indexAt(int pos) const;
    bool endsAt(int pos) const;
    // A span within one character of the position.
    bool nextTo(int pos) const;

private:
    QList<ChipSpan> m_spans;
};

} // namespace larkspan

/*
 * Finds the coloured chips and pictures in a shown document, pairs each with the stored text
 * behind it, and converts character positions between the two. build() drives it: chipRuns() reads
 * runs from the shown document, markupChips() reads what the markup holds, and the two lists are
 * matched in document order. Both sides must therefore merge neighbours by the same blank rule, or
 * later pairs slip. The result is a span list sorted by start, which the position mapping relies
 * on. The static helpers for damage and shifting work on span lists while text is edited.
 */
#include "gui/common/chipmap.h"

#include "services/citations/citationoccurrences.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokensyntax.h"
#include "utils/imagetokens.h"
#include "utils/markupclipboard.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <algorithm>

namespace larkspan {

namespace {

// Empty text passes too, so runs that touch are merged just like runs with one to three blanks
// between them.
bool blanksOnly(QStringView text) {
    if (text.size() > 3)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

struct Found {
    qsizetype start;
    qsizetype end;
};

// Matches come back sorted by start only. Neighbours are not merged and overlaps are kept, so a
// caller that needs separate tokens has to sort that out itself.
QList<Found> tokenMatches(const QString &text, bool withImages) {
    QList<Found> found;
    auto collect = [&](const QRegularExpression &re) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            found.append({m.capturedStart(), m.capturedEnd()});
        }
    };
    if (withImages)
        collect(inlineImageTokenRe());
    // Citations by the one counting rule the panel and the rewriters use.
    for (const CitationTokenMatch &token : citationTokensInText(text))
        found.append({token.start, token.end});
    collect(mergeTokenRe());
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.start < b.start; });
    return found;
}

} // namespace

ChipMap::ChipMap(QList<ChipSpan> spans) : m_spans(std::move(spans)) {}

// The name is lower-cased before the lookup, so the entries of chipBackgrounds() have to be lower
// case to match.
bool ChipMap::isChipBackground(const QString &colourName) {
    return chipBackgrounds().contains(colourName.toLower());
}

// Text drawn on a chip colour, never a picture.
bool ChipMap::isChipFormat(const QTextCharFormat &format) {
    // An unset background is a brush of style NoBrush that still carries a valid colour, so the
    // style is tested as well as the colour.
    const QBrush background = format.background();
    return !format.isImageFormat() && background.style() != Qt::NoBrush && background.color().isValid() &&
           isChipBackground(background.color().name());
}

// Neighbouring chip fragments, split by some other format difference, first grow into one run; any
// other fragment ends it. A second pass then joins runs across short blanks: runs 5 to 8 and 10 to
// 14 with two blanks between become 5 to 14. Runs never cross a paragraph.
QList<ChipSpan> ChipMap::chipRuns(const QTextDocument &shown) {
    QList<ChipSpan> runs;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        QList<ChipSpan> blockRuns;
        std::optional<ChipSpan> current;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const bool chip = isChipFormat(fragment.charFormat());
            if (chip) {
                if (!current)
                    current = ChipSpan{fragment.position(), fragment.position() + fragment.length(), {}};
                else
                    current->end = fragment.position() + fragment.length();
            } else if (current) {
                blockRuns.append(*current);
                current.reset();
            }
        }
        if (current)
            blockRuns.append(*current);
        // Adjacent tokens are merged on the markup side alike.
        const QString text = block.text();
        QList<ChipSpan> merged;
        for (const ChipSpan &run : blockRuns) {
            // Span positions count from the document's start while the text is the block's own,
            // hence the subtraction of the block position.
            if (!merged.isEmpty() &&
                blanksOnly(QStringView(text).mid(merged.last().end - block.position(), run.start - merged.last().end))) {
                merged.last().end = run.end;
                continue;
            }
            merged.append(run);
        }
        runs += merged;
    }
    return runs;
}

// Per paragraph, coloured stretches are gathered first and tokens after them, then both are walked
// in order of start and merged. A merged chip stays stranded only while every part of it is plain
// coloured text; one token in it makes it a token chip.
QList<ChipMap::MarkupChip> ChipMap::markupChips(const QTextDocument &markup) {
    QList<MarkupChip> chips;
    for (QTextBlock block = markup.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // Text that carries the chip colour in the markup itself has no
        // token behind it; it is shown as a chip all the same.
        QList<Found> found;
        const int blockStart = block.position();
        std::optional<Found> colour;
        // Fragment starts relative to the block. A token from 4 to 12 is dropped if a fragment
        // starts at 8, but not if one starts at 4 or 12.
        QList<qsizetype> formatChanges;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            formatChanges.append(fragment.position() - blockStart);
            if (isChipFormat(fragment.charFormat())) {
                const qsizetype start = fragment.position() - blockStart;
                const qsizetype end = start + fragment.length();
                if (colour && colour->end == start)
                    colour->end = end;
                else {
                    if (colour)
                        found.append(*colour);
                    colour = Found{start, end};
                }
            }
        }
        if (colour)
            found.append(*colour);
        // Entries below this index are coloured stretches, the rest tokens; the flags set further
        // down depend on that order of appending.
        const qsizetype strandedCount = found.size();
        // A token cut by a change of format is stored with a tag inside it,
        // so the view shows it as prose: it stands behind no chip.
        if (text.contains(QLatin1String("<<")) || text.contains(QLatin1String("[[")))
            for (const Found &match : tokenMatches(text, false))
                if (std::none_of(formatChanges.begin(), formatChanges.end(),
                                 [&](qsizetype at) { return match.start < at && at < match.end; }))
                    found.append(match);
        if (found.isEmpty())
            continue;
        QList<bool> stranded(found.size(), false);
        for (qsizetype i = 0; i < strandedCount; ++i)
            stranded[i] = true;
        // Indexes are sorted instead of the entries, so the stranded flags still line up. With
        // equal starts the coloured stretch comes first.
        QList<qsizetype> order(found.size());
        for (qsizetype i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return found.at(a).start < found.at(b).start; });
        // Merged within three blanks, as the shown runs are. A token
        // overlapping the one before is dropped; chip colour overlapping a
        // token joins it.
        qsizetype lastEnd = -1;
        qsizetype mergedStart = -1;
        bool lastHasColour = false;
        for (const qsizetype index : order) {
            const Found &match = found.at(index);
            const bool overlaps = lastEnd >= 0 && match.start < lastEnd;
            if (overlaps && !stranded.at(index) && !lastHasColour)
                continue;
            if (overlaps || (lastEnd >= 0 && blanksOnly(QStringView(text).mid(lastEnd, match.start - lastEnd)))) {
                // The maximum matters when a token lies inside a coloured stretch: colour 0 to 12
                // and token 3 to 9 must still end at 12.
                lastEnd = std::max(lastEnd, match.end);
                // Cut again from the paragraph, so the blanks between the parts stay in the chip's
                // text.
                chips.last().text = text.mid(mergedStart, lastEnd - mergedStart);
                chips.last().stranded = chips.last().stranded && stranded.at(index);
                lastHasColour = lastHasColour || stranded.at(index);
                continue;
            }
            mergedStart = match.start;
            lastEnd = match.end;
            lastHasColour = stranded.at(index);
            chips.append({text.mid(match.start, match.end - match.start), stranded.at(index)});
        }
    }
    return chips;
}

// A chip that mixes a token with coloured text counts here, with its whole merged text.
QStringList ChipMap::markupTokenTexts(const QTextDocument &markup) {
    QStringList texts;
    for (const MarkupChip &chip : markupChips(markup))
        if (!chip.stranded)
            texts.append(chip.text);
    return texts;
}

// Without markup every chip run gets an empty token; pictures still get theirs, since it is
// derived from the image name.
ChipMap ChipMap::build(const QTextDocument &shown, const QTextDocument *markup) {
    QList<ChipSpan> spans = chipRuns(shown);
    const QList<MarkupChip> behind = markup ? markupChips(*markup) : QList<MarkupChip>();
    // Each run pairs with what it stands for: a token, or a stranded chip's
    // own text, which pairs only with a run showing that same text. So a
    // stranded chip before a live one never takes the live chip's token.
    qsizetype next = 0;
    for (ChipSpan &span : spans) {
        if (next < behind.size() && behind.at(next).stranded) {
            const QTextBlock block = shown.findBlock(span.start);
            const QString shownText = block.text().mid(span.start - block.position(), span.length());
            // With a stranded "x" and then a token behind, a run showing "x" takes "x" and the
            // next run the token. If no run shows "x", it is skipped and the first run takes the
            // token.
            while (next < behind.size() && behind.at(next).stranded && behind.at(next).text != shownText)
                ++next;
        }
        // Once the markup chips run out, the remaining runs get an empty token, which the mapping
        // counts as zero characters.
        span.token = next < behind.size() ? behind.at(next++).text : QString();
    }
    const QString prefix = IMAGE_URL_SCHEME + QLatin1Char(':');
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            if (!name.startsWith(prefix))
                continue;
            // One fragment may hold several pictures of the same placement.
            for (int i = 0; i < fragment.length(); ++i)
                spans.append({fragment.position() + i, fragment.position() + i + 1, tokenFor(name.mid(prefix.size()))});
        }
    // Pictures were appended after all the chips, and both mapping methods stop at the first span
    // past the position, so the order must be restored.
    std::stable_sort(spans.begin(), spans.end(), [](const ChipSpan &a, const ChipSpan &b) { return a.start < b.start; });
    return ChipMap(std::move(spans));
}

// The text is shown raw here, so each span's token is exactly the text it covers and has the same
// length.
QList<ChipSpan> ChipMap::rawTokenSpans(const QString &plainText) {
    QList<ChipSpan> spans;
    if (plainText.isEmpty())
        return spans;
    for (const Found &match : tokenMatches(plainText, true))
        spans.append({int(match.start), int(match.end), plainText.mid(match.start, match.end - match.start)});
    return spans;
}

// Each span ending at or before the position adds the difference between token and chip length.
// With a chip from 5 to 8 and a token of 10 characters, 8 becomes 15, while 5 and 6 stay as they
// are.
int ChipMap::resolvedToMarkup(int resolvedPos) const {
    int markup = resolvedPos;
    for (const ChipSpan &span : m_spans) {
        if (span.end > resolvedPos)
            break;
        markup += int(span.token.size()) - span.length();
    }
    return markup;
}

// The reverse walk keeps the running difference. For that same chip the token covers 5 to 15 in
// the markup: 15 gives 8, and anything inside, such as 10, falls back to the chip's start, 5.
int ChipMap::markupToResolved(int markupPos) const {
    int offset = 0;
    for (const ChipSpan &span : m_spans) {
        const int markupStart = span.start + offset;
        const int markupEnd = markupStart + int(span.token.size());
        if (markupPos <= markupStart)
            break;
        if (markupPos < markupEnd)
            return span.start;
        offset += int(span.token.size()) - span.length();
    }
    return markupPos - offset;
}

std::optional<int> ChipMap::damagedIndex(const QList<ChipSpan> &spans, const TextChange &change) {
    const int changeEnd = change.removedEnd();
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const ChipSpan &span = spans.at(i);
        // For a span from 5 to 8, removing 3 to 5 only touches it, while removing 3 to 6 damages
        // it. A replacement is judged by what it removes.
        if (change.removed > 0 && change.position < span.end && changeEnd > span.start)
            return int(i);
        if (change.added > 0 && change.removed == 0 && span.start < change.position && change.position < span.end)
            return int(i);
    }
    return std::nullopt;
}

// Two characters inserted at 5 move a span from 5 to 8 to 7 to 10. A span the change cuts into is
// left as it is, so damagedIndex() has to be asked before shifting.
void ChipMap::shift(QList<ChipSpan> &spans, const TextChange &change) {
    const int delta = change.delta();
    if (delta == 0)
        return;
    const int changeEnd = change.removedEnd();
    for (ChipSpan &span : spans)
        if (span.start >= changeEnd) {
            span.start += delta;
            span.end += delta;
        }
}

// Both ends count, so where two pictures touch, the position between them gives the earlier one.
std::optional<int> ChipMap::indexAt(int pos) const {
    for (qsizetype i = 0; i < m_spans.size(); ++i)
        if (m_spans.at(i).start <= pos && pos <= m_spans.at(i).end)
            return int(i);
    return std::nullopt;
}

bool ChipMap::endsAt(int pos) const {
    return std::any_of(m_spans.begin(), m_spans.end(), [pos](const ChipSpan &span) { return span.end == pos; });
}

// For a span from 5 to 8 this holds from 4 to 9.
bool ChipMap::nextTo(int pos) const {
    return std::any_of(m_spans.begin(), m_spans.end(),
                       [pos](const ChipSpan &span) { return span.start - 1 <= pos && pos <= span.end + 1; });
}

} // namespace larkspan

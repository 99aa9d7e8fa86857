/*
 * Ties stored span annotations to the text on screen and makes anchors for new ones. A refresh
 * reads the open node's spans, repairs quotes and offsets that no longer fit, then hands the
 * resulting ranges to the edit tracker's lookup and to the highlight layer, so edits and caret
 * hits work on what was painted. A selection made in the markup view is first translated through a
 * rendered copy of the text, because stored offsets count resolved characters.
 */
#include "gui/editor/spanannotationcommands.h"

#include "gui/common/annotationcards.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/chipmap.h"
#include "gui/common/contentmarkup.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedrenderer.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "utils/errorlog.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace larkspan {

namespace {

const QColor SPAN_COLOUR(200, 162, 232, 110);
constexpr int REANCHOR_WINDOW = 500;

// A markup position inside a token maps to the chip's start; the end of a
// selection that stops inside a token takes the whole chip.
int markupEndToResolved(const ChipMap &chips, int markupEnd) {
    // offset is how much longer the markup has been than the resolved text so far. With a chip at
    // 5 to 8 whose token is 10 characters long, the token fills 5 to 15: an end at 12 gives 8, the
    // chip's end, and an end at 20 gives 20 - 7 = 13.
    int offset = 0;
    for (const ChipSpan &span : chips.spans()) {
        const int markupStart = span.start + offset;
        const int markupStop = markupStart + int(span.token.size());
        if (markupEnd <= markupStart)
            break;
        if (markupEnd < markupStop)
            return span.end;
        offset += int(span.token.size()) - span.length();
    }
    return markupEnd - offset;
}

} // namespace

// The context holds references, so the objects behind them must outlive this one.
SpanAnnotationCommands::SpanAnnotationCommands(Context context) : m(std::move(context)) {}

QString SpanAnnotationCommands::unmangleAnchorQuote(const QString &quote) {
    // A mangled quote has an odd length with a line feed at every even index, so two characters
    // are stored as five. A quote without that pattern comes back untouched.
    const qsizetype n = quote.size();
    if (n < 3 || n % 2 == 0)
        return quote;
    for (qsizetype i = 0; i < n; i += 2)
        if (quote.at(i) != QLatin1Char('\n'))
            return quote;
    QString repaired;
    repaired.reserve(n / 2);
    for (qsizetype i = 1; i < n; i += 2)
        repaired.append(quote.at(i));
    return repaired;
}

QString SpanAnnotationCommands::plainTextBetween(const QTextDocument &document, int start, int end) {
    // characterCount counts the closing paragraph separator, so the last position a cursor can
    // take is one less. A range outside the text gives an empty string, not a clipped one.
    const int last = document.characterCount() - 1;
    if (start < 0 || end < start || end > last)
        return {};
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

std::optional<std::pair<int, int>> SpanAnnotationCommands::findQuote(const QString &text, int storedStart,
                                                                     int storedEnd, const QString &quote) {
    if (quote.isEmpty() || text.isEmpty())
        return std::nullopt;
    // A stored range of 1000 to 1010 is searched from 500 to 1510, and a hit must end inside that
    // window. The first hit there wins, not the one nearest the stored start; the body returns at
    // once, so the loop never steps on.
    const int windowStart = std::max(0, storedStart - REANCHOR_WINDOW);
    const int windowEnd = std::min(int(text.size()), storedEnd + REANCHOR_WINDOW);
    for (qsizetype at = text.indexOf(quote, windowStart); at >= 0 && at + quote.size() <= windowEnd;
         at = text.indexOf(quote, at + 1))
        return std::pair{int(at), int(at + quote.size())};
    const qsizetype anywhere = text.indexOf(quote);
    if (anywhere < 0)
        return std::nullopt;
    return std::pair{int(anywhere), int(anywhere + quote.size())};
}

std::optional<SpanAnnotationCommands::SelectionAnchor>
SpanAnnotationCommands::anchorForSelection(const QTextCursor &cursor) const {
    if (!cursor.hasSelection())
        return std::nullopt;
    QString quote = cursor.selectedText();
    quote.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    SelectionAnchor anchor{cursor.selectionStart(), cursor.selectionEnd(), quote};
    // In the resolved view, or in a read-only editor, cursor positions are used as they are. The
    // steps below that yield nothing fall back to this same untranslated anchor.
    if (m.resolved.inResolvedView() || m.contentEdit.isReadOnly())
        return anchor;
    // The markup view shows tokens as their markup; the anchor is meant for
    // the resolved view, where each token is one chip of its value.
    const std::optional<NodeRef> node = m.selection.node();
    const QTextDocument &shown = *m.contentEdit.document();
    const QString markup = ContentMarkup::normalizeMarkupHtml(
        ContentMarkup::contentToSave(m.contentEdit.toHtml(), m.contentEdit.toPlainText()),
        m.contentEdit.document()->defaultFont());
    if (markup.isEmpty())
        return anchor;
    const QString resolvedHtml = ResolvedRenderer::render(
        ContentMarkup::prepareImagesInMarkup(markup, true).first,
        ResolvedRenderer::Sources{m.db, &m.settings, m.manuscript.id().value_or(QString()),
                                  node ? node->nodeId : QString()},
        isDarkTheme());
    if (resolvedHtml.isEmpty())
        return anchor;
    QTextDocument resolvedDoc;
    resolvedDoc.setDefaultFont(shown.defaultFont());
    resolvedDoc.setHtml(ContentMarkup::ensureHtml(resolvedHtml));
    const ChipMap chips = ChipMap::build(resolvedDoc, &shown);
    if (chips.isEmpty())
        return anchor;
    const int start = chips.markupToResolved(anchor.start);
    const int end = markupEndToResolved(chips, anchor.end);
    if (end <= start)
        return anchor;
    // The quote is read from the rendered copy, not from the selection, so that it matches the
    // resolved text refreshHighlights later compares it with.
    return SelectionAnchor{start, end, plainTextBetween(resolvedDoc, start, end)};
}

std::optional<std::pair<int, int>> SpanAnnotationCommands::reanchorSpan(const QTextDocument &document,
                                                                        const QString &id, int storedStart,
                                                                        int storedEnd, const QString &quote) {
    if (quote.isEmpty() || document.isEmpty())
        return std::nullopt;
    QString text = document.toPlainText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return reanchorSpan(text, id, storedStart, storedEnd, quote);
}

std::optional<std::pair<int, int>> SpanAnnotationCommands::reanchorSpan(const QString &documentText,
                                                                        const QString &id, int storedStart,
                                                                        int storedEnd, const QString &quote) {
    const auto found = findQuote(documentText, storedStart, storedEnd, quote);
    if (!found)
        return std::nullopt;
    // The found range is returned even when there is no service or storing fails, so painting does
    // not depend on the write.
    if (found->first != storedStart || found->second != storedEnd) {
        // Stored at once, so the next load reads a clean anchor.
        if (AnnotationService *service = m.cards.service()) {
            try {
                service->updateAnchor(id, found->first, found->second);
            } catch (const std::exception &error) {
                ignoreError(error, "a moved span is painted where it was found and stored again at the next load");
            }
        }
    }
    return found;
}

void SpanAnnotationCommands::pushLayer(QList<QTextEdit::ExtraSelection> layer) {
    m.overlays.spanAnnotations = std::move(layer);
    m.overlays.apply(m.contentEdit);
}

void SpanAnnotationCommands::refreshHighlights() {
    // Emptied first, so that the early returns below leave no old anchors for edits to move or for
    // the caret to hit.
    m.anchors.setLookup({});
    bool enabled = true;
    enabled = m.settings.valueOr(QStringLiteral("span_annotation_highlight_enabled"), true);
    AnnotationService *service = m.cards.service();
    const std::optional<NodeRef> node = m.selection.node();
    // Offsets are resolved-view positions, so the markup view paints nothing.
    if (!service || !node || !m.manuscript.isOpen() || !m.resolved.inResolvedView() || !enabled) {
        pushLayer({});
        return;
    }
    QList<AnnotationRecord> spans;
    try {
        spans = service->listSpanAnnotations(*node, false, true);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node's span annotations"), error);
        spans.clear();
    }
    if (spans.isEmpty()) {
        pushLayer({});
        return;
    }
    QTextDocument &document = *m.contentEdit.document();
    // Includes the closing paragraph separator: a document holding three letters has length 4 and
    // 3 as its last cursor position. An end of 4 therefore passes the range test below and is
    // clamped to 3 when painted.
    const int length = document.characterCount();
    // Read once for every span that has to be found again.
    std::optional<QString> text;
    auto refind = [&](int start, int end, const QString &id, const QString &quote) {
        if (quote.isEmpty() || document.isEmpty())
            return std::optional<std::pair<int, int>>();
        if (!text) {
            text = document.toPlainText();
            text->replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        }
        return reanchorSpan(*text, id, start, end, quote);
    };
    bool repaired = false;
    QList<QTextEdit::ExtraSelection> layer;
    QList<SpanAnnotationAnchors::Anchor> lookup;
    QTextCharFormat format;
    format.setBackground(SPAN_COLOUR);
    for (const AnnotationRecord &span : spans) {
        const QString stored = span.anchorQuote.value_or(QString());
        const QString quote = unmangleAnchorQuote(stored);
        // The quote is repaired before the offsets are looked at, since the searches below need
        // the plain form. If storing it fails, the repaired form still serves this pass.
        if (quote != stored) {
            try {
                service->updateAnchorQuote(span.id, quote);
                repaired = true;
            } catch (const std::exception &error) {
                ignoreError(error, "a mangled anchor quote is repaired again at the next load");
            }
        }
        std::optional<std::pair<int, int>> range;
        if (!span.anchorStart || !span.anchorEnd) {
            if (quote.isEmpty())
                continue;
            // Without offsets the search runs as if the span stood at 0 to 0, which tries the
            // first 500 characters before the whole text. A hit ends past 0, so reanchorSpan sees
            // it as moved and asks the service to store it.
            range = refind(0, 0, span.id, quote);
            if (!range)
                continue;
            repaired = true;
        } else {
            const int start = int(*span.anchorStart);
            const int end = int(*span.anchorEnd);
            // A negative, empty or overlong range can be rescued only by its quote. If that is not
            // found, the span is left out of both the painting and the lookup, so later edits do
            // not move it.
            if (start < 0 || end <= start || end > length) {
                range = refind(start, end, span.id, quote);
                if (!range)
                    continue;
            } else {
                range = std::pair{start, end};
                // The offsets fit the document, but the text there may have changed. A search that
                // finds nothing keeps the stored range, so a span whose words were edited stays
                // painted in its place.
                if (!quote.isEmpty() && quote != plainTextBetween(document, start, end))
                    if (const auto found = refind(start, end, span.id, quote))
                        range = found;
            }
        }
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(&document);
        selection.cursor.setPosition(std::min(range->first, length - 1));
        selection.cursor.setPosition(std::min(range->second, length - 1), QTextCursor::KeepAnchor);
        selection.format = format;
        layer.append(selection);
        // The lookup keeps the unclamped range, as this is what later edits shift and write back.
        lookup.append({span.id, range->first, range->second});
    }
    m.anchors.setLookup(lookup);
    pushLayer(layer);
    if (repaired) {
        try {
            m.cards.reloadCards();
        } catch (const std::exception &error) {
            // The cards catch up with the next load.
            showWindowStatusError(&m.contentEdit, QStringLiteral("The annotation cards could not be refreshed"), error);
        }
    }
}

bool SpanAnnotationCommands::maybeJumpToSpanAnnotation(int position) {
    for (const SpanAnnotationAnchors::Anchor &anchor : m.anchors.lookup()) {
        // The end is exclusive: with a span from 10 to 15, positions 10 and 14 hit and 15 does
        // not. Where spans overlap, the first in the lookup wins. A panel that fails still counts
        // as a hit.
        if (anchor.start <= position && position < anchor.end) {
            try {
                m.cards.showCard(anchor.id);
            } catch (const std::exception &error) {
                // The caret still stands in the span.
                showWindowStatusError(&m.contentEdit, QStringLiteral("The annotations panel could not show the span"),
                                      error);
            }
            return true;
        }
    }
    return false;
}

} // namespace larkspan

/*
 * Shows a node's stored markup with its tokens resolved and carries edits of that view back into
 * the markup. Rendering fills the editor from m_markupHtml and builds the chip map, which converts
 * positions between view and markup. A change to the document is checked against the chips,
 * repeated in m_markupDoc at the converted position and saved. The snapshot, the markup document,
 * the chips and m_lastDocPlainText have to describe the same state, so where they disagree the
 * view is rendered again. Rendering raises updatingUi, which keeps the change handler out.
 */
#include "gui/editor/resolvedviewcontroller.h"

#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/contentmarkup.h"
#include "gui/editor/contentsaver.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedrenderer.h"
#include "gui/editor/tokenstylecycle.h"
#include "services/entities/mergetokensyntax.h"
#include "services/images/inlineimages.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace larkspan {

namespace {

// The shown text with one character per document position (paragraph
// breaks as U+2029, images as U+FFFC), without the closing separator.
QString shownText(const QTextDocument &document) {
    QString text = document.toRawText();
    // characterCount() includes the closing separator: a document holding "ab" reports 3, so the
    // length is 2, and an empty document reports 1 and gives an empty string.
    const int length = document.characterCount() - 1;
    if (text.size() > length)
        text.truncate(std::max(0, length));
    return text;
}

// Maps both kinds of break to a newline, so that view and markup may differ in the kind of break
// without being reported as drift.
QChar comparable(QChar c) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
        return QLatin1Char('\n');
    return c;
}

QString comparable(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        c = comparable(c);
    return out;
}

// A text as a quoted literal with control characters escaped, for the log.
QString quoted(const QString &text) {
    QString out = QStringLiteral("'");
    for (QChar c : text) {
        if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\''))
            out += QStringLiteral("\\'");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

// Holds a flag true for a scope. It puts back the earlier value instead of false, so a nested
// guard does not release the outer one, and the destructor also runs when an exception leaves the
// scope.
struct GuardFlag {
    bool &flag;
    bool previous;
    explicit GuardFlag(bool &f) : flag(f), previous(f) { flag = true; }
    ~GuardFlag() { flag = previous; }
};

// An empty text counts as blank too, since all_of over nothing is true.
bool blankText(const QString &text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

// The context is copied, but it refers to the editor instead of owning one, so the editor must
// outlive this object.
ResolvedViewController::ResolvedViewController(ResolvedViewContext context, QObject *parent)
    : QObject(parent), m(context) {}

ResolvedViewController::~ResolvedViewController() = default;

// ---------------------------------------------------------------- loading

void ResolvedViewController::beginLoad() {
    // Drops the markup and chips of the node shown before and decides in m_resolveMergeInView
    // whether the next one is resolved; showResolved reads that decision. Clearing
    // m_restoringTokens also cancels a token restore still waiting in the event loop, because
    // doTokenRestore tests the flag first.
    m_restoringTokens = false;
    m_inResolvedView = false;
    m_chips.clear();
    m_rawSpans.clear();
    m_markupHtml.clear();
    m_markupDoc.clear();
    bool resolved = false;
    if (m.manuscript.isOpen()) {
        // The setting says whether tokens are shown, hence the negation. The fallback of true
        // leaves them visible.
        resolved = !m.settings.valueOr(QStringLiteral("show_merge_tokens"), true);
    }
    // An active typewriter scroll overrules the setting.
    if (hooks.typewriterScrollActive && hooks.typewriterScrollActive())
        resolved = false;
    m_resolveMergeInView = resolved;
}

// Replaces the string and the parsed document together. The string feeds rendering and the scratch
// copies, while the document is the one that the chip map's markup offsets count in, so loading
// one without the other would send edits to wrong places.
void ResolvedViewController::loadMarkup(const QString &normalisedMarkup) {
    m_markupHtml = normalisedMarkup;
    // The markup document writes the same body font as the editor's would.
    m_markupDoc.setDefaultFont(m.contentEdit.document()->defaultFont());
    m_markupDoc.setHtml(normalisedMarkup);
}

// While this is true, tokens that stay readable in the shown text are found by rawTokenSpans and
// guarded through m_rawSpans, next to the chips.
bool ResolvedViewController::tokensShownAsText() const { return hooks.focusModeActive && hooks.focusModeActive(); }

// Renders m_markupHtml and replaces the editor's text with the result. It returns false when the
// result would show nothing, and then the editor, the chips and the recorded text are untouched,
// so a caller can stay with what is on screen. Caret and scroll position are left to the callers.
bool ResolvedViewController::renderIntoEditor() {
    const std::optional<NodeRef> node = m.selection.node();
    const auto [prepared, placements] = ContentMarkup::prepareImagesInMarkup(m_markupHtml, !tokensShownAsText());
    const QString resolved = ResolvedRenderer::render(
        prepared,
        ResolvedRenderer::Sources{m.db, &m.settings, m.manuscript.id().value_or(QString()),
                                  node ? node->nodeId : QString()},
        isDarkTheme());
    if (ResolvedRenderer::showsNothing(resolved))
        return false;
    // Keeps onContentsChange from taking the new text, or the image alignment after it, for edits
    // by the author.
    GuardFlag guard(m.updatingUi);
    m_chips.clear();
    QTextDocument *document = m.contentEdit.document();
    // Resources outlive setHtml: registered first, the pictures are laid out
    // at their size in the one layout pass the new text gets.
    bool pictures = false;
    if (!placements.isEmpty()) {
        try {
            registerImageResources(document, m.images, placements);
            pictures = true;
        } catch (const std::exception &error) {
            // The images stay blank; the text is what matters here.
            showStatusError(m.statusBar, QStringLiteral("The pictures could not be loaded"), error);
        }
    }
    m.contentEdit.setHtml(ContentMarkup::ensureHtml(resolved));
    if (pictures) {
        try {
            applyInlineImageVerticalAlignments(document, m.images, placements);
        } catch (const std::exception &error) {
            // The images keep the baseline.
            showStatusError(m.statusBar, QStringLiteral("The pictures could not be aligned"), error);
        }
    }
    // Needs the new text in the editor and an m_markupDoc that already holds the same markup,
    // which is why loadMarkup runs before a render.
    m_chips = ChipMap::build(*m.contentEdit.document(), &m_markupDoc);
    m_lastDocPlainText = shownText(*m.contentEdit.document());
    m_rawSpans = tokensShownAsText() ? ChipMap::rawTokenSpans(m_lastDocPlainText) : QList<ChipSpan>();
    // Tells an onContentsChange that is still running that the text was rebuilt underneath it.
    ++m_shownGeneration;
    return true;
}

// True means that the editor now holds the resolved text. On false the editor's text is unchanged
// and the snapshot is empty, which makes the methods that write through the markup return early.
bool ResolvedViewController::showResolved(const QString &normalisedMarkup) {
    if (!m_resolveMergeInView || normalisedMarkup.isEmpty()) {
        m_markupHtml.clear();
        return false;
    }
    loadMarkup(normalisedMarkup);
    if (!renderIntoEditor()) {
        m_markupHtml.clear();
        m_markupDoc.clear();
        return false;
    }
    m_inResolvedView = true;
    // Underlines mark tokens that can be read as text, so in the resolved view they are wanted
    // just in focus mode, and there only when the node can be edited.
    if (hooks.tokenUnderlines)
        hooks.tokenUnderlines(tokensShownAsText() && !m.contentEdit.isReadOnly());
    return true;
}

// Records the loaded text as the baseline that the next change is compared with. In the resolved
// view outside focus mode the chips alone guard the tokens, so no raw spans are kept; in the other
// editable cases the tokens are searched for in the text itself.
void ResolvedViewController::finishLoad(bool editable) {
    ++m_shownGeneration;
    if (!editable) {
        // A whole book's derived prose is never read here.
        m_lastDocPlainText.clear();
        m_rawSpans.clear();
        return;
    }
    m_lastDocPlainText = shownText(*m.contentEdit.document());
    m_rawSpans = m_inResolvedView && !tokensShownAsText() ? QList<ChipSpan>()
                                                           : ChipMap::rawTokenSpans(m_lastDocPlainText);
}

// Leaves the editor's text and m_resolveMergeInView as they are; beginLoad sets that flag anew for
// the next node.
void ResolvedViewController::reset() {
    m_inResolvedView = false;
    m_restoringTokens = false;
    m_markupHtml.clear();
    m_markupDoc.clear();
    m_chips.clear();
    m_rawSpans.clear();
    m_lastDocPlainText.clear();
}

// ---------------------------------------------------------------- switching

void ResolvedViewController::applyTokensState(bool showText) {
    const std::optional<NodeRef> node = m.selection.node();
    // A read-only view has no edit position worth converting, so the node is loaded again and just
    // the scroll position is carried over.
    if (m.contentEdit.isReadOnly()) {
        if (!node || !hooks.loadNode)
            return;
        const int scroll = m.contentEdit.verticalScrollBar()->value();
        try {
            hooks.loadNode(m.query.getNodeDetails(*node));
        } catch (const std::exception &error) {
            logError(QStringLiteral("Reading the node for the resolved view"), error);
            return;
        }
        restoreScrollLater(scroll);
        return;
    }
    if (!showText) {
        // When the markup is on screen already, only its underlines need to be switched on.
        if (m_inResolvedView)
            exitResolvedView();
        else if (hooks.tokenUnderlines)
            hooks.tokenUnderlines(true);
        return;
    }
    if (m_inResolvedView && m_resolveMergeInView)
        return;
    enterResolvedView();
}

// Switches an editable node from its markup to the resolved text: the stored content is read,
// normalised and rendered, and the caret is converted from its markup position. If the render is
// refused, both view flags go back to false and the markup stays in the editor.
void ResolvedViewController::enterResolvedView() {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m.manuscript.isOpen() || !node)
        return;
    // Read before the render, while the caret still counts in the markup; afterwards the editor's
    // positions are those of the resolved text.
    const int markupPos = m.contentEdit.textCursor().position();
    QString markup;
    try {
        const NodeDetails details = m.query.getNodeDetails(*node);
        markup = ContentMarkup::normalizeMarkupHtml(ContentMarkup::ensureHtml(details.content.value_or(QString())),
                                                    m.contentEdit.document()->defaultFont());
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node for the resolved view"), error);
        markup.clear();
    }
    // Covers a failed read as well as stored content that normalises to nothing; the text now in
    // the editor stands in for both.
    if (markup.isEmpty())
        markup = ContentMarkup::normalizeMarkupHtml(ContentMarkup::contentToSave(
            m.contentEdit.toHtml(), m.contentEdit.toPlainText()), m.contentEdit.document()->defaultFont());
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    // Has to be set first, because showResolved refuses to render while it is false.
    m_resolveMergeInView = true;
    if (!showResolved(markup)) {
        m_inResolvedView = false;
        m_resolveMergeInView = false;
        if (hooks.tokenUnderlines && !m.contentEdit.isReadOnly())
            hooks.tokenUnderlines(true);
        return;
    }
    // The editor now holds resolved text, so the saver is given the markup as the last saved
    // content and not what is on screen.
    m.saver.setLastSavedContent(m_markupHtml);
    placeCaret(m_chips.markupToResolved(markupPos));
    restoreScrollLater(scroll);
    if (hooks.viewRebuilt)
        hooks.viewRebuilt();
}

// Returns to the markup by loading the node again. Nothing is saved here, since an accepted edit
// was written when it was made. The caret has to be converted first, because the conversion needs
// the chips that are cleared next.
void ResolvedViewController::exitResolvedView() {
    const int markupPos = m_chips.resolvedToMarkup(m.contentEdit.textCursor().position());
    m_inResolvedView = false;
    m_chips.clear();
    m_markupHtml.clear();
    m_markupDoc.clear();
    m.saver.setLastSavedContent(QString());
    const std::optional<NodeRef> node = m.selection.node();
    if (!node || !hooks.loadNode)
        return;
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    try {
        hooks.loadNode(m.query.getNodeDetails(*node));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the node for the resolved view"), error);
        return;
    }
    placeCaret(markupPos);
    restoreScrollLater(scroll);
    if (hooks.viewRebuilt)
        hooks.viewRebuilt();
}

// Renders the snapshot again and so discards whatever the editor holds beyond it. The caret is not
// placed here; a caller that cares about it does so afterwards, once the new chips exist.
void ResolvedViewController::refreshFromMarkup() {
    if (!m_inResolvedView || m_markupHtml.isEmpty())
        return;
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    if (!renderIntoEditor())
        return;
    restoreScrollLater(scroll);
}

// ---------------------------------------------------------------- edits

void ResolvedViewController::onContentsChange(int position, int charsRemoved, int charsAdded) {
    // Turns a change of the document into a markup write. The change is worked out against
    // m_lastDocPlainText and turned away if it damages a token; otherwise the spans are shifted,
    // the edit is written and the new text becomes the baseline. The tests here skip changes made
    // by rendering, changes that arrive while a token restore is pending, and read-only text.
    if (m.updatingUi || m_restoringTokens || m.contentEdit.isReadOnly())
        return;
    QTextDocument &document = *m.contentEdit.document();
    const int newLength = document.characterCount() - 1;
    const int oldLength = int(m_lastDocPlainText.size());
    TextChange change;
    QString newText;
    // Qt names the range it touched; only the text inside it is read, so a
    // keystroke never copies the whole document.
    const bool reportFits = position >= 0 && charsRemoved >= 0 && charsAdded >= 0 &&
                            position + charsRemoved <= oldLength && position + charsAdded <= newLength &&
                            oldLength - charsRemoved + charsAdded == newLength;
    // With an old text of 10 characters, a report of 1 removed and 3 added at 4 fits a new length
    // of 12. A report of 11 removed at 0 reaches past the old text, as happens when the closing
    // separator is counted, and then both texts are compared in full.
    if (reportFits) {
        QTextCursor window(&document);
        window.setPosition(position);
        window.setPosition(position + charsAdded, QTextCursor::KeepAnchor);
        const QString added = window.selectedText();
        change = TextChange::within(m_lastDocPlainText, added, position, charsRemoved);
        // An empty change means the text is the same on both sides, as after formatting, which Qt
        // reports as characters removed and added again.
        if (change.isEmpty())
            return;
        newText = m_lastDocPlainText;
        // Uses the range from Qt's report and not the one in change, because the added text was
        // read for that whole range.
        newText.replace(position, charsRemoved, added);
    } else {
        newText = shownText(document);
        change = TextChange::between(m_lastDocPlainText, newText);
        if (change.isEmpty())
            return;
    }

    // The markup write can end in a new render, which raises the counter and records the shown
    // text itself.
    const quint64 generation = m_shownGeneration;
    if (m_inResolvedView) {
        if (m_chips.damagedIndex(change) || ChipMap::damagedIndex(m_rawSpans, change)) {
            scheduleTokenRestore(change, m_lastDocPlainText);
            return;
        }
        // Shifted before the markup write, because applyProseEditToMarkup compares the chips with
        // positions in the new text. After 3 characters typed at 4, a chip that began at 10 begins
        // at 13.
        m_chips.shift(change);
        ChipMap::shift(m_rawSpans, change);
        // Text typed directly behind a chip takes over the chip's format. It is cleaned before the
        // markup write, which copies the formats of the added text into the stored markup.
        if (change.added > 0 && m_chips.endsAt(change.position))
            stripLeakedChipFormat(change.position, change.added);
        applyProseEditToMarkup(change, m_lastDocPlainText, newText);
        // An image token typed in focus mode is protected from now on.
        if (tokensShownAsText() && newText.mid(change.position, change.added).contains(QLatin1Char(']')))
            m_rawSpans = ChipMap::rawTokenSpans(newText);
    } else {
        const QString added = newText.mid(change.position, change.added);
        const bool closesToken = added.contains(QLatin1Char('>')) || added.contains(QLatin1Char(']'));
        // With no token protected yet only a closing bracket just typed can
        // make one, so a keystroke does not search the whole text for one.
        if (!m_rawSpans.isEmpty() || (closesToken && (newText.contains(QLatin1String(">>")) ||
                                                      newText.contains(QLatin1String("]]"))))) {
            if (ChipMap::damagedIndex(m_rawSpans, change)) {
                scheduleTokenRestore(change, m_lastDocPlainText);
                return;
            }
            ChipMap::shift(m_rawSpans, change);
            // A token the author has just finished typing is protected from now on.
            if (closesToken)
                m_rawSpans = ChipMap::rawTokenSpans(newText);
        }
    }
    // The view was rebuilt from the markup, so newText is no longer what the editor shows. Storing
    // it would spoil the baseline, and listeners are not told of an edit that was taken back.
    if (generation != m_shownGeneration)
        return;
    m_lastDocPlainText = newText;
    if (hooks.textChanged)
        hooks.textChanged(change);
}

// Repeats an accepted edit in m_markupDoc and saves it. Before anything is changed, the removed
// text and the neighbours on both sides are compared in view and markup; a mismatch is reported as
// drift, and the edit is not written. oldText is the view before the edit and newText after it,
// while the chips are already shifted to newText.
void ResolvedViewController::applyProseEditToMarkup(const TextChange &change, const QString &oldText,
                                                    const QString &newText) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return;
    if (m_markupHtml.isEmpty()) {
        reportMarkupDrift(QStringLiteral("no markup snapshot for the current node"));
        return;
    }
    // If a 12-character token at the start is shown as the chip "Anna", an edit at view position 7
    // is 3 characters behind the chip and lands at markup position 15.
    const int markupPos = m_chips.resolvedToMarkup(change.position);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int removed = std::clamp(change.removed, 0, std::max(0, int(oldText.size()) - change.position));
    const QString addedText = newText.mid(change.position, change.added);
    const int markupLength = std::max(0, m_markupDoc.characterCount() - 1);

    if (markupPos < 0 || markupPos > markupLength) {
        reportMarkupDrift(QStringLiteral("position %1 outside the markup (%2)").arg(markupPos).arg(markupLength));
        return;
    }
    if (removed > 0) {
        if (markupPos + removed > markupLength) {
            reportMarkupDrift(QStringLiteral("removal runs past the end of the markup"));
            return;
        }
        const QString viewRemoved = oldText.mid(change.position, removed);
        QTextCursor range(&m_markupDoc);
        range.setPosition(markupPos);
        range.setPosition(markupPos + removed, QTextCursor::KeepAnchor);
        const QString markupRemoved = range.selectedText();
        // A change that damages a chip was turned away earlier, so the removed range is plain
        // prose and must read the same in both documents.
        if (!viewRemoved.isEmpty() && comparable(viewRemoved) != comparable(markupRemoved)) {
            reportMarkupDrift(QStringLiteral("removed %1 but the markup holds %2 there")
                                  .arg(quoted(viewRemoved), quoted(markupRemoved)));
            return;
        }
    }
    // An empty markup has no neighbours to compare.
    if (markupLength > 0) {
        // Beside a chip the markup must hold that chip's token; elsewhere the
        // neighbouring characters must agree. A chip paired with the wrong
        // token would otherwise send the edit to a wrong place unnoticed.
        auto differs = [&](int viewIndex, int markupIndex) {
            // An edit at the very start or end has no neighbour on that side, and this counts as
            // agreement.
            if (viewIndex < 0 || viewIndex >= oldText.size() || markupIndex < 0 || markupIndex >= markupLength)
                return false;
            const QChar view = comparable(oldText.at(viewIndex));
            const QChar markup = comparable(m_markupDoc.characterAt(markupIndex));
            if (view == markup)
                return false;
            reportMarkupDrift(QStringLiteral("view has %1 beside the edit where the markup has %2 (view %3, markup %4)")
                                  .arg(quoted(QString(view)), quoted(QString(markup)))
                                  .arg(change.position)
                                  .arg(markupPos));
            return true;
        };
        auto tokenMissing = [&](const ChipSpan &chip, int markupStart) {
            // Images are paired by their own names, whatever the token's spelling.
            if (chip.token.startsWith(QLatin1String("[[img"), Qt::CaseInsensitive))
                return false;
            QTextCursor range(&m_markupDoc);
            // Clamped so that the cursor gets valid positions and the message can quote what is
            // there; the test below still turns down a negative start.
            const int from = std::clamp(markupStart, 0, markupLength);
            range.setPosition(from);
            range.setPosition(std::clamp(markupStart + int(chip.token.size()), 0, markupLength),
                              QTextCursor::KeepAnchor);
            if (!chip.token.isEmpty() && markupStart >= 0 && range.selectedText() == chip.token)
                return false;
            reportMarkupDrift(QStringLiteral("the chip beside the edit stands for %1 but the markup holds %2 there")
                                  .arg(quoted(chip.token), quoted(range.selectedText())));
            return true;
        };
        const ChipSpan *before = nullptr;
        const ChipSpan *after = nullptr;
        for (const ChipSpan &chip : m_chips.spans()) {
            // The spans count in the new text: a chip in front of the edit still ends at its
            // position, while one behind it begins after the added characters. With 3 characters
            // typed at 7, these places are 7 and 10.
            if (chip.end == change.position)
                before = &chip;
            if (chip.start == change.position + change.added)
                after = &chip;
        }
        // The token in front must end where the edit begins, so with markupPos 12 a 12-character
        // token has to start at 0.
        if (before ? tokenMissing(*before, markupPos - int(before->token.size()))
                   : differs(change.position - 1, markupPos - 1))
            return;
        // The markup still holds the removed characters at this point, so the token or character
        // behind the edit is looked for after them.
        if (after ? tokenMissing(*after, markupPos + removed) : differs(change.position + removed, markupPos + removed))
            return;
    }

    QTextCursor cursor(&m_markupDoc);
    cursor.beginEditBlock();
    cursor.setPosition(markupPos);
    if (removed > 0) {
        cursor.setPosition(markupPos + removed, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (!addedText.isEmpty()) {
        // insertText makes a new paragraph of each U+2029 in the text and uses the character
        // format at the cursor. Formats that the author's text has in the view are merged in
        // afterwards.
        cursor.insertText(addedText);
        copyInsertedFormatsToMarkup(cursor, markupPos, change);
    }
    cursor.endEditBlock();

    // A document of blanks only is stored as no content, as the markup view does.
    const bool blank = m_chips.isEmpty() && blankText(newText);
    // The full HTML becomes the snapshot even when an empty string is stored, since later edits
    // need a snapshot to work on. Blank text that still has chips is not treated as empty, because
    // those chips stand for tokens.
    const QString html = m_markupDoc.toHtml();
    // Should the write fail, the caret goes back to where the edit began.
    writeMarkup(blank ? QString() : html, html, change.position);
}

// Walks the view's paragraphs touched by the added text and merges the formats of their fragments
// into the same stretch of the markup. The added text holds no chip, so one constant distance
// converts the positions: in an edit at view 40 with markupPos 60, a fragment from 42 to 45 lands
// on 62 to 65. The cursor is left behind the added text.
void ResolvedViewController::copyInsertedFormatsToMarkup(QTextCursor &markupCursor, int markupPos,
                                                         const TextChange &change) {
    // Only these properties are carried over; others on a view fragment, such as link data, do not
    // reach the markup this way.
    static const QList<int> carried = {QTextFormat::FontWeight,     QTextFormat::FontItalic,
                                       QTextFormat::FontUnderline,  QTextFormat::TextUnderlineStyle,
                                       QTextFormat::FontStrikeOut,  QTextFormat::FontPointSize,
                                       QTextFormat::FontFamilies,   QTextFormat::FontFamily,
                                       QTextFormat::ForegroundBrush, QTextFormat::BackgroundBrush,
                                       QTextFormat::TextVerticalAlignment};
    const QTextDocument &shown = *m.contentEdit.document();
    const int start = change.position;
    const int end = change.position + change.added;
    // A paragraph break ends the added text, so the paragraph it opened
    // starts right at the end and is visited too.
    for (QTextBlock block = shown.findBlock(start); block.isValid() && block.position() <= end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.charFormat().isImageFormat())
                continue;
            // Cuts the fragment to the added text: a fragment from 30 to 50 and an edit from 40 to
            // 43 give 40 to 43.
            const int pieceStart = std::max(start, fragment.position());
            const int pieceEnd = std::min(end, fragment.position() + fragment.length());
            if (pieceEnd <= pieceStart)
                continue;
            const QTextCharFormat source = fragment.charFormat();
            QTextCharFormat format;
            for (int property : carried) {
                if (!source.hasProperty(property))
                    continue;
                if (property == QTextFormat::BackgroundBrush) {
                    // A transparent background is what stripLeakedChipFormat sets, and a chip's
                    // colour belongs to the view alone; neither may enter the stored markup.
                    const QColor colour = source.background().color();
                    if (colour.alpha() == 0 || ChipMap::isChipBackground(colour.name()))
                        continue;
                }
                format.setProperty(property, source.property(property));
            }
            if (format.properties().isEmpty())
                continue;
            markupCursor.setPosition(markupPos + (pieceStart - start));
            markupCursor.setPosition(markupPos + (pieceEnd - start), QTextCursor::KeepAnchor);
            markupCursor.mergeCharFormat(format);
        }
        // A paragraph the edit created takes the view paragraph's layout.
        if (block.position() > start) {
            const QTextBlock target = m_markupDoc.findBlock(markupPos + (block.position() - start));
            if (target.isValid()) {
                const QTextBlockFormat view = block.blockFormat();
                // Starts from the markup paragraph's own format, so block properties not set
                // below, such as its list membership, survive.
                QTextBlockFormat format = target.blockFormat();
                format.setAlignment(view.alignment());
                format.setHeadingLevel(view.headingLevel());
                format.setLeftMargin(view.leftMargin());
                format.setRightMargin(view.rightMargin());
                format.setTopMargin(view.topMargin());
                format.setBottomMargin(view.bottomMargin());
                format.setTextIndent(view.textIndent());
                QTextCursor blockCursor(target);
                blockCursor.setBlockFormat(format);
            }
        }
    }
    markupCursor.setPosition(markupPos + change.added);
}

// Takes the chip look off text typed behind a chip. Merging a format cannot remove a property, so
// the background is overridden with a transparent one. The guard is needed because the merge is
// itself reported as a change of the document.
void ResolvedViewController::stripLeakedChipFormat(int position, int length) {
    GuardFlag guard(m.updatingUi);
    QTextCharFormat plain;
    plain.setBackground(QColor(0, 0, 0, 0));
    plain.setFontItalic(false);
    // After an image the text would also take the picture's vertical alignment.
    if (position > 0 && m.contentEdit.document()->characterAt(position - 1) == QChar::ObjectReplacementCharacter)
        plain.setVerticalAlignment(QTextCharFormat::AlignNormal);
    QTextCursor cursor(m.contentEdit.document());
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(plain);
    // Gives the characters typed next the same plain format; the cursor above covered just those
    // already in the text.
    m.contentEdit.mergeCurrentCharFormat(plain);
}

// Saves stored and, once that succeeded, makes documentHtml the snapshot for later renders; the
// two differ when the document is blank. On failure the snapshot stays as it was before the edit
// although m_markupDoc has moved on, and the scheduled reload brings them together again.
bool ResolvedViewController::writeMarkup(const QString &stored, const QString &documentHtml, int caretOnFailure) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return false;
    ContentSaver::Result result;
    {
        // The inner block limits shortWait to the save, so it has ended before the hook below
        // runs.
        const ShortLockWait shortWait(&m.db);
        result = m.saver.saveContent(*node, stored);
    }
    if (result.outcome == ContentSaver::Outcome::Failed) {
        // The markup document holds a change the manuscript does not: later
        // edits would land at wrong offsets, so it is read back from the store.
        std::fputs(("Show Text edit not saved -- the save failed: " + result.error + "\n").toUtf8().constData(),
                   stderr);
        scheduleFailedWriteReload(*node, caretOnFailure, result.error);
        return false;
    }
    m_markupHtml = documentHtml;
    // A successful outcome other than Saved still renews the snapshot but does not call the hook.
    if (result.outcome == ContentSaver::Outcome::Saved && hooks.contentSaved)
        hooks.contentSaved(*node, result.hasContent());
    return true;
}

void ResolvedViewController::scheduleFailedWriteReload(const NodeRef &node, int caret, const QString &error) {
    // A burst of failing keystrokes gets one reload and one message, at the
    // caret of the first.
    if (m_failedWrite)
        return;
    m_failedWrite = FailedWrite{node, caret, error};
    // This runs inside the document's own change signal: replacing its text
    // there, or opening a box that paints it, would show it half done. The
    // view is shown again once the keystroke has been handled.
    QTimer::singleShot(0, this, [this] {
        if (!m_failedWrite)
            return;
        // Taken out and cleared first, so that a save failing while the message is open can
        // schedule a reload of its own.
        const FailedWrite failed = *m_failedWrite;
        m_failedWrite.reset();
        // Another node loaded meanwhile shows what the store holds already.
        if (m.selection.node() != failed.node || !m_inResolvedView)
            return;
        const int scroll = m.contentEdit.verticalScrollBar()->value();
        {
            const ShortLockWait shortWait(&m.db);
            reloadMarkupFromStore();
        }
        // The reload may have gone through loadNode, after which the resolved view need not be the
        // one on screen.
        if (m_inResolvedView && m.selection.node() == failed.node) {
            placeCaret(failed.caret);
            // Placing the caret can scroll the view, so the old value is set at once and again
            // after the pending events.
            m.contentEdit.verticalScrollBar()->setValue(scroll);
            restoreScrollLater(scroll);
        }
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to save content:\n") + failed.error +
                               QStringLiteral("\n\nThe view now shows what the manuscript holds."));
    });
}

// Brings the snapshot, the markup document and the view back to what the store holds. The stored
// content comes first, the saver's last saved content stands in when it cannot be read, and an
// empty markup leads to a full load of the node. m_inResolvedView must still be set, or the
// refresh at the end does nothing.
void ResolvedViewController::reloadMarkupFromStore() {
    const std::optional<NodeRef> node = m.selection.node();
    QString markup = m.saver.lastSavedContent();
    if (node) {
        try {
            const NodeDetails details = m.query.getNodeDetails(*node);
            markup = ContentMarkup::normalizeMarkupHtml(ContentMarkup::ensureHtml(details.content.value_or(QString())),
                                                        m.contentEdit.document()->defaultFont());
        } catch (const std::exception &error) {
            // The last content known to be stored stands in.
            showStatusError(m.statusBar, QStringLiteral("The stored content could not be read"), error);
        }
    }
    if (markup.isEmpty()) {
        // Nothing stored: the node is shown again as a load would show it.
        if (node && hooks.loadNode) {
            try {
                hooks.loadNode(m.query.getNodeDetails(*node));
            } catch (const std::exception &error) {
                // The view keeps what it shows; the next edit reports drift.
                showStatusError(m.statusBar, QStringLiteral("The node could not be shown again"), error);
            }
        }
        return;
    }
    loadMarkup(markup);
    refreshFromMarkup();
}

// The callers have not touched m_markupDoc yet, so rendering an existing snapshot again shows the
// text without the refused edit. That render also raises m_shownGeneration, which ends the running
// onContentsChange before it stores its own text.
void ResolvedViewController::reportMarkupDrift(const QString &why) {
    std::fputs(("Show Text edit not saved -- " + why + "\n").toUtf8().constData(), stderr);
    if (m.statusBar)
        m.statusBar->showMessage(QStringLiteral("That edit could not be saved -- the view has been reloaded. "
                                                "Use Show Tokens (F9) to make this change."),
                                 8000);
    refreshFromMarkup();
}

// Puts the repair off until the event loop runs again, because the document is still inside its
// own change signal. Until then m_restoringTokens makes onContentsChange ignore further changes.
// The removed characters are taken from the old text, as the document no longer has them.
void ResolvedViewController::scheduleTokenRestore(const TextChange &change, const QString &oldText) {
    m_restoringTokens = true;
    m_pendingRestore = change;
    m_pendingRestoreText = oldText.mid(change.position, change.removed);
    QTimer::singleShot(0, this, &ResolvedViewController::doTokenRestore);
}

void ResolvedViewController::doTokenRestore() {
    // A load or a reset since the scheduling has cleared the flag; the pending change would then
    // refer to a text that is gone.
    if (!m_restoringTokens)
        return;
    const TextChange change = m_pendingRestore;
    if (m_inResolvedView) {
        // The markup holds every accepted edit; showing it again takes back
        // exactly the damaging one, however Qt grouped its undo steps.
        const int scroll = m.contentEdit.verticalScrollBar()->value();
        renderIntoEditor();
        placeCaret(change.position);
        restoreScrollLater(scroll);
    } else {
        // Put back what was removed and take out what was added.
        QTextCursor cursor(m.contentEdit.document());
        cursor.beginEditBlock();
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.added, QTextCursor::KeepAnchor);
        // Replaces the selected additions with the removed text: if "ab" at 5 was overwritten by
        // "x", 5 to 6 is selected and "ab" is written there. The change handler skips this
        // insertion, so the baseline and the raw spans are renewed by hand below.
        cursor.insertText(m_pendingRestoreText);
        cursor.endEditBlock();
        m.contentEdit.setTextCursor(cursor);
        m_lastDocPlainText = shownText(*m.contentEdit.document());
        m_rawSpans = ChipMap::rawTokenSpans(m_lastDocPlainText);
    }
    // Lowered only after the text is back, because the insertion is reported as a change too, and
    // before the dialog opens, so that later edits are handled again.
    m_restoringTokens = false;
    if (!m_tokenEditWarningSuppressed)
        showTokenEditWarning();
}

void ResolvedViewController::showTokenEditWarning() {
    showNotice(QStringLiteral("Token Text is Read-Only"),
               QStringLiteral("Token values (shown as blue chips) cannot be edited in <b>Show Text</b> mode.<br><br>"
                              "Switch to <b>Show Tokens</b> mode (F9) to edit or remove a token."),
               m_tokenEditWarningSuppressed);
}

void ResolvedViewController::showFocusModeUnavailableWarning() {
    if (m_focusModeUnavailableWarningSuppressed)
        return;
    showNotice(QStringLiteral("Focus Mode Unavailable"),
               QStringLiteral("Focus Mode is only available on scenes and sections with directly editable "
                              "content.<br><br>Select a scene or section in the outline, then enter Focus Mode."),
               m_focusModeUnavailableWarningSuppressed);
}

// Each caller passes its own flag, so one notice can be silenced while the other still appears.
// The flag is only raised here; testing it before the call is up to the caller. It is a member, so
// it lasts as long as this controller.
void ResolvedViewController::showNotice(const QString &title, const QString &text, bool &suppressed) {
    QDialog dialog(&m.dialogParent);
    dialog.setWindowTitle(title);
    dialog.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *box = new QVBoxLayout(&dialog);
    box->setSpacing(12);
    box->setContentsMargins(16, 16, 16, 16);
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    box->addWidget(label);
    auto *dontShow = new QCheckBox(QStringLiteral("Do not show this message again this session"));
    dontShow->setObjectName(QStringLiteral("dontShowAgain"));
    box->addWidget(dontShow);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(ok);
    box->addLayout(row);
    m.prompts.execDialog(dialog);
    // The dialog still exists on the stack here and owns the checkbox through its layout, so the
    // state can be read after closing.
    if (dontShow->isChecked())
        suppressed = true;
}

// ---------------------------------------------------------------- writes through the markup

QString ResolvedViewController::markupForResolvedSelection(const QTextCursor &cursor) {
    // Converts both ends of the selection and returns that stretch of the markup as HTML, so a
    // selected chip comes out as its token and not as its value. The result is empty outside the
    // resolved view and when both ends fall on the same markup position.
    if (!m_inResolvedView || m_markupHtml.isEmpty() || !cursor.hasSelection())
        return {};
    const int start = m_chips.resolvedToMarkup(cursor.selectionStart());
    const int end = m_chips.resolvedToMarkup(cursor.selectionEnd());
    if (end <= start)
        return {};
    QTextCursor range(&m_markupDoc);
    // The last valid cursor position is one less than characterCount(), in front of the closing
    // separator.
    range.setPosition(std::clamp(start, 0, m_markupDoc.characterCount() - 1));
    range.setPosition(std::clamp(end, 0, m_markupDoc.characterCount() - 1), QTextCursor::KeepAnchor);
    return QTextDocumentFragment(range).toHtml();
}

// Shares the insertion path of tokens, so a fragment replaces the selection and is saved in the
// same way.
void ResolvedViewController::insertMarkupFragment(const QString &fragmentHtml) {
    if (!fragmentHtml.isEmpty())
        insertTokenAtCursor(fragmentHtml, true);
}

// A failed read counts as not editable, so nothing is inserted into a node whose state is unknown.
bool ResolvedViewController::currentNodeEditable() {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return false;
    try {
        return m.query.getNodeDetails(*node).isContentEditable;
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading whether the node can be edited"), error);
        return false;
    }
}

// In the markup view this is an ordinary edit of the editor's document. In the resolved view the
// editor is not edited directly: the token goes into a copy of the markup at the converted
// selection, the copy is saved and loaded as the new snapshot, and the view is rendered from it.
void ResolvedViewController::insertTokenAtCursor(const QString &token, bool asHtml) {
    if (m.contentEdit.isReadOnly())
        return;
    if (!m_inResolvedView) {
        QTextCursor cursor = m.contentEdit.textCursor();
        if (asHtml)
            cursor.insertHtml(token);
        else
            cursor.insertText(token);
        m.contentEdit.setTextCursor(cursor);
        m.contentEdit.setFocus();
        return;
    }
    if (m_markupHtml.isEmpty() || !currentNodeEditable()) {
        m.contentEdit.setFocus();
        return;
    }
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    const QTextCursor viewCursor = m.contentEdit.textCursor();
    const int start = m_chips.resolvedToMarkup(viewCursor.selectionStart());
    const int end = m_chips.resolvedToMarkup(viewCursor.selectionEnd());

    // A scratch copy: the markup document changes only once the write succeeded.
    QTextDocument scratch;
    scratch.setDefaultFont(m_markupDoc.defaultFont());
    // The snapshot is the HTML form of m_markupDoc, so markup positions from the chip map are used
    // in the copy as well.
    scratch.setHtml(m_markupHtml);
    const int last = scratch.characterCount() - 1;
    QTextCursor cursor(&scratch);
    cursor.setPosition(std::clamp(start, 0, last));
    // Equal ends mean a bare caret, and nothing is replaced.
    if (end > start)
        cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
    if (asHtml)
        cursor.insertHtml(token);
    else
        cursor.insertText(token);
    // The cursor now stands behind the insertion. This is a markup position and can be converted
    // to a view position only after the render has rebuilt the chips.
    const int insertedEnd = cursor.position();
    const QString html = scratch.toHtml();
    // currentNodeEditable() returned true above, which it does only with a node selected, so the
    // value can be dereferenced below.
    const std::optional<NodeRef> node = m.selection.node();
    const ContentSaver::Result result = m.saver.saveContent(*node, html);
    if (result.outcome == ContentSaver::Outcome::Failed) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to save content:\n") + result.error);
        m.contentEdit.setFocus();
        return;
    }
    // Comes before the refresh, because the render reads the snapshot and pairs the chips with
    // m_markupDoc.
    loadMarkup(html);
    if (result.outcome == ContentSaver::Outcome::Saved && hooks.contentSaved)
        hooks.contentSaved(*node, result.hasContent());
    refreshFromMarkup();
    placeCaret(m_chips.markupToResolved(insertedEnd));
    restoreScrollLater(scroll);
    if (hooks.viewRebuilt)
        hooks.viewRebuilt();
    m.contentEdit.setFocus();
}

// Swaps the token behind one chip through a copy of the markup. It returns false with nothing
// replaced when the index is out of range, the markup at that place is not spelled like the chip's
// token, or the save fails. The new token may have another length, since the render builds the
// chips afresh. Placing the caret is left to the caller.
bool ResolvedViewController::replaceChipToken(int chipIndex, const QString &newText) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!m_inResolvedView || m_markupHtml.isEmpty() || !node || chipIndex < 0 || chipIndex >= m_chips.size())
        return false;
    const ChipSpan chip = m_chips.spans().at(chipIndex);
    const int markupPos = m_chips.resolvedToMarkup(chip.start);
    QTextDocument scratch;
    scratch.setDefaultFont(m_markupDoc.defaultFont());
    scratch.setHtml(m_markupHtml);
    QTextCursor cursor(&scratch);
    // A 12-character token at 15 needs at least 27 characters in front of the closing separator;
    // beyond that the cursor could not select it.
    if (markupPos < 0 || markupPos + chip.token.size() > scratch.characterCount() - 1)
        return false;
    cursor.setPosition(markupPos);
    cursor.setPosition(markupPos + int(chip.token.size()), QTextCursor::KeepAnchor);
    if (cursor.selectedText() != chip.token)
        return false;
    cursor.insertText(newText);
    const QString html = scratch.toHtml();
    ContentSaver::Result result;
    {
        const ShortLockWait shortWait(&m.db);
        result = m.saver.saveContent(*node, html);
    }
    if (result.outcome == ContentSaver::Outcome::Failed)
        return false;
    loadMarkup(html);
    if (result.outcome == ContentSaver::Outcome::Saved && hooks.contentSaved)
        hooks.contentSaved(*node, result.hasContent());
    const int scroll = m.contentEdit.verticalScrollBar()->value();
    refreshFromMarkup();
    restoreScrollLater(scroll);
    return true;
}

void ResolvedViewController::cycleTokenStyle() {
    if (m.contentEdit.isReadOnly())
        return;
    if (m_inResolvedView)
        cycleTokenStyleInResolvedView();
    else
        cycleTokenStyleInMarkupView();
}

// Replaces the merge token at the caret with its next style. The search stays inside the caret's
// paragraph and goes from left to right, and both ends of a token count as touching, so between
// two adjoining tokens the left one is taken.
void ResolvedViewController::cycleTokenStyleInMarkupView() {
    const QTextCursor caret = m.contentEdit.textCursor();
    const QTextBlock block = caret.block();
    const int offset = caret.position() - block.position();
    const QString text = block.text();
    auto it = mergeTokenRe().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > offset || offset > match.capturedEnd())
            continue;
        const std::optional<QString> next = TokenStyleCycle::next(match.captured(0));
        if (!next)
            return;
        replaceRawToken(block.position() + int(match.capturedStart()), block.position() + int(match.capturedEnd()),
                        *next);
        // Keeps the caret's offset within the token, cut to the new length: at offset 10 in a
        // token that shrinks to 8 characters it ends up at 8.
        const int inside = std::min(offset - int(match.capturedStart()), int(next->size()));
        placeCaret(block.position() + int(match.capturedStart()) + inside);
        return;
    }
}

// The raw spans are cleared first, because the change handler would otherwise take the replacement
// for damage to a token and undo it. They are then found again in m_lastDocPlainText, which the
// handler updates while insertText runs.
void ResolvedViewController::replaceRawToken(int start, int end, const QString &newText) {
    m_rawSpans.clear();
    QTextCursor cursor(m.contentEdit.document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(newText);
    m_rawSpans = ChipMap::rawTokenSpans(m_lastDocPlainText);
}

void ResolvedViewController::cycleTokenStyleInResolvedView() {
    const int caret = m.contentEdit.textCursor().position();
    const std::optional<int> index = m_chips.indexAt(caret);
    if (!index)
        return;
    // Copied as a string, because a successful replacement rebuilds the list it comes from.
    const QString token = m_chips.spans().at(*index).token;
    if (!TokenStyleCycle::isSingleMergeToken(token))
        return;
    const std::optional<QString> next = TokenStyleCycle::next(token);
    if (!next)
        return;
    if (!replaceChipToken(*index, *next))
        return;
    // The chips were rebuilt by the replacement, so the index is checked again before it is used.
    if (*index < m_chips.size())
        placeCaret(m_chips.spans().at(*index).start);
    if (hooks.viewRebuilt)
        hooks.viewRebuilt();
}

// Saves a changed copy of the markup and takes it over as the new snapshot. It does not render, so
// the editor keeps its text and caret; for the two sync methods below the view shows the change
// already. On failure the snapshot stays and the message is kept in m_lastStoreError.
bool ResolvedViewController::storeScratch(const QTextDocument &scratch) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return false;
    const QString html = scratch.toHtml();
    ContentSaver::Result result;
    {
        const ShortLockWait shortWait(&m.db);
        result = m.saver.saveContent(*node, html);
    }
    if (result.outcome == ContentSaver::Outcome::Failed) {
        m_lastStoreError = result.error;
        return false;
    }
    loadMarkup(html);
    if (result.outcome == ContentSaver::Outcome::Saved && hooks.contentSaved)
        hooks.contentSaved(*node, result.hasContent());
    return true;
}

// Runs edit on a copy of the markup and stores the copy if edit returns true. A false result can
// mean that edit declined or that the save failed; m_lastStoreError tells them apart, as it is
// cleared here and filled by a failed save. In both cases the snapshot and m_markupDoc are
// unchanged.
bool ResolvedViewController::editMarkupCopy(const std::function<bool(QTextDocument &)> &edit) {
    m_lastStoreError.clear();
    if (!m_inResolvedView || m_markupHtml.isEmpty() || !m.selection.node() || m.contentEdit.isReadOnly())
        return false;
    QTextDocument scratch;
    scratch.setDefaultFont(m_markupDoc.defaultFont());
    scratch.setHtml(m_markupHtml);
    if (!edit(scratch))
        return false;
    return storeScratch(scratch);
}

// Takes the editor's present text as the baseline after a change that did not pass through
// onContentsChange. The chips are not rebuilt, so their positions must still fit the text.
void ResolvedViewController::rebaseShownText() {
    if (m.contentEdit.isReadOnly())
        return;
    m_lastDocPlainText = shownText(*m.contentEdit.document());
    m_rawSpans = m_inResolvedView && !tokensShownAsText() ? QList<ChipSpan>()
                                                           : ChipMap::rawTokenSpans(m_lastDocPlainText);
}

namespace {

// Each paragraph's list as (style, group): the group changes whenever a
// paragraph's list differs from the one before; a paragraph outside any
// list ends the comparison. Nothing for a paragraph outside lists.
QList<std::optional<std::pair<int, int>>> listShape(const QTextDocument &document) {
    // Paragraphs that are bullet, bullet, plain, bullet give the groups 1, 1, nothing, 2. Groups
    // are counted by appearance and not by list object, which makes the shapes of two documents
    // comparable.
    QList<std::optional<std::pair<int, int>>> shape;
    const QTextList *previous = nullptr;
    int group = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextList *list = block.textList();
        if (!list) {
            shape.append(std::nullopt);
            previous = nullptr;
            continue;
        }
        if (list != previous)
            ++group;
        previous = list;
        shape.append(std::pair{int(list->format().style()), group});
    }
    return shape;
}

// Has to test the same properties that syncBlockFormatsToMarkup copies. One tested here but not
// copied there would be found different at each call and saved again each time.
bool sameLayout(const QTextBlockFormat &a, const QTextBlockFormat &b) {
    return a.alignment() == b.alignment() && a.headingLevel() == b.headingLevel() &&
           a.leftMargin() == b.leftMargin() && a.rightMargin() == b.rightMargin() &&
           a.topMargin() == b.topMargin() && a.bottomMargin() == b.bottomMargin() &&
           a.textIndent() == b.textIndent() && a.background() == b.background();
}

} // namespace

// Rebuilds the lists of the markup after those of the view, in a copy that is then stored.
// Paragraphs are paired by their number, so nothing is done when the block counts differ, nor when
// both already have the same shape.
void ResolvedViewController::syncListsToMarkup() {
    if (!m_inResolvedView || m_markupHtml.isEmpty() || !m.selection.node() || m.contentEdit.isReadOnly())
        return;
    QTextDocument scratch;
    scratch.setDefaultFont(m_markupDoc.defaultFont());
    scratch.setHtml(m_markupHtml);
    const QTextDocument &shown = *m.contentEdit.document();
    if (scratch.blockCount() != shown.blockCount())
        return;
    const auto wanted = listShape(shown);
    if (listShape(scratch) == wanted)
        return;
    QTextCursor cursor(&scratch);
    cursor.beginEditBlock();
    // Every paragraph leaves its list before new ones are made, so no old list is mixed into them.
    // Removal passes the list's indentation on to the paragraph, hence the reset to 0, and the
    // format is read only after the removal because before that it still names the list.
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        if (QTextList *list = block.textList())
            list->remove(block);
        QTextBlockFormat format = block.blockFormat();
        format.setIndent(0);
        QTextCursor(block).setBlockFormat(format);
    }
    std::optional<std::pair<int, int>> previous;
    QTextList *current = nullptr;
    int index = 0;
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next(), ++index) {
        const std::optional<std::pair<int, int>> &shape = wanted.at(index);
        if (!shape) {
            previous.reset();
            current = nullptr;
            continue;
        }
        // A new list starts where the shape differs from the paragraph before, or after a plain
        // paragraph. Two paragraphs of group 1 followed by one of group 2 make two lists.
        if (!current || shape != previous) {
            QTextListFormat format;
            format.setStyle(QTextListFormat::Style(shape->first));
            format.setIndent(1);
            current = QTextCursor(block).createList(format);
        } else {
            current->add(block);
        }
        previous = shape;
    }
    cursor.endEditBlock();
    storeScratch(scratch);
}

// Walks the paragraphs of view and markup side by side and copies the view's layout where it
// differs. Pairing is by order alone, and the walk ends with the shorter document. The copy is
// saved once at the end, and only if some paragraph changed.
void ResolvedViewController::syncBlockFormatsToMarkup() {
    if (!m_inResolvedView || m_markupHtml.isEmpty() || !m.selection.node() || m.contentEdit.isReadOnly())
        return;
    QTextDocument scratch;
    scratch.setDefaultFont(m_markupDoc.defaultFont());
    scratch.setHtml(m_markupHtml);
    bool changed = false;
    QTextBlock view = m.contentEdit.document()->begin();
    for (QTextBlock block = scratch.begin(); block.isValid() && view.isValid();
         block = block.next(), view = view.next()) {
        const QTextBlockFormat shown = view.blockFormat();
        if (sameLayout(shown, block.blockFormat()))
            continue;
        // Based on the markup paragraph's format, so that its list and other properties not set
        // here are kept.
        QTextBlockFormat format = block.blockFormat();
        format.setAlignment(shown.alignment());
        format.setHeadingLevel(shown.headingLevel());
        format.setLeftMargin(shown.leftMargin());
        format.setRightMargin(shown.rightMargin());
        format.setTopMargin(shown.topMargin());
        format.setBottomMargin(shown.bottomMargin());
        format.setTextIndent(shown.textIndent());
        format.setBackground(shown.background());
        QTextCursor(block).setBlockFormat(format);
        changed = true;
    }
    if (changed)
        storeScratch(scratch);
}

// Finds the token at a position of the shown text. The chip map answers in the resolved view, and
// a search for merge tokens in the markup view. If neither has a hit, the entity highlight at the
// position is matched against the spans collected on the way, and the result joins the highlight's
// range with that span's token.
std::optional<ChipSpan> ResolvedViewController::chipAtPosition(int pos) const {
    QList<ChipSpan> candidates;
    if (m_inResolvedView) {
        if (const std::optional<int> index = m_chips.indexAt(pos))
            return m_chips.spans().at(*index);
        candidates = m_chips.spans();
    } else {
        // The plain text has one character per document position, so the offsets of a match serve
        // as positions.
        const QString text = m.contentEdit.toPlainText();
        auto it = mergeTokenRe().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const ChipSpan token{int(match.capturedStart()), int(match.capturedEnd()), match.captured(0)};
            if (token.start <= pos && pos <= token.end)
                return token;
            candidates.append(token);
        }
    }
    // A chip whose text was split into several highlight runs is still found
    // through the highlight that covers the position.
    if (!hooks.entitySpanAt)
        return std::nullopt;
    const std::optional<std::pair<int, int>> highlight = hooks.entitySpanAt(pos);
    if (!highlight)
        return std::nullopt;
    // Ranges that merely touch do not overlap: a span from 5 to 12 matches a highlight from 11 to
    // 20, but not one from 12 to 20.
    for (const ChipSpan &candidate : candidates)
        if (candidate.start < highlight->second && candidate.end > highlight->first)
            return ChipSpan{highlight->first, highlight->second, candidate.token};
    return std::nullopt;
}

// ---------------------------------------------------------------- caret

void ResolvedViewController::placeCaret(int position) {
    // Callers pass converted positions or ones from before a render, which may lie behind the end
    // of the present text, so the value is clamped; an empty document gives 0. Moving the cursor
    // this way also drops any selection.
    QTextCursor cursor = m.contentEdit.textCursor();
    cursor.setPosition(std::clamp(position, 0, std::max(0, m.contentEdit.document()->characterCount() - 1)));
    m.contentEdit.setTextCursor(cursor);
}

// Waits until pending events have run, since the bar cuts a value to its range and the range of a
// new text may not be final yet. The bar is the timer's context object, so the call is dropped if
// the editor is destroyed first.
void ResolvedViewController::restoreScrollLater(int value) {
    QScrollBar *bar = m.contentEdit.verticalScrollBar();
    QTimer::singleShot(0, bar, [bar, value] { bar->setValue(value); });
}

} // namespace larkspan

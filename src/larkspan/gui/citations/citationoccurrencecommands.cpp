/*
 * Acts on single citations: goes to one, turns one into plain text, deletes one, or deletes a
 * source nobody cites, and keeps the Bibliography chapter in step. An occurrence is named by its
 * node and a zero-based index among that node's citations, so the index holds only while the prose
 * keeps the same citations before it. Both rewriting commands share one path: change the stored
 * text, announce the save, reload the node if it is open, then queue a chapter check. Queued and
 * paused checks end in the same immediate sync. Openings are heard only once attach() has run.
 */
#include "gui/citations/citationoccurrencecommands.h"

#include "services/citations/citationprocessor.h"
#include "gui/common/contentview.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "services/structure/bibliographychapter.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationoccurrences.h"
#include "services/structure/outlinemodel.h"
#include "services/citations/citationusageservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"
#include "utils/errors.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace larkspan {

namespace {

// How long saves must pause before the Bibliography chapter is checked.
constexpr int SAVE_SYNC_PAUSE_MS = 400;

// A missing, non-string or blank setting gives "chicago", so the rendering code is never handed an
// empty style name.
QString citationStyleOf(SettingsService &settings) {
    const OrderedJson value = settings.valueOr(QStringLiteral("citation_style"), OrderedJson());
    if (value.is_string() && !jsonString(value).trimmed().isEmpty())
        return jsonString(value);
    return QStringLiteral("chicago");
}

// Positions are clamped because the text may be shorter than the caller's range. The character
// count includes the closing paragraph separator, so "abc" counts 4 and its last caret position is
// 3; a range of 2 to 9 becomes 2 to 3.
void selectRange(QTextEdit &edit, int start, int end) {
    const int last = std::max(0, edit.document()->characterCount() - 1);
    start = std::clamp(start, 0, last);
    end = std::clamp(end, 0, last);
    QTextCursor cursor(edit.document());
    cursor.setPosition(start);
    // The anchor stays at the start and the caret goes to the end. An empty or reversed range
    // leaves a bare caret at the start.
    if (end > start)
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    edit.setFocus();
    edit.ensureCursorVisible();
}

} // namespace

// The context is a struct of references, so m copies no service: everything it refers to must
// outlive this object.
CitationOccurrenceCommands::CitationOccurrenceCommands(CitationOccurrenceContext context, QObject *parent)
    : QObject(parent), m(context),
      m_chapter(std::make_unique<BibliographyChapter>(context.usage, context.structure, context.settings)),
      m_saveSyncTimer(new QTimer(this)) {
    m_saveSyncTimer->setSingleShot(true);
    m_saveSyncTimer->setInterval(SAVE_SYNC_PAUSE_MS);
    connect(m_saveSyncTimer, &QTimer::timeout, this, &CitationOccurrenceCommands::syncBibliographyChapter);
}

// Defined here, where BibliographyChapter is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
CitationOccurrenceCommands::~CitationOccurrenceCommands() = default;

// Call it once: a second call would add a second connection, and each opening would then sync
// twice.
void CitationOccurrenceCommands::attach() {
    connect(&m.manuscript, &OpenManuscript::opened, this, &CitationOccurrenceCommands::onManuscriptOpened);
}

QList<QPair<int, int>> CitationOccurrenceCommands::citationSpans() const {
    QList<QPair<int, int>> spans;
    // Other kinds of chip are passed over, so a position in this list is a citation index and not
    // a chip index. Case is ignored: "[[Cite" counts too.
    for (const ChipSpan &span : m.view.chipSpans())
        if (span.token.toLower().startsWith(QLatin1String("[[cite")))
            spans.append({span.start, span.end});
    return spans;
}

// Only the id of the target is used; the node selected is the one the outline returns for it, and
// an id the outline does not know is ignored.
void CitationOccurrenceCommands::activateOccurrence(const NodeRef &target, int occurrenceIndex) {
    const std::optional<NodeRef> node = m.outline.findNode(target.nodeId);
    if (!node)
        return;
    // The open node is loaded afresh even when it is the one shown: its
    // pending text is saved first, and the chips are drawn anew.
    if (m.selection.node() == node)
        m.selection.reselect();
    else
        m.selection.select(*node);
    // The editors are filled on this turn; the chips exist on the next.
    QPointer<CitationOccurrenceCommands> self(this);
    QTimer::singleShot(0, this, [self, occurrenceIndex] {
        if (self)
            self->placeCursorAtCitation(occurrenceIndex);
    });
}

void CitationOccurrenceCommands::placeCursorAtCitation(int occurrenceIndex) {
    if (m.contentEdit.isReadOnly())
        return;
    // One attempt is made to get the resolved view. The state is tested again afterwards because
    // the attempt may leave the markup showing, and then there are no chips to select, only raw
    // tokens.
    if (!m.view.inResolvedView())
        m.view.reapplyTokensState();
    if (!m.view.inResolvedView()) {
        placeCitationCursorInMarkup(occurrenceIndex);
        return;
    }
    const QList<QPair<int, int>> spans = citationSpans();
    // The prose may have changed since the index was taken; an index out of range leaves the caret
    // where it is.
    if (occurrenceIndex < 0 || occurrenceIndex >= spans.size())
        return;
    selectRange(m.contentEdit, spans[occurrenceIndex].first, spans[occurrenceIndex].second);
}

void CitationOccurrenceCommands::placeCitationCursorInMarkup(int occurrenceIndex) {
    if (occurrenceIndex < 0)
        return;
    int count = 0;
    // The count runs on across blocks. With two tokens in the first block and one in the third,
    // index 2 passes the first two at counts 0 and 1 and stops at the third block's token.
    for (QTextBlock block = m.contentEdit.document()->begin(); block.isValid(); block = block.next()) {
        for (const CitationTokenMatch &token : citationTokensInText(block.text())) {
            if (count++ == occurrenceIndex) {
                // Token offsets are relative to their block, while the cursor needs document
                // positions: a token at 5 to 17 in a block starting at 120 is selected from 125 to
                // 137.
                selectRange(m.contentEdit, block.position() + int(token.start), block.position() + int(token.end));
                return;
            }
        }
    }
}

// Returns true only if the stored text changed; a refusal, a failure, a "No" from the author or an
// unchanged text returns false and announces nothing.
bool CitationOccurrenceCommands::rewriteOccurrence(const NodeRef &node, int occurrenceIndex, bool unlink) {
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return false;
    bool changed = false;
    try {
        if (node.nodeType == NodeType::MANUSCRIPT)
            return false;
        if (unlink) {
            // Style and entries are read once and serve both the trial rendering below and the
            // rewrite itself, so the question put to the author matches what the rewrite works
            // from.
            const QString style = citationStyleOf(m.settings);
            const EntriesByKey entries = m.bibliography.entriesByKey(*manuscriptId);
            const std::optional<QString> token = m.usage.occurrenceToken(node, occurrenceIndex);
            if (!token)
                return false;
            // A trial rendering: the citation counts as missing if its token does not parse or if
            // rendering it with these entries gives no text.
            const QRegularExpressionMatch match = citationTokenRe().match(*token);
            const bool missing = !match.hasMatch() || !renderCitationText(parseCitationToken(match), entries, style);
            // Without its source the citation has no text to keep: unlinking
            // would delete it, so the author says so first.
            if (missing && m.prompts.question(&m.dialogParent, QStringLiteral("Unlink citation"),
                                              QStringLiteral("This citation's source is not in the bibliography, so "
                                                             "it has no text to keep. Delete the citation?"),
                                              QMessageBox::Yes | QMessageBox::No,
                                              QMessageBox::No) != QMessageBox::Yes)
                return false;
            changed = m.usage.unlinkOccurrence(node, occurrenceIndex, style, entries);
        } else {
            changed = m.usage.removeOccurrence(node, occurrenceIndex);
        }
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           (unlink ? QStringLiteral("Could not unlink citation:\n")
                                   : QStringLiteral("Could not remove citation:\n")) +
                               errorText(error));
        return false;
    }
    if (!changed)
        return false;
    // Word counts, statuses, the index panel and the restore points hear of
    // it as of any other save of the node's prose.
    if (ManuscriptSession *session = m.manuscript.session())
        session->announceContentSaved(node, true);
    // The rewrite went to the stored text, so an editor showing this node still holds the old
    // prose until it is reloaded. Other nodes need no reload.
    if (m.selection.nodeId() == node.nodeId)
        m.view.reloadOpenNode();
    emit citationsChanged();
    syncBibliographyChapter();
    return true;
}

void CitationOccurrenceCommands::unlinkOccurrence(const NodeRef &node, int occurrenceIndex) {
    rewriteOccurrence(node, occurrenceIndex, true);
}

void CitationOccurrenceCommands::removeOccurrence(const NodeRef &node, int occurrenceIndex) {
    rewriteOccurrence(node, occurrenceIndex, false);
}

// Use is looked up afresh at the moment of deletion, and a failed lookup ends the command: without
// the answer, a source that is still cited could be deleted.
void CitationOccurrenceCommands::deleteSource(const QString &key) {
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return;
    bool inUse = false;
    try {
        inUse = m.usage.usedKeys(*manuscriptId).contains(key);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Could not delete citation:\n") + errorText(error));
        return;
    }
    if (inUse) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Citation in use"),
                              QStringLiteral("This source is still cited in the text. Unlink all of its occurrences "
                                             "first, then delete it."));
        return;
    }
    // "No" is the default button, so pressing Enter by reflex keeps the source.
    if (m.prompts.question(&m.dialogParent, QStringLiteral("Delete citation"),
                           QStringLiteral("Remove '%1' from the bibliography? This cannot be undone.").arg(key),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m.bibliography.deleteEntry(*manuscriptId, key);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Could not delete citation:\n") + errorText(error));
        return;
    }
    emit citationsChanged();
}

// The remembered presence belongs to the manuscript open before, so it is dropped before the sync.
// The outcome is not announced, as the outline is still to be built.
void CitationOccurrenceCommands::onManuscriptOpened() {
    m_chapter->forgetPresence();
    // Heard before the outline is built, which then shows the outcome.
    if (const std::optional<QString> manuscriptId = m.manuscript.id())
        m_chapter->sync(*manuscriptId);
}

void CitationOccurrenceCommands::syncBibliographyChapter() {
    // Often asked from inside a save, while the editor is still in its own
    // change signal: the outline is rebuilt once that has returned, and
    // several asks on one turn cost one check.
    if (m_syncQueued)
        return;
    // Set before the timer is queued and cleared when the check starts, so asks made in between
    // are absorbed by the one already waiting.
    m_syncQueued = true;
    QPointer<CitationOccurrenceCommands> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->syncBibliographyChapterNow();
    });
}

// Starting a running timer begins its wait again: saves at 0, 200 and 500 ms lead to one check, at
// about 900 ms.
void CitationOccurrenceCommands::syncBibliographyChapterAfterSave() { m_saveSyncTimer->start(); }

void CitationOccurrenceCommands::syncBibliographyChapterNow() {
    // Both are reset before the early return below. A flag left set would block every later queued
    // check, and a pause timer left running would repeat the work done here.
    m_syncQueued = false;
    m_saveSyncTimer->stop();
    // Asked again here because the manuscript may have closed between the request and this turn of
    // the event loop.
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return;
    const BibliographyChapter::Outcome outcome = m_chapter->sync(*manuscriptId);
    // The outline is read again under the open node without loading it
    // again: the editors, the caret and any pending edit stay as they are.
    if (outcome == BibliographyChapter::Outcome::Created || outcome == BibliographyChapter::Outcome::Removed)
        if (ManuscriptSession *session = m.manuscript.session())
            session->announceStructureChanged({.keepEditors = true});
}

} // namespace larkspan

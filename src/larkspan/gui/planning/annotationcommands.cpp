/*
 * Joins the notes panel to the open manuscript, the current node and the content editor. Opening a
 * book stores its id, which service() needs before it hands out the session's annotations;
 * preparePanel() then passes that service to the panel and loads the node. Refreshes go through
 * built(), since the panel may not exist yet, and a panel made later catches up in its whenBuilt
 * callback. New span notes flow from the editor's cursor through a dialog to the service, then
 * back to the cards and the highlights.
 */
#include "gui/planning/annotationcommands.h"

#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/spanhighlights.h"
#include "gui/common/windowconstants.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/common/annotationquotes.h"
#include "services/session/manuscriptsession.h"
#include "services/structure/outlinemodel.h"
#include "gui/planning/annotationspanel.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

namespace larkspan {

AnnotationCommands::AnnotationCommands(AnnotationContext context, QObject *parent) : QObject(parent), m(context) {
    // A panel made after the book was opened has missed onManuscriptOpened(), so it gets its
    // service, switch and node here.
    m.panel.whenBuilt([this] { preparePanel(m.panel.get()); });
}

void AnnotationCommands::attach(AnnotationLinks links) {
    // The struct is a by-value copy but holds a reference, so this points at the caller's object,
    // which must outlive its use here.
    m_spans = &links.spans;
    m.panel.whenBuilt([this] {
        AnnotationsPanel *notes = m.panel.built();
        connect(notes, &AnnotationsPanel::annotationsChanged, this, &AnnotationCommands::onAnnotationsChanged);
        connect(notes, &AnnotationsPanel::jumpToSource, this, &AnnotationCommands::onJumpToSpanSource);
        connect(notes, &AnnotationsPanel::addSpanAnnotationRequested, this,
                &AnnotationCommands::onAddSpanAnnotationFromPanel);
        connect(notes, &AnnotationsPanel::spanHighlightToggled, this, &AnnotationCommands::onSpanHighlightToggled);
    });
    connect(&m.manuscript, &OpenManuscript::opened, this, &AnnotationCommands::onManuscriptOpened);
    connect(&m.manuscript, &OpenManuscript::closed, this, &AnnotationCommands::onManuscriptClosed);
    // The panel lets go of the book's service before the book goes, on every road out.
    connect(&m.manuscript, &OpenManuscript::aboutToClose, this, &AnnotationCommands::onManuscriptClosed);
    // No node current any more: the cards empty.
    connect(&m.selection, &NodeSelection::changed, this, [this] {
        // Only the emptied selection is handled here; a newly loaded node comes in through the
        // onNodeLoaded() slot.
        if (m.selection.isEmpty())
            onNodeLoaded();
    });
}

// Null unless a manuscript id is stored and its session exists and is not closing. Callers ask
// again after any wait instead of keeping the pointer.
AnnotationService *AnnotationCommands::service() const {
    ManuscriptSession *session = m.manuscript.session();
    return m_manuscriptId && session && !session->closing() ? &session->annotations() : nullptr;
}

void AnnotationCommands::refreshSpanHighlights() {
    if (m_spans)
        m_spans->refreshHighlights();
}

AnnotationCommands::~AnnotationCommands() {
    // The panel is not owned here and may live on, so it must not keep the service pointer.
    if (AnnotationsPanel *panel = m.panel.built())
        panel->setService(nullptr);
}

void AnnotationCommands::loadCurrentNode() {
    // A panel not made yet reads the node once it is.
    AnnotationsPanel *panel = m.panel.built();
    if (!panel)
        return;
    const std::optional<NodeRef> node = m.selection.node();
    if (node)
        panel->loadNode(*node);
    else
        panel->clear();
}

void AnnotationCommands::preparePanel(AnnotationsPanel &panel) {
    // The service goes in first because loadNode() reads through it at once.
    panel.setService(service());
    if (service()) {
        // Highlighting counts as on when nothing is stored. The panel blocks its signal while
        // taking this value, so reading the setting does not write it back through
        // onSpanHighlightToggled().
        panel.setSpanHighlightEnabled(m.settings.valueOr(QStringLiteral("span_annotation_highlight_enabled"), true));
    }
    loadCurrentNode();
}

void AnnotationCommands::reloadCards() {
    if (AnnotationsPanel *panel = m.panel.built())
        panel->reload();
}

void AnnotationCommands::showCard(const QString &annotationId) { m.panel.get().scrollToAnnotation(annotationId); }

void AnnotationCommands::onManuscriptOpened(const QString &manuscriptId) {
    // Must come before preparePanel(): without the id service() returns null and the panel would
    // show no notes.
    m_manuscriptId = manuscriptId;
    if (AnnotationsPanel *panel = m.panel.built())
        preparePanel(*panel);
    // The node restored by the opening loads after this; the panel follows it once more.
    QTimer::singleShot(0, this, [this] {
        // The book may have closed again before this timer fires.
        if (service())
            loadCurrentNode();
    });
}

// Runs for both aboutToClose and closed; the second run only repeats the resets.
void AnnotationCommands::onManuscriptClosed() {
    if (AnnotationsPanel *panel = m.panel.built()) {
        panel->setService(nullptr);
        panel->clear();
    }
    // From here service() is null even while the session object still exists.
    m_manuscriptId.reset();
}

void AnnotationCommands::onNodeLoaded() { loadCurrentNode(); }

void AnnotationCommands::onAnnotationsChanged() {
    loadCurrentNode();
    refreshSpanHighlights();
}

void AnnotationCommands::placeCaret(qint64 position) {
    QTextCursor cursor = m.contentEdit.textCursor();
    // characterCount() includes the final paragraph separator: "abc" counts 4, so the last caret
    // position is 3, and an anchor of 10 left over from longer text lands there. An empty document
    // gives 0.
    const int last = std::max(0, m.contentEdit.document()->characterCount() - 1);
    cursor.setPosition(int(std::clamp<qint64>(position, 0, last)));
    m.contentEdit.setTextCursor(cursor);
    m.contentEdit.setFocus();
}

void AnnotationCommands::onJumpToSpanSource(const AnnotationRecord &record) {
    // An orphaned note keeps its quote but has no position to jump to.
    if (!record.anchorStart)
        return;
    m.views.setMainView(MAIN_VIEW_CONTENT);
    const qint64 start = *record.anchorStart;
    const std::optional<NodeRef> current = m.selection.node();
    const bool otherNode = !record.nodeId.isEmpty() && (!current || current->nodeId != record.nodeId);
    const std::optional<NodeRef> target = otherNode ? m.outline.findNode(record.nodeId) : std::nullopt;
    if (target) {
        m.selection.select(*target);
        // The offset counts in the target node's text, so the caret waits one event-loop pass
        // after select(). The start is captured by value because the record may be gone by then.
        QTimer::singleShot(0, this, [this, start] { placeCaret(start); });
        return;
    }
    placeCaret(start);
}

void AnnotationCommands::onAddSpanAnnotationFromPanel() {
    // Checked here so that the author gets a hint; addSpanCommentFor() returns silently without a
    // selection.
    if (!m.contentEdit.textCursor().hasSelection()) {
        m.statusBar.showMessage(QStringLiteral("Select some text in the editor first, then try \"Add annotation on "
                                               "selection\u2026\" again."),
                                5000);
        return;
    }
    addSpanCommentFromCursor();
}

void AnnotationCommands::addSpanCommentFromCursor() { addSpanCommentFor(m.contentEdit.textCursor()); }

void AnnotationCommands::addSpanCommentFor(const QTextCursor &cursor) {
    const std::optional<NodeRef> node = m.selection.node();
    AnnotationService *annotations = service();
    if (!annotations || !node || !m.manuscript.isOpen() || !cursor.hasSelection())
        return;
    QString quote = cursor.selectedText();
    // Qt marks paragraph breaks in selected text with U+2029, so a selection over two paragraphs
    // is stored as "one\ntwo".
    quote.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    qint64 start = cursor.selectionStart();
    qint64 end = cursor.selectionEnd();
    if (m_spans)
        if (const std::optional<SpanHighlights::SelectionAnchor> anchor = m_spans->anchorForSelection(cursor)) {
            // Offsets and quote are replaced together, as they must describe the same stretch of
            // text. Without an anchor the raw document positions stand.
            start = anchor->start;
            end = anchor->end;
            quote = anchor->quote;
        }
    const std::optional<QString> text = m.prompts.getMultiLineText(
        &m.dialogParent, QStringLiteral("Add Annotation on Selection"),
        AnnotationQuotes::dialogLabel(quote));
    // The question waited on the author: the book may have gone meanwhile.
    annotations = service();
    if (!text || text->trimmed().isEmpty() || !annotations)
        return;
    try {
        // Node, offsets and quote were all taken before the dialog, so they still belong together
        // if the selection has moved since.
        annotations->addSpanAnnotation(*node, text->trimmed(), start, end, quote);
    } catch (const std::exception &error) {
        m.prompts.warning(&m.dialogParent, QStringLiteral("Add Annotation"),
                          QStringLiteral("Could not save annotation:\n") + errorText(error));
        return;
    }
    if (AnnotationsPanel *panel = m.panel.built())
        panel->reload();
    refreshSpanHighlights();
}

void AnnotationCommands::onSpanHighlightToggled(bool enabled) {
    if (m.manuscript.isOpen()) {
        try {
            // A failed write is only reported; the highlights are refreshed either way.
            m.settings.setManuscript(QStringLiteral("span_annotation_highlight_enabled"), enabled);
        } catch (const std::exception &error) {
            m.statusBar.showMessage(QStringLiteral("Could not store the highlight setting: ") + errorText(error), 4000);
        }
    }
    refreshSpanHighlights();
}

} // namespace larkspan

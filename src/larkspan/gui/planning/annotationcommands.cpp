#include "gui/planning/annotationcommands.h"

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/editor/spanannotationcommands.h"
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

namespace {

void run(const std::function<void()> &hook) {
    if (hook)
        hook();
}

} // namespace

AnnotationCommands::AnnotationCommands(AnnotationContext context, QObject *parent) : QObject(parent), m(context) {
    m.panel.whenBuilt([this] { preparePanel(m.panel.get()); });
}

AnnotationCommands::~AnnotationCommands() {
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
        panel->loadNode(toString(node->nodeType), node->nodeId);
    else
        panel->clear();
}

void AnnotationCommands::preparePanel(AnnotationsPanel &panel) {
    panel.setService(m_service.get());
    panel.setManuscriptId(m_manuscriptId);
    if (m_service) {
        try {
            const OrderedJson enabled = m.settings.get(QStringLiteral("span_annotation_highlight_enabled"));
            panel.setSpanHighlightEnabled(!enabled.is_boolean() || enabled.get<bool>());
        } catch (const std::exception &) {
            panel.setSpanHighlightEnabled(true);
        }
    }
    loadCurrentNode();
}

void AnnotationCommands::onManuscriptOpened(const QString &manuscriptId) {
    m_service = std::make_unique<AnnotationService>(m.db);
    m_manuscriptId = manuscriptId;
    if (AnnotationsPanel *panel = m.panel.built())
        preparePanel(*panel);
    // The node restored by the opening loads after this; the panel follows it once more.
    QTimer::singleShot(0, this, [this] {
        if (m_service)
            loadCurrentNode();
    });
}

void AnnotationCommands::onManuscriptClosed() {
    if (AnnotationsPanel *panel = m.panel.built()) {
        panel->setService(nullptr);
        panel->setManuscriptId(std::nullopt);
        panel->clear();
    }
    m_service.reset();
    m_manuscriptId.reset();
}

void AnnotationCommands::onNodeLoaded() { loadCurrentNode(); }

void AnnotationCommands::onAnnotationsChanged() {
    loadCurrentNode();
    run(hooks.refreshSpanHighlights);
}

void AnnotationCommands::placeCaret(qint64 position) {
    QTextCursor cursor = m.contentEdit.textCursor();
    const int last = std::max(0, m.contentEdit.document()->characterCount() - 1);
    cursor.setPosition(int(std::clamp<qint64>(position, 0, last)));
    m.contentEdit.setTextCursor(cursor);
    m.contentEdit.setFocus();
}

void AnnotationCommands::onJumpToSpanSource(const AnnotationRecord &record) {
    if (!record.anchorStart)
        return;
    run(hooks.showContentView);
    const qint64 start = *record.anchorStart;
    const std::optional<NodeRef> current = m.selection.node();
    const bool otherNode = !record.nodeId.isEmpty() && (!current || current->nodeId != record.nodeId);
    const std::optional<NodeRef> target = otherNode ? m.outline.findNode(record.nodeId) : std::nullopt;
    if (target) {
        m.selection.select(*target);
        QTimer::singleShot(0, this, [this, start] { placeCaret(start); });
        return;
    }
    placeCaret(start);
}

void AnnotationCommands::onAddSpanAnnotationFromPanel() {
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
    if (!m_service || !node || !m.manuscript.isOpen() || !cursor.hasSelection())
        return;
    QString quote = cursor.selectedText();
    quote.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    qint64 start = cursor.selectionStart();
    qint64 end = cursor.selectionEnd();
    if (hooks.spanAnchorFor)
        if (const auto anchor = hooks.spanAnchorFor(cursor))
            std::tie(start, end, quote) = *anchor;
    const std::optional<QString> text = m.prompts.getMultiLineText(
        &m.dialogParent, QStringLiteral("Add Annotation on Selection"),
        SpanAnnotationCommands::dialogLabelFor(quote));
    if (!text || text->trimmed().isEmpty())
        return;
    try {
        m_service->addSpanAnnotation(*m.manuscript.id(), toString(node->nodeType), node->nodeId, text->trimmed(),
                                     start, end, quote);
    } catch (const std::exception &error) {
        m.prompts.warning(&m.dialogParent, QStringLiteral("Add Annotation"),
                          QStringLiteral("Could not save annotation:\n") + errorText(error));
        return;
    }
    if (AnnotationsPanel *panel = m.panel.built())
        panel->reload();
    run(hooks.refreshSpanHighlights);
}

void AnnotationCommands::onSpanHighlightToggled(bool enabled) {
    if (m.manuscript.isOpen()) {
        try {
            m.settings.setManuscript(QStringLiteral("span_annotation_highlight_enabled"), enabled);
        } catch (const std::exception &error) {
            m.statusBar.showMessage(QStringLiteral("Could not store the highlight setting: ") + errorText(error), 4000);
        }
    }
    run(hooks.refreshSpanHighlights);
}

} // namespace larkspan

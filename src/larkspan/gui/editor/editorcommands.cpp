#include "gui/editor/editorcommands.h"

#include "gui/common/afterpaint.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/contentmarkup.h"
#include "gui/editor/contentsaver.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/incrementalhtml.h"
#include "gui/editor/indexhitscatchup.h"
#include "gui/editor/savefollowup.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/tokenunderlines.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/imagetokens.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace larkspan {

EditorCommands::EditorCommands(EditorContext context, QObject *parent)
    : QObject(parent), m(context), m_indexHits(new IndexHitsCatchUp(context.edit, context.statusBar, this)),
      m_saver(std::make_unique<ContentSaver>(
          [this](const NodeRef &node, const QString &content) { writeContent(node, content); })),
      m_overlays(std::make_unique<EditorOverlays>()) {
    m_saveFollowUp = new SaveFollowUp(this);
    // A keystroke's save exports the paragraph it changed, not the whole scene.
    m_html = new IncrementalHtml(*m.contentEdit.document(), this);
    // Every content write of the open book (the editor's, a citation
    // rewrite, a replacement) reaches the follow-up.
    if (m.manuscript)
        connect(m.manuscript, &OpenManuscript::contentSaved, m_saveFollowUp, &SaveFollowUp::add);
    else
        connect(this, &EditorCommands::contentSaved, m_saveFollowUp, &SaveFollowUp::add);
    m_tokenUnderlines = new TokenUnderlines(m.contentEdit, *m_overlays, this);
    m_tokenUnderlines->setTimer(m.tokenUnderlineTimer);
    if (m.db && m.settings && m.query && m.manuscript) {
        m_resolved = new ResolvedViewController(
            ResolvedViewContext{.db = *m.db,
                                .settings = *m.settings,
                                .query = *m.query,
                                .images = m.images,
                                .manuscript = *m.manuscript,
                                .selection = m.selection,
                                .updatingUi = m.updatingUi,
                                .contentEdit = m.contentEdit,
                                .prompts = m.prompts,
                                .dialogParent = m.dialogParent,
                                .statusBar = m.statusBar,
                                .saver = *m_saver},
            this);
        m_resolved->hooks.loadNode = [this](const NodeDetails &details) { updateDetailPanels(details); };
        // Writes from the resolved view take the same road as the markup view's.
        m_resolved->hooks.contentSaved = [this](const NodeRef &node, bool hasContent) {
            announceContentSaved(node, hasContent);
        };
        m_resolved->hooks.tokenUnderlines = [this](bool on) { m_tokenUnderlines->setEnabled(on); };
    }
    // The resolved view's cuts land at the markup offset behind the caret.
    hooks.markupPositionForViewPosition = [this](int viewPosition) {
        return m_resolved && m_resolved->inResolvedView() ? m_resolved->resolvedToMarkup(viewPosition) : viewPosition;
    };
    hooks.imageElementsToTokens = [](const QString &html) { return imageTagsToTokens(html); };
}
EditorCommands::~EditorCommands() = default;

void EditorCommands::reset() {
    if (m_resolved)
        m_resolved->reset();
    m_tokenUnderlines->setEnabled(false);
    m_overlays->clear();
}

std::optional<std::pair<QString, QString>> EditorCommands::splitCurrentContent() {
    if (m_resolved && m_resolved->inResolvedView()) {
        // The resolved view holds values and chips, not the stored markup;
        // cutting it would store resolved text and lose every token.
        const int mapped = hooks.markupPositionForViewPosition
                               ? hooks.markupPositionForViewPosition(m.contentEdit.textCursor().position())
                               : -1;
        if (mapped < 0) {
            m.prompts.information(&m.dialogParent, QStringLiteral("Split"),
                                  QStringLiteral("Show merge tokens to split this node at the cursor."));
            return std::nullopt;
        }
        QTextDocument markup;
        markup.setDefaultFont(m.contentEdit.document()->defaultFont());
        markup.setHtml(m_resolved->markupHtml());
        return ContentMarkup::splitDocumentHtmlAt(markup, mapped);
    }
    auto halves =
        ContentMarkup::splitDocumentHtmlAt(*m.contentEdit.document(), m.contentEdit.textCursor().position());
    // Inline images stand in the editor as image elements; the store keeps tokens.
    if (hooks.imageElementsToTokens)
        for (QString *half : {&halves.first, &halves.second})
            if (!half->isEmpty())
                *half = hooks.imageElementsToTokens(*half);
    return halves;
}

void EditorCommands::writeContent(const NodeRef &node, const QString &content) {
    const std::optional<QString> manuscriptId = m.manuscript ? m.manuscript->id() : std::nullopt;
    if (!manuscriptId) {
        m.edit.updateContent(node, content);
        return;
    }
    // The hits that do not follow from this node alone are stored when the
    // typing pauses.
    m.edit.updateContent(node, content, EditService::IndexHits::Later);
    m_indexHits->schedule(*manuscriptId);
}

void EditorCommands::updateDetailPanels(const NodeDetails &details) {
    ++m_loadGeneration;
    if (hooks.loadStarting)
        hooks.loadStarting();
    emit nodeLoadStarting();
    if (m_resolved)
        m_resolved->beginLoad();
    const bool special = details.nodeType == NodeType::CHAPTER && details.specialType.has_value();
    const QString tint = readOnlyTint();

    struct UiGuard {
        bool &flag;
        explicit UiGuard(bool &f) : flag(f) { flag = true; }
        ~UiGuard() { flag = false; }
    } guard(m.updatingUi);

    QTextEdit *content = &m.contentEdit;
    m_overlays->entityHighlights.clear();
    m_overlays->tokenUnderlines.clear();
    m_tokenUnderlines->setEnabled(false);
    content->setExtraSelections({});
    for (QTextEdit *editor : {&m.titleEdit, &m.synopsisEdit, content})
        editor->moveCursor(QTextCursor::Start);

    m.titleEdit.setHtml(ContentMarkup::ensureHtml(details.title.value_or(QString())));
    m.titleEdit.setReadOnly(!details.isTitleEditable);
    m.titleEdit.setStyleSheet(special ? QStringLiteral("background-color: ") + tint + QStringLiteral(";")
                                            : QString());

    QString placeholder = QStringLiteral("Description");
    QString planning = details.description.value_or(QString());
    bool planningEditable = details.isDescriptionEditable;
    QString label = QStringLiteral("<b>Description</b>");
    if (details.nodeType == NodeType::MANUSCRIPT) {
        placeholder = QStringLiteral("Synopsis");
        planning = details.synopsis.value_or(QString());
        planningEditable = details.isSynopsisEditable;
        label = QStringLiteral("<b>Synopsis</b>");
    } else if (special) {
        placeholder = QStringLiteral("Notes");
        label = QStringLiteral("<b>Notes</b>");
    }
    m.synopsisEdit.setPlaceholderText(placeholder);
    m.synopsisEdit.setHtml(ContentMarkup::ensureHtml(planning));
    m.synopsisEdit.setReadOnly(!planningEditable);
    if (m.descPanelLabel)
        m.descPanelLabel->setText(label);

    // Derived prose is never saved, so it skips the round trip that stored
    // markup takes, and a whole book's of it arrives in parts.
    const bool derived = details.contentIsDerived && !details.isContentEditable;
    // Plain-text content becomes paragraphs before the rich-text engine would fold its lines.
    const QString text =
        derived ? QString()
                : ContentMarkup::normalizeMarkupHtml(ContentMarkup::ensureHtml(details.content.value_or(QString())),
                                                     m.contentEdit.document()->defaultFont());
    bool resolved = false;
    if (derived) {
        // The outline reads only the beginning of a whole book's prose
        // before it is shown: a long one may be no more than that.
        loadDerivedContent(details.content.value_or(QString()),
                           details.nodeType == NodeType::MANUSCRIPT && m.query &&
                               details.content.value_or(QString()).size() >= m.derivedChunkChars);
    } else if (m_resolved && m_resolved->showResolved(text)) {
        resolved = true;
    } else if (text.isEmpty()) {
        content->clear();
    } else {
        content->setHtml(ContentMarkup::prepareImagesInMarkup(text, false).first);
        if (content->toPlainText().trimmed().isEmpty())
            content->clear();
    }
    content->verticalScrollBar()->setValue(0);
    if (m_resolved)
        m_resolved->finishLoad(details.isContentEditable);
    content->setReadOnly(!details.isContentEditable);
    // Tokens shown as text are underlined while they can be edited.
    m_tokenUnderlines->setEnabled(details.isContentEditable && (!resolved || m_resolved->tokensShownAsText()));

    QString sheet;
    QString contentPlaceholder = QStringLiteral("Content");
    const QString specialType = details.specialType.value_or(QString());
    if (details.isAutoGenerated) {
        sheet = QStringLiteral("background-color: ") + tint + QStringLiteral("; color: ") +
                readOnlyMutedText() + QStringLiteral(";");
        contentPlaceholder = QStringLiteral("Generated automatically from manuscript structure.\n"
                                            "Page numbers will be assigned during export.");
    } else if (specialType == QStringLiteral("front_cover") || specialType == QStringLiteral("back_cover")) {
        sheet = QStringLiteral("background-color: ") + tint + QStringLiteral(";");
        contentPlaceholder = (specialType == QStringLiteral("front_cover") ? QStringLiteral("Front Cover")
                                                                           : QStringLiteral("Back Cover")) +
                             QStringLiteral(" \u2014 right-click to set a background image from your library.");
    } else if (details.contentIsDerived) {
        sheet = QStringLiteral("background-color: ") + tint + QStringLiteral(";");
    } else if (specialType == QStringLiteral("index")) {
        contentPlaceholder = QStringLiteral("Enter keywords and phrases, one per line.\n"
                                            "Page references will be resolved during export.");
    }
    content->setStyleSheet(sheet);
    content->setPlaceholderText(contentPlaceholder);

    // The default font reformats empty and list paragraphs: the baseline is
    // taken after it, so loading a node never writes it back; a read-only
    // view is never written at all.
    if (hooks.nodeLoaded)
        hooks.nodeLoaded(details);
    if (resolved)
        m_saver->setLastSavedContent(m_resolved->markupHtml());
    else if (derived)
        m_saver->setLastSavedContent(QString());
    else {
        const QString html = content->toHtml();
        m_html->seed(html);
        m_saver->setLastSavedContent(ContentMarkup::contentToSave(html, content->toPlainText()));
    }
    emit nodeLoadFinished();
}

namespace {

// Where the part of `text` starting at `from` ends: at the first blank line
// past `chars` characters, or at the end of the text.
qsizetype partEnd(const QString &text, qsizetype from, qsizetype chars) {
    if (text.size() - from <= chars)
        return text.size();
    const qsizetype cut = text.indexOf(QLatin1String("\n\n"), from + chars);
    return cut < 0 ? text.size() : cut;
}

} // namespace

void EditorCommands::loadDerivedContent(const QString &content, bool maybeBeginning) {
    QTextEdit *editor = &m.contentEdit;
    // The first paint shows a screenful: the part laid out before it is an
    // eighth of the others. The rest is cut from the whole text one part per
    // turn, never copied out all at once.
    const qsizetype firstEnd = partEnd(content, 0, qMax(1, m.derivedChunkChars / 8));
    const QString first = ContentMarkup::ensureHtml(firstEnd < content.size() ? content.left(firstEnd) : content);
    if (first.isEmpty()) {
        editor->clear();
        return;
    }
    editor->setHtml(first);
    const QString nodeId = m.selection.nodeId().value_or(QString());
    if (maybeBeginning) {
        // The beginning ends at a blank line past the first part, or where
        // the first part ends: the whole cuts its first part there too.
        if (firstEnd == content.size() && editor->toPlainText().trimmed().isEmpty())
            editor->clear();
        continueBookAfterPaint(content.left(firstEnd), m_loadGeneration, nodeId);
        return;
    }
    if (firstEnd < content.size())
        appendDerivedChunk(content, firstEnd + 2, m_loadGeneration, nodeId);
    else if (editor->toPlainText().trimmed().isEmpty())
        editor->clear();
}

void EditorCommands::continueBookAfterPaint(const QString &shown, quint64 generation, const QString &nodeId) {
    runAfterPendingPaint(this, [this, shown, generation, nodeId] {
        if (generation != m_loadGeneration || m.selection.nodeId().value_or(QString()) != nodeId || !m.query)
            return;
        QString whole;
        try {
            whole = m.query->getNodeDetails({NodeType::MANUSCRIPT, nodeId}).content.value_or(QString());
        } catch (const std::exception &error) {
            // The beginning stays shown, read-only as the rest would be.
            showStatusError(m.statusBar, QStringLiteral("The rest of the book's prose could not be read"), error);
            return;
        }
        const bool continues = whole.startsWith(shown) &&
                               (whole.size() == shown.size() ||
                                QStringView(whole).sliced(shown.size()).startsWith(QLatin1String("\n\n")));
        if (!continues) {
            // Written to between the two reads: the whole is shown from its start.
            const bool wasUpdating = m.updatingUi;
            m.updatingUi = true;
            loadDerivedContent(whole, false);
            m.updatingUi = wasUpdating;
            return;
        }
        if (whole.size() > shown.size())
            appendDerivedChunk(whole, shown.size() + 2, generation, nodeId);
    });
}

void EditorCommands::appendDerivedChunk(const QString &content, qsizetype from, quint64 generation,
                                        const QString &nodeId) {
    // Each part waits for the paint of what came before it: the first
    // screenful, and the outline of a book just opened, show before the rest
    // is laid out.
    runAfterPendingPaint(this, [this, content, from, generation, nodeId] {
        // Another node loaded, or the editors were emptied (node removed,
        // manuscript closed): the rest of this view is no longer wanted.
        if (generation != m_loadGeneration || m.selection.nodeId().value_or(QString()) != nodeId)
            return;
        QTextEdit *editor = &m.contentEdit;
        const bool wasUpdating = m.updatingUi;
        m.updatingUi = true;
        const qsizetype end = partEnd(content, from, m.derivedChunkChars);
        QTextCursor cursor(editor->document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        cursor.insertBlock();
        cursor.insertHtml(ContentMarkup::ensureHtml(content.mid(from, end - from)));
        cursor.endEditBlock();
        m.updatingUi = wasUpdating;
        if (end < content.size()) {
            appendDerivedChunk(content, end + 2, generation, nodeId);
            return;
        }
        editor->document()->clearUndoRedoStacks();
        if (m_resolved)
            m_resolved->finishLoad(!editor->isReadOnly());
    });
}

void EditorCommands::saveContentChange() {
    const std::optional<NodeRef> node = m.selection.node();
    // The resolved view writes through the markup itself, and a damaging
    // edit waiting for its undo is never stored.
    if (m.updatingUi || m.contentEdit.isReadOnly() || !node ||
        (m_resolved && (m_resolved->inResolvedView() || m_resolved->isRestoringTokens())))
        return;
    ContentSaver::Result result;
    {
        const ShortLockWait shortWait(m.db);
        result = m_saver->save(*node, m_html->html(), m.contentEdit.toPlainText());
    }
    if (result.outcome == ContentSaver::Outcome::Unchanged)
        return;
    if (result.outcome == ContentSaver::Outcome::Failed) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to save content:\n") + result.error);
        return;
    }
    // Statuses, word counts, the index panel and the history listen to the open book.
    announceContentSaved(*node, result.hasContent());
}

void EditorCommands::announceContentSaved(const NodeRef &node, bool hasContent) {
    if (ManuscriptSession *session = m.manuscript ? m.manuscript->session() : nullptr)
        session->announceContentSaved(node, hasContent);
    emit contentSaved(node, hasContent);
}

void EditorCommands::insertTokenAtCursor(const QString &token, bool asHtml) {
    if (m_resolved) {
        m_resolved->insertTokenAtCursor(token, asHtml);
        return;
    }
    if (m.contentEdit.isReadOnly())
        return;
    QTextCursor cursor = m.contentEdit.textCursor();
    if (asHtml)
        cursor.insertHtml(token);
    else
        cursor.insertText(token);
    m.contentEdit.setFocus();
}

void EditorCommands::reapplyTokensState() {
    if (m_resolved && m.tokensCheckBox)
        m_resolved->applyTokensState(m.tokensCheckBox->isChecked());
}

void EditorCommands::onTokensCheckToggled(bool checked) {
    // The box names what a tick shows; unticked, the tokens are shown.
    if (m.tokensCheckBox)
        m.tokensCheckBox->setText(QStringLiteral("Show Text && Images"));
    if (m.settings) {
        try {
            m.settings->setManuscript(QStringLiteral("show_merge_tokens"), !checked);
        } catch (const std::exception &error) {
            // The view still switches; the next load reads the old choice.
            showStatusError(m.statusBar, QStringLiteral("The token view choice could not be saved"), error);
        }
    }
    if (!m_resolved)
        return;
    // The other view replaces the editor's text: a write that failed is tried first.
    if (!m_resolved->inResolvedView())
        saveBeforeLeaving(LeaveReason::Rebuild);
    m_resolved->applyTokensState(checked);
}

void EditorCommands::cycleTokenStyle() {
    if (m_resolved)
        m_resolved->cycleTokenStyle();
}

void EditorCommands::onContentsChange(int position, int charsRemoved, int charsAdded) {
    if (m_resolved)
        m_resolved->onContentsChange(position, charsRemoved, charsAdded);
}

void EditorCommands::scheduleTokenUnderlineUpdate() {
    if (!m.updatingUi)
        m_tokenUnderlines->scheduleUpdate();
}

void EditorCommands::updateTokenExtraSelections() { m_tokenUnderlines->update(); }

bool EditorCommands::saveBeforeLeaving(LeaveReason reason) {
    // Whatever the Index chapter's typing left is stored before the editors change.
    const auto storeHits = qScopeGuard([this] {
        m_saveFollowUp->finish();
        m_indexHits->finish();
    });
    const std::optional<NodeRef> node = m.selection.node();
    if ((m_resolved && m_resolved->inResolvedView()) || m.contentEdit.isReadOnly() || !node)
        return true;
    for (;;) {
        const ContentSaver::Result result = m_saver->save(*node, m_html->html(), m.contentEdit.toPlainText());
        if (result.outcome == ContentSaver::Outcome::Unchanged)
            return true;
        if (result.outcome == ContentSaver::Outcome::Saved) {
            announceContentSaved(*node, result.hasContent());
            return true;
        }
        QList<UserPrompts::ChoiceButton> buttons = {
            {QStringLiteral("Retry"), QMessageBox::AcceptRole},
            {QStringLiteral("Copy Text and Continue"), QMessageBox::DestructiveRole}};
        QString informative = QStringLiteral("Retry tries to save again. Copy Text and Continue puts this node's "
                                             "text on the clipboard, so you can paste it back, and goes on without "
                                             "saving it.");
        if (reason == LeaveReason::Close) {
            buttons.append({QStringLiteral("Cancel"), QMessageBox::RejectRole});
            informative += QStringLiteral(" Cancel keeps the window open.");
        }
        const int answer = m.prompts.choice(&m.dialogParent, QMessageBox::Warning, QStringLiteral("Content Not Saved"),
                                            QStringLiteral("The changes to this node could not be saved:\n") +
                                                result.error,
                                            buttons, 0, informative);
        if (answer == 0)
            continue;
        // A box closed without an answer keeps the window; elsewhere the text is kept safe.
        if (reason == LeaveReason::Close && answer != 1)
            return false;
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(m.contentEdit.toPlainText());
        // The text left behind is the author's choice now: it is not retried.
        m_saver->setLastSavedContent(result.content);
        return true;
    }
}

} // namespace larkspan

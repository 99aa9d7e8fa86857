/*
 * Finds text in the open node or across the outline, steps from hit to hit, and replaces one match
 * or all of them. A search compiles the query, takes the open node's hits from the editor and the
 * other nodes' hits from cached plain text, and keeps the list with an index and a key naming the
 * search. Replace All does not use that list: it searches the shown documents, or temporary ones
 * built from stored content, again. The caches follow saves and outline changes only once attach()
 * has connected their signals.
 */
#include "gui/editor/findreplacecommands.h"

#include "gui/common/changegate.h"
#include "gui/common/contentmarkup.h"
#include "gui/common/userprompts.h"
#include "gui/common/changehistory.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/chipmap.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/findreplacedialog.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/structure/outlinemodel.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"

#include <QLineEdit>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

namespace larkspan {

namespace {

// Sets a flag for the length of a scope. The destructor puts back the earlier value rather than
// false, so a guard inside another one does not switch the outer one off early. It holds a
// reference, so the flag must outlive it.
struct GuardFlag {
    bool &flag;
    bool previous;
    explicit GuardFlag(bool &f) : flag(f), previous(f) { flag = true; }
    ~GuardFlag() { flag = previous; }
};

// Selected text with paragraph separators as line breaks.
QString selectedPlainText(const QTextEdit &editor) {
    QString text = editor.textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // Qt gives a soft break inside a paragraph as U+2028 and a paragraph end as U+2029, so both
    // must be turned into a newline before the text can be compared with typed text.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

struct Match {
    int start;
    int end;
};

// Every match of the editors' own search in a document, in order.
QList<Match> documentMatches(const QTextDocument &document, const QString &find, QTextDocument::FindFlags flags) {
    QList<Match> matches;
    // The cursor constructor wants a non-const document; the cast is only for that, as the cursor
    // marks where to search from and edits nothing.
    QTextCursor from(const_cast<QTextDocument *>(&document));
    for (;;) {
        const QTextCursor found = document.find(find, from, flags);
        if (found.isNull() || !found.hasSelection())
            break;
        matches.append({found.selectionStart(), found.selectionEnd()});
        // A forward search starts at the end of the cursor's selection, so matches come out
        // ascending and without overlap: "aa" in "aaaa" gives 0-2 and 2-4, not 1-3. replaceMatches
        // relies on both.
        from = found;
    }
    return matches;
}

// Both ranges are half-open, so touching is not overlapping: a match 3-5 beside a span 5-9 passes,
// because 5 < 5 is false, while a match 3-6 is caught.
bool overlapsAny(const Match &match, const QList<ChipSpan> &spans) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const ChipSpan &span) { return match.start < span.end && span.start < match.end; });
}

// Replaces the matches from the last to the first, so the earlier
// positions stay valid, in one edit block (one undo step).
void replaceMatches(QTextDocument &document, const QList<Match> &matches, const QString &replacement) {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // With "cat" at 0-3 and 8-11 and "horse" as the replacement, going forwards would push the
    // second match to 10-13 and make its stored position wrong. Going backwards changes 8-11 first
    // and leaves 0-3 where it was. The list must be ascending and free of overlaps.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        cursor.setPosition(it->start);
        cursor.setPosition(it->end, QTextCursor::KeepAnchor);
        cursor.insertText(replacement);
    }
    cursor.endEditBlock();
}

} // namespace

// The context is mostly references, so the objects behind it must outlive this one. activeEditor
// is a reference to the pointer itself, so each use sees the editor that is active at that moment,
// and selectSearchHit can change it for the others.
FindReplaceCommands::FindReplaceCommands(FindReplaceContext context, QObject *parent) : QObject(parent), m(context) {}

// Must be called once after construction: until then no signal drops a cached text, and a second
// call would connect each signal twice. A save drops one node's entry, while a rebuilt outline or
// an opened or closed manuscript drops them all.
void FindReplaceCommands::attach() {
    connect(&m.manuscript, &OpenManuscript::contentSaved, this, &FindReplaceCommands::forgetNode);
    connect(&m.manuscript, &OpenManuscript::outlineRebuilt, this, &FindReplaceCommands::forgetAll);
    connect(&m.manuscript, &OpenManuscript::closed, this, &FindReplaceCommands::forgetAll);
    connect(&m.manuscript, &OpenManuscript::opened, this, &FindReplaceCommands::forgetAll);
    // A node added, removed or moved changes the walk; titles and counts do not.
    const auto forgetNodes = [this] { m_searchableNodes.reset(); };
    // These row signals reset only the list of nodes to walk. The cached texts are kept by node
    // id, so a node that merely changes its place needs no new read.
    connect(&m.outline, &QAbstractItemModel::rowsInserted, this, forgetNodes);
    connect(&m.outline, &QAbstractItemModel::rowsRemoved, this, forgetNodes);
    connect(&m.outline, &QAbstractItemModel::rowsMoved, this, forgetNodes);
    connect(&m.outline, &QAbstractItemModel::modelReset, this, forgetNodes);
    connect(&m.outline, &QAbstractItemModel::layoutChanged, this, forgetNodes);
}

// The dialog is a child of the window, not of this object, so without this it would stay on screen
// with buttons that no longer reach anything. The guarded pointer is already null if the dialog
// was closed and deleted before.
FindReplaceCommands::~FindReplaceCommands() {
    if (m_dialog)
        delete m_dialog.data();
}

FindReplaceDialog *FindReplaceCommands::dialog() const { return m_dialog.data(); }

void FindReplaceCommands::showStatus(const QString &text, int ms) { m.statusBar.showMessage(text, ms); }

// ---------------------------------------------------------------- the dialog

void FindReplaceCommands::openSearchReplaceDialog() {
    // A dialog that is already open is brought forward as it is, with its typed text and options,
    // and the caches are kept.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    // The selection of the active editor, if there is one, becomes the first search text; it is
    // read before the dialog is shown and takes the focus.
    const QString selected = m.activeEditor ? selectedPlainText(*m.activeEditor).trimmed() : QString();
    // A new search session reads the book afresh.
    forgetAll();
    m_dialog = new FindReplaceDialog(selected, &m.window);
    // Closing deletes the dialog, which sets the QPointer to null. The test at the top then lets
    // the next call build a new one.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &FindReplaceDialog::findNextRequested, this, &FindReplaceCommands::findNextFromDialog);
    connect(m_dialog, &FindReplaceDialog::replaceRequested, this, &FindReplaceCommands::replaceFromDialog);
    connect(m_dialog, &FindReplaceDialog::replaceAllRequested, this, &FindReplaceCommands::replaceAllFromDialog);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
    // The field is looked up by the object name that the dialog's constructor gives it, so the two
    // strings must stay the same. Selecting its text lets typing replace the prefilled words.
    if (auto *field = m_dialog->findChild<QLineEdit *>(QStringLiteral("findField"))) {
        field->setFocus();
        field->selectAll();
    }
}

void FindReplaceCommands::findNextFromDialog() {
    if (m_dialog)
        findInScope(m_dialog->findText(), m_dialog->caseSensitive(), m_dialog->wholeWords(), m_dialog->scope());
}

// Replaces the selection only if it already is a match, then moves on to the next hit. The first
// press with nothing fitting selected therefore only finds, and the second press replaces what was
// found.
void FindReplaceCommands::replaceFromDialog() {
    if (!m_dialog)
        return;
    const QString find = m_dialog->findText().trimmed();
    if (find.isEmpty()) {
        showStatus(QStringLiteral("Enter text to replace."), 2500);
        return;
    }
    const bool caseSensitive = m_dialog->caseSensitive();
    if (QTextEdit *editor = m.activeEditor; editor && !editor->isReadOnly()) {
        const QString selected = selectedPlainText(*editor);
        // Comparing with the trimmed search text keeps an unrelated selection from being
        // overwritten. With "cat" sought, a selected "Cat" is replaced unless case matters, while
        // a selected "cats" is left as it is.
        if (!selected.isEmpty() &&
            selected.compare(find, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0) {
            QTextCursor cursor = editor->textCursor();
            cursor.insertText(m_dialog->replaceText());
            editor->setTextCursor(cursor);
            editor->setFocus();
        }
    }
    // Runs whether or not something was replaced. The open node's text has changed after a
    // replacement, so currentContentHits searches it again and later hits get their shifted
    // positions.
    findInScope(m_dialog->findText(), caseSensitive, m_dialog->wholeWords(), m_dialog->scope());
}

void FindReplaceCommands::replaceAllFromDialog() {
    if (!m_dialog)
        return;
    replaceAll(m_dialog->findText(), m_dialog->replaceText(), m_dialog->caseSensitive(), m_dialog->wholeWords(),
               m_dialog->scope());
}

// ---------------------------------------------------------------- reading

QRegularExpression FindReplaceCommands::compileSearchPattern(const QString &query, bool caseSensitive,
                                                             bool wholeWord) {
    // Escaping makes the query literal: "a.b" finds only "a.b" and not "axb".
    QString pattern = QRegularExpression::escape(query);
    // The lookarounds ask only that no letter, digit or underscore touches the match, so "cat" is
    // found in "cat's" but not in "concat". A plain \b would fail for a query that ends in
    // punctuation, such as "C++" before a space, since it needs a word character on one side.
    if (wholeWord)
        pattern = QStringLiteral("(?<![\\p{L}\\p{N}_])") + pattern + QStringLiteral("(?![\\p{L}\\p{N}_])");
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(pattern, options);
}

QString FindReplaceCommands::plainTextFromStoredContent(const QString &content) {
    if (content.isEmpty())
        return {};
    // Content with both angle brackets is taken for HTML and laid out in a document to get its
    // text. Anything else, such as "a < b" with only one of them, is plain text in which just the
    // entities are decoded.
    if (content.contains(QLatin1Char('<')) && content.contains(QLatin1Char('>'))) {
        QTextDocument document;
        document.setHtml(content);
        return document.toPlainText();
    }
    return htmlUnescape(content);
}

// A read that throws gives empty text, in which hitsIn finds nothing, so one unreadable node does
// not stop a search over the rest.
QString FindReplaceCommands::contentForNode(const NodeRef &node) const {
    try {
        return m.query.storedContent(node.nodeType, node.nodeId);
    } catch (const std::exception &) {
        return {};
    }
}

// Lists the root, then walks its rows depth first. A row without children is listed itself; a row
// with children stands for them and is not. With row A holding two sections and row B empty, the
// order is root, the two sections, B. This order is also the order of hits in Find Next.
QList<NodeRef> FindReplaceCommands::searchableNodes() const {
    if (m_searchableNodes)
        return *m_searchableNodes;
    QList<NodeRef> nodes;
    // The early returns leave the cache unset, so a call made before the outline is ready does not
    // fix an empty list for later calls.
    if (!m.manuscript.isOpen())
        return nodes;
    const OutlineModel &outline = m.outline;
    const QModelIndex root = outline.rootIndex();
    if (!root.isValid())
        return nodes;
    if (const auto node = outline.nodeAt(root))
        nodes.append(*node);
    // A lambda cannot name itself, so it is handed to itself as the second argument to recurse.
    auto leafOrChildren = [&](const QModelIndex &row, auto &&self) -> void {
        const int children = outline.rowCount(row);
        if (children == 0) {
            if (const auto node = outline.nodeAt(row))
                nodes.append(*node);
            return;
        }
        // Sections are the deepest level: each is a document, whatever it holds.
        for (int i = 0; i < children; ++i) {
            const QModelIndex child = outline.index(i, 0, row);
            const auto node = outline.nodeAt(child);
            if (node && node->nodeType == NodeType::SECTION)
                nodes.append(*node);
            else
                self(child, self);
        }
    };
    for (int i = 0; i < outline.rowCount(root); ++i)
        leafOrChildren(outline.index(i, 0, root), leafOrChildren);
    m_searchableNodes = nodes;
    return nodes;
}

QList<SearchHit> FindReplaceCommands::hitsIn(const NodeRef &node, const QString &text,
                                             const QRegularExpression &pattern) const {
    QList<SearchHit> hits;
    if (text.isEmpty())
        return hits;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // An empty match would select nothing, and stepping would stop at a place the author
        // cannot see.
        if (match.capturedLength() == 0)
            continue;
        hits.append({node.nodeType, node.nodeId, int(match.capturedStart()), int(match.capturedEnd())});
    }
    return hits;
}

QList<SearchHit> FindReplaceCommands::currentContentHits(const QRegularExpression &pattern) {
    const std::optional<NodeRef> node = m.selection.node();
    if (!node)
        return {};
    // The open node's text is what the editor shows; reading it is cheap
    // next to searching it, so it is searched again only when it changed.
    const QString text = m.contentEdit.toPlainText();
    // The options are part of the key because the pattern text is the same with and without case
    // sensitivity.
    const QString key = pattern.pattern() + QString::number(int(pattern.patternOptions()));
    // The node id is compared as well as the text: two nodes can show equal text, but the kept
    // hits carry the id of the node they were found in.
    if (node->nodeId != m_currentNodeId || key != m_currentPattern || text != m_currentText) {
        m_currentNodeId = node->nodeId;
        m_currentPattern = key;
        m_currentText = text;
        m_currentHits = hitsIn(*node, text, pattern);
    }
    return m_currentHits;
}

// Joins the hits of the searchable nodes in outline order, reading and searching only what is not
// cached yet.
QList<SearchHit> FindReplaceCommands::allContentHits(const QRegularExpression &pattern,
                                                     const QList<SearchHit> &currentHits) {
    // A new search drops the hits but keeps the texts, so changing the query costs a new match
    // over each text and no new read from the store.
    if (pattern.pattern() != m_hitPattern || pattern.patternOptions() != m_hitOptions) {
        m_hitPattern = pattern.pattern();
        m_hitOptions = pattern.patternOptions();
        for (CachedNode &cached : m_nodes)
            cached.hits.reset();
    }
    const std::optional<NodeRef> current = m.selection.node();
    QList<SearchHit> hits;
    for (const NodeRef &node : searchableNodes()) {
        // The open node's hits come from the editor, whose text may hold typing that is not stored
        // yet and whose positions are the ones to be selected.
        if (current && node == *current) {
            hits.append(currentHits);
            continue;
        }
        auto it = m_nodes.find(node.nodeId);
        if (it == m_nodes.end()) {
            // Only a node missing from the cache is read; storedReads() reports this number, so it
            // shows whether stepping stays free of reads.
            ++m_storedReads;
            it = m_nodes.insert(node.nodeId, CachedNode{plainTextFromStoredContent(contentForNode(node)), {}});
        }
        if (!it->hits)
            it->hits = hitsIn(node, it->text, pattern);
        hits.append(*it->hits);
    }
    return hits;
}

// The open node's kept text needs no care here, because currentContentHits compares it with the
// editor on each call.
void FindReplaceCommands::forgetNode(const NodeRef &node) { m_nodes.remove(node.nodeId); }

// Clearing the kept node id makes the next currentContentHits search again. The navigation list
// and its key stay, so repeating the same search goes on from the last hit instead of starting
// over.
void FindReplaceCommands::forgetAll() {
    m_nodes.clear();
    m_searchableNodes.reset();
    m_currentNodeId.clear();
    m_currentText.clear();
    m_currentHits.clear();
}

// ---------------------------------------------------------------- stepping

bool FindReplaceCommands::findInScope(const QString &needle, bool caseSensitive, bool wholeWord,
                                      const QString &scope) {
    const QString query = needle.trimmed();
    if (query.isEmpty()) {
        showStatus(QStringLiteral("Enter text to search."), 2500);
        return false;
    }
    const QRegularExpression pattern = compileSearchPattern(query, caseSensitive, wholeWord);
    const bool all = scope == ALL_CONTENT;
    const QList<SearchHit> current = currentContentHits(pattern);
    const QList<SearchHit> scoped = all ? allContentHits(pattern, current) : current;

    // In "Current Content" the node id belongs to the key, so opening another node starts a new
    // search. In "All Content" it is left out: stepping itself opens other nodes, and each jump
    // would otherwise send the index back to the start.
    SearchKey key{query, caseSensitive, wholeWord, scope,
                  all ? std::nullopt : std::optional<QString>(m.selection.nodeId().value_or(QString()))};
    if (!m_navKey || !(*m_navKey == key)) {
        m_navKey = key;
        m_navHits = scoped;
        m_navIndex = -1;
    } else {
        // For a repeated search the hits are fresh but the old place is kept: the last hit is
        // looked up by node and positions in the new list. If an edit removed or moved it, the
        // index stays -1 and stepping begins at the first hit.
        std::optional<SearchHit> selected;
        if (m_navIndex >= 0 && m_navIndex < m_navHits.size())
            selected = m_navHits.at(m_navIndex);
        m_navHits = scoped;
        m_navIndex = -1;
        if (selected) {
            const auto found = std::find(m_navHits.cbegin(), m_navHits.cend(), *selected);
            if (found != m_navHits.cend())
                m_navIndex = int(found - m_navHits.cbegin());
        }
    }
    if (m_navHits.isEmpty()) {
        showStatus(QStringLiteral("No matches for \"") + query + QStringLiteral("\"."), 3000);
        return false;
    }
    // Steps forward and wraps: with three hits the index goes 0, 1, 2 and then (2 + 1) % 3 = 0.
    // The empty list was turned away above, so the remainder is never taken by zero.
    m_navIndex = m_navIndex < 0 ? 0 : (m_navIndex + 1) % int(m_navHits.size());
    return selectSearchHit(m_navHits.at(m_navIndex));
}

// Opens the hit's node at once and selects the text on a later turn of the event loop. True
// therefore means that the node is in the outline and the jump was scheduled, not that the
// selection is already there.
bool FindReplaceCommands::selectSearchHit(const SearchHit &hit) {
    if (hit.nodeId.isEmpty())
        return false;
    const NodeRef node{hit.nodeType, hit.nodeId};
    if (!m.outline.indexOf(node).isValid())
        return false;
    m.selection.select(node);
    // After the node's load has settled (its scroll is put back on the next turn).
    QTimer::singleShot(0, this, [this, hit] {
        // The author may have gone to another node before the timer fires; the positions would
        // then select unrelated text there.
        if (m.selection.nodeId().value_or(QString()) != hit.nodeId)
            return;
        const int length = int(m.contentEdit.toPlainText().size());
        // Setting a cursor beyond the end of the text fails, so both ends are clamped: a hit 40-46
        // in a text of 43 characters selects 40-43.
        const int start = std::clamp(hit.start, 0, length);
        const int end = std::clamp(hit.end, start, length);
        QTextCursor cursor = m.contentEdit.textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        m.contentEdit.setTextCursor(cursor);
        // Makes the content editor the active one, so that a following Replace looks at this
        // selection even if the title was edited last.
        m.activeEditor = &m.contentEdit;
        m.contentEdit.setFocus();
        m.formatting.updateToolbarState();
    });
    return true;
}

// ---------------------------------------------------------------- replacing

QList<QTextEdit *> FindReplaceCommands::searchEditorsForScope(const QString &scope) const {
    if (scope == ALL_CONTENT)
        return {&m.titleEdit, &m.synopsisEdit, &m.contentEdit};
    if (m.activeEditor)
        return {m.activeEditor};
    return {};
}

// Replaces in the open node and gives the number replaced. In the resolved view, matches are found
// in the shown text, mapped to markup positions and written to the markup; otherwise the shown
// document is the markup and is edited directly.
int FindReplaceCommands::replaceInContentEditor(const QString &find, const QString &replacement, int flags) {
    QTextDocument &shown = *m.contentEdit.document();
    const auto findFlags = QTextDocument::FindFlags(flags);
    if (m.resolved && m.resolved->inResolvedView()) {
        // Written into the markup directly: no replacement may touch a chip,
        // and tokens between two hits must not make the whole change look
        // like damage to them.
        QList<Match> viewMatches = documentMatches(shown, find, findFlags);
        viewMatches.removeIf([&](const Match &match) { return overlapsAny(match, m.resolved->chipMap().spans()); });
        if (viewMatches.isEmpty())
            return 0;
        int replaced = 0;
        const bool stored = m.resolved->editMarkupCopy([&](QTextDocument &markup) {
            QList<Match> markupMatches;
            QTextCursor probe(&markup);
            // characterCount() includes the closing paragraph separator, so the last valid cursor
            // position is one less: "abc" counts 4 and ends at position 3.
            const int last = markup.characterCount() - 1;
            for (const Match &match : viewMatches) {
                const int start = m.resolved->resolvedToMarkup(match.start);
                const int end = m.resolved->resolvedToMarkup(match.end);
                // Skips a match with a negative start, an end past the document, or no length left
                // after mapping; the cursor could not select it in the markup.
                if (start < 0 || end > last || end <= start)
                    continue;
                probe.setPosition(start);
                probe.setPosition(end, QTextCursor::KeepAnchor);
                QTextCursor view(&shown);
                view.setPosition(match.start);
                view.setPosition(match.end, QTextCursor::KeepAnchor);
                // A place where view and markup disagree is left alone.
                if (probe.selectedText() != view.selectedText())
                    continue;
                markupMatches.append({start, end});
            }
            // The count is of matches that passed the checks, not of all those seen in the view,
            // and it is only returned if the edit was stored.
            replaced = int(markupMatches.size());
            if (markupMatches.isEmpty())
                return false;
            replaceMatches(markup, markupMatches, replacement);
            return true;
        });
        if (!stored)
            return 0;
        m.resolved->refreshFromMarkup();
        return replaced;
    }
    // The markup view: raw tokens keep their characters, and the change is
    // stored at once rather than judged as typing.
    QList<Match> matches = documentMatches(shown, find, findFlags);
    if (m.resolved)
        matches.removeIf([&](const Match &match) { return overlapsAny(match, m.resolved->rawTokenSpans()); });
    if (matches.isEmpty())
        return 0;
    {
        // Marks the edit as made by the program while the document changes. The block ends the
        // guard, so the flag has its earlier value again before the shown text is rebased and the
        // change is saved.
        GuardFlag guard(m.updatingUi);
        replaceMatches(shown, matches, replacement);
    }
    if (m.resolved)
        m.resolved->rebaseShownText();
    m.editor.saveContentChange();
    return int(matches.size());
}

// Works on stored content, one node after the other. A node that fails is noted and passed over,
// so the rest are still changed and writes already made stay.
std::pair<int, bool> FindReplaceCommands::replaceInOtherNodes(const QString &find, const QString &replacement,
                                                              int flags) {
    // Without an edit service nothing can be written; true is returned because no write was tried
    // and failed.
    if (!m.edit)
        return {0, true};
    const std::optional<NodeRef> current = m.selection.node();
    const QRegularExpression pattern =
        compileSearchPattern(find, flags & QTextDocument::FindCaseSensitively, flags & QTextDocument::FindWholeWords);
    const QFont bodyFont = m.contentEdit.document()->defaultFont();
    int count = 0;
    QStringList failed;
    QString firstError;
    for (const NodeRef &node : searchableNodes()) {
        // The open node was handled through its editor. Writing its stored content here as well
        // would go behind the text the editor holds.
        if (current && node == *current)
            continue;
        const QString stored = contentForNode(node);
        // Most nodes hold no hit: their plain text is searched before any document is built.
        if (!pattern.match(plainTextFromStoredContent(stored)).hasMatch())
            continue;
        QString title;
        try {
            // Generated pages and derived prose are never changed.
            const NodeDetails details = m.query.getNodeDetails(node.nodeType, node.nodeId);
            if (!details.isContentEditable || details.isAutoGenerated || details.contentIsDerived)
                continue;
            title = details.title.value_or(QString());
        } catch (const std::exception &error) {
            const QString sentence = logError(QStringLiteral("Replace All could not read a node"), error);
            // The message box shows one cause, the first; later errors go only to the log. The
            // title is not known at this point, hence the placeholder in the list.
            if (firstError.isEmpty())
                firstError = sentence;
            failed << QStringLiteral("(unreadable node)");
            continue;
        }
        // A temporary document lets the same search and replacement run as in the editor while
        // keeping the formatting, which replacing in the plain text would lose.
        QTextDocument document;
        document.setDefaultFont(bodyFont);
        document.setHtml(ContentMarkup::normalizeMarkupHtml(ContentMarkup::ensureHtml(stored), bodyFont));
        QList<Match> matches = documentMatches(document, find, QTextDocument::FindFlags(flags));
        // Tokens keep their characters, as in the editor's own views.
        const QList<ChipSpan> tokens = ChipMap::rawTokenSpans(document.toPlainText());
        matches.removeIf([&](const Match &match) { return overlapsAny(match, tokens); });
        // The match may lie only inside tokens. The node is then left unwritten, so it is not
        // announced as saved.
        if (matches.isEmpty())
            continue;
        replaceMatches(document, matches, replacement);
        const QString content = ContentMarkup::contentToSave(document.toHtml(), document.toPlainText());
        try {
            m.edit->updateContent(node.nodeType, node.nodeId, content);
        } catch (const std::exception &error) {
            const QString sentence = logError(QStringLiteral("Replace All could not change \"") + title +
                                                  QStringLiteral("\""),
                                              error);
            if (firstError.isEmpty())
                firstError = sentence;
            failed << title;
            continue;
        }
        // Reached only after the write went through, so matches in a failed node are not counted.
        // The cached text is dropped next, as it still holds the old words.
        count += int(matches.size());
        forgetNode(node);
        // Statuses, word counts, the index and the history follow as after typing.
        m.editor.announceContentSaved(node, !content.isEmpty());
    }
    if (!failed.isEmpty())
        m.prompts.warning(&m.window, QStringLiteral("Replace All"),
                          QStringLiteral("These nodes were left unchanged: ") + failed.join(QStringLiteral(", ")) +
                              QStringLiteral(".\n\n") + firstError);
    return {count, failed.isEmpty()};
}

// Nothing is returned if the search text was empty or the gate said no; 0 means that it ran and
// found nothing to change.
std::optional<int> FindReplaceCommands::replaceAll(const QString &findText, const QString &replacement,
                                                   bool caseSensitive, bool wholeWord, const QString &scope) {
    const QString find = findText.trimmed();
    if (find.isEmpty()) {
        showStatus(QStringLiteral("Enter text to replace."), 2500);
        return std::nullopt;
    }
    // The gate comes before the first edit, since the replacements below reach several editors and
    // the store, which a single editor's undo cannot take back together.
    if (!m.history.gate().prepareMajorChange(QStringLiteral("Replace All"),
                                             QStringLiteral("Replace all occurrences of '") + find +
                                                 QStringLiteral("' within ") + scope +
                                                 QStringLiteral("?\n\nThis will update every matching text "
                                                                "occurrence in the selected scope."),
                                             QStringLiteral("replace_all")))
        return std::nullopt;
    // The choices are packed as QTextDocument find flags, which replaceInOtherNodes also unpacks
    // for its pattern.
    int flags = 0;
    if (caseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    if (wholeWord)
        flags |= QTextDocument::FindWholeWords;
    int count = 0;
    for (QTextEdit *editor : searchEditorsForScope(scope)) {
        // A read-only view (derived prose, a generated page) is never changed.
        if (editor->isReadOnly())
            continue;
        if (editor == &m.contentEdit) {
            count += replaceInContentEditor(find, replacement, flags);
            continue;
        }
        // The title and planning editors store through their own save handlers.
        const QList<Match> matches = documentMatches(*editor->document(), find, QTextDocument::FindFlags(flags));
        if (matches.isEmpty())
            continue;
        replaceMatches(*editor->document(), matches, replacement);
        count += int(matches.size());
    }
    bool allWritten = true;
    // The open node comes first, through its editors, and the others follow, so the total covers
    // both.
    if (scope == ALL_CONTENT) {
        // The same nodes that Find Next walks, after the restore point the gate made.
        const auto [others, written] = replaceInOtherNodes(find, replacement, flags);
        count += others;
        allWritten = written;
    }
    if (count > 0)
        m.history.markRestorePointDirty();
    QString message = QStringLiteral("Replaced ") + QString::number(count) + QStringLiteral(" occurrence(s).");
    if (!allWritten)
        message += QStringLiteral(" Some nodes could not be changed; see the message.");
    // The longer message, which tells of failed nodes, stays for 8 seconds instead of 3.
    showStatus(message, allWritten ? 3000 : 8000);
    return count;
}

} // namespace larkspan

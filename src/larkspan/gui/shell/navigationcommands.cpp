#include "gui/shell/navigationcommands.h"

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/shell/storedtextscan.h"
#include "services/structure/outlinemodel.h"
#include "services/entities/entityservice.h"
#include "services/session/manuscriptsession.h"
#include "services/spelling/spellingwords.h"
#include "services/store/nodetype.h"
#include "services/structure/annotationservice.h"
#include "utils/errorlog.h"
#include "utils/textrules.h"

#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

namespace larkspan {

namespace {

// At most this many nodes are loaded while looking for the next heading or mention.
constexpr int HEADING_WALK_LIMIT = 50;
constexpr int MENTION_WALK_LIMIT = 1000;
// A node missing from the outline sorts after every real one.
constexpr int NOT_IN_OUTLINE = 1000000;

} // namespace

QList<NodeRef> NavigationCommands::outlineOrder() const {
    QList<NodeRef> nodes;
    const OutlineModel &outline = m.outline;
    const auto walk = [&](const QModelIndex &parent, auto &&self) -> void {
        for (int row = 0; row < outline.rowCount(parent); ++row) {
            const QModelIndex at = outline.index(row, 0, parent);
            if (const std::optional<NodeRef> node = outline.nodeAt(at))
                nodes.append(*node);
            self(at, self);
        }
    };
    walk(QModelIndex(), walk);
    return nodes;
}

bool NavigationCommands::goToNode(const QString &nodeId) {
    const std::optional<NodeRef> node = m.outline.findNode(nodeId);
    if (!node)
        return false;
    m.selection.select(*node);
    return true;
}

bool NavigationCommands::navigateTreeStep(bool forward) {
    const QList<NodeRef> nodes = outlineOrder();
    if (nodes.isEmpty())
        return false;
    const std::optional<NodeRef> current = m.selection.node();
    const qsizetype at = current ? nodes.indexOf(*current) : -1;
    if (at < 0) {
        m.selection.select(forward ? nodes.first() : nodes.last());
        return true;
    }
    const qsizetype next = at + (forward ? 1 : -1);
    if (next < 0 || next >= nodes.size())
        return false;
    m.selection.select(nodes.at(next));
    return true;
}

bool NavigationCommands::isHeadingBlock(const QTextBlock &block) {
    if (!block.isValid())
        return false;
    const int level = block.blockFormat().headingLevel();
    if (level >= 1 && level <= 6)
        return true;
    const QTextDocument *document = block.document();
    qreal base = document ? document->defaultFont().pointSizeF() : 0;
    if (base <= 0)
        base = 11;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (!format.hasProperty(QTextFormat::FontPointSize))
            continue;
        const qreal size = format.fontPointSize();
        if (size > 0)
            return size > 1.24 * base;
    }
    return false;
}

QTextBlock NavigationCommands::findHeadingBlock(const QTextDocument &, const QTextBlock &start, bool forward,
                                                bool skipCurrent) {
    QTextBlock block = start;
    if (skipCurrent && block.isValid())
        block = forward ? block.next() : block.previous();
    for (; block.isValid(); block = forward ? block.next() : block.previous())
        if (isHeadingBlock(block))
            return block;
    return {};
}

void NavigationCommands::placeCaretAtBlock(const QTextBlock &block) {
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::StartOfBlock);
    m.contentEdit.setTextCursor(cursor);
    m.contentEdit.ensureCursorVisible();
}

bool NavigationCommands::walkOutline(bool forward, int limit, const std::function<bool(const QString &)> &mayHold,
                                     const std::function<bool()> &foundInEditor) {
    const QList<NodeRef> nodes = outlineOrder();
    const std::optional<NodeRef> current = m.selection.node();
    const qsizetype at = current ? nodes.indexOf(*current) : -1;
    if (at < 0 || !hooks.shownMarkup) {
        for (int step = 0; step < limit; ++step) {
            const std::optional<NodeRef> before = m.selection.node();
            if (!navigateTreeStep(forward) || m.selection.isEmpty() || m.selection.node() == before)
                return false;
            if (foundInEditor())
                return true;
        }
        return false;
    }
    // Nodes whose stored text cannot hold a hit are passed unloaded; the
    // last one passed is loaded at the end, where the walk stops.
    qsizetype passed = -1;
    for (int step = 1; step <= limit; ++step) {
        const qsizetype next = at + (forward ? step : -step);
        if (next < 0 || next >= nodes.size())
            break;
        const std::optional<QString> markup = hooks.shownMarkup(nodes.at(next));
        if (markup && !mayHold(*markup)) {
            passed = next;
            continue;
        }
        const std::optional<NodeRef> before = m.selection.node();
        m.selection.select(nodes.at(next));
        if (m.selection.isEmpty() || m.selection.node() == before)
            return false;
        passed = -1;
        if (foundInEditor())
            return true;
    }
    if (passed >= 0)
        m.selection.select(nodes.at(passed));
    return false;
}

void NavigationCommands::navigateToHeading(bool forward) {
    const QTextDocument &document = *m.contentEdit.document();
    const QTextBlock here = m.contentEdit.textCursor().block();
    if (const QTextBlock found = findHeadingBlock(document, here, forward, true); found.isValid()) {
        placeCaretAtBlock(found);
        return;
    }
    const double basePointSize = document.defaultFont().pointSizeF();
    walkOutline(
        forward, HEADING_WALK_LIMIT,
        [basePointSize](const QString &markup) { return StoredTextScan::mayHoldHeading(markup, basePointSize); },
        [this, forward] {
            const QTextDocument &loaded = *m.contentEdit.document();
            const QTextBlock first = forward ? loaded.firstBlock() : loaded.lastBlock();
            const QTextBlock found = isHeadingBlock(first) ? first : findHeadingBlock(loaded, first, forward, true);
            if (!found.isValid())
                return false;
            placeCaretAtBlock(found);
            return true;
        });
}

QStringList NavigationCommands::collectEntityTermsForNav(const QStringList &kinds) const {
    QStringList terms;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return terms;
    for (const QString &kind : kinds) {
        QList<EntityRecord> entities;
        try {
            entities = m.entities.listEntities(kind, *manuscriptId);
        } catch (const std::exception &error) {
            logError(QStringLiteral("Listing entities for navigation"), error);
            entities.clear();
        }
        for (const EntityRecord &entity : entities)
            terms << EntityMentionHighlighter::termsOf(entity);
    }
    return terms;
}

QList<std::pair<int, int>> NavigationCommands::findEntityMentions(const QString &text, const QStringList &terms) {
    QList<std::pair<int, int>> spans;
    if (text.isEmpty() || terms.isEmpty())
        return spans;
    QStringList usable;
    for (const QString &term : terms)
        if (!term.isEmpty())
            usable << term;
    for (const EntityMentionHighlighter::Mention &mention :
         EntityMentionHighlighter::findMentions(text, {{QString(), usable}}))
        spans.append({mention.start, mention.end});
    std::sort(spans.begin(), spans.end());
    return spans;
}

void NavigationCommands::moveCaretTo(int position) {
    QTextCursor cursor = m.contentEdit.textCursor();
    cursor.setPosition(position);
    m.contentEdit.setTextCursor(cursor);
    m.contentEdit.ensureCursorVisible();
}

void NavigationCommands::navigateEntityMention(bool forward) {
    if (!m.manuscript.isOpen())
        return;
    QStringList kinds;
    for (const QString &kind : EntityMentionHighlighter::kindOrder())
        if (m.highlightEnabled.value(kind, false))
            kinds << kind;
    if (kinds.isEmpty())
        return;
    const QStringList terms = collectEntityTermsForNav(kinds);
    if (terms.isEmpty())
        return;

    const int caret = m.contentEdit.textCursor().position();
    const QList<std::pair<int, int>> here = findEntityMentions(m.contentEdit.toPlainText(), terms);
    std::optional<int> target;
    if (forward) {
        for (const auto &[start, end] : here)
            if (start > caret) {
                target = start;
                break;
            }
    } else {
        for (auto it = here.crbegin(); it != here.crend(); ++it)
            if (it->first < caret) {
                target = it->first;
                break;
            }
    }
    if (target) {
        moveCaretTo(*target);
        return;
    }
    walkOutline(
        forward, MENTION_WALK_LIMIT,
        [&terms](const QString &markup) { return StoredTextScan::mayHoldMention(markup, terms); },
        [this, forward, &terms] {
            const QList<std::pair<int, int>> found = findEntityMentions(m.contentEdit.toPlainText(), terms);
            if (found.isEmpty())
                return false;
            moveCaretTo(forward ? found.first().first : found.last().first);
            return true;
        });
}

void NavigationCommands::navigateSpanAnnotation(bool forward) {
    // The open book's notes.
    ManuscriptSession *session = m.manuscript.session();
    AnnotationService *service = session ? &session->annotations() : nullptr;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!service || !manuscriptId)
        return;
    QList<AnnotationRecord> spans;
    try {
        spans = service->getAllSpanAnnotations(false);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Listing the span annotations"), error);
        spans.clear();
    }
    if (spans.isEmpty()) {
        m.statusBar.showMessage(QStringLiteral("No span-anchored comments in this manuscript."), 3000);
        return;
    }

    QHash<std::pair<QString, QString>, int> positions;
    const QList<NodeRef> nodes = outlineOrder();
    for (int i = 0; i < nodes.size(); ++i) {
        const auto key = std::make_pair(toString(nodes.at(i).nodeType), nodes.at(i).nodeId);
        if (!positions.contains(key))
            positions.insert(key, i);
    }
    const auto positionOf = [&positions](const QString &type, const QString &id) {
        return positions.value({type, id}, NOT_IN_OUTLINE);
    };
    std::stable_sort(spans.begin(), spans.end(), [&](const AnnotationRecord &a, const AnnotationRecord &b) {
        const int pa = positionOf(a.nodeType, a.nodeId);
        const int pb = positionOf(b.nodeType, b.nodeId);
        if (pa != pb)
            return pa < pb;
        return a.anchorStart.value_or(0) < b.anchorStart.value_or(0);
    });

    int current = -1;
    if (const std::optional<NodeRef> node = m.selection.node())
        current = positions.value({toString(node->nodeType), node->nodeId}, -1);
    const qint64 caret = m.contentEdit.textCursor().position();

    const AnnotationRecord *target = nullptr;
    if (forward) {
        for (const AnnotationRecord &span : spans) {
            const int position = positionOf(span.nodeType, span.nodeId);
            if (position > current || (position == current && span.anchorStart.value_or(0) > caret)) {
                target = &span;
                break;
            }
        }
    } else {
        for (auto it = spans.crbegin(); it != spans.crend(); ++it) {
            const int position = positionOf(it->nodeType, it->nodeId);
            if (position < current || (position == current && it->anchorStart.value_or(0) < caret)) {
                target = &*it;
                break;
            }
        }
    }
    if (!target) {
        m.statusBar.showMessage(
            QStringLiteral("No %1 span-anchored comment.").arg(forward ? QStringLiteral("next") : QStringLiteral("previous")),
            3000);
        return;
    }
    const int start = int(target->anchorStart.value_or(0));
    const std::optional<NodeRef> node = m.selection.node();
    const bool otherNode = !node || node->nodeId != target->nodeId;
    if (otherNode && goToNode(target->nodeId)) {
        // The node loads first; the caret follows on the next turn.
        QTimer::singleShot(0, this, [this, start] { placeCursorAt(start); });
        return;
    }
    placeCursorAt(start);
}

void NavigationCommands::placeCursorAt(int position) {
    const int last = std::max(0, m.contentEdit.document()->characterCount() - 1);
    QTextCursor cursor = m.contentEdit.textCursor();
    cursor.setPosition(std::clamp(position, 0, last));
    m.contentEdit.setTextCursor(cursor);
    m.contentEdit.ensureCursorVisible();
    m.contentEdit.setFocus();
}

std::optional<int> NavigationCommands::findIssuePosition(const QTextDocument &document, int fromPosition,
                                                         bool forward) {
    QList<int> candidates;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        if (const QTextLayout *layout = block.layout())
            for (const QTextLayout::FormatRange &range : layout->formats())
                if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                    candidates << block.position() + range.start;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                candidates << fragment.position();
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (forward) {
        const auto it = std::upper_bound(candidates.begin(), candidates.end(), fromPosition);
        if (it != candidates.end())
            return *it;
    } else {
        const auto it = std::lower_bound(candidates.begin(), candidates.end(), fromPosition);
        if (it != candidates.begin())
            return *std::prev(it);
    }
    return std::nullopt;
}

void NavigationCommands::navigateIssue(bool forward) {
    if (const std::optional<int> position =
            findIssuePosition(*m.contentEdit.document(), m.contentEdit.textCursor().position(), forward))
        moveCaretTo(*position);
}

void NavigationCommands::onResearchBindingActivated(const QString &targetType, const QString &targetId) {
    if (targetType.isEmpty() || targetId.isEmpty())
        return;
    if (targetType == QLatin1String("chapter") || targetType == QLatin1String("scene") ||
        targetType == QLatin1String("section"))
        goToNode(targetId);
    else if (targetType == QLatin1String("entity") && hooks.openEntityDetailById)
        hooks.openEntityDetailById(targetId);
}

void NavigationCommands::jumpToNodeFromReport(const QString &nodeId) {
    if (!nodeId.isEmpty())
        goToNode(nodeId);
}

void NavigationCommands::jumpToEntityFromReport(const QString &entityId) {
    if (entityId.isEmpty() || !hooks.openEntityManager)
        return;
    std::optional<EntityRecord> entity;
    try {
        entity = m.entities.getEntity(entityId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entity to go to"), error);
        return;
    }
    if (!entity)
        return;
    static const QStringList managed = {QStringLiteral("character"), QStringLiteral("location"),
                                        QStringLiteral("item"), QStringLiteral("organisation")};
    if (managed.contains(entity->entityType))
        hooks.openEntityManager(entity->entityType, entity->id);
}

QString NavigationCommands::normaliseGrammarText(const QString &text) {
    return straightenQuotesAndDashes(text);
}

void NavigationCommands::navigateToSpellingWord(const QString &nodeId, const QString &word, int paraOffset,
                                                int length, const QString &paraKey) {
    if (goToNode(nodeId)) {
        QTextDocument &document = *m.contentEdit.document();
        QTextCursor found;
        if (paraOffset >= 0 && length > 0) {
            for (QTextBlock block = document.firstBlock(); block.isValid() && found.isNull(); block = block.next()) {
                // The checker read each "…" as "...": its offsets count three
                // characters where the block has one, so they are mapped back.
                const QString text = block.text();
                QString expanded;
                QList<int> blockIndex;
                expanded.reserve(text.size());
                for (int i = 0; i < text.size(); ++i) {
                    const bool ellipsis = text[i] == QChar(0x2026);
                    expanded += ellipsis ? QStringLiteral("...") : QString(text[i]);
                    for (int k = 0; k < (ellipsis ? 3 : 1); ++k)
                        blockIndex.append(i);
                }
                blockIndex.append(int(text.size()));
                const QString norm = normaliseGrammarText(expanded);
                if (!paraKey.isEmpty()) {
                    const qsizetype n = std::min(norm.size(), paraKey.size());
                    if (n > 0 && norm.left(n) != paraKey.left(n))
                        continue;
                }
                if (paraOffset + length <= norm.size() && norm.mid(paraOffset, length) == word) {
                    // An end inside an expanded ellipsis takes the whole character.
                    const int last = blockIndex.at(paraOffset + length - 1) + 1;
                    found = QTextCursor(block);
                    found.setPosition(block.position() + blockIndex.at(paraOffset));
                    found.setPosition(block.position() + last, QTextCursor::KeepAnchor);
                }
            }
            // A hit whose place is gone is not looked for by its letters:
            // they may stand inside another word.
        } else if (!word.isEmpty()) {
            // The report's words are cut by the spelling rule, so they are
            // found by it: whole words only, ' and ’ alike. A word outside
            // tokens first; a name the report read from a merge token is
            // then shown in the token. Never a piece of a longer word: that
            // is not what was flagged.
            if (word.contains(QLatin1Char(' ')))
                found = document.find(word, 0);
            for (const bool inTokens : {false, true})
                for (QTextBlock block = document.firstBlock(); block.isValid() && found.isNull();
                     block = block.next())
                    if (const auto span = SpellingWords::findWord(block.text(), word, inTokens)) {
                        found = QTextCursor(block);
                        found.setPosition(block.position() + int(span->start));
                        found.setPosition(block.position() + int(span->end()), QTextCursor::KeepAnchor);
                    }
        }
        if (!found.isNull()) {
            m.contentEdit.setTextCursor(found);
            m.contentEdit.ensureCursorVisible();
        }
    }
    if (hooks.rehighlightSpelling)
        hooks.rehighlightSpelling();
}

} // namespace larkspan

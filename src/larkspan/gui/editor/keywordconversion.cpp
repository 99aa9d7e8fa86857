/*
 * Finds the entities that a click, a piece of text or a merge token refers to, and replaces prose,
 * chips and raw tokens in the content editor. The lookups walk the list that allEntities reads
 * afresh, so the section order of the panel settles ties. The click and text lookups also drop
 * entities that are not active at the selected node, while the token lookup does not. Edits go
 * through the resolved view controller when a token is already there, and through a plain cursor
 * edit when prose becomes one. After a successful change highlightsChanged is called, if the
 * window has set it.
 */
#include "gui/editor/keywordconversion.h"

#include "services/entities/mergetokensyntax.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedrenderer.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "services/entities/entitypresence.h"
#include "services/entities/entityservice.h"
#include "utils/errorlog.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace larkspan {

namespace {

// Ordered as the entity panel lists its sections.
const QStringList &conversionKindOrder() {
    static const QStringList order = {QStringLiteral("location"), QStringLiteral("organisation"),
                                      QStringLiteral("character"), QStringLiteral("item"), QStringLiteral("concept")};
    return order;
}

// Both the selector of a token and the stored names pass through this before they are compared, so
// a change here moves both sides together.
QString folded(const QString &text) { return EntityPresence::normalise(text); }

// A variable's key is written into the token as it is, so a character that has a meaning there
// must not get in: "eye colour" passes, but "eye:colour" would read as a field followed by a
// style. The anchors cover the whole key, including a trailing newline, and an empty key fails.
bool offerableKey(const QString &key) {
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_ ]+\\z"));
    return allowed.match(key).hasMatch();
}

} // namespace

KeywordConversion::KeywordConversion(Context context) : m(context) {}

QString KeywordConversion::sanitiseEntityNameForToken(const QString &name) { return EntityService::tokenSlug(name); }

// With the slug "anna", the field "keyword 2" and the style "bold" this gives "<<anna:keyword
// 2:bold>>"; with an empty style the second colon goes too, giving "<<anna:keyword 2>>".
QString KeywordConversion::buildMergeToken(const EntityRecord &entity, const QString &field, const QString &style) {
    const QString slug = sanitiseEntityNameForToken(entity.primaryName);
    if (slug.isEmpty())
        return {};
    QString token = QStringLiteral("<<") + slug + QLatin1Char(':') + field;
    if (!style.isEmpty())
        token += QLatin1Char(':') + style;
    return token + QStringLiteral(">>");
}

QList<KeywordConversion::FieldOffer> KeywordConversion::enumerateEntityFieldsForConversion(const EntityRecord &entity) {
    QList<FieldOffer> offers;
    if (!entity.primaryName.trimmed().isEmpty())
        offers.append({QStringLiteral("primary_name"), entity.primaryName, QStringLiteral("Primary name")});
    // The number is the keyword's place in the list, counted from 1, and blank entries keep
    // theirs: "Ann", "", "Annie" are offered as "keyword 1" and "keyword 3". Entries after the
    // ninth are not offered.
    for (qsizetype i = 0; i < entity.keywords.size() && i < 9; ++i) {
        const QString &keyword = entity.keywords.at(i);
        if (keyword.trimmed().isEmpty())
            continue;
        const QString field = QStringLiteral("keyword %1").arg(i + 1);
        offers.append({field, keyword, field});
    }
    // The key serves as both field and label. A blank value is left out, as its token would have
    // nothing to show.
    for (const auto &[key, value] : entity.variables)
        if (!key.trimmed().isEmpty() && !value.trimmed().isEmpty() && offerableKey(key))
            offers.append({key, value, key});
    return offers;
}

QList<EntityRecord> KeywordConversion::allEntities() {
    QList<EntityRecord> all;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId)
        return all;
    for (const QString &kind : conversionKindOrder()) {
        // The try sits inside the loop so that a failed read costs one kind and the later ones are
        // still listed.
        try {
            all += m.entities.listEntities(kind, *manuscriptId);
        } catch (const std::exception &error) {
            // That kind is left out of the offers.
            showWindowStatusError(&m.contentEdit, QStringLiteral("The %1 entries could not be read").arg(kind), error);
        }
    }
    return all;
}

// Looks only at the clicked paragraph. The spans returned are document positions, ready for
// convertKeywordToToken, and hold only until the text is edited.
QList<KeywordConversion::ClickMatch> KeywordConversion::entityKeywordMatchesAtClick(const QTextCursor &clickCursor) {
    QList<ClickMatch> matches;
    const QTextBlock block = clickCursor.block();
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId || block.text().isEmpty())
        return matches;
    NodeRangeOrdinals ordinals;
    try {
        ordinals = m.entities.getNodeRangeOrdinals(*manuscriptId);
    } catch (const std::exception &error) {
        ignoreError(error, "without the entities' node ranges every entity counts as present everywhere");
        ordinals.clear();
    }
    const QString nodeId = m.selection.nodeId().value_or(QString());
    const QString text = block.text();
    // Matches are counted from the start of the paragraph, so the click has to be as well:
    // position 107 in a block that starts at 100 is offset 7.
    const int offset = clickCursor.position() - block.position();
    QSet<QString> taken;
    for (const EntityRecord &entity : allEntities()) {
        // The filter needs both the ordinals and a selected node. When either is missing the
        // entity stays in, so a failed read offers too much rather than nothing.
        if (!ordinals.isEmpty() && !nodeId.isEmpty() && !EntityService::entityActiveAt(entity, nodeId, ordinals))
            continue;
        QStringList terms;
        const QString name = entity.primaryName.trimmed();
        if (!name.isEmpty())
            terms << name;
        // The search ignores case, so a keyword that differs from the name only in case would find
        // the same spans again.
        for (const QString &keyword : entity.keywords)
            if (!keyword.trimmed().isEmpty() && keyword.trimmed().compare(name, Qt::CaseInsensitive) != 0)
                terms << keyword.trimmed();
        for (const QString &term : terms) {
            const QRegularExpression re =
                unicodeRegex(EntityPresence::keywordPattern(term), QRegularExpression::CaseInsensitiveOption);
            auto it = re.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                // Both ends count as inside: a match from 4 to 8 is hit by offsets 4 through 8, so
                // a click just behind the last letter still finds the word.
                if (match.capturedStart() > offset || match.capturedEnd() < offset)
                    continue;
                // Two terms of one entity over the same span give one match, while different
                // entities over that span each keep their own.
                const QString key = entity.id + QLatin1Char('|') + QString::number(match.capturedStart()) +
                                    QLatin1Char('|') + QString::number(match.capturedEnd());
                if (taken.contains(key))
                    continue;
                taken.insert(key);
                matches.append({entity, block.position() + int(match.capturedStart()),
                                block.position() + int(match.capturedEnd()), match.captured(0)});
                // One hit for each term is enough; the next term may still add a longer or shorter
                // span.
                break;
            }
        }
    }
    // Longer spans come first, so a click on "York" in "New York" lists the entity called "New
    // York" (8 characters) before the one called "York" (4). Equal lengths go by name, and equal
    // names keep the panel's order.
    std::stable_sort(matches.begin(), matches.end(), [](const ClickMatch &a, const ClickMatch &b) {
        if (a.end - a.start != b.end - b.start)
            return a.end - a.start > b.end - b.start;
        return a.entity.primaryName.toLower() < b.entity.primaryName.toLower();
    });
    return matches;
}

// Compares the whole text and does not search in it: "anna " finds an entity named or keyworded
// "Anna", but not "Annabel". Blank text finds nothing.
QList<EntityRecord> KeywordConversion::findEntitiesForText(const QString &matchedText) {
    QList<EntityRecord> found;
    const QString needle = matchedText.trimmed().toLower();
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId || needle.isEmpty())
        return found;
    NodeRangeOrdinals ordinals;
    try {
        ordinals = m.entities.getNodeRangeOrdinals(*manuscriptId);
    } catch (const std::exception &error) {
        ignoreError(error, "without the entities' node ranges every entity counts as present everywhere");
        ordinals.clear();
    }
    const QString nodeId = m.selection.nodeId().value_or(QString());
    QSet<QString> taken;
    for (const EntityRecord &entity : allEntities()) {
        if (taken.contains(entity.id))
            continue;
        const bool named = entity.primaryName.trimmed().toLower() == needle ||
                           std::any_of(entity.keywords.begin(), entity.keywords.end(), [&needle](const QString &k) {
                               return k.trimmed().toLower() == needle;
                           });
        if (!named)
            continue;
        if (!ordinals.isEmpty() && !nodeId.isEmpty() && !EntityService::entityActiveAt(entity, nodeId, ordinals))
            continue;
        taken.insert(entity.id);
        found.append(entity);
    }
    std::stable_sort(found.begin(), found.end(), [](const EntityRecord &a, const EntityRecord &b) {
        return a.primaryName.toLower() < b.primaryName.toLower();
    });
    return found;
}

// For "<<anna:keyword 2>>" the inner part is "anna:keyword 2" and the selector "anna", that is,
// all before the first colon. A token without a colon has no entity.
std::optional<EntityRecord> KeywordConversion::entityForMarkupToken(const QString &markupToken) {
    if (!markupToken.startsWith(QLatin1String("<<")) || !markupToken.endsWith(QLatin1String(">>")))
        return std::nullopt;
    // The length cannot go below zero: the opening and closing marks share no character, so text
    // that passed the test above has at least four.
    const QString inner = markupToken.mid(2, markupToken.size() - 4).trimmed();
    if (inner.isEmpty() || !inner.contains(QLatin1Char(':')))
        return std::nullopt;
    const QString selector = folded(inner.left(inner.indexOf(QLatin1Char(':'))).trimmed());
    if (selector.isEmpty())
        return std::nullopt;
    const QList<EntityRecord> entities = allEntities();
    // The names of all entities are tried before any keyword, so an entity named "Rose" wins over
    // one listed earlier that merely has "Rose" as a keyword.
    for (const EntityRecord &entity : entities)
        if (folded(entity.primaryName) == selector)
            return entity;
    for (const EntityRecord &entity : entities)
        for (const QString &keyword : entity.keywords)
            if (folded(keyword) == selector)
                return entity;
    return std::nullopt;
}

QString KeywordConversion::resolveTokenToText(const QString &markupToken) {
    if (markupToken.isEmpty())
        return {};
    // The token is escaped because its angle brackets would otherwise be read as HTML tags in the
    // paragraph built here.
    const QString html = ResolvedRenderer::render(
        QStringLiteral("<p>") + markupToken.toHtmlEscaped() + QStringLiteral("</p>"),
        ResolvedRenderer::Sources{m.db, &m.settings, m.manuscript.id().value_or(QString()),
                                  m.selection.nodeId().value_or(QString())},
        isDarkTheme());
    if (html.isEmpty())
        return {};
    // A throwaway document turns the rendered HTML into plain text without touching the editor's
    // own.
    QTextDocument document;
    document.setHtml(html);
    QString text = document.toPlainText();
    // The mark has to go before the trim and the empty test, so that a result made up of nothing
    // else counts as empty.
    text.remove(ResolvedRenderer::EMPTY_VALUE_MARK);
    text = text.trimmed();
    // Getting the token itself back means that it was not resolved, which callers see as empty
    // text.
    if (text.isEmpty() || text == markupToken.trimmed())
        return {};
    return text;
}

void KeywordConversion::convertKeywordToToken(int start, int end, const EntityRecord &entity, const QString &field,
                                              const QString &style) {
    // An entity whose name leaves no slug gives no token, and the text stays as it is.
    const QString token = buildMergeToken(entity, field, style);
    if (token.isEmpty())
        return;
    if (m.resolved.inResolvedView()) {
        // Only a chip wholly inside the range counts: for 10 to 20, a chip at 12 to 18 is
        // rewritten and one at 8 to 14 is not. The function returns right after the first, so the
        // span list is not read again once the chip has been replaced.
        const QList<ChipSpan> &chips = m.resolved.chipMap().spans();
        for (qsizetype i = 0; i < chips.size(); ++i)
            if (chips.at(i).start >= start && chips.at(i).end <= end) {
                m.resolved.replaceChipToken(int(i), token);
                if (highlightsChanged)
                    highlightsChanged();
                return;
            }
    } else {
        // The plain text has one character for each document position, so the match offsets can be
        // used as positions directly.
        const QString text = m.contentEdit.toPlainText();
        auto it = mergeTokenRe().globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.capturedStart() >= start && match.capturedEnd() <= end) {
                m.resolved.replaceRawToken(int(match.capturedStart()), int(match.capturedEnd()), token);
                if (highlightsChanged)
                    highlightsChanged();
                return;
            }
        }
    }
    // Prose becomes the token: an ordinary edit, which the resolved view
    // writes through to the markup and then shows as a chip.
    QTextCursor cursor(m.contentEdit.document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Inserting over a selection removes the old text in the same step, so a single undo brings
    // the prose back.
    cursor.insertText(token);
    if (m.resolved.inResolvedView())
        m.resolved.refreshFromMarkup();
    if (highlightsChanged)
        highlightsChanged();
}

// Needs a selected node and changes nothing without one. The resolved view finds the chip by its
// index in the chip map, the raw view by the token's span in the document; highlights are
// refreshed only when a replacement took place.
bool KeywordConversion::replaceTokenAt(int docPos, const QString &newText) {
    if (!m.selection.node())
        return false;
    bool done = false;
    if (m.resolved.inResolvedView()) {
        if (const std::optional<int> index = m.resolved.chipMap().indexAt(docPos))
            done = m.resolved.replaceChipToken(*index, newText);
    } else if (const std::optional<ChipSpan> token = m.resolved.chipAtPosition(docPos)) {
        m.resolved.replaceRawToken(token->start, token->end, newText);
        done = true;
    }
    if (done && highlightsChanged)
        highlightsChanged();
    return done;
}

// The token is resolved to text before anything is edited, so the position still points at the
// same token when replaceTokenAt looks it up again.
bool KeywordConversion::convertToPlainText(int docPos) {
    const std::optional<ChipSpan> chip = m.resolved.chipAtPosition(docPos);
    if (!chip)
        return false;
    return replaceTokenAt(docPos, resolveTokenToText(chip->token));
}

} // namespace larkspan

/*
 * Stores the research library of one manuscript: a tree of items with tags, and bindings that tie
 * items to chapters, scenes, sections and entities. New items go through insertItem(), which
 * checks them and picks their position; item reads select one shared column list and build their
 * records with itemOf(). An empty parent id means the top level and is stored as NULL, which is
 * why several queries come in two forms. Bindings of a folder reach the items below it only when
 * read, by walking up the parents. No method opens a transaction itself, so a caller that needs
 * several writes to stand or fall together must provide one.
 */
#include "services/research/researchlibraryservice.h"

#include "database/dbhandler.h"
#include "services/research/researcherrors.h"
#include "utils/clock.h"
#include "utils/ids.h"
#include "utils/stderrlog.h"

#include <QSet>
#include <algorithm>

namespace larkspan {

namespace {

// An absent value becomes NULL, while a present but empty text stays a text. idOrNull() below
// treats both as NULL.
QVariant textOrNull(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }

// Attachment ids keep "nothing" as null, never as empty text.
QVariant idOrNull(const std::optional<QString> &value) {
    return value && !value->isEmpty() ? QVariant(*value) : QVariant();
}

// For messages and labels only: the first eight characters, or the whole id when it is shorter.
// Not meant for looking anything up.
QString shortId(const QString &id) { return id.left(8); }

} // namespace

// insertItem() refuses a kind that is not listed here, so a new kind must be added before an item
// of it can be stored.
const QStringList &ResearchLibraryService::allKinds() {
    static const QStringList kinds{RESEARCH_KIND_FOLDER, RESEARCH_KIND_NOTE,      RESEARCH_KIND_IMAGE,
                                   RESEARCH_KIND_LINK,   RESEARCH_KIND_QUOTATION, RESEARCH_KIND_DOCUMENT};
    return kinds;
}

// The list requireTargetType() checks against. A new type also needs its table in
// sweepOrphanedBindings() and its query in resolveBindingLabel(), or its bindings are neither
// swept nor given a title.
const QStringList &ResearchLibraryService::allTargetTypes() {
    static const QStringList types{RESEARCH_TARGET_CHAPTER, RESEARCH_TARGET_SCENE, RESEARCH_TARGET_SECTION,
                                   RESEARCH_TARGET_ENTITY};
    return types;
}

namespace {

// The columns in the order every query selects and the insert writes them.
const QStringList &itemColumns() {
    // itemOf() reads these by number, 0 to 16, and insertItem() binds seventeen values in the same
    // order. A column added, removed or moved here must change in both places too, or values land
    // in the wrong fields.
    static const QStringList columns{
        QStringLiteral("id"),          QStringLiteral("manuscript_id"),   QStringLiteral("parent_id"),
        QStringLiteral("kind"),        QStringLiteral("title"),           QStringLiteral("description"),
        QStringLiteral("body_md"),     QStringLiteral("image_id"),        QStringLiteral("document_id"),
        QStringLiteral("url"),         QStringLiteral("url_title"),       QStringLiteral("url_description"),
        QStringLiteral("excerpt_text"), QStringLiteral("source_citation"), QStringLiteral("position"),
        QStringLiteral("created_at"),  QStringLiteral("updated_at")};
    return columns;
}

QString selectColumns() { return itemColumns().join(QStringLiteral(", ")); }

// The reading side of textOrNull(): NULL comes back as no value, while an empty text comes back as
// an empty text.
std::optional<QString> optionalText(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

// A row selected with selectColumns(), in that order.
ResearchItem itemOf(const QList<QVariant> &row) {
    // A row shorter than expected gives an invalid QVariant for the columns it lacks, instead of
    // an index out of range.
    const auto at = [&row](qsizetype column) { return column < row.size() ? row[column] : QVariant(); };
    ResearchItem item;
    item.id = textOf(at(0));
    item.manuscriptId = textOf(at(1));
    item.parentId = textOf(at(2));
    item.kind = textOf(at(3));
    item.title = textOf(at(4));
    item.description = optionalText(at(5));
    item.bodyMd = optionalText(at(6));
    item.imageId = optionalText(at(7));
    item.documentId = optionalText(at(8));
    item.url = optionalText(at(9));
    item.urlTitle = optionalText(at(10));
    item.urlDescription = optionalText(at(11));
    item.excerptText = optionalText(at(12));
    item.sourceCitation = optionalText(at(13));
    item.position = at(14).toLongLong();
    item.createdAt = textOf(at(15));
    item.updatedAt = textOf(at(16));
    return item;
}

} // namespace

// The position after the last sibling. Siblings at 0, 1 and 4 give 5, so gaps are not filled
// again.
qint64 ResearchLibraryService::nextPosition(const QString &manuscriptId, const QString &parentId) {
    // In SQL "parent_id = NULL" matches no row, so the top level needs its own query with IS NULL.
    const QVariant top = parentId.isEmpty()
        ? m_db.execute(QStringLiteral("SELECT MAX(position) FROM research_items WHERE manuscript_id = ? "
                                      "AND parent_id IS NULL"),
                       {manuscriptId})
              .scalar()
        : m_db.execute(QStringLiteral("SELECT MAX(position) FROM research_items WHERE manuscript_id = ? "
                                      "AND parent_id = ?"),
                       {manuscriptId, parentId})
              .scalar();
    // MAX over no rows is NULL, so the first item under a parent gets position 0.
    return top.isNull() || !top.isValid() ? 0 : top.toLongLong() + 1;
}

// The one place that inserts items. Kind and title are checked before anything is written, so a
// refused item leaves the database as it was. Returns the id of the new row.
QString ResearchLibraryService::insertItem(const QString &parentId,
                                           const QString &kind, const QString &title,
                                           const ResearchItemFields &fields) {
    if (!allKinds().contains(kind))
        throw ResearchLibraryError(QStringLiteral("Unknown research item kind: '%1'").arg(kind));
    // The trimmed title is also the one stored: "  Maps " becomes "Maps".
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        throw ResearchLibraryError(QStringLiteral("Research item title cannot be empty"));
    // A position given by the caller is taken as it is and no sibling moves aside, so two may
    // share a number; listChildren() then puts the older one first.
    const qint64 position = fields.position ? *fields.position : nextPosition(m_manuscriptId, parentId);
    const QString id = newUuid();
    // Read once for both time columns, so a new item has equal created_at and updated_at.
    const QString now = isoNowUtcMicros();
    // The values below must follow the order of itemColumns(), with one placeholder for each.
    m_db.execute(QStringLiteral("INSERT INTO research_items (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                "?, ?, ?)")
                     .arg(selectColumns()),
                 {id, m_manuscriptId, parentId.isEmpty() ? QVariant() : QVariant(parentId), kind, trimmed,
                  textOrNull(fields.description), textOrNull(fields.bodyMd), idOrNull(fields.imageId),
                  idOrNull(fields.documentId), textOrNull(fields.url), textOrNull(fields.urlTitle),
                  textOrNull(fields.urlDescription), textOrNull(fields.excerptText),
                  textOrNull(fields.sourceCitation), position, now, now});
    return id;
}

// The add methods share one pattern: each fixes the kind, copies its arguments into
// ResearchItemFields and leaves the rest unset, which insertItem() stores as NULL. Without a
// position the item goes to the end of its siblings.
QString ResearchLibraryService::addFolder(const QString &parentId, const QString &title,
                                          const std::optional<QString> &description, std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_FOLDER, title, fields);
}

QString ResearchLibraryService::addNote(const QString &parentId, const QString &title,
                                        const QString &bodyMd, const std::optional<QString> &description,
                                        const std::optional<QString> &sourceCitation, std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.bodyMd = bodyMd;
    fields.sourceCitation = sourceCitation;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_NOTE, title, fields);
}

// An image item may exist without a picture: a missing or empty imageId is stored as NULL, and
// update() can set it later.
QString ResearchLibraryService::addImage(const QString &parentId, const QString &title,
                                         const std::optional<QString> &imageId,
                                         const std::optional<QString> &description,
                                         const std::optional<QString> &sourceCitation, std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.imageId = imageId;
    fields.sourceCitation = sourceCitation;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_IMAGE, title, fields);
}

// The url_description column is not among the arguments, so it starts as NULL until update() fills
// it.
QString ResearchLibraryService::addLink(const QString &parentId, const QString &title,
                                        const QString &url, const std::optional<QString> &urlTitle,
                                        const std::optional<QString> &description, std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.url = url;
    fields.urlTitle = urlTitle;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_LINK, title, fields);
}

// The quoted words go to excerpt_text, and bodyMd is kept apart from them in body_md. Only the
// title is checked for being empty.
QString ResearchLibraryService::addQuotation(const QString &parentId,
                                             const QString &title, const QString &excerptText,
                                             const std::optional<QString> &description,
                                             const std::optional<QString> &bodyMd,
                                             const std::optional<QString> &sourceCitation,
                                             std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.bodyMd = bodyMd;
    fields.excerptText = excerptText;
    fields.sourceCitation = sourceCitation;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_QUOTATION, title, fields);
}

// The item may carry a stored document, an address, both or neither; nothing here asks for one of
// them.
QString ResearchLibraryService::addDocument(const QString &parentId,
                                            const QString &title, const std::optional<QString> &documentId,
                                            const std::optional<QString> &url,
                                            const std::optional<QString> &description,
                                            const std::optional<QString> &sourceCitation,
                                            std::optional<qint64> position) {
    ResearchItemFields fields;
    fields.description = description;
    fields.documentId = documentId;
    fields.url = url;
    fields.sourceCitation = sourceCitation;
    fields.position = position;
    return insertItem(parentId, RESEARCH_KIND_DOCUMENT, title, fields);
}

// Items brought in from elsewhere take this way in. An unknown kind is still refused by
// insertItem().
QString ResearchLibraryService::importItem(const QString &parentId, const QString &kind,
                                           const QString &title, ResearchItemFields fields) {
    // Position numbers from another library mean nothing among the siblings here, so each item is
    // put at the end. Siblings therefore keep the order in which they are imported. The fields are
    // a copy, so the caller's own are untouched.
    fields.position.reset();
    const QString shown = title.trimmed().isEmpty() ? QStringLiteral("Untitled") : title;
    return insertItem(parentId, kind, shown, fields);
}

// Writes only the fields that are present. A title "Map" with an empty imageId gives "title = ?,
// image_id = ?, updated_at = ?", bound to "Map", NULL, the time and the item's id. Parent and
// position are left to move() and reorderSiblings(). An unknown id matches no row and raises
// nothing.
void ResearchLibraryService::update(const QString &itemId, const ResearchItemUpdate &changes) {
    QStringList sets;
    QVariantList params;
    // Each call adds one column and one value together; the two lists must stay in step because
    // the placeholders are bound by order. The column names are literals from this method, and the
    // values are always bound.
    auto text = [&](const char *column, const std::optional<QString> &value) {
        if (!value)
            return;
        sets << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        params << *value;
    };
    // Unlike text(), an empty value here writes NULL, which is how a caller detaches a picture or
    // document.
    auto id = [&](const char *column, const std::optional<QString> &value) {
        if (!value)
            return;
        sets << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        params << idOrNull(value);
    };
    if (changes.title) {
        const QString trimmed = changes.title->trimmed();
        if (trimmed.isEmpty())
            throw ResearchLibraryError(QStringLiteral("Research item title cannot be empty"));
        sets << QStringLiteral("title = ?");
        params << trimmed;
    }
    text("description", changes.description);
    text("body_md", changes.bodyMd);
    text("url", changes.url);
    text("url_title", changes.urlTitle);
    text("url_description", changes.urlDescription);
    text("excerpt_text", changes.excerptText);
    text("source_citation", changes.sourceCitation);
    id("image_id", changes.imageId);
    id("document_id", changes.documentId);
    // Must come before updated_at is added, or the list would never be empty and a call without
    // changes would still alter the time.
    if (sets.isEmpty())
        return;
    sets << QStringLiteral("updated_at = ?");
    // The id goes last because its placeholder stands in the WHERE clause, after those of the SET
    // list.
    params << isoNowUtcMicros() << itemId;
    m_db.execute(QStringLiteral("UPDATE research_items SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))),
                 params);
}

// Goes through update(), so the title is trimmed, a blank one is refused and updated_at changes.
void ResearchLibraryService::rename(const QString &itemId, const QString &title) { ResearchItemUpdate changes;
    changes.title = title;
    update(itemId, changes); }

// Searches by id alone, not by manuscript, so it also finds an item of another manuscript in the
// same database.
std::optional<ResearchItem> ResearchLibraryService::get(const QString &itemId) {
    const auto rows =
        m_db.execute(QStringLiteral("SELECT %1 FROM research_items WHERE id = ?").arg(selectColumns()), {itemId})
            .rows();
    if (rows.isEmpty())
        return std::nullopt;
    return itemOf(rows.first());
}

// The direct children only, one level deep. Equal positions are settled by age, so the order does
// not change from call to call for items made at different times.
QList<ResearchItem> ResearchLibraryService::listChildren(const QString &parentId) {
    const auto rows = parentId.isEmpty()
        ? m_db.execute(QStringLiteral("SELECT %1 FROM research_items WHERE manuscript_id = ? AND parent_id IS NULL "
                                      "ORDER BY position ASC, created_at ASC")
                           .arg(selectColumns()),
                       {m_manuscriptId})
              .rows()
        : m_db.execute(QStringLiteral("SELECT %1 FROM research_items WHERE manuscript_id = ? AND parent_id = ? "
                                      "ORDER BY position ASC, created_at ASC")
                           .arg(selectColumns()),
                       {m_manuscriptId, parentId})
              .rows();
    QList<ResearchItem> out;
    for (const auto &row : rows)
        out << itemOf(row);
    return out;
}

// "parent_id IS NOT NULL" is 0 for top-level items and 1 for the others, so the top level comes
// first. The rest is grouped by the text of the parent's id, not by depth: an item may come before
// the folder it lies in. Callers must build the tree from parentId and not from the order.
QList<ResearchItem> ResearchLibraryService::listAllForManuscript() {
    const auto rows = m_db.execute(QStringLiteral("SELECT %1 FROM research_items WHERE manuscript_id = ? "
                                                  "ORDER BY parent_id IS NOT NULL, parent_id, position")
                                       .arg(selectColumns()),
                                   {m_manuscriptId})
                          .rows();
    QList<ResearchItem> out;
    for (const auto &row : rows)
        out << itemOf(row);
    return out;
}

// The item itself comes first and its topmost ancestor last. An unknown id gives an empty list.
QList<ResearchItem> ResearchLibraryService::pathToRoot(const QString &itemId) {
    QList<ResearchItem> path;
    QSet<QString> seen;
    QString current = itemId;
    // Parents that form a loop end the walk at the first repeat: with A in B and B in A, starting
    // from A gives A, B.
    while (!current.isEmpty() && !seen.contains(current)) {
        seen.insert(current);
        const auto record = get(current);
        if (!record)
            break;
        path << *record;
        current = record->parentId;
    }
    return path;
}

// An empty newParentId moves the item to the top level; the walk below then has nothing to check.
void ResearchLibraryService::move(const QString &itemId, const QString &newParentId, std::optional<qint64> position) {
    // Walk up from the new parent; the seen set ends a walk over a damaged
    // file whose parents form a loop.
    QSet<QString> seen;
    for (QString current = newParentId; !current.isEmpty() && !seen.contains(current);) {
        // Also catches an item moved into itself, at the first step. With C in B and B in A,
        // moving A into C walks C, B, A and is refused; without this check the three would form a
        // loop cut off from the top level.
        if (current == itemId)
            throw ResearchLibraryError(QStringLiteral("Cannot move a research item into its own subtree"));
        seen.insert(current);
        const QVariant parent =
            m_db.execute(QStringLiteral("SELECT parent_id FROM research_items WHERE id = ?"), {current}).scalar();
        const auto rows = m_db.execute(QStringLiteral("SELECT 1 FROM research_items WHERE id = ?"), {current});
        if (rows.empty())
            break;
        current = textOf(parent);
    }
    const auto item = get(itemId);
    if (!item)
        throw ResearchLibraryError(QStringLiteral("Unknown research item: '%1'").arg(itemId));
    const QString manuscriptId = item->manuscriptId;
    // Counted in the item's own manuscript. Without a given position the item goes last; moved
    // within the same parent it counts itself too, so the last of positions 0 to 4 gets 5. A given
    // position does not push siblings aside.
    const qint64 target = position ? *position : nextPosition(manuscriptId, newParentId);
    m_db.execute(QStringLiteral("UPDATE research_items SET parent_id = ?, position = ?, updated_at = ? WHERE id = ?"),
                 {newParentId.isEmpty() ? QVariant() : QVariant(newParentId), target, isoNowUtcMicros(), itemId});
}

// Numbers the listed items from 0 in the order given. Pass all siblings: one left out keeps its
// old number and may then share it with another.
void ResearchLibraryService::reorderSiblings(const QString &parentId,
                                             const QStringList &orderedIds) {
    const QString now = isoNowUtcMicros();
    // The WHERE clauses repeat manuscript and parent, so an id that belongs elsewhere is not
    // changed but still uses up its number: for a, x, b with x in another folder, a gets 0 and b
    // gets 2.
    for (qsizetype index = 0; index < orderedIds.size(); ++index) {
        if (parentId.isEmpty())
            m_db.execute(QStringLiteral("UPDATE research_items SET position = ?, updated_at = ? WHERE id = ? "
                                        "AND manuscript_id = ? AND parent_id IS NULL"),
                         {qint64(index), now, orderedIds[index], m_manuscriptId});
        else
            m_db.execute(QStringLiteral("UPDATE research_items SET position = ?, updated_at = ? WHERE id = ? "
                                        "AND manuscript_id = ? AND parent_id = ?"),
                         {qint64(index), now, orderedIds[index], m_manuscriptId, parentId});
    }
}

// The statement names the item's own row only; this method does not itself go through children,
// tags or bindings. An unknown id removes nothing and raises nothing.
void ResearchLibraryService::deleteItem(const QString &itemId) {
    m_db.execute(QStringLiteral("DELETE FROM research_items WHERE id = ?"), {itemId});
}

QStringList ResearchLibraryService::getTags(const QString &itemId) {
    QStringList tags;
    for (const auto &row :
         m_db.execute(QStringLiteral("SELECT tag FROM research_item_tags WHERE research_item_id = ?"), {itemId}).rows())
        tags << textOf(row.value(0));
    // Character-code order, whatever collation the file was made with.
    std::sort(tags.begin(), tags.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return tags;
}

// Replaces the whole set, so an empty list removes all tags. Tags are trimmed, and blank or
// repeated ones dropped, with letter case counting: " sea ", "sea", "Sea" and "" leave "Sea" and
// "sea". The item's updated_at stays as it was.
void ResearchLibraryService::setTags(const QString &itemId, const QStringList &tags) {
    QStringList kept;
    for (const QString &tag : tags) {
        const QString trimmed = tag.trimmed();
        if (!trimmed.isEmpty() && !kept.contains(trimmed))
            kept << trimmed;
    }
    std::sort(kept.begin(), kept.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    // The old tags go only after the new list is complete, and before the first insert, so that
    // the delete does not take new rows with it.
    m_db.execute(QStringLiteral("DELETE FROM research_item_tags WHERE research_item_id = ?"), {itemId});
    for (const QString &tag : kept)
        m_db.execute(QStringLiteral("INSERT INTO research_item_tags (research_item_id, tag) VALUES (?, ?)"),
                     {itemId, tag});
}

void ResearchLibraryService::requireTargetType(const QString &targetType) {
    if (!allTargetTypes().contains(targetType))
        throw ResearchLibraryError(QStringLiteral("Unknown binding target type: '%1'").arg(targetType));
}

// Only what is bound to the item itself; effectiveBindings() adds what its folders pass down. The
// fixed order by type and id carries over into that list.
QList<ResearchBinding> ResearchLibraryService::getDirectBindings(const QString &itemId) {
    QList<ResearchBinding> out;
    for (const auto &row : m_db.execute(QStringLiteral("SELECT research_item_id, target_type, target_id, created_at "
                                                       "FROM research_item_bindings WHERE research_item_id = ? "
                                                       "ORDER BY target_type, target_id"),
                                        {itemId})
                               .rows())
        out << ResearchBinding{textOf(row.value(0)), textOf(row.value(1)), textOf(row.value(2)),
                               textOf(row.value(3))};
    return out;
}

// The type is checked, but not whether the target exists; sweepOrphanedBindings() is what removes
// bindings to targets that are gone.
void ResearchLibraryService::addBinding(const QString &itemId, const QString &targetType, const QString &targetId) {
    requireTargetType(targetType);
    // OR IGNORE skips a row that clashes with one already stored instead of raising, and the
    // stored row keeps its created_at.
    m_db.execute(QStringLiteral("INSERT OR IGNORE INTO research_item_bindings (research_item_id, target_type, "
                                "target_id, created_at) VALUES (?, ?, ?, ?)"),
                 {itemId, targetType, targetId, isoNowUtcMicros()});
}

// Removes a direct binding only. One inherited from a folder has to be removed with that folder's
// id, which effectiveBindings() gives with each entry. If there is no such binding, nothing
// happens.
void ResearchLibraryService::removeBinding(const QString &itemId, const QString &targetType,
                                           const QString &targetId) {
    m_db.execute(QStringLiteral("DELETE FROM research_item_bindings WHERE research_item_id = ? AND target_type = ? "
                                "AND target_id = ?"),
                 {itemId, targetType, targetId});
}

// Walks from the item up through its folders and gathers their bindings, nearest first. If a note
// is bound to scene S, and its folder to S and chapter C, the result is S from the note itself and
// C inherited from the folder.
QList<EffectiveResearchBinding> ResearchLibraryService::effectiveBindings(const QString &itemId) {
    QList<EffectiveResearchBinding> out;
    QSet<QString> seenTargets;
    QSet<QString> visited;
    QString current = itemId;
    // Ends at the top level, at an id without a row, or at a folder already visited, so damaged
    // parent links cannot keep it running.
    while (!current.isEmpty() && !visited.contains(current)) {
        visited.insert(current);
        const auto parentRows =
            m_db.execute(QStringLiteral("SELECT parent_id FROM research_items WHERE id = ?"), {current}).rows();
        if (parentRows.isEmpty())
            break;
        for (const ResearchBinding &binding : getDirectBindings(current)) {
            // The zero character keeps type and id apart; joined directly, "ab" with "c" and "a"
            // with "bc" would give the same key.
            const QString key = binding.targetType + QChar(0) + binding.targetId;
            if (seenTargets.contains(key))
                continue;
            // The first binding found wins, and since the walk goes upwards that is the one
            // nearest to the item.
            seenTargets.insert(key);
            // The last two values tell where the binding was made and whether it is inherited,
            // which is so for every level but the item's own.
            out << EffectiveResearchBinding{binding.targetType, binding.targetId, current, current != itemId};
        }
        current = textOf(parentRows.first().value(0));
    }
    return out;
}

// Deletes the bindings of this manuscript's items whose target no longer has a row, and returns
// how many went. The target is looked for in its whole table, so one that exists in another
// manuscript still counts as present.
int ResearchLibraryService::sweepOrphanedBindings() {
    // Fixed pairs of target type and table; nothing here comes from outside.
    static const QList<std::pair<QString, QString>> tables{{RESEARCH_TARGET_CHAPTER, QStringLiteral("chapters")},
                                                           {RESEARCH_TARGET_SCENE, QStringLiteral("scenes")},
                                                           {RESEARCH_TARGET_SECTION, QStringLiteral("sections")},
                                                           {RESEARCH_TARGET_ENTITY, QStringLiteral("entities")}};
    int total = 0;
    QStringList breakdown;
    for (const auto &[type, table] : tables) {
        // A table name cannot be bound as a parameter, so it is put into the text; type and
        // manuscript id are bound.
        const int removed =
            m_db.execute(QStringLiteral("DELETE FROM research_item_bindings WHERE target_type = ? "
                                        "AND research_item_id IN (SELECT id FROM research_items WHERE manuscript_id = ?) "
                                        "AND target_id NOT IN (SELECT id FROM \"%1\")")
                             .arg(table),
                         {type, m_manuscriptId})
                .changedRows();
        total += removed;
        // Types with nothing removed are left out, so two scenes and one entity read "scene=2,
        // entity=1" if those are the types' texts, with a total of 3.
        if (removed > 0)
            breakdown << QStringLiteral("%1=%2").arg(type).arg(removed);
    }
    if (total > 0)
        printStderr(QStringLiteral("researchLibraryService.sweepOrphanedBindings: removed %1 orphaned binding(s) for "
                                   "manuscript %2...  (%3)")
                        .arg(total)
                        .arg(shortId(m_manuscriptId), breakdown.join(QStringLiteral(", "))));
    return total;
}

// Collects everything in the manuscript that an item can be bound to: chapters holding their
// scenes, scenes holding their sections, and entities grouped by type. Three queries cover the
// chapter tree whatever its size, and the maps then join their results.
ResearchBindingTargets ResearchLibraryService::listBindingTargets() {
    auto titled = [](const QVariant &value, const QString &fallback) {
        const QString text = textOf(value);
        return text.isEmpty() ? fallback : text;
    };
    ResearchBindingTargets targets;
    for (const auto &row : m_db.execute(QStringLiteral("SELECT id, title FROM chapters WHERE manuscript_id = ? "
                                                       "ORDER BY position"),
                                        {m_manuscriptId})
                               .rows())
        targets.chapters << ResearchChapterTarget{textOf(row.value(0)),
                                                  titled(row.value(1), QStringLiteral("(untitled chapter)")),
                                                  {}};
    // Scenes and sections are gathered per parent first, then attached.
    QHash<QString, QList<ResearchSceneTarget>> scenesByChapter;
    // Sorted by position within the chapter, so appending row by row already leaves each chapter's
    // list in reading order.
    for (const auto &row :
         m_db.execute(QStringLiteral("SELECT s.id, s.title, s.chapter_id FROM scenes s JOIN chapters c ON c.id = "
                                     "s.chapter_id WHERE c.manuscript_id = ? ORDER BY c.position, s.position"),
                      {m_manuscriptId})
             .rows())
        scenesByChapter[textOf(row.value(2))] << ResearchSceneTarget{
            textOf(row.value(0)), titled(row.value(1), QStringLiteral("(untitled scene)")), {}};
    QHash<QString, QList<ResearchTarget>> sectionsByScene;
    for (const auto &row : m_db.execute(QStringLiteral("SELECT x.id, x.title, x.scene_id FROM sections x JOIN scenes s "
                                                       "ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id "
                                                       "WHERE c.manuscript_id = ? ORDER BY c.position, s.position, "
                                                       "x.position"),
                                        {m_manuscriptId})
                               .rows())
        sectionsByScene[textOf(row.value(2))] << ResearchTarget{
            textOf(row.value(0)), titled(row.value(1), QStringLiteral("(untitled section)"))};
    // By reference, because the lists are written into the result itself. A chapter's scenes must
    // be in place before their sections are added, since the sections go into the chapter's own
    // copies. A chapter or scene without entries gets an empty list.
    for (ResearchChapterTarget &chapter : targets.chapters) {
        chapter.scenes = scenesByChapter.value(chapter.id);
        for (ResearchSceneTarget &scene : chapter.scenes)
            scene.sections = sectionsByScene.value(scene.id);
    }
    // These four groups come first and appear even when empty. Further types follow in the order
    // the query meets them: with only "location" and "vehicle" entities the groups are character,
    // location, item, organisation, vehicle, three of them empty.
    QStringList typeOrder{QStringLiteral("character"), QStringLiteral("location"), QStringLiteral("item"),
                          QStringLiteral("organisation")};
    QHash<QString, QList<ResearchTarget>> byType;
    for (const auto &row : m_db.execute(QStringLiteral("SELECT id, entity_type, primary_name FROM entities WHERE "
                                                       "manuscript_id = ? ORDER BY entity_type, primary_name"),
                                        {m_manuscriptId})
                               .rows()) {
        const QString type = textOf(row.value(1));
        if (!typeOrder.contains(type))
            typeOrder << type;
        byType[type] << ResearchTarget{textOf(row.value(0)),
                                       titled(row.value(2), QStringLiteral("(untitled entity)"))};
    }
    for (const QString &type : typeOrder)
        targets.entityGroups << ResearchEntityTargets{type, byType.value(type)};
    return targets;
}

// Like resolveBindingLabel(), but with the titles above the target in front, as in "Chapter /
// Scene / Section".
QString ResearchLibraryService::resolveBindingPath(const QString &targetType, const QString &targetId) {
    // Only scenes and sections have something above them; other types get the plain label. The
    // titles run from the outermost to the target's own, which the check on constLast() below
    // relies on. LEFT JOIN keeps the row when a parent is missing, so the target's title still
    // shows.
    static const QHash<QString, QString> queries{
        {RESEARCH_TARGET_SCENE, QStringLiteral("SELECT c.title, s.title FROM scenes s "
                                               "LEFT JOIN chapters c ON c.id = s.chapter_id WHERE s.id = ?")},
        {RESEARCH_TARGET_SECTION, QStringLiteral("SELECT c.title, s.title, x.title FROM sections x "
                                                 "LEFT JOIN scenes s ON s.id = x.scene_id "
                                                 "LEFT JOIN chapters c ON c.id = s.chapter_id WHERE x.id = ?")}};
    const QString label = resolveBindingLabel(targetType, targetId);
    if (!queries.contains(targetType))
        return label;
    const QList<Row> rows = m_db.execute(queries.value(targetType), {targetId}).rows();
    if (rows.isEmpty() || textOf(rows.first().constLast()).isEmpty())
        return label; // the store's fallback for a missing or untitled target
    QStringList titles;
    // A chapter "Harbour", a scene without a title and a section "Dawn" give "Harbour / Dawn",
    // with no empty step between.
    for (const QVariant &title : rows.first())
        if (!textOf(title).isEmpty())
            titles << textOf(title); // an untitled chapter or scene is left out
    return titles.join(QStringLiteral(" / "));
}

// Returns a text to show in every case, without raising, even for a type it does not know.
QString ResearchLibraryService::resolveBindingLabel(const QString &targetType, const QString &targetId) {
    static const QHash<QString, QString> queries{
        {RESEARCH_TARGET_CHAPTER, QStringLiteral("SELECT title FROM chapters WHERE id = ?")},
        {RESEARCH_TARGET_SCENE, QStringLiteral("SELECT title FROM scenes WHERE id = ?")},
        {RESEARCH_TARGET_SECTION, QStringLiteral("SELECT title FROM sections WHERE id = ?")},
        {RESEARCH_TARGET_ENTITY, QStringLiteral("SELECT primary_name FROM entities WHERE id = ?")}};
    // An unknown type has no table to ask, so the label is "?: " and the shortened id.
    if (!queries.contains(targetType))
        return QStringLiteral("?: ") + shortId(targetId);
    const QString text = textOf(m_db.execute(queries.value(targetType), {targetId}).scalar());
    // A target without a row and one with an empty title get the same label: the id "3f2a9c41-77"
    // gives "(missing) 3f2a9c41".
    return text.isEmpty() ? QStringLiteral("(missing) ") + shortId(targetId) : text;
}

} // namespace larkspan

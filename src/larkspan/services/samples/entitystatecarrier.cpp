/*
 * Turns values that change through the story, held in the "src" database, into the "main" tables,
 * where an entity has one value per field and one pair of start and end nodes. Every node is
 * mapped to a run of leaf indexes in reading order, and state ranges, presence and signatures are
 * compared as such runs. carryStatesDown cuts an entity's presence wherever a value changes, and
 * writePieces stores each stretch as an entity of its own. carryRangesDown has to run first: it
 * writes the introduction and exit nodes that carryStatesDown reads, and run later it would widen
 * the first piece back to the whole presence.
 */
#include "services/samples/entitystatecarrier.h"

#include "database/sqliteconnection.h"
#include "services/samples/sqlidentifier.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/jsontext.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isNull(const QVariant &value) { return !value.isValid() || value.isNull(); }

QString ownerKindOf(bool variable) {
    return variable ? QStringLiteral("variable_state") : QStringLiteral("entity_field_state");
}

// The keyword list with the former name added, stored as JSON array text.
QString withKeyword(const QString &stored, const QString &name) {
    // Text that does not parse as JSON is taken as a comma-separated list with blank parts
    // dropped, so "captain, , sailor" gives two keywords. Array items that are not strings are
    // kept as their JSON text, so the number 7 becomes "7".
    QStringList keywords;
    try {
        const OrderedJson value = jsonLoads(stored);
        if (value.is_array())
            for (const OrderedJson &item : value)
                keywords << (item.is_string() ? jsonString(item) : QString::fromStdString(item.dump()));
    } catch (const JsonParseError &) {
        for (const QString &part : stored.split(u','))
            if (!part.trimmed().isEmpty())
                keywords << part.trimmed();
    }
    // The name is compared trimmed and without regard to case, so adding "Mara" to a list that
    // holds " mara " changes nothing. A blank name is not added either.
    const QString trimmed = name.trimmed();
    const bool held = std::any_of(keywords.begin(), keywords.end(), [&](const QString &keyword) {
        return keyword.trimmed().compare(trimmed, Qt::CaseInsensitive) == 0;
    });
    if (!trimmed.isEmpty() && !held)
        keywords << trimmed;
    OrderedJson list = OrderedJson::array();
    for (const QString &keyword : keywords)
        list.push_back(keyword.toStdString());
    return QString::fromStdString(list.dump(-1, ' ', false));
}

// Reads one end of a story-order window strictly: integers pass, and so does text that parses as
// an integer, such as "12". A null, a floating-point value or any other type throws, because a
// silent conversion to 0 would move the window.
qint64 wholeOrdinal(const QVariant &value) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    const bool whole = value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int
                       || (value.typeId() == QMetaType::QString && ok);
    // The exception can come after earlier entities have already been rewritten, and nothing in
    // these methods undoes that work.
    if (isNull(value) || !whole)
        throw InvalidValue(QStringLiteral("A story-order window of the sample is not a whole number."));
    return number;
}

} // namespace

EntityStateCarrier::EntityStateCarrier(SqliteConnection &db, const QSet<QString> &sourceTables)
    : m_db(db), m_source(sourceTables) {}

QStringList EntityStateCarrier::columnsOf(const QString &table) {
    // The answer is cached for the life of the carrier, the empty one included. The schema of
    // "main" therefore has to be in its final shape before the first call.
    if (!m_columns.contains(table)) {
        QStringList names;
        for (const Row &row : m_db.execute(QStringLiteral("PRAGMA \"main\".table_info(%1)").arg(quotedIdentifier(table))))
            names << row.value(1).toString();
        m_columns.insert(table, names);
    }
    return m_columns.value(table);
}

// The entity type names a profile table only through this fixed table.
QString EntityStateCarrier::profileTable(const QString &entityType) {
    static const QHash<QString, QString> tables{{QStringLiteral("character"), QStringLiteral("character_profiles")},
                                                {QStringLiteral("location"), QStringLiteral("location_profiles")},
                                                {QStringLiteral("item"), QStringLiteral("item_profiles")},
                                                {QStringLiteral("organisation"), QStringLiteral("organisation_profiles")}};
    const QString table = tables.value(entityType);
    // An empty result covers both an entity type outside the four and a type whose table "main"
    // does not have, so callers need a single check.
    return !table.isEmpty() && !columnsOf(table).isEmpty() ? table : QString();
}

// Folds an owner's list of node ranges into the single start and end pair "main" has columns for.
// The start comes from the first range and the end from the last, so ranges of chapters 1 to 2 and
// 5 to 6 become 1 to 6, and the gap is lost. An owner without ranges keeps the values it has.
void EntityStateCarrier::carryRangesDown() {
    if (!m_source.contains(QStringLiteral("node_ranges")))
        return;
    const auto carry = [&](const QString &table, const QString &kind, const QString &startPrefix,
                           const QString &endPrefix) {
        for (const Row &owner : m_db.execute(QStringLiteral("SELECT id FROM \"main\".%1").arg(quotedIdentifier(table)))) {
            // Sorting on "ordinal IS NOT NULL" first puts ranges without an ordinal ahead of the
            // numbered ones, with rowid settling ties. First and last mean this stored order, not
            // the position in the book.
            const QList<Row> ranges =
                m_db.execute(QStringLiteral("SELECT start_node_type, start_node_id, end_node_type, end_node_id "
                                            "FROM \"src\".\"node_ranges\" WHERE owner_kind = ? AND owner_id = ? "
                                            "ORDER BY ordinal IS NOT NULL, ordinal, rowid"),
                             {kind, owner.value(0)})
                    .rows();
            if (ranges.isEmpty())
                continue;
            // Table and column names cannot be bound as parameters, so they are quoted into the
            // text, while the values are bound.
            m_db.execute(QStringLiteral("UPDATE \"main\".%1 SET %2 = ?, %3 = ?, %4 = ?, %5 = ? WHERE id = ?")
                             .arg(quotedIdentifier(table), quotedIdentifier(startPrefix + QStringLiteral("_type")),
                                  quotedIdentifier(startPrefix + QStringLiteral("_id")),
                                  quotedIdentifier(endPrefix + QStringLiteral("_type")),
                                  quotedIdentifier(endPrefix + QStringLiteral("_id"))),
                         {ranges.first().value(0), ranges.first().value(1), ranges.last().value(2),
                          ranges.last().value(3), owner.value(0)});
        }
    };
    // One column stands for the whole set: if the start id is present, its type and the matching
    // end columns are taken to be there too.
    if (columnsOf(QStringLiteral("entities")).contains(QStringLiteral("introduction_node_id")))
        carry(QStringLiteral("entities"), QStringLiteral("entity_presence"), QStringLiteral("introduction_node"),
              QStringLiteral("exit_node"));
    if (columnsOf(QStringLiteral("entity_signatures")).contains(QStringLiteral("start_node_id")))
        carry(QStringLiteral("entity_signatures"), QStringLiteral("signature"), QStringLiteral("start_node"),
              QStringLiteral("end_node"));
}

// Lists the manuscript's leaves, the deepest nodes of each branch, in reading order, and records
// for every node the first and last leaf it covers. A chapter with scene A of two sections and
// scene B of none gives leaves 0, 1 and 2; A covers 0 to 1, B covers 2 to 2 and the chapter 0 to
// 2. The span and piece methods work on these indexes, so this must run before them for each
// manuscript.
void EntityStateCarrier::buildLeaves(const QString &manuscriptId) {
    m_leaves.clear();
    m_bounds.clear();
    const auto addLeaf = [&](const QString &type, const QString &id, const QString &label) {
        // The index is taken before the append, so it is the position the new leaf is about to
        // get.
        m_bounds.insert(id, {static_cast<int>(m_leaves.size()), static_cast<int>(m_leaves.size())});
        m_leaves.append({type, id, label});
    };
    // Front matter comes first, then normal chapters, then any other anchor. Chapters marked as
    // contents are left out, so their ids have no bounds and count as unknown nodes later on.
    const QList<Row> chapters = m_db.execute(
        QStringLiteral("SELECT id, title FROM \"main\".chapters WHERE manuscript_id = ? "
                       "AND COALESCE(special_type, '') <> 'contents' ORDER BY CASE chapter_anchor WHEN 'front' "
                       "THEN 0 WHEN 'normal' THEN 1 ELSE 2 END, position, rowid"),
        {manuscriptId}).rows();
    for (const Row &chapter : chapters) {
        const QString chapterId = chapter.value(0).toString();
        const QString chapterLabel = textOf(chapter.value(1)).isEmpty() ? QStringLiteral("Untitled Chapter")
                                                                         : textOf(chapter.value(1));
        const QList<Row> scenes = m_db.execute(QStringLiteral("SELECT id, title FROM \"main\".scenes WHERE chapter_id = ? "
                                                              "ORDER BY position, rowid"),
                                               {chapterId}).rows();
        // A chapter without scenes is itself a leaf. The same rule holds one level down for a
        // scene without sections.
        if (scenes.isEmpty()) {
            addLeaf(QStringLiteral("chapter"), chapterId, chapterLabel);
            continue;
        }
        const int chapterFirst = static_cast<int>(m_leaves.size());
        for (const Row &scene : scenes) {
            const QString sceneId = scene.value(0).toString();
            const QString sceneLabel = chapterLabel + QStringLiteral(" - ")
                                       + (textOf(scene.value(1)).isEmpty() ? QStringLiteral("Untitled Scene")
                                                                           : textOf(scene.value(1)));
            const QList<Row> sections = m_db.execute(QStringLiteral("SELECT id, title FROM \"main\".sections WHERE "
                                                                    "scene_id = ? ORDER BY position, rowid"),
                                                     {sceneId}).rows();
            if (sections.isEmpty()) {
                addLeaf(QStringLiteral("scene"), sceneId, sceneLabel);
                continue;
            }
            const int sceneFirst = static_cast<int>(m_leaves.size());
            for (const Row &section : sections)
                addLeaf(QStringLiteral("section"), section.value(0).toString(),
                        sceneLabel + QStringLiteral(" - ")
                            + (textOf(section.value(1)).isEmpty() ? QStringLiteral("Untitled Section")
                                                                  : textOf(section.value(1))));
            m_bounds.insert(sceneId, {sceneFirst, static_cast<int>(m_leaves.size()) - 1});
        }
        // Written after the scenes, when the number of leaves is known. At least one scene has
        // added a leaf by now, so the last index is not below the first.
        m_bounds.insert(chapterId, {chapterFirst, static_cast<int>(m_leaves.size()) - 1});
    }
    // A manuscript with no chapters to list still gets one leaf, so the leaf list is not empty and
    // the last index is at least 0.
    if (chapters.isEmpty())
        addLeaf(QStringLiteral("manuscript"), manuscriptId, QStringLiteral("Manuscript"));
}

// Normalises spans to a sorted list without overlaps. Inverted spans, as from a range whose end
// comes before its start in the book, are dropped first, since they would upset the merge.
QList<EntityStateCarrier::Span> EntityStateCarrier::mergeSpans(QList<Span> spans) {
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const Span &span) { return span.low > span.high; }),
                spans.end());
    std::sort(spans.begin(), spans.end(), [](const Span &left, const Span &right) {
        return left.low != right.low ? left.low < right.low : left.high < right.high;
    });
    QList<Span> merged;
    for (const Span &span : spans) {
        // The + 1 joins neighbours as well as overlaps: 0 to 2 and 3 to 5 become 0 to 5, while 0
        // to 2 and 4 to 5 stay apart because leaf 3 lies between them. Taking the larger end
        // matters when one span lies inside another.
        if (!merged.isEmpty() && span.low <= merged.last().high + 1)
            merged.last().high = std::max(merged.last().high, span.high);
        else
            merged.append(span);
    }
    return merged;
}

// Gives the leaves an owner covers by its node ranges. An empty list means that no usable range
// was found, which lets the caller turn to story-order windows instead.
QList<EntityStateCarrier::Span> EntityStateCarrier::structuralSpan(const QString &ownerKind, const QString &ownerId) {
    QList<Span> spans;
    if (!m_source.contains(QStringLiteral("node_ranges")))
        return spans;
    const int last = static_cast<int>(m_leaves.size()) - 1;
    for (const Row &range : m_db.execute(QStringLiteral("SELECT start_node_id, end_node_id FROM \"src\".\"node_ranges\" "
                                                        "WHERE owner_kind = ? AND owner_id = ? "
                                                        "ORDER BY ordinal IS NOT NULL, ordinal, rowid"),
                                         {ownerKind, ownerId})) {
        const auto start = m_bounds.constFind(textOf(range.value(0)));
        const auto end = m_bounds.constFind(textOf(range.value(1)));
        // With neither end known the range says nothing about place and is skipped; treating both
        // as open would stretch it over the whole book.
        if (start == m_bounds.constEnd() && end == m_bounds.constEnd())
            continue;
        // One unknown end is read as open. In a book of ten leaves, a range that starts at leaf 4
        // and has no known end covers 4 to 9.
        spans.append({start == m_bounds.constEnd() ? 0 : start->first, end == m_bounds.constEnd() ? last : end->second});
    }
    return mergeSpans(spans);
}

// Translates windows of story time into leaf spans through m_storyOrder. A window can match leaves
// that are not neighbours in the book, which no single span can express; the method then sets
// contiguous to false and returns nullopt. An empty list, by contrast, means that no leaf matched.
std::optional<QList<EntityStateCarrier::Span>> EntityStateCarrier::chronologicalSpan(const QString &ownerKind,
                                                                                    const QString &ownerId,
                                                                                    bool *contiguous) {
    *contiguous = true;
    QList<Span> spans;
    for (const Row &window : m_db.execute(QStringLiteral("SELECT start_ordinal, end_ordinal FROM \"src\".\"ordinal_ranges\" "
                                                         "WHERE owner_kind = ? AND owner_id = ? "
                                                         "ORDER BY ordinal IS NOT NULL, ordinal, rowid"),
                                          {ownerKind, ownerId})) {
        QList<int> hits;
        for (int leaf = 0; leaf < m_leaves.size(); ++leaf) {
            const auto order = m_storyOrder.constFind(m_leaves.at(leaf).nodeId);
            // Only an ordinal on the leaf itself counts. One given to a chapter that has scenes is
            // not passed down to them, and a leaf without an ordinal matches no window.
            if (order == m_storyOrder.constEnd())
                continue;
            if (*order < wholeOrdinal(window.value(0)))
                continue;
            // A null end leaves the window open, so it takes in every later ordinal. Both ends are
            // inclusive.
            if (!isNull(window.value(1)) && *order > wholeOrdinal(window.value(1)))
                continue;
            hits << leaf;
        }
        if (hits.isEmpty())
            continue;
        // The hits rise in order, so they form one run exactly when their number equals the
        // distance from first to last plus one. With story ordinals 10, 30, 20 on leaves 0, 1, 2,
        // the window 10 to 20 hits leaves 0 and 2: the distance gives 3, the count is 2, and the
        // owner is given up as a whole.
        if (hits.last() - hits.first() + 1 != hits.size()) {
            *contiguous = false;
            return std::nullopt;
        }
        spans.append({hits.first(), hits.last()});
    }
    return mergeSpans(spans);
}

// Finds the value "main" already holds for a key, to be used at leaves where no state applies. It
// looks in entity_variables for a variable, in the entity's own description, or in a column of its
// profile table. A key with no such place gives empty text.
QString EntityStateCarrier::fallbackOf(const QString &entityId, const QString &entityType, const QString &description,
                                       bool variable, const QString &key) {
    if (variable) {
        if (columnsOf(QStringLiteral("entity_variables")).isEmpty())
            return {};
        return textOf(m_db.execute(QStringLiteral("SELECT variable_value FROM \"main\".entity_variables WHERE entity_id = ? "
                                                  "AND variable_key = ? COLLATE NOCASE LIMIT 1"),
                                   {entityId, key}).scalar());
    }
    if (key == QLatin1String("description"))
        return description;
    const QString table = profileTable(entityType);
    // The key names a column only once the profile table is known to have it.
    if (table.isEmpty() || key == QLatin1String("entity_id") || !columnsOf(table).contains(key))
        return {};
    return textOf(m_db.execute(QStringLiteral("SELECT %1 FROM \"main\".%2 WHERE entity_id = ?")
                                   .arg(quotedIdentifier(key), quotedIdentifier(table)),
                               {entityId}).scalar());
}

// Picks the value in force at one leaf: among the states that cover it, the one whose covering
// span begins latest, so a narrower later change overrides a long one. With state A on 0 to 9 and
// state B on 4 to 6, leaf 5 takes B and leaf 8 goes back to A. If two begin together, the higher
// ordinal wins.
QString EntityStateCarrier::valueAt(const Group &group, int leaf) {
    const State *winner = nullptr;
    int winnerLow = -1;
    for (const State &state : group.states) {
        int latest = -1;
        for (const Span &span : state.spans)
            if (span.low <= leaf && leaf <= span.high)
                latest = std::max(latest, span.low);
        // Still -1 means that none of this state's spans covers the leaf. States without spans end
        // here at every leaf.
        if (latest < 0)
            continue;
        if (!winner || latest > winnerLow || (latest == winnerLow && state.ordinal > winner->ordinal)) {
            winner = &state;
            winnerLow = latest;
        }
    }
    return winner ? winner->value : group.fallback;
}

// Works out, for each entity, the stretches of the book over which all its values stay the same,
// and has writePieces store them. Returns a line "name: key" for each state whose story-time
// window could not be laid on the reading order; the same line can appear more than once if
// several states of a key fail.
QStringList EntityStateCarrier::carryStatesDown() {
    QStringList notes;
    const bool hasVariableStates = m_source.contains(QStringLiteral("entity_variable_states"));
    const bool hasFieldStates = m_source.contains(QStringLiteral("entity_field_states"));
    // Without the presence columns there is nowhere to record where a piece begins and ends, and
    // without states or ranges there is nothing to cut by. "main" is then left untouched.
    if (!columnsOf(QStringLiteral("entities")).contains(QStringLiteral("introduction_node_id"))
        || !(hasVariableStates || hasFieldStates)
        || !(m_source.contains(QStringLiteral("node_ranges")) || m_source.contains(QStringLiteral("ordinal_ranges"))))
        return notes;
    const bool hasWindows = m_source.contains(QStringLiteral("ordinal_ranges"));

    for (const Row &manuscript : m_db.execute(QStringLiteral("SELECT id FROM \"main\".manuscript"))) {
        const QString manuscriptId = manuscript.value(0).toString();
        buildLeaves(manuscriptId);
        // Rows are read in rowid order, so a node listed twice keeps its later ordinal. Null
        // ordinals are skipped and do not wipe an earlier one.
        m_storyOrder.clear();
        if (m_source.contains(QStringLiteral("node_timeline")))
            for (const Row &row : m_db.execute(QStringLiteral("SELECT node_id, ordinal FROM \"src\".\"node_timeline\" ORDER BY rowid")))
                if (!isNull(row.value(1)))
                    m_storyOrder.insert(textOf(row.value(0)), row.value(1).toLongLong());
        const int last = static_cast<int>(m_leaves.size()) - 1;

        const QList<Row> entities = m_db.execute(
            QStringLiteral("SELECT id, primary_name, entity_type, description, introduction_node_id, exit_node_id "
                           "FROM \"main\".entities WHERE manuscript_id = ? ORDER BY rowid"),
            {manuscriptId}).rows();
        for (const Row &entity : entities) {
            const QString entityId = entity.value(0).toString();
            const QString name = textOf(entity.value(1));
            QList<Group> groups;
            for (const bool variable : {true, false}) {
                if ((variable && !hasVariableStates) || (!variable && !hasFieldStates))
                    continue;
                const QString table = variable ? QStringLiteral("entity_variable_states") : QStringLiteral("entity_field_states");
                const QString keyColumn = variable ? QStringLiteral("variable_key") : QStringLiteral("field_key");
                const QString valueColumn = variable ? QStringLiteral("variable_value") : QStringLiteral("field_value");
                // One row per key, in the order the keys first appear. Variables and fields become
                // separate groups, so a variable and a field may share a key without mixing.
                const QList<Row> keys = m_db.execute(QStringLiteral("SELECT %1 FROM \"src\".%2 WHERE entity_id = ? GROUP BY %1 "
                                                                    "ORDER BY MIN(rowid)")
                                                         .arg(quotedIdentifier(keyColumn), quotedIdentifier(table)),
                                                     {entityId}).rows();
                for (const Row &keyRow : keys) {
                    Group group;
                    group.variable = variable;
                    group.key = textOf(keyRow.value(0));
                    group.fallback = fallbackOf(entityId, textOf(entity.value(2)), textOf(entity.value(3)), variable, group.key);
                    // "IS ?" instead of "= ?" lets a null key find its own rows, since in SQL
                    // nothing equals null.
                    const QList<Row> states = m_db.execute(
                        QStringLiteral("SELECT id, %1, ordinal FROM \"src\".%2 WHERE entity_id = ? AND %3 IS ? "
                                       "ORDER BY ordinal IS NOT NULL, ordinal, rowid")
                            .arg(quotedIdentifier(valueColumn), quotedIdentifier(table), quotedIdentifier(keyColumn)),
                        {entityId, keyRow.value(0)}).rows();
                    for (const Row &stateRow : states) {
                        const qint64 ordinal = isNull(stateRow.value(2)) ? 0 : stateRow.value(2).toLongLong();
                        // Ordinal 0 or null marks the base value. It replaces the fallback read
                        // from "main" and is not stored as a state, so it needs no span.
                        if (ordinal == 0) {
                            group.fallback = textOf(stateRow.value(1));
                            continue;
                        }
                        State state;
                        state.value = textOf(stateRow.value(1));
                        state.ordinal = ordinal;
                        state.spans = structuralSpan(ownerKindOf(variable), textOf(stateRow.value(0)));
                        // Node ranges take precedence; windows are tried only when those gave no
                        // span at all.
                        if (state.spans.isEmpty() && hasWindows) {
                            bool contiguous = true;
                            const auto spans = chronologicalSpan(ownerKindOf(variable), textOf(stateRow.value(0)), &contiguous);
                            // On failure the state keeps no spans. It then applies at no leaf, but
                            // its value still enters the key's history in writePieces.
                            if (spans)
                                state.spans = *spans;
                            else if (!contiguous)
                                notes << (name.isEmpty() ? QStringLiteral("Entity") : name) + QStringLiteral(": ") + group.key;
                        }
                        group.states.append(state);
                    }
                    // A key with nothing beyond its base value causes no cuts and is left out.
                    if (!group.states.isEmpty())
                        groups.append(group);
                }
            }
            if (groups.isEmpty())
                continue;
            const auto introduction = m_bounds.constFind(textOf(entity.value(4)));
            const auto exit = m_bounds.constFind(textOf(entity.value(5)));
            // A null or unknown introduction means present from the first leaf, and an unknown
            // exit means present to the last.
            const int lowLimit = isNull(entity.value(4)) || introduction == m_bounds.constEnd() ? 0 : introduction->first;
            const int highLimit = isNull(entity.value(5)) || exit == m_bounds.constEnd() ? last : exit->second;
            // An exit before the introduction leaves no leaf to describe, so the entity stays as
            // it is.
            if (highLimit < lowLimit)
                continue;
            // A value can change only where a span begins or just after one ends, so those points,
            // clipped to the presence, are the only cuts needed. Presence 0 to 9 with a span 3 to
            // 5 gives cuts 0, 3 and 6, hence pieces 0 to 2, 3 to 5 and 6 to 9.
            QList<int> cuts{lowLimit};
            for (const Group &group : groups)
                for (const State &state : group.states)
                    for (const Span &span : state.spans) {
                        if (span.low > highLimit || span.high < lowLimit)
                            continue;
                        cuts << std::max(span.low, lowLimit);
                        // A span that reaches the end of the presence adds no cut after itself, as
                        // that piece would start outside the limits.
                        if (span.high + 1 <= highLimit)
                            cuts << span.high + 1;
                    }
            std::sort(cuts.begin(), cuts.end());
            // std::unique removes only neighbouring duplicates, which is why the sort comes first.
            // A repeated cut would yield a piece whose end lies before its start.
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            QList<Plan> plans;
            for (int i = 0; i < cuts.size(); ++i) {
                Plan plan{cuts.at(i), i + 1 < cuts.size() ? cuts.at(i + 1) - 1 : highLimit, {}};
                // Coverage does not change between two cuts, so the first leaf speaks for the
                // whole piece. The values follow the order of groups, and writePieces relies on
                // that shared index.
                for (const Group &group : groups)
                    plan.values << valueAt(group, plan.low);
                // Neighbouring pieces that agree on every key are joined, so a state that repeats
                // the current value does not split the entity.
                if (!plans.isEmpty() && plans.last().values == plan.values)
                    plans.last().high = plan.high;
                else
                    plans.append(plan);
            }
            writePieces(entityId, groups, plans);
        }
    }
    return notes;
}

QString EntityStateCarrier::spanLabel(int low, int high) const {
    const QString first = m_leaves.value(low).label;
    return low == high ? first : first + QStringLiteral(" to ") + m_leaves.value(high).label;
}

// Finds an unused numbered name within the manuscript and entity type: "Mara 2", then "Mara 2-2"
// up to "Mara 2-59", and after those a random suffix that is not checked. ownId keeps a row from
// blocking its own name.
QString EntityStateCarrier::freeName(const QString &manuscriptId, const QString &entityType, const QString &name,
                                     int piece, const QString &ownId) {
    const auto taken = [&](const QString &candidate) {
        return !m_db.execute(QStringLiteral("SELECT 1 FROM \"main\".entities WHERE manuscript_id = ? AND entity_type = ? "
                                            "AND primary_name = ? AND id <> ?"),
                             {manuscriptId, entityType, candidate, ownId}).empty();
    };
    const QString base = name + QLatin1Char(' ') + QString::number(piece);
    if (!taken(base))
        return base;
    for (int k = 2; k <= 59; ++k)
        if (!taken(base + QLatin1Char('-') + QString::number(k)))
            return base + QLatin1Char('-') + QString::number(k);
    return base + QLatin1Char('-') + newUuidHex().left(6);
}

// Stores the plans as entities. The first piece reuses the original row, the others are copies
// with new ids. With a single plan nothing is renamed or labelled, but the values and variables
// are still written.
void EntityStateCarrier::writePieces(const QString &entityId, const QList<Group> &groups, const QList<Plan> &plans) {
    // An empty map stands for "no such row". The caller must know that the table exists, as the
    // SELECT is built from its column list.
    const auto rowOf = [&](const QString &table, const QString &keyColumn) -> QVariantMap {
        const QStringList columns = columnsOf(table);
        QStringList quoted;
        for (const QString &column : columns)
            quoted << quotedIdentifier(column);
        const QList<Row> rows = m_db.execute(QStringLiteral("SELECT %1 FROM \"main\".%2 WHERE %3 = ?")
                                                 .arg(quoted.join(u','), quotedIdentifier(table), quotedIdentifier(keyColumn)),
                                             {entityId}).rows();
        QVariantMap map;
        if (!rows.isEmpty())
            for (int i = 0; i < columns.size(); ++i)
                map.insert(columns.at(i), rows.first().value(i));
        return map;
    };
    const auto rowsOf = [&](const QString &table) {
        QList<QVariantMap> list;
        const QStringList columns = columnsOf(table);
        if (columns.isEmpty())
            return list;
        QStringList quoted;
        for (const QString &column : columns)
            quoted << quotedIdentifier(column);
        for (const Row &row : m_db.execute(QStringLiteral("SELECT %1 FROM \"main\".%2 WHERE entity_id = ? ORDER BY rowid")
                                               .arg(quoted.join(u','), quotedIdentifier(table)),
                                           {entityId})) {
            QVariantMap map;
            for (int i = 0; i < columns.size(); ++i)
                map.insert(columns.at(i), row.value(i));
            list << map;
        }
        return list;
    };
    // The map is walked once for names, marks and values, so the three stay aligned. With replace
    // a clashing row is overwritten; without it the statement fails.
    const auto insertRow = [&](const QString &table, const QVariantMap &row, bool replace) {
        QStringList columns;
        QStringList marks;
        QVariantList values;
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            columns << quotedIdentifier(it.key());
            marks << QStringLiteral("?");
            values << it.value();
        }
        m_db.execute(QStringLiteral("INSERT OR %1 INTO \"main\".%2 (%3) VALUES (%4)")
                         .arg(replace ? QStringLiteral("REPLACE") : QStringLiteral("ABORT"), quotedIdentifier(table),
                              columns.join(u','), marks.join(u',')),
                     values);
    };

    // Everything is read before the loop, because the first piece overwrites these same rows and
    // the later pieces still have to be built from the original values.
    const QVariantMap entity = rowOf(QStringLiteral("entities"), QStringLiteral("id"));
    const QString entityType = textOf(entity.value(QStringLiteral("entity_type")));
    const QString manuscriptId = textOf(entity.value(QStringLiteral("manuscript_id")));
    const QString name = textOf(entity.value(QStringLiteral("primary_name")));
    const QString table = profileTable(entityType);
    const QVariantMap profile = table.isEmpty() ? QVariantMap() : rowOf(table, QStringLiteral("entity_id"));
    const bool hasVariables = !columnsOf(QStringLiteral("entity_variables")).isEmpty();
    const bool hasSignatures = !columnsOf(QStringLiteral("entity_signatures")).isEmpty();
    const QList<QVariantMap> variables = hasVariables ? rowsOf(QStringLiteral("entity_variables")) : QList<QVariantMap>();
    const QList<QVariantMap> signatures = hasSignatures ? rowsOf(QStringLiteral("entity_signatures")) : QList<QVariantMap>();
    // New variable rows carry the entity's own time instead of the current one, with the creation
    // time standing in when there is no update time.
    QString stamp = textOf(entity.value(QStringLiteral("updated_at")));
    if (stamp.isEmpty())
        stamp = textOf(entity.value(QStringLiteral("created_at")));
    const bool split = plans.size() > 1;
    const int last = static_cast<int>(m_leaves.size()) - 1;

    // Each variable's whole sequence of values, in the order the book meets them.
    QHash<int, QStringList> histories;
    for (int g = 0; g < groups.size(); ++g) {
        if (!groups.at(g).variable)
            continue;
        QList<State> ordered = groups.at(g).states;
        std::stable_sort(ordered.begin(), ordered.end(), [](const State &left, const State &right) {
            // States without a span sort to the end. The first span is the earliest, since
            // mergeSpans left the list in order.
            const qint64 leftLow = left.spans.isEmpty() ? std::numeric_limits<qint64>::max() : left.spans.first().low;
            const qint64 rightLow = right.spans.isEmpty() ? std::numeric_limits<qint64>::max() : right.spans.first().low;
            return leftLow != rightLow ? leftLow < rightLow : left.ordinal < right.ordinal;
        });
        // The history opens with the base value and drops only immediate repeats: base "well"
        // followed by "hurt", "hurt", "well" gives well, hurt, well.
        QStringList sequence{groups.at(g).fallback};
        for (const State &state : ordered)
            if (sequence.last() != state.value)
                sequence << state.value;
        histories.insert(g, sequence);
    }

    for (int p = 0; p < plans.size(); ++p) {
        const Plan &plan = plans.at(p);
        // Keeping the id on the first piece means that rows elsewhere that refer to the entity
        // still find one.
        const QString pieceId = p == 0 ? entityId : newUuid();
        // Earlier pieces are already in the table at this point, so the search for a free name
        // sees them too.
        const QString pieceName = split ? freeName(manuscriptId, entityType, name, p + 1, pieceId) : name;
        const QString keywords = split ? withKeyword(textOf(entity.value(QStringLiteral("keywords"))), name)
                                       : textOf(entity.value(QStringLiteral("keywords")));
        QVariant introductionType = entity.value(QStringLiteral("introduction_node_type"));
        QVariant introductionId = entity.value(QStringLiteral("introduction_node_id"));
        QVariant exitType = entity.value(QStringLiteral("exit_node_type"));
        QVariant exitId = entity.value(QStringLiteral("exit_node_id"));
        // Only the inner boundaries are new. The first piece keeps the original introduction and
        // the last the original exit, nulls included, so an open presence stays open. For pieces 0
        // to 2, 3 to 5 and 6 to 9, the middle one runs from the node of leaf 3 to that of leaf 5.
        if (p > 0) {
            introductionType = m_leaves.at(plan.low).nodeType;
            introductionId = m_leaves.at(plan.low).nodeId;
        }
        if (p + 1 < plans.size()) {
            exitType = m_leaves.at(plan.high).nodeType;
            exitId = m_leaves.at(plan.high).nodeId;
        }
        QString description = textOf(entity.value(QStringLiteral("description")));
        for (int g = 0; g < groups.size(); ++g)
            if (!groups.at(g).variable && groups.at(g).key == QLatin1String("description"))
                description = plan.values.at(g);
        // The label shows which part of the book the piece covers, as in "[Arrival to Departure] A
        // sailor". Trimming removes the space left behind by an empty description.
        if (split)
            description = (QStringLiteral("[") + spanLabel(plan.low, plan.high) + QStringLiteral("] ") + description).trimmed();

        QVariantMap pieceRow = entity;
        pieceRow.insert(QStringLiteral("id"), pieceId);
        pieceRow.insert(QStringLiteral("primary_name"), pieceName);
        pieceRow.insert(QStringLiteral("keywords"), keywords);
        pieceRow.insert(QStringLiteral("description"), description);
        pieceRow.insert(QStringLiteral("introduction_node_type"), introductionType);
        pieceRow.insert(QStringLiteral("introduction_node_id"), introductionId);
        pieceRow.insert(QStringLiteral("exit_node_type"), exitType);
        pieceRow.insert(QStringLiteral("exit_node_id"), exitId);
        // An update changes only these columns in place. SQLite's REPLACE deletes the old row
        // first, which can set off cascading deletes in tables that refer to it.
        if (p == 0)
            m_db.execute(QStringLiteral("UPDATE \"main\".entities SET primary_name = ?, keywords = ?, description = ?, "
                                        "introduction_node_type = ?, introduction_node_id = ?, exit_node_type = ?, "
                                        "exit_node_id = ? WHERE id = ?"),
                         {pieceName, keywords, description, introductionType, introductionId, exitType, exitId, entityId});
        else
            insertRow(QStringLiteral("entities"), pieceRow, false);

        if (!table.isEmpty()) {
            QVariantMap pieceProfile;
            for (const QString &column : columnsOf(table))
                pieceProfile.insert(column, profile.value(column));
            // Set after the copy, because the copied column still holds the original entity's id.
            pieceProfile.insert(QStringLiteral("entity_id"), pieceId);
            for (int g = 0; g < groups.size(); ++g) {
                const QString &key = groups.at(g).key;
                // Only a column the profile table really has is ever written.
                if (!groups.at(g).variable && key != QLatin1String("entity_id") && columnsOf(table).contains(key))
                    pieceProfile.insert(key, plan.values.at(g));
            }
            bool anyValue = false;
            for (auto it = pieceProfile.constBegin(); it != pieceProfile.constEnd(); ++it)
                if (it.key() != QLatin1String("entity_id") && !textOf(it.value()).isEmpty())
                    anyValue = true;
            // A profile row is written if the entity had one or if some state supplies a value;
            // otherwise an all-empty row would appear where there was none.
            if (!profile.isEmpty() || anyValue)
                insertRow(table, pieceProfile, true);
        }

        if (hasVariables) {
            QList<QVariantMap> rows;
            QSet<int> matched;
            for (const QVariantMap &variable : variables) {
                QVariantMap row = variable;
                // Each piece needs its own ids, as the same variable is copied once per piece.
                row.insert(QStringLiteral("id"), newUuid());
                row.insert(QStringLiteral("entity_id"), pieceId);
                for (int g = 0; g < groups.size(); ++g)
                    if (groups.at(g).variable && groups.at(g).key == textOf(variable.value(QStringLiteral("variable_key")))) {
                        row.insert(QStringLiteral("variable_value"), plan.values.at(g));
                        matched.insert(g);
                    }
                rows << row;
            }
            const auto freshRow = [&](const QString &key, const QString &value) {
                return QVariantMap{{QStringLiteral("id"), newUuid()},
                                   {QStringLiteral("entity_id"), pieceId},
                                   {QStringLiteral("variable_key"), key},
                                   {QStringLiteral("variable_value"), value},
                                   {QStringLiteral("created_at"), stamp},
                                   {QStringLiteral("updated_at"), stamp}};
            };
            // A variable known only from its states has no row to copy, so it gets a fresh one.
            for (int g = 0; g < groups.size(); ++g)
                if (groups.at(g).variable && !matched.contains(g))
                    rows << freshRow(groups.at(g).key, plan.values.at(g));
            // The full history goes to every piece under numbered keys: "rank" with two values
            // gives "rank_1" and "rank_2" besides "rank" itself, which holds the piece's own
            // value.
            for (int g = 0; g < groups.size(); ++g)
                if (groups.at(g).variable)
                    for (int i = 0; i < histories.value(g).size(); ++i)
                        rows << freshRow(groups.at(g).key + QLatin1Char('_') + QString::number(i + 1),
                                         histories.value(g).at(i));
            // Splitting puts a number into primary_name, so the plain name is kept in these two
            // variables unless the entity already defines them in any letter case.
            if (split)
                for (const QString &key : {QStringLiteral("name"), QStringLiteral("primaryname")}) {
                    const bool present = std::any_of(rows.begin(), rows.end(), [&](const QVariantMap &row) {
                        return textOf(row.value(QStringLiteral("variable_key"))).compare(key, Qt::CaseInsensitive) == 0;
                    });
                    if (!present)
                        rows << freshRow(key, name);
                }
            // For the first piece this clears the original rows, whose copies are in the list
            // under new ids. Without it the old and new rows would stand side by side.
            m_db.execute(QStringLiteral("DELETE FROM \"main\".entity_variables WHERE entity_id = ?"), {pieceId});
            for (const QVariantMap &row : rows)
                insertRow(QStringLiteral("entity_variables"), row, true);
        }

        // An unsplit entity keeps its signatures as they are. For a split one, each signature is
        // clipped to the piece: one over leaves 2 to 7, with pieces 0 to 4 and 5 to 9, becomes 2
        // to 4 in the first and 5 to 7 in the second.
        if (split && hasSignatures) {
            m_db.execute(QStringLiteral("DELETE FROM \"main\".entity_signatures WHERE entity_id = ?"), {pieceId});
            for (const QVariantMap &signature : signatures) {
                const auto start = m_bounds.constFind(textOf(signature.value(QStringLiteral("start_node_id"))));
                const auto end = m_bounds.constFind(textOf(signature.value(QStringLiteral("end_node_id"))));
                const int low = std::max(start == m_bounds.constEnd() ? 0 : start->first, plan.low);
                const int high = std::min(end == m_bounds.constEnd() ? last : end->second, plan.high);
                // The signature and the piece share no leaf, so this piece gets no copy.
                if (low > high)
                    continue;
                QVariantMap copy = signature;
                copy.insert(QStringLiteral("id"), newUuid());
                copy.insert(QStringLiteral("entity_id"), pieceId);
                // Both ends are written as leaf nodes, even where the original named a whole
                // chapter or left an end open, because a piece may cover only part of that node.
                copy.insert(QStringLiteral("start_node_type"), m_leaves.at(low).nodeType);
                copy.insert(QStringLiteral("start_node_id"), m_leaves.at(low).nodeId);
                copy.insert(QStringLiteral("end_node_type"), m_leaves.at(high).nodeType);
                copy.insert(QStringLiteral("end_node_id"), m_leaves.at(high).nodeId);
                insertRow(QStringLiteral("entity_signatures"), copy, false);
            }
        }
    }
}

} // namespace larkspan

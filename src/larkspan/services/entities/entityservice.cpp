/*
 * Stores the entities of a manuscript in SQL tables, along with their profile fields, variables
 * and signatures, and keeps the tokens in the prose in step when an entity is renamed. Creates and
 * updates first pass checkBaseline, whose Checked result carries the cleaned name and keywords
 * into the row writers inside a transaction. Updates read the old name and keywords before
 * overwriting them, because renameSweep compares old with new and rewrites token heads in the
 * manuscript, chapters, scenes and sections. The per-kind methods are thin calls into createTyped,
 * updateTyped, getTyped and listTyped, which add a profile row driven by one shared column table.
 * Presence questions are passed on to EntityPresence.
 */
#include "services/entities/entityservice.h"

#include "database/dbhandler.h"
#include "services/entities/mergetokenresolver.h"
#include "services/store/settingsservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/jsontext.h"
#include "utils/textrules.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

// Turns a missing or empty text into an SQL NULL, so that "not set" has a single form in the
// optional node columns.
QVariant nullIfEmpty(const std::optional<QString> &value) {
    return value && !value->isEmpty() ? QVariant(*value) : QVariant();
}

// The text form of a value a caller handed in: text as it is, lists joined
// by ", ", numbers and flags as they print.
QString textForm(const QVariant &value) {
    // An invalid or null value gives an empty text, which is what writeProfile relies on for keys
    // the caller left out.
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    // Flags are spelled by hand because QVariant's own toString would print them in lower case, as
    // "true" and "false".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

// Ties one entity kind to its profile table. The order of the columns is the order in which
// profile fields are written, read and listed, so both ends of the mapping must come from this one
// list.
struct ProfileTable {
    QString table;
    // camelCase key, snake_case column
    QList<std::pair<QString, QString>> columns;
};

// Keeps the first part as it is and raises the first letter of each later part, so
// "age_life_stage" becomes "ageLifeStage". A column with no underscore, such as "status", comes
// back unchanged.
QString camelCase(const QString &column) {
    const QStringList parts = column.split(QLatin1Char('_'));
    QString out = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i)
        out += parts[i].left(1).toUpper() + parts[i].mid(1);
    return out;
}

// Built once, on the first call, and constant afterwards. A new profile field goes in here and
// must also exist as a column in the database, since the statements of writeProfile, readProfile
// and listTyped are assembled from these names.
const QHash<QString, ProfileTable> &profileTables() {
    static const QHash<QString, ProfileTable> tables = [] {
        QHash<QString, ProfileTable> out;
        auto add = [&](const QString &kind, const QString &table, const QStringList &columns) {
            ProfileTable t{table, {}};
            // The caller-facing key is derived from the column name, so renaming a column also
            // renames the key that callers must use in their profile maps.
            for (const QString &c : columns)
                t.columns.append({camelCase(c), c});
            out.insert(kind, t);
        };
        add("character", "character_profiles",
            {"character_class", "age_life_stage", "pronouns", "story_role", "key_relationships", "affiliations",
             "manifested_form", "core_motivation", "primary_conflict", "traits_voice", "status"});
        add("location", "location_profiles",
            {"location_type", "parent_location", "era_time_period", "atmosphere_mood", "key_features", "status",
             "access"});
        add("item", "item_profiles",
            {"item_category", "origin_maker", "current_holder", "physical_description", "properties_abilities",
             "status"});
        add("organisation", "organisation_profiles",
            {"organisation_type", "leader_key_figure", "goals_agenda", "allegiances", "rivals", "territory_base",
             "scale", "status"});
        return out;
    }();
    return tables;
}

// The kind's word in "not found" and "is not" texts, with its article.
struct KindWords {
    QString title;
    QString article;
};
KindWords kindWords(const QString &kind) {
    if (kind == QLatin1String("character"))
        return {"Character", "a"};
    if (kind == QLatin1String("location"))
        return {"Location", "a"};
    if (kind == QLatin1String("item"))
        return {"Item", "an"};
    // Any kind not matched above ends up here, so a new typed kind needs its own branch or its
    // errors will speak of an organisation.
    return {"Organisation", "an"};
}

// The order matters: recordFromRow reads these twelve columns by position, from 0 for id to 11 for
// exit_node_type. Insert or move a column only together with the indexes there.
const QString ENTITY_COLUMNS = QStringLiteral(
    "id, manuscript_id, entity_type, primary_name, keywords, description, created_at, updated_at, "
    "introduction_node_id, introduction_node_type, exit_node_id, exit_node_type");

// Fills only what the entities row itself holds. The variables and the profile live in other
// tables and are added by the callers, such as readRecord and getTyped.
EntityRecord recordFromRow(const Row &row) {
    EntityRecord e;
    e.id = textOf(row.value(0));
    e.manuscriptId = textOf(row.value(1));
    e.entityType = textOf(row.value(2));
    e.primaryName = textOf(row.value(3));
    e.keywords = EntityService::decodeKeywords(row.value(4));
    e.description = textOf(row.value(5));
    e.createdAt = textOf(row.value(6));
    e.updatedAt = textOf(row.value(7));
    // The node columns stay optional so that an endpoint that was never set can be told apart from
    // one holding a text.
    e.introductionNodeId = optionalText(row.value(8));
    e.introductionNodeType = optionalText(row.value(9));
    e.exitNodeId = optionalText(row.value(10));
    e.exitNodeType = optionalText(row.value(11));
    return e;
}

} // namespace

// The kinds createEntity accepts. Concepts are among them although they have no create or update
// method of their own, so they go through the general methods.
const QSet<QString> &EntityService::allTypes() {
    static const QSet<QString> types{CHARACTER_TYPE, LOCATION_TYPE, ITEM_TYPE, ORGANISATION_TYPE, CONCEPT_TYPE};
    return types;
}

QStringList EntityService::profileKeys(const QString &entityType) {
    QStringList keys;
    // A kind without a profile table gives an empty list, because value() then returns a default
    // ProfileTable with no columns.
    for (const auto &[key, column] : profileTables().value(entityType).columns)
        keys.append(key);
    return keys;
}

EntityService::EntityService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

// --- text rules

QStringList EntityService::normaliseKeywords(const QVariant &keywords) {
    // Accepts keywords in several shapes and brings them to one clean list. Only a plain text is
    // split at commas; a comma inside a list item stays part of that keyword. A single value of
    // another type counts as one keyword.
    QStringList items;
    if (!keywords.isValid() || keywords.isNull())
        return {};
    if (keywords.typeId() == QMetaType::QString)
        items = keywords.toString().split(QLatin1Char(','));
    else if (keywords.typeId() == QMetaType::QStringList)
        items = keywords.toStringList();
    else if (keywords.canConvert<QVariantList>())
        for (const QVariant &item : keywords.toList())
            items.append(textForm(item));
    else
        items.append(textForm(keywords));

    QStringList out;
    QSet<QString> seen;
    for (const QString &item : std::as_const(items)) {
        const QString word = item.trimmed();
        if (word.isEmpty())
            continue;
        // Duplicates are found without regard to case, but the first spelling is the one kept:
        // "Ash, ash , Tree" gives "Ash" and "Tree". The order matters too, since tokenPrefix takes
        // the first keyword.
        const QString lower = toLowerFull(word);
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        out.append(word);
    }
    return out;
}

QString EntityService::serialiseKeywords(const QStringList &keywords) {
    // Keywords are stored as a JSON array in a single text column, and decodeKeywords is the
    // reverse. Keeping the list order here preserves which keyword comes first.
    OrderedJson array = OrderedJson::array();
    for (const QString &k : keywords)
        array.push_back(k.toStdString());
    return jsonDumps(array);
}

QStringList EntityService::decodeKeywords(const QVariant &stored) {
    // Reads stored keywords leniently: empty text, text that is not JSON and JSON that is not an
    // array all give an empty list, so one odd row does not stop a whole listing from loading.
    const QString text = textOf(stored);
    if (text.isEmpty())
        return {};
    OrderedJson parsed;
    try {
        parsed = jsonLoads(text);
    } catch (const LarkspanError &error) {
        ignoreError(error, "an attribute text that is not JSON holds no fields");
        return {};
    }
    if (!parsed.is_array())
        return {};
    QStringList out;
    for (const auto &item : parsed) {
        if (item.is_null())
            continue;
        // Items that are not strings are kept in their JSON form, so a stored number 7 becomes the
        // keyword "7".
        const QString word = item.is_string() ? QString::fromStdString(item.get<std::string>()) : jsonDumps(item);
        // Trimming is only the test for blankness here; the word itself is returned with any
        // spaces it was stored with.
        if (!word.trimmed().isEmpty())
            out.append(word);
    }
    return out;
}

QString EntityService::tokenSlug(const QString &name) {
    // Builds the token form of a name: outer spaces are trimmed, each inner run of whitespace
    // becomes one underscore and whatever is not an ASCII letter, digit or underscore is dropped.
    // "Anna-Marie O'Neil" becomes "AnnaMarie_ONeil". Letter case is kept, and a name with no
    // usable character gives an empty slug, which renameSweep has to allow for.
    static const QRegularExpression spaces = unicodeRegex(QStringLiteral("\\s+"));
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_]"));
    QString slug = name.trimmed();
    // Spaces must be turned into underscores before the removal below, which would otherwise
    // delete them and run the words together.
    slug.replace(spaces, QStringLiteral("_"));
    slug.remove(other);
    return slug;
}

QString EntityService::tokenPrefix(const QStringList &keywords, const QString &primaryName,
                                   const QString &entityType) {
    // Builds the lower-case head from the first keyword that is not blank, then falls back to the
    // name, then the kind, then "entity". Each run of other characters becomes one underscore and
    // the outer ones are cut off, so "Old Tom!" goes through "Old_Tom_" to "old_tom".
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9]+"));
    QString source;
    for (const QString &keyword : keywords)
        if (!keyword.trimmed().isEmpty()) {
            source = keyword.trimmed();
            break;
        }
    if (source.isEmpty())
        source = primaryName.trimmed();
    if (source.isEmpty())
        source = entityType.isEmpty() ? QStringLiteral("entity") : entityType;
    source.replace(others, QStringLiteral("_"));
    while (source.startsWith(QLatin1Char('_')))
        source.remove(0, 1);
    while (source.endsWith(QLatin1Char('_')))
        source.chop(1);
    source = source.toLower();
    // A source made only of punctuation shrinks to nothing after the cleaning above, so this last
    // fallback guarantees that the prefix is never empty.
    return source.isEmpty() ? QStringLiteral("entity") : source;
}

// --- checks and rows

EntityService::Checked EntityService::checkBaseline(const QString &manuscriptId, const QString &entityType,
                                                    const QString &primaryName, const QVariant &keywords,
                                                    const QString &excludeId) {
    // Runs the checks shared by all creates and updates and returns the values ready to store.
    // Callers run it before they open their transaction, so bad input throws before anything is
    // written. The errors come in a fixed order: name, keywords, then duplicate.
    Checked checked;
    checked.name = primaryName.trimmed();
    if (checked.name.isEmpty())
        throw InvalidValue(QStringLiteral("Primary name is required"));
    const QStringList words = normaliseKeywords(keywords);
    if (words.isEmpty())
        throw InvalidValue(QStringLiteral("At least one keyword is required"));
    checked.keywordsJson = serialiseKeywords(words);
    // Names must be unique within one manuscript and one kind, ignoring case as SQL's lower() sees
    // it. A character and an item may therefore share a name, which is why renameSweep has to
    // resolve tokens instead of trusting their text. On an update excludeId leaves out the
    // entity's own row, so saving with an unchanged name does not clash with itself.
    const ResultSet clash = m_dbHandler.execute(
        QStringLiteral("SELECT 1 FROM entities WHERE manuscript_id = ? AND entity_type = ? "
                       "AND lower(primary_name) = lower(?) AND id <> ? LIMIT 1"),
        {manuscriptId, entityType, checked.name, excludeId});
    if (!clash.empty())
        throw InvalidValue(QStringLiteral("Duplicate %1 name in manuscript: '%2'").arg(entityType, checked.name));
    return checked;
}

QString EntityService::insertEntityRow(const QString &entityType, const QString &manuscriptId,
                                       const Checked &checked, const QString &description) {
    // Opens no transaction of its own; the callers wrap it, so that createTyped can add the
    // profile row in the same unit.
    const QString id = newUuid();
    // Taken once so that created_at and updated_at of a new row are identical.
    const QString now = isoNowUtc();
    m_dbHandler.execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, "
                                       "keywords, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                        {id, manuscriptId, entityType, checked.name, checked.keywordsJson, description.trimmed(), now,
                         now});
    return id;
}

void EntityService::updateEntityRow(const QString &entityId, const Checked &checked, const QString &description) {
    // Leaves the kind, the manuscript, created_at and the introduction and exit nodes as they are.
    // The old name and keywords are gone after this, so a caller that needs them must have read
    // them already.
    m_dbHandler.execute(QStringLiteral("UPDATE entities SET primary_name = ?, keywords = ?, description = ?, "
                                       "updated_at = ? WHERE id = ?"),
                        {checked.name, checked.keywordsJson, description.trimmed(), isoNowUtc(), entityId});
}

void EntityService::writeProfile(const QString &entityType, const QString &entityId, const QVariantMap &profile) {
    const auto it = profileTables().constFind(entityType);
    // Kinds without a profile table have nothing to write, which is not an error.
    if (it == profileTables().constEnd())
        return;
    QStringList columns{QStringLiteral("entity_id")};
    QStringList marks{QStringLiteral("?")};
    QVariantList params{entityId};
    // Walks the column table and not the caller's map, so unknown keys in the map are ignored. A
    // known key missing from the map still gets a blank value: an update must pass the full
    // profile, or the fields left out lose what they held.
    for (const auto &[key, column] : it->columns) {
        columns.append(column);
        marks.append(QStringLiteral("?"));
        params.append(textForm(profile.value(key)).trimmed());
    }
    // Table and column names come from the fixed profile table above.
    m_dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                            .arg(it->table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                        params);
}

TextPairs EntityService::readProfile(const QString &entityType, const QString &entityId) {
    const auto it = profileTables().constFind(entityType);
    if (it == profileTables().constEnd())
        return {};
    QStringList columns;
    for (const auto &[key, column] : it->columns)
        columns.append(column);
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM %2 WHERE entity_id = ?").arg(columns.join(QStringLiteral(", ")), it->table),
        {entityId});
    // An entity may have no profile row. An empty row then stands in, and the loop below still
    // lists each key of the kind, so callers always see the same fields in the same order.
    const Row row = rows.empty() ? Row() : rows.rows().first();
    TextPairs profile;
    for (qsizetype i = 0; i < it->columns.size(); ++i)
        profile.append({it->columns[i].first, textOf(row.value(i))});
    return profile;
}

std::optional<EntityRecord> EntityService::readRecord(const QString &entityId) {
    const ResultSet rows =
        m_dbHandler.execute(QStringLiteral("SELECT %1 FROM entities WHERE id = ?").arg(ENTITY_COLUMNS), {entityId});
    // An unknown id is reported as an empty optional; it is up to the callers whether that is an
    // error.
    if (rows.empty())
        return std::nullopt;
    EntityRecord record = recordFromRow(rows.rows().first());
    // Variables are loaded here, but the profile is not: getTyped adds it once it has confirmed
    // the kind.
    record.variables = getEntityVariablesMap(entityId);
    return record;
}

// --- any kind

QString EntityService::createEntity(const QString &entityType, const QString &manuscriptId,
                                    const QString &primaryName, const QVariant &keywords,
                                    const QString &description) {
    // The kind is free text from the caller, unlike in the typed methods, which pass fixed
    // constants, so it is checked here first.
    if (!allTypes().contains(entityType))
        throw InvalidValue(QStringLiteral("Unknown entity type: '%1'").arg(entityType));
    const Checked checked = checkBaseline(manuscriptId, entityType, primaryName, keywords, QString());
    return m_dbHandler.transaction([&] { return insertEntityRow(entityType, manuscriptId, checked, description); });
}

int EntityService::updateEntity(const QString &entityId, const QString &primaryName, const QVariant &keywords,
                                const QString &description) {
    // Updates an entity of any kind without touching its profile and returns how many token heads
    // in the prose were rewritten. The kind and manuscript come from the stored row, so an update
    // cannot move an entity to another one.
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT manuscript_id, entity_type, primary_name, keywords FROM entities WHERE id = ?"),
        {entityId});
    if (rows.empty())
        throw NotFound(QStringLiteral("Entity not found"));
    const Row &row = rows.rows().first();
    const QString manuscriptId = textOf(row.value(0));
    const QString entityType = textOf(row.value(1));
    // The old name and keywords must be taken before updateEntityRow overwrites them; without them
    // the sweep could not tell which tokens belonged to this entity.
    const QString oldName = textOf(row.value(2));
    const QStringList oldKeywords = decodeKeywords(row.value(3));
    const Checked checked = checkBaseline(manuscriptId, entityType, primaryName, keywords, entityId);
    // The row change and the sweep share one transaction, so the new name and the tokens that
    // refer to it are stored together.
    return m_dbHandler.transaction([&] {
        updateEntityRow(entityId, checked, description);
        return renameSweep(manuscriptId, entityId, {oldName, oldKeywords}, checked, entityType);
    });
}

void EntityService::deleteEntity(const QString &entityId) {
    // Does not check that the entity exists: an unknown id matches no row and nothing happens.
    m_dbHandler.transaction(
        [&] { m_dbHandler.execute(QStringLiteral("DELETE FROM entities WHERE id = ?"), {entityId}); });
}

std::optional<EntityRecord> EntityService::getEntity(const QString &entityId) { return readRecord(entityId); }

QList<EntityRecord> EntityService::listEntities(const QString &entityType, const QString &manuscriptId) {
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM entities WHERE manuscript_id = ? AND entity_type = ? "
                       "ORDER BY lower(primary_name)")
            .arg(ENTITY_COLUMNS),
        {manuscriptId, entityType});
    // Variables for the whole list are read in one query and grouped by entity id, instead of one
    // query for each entity as readRecord does.
    QHash<QString, TextPairs> variables;
    const ResultSet vars = m_dbHandler.execute(
        QStringLiteral("SELECT v.entity_id, v.variable_key, v.variable_value FROM entity_variables v "
                       "JOIN entities e ON e.id = v.entity_id WHERE e.manuscript_id = ? AND e.entity_type = ? "
                       "ORDER BY lower(v.variable_key)"),
        {manuscriptId, entityType});
    // Appending in query order keeps each group sorted by key, matching what getEntityVariablesMap
    // returns for a single entity.
    for (const Row &row : vars)
        variables[textOf(row.value(0))].append({textOf(row.value(1)), textOf(row.value(2))});
    QList<EntityRecord> out;
    for (const Row &row : rows) {
        EntityRecord record = recordFromRow(row);
        // An entity without variables gets an empty list, since value() returns a default for an
        // id that is not in the hash.
        record.variables = variables.value(record.id);
        out.append(record);
    }
    return out;
}

void EntityService::setEndPoint(const QString &idColumn, const QString &typeColumn, const QString &entityId,
                                const QString &nodeType, const QString &nodeId) {
    // The two column names are the fixed pairs of the callers below.
    m_dbHandler.execute(QStringLiteral("UPDATE entities SET %1 = ?, %2 = ? WHERE id = ?").arg(idColumn, typeColumn),
                        {nullIfEmpty(nodeId), nullIfEmpty(nodeType), entityId});
}

void EntityService::setIntroductionNode(const QString &entityId, const QString &nodeType, const QString &nodeId) {
    // Passing empty texts clears the endpoint, because setEndPoint stores them as NULL. Note the
    // argument order: kind of node first, then its id. An unknown entity changes nothing and
    // raises no error, and updated_at is left alone.
    setEndPoint(QStringLiteral("introduction_node_id"), QStringLiteral("introduction_node_type"), entityId, nodeType,
                nodeId);
}

void EntityService::setExitNode(const QString &entityId, const QString &nodeType, const QString &nodeId) {
    setEndPoint(QStringLiteral("exit_node_id"), QStringLiteral("exit_node_type"), entityId, nodeType, nodeId);
}

// --- variables

void EntityService::replaceEntityVariables(const QString &entityId, const TextPairs &variables) {
    // Swaps the entity's whole set of variables for the given one; an empty list removes them all.
    // The entity is looked up first so that an unknown id gives a clear NotFound.
    if (m_dbHandler.execute(QStringLiteral("SELECT 1 FROM entities WHERE id = ?"), {entityId}).empty())
        throw NotFound(QStringLiteral("Entity not found"));
    // Keys and values are cleaned before the transaction starts, so a blank key anywhere in the
    // list throws while the old set is still in place.
    TextPairs cleaned;
    for (const auto &[rawKey, rawValue] : variables) {
        const QString key = rawKey.trimmed();
        if (key.isEmpty())
            throw InvalidValue(QStringLiteral("Variable key is required"));
        const QString value = rawValue.trimmed();
        // Keys that become equal after trimming are merged: the later value wins but keeps the
        // earlier place. The pairs (" hp ", "1") and ("hp", "2") end up as one variable "hp" with
        // the value "2".
        auto existing = std::find_if(cleaned.begin(), cleaned.end(), [&](const auto &p) { return p.first == key; });
        if (existing != cleaned.end())
            existing->second = value;
        else
            cleaned.append({key, value});
    }
    m_dbHandler.transaction([&] {
        // The old rows must go before the new ones are inserted. Each variable therefore gets a
        // new id and a new created_at, even if its key and value did not change.
        m_dbHandler.execute(QStringLiteral("DELETE FROM entity_variables WHERE entity_id = ?"), {entityId});
        const QString now = isoNowUtc();
        for (const auto &[key, value] : std::as_const(cleaned))
            m_dbHandler.execute(QStringLiteral("INSERT INTO entity_variables (id, entity_id, variable_key, "
                                               "variable_value, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                                {newUuid(), entityId, key, value, now, now});
    });
}

TextPairs EntityService::getEntityVariablesMap(const QString &entityId) {
    TextPairs out;
    // Sorted by key without regard to case. An unknown entity simply gives an empty list here;
    // listEntityVariables is the variant that throws for it.
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT variable_key, variable_value FROM entity_variables WHERE entity_id = ? "
                       "ORDER BY lower(variable_key)"),
        {entityId});
    for (const Row &row : rows)
        out.append({textOf(row.value(0)), textOf(row.value(1))});
    return out;
}

void EntityService::setEntityVariable(const QString &entityId, const QString &variableKey,
                                      const QString &variableValue) {
    const QString key = variableKey.trimmed();
    if (key.isEmpty())
        throw InvalidValue(QStringLiteral("Variable key is required"));
    // Checked up front because the update below matching no row is taken to mean "new variable",
    // not "unknown entity".
    if (m_dbHandler.execute(QStringLiteral("SELECT 1 FROM entities WHERE id = ?"), {entityId}).empty())
        throw NotFound(QStringLiteral("Entity not found"));
    const QString now = isoNowUtc();
    m_dbHandler.transaction([&] {
        // The key column's NOCASE collation matches any spelling; an update
        // keeps the stored one.
        const ResultSet updated = m_dbHandler.execute(
            QStringLiteral("UPDATE entity_variables SET variable_value = ?, updated_at = ? "
                           "WHERE entity_id = ? AND variable_key = ?"),
            {variableValue.trimmed(), now, entityId, key});
        // No row changed means the key is not there yet, so it is added. Trying the update first
        // keeps the id and created_at of an existing variable.
        if (updated.changedRows() == 0)
            m_dbHandler.execute(QStringLiteral("INSERT INTO entity_variables (id, entity_id, variable_key, "
                                               "variable_value, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                                {newUuid(), entityId, key, variableValue.trimmed(), now, now});
    });
}

std::optional<QString> EntityService::getEntityVariable(const QString &entityId, const QString &variableKey) {
    const QString key = variableKey.trimmed();
    if (key.isEmpty())
        throw InvalidValue(QStringLiteral("Variable key is required"));
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT variable_value FROM entity_variables WHERE entity_id = ? AND variable_key = ?"),
        {entityId, key});
    // An empty optional covers both an unknown entity and an unknown key. A variable that exists
    // with an empty value still returns a text.
    if (rows.empty())
        return std::nullopt;
    return textOf(rows.scalar());
}

TextPairs EntityService::listEntityVariables(const QString &entityId) {
    // Tells an entity that has no variables, which gives an empty list, from one that does not
    // exist, which throws.
    if (m_dbHandler.execute(QStringLiteral("SELECT 1 FROM entities WHERE id = ?"), {entityId}).empty())
        throw NotFound(QStringLiteral("Entity not found"));
    return getEntityVariablesMap(entityId);
}

void EntityService::deleteEntityVariable(const QString &entityId, const QString &variableKey) {
    const QString key = variableKey.trimmed();
    if (key.isEmpty())
        throw InvalidValue(QStringLiteral("Variable key is required"));
    // Removing a key that is not there is not an error; only a blank key is refused.
    m_dbHandler.execute(QStringLiteral("DELETE FROM entity_variables WHERE entity_id = ? AND variable_key = ?"),
                        {entityId, key});
}

// --- signatures

QList<EntitySignature> EntityService::getEntitySignatures(const QString &entityId) {
    // Ordering by rowid returns the signatures in the order saveEntitySignatures inserted them,
    // which is the order of the caller's list.
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT id, label, signature, start_node_type, start_node_id, end_node_type, end_node_id "
                       "FROM entity_signatures WHERE entity_id = ? ORDER BY rowid"),
        {entityId});
    QList<EntitySignature> out;
    for (const Row &row : rows)
        out.append({textOf(row.value(0)), textOf(row.value(1)), textOf(row.value(2)), optionalText(row.value(3)),
                    optionalText(row.value(4)), optionalText(row.value(5)), optionalText(row.value(6))});
    return out;
}

void EntityService::saveEntitySignatures(const QString &entityId, const QList<EntitySignature> &signatures) {
    m_dbHandler.transaction([&] {
        // The given list replaces all stored signatures, so an empty list clears them. Each entry
        // gets a new id and the id it came with is not used, so ids from an earlier
        // getEntitySignatures do not survive a save.
        m_dbHandler.execute(QStringLiteral("DELETE FROM entity_signatures WHERE entity_id = ?"), {entityId});
        for (const EntitySignature &entry : signatures) {
            const QString signature = entry.signature.trimmed();
            // An entry whose signature is blank is dropped without an error, even if it has a
            // label or nodes.
            if (signature.isEmpty())
                continue;
            m_dbHandler.execute(
                QStringLiteral("INSERT INTO entity_signatures (id, entity_id, label, signature, start_node_type, "
                               "start_node_id, end_node_type, end_node_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {newUuid(), entityId, entry.label.trimmed(), signature, nullIfEmpty(entry.startNodeType),
                 nullIfEmpty(entry.startNodeId), nullIfEmpty(entry.endNodeType), nullIfEmpty(entry.endNodeId)});
        }
    });
}

// --- typed families

QString EntityService::createTyped(const QString &entityType, const QString &manuscriptId,
                                   const QString &primaryName, const QVariant &keywords, const QString &description,
                                   const QVariantMap &profile) {
    const Checked checked = checkBaseline(manuscriptId, entityType, primaryName, keywords, QString());
    // The entity row and its profile row are written in one transaction, so a failure in the
    // second is not meant to leave an entity without its profile. The entity comes first because
    // the profile needs its new id.
    return m_dbHandler.transaction([&] {
        const QString id = insertEntityRow(entityType, manuscriptId, checked, description);
        writeProfile(entityType, id, profile);
        return id;
    });
}

int EntityService::updateTyped(const QString &entityType, const QString &entityId, const QString &primaryName,
                               const QVariant &keywords, const QString &description, const QVariantMap &profile) {
    // Follows the same path as updateEntity, with a check of the kind and a full rewrite of the
    // profile added. The returned number is again the count of rewritten token heads.
    const KindWords words = kindWords(entityType);
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT manuscript_id, entity_type, primary_name, keywords FROM entities WHERE id = ?"),
        {entityId});
    if (rows.empty())
        throw NotFound(QStringLiteral("%1 not found").arg(words.title));
    const Row &row = rows.rows().first();
    // Without this check an item's id passed to updateCharacter would get a row in the character
    // profile table. The message uses the article from kindWords, as in "Entity is not an Item".
    if (textOf(row.value(1)) != entityType)
        throw InvalidValue(QStringLiteral("Entity is not %1 %2").arg(words.article, words.title));
    const QString manuscriptId = textOf(row.value(0));
    const QString oldName = textOf(row.value(2));
    const QStringList oldKeywords = decodeKeywords(row.value(3));
    const Checked checked = checkBaseline(manuscriptId, entityType, primaryName, keywords, entityId);
    return m_dbHandler.transaction([&] {
        updateEntityRow(entityId, checked, description);
        writeProfile(entityType, entityId, profile);
        return renameSweep(manuscriptId, entityId, {oldName, oldKeywords}, checked, entityType);
    });
}

std::optional<EntityRecord> EntityService::getTyped(const QString &entityType, const QString &entityId) {
    auto record = readRecord(entityId);
    // An entity of another kind is treated like a missing one, whereas updateTyped throws in that
    // case.
    if (!record || record->entityType != entityType)
        return std::nullopt;
    record->profile = readProfile(entityType, entityId);
    return record;
}

QList<EntityRecord> EntityService::listTyped(const QString &entityType, const QString &manuscriptId) {
    QList<EntityRecord> records = listEntities(entityType, manuscriptId);
    const auto it = profileTables().constFind(entityType);
    // Without a profile table or without entities there is nothing to join, so the second query is
    // skipped.
    if (it == profileTables().constEnd() || records.isEmpty())
        return records;
    // Every profile of the kind in one read: a book has hundreds of entities.
    QStringList columns;
    for (const auto &[key, column] : it->columns)
        columns.append(QStringLiteral("p.") + column);
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT p.entity_id, %1 FROM %2 p JOIN entities e ON e.id = p.entity_id "
                       "WHERE e.manuscript_id = ? AND e.entity_type = ?")
            .arg(columns.join(QStringLiteral(", ")), it->table),
        {manuscriptId, entityType});
    QHash<QString, Row> byEntity;
    // Indexed by entity id because this query has no order of its own; the sorted order by name
    // comes from listEntities and is kept in records.
    for (const Row &row : rows)
        byEntity.insert(textOf(row.value(0)), row);
    for (EntityRecord &record : records) {
        const Row row = byEntity.value(record.id);
        TextPairs profile;
        // Column 0 of the row is entity_id, so profile field i sits at i + 1. An entity without a
        // profile row gets the empty default Row and still lists each key.
        for (qsizetype i = 0; i < it->columns.size(); ++i)
            profile.append({it->columns[i].first, textOf(row.value(i + 1))});
        record.profile = profile;
    }
    return records;
}

// In this and the following families the short parameters are handed on in the order of
// createTyped: manuscript id, name, keywords, description and profile. The update methods take the
// entity id in the first place instead.
QString EntityService::createCharacter(const QString &m, const QString &n, const QVariant &k, const QString &d,
                                       const QVariantMap &p) {
    return createTyped(CHARACTER_TYPE, m, n, k, d, p);
}
int EntityService::updateCharacter(const QString &id, const QString &n, const QVariant &k, const QString &d,
                                   const QVariantMap &p) {
    return updateTyped(CHARACTER_TYPE, id, n, k, d, p);
}
std::optional<EntityRecord> EntityService::getCharacter(const QString &id) { return getTyped(CHARACTER_TYPE, id); }
QList<EntityRecord> EntityService::listCharacters(const QString &m) { return listTyped(CHARACTER_TYPE, m); }

void EntityService::deleteCharacter(const QString &entityId) {
    const ResultSet rows =
        m_dbHandler.execute(QStringLiteral("SELECT entity_type FROM entities WHERE id = ?"), {entityId});
    // Deleting a character that is already gone counts as done, but an id of another kind is
    // refused below, so this method cannot remove, say, a location.
    if (rows.empty())
        return;
    if (textOf(rows.scalar()) != CHARACTER_TYPE)
        throw InvalidValue(QStringLiteral("Entity is not a Character"));
    deleteEntity(entityId);
}

QString EntityService::createLocation(const QString &m, const QString &n, const QVariant &k, const QString &d,
                                      const QVariantMap &p) {
    return createTyped(LOCATION_TYPE, m, n, k, d, p);
}
int EntityService::updateLocation(const QString &id, const QString &n, const QVariant &k, const QString &d,
                                  const QVariantMap &p) {
    return updateTyped(LOCATION_TYPE, id, n, k, d, p);
}
std::optional<EntityRecord> EntityService::getLocation(const QString &id) { return getTyped(LOCATION_TYPE, id); }
QList<EntityRecord> EntityService::listLocations(const QString &m) { return listTyped(LOCATION_TYPE, m); }

QString EntityService::createItem(const QString &m, const QString &n, const QVariant &k, const QString &d,
                                  const QVariantMap &p) {
    return createTyped(ITEM_TYPE, m, n, k, d, p);
}
int EntityService::updateItem(const QString &id, const QString &n, const QVariant &k, const QString &d,
                              const QVariantMap &p) {
    return updateTyped(ITEM_TYPE, id, n, k, d, p);
}
std::optional<EntityRecord> EntityService::getItem(const QString &id) { return getTyped(ITEM_TYPE, id); }
QList<EntityRecord> EntityService::listItems(const QString &m) { return listTyped(ITEM_TYPE, m); }

QString EntityService::createOrganisation(const QString &m, const QString &n, const QVariant &k, const QString &d,
                                          const QVariantMap &p) {
    return createTyped(ORGANISATION_TYPE, m, n, k, d, p);
}
int EntityService::updateOrganisation(const QString &id, const QString &n, const QVariant &k, const QString &d,
                                      const QVariantMap &p) {
    return updateTyped(ORGANISATION_TYPE, id, n, k, d, p);
}
std::optional<EntityRecord> EntityService::getOrganisation(const QString &id) {
    return getTyped(ORGANISATION_TYPE, id);
}
QList<EntityRecord> EntityService::listOrganisations(const QString &m) { return listTyped(ORGANISATION_TYPE, m); }

// --- rename sweep

int EntityService::renameSweep(const QString &manuscriptId, const QString &entityId, const SweepSource &old,
                              const Checked &updated, const QString &entityType) {
    // Runs after the entity row has been updated, inside the caller's transaction, and returns the
    // number of token heads it replaced. Two things can move: the slug of the name and the prefix
    // made from the first keyword. Renaming "Ash Blade" to "Ember Blade" moves the slug from
    // "Ash_Blade" to "Ember_Blade".
    const QString oldSlug = tokenSlug(old.name);
    const QString newSlug = tokenSlug(updated.name);
    // An empty slug on either side rules out a name move: an empty old one would identify no
    // token, and an empty new one would leave tokens without a head. Slugs are compared with case,
    // so "Ash" to "ash" is a move, while changing only the number of spaces between words is not.
    const bool nameMoves = !oldSlug.isEmpty() && !newSlug.isEmpty() && oldSlug != newSlug;
    // The entity panel writes the first keyword as the head of the tokens it
    // inserts, so those follow a change of keywords as well.
    const QString oldPrefix = tokenPrefix(old.keywords, old.name, entityType);
    // The new keywords are decoded from the JSON that was just stored, so both prefixes are made
    // from lists read the same way.
    const QString newPrefix = tokenPrefix(decodeKeywords(updated.keywordsJson), updated.name, entityType);
    const bool prefixMoves = oldPrefix != newPrefix;
    // Most edits that only touch the description or later keywords end here, before any prose is
    // read.
    if (!nameMoves && !prefixMoves)
        return 0;

    // Tokens are judged against the entities as they stood before the
    // rename, so a token is rewritten only when it named this entity.
    MergeTokenResolver::SettingsSource settings;
    for (const auto &[key, value] : SettingsService::builtinDefaults().items())
        settings.defaultKeys.insert(QString::fromStdString(key));
    MergeTokenResolver resolver(m_dbHandler, settings, manuscriptId);
    QList<EntityRecord> entities = resolver.allEntities();
    // The database already holds the new name at this point, so the old name and keywords are put
    // back into the resolver's copy. Without this, a token with the old name would no longer lead
    // to this entity and would be left behind.
    for (EntityRecord &e : entities)
        if (e.id == entityId) {
            e.primaryName = old.name;
            e.keywords = old.keywords;
        }
    resolver.setFixedEntities(entities);

    // Captured by reference in the lambda below, so it adds up over all nodes and tables.
    int rewritten = 0;
    // Returns the content with the heads of this entity's tokens replaced. It first picks tokens
    // whose head equals the old slug or prefix, then asks the resolver whether the token really
    // names this entity in that node.
    auto sweep = [&](const QString &content, const QString &nodeId) -> QString {
        const QList<MergeTokenResolver::TokenMatch> tokens = MergeTokenResolver::findTokens(content);
        QString out;
        // Position in the content up to which text has been carried over. With heads at 5 to 8 and
        // 20 to 23, the pieces taken are 0 to 5, 8 to 20 and from 23 on, with a replacement
        // between them. This needs the tokens to come in ascending order.
        qsizetype copied = 0;
        for (const auto &token : tokens) {
            // A negative start marks a token without a head to replace, and it could not serve as
            // an offset below.
            if (token.headStart < 0)
                continue;
            QString replacement;
            // The slug is tried before the prefix, so if both are the same text, for instance a
            // name "ash" with the keyword "ash", the token follows the name. Both comparisons are
            // exact, including case.
            if (nameMoves && token.head == oldSlug)
                replacement = newSlug;
            else if (prefixMoves && token.head == oldPrefix)
                replacement = newPrefix;
            else
                continue;
            // Lower-cased for the lookup only. What is written back comes from the original
            // content, so the rest of the token keeps its spelling.
            const QString body = token.body.trimmed().toLower();
            // A bare token names the entity its selector picks with no kind
            // filter, as it would with a field: another entity keeping the
            // slug (a character "Ash" beside the item) may be the one it names.
            std::optional<EntityRecord> entity;
            if (!body.contains(QLatin1Char(':'))) {
                // A bare token with a built-in name is left without an entity and so is never
                // rewritten, even if its text equals the old slug.
                if (!resolver.isBuiltinTokenName(body))
                    entity = resolver.findEntityBySelector(body, QString(), QString(), nodeId);
            } else {
                const auto parsed = MergeTokenResolver::parseEntityToken(body);
                // The node id is passed along so that the resolver can judge the token at the
                // place in the prose where it stands.
                entity = resolver.findEntityBySelector(parsed.selector, parsed.field, parsed.typeFilter, nodeId);
            }
            // A token that resolves to nothing or to another entity stays as it is, although its
            // head looks like the old name.
            const bool names = entity && entity->id == entityId;
            if (!names)
                continue;
            out += QStringView(content).mid(copied, token.headStart - copied);
            out += replacement;
            // Continuing after the head leaves the remainder of the token, such as its field, to
            // be copied unchanged with the next piece.
            copied = token.headEnd;
            ++rewritten;
        }
        // Still 0 only if nothing was replaced, because a replaced head is never empty and so ends
        // beyond 0. The content is then returned as it came.
        if (copied == 0)
            return content;
        out += QStringView(content).mid(copied);
        return out;
    };

    // A pair of statements for one level of the book. The select takes the manuscript id and must
    // return id and content in that order; the update takes the new content and then the row's id.
    // A further table with prose needs an entry in the list below, or its tokens keep the old
    // name.
    struct Scope {
        QString select;
        QString update;
    };
    // Table names are fixed here; only ids travel as parameters.
    const QList<Scope> scopes{
        {QStringLiteral("SELECT id, content FROM manuscript WHERE id = ?"),
         QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?")},
        {QStringLiteral("SELECT id, content FROM chapters WHERE manuscript_id = ?"),
         QStringLiteral("UPDATE chapters SET content = ? WHERE id = ?")},
        {QStringLiteral("SELECT s.id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                        "WHERE c.manuscript_id = ?"),
         QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?")},
        {QStringLiteral("SELECT x.id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                        "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
         QStringLiteral("UPDATE sections SET content = ? WHERE id = ?")},
    };
    for (const Scope &scope : scopes) {
        const ResultSet rows = m_dbHandler.execute(scope.select, {manuscriptId});
        for (const Row &row : rows) {
            const QString content = textOf(row.value(1));
            if (content.isEmpty())
                continue;
            const QString swept = sweep(content, textOf(row.value(0)));
            // Writes only nodes whose text changed, leaving the other rows untouched.
            if (swept != content)
                m_dbHandler.execute(scope.update, {swept, row.value(0)});
        }
    }
    // Counts replaced heads, not changed nodes: three tokens in one scene give 3.
    return rewritten;
}

// --- presence

QList<ProseLeaf> EntityService::listProseNodes(const QString &manuscriptId) {
    // The methods from here on hold no logic of their own. The two that read the database build an
    // EntityPresence for the call, while the others work only on the records and texts they are
    // given.
    return EntityPresence(m_dbHandler).listProseNodes(manuscriptId);
}
NodeRangeOrdinals EntityService::getNodeRangeOrdinals(const QString &manuscriptId) {
    // The result is what entityActiveAt, matchAttributableAt and entitiesRangesOverlap expect as
    // their ordinals, so it can be fetched once and reused for many entities.
    return EntityPresence(m_dbHandler).getNodeRangeOrdinals(manuscriptId);
}
bool EntityService::entityActiveAt(const EntityRecord &entity, const QString &currentNodeId,
                                   const NodeRangeOrdinals &ordinals) {
    return EntityPresence::entityActiveAt(entity, currentNodeId, ordinals);
}
KeywordOwnerIndex EntityService::buildKeywordOwnerIndex(const QList<EntityRecord> &entities) {
    // Built from a list of entities and then passed to matchAttributableAt, so a caller checking
    // many matches needs to build it only once for an unchanged list.
    return EntityPresence::buildKeywordOwnerIndex(entities);
}
bool EntityService::matchAttributableAt(const EntityRecord &entity, const QString &nodeId, const QString &text,
                                        const QHash<QString, EntityRecord> &entitiesById,
                                        const NodeRangeOrdinals &ordinals, const KeywordOwnerIndex &keywordOwners) {
    return EntityPresence::matchAttributableAt(entity, nodeId, text, entitiesById, ordinals, keywordOwners);
}
bool EntityService::entitiesRangesOverlap(const EntityRecord &a, const EntityRecord &b,
                                          const NodeRangeOrdinals &ordinals) {
    return EntityPresence::entitiesRangesOverlap(a, b, ordinals);
}
QSet<QString> EntityService::matchedEntityIds(const QList<EntityRecord> &entities, const QString &text) {
    return EntityPresence::matchedEntityIds(entities, text);
}
bool EntityService::keywordsFoundInText(const QStringList &keywords, const QString &text) {
    return EntityPresence::keywordsFoundInText(keywords, text);
}

} // namespace larkspan

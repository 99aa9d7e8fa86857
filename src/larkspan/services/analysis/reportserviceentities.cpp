// The entity and keyword operations of ReportService.
#include "services/entities/mergetokenresolver.h"
#include "services/analysis/prosestatistics.h"
#include "services/analysis/reportmemo.h"
#include "services/analysis/reportservice.h"
#include "services/entities/entityservice.h"
#include "utils/htmlentities.h"
#include "utils/stderrlog.h"
#include "utils/textrules.h"

#include <QMap>
#include <QRegularExpression>
#include <algorithm>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

QString lowered(const QString &text) { return toLowerFull(text); }

// `key` is looked up in an entity's profile, and `label` is the wording put into the finding's
// message when that value is missing or blank.
struct EssentialField {
    QString key;
    QString label;
};

// Hands out references to function statics, so the result stays valid after the call. A type
// without an entry gets the shared empty list, and the caller's loop over it then adds no
// findings.
const QList<EssentialField> &essentialFields(const QString &entityType) {
    static const QHash<QString, QList<EssentialField>> fields = {
        {EntityService::CHARACTER_TYPE,
         {{QStringLiteral("storyRole"), QStringLiteral("story role")},
          {QStringLiteral("coreMotivation"), QStringLiteral("core motivation")}}},
        {EntityService::LOCATION_TYPE, {{QStringLiteral("locationType"), QStringLiteral("location type")}}},
        {EntityService::ITEM_TYPE, {{QStringLiteral("itemCategory"), QStringLiteral("item category")}}},
        {EntityService::ORGANISATION_TYPE,
         {{QStringLiteral("organisationType"), QStringLiteral("organisation type")},
          {QStringLiteral("goalsAgenda"), QStringLiteral("goals/agenda")}}},
    };
    static const QList<EssentialField> none;
    const auto it = fields.constFind(entityType);
    return it == fields.constEnd() ? none : *it;
}

// Sorts types by their place in entityTypes(). A type outside that list gets 99 and so comes after
// the listed ones.
int typeRank(const QString &entityType) {
    const qsizetype rank = ReportService::entityTypes().indexOf(entityType);
    return rank < 0 ? 99 : int(rank);
}

// Type first, then primary name without regard to case. Two entities of one type whose names
// differ only in case compare as equal, so callers use a stable sort to keep their incoming order.
bool entityOrder(const LabelledEntity &a, const LabelledEntity &b) {
    const int ra = typeRank(a.entity.entityType), rb = typeRank(b.entity.entityType);
    if (ra != rb)
        return ra < rb;
    return lowered(a.entity.primaryName) < lowered(b.entity.primaryName);
}

// Keeps the members whose active range overlaps another member's; with no
// ordinals every member stays.
QList<LabelledEntity> filterGroupByRangeOverlap(const QList<LabelledEntity> &group, const NodeRangeOrdinals &ordinals) {
    if (ordinals.isEmpty())
        return group;
    QList<LabelledEntity> out;
    // A member needs only one overlapping partner to stay, and the break keeps it from being added
    // twice. If A overlaps B and B overlaps C, all three stay even though A and C never meet. A
    // group of one comes back empty here, so callers check the size again afterwards.
    for (qsizetype i = 0; i < group.size(); ++i) {
        for (qsizetype j = 0; j < group.size(); ++j) {
            if (i != j && EntityPresence::entitiesRangesOverlap(group[i].entity, group[j].entity, ordinals)) {
                out.append(group[i]);
                break;
            }
        }
    }
    return out;
}

// Each merge token of the markup whose head is a plain selector: the
// selector in lower case -> what follows its colon up to the closing ">>".
QHash<QString, QStringList> tokenTails(const QString &markup) {
    // Maps a selector to the tails of its tokens in the order they occur. "<< Anna : Name >>" is
    // stored under "anna" with the tail " name ": spaces inside the tail are kept and left for
    // tailNamesKey to skip.
    QHash<QString, QStringList> tails;
    auto isSpace = [](QChar c) { return isSpaceChar(c.unicode()); };
    auto isAlnum = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    };
    const qsizetype n = markup.size();
    // The search resumes just after the opening "<<", not after the closing ">>", so an unclosed
    // token does not hide the next one. "<<a:x <<b:y>>" gives "a" the tail "x <<b:y" and "b" the
    // tail "y"; tailNamesKey then rejects the first for the key "x" because of what follows it.
    for (qsizetype at = markup.indexOf(QLatin1String("<<")); at >= 0; at = markup.indexOf(QLatin1String("<<"), at + 2)) {
        qsizetype i = at + 2;
        while (i < n && isSpace(markup.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && isAlnum(markup.at(i)))
            ++i;
        if (i == start)
            continue;
        const QString selector = markup.mid(start, i - start).toLower();
        while (i < n && isSpace(markup.at(i)))
            ++i;
        // A selector must be followed by a colon, with only spaces between. "<<anna>>" names no
        // field and is dropped here, as is a selector broken off by an underscore or another sign.
        if (i >= n || markup.at(i) != QLatin1Char(':'))
            continue;
        const qsizetype close = markup.indexOf(QLatin1String(">>"), i + 1);
        if (close < 0)
            continue;
        tails[selector].append(toLowerFull(markup.mid(i + 1, close - i - 1)));
    }
    return tails;
}

// Expects both arguments in lower case, since the comparison is exact. After the key only spaces
// and further colon parts may follow: "name:character" names the key "name", while "name2" does
// not, because the leftover "2" does not begin a new part.
bool tailNamesKey(const QString &tail, const QString &key) {
    static const QRegularExpression rest(QStringLiteral("^\\s*(?::\\s*[A-Za-z0-9_]*)*\\s*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    qsizetype i = 0;
    while (i < tail.size() && isSpaceChar(tail.at(i).unicode()))
        ++i;
    if (!QStringView(tail).mid(i).startsWith(key))
        return false;
    return rest.match(QStringView(tail).mid(i + key.size())).hasMatch();
}

// Lists the tokens that can be written for the entity, "name" first and then its variables, each
// with its value and whether the markup uses it. It takes tails that are already parsed, so the
// usage report reads the markup once for all its entities.
QList<EntityTokenUsage> tokensWith(const EntityRecord &entity, const QHash<QString, QStringList> &tails) {
    const QString prefix = ReportService::entityTokenPrefix(entity);
    QList<std::pair<QString, QString>> keyed = {{QStringLiteral("name"), entity.primaryName}};
    TextPairs variables = entity.variables;
    // The sort has to be stable: of variables whose keys differ only in case, the one listed first
    // in the record must come first, because the loop below keeps that one and drops the rest.
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto &a, const auto &b) { return lowered(a.first) < lowered(b.first); });
    // Starting with "name" keeps a variable called "Name" from being listed beside the primary
    // name, whose token would read the same without regard to case.
    QSet<QString> seen = {QStringLiteral("name")};
    for (const auto &[rawKey, value] : variables) {
        const QString key = rawKey.trimmed();
        if (key.isEmpty() || seen.contains(lowered(key)))
            continue;
        seen.insert(lowered(key));
        keyed.append({key, value});
    }
    // Only tokens written with this very prefix count as use of a row. A token that reaches the
    // entity through another of its keywords leaves these flags false; tokenReferencedEntityIds is
    // what covers that case.
    const QStringList own = tails.value(prefix);
    QList<EntityTokenUsage> tokens;
    for (const auto &[key, value] : keyed) {
        const QString wanted = toLowerFull(key);
        const bool used = std::any_of(own.begin(), own.end(), [&](const QString &t) { return tailNamesKey(t, wanted); });
        tokens.append({QStringLiteral("<<") + prefix + QLatin1Char(':') + key + QStringLiteral(">>"), key,
                       value.trimmed(), used});
    }
    return tokens;
}

} // namespace

// Judges the record alone, without the store or the prose. The findings come in a fixed order:
// name, keywords, description, variables, profile.
QList<EntityFinding> ReportService::collectEntityFindings(const EntityRecord &entity) {
    QList<EntityFinding> findings;
    const QString keywordsField = QStringLiteral("keywords");
    if (isBlank(entity.primaryName))
        findings.append({Severity::Error, QStringLiteral("missing_primary_name"), QStringLiteral("primaryName"),
                         QStringLiteral("Primary name is missing.")});
    // Blank keywords are dropped before any check, so a list holding nothing but spaces counts as
    // having no keywords at all.
    QStringList keywords;
    for (const QString &keyword : entity.keywords)
        if (!isBlank(keyword))
            keywords.append(stripSpace(keyword));
    if (keywords.isEmpty()) {
        findings.append({Severity::Error, QStringLiteral("missing_keywords"), keywordsField,
                         QStringLiteral("No keywords defined for entity matching.")});
    } else {
        // One longer keyword is enough to avoid the warning: "Al" and "Bo" raise it, "Al" and
        // "Anna" do not. all_of is true for an empty list, which is why this sits in the branch
        // where keywords exist.
        if (std::all_of(keywords.begin(), keywords.end(), [](const QString &k) { return k.size() <= 2; }))
            findings.append({Severity::Warning, QStringLiteral("weak_keywords"), keywordsField,
                             QStringLiteral("All keywords are very short and may cause weak matching.")});
        // Gives one finding however many repeats there are. Keywords are compared stripped and in
        // lower case, so "Rose" and " rose" are duplicates.
        QSet<QString> seen;
        bool duplicate = false;
        for (const QString &keyword : std::as_const(keywords)) {
            const QString folded = lowered(keyword);
            duplicate = duplicate || seen.contains(folded);
            seen.insert(folded);
        }
        if (duplicate)
            findings.append({Severity::Info, QStringLiteral("duplicate_keywords"), keywordsField,
                             QStringLiteral("Duplicate keywords found (case-insensitive).")});
    }
    if (isBlank(entity.description))
        findings.append({Severity::Warning, QStringLiteral("missing_description"), QStringLiteral("description"),
                         QStringLiteral("Description/notes are empty.")});
    // Sorts a copy, so the findings follow the variable names while the record keeps its own
    // order.
    TextPairs variables = entity.variables;
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto &a, const auto &b) { return lowered(a.first) < lowered(b.first); });
    for (const auto &[key, value] : variables)
        if (isBlank(value))
            findings.append({Severity::Warning, QStringLiteral("empty_variable_value"),
                             QStringLiteral("variables"), QStringLiteral("Variable \"%1\" has no value.").arg(key)});
    for (const EssentialField &field : essentialFields(entity.entityType)) {
        // No profile, no such key and a blank value are all treated alike. A character without a
        // profile therefore gets two warnings, one for the story role and one for the core
        // motivation.
        const std::optional<QString> value =
            entity.profile ? textPairValue(*entity.profile, field.key) : std::optional<QString>();
        if (!value || isBlank(*value))
            findings.append({Severity::Warning, QStringLiteral("missing_profile_essential"), field.key,
                             QStringLiteral("Missing essential profile field: ") + field.label + QLatin1Char('.')});
    }
    return findings;
}

// Each type is read from the store once and then served from the memo. The other reports get their
// entities through here, directly or by way of allEntities.
QList<EntityRecord> ReportService::listEntities(const QString &entityType) {
    const CallScope call(*this);
    Memo &m = memo();
    if (const auto it = m.entitiesByType.constFind(entityType); it != m.entitiesByType.constEnd())
        return *it;
    QList<EntityRecord> list;
    // The four reported types have listings of their own; another type goes to the general one,
    // and its result is kept under that type as well.
    if (entityType == EntityService::CHARACTER_TYPE)
        list = m_entities.listCharacters(m_manuscriptId);
    else if (entityType == EntityService::LOCATION_TYPE)
        list = m_entities.listLocations(m_manuscriptId);
    else if (entityType == EntityService::ITEM_TYPE)
        list = m_entities.listItems(m_manuscriptId);
    else if (entityType == EntityService::ORGANISATION_TYPE)
        list = m_entities.listOrganisations(m_manuscriptId);
    else
        list = m_entities.listEntities(entityType, m_manuscriptId);
    memo().entitiesByType.insert(entityType, list);
    return list;
}

// Returns a reference into the memo, so it must not be held past the memo's renewal. It opens no
// CallScope and relies on the calling public method for one; without it, each listEntities call
// below would be an outermost call and look at the file again.
const QList<EntityRecord> &ReportService::allEntities() {
    if (!memo().entities) {
        // The list is filled locally and stored only when complete. If one of the listings raises,
        // the memo stays unset and the next call starts afresh.
        QList<EntityRecord> all;
        for (const QString &type : entityTypes())
            all += listEntities(type);
        memo().entities = all;
    }
    return *memo().entities;
}

QList<LabelledEntity> ReportService::labelledEntities() {
    QList<LabelledEntity> out;
    for (const EntityRecord &entity : allEntities())
        out.append({entity, entityLabel(entity.entityType)});
    return out;
}

// An empty result means that ranges play no part, and filterGroupByRangeOverlap then keeps every
// member. It arises when no entity has a range and also when the ordinals cannot be read.
NodeRangeOrdinals ReportService::rangeOrdinals() {
    // Either end is enough for a range: an entity with only an introduction or only an exit
    // already makes the ordinals necessary. An id that is set but empty does not count.
    if (!memo().anyEntityRange) {
        const QList<EntityRecord> &all = allEntities();
        memo().anyEntityRange = std::any_of(all.begin(), all.end(), [](const EntityRecord &e) {
            return (e.introductionNodeId && !e.introductionNodeId->isEmpty()) || (e.exitNodeId && !e.exitNodeId->isEmpty());
        });
    }
    // Without a range anywhere every entity is present everywhere, whatever
    // the ordinals say: they need not be read.
    if (!*memo().anyEntityRange)
        return {};
    if (!memo().ordinals) {
        try {
            memo().ordinals = m_entities.getNodeRangeOrdinals(m_manuscriptId);
        } catch (const std::exception &error) {
            // Without ordinals every entity counts as present everywhere.
            printStderr(QStringLiteral("Manuscript report: node ranges unavailable (%1)").arg(QString::fromUtf8(error.what())));
            // The failure is stored as an empty result, so the read is not repeated and the
            // message not printed again for as long as this memo lasts.
            memo().ordinals = NodeRangeOrdinals();
        }
    }
    return *memo().ordinals;
}

CompletenessReport ReportService::getEntityCompletenessReport() {
    const CallScope call(*this);
    if (memo().completeness)
        return *memo().completeness;
    CompletenessReport report;
    for (const QString &type : entityTypes()) {
        // Each reported type gets a section, even one without entities. totalEntities counts all
        // of the type, while the entity list holds only those with findings.
        CompletenessSection section{type, entityLabel(type), 0, 0, {}};
        for (const EntityRecord &entity : listEntities(type)) {
            ++section.totalEntities;
            const QList<EntityFinding> findings = collectEntityFindings(entity);
            if (findings.isEmpty())
                continue;
            // Counts every finding by severity but keeps only the worst one for the entity. A
            // character with a name and nothing else gives one error (keywords) and three warnings
            // (description and two profile fields): four findings, one entity with findings.
            Severity highest = findings.first().severity;
            for (const EntityFinding &finding : findings) {
                highest = worseOf(highest, finding.severity);
                if (finding.severity == Severity::Error)
                    ++report.summary.errorCount;
                else if (finding.severity == Severity::Warning)
                    ++report.summary.warningCount;
                else
                    ++report.summary.infoCount;
            }
            section.entities.append({entity, findings, highest});
            ++section.entitiesWithFindings;
        }
        report.summary.totalEntities += section.totalEntities;
        report.summary.entitiesWithFindings += section.entitiesWithFindings;
        report.sections.append(section);
    }
    report.summary.totalFindings = report.summary.errorCount + report.summary.warningCount + report.summary.infoCount;
    memo().completeness = report;
    return report;
}

// The first keyword that is not blank decides, then the name, then the type. Reordering an
// entity's keywords can therefore change its suggested tokens and which of them count as used.
QString ReportService::entityTokenPrefix(const EntityRecord &entity) {
    QString source;
    for (const QString &keyword : entity.keywords) {
        if (!isBlank(keyword)) {
            source = keyword;
            break;
        }
    }
    if (source.isEmpty())
        source = !isBlank(entity.primaryName) ? entity.primaryName
                                              : (!entity.entityType.isEmpty() ? entity.entityType : QStringLiteral("entity"));
    const QString prefix = EntityPresence::normalise(source);
    // When nothing is left of the chosen text after normalising, the prefix becomes "entity"
    // directly; the remaining sources are not tried.
    return prefix.isEmpty() ? QStringLiteral("entity") : prefix;
}

QList<EntityTokenUsage> ReportService::buildEntityTokens(const EntityRecord &entity, const QString &rawMarkup) {
    return tokensWith(entity, tokenTails(rawMarkup));
}

// Finds the entities that the markup's tokens point at by asking the resolver for each distinct
// token. Unlike tokensWith, it does not depend on the token using the entity's own prefix.
QSet<QString> ReportService::tokenReferencedEntityIds(const QString &rawMarkup) {
    const CallScope call(*this);
    // Accepts one to four parts of letters, digits and underscores, with spaces allowed around the
    // colons. This bounds the splitting below: there are never more than three colons to cut at.
    static const QRegularExpression tokenRe(
        QStringLiteral("<<\\s*([A-Za-z0-9_]+(?:\\s*:\\s*[A-Za-z0-9_]+){0,3})\\s*>>"));
    QSet<QString> ids;
    auto it = tokenRe.globalMatch(rawMarkup);
    // Markup without a token returns before a resolver is built. Otherwise a single resolver
    // serves all the tokens of the call.
    if (!it.hasNext())
        return ids;
    MergeTokenResolver resolver(m_db, MergeTokenResolver::SettingsSource::minimal(), m_manuscriptId);
    QSet<QString> done;
    while (it.hasNext()) {
        const QString inner = it.next().captured(1).trimmed().toLower();
        // A token without a colon names no field and is skipped. Since the text is already in
        // lower case, "<<Anna:name>>" and "<<anna:NAME>>" are resolved once.
        if (!inner.contains(QLatin1Char(':')) || done.contains(inner))
            continue;
        done.insert(inner);
        QStringList parts;
        qsizetype from = 0;
        // Cuts at up to three colons, and the remainder becomes the last part.
        // "anna:name:character" makes two cuts and yields "anna", "name" and "character".
        for (int cut = 0; cut < 3; ++cut) {
            const qsizetype colon = inner.indexOf(QLatin1Char(':'), from);
            if (colon < 0)
                break;
            parts.append(inner.mid(from, colon - from));
            from = colon + 1;
        }
        parts.append(inner.mid(from));
        const QString selector = parts.value(0).trimmed();
        const QString field = parts.value(1).trimmed();
        QString typeFilter;
        const QString third = parts.value(2).trimmed();
        // With three parts the third is taken as a type only if the map knows it; with four it is
        // always looked up. A word the map lacks leaves the filter empty in both cases. The fourth
        // part is not used for finding the entity.
        if (parts.size() == 4 || (parts.size() == 3 && MergeTokenResolver::typeFilterMap().contains(third)))
            typeFilter = MergeTokenResolver::typeFilterMap().value(third);
        try {
            if (const std::optional<EntityRecord> entity = resolver.findEntityBySelector(selector, field, typeFilter))
                ids.insert(entity->id);
        } catch (const std::exception &error) {
            // One token that cannot be resolved does not hide the others.
            printStderr(QStringLiteral("Manuscript report: token <<%1>> not resolved (%2)")
                            .arg(inner, QString::fromUtf8(error.what())));
        }
    }
    return ids;
}

// Builds what entityUsedIn and leafKeywordsFound dereference, so it must run before either touches
// the memo. The scanner doubles as the sign that the id map and the owner index are there too, so
// the three belong together.
void ReportService::prepareKeywordScan() {
    Memo &m = memo();
    if (!m.scanner) {
        QStringList keywords;
        for (const EntityRecord &e : allEntities())
            keywords += e.keywords;
        m.scanner = std::make_unique<KeywordScanner>(keywords);
        QHash<QString, EntityRecord> byId;
        for (const EntityRecord &e : allEntities())
            byId.insert(e.id, e);
        m.entitiesById = byId;
        m.owners = EntityPresence::buildKeywordOwnerIndex(allEntities());
    }
}

// One flag per keyword number of the scanner. The result is kept by node id alone, which holds
// because the memo does not outlive a change of the content. The reference points into a hash that
// grows with each new leaf, so finish with it before asking for another leaf.
const std::vector<bool> &ReportService::leafKeywordsFound(const ReportLeaf &leaf) {
    Memo &m = memo();
    auto found = m.leafKeywords.constFind(leaf.nodeId);
    if (found == m.leafKeywords.constEnd())
        found = m.leafKeywords.insert(leaf.nodeId, m.scanner->scan(leafTextAtNode(leaf.nodeId, leaf.content)));
    return *found;
}

bool ReportService::entityUsedIn(const EntityRecord &entity, const QList<ReportLeaf> &leaves,
                                 const std::vector<std::vector<int>> *keywordLeaves) {
    prepareKeywordScan();
    Memo &m = memo();
    if (entity.keywords.isEmpty())
        return false;
    const NodeRangeOrdinals ordinals = rangeOrdinals();
    // The attribution rule of the entity service, over the keywords the scan
    // found instead of one pattern match per keyword: a keyword found at a
    // leaf counts when no other entity has it, or when this entity is present
    // there and none of the others is.
    auto attributable = [&](const QStringList &others, const QString &leafId) {
        // A keyword nobody else has counts wherever it is found, even outside this entity's own
        // range. For one shared by A and B, a leaf where only A is present counts for A, and a
        // leaf where both are present counts for neither.
        if (others.isEmpty())
            return true;
        if (!EntityPresence::entityActiveAt(entity, leafId, ordinals))
            return false;
        // An owner whose id is not in the map cannot block the match, as its range is unknown
        // here.
        return std::none_of(others.begin(), others.end(), [&](const QString &otherId) {
            const auto other = m.entitiesById->constFind(otherId);
            return other != m.entitiesById->constEnd() && EntityPresence::entityActiveAt(*other, leafId, ordinals);
        });
    };
    struct Keyword {
        int index;
        QStringList others;
    };
    QList<Keyword> keywords;
    for (const QString &raw : entity.keywords) {
        const QString trimmed = raw.trimmed();
        // The caller may pass a record whose keywords differ from the stored ones. A keyword the
        // scanner has no number for is skipped, since it could not index the scan results.
        const int index = m.scanner->indexOf(trimmed);
        if (index < 0)
            continue;
        // Owners are looked up by normalised form, so an entity that spells the keyword
        // differently still competes for it. The entity itself is among the owners and has to be
        // removed, or it would block its own matches.
        QStringList others = m.owners->value(EntityPresence::normalise(trimmed));
        others.removeAll(entity.id);
        keywords.append({index, others});
    }
    // The positions refer to this same `leaves` list and the outer index is the scanner's keyword
    // number, so both must come from the same memo.
    if (keywordLeaves) {
        // Only the leaves that hold one of its keywords need a look.
        for (const Keyword &keyword : std::as_const(keywords))
            for (int position : (*keywordLeaves)[size_t(keyword.index)])
                if (attributable(keyword.others, leaves.at(position).nodeId))
                    return true;
        return false;
    }
    // Without the index each leaf is scanned in turn, stopping at the first match. The scans are
    // kept, so asking about another entity over the same leaves costs only lookups.
    for (const ReportLeaf &leaf : leaves) {
        const std::vector<bool> &found = leafKeywordsFound(leaf);
        for (const Keyword &keyword : std::as_const(keywords))
            if (found[size_t(keyword.index)] && attributable(keyword.others, leaf.nodeId))
                return true;
    }
    return false;
}

QList<EntityUsageSection> ReportService::getEntityUsageReport(const Scope &scope) {
    const CallScope call(*this);
    const QString key = scopeKey(scope);
    if (const auto it = memo().usage.constFind(key); it != memo().usage.constEnd())
        return *it;
    // The same markup feeds both token checks: the resolver decides whether the entity is
    // referenced at all, and the tails decide which of its listed tokens are used.
    const QString raw = tokenSource(scope);
    const QSet<QString> referenced = tokenReferencedEntityIds(raw);
    const QHash<QString, QStringList> tails = tokenTails(raw);
    const QList<ReportLeaf> leaves = scopeProseLeaves(scope);
    // One scan per leaf for every keyword at once, turned round: keyword ->
    // the leaves that hold it.
    prepareKeywordScan();
    // One slot per keyword number, including keywords found nowhere. If keyword 2 occurs in leaves
    // 0 and 4, its slot becomes {0, 4}, and an entity with that keyword looks at those two leaves
    // only.
    std::vector<std::vector<int>> keywordLeaves(size_t(memo().scanner->keywords().size()));
    for (int position = 0; position < leaves.size(); ++position) {
        const std::vector<bool> &found = leafKeywordsFound(leaves.at(position));
        for (size_t k = 0; k < found.size(); ++k)
            if (found[k])
                keywordLeaves[k].push_back(position);
    }
    QList<EntityUsageSection> sections;
    for (const QString &type : entityTypes()) {
        EntityUsageSection section{type, entityLabel(type), 0, 0, 0, {}};
        for (const EntityRecord &entity : listEntities(type)) {
            EntityUsageRow row;
            row.entity = entity;
            row.tokenReferenced = referenced.contains(entity.id);
            // A token reference settles it, and the prose is then not examined. Otherwise one
            // attributable keyword in one leaf of the scope is enough.
            row.isUsed = row.tokenReferenced || entityUsedIn(entity, leaves, &keywordLeaves);
            row.tokens = tokensWith(entity, tails);
            ++section.totalCount;
            section.usedCount += row.isUsed ? 1 : 0;
            section.entities.append(row);
        }
        section.unusedCount = section.totalCount - section.usedCount;
        sections.append(section);
    }
    memo().usage.insert(key, sections);
    return sections;
}

// Gives at most one occurrence per leaf, in the order of the scope's leaves. Leaves are chosen by
// keyword attribution alone; the ids referenced by tokens are not consulted.
QList<Occurrence> ReportService::getEntityOccurrences(const EntityRecord &entity, const Scope &scope) {
    const CallScope call(*this);
    if (entity.keywords.isEmpty())
        return {};
    // The keywords are part of the key because the record comes from the caller and may differ
    // from the stored one under the same id. Joining with a null character keeps "a b" apart from
    // the pair "a" and "b".
    const QString key = scopeKey(scope) + QLatin1Char('|') + entity.id + QLatin1Char('|') + entity.keywords.join(QChar(0));
    if (const auto it = memo().entityOccurrences.constFind(key); it != memo().entityOccurrences.constEnd())
        return *it;
    QList<Occurrence> out;
    for (const ReportLeaf &leaf : scopeProseLeaves(scope)) {
        // Passing a single leaf asks whether the entity is used right there, with the same rule as
        // the usage report.
        if (!entityUsedIn(entity, {leaf}))
            continue;
        out.append({leaf.nodeType, leaf.nodeId, leaf.path,
                    extractKeywordExcerpt(leafTextAtNode(leaf.nodeId, leaf.content), entity.keywords)});
    }
    memo().entityOccurrences.insert(key, out);
    return out;
}

// The order of the keyword list decides, not the order in the text: for "Ann met Rose" with the
// keywords "Rose", "Ann" the excerpt is taken for "Rose". This is a plain substring test, so it
// may also hit inside a longer word.
QString ReportService::extractKeywordExcerpt(const QString &text, const QStringList &keywords) {
    const QString lower = toLowerFull(text);
    for (const QString &keyword : keywords) {
        const QString trimmed = stripSpace(keyword);
        if (!trimmed.isEmpty() && lower.contains(toLowerFull(trimmed)))
            return ProseStatistics::extractExcerpt(text, trimmed);
    }
    // Reached when no keyword occurs literally in the text; the first 120 characters then stand in
    // for the excerpt.
    return stripSpace(text.left(120));
}

KeywordConflicts ReportService::getConflictingKeywordsReport() {
    const CallScope call(*this);
    if (memo().conflicts)
        return *memo().conflicts;
    // The map keeps its keys sorted, which gives the report's groups their order without a
    // separate sort.
    QMap<QString, QList<LabelledEntity>> byKeyword;
    for (const LabelledEntity &labelled : labelledEntities()) {
        // An entity that lists both "Rose" and "rose" joins the group once, so two members always
        // means two entities and nobody conflicts with itself.
        QSet<QString> own;
        for (const QString &raw : labelled.entity.keywords) {
            const QString keyword = lowered(stripSpace(raw));
            if (keyword.isEmpty() || own.contains(keyword))
                continue;
            own.insert(keyword);
            byKeyword[keyword].append(labelled);
        }
    }
    const NodeRangeOrdinals ordinals = rangeOrdinals();
    KeywordConflicts report;
    QSet<QString> affected;
    for (auto it = byKeyword.cbegin(); it != byKeyword.cend(); ++it) {
        if (it->size() < 2)
            continue;
        // Sharing a keyword is no conflict when the entities are never active at the same time.
        // Removing those members can shrink a group, hence the second size check.
        QList<LabelledEntity> survivors = filterGroupByRangeOverlap(*it, ordinals);
        if (survivors.size() < 2)
            continue;
        std::stable_sort(survivors.begin(), survivors.end(), entityOrder);
        // A set of ids, so an entity in several groups counts once: A and B sharing two keywords
        // makes two conflicts but two affected entities.
        for (const LabelledEntity &e : std::as_const(survivors))
            affected.insert(e.entity.id);
        report.groups.append({it.key(), int(survivors.size()), survivors});
    }
    report.totalConflicts = int(report.groups.size());
    report.totalEntitiesAffected = int(affected.size());
    memo().conflicts = report;
    return report;
}

NormalisedKeywordConflicts ReportService::getNormalisedKeywordConflictReport() {
    const CallScope call(*this);
    if (memo().normalised)
        return *memo().normalised;
    // Keeps the spelling beside its owner, since the form used for grouping no longer shows how
    // the keyword was written.
    struct Entry {
        LabelledEntity entity;
        QString written;
    };
    QMap<QString, QList<Entry>> byForm;
    for (const LabelledEntity &labelled : labelledEntities()) {
        QSet<QString> own;
        for (const QString &raw : labelled.entity.keywords) {
            const QString written = stripSpace(raw);
            const QString form = EntityPresence::normalise(written);
            // Only an entity's first keyword of each form is kept, so later the entity's id is
            // enough to find its entry in a group.
            if (form.isEmpty() || own.contains(form))
                continue;
            own.insert(form);
            byForm[form].append({labelled, written});
        }
    }
    const NodeRangeOrdinals ordinals = rangeOrdinals();
    NormalisedKeywordConflicts report;
    QSet<QString> affected;
    for (auto it = byForm.cbegin(); it != byForm.cend(); ++it) {
        if (it->size() < 2)
            continue;
        // Groups whose spellings differ at most in case belong to getConflictingKeywordsReport and
        // are left out here.
        const QString first = lowered(it->first().written);
        if (std::all_of(it->begin(), it->end(), [&](const Entry &e) { return lowered(e.written) == first; }))
            continue;
        QList<LabelledEntity> members;
        for (const Entry &e : *it)
            members.append(e.entity);
        // The range filter works on entities and loses the spellings, so the survivors are matched
        // back to their entries by id.
        QSet<QString> surviving;
        for (const LabelledEntity &e : filterGroupByRangeOverlap(members, ordinals))
            surviving.insert(e.entity.id);
        QList<Entry> entries;
        for (const Entry &e : *it)
            if (surviving.contains(e.entity.entity.id))
                entries.append(e);
        if (entries.size() < 2)
            continue;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry &a, const Entry &b) { return entityOrder(a.entity, b.entity); });
        NormalisedKeywordGroup group;
        group.normalisedForm = it.key();
        QSet<QString> written;
        for (const Entry &e : std::as_const(entries)) {
            group.entities.append(e.entity);
            affected.insert(e.entity.entity.id);
            // Each exact spelling is listed once, so a group can have more entities than keywords:
            // three entities using two spellings give an entityCount of 3 and two keywords.
            if (!written.contains(e.written)) {
                written.insert(e.written);
                group.keywords.append(e.written);
            }
        }
        std::sort(group.keywords.begin(), group.keywords.end());
        group.entityCount = int(group.entities.size());
        report.groups.append(group);
    }
    report.totalConflicts = int(report.groups.size());
    report.totalEntitiesAffected = int(affected.size());
    memo().normalised = report;
    return report;
}

// Finds keywords of one entity that normalise to the primary name of another. Active ranges are
// not considered here, so the two need not appear together.
KeywordShadows ReportService::getKeywordShadowReport() {
    const CallScope call(*this);
    if (memo().shadows)
        return *memo().shadows;
    const QList<LabelledEntity> all = labelledEntities();
    QHash<QString, LabelledEntity> byName;
    for (const LabelledEntity &e : all)
        byName.insert(EntityPresence::normalise(e.entity.primaryName), e);
    KeywordShadows report;
    QSet<std::pair<QString, QString>> pairs;
    for (const LabelledEntity &source : all) {
        for (const QString &raw : source.entity.keywords) {
            const QString form = EntityPresence::normalise(raw);
            // Must come before the lookup: a keyword with nothing left after normalising would
            // otherwise match an entity whose name also normalises to nothing.
            if (form.isEmpty())
                continue;
            const auto target = byName.constFind(form);
            if (target == byName.constEnd() || target->entity.id == source.entity.id)
                continue;
            // The pair has a direction. Several keywords of one source that hit the same target
            // give one row, showing the first of them, while A shadowing B and B shadowing A are
            // two rows.
            const std::pair<QString, QString> pair{source.entity.id, target->entity.id};
            if (pairs.contains(pair))
                continue;
            pairs.insert(pair);
            report.shadows.append({stripSpace(raw), source, *target});
        }
    }
    // Rows with the same keyword keep the order in which their source entities were visited,
    // thanks to the stable sort.
    std::stable_sort(report.shadows.begin(), report.shadows.end(), [](const KeywordShadow &a, const KeywordShadow &b) {
        return lowered(a.keyword) < lowered(b.keyword);
    });
    report.totalShadows = int(report.shadows.size());
    memo().shadows = report;
    return report;
}

} // namespace larkspan

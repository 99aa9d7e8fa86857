/*
 * Replaces merge tokens such as <<anna:name>> in prose with entity names, keywords, variables,
 * titles and settings, and reports tokens it can't resolve or finds ambiguous. Text is first
 * decoded from character references together with a map back to original positions, so escaped
 * tokens are found and the untouched markup can be kept. A token body with a colon goes through
 * parsing, entity selection, field lookup and styling; one without a colon is looked up as a
 * built-in name. Entities and variables are cached for the length of one resolveText call, while
 * node ordinals stay cached after their first read. Warnings collect in one set that the next
 * resolveText call clears.
 */
#include "services/entities/mergetokenresolver.h"

#include "database/dbhandler.h"
#include "services/entities/entitypresence.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace larkspan {

namespace {

// SQLite's NOCASE folds only ASCII letters; variable keys follow it.
QString asciiLower(const QString &text) {
    QString out = text;
    // Adding 32 turns 'A' (65) into 'a' (97). Accented capitals are left alone, so two keys that
    // differ only in the case of such a letter stay different keys.
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

const QStringList &titleMinorWords() {
    // Entries must be lower case, because applyStyle lower-cases a word before looking it up here.
    static const QStringList words{"a",  "an", "as", "at", "by",  "in",  "of",  "on",  "or",  "so",
                                   "to", "up", "and", "but", "for", "nor", "the", "via", "yet"};
    return words;
}

// First character upper-cased, the rest lower-cased (full case mapping).
QString capitaliseWord(const QString &word) {
    if (word.isEmpty())
        return word;
    // A character outside the basic plane takes two code units; cutting after the first would
    // split the surrogate pair and break the character.
    const qsizetype first = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
    return toUpperFull(word.left(first)) + toLowerFull(word.mid(first));
}

// A text decoded by character references, with the span of the original
// text behind every decoded code unit.
struct DecodedText {
    QString text;
    std::vector<qsizetype> from; // original start of each unit
    std::vector<qsizetype> to;   // original end of each unit
    // While this is true both vectors are empty and positions map to themselves, which spares text
    // without references from building a map.
    bool identity = true;

    // With a map in use, pos must index an existing decoded unit, so the end of the text is not a
    // valid argument.
    qsizetype originalStart(qsizetype pos) const { return identity ? pos : from[size_t(pos)]; }
    // Takes an exclusive end, so it looks up the unit before it, and endPos must be at least 1
    // once a map exists. For "&lt;&lt;c" the map is from {0,4,8} and to {4,8,9}: originalStart(1)
    // is 4 and originalEnd(2) is to[1], which is 8.
    qsizetype originalEnd(qsizetype endPos) const { return identity ? endPos : to[size_t(endPos - 1)]; }
};

const QRegularExpression &referenceRe() {
    // Finds candidates only. The ";" is optional, so a match may run on into ordinary letters or
    // be no reference at all; decodeReference decides that.
    static const QRegularExpression re(
        QStringLiteral("&(?:#[0-9]+;?|#[xX][0-9A-Fa-f]+;?|[A-Za-z][A-Za-z0-9]*;?)"));
    return re;
}

// The part of `candidate` that is one character reference and its decoded
// text, or nothing when it is none.
std::optional<std::pair<qsizetype, QString>> decodeReference(const QString &candidate) {
    // Numeric references and those closed by ";" are taken whole or not at all. An unchanged
    // result means there was nothing to decode, and the candidate stays as text.
    if (candidate.endsWith(QLatin1Char(';')) || candidate.startsWith(QLatin1String("&#"))) {
        const QString decoded = htmlUnescape(candidate);
        if (decoded == candidate)
            return std::nullopt;
        return std::pair{candidate.size(), decoded};
    }
    // A legacy name without ";" (none is longer than six letters): the
    // shortest prefix that decodes is the reference, the rest is text.
    for (qsizetype len = 3; len <= std::min<qsizetype>(candidate.size(), 8); ++len) {
        const QString prefix = candidate.left(len);
        const QString decoded = htmlUnescape(prefix);
        if (decoded != prefix)
            return std::pair{len, decoded};
    }
    return std::nullopt;
}

// Decodes up to three rounds (a token escaped twice is still found),
// stopping at the first round that changes nothing.
DecodedText decodeWithMap(const QString &original) {
    // Spans are composed from round to round, so they keep pointing into the very first text.
    // "&amp;lt;" becomes "&lt;" in round one with from {0,5,6,7} and to {5,6,7,8}; round two turns
    // it into "<" with start from[0] = 0 and end to[3] = 8, the whole original.
    DecodedText out;
    out.text = original;
    if (!original.contains(QLatin1Char('&')))
        return out;
    for (int round = 0; round < 3; ++round) {
        QString text;
        std::vector<qsizetype> from, to;
        qsizetype pos = 0;
        bool changed = false;
        // Copies the undecoded units [pos, end) with their spans.
        auto copyUpTo = [&](qsizetype end) {
            // Must run before out is replaced, since it reads the previous round's text and map.
            // `pos` is shared with the loop below and marks how much of that text has been
            // consumed.
            text += QStringView(out.text).mid(pos, end - pos);
            if (out.identity) {
                for (qsizetype i = pos; i < end; ++i) {
                    from.push_back(i);
                    to.push_back(i + 1);
                }
            } else {
                from.insert(from.end(), out.from.begin() + pos, out.from.begin() + end);
                to.insert(to.end(), out.to.begin() + pos, out.to.begin() + end);
            }
            pos = end;
        };
        auto it = referenceRe().globalMatch(out.text);
        while (it.hasNext()) {
            const auto m = it.next();
            const auto ref = decodeReference(m.captured(0));
            if (!ref)
                continue;
            // The buffers are reserved only once a real reference turns up, so a round that
            // decodes nothing costs little and leaves out untouched.
            if (!changed) {
                text.reserve(out.text.size());
                from.reserve(size_t(out.text.size()));
                to.reserve(size_t(out.text.size()));
                changed = true;
            }
            const qsizetype start = m.capturedStart();
            copyUpTo(start);
            const qsizetype end = start + ref->first;
            const qsizetype spanStart = out.originalStart(start);
            const qsizetype spanEnd = out.originalEnd(end);
            // One reference can decode to several code units, for example a surrogate pair. Each
            // unit gets the span of the complete reference, so a position inside it never maps
            // into the middle of the original spelling.
            for (QChar c : ref->second) {
                text += c;
                from.push_back(spanStart);
                to.push_back(spanEnd);
            }
            pos = end;
        }
        if (!changed)
            break;
        copyUpTo(out.text.size());
        out.text = std::move(text);
        out.from = std::move(from);
        out.to = std::move(to);
        // Set only after the last copyUpTo of the round, because that lambda uses the flag to
        // choose between plain positions and the older map.
        out.identity = false;
    }
    return out;
}

} // namespace

MergeTokenResolver::SettingsSource MergeTokenResolver::SettingsSource::of(const SettingsService &settings) {
    SettingsSource source;
    // The lambda holds a reference to the settings service, so the service must outlive this
    // source and every resolver that uses it.
    source.get = [&settings](const QString &key) { return settings.get(key); };
    // Only the key names are kept. They decide which settings can be used as tokens; the values
    // are read through get at the time of resolving.
    for (const auto &[key, value] : settings.defaults().items())
        source.defaultKeys.insert(QString::fromStdString(key));
    return source;
}

MergeTokenResolver::MergeTokenResolver(DBHandler &dbHandler, SettingsSource settings, const QString &manuscriptId)
    : m_dbHandler(dbHandler), m_settings(std::move(settings)), m_manuscriptId(manuscriptId) {}

// A null settings pointer is allowed and selects the minimal source instead.
MergeTokenResolver::MergeTokenResolver(DBHandler &dbHandler, const SettingsService *settings,
                                       const QString &manuscriptId)
    : MergeTokenResolver(dbHandler, settings ? SettingsSource::of(*settings) : SettingsSource::minimal(),
                         manuscriptId) {}

const QRegularExpression &MergeTokenResolver::tokenRe() {
    // Group 1 is the body and group 2 the head. Up to three parts may follow the head, and they
    // may contain blanks while the head may not. A part needs at least one character, so
    // "<<anna:>>" is not a token. The Unicode option lets \s match a non-breaking space, which
    // decoded "&nbsp;" leaves around the parts.
    static const QRegularExpression re(
        // Possessive runs: a part's trailing blanks are never worth giving
        // back, and a long run of blanks must not make the scan quadratic.
        QStringLiteral("<<\\s*+(([A-Za-z0-9_]++)(?:\\s*+:\\s*+[A-Za-z0-9_ ]++){0,3})\\s*+>>"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QHash<QString, QString> &MergeTokenResolver::typeFilterMap() {
    // parseEntityToken takes a third part as a type filter only when it is one of these keys, so a
    // new key here also stops being usable as a style name in that place.
    static const QHash<QString, QString> map{{"c", "character"}, {"l", "location"}, {"o", "organisation"},
                                             {"i", "item"}};
    return map;
}

const QHash<QString, int> &MergeTokenResolver::entityTypeOrder() {
    // Kinds without an entry get rank 99 in sortKeyLess and so come after these four.
    static const QHash<QString, int> order{{"character", 1}, {"location", 2}, {"item", 3}, {"organisation", 4}};
    return order;
}

QList<MergeTokenResolver::TokenMatch> MergeTokenResolver::findTokens(const QString &text) {
    QList<TokenMatch> out;
    // The "&" test matters because an escaped token, "&lt;&lt;anna:name&gt;&gt;", contains no
    // literal "<<".
    if (!text.contains(QLatin1String("<<")) && !text.contains(QLatin1Char('&')))
        return out;
    const DecodedText decoded = decodeWithMap(text);
    auto it = tokenRe().globalMatch(decoded.text);
    while (it.hasNext()) {
        const auto m = it.next();
        TokenMatch token;
        // Positions refer to the caller's text, not the decoded one. In
        // "&lt;&lt;anna:name&gt;&gt;" the token spans 0 to 25 and its head 8 to 12.
        token.start = decoded.originalStart(m.capturedStart());
        token.end = decoded.originalEnd(m.capturedEnd());
        token.body = m.captured(1);
        token.head = m.captured(2);
        const qsizetype headStart = decoded.originalStart(m.capturedStart(2));
        const qsizetype headEnd = decoded.originalEnd(m.capturedEnd(2));
        // The head span is set only if the original holds the head literally. A head written as
        // "&#97;nna" decodes to "anna" but fails this comparison, so its span fields keep their
        // defaults.
        if (QStringView(text).mid(headStart, headEnd - headStart) == token.head) {
            token.headStart = headStart;
            token.headEnd = headEnd;
        }
        out.append(token);
    }
    return out;
}

std::pair<QString, QStringList> MergeTokenResolver::resolveText(const QString &text,
                                                                 const MergeTokenContext &context, Output output) {
    m_warnings.clear();
    if (text.isEmpty())
        return {QString(), {}};

    // Turns on the per-call caches in entityView and variablesOf. They start empty, so each call
    // sees the rows as they are now.
    m_inCall = true;
    m_callEntities.reset();
    m_callVariables.reset();
    // A destructor does the reset so that it also happens when a query throws. Otherwise m_inCall
    // would stay set and later lookups would be answered from old rows.
    struct CallEnd {
        MergeTokenResolver *self;
        ~CallEnd() {
            self->m_inCall = false;
            self->m_callEntities.reset();
            self->m_callVariables.reset();
        }
    } callEnd{this};

    const QString nodeId = nodeIdOf(context);
    const DecodedText decoded = decodeWithMap(text);
    // Markup output is assembled from the original text, which keeps its tags and references as
    // written. The other output uses the decoded text, so references around the tokens come out
    // decoded too.
    const QString &source = output == Output::Markup ? text : decoded.text;
    QString result;
    result.reserve(source.size());
    qsizetype copied = 0;
    QHash<QString, std::optional<QString>> values;
    auto it = tokenRe().globalMatch(decoded.text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString body = m.captured(1).toLower().trimmed();
        // Within one call a body always resolves alike (same node, same
        // rows), and its warnings are already in the set.
        auto memo = values.constFind(body);
        if (memo == values.constEnd())
            memo = values.insert(body, resolveToken(body, context, nodeId));
        const std::optional<QString> &value = *memo;
        // `copied` is not advanced here, so an unresolved token stays in the output as written,
        // carried along with the text that follows it.
        if (!value) {
            m_warnings.insert(QStringLiteral("Unresolved merge token: <<%1>>").arg(body));
            continue;
        }
        const qsizetype start =
            output == Output::Markup ? decoded.originalStart(m.capturedStart()) : m.capturedStart();
        const qsizetype end = output == Output::Markup ? decoded.originalEnd(m.capturedEnd()) : m.capturedEnd();
        result += QStringView(source).mid(copied, start - copied);
        // Names and variables are plain text. Without escaping, a "<" or "&" in a value would be
        // read as markup.
        result += output == Output::Markup ? htmlEscape(*value) : *value;
        copied = end;
    }
    result += QStringView(source).mid(copied);
    return {result, warnings()};
}

QStringList MergeTokenResolver::warnings() const {
    // The set has already merged repeats; sorting gives the same order for the same warnings.
    QStringList out(m_warnings.begin(), m_warnings.end());
    std::sort(out.begin(), out.end());
    return out;
}

QString MergeTokenResolver::nodeIdOf(const MergeTokenContext &context) const {
    return context.nodeId.isEmpty() ? context.currentNodeId : context.nodeId;
}

std::optional<QString> MergeTokenResolver::resolveToken(const QString &token, const MergeTokenContext &context,
                                                          const std::optional<QString> &nodeId) {
    const QString body = token.trimmed().toLower();
    // resolveText passes the node it has already chosen; a caller without one passes nothing and
    // it is taken from the context.
    const QString node = nodeId ? *nodeId : nodeIdOf(context);
    if (body.contains(QLatin1Char(':'))) {
        const EntityToken parsed = parseEntityToken(body);
        // A missing entity and a missing field both give nothing, and resolveText words the
        // warning alike for both. A field that exists but is empty counts as resolved, so the
        // token simply disappears.
        const auto entity = findEntityBySelector(parsed.selector, parsed.field, parsed.typeFilter, node);
        if (!entity)
            return std::nullopt;
        const auto value = resolveEntityField(*entity, parsed.field);
        if (!value)
            return std::nullopt;
        return applyStyle(*value, parsed.style);
    }
    return builtinValue(body, context);
}

MergeTokenResolver::EntityToken MergeTokenResolver::parseEntityToken(const QString &body) {
    QStringList elements;
    qsizetype start = 0;
    // Splits at the first three colons only; anything after the third stays together in the fourth
    // element.
    while (elements.size() < 3) {
        const qsizetype colon = body.indexOf(QLatin1Char(':'), start);
        if (colon < 0)
            break;
        elements.append(body.mid(start, colon - start).trimmed());
        start = colon + 1;
    }
    elements.append(body.mid(start).trimmed());

    EntityToken token;
    token.selector = elements.value(0);
    token.field = elements.value(1);
    // "anna:name:c" filters by character, while "anna:name:upper" sets a style because "upper" is
    // no filter key. With four parts the places are fixed, as in "anna:name:c:upper", and an
    // unknown third part gives an empty filter, which means all kinds.
    if (elements.size() == 3) {
        const QString third = elements[2];
        if (typeFilterMap().contains(third))
            token.typeFilter = typeFilterMap().value(third);
        else
            token.style = third;
    } else if (elements.size() >= 4) {
        token.typeFilter = typeFilterMap().value(elements[2]);
        token.style = elements[3];
    }
    return token;
}

bool MergeTokenResolver::isBuiltinTokenName(const QString &name) const {
    // Tests the shape of the name only: chapter_99 counts as built in even when the manuscript has
    // fewer chapters. The comparison is case-sensitive, so names have to be passed in lower case.
    static const QRegularExpression numbered(QStringLiteral("^chapter_[0-9]+(?:_[0-9]+)?$"));
    static const QStringList fixed{"author", "manuscript_title", "chapter_title", "scene_title", "section_title"};
    return fixed.contains(name) || numbered.match(name).hasMatch() || m_settings.defaultKeys.contains(name);
}

std::optional<QString> MergeTokenResolver::builtinValue(const QString &name, const MergeTokenContext &context) {
    if (name == QLatin1String("author"))
        return settingText(name);
    if (name == QLatin1String("manuscript_title")) {
        const ResultSet rows =
            m_dbHandler.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {m_manuscriptId});
        return textOf(rows.scalar());
    }
    if (name == QLatin1String("chapter_title"))
        return context.chapterTitle;
    if (name == QLatin1String("scene_title"))
        return context.sceneTitle;
    if (name == QLatin1String("section_title"))
        return context.sectionTitle;

    static const QRegularExpression chapterRe(QStringLiteral("^chapter_([0-9]+)$"));
    static const QRegularExpression sceneRe(QStringLiteral("^chapter_([0-9]+)_([0-9]+)$"));
    // A number too long for 64 bits makes the conversion fail and the token unresolved. In
    // chapter_2_3 the first number picks the second chapter and the next one its third scene.
    if (const auto m = chapterRe.match(name); m.hasMatch()) {
        bool ok = false;
        const qlonglong n = m.captured(1).toLongLong(&ok);
        return ok ? numberedChapterTitle(n, std::nullopt) : std::nullopt;
    }
    if (const auto m = sceneRe.match(name); m.hasMatch()) {
        bool okN = false, okM = false;
        const qlonglong n = m.captured(1).toLongLong(&okN);
        const qlonglong s = m.captured(2).toLongLong(&okM);
        return okN && okM ? numberedChapterTitle(n, s) : std::nullopt;
    }
    // resolveToken has lower-cased the name by now, so only setting keys that are lower case
    // themselves can match.
    if (m_settings.defaultKeys.contains(name))
        return settingText(name);
    return std::nullopt;
}

// Zero, false, null and empty values all become an empty text, so a known but unset setting
// removes its token instead of leaving it in the prose with a warning.
QString MergeTokenResolver::settingText(const QString &key) const {
    if (!m_settings.get)
        return {};
    const OrderedJson value = m_settings.get(key);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("True") : QString();
    if (value.is_number_integer())
        return value.get<long long>() == 0 ? QString() : QString::fromStdString(value.dump());
    if (value.is_number_unsigned())
        return value.get<unsigned long long>() == 0 ? QString() : QString::fromStdString(value.dump());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == 0.0)
            return {};
        // The shortest form of 2.0 is "2"; the added ".0" keeps it recognisable as a float. Forms
        // with a point or an exponent are left as they are.
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    if (value.is_array()) {
        // A list prints its items' text forms, comma-separated.
        QStringList items;
        for (const auto &item : value)
            items.append(item.is_string() ? QString::fromStdString(item.get<std::string>()) : jsonDumps(item));
        return items.join(QStringLiteral(", "));
    }
    if (value.is_object())
        return value.empty() ? QString() : jsonDumps(value);
    return {};
}

std::optional<QString> MergeTokenResolver::numberedChapterTitle(qlonglong chapter, std::optional<qlonglong> scene) {
    // Numbers count from 1. Without this check chapter 0 would give offset -1, which SQLite treats
    // as 0, and the first chapter would be returned.
    if (chapter < 1 || (scene && *scene < 1))
        return std::nullopt;
    // The number is a place in the ordered list, not a stored position: chapter 3 uses OFFSET 2.
    // Chapters with another anchor or a special type are not counted, so they do not shift the
    // numbering.
    const ResultSet chapters = m_dbHandler.execute(
        QStringLiteral("SELECT id, title, position FROM chapters WHERE manuscript_id = ? "
                       "AND chapter_anchor = 'normal' AND special_type IS NULL ORDER BY position LIMIT 1 OFFSET ?"),
        {m_manuscriptId, chapter - 1});
    if (chapters.empty())
        return std::nullopt;
    const Row &row = chapters.rows().first();
    if (!scene) {
        const QString title = textOf(row.value(1)).trimmed();
        // The fallback prints the stored position, which can differ from the number in the token
        // when other chapters lie in between.
        return title.isEmpty() ? QStringLiteral("Chapter ") + textOf(row.value(2)) : title;
    }
    const ResultSet scenes = m_dbHandler.execute(
        QStringLiteral("SELECT title, position FROM scenes WHERE chapter_id = ? ORDER BY position LIMIT 1 OFFSET ?"),
        {row.value(0), *scene - 1});
    if (scenes.empty())
        return std::nullopt;
    const QString title = textOf(scenes.rows().first().value(0)).trimmed();
    return title.isEmpty() ? QStringLiteral("Scene ") + textOf(scenes.rows().first().value(1)) : title;
}

// Orders by kind, then by name ignoring case, then by id. The id settles equal names, so numbered
// selectors such as character_2 do not depend on the order in which rows were read.
bool MergeTokenResolver::sortKeyLess(const EntityRecord &a, const EntityRecord &b) {
    const int ra = entityTypeOrder().value(a.entityType, 99);
    const int rb = entityTypeOrder().value(b.entityType, 99);
    if (ra != rb)
        return ra < rb;
    const int byName = QString::compare(toLowerFull(a.primaryName), toLowerFull(b.primaryName));
    if (byName != 0)
        return byName < 0;
    return a.id < b.id;
}

// The three normalised lists run parallel to the entity list and share its indices. Each entity
// must add exactly one entry to each of them, even an empty keyword list, or lookups would match
// the wrong entity.
MergeTokenResolver::EntityView MergeTokenResolver::buildView(QList<EntityRecord> list) {
    EntityView view;
    view.list = std::move(list);
    for (const EntityRecord &e : std::as_const(view.list)) {
        view.normName.append(EntityPresence::normalise(e.primaryName));
        view.normKind.append(EntityPresence::normalise(e.entityType));
        QStringList words;
        for (const QString &k : e.keywords)
            words.append(EntityPresence::normalise(k));
        view.normKeywords.append(words);
    }
    return view;
}

MergeTokenResolver::EntityView MergeTokenResolver::readEntityView() {
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT id, entity_type, primary_name, keywords, description, introduction_node_id, "
                       "exit_node_id FROM entities WHERE manuscript_id = ? "
                       "ORDER BY lower(primary_name), lower(entity_type), id"),
        {m_manuscriptId});
    QList<EntityRecord> list;
    for (const Row &row : rows) {
        EntityRecord e;
        e.id = textOf(row.value(0));
        e.manuscriptId = m_manuscriptId;
        e.entityType = textOf(row.value(1));
        e.primaryName = textOf(row.value(2));
        try {
            const OrderedJson words = jsonLoads(textOf(row.value(3)));
            if (words.is_array())
                for (const auto &w : words)
                    if (w.is_string()) {
                        const QString k = QString::fromStdString(w.get<std::string>()).trimmed();
                        // Blank and non-text entries are dropped, so keyword1 to keyword9 count
                        // the remaining ones: for ["", "Red"] keyword1 is "Red".
                        if (!k.isEmpty())
                            e.keywords.append(k);
                    }
        } catch (const LarkspanError &error) {
            ignoreError(error, "an entity whose keyword list is not valid JSON is matched by its names only");
        }
        e.description = textOf(row.value(4));
        e.introductionNodeId = optionalText(row.value(5));
        e.exitNodeId = optionalText(row.value(6));
        list.append(e);
    }
    return buildView(std::move(list));
}

// An installed list wins over the database, and within a resolveText call the rows are read once.
// Outside a call each use reads again into m_scratch, so the returned reference is good only until
// the next one; copy what has to last longer.
const MergeTokenResolver::EntityView &MergeTokenResolver::entityView() {
    if (m_fixed)
        return *m_fixed;
    if (m_inCall) {
        if (!m_callEntities)
            m_callEntities = readEntityView();
        return *m_callEntities;
    }
    m_scratch = readEntityView();
    return *m_scratch;
}

QList<EntityRecord> MergeTokenResolver::allEntities() { return entityView().list; }

void MergeTokenResolver::setFixedEntities(std::optional<QList<EntityRecord>> entities) {
    // An empty list still counts as installed and means there are no entities; only passing
    // nothing returns to the database.
    if (entities)
        m_fixed = buildView(std::move(*entities));
    else
        m_fixed.reset();
}

TextPairs MergeTokenResolver::variablesOf(const QString &entityId) {
    if (m_inCall) {
        // The first lookup in a call fetches the variables of the whole manuscript with one query,
        // so many tokens do not cause a query each.
        if (!m_callVariables) {
            QHash<QString, TextPairs> all;
            const ResultSet rows = m_dbHandler.execute(
                QStringLiteral("SELECT v.entity_id, v.variable_key, v.variable_value FROM entity_variables v "
                               "JOIN entities e ON e.id = v.entity_id WHERE e.manuscript_id = ? "
                               "ORDER BY lower(v.variable_key)"),
                {m_manuscriptId});
            for (const Row &row : rows)
                all[textOf(row.value(0))].append({textOf(row.value(1)), textOf(row.value(2))});
            m_callVariables = std::move(all);
        }
        // Entities without variables have no entry. With database entities that settles the
        // matter; with an installed list the search goes on to the query by id below.
        if (m_callVariables->contains(entityId))
            return m_callVariables->value(entityId);
        // An installed list may hold entities of no manuscript row.
        if (!m_fixed)
            return {};
    }
    TextPairs out;
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT variable_key, variable_value FROM entity_variables WHERE entity_id = ? "
                       "ORDER BY lower(variable_key)"),
        {entityId});
    for (const Row &row : rows)
        out.append({textOf(row.value(0)), textOf(row.value(1))});
    return out;
}

const NodeRangeOrdinals &MergeTokenResolver::ordinals() {
    // An empty result after a failure is stored as well, so the error is reported once and the
    // query is not repeated for each token.
    if (!m_ordinals) {
        try {
            m_ordinals = EntityPresence(m_dbHandler).getNodeRangeOrdinals(m_manuscriptId);
        } catch (const LarkspanError &error) {
            ignoreError(error, "without the entities' node ranges every entity counts as present everywhere");
            m_ordinals = NodeRangeOrdinals();
        }
    }
    return *m_ordinals;
}

// Picks one entity for a selector. A numbered selector is answered directly; otherwise matches are
// collected by name, keyword or kind, narrowed to those active at the node, and the first in sort
// order is used.
std::optional<EntityRecord> MergeTokenResolver::findEntityBySelector(const QString &entityKeyword,
                                                                         const QString &fieldToken,
                                                                         const QString &typeFilter,
                                                                         const QString &nodeId) {
    const QString selector = entityKeyword.trimmed().toLower();
    const QString wanted = EntityPresence::normalise(selector);
    if (wanted.isEmpty())
        return std::nullopt;
    const EntityView &view = entityView();
    const QString filterKind = EntityPresence::normalise(typeFilter);

    // Holds indices into the view, not records, so the normalised lists can be consulted for the
    // same entity.
    QList<int> pool;
    for (int i = 0; i < view.list.size(); ++i)
        if (filterKind.isEmpty() || view.normKind[i] == filterKind)
            pool.append(i);
    auto bySortKey = [&](int a, int b) { return sortKeyLess(view.list[a], view.list[b]); };

    static const QRegularExpression indexedRe(QStringLiteral("^(character|location|item|organisation)_([0-9]+)$"));
    // With characters Bea, Anna and Carl, character_2 is Bea, second by name. A number out of
    // range ends the search without trying names or keywords, and the node's active ranges play no
    // part. A type filter for another kind empties ofKind, so nothing is found.
    if (const auto m = indexedRe.match(selector); m.hasMatch()) {
        const QString kind = m.captured(1);
        QList<int> ofKind;
        for (int i : std::as_const(pool))
            if (view.list[i].entityType == kind)
                ofKind.append(i);
        std::stable_sort(ofKind.begin(), ofKind.end(), bySortKey);
        bool ok = false;
        const qlonglong n = m.captured(2).toLongLong(&ok);
        if (!ok || n < 1 || n > ofKind.size())
            return std::nullopt;
        return view.list[ofKind[n - 1]];
    }

    // Each weaker kind of match is tried only when the stronger one found nothing. An entity named
    // "rose" therefore hides another that merely has "rose" as a keyword.
    QList<int> candidates;
    QString reason;
    for (int i : std::as_const(pool))
        if (view.normName[i] == wanted)
            candidates.append(i);
    reason = QStringLiteral("primary-name");
    if (candidates.isEmpty()) {
        for (int i : std::as_const(pool))
            if (view.normKeywords[i].contains(wanted))
                candidates.append(i);
        reason = QStringLiteral("keyword");
    }
    if (candidates.isEmpty()) {
        for (int i : std::as_const(pool))
            if (view.normKind[i] == wanted)
                candidates.append(i);
        reason = QStringLiteral("type");
    }
    if (candidates.isEmpty())
        return std::nullopt;

    // The call to ordinals() must come first, because it fills the m_ordinals that is dereferenced
    // below.
    if (!nodeId.isEmpty() && !ordinals().isEmpty()) {
        QList<int> active;
        for (int i : std::as_const(candidates))
            if (EntityPresence::entityActiveAt(view.list[i], nodeId, *m_ordinals))
                active.append(i);
        // If no candidate is active at the node, all of them stay, so a token in a passage outside
        // the entity's range still resolves. Weaker matches are not reconsidered either.
        if (!active.isEmpty())
            candidates = active;
    }
    std::stable_sort(candidates.begin(), candidates.end(), bySortKey);
    const EntityRecord &chosen = view.list[candidates.first()];
    if (candidates.size() > 1) {
        QList<int> sameKind;
        // Counts over the entire view and not the filtered pool, because the suggested token
        // carries no filter and its number has to agree with the numbering of the indexed
        // selector.
        for (int i = 0; i < view.list.size(); ++i)
            if (view.list[i].entityType == chosen.entityType)
                sameKind.append(i);
        std::stable_sort(sameKind.begin(), sameKind.end(), bySortKey);
        const qsizetype place = sameKind.indexOf(candidates.first()) + 1;
        // All values go into a single arg call. With chained calls, a "%2" inside an entity name
        // would be taken for a placeholder by the next one.
        m_warnings.insert(QStringLiteral("Ambiguous merge token: <<%1:%2>> matched %3 entities by %4; using '%5'. "
                                         "Prefer <<%6_%7:%2>> for clarity.")
                              .arg(entityKeyword, fieldToken, QString::number(candidates.size()), reason,
                                   chosen.primaryName.isEmpty() ? chosen.id : chosen.primaryName,
                                   EntityPresence::normalise(chosen.entityType), QString::number(place)));
    }
    return chosen;
}

std::optional<QString> MergeTokenResolver::resolveEntityField(const EntityRecord &entity, const QString &field) {
    const QString norm = EntityPresence::normalise(field);
    if (norm.isEmpty())
        return std::nullopt;
    // Checked before the variables, so a variable stored under such a name cannot be reached. Only
    // one digit from 1 to 9 matches; keyword10 falls through to the variables.
    static const QRegularExpression keywordRe(QStringLiteral("^keyword([1-9])$"));
    if (const auto m = keywordRe.match(norm); m.hasMatch()) {
        const int place = m.captured(1).toInt();
        if (place > entity.keywords.size())
            return std::nullopt;
        const QString keyword = entity.keywords[place - 1].trimmed();
        return keyword.isEmpty() ? std::nullopt : std::optional<QString>(keyword);
    }
    const TextPairs variables = variablesOf(entity.id);
    auto lookup = [&](const QString &key) -> std::optional<QString> {
        const QString folded = asciiLower(key);
        for (const auto &[k, v] : variables)
            if (asciiLower(k) == folded)
                return v;
        return std::nullopt;
    };
    if (auto value = lookup(field))
        return value;
    // Lets a token write hair_colour for a variable stored as "hair colour". The exact spelling
    // was tried first and wins if both exist.
    if (field.contains(QLatin1Char('_'))) {
        if (auto value = lookup(QString(field).replace(QLatin1Char('_'), QLatin1Char(' '))))
            return value;
    }
    // Comes last, so a variable called "name" overrides the entity's primary name.
    if (norm == QLatin1String("name") || norm == QLatin1String("primaryname"))
        return entity.primaryName;
    return std::nullopt;
}

QString MergeTokenResolver::applyStyle(const QString &value, const QString &style) {
    if (value.isEmpty())
        return value;
    const QString s = style.trimmed().toLower();
    if (s == QLatin1String("proper")) {
        // Splitting at single blanks and joining again preserves runs of blanks. "the lord OF the
        // rings" becomes "The Lord of the Rings": the first word is always capitalised, later
        // minor words are lowered.
        QStringList words = value.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString lower = toLowerFull(words[i]);
            if (i == 0 || !titleMinorWords().contains(lower))
                words[i] = capitaliseWord(words[i]);
            else
                words[i] = lower;
        }
        return words.join(QLatin1Char(' '));
    }
    // Works on the whole value, not on each word: "anna BELL" becomes "Anna bell".
    if (s == QLatin1String("capitalised"))
        return capitaliseWord(value);
    if (s == QLatin1String("lower"))
        return toLowerFull(value);
    if (s == QLatin1String("upper"))
        return toUpperFull(value);
    // An empty or unknown style leaves the value unchanged and adds no warning.
    return value;
}

} // namespace larkspan

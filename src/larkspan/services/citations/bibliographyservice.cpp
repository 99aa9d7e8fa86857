/*
 * Keeps the sources of a manuscript as CSL-JSON text in the bibliography_entries table and gives
 * them back as parsed entries. Writes run inside a transaction of the database handler; reads go
 * through entryFromRow, which depends on the column order in ENTRY_COLUMNS. makeCitationKey does
 * not touch the table: it derives a key from the item's own fields and checks it only against the
 * set it is given, so storing the item under that key is a separate call of upsertEntry.
 */
#include "services/citations/bibliographyservice.h"

#include "database/dbhandler.h"
#include "services/citations/citationformatter.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

// The order is binding: entryFromRow reads the columns by position, 0 to 6, and the INSERT in
// upsertEntry binds seven values in the same order. A change here has to be made in both places as
// well.
const QString ENTRY_COLUMNS =
    QStringLiteral("id, manuscript_id, citation_key, csl_json, source, created_at, updated_at");

QString text(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

BibliographyEntry entryFromRow(const Row &row) {
    BibliographyEntry e;
    e.id = text(row.value(0));
    e.manuscriptId = text(row.value(1));
    e.citationKey = text(row.value(2));
    const QString json = text(row.value(3));
    // Empty text is not valid JSON, so a NULL or empty column must not reach the parser.
    e.csl = json.isEmpty() ? OrderedJson::object() : jsonLoads(json);
    e.source = text(row.value(4));
    e.createdAt = text(row.value(5));
    e.updatedAt = text(row.value(6));
    return e;
}

// Lower case, then only a-z and 0-9 survive; nothing is transliterated.
QString slug(const QString &value) {
    // "O'Brien" gives "obrien" and "Müller" gives "mller". A text with none of these characters
    // gives an empty slug.
    QString out;
    for (QChar c : toLowerFull(value))
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

// The pointer leads into the object passed in, so it holds only while that object lives unchanged.
// Null stands for a missing name and for a value that is not an object.
const OrderedJson *member(const OrderedJson &object, const char *name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool nonEmptyList(const OrderedJson *value) { return value && value->is_array() && !value->empty(); }

// The first author Smith and the date-parts [[2020, 5]] give "smith2020". Editors are used only
// when the author list is missing or empty. Either half may be empty, so an item without names can
// still give "2020".
QString authorYearCandidate(const OrderedJson &csl) {
    const OrderedJson *names = member(csl, "author");
    if (!nonEmptyList(names))
        names = member(csl, "editor");
    QString family;
    if (nonEmptyList(names) && (*names)[0].is_object()) {
        const OrderedJson &first = (*names)[0];
        const OrderedJson *f = member(first, "family");
        // A family that is present but empty also falls through to the literal, which CSL uses for
        // names that are not split, such as those of institutions.
        if (f && !cslValueText(*f).isEmpty()) {
            family = cslValueText(*f);
        } else if (const OrderedJson *lit = member(first, "literal")) {
            family = cslValueText(*lit);
        }
    }
    QString year;
    const OrderedJson *issued = member(csl, "issued");
    if (issued && issued->is_object()) {
        const OrderedJson *parts = member(*issued, "date-parts");
        if (nonEmptyList(parts) && (*parts)[0].is_array() && !(*parts)[0].empty())
            year = cslValueText((*parts)[0][0]);
    }
    return slug(family) + year;
}

} // namespace

BibliographyService::BibliographyService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

QString BibliographyService::upsertEntry(const QString &manuscriptId, const QString &citationKey,
                                          const OrderedJson &csl, const QString &source) {
    const QString key = stripSpace(citationKey);
    if (key.isEmpty())
        throw InvalidValue(QStringLiteral("Citation key cannot be empty"));
    // Done before the transaction opens, so an item that cannot be written as JSON fails without
    // touching the database.
    const QString json = jsonDumps(csl);
    // The look-up and the write it leads to share one transaction, since the row found decides
    // between UPDATE and INSERT.
    return m_dbHandler.transaction([&] {
        // Taken once, so a new row starts with equal created_at and updated_at.
        const QString now = isoNowLocalMicros();
        const QVariant existing =
            m_dbHandler
                .execute(QStringLiteral("SELECT id FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?"),
                         {manuscriptId, key})
                .scalar();
        if (existing.isValid() && !existing.isNull()) {
            m_dbHandler.execute(QStringLiteral("UPDATE bibliography_entries SET csl_json = ?, source = ?, updated_at = ? "
                                               "WHERE id = ?"),
                                {json, source, now, existing});
            return existing.toString();
        }
        const QString id = newUuid();
        m_dbHandler.execute(QStringLiteral("INSERT INTO bibliography_entries (%1) VALUES (?, ?, ?, ?, ?, ?, ?)")
                                .arg(ENTRY_COLUMNS),
                            {id, manuscriptId, key, json, source, now, now});
        return id;
    });
}

// The key is used as given. upsertEntry stores " smith " as "smith", so a caller has to look for
// the trimmed form; the same goes for deleteEntry.
std::optional<BibliographyEntry> BibliographyService::getEntry(const QString &manuscriptId,
                                                                const QString &citationKey) {
    ResultSet rs = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?").arg(ENTRY_COLUMNS),
        {manuscriptId, citationKey});
    if (auto row = rs.fetchOne())
        return entryFromRow(*row);
    return std::nullopt;
}

QList<BibliographyEntry> BibliographyService::listEntries(const QString &manuscriptId) {
    QList<BibliographyEntry> out;
    // The second sort term settles keys that differ only in case: Smith and smith tie under
    // NOCASE, and without it their order would not be fixed.
    const ResultSet rs = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM bibliography_entries WHERE manuscript_id = ? "
                       "ORDER BY citation_key COLLATE NOCASE ASC, citation_key ASC")
            .arg(ENTRY_COLUMNS),
        {manuscriptId});
    for (const Row &row : rs)
        out.append(entryFromRow(row));
    return out;
}

// A key that is not there is no error; the result is then false.
bool BibliographyService::deleteEntry(const QString &manuscriptId, const QString &citationKey) {
    return m_dbHandler.transaction([&] {
        return m_dbHandler
                   .execute(QStringLiteral("DELETE FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?"),
                            {manuscriptId, citationKey})
                   .changedRows() > 0;
    });
}

EntriesByKey BibliographyService::entriesByKey(const QString &manuscriptId) {
    // Starting from an object makes a manuscript without entries give {} instead of null.
    EntriesByKey map = OrderedJson::object();
    for (const BibliographyEntry &e : listEntries(manuscriptId))
        map[e.citationKey.toStdString()] = e.csl;
    return map;
}

// Each source is tried only when the one before gave an empty text. The comparison with the
// existing keys is exact, so "Smith2020" in the set does not block "smith2020".
QString makeCitationKey(const OrderedJson &csl, const QSet<QString> &existing) {
    QString candidate;
    if (const OrderedJson *id = member(csl, "id"))
        candidate = slug(cslValueText(*id));
    if (candidate.isEmpty())
        candidate = authorYearCandidate(csl);
    if (candidate.isEmpty()) {
        if (const OrderedJson *title = member(csl, "title"))
            candidate = slug(cslValueText(*title));
    }
    if (candidate.isEmpty())
        candidate = QStringLiteral("ref");
    if (!existing.contains(candidate))
        return candidate;
    // With "smith2020" and "smith2020a" taken, the result is "smith2020b".
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const QString next = candidate + QLatin1Char(letter);
        if (!existing.contains(next))
            return next;
    }
    // Reached when all 26 letters are taken. The set is finite, so some number is free and the
    // loop ends.
    for (qint64 n = 2;; ++n) {
        const QString next = candidate + QString::number(n);
        if (!existing.contains(next))
            return next;
    }
}

} // namespace larkspan

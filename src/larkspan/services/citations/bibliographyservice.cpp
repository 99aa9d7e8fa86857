#include "services/citations/bibliographyservice.h"

#include "database/dbhandler.h"
#include "services/citations/citationformatter.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

const QString ENTRY_COLUMNS =
    QStringLiteral("id, manuscript_id, citation_key, csl_json, source, created_at, updated_at");

QString text(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

BibliographyEntry entryFromRow(const Row &row) {
    BibliographyEntry e;
    e.id = text(row.value(0));
    e.manuscript_id = text(row.value(1));
    e.citation_key = text(row.value(2));
    const QString json = text(row.value(3));
    e.csl = json.isEmpty() ? ordered_json::object() : jsonLoads(json);
    e.source = text(row.value(4));
    e.created_at = text(row.value(5));
    e.updated_at = text(row.value(6));
    return e;
}

// Lower case, then only a-z and 0-9 survive; nothing is transliterated.
QString slug(const QString &value) {
    QString out;
    for (QChar c : toLowerFull(value))
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out += c;
    return out;
}

const ordered_json *member(const ordered_json &object, const char *name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool nonEmptyList(const ordered_json *value) { return value && value->is_array() && !value->empty(); }

QString authorYearCandidate(const ordered_json &csl) {
    const ordered_json *names = member(csl, "author");
    if (!nonEmptyList(names))
        names = member(csl, "editor");
    QString family;
    if (nonEmptyList(names) && (*names)[0].is_object()) {
        const ordered_json &first = (*names)[0];
        const ordered_json *f = member(first, "family");
        if (f && !cslValueText(*f).isEmpty()) {
            family = cslValueText(*f);
        } else if (const ordered_json *lit = member(first, "literal")) {
            family = cslValueText(*lit);
        }
    }
    QString year;
    const ordered_json *issued = member(csl, "issued");
    if (issued && issued->is_object()) {
        const ordered_json *parts = member(*issued, "date-parts");
        if (nonEmptyList(parts) && (*parts)[0].is_array() && !(*parts)[0].empty())
            year = cslValueText((*parts)[0][0]);
    }
    return slug(family) + year;
}

} // namespace

BibliographyService::BibliographyService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

QString BibliographyService::upsert_entry(const QString &manuscript_id, const QString &citation_key,
                                          const ordered_json &csl, const QString &source) {
    const QString key = stripSpace(citation_key);
    if (key.isEmpty())
        throw ValueError(QStringLiteral("Citation key cannot be empty"));
    const QString json = jsonDumps(csl);
    return m_dbHandler.transaction([&] {
        const QString now = isoLocalMicros(Clock::now());
        const QVariant existing =
            m_dbHandler
                .execute(QStringLiteral("SELECT id FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?"),
                         {manuscript_id, key})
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
                            {id, manuscript_id, key, json, source, now, now});
        return id;
    });
}

std::optional<BibliographyEntry> BibliographyService::get_entry(const QString &manuscript_id,
                                                                const QString &citation_key) {
    ResultSet rs = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?").arg(ENTRY_COLUMNS),
        {manuscript_id, citation_key});
    if (auto row = rs.fetchone())
        return entryFromRow(*row);
    return std::nullopt;
}

QList<BibliographyEntry> BibliographyService::list_entries(const QString &manuscript_id) {
    QList<BibliographyEntry> out;
    const ResultSet rs = m_dbHandler.execute(
        QStringLiteral("SELECT %1 FROM bibliography_entries WHERE manuscript_id = ? "
                       "ORDER BY citation_key COLLATE NOCASE ASC, citation_key ASC")
            .arg(ENTRY_COLUMNS),
        {manuscript_id});
    for (const Row &row : rs)
        out.append(entryFromRow(row));
    return out;
}

bool BibliographyService::delete_entry(const QString &manuscript_id, const QString &citation_key) {
    return m_dbHandler.transaction([&] {
        return m_dbHandler
                   .execute(QStringLiteral("DELETE FROM bibliography_entries WHERE manuscript_id = ? AND citation_key = ?"),
                            {manuscript_id, citation_key})
                   .rowcount() > 0;
    });
}

EntriesByKey BibliographyService::entries_by_key(const QString &manuscript_id) {
    EntriesByKey map = ordered_json::object();
    for (const BibliographyEntry &e : list_entries(manuscript_id))
        map[e.citation_key.toStdString()] = e.csl;
    return map;
}

QString make_citation_key(const ordered_json &csl, const QSet<QString> &existing) {
    QString candidate;
    if (const ordered_json *id = member(csl, "id"))
        candidate = slug(cslValueText(*id));
    if (candidate.isEmpty())
        candidate = authorYearCandidate(csl);
    if (candidate.isEmpty()) {
        if (const ordered_json *title = member(csl, "title"))
            candidate = slug(cslValueText(*title));
    }
    if (candidate.isEmpty())
        candidate = QStringLiteral("ref");
    if (!existing.contains(candidate))
        return candidate;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const QString next = candidate + QLatin1Char(letter);
        if (!existing.contains(next))
            return next;
    }
    for (qint64 n = 2;; ++n) {
        const QString next = candidate + QString::number(n);
        if (!existing.contains(next))
            return next;
    }
}

} // namespace larkspan

/*
 * Replaces citation tokens such as [[cite: key | p. 12]] in text with rendered citations and
 * builds the matching reference list. A token is found by the regular expression, split into a
 * ParsedCitation and rendered by a CSL session or, failing that, by the built-in formatter.
 * CitationProcessor records the keys it renders, so all text must be processed before
 * reference_entries is called. CSL sessions live in a cache shared by all callers, guarded by a
 * mutex and tied to one particular entries map.
 */
#include "export/citationprocessor.h"

#include "database/dbhandler.h"
#include "services/citations/citationformatter.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/store/settingsservice.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <deque>

namespace larkspan {

namespace {

const QString CITE = QStringLiteral("cite");
const QString CITE_IN = QStringLiteral("cite-in");
const QString CITE_SEC = QStringLiteral("cite-sec");
const QString CITE_NAME = QStringLiteral("cite-name");

// Empty parts are kept because cite-sec reads them by position: "a||b" gives "a", "" and "b". An
// empty tail must give no parts at all, whereas split would return one empty string.
QStringList strippedParts(const QString &tail) {
    QStringList parts;
    if (tail.isEmpty())
        return parts;
    for (const QString &part : tail.split(QLatin1Char('|')))
        parts.append(stripSpace(part));
    return parts;
}

// Flags may come in any order. The first unrecognised part becomes the locator and later ones are
// dropped, while the last valid name format wins. "p. 12|ETAL|p. 30" gives the locator "p. 12" and
// forces et al. The locator keeps its original case.
void readFlags(const QStringList &parts, bool bareFormats, ParsedCitation &out) {
    for (const QString &raw : parts) {
        const QString part = stripSpace(raw);
        if (part.isEmpty())
            continue;
        const QString lower = toLowerFull(part);
        if (lower == QLatin1String("etal")) {
            out.force_etal = true;
        } else if (lower.startsWith(QLatin1String("fmt:"))) {
            // An unknown format after "fmt:" is swallowed here, so it does not end up as the
            // locator.
            const QString format = stripSpace(lower.mid(4));
            if (VALID_NAME_FORMATS().contains(format))
                out.name_format = format;
        } else if (bareFormats && VALID_NAME_FORMATS().contains(lower)) {
            out.name_format = lower;
        } else if (!out.locator) {
            out.locator = part;
        }
    }
}

// A missing key, a null entry and a map that is no JSON object all count as unknown. The pointer
// refers into `entries` and must not outlive it.
const ordered_json *entryFor(const EntriesByKey &entries, const QString &key) {
    if (!entries.is_object())
        return nullptr;
    const auto it = entries.find(key.toStdString());
    if (it == entries.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString builtinStyleFor(const QString &style) { return VALID_STYLES().contains(style) ? style : CHICAGO; }

// Gives nothing as soon as a needed entry is unknown. A secondary citation needs two entries, the
// original work and the one actually read.
std::optional<QString> renderBuiltin(const ParsedCitation &p, const EntriesByKey &entries, const QString &style) {
    if (p.kind == CITE_SEC) {
        const ordered_json *original = p.keys.isEmpty() ? nullptr : entryFor(entries, p.keys.first());
        const ordered_json *read = p.secondary_key ? entryFor(entries, *p.secondary_key) : nullptr;
        if (!original || !read)
            return std::nullopt;
        return format_secondary(*original, *read, style, p.locator);
    }
    if (p.kind == CITE_NAME) {
        const ordered_json *item = p.keys.isEmpty() ? nullptr : entryFor(entries, p.keys.first());
        if (!item)
            return std::nullopt;
        return format_authorname(*item, style, p.name_format.value_or(QStringLiteral("last")), p.force_etal);
    }
    if (p.keys.isEmpty())
        return std::nullopt;
    QList<CslItem> items;
    for (const QString &key : p.keys) {
        const ordered_json *item = entryFor(entries, key);
        if (!item)
            return std::nullopt;
        items.append(*item);
    }
    // Locator, narrative form, name format and et al. apply to a single key only; with several
    // keys the formatter gets just the entries and the style.
    if (items.size() == 1)
        return format_intext(items.first(), style, p.locator, p.kind == CITE_IN,
                             p.name_format.value_or(QStringLiteral("last")), p.force_etal);
    return format_intext_multi(items, style);
}

QString warningFor(const ParsedCitation &p, const EntriesByKey &entries) {
    QStringList missing;
    for (const QString &key : p.keys)
        if (!entryFor(entries, key))
            missing.append(key);
    if (p.kind == CITE_SEC && p.secondary_key && !entryFor(entries, *p.secondary_key))
        missing.append(*p.secondary_key);
    // The "?" stands for a token that failed without an unknown key, such as "[[cite: ;]]", which
    // has no key at all.
    return QStringLiteral("Unknown citation key: ") +
           (missing.isEmpty() ? QStringLiteral("?") : missing.join(QStringLiteral(", ")));
}

} // namespace

// Group 1 is the kind, group 2 the key part and group 3 the optional text after the first "|". "[[
// Cite : smith | p. 12 ]]" gives "Cite", "smith" and "p. 12". The captures are lazy so that the
// blanks before "|" or "]]" stay outside them, and neither may contain "]".
const QRegularExpression &CITATION_TOKEN_RE() {
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("\\[\\[\\s*(cite-in|cite-sec|cite-name|cite)\\s*:\\s*([^\\]|]+?)\\s*(?:\\|\\s*([^\\]]*?)\\s*)?\\]\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

ParsedCitation parse_citation_token(const QRegularExpressionMatch &match) {
    ParsedCitation out;
    out.kind = toLowerFull(match.captured(1));
    const QString head = stripSpace(match.captured(2));
    const QString tail = match.hasCaptured(3) ? stripSpace(match.captured(3)) : QString();
    // The parts have fixed places here: "[[cite-sec: freud | jones | p. 5]]" gives the key freud,
    // the secondary key jones and the locator "p. 5". The head is not split at ";".
    if (out.kind == CITE_SEC) {
        const QStringList parts = strippedParts(tail);
        if (!parts.isEmpty() && !parts[0].isEmpty())
            out.secondary_key = parts[0];
        if (parts.size() > 1 && !parts[1].isEmpty())
            out.locator = parts[1];
        if (!head.isEmpty())
            out.keys.append(head);
        return out;
    }
    if (out.kind == CITE_NAME) {
        if (!head.isEmpty())
            out.keys.append(head);
        readFlags(strippedParts(tail), true, out);
        // readFlags stores any unrecognised part as a locator, but an author name alone carries
        // none.
        out.locator.reset();
        if (!out.name_format)
            out.name_format = QStringLiteral("last");
        return out;
    }
    // Only cite and cite-in take several keys; empty pieces are skipped, so "a; ;b" gives a and b.
    for (const QString &piece : head.split(QLatin1Char(';'))) {
        const QString key = stripSpace(piece);
        if (!key.isEmpty())
            out.keys.append(key);
    }
    // Bare name formats are off here, so a word that cite-name would read as a format is taken as
    // the locator unless it follows "fmt:".
    readFlags(strippedParts(tail), false, out);
    return out;
}

// A secondary citation lists the work that was read, not the original: for freud cited in jones,
// only jones goes into the references.
QStringList reference_keys_for(const ParsedCitation &parsed) {
    if (parsed.kind == CITE_SEC)
        return parsed.secondary_key ? QStringList{*parsed.secondary_key} : QStringList{};
    return parsed.keys;
}

// The plain search for "[[" spares most text the regular expression.
bool has_citation_tokens(const QString &text) {
    return !text.isEmpty() && text.contains(QLatin1String("[[")) && CITATION_TOKEN_RE().match(text).hasMatch();
}

namespace {

// Sessions filed under (style file, the map object they were built from); a
// session is only reused for that very map while it exists.
struct CachedSession {
    QString stylePath;
    // Held weakly so that the cache does not keep a bibliography alive.
    std::weak_ptr<const EntriesByKey> entries;
    // Compared for identity only, never dereferenced. An address can be handed out again after its
    // map is freed, so a hit also needs `entries` to be unexpired.
    const EntriesByKey *entriesAddress = nullptr;
    std::shared_ptr<CiteprocSession> session;
};

constexpr size_t SESSION_CACHE_SIZE = 8;

QMutex &sessionCacheLock() {
    static QMutex lock;
    return lock;
}

std::deque<CachedSession> &sessionCache() {
    static std::deque<CachedSession> cache;
    return cache;
}

} // namespace

// Returns null whenever no session can be had: not a CSL style, no processor, no entries map, a
// style that is not bundled, or an engine that throws. Callers then use the built-in formatter.
std::shared_ptr<CiteprocSession> cslSessionFor(const QString &style,
                                               const std::shared_ptr<const EntriesByKey> &entries_by_key) {
    if (!is_csl_style(style) || !CITEPROC_AVAILABLE || !entries_by_key)
        return nullptr;
    const std::optional<QString> path = bundled_style_path(style.mid(4));
    if (!path)
        return nullptr;
    {
        // The lock ends with this block. QMutex is not recursive, so holding it on to the second
        // locker below would deadlock, and building a session would block other threads.
        QMutexLocker locker(&sessionCacheLock());
        for (const CachedSession &cached : sessionCache())
            if (cached.stylePath == *path && cached.entriesAddress == entries_by_key.get() && !cached.entries.expired())
                return cached.session;
    }
    const CiteprocEngine &engine = citeproc_engine();
    if (!engine)
        return nullptr;
    // The processor sees every entry under its citation key.
    QList<ordered_json> items;
    if (entries_by_key->is_object()) {
        for (auto it = entries_by_key->begin(); it != entries_by_key->end(); ++it) {
            // A copy, so the shared map stays untouched. An entry that is no object becomes one
            // with nothing but an id.
            ordered_json item = it->is_object() ? *it : ordered_json::object();
            // Overwrites any id the entry brought along, because cite() is later called with the
            // map's keys.
            item["id"] = it.key();
            items.append(std::move(item));
        }
    }
    std::shared_ptr<CiteprocSession> session;
    try {
        session = engine(*path, style_locale(*path), items);
    } catch (const std::exception &) {
        return nullptr;
    }
    if (!session)
        return nullptr;
    QMutexLocker locker(&sessionCacheLock());
    auto &cache = sessionCache();
    cache.push_back({*path, entries_by_key, entries_by_key.get(), session});
    // The oldest session goes first, however recently it was used; the ninth one pushes out the
    // first. A caller still holding an evicted session keeps it alive through its shared pointer.
    while (cache.size() > SESSION_CACHE_SIZE)
        cache.pop_front();
    return session;
}

void clear_citeproc_sessions() {
    QMutexLocker locker(&sessionCacheLock());
    sessionCache().clear();
}

// Every key is checked before either renderer runs, so one unknown key leaves the whole token
// unresolved. Nothing returned means the caller must decide what to show instead.
std::optional<QString> render_citation_text(const ParsedCitation &parsed,
                                            const std::shared_ptr<const EntriesByKey> &entries_by_key,
                                            const QString &requestedStyle) {
    // Static because `entries` is a reference and needs an object that outlives the statement.
    static const EntriesByKey noEntries = ordered_json::object();
    const EntriesByKey &entries = entries_by_key ? *entries_by_key : noEntries;
    const QString style = normalize_style_id(requestedStyle);
    for (const QString &key : parsed.keys)
        if (!entryFor(entries, key))
            return std::nullopt;
    if (parsed.secondary_key && !entryFor(entries, *parsed.secondary_key))
        return std::nullopt;

    QString builtin;
    if (is_csl_style(style)) {
        if (auto session = cslSessionFor(style, entries_by_key); session && !parsed.keys.isEmpty()) {
            // The name format and the et al. flag are not handed to the session; they take effect
            // only in the built-in formatter.
            QString text;
            if (parsed.kind == CITE_SEC)
                text = session->cite(parsed.keys, parsed.locator, std::nullopt, std::nullopt,
                                     QStringLiteral("secondary"), parsed.secondary_key);
            else if (parsed.kind == CITE_IN)
                text = session->cite(parsed.keys, parsed.locator, std::nullopt, std::nullopt, QStringLiteral("narrative"));
            else if (parsed.kind == CITE_NAME)
                text = session->cite(parsed.keys, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("author-only"));
            else
                text = session->cite(parsed.keys, parsed.locator);
            // An empty result is not accepted as a citation; the token then falls through to the
            // built-in Chicago form.
            if (!text.isEmpty())
                return text;
        }
        builtin = CHICAGO;
    } else {
        builtin = builtinStyleFor(style);
    }
    return renderBuiltin(parsed, entries, builtin);
}

// Copies the map, so with a CSL style each call builds a new session instead of finding a cached
// one. For many tokens, share one map and call the other overload.
std::optional<QString> render_citation_text(const ParsedCitation &parsed, const EntriesByKey &entries_by_key,
                                            const QString &style) {
    return render_citation_text(parsed, std::make_shared<const EntriesByKey>(entries_by_key), style);
}

QString render_citation_chips(const QString &html_content, const EntriesByKey &entries_by_key, const QString &style,
                              const QString &span_style) {
    if (html_content.isEmpty() || !has_citation_tokens(html_content))
        return html_content;
    QString effective = normalize_style_id(style);
    if (!is_csl_style(effective) && !VALID_STYLES().contains(effective))
        effective = CHICAGO;
    // One shared copy for the whole text lets all its tokens use the same cached session.
    const auto entries = std::make_shared<const EntriesByKey>(entries_by_key);
    QString out;
    qsizetype last = 0;
    auto it = CITATION_TOKEN_RE().globalMatch(html_content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html_content).mid(last, m.capturedStart() - last);
        const std::optional<QString> rendered = render_citation_text(parse_citation_token(m), entries, effective);
        // An unresolved token is shown as its own text inside the span, so the reader still sees
        // which citation it was.
        out += QStringLiteral("<span style=\"") + span_style + QStringLiteral("\">") +
               html_escape(rendered.value_or(m.captured(0)), true) + QStringLiteral("</span>");
        last = m.capturedEnd();
    }
    out += QStringView(html_content).mid(last);
    return out;
}

CitationProcessor::CitationProcessor(DBHandler &dbHandler, const QString &manuscriptId, const QString &style)
    : m_dbHandler(dbHandler), m_manuscriptId(manuscriptId) {
    const QString normalized = normalize_style_id(style);
    // The style is settled once here; an id that is neither CSL nor built in becomes Chicago.
    m_style = (is_csl_style(normalized) || VALID_STYLES().contains(normalized)) ? normalized : CHICAGO;
    EntriesByKey entries = ordered_json::object();
    try {
        entries = BibliographyService(m_dbHandler).entries_by_key(manuscriptId);
    } catch (const std::exception &) {
        // Without a readable bibliography the processor has no entries and
        // exporters leave the tokens alone.
        entries = ordered_json::object();
    }
    // The entries are a snapshot: later changes to the bibliography are not seen. Keeping this one
    // map object is also what lets reference_entries find the cached session that rendered the
    // citations.
    m_entries = std::make_shared<const EntriesByKey>(std::move(entries));
}

bool CitationProcessor::has_entries() const { return m_entries->is_object() && !m_entries->empty(); }

QString CitationProcessor::process_html(const QString &text) { return process(text, true); }
QString CitationProcessor::process_plain(const QString &text) { return process(text, false); }

// Copies the text between tokens unchanged and replaces each token that resolves. In "See [[cite:
// a]]." the token spans 4 to 15, so "See " is copied first, then the citation, then the "." from
// 15 on.
QString CitationProcessor::process(const QString &text, bool escape) {
    if (text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("[[")))
        return text;
    QString out;
    qsizetype last = 0;
    auto it = CITATION_TOKEN_RE().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        // Moved on before rendering, because the branch for unresolved tokens leaves the loop body
        // early and would otherwise have its token copied twice.
        last = m.capturedEnd();
        const ParsedCitation parsed = parse_citation_token(m);
        const std::optional<QString> rendered = render_citation_text(parsed, m_entries, m_style);
        if (!rendered) {
            // An unresolved token stays in the text as written, and its keys are not recorded for
            // the reference list.
            m_warnings.insert(warningFor(parsed, *m_entries));
            out += m.captured(0);
            continue;
        }
        for (const QString &key : reference_keys_for(parsed)) {
            // The set answers whether a key was seen; the list keeps the order of first citation.
            if (!m_usedKeySet.contains(key)) {
                m_usedKeySet.insert(key);
                m_usedKeys.append(key);
            }
        }
        // Only the rendered citation is escaped; the surrounding text is already in the caller's
        // format.
        out += escape ? html_escape(*rendered, true) : *rendered;
    }
    out += QStringView(text).mid(last);
    return out;
}

QStringList CitationProcessor::warnings() const {
    QStringList out(m_warnings.cbegin(), m_warnings.cend());
    // Sorted so that the order of the warnings does not depend on the container.
    std::sort(out.begin(), out.end());
    return out;
}

// A label from the settings wins; an empty or unreadable one gives way to the heading of the
// style.
QString CitationProcessor::heading() const {
    try {
        const QString label = jsonString(SettingsService(m_dbHandler).get(QStringLiteral("bibliography_label")));
        if (!label.isEmpty())
            return label;
    } catch (const std::exception &) {
        // An unreadable label falls back to the style's heading.
    }
    return heading_for_style(m_style);
}

// With a CSL style the session supplies the list itself; only the output format is passed to it.
// Without a session, or when its list is empty, the recorded keys are formatted by the built-in
// code.
QStringList CitationProcessor::reference_entries(const QString &fmt) const {
    if (is_csl_style(m_style)) {
        if (auto session = cslSessionFor(m_style, m_entries)) {
            const QStringList list = session->bibliography_entries(fmt);
            if (!list.isEmpty())
                return list;
        }
    }
    QList<CslItem> items;
    for (const QString &key : m_usedKeys)
        if (const ordered_json *item = entryFor(*m_entries, key))
            items.append(*item);
    // The list follows the reference sort key, not the order of citation; being stable, the sort
    // leaves entries with equal keys in the order they were first cited.
    std::stable_sort(items.begin(), items.end(), [](const CslItem &a, const CslItem &b) {
        return reference_sort_key(a) < reference_sort_key(b);
    });
    // For a CSL style that got this far, this is normally Chicago, matching the fallback used for
    // the citations in the text.
    const QString style = builtinStyleFor(m_style);
    QStringList out;
    for (const CslItem &item : items)
        out.append(render_runs(format_reference(item, style), fmt));
    return out;
}

} // namespace larkspan

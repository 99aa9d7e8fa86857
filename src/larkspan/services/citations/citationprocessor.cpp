/*
 * Parses citation tokens, renders them in a citation style and collects what a reference list
 * needs. A token becomes a ParsedCitation, which renderCitationText hands to a CSL session when
 * the style has one and otherwise to the built-in formatter. Sessions are kept in a small
 * process-wide cache behind a mutex. CitationProcessor runs this over whole texts and remembers
 * the keys used and the tokens it could not render. The text therefore has to be processed before
 * warnings or referenceEntries is asked for its result.
 */
#include "services/citations/citationprocessor.h"

#include "database/dbhandler.h"
#include "services/citations/citationformatter.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <deque>

namespace larkspan {

namespace {

// Lower case, as parseCitationToken lowers the kind before comparing; the token pattern itself
// ignores case.
const QString CITE = QStringLiteral("cite");
const QString CITE_IN = QStringLiteral("cite-in");
const QString CITE_SEC = QStringLiteral("cite-sec");
const QString CITE_NAME = QStringLiteral("cite-name");

// Empty parts between bars are kept, because cite-sec reads its parts by position. An empty tail
// returns early, since splitting it would give one empty part.
QStringList strippedParts(const QString &tail) {
    QStringList parts;
    if (tail.isEmpty())
        return parts;
    for (const QString &part : tail.split(QLatin1Char('|')))
        parts.append(stripSpace(part));
    return parts;
}

// Sorts the parts after the first bar by content, not position: "etal", then "fmt:" with a name
// format, then a bare format name where allowed, and the first part left over is the locator.
// "12|etal|fmt:initials" gives locator "12", forced et al. and "initials". An unknown format after
// "fmt:" is dropped and does not become the locator, and so are further leftovers.
void readFlags(const QStringList &parts, bool bareFormats, ParsedCitation &out) {
    for (const QString &raw : parts) {
        const QString part = stripSpace(raw);
        if (part.isEmpty())
            continue;
        const QString lower = toLowerFull(part);
        if (lower == QLatin1String("etal")) {
            out.forceEtal = true;
        } else if (lower.startsWith(QLatin1String("fmt:"))) {
            const QString format = stripSpace(lower.mid(4));
            if (validNameFormats().contains(format))
                out.nameFormat = format;
        } else if (bareFormats && validNameFormats().contains(lower)) {
            out.nameFormat = lower;
        } else if (!out.locator) {
            out.locator = part;
        }
    }
}

// A missing key, a null entry and a map that is no JSON object all count as unknown. The pointer
// leads into the caller's map and is valid only while that map exists unchanged.
const OrderedJson *entryFor(const EntriesByKey &entries, const QString &key) {
    if (!entries.is_object())
        return nullptr;
    const auto it = entries.find(key.toStdString());
    if (it == entries.end() || it->is_null())
        return nullptr;
    return &*it;
}

// CSL ids are not among the built-in styles, so they end up as Chicago here.
QString builtinStyleFor(const QString &style) { return validStyles().contains(style) ? style : CHICAGO; }

// Renders with the built-in formatter. One unknown key makes the whole token fail, so a citation
// is never shown with a source silently left out.
std::optional<QString> renderBuiltin(const ParsedCitation &p, const EntriesByKey &entries, const QString &style) {
    if (p.kind == CITE_SEC) {
        const OrderedJson *original = p.keys.isEmpty() ? nullptr : entryFor(entries, p.keys.first());
        const OrderedJson *read = p.secondaryKey ? entryFor(entries, *p.secondaryKey) : nullptr;
        if (!original || !read)
            return std::nullopt;
        return formatSecondary(*original, *read, style, p.locator);
    }
    if (p.kind == CITE_NAME) {
        const OrderedJson *item = p.keys.isEmpty() ? nullptr : entryFor(entries, p.keys.first());
        if (!item)
            return std::nullopt;
        return formatAuthorname(*item, style, p.nameFormat.value_or(QStringLiteral("last")), p.forceEtal);
    }
    if (p.keys.isEmpty())
        return std::nullopt;
    QList<CslItem> items;
    for (const QString &key : p.keys) {
        const OrderedJson *item = entryFor(entries, key);
        if (!item)
            return std::nullopt;
        items.append(*item);
    }
    if (items.size() == 1)
        return formatIntext(items.first(), style, p.locator, p.kind == CITE_IN,
                             p.nameFormat.value_or(QStringLiteral("last")), p.forceEtal);
    // With several keys only the items and the style are passed on; locator, name format,
    // narrative form and forced et al. apply to a single key.
    return formatIntextMulti(items, style);
}

// Names the unknown keys of a token that could not be rendered. None may be missing, as when a
// cite-sec token has no read source; the message then shows "?".
QString warningFor(const ParsedCitation &p, const EntriesByKey &entries) {
    QStringList missing;
    for (const QString &key : p.keys)
        if (!entryFor(entries, key))
            missing.append(key);
    if (p.kind == CITE_SEC && p.secondaryKey && !entryFor(entries, *p.secondaryKey))
        missing.append(*p.secondaryKey);
    return QStringLiteral("Unknown citation key: ") +
           (missing.isEmpty() ? QStringLiteral("?") : missing.join(QStringLiteral(", ")));
}

} // namespace

// White space and the text between the brackets may include line breaks here, unlike in the
// pattern that citationTokensInText uses. Group 1 is the kind, group 2 the keys, and group 3 the
// rest after the first bar, which may itself hold bars.
const QRegularExpression &citationTokenRe() {
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("\\[\\[\\s*(cite-in|cite-sec|cite-name|cite)\\s*:\\s*([^\\]|]+?)\\s*(?:\\|\\s*([^\\]]*?)\\s*)?\\]\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Expects a match with the three groups of citationTokenRe. The keys are not checked against any
// bibliography; that is left to rendering.
ParsedCitation parseCitationToken(const QRegularExpressionMatch &match) {
    ParsedCitation out;
    out.kind = toLowerFull(match.captured(1));
    const QString head = stripSpace(match.captured(2));
    const QString tail = match.hasCaptured(3) ? stripSpace(match.captured(3)) : QString();
    if (out.kind == CITE_SEC) {
        const QStringList parts = strippedParts(tail);
        // Read by position: "[[cite-sec:a|b|12]]" gives the original a, the read source b and the
        // locator 12. In "[[cite-sec:a||12]]" the read source stays unset and 12 is still the
        // locator.
        if (!parts.isEmpty() && !parts[0].isEmpty())
            out.secondaryKey = parts[0];
        if (parts.size() > 1 && !parts[1].isEmpty())
            out.locator = parts[1];
        if (!head.isEmpty())
            out.keys.append(head);
        return out;
    }
    if (out.kind == CITE_NAME) {
        if (!head.isEmpty())
            out.keys.append(head);
        // A name has no locator, so a format may stand without "fmt:", and a leftover part that
        // readFlags took for a locator is discarded afterwards.
        readFlags(strippedParts(tail), true, out);
        out.locator.reset();
        if (!out.nameFormat)
            out.nameFormat = QStringLiteral("last");
        return out;
    }
    // Empty pieces are skipped, so "a; b;" gives the two keys a and b. A head of nothing but
    // separators gives no keys, and such a token does not render.
    for (const QString &piece : head.split(QLatin1Char(';'))) {
        const QString key = stripSpace(piece);
        if (!key.isEmpty())
            out.keys.append(key);
    }
    readFlags(strippedParts(tail), false, out);
    return out;
}

// For cite-sec only the source actually read belongs in the reference list, not the original it
// quotes.
QStringList referenceKeysFor(const ParsedCitation &parsed) {
    if (parsed.kind == CITE_SEC)
        return parsed.secondaryKey ? QStringList{*parsed.secondaryKey} : QStringList{};
    return parsed.keys;
}

bool hasCitationTokens(const QString &text) {
    return !text.isEmpty() && text.contains(QLatin1String("[[")) && citationTokenRe().match(text).hasMatch();
}

namespace {

// Sessions filed under (style file, the map object they were built from); a
// session is only reused for that very map while it exists.
struct CachedSession {
    QString stylePath;
    // Weak, so the cache does not keep a bibliography alive. The address alone would not do,
    // because a new map can be allocated where a freed one was; an expired pointer rules that out.
    // The address is only compared, never followed.
    std::weak_ptr<const EntriesByKey> entries;
    const EntriesByKey *entriesAddress = nullptr;
    std::shared_ptr<CiteprocSession> session;
};

// When the cache is full the session filed first goes, however recently it was used.
constexpr size_t SESSION_CACHE_SIZE = 8;

QMutex &sessionCacheLock() {
    static QMutex lock;
    return lock;
}

// To be touched only while sessionCacheLock is held.
std::deque<CachedSession> &sessionCache() {
    static std::deque<CachedSession> cache;
    return cache;
}

} // namespace

std::shared_ptr<CiteprocSession> cslSessionFor(const QString &style,
                                               const std::shared_ptr<const EntriesByKey> &entriesByKey) {
    if (!isCslStyle(style) || !citeprocAvailable || !entriesByKey)
        return nullptr;
    // The first four characters of the id are dropped; the rest names the style file.
    const std::optional<QString> path = bundledStylePath(style.mid(4));
    if (!path)
        return nullptr;
    {
        // The lock is released before the engine runs, so building a session doesn't hold up other
        // lookups. Two threads may then build for the same map at once; both sessions are filed,
        // and later lookups find the earlier one.
        QMutexLocker locker(&sessionCacheLock());
        for (const CachedSession &cached : sessionCache())
            if (cached.stylePath == *path && cached.entriesAddress == entriesByKey.get() && !cached.entries.expired())
                return cached.session;
    }
    const CiteprocEngine &engine = citeprocEngine();
    if (!engine)
        return nullptr;
    // The processor sees every entry under its citation key.
    QList<OrderedJson> items;
    if (entriesByKey->is_object()) {
        for (auto it = entriesByKey->begin(); it != entriesByKey->end(); ++it) {
            // An entry that is no object is replaced by an empty one, so the key still exists for
            // the processor. Setting the id overrides one the entry carries, as tokens cite by map
            // key.
            OrderedJson item = it->is_object() ? *it : OrderedJson::object();
            item["id"] = it.key();
            items.append(std::move(item));
        }
    }
    std::shared_ptr<CiteprocSession> session;
    try {
        session = engine(*path, styleLocale(*path), items);
    } catch (const std::exception &error) {
        ignoreError(error, "the CSL engine is a plug-in that may raise anything of its own; the built-in formatter renders the citation");
        return nullptr;
    }
    // Failures are not cached, so the next token tries the engine again.
    if (!session)
        return nullptr;
    QMutexLocker locker(&sessionCacheLock());
    auto &cache = sessionCache();
    cache.push_back({*path, entriesByKey, entriesByKey.get(), session});
    while (cache.size() > SESSION_CACHE_SIZE)
        cache.pop_front();
    return session;
}

// Sessions already handed out stay alive through their shared pointers; later lookups build new
// ones.
void clearCiteprocSessions() {
    QMutexLocker locker(&sessionCacheLock());
    sessionCache().clear();
}

std::optional<QString> renderCitationText(const ParsedCitation &parsed,
                                            const std::shared_ptr<const EntriesByKey> &entriesByKey,
                                            const QString &requestedStyle) {
    static const EntriesByKey noEntries = OrderedJson::object();
    const EntriesByKey &entries = entriesByKey ? *entriesByKey : noEntries;
    const QString style = normalizeStyleId(requestedStyle);
    // Checked before a formatter is chosen, so an unknown key gives no result in CSL and built-in
    // styles alike.
    for (const QString &key : parsed.keys)
        if (!entryFor(entries, key))
            return std::nullopt;
    if (parsed.secondaryKey && !entryFor(entries, *parsed.secondaryKey))
        return std::nullopt;

    QString builtin;
    if (isCslStyle(style)) {
        // Each kind maps to a mode of the session, and cite-name passes no locator. An empty
        // answer is not taken as the rendering: control falls through to the built-in Chicago
        // form.
        if (auto session = cslSessionFor(style, entriesByKey); session && !parsed.keys.isEmpty()) {
            QString text;
            if (parsed.kind == CITE_SEC)
                text = session->cite(parsed.keys, parsed.locator, std::nullopt, std::nullopt,
                                     QStringLiteral("secondary"), parsed.secondaryKey);
            else if (parsed.kind == CITE_IN)
                text = session->cite(parsed.keys, parsed.locator, std::nullopt, std::nullopt, QStringLiteral("narrative"));
            else if (parsed.kind == CITE_NAME)
                text = session->cite(parsed.keys, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("author-only"));
            else
                text = session->cite(parsed.keys, parsed.locator);
            if (!text.isEmpty())
                return text;
        }
        builtin = CHICAGO;
    } else {
        builtin = builtinStyleFor(style);
    }
    return renderBuiltin(parsed, entries, builtin);
}

std::optional<QString> renderCitationText(const ParsedCitation &parsed, const EntriesByKey &entriesByKey,
                                            const QString &style) {
    // A CSL session is filed under the map object it was built from, so only
    // a CSL style with a processor to ask needs a map of its own. Every other
    // style reads the caller's map where it is, without copying a whole
    // bibliography per token.
    if (citeprocAvailable && isCslStyle(normalizeStyleId(style)))
        return renderCitationText(parsed, std::make_shared<const EntriesByKey>(entriesByKey), style);
    // This pointer owns nothing and only refers to the caller's map, which outlives the call. It
    // must not reach the session cache, where its weak pointer would count as expired at once; the
    // condition above sees to that, since cslSessionFor returns early without a processor or a CSL
    // style.
    return renderCitationText(parsed, std::shared_ptr<const EntriesByKey>(std::shared_ptr<const EntriesByKey>(), &entriesByKey),
                              style);
}

// Works on the string as a whole with citationTokenRe, without telling tags from text;
// renderMarkupCitationChips is the one that reads the markup's structure. A token that can't be
// rendered keeps its own text inside the span.
QString renderCitationChips(const QString &htmlContent, const EntriesByKey &entriesByKey, const QString &style,
                              const QString &spanStyle) {
    if (htmlContent.isEmpty() || !hasCitationTokens(htmlContent))
        return htmlContent;
    // Settled once before the loop, so an unknown style id becomes Chicago for all the tokens.
    QString effective = normalizeStyleId(style);
    if (!isCslStyle(effective) && !validStyles().contains(effective))
        effective = CHICAGO;
    // As renderCitationText: a map of its own only for a CSL session.
    const auto entries = citeprocAvailable && isCslStyle(effective)
                             ? std::make_shared<const EntriesByKey>(entriesByKey)
                             : std::shared_ptr<const EntriesByKey>(std::shared_ptr<const EntriesByKey>(), &entriesByKey);
    QString out;
    qsizetype last = 0;
    auto it = citationTokenRe().globalMatch(htmlContent);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(htmlContent).mid(last, m.capturedStart() - last);
        const std::optional<QString> rendered = renderCitationText(parseCitationToken(m), entries, effective);
        out += QStringLiteral("<span style=\"") + spanStyle + QStringLiteral("\">") +
               htmlEscape(rendered.value_or(m.captured(0)), true) + QStringLiteral("</span>");
        last = m.capturedEnd();
    }
    out += QStringView(htmlContent).mid(last);
    return out;
}

// A null map becomes an empty object, so m_entries is never null and the other methods can
// dereference it unchecked.
CitationProcessor::CitationProcessor(DBHandler &dbHandler, const QString &manuscriptId,
                                     std::shared_ptr<const EntriesByKey> entries, const QString &style)
    : m_dbHandler(dbHandler), m_manuscriptId(manuscriptId),
      m_entries(entries ? std::move(entries) : std::make_shared<const EntriesByKey>(OrderedJson::object())) {
    const QString normalized = normalizeStyleId(style);
    m_style = (isCslStyle(normalized) || validStyles().contains(normalized)) ? normalized : CHICAGO;
}

CitationProcessor::CitationProcessor(DBHandler &dbHandler, const QString &manuscriptId, const QString &style)
    : m_dbHandler(dbHandler), m_manuscriptId(manuscriptId) {
    const QString normalized = normalizeStyleId(style);
    m_style = (isCslStyle(normalized) || validStyles().contains(normalized)) ? normalized : CHICAGO;
    EntriesByKey entries = OrderedJson::object();
    try {
        entries = BibliographyService(m_dbHandler).entriesByKey(manuscriptId);
    } catch (const std::exception &error) {
        // Without a readable bibliography the processor has no entries and
        // exporters leave the tokens alone.
        logError(QStringLiteral("Reading the bibliography; citation tokens are left as they are"), error);
        entries = OrderedJson::object();
    }
    m_entries = std::make_shared<const EntriesByKey>(std::move(entries));
}

// A processor with a leave reason changes nothing: process only counts the tokens,
// referenceEntries returns an empty list and warnings gives the reason. The setting is tested
// first, so it is the reason reported even when the bibliography is empty too.
std::unique_ptr<CitationProcessor> CitationProcessor::forExport(DBHandler &dbHandler, const QString &manuscriptId,
                                                                const QString &style, bool includeBibliography) {
    auto processor = std::make_unique<CitationProcessor>(dbHandler, manuscriptId, style);
    if (!includeBibliography)
        processor->m_leaveReason = QStringLiteral("the bibliography is turned off for exports");
    else if (!processor->hasEntries())
        processor->m_leaveReason = QStringLiteral("the manuscript's bibliography has no entries");
    return processor;
}

bool CitationProcessor::hasEntries() const { return m_entries->is_object() && !m_entries->empty(); }

QString CitationProcessor::processHtml(const QString &text) { return process(text, true); }
QString CitationProcessor::processPlain(const QString &text) { return process(text, false); }

// Only the rendered citation is escaped, and only for HTML; the text around it and a token with an
// unknown key are copied as they are. Calls add to the same warnings and used keys, so a document
// can be processed in pieces.
QString CitationProcessor::process(const QString &text, bool escape) {
    if (text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("[[")))
        return text;
    if (!m_leaveReason.isEmpty()) {
        // Counted by exact token text, so the same token repeated gives one warning with a number,
        // not many.
        auto it = citationTokenRe().globalMatch(text);
        while (it.hasNext())
            ++m_unrendered[it.next().captured(0)];
        return text;
    }
    QString out;
    qsizetype last = 0;
    auto it = citationTokenRe().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const ParsedCitation parsed = parseCitationToken(m);
        const std::optional<QString> rendered = renderCitationText(parsed, m_entries, m_style);
        if (!rendered) {
            m_warnings.insert(warningFor(parsed, *m_entries));
            out += m.captured(0);
            continue;
        }
        // Reached only after a successful rendering, so a token that failed adds nothing to the
        // reference list. The list keeps the order of first use; the set makes the repeat test
        // quick.
        for (const QString &key : referenceKeysFor(parsed)) {
            if (!m_usedKeySet.contains(key)) {
                m_usedKeySet.insert(key);
                m_usedKeys.append(key);
            }
        }
        out += escape ? htmlEscape(*rendered, true) : *rendered;
    }
    out += QStringView(text).mid(last);
    return out;
}

// A token left alone twice reads "[[cite:x]] (2 times)" at the end of its message; a single one
// has no count. Sorting makes the order independent of how the containers iterate.
QStringList CitationProcessor::warnings() const {
    QStringList out(m_warnings.cbegin(), m_warnings.cend());
    for (auto it = m_unrendered.cbegin(); it != m_unrendered.cend(); ++it)
        out.append(QStringLiteral("Citation left unrendered because %1: %2%3")
                       .arg(m_leaveReason, it.key(),
                            it.value() > 1 ? QStringLiteral(" (%1 times)").arg(it.value()) : QString()));
    std::sort(out.begin(), out.end());
    return out;
}

// A label from the settings wins over the style's own heading. It is read anew at each call, and
// an empty one counts as unset.
QString CitationProcessor::heading() const {
    try {
        const QString label = jsonString(SettingsService(m_dbHandler).get(QStringLiteral("bibliography_label")));
        if (!label.isEmpty())
            return label;
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable bibliography label falls back to the style's heading");
    }
    return headingForStyle(m_style);
}

QStringList CitationProcessor::referenceEntries(const QString &fmt) const {
    if (!m_leaveReason.isEmpty())
        return {};
    if (isCslStyle(m_style)) {
        // This is the same map object that process rendered with, so the lookup can find the
        // session that rendered the text. If there is no session or its list is empty, the
        // built-in list below is used.
        if (auto session = cslSessionFor(m_style, m_entries)) {
            const QStringList list = session->bibliographyEntries(fmt);
            if (!list.isEmpty())
                return list;
        }
    }
    // Each entry's sort key made once, not once per comparison, and the
    // entries read where they are.
    QList<std::pair<ReferenceSortKey, const CslItem *>> items;
    for (const QString &key : m_usedKeys)
        if (const OrderedJson *item = entryFor(*m_entries, key))
            items.append({referenceSortKey(*item), item});
    // Stable, so entries with equal name, year and title stay in the order they were first cited.
    // The pointers remain valid because m_entries holds the map and it is const.
    std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const QString style = builtinStyleFor(m_style);
    QStringList out;
    for (const auto &item : items)
        out.append(renderRuns(formatReference(*item.second, style), fmt));
    return out;
}

} // namespace larkspan

#include "services/store/indexhitcache.h"

#include "database/dbhandler.h"
#include "database/indexhitslayout.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/textrules.h"

#include <algorithm>
#include <limits>
#include <sqlite3.h>

namespace larkspan {

namespace {

// Unicode white space as the counters see it (the information separators
// included).
const QString kSpaceClass = QStringLiteral("[\\s\\x{1C}-\\x{1F}]");

// Chapters whose text never produces hits, with everything under them.
bool isUnsearchedSpecialType(const QByteArray &specialType) {
    return specialType == "index" || specialType == "contents" || specialType == "front_cover" ||
           specialType == "title" || specialType == "back_cover";
}

// Where the four-character run of folded text at `at` falls in a leaf's bit
// set.
constexpr qsizetype GRAM_LENGTH = 4;
quint16 gramHash(const QString &text, qsizetype at) {
    const quint32 mixed = quint32(text.at(at).unicode()) * 0x9E3779B1u ^
                          quint32(text.at(at + 1).unicode()) * 0x85EBCA77u ^
                          quint32(text.at(at + 2).unicode()) * 0xC2B2AE3Du ^
                          quint32(text.at(at + 3).unicode()) * 0x27D4EB2Fu;
    return quint16(mixed >> 16);
}

int anchorRank(const QByteArray &anchor) {
    if (anchor == "front")
        return 0;
    if (anchor == "normal")
        return 1;
    if (anchor == "back")
        return 2;
    return 3;
}

// Broken UTF-16 (a surrogate without its partner).
bool hasLoneSurrogate(const QString &text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool hasSurrogate(QStringView text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

// Whether two matches of `term` could overlap: some start of it is also its
// end, letter case aside, and the word-boundary rules let a second match
// begin inside the first. A character beyond ASCII is taken to equal any
// other, as the pattern engine's case rules for it are its own.
bool mayOverlapItself(const QString &term) {
    auto same = [](QChar a, QChar b) {
        if (a.unicode() >= 0x80 || b.unicode() >= 0x80)
            return true;
        return a.toLower() == b.toLower();
    };
    auto word = [](QChar c) { return isWordChar(c.unicode()); };
    const qsizetype n = term.size();
    const bool startsWithWord = word(term.at(0));
    const bool endsWithWord = word(term.at(n - 1));
    for (qsizetype k = 1; k < n; ++k) {
        bool border = true;
        for (qsizetype i = 0; i < k && border; ++i)
            border = same(term.at(i), term.at(n - k + i));
        // A second match k characters from the first's end needs no word
        // character before it, which is the first's character there; and the
        // first needs none after it, which is the second's k-th.
        if (border && (!startsWithWord || !word(term.at(n - k - 1))) && (!endsWithWord || !word(term.at(k))))
            return true;
    }
    return false;
}

// The white space of kSpaceClass (\s as unicodeRegex spells it, and the
// information separators). No character beyond the first plane is in it.
bool isSearchSpace(char16_t c) {
    if (c < 0x80)
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// \s of a pattern without Unicode properties.
bool isAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || (u >= 0x09 && u <= 0x0D);
}

bool isLetter(QChar c, char lower) { return c.unicode() == char16_t(lower) || c.unicode() == char16_t(lower - 32); }

// The length of "head", "style" or "script", in any case, spelled at `at`;
// 0 when none is.
qsizetype hiddenBlockName(const QString &text, qsizetype at) {
    for (const char *name : {"head", "style", "script"}) {
        qsizetype i = at;
        const char *l = name;
        while (*l && i < text.size() && isLetter(text.at(i), *l)) {
            ++l;
            ++i;
        }
        if (!*l)
            return i - at;
    }
    return 0;
}

bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// What a span finder says about the candidate at an occurrence of the
// opening text: the index just past the span that starts there, or one of
// these.
constexpr qsizetype NO_SPAN = -1;       // no span starts here
constexpr qsizetype NO_MORE_SPANS = -2; // none starts here or anywhere after

// `text` with every span replaced by `replacement`. Spans start at
// occurrences of `opening`, and `spanEnd(at)` measures the one at `at`; the
// search goes on after each span, so spans never overlap. The text itself
// comes back when nothing was replaced.
template <typename SpanEnd>
QString replaceSpans(const QString &text, QStringView opening, QStringView replacement, SpanEnd spanEnd) {
    QString out;
    qsizetype copied = 0;
    bool replaced = false;
    for (qsizetype at = text.indexOf(opening); at >= 0; at = text.indexOf(opening, at + 1)) {
        const qsizetype end = spanEnd(at);
        if (end == NO_MORE_SPANS)
            break;
        if (end == NO_SPAN)
            continue;
        out += QStringView(text).mid(copied, at - copied);
        out += replacement;
        copied = end;
        replaced = true;
        at = end - 1;
    }
    if (!replaced)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// Each head, style or script element, its opening tag to the first closing
// tag of the same name, gone. The text holds no long s (which a pattern
// without case would take for an s).
QString removeHiddenBlocks(const QString &text) {
    const qsizetype n = text.size();
    return replaceSpans(text, u"<", {}, [&](qsizetype at) {
        const qsizetype length = hiddenBlockName(text, at + 1);
        const qsizetype after = at + 1 + length;
        if (length == 0 || (after < n && isAsciiWordChar(text.at(after))))
            return NO_SPAN;
        const qsizetype opened = text.indexOf(QLatin1Char('>'), after);
        if (opened < 0)
            return NO_SPAN;
        for (qsizetype close = text.indexOf(QLatin1String("</"), opened + 1); close >= 0;
             close = text.indexOf(QLatin1String("</"), close + 1)) {
            // The three names differ in length.
            if (hiddenBlockName(text, close + 2) != length)
                continue;
            qsizetype i = close + 2 + length;
            while (i < n && isAsciiSpace(text.at(i)))
                ++i;
            if (i < n && text.at(i) == QLatin1Char('>'))
                return i + 1;
        }
        return NO_SPAN;
    });
}

// Each "<br", optional white space, an optional "/", optional white space
// and ">", as a line feed.
QString replaceLineBreaks(const QString &text) {
    const qsizetype n = text.size();
    return replaceSpans(text, u"<", u"\n", [&](qsizetype at) {
        if (at + 2 >= n || !isLetter(text.at(at + 1), 'b') || !isLetter(text.at(at + 2), 'r'))
            return NO_SPAN;
        qsizetype i = at + 3;
        while (i < n && isAsciiSpace(text.at(i)))
            ++i;
        if (i < n && text.at(i) == QLatin1Char('/'))
            ++i;
        while (i < n && isAsciiSpace(text.at(i)))
            ++i;
        if (i >= n || text.at(i) != QLatin1Char('>'))
            return NO_SPAN;
        return i + 1;
    });
}

// Each closing p, div, li, h1 to h6 or tr tag as a line feed.
QString replaceBlockEnds(const QString &text) {
    const qsizetype n = text.size();
    return replaceSpans(text, u"</", u"\n", [&](qsizetype at) {
        qsizetype i = at + 2;
        auto word = [&](const char *letters) {
            qsizetype j = i;
            for (const char *l = letters; *l; ++l, ++j)
                if (j >= n || !isLetter(text.at(j), *l))
                    return false;
            i = j;
            return true;
        };
        auto heading = [&] {
            if (i + 1 >= n || !isLetter(text.at(i), 'h') || text.at(i + 1) < QLatin1Char('1') ||
                text.at(i + 1) > QLatin1Char('6'))
                return false;
            i += 2;
            return true;
        };
        if (!word("p") && !word("div") && !word("li") && !word("tr") && !heading())
            return NO_SPAN;
        while (i < n && isAsciiSpace(text.at(i)))
            ++i;
        if (i >= n || text.at(i) != QLatin1Char('>'))
            return NO_SPAN;
        return i + 1;
    });
}

// Each "<", at least one character other than ">", and the ">" after, gone.
QString removeTags(const QString &text) {
    return replaceSpans(text, u"<", {}, [&](qsizetype at) {
        const qsizetype close = text.indexOf(QLatin1Char('>'), at + 1);
        // With no ">" left, no later "<" closes either.
        if (close < 0)
            return NO_MORE_SPANS;
        return close == at + 1 ? NO_SPAN : close + 1;
    });
}

// Each run of search white space as one space.
QString collapseSpaceRuns(const QString &text) {
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    const char16_t *from = reinterpret_cast<const char16_t *>(text.constData());
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    qsizetype length = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!isSearchSpace(from[i])) {
            to[length++] = from[i];
            continue;
        }
        to[length++] = u' ';
        while (i + 1 < n && isSearchSpace(from[i + 1]))
            ++i;
    }
    out.truncate(length);
    return out;
}

struct Registry {
    std::weak_ptr<SqliteConnection> connection;
    QString manuscriptId;
    std::shared_ptr<IndexHitCache> cache;
};

std::vector<Registry> &registry() {
    static std::vector<Registry> entries;
    return entries;
}

// The leaf walk reads every stored text of the book at each save; it reads
// the bytes straight from SQLite so that unchanged texts are compared, not
// converted. Parameters are bound, as everywhere.
class RawQuery {
public:
    RawQuery(sqlite3 *db, const char *sql) : m_db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail();
    }
    RawQuery(sqlite3 *db, const char *sql, const QString &parameter) : RawQuery(db, sql) { bind(1, parameter); }
    // A statement every save runs, kept prepared by the connection.
    RawQuery(SqliteConnection &connection, const QString &sql)
        : m_db(connection.handle()), m_stmt(connection.cachedStatement(sql)), m_owned(false) {}
    void bind(int index, const QString &value) {
        const QByteArray bytes = value.toUtf8();
        sqlite3_bind_text(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    // Bytes that stay put until the statement has run.
    void bindKept(int index, const QByteArray &bytes) {
        sqlite3_bind_text(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    }
    // Runs a statement that returns no rows, ready for the next bindings.
    void run() {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            fail();
    }
    ~RawQuery() {
        if (m_owned) {
            sqlite3_finalize(m_stmt);
        } else {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    RawQuery(const RawQuery &) = delete;
    RawQuery &operator=(const RawQuery &) = delete;

    bool next() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    QByteArray bytes(int column) const {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QByteArray(text ? text : "", sqlite3_column_bytes(m_stmt, column));
    }
    QString text(int column) const { return QString::fromUtf8(bytes(column)); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Compares the column's bytes with `known` without copying them.
    bool equals(int column, const QByteArray &known) const {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        return size == known.size() && (size == 0 || std::equal(text, text + size, known.constData()));
    }
    const char *raw(int column) const { return reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column)); }
    int size(int column) const { return sqlite3_column_bytes(m_stmt, column); }

private:
    [[noreturn]] void fail() const {
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
    }
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_owned = true;
};

} // namespace

IndexHitCache::IndexHitCache(QString manuscriptId) : m_manuscriptId(std::move(manuscriptId)) {}

std::shared_ptr<IndexHitCache> IndexHitCache::forConnection(DBHandler &dbHandler, const QString &manuscriptId) {
    auto &entries = registry();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Registry &entry) { return entry.connection.expired(); }),
                  entries.end());
    const std::shared_ptr<SqliteConnection> &current = dbHandler.connection;
    for (const Registry &entry : entries) {
        if (entry.manuscriptId == manuscriptId && entry.connection.lock() == current)
            return entry.cache;
    }
    std::shared_ptr<IndexHitCache> cache(new IndexHitCache(manuscriptId));
    entries.push_back(Registry{current, manuscriptId, cache});
    return cache;
}

QString IndexHitCache::plainText(const QString &markup) {
    static const QRegularExpression blocks(QStringLiteral("<(head|style|script)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression lineBreaks(QStringLiteral("<br\\s*/?\\s*>"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnds(QStringLiteral("</(?:p|div|li|h[1-6]|tr)\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString text = markup;
    // Every save of a scene passes through here, so the steps are plain
    // scans. The patterns stay for broken UTF-16 and for a long s, where the
    // pattern engine's own rules decide.
    if (hasLoneSurrogate(text)) {
        text.replace(blocks, QString());
        text.replace(lineBreaks, QStringLiteral("\n"));
        text.replace(blockEnds, QStringLiteral("\n"));
        text.replace(tags, QString());
        return htmlUnescape(text);
    }
    if (text.contains(QChar(0x017F)))
        text.replace(blocks, QString());
    else
        text = removeHiddenBlocks(text);
    text = replaceLineBreaks(text);
    text = replaceBlockEnds(text);
    text = removeTags(text);
    return htmlUnescape(text);
}

QString IndexHitCache::searchText(const QString &markup) {
    static const QRegularExpression spaces = unicodeRegex(kSpaceClass + QLatin1Char('+'));
    QString text = plainText(markup);
    if (hasLoneSurrogate(text))
        text.replace(spaces, QStringLiteral(" "));
    else
        text = collapseSpaceRuns(text);
    return stripSpace(text);
}

QString IndexHitCache::collapseSearchSpace(const QString &plain) { return collapseSpaceRuns(plain); }

QRegularExpression IndexHitCache::termPattern(const QString &term) {
    const QString trimmed = stripSpace(term);
    QString pattern;
    const QList<uint> codes = trimmed.toUcs4();
    if (!codes.isEmpty() && isWordChar(codes.first()))
        pattern += QStringLiteral("(?<![\\w])");
    for (uint code : codes) {
        if (code == ' ') {
            pattern += kSpaceClass + QLatin1Char('+');
            continue;
        }
        const char32_t c = code;
        pattern += QRegularExpression::escape(QString::fromUcs4(&c, 1));
    }
    if (!codes.isEmpty() && isWordChar(codes.last()))
        pattern += QStringLiteral("(?![\\w])");
    QRegularExpression regex = unicodeRegex(pattern, QRegularExpression::CaseInsensitiveOption);
    regex.optimize();
    return regex;
}

quint32 IndexHitCache::leafKey(const QString &nodeType, const QString &nodeId) {
    const QString name = nodeType + QLatin1Char(':') + nodeId;
    const auto found = m_leafKeyOf.constFind(name);
    if (found != m_leafKeyOf.cend())
        return found.value();
    const auto key = quint32(m_leafNames.size());
    m_leafKeyOf.insert(name, key);
    m_leafNames.push_back(LeafName{nodeType, nodeId, nodeType.toUtf8(), nodeId.toUtf8()});
    m_leafStates.emplace_back();
    return key;
}

quint32 IndexHitCache::termKey(const QString &termId) {
    const auto found = m_termKeyOf.constFind(termId);
    if (found != m_termKeyOf.cend())
        return found.value();
    const auto key = quint32(m_termIdOf.size());
    m_termKeyOf.insert(termId, key);
    m_termIdOf.append(termId);
    m_termIdUtf8.push_back(termId.toUtf8());
    return key;
}

bool IndexHitCache::untouchedSinceCommit(DBHandler &dbHandler) const {
    if (!m_hitsKnown || m_terms.isEmpty())
        return false;
    // total_changes counts every row written on this connection (rolled back
    // ones too); data_version moves when another connection commits.
    return sqlite3_total_changes64(dbHandler.requireConnection().handle()) == m_totalChanges &&
           dataVersion(dbHandler) == m_dataVersion;
}

qint64 IndexHitCache::dataVersion(DBHandler &dbHandler) const {
    return dbHandler.execute(QStringLiteral("PRAGMA data_version")).scalar().toLongLong();
}

void IndexHitCache::loadTerms(DBHandler &dbHandler) {
    // Each field with its length in front: a term may hold any character,
    // a NUL among them, and two term lists must never read alike.
    QByteArray signature;
    std::vector<std::pair<QByteArray, QByteArray>> rows;
    {
        RawQuery query(dbHandler.requireConnection(),
                       QStringLiteral("SELECT id, term FROM index_terms WHERE manuscript_id = ? ORDER BY source_line"));
        query.bind(1, m_manuscriptId);
        while (query.next()) {
            rows.emplace_back(QByteArray(query.raw(0), query.size(0)), QByteArray(query.raw(1), query.size(1)));
            for (const QByteArray *field : {&rows.back().first, &rows.back().second})
                signature.append(QByteArray::number(field->size())).append(':').append(*field);
        }
    }
    if (signature == m_termSignature)
        return;
    QList<Term> terms;
    m_termKeys.clear();
    // Which term of the last list each one was: the same row with the same
    // text, whose kept matches still hold.
    QHash<QString, int> previousIndexOf;
    for (int i = 0; i < m_terms.size(); ++i)
        previousIndexOf.insert(m_terms.at(i).id, i);
    std::vector<int> previousIndex;
    for (const auto &[id, text] : rows) {
        Term term{QString::fromUtf8(id), QString::fromUtf8(text), QRegularExpression(), QString(), {}};
        term.pattern = termPattern(term.text);
        // The search text has every white-space run reduced to one blank, so
        // a match is the term itself up to letter case.
        static const QRegularExpression spaces = unicodeRegex(kSpaceClass + QLatin1Char('+'));
        QString collapsed = stripSpace(term.text);
        collapsed.replace(spaces, QStringLiteral(" "));
        term.foldedText = collapsed.toCaseFolded();
        for (qsizetype i = 0; i + GRAM_LENGTH <= term.foldedText.size(); ++i)
            term.gramHashes.push_back(gramHash(term.foldedText, i));
        term.length = int(collapsed.size());
        term.local = !collapsed.isEmpty() && !hasSurrogate(collapsed) && !mayOverlapItself(collapsed);
        m_termKeys.push_back(termKey(term.id));
        const auto before = previousIndexOf.constFind(term.id);
        previousIndex.push_back(before != previousIndexOf.cend() && m_terms.at(*before).text == term.text ? *before
                                                                                                      : -1);
        terms.append(std::move(term));
    }
    const qsizetype previousCount = m_terms.size();
    m_terms = std::move(terms);
    m_termSignature = signature;
    m_longestTerm = 0;
    for (const Term &term : std::as_const(m_terms))
        m_longestTerm = std::max(m_longestTerm, term.length);
    // The kept matches of the terms that stay are renumbered; only the new
    // terms are matched, each over the whole book.
    std::vector<int> added;
    for (int t = 0; t < int(previousIndex.size()); ++t)
        if (previousIndex[t] < 0)
            added.push_back(t);
    for (LeafState &state : m_leafStates)
        if (state.known)
            renumberMatches(state, previousIndex, previousCount, added);
}

void IndexHitCache::renumberMatches(LeafState &leaf, const std::vector<int> &previousIndex, qsizetype previousCount,
                                    const std::vector<int> &added) {
    std::vector<const TermRun *> runOfPrevious(size_t(previousCount), nullptr);
    for (const TermRun &run : leaf.runs)
        if (run.termIndex >= 0 && run.termIndex < previousCount)
            runOfPrevious[size_t(run.termIndex)] = &run;

    // The new terms' matches, found as matchWholeText in findMatches finds them.
    std::vector<std::vector<Match>> addedMatches(added.size());
    if (!added.empty() && !leaf.storedNull && !leaf.storedUtf8.isEmpty()) {
        const QString text = searchText(QString::fromUtf8(leaf.storedUtf8));
        const QString folded = text.toCaseFolded();
        const qsizetype n = text.size();
        const bool hasSurrogates = hasSurrogate(text);
        std::vector<int> pieceStarts;
        std::vector<int> codePointAt;
        for (size_t a = 0; a < added.size(); ++a) {
            const Term &term = m_terms.at(added[a]);
            if (text.isEmpty() || !folded.contains(term.foldedText))
                continue;
            if (pieceStarts.empty()) {
                // pieceStarts[i]: white-space separated pieces beginning before UTF-16 index i.
                pieceStarts.assign(size_t(n) + 1, 0);
                for (qsizetype i = 0; i < n; ++i)
                    pieceStarts[i + 1] = pieceStarts[i] + ((text.at(i) != QLatin1Char(' ') &&
                                                            (i == 0 || text.at(i - 1) == QLatin1Char(' ')))
                                                               ? 1
                                                               : 0);
                if (hasSurrogates) {
                    codePointAt.resize(size_t(n) + 1);
                    int cp = 0;
                    for (qsizetype i = 0; i < n; ++i) {
                        codePointAt[i] = cp;
                        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
                            ++cp;
                    }
                    codePointAt[n] = cp;
                }
            }
            auto piecesBetween = [&](qsizetype from, qsizetype to) {
                if (to <= from)
                    return 0;
                return (text.at(from) == QLatin1Char(' ') ? 0 : 1) + pieceStarts[to] - pieceStarts[from + 1];
            };
            auto offset = [&](qsizetype i) { return hasSurrogates ? codePointAt[i] : static_cast<int>(i); };
            int wordsBefore = 0;
            qsizetype mark = 0;
            auto it = term.pattern.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                wordsBefore += piecesBetween(mark, match.capturedStart());
                mark = match.capturedStart();
                addedMatches[a].push_back(
                    Match{added[a], offset(match.capturedStart()), offset(match.capturedEnd()), wordsBefore});
            }
        }
    }

    std::vector<Match> matches;
    std::vector<TermRun> runs;
    matches.reserve(leaf.matches.size());
    size_t nextAdded = 0;
    for (int t = 0; t < int(previousIndex.size()); ++t) {
        const int first = int(matches.size());
        if (nextAdded < added.size() && added[nextAdded] == t) {
            matches.insert(matches.end(), addedMatches[nextAdded].cbegin(), addedMatches[nextAdded].cend());
            ++nextAdded;
        } else if (const TermRun *run = previousIndex[t] >= 0 ? runOfPrevious[size_t(previousIndex[t])] : nullptr) {
            for (int m = run->begin; m < run->end; ++m) {
                Match match = leaf.matches[size_t(m)];
                match.termIndex = t;
                matches.push_back(match);
            }
        }
        if (int(matches.size()) > first)
            runs.push_back(TermRun{t, first, int(matches.size())});
    }
    leaf.matches = std::move(matches);
    leaf.runs = std::move(runs);
}

std::vector<IndexHitCache::WalkLeaf> IndexHitCache::loadLeaves(DBHandler &dbHandler) {
    sqlite3 *db = dbHandler.requireConnection().handle();
    static const QString chapterType = QStringLiteral("chapter");
    static const QString sceneType = QStringLiteral("scene");
    static const QString sectionType = QStringLiteral("section");
    struct Node {
        QString id;
        int anchor;
        qint64 position;
        WalkLeaf leaf;
    };
    // Reads one node's stored text only when it differs from the kept one.
    auto leafOf = [&](const RawQuery &query, int column, const QString &type, const QString &id) {
        const quint32 key = leafKey(type, id);
        const LeafState &state = m_leafStates[key];
        const bool isNull = query.isNull(column);
        WalkLeaf leaf{key, false, QByteArray(), isNull};
        if (!state.known || state.storedNull != isNull || !query.equals(column, state.storedUtf8)) {
            leaf.changed = true;
            leaf.content = query.bytes(column);
        }
        return leaf;
    };
    std::vector<Node> chapters;
    {
        RawQuery query(db,
                       "SELECT id, chapter_anchor, position, special_type, content FROM chapters "
                       "WHERE manuscript_id = ?",
                       m_manuscriptId);
        while (query.next()) {
            if (isUnsearchedSpecialType(query.bytes(3)))
                continue;
            const QString id = query.text(0);
            chapters.push_back(Node{id, anchorRank(query.bytes(1)), query.integer(2), leafOf(query, 4, chapterType, id)});
        }
    }
    std::stable_sort(chapters.begin(), chapters.end(), [](const Node &a, const Node &b) {
        return a.anchor != b.anchor ? a.anchor < b.anchor : a.position < b.position;
    });
    auto loadChildren = [&](const char *sql, const QString &type) {
        QHash<QString, std::vector<Node>> byParent;
        RawQuery query(db, sql, m_manuscriptId);
        while (query.next()) {
            const QString id = query.text(0);
            byParent[query.text(1)].push_back(Node{id, 0, query.integer(2), leafOf(query, 3, type, id)});
        }
        for (auto &children : byParent)
            std::stable_sort(children.begin(), children.end(),
                             [](const Node &a, const Node &b) { return a.position < b.position; });
        return byParent;
    };
    // A scene's or section's text is read even when its children make it no
    // leaf; such texts are normally empty.
    const auto scenes = loadChildren(
        "SELECT s.id, s.chapter_id, s.position, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
        "WHERE c.manuscript_id = ?",
        sceneType);
    const auto sections = loadChildren(
        "SELECT x.id, x.scene_id, x.position, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
        "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?",
        sectionType);

    std::vector<WalkLeaf> leaves;
    for (const Node &chapter : chapters) {
        const auto chapterScenes = scenes.constFind(chapter.id);
        if (chapterScenes == scenes.cend()) {
            leaves.push_back(chapter.leaf);
            continue;
        }
        for (const Node &scene : *chapterScenes) {
            const auto sceneSections = sections.constFind(scene.id);
            if (sceneSections == sections.cend()) {
                leaves.push_back(scene.leaf);
                continue;
            }
            for (const Node &section : *sceneSections)
                leaves.push_back(section.leaf);
        }
    }
    return leaves;
}

void IndexHitCache::findMatches(quint32 leafKey, LeafState &leaf, const QString &content) {
    ++m_leavesMatched;
    // The leaf saved again, as at every keystroke: only the paragraphs that
    // changed are derived again. A walk over the book derives each leaf
    // whole, once.
    const bool savedAgain = leaf.known && m_searchTextLeaf == leafKey;
    if (!savedAgain)
        m_searchText.clear();
    const QString text = savedAgain ? m_searchText.searchText(content) : searchText(content);
    // The text the kept matches were found in, when this leaf was the last
    // one matched.
    const QString previous = savedAgain ? leaf.searchText : QString();
    std::vector<Match> previousMatches;
    std::vector<TermRun> previousRuns;
    previousMatches.swap(leaf.matches);
    previousRuns.swap(leaf.runs);
    leaf.wordTotal = 0;
    if (m_searchTextLeaf && *m_searchTextLeaf != leafKey && *m_searchTextLeaf < m_leafStates.size())
        m_leafStates[*m_searchTextLeaf].searchText = QString();
    leaf.searchText = text;
    m_searchTextLeaf = leafKey;
    if (text.isEmpty())
        return;
    const qsizetype n = text.size();
    // pieceStarts[i]: white-space separated pieces beginning before UTF-16 index i.
    std::vector<int> pieceStarts(n + 1, 0);
    std::vector<char> space(n, 0);
    for (qsizetype i = 0; i < n; ++i)
        space[i] = text.at(i) == QLatin1Char(' ');
    for (qsizetype i = 0; i < n; ++i)
        pieceStarts[i + 1] = pieceStarts[i] + ((!space[i] && (i == 0 || space[i - 1])) ? 1 : 0);
    leaf.wordTotal = pieceStarts[n];
    auto piecesBetween = [&](qsizetype from, qsizetype to) {
        if (to <= from)
            return 0;
        return (space[from] ? 0 : 1) + pieceStarts[to] - pieceStarts[from + 1];
    };
    // Offsets are kept in code points; only texts with surrogate pairs need
    // the translation.
    std::vector<int> codePointAt;
    const bool hasSurrogates = hasSurrogate(text);
    if (hasSurrogates) {
        codePointAt.resize(n + 1);
        int cp = 0;
        for (qsizetype i = 0; i < n; ++i) {
            codePointAt[i] = cp;
            if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
                ++cp;
        }
        codePointAt[n] = cp;
    }
    auto offset = [&](qsizetype i) { return hasSurrogates ? codePointAt[i] : static_cast<int>(i); };

    // An edit changes the text between a common start and a common end. A
    // local term's matches outside that stretch, with the character on
    // either side, are the kept ones (those after it moved by the change in
    // length); only the stretch itself is searched again.
    const qsizetype oldN = previous.size();
    qsizetype same = 0;  // common start
    qsizetype after = 0; // common end
    bool aroundEdit = !previous.isNull() && !hasSurrogates && !hasSurrogate(previous);
    if (aroundEdit) {
        const qsizetype limit = std::min(oldN, n);
        same = std::mismatch(text.cbegin(), text.cbegin() + limit, previous.cbegin()).first - text.cbegin();
        while (after < limit - same && text.at(n - 1 - after) == previous.at(oldN - 1 - after))
            ++after;
    }
    // The stretch with room for a match on either side of the change.
    const qsizetype windowFrom = std::max<qsizetype>(0, same - m_longestTerm - 1);
    const qsizetype windowTo = std::min<qsizetype>(n, n - after + m_longestTerm + 1);
    aroundEdit = aroundEdit && 2 * (windowTo - windowFrom) < n;
    const QString windowFolded = aroundEdit ? text.mid(windowFrom, windowTo - windowFrom).toCaseFolded() : QString();
    const qsizetype shift = n - oldN;

    // The whole text's prefilters, made only when some term is matched in all
    // of it.
    QString folded;
    std::vector<quint64> grams;
    auto prepareWholeText = [&] {
        if (!grams.empty())
            return;
        folded = text.toCaseFolded();
        // One bit per hashed four-character run of the leaf: a term with a
        // run whose bit is clear is not in the text.
        grams.assign(65536 / 64, 0);
        for (qsizetype i = 0; i + GRAM_LENGTH <= folded.size(); ++i) {
            const quint16 h = gramHash(folded, i);
            grams[h >> 6] |= quint64(1) << (h & 63);
        }
    };
    auto mayContain = [&](const Term &term) {
        return std::all_of(term.gramHashes.cbegin(), term.gramHashes.cend(),
                           [&](quint16 h) { return (grams[h >> 6] >> (h & 63)) & 1; });
    };
    // Match starts and ends of one term, in reading order.
    std::vector<std::pair<qsizetype, qsizetype>> found;
    auto matchWholeText = [&](const Term &term) {
        found.clear();
        prepareWholeText();
        if (!mayContain(term) || !folded.contains(term.foldedText))
            return;
        auto it = term.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            found.emplace_back(match.capturedStart(), match.capturedEnd());
        }
    };
    // False when a match turns out other than a local term's must be.
    auto matchAroundEdit = [&](const Term &term, const Match *kept, const Match *keptEnd) {
        found.clear();
        const qsizetype length = term.length;
        // Kept before the change: the match and the character after it are
        // in the common start.
        const Match *next = kept;
        for (; next != keptEnd && next->end < same; ++next) {
            if (next->end - next->start != length)
                return false;
            found.emplace_back(next->start, next->end);
        }
        // Searched: any match that reaches into the change. Its start is at
        // most at the common end, so one character past its own end is in
        // the searched view.
        if (windowFolded.contains(term.foldedText)) {
            const qsizetype lastStart = n - after;
            const qsizetype viewEnd = std::min<qsizetype>(n, lastStart + length + 1);
            auto it = term.pattern.globalMatch(QStringView(text).left(viewEnd), std::max<qsizetype>(0, same - length));
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                if (match.capturedStart() > lastStart)
                    break;
                if (match.capturedLength() != length)
                    return false;
                found.emplace_back(match.capturedStart(), match.capturedEnd());
            }
        }
        // Kept after the change: the match and the character before it are
        // in the common end.
        for (; next != keptEnd; ++next) {
            if (next->start - 1 < oldN - after)
                continue;
            if (next->end - next->start != length)
                return false;
            found.emplace_back(next->start + shift, next->end + shift);
        }
        return true;
    };

    auto run = previousRuns.cbegin();
    for (int t = 0; t < m_terms.size(); ++t) {
        const Term &term = m_terms[t];
        while (run != previousRuns.cend() && run->termIndex < t)
            ++run;
        const bool hadRun = run != previousRuns.cend() && run->termIndex == t;
        const Match *kept = hadRun ? previousMatches.data() + run->begin : nullptr;
        const Match *keptEnd = hadRun ? previousMatches.data() + run->end : nullptr;
        if (!(aroundEdit && term.local && matchAroundEdit(term, kept, keptEnd)))
            matchWholeText(term);
        if (found.empty())
            continue;
        int wordsBefore = 0;
        qsizetype mark = 0;
        const int first = int(leaf.matches.size());
        for (const auto &[start, end] : found) {
            wordsBefore += piecesBetween(mark, start);
            mark = start;
            leaf.matches.push_back(Match{t, offset(start), offset(end), wordsBefore});
        }
        leaf.runs.push_back(TermRun{t, first, int(leaf.matches.size())});
    }
}

void IndexHitCache::keyLeavesInWalkOrder(std::vector<WalkLeaf> &walk, std::vector<Hit> &fileHits) {
    bool inOrder = true;
    for (size_t w = 1; w < walk.size() && inOrder; ++w)
        inOrder = walk[w - 1].key < walk[w].key;
    if (inOrder)
        return;
    // The hits are sorted by leaf key and compared with the walk's output:
    // out of walk order, every save would sort them all and no save could
    // resume its walk at the leaf it changed.
    const size_t count = m_leafNames.size();
    constexpr quint32 unset = std::numeric_limits<quint32>::max();
    std::vector<quint32> newKey(count, unset);
    quint32 next = 0;
    for (const WalkLeaf &leaf : walk)
        if (newKey[leaf.key] == unset)
            newKey[leaf.key] = next++;
    for (size_t old = 0; old < count; ++old)
        if (newKey[old] == unset)
            newKey[old] = next++;
    std::vector<LeafName> names(count);
    std::vector<LeafState> states(count);
    for (size_t old = 0; old < count; ++old) {
        names[newKey[old]] = std::move(m_leafNames[old]);
        states[newKey[old]] = std::move(m_leafStates[old]);
    }
    m_leafNames = std::move(names);
    m_leafStates = std::move(states);
    for (auto it = m_leafKeyOf.begin(); it != m_leafKeyOf.end(); ++it)
        it.value() = newKey[it.value()];
    if (m_searchTextLeaf)
        m_searchTextLeaf = newKey[*m_searchTextLeaf];
    auto remapHits = [&](std::vector<Hit> &hits) {
        for (Hit &hit : hits)
            hit.leaf = newKey[hit.leaf];
        std::sort(hits.begin(), hits.end());
    };
    remapHits(m_hits);
    remapHits(fileHits);
    m_pendingHits.clear();
    for (WalkLeaf &leaf : walk)
        leaf.key = newKey[leaf.key];
    for (WalkLeaf &leaf : m_walk)
        leaf.key = newKey[leaf.key];
    m_pendingWalk.clear();
    m_resume = ResumePoint();
    m_pendingResume = ResumePoint();
    m_preparation = Preparation();
}

std::vector<IndexHitCache::Hit> IndexHitCache::readHitsFromFile(DBHandler &dbHandler) {
    std::vector<Hit> hits;
    RawQuery query(dbHandler.requireConnection().handle(),
                   "SELECT term_id, node_type, node_id, match_start, match_end FROM index_hits WHERE manuscript_id = ?",
                   m_manuscriptId);
    while (query.next())
        hits.push_back(Hit{leafKey(query.text(1), query.text(2)), termKey(query.text(0)), qint32(query.integer(3)),
                           qint32(query.integer(4))});
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    return hits;
}

std::optional<IndexHitCache::LeafShift> IndexHitCache::shiftOfLeaf(quint32 leaf, HitIterator current,
                                                                    HitIterator currentEnd, HitIterator wanted,
                                                                    HitIterator wantedEnd) {
    // Below this many rows a statement per row costs no more than one for all.
    constexpr ptrdiff_t fewestRows = 4;
    if (currentEnd - current < fewestRows || wantedEnd - wanted < fewestRows)
        return std::nullopt;
    // The amount: the one that most terms' last hits in the leaf moved by,
    // each kept at its length. Those lie after the edit far more often than
    // before it.
    std::vector<qint32> deltas;
    for (auto run = current; run != currentEnd;) {
        const quint32 term = run->term;
        auto runEnd = run;
        while (runEnd != currentEnd && runEnd->term == term)
            ++runEnd;
        const Hit &last = *(runEnd - 1);
        const auto wantedRunEnd =
            std::partition_point(wanted, wantedEnd, [term](const Hit &hit) { return hit.term <= term; });
        if (wantedRunEnd != wanted && (wantedRunEnd - 1)->term == term) {
            const Hit &now = *(wantedRunEnd - 1);
            if (now.start != last.start && now.end - now.start == last.end - last.start)
                deltas.push_back(now.start - last.start);
        }
        run = runEnd;
    }
    if (deltas.empty())
        return std::nullopt;
    std::sort(deltas.begin(), deltas.end());
    qint32 delta = deltas.front();
    size_t mostSeen = 0;
    for (size_t i = 0; i < deltas.size();) {
        size_t j = i;
        while (j < deltas.size() && deltas[j] == deltas[i])
            ++j;
        if (j - i > mostSeen) {
            mostSeen = j - i;
            delta = deltas[i];
        }
        i = j;
    }
    // From the leaf's end back: each start whose rows all land on wanted
    // hits, and on no row of the leaf as it is (so no order of moving them
    // meets a key still taken), joins the shift; the first that fails ends it.
    std::vector<Hit> byStart(current, currentEnd);
    std::sort(byStart.begin(), byStart.end(), [](const Hit &a, const Hit &b) { return a.start > b.start; });
    std::optional<qint32> from;
    ptrdiff_t rows = 0;
    for (size_t i = 0; i < byStart.size();) {
        size_t j = i;
        bool fits = true;
        for (; j < byStart.size() && byStart[j].start == byStart[i].start; ++j) {
            Hit moved = byStart[j];
            moved.start += delta;
            moved.end += delta;
            fits = fits && std::binary_search(wanted, wantedEnd, moved) &&
                   !std::binary_search(current, currentEnd, moved);
        }
        if (!fits)
            break;
        from = byStart[i].start;
        rows += ptrdiff_t(j - i);
        i = j;
    }
    if (!from || rows < fewestRows)
        return std::nullopt;
    return LeafShift{leaf, *from, delta};
}

void IndexHitCache::refresh(DBHandler &dbHandler, int wordsPerPage, bool fromScratch,
                            const std::optional<LeafEdit> &onlyEdit, bool laterLeavesMayWait) {
    m_pending = false;
    wordsPerPage = std::max(1, wordsPerPage);
    // A file from before the leaf-first layout gets it at its first refresh,
    // in the same transaction; the rows stay as they are.
    if (!m_layoutChecked) {
        IndexHitsLayout::upgrade(dbHandler.requireConnection());
        m_layoutChecked = true;
    }
    if (fromScratch) {
        m_termSignature.clear();
        m_terms.clear();
        m_termKeys.clear();
        for (LeafState &state : m_leafStates)
            state = LeafState();
        m_hitsKnown = false;
        dbHandler.execute(QStringLiteral("DELETE FROM index_hits WHERE manuscript_id = ?"), {m_manuscriptId});
    }
    // With nothing written since the last commit but the one save, the terms,
    // the page size, the tree and every other leaf are as they were then.
    const bool quiet = onlyEdit && !fromScratch && m_hitsKnown && wordsPerPage == m_wordsPerPage;

    std::vector<Hit> readCurrent;
    const std::vector<Hit> *current = &readCurrent;
    // A quiet save walks the kept walk itself: only its one leaf changes,
    // and the walk is the same after it. Copying it would cost every save
    // a pass over the whole book.
    std::vector<WalkLeaf> loadedWalk;
    std::vector<WalkLeaf> &walk = quiet ? m_walk : loadedWalk;
    std::optional<quint32> editedKey;
    if (quiet) {
        current = &m_hits;
        const auto found = m_leafKeyOf.constFind(onlyEdit->nodeType + QLatin1Char(':') + onlyEdit->nodeId);
        if (found != m_leafKeyOf.cend()) {
            editedKey = found.value();
            auto mark = [&](WalkLeaf &leaf) {
                const QByteArray bytes = onlyEdit->content.toUtf8();
                const LeafState &state = m_leafStates[leaf.key];
                leaf.isNull = onlyEdit->content.isNull();
                leaf.changed = !state.known || state.storedNull != leaf.isNull || state.storedUtf8 != bytes;
                if (leaf.changed)
                    leaf.content = bytes;
            };
            if (m_resume.valid && m_resume.walkIndex < walk.size() && walk[m_resume.walkIndex].key == *editedKey) {
                mark(walk[m_resume.walkIndex]);
            } else {
                for (WalkLeaf &leaf : walk)
                    if (leaf.key == *editedKey)
                        mark(leaf);
            }
        }
    } else {
        loadTerms(dbHandler);
        // What the file holds now.
        if (!fromScratch) {
            const bool trusted =
                m_hitsKnown && dataVersion(dbHandler) == m_dataVersion &&
                dbHandler.execute(QStringLiteral("SELECT COUNT(*) FROM index_hits")).scalar().toLongLong() ==
                    qint64(m_hits.size());
            if (trusted)
                current = &m_hits;
            else
                readCurrent = readHitsFromFile(dbHandler);
        }
        if (!m_terms.isEmpty()) {
            walk = loadLeaves(dbHandler);
            keyLeavesInWalkOrder(walk, readCurrent);
        }
        if (onlyEdit) {
            const auto found = m_leafKeyOf.constFind(onlyEdit->nodeType + QLatin1Char(':') + onlyEdit->nodeId);
            if (found != m_leafKeyOf.cend())
                editedKey = found.value();
        }
    }

    // The hits of the leaves before the edited one, and the page state at
    // its start, are those of the last commit when nothing else changed:
    // the walk then resumes there instead of starting from the first leaf.
    const bool resume = quiet && editedKey && m_resume.valid && m_resume.leafKey == *editedKey &&
                        m_resume.walkIndex < walk.size() && walk[m_resume.walkIndex].key == *editedKey &&
                        m_resume.hitCount <= m_hits.size();
    ResumePoint nextResume;
    // The new hits are current's with [spliceFrom, spliceTo) replaced by
    // `wanted`: a save that resumes at its leaf keeps the hits before it,
    // and those after it when they still hold, without copying them.
    std::vector<Hit> wanted;
    size_t spliceFrom = 0;
    size_t spliceTo = current->size();
    if (!m_terms.isEmpty()) {
        // A save that walks to the book's end rebuilds the hits after its
        // leaf; one that stops after its leaf, only that leaf's.
        if (!resume)
            wanted.reserve(current->size() + 64);
        else if (!laterLeavesMayWait)
            wanted.reserve(current->size() - std::min(current->size(), m_resume.hitCount) + 64);
        // Where the page after each term's last hit begins: a match before it
        // lies on a page the term already has.
        std::vector<qint64> nextPageStart(m_terms.size(), 0);
        qint64 running = 0;
        size_t first = 0;
        if (resume) {
            spliceFrom = m_resume.hitCount;
            nextPageStart = m_resume.nextPageStart;
            running = m_resume.running;
            first = m_resume.walkIndex;
        }
        for (size_t w = first; w < walk.size(); ++w) {
            WalkLeaf &leaf = walk[w];
            ++m_leavesWalked;
            if (editedKey && leaf.key == *editedKey) {
                nextResume.valid = true;
                nextResume.leafKey = leaf.key;
                nextResume.walkIndex = w;
                nextResume.hitCount = spliceFrom + wanted.size();
                nextResume.running = running;
                nextResume.nextPageStart = nextPageStart;
            }
            LeafState &state = m_leafStates[leaf.key];
            if (leaf.changed) {
                findMatches(leaf.key, state, leaf.isNull ? QString() : QString::fromUtf8(leaf.content));
                state.storedUtf8 = leaf.content;
                state.storedNull = leaf.isNull;
                state.known = true;
                leaf.changed = false;
                leaf.content.clear();
            }
            // A term's matches come in reading order, so its (term, page) pair
            // was seen exactly when the match lies before the start of the
            // page after the term's last hit. Within a term's run of matches
            // the word counts only grow, so the next hit is found by a binary
            // search rather than by visiting every match: a save walks each
            // leaf's terms, not the whole book's matches.
            for (const TermRun &run : state.runs) {
                auto next = state.matches.cbegin() + run.begin;
                const auto end = state.matches.cbegin() + run.end;
                qint64 &pageStart = nextPageStart[run.termIndex];
                while (next != end) {
                    const qint64 threshold = pageStart - running;
                    if (next->wordsBefore < threshold)
                        next = std::partition_point(next, end, [threshold](const Match &match) {
                            return match.wordsBefore < threshold;
                        });
                    if (next == end)
                        break;
                    const qint64 word = running + next->wordsBefore;
                    pageStart = (word / wordsPerPage + 1) * wordsPerPage;
                    wanted.push_back(Hit{leaf.key, m_termKeys[run.termIndex], next->start, next->end});
                    ++next;
                }
            }
            running += state.wordTotal;
            if (editedKey && leaf.key == *editedKey) {
                nextResume.hitCountAfter = spliceFrom + wanted.size();
                nextResume.runningAfter = running;
                nextResume.nextPageStartAfter = nextPageStart;
                const bool laterHold = resume && running == m_resume.runningAfter &&
                                       nextPageStart == m_resume.nextPageStartAfter;
                if (resume && m_resume.hitCountAfter <= m_hits.size() && (laterHold || laterLeavesMayWait)) {
                    // A word typed moves every later page boundary; the
                    // later hits then stay as they were, found with the
                    // page state they were found with, until a settle.
                    if (!laterHold) {
                        nextResume.runningAfter = m_resume.runningAfter;
                        nextResume.nextPageStartAfter = m_resume.nextPageStartAfter;
                        nextResume.laterLeavesOwed = true;
                    }
                    spliceTo = m_resume.hitCountAfter;
                    break;
                }
            }
        }
        // Leaf keys are handed out in walk order, so the hits usually come
        // out sorted already; a sorted set no longer has the walk's order,
        // so no walk can resume into it.
        const bool sorted = std::is_sorted(wanted.begin(), wanted.end()) &&
                            (spliceFrom == 0 || wanted.empty() || (*current)[spliceFrom - 1] < wanted.front()) &&
                            (spliceTo == current->size() || wanted.empty() || wanted.back() < (*current)[spliceTo]);
        if (!sorted) {
            std::vector<Hit> all(current->cbegin(), current->cbegin() + qsizetype(spliceFrom));
            all.insert(all.end(), wanted.cbegin(), wanted.cend());
            all.insert(all.end(), current->cbegin() + qsizetype(spliceTo), current->cend());
            std::sort(all.begin(), all.end());
            wanted = std::move(all);
            spliceFrom = 0;
            spliceTo = current->size();
            nextResume.valid = false;
        }
    } else {
        spliceTo = current->size();
    }
    // Both stretches are sorted; outside them the sets agree.
    const auto currentRest = current->cbegin() + qsizetype(spliceFrom);
    const auto wantedRest = wanted.cbegin();
    const auto currentEnd = current->cbegin() + qsizetype(spliceTo);
    const auto wantedEnd = wanted.cend();

    // A keystroke moves every later hit of its leaf by the length it added
    // or took away: those rows move in one statement, and only the rest are
    // written one by one.
    std::optional<LeafShift> leafShift;
    std::vector<Hit> shiftedLeaf;
    auto currentLeaf = currentEnd;
    auto currentLeafEnd = currentEnd;
    auto wantedLeaf = wantedEnd;
    auto wantedLeafEnd = wantedEnd;
    if (editedKey) {
        const quint32 key = *editedKey;
        auto before = [key](const Hit &hit) { return hit.leaf < key; };
        auto upTo = [key](const Hit &hit) { return hit.leaf <= key; };
        currentLeaf = std::partition_point(currentRest, currentEnd, before);
        currentLeafEnd = std::partition_point(currentLeaf, currentEnd, upTo);
        wantedLeaf = std::partition_point(wantedRest, wantedEnd, before);
        wantedLeafEnd = std::partition_point(wantedLeaf, wantedEnd, upTo);
        leafShift = shiftOfLeaf(key, currentLeaf, currentLeafEnd, wantedLeaf, wantedLeafEnd);
        if (leafShift) {
            shiftedLeaf.assign(currentLeaf, currentLeafEnd);
            for (Hit &hit : shiftedLeaf) {
                if (hit.start >= leafShift->from) {
                    hit.start += leafShift->delta;
                    hit.end += leafShift->delta;
                }
            }
            std::sort(shiftedLeaf.begin(), shiftedLeaf.end());
        }
    }

    // Removal goes by the row's natural key, which every writer computes
    // alike; ids differ between rebuilds.
    // One pass for both differences: most hits are equal, which is the
    // cheap test, so a save that walks to the book's end orders few pairs.
    std::vector<Hit> gone, added;
    auto differences = [&](HitIterator c, HitIterator cEnd, HitIterator w, HitIterator wEnd) {
        while (c != cEnd && w != wEnd) {
            if (*c == *w) {
                ++c;
                ++w;
            } else if (*c < *w) {
                gone.push_back(*c++);
            } else {
                added.push_back(*w++);
            }
        }
        gone.insert(gone.end(), c, cEnd);
        added.insert(added.end(), w, wEnd);
    };
    if (leafShift) {
        // By leaf first, so the three stretches' differences come out sorted.
        differences(currentRest, currentLeaf, wantedRest, wantedLeaf);
        differences(shiftedLeaf.cbegin(), shiftedLeaf.cend(), wantedLeaf, wantedLeafEnd);
        differences(currentLeafEnd, currentEnd, wantedLeafEnd, wantedEnd);
    } else {
        differences(currentRest, currentEnd, wantedRest, wantedEnd);
    }
    // A hit that moved (the first occurrence on a page is now another one)
    // is rewritten in place: that touches far fewer pages of the file than a
    // deletion and an insertion, and the pages written decide what a save
    // costs.
    std::vector<std::pair<Hit, Hit>> moved;
    {
        std::vector<Hit> onlyGone, onlyAdded;
        size_t g = 0, a = 0;
        while (g < gone.size() || a < added.size()) {
            if (g < gone.size() && a < added.size() && gone[g].leaf == added[a].leaf && gone[g].term == added[a].term) {
                moved.emplace_back(gone[g++], added[a++]);
            } else if (a >= added.size() || (g < gone.size() && (gone[g].leaf < added[a].leaf ||
                                                                  (gone[g].leaf == added[a].leaf &&
                                                                   gone[g].term < added[a].term)))) {
                onlyGone.push_back(gone[g++]);
            } else {
                onlyAdded.push_back(added[a++]);
            }
        }
        // A hit that moved to another leaf keeps its row too.
        QHash<quint32, std::vector<Hit>> goneByTerm;
        for (const Hit &hit : onlyGone)
            goneByTerm[hit.term].push_back(hit);
        gone.clear();
        added.clear();
        for (const Hit &hit : onlyAdded) {
            auto found = goneByTerm.find(hit.term);
            if (found != goneByTerm.end() && !found->empty()) {
                moved.emplace_back(found->back(), hit);
                found->pop_back();
            } else {
                added.push_back(hit);
            }
        }
        for (const auto &rest : goneByTerm)
            gone.insert(gone.end(), rest.begin(), rest.end());
    }
    SqliteConnection &connection = dbHandler.requireConnection();
    if (leafShift) {
        static const QString sql = QString::fromUtf8(IndexHitsLayout::SHIFT_STATEMENT);
        RawQuery shift(connection, sql);
        const LeafName &leaf = m_leafNames[leafShift->leaf];
        const QByteArray manuscriptId = m_manuscriptId.toUtf8();
        shift.bind(1, leafShift->delta);
        shift.bind(2, leafShift->delta);
        shift.bindKept(3, leaf.typeUtf8);
        shift.bindKept(4, leaf.idUtf8);
        shift.bind(5, leafShift->from);
        shift.bindKept(6, manuscriptId);
        shift.run();
    }
    if (!moved.empty()) {
        static const QString sql = QString::fromUtf8(IndexHitsLayout::MOVE_STATEMENT);
        RawQuery update(connection, sql);
        for (const auto &[from, to] : moved) {
            const LeafName &fromLeaf = m_leafNames[from.leaf];
            const LeafName &toLeaf = m_leafNames[to.leaf];
            update.bindKept(1, toLeaf.typeUtf8);
            update.bindKept(2, toLeaf.idUtf8);
            update.bind(3, to.start);
            update.bind(4, to.end);
            update.bindKept(5, m_termIdUtf8[from.term]);
            update.bindKept(6, fromLeaf.typeUtf8);
            update.bindKept(7, fromLeaf.idUtf8);
            update.bind(8, from.start);
            update.bind(9, from.end);
            update.run();
        }
    }
    if (!gone.empty()) {
        static const QString sql = QString::fromUtf8(IndexHitsLayout::REMOVE_STATEMENT);
        RawQuery remove(connection, sql);
        for (const Hit &hit : gone) {
            const LeafName &leaf = m_leafNames[hit.leaf];
            remove.bindKept(1, m_termIdUtf8[hit.term]);
            remove.bindKept(2, leaf.typeUtf8);
            remove.bindKept(3, leaf.idUtf8);
            remove.bind(4, hit.start);
            remove.bind(5, hit.end);
            remove.run();
        }
    }
    if (!added.empty()) {
        RawQuery insert(connection, QStringLiteral("INSERT OR REPLACE INTO index_hits (id, manuscript_id, term_id, "
                                                   "node_type, node_id, match_start, match_end) "
                                                   "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        const QByteArray manuscriptId = m_manuscriptId.toUtf8();
        for (const Hit &hit : added) {
            const LeafName &leaf = m_leafNames[hit.leaf];
            insert.bind(1, newUuid());
            insert.bindKept(2, manuscriptId);
            insert.bindKept(3, m_termIdUtf8[hit.term]);
            insert.bindKept(4, leaf.typeUtf8);
            insert.bindKept(5, leaf.idUtf8);
            insert.bind(6, hit.start);
            insert.bind(7, hit.end);
            insert.run();
        }
    }
    m_pendingHits = std::move(wanted);
    // Spliced into the kept hits at the commit; the hits read from the file
    // are replaced whole (the stretch is then all of them).
    m_pendingSpliceFrom = current == &m_hits ? spliceFrom : 0;
    m_pendingSpliceTo = current == &m_hits ? spliceTo : m_hits.size();
    m_pendingWalk = std::move(loadedWalk);
    m_pendingWalkLoaded = !quiet;
    m_pendingResume = std::move(nextResume);
    m_wordsPerPage = wordsPerPage;
    // Read inside the transaction, where it costs no lock: this
    // connection's own commit leaves it as it is.
    m_pendingDataVersion = dataVersion(dbHandler);
    m_pending = true;
    m_hitsKnown = false;
}

bool IndexHitCache::owesLaterLeaves(DBHandler &dbHandler) const {
    return m_resume.valid && m_resume.laterLeavesOwed && m_resume.leafKey < m_leafNames.size() &&
           untouchedSinceCommit(dbHandler);
}

void IndexHitCache::settleLaterLeaves(DBHandler &dbHandler, int wordsPerPage) {
    if (!owesLaterLeaves(dbHandler))
        return;
    // The leaf last saved again, unchanged: the walk resumes there, finds
    // the page state after it moved, and goes on through the later leaves.
    const LeafName &name = m_leafNames[m_resume.leafKey];
    const LeafState &state = m_leafStates[m_resume.leafKey];
    const QString content = state.storedNull ? QString() : QString::fromUtf8(state.storedUtf8);
    refresh(dbHandler, wordsPerPage, false, LeafEdit{name.type, name.id, content});
}

bool IndexHitCache::prepare(DBHandler &dbHandler, int leafBudget) {
    const qint64 changes = sqlite3_total_changes64(dbHandler.requireConnection().handle());
    const qint64 version = dataVersion(dbHandler);
    // The terms and texts are read again only when something was written.
    if (!m_preparation.valid || m_preparation.totalChanges != changes || m_preparation.dataVersion != version) {
        m_preparation = Preparation();
        loadTerms(dbHandler);
        if (m_terms.isEmpty())
            return true;
        for (WalkLeaf &leaf : loadLeaves(dbHandler))
            if (leaf.changed)
                m_preparation.pending.push_back(std::move(leaf));
        m_preparation.valid = true;
        m_preparation.totalChanges = changes;
        m_preparation.dataVersion = version;
    }
    std::vector<WalkLeaf> &pending = m_preparation.pending;
    for (int left = leafBudget; m_preparation.next < pending.size() && left > 0; --left) {
        WalkLeaf &leaf = pending[m_preparation.next++];
        LeafState &state = m_leafStates[leaf.key];
        findMatches(leaf.key, state, leaf.isNull ? QString() : QString::fromUtf8(leaf.content));
        state.storedUtf8 = leaf.content;
        state.storedNull = leaf.isNull;
        state.known = true;
        leaf.content.clear();
    }
    if (m_preparation.next < pending.size())
        return false;
    m_preparation = Preparation();
    return true;
}

void IndexHitCache::committed(DBHandler &dbHandler) {
    if (!m_pending)
        return;
    if (m_pendingSpliceFrom == 0 && m_pendingSpliceTo >= m_hits.size()) {
        m_hits = std::move(m_pendingHits);
    } else if (m_pendingSpliceTo - m_pendingSpliceFrom == m_pendingHits.size()) {
        // As many hits as before, the common case of a keystroke: nothing moves.
        std::copy(m_pendingHits.cbegin(), m_pendingHits.cend(), m_hits.begin() + qsizetype(m_pendingSpliceFrom));
    } else {
        // The hits after the stretch move once, by the difference in length.
        const size_t oldLength = m_pendingSpliceTo - m_pendingSpliceFrom;
        const size_t newLength = m_pendingHits.size();
        const auto at = m_hits.begin() + qsizetype(m_pendingSpliceFrom);
        if (newLength > oldLength) {
            std::copy(m_pendingHits.cbegin(), m_pendingHits.cbegin() + qsizetype(oldLength), at);
            m_hits.insert(at + qsizetype(oldLength), m_pendingHits.cbegin() + qsizetype(oldLength),
                          m_pendingHits.cend());
        } else {
            std::copy(m_pendingHits.cbegin(), m_pendingHits.cend(), at);
            m_hits.erase(at + qsizetype(newLength), at + qsizetype(oldLength));
        }
    }
    m_pendingHits.clear();
    if (m_pendingWalkLoaded)
        m_walk = std::move(m_pendingWalk);
    m_pendingWalk.clear();
    m_resume = std::move(m_pendingResume);
    m_pendingResume = ResumePoint();
    m_pending = false;
    m_dataVersion = m_pendingDataVersion;
    m_totalChanges = sqlite3_total_changes64(dbHandler.requireConnection().handle());
    m_hitsKnown = true;
}

void IndexHitCache::forget() {
    m_pending = false;
    // A layout rewrite went with the rolled-back transaction.
    m_layoutChecked = false;
    m_pendingResume = ResumePoint();
    m_resume = ResumePoint();
    m_pendingHits.clear();
    m_pendingWalk.clear();
    m_hitsKnown = false;
}

} // namespace larkspan

/*
 * Turns manuscript text into grammar issues by sending it to a LanguageTool client and mapping
 * each match back onto the raw text the editor holds. scan and checkContent prepare markup through
 * AnalysisText, checkText sends the result, and issuesFromMatches filters the matches and looks
 * for their place. A client has to be put in place by initialize or setTool first; until then both
 * checks return nothing. m_initLock guards the client, its error and the initialized flag, while
 * m_rulesLock guards the rules met so far, which the rule listing merges with those read from
 * LanguageTool's XML files.
 */
#include "services/analysis/grammarservice.h"

#include "database/sqliteconnection.h"
#include "integrations/grammar/grammartool.h"
#include "services/analysis/analysistext.h"
#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "utils/sequencematcher.h"
#include "utils/stderrlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace larkspan {

const QSet<QString> GrammarService::BUILTIN_SUPPRESSED_RULES = {};

namespace {

// Lets a unique_ptr own a parsed document, so leaving the loop body early still frees it. The
// nodes belong to the document, so node pointers are valid only as long as it lives.
struct XmlDocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

QString xmlText(const xmlChar *text) { return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString(); }

QString attribute(xmlNode *node, const char *name) {
    // xmlGetProp hands back an allocated copy that must be released with xmlFree. A missing
    // attribute gives null, which xmlText turns into an empty string, so callers cannot tell
    // absent from empty.
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    const QString out = xmlText(value);
    xmlFree(value);
    return out;
}

// Searches depth first in document order and does not test the node itself. For a rulegroup this
// yields the message of the first inner rule that has one.
xmlNode *firstDescendant(xmlNode *node, const char *name) {
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>(name)) == 0)
            return child;
        if (xmlNode *found = firstDescendant(child, name))
            return found;
    }
    return nullptr;
}

// Joins the text below a node at every depth. Entity reference nodes are neither text nor
// elements, so an unexpanded reference simply drops out of the result.
void collectText(xmlNode *node, QString *out) {
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out->append(xmlText(child->content));
        else if (child->type == XML_ELEMENT_NODE)
            collectText(child, out);
    }
}

// Walks the given node and its following siblings, not just its children, which is why the
// recursion passes the first child. An outer category is listed before one nested in it.
void collectCategories(xmlNode *node, QList<xmlNode *> *out) {
    for (xmlNode *child = node; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("category")) == 0)
            out->append(child);
        collectCategories(child->children, out);
    }
}

// LanguageTool's rule files: entity references stay unexpanded and no DTD
// or anything else is fetched; a broken file is skipped.
QList<GrammarRule> rulesFromXml(const QStringList &files) {
    QList<GrammarRule> rules;
    // Shared by all files, so the first file that names an id decides its category and
    // description. The order of the file list therefore matters.
    QSet<QString> seen;
    // Element markup is already gone once collectText has run; this strips tags that stood in the
    // message as escaped text or CDATA.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The cap of 64 MiB keeps the size within the int that xmlReadMemory takes. A longer file
        // is cut there and the recovering parser keeps what it can of it.
        const QByteArray bytes = file.read(64 * 1024 * 1024);
        std::unique_ptr<xmlDoc, XmlDocFree> doc(
            xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                          XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc || !xmlDocGetRootElement(doc.get()))
            continue;
        QList<xmlNode *> categories;
        collectCategories(xmlDocGetRootElement(doc.get()), &categories);
        for (xmlNode *category : categories) {
            const QString name = attribute(category, "name");
            // Only direct children of the category are read, so a rulegroup gives one entry and
            // the rules inside it none of their own.
            for (xmlNode *child = category->children; child; child = child->next) {
                if (child->type != XML_ELEMENT_NODE)
                    continue;
                if (xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("rule")) != 0 &&
                    xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("rulegroup")) != 0)
                    continue;
                const QString id = attribute(child, "id").trimmed();
                if (id.isEmpty() || seen.contains(id))
                    continue;
                seen.insert(id);
                QString description;
                // The name attribute is used only when there is no message element at all; a
                // message without text leaves the description empty.
                if (xmlNode *message = firstDescendant(child, "message")) {
                    collectText(message, &description);
                    description = description.trimmed().remove(tags);
                } else {
                    description = attribute(child, "name").trimmed();
                }
                rules.append({id, name, description});
            }
        }
    }
    return rules;
}

// Orders by category and then by rule id, both without regard to case. Rules equal in both keep
// the order they came in.
void sortRules(QList<GrammarRule> &rules) {
    std::stable_sort(rules.begin(), rules.end(), [](const GrammarRule &a, const GrammarRule &b) {
        const QString ca = a.category.toLower();
        const QString cb = b.category.toLower();
        if (ca != cb)
            return ca < cb;
        return a.ruleId.toLower() < b.ruleId.toLower();
    });
}

// A read-only connection of the calling thread's own, wrapped in a copy of
// the handler so the resolvers read through it.
struct ConnSlice {
    DBHandler db;
    // The handler is copied first and then given the new connection, so the caller's handler is
    // left as it was. A read that meets a lock waits up to five seconds before it fails.
    ConnSlice(const DBHandler &files, const QString &path) : db(files) {
        SqliteConnection::Options options;
        options.mode = SqliteConnection::Mode::ReadOnly;
        options.busyTimeoutMs = 5000;
        db.adoptConnection(std::make_shared<SqliteConnection>(path, options));
    }
};

} // namespace

GrammarService::GrammarService(DBHandler &dbHandler, const QString &manuscriptId, const QString &language,
                               SettingsService *settings, LanguageToolServerManager *serverManager)
    : m_dbTemplate(dbHandler), m_manuscriptId(manuscriptId), m_ltLanguage(languageCode(language)),
      m_manager(settings, serverManager) {
    // The copied handler still refers to the GUI thread's connection. Dropping it here keeps
    // worker threads from ever reaching that connection through the template.
    m_dbTemplate.connection.reset();
    try {
        if (dbHandler.hasConnection()) {
            // SQLite lists the main database first, with its file in the third column. That column
            // is empty for a database without a file, and m_dbPath then stays unset.
            const ResultSet rows = dbHandler.execute(QStringLiteral("PRAGMA database_list"));
            if (!rows.empty()) {
                const QString file = textOf(rows.rows().first().value(2));
                if (!file.isEmpty())
                    m_dbPath = file;
            }
        }
    } catch (const std::exception &error) {
        // Without the path scans find nothing and live checks go without token resolution.
        printStderr(QStringLiteral("Grammar check: the manuscript's file is unknown (%1)").arg(QString::fromUtf8(error.what())));
    }
}

GrammarService::~GrammarService() = default;

// Only the exact spelling "en_US" selects American English; anything else, including "en-US" or an
// empty string, gives "en-GB".
QString GrammarService::languageCode(const QString &language) {
    if (language == QLatin1String("en_US"))
        return QStringLiteral("en-US");
    return QStringLiteral("en-GB");
}

// Both parts are needed: a failed initialize sets the flag but leaves the client null.
bool GrammarService::available() const {
    std::lock_guard lock(m_initLock);
    return m_initialized && m_tool;
}

QString GrammarService::error() const {
    std::lock_guard lock(m_initLock);
    return m_error;
}

// Hands out shared ownership, so a check that is under way keeps its client alive when reset or
// setTool lets go of it.
std::shared_ptr<GrammarTool> GrammarService::tool() const {
    std::lock_guard lock(m_initLock);
    return m_tool;
}

// The settings snapshot is taken before the flag is cleared. In the other order a worker could
// call initialize in between and build its client from the old settings.
void GrammarService::reset() {
    m_manager.takeSettingsSnapshot();
    std::lock_guard lock(m_initLock);
    m_initialized = false;
    m_tool.reset();
    m_error.clear();
}

// Marks the service initialized, so a later initialize keeps this tool instead of building one.
// Given null, the service stays unavailable, with no error text, until reset or another setTool.
void GrammarService::setTool(std::unique_ptr<GrammarTool> tool) {
    std::lock_guard lock(m_initLock);
    m_initialized = true;
    m_tool = std::move(tool);
    m_error.clear();
}

bool GrammarService::initialize() {
    // Held for the whole build, so threads that arrive together wait and share one client rather
    // than each making their own.
    std::lock_guard lock(m_initLock);
    if (m_initialized)
        return m_tool != nullptr;
    // Set before the attempt, so a failure is remembered too: further calls return false at once,
    // and only reset allows another try.
    m_initialized = true;
    auto [client, message] = m_manager.createTool(m_ltLanguage);
    if (!client) {
        m_error = message;
        return false;
    }
    try {
        client->disableSpellchecking();
    } catch (const std::exception &error) {
        // Spelling findings would then come too; the check itself still works.
        printStderr(QStringLiteral("Grammar check: spelling could not be left out (%1)").arg(QString::fromUtf8(error.what())));
    }
    m_tool = std::move(client);
    return true;
}

namespace {

// Where the checked text's paragraphs stand in the raw one: a run of the
// checked paragraph is placed in the raw paragraph only where both read the
// same and no token of the raw text is part of it. Anything else (a hit
// inside a token's value, a paragraph that cannot be aligned) has no place.
class ParagraphAlignment {
public:
    ParagraphAlignment(QString checked, QString raw) : m_checked(std::move(checked)), m_raw(std::move(raw)) {}

    // The start in the raw paragraph of [from, from + length) of the checked
    // one, or -1.
    int place(int from, int length) {
        // A range that does not lie wholly inside the checked paragraph has no place, so the code
        // below can slice it freely.
        if (from < 0 || length < 0 || from + length > m_checked.size())
            return -1;
        // Equal paragraphs share their offsets, and the cost of prepare is saved.
        if (m_checked == m_raw)
            return from;
        prepare();
        int mapped = -1;
        const int checkedSize = int(m_checked.size());
        // Differences are confined to the middle, so a run in the shared start keeps its offset
        // and one in the shared end moves by the difference in length. With checked "Anna met Bob"
        // (12) and raw "<<x>> met Bob" (13) the shared end is 8 long; "met" at 5 is past 12 - 8 =
        // 4 and maps to 5 + 13 - 12 = 6.
        if (from + length <= m_prefix) {
            mapped = from;
        } else if (from >= checkedSize - m_suffix) {
            mapped = from + int(m_raw.size()) - checkedSize;
        } else {
            // Block positions count from the start of the middle, so the prefix is taken off
            // before the search and added back after it. The run must fit inside a single block;
            // one that straddles a difference, or the border of the shared start, stays unplaced.
            const int a = from - m_prefix;
            for (const SequenceMatcher::Match &block : std::as_const(m_blocks)) {
                if (a >= block.a && a + length <= block.a + block.size) {
                    mapped = int(block.b + (a - block.a)) + m_prefix;
                    break;
                }
            }
        }
        if (mapped < 0 || QStringView(m_raw).mid(mapped, length) != QStringView(m_checked).mid(from, length))
            return -1;
        // Both ranges are half open, so a run that merely touches a token is kept: with a token at
        // 0 to 5, a run from 6 to 9 passes, while one from 4 to 6 is refused.
        for (const auto &[tokenStart, tokenEnd] : std::as_const(m_tokens)) {
            if (mapped < tokenEnd && mapped + length > tokenStart)
                return -1;
        }
        return mapped;
    }

private:
    // Runs at the first hit that needs an alignment and keeps its results, so further hits in the
    // same paragraph reuse them.
    void prepare() {
        if (m_prepared)
            return;
        m_prepared = true;
        const int shorter = int(std::min(m_checked.size(), m_raw.size()));
        while (m_prefix < shorter && m_checked[m_prefix] == m_raw[m_prefix])
            ++m_prefix;
        // The limit keeps the shared end from overlapping the shared start. For "aa" and "aaa" the
        // prefix takes 2 of the shorter length 2, so the suffix must stay 0 and the raw middle is
        // one "a".
        while (m_suffix < shorter - m_prefix &&
               m_checked[m_checked.size() - 1 - m_suffix] == m_raw[m_raw.size() - 1 - m_suffix])
            ++m_suffix;
        const QString checkedMiddle = m_checked.mid(m_prefix, m_checked.size() - m_prefix - m_suffix);
        const QString rawMiddle = m_raw.mid(m_prefix, m_raw.size() - m_prefix - m_suffix);
        // Character alignment costs the product of the two lengths; past this
        // the hits of the middle go unplaced rather than stall the check.
        constexpr qint64 MAX_ALIGNMENT_CELLS = 4'000'000;
        // The product is formed in 64 bits so that long paragraphs cannot overflow it. Two middles
        // of 2,000 characters just meet the limit. Beyond it m_blocks stays empty, yet hits in the
        // shared start and end are still placed.
        if (!checkedMiddle.isEmpty() && !rawMiddle.isEmpty() &&
            qint64(checkedMiddle.size()) * qint64(rawMiddle.size()) <= MAX_ALIGNMENT_CELLS) {
            // The matcher compares lists of strings, so each UTF-16 unit becomes one element and
            // block positions can be used directly as string offsets.
            auto characters = [](const QString &text) {
                QStringList out;
                out.reserve(text.size());
                for (const QChar c : text)
                    out.append(QString(c));
                return out;
            };
            m_blocks = SequenceMatcher(characters(checkedMiddle), characters(rawMiddle)).getMatchingBlocks();
        }
        // Merge and bracket tokens (citations, images) as the editor shows
        // them; looser than the resolvers' own rules, so nothing that may be
        // a token is ever taken for prose.
        static const QRegularExpression tokens(QStringLiteral("<<[^<>]*>>|\\[\\[[^\\[\\]]*\\]\\]"));
        for (auto it = tokens.globalMatch(m_raw); it.hasNext();) {
            const QRegularExpressionMatch token = it.next();
            m_tokens.append({int(token.capturedStart()), int(token.capturedEnd())});
        }
    }

    QString m_checked;
    QString m_raw;
    bool m_prepared = false;
    // Lengths, in UTF-16 units, of the start and end that both paragraphs share; they hold real
    // values only after prepare.
    int m_prefix = 0;
    int m_suffix = 0;
    // Positions here are relative to the two middles, not to the whole paragraphs.
    QList<SequenceMatcher::Match> m_blocks;
    // Start and exclusive end of each token in the raw paragraph.
    QList<std::pair<int, int>> m_tokens;
};

// Makes the key stored with a placed issue: the text up to the first line break, or the whole
// paragraph without one, cut to 60 UTF-16 units.
QString firstLine(const QString &paragraph) {
    const qsizetype lineEnd = paragraph.indexOf(QLatin1Char('\n'));
    return (lineEnd < 0 ? paragraph : paragraph.left(lineEnd)).left(60);
}

} // namespace

QList<GrammarIssue> GrammarService::issuesFromMatches(const QList<GrammarMatch> &matches, const QString &text,
                                                      const QString &raw, const QString &location,
                                                      const QString &nodeId, const QString &nodeType,
                                                      const QString &rawLead) {
    const QString separator = QStringLiteral("\n\n");
    // Holds the offset in the text of each paragraph that split returns below. The search resumes
    // after each separator just as split does, so the indexes agree: "Ab.\n\nCd." gives 0 and 5.
    QList<int> starts{0};
    for (qsizetype found = text.indexOf(separator); found >= 0; found = text.indexOf(separator, found + 2))
        starts.append(int(found + 2));
    const QStringList checkedParagraphs = text.split(separator);
    // The raw text is in the editor's coordinates; without one the checked
    // text is.
    const QStringList rawParagraphs = raw.isNull() ? checkedParagraphs : raw.split(separator);
    // Paragraphs are paired by index, which means something only when both texts have equally
    // many. Otherwise the issues are still reported, but none of them gets an offset or a key.
    const bool sameShape = rawParagraphs.size() == checkedParagraphs.size();
    // One slot per paragraph, filled at its first hit, so paragraphs without hits are never
    // aligned.
    std::vector<std::optional<ParagraphAlignment>> alignments(size_t(starts.size()));
    QList<GrammarRule> metRules;
    QList<GrammarIssue> issues;
    issues.reserve(matches.size());
    int dropped = 0;
    // The offset and length are added as 64-bit values, so numbers near the int limit cannot wrap
    // round and pass the range test.
    for (const GrammarMatch &match : matches) {
        // Whatever tool sent it, a hit is used only inside the text it names.
        if (match.offset < 0 || match.errorLength < 0 || qint64(match.offset) + match.errorLength > text.size()) {
            ++dropped;
            continue;
        }
        const QString matched = match.matchedText.isEmpty() ? text.mid(match.offset, match.errorLength) : match.matchedText;
        // The last paragraph start at or before the offset.
        const auto after = std::upper_bound(starts.cbegin(), starts.cend(), match.offset);
        // The index before the first greater start is the paragraph. With starts 0 and 5, offset 6
        // gives paragraph 1, and offset 3, on the separator, still belongs to paragraph 0.
        const qsizetype paragraph = std::max<qsizetype>(0, (after - starts.cbegin()) - 1);
        const int start = starts[paragraph];
        // Inside a paragraph this rule counts only after a full stop, question mark, exclamation
        // mark or blank line, with blanks skipped on the way back. In "Stop!" he said, the
        // character before "he" is the closing quote, so that hit is dropped, as is one after a
        // single line break.
        if (match.ruleId == QLatin1String("UPPERCASE_SENTENCE_START") && match.offset != start) {
            qsizetype i = qsizetype(match.offset) - 1;
            while (i >= 0 && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
                --i;
            bool keep = false;
            if (i >= 0) {
                const QChar c = text[i];
                keep = c == QLatin1Char('.') || c == QLatin1Char('?') || c == QLatin1Char('!') ||
                       (c == QLatin1Char('\n') && i > 0 && text[i - 1] == QLatin1Char('\n'));
            }
            if (!keep)
                continue;
        }
        const QString category = match.category.isEmpty() ? QStringLiteral("Grammar") : match.category;
        // Gathered here and stored after the loop, so the lock is taken once. A rule is recorded
        // even when its hit cannot be placed; a match without an id is not.
        if (!match.ruleId.isEmpty())
            metRules.append({match.ruleId, category, match.message});
        GrammarIssue issue;
        issue.message = match.message;
        issue.category = category;
        issue.context = match.context;
        // At most the first five replacements are kept, in the order the tool gave them.
        issue.suggestions = match.replacements.mid(0, 5);
        issue.location = location;
        issue.firstNodeId = nodeId;
        issue.firstNodeType = nodeType;
        issue.matchText = matched;
        issue.ruleId = match.ruleId;
        issue.length = match.errorLength;
        if (sameShape) {
            std::optional<ParagraphAlignment> &alignment = alignments[size_t(paragraph)];
            if (!alignment)
                alignment.emplace(checkedParagraphs.value(paragraph), rawParagraphs.value(paragraph));
            const int placed = alignment->place(match.offset - start, match.errorLength);
            // The matched text may be the tool's own rather than a slice of the checked text, so
            // the raw characters must equal it as well before an offset is given.
            if (placed >= 0 && QStringView(rawParagraphs[paragraph]).mid(placed, match.errorLength) == matched) {
                // The first paragraph's leading blanks were trimmed from both
                // texts but are still in its editor block.
                const QString lead = paragraph == 0 ? rawLead : QString();
                // The offset counts from the start of the paragraph's block, not of the whole
                // text: a lead of two blanks and a place of 6 give 8. The key includes the lead
                // for the same reason.
                issue.offset = int(lead.size()) + placed;
                issue.paraKey = firstLine(lead + rawParagraphs[paragraph]);
            }
        }
        issues.append(std::move(issue));
    }
    if (dropped > 0)
        printStderr(QStringLiteral("Grammar check: %1 hits outside the checked text dropped").arg(dropped));
    if (!metRules.isEmpty()) {
        // A rule keeps the category and description of its first kept match.
        std::lock_guard lock(m_rulesLock);
        for (const GrammarRule &rule : std::as_const(metRules))
            if (!m_knownRules.contains(rule.ruleId))
                m_knownRules.insert(rule.ruleId, rule);
    }
    return issues;
}

QList<GrammarIssue> GrammarService::checkText(const QString &text, const QString &raw, const QString &rawLead,
                                              const QString &location, const std::optional<NodeRef> &node,
                                              GrammarCheckFailures *failures) {
    // This local owner keeps the client alive through the request, and no lock is held while
    // waiting for the answer.
    const std::shared_ptr<GrammarTool> checker = tool();
    if (!checker)
        return {};
    // Counted before the request goes out, so the checked total includes the passages that then
    // fail.
    if (failures)
        ++failures->checked;
    QList<GrammarMatch> matches;
    try {
        matches = checker->check(text);
    } catch (const std::exception &error) {
        // A failed request costs this text its findings, and the caller is
        // told how many passages went unchecked and why.
        const QString why = QString::fromUtf8(error.what());
        printStderr(QStringLiteral("Grammar check: a passage went unchecked (%1)").arg(why));
        if (failures) {
            // The reason kept is that of the first failure; later ones only raise the count.
            if (++failures->failed == 1)
                failures->reason = why;
        }
        return {};
    }
    return issuesFromMatches(matches, text, raw, location, node ? node->nodeId : QString(),
                             node ? toString(node->nodeType) : QString(), rawLead);
}

QList<GrammarIssue> GrammarService::scan(const std::optional<QString> &chapterId, const Progress &progress,
                                         const std::function<QSet<QString>()> &suppressed,
                                         GrammarCheckFailures *failures) {
    if (!tool() || !m_dbPath)
        return {};
    // Declared before the resolvers, which are built on its handler, so that it is destroyed after
    // them. It lives until the scan returns.
    ConnSlice slice(m_dbTemplate, *m_dbPath);
    MergeTokenResolver resolver(slice.db, static_cast<const SettingsService *>(nullptr), m_manuscriptId);
    CitationProcessor citations(slice.db, m_manuscriptId);
    // One object serves every node of the scan, so checkNode has to set nodeId before each
    // preparation.
    AnalysisSources sources{&resolver, &citations, QString()};
    QList<GrammarIssue> issues;
    // Empty markup, and markup that leaves only blanks once prepared, is skipped without a request
    // and does not count as checked.
    auto checkNode = [&](const QVariant &content, const QString &id, NodeType type, const QString &label) {
        const QString markup = textOf(content);
        if (markup.isEmpty())
            return;
        sources.nodeId = id;
        const AnalysisText::GrammarTexts texts = AnalysisText::prepareForGrammar(markup, sources);
        if (texts.toCheck.trimmed().isEmpty())
            return;
        issues.append(checkText(texts.toCheck, texts.raw, texts.rawLead, label, NodeRef{type, id}, failures));
    };
    // A given chapter is found by its id alone. An id that matches nothing gives no rows, and the
    // scan then ends with an empty list.
    const ResultSet chapters =
        chapterId ? slice.db.execute(QStringLiteral("SELECT id, title, content FROM chapters WHERE id = ?"), {*chapterId})
                  : slice.db.execute(QStringLiteral("SELECT id, title, content FROM chapters WHERE manuscript_id = ? "
                                                    "ORDER BY position"),
                                     {m_manuscriptId});
    const int total = int(chapters.rows().size());
    int place = 0;
    for (const auto &chapter : chapters) {
        const QString chapterTitle = textOf(chapter.value(1));
        const QString chapterLabel = chapterTitle.isEmpty() ? QStringLiteral("Untitled Chapter") : chapterTitle;
        if (progress)
            progress(QStringLiteral("Checking %1 (%2 of %3)…").arg(chapterLabel).arg(place + 1).arg(total));
        ++place;
        const QString chapterNodeId = textOf(chapter.value(0));
        checkNode(chapter.value(2), chapterNodeId, NodeType::CHAPTER, chapterLabel);
        // Scenes are read chapter by chapter and sections scene by scene, so issues come out in
        // the order of the book. Labels grow on the way down, as in "One / Arrival / Untitled
        // Section".
        const ResultSet scenes = slice.db.execute(
            QStringLiteral("SELECT id, title, content FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterNodeId});
        for (const auto &scene : scenes) {
            const QString sceneTitle = textOf(scene.value(1));
            const QString sceneLabel =
                chapterLabel + QStringLiteral(" / ") + (sceneTitle.isEmpty() ? QStringLiteral("Untitled Scene") : sceneTitle);
            const QString sceneId = textOf(scene.value(0));
            checkNode(scene.value(2), sceneId, NodeType::SCENE, sceneLabel);
            const ResultSet sections = slice.db.execute(
                QStringLiteral("SELECT id, title, content FROM sections WHERE scene_id = ? ORDER BY position"), {sceneId});
            for (const auto &section : sections) {
                const QString sectionTitle = textOf(section.value(1));
                const QString sectionLabel = sceneLabel + QStringLiteral(" / ") +
                                             (sectionTitle.isEmpty() ? QStringLiteral("Untitled Section") : sectionTitle);
                checkNode(section.value(2), textOf(section.value(0)), NodeType::SECTION, sectionLabel);
            }
        }
    }
    // Asked for after the last check, so rules suppressed while the scan was running are filtered
    // as well. The rules removed here were already recorded as met and stay in the known list.
    if (suppressed) {
        const QSet<QString> ids = suppressed();
        if (!ids.isEmpty())
            issues.removeIf([&ids](const GrammarIssue &issue) { return ids.contains(issue.ruleId); });
    }
    return issues;
}

QList<GrammarIssue> GrammarService::checkContent(const QString &html, const QString &nodeId,
                                                 GrammarCheckFailures *failures) {
    if (!tool())
        return {};
    AnalysisText::GrammarTexts texts;
    bool prepared = false;
    // Token resolution is optional here: without a path, or when reading fails, the text is
    // prepared again without resolvers and still checked.
    if (m_dbPath) {
        try {
            ConnSlice slice(m_dbTemplate, *m_dbPath);
            MergeTokenResolver resolver(slice.db, static_cast<const SettingsService *>(nullptr), m_manuscriptId);
            CitationProcessor citations(slice.db, m_manuscriptId);
            texts = AnalysisText::prepareForGrammar(html, {&resolver, &citations, nodeId});
            // Set last, so an exception anywhere above leaves it false and the fallback runs.
            prepared = true;
        } catch (const std::exception &error) {
            printStderr(QStringLiteral("Grammar check: tokens left unresolved (%1)").arg(QString::fromUtf8(error.what())));
        }
    }
    // The connection is closed here, before anything goes to the server.
    if (!prepared)
        texts = AnalysisText::prepareForGrammar(html, {nullptr, nullptr, nodeId});
    if (texts.toCheck.trimmed().isEmpty())
        return {};
    // The node id served only the preparation; the issues are returned without a node or a
    // location.
    return checkText(texts.toCheck, texts.raw, texts.rawLead, QString(), std::nullopt, failures);
}

QStringList GrammarService::findRuleXmlFiles() const {
    const QString root = m_manager.effectiveInstallRoot();
    if (root.isEmpty())
        return {};
    // Sorted by name, so with several matching entries the last one is used. An entry without the
    // English rules folder ends in an empty list.
    QStringList names = QDir(root).entryList({QStringLiteral("LanguageTool*")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                                             QDir::Name);
    if (names.isEmpty())
        return {};
    const QDir rules(QDir(root).filePath(names.last() + QStringLiteral("/org/languagetool/rules/en")));
    if (!rules.exists())
        return {};
    QStringList files;
    // The general files come before those of the language variant, and because rulesFromXml keeps
    // the first entry for an id, the general one wins. Files that do not exist are left out.
    for (const QString &relative : {QStringLiteral("grammar.xml"), QStringLiteral("style.xml"),
                                    m_ltLanguage + QStringLiteral("/grammar.xml"), m_ltLanguage + QStringLiteral("/style.xml")}) {
        if (QFileInfo(rules.filePath(relative)).isFile())
            files.append(rules.filePath(relative));
    }
    return files;
}

QList<GrammarRule> GrammarService::getKnownRules() const {
    QList<GrammarRule> rules;
    {
        // The lock covers only the copy; sorting works on the copy, so checks that record rules
        // are not held up by it.
        std::lock_guard lock(m_rulesLock);
        rules = m_knownRules.values();
    }
    sortRules(rules);
    return rules;
}

// Reads and parses the rule files anew at each call. When they give no rules, the list consists of
// those met in checks so far.
QList<GrammarRule> GrammarService::getAllRules() const {
    QList<GrammarRule> rules = rulesFromXml(findRuleXmlFiles());
    if (rules.isEmpty())
        return getKnownRules();
    QSet<QString> ids;
    for (const GrammarRule &rule : rules)
        ids.insert(rule.ruleId);
    {
        std::lock_guard lock(m_rulesLock);
        // Adds rules the server has reported but the files do not list. Where both know an id, the
        // file's entry stands.
        for (const GrammarRule &known : m_knownRules) {
            if (!ids.contains(known.ruleId))
                rules.append(known);
        }
    }
    sortRules(rules);
    return rules;
}

} // namespace larkspan

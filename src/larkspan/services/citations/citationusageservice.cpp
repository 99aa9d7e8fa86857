#include "services/citations/citationusageservice.h"

#include "database/dbhandler.h"
#include "services/store/nodetype.h"
#include "export/citationprocessor.h"
#include "services/citations/citationformatter.h"
#include "services/citations/cslstyles.h"
#include "utils/htmlentities.h"
#include "utils/perftimer.h"
#include "utils/textrules.h"

#include <array>
#include <memory>

namespace larkspan {

namespace {

// The content of every chapter, scene and section of the manuscript.
const std::array<QLatin1String, 3> CONTENT_QUERIES{
    QLatin1String("SELECT id, content FROM chapters WHERE manuscript_id = ?"),
    QLatin1String("SELECT s.id, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
                  "WHERE c.manuscript_id = ?"),
    QLatin1String("SELECT x.id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                  "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
};

// The table of a chapter, scene or section; nothing for the manuscript,
// whose own text holds no citations.
std::optional<QString> tableFor(NodeType nodeType) {
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    return nodeLevel(nodeType).table;
}

QString text(const QVariant &v) { return v.isNull() ? QString() : v.toString(); }

int codePointLength(const QString &s) { return int(s.toUcs4().size()); }

bool isBlockTag(const QString &name) {
    static const QSet<QString> blocks{"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "div", "blockquote"};
    return blocks.contains(name);
}

bool isHiddenTag(const QString &name) {
    return name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("title") ||
           name == QLatin1String("script");
}

// Reads a tag name at `pos` (ASCII letters, digits and a few name characters).
QString tagNameAt(const QString &s, qsizetype pos, qsizetype &end) {
    end = pos;
    while (end < s.size()) {
        const QChar c = s.at(end);
        if (c.isSpace() || c == QLatin1Char('>') || c == QLatin1Char('/'))
            break;
        ++end;
    }
    return s.mid(pos, end - pos).toLower();
}

// The index of the ">" closing a tag opened at `pos`, quotes respected; -1 when none.
qsizetype tagEnd(const QString &s, qsizetype pos) {
    QChar quote;
    for (qsizetype i = pos; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i;
        }
    }
    return -1;
}

struct Token {
    qsizetype start;
    qsizetype end;
    QString raw;
    ParsedCitation parsed;
};

QList<Token> tokensIn(const QString &s) {
    QList<Token> out;
    if (!s.contains(QLatin1String("[[")))
        return out;
    auto it = citationTokenRe().globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.capturedStart(), m.capturedEnd(), m.captured(0), parseCitationToken(m)});
    }
    return out;
}

QString occurrenceKey(const ParsedCitation &p) {
    if (p.kind == QLatin1String("cite-sec") && p.secondaryKey)
        return *p.secondaryKey;
    return p.keys.value(0);
}

struct Leaf {
    NodeType nodeType;
    QString id;
    QString content;
    QString label;
};

} // namespace

QStringList citationParagraphs(const QString &content) {
    QStringList paragraphs;
    if (content.isEmpty())
        return paragraphs;
    if (!content.contains(QLatin1Char('<')))
        return {content};
    int hiddenDepth = 0;
    std::optional<QString> open;
    QString pendingText;
    auto flushText = [&] {
        if (!pendingText.isEmpty() && hiddenDepth == 0 && open)
            *open += htmlUnescape(pendingText);
        pendingText.clear();
    };
    auto close = [&] {
        if (open)
            paragraphs.append(*open);
        open.reset();
    };
    const qsizetype n = content.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = content.at(i);
        if (c != QLatin1Char('<')) {
            pendingText += c;
            ++i;
            continue;
        }
        if (content.mid(i, 4) == QLatin1String("<!--")) {
            flushText();
            const qsizetype end = content.indexOf(QLatin1String("-->"), i + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const bool closing = i + 1 < n && content.at(i + 1) == QLatin1Char('/');
        const qsizetype nameStart = i + (closing ? 2 : 1);
        const bool markup = nameStart < n && (content.at(nameStart).isLetter() || (!closing && (content.at(nameStart) == QLatin1Char('!') || content.at(nameStart) == QLatin1Char('?'))));
        const qsizetype end = markup ? tagEnd(content, nameStart) : -1;
        if (!markup || end < 0) {
            pendingText += c;
            ++i;
            continue;
        }
        flushText();
        qsizetype nameEnd = 0;
        const QString name = tagNameAt(content, nameStart, nameEnd);
        const bool selfClosing = !closing && end > i && content.at(end - 1) == QLatin1Char('/');
        i = end + 1;
        if (name.startsWith(QLatin1Char('!')) || name.startsWith(QLatin1Char('?')))
            continue;
        if (closing) {
            if (isHiddenTag(name)) {
                hiddenDepth = std::max(0, hiddenDepth - 1);
            } else if (hiddenDepth == 0 && isBlockTag(name)) {
                close();
            }
            continue;
        }
        if (isHiddenTag(name)) {
            if (selfClosing)
                continue;
            ++hiddenDepth;
            // Script and style hold raw text up to their end tag.
            if (name == QLatin1String("script") || name == QLatin1String("style")) {
                const qsizetype endTag = content.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
                i = endTag < 0 ? n : endTag;
            }
            continue;
        }
        if (hiddenDepth == 0 && isBlockTag(name)) {
            close();
            open = QString();
            if (selfClosing)
                close();
        }
    }
    flushText();
    close();
    return paragraphs;
}

CitationUsageService::CitationUsageService(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

bool CitationUsageService::hasAny(const QString &manuscriptId) {
    for (const QLatin1String &sql : CONTENT_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscriptId});
        for (const Row &row : rs)
            if (hasCitationTokens(text(row.value(1))))
                return true;
    }
    return false;
}

QSet<QString> CitationUsageService::usedKeys(const QString &manuscriptId) {
    QSet<QString> keys;
    for (const QLatin1String &sql : CONTENT_QUERIES) {
        const ResultSet rs = m_dbHandler.execute(QString(sql), {manuscriptId});
        for (const Row &row : rs)
            for (const Token &token : tokensIn(text(row.value(1))))
                for (const QString &key : referenceKeysFor(token.parsed))
                    keys.insert(key);
    }
    return keys;
}

QList<CitationOccurrence> CitationUsageService::scan(const QString &manuscriptId,
                                                     const std::optional<EntriesByKey> &entriesByKey,
                                                     const std::optional<QString> &style,
                                                     const MergeResolver &mergeResolver) {
    PerfTimer timer(QStringLiteral("citation scan"));
    QList<Leaf> leaves;
    const ResultSet chapters = m_dbHandler.execute(
        QStringLiteral("SELECT id, title, content, special_type, chapter_anchor FROM chapters WHERE manuscript_id = ? "
                       "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 3 END, "
                       "position"),
        {manuscriptId});
    int normalNumber = 0;
    for (const Row &chapter : chapters) {
        QString label;
        if (text(chapter.value(4)) == QLatin1String("normal") && chapter.value(3).isNull()) {
            label = QStringLiteral("Chap %1").arg(++normalNumber);
        } else {
            label = stripSpace(text(chapter.value(1)));
            if (label.isEmpty())
                label = QStringLiteral("Chap");
        }
        const ResultSet scenes = m_dbHandler.execute(
            QStringLiteral("SELECT id, content FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapter.value(0)});
        if (scenes.empty()) {
            leaves.append({NodeType::CHAPTER, text(chapter.value(0)), text(chapter.value(2)), label});
            continue;
        }
        int sceneNumber = 0;
        for (const Row &scene : scenes) {
            const QString sceneLabel = label + QStringLiteral(", Scene %1").arg(++sceneNumber);
            const ResultSet sections = m_dbHandler.execute(
                QStringLiteral("SELECT id, content FROM sections WHERE scene_id = ? ORDER BY position"), {scene.value(0)});
            if (sections.empty()) {
                leaves.append({NodeType::SCENE, text(scene.value(0)), text(scene.value(1)), sceneLabel});
                continue;
            }
            int sectionNumber = 0;
            for (const Row &section : sections)
                leaves.append({NodeType::SECTION, text(section.value(0)), text(section.value(1)),
                               sceneLabel + QStringLiteral(", Sect %1").arg(++sectionNumber)});
        }
    }

    std::shared_ptr<const EntriesByKey> entries;
    QString renderStyle = CHICAGO;
    if (entriesByKey) {
        entries = std::make_shared<const EntriesByKey>(*entriesByKey);
        const QString given = style.value_or(CHICAGO);
        renderStyle = (isCslStyle(given) || validStyles().contains(given)) ? given : CHICAGO;
    }

    QList<CitationOccurrence> out;
    for (const Leaf &leaf : leaves) {
        if (!hasCitationTokens(leaf.content))
            continue;
        int occurrenceIndex = 0;
        const QStringList paragraphs = citationParagraphs(leaf.content);
        for (qsizetype p = 0; p < paragraphs.size(); ++p) {
            const QString &para = paragraphs[p];
            const QList<Token> tokens = tokensIn(para);
            qsizetype previousEnd = 0;
            int running = 0;
            for (const Token &token : tokens) {
                QString gap = para.mid(previousEnd, token.start - previousEnd);
                if (mergeResolver && gap.contains(QLatin1String("<<"))) {
                    try {
                        gap = mergeResolver(gap);
                    } catch (const std::exception &) {
                        // A failing resolver leaves the gap as it stands.
                    }
                }
                running += codePointLength(gap);
                const int offset = running;
                QString shown = token.raw;
                if (entries) {
                    try {
                        shown = renderCitationText(token.parsed, entries, renderStyle).value_or(token.raw);
                    } catch (const std::exception &) {
                        shown = token.raw;
                    }
                }
                running += codePointLength(shown);
                previousEnd = token.end;

                CitationOccurrence o;
                o.key = occurrenceKey(token.parsed);
                o.kind = token.parsed.kind;
                o.locator = token.parsed.locator;
                o.nodeType = leaf.nodeType;
                o.nodeId = leaf.id;
                o.paragraphIndex = int(p + 1);
                o.charOffset = offset;
                o.occurrenceIndex = occurrenceIndex++;
                o.breadcrumb = leaf.label + QStringLiteral(", Para %1").arg(p + 1);
                if (tokens.size() > 1)
                    o.breadcrumb += QStringLiteral(", Char %1").arg(offset);
                o.rawToken = token.raw;
                out.append(o);
            }
        }
    }
    return out;
}

QList<QPair<QString, QList<CitationOccurrence>>> CitationUsageService::occurrencesByKey(
    const QString &manuscriptId, const std::optional<EntriesByKey> &entriesByKey, const std::optional<QString> &style,
    const MergeResolver &mergeResolver) {
    QList<QPair<QString, QList<CitationOccurrence>>> out;
    QHash<QString, qsizetype> slot;
    for (const CitationOccurrence &o : scan(manuscriptId, entriesByKey, style, mergeResolver)) {
        auto it = slot.find(o.key);
        if (it == slot.end()) {
            it = slot.insert(o.key, out.size());
            out.append({o.key, {}});
        }
        out[*it].second.append(o);
    }
    return out;
}

bool CitationUsageService::rewrite(NodeType nodeType, const QString &nodeId,
                                   const std::function<QString(const QString &)> &edit) {
    const std::optional<QString> table = tableFor(nodeType);
    if (!table)
        return false;
    const ResultSet rs =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(*table), {nodeId});
    if (rs.empty())
        return false;
    const QString content = text(rs.scalar());
    const QString changed = edit(content);
    if (changed == content)
        return false;
    m_dbHandler.transaction([&] {
        m_dbHandler.execute(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(*table), {changed, nodeId});
    });
    return true;
}

bool CitationUsageService::unlinkOccurrence(const QString &manuscriptId, NodeType nodeType,
                                             const QString &nodeId, int occurrenceIndex, const QString &style,
                                             const EntriesByKey &entriesByKey) {
    return rewrite(nodeType, nodeId, [&](const QString &content) {
        return unlinkOccurrenceInContent(content, occurrenceIndex, style, entriesByKey);
    });
}

bool CitationUsageService::removeOccurrence(const QString &manuscriptId, NodeType nodeType,
                                             const QString &nodeId, int occurrenceIndex) {
    return rewrite(nodeType, nodeId,
                   [&](const QString &content) { return removeOccurrenceInContent(content, occurrenceIndex); });
}

QString unlinkOccurrenceInContent(const QString &content, int occurrenceIndex, const QString &style,
                                     const EntriesByKey &entriesByKey) {
    const QList<Token> tokens = tokensIn(content);
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return content;
    const Token &token = tokens[occurrenceIndex];
    const QString rendered = renderCitationText(token.parsed, entriesByKey, style).value_or(QString());
    return content.left(token.start) + htmlEscape(rendered, true) + content.mid(token.end);
}

QString removeOccurrenceInContent(const QString &content, int occurrenceIndex) {
    const QList<Token> tokens = tokensIn(content);
    if (occurrenceIndex < 0 || occurrenceIndex >= tokens.size())
        return content;
    QString head = content.left(tokens[occurrenceIndex].start);
    QString rest = content.mid(tokens[occurrenceIndex].end);
    static const QString closers = QStringLiteral("<.,;:!?)]}");
    static const QString openers = QStringLiteral(">([{");
    const bool headSpace = head.endsWith(QLatin1Char(' '));
    const bool restSpace = rest.startsWith(QLatin1Char(' '));
    if (headSpace && restSpace)
        rest.remove(0, 1);
    else if (headSpace && (rest.isEmpty() || closers.contains(rest.at(0))))
        head.chop(1);
    else if (restSpace && (head.isEmpty() || openers.contains(head.back())))
        rest.remove(0, 1);
    return head + rest;
}

} // namespace larkspan

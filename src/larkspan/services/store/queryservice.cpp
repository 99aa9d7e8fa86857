/*
 * Answers read questions about manuscript nodes: which level holds the text, what the prose reads
 * like when it is built from the children, and how many words there are. countChildren() settles
 * the level: a node without children shows its stored content, one with children has it derived
 * from below, sections into scenes, scenes into chapters, chapters into the book. Word counts walk
 * the same tree but take only stored texts, no derived titles, and share one memo of counts per
 * text. The count of a whole book is also kept until the connection's change counters move.
 */
#include "services/store/queryservice.h"

#include "database/dbhandler.h"
#include "services/entities/mergetokenresolver.h"
#include "services/store/settingsservice.h"
#include "services/store/specialchapters.h"
#include "services/store/treereader.h"
#include "services/structure/generatedpages.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/markuphygiene.h"
#include "utils/textrules.h"

#include <QHash>
#include <algorithm>
#include <sqlite3.h>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace larkspan {

namespace {

// Runs of white space to one blank, trimmed, case folded: the comparison
// form of the title-prefix test.
QString normaliseForPrefix(const QString &text) {
    // The range U+001C to U+001F is added because \s does not cover these separators. A title
    // written as "  The   Storm " and a line reading "the storm" end up with the same form.
    static const QRegularExpression spaces = unicodeRegex(QStringLiteral("[\\s\\x{1C}-\\x{1F}]+"));
    QString out = text;
    out.replace(spaces, QStringLiteral(" "));
    return caseFold(stripSpace(out));
}

} // namespace

// The pointer leads to this object's own member, so a copied object would go on reading the id of
// the original.
QueryService::QueryService(DBHandler &dbHandler, std::optional<QString> manuscriptId, SettingsService *settingsService)
    : m_ownManuscriptId(std::move(manuscriptId)), m_manuscriptId(&m_ownManuscriptId), m_dbHandler(dbHandler),
      m_settingsService(settingsService) {}

// The id is read through the caller's variable each time it is needed, so the service follows a
// switch to another manuscript. That variable has to outlive this object.
QueryService::QueryService(DBHandler &dbHandler, Following following, SettingsService *settingsService)
    : m_manuscriptId(&following.manuscriptId), m_dbHandler(dbHandler), m_settingsService(settingsService) {}

// Defined here, where MergeTokenResolver is a complete type, because destroying the pointer to it
// needs that.
QueryService::~QueryService() = default;

// --- settings ----------------------------------------------------------------

bool QueryService::settingFlag(const char *key, bool fallback) const {
    // Without a settings service the caller's fallback decides: in derived prose chapter titles
    // are then shown, scene and section titles are not.
    if (!m_settingsService)
        return fallback;
    // As above.
    return jsonIsTruthy(m_settingsService->valueOr(QString::fromLatin1(key), OrderedJson(fallback)));
}

// --- tree reads ----------------------------------------------------------------

int QueryService::countChildren(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const std::optional<NodeType> childType = nodeLevel(nodeType).child;
    if (!childType)
        return 0;
    // For a scene the statement becomes SELECT COUNT(*) FROM sections WHERE scene_id = ?. Table
    // and column names come from the fixed level table, and only the id is bound.
    const NodeLevel &child = nodeLevel(*childType);
    // The manuscript counts its normal chapters only: front and back matter
    // never make it a parent.
    QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(child.table, child.parentColumn);
    // A book made of front and back matter alone therefore counts 0 and is still treated as
    // holding its own text.
    if (nodeType == NodeType::MANUSCRIPT)
        sql += QStringLiteral(" AND chapter_anchor = 'normal'");
    return m_dbHandler.execute(sql, {nodeId}).scalar().toInt();
}

QList<QueryService::ChapterRow> QueryService::chaptersInReadingOrder(const QString &manuscriptId) {
    return TreeReader(m_dbHandler).chaptersInReadingOrder(manuscriptId);
}

QList<QueryService::ChildRow> QueryService::scenesOf(const QString &chapterId) {
    return TreeReader(m_dbHandler).scenesOf(chapterId);
}

QList<QueryService::ChildRow> QueryService::sectionsOf(const QString &sceneId) {
    return TreeReader(m_dbHandler).sectionsOf(sceneId);
}

QSet<QString> QueryService::specialTypesOf(const QString &manuscriptId) {
    return TreeReader(m_dbHandler).specialTypesOf(manuscriptId);
}

std::optional<QString> QueryService::firstManuscriptId() { return TreeReader(m_dbHandler).firstManuscriptId(); }

// --- granularity and details ------------------------------------------------------

GranularityState QueryService::getGranularityState(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const int childCount = countChildren({nodeType, nodeId});
    // Looks one level down only: a chapter with three scenes answers SCENE even if those scenes
    // have sections. A section counts 0 and answers with its own level.
    const NodeType level = childCount > 0 ? nodeLevel(nodeType).child.value_or(nodeType) : nodeType;
    return GranularityState{nodeType, nodeId, childCount, level};
}

// The overloads that take the type as text come through here, so an unknown name fails before the
// database is asked.
static NodeType nodeTypeOrRaise(const QString &nodeType) {
    if (auto type = nodeTypeFromString(nodeType))
        return *type;
    throw InvalidValue(QStringLiteral("Unknown nodeType: %1").arg(nodeType));
}

GranularityState QueryService::getGranularityState(const QString &nodeType, const QString &nodeId) {
    return getGranularityState({nodeTypeOrRaise(nodeType), nodeId});
}

NodeDetails QueryService::getNodeDetails(const QString &nodeType, const QString &nodeId) {
    return getNodeDetails({nodeTypeOrRaise(nodeType), nodeId});
}

int QueryService::getWordCount(const QString &nodeType, const QString &nodeId) {
    return getWordCount({nodeTypeOrRaise(nodeType), nodeId});
}

NodeDetails QueryService::getNodeDetails(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    return nodeDetails({nodeType, nodeId}, std::nullopt);
}

// The limit only shortens the derived prose of a manuscript; other nodes, and a manuscript that
// holds its own text, come back whole.
NodeDetails QueryService::getNodeDetailsHead(const NodeRef &node, qsizetype proseChars) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    return nodeDetails({nodeType, nodeId}, proseChars);
}

// Reads the row, then picks the content: stored when this level holds the prose, otherwise derived
// from the children. A special chapter that cannot be edited may have that content replaced by a
// generated page afterwards.
NodeDetails QueryService::nodeDetails(const NodeRef &node, std::optional<qsizetype> proseChars) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const GranularityState state = getGranularityState({nodeType, nodeId});
    const bool holdsProse = state.authoritativeLevel == nodeType;

    std::optional<QString> title, synopsis, description, content, specialType;
    QString chapterManuscriptId;
    std::optional<Row> row;
    // The three statements share their first columns: title, then synopsis or description, then
    // content. The code after the switch reads them by number, so the order must be kept.
    switch (nodeType) {
    case NodeType::MANUSCRIPT:
        row = m_dbHandler.execute(QStringLiteral("SELECT title, synopsis, content FROM manuscript WHERE id = ?"),
                                  {nodeId}).fetchOne();
        break;
    case NodeType::CHAPTER:
        row = m_dbHandler.execute(QStringLiteral("SELECT title, description, content, special_type, manuscript_id, "
                                                 "position, chapter_anchor FROM chapters WHERE id = ?"),
                                  {nodeId}).fetchOne();
        break;
    case NodeType::SCENE:
    case NodeType::SECTION:
        row = m_dbHandler
                  .execute(QStringLiteral("SELECT title, description, content FROM %1 WHERE id = ?")
                               .arg(nodeLevel(nodeType).table),
                           {nodeId})
                  .fetchOne();
        break;
    }
    // An unknown id simply counted zero children above, so this is the first point where it shows.
    if (!row)
        throw NotFound(QStringLiteral("%1 '%2' not found.").arg(nodeLevel(nodeType).title, nodeId));

    title = optionalText(row->value(0));
    if (nodeType == NodeType::MANUSCRIPT)
        synopsis = optionalText(row->value(1));
    else
        description = optionalText(row->value(1));
    const std::optional<QString> stored = optionalText(row->value(2));

    ChapterRow chapter;
    if (nodeType == NodeType::CHAPTER) {
        specialType = optionalText(row->value(3));
        // An empty special type is turned into none, because the details below test has_value() to
        // tell an ordinary chapter from a special one.
        if (specialType && specialType->isEmpty())
            specialType.reset();
        // Filled from the row just read, so derivedChapterProse() can work without asking for the
        // chapter again.
        chapter.id = nodeId;
        chapter.manuscriptId = row->value(4).toString();
        chapter.title = title;
        chapter.content = stored;
        chapter.position = row->value(5).toLongLong();
        chapter.anchor = row->value(6).toString();
        chapter.specialType = specialType;
        chapterManuscriptId = chapter.manuscriptId;
    }

    if (holdsProse) {
        content = stored;
    } else {
        switch (nodeType) {
        case NodeType::MANUSCRIPT: content = derivedManuscriptProse(nodeId, proseChars); break;
        case NodeType::CHAPTER: content = derivedChapterProse(chapter); break;
        case NodeType::SCENE: content = derivedSceneProse(nodeId, stored); break;
        // Not reached in practice, as a section has no child level and so holds its own prose; it
        // keeps the switch complete.
        case NodeType::SECTION: content = stored; break;
        }
    }
    if (content)
        content = stripRootFrameTable(*content);

    bool contentEditable = holdsProse;
    bool autoGenerated = false;
    if (specialType && !specialType->isEmpty()) {
        const auto config = specialChapterConfig(*specialType);
        // A special chapter that is not editable is locked even when it has no children. Only the
        // bibliography and the contents page get generated text; other locked kinds keep the
        // content chosen above.
        if (config && !config->editable) {
            contentEditable = false;
            // The page lists the chapter's own manuscript, which is the open one.
            const QString owner = chapterManuscriptId.isEmpty() ? manuscriptId().value_or(QString()) : chapterManuscriptId;
            if (*specialType == QLatin1String("bibliography")) {
                content = GeneratedPages(m_dbHandler, m_settingsService).bibliographyPage(owner);
                autoGenerated = true;
            } else if (*specialType == QLatin1String("contents")) {
                content = GeneratedPages(m_dbHandler, m_settingsService).contentsPage(owner);
                autoGenerated = true;
            }
        }
    }

    // The values are matched to the members by position. Several neighbours are bool, so swapping
    // two of them would compile without a word.
    NodeDetails details{nodeType,
                        nodeId,
                        title,
                        synopsis,
                        description,
                        content,
                        true,
                        true,
                        !(nodeType == NodeType::CHAPTER && specialType.has_value()),
                        contentEditable,
                        state.authoritativeLevel != nodeType,
                        state.authoritativeLevel,
                        specialType,
                        autoGenerated};
    return details;
}

// --- derived prose ----------------------------------------------------------------

namespace {

// Whether the comparison form of `text` starts with `normalTitle`. A book's
// derived prose is asked this once per part, so only a head of the text is
// normalised, grown until its comparison form is as long as the title: the
// comparison form of a head is a head of the whole text's, as spaces
// collapse, trim and fold one code point at a time. With `dropTags` tags
// count as spaces, and a head never ends inside a tag.
bool normalisedStartsWith(const QString &text, const QString &normalTitle, bool dropTags) {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    // The head starts at 256 characters or four times the title, whichever is more: a title of 10
    // gives 256, one of 100 gives 400. It doubles while blanks and tags leave too little to
    // compare, and the loop ends at the latest when the head is the whole text.
    for (qsizetype length = std::max<qsizetype>(256, 4 * normalTitle.size());; length *= 2) {
        const bool whole = length >= text.size();
        QString head = whole ? text : text.left(length);
        // A cut between the two halves of a surrogate pair would leave a broken character at the
        // end, so the first half goes too.
        if (!whole && head.back().isHighSurrogate())
            head.chop(1);
        if (dropTags) {
            if (!whole) {
                // A '<' after the last '>' may open a tag that closes past the head.
                const qsizetype open = head.indexOf(QLatin1Char('<'), head.lastIndexOf(QLatin1Char('>')) + 1);
                if (open >= 0)
                    head.truncate(open);
            }
            head.replace(tags, QStringLiteral(" "));
        }
        const QString normal = normaliseForPrefix(head);
        if (whole || normal.size() >= normalTitle.size())
            return normal.startsWith(normalTitle);
    }
}

} // namespace

bool QueryService::startsWithTitle(const QString &content, const QString &title) {
    if (content.isEmpty() || title.isEmpty())
        return false;
    const QString normalTitle = normaliseForPrefix(title);
    // A title of nothing but white space is empty in its comparison form, and every text starts
    // with an empty string.
    if (normalTitle.isEmpty())
        return false;
    // The first test takes the text as written, so a '<' in plain text counts as a character. The
    // second sees "<p>The Storm</p>" as starting with "The Storm".
    return normalisedStartsWith(content, normalTitle, false) || normalisedStartsWith(content, normalTitle, true);
}

// With the title "Storm" the content "Rain" gives "Storm", a blank line and "Rain", while content
// that already starts with "Storm" comes back alone. If only one of the two counts it is returned
// trimmed; if neither does, the result is nullopt, so the caller can drop the part.
std::optional<QString> QueryService::combineTitleAndContent(const std::optional<QString> &title,
                                                            const std::optional<QString> &content, bool showTitle) {
    const QString trimmedTitle = title ? stripSpace(*title) : QString();
    const QString trimmedContent = content ? stripSpace(*content) : QString();
    const bool titleCounts = showTitle && !trimmedTitle.isEmpty();
    const bool contentCounts = !trimmedContent.isEmpty();
    if (titleCounts && contentCounts) {
        if (startsWithTitle(trimmedContent, trimmedTitle))
            return trimmedContent;
        return trimmedTitle + QStringLiteral("\n\n") + trimmedContent;
    }
    if (titleCounts)
        return trimmedTitle;
    if (contentCounts)
        return trimmedContent;
    return std::nullopt;
}

// Parts that are missing or blank are left out before joining, so they cause no double gaps. With
// nothing left the result is nullopt and not an empty text.
std::optional<QString> QueryService::joinParts(const QList<std::optional<QString>> &parts) {
    QStringList kept;
    for (const auto &part : parts) {
        if (!part)
            continue;
        const QString trimmed = stripSpace(*part);
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral("\n\n"));
}

// Takes the first line off when the whole line equals the title in comparison form; a line that
// merely begins with the title stays. "One", a blank line and "It rained" become "It rained".
std::optional<QString> QueryService::removeRepeatedLeadingTitle(const std::optional<QString> &part,
                                                                const std::optional<QString> &title) {
    if (!part || !title || part->isEmpty() || title->isEmpty())
        return part;
    const QStringList lines = stripSpace(*part).split(QLatin1Char('\n'));
    if (normaliseForPrefix(lines.first()) != normaliseForPrefix(*title))
        return part;
    QString rest = lines.mid(1).join(QLatin1Char('\n'));
    qsizetype start = 0;
    while (start < rest.size() && (rest.at(start) == QLatin1Char('\n') || rest.at(start) == QLatin1Char(' ') ||
                                   rest.at(start) == QLatin1Char('\t')))
        ++start;
    rest = rest.mid(start);
    // A part that is nothing but its title is handed back whole, so a chapter without prose does
    // not vanish from the book.
    if (rest.isEmpty())
        return part;
    return rest;
}

// Titles enter the derived prose as escaped text: the editor renders the
// whole as rich text, so a title such as "Q&A <draft>" must not turn into
// markup of its own.
static std::optional<QString> escapedTitle(const std::optional<QString> &title) {
    if (!title)
        return std::nullopt;
    return htmlEscape(*title, false);
}

// One book's scenes and sections grouped by parent, together with the two title settings, so that
// deriving a whole book asks for neither again per chapter or scene. Where a method takes a null
// tree it reads each parent's children itself.
struct QueryService::ProseTree {
    QHash<QString, QList<ChildRow>> scenesByChapter;
    QHash<QString, QList<ChildRow>> sectionsByScene;
    bool showSceneTitles = false;
    bool showSectionTitles = false;
};

QueryService::ProseTree QueryService::readProseTree(const QString &manuscriptId) {
    ProseTree tree;
    tree.showSceneTitles = settingFlag("show_scene_titles_in_derived", false);
    tree.showSectionTitles = settingFlag("show_section_titles_in_derived", false);
    // Rows come in the order each parent's own read gives them (row id), then
    // keep it among equal positions, as TreeReader's reads do.
    const auto group = [this](const QString &sql, const QString &parentId, QHash<QString, QList<ChildRow>> &into) {
        // Both statements have to select the parent's id as column 4 and the rowid as column 5,
        // since the grouping reads them by number.
        QHash<QString, QList<std::pair<qint64, ChildRow>>> rows;
        for (const Row &row : m_dbHandler.execute(sql, {parentId}))
            rows[row.value(4).toString()].append({row.value(5).toLongLong(), ChildRow::fromRow(row)});
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            auto &children = it.value();
            // std::sort does not keep equal elements in order, so the rowid settles ties: rows
            // with position and rowid (2, 9), (1, 7) and (1, 3) come out as rowid 3, 7, 9.
            std::sort(children.begin(), children.end(), [](const auto &a, const auto &b) {
                return a.second.position != b.second.position ? a.second.position < b.second.position
                                                              : a.first < b.first;
            });
            QList<ChildRow> &kept = into[it.key()];
            kept.reserve(children.size());
            for (auto &child : children)
                kept.append(std::move(child.second));
        }
    };
    // Scenes carry no manuscript id, so the join through their chapter is what limits them to this
    // book; sections need one join more.
    group(QStringLiteral("SELECT s.id, s.title, s.content, s.position, s.chapter_id, s.rowid FROM scenes s "
                         "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
          manuscriptId, tree.scenesByChapter);
    group(QStringLiteral("SELECT x.id, x.title, x.content, x.position, x.scene_id, x.rowid FROM sections x "
                         "JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id "
                         "WHERE c.manuscript_id = ?"),
          manuscriptId, tree.sectionsByScene);
    return tree;
}

// Walks the chapters in reading order and collects trimmed pieces, a chapter's title and its prose
// apart. The result is nullopt when no chapter gives any text. With headChars the walk stops
// early, and the tree for the whole book is not read.
std::optional<QString> QueryService::derivedManuscriptProse(const QString &manuscriptId,
                                                           std::optional<qsizetype> headChars) {
    const bool showChapterTitles = settingFlag("show_chapter_titles_in_derived", true);
    // The whole book's scenes and sections in one read per level; a head
    // reads its few chapters' own, which come in the same order.
    std::optional<ProseTree> tree;
    if (!headChars)
        tree = readProseTree(manuscriptId);
    // As joinParts over each chapter's combineTitleAndContent, with a title
    // and its chapter's prose kept as two pieces: the book is copied once,
    // by the join.
    QStringList pieces;
    qsizetype joinedChars = -2; // the pieces and the blank lines between them
    const auto keep = [&](const QString &piece) {
        pieces << piece;
        // The start at -2 makes up for the gap the first piece does not have: pieces of 5 and 10
        // characters give 5, then 17, which is 5 + 2 + 10.
        joinedChars += piece.size() + 2;
    };
    bool previousWasContents = false;
    for (const ChapterRow &chapter : chaptersInReadingOrder(manuscriptId)) {
        // Tested between chapters only, so the result can be longer than asked for and a chapter
        // is not cut in the middle. Even a limit of 0 lets the first chapter through, as the sum
        // is still -2.
        if (headChars && joinedChars >= *headChars)
            break;
        std::optional<QString> prose = derivedChapterProse(chapter, tree ? &*tree : nullptr);
        // The contents page is escaped like a title on its way into the rich text, so a '<' in a
        // listed title stays a character.
        if (prose && chapter.specialType == QLatin1String("contents"))
            prose = htmlEscape(*prose, false);
        const std::optional<QString> title = escapedTitle(chapter.title);
        // The chapter right after the contents page loses its leading title line, including one
        // that combineTitleAndContent() has just put there: "One" with the prose "It rained" adds
        // only "It rained". The escaped title is passed for both steps, so the two forms match.
        if (previousWasContents) {
            if (const std::optional<QString> part =
                    removeRepeatedLeadingTitle(combineTitleAndContent(title, prose, showChapterTitles), title)) {
                if (const QString trimmed = stripSpace(*part); !trimmed.isEmpty())
                    keep(trimmed);
            }
        } else {
            // Gives the same text as combineTitleAndContent() would, with the title left out when
            // the prose already starts with it.
            const QString trimmedTitle = title ? stripSpace(*title) : QString();
            const QString trimmedContent = prose ? stripSpace(*prose) : QString();
            if (showChapterTitles && !trimmedTitle.isEmpty() &&
                (trimmedContent.isEmpty() || !startsWithTitle(trimmedContent, trimmedTitle)))
                keep(trimmedTitle);
            if (!trimmedContent.isEmpty())
                keep(trimmedContent);
        }
        // Set anew for each chapter, so only the direct successor of the contents page is treated
        // differently.
        previousWasContents = chapter.specialType == QLatin1String("contents");
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QStringLiteral("\n\n"));
}

// The contents page is generated whatever the chapter stores. Otherwise a chapter without scenes
// gives its own text, and one with scenes gives theirs, joined, while its own is left out.
std::optional<QString> QueryService::derivedChapterProse(const ChapterRow &chapter, const ProseTree *tree) {
    if (chapter.specialType == QLatin1String("contents"))
        return GeneratedPages(m_dbHandler, m_settingsService).contentsPage(chapter.manuscriptId);
    // value() gives an empty list for a chapter that has no key in the tree, which is the same
    // answer scenesOf() gives for a chapter without scenes.
    const QList<ChildRow> scenes = tree ? tree->scenesByChapter.value(chapter.id) : scenesOf(chapter.id);
    if (scenes.isEmpty())
        return chapter.content;
    const bool showSceneTitles = tree ? tree->showSceneTitles : settingFlag("show_scene_titles_in_derived", false);
    QList<std::optional<QString>> parts;
    for (const ChildRow &scene : scenes)
        parts.append(combineTitleAndContent(escapedTitle(scene.title), derivedSceneProse(scene.id, scene.content, tree),
                                            showSceneTitles));
    return joinParts(parts);
}

// Takes the stored text from the caller, who has already read the scene's row. Once a scene has
// sections that text is no longer used, even if the sections are all blank and the result is
// nullopt.
std::optional<QString> QueryService::derivedSceneProse(const QString &sceneId,
                                                       const std::optional<QString> &storedContent,
                                                       const ProseTree *tree) {
    const QList<ChildRow> sections = tree ? tree->sectionsByScene.value(sceneId) : sectionsOf(sceneId);
    if (sections.isEmpty())
        return storedContent;
    const bool showSectionTitles =
        tree ? tree->showSectionTitles : settingFlag("show_section_titles_in_derived", false);
    QList<std::optional<QString>> parts;
    for (const ChildRow &section : sections)
        parts.append(combineTitleAndContent(escapedTitle(section.title), section.content, showSectionTitles));
    return joinParts(parts);
}

QString QueryService::storedContent(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // The table name comes from the fixed level table; the id is bound.
    const QVariant value =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(nodeLevel(nodeType).table), {nodeId})
            .scalar();
    // A missing node gives a null string, not an exception, so callers cannot tell it from a node
    // without text.
    return value.isValid() ? value.toString() : QString();
}

// --- word counts ----------------------------------------------------------------

QString QueryService::stripMarkupForCount(const QString &markup) {
    // Goes first, because these blocks hold text of their own, such as style rules, which would be
    // counted once their tags were gone. The \1 makes the closing tag match the opening one.
    static const QRegularExpression blocks(QStringLiteral("<(head|style|script)\\b[^>]*>.*?</\\1>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blockEnds(QStringLiteral("</(?:p|div|li|h[1-6]|tr|td|th)>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineBreaks(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces = unicodeRegex(QStringLiteral("[\\s\\x{1C}-\\x{1F}]+"));
    QString text = markup;
    text.replace(blocks, QStringLiteral(" "));
    // The end of a block becomes a blank and other tags become nothing: "<p>one</p><p>two</p>" has
    // to count as two words, while "un<b>do</b>" has to stay one.
    text.replace(blockEnds, QStringLiteral(" "));
    text.replace(lineBreaks, QStringLiteral(" "));
    text.replace(tags, QString());
    // Entities are decoded only after the tags are gone. The other way round, a written
    // "&lt;b&gt;" would turn into a tag and be removed.
    text = htmlUnescape(text);
    text.replace(spaces, QStringLiteral(" "));
    return stripSpace(text);
}

// Counts the steps from white space into text, so "  one  two " gives 2 and an empty or blank text
// gives 0. Punctuation standing alone between blanks counts as a piece.
int QueryService::countPieces(const QString &text) {
    int pieces = 0;
    bool inPiece = false;
    // Works on whole code points, so a character outside the basic plane is judged once and not as
    // two surrogate halves.
    const QList<uint> codes = text.toUcs4();
    for (uint code : codes) {
        if (isSpaceChar(static_cast<char32_t>(code))) {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++pieces;
        }
    }
    return pieces;
}

// Expects text that has been through stripMarkupForCount(); tags with blanks in them would
// otherwise add to the count.
int QueryService::countStoredWords(const QString &stripped) {
    return countPieces(stripped);
}

// Keeps one resolver for the current manuscript and builds a new one when the id changes. nullopt
// means there is no manuscript or no resolver, and the caller then counts the text as written.
std::optional<QString> QueryService::resolveTokensForCount(const QString &text) {
    if (!manuscriptId())
        return std::nullopt;
    if (m_resolverManuscriptId != manuscriptId()) {
        // Noted before the attempt, so a constructor that throws is not called again for each
        // further text of the book.
        m_resolverManuscriptId = manuscriptId();
        m_resolver.reset();
        try {
            m_resolver = std::make_unique<MergeTokenResolver>(m_dbHandler, m_settingsService, *manuscriptId());
        } catch (const LarkspanError &error) {
            ignoreError(error, "counts take merge tokens as written; no new attempt until the manuscript changes");
        }
    }
    if (!m_resolver)
        return std::nullopt;
    // Markup output keeps the text around tokens encoded as stored and
    // escapes the values, so the stripping below sees real tags only: a
    // written "&lt;" never turns into the start of a tag.
    return m_resolver->resolveText(text, MergeTokenContext{}, MergeTokenResolver::Output::Markup).first;
}

namespace {

// The status bar counts the whole book after every save, and stripping the
// markup is most of a count: a text counted before keeps its count. Texts
// are told apart by their length and 64-bit hash, so the memo holds no
// copies of the book; it is emptied when it grows past what one long
// session of typing leaves behind.
class StoredTextCounts {
public:
    // The hash is worked out before the lock is taken, as it depends on the text alone and a long
    // text should not keep other threads waiting.
    std::optional<int> find(const QString &text) {
        const size_t key = qHash(text, SEED);
        const QMutexLocker lock(&m_mutex);
        const auto found = m_counts.constFind(key);
        // The length is a second test beside the hash: two texts that share a hash but differ in
        // length are not mixed up.
        if (found == m_counts.constEnd() || found->length != text.size())
            return std::nullopt;
        return found->words;
    }
    void store(const QString &text, int words) {
        const size_t key = qHash(text, SEED);
        const QMutexLocker lock(&m_mutex);
        // The memo is emptied as a whole, without picking old entries; the texts still in use are
        // counted once more when next asked for.
        if (m_counts.size() >= LIMIT)
            m_counts.clear();
        // A text with the same hash as an earlier one takes its place, and the earlier one is then
        // simply counted again.
        m_counts.insert(key, {text.size(), words});
    }

private:
    // find() and store() have to hash with the same seed, or nothing stored would be found.
    static constexpr size_t SEED = 0x9e3779b97f4a7c15ULL;
    static constexpr qsizetype LIMIT = 200000;
    struct Entry {
        qsizetype length = 0;
        int words = 0;
    };
    QMutex m_mutex;
    QHash<size_t, Entry> m_counts;
};

// One memo for the whole process, shared by all QueryService objects. C++ makes the first call's
// initialisation thread-safe, and the memo's own lock covers the rest.
StoredTextCounts &storedTextCounts() {
    static StoredTextCounts counts;
    return counts;
}

// Looks for the opening marks both as written and as entities, since the stored text is markup.
// Marks that turn out not to be a token only cost time: the text is counted afresh at each call.
bool hasMergeTokens(const QString &text) {
    return text.contains(QLatin1String("<<")) || text.contains(QLatin1String("&lt;&lt;"));
}

// The count of a text without merge tokens, kept for the next time it is asked.
int countAndKeep(const QString &text) {
    // Callers rule out merge tokens first. A count kept for a text with tokens would still be
    // handed out after the tokens' values had changed.
    const int words = stripSpace(text).isEmpty() ? 0 : QueryService::countPieces(QueryService::stripMarkupForCount(text));
    storedTextCounts().store(text, words);
    return words;
}

} // namespace

// Looks in the memo first, then separates texts with merge tokens, which are resolved and counted
// each time, from plain ones, which are counted once and kept. Missing or empty text is 0.
int QueryService::wordsOfStoredText(const std::optional<QString> &text) {
    if (!text || text->isEmpty())
        return 0;
    QString source = *text;
    // Only texts without merge tokens are ever kept, so a text found needs
    // no look for tokens.
    if (const auto known = storedTextCounts().find(source))
        return *known;
    if (hasMergeTokens(source)) {
        // The count follows the tokens' values, so it is never kept.
        m_countedTokens = true;
        if (stripSpace(source).isEmpty())
            return 0;
        if (m_settingsService && manuscriptId()) {
            try {
                // An empty result is ignored as well, and the source is then counted with its
                // tokens as written.
                if (auto resolved = resolveTokensForCount(source); resolved && !resolved->isEmpty())
                    source = *resolved;
            } catch (const LarkspanError &error) {
                ignoreError(error, "a merge token that cannot be resolved is counted as written");
            }
        }
        return countPieces(stripMarkupForCount(source));
    }
    return countAndKeep(source);
}

// Adds up the lowest texts there are. A chapter with scene A, whose sections have 10 and 20 words,
// and scene B, which has 5 words and no sections, gives 35; text still stored in scene A or in the
// chapter itself does not count.
int QueryService::getWordCount(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    auto storedContent = [&](const QString &sql) -> std::optional<QString> {
        const auto row = m_dbHandler.execute(sql, {nodeId}).fetchOne();
        // A node that does not exist counts as 0 words here, whereas nodeDetails() throws for it.
        return row ? optionalText(row->value(0)) : std::nullopt;
    };
    switch (nodeType) {
    case NodeType::SECTION:
        return wordsOfStoredText(storedContent(QStringLiteral("SELECT content FROM sections WHERE id = ?")));
    case NodeType::SCENE: {
        const QList<ChildRow> sections = sectionsOf(nodeId);
        if (sections.isEmpty())
            return wordsOfStoredText(storedContent(QStringLiteral("SELECT content FROM scenes WHERE id = ?")));
        int total = 0;
        for (const ChildRow &section : sections)
            total += wordsOfStoredText(section.content);
        return total;
    }
    case NodeType::CHAPTER: {
        const QList<ChildRow> scenes = scenesOf(nodeId);
        if (scenes.isEmpty())
            return wordsOfStoredText(storedContent(QStringLiteral("SELECT content FROM chapters WHERE id = ?")));
        int total = 0;
        for (const ChildRow &scene : scenes) {
            // The scene's own text is already read; only its sections are asked for.
            const QList<ChildRow> sections = sectionsOf(scene.id);
            if (sections.isEmpty())
                total += wordsOfStoredText(scene.content);
            for (const ChildRow &section : sections)
                total += wordsOfStoredText(section.content);
        }
        return total;
    }
    case NodeType::MANUSCRIPT: return manuscriptWordCount(nodeId);
    }
    return 0;
}

// Runs after each save, so the last total is kept and returned while nothing has been written. It
// is valid for one manuscript on one connection with both counters unmoved.
int QueryService::manuscriptWordCount(const QString &manuscriptId) {
    SqliteConnection &connection = m_dbHandler.requireConnection();
    // total_changes counts every row written on this connection, rolled
    // back ones too; data_version moves when another connection commits.
    const qint64 changes = sqlite3_total_changes64(connection.handle());
    // Read before the texts, so the total is filed under the state it was counted from.
    const qint64 version = m_dbHandler.execute(QStringLiteral("PRAGMA data_version")).scalar().toLongLong();
    // The connection itself is compared because a fresh one starts its counters anew and could
    // show the same numbers for other contents. The weak pointer does not keep a closed connection
    // alive.
    if (m_keptManuscriptCount && m_keptManuscriptCount->manuscriptId == manuscriptId &&
        m_keptManuscriptCount->totalChanges == changes && m_keptManuscriptCount->dataVersion == version &&
        m_keptManuscriptCount->connection.lock() == m_dbHandler.connection)
        return m_keptManuscriptCount->words;
    // Dropped before the count starts, so an exception on the way leaves no old total behind.
    m_keptManuscriptCount.reset();
    // Moves only when the texts are really read, which tells a fresh count from a kept answer.
    ++m_manuscriptCountReads;
    // Cleared here and set by wordsOfStoredText() as soon as one text has a merge token. Such a
    // total depends on values outside the texts, so it is not kept.
    m_countedTokens = false;
    const int words = countManuscriptTexts(readManuscriptTexts(manuscriptId));
    // Inside a transaction the count may hold writes a rollback takes back
    // without moving either counter.
    if (!m_countedTokens && sqlite3_get_autocommit(connection.handle()) != 0)
        m_keptManuscriptCount = KeptManuscriptCount{m_dbHandler.connection, manuscriptId, changes, version, words};
    return words;
}

// Only reads and does no counting, so the result can go to prepareWordCounts() or
// countManuscriptTexts(). The rows come in no fixed order, which does not matter for sums. When
// the manuscript row is missing, found stays false and the lists stay empty.
QueryService::ManuscriptTexts QueryService::readManuscriptTexts(const QString &manuscriptId) {
    ManuscriptTexts texts;
    const auto row =
        m_dbHandler.execute(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {manuscriptId}).fetchOne();
    if (!row)
        return texts;
    texts.found = true;
    texts.own = optionalText(row->value(0));
    // One query per level: this runs after every save.
    for (const Row &section : m_dbHandler.execute(
             QStringLiteral("SELECT x.scene_id, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
                            "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
             {manuscriptId}))
        texts.sections.append({section.value(0).toString(), optionalText(section.value(1))});
    for (const Row &scene : m_dbHandler.execute(QStringLiteral("SELECT s.id, s.chapter_id, s.content FROM scenes s "
                                                               "JOIN chapters c ON c.id = s.chapter_id "
                                                               "WHERE c.manuscript_id = ?"),
                                                {manuscriptId})) {
        // The two lists run in parallel: entry i of sceneChapters belongs to entry i of scenes, so
        // they have to be appended together.
        texts.sceneChapters.append({scene.value(0).toString(), scene.value(1).toString()});
        texts.scenes.append(optionalText(scene.value(2)));
    }
    for (const Row &chapter : m_dbHandler.execute(
             QStringLiteral("SELECT id, content FROM chapters WHERE manuscript_id = ?"), {manuscriptId}))
        texts.chapters.append({chapter.value(0).toString(), optionalText(chapter.value(1))});
    return texts;
}

int QueryService::countManuscriptTexts(const ManuscriptTexts &texts) {
    if (!texts.found)
        return 0;
    // The sum starts with the manuscript's own text, and the chapters are added to it.
    int total = wordsOfStoredText(texts.own);
    // The same sums as counting chapter by chapter: a section's words count
    // for its scene, a scene's for its chapter; a node with children counts
    // only theirs. Special chapters count their stored text; generated pages
    // never count.
    QHash<QString, int> sceneWords;
    // The += creates an entry even when a section has 0 words. A scene whose sections are all
    // empty is therefore known to have sections, and counts 0 instead of its own stored text.
    for (const auto &[sceneId, content] : texts.sections)
        sceneWords[sceneId] += wordsOfStoredText(content);
    QHash<QString, int> chapterWords;
    for (qsizetype i = 0; i < texts.sceneChapters.size(); ++i) {
        const auto &[sceneId, chapterId] = texts.sceneChapters.at(i);
        // Asks whether the scene has an entry, not whether its sum is above 0; the sums for the
        // sections must be complete before this loop starts.
        const auto sections = sceneWords.constFind(sceneId);
        chapterWords[chapterId] +=
            sections != sceneWords.constEnd() ? *sections : wordsOfStoredText(texts.scenes.at(i));
    }
    for (const auto &[chapterId, content] : texts.chapters) {
        // The same test one level up: a chapter without an entry has no scenes, and only then does
        // its own text count.
        const auto scenes = chapterWords.constFind(chapterId);
        total += scenes != chapterWords.constEnd() ? *scenes : wordsOfStoredText(content);
    }
    return total;
}

// Fills the memo ahead of time, so that a later countManuscriptTexts() finds most of its work
// done. It uses neither the connection nor the members of this object, only the memo with its
// lock. Texts with merge tokens are left out, as resolving them needs the database and their
// counts are not kept.
void QueryService::prepareWordCounts(const ManuscriptTexts &texts) {
    const auto prepare = [](const std::optional<QString> &text) {
        // A text that is already known is skipped, so after a small edit only the changed texts
        // are stripped and counted again.
        if (text && !text->isEmpty() && !hasMergeTokens(*text) && !storedTextCounts().find(*text))
            countAndKeep(*text);
    };
    prepare(texts.own);
    for (const auto &section : texts.sections)
        prepare(section.second);
    for (const auto &scene : texts.scenes)
        prepare(scene);
    for (const auto &chapter : texts.chapters)
        prepare(chapter.second);
}

} // namespace larkspan

/*
 * Carries the work that export formats share: reading settings with fallbacks, loading chapters,
 * scenes and sections in reading order, and turning stored content into fragments a format can
 * write. A fragment passes through merge tokens, then citations, then heading promotion; inline
 * images are replaced by a separate call. The constructor reads the shared settings and picks up
 * the thread's progress observer. enableCitations must come before the first fragment that needs
 * citations, and finishWarnings after the last one, since it collects what the citation processor
 * reported. Warnings, substitute names and the index live as long as the run.
 */
#include "export/exportrun.h"

#include "database/dbhandler.h"
#include "services/citations/citationprocessor.h"
#include "export/exportindex.h"
#include "export/exportprogress.h"
#include "export/headingpromotion.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/imagetokens.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

// Reads a setting leniently as yes or no. Text is trimmed and lower cased first, so " Yes " is
// true and an empty string is false, while a word such as "maybe" gives the fallback.
bool jsonTruthy(const OrderedJson &value, bool fallback) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no") ||
            text.isEmpty())
            return false;
        return fallback;
    }
    // A stored null means off even where the fallback is on; lists and objects take the fallback.
    if (value.is_null())
        return false;
    return fallback;
}

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

// The ranges leave out surrogates, U+FFFE and U+FFFF. Both callers pass single UTF-16 units and
// deal with valid surrogate pairs beforehand.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// The observer is fetched once, here, so a Scope has to be installed on this thread before the run
// is made; one installed later is not noticed.
ExportRun::ExportRun(const ExportSources &sources)
    : m_sources(sources), m_resolver(sources.dbHandler, sources.settingsService, sources.manuscriptId),
      m_progress(ExportProgress::current()) {
    m_settings.showChapterTitles = boolSetting(QStringLiteral("show_chapter_titles_in_derived"), true);
    m_settings.showSceneTitles = boolSetting(QStringLiteral("show_scene_titles_in_derived"), false);
    m_settings.showSectionTitles = boolSetting(QStringLiteral("show_section_titles_in_derived"), false);
    m_settings.includeAuthorNotes = boolSetting(QStringLiteral("include_author_notes_in_derived"), false);
    m_settings.includeBibliography = boolSetting(QStringLiteral("include_bibliography_in_export"), true);
    m_settings.citationStyle = textSetting(QStringLiteral("citation_style"), QStringLiteral("chicago")).trimmed();
    // textSetting gives empty text for a stored null or blank value instead of its fallback, so
    // the default has to be applied again.
    if (m_settings.citationStyle.isEmpty())
        m_settings.citationStyle = QStringLiteral("chicago");
}

// Defined here because the header only forward declares CitationProcessor and ExportIndex, and the
// unique_ptr members need the complete types to delete them.
ExportRun::~ExportRun() = default;

void ExportRun::chapterProgress(qsizetype done, qsizetype total) {
    // Without an observer the run always goes on. The exception leaves the exporter's loop without
    // each format having to pass a stop result upwards.
    if (m_progress && !m_progress->chapterReached(int(done), int(total)))
        throw ExportCancelled();
}

OrderedJson ExportRun::setting(const QString &key, const OrderedJson &fallback) const {
    if (!m_sources.settingsService)
        return fallback;
    // An unknown key or an unreadable file is not the author's problem
    // here: the export goes on with the format's own fallback.
    return m_sources.settingsService->valueOr(key, fallback);
}

bool ExportRun::boolSetting(const QString &key, bool fallback) const {
    // The fallback serves twice: for a key that cannot be read, and for a stored value that
    // jsonTruthy cannot interpret.
    return jsonTruthy(setting(key, OrderedJson(fallback)), fallback);
}

QString ExportRun::textSetting(const QString &key, const QString &fallback) const {
    const OrderedJson value = setting(key, OrderedJson(fallback.toStdString()));
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    // Tested before the general number case, which integers would also pass: as a double, 1234567
    // would be written as "1.23457e+06".
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number())
        return QString::number(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return fallback;
}

std::optional<double> ExportRun::positiveNumberSetting(const QString &key) const {
    // The null fallback matches neither branch below, so a missing key ends as no value.
    const OrderedJson value = setting(key, OrderedJson());
    double number = 0.0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // The whole trimmed text must be a number: " 1.5 " gives 1.5, "1.5pt" gives nothing.
        number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number <= 0.0)
        return std::nullopt;
    return number;
}

// Changes only this run's copy; the stored settings stay as they are.
void ExportRun::showAllTitles() {
    m_settings.showChapterTitles = true;
    m_settings.showSceneTitles = true;
    m_settings.showSectionTitles = true;
}

CitationProcessor *ExportRun::enableCitations() {
    // Either pointer being set means the choice was made, so a repeated call gives the same
    // answer, null included.
    if (m_citations || m_unrenderedCitations)
        return m_citations.get();
    // With the bibliography off or empty the tokens stay as written, and
    // each one is reported: an export never carries raw tokens silently.
    std::unique_ptr<CitationProcessor> processor = CitationProcessor::forExport(
        m_sources.dbHandler, m_sources.manuscriptId, m_settings.citationStyle, m_settings.includeBibliography);
    // Exactly one of the two pointers takes the processor. Callers get null for the unrendered
    // one, but prepareFragment still sends fragments through it so that its warnings are
    // collected.
    if (processor->rendersCitations())
        m_citations = std::move(processor);
    else
        m_unrenderedCitations = std::move(processor);
    return m_citations.get();
}

QString ExportRun::rawManuscriptTitle() {
    return m_sources.dbHandler.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {m_sources.manuscriptId})
        .scalar()
        .toString();
}

QString ExportRun::manuscriptTitle(const QString &fallback) {
    const QString raw = rawManuscriptTitle();
    const QString resolved = resolve(raw);
    // Tested after resolving, so a title whose tokens come to nothing also takes the fallback.
    return isBlank(resolved) ? fallback : resolved;
}

// Columns are read by position, so each SELECT must keep the order id, title, content and, for
// chapters, special_type, chapter_anchor. Scene and section rows stop at three columns and leave
// the last two fields empty.
ExportNode ExportRun::nodeFromRow(const QString &nodeType, const QList<QVariant> &row) const {
    ExportNode node;
    node.nodeType = nodeType;
    node.id = row.value(0).toString();
    node.title = row.value(1).toString();
    node.content = row.value(2).toString();
    if (row.size() > 3) {
        node.specialType = row.value(3).toString();
        node.anchor = row.value(4).toString();
    }
    return node;
}

// The CASE has no ELSE: an anchor outside the three gives NULL, which is what puts such a chapter
// ahead of the front matter.
QList<ExportNode> ExportRun::chapters(const std::optional<QSet<QString>> &only) {
    QList<ExportNode> out;
    for (const Row &row : m_sources.dbHandler
                              .execute(QStringLiteral(
                                           "SELECT id, title, content, special_type, chapter_anchor FROM chapters "
                                           "WHERE manuscript_id = ? ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 "
                                           "WHEN 'normal' THEN 1 WHEN 'back' THEN 2 END ASC, position ASC"),
                                       {m_sources.manuscriptId})
                              .rows()) {
        ExportNode chapter = nodeFromRow(QStringLiteral("chapter"), row);
        // No set means every chapter, whereas an empty set leaves none.
        if (only && !only->contains(chapter.id))
            continue;
        out.append(std::move(chapter));
    }
    return out;
}

QList<ExportNode> ExportRun::scenesOf(const QString &chapterId) {
    QList<ExportNode> out;
    for (const Row &row : m_sources.dbHandler
                              .execute(QStringLiteral("SELECT id, title, content FROM scenes WHERE chapter_id = ? "
                                                      "ORDER BY position ASC"),
                                       {chapterId})
                              .rows())
        out.append(nodeFromRow(QStringLiteral("scene"), row));
    return out;
}

QList<ExportNode> ExportRun::sectionsOf(const QString &sceneId) {
    QList<ExportNode> out;
    for (const Row &row : m_sources.dbHandler
                              .execute(QStringLiteral("SELECT id, title, content FROM sections WHERE scene_id = ? "
                                                      "ORDER BY position ASC"),
                                       {sceneId})
                              .rows())
        out.append(nodeFromRow(QStringLiteral("section"), row));
    return out;
}

// For a chapter with scene A without sections and scene B with one, the handler hears:
// beforeChildren(chapter), enterScene(A), leafProse(A), enterScene(B), beforeChildren(B),
// enterSection, leafProse(section). A chapter without scenes gives a single leafProse.
void ExportRun::walkChapterProse(const ExportNode &chapter, ExportWalkHandler &handler) {
    const QList<ExportNode> scenes = scenesOf(chapter.id);
    if (scenes.isEmpty()) {
        handler.leafProse(chapter);
        return;
    }
    handler.beforeChildren(chapter);
    for (const ExportNode &scene : scenes) {
        const QList<ExportNode> sections = sectionsOf(scene.id);
        // Sections are loaded before the scene is announced, so the handler knows at its heading
        // whether prose or sections follow.
        handler.enterScene(scene, !sections.isEmpty());
        if (sections.isEmpty()) {
            handler.leafProse(scene);
            continue;
        }
        handler.beforeChildren(scene);
        for (const ExportNode &section : sections) {
            handler.enterSection(section);
            handler.leafProse(section);
        }
    }
}

bool ExportRun::wantsSceneHeading(const ExportNode &scene) const {
    return m_settings.showSceneTitles && !isBlank(scene.title);
}

bool ExportRun::wantsSectionHeading(const ExportNode &section) const {
    return m_settings.showSectionTitles && !isBlank(section.title);
}

QString ExportRun::resolve(const QString &text) {
    if (text.isEmpty())
        return text;
    auto [resolved, warnings] = m_resolver.resolveText(text);
    addWarnings(warnings);
    return resolved;
}

std::optional<PreparedFragment> ExportRun::prepareFragment(const QString &content, const FragmentRules &rules) {
    // The blank test comes after resolving, so a fragment made only of tokens that resolve to
    // nothing is left out as well.
    const QString resolved = rules.mergeTokens ? resolve(content) : content;
    if (isBlank(resolved))
        return std::nullopt;
    PreparedFragment fragment;
    bool plain = false;
    // The two plain-text rules differ for text with a lone "<": "x < 5" is markup under
    // NoLessThan, but plain under NoAngleBrackets, where one missing bracket is enough. "a > b" is
    // plain under both.
    switch (rules.plainText) {
    case FragmentRules::PlainText::NotRecognised:
        break;
    case FragmentRules::PlainText::NoLessThan:
        plain = !resolved.contains(QLatin1Char('<'));
        break;
    case FragmentRules::PlainText::NoAngleBrackets:
        plain = !resolved.contains(QLatin1Char('<')) || !resolved.contains(QLatin1Char('>'));
        break;
    }
    // Null when the rules turn citations off, and also when enableCitations has not been called;
    // the tokens then pass through with no warning.
    CitationProcessor *processor =
        rules.citations ? (m_citations ? m_citations.get() : m_unrenderedCitations.get()) : nullptr;
    if (plain) {
        // Citations go in before the lines are escaped, so their output is escaped along with the
        // author's text.
        const QString text = processor ? processor->processPlain(resolved) : resolved;
        // "\r\n" stands first so that a Windows line end splits once, not twice. Empty lines are
        // kept: "a\n\nb" gives three paragraphs, the middle one empty.
        static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
        QString html;
        for (const QString &line : text.split(lineBreaks))
            html += QLatin1String("<p>") + htmlEscape(line) + QLatin1String("</p>");
        // Plain text needs both flags for promotion; promoteHeadings alone affects only markup.
        fragment.html = rules.promotePlainText && rules.promoteHeadings ? promoteHeadingParagraphs(html) : html;
        fragment.wasPlainText = true;
        return fragment;
    }
    fragment.html = processor ? processor->processHtml(resolved) : resolved;
    if (rules.promoteHeadings)
        fragment.html = promoteHeadingParagraphs(fragment.html);
    return fragment;
}

QString ExportRun::replaceInlineImages(const QString &html,
                                       const std::function<QString(const InlineImageMatch &)> &replacer) const {
    if (!m_sources.imageService || !hasInlineImageTokens(html))
        return html;
    return InlineImageMatch::replaceAll(html, m_sources.imageService, replacer);
}

std::optional<BackgroundImageMatch> ExportRun::resolvedBackground(const QString &nodeType, const QString &nodeId) const {
    std::optional<BackgroundImageMatch> match =
        BackgroundImageMatch::resolveForNode(nodeType, nodeId, m_sources.dbHandler, m_sources.imageService);
    // A background that was found but leads to no picture is reported as none, so callers have one
    // case to test.
    if (match && match->resolved())
        return match;
    return std::nullopt;
}

ExportIndex &ExportRun::index() {
    // One index serves the whole run, so the numbers it gives to hits without a usable id continue
    // from node to node and do not repeat.
    if (!m_index)
        m_index = std::make_unique<ExportIndex>(m_sources.dbHandler, m_sources.manuscriptId);
    return *m_index;
}

QString ExportRun::nameFor(const QString &rawId) {
    const QString lower = rawId.toLower();
    if (isCanonicalUuid(lower))
        return lower;
    // Keyed by the id as read, so "A" and "a" get different names. The first unknown id becomes
    // "item1", the second "item2"; entries are never removed, so the size gives a fresh number
    // each time.
    auto it = m_names.constFind(rawId);
    if (it != m_names.constEnd())
        return *it;
    const QString name = QStringLiteral("item%1").arg(m_names.size() + 1);
    m_names.insert(rawId, name);
    return name;
}

bool ExportRun::isXmlSafe(const QString &text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A valid pair stands for a character from U+10000 up, all of which XML allows, so both
        // halves are skipped together. A half without its partner fails the test below.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || !isXmlChar(c.unicode()))
            return false;
    }
    return true;
}

// Uses the same tests as isXmlSafe, and the two must stay in step: what that one rejects, this one
// drops. "a", U+0001, "b" becomes "ab".
QString ExportRun::xmlSafe(const QString &text) {
    if (isXmlSafe(text))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || !isXmlChar(c.unicode()))
            continue;
        out += c;
    }
    // Reached only when isXmlSafe said no, so at least one character was dropped.
    if (!m_warnedXml) {
        m_warnedXml = true;
        addWarning(XML_CHARACTERS_WARNING);
    }
    return out;
}

void ExportRun::addWarning(const QString &warning) {
    // The set merges repeats, so a problem met in many fragments is listed once.
    if (!warning.isEmpty())
        m_warnings.insert(warning);
}

void ExportRun::addWarnings(const QStringList &warnings) {
    for (const QString &warning : warnings)
        addWarning(warning);
}

QStringList ExportRun::finishWarnings() {
    // At most one of the two exists. The list holds addresses because a unique_ptr cannot be
    // copied into it.
    for (const std::unique_ptr<CitationProcessor> *processor : {&m_citations, &m_unrenderedCitations})
        if (*processor)
            addWarnings((*processor)->warnings());
    QStringList out(m_warnings.begin(), m_warnings.end());
    // A hash set has no fixed order; sorting gives the same list for the same warnings. The set is
    // not emptied, so a later call returns these again.
    std::sort(out.begin(), out.end());
    return out;
}

// "color:#fff3cd" is a note only in the loose reading, "background-color: #FFF3CD" in both. Strict
// wants the colour directly after the colon, so "background: none #fff3cd" does not match there.
bool ExportRun::isAuthorNoteStyle(const QString &style, bool strict) {
    if (!strict)
        return style.contains(QLatin1String("#fff3cd"), Qt::CaseInsensitive);
    static const QRegularExpression re(QStringLiteral(R"(background(?:-color)?\s*:\s*#fff3cd)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(style).hasMatch();
}

} // namespace larkspan

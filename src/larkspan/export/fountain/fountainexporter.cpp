/*
 * Builds the screenplay as a list of lines and joins them at the end. exportText writes the title
 * page, then for each chapter a heading, a background note and the prose, which ChapterWalk
 * appends to the same list while the run walks the chapter's scenes, sections and leaves. Citation
 * tokens met on the way are counted in a map shared by all chapters and become warnings after the
 * last one. exportTo wraps this and writes the text to disk.
 */
#include "export/fountain/fountainexporter.h"

#include "export/fountain/fountainconverter.h"
#include "services/citations/citationprocessor.h"
#include "utils/atomicfile.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QDate>
#include <QMap>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

void addBackgroundNote(const ExportRun &run, QStringList &lines, const QString &nodeType, const QString &nodeId) {
    if (const auto background = run.resolvedBackground(nodeType, nodeId)) {
        QString name = background->imageName();
        if (name.isEmpty())
            name = QStringLiteral("attached image");
        // A boneyard note may not close early.
        name.replace(QLatin1String("*/"), QLatin1String("* /"));
        lines << QStringLiteral("/* background image: ") + name + QStringLiteral(" */") << QString();
    }
}

// The empty entry after each paragraph becomes a blank line once the list is joined, and Fountain
// needs that line to tell one element from the next.
void addParagraphs(QStringList &lines, const QString &content) {
    for (const QString &paragraph : FountainConverter::convert(content))
        lines << paragraph << QString();
}

} // namespace

// Receives the walk of one chapter. It holds references only, so the run, the lines, the options
// and the counts must outlive it; the counts keep adding up from one chapter's walk to the next.
class FountainExporter::ChapterWalk : public ExportWalkHandler {
public:
    ChapterWalk(ExportRun &run, QStringList &lines, const FountainExportOptions &options,
                QMap<QString, int> &rawCitations)
        : m_run(run), m_lines(lines), m_options(options), m_rawCitations(rawCitations) {}

    void enterScene(const ExportNode &scene, bool) override {
        const QString title = resolvedTitle(scene.title);
        // A scene without a title gets no heading, but its background note and prose are still
        // written.
        if (!isBlank(title))
            m_lines << slug(title, m_options.slugPrefix, QStringLiteral("CONTINUOUS")) << QString();
        addBackgroundNote(m_run, m_lines, scene.nodeType, scene.id);
    }
    void enterSection(const ExportNode &section) override {
        const QString title = resolvedTitle(section.title);
        if (m_options.includeSections && !isBlank(title))
            m_lines << QStringLiteral("> ") + stripSpace(title).toUpper() + QStringLiteral(" <") << QString();
        addBackgroundNote(m_run, m_lines, section.nodeType, section.id);
    }
    void leafProse(const ExportNode &leaf) override {
        // Merge tokens resolve as in every format; a screenplay has no
        // reference list, so citations stay as written and the warnings name them.
        FragmentRules rules;
        rules.citations = false;
        // The converter reads text inside "p" elements only, so a paragraph promoted to a heading
        // element would vanish from the screenplay.
        rules.promoteHeadings = false;
        rules.plainText = FragmentRules::PlainText::NoLessThan;
        const auto fragment = m_run.prepareFragment(leaf.content, rules);
        if (!fragment)
            return;
        // The token is unescaped before it is counted, so one citation stored with and without
        // entities shares a single count and the warning shows it in readable form.
        if (hasCitationTokens(fragment->html))
            for (auto it = citationTokenRe().globalMatch(fragment->html); it.hasNext();)
                ++m_rawCitations[htmlUnescape(it.next().captured(0))];
        addParagraphs(m_lines, fragment->html);
    }

private:
    // Falls back to the title as written when its tokens resolve to nothing, so a heading is not
    // lost to an empty value.
    QString resolvedTitle(const QString &title) {
        const QString resolved = m_run.resolve(title);
        return isBlank(resolved) ? title : resolved;
    }

    ExportRun &m_run;
    QStringList &m_lines;
    const FountainExportOptions &m_options;
    QMap<QString, int> &m_rawCitations;
};

FountainExporter::FountainExporter(DBHandler &dbHandler, SettingsService *settingsService,
                                   const QString &manuscriptId, ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService} {}

// "The dock " with prefix "INT./EXT." and time "DAY" gives "INT./EXT. THE DOCK - DAY"; an empty
// time leaves out the dash as well.
QString FountainExporter::slug(const QString &title, const QString &prefix, const QString &time) {
    const QString text = prefix + QLatin1Char(' ') + stripSpace(title).toUpper();
    return time.isEmpty() ? text : text + QStringLiteral(" - ") + time;
}

QString FountainExporter::exportText(const FountainExportOptions &options, QStringList *warnings) {
    ExportRun run(m_sources);
    QMap<QString, int> rawCitations;
    QStringList lines;
    const QString title = stripSpace(run.rawManuscriptTitle());
    lines << QStringLiteral("Title: ") + (title.isEmpty() ? QStringLiteral("Untitled") : title);
    const QString author = stripSpace(run.textSetting(QStringLiteral("author")));
    if (!author.isEmpty())
        lines << QStringLiteral("Author: ") + author;
    lines << QStringLiteral("Draft date: ") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // The blank line ends the title page; without it the first heading would be read as part of
    // that page.
    lines << QString();

    const QList<ExportNode> chapters =
        options.scopeChapterId ? run.chapters(QSet<QString>{*options.scopeChapterId}) : run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        // Reported before the special chapters are skipped, so the count runs over the full list
        // of chapters.
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        // Citations stay as written, so there is no reference list for a
        // bibliography chapter to hold.
        if (special == QLatin1String("index") || special == QLatin1String("contents") ||
            special == QLatin1String("back_cover") || special == QLatin1String("front_cover") ||
            special == QLatin1String("bibliography"))
            continue;
        QString chapterTitle = run.resolve(chapter.title);
        if (isBlank(chapterTitle))
            chapterTitle = chapter.title;
        // "SCENE" is used only when both the resolved and the stored title are blank, because each
        // chapter written here gets a heading.
        lines << slug(isBlank(chapterTitle) ? QStringLiteral("SCENE") : chapterTitle, options.slugPrefix,
                      options.timeSuffix)
              << QString();
        addBackgroundNote(run, lines, chapter.nodeType, chapter.id);
        ChapterWalk walk(run, lines, options, rawCitations);
        run.walkChapterProse(chapter, walk);
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // The map is ordered by token, so the warnings are added in a stable order. Both values go
    // into one arg call, which fills them in a single pass, so a "%2" inside a citation stays as
    // it is. A count of 3 adds " (3 times)", a count of 1 nothing.
    for (auto it = rawCitations.cbegin(); it != rawCitations.cend(); ++it)
        run.addWarning(QStringLiteral("Citation left as written (a Fountain export does not render citations): %1%2")
                           .arg(it.key(), it.value() > 1 ? QStringLiteral(" (%1 times)").arg(it.value()) : QString()));
    const QStringList found = run.finishWarnings();
    if (warnings)
        *warnings = found;
    return text;
}

QStringList FountainExporter::exportTo(const QString &outputPath, const FountainExportOptions &options) {
    QStringList warnings;
    QString text = exportText(options, &warnings);
#ifdef Q_OS_WIN
    // Only the file gets Windows line ends; callers of exportText get plain line feeds on every
    // platform.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    writeFileAtomically(outputPath, text.toUtf8());
    return warnings;
}

} // namespace larkspan

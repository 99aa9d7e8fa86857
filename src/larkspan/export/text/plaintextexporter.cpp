/*
 * Builds the whole manuscript as one list of lines and joins it at the end. exportText creates an
 * ExportRun, goes through its chapters in order and hands each to a ChapterWalk, which adds
 * headings, background notes and prose to the shared list as the run calls it back. Stored markup
 * becomes lines through PlainTextExtractor. exportTo adds only the platform's line breaks and the
 * writing of the file.
 */
#include "export/text/plaintextexporter.h"

#include "services/citations/citationprocessor.h"
#include "export/text/plaintextextractor.h"
#include "utils/atomicfile.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

QString backgroundLabel(const BackgroundImageMatch &match) {
    const QString name = match.imageName();
    return name.isEmpty() ? QStringLiteral("attached image") : name;
}

void addBackgroundNote(ExportRun &run, QStringList &lines, const QString &nodeType, const QString &nodeId) {
    if (const auto background = run.resolvedBackground(nodeType, nodeId)) {
        lines << QStringLiteral("[background image: ") + backgroundLabel(*background) + QLatin1Char(']');
        lines << QString();
    }
}

// An unresolved image leaves nothing in the text. Otherwise the caption is preferred to the
// display label, and a label that is just "Image" is put in lower case, giving "[image: image]".
QString imagePlaceholder(const InlineImageMatch &match) {
    if (match.unresolved())
        return {};
    QString label = match.caption();
    if (label.isEmpty())
        label = match.displayLabel();
    if (label == QLatin1String("Image"))
        label = QStringLiteral("image");
    return QStringLiteral("[image: ") + label + QLatin1Char(']');
}

// A title that resolves to nothing is written as stored.
QString resolvedTitle(ExportRun &run, const QString &title) {
    const QString resolved = run.resolve(title);
    return isBlank(resolved) ? title : resolved;
}

} // namespace

// Made anew for each chapter, but holds references to the run and the line list, which must
// outlive it.
class PlainTextExporter::ChapterWalk : public ExportWalkHandler {
public:
    ChapterWalk(ExportRun &run, QStringList &lines) : m_run(run), m_lines(lines) {}

    void enterScene(const ExportNode &scene, bool) override {
        if (m_run.wantsSceneHeading(scene))
            m_lines << resolvedTitle(m_run, scene.title) << QString();
        addBackgroundNote(m_run, m_lines, scene.nodeType, scene.id);
    }

    void enterSection(const ExportNode &section) override {
        if (m_run.wantsSectionHeading(section))
            m_lines << resolvedTitle(m_run, section.title) << QString();
        addBackgroundNote(m_run, m_lines, section.nodeType, section.id);
    }

    void leafProse(const ExportNode &leaf) override {
        // Prose kept as plain text (an older file, an import) is read line by
        // line rather than dropped as text outside any paragraph.
        FragmentRules rules;
        rules.plainText = FragmentRules::PlainText::NoLessThan;
        const auto fragment = m_run.prepareFragment(leaf.content, rules);
        if (!fragment)
            return;
        // Placeholders go in while the text is still markup, so each one stays inside its
        // paragraph or list item and is left out along with a hidden author's note.
        const QString html = m_run.replaceInlineImages(fragment->html, imagePlaceholder);
        m_lines << PlainTextExtractor::extract(html, m_run.settings().includeAuthorNotes);
    }

private:
    ExportRun &m_run;
    QStringList &m_lines;
};

PlainTextExporter::PlainTextExporter(DBHandler &dbHandler, SettingsService *settingsService,
                                     const QString &manuscriptId, ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService} {}

QString PlainTextExporter::exportText(QStringList *warnings) {
    ExportRun run(m_sources);
    CitationProcessor *citations = run.enableCitations();
    const QString separatorSetting = run.textSetting(QStringLiteral("text_heading_separator"), QStringLiteral("---"));
    // Other settings give an empty separator, which is still added as a line, so chapters are then
    // parted by a blank line.
    const QString separator =
        separatorSetting == QLatin1String("---") || separatorSetting == QLatin1String("===") ? separatorSetting
                                                                                             : QString();
    QStringList lines;

    // Returns true only if entries were written; with citations off or nothing cited it leaves
    // `lines` untouched.
    const auto writeBibliography = [&]() {
        if (!citations)
            return false;
        const QStringList entries = citations->referenceEntries(QStringLiteral("plain"));
        if (entries.isEmpty())
            return false;
        lines << separator << citations->heading() << QString();
        for (const QString &entry : entries)
            lines << stripSpace(entry);
        return true;
    };

    bool firstWritten = false;
    bool referencesWritten = false;
    const QList<ExportNode> chapters = run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        // Passes the number of chapters already gone through, skipped ones included: with three
        // chapters, 0, 1 and 2 of 3.
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        // Leaving before the separator is added means that a skipped chapter leaves no trace and
        // does not count as the first one.
        if (special == QLatin1String("contents") || special == QLatin1String("index"))
            continue;
        if (firstWritten)
            lines << separator;
        firstWritten = true;
        if (special == QLatin1String("bibliography")) {
            // The call stands before the || so that it runs even when an earlier chapter has
            // already written the references.
            referencesWritten = writeBibliography() || referencesWritten;
            continue;
        }
        // Title and cover pages get no heading, but their background note and prose are still
        // written below.
        if (run.settings().showChapterTitles && !isBlank(chapter.title) && special != QLatin1String("title") &&
            special != QLatin1String("back_cover") && special != QLatin1String("front_cover"))
            lines << resolvedTitle(run, chapter.title) << QString();
        addBackgroundNote(run, lines, chapter.nodeType, chapter.id);
        ChapterWalk walk(run, lines);
        run.walkChapterProse(chapter, walk);
    }
    // Reached when no bibliography chapter wrote entries; the list then closes the text.
    if (!referencesWritten)
        writeBibliography();

    QString text = lines.join(QLatin1Char('\n'));
    // A last line that is empty already ends the joined text with a break: "Title" and "" give
    // "Title\n", and no second one is added. Empty text stays empty.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    const QStringList finished = run.finishWarnings();
    if (warnings)
        *warnings = finished;
    return text;
}

QStringList PlainTextExporter::exportTo(const QString &outputPath) {
    QStringList warnings;
    // The text is complete before the output path is touched, so an error while gathering it
    // leaves an existing file as it was.
    QString text = exportText(&warnings);
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    writeFileAtomically(outputPath, text.toUtf8());
    return warnings;
}

} // namespace larkspan

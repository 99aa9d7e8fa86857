/*
 * Compiles the chapters into one HTML page with a picture folder beside it. exportTo works in two
 * passes: it first turns each chapter into a Section, then writes the head, the cover and title
 * pages, the contents list and the remaining sections. The split is needed because the stylesheet,
 * the contents list and the place of the works cited depend on facts known only after all chapters
 * have been read. HtmlBook makes the blocks and gathers pictures on its shelf, which is written to
 * disk last.
 */
#include "export/html/htmlexporter.h"

#include "services/citations/citationprocessor.h"
#include "export/epub/blockextractor.h"
#include "export/epub/blockstyle.h"
#include "export/epub/pictureshelf.h"
#include "export/epub/webbookbuilder.h"
#include "export/exportrun.h"
#include "export/referenceentrylayout.h"
#include "utils/atomicfile.h"
#include "utils/htmlentities.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// One chapter, ready to be placed on the page. The heading is still unescaped text and is escaped
// wherever it is written, while the blocks are finished markup and go out as they are.
struct Section {
    QString anchor;
    QString heading;
    QString specialType;
    bool showHeading = false;
    QStringList blocks;
    QString chapterId; // ordinary chapters only: their background
};

class HtmlBook : public WebBookBuilder {
public:
    // Sources are URLs: a folder named after "Draft 2.html" is written "Draft%202-images/".
    HtmlBook(ExportRun &run, const QString &folderName)
        : WebBookBuilder(run, QString::fromUtf8(QUrl::toPercentEncoding(folderName)) + QLatin1Char('/'),
                         Style{BlockExtractor::Flavour::Html, QStringLiteral("h3"), QStringLiteral("h4"), false,
                               QString(), QStringLiteral(">")}) {}

    // Wraps the blocks in a div with a class of its own and puts that class's style element before
    // it; without a background the blocks come back unchanged. The picture also goes on the shelf
    // here, so every call has to come before the shelf is written out.
    QStringList withBackground(const QString &nodeType, const QString &nodeId, const QStringList &blocks) override {
        const std::optional<BackgroundImageMatch> background = m_run.resolvedBackground(nodeType, nodeId);
        if (!background)
            return blocks;
        const QString source = m_shelf.add(background->image->id, background->imageBytes(), background->mimeType(),
                                           background->fileExtension());
        const QString key = QStringLiteral("lk-node-bg-") + m_run.nameFor(nodeId);
        // The source is the page's own folder name: inside a CSS string in a
        // style element, only a quote, a backslash or "</" could break out.
        QString url = source;
        // The backslash must be replaced first, or the backslashes added by the later steps would
        // be doubled. The space after "\3c" and "\a" ends the hex escape, so a following letter or
        // digit is not read as part of it.
        url.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""))
            .replace(QLatin1Char('<'), QLatin1String("\\3c "))
            .replace(QLatin1Char('\n'), QLatin1String("\\a "));
        // The picture sits in a ::before layer so that its opacity does not fade the text.
        // "z-index: 0" gives the wrapper its own stacking context, which keeps the layer at -1
        // behind the text but in front of the page's background. All four values go into one arg
        // call, since the URL may hold "%20", which a second call would take for a place marker.
        QStringList out{
            QStringLiteral("<style>.%1 { position: relative; z-index: 0; min-height: 100vh; }.%1::before { content: \"\"; "
                           "position: absolute; top: 0; left: 0; right: 0; bottom: 0; background-image: url(\"%2\"); "
                           "background-position: center; %3 opacity: %4; z-index: -1; pointer-events: none;}</style>")
                .arg(key, url, blockstyle::backgroundFit(background->fit()), blockstyle::opacity(background->opacity())),
            QStringLiteral("<div class=\"lk-node-bg %1\">").arg(key)};
        out += blocks;
        out << QStringLiteral("</div>");
        return out;
    }
};

} // namespace

// The h1 rule serves the page title and h2 the chapter headings. The contents list uses an h2 too,
// so "nav h2" takes back the large top margin that the general heading rule gives it.
const QString HtmlExporter::MINIMAL_CSS = QStringLiteral(
    "\n"
    "body {\n"
    "    font-family: Georgia, serif;\n"
    "    font-size: 1.05em;\n"
    "    line-height: 1.7;\n"
    "    max-width: 42em;\n"
    "    margin: 2em auto;\n"
    "    padding: 0 1.5em;\n"
    "    color: #222;\n"
    "    background: #fff;\n"
    "}\n"
    "h1, h2, h3, h4, h5, h6 { margin-top: 2em; margin-bottom: 0.4em; }\n"
    "h1 { font-size: 1.6em; border-bottom: 1px solid #ccc; padding-bottom: 0.2em; }\n"
    "h2 { font-size: 1.25em; }\n"
    "h3 { font-size: 1.1em; font-style: italic; }\n"
    "h4, h5, h6 { font-size: 1em; }\n"
    "p { margin: 0.6em 0; }\n"
    "ul, ol { margin: 0.6em 0 0.6em 1.8em; padding: 0; }\n"
    "li { margin: 0.2em 0; }\n"
    "hr { border: none; border-top: 1px solid #ccc; margin: 2em auto; width: 60%; }\n"
    "sub, sup { font-size: 0.75em; }\n"
    "s, del { text-decoration: line-through; }\n"
    "a { color: #336; }\n"
    "nav { margin-bottom: 2em; padding: 1em; background: #f5f5f5; border-radius: 4px; }\n"
    "nav h2 { margin-top: 0; }\n"
    "nav ol { margin: 0; padding-left: 1.5em; }\n"
    "nav li { margin: 0.2em 0; }\n"
    "nav a { color: #336; text-decoration: none; }\n"
    "nav a:hover { text-decoration: underline; }\n");

// The database handler is kept by reference and the two services as plain pointers, so all of them
// must outlive the exporter; the manuscript id is a copy.
HtmlExporter::HtmlExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                           ImageService *imageService)
    : m_db(dbHandler), m_settings(settingsService), m_manuscriptId(manuscriptId), m_images(imageService) {}

QStringList HtmlExporter::exportTo(const QString &outputPath) {
    const QFileInfo output(outputPath);
    // Only the last suffix is dropped: "Novel.v2.html" gives "Novel.v2-images". The name on disk
    // stays unencoded; HtmlBook encodes it for the page's URLs.
    const QString folderName = output.completeBaseName() + QStringLiteral("-images");
    const QString folderPath = output.dir().filePath(folderName);

    ExportRun run(ExportSources{m_db, m_settings, m_manuscriptId, m_images});
    // May be null, so each later use is guarded by a test of this pointer or of something derived
    // from it.
    CitationProcessor *citations = run.enableCitations();
    HtmlBook book(run, folderName);
    const bool includeToc = run.boolSetting(QStringLiteral("html_include_toc"), true);
    const bool minimalCss = run.textSetting(QStringLiteral("html_css_style"), QStringLiteral("minimal")) ==
                            QLatin1String("minimal");
    const bool showChapterTitles = run.settings().showChapterTitles;

    QString title = run.xmlSafe(run.rawManuscriptTitle());
    if (title.isEmpty())
        title = QStringLiteral("Untitled Manuscript");

    QList<Section> sections;
    bool referencesWritten = false;
    bool entryLayoutRules = false;
    const QList<ExportNode> chapters = run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        if (special == QLatin1String("contents") || special == QLatin1String("index"))
            continue;
        Section section;
        section.specialType = special;
        // When citations are off, a bibliography chapter takes the other branch and is written
        // like an ordinary chapter with its own prose.
        if (special == QLatin1String("bibliography") && citations) {
            const QStringList entries = citations->referenceEntries(QStringLiteral("html"));
            section.anchor = QStringLiteral("references");
            section.heading = run.xmlSafe(citations->heading());
            // With no entries the section shows no heading and so stays out of the contents list;
            // referencesWritten is not set by it either.
            section.showHeading = !entries.isEmpty();
            for (const QString &entry : entries) {
                section.blocks << ReferenceEntryLayout::xhtmlBlock(run.xmlSafe(entry));
                entryLayoutRules = entryLayoutRules || ReferenceEntryLayout::hasDisplayBlocks(entry);
            }
            referencesWritten = referencesWritten || !entries.isEmpty();
        } else {
            section.anchor = QStringLiteral("chapter-") + run.nameFor(chapter.id);
            QString heading = run.resolve(chapter.title);
            // A title whose tokens resolve to nothing is shown as stored instead of leaving the
            // chapter without a heading.
            if (isBlank(heading))
                heading = chapter.title;
            section.heading = run.xmlSafe(heading);
            // Cover and title pages never show a chapter heading, whatever the setting says.
            section.showHeading = showChapterTitles && !isBlank(section.heading) &&
                                  special != QLatin1String("title") && special != QLatin1String("back_cover") &&
                                  special != QLatin1String("front_cover");
            section.blocks = book.chapterBlocks(chapter);
            section.chapterId = chapter.id;
        }
        sections.append(section);
    }

    // Both lists keep manuscript order, so a front cover and a title page are moved ahead of the
    // contents list but not swapped with each other.
    QList<Section> beforeContents;
    QList<Section> others;
    for (const Section &section : sections) {
        if (section.specialType == QLatin1String("front_cover") || section.specialType == QLatin1String("title"))
            beforeContents.append(section);
        else
            others.append(section);
    }

    // Without a bibliography chapter the list follows the last chapter.
    const QStringList trailingEntries =
        citations && !referencesWritten ? citations->referenceEntries(QStringLiteral("html")) : QStringList();
    // The trailing entries can need the layout rules as well, and this has to be known before the
    // head is written below.
    for (const QString &entry : trailingEntries)
        entryLayoutRules = entryLayoutRules || ReferenceEntryLayout::hasDisplayBlocks(entry);

    QStringList lines{QStringLiteral("<!DOCTYPE html>"), QStringLiteral("<html lang=\"en\">"), QStringLiteral("<head>"),
                      QStringLiteral("<meta charset=\"UTF-8\">"),
                      QStringLiteral("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"),
                      QStringLiteral("<title>%1</title>").arg(htmlEscape(title))};
    // The rules for reference entries share this style element and are added only if some entry
    // uses display blocks.
    if (minimalCss)
        lines << QStringLiteral("<style>") + MINIMAL_CSS +
                     (entryLayoutRules ? ReferenceEntryLayout::stylesheetRules() : QString()) + QStringLiteral("</style>");
    lines << QStringLiteral("</head>") << QStringLiteral("<body>");
    // A cover or title page takes the place of this plain title, so the page does not open with
    // both.
    if (beforeContents.isEmpty())
        lines << QStringLiteral("<h1>%1</h1>").arg(htmlEscape(title));

    // A section without a visible heading still gets an empty div with its id, so the anchor
    // exists on the page either way.
    const auto emitSection = [&](const Section &section) {
        QStringList body;
        if (section.showHeading)
            body << QStringLiteral("<h2 id=\"%1\">%2</h2>").arg(section.anchor, htmlEscape(section.heading));
        else
            body << QStringLiteral("<div id=\"%1\"></div>").arg(section.anchor);
        body += section.blocks;
        // The heading is already in the body at this point, so it lies over the background
        // together with the prose. A bibliography section built from citations has no chapter id
        // and is not wrapped.
        if (!section.chapterId.isEmpty())
            body = book.withBackground(QStringLiteral("chapter"), section.chapterId, body);
        lines += body;
    };
    for (const Section &section : beforeContents)
        emitSection(section);
    // Avoids an empty contents box, for example when chapter titles are switched off and there is
    // no list of references.
    bool anyHeading = false;
    for (const Section &section : others)
        anyHeading = anyHeading || section.showHeading;
    if (includeToc && anyHeading) {
        lines << QStringLiteral("<nav id=\"toc\" aria-label=\"Contents\">") << QStringLiteral("<h2>Contents</h2>")
              << QStringLiteral("<ol>");
        for (const Section &section : others)
            if (section.showHeading)
                lines << QStringLiteral("  <li><a href=\"#%1\">%2</a></li>").arg(section.anchor, htmlEscape(section.heading));
        lines << QStringLiteral("</ol>") << QStringLiteral("</nav>");
    }
    for (const Section &section : others)
        emitSection(section);
    // Entries are present only when citations are on, so the pointer can be used here without
    // another test.
    if (!trailingEntries.isEmpty()) {
        lines << QStringLiteral("<h2 id=\"references\">%1</h2>").arg(htmlEscape(run.xmlSafe(citations->heading())));
        for (const QString &entry : trailingEntries)
            lines << ReferenceEntryLayout::xhtmlBlock(run.xmlSafe(entry));
    }
    lines << QStringLiteral("</body>") << QStringLiteral("</html>");

    // Taken after the last block and background have been built, so that whatever the run noted
    // during those steps is included.
    const QStringList warnings = run.finishWarnings();
    writeFileAtomically(outputPath, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // The page refers to the pictures by relative URL, so this folder must keep the name that was
    // handed to HtmlBook.
    book.shelf().writeInto(folderPath);
    return warnings;
}

} // namespace larkspan

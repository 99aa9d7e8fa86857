/*
 * Assembles a LaTeX book from a manuscript's chapters and writes it with its pictures. exportTo
 * reads the page settings, then adds strings to one list of elements, chapter by chapter;
 * ChapterWalk adds scene headings and converted prose to that same list. Inline pictures pass
 * through imageElement, which collects their bytes and returns an img tag that LatexConverter then
 * turns into \includegraphics. Files are written after the whole text is ready, the source first
 * and the collected pictures after it.
 */
#include "export/latex/latexexporter.h"

#include "services/citations/citationprocessor.h"
#include "export/latex/latexconverter.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <cmath>

namespace larkspan {

namespace {

// Counts a pixel as three quarters of a point, so 200 pixels give "150.00pt". LatexConverter
// checks sizes against this form and leaves out those that differ, so the two must change
// together.
QString pointsText(qint64 pixels) { return QString::number(double(pixels) * 0.75, 'f', 2) + QStringLiteral("pt"); }

// xelatex reads PNG, JPEG and PDF pictures only; anything else is redrawn
// as PNG. Empty when the picture cannot be decoded.
QByteArray includableBytes(const QByteArray &bytes, const QString &extension, QString *newExtension) {
    *newExtension = extension;
    // The data is set before opening because QBuffer ignores setData while it is open. The
    // decoding test covers PNG and JPEG too, so unreadable bytes are refused whatever their
    // extension says.
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    if (!QImageReader(&source).canRead())
        return {};
    // These bytes are passed on untouched, without a loss from encoding again. The comparison is
    // exact, so a "jpeg" extension takes the redrawing path below.
    if (extension == QLatin1String("png") || extension == QLatin1String("jpg"))
        return bytes;
    QImage image;
    if (!image.loadFromData(bytes))
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    *newExtension = QStringLiteral("png");
    return png;
}

} // namespace

// Accepts the short form as well: " A5 " becomes "a5paper". Empty or unknown values, such as "a3",
// fall back to "a4paper", so the result is one of the listed names and can be pasted as a class
// option.
QString LatexPageSettings::safePaperSize(const QString &value) {
    static const QStringList known{QStringLiteral("a4paper"),     QStringLiteral("a5paper"),
                                   QStringLiteral("b5paper"),     QStringLiteral("letterpaper"),
                                   QStringLiteral("legalpaper"),  QStringLiteral("executivepaper")};
    QString paper = value.trimmed().toLower();
    if (!paper.isEmpty() && !paper.endsWith(QLatin1String("paper")))
        paper += QLatin1String("paper");
    return known.contains(paper) ? paper : QStringLiteral("a4paper");
}

// The book class offers body sizes of 10, 11 and 12 points only. So 8 gives 10, 10.5 rounds up to
// 11, and 14 gives 12. Zero, negative and non-finite values give 12, and that test precedes
// lround, which has no defined result for NaN or infinity.
int LatexPageSettings::safeFontSize(double points) {
    if (!std::isfinite(points) || points <= 0)
        return 12;
    const long rounded = std::lround(points);
    return rounded <= 10 ? 10 : (rounded >= 12 ? 12 : 11);
}

// Drops other characters instead of replacing them, which keeps braces and backslashes out of
// \setmainfont. Dropping can leave double spaces, which simplified() closes up: "A & B" becomes "A
// B".
QString LatexPageSettings::safeFontFamily(const QString &value) {
    QString family;
    for (const QChar c : value) {
        if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('.'))
            family += c;
    }
    family = family.simplified();
    return family.isEmpty() ? QStringLiteral("Latin Modern Roman") : family;
}

// Receives the callbacks while a chapter is walked and appends to the caller's element list in the
// order they arrive. It holds references, among them the folder name and the list that are locals
// of exportTo, so it must not outlive that call.
class LatexExporter::ChapterWalk : public ExportWalkHandler {
public:
    ChapterWalk(LatexExporter &exporter, ExportRun &run, LatexConverter &converter, const QString &folderName,
                QStringList &elements)
        : m_exporter(exporter), m_run(run), m_converter(converter), m_folderName(folderName), m_elements(elements) {}

    // Scene headings sit one level below \chapter* and section headings one below that, matching
    // the starred commands passed here and in enterSection.
    void enterScene(const ExportNode &scene, bool) override {
        if (m_run.wantsSceneHeading(scene))
            heading(QStringLiteral("section*"), scene.title);
    }
    void enterSection(const ExportNode &section) override {
        if (m_run.wantsSectionHeading(section))
            heading(QStringLiteral("subsection*"), section.title);
    }
    void leafProse(const ExportNode &leaf) override {
        FragmentRules rules;
        rules.citations = false;
        // Prose kept as plain text (an older file, an import) is read line by
        // line rather than dropped as text outside any paragraph.
        rules.plainText = FragmentRules::PlainText::NoLessThan;
        const auto fragment = m_run.prepareFragment(leaf.content, rules);
        if (!fragment)
            return;
        // The tokens reach the file as written; the run's warnings name them.
        if (hasCitationTokens(fragment->html)) {
            // Counts each token under its unescaped form, so the warning shows it as plain text
            // and differently escaped copies share one count. A token not met before starts at
            // zero, the default that QHash inserts.
            auto it = citationTokenRe().globalMatch(fragment->html);
            while (it.hasNext())
                ++m_exporter.m_rawCitations[htmlUnescape(it.next().captured(0))];
        }
        // Pictures must be replaced before the conversion, because the converter accepts only img
        // tags with the attribute and the plain path that imageElement writes.
        const QString html = m_run.replaceInlineImages(
            fragment->html, [this](const InlineImageMatch &match) { return m_exporter.imageElement(match, m_folderName); });
        m_elements << m_converter.convert(html, m_run.settings().includeAuthorNotes);
    }

private:
    // Resolves the title before escaping it, so special characters brought in by the resolved text
    // are escaped too. A title that comes out blank writes no heading at all.
    void heading(const QString &command, const QString &title) {
        const QString text = stripSpace(m_run.resolve(title));
        if (!text.isEmpty())
            m_elements << QLatin1Char('\\') + command + QLatin1Char('{') + LatexConverter::escape(text) +
                              QLatin1Char('}');
    }

    LatexExporter &m_exporter;
    ExportRun &m_run;
    LatexConverter &m_converter;
    const QString &m_folderName;
    QStringList &m_elements;
};

LatexExporter::LatexExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                             ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService} {}

// The page values are pasted in unescaped, so they should come from the safe functions above. Size
// 12 and "a5paper" give "\documentclass[12pt,a5paper]{book}". The normalem option stops ulem from
// turning \emph into underlining. Since \parindent is zero, the converter writes indents itself
// with \hspace, and \parskip sets paragraphs apart.
QString LatexExporter::preamble(const LatexPageSettings &page) {
    const QString size = QString::number(page.fontSize);
    return QStringLiteral("\\documentclass[") + size + QStringLiteral("pt,") + page.paperSize +
           QStringLiteral("]{book}\n"
                          "\\usepackage{fontspec}\n"
                          "\\setmainfont{") +
           page.fontFamily +
           QStringLiteral("}\n"
                          "\\usepackage[") +
           page.paperSize +
           QStringLiteral(",margin=1in]{geometry}\n"
                          "\\usepackage{microtype}\n"
                          "\\usepackage[hidelinks]{hyperref}\n"
                          "\\usepackage[normalem]{ulem}  % \\sout for strikethrough\n"
                          "\\usepackage{emptypage}\n"
                          "\\usepackage{graphicx}\n"
                          "\\setlength{\\parindent}{0pt}\n"
                          "\\setlength{\\parskip}{0.6em}\n");
}

// "My Book.v2.tex" has the base name "My Book.v2" and gives "My_Book.v2-images". The characters
// kept here are those that the converter's path check accepts; a wider set would make it drop the
// pictures.
QString LatexExporter::imageFolderName(const QString &outputPath) {
    QString base;
    for (const QChar c : QFileInfo(outputPath).completeBaseName()) {
        const bool plain = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
                           c == QLatin1Char('_') || c == QLatin1Char('.');
        base += plain ? c : QLatin1Char('_');
    }
    if (base.isEmpty())
        base = QStringLiteral("book");
    return base + QStringLiteral("-images");
}

// Stores a picture once per image id but builds a tag for every resolved placement, so repeated
// pictures share a file and can still differ in size. An unresolved or undecodable picture gives
// an empty string and leaves no trace in the text.
QString LatexExporter::imageElement(const InlineImageMatch &match, const QString &folderName) {
    if (match.unresolved())
        return {};
    const QString imageId = match.image->id;
    auto it = m_images.find(imageId);
    if (it == m_images.end()) {
        QString extension;
        const QByteArray bytes = includableBytes(match.imageBytes(), match.fileExtension(), &extension);
        if (bytes.isEmpty())
            return {};
        // The name is pasted into the source as it is.
        QString stem;
        for (const QChar c : imageId)
            stem += (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-'))) ? c : QLatin1Char('_');
        it = m_images.insert(imageId, CollectedImage{stem + QLatin1Char('.') + extension, bytes});
        // QHash keeps no order, so this list records first use and gives writeImages a fixed
        // sequence. It grows only together with m_images, so its ids can be looked up there.
        m_imageOrder << imageId;
    }
    // The tag is read again by the HTML tokenizer, hence the HTML escaping here rather than LaTeX
    // escaping.
    QString element = QStringLiteral("<img lk-img-uuid=\"") + htmlEscape(match.placementUuid) +
                      QStringLiteral("\" src=\"") + htmlEscape(folderName + QLatin1Char('/') + it->fileName) +
                      QLatin1Char('"');
    if (const auto width = match.displayWidthPx())
        element += QStringLiteral(" data-width-pt=\"") + pointsText(*width) + QLatin1Char('"');
    if (const auto height = match.displayHeightPx())
        element += QStringLiteral(" data-height-pt=\"") + pointsText(*height) + QLatin1Char('"');
    return element + QStringLiteral(" />");
}

// Creates no folder when no picture was collected. In a const method the lookup in m_images
// returns a copy, which the const reference below keeps alive for the loop step.
void LatexExporter::writeImages(const QString &folderPath) const {
    if (m_images.isEmpty())
        return;
    if (!QDir().mkpath(folderPath))
        throw FileSystemError(QStringLiteral("The picture folder %1 could not be created.").arg(folderPath));
    for (const QString &imageId : m_imageOrder) {
        const CollectedImage &image = m_images[imageId];
        if (!image.bytes.isEmpty())
            writeFileAtomically(folderPath + QLatin1Char('/') + image.fileName, image.bytes);
    }
}

QStringList LatexExporter::exportTo(const QString &outputPath) {
    // Cleared so that a second export with the same object does not carry over pictures or
    // citation counts.
    m_images.clear();
    m_imageOrder.clear();
    m_rawCitations.clear();
    const QString folderName = imageFolderName(outputPath);
    // The folder lies beside the source, which names its pictures by a path relative to itself, so
    // the two have to be moved together.
    const QString folderPath = QFileInfo(outputPath).absoluteDir().filePath(folderName);

    ExportRun run(m_sources);
    LatexPageSettings page;
    page.paperSize = LatexPageSettings::safePaperSize(run.textSetting(QStringLiteral("latex_paper_size"),
                                                                      QStringLiteral("a4paper")));
    // The size may be stored as a number or as text. Blank text means 12, text such as "large"
    // throws before anything is written, and a value of another type leaves the default.
    const OrderedJson size = run.setting(QStringLiteral("latex_font_size"), 12);
    if (size.is_number()) {
        page.fontSize = LatexPageSettings::safeFontSize(size.get<double>());
    } else if (size.is_string()) {
        const QString text = QString::fromStdString(size.get<std::string>()).trimmed();
        bool ok = true;
        const double points = text.isEmpty() ? 12 : text.toDouble(&ok);
        if (!ok)
            throw InvalidValue(QStringLiteral("The LaTeX font size \"%1\" is not a number.").arg(text));
        page.fontSize = LatexPageSettings::safeFontSize(points);
    }
    page.fontFamily = LatexPageSettings::safeFontFamily(
        run.textSetting(QStringLiteral("default_font_family"), QStringLiteral("Latin Modern Roman")));
    const bool includeToc = run.boolSetting(QStringLiteral("latex_include_toc"), true);

    QStringList elements{preamble(page), QStringLiteral("\\begin{document}")};
    LatexConverter converter;
    // Stays empty until the first chapter that is not skipped, which tells "no matter yet" apart
    // from a known anchor.
    std::optional<QString> matter;
    bool bibliographyLeftOut = false;
    const QList<ExportNode> chapters = run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        // Passes the number of chapters before this one, starting at 0. Chapters skipped below are
        // counted too, so the figures keep step with the total.
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        if (special == QLatin1String("back_cover") || special == QLatin1String("index"))
            continue;
        // Writes a command only where the anchor changes: front, front, normal, back gives
        // \frontmatter, \mainmatter and \backmatter once each. \frontmatter is written only if
        // nothing came before it.
        if (!matter || *matter != chapter.anchor) {
            if (chapter.anchor == QLatin1String("front") && !matter)
                elements << QStringLiteral("\\frontmatter");
            else if (chapter.anchor == QLatin1String("normal"))
                elements << QStringLiteral("\\mainmatter");
            else if (chapter.anchor == QLatin1String("back"))
                elements << QStringLiteral("\\backmatter");
            matter = chapter.anchor;
        }
        if (special == QLatin1String("contents")) {
            elements << QStringLiteral("\\tableofcontents");
            continue;
        }
        // Citations stay as written here (the warnings name each), so there
        // is no reference list to fill the bibliography chapter with.
        if (special == QLatin1String("bibliography")) {
            bibliographyLeftOut = true;
            continue;
        }
        const QString title = stripSpace(run.resolve(chapter.title));
        ChapterWalk walk(*this, run, converter, folderName, elements);
        // These pages start on a new page and carry prose alone, without a chapter title or an
        // entry in the contents.
        if (special == QLatin1String("front_cover") || special == QLatin1String("title")) {
            elements << QStringLiteral("\\newpage");
            run.walkChapterProse(chapter, walk);
            continue;
        }
        if (run.settings().showChapterTitles && !title.isEmpty()) {
            // \chapter* makes no contents entry, so \addcontentsline adds one. It has to follow
            // the heading, which starts the new page; placed earlier, it would record the page
            // before.
            const QString escaped = LatexConverter::escape(title);
            elements << QStringLiteral("\\chapter*{") + escaped + QLatin1Char('}');
            if (includeToc)
                elements << QStringLiteral("\\addcontentsline{toc}{chapter}{") + escaped + QLatin1Char('}');
        }
        run.walkChapterProse(chapter, walk);
    }
    elements << QStringLiteral("\\end{document}");

    // The blank line between elements ends a paragraph in TeX, so two plain paragraphs from the
    // converter do not run together.
    QString text = elements.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    // Has to happen before finishWarnings collects the list. Both values go into one arg() call,
    // so a token that itself contains "%2" is not filled in.
    for (auto it = m_rawCitations.cbegin(); it != m_rawCitations.cend(); ++it)
        run.addWarning(QStringLiteral("Citation left as written (a LaTeX export does not render citations): %1%2")
                           .arg(it.key(), it.value() > 1 ? QStringLiteral(" (%1 times)").arg(it.value()) : QString()));
    // Without any citation in the prose there was nothing to list, so leaving the chapter out
    // needs no warning.
    if (bibliographyLeftOut && !m_rawCitations.isEmpty())
        run.addWarning(QStringLiteral("The bibliography chapter is left out: a LaTeX export does not render citations."));
    const QStringList warnings = run.finishWarnings();
    writeFileAtomically(outputPath, text.toUtf8());
    writeImages(folderPath);
    return warnings;
}

} // namespace larkspan

/*
 * Builds one Word document from a manuscript in a single pass, front to back. exportTo sets up the
 * run and the document, then writeChapter opens a section for each chapter and sends it either to
 * a generated part (contents, index, bibliography) or through ProseWriter, which passes headings
 * and prose on. Bookmarks join the parts: prose leaves one at an index hit and the generated index
 * points to it by name, so prose must be written before the index that lists it. The run and the
 * document exist just while exportTo works, and the private helpers rely on both.
 */
#include "export/docx/docxexporter.h"

#include "services/citations/citationprocessor.h"
#include "export/docx/docxmarkupconverter.h"
#include "export/exportindex.h"
#include "export/referenceentrylayout.h"
#include "export/roundtripblocksource.h"
#include "export/roundtripexporter.h"
#include "utils/htmlentities.h"
#include "utils/stderrlog.h"
#include "utils/textrules.h"
#include "utils/version.h"

#include <QScopeGuard>
#include <QRegularExpression>

#include <algorithm>

namespace larkspan {

namespace {

// A title of nothing but white space counts as no title, so it gets the untitled treatment instead
// of an invisible heading.
bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

bool isCoverOrTitle(const QString &special) {
    return special == QLatin1String("title") || special == QLatin1String("front_cover");
}

// Contents, index and bibliography chapters do carry numbers, so a contents chapter can be the one
// where the numbering starts.
bool showsPageNumbers(const QString &special) {
    return special != QLatin1String("title") && special != QLatin1String("front_cover") &&
           special != QLatin1String("back_cover");
}

// The bibliography is left out because appendBibliography writes its own Heading1 with the
// citation processor's wording; a chapter heading as well would show two.
bool writesChapterHeading(const QString &special) {
    return special != QLatin1String("title") && special != QLatin1String("front_cover") &&
           special != QLatin1String("back_cover") && special != QLatin1String("bibliography");
}

} // namespace

// Hands each scene, section and leaf of a chapter to the document.
class DocxExporter::ProseWriter : public ExportWalkHandler {
public:
    explicit ProseWriter(DocxExporter &exporter) : m_exporter(exporter) {}

    void beforeChildren(const ExportNode &parent) override {
        // A chapter's block comes before its scenes; a scene's after its heading.
        m_exporter.roundTripNodeBlock(parent);
    }
    // There are three outcomes: a titled heading, an empty heading in a round trip when the title
    // is blank, or nothing at all. In the last case no bookmark is made for the scene either. The
    // mark has to follow the heading directly, since it is added as the next paragraph of the
    // body.
    void enterScene(const ExportNode &scene, bool) override {
        const QString bookmark = QStringLiteral("scene_") + m_exporter.m_run->nameFor(scene.id);
        if (m_exporter.m_run->wantsSceneHeading(scene)) {
            m_exporter.addBookmarkedHeading(QStringLiteral("Heading2"), scene.title, bookmark);
            m_exporter.roundTripHeadingMark(scene);
        } else if (m_exporter.m_options.roundTripMetadata && isBlank(scene.title)) {
            m_exporter.addUntitledHeading(QStringLiteral("Heading2"), bookmark);
            m_exporter.roundTripHeadingMark(scene);
        }
    }
    // Works as enterScene does, one heading level down. Heading3 is the deepest level that the
    // field in writeContents collects.
    void enterSection(const ExportNode &section) override {
        const QString bookmark = QStringLiteral("section_") + m_exporter.m_run->nameFor(section.id);
        if (m_exporter.m_run->wantsSectionHeading(section)) {
            m_exporter.addBookmarkedHeading(QStringLiteral("Heading3"), section.title, bookmark);
            m_exporter.roundTripHeadingMark(section);
        } else if (m_exporter.m_options.roundTripMetadata && isBlank(section.title)) {
            m_exporter.addUntitledHeading(QStringLiteral("Heading3"), bookmark);
            m_exporter.roundTripHeadingMark(section);
        }
    }
    // The block goes after the prose it belongs to. A leaf whose content yields no fragment still
    // gets its block, because addHtmlContent then just returns early.
    void leafProse(const ExportNode &leaf) override {
        m_exporter.addHtmlContent(leaf.content, leaf.nodeType, leaf.id);
        m_exporter.roundTripNodeBlock(leaf);
        m_exporter.m_document->flushBody();
    }

private:
    DocxExporter &m_exporter;
};

DocxExporter::DocxExporter(DBHandler &dbHandler, QueryService *queryService, SettingsService *settingsService,
                           const QString &manuscriptId, ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService}, m_queryService(queryService) {}

DocxExporter::~DocxExporter() = default;

// Each run of other characters becomes one underscore, and underscores at the ends are dropped.
// "Chapter 12: Rain" becomes "chapter_12_rain", and "12 Days" becomes "b_12_days". A name with
// nothing left, such as "***" with counter 7, becomes "bookmark_7".
QString DocxExporter::normalizeBookmarkName(const QString &rawName, int counter) {
    QString name;
    name.reserve(rawName.size());
    for (const QChar c : rawName) {
        const char16_t u = c.unicode();
        // Compares code units instead of asking isLetter(), so that accented and non-Latin letters
        // are replaced too.
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        const QChar out = keep ? c : QLatin1Char('_');
        if (out == QLatin1Char('_') && name.endsWith(QLatin1Char('_')))
            continue;
        name += out;
    }
    while (name.startsWith(QLatin1Char('_')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    name = name.toLower();
    if (name.isEmpty())
        name = QStringLiteral("bookmark_%1").arg(counter);
    // By now the first character is a lower-case letter or a digit, so the prefix goes to names
    // that start with a digit. It comes before the cut to 40 characters and counts towards them.
    if (!name.front().isLetter())
        name.prepend(QLatin1String("b_"));
    return name.left(40);
}

// Accepts the setting as an integer, a whole float or a numeric string: 1, 1.0 and " 1 " all give
// one column. Anything else gives two, including 3, 1.5, "1.0", a boolean and null.
int DocxExporter::indexColumnCount(const OrderedJson &value) {
    std::optional<qint64> number;
    if (value.is_number_integer())
        number = value.get<qint64>();
    else if (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>())
        number = qint64(value.get<double>());
    else if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            number = parsed;
    }
    return number && *number == 1 ? 1 : 2;
}

// Takes the width of one column and steps back 12 points from its right edge, but never goes below
// 72 points. With a 12240 twip page, margins of 1440 and two columns 720 apart, the usable width
// is 9360, a column is (9360 - 720) / 2 = 4320, and the tab lands at 4320 - 240 = 4080.
qint64 DocxExporter::indexTabPositionTwips(const DocxDocument::Section &section) {
    const qint64 emuPerTwip = DocxDocument::EMU_PER_TWIP;
    const qint64 usable =
        qint64(section.pageWidthTwips - section.marginLeftTwips - section.marginRightTwips) * emuPerTwip;
    const qint64 count = std::max(1, section.columns);
    const qint64 gap = qint64(std::max(0, section.columnSpaceTwips)) * emuPerTwip;
    qint64 columnWidth = usable;
    // The lower bound keeps the width from turning negative when the gaps take up more than the
    // usable space.
    if (count > 1)
        columnWidth = std::max(usable - gap * (count - 1), usable / count) / count;
    const qint64 position = std::max(72 * DocxDocument::EMU_PER_POINT, columnWidth - 12 * DocxDocument::EMU_PER_POINT);
    return position / emuPerTwip;
}

// Clears what an earlier run on the same exporter left behind. m_nextBookmarkId is not reset: ids
// carry on from the last run, while the set of names used starts empty.
QStringList DocxExporter::exportTo(const QString &outputPath, const DocxExportOptions &options) {
    m_options = options;
    m_run = std::make_unique<ExportRun>(m_sources);
    m_document = std::make_unique<DocxDocument>();
    m_referencesWritten = false;
    m_numberedSectionSeen = false;
    m_bookmarkNames.clear();
    m_hitBookmarksByTerm.clear();
    ExportRun &run = *m_run;
    DocxDocument &doc = *m_document;

    // Without a block source of its own, a round-trip run reads the blocks
    // from the manuscript it exports.
    std::unique_ptr<RoundTripExporter> ownBlocks;
    // The caller's options are const, so the block source made here goes into m_options. From here
    // on the code has to read roundTripBlocks from there, not from the parameter.
    if (options.roundTripMetadata && !options.roundTripBlocks) {
        ownBlocks = std::make_unique<RoundTripExporter>(m_sources.dbHandler, m_sources.manuscriptId);
        m_options.roundTripBlocks = ownBlocks.get();
    }
    // ownBlocks dies when this function ends, but m_options is a member and lives on. The guard
    // clears the pointer on each way out, exceptions included, and leaves a source given by the
    // caller in place.
    const auto forgetBlocks = qScopeGuard([this, own = ownBlocks.get()] {
        if (m_options.roundTripBlocks == own)
            m_options.roundTripBlocks = nullptr;
    });
    if (m_options.roundTripMetadata && m_options.roundTripBlocks)
        run.addWarnings(m_options.roundTripBlocks->warnings());
    if (!options.roundTripMetadata)
        run.enableCitations();
    if (options.roundTripMetadata)
        run.showAllTitles();

    // The font and size are used twice: as the document's normal style here, and as members that
    // addHtmlContent and appendBibliography pass to the markup converter.
    m_presetFont = run.textSetting(QStringLiteral("docx_font_family")).trimmed();
    m_presetSize = run.positiveNumberSetting(QStringLiteral("docx_font_size_pt"));
    const std::optional<double> lineSpacing = run.positiveNumberSetting(QStringLiteral("docx_line_spacing"));
    const std::optional<double> marginInches = run.positiveNumberSetting(QStringLiteral("docx_margin_inches"));
    if (!m_presetFont.isEmpty())
        doc.setNormalFont(run.xmlSafe(m_presetFont));
    if (m_presetSize)
        doc.setNormalSize(*m_presetSize);
    if (lineSpacing)
        doc.setNormalLineSpacing(*lineSpacing);

    (void)run.index();
    const QList<ExportNode> chapters = run.chapters(options.chapterIds);
    // Looks at the chapters being exported, so a selection without the manuscript's title page
    // gets a generated title unless there is a cover note.
    const bool hasTitleOrCover = std::any_of(chapters.cbegin(), chapters.cend(),
                                             [](const ExportNode &c) { return isCoverOrTitle(c.specialType); });
    const QString coverNote = options.coverNote.trimmed();
    if (!coverNote.isEmpty()) {
        // "\r\n" stands first so that a Windows line end counts as one break. Empty parts are
        // kept: "Hi\r\n\r\nBye" gives three paragraphs, the middle one empty.
        static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
        for (const QString &line : coverNote.split(lineBreaks))
            doc.addRun(doc.addParagraph(), run.xmlSafe(line));
        doc.addPageBreak();
    }
    // The generated title page fills the document's first section, and its footer is left empty so
    // that it shows no page number.
    if (!hasTitleOrCover && coverNote.isEmpty()) {
        doc.addRun(doc.addParagraph(QStringLiteral("Title")),
                   run.xmlSafe(run.manuscriptTitle(QStringLiteral("Untitled Manuscript"))));
        const int footer = doc.addFooter();
        doc.currentSection().footer = footer;
        configureFooter(footer, false);
    }

    QString previousSpecial;
    for (int i = 0; i < chapters.size(); ++i) {
        run.chapterProgress(i, chapters.size());
        // With a title or cover among the chapters, the first chapter uses the section the
        // document starts with, after any cover note. Otherwise that section already holds the
        // generated title or the note, and the first chapter opens a new one.
        writeChapter(chapters[i], i, previousSpecial, i == 0 && hasTitleOrCover);
        previousSpecial = chapters[i].specialType;
        doc.flushBody();
    }

    if (m_options.roundTripMetadata && m_options.roundTripBlocks)
        addRoundTripBlock(m_options.roundTripBlocks->entityBlock());
    // The flag stays false when there was no bibliography chapter or it found no entries, so the
    // works cited are then tried once more at the end, inside the last section.
    if (!m_referencesWritten)
        appendBibliography();

    const VersionInfo version = getVersionInfo();
    // The document's author is the book's; the program names itself in the
    // application properties.
    doc.setCoreProperties({run.xmlSafe(run.rawManuscriptTitle()), QStringLiteral("Manuscript exported by Larkspan"),
                           run.xmlSafe(run.textSetting(QStringLiteral("author")).trimmed()),
                           QStringLiteral("Created by %1 v%2").arg(version.displayName, version.version)});
    // One value serves all four sides of every section, rounded to whole twips at 1440 to the
    // inch: 1.25 inches gives 1800.
    if (marginInches) {
        const int twips = int(std::lround(*marginInches * 1440.0));
        for (DocxDocument::Section &section : doc.sections())
            section.marginTopTwips = section.marginBottomTwips = section.marginLeftTwips = section.marginRightTwips =
                twips;
    }
    doc.save(outputPath);
    QStringList warnings = run.finishWarnings();
    m_document.reset();
    m_run.reset();
    return warnings;
}

// In Word a section without a header or footer of its own shows those of the section before it.
// Giving this page empty ones keeps a cover's background and any page number off it.
void DocxExporter::writeBlankPage() {
    DocxDocument &doc = *m_document;
    doc.addSection(DocxDocument::SectionStart::NextPage);
    doc.currentSection().header = doc.addHeader();
    const int footer = doc.addFooter();
    doc.currentSection().footer = footer;
    configureFooter(footer, false);
    doc.currentSection().restartNumbering = false;
    doc.addParagraph();
}

// A cover followed by a title page and a chapter gives cover, blank, title, blank, chapter,
// because the blank page is written when the next chapter begins. A cover at the very end is
// therefore not followed by one.
void DocxExporter::writeChapter(const ExportNode &chapter, int index, const QString &previousSpecial,
                                bool continueFirst) {
    Q_UNUSED(index);
    DocxDocument &doc = *m_document;
    ExportRun &run = *m_run;
    const QString &special = chapter.specialType;
    // A cover and a title page are each followed by a blank page.
    if (isCoverOrTitle(previousSpecial))
        writeBlankPage();
    // Chapters open on a right-hand page of a printed book; front and back
    // matter other than the back cover just on the next page.
    const bool evenPage = special.isEmpty() || special == QLatin1String("back_cover");
    if (!continueFirst)
        doc.addSection(evenPage ? DocxDocument::SectionStart::EvenPage : DocxDocument::SectionStart::NextPage);
    DocxDocument::Section &section = doc.currentSection();
    // Set outright, so that the section does not depend on the column count addSection starts it
    // with, for example after a two-column index.
    section.columns = 1;
    section.hasColumns = true;

    // The header is added even when the chapter has no background. Without it, Word would repeat
    // the background of the chapter before.
    if (run.imageService()) {
        section.header = doc.addHeader();
        if (const std::optional<BackgroundImageMatch> background =
                run.resolvedBackground(QStringLiteral("chapter"), chapter.id)) {
            printStderr(QStringLiteral("docxExporter: emitting watermark for chapter %1 (%2), opacity=%3")
                            .arg(chapter.id.left(8), special.isEmpty() ? QStringLiteral("normal") : special,
                                 formatFixed(background->opacity(), 2)));
            doc.addWatermark(section.header, background->imageBytes(), background->opacity(), section.pageWidthTwips,
                             section.pageHeightTwips, background->image->id);
        }
    }

    const int footer = doc.addFooter();
    doc.currentSection().footer = footer;
    const bool numbers = showsPageNumbers(special);
    configureFooter(footer, numbers);
    // The numbering restarts once, at the first section that shows numbers. With title, contents
    // and chapter one, the contents restart it and chapter one runs on from there.
    doc.currentSection().restartNumbering = numbers && !m_numberedSectionSeen;
    if (numbers)
        m_numberedSectionSeen = true;

    const QString bookmark = QStringLiteral("chapter_") + run.nameFor(chapter.id);
    // The index keeps its heading even when chapter titles are switched off in the settings.
    const bool heading = writesChapterHeading(special) && !isBlank(chapter.title) &&
                         (run.settings().showChapterTitles || special == QLatin1String("index"));
    DocxDocument::Node headingParagraph = heading
                                              ? addBookmarkedHeading(QStringLiteral("Heading1"), chapter.title, bookmark)
                                              : nullptr;
    // Covers just the blank titles. The special chapters that writesChapterHeading rules out fall
    // through to the empty paragraph below, which carries their bookmark.
    if (!headingParagraph && m_options.roundTripMetadata && writesChapterHeading(special) && isBlank(chapter.title))
        headingParagraph = addUntitledHeading(QStringLiteral("Heading1"), bookmark);
    if (headingParagraph)
        roundTripHeadingMark(chapter);
    if (!headingParagraph) {
        // Every chapter can be the target of a cross-reference.
        DocxDocument::Node empty = doc.addParagraph();
        addBookmark(empty, bookmark);
    }

    // This branch and the next two return before the prose walk, so text stored in a contents,
    // index or bibliography chapter is not written.
    if (special == QLatin1String("contents")) {
        writeContents();
        return;
    }
    if (special == QLatin1String("index")) {
        // Lets the heading stand apart from what follows, since writeIndex ends the heading's
        // section right after it.
        if (headingParagraph)
            doc.setKeepNextOff(headingParagraph);
        writeIndex(chapter);
        return;
    }
    if (special == QLatin1String("bibliography")) {
        if (appendBibliography())
            m_referencesWritten = true;
        return;
    }
    ProseWriter writer(*this);
    run.walkChapterProse(chapter, writer);
}

// Clears the footer first and stops there when no number is wanted. The empty footer still has to
// belong to the section, or Word would show the previous section's. With numbers on, page 5 reads
// "- 5 -", centred.
void DocxExporter::configureFooter(int footer, bool pageNumbers) {
    DocxDocument &doc = *m_document;
    DocxDocument::Node paragraph = doc.footerParagraph(footer);
    doc.removeRuns(paragraph);
    if (!pageNumbers)
        return;
    doc.setAlignment(paragraph, QStringLiteral("center"));
    doc.addRun(paragraph, QStringLiteral("- "));
    doc.appendComplexField(paragraph, QStringLiteral("PAGE"));
    DocxDocument::RunFormat hidden;
    hidden.hidden = true;
    doc.addRun(paragraph, QStringLiteral("PAGE"), hidden);
    doc.addRun(paragraph, QStringLiteral(" -"));
}

DocxDocument::Node DocxExporter::addBookmarkedHeading(const QString &styleId, const QString &title,
                                                      const QString &bookmark) {
    DocxDocument &doc = *m_document;
    DocxDocument::Node paragraph = doc.addParagraph(styleId);
    // A round-trip archive keeps merge tokens as written, titles too.
    doc.addRun(paragraph, m_run->xmlSafe(m_options.roundTripMetadata ? title : m_run->resolve(title)));
    addBookmark(paragraph, bookmark);
    return paragraph;
}

// A round-trip archive marks an untitled node with an empty heading of its
// level, so the importer gives it a node of its own instead of joining its
// prose and its block to the node before it. A contents field leaves an
// empty heading out.
DocxDocument::Node DocxExporter::addUntitledHeading(const QString &styleId, const QString &bookmark) {
    DocxDocument::Node paragraph = m_document->addParagraph(styleId);
    addBookmark(paragraph, bookmark);
    return paragraph;
}

// The id serves as the bookmark's number and as the fallback name when nothing in rawName can be
// kept. The name set is shared with onIndexHit, so names are unique across headings and index
// hits.
void DocxExporter::addBookmark(DocxDocument::Node paragraph, const QString &rawName) {
    const int id = m_nextBookmarkId++;
    QString name = normalizeBookmarkName(rawName, id);
    // Two names that agree in their first 40 characters stay apart.
    for (int n = 2; m_bookmarkNames.contains(name); ++n) {
        const QString suffix = QStringLiteral("_%1").arg(n);
        // Builds on the plain name again, so suffixes do not pile up: "intro", "intro_2",
        // "intro_3". Cutting first keeps the limit: a 40 character name gives up its last two
        // characters for "_2".
        name = normalizeBookmarkName(rawName, id).left(40 - suffix.size()) + suffix;
    }
    m_bookmarkNames.insert(name);
    m_document->addBookmark(paragraph, name, id);
}

// Called by the markup converter while it writes prose. It sets a bookmark without any extent at
// the hit and files its name under the term's key, where writeGeneratedIndex looks it up.
void DocxExporter::onIndexHit(DocxDocument::Node paragraph, const ExportIndexHit &hit) {
    const int id = m_nextBookmarkId++;
    QString name = normalizeBookmarkName(QStringLiteral("index_hit_") + hit.hitId, id);
    for (int n = 2; m_bookmarkNames.contains(name); ++n) {
        const QString suffix = QStringLiteral("_%1").arg(n);
        name = normalizeBookmarkName(QStringLiteral("index_hit_") + hit.hitId, id).left(40 - suffix.size()) + suffix;
    }
    m_bookmarkNames.insert(name);
    m_document->appendZeroLengthBookmark(paragraph, name, id);
    m_hitBookmarksByTerm[ExportIndex::termKey(hit.term)].append(name);
}

void DocxExporter::addHtmlContent(const QString &content, const QString &nodeType, const QString &nodeId) {
    ExportRun &run = *m_run;
    FragmentRules rules;
    // A round trip leaves citation and merge tokens unresolved, so the text can be read back with
    // the same tokens in it.
    rules.citations = !m_options.roundTripMetadata;
    rules.mergeTokens = !m_options.roundTripMetadata;
    rules.plainText = FragmentRules::PlainText::NoLessThan;
    const std::optional<PreparedFragment> fragment = run.prepareFragment(content, rules);
    if (!fragment)
        return;
    DocxMarkupConverter::Options options;
    options.includeAuthorNotes = run.settings().includeAuthorNotes;
    options.presetFont = m_presetFont;
    options.presetSizePt = m_presetSize;
    // A round-trip archive keeps image tokens as written (the pictures are
    // not carried, which its warnings say).
    const QString html = m_options.roundTripMetadata ? fragment->html : run.replaceInlineImages(fragment->html, [&](const InlineImageMatch &match) {
        // An image that cannot be resolved vanishes from the text without a trace in its place.
        if (match.unresolved())
            return QString();
        // The tag carries just an id, and the converter finds the picture through options.images.
        // This callback fills that table, so the converter may be built only after the replacement
        // has run.
        options.images.insert(match.placementUuid, match);
        return QStringLiteral("<img lk-img-uuid=\"%1\" alt=\"%2\" />").arg(match.placementUuid, htmlEscape(match.altText()));
    });
    options.onHit = [this](DocxDocument::Node paragraph, const ExportIndexHit &hit) { onIndexHit(paragraph, hit); };
    DocxMarkupConverter converter(*m_document, run, options);
    ExportIndex &index = run.index();
    if (index.hasStoredHits(nodeType, nodeId)) {
        // Hits are found again on the text as written, so they land where
        // the reader sees the term.
        const QString written = converter.measure(html);
        // The hits are passed in through the options, which takes a second converter. It must
        // convert the same html that was measured, as the hits were located in that text.
        DocxMarkupConverter::Options withHits = options;
        withHits.hits = index.hitsIn(written, nodeType, nodeId, content);
        DocxMarkupConverter placed(*m_document, run, withHits);
        placed.convert(html);
        return;
    }
    converter.convert(html);
}

// Returns true just when a heading and at least one entry were written. The caller uses this to
// decide whether the list still has to be written at the end of the document.
bool DocxExporter::appendBibliography() {
    CitationProcessor *processor = m_run->citations();
    if (!processor)
        return false;
    const QStringList entries = processor->referenceEntries(QStringLiteral("html"));
    if (entries.isEmpty())
        return false;
    DocxDocument &doc = *m_document;
    doc.addRun(doc.addParagraph(QStringLiteral("Heading1")), m_run->xmlSafe(processor->heading()));
    for (const QString &entry : entries) {
        DocxMarkupConverter::Options options;
        options.includeAuthorNotes = true;
        options.presetFont = m_presetFont;
        options.presetSizePt = m_presetSize;
        // A numbered entry hangs: the number, a tab to the indent, the text.
        DocxMarkupConverter(doc, *m_run, options)
            .convert(ReferenceEntryLayout::paragraphs(entry, QStringLiteral("\t"),
                                                      QStringLiteral("margin-left:36;text-indent:-36"),
                                                      QStringLiteral("margin-left:36")));
    }
    return true;
}

void DocxExporter::writeContents() {
    DocxDocument &doc = *m_document;
    doc.setTocSpacing(0, 0);
    // Levels 1 to 3 match Heading1 for chapters, Heading2 for scenes and Heading3 for sections.
    // The entries come from the word processor when it updates the field; until then the sentence
    // below stands in their place.
    doc.appendComplexField(doc.addParagraph(), QStringLiteral("TOC \\o \"1-3\" \\h \\z \\u"), {},
                           QStringLiteral("Update field if your editor does not refresh the table automatically."),
                           false);
}

void DocxExporter::writeIndex(const ExportNode &chapter) {
    Q_UNUSED(chapter);
    DocxDocument &doc = *m_document;
    const int columns = indexColumnCount(m_run->setting(QStringLiteral("index_column_count"), OrderedJson(2)));
    // The heading's section ends here in one column; the index body goes on
    // on the same page in its own columns, with the chapter's header and
    // footer.
    const DocxDocument::Section chapterSection = doc.currentSection();
    // chapterSection is a copy, because currentSection() means the new section once addSection has
    // run, and the header and footer are still needed from the old one.
    doc.addParagraph();
    doc.addSection(DocxDocument::SectionStart::Continuous);
    DocxDocument::Section &body = doc.currentSection();
    body.header = chapterSection.header;
    body.footer = chapterSection.footer;
    body.columns = columns;
    body.hasColumns = true;
    doc.appendComplexField(doc.addParagraph(), QStringLiteral("INDEX \\c \"%1\"").arg(columns));
    writeGeneratedIndex();
}

// Lists the hits collected so far, so terms from chapters placed after the index do not appear.
// The current section must already be the index body with its columns set, since the tab position
// is worked out from it.
void DocxExporter::writeGeneratedIndex() {
    DocxDocument &doc = *m_document;
    const QList<ExportIndexTerm> &terms = m_run->index().terms();
    if (terms.isEmpty())
        return;
    doc.addParagraph();
    const qint64 tab = indexTabPositionTwips(doc.currentSection());
    struct Row {
        QString key;
        int sourceLine;
        QString label;
        QStringList bookmarks;
    };
    QList<Row> rows;
    for (const ExportIndexTerm &term : terms) {
        const QString key = ExportIndex::termKey(term.term);
        QStringList bookmarks;
        for (const QString &name : m_hitBookmarksByTerm.value(key))
            if (!bookmarks.contains(name))
                bookmarks.append(name);
        // A term without a hit in the exported prose has no page to point to and is left out. This
        // also trims the list when just some chapters are exported.
        if (bookmarks.isEmpty())
            continue;
        rows.append({key, term.sourceLine, ExportIndex::toProperCase(term.term), bookmarks});
    }
    // Sorts by the term's key and not by the label shown. Terms with the same key follow their
    // source lines.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.key != b.key ? a.key < b.key : a.sourceLine < b.sourceLine;
    });
    QString previousInitial;
    for (const Row &row : rows) {
        const QString initial = row.label.isEmpty() ? QStringLiteral("#") : row.label.left(1).toUpper();
        // A letter is written when the initial differs from the row before. Labels starting with
        // A, A and B give two letter lines.
        if (initial != previousInitial) {
            DocxDocument::Node letter = doc.addParagraph();
            doc.setSpacing(letter, 10, 2);
            DocxDocument::RunFormat bold;
            bold.bold = true;
            doc.addRun(letter, m_run->xmlSafe(initial), bold);
            previousInitial = initial;
        }
        DocxDocument::Node entry = doc.addParagraph();
        doc.setSpacing(entry, 0, 2);
        // The two values cancel out on the first line, so an entry starts at the column's edge and
        // its wrapped lines are set in.
        doc.setIndents(entry, 12, std::nullopt, -12);
        doc.addRightTabWithDots(entry, tab);
        doc.addRun(entry, m_run->xmlSafe(row.label));
        doc.addTab(entry);
        for (int i = 0; i < row.bookmarks.size(); ++i) {
            if (i > 0)
                doc.addRun(entry, QStringLiteral(", "));
            // The "1" is a stored result that shows until the word processor updates the field
            // with the real page of the bookmark.
            doc.appendSimpleField(entry, QStringLiteral("PAGEREF %1 \\h").arg(row.bookmarks[i]), QStringLiteral("1"));
        }
    }
}

// An empty text adds no paragraph at all, so nodes without metadata leave no gap. The block is
// ordinary visible body text, set small and grey.
void DocxExporter::addRoundTripBlock(const QString &text) {
    if (text.isEmpty())
        return;
    DocxDocument::RunFormat grey;
    grey.colour = QColor(153, 153, 153);
    grey.sizePt = 7;
    m_document->addRun(m_document->addParagraph(), m_run->xmlSafe(text), grey);
}

// Does nothing outside a round trip. Callers use it straight after adding the heading, because the
// mark becomes the next paragraph in the body.
void DocxExporter::roundTripHeadingMark(const ExportNode &node) {
    if (m_options.roundTripMetadata && m_options.roundTripBlocks)
        addRoundTripBlock(m_options.roundTripBlocks->headingMark(node.nodeType, node.id));
}

// Unlike the heading mark, this is written for nodes without a heading too. ProseWriter calls it
// for a parent before its children and for a leaf after its prose.
void DocxExporter::roundTripNodeBlock(const ExportNode &node) {
    if (m_options.roundTripMetadata && m_options.roundTripBlocks)
        addRoundTripBlock(m_options.roundTripBlocks->nodeBlock(node.nodeType, node.id));
}

} // namespace larkspan

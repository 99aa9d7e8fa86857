/*
 * Turns a manuscript's chapters, scenes and sections into one rich-text document, then lays it out
 * on a paint device and paints it page by page into a PDF. exportTo reads the page settings, has
 * buildDocument run a Builder, and hands the result to renderPages, which asks pageOwners for each
 * page's chapter and draws its background under the text. The Builder's steps share one cursor, so
 * the order of calls is the order of the book. PdfBuild links the two halves: the first block
 * recorded for a chapter during writing decides, after layout, which pages carry its background.
 */
#include "export/pdf/pdfexporter.h"

#include "database/dbhandler.h"
#include "services/citations/citationprocessor.h"
#include "export/pdf/pdfmarkupconverter.h"
#include "export/referenceentrylayout.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/textrules.h"
#include "utils/version.h"

#include <QAbstractTextDocumentLayout>
#include <QPalette>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <cmath>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return stripSpace(text).isEmpty(); }

// Stands in for a blank title both in the document's metadata and in the heading on the first
// page.
const QString UNTITLED_MANUSCRIPT = QStringLiteral("Untitled Manuscript");

// Where the cursor stood before a step, to tell whether the step wrote.
struct WriteMark {
    int position = 0;
    int blocks = 0;
    static WriteMark of(const QTextCursor &cursor) {
        return WriteMark{cursor.position(), cursor.document()->blockCount()};
    }
    // Text written into a reused empty block changes the position but not the block count: "Ab" in
    // a fresh document moves 0 to 2 with one block throughout. Only reformatting an empty block
    // changes neither, and counts as no output.
    bool movedIn(const QTextCursor &cursor) const {
        return cursor.position() != position || cursor.document()->blockCount() != blocks;
    }
};

} // namespace

// Writes one book into build.document and serves for a single build, since the note counter and
// the bibliography flag are not reset. It keeps references to the run, the options and the build,
// so all three must outlive it.
class PdfExporter::Builder {
public:
    // The cursor is opened on build.document here, so the document must exist before a Builder is
    // made.
    Builder(ExportRun &run, const PdfBuildOptions &options, PdfBuild &build)
        : m_run(run), m_options(options), m_build(build), m_cursor(build.document.get()) {}

    void buildBook();

private:
    void insertHeading(const QString &text, int level, bool pageBreak,
                       std::optional<Qt::Alignment> alignment = std::nullopt);
    void appendPlainParagraph(const QString &text, double leftMargin = 0);
    void startBlock(const QTextBlockFormat &blockFormat, const QTextCharFormat &charFormat);
    void appendContentFragment(const QString &content, bool includeAuthorNotes, bool pageBreak);
    void appendHtml(const QString &html, bool includeAuthorNotes, bool pageBreak,
                    const QHash<QString, InlineImageMatch> &images);
    void appendContentsPreview(bool pageBreak);
    void appendIndexPreview(bool pageBreak);
    bool appendBibliography();
    void emitNodeAnnotations(const QString &nodeType, const QString &nodeId, const QString &label);
    void appendReviewNotes();
    // Writes a leaf and tells whether anything reached the document.
    bool writeLeaf(const ExportNode &leaf, bool pageBreak);

    // One annotation held back until the end of the book; number matches the superscript mark left
    // in the text.
    struct ReviewNote {
        int number = 0;
        QString label;
        QString author;
        QString body;
    };

    ExportRun &m_run;
    const PdfBuildOptions &m_options;
    PdfBuild &m_build;
    QTextCursor m_cursor;
    // Set when a bibliography chapter has written the reference list, so buildBook does not add
    // the list again after the last chapter.
    bool m_bibliographyWritten = false;
    // Runs on across the whole book: if the first leaf has notes 1 and 2, the next annotated leaf
    // starts at 3.
    int m_reviewCounter = 0;
    QList<ReviewNote> m_reviewNotes;
};

namespace {

// Names the place a note belongs to by joining the titles that are not blank: "Arrival", "" and
// "Dock" give "Arrival — Dock". With nothing left, the note is filed under "Manuscript".
QString reviewLabel(const QStringList &texts) {
    QStringList kept;
    for (const QString &text : texts)
        if (!isBlank(text))
            kept << stripSpace(text);
    return kept.isEmpty() ? QStringLiteral("Manuscript") : kept.join(QStringLiteral(" \u2014 "));
}

} // namespace

// Begins a paragraph, taking over the cursor's block where the converter's rule allows it. Without
// the reuse a new document, which already has one empty block, would open with an empty paragraph.
// buildBook tests the same rule to work out a chapter's first block, so the two must stay in step.
void PdfExporter::Builder::startBlock(const QTextBlockFormat &blockFormat, const QTextCharFormat &charFormat) {
    if (PdfMarkupConverter::canReuseBlock(m_cursor)) {
        m_cursor.setBlockFormat(blockFormat);
        m_cursor.setBlockCharFormat(charFormat);
        m_cursor.setCharFormat(charFormat);
    } else {
        m_cursor.insertBlock(blockFormat, charFormat);
    }
}

void PdfExporter::Builder::insertHeading(const QString &text, int level, bool pageBreak,
                                         std::optional<Qt::Alignment> alignment) {
    // Nothing is written for an empty text, and a requested page break is dropped with it. Callers
    // that clear their pending break after a heading therefore check first that the heading is not
    // blank.
    if (text.isEmpty())
        return;
    QTextBlockFormat block;
    block.setTopMargin(0);
    block.setBottomMargin(0);
    block.setPageBreakPolicy(pageBreak ? QTextFormat::PageBreak_AlwaysBefore : QTextFormat::PageBreak_Auto);
    if (alignment)
        block.setAlignment(*alignment);
    QTextCharFormat chars;
    chars.setFontFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Times"), QStringLiteral("serif")});
    chars.setFontWeight(QFont::Bold);
    // Point sizes for levels 1 to 4; a level outside that range gets 12 as well.
    static const int sizes[] = {20, 16, 14, 12};
    chars.setFontPointSize(level >= 1 && level <= 4 ? sizes[level - 1] : 12);
    startBlock(block, chars);
    m_cursor.insertText(text, chars);
}

// leftMargin is given in unscaled pixels and multiplied here, so callers pass the same number at
// every scale: 18 at a scale of 2 becomes 36.
void PdfExporter::Builder::appendPlainParagraph(const QString &text, double leftMargin) {
    QTextBlockFormat block;
    block.setTopMargin(0);
    block.setBottomMargin(4 * m_options.scale);
    block.setLeftMargin(leftMargin * m_options.scale);
    block.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
    const QTextCharFormat chars;
    startBlock(block, chars);
    m_cursor.insertText(text, chars);
}

void PdfExporter::Builder::appendHtml(const QString &html, bool includeAuthorNotes, bool pageBreak,
                                      const QHash<QString, InlineImageMatch> &images) {
    PdfMarkupConverter::Options options;
    options.includeAuthorNotes = includeAuthorNotes;
    options.scale = m_options.scale;
    // The break goes to the converter as a request for the first block it writes, so markup that
    // yields no block leaves the page as it was.
    options.pageBreakBeforeFirst = pageBreak;
    options.inlineImages = images;
    PdfMarkupConverter converter(m_cursor, std::move(options));
    converter.convert(html);
}

// Prepares a node's stored content, swaps its inline images for placeholder tags and writes the
// result. Content that yields no fragment writes nothing, which writeLeaf then reports to its
// caller.
void PdfExporter::Builder::appendContentFragment(const QString &content, bool includeAuthorNotes, bool pageBreak) {
    FragmentRules rules;
    rules.plainText = FragmentRules::PlainText::NoAngleBrackets;
    rules.promoteHeadings = false;
    const std::optional<PreparedFragment> fragment = m_run.prepareFragment(content, rules);
    if (!fragment)
        return;
    // Filled by the callback while the markup is rewritten, so the replacement has to finish
    // before appendHtml receives the map. The tag carries only the placement id; the converter
    // gets the image itself from this map under that id.
    QHash<QString, InlineImageMatch> images;
    const QString html = m_run.replaceInlineImages(fragment->html, [&images](const InlineImageMatch &match) {
        // An image that could not be resolved disappears from the text instead of leaving an empty
        // tag.
        if (match.unresolved())
            return QString();
        images.insert(match.placementUuid, match);
        // Both values stand inside quoted attributes, so they are escaped; a quotation mark in the
        // alt text would otherwise end the attribute early.
        return QStringLiteral("<img lk-img-uuid=\"") + htmlEscape(match.placementUuid) + QStringLiteral("\" alt=\"") +
               htmlEscape(match.altText()) + QStringLiteral("\" />");
    });
    appendHtml(html, includeAuthorNotes, pageBreak, images);
}

void PdfExporter::Builder::appendContentsPreview(bool pageBreak) {
    // The heading carries the page break, so the entries below it need none of their own.
    insertHeading(QStringLiteral("Contents"), 3, pageBreak);
    const bool withSpecial = m_run.boolSetting(QStringLiteral("include_special_in_contents"), true);
    for (const ExportNode &chapter : m_run.chapters()) {
        // The contents page does not list itself, whatever the setting for special chapters says.
        if (chapter.specialType == QLatin1String("contents"))
            continue;
        if (!withSpecial && !chapter.specialType.isEmpty())
            continue;
        const QString title = stripSpace(chapter.title);
        appendPlainParagraph(title.isEmpty() ? QStringLiteral("Untitled Chapter") : title);
        if (!m_run.settings().showSceneTitles)
            continue;
        for (const ExportNode &scene : m_run.scenesOf(chapter.id)) {
            const QString sceneTitle = stripSpace(scene.title);
            appendPlainParagraph(QStringLiteral("- ") + (sceneTitle.isEmpty() ? QStringLiteral("Untitled Scene") : sceneTitle),
                                 18);
        }
    }
}

void PdfExporter::Builder::appendIndexPreview(bool pageBreak) {
    insertHeading(QStringLiteral("Index"), 3, pageBreak);
    const QList<QList<QVariant>> rows =
        m_run.dbHandler()
            .execute(QStringLiteral("SELECT term FROM index_terms WHERE manuscript_id = ? ORDER BY term COLLATE NOCASE"),
                     {m_run.manuscriptId()})
            .rows();
    bool any = false;
    for (const QList<QVariant> &row : rows) {
        const QString term = stripSpace(row.value(0).toString());
        if (term.isEmpty())
            continue;
        appendPlainParagraph(term);
        any = true;
    }
    // Terms that are blank after trimming do not count, so a table holding only such rows also
    // gets this line.
    if (!any)
        appendPlainParagraph(QStringLiteral("No index terms found."));
}

// Writes the reference list on a new page and returns whether it did. Both early returns come
// before the heading, so false means that the document is unchanged and no heading stands over an
// empty list.
bool PdfExporter::Builder::appendBibliography() {
    CitationProcessor *citations = m_run.citations();
    if (!citations)
        return false;
    const QStringList entries = citations->referenceEntries(QStringLiteral("html"));
    if (entries.isEmpty())
        return false;
    insertHeading(citations->heading(), 2, true);
    QString html;
    // A numbered entry hangs, its number set apart from the text by a gap.
    for (const QString &entry : entries)
        html += ReferenceEntryLayout::paragraphs(entry, QStringLiteral("\u2002"),
                                                 QStringLiteral("margin-left:32px;text-indent:-32px"),
                                                 QStringLiteral("margin-left:32px"));
    appendHtml(html, true, false, {});
    return true;
}

// Puts a numbered mark at the cursor for each annotation of a node and stores the text for
// appendReviewNotes. It has to run straight after the node's content is written, because the marks
// go wherever the cursor stands.
void PdfExporter::Builder::emitNodeAnnotations(const QString &nodeType, const QString &nodeId, const QString &label) {
    if (!m_options.reviewAnnotations)
        return;
    // Row order settles ties between equal creation times, which keeps the numbering the same from
    // one build to the next.
    const QList<QList<QVariant>> rows =
        m_run.dbHandler()
            .execute(QStringLiteral("SELECT author, body FROM annotations WHERE node_type = ? AND node_id = ? "
                                    "ORDER BY created_at ASC, rowid ASC"),
                     {nodeType, nodeId})
            .rows();
    for (const QList<QVariant> &row : rows) {
        const int number = ++m_reviewCounter;
        QTextCharFormat superscript;
        superscript.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        m_cursor.insertText(QStringLiteral(" [%1]").arg(number), superscript);
        // Text inserted later without a format of its own would otherwise continue in superscript.
        m_cursor.setCharFormat(QTextCharFormat());
        m_reviewNotes.append(ReviewNote{number, label, row.value(0).toString(), row.value(1).toString()});
    }
}

void PdfExporter::Builder::appendReviewNotes() {
    insertHeading(QStringLiteral("Editorial Notes"), 2, true);
    for (const ReviewNote &note : m_reviewNotes) {
        // A finished line reads "[3] Arrival — Dock (author): body"; the brackets are left out
        // when no author is stored.
        QString line = QStringLiteral("[%1] ").arg(note.number) + note.label;
        if (!note.author.isEmpty())
            line += QStringLiteral(" (") + note.author + QLatin1Char(')');
        appendPlainParagraph(line + QStringLiteral(": ") + note.body);
    }
}

// The result lets the caller keep its page break pending: after a blank leaf it stays set and goes
// to the next output.
bool PdfExporter::Builder::writeLeaf(const ExportNode &leaf, bool pageBreak) {
    const WriteMark mark = WriteMark::of(m_cursor);
    appendContentFragment(leaf.content, m_run.settings().includeAuthorNotes, pageBreak);
    return mark.movedIn(m_cursor);
}

// Walks the chapters in order and writes each one's heading, content and note marks, then the
// reference list if no chapter held it, then the editorial notes. The notes come last because
// their list is complete only once every leaf has been visited.
void PdfExporter::Builder::buildBook() {
    const QList<ExportNode> chapters = m_run.chapters(m_options.chapterIds);
    const QString coverNote = stripSpace(m_options.coverNote);
    if (!coverNote.isEmpty()) {
        // Each line becomes a paragraph of its own and blank lines are dropped, so
        // "Hello\n\nWorld" gives two paragraphs.
        for (const QString &line : coverNote.split(QLatin1Char('\n')))
            if (!isBlank(line))
                appendPlainParagraph(stripSpace(line));
    }
    const bool hasTitlePage = std::any_of(chapters.begin(), chapters.end(), [](const ExportNode &chapter) {
        return chapter.specialType == QLatin1String("title") || chapter.specialType == QLatin1String("front_cover");
    });
    // The generated title is for books that open with nothing of the kind: a title or front cover
    // chapter, or a cover note, takes its place. The first chapter then follows the title on the
    // same page, while after a cover note it starts a new one.
    if (!hasTitlePage && coverNote.isEmpty()) {
        const QString title = m_run.manuscriptTitle(UNTITLED_MANUSCRIPT);
        insertHeading(title.isEmpty() ? UNTITLED_MANUSCRIPT : title, 1, false, Qt::AlignHCenter);
    }

    const SharedExportSettings &settings = m_run.settings();
    for (int i = 0; i < chapters.size(); ++i) {
        m_run.chapterProgress(i, chapters.size());
        const ExportNode &chapter = chapters[i];
        const QString &special = chapter.specialType;
        const QString heading = chapter.title.isEmpty() ? QString() : m_run.resolve(chapter.title);
        // The page break waits for the chapter's first output, so a blank
        // leaf or an empty reference list does not swallow it.
        bool newPage = i > 0 || !coverNote.isEmpty();
        // Recorded before it is known whether the chapter writes anything. A chapter without
        // output owns no page, so its entry is then never looked up for painting.
        if (const auto background = m_run.resolvedBackground(QStringLiteral("chapter"), chapter.id))
            m_build.backgrounds.insert(chapter.id, *background);

        // These three values describe the document before the chapter's first write and cannot be
        // recovered afterwards; they have to be taken ahead of every step below.
        const bool startReusable = PdfMarkupConverter::canReuseBlock(m_cursor);
        const WriteMark start = WriteMark::of(m_cursor);
        const int startBlockNumber = m_cursor.block().blockNumber();

        // These chapters produce their own text, so empty stored content does not make them empty
        // pages.
        const bool generated = special == QLatin1String("contents") || special == QLatin1String("index") ||
                               special == QLatin1String("bibliography");
        if (!generated && m_run.scenesOf(chapter.id).isEmpty() && isBlank(chapter.content)) {
            // An otherwise empty chapter (a cover with only a background)
            // still gets a page of its own.
            QTextBlockFormat block;
            if (newPage)
                block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            startBlock(block, QTextCharFormat());
            // The space is what makes the chapter count as written. In a reused block the format
            // alone would move neither position nor block count, the chapter would get no first
            // block, and its background would not be painted.
            m_cursor.insertText(QStringLiteral(" "), QTextCharFormat());
            newPage = false;
        }
        // Covers and title pages show only their own content, and appendBibliography writes a
        // heading itself.
        if (settings.showChapterTitles && !isBlank(heading) && special != QLatin1String("title") &&
            special != QLatin1String("back_cover") && special != QLatin1String("front_cover") &&
            special != QLatin1String("bibliography")) {
            insertHeading(heading, 2, newPage);
            newPage = false;
        }

        if (special == QLatin1String("contents")) {
            appendContentsPreview(newPage);
        } else if (special == QLatin1String("index")) {
            appendIndexPreview(newPage);
        } else if (special == QLatin1String("bibliography")) {
            // This takes no pending break because the list always asks for a new page. If it comes
            // back empty, the flag stays false and the attempt is repeated after the last chapter.
            if (appendBibliography())
                m_bibliographyWritten = true;
        } else {
            const QList<ExportNode> scenes = m_run.scenesOf(chapter.id);
            // Text is taken from the lowest level present: a chapter's own content only when it
            // has no scenes, a scene's only when it has no sections.
            if (scenes.isEmpty()) {
                if (writeLeaf(chapter, newPage))
                    newPage = false;
                emitNodeAnnotations(QStringLiteral("chapter"), chapter.id,
                                    isBlank(heading) ? QStringLiteral("Chapter") : heading);
            }
            for (const ExportNode &scene : scenes) {
                const QString sceneHeading = scene.title.isEmpty() ? QString() : m_run.resolve(scene.title);
                if (settings.showSceneTitles && !isBlank(sceneHeading)) {
                    insertHeading(sceneHeading, 3, newPage);
                    newPage = false;
                }
                const QList<ExportNode> sections = m_run.sectionsOf(scene.id);
                if (sections.isEmpty()) {
                    if (writeLeaf(scene, newPage))
                        newPage = false;
                    emitNodeAnnotations(QStringLiteral("scene"), scene.id, reviewLabel({heading, sceneHeading}));
                    continue;
                }
                for (const ExportNode &section : sections) {
                    const QString sectionTitle = section.title.isEmpty() ? QString() : m_run.resolve(section.title);
                    if (settings.showSectionTitles && !isBlank(sectionTitle)) {
                        insertHeading(sectionTitle, 4, newPage);
                        newPage = false;
                    }
                    if (writeLeaf(section, newPage))
                        newPage = false;
                    emitNodeAnnotations(QStringLiteral("section"), section.id,
                                        reviewLabel({heading, sceneHeading, sectionTitle}));
                }
            }
        }

        // Stays at -1 for a chapter that wrote nothing, which pageOwners passes over. Otherwise,
        // if the cursor stood in block 7 with text in it, the chapter starts at block 8; if block
        // 7 was empty and reusable, it starts at 7.
        PdfBuild::ChapterStart record{chapter.id, -1};
        if (start.movedIn(m_cursor)) {
            // The first output either took over the empty block the cursor
            // stood in or opened the block after it.
            record.firstBlock = startReusable ? startBlockNumber : startBlockNumber + 1;
        }
        m_build.chapters.append(record);
    }
    if (!m_bibliographyWritten)
        appendBibliography();
    if (m_options.reviewAnnotations && !m_reviewNotes.isEmpty())
        appendReviewNotes();
}

PdfExporter::PdfExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                         ImageService *imageService)
    : m_sources{dbHandler, settingsService, manuscriptId, imageService} {}

PdfBuild PdfExporter::buildDocument(const PdfBuildOptions &options) {
    PdfBuild build;
    build.document = std::make_unique<QTextDocument>();
    // The document is written once and never edited by hand, so no undo history is kept for the
    // many insertions.
    build.document->setUndoRedoEnabled(false);
    ExportRun run(m_sources);
    run.enableCitations();
    const QString stored = stripSpace(run.rawManuscriptTitle());
    build.title = stored.isEmpty() ? UNTITLED_MANUSCRIPT : stored;
    const QColor colour = QColor::fromString(run.textSetting(QStringLiteral("default_text_color")).trimmed());
    // A missing or unreadable colour leaves the default of PdfBuild in place.
    if (colour.isValid())
        build.textColour = colour;
    Builder builder(run, options, build);
    builder.buildBook();
    // Collected after buildBook, when all the content has passed through the run.
    build.warnings = run.finishWarnings();
    return build;
}

PdfBuild PdfExporter::buildPreviewDocument(double scale, const std::optional<QSet<QString>> &chapterIds,
                                           bool reviewAnnotations) {
    PdfBuildOptions options;
    options.scale = scale;
    options.chapterIds = chapterIds;
    options.reviewAnnotations = reviewAnnotations;
    PdfBuild build = buildDocument(options);
    build.backgrounds.clear();
    return build;
}

// Case and surrounding spaces do not matter, so " US Letter " is recognised. Both spellings of
// 6x9, with the letter x or the multiplication sign, and the two trade names give the same size.
std::optional<QPageSize> PdfExporter::pageSizeFor(const QString &setting) {
    const QString value = setting.trimmed().toLower();
    if (value == QLatin1String("letter") || value == QLatin1String("us letter"))
        return QPageSize(QPageSize::Letter);
    if (value == QLatin1String("a4"))
        return QPageSize(QPageSize::A4);
    if (value == QLatin1String("6x9") || value == QStringLiteral("6\u00d79") || value == QLatin1String("trade") ||
        value == QLatin1String("paperback"))
        return QPageSize(QSizeF(6.0, 9.0), QPageSize::Inch, QStringLiteral("6x9"), QPageSize::ExactMatch);
    return std::nullopt;
}

double PdfExporter::screenLogicalDpi() {
    // QScreen needs a GUI application; under a plain QCoreApplication, or with no application
    // object, the cast gives null and the fallback applies.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const double dpi = screen->logicalDotsPerInch();
            if (dpi > 0)
                return dpi;
        }
    }
    return 96.0;
}

// Needs a document already laid out at this page height, since it divides block positions by it. A
// chapter owns the pages from its first block up to the page before the next chapter's start, and
// the last one runs to the end. Pages ahead of the first chapter, such as a cover note's, stay
// empty.
QStringList PdfExporter::pageOwners(const PdfBuild &build, double pageHeight) {
    QTextDocument *document = build.document.get();
    const int pageCount = std::max(1, document->pageCount());
    QStringList owners(pageCount);
    if (pageHeight <= 0)
        return owners;
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    struct Start {
        QString chapterId;
        int page;
    };
    QList<Start> starts;
    for (const PdfBuild::ChapterStart &chapter : build.chapters) {
        if (chapter.firstBlock < 0)
            continue;
        const QTextBlock block = document->findBlockByNumber(chapter.firstBlock);
        // With pages 10800 units high, a block whose top is at 21600 lies on page 2, counted from
        // 0. The clamp below keeps the result a valid index into owners.
        const int page = block.isValid() ? int(layout->blockBoundingRect(block).top() / pageHeight) : 0;
        starts.append(Start{chapter.chapterId, std::clamp(page, 0, pageCount - 1)});
    }
    for (int i = 0; i < starts.size(); ++i) {
        // When two chapters start on one page the later one gets it. Starts at 0, 0 and 3 in five
        // pages give the first chapter nothing, the second pages 0 to 2 and the third 3 to 4.
        const int last = i + 1 < starts.size() ? starts[i + 1].page - 1 : pageCount - 1;
        for (int page = starts[i].page; page <= last; ++page)
            owners[page] = starts[i].chapterId;
    }
    return owners;
}

void PdfExporter::paintPageBackground(QPainter &painter, const QRect &pageRect, const QImage &image,
                                      const BackgroundImageMatch &background, double scale) {
    if (image.isNull())
        return;
    painter.save();
    painter.setOpacity(background.opacity());
    painter.setClipRect(pageRect);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = pageRect.width();
    const int h = pageRect.height();
    const QString fit = background.fit();
    // The picture is drawn into its target rectangle at its own resolution;
    // the PDF scales it, so no page-sized bitmap is ever made.
    if (fit == QLatin1String("contain") || fit == QLatin1String("cover")) {
        // For a 300 by 300 picture on a 600 by 900 page, "contain" gives 600 by 600 placed 150
        // down, while "cover" gives 900 by 900 placed at -150 from the left, with the overhang cut
        // off by the clip.
        const QSize scaled = image.size().scaled(w, h, fit == QLatin1String("contain") ? Qt::KeepAspectRatio
                                                                                        : Qt::KeepAspectRatioByExpanding);
        const QRect target(pageRect.left() + (w - scaled.width()) / 2, pageRect.top() + (h - scaled.height()) / 2,
                           scaled.width(), scaled.height());
        painter.drawImage(target, image);
    } else if (fit == QLatin1String("stretch")) {
        painter.drawImage(pageRect, image);
    } else {
        // A tile prints at the size the picture has on screen.
        const int tileW = std::max(1, int(std::lround(image.width() * scale)));
        // At least one unit, as a step of 0 would keep the loops below from ending. Any fit value
        // not named above is tiled.
        const int tileH = std::max(1, int(std::lround(image.height() * scale)));
        for (int y = pageRect.top(); y < pageRect.top() + h; y += tileH)
            for (int x = pageRect.left(); x < pageRect.left() + w; x += tileW)
                painter.drawImage(QRect(x, y, tileW, tileH), image);
    }
    painter.restore();
}

// Lays out and paints the build. The paint device and page size must be set before the pages are
// counted and assigned, because both results depend on the layout.
void PdfExporter::renderPages(PdfBuild &build, QPagedPaintDevice &device, const QSize &pageSize) {
    QTextDocument *document = build.document.get();
    document->setUseDesignMetrics(true);
    document->documentLayout()->setPaintDevice(&device);
    document->setPageSize(QSizeF(pageSize));
    const double h = pageSize.height();
    const int pageCount = std::max(1, document->pageCount());
    const QStringList owners = pageOwners(build, h);
    // Screen pixels to device units: at 1200 dpi this is 12.5, so a tile 100 pixels wide prints
    // 1250 units wide.
    const double scale = device.logicalDpiX() / 96.0;

    // Each chapter's picture is decoded once, on its first page. Data that cannot be decoded is
    // kept as a null image, which paintPageBackground ignores.
    QHash<QString, QImage> decoded;
    QPainter painter;
    if (!painter.begin(&device))
        throw FileSystemError(QStringLiteral("The PDF file could not be started."));
    const QRect pageRect(0, 0, pageSize.width(), pageSize.height());
    for (int page = 0; page < pageCount; ++page) {
        const QString &owner = owners.value(page);
        const auto background = build.backgrounds.constFind(owner);
        if (!owner.isEmpty() && background != build.backgrounds.constEnd()) {
            auto image = decoded.find(owner);
            if (image == decoded.end())
                image = decoded.insert(owner, QImage::fromData(background->imageBytes()));
            paintPageBackground(painter, pageRect, *image, *background, scale);
        }
        painter.save();
        // The layout is one continuous column, so page 2 at a height of 10800 is shifted up by
        // 21600 and clipped to its own slice. The background was drawn before this, in plain page
        // coordinates.
        painter.translate(0, -page * h);
        const QRectF slice(0, page * h, pageSize.width(), h);
        painter.setClipRect(slice);
        // drawContents would paint unstyled text in the application's
        // palette, which follows the screen theme (light grey on dark).
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = slice;
        context.palette.setColor(QPalette::Text, build.textColour);
        context.palette.setColor(QPalette::Link, QColor(Qt::blue));
        context.palette.setColor(QPalette::LinkVisited, QColor(Qt::darkMagenta));
        document->documentLayout()->draw(&painter, context);
        painter.restore();
        // Asked for only between pages, since one after the last would add a blank page.
        if (page + 1 < pageCount)
            device.newPage();
    }
    // Ending the painter completes the PDF, and exportTo commits the file only after that.
    painter.end();
}

QStringList PdfExporter::exportTo(const QString &outputPath, const PdfExportOptions &options) {
    ExportRun settingsRun(m_sources);
    const std::optional<QPageSize> pageSize =
        pageSizeFor(settingsRun.textSetting(QStringLiteral("pdf_page_size"), QString()));
    bool marginRead = false;
    double margin = settingsRun.textSetting(QStringLiteral("page_margin_mm"), QStringLiteral("5")).trimmed().toDouble(&marginRead);
    // Text that is not a number, "nan", infinity and negative values fall back to 5 mm; 0 is
    // accepted.
    if (!marginRead || !std::isfinite(margin) || margin < 0)
        margin = 5;

    // Data goes to a temporary file until commit, so an exception from building or painting leaves
    // an existing PDF untouched.
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("The PDF file %1 could not be written: %2").arg(outputPath, file.errorString()));
    QPdfWriter writer(&file);
    // Set before the paint area is measured in pixels and before layout, as both use this
    // resolution.
    writer.setResolution(1200);
    if (pageSize)
        writer.setPageSize(*pageSize);
    writer.setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Millimeter);
    const VersionInfo version = getVersionInfo();
    writer.setCreator(version.displayName + QStringLiteral(" v") + version.version);

    PdfBuildOptions buildOptions;
    // Margins stay in the markup's screen pixels: the document is laid out on
    // the writer, whose layout already maps them to its own resolution.
    buildOptions.scale = 1.0;
    buildOptions.chapterIds = options.chapterIds;
    buildOptions.coverNote = options.coverNote;
    buildOptions.reviewAnnotations = options.reviewAnnotations;
    // Declared after the writer and so destroyed before it; the document's layout holds the writer
    // as its paint device.
    PdfBuild build = buildDocument(buildOptions);
    writer.setTitle(build.title.isEmpty() ? QStringLiteral("Larkspan Manuscript") : build.title);

    // The area inside the margins in device pixels: a 6x9 page with no margins gives 7200 by
    // 10800. Only the size is passed on, because the painter's origin already lies at the corner
    // of that area.
    const QRect paintRect = writer.pageLayout().paintRectPixels(writer.logicalDpiX());
    renderPages(build, writer, paintRect.size());
    if (!file.commit())
        throw FileSystemError(QStringLiteral("The PDF file %1 could not be written: %2").arg(outputPath, file.errorString()));
    return build.warnings;
}

} // namespace larkspan

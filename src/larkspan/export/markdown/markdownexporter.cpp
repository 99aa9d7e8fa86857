/*
 * Builds the whole Markdown text in memory and writes it, with its pictures, once the manuscript
 * has been walked. exportTo() sets up the run, adds the front matter and goes through the
 * chapters, while MarkdownBook turns chapters, scenes and sections into lines, passing their prose
 * through the run's preparation and then the converter. Plain and round-trip export share this
 * walk: the block source is null in a plain export, so the calls that add fenced blocks do nothing
 * there. Pictures are gathered on a shelf as the prose is converted, so the shelf is complete only
 * after the last chapter.
 */
#include "export/markdown/markdownexporter.h"

#include "services/citations/citationprocessor.h"
#include "export/epub/blockextractor.h"
#include "export/epub/pictureshelf.h"
#include "export/exportrun.h"
#include "export/markdown/markdownconverter.h"
#include "export/markdown/markdowntext.h"
#include "export/roundtripblocksource.h"
#include "export/roundtripexporter.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// Takes an integer, a whole floating-point number or a string holding an integer, and null counts
// as 1. So " 2 " reads as 2, while 1.5, true and "two" throw InvalidValue.
int headingLevel(const ExportRun &run) {
    const OrderedJson value = run.setting(QStringLiteral("markdown_chapter_heading_level"), OrderedJson(1));
    qint64 level = 1;
    if (value.is_number_integer()) {
        level = value.get<qint64>();
    } else if (value.is_number() && value.get<double>() == double(qint64(value.get<double>()))) {
        level = qint64(value.get<double>());
    } else if (value.is_string()) {
        bool ok = false;
        level = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok)
            throw InvalidValue(QStringLiteral("The Markdown chapter heading level must be 1 or 2."));
    } else if (!value.is_null()) {
        throw InvalidValue(QStringLiteral("The Markdown chapter heading level must be 1 or 2."));
    }
    // Whole numbers out of range are clamped, not rejected: 0 becomes 1 and 5 becomes 2.
    return int(std::clamp<qint64>(level, 1, 2));
}

// The fence is longer than any run of backticks in the text.
QStringList fencedBlock(const QString &text) {
    // Callers can append the result unconditionally, as a node without block text adds no empty
    // fence.
    if (text.isEmpty())
        return {};
    static const QRegularExpression ticks(QStringLiteral("`+"));
    qsizetype longest = 0;
    for (QRegularExpressionMatchIterator it = ticks.globalMatch(text); it.hasNext();)
        longest = std::max(longest, it.next().capturedLength());
    // A fence needs at least three backticks. A longest run of one in the text gives 3, a run of
    // three gives 4.
    const QString fence(std::max<qsizetype>(3, longest + 1), QLatin1Char('`'));
    return {QString(), fence + QStringLiteral("larkspan"), text, fence, QString()};
}

// Collects the output as entries that exportTo() joins with newlines, so an empty entry makes a
// blank line. It holds the run by reference and the block source by plain pointer, and both must
// outlive it.
class MarkdownBook {
public:
    MarkdownBook(ExportRun &run, const QString &folderName, RoundTripBlockSource *blocks, bool roundTrip)
        : m_run(run), m_shelf(run, folderName + QLatin1Char('/')), m_blocks(blocks), m_roundTrip(roundTrip) {}

    QStringList lines;

    void fragment(const QString &content) {
        FragmentRules rules{true, FragmentRules::PlainText::NoLessThan, true, false};
        // A round-trip archive keeps merge and image tokens as written, as
        // it keeps citation tokens.
        rules.mergeTokens = !m_roundTrip;
        const std::optional<PreparedFragment> fragment = m_run.prepareFragment(content, rules);
        if (!fragment)
            return;
        // The pictures have to be on the shelf before the conversion below, because the converter
        // drops images whose source the shelf does not list. imageElement() puts them there during
        // this replacement, which a round-trip export leaves out.
        const QString html = m_roundTrip ? fragment->html
                                         : m_run.replaceInlineImages(fragment->html, [this](const InlineImageMatch &match) {
                                               return imageElement(match);
                                           });
        for (const QString &block :
             MarkdownConverter::convert(html, m_run.settings().includeAuthorNotes, &m_shelf.sources()))
            lines << block << QString();
    }

    // If resolving leaves the title blank, the title as stored is used, so the heading keeps its
    // text. simplified() also folds line breaks, which would otherwise cut the heading short.
    void heading(const QString &prefix, const QString &title) {
        QString text = m_roundTrip ? title : m_run.resolve(title);
        if (isBlank(text))
            text = title;
        lines << prefix + QLatin1Char(' ') + markdowntext::escape(text.simplified()) << QString();
    }

    // A round-trip archive marks an untitled node with a bare heading, so
    // the importer gives it a node of its own instead of joining its prose
    // and its block to the node before it.
    void untitledHeading(const QString &prefix) {
        if (m_roundTrip)
            lines << prefix << QString();
    }

    // Only the name of the background is noted. Its picture is not put on the shelf.
    void backgroundNote(const QString &nodeType, const QString &nodeId) {
        const std::optional<BackgroundImageMatch> background = m_run.resolvedBackground(nodeType, nodeId);
        if (!background)
            return;
        QString name = background->imageName();
        if (name.isEmpty())
            name = QStringLiteral("attached image");
        lines << QStringLiteral("<!-- background image: %1 -->").arg(markdowntext::commentText(name)) << QString();
    }

    void nodeBlock(const QString &nodeType, const QString &nodeId) {
        if (m_blocks)
            lines += fencedBlock(m_blocks->nodeBlock(nodeType, nodeId));
    }

    // Right after a node's heading, so the importer knows it opens a node.
    void headingMark(const QString &nodeType, const QString &nodeId) {
        if (m_blocks)
            lines += fencedBlock(m_blocks->headingMark(nodeType, nodeId));
    }

    // A node's own content is written only when it has no children: a chapter with scenes leaves
    // out chapter.content, and a scene with sections leaves out scene.content. The block of a node
    // without children follows its prose, while that of a parent has to come before its first
    // child, or it would land behind another node's text.
    void chapter(const ExportNode &chapter, const QString &scenePrefix, const QString &sectionPrefix) {
        const QList<ExportNode> scenes = m_run.scenesOf(chapter.id);
        if (scenes.isEmpty()) {
            fragment(chapter.content);
            nodeBlock(QStringLiteral("chapter"), chapter.id);
            return;
        }
        nodeBlock(QStringLiteral("chapter"), chapter.id);
        for (const ExportNode &scene : scenes) {
            if (m_run.wantsSceneHeading(scene)) {
                heading(scenePrefix, scene.title);
                headingMark(QStringLiteral("scene"), scene.id);
            } else if (isBlank(scene.title)) {
                // Both calls add nothing in a plain export, so an untitled scene there follows on
                // without a heading. A titled scene whose heading is not wanted gets neither
                // branch.
                untitledHeading(scenePrefix);
                headingMark(QStringLiteral("scene"), scene.id);
            }
            backgroundNote(QStringLiteral("scene"), scene.id);
            const QList<ExportNode> sections = m_run.sectionsOf(scene.id);
            if (sections.isEmpty()) {
                fragment(scene.content);
                nodeBlock(QStringLiteral("scene"), scene.id);
                continue;
            }
            nodeBlock(QStringLiteral("scene"), scene.id);
            for (const ExportNode &section : sections) {
                if (m_run.wantsSectionHeading(section)) {
                    heading(sectionPrefix, section.title);
                    headingMark(QStringLiteral("section"), section.id);
                } else if (isBlank(section.title)) {
                    untitledHeading(sectionPrefix);
                    headingMark(QStringLiteral("section"), section.id);
                }
                backgroundNote(QStringLiteral("section"), section.id);
                fragment(section.content);
                nodeBlock(QStringLiteral("section"), section.id);
            }
        }
    }

    // Returns whether a list was written. It is false without a citation processor or without
    // entries, so the caller can still try at the end of the book. Entries are requested as
    // Markdown and therefore added without escaping.
    bool bibliography(const QString &prefix) {
        CitationProcessor *citations = m_run.citations();
        if (!citations)
            return false;
        const QStringList entries = citations->referenceEntries(QStringLiteral("markdown"));
        if (entries.isEmpty())
            return false;
        if (!lines.isEmpty() && !lines.last().isEmpty())
            lines << QString();
        lines << prefix + QLatin1Char(' ') + markdowntext::escape(citations->heading()) << QString();
        for (const QString &entry : entries)
            lines << entry << QString();
        return true;
    }

    const PictureShelf &shelf() const { return m_shelf; }

private:
    // The element lives only until the converter reads it, finds the marker attribute and turns it
    // into an image link. An unresolved match yields an empty string and puts nothing on the
    // shelf.
    QString imageElement(const InlineImageMatch &match) {
        if (match.unresolved())
            return {};
        const QString source = m_shelf.add(match.image->id, match.imageBytes(), match.mimeType(), match.fileExtension());
        // All four values go in through one arg() call, so a "%1" inside a label is not taken for
        // a placeholder.
        QString element = QStringLiteral("<img %1=\"%2\" src=\"%3\" alt=\"%4\"")
                              .arg(BlockExtractor::IMAGE_MARKER, htmlEscape(match.placementUuid), htmlEscape(source),
                                   htmlEscape(match.displayLabel()));
        if (!match.caption().isEmpty())
            element += QStringLiteral(" title=\"%1\"").arg(htmlEscape(match.caption()));
        return element + QLatin1Char('>');
    }

    ExportRun &m_run;
    PictureShelf m_shelf;
    RoundTripBlockSource *m_blocks;
    bool m_roundTrip;
};

} // namespace

MarkdownExporter::MarkdownExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                                   ImageService *imageService)
    : m_db(dbHandler), m_settings(settingsService), m_manuscriptId(manuscriptId), m_images(imageService) {}

QStringList MarkdownExporter::exportTo(const QString &outputPath, const MarkdownExportOptions &options) {
    const QFileInfo output(outputPath);
    // Only the last suffix is dropped: "my.novel.md" gives "my.novel-images".
    const QString folderName = output.completeBaseName() + QStringLiteral("-images");
    const QString folderPath = output.dir().filePath(folderName);
    const bool roundTrip = options.roundTripMetadata;

    ExportRun run(ExportSources{m_db, m_settings, m_manuscriptId, m_images});
    RoundTripBlockSource *blocks = roundTrip ? options.roundTripBlocks : nullptr;
    // Without a block source of its own, a round-trip run reads the blocks
    // from the manuscript it exports.
    std::unique_ptr<RoundTripExporter> ownBlocks;
    if (roundTrip && !blocks) {
        // Owned at function scope because `blocks` and the book keep using the plain pointer until
        // the text is complete.
        ownBlocks = std::make_unique<RoundTripExporter>(m_db, m_manuscriptId);
        blocks = ownBlocks.get();
    }
    if (roundTrip) {
        run.showAllTitles();
        if (blocks)
            run.addWarnings(blocks->warnings());
    } else {
        run.enableCitations();
    }
    // The setting is read only for a plain export, and a bad value throws here, before anything is
    // written. Level 2 gives ## for chapters, ### for scenes and #### for sections.
    const int level = roundTrip ? 1 : headingLevel(run);
    const QString chapterPrefix(level, QLatin1Char('#'));
    const QString scenePrefix(level + 1, QLatin1Char('#'));
    const QString sectionPrefix(level + 2, QLatin1Char('#'));
    MarkdownBook book(run, folderName, blocks, roundTrip);

    if (run.boolSetting(QStringLiteral("markdown_include_front_matter"), true)) {
        QString title = run.rawManuscriptTitle();
        if (title.isEmpty())
            title = QStringLiteral("Untitled");
        const QString author = run.textSetting(QStringLiteral("author"));
        // Quoting keeps a colon or hash in the title from being read as YAML syntax.
        book.lines << QStringLiteral("---") << QStringLiteral("title: ") + markdowntext::yamlQuoted(title);
        if (!isBlank(author))
            book.lines << QStringLiteral("author: ") + markdowntext::yamlQuoted(author);
        book.lines << QStringLiteral("date: ") + QDate::currentDate().toString(Qt::ISODate) << QStringLiteral("---")
                   << QString();
    }

    bool first = true;
    bool referencesWritten = false;
    const QList<ExportNode> chapters = run.chapters();
    qsizetype done = 0;
    for (const ExportNode &chapter : chapters) {
        run.chapterProgress(done++, chapters.size());
        const QString &special = chapter.specialType;
        // These chapters are passed over before `first` changes, so they leave no blank line
        // behind, but they still count towards progress.
        if (special == QLatin1String("contents") || special == QLatin1String("index"))
            continue;
        if (!first)
            book.lines << QString();
        first = false;
        if (special == QLatin1String("bibliography")) {
            // The call stands on the left of || so that it runs for each bibliography chapter. The
            // other way round, it would be skipped once a list had been written.
            referencesWritten = book.bibliography(chapterPrefix) || referencesWritten;
            continue;
        }
        // Title pages and covers are pictures and lines of their own, never a heading.
        const bool headed = special != QLatin1String("title") && special != QLatin1String("back_cover") &&
                            special != QLatin1String("front_cover");
        if (run.settings().showChapterTitles && !isBlank(chapter.title) && headed) {
            book.heading(chapterPrefix, chapter.title);
            book.headingMark(QStringLiteral("chapter"), chapter.id);
        } else if (isBlank(chapter.title) && headed) {
            // An untitled chapter gets its bare heading whatever showChapterTitles says, but only
            // in a round-trip export. A titled chapter with titles switched off gets no heading at
            // all.
            book.untitledHeading(chapterPrefix);
            book.headingMark(QStringLiteral("chapter"), chapter.id);
        }
        book.backgroundNote(QStringLiteral("chapter"), chapter.id);
        book.chapter(chapter, scenePrefix, sectionPrefix);
    }
    if (blocks)
        book.lines += fencedBlock(blocks->entityBlock());
    // Also reached when a bibliography chapter exists but wrote no entries.
    if (!referencesWritten)
        book.bibliography(chapterPrefix);

    QString text = book.lines.join(QLatin1Char('\n'));
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
#ifdef Q_OS_WIN
    // A text file in the platform's own line breaks.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    const QStringList warnings = run.finishWarnings();
    writeFileAtomically(outputPath, text.toUtf8());
    // The shelf was given the same folder name as its link prefix, so the pictures must land in
    // that folder beside the text file for the links to work.
    book.shelf().writeInto(folderPath);
    return warnings;
}

} // namespace larkspan

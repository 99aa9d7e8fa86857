/*
 * Builds a whole EPUB 3 book from one manuscript and writes it in a single step at the end.
 * Metadata and text settings are read first, each with a fallback where the package needs a value;
 * then the chapters are turned into XHTML documents in order, with the reference list either in
 * its own chapter or after the last one. While chapters are built, the book object gathers
 * pictures, background rules and a note of whether reference entries need extra styling. The
 * stylesheet and the archive depend on that gathered state, so they have to come after all
 * documents.
 */
#include "export/epub/epub3exporter.h"

#include "services/citations/citationprocessor.h"
#include "export/epub/blockextractor.h"
#include "export/epub/blockstyle.h"
#include "export/epub/pictureshelf.h"
#include "export/epub/webbookbuilder.h"
#include "export/exportrun.h"
#include "export/referenceentrylayout.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"

#include <QDateTime>
#include <QRegularExpression>

namespace larkspan {

namespace {

// The book being put together in one export.
class EpubBook : public WebBookBuilder {
public:
    // The h1 level is left to the titles written here, and inner headings start at h2. Empty
    // elements end in "/>" because XHTML must be well-formed XML.
    explicit EpubBook(ExportRun &run)
        : WebBookBuilder(run, QStringLiteral("images/"),
                         Style{BlockExtractor::Flavour::Xhtml, QStringLiteral("h2"), QStringLiteral("h3"), true,
                               QStringLiteral("image/png"), QStringLiteral("/>")}) {}

    // Besides returning the blocks, this records whether any entry brings display blocks. The flag
    // stays set once raised, so a later list without such blocks cannot clear it.
    // entryLayoutRules() gives the final answer only after the last call.
    QStringList referenceBlocks(const QString &heading, const QStringList &entries) {
        QStringList blocks{QStringLiteral("<h1>%1</h1>").arg(htmlEscape(m_run.xmlSafe(heading)))};
        for (const QString &entry : entries) {
            blocks << ReferenceEntryLayout::xhtmlBlock(m_run.xmlSafe(entry));
            m_entryLayoutRules = m_entryLayoutRules || ReferenceEntryLayout::hasDisplayBlocks(entry);
        }
        return blocks;
    }

    // Whether an entry of the reference list laid out blocks of its own.
    bool entryLayoutRules() const { return m_entryLayoutRules; }

    // Grows with each withBackground call that finds a background; read it once the chapters are
    // done.
    const QStringList &backgroundRules() const { return m_backgroundRules; }

    // Without a background the blocks come back untouched and no rule is added. Otherwise the
    // picture goes on the shelf, two rules are recorded and the blocks are wrapped in a div. The
    // class name made from the node's id ties the rules to the div, so both must use the same key.
    QStringList withBackground(const QString &nodeType, const QString &nodeId, const QStringList &blocks) override {
        const std::optional<BackgroundImageMatch> background = m_run.resolvedBackground(nodeType, nodeId);
        if (!background)
            return blocks;
        const QString mime = background->mimeType().isEmpty() ? QStringLiteral("image/png") : background->mimeType();
        const QString source =
            m_shelf.add(background->image->id, background->imageBytes(), mime, background->fileExtension());
        const QString key = QStringLiteral("lk-node-bg-") + m_run.nameFor(nodeId);
        // A reader keeps the last min-height it understands, so the order runs from the plainest
        // unit to the newest. Position and z-index together open a stacking context, which holds
        // the picture layer, at z-index -1, inside this div instead of letting it slip behind the
        // page.
        m_backgroundRules << QStringLiteral(".%1 { position: relative; z-index: 0; min-height: 800px; min-height: 100%; "
                                            "min-height: 100vh; min-height: 100dvh; }\n")
                                 .arg(key);
        // The picture sits on a pseudo-element so that its opacity fades the picture and not the
        // text. All four values go into one arg call, which replaces them in a single pass;
        // chained calls could take a "%2" inside a value for a place marker.
        m_backgroundRules << QStringLiteral(".%1::before { content: \"\"; position: absolute; top: 0; left: 0; right: 0; "
                                            "bottom: 0; background-image: url(\"%2\"); background-position: center; %3 "
                                            "opacity: %4; z-index: -1; pointer-events: none;}\n")
                                 .arg(key, htmlEscape(source), blockstyle::backgroundFit(background->fit()),
                                      blockstyle::opacity(background->opacity()));
        QStringList out{QStringLiteral("<div class=\"lk-node-bg %1\">").arg(key)};
        out += blocks;
        out << QStringLiteral("</div>");
        return out;
    }

private:
    QStringList m_backgroundRules;
    bool m_entryLayoutRules = false;
};

// An unset, null, boolean or blank setting gives 0. Whole numbers are taken from numbers and text
// alike: 2024, 2024.0 and " 2024 " all give 2024. Anything else, such as 2024.5, "MMXXIV" or a
// list, falls through to the exception and ends the export before any chapter is built.
int copyrightYear(const ExportRun &run) {
    const OrderedJson value = run.setting(QStringLiteral("copyright_year"), OrderedJson(0));
    if (value.is_null() || value.is_boolean())
        return 0;
    if (value.is_number_integer())
        return int(value.get<qint64>());
    if (value.is_number()) {
        const double number = value.get<double>();
        if (number == double(qint64(number)))
            return int(number);
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const int year = text.toInt(&ok);
        if (ok)
            return year;
    }
    throw InvalidValue(QStringLiteral("The copyright year must be a whole number, such as 2024."));
}

// A language tag a reading system understands ("en", "pt-BR"); "en" otherwise.
QString languageTag(const QString &setting) {
    // Checks the shape only, not whether the language exists. "pt_BR" fails on its underscore and
    // becomes "en".
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*$"));
    const QString text = setting.trimmed();
    return tag.match(text).hasMatch() ? text : QStringLiteral("en");
}

} // namespace

Epub3Exporter::Epub3Exporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                             ImageService *imageService)
    : m_db(dbHandler), m_settings(settingsService), m_manuscriptId(manuscriptId), m_images(imageService) {}

QStringList Epub3Exporter::exportTo(const QString &outputPath) {
    ExportRun run(ExportSources{m_db, m_settings, m_manuscriptId, m_images});
    // May be null, which is why each later use tests it first.
    CitationProcessor *citations = run.enableCitations();
    EpubBook book(run);

    EpubPackage::Metadata metadata;
    metadata.language = languageTag(run.textSetting(QStringLiteral("epub_language"), QStringLiteral("en")));
    metadata.author = run.xmlSafe(run.textSetting(QStringLiteral("author")).trimmed());
    if (metadata.author.isEmpty())
        metadata.author = QStringLiteral("Unknown Author");
    const QString isbn = run.textSetting(QStringLiteral("isbn_13")).trimmed();
    // Without an ISBN a new identifier is made on each export, so two exports of the same
    // manuscript carry different ones.
    metadata.identifier = isbn.isEmpty() ? QStringLiteral("urn:uuid:") + newUuid() : run.xmlSafe(isbn);
    metadata.imprint = run.xmlSafe(run.textSetting(QStringLiteral("publishing_imprint")).trimmed());
    metadata.copyrightYear = copyrightYear(run);
    // The "Z" is literal text that declares UTC, so the time must be taken in UTC; local time
    // would be labelled wrongly.
    metadata.modified = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    metadata.title = run.xmlSafe(run.rawManuscriptTitle().trimmed());
    if (metadata.title.isEmpty())
        metadata.title = QStringLiteral("Untitled Manuscript");

    // Cleaning can leave nothing of a setting that is not blank, such as a lone comma, so the
    // fallback is chosen after it.
    QString fontFamily = blockstyle::familyList(run.textSetting(QStringLiteral("default_font_family")).trimmed());
    if (fontFamily.isEmpty())
        fontFamily = QStringLiteral("Georgia, serif");
    const double fontSize = run.positiveNumberSetting(QStringLiteral("default_font_size")).value_or(12.0);
    QString textColour = blockstyle::safeColour(run.textSetting(QStringLiteral("default_text_color")));
    if (textColour.isEmpty())
        textColour = QStringLiteral("#111111");

    const bool showChapterTitles = run.settings().showChapterTitles;
    QList<EpubPackage::Chapter> documents;
    bool referencesWritten = false;
    int place = 0;
    const QList<ExportNode> chapters = run.chapters();
    for (const ExportNode &chapter : chapters) {
        run.chapterProgress(place, chapters.size());
        // Counted before any chapter is skipped, so numbers follow the manuscript and may have
        // gaps. If a contents page comes first, the next chapter is place 2, with the file
        // chapter002.xhtml and, when untitled, the title "Chapter 2".
        ++place;
        const QString &special = chapter.specialType;
        if (special == QLatin1String("contents") || special == QLatin1String("index"))
            continue;
        const QString itemId = QStringLiteral("chapter%1").arg(place, 3, 10, QLatin1Char('0'));
        QString title;
        QStringList blocks;
        // With citations off, a bibliography chapter takes the other branch and is exported like
        // an ordinary one. With citations on but no entries, it is left out of the book.
        if (special == QLatin1String("bibliography") && citations) {
            const QStringList entries = citations->referenceEntries(QStringLiteral("html"));
            if (entries.isEmpty())
                continue;
            title = run.xmlSafe(citations->heading());
            blocks = book.referenceBlocks(title, entries);
            // Stops the list from being added a second time after the loop.
            referencesWritten = true;
        } else {
            title = run.xmlSafe(run.resolve(chapter.title).trimmed());
            if (title.isEmpty())
                title = QStringLiteral("Chapter %1").arg(place);
            // Only the visible heading depends on this test. The title itself still goes into the
            // document and its chapter record.
            if (showChapterTitles && special != QLatin1String("title") && special != QLatin1String("back_cover") &&
                special != QLatin1String("front_cover"))
                blocks << QStringLiteral("<h1>%1</h1>").arg(htmlEscape(title));
            blocks += book.chapterBlocks(chapter);
            // Wrapping comes after the heading and the text are joined, so the background lies
            // behind both.
            blocks = book.withBackground(QStringLiteral("chapter"), chapter.id, blocks);
        }
        const QString fileName = itemId + QStringLiteral(".xhtml");
        documents.append({itemId, fileName, title, EpubPackage::chapterDocument(title, blocks)});
    }
    // Reached when no bibliography chapter has placed the list, so cited sources still appear, at
    // the end of the book.
    if (citations && !referencesWritten) {
        const QStringList entries = citations->referenceEntries(QStringLiteral("html"));
        if (!entries.isEmpty()) {
            const QString title = run.xmlSafe(citations->heading());
            documents.append({QStringLiteral("references"), QStringLiteral("references.xhtml"), title,
                              EpubPackage::chapterDocument(title, book.referenceBlocks(title, entries))});
        }
    }
    // A package without a content document is rejected by every checker
    // and reading system: an empty book still opens on its title page.
    if (documents.isEmpty())
        documents.append({QStringLiteral("titlepage"), QStringLiteral("titlepage.xhtml"), metadata.title,
                          EpubPackage::chapterDocument(metadata.title, {QStringLiteral("<h1>%1</h1>")
                                                                             .arg(htmlEscape(metadata.title))})});

    // The first point at which all background rules are known. Building the stylesheet earlier
    // would leave out the rules of later chapters.
    QString css = EpubPackage::stylesheet(fontFamily, fontSize, textColour, book.backgroundRules());
    if (book.entryLayoutRules())
        css += ReferenceEntryLayout::stylesheetRules();
    const QStringList warnings = run.finishWarnings();
    // The shelf is read only now, when each chapter has added its pictures.
    writeFileAtomically(outputPath, EpubPackage::archive(css, metadata, documents, book.shelf().pictures()));
    return warnings;
}

} // namespace larkspan

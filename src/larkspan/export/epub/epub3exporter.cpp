#include "export/epub/epub3exporter.h"

#include "export/citationprocessor.h"
#include "export/epub/blockextractor.h"
#include "export/epub/blockstyle.h"
#include "export/epub/pictureshelf.h"
#include "export/exportrun.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"

#include <QDateTime>
#include <QRegularExpression>

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// The book being put together in one export.
class EpubBook {
public:
    explicit EpubBook(ExportRun &run) : m_run(run), m_shelf(run, QStringLiteral("images/")) {}

    QStringList fragmentBlocks(const QString &content) {
        static const FragmentRules rules{true, FragmentRules::PlainText::NoLessThan, true, false};
        const std::optional<PreparedFragment> fragment = m_run.prepareFragment(content, rules);
        if (!fragment)
            return {};
        const QString html = m_run.replaceInlineImages(fragment->html, [this](const InlineImageMatch &match) {
            return imageElement(match);
        });
        // Checked after reading: a character reference ("&#1;") only becomes
        // a character no XML may hold once it is decoded.
        QStringList blocks = BlockExtractor::extract(html, BlockExtractor::Flavour::Xhtml,
                                                     m_run.settings().includeAuthorNotes, &m_shelf.sources());
        for (QString &block : blocks)
            block = m_run.xmlSafe(block);
        return blocks;
    }

    QStringList chapterBlocks(const ExportNode &chapter) {
        const QList<ExportNode> scenes = m_run.scenesOf(chapter.id);
        if (scenes.isEmpty())
            return fragmentBlocks(chapter.content);
        QStringList out;
        for (const ExportNode &scene : scenes) {
            QStringList sceneBlocks;
            if (m_run.wantsSceneHeading(scene))
                sceneBlocks << heading(QStringLiteral("h2"), scene.title);
            const QList<ExportNode> sections = m_run.sectionsOf(scene.id);
            if (sections.isEmpty())
                sceneBlocks += fragmentBlocks(scene.content);
            for (const ExportNode &section : sections) {
                QStringList sectionBlocks;
                if (m_run.wantsSectionHeading(section))
                    sectionBlocks << heading(QStringLiteral("h3"), section.title);
                sectionBlocks += fragmentBlocks(section.content);
                sceneBlocks += withBackground(QStringLiteral("section"), section.id, sectionBlocks);
            }
            out += withBackground(QStringLiteral("scene"), scene.id, sceneBlocks);
        }
        return out;
    }

    QStringList withBackground(const QString &nodeType, const QString &nodeId, const QStringList &blocks) {
        const std::optional<BackgroundImageMatch> background = m_run.resolvedBackground(nodeType, nodeId);
        if (!background)
            return blocks;
        const QString mime = background->mimeType().isEmpty() ? QStringLiteral("image/png") : background->mimeType();
        const QString source =
            m_shelf.add(background->image->id, background->imageBytes(), mime, background->fileExtension());
        const QString key = QStringLiteral("lk-node-bg-") + m_run.nameFor(nodeId);
        m_backgroundRules << QStringLiteral(".%1 { position: relative; z-index: 0; min-height: 800px; min-height: 100%; "
                                            "min-height: 100vh; min-height: 100dvh; }\n")
                                 .arg(key);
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

    // The title as the reader sees it; the stored one when it resolves to nothing.
    QString heading(const QString &tag, const QString &title) {
        QString text = m_run.resolve(title);
        if (isBlank(text))
            text = title;
        return QStringLiteral("<%1>%2</%1>").arg(tag, htmlEscape(m_run.xmlSafe(text.trimmed())));
    }

    QStringList referenceBlocks(const QString &heading, const QStringList &entries) {
        QStringList blocks{QStringLiteral("<h1>%1</h1>").arg(htmlEscape(m_run.xmlSafe(heading)))};
        for (const QString &entry : entries)
            blocks << QStringLiteral("<p>%1</p>").arg(m_run.xmlSafe(entry));
        return blocks;
    }

    const PictureShelf &shelf() const { return m_shelf; }
    const QStringList &backgroundRules() const { return m_backgroundRules; }

private:
    QString imageElement(const InlineImageMatch &match) {
        if (match.unresolved())
            return {};
        const QString mime = match.mimeType().isEmpty() ? QStringLiteral("image/png") : match.mimeType();
        const QString source = m_shelf.add(match.image->id, match.imageBytes(), mime, match.fileExtension());
        QString element = QStringLiteral("<img %1=\"%2\" src=\"%3\" alt=\"%4\"")
                              .arg(BlockExtractor::IMAGE_MARKER, htmlEscape(match.placementUuid), htmlEscape(source),
                                   htmlEscape(match.altText()));
        if (const std::optional<qint64> width = match.displayWidthPx())
            element += QStringLiteral(" width=\"%1\"").arg(*width);
        if (const std::optional<qint64> height = match.displayHeightPx())
            element += QStringLiteral(" height=\"%1\"").arg(*height);
        return element + QStringLiteral("/>");
    }

    ExportRun &m_run;
    PictureShelf m_shelf;
    QStringList m_backgroundRules;
};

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
    CitationProcessor *citations = run.enableCitations();
    EpubBook book(run);

    EpubPackage::Metadata metadata;
    metadata.language = languageTag(run.textSetting(QStringLiteral("epub_language"), QStringLiteral("en")));
    metadata.author = run.xmlSafe(run.textSetting(QStringLiteral("author")).trimmed());
    if (metadata.author.isEmpty())
        metadata.author = QStringLiteral("Unknown Author");
    const QString isbn = run.textSetting(QStringLiteral("isbn_13")).trimmed();
    metadata.identifier = isbn.isEmpty() ? QStringLiteral("urn:uuid:") + newUuid() : run.xmlSafe(isbn);
    metadata.imprint = run.xmlSafe(run.textSetting(QStringLiteral("publishing_imprint")).trimmed());
    metadata.copyrightYear = copyrightYear(run);
    metadata.modified = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    metadata.title = run.xmlSafe(run.rawManuscriptTitle().trimmed());
    if (metadata.title.isEmpty())
        metadata.title = QStringLiteral("Untitled Manuscript");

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
    for (const ExportNode &chapter : run.chapters()) {
        ++place;
        const QString &special = chapter.specialType;
        if (special == QLatin1String("contents") || special == QLatin1String("index"))
            continue;
        const QString itemId = QStringLiteral("chapter%1").arg(place, 3, 10, QLatin1Char('0'));
        QString title;
        QStringList blocks;
        if (special == QLatin1String("bibliography") && citations) {
            const QStringList entries = citations->referenceEntries(QStringLiteral("html"));
            if (entries.isEmpty())
                continue;
            title = run.xmlSafe(citations->heading());
            blocks = book.referenceBlocks(title, entries);
            referencesWritten = true;
        } else {
            title = run.xmlSafe(run.resolve(chapter.title).trimmed());
            if (title.isEmpty())
                title = QStringLiteral("Chapter %1").arg(place);
            if (showChapterTitles && special != QLatin1String("title") && special != QLatin1String("back_cover") &&
                special != QLatin1String("front_cover"))
                blocks << QStringLiteral("<h1>%1</h1>").arg(htmlEscape(title));
            blocks += book.chapterBlocks(chapter);
            blocks = book.withBackground(QStringLiteral("chapter"), chapter.id, blocks);
        }
        const QString fileName = itemId + QStringLiteral(".xhtml");
        documents.append({itemId, fileName, title, EpubPackage::chapterDocument(title, blocks)});
    }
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

    const QString css = EpubPackage::stylesheet(fontFamily, fontSize, textColour, book.backgroundRules());
    const QStringList warnings = run.finishWarnings();
    writeFileAtomically(outputPath, EpubPackage::archive(css, metadata, documents, book.shelf().pictures()));
    return warnings;
}

} // namespace larkspan

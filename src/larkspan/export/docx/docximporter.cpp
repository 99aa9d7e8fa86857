#include "export/docx/docximporter.h"

#include "import/roundtripblocks.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isBlank(const QString &text) {
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

} // namespace

HeadingMap DocxImporter::defaultHeadingMap() {
    return {{1, QStringLiteral("chapter")}, {2, QStringLiteral("scene")}, {3, QStringLiteral("section")}};
}

ParsedManuscript DocxImporter::parseFile(const QString &path, const HeadingMap &headingMap) const {
    return parseContent(DocxReader::readFile(path), headingMap);
}

DocxCoreProperties DocxImporter::coreProperties(const QString &path) {
    const DocxContent content = DocxReader::readFile(path, DocxReader::Scope::PropertiesOnly);
    return {content.title, content.author};
}

namespace {

// A heading-styled paragraph kept as prose: its paragraph formatting stays,
// its runs go into the bold span the editor writes for that level.
QString headingProse(int level, const QString &paragraphHtml) {
    const qsizetype openEnd = paragraphHtml.indexOf(QLatin1Char('>'));
    const qsizetype close = paragraphHtml.lastIndexOf(QLatin1String("</p>"));
    if (openEnd < 0 || close < openEnd)
        return paragraphHtml;
    return paragraphHtml.left(openEnd + 1) +
           RoundTripBlocks::headingSpanHtml(level, paragraphHtml.mid(openEnd + 1, close - openEnd - 1)) +
           paragraphHtml.mid(close);
}

} // namespace

ParsedManuscript DocxImporter::parseContent(const DocxContent &content, const HeadingMap &headingMap) {
    ParsedManuscript parsed;
    parsed.contentFormat = ParsedManuscript::ContentFormat::Html;
    ParsedChapter *chapter = nullptr;
    ParsedScene *scene = nullptr;
    bool pastFirstHeading = false;
    int pictures = 0;

    // A new node is appended to a list of its parent, so the pointers are
    // taken again after each append (a list may move its elements).
    auto openChapter = [&](const QString &title) {
        parsed.chapters.append(ParsedChapter{title, {}, {}, std::nullopt});
        chapter = &parsed.chapters.last();
        scene = nullptr;
    };
    auto openScene = [&](const QString &title) {
        if (!chapter)
            openChapter({});
        chapter->scenes.append(ParsedScene{title, {}, {}, std::nullopt});
        scene = &chapter->scenes.last();
    };
    auto innermostMetadata = [&]() -> std::optional<OrderedJson> * {
        if (scene && !scene->sections.isEmpty())
            return &scene->sections.last().metadata;
        if (scene)
            return &scene->metadata;
        if (chapter)
            return &chapter->metadata;
        return nullptr;
    };
    auto innermostContent = [&]() -> QString & {
        if (scene && !scene->sections.isEmpty())
            return scene->sections.last().content;
        if (scene)
            return scene->content;
        if (chapter)
            return chapter->content;
        return parsed.preamble;
    };

    // An archive that marks its nodes' headings opens nodes only at marked
    // headings (the mark is the paragraph right after); any other heading is
    // a heading-styled paragraph of the prose.
    const bool marked = std::any_of(content.paragraphs.begin(), content.paragraphs.end(), [](const DocxParagraph &p) {
        return RoundTripBlocks::isHeadingMark(p.text);
    });
    for (qsizetype i = 0; i < content.paragraphs.size(); ++i) {
        const DocxParagraph &paragraph = content.paragraphs.at(i);
        const int level = DocxReader::headingLevel(paragraph.styleName);
        const QString headingRole = level > 0 ? headingMap.value(level) : QString();
        const bool opensNode = headingRole == QLatin1String("chapter") || headingRole == QLatin1String("scene") ||
                               headingRole == QLatin1String("section");
        if (marked && opensNode &&
            (i + 1 >= content.paragraphs.size() ||
             !RoundTripBlocks::headingMarkType(content.paragraphs.at(i + 1).text.trimmed()))) {
            innermostContent() += headingProse(level, paragraph.html);
            continue;
        }
        if (RoundTripBlocks::isHeadingMark(paragraph.text))
            continue;
        if (level > 0) {
            // A title is text: a picture in a heading has nowhere to go.
            pictures += paragraph.pictures;
            pastFirstHeading = true;
            const QString title = paragraph.text.trimmed();
            const QString role = headingMap.value(level);
            if (role == QLatin1String("chapter")) {
                openChapter(title);
            } else if (role == QLatin1String("scene")) {
                openScene(title);
            } else if (role == QLatin1String("section")) {
                if (!scene)
                    openScene({});
                scene->sections.append(ParsedSection{title, {}, std::nullopt});
            }
            continue;
        }
        const QString trimmed = paragraph.text.trimmed();
        pictures += paragraph.unreadPictures;
        // The export puts the book's title above the first heading in the
        // Title style: it names the book rather than being prose of it.
        if (!pastFirstHeading && parsed.documentTitle.isEmpty() &&
            paragraph.styleName.compare(QLatin1String("Title"), Qt::CaseInsensitive) == 0 && !trimmed.isEmpty()) {
            parsed.documentTitle = trimmed;
            continue;
        }
        if (!pastFirstHeading && parsed.documentAuthor.isEmpty() &&
            paragraph.styleName.compare(QLatin1String("Author"), Qt::CaseInsensitive) == 0 && !trimmed.isEmpty()) {
            parsed.documentAuthor = trimmed;
            continue;
        }
        if (trimmed.startsWith(RoundTripBlocks::NODE_OPEN)) {
            if (auto payload = RoundTripBlocks::parseNodeBlock(trimmed))
                if (std::optional<OrderedJson> *target = innermostMetadata())
                    *target = std::move(payload);
            continue;
        }
        if (trimmed.startsWith(RoundTripBlocks::ENTITY_OPEN)) {
            if (auto payload = RoundTripBlocks::parseEntityBlock(trimmed))
                parsed.entityData = std::move(payload);
            continue;
        }
        if (!pastFirstHeading) {
            if (isBlank(paragraph.text) && paragraph.pictures == 0)
                continue;
            parsed.preamble += paragraph.html;
            continue;
        }
        innermostContent() += paragraph.html;
    }
    parsed.keepLeadingText();
    parsed.pictures = content.pictures;
    if (pictures > 0)
        parsed.notImported << (pictures == 1
                                   ? QStringLiteral("1 picture (linked, or not a PNG, JPEG, WebP or GIF)")
                                   : QStringLiteral("%1 pictures (linked, or not PNG, JPEG, WebP or GIF)").arg(pictures));
    // A leaf without paragraphs is stored as the empty text, not as "no content".
    for (ParsedChapter &c : parsed.chapters) {
        if (c.content.isNull())
            c.content = QStringLiteral("");
        for (ParsedScene &s : c.scenes) {
            if (s.content.isNull())
                s.content = QStringLiteral("");
            for (ParsedSection &x : s.sections)
                if (x.content.isNull())
                    x.content = QStringLiteral("");
        }
    }
    return parsed;
}

} // namespace larkspan

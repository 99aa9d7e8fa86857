#include "export/docx/docximporter.h"

#include "import/roundtripblocks.h"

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

ParsedManuscript DocxImporter::parseContent(const DocxContent &content, const HeadingMap &headingMap) {
    ParsedManuscript parsed;
    parsed.contentFormat = ParsedManuscript::ContentFormat::Html;
    ParsedChapter *chapter = nullptr;
    ParsedScene *scene = nullptr;
    bool pastFirstHeading = false;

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

    for (const DocxParagraph &paragraph : content.paragraphs) {
        const int level = DocxReader::headingLevel(paragraph.styleName);
        if (level > 0) {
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
            if (isBlank(paragraph.text))
                continue;
            parsed.preamble += paragraph.html;
            continue;
        }
        innermostContent() += paragraph.html;
    }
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

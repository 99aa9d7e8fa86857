/*
 * Turns a chapter and its scenes and sections into a flat list of markup blocks, shelving the
 * pictures met on the way. chapterBlocks walks the levels and sends the lowest one's text through
 * fragmentBlocks, while a subclass decides in withBackground how a node's blocks are wrapped. The
 * shelf fills up as blocks are built, so it is complete only after the last chapter.
 */
#include "export/epub/webbookbuilder.h"

#include "export/exportrun.h"
#include "services/images/inlineimagematch.h"
#include "utils/htmlentities.h"

namespace larkspan {

namespace {

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

} // namespace

WebBookBuilder::WebBookBuilder(ExportRun &run, const QString &picturePrefix, Style style)
    : m_run(run), m_shelf(run, picturePrefix), m_style(std::move(style)) {}

QStringList WebBookBuilder::fragmentBlocks(const QString &content) {
    static const FragmentRules rules{true, FragmentRules::PlainText::NoLessThan, true, false};
    const std::optional<PreparedFragment> fragment = m_run.prepareFragment(content, rules);
    if (!fragment)
        return {};
    // Must come before the extraction: the callback puts each picture on the shelf, and the
    // extractor is given the shelf's sources to check against.
    const QString html = m_run.replaceInlineImages(fragment->html, [this](const InlineImageMatch &match) {
        return imageElement(match);
    });
    // Checked after reading: a character reference ("&#1;") only becomes
    // a character no XML may hold once it is decoded.
    QStringList blocks =
        BlockExtractor::extract(html, m_style.flavour, m_run.settings().includeAuthorNotes, &m_shelf.sources());
    for (QString &block : blocks)
        block = m_run.xmlSafe(block);
    return blocks;
}

// Only the lowest level supplies text: a chapter with scenes does not have its own content read,
// nor does a scene with sections.
QStringList WebBookBuilder::chapterBlocks(const ExportNode &chapter) {
    const QList<ExportNode> scenes = m_run.scenesOf(chapter.id);
    if (scenes.isEmpty())
        return fragmentBlocks(chapter.content);
    QStringList out;
    for (const ExportNode &scene : scenes) {
        QStringList sceneBlocks;
        if (m_run.wantsSceneHeading(scene))
            sceneBlocks << heading(m_style.sceneTag, scene.title);
        const QList<ExportNode> sections = m_run.sectionsOf(scene.id);
        if (sections.isEmpty())
            sceneBlocks += fragmentBlocks(scene.content);
        for (const ExportNode &section : sections) {
            QStringList sectionBlocks;
            if (m_run.wantsSectionHeading(section))
                sectionBlocks << heading(m_style.sectionTag, section.title);
            sectionBlocks += fragmentBlocks(section.content);
            sceneBlocks += withBackground(QStringLiteral("section"), section.id, sectionBlocks);
        }
        // The sections are already wrapped at this point, so a scene's background encloses those
        // of its sections.
        out += withBackground(QStringLiteral("scene"), scene.id, sceneBlocks);
    }
    return out;
}

QString WebBookBuilder::heading(const QString &tag, const QString &title) {
    QString text = m_run.resolve(title);
    if (isBlank(text))
        text = title;
    if (m_style.trimHeadings)
        text = text.trimmed();
    // Unfit characters are dealt with before escaping, on the text the reader would see.
    return QStringLiteral("<%1>%2</%1>").arg(tag, htmlEscape(m_run.xmlSafe(text)));
}

QString WebBookBuilder::imageElement(const InlineImageMatch &match) {
    // An unresolved picture is replaced by nothing, so it leaves neither an element nor a shelf
    // entry.
    if (match.unresolved())
        return {};
    // If the fallback is empty too, the shelf records the picture as image/png.
    const QString mime = match.mimeType().isEmpty() ? m_style.fallbackMime : match.mimeType();
    const QString source = m_shelf.add(match.image->id, match.imageBytes(), mime, match.fileExtension());
    QString element = QStringLiteral("<img %1=\"%2\" src=\"%3\" alt=\"%4\"")
                          .arg(BlockExtractor::IMAGE_MARKER, htmlEscape(match.placementUuid), htmlEscape(source),
                               htmlEscape(match.altText()));
    if (const std::optional<qint64> width = match.displayWidthPx())
        element += QStringLiteral(" width=\"%1\"").arg(*width);
    if (const std::optional<qint64> height = match.displayHeightPx())
        element += QStringLiteral(" height=\"%1\"").arg(*height);
    return element + m_style.imageEnd;
}

} // namespace larkspan

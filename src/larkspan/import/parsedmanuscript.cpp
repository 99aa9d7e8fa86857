/*
 * Works on parsed import records after an importer has filled them: it decides which pictures can
 * be kept, writes and finds the markers that stand for pictures in content, moves a parent's own
 * text into leaves, and counts nodes. keepLeadingText changes the tree the other methods read, so
 * nodeCounts gives larger numbers after it has added a lead node. metadataNodeCount stays the
 * same, because lead nodes carry no payload.
 */
#include "import/parsedmanuscript.h"

#include "services/images/imageservice.h"
#include "utils/errorlog.h"

#include <QRegularExpression>

namespace larkspan {

namespace {

bool holdsProse(const QString &content, ParsedManuscript::ContentFormat format) {
    // Markdown needs no tag stripping, so a lone "***" counts as prose here just as <hr> does in
    // the markup branch.
    if (format == ParsedManuscript::ContentFormat::Markdown)
        return !content.trimmed().isEmpty();
    // Markup: any text, or a picture or a rule, counts as something to keep.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression objects(QStringLiteral("<(img|hr)\\b"), QRegularExpression::CaseInsensitiveOption);
    if (objects.match(content).hasMatch())
        return true;
    // "<p>&nbsp;</p>" loses its tags, turns into one space and trims to nothing, so an empty
    // paragraph does not earn a lead node.
    QString text = content;
    text.remove(tags);
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    return !text.trimmed().isEmpty();
}

} // namespace

QString ParsedManuscript::pictureMarker(qsizetype index) {
    return QChar(0xE011) + QString::number(index) + QChar(0xE012);
}

const QRegularExpression &ParsedManuscript::pictureMarkerRe() {
    // At most nine digits are accepted, so the captured index is at most 999999999 and fits an
    // int.
    static const QRegularExpression re(QStringLiteral("\uE011([0-9]{1,9})\uE012"));
    return re;
}

QString ParsedManuscript::withoutPictureMarkers(const QString &text) {
    QString out = text;
    out.remove(QChar(0xE011));
    out.remove(QChar(0xE012));
    return out;
}

std::optional<QString> ParsedPicture::refusal(const QByteArray &bytes) {
    // The cheap tests on length come first, so oversized data is turned down before its format is
    // looked at.
    if (bytes.isEmpty())
        return QStringLiteral("empty");
    if (bytes.size() > qint64(DEFAULT_CAP_HARD_MB) * BYTES_PER_MB)
        return QStringLiteral("larger than %1 MB").arg(DEFAULT_CAP_HARD_MB);
    try {
        const QString format = sniffImageFormat(bytes);
        if (format == QLatin1String("gif") && isAnimatedGif(bytes))
            return QStringLiteral("animated");
        // The size itself is thrown away. The call is here for its exception, which the handler
        // below turns into a refusal.
        getDimensions(bytes);
    } catch (const ImageInsertError &error) {
        ignoreError(error, "the preview lists the picture as not imported");
        return QStringLiteral("not a PNG, JPEG, WebP or GIF picture");
    }
    return std::nullopt;
}

// Works from the bottom up and prepends to a list once the loop over that list has ended, since
// inserting during the loop would invalidate its iterators. A second run changes nothing, because
// the moved text has been emptied at its source.
void ParsedManuscript::keepLeadingText() {
    for (ParsedChapter &chapter : chapters) {
        for (ParsedScene &scene : chapter.scenes) {
            if (scene.sections.isEmpty() || !holdsProse(scene.content, contentFormat))
                continue;
            ParsedSection lead;
            lead.content = scene.content;
            lead.leadingText = true;
            scene.sections.prepend(lead);
            // An empty string rather than a null one, so the content stays a real value.
            scene.content = QStringLiteral("");
        }
        if (chapter.scenes.isEmpty() || !holdsProse(chapter.content, contentFormat))
            continue;
        ParsedScene lead;
        lead.content = chapter.content;
        lead.leadingText = true;
        chapter.scenes.prepend(lead);
        chapter.content = QStringLiteral("");
    }
    // With no chapters there is no structure to hang a lead on, and the text stays in the
    // preamble.
    if (!chapters.isEmpty() && holdsProse(preamble, contentFormat)) {
        ParsedChapter lead;
        lead.content = preamble;
        lead.leadingText = true;
        chapters.prepend(lead);
        preamble.clear();
    }
}

NodeCounts ParsedManuscript::nodeCounts() const {
    NodeCounts counts;
    counts.chapters = int(chapters.size());
    for (const ParsedChapter &chapter : chapters) {
        counts.scenes += int(chapter.scenes.size());
        for (const ParsedScene &scene : chapter.scenes)
            counts.sections += int(scene.sections.size());
    }
    return counts;
}

int ParsedManuscript::metadataNodeCount() const {
    int count = 0;
    for (const ParsedChapter &chapter : chapters) {
        count += chapter.metadata ? 1 : 0;
        for (const ParsedScene &scene : chapter.scenes) {
            count += scene.metadata ? 1 : 0;
            for (const ParsedSection &section : scene.sections)
                count += section.metadata ? 1 : 0;
        }
    }
    return count;
}

int ParsedManuscript::entityCount() const {
    // Elements are counted without being looked into, so the number can exceed what a restore
    // creates or updates: applyEntityData passes over elements that lack a type or a name.
    if (!entityData || !entityData->is_object())
        return 0;
    const auto found = entityData->find("entities");
    return found != entityData->end() && found->is_array() ? int(found->size()) : 0;
}

} // namespace larkspan

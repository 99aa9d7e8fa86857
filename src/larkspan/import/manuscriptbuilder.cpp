/*
 * Writes the parsed tree into the database depth first, a parent's row before the rows of its
 * children. Each node gets its new id before its text is prepared, because pictures in the text
 * are stored as placements that name that id. Once the row exists, the node's metadata is applied
 * and its old id noted. One writer object serves the whole run and gathers those ids into the map
 * handed back at the end.
 */
#include "import/manuscriptbuilder.h"

#include "database/dbhandler.h"
#include "services/images/imageservice.h"
#include "utils/imagetokens.h"
#include "import/markdownimporter.h"
#include "import/roundtripblocks.h"
#include "utils/ids.h"

namespace larkspan {

namespace {

// Holds what stays the same from node to node, and the growing id map. It keeps references to the
// database handler and the picture list, so it must not outlive either.
class NodeWriter {
public:
    NodeWriter(DBHandler &db, const QString &manuscriptId, const ParsedManuscript &parsed)
        : m_db(db), m_manuscriptId(manuscriptId),
          m_markdown(parsed.contentFormat == ParsedManuscript::ContentFormat::Markdown), m_pictures(parsed.pictures),
          m_images(db) {}

    // The node's stored markup, each picture marker replaced by the token of
    // a new inline placement of the picture on this node.
    QString html(const QString &content, const QString &nodeType, const QString &nodeId) {
        // Markdown is converted before the markers are replaced, so the tokens inserted below
        // never pass through the converter.
        const QString markup = m_markdown ? MarkdownImporter::toHtml(content) : content;
        // Text without the marker character returns here, sparing it the pattern search and the
        // copying.
        if (!markup.contains(QChar(0xE011)))
            return markup;
        QString out;
        // End of the previous marker. For a marker at 2 to 5, the loop copies characters 0 and 1,
        // adds the token and moves this to 5, where the remaining text starts.
        qsizetype last = 0;
        for (QRegularExpressionMatchIterator it = ParsedManuscript::pictureMarkerRe().globalMatch(markup); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            out += QStringView(markup).mid(last, match.capturedStart() - last);
            last = match.capturedEnd();
            const qsizetype index = match.captured(1).toLongLong();
            // With three pictures the valid indexes are 0 to 2. A marker outside the range
            // disappears without a token, and the text around it stays.
            if (index >= 0 && index < m_pictures.size())
                out += placePicture(m_pictures.at(index), nodeType, nodeId);
        }
        out += QStringView(markup).mid(last);
        return ParsedManuscript::withoutPictureMarkers(out);
    }

    void applyMetadata(const QString &nodeType, const QString &newId, const std::optional<OrderedJson> &metadata) {
        if (!metadata)
            return;
        const auto id = metadata->find("id");
        // Only a non-empty text id enters the map; a node without one still gets its metadata. If
        // two nodes carry the same old id, the later one replaces the earlier.
        if (id != metadata->end() && id->is_string() && !id->get<std::string>().empty())
            map.insert(QString::fromStdString(id->get<std::string>()), newId);
        // Addresses the node by its new id, which is why callers insert the row first.
        RoundTripBlocks::applyNodeMetadata(m_db, m_manuscriptId, nodeType, newId, *metadata);
    }

    DBHandler &m_db;
    QString m_manuscriptId;
    bool m_markdown;
    const QList<ParsedPicture> &m_pictures;
    ImageService m_images;
    // Old id to new id, complete only after the last node has been written.
    NodeIdMap map;

private:
    // Stores the picture, ties it to the node by a placement, and returns the token of the
    // placement rather than of the image. A marker that occurs twice runs through this twice and
    // gets two placements.
    QString placePicture(const ParsedPicture &picture, const QString &nodeType, const QString &nodeId) {
        const ImageRecord image = m_images.insertImage(m_manuscriptId, picture.bytes,
                                                       nullIfEmptyText(picture.originalName));
        PlacementFields fields;
        fields.nodeType = nodeType;
        fields.nodeId = nodeId;
        // Empty texts leave the field unset instead of storing an empty string.
        if (!picture.altText.isEmpty())
            fields.altText = picture.altText;
        if (!picture.caption.isEmpty())
            fields.caption = picture.caption;
        // A size the source shows the picture at is kept where it is not the
        // picture's own, so a picture shown at its natural size stays natural.
        if (picture.displayWidthPx && picture.displayHeightPx &&
            (*picture.displayWidthPx != image.widthPx || *picture.displayHeightPx != image.heightPx)) {
            // An 800 by 600 picture shown at 400 by 300 gets both values, and one differing side
            // is enough for that. If either size is missing from the source, neither is set.
            fields.displayWidthPx = picture.displayWidthPx;
            fields.displayHeightPx = picture.displayHeightPx;
        }
        const PlacementRecord placement = m_images.createPlacement(m_manuscriptId, image.id, PLACEMENT_INLINE, fields);
        return tokenFor(placement.id);
    }

    static std::optional<QString> nullIfEmptyText(const QString &text) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
};

} // namespace

NodeIdMap ManuscriptBuilder::writeNodes(DBHandler &db, const QString &manuscriptId, const ParsedManuscript &parsed) {
    NodeWriter writer(db, manuscriptId, parsed);
    int chapterPosition = 0;
    for (const ParsedChapter &chapter : parsed.chapters) {
        const QString chapterId = newUuid();
        // The values are worked out before the statement runs, so html() creates the node's
        // placements before its row exists. A chapter that has scenes stores NULL as content, and
        // its own text is not converted, nor are pictures in it placed.
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                  "chapter_anchor, special_type) VALUES (?, ?, ?, NULL, ?, ?, 'normal', NULL)"),
                   {chapterId, manuscriptId, nullIfEmpty(chapter.title),
                    chapter.scenes.isEmpty() ? QVariant(writer.html(chapter.content, QStringLiteral("chapter"), chapterId))
                                             : QVariant(),
                    ++chapterPosition});
        writer.applyMetadata(QStringLiteral("chapter"), chapterId, chapter.metadata);
        // Starts again for each chapter, so positions count within the parent: the first scene of
        // the second chapter is 1.
        int scenePosition = 0;
        for (const ParsedScene &scene : chapter.scenes) {
            const QString sceneId = newUuid();
            db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, description, position) "
                                      "VALUES (?, ?, ?, ?, NULL, ?)"),
                       {sceneId, chapterId, nullIfEmpty(scene.title),
                        scene.sections.isEmpty() ? QVariant(writer.html(scene.content, QStringLiteral("scene"), sceneId))
                                                 : QVariant(),
                        ++scenePosition});
            // Applied before the sections are written, so a scene's old id is in the map ahead of
            // those of its sections.
            writer.applyMetadata(QStringLiteral("scene"), sceneId, scene.metadata);
            int sectionPosition = 0;
            for (const ParsedSection &section : scene.sections) {
                const QString sectionId = newUuid();
                // Sections are the lowest level, so unlike chapters and scenes they get their text
                // unconditionally.
                db.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, content, description, position) "
                                          "VALUES (?, ?, ?, ?, NULL, ?)"),
                           {sectionId, sceneId, nullIfEmpty(section.title), writer.html(section.content, QStringLiteral("section"), sectionId),
                            ++sectionPosition});
                writer.applyMetadata(QStringLiteral("section"), sectionId, section.metadata);
            }
        }
    }
    return writer.map;
}

} // namespace larkspan

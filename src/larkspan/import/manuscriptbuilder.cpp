#include "import/manuscriptbuilder.h"

#include "database/dbhandler.h"
#include "import/markdownimporter.h"
#include "import/roundtripblocks.h"
#include "utils/ids.h"

namespace larkspan {

namespace {

class NodeWriter {
public:
    NodeWriter(DBHandler &db, const QString &manuscriptId, const ParsedManuscript &parsed)
        : m_db(db), m_manuscriptId(manuscriptId),
          m_markdown(parsed.contentFormat == ParsedManuscript::ContentFormat::Markdown) {}

    QString html(const QString &content) const { return m_markdown ? MarkdownImporter::toHtml(content) : content; }

    void applyMetadata(const QString &nodeType, const QString &newId, const std::optional<OrderedJson> &metadata) {
        if (!metadata)
            return;
        const auto id = metadata->find("id");
        if (id != metadata->end() && id->is_string() && !id->get<std::string>().empty())
            map.insert(QString::fromStdString(id->get<std::string>()), newId);
        RoundTripBlocks::applyNodeMetadata(m_db, m_manuscriptId, nodeType, newId, *metadata);
    }

    DBHandler &m_db;
    QString m_manuscriptId;
    bool m_markdown;
    NodeIdMap map;
};

} // namespace

NodeIdMap ManuscriptBuilder::writeNodes(DBHandler &db, const QString &manuscriptId, const ParsedManuscript &parsed) {
    NodeWriter writer(db, manuscriptId, parsed);
    int chapterPosition = 0;
    for (const ParsedChapter &chapter : parsed.chapters) {
        const QString chapterId = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                  "chapter_anchor, special_type) VALUES (?, ?, ?, NULL, ?, ?, 'normal', NULL)"),
                   {chapterId, manuscriptId, nullIfEmpty(chapter.title),
                    chapter.scenes.isEmpty() ? QVariant(writer.html(chapter.content)) : QVariant(),
                    ++chapterPosition});
        writer.applyMetadata(QStringLiteral("chapter"), chapterId, chapter.metadata);
        int scenePosition = 0;
        for (const ParsedScene &scene : chapter.scenes) {
            const QString sceneId = newUuid();
            db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, description, position) "
                                      "VALUES (?, ?, ?, ?, NULL, ?)"),
                       {sceneId, chapterId, nullIfEmpty(scene.title),
                        scene.sections.isEmpty() ? QVariant(writer.html(scene.content)) : QVariant(),
                        ++scenePosition});
            writer.applyMetadata(QStringLiteral("scene"), sceneId, scene.metadata);
            int sectionPosition = 0;
            for (const ParsedSection &section : scene.sections) {
                const QString sectionId = newUuid();
                db.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, content, description, position) "
                                          "VALUES (?, ?, ?, ?, NULL, ?)"),
                           {sectionId, sceneId, nullIfEmpty(section.title), writer.html(section.content),
                            ++sectionPosition});
                writer.applyMetadata(QStringLiteral("section"), sectionId, section.metadata);
            }
        }
    }
    return writer.map;
}

} // namespace larkspan

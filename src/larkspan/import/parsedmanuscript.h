#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace larkspan {

using OrderedJson = nlohmann::ordered_json;

// What a heading level stands for in an imported document: levels 1 to 6
// to "chapter", "scene", "section" or "ignore"; a missing level is ignored.
using HeadingMap = QMap<int, QString>;

// The records both importers produce before anything is written. An empty
// title means the node had no heading of its own (it was made to hold a
// lower-level node). `metadata` is a round-trip node payload as parsed.
struct ParsedSection {
    QString title;
    QString content;
    std::optional<OrderedJson> metadata;
    // Made from the text that stood above the first section heading of its
    // scene, so that only leaves hold prose and no paragraph is lost.
    bool leadingText = false;
};

struct ParsedScene {
    QString title;
    QString content;
    QList<ParsedSection> sections;
    std::optional<OrderedJson> metadata;
    bool leadingText = false; // the text above the chapter's first scene heading
};

struct ParsedChapter {
    QString title;
    QString content;
    QList<ParsedScene> scenes;
    std::optional<OrderedJson> metadata;
    bool leadingText = false; // the text above the document's first chapter
};

// A picture the source holds, read in full and recognised as one the image
// library keeps. Its place in a node's content is pictureMarker(index); the
// builder puts it in the library and the marker becomes the editor's token.
struct ParsedPicture {
    QByteArray bytes;
    QString originalName;                 // the file or archive entry it came from
    QString altText;
    QString caption;
    std::optional<qint64> displayWidthPx; // the size the source shows it at, when it says
    std::optional<qint64> displayHeightPx;

    // Whether the library takes these bytes as they are (a still PNG, JPEG,
    // WebP or GIF within the default size cap, with a size it can read);
    // otherwise the phrase the preview lists the picture under.
    static std::optional<QString> refusal(const QByteArray &bytes);
};

struct NodeCounts {
    int chapters = 0;
    int scenes = 0;
    int sections = 0;
};

struct ParsedManuscript {
    // How `content` is written: the Markdown importer keeps the source text
    // and converts it when the manuscript is built; the DOCX importer keeps
    // finished HTML.
    enum class ContentFormat { Html, Markdown };

    QString preamble;
    QList<ParsedChapter> chapters;
    std::optional<OrderedJson> entityData;
    ContentFormat contentFormat = ContentFormat::Html;
    // Characters of the source that could not be decoded and were replaced
    // by U+FFFD.
    int replacedCharacters = 0;
    // What the document says of itself (front matter, a title paragraph).
    QString documentTitle;
    QString documentAuthor;
    // What the source holds that the import cannot bring, one phrase each
    // ("2 pictures"), for the preview.
    QStringList notImported;
    QList<ParsedPicture> pictures;

    // Private-use characters around the index: a source cannot write them,
    // since each importer takes them out of the text it reads.
    static QString pictureMarker(qsizetype index);
    static const QRegularExpression &pictureMarkerRe(); // capture 1 is the index
    static QString withoutPictureMarkers(const QString &text);

    // Moves the text a parent holds above its first child into a first child
    // of its own (and the preamble, when there is structure, into a first
    // chapter), since only leaves hold prose.
    void keepLeadingText();

    NodeCounts nodeCounts() const;
    // Chapters, scenes and sections that carry a node payload.
    int metadataNodeCount() const;
    // Elements of the entity payload's "entities" list.
    int entityCount() const;
};

} // namespace larkspan

#pragma once

#include "export/epub/blockextractor.h"
#include "export/epub/pictureshelf.h"

#include <QString>
#include <QStringList>

namespace larkspan {

class ExportRun;
struct ExportNode;
struct InlineImageMatch;

// The blocks of a book in the web formats (EPUB and one HTML page): each
// leaf's fragment prepared, its pictures shelved and its blocks read, the
// scenes and sections of a chapter with their headings and backgrounds. What
// differs between the formats is the flavour of markup, the heading levels
// and how a background is written (`withBackground`).
class WebBookBuilder {
public:
    struct Style {
        BlockExtractor::Flavour flavour = BlockExtractor::Flavour::Xhtml;
        QString sceneTag;
        QString sectionTag;
        // Whether a heading's resolved title loses its outer white space.
        bool trimHeadings = true;
        // The type a picture without one is stored under (empty: none).
        QString fallbackMime;
        // How an image element ends: "/>" in XHTML, ">" in HTML.
        QString imageEnd;
    };

    WebBookBuilder(ExportRun &run, const QString &picturePrefix, Style style);
    virtual ~WebBookBuilder() = default;
    WebBookBuilder(const WebBookBuilder &) = delete;
    WebBookBuilder &operator=(const WebBookBuilder &) = delete;

    QStringList fragmentBlocks(const QString &content);
    QStringList chapterBlocks(const ExportNode &chapter);
    // The title as the reader sees it; the stored one when it resolves to nothing.
    QString heading(const QString &tag, const QString &title);
    const PictureShelf &shelf() const { return m_shelf; }
    // The blocks of a node, wrapped in its background when it has one.
    virtual QStringList withBackground(const QString &nodeType, const QString &nodeId, const QStringList &blocks) = 0;

protected:
    QString imageElement(const InlineImageMatch &match);

    ExportRun &m_run;
    PictureShelf m_shelf;
    Style m_style;
};

} // namespace larkspan

#pragma once

#include "export/epub/pictureshelf.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

// The EPUB 3 container of one book: the package document, the NCX for
// older reading systems, the navigation document, one stylesheet and one
// XHTML document per chapter, and the pictures. Texts handed in are plain
// (titles, names) or finished XHTML (chapter bodies); every plain text is
// escaped here.
class EpubPackage {
public:
    struct Chapter {
        QString itemId;   // an XML name: chapter001, references, titlepage
        QString fileName; // itemId + ".xhtml"
        QString title;
        QString document; // the whole XHTML document
    };
    struct Metadata {
        QString title;
        QString author;
        QString language;
        QString identifier;
        QString modified;
        int copyrightYear = 0;
        QString imprint;
    };

    static QString stylesheet(const QString &fontFamily, double fontSizePt, const QString &textColour,
                              const QStringList &backgroundRules);
    static QString chapterDocument(const QString &title, const QStringList &blocks);
    static QString packageDocument(const Metadata &metadata, const QList<Chapter> &chapters, const QList<ShelvedPicture> &images);
    static QString ncx(const Metadata &metadata, const QList<Chapter> &chapters);
    static QString navigation(const QString &title, const QList<Chapter> &chapters);
    static const QString CONTAINER_XML;
    // Where a picture lives in the package, and its manifest id.
    static QString pictureFile(const ShelvedPicture &picture) { return QStringLiteral("images/") + picture.fileName(); }
    static QString manifestId(const ShelvedPicture &picture) {
        return QStringLiteral("img_") + QString(picture.name).replace(QLatin1Char('-'), QLatin1Char('_'));
    }

    // The archive in the order reading systems expect: the mimetype first,
    // stored, then the container, stylesheet, package, tables of contents,
    // chapters and pictures (`images` sorted by name by the caller).
    static QByteArray archive(const QString &stylesheetText, const Metadata &metadata, const QList<Chapter> &chapters,
                              const QList<ShelvedPicture> &images);
};

} // namespace larkspan

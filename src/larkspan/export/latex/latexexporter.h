#pragma once

#include "export/exportrun.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

// What goes into the preamble, each value made safe to paste there: a
// paper size of the known ones, a body size of 10, 11 or 12 points, a font
// family of letters, digits, spaces, "-" and ".".
struct LatexPageSettings {
    QString paperSize = QStringLiteral("a4paper");
    int fontSize = 12;
    QString fontFamily = QStringLiteral("Latin Modern Roman");

    static QString safePaperSize(const QString &value);
    static int safeFontSize(double points);
    static QString safeFontFamily(const QString &value);
};

// Writes the manuscript as one LaTeX source for the book class, compiled by
// a Unicode engine, with its pictures in a folder beside it. Anchors become
// front, main and back matter; the contents chapter is the table of
// contents.
class LatexExporter {
public:
    LatexExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                  ImageService *imageService = nullptr);

    // Writes the source at `outputPath`, then the pictures, and returns the
    // sorted distinct warnings (merge tokens only).
    QStringList exportTo(const QString &outputPath);

    static QString preamble(const LatexPageSettings &page);
    // The pictures' folder beside `outputPath`: its base name, made of
    // letters, digits, "-", "_" and "." only (the name is written into the
    // source unescaped), then "-images".
    static QString imageFolderName(const QString &outputPath);

private:
    class ChapterWalk;
    struct CollectedImage {
        QString fileName;
        QByteArray bytes;
    };

    QString imageElement(const InlineImageMatch &match, const QString &folderName);
    void writeImages(const QString &folderPath) const;

    ExportSources m_sources;
    QHash<QString, CollectedImage> m_images;
    QStringList m_imageOrder;
    // Citation tokens written as they are, and how often, for the warnings.
    QHash<QString, int> m_rawCitations;
};

} // namespace larkspan

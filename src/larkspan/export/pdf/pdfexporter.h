#pragma once

#include "export/backgroundimagematch.h"
#include "export/exportrun.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPageSize>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPainter;

namespace larkspan {

class DBHandler;
class ImageService;
class SettingsService;

struct PdfBuildOptions {
    // Pixels of the markup become this many document units. A document laid
    // out on its device (the PDF writer, the printer) takes 1: the layout
    // itself maps screen pixels to the device's resolution.
    double scale = 1.0;
    // Only these chapters, in reading order (the beta-reader package).
    std::optional<QSet<QString>> chapterIds;
    // Plain text before the first chapter, in place of the title heading.
    QString coverNote;
    // The review copy: each node's annotations become numbered notes listed
    // under "Editorial Notes" at the end.
    bool reviewAnnotations = false;
};

// The print document of one build and what printing it needs.
struct PdfBuild {
    struct ChapterStart {
        QString chapterId;
        // The block the chapter's first output went into; -1 when the
        // chapter wrote nothing (it then owns no page).
        int firstBlock = -1;
    };

    std::unique_ptr<QTextDocument> document;
    QStringList warnings; // sorted, each once
    QString title;        // the stored title, "Untitled Manuscript" when blank
    QList<ChapterStart> chapters;
    QHash<QString, BackgroundImageMatch> backgrounds; // chapter id → resolved background
    // Text without a colour of its own prints in the manuscript's default
    // text colour, never in the screen theme's.
    QColor textColour = Qt::black;
};

struct PdfExportOptions {
    std::optional<QSet<QString>> chapterIds;
    QString coverNote;
    bool reviewAnnotations = false;
};

// Compiles the manuscript into a PDF: one rich-text document is built for
// the whole book by writing blocks and formats through one cursor, then laid
// out for the page and painted page by page, each chapter's background
// behind its pages. The same document, unprinted, serves the print preview.
// Written with QPdfWriter; no widgets.
class PdfExporter {
public:
    PdfExporter(DBHandler &dbHandler, SettingsService *settingsService, const QString &manuscriptId,
                ImageService *imageService = nullptr);

    // Writes the PDF at `outputPath` (replacing a file there only once it is
    // complete) and returns the sorted distinct warnings.
    QStringList exportTo(const QString &outputPath, const PdfExportOptions &options = {});

    PdfBuild buildDocument(const PdfBuildOptions &options);
    // The preview's document, built once for one preview: no cover note,
    // no backgrounds (the preview prints it itself).
    PdfBuild buildPreviewDocument(double scale = 1.0, const std::optional<QSet<QString>> &chapterIds = std::nullopt,
                                  bool reviewAnnotations = false);

    // The page size a `pdf_page_size` value names; nothing keeps the default.
    static std::optional<QPageSize> pageSizeFor(const QString &setting);
    // The primary screen's logical resolution, 96 without a screen.
    static double screenLogicalDpi();
    // Lays the build out on `device` (whose painter's origin is the top left
    // of the area inside the margins, `pageRect` its size in device units)
    // and paints every page: its chapter's background, then its slice of text.
    static void renderPages(PdfBuild &build, QPagedPaintDevice &device, const QSize &pageSize);
    static void paintPageBackground(QPainter &painter, const QRect &pageRect, const QImage &image,
                                    const BackgroundImageMatch &background, double scale);
    // For each page, the chapter id that owns it (empty for none).
    static QStringList pageOwners(const PdfBuild &build, double pageHeight);

private:
    class Builder;

    ExportSources m_sources;
};

} // namespace larkspan

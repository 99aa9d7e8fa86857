#pragma once

#include "export/pdf/pdfexporter.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class QPagedPaintDevice;

namespace larkspan {

// The compiled manuscript as the print preview shows it: built once, when
// the preview opens, and painted again on every page request of the
// preview (a page-setup change lays the same document out anew). Pages are
// painted as the PDF export paints them, without backgrounds.
class PrintPreviewDocument {
public:
    // `device` is the preview's printer: its resolution over the screen's
    // gives the build's scale.
    PrintPreviewDocument(PdfExporter &exporter, const QPagedPaintDevice &device,
                         const std::optional<QSet<QString>> &chapterIds = std::nullopt, bool reviewAnnotations = false);

    // The printer's document name: the manuscript's stored title, else
    // "Larkspan Manuscript".
    QString documentName() const;
    // Each warning once, in the order first seen.
    const QStringList &warnings() const { return m_warnings; }
    int pageCount() const;

    // One paint request: the document laid out for `device`'s page and printed there.
    void paint(QPagedPaintDevice &device);

private:
    PdfBuild m_build;
    QStringList m_warnings;
};

} // namespace larkspan

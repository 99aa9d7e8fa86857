#include "export/pdf/printpreviewdocument.h"

#include <QPagedPaintDevice>

namespace larkspan {

PrintPreviewDocument::PrintPreviewDocument(PdfExporter &exporter, const QPagedPaintDevice &device,
                                           const std::optional<QSet<QString>> &chapterIds, bool reviewAnnotations)
    // Laid out on the printer, whose layout maps the markup's pixels to its
    // own resolution: a scale here would count the resolution twice.
    : m_build(exporter.buildPreviewDocument(1.0, chapterIds, reviewAnnotations)) {
    Q_UNUSED(device);
    for (const QString &warning : m_build.warnings)
        if (!m_warnings.contains(warning))
            m_warnings << warning;
}

QString PrintPreviewDocument::documentName() const {
    return m_build.title.isEmpty() ? QStringLiteral("Larkspan Manuscript") : m_build.title;
}

int PrintPreviewDocument::pageCount() const { return m_build.document->pageCount(); }

void PrintPreviewDocument::paint(QPagedPaintDevice &device) {
    const QRect paintRect = device.pageLayout().paintRectPixels(device.logicalDpiX());
    PdfExporter::renderPages(m_build, device, paintRect.size());
}

} // namespace larkspan

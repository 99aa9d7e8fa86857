#include "export/pdf/printpreviewdocument.h"

#include <QPagedPaintDevice>

namespace larkspan {

PrintPreviewDocument::PrintPreviewDocument(PdfExporter &exporter, const QPagedPaintDevice &device,
                                           const std::optional<QSet<QString>> &chapterIds, bool reviewAnnotations)
    : m_build(exporter.buildPreviewDocument(device.logicalDpiX() / PdfExporter::screenLogicalDpi(), chapterIds,
                                            reviewAnnotations)) {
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

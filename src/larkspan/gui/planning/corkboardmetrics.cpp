/*
 * Turns a zoom factor into pixel sizes, an excerpt length and font sizes, each with a lower limit,
 * and holds the zoom arithmetic shared by the board's controls.
 */
#include "gui/planning/corkboardmetrics.h"

#include "utils/textrules.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace larkspan {

CorkboardMetrics CorkboardMetrics::forZoom(double zoom) {
    // At zoom 0.5 a card would be 110 wide and is held at 120. At 1.5 the title's 13.5 becomes 14
    // while the meta text's 10.5 becomes 10.
    auto scaled = [zoom](int minimum, int base) { return std::max(minimum, int(base * zoom)); };
    auto points = [zoom](int minimum, int base) { return std::max(minimum, int(roundHalfEven(base * zoom))); };
    CorkboardMetrics metrics;
    metrics.cardWidth = scaled(120, 220);
    metrics.stripHeight = scaled(4, 7);
    metrics.bodyMargin = scaled(4, 8);
    metrics.bodySpacing = scaled(2, 4);
    metrics.excerptLimit = scaled(60, 150);
    metrics.titlePt = points(6, 9);
    metrics.excerptPt = points(5, 8);
    metrics.metaPt = points(5, 7);
    metrics.detailTitlePt = points(7, 11);
    metrics.detailTextPt = points(6, 10);
    metrics.detailMetaPt = points(6, 8);
    return metrics;
}

QString CorkboardMetrics::zoomLabel(double zoom) { return QString::number(roundHalfEven(zoom * 100)) + u'%'; }

// Rounding comes before the limits: 2.004 becomes 2.0, and 0.3 is raised to 0.5.
double CorkboardMetrics::clampZoom(double zoom) { return std::clamp(roundHalfEven(zoom, 2), MIN_ZOOM, MAX_ZOOM); }

bool CorkboardMetrics::paletteIsDark() {
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    return window.red() + window.green() + window.blue() < 256;
}

} // namespace larkspan

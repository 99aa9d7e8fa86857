#pragma once

#include <QString>

namespace larkspan {

// Sizes of the corkboard's cards and detail panel at one zoom level. Widths
// truncate; font sizes round, halves to the even neighbour.
struct CorkboardMetrics {
    static constexpr double MIN_ZOOM = 0.5;
    static constexpr double MAX_ZOOM = 2.0;
    static constexpr double ZOOM_STEP = 0.25;

    int cardWidth = 0;
    int stripHeight = 0;
    int bodyMargin = 0;
    int bodySpacing = 0;
    int excerptLimit = 0;
    int titlePt = 0;
    int excerptPt = 0;
    int metaPt = 0;
    int detailTitlePt = 0;
    int detailTextPt = 0;
    int detailMetaPt = 0;

    static CorkboardMetrics forZoom(double zoom);
    // "150%".
    static QString zoomLabel(double zoom);
    // Rounded to two decimals and kept within the zoom range.
    static double clampZoom(double zoom);
    // The application palette's window colour adds up to less than 256.
    static bool paletteIsDark();
};

} // namespace larkspan

/*
 * Holds the one colour table the timeline draws from, in a light or a dark variant. The table is
 * built on first use from the application's window colour, and a refresh overwrites it in place,
 * so references handed out earlier then show the new values.
 */
#include "gui/planning/timelinepalette.h"

#include <QGuiApplication>
#include <QPalette>

namespace larkspan {

namespace {

bool applicationLooksDark() {
    // Without an application object there is no palette to ask, so the light table is used and
    // stays until refresh() runs.
    if (!qGuiApp)
        return false;
    const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    // For example 0x555555 sums to 255 and counts as dark, while 0x565656 sums to 258 and counts
    // as light.
    return window.red() + window.green() + window.blue() < 256;
}

TimelinePalette &table() {
    static TimelinePalette palette = applicationLooksDark() ? TimelinePalette::dark() : TimelinePalette::light();
    return palette;
}

} // namespace

// QColor built from a QRgb ignores the alpha byte, so these six-digit values come out opaque.
TimelinePalette TimelinePalette::light() {
    TimelinePalette p;
    p.cardBg = QColor(QRgb(0xffffff));
    p.cardBorder = QColor(QRgb(0xcccccc));
    p.cardHoverBg = QColor(QRgb(0xf0f4ff));
    p.cardHoverBorder = QColor(QRgb(0x6b9fff));
    p.cardSelectedBg = QColor(QRgb(0xdce8ff));
    p.cardSelectedBorder = QColor(QRgb(0x2a5fd8));
    p.headerBg = QColor(QRgb(0xe8e8e8));
    p.unplacedHeaderBg = QColor(QRgb(0xf5f0e8));
    p.ordinalBg = QColor(QRgb(0x4a6fa5));
    p.ordinalFg = QColor(QRgb(0xffffff));
    p.threadBg = QColor(QRgb(0xd0ddef));
    p.emptyFg = QColor(QRgb(0x999999));
    p.textFg = QColor(QRgb(0x000000));
    p.containerBg = QColor(QRgb(0xf8f8f8));
    p.stripBg = QColor(QRgb(0xfafafa));
    p.ghostText = QColor(QRgb(0x2a5fd8));
    p.chapterBg = QColor(QRgb(0xe8f0fe));
    p.sceneBg = QColor(QRgb(0xffffff));
    p.sectionBg = QColor(QRgb(0xfef9e8));
    return p;
}

// The hover background equals the chapter background here, so hovering a chapter card shows only
// in its border.
TimelinePalette TimelinePalette::dark() {
    TimelinePalette p;
    p.cardBg = QColor(QRgb(0x4a4a4a));
    p.cardBorder = QColor(QRgb(0x6a6a6a));
    p.cardHoverBg = QColor(QRgb(0x3a4a6a));
    p.cardHoverBorder = QColor(QRgb(0x6b9fff));
    p.cardSelectedBg = QColor(QRgb(0x2d5a7a));
    p.cardSelectedBorder = QColor(QRgb(0x6ab0f0));
    p.headerBg = QColor(QRgb(0x1f1f1f));
    p.unplacedHeaderBg = QColor(QRgb(0x3a3520));
    p.ordinalBg = QColor(QRgb(0x4a6fa5));
    p.ordinalFg = QColor(QRgb(0xffffff));
    p.threadBg = QColor(QRgb(0x2d3850));
    p.emptyFg = QColor(QRgb(0xaaaaaa));
    p.textFg = QColor(QRgb(0xffffff));
    p.containerBg = QColor(QRgb(0x2b2b2b));
    p.stripBg = QColor(QRgb(0x262626));
    p.ghostText = QColor(QRgb(0x6ab0f0));
    p.chapterBg = QColor(QRgb(0x3a4a6a));
    p.sceneBg = QColor(QRgb(0x4a4a4a));
    p.sectionBg = QColor(QRgb(0x5a5230));
    return p;
}

const TimelinePalette &TimelinePalette::current() { return table(); }

void TimelinePalette::refresh() { table() = applicationLooksDark() ? dark() : light(); }

QColor TimelinePalette::typeColour(NodeType nodeType) const {
    // Leaving out a default lets a compiler's enum warning point here when NodeType gains a value.
    switch (nodeType) {
    case NodeType::CHAPTER:
        return chapterBg;
    case NodeType::SCENE:
        return sceneBg;
    case NodeType::SECTION:
        return sectionBg;
    case NodeType::MANUSCRIPT:
        return cardBg;
    }
    return cardBg;
}

} // namespace larkspan

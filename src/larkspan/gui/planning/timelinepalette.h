#pragma once

#include "services/store/nodetype.h"

#include <QColor>
#include <QString>

namespace larkspan {

// The timeline's colours for the light or the dark look. Widgets take them
// when they are built, so a theme change shows at the next start.
struct TimelinePalette {
    QColor cardBg;
    QColor cardBorder;
    QColor cardHoverBg;
    QColor cardHoverBorder;
    QColor cardSelectedBg;
    QColor cardSelectedBorder;
    QColor headerBg;
    QColor unplacedHeaderBg;
    QColor ordinalBg;
    QColor ordinalFg;
    QColor threadBg;
    QColor emptyFg;
    QColor textFg;
    QColor containerBg;
    QColor stripBg;
    QColor ghostText;
    QColor chapterBg;
    QColor sceneBg;
    QColor sectionBg;

    static TimelinePalette light();
    static TimelinePalette dark();
    // The table later-built widgets use.
    static const TimelinePalette &current();
    // Resolves the table again against the application's palette: dark when
    // the window colour's red + green + blue is below 256, else light.
    static void refresh();

    // A card's background by its node type; an unknown type takes cardBg.
    QColor typeColour(NodeType nodeType) const;
};

} // namespace larkspan

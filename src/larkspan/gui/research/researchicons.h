#pragma once

#include <QIcon>
#include <QString>

namespace larkspan {

// The research library's icons: one per item kind, and the tree's rename
// and delete. They are drawn as paths rather than taken from a font, since
// the emoji a kind used to be shown by are empty boxes on a system without
// an emoji font; the lines take the palette's text colour when painted, so
// they read on the light, dark and high-contrast themes alike.
class ResearchIcons {
public:
    // A kind without an icon of its own gets a question mark.
    static QIcon kind(const QString &kind);
    static QIcon rename();
    static QIcon remove();
};

} // namespace larkspan

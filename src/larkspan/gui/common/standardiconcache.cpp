#include "gui/common/standardiconcache.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <algorithm>

namespace larkspan {

QIcon StandardIconCache::icon(QStyle *style, QStyle::StandardPixmap which) {
    if (!style)
        return QIcon();
    static QHash<QPair<const QStyle *, int>, QIcon> known;
    const QPair<const QStyle *, int> key{style, int(which)};
    const auto found = known.constFind(key);
    if (found != known.cend())
        return found.value();
    // A style that goes takes its icons along, so that a later style at the
    // same address starts afresh.
    const bool firstOfStyle =
        std::none_of(known.keyBegin(), known.keyEnd(), [style](const auto &k) { return k.first == style; });
    if (firstOfStyle)
        QObject::connect(style, &QObject::destroyed, [style] {
            known.removeIf([style](const auto &entry) { return entry.key().first == style; });
        });
    const QIcon icon = style->standardIcon(which);
    known.insert(key, icon);
    return icon;
}

} // namespace larkspan

#pragma once

#include "csl/cslengine.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace larkspan {

// Tells whether a citation's difference is the reference printing the title
// of a later note whose author the cite leaves out ("Birds of the Northern
// Coast (n 95)" where ours is "(n 95)"), as it does in later notes alike
// but for the note they point back to. In plain text a rewrite cannot tell a
// title from names left out, so the check takes a difference only when the
// reference is ours with the cited work's own title (in any case, quoted or
// in italics) inserted right before the "(n" of a cite that suppresses its
// author.
class LaterNoteTitleCheck {
public:
    // `itemOf` finds a work by its id (an empty object when there is none).
    static bool accepts(const QString &ours, const QString &ref, const QList<CslCite> &cites,
                        const std::function<QJsonObject(const QString &)> &itemOf);
};

} // namespace larkspan

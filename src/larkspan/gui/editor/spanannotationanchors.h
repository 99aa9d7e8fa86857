#pragma once

#include "gui/common/textchange.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace larkspan {

// Keeps the anchors of the open node's span annotations in step with every
// accepted edit of the content editor. The annotations area fills the
// lookup from its highlights and supplies the writer; without either,
// nothing happens.
class SpanAnnotationAnchors {
public:
    struct Anchor {
        QString id;
        int start = 0;
        int end = 0;
        bool operator==(const Anchor &other) const = default;
    };

    // Stores one annotation's new anchors (nothing: orphaned); false when
    // the write failed.
    std::function<bool(const QString &, std::optional<std::pair<int, int>>)> writeAnchor;
    // Re-reads the annotations after a write (it refills the lookup).
    std::function<void()> refreshHighlights;

    void setLookup(QList<Anchor> lookup) { m_lookup = std::move(lookup); }
    const QList<Anchor> &lookup() const { return m_lookup; }

    void onTextChanged(const TextChange &change);

private:
    QList<Anchor> m_lookup;
};

} // namespace larkspan

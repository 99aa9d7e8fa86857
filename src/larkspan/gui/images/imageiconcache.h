#pragma once

#include "services/images/imageservice.h"

#include <QHash>
#include <QIcon>
#include <QString>

namespace larkspan {

// Grid icons keyed by image id and content hash, so a refresh decodes only
// images it has not seen in that content before.
class ImageIconCache {
public:
    explicit ImageIconCache(int edge);

    // The icon of the record, decoded on first sight; a null icon when the
    // bytes are missing or undecodable.
    QIcon iconFor(const ImageRecord &image);
    // The scaled picture behind the icon (null when none).
    QPixmap pixmapFor(const ImageRecord &image);
    int decodeCount() const { return m_decodes; }
    int size() const { return m_pixmaps.size(); }
    void clear() { m_pixmaps.clear(); }

private:
    int m_edge;
    int m_decodes = 0;
    QHash<QString, QPixmap> m_pixmaps;
};

} // namespace larkspan

#pragma once

#include "services/entities/entityservice.h"

#include <QHash>
#include <QList>
#include <QString>

namespace larkspan {

// The content editor's marks on entity mentions, redrawn from the entity
// panel's lists (by kind) whenever the panel reads them again.
class EntityHighlights {
public:
    using EntitiesByKind = QHash<QString, QList<EntityRecord>>;

    virtual ~EntityHighlights() = default;

    virtual void showEntityHighlights(const EntitiesByKind &entitiesByKind) = 0;
};

} // namespace larkspan

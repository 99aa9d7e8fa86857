#pragma once

#include "gui/entities/entitydetaildialog.h"

namespace larkspan {

// Any entity as its baseline record (concepts, and kinds without a typed
// dialog), with its variables and continuity range, read-only.
class SimpleEntityDetailDialog : public EntityDetailDialog {
    Q_OBJECT
public:
    SimpleEntityDetailDialog(const EntityRecord &entity, UserPrompts &prompts, QWidget *parent = nullptr,
                             ImageService *imageService = nullptr, const QString &manuscriptId = {},
                             EntityService *entityService = nullptr)
        : EntityDetailDialog(Shape::Simple, entity, prompts, parent, imageService, manuscriptId, entityService) {}
};

} // namespace larkspan

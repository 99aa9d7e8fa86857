/*
 * Passes the item, prompts and image service to the shared detail dialog in its typed shape,
 * adding no behaviour of its own.
 */
#pragma once

#include "gui/entities/entitydetaildialog.h"

namespace larkspan {

// An item with its profile, read-only.
class ItemDetailDialog : public EntityDetailDialog {
    Q_OBJECT
public:
    ItemDetailDialog(const EntityRecord &item, UserPrompts &prompts, QWidget *parent = nullptr,
            ImageService *imageService = nullptr, const QString &manuscriptId = {})
        : EntityDetailDialog(Shape::Typed, item, prompts, parent, imageService, manuscriptId) {}
};

} // namespace larkspan

/*
 * Passes the location, prompts and image service to the shared detail dialog in its typed shape,
 * adding no behaviour of its own.
 */
#pragma once

#include "gui/entities/entitydetaildialog.h"

namespace larkspan {

// A location with its profile, read-only.
class LocationDetailDialog : public EntityDetailDialog {
    Q_OBJECT
public:
    LocationDetailDialog(const EntityRecord &location, UserPrompts &prompts, QWidget *parent = nullptr,
            ImageService *imageService = nullptr, const QString &manuscriptId = {})
        : EntityDetailDialog(Shape::Typed, location, prompts, parent, imageService, manuscriptId) {}
};

} // namespace larkspan

/*
 * Passes the organisation, prompts and image service to the shared detail dialog in its typed
 * shape, adding no behaviour of its own.
 */
#pragma once

#include "gui/entities/entitydetaildialog.h"

namespace larkspan {

// An organisation with its profile, read-only.
class OrganisationDetailDialog : public EntityDetailDialog {
    Q_OBJECT
public:
    OrganisationDetailDialog(const EntityRecord &organisation, UserPrompts &prompts, QWidget *parent = nullptr,
            ImageService *imageService = nullptr, const QString &manuscriptId = {})
        : EntityDetailDialog(Shape::Typed, organisation, prompts, parent, imageService, manuscriptId) {}
};

} // namespace larkspan

/*
 * Sets up the shared management dialog with the form for the "organisation" kind and re-emits its
 * change signal as organisationsChanged.
 */
#pragma once

#include "gui/entities/entitymanagementdialog.h"

namespace larkspan {

// The organisations (factions) of the open manuscript, on the shared management design.
class OrganisationManagementDialog : public EntityManagementDialog {
    Q_OBJECT
public:
    // The base takes the image service before the parent, the reverse of the order here.
    OrganisationManagementDialog(EntityService &entities, UserPrompts &prompts, const QString &manuscriptId,
            const QString &initialOrganisationId = {}, QWidget *parent = nullptr, ImageService *imageService = nullptr)
        : EntityManagementDialog(managementForm(QStringLiteral("organisation")), entities, prompts, manuscriptId,
                                 initialOrganisationId, imageService, parent) {
        connect(this, &EntityManagementDialog::entityChanged, this, &OrganisationManagementDialog::organisationsChanged);
    }

signals:
    // Carries no arguments, so a listener cannot tell which organisation changed.
    void organisationsChanged();
};

} // namespace larkspan

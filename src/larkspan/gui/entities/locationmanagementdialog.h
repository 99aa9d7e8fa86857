/*
 * Sets up the shared management dialog with the form for the "location" kind and re-emits its
 * change signal as locationsChanged.
 */
#pragma once

#include "gui/entities/entitymanagementdialog.h"

namespace larkspan {

// The locations of the open manuscript, on the shared management design.
class LocationManagementDialog : public EntityManagementDialog {
    Q_OBJECT
public:
    // The base takes the image service before the parent, the reverse of the order here.
    LocationManagementDialog(EntityService &entities, UserPrompts &prompts, const QString &manuscriptId,
            const QString &initialLocationId = {}, QWidget *parent = nullptr, ImageService *imageService = nullptr)
        : EntityManagementDialog(managementForm(QStringLiteral("location")), entities, prompts, manuscriptId,
                                 initialLocationId, imageService, parent) {
        connect(this, &EntityManagementDialog::entityChanged, this, &LocationManagementDialog::locationsChanged);
    }

signals:
    // Carries no arguments, so a listener cannot tell which location changed.
    void locationsChanged();
};

} // namespace larkspan

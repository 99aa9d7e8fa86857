/*
 * Sets up the shared management dialog with the form for the "item" kind and re-emits its change
 * signal as itemsChanged.
 */
#pragma once

#include "gui/entities/entitymanagementdialog.h"

namespace larkspan {

// The items of the open manuscript, on the shared management design.
class ItemManagementDialog : public EntityManagementDialog {
    Q_OBJECT
public:
    // The base takes the image service before the parent, the reverse of the order here.
    ItemManagementDialog(EntityService &entities, UserPrompts &prompts, const QString &manuscriptId,
            const QString &initialItemId = {}, QWidget *parent = nullptr, ImageService *imageService = nullptr)
        : EntityManagementDialog(managementForm(QStringLiteral("item")), entities, prompts, manuscriptId,
                                 initialItemId, imageService, parent) {
        connect(this, &EntityManagementDialog::entityChanged, this, &ItemManagementDialog::itemsChanged);
    }

signals:
    // Carries no arguments, so a listener has to reload its items.
    void itemsChanged();
};

} // namespace larkspan

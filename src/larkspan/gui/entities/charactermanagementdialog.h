/*
 * Binds the shared management dialog to the character form and passes its change signal on under a
 * name of its own.
 */
#pragma once

#include "gui/entities/entitymanagementdialog.h"

namespace larkspan {

// The characters of the open manuscript, on the shared management design.
class CharacterManagementDialog : public EntityManagementDialog {
    Q_OBJECT
public:
    CharacterManagementDialog(EntityService &entities, UserPrompts &prompts, const QString &manuscriptId,
            const QString &initialCharacterId = {}, QWidget *parent = nullptr, ImageService *imageService = nullptr)
        : EntityManagementDialog(managementForm(QStringLiteral("character")), entities, prompts, manuscriptId,
                                 initialCharacterId, imageService, parent) {
        // Signal to signal: every entityChanged of the base goes straight out as
        // charactersChanged, the one that EntityCommands listens to.
        connect(this, &EntityManagementDialog::entityChanged, this, &CharacterManagementDialog::charactersChanged);
    }

signals:
    void charactersChanged();
};

} // namespace larkspan

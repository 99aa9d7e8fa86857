#pragma once

#include "gui/entities/entitymanagementdialog.h"

namespace larkspan {

// The entities of a kind without a profile (concepts): name, keywords,
// description, variables, continuity and signatures. It keeps input away from
// the other windows while it is open.
class SimpleEntityManagementDialog : public EntityManagementDialog {
    Q_OBJECT
public:
    SimpleEntityManagementDialog(EntityService &entities, UserPrompts &prompts, const QString &manuscriptId,
                                 const QString &entityType, const QString &dialogTitle, QWidget *parent = nullptr)
        : EntityManagementDialog(simpleManagementForm(entityType, dialogTitle), entities, prompts, manuscriptId, {},
                                 nullptr, parent) {
        setWindowModality(Qt::ApplicationModal);
        connect(this, &EntityManagementDialog::entityChanged, this, &SimpleEntityManagementDialog::entitiesChanged);
    }

signals:
    void entitiesChanged();
};

} // namespace larkspan

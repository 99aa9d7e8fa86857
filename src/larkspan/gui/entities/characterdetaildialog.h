/*
 * Fixes the shared detail dialog to its typed shape for a character record; the layout and the
 * images tab come from the base class.
 */
#pragma once

#include "gui/entities/entitydetaildialog.h"

namespace larkspan {

// A character with its profile, read-only.
class CharacterDetailDialog : public EntityDetailDialog {
    Q_OBJECT
public:
    CharacterDetailDialog(const EntityRecord &character, UserPrompts &prompts, QWidget *parent = nullptr,
            ImageService *imageService = nullptr, const QString &manuscriptId = {})
        : EntityDetailDialog(Shape::Typed, character, prompts, parent, imageService, manuscriptId) {}
};

} // namespace larkspan

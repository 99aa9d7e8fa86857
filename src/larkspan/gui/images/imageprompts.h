#pragma once

#include "gui/common/qtuserprompts.h"

#include <QTextDocument>

namespace larkspan {

// The prompts the window passes, else real message boxes.
inline UserPrompts &imagePromptsOr(UserPrompts *prompts) {
    static QtUserPrompts fallback;
    return prompts ? *prompts : fallback;
}

// Message boxes guess rich text: a message holding a stored name that looks
// like markup is handed over as escaped rich text, so it reads as typed.
inline QString messageText(const QString &plain) {
    return Qt::mightBeRichText(plain) ? Qt::convertFromPlainText(plain, Qt::WhiteSpaceNormal) : plain;
}

} // namespace larkspan

#include "gui/app/scripteduserprompts.h"

#include <QDialog>

namespace larkspan {

int ScriptedUserPrompts::execDialog(QDialog &dialog) {
    m_asked.append({QStringLiteral("dialog"), dialog.windowTitle(), {}});
    if (dialogHandler)
        return dialogHandler(dialog);
    return QDialog::Rejected;
}

} // namespace larkspan

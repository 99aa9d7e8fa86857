#include "gui/common/scripteduserprompts.h"

#include <QDialog>
#include <QMessageBox>

namespace larkspan {

int ScriptedUserPrompts::execDialog(QDialog &dialog) {
    // A message box is recorded with its text, so tests read what it said.
    const auto *box = qobject_cast<QMessageBox *>(&dialog);
    m_asked.append({QStringLiteral("dialog"), dialog.windowTitle(), box ? box->text() : QString()});
    if (dialogHandler)
        return dialogHandler(dialog);
    return QDialog::Rejected;
}

void ScriptedUserPrompts::showDialog(QDialog &dialog) {
    m_asked.append({QStringLiteral("shown"), dialog.windowTitle(), QString()});
    dialog.show();
    if (shownDialogHandler)
        shownDialogHandler(dialog);
}

} // namespace larkspan

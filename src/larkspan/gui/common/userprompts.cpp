/*
 * Default ways of showing a dialog, opening a link and asking the user to choose among given
 * buttons.
 */
#include "gui/common/userprompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>

namespace larkspan {

void UserPrompts::showDialog(QDialog &dialog) { dialog.show(); }

bool UserPrompts::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

int UserPrompts::choice(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
                        const QList<ChoiceButton> &buttons, int defaultButton, const QString &informativeText) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    if (!informativeText.isEmpty())
        box.setInformativeText(informativeText);
    QList<QAbstractButton *> made;
    for (const auto &[label, role] : buttons)
        made << box.addButton(label, role);
    // An index outside the list, such as -1, leaves the default button to Qt.
    if (defaultButton >= 0 && defaultButton < made.size())
        box.setDefaultButton(qobject_cast<QPushButton *>(made.at(defaultButton)));
    execDialog(box);
    // The index follows the order of `buttons`; it is -1 when clickedButton() is null.
    return int(made.indexOf(box.clickedButton()));
}

} // namespace larkspan

#include "gui/common/qtuserprompts.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>

namespace larkspan {

namespace {

// Message texts carry titles and names the author or a bundle or web page
// chose; Qt would guess rich text from a stray tag, so they are shown as
// written.
QMessageBox::StandardButton plainBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                     const QString &text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

// The same for an input dialog's label.
void plainLabel(QInputDialog &dialog) {
    if (auto *label = dialog.findChild<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

} // namespace

void QtUserPrompts::information(QWidget *parent, const QString &title, const QString &text) {
    plainBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtUserPrompts::warning(QWidget *parent, const QString &title, const QString &text) {
    plainBox(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QtUserPrompts::critical(QWidget *parent, const QString &title, const QString &text) {
    plainBox(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton QtUserPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton) {
    return plainBox(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

std::optional<QString> QtUserPrompts::getText(QWidget *parent, const QString &title, const QString &label,
                                              const QString &initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtUserPrompts::getMultiLineText(QWidget *parent, const QString &title, const QString &label,
                                                       const QString &initial) {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(parent, title, label, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtUserPrompts::getItem(QWidget *parent, const QString &title, const QString &label,
                                              const QStringList &items, int current) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items.at(current));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<int> QtUserPrompts::getItemIndex(QWidget *parent, const QString &title, const QString &label,
                                               const QStringList &items, int current) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items.at(current));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const auto *combo = dialog.findChild<QComboBox *>();
    const int index = combo ? combo->currentIndex() : int(items.indexOf(dialog.textValue()));
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

std::optional<int> QtUserPrompts::getInt(QWidget *parent, const QString &title, const QString &label, int value,
                                         int minValue, int maxValue, int step) {
    bool ok = false;
    const int chosen = QInputDialog::getInt(parent, title, label, value, minValue, maxValue, step, &ok);
    if (!ok)
        return std::nullopt;
    return chosen;
}

QString QtUserPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtUserPrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                       const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString QtUserPrompts::getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int QtUserPrompts::execDialog(QDialog &dialog) { return dialog.exec(); }

} // namespace larkspan

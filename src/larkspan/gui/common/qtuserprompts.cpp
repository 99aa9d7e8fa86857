#include "gui/common/qtuserprompts.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

namespace larkspan {

void QtUserPrompts::information(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::information(parent, title, text);
}

void QtUserPrompts::warning(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::warning(parent, title, text);
}

void QtUserPrompts::critical(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::critical(parent, title, text);
}

QMessageBox::StandardButton QtUserPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton) {
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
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
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
    if (!ok)
        return std::nullopt;
    return item;
}

std::optional<int> QtUserPrompts::getItemIndex(QWidget *parent, const QString &title, const QString &label,
                                               const QStringList &items, int current) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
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

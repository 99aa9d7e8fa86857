/*
 * Runs each prompt as a modal dialog and turns the way it closed into the return value: a
 * cancelled input gives nullopt, so an accepted empty text stays distinct, and a cancelled file
 * prompt gives an empty string. Message prompts share plainBox, while each input prompt sets up
 * its own QInputDialog. Widening measures the window title and stretches the label, so both must
 * be set before it, and it must come before exec.
 */
#include "gui/common/qtuserprompts.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>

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
    // With NoButton, as the three notices pass, Qt picks the default itself.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    QtUserPrompts::widenForTitle(box);
    // A box closed with no button to report gives -1. That counts as Cancel even when `buttons`
    // does not offer it, so a caller asking Yes or No must expect it too.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

// The same for an input dialog's label.
void plainLabel(QInputDialog &dialog) {
    // The label is created by setLabelText; called before that, this finds nothing and silently
    // leaves the format to Qt's guess.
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
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    dialog.setTextValue(initial);
    widenForTitle(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtUserPrompts::getMultiLineText(QWidget *parent, const QString &title, const QString &label,
                                                       const QString &initial) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    // Swaps the single-line field for a plain text edit, so line breaks in the initial text and in
    // the answer survive.
    dialog.setOption(QInputDialog::UsePlainTextEditForTextInput);
    dialog.setTextValue(initial);
    widenForTitle(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtUserPrompts::getItem(QWidget *parent, const QString &title, const QString &label,
                                              const QStringList &items, int current) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    // Preselection goes by text, so the items must be in place first. An index outside the list,
    // such as -1, or 3 with three items, is skipped and the box keeps its own choice.
    if (current >= 0 && current < items.size())
        dialog.setTextValue(items.at(current));
    widenForTitle(dialog);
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
    widenForTitle(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Texts may repeat, so the place is read from the combo box: with Draft, Notes, Draft and the
    // last one chosen, currentIndex gives 2 where indexOf would give 0. The text search only
    // serves if no combo box is found.
    const auto *combo = dialog.findChild<QComboBox *>();
    const int index = combo ? combo->currentIndex() : int(items.indexOf(dialog.textValue()));
    // An index of -1, as from an empty list, reads as no choice.
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

std::optional<int> QtUserPrompts::getInt(QWidget *parent, const QString &title, const QString &label, int value,
                                         int minValue, int maxValue, int step) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    plainLabel(dialog);
    // The range goes in before the value, since the dialog starts with 0 to 99 and clamps to it:
    // 500 in a range of 1 to 1000 would otherwise become 99.
    dialog.setIntRange(minValue, maxValue);
    dialog.setIntValue(value);
    dialog.setIntStep(step);
    widenForTitle(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.intValue();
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

// Returns the dialog's own result code; only message boxes and input dialogs are changed before
// they run.
int QtUserPrompts::execDialog(QDialog &dialog) {
    widenForTitle(dialog);
    return dialog.exec();
}

int QtUserPrompts::widthForTitle(const QWidget &dialog) {
    // The reserve grows with the dialog's font: a title 200 pixels wide at a line height of 16
    // gives 200 + 10 * 16 = 360.
    const QFontMetrics metrics(dialog.font());
    // Room for the window's icon, its three buttons and the bar's margins.
    return metrics.horizontalAdvance(dialog.windowTitle()) + 10 * metrics.height();
}

void QtUserPrompts::widenForTitle(QDialog &dialog) {
    const int width = widthForTitle(dialog);
    // The spacer gets a new row below the last and spans all columns, so it widens the box as a
    // whole. The layout then owns it, and each further call adds another row.
    if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
        // A message box sizes itself from its layout and ignores a minimum
        // width, so the room goes into the layout as a spacer.
        if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                          1, std::max(1, grid->columnCount()));
        return;
    }
    // An input dialog takes its size from its layout too; its label is the
    // one part of it always there, so the room goes to the label.
    if (qobject_cast<QInputDialog *>(&dialog)) {
        if (auto *label = dialog.findChild<QLabel *>()) {
            const QStyle *style = dialog.style();
            const int margins = style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &dialog) +
                                style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &dialog);
            // The layout puts its side margins around the label, so they come off first: a width
            // of 360 with margins of 11 on each side asks for 338. A larger minimum already set is
            // kept.
            label->setMinimumWidth(std::max(label->minimumWidth(), width - margins));
        }
    }
}

} // namespace larkspan

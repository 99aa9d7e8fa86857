#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QDialog;
class QUrl;
class QWidget;

namespace larkspan {

// Every modal question the window and its commands ask goes through here, so
// a test answers by script instead of blocking on a dialog.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) = 0;

    // Nothing when the author cancels.
    virtual std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                           const QString &initial = {}) = 0;
    virtual std::optional<QString> getMultiLineText(QWidget *parent, const QString &title, const QString &label,
                                                    const QString &initial = {}) = 0;
    virtual std::optional<QString> getItem(QWidget *parent, const QString &title, const QString &label,
                                           const QStringList &items, int current = 0) = 0;
    // The place of the chosen entry, so that entries reading the same stay
    // apart; nothing when the author cancels.
    virtual std::optional<int> getItemIndex(QWidget *parent, const QString &title, const QString &label,
                                            const QStringList &items, int current = 0) {
        const auto chosen = getItem(parent, title, label, items, current);
        const qsizetype index = chosen ? items.indexOf(*chosen) : -1;
        return index < 0 ? std::nullopt : std::optional<int>(int(index));
    }
    virtual std::optional<int> getInt(QWidget *parent, const QString &title, const QString &label, int value,
                                      int minValue, int maxValue, int step = 1) = 0;

    // Empty when the author cancels.
    virtual QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    virtual QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                    const QString &filter) = 0;
    virtual QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) = 0;

    // Runs an area's own modal dialog; returns its result code.
    virtual int execDialog(QDialog &dialog) = 0;
    // Shows a dialog that lives beside the window (no event loop of its own).
    virtual void showDialog(QDialog &dialog);
    // Hands a link to the desktop (mail client, web browser); false when
    // nothing took it.
    virtual bool openUrl(const QUrl &url);

    // A message box with buttons of its own, run through execDialog: the
    // index of the button pressed, or -1 when the box was closed otherwise.
    using ChoiceButton = std::pair<QString, QMessageBox::ButtonRole>;
    int choice(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
               const QList<ChoiceButton> &buttons, int defaultButton, const QString &informativeText = {});
};

} // namespace larkspan

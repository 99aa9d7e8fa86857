#pragma once

#include "gui/common/userprompts.h"

namespace larkspan {

// The prompts as real Qt dialogs.
class QtUserPrompts : public UserPrompts {
public:
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;
    void critical(QWidget *parent, const QString &title, const QString &text) override;
    QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override;
    std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                   const QString &initial = {}) override;
    std::optional<QString> getMultiLineText(QWidget *parent, const QString &title, const QString &label,
                                            const QString &initial = {}) override;
    std::optional<QString> getItem(QWidget *parent, const QString &title, const QString &label,
                                   const QStringList &items, int current = 0) override;
    std::optional<int> getItemIndex(QWidget *parent, const QString &title, const QString &label,
                                    const QStringList &items, int current = 0) override;
    std::optional<int> getInt(QWidget *parent, const QString &title, const QString &label, int value, int minValue,
                              int maxValue, int step = 1) override;
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override;
    QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
    int execDialog(QDialog &dialog) override;

    // The width a small dialog needs so the title bar shows its whole title
    // beside the window's icon and buttons.
    static int widthForTitle(const QWidget &dialog);
    // Widens a message box or an input dialog to that width; larger dialogs
    // are left as they are.
    static void widenForTitle(QDialog &dialog);
};

} // namespace larkspan

#pragma once

#include "services/citations/cslstyles.h"

#include <QDialog>
#include <functional>

class QVBoxLayout;

namespace larkspan {

class UserPrompts;

// Lists the installed CSL styles with a Delete button each, and the shipped
// ones, which stay.
class ManageCslStylesDialog : public QDialog {
    Q_OBJECT
public:
    // `deleted` runs after a style file was removed, with the style's id.
    ManageCslStylesDialog(UserPrompts &prompts, std::function<void(const QString &styleId)> deleted,
                          QWidget *parent = nullptr);

    void rebuildRows();
    // Asks, then removes the style's file.
    void deleteStyle(const CslStyleEntry &style);

private:
    UserPrompts &m_prompts;
    std::function<void(const QString &)> m_deleted;
    QWidget *m_rowsWidget = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

} // namespace larkspan

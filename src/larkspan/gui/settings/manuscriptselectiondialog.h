#pragma once

#include "utils/jsontext.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace larkspan {

// The named options of the selection dialog; the defaults are those of
// Open Manuscript.
struct ManuscriptSelectionOptions {
    bool showNew = true;
    bool showDelete = true;
    QString windowTitle = QStringLiteral("Open Manuscript");
    QString prompt = QStringLiteral("Select a manuscript to open:");
    QString openButtonText = QStringLiteral("Open");

    // Delete Manuscript with nothing open: the accepting button deletes, so
    // there is no second Delete button.
    static ManuscriptSelectionOptions forDeleting() {
        ManuscriptSelectionOptions options;
        options.showDelete = false;
        options.windowTitle = QStringLiteral("Delete Manuscript");
        options.prompt = QStringLiteral("Select a manuscript to delete:");
        options.openButtonText = QStringLiteral("Delete");
        return options;
    }
};

// The modal list from which the author picks a registered manuscript (or,
// with New and Delete switched off, a sample). It only chooses: opening,
// creating and deleting are its callers' work and the delete callback's.
class ManuscriptSelectionDialog : public QDialog {
    Q_OBJECT
public:
    using Options = ManuscriptSelectionOptions;
    // Called with a manuscript id; true only when it was really deleted.
    using DeleteCallback = std::function<bool(const QString &)>;

    // `manuscripts` maps id → {title, path, lastOpened?}, shown in its own
    // order (the registry's order of registration).
    ManuscriptSelectionDialog(const OrderedJson &manuscripts, const std::optional<QString> &lastOpenedId = std::nullopt,
                              QWidget *parent = nullptr, DeleteCallback onDeleteRequested = {},
                              const Options &options = Options());

    // The chosen id; nothing when cancelled or New was chosen.
    std::optional<QString> selectedId() const { return m_selectedId; }
    bool newRequested() const { return m_newRequested; }

    // The information line of a row: when it was last opened, else when the
    // file was modified, else the path.
    static QString informationLine(const OrderedJson &record);
    // "05 Mar 2026  14:07".
    static QString formatDate(const QDateTime &local);

    QListWidget *list() const { return m_list; }
    QPushButton *openButton() const { return m_openButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *newButton() const { return m_newButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    const QStringList &ids() const { return m_ids; }

private:
    void addRow(const QString &id, const OrderedJson &record);
    void onCurrentRowChanged(int row);
    void colourRows();
    void onOpen();
    void onNew();
    void onDelete();

    QStringList m_ids;
    std::optional<QString> m_selectedId;
    bool m_newRequested = false;
    DeleteCallback m_onDeleteRequested;
    QListWidget *m_list = nullptr;
    QPushButton *m_newButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_openButton = nullptr;
};

} // namespace larkspan

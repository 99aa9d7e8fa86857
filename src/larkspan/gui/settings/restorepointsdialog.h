#pragma once

#include "services/history/restorepointservice.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace larkspan {

class UserPrompts;

// The restore points of the open manuscript, milestones first, from which
// the author restores, renames, deletes or compares one. Holds no service:
// the window gives it the records and the three callbacks, and performs the
// restore after the dialog has closed.
class RestorePointsDialog : public QDialog {
    Q_OBJECT
public:
    // True when the point was deleted.
    using DeleteCallback = std::function<bool(const QString &path, const RestorePointRecord &record)>;
    // Returns when the comparison is closed.
    using CompareCallback = std::function<void(const QString &path, const RestorePointRecord &record)>;
    // The label now stored, nothing when renaming failed.
    using NameCallback = std::function<std::optional<QString>(const QString &path, const QString &name)>;

    RestorePointsDialog(const QList<RestorePointRecord> &records, UserPrompts &prompts, QWidget *parent = nullptr,
                        DeleteCallback onDeleteRequested = {}, CompareCallback onCompareRequested = {},
                        NameCallback onNameRequested = {});

    // The point chosen with Restore Selected; nothing otherwise.
    std::optional<QString> selectedPath() const { return m_selectedPath; }
    const QList<RestorePointRecord> &records() const { return m_records; }

    // How a stored label reads in the Type column ("auto" -> "Automatic").
    static QString displayLabel(const QString &label);
    // 1023 B, 1.0 KB, 1.0 MB.
    static QString sizeText(qint64 bytes);
    // "1 restore point · 1.0 KB total on disk".
    static QString summaryText(const QList<RestorePointRecord> &records);

    QTableWidget *table() const { return m_table; }
    QLabel *summaryLabel() const { return m_summary; }
    QPushButton *renameButton() const { return m_renameButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *compareButton() const { return m_compareButton; }
    QPushButton *restoreButton() const { return m_restoreButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

public slots:
    void restoreSelected();
    void renameSelected();
    void deleteSelected();
    void compareSelected();

private:
    void fillRow(int row);
    void updateButtons();
    int currentIndex() const;

    QList<RestorePointRecord> m_records;
    UserPrompts &m_prompts;
    DeleteCallback m_onDelete;
    CompareCallback m_onCompare;
    NameCallback m_onName;
    std::optional<QString> m_selectedPath;
    QTableWidget *m_table = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_renameButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_compareButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace larkspan

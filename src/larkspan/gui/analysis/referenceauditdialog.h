#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace larkspan {

class NodeReferenceService;
class UserPrompts;

// Lists every reference a story entity holds to a chapter, scene or section
// (introduction, exit, signature start and end), marks the ones whose node
// is gone, and clears all missing ones at once after a confirmation.
class ReferenceAuditDialog : public QDialog {
    Q_OBJECT
public:
    ReferenceAuditDialog(NodeReferenceService &service, const QString &manuscriptId, UserPrompts &prompts,
                         QWidget *parent = nullptr);

public slots:
    void reload();
    void clearMissing();

private:
    NodeReferenceService &m_service;
    QString m_manuscriptId;
    UserPrompts &m_prompts;
    QLabel *m_summary = nullptr;
    QTreeWidget *m_tree = nullptr;
    QPushButton *m_clear = nullptr;
};

} // namespace larkspan

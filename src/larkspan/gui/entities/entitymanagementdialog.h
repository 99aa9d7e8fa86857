#pragma once

#include "gui/entities/entityforms.h"
#include "services/entities/entityrecord.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QWidget;

namespace larkspan {

class EntityImagesTab;
class EntityService;
class ImageService;
class MandatoryFieldGuard;
class UserPrompts;
struct ProseLeaf;

// The window in which the author keeps the entities of one kind: the list on
// the left, the form on the right, no Save button. Every committed field
// stores the whole record at once; a new record is created by the first
// commit at which both required fields are filled. The five kinds' dialogs
// are this one over their own form table.
class EntityManagementDialog : public QDialog {
    Q_OBJECT
public:
    EntityManagementDialog(ManagementForm form, EntityService &entities, UserPrompts &prompts,
                           const QString &manuscriptId, const QString &initialId = {},
                           ImageService *imageService = nullptr, QWidget *parent = nullptr);
    ~EntityManagementDialog() override;

    const ManagementForm &form() const { return m_form; }
    // The entity in the form; nothing while the form holds a new one.
    const std::optional<QString> &currentEntityId() const { return m_currentId; }
    // The recorded node range of a signature row, as (start id, end id).
    std::pair<std::optional<QString>, std::optional<QString>> signatureRange(int row) const;
    EntityImagesTab *imagesTab() const { return m_imagesTab; }

signals:
    // After every successful save (creation or update) and every deletion.
    void entityChanged();

private:
    struct SignatureRange {
        std::optional<QString> startNodeType;
        std::optional<QString> startNodeId;
        std::optional<QString> endNodeType;
        std::optional<QString> endNodeId;
    };
    // What the store held when the record was loaded, for the widgets that
    // cannot show every stored value.
    struct Stored {
        TextPairs profile;
        std::optional<QString> introductionNodeId;
        std::optional<QString> introductionNodeType;
        std::optional<QString> exitNodeId;
        std::optional<QString> exitNodeType;
    };

    void buildUi();
    QWidget *buildForm();
    QComboBox *makeNodePicker(const QString &objectName);
    void loadNodeOptions();
    void loadList(const std::optional<QString> &selectId = std::nullopt);
    void onSelected(int row);
    void loadIntoForm(const EntityRecord &record);
    void newEntity();
    void autoSave();
    void deleteEntity();

    void onAddTokenRow();
    void onRemoveTokenRow();
    void onAddSignatureRow();
    void onRemoveSignatureRow();
    void onSignatureRowChanged(int row);
    void onSignatureRangeChanged();

    // Nothing when a row makes the variables unwritable; `problem` says which.
    std::optional<TextPairs> collectTokenVariables(QString &problem) const;
    QList<EntitySignature> collectSignatures() const;
    QVariantMap collectProfile() const;
    std::optional<QString> nodeTypeOf(const QString &nodeId) const;
    void selectNode(QComboBox *picker, const std::optional<QString> &nodeId);
    void setComboValue(QComboBox *combo, const QString &value);
    // Shown on the next turn of the event loop: a commit often comes from a
    // focus change, and a box inside a focus event nests an event loop.
    void warnLater(const QString &text);

    // The service calls of this kind.
    QList<EntityRecord> listRecords();
    std::optional<EntityRecord> readRecord(const QString &id);
    QString createRecord(const QString &name, const QString &keywords, const QString &description,
                         const QVariantMap &profile);
    int updateRecord(const QString &id, const QString &name, const QString &keywords, const QString &description,
                     const QVariantMap &profile);
    void deleteRecord(const QString &id);

    ManagementForm m_form;
    EntityService &m_entities;
    UserPrompts &m_prompts;
    QString m_manuscriptId;
    ImageService *m_imageService;
    EntityImagesTab *m_imagesTab = nullptr;
    std::optional<QString> m_currentId;
    QStringList m_ids;
    bool m_loading = false;
    MandatoryFieldGuard *m_guard = nullptr;
    QList<ProseLeaf> m_nodeData;
    QList<SignatureRange> m_signatureRanges;
    Stored m_stored;
    // Widgets changed by the author since the record was loaded or saved.
    QSet<QWidget *> m_touched;
    bool m_signaturesUnread = false;
    // The last variables problem told, so one broken table is told once.
    QString m_toldVariablesProblem;

    QListWidget *m_list = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_keywordsEdit = nullptr;
    QTextEdit *m_descriptionEdit = nullptr;
    QHash<QString, QWidget *> m_fieldWidgets;
    QTableWidget *m_variablesTable = nullptr;
    QTableWidget *m_signaturesTable = nullptr;
    QComboBox *m_introductionPicker = nullptr;
    QComboBox *m_exitPicker = nullptr;
    QComboBox *m_startPicker = nullptr;
    QComboBox *m_endPicker = nullptr;
    QPushButton *m_newButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    // Tells how many tokens in the prose followed the last rename.
    QLabel *m_tokensUpdatedLabel = nullptr;
    QPushButton *m_addTokenButton = nullptr;
    QPushButton *m_removeTokenButton = nullptr;
    QPushButton *m_addSignatureButton = nullptr;
    QPushButton *m_removeSignatureButton = nullptr;
};

} // namespace larkspan

#pragma once

#include "services/entities/entityrecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QDialog;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QWidget;

namespace larkspan {

class ChangeHistory;
class EntityHighlights;
class TokenInserter;

class DBHandler;
class EntityPanel;
class EntityService;
class ImageService;
class NodeSelection;
class OpenManuscript;
class SettingsService;
class UserPrompts;

// What the entity commands work with, handed over by the window.
struct EntityContext {
    EntityService &entities;
    // Nothing when the window stores no pictures.
    ImageService *images;
    SettingsService &settings;
    UserPrompts &prompts;
    // Parent of every dialog and box.
    QWidget &dialogParent;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    bool &updatingUi;
    QTextEdit &contentEdit;
    QTimer &entityPanelTimer;
    EntityPanel &panel;
    // The editor's per-kind highlight flags, which the panel's swatches set.
    QHash<QString, bool> &highlightEnabled;
    // Entity edits mark the manuscript for its next restore point.
    ChangeHistory &history;
    // The panel's tokens go in at the caret, into the markup in the resolved view.
    TokenInserter &editor;
    // The editor's mention marks follow the panel's lists.
    EntityHighlights &highlights;
};

// The Entity menu's managers, the detail dialogs, and the entity panel's
// window side: its refreshes, focus shortcuts and token insertion.
class EntityCommands : public QObject {
    Q_OBJECT
public:
    EntityCommands(EntityContext context, QObject *parent = nullptr);

    // The panel's refresh after typing, and the manuscript's opening and closing.
    void attach();

    // Each maximal run of letters (any script) in every name and keyword.
    static QSet<QString> entityVocabulary(const QList<EntityRecord> &entities);

signals:
    // The entity names as words for the spelling check (lower-cased there),
    // after every entity change and whenever refreshEntityVocabulary asks.
    void entityVocabularyRead(const QSet<QString> &words);

public slots:
    void manageCharacters() { openManager(QStringLiteral("character")); }
    void manageLocations() { openManager(QStringLiteral("location")); }
    void manageOrganisations() { openManager(QStringLiteral("organisation")); }
    void manageItems() { openManager(QStringLiteral("item")); }
    void manageConcepts() { openManager(QStringLiteral("concept")); }
    // A manager of that kind with the entity selected (the report's jump).
    void openManager(const QString &kind, const QString &selectedId = {});
    void openEntityManagerFromPanel(const QString &kind);
    // The read-only dialog of an entity; nothing for an unknown id.
    void openEntityDetailById(const QString &entityId);
    void openEntityDetail(const QString &kind, const QString &entityId);

    void refreshEntityPanel();
    // The timer's refresh: skipped when the node's prose is what it was.
    void refreshAfterTyping();
    void scheduleEntityPanelRefresh();
    void setEntityPanelFocus(const QString &kind);
    void clearEntityPanelFocus() { setEntityPanelFocus(QString()); }
    void focusEntityPanelByPosition(int position);
    // After the preferences or the manuscript settings changed the order.
    void applyEntityPanelOrder();

    void onEntitiesChanged();
    void refreshEntityVocabulary();
    void setEntityContentHighlightEnabled(const QString &kind, bool on);
    void insertToken(const QString &token);

    void onManuscriptOpened();
    void onManuscriptClosed();

private:
    void loadEntityHighlightPreferences();
    void showDialogBeside(QDialog *dialog);
    void reloadCurrentNodeContent();
    void afterRefresh();

    EntityContext m;
};

} // namespace larkspan

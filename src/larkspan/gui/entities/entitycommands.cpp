/*
 * Joins the entity panel, the manager and detail dialogs, the editor's mention highlights and the
 * spelling vocabulary for the open manuscript. The panel's requests are connected in the
 * constructor, while the typing timer and the manuscript's opening and closing wait for attach().
 * An edit in a manager arrives at onEntitiesChanged, which marks the history and then brings
 * panel, highlights, vocabulary and open node up to date. Typing takes a lighter path through the
 * timer, where the highlights are redrawn only if the panel reports a refresh. The highlight flags
 * are shared by reference with the window.
 */
#include "gui/entities/entitycommands.h"

#include "gui/common/changehistory.h"
#include "gui/common/entityhighlights.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/tokeninserter.h"
#include "gui/common/userprompts.h"
#include "gui/entities/characterdetaildialog.h"
#include "gui/entities/charactermanagementdialog.h"
#include "gui/entities/entitypanel.h"
#include "gui/entities/itemdetaildialog.h"
#include "gui/entities/itemmanagementdialog.h"
#include "gui/entities/locationdetaildialog.h"
#include "gui/entities/locationmanagementdialog.h"
#include "gui/entities/organisationdetaildialog.h"
#include "gui/entities/organisationmanagementdialog.h"
#include "gui/entities/simpleentitydetaildialog.h"
#include "gui/entities/simpleentitymanagementdialog.h"
#include "services/entities/entityservice.h"
#include "services/spelling/spellingwords.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/textrules.h"

#include <QMetaMethod>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

namespace larkspan {

// The context is copied, but it consists of references and a pointer, so the objects behind it
// must outlive this one.
EntityCommands::EntityCommands(EntityContext context, QObject *parent)
    : QObject(parent), m(context) {
    connect(&m.panel, &EntityPanel::managerRequested, this, &EntityCommands::openEntityManagerFromPanel);
    connect(&m.panel, &EntityPanel::detailRequested, this, &EntityCommands::openEntityDetail);
    connect(&m.panel, &EntityPanel::tokenInsertRequested, this, &EntityCommands::insertToken);
    connect(&m.panel, &EntityPanel::highlightToggled, this, &EntityCommands::setEntityContentHighlightEnabled);
}

// Call this once: the connections are not unique ones, so a second call would make every timeout
// and every opening run its slot twice.
void EntityCommands::attach() {
    connect(&m.entityPanelTimer, &QTimer::timeout, this, &EntityCommands::refreshAfterTyping);
    connect(&m.manuscript, &OpenManuscript::opened, this, &EntityCommands::onManuscriptOpened);
    connect(&m.manuscript, &OpenManuscript::closed, this, &EntityCommands::onManuscriptClosed);
}

// Cuts names and keywords into letter runs and normalises each one. "Ana García" is cut at the
// space and gives two words; a word found in several entities is kept once, because the result is
// a set.
QSet<QString> EntityCommands::entityVocabulary(const QList<EntityRecord> &entities) {
    QSet<QString> words;
    auto take = [&words](const QString &text) {
        // Letter runs of any script, as the spelling check cuts words:
        // "García" is one name, not "Garc" and "a".
        QString run;
        // Walking whole code points keeps a letter beyond the 16-bit range in one piece; as QChars
        // it would arrive as two surrogate halves.
        for (const char32_t c : text.toUcs4()) {
            if (isWordLetter(c)) {
                run += QString::fromUcs4(&c, 1);
            } else if (!run.isEmpty()) {
                words.insert(SpellingWords::normalise(run));
                run.clear();
            }
        }
        // A run that reaches the end of the text has no following character to close it, so
        // without this a one-word name would add nothing.
        if (!run.isEmpty())
            words.insert(SpellingWords::normalise(run));
    };
    for (const EntityRecord &entity : entities) {
        take(entity.primaryName);
        for (const QString &keyword : entity.keywords)
            take(keyword);
    }
    return words;
}

// ---------------------------------------------------------------- dialogs

void EntityCommands::showDialogBeside(QDialog *dialog) {
    // The dialog frees itself when it closes, so callers create it with new and must not keep the
    // pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m.prompts.showDialog(*dialog);
}

// Opens the manager for one kind. Whichever class is built, its change signal leads to
// onEntitiesChanged, so edits show in the window while the dialog is still open.
void EntityCommands::openManager(const QString &kind, const QString &selectedId) {
    static const QHash<QString, QString> titles = {{QStringLiteral("character"), QStringLiteral("Manage Characters")},
                                                   {QStringLiteral("location"), QStringLiteral("Manage Locations")},
                                                   {QStringLiteral("organisation"),
                                                    QStringLiteral("Manage Organisations")},
                                                   {QStringLiteral("item"), QStringLiteral("Manage Items")},
                                                   {QStringLiteral("concept"), QStringLiteral("Manage Concepts")}};
    // The title table doubles as the list of accepted kinds. Any other kind returns here, so the
    // last branch below is reached only by "concept".
    if (!titles.contains(kind))
        return;
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m.prompts.information(&m.dialogParent, titles.value(kind), QStringLiteral("Please open a manuscript first."));
        return;
    }
    EntityManagementDialog *dialog = nullptr;
    QWidget *parent = &m.dialogParent;
    // Each branch holds the concrete type just long enough to connect that class's own signal;
    // after that the base pointer is enough.
    if (kind == QLatin1String("character")) {
        auto *typed = new CharacterManagementDialog(m.entities, m.prompts, *manuscriptId, selectedId, parent, m.images);
        connect(typed, &CharacterManagementDialog::charactersChanged, this, &EntityCommands::onEntitiesChanged);
        dialog = typed;
    } else if (kind == QLatin1String("location")) {
        auto *typed = new LocationManagementDialog(m.entities, m.prompts, *manuscriptId, selectedId, parent, m.images);
        connect(typed, &LocationManagementDialog::locationsChanged, this, &EntityCommands::onEntitiesChanged);
        dialog = typed;
    } else if (kind == QLatin1String("organisation")) {
        auto *typed =
            new OrganisationManagementDialog(m.entities, m.prompts, *manuscriptId, selectedId, parent, m.images);
        connect(typed, &OrganisationManagementDialog::organisationsChanged, this, &EntityCommands::onEntitiesChanged);
        dialog = typed;
    } else if (kind == QLatin1String("item")) {
        auto *typed = new ItemManagementDialog(m.entities, m.prompts, *manuscriptId, selectedId, parent, m.images);
        connect(typed, &ItemManagementDialog::itemsChanged, this, &EntityCommands::onEntitiesChanged);
        dialog = typed;
    } else {
        auto *simple = new SimpleEntityManagementDialog(m.entities, m.prompts, *manuscriptId, kind,
                                                        titles.value(kind), parent);
        connect(simple, &SimpleEntityManagementDialog::entitiesChanged, this, &EntityCommands::onEntitiesChanged);
        dialog = simple;
    }
    // finished also comes when the dialog is closed without an edit, so the panel is refreshed
    // once more in either case.
    connect(dialog, &QDialog::finished, this, &EntityCommands::refreshEntityPanel);
    showDialogBeside(dialog);
}

void EntityCommands::openEntityManagerFromPanel(const QString &kind) { openManager(kind); }

// Only characters are read directly here. For other kinds the passed kind is dropped and
// openEntityDetailById goes by the type in the stored record. A failed read is logged and a
// missing character opens nothing.
void EntityCommands::openEntityDetail(const QString &kind, const QString &entityId) {
    if (kind != QLatin1String("character")) {
        openEntityDetailById(entityId);
        return;
    }
    std::optional<EntityRecord> record;
    try {
        record = m.entities.getCharacter(entityId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the character"), error);
        return;
    }
    if (record)
        showDialogBeside(new CharacterDetailDialog(*record, m.prompts, &m.dialogParent, m.images,
                                                   m.manuscript.id().value_or(QString())));
}

// Reads twice: the base record tells the stored type, then the getter for that type supplies the
// record the dialog shows. If the second read finds nothing, dialog stays null and nothing opens.
void EntityCommands::openEntityDetailById(const QString &entityId) {
    if (entityId.isEmpty())
        return;
    const QString manuscriptId = m.manuscript.id().value_or(QString());
    QWidget *parent = &m.dialogParent;
    QDialog *dialog = nullptr;
    try {
        const std::optional<EntityRecord> base = m.entities.getEntity(entityId);
        if (!base)
            return;
        const QString &kind = base->entityType;
        std::optional<EntityRecord> typed;
        if (kind == EntityService::CHARACTER_TYPE) {
            if ((typed = m.entities.getCharacter(entityId)))
                dialog = new CharacterDetailDialog(*typed, m.prompts, parent, m.images, manuscriptId);
        } else if (kind == EntityService::LOCATION_TYPE) {
            if ((typed = m.entities.getLocation(entityId)))
                dialog = new LocationDetailDialog(*typed, m.prompts, parent, m.images, manuscriptId);
        } else if (kind == EntityService::ITEM_TYPE) {
            if ((typed = m.entities.getItem(entityId)))
                dialog = new ItemDetailDialog(*typed, m.prompts, parent, m.images, manuscriptId);
        } else if (kind == EntityService::ORGANISATION_TYPE) {
            if ((typed = m.entities.getOrganisation(entityId)))
                dialog = new OrganisationDetailDialog(*typed, m.prompts, parent, m.images, manuscriptId);
        } else {
            // Types without a getter of their own show the base record. This dialog is also handed
            // the entity service, which the typed ones are not.
            dialog = new SimpleEntityDetailDialog(*base, m.prompts, parent, m.images, manuscriptId, &m.entities);
        }
    } catch (const std::exception &error) {
        // A record that cannot be read has nothing to show.
        logError(QStringLiteral("Reading the entity for its details"), error);
        delete dialog;
        return;
    }
    if (dialog)
        showDialogBeside(dialog);
}

// ---------------------------------------------------------------- panel

void EntityCommands::afterRefresh() {
    // The marks come from the lists the panel built last, so the panel has to be refreshed before
    // this runs.
    m.highlights.showEntityHighlights(m.panel.lastEntities());
}

// The forced refresh: the panel is told to rebuild and the highlights follow whatever it returns,
// unlike refreshAfterTyping.
void EntityCommands::refreshEntityPanel() {
    m.panel.refresh(true);
    afterRefresh();
}

void EntityCommands::refreshAfterTyping() {
    if (m.panel.refresh(false))
        afterRefresh();
}

// Starting a running timer restarts it, so steady typing keeps pushing the refresh back. Changes
// the program makes while updatingUi is set do not start it.
void EntityCommands::scheduleEntityPanelRefresh() {
    if (!m.updatingUi)
        m.entityPanelTimer.start();
}

void EntityCommands::setEntityPanelFocus(const QString &kind) { m.panel.setFocusedKind(kind); }

void EntityCommands::focusEntityPanelByPosition(int position) { m.panel.focusByPosition(position); }

// The order is applied first so that the refresh already lists the entities by it.
void EntityCommands::applyEntityPanelOrder() {
    m.panel.applyOrderForCurrentManuscript();
    refreshEntityPanel();
}

void EntityCommands::insertToken(const QString &token) {
    m.editor.insertTokenAtCursor(token);
}

void EntityCommands::reloadCurrentNodeContent() {
    m.selection.reselect();
}

// Runs after each change a manager reports. The restore point is marked first, so the mark stands
// even if a later step fails. Reselecting the node comes last, when panel and vocabulary are
// already current, and its failure is only reported in the status.
void EntityCommands::onEntitiesChanged() {
    m.history.markRestorePointDirty();
    refreshEntityPanel();
    m.panel.rebuildLayout();
    refreshEntityVocabulary();
    try {
        reloadCurrentNodeContent();
    } catch (const std::exception &error) {
        // The editors keep what they show; the next selection reads anew.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The open node could not be shown again"), error);
    }
}

void EntityCommands::refreshEntityVocabulary() {
    const std::optional<QString> &manuscriptId = m.manuscript.id();
    // Reading every kind is wasted work when nobody listens, so it is skipped then. A listener
    // that connects later gets no words until the next call.
    if (!isSignalConnected(QMetaMethod::fromSignal(&EntityCommands::entityVocabularyRead)) || !manuscriptId)
        return;
    QList<EntityRecord> all;
    // Each kind has its own try, so one that cannot be read is left out while the words of the
    // others still go out.
    for (const QString &kind : EntityPanel::allKinds()) {
        try {
            all << m.entities.listEntities(kind, *manuscriptId);
        } catch (const std::exception &error) {
            // That kind's names are looked up in the dictionary as usual.
            showWindowStatusError(&m.dialogParent, QStringLiteral("The %1 entries could not be read").arg(kind), error);
        }
    }
    // Sent even when the set is empty, so that listeners also learn when the last entity is gone.
    emit entityVocabularyRead(entityVocabulary(all));
}

// The shared flag is set before anything is stored, so the switch works at once, even with no
// manuscript open or after a failed save.
void EntityCommands::setEntityContentHighlightEnabled(const QString &kind, bool on) {
    m.highlightEnabled.insert(kind, on);
    if (m.manuscript.isOpen()) {
        // The setting holds all kinds in one object, so the whole object is written each time; a
        // kind never switched is stored as false.
        OrderedJson flags = OrderedJson::object();
        for (const QString &k : EntityPanel::allKinds())
            flags[k.toStdString()] = m.highlightEnabled.value(k, false);
        try {
            m.settings.setManuscript(QStringLiteral("entity_highlight_enabled"), flags);
        } catch (const std::exception &error) {
            // The highlights show for this session only.
            showWindowStatusError(&m.dialogParent, QStringLiteral("The highlight switches could not be saved"), error);
        }
    }
    afterRefresh();
}

void EntityCommands::loadEntityHighlightPreferences() {
    OrderedJson flags;
    flags = m.settings.valueOr(QStringLiteral("entity_highlight_enabled"), OrderedJson());
    for (const QString &kind : EntityPanel::allKinds()) {
        const std::string key = kind.toStdString();
        // Each test guards the next: a missing setting is no object, and the key must exist before
        // it is read. Only a stored true switches a kind on; a number such as 1 or a text counts
        // as off.
        const bool on = flags.is_object() && flags.contains(key) && flags[key].is_boolean() && flags[key].get<bool>();
        // Written for every kind, also when off, so no flag of the manuscript open before carries
        // over.
        m.highlightEnabled.insert(kind, on);
    }
    m.panel.syncHighlightSwatches();
}

// The flags are replaced first, so the later steps do not work with those of the manuscript open
// before.
void EntityCommands::onManuscriptOpened() {
    loadEntityHighlightPreferences();
    m.panel.applyOrderForCurrentManuscript();
    m.panel.restoreFocus();
    refreshEntityVocabulary();
}

void EntityCommands::onManuscriptClosed() {
    // A refresh still pending from the last typing must not fire once the manuscript is gone; the
    // forced one below takes its place.
    m.entityPanelTimer.stop();
    refreshEntityPanel();
}

} // namespace larkspan

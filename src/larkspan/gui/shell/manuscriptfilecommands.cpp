/*
 * Opens, creates, closes, imports, exports and deletes manuscripts for the main window, and keeps
 * the window's shared state in step with the open book. Roads into a book end in
 * activateManuscript, which builds a ManuscriptSession, loads the outline and puts off reading the
 * whole book until the outline is painted. Roads out pass through endCurrentSession while the file
 * is still open; if the next file then fails to open, resumeAfterFailedLeave activates the old one
 * again. m_activation numbers the openings, so that delayed work can tell that its book has been
 * left.
 */
#include "gui/shell/manuscriptfilecommands.h"

#include "database/dbhandler.h"
#include "gui/common/afterpaint.h"
#include "gui/common/statuserror.h"
#include "gui/common/qtuserprompts.h"
#include "gui/common/userprompts.h"
#include "gui/common/windowconstants.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "services/history/restorepointservice.h"
#include "services/session/manuscriptsession.h"
#include "services/store/compatibilityerrors.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/outlinemodel.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/compatibilityservice.h"
#include "utils/atomicfile.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/perftimer.h"
#include "utils/stderrlog.h"
#include "utils/version.h"

#include <QAction>
#include <QCoreApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace larkspan {

ManuscriptFileCommands::ManuscriptFileCommands(ManuscriptFileContext context, ManuscriptFileHooks hooks,
                                               QObject *parent)
    : QObject(parent), m(std::move(context)), m_hooks(std::move(hooks)) {}

// Unlike dropSession, this leaves the manuscript's session pointer alone. The session object
// itself is destroyed with the other members once this body is done.
ManuscriptFileCommands::~ManuscriptFileCommands() {
    // The window is going and its other parts (the open manuscript among
    // them) may be gone already: the book only closes, waiting for its work.
    if (m_session)
        m_session->close();
}

// Closes the session while the manuscript still points to it, takes that pointer back, and only
// then destroys it; in another order the manuscript would hold a pointer to a deleted session.
// Without a session it does nothing, so callers need not check first.
void ManuscriptFileCommands::dropSession() {
    if (!m_session)
        return;
    m_session->close();
    m.manuscript.setSession(nullptr);
    m_session.reset();
}

namespace {

// About 100,000 words: fewer are counted on the GUI thread in tens of milliseconds.
constexpr qsizetype POOL_COUNT_CHARACTERS = 1000000;

// Hooks are optional: one that was not set is skipped, where calling an empty std::function would
// throw.
void run(const std::function<void()> &hook) {
    if (hook)
        hook();
}

} // namespace

// Rewrites a legacy citation style name in the manuscript's settings to its CSL id. It settles
// after one run: the new id is not a key of the table, so the next opening finds nothing to change
// and writes nothing.
void ManuscriptFileCommands::normaliseCitationStyle() {
    static const QHash<QString, QString> current = {
        {QStringLiteral("chicago"), QStringLiteral("csl:chicago-author-date")},
        {QStringLiteral("apa"), QStringLiteral("csl:apa")},
        {QStringLiteral("mla"), QStringLiteral("csl:modern-language-association")},
        {QStringLiteral("harvard"), QStringLiteral("csl:harvard-cite-them-right")}};
    try {
        const OrderedJson style = m.settings.get(QStringLiteral("citation_style"));
        if (!style.is_string())
            return;
        // Spacing and case are ignored in the lookup: a stored " APA " becomes the key "apa" and
        // is replaced by "csl:apa". A style that is not in the table stays exactly as it was
        // stored.
        const QString key = QString::fromStdString(style.get<std::string>()).trimmed().toLower();
        if (const auto found = current.constFind(key); found != current.constEnd())
            m.settings.setManuscript(QStringLiteral("citation_style"), found->toStdString());
    } catch (const std::exception &error) {
        ignoreError(error, "an old style id keeps working through its legacy name");
    }
}

// For callers that know only the title: the id is the first one found in the database that is open
// now, or an empty string when it holds none.
void ManuscriptFileCommands::activateManuscript(const QString &title) {
    activateManuscript(m.query.firstManuscriptId().value_or(QString()), title);
}

// Makes a manuscript whose file is already open the window's current one. The order matters: the
// id and title are set first, the session follows, and the outline is loaded through that session.
// Reads of the whole book are only queued here, so they run after this has returned. Also used to
// reopen a book after a failed attempt to leave it.
void ManuscriptFileCommands::activateManuscript(const QString &manuscriptId, const QString &title) {
    m.manuscript.open(manuscriptId, title);
    m.selection.clear();
    run(m_hooks.clearRestorePointDirty);

    for (QAction *action : {m.closeManuscriptAction, m.exportManuscriptFileAction, m.exportResearchAction})
        if (action)
            action->setEnabled(true);

    // The book left behind (if no road closed it) goes before this one is made.
    dropSession();
    // The session gets references to the shared services and a pointer to the shared outline, so
    // those have to outlive it.
    m_session = std::make_unique<ManuscriptSession>(ManuscriptSession::Context{.db = m.db,
                                                                               .manuscripts = m.manuscripts,
                                                                               .settings = m.settings,
                                                                               .writingSessions = m.writingSessions,
                                                                               .grammarServer = m.grammarServer,
                                                                               .outline = &m.outline},
                                                    manuscriptId, title);
    m.manuscript.setSession(m_session.get());
    // These two signals bracket a structure change: the first slot raises updatingUi and remembers
    // the selection, the second lowers the flag and selects again. One without the other would
    // leave the flag up or the selection lost.
    connect(m_session.get(), &ManuscriptSession::structureAboutToChange, this,
            &ManuscriptFileCommands::leaveBeforeStructureChange);
    connect(m_session.get(), &ManuscriptSession::structureChanged, this,
            &ManuscriptFileCommands::followStructureChange);

    run(m_hooks.restorePointsFollowManuscript);

    // Sent before populateTree, so listeners already see the new manuscript and its session, but
    // the outline has not been loaded yet. Those that need the outline can wait for treeRebuilt.
    emit manuscriptOpened(manuscriptId);
    populateTree(title);

    stampVersion();
    normaliseCitationStyle();

    // The hook reports whether it put the author back where they were. If it is not set or reports
    // false, the outline's root is selected, provided the outline has one.
    const bool restored = m_hooks.restoreEditingContext && m_hooks.restoreEditingContext(manuscriptId);
    if (!restored)
        if (const std::optional<NodeRef> root = m.outline.nodeAt(m.outline.rootIndex()))
            m.selection.select(*root);

    // The id alone cannot tell two openings of one book apart. If it is opened as activation 4,
    // closed, and opened again as 5, the work queued by the first opening still finds its id but
    // compares 4 with 5 and stops.
    const quint64 activation = ++m_activation;
    // Reconciling the automatic statuses reads every text of the book, and
    // mostly finds them right: the outline is painted with the stored ones
    // first, and a status written then recolours its row. Unless another
    // book has been opened or this one closed by then.
    runAfterPendingPaint(this, [this, manuscriptId, activation] {
        // The session is tested as well, because the next statement goes through it; the count
        // queued below does not use the session and leaves that test out.
        if (m.manuscript.id() != manuscriptId || activation != m_activation || !m_session)
            return;
        if (m_session->nodeStatuses().syncAutoStatusOnLoad() > 0)
            emit statusesChanged();
    });
    // The session's baseline and the status bar's counts read the whole
    // book as well: its texts are read once the outline is shown, and
    // counted on a pool thread.
    m_pendingSession = manuscriptId;
    // Until this runs, m_pendingSession names a book whose writing session has no baseline yet.
    // beginPendingSession can start it sooner, and the count then finds nothing pending.
    runAfterPendingPaint(this, [this, manuscriptId, activation] {
        if (m.manuscript.id() != manuscriptId || activation != m_activation)
            return;
        countOpenedBook(manuscriptId);
    });
    // The count queued above has not run at this point, so the panels are told while the writing
    // session may still be pending.
    emit sessionPanelsDue();
    syncStatusChecks();
    reportCompatibilityMigration();
    emit openingFinished();
}

// Records the running version in the manuscript's own settings. Failing to read or write the stamp
// does not stop the opening.
void ManuscriptFileCommands::stampVersion() {
    const QString key = QStringLiteral("last_opened_by_version");
    try {
        // Written only when another version opened the book last: a commit
        // is a disk sync, and most openings change nothing here.
        const OrderedJson stored = m.settings.get(key);
        // A stored value that is missing or not a string counts as another version and is
        // overwritten.
        if (stored.is_string() && stored.get<std::string>() == VERSION)
            return;
        m.settings.setManuscript(key, std::string(VERSION));
    } catch (const std::exception &error) {
        ignoreError(error, "the stamp only says which version last opened the file");
    }
}

// Gives the writing session its baseline and has the word counts shown, from a single read of the
// book's texts. A short book is finished before this returns. A long one is prepared on a pool
// thread and finished on the GUI thread later, by which time the book may have been left.
void ManuscriptFileCommands::countOpenedBook(const QString &manuscriptId) {
    QueryService::ManuscriptTexts texts;
    try {
        texts = m.query.readManuscriptTexts(manuscriptId);
    } catch (const std::exception &error) {
        // Counted here instead, where a file that refuses the read is met
        // again and handled as after any edit.
        ignoreError(error, "the book's words are counted on the GUI thread");
        // The fallback begins the session without ready-made counts, and wordCountsDue follows so
        // that the figures are still refreshed.
        beginPendingSession();
        emit wordCountsDue();
        return;
    }
    // Copied into finish by value: by the time a pool count comes back, the member may already
    // belong to a later opening.
    const quint64 activation = m_activation;
    m_counting = activation;
    // The session starts from the book as it was read, even when the author
    // has typed since; figures asked for meanwhile were shown when asked.
    const auto finish = [manuscriptId, activation](ManuscriptFileCommands &self,
                                                   const QueryService::ManuscriptTexts &read) {
        // A late result leaves before it touches m_counting or m_pendingSession, which may by then
        // describe the next book.
        if (activation != self.m_activation || self.m.manuscript.id() != manuscriptId)
            return;
        // Asked before the reset on the next line, while m_counting still tells whether this count
        // is wanted. beginPendingSession clears it when the figures were needed sooner, and then
        // wordCountsDue is not sent a second time.
        const bool counting = self.countingOpenedBook();
        self.m_counting.reset();
        // Empty when beginPendingSession has already begun the session; beginning it again here
        // would replace that baseline with the older read.
        if (self.m_pendingSession == manuscriptId) {
            self.m_pendingSession.reset();
            try {
                self.m.writingSessions.beginSession(manuscriptId, self.m.query.countManuscriptTexts(read));
            } catch (const std::exception &error) {
                ignoreError(error, "session figures are bookkeeping: today's count only goes without its baseline");
            }
        }
        if (counting)
            emit self.wordCountsDue();
    };
    // A book counted in a moment is counted on this turn, as always.
    qsizetype characters = texts.own.value_or(QString()).size();
    // Sections, scenes and chapters are added to the book's own text. A text that is not there
    // counts as zero characters.
    for (const auto &section : std::as_const(texts.sections))
        characters += section.second.value_or(QString()).size();
    for (const auto &scene : std::as_const(texts.scenes))
        characters += scene.value_or(QString()).size();
    for (const auto &chapter : std::as_const(texts.chapters))
        characters += chapter.second.value_or(QString()).size();
    // A book of 999,999 characters is counted right here, one of 1,000,000 goes to the pool. The
    // sum is of characters, not words, because sizes are known without going through the text.
    if (characters < POOL_COUNT_CHARACTERS) {
        finish(*this, texts);
        return;
    }
    // Turns null if this object is destroyed while the pool is still counting. It is only passed
    // along on the pool thread, and tested and used on the GUI thread.
    QPointer<ManuscriptFileCommands> self(this);
    // The texts are counted away from the GUI thread; the sums that follow
    // on it find every count made.
    QThreadPool::globalInstance()->start([self, finish, texts] {
        // No result is taken from this call. The sums are still made inside finish, so the query
        // and writing session services that this object holds are used on the GUI thread alone.
        QueryService::prepareWordCounts(texts);
        // Back through the application object, which outlives the window.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, finish, texts] {
                // Checked in the same GUI thread turn that runs finish, so the object cannot go
                // away between the test and the call.
                if (self)
                    finish(*self, texts);
            },
            Qt::QueuedConnection);
    });
}

// Begins the writing session at once instead of waiting for the count of the opened book. Calling
// it again does no harm: the first call empties m_pendingSession, and later ones return early, as
// does the background result when it reaches its own check.
void ManuscriptFileCommands::beginPendingSession() {
    // Figures wanted now are counted now.
    m_counting.reset();
    const std::optional<QString> manuscriptId = std::exchange(m_pendingSession, std::nullopt);
    // The pending book may have been left since it was noted; a session must not begin for a
    // manuscript that is no longer the open one.
    if (!manuscriptId || m.manuscript.id() != manuscriptId)
        return;
    try {
        m.writingSessions.beginSession(*manuscriptId);
    } catch (const std::exception &error) {
        ignoreError(error, "session figures are bookkeeping: today's count only goes without its baseline");
    }
}

// Loads the outline afresh through the session and then announces it. Without an open manuscript
// nothing happens, not even the signal.
void ManuscriptFileCommands::populateTree(const QString &title) {
    if (!m.manuscript.isOpen())
        return;
    // Raised while the outline is reset, so that slots reacting to the reset can tell it from an
    // action of the author. The inner block ends before treeRebuilt is sent, so its listeners run
    // with the flag down again; if the load throws, the signal is not sent.
    m.updatingUi = true;
    {
        // The flag drops however the load ends; a failure goes on to the caller.
        const auto lowerFlag = qScopeGuard([this] { m.updatingUi = false; });
        PerfTimer timer(QStringLiteral("manuscript load"));
        if (m_session) {
            m_session->setTitle(title);
            m_session->reloadOutline();
        }
    }
    // The index panel follows whether the rebuilt outline has an Index chapter.
    emit treeRebuilt();
}

// First half of a structure change, run before the outline is rebuilt; followStructureChange is
// the second half. It leaves updatingUi raised, whichever way it returns, for the second half to
// lower.
void ManuscriptFileCommands::leaveBeforeStructureChange(const StructureChange &change) {
    // The outline's reset that follows moves no selection of its own.
    m.updatingUi = true;
    // Noted before the selection is cleared below, since afterwards there would be nothing to go
    // back to.
    m_selectedBeforeChange = m.selection.node();
    // With keepEditors the texts shown stay in place, so there is nothing to save, clear or load
    // again.
    if (change.keepEditors || !m_session)
        return;
    // The rebuild refills the editors: what they hold is written first.
    run(m_hooks.saveContent);
    // The root may have been renamed since the manuscript was opened: the
    // outline and the window title follow the stored title.
    std::optional<QString> title;
    try {
        title = m.manuscripts.storedTitle(m_session->manuscriptId());
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the manuscript's title"), error);
        title.reset();
    }
    // An unreadable, missing or blank stored title leaves the current one standing. Opening again
    // with the same id is how the new title is set; no file is opened by it.
    if (title && !title->trimmed().isEmpty() && title != m.manuscript.title()) {
        m.manuscript.open(m_session->manuscriptId(), *title);
        m_session->setTitle(*title);
    }
    // The node shown is let go of (and saved) before the rebuild and loaded
    // afresh after it, even when it is the one selected again.
    m.selection.clear();
}

// Second half of a structure change. The node to show is chosen in this order: the one the change
// names, the one selected before if the outline still has it, and, when the editors are refilled,
// the manuscript's own node. After deleting the selected scene with no node named, for example,
// the manuscript's node is shown.
void ManuscriptFileCommands::followStructureChange(const StructureChange &change) {
    // Lowered before the signal and the selection below, so that both are handled as ordinary
    // events and the chosen node is loaded.
    m.updatingUi = false;
    // The index panel follows whether the rebuilt outline has an Index chapter.
    emit treeRebuilt();
    // Taken and emptied in one step, so a node remembered for this change cannot turn up in a
    // later one.
    const std::optional<NodeRef> before = std::exchange(m_selectedBeforeChange, std::nullopt);
    std::optional<NodeRef> node = change.select;
    if (!node && before && m.outline.indexOf(*before).isValid())
        node = before;
    // When no node is left to select, the selection stays as it is; the fall back to the
    // manuscript's node is for a full rebuild only.
    if (change.keepEditors) {
        // The outline finds the node again by itself; it stays the one shown.
        if (node)
            m.selection.select(*node);
        return;
    }
    if (!node && m_session)
        node = m.outline.findNode(m_session->manuscriptId());
    if (node)
        m.selection.select(*node);
}

// Asks for the details, leaves the current book, creates the file and activates it. Cancelling the
// dialog changes nothing, because the current session is closed only after it was accepted.
void ManuscriptFileCommands::newManuscript() {
    NewManuscriptDialog dialog(m.prompts, &m.dialogParent);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    const auto [workingTitle, author] = dialog.getValues();
    // Noted before leaving, because the service's path may change while the new file is made.
    // resumeAfterFailedLeave compares the two to see whether the old file is still the open one.
    const std::optional<QString> leftPath = m.manuscripts.manuscriptPath;
    endCurrentSession();
    QString manuscriptId;
    try {
        manuscriptId = m.manuscripts.createManuscript(workingTitle, author);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                                  QStringLiteral("Failed to create manuscript:\n") + errorText(error));
        resumeAfterFailedLeave(leftPath);
        return;
    }
    // Can only come after createManuscript, as the details are stored in the new file's own
    // settings. The first value that fails ends the loop, those already stored stay, and the
    // manuscript is opened all the same.
    try {
        const OrderedJson metadata = dialog.getMetadata();
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            m.settings.setManuscript(QString::fromStdString(it.key()), it.value());
    } catch (const std::exception &error) {
        // The file exists and opens; only its publication details are missing.
        m.prompts.warning(&m.dialogParent, QStringLiteral("Warning"),
                                 QStringLiteral("Failed to store manuscript details:\n") + errorText(error));
    }
    activateManuscript(manuscriptId, workingTitle);
}

std::optional<QString> ManuscriptFileCommands::runSelectionDialog(const OrderedJson &manuscripts,
                                                                    const DeleteFunction &onDeleteRequested) {
    return runSelectionDialog(manuscripts, onDeleteRequested, ManuscriptSelectionOptions());
}

// Returns an id only when the caller still has something to do with it. Cancelling gives nullopt,
// and so does choosing a new manuscript.
std::optional<QString> ManuscriptFileCommands::runSelectionDialog(const OrderedJson &manuscripts,
                                                                    const DeleteFunction &onDeleteRequested,
                                                                    const ManuscriptSelectionOptions &options) {
    ManuscriptSelectionDialog dialog(manuscripts, m.db.getLastOpenedManuscript(), &m.dialogParent,
                                     onDeleteRequested, options);
    if (m.prompts.execDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    if (dialog.newRequested()) {
        // Runs the whole creation from here, up to activating the new book, so the caller must not
        // open anything on top of it.
        newManuscript();
        return std::nullopt;
    }
    return dialog.selectedId();
}

// With one registered manuscript the list is skipped and that one is opened straight away. From
// the list, manuscripts can also be deleted, through deleteManuscriptById.
void ManuscriptFileCommands::openManuscript() {
    const OrderedJson registry = m.db.getManuscripts();
    if (!registry.is_object() || registry.empty()) {
        m.prompts.information(&m.dialogParent, QStringLiteral("Open Manuscript"),
                                     QStringLiteral("No manuscripts found."));
        return;
    }
    std::optional<QString> chosen;
    if (registry.size() == 1)
        chosen = QString::fromStdString(registry.begin().key());
    else
        chosen = runSelectionDialog(registry, [this](const QString &id) { return deleteManuscriptById(id); });
    if (chosen)
        openChosenManuscript(*chosen);
}

// Leaves the current book and opens another by its id. True means a book was activated, be it the
// file itself or one brought back from a restore point. On false the previous book has been
// resumed, if its file was still open.
bool ManuscriptFileCommands::openChosenManuscript(const QString &manuscriptId, const QString &failureTitle,
                                                  const QString &failureText) {
    const std::optional<QString> leftPath = m.manuscripts.manuscriptPath;
    endCurrentSession();
    QString title;
    try {
        title = m.manuscripts.openManuscriptById(manuscriptId);
    } catch (const MigrationCancelledError &) {
        // Declining the upgrade is the author's choice, not a damaged file, so it gets a short
        // message instead of an error box and an offer of restore points.
        m.statusBar.showMessage(QStringLiteral("Upgrade cancelled \u2014 manuscript not opened."), 5000);
        resumeAfterFailedLeave(leftPath);
        return false;
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, failureTitle, failureText + QLatin1Char('\n') + errorText(error));
        // On success offerRestorePoints has activated the manuscript itself; doing it again here
        // would build the session twice.
        if (offerRestorePoints(manuscriptId))
            return true;
        resumeAfterFailedLeave(leftPath);
        return false;
    }
    activateManuscript(manuscriptId, title);
    return true;
}

// Lets the author bring back a manuscript whose file is damaged. False covers each way of not
// getting there: the file is not reported as damaged, its restore points cannot be listed or there
// are none, the author declines, or the restore fails. The caller then resumes the old book.
bool ManuscriptFileCommands::offerRestorePoints(const QString &manuscriptId) {
    const QString boxTitle = QStringLiteral("Restore Manuscript");
    const std::optional<QString> damaged = m.manuscripts.damagedFileOf(manuscriptId);
    if (!damaged)
        return false;
    const RestorePointService restorePoints;
    QList<RestorePointRecord> points;
    try {
        points = restorePoints.listRestorePoints(*damaged);
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("Larkspan: cannot list the restore points of '%1': %2").arg(*damaged, errorDetail(error)));
        m.statusBar.showMessage(QStringLiteral("Could not list the manuscript's restore points."), 5000);
        return false;
    }
    if (points.isEmpty())
        return false;
    // Kept in the order of points, because the chosen index is used for both lists: for the record
    // to restore and for the label in the closing message.
    QStringList items;
    for (const RestorePointRecord &point : std::as_const(points))
        items << QStringLiteral("%1  (%2)").arg(point.label.isEmpty() ? point.filename : point.label, point.createdAt);
    const OrderedJson registry = m.db.getManuscripts();
    const std::string id = manuscriptId.toStdString();
    QString title;
    // Each level is checked before it is read, so an entry of another shape ends in the "Untitled"
    // fallback and not in an exception.
    if (registry.contains(id) && registry[id].is_object() && registry[id].contains("title") &&
        registry[id]["title"].is_string())
        title = QString::fromStdString(registry[id]["title"].get<std::string>());
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    const std::optional<int> chosen = m.prompts.getItemIndex(
        &m.dialogParent, boxTitle,
        QStringLiteral("\u201c%1\u201d could not be opened, but its restore points are still on disk. Choose one to "
                       "restore the manuscript from; the damaged file is kept beside it.")
            .arg(title),
        items);
    if (!chosen)
        return false;
    const RestorePointRecord &point = points.at(*chosen);
    // Declared outside the try block so that the handler can tell how far things went: still empty
    // means the damaged file was not moved, and there is nothing to put back.
    QString aside;
    try {
        // The order is fixed: moving the damaged file aside frees its name, the restore point is
        // written under that name, and the registered id then opens it.
        aside = m.manuscripts.setDamagedFileAside(*damaged);
        restorePoints.restoreRestorePoint(*damaged, point.path);
        title = m.manuscripts.openManuscriptById(manuscriptId);
    } catch (const std::exception &error) {
        // The damaged file goes back to its name when nothing took its place.
        if (!aside.isEmpty() && !QFileInfo::exists(*damaged) && !QFile::rename(aside, *damaged))
            printStderr(QStringLiteral("Larkspan: could not move '%1' back to '%2'").arg(aside, *damaged));
        m.prompts.critical(&m.dialogParent, boxTitle,
                           QStringLiteral("Failed to restore the manuscript:\n") + errorText(error));
        return false;
    }
    activateManuscript(manuscriptId, title);
    m.statusBar.showMessage(QStringLiteral("Restored from %1; the damaged file was kept as %2")
                                .arg(items.at(*chosen), QFileInfo(aside).fileName()),
                            8000);
    return true;
}

// Offers newly found files first, so that those the author accepts are already in the registry
// read below, then reopens the last manuscript or asks which one to open.
void ManuscriptFileCommands::autoOpenOnStartup() {
    try {
        processPendingDiscoveredManuscripts();
    } catch (const std::exception &error) {
        // Found files are offered again at the next start.
        showStatusError(&m.statusBar,
                        QStringLiteral("The manuscripts found in the projects folder could not be offered"), error);
    }
    const OrderedJson registry = m.db.getManuscripts();
    // Said after the open, whose own messages would hide it.
    const QStringList unreadable = m.db.unreadableManuscriptFiles();
    if (registry.is_object() && !registry.empty()) {
        std::optional<QString> chosen;
        // The remembered id counts only while it is still registered; otherwise the author is
        // shown the list.
        if (const auto last = m.db.getLastOpenedManuscript(); last && registry.contains(last->toStdString()))
            chosen = last;
        else
            chosen = runSelectionDialog(registry, [this](const QString &id) { return deleteManuscriptById(id); });
        if (chosen)
            openChosenManuscript(*chosen);
    }
    if (!unreadable.isEmpty())
        m.statusBar.showMessage(unreadableFilesMessage(unreadable), UNREADABLE_FILES_MESSAGE_MS);
}

// Builds the status bar text, with its own wording for a single file.
QString ManuscriptFileCommands::unreadableFilesMessage(const QStringList &fileNames) {
    const QString list = fileNames.join(QStringLiteral(", "));
    if (fileNames.size() == 1)
        return QStringLiteral("Could not read this file in the projects folder as a manuscript: %1").arg(list);
    // The number is filled in before the names: a file name that itself contains "%1" arrives last
    // and is not taken for a placeholder.
    return QStringLiteral("Could not read these %1 files in the projects folder as manuscripts: %2")
        .arg(fileNames.size())
        .arg(list);
}

// Undoes a leave that did not lead to another book, given the path that was open before it.
// closing() shows that endCurrentSession has run, and the unchanged path together with a live
// connection shows that the old file is still open. If one of these fails, there is nothing to go
// back to and it returns.
void ManuscriptFileCommands::resumeAfterFailedLeave(const std::optional<QString> &leftPath) {
    // The road out failed before another file replaced this one: the book is
    // still the window's and its file still open, but its session already
    // closed (the areas let go of its services). It is opened again, so
    // nothing the author does next goes nowhere.
    if (!m_session || !m_session->closing() || !m.manuscript.isOpen() || !leftPath ||
        m.manuscripts.manuscriptPath != leftPath || !m.db.hasConnection())
        return;
    // Copied out first, because activateManuscript destroys the session that they are read from.
    const QString id = m_session->manuscriptId();
    const QString title = m.manuscript.title().value_or(m_session->title());
    activateManuscript(id, title);
}

// Closes the session but keeps the object: resumeAfterFailedLeave reads its id and its closing
// state afterwards, and dropSession removes it later. Must run before the database file is closed
// or replaced, as the areas still write to it.
void ManuscriptFileCommands::endCurrentSession() {
    // Every road away from the manuscript (quit, close, another manuscript,
    // a sample) passes here while the file is still open: what the editors
    // without a save of their own hold is written now.
    // The open book's aboutToClose: every area writes what it holds, and
    // the book's background work is cancelled and waited for.
    if (m_session)
        m_session->close();
    try {
        // After the session's close, so that what the areas wrote last is in the file when the
        // writing session ends. A failure here does not keep the author from leaving.
        m.writingSessions.endSession();
    } catch (const std::exception &error) {
        ignoreError(error, "session figures are bookkeeping: closing goes on without this session's change");
    }
}

// Closes the book and returns the window to its empty state. What needs the file comes first:
// saving, ending the session, stopping the timers. From there on errors are only reported, so the
// window is cleared even when the file did not close properly.
void ManuscriptFileCommands::closeManuscript() {
    if (!m.manuscript.isOpen())
        return;
    // A write that failed earlier gets its last chance while the file is open.
    run(m_hooks.saveContent);
    endCurrentSession();
    // A count still on its way is no longer wanted. When it arrives, finish sees that the
    // manuscript's id has changed and drops it.
    m_counting.reset();
    // Stopped before the file is closed, so that none of them fires afterwards and works on a
    // database that is gone.
    for (QTimer *timer : m.timers)
        timer->stop();
    try {
        m.manuscripts.closeManuscript();
    } catch (const std::exception &error) {
        // The connection is gone either way.
        showStatusError(&m.statusBar, QStringLiteral("The manuscript could not be closed cleanly"), error);
    }
    m.manuscript.close();
    m.selection.clear();
    run(m_hooks.clearRestorePointDirty);

    // Emptying the outline resets it as a load does, so the flag is raised here too.
    m.updatingUi = true;
    m.outline.clear();
    m.updatingUi = false;
    emit detailPanelsToClear();
    emit manuscriptClosed();
    m.wordCountLabel.clear();
    m.todayWordsLabel.clear();
    // Only now, after the panels and the listeners of manuscriptClosed have had their turn, so
    // that the session object still exists while they let go of it.
    dropSession();
    for (QAction *action : {m.closeManuscriptAction, m.exportManuscriptFileAction, &m.undoLastRestoreAction})
        if (action)
            action->setEnabled(false);
    run(m_hooks.showContentView);
    syncStatusChecks();
    // The next start asks which manuscript to open.
    try {
        m.db.clearLastOpenedManuscript();
    } catch (const std::exception &error) {
        // config.json unwritable: the next start reopens this manuscript.
        showStatusError(&m.statusBar, QStringLiteral("The last opened manuscript could not be forgotten"), error);
    }
}

namespace {

const QString MANUSCRIPT_FILTER = QStringLiteral("Larkspan Manuscripts (*.larkspan)");
const QString SUFFIX = QStringLiteral(".larkspan");

// Reads one text field of a registry entry. An entry that is no object, a missing key and a value
// of another type give an empty string, which callers treat as not known.
QString entryText(const OrderedJson &entry, const char *key) {
    return entry.is_object() && entry.contains(key) && entry[key].is_string()
               ? QString::fromStdString(entry[key].get<std::string>())
               : QString();
}

// Two spellings of one file count as one, symlinks included.
bool sameFile(const QString &a, const QString &b) {
    // canonicalFilePath resolves symlinks but is empty for a file that does not exist. The
    // canonical paths are therefore compared only when both files exist; for an export target not
    // yet written, the absolute paths decide.
    const QFileInfo left(a), right(b);
    const QString canonicalLeft = left.canonicalFilePath(), canonicalRight = right.canonicalFilePath();
    if (!canonicalLeft.isEmpty() && !canonicalRight.isEmpty())
        return canonicalLeft == canonicalRight;
    return left.absoluteFilePath() == right.absoluteFilePath();
}

// The file name an export suggests for a title.
QString exportFileName(const QString &title) {
    // A run of other characters becomes one underscore: "My Novel (2nd draft)" gives
    // "My_Novel_2nd_draft_.larkspan". A blank title gives "manuscript.larkspan", and a title that
    // already ends in the suffix does not get it twice.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.\\-]+"));
    QString name = title.trimmed().replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty())
        name = QStringLiteral("manuscript");
    if (!name.endsWith(SUFFIX))
        name += SUFFIX;
    return name;
}

} // namespace

// Brings a manuscript file from anywhere on disk into the projects folder and opens it. A file
// whose id is already registered is not copied: it is opened if it is the registered file, and
// otherwise the author is told where the registered one lies.
void ManuscriptFileCommands::importManuscriptFile() {
    const QString boxTitle = QStringLiteral("Import Manuscript File");
    const QString chosen =
        m.prompts.getOpenFileName(&m.dialogParent, boxTitle, QDir::homePath(), MANUSCRIPT_FILTER);
    if (chosen.isEmpty())
        return;
    const QString source = QFileInfo(chosen).absoluteFilePath();
    if (!QFileInfo(source).isFile()) {
        m.prompts.warning(&m.dialogParent, boxTitle, QStringLiteral("The selected file no longer exists:\n") + source);
        return;
    }
    // The id is read from the file itself, not from its name, so a renamed copy is still
    // recognised as the same manuscript.
    const auto identity = m.db.peekManuscriptIdentity(source);
    // The id becomes the file's name in the projects folder, so nothing but a
    // canonical UUID may steer that path.
    if (!identity || !isCanonicalUuid(identity->first)) {
        m.prompts.critical(&m.dialogParent, boxTitle, m.db.unreadableManuscriptMessage(source));
        return;
    }
    const QString manuscriptId = identity->first;
    const OrderedJson registry = m.db.getManuscripts();
    if (registry.contains(manuscriptId.toStdString())) {
        const OrderedJson &entry = registry[manuscriptId.toStdString()];
        const QString registeredPath = entryText(entry, "path");
        if (!sameFile(registeredPath, source)) {
            QString registeredTitle = entryText(entry, "title");
            if (registeredTitle.isEmpty())
                registeredTitle = QStringLiteral("Untitled");
            m.prompts.information(
                &m.dialogParent, boxTitle,
                QStringLiteral("This manuscript is already registered as \u201c") + registeredTitle +
                    QStringLiteral("\u201d at:\n") + registeredPath +
                    QStringLiteral("\n\nOpen it from the manuscript selector instead."));
            return;
        }
        openAndActivateByIdAfterImport(manuscriptId);
        return;
    }

    // The copy is named after the id, not after the chosen file: "draft.larkspan" arrives as the
    // id followed by ".larkspan".
    const QDir projects(m.manuscripts.projectsDir);
    const QString target = QFileInfo(projects.filePath(manuscriptId + SUFFIX)).absoluteFilePath();
    // A file name built from one id component stays in the projects folder; check it anyway.
    if (QFileInfo(target).absolutePath() != QFileInfo(projects.absolutePath()).absoluteFilePath()) {
        m.prompts.critical(&m.dialogParent, boxTitle,
                                  QStringLiteral("Failed to copy the manuscript into the projects folder:\n") +
                                      QStringLiteral("The target lies outside the projects folder."));
        return;
    }
    // A file picked from its own place in the projects folder needs no copy; it goes straight on
    // to being registered and opened.
    if (!sameFile(source, target)) {
        // An existing file under this name is left untouched, even though no registry entry was
        // found for the id.
        if (QFileInfo::exists(target)) {
            m.prompts.warning(&m.dialogParent, boxTitle,
                                     QStringLiteral("A file already exists at:\n") + target +
                                         QStringLiteral("\n\nMove or rename the existing file before importing, "
                                                        "or use File \u2192 Open Manuscript to load it."));
            return;
        }
        try {
            // Creates the projects folder itself, with its parents, if it is not there yet; the
            // copy needs it.
            projects.mkpath(QStringLiteral("."));
            copyFileKeepingTimes(source, target);
        } catch (const std::exception &error) {
            m.prompts.critical(&m.dialogParent, boxTitle,
                                      QStringLiteral("Failed to copy the manuscript into the projects folder:\n") +
                                          errorText(error));
            return;
        }
    }
    // Importing is the author's explicit wish, so a file once declined at
    // start-up is no longer kept off the registry.
    try {
        m.db.removeIgnoredManuscript(manuscriptId);
    } catch (const std::exception &error) {
        // The open below then reports the manuscript as not found.
        showStatusError(&m.statusBar, QStringLiteral("The manuscript could not be taken off the ignore list"), error);
    }
    openAndActivateByIdAfterImport(manuscriptId);
}

// Opens a file that lies in its place, after a fresh registry read whose result is not needed.
// openChosenManuscript finds manuscripts by their registered id, so without that read a file just
// copied could not be found.
void ManuscriptFileCommands::openAndActivateByIdAfterImport(const QString &manuscriptId) {
    // Reading the registry registers the file now lying in the projects folder.
    m.db.getManuscripts();
    openChosenManuscript(manuscriptId, QStringLiteral("Import Manuscript File"),
                         QStringLiteral("Failed to open the imported manuscript:"));
}

// Copies the open manuscript's file to a place the author chooses. The path comes from the
// registry, and the manuscript stays open at its own path afterwards.
void ManuscriptFileCommands::exportManuscriptFile() {
    const QString boxTitle = QStringLiteral("Export Larkspan File");
    if (!m.manuscript.isOpen()) {
        m.prompts.information(&m.dialogParent, boxTitle, QStringLiteral("Open a manuscript before exporting."));
        return;
    }
    const OrderedJson registry = m.db.getManuscripts();
    const std::string id = m.manuscript.id()->toStdString();
    const OrderedJson entry = registry.contains(id) ? registry[id] : OrderedJson();
    const QString path = entryText(entry, "path");
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        m.prompts.warning(&m.dialogParent, boxTitle,
                                 QStringLiteral("Unable to locate the manuscript's underlying .larkspan file on disk."));
        return;
    }
    // The title shown in the window comes first, then the registered one, then a plain word, so
    // that the dialog always has a name to suggest.
    QString title = m.manuscript.title().value_or(QString());
    if (title.isEmpty())
        title = entryText(entry, "title");
    if (title.isEmpty())
        title = QStringLiteral("manuscript");
    const QString suggested = QDir::home().filePath(exportFileName(title));
    const QString chosen = m.prompts.getSaveFileName(&m.dialogParent, boxTitle, suggested, MANUSCRIPT_FILTER);
    if (chosen.isEmpty())
        return;
    // The suffix is added before the comparison below: with the manuscript stored as
    // "book.larkspan", typing "book" in the same folder is recognised as the same file.
    QString destination = QFileInfo(chosen).absoluteFilePath();
    if (!destination.endsWith(SUFFIX))
        destination += SUFFIX;
    if (sameFile(destination, path)) {
        m.prompts.warning(&m.dialogParent, boxTitle,
                                 QStringLiteral("The chosen destination is the same file the manuscript is already "
                                                "stored at.  Pick a different path or filename."));
        return;
    }
    try {
        copyFileKeepingTimes(path, destination);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, boxTitle, QStringLiteral("Failed to write the exported file:\n") +
                                                         errorText(error));
        return;
    }
    m.statusBar.showMessage(QStringLiteral("Exported to ") + destination, 5000);
}

// Takes the open manuscript without asking which one, if it is registered, and shows the list
// otherwise. The question whether to delete at all comes in deleteManuscriptById in both cases.
void ManuscriptFileCommands::deleteCurrentOrSelectManuscript() {
    const QString boxTitle = QStringLiteral("Delete Manuscript");
    const OrderedJson registry = m.db.getManuscripts();
    if (!registry.is_object() || registry.empty()) {
        m.prompts.information(&m.dialogParent, boxTitle, QStringLiteral("No manuscripts found."));
        return;
    }
    std::optional<QString> chosen;
    if (const auto open = m.manuscript.id(); open && registry.contains(open->toStdString()))
        chosen = open;
    else
        chosen = runSelectionDialog(registry, {}, ManuscriptSelectionOptions::forDeleting());
    if (chosen)
        deleteManuscriptById(*chosen);
}

// Confirms and deletes one manuscript. The result tells the selection dialog, which is given this
// as its delete function, whether the manuscript was removed; refusals and failures give false.
bool ManuscriptFileCommands::deleteManuscriptById(const QString &manuscriptId) {
    const QString boxTitle = QStringLiteral("Delete Manuscript");
    const OrderedJson registry = m.db.getManuscripts();
    if (!registry.contains(manuscriptId.toStdString())) {
        m.prompts.warning(&m.dialogParent, boxTitle, QStringLiteral("The selected manuscript no longer exists."));
        return false;
    }
    QString title = entryText(registry[manuscriptId.toStdString()], "title");
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    // Decided before the usual question, because that one promises a permanent deletion, while a
    // damaged file is moved aside and its restore points are kept.
    if (const std::optional<QString> damaged = m.manuscripts.damagedFileOf(manuscriptId))
        return setAsideDamagedManuscript(manuscriptId, title, *damaged);
    QMessageBox box(QMessageBox::Warning, boxTitle,
                    QStringLiteral("Delete manuscript '") + title +
                        QStringLiteral("'?\n\nThis action cannot be undone and permanently removes the manuscript "
                                       "file, its images, and its restore points."),
                    QMessageBox::Yes | QMessageBox::No, &m.dialogParent);
    box.setDefaultButton(QMessageBox::No);
    m.prompts.execDialog(box);
    // Only a click on Yes goes on; dismissing the box in another way counts as No.
    if (box.clickedButton() != box.button(QMessageBox::Yes))
        return false;

    // An open book is closed first, so that the window lets go of its session, its outline and the
    // file before the file is removed.
    if (m.manuscript.id() == manuscriptId) {
        try {
            closeManuscript();
        } catch (const std::exception &error) {
            ignoreError(error, "the service closes the file itself before deleting it");
        }
    }
    QString deletedTitle;
    try {
        deletedTitle = m.manuscripts.deleteManuscriptById(manuscriptId);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, boxTitle, QStringLiteral("Failed to delete manuscript:\n") + errorText(error));
        return false;
    }
    // The configuration is read afresh, as the service may have removed the entry along with the
    // file; it is unregistered only if it is still listed. An error here still counts as deleted.
    try {
        const OrderedJson config = m.db.loadConfig();
        if (config.contains("manuscripts") && config["manuscripts"].is_object() &&
            config["manuscripts"].contains(manuscriptId.toStdString()))
            m.db.unregisterManuscript(manuscriptId);
    } catch (const std::exception &error) {
        ignoreError(error, "the file is gone; the next registry read drops its entry");
    }
    m.statusBar.showMessage(QStringLiteral("Deleted manuscript: ") + deletedTitle, 5000);
    return true;
}

// The damaged counterpart of deleting. It returns true even though the file is kept under another
// name, because the manuscript has left the list, which is what the caller asks about.
bool ManuscriptFileCommands::setAsideDamagedManuscript(const QString &manuscriptId, const QString &title,
                                                       const QString &path) {
    const QString boxTitle = QStringLiteral("Delete Manuscript");
    // A file that cannot be read cannot be checked to be this manuscript's,
    // so it is moved aside rather than deleted.
    if (m.prompts.question(&m.dialogParent, boxTitle,
                           QStringLiteral("The file of manuscript '%1' cannot be read:\n%2\n\nIt cannot be checked, so "
                                          "it will not be deleted. Move it aside under a \u201c.damaged-\u201d name "
                                          "and remove '%1' from the list of manuscripts? Its restore points are kept.")
                               .arg(title, path),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    QString aside;
    try {
        aside = m.manuscripts.setAsideDamagedManuscript(manuscriptId);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, boxTitle,
                           QStringLiteral("Failed to move the damaged file aside:\n") + errorText(error));
        return false;
    }
    m.statusBar.showMessage(QStringLiteral("Removed manuscript: %1; its damaged file was kept as %2")
                                .arg(title, QFileInfo(aside).fileName()),
                            8000);
    return true;
}

// Asks about each manuscript file found in the projects folder but not yet decided on. "Add"
// writes it into the registry, "Ignore" puts it on the ignore list. A choice that cannot be saved
// is reported, and the loop goes on with the next file.
void ManuscriptFileCommands::processPendingDiscoveredManuscripts() {
    OrderedJson pending;
    try {
        pending = m.db.getPendingDiscoveredManuscripts();
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the manuscripts found on disk; none are offered this time"), error);
        return;
    }
    if (!pending.is_object())
        return;
    for (const auto &[id, entry] : pending.items()) {
        QString title = entryText(entry, "title");
        if (title.isEmpty())
            title = QStringLiteral("Untitled manuscript");
        const QString path = entryText(entry, "path");
        // Rich text, so the title is escaped and the blank line is a break.
        const bool add =
            m.prompts.choice(&m.dialogParent, QMessageBox::Question, QStringLiteral("Manuscript found"),
                                    QStringLiteral("A Larkspan manuscript was found in your projects folder:<br><br><b>") +
                                        title.toHtmlEscaped() + QStringLiteral("</b>"),
                                    {{QStringLiteral("Add"), QMessageBox::AcceptRole},
                                     {QStringLiteral("Ignore"), QMessageBox::RejectRole}},
                                    0, QStringLiteral("Would you like to add it to your available manuscripts?")) == 0;
        try {
            if (add) {
                // Read again for each file, so that the entries saved earlier in this loop are
                // kept. A configuration without a usable "manuscripts" object gets an empty one
                // first.
                OrderedJson config = m.db.loadConfig();
                if (!config.contains("manuscripts") || !config["manuscripts"].is_object())
                    config["manuscripts"] = OrderedJson::object();
                config["manuscripts"][id] = {{"title", title.toStdString()}, {"path", path.toStdString()}};
                m.db.saveConfig(config);
            } else {
                m.db.addIgnoredManuscript(QString::fromStdString(id), path, title,
                                                        QStringLiteral("user_declined"));
            }
        } catch (const std::exception &error) {
            // The file is offered again at the next start.
            showStatusError(&m.statusBar, QStringLiteral("The choice for the found manuscript could not be saved"),
                            error);
        }
    }
}

// Tells the author that the file just opened was upgraded, by a status message and a box. Nothing
// is shown when there is no report or when it says that nothing was migrated.
void ManuscriptFileCommands::reportCompatibilityMigration() {
    const auto &report = m.manuscripts.lastCompatibilityReport;
    // Only the last reported path is remembered. Activating the same book again, as after a failed
    // leave, does not repeat its notice, while one for another file is shown.
    if (!report || !report->migrated || report->path == m_lastMigrationNoticePath)
        return;
    // Noted before the text is looked at, so a migration without a notice also counts as reported.
    m_lastMigrationNoticePath = report->path;
    const auto notice = CompatibilityService::migrationNotice(report);
    if (!notice || notice->isEmpty())
        return;
    m.statusBar.showMessage(QStringLiteral("Manuscript upgraded to the current format."), 6000);
    if (m_migrationNoticeBox)
        m_migrationNoticeBox->close();
    // Made on the heap and shown without waiting, so that the opening goes on behind it. It
    // outlives this function and deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Manuscript upgraded"), *notice,
                                QMessageBox::Ok, &m.dialogParent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    QtUserPrompts::widenForTitle(*box);
    m_migrationNoticeBox = box;
    box->show();
}

// Brings the tokens box in line with the open manuscript and its settings. Called when a book is
// opened and when it is closed.
void ManuscriptFileCommands::syncStatusChecks() {
    const bool open = m.manuscript.isOpen();
    auto flag = [this](const char *key, bool fallback) {
        return m.settings.valueOr(QString::fromLatin1(key), fallback);
    };
    // The setting and the box run in opposite directions. With show_merge_tokens true, which is
    // also the fallback, the box is unticked; with false it is ticked. With no manuscript open it
    // is unticked and disabled.
    const bool showTokens = open && !flag("show_merge_tokens", true);
    // Spell and Grammar follow the editor area (GrammarCheckCommands::refreshGrammarAvailability).
    {
        // Keeps setChecked from sending signals, which would look like the author ticking the box.
        const QSignalBlocker blocker(&m.tokensCheckBox);
        m.tokensCheckBox.setChecked(showTokens);
        m.tokensCheckBox.setEnabled(open);
    }
    // The box names what a tick shows, whichever way it is ticked.
    m.tokensCheckBox.setText(QStringLiteral("Show Text && Images"));
}

// Asks before a file's tables are changed; true means go ahead. The prompts return the index of
// the chosen button, so 0 is the first one, the button that agrees.
bool ManuscriptFileCommands::confirmSchemaMigration(int fromVersion, int toVersion) {
    // A file of this version that lacks tables or columns (written by
    // another program) is completed the same way, with its own question.
    if (fromVersion == toVersion)
        return m.prompts.choice(
                   &m.dialogParent, QMessageBox::Question, QStringLiteral("Repair manuscript?"),
                   QStringLiteral("This manuscript lacks tables or columns that Larkspan needs; another program may "
                                  "have written it.\n\nTo open it, Larkspan must add them. A backup is created "
                                  "automatically before any change, so you can revert.\n\nRepair and open now?"),
                   {{QStringLiteral("Repair && Open"), QMessageBox::AcceptRole},
                    {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
                   0) == 0;
    // Version 0 stands for a file without a stamp and is described in words. Going from 3 to 5,
    // the question names "schema 3" as the old version and 5 as the new one.
    const QString oldVersion = fromVersion == 0 ? QStringLiteral("a legacy (unstamped) file")
                                                : QStringLiteral("schema ") + QString::number(fromVersion);
    return m.prompts.choice(
               &m.dialogParent, QMessageBox::Question, QStringLiteral("Upgrade manuscript?"),
               QStringLiteral("This manuscript was made in an older version of Larkspan (") + oldVersion +
                   QStringLiteral(").\n\nTo open it, Larkspan must upgrade it to schema ") + QString::number(toVersion) +
                   QStringLiteral(". A backup is created automatically before any change, so you can "
                                  "revert.\n\nUpgrade and open now?"),
               {{QStringLiteral("Upgrade && Open"), QMessageBox::AcceptRole},
                {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
               0) == 0;
}

} // namespace larkspan

/*
 * Ties the research tree, the detail view and the open manuscript's stores together, and runs the
 * export and import of research bundles. attach() connects the signals; opening a manuscript then
 * hands its stores to both views, and closing it saves pending edits before the stores are
 * withdrawn. For a bundle, the questions are asked on the window's side and the reading or writing
 * runs as a ResearchWork job with its own database connection. The job leaves its result in a
 * shared object, which a finishing step reads to report to the author.
 */
#include "gui/research/researchcommands.h"

#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "gui/common/changegate.h"
#include "gui/common/changehistory.h"
#include "gui/common/imagelibrary.h"
#include "gui/common/mainviews.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/windowconstants.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchtreepanel.h"
#include "gui/research/researchwork.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchbundle.h"
#include "services/research/researchlibraryservice.h"
#include "services/session/manuscriptsession.h"
#include "services/session/workerservices.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/jsontext.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStatusBar>

namespace larkspan {

namespace {

const QString BUNDLE_FILTER = QStringLiteral("Larkspan Research (*.lkresearch)");
// This text and the next are offered as the first choice and compared with the answer afterwards,
// so the list and the test must use the same constant.
const QString WHOLE_LIBRARY = QStringLiteral("Everything in the research library");
const QString TOP_LEVEL = QStringLiteral("Top level of the research library");
constexpr int STATUS_NOTICE_MS = 6000;

} // namespace

// Stores the context and follows no signal yet; that begins with attach().
ResearchCommands::ResearchCommands(ResearchContext context, QObject *parent)
    : QObject(parent), m(std::move(context)) {}

ResearchCommands::~ResearchCommands() {
    // No worker outlives the window's stores.
    ResearchWork::cancelAll();
    // The panel and the detail view outlive this controller in the window's
    // teardown (a field losing focus then still saves); neither may keep a
    // store that goes now.
    m.tree.setService(nullptr);
    setDetailStores(nullptr, nullptr, nullptr);
}

// The detail view gets or loses its three stores together; three nulls detach it.
void ResearchCommands::setDetailStores(ResearchLibraryService *research, ImageService *images,
                                       DocumentService *documents) {
    m.detail.setService(research);
    m.detail.setImageService(images);
    m.detail.setDocumentService(documents);
}

// Call it once: Qt does not merge repeated connections, so after a second call each slot would run
// twice for one signal.
void ResearchCommands::attach() {
    connect(&m.manuscript, &OpenManuscript::opened, this, &ResearchCommands::followOpenedManuscript);
    // When this follows aboutToClose, the clean-up runs a second time and ends in the same state.
    connect(&m.manuscript, &OpenManuscript::closed, this, &ResearchCommands::followClosedManuscript);
    connect(&m.manuscript, &OpenManuscript::aboutToClose, this, &ResearchCommands::followClosingManuscript);
    connect(&m.tree, &ResearchTreePanel::itemSelected, this, &ResearchCommands::onResearchItemSelected);
    connect(&m.tree, &ResearchTreePanel::selectionCleared, &m.detail, &ResearchDetailView::clear);
    // The detail view and the tree never call each other.
    connect(&m.detail, &ResearchDetailView::titleChanged, &m.tree, &ResearchTreePanel::refreshCurrentLabel);
    connect(&m.detail, &ResearchDetailView::navigate, this, &ResearchCommands::onResearchNavigate);
    connect(&m.detail, &ResearchDetailView::researchStructureChanged, &m.tree, &ResearchTreePanel::reloadTree);
    // The lambda uses this object as its context, so the connection ends when the controller is
    // destroyed.
    connect(&m.detail, &ResearchDetailView::imageLibraryMayHaveChanged, this,
            [library = &m.imageLibrary] { library->refreshLibrary(QString()); });
    // A take-over or a termination signal quits without closing the window:
    // the event loop's end is the last moment the file is still open.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ResearchCommands::flushBeforeClose);
}

// Gives null when no manuscript is open, when there is no session, and also while the session is
// closing, so no new work starts on a book that is about to go.
ManuscriptSession *ResearchCommands::openSession() const {
    ManuscriptSession *session = m.manuscript.session();
    return m.manuscript.isOpen() && session && !session->closing() ? session : nullptr;
}

void ResearchCommands::followOpenedManuscript() {
    ManuscriptSession *session = openSession();
    if (!session)
        return;
    // Research work on a worker (a bundle, a fetch, a PDF) is the open book's:
    // it is cancelled and waited for before the book goes.
    session->addWork(&ResearchCommands::cancelBackgroundWork, {});
    try {
        // Both pointers are borrowed from the session and have to be dropped before it goes, which
        // followClosedManuscript() does.
        m_research = &session->research();
        m_documents = &session->documents();
        setDetailStores(m_research, m.images, m_documents);
        // The sweep comes before showLibrary(), so the tree is filled from the library as the
        // sweep leaves it.
        m_research->sweepOrphanedBindings();
        m.tree.showLibrary(m_research);
    } catch (const std::exception &error) {
        // The manuscript opens without its research library.
        showStatusError(&m.statusBar, QStringLiteral("research-library: wiring failed"), error);
    }
}

void ResearchCommands::flushBeforeClose() {
    // Work on the book's research ends with the book: a cancelled import
    // rolls back before the file closes.
    ResearchWork::cancelAll();
    // A failed save is told in the status bar and goes no further, so closing, quitting or
    // clearing the page carries on.
    try {
        m.detail.flush();
    } catch (const std::exception &error) {
        showStatusError(&m.statusBar, QStringLiteral("The research item's last edits could not be saved"), error);
    }
}

// The views lose their stores before they are cleared, so clearing them has no store to work on.
// Nothing is saved here; edits must have been flushed before the call.
void ResearchCommands::followClosedManuscript() {
    m.tree.setService(nullptr);
    setDetailStores(nullptr, nullptr, nullptr);
    m.tree.clear();
    m.detail.clear();
    m_research = nullptr;
    m_documents = nullptr;
}

void ResearchCommands::followClosingManuscript() {
    // Null means there is nothing to save or detach. The wiring sets this pointer first, so a
    // manuscript whose wiring stopped at a later step still goes through both steps below.
    if (!m_research)
        return;
    // The flush needs the detail view's stores, so it has to come before they are withdrawn.
    flushBeforeClose();
    followClosedManuscript();
}

void ResearchCommands::onResearchItemSelected(const QString &itemId) {
    // When loading fails the main view stays as it was and the id is not remembered as the last
    // selection.
    try {
        m.detail.loadItem(itemId);
    } catch (const std::exception &error) {
        showStatusError(&m.statusBar, QStringLiteral("The research item could not be shown"), error);
        return;
    }
    // A chosen item is shown at once; showing the view again also brings
    // the focus overlay's count up to date.
    m.views.setMainView(MAIN_VIEW_RESEARCH);
    if (!m.manuscript.isOpen())
        return;
    try {
        m.settings.setManuscript(QStringLiteral("research_last_selected_item_id"), toStd(itemId));
    } catch (const std::exception &error) {
        ignoreError(error, "the research view opens on no item next time, nothing else is lost");
    }
}

void ResearchCommands::onResearchNavigate(const QString &itemId) {
    if (itemId.isEmpty()) {
        // Clearing forgets the page without saving it: what was typed there
        // is written first.
        flushBeforeClose();
        m.tree.clearSelection();
        m.detail.clear();
        return;
    }
    // The detail view is not touched here; its loading hangs on the tree's itemSelected signal.
    m.tree.selectItemById(itemId);
}

void ResearchCommands::selectResearchItem(const QString &itemId) { m.tree.selectItemById(itemId); }

void ResearchCommands::showResearchView() { m.views.setMainView(MAIN_VIEW_RESEARCH); }

// Counts the words of the selected item's four text fields together and returns them with the
// item's kind. No selection, no store, a failed read and a missing item all give zero and an empty
// kind.
std::pair<int, QString> ResearchCommands::researchWordCount() const {
    const QString itemId = m.tree.selectedItemId();
    if (itemId.isEmpty() || !m_research)
        return {0, QString()};
    std::optional<ResearchItem> item;
    try {
        item = m_research->get(itemId);
    } catch (const std::exception &error) {
        ignoreError(error, "focus mode shows no count for an item it cannot read");
        return {0, QString()};
    }
    if (!item)
        return {0, QString()};
    // Fields without a value count as empty texts.
    const QStringList texts{item->bodyMd.value_or(QString()), item->excerptText.value_or(QString()),
                            item->description.value_or(QString()), item->urlDescription.value_or(QString())};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The joining space keeps the last word of one field apart from the first of the next, and
    // empty parts are skipped. The fields "a b", "", "c" and "" join to "a b  c " and count as 3.
    const int words = int(texts.join(QLatin1Char(' ')).split(blanks, Qt::SkipEmptyParts).size());
    QString kind = item->kind;
    // The first character may be touched only when there is one; "folder" becomes "Folder".
    if (!kind.isEmpty())
        kind[0] = kind.at(0).toUpper();
    return {words, kind};
}

// Pairs each folder's path with its id, in the order of the rows. The path is worked out from the
// full list, so the rows must not be cut down to folders beforehand.
QList<std::pair<QString, QString>> ResearchCommands::folderPaths(const QList<ResearchItem> &rows) {
    QList<std::pair<QString, QString>> paths;
    for (const ResearchItem &row : rows)
        if (row.kind == RESEARCH_KIND_FOLDER)
            paths.append({ResearchBundle::folderPath(rows, row), row.id});
    return paths;
}

// Builds the text of the closing message, leaving out the lines whose count is zero. A report of 7
// entries with 2 folders begins "5 item(s), 2 folder(s)."
QString ResearchCommands::reportText(const QString &path, const BundleReport &report) {
    QStringList lines;
    // The report counts every entry as an item; the box says items and
    // folders apart, so a folder is not counted twice.
    lines << QStringLiteral("%1 item(s), %2 folder(s).").arg(report.items - report.folders).arg(report.folders);
    if (report.images > 0)
        lines << QStringLiteral("%1 picture(s) carried.").arg(report.images);
    if (report.documents > 0)
        lines << QStringLiteral("%1 document(s) carried.").arg(report.documents);
    if (report.reusedImages > 0)
        lines << QStringLiteral("%1 picture(s) were already in this book and were reused rather than copied again.")
                     .arg(report.reusedImages);
    // The bindings left behind are told once, by the export's own note.
    lines << report.notes;
    return path + QStringLiteral("\n\n") + lines.join(QStringLiteral("\n\n"));
}

// The number is filled in before the title, so a percent marker inside a bundle's title is not
// taken for the place of the count.
QString ResearchCommands::importQuestion(int count, const QString &source) {
    return QStringLiteral("Bring in %1 item(s) from \u201c%2\u201d.\nWhere should they go?").arg(count).arg(source);
}

void ResearchCommands::reportResearchBundle(const QString &title, const QString &path, const BundleReport &report) {
    m.prompts.information(&m.dialogParent, title, reportText(path, report));
}

namespace {

// A connection of the worker's own to the open manuscript's file and the
// stores over it: a connection belongs to the thread that opened it, and the
// window's must stay free for the window.
struct WorkerStores {
    WorkerStores(const DBHandler &base, const QString &file, SqliteConnection::Mode mode, const QString &manuscriptId)
        : db(base), services(db, manuscriptId) {
        // The connection is opened in this constructor, so the object has to be made inside the
        // job, on the worker's own thread.
        SqliteConnection::Options options;
        options.mode = mode;
        db.connection = std::make_shared<SqliteConnection>(file, options);
    }
    // Members are built in this order and destroyed in reverse: services is made from db, so db
    // must be declared first and goes last.
    DBHandler db;
    WorkerServices services;
};

// The window's handler without its connection, for a worker to copy.
std::pair<DBHandler, QString> handlerForWorker(const DBHandler &window) {
    // The window's handler is copied, so resetting the copy's connection leaves the window its
    // own. The file's path is read before that reset, while the copy still has the connection.
    DBHandler base = window;
    const QString file = base.requireConnection().path();
    base.connection.reset();
    return {base, file};
}

} // namespace

// Runs a bundle job on a worker and turns its ending into one of three results: a status notice
// when cancelled, an error box when it failed, or a call of done with the report.
void ResearchCommands::runBundleWork(const BundleRunTexts &texts, BundleJob job, BundleDone done) {
    // The job fills this in and the finishing step reads it. At most one of error and cancelled is
    // set, and the report is used when neither is.
    struct Outcome {
        BundleReport report;
        std::optional<QString> error;
        bool cancelled = false;
    };
    // Both closures share ownership, so the result lives until the later of them is gone.
    auto outcome = std::make_shared<Outcome>();
    m_bundleWork = ResearchWork::start(
        &m.dialogParent, texts.title, texts.busy,
        [outcome, job = std::move(job), title = texts.title](WorkControl &control) {
            // Exceptions are caught inside the job and carried over as data, because the message
            // boxes belong to the finishing step.
            try {
                // The job calls this after its steps; false tells it that Cancel was pressed, and
                // it ends by throwing ResearchBundleCancelled.
                outcome->report = job([&control](qint64 doneSteps, qint64 total) {
                    control.progress(doneSteps, total);
                    return !control.cancelled();
                });
            } catch (const ResearchBundleCancelled &) {
                // Rolled back, or never written: nothing changed.
                outcome->cancelled = true;
            } catch (const std::exception &error) {
                logError(title, error);
                outcome->error = errorText(error);
            }
        },
        // Cancel pressed after the last step changes nothing: what is done is done.
        [this, outcome, texts, done = std::move(done)](bool) {
            if (outcome->cancelled) {
                m.statusBar.showMessage(texts.cancelled, STATUS_NOTICE_MS);
                return;
            }
            if (outcome->error) {
                m.prompts.critical(&m.dialogParent, texts.failedTitle, texts.failedLead + *outcome->error);
                return;
            }
            done(outcome->report);
        });
}

// Also tells the author why nothing starts, so a caller simply returns on true. Export and import
// share m_bundleWork, so either one holds back the other.
bool ResearchCommands::bundleWorkRunning() {
    if (!m_bundleWork)
        return false;
    m.prompts.information(&m.dialogParent, QStringLiteral("Research"),
                          QStringLiteral("A research bundle is still being written or read. Wait for it, or cancel "
                                         "it, before starting another."));
    return true;
}

void ResearchCommands::cancelBackgroundWork() { ResearchWork::cancelAll(); }

// Collects each choice first and then starts the job, so leaving a dialog ends the export before
// anything is written.
void ResearchCommands::exportResearch() {
    const QString title = QStringLiteral("Export Research");
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m.prompts.information(&m.dialogParent, title, QStringLiteral("No manuscript is open."));
        return;
    }
    if (bundleWorkRunning())
        return;
    ManuscriptSession *session = openSession();
    if (!session)
        return;
    QList<ResearchItem> rows;
    try {
        rows = session->research().listAllForManuscript();
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Export Failed"),
                           QStringLiteral("The research could not be exported:\n") + errorText(error));
        logError(QStringLiteral("Export Research"), error);
        return;
    }
    if (rows.isEmpty()) {
        m.prompts.information(&m.dialogParent, title, QStringLiteral("There is nothing in the research library yet."));
        return;
    }
    const QList<std::pair<QString, QString>> folders = folderPaths(rows);
    // The whole library is the first and preselected choice, with the folders' paths after it.
    QStringList choices{WHOLE_LIBRARY};
    for (const auto &folder : folders)
        choices << folder.first;
    const std::optional<QString> chosen =
        m.prompts.getItem(&m.dialogParent, title, QStringLiteral("What should travel?"), choices, 0);
    if (!chosen)
        return;
    // The first folder whose path reads so; the first entry's text always means the whole library.
    QString rootId;
    // An empty rootId stands for the whole library.
    if (*chosen != WHOLE_LIBRARY)
        for (const auto &[path, id] : folders)
            if (path == *chosen) {
                rootId = id;
                break;
            }
    const QString manuscriptTitle = m.manuscript.title().value_or(QString());
    // The proposed name comes from the chosen folder's path, else from the title, so "Harbour"
    // gives "Harbour research", else from a general text.
    const QString base = !rootId.isEmpty() ? *chosen
                         : manuscriptTitle.isEmpty() ? QStringLiteral("manuscript research")
                                                     : manuscriptTitle + QStringLiteral(" research");
    QString path =
        m.prompts.getSaveFileName(&m.dialogParent, title, ResearchBundle::proposedFileName(base), BUNDLE_FILTER);
    if (path.isEmpty())
        return;
    // A name typed without the suffix gets it; one that already ends in it, in capitals or not, is
    // left alone.
    if (!path.endsWith(ResearchBundle::BUNDLE_SUFFIX, Qt::CaseInsensitive))
        path += ResearchBundle::BUNDLE_SUFFIX;
    // Taken before the job starts, so the worker works from its own copy and does not reach into
    // m.db.
    const std::pair<DBHandler, QString> worker = handlerForWorker(m.db);
    const QString manuscript = *manuscriptId;
    // The job learns just whether pictures take part; it uses the image store over its own
    // connection and not m.images.
    const bool withImages = m.images != nullptr;
    runBundleWork(
        {title, QStringLiteral("Exporting research\u2026"),
         QStringLiteral("The research export was cancelled; nothing was written."), QStringLiteral("Export Failed"),
         QStringLiteral("The research could not be exported:\n")},
        [=](const BundleProgress &progress) {
            // A read-only connection is enough, since an export changes nothing in the manuscript.
            // The stores are local to the job, so they are also destroyed on the worker's thread.
            WorkerStores stores(worker.first, worker.second, SqliteConnection::Mode::ReadOnly, manuscript);
            WorkerServices &own = stores.services;
            return ResearchBundle::exportBundle(path, own.research(), withImages ? &own.images() : nullptr, rootId, manuscriptTitle, &own.documents(), progress);
        },
        [this, path](const BundleReport &report) { reportResearchBundle(QStringLiteral("Research Exported"), path, report); });
}

// Works in two stages: a first job opens the bundle, then importOpenedBundle() asks where it
// should go and starts a second job that writes.
void ResearchCommands::importResearch() {
    const QString title = QStringLiteral("Import Research");
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m.prompts.information(&m.dialogParent, title, QStringLiteral("No manuscript is open."));
        return;
    }
    if (bundleWorkRunning())
        return;
    const QString path = m.prompts.getOpenFileName(&m.dialogParent, title, QString(), BUNDLE_FILTER);
    if (path.isEmpty())
        return;
    // The archive is opened and its manifest read on the worker, once: the
    // question and the import both use what it read.
    struct Opened {
        std::shared_ptr<OpenedBundle> bundle;
        std::optional<QString> error;
    };
    auto opened = std::make_shared<Opened>();
    // Kept so that the next stage can tell whether the same manuscript is still open once the
    // reading is done.
    const QString manuscript = *manuscriptId;
    m_bundleWork = ResearchWork::start(
        &m.dialogParent, title, QStringLiteral("Reading the research bundle\u2026"),
        [opened, path](WorkControl &) {
            try {
                opened->bundle = std::make_shared<OpenedBundle>(path);
            } catch (const std::exception &error) {
                logError(QStringLiteral("Import Research"), error);
                opened->error = errorText(error);
            }
        },
        [this, opened, manuscript](bool cancelled) {
            // Here a late Cancel does count, unlike in runBundleWork(): reading has changed
            // nothing, so the question is simply not asked.
            if (cancelled)
                return;
            if (opened->error) {
                m.prompts.critical(&m.dialogParent, QStringLiteral("Import Research"),
                                   QStringLiteral("That does not look like a research bundle:\n") + *opened->error);
                return;
            }
            importOpenedBundle(opened->bundle, manuscript);
        });
}

void ResearchCommands::importOpenedBundle(const std::shared_ptr<OpenedBundle> &bundle, const QString &manuscriptId) {
    const QString title = QStringLiteral("Import Research");
    // The author may have closed or changed the manuscript while the bundle was being read; the
    // import must not land in another book.
    if (m.manuscript.id() != manuscriptId)
        return;
    ManuscriptSession *session = openSession();
    if (!session)
        return;
    QList<std::pair<QString, QString>> folders;
    // The hard cap is kept in megabytes and passed on in bytes, so a cap of 5 becomes 5 *
    // BYTES_PER_MB. It stays 0 when there is no image service.
    qint64 imageCap = 0;
    try {
        folders = folderPaths(session->research().listAllForManuscript());
        if (m.images)
            imageCap = m.images->resolveCaps(manuscriptId).value(CAP_KEY_HARD) * BYTES_PER_MB;
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Import Failed"),
                           QStringLiteral("The research could not be imported:\n") + errorText(error));
        logError(QStringLiteral("Import Research"), error);
        return;
    }
    QStringList choices{TOP_LEVEL};
    for (const auto &folder : folders)
        choices << folder.first;
    const std::optional<QString> chosen = m.prompts.getItem(
        &m.dialogParent, title, importQuestion(bundle->itemCount(), bundle->sourceTitle()), choices, 0);
    if (!chosen)
        return;
    // Stays empty for the top level. When two folders have the same path, the first in the list is
    // taken.
    QString parentId;
    if (*chosen != TOP_LEVEL)
        for (const auto &[folderPath, id] : folders)
            if (folderPath == *chosen) {
                parentId = id;
                break;
            }

    // Made after the destination is chosen, so an author who backs out of the question leaves no
    // restore point behind.
    try {
        m.history.gate().createRestorePoint(QStringLiteral("Before importing research"), true);
    } catch (const std::exception &error) {
        // The import is checked whole and written in one transaction, so a
        // refused or cancelled bundle changes nothing even without the point.
        ignoreError(error, "the import goes on without its restore point");
    }
    // Taken only now, after the restore point, and before the job starts, so the worker gets its
    // own handler and file path.
    const std::pair<DBHandler, QString> worker = handlerForWorker(m.db);
    const bool withImages = m.images != nullptr;
    const QString path = bundle->path();
    runBundleWork(
        {title, QStringLiteral("Importing research\u2026"),
         QStringLiteral("The research import was cancelled; nothing was brought in."), QStringLiteral("Import Failed"),
         QStringLiteral("The research could not be imported:\n")},
        [=](const BundleProgress &progress) {
            // Unlike the export, this job writes, so its connection is opened for reading and
            // writing.
            WorkerStores stores(worker.first, worker.second, SqliteConnection::Mode::ReadWrite, manuscriptId);
            WorkerServices &own = stores.services;
            return ResearchBundle::importBundle(*bundle, own.research(), withImages ? &own.images() : nullptr,
                                                parentId, &own.documents(), progress, imageCap);
        },
        [this, path](const BundleReport &report) {
            // The items were written through the worker's connection, so the window's tree has to
            // read them anew. A failure here is caught so that the author still gets the report of
            // an import that succeeded.
            try {
                m.tree.refreshTree();
            } catch (const std::exception &error) {
                ignoreError(error, "the tree shows the imported items once it is reloaded");
            }
            reportResearchBundle(QStringLiteral("Research Imported"), path, report);
        });
}

} // namespace larkspan

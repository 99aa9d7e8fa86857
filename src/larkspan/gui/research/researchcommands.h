#pragma once

#include "services/research/researchrecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QStatusBar;
class QWidget;

namespace larkspan {

struct BundleReport;
class ChangeHistory;
class ImageLibrary;
class DBHandler;
class DocumentService;
class ImageService;
class ManuscriptSession;
class MainViews;
class OpenedBundle;
class ResearchWork;
class OpenManuscript;
class ResearchDetailView;
class ResearchLibraryService;
class ResearchTreePanel;
class SettingsService;
class UserPrompts;

// What the research commands work with, handed over by the window.
struct ResearchContext {
    DBHandler &db;
    // The window's image store; pictures travel through it.
    ImageService *images;
    SettingsService &settings;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QStatusBar &statusBar;
    // Its session holds the book's research library and documents.
    OpenManuscript &manuscript;
    ResearchTreePanel &tree;
    // The item's page beside the tree; the commands hand it the stores and
    // the tree's selection, and its signals come back to the tree.
    ResearchDetailView &detail;
    // The quiet restore point before an import.
    ChangeHistory &history;
    MainViews &views;
    // The images area's library, read again after a research edit may have changed its pictures.
    ImageLibrary &imageLibrary;
};

// The research area's window glue: the open book's stores handed to the
// tree and the detail view, the tree's selection reaching the detail view, the Research
// view, and File > Export Research… / Import Research….
class ResearchCommands : public QObject {
    Q_OBJECT
public:
    explicit ResearchCommands(ResearchContext context, QObject *parent = nullptr);
    ~ResearchCommands() override;

    // Connects the tree, the detail view and the open manuscript's opening and closing.
    void attach();

    // The stores of the open manuscript; null while none is open.
    ResearchLibraryService *research() const { return m_research; }
    DocumentService *documents() const { return m_documents; }

    // Words of the selected item's texts and its kind with a capital, for
    // focus mode in the research view; 0 and empty without an item.
    std::pair<int, QString> researchWordCount() const;

    // The information box after an export or import.
    static QString reportText(const QString &path, const BundleReport &report);
    // The label of the import's question.
    static QString importQuestion(int count, const QString &source);

public slots:
    void exportResearch();
    void importResearch();
    void showResearchView();
    // Before the file is closed: research work still running is cancelled
    // and joined, and the detail view writes what it holds.
    void flushBeforeClose();
    // Quitting: every research work on a worker is cancelled and joined.
    static void cancelBackgroundWork();
    // The detail view's navigation: empty for the top, else an item.
    void onResearchNavigate(const QString &itemId);
    // Selects the item stored for the manuscript (session restore).
    void selectResearchItem(const QString &itemId);

private:
    // The stores of the opened manuscript (all null once it is closed).
    void setDetailStores(ResearchLibraryService *research, ImageService *images, DocumentService *documents);
    void followOpenedManuscript();
    void followClosedManuscript();
    // The book is going: what the detail view holds is written, then the views let go of its stores.
    void followClosingManuscript();
    // The session of the book still open, none while it closes.
    ManuscriptSession *openSession() const;
    void onResearchItemSelected(const QString &itemId);
    // Folder paths as the pickers show them, in the store's listing order,
    // each with its item id.
    static QList<std::pair<QString, QString>> folderPaths(const QList<ResearchItem> &rows);
    void reportResearchBundle(const QString &title, const QString &path, const BundleReport &report);
    // The second half of Import Research, once the worker has read the bundle.
    void importOpenedBundle(const std::shared_ptr<OpenedBundle> &bundle, const QString &manuscriptId);
    // True, after telling the author, while an export or import still runs.
    bool bundleWorkRunning();
    // What a bundle run shows while it works and says when it ends short.
    struct BundleRunTexts {
        QString title;
        QString busy;
        QString cancelled;
        QString failedTitle;
        QString failedLead;
    };
    using BundleJob = std::function<BundleReport(const std::function<bool(qint64, qint64)> &progress)>;
    using BundleDone = std::function<void(const BundleReport &)>;
    // Runs an export or import on a worker with progress and Cancel; `done`
    // gets the report on the window's thread once it succeeded.
    void runBundleWork(const BundleRunTexts &texts, BundleJob job, BundleDone done);

    ResearchContext m;
    // The open book's, dropped before the book goes.
    ResearchLibraryService *m_research = nullptr;
    DocumentService *m_documents = nullptr;
    QPointer<ResearchWork> m_bundleWork;
};

} // namespace larkspan

#pragma once

#include "gui/analysis/offthreadrun.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellreportservice.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace larkspan {

class ManuscriptSession;
class WorkerServices;

class DBHandler;
class ReportService;

// The report window's Spelling page: every misspelt word of the book, or of
// the chapter holding the report's scope, with its count, where it occurs
// and suggestions; Add to Dictionary and Ignore Word act on the shared
// spelling service at once, and a double-click goes to the word. A scan
// reads the book away from the window, over a connection and a spell
// checker of its own; the window keeps painting and taking input.
class SpellingTab : public QWidget {
    Q_OBJECT
public:
    struct Context {
        DBHandler &db;
        QString manuscriptId;
        SpellCheckService &spellCheck;
        ReportService &reportService;
        std::optional<QString> scope;
        // Empty when the window offers no navigation.
        std::function<void(const QString &nodeId, const QString &word)> onNavigateToWord;
        // What a scan already made for the page (scanWith); without it the page scans when built.
        std::optional<QList<SpellingIssue>> scanned = std::nullopt;
        // The book scanned: a scan still running when it closes is cancelled and waited for.
        ManuscriptSession *session = nullptr;
    };
    explicit SpellingTab(Context context, QWidget *parent = nullptr);
    ~SpellingTab() override;

    // Scans again (on Rescan, and when built without a scan), returning when
    // the scan ends or is cancelled; the rows of the last scan stay meanwhile.
    void doScan();

    // The scan of the book, or of one chapter, for a thread other than the
    // window's: `worker` holds the services over a connection made on it,
    // and the words are checked by a spell checker made there from `lists`.
    // Raises RunCancelled once `cancelled` is set.
    static QList<SpellingIssue> scanWith(WorkerServices &worker, const SpellCheckService::Lists &lists,
                                         const std::optional<QString> &chapterId, const std::atomic_bool &cancelled);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Widens Word, Count and Found In to their contents.
    void fitColumns();
    void updateButtons();
    void showIssues(const QList<SpellingIssue> &issues);
    void removeCurrentRow(bool addToDictionary);
    void setRemainingStatus();
    void navigateToSelected();
    QString selectedWord() const;

    Context m;
    // Set while a scan runs; Cancel and the page going away set it.
    CancelFlag m_scanCancel;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_ignoreButton = nullptr;
    QPushButton *m_rescanButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace larkspan

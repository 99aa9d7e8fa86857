#pragma once

#include "services/analysis/grammarissue.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace larkspan {

class GrammarService;
class ManuscriptSession;
class ReportService;
class SettingsService;

// What the report window keeps for its Grammar tab across rebuilds: the rule
// ids the author suppressed (read from the setting when the window is made)
// and the last findings. The scan thread reads the set while the GUI thread
// may change it, so it is guarded.
struct GrammarReportState {
    mutable QMutex mutex;
    QSet<QString> suppressed;
    std::optional<QList<GrammarIssue>> lastResults;

    QSet<QString> suppressedNow() const {
        QMutexLocker lock(&mutex);
        return suppressed;
    }
};

// The report's Grammar tab: a whole-book (or the scope's chapter) check on a
// worker thread, polled every 600 ms, its findings in a table, and a right-click
// to suppress or restore a rule for the manuscript.
class GrammarTab : public QWidget {
    Q_OBJECT
public:
    struct Context {
        std::shared_ptr<GrammarService> service;
        SettingsService *settings = nullptr;
        ReportService &reportService;
        std::optional<QString> scope;
        std::shared_ptr<GrammarReportState> state;
        std::function<void(const QString &nodeId, const QString &matchText, int offset, int length,
                            const QString &paraKey)>
            onNavigateToWord;
        int pollMs = 600;
        // The book scanned: a scan still running when it closes stops at its
        // next chapter and is waited for.
        ManuscriptSession *session = nullptr;
    };

    explicit GrammarTab(Context context, QWidget *parent = nullptr);

    QPushButton *runButton() const { return m_run; }
    QLabel *statusLabel() const { return m_status; }
    QTableWidget *table() const { return m_table; }

    static QString statusMessage(int rows, int suppressed);
    // How many passages went unchecked and why; empty when none did.
    static QString failureMessage(const GrammarCheckFailures &failures);
    static QString shortLocation(const QString &location);

public slots:
    void doCheck();

private:
    struct RunSlots;
    enum class Style { Hint, Active, Success, Error };
    void setStatus(const QString &text, Style style);
    void populate(const QList<GrammarIssue> &issues);
    void poll(std::shared_ptr<RunSlots> run);
    void showContextMenu(const QPoint &pos);
    void saveSuppressions();
    void refreshStatusMessage();

    Context m;
    QPushButton *m_run = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_table = nullptr;
};

} // namespace larkspan

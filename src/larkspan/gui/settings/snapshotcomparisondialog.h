#pragma once

#include "services/history/snapshotdiffservice.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <memory>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace larkspan {

// A restore point (left) beside the current manuscript file (right),
// paragraph by paragraph: red rows only the snapshot has, green rows only the
// current file has, grey fillers keeping the sides level. Both files are read
// and compared on a worker, once per scope, so a long book never stalls the
// window and switching back to a scope shows it at once.
class SnapshotComparisonDialog : public QDialog {
    Q_OBJECT
public:
    // One scope's comparison as the worker gives it.
    struct Comparison {
        QList<DiffRow> left;
        QList<DiffRow> right;
        DiffStats stats;
        QList<int> differenceStarts;
        // Why a file could not be read; empty when both were.
        QString error;
    };

    SnapshotComparisonDialog(const QString &snapshotPath, const QString &currentPath, QWidget *parent = nullptr);
    ~SnapshotComparisonDialog() override;

    // Runs of differing rows begin at these rows.
    static QList<int> differenceStarts(const QList<DiffRow> &left, const QList<DiffRow> &right);
    // Reads and compares one scope; an empty chapter id is the whole manuscript.
    static Comparison compare(const QString &snapshotPath, const QString &currentPath, const QString &chapterId);

    // A scope's comparison is on its way from the worker.
    bool isComparing() const;
    int differenceCount() const { return int(m_shown ? m_shown->differenceStarts.size() : 0); }
    // -1 when there is no difference.
    int currentDifference() const { return m_currentDifference; }
    const Comparison *shownComparison() const { return m_shown.get(); }

    QComboBox *scopeCombo() const { return m_scopeCombo; }
    QPlainTextEdit *snapshotPanel() const { return m_snapshotPanel; }
    QPlainTextEdit *currentPanel() const { return m_currentPanel; }
    QLabel *statsLabel() const { return m_statsLabel; }
    QLabel *counterLabel() const { return m_counterLabel; }
    QPushButton *previousButton() const { return m_prevButton; }
    QPushButton *nextButton() const { return m_nextButton; }
    QProgressBar *progressBar() const { return m_progress; }

signals:
    // A scope's rows are in the panels (and the first difference in view).
    void comparisonShown();

public slots:
    void nextDifference();
    void previousDifference();

private:
    void refresh();
    void startComparison(const QString &chapterId);
    void comparisonReady(const QString &chapterId, std::shared_ptr<const Comparison> comparison);
    void showComparison(std::shared_ptr<const Comparison> comparison);
    void goToDifference(int index);
    void updateNavigation();
    void copyScroll(QPlainTextEdit *from, QPlainTextEdit *to);
    QString currentScope() const;

    QString m_snapshotPath;
    QString m_currentPath;
    QHash<QString, std::shared_ptr<const Comparison>> m_cache;
    QHash<QString, QPointer<QThread>> m_running;
    std::shared_ptr<const Comparison> m_shown;
    int m_currentDifference = -1;
    bool m_syncingScroll = false;

    QComboBox *m_scopeCombo = nullptr;
    QPlainTextEdit *m_snapshotPanel = nullptr;
    QPlainTextEdit *m_currentPanel = nullptr;
    QLabel *m_statsLabel = nullptr;
    QLabel *m_counterLabel = nullptr;
    QPushButton *m_prevButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace larkspan

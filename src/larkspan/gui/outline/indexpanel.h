#pragma once

#include <QString>
#include <QWidget>

class QTableView;
class QTimer;

namespace larkspan {

class IndexService;
class IndexTableModel;

// The index terms of the open manuscript with the number of estimated
// printed pages each was found on, in the order of the Index chapter's
// lines. The panel decides whether it should be shown (only while the
// manuscript has an Index chapter) and says so through visibilityWanted;
// showing it and sharing out the column is the window's business.
class IndexPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultRefreshDelayMs = 300;

    explicit IndexPanel(IndexService &indexService, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    IndexTableModel *model() const { return m_model; }
    QString manuscriptId() const { return m_manuscriptId; }

    // How long scheduleRefresh waits for the typing to pause.
    void setRefreshDelay(int ms);
    int refreshDelay() const;
    bool isRefreshPending() const;

    // Follows the manuscript just opened and refreshes at once.
    void setManuscript(const QString &manuscriptId);
    // No manuscript: empties the table, drops a pending refresh and asks to be hidden.
    void clear();

public slots:
    // Asks the service now; emits visibilityWanted with the answer.
    void refreshNow();
    // Refreshes once the refresh delay has passed without another call, so
    // that typing does not rebuild the table at every keystroke.
    void scheduleRefresh();

signals:
    // After every refresh and clear: whether the manuscript has an Index chapter.
    void visibilityWanted(bool visible);

private:
    IndexService &m_indexService;
    IndexTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QTimer *m_refreshTimer = nullptr;
    QString m_manuscriptId;
};

} // namespace larkspan

#pragma once

#include "services/analysis/continuityfinding.h"
#include "services/store/nodetype.h"

#include <QDialog>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace larkspan {

class ContinuityService;
class ManuscriptSession;
class SettingsService;

// The continuity check's window: one card per rule, coloured by severity,
// with up to five flagged items each; a "Rules" menu switches single rules
// off for the open manuscript (kept in continuity_suppressed_rules) and
// "Re-run Check" runs the check again. Runs once before it is shown.
class ContinuityDialog : public QDialog {
    Q_OBJECT
public:
    // Without a settings service the rule choice lasts while the dialog is open.
    ContinuityDialog(ContinuityService &service, const QString &manuscriptId, const QString &manuscriptTitle = {},
                     SettingsService *settings = nullptr, QWidget *parent = nullptr,
                     ManuscriptSession *session = nullptr);

    // The categories switched off now.
    const QSet<QString> &suppressedRules() const { return m_suppressed; }

    // Runs the check away from the window's thread, the window taking
    // input meanwhile (a status line and Cancel), and rebuilds the cards.
    void runCheck();

signals:
    void navigateRequested(const larkspan::NodeRef &node);

private:
    void loadSuppressed();
    void saveSuppressed();
    void buildRulesMenu();
    void setRuleActive(const QString &category, bool active);
    QWidget *card(const ContinuityFinding &finding);
    QWidget *itemRow(const ContinuityBreakdownItem &item);
    void clearCards();

    ContinuityService &m_service;
    QString m_manuscriptId;
    // The book checked: a check still running when it closes is cancelled and waited for.
    ManuscriptSession *m_session = nullptr;
    SettingsService *m_settings;
    QSet<QString> m_suppressed;
    QLabel *m_status = nullptr;
    QPushButton *m_rulesButton = nullptr;
    QMenu *m_rulesMenu = nullptr;
    QPushButton *m_rerun = nullptr;
    QPushButton *m_cancel = nullptr;
    // Set while a run is under way; Cancel sets it.
    std::shared_ptr<std::atomic_bool> m_cancelFlag;
    QVBoxLayout *m_cards = nullptr;
};

} // namespace larkspan

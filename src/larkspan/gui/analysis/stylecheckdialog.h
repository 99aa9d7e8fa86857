#pragma once

#include "services/analysis/stylefinding.h"
#include "services/store/nodetype.h"

#include <QDialog>
#include <QSet>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace larkspan {

class ManuscriptSession;
class StyleCheckService;

// Writing Tools > Style Check…: runs the style check when it is built and
// again on "Re-run Check", and shows one card per check with the leaves
// behind a warning or error. "Go to" on a leaf asks the window to select it.
class StyleCheckDialog : public QDialog {
    Q_OBJECT
public:
    StyleCheckDialog(StyleCheckService &service, const QString &manuscriptId, const QString &manuscriptTitle = {},
                     const QSet<QString> &entityKeywords = {}, QWidget *parent = nullptr,
                     ManuscriptSession *session = nullptr);

    // Runs the check and shows its findings; an error keeps the cards shown.
    void runAndRefresh();

    static QString severityColour(Severity severity);

signals:
    void navigateRequested(const larkspan::NodeRef &node);

private:
    QWidget *buildCard(const StyleFinding &finding);
    QWidget *buildBreakdownRow(const StyleBreakdownItem &item);
    void clearCards();

    StyleCheckService &m_service;
    QString m_manuscriptId;
    // The book checked: a check still running when it closes is cancelled and waited for.
    ManuscriptSession *m_session = nullptr;
    QSet<QString> m_entityKeywords;
    QLabel *m_status = nullptr;
    QPushButton *m_rerun = nullptr;
    QPushButton *m_cancel = nullptr;
    // Set while a run is under way; Cancel sets it.
    std::shared_ptr<std::atomic_bool> m_cancelFlag;
    QVBoxLayout *m_cards = nullptr;
};

} // namespace larkspan

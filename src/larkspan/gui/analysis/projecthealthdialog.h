#pragma once

#include "services/analysis/healthreport.h"

#include <QDialog>
#include <functional>

class QLabel;
class QTreeWidget;

namespace larkspan {

// The project health report as a two-column tree: each section with its
// status, its findings (with what to do) and its facts. "Refresh" asks the
// provider for a fresh report; "Copy Report" puts the shown one on the
// clipboard as plain text.
class ProjectHealthDialog : public QDialog {
    Q_OBJECT
public:
    // The provider builds a fresh report on every call, or raises.
    explicit ProjectHealthDialog(std::function<HealthReport()> provider, QWidget *parent = nullptr);

    const HealthReport &report() const { return m_report; }
    // The shown report as the clipboard receives it.
    QString asText() const;

public slots:
    void refresh();
    void copyToClipboard();

private:
    void addSection(const HealthSection &section);

    std::function<HealthReport()> m_provider;
    HealthReport m_report;
    QLabel *m_overall = nullptr;
    QTreeWidget *m_tree = nullptr;
};

} // namespace larkspan

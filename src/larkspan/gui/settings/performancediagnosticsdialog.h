#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace larkspan {

class SettingsService;
class UserPrompts;

// The newest timings of the profiling log, newest first, to copy, export as
// tab-separated text or clear.
class PerformanceDiagnosticsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 1000;

    PerformanceDiagnosticsDialog(SettingsService *settings, UserPrompts &prompts, QWidget *parent = nullptr);

    // The environment switch or the run-time flag, else the stored preference.
    bool profilingEnabled() const;
    // A header line and the rows as shown, tab-separated, each line ended.
    QString asText() const;

    QTreeWidget *table() const { return m_table; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *copyButton() const { return m_copyButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    QPushButton *clearButton() const { return m_clearButton; }

public slots:
    void refresh();
    void copyToClipboard();
    void exportToFile();
    void clearLog();

private:
    SettingsService *m_settings = nullptr;
    UserPrompts &m_prompts;
    QTreeWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_copyButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_clearButton = nullptr;
};

} // namespace larkspan

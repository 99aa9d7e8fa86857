#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace larkspan {

class DBHandler;
class ReportService;
class SpellCheckService;
class SpellReportService;

// The report window's Spelling page: every misspelt word of the book, or of
// the chapter holding the report's scope, with its count, where it occurs
// and suggestions; Add to Dictionary and Ignore Word act on the shared
// spelling service at once, and a double-click goes to the word.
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
    };
    explicit SpellingTab(Context context, QWidget *parent = nullptr);
    ~SpellingTab() override;

    // Scans again (the page does once when built, and on Rescan).
    void doScan();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Widens Word, Count and Found In to their contents.
    void fitColumns();
    void updateButtons();
    void removeCurrentRow(bool addToDictionary);
    void setRemainingStatus();
    void navigateToSelected();
    QString selectedWord() const;

    Context m;
    std::unique_ptr<SpellReportService> m_report;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_ignoreButton = nullptr;
};

} // namespace larkspan

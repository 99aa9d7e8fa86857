#pragma once

#include "services/analysis/grammarissue.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace larkspan {

class GrammarService;
class SettingsService;

// Writing Tools > Grammar Rules…: the LanguageTool rules met so far (or read
// from the install's rule files) with whether each is active; a click toggles
// a rule's suppression, Apply stores the manuscript's grammar_suppressed_rules.
class GrammarRulesDialog : public QDialog {
    Q_OBJECT
public:
    GrammarRulesDialog(GrammarService *grammarService, SettingsService *settings, std::function<void()> onApply = {},
                       QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *applyButton() const { return m_apply; }
    QLineEdit *searchEdit() const { return m_search; }
    QComboBox *showCombo() const { return m_show; }
    const QSet<QString> &suppressed() const { return m_suppressed; }

public slots:
    void loadRules();
    void applyChanges();
    void toggleRow(int row);

private:
    QString statusText(const QString &ruleId) const;
    void rebuildTable();
    void applyFilter();
    void updateStatusLine();

    GrammarService *m_service;
    SettingsService *m_settings;
    std::function<void()> m_onApply;
    QSet<QString> m_suppressed;
    QSet<QString> m_builtin;
    QList<GrammarRule> m_allRules;
    QLineEdit *m_search = nullptr;
    QComboBox *m_show = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_apply = nullptr;
};

} // namespace larkspan

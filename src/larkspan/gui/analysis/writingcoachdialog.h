#pragma once

#include "services/analysis/insightcard.h"
#include "services/analysis/writingcoachservice.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QVBoxLayout;

namespace larkspan {

// What the writing coach works with. Callbacks left empty are not offered.
struct WritingCoachDialogContext {
    WritingCoachService::Sources sources;
    QString manuscriptTitle;
    // Opens the report window on the tab of this label.
    std::function<void(const QString &tabLabel)> onOpenReports;
    // Opens the style check over the coach.
    std::function<void()> onOpenStyleCheck;
    QWidget *parent = nullptr;
};

// Writing Tools > Writing Coach...: the insight cards of the whole
// manuscript or one chapter, each with a way to the data behind it.
class WritingCoachDialog : public QDialog {
    Q_OBJECT
public:
    explicit WritingCoachDialog(WritingCoachDialogContext context);

    static QString statusColour(Severity status);

private:
    void loadScopeCombo();
    void onScopeChanged(int index);
    void refreshCards();
    QWidget *buildCard(const InsightCard &card);

    WritingCoachDialogContext m;
    WritingCoachService m_service;
    std::optional<QString> m_scope;
    QComboBox *m_scopeCombo = nullptr;
    QVBoxLayout *m_cards = nullptr;
};

} // namespace larkspan

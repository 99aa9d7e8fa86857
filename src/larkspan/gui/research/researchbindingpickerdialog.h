#pragma once

#include <QDialog>
#include <tuple>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace larkspan {

class ResearchLibraryService;

// Where the author picks what a research item is bound to: the chapters,
// scenes and sections of the manuscript, and its characters, locations,
// items and organisations.
class ResearchBindingPickerDialog : public QDialog {
    Q_OBJECT
public:
    struct Target {
        QString type;
        QString id;
        QString title;
    };

    // The targets of the store's manuscript.
    ResearchBindingPickerDialog(ResearchLibraryService &store, QWidget *parent);

    // Empty texts when nothing was chosen.
    Target resultValue() const { return m_result; }
    QTreeWidget *tree() const { return m_tree; }
    QPushButton *okButton() const { return m_ok; }

    void accept() override;

private:
    static bool carriesTarget(const QTreeWidgetItem *item);

    QTreeWidget *m_tree = nullptr;
    QPushButton *m_ok = nullptr;
    Target m_result;
};

} // namespace larkspan

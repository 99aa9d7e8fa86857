#pragma once

#include "utils/jsontext.h"

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace larkspan {

// The offline help: the topic tree on the left (an accordion: one section
// and one topic within it open), the page on the right, and a search across
// every topic that counts, highlights and steps through the hits.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // `topics` as HelpContentService::loadTopics gives them; an empty list
    // shows the default tree.
    explicit HelpDialog(QWidget *parent, const OrderedJson &topics = OrderedJson::array());

    // Heading tags lose their own attributes and font sizes, so every page
    // shows headings by the one style sheet.
    static QString normalizeHeadingMarkup(const QString &html);
    // The style sheet the page's document carries.
    static QString headingStyleSheet(bool withSpanRule);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Match {
        QTreeWidgetItem *item = nullptr;
        int start = 0;
        int end = 0;
    };

    // The widest title of the tree with its indentation, every branch counted.
    int widestTitleWidth() const;
    void addNode(const OrderedJson &node, QTreeWidgetItem *parent);
    void onItemChanged(QTreeWidgetItem *current);
    void runSearch();
    void refreshHitCount();
    void applyMatchHighlightsForCurrentTopic();
    void navigateToCurrentMatch();
    void onNextMatch();
    void onPrevMatch();

    QLineEdit *m_searchField = nullptr;
    QToolButton *m_prevButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    QLabel *m_hitLabel = nullptr;
    QTreeWidget *m_tree = nullptr;
    QTextBrowser *m_page = nullptr;
    QTreeWidgetItem *m_firstItem = nullptr;
    QList<Match> m_matches;
    int m_currentMatch = -1;
    bool m_suppressHighlightOnItemChange = false;
};

} // namespace larkspan

/*
 * Declares a dialog that takes the help topics as ordered JSON, holds them in a tree widget while
 * they are edited, and gives them back through exportTopics(). Title and rich text fields sit
 * beside the tree, and private methods add, place and remove its items. The caller reads the
 * result from exportTopics(), which is const and so can be called without changing the dialog.
 */
#pragma once

#include "utils/jsontext.h"

#include <QDialog>

class QComboBox;
class QTextCharFormat;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace larkspan {

class UserPrompts;

// Edits the help topic tree of a development working copy: sections,
// topics and subtopics, their titles and their pages as rich text.
class HelpTopicEditorDialog : public QDialog {
    Q_OBJECT
public:
    HelpTopicEditorDialog(const OrderedJson &topics, UserPrompts &prompts, QWidget *parent = nullptr);

    // The edited tree: title, section (sections only), html, children (when any).
    OrderedJson exportTopics() const;

private:
    // Qt::UserRole is 256, so this is 257, above the roles Qt keeps for itself such as text and
    // icon.
    static constexpr int SECTION_ROLE = Qt::UserRole + 1;

    void populateTree(const OrderedJson &topics);
    void addNode(const OrderedJson &node, QTreeWidgetItem *parent);
    void onItemChanged(QTreeWidgetItem *current);
    void setEditorEnabled(bool enabled);
    void syncButtons();
    void syncFormatControls();
    QString nextUniqueName(const QString &base) const;
    QTreeWidgetItem *makeItem(const QString &title, const QString &html, bool section);
    void place(QTreeWidgetItem *item);
    void addSection();
    void addTopic();
    void addSubtopic();
    void removeItem();
    void mergeCharFormat(const QTextCharFormat &format);
    void applyBlockStyle(const QString &style);
    void applySize(const QString &size);
    void clearFormat();
    void saveAndAccept();

    // Held by reference, so the prompts object has to outlive the dialog.
    UserPrompts &m_prompts;
    // The widget pointers start as null, so nothing may follow them before they are assigned.
    QTreeWidget *m_tree = nullptr;
    QLineEdit *m_title = nullptr;
    QTextEdit *m_content = nullptr;
    QPushButton *m_addSection = nullptr;
    QPushButton *m_addTopic = nullptr;
    QPushButton *m_addSubtopic = nullptr;
    QPushButton *m_remove = nullptr;
    QToolButton *m_bold = nullptr;
    QToolButton *m_italic = nullptr;
    QToolButton *m_underline = nullptr;
    QList<QWidget *> m_formatControls;
    QComboBox *m_size = nullptr;
    QComboBox *m_blockStyle = nullptr;
    bool m_loading = false;
};

} // namespace larkspan

#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace larkspan {

// The modeless "Search and Replace" window. It holds no search state: it
// reports what the author asks for, and FindReplaceCommands answers.
class FindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindReplaceDialog(const QString &findText, QWidget *parent = nullptr);

    QString findText() const;
    QString replaceText() const;
    bool caseSensitive() const;
    bool wholeWords() const;
    // "Current Content" or "All Content".
    QString scope() const;

signals:
    void findNextRequested();
    void replaceRequested();
    void replaceAllRequested();

private:
    QLineEdit *m_find = nullptr;
    QLineEdit *m_replace = nullptr;
    QCheckBox *m_caseSensitive = nullptr;
    QCheckBox *m_wholeWords = nullptr;
    QComboBox *m_scope = nullptr;
};

} // namespace larkspan

#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSpinBox;
class QStackedWidget;

namespace larkspan {

// Names a smart collection and picks its filter: a type and the value the
// type takes (text, a status, a colour or a word count).
class CollectionDialog : public QDialog {
    Q_OBJECT
public:
    // Without a name the dialog is "New Collection", otherwise "Edit Collection".
    explicit CollectionDialog(QWidget *parent = nullptr, const QString &name = {}, const QString &filterType = {},
                              const QString &filterValue = {});

    QString collectionName() const;
    QString filterType() const;
    QString filterValue() const;

    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *typeCombo() const { return m_type; }
    QLineEdit *textEdit() const { return m_text; }
    QComboBox *statusCombo() const { return m_status; }
    QSpinBox *countSpin() const { return m_count; }
    QComboBox *colourCombo() const { return m_colour; }
    QStackedWidget *valueStack() const { return m_values; }

private:
    void showEditorForType();

    QLineEdit *m_name = nullptr;
    QComboBox *m_type = nullptr;
    QStackedWidget *m_values = nullptr;
    QLineEdit *m_text = nullptr;
    QComboBox *m_status = nullptr;
    QSpinBox *m_count = nullptr;
    QComboBox *m_colour = nullptr;
};

} // namespace larkspan

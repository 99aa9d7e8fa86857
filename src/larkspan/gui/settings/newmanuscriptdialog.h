#pragma once

#include "utils/jsontext.h"

#include <QDialog>
#include <utility>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace larkspan {

class UserPrompts;

// The form of the New Manuscript command: the working title and the
// publication metadata that tokens, default pages and exports read later.
// It only collects values; the command creates the file and stores them.
class NewManuscriptDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewManuscriptDialog(UserPrompts &prompts, QWidget *parent = nullptr);

    // (working title, author), both stripped.
    std::pair<QString, QString> getValues() const;
    // Exactly twenty setting keys in storage order; the three whole-number
    // fields as numbers, the rest as text.
    OrderedJson getMetadata() const;
    static const QStringList &metadataKeys();

    // The fields, for the command and for tests.
    QLineEdit *titleEdit = nullptr;
    QLineEdit *authorEdit = nullptr;
    QLineEdit *genreEdit = nullptr;
    QSpinBox *targetWordCountSpin = nullptr;
    QTextEdit *premiseEdit = nullptr;
    QTextEdit *authorNotesEdit = nullptr;
    QComboBox *copyrightRegionCombo = nullptr;
    QComboBox *copyrightWorkTypeCombo = nullptr;
    QSpinBox *copyrightYearSpin = nullptr;
    QSpinBox *firstPublishedYearSpin = nullptr;
    QLineEdit *printingDateEdit = nullptr;
    QLineEdit *coAuthorNameEdit = nullptr;
    QLineEdit *isbnEdit = nullptr;
    QLineEdit *imprintEdit = nullptr;
    QLineEdit *cityEdit = nullptr;
    QLineEdit *lccnEdit = nullptr;
    QLineEdit *coverDesignerEdit = nullptr;
    QLineEdit *interiorFormatterEdit = nullptr;
    QLineEdit *editorNameEdit = nullptr;
    QLineEdit *websiteEdit = nullptr;
    QLineEdit *contactEmailEdit = nullptr;
    QPushButton *createButton = nullptr;
    QPushButton *cancelButton = nullptr;

private:
    void onCreate();

    UserPrompts &m_prompts;
};

} // namespace larkspan

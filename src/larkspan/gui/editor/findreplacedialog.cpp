/*
 * Builds the search and replace window and offers its fields and options through plain getters. It
 * does no searching: buttons and the Return key only emit request signals, and the receiver then
 * reads the current values from the getters. The object names and scope texts are relied on
 * outside the dialog, so they are part of its interface.
 */
#include "gui/editor/findreplacedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

FindReplaceDialog::FindReplaceDialog(const QString &findText, QWidget *parent)
    : QDialog(parent, Qt::Tool) {
    setObjectName(QStringLiteral("findReplaceDialog"));
    setWindowTitle(QStringLiteral("Search and Replace"));
    setMinimumWidth(440);
    // The author must be able to reach the editor while the dialog is open, because Replace acts
    // on the selection there.
    setModal(false);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(8);

    box->addWidget(new QLabel(QStringLiteral("Find"), this));
    m_find = new QLineEdit(findText, this);
    // openSearchReplaceDialog finds the field by this name to give it the focus.
    m_find->setObjectName(QStringLiteral("findField"));
    box->addWidget(m_find);
    box->addWidget(new QLabel(QStringLiteral("Replace With"), this));
    m_replace = new QLineEdit(this);
    m_replace->setObjectName(QStringLiteral("replaceField"));
    box->addWidget(m_replace);

    auto *options = new QHBoxLayout;
    m_caseSensitive = new QCheckBox(QStringLiteral("Case sensitive"), this);
    m_caseSensitive->setObjectName(QStringLiteral("caseSensitiveBox"));
    m_wholeWords = new QCheckBox(QStringLiteral("Whole words"), this);
    m_wholeWords->setObjectName(QStringLiteral("wholeWordsBox"));
    m_scope = new QComboBox(this);
    m_scope->setObjectName(QStringLiteral("scopeCombo"));
    // These texts double as values: findInScope and replaceAll compare the chosen one with
    // ALL_CONTENT. A changed wording here alone would make "All Content" act as the current scope.
    m_scope->addItems({QStringLiteral("Current Content"), QStringLiteral("All Content")});
    options->addWidget(m_caseSensitive);
    options->addWidget(m_wholeWords);
    options->addWidget(new QLabel(QStringLiteral("Scope:"), this));
    options->addWidget(m_scope);
    box->addLayout(options);

    auto *buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString &text) {
        auto *pushButton = new QPushButton(text, this);
        // Return in the Find field means Find Next only, never a default button as well.
        pushButton->setAutoDefault(false);
        buttons->addWidget(pushButton);
        return pushButton;
    };
    connect(button(QStringLiteral("Find Next")), &QPushButton::clicked, this, &FindReplaceDialog::findNextRequested);
    connect(button(QStringLiteral("Replace")), &QPushButton::clicked, this, &FindReplaceDialog::replaceRequested);
    connect(button(QStringLiteral("Replace All")), &QPushButton::clicked, this,
            &FindReplaceDialog::replaceAllRequested);
    buttons->addStretch(1);
    // Closes rather than hides, so the delete-on-close attribute set by the opener takes effect.
    connect(button(QStringLiteral("Close")), &QPushButton::clicked, this, &QDialog::close);
    box->addLayout(buttons);

    connect(m_find, &QLineEdit::returnPressed, this, &FindReplaceDialog::findNextRequested);
}

// Gives the text as typed; the commands trim it before searching. The replacement text is not
// trimmed, so spaces around it are inserted too.
QString FindReplaceDialog::findText() const { return m_find->text(); }
QString FindReplaceDialog::replaceText() const { return m_replace->text(); }
bool FindReplaceDialog::caseSensitive() const { return m_caseSensitive->isChecked(); }
bool FindReplaceDialog::wholeWords() const { return m_wholeWords->isChecked(); }
QString FindReplaceDialog::scope() const { return m_scope->currentText(); }

} // namespace larkspan

#pragma once

#include "utils/jsontext.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace larkspan {

class BibliographyService;
class CslDateField;
class PeopleField;
class UserPrompts;

// Adds one bibliography source by hand or edits any stored one. Members of
// the record that the dialog does not show pass through a save unchanged.
class SourceEntryDialog : public QDialog {
    Q_OBJECT
public:
    // Add mode without an initial record; edit mode with one, even an empty one.
    SourceEntryDialog(UserPrompts &prompts, BibliographyService &bibliography, const QString &manuscriptId,
                      const std::optional<OrderedJson> &initialCsl = std::nullopt, const QString &initialKey = {},
                      const QString &initialSource = {}, QWidget *parent = nullptr);

    // The key the entry was stored under, once a save succeeded.
    const std::optional<QString> &savedKey() const { return m_savedKey; }

    // The source types offered, as label and CSL value, in menu order.
    static const QList<QPair<QString, QString>> &sourceTypes();

    // The record the fields describe, built over the initial one.
    OrderedJson buildCsl() const;

    QTabWidget *tabs() const { return m_tabs; }
    QComboBox *typeBox() const { return m_type; }
    QLineEdit *lineField(const char *member) const { return m_lines.value(QString::fromLatin1(member)); }
    QPlainTextEdit *textField(const char *member) const { return m_texts.value(QString::fromLatin1(member)); }
    PeopleField *authors() const { return m_authors; }
    PeopleField *editors() const { return m_editors; }
    PeopleField *translators() const { return m_translators; }
    CslDateField *issued() const { return m_issued; }
    CslDateField *accessed() const { return m_accessed; }
    QPushButton *acceptButton() const { return m_accept; }

private:
    QWidget *buildBasicTab();
    QWidget *buildPeopleTab();
    QWidget *buildPublicationTab();
    QWidget *buildIdentifiersTab();
    QWidget *buildContentTab();
    QLineEdit *addLine(QFormLayout *form, const QString &label, const char *member,
                       const QString &placeholder = {});
    void populateFromCsl(const OrderedJson &csl);
    void save();

    UserPrompts &m_prompts;
    BibliographyService &m_bibliography;
    QString m_manuscriptId;
    OrderedJson m_initial;
    QString m_initialKey;
    QString m_initialSource;
    bool m_editMode = false;
    std::optional<QString> m_savedKey;

    QTabWidget *m_tabs = nullptr;
    QComboBox *m_type = nullptr;
    QHash<QString, QLineEdit *> m_lines;
    QHash<QString, QPlainTextEdit *> m_texts;
    PeopleField *m_authors = nullptr;
    PeopleField *m_editors = nullptr;
    PeopleField *m_translators = nullptr;
    CslDateField *m_issued = nullptr;
    CslDateField *m_accessed = nullptr;
    QPushButton *m_accept = nullptr;
};

} // namespace larkspan

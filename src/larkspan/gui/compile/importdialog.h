#pragma once

#include "import/parsedmanuscript.h"

#include <QDialog>
#include <QString>
#include <optional>

class QComboBox;
class QPushButton;
class QStackedWidget;

namespace larkspan {

class ImportSourcePanel;
class UserPrompts;

// File > Import…: the author picks Markdown or Word, a source, how its
// heading levels map, and the new manuscript's title and author, and sees
// the structure it parses into. The dialog writes nothing; the command
// reads the choices once it is accepted.
class ImportDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString FORMAT_MARKDOWN = QStringLiteral("markdown");
    static inline const QString FORMAT_DOCX = QStringLiteral("docx");

    explicit ImportDialog(UserPrompts &prompts, QWidget *parent = nullptr);

    QString selectedFormat() const;
    QString manuscriptTitle() const;
    QString author() const;
    const std::optional<ParsedManuscript> &parsed() const;

    ImportSourcePanel *markdownPanel() const { return m_markdown; }
    ImportSourcePanel *docxPanel() const { return m_docx; }

private:
    ImportSourcePanel *activePanel() const;
    void syncImportButton();
    void tryAccept();

    UserPrompts &m_prompts;
    QComboBox *m_format = nullptr;
    QStackedWidget *m_stack = nullptr;
    ImportSourcePanel *m_markdown = nullptr;
    ImportSourcePanel *m_docx = nullptr;
    QPushButton *m_import = nullptr;
};

} // namespace larkspan

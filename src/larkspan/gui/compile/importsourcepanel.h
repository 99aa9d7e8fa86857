#pragma once

#include "import/parsedmanuscript.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace larkspan {

class UserPrompts;

// One page of the import dialog: a source (a Markdown file or folder, or a
// Word document), how heading levels map to chapters, scenes and sections,
// the new manuscript's title and author, and the structure that the source
// parses into, refreshed on every change.
class ImportSourcePanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Markdown, Docx };

    struct DocumentProperties {
        QString title;
        QString author;
    };
    // How the panel reads its source; a failure raises with a sentence for
    // the author.
    struct Reader {
        std::function<ParsedManuscript(const QString &path, const HeadingMap &map)> parseFile;
        std::function<ParsedManuscript(const QString &path, const HeadingMap &map)> parseFolder;
        // DOCX: the document's own title and author.
        std::function<DocumentProperties(const QString &path)> properties;
    };

    ImportSourcePanel(Kind kind, Reader reader, UserPrompts &prompts, QWidget *parent = nullptr);

    QString manuscriptTitle() const;
    QString author() const;
    const std::optional<ParsedManuscript> &parsed() const { return m_parsed; }
    bool isReadyToImport() const;
    bool folderMode() const;
    HeadingMap headingMap() const;
    void focusTitle();

    // "1 chapter  ·  2 scenes  ·  round-trip archive (…)"
    static QString summaryText(const ParsedManuscript &parsed);
    // The title a source's name suggests: "my_great-novel.md" → "My Great Novel".
    static QString titleFromPath(const QString &path, bool folder);

signals:
    void readinessChanged();

private:
    void setFolderMode(bool folder);
    void browse();
    void refreshPreview();
    void populatePreview();

    Kind m_kind;
    Reader m_reader;
    UserPrompts &m_prompts;
    std::optional<ParsedManuscript> m_parsed;
    QRadioButton *m_fileRadio = nullptr;
    QRadioButton *m_folderRadio = nullptr;
    QLabel *m_pathLabel = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_browse = nullptr;
    QComboBox *m_levels[3] = {nullptr, nullptr, nullptr};
    QLineEdit *m_title = nullptr;
    QLineEdit *m_author = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLabel *m_summary = nullptr;
};

} // namespace larkspan

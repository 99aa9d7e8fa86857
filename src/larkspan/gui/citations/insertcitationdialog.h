#pragma once

#include "services/citations/citationprocessor.h"
#include "services/citations/bibliographyservice.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace larkspan {

class SettingsService;
class UserPrompts;

// Picks sources, the kind of citation, a locator and a name format, shows the
// citation as the current style renders it, and gives the token to insert.
// It writes bibliography entries (sources added, edited, imported) but never
// the manuscript's text: the caller inserts or replaces the token.
class InsertCitationDialog : public QDialog {
    Q_OBJECT
public:
    InsertCitationDialog(UserPrompts &prompts, BibliographyService &bibliography, const QString &manuscriptId,
                         SettingsService *settings = nullptr, QWidget *parent = nullptr);

    // What the dialog asks of the window.
    struct Hooks {
        // Runs the Zotero import over this dialog; the number of entries stored.
        std::function<int(QWidget *parent)> importFromZotero;
        // Called after a source was added or edited, so chips can show it.
        std::function<void()> sourcesChanged;
    };
    Hooks hooks;

    // Fills the choices from a parsed token; call before exec().
    void seed(const ParsedCitation &parsed);
    // The token for the current choices, or nothing when they make none.
    std::optional<QString> citationToken() const;

    // The reference preview of a record as the source list shows it.
    static QString sourcePreview(const OrderedJson &csl, const QString &style);
    // The characters a locator may not hold: they would end or split the token.
    static bool locatorIsSafe(const QString &locator);

    const QString &style() const { return m_style; }
    QComboBox *kindBox() const { return m_kind; }
    QComboBox *nameFormatBox() const { return m_nameFormat; }
    QListWidget *sourceList() const { return m_list; }
    QComboBox *readInBox() const { return m_readIn; }
    QLineEdit *locatorEdit() const { return m_locator; }
    QLineEdit *searchEdit() const { return m_search; }
    QLabel *listLabel() const { return m_listLabel; }
    QLabel *previewLabel() const { return m_preview; }
    QPushButton *insertButton() const { return m_insert; }
    QPushButton *editButton() const { return m_edit; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *zoteroButton() const { return m_zotero; }
    QWidget *nameFormatRow() const { return m_nameFormatRow; }
    QWidget *readInRow() const { return m_readInRow; }
    QWidget *locatorRow() const { return m_locatorRow; }

private:
    void reload();
    void applyFilter();
    void updatePreview();
    void onKindChanged();
    void tryAccept();
    void addManually();
    void editSelected();
    void importFromZotero();
    void selectKey(const QString &key);
    QStringList selectedKeys() const;

    UserPrompts &m_prompts;
    BibliographyService &m_bibliography;
    QString m_manuscriptId;
    QString m_style;
    QList<BibliographyEntry> m_entries;

    QComboBox *m_kind = nullptr;
    QComboBox *m_nameFormat = nullptr;
    QWidget *m_nameFormatRow = nullptr;
    QLabel *m_listLabel = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QComboBox *m_readIn = nullptr;
    QWidget *m_readInRow = nullptr;
    QLineEdit *m_locator = nullptr;
    QWidget *m_locatorRow = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_zotero = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_insert = nullptr;
};

} // namespace larkspan

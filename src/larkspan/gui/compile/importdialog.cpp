/*
 * Lets the author choose between two import sources and hands the choice back to the caller once
 * the dialog is accepted. Each format has its own panel in a stack, built with a reader that
 * supplies the parsing calls for that format. The format combo and the stack share one index, and
 * the getters, the Import button and the final check go through the panel now showing. Entries
 * made in one panel therefore don't carry over to the other.
 */
#include "gui/compile/importdialog.h"

#include "export/docx/docximporter.h"
#include "gui/common/userprompts.h"
#include "gui/compile/importsourcepanel.h"
#include "import/markdownimporter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace larkspan {

namespace {

ImportSourcePanel::Reader markdownReader() {
    ImportSourcePanel::Reader reader;
    reader.parseFile = [](const QString &path, const HeadingMap &map) { return MarkdownImporter().parseFile(path, map); };
    reader.parseFolder = [](const QString &path, const HeadingMap &map) {
        return MarkdownImporter().parseFolder(path, map);
    };
    return reader;
}

// Only single files can be read here, so parseFolder stays unset; in return this reader can supply
// the title and author stored in the document.
ImportSourcePanel::Reader docxReader() {
    ImportSourcePanel::Reader reader;
    reader.parseFile = [](const QString &path, const HeadingMap &map) { return DocxImporter().parseFile(path, map); };
    reader.properties = [](const QString &path) {
        const auto properties = DocxImporter::coreProperties(path);
        return ImportSourcePanel::DocumentProperties{properties.title, properties.author};
    };
    return reader;
}

} // namespace

ImportDialog::ImportDialog(UserPrompts &prompts, QWidget *parent) : QDialog(parent), m_prompts(prompts) {
    setObjectName(QStringLiteral("importDialog"));
    setWindowTitle(QStringLiteral("Import"));
    setModal(true);
    resize(780, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(QStringLiteral("Import format:"), this));
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("importFormatCombo"));
    // The item order must match the order in which the panels join the stack below: row 0 is
    // Markdown, row 1 is Word. The attached key is what selectedFormat() returns, so labels can
    // change freely.
    m_format->addItem(QStringLiteral("Markdown (.md / folder)"), FORMAT_MARKDOWN);
    m_format->addItem(QStringLiteral("Word Document (.docx)"), FORMAT_DOCX);
    formatRow->addWidget(m_format, 1);
    layout->addLayout(formatRow);

    m_stack = new QStackedWidget(this);
    m_markdown = new ImportSourcePanel(ImportSourcePanel::Kind::Markdown, markdownReader(), prompts, m_stack);
    m_docx = new ImportSourcePanel(ImportSourcePanel::Kind::Docx, docxReader(), prompts, m_stack);
    m_stack->addWidget(m_markdown);
    m_stack->addWidget(m_docx);
    layout->addWidget(m_stack, 1);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_import = buttons->addButton(QStringLiteral("Import"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setDefault(true);
    m_import->setEnabled(false);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button box doesn't close the dialog by itself, so it stays open when tryAccept() returns
    // early.
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportDialog::tryAccept);
    // Connected after the items are added and m_import exists, because the handler uses the
    // button.
    connect(m_format, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_stack->setCurrentIndex(index);
        syncImportButton();
    });
    connect(m_markdown, &ImportSourcePanel::readinessChanged, this, &ImportDialog::syncImportButton);
    connect(m_docx, &ImportSourcePanel::readinessChanged, this, &ImportDialog::syncImportButton);
}

// Index 1 is Word and any other index falls back to Markdown, so a third format needs a case here
// too.
ImportSourcePanel *ImportDialog::activePanel() const { return m_stack->currentIndex() == 1 ? m_docx : m_markdown; }

QString ImportDialog::selectedFormat() const { return m_format->currentData().toString(); }
QString ImportDialog::manuscriptTitle() const { return activePanel()->manuscriptTitle(); }
QString ImportDialog::author() const { return activePanel()->author(); }
const std::optional<ParsedManuscript> &ImportDialog::parsed() const { return activePanel()->parsed(); }

// Asks the visible panel whichever one sent the signal: if the Word panel becomes ready while
// Markdown is showing, the button still follows Markdown.
void ImportDialog::syncImportButton() { m_import->setEnabled(activePanel()->isReadyToImport()); }

void ImportDialog::tryAccept() {
    ImportSourcePanel *panel = activePanel();
    if (panel->manuscriptTitle().isEmpty()) {
        m_prompts.warning(this, QStringLiteral("Import"), QStringLiteral("Please enter a manuscript title."));
        panel->focusTitle();
        return;
    }
    // Without a parsed manuscript the dialog stays open with no message, so an accepted import has
    // both a title and a parse result.
    if (!panel->parsed())
        return;
    accept();
}

} // namespace larkspan

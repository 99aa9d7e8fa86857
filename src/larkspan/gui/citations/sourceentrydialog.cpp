/*
 * Edits one bibliography record in a tabbed form and stores it under a citation key. The
 * constructor builds all tabs first, registering the text widgets by member name in m_lines and
 * m_texts, and in edit mode then fills them from the initial record. On accept, save() checks for
 * a minimum of detail, lets buildCsl lay the form's values over a copy of that record, settles the
 * key and writes to the bibliography service. The dialog closes as accepted only after the write
 * has succeeded, and the key is then kept in m_savedKey.
 */
#include "gui/citations/sourceentrydialog.h"

#include "gui/citations/csldatefield.h"
#include "gui/citations/peoplefield.h"
#include "gui/common/userprompts.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationformatter.h"
#include "utils/errors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The one-line members, in the order of their tabs.
const char *const LINE_MEMBERS[] = {"title",           "container-title", "publisher", "edition", "volume",
                                    "issue",           "page",            "publisher-place", "DOI", "ISBN",
                                    "ISSN",            "URL",             "keyword"};
// Each name in these two tables needs a widget registered under the same name by a tab builder.
// populateFromCsl and buildCsl look the names up in m_lines and m_texts and use the pointer
// unchecked, so a name added here without a widget would crash both.
const char *const TEXT_MEMBERS[] = {"abstract", "note"};

// Text for a form field: an absent or null member leaves it empty, and other values go through
// cslValueText, so members that are not strings can be shown too.
QString shownText(const OrderedJson &record, const char *member) {
    if (!record.is_object())
        return {};
    const auto it = record.find(member);
    if (it == record.end() || it->is_null())
        return {};
    return cslValueText(*it);
}

// Stricter than shownText: anything but a JSON string counts as missing. It is used for the type,
// which has to match a value in the combo box exactly.
QString stdText(const OrderedJson &record, const char *member) {
    if (!record.is_object())
        return {};
    const auto it = record.find(member);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// Pairs the label shown with the value stored in the record. The combo box is filled in this
// order, so the first pair, Book, is what a new source starts with.
const QList<QPair<QString, QString>> &SourceEntryDialog::sourceTypes() {
    static const QList<QPair<QString, QString>> types = {
        {QStringLiteral("Book"), QStringLiteral("book")},
        {QStringLiteral("Book Chapter"), QStringLiteral("chapter")},
        {QStringLiteral("Journal Article"), QStringLiteral("article-journal")},
        {QStringLiteral("Magazine Article"), QStringLiteral("article-magazine")},
        {QStringLiteral("Newspaper Article"), QStringLiteral("article-newspaper")},
        {QStringLiteral("Conference Paper"), QStringLiteral("paper-conference")},
        {QStringLiteral("Thesis / Dissertation"), QStringLiteral("thesis")},
        {QStringLiteral("Report"), QStringLiteral("report")},
        {QStringLiteral("Web Page"), QStringLiteral("webpage")},
        {QStringLiteral("Blog Post"), QStringLiteral("post-weblog")},
        {QStringLiteral("Dictionary Entry"), QStringLiteral("entry-dictionary")},
        {QStringLiteral("Encyclopedia Entry"), QStringLiteral("entry-encyclopedia")},
        {QStringLiteral("Dataset"), QStringLiteral("dataset")},
        {QStringLiteral("Software"), QStringLiteral("software")},
        {QStringLiteral("Patent"), QStringLiteral("patent")},
        {QStringLiteral("Manuscript (unpublished)"), QStringLiteral("manuscript")},
        {QStringLiteral("Personal Communication"), QStringLiteral("personal_communication")},
        {QStringLiteral("Interview"), QStringLiteral("interview")},
        {QStringLiteral("Speech / Presentation"), QStringLiteral("speech")},
        {QStringLiteral("Film / Motion Picture"), QStringLiteral("motion_picture")},
        {QStringLiteral("Broadcast"), QStringLiteral("broadcast")},
        {QStringLiteral("Musical Score"), QStringLiteral("musical_score")},
        {QStringLiteral("Song / Audio Recording"), QStringLiteral("song")},
        {QStringLiteral("Legal Case"), QStringLiteral("legal_case")},
        {QStringLiteral("Legislation"), QStringLiteral("legislation")},
        {QStringLiteral("Standard"), QStringLiteral("standard")},
        {QStringLiteral("Map"), QStringLiteral("map")},
    };
    return types;
}

// Edit mode depends only on whether a record was passed, not on what it holds: a value that is not
// an object still opens for editing, but starts from an empty object. An empty source name is
// stored as "manual".
SourceEntryDialog::SourceEntryDialog(UserPrompts &prompts, BibliographyService &bibliography,
                                     const QString &manuscriptId, const std::optional<OrderedJson> &initialCsl,
                                     const QString &initialKey, const QString &initialSource, QWidget *parent)
    : QDialog(parent), m_prompts(prompts), m_bibliography(bibliography), m_manuscriptId(manuscriptId),
      m_initial(initialCsl && initialCsl->is_object() ? *initialCsl : OrderedJson::object()),
      m_initialKey(initialKey), m_initialSource(initialSource.isEmpty() ? QStringLiteral("manual") : initialSource),
      m_editMode(initialCsl.has_value()) {
    setObjectName(QStringLiteral("sourceEntryDialog"));
    setWindowTitle(m_editMode ? QStringLiteral("Edit Source") : QStringLiteral("Add Source"));
    setModal(true);
    setMinimumSize(720, 500);

    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(buildBasicTab(), QStringLiteral("Basic"));
    m_tabs->addTab(buildPeopleTab(), QStringLiteral("People"));
    m_tabs->addTab(buildPublicationTab(), QStringLiteral("Publication"));
    m_tabs->addTab(buildIdentifiersTab(), QStringLiteral("Identifiers"));
    m_tabs->addTab(buildContentTab(), QStringLiteral("Content"));
    layout->addWidget(m_tabs, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_accept = buttons->addButton(m_editMode ? QStringLiteral("Save Changes") : QStringLiteral("Add"),
                                  QDialogButtonBox::AcceptRole);
    m_accept->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    // The accept button saves first; only a stored entry closes the dialog.
    connect(m_accept, &QPushButton::clicked, this, &SourceEntryDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Has to follow the tabs, whose widgets it fills. In add mode the form keeps its defaults.
    if (m_editMode)
        populateFromCsl(m_initial);
}

// Adds a labelled line and registers it under its member name, which also forms the object name:
// "DOI" gives "source_DOI". The form must already be installed on a page, since that page becomes
// the line's parent.
QLineEdit *SourceEntryDialog::addLine(QFormLayout *form, const QString &label, const char *member,
                                      const QString &placeholder) {
    auto *line = new QLineEdit(form->parentWidget());
    line->setPlaceholderText(placeholder);
    line->setObjectName(QStringLiteral("source_") + QString::fromLatin1(member));
    form->addRow(label, line);
    m_lines.insert(QString::fromLatin1(member), line);
    return line;
}

QWidget *SourceEntryDialog::buildBasicTab() {
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    m_type = new QComboBox(page);
    for (const auto &[label, value] : sourceTypes())
        m_type->addItem(label, value);
    form->addRow(QStringLiteral("Type:"), m_type);
    addLine(form, QStringLiteral("Title:"), "title");
    m_issued = new CslDateField(page);
    form->addRow(QStringLiteral("Issued:"), m_issued);
    addLine(form, QStringLiteral("Container:"), "container-title", QStringLiteral("Journal or book title (optional)"));
    addLine(form, QStringLiteral("Publisher:"), "publisher");
    return page;
}

QWidget *SourceEntryDialog::buildPeopleTab() {
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    // The field is taken as a reference to the pointer, so the call sets the dialog's own member,
    // such as m_authors, to the new widget.
    const auto group = [&](const QString &title, PeopleField *&field) {
        auto *box = new QGroupBox(title, page);
        auto *inner = new QVBoxLayout(box);
        field = new PeopleField(box);
        inner->addWidget(field);
        column->addWidget(box);
    };
    group(QStringLiteral("Authors"), m_authors);
    group(QStringLiteral("Editors"), m_editors);
    group(QStringLiteral("Translators"), m_translators);
    column->addStretch(1);
    return page;
}

QWidget *SourceEntryDialog::buildPublicationTab() {
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    addLine(form, QStringLiteral("Edition:"), "edition", QStringLiteral("e.g. 2nd, Revised, or 2"));
    addLine(form, QStringLiteral("Volume:"), "volume", QStringLiteral("e.g. 14"));
    addLine(form, QStringLiteral("Issue / Number:"), "issue", QStringLiteral("e.g. 3"));
    addLine(form, QStringLiteral("Page range:"), "page", QStringLiteral("e.g. 42-58  or  pp. 12-19"));
    addLine(form, QStringLiteral("Publisher place:"), "publisher-place", QStringLiteral("e.g. London, UK"));
    return page;
}

QWidget *SourceEntryDialog::buildIdentifiersTab() {
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    addLine(form, QStringLiteral("DOI:"), "DOI", QStringLiteral("e.g. 10.1000/xyz123"));
    addLine(form, QStringLiteral("ISBN:"), "ISBN", QStringLiteral("e.g. 978-0-13-110362-7"));
    addLine(form, QStringLiteral("ISSN:"), "ISSN", QStringLiteral("e.g. 0028-0836"));
    addLine(form, QStringLiteral("URL:"), "URL", QStringLiteral("https://\u2026"));
    m_accessed = new CslDateField(page);
    form->addRow(QStringLiteral("Accessed:"), m_accessed);
    return page;
}

QWidget *SourceEntryDialog::buildContentTab() {
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    // Does for multi-line fields what addLine does for single ones, but registers them in m_texts,
    // as they are read through a different widget class.
    const auto text = [&](const QString &label, const char *member, const QString &placeholder, int minHeight) {
        auto *edit = new QPlainTextEdit(page);
        edit->setPlaceholderText(placeholder);
        edit->setMinimumHeight(minHeight);
        edit->setObjectName(QStringLiteral("source_") + QString::fromLatin1(member));
        form->addRow(label, edit);
        m_texts.insert(QString::fromLatin1(member), edit);
    };
    text(QStringLiteral("Abstract:"), "abstract", QStringLiteral("Abstract or summary (optional)"), 96);
    text(QStringLiteral("Note:"), "note", QStringLiteral("Freeform notes about this source (optional)"), 80);
    addLine(form, QStringLiteral("Keywords:"), "keyword",
            QStringLiteral("Comma-separated keywords (e.g. climate, policy, adaptation)"));
    return page;
}

// Loads a record into widgets that the tab builders have already made. A type that is missing or
// not a string is shown as a book.
void SourceEntryDialog::populateFromCsl(const OrderedJson &csl) {
    QString type = stdText(csl, "type");
    if (type.isEmpty())
        type = QStringLiteral("book");
    // Searches the stored values, not the labels: "chapter" finds index 1. An unknown type is
    // appended after the 27 known ones, at index 27, with its raw value as label, so saving writes
    // back the same type.
    int index = m_type->findData(type);
    if (index < 0) {
        // A type of another program stays as it was.
        m_type->addItem(type, type);
        index = m_type->count() - 1;
    }
    m_type->setCurrentIndex(index);
    const auto people = [&](PeopleField *field, const char *member) {
        // The record is const here, and reading an absent member with [] is not allowed then, so
        // its presence is checked first. A null value makes setPeople clear the list.
        field->setPeople(csl.contains(member) ? csl[member] : OrderedJson());
    };
    people(m_authors, "author");
    people(m_editors, "editor");
    people(m_translators, "translator");
    for (const char *member : LINE_MEMBERS)
        m_lines.value(QString::fromLatin1(member))->setText(shownText(csl, member));
    for (const char *member : TEXT_MEMBERS)
        m_texts.value(QString::fromLatin1(member))->setPlainText(shownText(csl, member));
    if (csl.contains("issued"))
        m_issued->setDateParts(csl["issued"]);
    if (csl.contains("accessed"))
        m_accessed->setDateParts(csl["accessed"]);
}

// Starts from the initial record, so members the form has no widget for survive an edit. Members
// it does have are overwritten, or erased when their field is blank: clearing the volume of a
// record removes "volume" altogether instead of storing an empty string.
OrderedJson SourceEntryDialog::buildCsl() const {
    OrderedJson csl = m_initial;
    csl["type"] = m_type->currentData().toString().toStdString();
    // Erasing a member that is not there does nothing, so blank fields of a new source need no
    // special case.
    const auto write = [&](const char *member, const QString &text) {
        if (text.isEmpty())
            csl.erase(member);
        else
            csl[member] = text.toStdString();
    };
    const auto people = [&](const char *member, const PeopleField *field) {
        const OrderedJson names = field->people();
        if (names.empty())
            csl.erase(member);
        else
            csl[member] = names;
    };
    people("author", m_authors);
    people("editor", m_editors);
    people("translator", m_translators);
    for (const char *member : LINE_MEMBERS)
        write(member, m_lines.value(QString::fromLatin1(member))->text().trimmed());
    for (const char *member : TEXT_MEMBERS)
        write(member, m_texts.value(QString::fromLatin1(member))->toPlainText().trimmed());
    // A field that yields no date parts drops the member, so a date emptied in the form does not
    // linger from the initial record.
    const auto date = [&](const char *member, const CslDateField *field) {
        if (const std::optional<OrderedJson> parts = field->dateParts())
            csl[member] = *parts;
        else
            csl.erase(member);
    };
    date("issued", m_issued);
    date("accessed", m_accessed);
    return csl;
}

// Validates, builds and stores in that order. Every early return leaves the dialog open with what
// was typed, so the user can correct it and try again.
void SourceEntryDialog::save() {
    // people() skips blank rows, so a row that was added but not filled in does not count as a
    // name.
    const bool anyName =
        !m_authors->people().empty() || !m_editors->people().empty() || !m_translators->people().empty();
    // Either a title or one name is enough; a title of blanks counts as missing. The type, dates
    // and other members are not required.
    if (m_lines.value(QStringLiteral("title"))->text().trimmed().isEmpty() && !anyName) {
        m_prompts.warning(this, QStringLiteral("Missing details"),
                          QStringLiteral("Enter at least a title, or an author / editor / translator on the People tab."));
        return;
    }
    OrderedJson csl = buildCsl();
    QString key;
    // Reading the existing entries, making the key and storing the record can all end in the same
    // message, with m_savedKey untouched.
    try {
        if (m_editMode) {
            // An edited source keeps the key it was opened with, even when its title or names have
            // changed. Without one there is no entry to write to, so the save stops here.
            key = m_initialKey;
            if (key.isEmpty()) {
                m_prompts.critical(this, QStringLiteral("Edit failed"),
                                   QStringLiteral("The dialog opened in edit-mode without a citation key.  Close and "
                                                  "re-open from the source list."));
                return;
            }
        } else {
            // Collects the keys of this manuscript's entries, read afresh on each attempt, for
            // makeCitationKey to take into account.
            QSet<QString> existing;
            const EntriesByKey entries = m_bibliography.entriesByKey(m_manuscriptId);
            for (auto it = entries.begin(); it != entries.end(); ++it)
                existing.insert(QString::fromStdString(it.key()));
            // The record of add mode carries no id, so the key comes from its names or title.
            OrderedJson keySource = csl;
            keySource.erase("id");
            key = makeCitationKey(keySource, existing);
        }
        // The id inside the record must equal the key it is stored under, so it is set last,
        // replacing any id copied from the initial record.
        csl["id"] = key.toStdString();
        m_bibliography.upsertEntry(m_manuscriptId, key, csl, m_initialSource);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Save failed"),
                           QStringLiteral("Could not save the source:\n") + errorText(error));
        return;
    }
    // Set only once the entry is stored, and before accept(), so that code running when the dialog
    // finishes already finds the key.
    m_savedKey = key;
    accept();
}

} // namespace larkspan

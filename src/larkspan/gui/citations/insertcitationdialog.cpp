/*
 * Builds a citation token such as [[cite:smith2020|42]] from the widgets of a dialog and shows how
 * it would read. reload fills the source list and the "read in" box from the bibliography, and
 * changes to the inputs end in updatePreview, which asks citationToken for the current token,
 * renders it and enables Insert only if there is one. The token is not stored but worked out from
 * the widgets on each call. seed does the reverse and sets the widgets from a parsed citation; it
 * needs the list filled first, which the constructor takes care of. Adding, editing or importing
 * sources goes through reload again, so the rows are rebuilt from the bibliography.
 */
#include "gui/citations/insertcitationdialog.h"

#include "gui/citations/sourceentrydialog.h"
#include "gui/common/userprompts.h"
#include "services/citations/citationformatter.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Holds the row's citation key. The notice shown for an empty bibliography has no key and reads
// back as an empty string, which is how the other methods tell it from a source.
constexpr int KEY_ROLE = Qt::UserRole;

// Exists only as a choice in this dialog. In the token several sources are written as a plain
// "cite" with more than one key, and seed turns such a token back into this choice.
const QString KIND_MULTI = QStringLiteral("multi");

// Drops the margins so that a row inside its own widget lines up with the rows placed directly in
// the dialog. The widget is what allows onKindChanged to hide the label and the field together.
QHBoxLayout *bareRow(QWidget *row) {
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

// The style is read from the settings once, here; without settings, or with an empty stored value,
// it stays "chicago". It affects the list texts and the preview but is not part of the token.
InsertCitationDialog::InsertCitationDialog(UserPrompts &prompts, BibliographyService &bibliography,
                                           const QString &manuscriptId, SettingsService *settings, QWidget *parent)
    : QDialog(parent), m_prompts(prompts), m_bibliography(bibliography), m_manuscriptId(manuscriptId),
      m_style(QStringLiteral("chicago")) {
    setObjectName(QStringLiteral("insertCitationDialog"));
    setWindowTitle(QStringLiteral("Insert Citation"));
    setModal(true);
    setMinimumSize(560, 440);
    if (settings) {
        const QString stored = settings->valueOr(QStringLiteral("citation_style"), QString());
        if (!stored.isEmpty())
            m_style = stored;
    }

    auto *layout = new QVBoxLayout(this);
    auto *kindRow = new QHBoxLayout;
    kindRow->addWidget(new QLabel(QStringLiteral("Type:"), this));
    m_kind = new QComboBox(this);
    m_kind->addItem(QStringLiteral("Parenthetical \u2014 (Author, year)"), QStringLiteral("cite"));
    m_kind->addItem(QStringLiteral("Narrative \u2014 Author (year)"), QStringLiteral("cite-in"));
    m_kind->addItem(QStringLiteral("Multiple sources \u2014 (A, year; B, year)"), KIND_MULTI);
    m_kind->addItem(QStringLiteral("Secondary \u2014 (A, year, cited in B, year)"), QStringLiteral("cite-sec"));
    m_kind->addItem(QStringLiteral("Author only \u2014 Author"), QStringLiteral("cite-name"));
    kindRow->addWidget(m_kind, 1);
    layout->addLayout(kindRow);

    m_nameFormatRow = new QWidget(this);
    QHBoxLayout *formatRow = bareRow(m_nameFormatRow);
    formatRow->addWidget(new QLabel(QStringLiteral("Name format:"), m_nameFormatRow));
    m_nameFormat = new QComboBox(m_nameFormatRow);
    m_nameFormat->addItem(QStringLiteral("Last name \u2014 Smith"), QStringLiteral("last"));
    m_nameFormat->addItem(QStringLiteral("Initials + Last name \u2014 J. Smith"), QStringLiteral("initials"));
    m_nameFormat->addItem(QStringLiteral("First Last \u2014 John Smith"), QStringLiteral("full"));
    m_nameFormat->addItem(QStringLiteral("Last, First \u2014 Smith, John"), QStringLiteral("last-first"));
    formatRow->addWidget(m_nameFormat, 1);
    layout->addWidget(m_nameFormatRow);

    m_listLabel = new QLabel(QStringLiteral("Source:"), this);
    layout->addWidget(m_listLabel);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search by author or title\u2026"));
    layout->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("citationSourceList"));
    layout->addWidget(m_list, 1);

    m_readInRow = new QWidget(this);
    QHBoxLayout *readRow = bareRow(m_readInRow);
    readRow->addWidget(new QLabel(QStringLiteral("Read in (secondary source):"), m_readInRow));
    m_readIn = new QComboBox(m_readInRow);
    readRow->addWidget(m_readIn, 1);
    layout->addWidget(m_readInRow);

    m_locatorRow = new QWidget(this);
    QHBoxLayout *locRow = bareRow(m_locatorRow);
    locRow->addWidget(new QLabel(QStringLiteral("Page / locator (optional):"), m_locatorRow));
    m_locator = new QLineEdit(m_locatorRow);
    m_locator->setPlaceholderText(QStringLiteral("e.g. 42  or  pp. 10\u201312"));
    locRow->addWidget(m_locator, 1);
    layout->addWidget(m_locatorRow);

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("citationPreview"));
    m_preview->setWordWrap(true);
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setStyleSheet(QStringLiteral("color: #234; padding: 4px; background: #eef3fb;"));
    layout->addWidget(m_preview);

    auto *sourceButtons = new QHBoxLayout;
    m_zotero = new QPushButton(QStringLiteral("Import from Zotero\u2026"), this);
    m_add = new QPushButton(QStringLiteral("Add Manually\u2026"), this);
    m_edit = new QPushButton(QStringLiteral("Edit\u2026"), this);
    sourceButtons->addWidget(m_zotero);
    sourceButtons->addWidget(m_add);
    sourceButtons->addWidget(m_edit);
    sourceButtons->addStretch(1);
    layout->addLayout(sourceButtons);

    auto *buttons = new QDialogButtonBox(this);
    m_insert = buttons->addButton(QStringLiteral("Insert"), QDialogButtonBox::AcceptRole);
    m_insert->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(m_insert, &QPushButton::clicked, this, &InsertCitationDialog::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected after the fixed choices have been added, because adding the first item to a combo
    // box changes its current index and would run slots that use widgets not created yet.
    connect(m_kind, &QComboBox::currentIndexChanged, this, &InsertCitationDialog::onKindChanged);
    connect(m_nameFormat, &QComboBox::currentIndexChanged, this, &InsertCitationDialog::updatePreview);
    connect(m_readIn, &QComboBox::currentIndexChanged, this, &InsertCitationDialog::updatePreview);
    connect(m_locator, &QLineEdit::textChanged, this, &InsertCitationDialog::updatePreview);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &InsertCitationDialog::updatePreview);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &InsertCitationDialog::tryAccept);
    connect(m_search, &QLineEdit::textChanged, this, &InsertCitationDialog::applyFilter);
    connect(m_add, &QPushButton::clicked, this, &InsertCitationDialog::addManually);
    connect(m_edit, &QPushButton::clicked, this, &InsertCitationDialog::editSelected);
    connect(m_zotero, &QPushButton::clicked, this, &InsertCitationDialog::importFromZotero);

    // The sources are loaded first, then the selection mode, labels and visible rows are set for
    // the initial kind. Both calls refresh the preview.
    reload();
    onKindChanged();
}

// Gives a source's list text in three steps: the formatted reference, then the title if formatting
// throws or yields nothing, then "(untitled)". A source that can't be formatted therefore still
// gets a row and can be cited.
QString InsertCitationDialog::sourcePreview(const OrderedJson &csl, const QString &style) {
    // The list shows the built-in reference form; CSL ids get its Chicago form.
    const QString builtIn = validStyles().contains(style) ? style : CHICAGO;
    try {
        const QString text = renderRuns(formatReference(csl, builtIn), QStringLiteral("plain")).trimmed();
        if (!text.isEmpty())
            return text;
    } catch (const std::exception &error) {
        ignoreError(error, "a source the reference form cannot render is listed by its title");
    }
    const QString title = csl.is_object() && csl.contains("title") ? cslValueText(csl["title"]).trimmed() : QString();
    return title.isEmpty() ? QStringLiteral("(untitled)") : title;
}

// Tests for the two characters that have a meaning inside a token. With key smith2020, a locator
// of "4|2" would give [[cite:smith2020|4|2]], which has one part too many.
bool InsertCitationDialog::locatorIsSafe(const QString &locator) {
    return !locator.contains(QLatin1Char(']')) && !locator.contains(QLatin1Char('|'));
}

void InsertCitationDialog::reload() {
    try {
        m_entries = m_bibliography.listEntries(m_manuscriptId);
    } catch (const std::exception &error) {
        // After a failed read the dialog stays open with an empty list instead of showing rows
        // from an earlier load.
        m_entries.clear();
        m_prompts.warning(this, QStringLiteral("Sources unavailable"),
                          QStringLiteral("Could not read the bibliography:\n") + errorText(error));
    }
    {
        // Clearing and filling the box changes its current index, which would run updatePreview
        // against half-built widgets. Signals are held back here and for the list below, and the
        // preview is refreshed once at the end.
        const QSignalBlocker blocker(m_readIn);
        m_readIn->clear();
        // The placeholder carries an empty key. Each reload returns to it, and a secondary
        // citation has no token until a real source is chosen.
        m_readIn->addItem(QStringLiteral("(choose\u2026)"), QString());
        for (const BibliographyEntry &entry : m_entries)
            m_readIn->addItem(sourcePreview(entry.csl, m_style), entry.citationKey);
        m_readIn->setCurrentIndex(0);
    }
    {
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        for (const BibliographyEntry &entry : m_entries) {
            auto *item = new QListWidgetItem(sourcePreview(entry.csl, m_style), m_list);
            item->setData(KEY_ROLE, entry.citationKey);
        }
        if (m_list->count() > 0) {
            // Preselects the first source, so a freshly loaded dialog can offer a token straight
            // away. Callers that want another row select it after reload.
            m_list->setCurrentRow(0);
            m_list->item(0)->setSelected(true);
        }
    }
    applyFilter();
    if (m_entries.isEmpty()) {
        // Added after applyFilter, so that text left in the search field does not hide it here.
        // Without item flags it can't be selected, and it carries no key.
        auto *notice = new QListWidgetItem(QStringLiteral("No sources yet \u2014 import from Zotero or add manually."), m_list);
        notice->setFlags(Qt::NoItemFlags);
    }
    updatePreview();
}

void InsertCitationDialog::applyFilter() {
    const QString needle = m_search->text().trimmed().toLower();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        // Filtering only hides rows. Their keys stay with them, and an empty search shows all of
        // them again.
        item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
    }
}

QStringList InsertCitationDialog::selectedKeys() const {
    QStringList keys;
    for (const QListWidgetItem *item : m_list->selectedItems()) {
        const QString key = item->data(KEY_ROLE).toString();
        if (!key.isEmpty())
            keys << key;
    }
    return keys;
}

// Returns nothing when no source is selected, when a locator that would be used holds a reserved
// character, or when a secondary citation lacks its second source. updatePreview and tryAccept
// both rely on this one answer to decide whether inserting is possible.
std::optional<QString> InsertCitationDialog::citationToken() const {
    const QString kind = m_kind->currentData().toString();
    const QStringList keys = selectedKeys();
    if (keys.isEmpty())
        return std::nullopt;
    const QString locator = m_locator->text().trimmed();
    // A "]" or "|" would end the token early or start another part of it.
    const bool usesLocator = kind != KIND_MULTI && kind != QStringLiteral("cite-name");
    // Kinds that hide the locator row skip this check, so text left in the hidden field can't
    // block them.
    if (usesLocator && !locatorIsSafe(locator))
        return std::nullopt;
    // The kinds that cite one source use the first selected key; only the multiple kind below
    // reads the whole list.
    const QString key = keys.first();
    if (kind == QStringLiteral("cite") || kind == QStringLiteral("cite-in"))
        return QStringLiteral("[[") + kind + QLatin1Char(':') + key +
               (locator.isEmpty() ? QString() : QLatin1Char('|') + locator) + QStringLiteral("]]");
    // Keys are joined by semicolons: smith2020 and jones2019 give [[cite:smith2020;jones2019]].
    // The locator is left out.
    if (kind == KIND_MULTI)
        return QStringLiteral("[[cite:") + keys.join(QLatin1Char(';')) + QStringLiteral("]]");
    if (kind == QStringLiteral("cite-sec")) {
        const QString readKey = m_readIn->currentData().toString();
        if (readKey.isEmpty())
            return std::nullopt;
        // The cited work comes first and the work it was read in second, with the locator last:
        // [[cite-sec:smith1950|jones2019|42]].
        return QStringLiteral("[[cite-sec:") + key + QLatin1Char('|') + readKey +
               (locator.isEmpty() ? QString() : QLatin1Char('|') + locator) + QStringLiteral("]]");
    }
    const QString format = m_nameFormat->currentData().toString();
    // "last" is left out of the token, and seed takes a missing format to mean "last". Any other
    // choice is written out, as in [[cite-name:smith2020|full]].
    if (format == QStringLiteral("last"))
        return QStringLiteral("[[cite-name:") + key + QStringLiteral("]]");
    return QStringLiteral("[[cite-name:") + key + QLatin1Char('|') + format + QStringLiteral("]]");
}

void InsertCitationDialog::updatePreview() {
    const std::optional<QString> token = citationToken();
    QString rendered;
    if (token) {
        // The finished token is parsed back and rendered, so the preview is made from the text
        // that would be inserted and not directly from the widgets.
        const QRegularExpressionMatch match = citationTokenRe().match(*token);
        if (match.hasMatch()) {
            EntriesByKey entries = OrderedJson::object();
            for (const BibliographyEntry &entry : m_entries)
                entries[entry.citationKey.toStdString()] = entry.csl;
            try {
                rendered = renderCitationText(parseCitationToken(match), entries, m_style).value_or(QString());
            } catch (const std::exception &error) {
                ignoreError(error, "a citation the formatter refuses previews as empty; the token itself is kept");
                rendered.clear();
            }
        }
    }
    QString text = QStringLiteral("Preview:  ") + (rendered.isEmpty() ? QStringLiteral("\u2014") : rendered);
    const QString kind = m_kind->currentData().toString();
    // Mirrors the locator rule in citationToken and explains why Insert is disabled. The two
    // conditions have to be changed together.
    if (!locatorIsSafe(m_locator->text()) && kind != KIND_MULTI && kind != QStringLiteral("cite-name"))
        text += QStringLiteral("\nA page or locator cannot hold \u201c]\u201d or \u201c|\u201d.");
    m_preview->setText(text);
    // Depends on the token alone. A citation that can't be rendered shows a dash in the preview
    // but can still be inserted.
    m_insert->setEnabled(token.has_value());
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // Editing needs exactly one real source, so several selected rows or the keyless notice
    // disable the button.
    m_edit->setEnabled(selected.size() == 1 && !selected.first()->data(KEY_ROLE).toString().isEmpty());
}

void InsertCitationDialog::onKindChanged() {
    const QString kind = m_kind->currentData().toString();
    m_list->setSelectionMode(kind == KIND_MULTI ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
    m_listLabel->setText(kind == QStringLiteral("cite-sec") ? QStringLiteral("Original source (the work being cited):")
                         : kind == KIND_MULTI             ? QStringLiteral("Sources (select two or more):")
                                                          : QStringLiteral("Source:"));
    m_readInRow->setVisible(kind == QStringLiteral("cite-sec"));
    m_locatorRow->setVisible(kind != KIND_MULTI && kind != QStringLiteral("cite-name"));
    m_nameFormatRow->setVisible(kind == QStringLiteral("cite-name"));
    updatePreview();
}

// A double click on a row arrives here without passing through the Insert button, so its disabled
// state is no protection and the token is asked for again.
void InsertCitationDialog::tryAccept() {
    if (citationToken())
        accept();
}

void InsertCitationDialog::seed(const ParsedCitation &parsed) {
    int kindIndex = m_kind->findData(QStringLiteral("cite"));
    if (parsed.kind == QStringLiteral("cite-sec") || parsed.kind == QStringLiteral("cite-in") ||
        parsed.kind == QStringLiteral("cite-name"))
        kindIndex = m_kind->findData(parsed.kind);
    else if (parsed.kind == QStringLiteral("cite") && parsed.keys.size() > 1)
        kindIndex = m_kind->findData(KIND_MULTI);
    m_kind->setCurrentIndex(kindIndex);
    // Called directly because setting the index that is already current emits no signal. The
    // selection mode must match the kind before rows are selected below.
    onKindChanged();
    if (parsed.kind == QStringLiteral("cite-name")) {
        const int format = m_nameFormat->findData(parsed.nameFormat.value_or(QStringLiteral("last")).toLower());
        // An unknown name format leaves the current choice in place.
        if (format >= 0)
            m_nameFormat->setCurrentIndex(format);
    }
    {
        const QSignalBlocker blocker(m_list);
        m_list->clearSelection();
        QListWidgetItem *first = nullptr;
        for (int i = 0; i < m_list->count(); ++i) {
            QListWidgetItem *item = m_list->item(i);
            const QString key = item->data(KEY_ROLE).toString();
            if (key.isEmpty() || !parsed.keys.contains(key))
                continue;
            // For single-source kinds an earlier match is dropped before the next one is selected,
            // so one row at most stays selected. Keys that are not in the list are passed over.
            if (m_list->selectionMode() == QAbstractItemView::SingleSelection)
                m_list->clearSelection();
            item->setSelected(true);
            if (!first)
                first = item;
        }
        if (first)
            m_list->scrollToItem(first);
    }
    if (parsed.kind == QStringLiteral("cite-sec") && parsed.secondaryKey) {
        const int read = m_readIn->findData(*parsed.secondaryKey);
        if (read >= 0)
            m_readIn->setCurrentIndex(read);
    }
    // Set for all kinds, even those that hide the field; citationToken leaves the locator out
    // where it doesn't apply.
    m_locator->setText(parsed.locator.value_or(QString()));
    updatePreview();
}

// Makes the row with this key the sole selection. If no row has the key, the selection stays as it
// was.
void InsertCitationDialog::selectKey(const QString &key) {
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(KEY_ROLE).toString() == key) {
            m_list->clearSelection();
            m_list->setCurrentRow(i);
            m_list->item(i)->setSelected(true);
            m_list->scrollToItem(m_list->item(i));
            return;
        }
}

void InsertCitationDialog::addManually() {
    SourceEntryDialog dialog(m_prompts, m_bibliography, m_manuscriptId, std::nullopt, {}, {}, this);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted || !dialog.savedKey())
        return;
    // The new source has no row until the list is rebuilt, so reload has to come before selectKey.
    // The hook runs last, when the dialog already shows the new state.
    reload();
    selectKey(*dialog.savedKey());
    if (hooks.sourcesChanged)
        hooks.sourcesChanged();
}

void InsertCitationDialog::editSelected() {
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.size() != 1)
        return;
    const QString key = selected.first()->data(KEY_ROLE).toString();
    if (key.isEmpty())
        return;
    std::optional<BibliographyEntry> entry;
    try {
        // Reads the entry afresh instead of using the copy in m_entries. A failed read is logged
        // and then handled like a missing entry.
        entry = m_bibliography.getEntry(m_manuscriptId, key);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading a bibliography entry"), error);
        entry.reset();
    }
    if (!entry) {
        m_prompts.warning(this, QStringLiteral("Source not found"),
                          QStringLiteral("The source '") + key + QStringLiteral("' could not be loaded for editing."));
        return;
    }
    // The form is given an object in any case, so stored data of another shape opens as an empty
    // form. An entry without a recorded origin is passed on as "manual".
    SourceEntryDialog dialog(m_prompts, m_bibliography, m_manuscriptId,
                             entry->csl.is_object() ? entry->csl : OrderedJson::object(), key,
                             entry->source.isEmpty() ? QStringLiteral("manual") : entry->source, this);
    if (m_prompts.execDialog(dialog) != QDialog::Accepted || !dialog.savedKey())
        return;
    reload();
    // Selects by the key the form reports after saving, not by the one it was opened with.
    selectKey(*dialog.savedKey());
    if (hooks.sourcesChanged)
        hooks.sourcesChanged();
}

void InsertCitationDialog::importFromZotero() {
    if (!hooks.importFromZotero)
        return;
    // The list is rebuilt only for a positive result; otherwise the current selection and the
    // "read in" choice are left alone.
    if (hooks.importFromZotero(this) > 0)
        reload();
}

} // namespace larkspan

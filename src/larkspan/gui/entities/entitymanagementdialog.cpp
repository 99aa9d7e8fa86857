/*
 * Edits the entities of one kind: a list on the left, a form on the right, and no save button.
 * Selecting a row reads the record and fills the form; a change in a field leads to autoSave(),
 * which creates the record or updates it and then writes variables, nodes and signatures.
 * m_currentId tells the two cases apart and is empty for a new entity. m_stored holds the profile
 * and nodes as last read or written, and m_touched the combos the author has changed, so values a
 * combo cannot show survive a save. m_loading silences saving while code fills the form.
 */
#include "gui/entities/entitymanagementdialog.h"

#include "gui/common/userprompts.h"
#include "gui/common/wheelguard.h"
#include "gui/entities/autosave.h"
#include "gui/entities/entityimagestab.h"
#include "gui/entities/mandatoryfieldguard.h"
#include "services/entities/entityservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <vector>

namespace larkspan {

namespace {

// A heading for a form section; the style sheet sets its look, while the text itself is never read
// as markup.
QLabel *header(const QString &text, const QString &style) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// A table cell may have no item at all, in which case item() returns null; this counts as empty
// text, as do blanks.
QString cellText(const QTableWidget *table, int row, int column) {
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

// The records use an empty optional for no value while the widgets give an empty string; this
// converts from the second to the first.
std::optional<QString> textOrNothing(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// The form is moved into m_form, so the body must read m_form and no longer the parameter. The
// widgets have to exist before loadList() fills them. An empty initial id means no preference, and
// the first entity is shown.
EntityManagementDialog::EntityManagementDialog(ManagementForm form, EntityService &entities, UserPrompts &prompts,
                                               const QString &manuscriptId, const QString &initialId,
                                               ImageService *imageService, QWidget *parent)
    : QDialog(parent), m_form(std::move(form)), m_entities(entities), m_prompts(prompts),
      m_manuscriptId(manuscriptId), m_imageService(imageService) {
    setObjectName(m_form.kind + QStringLiteral("ManagementDialog"));
    setWindowTitle(m_form.windowTitle);
    setMinimumSize(m_form.minimumSize);
    resize(m_form.initialSize);
    setModal(false);
    buildUi();
    loadList(initialId.isEmpty() ? std::nullopt : std::optional<QString>(initialId));
}

EntityManagementDialog::~EntityManagementDialog() {
    // Hiding moves the focus out of the open field, which would save into a
    // dialog half torn down; a closing window keeps what was committed.
    m_loading = true;
    hide();
}

// Gives the start and end node id of a row, or two empty optionals for a row outside the list.
std::pair<std::optional<QString>, std::optional<QString>> EntityManagementDialog::signatureRange(int row) const {
    if (row < 0 || row >= m_signatureRanges.size())
        return {};
    return {m_signatureRanges.at(row).startNodeId, m_signatureRanges.at(row).endNodeId};
}

// ---------------------------------------------------------------- building

void EntityManagementDialog::buildUi() {
    // Builds the widgets first, then the connections, then the first contents. buildForm() has to
    // run before the connections, since it creates most of the widgets they refer to.
    auto *root = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    root->addWidget(splitter, 1);

    auto *left = new QWidget;
    auto *leftBox = new QVBoxLayout(left);
    leftBox->setContentsMargins(0, 0, 0, 0);
    auto *listLabel = new QLabel(m_form.listLabel);
    listLabel->setTextFormat(Qt::PlainText);
    leftBox->addWidget(listLabel);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("entityList"));
    leftBox->addWidget(m_list, 1);
    auto *listButtons = new QHBoxLayout;
    m_newButton = new QPushButton(QStringLiteral("New"));
    m_newButton->setObjectName(QStringLiteral("newButton"));
    m_deleteButton = new QPushButton(QStringLiteral("Delete"));
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    listButtons->addWidget(m_newButton);
    listButtons->addWidget(m_deleteButton);
    leftBox->addLayout(listButtons);
    splitter->addWidget(left);

    auto *right = new QWidget;
    auto *rightBox = new QVBoxLayout(right);
    rightBox->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(buildForm());
    if (m_form.hasProfile) {
        auto *tabs = new QTabWidget;
        tabs->setObjectName(QStringLiteral("tabs"));
        tabs->addTab(scroll, QStringLiteral("Details"));
        // The images tab starts without an entity; loadIntoForm() and newEntity() hand it the id
        // later. m_imagesTab is tested for null there, because a kind without a profile or a
        // dialog without an image service has no such tab.
        if (m_imageService) {
            m_imagesTab = new EntityImagesTab(m_imageService, m_prompts, m_manuscriptId, std::nullopt);
            tabs->addTab(m_imagesTab, QStringLiteral("Images"));
        }
        rightBox->addWidget(tabs, 1);
    } else {
        rightBox->addWidget(scroll, 1);
    }
    auto *closeRow = new QHBoxLayout;
    m_tokensUpdatedLabel = new QLabel;
    m_tokensUpdatedLabel->setObjectName(QStringLiteral("tokensUpdatedLabel"));
    m_tokensUpdatedLabel->setTextFormat(Qt::PlainText);
    m_tokensUpdatedLabel->setWordWrap(true);
    closeRow->addWidget(m_tokensUpdatedLabel, 1);
    closeRow->addStretch(1);
    m_closeButton = new QPushButton(QStringLiteral("Close"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoDefault(false);
    closeRow->addWidget(m_closeButton);
    rightBox->addLayout(closeRow);
    splitter->addWidget(right);
    splitter->setSizes(m_form.splitterSizes);
    // In a QDialog an auto-default button can be pressed by Enter while a line edit has the focus.
    // Switching it off for each button keeps Enter in a field from starting a new entity or
    // deleting one.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);

    connect(m_list, &QListWidget::currentRowChanged, this, &EntityManagementDialog::onSelected);
    connect(m_newButton, &QPushButton::clicked, this, &EntityManagementDialog::newEntity);
    connect(m_deleteButton, &QPushButton::clicked, this, &EntityManagementDialog::deleteEntity);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_addTokenButton, &QPushButton::clicked, this, &EntityManagementDialog::onAddTokenRow);
    connect(m_removeTokenButton, &QPushButton::clicked, this, &EntityManagementDialog::onRemoveTokenRow);
    connect(m_addSignatureButton, &QPushButton::clicked, this, &EntityManagementDialog::onAddSignatureRow);
    connect(m_removeSignatureButton, &QPushButton::clicked, this, &EntityManagementDialog::onRemoveSignatureRow);
    // The signal passes four numbers; the lambda takes the first, the new current row, and drops
    // the rest.
    connect(m_signaturesTable, &QTableWidget::currentCellChanged, this,
            [this](int row) { onSignatureRowChanged(row); });
    // Before the save, so a range change is recorded for its row first.
    for (QComboBox *picker : {m_startPicker, m_endPicker})
        connect(picker, &QComboBox::currentIndexChanged, this, &EntityManagementDialog::onSignatureRangeChanged);
    // Fills the pickers after they are connected; it blocks their signals itself, so this counts
    // neither as a choice nor as a range change.
    loadNodeOptions();

    // Collects the widgets whose changes are saved and which the mandatory field guard watches:
    // the three fixed fields, the profile fields in form order, then the tables and pickers.
    QList<QWidget *> fields = {m_nameEdit, m_keywordsEdit, m_descriptionEdit};
    for (const ManagedField &field : std::as_const(m_form.fields))
        fields << m_fieldWidgets.value(field.key);
    QList<QWidget *> rest = {m_introductionPicker, m_exitPicker, m_variablesTable, m_signaturesTable,
                             m_startPicker, m_endPicker};
    // The same six widgets as before; the variables table just moves ahead of the two node
    // pickers.
    if (!m_form.hasProfile)
        rest = {m_variablesTable, m_introductionPicker, m_exitPicker, m_signaturesTable, m_startPicker, m_endPicker};
    fields << rest;
    // A combo the program sets is not the author's choice; one the author
    // sets is, and only then is its value written over the stored one.
    for (QWidget *widget : std::as_const(fields))
        if (auto *combo = qobject_cast<QComboBox *>(widget))
            connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] {
                if (!m_loading)
                    m_touched.insert(combo);
            });
    // Connected after the handlers above because Qt calls the slots of a signal in the order they
    // were connected: by the time autoSave() runs, m_touched and m_signatureRanges already contain
    // the change.
    connectAutoSave(fields, [this] { autoSave(); });
    // The last argument lets the guard ask whether a stored entity is being edited or a new one
    // not saved yet.
    m_guard = new MandatoryFieldGuard(this, m_prompts, m_nameEdit, m_keywordsEdit,
                                      [this] { return m_currentId.has_value(); });
    m_guard->attachToOtherFields(fields);
    WheelGuard::install(this);
}

// Creates the page with the input widgets and records them in members; it connects nothing. The
// page has no parent until the scroll area in buildUi() takes it over.
QWidget *EntityManagementDialog::buildForm() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("detailsPage"));
    auto *form = new QFormLayout(page);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignTop);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);

    m_nameEdit = new QLineEdit;
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_nameEdit->setPlaceholderText(QStringLiteral("Enter primary name (required)"));
    form->addRow(QStringLiteral("Primary Name*"), m_nameEdit);
    m_keywordsEdit = new QLineEdit;
    m_keywordsEdit->setObjectName(QStringLiteral("keywordsEdit"));
    m_keywordsEdit->setPlaceholderText(QStringLiteral("Comma-separated keywords (required)"));
    form->addRow(QStringLiteral("Keywords*"), m_keywordsEdit);
    m_descriptionEdit = new QTextEdit;
    m_descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    m_descriptionEdit->setAcceptRichText(false);
    m_descriptionEdit->setPlaceholderText(QStringLiteral("Description or notes"));
    m_descriptionEdit->setMinimumHeight(m_form.descriptionMinHeight);
    m_descriptionEdit->setMaximumHeight(m_form.descriptionMaxHeight);
    form->addRow(m_form.descriptionLabel, m_descriptionEdit);

    // Makes one widget for each field of the form table. They are kept under the field's key in
    // m_fieldWidgets, which is how loading and collecting find them again, so two fields of one
    // form must not share a key.
    for (const ManagedField &field : std::as_const(m_form.fields)) {
        QWidget *widget = nullptr;
        switch (field.widget) {
        case FieldWidget::Line: {
            auto *line = new QLineEdit;
            line->setPlaceholderText(field.placeholder);
            widget = line;
            break;
        }
        case FieldWidget::Text: {
            auto *text = new QTextEdit;
            text->setAcceptRichText(false);
            text->setPlaceholderText(field.placeholder);
            text->setMinimumHeight(70);
            text->setMaximumHeight(110);
            widget = text;
            break;
        }
        case FieldWidget::Combo: {
            auto *combo = new QComboBox;
            // The empty first entry is how the author clears a value. It also fixes the meaning of
            // the index: 0 is the empty choice, -1 is no choice with the placeholder showing, and
            // above 0 is a real option.
            combo->addItem(QString());
            combo->addItems(field.options);
            combo->setPlaceholderText(field.placeholder);
            combo->setCurrentIndex(-1);
            widget = combo;
            break;
        }
        }
        widget->setObjectName(field.key);
        m_fieldWidgets.insert(field.key, widget);
        form->addRow(field.label, widget);
    }

    const QString bold = QStringLiteral("font-weight: 600;");
    form->addRow(header(QStringLiteral("Token Variables"), bold));
    m_variablesTable = new QTableWidget(0, 2);
    m_variablesTable->setObjectName(QStringLiteral("variablesTable"));
    m_variablesTable->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    m_variablesTable->setMinimumHeight(m_form.variablesMinHeight);
    m_variablesTable->setMaximumHeight(m_form.variablesMaxHeight);
    form->addRow(m_variablesTable);
    auto *tokenButtons = new QHBoxLayout;
    m_addTokenButton = new QPushButton(QStringLiteral("Add Token"));
    m_addTokenButton->setObjectName(QStringLiteral("addTokenButton"));
    m_removeTokenButton = new QPushButton(QStringLiteral("Remove Token"));
    m_removeTokenButton->setObjectName(QStringLiteral("removeTokenButton"));
    tokenButtons->addWidget(m_addTokenButton);
    tokenButtons->addWidget(m_removeTokenButton);
    tokenButtons->addStretch(1);
    form->addRow(tokenButtons);

    form->addRow(header(QStringLiteral("Continuity"), bold));
    m_introductionPicker = makeNodePicker(QStringLiteral("introductionPicker"));
    form->addRow(QStringLiteral("Introduction Node"), m_introductionPicker);
    m_exitPicker = makeNodePicker(QStringLiteral("exitPicker"));
    form->addRow(QStringLiteral("Exit Node"), m_exitPicker);

    form->addRow(header(QStringLiteral("Entity Signatures"), bold));
    auto *hint = new QLabel(QStringLiteral(
        "Define named phrase templates for continuity checking. Use %keyword N%, %pronoun%, or %variable name% as "
        "placeholders. Set a node range and Larkspan flags phrases found outside it or missing within it."));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    form->addRow(hint);
    m_signaturesTable = new QTableWidget(0, 2);
    m_signaturesTable->setObjectName(QStringLiteral("signaturesTable"));
    m_signaturesTable->setHorizontalHeaderLabels({QStringLiteral("Label"), QStringLiteral("Signature")});
    m_signaturesTable->setMinimumHeight(m_form.signaturesMinHeight);
    m_signaturesTable->setMaximumHeight(m_form.signaturesMaxHeight);
    form->addRow(m_signaturesTable);
    // In both tables the first column fits its contents and the second takes the remaining width.
    for (QTableWidget *table : {m_variablesTable, m_signaturesTable}) {
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    }
    auto *signatureButtons = new QHBoxLayout;
    m_addSignatureButton = new QPushButton(QStringLiteral("Add Signature"));
    m_addSignatureButton->setObjectName(QStringLiteral("addSignatureButton"));
    m_removeSignatureButton = new QPushButton(QStringLiteral("Remove Signature"));
    m_removeSignatureButton->setObjectName(QStringLiteral("removeSignatureButton"));
    signatureButtons->addWidget(m_addSignatureButton);
    signatureButtons->addWidget(m_removeSignatureButton);
    signatureButtons->addStretch(1);
    form->addRow(signatureButtons);
    form->addRow(header(QStringLiteral("Signature Node Range"), QStringLiteral("font-style: italic; color: #555;")));
    m_startPicker = makeNodePicker(QStringLiteral("signatureStartPicker"));
    form->addRow(QStringLiteral("Start Node"), m_startPicker);
    m_endPicker = makeNodePicker(QStringLiteral("signatureEndPicker"));
    form->addRow(QStringLiteral("End Node"), m_endPicker);
    return page;
}

// Leaves the picker empty; loadNodeOptions() gives all four pickers their entries.
QComboBox *EntityManagementDialog::makeNodePicker(const QString &objectName) {
    auto *picker = new QComboBox;
    picker->setObjectName(objectName);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return picker;
}

// Gives the four pickers the same entries in the same order. "(none)" is at index 0 and carries no
// data, so its currentData() reads as an empty id, which the saving code takes as no node.
void EntityManagementDialog::loadNodeOptions() {
    const QList<QComboBox *> pickers = {m_introductionPicker, m_exitPicker, m_startPicker, m_endPicker};
    // Declared outside the loop so that the signals stay blocked until the last leaf has been
    // added. Adding the first entry to an empty combo already changes its index and would
    // otherwise look like a choice.
    std::vector<QSignalBlocker> blockers;
    blockers.reserve(pickers.size());
    for (QComboBox *picker : pickers) {
        blockers.emplace_back(picker);
        picker->clear();
        picker->addItem(QStringLiteral("(none)"));
    }
    try {
        m_nodeData = m_entities.listProseNodes(m_manuscriptId);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Listing the manuscript's nodes for the entity manager"), error);
        // The pickers then offer just "(none)". Stored introduction and exit nodes survive this,
        // as autoSave() keeps them until their picker is touched.
        m_nodeData.clear();
    }
    for (const ProseLeaf &leaf : std::as_const(m_nodeData))
        for (QComboBox *picker : pickers)
            picker->addItem(leaf.label, leaf.id);
}

// ---------------------------------------------------------------- list and form

void EntityManagementDialog::loadList(const std::optional<QString> &selectId) {
    // Reads the entities again and selects the one asked for. A failed listing is logged and
    // handled like an empty one.
    QList<EntityRecord> records;
    try {
        records = listRecords();
    } catch (const std::exception &error) {
        logError(QStringLiteral("Listing the entities"), error);
        records.clear();
    }
    {
        // Clearing and adding can move the current row, which would call onSelected() while m_ids
        // is only partly filled. Row n of the list belongs to m_ids[n], so both are rebuilt
        // together.
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        m_ids.clear();
        for (const EntityRecord &record : std::as_const(records)) {
            m_list->addItem(record.primaryName);
            m_ids << record.id;
        }
    }
    if (m_ids.isEmpty()) {
        // With nothing to select, the form is made ready for a first entity.
        newEntity();
        return;
    }
    const qsizetype at = selectId ? m_ids.indexOf(*selectId) : -1;
    // Without an id, or with one that is no longer listed, the first row is taken; the list is not
    // empty at this point.
    const int row = at < 0 ? 0 : int(at);
    {
        // Blocked so that onSelected() runs exactly once, through the call below. Relying on the
        // signal would load nothing when the row is already current.
        const QSignalBlocker blocker(m_list);
        m_list->setCurrentRow(row);
    }
    onSelected(row);
}

// The row may be -1, when nothing is selected, and is then ignored.
void EntityManagementDialog::onSelected(int row) {
    if (row < 0 || row >= m_ids.size())
        return;
    std::optional<EntityRecord> record;
    try {
        record = readRecord(m_ids.at(row));
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the entity"), error);
        record.reset();
    }
    if (!record)
        return;
    // The id and the form change together, and not before the record has been read, so a failed
    // read cannot pair the id of one entity with the fields of another.
    m_currentId = record->id;
    loadIntoForm(*record);
}

// An empty value selects the empty first entry. A value that is not among the options gives -1:
// "wizard" stored as a character class shows the placeholder, and collectProfile() still returns
// "wizard" until the author picks something. The match is exact and minds letter case.
void EntityManagementDialog::setComboValue(QComboBox *combo, const QString &value) {
    combo->setCurrentIndex(value.isEmpty() ? 0 : combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Falls back to "(none)" both for no id and for an id that is not listed, so the picker alone
// cannot tell these apart; m_stored keeps the real id for the introduction and exit nodes.
void EntityManagementDialog::selectNode(QComboBox *picker, const std::optional<QString> &nodeId) {
    const int at = nodeId && !nodeId->isEmpty() ? picker->findData(*nodeId) : -1;
    picker->setCurrentIndex(at < 0 ? 0 : at);
}

// Fills the form from a record and takes the record's profile and nodes as the new basis for
// saving. Everything that belonged to the entity shown before is replaced or cleared here.
void EntityManagementDialog::loadIntoForm(const EntityRecord &record) {
    m_tokensUpdatedLabel->clear();
    // Setting the widgets raises the same signals as typing does. Until the flag is cleared,
    // autoSave() returns at once and combos are not marked as touched.
    m_loading = true;
    m_nameEdit->setText(record.primaryName);
    // Keywords are edited as one line: "sword" and "blade" become "sword, blade".
    m_keywordsEdit->setText(record.keywords.join(QStringLiteral(", ")));
    m_descriptionEdit->setPlainText(record.description);
    m_stored = {};
    m_stored.profile = record.profile.value_or(TextPairs{});
    for (const ManagedField &field : std::as_const(m_form.fields)) {
        // A key missing from the profile shows as an empty field.
        const QString value = textPairValue(m_stored.profile, field.key).value_or(QString());
        QWidget *widget = m_fieldWidgets.value(field.key);
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            line->setText(value);
        else if (auto *text = qobject_cast<QTextEdit *>(widget))
            text->setPlainText(value);
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            setComboValue(combo, value);
    }
    m_variablesTable->setRowCount(0);
    TextPairs variables = record.variables;
    // Sorted on a copy, ignoring letter case: "b", "C", "a" are shown as "a", "b", "C". Being
    // stable, the sort leaves keys that differ only in case in their stored order.
    std::stable_sort(variables.begin(), variables.end(), [](const auto &a, const auto &b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto &[key, value] : std::as_const(variables)) {
        const int row = m_variablesTable->rowCount();
        m_variablesTable->insertRow(row);
        m_variablesTable->setItem(row, 0, new QTableWidgetItem(key));
        m_variablesTable->setItem(row, 1, new QTableWidgetItem(value));
    }
    // The node types are kept beside the ids so that an untouched picker can write back both
    // unchanged, even if the node is no longer listed.
    m_stored.introductionNodeId = record.introductionNodeId;
    m_stored.introductionNodeType = record.introductionNodeType;
    m_stored.exitNodeId = record.exitNodeId;
    m_stored.exitNodeType = record.exitNodeType;
    selectNode(m_introductionPicker, record.introductionNodeId);
    selectNode(m_exitPicker, record.exitNodeId);

    // Row n of the table belongs to m_signatureRanges[n]. The table shows just label and
    // signature; the range is seen through the two pickers below it, for the current row.
    m_signaturesTable->setRowCount(0);
    m_signatureRanges.clear();
    m_signaturesUnread = false;
    try {
        for (const EntitySignature &signature : m_entities.getEntitySignatures(record.id)) {
            const int row = m_signaturesTable->rowCount();
            m_signaturesTable->insertRow(row);
            m_signaturesTable->setItem(row, 0, new QTableWidgetItem(signature.label));
            m_signaturesTable->setItem(row, 1, new QTableWidgetItem(signature.signature));
            m_signatureRanges.append(SignatureRange{signature.startNodeType, signature.startNodeId,
                                                    signature.endNodeType, signature.endNodeId});
        }
    } catch (const std::exception &error) {
        // Writing an empty table back would wipe signatures that could not
        // be shown; they stay as stored until the author adds a row.
        logError(QStringLiteral("Reading the entity's signatures"), error);
        m_signaturesTable->setRowCount(0);
        m_signatureRanges.clear();
        m_signaturesUnread = true;
    }
    // Brings the range pickers in line with the rebuilt table; without a current row both show
    // "(none)".
    onSignatureRowChanged(m_signaturesTable->currentRow());
    if (m_imagesTab)
        m_imagesTab->setEntityId(record.id);
    // Choices made for the previous entity must not count for this one, and a variables problem
    // already told there may be told again here.
    m_touched.clear();
    m_toldVariablesProblem.clear();
    m_loading = false;
    m_guard->rememberCurrentValues();
}

// Empties the form and stores nothing: the record is created by autoSave() once the name and the
// keywords are filled in. Until then m_currentId is empty, and deleteEntity() does nothing.
void EntityManagementDialog::newEntity() {
    m_loading = true;
    m_currentId.reset();
    {
        // Any row, the one shown before too, can then be chosen again.
        const QSignalBlocker blocker(m_list);
        m_list->setCurrentRow(-1);
    }
    m_nameEdit->clear();
    m_keywordsEdit->clear();
    m_descriptionEdit->clear();
    // Each widget is cleared by its actual type. Combos go to -1, not to the empty entry, so that
    // they show their placeholder.
    for (QWidget *widget : std::as_const(m_fieldWidgets)) {
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            line->clear();
        else if (auto *text = qobject_cast<QTextEdit *>(widget))
            text->clear();
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            combo->setCurrentIndex(-1);
    }
    m_variablesTable->setRowCount(0);
    m_signaturesTable->setRowCount(0);
    m_signatureRanges.clear();
    m_signaturesUnread = false;
    // Index 0 is "(none)". m_signatureRanges is already empty and m_loading is set, so moving the
    // range pickers records nothing.
    for (QComboBox *picker : {m_introductionPicker, m_exitPicker, m_startPicker, m_endPicker})
        picker->setCurrentIndex(0);
    m_stored = {};
    m_touched.clear();
    m_toldVariablesProblem.clear();
    if (m_imagesTab)
        m_imagesTab->setEntityId(std::nullopt);
    m_loading = false;
    m_guard->rememberCurrentValues();
    m_nameEdit->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- tables

void EntityManagementDialog::onAddTokenRow() {
    // The new row gets two empty items and becomes current. The save that follows leaves it out,
    // because a row with neither key nor value is skipped when collecting.
    const int row = m_variablesTable->rowCount();
    m_variablesTable->insertRow(row);
    m_variablesTable->setItem(row, 0, new QTableWidgetItem);
    m_variablesTable->setItem(row, 1, new QTableWidgetItem);
    m_variablesTable->setCurrentCell(row, 0);
    autoSave();
}

void EntityManagementDialog::onRemoveTokenRow() {
    // With no current row nothing is removed, though the form is still saved.
    const int row = m_variablesTable->currentRow();
    if (row >= 0)
        m_variablesTable->removeRow(row);
    autoSave();
}

void EntityManagementDialog::onAddSignatureRow() {
    const int row = m_signaturesTable->rowCount();
    m_signaturesUnread = false;
    // Comes before the row is made current, because that calls onSignatureRowChanged(), which then
    // finds the empty range and sets both pickers to "(none)" in place of the previous row's
    // nodes.
    m_signatureRanges.append(SignatureRange{});
    m_signaturesTable->insertRow(row);
    m_signaturesTable->setItem(row, 0, new QTableWidgetItem);
    m_signaturesTable->setItem(row, 1, new QTableWidgetItem);
    m_signaturesTable->setCurrentCell(row, 0);
    autoSave();
}

void EntityManagementDialog::onRemoveSignatureRow() {
    const int row = m_signaturesTable->currentRow();
    if (row >= 0) {
        // The rows below take their ranges along as they move up.
        if (row < m_signatureRanges.size())
            m_signatureRanges.removeAt(row);
        m_signaturesTable->removeRow(row);
    }
    autoSave();
}

// Shows the range of the given row. The pickers are blocked because showing a range is not an
// edit; unblocked, the first picker set would write the second's old node into this row.
void EntityManagementDialog::onSignatureRowChanged(int row) {
    const QSignalBlocker startBlocker(m_startPicker);
    const QSignalBlocker endBlocker(m_endPicker);
    const bool known = row >= 0 && row < m_signatureRanges.size();
    selectNode(m_startPicker, known ? m_signatureRanges.at(row).startNodeId : std::nullopt);
    selectNode(m_endPicker, known ? m_signatureRanges.at(row).endNodeId : std::nullopt);
}

// Copies both pickers into the range of the current row; without a current row there is nothing to
// attach a range to.
void EntityManagementDialog::onSignatureRangeChanged() {
    const int row = m_signaturesTable->currentRow();
    if (m_loading || row < 0)
        return;
    // Fills up missing entries so that the index below exists; with one range and row 2 current,
    // two empty ones are added.
    while (m_signatureRanges.size() <= row)
        m_signatureRanges.append(SignatureRange{});
    SignatureRange &range = m_signatureRanges[row];
    range.startNodeId = textOrNothing(m_startPicker->currentData().toString());
    // The type is not chosen by the author but looked up from the id, and is absent when the id
    // is.
    range.startNodeType = range.startNodeId ? nodeTypeOf(*range.startNodeId) : std::nullopt;
    range.endNodeId = textOrNothing(m_endPicker->currentData().toString());
    range.endNodeType = range.endNodeId ? nodeTypeOf(*range.endNodeId) : std::nullopt;
}

// Searches the leaves read by loadNodeOptions(). An id that is not among them has no known type
// here.
std::optional<QString> EntityManagementDialog::nodeTypeOf(const QString &nodeId) const {
    for (const ProseLeaf &leaf : m_nodeData)
        if (leaf.id == nodeId)
            return leaf.type;
    return std::nullopt;
}

// Returns the variables, or nothing together with a text for the author in problem. The two empty
// results differ: an empty list is valid and replaces the stored variables with none, while no
// list makes autoSave() leave them as they are.
std::optional<TextPairs> EntityManagementDialog::collectTokenVariables(QString &problem) const {
    TextPairs variables;
    QStringList seen;
    for (int row = 0; row < m_variablesTable->rowCount(); ++row) {
        const QString key = cellText(m_variablesTable, row, 0);
        const QString value = cellText(m_variablesTable, row, 1);
        // A fully empty row is ignored. A key without a value is kept, a value without a key is
        // refused.
        if (key.isEmpty() && value.isEmpty())
            continue;
        if (key.isEmpty()) {
            problem = QStringLiteral("The token variables were not saved: the value '%1' has no key. Give it a key "
                                     "or clear the row; everything else was saved.")
                          .arg(value);
            return std::nullopt;
        }
        // Keys are compared in lower case, so "Colour" and "colour" clash, while the key is kept
        // as typed.
        if (seen.contains(key.toLower())) {
            problem = QStringLiteral("The token variables were not saved: the key '%1' is used by another row "
                                     "(keys ignore letter case). Rename or remove one of them; everything else was "
                                     "saved.")
                          .arg(key);
            return std::nullopt;
        }
        seen << key.toLower();
        variables.append(std::make_pair(key, value));
    }
    return variables;
}

// Reads the table from top to bottom and leaves out rows without signature text, even if they have
// a label or a range.
QList<EntitySignature> EntityManagementDialog::collectSignatures() const {
    QList<EntitySignature> signatures;
    for (int row = 0; row < m_signaturesTable->rowCount(); ++row) {
        const QString signature = cellText(m_signaturesTable, row, 1);
        if (signature.isEmpty())
            continue;
        EntitySignature entry;
        entry.label = cellText(m_signaturesTable, row, 0);
        entry.signature = signature;
        // Indexed by table row, not by the place in the result: if row 0 is empty and skipped, the
        // first signature returned still takes the range of row 1.
        if (row < m_signatureRanges.size()) {
            const SignatureRange &range = m_signatureRanges.at(row);
            entry.startNodeType = range.startNodeType;
            entry.startNodeId = range.startNodeId;
            entry.endNodeType = range.endNodeType;
            entry.endNodeId = range.endNodeId;
        }
        signatures.append(entry);
    }
    return signatures;
}

// Returns an entry for each field of the form, empty ones included, so a cleared field is written
// as empty and not left out. A kind without a profile gives an empty map.
QVariantMap EntityManagementDialog::collectProfile() const {
    QVariantMap profile;
    for (const ManagedField &field : std::as_const(m_form.fields)) {
        QWidget *widget = m_fieldWidgets.value(field.key);
        QString value;
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            value = line->text();
        else if (auto *text = qobject_cast<QTextEdit *>(widget))
            value = text->toPlainText();
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            // A stored value outside the list shows as no choice; it is
            // kept until the author picks another entry.
            value = m_touched.contains(combo) ? (combo->currentIndex() > 0 ? combo->currentText() : QString())
                                              : textPairValue(m_stored.profile, field.key).value_or(QString());
        profile.insert(field.key, value.trimmed());
    }
    return profile;
}

// ---------------------------------------------------------------- saving

void EntityManagementDialog::warnLater(const QString &text) {
    // The zero timer opens the box from the event loop, after the save and the event that led to
    // it have returned. Having the dialog as its context, the call is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, this, [this, text] { m_prompts.warning(this, m_form.errorTitle, text); });
}

// Writes the whole form, not just the field that changed. It has no result: success shows in the
// refreshed state and entityChanged(), failure in a delayed warning.
void EntityManagementDialog::autoSave() {
    if (m_loading)
        return;
    const QString name = m_nameEdit->text().trimmed();
    const QString keywords = m_keywordsEdit->text().trimmed();
    const QString description = m_descriptionEdit->toPlainText().trimmed();
    const QVariantMap profile = collectProfile();
    // Name and keywords are both required; while one of them is empty nothing at all is written,
    // other fields included.
    if (name.isEmpty() || keywords.isEmpty())
        return;
    // A problem with the variables does not stop the save. It is kept for the end, and just the
    // variables are left out.
    QString variablesProblem;
    const std::optional<TextPairs> variables = collectTokenVariables(variablesProblem);

    // A stored node that is no longer a listed leaf shows as "(none)"; it
    // is kept until the author picks another node.
    auto endPoint = [this](QComboBox *picker, const std::optional<QString> &storedId,
                           const std::optional<QString> &storedType) -> std::pair<QString, QString> {
        if (!m_touched.contains(picker))
            return {storedType.value_or(QString()), storedId.value_or(QString())};
        // For a touched picker the pair, type first and then id, comes from the chosen entry;
        // "(none)" gives two empty strings, which clear the stored node.
        const QString id = picker->currentData().toString();
        return {id.isEmpty() ? QString() : nodeTypeOf(id).value_or(QString()), id};
    };
    const auto [introType, introId] =
        endPoint(m_introductionPicker, m_stored.introductionNodeId, m_stored.introductionNodeType);
    const auto [exitType, exitId] = endPoint(m_exitPicker, m_stored.exitNodeId, m_stored.exitNodeType);

    bool created = false;
    try {
        if (m_currentId) {
            // The update returns how many merge tokens it rewrote in the manuscript. At 0 the
            // label keeps its earlier text.
            if (const int rewritten = updateRecord(*m_currentId, name, keywords, description, profile); rewritten > 0)
                m_tokensUpdatedLabel->setText(rewritten == 1
                                                  ? QStringLiteral("1 merge token in the manuscript was updated.")
                                                  : QStringLiteral("%1 merge tokens in the manuscript were updated.")
                                                        .arg(rewritten));
        } else {
            // The id is kept at once: should one of the calls below throw, the next save updates
            // this record and does not create a second one.
            m_currentId = createRecord(name, keywords, description, profile);
            created = true;
        }
        const QString id = *m_currentId;
        // Skipped when the rows could not be read as variables, so the stored ones stay.
        if (variables)
            m_entities.replaceEntityVariables(id, *variables);
        m_entities.setIntroductionNode(id, introType, introId);
        m_entities.setExitNode(id, exitType, exitId);
        if (!m_signaturesUnread)
            m_entities.saveEntitySignatures(id, collectSignatures());
    } catch (const std::exception &error) {
        // Leaves before m_stored and m_touched are renewed, so the author's choices still count as
        // unsaved and go out with the next save.
        warnLater(errorText(error));
        return;
    }

    // What was just written becomes the new basis. The map yields its keys in sorted order, which
    // does not matter here because values are looked up by key.
    m_stored.profile.clear();
    for (auto it = profile.constBegin(); it != profile.constEnd(); ++it)
        m_stored.profile.append(std::make_pair(it.key(), it.value().toString()));
    m_stored.introductionNodeId = textOrNothing(introId);
    m_stored.introductionNodeType = textOrNothing(introType);
    m_stored.exitNodeId = textOrNothing(exitId);
    m_stored.exitNodeType = textOrNothing(exitType);
    // The chosen combo values are in m_stored now, so an untouched combo gives back the same value
    // on the next save.
    m_touched.clear();

    // A new entity has no row yet, so the list is read again with it selected, which also reloads
    // the form. A renamed one just has its row's text changed.
    if (created) {
        loadList(m_currentId);
    } else if (QListWidgetItem *item = m_list->currentItem(); item && item->text() != name) {
        item->setText(name);
    }
    m_guard->updateSnapshot();
    // Each save would meet the same problem again, so it is told once and repeated only when its
    // text changes. A save without a problem clears the memory, and the same mistake made later is
    // told anew.
    if (!variables && variablesProblem != m_toldVariablesProblem)
        warnLater(variablesProblem);
    m_toldVariablesProblem = variables ? QString() : variablesProblem;
    emit entityChanged();
}

// Does nothing for an entity that was never saved. The question has No as its default, and a
// failed delete leaves the list and form as they are.
void EntityManagementDialog::deleteEntity() {
    if (!m_currentId)
        return;
    if (m_prompts.question(this, m_form.deleteTitle, m_form.deleteText, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        deleteRecord(*m_currentId);
    } catch (const std::exception &error) {
        m_prompts.warning(this, m_form.errorTitle, errorText(error));
        return;
    }
    // Cleared before the reload: if the next record cannot be read, onSelected() leaves the id
    // alone, and it must not be the deleted one.
    m_currentId.reset();
    // Without an id this selects the first remaining entity, or prepares a new one if none is
    // left.
    loadList();
    emit entityChanged();
}

// ---------------------------------------------------------------- service calls by kind

QList<EntityRecord> EntityManagementDialog::listRecords() {
    // Chooses the service call by kind, as the four methods below do. The profile is tested first,
    // and organisations have no test of their own: a profiled kind that is none of the other three
    // ends there, so a fifth one needs its own branch in these methods.
    const QString &kind = m_form.kind;
    if (!m_form.hasProfile)
        return m_entities.listEntities(kind, m_manuscriptId);
    if (kind == EntityService::CHARACTER_TYPE)
        return m_entities.listCharacters(m_manuscriptId);
    if (kind == EntityService::LOCATION_TYPE)
        return m_entities.listLocations(m_manuscriptId);
    if (kind == EntityService::ITEM_TYPE)
        return m_entities.listItems(m_manuscriptId);
    return m_entities.listOrganisations(m_manuscriptId);
}

std::optional<EntityRecord> EntityManagementDialog::readRecord(const QString &id) {
    // The generic read needs just the id, without the kind. An empty result makes onSelected()
    // keep what is shown.
    const QString &kind = m_form.kind;
    if (!m_form.hasProfile)
        return m_entities.getEntity(id);
    if (kind == EntityService::CHARACTER_TYPE)
        return m_entities.getCharacter(id);
    if (kind == EntityService::LOCATION_TYPE)
        return m_entities.getLocation(id);
    if (kind == EntityService::ITEM_TYPE)
        return m_entities.getItem(id);
    return m_entities.getOrganisation(id);
}

QString EntityManagementDialog::createRecord(const QString &name, const QString &keywords,
                                             const QString &description, const QVariantMap &profile) {
    // Returns the id of the new record, which autoSave() keeps in m_currentId. The generic call is
    // the one that needs the kind as an argument, and it takes no profile.
    const QString &kind = m_form.kind;
    if (!m_form.hasProfile)
        return m_entities.createEntity(kind, m_manuscriptId, name, keywords, description);
    if (kind == EntityService::CHARACTER_TYPE)
        return m_entities.createCharacter(m_manuscriptId, name, keywords, description, profile);
    if (kind == EntityService::LOCATION_TYPE)
        return m_entities.createLocation(m_manuscriptId, name, keywords, description, profile);
    if (kind == EntityService::ITEM_TYPE)
        return m_entities.createItem(m_manuscriptId, name, keywords, description, profile);
    return m_entities.createOrganisation(m_manuscriptId, name, keywords, description, profile);
}

int EntityManagementDialog::updateRecord(const QString &id, const QString &name, const QString &keywords,
                                         const QString &description, const QVariantMap &profile) {
    // Passes on the service's number of rewritten merge tokens, which autoSave() reports below the
    // form.
    const QString &kind = m_form.kind;
    if (!m_form.hasProfile)
        return m_entities.updateEntity(id, name, keywords, description);
    if (kind == EntityService::CHARACTER_TYPE)
        return m_entities.updateCharacter(id, name, keywords, description, profile);
    if (kind == EntityService::LOCATION_TYPE)
        return m_entities.updateLocation(id, name, keywords, description, profile);
    if (kind == EntityService::ITEM_TYPE)
        return m_entities.updateItem(id, name, keywords, description, profile);
    return m_entities.updateOrganisation(id, name, keywords, description, profile);
}

// Characters have a delete call of their own; the other kinds, with or without a profile, share
// the generic one.
void EntityManagementDialog::deleteRecord(const QString &id) {
    if (m_form.kind == EntityService::CHARACTER_TYPE)
        m_entities.deleteCharacter(id);
    else
        m_entities.deleteEntity(id);
}

} // namespace larkspan

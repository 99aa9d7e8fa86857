/*
 * Edits one manuscript's settings in a three-column form. The row helpers create widgets and file
 * them in maps under their setting key; loadValues fills the widgets from the settings and onSave
 * writes them back under the same keys. Loading the maps is generic but saving names its keys one
 * by one, so a new row has to be added to onSave as well. onReset drops a fixed list of overrides
 * and reloads only the display rows. The form must be built before anything is loaded, since
 * loading uses the widgets directly.
 */
#include "gui/settings/manuscriptsettingsdialog.h"

#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/wheelguard.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Most flags are stored as the texts "True" and "False", not as JSON booleans; onSave makes one
// exception, for the Smart Collections panel.
OrderedJson flagText(bool on) { return on ? "True" : "False"; }
// Whole numbers are mostly stored as decimal text without group separators, so 90000 becomes
// "90000".
OrderedJson digits(int value) { return toStd(QString::number(value)); }

// Each pair holds the label shown and the key stored, which differ for "Letter (US)" and the
// custom entry. The key "Custom" is compared literally in syncIndexCustomWordsEnabled, and the
// first entry is the fallback for an unknown stored key, so neither the spelling nor the order is
// free to change.
const QList<std::pair<QString, QString>> &pageSizes() {
    static const QList<std::pair<QString, QString>> sizes = {
        {QStringLiteral("A4"), QStringLiteral("A4")},
        {QStringLiteral("Letter (US)"), QStringLiteral("Letter")},
        {QStringLiteral("A5"), QStringLiteral("A5")},
        {QStringLiteral("B5"), QStringLiteral("B5")},
        {QStringLiteral("Trade paperback (6x9\")"), QStringLiteral("Trade paperback (6x9\")")},
        {QStringLiteral("Mass-market paperback (5x8\")"), QStringLiteral("Mass-market paperback (5x8\")")},
        {QStringLiteral("Custom (set words per page)"), QStringLiteral("Custom")},
    };
    return sizes;
}

// The check boxes of the display, typewriter, restore-point, panel and
// writing rows: key, object name, label.
struct CheckRow {
    const char *key;
    const char *name;
    QString label;
};

} // namespace

// onReset clears the overrides of exactly these keys. The index page size, its custom word count,
// the Smart Collections panel, automatic status and the image caps are not listed, so a reset
// leaves them alone. lock_image_aspect_ratio is cleared too, although buildUi keys no row by it. A
// new display setting that Reset should cover has to be added here and reloaded in
// loadDisplayRows.
const QStringList &ManuscriptSettingsDialog::displayOverrideKeys() {
    static const QStringList keys = {
        QStringLiteral("show_chapter_titles_in_derived"),
        QStringLiteral("show_scene_titles_in_derived"),
        QStringLiteral("show_section_titles_in_derived"),
        QStringLiteral("include_special_in_contents"),
        QStringLiteral("contents_use_node_title"),
        QStringLiteral("restore_points_enabled"),
        QStringLiteral("restore_points_interval_minutes"),
        QStringLiteral("restore_points_before_major_changes"),
        QStringLiteral("confirm_major_changes"),
        QStringLiteral("confirm_minor_changes"),
        QStringLiteral("restore_points_max_count"),
        QStringLiteral("restore_points_min_keep_count"),
        QStringLiteral("restore_points_max_total_size_mb"),
        QStringLiteral("index_column_count"),
        QStringLiteral("entity_panel_order"),
        QStringLiteral("default_font_family"),
        QStringLiteral("default_font_size"),
        QStringLiteral("default_text_color"),
        QStringLiteral("default_background_color"),
        QStringLiteral("lock_image_aspect_ratio"),
        QStringLiteral("typewriter_scroll_editor"),
        QStringLiteral("typewriter_scroll_focus"),
        QStringLiteral("typewriter_scroll_top_padding"),
    };
    return keys;
}

// The manuscript service may be null and the id may be absent; the title is then read-only and is
// neither loaded nor saved, while the other rows work through the settings service.
ManuscriptSettingsDialog::ManuscriptSettingsDialog(SettingsService &settings, ImageService &images,
                                                   UserPrompts &prompts, ManuscriptService *manuscripts,
                                                   const std::optional<QString> &manuscriptId, QWidget *parent)
    : SettingsWindow(settings, images, prompts, parent), m_manuscripts(manuscripts), m_manuscriptId(manuscriptId) {
    setObjectName(QStringLiteral("manuscriptSettingsDialog"));
    setWindowTitle(QStringLiteral("Manuscript Settings"));
    setMinimumSize(900, 760);
    resize(1240, 860);
    buildUi();
    loadValues();
}

QGroupBox *ManuscriptSettingsDialog::group(QVBoxLayout *column, const QString &title) {
    auto *box = new QGroupBox(title);
    // The title doubles as the object name, so changing a heading also changes the name by which
    // the box can be found.
    box->setObjectName(title);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(4);
    column->addWidget(box);
    return box;
}

// The key given here is the setting's storage key: loadValues reads every field in m_textFields by
// it, and the text helper in onSave looks the field up by it again.
QLineEdit *ManuscriptSettingsDialog::textRow(QGroupBox *box, const QString &label, const QString &name,
                                             const QString &key) {
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    box->layout()->addWidget(new QLabel(label));
    box->layout()->addWidget(edit);
    m_textFields.insert(key, edit);
    return edit;
}

// Works like textRow but files the editor in m_textAreas. A key must not be used in both maps,
// because onSave looks among the line edits first and would not reach the text area.
QPlainTextEdit *ManuscriptSettingsDialog::areaRow(QGroupBox *box, const QString &label, const QString &name,
                                                  const QString &key, int height, const QString &placeholder) {
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(name);
    edit->setMaximumHeight(height);
    edit->setPlaceholderText(placeholder);
    box->layout()->addWidget(new QLabel(label));
    box->layout()->addWidget(edit);
    // Loading treats this map separately because a text area is filled with setPlainText rather
    // than setText.
    m_textAreas.insert(key, edit);
    return edit;
}

// A check box filed here is loaded by loadDisplayRows, and so reread after a reset, unless that
// method excludes its key by name.
QCheckBox *ManuscriptSettingsDialog::checkRow(QGroupBox *box, const QString &label, const QString &name,
                                              const QString &key) {
    auto *check = new QCheckBox(label);
    check->setObjectName(name);
    box->layout()->addWidget(check);
    m_checks.insert(key, check);
    return check;
}

QSpinBox *ManuscriptSettingsDialog::spinBox(const QString &name, int minimum, int maximum, int step) {
    auto *spin = new QSpinBox;
    spin->setObjectName(name);
    // QSpinBox forces later values into this range, so a stored number outside it is shown as the
    // nearest limit and saved as that limit.
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    return spin;
}

namespace {

// Puts widgets side by side in a holder that becomes their parent. The margins are zero so that
// such rows line up with the single widgets in the same group.
QWidget *lineOf(std::initializer_list<QWidget *> widgets) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return row;
}

} // namespace

void ManuscriptSettingsDialog::buildUi() {
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScrollArea"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *columns = new QHBoxLayout(content);
    columns->setSpacing(10);
    QVBoxLayout *column[3];
    for (auto &c : column) {
        c = new QVBoxLayout;
        c->setSpacing(10);
        // The same stretch for each column shares the window's width evenly between them.
        columns->addLayout(c, 1);
    }
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Column 1
    QGroupBox *info = group(column[0], QStringLiteral("Manuscript Information"));
    m_titleEdit = new QLineEdit;
    m_titleEdit->setObjectName(QStringLiteral("titleEdit"));
    m_titleEdit->setPlaceholderText(QStringLiteral("Manuscript title"));
    info->layout()->addWidget(new QLabel(QStringLiteral("Title")));
    info->layout()->addWidget(m_titleEdit);
    textRow(info, QStringLiteral("Author"), QStringLiteral("authorEdit"), QStringLiteral("author"));
    textRow(info, QStringLiteral("Genre"), QStringLiteral("genreEdit"), QStringLiteral("genre"));
    // Zero is both the minimum and the fallback loaded when there is no target; the arrows move in
    // steps of 1000.
    m_wordCountSpin = spinBox(QStringLiteral("wordCountSpinBox"), 0, 9999999, 1000);
    info->layout()->addWidget(new QLabel(QStringLiteral("Target Word Count")));
    info->layout()->addWidget(m_wordCountSpin);
    areaRow(info, QStringLiteral("Premise"), QStringLiteral("premiseEdit"), QStringLiteral("premise"), 60);
    areaRow(info, QStringLiteral("Author Notes"), QStringLiteral("notesEdit"), QStringLiteral("author_notes"), 60);

    // The doubled ampersand is Qt's escape for a single visible one; a lone ampersand would mark a
    // keyboard shortcut.
    QGroupBox *matter = group(column[0], QStringLiteral("Front && Back Matter"));
    areaRow(matter, QStringLiteral("Dedication"), QStringLiteral("dedicationEdit"), QStringLiteral("dedication"), 60,
            QStringLiteral("For \u2026"));
    areaRow(matter, QStringLiteral("Acknowledgements"), QStringLiteral("acknowledgementsEdit"),
            QStringLiteral("acknowledgements"), 90,
            QStringLiteral("Thanks / credits list for the Acknowledgements chapter \u2026"));
    areaRow(matter, QStringLiteral("About the author"), QStringLiteral("aboutAuthorEdit"),
            QStringLiteral("about_the_author"), 90,
            QStringLiteral("Author bio for the back cover, colophon, or an About the Author chapter \u2026"));
    areaRow(matter, QStringLiteral("Epigraph"), QStringLiteral("epigraphEdit"), QStringLiteral("epigraph"), 60,
            QStringLiteral("Opening quotation for the Epigraph chapter \u2026"));

    QGroupBox *copyright = group(column[0], QStringLiteral("Copyright Information"));
    m_regionCombo = new QComboBox;
    m_regionCombo->setObjectName(QStringLiteral("copyrightRegionCombo"));
    // The visible text is itself the stored value here, so translating or rewording these items
    // would change what is saved and what loadValues recognises.
    m_regionCombo->addItems({QStringLiteral("UK"), QStringLiteral("USA")});
    copyright->layout()->addWidget(new QLabel(QStringLiteral("Copyright Region")));
    copyright->layout()->addWidget(m_regionCombo);
    m_workTypeCombo = new QComboBox;
    m_workTypeCombo->setObjectName(QStringLiteral("copyrightWorkTypeCombo"));
    // Unlike the region, the work type is stored by its item data, so the labels can change
    // without touching saved settings.
    m_workTypeCombo->addItem(QStringLiteral("Fiction"), QStringLiteral("fiction"));
    m_workTypeCombo->addItem(QStringLiteral("Non-Fiction"), QStringLiteral("non_fiction"));
    m_workTypeCombo->addItem(QStringLiteral("Co-Authored"), QStringLiteral("co_authored"));
    copyright->layout()->addWidget(new QLabel(QStringLiteral("Copyright Work Type")));
    copyright->layout()->addWidget(m_workTypeCombo);
    // A year of 0 is the fallback that loadValues shows when none can be read, so 0 has to stay
    // within the range.
    m_copyrightYearSpin = spinBox(QStringLiteral("copyrightYearSpinBox"), 0, 3000);
    copyright->layout()->addWidget(new QLabel(QStringLiteral("Copyright Year")));
    copyright->layout()->addWidget(m_copyrightYearSpin);
    m_firstPublishedSpin = spinBox(QStringLiteral("firstPublishedYearSpinBox"), 0, 3000);
    copyright->layout()->addWidget(new QLabel(QStringLiteral("First Published Year")));
    copyright->layout()->addWidget(m_firstPublishedSpin);
    textRow(copyright, QStringLiteral("Printing Date"), QStringLiteral("printingDateEdit"),
            QStringLiteral("printing_date"));
    textRow(copyright, QStringLiteral("Co-Author Name"), QStringLiteral("coAuthorEdit"),
            QStringLiteral("co_author_name"));

    // Column 2
    QGroupBox *publication = group(column[1], QStringLiteral("Publication Details"));
    textRow(publication, QStringLiteral("ISBN-13"), QStringLiteral("isbnEdit"), QStringLiteral("isbn_13"));
    textRow(publication, QStringLiteral("Publishing Imprint"), QStringLiteral("imprintEdit"),
            QStringLiteral("publishing_imprint"));
    textRow(publication, QStringLiteral("Publishing City"), QStringLiteral("cityEdit"),
            QStringLiteral("publishing_city"));
    textRow(publication, QStringLiteral("Library of Congress Control Number (USA)"), QStringLiteral("lccnEdit"),
            QStringLiteral("lccn"));
    QGroupBox *credits = group(column[1], QStringLiteral("Credits"));
    textRow(credits, QStringLiteral("Cover Designer"), QStringLiteral("coverDesignerEdit"),
            QStringLiteral("cover_designer"));
    textRow(credits, QStringLiteral("Interior Formatter"), QStringLiteral("formatterEdit"),
            QStringLiteral("interior_formatter"));
    textRow(credits, QStringLiteral("Editor"), QStringLiteral("editorEdit"), QStringLiteral("editor_name"));
    QGroupBox *contact = group(column[1], QStringLiteral("Contact Information"));
    textRow(contact, QStringLiteral("Website URL"), QStringLiteral("websiteEdit"), QStringLiteral("website_url"));
    textRow(contact, QStringLiteral("Contact Email"), QStringLiteral("contactEmailEdit"),
            QStringLiteral("contact_email"));

    // Column 3
    QGroupBox *display = group(column[2], QStringLiteral("Content Display Settings"));
    checkRow(display, QStringLiteral("Show chapter titles in derived content"), QStringLiteral("showChapterTitlesCheck"),
             QStringLiteral("show_chapter_titles_in_derived"));
    checkRow(display, QStringLiteral("Show scene titles in derived content"), QStringLiteral("showSceneTitlesCheck"),
             QStringLiteral("show_scene_titles_in_derived"));
    checkRow(display, QStringLiteral("Show section titles in derived content"),
             QStringLiteral("showSectionTitlesCheck"), QStringLiteral("show_section_titles_in_derived"));
    checkRow(display, QStringLiteral("Include special chapters in Contents page"),
             QStringLiteral("includeSpecialInContentsCheck"), QStringLiteral("include_special_in_contents"));
    checkRow(display,
             QStringLiteral("Contents labels use title when available (e.g. \"My Title\")\n    When off, labels use "
                            "node name (e.g. \"Chapter 1\", \"Scene 2\")."),
             QStringLiteral("contentsUseNodeTitleCheck"), QStringLiteral("contents_use_node_title"));
    m_indexColumnsCombo = new QComboBox;
    m_indexColumnsCombo->setObjectName(QStringLiteral("indexColumnsCombo"));
    // The column count is carried as item data and read back with toInt on saving, while loading
    // relies on one column being the first item.
    m_indexColumnsCombo->addItem(QStringLiteral("1 Column"), 1);
    m_indexColumnsCombo->addItem(QStringLiteral("2 Columns"), 2);
    display->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Index Columns")), m_indexColumnsCombo}));
    m_indexPageSizeCombo = new QComboBox;
    m_indexPageSizeCombo->setObjectName(QStringLiteral("indexPageSizeCombo"));
    for (const auto &[label, key] : pageSizes())
        m_indexPageSizeCombo->addItem(label, key);
    m_indexPageSizeCombo->setToolTip(QStringLiteral("Estimator for one-hit-per-page index dedup.  Governs how many "
                                                    "index entries the same keyword can generate on the same "
                                                    "estimated page."));
    display->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Index Page Size")), m_indexPageSizeCombo}));
    // loadValues clamps to the same limits of 50 and 2000; change both places together.
    m_indexCustomWordsSpin = spinBox(QStringLiteral("indexCustomWordsSpin"), 50, 2000, 25);
    m_indexCustomWordsSpin->setToolTip(QStringLiteral("Only used when Index Page Size is set to Custom."));
    display->layout()->addWidget(
        lineOf({new QLabel(QStringLiteral("Custom words per page")), m_indexCustomWordsSpin}));
    // Follows the author's choice as it changes. The starting state is set by loadValues, because
    // selecting the index that is already current emits no signal.
    connect(m_indexPageSizeCombo, &QComboBox::currentIndexChanged, this,
            &ManuscriptSettingsDialog::syncIndexCustomWordsEnabled);
    // The entity order is not held in the key maps; loadEntityOrder fills it and
    // selectedEntityOrder reads it for saving.
    QComboBox *order = createEntityOrderCombo();
    display->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Entity Panel Order")), order}));

    QGroupBox *typewriter = group(column[2], QStringLiteral("Typewriter Scroll"));
    checkRow(typewriter, QStringLiteral("Enable typewriter scroll in the Editor"),
             QStringLiteral("typewriterEditorCheck"), QStringLiteral("typewriter_scroll_editor"));
    checkRow(typewriter, QStringLiteral("Enable typewriter scroll in Focus Mode"),
             QStringLiteral("typewriterFocusCheck"), QStringLiteral("typewriter_scroll_focus"));
    checkRow(typewriter, QStringLiteral("Add top padding \u2014 first line opens at the writing position"),
             QStringLiteral("typewriterTopPaddingCheck"), QStringLiteral("typewriter_scroll_top_padding"));

    QGroupBox *restore = group(column[2], QStringLiteral("Restore Point Overrides"));
    checkRow(restore, QStringLiteral("Enable automated restore points for this manuscript"),
             QStringLiteral("restorePointsEnabledCheck"), QStringLiteral("restore_points_enabled"));
    m_intervalSpin = spinBox(QStringLiteral("restorePointsIntervalSpin"), 1, 240);
    restore->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Automatic interval (minutes)")), m_intervalSpin}));
    checkRow(restore, QStringLiteral("Create a restore point before major changes"),
             QStringLiteral("restoreBeforeMajorChangesCheck"), QStringLiteral("restore_points_before_major_changes"));
    checkRow(restore, QStringLiteral("Ask for confirmation before major changes"),
             QStringLiteral("confirmMajorChangesCheck"), QStringLiteral("confirm_major_changes"));
    checkRow(restore, QStringLiteral("Ask for confirmation before minor changes"),
             QStringLiteral("confirmMinorChangesCheck"), QStringLiteral("confirm_minor_changes"));
    m_maxCountSpin = spinBox(QStringLiteral("restorePointsMaxCountSpin"), 1, 5000);
    // Zero is allowed here, unlike for the maximum count beside it, which starts at 1.
    m_minKeepSpin = spinBox(QStringLiteral("restorePointsMinKeepSpin"), 0, 5000);
    restore->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Max restore points")), m_maxCountSpin,
                                         new QLabel(QStringLiteral("Min always keep")), m_minKeepSpin}));
    m_maxSizeSpin = spinBox(QStringLiteral("restorePointsMaxSizeSpin"), 1, 10240);
    restore->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Max total size (MB)")), m_maxSizeSpin}));

    QGroupBox *formatting = group(column[2], QStringLiteral("Formatting Overrides"));
    // The font, size and colour rows also stay outside the key maps. loadFormatting fills them and
    // changedFormatting reports what is to be written.
    QFontComboBox *font = createFontCombo();
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Font Family:")), font}));
    QSpinBox *size = createFontSizeSpin();
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Font Size:")), size}));
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Text Color:")), createTextColorButton()}));
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Background Color:")), createBgColorButton()}));

    QGroupBox *panels = group(column[2], QStringLiteral("Panels"));
    checkRow(panels, QStringLiteral("Show Smart Collections panel for this manuscript"),
             QStringLiteral("collectionsVisibleCheck"), QStringLiteral("smart_collections_panel_visible"));
    QGroupBox *writing = group(column[2], QStringLiteral("Writing Behaviour"));
    checkRow(writing,
             QStringLiteral("Automatically set status to Draft when content is added, To Do when content is removed"),
             QStringLiteral("autoStatusCheck"), QStringLiteral("auto_status_enabled"));

    QGroupBox *caps = group(column[2], QStringLiteral("Image Limits \u2014 Manuscript Overrides"));
    auto *capsText = new QLabel(QStringLiteral("These caps are read from the global preferences unless you override "
                                               "them for this manuscript here. Raising any value above twice the "
                                               "application default requires a one-time acknowledgement."));
    capsText->setWordWrap(true);
    caps->layout()->addWidget(capsText);
    // Builds one override row and hands the two widgets back through references to the member
    // pointers, so the load and save helpers can take them as a pair. The tick means that the
    // manuscript has its own value; without it the number is only shown.
    auto capRow = [&](const QString &label, const QString &checkName, const QString &spinName, int maximum,
                      QCheckBox *&check, QSpinBox *&spin) {
        check = new QCheckBox(label);
        check->setObjectName(checkName);
        spin = spinBox(spinName, 1, maximum);
        // A new check box is unticked and emits toggled only on a change, so the matching disabled
        // state has to be set by hand before the connection takes over.
        spin->setEnabled(false);
        connect(check, &QCheckBox::toggled, spin, &QSpinBox::setEnabled);
        caps->layout()->addWidget(lineOf({check, spin}));
    };
    capRow(QStringLiteral("Override hard cap (MB):"), QStringLiteral("imageCapHardOverrideCheck"),
           QStringLiteral("imageCapHardSpin"), 10000, m_capHardCheck, m_capHardSpin);
    capRow(QStringLiteral("Override warn at single image size (MB):"), QStringLiteral("imageCapWarnImageOverrideCheck"),
           QStringLiteral("imageCapWarnImageSpin"), 10000, m_capWarnImageCheck, m_capWarnImageSpin);
    // The total allows up to 100000 MB, ten times the limit of the two caps above.
    capRow(QStringLiteral("Override warn at total file size (MB):"), QStringLiteral("imageCapWarnTotalOverrideCheck"),
           QStringLiteral("imageCapWarnTotalSpin"), 100000, m_capWarnTotalCheck, m_capWarnTotalSpin);

    // The trailing stretch takes up the spare height, so the groups of a shorter column stay at
    // the top instead of spreading out.
    for (auto &c : column)
        c->addStretch(1);
    // Scrolling the long form must not turn a list or number box it passes over.
    WheelGuard::install(content);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_resetButton = new QPushButton(QStringLiteral("Reset to Global Defaults"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    // Buttons in a QDialog are auto-default unless told otherwise and would take over the default
    // role from Save when focused.
    m_resetButton->setAutoDefault(false);
    m_saveButton = new QPushButton(QStringLiteral("Save"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    m_saveButton->setShortcut(QKeySequence::Save);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    // Gives the button the platform's standard cancel key, so the key and a click take the same
    // path to reject.
    m_cancelButton->setShortcut(QKeySequence::Cancel);
    buttons->addWidget(m_resetButton);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    outer->addLayout(buttons);
    connect(m_resetButton, &QPushButton::clicked, this, &ManuscriptSettingsDialog::onReset);
    connect(m_saveButton, &QPushButton::clicked, this, &ManuscriptSettingsDialog::onSave);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Writing the title needs both the service and an id to write it for.
    const bool titleWritable = m_manuscripts && m_manuscriptId;
    m_titleEdit->setReadOnly(!titleWritable);
    // textEdited fires for typing but not for setText, so filling the field in loadValues does not
    // count as a change by the author.
    if (titleWritable)
        connect(m_titleEdit, &QLineEdit::textEdited, this, [this] { m_titleChanged = true; });
}

void ManuscriptSettingsDialog::syncIndexCustomWordsEnabled() {
    // Tests the stored key rather than the label. The number is only disabled, not cleared, and
    // onSave writes it whichever page size is chosen.
    m_indexCustomWordsSpin->setEnabled(m_indexPageSizeCombo->currentData().toString() == QLatin1String("Custom"));
}

QString ManuscriptSettingsDialog::titleValue() const { return m_titleEdit->text().trimmed(); }

// Fills the form from stored values, with a fallback for whatever is missing or not recognised. A
// failure to read the title or the formatting is caught on its own, so the rows after it are still
// loaded.
void ManuscriptSettingsDialog::loadValues() {
    if (m_manuscripts && m_manuscriptId) {
        QString title;
        try {
            title = m_manuscripts->storedTitle(*m_manuscriptId).value_or(QString());
        } catch (const std::exception &error) {
            logError(QStringLiteral("Reading the manuscript's title; shown empty and written only when edited"), error);
            title.clear(); // shown empty; written only when the author edits it
        }
        m_titleEdit->setText(title);
        // Loading starts a clean state: from here only an edit by the author makes onSave write
        // the title.
        m_titleChanged = false;
    }
    for (auto it = m_textFields.cbegin(); it != m_textFields.cend(); ++it)
        it.value()->setText(readText(it.key()));
    for (auto it = m_textAreas.cbegin(); it != m_textAreas.cend(); ++it)
        it.value()->setPlainText(readText(it.key()));
    m_wordCountSpin->setValue(readWhole(QStringLiteral("target_word_count"), 0));
    // Anything other than "USA", including an empty setting, selects UK.
    m_regionCombo->setCurrentIndex(readText(QStringLiteral("copyright_region")) == QLatin1String("USA") ? 1 : 0);
    // findData gives -1 for a key that is not in the list, and the first item is then selected
    // instead of leaving the combo blank. The page size below is handled in the same way.
    const int workType = m_workTypeCombo->findData(readText(QStringLiteral("copyright_work_type")));
    m_workTypeCombo->setCurrentIndex(workType < 0 ? 0 : workType);
    m_copyrightYearSpin->setValue(readWhole(QStringLiteral("copyright_year"), 0));
    m_firstPublishedSpin->setValue(readWhole(QStringLiteral("first_published_year"), 0));
    const int pageSize = m_indexPageSizeCombo->findData(readText(QStringLiteral("index_page_size")));
    m_indexPageSizeCombo->setCurrentIndex(pageSize < 0 ? 0 : pageSize);
    // With no stored value 300 is shown; a stored 10 becomes 50 and a stored 5000 becomes 2000.
    m_indexCustomWordsSpin->setValue(std::clamp(readWhole(QStringLiteral("index_custom_words_per_page"), 300), 50, 2000));
    // Needed even with the signal connected: if the page size was already at the loaded index,
    // nothing was emitted and the number box would keep its old state.
    syncIndexCustomWordsEnabled();
    // These two flags are loaded here because loadDisplayRows skips them. That keeps a reset,
    // which does not clear their overrides, from discarding ticks that are not saved yet.
    for (const QString &key : {QStringLiteral("smart_collections_panel_visible"), QStringLiteral("auto_status_enabled")})
        m_checks.value(key)->setChecked(readFlag(key));
    loadDisplayRows();
    try {
        loadFormatting();
    } catch (const std::exception &error) {
        // The formatting rows keep their fallbacks; the image caps still load.
        showWindowStatusError(this, QStringLiteral("The formatting settings could not be read"), error);
    }
    // The last argument is the number of megabytes shown when no value can be read: 25 for the
    // hard cap, 10 for one image and 250 for the total.
    loadImageCapRow(m_capHardCheck, m_capHardSpin, CAP_KEY_HARD, 25);
    loadImageCapRow(m_capWarnImageCheck, m_capWarnImageSpin, CAP_KEY_WARN_IMAGE, 10);
    loadImageCapRow(m_capWarnTotalCheck, m_capWarnTotalSpin, CAP_KEY_WARN_TOTAL, 250);
}

// Shared by the first load and by onReset, so it covers only rows whose shown value may change
// once overrides are cleared. It replaces unsaved edits in those rows with what the settings now
// give.
void ManuscriptSettingsDialog::loadDisplayRows() {
    for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it)
        if (it.key() != QLatin1String("smart_collections_panel_visible") &&
            it.key() != QLatin1String("auto_status_enabled"))
            it.value()->setChecked(readFlag(it.key()));
    // Only a stored 1 selects the first item; any other number shows two columns.
    m_indexColumnsCombo->setCurrentIndex(readWhole(QStringLiteral("index_column_count"), 2) == 1 ? 0 : 1);
    loadEntityOrder();
    m_intervalSpin->setValue(readWhole(QStringLiteral("restore_points_interval_minutes"), 10));
    m_maxCountSpin->setValue(readWhole(QStringLiteral("restore_points_max_count"), 200));
    m_minKeepSpin->setValue(readWhole(QStringLiteral("restore_points_min_keep_count"), 20));
    m_maxSizeSpin->setValue(readWhole(QStringLiteral("restore_points_max_total_size_mb"), 512));
}

// Shows whether the manuscript has its own cap and, in either case, the value read for the key, so
// an unticked row still tells the author a number. If the override cannot be looked up, the row
// counts as not overridden.
void ManuscriptSettingsDialog::loadImageCapRow(QCheckBox *check, QSpinBox *spin, const QString &key, int fallback) {
    bool own = false;
    try {
        own = m_settings.hasManuscriptOverride(key);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading whether the manuscript has its own value for a setting"), error);
        own = false;
    }
    check->setChecked(own);
    // Set directly because setChecked emits toggled only when the tick really changes; a row that
    // stays unticked would not update its number box.
    spin->setEnabled(own);
    spin->setValue(readWhole(key, fallback));
}

// A ticked row stores its number and an unticked one removes the override. The two fail
// differently: an error while storing goes up to onSave and stops it, while an error while
// clearing is reported in the status line and saving continues.
void ManuscriptSettingsDialog::saveImageCapRow(QCheckBox *check, QSpinBox *spin, const QString &key) {
    if (check->isChecked()) {
        m_settings.setManuscript(key, digits(spin->value()));
        return;
    }
    try {
        m_settings.clearManuscriptOverride(key);
    } catch (const std::exception &error) {
        // The override stays; the save goes on.
        showWindowStatusError(this, QStringLiteral("The image limit could not be reset to the default"), error);
    }
}

// Saves in two stages: the image caps are put to the author first, and only then are settings
// written one after another. Apart from the title, the formatting rows and the image caps, each
// row is written whether or not it was changed. Any exception that leaves the write stage is shown
// in a message and keeps the dialog open with the author's input still in it.
void ManuscriptSettingsDialog::onSave() {
    // Only ticked caps are put forward, since an unticked one removes an override and proposes no
    // value.
    QList<std::pair<QString, qint64>> proposals;
    if (m_capHardCheck->isChecked())
        proposals.append({CAP_KEY_HARD, m_capHardSpin->value()});
    if (m_capWarnImageCheck->isChecked())
        proposals.append({CAP_KEY_WARN_IMAGE, m_capWarnImageSpin->value()});
    if (m_capWarnTotalCheck->isChecked())
        proposals.append({CAP_KEY_WARN_TOTAL, m_capWarnTotalSpin->value()});
    // This stands before the first write, so a refusal leaves every setting as it was and the
    // dialog open.
    if (!confirmImageCapAcknowledgement(proposals))
        return;

    try {
        // The edit flag matters when the stored title could not be read: the field is then empty,
        // and writing it unasked would replace the real title.
        if (m_titleChanged && m_manuscripts && m_manuscriptId)
            m_manuscripts->setManuscriptTitle(*m_manuscriptId, m_titleEdit->text().trimmed());
        // Finds the widget by its setting key, first among the line edits and then among the text
        // areas. The key must have been filed by textRow or areaRow, because the text area is used
        // without a null test.
        auto text = [this](const char *key) {
            const QString name = QString::fromLatin1(key);
            if (QLineEdit *field = m_textFields.value(name))
                m_settings.setManuscript(name, toStd(field->text()));
            else
                m_settings.setManuscript(name, toStd(m_textAreas.value(name)->toPlainText()));
        };
        // The key must have been filed by checkRow; the looked-up check box is used without a null
        // test.
        auto flag = [this](const char *key) {
            const QString name = QString::fromLatin1(key);
            m_settings.setManuscript(name, flagText(m_checks.value(name)->isChecked()));
        };
        text("author");
        text("genre");
        m_settings.setManuscript(QStringLiteral("target_word_count"), digits(m_wordCountSpin->value()));
        for (const char *key : {"premise", "author_notes", "dedication", "acknowledgements", "about_the_author",
                                "epigraph"})
            text(key);
        // Stores the item's visible text, which is what loadValues compares with "USA"; the work
        // type below stores its item data instead.
        m_settings.setManuscript(QStringLiteral("copyright_region"), toStd(m_regionCombo->currentText()));
        m_settings.setManuscript(QStringLiteral("copyright_work_type"),
                                 toStd(m_workTypeCombo->currentData().toString()));
        m_settings.setManuscript(QStringLiteral("copyright_year"), digits(m_copyrightYearSpin->value()));
        m_settings.setManuscript(QStringLiteral("first_published_year"), digits(m_firstPublishedSpin->value()));
        for (const char *key : {"printing_date", "co_author_name", "isbn_13", "publishing_imprint", "publishing_city",
                                "cover_designer", "interior_formatter", "editor_name", "website_url", "contact_email",
                                "lccn"})
            text(key);
        for (const char *key : {"show_chapter_titles_in_derived", "show_scene_titles_in_derived",
                                "show_section_titles_in_derived", "include_special_in_contents",
                                "contents_use_node_title", "restore_points_enabled"})
            flag(key);
        m_settings.setManuscript(QStringLiteral("restore_points_interval_minutes"), digits(m_intervalSpin->value()));
        for (const char *key : {"restore_points_before_major_changes", "confirm_major_changes", "confirm_minor_changes"})
            flag(key);
        m_settings.setManuscript(QStringLiteral("restore_points_max_count"), digits(m_maxCountSpin->value()));
        m_settings.setManuscript(QStringLiteral("restore_points_min_keep_count"), digits(m_minKeepSpin->value()));
        m_settings.setManuscript(QStringLiteral("restore_points_max_total_size_mb"), digits(m_maxSizeSpin->value()));
        // The item data is 1 or 2 and is stored as the text "1" or "2", not as the combo's index 0
        // or 1.
        m_settings.setManuscript(QStringLiteral("index_column_count"),
                                 digits(m_indexColumnsCombo->currentData().toInt()));
        const QString pageKey = m_indexPageSizeCombo->currentData().toString();
        // currentData is empty when the combo has no current item; A4 is then stored so that the
        // setting always names a page size.
        m_settings.setManuscript(QStringLiteral("index_page_size"),
                                 toStd(pageKey.isEmpty() ? QStringLiteral("A4") : pageKey));
        // Stored as a JSON number, unlike the other counts, which go through digits and become
        // text.
        m_settings.setManuscript(QStringLiteral("index_custom_words_per_page"), m_indexCustomWordsSpin->value());
        // Starting from an explicit array makes an empty selection an empty list; a
        // default-constructed value would be stored as null.
        OrderedJson order = OrderedJson::array();
        for (const QString &kind : selectedEntityOrder())
            order.push_back(toStd(kind));
        m_settings.setManuscript(QStringLiteral("entity_panel_order"), order);
        for (const char *key : {"typewriter_scroll_editor", "typewriter_scroll_focus", "typewriter_scroll_top_padding"})
            flag(key);
        // Passed as a JSON boolean and therefore kept out of the flag helper, which would write
        // "True" or "False" as text.
        m_settings.setManuscript(QStringLiteral("smart_collections_panel_visible"),
                                 m_checks.value(QStringLiteral("smart_collections_panel_visible"))->isChecked());
        flag("auto_status_enabled");
        // Only formatting rows that differ from their loaded baselines are returned, so untouched
        // ones do not become overrides. The lambda decides how a font size is stored: 12 becomes
        // the text "12".
        for (const auto &[key, value] : changedFormatting([](int size) { return digits(size); }))
            m_settings.setManuscript(key, value);
        saveImageCapRow(m_capHardCheck, m_capHardSpin, CAP_KEY_HARD);
        saveImageCapRow(m_capWarnImageCheck, m_capWarnImageSpin, CAP_KEY_WARN_IMAGE);
        saveImageCapRow(m_capWarnTotalCheck, m_capWarnTotalSpin, CAP_KEY_WARN_TOTAL);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Error"), QStringLiteral("Failed to save settings:\n") + errorText(error));
        // Returning before accept leaves the form open, so the author can correct the cause and
        // save again.
        return;
    }
    // Reached only when no exception came out of the writes, so an accepted dialog means that the
    // save ran to its end.
    accept();
}

// Clears the overrides as soon as the author agrees, not at the next Save, so Cancel afterwards
// does not bring them back. No is the preselected answer, so a stray Enter changes nothing.
void ManuscriptSettingsDialog::onReset() {
    const auto answer = m_prompts.question(
        this, QStringLiteral("Reset Display Settings"),
        QStringLiteral("Clear per-manuscript display setting overrides and revert to global defaults?\n\nManuscript "
                       "information (author, genre, etc.) will not be affected."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        // Goes by the fixed key list rather than by the form's maps, because those also hold
        // manuscript information that the question promises to leave alone.
        for (const QString &key : displayOverrideKeys())
            m_settings.clearManuscriptOverride(key);
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Error"), QStringLiteral("Failed to reset settings:\n") + errorText(error));
        return;
    }
    // The formatting rows keep what they show and their baselines, so a later
    // Save writes them only when the author changed them.
    loadDisplayRows();
    m_prompts.information(this, QStringLiteral("Reset"), QStringLiteral("Display settings reset to global defaults."));
}

// Takes Return and Enter away from QDialog, which would otherwise click the default button and
// save the form in the middle of an entry. Other keys go on to the base class.
void ManuscriptSettingsDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // This is the child of the dialog that holds the keyboard focus; it may be null, and the
        // casts below then fail without harm.
        QWidget *focused = focusWidget();
        // Fields finish their edit and text areas take a line break; neither saves.
        if (qobject_cast<QLineEdit *>(focused) || qobject_cast<QPlainTextEdit *>(focused) ||
            qobject_cast<QAbstractSpinBox *>(focused)) {
            // Accepting the event marks it as handled, so it does not travel on to a parent
            // widget.
            event->accept();
            return;
        }
        // A focused push button is pressed; on a check box, a list or any
        // other control the key does nothing, so only Save ever saves.
        if (auto *button = qobject_cast<QPushButton *>(focused); button && button->isEnabled())
            button->click();
        // Reached for buttons and for all other controls alike, so a key that did nothing is still
        // used up here and cannot trigger Save through the base class.
        event->accept();
        return;
    }
    SettingsWindow::keyPressEvent(event);
}

} // namespace larkspan

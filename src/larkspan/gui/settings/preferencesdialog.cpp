/*
 * Builds the Preferences window in code and moves values between its widgets and the global
 * settings. buildUi() creates the rows and registers most check boxes and number boxes in maps
 * under their settings key; loadValues() then fills them from the store, both at opening and after
 * a reset. Nothing typed here reaches the store until onSave(), which first asks its confirmations
 * and then writes each key by name. A changed theme is settled last, because it may lead to a
 * relaunch once the dialog has closed.
 */
#include "gui/settings/preferencesdialog.h"

#include "gui/common/themeservice.h"
#include "gui/common/userprompts.h"
#include "gui/common/wheelguard.h"
#include "gui/settings/grammarserversetup.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Wraps the widgets in a borderless row that can go into a group's layout as one widget. With
// stretch set, spare width goes to an empty space at the end, so the widgets stay together on the
// left. The row has no parent until the caller adds it to a layout.
QWidget *lineOf(std::initializer_list<QWidget *> widgets, bool stretch = false) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    if (stretch)
        layout->addStretch(1);
    return row;
}

} // namespace

// The text contains HTML tags, so it has to be shown with note()'s rich flag set; as plain text
// the tags would be visible.
QString PreferencesDialog::privacyText() {
    return QStringLiteral(
        "Larkspan does <b>not</b> transmit your manuscript content under any circumstance \u2014 prose, entity names, "
        "citations, annotations, exports \u2014 none of it is sent.<br><br>If you choose to enable <b>anonymous usage "
        "information</b>, Larkspan collects a small batch of feature-usage events (such as <i>app_started</i> or "
        "<i>export_format=docx</i>) while you work and sends it once, when you quit Larkspan, so we can see which "
        "features are useful. Each install is identified by a random identifier that is not linked to you. Off by "
        "default.");
}

PreferencesDialog::PreferencesDialog(SettingsService &settings, ImageService &images, UserPrompts &prompts,
                                     Relaunch relaunch, QWidget *parent)
    : SettingsWindow(settings, images, prompts, parent), m_relaunch(std::move(relaunch)) {
    setObjectName(QStringLiteral("preferencesDialog"));
    setWindowTitle(QStringLiteral("Preferences"));
    setMinimumSize(600, 500);
    resize(700, 560);
    // The order matters: loadValues() walks the maps and uses the combo boxes and line edits that
    // buildUi() creates.
    buildUi();
    loadValues();
}

// Appends an empty titled box at the end of m_body, so groups appear in the order of the calls.
// m_body must be set first. The title doubles as the object name, which means that rewording a
// title also renames the object.
QGroupBox *PreferencesDialog::group(const QString &title) {
    auto *box = new QGroupBox(title);
    box->setObjectName(title);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(4);
    m_body->addWidget(box);
    return box;
}

// The settings key is both the object name and the map key. Registering the box here is enough for
// loadValues() to fill it, but not for saving: onSave() lists its keys by hand, so a new row also
// needs an entry there.
QCheckBox *PreferencesDialog::checkRow(QGroupBox *box, const QString &label, const QString &key) {
    auto *check = new QCheckBox(label);
    check->setObjectName(key);
    // Relies on the box coming from group(), which gives it a layout; a plain QGroupBox would
    // return null here.
    box->layout()->addWidget(check);
    m_checks.insert(key, check);
    return check;
}

// shownWhenEmpty is not applied here but kept for loadValues(), which passes it on as the fallback
// when it reads the key. As with checkRow(), onSave() must name the key as well for the value to
// be stored.
QSpinBox *PreferencesDialog::spinRow(QGroupBox *box, const QString &label, const QString &key, int minimum,
                                     int maximum, int shownWhenEmpty) {
    auto *spin = new QSpinBox;
    spin->setObjectName(key);
    // The range also limits loaded values. With 1 to 240, a stored 500 would show as 240, and the
    // next save would write 240.
    spin->setRange(minimum, maximum);
    m_spins.insert(key, spin);
    m_spinFallbacks.insert(key, shownWhenEmpty);
    box->layout()->addWidget(lineOf({new QLabel(label), spin}, true));
    return spin;
}

QLabel *PreferencesDialog::note(QGroupBox *box, const QString &text, bool rich) {
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    // Plain is set outright rather than left to Qt's detection, so that text which happens to look
    // like markup is shown as it stands.
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    box->layout()->addWidget(label);
    return label;
}

void PreferencesDialog::buildUi() {
    auto *outer = new QVBoxLayout(this);
    // The groups go inside the scroll area, while the button row is added to the outer layout
    // further down, so Save and Cancel stay in view however far the page is scrolled.
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("settingsScrollArea"));
    m_scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    // This has to exist before the first call of group(), which adds to it.
    m_body = new QVBoxLayout(content);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);

    QGroupBox *display = group(QStringLiteral("Content Display Defaults"));
    checkRow(display, QStringLiteral("Show chapter titles in derived content"),
             QStringLiteral("show_chapter_titles_in_derived"));
    checkRow(display, QStringLiteral("Show scene titles in derived content"),
             QStringLiteral("show_scene_titles_in_derived"));
    checkRow(display, QStringLiteral("Show section titles in derived content"),
             QStringLiteral("show_section_titles_in_derived"));
    checkRow(display, QStringLiteral("Include special chapters in Contents page"),
             QStringLiteral("include_special_in_contents"));
    checkRow(display, QStringLiteral("Contents labels use title when available (otherwise use node name)."),
             QStringLiteral("contents_use_node_title"));
    m_indexColumnsCombo = new QComboBox;
    m_indexColumnsCombo->setObjectName(QStringLiteral("index_column_count"));
    // The item data, not the label, is what onSave() stores, so the wording can change without
    // touching saved settings.
    m_indexColumnsCombo->addItem(QStringLiteral("1 Column"), 1);
    m_indexColumnsCombo->addItem(QStringLiteral("2 Columns"), 2);
    display->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Index Columns:")), m_indexColumnsCombo}, true));
    display->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Entity Panel Order:")), createEntityOrderCombo()}));

    QGroupBox *restore = group(QStringLiteral("Restore Point Defaults"));
    checkRow(restore, QStringLiteral("Enable automated restore points"), QStringLiteral("restore_points_enabled"));
    spinRow(restore, QStringLiteral("Automatic interval (minutes):"), QStringLiteral("restore_points_interval_minutes"),
            1, 240, 10);
    checkRow(restore, QStringLiteral("Create a restore point before major changes"),
             QStringLiteral("restore_points_before_major_changes"));
    checkRow(restore, QStringLiteral("Ask for confirmation before major changes"),
             QStringLiteral("confirm_major_changes"));
    checkRow(restore, QStringLiteral("Ask for confirmation before minor changes"),
             QStringLiteral("confirm_minor_changes"));
    // These two share one row, which spinRow() cannot do, so they are built by hand. They must
    // then be entered in both maps as spinRow() would, or loadValues() would pass them over and
    // onSave() would find no widget under their keys.
    auto *maxCount = new QSpinBox;
    maxCount->setObjectName(QStringLiteral("restore_points_max_count"));
    maxCount->setRange(1, 5000);
    auto *minKeep = new QSpinBox;
    minKeep->setObjectName(QStringLiteral("restore_points_min_keep_count"));
    // Unlike the maximum, which is at least 1, this may be 0.
    minKeep->setRange(0, 5000);
    m_spins.insert(maxCount->objectName(), maxCount);
    m_spinFallbacks.insert(maxCount->objectName(), 200);
    m_spins.insert(minKeep->objectName(), minKeep);
    m_spinFallbacks.insert(minKeep->objectName(), 20);
    restore->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Max restore points:")), maxCount,
                                         new QLabel(QStringLiteral("Min always keep:")), minKeep},
                                        true));
    spinRow(restore, QStringLiteral("Max total size (MB):"), QStringLiteral("restore_points_max_total_size_mb"), 1,
            10240, 512);

    QGroupBox *formatting = group(QStringLiteral("Formatting Defaults"));
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Font Family:")), createFontCombo()}));
    QSpinBox *size = createFontSizeSpin();
    // A starting size only; loadValues() calls loadFormatting() after the widgets have been built.
    size->setValue(11);
    formatting->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Font Size:")), size}, true));
    formatting->layout()->addWidget(
        lineOf({new QLabel(QStringLiteral("Text Color:")), createTextColorButton()}, true));
    formatting->layout()->addWidget(
        lineOf({new QLabel(QStringLiteral("Background Color:")), createBgColorButton()}, true));
    // A fixed label with no setting behind it, so loading and saving have nothing to do for it.
    formatting->layout()->addWidget(
        lineOf({new QLabel(QStringLiteral("Paragraph Style:")), new QLabel(QStringLiteral("Normal"))}, true));

    QGroupBox *typewriter = group(QStringLiteral("Typewriter Scroll"));
    checkRow(typewriter, QStringLiteral("Enable typewriter scroll in the Editor"),
             QStringLiteral("typewriter_scroll_editor"));
    checkRow(typewriter, QStringLiteral("Enable typewriter scroll in Focus Mode"),
             QStringLiteral("typewriter_scroll_focus"));
    checkRow(typewriter, QStringLiteral("Add top padding \u2014 first line opens at the writing position"),
             QStringLiteral("typewriter_scroll_top_padding"));

    QGroupBox *panels = group(QStringLiteral("Panels"));
    checkRow(panels, QStringLiteral("Show Smart Collections panel by default"),
             QStringLiteral("smart_collections_panel_visible"));
    QGroupBox *writing = group(QStringLiteral("Writing Behaviour"));
    checkRow(writing,
             QStringLiteral("Automatically set status to Draft when content is added, To Do when content is removed"),
             QStringLiteral("auto_status_enabled"));

    QGroupBox *grammar = group(QStringLiteral("Grammar \u2014 LanguageTool Integration (optional)"));
    note(grammar, QStringLiteral("Grammar checking uses LanguageTool. Click 'Set up LanguageTool' to download and "
                                 "configure it locally \u2014 Larkspan will start it for you and shut it down when you "
                                 "exit. Alternatively, point at an already-running LanguageTool server. See Help "
                                 "\u2192 Writing Tools \u2192 External LanguageTool Integration."));
    // The two line edits are in no map, so loadValues() and onSave() each deal with them by name.
    m_serverUrlEdit = new QLineEdit;
    m_serverUrlEdit->setObjectName(QStringLiteral("grammar_languagetool_server_url"));
    m_serverUrlEdit->setPlaceholderText(QStringLiteral("e.g. http://127.0.0.1:8081 (blank = none)"));
    auto *check = new QPushButton(QStringLiteral("Check setup"));
    check->setObjectName(QStringLiteral("grammarCheckSetupButton"));
    grammar->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Server URL:")), m_serverUrlEdit, check}));
    m_installPathEdit = new QLineEdit;
    m_installPathEdit->setObjectName(QStringLiteral("grammar_languagetool_path"));
    m_installPathEdit->setPlaceholderText(QStringLiteral("Folder containing a LanguageTool install (blank = none)"));
    auto *browse = new QPushButton(QStringLiteral("Browse\u2026"));
    browse->setObjectName(QStringLiteral("grammarBrowseButton"));
    grammar->layout()->addWidget(lineOf({new QLabel(QStringLiteral("Local install path:")), m_installPathEdit, browse}));
    auto *setup = new QPushButton(QStringLiteral("Set up LanguageTool\u2026"));
    setup->setObjectName(QStringLiteral("grammarSetupButton"));
    grammar->layout()->addWidget(lineOf({setup}, true));
    // Keeps these buttons from becoming the dialog's default button when they gain focus, which
    // push buttons in a QDialog otherwise do.
    for (QPushButton *button : {check, browse, setup})
        button->setAutoDefault(false);
    // Works directly on the two line edits, so both must have been created by this point. It also
    // gets this dialog as its last argument.
    m_grammarSetup = new GrammarServerSetup(*m_serverUrlEdit, *m_installPathEdit, m_settings, m_prompts, *this);
    connect(browse, &QPushButton::clicked, m_grammarSetup, &GrammarServerSetup::onGrammarBrowsePath);
    connect(check, &QPushButton::clicked, m_grammarSetup, &GrammarServerSetup::onGrammarTestConnection);
    // The signal's value goes straight to setDisabled, so busy means disabled and done means
    // enabled again. Check and setup are tied to it, while Browse stays usable throughout.
    connect(m_grammarSetup, &GrammarServerSetup::busyChanged, check, &QWidget::setDisabled);
    connect(m_grammarSetup, &GrammarServerSetup::busyChanged, setup, &QWidget::setDisabled);
    connect(setup, &QPushButton::clicked, m_grammarSetup, &GrammarServerSetup::onGrammarSetup);

    // "&&" shows the ampersand itself instead of marking a mnemonic.
    m_privacyGroup = group(QStringLiteral("Privacy && Usage Information"));
    // Replaces the object name that group() took from the title, which would contain the doubled
    // ampersand.
    m_privacyGroup->setObjectName(QStringLiteral("privacyGroup"));
    note(m_privacyGroup, privacyText(), true)->setObjectName(QStringLiteral("privacyText"));
    checkRow(m_privacyGroup, QStringLiteral("Send anonymous usage information to help improve Larkspan"),
             QStringLiteral("telemetry_enabled"));
    // Kept in a variable only to hang the tooltip on it; loading and saving go through the map as
    // for the other rows.
    QCheckBox *messages = checkRow(m_privacyGroup, QStringLiteral("Check for messages from the Larkspan team"),
                                   QStringLiteral("check_for_messages"));
    messages->setToolTip(QStringLiteral(
        "Short notices about new features and changes, shown under Help \u2192 Messages.\n\nThe request carries only "
        "which version of Larkspan is running \u2014 no identifier and nothing from your manuscripts \u2014 and the "
        "record of what you have read stays on this computer.\n\nTurned off, Larkspan never contacts the message "
        "service."));

    QGroupBox *caps = group(QStringLiteral("Image Limits"));
    note(caps, QStringLiteral("Caps on individual image size and total manuscript file size. Normal use will not "
                              "trigger these caps. Raising any value above twice its default will require a one-time "
                              "acknowledgement."));
    // The three cap keys are used again in onSave(), which passes their values to
    // confirmImageCapAcknowledgement() before it writes anything.
    spinRow(caps, QStringLiteral("Hard cap per image (MB):"), CAP_KEY_HARD, 1, 10000, 25)
        ->setToolTip(QStringLiteral("Images larger than this are rejected on import."));
    spinRow(caps, QStringLiteral("Warn at single image size (MB):"), CAP_KEY_WARN_IMAGE, 1, 10000, 10)
        ->setToolTip(QStringLiteral("Single images larger than this prompt a confirmation before importing."));
    spinRow(caps, QStringLiteral("Warn at total file size (MB):"), CAP_KEY_WARN_TOTAL, 1, 100000, 250)
        ->setToolTip(QStringLiteral("Manuscript files larger than this prompt a confirmation before the next image is "
                                    "added."));

    QGroupBox *profiling = group(QStringLiteral("Performance Profiling (Diagnostics)"));
    note(profiling,
         QStringLiteral("When enabled, Larkspan times key operations (node load, highlighting, export, report "
                        "generation, citation scan) and appends them to a local diagnostics log kept on your "
                        "computer.  View them via Tools \u2192 Performance Diagnostics.  Timing information is only "
                        "sent to us if <b>Send anonymous usage information</b> above is also ticked.  Off by default."),
         true);
    checkRow(profiling, QStringLiteral("Enable local performance profiling"), QStringLiteral("profiling_enabled"));
    spinRow(profiling, QStringLiteral("Maximum profiling log size (MB):"), QStringLiteral("profiling_max_log_mb"), 1,
            1000, 10)
        ->setValue(10);

    QGroupBox *launch = group(QStringLiteral("Application Launch"));
    note(launch, QStringLiteral("Larkspan permits only one instance per user profile to prevent the shared "
                                "configuration file from being corrupted by simultaneous writes. By default, launching "
                                "a second Larkspan opens a dialog that lets you focus the existing instance, take over "
                                "(close the other and start fresh), or cancel."));
    checkRow(launch, QStringLiteral("Always take over the existing instance on launch (skip the dialog)"),
             QStringLiteral("single_instance_force_quit_on_launch"));

    QGroupBox *theme = group(QStringLiteral("Theme"));
    note(theme, QStringLiteral("Choose how Larkspan looks on your screen.  The high-contrast theme is designed for "
                               "easier reading.  Saving a different theme will offer to restart Larkspan so the "
                               "change takes effect everywhere."));
    m_themeCombo = new QComboBox;
    m_themeCombo->setObjectName(QStringLiteral("active_theme"));
    // The data strings are the theme names as stored. loadValues() looks them up with findData()
    // and onSave() writes them back, so a changed string would no longer match settings already
    // saved.
    m_themeCombo->addItem(QStringLiteral("Light (default)"), QStringLiteral("light"));
    m_themeCombo->addItem(QStringLiteral("Dark"), QStringLiteral("dark"));
    m_themeCombo->addItem(QStringLiteral("High contrast (accessibility)"), QStringLiteral("high_contrast"));
    auto *themeRow = new QWidget;
    auto *themeLayout = new QHBoxLayout(themeRow);
    themeLayout->setContentsMargins(0, 0, 0, 0);
    themeLayout->addWidget(new QLabel(QStringLiteral("Theme:")));
    // The stretch factor lets the combo box take all the width the label leaves. lineOf() gives
    // its widgets no such factor, hence the row built by hand.
    themeLayout->addWidget(m_themeCombo, 1);
    theme->layout()->addWidget(themeRow);

    // Takes up spare height below the last group, so the groups stay packed at the top in a tall
    // window. A group added after this line would end up beneath the gap.
    m_body->addStretch(1);
    WheelGuard::install(content);

    auto *buttons = new QHBoxLayout;
    m_resetButton = new QPushButton(QStringLiteral("Reset to Application Defaults\u2026"));
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    m_resetButton->setToolTip(QStringLiteral("Removes all global overrides, reverting every setting to its\nbuilt-in "
                                             "application default.  Per-manuscript overrides are not affected."));
    m_saveButton = new QPushButton(QStringLiteral("Save"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // No default button: Return saves only from the Save button itself.
    for (QPushButton *button : {m_resetButton, m_saveButton, m_cancelButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    buttons->addWidget(m_resetButton);
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    outer->addLayout(buttons);
    connect(m_resetButton, &QPushButton::clicked, this, &PreferencesDialog::onResetAll);
    connect(m_saveButton, &QPushButton::clicked, this, &PreferencesDialog::onSave);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Overwrites whatever the widgets show with the stored values, so unsaved edits are lost when it
// runs. It is called at construction and after a reset.
void PreferencesDialog::loadValues() {
    // The map key is the settings key, so a row made with checkRow() is read here without further
    // code.
    for (auto it = m_checks.cbegin(); it != m_checks.cend(); ++it)
        it.value()->setChecked(readFlag(it.key()));
    for (auto it = m_spins.cbegin(); it != m_spins.cend(); ++it)
        it.value()->setValue(readWhole(it.key(), m_spinFallbacks.value(it.key())));
    // Only a stored 1 selects the first entry. 2, a missing value and an unexpected one such as 3
    // all select "2 Columns".
    m_indexColumnsCombo->setCurrentIndex(readWhole(QStringLiteral("index_column_count"), 2) == 1 ? 0 : 1);
    loadEntityOrder();
    loadFormatting();
    m_serverUrlEdit->setText(readText(QStringLiteral("grammar_languagetool_server_url")));
    m_installPathEdit->setText(readText(QStringLiteral("grammar_languagetool_path")));
    QString theme = readText(QStringLiteral("active_theme"));
    if (theme.isEmpty())
        theme = QStringLiteral("light");
    const int index = m_themeCombo->findData(theme);
    // findData() gives -1 for a theme name that is not in the list. The combo box then keeps its
    // current entry, which on first opening is the first one, Light.
    if (index >= 0)
        m_themeCombo->setCurrentIndex(index);
}

// Opens the dialog scrolled to the privacy group with the usage check box focused. It is shown
// first so that the scroll area has a real size and positions to work from.
void PreferencesDialog::showPrivacyPage() {
    show();
    m_scroll->ensureWidgetVisible(m_privacyGroup);
    // value() returns null for an unknown key, so this key has to remain registered in buildUi().
    m_checks.value(QStringLiteral("telemetry_enabled"))->setFocus(Qt::OtherFocusReason);
}

// Both confirmations come before the first write, so declining either leaves the store untouched
// and the dialog open. The question about the server is asked only if the address differs from the
// stored one, blanks at the ends aside, so an address accepted earlier does not bring it up on
// every save.
void PreferencesDialog::onSave() {
    if (!confirmImageCapAcknowledgement({{CAP_KEY_HARD, m_spins.value(CAP_KEY_HARD)->value()},
                                         {CAP_KEY_WARN_IMAGE, m_spins.value(CAP_KEY_WARN_IMAGE)->value()},
                                         {CAP_KEY_WARN_TOTAL, m_spins.value(CAP_KEY_WARN_TOTAL)->value()}}))
        return;
    // A server elsewhere that is not https would read the manuscript in clear: only when the author agrees.
    if (m_serverUrlEdit->text().trimmed() != readText(QStringLiteral("grammar_languagetool_server_url")).trimmed() &&
        !m_grammarSetup->confirmCleartext(m_serverUrlEdit->text()))
        return;
    // Set only once a new theme has been accepted and stored, and acted on after the dialog has
    // closed.
    bool relaunch = false;
    try {
        // The name must be one registered through checkRow(): for any other, the map returns a
        // null pointer that is used at once. The number helper below has the same condition with
        // m_spins.
        auto flag = [this](const char *key) {
            const QString name = QString::fromLatin1(key);
            m_settings.setGlobal(name, m_checks.value(name)->isChecked());
        };
        auto number = [this](const QString &key) { m_settings.setGlobal(key, m_spins.value(key)->value()); };
        for (const char *key : {"show_chapter_titles_in_derived", "show_scene_titles_in_derived",
                                "show_section_titles_in_derived", "include_special_in_contents",
                                "contents_use_node_title", "restore_points_enabled"})
            flag(key);
        number(QStringLiteral("restore_points_interval_minutes"));
        for (const char *key : {"restore_points_before_major_changes", "confirm_major_changes", "confirm_minor_changes"})
            flag(key);
        for (const char *key : {"restore_points_max_count", "restore_points_min_keep_count",
                                "restore_points_max_total_size_mb"})
            number(QString::fromLatin1(key));
        m_settings.setGlobal(QStringLiteral("index_column_count"), m_indexColumnsCombo->currentData().toInt());
        // The kinds are appended in the order chosen, and the array keeps that order when stored.
        OrderedJson order = OrderedJson::array();
        for (const QString &kind : selectedEntityOrder())
            order.push_back(toStd(kind));
        m_settings.setGlobal(QStringLiteral("entity_panel_order"), order);
        // The callback decides the JSON form of a size, here a number: 11 is stored as 11 and not
        // as "11".
        for (const auto &[key, value] : changedFormatting([](int size) { return OrderedJson(size); }))
            m_settings.setGlobal(key, value);
        for (const char *key : {"typewriter_scroll_editor", "typewriter_scroll_focus", "typewriter_scroll_top_padding",
                                "smart_collections_panel_visible", "auto_status_enabled"})
            flag(key);
        // Blanks at either end are dropped before storing, so a field holding only spaces is saved
        // as an empty string, which the placeholder describes as none.
        m_settings.setGlobal(QStringLiteral("grammar_languagetool_server_url"), toStd(m_serverUrlEdit->text().trimmed()));
        m_settings.setGlobal(QStringLiteral("grammar_languagetool_path"), toStd(m_installPathEdit->text().trimmed()));
        flag("telemetry_enabled");
        flag("check_for_messages");
        flag("profiling_enabled");
        number(QStringLiteral("profiling_max_log_mb"));
        number(CAP_KEY_HARD);
        number(CAP_KEY_WARN_IMAGE);
        number(CAP_KEY_WARN_TOTAL);
        flag("single_instance_force_quit_on_launch");

        QString chosen = m_themeCombo->currentData().toString();
        if (chosen.isEmpty())
            chosen = QStringLiteral("light");
        // An empty stored theme is read as "light", just as in loadValues(). Without this, a user
        // who never chose a theme and left Light selected would be asked to restart on every save.
        QString previous = readText(QStringLiteral("active_theme"));
        if (previous.isEmpty())
            previous = QStringLiteral("light");
        // The question concerns the theme alone. On Cancel the stored theme stays as it was, while
        // the settings written above are kept and the dialog still closes.
        if (chosen != previous) {
            const auto answer = m_prompts.question(
                this, QStringLiteral("Restart required"),
                QStringLiteral("An automated restart is required to apply the selected theme.\n\nChoose OK to restart "
                               "Larkspan now, or Cancel to leave the theme unchanged."),
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
            if (answer == QMessageBox::Ok) {
                // Stored before it is applied: if storing throws, the running application keeps
                // its old look and no relaunch is offered.
                m_settings.setGlobal(QStringLiteral("active_theme"), toStd(chosen));
                // The cast gives null when the application object is not a QApplication; the theme
                // is then only stored.
                if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
                    applyTheme(*app, resolveTheme(chosen));
                relaunch = true;
            }
        }
        // Closes the dialog before the relaunch is offered. Being inside the try block, it is
        // skipped when a write above throws.
        accept();
        if (relaunch)
            offerRelaunchForTheme();
    } catch (const std::exception &error) {
        // After a failed write the dialog is still open with the user's entries in place, so
        // saving can be tried again.
        m_prompts.critical(this, QStringLiteral("Error"),
                           QStringLiteral("Failed to save preferences:\n") + errorText(error));
    }
}

void PreferencesDialog::offerRelaunchForTheme() {
    // The callback is optional. Without one the new theme is stored and applied, but no restart
    // takes place.
    if (!m_relaunch)
        return;
    // This dialog has already been closed by accept(), so the parent is preferred as the owner;
    // the dialog itself serves only when there is no parent.
    QWidget *owner = parentWidget() ? parentWidget() : this;
    m_relaunch(owner, QStringLiteral("Larkspan could not spawn a new process. The theme is saved; close and reopen "
                                     "Larkspan to apply it."));
}

// Unlike edits to the fields, a reset acts on the store at once. It does not wait for Save, and
// pressing Cancel afterwards does not undo it. For that reason the question has No as its default
// answer.
void PreferencesDialog::onResetAll() {
    const auto answer = m_prompts.question(
        this, QStringLiteral("Reset to Application Defaults"),
        QStringLiteral("Reset ALL global settings to their application defaults?\n\nManuscripts that have their own "
                       "overrides for a setting will keep those overrides.  All other manuscripts will revert to the "
                       "built-in application defaults."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        m_settings.resetAllGlobalToDefaults();
    } catch (const std::exception &error) {
        m_prompts.critical(this, QStringLiteral("Error"),
                           QStringLiteral("Failed to reset preferences:\n") + errorText(error));
        // On failure the widgets are not reloaded, so they go on showing what they showed before.
        return;
    }
    // The widgets still hold the values from before the reset; without reloading, the next Save
    // would write them all back as global settings.
    loadValues();
    m_prompts.information(this, QStringLiteral("Reset Complete"),
                          QStringLiteral("All global settings have been reset to their application defaults."));
}

// Replaces QDialog's own handling of Return, which would look for a default button. Return and
// Enter click Save or Cancel when one of them has the focus and otherwise do nothing, also on the
// Reset button. A focused child sees the key first, so only what it leaves unhandled comes here.
void PreferencesDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget *focused = focusWidget();
        // Comparing with the two known buttons first is what makes the static_cast valid. click()
        // follows the same path as the mouse, so onSave() still asks its questions.
        if (focused == m_saveButton || focused == m_cancelButton)
            static_cast<QPushButton *>(focused)->click();
        // Accepted even when no button was clicked, so that the key does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // The same slot as the Cancel button, so Escape also leaves without saving.
        reject();
        return;
    }
    SettingsWindow::keyPressEvent(event);
}

} // namespace larkspan

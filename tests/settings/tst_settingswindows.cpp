/*
 * Drives the manuscript settings and the preferences through the main window: a test stores
 * values, opens a window from its menu, works the controls and checks what was saved. openWindow
 * puts a handler into m_prompts, triggers the menu entry and passes back the handler's result.
 * Message prompts take their answers from a queue that must be filled before the click that asks.
 * Values live in two layers, the "defaults" object of the config and the rows of
 * manuscript_settings, and the helpers read both directly, beneath the settings service, to see
 * what was really written.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/themeservice.h"
#include "support/outlinerows.h"
#include "gui/settings/manuscriptsettingsdialog.h"
#include "gui/settings/preferencesdialog.h"
#include "gui/settings/settingswindow.h"
#include "gui/startup/telemetryconsentdialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace larkspan;

// The manuscript settings and the preferences, opened from their menus in
// the running window, changed, saved, reset and cancelled.
class TestSettingsWindows : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // the shared frame
    void entityOrderOptions();
    void normalizedOrderSelectsEntry_data();
    void normalizedOrderSelectsEntry();
    void contrastingColor_data();
    void contrastingColor();
    void execGivesAcceptedOnlyAfterSave_data();
    void execGivesAcceptedOnlyAfterSave();
    void raisedImageCapAsksOnce();
    void colourButtonsFollowTheChosenColour();

    // manuscript settings
    void untouchedSaveStoresTextFormsAndLeavesFormattingAlone();
    void resetRemovesTheDisplayOverridesAtOnce();
    void unlistedStoredValuesShowTheirFallback();
    void titleEditRenamesTheManuscriptEverywhere();
    void noManuscriptOpenShowsNoWindow();
    void returnInAFieldNeverSaves();
    void returnOnACheckBoxOrListNeverSaves_data();
    void returnOnACheckBoxOrListNeverSaves();
    void groupTitlesShowTheirAmpersand();

    // preferences
    void storedValuesAreHeldToTheirControls();
    void resetEmptiesTheGlobalLayer();
    void themeChangeWithOkWritesTheThemeAndRelaunches();
    void themeChangeWithCancelKeepsTheTheme();
    void privacyTextSaysWhenEventsLeave();
    void consentTextPromisesOnlyWhatIsSent();

private:
    // The prompts other than the windows themselves, in the order asked.
    QList<ScriptedUserPrompts::Record> questions() const {
        // The settings windows are recorded by m_prompts as well, with the kind "dialog". Without
        // this filter they would be counted among the questions.
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : m_prompts.asked())
            if (record.kind != QLatin1String("dialog"))
                out << record;
        return out;
    }
    QString storedRow(const QString &key);
    bool hasRow(const QString &key);
    OrderedJson configDefault(const QString &key);
    // Opens the window of this menu entry; the handler works it.
    template <typename Window> int openWindow(const QString &menuPath, std::function<int(Window &)> handler);

    // The manuscript that init creates and opens; its row and its config entry are looked up by
    // this id.
    QString m_id;
    // Messages handed to the relaunch hook. An empty list means that no restart was attempted.
    QStringList m_relaunches;
};

// Qt Test calls this before each test and each data row, so no stored setting carries over from
// one to the next. The manuscript is created before the window is built and opened once the window
// is exposed.
void TestSettingsWindows::init() {
    setUpWindowFixture();
    m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    MainWindowOptions options;
    // Notes the message where the application would start a new process. The hook has to be in the
    // options before buildWindow takes them.
    options.relaunch = [this](QWidget *, const QString &message) { m_relaunches << message; };
    m_relaunches.clear();
    buildWindow(options).show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
    // Forgets prompts recorded during opening, so that a test counts only the questions it caused.
    m_prompts.clear();
}

void TestSettingsWindows::cleanup() { tearDownWindowFixture(); }

// Gives the stored text as it is, still in JSON form: a value kept as text comes back with its
// quotes, "\"20\"", and a bare number as "300". The tests compare this form because reading
// through the settings service would hide the difference.
QString TestSettingsWindows::storedRow(const QString &key) {
    return m_db->execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key})
        .scalar()
        .toString();
}

// Tells whether the manuscript has an override of its own, whatever its value. An override equal
// to the global value still counts.
bool TestSettingsWindows::hasRow(const QString &key) {
    return m_db->execute(QStringLiteral("SELECT COUNT(*) FROM manuscript_settings WHERE key = ?"), {key})
               .scalar()
               .toInt() == 1;
}

// Gives null when the global layer has no such key. Both contains checks must come first, because
// config is const and [] on a const JSON object requires that the key exists.
OrderedJson TestSettingsWindows::configDefault(const QString &key) {
    const OrderedJson config = m_db->loadConfig();
    const std::string name = key.toStdString();
    return config.contains("defaults") && config["defaults"].contains(name) ? config["defaults"][name]
                                                                            : OrderedJson();
}

// Gives the handler's result, or -1 when no window of this type appeared, which keeps "not shown"
// apart from Rejected (0) and Accepted (1). The handler runs while the entry is being triggered,
// so result is settled when trigger() returns.
template <typename Window>
int TestSettingsWindows::openWindow(const QString &menuPath, std::function<int(Window &)> handler) {
    int result = -1;
    bool seen = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *window = qobject_cast<Window *>(&dialog);
        // A dialog of another type is turned away at once, so it cannot hold up the test, and seen
        // stays false.
        if (!window)
            return int(QDialog::Rejected);
        seen = true;
        result = handler(*window);
        return result;
    };
    // A disabled entry is reported and not triggered; the -1 that follows would otherwise give no
    // hint of the cause.
    QAction *entry = test::menuEntry(m_window->menuBar(), menuPath);
    if (!entry || !entry->isEnabled())
        qWarning("menu entry %s is missing or disabled", qPrintable(menuPath));
    else
        entry->trigger();
    return seen ? result : -1;
}

// Four kinds give 4! = 24 orders, sorted by the default order, in blocks of six that share their
// first kind. Entries 0 to 5 begin with locations and 6 to 11 with organisations; entry 7 is the
// second of that block, so its last two kinds are swapped.
void TestSettingsWindows::entityOrderOptions() {
    const auto options = SettingsWindow::buildEntityOrderOptions();
    QCOMPARE(options.size(), 24);
    QCOMPARE(SettingsWindow::formatEntityOrderLabel(options.first()),
             QString("Locations -> Organisations/Factions -> Characters -> Items"));
    QCOMPARE(SettingsWindow::formatEntityOrderLabel(options.at(7)),
             QString("Organisations/Factions -> Locations -> Items -> Characters"));
    QCOMPARE(options.last(), QStringList({"item", "character", "organisation", "location"}));
}

// Known kinds keep their stored order and the missing ones follow in the default order.
// ["character"] becomes character, location, organisation, item, the first entry of the third
// block: 2 * 6 = 12. In the second row "concept", the repeat and the 7 are dropped, and item first
// gives 3 * 6 = 18. A value that is not a list gives the default order, entry 0.
void TestSettingsWindows::normalizedOrderSelectsEntry_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("entry");
    QTest::newRow("one kind") << R"(["character"])" << 12;
    QTest::newRow("unknown, repeated, not text") << R"(["concept","item","item",7])" << 18;
    QTest::newRow("text") << R"("character")" << 0;
    QTest::newRow("number") << "5" << 0;
    QTest::newRow("reverse") << R"(["item","character","organisation","location"])" << 23;
}

void TestSettingsWindows::normalizedOrderSelectsEntry() {
    QFETCH(QString, stored);
    QFETCH(int, entry);
    m_window->services().settings->setManuscript(QStringLiteral("entity_panel_order"),
                                                 OrderedJson::parse(stored.toStdString()));
    // -1 is also the index of a combo box with no selection, so it can match no expected entry if
    // the window never opens.
    int selected = -1;
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             selected = window.entityPanelOrderCombo()->currentIndex();
                                             return test::clickDialogButton(window, QStringLiteral("Cancel"));
                                         });
    QCOMPARE(selected, entry);
}

// The limit belongs to the bright side: grey 128 gets a black label, grey 127 a white one. Red
// gets white although one of its channels is at 255, so the strongest channel alone does not
// decide.
void TestSettingsWindows::contrastingColor_data() {
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("label");
    QTest::newRow("yellow") << QColor(255, 255, 0) << "#000000";
    QTest::newRow("grey 127") << QColor(127, 127, 127) << "#ffffff";
    QTest::newRow("grey 128, brightness exactly 128") << QColor(128, 128, 128) << "#000000";
    QTest::newRow("red") << QColor(255, 0, 0) << "#ffffff";
}

void TestSettingsWindows::contrastingColor() {
    QFETCH(QColor, background);
    QFETCH(QString, label);
    QCOMPARE(SettingsWindow::contrastingColor(background).name(), label);
}

// Two menus with four ways of closing give eight rows. The results are the QDialog codes: 1 for
// Accepted, 0 for Rejected.
void TestSettingsWindows::execGivesAcceptedOnlyAfterSave_data() {
    QTest::addColumn<QString>("menuPath");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    for (const QString &menu : {QStringLiteral("Edit>Manuscript Settings"), QStringLiteral("File>Preferences")}) {
        QTest::newRow(qPrintable(menu + " save")) << menu << "save" << 1;
        QTest::newRow(qPrintable(menu + " title bar")) << menu << "close" << 0;
        QTest::newRow(qPrintable(menu + " cancel")) << menu << "cancel" << 0;
        QTest::newRow(qPrintable(menu + " escape")) << menu << "escape" << 0;
    }
}

void TestSettingsWindows::execGivesAcceptedOnlyAfterSave() {
    QFETCH(QString, menuPath);
    QFETCH(QString, how);
    QFETCH(int, result);
    Qt::WindowModality modality = Qt::NonModal;
    // Written against the shared base class, so the same steps serve both windows. The modality is
    // read while the window is showing, and the result only after it has been closed in the chosen
    // way.
    auto work = [&](SettingsWindow &window) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return -1;
        modality = window.windowModality();
        if (how == "save")
            QTest::mouseClick(window.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        else if (how == "cancel")
            QTest::mouseClick(window.findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            window.close();
        return window.result();
    };
    int got = -1;
    // openWindow needs the concrete type for its cast, so each branch names its window and passes
    // it on to the shared steps.
    if (menuPath.startsWith("Edit"))
        got = openWindow<ManuscriptSettingsDialog>(menuPath, [&](ManuscriptSettingsDialog &w) { return work(w); });
    else
        got = openWindow<PreferencesDialog>(menuPath, [&](PreferencesDialog &w) { return work(w); });
    QCOMPARE(got, result);
    QCOMPARE(modality, Qt::ApplicationModal);
}

void TestSettingsWindows::raisedImageCapAsksOnce() {
    // 50 MB is the threshold itself: no question.
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        window.findChild<QSpinBox *>("image_cap_hard_mb")->setValue(50);
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    QVERIFY(questions().isEmpty());

    // 51 MB asks; Cancel keeps the window open and writes nothing.
    int firstTry = -1;
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        window.findChild<QSpinBox *>("image_cap_hard_mb")->setValue(51);
        // Each answer is queued just before the click that uses it. After Cancel the window is
        // still open with 51 in the box, so the second click on Save asks again and can be
        // accepted.
        m_prompts.queueAnswer(int(QMessageBox::Cancel));
        firstTry = test::clickDialogButton(window, QStringLiteral("Save"));
        m_prompts.queueAnswer(int(QMessageBox::Ok));
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    QCOMPARE(firstTry, 0);
    // Two clicks on Save, two questions: the cancelled one does not count as an acknowledgement.
    QCOMPARE(questions().size(), 2);
    QCOMPARE(questions().first().title, QString("Image Limits \u2014 Confirm"));
    QCOMPARE(questions().first().text,
             QString("Images of this size are not recommended.  Larkspan cannot offer support for performance issues "
                     "that result from raising this limit."));
    QCOMPARE(configDefault("image_cap_hard_mb"), OrderedJson(51));
    // get<std::string> throws if the value is missing or not text, so this also checks that the
    // time of acknowledgement was stored along with the cap.
    QVERIFY(!configDefault("image_cap_warning_acknowledged_at").get<std::string>().empty());

    // Acknowledged once: the manuscript window does not ask again.
    m_prompts.clear();
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             window.findChild<QCheckBox *>("imageCapHardOverrideCheck")->setChecked(true);
                                             // 80 is above the threshold of 50 and would ask, were
                                             // it not for the acknowledgement stored by the
                                             // preferences.
                                             window.findChild<QSpinBox *>("imageCapHardSpin")->setValue(80);
                                             return test::clickDialogButton(window, QStringLiteral("Save"));
                                         });
    QVERIFY(questions().isEmpty());
    // The manuscript layer keeps the cap as text, whereas the preferences above stored the number
    // 51.
    QCOMPARE(storedRow("image_cap_hard_mb"), QString("\"80\""));
}

void TestSettingsWindows::colourButtonsFollowTheChosenColour() {
    // Spellings the window would write differently show whether it wrote them.
    m_window->services().settings->setGlobal(QStringLiteral("default_background_color"), "#FFFFFF");
    m_window->services().settings->setGlobal(QStringLiteral("default_font_family"), "No Such Family Anywhere");
    QString style;
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        // Takes the place of the colour dialog, which would otherwise wait for a user, and always
        // picks yellow.
        window.setColorPicker([](QWidget *, const QColor &, const QString &) { return QColor(255, 255, 0); });
        QTest::mouseClick(window.textColorButton(), Qt::LeftButton);
        style = window.textColorButton()->styleSheet();
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    // The button shows the chosen colour as its background, with the label colour that
    // contrastingColor gives for yellow: black.
    QCOMPARE(style, QString("background-color: #ffff00; color: #000000;"));
    QCOMPARE(configDefault("default_text_color"), OrderedJson("#ffff00"));
    // Untouched formatting values are not written.
    QCOMPARE(configDefault("default_background_color"), OrderedJson("#FFFFFF"));
    QCOMPARE(configDefault("default_font_family"), OrderedJson("No Such Family Anywhere"));
}

void TestSettingsWindows::untouchedSaveStoresTextFormsAndLeavesFormattingAlone() {
    auto &settings = *m_window->services().settings;
    // Set only in the global layer. The window shows it as ticked, and saving copies what the
    // controls show into the manuscript, so the row appears below as "True".
    settings.setGlobal(QStringLiteral("show_scene_titles_in_derived"), true);
    // 0 is not kept: the untouched save stores 20 in its place.
    settings.setManuscript(QStringLiteral("restore_points_min_keep_count"), 0);
    // This text and the genre below look like a number and a boolean. They must come back as text,
    // with the leading zero and the quotes intact.
    settings.setManuscript(QStringLiteral("isbn_13"), "0123456789");
    settings.setManuscript(QStringLiteral("genre"), "false");
    settings.setGlobal(QStringLiteral("image_cap_hard_mb"), 40);
    // A family this computer does not have stays stored as it was.
    settings.setGlobal(QStringLiteral("default_font_family"), "No Such Family Anywhere");
    int shownCap = 0;
    // Both start as the opposite of what is expected, so the checks fail if the handler never
    // runs.
    bool capTicked = true, capEnabled = true;
    const int result = openWindow<ManuscriptSettingsDialog>(
        QStringLiteral("Edit>Manuscript Settings"), [&](ManuscriptSettingsDialog &window) {
            shownCap = window.findChild<QSpinBox *>("imageCapHardSpin")->value();
            capTicked = window.findChild<QCheckBox *>("imageCapHardOverrideCheck")->isChecked();
            capEnabled = window.findChild<QSpinBox *>("imageCapHardSpin")->isEnabled();
            return test::clickDialogButton(window, QStringLiteral("Save"));
        });
    QCOMPARE(result, 1);
    // Without an override the box shows the global cap of 40, unticked and disabled, and saving
    // writes no row for it.
    QCOMPARE(shownCap, 40);
    QVERIFY(!capTicked && !capEnabled);
    QCOMPARE(storedRow("show_scene_titles_in_derived"), QString("\"True\""));
    QCOMPARE(storedRow("show_section_titles_in_derived"), QString("\"False\""));
    QCOMPARE(storedRow("restore_points_min_keep_count"), QString("\"20\""));
    QCOMPARE(storedRow("target_word_count"), QString("\"0\""));
    QCOMPARE(storedRow("index_column_count"), QString("\"2\""));
    // This number and the boolean on the next line are stored bare, while the other numbers and
    // booleans checked here are stored as text. Both forms have to stay as they are.
    QCOMPARE(storedRow("index_custom_words_per_page"), QString("300"));
    QCOMPARE(storedRow("smart_collections_panel_visible"), QString("true"));
    QCOMPARE(storedRow("auto_status_enabled"), QString("\"True\""));
    QCOMPARE(storedRow("entity_panel_order"), QString(R"(["location", "organisation", "character", "item"])"));
    QCOMPARE(storedRow("isbn_13"), QString("\"0123456789\""));
    QCOMPARE(storedRow("author"), QString("\"Ann\""));
    QCOMPARE(storedRow("genre"), QString("\"false\""));
    // Rows for these keys would be overrides, and later changes to the global values would no
    // longer show in this manuscript.
    for (const char *key : {"default_font_family", "default_font_size", "default_text_color",
                            "default_background_color", "image_cap_hard_mb"})
        QVERIFY2(!hasRow(key), key);
    // The service turns the stored text "True" back into a boolean, so code that reads settings
    // does not meet the text form.
    QCOMPARE(settings.get(QStringLiteral("show_scene_titles_in_derived")), OrderedJson(true));
    QCOMPARE(settings.get(QStringLiteral("default_font_family")), OrderedJson("No Such Family Anywhere"));
}

void TestSettingsWindows::resetRemovesTheDisplayOverridesAtOnce() {
    auto &settings = *m_window->services().settings;
    // The values equal the defaults, so the test rests on whether the rows exist, not on what they
    // hold: a reset that merely wrote the defaults would leave the rows and fail.
    for (const QString &key : ManuscriptSettingsDialog::displayOverrideKeys())
        settings.setManuscript(key, settings.defaults()[key.toStdString()]);
    // Set after the loop, so that the loop cannot overwrite it. It differs from the default, which
    // makes the return of the tick after the reset visible.
    settings.setManuscript(QStringLiteral("confirm_minor_changes"), false);
    settings.setManuscript(QStringLiteral("genre"), "Saga");
    QCOMPARE(ManuscriptSettingsDialog::displayOverrideKeys().size(), 23);
    bool tickedAfterReset = false, tickedBefore = true;
    const int result = openWindow<ManuscriptSettingsDialog>(
        QStringLiteral("Edit>Manuscript Settings"), [&](ManuscriptSettingsDialog &window) {
            tickedBefore = window.findChild<QCheckBox *>("confirmMinorChangesCheck")->isChecked();
            // Answers the confirmation that the reset button asks for, so it has to be queued
            // before the click.
            m_prompts.queueAnswer(int(QMessageBox::Yes));
            QTest::mouseClick(window.resetButton(), Qt::LeftButton);
            tickedAfterReset = window.findChild<QCheckBox *>("confirmMinorChangesCheck")->isChecked();
            // Leaving with Cancel shows that the reset took effect by itself and is not undone
            // with the other edits.
            return test::clickDialogButton(window, QStringLiteral("Cancel"));
        });
    QCOMPARE(result, 0);
    QVERIFY(!tickedBefore);
    QVERIFY(tickedAfterReset);
    for (const QString &key : ManuscriptSettingsDialog::displayOverrideKeys())
        QVERIFY2(!hasRow(key), qPrintable(key));
    // The genre is not a display setting, so the reset must leave it alone.
    QVERIFY(hasRow("genre"));
    QCOMPARE(questions().last().text, QString("Display settings reset to global defaults."));
}

void TestSettingsWindows::unlistedStoredValuesShowTheirFallback() {
    auto &settings = *m_window->services().settings;
    // None of these three values is offered by its list, and 10 words per page is below what the
    // spin box accepts. The window has to open with usable values all the same.
    settings.setManuscript(QStringLiteral("index_page_size"), "Legal");
    settings.setManuscript(QStringLiteral("copyright_region"), "US");
    settings.setManuscript(QStringLiteral("copyright_work_type"), "poetry");
    settings.setManuscript(QStringLiteral("index_custom_words_per_page"), 10);
    QString page, region, type;
    int words = 0;
    bool customEnabled = true;
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             page = window.findChild<QComboBox *>("indexPageSizeCombo")->currentText();
                                             region = window.findChild<QComboBox *>("copyrightRegionCombo")->currentText();
                                             type = window.findChild<QComboBox *>("copyrightWorkTypeCombo")->currentText();
                                             words = window.findChild<QSpinBox *>("indexCustomWordsSpin")->value();
                                             customEnabled = window.findChild<QSpinBox *>("indexCustomWordsSpin")->isEnabled();
                                             return test::clickDialogButton(window, QStringLiteral("Save"));
                                         });
    QCOMPARE(page, QString("A4"));
    QCOMPARE(region, QString("UK"));
    QCOMPARE(type, QString("Fiction"));
    QCOMPARE(words, 50);
    // The page size fell back to A4, and the box for custom words is disabled with it.
    QVERIFY(!customEnabled);
    // Saving writes the fallback over the unlisted value. The work type is stored as "fiction"
    // although the list shows "Fiction": the key is saved, not the label.
    QCOMPARE(storedRow("index_page_size"), QString("\"A4\""));
    QCOMPARE(storedRow("copyright_region"), QString("\"UK\""));
    QCOMPARE(storedRow("copyright_work_type"), QString("\"fiction\""));
}

void TestSettingsWindows::titleEditRenamesTheManuscriptEverywhere() {
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             auto *title = window.findChild<QLineEdit *>("titleEdit");
                                             title->selectAll();
                                             // Typing over the selection replaces "Book". The
                                             // spaces at both ends are trimmed on saving and the
                                             // three inner ones are kept in the table, the tree,
                                             // the open manuscript and the config; the window
                                             // title alone shows them as one.
                                             QTest::keyClicks(title, QStringLiteral("  The   Long Road "));
                                             return test::clickDialogButton(window, QStringLiteral("Save"));
                                         });
    QCOMPARE(m_db->execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {m_id}).scalar().toString(),
             QString("The   Long Road"));
    QCOMPARE(test::rowText(test::rootRow(*m_window->tree())), QString("The   Long Road"));
    QCOMPARE(m_window->windowTitle(), QString("Larkspan v2.1.74 \u2014 The Long Road"));
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QString("The   Long Road"));
    QCOMPARE(QString::fromStdString(m_db->getManuscripts()[m_id.toStdString()]["title"].get<std::string>()),
             QString("The   Long Road"));

    // Emptied: stored empty, shown as untitled.
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             auto *title = window.findChild<QLineEdit *>("titleEdit");
                                             title->selectAll();
                                             // Delete removes the selected text, which leaves the
                                             // field empty.
                                             QTest::keyClick(title, Qt::Key_Delete);
                                             return test::clickDialogButton(window, QStringLiteral("Save"));
                                         });
    QCOMPARE(test::rowText(test::rootRow(*m_window->tree())), QString("Untitled Manuscript"));
    // With an empty title the window title drops the dash as well and shows just the application
    // and its version.
    QCOMPARE(m_window->windowTitle(), QString("Larkspan v2.1.74"));
}

void TestSettingsWindows::noManuscriptOpenShowsNoWindow() {
    m_window->manuscriptFileCommands().closeManuscript();
    m_prompts.clear();
    // The handler would give 1, so -1 proves that no window was shown. The menu entry has to stay
    // enabled, because openWindow does not trigger a disabled one and the message would not
    // appear.
    QCOMPARE(openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                                  [](ManuscriptSettingsDialog &) { return 1; }),
             -1);
    QCOMPARE(questions().last().text, QString("No manuscript is open."));
}

void TestSettingsWindows::returnInAFieldNeverSaves() {
    int afterReturn = -1, afterButtonReturn = -1;
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             window.show();
                                             auto *genre = window.findChild<QLineEdit *>("genreEdit");
                                             genre->setFocus();
                                             QTest::keyClick(genre, Qt::Key_Return);
                                             // result() stays 0 while the dialog has not been
                                             // accepted, so a 1 here would mean that Return had
                                             // saved.
                                             afterReturn = window.result();
                                             return test::clickDialogButton(window, QStringLiteral("Cancel"));
                                         });
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        window.show();
        auto *url = window.findChild<QLineEdit *>("grammar_languagetool_server_url");
        url->setFocus();
        QTest::keyClick(url, Qt::Key_Return);
        // Added to the value from the first window, so that one check covers both: the sum is 0
        // only if neither Return saved.
        afterReturn += window.result();
        // Return on the focused Save button must still save; the key is kept from the fields, not
        // from the whole window.
        window.saveButton()->setFocus();
        QTest::keyClick(window.saveButton(), Qt::Key_Return);
        afterButtonReturn = window.result();
        return window.result();
    });
    QCOMPARE(afterReturn, 0);
    QCOMPARE(afterButtonReturn, 1);
}

// Two check boxes and three lists must ignore the key. The Save button is the counterpart which
// shows that the key press really reaches the window.
void TestSettingsWindows::returnOnACheckBoxOrListNeverSaves_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("saves");
    QTest::newRow("check box") << "showChapterTitlesCheck" << false;
    QTest::newRow("image cap check box") << "imageCapHardOverrideCheck" << false;
    QTest::newRow("list") << "indexColumnsCombo" << false;
    QTest::newRow("entity order list") << "entityPanelOrderCombo" << false;
    QTest::newRow("font list") << "fontCombo" << false;
    QTest::newRow("Save button") << "saveButton" << true;
}

void TestSettingsWindows::returnOnACheckBoxOrListNeverSaves() {
    QFETCH(QString, control);
    QFETCH(bool, saves);
    const auto rowCount = [this] {
        return m_db->execute(QStringLiteral("SELECT COUNT(*) FROM manuscript_settings")).scalar().toInt();
    };
    const int rowsBefore = rowCount();
    int afterReturn = -1, afterEnter = -1;
    bool stillShown = false;
    const int result = openWindow<ManuscriptSettingsDialog>(
        QStringLiteral("Edit>Manuscript Settings"), [&](ManuscriptSettingsDialog &window) {
            window.show();
            // Looked up as a plain QWidget, since the rows name check boxes, lists and a button.
            auto *widget = window.findChild<QWidget *>(control);
            // -2 keeps a control that was not found apart from a cancelled window (0) and one that
            // never opened (-1).
            if (!widget)
                return -2;
            widget->setFocus();
            QTest::keyClick(widget, Qt::Key_Return);
            afterReturn = window.result();
            // Once accepted the window is done, so Enter is not sent. afterEnter stays -1 in that
            // case and is not checked.
            if (window.result() == QDialog::Accepted)
                return window.result();
            // Enter on the keypad is a key of its own in Qt, so a window that ignores Return could
            // still save on this one.
            QTest::keyClick(widget, Qt::Key_Enter);
            afterEnter = window.result();
            stillShown = window.isVisible();
            return test::clickDialogButton(window, QStringLiteral("Cancel"));
        });
    if (saves) {
        QCOMPARE(afterReturn, 1);
        QCOMPARE(result, 1);
        // Even an untouched save writes rows, which is why an unwanted one would turn values that
        // were merely shown into overrides.
        QVERIFY(rowCount() > rowsBefore);
        return;
    }
    QCOMPARE(afterReturn, 0);
    QCOMPARE(afterEnter, 0);
    QVERIFY(stillShown);
    QCOMPARE(result, 0);
    // Nothing was written: no untouched row became an override.
    QCOMPARE(rowCount(), rowsBefore);
    QVERIFY(!hasRow(QStringLiteral("show_chapter_titles_in_derived")));
    QVERIFY(!hasRow(QStringLiteral("index_column_count")));
}

void TestSettingsWindows::groupTitlesShowTheirAmpersand() {
    QStringList titles;
    QStringList mnemonics;
    openWindow<ManuscriptSettingsDialog>(QStringLiteral("Edit>Manuscript Settings"),
                                         [&](ManuscriptSettingsDialog &window) {
                                             for (const QGroupBox *box : window.findChildren<QGroupBox *>()) {
                                                 // What the box shows: "&&" is one ampersand, a lone "&"
                                                 // is taken away as a mnemonic.
                                                 QString shown = box->title();
                                                 // The pairs are put aside as a control character
                                                 // first; otherwise the removal of single ampersands
                                                 // would take them too. "Front && Back Matter" comes
                                                 // out as "Front & Back Matter", while a title with
                                                 // one "&" would lose it.
                                                 shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
                                                 shown.remove(QLatin1Char('&'));
                                                 shown.replace(QStringLiteral("\x01"), QStringLiteral("&"));
                                                 titles << shown;
                                                 // An escaped "&&" gives no shortcut, so a title
                                                 // listed here contains a lone ampersand that Qt
                                                 // would treat as a mnemonic.
                                                 if (!QKeySequence::mnemonic(box->title()).isEmpty())
                                                     mnemonics << box->title();
                                             }
                                             return test::clickDialogButton(window, QStringLiteral("Cancel"));
                                         });
    // The titles that were found are joined into the failure message, so a miss shows what the
    // window had instead.
    QVERIFY2(titles.contains(QStringLiteral("Front & Back Matter")), qPrintable(titles.join(QLatin1String(" | "))));
    QVERIFY2(mnemonics.isEmpty(), qPrintable(mnemonics.join(QLatin1String(" | "))));
}

void TestSettingsWindows::storedValuesAreHeldToTheirControls() {
    auto &settings = *m_window->services().settings;
    // Four values their controls cannot hold: 500 minutes is cut to 240, three columns fall back
    // to two, a keep count of 0 becomes 20, and a server address made of spaces becomes empty.
    // Saving then stores the corrected values.
    settings.setGlobal(QStringLiteral("restore_points_interval_minutes"), 500);
    settings.setGlobal(QStringLiteral("index_column_count"), 3);
    settings.setGlobal(QStringLiteral("restore_points_min_keep_count"), 0);
    settings.setGlobal(QStringLiteral("grammar_languagetool_server_url"), "   ");
    int interval = 0;
    QString columns;
    bool grammarButtons = true;
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        interval = window.findChild<QSpinBox *>("restore_points_interval_minutes")->value();
        columns = window.findChild<QComboBox *>("index_column_count")->currentText();
        // Stays true only if the three buttons are all enabled.
        for (const char *name : {"grammarCheckSetupButton", "grammarBrowseButton", "grammarSetupButton"})
            grammarButtons = grammarButtons && window.findChild<QPushButton *>(name)->isEnabled();
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    QCOMPARE(interval, 240);
    QCOMPARE(columns, QString("2 Columns"));
    QVERIFY(grammarButtons); // the grammar server set-up is built
    // The preferences store numbers as numbers here, unlike the manuscript window, which keeps
    // this kind of value as text.
    QCOMPARE(configDefault("restore_points_interval_minutes"), OrderedJson(240));
    QCOMPARE(configDefault("index_column_count"), OrderedJson(2));
    QCOMPARE(configDefault("restore_points_min_keep_count"), OrderedJson(20));
    QCOMPARE(configDefault("grammar_languagetool_server_url"), OrderedJson(""));
    // Null means that the key is missing: saving without a change of theme does not write one.
    QVERIFY(configDefault("active_theme").is_null());
}

void TestSettingsWindows::resetEmptiesTheGlobalLayer() {
    auto &settings = *m_window->services().settings;
    settings.setGlobal(QStringLiteral("telemetry_install_id"), "abc");
    settings.setGlobal(QStringLiteral("telemetry_consent_major_version"), 2);
    settings.setGlobal(QStringLiteral("confirm_major_changes"), false);
    settings.setManuscript(QStringLiteral("confirm_minor_changes"), false);
    // Written straight into the config to show that the reset empties the whole layer, not just
    // the keys with a control in the window. loadConfig gives a copy here, so the change counts
    // only after saveConfig.
    OrderedJson config = m_db->loadConfig();
    config["defaults"]["window_geometry"] = "AAAA";
    m_db->saveConfig(config);
    bool majorAfterReset = false, minorAfterReset = true;
    const int result = openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        QTest::mouseClick(window.resetButton(), Qt::LeftButton);
        // Both boxes are read while the window is still open, to see that it refreshed after the
        // reset. The major one returns to its default, ticked; the minor one follows the
        // manuscript's override.
        majorAfterReset = window.findChild<QCheckBox *>("confirm_major_changes")->isChecked();
        minorAfterReset = window.findChild<QCheckBox *>("confirm_minor_changes")->isChecked();
        return test::clickDialogButton(window, QStringLiteral("Cancel"));
    });
    // The window is left with Cancel, yet the layer below is empty: like the manuscript reset,
    // this one is not undone by leaving without saving.
    QCOMPARE(result, 0);
    QVERIFY(m_db->loadConfig()["defaults"].empty());
    QVERIFY(majorAfterReset);
    // The open manuscript's own override still shows.
    QVERIFY(!minorAfterReset);
    QCOMPARE(questions().last().title, QString("Reset Complete"));
}

void TestSettingsWindows::themeChangeWithOkWritesTheThemeAndRelaunches() {
    // Answers the restart question that Save raises, so it is queued before the window opens.
    m_prompts.queueAnswer(int(QMessageBox::Ok));
    const int result = openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        auto *theme = window.findChild<QComboBox *>("active_theme");
        // Finds the entry by its stored key, not by its label, so the wording in the list can
        // change without breaking the test.
        theme->setCurrentIndex(theme->findData("dark"));
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    QCOMPARE(result, 1);
    QCOMPARE(questions().last().title, QString("Restart required"));
    QCOMPARE(configDefault("active_theme"), OrderedJson("dark"));
    // The hook was called once, with the message to show if no new process can be started. The
    // theme is already stored by then, as that text says.
    QCOMPARE(m_relaunches, QStringList({"Larkspan could not spawn a new process. The theme is saved; close and reopen "
                                        "Larkspan to apply it."}));
    // The theme is set on the application, which outlives this test, so light is put back for the
    // tests that follow.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        applyTheme(*app, Theme::LIGHT);
}

void TestSettingsWindows::themeChangeWithCancelKeepsTheTheme() {
    // A stored theme that the list does not offer: the window shows Light in its place. Refusing
    // the restart must then leave the stored name as it is and not replace it with the one shown.
    m_window->services().settings->setGlobal(QStringLiteral("active_theme"), "deuteranopia");
    m_prompts.queueAnswer(int(QMessageBox::Cancel));
    QString shown;
    // Cancel answers the restart question only. The save itself goes through, so the window gives
    // 1, the signal comes once, and the other preferences are written, such as
    // confirm_major_changes at the end.
    QSignalSpy accepted(m_window.get(), &MainWindow::preferencesAccepted);
    const int result = openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        shown = window.findChild<QComboBox *>("active_theme")->currentText();
        return test::clickDialogButton(window, QStringLiteral("Save"));
    });
    QCOMPARE(shown, QString("Light (default)"));
    QCOMPARE(result, 1);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(configDefault("active_theme"), OrderedJson("deuteranopia"));
    QVERIFY(m_relaunches.isEmpty());
    QCOMPARE(configDefault("confirm_major_changes"), OrderedJson(true));
}

void TestSettingsWindows::privacyTextSaysWhenEventsLeave() {
    QString text, title;
    openWindow<PreferencesDialog>(QStringLiteral("File>Preferences"), [&](PreferencesDialog &window) {
        text = window.findChild<QLabel *>("privacyText")->text();
        title = window.privacyGroup()->title();
        return test::clickDialogButton(window, QStringLiteral("Cancel"));
    });
    QVERIFY(!text.contains("at app start"));
    QVERIFY(text.contains("when you quit Larkspan"));
    // title() gives the source text, in which the ampersand is doubled so that Qt draws it instead
    // of making a shortcut of it.
    QCOMPARE(title, QString("Privacy && Usage Information"));
}

void TestSettingsWindows::consentTextPromisesOnlyWhatIsSent() {
    // Built directly, without going through a menu or the prompts, because only its labels are
    // read and it is never shown.
    TelemetryConsentDialog dialog(nullptr, QStringLiteral("2.1.74"));
    QString body;
    // The text may be spread over several labels, so they are joined. Each phrase below has to lie
    // within a single label, since the order of joining is not fixed here.
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        body += label->text();
    QVERIFY(!body.contains("diagnostic details if something crashes"));
    QVERIFY(body.contains("sent once, when you quit Larkspan"));
    QVERIFY(body.contains("Crash details are never sent this way"));
    // Where the question says the choice can be changed, the preferences have it.
    QVERIFY(body.contains("File \u2192 Preferences \u2192 Privacy &amp; Usage Information"));
}

LARKSPAN_TEST_MAIN(TestSettingsWindows)
#include "tst_settingswindows.moc"

/*
 * Checks the main window's menu bar and its window-wide shortcuts against fixed tables and by real
 * clicks and key presses. Qt Test calls init and cleanup around each test function and each data
 * row, so a change of view, tick or property in one case cannot reach the next. The table tests
 * look entries up by a '>' path and compare text, order, shortcut, tick, group and enabled state.
 * The interactive tests show the window first and wait for it, because clicks and shortcuts need
 * an exposed or active window. The last test compares each action's connections with those Qt
 * makes itself, to find entries that run nothing.
 */
#include "database/dbhandler.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/shell/viewcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "support/windowtesting.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QActionGroup>
#include <QApplication>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>
#include <memory>

using namespace larkspan;
using test::entryTexts;
using test::menuEntry;
using test::topMenu;

namespace {
// Marks a separator in the expected lists below, so that the grouping of a menu is compared along
// with the order of its entries.
const QString SEP = QStringLiteral("\u2014");
}

// QObject has to be the first base, as moc demands. The fixture is a protected base, which lets
// the slots use m_window, m_manuscripts, m_prompts and part() directly.
class TestMainWindowMenu : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuBarHoldsNineMenusInOrder();
    void menuEntries_data();
    void menuEntries();
    void entryState_data();
    void entryState();
    void helpMenuFollowsWorkingCopy_data();
    void helpMenuFollowsWorkingCopy();
    void windowShortcuts_data();
    void windowShortcuts();
    void focusSectionsAndTypewriterEntries();
    void clickingAnotherRadioEntryMovesTickAndDisabledState();
    void timelineShowsStoryTimeAndLeavingItRestoresThePage();
    void f6WalksTheMainViewsAndWraps();
    void windowShortcutsWorkWithTheMenuBarHidden();
    void radioRuleHonoursTheApplicableProperty();
    void disabledSplitShortcutsDoNothing();
    void exitClosesTheWindow();
    void everyEntryRunsSomething_data();
    void everyEntryRunsSomething();

private:
    // Dereferences without a check, so it may be used only between buildWindow in init and the
    // teardown in cleanup.
    MainWindow &window() { return *m_window; }
};

// The fixture comes first, since the window is built on top of what it sets up. The window is not
// shown here; tests that need visibility or keyboard input call show() themselves.
void TestMainWindowMenu::init() {
    setUpWindowFixture();
    MainWindowOptions options;
    // Set outright, so the tables below don't rest on a default. Tests that need the working copy
    // variant build a second window of their own.
    options.workingCopyBuild = false;
    buildWindow(options);
}

void TestMainWindowMenu::cleanup() {
    tearDownWindowFixture();
}

void TestMainWindowMenu::menuBarHoldsNineMenusInOrder() {
    QStringList titles;
    for (QAction *action : window().menuBar()->actions())
        titles << action->text();
    // List equality covers count, order and exact spelling, so an added or moved menu fails as
    // surely as a missing one, and so would a title with an ampersand mnemonic, such as "&File".
    QCOMPARE(titles, (QStringList{"File", "Edit", "Entity", "Reports", "Writing Tools", "Citation", "View", "Tools",
                                  "Help"}));
}

// The first column is a path: "File" names a top menu, "Citation>Add Citation Source" a submenu
// inside one. Three dots and the single ellipsis character are different strings to the
// comparison, so each entry has to be written just as the menu has it. Help has no row here
// because its entries depend on the build; helpMenuFollowsWorkingCopy covers it.
void TestMainWindowMenu::menuEntries_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("File") << "File"
                          << QStringList{"New Manuscript",
                                         "Open Manuscript",
                                         "Import Larkspan File\u2026",
                                         "Export Larkspan File\u2026",
                                         "Close Manuscript",
                                         "Delete Manuscript...",
                                         SEP,
                                         "Create Restore Point Now",
                                         "Mark Milestone\u2026",
                                         "Restore Points...",
                                         "Undo Last Restore",
                                         SEP,
                                         "Create Revision Round\u2026",
                                         SEP,
                                         "Export\u2026",
                                         "Import\u2026",
                                         "Import Research\u2026",
                                         "Export Research\u2026",
                                         SEP,
                                         "Import Sample\u2026",
                                         "Print Preview...",
                                         SEP,
                                         "Preferences",
                                         SEP,
                                         "Exit"};
    QTest::newRow("Edit") << "Edit"
                          << QStringList{"Manuscript Settings", SEP, "Find and Replace\u2026", SEP,
                                         "Split to Children", "Split Node"};
    QTest::newRow("Entity") << "Entity"
                            << QStringList{"Manage Characters", "Manage Locations", "Manage Organisations / Factions",
                                           "Manage Items", "Manage Concepts"};
    QTest::newRow("Reports") << "Reports" << QStringList{"Manuscript Report..."};
    QTest::newRow("Writing Tools") << "Writing Tools"
                                   << QStringList{"Set Daily Writing Goal...",
                                                  "Writing Coach...",
                                                  "Style Check\u2026",
                                                  "Continuity Check\u2026",
                                                  "Audit Node References\u2026",
                                                  SEP,
                                                  "Grammar Rules\u2026",
                                                  SEP,
                                                  "Spell Check Language"};
    // A submenu shows up twice in this table: by its title in the parent's list, and with its own
    // contents in a row like this one.
    QTest::newRow("Spell Check Language") << "Writing Tools>Spell Check Language"
                                          << QStringList{"UK English (en_GB)", "US English (en_US)"};
    QTest::newRow("Citation") << "Citation"
                              << QStringList{"Insert Citation\u2026", "Add Citation Source", "Edit Citations\u2026",
                                             SEP, "Citation Style", "Get More Citation Styles"};
    QTest::newRow("Add Citation Source") << "Citation>Add Citation Source"
                                         << QStringList{"Manually\u2026", "Via Zotero\u2026"};
    // The only entry here is a notice, not a command. entryState expects it to be disabled, and
    // everyEntryRunsSomething expects it to have no command connected.
    QTest::newRow("Get More Citation Styles without a CSL processor")
        << "Citation>Get More Citation Styles" << QStringList{"CSL processor not available in this build"};
    QTest::newRow("View") << "View"
                          << QStringList{"Focus Mode",
                                         SEP,
                                         "Research Library",
                                         "Smart Collections",
                                         "Next Left Panel",
                                         SEP,
                                         "Content Editor",
                                         "Corkboard",
                                         "Timeline View",
                                         "Research",
                                         "Next Main View",
                                         SEP,
                                         "Description",
                                         "Entities",
                                         "Annotations",
                                         "Citations",
                                         "Image Library",
                                         "Built-in Tokens",
                                         SEP,
                                         "Typewriter Mode"};
    QTest::newRow("Tools") << "Tools" << QStringList{"Project Health\u2026", "Performance Diagnostics\u2026"};
}

void TestMainWindowMenu::menuEntries() {
    QFETCH(QString, menu);
    QFETCH(QStringList, entries);
    // "Writing Tools>Spell Check Language" splits into two parts. The first finds the top menu; as
    // there are two, the whole path is then looked up and that entry's submenu becomes the target.
    // Plain "File" has one part and skips that step.
    const QStringList path = menu.split('>');
    QMenu *target = topMenu(window().menuBar(), path.first());
    QVERIFY(target);
    if (path.size() > 1) {
        QAction *sub = menuEntry(window().menuBar(), menu);
        // The && order matters: sub may be null when the path isn't found. A failed QVERIFY
        // returns from the function, so target is never set from a missing submenu.
        QVERIFY(sub && sub->menu());
        target = sub->menu();
    }
    QCOMPARE(entryTexts(target), entries);
}

// Each row gives the full expected state of one entry in a window that init has just built, before
// anything was clicked or triggered. An entry that changes its starting state needs its row
// changed too.
void TestMainWindowMenu::entryState_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("enabled");

    // Row for an ordinary command: no shortcut, not checkable, not ticked, in no group. The path
    // serves as the row name as well, so a failure names the entry. Paths hold non-ASCII
    // characters and are therefore decoded as UTF-8.
    auto plain = [](const char *path, bool enabled = true) {
        QTest::newRow(path) << QString::fromUtf8(path) << QString() << false << false << QString() << enabled;
    };
    plain("File>New Manuscript");
    plain("File>Open Manuscript");
    plain("File>Import Larkspan File\u2026");
    plain("File>Export Larkspan File\u2026", false);
    plain("File>Close Manuscript", false);
    plain("File>Delete Manuscript...");
    plain("File>Create Restore Point Now");
    plain("File>Mark Milestone\u2026");
    plain("File>Restore Points...");
    plain("File>Undo Last Restore", false);
    plain("File>Create Revision Round\u2026");
    plain("File>Export\u2026");
    plain("File>Import\u2026");
    plain("File>Import Research\u2026");
    plain("File>Export Research\u2026", false);
    plain("File>Import Sample\u2026");
    plain("File>Print Preview...");
    plain("File>Preferences");
    plain("File>Exit");
    plain("Edit>Manuscript Settings");
    // Entries with a shortcut are written out, since the plain helper always expects an empty one.
    QTest::newRow("Edit>Find and Replace") << "Edit>Find and Replace\u2026" << "Ctrl+F" << false << false
                                            << QString() << true;
    // Both split commands start disabled though their keys are already assigned;
    // disabledSplitShortcutsDoNothing checks that the keys then have no effect.
    QTest::newRow("Edit>Split to Children") << "Edit>Split to Children" << "Ctrl+Shift+D" << false << false
                                             << QString() << false;
    QTest::newRow("Edit>Split Node") << "Edit>Split Node" << "Ctrl+Shift+S" << false << false << QString() << false;
    plain("Entity>Manage Characters");
    plain("Entity>Manage Locations");
    plain("Entity>Manage Organisations / Factions");
    plain("Entity>Manage Items");
    plain("Entity>Manage Concepts");
    plain("Reports>Manuscript Report...");
    plain("Writing Tools>Set Daily Writing Goal...");
    plain("Writing Tools>Writing Coach...");
    plain("Writing Tools>Style Check\u2026");
    plain("Writing Tools>Continuity Check\u2026");
    plain("Writing Tools>Audit Node References\u2026");
    plain("Writing Tools>Grammar Rules\u2026");
    // The languages wait for a manuscript whose dictionary opened.
    QTest::newRow("UK English") << "Writing Tools>Spell Check Language>UK English (en_GB)" << QString() << true
                                << false << QString() << false;
    QTest::newRow("US English") << "Writing Tools>Spell Check Language>US English (en_US)" << QString() << true
                                << false << QString() << false;
    plain("Citation>Insert Citation\u2026");
    plain("Citation>Add Citation Source>Manually\u2026");
    plain("Citation>Add Citation Source>Via Zotero\u2026");
    plain("Citation>Edit Citations\u2026");
    plain("Citation>Get More Citation Styles>CSL processor not available in this build", false);

    // Row for a checkable entry. The group is a short name that entryState turns into the real
    // QActionGroup, and an empty one means no group. Ticked entries are expected to be enabled
    // here too: the rule that disables the ticked entry of a group shows only after a view was
    // chosen or syncRadioActiveDisabled was called.
    auto check = [](const char *path, bool checked, const char *group) {
        QTest::newRow(path) << QString::fromUtf8(path) << QString() << true << checked << QString::fromUtf8(group)
                            << true;
    };
    check("View>Focus Mode", false, "");
    check("View>Research Library", false, "");
    check("View>Smart Collections", false, "");
    // Each of the two groups starts with exactly one tick: Content Editor for the main view and
    // Description for the right panel.
    check("View>Content Editor", true, "mainView");
    check("View>Corkboard", false, "mainView");
    check("View>Timeline View", false, "mainView");
    check("View>Research", false, "mainView");
    check("View>Description", true, "rightPanel");
    check("View>Entities", false, "rightPanel");
    check("View>Annotations", false, "rightPanel");
    check("View>Citations", false, "rightPanel");
    check("View>Image Library", false, "rightPanel");
    check("View>Built-in Tokens", false, "rightPanel");
    check("View>Typewriter Mode", false, "");
    plain("Tools>Project Health\u2026");
    plain("Tools>Performance Diagnostics\u2026");
    plain("Help>Help Content");
    plain("Help>Messages");
    plain("Help>Report a Bug\u2026");
    plain("Help>About Larkspan");
}

void TestMainWindowMenu::entryState() {
    QFETCH(QString, path);
    QFETCH(QString, shortcut);
    QFETCH(bool, checkable);
    QFETCH(bool, checked);
    QFETCH(QString, group);
    QFETCH(bool, enabled);

    QAction *action = menuEntry(window().menuBar(), path);
    QVERIFY2(action, qPrintable(path));
    // PortableText gives the same "Ctrl+Shift+D" on every platform, where native text may use
    // other names or symbols. An action without a shortcut gives an empty string, which matches
    // the rows made by plain and check.
    QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), shortcut);
    QCOMPARE(action->isCheckable(), checkable);
    QCOMPARE(action->isChecked(), checked);
    // The groups are compared as objects, so an entry in a second group with the same behaviour
    // would fail. A row with an empty group yields nullptr, which also catches an entry that
    // stands alone in the table but was put into some group.
    QActionGroup *expectedGroup = group == "mainView"     ? part<QActionGroup>("mainViewActionGroup")
                                  : group == "rightPanel" ? part<QActionGroup>("rightPanelActionGroup")
                                                          : nullptr;
    QCOMPARE(action->actionGroup(), expectedGroup);
    if (expectedGroup)
        QVERIFY(expectedGroup->isExclusive());
    // Every entry starts in the state the author should see.
    QCOMPARE(action->isEnabled(), enabled);
}

// The two rows hold the whole Help menu for each build. "Select Sample" and the download entry are
// in both, while editing help and creating, saving or deleting samples belong to the working copy.
// "Reset Sample" is also worded differently there.
void TestMainWindowMenu::helpMenuFollowsWorkingCopy_data() {
    QTest::addColumn<bool>("workingCopy");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("packaged") << false
                              << QStringList{"Help Content",   "Messages",   SEP,
                                             "Select Sample",  "Reset Sample", "Download latest Samples\u2026",
                                             SEP,              "Report a Bug\u2026", "About Larkspan"};
    QTest::newRow("working copy") << true
                                  << QStringList{"Help Content",
                                                 "Messages",
                                                 SEP,
                                                 "Edit Help",
                                                 "Save Help to Resources",
                                                 "Reset Help from Resources",
                                                 SEP,
                                                 "Create Sample",
                                                 "Create Sample from Current Manuscript",
                                                 "Select Sample",
                                                 "Save Sample to Resources (sign bundle)",
                                                 "Reset Sample from Resources",
                                                 "Delete Sample",
                                                 "Download latest Samples\u2026",
                                                 SEP,
                                                 "Report a Bug\u2026",
                                                 "About Larkspan"};
}

void TestMainWindowMenu::helpMenuFollowsWorkingCopy() {
    QFETCH(bool, workingCopy);
    QFETCH(QStringList, entries);
    MainWindowOptions options;
    options.workingCopyBuild = workingCopy;
    // A second window beside the one from init, which is always the packaged kind. It shares the
    // fixture's manuscript service and prompts, and as a local it is gone before cleanup tears
    // those down.
    MainWindow other(*m_manuscripts, m_prompts, options);
    QCOMPARE(other.allowSampleResourceEditing(), workingCopy);
    QCOMPARE(entryTexts(topMenu(other.menuBar(), "Help")), entries);
    // Compares pointers, not texts: the menu has to hold the very action that is registered as
    // messagesAction, so that a change to one is seen in the other.
    QCOMPARE(menuEntry(other.menuBar(), "Help>Messages"), test::windowPart<QAction>(other, "messagesAction"));
}

// An empty label means that the action has no text at all, which is usual for keys that no menu
// lists. Where a label is given, it must match the action's text exactly.
void TestMainWindowMenu::windowShortcuts_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("label");
    QTest::newRow("F11") << "F11" << QString();
    QTest::newRow("F5") << "F5" << QString("Next Left Panel");
    QTest::newRow("Shift+F5") << "Shift+F5" << QString();
    QTest::newRow("F6") << "F6" << QString("Next Main View");
    QTest::newRow("Shift+F6") << "Shift+F6" << QString();
    QTest::newRow("Ctrl+PgDown") << "Ctrl+PgDown" << QString();
    QTest::newRow("Ctrl+PgUp") << "Ctrl+PgUp" << QString();
    QTest::newRow("Alt+Down") << "Alt+Down" << QString();
    QTest::newRow("Alt+Up") << "Alt+Up" << QString();
    QTest::newRow("Ctrl+Alt+Right") << "Ctrl+Alt+Right" << QString();
    QTest::newRow("Ctrl+Alt+Left") << "Ctrl+Alt+Left" << QString();
    QTest::newRow("F3") << "F3" << QString();
    QTest::newRow("Shift+F3") << "Shift+F3" << QString();
    QTest::newRow("Ctrl+F3") << "Ctrl+F3" << QString();
    QTest::newRow("Ctrl+Shift+F3") << "Ctrl+Shift+F3" << QString();
    QTest::newRow("F7") << "F7" << QString();
    QTest::newRow("Shift+F7") << "Shift+F7" << QString();
    QTest::newRow("Ctrl+0") << "Ctrl+0" << "Entity Panel \u2014 Four-Up Split";
    // Gives "Ctrl+1" with "Focus Section 1" up to "Ctrl+5" with "Focus Section 5". Ctrl+0 has its
    // own row above because it stands for the four-up split and not for a section.
    for (int i = 1; i <= 5; ++i)
        QTest::newRow(qPrintable(QString("Ctrl+%1").arg(i)))
            << QString("Ctrl+%1").arg(i) << QString("Entity Panel \u2014 Focus Section %1").arg(i);
    QTest::newRow("F8") << "F8" << QString();
}

void TestMainWindowMenu::windowShortcuts() {
    QFETCH(QString, keys);
    QFETCH(QString, label);
    QList<QAction *> matches;
    for (QAction *action : window().actions())
        if (action->shortcut() == QKeySequence(keys))
            matches << action;
    // Exactly one, because Qt treats a key held by two active actions as ambiguous and triggers
    // neither. The check also guards first() below against an empty list.
    QCOMPARE(matches.size(), 1);
    QAction *action = matches.first();
    QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
    QCOMPARE(action->text(), label);
    // The window's own: it must keep working while focus mode hides the
    // menu bar. Only the keys of the research views are listed in View too.
    QVERIFY(action->associatedObjects().contains(&window()));
    // For F5 and F6 a menu among the owners is allowed, provided it is View. For another key, say
    // F11, listed is false and any menu found fails the check.
    const bool listed = keys == QLatin1String("F5") || keys == QLatin1String("F6");
    for (QObject *owner : action->associatedObjects())
        if (auto *menu = qobject_cast<QMenu *>(owner))
            QVERIFY(listed && menu == topMenu(window().menuBar(), "View"));
    QVERIFY(action->isEnabled());
}

void TestMainWindowMenu::focusSectionsAndTypewriterEntries() {
    // Each comparison adds 1 when the text matches and the action is enabled, so the sum of 5
    // stands for the actions behind Ctrl+1 to Ctrl+5. A disabled one lowers the sum just as a
    // missing one does.
    qsizetype focusPositions = 0;
    for (QAction *action : window().actions())
        focusPositions += action->text().startsWith(QString("Entity Panel \u2014 Focus Section ")) && action->isEnabled();
    QCOMPARE(focusPositions, 5);
    QVERIFY(part<QAction>("typewriterScrollFocusAction")->isCheckable());
    // No menu and no widget holds this action yet, so it can't be reached by the user through
    // either; only its existence and its checkable state are fixed here.
    QVERIFY(part<QAction>("typewriterScrollFocusAction")->associatedObjects().isEmpty());
}

// Goes through real mouse clicks instead of trigger(), so the menu itself decides whether an entry
// reacts. That is what makes the click on a disabled entry near the end meaningful.
void TestMainWindowMenu::clickingAnotherRadioEntryMovesTickAndDisabledState() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QMenu *view = topMenu(window().menuBar(), "View");
    view->popup(window().mapToGlobal(QPoint(0, 0)));
    // The menu has to be on screen before the click, since the position comes from actionGeometry
    // and the click goes to the popup itself.
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QAction *corkboard = menuEntry(window().menuBar(), "View>Corkboard");
    QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(corkboard).center());

    // The rule for a radio group after a choice: the ticked entry is disabled and the one that
    // lost its tick is enabled again. Corkboard and Content Editor swap both states here, and the
    // pages in the window follow.
    QVERIFY(corkboard->isChecked());
    QVERIFY(!corkboard->isEnabled());
    QVERIFY(!menuEntry(window().menuBar(), "View>Content Editor")->isChecked());
    QVERIFY(menuEntry(window().menuBar(), "View>Content Editor")->isEnabled());
    QVERIFY(part("corkboard")->isVisible());
    QVERIFY(!part("editorPanel")->isVisible());

    // Choosing an entry closed the menu, so it is opened again before the next click.
    view->popup(window().mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QAction *entities = menuEntry(window().menuBar(), "View>Entities");
    QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(entities).center());
    // Index and object name are checked together, so that reordering the pages of the stack is
    // noticed even if the right panel still appears.
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 1);
    QCOMPARE(part<QStackedWidget>("rightStack")->currentWidget()->objectName(), QString("entityPanelWidget"));
    QVERIFY(entities->isChecked() && !entities->isEnabled());
    QVERIFY(!menuEntry(window().menuBar(), "View>Description")->isChecked() &&
            menuEntry(window().menuBar(), "View>Description")->isEnabled());

    // A click on the ticked, disabled entry changes nothing.
    view->popup(window().mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(entities).center());
    QVERIFY(entities->isChecked());
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 1);
    // A click on a disabled entry doesn't close a menu, so it is closed by hand.
    view->close();
}

// Follows the right column through page 2 (Annotations), page 3 (the timeline's own panel) and
// back to page 2. Annotations is chosen first because it isn't the starting page: coming back to
// Description would not show that the earlier choice was remembered.
void TestMainWindowMenu::timelineShowsStoryTimeAndLeavingItRestoresThePage() {
    menuEntry(window().menuBar(), "View>Annotations")->trigger();
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 2);
    menuEntry(window().menuBar(), "View>Timeline View")->trigger();
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 3);
    QCOMPARE(part<QStackedWidget>("rightStack")->currentWidget()->objectName(), QString("timelineEntryPanel"));
    // The timeline's page has no entry in the View menu, so no right panel entry may stay ticked
    // while it is shown, even though the group is exclusive.
    for (QAction *action : part<QActionGroup>("rightPanelActionGroup")->actions())
        QVERIFY(!action->isChecked());
    menuEntry(window().menuBar(), "View>Content Editor")->trigger();
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 2);
    QVERIFY(menuEntry(window().menuBar(), "View>Annotations")->isChecked());
    // The window isn't shown yet, and isVisible() would be false for everything in it. isVisibleTo
    // asks whether the widget would be visible if the window were.
    QVERIFY(part("editorPanel")->isVisibleTo(&window()));
    QVERIFY(!part("timelinePanel")->isVisibleTo(&window()));
    // F6 from the timeline goes on to the research view and brings the
    // right column back as well.
    menuEntry(window().menuBar(), "View>Timeline View")->trigger();
    // Key presses reach window shortcuts only in an active window, so from here on it has to be
    // shown.
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QTest::keyClick(&window(), Qt::Key_F6);
    QVERIFY(part("researchDetailView")->isVisible());
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 2);
    // The research view is the last in the walk, so this press wraps round to the editor. The
    // right column has to stay on page 2, as neither of these two views brings its own page.
    QTest::keyClick(&window(), Qt::Key_F6);
    QVERIFY(part("editorPanel")->isVisible());
    QCOMPARE(part<QStackedWidget>("rightStack")->currentIndex(), 2);
}

void TestMainWindowMenu::f6WalksTheMainViewsAndWraps() {
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    // Each view is looked up once shown: the corkboard and the timeline are made then.
    for (const char *view : {"corkboard", "timelinePanel", "researchDetailView", "editorPanel"}) {
        QTest::keyClick(&window(), Qt::Key_F6);
        QVERIFY2(part(view)->isVisible(), view);
    }
    QVERIFY(!part("researchDetailView")->isVisible());
    // Backwards from the editor wraps to the research view at the other end, and a second press
    // goes on to the timeline. The ticks are checked as well, so that the keys and the View menu
    // can't drift apart.
    QTest::keyClick(&window(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(part("researchDetailView")->isVisible());
    QVERIFY(menuEntry(window().menuBar(), "View>Research")->isChecked());
    QTest::keyClick(&window(), Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(part("timelinePanel")->isVisible());
    QVERIFY(menuEntry(window().menuBar(), "View>Timeline View")->isChecked());
    QVERIFY(!part("editorPanel")->isVisible());
}

// An action that only a menu bar holds may lose its shortcut when the bar is hidden; F6 keeps
// working because the window holds the action too. The key is sent to the focused text editor,
// which also shows that the editor doesn't keep it for itself.
void TestMainWindowMenu::windowShortcutsWorkWithTheMenuBarHidden() {
    window().show();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    window().menuBar()->hide();
    window().contentEdit()->setFocus();
    QTest::keyClick(window().contentEdit(), Qt::Key_F6);
    QVERIFY(part("corkboard")->isVisible());
    QVERIFY(menuEntry(window().menuBar(), "View>Corkboard")->isChecked());
}

// Two separate reasons disable an entry in the group: it is ticked, or its "applicable" property
// is false. After the first sync Built-in Tokens is off for the second reason, Description for the
// first, and Entities, with neither, stays on.
void TestMainWindowMenu::radioRuleHonoursTheApplicableProperty() {
    QAction *tokens = menuEntry(window().menuBar(), "View>Built-in Tokens");
    tokens->setProperty("applicable", false);
    ViewCommands::syncRadioActiveDisabled(part<QActionGroup>("rightPanelActionGroup"));
    QVERIFY(!tokens->isEnabled());
    QVERIFY(!menuEntry(window().menuBar(), "View>Description")->isEnabled());
    QVERIFY(menuEntry(window().menuBar(), "View>Entities")->isEnabled());
    tokens->setProperty("applicable", true);
    // Setting the property does nothing by itself in this test; the group is synced again before
    // the entry is expected to be enabled.
    ViewCommands::syncRadioActiveDisabled(part<QActionGroup>("rightPanelActionGroup"));
    QVERIFY(tokens->isEnabled());
    // A null group has to be accepted. There is no result to compare, so the check is that the
    // call returns.
    ViewCommands::syncRadioActiveDisabled(nullptr);
}

void TestMainWindowMenu::disabledSplitShortcutsDoNothing() {
    window().show();
    // The wait matters more than usual: in an inactive window the shortcuts would not fire anyway,
    // and the zero counts below would prove nothing.
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QSignalSpy children(part<QAction>("splitToChildrenAction"), &QAction::triggered);
    QSignalSpy sibling(part<QAction>("splitSiblingAction"), &QAction::triggered);
    QTest::keyClick(&window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(children.count(), 0);
    QCOMPARE(sibling.count(), 0);
}

void TestMainWindowMenu::exitClosesTheWindow() {
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    menuEntry(window().menuBar(), "File>Exit")->trigger();
    // Read straight after trigger() with no event processing between, so Exit has to close the
    // window at once and not through a queued call.
    QVERIFY(!window().isVisible());
}

namespace {

// QObject::receivers is protected; a member pointer taken through a subclass reaches it on any object.
struct ReceiverCount : QObject {
    // The signal has to be passed as the text made by the SIGNAL macro, which is the form
    // QObject::receivers looks up.
    static int of(const QObject *object, const char *signal) {
        auto count = &ReceiverCount::receivers;
        return (object->*count)(signal);
    }
};

// Menus and exclusive groups connect to their actions themselves; a command adds one more.
int ownConnections(QAction *action) {
    QAction probe;
    // The menus must live until the count is taken, as a destroyed menu takes its connections with
    // it. They are declared after the probe and so are destroyed before it.
    std::vector<std::unique_ptr<QMenu>> menus;
    // One new menu for each menu that holds the action. F6, for example, is held by the window and
    // by View; only View counts here.
    for (QObject *owner : action->associatedObjects())
        if (qobject_cast<QMenu *>(owner)) {
            menus.push_back(std::make_unique<QMenu>());
            menus.back()->addAction(&probe);
        }
    QActionGroup group(nullptr);
    if (action->actionGroup())
        group.addAction(&probe);
    return ReceiverCount::of(&probe, SIGNAL(triggered(bool)));
}

// Gathers the entries a user can run, at any depth. An action that opens a submenu isn't added
// itself, only what lies inside it, since opening a menu needs no command.
void collectEntries(QMenu *menu, QList<QAction *> &entries) {
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (action->menu())
            collectEntries(action->menu(), entries);
        else
            entries << action;
    }
}

} // namespace

// Both builds are walked because the Help menu of the working copy has entries that the packaged
// one lacks.
void TestMainWindowMenu::everyEntryRunsSomething_data() {
    QTest::addColumn<bool>("workingCopy");
    QTest::newRow("packaged") << false;
    QTest::newRow("working copy") << true;
}

void TestMainWindowMenu::everyEntryRunsSomething() {
    QFETCH(bool, workingCopy);
    MainWindowOptions options;
    options.workingCopyBuild = workingCopy;
    MainWindow other(*m_manuscripts, m_prompts, options);
    QList<QAction *> entries;
    for (QAction *top : other.menuBar()->actions())
        if (top->menu())
            collectEntries(top->menu(), entries);
    const int menuEntries = int(entries.size());
    // The window's own actions are added to cover the keys that no menu lists. Those in both
    // places, such as F5 and F6, are simply checked twice.
    entries << other.actions();
    // Fails if the window contributed nothing, in which case the loop would pass without having
    // looked at a single shortcut.
    QVERIFY(entries.size() > menuEntries);
    for (QAction *action : entries) {
        // Many shortcut actions have no text, so a failure names them by their key instead.
        const QString where = action->text().isEmpty() ? action->shortcut().toString() : action->text();
        // If an action has three receivers and its probe has two, one is left for the command.
        // Zero means that only Qt's own menus and groups are listening.
        const int connections = ReceiverCount::of(action, SIGNAL(triggered(bool))) - ownConnections(action);
        // The one entry that only says what this build lacks.
        if (action->text() == QLatin1String("CSL processor not available in this build")) {
            QVERIFY(!action->isEnabled());
            QCOMPARE(connections, 0);
            continue;
        }
        QVERIFY2(connections > 0, qPrintable(where + " runs nothing"));
    }
}

// The test class is declared in this source file and uses Q_OBJECT, so moc's output has to be
// included after it.
LARKSPAN_TEST_MAIN(TestMainWindowMenu)
#include "tst_mainwindowmenu.moc"

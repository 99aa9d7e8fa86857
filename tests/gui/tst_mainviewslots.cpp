/*
 * Drives the view menu, F5, F6 and F11 in a running window and compares the visible sections,
 * their sizes, the menu ticks and the stored settings. The left splitter holds four sections, and
 * shownSections turns their state into a short string such as "TIC", which most checks use. The
 * lower slot shows either the research section or the index and collections, never both, and each
 * change is stored for the manuscript so that reopening can restore it.
 */
#include "gui/outline/indexpanel.h"
#include "gui/shell/viewcommands.h"
#include "shellbook.h"

#include <QActionGroup>

using namespace larkspan;

// The centre column's main views and the left column's lower slot in the
// running window: F5 and Shift+F5 through the slot's states, the splitter
// rows each state gives, View > Research Library, and the views and slot a
// manuscript brings back when it is opened.
class TestMainViewSlots : public QObject, protected test::ShellBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void splitterRows_data();
    void splitterRows();
    void f5WalksTheSlotStates_data();
    void f5WalksTheSlotStates();
    void researchLibraryEntryOpensAndClosesTheSlot();
    void indexRefreshesKeepTheResearchSlotAndTheFocusLayout();
    void slotAndMainViewComeBackWithTheManuscript();
    void aManuscriptWithoutStoredChoicesKeepsWhatOpeningSetUp();
    void storedSlotChoices_data();
    void storedSlotChoices();
    void noViewSwitchResizesTheWindow_data();
    void noViewSwitchResizesTheWindow();

private:
    // Which of the four left sections are shown, as "TICR" letters.
    QString shownSections() {
        QString shown;
        const char letters[] = {'T', 'I', 'C', 'R'};
        for (int i = 0; i < 4; ++i)
            if (!leftSplitter().widget(i)->isHidden())
                shown += QLatin1Char(letters[i]);
        return shown;
    }
};

// With a height of 601, the tree gets 300 whenever anything is shown below it, and the odd pixel
// is dropped. The lower 300 goes to one section or is split into 150 and 150. Alone, the tree
// takes all 601. Research takes the whole lower half even when the other two flags are set.
void TestMainViewSlots::splitterRows_data() {
    QTest::addColumn<bool>("index");
    QTest::addColumn<bool>("collections");
    QTest::addColumn<bool>("research");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("A research") << true << true << true << QList<int>{300, 0, 0, 300};
    QTest::newRow("B index and collections") << true << true << false << QList<int>{300, 150, 150, 0};
    QTest::newRow("C index alone") << true << false << false << QList<int>{300, 300, 0, 0};
    QTest::newRow("D collections alone") << false << true << false << QList<int>{300, 0, 300, 0};
    QTest::newRow("E tree alone") << false << false << false << QList<int>{601, 0, 0, 0};
}

void TestMainViewSlots::splitterRows() {
    QFETCH(bool, index);
    QFETCH(bool, collections);
    QFETCH(bool, research);
    QFETCH(QList<int>, sizes);
    QCOMPARE(ViewCommands::leftSplitterSizes(601, index, collections, research), sizes);
}

// From the hidden state F5 goes to research, then collections, then hidden again, and Shift+F5
// goes the other way. If the index is open it stays visible in every state but research, so
// "hidden" reads "TI" with it and "T" without it.
void TestMainViewSlots::f5WalksTheSlotStates_data() {
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<bool>("backward");
    // The sections shown after each press, and the share of the column the
    // tree then has (in quarters).
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<int>>("treeQuarters");
    QTest::newRow("index, F5") << true << false << QStringList{"TR", "TIC", "TI", "TR"} << QList<int>{2, 2, 2, 2};
    QTest::newRow("index, Shift+F5") << true << true << QStringList{"TIC", "TR", "TI"} << QList<int>{2, 2, 2};
    QTest::newRow("no index, F5") << false << false << QStringList{"TR", "TC", "T"} << QList<int>{2, 2, 4};
}

// Brings the slot to its hidden state first and then presses the key once for each expected entry.
// After each press it checks sections, sizes, menu ticks and the stored research setting together.
void TestMainViewSlots::f5WalksTheSlotStates() {
    QFETCH(bool, withIndex);
    QFETCH(bool, backward);
    QFETCH(QStringList, shown);
    QFETCH(QList<int>, treeQuarters);
    openBook({}, withIndex ? QStringList{QStringLiteral("index")} : QStringList{});
    clickNode(m_scenes.at(0));
    // Opening follows the stored collections choice; the hidden state is the walk's start.
    QCOMPARE(shownSections(), withIndex ? QStringLiteral("TIC") : QStringLiteral("TC"));
    press(Qt::Key_F5);
    QCOMPARE(shownSections(), withIndex ? QStringLiteral("TI") : QStringLiteral("T"));
    for (int i = 0; i < shown.size(); ++i) {
        press(Qt::Key_F5, backward ? Qt::ShiftModifier : Qt::NoModifier);
        // Lets pending layout work finish, so the sizes read below belong to the new state.
        QCoreApplication::processEvents();
        QCOMPARE(shownSections(), shown.at(i));
        const QList<int> sizes = leftSplitter().sizes();
        int total = 0;
        for (int size : sizes)
            total += size;
        // The handles between shown sections take a few pixels of the column.
        QVERIFY2(std::abs(sizes.at(0) - total * treeQuarters.at(i) / 4) <= 12,
                 qPrintable(QStringLiteral("%1: %2").arg(shown.at(i)).arg(sizes.at(0))));
        // A hidden section must have size 0, and a shown one at least about a quarter of the
        // column, the share of index and collections when both are open. This catches a section
        // that is shown but squeezed flat.
        for (int section = 1; section < 4; ++section) {
            if (leftSplitter().widget(section)->isHidden())
                QCOMPARE(sizes.at(section), 0);
            else
                QVERIFY2(sizes.at(section) >= total / 4 - 12, qPrintable(shown.at(i)));
        }
        const bool research = shown.at(i).contains('R');
        QCOMPARE(entry("View>Research Library")->isChecked(), research);
        QCOMPARE(entry("View>Smart Collections")->isChecked(), shown.at(i).contains('C'));
        QCOMPARE(stored("research_tree_panel_visible"), OrderedJson(research));
    }
    // Every row ends in a state without collections, so false has to be stored even though opening
    // had shown them.
    QCOMPARE(stored("smart_collections_panel_visible"), OrderedJson(shownSections().contains('C')));
}

// Opening research takes the slot away from the collections and clears their tick. Closing it does
// not bring them back: "TIC" becomes "TR" and then "TI", with tree and index sharing the column
// equally.
void TestMainViewSlots::researchLibraryEntryOpensAndClosesTheSlot() {
    openBook({}, {QStringLiteral("index")});
    clickNode(m_scenes.at(0));
    QCOMPARE(shownSections(), QStringLiteral("TIC"));
    QVERIFY(entry("View>Smart Collections")->isChecked());
    entry("View>Research Library")->trigger();
    QCOMPARE(shownSections(), QStringLiteral("TR"));
    QVERIFY(entry("View>Research Library")->isChecked());
    QVERIFY(!entry("View>Smart Collections")->isChecked());
    entry("View>Research Library")->trigger();
    QCOMPARE(shownSections(), QStringLiteral("TI"));
    QVERIFY(!entry("View>Research Library")->isChecked());
    const QList<int> sizes = leftSplitter().sizes();
    QVERIFY(std::abs(sizes.at(0) - sizes.at(1)) <= 12);
}

// A refresh of the index panel must not make it appear while research has the slot or while F11
// has reduced the column to the tree. Leaving that layout with F11 brings back "TIC", the state
// from before it.
void TestMainViewSlots::indexRefreshesKeepTheResearchSlotAndTheFocusLayout() {
    openBook({}, {QStringLiteral("index")});
    clickNode(m_scenes.at(0));
    entry("View>Research Library")->trigger();
    QCOMPARE(shownSections(), QStringLiteral("TR"));
    // A save or a rebuild refreshes the index panel, which asks to be seen.
    m_window->indexPanel()->refreshNow();
    QCOMPARE(shownSections(), QStringLiteral("TR"));
    press(Qt::Key_F5);
    QCOMPARE(shownSections(), QStringLiteral("TIC"));

    entry("View>Corkboard")->trigger();
    press(Qt::Key_F11);
    QCOMPARE(shownSections(), QStringLiteral("T"));
    m_window->indexPanel()->refreshNow();
    QCOMPARE(shownSections(), QStringLiteral("T"));
    press(Qt::Key_F11);
    QCOMPARE(shownSections(), QStringLiteral("TIC"));
}

// Leaves the manuscript with research open and the timeline in the centre, then opens it in a
// second window. Several views are visited first to show that the last choice is the one kept.
void TestMainViewSlots::slotAndMainViewComeBackWithTheManuscript() {
    openBook();
    clickNode(m_scenes.at(0));
    entry("View>Research Library")->trigger();
    entry("View>Corkboard")->trigger();
    QCOMPARE(stored("main_view_index"), OrderedJson(MAIN_VIEW_CORKBOARD));
    QCOMPARE(stored("research_tree_panel_visible"), OrderedJson(true));
    entry("View>Content Editor")->trigger();
    entry("View>Timeline View")->trigger();
    QCOMPARE(stored("main_view_index"), OrderedJson(MAIN_VIEW_TIMELINE));

    // Another window over the same profile opens the manuscript as it was left.
    QVERIFY(showWindow());
    // Key presses go through window shortcuts, which react only in the active window, so the new
    // window must be active before F6 is sent.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    reopen();
    QCOMPARE(shownSections(), QStringLiteral("TR"));
    QVERIFY(part("timelinePanel")->isVisible());
    QVERIFY(!part("editorPanel")->isVisible());
    QVERIFY(entry("View>Timeline View")->isChecked());
    QCOMPARE(stack().currentIndex(), PANEL_STORYTIME);
    // F6 moves on from the restored view, from the timeline to the research view and then to the
    // editor, which shows that the cycle also knows where it stands.
    press(Qt::Key_F6);
    QVERIFY(part("researchDetailView")->isVisible());
    QCOMPARE(stack().currentIndex(), PANEL_DESC);
    press(Qt::Key_F6);
    QVERIFY(part("editorPanel")->isVisible());
    QCOMPARE(stack().currentIndex(), PANEL_DESC);
}

// Opening must not store a choice by itself. The overrides are checked for absence first, so what
// is visible afterwards comes from the defaults.
void TestMainViewSlots::aManuscriptWithoutStoredChoicesKeepsWhatOpeningSetUp() {
    openBook();
    QVERIFY(!settings().hasManuscriptOverride("main_view_index"));
    QVERIFY(!settings().hasManuscriptOverride("research_tree_panel_visible"));
    QVERIFY(part("editorPanel")->isVisible());
    // The collections default to shown and opening shows them.
    QCOMPARE(shownSections(), QStringLiteral("TC"));
    QCOMPARE(stack().currentIndex(), PANEL_DESC);
}

// Research takes the slot whenever its stored value is true, whatever is stored for the
// collections. The index is not open here, so no row contains "I".
void TestMainViewSlots::storedSlotChoices_data() {
    QTest::addColumn<bool>("research");
    QTest::addColumn<bool>("collections");
    QTest::addColumn<QString>("shown");
    QTest::newRow("research wins") << true << true << "TR";
    // Research off with the collections shown leaves the slot to them.
    QTest::newRow("collections kept") << false << true << "TC";
    QTest::newRow("both off") << false << false << "T";
    QTest::newRow("research alone") << true << false << "TR";
}

// Writes both settings directly and reopens the book, so the result comes from restoring and not
// from a menu action. The collections tick follows what is visible: with both values true it is
// off.
void TestMainViewSlots::storedSlotChoices() {
    QFETCH(bool, research);
    QFETCH(bool, collections);
    QFETCH(QString, shown);
    openBook();
    settings().setManuscript("research_tree_panel_visible", research);
    settings().setManuscript("smart_collections_panel_visible", collections);
    reopen();
    QCOMPARE(shownSections(), shown);
    QCOMPARE(entry("View>Research Library")->isChecked(), research);
    QCOMPARE(entry("View>Smart Collections")->isChecked(), shown.contains('C'));
}

// The row names are also the menu paths, so a failed row names the view it started from.
void TestMainViewSlots::noViewSwitchResizesTheWindow_data() {
    QTest::addColumn<QString>("from");
    for (const char *view : {"View>Research", "View>Corkboard", "View>Timeline View"})
        QTest::newRow(view) << QString::fromLatin1(view);
}

// Goes to another view and back to the editor, and the window must stay at 1000 by 700 both times.
// Qt enlarges a window whose layout needs more room than it has, so the minimum height is checked
// as well.
void TestMainViewSlots::noViewSwitchResizesTheWindow() {
    QFETCH(QString, from);
    openBook({QStringLiteral("<p>Rain on the quay.</p>")});
    // A window as tall as a small screen allows.
    m_window->resize(1000, 700);
    QTRY_COMPARE(m_window->size(), QSize(1000, 700));
    clickNode(m_scenes.at(0));
    QAction *source = entry(from.toLatin1().constData());
    // Stops with the path in the message if the menu has no such entry, before the pointer is
    // used.
    QVERIFY2(source, qPrintable(from));
    source->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(m_window->size(), QSize(1000, 700));
    entry("View>Content Editor")->trigger();
    QCoreApplication::processEvents();
    // A resize may come from a later event, so the window gets a little time before it is measured
    // again.
    QTest::qWait(50);
    QCOMPARE(m_window->size(), QSize(1000, 700));
    QVERIFY2(m_window->minimumSizeHint().height() <= 700, qPrintable(QString::number(m_window->minimumSizeHint().height())));
}

LARKSPAN_TEST_MAIN(TestMainViewSlots)
#include "tst_mainviewslots.moc"

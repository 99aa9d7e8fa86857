/*
 * Runs a small manuscript through the collection filter and compares the leaves it picks by their
 * position labels, then drives the same filter through the panel, the editing dialog and the real
 * window. The filter and panel tests build their own store on the stack, while the window tests
 * create a manuscript through the menu and work on that. Dialogs are answered by a scripted
 * handler, which has to be in place before the action that opens the dialog. List rows keep one
 * layout: two built-in collections, a separator, then the user's own from row 3.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/scripteduserprompts.h"
#include "support/outlinerows.h"
#include "gui/planning/collectiondialog.h"
#include "gui/planning/collectionspanel.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "images/storefixture.h"
#include "services/planning/collectionfilter.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// Numbered words joined by single blanks in one paragraph: words(3) holds w0 w1 w2. The argument
// is therefore exactly the word count a filter should find.
QString words(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("w%1").arg(i);
    return QStringLiteral("<p>") + list.join(u' ') + QStringLiteral("</p>");
}

// Leaves of every kind: a front title page, a contents page (never a
// candidate), chapter 3 with scenes (scene 2 of 1,204 words; scene 1 with
// two sections), a childless chapter 4 and a back-matter appendix.
struct Library : StoreFixture {
    // The title page and the appendix both hold number 1, while the body chapters hold 3 and 4.
    // Number alone can't give the reading order, then: front, body and back have to be ordered
    // first, or the appendix would come ahead of chapter 3.
    Library() {
        titlePage = addChapter(QStringLiteral("Title Page"), 1, QStringLiteral("front"), QStringLiteral("title"));
        contents = addChapter(QStringLiteral("Contents"), 2, QStringLiteral("front"), QStringLiteral("contents"));
        three = addChapter(QStringLiteral("Three"), 3);
        four = addChapter(QString(), 4);
        appendix = addChapter(QStringLiteral("Appendix"), 1, QStringLiteral("back"), QStringLiteral("appendix"));
        withSections = addScene(three, QStringLiteral("Parted"), 1);
        longScene = addScene(three, QStringLiteral("Long"), 2);
        first = addSection(withSections, QStringLiteral("A"), 1);
        second = addSection(withSections, QStringLiteral("B"), 2);
        setContent(QStringLiteral("scenes"), longScene, words(1204));
        // Five words, because the ampersand entity stands alone between blanks and counts as one.
        setContent(QStringLiteral("sections"), first, QStringLiteral("<p>Mary said salt &amp; pepper</p>"));
        // Content is stored here, but it is markup without a single word. The section must still
        // count as empty, just like the title page and the appendix, which are given no content at
        // all.
        setContent(QStringLiteral("sections"), second, QStringLiteral("<p><br /></p>"));
        // The angle brackets are escaped, so stripping the tags leaves the token in the text. It
        // counts as two words, the token and "waits".
        setContent(QStringLiteral("chapters"), four, QStringLiteral("<p>&lt;&lt;Mary:name&gt;&gt; waits</p>"));
        exec(QStringLiteral("INSERT INTO section_settings (id, section_id, key, value) VALUES ('a', ?, "
                            "'section_status', 'todo'), ('b', ?, 'section_status', 'final'), "
                            "('c', ?, 'section_color_label', 'red')"),
             {first, second, second});
        // A stored "none" beside leaves with no colour row at all, so that both ways of having no
        // colour must give the same answer.
        exec(QStringLiteral("INSERT INTO chapter_settings (id, chapter_id, key, value) VALUES ('d', ?, "
                            "'chapter_color_label', 'none')"),
             {four});
    }
    QString titlePage, contents, three, four, appendix, withSections, longScene, first, second;
};

// Keeps the order and any duplicates, so comparing the labels also catches a leaf in the wrong
// place or listed twice.
QStringList labelsOf(const QList<CollectionFilter::Candidate> &members) {
    QStringList out;
    for (const auto &member : members)
        out << member.positionLabel();
    return out;
}

// Front and back matter go by their title. Body chapters go by their number, so the one titled
// "Three" reads as Chapter 3 and the untitled one still gets a label. A section carries the whole
// path down from its chapter.
const QString TITLE = QStringLiteral("Title Page");
const QString SECTION_A = QStringLiteral("Chapter 3 - Scene 1 - Section 1");
const QString SECTION_B = QStringLiteral("Chapter 3 - Scene 1 - Section 2");
const QString LONG = QStringLiteral("Chapter 3 - Scene 2");
const QString FOUR = QStringLiteral("Chapter 4");
const QString APPENDIX = QStringLiteral("Appendix");

} // namespace

// Smart collections: the leaves a filter picks, the panel that lists them,
// the collection editor, and the window that stores them and opens a result.
class TestCollections : public QObject, protected WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test and each data row, also after tests that build only a
    // store, so the window teardown has to cope with no window having been set up.
    void cleanup();

    void leavesInReadingOrder();
    void filters_data();
    void filters();
    void idsTravelBoundBeyondTheVariableLimit();
    void resultRowsAndCounts();
    void panelListsAndRunsCollections();
    void dialogOpensOnTheGivenFilter_data();
    void dialogOpensOnTheGivenFilter();
    void windowCreatesEditsAndDeletesCollections();
    void doubleClickOpensTheScene();
    void recordsReadFromTheFileTolerateGaps();
};

void TestCollections::cleanup() {
    // Dropped before the teardown, so that no scripted answer of the finished test is left to
    // reply to a dialog opened while closing or in the next test.
    m_prompts.dialogHandler = {};
    tearDownWindowFixture();
}

void TestCollections::leavesInReadingOrder() {
    Library library;
    CollectionFilter filter(library.db);
    // No contents page, no chapter with scenes, no scene with sections.
    QCOMPARE(labelsOf(filter.runBuiltin(CollectionFilter::ALL_CONTENT)),
             (QStringList{TITLE, SECTION_A, SECTION_B, LONG, FOUR, APPENDIX}));
    // The title page and the appendix have no content, and section B has no words. Chapter 3 has
    // no text of its own either, but it is not a leaf and so stays out.
    QCOMPARE(labelsOf(filter.runBuiltin(CollectionFilter::EMPTY_CONTENT)),
             (QStringList{TITLE, SECTION_B, APPENDIX}));
    // An unknown built-in id gives an empty list, not every leaf.
    QVERIFY(filter.runBuiltin(QStringLiteral("something_else")).isEmpty());
}

// Type and value are plain text, the form in which a collection stores them, so numbers arrive as
// strings too. The members are listed in reading order, which is part of what gets compared.
void TestCollections::filters_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("members");
    QTest::newRow("todo includes leaves without a row") << "node_status" << "todo"
                                                        << QStringList{TITLE, SECTION_A, LONG, FOUR, APPENDIX};
    QTest::newRow("final") << "node_status" << "final" << QStringList{SECTION_B};
    QTest::newRow("colour none includes leaves without a row")
        << "card_colour" << "none" << QStringList{TITLE, SECTION_A, LONG, FOUR, APPENDIX};
    QTest::newRow("colour red") << "card_colour" << "red" << QStringList{SECTION_B};
    // No count lies below 0, so nothing matches. The next row takes the same limit from the other
    // side: the title page, section B and the appendix have 0 words, which is not more than 0.
    QTest::newRow("fewer than 0 words") << "word_count_lt" << "0" << QStringList{};
    QTest::newRow("more than 0 words") << "word_count_gt" << "0" << QStringList{SECTION_A, LONG, FOUR};
    // The comparison is strict: section A has exactly 5 words and stays out, chapter 4 has 2 and
    // is in.
    QTest::newRow("fewer than 5 words") << "word_count_lt" << "5" << QStringList{TITLE, SECTION_B, FOUR, APPENDIX};
    // A limit that can't be read as a number must match nothing. Taking it for 0 would return the
    // three leaves that have words.
    QTest::newRow("count not a number") << "word_count_gt" << "many" << QStringList{};
    // The keyword is trimmed and compared without regard to case. Left untrimmed, its leading
    // blank would miss section A, whose text begins with Mary.
    QTest::newRow("keyword in any case") << "keyword_contains" << " MARY " << QStringList{SECTION_A, FOUR};
    QTest::newRow("entity as keyword") << "entity_present" << "Mary" << QStringList{SECTION_A, FOUR};
    // Entities are not decoded before the search, so the letters of the ampersand entity are found
    // in section A.
    QTest::newRow("entities stay written") << "keyword_contains" << "amp;" << QStringList{SECTION_A};
    QTest::newRow("token slug") << "keyword_contains" << "&lt;&lt;mary:name" << QStringList{FOUR};
    // Trimming leaves an empty keyword, which any text would contain, so this case needs its own
    // answer: nothing matches.
    QTest::newRow("only blanks") << "keyword_contains" << "   " << QStringList{};
    // Blanks inside the keyword are kept as typed, while runs of blanks in the content shrink to
    // one. Two in a row can therefore not be found.
    QTest::newRow("two blanks never match") << "keyword_contains" << "mary  said" << QStringList{};
    QTest::newRow("unknown type") << "title_is" << "x" << QStringList{};
}

void TestCollections::filters() {
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QStringList, members);
    Library library;
    CollectionFilter filter(library.db);
    QCOMPARE(labelsOf(filter.runUser(type, value)), members);
}

void TestCollections::idsTravelBoundBeyondTheVariableLimit() {
    StoreFixture store;
    const QString chapter = store.addChapter(QStringLiteral("Big"), 1);
    QString last;
    // One transaction around all the inserts. Without it SQLite would commit each scene on its
    // own, which makes the set-up far slower. Afterwards "last" holds the id of scene 33,000.
    store.db.transaction([&] {
        for (int i = 1; i <= 33000; ++i)
            last = store.addScene(chapter, QString(), i);
    });
    store.exec(QStringLiteral("INSERT INTO scene_settings (id, scene_id, key, value) VALUES ('x', ?, 'scene_status', "
                              "'revised')"),
               {last});
    CollectionFilter filter(store.db);
    // More ids than SQLite takes placeholders in one statement.
    const auto revised = filter.runUser(QStringLiteral("node_status"), QStringLiteral("revised"));
    QCOMPARE(revised.size(), 1);
    QCOMPARE(revised.first().nodeId, last);
    QCOMPARE(filter.runUser(QStringLiteral("node_status"), QStringLiteral("todo")).size(), 32999);
}

void TestCollections::resultRowsAndCounts() {
    Library library;
    ScriptedUserPrompts prompts;
    CollectionsPanel panel(&library.db, prompts);
    CollectionRecord longOnes{QStringLiteral("Long"), QStringLiteral("word_count_gt"), QStringLiteral("1000")};
    CollectionRecord finals{QStringLiteral("Final"), QStringLiteral("node_status"), QStringLiteral("final")};
    CollectionRecord none{QStringLiteral("None"), QStringLiteral("keyword_contains"), QStringLiteral("zebra")};
    panel.setUserCollections({longOnes, finals, none});
    // Row 3 is the first record, and only the scene of 1,204 words exceeds its limit of 1000. The
    // result shows the count with a thousands separator, and the scene's title goes into the
    // tooltip.
    panel.collectionList()->setCurrentRow(3);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("1 result"));
    QCOMPARE(panel.resultsList()->item(0)->text(), QStringLiteral("Chapter 3 - Scene 2  (1,204 wds)"));
    QCOMPARE(panel.resultsList()->item(0)->toolTip(), QStringLiteral("Long"));
    // Row 1 is the built-in collection of empty leaves: title page, section B and appendix.
    panel.collectionList()->setCurrentRow(1);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("3 results"));
    panel.collectionList()->setCurrentRow(5);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("No matches."));
    QCOMPARE(panel.resultsList()->count(), 0);
    // A failing run says so and keeps the collection, so a refresh tries again.
    library.exec(QStringLiteral("ALTER TABLE sections RENAME TO sections_gone"));
    // Row 5 is still chosen, so the refresh runs its filter again, now on a store whose sections
    // table has another name. Once the name is restored, the same refresh must bring back the
    // ordinary answer without a new choice.
    panel.refresh();
    QVERIFY2(panel.resultsLabel().startsWith(QStringLiteral("Error: ")), qPrintable(panel.resultsLabel()));
    library.exec(QStringLiteral("ALTER TABLE sections_gone RENAME TO sections"));
    panel.refresh();
    QCOMPARE(panel.resultsLabel(), QStringLiteral("No matches."));
    // Taking the database away only brings back the prompt. The message about the missing
    // manuscript comes when a row is chosen after that.
    panel.setDatabase(nullptr);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("Select a collection above"));
    panel.collectionList()->setCurrentRow(0);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("No manuscript open."));
}

void TestCollections::panelListsAndRunsCollections() {
    Library library;
    ScriptedUserPrompts prompts;
    CollectionsPanel panel(&library.db, prompts);
    QSignalSpy changes(&panel, &CollectionsPanel::userCollectionsChanged);
    // With no user collections there is no separator either, so just the two built-in rows are
    // listed.
    QCOMPARE(panel.collectionList()->count(), 2);
    QVERIFY(panel.collectionList()->item(0)->font().italic());
    QCOMPARE(panel.resultsLabel(), QStringLiteral("Select a collection above"));

    // "+" opens the editor; the new collection is appended, stored and run.
    prompts.dialogHandler = [](QDialog &dialog) {
        auto *editor = qobject_cast<CollectionDialog *>(&dialog);
        // Any other dialog is rejected, so an unexpected prompt makes the checks below fail
        // instead of reaching for a null editor.
        if (!editor)
            return int(QDialog::Rejected);
        // The blanks around the name have to be gone from the record compared below.
        editor->nameEdit()->setText(QStringLiteral("  Finished  "));
        editor->typeCombo()->setCurrentIndex(editor->typeCombo()->findData(QStringLiteral("node_status")));
        editor->statusCombo()->setCurrentIndex(editor->statusCombo()->findData(QStringLiteral("final")));
        return clickDialogButton(dialog, QStringLiteral("OK"));
    };
    // The button is found by its object name, so renaming that object breaks this step.
    panel.findChild<QToolButton *>(QStringLiteral("collectionsAdd"))->click();
    QCOMPARE(prompts.asked().last().title, QStringLiteral("New Collection"));
    // Two rows become four, because the first user collection brings the separator with it.
    QCOMPARE(panel.collectionList()->count(), 4);
    QCOMPARE(panel.collectionList()->item(2)->text(), QString(17, QChar(0x2500)));
    // Without flags the separator can't be selected by the user, so it is never taken for a
    // collection to run.
    QCOMPARE(panel.collectionList()->item(2)->flags(), Qt::NoItemFlags);
    QCOMPARE(panel.collectionList()->currentRow(), 3);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("1 result"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(panel.userCollections(), (QList<CollectionRecord>{{QStringLiteral("Finished"),
                                                                QStringLiteral("node_status"),
                                                                QStringLiteral("final")}}));

    // A built-in row and the separator have no menu; a collection row edits and deletes.
    QMenu none;
    QVERIFY(!panel.buildCollectionMenu(none, panel.collectionList()->item(0)));
    QVERIFY(!panel.buildCollectionMenu(none, panel.collectionList()->item(2)));
    prompts.dialogHandler = [](QDialog &dialog) {
        auto *editor = qobject_cast<CollectionDialog *>(&dialog);
        editor->nameEdit()->setText(QStringLiteral("Short"));
        editor->typeCombo()->setCurrentIndex(editor->typeCombo()->findData(QStringLiteral("word_count_lt")));
        editor->countSpin()->setValue(5);
        return clickDialogButton(dialog, QStringLiteral("OK"));
    };
    QMenu menu;
    QVERIFY(panel.buildCollectionMenu(menu, panel.collectionList()->item(3)));
    // Action 0 edits and action 1 deletes, and the triggers below rely on that order. This menu is
    // used a second time for the cancelled edit.
    QCOMPARE(menu.actions().size(), 2);
    menu.actions().at(0)->trigger();
    QCOMPARE(prompts.asked().last().title, QStringLiteral("Edit Collection"));
    QCOMPARE(panel.collectionList()->item(3)->text(), QStringLiteral("Short"));
    QCOMPARE(changes.size(), 2);
    // The signal carries the whole list and not just the changed record. The number set in the
    // spin box arrives as text.
    QCOMPARE(changes.last().first().value<QList<CollectionRecord>>().first().filterValue, QStringLiteral("5"));
    // Not re-run at once; the next run uses the edited filter.
    QCOMPARE(panel.resultsLabel(), QStringLiteral("1 result"));
    panel.refresh();
    // Fewer than 5 words gives the title page, section B, chapter 4 and the appendix, in place of
    // the single final section found before the edit.
    QCOMPARE(panel.resultsLabel(), QStringLiteral("4 results"));
    // A cancelled edit changes nothing.
    prompts.dialogHandler = {};
    menu.actions().at(0)->trigger();
    QCOMPARE(changes.size(), 2);

    // Deleting clears the results whichever collection was shown.
    panel.collectionList()->setCurrentRow(0);
    QMenu again;
    QVERIFY(panel.buildCollectionMenu(again, panel.collectionList()->item(3)));
    again.actions().at(1)->trigger();
    // The separator leaves together with the last user collection, which takes the list from four
    // rows back to two.
    QCOMPARE(panel.collectionList()->count(), 2);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("Select a collection above"));
    QCOMPARE(panel.resultsList()->count(), 0);
    QCOMPARE(changes.size(), 3);
    QVERIFY(changes.last().first().value<QList<CollectionRecord>>().isEmpty());
}

void TestCollections::dialogOpensOnTheGivenFilter_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("returned");
    QTest::newRow("status") << "node_status" << "revised" << 1 << "revised";
    QTest::newRow("unknown status") << "node_status" << "lost" << 1 << "todo";
    QTest::newRow("count") << "word_count_gt" << "300" << 2 << "300";
    QTest::newRow("count not a number") << "word_count_lt" << "lots" << 2 << "0";
    QTest::newRow("colour") << "card_colour" << "purple" << 3 << "purple";
    QTest::newRow("keyword trimmed") << "keyword_contains" << "  sea " << 0 << "sea";
    // An unknown type falls back to the keyword filter but keeps its value, so x ends up in the
    // text field.
    QTest::newRow("unknown type") << "title_is" << "x" << 0 << "x";
}

void TestCollections::dialogOpensOnTheGivenFilter() {
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(int, page);
    QFETCH(QString, returned);
    CollectionDialog dialog(nullptr, QStringLiteral("Name"), type, value);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Collection"));
    QCOMPARE(dialog.valueStack()->currentIndex(), page);
    QCOMPARE(dialog.filterValue(), returned);
    QCOMPARE(dialog.filterType(), CollectionFilter::isFilterType(type) ? type : QStringLiteral("keyword_contains"));
    QCOMPARE(dialog.minimumWidth(), 380);
    // Changing the type shows its editor at once.
    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(QStringLiteral("card_colour")));
    QCOMPARE(dialog.valueStack()->currentIndex(), 3);
    QCOMPARE(CollectionDialog().windowTitle(), QStringLiteral("New Collection"));
}

void TestCollections::windowCreatesEditsAndDeletesCollections() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Shelf"));
    auto *panel = part<CollectionsPanel>(QStringLiteral("collectionsPanel"));
    // Shown by default once a manuscript is open, with its View entry ticked.
    QVERIFY(!panel->isHidden());
    QAction *toggle = menuEntry(m_window->menuBar(), QStringLiteral("View>Smart Collections"));
    QVERIFY(toggle->isEnabled() && toggle->isChecked());

    m_prompts.dialogHandler = [](QDialog &dialog) {
        auto *editor = qobject_cast<CollectionDialog *>(&dialog);
        if (!editor)
            return int(QDialog::Rejected);
        editor->nameEdit()->setText(QStringLiteral("Sea"));
        // The type is left alone: a new collection starts out as a keyword filter, which the
        // stored record below confirms.
        editor->textEdit()->setText(QStringLiteral("sea"));
        return clickDialogButton(dialog, QStringLiteral("OK"));
    };
    panel->addCollection();
    SettingsService &settings = *m_window->services().settings;
    // Reads the setting anew on each call, so the checks see what was stored and not the panel's
    // own copy. The settings reference is used again after the manuscript is closed and reopened,
    // so the service object has to stay the same one throughout.
    const auto stored = [&settings] {
        return CollectionRecord::listFromJson(settings.get(QStringLiteral("smart_collections")));
    };
    QCOMPARE(stored(), (QList<CollectionRecord>{{QStringLiteral("Sea"), QStringLiteral("keyword_contains"),
                                                 QStringLiteral("sea")}}));
    m_prompts.dialogHandler = [](QDialog &dialog) {
        qobject_cast<CollectionDialog *>(&dialog)->nameEdit()->setText(QStringLiteral("Ocean"));
        return clickDialogButton(dialog, QStringLiteral("OK"));
    };
    // The index counts user collections only: 0 here is the collection at list row 3.
    panel->editCollection(0);
    QCOMPARE(stored().first().name, std::optional<QString>(QStringLiteral("Ocean")));
    // The next opening of the manuscript lists it again.
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    QVERIFY(panel->isHidden());
    // Closing takes the user's collections and the separator out of the list, so the rows found
    // after reopening must have been read from the file.
    QCOMPARE(panel->collectionList()->count(), 2);
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"))->trigger();
    QCOMPARE(panel->collectionList()->count(), 4);
    QCOMPARE(panel->collectionList()->item(3)->text(), QStringLiteral("Ocean"));
    panel->deleteCollection(0);
    QVERIFY(stored().isEmpty());

    // The View entry hides the panel and remembers it for this manuscript.
    toggle->trigger();
    QVERIFY(panel->isHidden());
    QVERIFY(!toggle->isChecked());
    // This stored false is what keeps the panel hidden after the manuscript is closed and opened
    // again. With no such value it would be shown.
    QCOMPARE(settings.get(QStringLiteral("smart_collections_panel_visible")), OrderedJson(false));
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"))->trigger();
    QVERIFY(panel->isHidden());
}

void TestCollections::doubleClickOpensTheScene() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Shelf"));
    StructureService &structure = *m_window->services().structure;
    const QString chapter = structure.createChapter(QStringLiteral("One")).first();
    const QString scene = structure.createScene(chapter, QStringLiteral("Quay")).first();
    structure.createScene(chapter, QStringLiteral("Pier"));
    // The chapter and scenes were added straight through the service, so the change has to be
    // announced before the window can show them.
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    auto *panel = part<CollectionsPanel>(QStringLiteral("collectionsPanel"));
    // Chapter One has scenes and is therefore no leaf itself, which leaves Quay and Pier as the
    // two results.
    panel->collectionList()->setCurrentRow(0);
    QCOMPARE(panel->resultsLabel(), QStringLiteral("2 results"));
    QListWidget *results = panel->resultsList();
    // Lets pending layout work run before the row's rectangle is read, since the clicks below land
    // on the row only if the list already has its real size. The height check reports a list too
    // small to click.
    QCoreApplication::processEvents();
    results->scrollToItem(results->item(0));
    QVERIFY2(results->viewport()->height() > 10, qPrintable(QString::number(results->viewport()->height())));
    const QRect row = results->visualItemRect(results->item(0));
    // Has to exist before the clicks, or the signal would be missed. One double-click must emit it
    // exactly once, with the node's type and id.
    QSignalSpy navigate(panel, &CollectionsPanel::navigateRequested);
    // The view takes a double-click only on the row the press before it hit.
    QTest::mousePress(results->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseRelease(results->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(results->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(navigate.size(), 1);
    QCOMPARE(navigate.first(), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::SCENE, scene})}));
    // Navigation has to reach the window's selection and the outline as well, not just leave the
    // panel as a signal.
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(scene));
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), scene));
    // The rebuilt outline re-runs the shown collection.
    structure.createScene(chapter, QStringLiteral("Dock"));
    m_window->manuscript().session()->announceStructureChanged(scene);
    // Row 0 is still chosen, so the count rises from 2 to 3 without another click.
    QCOMPARE(panel->resultsLabel(), QStringLiteral("3 results"));
}

void TestCollections::recordsReadFromTheFileTolerateGaps() {
    // Each entry has a gap: an object without a name, a bare number, and an object without a
    // filter type.
    const OrderedJson stored = OrderedJson::parse(R"([{"filter_type": "node_status"}, 7, {"name": "X"}])");
    const QList<CollectionRecord> records = CollectionRecord::listFromJson(stored);
    // Every entry gives a record, even the number 7, so positions in the list stay equal to those
    // in the file.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).displayName(), QStringLiteral("Unnamed"));
    QCOMPARE(records.at(0).filterValue, QString());
    QVERIFY(!records.at(2).filterType);
    // An object at the top level, where an array belongs, gives an empty list.
    QVERIFY(CollectionRecord::listFromJson(OrderedJson::parse(R"({"name": "X"})")).isEmpty());
    Library library;
    ScriptedUserPrompts prompts;
    CollectionsPanel panel(&library.db, prompts);
    panel.setUserCollections(records);
    QCOMPARE(panel.collectionList()->item(3)->text(), QStringLiteral("Unnamed"));
    // A record without a filter type matches nothing.
    panel.collectionList()->setCurrentRow(5);
    QCOMPARE(panel.resultsLabel(), QStringLiteral("No matches."));
}

LARKSPAN_TEST_MAIN(TestCollections)
#include "tst_collections.moc"

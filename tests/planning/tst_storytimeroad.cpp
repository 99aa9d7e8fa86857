/*
 * Drives the Story Time page by real keys, clicks and drops in a running window, and compares
 * three places after each step: the page's fields, the stored record and the timeline's cards. An
 * edit in a field is saved as it is typed and the timeline follows it; in the other direction,
 * selecting a node, renumbering or dropping a card reloads the page. Each test opens its own book,
 * places scenes through the fixture and then shows the timeline if it needs one. Calls to settle()
 * let deferred updates finish before widgets are looked up again.
 */
#include "database/dbhandler.h"
#include "gui/common/windowconstants.h"
#include "gui/common/openmanuscript.h"
#include "gui/planning/timelineentrypanel.h"
#include "gui/planning/timelineordinaledit.h"
#include "timelinebook.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

using namespace larkspan;
using Kind = TimelineDropTarget::Kind;
using test::menuEntry;

// Lets the optional ordinal be used as a test data column and be read back by QFETCH.
Q_DECLARE_METATYPE(std::optional<qint64>)

// The Story Time page in the running window: what it shows for each node,
// how its fields are read and saved, and how it and the timeline follow
// each other.
class TestStoryTimeRoad : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void ordinalValidation_data();
    void ordinalValidation();
    void typingTwoThenFiveSavesTwoThenTwentyFive();
    void textFieldsAreTrimmedAndBlanksNull();
    void pageFollowsTheNode();
    void unplacedCardSuggestsTheNextTen_data();
    void unplacedCardSuggestsTheNextTen();
    void suggestionOnlyWithTheStoryTimePageInFront();
    void renumberReloadsThePage();
    void keystrokeRedrawsOnlyItsCard();
    void leavingTheTimelineBringsTheRightColumnBack();
    void failedSaveIsReportedAndNothingIsStored();

private:
    TimelineEntryPanel &entry() { return m_window->storyTimePanel(); }
    void selectScene(int scene) { clickNode(m_scenes.at(scene)); }
};

void TestStoryTimeRoad::ordinalValidation_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::optional<qint64>>("stored");
    QTest::addColumn<bool>("red");
    QTest::newRow("12") << "12" << std::optional<qint64>(12) << false;
    QTest::newRow("12 with blanks") << " 12 " << std::optional<qint64>(12) << false;
    // A leading zero doesn't switch to octal: 010 is ten, not eight.
    QTest::newRow("010") << "010" << std::optional<qint64>(10) << false;
    // Ordinals typed by hand start at 1, so zero and negative numbers are marked red and store
    // null.
    QTest::newRow("0") << "0" << std::optional<qint64>() << true;
    QTest::newRow("-5") << "-5" << std::optional<qint64>() << true;
    QTest::newRow("1.5") << "1.5" << std::optional<qint64>() << true;
    QTest::newRow("abc") << "abc" << std::optional<qint64>() << true;
    // An empty field is a valid way to say "no ordinal", so it stores null without the red border.
    QTest::newRow("empty") << "" << std::optional<qint64>() << false;
}

void TestStoryTimeRoad::ordinalValidation() {
    QFETCH(QString, typed);
    QFETCH(std::optional<qint64>, stored);
    QFETCH(bool, red);
    openBook(1);
    // The scene starts with a stored 30, so the rows that expect null prove that a refused text
    // clears the old value instead of leaving it.
    place(0, 30);
    selectScene(0);
    QLineEdit *ordinal = entry().ordinalEdit();
    QCOMPARE(ordinal->text(), QStringLiteral("30"));
    ordinal->selectAll();
    // Delete empties the field before typing starts. In the "empty" row keyClicks sends nothing,
    // so this key is the whole edit.
    QTest::keyClick(ordinal, Qt::Key_Delete);
    QTest::keyClicks(ordinal, typed);
    QCOMPARE(entry().currentData().ordinal, stored);
    // Saving goes key by key: for "1.5" the first key alone is a valid 1, and the later keys have
    // to take it back to null.
    QCOMPARE(ordinalOf(0), stored);
    QCOMPARE(ordinal->styleSheet(), red ? QStringLiteral("border: 1px solid red;") : QString());
    // The text stays as typed, whatever its value.
    QCOMPARE(ordinal->text(), typed);
}

void TestStoryTimeRoad::typingTwoThenFiveSavesTwoThenTwentyFive() {
    openBook(2);
    place(1, 10);
    showTimeline();
    selectScene(0);
    QList<std::optional<qint64>> saved;
    QList<QList<qint64>> columns;
    // The slot runs inside keyClicks, so it records the state right at the change, with no
    // settle() in between.
    connect(&entry(), &TimelineEntryPanel::changed, this, [&] {
        // The window saves before this listener runs; the store and the timeline already follow.
        saved << ordinalOf(0);
        columns << panel().columns();
    });
    QTest::keyClicks(entry().ordinalEdit(), QStringLiteral("2"));
    QTest::keyClicks(entry().ordinalEdit(), QStringLiteral("5"));
    QCOMPARE(saved, (QList<std::optional<qint64>>{2, 25}));
    // Scene B stays at 10. The 2 puts scene A in a column before it, the 25 in one after it, and
    // the column for 2 is gone again.
    QCOMPARE(columns, (QList<QList<qint64>>{{2, 10}, {10, 25}}));
    // The selection has to survive both column changes.
    QVERIFY(card(0)->isSelected());
}

void TestStoryTimeRoad::textFieldsAreTrimmedAndBlanksNull() {
    openBook(1);
    selectScene(0);
    QTest::keyClicks(entry().dateEdit(), QStringLiteral("  Day 3  "));
    // Blanks alone count as no value and are stored as null, unlike the date, which just loses its
    // outer blanks.
    QTest::keyClicks(entry().timeEdit(), QStringLiteral("   "));
    QTest::keyClicks(entry().threadEdit(), QStringLiteral("Alice POV"));
    QTest::keyClicks(entry().notesEdit(), QStringLiteral(" rain "));
    const TimelineRecord record = timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(0)});
    QCOMPARE(record.storyDate, std::optional<QString>(QStringLiteral("Day 3")));
    QCOMPARE(record.storyTime, std::nullopt);
    QCOMPARE(record.thread, std::optional<QString>(QStringLiteral("Alice POV")));
    QCOMPARE(record.notes, std::optional<QString>(QStringLiteral("rain")));
    // Saving the text fields of an unplaced scene must not place it.
    QCOMPARE(record.ordinal, std::nullopt);
}

void TestStoryTimeRoad::pageFollowsTheNode() {
    openBook(2);
    const QString section = m_window->services().structure->createSection(m_scenes.at(1), QStringLiteral("Part")).first();
    // The section was made through the service, so the change is announced and the outline
    // expanded before its row is clicked.
    m_window->manuscript().session()->announceStructureChanged(m_scenes.at(0));
    m_window->tree()->expandAll();
    timeline().save(NodeRef{NodeType::SECTION, section}, 40, QStringLiteral("Dawn"), std::nullopt, std::nullopt,
                    std::nullopt);
    // The spy starts after the setup, so whatever it counts comes from moving between nodes.
    QSignalSpy changed(&entry(), &TimelineEntryPanel::changed);

    selectScene(0);
    QVERIFY(entry().isEnabled());
    QCOMPARE(entry().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, m_scenes.at(0)}));
    // A scene with sections has no story time of its own; its section has.
    clickNode(m_scenes.at(1));
    QVERIFY(!entry().isEnabled());
    QCOMPARE(entry().node(), std::nullopt);
    clickNode(section);
    QVERIFY(entry().isEnabled());
    QCOMPARE(entry().ordinalEdit()->text(), QStringLiteral("40"));
    QCOMPARE(entry().dateEdit()->text(), QStringLiteral("Dawn"));
    // The manuscript itself takes no story time, so the section's 40 and "Dawn" have to be cleared
    // from the fields.
    clickNode(m_id);
    QVERIFY(!entry().isEnabled());
    QVERIFY(entry().ordinalEdit()->text().isEmpty());
    QCOMPARE(entry().ordinalEdit()->styleSheet(), QString());
    // Loading and clearing never count as edits.
    QCOMPARE(changed.count(), 0);
}

void TestStoryTimeRoad::unplacedCardSuggestsTheNextTen_data() {
    QTest::addColumn<QList<qint64>>("placed");
    QTest::addColumn<qint64>("suggested");
    QTest::newRow("nothing placed") << QList<qint64>{} << qint64(10);
    // The suggestion is the next multiple of ten above the highest ordinal: after 35 comes 40, not
    // 45.
    QTest::newRow("10 and 35") << QList<qint64>{10, 35} << qint64(40);
}

void TestStoryTimeRoad::unplacedCardSuggestsTheNextTen() {
    QFETCH(QList<qint64>, placed);
    QFETCH(qint64, suggested);
    openBook(3);
    // Placing starts at the second scene, so the first one stays unplaced whatever the row holds.
    for (int i = 0; i < placed.size(); ++i)
        place(i + 1, placed.at(i));
    showTimeline();
    // Opening the timeline brings the Story Time page to the front, which the suggestion depends
    // on.
    QCOMPARE(m_window->findChild<QStackedWidget *>(QStringLiteral("rightStack"))->currentIndex(), PANEL_STORYTIME);
    QTest::mouseClick(card(0), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), m_scenes.at(0)));
    QCOMPARE(entry().ordinalEdit()->text(), QString::number(suggested));
    // Shown, not saved, until the author clicks into the field.
    QCOMPARE(ordinalOf(0), std::nullopt);
    // Clicking into the field accepts the suggestion: the null ordinal becomes the suggested one
    // and the card moves from the unplaced strip into the grid.
    QTest::mouseClick(entry().ordinalEdit(), Qt::LeftButton);
    QCOMPARE(ordinalOf(0), std::optional<qint64>(suggested));
    QVERIFY(panel().placedCard(NodeRef{NodeType::SCENE, m_scenes.at(0)}));
    QVERIFY(card(0)->isSelected());
}

void TestStoryTimeRoad::suggestionOnlyWithTheStoryTimePageInFront() {
    openBook(2);
    place(1, 10);
    showTimeline();
    // This comes after showTimeline(), which would put the Story Time page in front again. With
    // another page there, the click still selects the scene but the ordinal field stays empty.
    menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    QTest::mouseClick(card(0), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), m_scenes.at(0)));
    QVERIFY(entry().ordinalEdit()->text().isEmpty());
}

void TestStoryTimeRoad::renumberReloadsThePage() {
    openBook(3);
    place(0, 10);
    place(1, 15);
    place(2, 20);
    showTimeline();
    selectScene(1);
    QCOMPARE(entry().ordinalEdit()->text(), QStringLiteral("15"));
    QTest::mouseClick(part<QPushButton>(QStringLiteral("timelineRenumberButton")), Qt::LeftButton);
    // 15 rounds up to 20, and scene C, already at 20, has to make way and goes to 30.
    QCOMPARE(entry().ordinalEdit()->text(), QStringLiteral("20"));
    QCOMPARE(ordinalOf(2), std::optional<qint64>(30));
    // A drop of another node leaves the page alone; a drop of this one updates it.
    QVERIFY(dropScene(zone(Kind::Cell, 30, QStringLiteral("Main Timeline")), 0));
    QCOMPARE(entry().ordinalEdit()->text(), QStringLiteral("20"));
    // Scene A was alone in column 10, so that column disappears. The strip that has 20 as its
    // right neighbour and nothing on its left exists only once the grid has caught up.
    settle();
    QVERIFY(dropScene(zone(Kind::Strip, {}, QStringLiteral("Main Timeline"), std::nullopt, 20), 1));
    QCOMPARE(entry().ordinalEdit()->text(), QStringLiteral("10"));
}

void TestStoryTimeRoad::keystrokeRedrawsOnlyItsCard() {
    openBook(3);
    place(0, 20);
    place(1, 10);
    // Scene C shares column 20 with scene A, so the column stays when A moves to 10 and the grid
    // has no reason to be rebuilt.
    place(2, 20);
    showTimeline();
    selectScene(0);
    QPointer<TimelineNodeCard> own = card(0);
    QPointer<TimelineNodeCard> other = card(1);
    // A placed card sits in its cell and the cell in the grid, hence two steps up. A QPointer
    // turns null when its widget is destroyed, which is how a rebuild would show.
    QPointer<QWidget> grid = own->parentWidget()->parentWidget();
    QTest::keyClicks(entry().notesEdit(), QStringLiteral("storm"));
    QTest::keyClicks(entry().dateEdit(), QStringLiteral("Day 2"));
    settle();
    QVERIFY(own && other && grid);
    QCOMPARE(card(0), own.data());
    QCOMPARE(own->notesExcerpt(), QStringLiteral("storm"));
    QCOMPARE(own->row().storyDate, std::optional<QString>(QStringLiteral("Day 2")));
    // A new ordinal in an existing column moves the card and keeps the rest.
    entry().ordinalEdit()->selectAll();
    // insert() replaces the selection in one edit. Typed key by key, the 1 of "10" would be saved
    // first and open a column of its own.
    entry().ordinalEdit()->insert(QStringLiteral("10"));
    settle();
    QCOMPARE(ordinalOf(0), std::optional<qint64>(10));
    QVERIFY(own && other && grid);
    QCOMPARE(own->parentWidget(), zone(Kind::Cell, 10, QStringLiteral("Main Timeline")));
    // Cards in one cell stand in reading order, so scene A is above scene B although it arrived
    // later.
    QVERIFY(own->y() < other->y());
    QCOMPARE(panel().columns(), (QList<qint64>{10, 20}));
}

void TestStoryTimeRoad::leavingTheTimelineBringsTheRightColumnBack() {
    openBook(1);
    auto *stack = m_window->findChild<QStackedWidget *>(QStringLiteral("rightStack"));
    // A known page is put in front first, so that the test can tell whether leaving the timeline
    // restores it.
    menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    showTimeline();
    QCOMPARE(stack->currentIndex(), PANEL_STORYTIME);
    menuEntry(m_window->menuBar(), QStringLiteral("View>Content Editor"))->trigger();
    QCOMPARE(stack->currentIndex(), PANEL_NOTES);
    QVERIFY(!panel().isVisible());
}

void TestStoryTimeRoad::failedSaveIsReportedAndNothingIsStored() {
    openBook(1);
    place(0, 10, std::nullopt, QStringLiteral("kept"));
    showTimeline();
    selectScene(0);
    // With its table renamed, the next save is bound to fail in the database.
    m_db->execute(QStringLiteral("ALTER TABLE node_timeline RENAME TO node_timeline_away"));
    QTest::keyClicks(entry().notesEdit(), QStringLiteral("x"));
    QVERIFY(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Could not save the story time: ")));
    m_db->execute(QStringLiteral("ALTER TABLE node_timeline_away RENAME TO node_timeline"));
    QCOMPARE(timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(0)}).notes, std::optional<QString>("kept"));
    // The typed text stays in the field, in front of the old notes, while the store still holds
    // "kept".
    QCOMPARE(entry().notesEdit()->toPlainText(), QStringLiteral("xkept"));
}

LARKSPAN_TEST_MAIN(TestStoryTimeRoad)
#include "tst_storytimeroad.moc"

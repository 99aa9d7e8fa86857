/*
 * Tests the timeline panel in a running window: what it shows, what a drop writes to the store and
 * what it tells the author. The usual path is to open a book, place scenes through the fixture,
 * show the timeline, find a drop zone by its target and drop a scene on it, then compare the
 * store, the status bar and the grid. A drop writes at once, but the grid is redrawn later, so
 * settle() has to run before zones or cards are looked up again. The two data-driven ordinal tests
 * fix the arithmetic for inserting and renumbering.
 */
#include "database/dbhandler.h"
#include "gui/planning/timelinepanel.h"
#include "timelinebook.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

using namespace larkspan;
using Kind = TimelineDropTarget::Kind;

namespace {
// The name of the row for nodes without a thread. It is for display: a drop into this row stores a
// null thread, not this text.
const QString MAIN = QStringLiteral("Main Timeline");
const QString NO_ROOM = QStringLiteral(
    "No room to insert here \u2014 the surrounding ordinals are adjacent. Use Renumber to make space.");
}

// Needed for the columns that hold an ordinal or nothing, as the data rows pass them by type.
Q_DECLARE_METATYPE(std::optional<qint64>)

// The timeline view in the running window: its grid, its drops and their
// messages, Renumber, zoom, and what it shows when there is nothing to show.
class TestTimelinePanel : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void insertionOrdinal_data();
    void insertionOrdinal();
    void renumber_data();
    void renumber();
    void emptyStates();
    void flashbackGridHasTwoColumnsTwoRowsThreeStrips();
    void dropMessages_data();
    void dropMessages();
    void unplacedOntoUnplacedDoesNothing();
    void noRoomOnAdjacentStripWritesNothing();
    void starterTargetPlacesAtTen();
    void dropNeverDestroysItsTargetDuringTheDrop();
    void refusedPayloadsWriteNothing_data();
    void refusedPayloadsWriteNothing();
    void clicksNavigateAndUnplacedAlsoSelects();
    void zoomStepsAndLimits();
    void notesExcerptAtOneHundredTwenty();
    void failingStoreIsReportedAndNothingChanges();
    void threeThreadsPaintTheirRows();
};

void TestTimelinePanel::insertionOrdinal_data() {
    QTest::addColumn<std::optional<qint64>>("left");
    QTest::addColumn<std::optional<qint64>>("right");
    QTest::addColumn<std::optional<qint64>>("expected");
    const std::optional<qint64> none;
    // The typed parameters turn plain numbers into optionals. Streamed directly, an int wouldn't
    // match the type of the column.
    auto row = [](const char *name, std::optional<qint64> l, std::optional<qint64> r, std::optional<qint64> e) {
        QTest::newRow(name) << l << r << e;
    };
    row("(none, none)", none, none, 10);
    // Ordinals made by insertion are positive, so there is no room in front of 1.
    row("(none, 1)", none, 1, none);
    row("(none, 2)", none, 2, 1);
    // Up to 10, the right neighbour is halved and rounded down: 5 gives 2, 10 gives 5.
    row("(none, 5)", none, 5, 2);
    row("(none, 10)", none, 10, 5);
    // Above 10 the result is ten below the right neighbour: 11 gives 1, 30 gives 20.
    row("(none, 11)", none, 11, 1);
    row("(none, 30)", none, 30, 20);
    // At the end ten is added without rounding, so 7 leads to 17 and not to 20.
    row("(7, none)", 7, none, 17);
    row("(40, none)", 40, none, 50);
    // No whole number lies between 10 and 11, so the answer is null and the panel reports that
    // there is no room.
    row("(10, 11)", 10, 11, none);
    row("(10, 12)", 10, 12, 11);
    // In a gap of up to ten the middle is taken, rounded down: 10 and 13 give 11.
    row("(10, 13)", 10, 13, 11);
    row("(10, 20)", 10, 20, 15);
    row("(100, 110)", 100, 110, 105);
    // In a gap wider than ten the first multiple of ten after the left neighbour wins over the
    // middle: 10 and 21 give 20, not 15.
    row("(10, 21)", 10, 21, 20);
    row("(29, 40)", 29, 40, 30);
    row("(15, 40)", 15, 40, 20);
    row("(20, 45)", 20, 45, 30);
}

void TestTimelinePanel::insertionOrdinal() {
    QFETCH(std::optional<qint64>, left);
    QFETCH(std::optional<qint64>, right);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(computeInsertionOrdinal(left, right), expected);
}

void TestTimelinePanel::renumber_data() {
    QTest::addColumn<QList<qint64>>("before");
    QTest::addColumn<QList<qint64>>("after");
    QTest::addColumn<QString>("message");
    // 5, 7, 15 and 33 crowd each other up to 10, 20, 30 and 40; 100 is far enough away to stay;
    // 104 and 105 become 110 and 120. Six of the seven change, and the message counts just those.
    QTest::newRow("crowded start and a gap kept")
        << QList<qint64>{5, 7, 15, 33, 100, 104, 105} << QList<qint64>{10, 20, 30, 40, 100, 110, 120}
        << "Renumbered timeline ordinals to 10-spaced values (6 positions changed)";
    QTest::newRow("rounding") << QList<qint64>{12, 50, 51, 67} << QList<qint64>{10, 50, 60, 70}
                              << "Renumbered timeline ordinals to 10-spaced values (3 positions changed)";
    // 44 goes down to 40 and 45 up to 50, so the two don't collide.
    QTest::newRow("half rounds up") << QList<qint64>{10, 44, 45} << QList<qint64>{10, 40, 50}
                                    << "Renumbered timeline ordinals to 10-spaced values (2 positions changed)";
    QTest::newRow("already tidy") << QList<qint64>{10, 20, 30} << QList<qint64>{10, 20, 30}
                                  << "Timeline ordinals are already tidy";
    // A single change takes the singular, "1 position changed".
    QTest::newRow("one position") << QList<qint64>{7} << QList<qint64>{10}
                                  << "Renumbered timeline ordinals to 10-spaced values (1 position changed)";
}

void TestTimelinePanel::renumber() {
    QFETCH(QList<qint64>, before);
    QFETCH(QList<qint64>, after);
    QFETCH(QString, message);
    openBook(int(before.size()));
    for (int i = 0; i < before.size(); ++i)
        place(i, before.at(i));
    showTimeline();
    QSignalSpy renumbered(&panel(), &TimelinePanel::renumbered);
    QTest::mouseClick(part<QPushButton>(QStringLiteral("timelineRenumberButton")), Qt::LeftButton);
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(ordinalOf(i), std::optional<qint64>(after.at(i)));
    QCOMPARE(m_window->statusBar()->currentMessage(), message);
    // The signal comes once per click, even when the ordinals were tidy and nothing moved.
    QCOMPARE(renumbered.count(), 1);
    QList<qint64> columns = after;
    // Scenes with the same ordinal share a column. std::unique drops only neighbouring repeats, so
    // the expected lists have to be ascending.
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    QCOMPARE(panel().columns(), columns);
}

void TestTimelinePanel::emptyStates() {
    // openBook() would open a manuscript, so the window is set up by hand to start without one.
    setUpWindowFixture();
    QVERIFY(showWindow());
    m_window->showNormal();
    showTimeline();
    QCOMPARE(panel().emptyStateText(), QStringLiteral("No manuscript open."));
    QVERIFY(part(QStringLiteral("timelineUnplacedArea"))->isHidden());
    QVERIFY(part<QLabel>(QStringLiteral("timelineCountLabel"))->text().isEmpty());

    // A manuscript without chapters.
    m_id = m_manuscripts->createManuscript(QStringLiteral("Empty"), QStringLiteral("Ann"));
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Empty"));
    showTimeline();
    QCOMPARE(panel().emptyStateText(), QStringLiteral("No content found."));

    // Only front matter: nothing is eligible.
    m_window->services().structure->createSpecialChapter(QStringLiteral("dedication"));
    // The chapter was added behind the panel's back through the service, so it has to be told to
    // read again.
    panel().refresh();
    QCOMPARE(panel().emptyStateText(), QStringLiteral("No timeline-eligible content found."));
    QVERIFY(part(QStringLiteral("timelineUnplacedArea"))->isHidden());

    // A prologue counts; its unplaced leaf shows below the starter target.
    const QString prologue = m_window->services().structure->createSpecialChapter(QStringLiteral("prologue"));
    panel().refresh();
    QVERIFY(panel().emptyStateText().isEmpty());
    QVERIFY(panel().unplacedCard(NodeRef{NodeType::CHAPTER, prologue}));
    QCOMPARE(part<QLabel>(QStringLiteral("timelineStarterCaption"))->text(),
             QStringLiteral("No placed nodes yet. Drag a card here \u2014 or use the Story Time tab \u2014 to place it."));
    // The dedication isn't counted here either: the one unplaced leaf is the prologue.
    QCOMPARE(part<QLabel>(QStringLiteral("timelineCountLabel"))->text(), QStringLiteral("0 placed \u00b7 1 unplaced"));

    m_window->manuscriptFileCommands().closeManuscript();
    showTimeline();
    QCOMPARE(panel().emptyStateText(), QStringLiteral("No manuscript open."));
}

void TestTimelinePanel::flashbackGridHasTwoColumnsTwoRowsThreeStrips() {
    openBook(3);
    place(0, 10);
    place(1, 20, QStringLiteral("Flashback"));
    showTimeline();
    QCOMPARE(panel().columns(), (QList<qint64>{10, 20}));
    QCOMPARE(panel().threadRows(), (QStringList{MAIN, QStringLiteral("Flashback")}));
    int strips = 0;
    int cells = 0;
    // Strips are split by row like cells are, so a drop on a strip settles the thread as well as
    // the ordinal.
    for (TimelineDropZone *z : panel().dropZones()) {
        strips += z->target().kind == Kind::Strip;
        cells += z->target().kind == Kind::Cell;
    }
    QCOMPARE(strips, 3 * 2); // three insertion strips, one segment per row
    QCOMPARE(cells, 2 * 2);
    // The parent widget of a placed card is its cell, which makes it the test for where a card
    // sits.
    QVERIFY(panel().placedCard(NodeRef{NodeType::SCENE, m_scenes.at(0)})->parentWidget() == zone(Kind::Cell, 10, MAIN));
    QVERIFY(panel().placedCard(NodeRef{NodeType::SCENE, m_scenes.at(1)})->parentWidget() ==
            zone(Kind::Cell, 20, QStringLiteral("Flashback")));
    QCOMPARE(part<QLabel>(QStringLiteral("timelineCountLabel"))->text(), QStringLiteral("2 placed \u00b7 1 unplaced"));

    // The leading strip inserts at 5, the middle one at 15, the trailing one at 30.
    QVERIFY(dropScene(zone(Kind::Strip, {}, MAIN, std::nullopt, 10), 2));
    QCOMPARE(ordinalOf(2), std::optional<qint64>(5));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Inserted at ordinal 5"));
    settle();
    // Scene C goes back to unplaced between drops, so that the next strip again lies between the
    // original columns 10 and 20. The fixture writes to the store alone; refresh() brings the grid
    // in line.
    place(2, std::nullopt);
    panel().refresh();
    QVERIFY(dropScene(zone(Kind::Strip, {}, QStringLiteral("Flashback"), 10, 20), 2));
    QCOMPARE(ordinalOf(2), std::optional<qint64>(15));
    QCOMPARE(timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(2)}).thread,
             std::optional<QString>(QStringLiteral("Flashback")));
    settle();
    place(2, std::nullopt);
    panel().refresh();
    QVERIFY(dropScene(zone(Kind::Strip, {}, MAIN, 20, std::nullopt), 2));
    QCOMPARE(ordinalOf(2), std::optional<qint64>(30));
    // The drop was on the main row, so the thread is null.
    QCOMPARE(timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(2)}).thread, std::nullopt);
}

void TestTimelinePanel::dropMessages_data() {
    QTest::addColumn<int>("scene");
    // The kind is passed as an int and cast back in the test, which spares registering the enum as
    // a column type.
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("ordinal");
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("message");
    QTest::addColumn<std::optional<qint64>>("storedOrdinal");
    QTest::addColumn<QString>("storedThread");
    // Dropping a card on its own cell still counts as a placement, with its message and signal. An
    // empty stored thread in these rows means null.
    QTest::newRow("own cell") << 0 << int(Kind::Cell) << qint64(10) << MAIN << "Moved to ordinal 10"
                              << std::optional<qint64>(10) << QString();
    QTest::newRow("into another thread") << 0 << int(Kind::Cell) << qint64(10) << "Flashback"
                                         << "Moved to ordinal 10 \u2014 thread 'Flashback' (was 'Main Timeline')"
                                         << std::optional<qint64>(10) << "Flashback";
    QTest::newRow("out of a thread") << 1 << int(Kind::Cell) << qint64(20) << MAIN
                                     << "Moved to ordinal 20 \u2014 thread 'Main Timeline' (was 'Flashback')"
                                     << std::optional<qint64>(20) << QString();
    // The unplaced strip has no ordinal or thread, hence 0 and an empty text. The card loses its
    // ordinal but keeps its thread for the next placement.
    QTest::newRow("to the unplaced strip") << 1 << int(Kind::Unplace) << qint64(0) << QString()
                                           << "Moved to Unplaced Nodes" << std::optional<qint64>() << "Flashback";
}

void TestTimelinePanel::dropMessages() {
    QFETCH(int, scene);
    QFETCH(int, kind);
    QFETCH(qint64, ordinal);
    QFETCH(QString, thread);
    QFETCH(QString, message);
    QFETCH(std::optional<qint64>, storedOrdinal);
    QFETCH(QString, storedThread);
    openBook(3);
    place(0, 10, std::nullopt, QStringLiteral("keep these notes"));
    place(1, 20, QStringLiteral("Flashback"), QStringLiteral("and these"));
    // Scene C holds column 10 and the Flashback row, so both remain whichever of the other two
    // cards leaves.
    place(2, 10, QStringLiteral("Flashback"));
    showTimeline();
    QSignalSpy placements(&panel(), &TimelinePanel::placementChanged);
    QVERIFY(dropScene(zone(Kind(kind), ordinal, thread), scene));
    QCOMPARE(m_window->statusBar()->currentMessage(), message);
    QCOMPARE(placements.count(), 1);
    const TimelineRecord record = timeline().get(NodeRef{NodeType::SCENE, m_scenes.at(scene)});
    QCOMPARE(record.ordinal, storedOrdinal);
    QCOMPARE(record.thread.value_or(QString()), storedThread);
    // Scenes A and B were placed with notes, and a drop must not wipe them.
    QVERIFY(record.notes.has_value());
    // The card may be moved or made anew after the drop, so it is looked up after the update.
    settle();
    // The card shows where the store says it is, and it is selected.
    TimelineNodeCard *moved = card(scene);
    QVERIFY(moved);
    QVERIFY(moved->isSelected());
    if (storedOrdinal)
        QCOMPARE(moved->parentWidget(), zone(Kind::Cell, *storedOrdinal, storedThread.isEmpty() ? MAIN : storedThread));
    else
        QVERIFY(panel().unplacedCard(NodeRef{NodeType::SCENE, m_scenes.at(scene)}));
}

void TestTimelinePanel::unplacedOntoUnplacedDoesNothing() {
    openBook(2);
    place(0, 10);
    showTimeline();
    QSignalSpy messages(&panel(), &TimelinePanel::statusMessage);
    QSignalSpy placements(&panel(), &TimelinePanel::placementChanged);
    // The strip accepts the drop, yet it stays silent: no message, no signal and no write.
    QVERIFY(dropScene(zone(Kind::Unplace, {}, {}), 1));
    settle();
    QCOMPARE(messages.count(), 0);
    QCOMPARE(placements.count(), 0);
    QCOMPARE(ordinalOf(1), std::nullopt);
}

void TestTimelinePanel::noRoomOnAdjacentStripWritesNothing() {
    openBook(3);
    // Ordinals 1, 10 and 11 give two strips without room: the one in front of 1 and the one
    // between 10 and 11.
    place(0, 1);
    place(1, 10);
    place(2, 11);
    showTimeline();
    QSignalSpy placements(&panel(), &TimelinePanel::placementChanged);
    TimelineDropZone *leading = zone(Kind::Strip, {}, MAIN, std::nullopt, 1);
    QVERIFY(leading);
    // The drop itself is accepted, which lets the panel explain in the status bar why nothing
    // moved.
    QVERIFY(dropScene(leading, 1));
    QCOMPARE(m_window->statusBar()->currentMessage(), NO_ROOM);
    QCOMPARE(ordinalOf(1), std::optional<qint64>(10));
    QVERIFY(dropScene(zone(Kind::Strip, {}, MAIN, 10, 11), 0));
    QCOMPARE(m_window->statusBar()->currentMessage(), NO_ROOM);
    QCOMPARE(ordinalOf(0), std::optional<qint64>(1));
    QCOMPARE(placements.count(), 0);
    // Over such a strip no preview shows; over a cell it names the ordinal.
    QMimeData mime;
    // The payload of a dragged card is the node id, a bar and the type word.
    mime.setData(QString::fromLatin1(TIMELINE_NODE_MIME), (m_scenes.at(0) + "|scene").toUtf8());
    QDragEnterEvent enter(QPoint(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Reusing the leading strip relies on the two drops above having left the grid as it was.
    QApplication::sendEvent(leading, &enter);
    QVERIFY(panel().dropPreview()->isHidden());
    QDragEnterEvent enterCell(QPoint(2, 2), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone(Kind::Cell, 10, MAIN), &enterCell);
    QVERIFY(!panel().dropPreview()->isHidden());
    QCOMPARE(panel().dropPreview()->findChild<QLabel *>()->text(), QStringLiteral("\u2192 ordinal 10"));
}

void TestTimelinePanel::starterTargetPlacesAtTen() {
    openBook(2);
    // Nothing is placed yet, so the panel shows its starter target instead of a grid. The scene
    // has a thread already, to show that the starter target moves it to the main one.
    place(1, std::nullopt, QStringLiteral("Flashback"));
    showTimeline();
    auto *starter = part<TimelineDropZone>(QStringLiteral("timelineStarterTarget"));
    QCOMPARE(starter->size(), QSize(180, 180));
    QVERIFY(dropScene(starter, 1));
    QCOMPARE(ordinalOf(1), std::optional<qint64>(10));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Moved to ordinal 10 \u2014 thread 'Main Timeline' (was 'Flashback')"));
    settle();
    QCOMPARE(panel().columns(), (QList<qint64>{10}));
}

void TestTimelinePanel::dropNeverDestroysItsTargetDuringTheDrop() {
    openBook(3);
    place(0, 10);
    place(1, 20);
    showTimeline();
    // A drop that changes the columns rebuilds the grid, but only after the drop.
    QPointer<TimelineDropZone> target = zone(Kind::Strip, {}, MAIN, 20, std::nullopt);
    // The pointers to the strip and its container turn null when the widgets are destroyed, which
    // tells when the old grid goes away.
    QPointer<QWidget> container = target->parentWidget();
    QSignalSpy placements(&panel(), &TimelinePanel::placementChanged);
    bool aliveWhileDropping = false;
    // This listener runs while the drop is still being handled, the moment at which destroying the
    // strip would pull it away from under its own event.
    const auto watch = connect(&panel(), &TimelinePanel::placementChanged, this,
                               [&] { aliveWhileDropping = !target.isNull(); });
    QVERIFY(dropScene(target, 2));
    // The listener holds references to local variables, so it must be gone before they are.
    disconnect(watch);
    QVERIFY(aliveWhileDropping);
    QVERIFY(target);
    QCOMPARE(placements.count(), 1);
    // The rebuild was put off until now. The old container goes and the new grid has the third
    // column.
    settle();
    QVERIFY(!container);
    QCOMPARE(panel().columns(), (QList<qint64>{10, 20, 30}));

    // A move into an existing cell keeps the grid and moves just that card.
    place(1, 10);
    // Scenes A and B now share 10 and scene C stands at 20. When A moves to 20, B keeps column 10
    // in place, so the columns stay the same and no rebuild is due.
    place(2, 20);
    panel().refresh();
    settle();
    QPointer<QWidget> grid = zone(Kind::Cell, 10, MAIN)->parentWidget();
    QPointer<TimelineNodeCard> first = card(0);
    QVERIFY(dropScene(zone(Kind::Cell, 20, MAIN), 0));
    settle();
    QVERIFY(grid);
    QVERIFY(first);
    QCOMPARE(first->parentWidget(), zone(Kind::Cell, 20, MAIN));
    // Reading order in the cell: scene A before scene C.
    QVERIFY(first->y() < card(2)->y());
}

void TestTimelinePanel::refusedPayloadsWriteNothing_data() {
    QTest::addColumn<QByteArray>("payload");
    // A payload must have text on both sides of the bar; each row breaks this in its own way.
    QTest::newRow("no bar") << QByteArray("abc");
    QTest::newRow("empty id") << QByteArray("|scene");
    QTest::newRow("empty type") << QByteArray("abc|");
}

void TestTimelinePanel::refusedPayloadsWriteNothing() {
    QFETCH(QByteArray, payload);
    openBook(1);
    showTimeline();
    QSignalSpy messages(&panel(), &TimelinePanel::statusMessage);
    // dropOn() passes the raw bytes, and the target turns them down, unlike a drop without room,
    // which is accepted and explained.
    QVERIFY(!dropOn(part(QStringLiteral("timelineStarterTarget")), payload));
    QCOMPARE(messages.count(), 0);
    QCOMPARE(ordinalOf(0), std::nullopt);
}

void TestTimelinePanel::clicksNavigateAndUnplacedAlsoSelects() {
    openBook(2);
    place(0, 10);
    showTimeline();
    QStringList heard;
    connect(&panel(), &TimelinePanel::navigateRequested, this,
            [&](const NodeRef &node) { heard << "navigate:" + node.nodeId; });
    connect(&panel(), &TimelinePanel::unplacedSelected, this,
            [&](const NodeRef &node) { heard << "unplaced:" + node.nodeId; });
    QTest::mouseClick(card(1), Qt::LeftButton, {}, QPoint(20, 20));
    // Navigation comes first, then the notice that the card is unplaced, by which time the node is
    // already the current one.
    QCOMPARE(heard, (QStringList{"navigate:" + m_scenes.at(1), "unplaced:" + m_scenes.at(1)}));
    settle();
    heard.clear();
    QTest::mouseClick(card(0), Qt::LeftButton, {}, QPoint(20, 20));
    // A placed card just navigates, as it needs no suggested ordinal.
    QCOMPARE(heard, (QStringList{"navigate:" + m_scenes.at(0)}));
    settle();
    // The outline followed, and the timeline stayed the main view.
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), m_scenes.at(0)));
    QVERIFY(panel().isVisible());
    QVERIFY(card(0)->isSelected());
}

void TestTimelinePanel::zoomStepsAndLimits() {
    openBook(2);
    place(0, 10);
    showTimeline();
    auto *in = part<QPushButton>(QStringLiteral("timelineZoomIn"));
    auto *out = part<QPushButton>(QStringLiteral("timelineZoomOut"));
    auto *label = part<QLabel>(QStringLiteral("timelineZoomLabel"));
    // Four clicks are enough to reach the upper limit, where the button switches itself off.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(in, Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("200%"));
    QVERIFY(!in->isEnabled());
    // Placed cards scale with the zoom: 180 at 100%, 360 at 200% and 90 at 50%. Unplaced cards
    // keep their 180 throughout.
    QCOMPARE(card(0)->size(), QSize(360, 360));
    QCOMPARE(card(0)->titlePointSize(), 18);
    QCOMPARE(card(1)->size(), QSize(180, 180));
    // The check for an enabled button lets the loop stop at the lower limit without counting the
    // steps.
    for (int i = 0; i < 6; ++i)
        if (out->isEnabled())
            QTest::mouseClick(out, Qt::LeftButton);
    QCOMPARE(label->text(), QStringLiteral("50%"));
    QVERIFY(!out->isEnabled());
    QCOMPARE(card(0)->size(), QSize(90, 90));
    QCOMPARE(card(1)->size(), QSize(180, 180));
    // Ctrl with a wheel turn that is only horizontal zooms out; up zooms in.
    auto *area = part<QScrollArea>(QStringLiteral("timelineGridArea"));
    // One step up from the limit, so that the sideways turn has room to zoom out.
    QTest::mouseClick(in, Qt::LeftButton);
    QWheelEvent sideways(QPointF(10, 10), area->mapToGlobal(QPointF(10, 10)), {}, QPoint(120, 0), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
    // The events go to the viewport, the part of a scroll area that receives the wheel.
    QApplication::sendEvent(area->viewport(), &sideways);
    QCOMPARE(label->text(), QStringLiteral("50%"));
    QWheelEvent up(QPointF(10, 10), area->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &up);
    QCOMPARE(label->text(), QStringLiteral("75%"));
}

void TestTimelinePanel::notesExcerptAtOneHundredTwenty() {
    openBook(2);
    place(0, 10, std::nullopt, QString(120, QLatin1Char('n')));
    place(1, 20, std::nullopt, QString(121, QLatin1Char('n')));
    showTimeline();
    QCOMPARE(card(0)->notesExcerpt(), QString(120, QLatin1Char('n')));
    // The limit is 120 characters of notes, and the ellipsis comes on top: 121 characters are cut
    // to 120 plus the ellipsis, while exactly 120 stay whole.
    QCOMPARE(card(1)->notesExcerpt(), QString(120, QLatin1Char('n')) + QStringLiteral("\u2026"));
    QCOMPARE(card(0)->contextLines(), QStringList{QStringLiteral("Arrival")});
    QCOMPARE(card(0)->titleText(), QStringLiteral("Scene A"));
}

void TestTimelinePanel::failingStoreIsReportedAndNothingChanges() {
    openBook(2);
    place(0, 10);
    place(1, 20);
    showTimeline();
    TimelineDropZone *target = zone(Kind::Cell, 20, MAIN);
    // The story-time table goes missing behind the panel's back.
    m_db->execute(QStringLiteral("ALTER TABLE node_timeline RENAME TO node_timeline_away"));
    // The write fails inside the drop. The target still accepts it, and the failure goes to the
    // status bar.
    QVERIFY(dropScene(target, 0));
    QVERIFY(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Could not move the card: ")));
    settle();
    QTest::mouseClick(part<QPushButton>(QStringLiteral("timelineRenumberButton")), Qt::LeftButton);
    QVERIFY(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Could not renumber the timeline: ")));
    // A failed read takes the place of the grid with its message, in the same spot as the empty
    // states.
    panel().refresh();
    QVERIFY(panel().emptyStateText().startsWith(QStringLiteral("Could not read the timeline:")));
    m_db->execute(QStringLiteral("ALTER TABLE node_timeline_away RENAME TO node_timeline"));
    QCOMPARE(ordinalOf(0), std::optional<qint64>(10));
    // Once the table is back, a plain refresh is enough to recover, and both scenes are where they
    // were.
    panel().refresh();
    QCOMPARE(panel().columns(), (QList<qint64>{10, 20}));
}

void TestTimelinePanel::threeThreadsPaintTheirRows() {
    // Five of the six scenes are placed over three threads; the last stays unplaced, so the
    // picture has both parts of the panel.
    openBook(6);
    place(0, 10, std::nullopt, QStringLiteral("The ferry docks at dawn."));
    place(1, 20, std::nullopt);
    place(2, 10, QStringLiteral("Alice POV"), QStringLiteral("Alice watches from the pier."));
    place(3, 30, QStringLiteral("Alice POV"));
    place(4, 20, QStringLiteral("Flashback"), QStringLiteral("Ten years earlier."));
    showTimeline();
    // The selection is made through the outline, so the picture includes a card in its selected
    // colour.
    clickNode(m_scenes.at(2));
    settle();
    QCOMPARE(panel().threadRows(), (QStringList{MAIN, QStringLiteral("Alice POV"), QStringLiteral("Flashback")}));
    const QImage shot = panel().grab().toImage();
    // The ordinal headers, the thread labels and the selected card are all painted.
    QSet<QRgb> colours;
    // Looking at every second pixel in both directions is quicker and still finds filled areas,
    // though it could miss a line one pixel wide. The mask drops the alpha byte, so the values
    // compare as plain RGB.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y) & 0xffffff);
    // These are exact values, so changing the panel's colours means changing them here too.
    QVERIFY(colours.contains(0x4a6fa5));
    QVERIFY(colours.contains(0xd0ddef));
    QVERIFY(colours.contains(0xdce8ff));
    // Set LARKSPAN_SHOT_DIR to keep the picture.
    if (const QString folder = qEnvironmentVariable("LARKSPAN_SHOT_DIR"); !folder.isEmpty())
        QVERIFY(shot.save(folder + QStringLiteral("/timeline-three-threads.png")));
}

LARKSPAN_TEST_MAIN(TestTimelinePanel)
#include "tst_timelinepanel.moc"

/*
 * Checks the corkboard view against a small manuscript built in a real store, from pure drop
 * arithmetic up to what ends up in the database. Most tests build a fresh Book, hand its services
 * to a CorkboardView, load one level, act on a card, menu, key or event, and then compare the
 * widgets, the emitted signals and the stored rows. Questions and error boxes go to
 * ScriptedUserPrompts, so a test can queue an answer first and read afterwards what was asked.
 * Structural changes such as reorder, delete and add are observed only as signals, since nothing
 * here is connected to carry them out.
 */
#include "gui/common/breadcrumbbar.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboardcardcontainer.h"
#include "gui/planning/corkboarddescriptionedit.h"
#include "gui/planning/corkboarddetailpanel.h"
#include "gui/planning/corkboardview.h"
#include "images/storefixture.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"
#include "support/testhome.h"

#include <QDrag>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// Must equal the format the cards put into their drags and the container accepts; the drop test
// builds its own mime data with it, so a mismatch would make the drag enter event be refused.
const QString CARD_FORMAT = QStringLiteral("application/x-larkspan-scene");

// The entries as the author reads them: "-" a separator, "*" a tick,
// "x>(a|b)" a submenu.
QStringList readMenu(const QMenu *menu) {
    // Recursion turns a whole menu into flat strings that compare in one step. A status submenu
    // with nothing stored reads "Set Status>(To Do*|Draft|Revised|Final)"; the tick is added
    // before the submenu part, so it belongs to the entry itself.
    QStringList out;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QString text = action->text();
        if (action->isChecked())
            text += u'*';
        if (action->menu())
            text += QStringLiteral(">(") + readMenu(action->menu()).join(u'|') + u')';
        out << text;
    }
    return out;
}

QAction *entry(QMenu &menu, const QStringList &path) {
    // Walks one menu level per path part, so {"Set Status", "Final"} first finds the submenu's
    // action and then the entry inside it. Texts are matched exactly, without the tick mark
    // readMenu adds, and the last match wins if two entries read alike. An unknown part or an
    // empty path gives null, so callers that trigger the result at once need a path that exists.
    QMenu *current = &menu;
    QAction *found = nullptr;
    for (const QString &part : path) {
        found = nullptr;
        for (QAction *action : current->actions())
            if (action->text() == part)
                found = action;
        if (!found)
            return nullptr;
        if (found->menu())
            current = found->menu();
    }
    return found;
}

void settle() {
    // Handling one event can post another, as a queued signal or a layout request does, so a
    // single pass may stop halfway. Three rounds are a fixed bound, not a wait for a condition; a
    // longer chain of queued steps would need more.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A manuscript with a front title page, two chapters (the first with five
// scenes, the third of which has two sections) and a back-matter chapter.
struct Book : StoreFixture {
    // Positions start again at 1 in the front, the body and the back, so the board's order has to
    // come from the part first and the position second. The second chapter and the second section
    // have empty titles on purpose of the "Untitled" checks.
    Book() {
        titlePage = addChapter(QStringLiteral("Title Page"), 1, QStringLiteral("front"), QStringLiteral("title"));
        one = addChapter(QStringLiteral("One"), 1);
        two = addChapter(QString(), 2);
        back = addChapter(QStringLiteral("About"), 1, QStringLiteral("back"), QStringLiteral("about_author"));
        for (int i = 1; i <= 5; ++i)
            scenes << addScene(one, QStringLiteral("S%1").arg(i), i);
        // The sections hang on the third scene, so this has to come after the loop that fills the
        // scenes list.
        sections << addSection(scenes.at(2), QStringLiteral("A"), 1) << addSection(scenes.at(2), QString(), 2);
        // These texts fix the word counts the tests expect: chapter one has 3 words in its first
        // scene and 2 in a section, 5 in all; chapter two has 1 in its own content; the manuscript
        // has 6.
        setContent(QStringLiteral("scenes"), scenes.at(0), QStringLiteral("<p>one two three</p>"));
        setContent(QStringLiteral("sections"), sections.at(0), QStringLiteral("<p>four five</p>"));
        setContent(QStringLiteral("chapters"), two, QStringLiteral("<p>six</p>"));
    }
    QString titlePage, one, two, back;
    QStringList scenes, sections;
    // The open book's board and status services, as the window's session holds them.
    CorkboardService board{db, manuscriptId};
    // Declared before the status service, which takes a reference to it: members are built in
    // declaration order. All three services exist before the constructor body runs, so they are
    // created over a manuscript that has no chapters yet.
    SettingsService settings{db};
    NodeStatusService statuses{db, settings, manuscriptId};
};

} // namespace

// The corkboard view over a small book: what each level shows, the drop
// arithmetic, the cards' menus and what they store, the detail panel's
// write-back, zoom and the breadcrumb.
class TestCorkboardView : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its _data slot by name and runs it once per row, so both must be
    // renamed together. The class has no fields, which keeps the tests independent of the order
    // they run in.
    void dropTargetsOfARow_data();
    void dropTargetsOfARow();
    void specialRowTargetsTheNearestChapter();
    void droppedCardQueuesItsReorder_data();
    void droppedCardQueuesItsReorder();
    void dragCarriesTheIdAlone();
    void levelsShowTheirCardsAndCounts();
    void cardMenusPerKind_data();
    void cardMenusPerKind();
    void statusAndColourAreStoredAsPlainText();
    void failedWriteShowsTheStoredValue();
    void descriptionIsWrittenBackOnlyWhenEdited();
    void wordTargetIsAskedAndStored();
    void zoomStepsAndLimits();
    void ctrlWheelZooms_data();
    void ctrlWheelZooms();
    void loadsWithoutAFileReportInsteadOfThrowing();
    void keysAskForAOneStepMove();
    void breadcrumbFollowsTheLevel();
    void breadcrumbBarDrawsItsTrail();
};

namespace {

QList<CorkboardCardContainer::CardBox> rowOfCards(int count, bool parentFirst) {
    // Cards are 100 wide and start 112 apart, leaving a 12 pixel gap. With the parent card first,
    // it spans 12 to 111 and S1 starts at 124. The last value of each box is false for the parent,
    // which takes no part in the numbering, and true for the scenes.
    QList<CorkboardCardContainer::CardBox> boxes;
    int x = 12;
    if (parentFirst) {
        boxes.append({QStringLiteral("P"), QRect(x, 12, 100, 80), false});
        x += 112;
    }
    for (int i = 1; i <= count; ++i) {
        boxes.append({QStringLiteral("S%1").arg(i), QRect(x, 12, 100, 80), true});
        x += 112;
    }
    return boxes;
}

// The pointer in the middle of the gap before card `index` (or after the last).
QPoint gapBefore(const QList<CorkboardCardContainer::CardBox> &boxes, int index) {
    // An index one past the end stands for the gap after the last card. With the parent and five
    // scenes, index 5 gives x = 572 - 6 = 566, between S4 and S5, and index 6 gives 671 + 6 = 677.
    if (index >= boxes.size())
        return QPoint(boxes.last().rect.right() + 6, 50);
    return QPoint(boxes.at(index).rect.left() - 6, 50);
}

} // namespace

void TestCorkboardView::dropTargetsOfARow_data() {
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<int>("gapBeforeBox");
    // The position is 1-based, leaves the parent card out and counts the row as it stands once the
    // dragged card is taken out. S2 dropped before S5 leaves S1, S3, S4 ahead of it, so it becomes
    // number 4.
    QTest::addColumn<int>("position");
    // Boxes: the parent card, then S1..S5 at indexes 1..5.
    QTest::newRow("S2 into S4|S5") << "S2" << 5 << 4;
    QTest::newRow("S4 into S1|S2") << "S4" << 2 << 2;
    QTest::newRow("S1 to the end") << "S1" << 6 << 5;
    QTest::newRow("S5 before the first scene") << "S5" << 1 << 1;
    // Both gaps beside a card mean no move. To the left S1 and S2 stay ahead; to the right S3
    // itself would be counted too, unless it is taken out first, so both rows expect 3.
    QTest::newRow("S3 into its left gap") << "S3" << 3 << 3;
    QTest::newRow("S3 into its right gap") << "S3" << 4 << 3;
}

void TestCorkboardView::dropTargetsOfARow() {
    QFETCH(QString, dragged);
    QFETCH(int, gapBeforeBox);
    QFETCH(int, position);
    const auto boxes = rowOfCards(5, true);
    QCOMPARE(CorkboardCardContainer::dropPosition(boxes, gapBefore(boxes, gapBeforeBox), dragged), position);
    // Onto either half of itself a card keeps its place.
    const QRect s3 = boxes.at(3).rect;
    // S3 spans 348 to 447, so the two points at 358 and 437 fall on either side of its middle. One
    // reads as before S3 and the other as after it, yet with S3 left out of the count both give 3.
    QCOMPARE(CorkboardCardContainer::dropPosition(boxes, QPoint(s3.left() + 10, 50), QStringLiteral("S3")), 3);
    QCOMPARE(CorkboardCardContainer::dropPosition(boxes, QPoint(s3.right() - 10, 50), QStringLiteral("S3")), 3);
    // The bar sits in the gap the position names.
    const auto bar = CorkboardCardContainer::indicatorRect(boxes, gapBefore(boxes, gapBeforeBox));
    QVERIFY(bar);
    QCOMPARE(bar->width(), 4);
    QCOMPARE(bar->top(), 12);
    const int gapLeft = gapBeforeBox <= 0 ? 0 : boxes.at(gapBeforeBox - 1).rect.right();
    // The bar may reach 6 pixels over the card on its left but must start within the 12 pixel gap.
    // For the gap before S5 the left neighbour ends at 559, so the bar's left edge has to lie from
    // 553 to 571.
    QVERIFY2(bar->left() >= gapLeft - 6 && bar->left() <= gapLeft + 12, qPrintable(QString::number(bar->left())));
    // An empty board has no gap to mark, so there is no indicator, while the position still has a
    // usable value, 1.
    QVERIFY(!CorkboardCardContainer::indicatorRect({}, QPoint(1, 1)));
    QCOMPARE(CorkboardCardContainer::dropPosition({}, QPoint(1, 1), dragged), 1);
}

void TestCorkboardView::specialRowTargetsTheNearestChapter() {
    // Row one: the manuscript card and two special chapters; row two: C1, C2.
    QList<CorkboardCardContainer::CardBox> boxes = {
        {QStringLiteral("M"), QRect(12, 12, 100, 80), false},
        {QStringLiteral("T"), QRect(124, 12, 100, 80), false},
        {QStringLiteral("D"), QRect(236, 12, 100, 80), false},
        {QStringLiteral("C1"), QRect(12, 104, 100, 80), true},
        {QStringLiteral("C2"), QRect(124, 104, 100, 80), true},
    };
    // The pointer is over T, in a row where no card can be a target, so the search moves to the
    // chapters. C2 is nearest, directly below. The pointer at 180 is already right of C2's middle
    // at 173, but from a special row the drop still counts as before it.
    const auto target = CorkboardCardContainer::dropTarget(boxes, QPoint(180, 40));
    QVERIFY(target);
    QCOMPARE(target->index, 4);
    QVERIFY(target->before);
    // Before C2 with C1 itself taken out leaves no chapter ahead, hence 1.
    QCOMPARE(CorkboardCardContainer::dropPosition(boxes, QPoint(180, 40), QStringLiteral("C1")), 1);
    // Below the last row's top the last row is the target row.
    QCOMPARE(CorkboardCardContainer::dropPosition(boxes, QPoint(230, 400), QStringLiteral("C1")), 2);
}

void TestCorkboardView::droppedCardQueuesItsReorder_data() {
    // Here the numbers are 0-based indexes into Book::scenes, not box indexes: 1 is S2, and a
    // gapAfter of 3 is the gap behind S4. A gapAfter of -1 drops the card onto itself.
    QTest::addColumn<int>("dragged");
    QTest::addColumn<int>("gapAfter");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("S2 into S4|S5") << 1 << 3 << 4 << QStringList{"S1", "S3", "S4", "S2", "S5"};
    QTest::newRow("S4 into S1|S2") << 3 << 0 << 2 << QStringList{"S1", "S4", "S2", "S3", "S5"};
    QTest::newRow("S3 onto itself") << 2 << -1 << 3 << QStringList{"S1", "S2", "S3", "S4", "S5"};
}

void TestCorkboardView::droppedCardQueuesItsReorder() {
    QFETCH(int, dragged);
    QFETCH(int, gapAfter);
    QFETCH(int, position);
    QFETCH(QStringList, order);
    // The view is given pointers to the book's services and a reference to the prompts, so both
    // are declared before it; locals are destroyed in reverse order and the view goes first.
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    // The drop point is worked out from real card geometry. Six cards of 220 pixels need at least
    // 1320, and the gap behind S4 borders on S5 only while they share a row.
    view.resize(1700, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.loadScenes(book.one);
    // The geometry read below is valid only after the layout has run, so the events posted by the
    // load are delivered first.
    settle();
    // The chapter's own card heads its five scenes.
    QCOMPARE(view.cards().size(), 6);
    QSignalSpy reorders(&view, &CorkboardView::reorderRequested);

    auto *container = view.container();
    // A quarter of the width right of the centre is the right half of the card, the side that
    // would count as after it if the card were not left out of its own numbering.
    const QRect draggedRect = view.cardFor(book.scenes.at(dragged))->geometry();
    QPoint at;
    if (gapAfter < 0)
        at = draggedRect.center() + QPoint(draggedRect.width() / 4, 0);
    else {
        const QRect left = view.cardFor(book.scenes.at(gapAfter))->geometry();
        at = QPoint(left.right() + 6, left.center().y());
    }
    QMimeData mime;
    mime.setData(CARD_FORMAT, book.scenes.at(dragged).toUtf8());
    // The events are sent straight to the container, without a running QDrag, in the order Qt
    // delivers them: enter, move, drop. The mime data is passed by pointer and has to outlive all
    // three, so it is a local of the test.
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &move);
    // The indicator exists between the move and the drop; the drop must clear it, or the bar would
    // stay on the board.
    QVERIFY(container->indicator());
    QDropEvent drop(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &drop);
    QVERIFY(!container->indicator());
    // The drag is still running while the drop is handled; the board is
    // reloaded only after it has returned.
    QCOMPARE(reorders.size(), 0);
    QVERIFY(view.cardFor(book.scenes.at(dragged)));
    // Runs the event loop, which delivers the request the drop has queued.
    settle();
    QCOMPARE(reorders.size(), 1);
    // Takes the signal out of the spy, so the count of 0 at the end of the test speaks for the
    // lone scene alone.
    const QList<QVariant> args = reorders.takeFirst();
    QCOMPARE(args.value(0).value<NodeRef>(), (NodeRef{NodeType::SCENE, book.scenes.at(dragged)}));
    QCOMPARE(args.value(1).toString(), book.one);
    QCOMPARE(args.value(2).toInt(), position);

    // Moving by that position gives the order the indicator showed.
    QStringList ids = book.scenes;
    ids.removeAt(dragged);
    ids.insert(position - 1, book.scenes.at(dragged));
    QStringList titles;
    for (const QString &id : ids)
        titles << QStringLiteral("S%1").arg(book.scenes.indexOf(id) + 1);
    QCOMPARE(titles, order);

    // A drag without the card format is refused; a lone scene takes no drop.
    QMimeData other;
    other.setText(QStringLiteral("text"));
    QDragEnterEvent refused(at, Qt::MoveAction, &other, Qt::LeftButton, {});
    QApplication::sendEvent(container, &refused);
    QVERIFY(!refused.isAccepted());
    view.loadSingleScene(book.scenes.at(0));
    // Carries the valid card format, so the drop is turned down because of the level shown and not
    // because of its data.
    QDropEvent lone(QPoint(20, 20), Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &lone);
    settle();
    QCOMPARE(reorders.size(), 0);
}

void TestCorkboardView::dragCarriesTheIdAlone() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    CorkboardCard *card = view.cardFor(book.scenes.at(1));
    QVERIFY(card && card->isDraggable());
    QDrag *drag = card->buildDrag();
    // A single private format means that a text field under the pointer is offered no text it
    // could insert.
    QCOMPARE(drag->mimeData()->formats(), QStringList{CARD_FORMAT});
    QCOMPARE(drag->mimeData()->data(CARD_FORMAT), book.scenes.at(1).toUtf8());
    // With the hot spot at the origin the preview hangs below and to the right of the pointer
    // instead of covering the drop point.
    QCOMPARE(drag->hotSpot(), QPoint(0, 0));
    // Two thirds of the card, its proportions kept.
    const QSize grabbed = card->grab().size();
    // The picture is fitted into a box of two thirds of each side, so neither side may exceed it
    // and at least one must meet it exactly; the other can fall short through rounding. Integer
    // division applies here: a width of 220 gives 440 / 3 = 146.
    QVERIFY(drag->pixmap().width() <= grabbed.width() * 2 / 3 && drag->pixmap().height() <= grabbed.height() * 2 / 3);
    QVERIFY(drag->pixmap().width() == grabbed.width() * 2 / 3 || drag->pixmap().height() == grabbed.height() * 2 / 3);
    // The drag is never executed, so the test frees it; its mime data goes with it.
    delete drag;
    QVERIFY(!view.cardFor(book.one)->isDraggable());
}

void TestCorkboardView::levelsShowTheirCardsAndCounts() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadChapters();
    QStringList titles;
    for (CorkboardCard *card : view.cards())
        titles << card->titleText();
    // The manuscript comes first, then front matter, body and back matter. The second chapter has
    // an empty title and is shown as "Untitled".
    QCOMPARE(titles, (QStringList{"Test", "Title Page", "One", "Untitled", "About"}));
    // A chapter counts its scenes and their sections; the manuscript all chapters.
    QCOMPARE(view.cardFor(book.one)->countText(), QStringLiteral("5 wds"));
    QCOMPARE(view.cardFor(book.two)->countText(), QStringLiteral("1 wds"));
    QCOMPARE(view.cardFor(book.manuscriptId)->countText(), QStringLiteral("6 wds"));
    QCOMPARE(view.cardFor(book.titlePage)->kind(), CorkboardCard::Kind::SPECIAL);
    QCOMPARE(view.cardFor(book.manuscriptId)->kind(), CorkboardCard::Kind::PARENT);
    // Without a pending selection the parent card is selected, on blue.
    QCOMPARE(view.selectedNodeId(), std::optional<QString>(book.manuscriptId));
    QCOMPARE(view.detailPanel()->background(), QStringLiteral("#dce8f5"));

    view.loadSections(book.scenes.at(2));
    QCOMPARE(view.cards().size(), 3);
    // The scene has no text of its own; both words come from its first section.
    QCOMPARE(view.cardFor(book.scenes.at(2))->countText(), QStringLiteral("2 wds"));
    QCOMPARE(view.cardFor(book.sections.at(1))->titleText(), QStringLiteral("Untitled"));
    // This section does have content, "four five", but no description. The excerpt is taken from
    // the description, so a dash stands in for it.
    QCOMPARE(view.cardFor(book.sections.at(0))->excerptText(), QStringLiteral("\u2014"));

    // A pending selection that is not on the board is dropped; one that is, is used.
    view.setPendingSelection(book.scenes.at(4));
    view.loadSections(book.scenes.at(2));
    QCOMPARE(view.selectedNodeId(), std::optional<QString>(book.scenes.at(2)));
    // The load uses up the pending selection even when nothing matches. Left in place, it would
    // take effect on some later load the user did not link it to.
    QVERIFY(!view.pendingSelection());
    view.setPendingSelection(book.sections.at(1));
    view.loadSections(book.scenes.at(2));
    QCOMPARE(view.selectedNodeId(), std::optional<QString>(book.sections.at(1)));

    // A fresh id matches no row, which must end in a placeholder and not in an empty grid.
    view.loadSingleScene(newUuid());
    QVERIFY(view.placeholderShown());
    QCOMPARE(view.placeholderText(), QStringLiteral("Scene not found."));
    book.exec(QStringLiteral("DELETE FROM chapters"));
    view.loadChapters();
    QCOMPARE(view.placeholderText(), QStringLiteral("No chapters yet."));
    // Without chapters even the manuscript card is left out, so the placeholder stands alone.
    QVERIFY(view.cards().isEmpty());
}

void TestCorkboardView::cardMenusPerKind_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QStringList>("entries");
    // With nothing stored "To Do" and "None" carry the tick, so the defaults come from the menu
    // and not from rows in the settings tables.
    const QString status = QStringLiteral("Set Status>(To Do*|Draft|Revised|Final)");
    const QString colour = QStringLiteral("Set Label Colour>(None*|Red|Orange|Green|Blue|Purple)");
    const QString target = QStringLiteral("Set Word Target\u2026");
    // The rows spell out the rules. A card heading its own level offers no delete, while the same
    // chapter or scene shown as a child or alone does. Special chapters can be given neither
    // scenes nor deleted here. The word target belongs to chapters, and sections add siblings
    // instead of children.
    QTest::newRow("manuscript card") << "chapters" << "manuscript" << QStringList{status, colour};
    QTest::newRow("normal chapter") << "chapters" << "one"
                                    << QStringList{status, colour, "-", "Add Scene", "-", "Delete Chapter", "-", target};
    QTest::newRow("special chapter") << "chapters" << "title" << QStringList{status, colour, "-", target};
    QTest::newRow("chapter heading its scenes") << "scenes" << "one"
                                                << QStringList{status, colour, "-", "Add Scene", "-", target};
    QTest::newRow("scene") << "scenes" << "scene" << QStringList{status, colour, "-", "Add Section", "-", "Delete Scene"};
    QTest::newRow("scene heading its sections") << "sections" << "scene" << QStringList{status, colour, "-", "Add Section"};
    QTest::newRow("section") << "sections" << "section"
                             << QStringList{status, colour, "-", "Add Sibling Section", "-", "Delete Section"};
    QTest::newRow("lone chapter") << "single_chapter" << "two"
                                  << QStringList{status, colour, "-", "Add Scene", "-", "Delete Chapter", "-", target};
    QTest::newRow("lone section") << "single_section" << "section"
                                  << QStringList{status, colour, "-", "Add Sibling Section", "-", "Delete Section"};
}

void TestCorkboardView::cardMenusPerKind() {
    QFETCH(QString, level);
    QFETCH(QString, card);
    QFETCH(QStringList, entries);
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    // Translates the short names in the data rows to ids, which are made anew for each Book and so
    // are unknown when the rows are written.
    const QHash<QString, QString> ids = {{"manuscript", book.manuscriptId}, {"one", book.one},
                                         {"two", book.two},                {"title", book.titlePage},
                                         {"scene", book.scenes.at(2)},     {"section", book.sections.at(0)}};
    if (level == "chapters")
        view.loadChapters();
    else if (level == "scenes")
        view.loadScenes(book.one);
    else if (level == "sections")
        view.loadSections(book.scenes.at(2));
    else if (level == "single_chapter")
        view.loadSingleChapter(book.two);
    else
        view.loadSingleSection(book.sections.at(0));
    CorkboardCard *target = view.cardFor(ids.value(card));
    QVERIFY(target);
    QMenu menu;
    QVERIFY(target->buildContextMenu(menu));
    QCOMPARE(readMenu(&menu), entries);

    // Each request names the card's own type and node.
    QSignalSpy deletes(&view, &CorkboardView::deleteRequested);
    QSignalSpy adds(&view, &CorkboardView::addChildRequested);
    QSignalSpy siblings(&view, &CorkboardView::addSiblingRequested);
    // The submenus store values and are tested elsewhere, and the word target asks a question
    // through the prompts. What remains is the add and delete entries, which emit a signal and
    // change nothing themselves, so they can all be triggered in turn.
    for (QAction *action : menu.actions())
        if (!action->menu() && !action->isSeparator() && !action->text().startsWith("Set Word"))
            action->trigger();
    const NodeType type = card == "manuscript" ? NodeType::MANUSCRIPT
                          : card == "scene"    ? NodeType::SCENE
                          : card == "section"  ? NodeType::SECTION
                                               : NodeType::CHAPTER;
    for (const QSignalSpy *spy : {&deletes, &adds, &siblings})
        for (const QList<QVariant> &args : *spy)
            QCOMPARE(args.value(0).value<NodeRef>(), (NodeRef{type, ids.value(card)}));
    // The filter counts the expected entries containing "Delete", 0 or 1, so a menu without that
    // entry must also send no request.
    QCOMPARE(deletes.size(), entries.filter("Delete").size());
    if (!deletes.isEmpty())
        QCOMPARE(deletes.first().value(2).toBool(), false);
}

void TestCorkboardView::statusAndColourAreStoredAsPlainText() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    QSignalSpy statuses(&view, &CorkboardView::nodeStatusChanged);
    CorkboardCard *scene = view.cardFor(book.scenes.at(1));
    QMenu menu;
    QVERIFY(scene->buildContextMenu(menu));
    entry(menu, {"Set Status", "Revised"})->trigger();
    entry(menu, {"Set Label Colour", "Green"})->trigger();
    // Reads the table directly, past the view and the services, so a value that was merely shown
    // would not pass. The stored form is lower case, the menu text is not.
    QCOMPARE(book.db.execute("SELECT value FROM scene_settings WHERE scene_id = ? AND key = 'scene_status'",
                             {book.scenes.at(1)})
                 .scalar()
                 .toString(),
             QStringLiteral("revised"));
    QCOMPARE(book.db.execute("SELECT value FROM scene_settings WHERE scene_id = ? AND key = 'scene_color_label'",
                             {book.scenes.at(1)})
                 .scalar()
                 .toString(),
             QStringLiteral("green"));
    // The pointer was fetched before the two writes and is still used: storing a status or a
    // colour updates the card in place, unlike a zoom step or a new word target, which rebuild the
    // cards.
    QCOMPARE(scene->statusText(), QStringLiteral("Revised"));
    QVERIFY(scene->stripShown());
    // Two values were stored but one signal came: a colour change is not announced as a status
    // change.
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses.first(), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::SCENE, book.scenes.at(1)}),
                                                QStringLiteral("revised")}));

    // "None" keeps a row holding "none"; one row per node and key.
    QMenu again;
    QVERIFY(view.cardFor(book.scenes.at(1))->buildContextMenu(again));
    // The menu is built again because its ticks reflect the state at the time of building.
    QCOMPARE(readMenu(entry(again, {"Set Label Colour"})->menu()),
             (QStringList{"None", "Red", "Orange", "Green*", "Blue", "Purple"}));
    entry(again, {"Set Label Colour", "None"})->trigger();
    // A count of 1 shows that the row was rewritten, neither deleted nor joined by a second one,
    // and MAX then returns its one value.
    QCOMPARE(book.db.execute("SELECT COUNT(*), MAX(value) FROM scene_settings WHERE scene_id = ? AND "
                             "key = 'scene_color_label'",
                             {book.scenes.at(1)})
                 .rows()
                 .first(),
             (Row{qlonglong(1), QStringLiteral("none")}));
    QVERIFY(!view.cardFor(book.scenes.at(1))->stripShown());

    // The manuscript card's status lives in the manuscript settings, and is still announced.
    view.loadChapters();
    QMenu manuscript;
    QVERIFY(view.cardFor(book.manuscriptId)->buildContextMenu(manuscript));
    entry(manuscript, {"Set Status", "Final"})->trigger();
    QCOMPARE(book.db.execute("SELECT value FROM manuscript_settings WHERE key = 'ms_status'").scalar().toString(),
             QStringLiteral("final"));
    QCOMPARE(statuses.last(), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::MANUSCRIPT, book.manuscriptId}),
                                               QStringLiteral("final")}));
    // No card was chosen after the load, so the manuscript card is the selected one and the panel
    // must follow the change at once.
    QCOMPARE(view.detailPanel()->statusText(), QStringLiteral("Final"));
    // Read back on the next load.
    view.loadChapters();
    QCOMPARE(view.cardFor(book.manuscriptId)->statusText(), QStringLiteral("Final"));
}

void TestCorkboardView::failedWriteShowsTheStoredValue() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    // The scene has no settings row yet, so its first write has to be an insert, and the trigger
    // aborts it. Reading still works, which is what lets the view fetch the stored value again.
    book.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON scene_settings "
                             "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
    QSignalSpy statuses(&view, &CorkboardView::nodeStatusChanged);
    // Selected so that the detail panel shows the same node and its status can be checked along
    // with the card's.
    view.selectCard(book.scenes.at(1));
    QMenu menu;
    QVERIFY(view.cardFor(book.scenes.at(1))->buildContextMenu(menu));
    entry(menu, {"Set Status", "Final"})->trigger();
    // The failure is told, and the card goes back to what the file holds.
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked().first().kind, QStringLiteral("critical"));
    QVERIFY2(prompts.asked().first().text.startsWith("Failed to save the status:\n"), qPrintable(prompts.asked().first().text));
    // The store's own words go to the log; the box says what happened in plain words.
    QVERIFY(prompts.asked().first().text.contains("could not be read or changed"));
    QCOMPARE(view.cardFor(book.scenes.at(1))->statusText(), QStringLiteral("To Do"));
    QCOMPARE(view.detailPanel()->statusText(), QStringLiteral("To Do"));
    // No announcement after a failed write, or listeners would show a status the file does not
    // hold.
    QCOMPARE(statuses.size(), 0);
    entry(menu, {"Set Label Colour", "Red"})->trigger();
    QVERIFY(!view.cardFor(book.scenes.at(1))->stripShown());
    QCOMPARE(prompts.asked().size(), 2);
}

void TestCorkboardView::descriptionIsWrittenBackOnlyWhenEdited() {
    Book book;
    const QString formatted = QStringLiteral("<p><b>Storm</b> at sea</p>");
    book.exec(QStringLiteral("UPDATE scenes SET description = ? WHERE id = ?"), {formatted, book.scenes.at(0)});
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    view.selectCard(book.scenes.at(0));
    // The panel shows the description without its markup. Writing that text back unasked would
    // lose the bold, which is why a mere look must not save.
    QCOMPARE(view.detailPanel()->currentDescription(), QStringLiteral("Storm at sea"));
    QCOMPARE(view.cardFor(book.scenes.at(0))->excerptText(), QStringLiteral("Storm at sea"));
    // Looking only: the formatting stays, whether the panel lost the focus or another card was chosen.
    emit view.detailPanel()->editor()->focusLost();
    view.selectCard(book.scenes.at(1));
    view.loadScenes(book.one);
    // Queries again at each call, so every comparison sees the row as it is at that moment.
    const auto stored = [&] {
        return book.db.execute("SELECT description FROM scenes WHERE id = ?", {book.scenes.at(0)}).scalar().toString();
    };
    QCOMPARE(stored(), formatted);

    // An edit is written as plain text when another card is chosen.
    view.selectCard(book.scenes.at(0));
    view.detailPanel()->editor()->setPlainText(QStringLiteral("Storm at sea, then calm"));
    // The text must go to the card being left, S1, and not to the one just chosen, so it has to be
    // saved before the selection changes.
    view.selectCard(book.scenes.at(1));
    QCOMPARE(stored(), QStringLiteral("Storm at sea, then calm"));
    // ... or when the panel loses the focus.
    view.detailPanel()->editor()->setPlainText(QStringLiteral("Second"));
    emit view.detailPanel()->editor()->focusLost();
    QCOMPARE(book.db.execute("SELECT description FROM scenes WHERE id = ?", {book.scenes.at(1)}).scalar().toString(),
             QStringLiteral("Second"));
    // The manuscript's description is its synopsis, stamped.
    view.loadChapters();
    // The load has selected the manuscript card, so the text typed here belongs to the manuscript;
    // choosing chapter one below saves it.
    view.detailPanel()->editor()->setPlainText(QStringLiteral("A book"));
    view.selectCard(book.one);
    QCOMPARE(book.db.execute("SELECT synopsis FROM manuscript").scalar().toString(), QStringLiteral("A book"));
    // The offset at the end shows that the time is written in UTC with its zone stated.
    QVERIFY(book.db.execute("SELECT updated_at FROM manuscript").scalar().toString().endsWith("+00:00"));

    // A failed write is told and the panel shows what the file holds.
    book.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON chapters "
                             "BEGIN SELECT RAISE(ABORT, 'read-only file'); END"));
    view.detailPanel()->editor()->setPlainText(QStringLiteral("Lost?"));
    emit view.detailPanel()->editor()->focusLost();
    QCOMPARE(prompts.asked().size(), 1);
    QVERIFY(prompts.asked().first().text.startsWith("Failed to save the description:"));
    // Chapter one has no description, so the panel falls back to an empty text. QString compares
    // null and empty as equal.
    QCOMPARE(view.detailPanel()->currentDescription(), QString());
}

void TestCorkboardView::wordTargetIsAskedAndStored() {
    Book book;
    // A stored target that is not a number has to count as none: the card shows the plain "5 wds"
    // and the question starts from 0.
    book.exec(QStringLiteral("INSERT INTO chapter_settings (id, chapter_id, key, value) VALUES ('x', ?, "
                             "'target_word_count', 'lots')"),
              {book.one});
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadChapters();
    QCOMPARE(view.cardFor(book.one)->countText(), QStringLiteral("5 wds"));
    // Queued first because the question is asked while trigger() runs, and the answer has to be
    // waiting by then.
    prompts.queueAnswer(2500);
    QMenu menu;
    QVERIFY(view.cardFor(book.one)->buildContextMenu(menu));
    entry(menu, {"Set Word Target\u2026"})->trigger();
    QCOMPARE(prompts.intQuestions().size(), 1);
    QCOMPARE(prompts.intQuestions().first().value, 0);
    QCOMPARE(prompts.intQuestions().first().step, 1000);
    QCOMPARE(prompts.intQuestions().first().maxValue, 1000000);
    QCOMPARE(prompts.asked().first().title, QStringLiteral("Word Target"));
    QCOMPARE(book.db.execute("SELECT value FROM chapter_settings WHERE chapter_id = ? AND key = 'target_word_count'",
                             {book.one})
                 .scalar()
                 .toString(),
             QStringLiteral("2500"));
    // The cards are rebuilt with the chapter selected.
    QCOMPARE(view.cardFor(book.one)->countText(), QStringLiteral("5 / 2,500 wds"));
    QCOMPARE(view.selectedNodeId(), std::optional<QString>(book.one));
    QCOMPARE(view.detailPanel()->countText(), QStringLiteral("5 / 2,500 words"));
}

void TestCorkboardView::zoomStepsAndLimits() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    view.selectCard(book.scenes.at(3));
    QSignalSpy zooms(&view, &CorkboardView::zoomChanged);
    auto *label = view.findChild<QLabel *>(QStringLiteral("corkboardZoomLabel"));
    auto *in = view.findChild<QToolButton *>(QStringLiteral("corkboardZoomIn"));
    auto *out = view.findChild<QToolButton *>(QStringLiteral("corkboardZoomOut"));
    QCOMPARE(view.cardFor(book.scenes.at(0))->width(), 220);

    // Setting the zoom from outside changes the label but neither emits zoomChanged nor rebuilds
    // the cards, which keep their 220 pixels until the next rebuild.
    view.setZoom(1.1);
    QCOMPARE(label->text(), QStringLiteral("110%"));
    QCOMPARE(zooms.size(), 0);
    QCOMPARE(view.cardFor(book.scenes.at(0))->width(), 220);
    QStringList labels;
    // Each click adds 0.25: 1.1 becomes 1.35, 1.6, 1.85 and 2.1. The fifth click changes nothing
    // and emits nothing, so there are five labels but four signals.
    for (int i = 0; i < 5; ++i) {
        in->click();
        labels << label->text();
    }
    QCOMPARE(labels, (QStringList{"135%", "160%", "185%", "210%", "210%"}));
    QCOMPARE(zooms.size(), 4);
    // QCOMPARE compares doubles with a small tolerance, which sums of such steps need.
    QCOMPARE(zooms.last().first().toDouble(), 2.1);
    QVERIFY(!in->isEnabled());
    // 220 * 2.1 = 462, always scaled from the base width and not from the previous size.
    QCOMPARE(view.cardFor(book.scenes.at(0))->width(), 462);
    // The selected card survives the rebuild.
    QCOMPARE(view.selectedNodeId(), std::optional<QString>(book.scenes.at(3)));

    view.setZoom(0.5);
    QVERIFY(!out->isEnabled());
    // click() does nothing on a disabled button, so the zoom stays at its lower limit.
    out->click();
    QCOMPARE(view.zoomLevel(), 0.5);
    in->click();
    QCOMPARE(label->text(), QStringLiteral("75%"));
    // 220 * 0.75 = 165; the click rebuilds the cards, which setZoom alone had not done.
    QCOMPARE(view.cardFor(book.scenes.at(0))->width(), 165);
    QCOMPARE(view.detailPanel()->editor()->font().pointSize(), 8);
}

void TestCorkboardView::ctrlWheelZooms_data() {
    // These are angle deltas: 120 is one notch of a usual wheel, and a positive y means turning
    // away from the user.
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<double>("zoom");
    QTest::newRow("away zooms in") << QPoint(0, 120) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1.25;
    QTest::newRow("toward zooms out") << QPoint(0, -120) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0.75;
    // A sideways turn has a y of 0. Zooming in takes a positive y, so with Ctrl held this counts
    // as zooming out.
    QTest::newRow("sideways zooms out") << QPoint(120, 0) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0.75;
    QTest::newRow("without Ctrl it scrolls") << QPoint(0, 120) << Qt::KeyboardModifiers() << 1.0;
}

void TestCorkboardView::ctrlWheelZooms() {
    QFETCH(QPoint, delta);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(double, zoom);
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.loadScenes(book.one);
    // A scroll area receives its wheel events through the viewport, so the event is sent there and
    // not to the view.
    QWidget *viewport = view.findChild<QAbstractScrollArea *>(QStringLiteral("corkboardGrid"))->viewport();
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &wheel);
    QCOMPARE(view.zoomLevel(), zoom);
}

void TestCorkboardView::loadsWithoutAFileReportInsteadOfThrowing() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    // Closed after the services were handed over, so the view believes a book is open and the
    // failure shows up in the first query of the load.
    book.db.closeConnection();
    view.loadChapters();
    // One box for the whole load, although the breadcrumb has no title to read either.
    QCOMPARE(prompts.asked().size(), 1);
    QCOMPARE(prompts.asked().first().kind, QStringLiteral("critical"));
    QVERIFY(prompts.asked().first().text.startsWith(QStringLiteral("Failed to load the corkboard:\n")));
    QVERIFY(view.cards().isEmpty());
    QVERIFY(view.placeholderShown());
    // The breadcrumb falls back to the bare root.
    QCOMPARE(view.breadcrumbBar()->rootLabel(), QStringLiteral("Manuscript"));
}

void TestCorkboardView::keysAskForAOneStepMove() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.loadScenes(book.one);
    QSignalSpy moves(&view, &CorkboardView::repositionRequested);
    view.selectCard(book.scenes.at(0));
    // S1 is already the first scene, yet the step of -1 is still asked for: the view does not
    // check the ends, so the receiver of the signal has to.
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Down);
    // Left and Right give one request each; Down gives none.
    QCOMPARE(moves.size(), 2);
    QCOMPARE(moves.at(0), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::SCENE, book.scenes.at(0)}), -1}));
    QCOMPARE(moves.at(1), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::SCENE, book.scenes.at(0)}), 1}));
    // While the description has the focus the arrows move its caret.
    view.detailPanel()->editor()->setFocus();
    QTest::keyClick(view.detailPanel()->editor(), Qt::Key_Left);
    QCOMPARE(moves.size(), 2);
}

void TestCorkboardView::breadcrumbFollowsTheLevel() {
    Book book;
    ScriptedUserPrompts prompts;
    CorkboardView view(prompts);
    view.setServices(&book.board, &book.statuses);
    QSignalSpy clicks(&view, &CorkboardView::cardClicked);
    // Lists the trail as shown, with clickable crumbs in brackets. The view is never shown in this
    // test, so isVisible() would be false for every child; isHidden() still tells the hidden ones
    // apart.
    auto crumbs = [&view] {
        QStringList texts;
        for (QWidget *widget : view.breadcrumbBar()->findChildren<QWidget *>())
            if (!widget->isHidden() && widget->parent() == view.breadcrumbBar()) {
                if (auto *button = qobject_cast<QToolButton *>(widget))
                    texts << QLatin1Char('[') + button->text() + QLatin1Char(']');
                else if (auto *label = qobject_cast<QLabel *>(widget))
                    texts << label->text();
            }
        return texts;
    };
    view.loadChapters();
    QCOMPARE(crumbs(), QStringList{"Test"});
    view.loadSingleSection(book.sections.at(1));
    QCOMPARE(crumbs(), (QStringList{"[Test]", "\u25B8", "[One]", "\u25B8", "[S3]", "\u25B8", "(untitled section)"}));
    // A click only emits cardClicked here and nothing reloads the board, so the trail stays in
    // place while the loop goes through it.
    for (QToolButton *button : view.breadcrumbBar()->findChildren<QToolButton *>())
        if (!button->isHidden())
            button->click();
    QCOMPARE(clicks.size(), 3);
    QCOMPARE(clicks.at(0), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::MANUSCRIPT, book.manuscriptId})}));
    QCOMPARE(clicks.at(1), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::CHAPTER, book.one})}));
    QCOMPARE(clicks.at(2), (QList<QVariant>{QVariant::fromValue(NodeRef{NodeType::SCENE, book.scenes.at(2)})}));
    // Without a book the root loses the manuscript's title "Test" and goes back to the general
    // word.
    view.showEmpty(QStringLiteral("No manuscript open."));
    QCOMPARE(crumbs(), QStringList{"Manuscript"});
}

void TestCorkboardView::breadcrumbBarDrawsItsTrail() {
    BreadcrumbBar bar(QStringLiteral("Manuscript"));
    QSignalSpy navigate(&bar, &BreadcrumbBar::navigate);
    // Lists object names along with texts, because the names "crumb", "crumbSep" and "crumbTerm"
    // tell a link, a separator and the end of the trail apart.
    auto shown = [&bar] {
        QStringList out;
        for (QWidget *widget : bar.findChildren<QWidget *>()) {
            if (widget->isHidden())
                continue;
            if (auto *button = qobject_cast<QToolButton *>(widget))
                out << widget->objectName() + QLatin1Char(':') + button->text();
            else if (auto *label = qobject_cast<QLabel *>(widget))
                out << widget->objectName() + QLatin1Char(':') + label->text();
        }
        return out;
    };
    // The bar draws nothing until the first setPath, even though the root label is already known.
    QVERIFY(shown().isEmpty());
    bar.setPath({});
    QCOMPARE(shown(), QStringList{"crumbTerm:Manuscript"});
    // An entry holds an id, a title and a tooltip. As soon as there is one, the root changes from
    // the end of the trail to a button.
    bar.setPath({{QStringLiteral("c1"), QStringLiteral("One"), {}}});
    QCOMPARE(shown(), (QStringList{"crumb:Manuscript", "crumbSep:\u25B8", "crumbTerm:One"}));
    auto *root = bar.findChildren<QToolButton *>().last();
    QCOMPARE(root->toolTip(), QStringLiteral("Return to top of manuscript"));
    root->click();
    // The root is reported as an empty id, so a receiver must take that as the top and not as a
    // missing value.
    QCOMPARE(navigate.takeFirst().first().toString(), QString());

    // The last argument replaces the root's tooltip, here with an empty one. An entry without a
    // title is drawn as "?", so it can still be clicked.
    bar.setPath({{QStringLiteral("c1"), QStringLiteral("One"), QStringLiteral("first")},
                 {QStringLiteral("s1"), QString(), {}},
                 {QStringLiteral("x1"), QStringLiteral("Last"), QStringLiteral("ignored")}},
                QString());
    QCOMPARE(shown(), (QStringList{"crumb:Manuscript", "crumbSep:\u25B8", "crumb:One", "crumbSep:\u25B8", "crumb:?",
                                   "crumbSep:\u25B8", "crumbTerm:Last"}));
    QList<QToolButton *> buttons;
    for (QToolButton *button : bar.findChildren<QToolButton *>())
        if (!button->isHidden())
            buttons << button;
    QCOMPARE(buttons.at(0)->toolTip(), QString());
    QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("first"));
    // The third button is the entry without a title; it still reports its own id.
    buttons.at(2)->click();
    QCOMPARE(navigate.takeFirst().first().toString(), QStringLiteral("s1"));
    // A new root label shows at the next trail only.
    bar.setRootLabel(QStringLiteral("Research"));
    QVERIFY(shown().contains("crumb:Manuscript"));
    bar.setPath({});
    QCOMPARE(shown(), QStringList{"crumbTerm:Research"});
}

// The test class with Q_OBJECT stands in a source file and not in a header, so the moc output is
// included at the very end, where the class is already complete.
LARKSPAN_TEST_MAIN(TestCorkboardView)
#include "tst_corkboardview.moc"

/*
 * Tests the outline tree against a real store: labels, colours, node lookup, the current row and
 * drops. The Book fixture joins model, selection and view; tests insert rows by SQL, call populate
 * to load them into the model, and then look rows up by node id. The selection holds the current
 * node, and the view follows it across rebuilds. A drop is passed to a handler and its answer
 * decides whether the drop is accepted; the view itself moves no rows.
 */
#include "gui/common/nodeselection.h"
#include "support/outlinerows.h"
#include "images/storefixture.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

using namespace larkspan;

namespace {

// Members are built in the order declared and destroyed in reverse. The status service needs the
// settings before it, and the tree comes last so it goes before the outline and selection it
// shows.
struct Book : test::StoreFixture {
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    SettingsService settings{db};
    NodeStatusService statuses{db, settings, manuscriptId};
    OutlineModel outline;
    NodeSelection selection;
    OutlineView tree;

    Book() {
        tree.showOutline(outline, selection);
        // Lets a status written after populate reach its row without another reload.
        QObject::connect(&statuses, &NodeStatusService::statusWritten, &outline, &OutlineModel::setNodeStatus);
    }

    // Inserts the row directly, bypassing the services, so a test can store null titles or odd
    // combinations. The outline shows nothing of it until populate is called.
    QString insertChapter(const QVariant &title, int position, const QString &anchor = QStringLiteral("normal"),
                          const QVariant &special = {}) {
        const QString id = newUuid();
        exec(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) "
                            "VALUES (?, ?, ?, ?, ?, ?)"),
             {id, manuscriptId, title, position, anchor, special});
        return id;
    }
    QString insertScene(const QString &chapter, const QVariant &title, int position) {
        const QString id = newUuid();
        exec(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, ?, ?)"),
             {id, chapter, title, position});
        return id;
    }
    QString insertSection(const QString &scene, const QVariant &title, int position) {
        const QString id = newUuid();
        exec(QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES (?, ?, ?, ?)"),
             {id, scene, title, position});
        return id;
    }
    // Rebuilds the whole outline from the store. Plain indexes taken earlier must not be used
    // afterwards; look the row up again with findItem.
    void populate() { outline.reload(manuscripts, &statuses, manuscriptId, QStringLiteral("My Book")); }
    QModelIndex root() { return test::rootRow(tree); }
    QModelIndex findItem(const QString &id) { return tree.indexOfNode(id); }
    // Texts of the top-level chapters in the order shown, which lets one comparison cover labels,
    // order and count.
    QStringList chapterTexts() {
        QStringList texts;
        for (int i = 0; i < test::childCount(root()); ++i)
            texts << test::rowText(test::childRow(root(), i));
        return texts;
    }
};

// Gives the row's colour as upper-case #RRGGBB, or "default" when the row sets none, so both cases
// can be compared as text.
QString foreground(const QModelIndex &item) {
    const QColor colour = test::rowColour(item);
    return colour.isValid() ? colour.name(QColor::HexRgb).toUpper() : QStringLiteral("default");
}

} // namespace

class TestStructureTree : public QObject {
    Q_OBJECT
private slots:
    void acceptsDropsAsAMove() {
        OutlineView tree;
        QVERIFY(tree.dragEnabled());
        QVERIFY(tree.acceptDrops());
        QVERIFY(tree.showDropIndicator());
        // The mode is DragDrop, so the default action has to be set to a move separately.
        QCOMPARE(tree.dragDropMode(), QAbstractItemView::DragDrop);
        QCOMPARE(tree.defaultDropAction(), Qt::MoveAction);
        // A new view has no handler until one is set, and until then it refuses drops.
        QVERIFY(!tree.hasDropMoveHandler());
    }

    // Covers labels and order together: chapters are grouped by anchor first and sorted by
    // position within the group.
    void labelsInReadingOrder() {
        Book book;
        // A null title and an empty one are both stored here, as both must fall back on a numbered
        // label.
        const QString first = book.insertChapter(QVariant(), 0);
        book.insertChapter(QStringLiteral(""), 1);
        // Three chapters share position 0 on purpose; their anchors alone keep them apart.
        book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("prologue"));
        book.insertChapter(QVariant(), 0, QStringLiteral("back"), QStringLiteral("front_cover"));
        book.insertChapter(QStringLiteral("Epilogue Named"), 1, QStringLiteral("back"), QStringLiteral("epilogue"));
        const QString scene = book.insertScene(first, QVariant(), 0);
        book.insertScene(first, QStringLiteral("The Storm"), 1);
        book.insertSection(scene, QVariant(), 0);
        book.insertSection(scene, QStringLiteral(""), 1);
        book.populate();

        QCOMPARE(test::topRowCount(book.tree), 1);
        QCOMPARE(test::rowText(book.root()), QStringLiteral("My Book"));
        // Front comes before normal, and back comes last. Special chapters are left out of the
        // numbering, so the chapter after the prologue is Chapter 1. An untitled special chapter
        // shows its type with a capital first letter, as in "Front_cover".
        QCOMPARE(book.chapterTexts(),
                 QStringList({"Prologue", "Chapter 1", "Chapter 2", "Front_cover", "Epilogue Named"}));
        const QModelIndex chapter = test::childRow(book.root(), 1);
        QCOMPARE(test::childCount(chapter), 2);
        QCOMPARE(test::rowText(test::childRow(chapter, 0)), QStringLiteral("Scene 1"));
        QCOMPARE(test::rowText(test::childRow(chapter, 1)), QStringLiteral("The Storm"));
        QCOMPARE(test::rowText(test::childRow(test::childRow(chapter, 0), 0)), QStringLiteral("Section 1"));
        QCOMPARE(test::rowText(test::childRow(test::childRow(chapter, 0), 1)), QStringLiteral("Section 2"));
        // Loading leaves the tree expanded down to the scenes.
        QVERIFY(book.tree.isExpanded(chapter) && book.tree.isExpanded(test::childRow(chapter, 0)) &&
                book.tree.isExpanded(book.root()));
        // Loading alone must not make a row current, since that would select a node nobody chose.
        QVERIFY(!book.tree.currentIndex().isValid());
    }

    void itemDataCarriesTheNode() {
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        const QString special = book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("title"));
        const QString scene = book.insertScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.insertSection(scene, QStringLiteral("X"), 0);
        book.populate();

        const NodeRef rootNode = test::rowNode(book.root());
        QVERIFY(rootNode.nodeType == NodeType::MANUSCRIPT);
        QCOMPARE(rootNode.nodeId, book.manuscriptId);

        const QModelIndex specialRow = book.findItem(special);
        QVERIFY(test::rowNode(specialRow).nodeType == NodeType::CHAPTER);
        QCOMPARE(specialRow.data(OutlineModel::IsSpecialRole).toBool(), true);
        // The type is given as stored, unlike the row's label, which is made for reading.
        QCOMPARE(specialRow.data(OutlineModel::SpecialTypeRole).toString(), QStringLiteral("title"));

        const QModelIndex chapterRow = book.findItem(chapter);
        QCOMPARE(chapterRow.data(OutlineModel::IsSpecialRole).toBool(), false);
        // An ordinary chapter yields a null value here, not an empty string.
        QVERIFY(chapterRow.data(OutlineModel::SpecialTypeRole).isNull());

        QVERIFY(book.tree.nodeAt(book.findItem(scene)) == std::optional<NodeRef>(NodeRef{NodeType::SCENE, scene}));
        QVERIFY(book.tree.nodeAt(book.findItem(section)) ==
                std::optional<NodeRef>(NodeRef{NodeType::SECTION, section}));
    }

    // A row of no outline, or of none, names no node.
    void extractNodeRefRefusesIncompleteData_data() {
        QTest::addColumn<QString>("row");
        QTest::newRow("none") << "none";
        QTest::newRow("another model") << "foreign";
        QTest::newRow("past the rows") << "past";
    }
    void extractNodeRefRefusesIncompleteData() {
        QFETCH(QString, row);
        Book book;
        book.populate();
        QStandardItemModel other;
        other.appendRow(new QStandardItem(QStringLiteral("chapter")));
        // The foreign index is valid but belongs to another model. Row 5 is past the single
        // top-level row, so that index comes out invalid, as does the default one.
        const QModelIndex index = row == QLatin1String("foreign") ? other.index(0, 0)
                                  : row == QLatin1String("past")  ? book.outline.index(5, 0)
                                                                  : QModelIndex();
        QVERIFY(!book.tree.nodeAt(index));
        QVERIFY(!book.outline.nodeAt(index));
        // Here the index is good but the view was never given an outline, so it must still name no
        // node.
        QVERIFY(!OutlineView().nodeAt(book.root()));
    }

    // The stray scene is in the store under a special chapter, yet the outline must not show it.
    void specialChaptersShowNoChildren() {
        Book book;
        const QString special = book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("prologue"));
        book.insertScene(special, QStringLiteral("Stray"), 0);
        book.populate();
        QCOMPARE(test::childCount(book.findItem(special)), 0);
    }

    void coloursFollowTheStatus() {
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        const QString revised = book.insertScene(chapter, QStringLiteral("R"), 0);
        const QString unknown = book.insertScene(chapter, QStringLiteral("U"), 1);
        const QString none = book.insertScene(chapter, QStringLiteral("N"), 2);
        const QString section = book.insertSection(none, QStringLiteral("X"), 0);
        const QString titlePage = book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("title"));
        const QString dedication =
            book.insertChapter(QVariant(), 1, QStringLiteral("front"), QStringLiteral("dedication"));
        // Statuses are written before populate, so the colours below come from the reload and not
        // from the signal.
        book.statuses.setNodeStatus({NodeType::SCENE, revised}, QStringLiteral("revised"));
        // The service stores a status it has no colour for, and the row must then keep the default
        // colour.
        book.statuses.setNodeStatus({NodeType::SCENE, unknown}, QStringLiteral("polished"));
        book.statuses.setNodeStatus({NodeType::SECTION, section}, QStringLiteral("final"));
        book.statuses.setNodeStatus({NodeType::CHAPTER, titlePage}, QStringLiteral("final"));
        book.statuses.setNodeStatus({NodeType::CHAPTER, chapter}, QStringLiteral("draft"));
        book.populate();

        QCOMPARE(foreground(book.findItem(revised)), QStringLiteral("#1565C0"));
        QCOMPARE(foreground(book.findItem(unknown)), QStringLiteral("default"));
        // No status was stored for this scene, so it takes the To Do colour instead of none.
        QCOMPARE(foreground(book.findItem(none)), QStringLiteral("#D32F2F"));
        QCOMPARE(foreground(book.findItem(section)), QStringLiteral("#2E7D32"));
        QCOMPARE(foreground(book.findItem(chapter)), QStringLiteral("#F57C00"));
        // The title page stays uncoloured even with a stored status, while the dedication, also
        // special, is coloured like an ordinary node.
        QCOMPARE(foreground(book.findItem(titlePage)), QStringLiteral("default"));
        QCOMPARE(foreground(book.findItem(dedication)), QStringLiteral("#D32F2F"));
        QCOMPARE(foreground(book.root()), QStringLiteral("default"));

        // A status written later recolours its row in place.
        QSignalSpy resets(&book.outline, &QAbstractItemModel::modelReset);
        // A persistent index would turn invalid on a model reset. Still pointing at the same row
        // afterwards shows that the row was updated in place.
        const QPersistentModelIndex before = book.findItem(none);
        book.statuses.setNodeStatus({NodeType::SCENE, none}, QStringLiteral("final"));
        QCOMPARE(QModelIndex(before), book.findItem(none));
        QCOMPARE(foreground(before), QStringLiteral("#2E7D32"));
        // No reset means that expansion and the current row are left alone.
        QCOMPARE(resets.size(), 0);
        // A node the outline does not hold gives false and changes nothing.
        QVERIFY(!book.outline.setNodeStatus({NodeType::SCENE, QStringLiteral("missing")}, QStringLiteral("final")));
    }

    // The selection owns the current node: a rebuild changes no selection,
    // and the view finds the node's new row again.
    void rebuildLetsGoOfTheCurrentItemOnce() {
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        book.tree.setCurrentIndex(book.findItem(chapter));
        QCOMPARE(book.selection.node(), std::optional<NodeRef>(NodeRef{NodeType::CHAPTER, chapter}));
        // The spy starts after the first selection, so it counts what the rebuild emits and
        // nothing earlier.
        QSignalSpy changes(&book.selection, &NodeSelection::changed);
        book.populate();
        QCOMPARE(changes.size(), 0);
        // The row is looked up again because the rebuild made new ones; the current row must be
        // the new row of the same node.
        QCOMPARE(book.tree.currentIndex(), book.findItem(chapter));
        QVERIFY(book.findItem(chapter).isValid());
        // A node the rebuild no longer shows leaves no row current.
        book.exec(QStringLiteral("DELETE FROM chapters WHERE id = ?"), {chapter});
        // The chapter was deleted behind the outline's back, so this reload is what makes it
        // notice.
        book.populate();
        QVERIFY(!book.tree.currentIndex().isValid());
    }

    // Either way round, the selection and the view's current row agree, and
    // the selection tells of the change once.
    void makingANodeCurrent_data() {
        QTest::addColumn<bool>("throughView");
        QTest::addColumn<int>("emitted");
        // Both rows expect one signal. Selection and view update each other, and a second signal
        // would mean that the change had echoed back.
        QTest::newRow("selection leads") << false << 1;
        QTest::newRow("view moves the selection") << true << 1;
    }
    void makingANodeCurrent() {
        QFETCH(bool, throughView);
        QFETCH(int, emitted);
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        QSignalSpy changes(&book.selection, &NodeSelection::changed);
        // One branch starts from the view, the other from the selection; the checks that follow
        // are the same for both.
        if (throughView)
            book.tree.setCurrentIndex(book.findItem(chapter));
        else
            book.selection.select({NodeType::CHAPTER, chapter});
        QCOMPARE(book.tree.currentIndex(), book.findItem(chapter));
        QCOMPARE(book.selection.node(), std::optional<NodeRef>(NodeRef{NodeType::CHAPTER, chapter}));
        QCOMPARE(changes.size(), emitted);
        // A node the outline does not show moves no row.
        book.selection.select({NodeType::CHAPTER, QStringLiteral("gone")});
        // The old row must not stay current, or the tree would point at a node that is no longer
        // selected.
        QVERIFY(!book.tree.currentIndex().isValid());
        // Selecting a node the outline does hold brings its row back, so a miss does no lasting
        // harm.
        book.selection.select({NodeType::CHAPTER, chapter});
        QCOMPARE(book.tree.currentIndex(), book.findItem(chapter));
    }

    void findWalksInPreOrder() {
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        const QString two = book.insertChapter(QStringLiteral("Two"), 1);
        const QString scene = book.insertScene(one, QStringLiteral("S"), 0);
        book.populate();
        // The manuscript has a row too, so its id finds the root.
        QCOMPARE(book.findItem(book.manuscriptId), book.root());
        QCOMPARE(book.findItem(scene).parent(), book.findItem(one));
        QCOMPARE(test::rowText(book.findItem(two)), QStringLiteral("Two"));
        // An unknown id gives an invalid index, which callers have to check for.
        QVERIFY(!book.findItem(QStringLiteral("nope")).isValid());
    }

    void dropAsksTheHandler_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("moved") << true;
        QTest::newRow("refused") << false;
    }
    // Runs one drop with the handler answering yes and one with it answering no. The handler is
    // asked once either way; its answer sets whether the event is accepted and whether
    // dropMoveHandled is emitted.
    void dropAsksTheHandler() {
        QFETCH(bool, answer);
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        const QString two = book.insertChapter(QStringLiteral("Two"), 1);
        book.populate();
        // The view gets a size and is shown so that its rows are laid out; the drop position is
        // taken from their rectangles.
        book.tree.resize(300, 300);
        book.tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&book.tree));

        // One record per handler call, so the test can check the arguments and that there was
        // exactly one call.
        struct Call {
            NodeRef source, target;
            OutlineView::DropPosition position;
        };
        QList<Call> calls;
        book.tree.setDropMoveHandler([&](const NodeRef &source, const NodeRef &target, OutlineView::DropPosition pos) {
            calls.append({source, target, pos});
            return answer;
        });
        QSignalSpy handled(&book.tree, &OutlineView::dropMoveHandled);

        const QModelIndex source = book.findItem(one);
        const QModelIndex target = book.findItem(two);
        book.tree.setCurrentIndex(source);
        // The centre of the target row must be reported as OnItem, and not as a place above or
        // below it.
        const QPoint at = book.tree.visualRect(target).center();
        const bool accepted = drop(book.tree, source, at);

        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().source == (NodeRef{NodeType::CHAPTER, one}));
        QVERIFY(calls.first().target == (NodeRef{NodeType::CHAPTER, two}));
        QVERIFY(calls.first().position == OutlineView::DropPosition::OnItem);
        QCOMPARE(accepted, answer);
        // The signal is for moves that were made: one when the handler agreed, none when it
        // refused.
        QCOMPARE(handled.size(), answer ? 1 : 0);
        // The tree itself never moves anything.
        QCOMPARE(book.chapterTexts(), QStringList({"One", "Two"}));
    }

    // Two ways for a drop to come to nothing: no handler set, or no row under the pointer.
    void dropOnEmptySpaceOrWithoutHandlerChangesNothing() {
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        book.tree.resize(300, 300);
        book.tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&book.tree));
        const QModelIndex source = book.findItem(one);
        book.tree.setCurrentIndex(source);

        // The root is a real row, so the missing handler is the reason for the refusal.
        QVERIFY(!drop(book.tree, source, book.tree.visualRect(book.root()).center()));
        int calls = 0;
        book.tree.setDropMoveHandler([&](const NodeRef &, const NodeRef &, OutlineView::DropPosition) {
            ++calls;
            // The handler would agree if asked, so the refusal below has to come from the view
            // itself.
            return true;
        });
        // The point is near the bottom of the 300 by 300 view, below its two short rows, where
        // there is no node to drop on.
        QVERIFY(!drop(book.tree, source, QPoint(150, 290)));
        QCOMPARE(calls, 0);
        QCOMPARE(book.chapterTexts(), QStringList({"One"}));
    }

private:
    // Drags `source` over the viewport and drops it at `at`; true when the
    // drop was accepted.
    static bool drop(OutlineView &tree, const QModelIndex &source, const QPoint &at) {
        // The data comes from the model as in a real drag. It is owned here because the events
        // merely point to it.
        std::unique_ptr<QMimeData> mime(tree.model()->mimeData({source}));
        QWidget *viewport = tree.viewport();
        // The view sees the drag enter and move before the drop, as with a real pointer; all three
        // use the same point, so the target does not change on the way.
        QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent dropEvent(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropEvent);
        // sendEvent has finished by now, so the event already carries the view's verdict.
        return dropEvent.isAccepted();
    }
};

LARKSPAN_TEST_MAIN(TestStructureTree)
#include "tst_structuretree.moc"

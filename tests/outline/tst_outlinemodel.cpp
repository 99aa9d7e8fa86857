/*
 * Checks that OutlineModel shows a stored book as a tree and announces changes with the right
 * signals. The Book fixture builds a small manuscript over the real store and loads the model from
 * it. Structure edits go through the services into the store and reach the model only by a reload,
 * which resets it. Title and status writes change one row in place: a status arrives through a
 * signal connection, a title by a direct call to the model after the store write. Further tests
 * cover the data roles, finding rows by node, the order of siblings, cached word counts and Qt's
 * general rules for item models.
 */
#include "images/storefixture.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "utils/ids.h"
#include "support/testhome.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

namespace {

// A two-chapter book with a prologue, over the real store and its services;
// the model is refilled after a structure edit as the outline area does.
struct Book : test::StoreFixture {
    // Members are built in the order they are declared, so settings has to stay above statuses,
    // which takes it. The database and the manuscript id come from the base class and are ready
    // before any of them.
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    SettingsService settings{db};
    NodeStatusService statuses{db, settings, manuscriptId};
    StructureService structure{db, manuscriptId};
    EditService edit{db, manuscriptId};
    OutlineModel model;
    // Ids of the nodes the tests edit or look up. The scene "Gale" is known only by its title.
    QString prologue, one, two, three, arrival, storm, dock, quay, letter;

    Book() {
        settings.setManuscript(QStringLiteral("auto_status_enabled"), false);
        // Shares position 0 with chapter One and is still listed ahead of it, since it belongs to
        // the front of the book.
        prologue = addChapter(QString(), 0, QStringLiteral("front"), QStringLiteral("prologue"));
        one = addChapter(QStringLiteral("One"), 0);
        // Left without a title so that the model has to make one from its place. It shows as
        // "Chapter 2", which means the prologue is not counted.
        two = addChapter(QString(), 1);
        three = addChapter(QStringLiteral("Three"), 2);
        // Written before the scenes of chapter One, so the order in which scenes were stored
        // differs from the order of their chapters in the tree.
        addScene(three, QStringLiteral("Gale"), 0);
        arrival = addScene(one, QStringLiteral("Arrival"), 0);
        // Untitled as well, at position 1 counted from 0, so it shows as "Scene 2".
        storm = addScene(one, QString(), 1);
        dock = addSection(arrival, QStringLiteral("Dock"), 0);
        quay = addSection(arrival, QStringLiteral("Quay"), 1);
        letter = addScene(two, QStringLiteral("Letter"), 0);
        setContent(QStringLiteral("scenes"), storm, QStringLiteral("<p>Rain fell on the harbour.</p>"));
        setContent(QStringLiteral("scenes"), letter, QStringLiteral("<p>Dear sister, the boat is late.</p>"));
        // From here on, a status written through the service reaches its row with no reload.
        QObject::connect(&statuses, &NodeStatusService::statusWritten, &model, &OutlineModel::setNodeStatus);
        // Returns a running number instead of a real count: the first read gives 1, the next 2. A
        // value therefore tells which read it came from, and a repeated value shows that it was
        // kept.
        model.setCountReaders({.wordCount = [this](const NodeRef &) { return ++countReads; },
                               .wordTarget = [](const NodeRef &node) {
                                   // Only the root has a target, so the tests can tell a node with
                                   // one from a node without.
                                   return node.nodeType == NodeType::MANUSCRIPT ? 80000 : 0;
                               }});
        reload();
    }
    // Reads the whole book again from the store. The last argument becomes the text of the root
    // row.
    void reload() { model.reload(manuscripts, &statuses, manuscriptId, QStringLiteral("Harbour")); }

    // The outline in pre-order, one line a row: indent, text and, for rows
    // that carry one, the status.
    QStringList rows() const {
        QStringList out;
        // A std::function, because the walk calls itself by name and a lambda held in an auto
        // variable cannot do that.
        const std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex at = model.index(row, 0, parent);
                // Two spaces for each level: a chapter has 2, a scene 4 and a section 6.
                QString line = QString(depth * 2, QLatin1Char(' ')) + at.data().toString();
                const QString status = at.data(OutlineModel::StatusRole).toString();
                if (!status.isEmpty())
                    line += QLatin1String(" [") + status + QLatin1Char(']');
                out << line;
                walk(at, depth + 1);
            }
        };
        // The invalid index stands for the level above the root, so the root itself comes out as
        // the first line with no indent.
        walk({}, 0);
        return out;
    }

    int countReads = 0;
};

} // namespace

// Each slot, and each row of the table, starts with a fresh Book, so edits do not add up from one
// to the next.
class TestOutlineModel : public QObject {
    Q_OBJECT
private slots:
    void rowsAndSignalsAfterEdits_data();
    void rowsAndSignalsAfterEdits();
    void rolesCarryTheNode();
    void lookupFindsEveryRow();
    void childrenInTheOrderOfTheirParentsRead();
    void countsAreReadOnceAndRefreshedUpTheBranch();
    void followsTheModelContract();
};

void TestOutlineModel::rowsAndSignalsAfterEdits_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("rows");
    // "reset" for a rebuild; otherwise the one row dataChanged names.
    QTest::addColumn<QString>("signal");

    // Eleven rows: the root, four chapters, four scenes and two sections. The edited lists below
    // are copies changed by index, so adding a row here shifts those indexes.
    const QStringList opened = {"Harbour",
                                "  Prologue [todo]",
                                "  One [todo]",
                                "    Arrival [todo]",
                                "      Dock [todo]",
                                "      Quay [todo]",
                                "    Scene 2 [todo]",
                                "  Chapter 2 [todo]",
                                "    Letter [todo]",
                                "  Three [todo]",
                                "    Gale [todo]"};
    QTest::newRow("opened") << "none" << opened << "none";

    QStringList created = opened;
    // Index 7 is "Chapter 2", so the new scene comes in before it, as the last child of chapter
    // One.
    created.insert(7, "    Landing [todo]");
    QTest::newRow("create scene") << "create" << created << "reset";

    // The chapter left with one scene folds it in, sections and all.
    QTest::newRow("move scene to the other chapter")
        << "move"
        << QStringList{"Harbour",          "  Prologue [todo]", "  One [todo]",   "  Chapter 2 [todo]",
                       "    Letter [todo]", "    Scene 2 [todo]", "  Three [todo]", "    Gale [todo]"}
        << "reset";

    QTest::newRow("roll up the scene's sections")
        << "rollup"
        << QStringList{"Harbour",           "  Prologue [todo]", "  One [todo]",   "    Arrival [todo]",
                       "    Scene 2 [todo]", "  Chapter 2 [todo]", "    Letter [todo]", "  Three [todo]",
                       "    Gale [todo]"}
        << "reset";

    // The two new sections have no titles of their own and are named by their place in the scene.
    QTest::newRow("split a scene into sections")
        << "split"
        << QStringList{"Harbour",          "  Prologue [todo]",  "  One [todo]",       "    Arrival [todo]",
                       "      Dock [todo]", "      Quay [todo]",  "    Scene 2 [todo]", "  Chapter 2 [todo]",
                       "    Letter [todo]", "      Section 1 [todo]", "      Section 2 [todo]", "  Three [todo]",
                       "    Gale [todo]"}
        << "reset";

    // With One gone, the untitled chapter moves up and its made-up title changes from "Chapter 2"
    // to "Chapter 1". "Three" has a stored title and keeps it.
    QTest::newRow("delete a chapter")
        << "delete"
        << QStringList{"Harbour",          "  Prologue [todo]", "  Chapter 1 [todo]", "    Letter [todo]",
                       "  Three [todo]", "    Gale [todo]"}
        << "reset";

    QStringList titled = opened;
    titled[6] = "    Squall [todo]";
    QTest::newRow("title write") << "title" << titled << "storm";

    QStringList untitled = opened;
    // A cleared title does not leave the row blank: the text falls back to the scene's place, here
    // "Scene 1".
    untitled[3] = "    Scene 1 [todo]";
    QTest::newRow("title cleared") << "untitle" << untitled << "arrival";

    QStringList revised = opened;
    revised[4] = "      Dock [revised]";
    QTest::newRow("status write") << "status" << revised << "dock";
}

void TestOutlineModel::rowsAndSignalsAfterEdits() {
    QFETCH(QString, edit);
    QFETCH(QStringList, rows);
    QFETCH(QString, signal);
    Book book;
    // The spies are set after the Book is complete, so the reset from its first load is not
    // counted.
    QSignalSpy resets(&book.model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&book.model, &QAbstractItemModel::dataChanged);
    QSignalSpy layouts(&book.model, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&book.model, &QAbstractItemModel::rowsRemoved);

    if (edit == QLatin1String("create")) {
        book.structure.createScene(book.one, QStringLiteral("Landing"));
        book.reload();
    } else if (edit == QLatin1String("move")) {
        // Taking this scene out leaves One with Arrival alone, which is then folded into the
        // chapter. That comes with the move and not from having one scene, since "Chapter 2" and
        // "Three" each show a single scene in the opened book.
        book.structure.moveNode({NodeType::SCENE, book.storm}, book.two, 1);
        book.reload();
    } else if (edit == QLatin1String("rollup")) {
        book.structure.rollUp({NodeType::SCENE, book.arrival});
        book.reload();
    } else if (edit == QLatin1String("split")) {
        book.structure.splitToChildren({NodeType::SCENE, book.letter}, QStringLiteral("<p>Dear sister,</p>"),
                                       QStringLiteral("<p>the boat is late.</p>"));
        book.reload();
    } else if (edit == QLatin1String("delete")) {
        book.structure.deleteNode({NodeType::CHAPTER, book.one});
        book.reload();
    } else if (edit == QLatin1String("title")) {
        // The title goes into the store as well as the model, because the reload at the end must
        // read the same title back.
        book.edit.updateTitle({NodeType::SCENE, book.storm}, QStringLiteral("Squall"));
        QVERIFY(book.model.setNodeTitle({NodeType::SCENE, book.storm}, QStringLiteral("Squall")));
    } else if (edit == QLatin1String("untitle")) {
        book.edit.updateTitle({NodeType::SCENE, book.arrival}, QString());
        QVERIFY(book.model.setNodeTitle({NodeType::SCENE, book.arrival}, QString()));
    } else if (edit == QLatin1String("status")) {
        // Only the service is called; the connection made in Book passes the change on to the
        // model.
        QVERIFY(book.statuses.setNodeStatus({NodeType::SECTION, book.dock}, QStringLiteral("revised")));
    }

    QCOMPARE(book.rows(), rows);
    // The model is expected to use neither of these signals: an edit shows either as a full reset
    // or as a change to one row.
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(removed.count(), 0);
    if (signal == QLatin1String("none")) {
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 0);
    } else if (signal == QLatin1String("reset")) {
        QCOMPARE(resets.count(), 1);
        QCOMPARE(changes.count(), 0);
    } else {
        // A row write never rebuilds: one dataChanged for the one row.
        const QString id = signal == QLatin1String("storm")     ? book.storm
                           : signal == QLatin1String("arrival") ? book.arrival
                                                                : book.dock;
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changes.count(), 1);
        // The first two arguments of dataChanged are the corners of the changed range, so equal
        // corners mean a single row.
        const QModelIndex from = changes.first().at(0).toModelIndex();
        const QModelIndex to = changes.first().at(1).toModelIndex();
        QCOMPARE(from, to);
        // Has to be read before the reload below, because a reset makes indexes taken earlier
        // invalid.
        QCOMPARE(book.model.nodeAt(from)->nodeId, id);
        // And what a rebuild would read shows the same.
        const QStringList written = book.rows();
        book.reload();
        QCOMPARE(book.rows(), written);
    }
}

void TestOutlineModel::rolesCarryTheNode() {
    Book book;
    book.statuses.setNodeStatus({NodeType::SCENE, book.arrival}, QStringLiteral("final"));
    const QModelIndex root = book.model.rootIndex();
    // Called without a parent, this counts the top level, which holds only the manuscript row.
    QCOMPARE(book.model.rowCount(), 1);
    QCOMPARE(root.data(OutlineModel::NodeRefRole).value<NodeRef>(), (NodeRef{NodeType::MANUSCRIPT, book.manuscriptId}));
    QCOMPARE(root.data(OutlineModel::StatusRole).toString(), QString());
    // No status means no colour of its own; an invalid value leaves the choice to the view.
    QVERIFY(!root.data(Qt::ForegroundRole).isValid());

    const QModelIndex prologue = book.model.indexOf({NodeType::CHAPTER, book.prologue});
    QCOMPARE(prologue.data(OutlineModel::SpecialTypeRole).toString(), QStringLiteral("prologue"));
    QVERIFY(prologue.data(OutlineModel::IsSpecialRole).toBool());
    // The stored title stays empty although the row shows "Prologue", so this role can tell a
    // written title from a made-up one.
    QCOMPARE(prologue.data(OutlineModel::TitleRole).toString(), QString());
    QCOMPARE(book.model.rowCount(prologue), 0);

    const QModelIndex one = book.model.indexOf({NodeType::CHAPTER, book.one});
    QVERIFY(one.data(OutlineModel::SpecialTypeRole).isNull());
    QVERIFY(!one.data(OutlineModel::IsSpecialRole).toBool());
    QCOMPARE(one.data(Qt::ForegroundRole).value<QColor>(), QColor(QStringLiteral("#D32F2F")));

    const QModelIndex arrival = book.model.indexOf({NodeType::SCENE, book.arrival});
    QCOMPARE(arrival.data(OutlineModel::StatusRole).toString(), QStringLiteral("final"));
    QCOMPARE(arrival.data(Qt::ForegroundRole).value<QColor>(), QColor(QStringLiteral("#2E7D32")));
    QCOMPARE(arrival.data(OutlineModel::NodeRefRole).value<NodeRef>(), (NodeRef{NodeType::SCENE, book.arrival}));
    QCOMPARE(root.data(OutlineModel::WordTargetRole).toInt(), 80000);
    QCOMPARE(arrival.data(OutlineModel::WordTargetRole).toInt(), 0);

    // A status that names no colour paints in the view's own.
    book.statuses.setNodeStatus({NodeType::SCENE, book.arrival}, QStringLiteral("polished"));
    // The index taken earlier still works, because a status write changes the row without a reset.
    QVERIFY(!arrival.data(Qt::ForegroundRole).isValid());
    // A status written for the root (the board stores one) paints it.
    QVERIFY(book.model.setNodeStatus({NodeType::MANUSCRIPT, book.manuscriptId}, QStringLiteral("final")));
    QCOMPARE(root.data(Qt::ForegroundRole).value<QColor>(), QColor(QStringLiteral("#2E7D32")));
}

void TestOutlineModel::lookupFindsEveryRow() {
    Book book;
    int rows = 0;
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < book.model.rowCount(parent); ++row) {
            const QModelIndex at = book.model.index(row, 0, parent);
            const NodeRef node = at.data(OutlineModel::NodeRefRole).value<NodeRef>();
            // Three ways to the same row have to agree: by node, by id alone, and back up through
            // parent(). For the root, the parent is the invalid index.
            QCOMPARE(book.model.indexOf(node), at);
            QCOMPARE(book.model.findNode(node.nodeId), std::optional<NodeRef>(node));
            QCOMPARE(book.model.parent(at), parent);
            ++rows;
            walk(at);
        }
    };
    walk({});
    // Guards against a walk that stops early: 1 root, 4 chapters, 4 scenes and 2 sections.
    QCOMPARE(rows, 11);
    // The same id at another level is another node.
    QVERIFY(!book.model.indexOf({NodeType::CHAPTER, book.arrival}).isValid());
    QVERIFY(!book.model.indexOf({NodeType::SCENE, QStringLiteral("gone")}).isValid());
    QVERIFY(!book.model.findNode(QStringLiteral("gone")));
    // An invalid index yields no node, and a title write for an unknown node returns false.
    QVERIFY(!book.model.nodeAt({}));
    QVERIFY(!book.model.setNodeTitle({NodeType::SCENE, QStringLiteral("gone")}, QStringLiteral("x")));

    book.model.clear();
    QCOMPARE(book.model.rowCount(), 0);
    // Clearing must empty the lookup along with the rows, or a node could still be found with no
    // row behind it.
    QVERIFY(!book.model.indexOf({NodeType::SCENE, book.arrival}).isValid());
}

void TestOutlineModel::childrenInTheOrderOfTheirParentsRead() {
    Book book;
    // Equal positions keep the order they were written in; a missing one comes first.
    book.addScene(book.two, QStringLiteral("Twin"), 0);
    // Written by direct SQL so that the position is NULL.
    book.db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, 'Loose', NULL)"),
                    {newUuid(), book.two});
    book.addSection(book.arrival, QStringLiteral("Pier"), 0);
    // The additions above went only to the store, so the model does not know them yet.
    book.reload();
    // Relies on the title being the second column of the rows returned by getScenes and
    // getSections.
    const auto titles = [](const QList<Row> &rows) {
        QStringList out;
        for (const Row &row : rows)
            out << row.value(1).toString();
        return out;
    };
    const auto shown = [&](const NodeRef &parent) {
        QStringList out;
        const QModelIndex at = book.model.indexOf(parent);
        for (int row = 0; row < book.model.rowCount(at); ++row)
            out << book.model.index(row, 0, at).data().toString();
        return out;
    };
    QCOMPARE(shown({NodeType::CHAPTER, book.two}), QStringList({"Loose", "Letter", "Twin"}));
    // Dock and Pier are both at 0 and keep their written order; Quay follows at 1.
    QCOMPARE(shown({NodeType::SCENE, book.arrival}), QStringList({"Dock", "Pier", "Quay"}));
    // The model must list children in the same order as the service that reads one parent at a
    // time, or the outline and other readers of the book would disagree.
    QCOMPARE(shown({NodeType::CHAPTER, book.two}), titles(book.manuscripts.getScenes(book.two)));
    QCOMPARE(shown({NodeType::SCENE, book.arrival}), titles(book.manuscripts.getSections(book.arrival)));
}

void TestOutlineModel::countsAreReadOnceAndRefreshedUpTheBranch() {
    Book book;
    const QModelIndex dock = book.model.indexOf({NodeType::SECTION, book.dock});
    const QModelIndex quay = book.model.indexOf({NodeType::SECTION, book.quay});
    // Loading the tree asks for no counts at all; a count is read when a row's role is first asked
    // for.
    QCOMPARE(book.countReads, 0);
    QCOMPARE(dock.data(OutlineModel::WordCountRole).toInt(), 1);
    // Asking again gives the same 1, so the count was kept and not read a second time. Quay then
    // takes read 2, which leaves the total at two.
    QCOMPARE(dock.data(OutlineModel::WordCountRole).toInt(), 1);
    QCOMPARE(quay.data(OutlineModel::WordCountRole).toInt(), 2);
    QCOMPARE(book.countReads, 2);

    QSignalSpy changes(&book.model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&book.model, &QAbstractItemModel::modelReset);
    book.model.refreshWordCounts({NodeType::SECTION, book.dock});
    // The section, its scene, its chapter and the root: one row each.
    QCOMPARE(changes.count(), 4);
    QCOMPARE(resets.count(), 0);
    QStringList touched;
    for (const QList<QVariant> &change : changes) {
        QCOMPARE(change.at(0).toModelIndex(), change.at(1).toModelIndex());
        // Naming the one role tells views that text, status and colour are unchanged.
        QCOMPARE(change.at(2).value<QList<int>>(), QList<int>{OutlineModel::WordCountRole});
        touched << book.model.nodeAt(change.at(0).toModelIndex())->nodeId;
    }
    // The signals come from the section upwards, each for its own row.
    QCOMPARE(touched, (QStringList{book.dock, book.arrival, book.one, book.manuscriptId}));
    // 3 is the next number of the reader, so the old count was dropped and read again.
    QCOMPARE(dock.data(OutlineModel::WordCountRole).toInt(), 3);
    // The sibling kept its count.
    QCOMPARE(quay.data(OutlineModel::WordCountRole).toInt(), 2);
}

void TestOutlineModel::followsTheModelContract() {
    Book book;
    // Checks the model's consistency each time it sends a signal and reports a breach as a test
    // failure. It is attached to a loaded model, so the edits, the reload and the clear below all
    // run under its watch.
    QAbstractItemModelTester tester(&book.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    book.model.setNodeTitle({NodeType::SCENE, book.storm}, QStringLiteral("Squall"));
    book.statuses.setNodeStatus({NodeType::SCENE, book.storm}, QStringLiteral("draft"));
    // Changes only the store; the tester sees the deletion as the reset made by the reload.
    book.structure.deleteNode({NodeType::CHAPTER, book.two});
    book.reload();
    // The step from a filled tree to an empty one is part of what the tester has to accept.
    book.model.clear();
}

LARKSPAN_TEST_MAIN(TestOutlineModel)
#include "tst_outlinemodel.moc"

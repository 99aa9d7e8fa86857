#include "gui/outline/structuretreewidget.h"
#include "images/storefixture.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

namespace {

struct Book : test::StoreFixture {
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    SettingsService settings{db};
    NodeStatusService statuses{db, settings};
    StructureTreeWidget tree;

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
    void populate() { tree.populate(manuscripts, &statuses, manuscriptId, QStringLiteral("My Book")); }
    QTreeWidgetItem *root() { return tree.topLevelItem(0); }
    QStringList chapterTexts() {
        QStringList texts;
        for (int i = 0; i < root()->childCount(); ++i)
            texts << root()->child(i)->text(0);
        return texts;
    }
};

QString foreground(QTreeWidgetItem *item) {
    const QBrush brush = item->foreground(0);
    return brush.style() == Qt::NoBrush ? QStringLiteral("default") : brush.color().name(QColor::HexRgb).toUpper();
}

} // namespace

class TestStructureTree : public QObject {
    Q_OBJECT
private slots:
    void acceptsDropsAsAMove() {
        StructureTreeWidget tree;
        QVERIFY(tree.dragEnabled());
        QVERIFY(tree.acceptDrops());
        QVERIFY(tree.showDropIndicator());
        QCOMPARE(tree.dragDropMode(), QAbstractItemView::DragDrop);
        QCOMPARE(tree.defaultDropAction(), Qt::MoveAction);
        QVERIFY(!tree.hasDropMoveHandler());
    }

    void labelsInReadingOrder() {
        Book book;
        const QString first = book.insertChapter(QVariant(), 0);
        book.insertChapter(QStringLiteral(""), 1);
        book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("prologue"));
        book.insertChapter(QVariant(), 0, QStringLiteral("back"), QStringLiteral("front_cover"));
        book.insertChapter(QStringLiteral("Epilogue Named"), 1, QStringLiteral("back"), QStringLiteral("epilogue"));
        const QString scene = book.insertScene(first, QVariant(), 0);
        book.insertScene(first, QStringLiteral("The Storm"), 1);
        book.insertSection(scene, QVariant(), 0);
        book.insertSection(scene, QStringLiteral(""), 1);
        book.populate();

        QCOMPARE(book.tree.topLevelItemCount(), 1);
        QCOMPARE(book.root()->text(0), QStringLiteral("My Book"));
        QCOMPARE(book.chapterTexts(),
                 QStringList({"Prologue", "Chapter 1", "Chapter 2", "Front_cover", "Epilogue Named"}));
        QTreeWidgetItem *chapter = book.root()->child(1);
        QCOMPARE(chapter->childCount(), 2);
        QCOMPARE(chapter->child(0)->text(0), QStringLiteral("Scene 1"));
        QCOMPARE(chapter->child(1)->text(0), QStringLiteral("The Storm"));
        QCOMPARE(chapter->child(0)->child(0)->text(0), QStringLiteral("Section 1"));
        QCOMPARE(chapter->child(0)->child(1)->text(0), QStringLiteral("Section 2"));
        QVERIFY(chapter->isExpanded() && chapter->child(0)->isExpanded() && book.root()->isExpanded());
        QCOMPARE(book.tree.currentItem(), nullptr);
    }

    void itemDataCarriesTheNode() {
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        const QString special = book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("title"));
        const QString scene = book.insertScene(chapter, QStringLiteral("S"), 0);
        const QString section = book.insertSection(scene, QStringLiteral("X"), 0);
        book.populate();

        const QVariantMap rootData = book.root()->data(0, Qt::UserRole).toMap();
        QVERIFY(rootData.value("nodeType").value<NodeType>() == NodeType::MANUSCRIPT);
        QCOMPARE(rootData.value("nodeId").toString(), book.manuscriptId);

        const QVariantMap specialData = book.tree.findItem(special)->data(0, Qt::UserRole).toMap();
        QVERIFY(specialData.value("nodeType").value<NodeType>() == NodeType::CHAPTER);
        QCOMPARE(specialData.value("isSpecial").toBool(), true);
        QCOMPARE(specialData.value("specialType").toString(), QStringLiteral("title"));

        const QVariantMap chapterData = book.tree.findItem(chapter)->data(0, Qt::UserRole).toMap();
        QCOMPARE(chapterData.value("isSpecial").toBool(), false);
        QVERIFY(chapterData.contains("specialType") && chapterData.value("specialType").isNull());

        QVERIFY(StructureTreeWidget::extractNodeRef(book.tree.findItem(scene)) ==
                std::optional<NodeRef>(NodeRef{NodeType::SCENE, scene}));
        QVERIFY(StructureTreeWidget::extractNodeRef(book.tree.findItem(section)) ==
                std::optional<NodeRef>(NodeRef{NodeType::SECTION, section}));
    }

    void extractNodeRefRefusesIncompleteData_data() {
        QTest::addColumn<QVariant>("data");
        QTest::newRow("none") << QVariant();
        QTest::newRow("not a map") << QVariant(QStringLiteral("chapter"));
        QTest::newRow("no type") << QVariant(QVariantMap{{"nodeId", "abc"}});
        QTest::newRow("no id") << QVariant(QVariantMap{{"nodeType", QVariant::fromValue(NodeType::SCENE)}});
        QTest::newRow("empty id")
            << QVariant(QVariantMap{{"nodeType", QVariant::fromValue(NodeType::SCENE)}, {"nodeId", ""}});
    }
    void extractNodeRefRefusesIncompleteData() {
        QFETCH(QVariant, data);
        QTreeWidgetItem item;
        item.setData(0, Qt::UserRole, data);
        QVERIFY(!StructureTreeWidget::extractNodeRef(&item));
        QVERIFY(!StructureTreeWidget::extractNodeRef(nullptr));
    }

    void specialChaptersShowNoChildren() {
        Book book;
        const QString special = book.insertChapter(QVariant(), 0, QStringLiteral("front"), QStringLiteral("prologue"));
        book.insertScene(special, QStringLiteral("Stray"), 0);
        book.populate();
        QCOMPARE(book.tree.findItem(special)->childCount(), 0);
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
        book.statuses.setNodeStatus(NodeType::SCENE, revised, QStringLiteral("revised"));
        book.statuses.setNodeStatus(NodeType::SCENE, unknown, QStringLiteral("polished"));
        book.statuses.setNodeStatus(NodeType::SECTION, section, QStringLiteral("final"));
        book.statuses.setNodeStatus(NodeType::CHAPTER, titlePage, QStringLiteral("final"));
        book.statuses.setNodeStatus(NodeType::CHAPTER, chapter, QStringLiteral("draft"));
        book.populate();

        QCOMPARE(foreground(book.tree.findItem(revised)), QStringLiteral("#1565C0"));
        QCOMPARE(foreground(book.tree.findItem(unknown)), QStringLiteral("default"));
        QCOMPARE(foreground(book.tree.findItem(none)), QStringLiteral("#D32F2F"));
        QCOMPARE(foreground(book.tree.findItem(section)), QStringLiteral("#2E7D32"));
        QCOMPARE(foreground(book.tree.findItem(chapter)), QStringLiteral("#F57C00"));
        QCOMPARE(foreground(book.tree.findItem(titlePage)), QStringLiteral("default"));
        QCOMPARE(foreground(book.tree.findItem(dedication)), QStringLiteral("#D32F2F"));
        QCOMPARE(foreground(book.root()), QStringLiteral("default"));

        // A status written later recolours its item in place.
        book.statuses.statusWritten = [&](NodeType, const QString &id, const QString &status) {
            book.tree.recolourNode(id, status);
        };
        QTreeWidgetItem *before = book.tree.findItem(none);
        book.statuses.setNodeStatus(NodeType::SCENE, none, QStringLiteral("final"));
        QCOMPARE(book.tree.findItem(none), before);
        QCOMPARE(foreground(before), QStringLiteral("#2E7D32"));
        QVERIFY(!book.tree.recolourNode(QStringLiteral("missing"), QStringLiteral("final")));
    }

    void rebuildLetsGoOfTheCurrentItemOnce() {
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        book.tree.setCurrentItem(book.tree.findItem(chapter));
        QSignalSpy changes(&book.tree, &QTreeWidget::currentItemChanged);
        book.populate();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().value<QTreeWidgetItem *>(), nullptr);
        QCOMPARE(book.tree.currentItem(), nullptr);
        QVERIFY(book.tree.findItem(chapter));
    }

    void makingANodeCurrent_data() {
        QTest::addColumn<bool>("quietly");
        QTest::addColumn<int>("emitted");
        QTest::newRow("loads") << false << 1;
        QTest::newRow("quietly") << true << 0;
    }
    void makingANodeCurrent() {
        QFETCH(bool, quietly);
        QFETCH(int, emitted);
        Book book;
        const QString chapter = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        QSignalSpy changes(&book.tree, &QTreeWidget::currentItemChanged);
        QVERIFY(book.tree.makeNodeCurrent(chapter, quietly));
        QCOMPARE(book.tree.currentItem(), book.tree.findItem(chapter));
        QCOMPARE(changes.size(), emitted);
        QVERIFY(!book.tree.makeNodeCurrent(QStringLiteral("gone"), quietly));
        QCOMPARE(book.tree.currentItem(), book.tree.findItem(chapter));
    }

    void findWalksInPreOrder() {
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        const QString two = book.insertChapter(QStringLiteral("Two"), 1);
        const QString scene = book.insertScene(one, QStringLiteral("S"), 0);
        book.populate();
        QCOMPARE(book.tree.findItem(book.manuscriptId), book.root());
        QCOMPARE(book.tree.findItem(scene)->parent(), book.tree.findItem(one));
        QCOMPARE(book.tree.findItem(two)->text(0), QStringLiteral("Two"));
        QCOMPARE(book.tree.findItem(QStringLiteral("nope")), nullptr);
    }

    void dropAsksTheHandler_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("moved") << true;
        QTest::newRow("refused") << false;
    }
    void dropAsksTheHandler() {
        QFETCH(bool, answer);
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        const QString two = book.insertChapter(QStringLiteral("Two"), 1);
        book.populate();
        book.tree.resize(300, 300);
        book.tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&book.tree));

        struct Call {
            NodeRef source, target;
            StructureTreeWidget::DropPosition position;
        };
        QList<Call> calls;
        book.tree.setDropMoveHandler([&](NodeType st, const QString &sid, NodeType tt, const QString &tid,
                                         StructureTreeWidget::DropPosition pos) {
            calls.append({{st, sid}, {tt, tid}, pos});
            return answer;
        });
        QSignalSpy handled(&book.tree, &StructureTreeWidget::dropMoveHandled);

        QTreeWidgetItem *source = book.tree.findItem(one);
        QTreeWidgetItem *target = book.tree.findItem(two);
        book.tree.setCurrentItem(source);
        const QPoint at = book.tree.visualItemRect(target).center();
        const bool accepted = drop(book.tree, source, at);

        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().source == (NodeRef{NodeType::CHAPTER, one}));
        QVERIFY(calls.first().target == (NodeRef{NodeType::CHAPTER, two}));
        QVERIFY(calls.first().position == StructureTreeWidget::DropPosition::OnItem);
        QCOMPARE(accepted, answer);
        QCOMPARE(handled.size(), answer ? 1 : 0);
        // The tree itself never moves anything.
        QCOMPARE(book.chapterTexts(), QStringList({"One", "Two"}));
    }

    void dropOnEmptySpaceOrWithoutHandlerChangesNothing() {
        Book book;
        const QString one = book.insertChapter(QStringLiteral("One"), 0);
        book.populate();
        book.tree.resize(300, 300);
        book.tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&book.tree));
        QTreeWidgetItem *source = book.tree.findItem(one);
        book.tree.setCurrentItem(source);

        QVERIFY(!drop(book.tree, source, book.tree.visualItemRect(book.root()).center()));
        int calls = 0;
        book.tree.setDropMoveHandler([&](NodeType, const QString &, NodeType, const QString &,
                                         StructureTreeWidget::DropPosition) {
            ++calls;
            return true;
        });
        QVERIFY(!drop(book.tree, source, QPoint(150, 290)));
        QCOMPARE(calls, 0);
        QCOMPARE(book.chapterTexts(), QStringList({"One"}));
    }

private:
    // Drags `source` over the viewport and drops it at `at`; true when the
    // drop was accepted.
    static bool drop(StructureTreeWidget &tree, QTreeWidgetItem *source, const QPoint &at) {
        std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.indexFromItem(source)}));
        QWidget *viewport = tree.viewport();
        QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent dropEvent(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &dropEvent);
        return dropEvent.isAccepted();
    }
};

LARKSPAN_TEST_MAIN(TestStructureTree)
#include "tst_structuretree.moc"

/*
 * Runs three features of the outline window against a small book of one chapter with two scenes,
 * built anew by init() for each run. The tests act through the context menu, the split actions and
 * the splitter, then read results back from the session's services, the database and the widgets.
 * Questions go to scripted prompts, so an answer must be queued before the action that asks. The
 * expected values sit in the _data methods, one row per case.
 */
#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/shell/viewcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/wordtargetservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTextCursor>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace larkspan;

// The outline's word targets, the automatic status after a split and the
// left column's redistribution, in the running window over an opened
// manuscript.
class TestOutlineExtras : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each test method and also around each data row, so
    // no row sees what another one stored.
    void init();
    void cleanup();

    void wordTargetDialogFromContextMenu_data();
    void wordTargetDialogFromContextMenu();
    void autoStatusAfterSplit_data();
    void autoStatusAfterSplit();
    void leftSplitterSizes_data();
    void leftSplitterSizes();
    void showingAndHidingIndexPanelRedistributes();

private:
    // Opens the context menu on the node's item and clicks the entry; false
    // when the menu did not offer it.
    bool chooseFromContextMenu(const QString &nodeId, const QString &entryText);
    // Reads through the open session, so it can be called only after init() has activated the
    // manuscript.
    QString statusOf(NodeType type, const QString &id) {
        return m_window->manuscript().session()->nodeStatuses().getNodeStatus(type, id);
    }

    // The ids are assigned in init() and belong to the book of the current run. m_scene is the
    // scene the tests fill and split, and m_chapter is its parent.
    QString m_id;
    QString m_chapter;
    QString m_scene;
    QString m_otherScene;
};

void TestOutlineExtras::init() {
    setUpWindowFixture();
    m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    m_prompts.clear();
    QVERIFY(showWindow());
    m_window->showNormal();
    m_window->resize(1100, 800);

    // The manuscript is not open yet at this point, so the nodes are made by a service built
    // directly on the window's database handler. Activating the manuscript afterwards loads an
    // outline that already holds them.
    StructureService structure(m_window->dbHandler(), m_id);
    m_chapter = structure.createChapter(QStringLiteral("Arrival")).first();
    m_scene = structure.createScene(m_chapter, QStringLiteral("Dock")).first();
    m_otherScene = structure.createScene(m_chapter, QStringLiteral("Road")).first();
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
    // With both settings off, a split runs without a question, and the word-target dialog is the
    // one prompt that its test counts.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), false);
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_before_major_changes"), false);
    m_window->tree()->expandAll();
    // The tests dereference the session without a check of their own, so a failed activation has
    // to stop the run here.
    QVERIFY(m_window->manuscript().session());
}

void TestOutlineExtras::cleanup() { tearDownWindowFixture(); }

// Asks for the menu by emitting the tree's signal directly, with no mouse event. The timer must be
// armed before the emit, because the emit does not return until the menu has closed, and the click
// has to happen while it is open.
bool TestOutlineExtras::chooseFromContextMenu(const QString &nodeId, const QString &entryText) {
    const QModelIndex item = test::outlineRow(*m_window->tree(), nodeId);
    if (!item.isValid())
        return false;
    m_window->tree()->scrollTo(item);
    const QPoint at = m_window->tree()->visualRect(item).center();
    bool offered = false;
    // The menu runs its own loop; the author's click comes from inside it.
    QTimer::singleShot(0, this, [&offered, entryText] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            if (action->text() == entryText && action->isEnabled()) {
                // The flag is set before the click, since the click starts the command and may
                // open a prompt before control returns here.
                offered = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        // A missing or disabled entry leaves the menu open. Closing it ends its loop, so that the
        // emit below returns and the caller gets false.
        menu->close();
    });
    emit m_window->tree()->customContextMenuRequested(at);
    return offered;
}

// ---------------------------------------------------------------- word targets

void TestOutlineExtras::wordTargetDialogFromContextMenu_data() {
    QTest::addColumn<bool>("onChapter");
    QTest::addColumn<int>("storedBefore");
    // An invalid QVariant in this column stands for Cancel, while a number is what the author
    // enters. That keeps Cancel distinct from 0, which clears the target.
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("storedAfter");
    QTest::addColumn<QString>("segment");

    const QString chapterTitle = QStringLiteral("Set Chapter Word Target");
    const QString chapterLabel =
        QStringLiteral("Target word count for 'Arrival':\n(Enter 0 to clear the target)");
    const QString bookTitle = QStringLiteral("Set Manuscript Word Target");
    const QString bookLabel = QStringLiteral("Target word count for this manuscript:\n(Enter 0 to clear the target)");
    const QString green = QStringLiteral("<span style=\"color:#2e7d32;\">");
    const QString red = QStringLiteral("<span style=\"color:#c62828;\">");

    // The scene holds 3 words, so against 2,500 the share is 0.12 percent, shown as 0%, and the
    // segment is red. A target of 3 gives 100% and green in the manuscript row further down.
    QTest::newRow("chapter OK") << true << 0 << QVariant(2500) << chapterTitle << chapterLabel << 500 << 2500
                                << red + QStringLiteral("Chapter: 3&nbsp;/&nbsp;2,500 words (0%)</span>");
    QTest::newRow("chapter shows its target, 0 clears it")
        << true << 1500 << QVariant(0) << chapterTitle << chapterLabel << 500 << 0
        << QStringLiteral("Chapter: 3 words");
    QTest::newRow("chapter Cancel") << true << 1500 << QVariant() << chapterTitle << chapterLabel << 500 << 1500
                                    << red + QStringLiteral("Chapter: 3&nbsp;/&nbsp;1,500 words (0%)</span>");
    QTest::newRow("manuscript OK") << false << 0 << QVariant(3) << bookTitle << bookLabel << 1000 << 3
                                   << green + QStringLiteral("Manuscript: 3&nbsp;/&nbsp;3 words (100%)</span>");
    QTest::newRow("manuscript Cancel") << false << 50000 << QVariant() << bookTitle << bookLabel << 1000 << 50000
                                       << red + QStringLiteral("Manuscript: 3&nbsp;/&nbsp;50,000 words (0%)</span>");
}

void TestOutlineExtras::wordTargetDialogFromContextMenu() {
    QFETCH(bool, onChapter);
    QFETCH(int, storedBefore);
    QFETCH(QVariant, answer);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(int, step);
    QFETCH(int, storedAfter);
    QFETCH(QString, segment);

    // Three words in one scene give both the chapter and the manuscript a count of 3, which is the
    // figure in each expected segment.
    m_window->services().edit->updateContent(NodeType::SCENE, m_scene, QStringLiteral("<p>Three small words</p>"));
    const QString nodeId = onChapter ? m_chapter : m_id;
    // Asks the service again on each call, so the same lambda would show the value before or after
    // the dialog.
    auto stored = [&] {
        return onChapter ? m_window->manuscript().session()->wordTargets().getChapterTarget(m_chapter)
                         : m_window->manuscript().session()->wordTargets().manuscriptTarget();
    };
    // A row with 0 starts without a stored target, so nothing is written for it and the dialog has
    // to offer 0.
    if (storedBefore > 0) {
        if (onChapter)
            m_window->manuscript().session()->wordTargets().setChapterTarget(m_chapter, storedBefore);
        else
            m_window->manuscript().session()->wordTargets().setManuscriptTarget(storedBefore);
    }
    clickNode(nodeId);
    // The root was already current, so its counts predate the changes above.
    m_window->outlineCommands().updateWordCounts();
    // Kept for the Cancel rows, where the label must read exactly the same after the dialog as
    // before it.
    const QString before = part<QLabel>("wordCountLabel")->text();

    // For a Cancel row nothing is queued, and the unanswered prompt counts as a cancelled dialog.
    if (answer.isValid())
        m_prompts.queueAnswer(answer);
    QVERIFY(chooseFromContextMenu(nodeId, QStringLiteral("Set Word Target...")));

    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("int"));
    QCOMPARE(m_prompts.asked().first().title, title);
    QCOMPARE(m_prompts.asked().first().text, label);
    const ScriptedUserPrompts::IntQuestion offered = m_prompts.intQuestions().first();
    // The dialog opens on the stored target: 1500 for the chapter that has one, 0 for the chapter
    // without.
    QCOMPARE(offered.value, storedBefore);
    QCOMPARE(offered.minValue, 0);
    QCOMPARE(offered.maxValue, 9999999);
    QCOMPARE(offered.step, step);

    QCOMPARE(stored(), storedAfter);
    if (onChapter) {
        // Looks at the table itself because a cleared target and a missing one may read the same
        // through the service. Clearing with 0 leaves the row in place: that case starts at 1500,
        // answers 0 and still expects one row.
        const auto rows = m_db->execute(QStringLiteral("SELECT value FROM chapter_settings WHERE chapter_id = ? AND "
                                                       "key = 'target_word_count'"),
                                        {m_chapter})
                              .rows();
        QCOMPARE(rows.size(), answer.isValid() || storedBefore > 0 ? 1 : 0);
    }
    QVERIFY2(part<QLabel>("wordCountLabel")->text().contains(segment),
             qPrintable(part<QLabel>("wordCountLabel")->text()));
    if (!answer.isValid())
        QCOMPARE(part<QLabel>("wordCountLabel")->text(), before);
}

// ---------------------------------------------------------------- status after a split

void TestOutlineExtras::autoStatusAfterSplit_data() {
    QTest::addColumn<bool>("toSibling");
    QTest::addColumn<bool>("autoStatus");
    QTest::addColumn<QString>("sceneStatus");
    QTest::addColumn<QString>("cutBefore"); // the cursor goes before this text; empty: the very end
    // Expected statuses of the two nodes after the split, the part before the cursor first.
    QTest::addColumn<QStringList>("halves");
    QTest::addColumn<QString>("chapterStatus");

    const QString todo = QStringLiteral("todo");
    const QString draft = QStringLiteral("draft");
    QTest::newRow("children, both halves hold text")
        << false << true << todo << QStringLiteral("Second") << QStringList{draft, draft} << draft;
    QTest::newRow("children, cursor at the start")
        << false << true << todo << QStringLiteral("First") << QStringList{todo, draft} << draft;
    QTest::newRow("children, cursor at the end") << false << true << todo << QString() << QStringList{draft, todo}
                                                 << draft;
    QTest::newRow("sibling, both halves hold text")
        << true << true << todo << QStringLiteral("Second") << QStringList{draft, draft} << draft;
    QTest::newRow("sibling, cursor at the end") << true << true << todo << QString() << QStringList{draft, todo}
                                                << draft;
    // The original scene keeps the status the author had already given it. The new sibling holds
    // text and has no such status, so it becomes draft.
    QTest::newRow("sibling of a revised scene keeps revised")
        << true << true << QStringLiteral("revised") << QStringLiteral("Second")
        << QStringList{QStringLiteral("revised"), draft} << draft;
    QTest::newRow("setting off changes nothing")
        << false << false << todo << QStringLiteral("Second") << QStringList{todo, todo} << todo;
}

void TestOutlineExtras::autoStatusAfterSplit() {
    QFETCH(bool, toSibling);
    QFETCH(bool, autoStatus);
    QFETCH(QString, sceneStatus);
    QFETCH(QString, cutBefore);
    QFETCH(QStringList, halves);
    QFETCH(QString, chapterStatus);

    m_window->services().settings->setManuscript(QStringLiteral("auto_status_enabled"), autoStatus);
    // Written past the editor's save path, so the scene is a todo scene that holds prose.
    m_window->services().edit->updateContent(NodeType::SCENE, m_scene,
                                         QStringLiteral("<p>First part here.</p><p>Second part there.</p>"));
    // Both statuses are set by hand after the text is written, so each row starts from a known
    // state and a later draft can only come from the split.
    m_window->manuscript().session()->nodeStatuses().setNodeStatus(NodeType::SCENE, m_scene, sceneStatus);
    m_window->manuscript().session()->nodeStatuses().setNodeStatus(NodeType::CHAPTER, m_chapter, QStringLiteral("todo"));
    clickNode(m_scene);

    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // The plain text is "First part here.", a line break and "Second part there.", so "Second" is
    // found at 17. That index serves as a cursor position because a paragraph break counts as one
    // character in both.
    if (cutBefore.isEmpty())
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(m_window->contentEdit()->toPlainText().indexOf(cutBefore));
    // textCursor() hands out a copy, so the moved cursor has no effect on the editor until it is
    // set back.
    m_window->contentEdit()->setTextCursor(cursor);

    QAction *split = toSibling ? part<QAction>("splitSiblingAction") : part<QAction>("splitToChildrenAction");
    QVERIFY(split->isEnabled());
    split->trigger();

    QStringList ids;
    NodeType halfType = NodeType::SECTION;
    if (toSibling) {
        halfType = NodeType::SCENE;
        // The chapter started with two scenes, so the split makes three. The original must still
        // come first, and mid(0, 2) then keeps it and the scene after it, leaving out the last
        // one.
        const auto rows =
            m_db->execute(QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? ORDER BY position"), {m_chapter})
                .rows();
        for (const Row &row : rows)
            ids << row.value(0).toString();
        QCOMPARE(ids.size(), 3);
        QCOMPARE(ids.first(), m_scene);
        ids = ids.mid(0, 2);
    } else {
        // The scene had no sections before, so the two found here are the halves in reading order.
        const auto rows =
            m_db->execute(QStringLiteral("SELECT id FROM sections WHERE scene_id = ? ORDER BY position"), {m_scene})
                .rows();
        for (const Row &row : rows)
            ids << row.value(0).toString();
        QCOMPARE(ids.size(), 2);
    }
    QStringList statuses;
    for (const QString &id : ids)
        statuses << statusOf(halfType, id);
    QCOMPARE(statuses, halves);
    QCOMPARE(statusOf(NodeType::CHAPTER, m_chapter), chapterStatus);
    if (!toSibling)
        // The emptied scene now shows its sections' prose; any of them counts.
        QCOMPARE(statusOf(NodeType::SCENE, m_scene), autoStatus ? QStringLiteral("draft") : sceneStatus);
}

// ---------------------------------------------------------------- left splitter

void TestOutlineExtras::leftSplitterSizes_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("index");
    QTest::addColumn<bool>("collections");
    QTest::addColumn<bool>("research");
    // The sizes are listed from top to bottom: tree, index, collections, research.
    QTest::addColumn<QList<int>>("sizes");

    // A height of 601 is halved in whole numbers to 300, and the odd pixel is dropped. The
    // research tree takes the entire lower half, even when the index and collections flags are set
    // as well.
    QTest::newRow("A research tree") << 601 << false << false << true << QList<int>{300, 0, 0, 300};
    QTest::newRow("A research tree wins over the rest") << 601 << true << true << true << QList<int>{300, 0, 0, 300};
    // Index and collections share the lower half, a quarter of the height each: 601 / 4 gives 150.
    QTest::newRow("B index and collections") << 601 << true << true << false << QList<int>{300, 150, 150, 0};
    QTest::newRow("C index alone") << 601 << true << false << false << QList<int>{300, 300, 0, 0};
    QTest::newRow("D collections alone") << 601 << false << true << false << QList<int>{300, 0, 300, 0};
    // With nothing below it the tree gets the full height, so no pixel is lost to halving.
    QTest::newRow("E tree alone") << 601 << false << false << false << QList<int>{601, 0, 0, 0};
    QTest::newRow("B at 400") << 400 << true << true << false << QList<int>{200, 100, 100, 0};
    // 403 / 2 gives 201 and 403 / 4 gives 100, so the sizes add up to 401, two less than the
    // height.
    QTest::newRow("B quarters drop their remainder") << 403 << true << true << false << QList<int>{201, 100, 100, 0};
}

void TestOutlineExtras::leftSplitterSizes() {
    QFETCH(int, height);
    QFETCH(bool, index);
    QFETCH(bool, collections);
    QFETCH(bool, research);
    QFETCH(QList<int>, sizes);
    QCOMPARE(ViewCommands::leftSplitterSizes(height, index, collections, research), sizes);
}

void TestOutlineExtras::showingAndHidingIndexPanelRedistributes() {
    QSplitter *splitter = part<QSplitter>("leftSplitter");
    QVERIFY(splitter->height() > 400);
    // One handle sits between two shown sections; the rest is rounding.
    const int slack = splitter->handleWidth() + 2;
    // The splitter shows and hides its handles once the layout request it
    // posted for a shown or hidden section has run.
    const auto settled = [splitter] {
        // Delivers the posted layout request at once, for this splitter alone, instead of waiting
        // for the event loop. Sizes read before it would still reflect the old set of handles.
        QCoreApplication::sendPostedEvents(splitter, QEvent::LayoutRequest);
        return splitter->sizes();
    };

    // An opened manuscript shows its collections panel by default; this
    // case starts with the tree and the index panel alone.
    part("collectionsPanel")->hide();
    m_window->showIndexPanel(false);
    QVERIFY(m_window->indexPanel()->isHidden());
    QList<int> sizes = settled();
    // A lone tree has no handle beside it, so its size is compared exactly, without slack.
    QCOMPARE(sizes.value(0), splitter->height());
    QCOMPARE(sizes.mid(1), (QList<int>{0, 0, 0}));

    // The index panel comes back with the lower half, not its old sliver.
    m_window->showIndexPanel(true);
    sizes = settled();
    QVERIFY2(qAbs(sizes.value(0) - sizes.value(1)) <= slack, qPrintable(QString::number(sizes.value(1))));
    // Equal sizes alone would also hold if both were small, so this also pins the index panel to
    // about half of the column.
    QVERIFY(sizes.value(1) > splitter->height() / 2 - slack);

    // With the collections panel shown the two share the lower half.
    part("collectionsPanel")->show();
    // The collections panel was shown on the widget itself. Calling this again, although the index
    // panel is already showing, asks for a new distribution that takes both panels into account.
    m_window->showIndexPanel(true);
    sizes = settled();
    QVERIFY2(qAbs(sizes.value(1) - sizes.value(2)) <= slack, qPrintable(QString::number(sizes.value(2))));
    // The sum of two sections gathers rounding from both, hence twice the slack.
    QVERIFY(qAbs(sizes.value(0) - (sizes.value(1) + sizes.value(2))) <= 2 * slack);

    // Hiding the index panel has to hand its quarter to the collections panel, so the tree and the
    // collections end up with half each.
    m_window->showIndexPanel(false);
    sizes = settled();
    QCOMPARE(sizes.value(1), 0);
    QVERIFY(qAbs(sizes.value(0) - sizes.value(2)) <= slack);
}

LARKSPAN_TEST_MAIN(TestOutlineExtras)
#include "tst_outlineextras.moc"

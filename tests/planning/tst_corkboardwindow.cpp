/*
 * Drives a real main window through its menus, cards, outline and keyboard, then checks the result
 * in several places: the board, the outline, the window's selection, the recorded prompts and the
 * database. init() builds a book with two chapters, the first holding five scenes, and the tests
 * address these through the ids it keeps. Tests that show the book on the board call openBoard(),
 * and those that need the scenes level mostly click the chapter in the outline first. Work the
 * window puts off to the event loop is drained with settle() before results that depend on it are
 * compared. The data-driven tests take their inputs and expected results from the matching _data()
 * functions.
 */
#include "gui/common/breadcrumbbar.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/outlinecommands.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboardcardcontainer.h"
#include "gui/planning/corkboardview.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/history/restorepointservice.h"
#include "services/session/manuscriptsession.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/structureservice.h"
#include "support/outlinerows.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace larkspan;

namespace {

// Runs the event loop in four rounds, so that a handler which posts further events gets those
// handled too. It does not block, so a timer that is not yet due is not waited for.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Walks a menu by action texts, one path part per level, and returns the action of the last part.
// For {"Set Status", "Revised"} it finds "Set Status", steps into its submenu and returns
// "Revised" from there. A part that matches nothing gives null, as does an empty path, and of two
// actions with the same text the later one wins.
QAction *menuAction(QMenu &menu, const QStringList &path) {
    QMenu *current = &menu;
    QAction *found = nullptr;
    for (const QString &part : path) {
        found = nullptr;
        for (QAction *action : current->actions())
            if (action->text() == part)
                found = action;
        // Stops at the first missing part; going on would look for the next part in the wrong
        // menu.
        if (!found)
            return nullptr;
        if (found->menu())
            current = found->menu();
    }
    return found;
}

} // namespace

// The corkboard in the running window: View > Corkboard, navigating with
// double-clicks and the breadcrumb, reordering by drag and by the arrow
// keys through the change gate, statuses colouring the outline, the zoom
// setting, and the board reopening with its manuscript.
class TestCorkboardWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and for data-driven tests
    // around each row, so no row sees the order or statuses left by another.
    void init();
    void cleanup();

    void viewCorkboardShowsTheChaptersAndNavigates();
    void dragReorderKeepsAQuietRestorePoint();
    void arrowKeysMoveThroughTheGate_data();
    void arrowKeysMoveThroughTheGate();
    void addSectionOnAProseSceneTitlesBoth();
    void cardStatusColoursTheOutline();
    void cardStatusGoesThroughTheStatusService_data();
    void cardStatusGoesThroughTheStatusService();
    void storedZoomIsAppliedAtStart_data();
    void storedZoomIsAppliedAtStart();
    void boardReopensWithItsManuscript();
    void theBoardAndTheStatusBarGiveOneCount();

private:
    // Looks the board up by name on each call instead of keeping a pointer, which matters because
    // storedZoomIsAppliedAtStart() builds a window of its own.
    CorkboardView &board() { return *part<CorkboardView>(QStringLiteral("corkboard")); }
    QStringList sceneTitles();
    void openBoard();

    // Ids of chapter "One", which holds all the scenes, and of chapter "Two", which stays empty.
    // The scene ids in m_scenes are in creation order, so index 3 is S4.
    QString m_chapter;
    QString m_second;
    QStringList m_scenes;
};

// Builds the book the tests share. The manuscript is made through the menu, the chapters and
// scenes directly through the structure service.
void TestCorkboardWindow::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // Later code dereferences this optional id, so a book that was not created has to stop the
    // test here.
    QVERIFY(m_window->manuscript().id());
    StructureService &structure = *m_window->services().structure;
    m_chapter = structure.createChapter(QStringLiteral("One")).first();
    m_second = structure.createChapter(QStringLiteral("Two")).first();
    m_scenes.clear();
    for (int i = 1; i <= 5; ++i)
        m_scenes << structure.createScene(m_chapter, QStringLiteral("S%1").arg(i)).first();
    // The chapters and scenes above were created on the service, so the session is told once,
    // after the last of them, that the structure changed.
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    SettingsService &settings = *m_window->services().settings;
    // Confirmation on and automatic restore points off is the starting point for each test. The
    // arrow keys must therefore ask, and the restore point the drag test finds cannot be put down
    // to the setting.
    settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), false);
    // Forgets prompts recorded while the book was made, so that the counts of asked() in the tests
    // start from zero.
    m_prompts.clear();
}

// The handler is dropped before the window goes, so that teardown does not call into one that a
// test installed.
void TestCorkboardWindow::cleanup() {
    m_prompts.dialogHandler = {};
    tearDownWindowFixture();
}

// Reads the first chapter's order from the database, by position, so a move counts as done when it
// is stored and not merely when the cards have changed places.
QStringList TestCorkboardWindow::sceneTitles() {
    QStringList titles;
    for (const Row &row : m_db->execute(QStringLiteral("SELECT title FROM scenes WHERE chapter_id = ? ORDER BY position"),
                                        {m_chapter}))
        titles << row.value(0).toString();
    return titles;
}

// Opens the board by its menu entry. The level it then shows follows the outline selection: the
// chapters for the manuscript, the scenes for a chapter that has some.
void TestCorkboardWindow::openBoard() {
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QVERIFY(board().isVisible());
    settle();
}

void TestCorkboardWindow::viewCorkboardShowsTheChaptersAndNavigates() {
    openBoard();
    QCOMPARE(board().level(), CorkboardView::Level::CHAPTERS);
    // The card of the parent comes first, then its children: the manuscript and two chapters make
    // 3. One level down, the chapter and its five scenes make 6.
    QCOMPARE(board().cards().size(), 3);
    QCOMPARE(board().cards().first()->titleText(), QStringLiteral("Harbour Lights"));

    // A double-click goes down a level through the outline.
    CorkboardCard *chapter = board().cardFor(m_chapter);
    QTest::mouseDClick(chapter, Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_chapter));
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    QCOMPARE(board().cards().size(), 6);
    // A click selects without navigating.
    QTest::mouseClick(board().cardFor(m_scenes.at(2)), Qt::LeftButton, {}, QPoint(20, 20));
    // Two selections are in play: the board's own moves to the clicked scene, while the window's,
    // which decides the level shown, stays on the chapter.
    QCOMPARE(board().selectedNodeId(), std::optional<QString>(m_scenes.at(2)));
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_chapter));

    // The root crumb goes back up.
    QToolButton *root = nullptr;
    // Hidden buttons are passed over, so the crumb that gets clicked is one a user could click
    // too.
    for (QToolButton *button : board().breadcrumbBar()->findChildren<QToolButton *>())
        if (!button->isHidden() && button->text() == QStringLiteral("Harbour Lights"))
            root = button;
    QVERIFY(root);
    root->click();
    settle();
    QCOMPARE(m_window->selection().nodeType(), std::optional<NodeType>(NodeType::MANUSCRIPT));
    QCOMPARE(board().level(), CorkboardView::Level::CHAPTERS);

    // A childless chapter shows alone; an outline click on a scene shows it alone.
    QTest::mouseDClick(board().cardFor(m_second), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(board().level(), CorkboardView::Level::SINGLE_CHAPTER);
    clickNode(m_scenes.at(0));
    QCOMPARE(board().level(), CorkboardView::Level::SINGLE_SCENE);
}

// Moves S2 (index 1) into the gap between S4 and S5 and follows the result through the database,
// the prompts, the restore points, the board and the outline.
void TestCorkboardWindow::dragReorderKeepsAQuietRestorePoint() {
    clickNode(m_chapter);
    openBoard();
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    CorkboardCardContainer *container = board().container();
    // The gap is worked out from the laid-out card, so the board must be open and settled before
    // its geometry is read.
    const QRect s4 = board().cardFor(m_scenes.at(3))->geometry();
    // Just right of S4: the S4|S5 gap, whether or not S5 wrapped to the next row.
    const QPoint gap(s4.right() + 6, s4.center().y());
    QMimeData mime;
    // The payload is the id of the dragged scene as UTF-8 bytes. The mime object is on the stack
    // and the events hold just a pointer to it, so it has to outlive all three sends.
    mime.setData(QStringLiteral("application/x-larkspan-scene"), m_scenes.at(1).toUtf8());
    // The events a drag brings, in order.
    QDragEnterEvent enter(gap, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &enter);
    QDragMoveEvent move(gap, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &move);
    QDropEvent drop(gap, Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(container, &drop);
    // An accepted drop shows that the container recognised both the format and the position; the
    // new order is checked after the event loop has run.
    QVERIFY(drop.isAccepted());
    settle();

    // S2 leaves position 2, S3 and S4 close up, and S2 lands behind S4 as the fourth scene.
    QCOMPARE(sceneTitles(), (QStringList{"S1", "S3", "S4", "S2", "S5"}));
    // A drag asks nothing, whatever the confirmation setting says.
    QCOMPARE(m_prompts.asked().size(), 0);
    // The point's file is named by the label "Corkboard reorder — scene moved".
    const QString slug = RestorePointService::sanitizeLabel(QStringLiteral("Corkboard reorder \u2014 scene moved"));
    QStringList names;
    for (const RestorePointRecord &point :
         m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath))
        names << point.filename;
    // Exactly one point, although init() switched restore points before major changes off: the
    // drag makes its own, and makes it once.
    QCOMPARE(names.filter(slug).size(), 1);
    // The board stays on its level, in the new order, and the outline follows.
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    QStringList shown;
    for (CorkboardCard *card : board().cards())
        shown << card->titleText();
    QCOMPARE(shown, (QStringList{"One", "S1", "S3", "S4", "S2", "S5"}));
    const QModelIndex chapterItem = test::outlineRow(*m_window->tree(), m_chapter);
    // Rows count from 0, so row 3 is the fourth scene, where S2 was dropped.
    QCOMPARE(test::rowText(test::childRow(chapterItem, 3)), QStringLiteral("S2"));
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_chapter));
}

// The scene column is an index from 0, while the question counts positions from 1. S2 is index 1,
// so Right takes it to index 2, asked as position 3; S4 is index 3, and Left takes it to index 2,
// again position 3.
void TestCorkboardWindow::arrowKeysMoveThroughTheGate_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("Right, Yes") << 1 << int(Qt::Key_Right) << int(QMessageBox::Yes) << "Move this scene to position 3?"
                                << QStringList{"S1", "S3", "S2", "S4", "S5"};
    QTest::newRow("Right, No") << 1 << int(Qt::Key_Right) << int(QMessageBox::No) << "Move this scene to position 3?"
                               << QStringList{"S1", "S2", "S3", "S4", "S5"};
    QTest::newRow("Left, Yes") << 3 << int(Qt::Key_Left) << int(QMessageBox::Yes) << "Move this scene to position 3?"
                               << QStringList{"S1", "S2", "S4", "S3", "S5"};
    // An empty question means that no prompt may appear. At either end there is nowhere to go, so
    // the queued Yes stays unused and the order is unchanged.
    QTest::newRow("Left on the first") << 0 << int(Qt::Key_Left) << int(QMessageBox::Yes) << QString()
                                       << QStringList{"S1", "S2", "S3", "S4", "S5"};
    QTest::newRow("Right on the last") << 4 << int(Qt::Key_Right) << int(QMessageBox::Yes) << QString()
                                       << QStringList{"S1", "S2", "S3", "S4", "S5"};
}

void TestCorkboardWindow::arrowKeysMoveThroughTheGate() {
    QFETCH(int, scene);
    QFETCH(int, key);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, order);
    clickNode(m_chapter);
    openBoard();
    // The arrow keys act on the board's selected card, so the scene is clicked first; the click
    // leaves the board on the chapter's scenes.
    QTest::mouseClick(board().cardFor(m_scenes.at(scene)), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(board().selectedNodeId(), std::optional<QString>(m_scenes.at(scene)));
    // Queued before the key press, since the prompt may come up while the key is still being
    // handled.
    m_prompts.queueAnswer(answer);
    QTest::keyClick(&board(), Qt::Key(key));
    settle();
    QCOMPARE(sceneTitles(), order);
    if (question.isEmpty()) {
        QCOMPARE(m_prompts.asked().size(), 0);
        return;
    }
    // One question for one key press, whether the answer is Yes or No; the checks below hold for
    // both answers as well.
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Move Scene"));
    QCOMPARE(m_prompts.asked().first().text, question);
    // The board keeps its level, with the moved card selected.
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    QCOMPARE(board().selectedNodeId(), std::optional<QString>(m_scenes.at(scene)));
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_chapter));
}

// A scene that already holds prose ends up with two sections after one Add Section: the prose
// becomes "Section 1" and the new one is "Section 2".
void TestCorkboardWindow::addSectionOnAProseSceneTitlesBoth() {
    // init() turned confirmation on and this test queues no answer, so the setting is switched off
    // first.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), false);
    // The prose is written straight to the table before the board is opened, so the command meets
    // a scene with content and no sections.
    m_db->execute(QStringLiteral("UPDATE scenes SET content = '<p>Prose here</p>' WHERE id = ?"), {m_scenes.at(0)});
    clickNode(m_chapter);
    openBoard();
    QMenu menu;
    QVERIFY(board().cardFor(m_scenes.at(0))->buildContextMenu(menu));
    menuAction(menu, {QStringLiteral("Add Section")})->trigger();
    settle();
    QList<Row> sections = m_db->execute(QStringLiteral("SELECT id, title, content FROM sections WHERE scene_id = ? "
                                                       "ORDER BY position"),
                                        {m_scenes.at(0)})
                              .rows();
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections.at(0).value(1).toString(), QStringLiteral("Section 1"));
    QCOMPARE(sections.at(1).value(1).toString(), QStringLiteral("Section 2"));
    // The old text has to survive the split inside the first section.
    QVERIFY(sections.at(0).value(2).toString().contains(QStringLiteral("Prose here")));
    // The board keeps the chapter's scenes and the outline shows the new sections.
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    QVERIFY(test::outlineRow(*m_window->tree(), sections.at(1).value(0).toString()).isValid());
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_chapter));
    // Going into the scene shows both sections.
    QTest::mouseDClick(board().cardFor(m_scenes.at(0)), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(board().level(), CorkboardView::Level::SECTIONS);
    // The scene's own card and its two sections.
    QCOMPARE(board().cards().size(), 3);
}

// Checks the colours as fixed values, unlike the data-driven test below, which asks the status
// service for them. Nothing is settled after the trigger, so the outline has to be recoloured
// before trigger() returns.
void TestCorkboardWindow::cardStatusColoursTheOutline() {
    openBoard();
    QMenu menu;
    QVERIFY(board().cardFor(*m_window->manuscript().id())->buildContextMenu(menu));
    menuAction(menu, {QStringLiteral("Set Status"), QStringLiteral("Revised")})->trigger();
    const QModelIndex root = test::rootRow(*m_window->tree());
    QCOMPARE(test::rowColour(root), QColor(QStringLiteral("#1565C0")));
    // The manuscript's status is kept as a setting, in lower case, while the menu shows it
    // capitalised.
    QCOMPARE(m_db->execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = 'ms_status'"))
                 .scalar()
                 .toString(),
             QStringLiteral("revised"));
    QMenu chapterMenu;
    QVERIFY(board().cardFor(m_chapter)->buildContextMenu(chapterMenu));
    menuAction(chapterMenu, {QStringLiteral("Set Status"), QStringLiteral("Final")})->trigger();
    QCOMPARE(test::rowColour(test::outlineRow(*m_window->tree(), m_chapter)), QColor(QStringLiteral("#2E7D32")));
}

// The label is the menu text to pick and the status is the value expected in storage and in the
// announcement.
void TestCorkboardWindow::cardStatusGoesThroughTheStatusService_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("status");
    QTest::newRow("manuscript") << "manuscript"
                                << "Revised"
                                << "revised";
    QTest::newRow("chapter") << "chapter"
                             << "Final"
                             << "final";
    QTest::newRow("scene") << "scene"
                           << "Draft"
                           << "draft";
}

// The status a card sets is stored by the book's status service, whose
// announcement alone recolours the outline row; the board pushes nothing itself.
void TestCorkboardWindow::cardStatusGoesThroughTheStatusService() {
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, status);
    openBoard();
    const NodeRef node = kind == "manuscript" ? NodeRef{NodeType::MANUSCRIPT, *m_window->manuscript().id()}
                         : kind == "chapter"  ? NodeRef{NodeType::CHAPTER, m_chapter}
                                              : NodeRef{NodeType::SCENE, m_scenes.at(1)};
    // The board opens on the chapters, where a scene has no card. Loading the scenes directly
    // brings the card up without touching the outline selection.
    if (node.nodeType == NodeType::SCENE)
        board().loadScenes(m_chapter);
    ManuscriptSession *session = m_window->manuscript().session();
    QVERIFY(session);
    // The spy has to be connected before the action is triggered, or the announcement would be
    // missed.
    QSignalSpy written(session, &ManuscriptSession::statusWritten);
    QMenu menu;
    QVERIFY(board().cardFor(node.nodeId));
    QVERIFY(board().cardFor(node.nodeId)->buildContextMenu(menu));
    QAction *choice = menuAction(menu, {QStringLiteral("Set Status"), label});
    QVERIFY(choice);
    choice->trigger();
    // One choice in the menu must give one announcement; a second would mean that the status was
    // written twice.
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.first(), (QList<QVariant>{QVariant::fromValue(node), status}));
    QCOMPARE(session->nodeStatuses().getNodeStatus(node), status);
    const QModelIndex row = node.nodeType == NodeType::MANUSCRIPT ? test::rootRow(*m_window->tree())
                                                                  : test::outlineRow(*m_window->tree(), node.nodeId);
    QCOMPARE(test::rowColour(row), QColor(NodeStatusService::statusColour(status)));
}

// The stored column is JSON text, so 1.5 is a number while "1.25" in its own quotes is a string. A
// string that reads as a number is used, and one that does not falls back to 100%.
void TestCorkboardWindow::storedZoomIsAppliedAtStart_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    QTest::newRow("1.5") << "1.5" << "150%";
    QTest::newRow("text 1.25") << "\"1.25\"" << "125%";
    QTest::newRow("big") << "\"big\"" << "100%";
}

void TestCorkboardWindow::storedZoomIsAppliedAtStart() {
    QFETCH(QString, stored);
    QFETCH(QString, label);
    // A separate service on the same database stores the value before the new window exists, so
    // the window meets it as it would at a real start.
    SettingsService settings(*m_db);
    settings.setGlobal(QStringLiteral("corkboard_zoom"), OrderedJson::parse(stored.toStdString()));
    // The file's bytes are taken after the setting is written and before the window is built, so
    // any write made while restoring the zoom shows up as a difference.
    const QByteArray before = [&] {
        QFile file(m_db->configFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    buildWindow();
    // The board is made with the stored zoom the first time it is shown.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"))->trigger();
    QCOMPARE(part<QLabel>(QStringLiteral("corkboardZoomLabel"))->text(), label);
    // Restoring writes nothing.
    QFile file(m_db->configFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    // A step is stored at once, for every manuscript.
    part<QToolButton>(QStringLiteral("corkboardZoomOut"))->click();
    QCOMPARE(part<QLabel>(QStringLiteral("corkboardZoomLabel"))->text(),
             label == "150%" ? QStringLiteral("125%") : label == "125%" ? QStringLiteral("100%") : QStringLiteral("75%"));
    // One step is 0.25, so 1.5 becomes 1.25, 1.25 becomes 1.0, and the fallback of 1.0 becomes
    // 0.75. A fresh service reads the value back, so it is not taken from the window's own
    // settings object.
    const double expected = label == "150%" ? 1.25 : label == "125%" ? 1.0 : 0.75;
    QCOMPARE(SettingsService(*m_db).get(QStringLiteral("corkboard_zoom")).get<double>(), expected);
}

void TestCorkboardWindow::boardReopensWithItsManuscript() {
    openBoard();
    // Called while the board is still showing and the manuscript is open, as this is the context
    // that reopening is expected to bring back.
    m_window->outlineCommands().persistEditingContext();
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    QVERIFY(!board().isVisible());
    // Without a manuscript the board says so.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"))->trigger();
    QCOMPARE(board().placeholderText(), QStringLiteral("No manuscript open."));
    // Leaves the board before reopening, so that its being visible afterwards comes from the
    // manuscript and not from the view that happened to be open.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Content Editor"))->trigger();

    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"))->trigger();
    QVERIFY(m_window->manuscript().isOpen());
    // The manuscript counts as open at once, but the board is checked after the event loop has
    // run.
    settle();
    QVERIFY(board().isVisible());
    QVERIFY(test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"))->isChecked());
    QCOMPARE(board().level(), CorkboardView::Level::CHAPTERS);
}

// The first scene has three words (The, unbreakable, quay) and the second two, which makes 5.
// Counting each piece around the bold tag would give 7.
void TestCorkboardWindow::theBoardAndTheStatusBarGiveOneCount() {
    const QString manuscriptId = m_window->manuscript().id().value_or(QString());
    // A word split by a tag is one word.
    m_window->services().edit->updateContent({NodeType::SCENE, m_scenes.at(0)},
                                             QStringLiteral("<p>The un<b>break</b>able quay.</p>"));
    m_window->services().edit->updateContent({NodeType::SCENE, m_scenes.at(1)}, QStringLiteral("<p>Gulls cried.</p>"));
    clickNode(manuscriptId);
    // Refreshes the status bar directly, so the label can be read without waiting.
    m_window->outlineCommands().updateWordCounts();
    QVERIFY2(part<QLabel>(QStringLiteral("wordCountLabel"))->text().contains(QStringLiteral("Manuscript: 5 words")),
             qPrintable(part<QLabel>(QStringLiteral("wordCountLabel"))->text()));
    openBoard();
    // Both scenes with text are in the first chapter, so its card and the manuscript's show the
    // same total.
    QCOMPARE(board().cardFor(manuscriptId)->wordCount(), qsizetype(5));
    QCOMPARE(board().cardFor(m_chapter)->wordCount(), qsizetype(5));
}

LARKSPAN_TEST_MAIN(TestCorkboardWindow)
#include "tst_corkboardwindow.moc"

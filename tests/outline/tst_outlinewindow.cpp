/*
 * Drives a real main window through its tree, menus, dialogs and timer slot, then checks the
 * outcome in the database, the services and the status bar. Before a test, init builds a
 * manuscript with one chapter and two scenes and stores their ids; the fixture's window, database
 * and scripted prompts are shared by the test and the code it drives. Answers and popup handlers
 * have to be in place before the call that needs them, because that call runs the prompt or menu
 * to its end before it returns.
 */
#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "services/store/manuscriptservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "utils/ids.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace larkspan;

// The outline's and the history's controllers inside the real window,
// reached through its own widgets, menus and timer.
class TestOutlineWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void contextMenuClickAddsScene();
    // Qt Test runs a function ending in _data first and then the test of the same name once per
    // row, with init and cleanup around each row.
    void failedStatusWriteFromMenuIsTold_data();
    void failedStatusWriteFromMenuIsTold();
    void splitToChildrenFromEditMenuCutsEditor();
    void manualRestorePointFromFileMenu();
    void automaticPointOnWindowTimer();
    void milestoneDialog_data();
    void milestoneDialog();
    void undoLastRestoreReturnsToPriorState();
    void sharedOutlineCommandsByName();
    void droppingSceneOnChapterMovesItToTheEnd();

private:
    // Gives the first column of the first row as text, so numbers read through it are compared as
    // strings, such as "2" for a position.
    QString value(const QString &sql, const QVariantList &params) {
        return m_db->execute(sql, params).scalar().toString();
    }

    // Ids of the manuscript, its chapter and the chapter's first scene, set anew by init. The
    // second scene's id is not kept; a test that needs it looks it up by position.
    QString m_id;
    QString m_chapter;
    QString m_scene;
};

// Nodes are created through the window's own services, after the manuscript is open. A failed
// check in here makes Qt Test skip the test function itself.
void TestOutlineWindow::init() {
    setUpWindowFixture();
    m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    // Tests count the recorded prompts or read the first one, so nothing recorded earlier may
    // remain.
    m_prompts.clear();
    MainWindowOptions options;
    // Shortens a restore point minute to 50 ms; the timer test relies on this figure for its
    // expected interval.
    options.restorePointMinuteMs = 50;
    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts, options);
    m_window->manuscript().open(m_id, QStringLiteral("Book"));
    // With both settings off, outline changes raise no confirmation that a test has not scripted,
    // and no extra restore points disturb the counts. The undo test turns them on again.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), false);
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_before_major_changes"), false);
    m_chapter = m_window->services().structure->createChapter().first();
    m_scene = m_window->services().structure->createScene(m_chapter).first();
    // The second scene gives m_scene a sibling to move past. Added scenes are therefore expected
    // at position 3, and a move to the end at position 2.
    m_window->services().structure->createScene(m_chapter);

    // Loads the nodes just created into the outline before rows are looked up. No status service
    // is handed over, as the tests here read statuses from the service or the store, not from row
    // colours.
    m_window->outline().reload(*m_manuscripts, nullptr, m_id, QStringLiteral("Book"));
    // A row under a collapsed parent has an empty visualRect, so the scene rows must be open
    // before a test takes their centre.
    m_window->tree()->expandAll();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestOutlineWindow::cleanup() { tearDownWindowFixture(); }

void TestOutlineWindow::contextMenuClickAddsScene() {
    // The root row is the manuscript, and its first child is the one chapter made by init.
    const QModelIndex chapterItem = test::childRow(test::rootRow(*m_window->tree()), 0);
    const QPoint at = m_window->tree()->visualRect(chapterItem).center();
    QStringList shown;
    // The menu runs its own loop; the author's click comes from inside it.
    QTimer::singleShot(0, this, [&shown] {
        // The menu is created inside the window's code, so it is reached as the active popup. If
        // none opened, shown stays empty and the checks after the signal fail.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *addScene = nullptr;
        // The labels are copied while the menu exists; the checks on them run after it has closed.
        for (QAction *action : menu->actions()) {
            shown.append(action->text());
            if (action->text() == QLatin1String("Add Scene"))
                addScene = action;
        }
        // Without the entry the menu is closed by hand. Otherwise its loop would keep waiting for
        // a choice and the test would hang instead of failing.
        if (!addScene) {
            menu->close();
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(addScene).center());
    });
    // Stands in for the right click. The position is in viewport coordinates, as visualRect
    // returns them, and the signal comes back after the menu has closed.
    emit m_window->tree()->customContextMenuRequested(at);
    QVERIFY(shown.contains(QStringLiteral("Move Chapter Up")));
    QVERIFY(shown.contains(QStringLiteral("Roll Up Scenes")));
    QCOMPARE(m_db->execute(QStringLiteral("SELECT COUNT(*) FROM scenes WHERE chapter_id = ?"), {m_chapter}).scalar().toInt(),
             3);
    // Positions count from 1, so after the two scenes from init the new one sits at 3, and its
    // default title takes the same number.
    QCOMPARE(value(QStringLiteral("SELECT title FROM scenes WHERE chapter_id = ? AND position = 3"), {m_chapter}),
             QStringLiteral("Scene 3"));
    QVERIFY(m_window->restorePointCommands().gate().isDirty());
}

void TestOutlineWindow::failedStatusWriteFromMenuIsTold_data() {
    QTest::addColumn<bool>("serviceSubmenu");
    // The two rows cover both ways the Set Status entries are built; the write must fail in the
    // same visible way through either.
    QTest::newRow("the status service's submenu") << true;
    QTest::newRow("the menu's own status entries") << false;
}

// Picks a status while the database refuses the write, then checks that the author is told and
// that the stored status is unchanged.
void TestOutlineWindow::failedStatusWriteFromMenuIsTold() {
    QFETCH(bool, serviceSubmenu);
    // With the builder emptied, the context menu has to supply its own status entries.
    if (!serviceSubmenu)
        m_window->outlineCommands().statusMenuBuilder = {};
    // The store refuses every status row, as a locked or damaged file would.
    m_db->execute(QStringLiteral("CREATE TRIGGER refuse_status BEFORE INSERT ON scene_settings "
                                 "BEGIN SELECT RAISE(ABORT, 'the status table is locked'); END"));
    const QModelIndex sceneItem = test::childRow(test::childRow(test::rootRow(*m_window->tree()), 0), 0);
    // Makes sure the row under the click is the scene whose status is checked at the end.
    QCOMPARE(m_window->outline().nodeAt(sceneItem), std::optional<NodeRef>(NodeRef{NodeType::SCENE, m_scene}));
    const QPoint at = m_window->tree()->visualRect(sceneItem).center();
    // Tells a menu that lacked the entries apart from a write that failed: the status bar is
    // judged after the pick is known to have happened.
    bool chosen = false;
    // The author opens Set Status and picks Final with the keyboard.
    QTimer::singleShot(0, this, [&chosen] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *setStatus = nullptr;
        // An entry counts when it has a submenu as well as the right text, because
        // setStatus->menu() is used below without a further check.
        for (QAction *entry : menu->actions())
            if (entry->menu() && entry->text() == QLatin1String("Set Status"))
                setStatus = entry;
        if (!setStatus) {
            menu->close();
            return;
        }
        // The Right key acts on the active entry, so Set Status is made active first and the key
        // then opens its submenu.
        menu->setActiveAction(setStatus);
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu *submenu = setStatus->menu();
        for (QAction *status : submenu->actions())
            if (status->text() == QLatin1String("Final")) {
                submenu->setActiveAction(status);
                // Return triggers the active entry and closes the menus, which lets the signal
                // emitted below return.
                QTest::keyClick(submenu, Qt::Key_Return);
                chosen = true;
            }
        if (!chosen)
            menu->close();
    });
    emit m_window->tree()->customContextMenuRequested(at);
    QVERIFY(chosen);
    // The current message is passed as the failure text, so a mismatch shows what the bar really
    // said.
    QVERIFY2(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("The status could not be set: ")),
             qPrintable(m_window->statusBar()->currentMessage()));
    // The store's own words go to the log; the bar says what happened in plain words.
    QVERIFY(m_window->statusBar()->currentMessage().contains(QStringLiteral("could not be read or changed")));
    QVERIFY(!m_window->statusBar()->currentMessage().contains(QStringLiteral("the status table is locked")));
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, m_scene}), QStringLiteral("todo"));
}

// Splits a scene at the text cursor: what stands before it becomes the first section and the rest
// the second. The placeholder in the first paragraph must come through as typed, not replaced by
// the title.
void TestOutlineWindow::splitToChildrenFromEditMenuCutsEditor() {
    // The scene is selected before the text is set, so that the text and the split belong to this
    // scene.
    m_window->selection().select(NodeRef{NodeType::SCENE, m_scene});
    m_window->contentEdit()->setHtml(QStringLiteral("<p>Hello {{manuscript:title}}.</p><p>Second part.</p>"));
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // The first paragraph has 27 characters and the paragraph break takes one, so "Second" starts
    // at 28, the very start of the second paragraph.
    cursor.setPosition(m_window->contentEdit()->toPlainText().indexOf(QStringLiteral("Second")));
    m_window->contentEdit()->setTextCursor(cursor);
    // Enabling the action by hand keeps the test independent of whatever else sets its state.
    part<QAction>("splitToChildrenAction")->setEnabled(true);
    part<QAction>("splitToChildrenAction")->trigger();
    const auto rows = m_db->execute(QStringLiteral("SELECT content FROM sections WHERE scene_id = ? ORDER BY position"),
                                    {m_scene})
                          .rows();
    QCOMPARE(rows.size(), 2);
    // The sections are stored as HTML. Reading them back through a document compares the words and
    // leaves differences in markup aside.
    QTextDocument first;
    first.setHtml(rows[0].value(0).toString());
    QTextDocument second;
    second.setHtml(rows[1].value(0).toString());
    QCOMPARE(first.toPlainText(), QStringLiteral("Hello {{manuscript:title}}."));
    QCOMPARE(second.toPlainText(), QStringLiteral("Second part."));
}

// Names a restore point through the prompt. The answer "  First draft  " is trimmed, lower-cased
// and joined with an underscore, which gives a file name ending in _first_draft.larkspan.
void TestOutlineWindow::manualRestorePointFromFileMenu() {
    m_prompts.queueAnswer(QStringLiteral("  First draft  "));
    QAction *entry = nullptr;
    // The mnemonic mark is stripped from the top-level title, so "&File" and "File" both match.
    for (QAction *top : m_window->menuBar()->actions())
        if (top->menu() && top->text().remove(QLatin1Char('&')) == QLatin1String("File"))
            for (QAction *action : top->menu()->actions())
                if (action->text() == QLatin1String("Create Restore Point Now"))
                    entry = action;
    QVERIFY(entry);
    QVERIFY(entry->isEnabled());
    entry->trigger();
    const auto points = m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath);
    QCOMPARE(points.size(), 1);
    QVERIFY(points.first().filename.endsWith(QStringLiteral("_first_draft.larkspan")));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Restore point created: ") + points.first().filename);
    // The prompts were cleared in init, so the first one recorded is the one this action raised.
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Create Restore Point"));
}

// Calls the timer's slot directly instead of waiting for ticks. The dirty flag decides the
// outcome: a clean tick makes no point, a dirty one makes one point and clears the flag.
void TestOutlineWindow::automaticPointOnWindowTimer() {
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_interval_minutes"), 2);
    RestorePointCommands &commands = m_window->restorePointCommands();
    // The interval is written first, because configuring the timer is what carries the setting
    // over to it.
    commands.configureRestorePointTimer();
    QVERIFY(part<QTimer>("restorePointTimer")->isActive());
    // Two minutes at 50 ms each give an interval of 100 ms.
    QCOMPARE(part<QTimer>("restorePointTimer")->interval(), 2 * 50);
    // A tick with nothing saved makes no point.
    commands.onRestorePointTimer();
    QCOMPARE(m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath).size(), 0);
    m_window->restorePointCommands().markRestorePointDirty(); // a save elsewhere in the window
    commands.onRestorePointTimer();
    QCOMPARE(m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath).size(), 1);
    // With the flag cleared, a later tick has nothing new to save until something marks the
    // manuscript dirty again.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Automatic restore point created."));
    QVERIFY(part<QTimer>("restorePointTimer")->isActive());
    // Switching restore points off is followed by another configure call, after which the timer
    // must be stopped.
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_enabled"), false);
    commands.configureRestorePointTimer();
    QVERIFY(!part<QTimer>("restorePointTimer")->isActive());
}

void TestOutlineWindow::milestoneDialog_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pinned");
    // The name is typed with spaces around it, which must be trimmed. The blank row trims to
    // nothing, so no milestone may be pinned.
    QTest::newRow("named") << "  Draft 1 Complete  " << true;
    QTest::newRow("blank") << "   " << false;
}

void TestOutlineWindow::milestoneDialog() {
    QFETCH(QString, name);
    QFETCH(bool, pinned);
    QString title;
    // Called from within markMilestone in place of a user. It captures locals by reference, which
    // is sound as long as it runs before this test returns.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        title = dialog.windowTitle();
        dialog.show();
        QLineEdit *nameEdit = dialog.findChild<QLineEdit *>(QStringLiteral("milestoneName"));
        QTest::keyClicks(nameEdit, name);
        QTest::keyClicks(dialog.findChild<QPlainTextEdit *>(QStringLiteral("milestoneNote")), QStringLiteral(" a note "));
        // Becomes the dialog's result, so both rows go on as if the author had pressed OK, and the
        // blank name is left for the command to refuse.
        return int(QDialog::Accepted);
    };
    m_window->restorePointCommands().markMilestone();
    QCOMPARE(title, QStringLiteral("Mark Milestone"));
    const auto points = m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath);
    QCOMPARE(points.size(), pinned ? 1 : 0);
    if (pinned) {
        QVERIFY(points.first().isMilestone);
        // The note is trimmed like the name: " a note " is stored as "a note".
        QCOMPARE(points.first().note, QStringLiteral("a note"));
        QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Milestone 'Draft 1 Complete' pinned."));
    } else {
        QCOMPARE(m_prompts.asked().last().text, QStringLiteral("A milestone needs a name."));
    }
}

// Follows one title through a restore and its undo: saved as "Before", changed to "After",
// restored to "Before", and brought back to "After" by the undo.
void TestOutlineWindow::undoLastRestoreReturnsToPriorState() {
    // Writes straight to the database, so the change itself goes through none of the window's
    // commands.
    auto setTitle = [&](const QString &text) {
        m_db->execute(QStringLiteral("UPDATE chapters SET title = ? WHERE id = ?"), {text, m_chapter});
    };
    auto chapterTitle = [&] { return value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {m_chapter}); };
    setTitle(QStringLiteral("Before"));
    const QString point = m_window->restorePointCommands().gate().createRestorePoint(QStringLiteral("p"), true).path;
    setTitle(QStringLiteral("After"));
    QVERIFY(m_window->restorePointCommands().restoreFromPath(point, true, false));
    QCOMPARE(chapterTitle(), QStringLiteral("Before"));
    // The restore must keep a snapshot of the state it replaced, here the one titled "After", and
    // that snapshot is what enables the menu entry.
    QVERIFY(m_window->services().restorePoints->hasUndoRestorePoint(*m_manuscripts->manuscriptPath));
    QAction *undo = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Undo Last Restore"));
    QVERIFY(undo->isEnabled());

    // Turned on so the undo meets the confirmation and the point before a major change. The queued
    // Yes answers the first, and the count below shows the second was not made.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), true);
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_before_major_changes"), true);
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    undo->trigger();
    QCOMPARE(chapterTitle(), QStringLiteral("After"));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Undo Last Restore"));
    // The undo uses up its snapshot, so it can be done once per restore and the entry is disabled
    // again.
    QVERIFY(!m_window->services().restorePoints->hasUndoRestorePoint(*m_manuscripts->manuscriptPath));
    QVERIFY(!undo->isEnabled());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Last restore has been undone."));
    // The undo made no gate point of its own.
    QCOMPARE(m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath).size(), 1);

    // Clearing here lets the count below cover just the prompt from the second undo.
    m_prompts.clear();
    // Called directly because the menu entry is disabled by now; the command has to cope with a
    // missing snapshot by itself.
    m_window->restorePointCommands().undoLastRestore();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked()[0].text, QStringLiteral("No undo restore snapshot is available."));
}

// The corkboard and the tree share these outline commands.
void TestOutlineWindow::sharedOutlineCommandsByName() {
    OutlineCommands &outline = m_window->outlineCommands();
    const auto info = outline.getNodeMoveInfo({NodeType::SCENE, m_scene});
    QVERIFY(info);
    QCOMPARE(info->parentId, m_chapter);
    // Positions start at 1 and the sibling count includes the node itself, so the first of two
    // scenes reads as 1 of 2.
    QCOMPARE(info->position, 1);
    QCOMPARE(info->siblingCount, 2);
    // The manuscript is the root and has no parent to move within, so the answer is empty.
    QVERIFY(!outline.getNodeMoveInfo({NodeType::MANUSCRIPT, m_id}));
    QCOMPARE(outline.getNodeOrdinal({NodeType::SCENE, m_scene}), 1);
    // Drop the first scene below the second: it becomes the second.
    const QString other = value(QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? AND position = 2"), {m_chapter});
    // The indicator says on which side of the target the node lands. Below the second of two
    // scenes means m_scene goes from position 1 to 2.
    QVERIFY(outline.handleTreeDropMove({NodeType::SCENE, m_scene}, {NodeType::SCENE, other},
                                        OutlineDrop::Indicator::BelowItem));
    QCOMPARE(value(QStringLiteral("SELECT position FROM scenes WHERE id = ?"), {m_scene}), QStringLiteral("2"));
    QCOMPARE(m_window->outlineCommands().pendingPostMoveNodeId(), m_scene);
    // A default title follows the position, so "Scene 1" is renumbered to "Scene 2" by the move.
    QCOMPARE(value(QStringLiteral("SELECT title FROM scenes WHERE id = ?"), {m_scene}), QStringLiteral("Scene 2"));
}

// Sends real drag events to the tree. A scene dropped on its own chapter goes behind its siblings,
// here from position 1 to 2.
void TestOutlineWindow::droppingSceneOnChapterMovesItToTheEnd() {
    OutlineView &tree = *m_window->tree();
    // The tree hands a drop to this handler, and the outline commands behind it carry out the move
    // in the store.
    tree.setDropMoveHandler(m_window->outlineCommands().dropMoveHandler());
    const QModelIndex chapterItem = test::childRow(test::rootRow(tree), 0);
    const QModelIndex sceneItem = test::childRow(chapterItem, 0);
    tree.setCurrentIndex(sceneItem);
    // The centre of the row means a drop on the chapter, not above or below it.
    const QPoint at = tree.visualRect(chapterItem).center();
    // The events carry a bare pointer to this data, so it is owned here and outlives all three of
    // them.
    std::unique_ptr<QMimeData> mime(tree.model()->mimeData({sceneItem}));
    // Enter, move and drop are sent in the order Qt delivers them in a real drag. sendEvent
    // returns after each is handled, so the result can be checked at once.
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(value(QStringLiteral("SELECT position FROM scenes WHERE id = ?"), {m_scene}), QStringLiteral("2"));
    QCOMPARE(value(QStringLiteral("SELECT title FROM scenes WHERE id = ?"), {m_scene}), QStringLiteral("Scene 2"));
    // The tree shows the move only after the window's rebuild.
    QCOMPARE(test::rowNode(test::childRow(test::outlineRow(tree, m_chapter), 0)).nodeId, m_scene);
}

LARKSPAN_TEST_MAIN(TestOutlineWindow)
#include "tst_outlinewindow.moc"

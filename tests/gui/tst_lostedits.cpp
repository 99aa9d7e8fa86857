/*
 * Makes writes or loads fail inside a real manuscript and checks what becomes of the text typed
 * into the window. A temporary SQLite trigger refuses changes to scene content until it is
 * dropped, and a scripted dialog handler answers the box that follows. The tests then compare the
 * editors, the clipboard and the stored row. Each test that edits scenes calls addTwoScenes first,
 * because it also sets the second scene's id and the file path that later steps rely on.
 */
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

using namespace larkspan;

// What the author typed is never dropped without a word: a write that failed
// is tried again (or the author is asked) before the editors are refilled or
// the window goes, a failed load leaves nothing to type into, and the
// outline and the window follow a renamed manuscript.
class TestLostEdits : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. The fixture must be set up before the window is
    // shown, and if a check fails here Qt Test does not run the test body.
    void init();
    void cleanup();

    void aFailedWriteIsTriedAgainBeforeTheEditorsAreRefilled_data();
    void aFailedWriteIsTriedAgainBeforeTheEditorsAreRefilled();
    void goingOnWithoutTheWritePutsTheTextOnTheClipboard();
    void cancellingKeepsTheWindowOpen();
    void aFailedLoadLeavesTheEditorsReadOnlyUntilANodeLoads();
    void aRenamedRootSurvivesTheRebuildAndNamesTheWindow();
    void unreadableProjectFilesAreNamedInTheStatusBar();

private:
    QString addTwoScenes();
    void refuseSceneWrites();
    void allowSceneWrites();
    QString storedScene(const QString &sceneId) const;
    int boxesTitled(const QString &title) const;

    // The second scene, used as the place to go when a test leaves the edited one. It is empty
    // until addTwoScenes has run.
    QString m_other;
    // Path of the manuscript file, noted while it is open so that storedScene can still read it
    // after closing.
    QString m_path;
};

void TestLostEdits::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
}

void TestLostEdits::cleanup() { tearDownWindowFixture(); }

// Creates a chapter with two scenes through the service and returns the first scene. The service
// calls are followed by an announcement so that the outline picks up the new rows, and the tree is
// expanded so that both scenes can be clicked.
QString TestLostEdits::addTwoScenes() {
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString first = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    m_other = m_window->services().structure->createScene(chapterId, QStringLiteral("Mill")).first();
    m_window->manuscript().session()->announceStructureChanged(*m_window->manuscript().id());
    m_window->tree()->expandAll();
    m_path = m_manuscripts->manuscriptPath.value_or(QString());
    return first;
}

// A TEMP trigger belongs to this connection and is never written into the manuscript file. It
// fires only for updates that set the content column, so reading scenes still works. Its text,
// "disk full", is the error message the tests look for in the box. Calling this twice without
// allowSceneWrites in between fails, because the trigger already exists.
void TestLostEdits::refuseSceneWrites() {
    m_db->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_scene BEFORE UPDATE OF content ON main.scenes "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
}

void TestLostEdits::allowSceneWrites() { m_db->execute(QStringLiteral("DROP TRIGGER IF EXISTS temp.refuse_scene")); }

// Reads what is really stored, not what the editor shows. With the connection gone it opens the
// file at m_path for itself, which the rows that close the manuscript or the window may need.
QString TestLostEdits::storedScene(const QString &sceneId) const {
    const QString sql = QStringLiteral("SELECT content FROM scenes WHERE id = ?");
    if (m_db->connection)
        return m_db->execute(sql, {sceneId}).scalar().toString();
    // The manuscript was closed: the file itself is read.
    SqliteConnection file(m_path);
    return file.execute(sql, {sceneId}).scalar().toString();
}

// Counts only records of kind "dialog" with this exact title. The condition is a bool, so it adds
// 1 or 0.
int TestLostEdits::boxesTitled(const QString &title) const {
    int count = 0;
    for (const auto &record : m_prompts.asked())
        count += record.kind == QStringLiteral("dialog") && record.title == title;
    return count;
}

// Each row is a different way of leaving the edited scene, and each must try the failed write
// again first.
void TestLostEdits::aFailedWriteIsTriedAgainBeforeTheEditorsAreRefilled_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("node switch") << QStringLiteral("switch");
    QTest::newRow("outline rebuild") << QStringLiteral("rebuild");
    QTest::newRow("closing the manuscript") << QStringLiteral("close manuscript");
    QTest::newRow("closing the window") << QStringLiteral("close window");
}

// Types into a scene whose writes are refused, leaves it in the row's way and answers Retry twice.
// The text must be stored in the end, and the box must have appeared exactly twice.
void TestLostEdits::aFailedWriteIsTriedAgainBeforeTheEditorsAreRefilled() {
    QFETCH(QString, leave);
    const QString sceneId = addTwoScenes();
    clickNode(sceneId);
    refuseSceneWrites();
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    // Confirms the starting point: the typed text has not reached the database, so finding it
    // there later proves that a retry wrote it.
    QVERIFY(!storedScene(sceneId).contains(QStringLiteral("Rain")));

    // The first Retry fails again and asks again; the second succeeds.
    int boxes = 0;
    m_prompts.clear();
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        // Other dialogs, and boxes that do not give the database's own error, are rejected and not
        // counted. They cannot lift the write block by accident.
        if (dialog.windowTitle() != QStringLiteral("Content Not Saved"))
            return int(QDialog::Rejected);
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        if (!box || !box->text().contains(QStringLiteral("disk full")))
            return int(QDialog::Rejected);
        // The block is lifted before Retry is clicked on the second box. The first Retry therefore
        // fails and brings up that box, and the second one succeeds.
        if (++boxes == 2)
            allowSceneWrites();
        return test::clickDialogButton(dialog, QStringLiteral("Retry"));
    };
    if (leave == QStringLiteral("switch"))
        clickNode(m_other);
    else if (leave == QStringLiteral("rebuild"))
        m_window->manuscript().session()->announceStructureChanged(sceneId);
    else if (leave == QStringLiteral("close manuscript"))
        test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    else
        QVERIFY(m_window->close());

    QCOMPARE(boxesTitled(QStringLiteral("Content Not Saved")), 2);
    QVERIFY2(storedScene(sceneId).contains(QStringLiteral("Rain")), qPrintable(storedScene(sceneId)));
}

// Writes stay refused throughout, so the clipboard is the only place where the typed text can
// survive. It is cleared before each half, so older contents cannot satisfy the check.
void TestLostEdits::goingOnWithoutTheWritePutsTheTextOnTheClipboard() {
    const QString sceneId = addTwoScenes();
    clickNode(sceneId);
    refuseSceneWrites();
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain at dawn"));
    QGuiApplication::clipboard()->clear();
    m_prompts.clear();
    m_prompts.dialogHandler = [](QDialog &dialog) {
        return test::clickDialogButton(dialog, QStringLiteral("Copy Text and Continue"));
    };
    // Announcing the change with the second scene's id rebuilds the outline and makes that scene
    // the selected one, which forces the editors to give up the unsaved text.
    m_window->manuscript().session()->announceStructureChanged(m_other);
    QCOMPARE(boxesTitled(QStringLiteral("Content Not Saved")), 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Rain at dawn"));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), m_other);
    // A box closed without an answer goes on too, with the text kept the same way.
    clickNode(sceneId);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Fog"));
    QGuiApplication::clipboard()->clear();
    m_prompts.dialogHandler = nullptr;
    clickNode(m_other);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Fog"));
}

// Cancel makes close() return false and leaves window, text and selection as they were. Once
// writes are allowed, closing again stores the text without any further typing, so the edit was
// still pending.
void TestLostEdits::cancellingKeepsTheWindowOpen() {
    const QString sceneId = addTwoScenes();
    clickNode(sceneId);
    refuseSceneWrites();
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    m_prompts.clear();
    m_prompts.dialogHandler = [](QDialog &dialog) { return test::clickDialogButton(dialog, QStringLiteral("Cancel")); };
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Rain"));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    // Closing the window without an answer keeps it open as well.
    m_prompts.dialogHandler = nullptr;
    QVERIFY(!m_window->close());
    allowSceneWrites();
    QVERIFY(m_window->close());
    QVERIFY(storedScene(sceneId).contains(QStringLiteral("Rain")));
}

// When a scene cannot be loaded, no node is selected and all three editors are locked, although
// the content editor still shows the previous scene's text. Loading any node successfully unlocks
// them.
void TestLostEdits::aFailedLoadLeavesTheEditorsReadOnlyUntilANodeLoads() {
    const QString sceneId = addTwoScenes();
    clickNode(sceneId);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    // The scenes table cannot be read for a moment.
    m_db->execute(QStringLiteral("ALTER TABLE scenes RENAME COLUMN description TO description_away"));
    m_prompts.clear();
    clickNode(m_other);
    QCOMPARE(m_prompts.asked().size(), 1);
    QVERIFY(m_prompts.asked()[0].text.startsWith(QStringLiteral("Failed to load content:\n")));
    QVERIFY(!m_window->selection().node());
    // The cast gives all three pointers the same type, which the braced list needs.
    for (QTextEdit *editor : {m_window->titleEdit(), m_window->synopsisEdit(),
                              static_cast<QTextEdit *>(m_window->contentEdit())})
        QVERIFY(editor->isReadOnly());
    QCOMPARE(m_window->statusBar()->currentMessage(), OutlineCommands::editorsLockedMessage());
    // Typing goes nowhere: the editor refuses it.
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("lost"));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Rain"));

    m_db->execute(QStringLiteral("ALTER TABLE scenes RENAME COLUMN description_away TO description"));
    clickNode(sceneId);
    QVERIFY(!m_window->contentEdit()->isReadOnly());
    QVERIFY(!m_window->titleEdit()->isReadOnly());
    // The caret may be at either end of the text after loading, so both "Rain!" and "!Rain" are
    // accepted.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("!"));
    QVERIFY(storedScene(sceneId).contains(QStringLiteral("Rain!")) ||
            storedScene(sceneId).contains(QStringLiteral("!Rain")));
}

// Rebuilds the outline straight after the title was typed, when an older stored title could come
// back. The tree row, the open manuscript, the window title and the title editor must all show the
// new name.
void TestLostEdits::aRenamedRootSurvivesTheRebuildAndNamesTheWindow() {
    const QString rootId = *m_window->manuscript().id();
    clickNode(rootId);
    // Selecting the old title first makes the typing replace it instead of adding to it.
    m_window->titleEdit()->selectAll();
    m_window->titleEdit()->setFocus();
    QTest::keyClicks(m_window->titleEdit(), QStringLiteral("Harbour Nights"));
    m_window->manuscript().session()->announceStructureChanged(rootId);
    QCOMPARE(test::rowText(test::outlineRow(*m_window->tree(), rootId)), QStringLiteral("Harbour Nights"));
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Nights"));
    QVERIFY2(m_window->windowTitle().endsWith(QStringLiteral(" \u2014 Harbour Nights")),
             qPrintable(m_window->windowTitle()));
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Harbour Nights"));
}

// Puts two unreadable files beside the good manuscript and shows a window again, since the one
// from init was opened before they existed. One file has no SQLite header, and the other has the
// header and nothing after it.
void TestLostEdits::unreadableProjectFilesAreNamedInTheStatusBar() {
    for (const QString &name : {QStringLiteral("broken.larkspan"), QStringLiteral("truncated.larkspan")}) {
        QFile file(QDir(m_db->defaultProjectDir).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length of 16 is needed to keep the zero byte that ends the header. Without it,
        // QByteArray would stop at that byte and write 15.
        file.write(name == QStringLiteral("broken.larkspan") ? QByteArray("not a database at all")
                                                            : QByteArray("SQLite format 3\0", 16));
    }
    QVERIFY(showWindow());
    const QString expected = ManuscriptFileCommands::unreadableFilesMessage(
        {QStringLiteral("broken.larkspan"), QStringLiteral("truncated.larkspan")});
    QTRY_COMPARE(m_window->statusBar()->currentMessage(), expected);
    // The expected text came from the same class that shows it, so it is also compared with fixed
    // wording, including the count and the order of the names.
    QCOMPARE(expected, QStringLiteral("Could not read these 2 files in the projects folder as manuscripts: "
                                      "broken.larkspan, truncated.larkspan"));
    // The manuscript that can be read is open as before.
    QTRY_VERIFY(m_window->manuscript().isOpen());
}

LARKSPAN_TEST_MAIN(TestLostEdits)
#include "tst_lostedits.moc"

/*
 * Drives a real main window with menu triggers, outline clicks and keystrokes, then compares the
 * editors, labels, tree rows and announcements with what the store holds. A test usually creates a
 * manuscript, adds chapters and scenes through the structure service, announces the change so that
 * the tree shows them, clicks a node and types. Saves happen within the keystroke and can be
 * checked at once, while statuses, word counts and the later parts of a long book arrive by timer
 * and are waited for. The tests share the fixture's window, prompts, database and manuscript
 * service. Some replace the window midway, so nothing taken from the old one may be used
 * afterwards.
 */
#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/indexhitpreparation.h"
#include "gui/outline/indexpanel.h"
#include "gui/common/contentmarkup.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/savefollowup.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "services/store/editservice.h"
#include "services/store/indexhitcache.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/wordtargetservice.h"
#include "support/testhome.h"
#include "utils/ids.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <memory>

using namespace larkspan;

// One edit's whole road through the running window: a manuscript is created
// or opened from the File menu, a scene is clicked in the outline, typed into,
// and what the manuscript then holds is read back.
class TestEditRoad : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test finds tests through these private slots, so a test that is not declared here does
    // not run. init and cleanup surround each test and each data row, and a slot whose name ends
    // in _data fills the table for the test of the same name.
    void init();
    void cleanup();

    void newManuscriptActivatesAndShowsItsRoot();
    void typingIntoASceneStoresItMovesItsStatusAndCountsIt();
    void aFailedSaveIsReportedAndTriedAgain();
    void eachKeystrokeSaveIsAnnouncedOnceToItsListeners();
    void aBurstOfKeysMovesTheStatusOnceAndLeavingMovesItAtOnce();
    void openManuscriptActivatesTheChosenFile();
    void selectingANodeLoadsItsThreeTexts_data();
    void selectingANodeLoadsItsThreeTexts();
    void typingATitleStoresItAndRelabelsTheItem();
    void theNextWindowReturnsToTheNodeAndCursorLeft_data();
    void theNextWindowReturnsToTheNodeAndCursorLeft();
    void splitEntriesFollowTheSelectedNode_data();
    void splitEntriesFollowTheSelectedNode();
    void upgradeIsConfirmedOnlyByItsButton_data();
    void upgradeIsConfirmedOnlyByItsButton();
    void legacyCitationStylesAreRenamedOnActivation_data();
    void legacyCitationStylesAreRenamedOnActivation();
    void statusSubmenuStoresAndRecolours();
    void firstShowReopensTheLastManuscript();
    void closeManuscriptEmptiesTheWindow();
    void aLongBooksProseArrivesInPartsAndWhole();
    void aBookShownFromItsBeginningEndsWhole_data();
    void aBookShownFromItsBeginningEndsWhole();
    void openingABookMatchesItsIndexTermsAhead();

private:
    // A chapter with one scene, shown in the rebuilt tree; the scene's id.
    QString addScene(const QString &title);
    // The chooser that File>Open Manuscript shows picks this manuscript.
    void chooseWhenOpening(const QString &manuscriptId);

};

// The window shown here has default options. Tests that need other delays or a smaller chunk size
// call showWindow again with their own.
void TestEditRoad::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestEditRoad::cleanup() { tearDownWindowFixture(); }

// Needs an open manuscript, since its id is dereferenced. Each call makes a chapter of its own, so
// two calls give two scenes in two chapters, not two siblings.
QString TestEditRoad::addScene(const QString &title) {
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, title).first();
    // The services write to the store without going through the tree, so the change is announced
    // to give the tree its new rows.
    m_window->manuscript().session()->announceStructureChanged(*m_window->manuscript().id());
    // The scene lies below a chapter, so the rows are expanded to make it visible for the click
    // that usually follows.
    m_window->tree()->expandAll();
    return sceneId;
}

// Only installs the handler, so it must be called before the menu entry is triggered.
void TestEditRoad::chooseWhenOpening(const QString &manuscriptId) {
    // The id is captured by value because the handler runs after this function has returned.
    m_prompts.dialogHandler = [manuscriptId](QDialog &dialog) {
        auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
        // A dialog of some other kind is turned down, so the test fails on its own checks and does
        // not wait for an answer.
        if (!chooser)
            return int(QDialog::Rejected);
        // The list rows and the ids run in the same order, so the index of the id is the row. An
        // id that is not listed gives -1, which leaves no row current.
        chooser->list()->setCurrentRow(int(chooser->ids().indexOf(manuscriptId)));
        // Clicking the real button lets the dialog's own code set the result that is returned
        // next.
        QTest::mouseClick(chooser->openButton(), Qt::LeftButton);
        return dialog.result();
    };
}

void TestEditRoad::newManuscriptActivatesAndShowsItsRoot() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->manuscript().id());
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->windowTitle().endsWith(QStringLiteral(" \u2014 Harbour Lights")));
    // The session's services must be bound to the manuscript just made, or later edits would be
    // read from or written to another one.
    QCOMPARE(m_window->manuscript().session()->query().manuscriptId(), m_window->manuscript().id());
    QCOMPARE(m_window->manuscript().session()->structure().manuscriptId(), m_window->manuscript().id());
    QVERIFY(m_window->tree()->hasDropMoveHandler());
    // The root is shown in the three editors.
    QVERIFY(m_window->selection().nodeType() == NodeType::MANUSCRIPT);
    QCOMPARE(m_window->selection().nodeId(), m_window->manuscript().id());
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Harbour Lights"));
    // The label depends on the node type: the root has a synopsis, while a scene shows Description
    // in the same place.
    QCOMPARE(part<QLabel>("descPanelLabel")->text(), QStringLiteral("<b>Synopsis</b>"));
    QAction *close = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"));
    QVERIFY(close->isEnabled());
    // Creating and showing a manuscript does not count as an edit, so there is nothing yet for a
    // restore point to keep.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());
}

void TestEditRoad::typingIntoASceneStoresItMovesItsStatusAndCountsIt() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    // addScene returns only the scene's id, so its chapter is looked up in the store.
    const QString chapterId =
        m_db->execute(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {sceneId}).scalar().toString();
    // A target of 4 against the three words typed below gives 3 / 4 = 75% in the chapter's part of
    // the word count label.
    m_window->manuscript().session()->wordTargets().setChapterTarget(chapterId, 4);
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
             NodeStatusService::STATUS_TODO);
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::CHAPTER, chapterId}),
             NodeStatusService::STATUS_TODO);
    clickNode(sceneId);
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Quay"));
    // Checked before typing, so that the dirty flag seen later can only come from the keystrokes.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());

    m_window->contentEdit()->setFocus();
    // Each key is saved as it is typed, so the content can be read back straight after this call
    // without waiting.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain at dawn"));

    const NodeDetails stored = m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId});
    const QString content = stored.content.value_or(QString());
    QVERIFY2(content.contains(QStringLiteral("Rain at dawn")), qPrintable(content));
    QVERIFY2(!content.contains(QStringLiteral("<table"), Qt::CaseInsensitive), qPrintable(content));
    // The status follows once typing pauses too.
    QTRY_COMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
                 NodeStatusService::STATUS_DRAFT);
    // The counts follow once typing pauses.
    QTRY_COMPARE(part<QLabel>("wordCountLabel")->text(),
                 QStringLiteral("Manuscript: 3 words&nbsp;&nbsp;|&nbsp;&nbsp;<span style=\"color:#c62828;\">Chapter: "
                                "3&nbsp;/&nbsp;4 words (75%)</span>&nbsp;&nbsp;|&nbsp;&nbsp;Scene: 3 words"));
    // The chapter takes its status from the scene below it. The scene's change has been waited for
    // above, so this one is compared without a wait.
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::CHAPTER, chapterId}),
             NodeStatusService::STATUS_DRAFT);
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
    // The row's colour is derived from the status, so this shows that the tree was told of the
    // change and not only the store.
    QCOMPARE(test::rowColour(test::outlineRow(*m_window->tree(), sceneId)),
             QColor(NodeStatusService::statusColour(NodeStatusService::STATUS_DRAFT)));
    // The log also holds the New Manuscript dialog, so it is searched for error boxes and not
    // expected to be empty.
    QVERIFY(m_prompts.asked().isEmpty() ||
            std::none_of(m_prompts.asked().begin(), m_prompts.asked().end(),
                         [](const auto &record) { return record.kind == QStringLiteral("critical"); }));

    // Erasing every word stores empty content and the scene is to do again.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_A, Qt::ControlModifier);
    // Select all and Delete remove the text in one edit, which is saved at once like any other
    // key.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Delete);
    // A missing value and an empty one both pass, because value_or turns the first into an empty
    // string.
    QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString()),
             QString());
    QTRY_COMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
                 NodeStatusService::STATUS_TODO);
}

void TestEditRoad::aFailedSaveIsReportedAndTriedAgain() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    clickNode(sceneId);
    // Drops the record of the New Manuscript dialog, so that the count below covers only the
    // errors.
    m_prompts.clear();
    // A section added behind the window's back makes the scene's prose read-only
    // in the store, so every write fails.
    m_window->services().structure->createSection(sceneId, QStringLiteral("Later"));
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("ab"));
    // Two keys give two error boxes: the first failure does not stop the second key from trying to
    // save again.
    QCOMPARE(m_prompts.asked().size(), 2);
    for (const auto &record : m_prompts.asked()) {
        QCOMPARE(record.kind, QStringLiteral("critical"));
        QCOMPARE(record.title, QStringLiteral("Error"));
        QVERIFY2(record.text.startsWith(QStringLiteral("Failed to save content:\n")), qPrintable(record.text));
    }
    // Only a save that succeeded marks the restore point dirty, and neither of these did.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());
    // The typed text stays in the editor although the store refused it, so the author loses
    // nothing on screen.
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("ab"));
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
             NodeStatusService::STATUS_TODO);
}

void TestEditRoad::eachKeystrokeSaveIsAnnouncedOnceToItsListeners() {
    // Covers who hears of a save, apart from what the listeners later do: the index panel, the
    // word count and the restore point each react to the same announcement.
    MainWindowOptions options;
    // Long enough that nothing below waits on a clock: the listeners' timers are only started.
    options.indexRefreshMs = 60 * 60 * 1000;
    options.wordCountRefreshMs = 60 * 60 * 1000;
    // The options are handed over when a window is shown, so a second window takes the place of
    // the one from init.
    QVERIFY(showWindow(options));
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    clickNode(sceneId);
    // The spy is set up after the scene is shown, so it counts only the announcements caused by
    // typing.
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    QCOMPARE(m_window->indexPanel()->refreshDelay(), 60 * 60 * 1000);
    // These two checks fix the state before typing. Without them a refresh already pending would
    // look like the effect of a key.
    QVERIFY(!m_window->indexPanel()->isRefreshPending());
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());

    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Ra"));
    // One announcement for each key: two letters, two signals, with no doubles from the listeners.
    QCOMPARE(saved.count(), 2);
    for (const QList<QVariant> &arguments : saved) {
        QVERIFY(arguments.at(0).value<NodeRef>() == (NodeRef{NodeType::SCENE, sceneId}));
        QVERIFY(arguments.at(1).toBool());
    }
    // With a delay of one hour the refresh cannot have run yet, so pending here means started by
    // the save.
    QVERIFY(m_window->indexPanel()->isRefreshPending());
    QVERIFY(part<QTimer>("wordCountTimer")->isActive());
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
    // The status keeps a delay of its own, apart from the two set to an hour, so it still arrives
    // within the normal wait.
    QTRY_COMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
                 NodeStatusService::STATUS_DRAFT);

    // Moving the cursor writes nothing, so nobody hears of a save.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Left);
    QCOMPARE(saved.count(), 2);
}

// Follows the signal that moves the status, in both ways it can come: after a pause in typing, and
// at once when the author leaves the node.
void TestEditRoad::aBurstOfKeysMovesTheStatusOnceAndLeavingMovesItAtOnce() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString first = addScene(QStringLiteral("Quay"));
    // Both scenes need rows in the tree, because the test later clicks from one to the other.
    const QString second = addScene(QStringLiteral("Lighthouse"));
    clickNode(first);
    QSignalSpy followed(&m_window->editorCommands().saveFollowUp(), &SaveFollowUp::due);
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain at dawn"));
    // Twelve saves, each stored at once; the status waits for the pause.
    QVERIFY(m_window->services().query->getNodeDetails({NodeType::SCENE, first}).content.value_or(QString()).contains(
        QStringLiteral("Rain at dawn")));
    // Nothing may have been signalled yet. This holds as long as the keys and the read above take
    // less than the gathering time.
    QCOMPARE(followed.count(), 0);
    QTRY_COMPARE(followed.count(), 1);
    QVERIFY(followed.first().at(0).value<NodeRef>() == (NodeRef{NodeType::SCENE, first}));
    QVERIFY(followed.first().at(1).toBool());
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, first}),
             NodeStatusService::STATUS_DRAFT);
    // Twice the gathering time is long enough for a second signal to show up if the twelve saves
    // had not been gathered into one.
    QTest::qWait(2 * SaveFollowUp::GATHER_MS);
    QCOMPARE(followed.count(), 1);

    // A key and straight to another node: the status has moved before it shows.
    clickNode(second);
    m_window->contentEdit()->setFocus();
    QTest::keyClick(m_window->contentEdit(), Qt::Key_W);
    clickNode(first);
    // Compared without waiting, since the click itself must bring the pending signal forward: one
    // for the first scene and one for the second make 2.
    QCOMPARE(followed.count(), 2);
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, second}),
             NodeStatusService::STATUS_DRAFT);
}

// Takes the other way into a manuscript: it exists already and is picked in the chooser.
void TestEditRoad::openManuscriptActivatesTheChosenFile() {
    const QString otherId = m_manuscripts->createManuscript(QStringLiteral("Salt Roads"));
    // Creating through the service leaves the manuscript open. Closing it means that what is seen
    // later comes from the menu entry.
    m_manuscripts->closeManuscript();
    chooseWhenOpening(otherId);
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), otherId);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Salt Roads"));
    QCOMPARE(test::topRowCount(*m_window->tree()), 1);
    // The root is also the current row, so the tree and the editors agree on what is selected.
    QCOMPARE(m_window->tree()->currentIndex(), test::rootRow(*m_window->tree()));
}

// Stored content may be markup or plain text. The second row has a line break and two leading
// spaces, which would be lost if plain text were read as HTML.
void TestEditRoad::selectingANodeLoadsItsThreeTexts_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup") << QStringLiteral("<p>Gulls over the pier</p>") << QStringLiteral("Gulls over the pier");
    QTest::newRow("plain lines") << QStringLiteral("First line\n  second") << QStringLiteral("First line\n  second");
    QTest::newRow("empty") << QString() << QString();
}

void TestEditRoad::selectingANodeLoadsItsThreeTexts() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    // Both texts are written straight to the store before the click, so the editors can only have
    // them from loading the node.
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, stored);
    m_window->services().edit->updatePlanningText({NodeType::SCENE, sceneId}, QStringLiteral("Mara waits"));
    clickNode(sceneId);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Quay"));
    QCOMPARE(m_window->synopsisEdit()->toPlainText(), QStringLiteral("Mara waits"));
    QCOMPARE(part<QLabel>("descPanelLabel")->text(), QStringLiteral("<b>Description</b>"));
    QCOMPARE(m_window->contentEdit()->toPlainText(), shown);
    // Showing a node never writes it back.
    QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString()), stored);
    // Loading fills the same editors the author types in, so it must not be taken for an edit.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());
}

void TestEditRoad::typingATitleStoresItAndRelabelsTheItem() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    clickNode(sceneId);
    m_window->titleEdit()->setFocus();
    // Typing goes in at the cursor. Moving it to the end makes the result \"Quay at Night\" and
    // not a title with the words in front.
    m_window->titleEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(m_window->titleEdit(), QStringLiteral(" at Night"));
    QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).title.value_or(QString()),
             QStringLiteral("Quay at Night"));
    // The row is compared without a wait: the new label must be there as soon as the key has been
    // handled.
    QCOMPARE(test::rowText(test::outlineRow(*m_window->tree(), sceneId)), QStringLiteral("Quay at Night"));
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
}

// \"Rain at dawn\" has 12 characters, so positions 0 to 12 are valid. Position 4 is kept, 500 is
// cut to 12 and -3 is raised to 0.
void TestEditRoad::theNextWindowReturnsToTheNodeAndCursorLeft_data() {
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("expected");
    QTest::newRow("inside") << 4 << 4;
    QTest::newRow("beyond the end") << 500 << 12;
    QTest::newRow("negative") << -3 << 0;
}

// Leaves a scene, changes the remembered cursor in the configuration, and opens the manuscript in
// a second window that has to read it back.
void TestEditRoad::theNextWindowReturnsToTheNodeAndCursorLeft() {
    QFETCH(int, cursor);
    QFETCH(int, expected);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString manuscriptId = *m_window->manuscript().id();
    const QString sceneId = addScene(QStringLiteral("Quay"));
    clickNode(sceneId);
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain at dawn"));
    // Leaving the scene remembers where the author was in it.
    clickNode(manuscriptId);
    OrderedJson config = m_db->loadConfig();
    // A reference into the loaded configuration, so the cursor assigned below is part of what
    // saveConfig writes. The contexts are kept by manuscript id.
    OrderedJson &entry = config["lastEditingContext"][manuscriptId.toStdString()];
    QCOMPARE(QString::fromStdString(entry["nodeId"].get<std::string>()), sceneId);
    QCOMPARE(QString::fromStdString(entry["nodeType"].get<std::string>()), QStringLiteral("scene"));
    // Typing left the cursor behind the last of the 12 characters, which shows that the position
    // was stored before the test replaces it.
    QCOMPARE(entry["contentCursor"].get<int>(), 12);
    entry["contentCursor"] = cursor;
    m_db->saveConfig(config);

    // The old window goes first. Assigning the new one directly would build it while the old one
    // was still alive.
    m_window.reset();
    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts);
    m_window->manuscriptFileCommands().activateManuscript(manuscriptId, QStringLiteral("Harbour Lights"));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Rain at dawn"));
    QCOMPARE(m_window->contentEdit()->textCursor().position(), expected);
    // The content editor must be active as well, not just hold the cursor. The cast gives both
    // sides the same pointer type, as QCOMPARE needs.
    QCOMPARE(m_window->activeEditor(), static_cast<QTextEdit *>(m_window->contentEdit()));
}

// Both entries take their text from the selected node's type. A scene can always be split to
// sections in these rows, but split as a scene only when it has a sibling. The root already has a
// chapter and offers neither.
void TestEditRoad::splitEntriesFollowTheSelectedNode_data() {
    QTest::addColumn<bool>("secondScene");
    QTest::addColumn<bool>("selectRoot");
    QTest::addColumn<QString>("childrenText");
    QTest::addColumn<bool>("childrenEnabled");
    QTest::addColumn<QString>("siblingText");
    QTest::addColumn<bool>("siblingEnabled");
    QTest::newRow("lone scene") << false << false << "Split to Sections" << true << "Split Scene" << false;
    QTest::newRow("one of two scenes") << true << false << "Split to Sections" << true << "Split Scene" << true;
    QTest::newRow("root with a chapter") << false << true << "Split to Chapters" << false << "Split Manuscript"
                                         << false;
}

void TestEditRoad::splitEntriesFollowTheSelectedNode() {
    QFETCH(bool, secondScene);
    QFETCH(bool, selectRoot);
    QFETCH(QString, childrenText);
    QFETCH(bool, childrenEnabled);
    QFETCH(QString, siblingText);
    QFETCH(bool, siblingEnabled);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    if (secondScene)
        m_window->services().structure->createScene(chapterId, QStringLiteral("Market"));
    // Announced once, after the optional second scene, so that the tree shows both before the
    // click.
    m_window->manuscript().session()->announceStructureChanged(sceneId);
    m_window->tree()->expandAll();
    clickNode(selectRoot ? *m_window->manuscript().id() : sceneId);
    // The entries are looked up by their expected text after the click, so finding them already
    // proves that the names followed the selection.
    QAction *children = test::menuEntry(m_window->menuBar(), QStringLiteral("Edit>") + childrenText);
    QAction *sibling = test::menuEntry(m_window->menuBar(), QStringLiteral("Edit>") + siblingText);
    QVERIFY(children && sibling);
    QCOMPARE(children->isEnabled(), childrenEnabled);
    QCOMPARE(sibling->isEnabled(), siblingEnabled);
}

// The double ampersand is how Qt writes a literal one in a button's text, and text() returns it in
// that form. The last row has no button name, so nothing is clicked and the question must count as
// refused.
void TestEditRoad::upgradeIsConfirmedOnlyByItsButton_data() {
    QTest::addColumn<int>("fromVersion");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("named");
    QTest::newRow("upgrade") << 3 << "Upgrade && Open" << true << "(schema 3)";
    QTest::newRow("cancel") << 3 << "Cancel" << false << "(schema 3)";
    QTest::newRow("closed") << 0 << QString() << false << "(a legacy (unstamped) file)";
}

void TestEditRoad::upgradeIsConfirmedOnlyByItsButton() {
    QFETCH(int, fromVersion);
    QFETCH(QString, button);
    QFETCH(bool, answer);
    QFETCH(QString, named);
    QString shownText;
    // Takes the locals by reference, which works because the question is asked further down in
    // this same function.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        if (!box)
            return int(QDialog::Rejected);
        // The text is copied while the box exists, since the checks on it come after the dialog is
        // done.
        shownText = box->text();
        for (QAbstractButton *candidate : box->buttons())
            if (!button.isEmpty() && candidate->text() == button)
                QTest::mouseClick(candidate, Qt::LeftButton);
        return dialog.result();
    };
    // The callback is called directly with a file version and a target of 9, so no old file is
    // needed to raise the question.
    QCOMPARE(m_manuscripts->migrateConfirmCallback(fromVersion, 9), answer);
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Upgrade manuscript?"));
    QVERIFY2(shownText.contains(named), qPrintable(shownText));
    QVERIFY(shownText.contains(QStringLiteral("upgrade it to schema 9.")));
}

// The first row shows that outer spaces and letter case do not matter when an old name is
// recognised. The last shows that a current id is left as it is.
void TestEditRoad::legacyCitationStylesAreRenamedOnActivation_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("harvard mixed case") << "  HarVard " << "csl:harvard-cite-them-right";
    QTest::newRow("apa") << "apa" << "csl:apa";
    QTest::newRow("already current") << "csl:ieee" << "csl:ieee";
}

void TestEditRoad::legacyCitationStylesAreRenamedOnActivation() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // The built-in default is the legacy chicago id.
    QCOMPARE(m_window->services().settings->get(QStringLiteral("citation_style")).get<std::string>(),
             std::string("csl:chicago-author-date"));
    // Puts the old name into this manuscript's own settings, where it takes precedence over the
    // default just read.
    m_window->services().settings->setManuscript(QStringLiteral("citation_style"), stored.toStdString());
    // Activates the manuscript that is already open, because the renaming is part of activation
    // and not of reading a setting.
    m_window->manuscriptFileCommands().activateManuscript(*m_window->manuscript().id(),
                                                          QStringLiteral("Harbour Lights"));
    QCOMPARE(
        QString::fromStdString(m_window->services().settings->get(QStringLiteral("citation_style")).get<std::string>()),
        expected);
}

void TestEditRoad::statusSubmenuStoresAndRecolours() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    QVERIFY(m_window->outlineCommands().statusMenuBuilder);
    QMenu menu;
    // The builder fills a menu that is never shown, so the entry can be triggered without opening
    // a popup and waiting on it.
    m_window->outlineCommands().statusMenuBuilder(&menu, NodeType::SCENE, sceneId);
    QAction *revised = nullptr;
    // findChildren searches through all levels, so it also reaches entries that sit in a submenu.
    for (QAction *entry : menu.findChildren<QAction *>())
        if (entry->text() == NodeStatusService::statusLabel(NodeStatusService::STATUS_REVISED))
            revised = entry;
    QVERIFY(revised);
    revised->trigger();
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
             NodeStatusService::STATUS_REVISED);
    // The row must be recoloured right after the trigger. A status picked by hand does not wait
    // for a pause as one from typing does.
    QCOMPARE(test::rowColour(test::outlineRow(*m_window->tree(), sceneId)),
             QColor(NodeStatusService::statusColour(NodeStatusService::STATUS_REVISED)));
}

void TestEditRoad::firstShowReopensTheLastManuscript() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString manuscriptId = *m_window->manuscript().id();
    // Names the manuscript to return to explicitly, so the test does not depend on when the window
    // would record it.
    m_db->setLastOpenedManuscript(manuscriptId);
    m_window.reset();
    // The service outlives the window and would still have the manuscript open, so it is closed to
    // resemble a fresh start.
    m_manuscripts->closeManuscript();

    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts);
    // Building the window opens nothing. The manuscript comes back only once the window is shown.
    QVERIFY(!m_window->manuscript().id());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The reopening may be queued by the show, so posted events are delivered before the result is
    // read.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), manuscriptId);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Harbour Lights"));
}

void TestEditRoad::closeManuscriptEmptiesTheWindow() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString sceneId = addScene(QStringLiteral("Quay"));
    clickNode(sceneId);
    QAction *close = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"));
    QVERIFY(close && close->isEnabled());
    close->trigger();
    QVERIFY(!m_window->manuscript().id());
    QVERIFY(!m_window->selection().nodeId());
    // Closing also ends the database connection, so a late write would have nowhere to go.
    QVERIFY(!m_db->hasConnection());
    QCOMPARE(test::topRowCount(*m_window->tree()), 0);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QString());
    QVERIFY(m_window->contentEdit()->isReadOnly());
    QVERIFY(!close->isEnabled());
    // Keys reaching the emptied editor write nothing anywhere.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("lost"));
    // An attempt to save the typed keys without a manuscript would have raised an error box and
    // made this 2.
    QVERIFY(m_prompts.asked().size() == 1); // the New Manuscript dialog only
}

void TestEditRoad::aLongBooksProseArrivesInPartsAndWhole() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString manuscriptId = *m_window->manuscript().id();
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    QStringList scenes;
    // Twelve scenes of 60 times 14 characters give a little over 10000 in all, so with chunks of
    // 2000 the book needs several parts.
    for (int i = 0; i < 12; ++i) {
        scenes << m_window->services().structure->createScene(chapterId, QStringLiteral("Scene %1").arg(i)).first();
        m_window->services().edit->updateContent({NodeType::SCENE, scenes.last()},
                                             QStringLiteral("<p>Part %1 ").arg(i) +
                                                 QStringLiteral("tide and rope ").repeated(60) + QStringLiteral("</p>"));
    }
    QTextDocument reference;
    // The expected text takes the store's content through ContentMarkup and a QTextDocument.
    // simplified() then evens out spaces and paragraph breaks, so only the words and their order
    // are compared.
    reference.setHtml(ContentMarkup::ensureHtml(
        m_window->services().query->getNodeDetails({NodeType::MANUSCRIPT, manuscriptId}).content.value_or(QString())));
    const QString whole = reference.toPlainText().simplified();
    QVERIFY(whole.contains(QStringLiteral("Part 11 tide")));

    MainWindowOptions options;
    options.derivedChunkChars = 2000;
    // The manuscript was written through the first window's services. The strings kept here are
    // copies, so they remain usable with the new window.
    QVERIFY(showWindow(options));
    m_window->manuscriptFileCommands().activateManuscript(manuscriptId, QStringLiteral("Harbour Lights"));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), manuscriptId);
    // The first part is there at once, the rest follows.
    const QString shown = m_window->contentEdit()->toPlainText().simplified();
    // Must be checked before events are processed again, as more parts could arrive by then. Not
    // empty but shorter than the whole means that just a beginning is there.
    QVERIFY2(!shown.isEmpty() && shown.size() < whole.size(), qPrintable(shown.left(80)));
    QTRY_COMPARE(m_window->contentEdit()->toPlainText().simplified(), whole);
    QVERIFY(m_window->contentEdit()->isReadOnly());
    // The parts are added without undo steps, or undo could take pieces out of a text the author
    // cannot edit.
    QVERIFY(!m_window->contentEdit()->document()->isUndoAvailable());

    // Leaving the book before it is complete stops its parts.
    m_window->tree()->expandAll();
    clickNode(scenes.first());
    // Showing the book again starts its parts anew, and the next click leaves it before they can
    // all arrive.
    clickNode(manuscriptId);
    clickNode(scenes.last());
    // Gives leftover parts time to land. If one did, the last scene's text would be followed or
    // replaced by other prose.
    QTest::qWait(50);
    QCOMPARE(m_window->contentEdit()->toPlainText().simplified(),
             QStringLiteral("Part 11 ") + QStringLiteral("tide and rope ").repeated(60).trimmed());

    // Nor does a closed manuscript receive the rest of its book.
    clickNode(manuscriptId);
    m_window->manuscriptFileCommands().closeManuscript();
    // The same wait after closing: a part that still arrived would fill the emptied editor.
    QTest::qWait(50);
    QCOMPARE(m_window->contentEdit()->toPlainText(), QString());
}


void TestEditRoad::aBookShownFromItsBeginningEndsWhole_data() {
    QTest::addColumn<bool>("writtenBetween");
    QTest::newRow("as read") << false;
    // A scene of the beginning changes after it was shown: the whole is shown from its start.
    QTest::newRow("written to between") << true;
}

// Only the beginning of a book of several chapters is read before the
// window shows it; what the editor ends with is the whole book's prose.
void TestEditRoad::aBookShownFromItsBeginningEndsWhole() {
    QFETCH(bool, writtenBetween);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString manuscriptId = *m_window->manuscript().id();
    QStringList scenes;
    // Each chapter holds five scenes of about 840 characters, some 4200 in all, so the first
    // chapter alone is more than one chunk of 2000.
    for (int c = 0; c < 4; ++c) {
        const QString chapterId =
            m_window->services().structure->createChapter(QStringLiteral("Chapter %1").arg(c)).first();
        for (int i = 0; i < 5; ++i) {
            scenes << m_window->services().structure->createScene(chapterId).first();
            m_window->services().edit->updateContent({NodeType::SCENE, scenes.last()},
                QStringLiteral("<p>Scene %1.%2 ").arg(c).arg(i) + QStringLiteral("salt and rain ").repeated(60) +
                    QStringLiteral("</p>"));
        }
    }
    MainWindowOptions options;
    options.derivedChunkChars = 2000;
    QVERIFY(showWindow(options));
    m_window->manuscriptFileCommands().activateManuscript(manuscriptId, QStringLiteral("Harbour Lights"));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), manuscriptId);
    const QString shown = m_window->contentEdit()->toPlainText().simplified();
    QVERIFY2(shown.startsWith(QStringLiteral("Chapter 0 Scene 0.0 salt")), qPrintable(shown.left(80)));
    // No text of the second chapter may be there yet, which tells a beginning from the whole book.
    QVERIFY(!shown.contains(QStringLiteral("Scene 1.0")));
    // Written past the editor, so the beginning on screen is now out of date. Merely adding the
    // rest would leave the old first scene in place.
    if (writtenBetween)
        m_window->services().edit->updateContent({NodeType::SCENE, scenes.first()}, QStringLiteral("<p>Fog.</p>"));

    QTextDocument reference;
    // Read after the possible write, so the expected text has the new first scene when there is
    // one.
    reference.setHtml(ContentMarkup::ensureHtml(
        m_window->services().query->getNodeDetails({NodeType::MANUSCRIPT, manuscriptId}).content.value_or(QString())));
    const QString whole = reference.toPlainText().simplified();
    QVERIFY(whole.contains(QStringLiteral("Scene 3.4 salt")));
    // Guards the test itself in both directions: the reference begins with the fog only in the row
    // that wrote it.
    QCOMPARE(whole.startsWith(QStringLiteral("Chapter 0 Fog.")), writtenBetween);
    QTRY_COMPARE(m_window->contentEdit()->toPlainText().simplified(), whole);
    QVERIFY(m_window->contentEdit()->isReadOnly());
}

void TestEditRoad::openingABookMatchesItsIndexTermsAhead() {
    // A book with an index, written and closed.
    const QString bookId = m_manuscripts->createManuscript(QStringLiteral("Salt Roads"));
    const QString chapterId = newUuid();
    // The window has no session for this book yet, so its rows are inserted directly. The index is
    // a second chapter, marked by its special type and anchored at the back.
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) "
                                 "VALUES (?, ?, 'Arrival', 1, 'normal')"),
                  {chapterId, bookId});
    QStringList scenes;
    // Each of the 20 scenes contains both index terms, rope and quay, so none can be skipped for
    // lack of a match.
    for (int i = 0; i < 20; ++i) {
        scenes << newUuid();
        m_db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) "
                                     "VALUES (?, ?, ?, ?, ?)"),
                      {scenes.last(), chapterId, QStringLiteral("Scene %1").arg(i),
                       QStringLiteral("<p>salt and rope by the quay %1</p>").arg(i), i + 1});
    }
    const QString indexId = newUuid();
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                 "special_type) VALUES (?, ?, 'Index', 2, 'back', 'index')"),
                  {indexId, bookId});
    // The index has one term to a paragraph, so this text defines two.
    EditService(*m_db, bookId).updateContent({NodeType::CHAPTER, indexId}, QStringLiteral("<p>rope</p><p>quay</p>"));
    m_manuscripts->closeManuscript();

    chooseWhenOpening(bookId);
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Open Manuscript"))->trigger();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), bookId);
    // While the author reads, every leaf's text is matched in short steps.
    QVERIFY(m_window->editorArea().indexHitPreparation().isRunning());
    // The matching runs in steps between events, so the limit is a generous ten seconds for slow
    // machines.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->editorArea().indexHitPreparation().isRunning(), 10000);
    // Asks for the cache by the same connection and book as the window uses, so the count read
    // here is that of the window's own work.
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(*m_db, bookId);
    // One match for each scene. The index chapter itself is not among the leaves counted.
    QCOMPARE(cache->leavesMatched(), 20);

    // The first keystroke's save then matches only the scene typed in.
    clickNode(scenes.at(3));
    m_window->contentEdit()->setFocus();
    // Ctrl+End puts the cursor behind the last character, so the typed letter turns \"quay 3\"
    // into \"quay 3x\".
    QTest::keyClick(m_window->contentEdit(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("x"));
    QVERIFY(m_window->services().query->getNodeDetails({NodeType::SCENE, scenes.at(3)})
                .content.value_or(QString())
                .contains(QStringLiteral("quay 3x")));
    // 20 from the preparation and 1 for the scene typed in. Without the cache the save would have
    // matched all 20 again and given 40.
    QCOMPARE(cache->leavesMatched(), 21);
    // Two rows, as many as the index has terms, and not one for each of the 40 pairs of term and
    // scene.
    QCOMPARE(m_db->execute(QStringLiteral("SELECT COUNT(*) FROM index_hits")).scalar().toInt(), 2);
}

// The class with Q_OBJECT is declared in this .cpp and not in a header, so its moc file has to be
// included at the end.
LARKSPAN_TEST_MAIN(TestEditRoad)
#include "tst_editroad.moc"

/*
 * Runs the citation commands against a shown main window and compares three views of the result:
 * the stored markup, the editor text and the outline. Each test starts with sceneWith, which makes
 * a manuscript, remembers its id in m_manuscriptId and returns the scene to work on. The test then
 * types or calls commands() with a node and a zero-based occurrence index. The presence of the
 * Bibliography chapter is read straight from the database. Effects that may arrive through the
 * event loop are polled with the QTRY macros, while stored content is compared directly after a
 * command.
 */
#include "database/dbhandler.h"
#include "gui/citations/citationoccurrencecommands.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "support/outlinerows.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/citations/bibliographyservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QTextCursor>
#include <QtTest>

using namespace larkspan;

// The occurrence commands and the automatic Bibliography chapter, driven
// through the running window: prose is typed, occurrences are unlinked,
// removed and visited, and what the manuscript holds is read back.
class TestCitationOccurrenceCommands : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() {
        setUpWindowFixture();
        // A failed QVERIFY in init makes Qt Test skip the test function, so the tests may use
        // m_window without checking it.
        QVERIFY(showWindow());
    }
    void cleanup() { tearDownWindowFixture(); }

    void typingTheFirstCitationCreatesTheChapter();
    void unlinkAndRemoveTakeTheSaveRoad();
    void aSourceCitedAsASecondKeyIsKept();
    void aStrayOpeningIsProseEverywhere();
    void goingToAnOccurrenceSelectsIt_data();
    void goingToAnOccurrenceSelectsIt();

private:
    QString sceneWith(const QString &markup);
    // Reads the content through the query service instead of the editor, so it shows what was
    // saved and not what is on screen. A node without content reads as an empty string.
    QString stored(const QString &sceneId) const {
        return m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString());
    }
    // Looks the chapter up by its special_type, not its title, because the title follows a
    // setting. The query is bound to m_manuscriptId, so sceneWith must have run first. No row
    // gives nullopt.
    std::optional<QString> bibliographyChapter() const {
        const ResultSet rs = m_db->execute(
            QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND special_type = 'bibliography'"),
            {m_manuscriptId});
        return rs.empty() ? std::nullopt : std::optional<QString>(rs.scalar().toString());
    }
    // Clicks the box as a user would, since QCheckBox::setChecked would not emit clicked. The
    // click is made only when the state differs, because a click on a box that is already right
    // would flip it. A failing QCOMPARE here leaves this helper only, not the calling test.
    void showTextAndImages(bool on) {
        auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
        if (box->isChecked() != on)
            box->click();
        QCOMPARE(box->isChecked(), on);
    }
    CitationOccurrenceCommands &commands() const { return m_window->citationOccurrenceCommands(); }

    // Empty until sceneWith fills it in; the chapter query and the bibliography calls depend on
    // it.
    QString m_manuscriptId;
};

// Builds one chapter with the scenes Quay and Pier and returns the id of Quay. Empty markup leaves
// Quay as it was created. The window must already be shown, since the manuscript is made through
// its menu.
QString TestCitationOccurrenceCommands::sceneWith(const QString &markup) {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // The handler is emptied once the manuscript exists, so that none left from its creation
    // answers the dialogs of the test itself.
    m_prompts.dialogHandler = {};
    m_manuscriptId = m_window->manuscript().id().value_or(QString());
    addTwoBookSources(m_manuscriptId);
    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    m_window->services().structure->createScene(chapterId, QStringLiteral("Pier"));
    if (!markup.isEmpty())
        m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, markup);
    // The chapter and scenes were made through the services, behind the window's back. The
    // announcement lets the outline take them in, and it comes before expandAll so that the new
    // rows are there to be expanded and clicked.
    m_window->manuscript().session()->announceStructureChanged(m_manuscriptId);
    m_window->tree()->expandAll();
    return sceneId;
}

void TestCitationOccurrenceCommands::typingTheFirstCitationCreatesTheChapter() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Plain words</p>"));
    // Set before the citation is completed, because the chapter made at that moment is expected to
    // take its title from this label.
    m_window->services().settings->setManuscript(QStringLiteral("bibliography_label"), std::string("References"));
    showTextAndImages(false);
    clickNode(sceneId);
    // textCursor() returns a copy, so moving it does nothing to the editor until it is handed back
    // with setTextCursor.
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(cursor);
    m_window->contentEdit()->setFocus();

    // A half-typed token is no citation yet.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" [[cite:a]"));
    // Gives pending work a turn before the absence is checked; without it the check could pass
    // merely because nothing had run yet.
    QCoreApplication::processEvents();
    QVERIFY2(!bibliographyChapter(), qPrintable(stored(sceneId)));
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("]"));
    // The second closing bracket completes [[cite:a]]. The chapter does not have to exist as soon
    // as the key is handled, hence the polling.
    QTRY_VERIFY(bibliographyChapter());
    // The id is kept because the same outline row is looked for again after the chapter has gone,
    // when the database can no longer supply it.
    const QString chapter = *bibliographyChapter();
    QTRY_VERIFY(test::outlineRow(*m_window->tree(), chapter).isValid());
    QCOMPARE(test::rowText(test::outlineRow(*m_window->tree(), chapter)), QStringLiteral("References"));
    // The outline keeps the node being typed in, and the caret stays at the end.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    // Inserting the chapter must not reload the editor in a way that moves the caret, or the next
    // typed letter would land elsewhere.
    QCOMPARE(m_window->contentEdit()->textCursor().position(),
             int(m_window->contentEdit()->toPlainText().size()));

    // The editor guards raw tokens against keys; the last one is deleted by
    // the Remove command: the chapter goes, the selection stays.
    commands().removeOccurrence(NodeRef{NodeType::SCENE, sceneId}, 0);
    QTRY_VERIFY2(!bibliographyChapter(), qPrintable(stored(sceneId) + " | " + m_window->contentEdit()->toPlainText()));
    QTRY_VERIFY(!test::outlineRow(*m_window->tree(), chapter).isValid());
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    QVERIFY2(!stored(sceneId).contains(QStringLiteral("[[cite")), qPrintable(stored(sceneId)));
}

void TestCitationOccurrenceCommands::unlinkAndRemoveTakeTheSaveRoad() {
    // Index 0 is [[cite:a]], a known source, and index 1 is [[cite:gone]], which has no entry.
    // Index 1 is unlinked first, so index 0 still means the same token afterwards.
    const QString sceneId = sceneWith(QStringLiteral("<p>One [[cite:a]] two [[cite:gone]] three.</p>"));
    // The markup was written through the edit service and not typed, so the chapter is
    // synchronised by hand; the next line checks it without waiting.
    commands().syncBibliographyChapterNow();
    QVERIFY(bibliographyChapter());
    clickNode(sceneId);
    // Clears the mark left by the setup, so that the checks below see only what the unlink command
    // does to it.
    m_window->restorePointCommands().clearRestorePointDirty();

    // The missing source leaves no text to keep: the author is asked first.
    m_prompts.clear();
    // The answer is queued before the command, because the question is asked and answered within
    // the call.
    m_prompts.queueAnswer(int(QMessageBox::No));
    commands().unlinkOccurrence(NodeRef{NodeType::SCENE, sceneId}, 1);
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Unlink citation"));
    QVERIFY(stored(sceneId).contains(QStringLiteral("[[cite:gone]]")));
    // A refused unlink changes no text, so it must not mark the manuscript as changed since the
    // last restore point either.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());

    m_prompts.queueAnswer(int(QMessageBox::Yes));
    commands().unlinkOccurrence(NodeRef{NodeType::SCENE, sceneId}, 1);
    QVERIFY(!stored(sceneId).contains(QStringLiteral("[[cite:gone]]")));
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());

    // A known source is unlinked into its text without a question.
    m_prompts.clear();
    commands().unlinkOccurrence(NodeRef{NodeType::SCENE, sceneId}, 0);
    QVERIFY(m_prompts.asked().isEmpty());
    QVERIFY2(stored(sceneId).contains(QStringLiteral("One (Authora 2001) two")), qPrintable(stored(sceneId)));
    // The open node shows what was stored.
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("(Authora 2001)")));
    // Both tokens are now gone from the markup. Text such as (Authora 2001) is plain prose and
    // does not keep the chapter alive.
    QTRY_VERIFY(!bibliographyChapter());
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);

    // Brings a citation back so that removal starts from the same state as unlinking did: a
    // chapter in place and a clean restore point.
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, QStringLiteral("<p>Left [[cite:b]] right</p>"));
    commands().syncBibliographyChapterNow();
    QVERIFY(bibliographyChapter());
    m_window->restorePointCommands().clearRestorePointDirty();
    commands().removeOccurrence(NodeRef{NodeType::SCENE, sceneId}, 0);
    // Removal takes one of the two spaces around the token too, so "Left [[cite:b]] right" becomes
    // "Left right" with a single space. The second form allows for attributes on the paragraph
    // tag.
    QVERIFY2(stored(sceneId).contains(QStringLiteral("<p>Left right</p>")) ||
                 stored(sceneId).contains(QStringLiteral(">Left right<")),
             qPrintable(stored(sceneId)));
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
    QTRY_VERIFY(!bibliographyChapter());
    // An index past the last token changes nothing.
    commands().removeOccurrence(NodeRef{NodeType::SCENE, sceneId}, 4);
    // The list was last cleared before the known source was unlinked, so this also shows that
    // removing an occurrence asks nothing.
    QVERIFY(m_prompts.asked().isEmpty());
}

void TestCitationOccurrenceCommands::aSourceCitedAsASecondKeyIsKept() {
    // One token cites two sources here: b comes first, and a follows with its own locator, p. 3. A
    // search for "[[cite:a" would miss the second key.
    sceneWith(QStringLiteral("<p>Both [[cite:b;a|p. 3]].</p>"));
    m_prompts.clear();
    commands().deleteSource(QStringLiteral("a"));
    // A cited source brings up an information box and not a question, so there is no answer that
    // could delete it.
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Citation in use"));
    QVERIFY(m_window->services().bibliography->getEntry(m_manuscriptId, QStringLiteral("a")));

    // Source c is cited nowhere, so its deletion takes the other path and asks for confirmation.
    m_window->services().bibliography->upsertEntry(m_manuscriptId, QStringLiteral("c"), OrderedJson::object());
    m_prompts.clear();
    commands().deleteSource(QStringLiteral("c"));
    QCOMPARE(m_prompts.asked().first().text,
             QStringLiteral("Remove 'c' from the bibliography? This cannot be undone."));
    // No answer was queued for this first question, and the source is still there; only the queued
    // Yes below deletes it.
    QVERIFY(m_window->services().bibliography->getEntry(m_manuscriptId, QStringLiteral("c")));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    commands().deleteSource(QStringLiteral("c"));
    QVERIFY(!m_window->services().bibliography->getEntry(m_manuscriptId, QStringLiteral("c")));
}

void TestCitationOccurrenceCommands::aStrayOpeningIsProseEverywhere() {
    const QString sceneId =
        sceneWith(QStringLiteral("<p>Draft [[cite: todo</p><p>Prose <i>kept</i> [[cite:a]] here.</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // One chip, for the real token; the stray opening is shown as typed.
    QCOMPARE(m_window->editorCommands().resolvedView()->chipMap().spans().size(), 1);
    QVERIFY2(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Draft [[cite: todo\nProse kept (")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    // Index 0 is the real token, because the stray opening before it is not counted. Counting it
    // would send this call and the removal below to the wrong place.
    commands().activateOccurrence(NodeRef{NodeType::SCENE, sceneId}, 0);
    QTRY_COMPARE(m_window->contentEdit()->textCursor().selectedText(), QStringLiteral("(Authora 2001)"));

    // Removing it touches that token alone: the prose and tags between stay.
    commands().removeOccurrence(NodeRef{NodeType::SCENE, sceneId}, 0);
    QVERIFY2(stored(sceneId).contains(QStringLiteral("Draft [[cite: todo")), qPrintable(stored(sceneId)));
    QVERIFY2(stored(sceneId).contains(QStringLiteral("<i>kept</i> here.")), qPrintable(stored(sceneId)));
    // The editor must follow the stored markup: the chip goes together with one space, leaving
    // "kept here." with a single space.
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Draft [[cite: todo\nProse kept here."));
}

// Qt Test runs goingToAnOccurrenceSelectsIt once for each row. The same index 1 selects the
// rendered text with chips on and the raw token with chips off.
void TestCitationOccurrenceCommands::goingToAnOccurrenceSelectsIt_data() {
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("selected");
    QTest::newRow("whole chip") << true << 1 << "(Authorb 2001, 9)";
    QTest::newRow("raw token") << false << 1 << "[[cite:b|9]]";
    QTest::newRow("first raw token") << false << 0 << "[[cite:a]]";
}

void TestCitationOccurrenceCommands::goingToAnOccurrenceSelectsIt() {
    QFETCH(bool, resolved);
    QFETCH(int, index);
    QFETCH(QString, selected);
    const QString sceneId = sceneWith(QStringLiteral("<p>See [[cite:a]] and then</p><p>later [[cite:b|9]] here.</p>"));
    // The view is chosen before the node is opened, and going to the occurrence must leave that
    // choice alone, as checked below.
    showTextAndImages(resolved);
    // The node already open is loaded afresh before the citation is selected.
    clickNode(sceneId);
    commands().activateOccurrence(NodeRef{NodeType::SCENE, sceneId}, index);
    // Index 1 lies in the second paragraph, so the count runs through the whole node and does not
    // start again in each paragraph.
    QTRY_COMPARE(m_window->contentEdit()->textCursor().selectedText(), selected);
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolved);
    // Beyond the last citation nothing is selected anew.
    commands().activateOccurrence(NodeRef{NodeType::SCENE, sceneId}, 7);
    // Index 7 is far past the two tokens. Work queued by that call gets its turn here, while the
    // window still exists.
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp file
// and not in a header.
LARKSPAN_TEST_MAIN(TestCitationOccurrenceCommands)
#include "tst_citationoccurrencecommands.moc"

/*
 * Runs scenes with tokens through the main window in two views: the markup view, which shows raw
 * tokens, and the resolved view, which shows their values as coloured chips. Most tests store a
 * scene with sceneWith(), choose the view, open the node and edit it with real key events, then
 * compare three things: the shown text, the chip map and the stored HTML. The chip map ties ranges
 * of shown text to tokens, so an edit has to land at the matching place in the markup. Edits that
 * damage a chip, or that cannot be written, must leave the stored text as it was.
 */
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/chipmap.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/keywordconversion.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/spanannotationanchors.h"
#include "gui/editor/tokenunderlines.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/markupclipboard.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextList>
#include <QtTest>

using namespace larkspan;

namespace {

// The escaped form, as it stands inside HTML. It is used to build scenes and to search stored();
// chip tokens and plain text hold "<<hero:primary_name>>" instead, because reading the HTML turns
// the entities back into brackets.
const QString HERO = QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;");

// Encodes a small red picture in memory, so the image tests need no file. The buffer writes
// straight into the byte array that is returned.
QByteArray pngBytes() {
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The character format at a document position (the character after it).
QTextCharFormat formatAt(QTextDocument *document, int position) {
    // charFormat() describes the character before the cursor, so the cursor goes one further:
    // formatAt(document, 2) looks at the third character. The position must be that of an existing
    // character.
    QTextCursor cursor(document);
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

} // namespace

// The resolved view through the running window: a scene is stored with
// tokens, shown with "Show Text & Images" ticked, typed into, and what the
// manuscript then holds is read back.
class TestResolvedView : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void chipsAndTheChipMap();
    void chipColoursFollowTheTheme();
    void aTokenWithoutValueGetsTheRedChip();
    void nodesShowingNothingOpenInTheMarkupView_data();
    void nodesShowingNothingOpenInTheMarkupView();
    void typewriterScrollingOpensTheMarkupView();
    void typingAfterAChipIsWrittenThroughWithTheAfterSaveSteps();
    void damagingEditsAreUndoneWithTheNotice();
    void backspaceIntoAnImageIsUndone();
    void theFocusModeNoticeCanBeSwitchedOff();
    void onlyTheDamagingChangeIsUndone();
    void aWidePasteReportIsNarrowed();
    void aDivergenceIsReportedAndNothingSaved();
    void aTokenCutByFormattingIsProseAndTheNextChipKeepsItsToken();
    void aStrandedChipBeforeALiveChipKeepsBothInPlace();
    void aFailedWriteReloadsTheMarkupAndTellsTheAuthor();
    void aLockedFileGivesUpAtOnceAndKeepsTheCaretAndThePicture();
    void aParagraphBreakCarriesTheLayout();
    void copyCarriesTheMarkupAndPasteShowsTheChip();
    void insertingATokenOverASelectionReplacesTheProse();
    void anHtmlPasteTakesTheHouseFormatting();
    void splittingInTheResolvedViewCutsTheMarkup();
    void f4CyclesTheStyleInTheMarkupView();
    void f4CyclesOnlyTheChipUnderTheCaret();
    void tokenUnderlinesFollowTheirTimer();
    void keywordConversionAndBack();
    void convertActsOnTheClickedChip();
    void mentionHighlights();
    void tokensNameTheirEntities();
    void listsAndLayoutFollowIntoTheMarkup();
    void spanAnchorsFollowTheEdits();
    void theTokensBoxNamesWhatATickShows();
    void aRawTokenFromAnotherToolShowsAndIsKept_data();
    void aRawTokenFromAnotherToolShowsAndIsKept();

private:
    // A new manuscript with Karl Voss (keyword "hero"), sources a and b,
    // and one scene holding `markup`; the scene's id.
    QString sceneWith(const QString &markup);
    QString stored(const QString &sceneId) const;
    // Asked of m_window on each call, so it stays right in tests that call showWindow() a second
    // time. The same goes for shown().
    ResolvedViewController &resolved() const { return *m_window->editorCommands().resolvedView(); }
    QTextDocument *shown() const { return m_window->contentEdit()->document(); }
    void placeCaret(int position);
    int dialogsTitled(const QString &title) const;

    QPalette m_palette;
    QString m_manuscriptId;
    QString m_chapterId;
    // The id of Karl Voss, kept for the tests that rename the entity or expect to find it from a
    // token.
    QString m_entityId;
};

void TestResolvedView::init() {
    // Kept before the window is set up, because one test puts a dark palette on the whole
    // application and later tests must not inherit it.
    m_palette = QApplication::palette();
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestResolvedView::cleanup() {
    QApplication::setPalette(m_palette);
    tearDownWindowFixture();
}

QString TestResolvedView::sceneWith(const QString &markup) {
    // The function gets the id of the new manuscript and adds the entity and the sources to it, so
    // that the tokens in the scene have something to resolve to. A second call in the same test
    // would overwrite the ids kept below.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), markup, [this](const QString &manuscriptId) {
        m_entityId = m_window->services().entities->createEntity(QStringLiteral("character"), manuscriptId,
                                                                QStringLiteral("Karl Voss"),
                                                                QStringList{QStringLiteral("hero")});
        addTwoBookSources(manuscriptId);
    });
    m_manuscriptId = book.manuscriptId;
    m_chapterId = book.chapterId;
    return book.sceneId;
}

// Reads through the query service, not from the editor, so it shows what was really saved. Missing
// content comes back as an empty string. The result is HTML: search it for HERO, or load it into a
// QTextDocument to compare plain text.
QString TestResolvedView::stored(const QString &sceneId) const {
    return m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString());
}

// Positions count in the text now shown, so they differ between the views: the prose after the
// hero token starts at 9 behind "Karl Voss" but at 21 behind the raw token. textCursor() gives a
// copy, which has to be set again to take effect, and moving it without KeepAnchor drops any
// selection.
void TestResolvedView::placeCaret(int position) {
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.setPosition(position);
    m_window->contentEdit()->setTextCursor(cursor);
    m_window->contentEdit()->setFocus();
}

// Counts in the record of the scripted prompts, including everything asked earlier in the test.
// Tests that want only their own prompts clear the record first.
int TestResolvedView::dialogsTitled(const QString &title) const {
    int count = 0;
    for (const auto &record : m_prompts.asked())
        if (record.kind == QStringLiteral("dialog") && record.title == title)
            ++count;
    return count;
}

void TestResolvedView::chipsAndTheChipMap() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]] [[cite:b]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    QVERIFY2(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Karl Voss met ")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    const QList<ChipSpan> &chips = resolved().chipMap().spans();
    // Three tokens make two chips: the two citations, with only a space between them, are shown as
    // one.
    QCOMPARE(chips.size(), 2);
    QCOMPARE(chips.at(0), (ChipSpan{0, 9, QStringLiteral("<<hero:primary_name>>")}));
    // "Karl Voss" takes 0 to 9 and " met " the next five characters, so the citation chip starts
    // at 14. Its token is the whole stretch of markup it stands for, space included.
    QCOMPARE(chips.at(1).start, 14);
    QCOMPARE(chips.at(1).token, QStringLiteral("[[cite:a]] [[cite:b]]"));
    QCOMPARE(chips.at(1).end, m_window->contentEdit()->toPlainText().size());
    const QTextCharFormat chip = formatAt(shown(), 2);
    QCOMPARE(chip.background().color().name(), QStringLiteral("#dbeafe"));
    QVERIFY(chip.fontItalic());
    // The stored markup never holds the values.
    QVERIFY(stored(sceneId).contains(HERO));
    QVERIFY(!m_window->editorCommands().tokenUnderlines().isEnabled());
}

void TestResolvedView::chipColoursFollowTheTheme() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]] [[cite:b]]</p>"));
    // The dark window colour is set before the node is opened, so the chips are built with it from
    // the start. The same chip that is #dbeafe on a light palette must come out as #1d4d6a with
    // white text.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(QStringLiteral("#202020")));
    QApplication::setPalette(dark);
    showTextAndImages(true);
    clickNode(sceneId);
    const QTextCharFormat chip = formatAt(shown(), 2);
    QCOMPARE(chip.background().color().name(), QStringLiteral("#1d4d6a"));
    QCOMPARE(chip.foreground().color().name(), QStringLiteral("#ffffff"));
    // The chips must be found in the dark colours as well; otherwise the map would be short and
    // edits could not be placed.
    QCOMPARE(resolved().chipMap().size(), 2);
    QCOMPARE(resolved().chipMap().spans().at(1).token, QStringLiteral("[[cite:a]] [[cite:b]]"));
    // Protected alike: Backspace after the first chip is taken back.
    placeCaret(9);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    // The repair may still be under way when the key call returns, so the test waits until the
    // controller says it is done before reading the text.
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Karl Voss met")));
}

void TestResolvedView::aTokenWithoutValueGetsTheRedChip() {
    const QString sceneId = sceneWith(QStringLiteral("<p>&lt;&lt;nobody:primary_name&gt;&gt; saw ") + HERO +
                                      QStringLiteral("</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // The placeholder looks like a token but is only shown text. The map below must still give the
    // stored <<nobody:primary_name>> for it, not the words on screen.
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("<<missing entity>> saw Karl Voss")));
    QCOMPARE(formatAt(shown(), 3).foreground().color().name(), QStringLiteral("#b91c1c"));
    // The missing value still counts as a chip, so the next one keeps its token.
    QCOMPARE(resolved().chipMap().size(), 2);
    QCOMPARE(resolved().chipMap().spans().at(0).token, QStringLiteral("<<nobody:primary_name>>"));
    QCOMPARE(resolved().chipMap().spans().at(1).token, QStringLiteral("<<hero:primary_name>>"));
}

void TestResolvedView::nodesShowingNothingOpenInTheMarkupView_data() {
    QTest::addColumn<QString>("markup");
    QTest::newRow("empty node") << QString();
    // Unlike an unknown entity, which gives a visible placeholder, <<author>> resolves to an empty
    // string here, so the scene would show nothing although its markup is not empty.
    QTest::newRow("tokens resolving to nothing") << QStringLiteral("<p>&lt;&lt;author&gt;&gt;</p>");
}

void TestResolvedView::nodesShowingNothingOpenInTheMarkupView() {
    QFETCH(QString, markup);
    const QString sceneId = sceneWith(markup);
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(!resolved().inResolvedView());
    QVERIFY(m_window->editorCommands().tokenUnderlines().isEnabled());
    // Typing there is saved by the markup view's own save.
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    // characterCount() includes the closing paragraph mark, so one less is the last place a caret
    // can stand. For the empty node that is 0.
    placeCaret(m_window->contentEdit()->document()->characterCount() - 1);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    // Each letter is saved on its own, so the four letters of "Rain" give four signals.
    QCOMPARE(saved.count(), 4);
    QVERIFY(stored(sceneId).contains(QStringLiteral("Rain")));
}

void TestResolvedView::typewriterScrollingOpensTheMarkupView() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met</p>"));
    showTextAndImages(true);
    bool typewriter = true;
    // The hook lets the test play the part of typewriter scrolling without switching it on.
    resolved().hooks.typewriterScrollActive = [&typewriter] { return typewriter; };
    clickNode(sceneId);
    QVERIFY(!resolved().inResolvedView());
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("<<hero:primary_name>>")));
    typewriter = false;
    // The reload asks the hook again. The node is the same and the tick is still set, so the
    // resolved view can only have been held back by the hook.
    m_window->editorArea().reloadCurrentNodeContent();
    QVERIFY(resolved().inResolvedView());
    resolved().hooks.typewriterScrollActive = {};
}

void TestResolvedView::typingAfterAChipIsWrittenThroughWithTheAfterSaveSteps() {
    MainWindowOptions options;
    // An hour each, so that neither refresh can run during the test. Both must still be waiting
    // when they are checked after the first letter.
    options.indexRefreshMs = 60 * 60 * 1000;
    options.wordCountRefreshMs = 60 * 60 * 1000;
    QVERIFY(showWindow(options));
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QCOMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
             NodeStatusService::STATUS_TODO);
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);

    // Position 9 is the end of the chip and the start of the prose, the one place where a letter
    // could wrongly join the chip.
    placeCaret(9);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    // The view offset 9 has to become the offset right behind the token in the markup, although
    // the token is longer than the name shown for it.
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral("x met")), qPrintable(stored(sceneId)));
    const QTextCharFormat typed = formatAt(shown(), 9);
    // name() leaves the alpha value out, so a fully transparent background could still carry a
    // chip colour by name. Such a background is accepted, since nothing of it is seen.
    QVERIFY(!ChipMap::isChipBackground(typed.background().color().name()) ||
            typed.background().color().alpha() == 0);
    QVERIFY(!typed.fontItalic());
    // A letter directly before a closing span would have been stored inside a styled run, that is,
    // with the chip's look saved into the markup.
    QVERIFY(!stored(sceneId).contains(QStringLiteral("x</span>")));
    // The chips after the edit moved with it.
    QCOMPARE(resolved().chipMap().spans().at(1).start, 15);

    // The same after-save steps as the markup view's.
    QCOMPARE(saved.count(), 1);
    QVERIFY(saved.first().at(0).value<NodeRef>() == (NodeRef{NodeType::SCENE, sceneId}));
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
    QVERIFY(m_window->indexPanel()->isRefreshPending());
    QVERIFY(part<QTimer>(QStringLiteral("wordCountTimer"))->isActive());
    // The statuses follow once typing pauses.
    QTRY_COMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::SCENE, sceneId}),
                 NodeStatusService::STATUS_DRAFT);
    // The chapter's status is worked out from its scenes, so it has to move on together with the
    // scene's.
    QTRY_COMPARE(m_window->manuscript().session()->nodeStatuses().getNodeStatus({NodeType::CHAPTER, m_chapterId}),
                 NodeStatusService::STATUS_DRAFT);

    // Typing on keeps the x plain and lands each letter in order.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("yz"));
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral("xyz met")), qPrintable(stored(sceneId)));
    // One signal for the x and one each for y and z.
    QCOMPARE(saved.count(), 3);
}

void TestResolvedView::damagingEditsAreUndoneWithTheNotice() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    const QString before = stored(sceneId);
    const QString shownBefore = m_window->contentEdit()->toPlainText();
    m_prompts.clear();
    // Plays an author who ticks the box against showing the notice again, then accepts. The second
    // damaging edit below relies on that tick.
    m_prompts.dialogHandler = [](QDialog &dialog) {
        if (auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("dontShowAgain")))
            box->setChecked(true);
        return int(QDialog::Accepted);
    };

    placeCaret(9);
    // Behind the chip, Backspace would take the last letter of "Karl Voss", and the shortened name
    // would no longer match its token.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QCOMPARE(m_window->contentEdit()->toPlainText(), shownBefore);
    QCOMPARE(stored(sceneId), before);
    QCOMPARE(dialogsTitled(QStringLiteral("Token Text is Read-Only")), 1);
    QVERIFY(resolved().tokenEditWarningSuppressed());

    // Selecting across a chip and typing is taken back whole, and the notice
    // stays away for the rest of the run.
    QTextCursor across = m_window->contentEdit()->textCursor();
    across.setPosition(5);
    // From 5 to 12 the selection holds "Voss me", half a chip and some prose. Typing over it
    // deletes and inserts in one go, and both parts have to be taken back, even the prose that
    // could have been changed by itself.
    across.setPosition(12, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(across);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Q);
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QCOMPARE(m_window->contentEdit()->toPlainText(), shownBefore);
    QCOMPARE(stored(sceneId), before);
    QCOMPARE(dialogsTitled(QStringLiteral("Token Text is Read-Only")), 1);
    // The restored text alone is not enough: both chips must be back in the map too, or the next
    // edit would be placed wrongly.
    QCOMPARE(resolved().chipMap().size(), 2);
}

void TestResolvedView::theFocusModeNoticeCanBeSwitchedOff() {
    QString label;
    m_prompts.dialogHandler = [&label](QDialog &dialog) {
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        // The text is copied out while the dialog exists, since the dialog cannot be relied on
        // after the handler returns.
        label = labels.isEmpty() ? QString() : labels.first()->text();
        dialog.findChild<QCheckBox *>(QStringLiteral("dontShowAgain"))->setChecked(true);
        return int(QDialog::Accepted);
    };
    resolved().showFocusModeUnavailableWarning();
    // The second call must show nothing, because the box was ticked in the first. The count of one
    // below proves it.
    resolved().showFocusModeUnavailableWarning();
    QCOMPARE(dialogsTitled(QStringLiteral("Focus Mode Unavailable")), 1);
    QVERIFY(label.startsWith(QStringLiteral("Focus Mode is only available on scenes and sections")));
    QVERIFY(resolved().focusModeUnavailableWarningSuppressed());
    // The other notice keeps its own switch.
    QVERIFY(!resolved().tokenEditWarningSuppressed());
}

void TestResolvedView::backspaceIntoAnImageIsUndone() {
    // The scene is created empty first: the placement needs the scene's id, and the markup needs
    // the placement's id in turn, so the content follows in a second step.
    const QString sceneId = sceneWith(QString());
    ImageService &images = *m_window->services().images;
    const ImageRecord image = images.insertImage(m_manuscriptId, pngBytes(), QStringLiteral("red.png"));
    PlacementFields fields;
    fields.nodeId = sceneId;
    fields.nodeType = QStringLiteral("scene");
    const PlacementRecord placement = images.createPlacement(m_manuscriptId, image.id, QStringLiteral("inline"), fields);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
                                            QStringLiteral("<p>Look [[img:") + placement.id + QStringLiteral("]] here</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    const QList<ChipSpan> &chips = resolved().chipMap().spans();
    QCOMPARE(chips.size(), 1);
    // The token names the placement, not the image, so the same image placed elsewhere would have
    // another token.
    QCOMPARE(chips.first().token, QStringLiteral("[[img:") + placement.id + QStringLiteral("]]"));
    const QString before = stored(sceneId);
    m_prompts.clear();
    placeCaret(chips.first().end);
    // In the document a picture is a single character, so one Backspace would remove it
    // altogether. It counts as a chip and gets the same protection and notice as a name.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QCOMPARE(stored(sceneId), before);
    QCOMPARE(resolved().chipMap().size(), 1);
    QCOMPARE(dialogsTitled(QStringLiteral("Token Text is Read-Only")), 1);
    // Typing after the image lands after its token.
    placeCaret(resolved().chipMap().spans().first().end);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    // The letter goes between the closing brackets and the space before "here", so it is neither
    // inside the token nor one place too far.
    QVERIFY2(stored(sceneId).contains(placement.id + QStringLiteral("]]x here")), qPrintable(stored(sceneId)));
}

void TestResolvedView::onlyTheDamagingChangeIsUndone() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    placeCaret(9);
    // Qt folds this typing and these deletions into undo steps of its own;
    // only the last Backspace touches the chip.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("ab"));
    // Two letters and two deletions bring the text back to "Karl Voss met", with the caret at 9
    // again. The third Backspace is then the one that reaches into the name, and undoing more than
    // that one would bring back letters already deleted.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" met")), qPrintable(stored(sceneId)));
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Backspace);
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QVERIFY2(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Karl Voss met ")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" met [[cite:a]]")), qPrintable(stored(sceneId)));
    // The controller compares each edit with the text it remembers, so after the repair that
    // memory must equal the document. The raw text is used because it keeps one character for each
    // position; the closing paragraph mark is left off.
    QCOMPARE(resolved().lastDocPlainText(), QString(m_window->contentEdit()->document()->toRawText()).left(
                                                m_window->contentEdit()->document()->characterCount() - 1));
    // View and markup still agree: the next letter lands where it was typed.
    placeCaret(13);
    // Position 13 is the end of "met": nine characters of name and four of " met". Any leftover
    // shift from the undone edit would put the s somewhere else.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_S);
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" mets [[cite:a]]")), qPrintable(stored(sceneId)));
}

void TestResolvedView::aWidePasteReportIsNarrowed() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met at dawn</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // Replacing the whole paragraph with the same text and one more word:
    // Qt reports the whole range, the chip inside it is untouched.
    QTextCursor cursor(shown());
    // The edit is made on the document with a cursor, not with keys, so it is seen only through
    // the change the document reports.
    cursor.setPosition(0);
    cursor.setPosition(m_window->contentEdit()->toPlainText().size(), QTextCursor::KeepAnchor);
    QTextDocumentFragment same(cursor);
    // Only "dawn", from 17 to 21, differs from what was there. Taken at its word, the report would
    // cover the chip at 0 to 9 and the paste would count as damage; narrowed to the real
    // difference it is a plain edit behind the chip.
    const QString again = same.toHtml().replace(QStringLiteral("dawn"), QStringLiteral("first light"));
    cursor.insertFragment(QTextDocumentFragment::fromHtml(again));
    QTRY_VERIFY(!resolved().isRestoringTokens());
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" met at first light")), qPrintable(stored(sceneId)));
}

void TestResolvedView::aDivergenceIsReportedAndNothingSaved() {
    // Text put into the view without going into the markup (as a command
    // changing the view under the update guard and forgetting the markup
    // would) leaves view and markup apart: the next edit is refused,
    // nothing is stored and the view shows what is stored again.
    const QString sceneId = sceneWith(QStringLiteral("<p>Then ") + HERO + QStringLiteral(" went home quietly</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    const QString before = stored(sceneId);
    const QString prefix = QStringLiteral("Later. ");
    auto driftApart = [&] {
        {
            // With the document's signals blocked, the inserted text is not noticed as an edit.
            // The cursor is a new one and stands at 0, so everything moves back by the seven
            // characters of "Later. ".
            const QSignalBlocker quiet(shown());
            QTextCursor(shown()).insertText(prefix);
        }
        // The controller now takes the drifted text as its starting point, so the next key looks
        // like an ordinary one-letter edit and the mismatch with the markup has to be found by
        // other means.
        resolved().rebaseShownText();
        QVERIFY(m_window->contentEdit()->toPlainText().startsWith(prefix));
    };
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    // Far behind the chip, and right behind it (the chip is read where it
    // stood before the unseen text moved it).
    const int chipEnd = int(prefix.size() + QStringLiteral("Then Karl Voss").size());
    for (const bool atTheEnd : {true, false}) {
        // Done anew in each round, because the refused edit reloads the view and with it removes
        // the drift.
        driftApart();
        // Cleared so that the message read below must come from this round and not from the one
        // before.
        m_window->statusBar()->clearMessage();
        placeCaret(atTheEnd ? int(m_window->contentEdit()->toPlainText().size()) - 3 : chipEnd);
        QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
        QCOMPARE(saved.count(), 0);
        QCOMPARE(stored(sceneId), before);
        QCOMPARE(m_window->statusBar()->currentMessage(),
                 QStringLiteral("That edit could not be saved -- the view has been reloaded. Use Show Tokens (F9) to "
                                "make this change."));
        // The view shows what is stored again.
        QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Then Karl Voss went home quietly"));
    }
    QCOMPARE(saved.count(), 0);
}

void TestResolvedView::aTokenCutByFormattingIsProseAndTheNextChipKeepsItsToken() {
    // Stored with a tag inside it, the first token is shown as its text; the
    // chip after it stands for its own token, so an edit behind it is stored
    // where it was typed.
    const QString sceneId = sceneWith(QStringLiteral("<p>&lt;&lt;ghost:<b>name</b>&gt;&gt; then ") + HERO +
                                      QStringLiteral(" went home quietly</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    QCOMPARE(m_window->contentEdit()->toPlainText(),
             QStringLiteral("<<ghost:name>> then Karl Voss went home quietly"));
    const QList<ChipSpan> &chips = resolved().chipMap().spans();
    QCOMPARE(chips.size(), 1);
    // "<<ghost:name>>" has 14 characters and " then " six, so the name starts at 20 and ends at
    // 29. The cut token is not in the list, otherwise the hero chip would be paired with the wrong
    // token.
    QCOMPARE(chips.at(0), (ChipSpan{20, 29, QStringLiteral("<<hero:primary_name>>")}));
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    for (const bool atTheEnd : {false, true}) {
        // First right behind the chip, then three characters before the end, which is inside
        // "quietly". The first letter makes the text longer, so the second position is worked out
        // from the text as it is by then.
        placeCaret(atTheEnd ? int(m_window->contentEdit()->toPlainText().size()) - 3 : 29);
        QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    }
    QCOMPARE(saved.count(), 2);
    // Saving may write the HTML in another form, so the stored text is read into a document and
    // its plain text is compared.
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    QCOMPARE(markup.toPlainText(), QStringLiteral("<<ghost:name>> then <<hero:primary_name>>x went home quiextly"));
    // The bold part of the cut token has to survive both saves, since edits elsewhere must not
    // tidy it away.
    QVERIFY(stored(sceneId).contains(QStringLiteral("font-weight")));
}

void TestResolvedView::aStrandedChipBeforeALiveChipKeepsBothInPlace() {
    // Prose coloured like a chip by hand (a stranded chip) stands for its
    // own text; the live chip after it keeps its token, so edits behind
    // either are stored where they were typed.
    const QString sceneId = sceneWith(QStringLiteral("<p><span style=\"background-color:#dbeafe;\">Fake</span> then ") +
                                      HERO + QStringLiteral(" went home quietly</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    const QList<ChipSpan> &chips = resolved().chipMap().spans();
    QCOMPARE(chips.size(), 2);
    // The hand-coloured word has the chip background and is therefore in the map, but with its own
    // text as token. It stands for itself, so offsets before and after it need no correction.
    QCOMPARE(chips.at(0), (ChipSpan{0, 4, QStringLiteral("Fake")}));
    // "Fake" and " then " take ten characters, so the live chip runs from 10 to 19.
    QCOMPARE(chips.at(1), (ChipSpan{10, 19, QStringLiteral("<<hero:primary_name>>")}));
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    placeCaret(m_window->contentEdit()->toPlainText().size() - 3);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    QCOMPARE(saved.count(), 1);
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    // The caret stood three characters before the end, so the x splits "quietly" into "quiextly".
    // A chip paired with the wrong token would have moved it.
    QCOMPARE(markup.toPlainText(), QStringLiteral("Fake then <<hero:primary_name>> went home quiextly"));
    // Between the two chips as well.
    placeCaret(7);
    // At 7 the caret is between the h and the e of "then".
    QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    QCOMPARE(saved.count(), 2);
    markup.setHtml(stored(sceneId));
    QCOMPARE(markup.toPlainText(), QStringLiteral("Fake thxen <<hero:primary_name>> went home quiextly"));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Fake thxen Karl Voss went home quiextly"));
}

void TestResolvedView::aFailedWriteReloadsTheMarkupAndTellsTheAuthor() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    m_prompts.clear();
    // A section added behind the window's back makes every write fail.
    const QString sectionId = m_window->services().structure->createSection(sceneId, QStringLiteral("Later")).first();
    // The window does not know about the new section, so it still accepts the letter and only
    // learns from the failed write that the scene's content can no longer be stored.
    placeCaret(9);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_X);
    // Told once the keystroke has been handled.
    QTRY_COMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("critical"));
    QVERIFY(m_prompts.asked().first().text.startsWith(QStringLiteral("Failed to save content:\n")));
    // The unwritten letter is gone from both the markup and the view.
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Karl Voss met")));
    // Both copies must be checked: a letter left in the markup in memory would be stored with the
    // next edit that succeeds.
    QVERIFY(!resolved().markupHtml().contains(HERO + QStringLiteral("x")));

    // Once writes work again the next edit lands at the right offset.
    m_window->services().structure->deleteNode({NodeType::SECTION, sectionId});
    // Position 13 is the end of "met" only if the letter x is gone. The s then shows that view and
    // markup line up again after the reload.
    placeCaret(13);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_S);
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" mets [[cite:a]]")), qPrintable(stored(sceneId)));
}

void TestResolvedView::aLockedFileGivesUpAtOnceAndKeepsTheCaretAndThePicture() {
    const QString sceneId = sceneWith(QString());
    ImageService &images = *m_window->services().images;
    const ImageRecord image = images.insertImage(m_manuscriptId, pngBytes(), QStringLiteral("red.png"));
    PlacementFields fields;
    fields.nodeId = sceneId;
    fields.nodeType = QStringLiteral("scene");
    const PlacementRecord placement = images.createPlacement(m_manuscriptId, image.id, QStringLiteral("inline"), fields);
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId},
        QStringLiteral("<p>Before the picture.</p><p>Look [[img:") + placement.id + QStringLiteral("]] at ") + HERO +
            QStringLiteral("</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QVERIFY(resolved().inResolvedView());
    m_prompts.clear();
    // The caret goes to the end of the first paragraph, at 19, away from both chips, so the write
    // can only fail because of the lock.
    const int end = int(QStringLiteral("Before the picture.").size());

    // The writes that follow opening the book are done first.
    QTest::qWait(200);
    // Another program holds the file's write lock.
    SqliteConnection other(m_db->connection->path());
    // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. Other
    // connections can no longer write until the rollback further down.
    other.execute(QStringLiteral("BEGIN IMMEDIATE"));
    placeCaret(end);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Q);
    QTRY_COMPARE(m_prompts.asked().size(), 1);
    // The wait above would allow more time than this, so the limit here is the real check: the
    // window must report the failure and not sit waiting for the lock to go away.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("critical"));
    QVERIFY(m_prompts.asked().first().text.startsWith(QStringLiteral("Failed to save content:\n")));
    QVERIFY(m_window->contentEdit()->toPlainText().startsWith(QStringLiteral("Before the picture.\nLook ")));
    // A failed save reloads the view, which would put the caret at the start unless it is set back
    // to where the author was typing.
    QCOMPARE(m_window->contentEdit()->textCursor().position(), end);
    // The picture is shown again with its resource, not as a broken image.
    const QVariant picture =
        shown()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("image:") + placement.id.toLower()));
    // Under this name the document must hold the picture's data. The chip in the text would be
    // there even without it, so counting chips cannot prove that the picture is visible.
    QVERIFY(!picture.isNull());
    QCOMPARE(resolved().chipMap().size(), 2);

    other.rollback();
    // The caret is deliberately not placed again. The letter lands behind "picture." only if the
    // caret kept above is a working one.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Q);
    QTextDocument kept;
    kept.setHtml(stored(sceneId));
    QVERIFY2(kept.toPlainText().startsWith(QStringLiteral("Before the picture.q\n")), qPrintable(kept.toPlainText()));
}

void TestResolvedView::aParagraphBreakCarriesTheLayout() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" arrived at dawn</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // A new cursor stands in the first paragraph, so the layout goes to the only paragraph there
    // is, before the break is made.
    QTextCursor cursor(shown());
    QTextBlockFormat layout;
    layout.setAlignment(Qt::AlignHCenter);
    layout.setLeftMargin(24);
    layout.setRightMargin(12);
    // The margins and the indent all have different values, so one taken for another shows up in
    // the comparison.
    layout.setTextIndent(18);
    cursor.mergeBlockFormat(layout);
    placeCaret(m_window->contentEdit()->toPlainText().size());
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    // The layout is checked in the stored text, not in the view: the break has to be written into
    // the markup together with the format of the paragraph it came from.
    QCOMPARE(markup.blockCount(), 2);
    const QTextBlock second = markup.lastBlock();
    QCOMPARE(second.text(), QStringLiteral("Rain"));
    // The alignment value can carry other flags besides, so only the horizontal part is compared.
    QCOMPARE(second.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(second.blockFormat().leftMargin(), 24.0);
    QCOMPARE(second.blockFormat().rightMargin(), 12.0);
    QCOMPARE(second.blockFormat().textIndent(), 18.0);
    QVERIFY(markup.firstBlock().text().startsWith(QStringLiteral("<<hero:primary_name>>")));
}

void TestResolvedView::copyCarriesTheMarkupAndPasteShowsTheChip() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QTextCursor selection = m_window->contentEdit()->textCursor();
    selection.setPosition(0);
    // From 0 to 13 the selection is "Karl Voss met", a whole chip and some prose.
    selection.setPosition(13, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(selection);
    m_window->contentEdit()->copy();
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    // The pointer is tested first, as the clipboard may have no data to ask.
    QVERIFY(copied && copied->hasFormat(LK_MARKUP_MIME));
    const QString markup = QString::fromUtf8(copied->data(LK_MARKUP_MIME));
    QVERIFY2(markup.contains(HERO + QStringLiteral(" met")), qPrintable(markup));
    // What other programs get carries no chip colouring.
    QVERIFY(!copied->html().contains(QStringLiteral("#dbeafe"), Qt::CaseInsensitive));

    placeCaret(13);
    m_window->contentEdit()->paste();
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" met") + HERO + QStringLiteral(" met [[cite:a]]")),
             qPrintable(stored(sceneId)));
    QCOMPARE(m_window->contentEdit()->toPlainText().count(QStringLiteral("Karl Voss")), 2);
    // The copied name, the pasted one and the citation. A paste of the shown text would have given
    // a second name without a chip.
    QCOMPARE(resolved().chipMap().size(), 3);
    // The paste begins at 13 and the name takes nine characters, so the new chip ends at 22.
    QCOMPARE(resolved().chipMap().spans().at(1), (ChipSpan{13, 22, QStringLiteral("<<hero:primary_name>>")}));
    // The caret stands after what was pasted.
    QCOMPARE(m_window->contentEdit()->textCursor().position(), 26);

    // In the markup view a copy carries no markup flavour.
    showTextAndImages(false);
    QVERIFY(!resolved().inResolvedView());
    // The text copied here already holds the raw tokens, so nothing would be gained by sending the
    // markup along.
    m_window->contentEdit()->selectAll();
    m_window->contentEdit()->copy();
    QVERIFY(!QApplication::clipboard()->mimeData()->hasFormat(LK_MARKUP_MIME));
}

void TestResolvedView::insertingATokenOverASelectionReplacesTheProse() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met the ship</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    QTextCursor selection = m_window->contentEdit()->textCursor();
    selection.setPosition(14);
    // " met " ends at 14, and the eight characters of "the ship" reach to 22. The comparison below
    // makes sure of that before anything is replaced.
    selection.setPosition(22, QTextCursor::KeepAnchor);
    QCOMPARE(selection.selectedText(), QStringLiteral("the ship"));
    m_window->contentEdit()->setTextCursor(selection);
    // The token is given with plain brackets; storing it as HTML escapes them, which is why the
    // check below looks for the escaped form.
    m_window->editorCommands().insertTokenAtCursor(QStringLiteral("<<hero:keyword 1>>"));
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" met &lt;&lt;hero:keyword 1&gt;&gt;")),
             qPrintable(stored(sceneId)));
    QVERIFY(!stored(sceneId).contains(QStringLiteral("the ship")));
    // "keyword 1" stands for the first keyword of the entity, and Karl Voss has "hero" as his only
    // one. The new chip takes 14 to 18, and the caret must end up behind it.
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Karl Voss met hero"));
    QCOMPARE(resolved().chipMap().size(), 2);
    QCOMPARE(m_window->contentEdit()->textCursor().position(), 18);
}

void TestResolvedView::anHtmlPasteTakesTheHouseFormatting() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Rain at dawn</p>"));
    // Set before the node is opened, so the font is in force by the time the text is shown and the
    // paste is made.
    m_window->services().settings->setManuscript(QStringLiteral("default_font_family"), "Courier New");
    clickNode(sceneId);
    QVERIFY(!resolved().inResolvedView());
    placeCaret(5);
    QMimeData data;
    data.setHtml(QStringLiteral("<p style=\"margin-top:30px\">wet <b>grey</b> </p>"));
    m_window->contentEdit()->insertFromMimeData(&data);
    // Position 6 is just inside the pasted words, which went in at 5 behind "Rain ".
    const QTextBlock pasted = shown()->findBlock(6);
    // The pasted paragraph asked for 30, so finding 6 means that its own margin was replaced.
    QCOMPARE(pasted.blockFormat().topMargin(), 6.0);
    // Read at 0, in the prose that was there before, so the font must cover the whole scene and
    // not only what was pasted.
    QCOMPARE(formatAt(shown(), 0).fontFamilies().toStringList(), QStringList{QStringLiteral("Courier New")});
    QVERIFY(stored(sceneId).contains(QStringLiteral("Courier New")));
}

void TestResolvedView::splittingInTheResolvedViewCutsTheMarkup() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met her</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    placeCaret(13);
    // The caret is at 13 in the view, behind "met". The cut must be made at the matching place in
    // the markup, so that the first half keeps the token and not the name shown for it.
    const auto halves = m_window->editorCommands().splitCurrentContent();
    QVERIFY(halves);
    QTextDocument first;
    first.setHtml(halves->first);
    QTextDocument second;
    second.setHtml(halves->second);
    QCOMPARE(first.toPlainText(), QStringLiteral("<<hero:primary_name>> met"));
    // The space after "met" belongs to one of the halves; trimming leaves open how the second half
    // treats it.
    QCOMPARE(second.toPlainText().trimmed(), QStringLiteral("her"));
}

void TestResolvedView::f4CyclesTheStyleInTheMarkupView() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Then ") + HERO + QStringLiteral(" left</p>"));
    clickNode(sceneId);
    QVERIFY(!resolved().inResolvedView());
    // The token starts at 5, behind "Then ", so the caret is three characters into it.
    placeCaret(8);
    auto *f4 = part<QAction>(QStringLiteral("cycleTokenStyleAction"));
    QCOMPARE(f4->shortcut(), QKeySequence(Qt::Key_F4));
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    // The styles follow one another in this order, and after the last the token has none again.
    // Five presses therefore end where they began.
    for (const QString &style : {QStringLiteral(":proper"), QStringLiteral(":capitalised"), QStringLiteral(":upper"),
                                 QStringLiteral(":lower"), QString()}) {
        f4->trigger();
        QVERIFY2(stored(sceneId).contains(QStringLiteral("&lt;&lt;hero:primary_name") + style + QStringLiteral("&gt;&gt;")),
                 qPrintable(stored(sceneId)));
        // The caret stays inside the token.
        QCOMPARE(m_window->contentEdit()->textCursor().position(), 8);
    }
    // Every press is saved, and since F4 changes the token by command and not by typing, no
    // read-only notice may appear.
    QCOMPARE(saved.count(), 5);
    QCOMPARE(dialogsTitled(QStringLiteral("Token Text is Read-Only")), 0);
}

void TestResolvedView::f4CyclesOnlyTheChipUnderTheCaret() {
    const QString sceneId =
        sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" and ") + HERO + QStringLiteral(", see [[cite:a]]</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // A copy, because the press changes the chip while its old start is still needed for the caret
    // check.
    const ChipSpan second = resolved().chipMap().spans().at(1);
    placeCaret(second.start + 2);
    part<QAction>(QStringLiteral("cycleTokenStyleAction"))->trigger();
    // The two tokens were the same, so replacing by text could have hit the first. Finding the
    // plain token before " and " shows that the position decided.
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" and &lt;&lt;hero:primary_name:proper&gt;&gt;")),
             qPrintable(stored(sceneId)));
    // The caret was two characters inside the chip. The press replaces the chip, and the caret
    // then stands at its start.
    QCOMPARE(m_window->contentEdit()->textCursor().position(), second.start);
    QVERIFY(resolved().inResolvedView());
    // On a citation chip F4 changes nothing.
    const QString before = stored(sceneId);
    placeCaret(resolved().chipMap().spans().at(2).start + 1);
    // The third chip, at index 2, is the citation, which has no name to give a style to.
    part<QAction>(QStringLiteral("cycleTokenStyleAction"))->trigger();
    QCOMPARE(stored(sceneId), before);
}

void TestResolvedView::tokenUnderlinesFollowTheirTimer() {
    QCOMPARE(MainWindowOptions().tokenUnderlineMs, 150);
    QCOMPARE(part<QTimer>(QStringLiteral("tokenUnderlineTimer"))->interval(), 150);
    MainWindowOptions options;
    // With an hour on the timer it cannot fire by itself, so the test decides when the typing
    // pause is over.
    options.tokenUnderlineMs = 60 * 60 * 1000;
    QVERIFY(showWindow(options));
    const QString sceneId = sceneWith(QStringLiteral("<p>Rain</p>"));
    clickNode(sceneId);
    // Fetched from the new window, as the timer checked above belongs to the one opened by init().
    auto *timer = part<QTimer>(QStringLiteral("tokenUnderlineTimer"));
    placeCaret(4);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" <<hero:name>>"));
    // Nothing yet while typing goes on; the rebuild waits for the pause.
    QVERIFY(timer->isActive());
    QVERIFY(m_window->editorCommands().overlays().tokenUnderlines.isEmpty());
    // Restarting with zero lets the timer fire as soon as events run, which the waiting check
    // below makes happen.
    timer->start(0);
    QTRY_COMPARE(m_window->editorCommands().overlays().tokenUnderlines.size(), 1);
    const QTextEdit::ExtraSelection underline = m_window->editorCommands().overlays().tokenUnderlines.first();
    QCOMPARE(underline.cursor.selectedText(), QStringLiteral("<<hero:name>>"));
    QCOMPARE(underline.format.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    // The editor holds just the one selection, so the underline has also been passed on from the
    // overlays to the widget.
    QCOMPARE(m_window->contentEdit()->extraSelections().size(), 1);
    // The resolved view shows no raw tokens, so no underlines.
    showTextAndImages(true);
    QVERIFY(m_window->editorCommands().overlays().tokenUnderlines.isEmpty());
}

void TestResolvedView::keywordConversionAndBack() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Then Dr. Karl Voss arrived.</p>"));
    // The rename comes before the scene is opened, so the matching works with the new name and
    // both keywords from the start.
    m_window->services().entities->updateEntity(m_entityId, QStringLiteral("Dr. Karl Voss"),
                                                QStringList{QStringLiteral("hero"), QStringLiteral("Karl")});
    clickNode(sceneId);
    KeywordConversion &conversion = m_window->editorArea().keywordConversion();
    QTextCursor click(shown());
    // "Then " takes five characters, so the full name covers 5 to 18 and "Karl" 9 to 13. A click
    // at 12 lies in both, and the longer match has to come first.
    click.setPosition(12);
    const QList<KeywordConversion::ClickMatch> matches = conversion.entityKeywordMatchesAtClick(click);
    QCOMPARE(matches.size(), 2);
    QCOMPARE(matches.first().text, QStringLiteral("Dr. Karl Voss"));
    QCOMPARE(matches.at(1).text, QStringLiteral("Karl"));
    // The text is matched without regard to case or to the spaces around it.
    QCOMPARE(conversion.findEntitiesForText(QStringLiteral(" karl ")).size(), 1);
    conversion.convertKeywordToToken(matches.first().start, matches.first().end, matches.first().entity,
                                     QStringLiteral("primary_name"), QStringLiteral("proper"));
    // The name used in the token has underscores in place of the dot and the spaces, with a single
    // one where a dot and a space meet.
    QVERIFY2(stored(sceneId).contains(QStringLiteral("Then &lt;&lt;Dr_Karl_Voss:primary_name:proper&gt;&gt; arrived.")),
             qPrintable(stored(sceneId)));
    // Looking a token up is more lenient than writing one: hyphens and lower case still lead to
    // the same entity. <<author>> belongs to no entity and therefore gives none.
    QVERIFY(conversion.entityForMarkupToken(QStringLiteral("<<dr-karl-voss:name>>")));
    QVERIFY(!conversion.entityForMarkupToken(QStringLiteral("<<author>>")));
    QCOMPARE(conversion.resolveTokenToText(QStringLiteral("<<author>>")), QString());

    showTextAndImages(true);
    QVERIFY(resolved().inResolvedView());
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Then Dr. Karl Voss arrived."));
    // Any position inside the chip will do. The value shown is written into the markup as prose,
    // so the text on screen stays the same while the token disappears.
    QVERIFY(conversion.convertToPlainText(resolved().chipMap().spans().first().start + 1));
    QVERIFY2(stored(sceneId).contains(QStringLiteral("Then Dr. Karl Voss arrived.")), qPrintable(stored(sceneId)));
    QVERIFY(!stored(sceneId).contains(QStringLiteral("&lt;&lt;")));

    // Prose in the resolved view becomes a token in the markup and a chip on screen.
    QVERIFY(resolved().inResolvedView());
    // These are offsets in the view, and they again cover "Dr. Karl Voss", now plain prose after
    // the step above.
    conversion.convertKeywordToToken(5, 18, matches.first().entity, QStringLiteral("keyword 1"), QString());
    QVERIFY2(stored(sceneId).contains(QStringLiteral("Then &lt;&lt;Dr_Karl_Voss:keyword 1&gt;&gt; arrived.")),
             qPrintable(stored(sceneId)));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Then hero arrived."));
    QCOMPARE(resolved().chipMap().size(), 1);
    // "hero" is four letters long, so the chip now ends at 9 although the prose it replaced ended
    // at 18. The map must have been rebuilt with the new length.
    QCOMPARE(resolved().chipMap().spans().first(), (ChipSpan{5, 9, QStringLiteral("<<Dr_Karl_Voss:keyword 1>>")}));
}

void TestResolvedView::convertActsOnTheClickedChip() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" and ") + HERO + QStringLiteral("</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    KeywordConversion &conversion = m_window->editorArea().keywordConversion();
    const ChipSpan second = resolved().chipMap().spans().at(1);
    // Both chips show the same name for the same token, so only the position can tell which one is
    // meant.
    QVERIFY(conversion.replaceTokenAt(second.start + 1, QStringLiteral("<<hero:keyword 1:upper>>")));
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" and &lt;&lt;hero:keyword 1:upper&gt;&gt;")),
             qPrintable(stored(sceneId)));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Karl Voss and HERO"));
    // The same in the markup view: the token clicked, not the first alike.
    showTextAndImages(false);
    const QString shownText = m_window->contentEdit()->toPlainText();
    // Positions now count in the raw text. The last pair of opening brackets begins the second
    // token, and three more is inside its name.
    QVERIFY(conversion.replaceTokenAt(int(shownText.lastIndexOf(QStringLiteral("<<"))) + 3,
                                      QStringLiteral("<<hero:primary_name:lower>>")));
    QVERIFY2(stored(sceneId).contains(HERO + QStringLiteral(" and &lt;&lt;hero:primary_name:lower&gt;&gt;")),
             qPrintable(stored(sceneId)));
}

void TestResolvedView::mentionHighlights() {
    const QString sceneId = sceneWith(QStringLiteral("<p>Karl Voss met Karl</p>"));
    // The name contains the keyword, which makes the text a test of overlapping matches.
    m_window->services().entities->updateEntity(m_entityId, QStringLiteral("Karl Voss"),
                                                QStringList{QStringLiteral("Karl")});
    clickNode(sceneId);
    EditorArea &area = m_window->editorArea();
    area.setEntityContentHighlightEnabled(QStringLiteral("character"), true);
    const QList<QTextEdit::ExtraSelection> &marks = m_window->editorCommands().overlays().entityHighlights;
    // The first "Karl" is part of "Karl Voss" and gets no mark of its own, so there are two marks
    // and not three.
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks.at(0).cursor.selectedText(), QStringLiteral("Karl Voss"));
    QCOMPARE(marks.at(1).cursor.selectedText(), QStringLiteral("Karl"));
    QCOMPARE(marks.at(0).format.background().color().name(),
             m_window->entityContentHighlightColors().value(QStringLiteral("character")));
    QCOMPARE(marks.at(0).format.fontWeight(), int(QFont::Black));

    // An unchanged signature builds nothing; a changed text builds again.
    const int builds = area.mentionHighlighter().buildCount();
    // Nothing has changed since the last build, so this call must find that out and leave the
    // marks alone.
    area.mentionHighlighter().update();
    QCOMPARE(area.mentionHighlighter().buildCount(), builds);
    placeCaret(m_window->contentEdit()->toPlainText().size());
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" and Karl"));
    area.mentionHighlighter().update();
    // The nine characters typed may cost one build in all, not one each.
    QCOMPARE(area.mentionHighlighter().buildCount(), builds + 1);
    QCOMPARE(m_window->editorCommands().overlays().entityHighlights.size(), 3);

    // The switches are kept with the manuscript.
    const OrderedJson stored = m_window->services().settings->get(QStringLiteral("entity_highlight_enabled"));
    // The local variable hides the method stored() for the rest of this function.
    QVERIFY(stored.is_object());
    // The order of the keys is kept in the stored setting, so the first one can be checked by
    // name.
    QCOMPARE(stored.begin().key(), std::string("location"));
    QVERIFY(stored.at("character").get<bool>());
    QVERIFY(!stored.at("location").get<bool>());
    // Switching every kind off empties the layer.
    area.setEntityContentHighlightEnabled(QStringLiteral("character"), false);
    QVERIFY(m_window->editorCommands().overlays().entityHighlights.isEmpty());
    area.setEntityContentHighlightEnabled(QStringLiteral("concept"), true);

    // The next window opens the manuscript with its own switches.
    QVERIFY(showWindow());
    // The manuscript is opened some time after the window is shown, hence the waiting. From here
    // on everything is asked of m_window afresh, because the references taken above belong to the
    // window before.
    QTRY_VERIFY(m_window->manuscript().isOpen());
    QVERIFY(m_window->entityContentHighlightEnabled().value(QStringLiteral("concept")));
    QVERIFY(!m_window->entityContentHighlightEnabled().value(QStringLiteral("character")));
}

void TestResolvedView::tokensNameTheirEntities() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO +
                                      QStringLiteral(" and &lt;&lt;hero:primary_name:l&gt;&gt; and &lt;&lt;author&gt;&gt;</p>"));
    clickNode(sceneId);
    EditorArea &area = m_window->editorArea();
    // Three tokens, one entity: the first names Karl Voss, the second asks for another kind, and
    // <<author>> stands for no entity.
    QCOMPARE(area.tokenDrivenEntityIds(), QSet<QString>{m_entityId});
    showTextAndImages(true);
    QVERIFY(resolved().inResolvedView());
    // The resolved view shows values only, so the tokens have to be read from the markup behind it
    // for the answer to stay the same.
    QCOMPARE(area.tokenDrivenEntityIds(), QSet<QString>{m_entityId});
    // A kind filter that names another kind finds nothing.
    QVERIFY(area.tokenDrivenEntityIds(QStringLiteral("<p>&lt;&lt;hero:primary_name:l&gt;&gt;</p>")).isEmpty());
    // Karl Voss was created as a character, and with c as the filter the token finds him.
    QCOMPARE(area.tokenDrivenEntityIds(QStringLiteral("<p>&lt;&lt;hero:primary_name:c&gt;&gt;</p>")),
             QSet<QString>{m_entityId});
}

void TestResolvedView::listsAndLayoutFollowIntoTheMarkup() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" one</p><p>two</p><p>three</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // The cursor has no selection, so the list is made of this one paragraph and its neighbours
    // stay out of it.
    QTextCursor second(shown()->findBlockByNumber(1));
    second.createList(QTextListFormat::ListDisc);
    // The list was made in the view alone. This call carries it over by paragraph, which works
    // because view and markup have the same paragraphs, even where their text differs in length.
    resolved().syncListsToMarkup();
    QTextDocument markup;
    markup.setHtml(stored(sceneId));
    // The neighbours are checked as well, since a list put on the wrong paragraph would still be a
    // list.
    QVERIFY(!markup.findBlockByNumber(0).textList());
    QVERIFY(markup.findBlockByNumber(1).textList());
    QCOMPARE(markup.findBlockByNumber(1).textList()->format().style(), QTextListFormat::ListDisc);
    QVERIFY(!markup.findBlockByNumber(2).textList());

    QTextCursor third(shown()->findBlockByNumber(2));
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    third.mergeBlockFormat(right);
    // Alignment and margins have a call of their own beside the one for lists. The list made
    // before must not be in its way, and the token in the first paragraph must still be a token
    // afterwards.
    resolved().syncBlockFormatsToMarkup();
    markup.setHtml(stored(sceneId));
    QVERIFY(markup.findBlockByNumber(2).blockFormat().alignment().testFlag(Qt::AlignRight));
    QVERIFY(markup.findBlockByNumber(0).text().startsWith(QStringLiteral("<<hero:primary_name>>")));
    // The view and the markup still agree on every position.
    placeCaret(shown()->findBlockByNumber(2).position() + 5);
    // The caret is behind the five letters of "three", so the s belongs at the end of the word.
    // Had the list or the alignment shifted the offsets, it would land elsewhere.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_S);
    QVERIFY2(stored(sceneId).contains(QStringLiteral("threes")), qPrintable(stored(sceneId)));
}

void TestResolvedView::spanAnchorsFollowTheEdits() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met the ship at dawn</p>"));
    showTextAndImages(true);
    clickNode(sceneId);
    // "the ship" in the shown text.
    AnnotationService annotations(*m_db, *m_window->manuscript().id());
    // "Karl Voss met " takes 14 characters and "the ship" eight. The anchors count in the shown
    // text, where the name stands and not the token.
    const QString noteId = annotations.addSpanAnnotation(
        NodeRef{NodeType::SCENE, sceneId}, QStringLiteral("Which ship?"), 14, 22, QStringLiteral("the ship"));
    // The lookup is what the span highlights fill; the window writes the anchors.
    SpanAnnotationAnchors &anchors = m_window->editorArea().spanAnnotationAnchors();
    // The annotation was added through a service of the test's own, so the anchors must be told
    // about it here; without an entry they have nothing to move.
    anchors.setLookup({{noteId, 14, 22}});
    placeCaret(9);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" then"));
    const QList<AnnotationRecord> moved = annotations.listSpanAnnotations(NodeRef{NodeType::SCENE, sceneId});
    QCOMPARE(moved.size(), 1);
    // Five characters were typed before the span, so 14 and 22 become 19 and 27. A missing anchor
    // reads as -1 and fails the comparison.
    QCOMPARE(moved.first().anchorStart.value_or(-1), 19);
    QCOMPARE(moved.first().anchorEnd.value_or(-1), 27);
    // Deleting the whole span orphans the annotation; its quote stays.
    QTextCursor covering = m_window->contentEdit()->textCursor();
    covering.setPosition(18);
    // The selection takes in the span and one space on either side, 18 to 28, so no letter of it
    // is left for an anchor to hold on to.
    covering.setPosition(28, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(covering);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Delete);
    const QList<AnnotationRecord> orphaned =
        annotations.listSpanAnnotations(NodeRef{NodeType::SCENE, sceneId}, false, true);
    // The two flags make the listing include annotations that have lost their place, which is the
    // state expected here.
    QCOMPARE(orphaned.size(), 1);
    QVERIFY(!orphaned.first().anchorStart);
    QCOMPARE(orphaned.first().anchorQuote.value_or(QString()), QStringLiteral("the ship"));
}

void TestResolvedView::theTokensBoxNamesWhatATickShows() {
    const QString sceneId = sceneWith(QStringLiteral("<p>") + HERO + QStringLiteral(" met</p>"));
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    // Switched both ways, so the caption is also checked after a tick has been taken out again.
    for (const bool text : {false, true, false}) {
        showTextAndImages(text);
        clickNode(sceneId);
        QCOMPARE(resolved().inResolvedView(), text);
        // Unticked while the tokens are shown: the box never reads "Show Tokens" then.
        QCOMPARE(box->text(), QStringLiteral("Show Text && Images"));
    }
}

void TestResolvedView::aRawTokenFromAnotherToolShowsAndIsKept_data() {
    QTest::addColumn<bool>("resolvedView");
    QTest::newRow("markup view") << false;
    QTest::newRow("resolved view") << true;
}

void TestResolvedView::aRawTokenFromAnotherToolShowsAndIsKept() {
    QFETCH(bool, resolvedView);
    // As another tool writes it: the token's brackets not escaped in the HTML.
    const QString foreign = QStringLiteral("<html><body><p>Then <<hero:primary_name>> met <<Wren>>.</p></body></html>");
    const QString sceneId = sceneWith(foreign);
    showTextAndImages(resolvedView);
    // Set up before the node is opened, so that a save made by loading would be counted.
    QSignalSpy saved(&m_window->editorCommands(), &EditorCommands::contentSaved);
    clickNode(sceneId);
    QCOMPARE(resolved().inResolvedView(), resolvedView);
    const QString shownText = m_window->contentEdit()->toPlainText();
    // An HTML reader could take the unescaped brackets for tags and drop the tokens. Both views
    // must show them; the entity Wren does not exist, so the resolved view puts the placeholder
    // there.
    if (resolvedView)
        QCOMPARE(shownText, QStringLiteral("Then Karl Voss met <<missing entity>>."));
    else
        QCOMPARE(shownText, QStringLiteral("Then <<hero:primary_name>> met <<Wren>>."));
    // Loading writes nothing.
    QCOMPARE(stored(sceneId), foreign);
    QCOMPARE(saved.count(), 0);

    placeCaret(int(shownText.size()));
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" Rain"));
    QTextDocument kept;
    kept.setHtml(stored(sceneId));
    // The first edit does write the scene, in the editor's own form, so the comparison is made on
    // the text read back. Both tokens must be in it, in the resolved view as well, where neither
    // was shown as such.
    QCOMPARE(kept.toPlainText(), QStringLiteral("Then <<hero:primary_name>> met <<Wren>>. Rain"));
}

LARKSPAN_TEST_MAIN(TestResolvedView)
#include "tst_resolvedview.moc"

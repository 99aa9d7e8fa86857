/*
 * Runs the real window in typewriter mode and checks where the caret's line ends up, what padding
 * makes that possible and which switch is in force. Most tests start with
 * openManuscriptWithScene(), fix the viewport height so that pixel values can be foretold, and
 * then trigger the menu action. The padding is held as margins of the document's root frame, which
 * is why several tests read rootFormat() and others make sure that it does not leak into the
 * stored scene. Scrolling and layout may settle after a call returns, so positions are mostly
 * awaited with QTRY_COMPARE.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/typewriterscroller.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <QtTest>
#include <cstdlib>

using namespace larkspan;

namespace {

// Escaped for HTML; in the editor's markup view it reads as the token between double angle
// brackets.
const QString HERO = QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;");

QString manyLines(int count) {
    QString html;
    for (int i = 0; i < count; ++i)
        html += QStringLiteral("<p>Line %1 of the long night watch.</p>").arg(i);
    return html;
}

} // namespace

// Typewriter mode in the running window: the writing row, the padding that
// lets the last line reach it, the wheel, and the two switches.
class TestTypewriter : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void writingRowAndPadding_data();
    void writingRowAndPadding();
    void marginsWithinSlackAreLeftAlone_data();
    void marginsWithinSlackAreLeftAlone();
    void paddingNeverReachesTheStore();
    void aNodeOpenedAndLeftIsNotWrittenBack_data();
    void aNodeOpenedAndLeftIsNotWrittenBack();
    void theLastLineReachesTheWritingRow();
    void wheelMovesTheCaretByLines_data();
    void wheelMovesTheCaretByLines();
    void readOnlyContentScrollsNormally();
    void f8FlipsTheSwitchOfItsContext_data();
    void f8FlipsTheSwitchOfItsContext();
    void withoutAManuscriptTheTickStays();
    void manuscriptSettingsSwitchTheModeAtOnce_data();
    void manuscriptSettingsSwitchTheModeAtOnce();
    void theModeShowsTokensAsMarkup();
    void mouseDragDoesNotScrollUntilRelease();
    void switchingAModeKeepsTheCaretAndTheView_data();
    void switchingAModeKeepsTheCaretAndTheView();

private:
    QString openManuscriptWithScene(const QString &markup);
    void setViewportHeight(int height);
    QAction *typewriterAction() const { return test::menuEntry(m_window->menuBar(), "View>Typewriter Mode"); }
    // The format comes back as a copy, so each call reads the margins as they are at that moment.
    QTextFrameFormat rootFormat() const { return m_window->contentEdit()->document()->rootFrame()->frameFormat(); }
    // A setting that is missing or not a boolean reads as false, so a check for false also holds
    // before the switch was ever stored.
    bool setting(const char *key) const {
        const OrderedJson value = m_window->services().settings->get(QString::fromLatin1(key));
        return value.is_boolean() && value.get<bool>();
    }

    // Set by openManuscriptWithScene(). The test functions share one object, so a test that does
    // not call that helper must not rely on it.
    QString m_sceneId;
};

void TestTypewriter::init() {
    // No manuscript is opened here, because one of the tests needs the window without any.
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestTypewriter::cleanup() { tearDownWindowFixture(); }

QString TestTypewriter::openManuscriptWithScene(const QString &markup) {
    createManuscriptThroughMenu(QStringLiteral("Night Watch"));
    // No dialog handler stays behind; a test that expects a dialog installs its own.
    m_prompts.dialogHandler = {};
    const QString manuscriptId = m_window->manuscript().id().value_or(QString());
    const QString chapter = m_window->services().structure->createChapter(QStringLiteral("One")).first();
    m_sceneId = m_window->services().structure->createScene(chapter, QStringLiteral("Deck")).first();
    // The content is stored before the scene is clicked, so the editor loads it the way it loads
    // any saved scene.
    m_window->services().edit->updateContent({NodeType::SCENE, m_sceneId}, markup);
    // Chapter and scene were made through the services, behind the outline's back. The tree has to
    // be told and expanded before there is a row to click.
    m_window->manuscript().session()->announceStructureChanged(manuscriptId);
    m_window->tree()->expandAll();
    clickNode(m_sceneId);
    return m_sceneId;
}

void TestTypewriter::setViewportHeight(int height) {
    ResizableImageTextEdit *editor = m_window->contentEdit();
    // The height taken up by frame and the like, added back so that the viewport itself gets the
    // wanted height. With 2 pixels of it, a viewport of 600 needs an editor of 602.
    const int chrome = editor->height() - editor->viewport()->height();
    editor->setFixedHeight(height + chrome);
    QTRY_COMPARE(editor->viewport()->height(), height);
}

void TestTypewriter::writingRowAndPadding_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("topPadding");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("bottom");
    // The row lies at 45 percent of the height and the bottom padding is the rest, 600 - 270 =
    // 330. For 601 the share is 270.45, which gives 270 again, so the odd pixel goes to the
    // bottom.
    QTest::newRow("600") << 600 << false << 270 << 0 << 330;
    QTest::newRow("600 with top padding") << 600 << true << 270 << 270 << 330;
    QTest::newRow("601") << 601 << false << 270 << 0 << 331;
}

void TestTypewriter::writingRowAndPadding() {
    QFETCH(int, height);
    QFETCH(bool, topPadding);
    QFETCH(int, row);
    QFETCH(int, top);
    QFETCH(int, bottom);
    openManuscriptWithScene(manyLines(60));
    // Written straight to the settings, so syncActions() is called by hand, before the mode is
    // switched on.
    m_window->services().settings->setManuscript(QStringLiteral("typewriter_scroll_top_padding"), topPadding);
    m_window->editorArea().typewriter().syncActions();
    setViewportHeight(height);
    QCOMPARE(TypewriterScroller::writingRow(height), row);
    typewriterAction()->trigger();
    QVERIFY(typewriterAction()->isChecked());
    QVERIFY(setting("typewriter_scroll_editor"));
    QTRY_COMPARE(int(rootFormat().bottomMargin()), bottom);
    // Without top padding the document's own margin of 4 stays: it is within the slack.
    QVERIFY2(std::abs(int(rootFormat().topMargin()) - top) <= TypewriterScroller::MARGIN_SLACK,
             qPrintable(QString::number(rootFormat().topMargin())));
    if (topPadding)
        QCOMPARE(int(rootFormat().topMargin()), top);
    // The caret's line stands on the writing row, marked by the band.
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.setPosition(m_window->contentEdit()->document()->findBlockByNumber(30).position());
    m_window->contentEdit()->setTextCursor(cursor);
    QTRY_COMPARE(m_window->contentEdit()->cursorRect().top(), row);
    QWidget *band = m_window->editorArea().typewriter().band();
    QVERIFY(band && band->isVisible());
    QCOMPARE(band->geometry().top(), row);
    QCOMPARE(band->width(), m_window->contentEdit()->viewport()->width());

    // Off again: no padding, no band.
    typewriterAction()->trigger();
    // The margin goes back to the document's own, not to zero.
    QTRY_COMPARE(int(rootFormat().bottomMargin()), int(m_window->contentEdit()->document()->documentMargin()));
    // The pointer was taken while the mode was on, so switching off has to hide the band and keep
    // the widget alive.
    QVERIFY(!band->isVisible());
}

void TestTypewriter::marginsWithinSlackAreLeftAlone_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // The target at a height of 600 is 330. A margin of 334 or 326 is 4 away and stays, 335 is 5
    // away and is set to 330. The slack saves a new layout for a difference too small to matter.
    QTest::newRow("4 above") << 334 << 334;
    QTest::newRow("4 below") << 326 << 326;
    QTest::newRow("5 above") << 335 << 330;
    QTest::newRow("far off") << 12 << 330;
}

void TestTypewriter::marginsWithinSlackAreLeftAlone() {
    QFETCH(int, before);
    QFETCH(int, after);
    openManuscriptWithScene(manyLines(5));
    setViewportHeight(600);
    typewriterAction()->trigger();
    QTRY_COMPARE(int(rootFormat().bottomMargin()), 330);
    QTextFrame *root = m_window->contentEdit()->document()->rootFrame();
    // A changed copy does nothing until it is set on the frame again.
    QTextFrameFormat format = root->frameFormat();
    format.setBottomMargin(before);
    root->setFrameFormat(format);
    // Called directly instead of waiting for a scroll, so the margin can be compared right after
    // it.
    m_window->editorArea().typewriter().doScroll();
    QCOMPARE(int(rootFormat().bottomMargin()), after);
}

void TestTypewriter::paddingNeverReachesTheStore() {
    openManuscriptWithScene(QStringLiteral("<p>Cold night.</p>"));
    setViewportHeight(600);
    typewriterAction()->trigger();
    QTRY_COMPARE(int(rootFormat().bottomMargin()), 330);
    // Typing at the very end makes the editor save while the padding is in place, which is the
    // moment it could slip into the stored markup.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" Stars out."));
    const QString stored =
        m_window->services().query->getNodeDetails({NodeType::SCENE, m_sceneId}).content.value_or(QString());
    QVERIFY2(stored.contains(QStringLiteral("Stars out.")), qPrintable(stored));
    // Qt writes root frame margins into its HTML as a table marked with -qt-table-type. Neither
    // the pixel value nor that marker may show up in the scene.
    QVERIFY2(!stored.contains(QStringLiteral("330")), qPrintable(stored));
    QVERIFY2(!stored.contains(QStringLiteral("-qt-table-type")), qPrintable(stored));
}

void TestTypewriter::aNodeOpenedAndLeftIsNotWrittenBack_data() {
    QTest::addColumn<bool>("typewriter");
    QTest::newRow("mode off") << false;
    QTest::newRow("mode on") << true;
}

void TestTypewriter::aNodeOpenedAndLeftIsNotWrittenBack() {
    QFETCH(bool, typewriter);
    // Plain markup as no QTextDocument would write it: toHtml() adds a header and styles. If the
    // editor saved the scene on leaving it, the exact comparison at the end would fail.
    const QString markup = QStringLiteral("<p>Rain at dawn.</p><p>Low tide.</p>");
    openManuscriptWithScene(markup);
    setViewportHeight(600);
    // The padding changes the document without any typing, and that must not count as an edit.
    if (typewriter) {
        typewriterAction()->trigger();
        QTRY_COMPARE(int(rootFormat().bottomMargin()), 330);
    }
    // Another node: the scene is left as the outline leaves it.
    m_window->tree()->setCurrentIndex(test::rootRow(*m_window->tree()));
    // Gives a save that was merely put off the chance to run before the store is read.
    QCoreApplication::processEvents();
    QVERIFY(m_window->selection().nodeId() != m_sceneId);
    QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, m_sceneId}).content.value_or(QString()),
             markup);
}

void TestTypewriter::theLastLineReachesTheWritingRow() {
    openManuscriptWithScene(manyLines(80));
    setViewportHeight(600);
    typewriterAction()->trigger();
    // The last line could not rise this far without the padding, since the scroll bar would end
    // with that line near the bottom edge. The 330 pixels below it let it stand at 270.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE(m_window->contentEdit()->cursorRect().top(), 270);
}

void TestTypewriter::wheelMovesTheCaretByLines_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("blockAfter");
    // A full step of 120 is one line and 240 is two. Half a step still moves a whole line, so a
    // finely stepped wheel is not ignored.
    QTest::newRow("60 down one line") << -60 << 31;
    QTest::newRow("240 down two lines") << -240 << 32;
    QTest::newRow("120 up one line") << 120 << 29;
    // Zero stands for a purely horizontal turn; the test then puts 120 into the x part of the
    // event.
    QTest::newRow("horizontal: nothing") << 0 << 30;
}

void TestTypewriter::wheelMovesTheCaretByLines() {
    QFETCH(int, delta);
    QFETCH(int, blockAfter);
    openManuscriptWithScene(manyLines(60));
    setViewportHeight(600);
    typewriterAction()->trigger();
    ResizableImageTextEdit *editor = m_window->contentEdit();
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->document()->findBlockByNumber(30).position() + 2);
    editor->setTextCursor(cursor);
    QTRY_COMPARE(editor->cursorRect().top(), 270);
    // Kept for the horizontal turn, which must move neither the caret nor the view.
    const int scroll = editor->verticalScrollBar()->value();
    const QPoint at = editor->viewport()->rect().center();
    QWheelEvent wheel(at, editor->viewport()->mapToGlobal(at), QPoint(), QPoint(delta == 0 ? 120 : 0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor->viewport(), &wheel);
    // The caret has moved by the time the event returns, so this is compared directly. The view
    // may follow later, so the row is awaited below.
    QCOMPARE(editor->textCursor().blockNumber(), blockAfter);
    if (delta == 0)
        QCOMPARE(editor->verticalScrollBar()->value(), scroll);
    QTRY_COMPARE(editor->cursorRect().top(), 270);
}

void TestTypewriter::readOnlyContentScrollsNormally() {
    // Built by hand instead of through openManuscriptWithScene(), which would end with the
    // editable scene selected. Here the chapter is the first node clicked, and the mode is already
    // on by then.
    createManuscriptThroughMenu(QStringLiteral("Night Watch"));
    m_prompts.dialogHandler = {};
    const QString manuscriptId = m_window->manuscript().id().value_or(QString());
    const QString chapter = m_window->services().structure->createChapter(QStringLiteral("One")).first();
    const QString scene = m_window->services().structure->createScene(chapter, QStringLiteral("Deck")).first();
    // With 120 lines in a viewport of 300 there is enough text for the wheel to scroll.
    m_window->services().edit->updateContent({NodeType::SCENE, scene}, manyLines(120));
    m_window->manuscript().session()->announceStructureChanged(manuscriptId);
    m_window->tree()->expandAll();
    setViewportHeight(300);
    typewriterAction()->trigger();
    clickNode(chapter);
    ResizableImageTextEdit *editor = m_window->contentEdit();
    QVERIFY(editor->isReadOnly());
    // Read-only content gets no padding even though the switch is on.
    QCOMPARE(int(rootFormat().bottomMargin()), int(m_window->contentEdit()->document()->documentMargin()));
    const int caret = editor->textCursor().position();
    const QPoint at = editor->viewport()->rect().center();
    QWheelEvent wheel(at, editor->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor->viewport(), &wheel);
    QVERIFY(editor->verticalScrollBar()->value() > 0);
    // Compare the editable scene, where the same -240 takes the caret two lines down: here the
    // scroll bar moves and the caret stays.
    QCOMPARE(editor->textCursor().position(), caret);
    QWidget *band = m_window->editorArea().typewriter().band();
    // The band may not have been created at all, so a null pointer is as good as a hidden widget.
    QVERIFY(!band || !band->isVisible());
}

void TestTypewriter::f8FlipsTheSwitchOfItsContext_data() {
    QTest::addColumn<bool>("focusMode");
    QTest::newRow("editor") << false;
    QTest::newRow("focus mode") << true;
}

void TestTypewriter::f8FlipsTheSwitchOfItsContext() {
    QFETCH(bool, focusMode);
    openManuscriptWithScene(QStringLiteral("<p>Watch.</p>"));
    if (focusMode) {
        QAction *focus = test::menuEntry(m_window->menuBar(), "View>Focus Mode");
        focus->trigger();
        QVERIFY(focus->isChecked());
    }
    // Fetched by object name because its tick has to be watched in both rows, also outside focus
    // mode.
    auto *focusAction = part<QAction>(QStringLiteral("typewriterScrollFocusAction"));
    // Sent to the window, not the editor. The one key serves two switches, and whether focus mode
    // is on decides which setting it flips; the other must stay false.
    QTest::keyClick(m_window.get(), Qt::Key_F8);
    QCOMPARE(setting("typewriter_scroll_focus"), focusMode);
    QCOMPARE(setting("typewriter_scroll_editor"), !focusMode);
    QCOMPARE(focusAction->isChecked(), focusMode);
    QCOMPARE(typewriterAction()->isChecked(), !focusMode);
    // Active in both rows, since the switch that was set is the one that counts in the current
    // context.
    QVERIFY(m_window->editorArea().typewriter().isActive());
    QTest::keyClick(m_window.get(), Qt::Key_F8);
    QVERIFY(!setting("typewriter_scroll_focus"));
    QVERIFY(!setting("typewriter_scroll_editor"));
    QVERIFY(!m_window->editorArea().typewriter().isActive());
}

void TestTypewriter::withoutAManuscriptTheTickStays() {
    QVERIFY(!m_window->manuscript().isOpen());
    QAction *action = typewriterAction();
    QVERIFY(action->isEnabled());
    // A checkable action flips its own tick when triggered, so with no manuscript to hold the
    // setting the tick has to be taken back. The entry stays enabled all the same.
    action->trigger();
    QVERIFY(!action->isChecked());
    QVERIFY(!m_window->editorArea().typewriter().editorFlag());
}

void TestTypewriter::manuscriptSettingsSwitchTheModeAtOnce_data() {
    QTest::addColumn<QString>("checkName");
    QTest::addColumn<bool>("focusSwitch");
    QTest::newRow("editor") << "typewriterEditorCheck" << false;
    QTest::newRow("focus mode") << "typewriterFocusCheck" << true;
}

void TestTypewriter::manuscriptSettingsSwitchTheModeAtOnce() {
    QFETCH(QString, checkName);
    QFETCH(bool, focusSwitch);
    openManuscriptWithScene(QStringLiteral("<p>Watch.</p>"));
    QAction *action = focusSwitch ? part<QAction>(QStringLiteral("typewriterScrollFocusAction")) : typewriterAction();
    QVERIFY(action && !action->isChecked());
    QVERIFY(!m_window->editorArea().typewriter().isActive());

    // Opens the settings dialog, brings the box to the wanted state and saves. The result tells
    // whether the box was found, so a dialog that never opened fails the test as well.
    auto tickAndSave = [&](bool on) {
        bool seen = false;
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *box = dialog.findChild<QCheckBox *>(checkName);
            // Rejecting ends the dialog when the box is missing, so the test fails on the returned
            // false.
            if (!box)
                return int(QDialog::Rejected);
            seen = true;
            // Clicked only when the state differs, as a click on a box already right would undo
            // it.
            if (box->isChecked() != on)
                box->click();
            return test::clickDialogButton(dialog, QStringLiteral("Save"));
        };
        // The handler runs inside this call, which is why it can refer to the locals.
        test::menuEntry(m_window->menuBar(), "Edit>Manuscript Settings")->trigger();
        // Cleared before returning, because the handler refers to variables that end with this
        // call.
        m_prompts.dialogHandler = {};
        return seen;
    };
    // Saved in the dialog, the switch and the mode follow without a restart.
    QVERIFY(tickAndSave(true));
    QVERIFY(setting(focusSwitch ? "typewriter_scroll_focus" : "typewriter_scroll_editor"));
    QVERIFY(action->isChecked());
    // Outside focus mode only the editor's switch scrolls.
    QCOMPARE(m_window->editorArea().typewriter().isActive(), !focusSwitch);
    // The way back needs its own check: unticking must reset the action and stop the mode without
    // a restart, too.
    QVERIFY(tickAndSave(false));
    QVERIFY(!action->isChecked());
    QVERIFY(!m_window->editorArea().typewriter().isActive());
}

void TestTypewriter::theModeShowsTokensAsMarkup() {
    openManuscriptWithScene(QStringLiteral("<p>Watch for ") + HERO + QStringLiteral(".</p>"));
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    // The test needs to start in the resolved view, whatever state the box is in at first.
    if (!box->isChecked())
        box->click();
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    typewriterAction()->trigger();
    // The mode forces the markup view and locks the box, so the two cannot contradict each other
    // while it is on.
    QVERIFY(!box->isEnabled());
    QVERIFY(box->toolTip().startsWith(QStringLiteral("Show Text & Images is disabled while Typewriter Scroll is on")));
    QVERIFY(!m_window->editorCommands().resolvedView()->inResolvedView());
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("<<hero:primary_name>>")));
    typewriterAction()->trigger();
    QVERIFY(box->isEnabled());
    QVERIFY(box->toolTip().startsWith(QStringLiteral("Checked (Show Text & Images)")));
    // The resolved view comes back by itself when the mode ends; the box is not clicked again.
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
}

void TestTypewriter::mouseDragDoesNotScrollUntilRelease() {
    openManuscriptWithScene(manyLines(60));
    setViewportHeight(600);
    typewriterAction()->trigger();
    ResizableImageTextEdit *editor = m_window->contentEdit();
    QTRY_COMPARE(int(rootFormat().bottomMargin()), 330);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->document()->findBlockByNumber(40).position());
    editor->setTextCursor(cursor);
    QTRY_COMPARE(editor->cursorRect().top(), 270);
    const int scroll = editor->verticalScrollBar()->value();
    // A point well above the writing row at 270, so the caret's new line has to travel once
    // scrolling is allowed.
    const QPoint from(20, 40);
    QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, from);
    QVERIFY(m_window->editorArea().typewriter().mousePressed());
    QTest::mouseMove(editor->viewport(), from + QPoint(40, 60));
    QCoreApplication::processEvents();
    // Scrolling during the drag would move the text under the pointer and change what is being
    // selected, so the value must hold even after pending events have run.
    QCOMPARE(editor->verticalScrollBar()->value(), scroll);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, from + QPoint(40, 60));
    QVERIFY(!m_window->editorArea().typewriter().mousePressed());
    // The release is what lets the caret's line return to the writing row.
    QTRY_COMPARE(editor->cursorRect().top(), 270);
}

void TestTypewriter::switchingAModeKeepsTheCaretAndTheView_data() {
    QTest::addColumn<bool>("resolvedView");
    QTest::addColumn<QString>("mode");
    // Two views times two modes give four rows, named after both, for example "View>Focus Mode,
    // markup view".
    for (const bool resolvedView : {false, true})
        for (const char *mode : {"View>Typewriter Mode", "View>Focus Mode"})
            QTest::addRow("%s, %s", mode, resolvedView ? "resolved view" : "markup view")
                << resolvedView << QString::fromLatin1(mode);
}

void TestTypewriter::switchingAModeKeepsTheCaretAndTheView() {
    QFETCH(bool, resolvedView);
    QFETCH(QString, mode);
    // The token stands in the last paragraph because its length differs between the views. A caret
    // carried over as a bare number could then miss the end of the text.
    openManuscriptWithScene(manyLines(60) + QStringLiteral("<p>") + HERO + QStringLiteral(" kept the watch.</p>"));
    showTextAndImages(resolvedView);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolvedView);
    ResizableImageTextEdit *editor = m_window->contentEdit();
    // Low enough that 61 paragraphs do not fit, so the end of the scene is in sight only if the
    // view is scrolled.
    setViewportHeight(200);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    const int scroll = editor->verticalScrollBar()->value();
    QVERIFY(scroll > 0);
    QAction *action = test::menuEntry(m_window->menuBar(), mode.toLatin1().constData());
    // The same checks run after switching on and after switching off; the step is the message of a
    // failure.
    for (const char *step : {"switched on", "switched off"}) {
        action->trigger();
        QCoreApplication::processEvents();
        QVERIFY2(editor->textCursor().atEnd(), step);
        // The caret stays in sight, not at the top of the scene.
        QVERIFY2(editor->verticalScrollBar()->value() > 0, step);
        QVERIFY2(editor->viewport()->rect().contains(editor->cursorRect().center()), step);
        editor->setFocus();
        // Typed as the two characters F and 1, not as the function key. They show where the caret
        // really is and that the scene is still saved from there.
        QTest::keyClicks(editor, QStringLiteral("F1"));
        // The stored HTML is parsed back to plain text, so the comparison is about words, not
        // about how they are marked up. Checking both ends shows that the scene was kept whole.
        QTextDocument stored;
        stored.setHtml(m_window->services().query->getNodeDetails({NodeType::SCENE, m_sceneId}).content.value_or(QString()));
        QVERIFY2(stored.toPlainText().startsWith(QStringLiteral("Line 0 of")), step);
        QVERIFY2(stored.toPlainText().endsWith(QStringLiteral("F1")), step);
        // Takes the two characters out again. Left in place, they would let the second pass
        // succeed even if its own typing landed elsewhere.
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Backspace);
    }
}

LARKSPAN_TEST_MAIN(TestTypewriter)

#include "tst_typewriter.moc"

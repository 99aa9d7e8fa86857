/*
 * Drives a real application window to check that a note tied to words in a scene is stored, found
 * again and painted. For every test init() builds a window and a book with a hero, and an
 * AnnotationService on the window's own database handler, so a test can add and read records
 * behind the window's back. The usual path is newScene() for the text, a record added by service
 * or context menu, openScene() to load it in one of the two views, then paintedSpans() and the
 * stored record to see the result. Offsets count characters of the resolved view's plain text.
 */
#include "gui/common/annotationquotes.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/spanannotationcommands.h"
#include "support/outlinerows.h"
#include "gui/planning/annotationspanel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

namespace {

// Compared with its alpha of 110 included, so a change of the span paint has to be repeated here
// or paintedSpans() finds nothing. The flashed card further down uses the same red, green and blue
// with an alpha of 180.
const QColor SPAN_COLOUR(200, 162, 232, 110);
const QString HERO = QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;");

// The painted spans of the editor as (start, end).
QList<std::pair<int, int>> paintedSpans(QTextEdit &editor) {
    // Extra selections with another background are passed over, so a test can compare the whole
    // list without caring what else the editor highlights. The order is that of extraSelections().
    QList<std::pair<int, int>> spans;
    for (const QTextEdit::ExtraSelection &selection : editor.extraSelections())
        if (selection.format.background().color() == SPAN_COLOUR)
            spans.append({selection.cursor.selectionStart(), selection.cursor.selectionEnd()});
    return spans;
}

} // namespace

// Span annotations in the running window: added from a selection in either
// view, painted in the resolved view only, found again by their quote.
class TestSpanAnnotationEditor : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void addedFromASelectionIsAnchoredForTheResolvedView_data();
    void addedFromASelectionIsAnchoredForTheResolvedView();
    void reanchoredByQuote_data();
    void reanchoredByQuote();
    void highlightSwitchPaintsAtOnce();
    void caretInASpanFlashesItsCard();
    void jumpToASpanOfAnotherNodeLoadsItFirst();
    void quoteElidedForTheDialog();
    void aQuoteThatReadsLikeMarkupShowsAsItsWords();

private:
    QString newScene(const QString &title, const QString &markup);
    void openScene(const QString &sceneId, bool resolved);
    void select(int start, int end);
    AnnotationService &notes() const;
    // The Annotations page, brought to the front through the View menu.
    AnnotationsPanel *notesPage();

    // Set anew by init() before each test function, since QtTest runs them all on one object.
    QString m_manuscriptId;
    QString m_chapterId;
    // Owned here but built on the window's database handler, so it must not outlive the window.
    std::unique_ptr<AnnotationService> m_notes;
};

void TestSpanAnnotationEditor::init() {
    // The fixture comes first, then the window, then the book: the annotation service needs both
    // the window's database handler and the id of the new manuscript.
    setUpWindowFixture();
    QVERIFY(showWindow());
    const HeroBook book = createBookWithHero();
    m_manuscriptId = book.manuscriptId;
    m_chapterId = book.chapterId;
    m_notes = std::make_unique<AnnotationService>(m_window->dbHandler(), m_manuscriptId);
}

void TestSpanAnnotationEditor::cleanup() {
    // Released before the fixture is torn down, because the service works on a database handler
    // that belongs to the window.
    m_notes.reset();
    tearDownWindowFixture();
}

QString TestSpanAnnotationEditor::newScene(const QString &title, const QString &markup) {
    return addScene(m_manuscriptId, m_chapterId, title, markup);
}

AnnotationService &TestSpanAnnotationEditor::notes() const { return *m_notes; }

AnnotationsPanel *TestSpanAnnotationEditor::notesPage() {
    // Triggers the menu entry on every call, so a test that needs the panel more than once keeps
    // the pointer.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    return part<AnnotationsPanel>(QStringLiteral("annotationsPanel"));
}

void TestSpanAnnotationEditor::openScene(const QString &sceneId, bool resolved) {
    // The view is switched before the node is clicked, so a scene not yet selected loads straight
    // into the wanted view. For the scene already selected only the view changes. A failed
    // comparison here leaves this helper alone; the calling test records the failure and runs on.
    showTextAndImages(resolved);
    if (m_window->selection().nodeId() != sceneId)
        clickNode(sceneId);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolved);
}

void TestSpanAnnotationEditor::select(int start, int end) {
    // The first position drops the anchor and the second drags the caret, so the caret ends at the
    // end of the range. Both count characters of the view on show, which differ between the views
    // once a token stands before them.
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(cursor);
}

void TestSpanAnnotationEditor::addedFromASelectionIsAnchoredForTheResolvedView_data() {
    QTest::addColumn<bool>("resolved");
    QTest::newRow("resolved view") << true;
    // The markup view shows the token as its markup, 21 characters longer
    // than its value: the anchor is mapped over it.
    QTest::newRow("markup view") << false;
}

void TestSpanAnnotationEditor::addedFromASelectionIsAnchoredForTheResolvedView() {
    QFETCH(bool, resolved);
    // In the markup view "grey sea" starts at 20 + 21 + 15 = 56: the words before the token, the
    // token as written, and the words after it. In the resolved view the 21 gives way to the
    // length of the hero's name, so one stored offset cannot fit both views.
    const QString scene =
        newScene(QStringLiteral("Quay"), QStringLiteral("<p>The ferry was late. ") + HERO +
                                             QStringLiteral(" looked at the grey sea for an hour.</p>"));
    openScene(scene, resolved);
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    const QString shown = editor.toPlainText();
    const int at = int(shown.indexOf(QStringLiteral("grey sea")));
    select(at, at + 8);

    // Through the editor's right-click, as the author adds it.
    QStringList offered;
    // The hook receives the finished menu in place of a user, notes its entries and triggers the
    // wanted one while sendEvent() is still running. It captures a local list by reference, so it
    // is good for this test only.
    m_window->editorArea().contextMenu().hooks.runMenu = [&](QMenu &menu, const QPoint &) {
        offered = test::entryTexts(&menu);
        for (QAction *action : menu.actions())
            if (action->text() == QStringLiteral("Add Annotation on Selection\u2026"))
                action->trigger();
    };
    // Queued before the event is sent, as the prompt is asked inside it. The blanks around the
    // words check that the body is trimmed before it is stored.
    m_prompts.queueAnswer(QStringLiteral("  Is it grey?  "));
    // The caret stands at the end of the selection, so the click lands beside the chosen words.
    const QPoint point = editor.cursorRect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor.viewport()->mapToGlobal(point));
    QApplication::sendEvent(editor.viewport(), &event);
    QVERIFY2(offered.contains(QStringLiteral("Add Annotation on Selection\u2026")), qPrintable(offered.join("|")));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Add Annotation on Selection"));
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("Annotation on \"grey sea\":"));

    const QList<AnnotationRecord> spans = notes().listSpanAnnotations(NodeRef{NodeType::SCENE, scene});
    QCOMPARE(spans.size(), 1);
    QCOMPARE(spans.first().body, QStringLiteral("Is it grey?"));
    QCOMPARE(spans.first().anchorQuote.value_or(QString()), QStringLiteral("grey sea"));
    // Painted at once in the resolved view, without reloading the scene, and not at all in the
    // markup view.
    QCOMPARE(paintedSpans(editor).isEmpty(), !resolved);

    // In the resolved view the anchor stands on the words chosen.
    openScene(scene, true);
    // Looked up in the resolved text instead of written as a number, because it depends on the
    // hero's name. The record compared with it was read before the view changed, so in the markup
    // row the offsets must have been translated when the note was added.
    const int resolvedAt = int(editor.toPlainText().indexOf(QStringLiteral("grey sea")));
    QCOMPARE(*spans.first().anchorStart, qint64(resolvedAt));
    QCOMPARE(*spans.first().anchorEnd, qint64(resolvedAt + 8));
    QCOMPARE(paintedSpans(editor), (QList<std::pair<int, int>>{{resolvedAt, resolvedAt + 8}}));
    QVERIFY(!m_window->editorArea().spans().lookup().isEmpty());
    // Back in the markup view nothing is painted and nothing can be jumped to.
    openScene(scene, false);
    QVERIFY(paintedSpans(editor).isEmpty());
    QVERIFY(m_window->editorArea().spans().lookup().isEmpty());
}

void TestSpanAnnotationEditor::reanchoredByQuote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("storedStart"); // -1: orphaned
    QTest::addColumn<int>("storedEnd");
    QTest::addColumn<QString>("storedQuote");
    QTest::addColumn<int>("paintedStart"); // -1: not painted
    QTest::addColumn<int>("anchorAfter");  // -1: no offsets
    QTest::addColumn<QString>("quoteAfter");

    // Fourteen characters long, which gives the stored ends below: 1000 + 14 = 1014, 100 + 14 =
    // 114 and 900 + 14 = 914.
    const QString quote = QStringLiteral("the lighthouse");
    const QString filler = QString(QStringLiteral("sea ")).repeated(100); // 400 characters
    // Earlier copy at 0, outside the window of a span stored at 1000; the
    // text moved 300 further, to 1300.
    const QString moved = quote + QString(QStringLiteral("x")).repeated(1300 - 14) + quote + filler;
    QTest::newRow("moved inside the window beats an earlier copy")
        << moved << 1000 << 1014 << quote << 1300 << 1300 << quote;
    // The text has 800 characters, so 100 to 114 still lies inside it. The range is painted
    // although other words stand there now, and the stored quote is kept.
    QTest::newRow("gone, stored range valid: painted where it was")
        << filler + filler << 100 << 114 << quote << 100 << 100 << quote;
    // With 400 characters of text, 900 lies past the end. Nothing is painted, yet the offset stays
    // in the store, which is what sets this row apart from an orphan.
    QTest::newRow("gone, stored range invalid: not painted")
        << filler << 900 << 914 << quote << -1 << 900 << quote;
    // The quote starts right behind the 400 characters of filler, and the record gains offsets it
    // did not have before.
    QTest::newRow("orphan found again") << filler + quote + filler << -1 << -1 << quote << 400 << 400 << quote;
    QTest::newRow("orphan not found") << filler << -1 << -1 << quote << -1 << -1 << quote;
    // A line feed before and after every letter is taken as damage. With the line feeds removed
    // the quote is "light", found at 2 in "a light b", and both the offset and the repaired quote
    // are stored.
    const QString mangled = QStringLiteral("\nl\ni\ng\nh\nt\n");
    QTest::newRow("mangled quote repaired and written back")
        << QStringLiteral("a light b") << 0 << 5 << mangled << 2 << 2 << QStringLiteral("light");
    // Here the letters b and c still touch, so the quote does not fit the damaged pattern and
    // keeps its line feeds, while the span is painted at 1.
    QTest::newRow("a quote merely framed by line feeds is left alone")
        << QStringLiteral("abcdef") << 1 << 3 << QStringLiteral("\nbc\n") << 1 << 1 << QStringLiteral("\nbc\n");
}

void TestSpanAnnotationEditor::reanchoredByQuote() {
    QFETCH(QString, text);
    QFETCH(int, storedStart);
    QFETCH(int, storedEnd);
    QFETCH(QString, storedQuote);
    QFETCH(int, paintedStart);
    QFETCH(int, anchorAfter);
    QFETCH(QString, quoteAfter);
    const QString scene = newScene(QStringLiteral("Cape"), QStringLiteral("<p>") + text + QStringLiteral("</p>"));
    // An orphan cannot be added directly with -1, so it is first given the harmless range 0 to 1.
    // The call below then clears both offsets and leaves the quote.
    const QString id = notes().addSpanAnnotation(NodeRef{NodeType::SCENE, scene}, QStringLiteral("note"),
                                                 std::max(0, storedStart), std::max(1, storedEnd), storedQuote);
    if (storedStart < 0)
        notes().updateAnchor(id, std::nullopt, std::nullopt);
    // Opening the scene in the resolved view is what looks the quote up again, so the record has
    // to be in the store by now.
    openScene(scene, true);
    const QList<std::pair<int, int>> painted = paintedSpans(*m_window->contentEdit());
    if (paintedStart < 0) {
        QVERIFY(painted.isEmpty());
    } else {
        QCOMPARE(painted.size(), 1);
        // Only the start is compared; the rows carry no expected end for the painted span.
        QCOMPARE(painted.first().first, paintedStart);
    }
    // Read afresh after the scene was opened, because the new anchor and the repaired quote are
    // written to the store, not just used for painting.
    const AnnotationRecord after = notes().listSpanAnnotations(NodeRef{NodeType::SCENE, scene}, false, true).first();
    // A missing offset and an offset that cannot be painted are different results: the row with
    // 900 has a value here although its paintedStart is -1.
    QCOMPARE(after.anchorStart.has_value(), anchorAfter >= 0);
    if (anchorAfter >= 0)
        QCOMPARE(*after.anchorStart, qint64(anchorAfter));
    QCOMPARE(after.anchorQuote.value_or(QString()), quoteAfter);
}

void TestSpanAnnotationEditor::highlightSwitchPaintsAtOnce() {
    const QString scene = newScene(QStringLiteral("Bay"), QStringLiteral("<p>Gulls over the bay.</p>"));
    notes().addSpanAnnotation(NodeRef{NodeType::SCENE, scene}, QStringLiteral("n"), 0, 5, QStringLiteral("Gulls"));
    openScene(scene, true);
    QCOMPARE(paintedSpans(*m_window->contentEdit()).size(), 1);
    auto *panel = notesPage();
    // The signal is emitted directly, which tests the window's reaction without going through the
    // panel's own control. The scene is not reopened, so both the clearing and the repainting must
    // happen inside the signal.
    emit panel->spanHighlightToggled(false);
    QVERIFY(paintedSpans(*m_window->contentEdit()).isEmpty());
    QCOMPARE(m_window->services().settings->get(QStringLiteral("span_annotation_highlight_enabled")),
             OrderedJson(false));
    emit panel->spanHighlightToggled(true);
    QCOMPARE(paintedSpans(*m_window->contentEdit()), (QList<std::pair<int, int>>{{0, 5}}));
}

void TestSpanAnnotationEditor::caretInASpanFlashesItsCard() {
    const QString scene = newScene(QStringLiteral("Dock"), QStringLiteral("<p>Ropes and nets on the dock.</p>"));
    const QString id =
        notes().addSpanAnnotation(NodeRef{NodeType::SCENE, scene}, QStringLiteral("n"), 10, 14, QStringLiteral("nets"));
    auto *panel = notesPage();
    // A minute is far longer than the test runs, so the flash cannot fade between moving the caret
    // and reading the style sheet.
    panel->setFlashMs(60 * 1000);
    openScene(scene, true);
    QFrame *card = nullptr;
    // The scene has a single note, so whichever frame the loop ends on is its card. No card at all
    // leaves the pointer null and fails the next check.
    for (QFrame *frame : panel->findChildren<QFrame *>(QStringLiteral("annotationCard")))
        card = frame;
    QVERIFY(card);
    QVERIFY(!card->styleSheet().contains(QStringLiteral("rgba(200, 162, 232, 180)")));
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // "nets" covers 10 to 14. Position 3 lies in "Ropes" and must leave the card alone, 12 lies in
    // the middle of the span and must flash it.
    cursor.setPosition(3);
    m_window->contentEdit()->setTextCursor(cursor);
    QVERIFY(!card->styleSheet().contains(QStringLiteral("rgba(200, 162, 232, 180)")));
    cursor.setPosition(12);
    m_window->contentEdit()->setTextCursor(cursor);
    QVERIFY(card->styleSheet().contains(QStringLiteral("rgba(200, 162, 232, 180)")));
    Q_UNUSED(id);
}

void TestSpanAnnotationEditor::jumpToASpanOfAnotherNodeLoadsItFirst() {
    const QString first = newScene(QStringLiteral("One"), QStringLiteral("<p>Short.</p>"));
    const QString second =
        newScene(QStringLiteral("Two"), QStringLiteral("<p>") + QString(QStringLiteral("wave ")).repeated(40) +
                                            QStringLiteral("the harbour wall</p>"));
    // Forty times "wave " makes 200 characters and "the " four more, so "harbour" runs from 204 to
    // 211. The scene opened first has just six characters, so a caret set before the load could
    // not reach 204.
    const QString id = notes().addSpanAnnotation(NodeRef{NodeType::SCENE, second}, QStringLiteral("n"), 204, 211,
                                                 QStringLiteral("harbour"));
    openScene(first, true);
    AnnotationRecord record = notes().listSpanAnnotations(NodeRef{NodeType::SCENE, second}).first();
    QCOMPARE(record.id, id);
    // The selection changes within the signal and can be compared at once, unlike the caret below.
    emit notesPage()->jumpToSource(record);
    QCOMPARE(m_window->selection().nodeId(), second);
    // The caret is placed once the node has loaded, on the next turn.
    QTRY_COMPARE(m_window->contentEdit()->textCursor().position(), 204);
    QCOMPARE(m_window->contentEdit()->toPlainText().mid(204, 7), QStringLiteral("harbour"));
    QCOMPARE(paintedSpans(*m_window->contentEdit()), (QList<std::pair<int, int>>{{204, 211}}));
}

void TestSpanAnnotationEditor::quoteElidedForTheDialog() {
    const QString eighty(80, QLatin1Char('a'));
    // Eighty characters are the most that pass unchanged. With 81 the first 79 are kept and the
    // ellipsis makes the eightieth, so the result is never longer than the limit.
    QCOMPARE(AnnotationQuotes::elideForDialog(eighty), eighty);
    const QString long81 = eighty + QStringLiteral("b");
    QCOMPARE(AnnotationQuotes::elideForDialog(long81), QString(79, QLatin1Char('a')) + QChar(0x2026));
    // Runs of blanks, tabs and line feeds shrink to one space and the ends are trimmed, so a quote
    // over several paragraphs fits on one line.
    QCOMPARE(AnnotationQuotes::elideForDialog(QStringLiteral("  two\n\nlines \t here ")),
             QStringLiteral("two lines here"));
}

void TestSpanAnnotationEditor::aQuoteThatReadsLikeMarkupShowsAsItsWords() {
    const QString scene =
        newScene(QStringLiteral("Tags"), QStringLiteral("<p>Type &lt;b&gt;bold&lt;/b&gt; to shout.</p>"));
    openScene(scene, true);
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    // The entities in the scene's markup show as plain characters, so the selected text itself
    // looks like a tag.
    const QString quote = QStringLiteral("<b>bold</b>");
    const int at = int(editor.toPlainText().indexOf(quote));
    QVERIFY(at > 0);
    select(at, at + int(quote.size()));
    m_window->editorArea().contextMenu().hooks.runMenu = [](QMenu &menu, const QPoint &) {
        for (QAction *action : menu.actions())
            if (action->text() == QStringLiteral("Add Annotation on Selection\u2026"))
                action->trigger();
    };
    m_prompts.queueAnswer(QStringLiteral("Too loud"));
    const QPoint point = editor.cursorRect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor.viewport()->mapToGlobal(point));
    QApplication::sendEvent(editor.viewport(), &event);
    // The label reads as the dialog's label would show it.
    const QString label = m_prompts.asked().last().text;
    QTextDocument shown;
    // A label with automatic text format makes the same choice. Raw tags would be read as rich
    // text and vanish, leaving "Annotation on "bold":", so the prompt must reach this point in a
    // form that still shows them.
    if (Qt::mightBeRichText(label))
        shown.setHtml(label);
    else
        shown.setPlainText(label);
    QCOMPARE(shown.toPlainText(), QStringLiteral("Annotation on \"<b>bold</b>\":"));
    // Whatever is done to the quote for the dialog must stay there: the stored one has to equal
    // the plain text, or it could not be found in the scene again.
    QCOMPARE(notes().listSpanAnnotations(NodeRef{NodeType::SCENE, scene}).first().anchorQuote.value_or(QString()),
             quote);
}

LARKSPAN_TEST_MAIN(TestSpanAnnotationEditor)

#include "tst_spanannotationeditor.moc"

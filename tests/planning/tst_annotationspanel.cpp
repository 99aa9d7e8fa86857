/*
 * Drives the annotations panel inside a running window and compares what it shows with what the
 * store holds. Each test starts from init(), which opens a book, brings the panel up and selects
 * the first scene. Notes are either written behind the panel's back through m_notes, in which case
 * the test has to reload the panel or select the node before looking, or made by clicking the
 * panel's own buttons. Prompts are answered from a queue, so an answer has to be queued before the
 * click that opens its prompt.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/windowconstants.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/planning/annotationspanel.h"
#include "services/store/editservice.h"
#include "services/structure/annotationservice.h"
#include "timelinebook.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QtTest>

using namespace larkspan;
using test::menuEntry;

// The annotations panel in the running window: its order, its cards, and
// adding, resolving and deleting notes through it.
class TestAnnotationsPanel : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tearDownWindowFixture(); }

    void displayOrderPutsUnanchoredNotesByTime();
    void metaTime_data();
    void metaTime();
    void quoteIsCutPastTwoHundred_data();
    void quoteIsCutPastTwoHundred();
    void orphanedSpanHasNoJumpAndSaysSo();
    void addResolveUnresolveDelete();
    void deleteNeedsYes();
    void flashAndScrollToAnnotation();
    void highlightSwatchStoresOnlyWhenClicked();
    void jumpToSourceSelectsTheNodeAndPlacesTheCaret();
    void spanNoteFromPanelNeedsASelection();
    void failingStoreShowsTheErrorAndKeepsTheList();

private:
    AnnotationsPanel &notesPanel() { return *part<AnnotationsPanel>(QStringLiteral("annotationsPanel")); }
    // Writes a span note whose end follows from the quote's length: start 5 with "alpha" gives 5
    // to 10. Only the store changes; the panel shows the note after a reload or a fresh selection
    // of the scene.
    QString addSpan(int scene, qint64 start, const QString &quote, const QString &createdAt, const QString &body) {
        const QString id = m_notes->addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(scene)}, body, start,
                                                      start + quote.size(), quote);
        setCreatedAt(id, createdAt);
        return id;
    }
    QString addNode(int scene, const QString &createdAt, const QString &body) {
        const QString id = m_notes->addAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(scene)}, body);
        setCreatedAt(id, createdAt);
        return id;
    }
    // The service stamps notes with the time of creation; tests that depend on order or on the
    // shown time overwrite it here with raw SQL. The string is passed on as it is, so even text
    // that is no date can be stored.
    void setCreatedAt(const QString &id, const QString &createdAt) {
        m_db->execute(QStringLiteral("UPDATE annotations SET created_at = ? WHERE id = ?"), {createdAt, id});
    }
    // Finds a card's button by its label, looking the card up anew on each call so that it also
    // works after the panel has rebuilt its cards. Returns null both when the note has no card and
    // when the card lacks that button, so a test for a missing button must also show that the card
    // is there.
    QPushButton *button(const QString &annotationId, const QString &text) {
        QFrame *card = notesPanel().cardFor(annotationId);
        if (!card)
            return nullptr;
        for (QPushButton *push : card->findChildren<QPushButton *>())
            if (push->text() == text)
                return push;
        return nullptr;
    }
    QStringList shownIds() {
        QStringList ids;
        for (const AnnotationRecord &record : notesPanel().shown())
            ids << record.id;
        return ids;
    }

    // The tests' own service on the window's database, used to plant notes and to read back what
    // the panel stored. init() makes a new one for each test.
    std::unique_ptr<AnnotationService> m_notes;
};

void TestAnnotationsPanel::init() {
    openBook(2);
    // openBook() has to come first, since the open manuscript's id is dereferenced here.
    m_notes = std::make_unique<AnnotationService>(*m_db, *m_window->manuscript().id());
    menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    clickNode(m_scenes.at(0));
    // The opening's deferred reload of the panel runs now, not inside a check.
    settle();
}

void TestAnnotationsPanel::displayOrderPutsUnanchoredNotesByTime() {
    const QString p = addSpan(0, 5, "alpha", "2026-03-05T09:00:00.000000+00:00", "P");
    const QString q = addSpan(0, 40, "beta", "2026-03-05T11:00:00.000000+00:00", "Q");
    const QString r = addSpan(0, 90, "gamma", "2026-03-05T10:00:00.000000+00:00", "R");
    // Spans keep their text order, P, Q, R, whatever their times. U from 10:30 stands before Q,
    // the first span with a later time (11:00), though R at 10:00 is older than U. V from 12:00 is
    // later than all three spans and goes last.
    const QString u = addNode(0, "2026-03-05T10:30:00.000000+00:00", "U");
    const QString v = addNode(0, "2026-03-05T12:00:00.000000+00:00", "V");
    notesPanel().reload();
    QCOMPARE(shownIds(), (QStringList{p, u, q, r, v}));
    // The cards stand in that order from the top.
    settle();
    // Starts below zero so that a first card at y 0 passes.
    int lastY = -1;
    for (const QString &id : {p, u, q, r, v}) {
        QVERIFY(notesPanel().cardFor(id));
        QVERIFY(notesPanel().cardFor(id)->y() > lastY);
        lastY = notesPanel().cardFor(id)->y();
    }
    QCOMPARE(notesPanel().countText(), QStringLiteral("(5 open)"));
    // Two spans with the same start: newest first.
    const QString older = addSpan(1, 7, "same", "2026-03-01T08:00:00+00:00", "older");
    const QString newer = addSpan(1, 7, "same", "2026-03-02T08:00:00+00:00", "newer");
    clickNode(m_scenes.at(1));
    QCOMPARE(shownIds(), (QStringList{newer, older}));
}

void TestAnnotationsPanel::metaTime_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("microseconds and offset") << "2026-03-05T14:07:33.123456+00:00" << "5 Mar 2026 14:07";
    QTest::newRow("no zone counts as UTC") << "2026-03-05T14:07:00" << "5 Mar 2026 14:07";
    QTest::newRow("other offset shown in UTC") << "2026-03-05T16:07:00+02:00" << "5 Mar 2026 14:07";
    QTest::newRow("unreadable stays") << "yesterday" << "yesterday";
}

void TestAnnotationsPanel::metaTime() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(AnnotationsPanel::metaTime(stored), shown);
    const QString id = addNode(0, stored, QStringLiteral("note"));
    // An author other than the default is needed here, because the panel leaves its own author off
    // the meta line.
    m_db->execute(QStringLiteral("UPDATE annotations SET author = 'Bea' WHERE id = ?"), {id});
    notesPanel().reload();
    QCOMPARE(notesPanel().cardFor(id)->findChild<QLabel *>(QStringLiteral("annotationMeta"))->text(),
             shown + QStringLiteral("  \u00b7  Bea"));
}

void TestAnnotationsPanel::quoteIsCutPastTwoHundred_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("shown");
    QTest::newRow("200 whole") << 200 << QString(200, QLatin1Char('q'));
    // One character over the limit: 199 are kept and the ellipsis makes the 200th, so the cut text
    // is no longer than the longest whole one.
    QTest::newRow("201 cut") << 201 << QString(199, QLatin1Char('q')) + QStringLiteral("\u2026");
}

void TestAnnotationsPanel::quoteIsCutPastTwoHundred() {
    QFETCH(int, length);
    QFETCH(QString, shown);
    const QString id = addSpan(0, 0, QString(length, QLatin1Char('q')), "2026-03-05T09:00:00+00:00", "long");
    notesPanel().reload();
    QCOMPARE(notesPanel().cardFor(id)->findChild<QLabel *>(QStringLiteral("annotationQuote"))->text(),
             QStringLiteral("\u201c") + shown + QStringLiteral("\u201d"));
    QCOMPARE(notesPanel().cardFor(id)->findChild<QLabel *>(QStringLiteral("annotationMeta"))->text(),
             QStringLiteral("5 Mar 2026 09:00"));
}

void TestAnnotationsPanel::orphanedSpanHasNoJumpAndSaysSo() {
    const QString id = addSpan(0, 3, "lost words", "2026-03-05T09:00:00+00:00", "orphan");
    // Without offsets there is no place to jump to, but the quote survives and still tells the
    // reader what the note was about.
    m_notes->updateAnchor(id, std::nullopt, std::nullopt);
    notesPanel().reload();
    QCOMPARE(notesPanel().cardFor(id)->findChild<QLabel *>(QStringLiteral("annotationQuote"))->text(),
             QStringLiteral("(orphaned) \u201clost words\u201d"));
    QVERIFY(!button(id, QStringLiteral("Jump to source")));
    // Also proves that the card exists, so the missing jump button above is not just a missing
    // card.
    QVERIFY(button(id, QStringLiteral("Resolve")));
}

void TestAnnotationsPanel::addResolveUnresolveDelete() {
    // Counts the panel's change signal over the whole test: adding, resolving, unresolving and
    // deleting make the four expected near the end, while ticking the show-resolved box adds none.
    QSignalSpy changed(&notesPanel(), &AnnotationsPanel::annotationsChanged);
    QCOMPARE(notesPanel().emptyText(), QStringLiteral("No notes yet."));
    m_prompts.queueAnswer(QStringLiteral("  Check the tide tables  "));
    QTest::mouseClick(part<QToolButton>(QStringLiteral("annotationsAddButton")), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Add Note"));
    const QList<AnnotationRecord> stored = m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)});
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().body, QStringLiteral("Check the tide tables"));
    QCOMPARE(stored.first().author, QStringLiteral("Author"));
    QCOMPARE(notesPanel().countText(), QStringLiteral("(1 open)"));
    QCOMPARE(changed.count(), 1);
    const QString id = stored.first().id;
    // The panel's own author shows no author on the meta line.
    QVERIFY(!notesPanel().cardFor(id)->findChild<QLabel *>("annotationMeta")->text().contains(QStringLiteral("\u00b7")));

    QTest::mouseClick(button(id, QStringLiteral("Resolve")), Qt::LeftButton);
    QVERIFY(m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).first().resolved);
    // The only note is now resolved and hidden, so the panel looks empty and has no count. Once
    // resolved notes are shown, the count returns as (0 open).
    QCOMPARE(notesPanel().emptyText(), QStringLiteral("No notes yet."));
    QVERIFY(notesPanel().countText().isEmpty());
    QTest::mouseClick(part<QCheckBox>(QStringLiteral("annotationsShowResolved")), Qt::LeftButton);
    QVERIFY(notesPanel().cardFor(id));
    QCOMPARE(notesPanel().countText(), QStringLiteral("(0 open)"));
    QVERIFY(notesPanel().cardFor(id)->findChild<QLabel *>("annotationBody")->font().strikeOut());
    QTest::mouseClick(button(id, QStringLiteral("Unresolve")), Qt::LeftButton);
    QCOMPARE(notesPanel().countText(), QStringLiteral("(1 open)"));
    QVERIFY(!m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).first().resolved);

    m_prompts.queueAnswer(int(QMessageBox::Yes));
    QTest::mouseClick(button(id, QStringLiteral("Delete")), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("Delete this note permanently?"));
    QVERIFY(m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).isEmpty());
    QCOMPARE(notesPanel().emptyText(), QStringLiteral("No notes yet."));
    QCOMPARE(changed.count(), 4);

    // A cancelled or empty note stores nothing.
    m_prompts.queueAnswer(QStringLiteral("   "));
    QTest::mouseClick(part<QToolButton>(QStringLiteral("annotationsAddButton")), Qt::LeftButton);
    QVERIFY(m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).isEmpty());
}

// No answer is queued, so the prompt ends without a Yes; the row and the card must both stay.
void TestAnnotationsPanel::deleteNeedsYes() {
    const QString id = addNode(0, "2026-03-05T09:00:00+00:00", "keep");
    notesPanel().reload();
    QTest::mouseClick(button(id, QStringLiteral("Delete")), Qt::LeftButton);
    QCOMPARE(m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).size(), 1);
    QVERIFY(notesPanel().cardFor(id));
}

void TestAnnotationsPanel::flashAndScrollToAnnotation() {
    const QString id = addSpan(0, 3, "words", "2026-03-05T09:00:00+00:00", "flash me");
    notesPanel().reload();
    // With no delay the flash still ends in a later turn of the event loop, not inside the call.
    // That leaves the flash colour readable right after scrollToAnnotation(), and QTRY_COMPARE
    // then runs the loop until the old style is back.
    notesPanel().setFlashMs(0);
    QFrame *card = notesPanel().cardFor(id);
    const QString before = card->styleSheet();
    QVERIFY(before.contains(QStringLiteral("3px solid #b47ed8")));
    notesPanel().scrollToAnnotation(id);
    QVERIFY(card->styleSheet().contains(QStringLiteral("rgba(200, 162, 232, 180)")));
    QTRY_COMPARE(card->styleSheet(), before);
    // An id that is not shown does nothing.
    notesPanel().scrollToAnnotation(QStringLiteral("no-such-note"));
    QCOMPARE(card->styleSheet(), before);
}

void TestAnnotationsPanel::highlightSwatchStoresOnlyWhenClicked() {
    auto *swatch = part<QToolButton>(QStringLiteral("annotationsHighlightSwatch"));
    QVERIFY(swatch->isChecked());
    QVERIFY(swatch->styleSheet().contains(QStringLiteral("#c8a2e8")));
    QVERIFY(swatch->styleSheet().contains(QStringLiteral("2px solid #222")));
    QSignalSpy toggled(&notesPanel(), &AnnotationsPanel::spanHighlightToggled);
    // Setting the state from code changes the swatch but neither emits the signal nor writes the
    // setting, which is still true below.
    notesPanel().setSpanHighlightEnabled(false);
    QVERIFY(!swatch->isChecked());
    QCOMPARE(toggled.count(), 0);
    QCOMPARE(m_window->services().settings->get("span_annotation_highlight_enabled"), OrderedJson(true));
    // The swatch is off at this point: the first click turns it on, the second off again, so two
    // signals come and false is what gets stored.
    QTest::mouseClick(swatch, Qt::LeftButton);
    QVERIFY(swatch->isChecked());
    QTest::mouseClick(swatch, Qt::LeftButton);
    QCOMPARE(toggled.count(), 2);
    QVERIFY(swatch->styleSheet().contains(QStringLiteral("1px solid #666")));
    QCOMPARE(m_window->services().settings->get("span_annotation_highlight_enabled"), OrderedJson(false));
    // The next opening takes the stored state.
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
    QVERIFY(!swatch->isChecked());
}

void TestAnnotationsPanel::jumpToSourceSelectsTheNodeAndPlacesTheCaret() {
    // In the plain text "The harbour lay quiet under fog." position 4 is the h of harbour, the
    // start given to addSpan() below; the tag does not count.
    m_window->services().edit->updateContent({NodeType::SCENE, m_scenes.at(1)},
                                             QStringLiteral("<p>The harbour lay quiet under fog.</p>"));
    const QString id = addSpan(1, 4, "harbour", "2026-03-05T09:00:00+00:00", "check");
    showTimeline();
    // Shown from another node's notes: the record names its own node.
    AnnotationRecord record = m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(1)}).first();
    QCOMPARE(record.id, id);
    // The first scene is still selected, so the panel has no card for this note and the signal is
    // sent by hand.
    emit notesPanel().jumpToSource(record);
    QVERIFY(!panel().isVisible());
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), m_scenes.at(1)));
    QTRY_COMPARE(m_window->contentEdit()->textCursor().position(), 4);
    // The button of a shown span note does the same.
    clickNode(m_scenes.at(1));
    QTest::mouseClick(button(id, QStringLiteral("Jump to source")), Qt::LeftButton);
    QCOMPARE(m_window->contentEdit()->textCursor().position(), 4);
}

void TestAnnotationsPanel::spanNoteFromPanelNeedsASelection() {
    m_window->services().edit->updateContent({NodeType::SCENE, m_scenes.at(0)}, QStringLiteral("<p>Salt and rope.</p>"));
    // Scene 0 has been open since init(), so the test goes to another node and back to load the
    // text just stored.
    clickNode(m_scenes.at(1));
    clickNode(m_scenes.at(0));
    // The caller owns the menu. It is built once and its second entry triggered twice, first
    // without and then with a selection, so the entry has to read the selection when triggered and
    // not when the menu is built. It is enabled even with nothing selected.
    std::unique_ptr<QMenu> menu(notesPanel().buildContextMenu());
    QCOMPARE(menu->actions().size(), 2);
    QVERIFY(menu->actions().at(1)->isEnabled());
    menu->actions().at(1)->trigger();
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Select some text in the editor first, then try \"Add annotation on selection\u2026\" again."));
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // The anchor is at 0 and the caret moves to 4, which selects the four letters of Salt.
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    m_window->contentEdit()->setTextCursor(cursor);
    m_prompts.queueAnswer(QStringLiteral("why salt?"));
    menu->actions().at(1)->trigger();
    const QList<AnnotationRecord> stored = m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)});
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().anchorQuote, std::optional<QString>(QStringLiteral("Salt")));
    QCOMPARE(stored.first().anchorStart, std::optional<qint64>(0));
    QVERIFY(notesPanel().cardFor(stored.first().id));
}

void TestAnnotationsPanel::failingStoreShowsTheErrorAndKeepsTheList() {
    const QString id = addNode(0, "2026-03-05T09:00:00+00:00", "survives");
    notesPanel().reload();
    // With the table renamed away, statements on annotations fail while the connection stays good.
    // That gives a real database error without touching the panel's code.
    m_db->execute(QStringLiteral("ALTER TABLE annotations RENAME TO annotations_away"));
    m_prompts.queueAnswer(QStringLiteral("new"));
    QTest::mouseClick(part<QToolButton>(QStringLiteral("annotationsAddButton")), Qt::LeftButton);
    QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("warning"));
    QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Add Note"));
    QVERIFY(m_prompts.asked().last().text.startsWith(QStringLiteral("Could not save note:\n")));
    QVERIFY(notesPanel().cardFor(id));
    QTest::mouseClick(button(id, QStringLiteral("Resolve")), Qt::LeftButton);
    QVERIFY(m_prompts.asked().last().text.startsWith(QStringLiteral("Could not update note:\n")));
    QVERIFY(notesPanel().cardFor(id));
    // A failed save leaves the loaded cards alone; a failed read has nothing to show and puts the
    // error in their place.
    notesPanel().reload();
    QVERIFY(notesPanel().emptyText().startsWith(QStringLiteral("Could not read the notes: ")));
    m_db->execute(QStringLiteral("ALTER TABLE annotations_away RENAME TO annotations"));
    notesPanel().reload();
    QVERIFY(notesPanel().cardFor(id));
    // The failed Resolve must have left the stored note open.
    QVERIFY(!m_notes->getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(0)}).first().resolved);
}

LARKSPAN_TEST_MAIN(TestAnnotationsPanel)
#include "tst_annotationspanel.moc"

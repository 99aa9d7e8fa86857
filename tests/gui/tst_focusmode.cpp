/*
 * Drives focus mode in a running main window through keys, menu entries and the exit button, and
 * checks the outcome from outside. The window cases open a book, select a node and then look at
 * widget visibility, the overlay's label or the stored focus_mode_active value. Two of them
 * compare layout() snapshots taken before and after, and those need addToolBars() called before
 * the first snapshot so that the tool bar is part of it. The counting and number cases call static
 * functions and open no book.
 */
#include "gui/shell/focusmode.h"
#include "shellbook.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>

using namespace larkspan;

// Focus mode in the running window: what each main view keeps, that leaving
// puts back exactly what was there, the overlay's count and place, the keys
// that change meaning, and the choice a manuscript keeps across a restart.
class TestFocusMode : public QObject, protected test::ShellBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    // Each row is text and its expected count: words are runs between white space, so punctuation
    // standing alone counts and punctuation inside a run does not split it. The third row gives
    // "one", the dash, "two,three" and the full stop, which makes 4. The last row has U+2029, Qt's
    // paragraph separator, acting as a break.
    void wordCountsAndNumbers_data();
    void wordCountsAndNumbers();
    void eachViewKeepsItsSectionAndLeavingRestoresTheLayout_data();
    void eachViewKeepsItsSectionAndLeavingRestoresTheLayout();
    void aNodeWithoutEditableProseRefusesFocusMode();
    void overlayCountsTheLiveTextAndTheScope();
    void overlayStaysInTheTopRightCorner();
    void slotAndPageKeysRestWhileF6MovesTheLayout();
    void theChoiceSurvivesAClosedWindowButNotTheExitButton();

private:
    // The defaulted comparison covers each field, so a field added here is at once part of what
    // leaving focus mode must restore. The sections string has one character per left section, "x"
    // for shown and "-" for hidden: "x---" is the first section alone.
    struct Layout {
        bool left, right, menu, status, toolBar;
        QString sections;
        QList<int> sizes;
        int page;
        bool operator==(const Layout &) const = default;
    };
    // Asks isHidden() and not isVisible(), because isVisible() is also false for a child of a
    // hidden parent. This way a section keeps its own answer while the whole splitter is hidden.
    // Without addToolBars() the toolBar field is simply false.
    Layout layout() {
        QString sections;
        for (int i = 0; i < 4; ++i)
            sections += leftSplitter().widget(i)->isHidden() ? QLatin1Char('-') : QLatin1Char('x');
        return {!leftSplitter().isHidden(),
                !stack().isHidden(),
                !m_window->menuBar()->isHidden(),
                !m_window->statusBar()->isHidden(),
                m_toolBar && !m_toolBar->isHidden(),
                sections,
                leftSplitter().sizes(),
                stack().currentIndex()};
    }
    QLabel &countLabel() { return *part<QLabel>("focusWordCountLabel"); }
    FocusMode &focus() { return *m_window->findChild<FocusMode *>(); }
    // The formatting tool bar stands in for the window's own tool bar; the
    // panel's tool bar must never be touched.
    void addToolBars() {
        // The window becomes the parent, which is why the direct-children search in the layout
        // test finds this bar but not the panel's.
        m_toolBar = m_window->addToolBar(QStringLiteral("Formatting"));
        m_panelToolBar = new QToolBar(leftSplitter().widget(0));
        // A child added to a parent that is already shown stays hidden until it is shown itself,
        // and the later check on this bar would then fail for the wrong reason.
        m_panelToolBar->show();
    }

    // Both bars belong to their Qt parents, so nothing here deletes them.
    QToolBar *m_toolBar = nullptr;
    QToolBar *m_panelToolBar = nullptr;
};

void TestFocusMode::wordCountsAndNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("words");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks") << " \n\t " << 0;
    QTest::newRow("punctuation counts") << "one — two,three  ." << 4;
    QTest::newRow("line breaks") << "a\nb\u2029c" << 3;
}

void TestFocusMode::wordCountsAndNumbers() {
    QFETCH(QString, text);
    QFETCH(int, words);
    QCOMPARE(FocusMode::countWords(text), words);
    // The grouping checks do not depend on the row and simply run again with each one. They cover
    // one comma, none below a thousand, and two.
    QCOMPARE(FocusMode::groupedNumber(12345), QString("12,345"));
    QCOMPARE(FocusMode::groupedNumber(999), QString("999"));
    QCOMPARE(FocusMode::groupedNumber(1234567), QString("1,234,567"));
}

// The sections column is read only when left is true, so rows that hide the whole splitter leave
// it empty.
void TestFocusMode::eachViewKeepsItsSectionAndLeavingRestoresTheLayout_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("left");
    QTest::addColumn<QString>("sections");
    QTest::addColumn<bool>("right");
    QTest::newRow("content editor") << "View>Content Editor" << false << QString() << false;
    QTest::newRow("corkboard") << "View>Corkboard" << true << QString("x---") << false;
    QTest::newRow("timeline") << "View>Timeline View" << false << QString() << true;
}

void TestFocusMode::eachViewKeepsItsSectionAndLeavingRestoresTheLayout() {
    QFETCH(QString, view);
    QFETCH(bool, left);
    QFETCH(QString, sections);
    QFETCH(bool, right);
    openBook({}, {QStringLiteral("index")});
    addToolBars();
    clickNode(m_scenes.at(0));
    entry("View>Annotations")->trigger();
    entry(view)->trigger();
    // Lets pending layout work finish first, since the snapshot holds splitter sizes that are
    // compared exactly later.
    QCoreApplication::processEvents();
    const Layout before = layout();
    // At least two sections must stand open beforehand. Otherwise the corkboard row, which keeps
    // one, would hide nothing and restoring would prove little.
    QVERIFY(before.sections.count('x') >= 2);

    press(Qt::Key_F11);
    QVERIFY(focus().isActive());
    QVERIFY(entry("View>Focus Mode")->isChecked());
    QVERIFY(m_window->menuBar()->isHidden());
    QVERIFY(m_window->statusBar()->isHidden());
    QVERIFY(m_toolBar->isHidden());
    // The formatting tool bar too, and every other tool bar of the window itself.
    const QList<QToolBar *> windowBars = m_window->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly);
    QVERIFY(windowBars.size() >= 2);
    for (QToolBar *bar : windowBars)
        QVERIFY2(bar->isHidden(), qPrintable(bar->windowTitle()));
    QVERIFY(!m_panelToolBar->isHidden());
    QCOMPARE(!leftSplitter().isHidden(), left);
    if (left) {
        QCOMPARE(layout().sections, sections);
        // The hidden sections must hold no width, which leaves the splitter's space to the first
        // one.
        QCOMPARE(leftSplitter().sizes().at(1) + leftSplitter().sizes().at(2) + leftSplitter().sizes().at(3), 0);
    }
    QCOMPARE(!stack().isHidden(), right);
    if (right)
        QCOMPARE(stack().currentIndex(), PANEL_STORYTIME);
    QVERIFY(part<QFrame>("FocusOverlay")->isVisible());
    QCOMPARE(stored("focus_mode_active"), OrderedJson(true));

    press(Qt::Key_F11);
    QVERIFY(!focus().isActive());
    QVERIFY(!part<QFrame>("FocusOverlay")->isVisible());
    QVERIFY(!entry("View>Focus Mode")->isChecked());
    const Layout after = layout();
    // The single fields come first so that a failure prints the value that differs; the whole
    // comparison after them covers the rest.
    QCOMPARE(after.sections, before.sections);
    QCOMPARE(after.sizes, before.sizes);
    QCOMPARE(after.page, before.page);
    QVERIFY(after == before);
    for (QToolBar *bar : windowBars)
        QVERIFY2(!bar->isHidden(), qPrintable(bar->windowTitle()));
    QCOMPARE(stored("focus_mode_active"), OrderedJson(false));
    // The View menu's page tick was never touched.
    QCOMPARE(entry("View>Annotations")->isChecked(), view != "View>Timeline View");
}

void TestFocusMode::aNodeWithoutEditableProseRefusesFocusMode() {
    openBook();
    addToolBars();
    clickNode(m_one);
    QVERIFY(m_window->contentEdit()->isReadOnly());
    const Layout before = layout();
    // Answers the refusal dialog, so the key press can return and the record be examined.
    m_prompts.dialogHandler = [](QDialog &) { return int(QDialog::Accepted); };
    press(Qt::Key_F11);
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QString("dialog"));
    QCOMPARE(m_prompts.asked().first().title, QString("Focus Mode Unavailable"));
    QVERIFY(!focus().isActive());
    QVERIFY(!entry("View>Focus Mode")->isChecked());
    QVERIFY(layout() == before);
    // A refusal writes no value at all, which is different from storing false as leaving focus
    // mode does.
    QVERIFY(!settings().hasManuscriptOverride("focus_mode_active"));
    // The View entry refuses the same way and stays unticked.
    entry("View>Focus Mode")->trigger();
    // The entry is checkable and triggering flips its tick, so the refusal has to take the tick
    // back.
    QVERIFY(!entry("View>Focus Mode")->isChecked());
    QVERIFY(!focus().isActive());
}

void TestFocusMode::overlayCountsTheLiveTextAndTheScope() {
    QString longChapter;
    for (int i = 0; i < 1234; ++i)
        longChapter += QStringLiteral("word ");
    // The fourth text is 1,234 repeated words, enough to show the thousands comma in the label. In
    // the content editor the label has no scope suffix; the corkboard and the timeline add
    // "Chapter" or "Scene".
    openBook({QStringLiteral("<p>one two three</p>"), {}, {}, QStringLiteral("<p>%1</p>").arg(longChapter)});
    clickNode(m_scenes.at(0));
    press(Qt::Key_F11);
    QCOMPARE(countLabel().text(), QString("3 words"));
    // Unsaved typing counts at once.
    QTextCursor end = m_window->contentEdit()->textCursor();
    // Typing has to go in at the end: three words plus " four five" make 5. Typed at the start,
    // "five" would join "one" and the count would be 4.
    end.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(end);
    QTest::keyClicks(m_window->contentEdit(), " four five");
    QCOMPARE(countLabel().text(), QString("5 words"));
    press(Qt::Key_F11);

    entry("View>Corkboard")->trigger();
    clickNode(m_two);
    press(Qt::Key_F11);
    QCOMPARE(countLabel().text(), QString("1,234 words \u00B7 Chapter"));
    clickNode(m_scenes.at(0));
    QCOMPARE(countLabel().text(), QString("5 words \u00B7 Scene"));
    // The Timeline view counts the same way.
    press(Qt::Key_F6);
    QVERIFY(part("timelinePanel")->isVisible());
    QCOMPARE(countLabel().text(), QString("5 words \u00B7 Scene"));
}

void TestFocusMode::overlayStaysInTheTopRightCorner() {
    openBook();
    clickNode(m_scenes.at(0));
    press(Qt::Key_F11);
    QWidget *central = m_window->centralWidget();
    auto *overlay = part<QFrame>("FocusOverlay");
    QCOMPARE(overlay->parentWidget(), central);
    QCOMPARE(part<QPushButton>("focusExitButton")->text(), QString("Exit Focus Mode  (F11)"));
    for (const QSize size : {QSize(1100, 700), QSize(1400, 900)}) {
        m_window->resize(size);
        // A window system may apply a resize late, so the size is awaited before the overlay is
        // measured.
        QTRY_COMPARE(m_window->size(), size);
        QCoreApplication::processEvents();
        // QRect::right() is left plus width minus 1, hence the extra 1. With a central widget 1100
        // wide and a right edge at 1087, the gap is 1100 - 1087 - 1 = 12. Two window sizes show
        // that the overlay follows the corner.
        QCOMPARE(central->width() - overlay->geometry().right() - 1, 12);
        QCOMPARE(overlay->geometry().top(), 72);
    }
}

void TestFocusMode::slotAndPageKeysRestWhileF6MovesTheLayout() {
    openBook();
    clickNode(m_scenes.at(0));
    press(Qt::Key_F11);
    // Remembered so that F7 in both directions can be shown to leave the page alone; F5 in both
    // directions must likewise leave the last section hidden.
    const int page = stack().currentIndex();
    press(Qt::Key_F7);
    press(Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(stack().currentIndex(), page);
    press(Qt::Key_F5);
    press(Qt::Key_F5, Qt::ShiftModifier);
    QVERIFY(leftSplitter().widget(3)->isHidden());

    // F6 goes on to the corkboard in its own focus layout; the choice stays stored.
    press(Qt::Key_F6);
    QVERIFY(focus().isActive());
    QVERIFY(part("corkboard")->isVisible());
    QVERIFY(!leftSplitter().isHidden());
    QCOMPARE(stored("focus_mode_active"), OrderedJson(true));
    QVERIFY(entry("View>Focus Mode")->isChecked());
    press(Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(part("editorPanel")->isVisible());
    // The splitter was shown for the corkboard a step earlier, so stepping back must apply the
    // editor's layout anew.
    QVERIFY(leftSplitter().isHidden());
    QVERIFY(focus().isActive());

    // Back on the board, a node without editable prose cannot take the
    // editor's focus layout: focus mode ends and is not stored as on.
    press(Qt::Key_F6);
    clickNode(m_one);
    m_prompts.dialogHandler = [](QDialog &) { return int(QDialog::Accepted); };
    press(Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(!focus().isActive());
    // Ending this way also brings the window's own bars back, not just the flag down.
    QVERIFY(!m_window->menuBar()->isHidden());
    QCOMPARE(stored("focus_mode_active"), OrderedJson(false));
}

void TestFocusMode::theChoiceSurvivesAClosedWindowButNotTheExitButton() {
    openBook();
    clickNode(m_scenes.at(0));
    press(Qt::Key_F11);
    QVERIFY(m_window->close());
    // Closing the window leaves the stored choice on, unlike the exit button further down, which
    // stores false.
    QCOMPARE(stored("focus_mode_active"), OrderedJson(true));

    QVERIFY(showWindow());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    reopen();
    // Focus mode is checked after a scene is selected, because a node without editable prose
    // cannot take the editor's focus layout.
    clickNode(m_scenes.at(0));
    QVERIFY(focus().isActive());
    QVERIFY(m_window->menuBar()->isHidden());
    QTest::mouseClick(part<QPushButton>("focusExitButton"), Qt::LeftButton);
    QVERIFY(!focus().isActive());
    QVERIFY(!m_window->menuBar()->isHidden());
    QCOMPARE(stored("focus_mode_active"), OrderedJson(false));

    QVERIFY(showWindow());
    reopen();
    // The second restart reads the false left by the exit button and comes up in the normal
    // layout.
    QVERIFY(!focus().isActive());
}

LARKSPAN_TEST_MAIN(TestFocusMode)
#include "tst_focusmode.moc"

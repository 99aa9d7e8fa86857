/*
 * Checks how a freshly built MainWindow without a manuscript is laid out and what state its
 * widgets start in, from the three columns and their panels to the status bar, timers and header
 * colours. init sets the light theme, prepares the fixture and builds the shared window, in that
 * order; cleanup takes it down and restores the theme, which belongs to the application and not to
 * a window. Tests fetch widgets by object name, so those names are part of what is checked. Tests
 * about geometry or visibility first show the window and wait for it, while the others inspect it
 * unshown. Tests that need another theme or other timings build a second window of their own.
 */
#include "database/dbhandler.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/shell/mainwindow.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/common/themeservice.h"
#include "gui/common/windowconstants.h"
#include "gui/editor/resizableimagetextedit.h"
#include "support/outlinerows.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace larkspan;

class TestMainWindowLayout : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowBuildsWithNoManuscript();
    void threeColumnsWithStretchOneThreeOne();
    void leftSplitterSectionsSizesAndLockedHandles();
    void draggingALockedHandleMovesNothing();
    void treePanelHeaderLegendAndTree();
    void indexPanelTable();
    void centreColumnShowsOnlyTheEditors();
    void rightStackPages_data();
    void rightStackPages();
    void nothingCanBeTypedWithoutANode();
    void statusBarWidgetsLeftToRight();
    void statusBarInitialStates();
    void timersUseTheGivenDurations();
    void panelHeaderColoursFollowTheTheme_data();
    void panelHeaderColoursFollowTheTheme();

private:
    // Dereferences m_window without a check, so it may be used only after init has built the
    // window.
    MainWindow &window() { return *m_window; }
};

void TestMainWindowLayout::init() {
    // The theme has to be in place before buildWindow, because the tests compare colours the
    // window has right after construction.
    applyTheme(*qApp, Theme::LIGHT);
    setUpWindowFixture();
    buildWindow();
}

void TestMainWindowLayout::cleanup() {
    tearDownWindowFixture();
    // panelHeaderColoursFollowTheTheme leaves the application on whichever theme its row applied.
    // Resetting it here keeps that from reaching later tests.
    applyTheme(*qApp, Theme::LIGHT);
}

void TestMainWindowLayout::windowBuildsWithNoManuscript() {
    QVERIFY(!window().manuscript().id());
    QVERIFY(!window().selection().nodeId());
    QVERIFY(!window().isUpdatingUi());
    QVERIFY(!window().startupDone());
    QCOMPARE(window().windowTitle(), QString("Larkspan v2.1.74"));
    QCOMPARE(test::topRowCount(*window().tree()), 0);
    // Building the window does not show it. Tests that need real geometry therefore call show
    // themselves.
    QVERIFY(!window().isVisible());
    QVERIFY(m_prompts.asked().isEmpty());
    // The cast gives both sides of the comparison the same pointer type, as contentEdit returns a
    // more derived editor.
    QCOMPARE(window().activeEditor(), static_cast<QTextEdit *>(window().contentEdit()));
    // QWidget::window returns the top-level ancestor, so this fails if the editor was left without
    // a parent.
    QCOMPARE(window().contentEdit()->window(), &window());
    QCOMPARE(window().entityContentHighlightColors().value("character"), QString("#ffb3d9"));
    QCOMPARE(window().entityContentHighlightColors().value("concept"), QString("#e1bee7"));
    // Highlighting starts switched off for every kind of entity, although the colours are already
    // filled in.
    for (bool on : window().entityContentHighlightEnabled())
        QVERIFY(!on);
    QCOMPARE(window().entityContentHighlightEnabled().size(), 5);
}

void TestMainWindowLayout::threeColumnsWithStretchOneThreeOne() {
    auto *row = window().centralWidget()->findChild<QWidget *>("contentRow");
    QVERIFY(row);
    auto *box = qobject_cast<QHBoxLayout *>(row->layout());
    QVERIFY(box);
    // The count covers spacers as well as widgets, so an extra stretch item between the columns
    // would fail here.
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemAt(0)->widget(), part<QSplitter>("leftSplitter"));
    QCOMPARE(box->itemAt(1)->widget(), part("middleWidget"));
    QCOMPARE(box->itemAt(2)->widget(), part<QStackedWidget>("rightStack"));
    // The factors share out the width: of 1500 pixels the columns get roughly 300, 900 and 300,
    // less margins and spacing and as far as minimum widths allow.
    QCOMPARE(box->stretch(0), 1);
    QCOMPARE(box->stretch(1), 3);
    QCOMPARE(box->stretch(2), 1);

    // The first show maximises a window with no saved geometry; size it after.
    window().show();
    // Sizes and positions mean little until the window is exposed, so the wait comes before any
    // geometry is read.
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    window().showNormal();
    window().resize(1500, 900);
    // The window system may apply a resize late, so the width is polled instead of being read
    // once.
    QTRY_COMPARE(window().width(), 1500);
    // These positions are relative to the parent. They can be compared because the three columns
    // sit in the same row widget.
    const int left = part<QSplitter>("leftSplitter")->geometry().x();
    const int middle = part("middleWidget")->geometry().x();
    const int right = part<QStackedWidget>("rightStack")->geometry().x();
    QVERIFY(left < middle && middle < right);
    // Asks for twice the side width although the stretch is three to one, which leaves room for
    // minimum widths and rounding: about 900 against 2 * 300 = 600.
    QVERIFY(part("middleWidget")->width() > 2 * part<QSplitter>("leftSplitter")->width());
    QVERIFY(part("middleWidget")->width() > 2 * part<QStackedWidget>("rightStack")->width());
}

void TestMainWindowLayout::leftSplitterSectionsSizesAndLockedHandles() {
    QSplitter *splitter = part<QSplitter>("leftSplitter");
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->count(), 4);
    QCOMPARE(splitter->widget(0)->objectName(), QString("treePanel"));
    QCOMPARE(splitter->widget(1), window().indexPanel());
    QCOMPARE(splitter->widget(2), part("collectionsPanel"));
    QCOMPARE(splitter->widget(3), part("researchTreePanel"));
    // isHidden is used because the window has not been shown yet. isVisible would be false for
    // every section, whether or not it was hidden on purpose.
    QVERIFY(!window().indexPanel()->isHidden());
    QVERIFY(part("collectionsPanel")->isHidden());
    QVERIFY(part("researchTreePanel")->isHidden());
    // Hidden sections report zero; the collections section keeps its 200 for when it is shown.
    // The splitter keeps the sizes it was given (a section never below its
    // minimum) and lays the visible ones out in proportion.
    QDataStream stream(splitter->saveState());
    // A saved splitter state begins with a marker, a version and then the list of section sizes,
    // so the values must be read in this order. The rest of the state is not needed.
    qint32 marker = 0, version = 0;
    QList<int> stored;
    stream >> marker >> version >> stored;
    // The list follows the section order: tree 300, index 80, collections 200, research 0. sizes()
    // could not show the 200, since it reports zero for a hidden section.
    QCOMPARE(stored, (QList<int>{300, 80, 200, 0}));
    window().resize(1400, 900);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QList<int> shown = splitter->sizes();
    QCOMPARE(shown.at(2), 0);
    QCOMPARE(shown.at(3), 0);
    // The given sizes have a ratio of 300 to 80, which is 3.75, so a factor of 3 still holds after
    // scaling and rounding.
    QVERIFY(shown.at(0) > 3 * shown.at(1));
    part("collectionsPanel")->show();
    // Showing a section only schedules a new layout. Events are processed so that the sizes read
    // next include it.
    QCoreApplication::processEvents();
    shown = splitter->sizes();
    // The order mirrors the given sizes, 300 over 200 over 80, even though collections stands
    // below the index in the splitter.
    QVERIFY(shown.at(0) > shown.at(2) && shown.at(2) > shown.at(1));
    QCOMPARE(shown.at(3), 0);
    part("collectionsPanel")->hide();
    // Counting starts at 1 because handle n lies above section n, and Qt keeps handle 0 hidden.
    // Four sections thus have three handles to lock.
    for (int handle = 1; handle <= 3; ++handle)
        QVERIFY2(!splitter->handle(handle)->isEnabled(), qPrintable(QString::number(handle)));
}

void TestMainWindowLayout::draggingALockedHandleMovesNothing() {
    window().resize(1400, 900);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QSplitter *splitter = part<QSplitter>("leftSplitter");
    // Taken after the window is exposed, so that a late first layout is not mistaken for a drag.
    const QList<int> before = splitter->sizes();
    // Handle 1 separates the tree from the index, the two sections visible here, so an unlocked
    // drag would have something to resize.
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(0, 120));
    // The release repeats the offset of the move, so press, move and release make up a full drag
    // of 120 pixels downwards.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, 120));
    QCOMPARE(splitter->sizes(), before);
}

void TestMainWindowLayout::treePanelHeaderLegendAndTree() {
    QWidget *panel = part<QSplitter>("leftSplitter")->widget(0);
    auto labels = panel->findChildren<QLabel *>();
    // QVERIFY leaves the test when it fails, so at(0) below is never reached with an empty list.
    QVERIFY(labels.size() >= 3);
    QCOMPARE(labels.at(0)->text(), QString("<b>Structure</b>"));
    auto *legend = panel->findChild<QFrame *>("statusLegend");
    QVERIFY(legend);
    QCOMPARE(legend->frameShape(), QFrame::StyledPanel);
    QCOMPARE(legend->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(legend->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(legend->layout()->contentsMargins(), QMargins(6, 4, 6, 4));
    QCOMPARE(legend->layout()->spacing(), 2);
    auto *entries = legend->findChild<QLabel *>("statusLegendEntries");
    QVERIFY(entries);
    // The label holds HTML. Loading it into a document gives the text a reader sees, with
    // non-breaking spaces turned into plain ones, so the wording can be compared apart from its
    // markup.
    QTextDocument shown;
    shown.setHtml(entries->text());
    QCOMPARE(shown.toPlainText(), QString("\u25A0 To Do   \u25A0 Draft   \u25A0 Revised   \u25A0 Final"));
    // Colours are lost in the plain text, so they are looked for in the raw HTML.
    for (const char *colour : {"#D32F2F", "#F57C00", "#1565C0", "#2E7D32"})
        QVERIFY(entries->text().contains(colour));
    QVERIFY(window().tree()->isHeaderHidden());
    QCOMPARE(window().tree()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(window().tree()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(window().tree()->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestMainWindowLayout::indexPanelTable() {
    auto *table = window().indexPanel()->findChild<QTableView *>(QStringLiteral("indexTable"));
    QVERIFY(table);
    const QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), 0);
    // The model reports its two columns and their headings even with no rows, so the empty table
    // still shows its header.
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Term"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Hits"));
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    // A stretched last section would make Hits take up spare width, against its fit-to-contents
    // mode. The spare width is meant for Term.
    QVERIFY(!table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->alternatingRowColors());
    // Without a name, findChild returns the first label it meets, so another label placed ahead of
    // the heading would break this check.
    QCOMPARE(window().indexPanel()->findChild<QLabel *>()->text(), QString("<b>Index Terms</b>"));
    QCOMPARE(window().indexPanel()->layout()->spacing(), 4);
}

void TestMainWindowLayout::centreColumnShowsOnlyTheEditors() {
    // isVisible is true only when the ancestors are shown too, so the window has to be on screen
    // for these checks.
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QVERIFY(part("editorPanel")->isVisible());
    // The other views are made when first shown.
    for (const char *view : {"corkboard", "timelinePanel"}) {
        // A plain findChild is used because null is a valid answer here: the view may not have
        // been made yet, or may exist without being visible.
        const QWidget *made = window().findChild<QWidget *>(view);
        QVERIFY2(!made || !made->isVisible(), view);
    }
    QVERIFY(!part("researchDetailView")->isVisible());
    QCOMPARE(window().titleEdit()->height(), 40);
    QCOMPARE(window().titleEdit()->placeholderText(), QString("Title"));
    QCOMPARE(window().contentEdit()->placeholderText(), QString("Content"));
    QCOMPARE(window().contentEdit()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(window().contentEdit()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QStringList headers;
    // Gathers every label in the panel, so the comparison below also fails on an extra label, not
    // only on changed text.
    for (QLabel *label : part("editorPanel")->findChildren<QLabel *>())
        headers << label->text();
    QCOMPARE(headers, (QStringList{"<b>Title</b>", "<b>Content</b>"}));
    // Title above content.
    QVERIFY(window().titleEdit()->geometry().bottom() < window().contentEdit()->geometry().top());
}

void TestMainWindowLayout::rightStackPages_data() {
    // Rows use the PANEL_ constants instead of numbers, so each one ties a constant to the page
    // that must be found at that index.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("objectName");
    QTest::newRow("description") << PANEL_DESC << "descriptionPage";
    QTest::newRow("entities") << PANEL_ENTITIES << "entityPanelWidget";
    QTest::newRow("annotations") << PANEL_NOTES << "annotationsPanel";
    QTest::newRow("story time") << PANEL_STORYTIME << "timelineEntryPanel";
    QTest::newRow("citations") << PANEL_CITATIONS << "citationsPanel";
    QTest::newRow("image library") << PANEL_IMAGES << "imageLibraryPanel";
    QTest::newRow("built-in tokens") << PANEL_BUILTIN_TOKENS << "builtinTokensPanel";
}

void TestMainWindowLayout::rightStackPages() {
    QFETCH(int, index);
    QFETCH(QString, objectName);
    QStackedWidget *stack = part<QStackedWidget>("rightStack");
    QCOMPARE(stack->count(), PANEL_COUNT);
    // The description page is the starting page, so switching to it in its own row changes
    // nothing.
    QCOMPARE(stack->currentIndex(), PANEL_DESC);
    // A page the first paint does not show is made when the stack first switches to it.
    stack->setCurrentIndex(index);
    // The count is the same before and after the switch, so making a page must replace what held
    // its place and not add to the stack. Otherwise the PANEL_ constants would point at the wrong
    // pages.
    QCOMPARE(stack->count(), PANEL_COUNT);
    QCOMPARE(stack->widget(index)->objectName(), objectName);
    QCOMPARE(stack->currentWidget()->objectName(), objectName);
    // Only this row looks inside its page; the others check just the page's identity.
    if (index == PANEL_DESC) {
        QCOMPARE(part<QLabel>("descPanelLabel")->text(), QString("<b>Description</b>"));
        QCOMPARE(window().synopsisEdit()->placeholderText(), QString("Synopsis / Description"));
        QCOMPARE(window().synopsisEdit()->parentWidget(), stack->widget(PANEL_DESC));
    }
}

void TestMainWindowLayout::nothingCanBeTypedWithoutANode() {
    window().show();
    // Waits for the window to be active and not merely exposed, because keyboard focus takes
    // effect only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    for (QTextEdit *editor :
         {window().titleEdit(), window().synopsisEdit(), static_cast<QTextEdit *>(window().contentEdit())}) {
        editor->setFocus();
        // Keys are sent as real key events. Setting the text directly would bypass whatever keeps
        // the editor from accepting typing.
        QTest::keyClicks(editor, "words");
        QVERIFY2(editor->toPlainText().isEmpty(), qPrintable(editor->objectName()));
    }
}

void TestMainWindowLayout::statusBarWidgetsLeftToRight() {
    // The window is made wide so that all eight widgets have room and their positions can be told
    // apart.
    window().resize(1500, 900);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    // This label starts hidden, and a hidden widget gets no place in the layout. It is shown
    // first, and the events after that let the status bar arrange itself.
    part<QLabel>("messagesLabel")->show();
    QCoreApplication::processEvents();
    const QList<QWidget *> order = {part("wordCountLabel"),          part("spellCheckBox"),
                                    part("grammarCheckBox"),         part("tokensCheckBox"),
                                    part("languageToolStatusLabel"), part("zoteroStatusLabel"),
                                    part("todayWordsLabel"),         part("messagesLabel")};
    for (int i = 0; i < order.size(); ++i) {
        // The common parent matters for the next check too: x positions can only be compared
        // within the same widget.
        QCOMPARE(order.at(i)->parentWidget(), static_cast<QWidget *>(window().statusBar()));
        // The first widget has no neighbour on its left. From the second on, each must start
        // strictly to the right of the one before.
        if (i > 0)
            QVERIFY2(order.at(i - 1)->geometry().x() < order.at(i)->geometry().x(),
                     qPrintable(order.at(i)->objectName()));
    }
}

void TestMainWindowLayout::statusBarInitialStates() {
    auto *spell = part<QCheckBox>("spellCheckBox");
    auto *grammar = part<QCheckBox>("grammarCheckBox");
    auto *tokens = part<QCheckBox>("tokensCheckBox");
    auto *languageTool = part<QLabel>("languageToolStatusLabel");
    auto *zotero = part<QLabel>("zoteroStatusLabel");
    auto *wordCount = part<QLabel>("wordCountLabel");
    auto *todayWords = part<QLabel>("todayWordsLabel");
    auto *messages = part<QLabel>("messagesLabel");
    QCOMPARE(spell->text(), QString("Spell"));
    // Inline grammar checking is still to come; Spell waits for a manuscript.
    QCOMPARE(spell->toolTip(), QString("Enable inline spell checking for this manuscript"));
    QCOMPARE(grammar->text(), QString("Grammar"));
    QCOMPARE(grammar->toolTip(),
             QString("Grammar checking unavailable \u2014 LanguageTool was not detected (configure it in "
                     "Preferences \u2192 Grammar)."));
    // The box names what a tick shows: unticked, it never reads "Show Tokens" while tokens are shown.
    QCOMPARE(tokens->text(), QString("Show Text && Images"));
    // The tooltip has a single ampersand where the box text has two. In a check box's text one
    // ampersand marks a shortcut letter, so it is doubled to appear as a character.
    QVERIFY(tokens->toolTip().startsWith("Checked (Show Text & Images): citations render as chips"));
    QVERIFY(tokens->toolTip().endsWith("Tokens are protected from accidental edits in both modes."));
    // With no manuscript open there is nothing for these boxes to act on, so they start both
    // disabled and unticked.
    for (QCheckBox *box : {spell, grammar, tokens}) {
        QVERIFY(!box->isEnabled());
        QVERIFY(!box->isChecked());
    }

    // One document serves both status labels, since setHtml replaces the previous content.
    QTextDocument shown;
    shown.setHtml(languageTool->text());
    QCOMPARE(shown.toPlainText(), QString("\u25CF LanguageTool"));
    // LanguageTool is looked for at once; no server is known here.
    QVERIFY(languageTool->text().contains("#9E9E9E"));
    QVERIFY(languageTool->toolTip().startsWith(QString("LanguageTool not detected.")));
    shown.setHtml(zotero->text());
    QCOMPARE(shown.toPlainText(), QString("\u25CF Zotero"));
    // Both integrations start with the same grey dot. The end of this test shows it changing to
    // green.
    QVERIFY(zotero->text().contains("#9E9E9E"));
    // The first probe may already have answered that no Zotero runs here.
    QVERIFY2(zotero->toolTip() == QString("Checking whether Zotero is running\u2026") ||
                 zotero->toolTip().startsWith(QString("Zotero is not running")),
             qPrintable(zotero->toolTip()));
    QCOMPARE(languageTool->contentsMargins().left(), 8);
    QCOMPARE(zotero->contentsMargins().left(), 8);
    QCOMPARE(wordCount->contentsMargins().left(), 8);
    QCOMPARE(todayWords->contentsMargins().right(), 8);
    QVERIFY(wordCount->text().isEmpty());
    QVERIFY(todayWords->text().isEmpty());

    // The window is never shown in this test, so isHidden is what tells a deliberately hidden
    // label from one that is merely not on screen.
    QVERIFY(messages->isHidden());
    QCOMPARE(messages->toolTip(), QString("Messages from the Larkspan team"));
    QCOMPARE(messages->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(messages->contentsMargins().right(), 8);

    // Calls the helper directly, so the connected look can be checked without a running Zotero.
    // The dot must turn from #9E9E9E to #4CAF50 and the tooltip must be replaced.
    setIntegrationStatus(zotero, "Zotero", true, "Zotero is running.");
    QVERIFY(zotero->text().contains("#4CAF50"));
    QCOMPARE(zotero->toolTip(), QString("Zotero is running."));
}

void TestMainWindowLayout::timersUseTheGivenDurations() {
    auto *zoteroProbe = part<QTimer>("zoteroStatusTimer");
    // The probe runs from the start and repeats, here every 20000 ms or 20 seconds, so it can
    // notice Zotero being started or closed later.
    QVERIFY(zoteroProbe->isActive());
    QVERIFY(!zoteroProbe->isSingleShot());
    QCOMPARE(zoteroProbe->interval(), 20000);
    QCOMPARE(part<QTimer>("contextPersistTimer")->interval(), 150);
    QCOMPARE(part<QTimer>("entityPanelTimer")->interval(), 400);
    QCOMPARE(part<QTimer>("tokenUnderlineTimer")->interval(), 150);
    // These timers fire once per start and must be idle in a new window, so no delayed work is
    // pending before anything has happened.
    for (const char *name :
         {"contextPersistTimer", "entityPanelTimer", "restorePointTimer", "tokenUnderlineTimer", "grammarCheckTimer"}) {
        QVERIFY2(part<QTimer>(name)->isSingleShot(), name);
        QVERIFY2(!part<QTimer>(name)->isActive(), name);
    }

    // Only two durations are changed; the other options keep their defaults.
    MainWindowOptions quick;
    quick.zoteroProbeIntervalMs = 5;
    quick.contextPersistMs = 1;
    // A second window is built because the shared one already has its timers. It is searched with
    // windowPart, which takes the window to look in.
    MainWindow other(*m_manuscripts, m_prompts, quick);
    QCOMPARE(test::windowPart<QTimer>(other, "zoteroStatusTimer")->interval(), 5);
    QCOMPARE(test::windowPart<QTimer>(other, "contextPersistTimer")->interval(), 1);
}

void TestMainWindowLayout::panelHeaderColoursFollowTheTheme_data() {
    QTest::addColumn<Theme>("theme");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("border");
    QTest::addColumn<QString>("tint");
    QTest::addColumn<QString>("muted");
    QTest::addColumn<bool>("dark");
    // Light, deuteranopia and tritanopia expect identical colours here. High contrast has its own
    // background and border but shares the tint and muted text of dark, and those two alone count
    // as dark.
    QTest::newRow("light") << Theme::LIGHT << "#eeeeee" << "#cccccc" << "#eaf4ea" << "#444444" << false;
    QTest::newRow("dark") << Theme::DARK << "#1f1f1f" << "#3a3a3a" << "#23332a" << "#aaaaaa" << true;
    QTest::newRow("high contrast") << Theme::HIGH_CONTRAST << "#000000" << "#ffffff" << "#23332a" << "#aaaaaa"
                                   << true;
    QTest::newRow("deuteranopia") << Theme::DEUTERANOPIA << "#eeeeee" << "#cccccc" << "#eaf4ea" << "#444444" << false;
    QTest::newRow("tritanopia") << Theme::TRITANOPIA << "#eeeeee" << "#cccccc" << "#eaf4ea" << "#444444" << false;
}

void TestMainWindowLayout::panelHeaderColoursFollowTheTheme() {
    QFETCH(Theme, theme);
    QFETCH(QString, background);
    QFETCH(QString, border);
    QFETCH(QString, tint);
    QFETCH(QString, muted);
    QFETCH(bool, dark);
    // The shared window was built under the light theme in init, so the row applies its theme
    // first and then builds a new window.
    applyTheme(*qApp, theme);
    MainWindow themed(*m_manuscripts, m_prompts);
    // The whole style sheet is compared as text, so spacing and order count. The dark row expects
    // "background: #1f1f1f; border-bottom: 1px solid #3a3a3a; padding-left: 6px;".
    const QString expected =
        "background: " + background + "; border-bottom: 1px solid " + border + "; padding-left: 6px;";
    QCOMPARE(test::windowPart<QLabel>(themed, "descPanelLabel")->styleSheet(), expected);
    for (QLabel *header :
         {test::windowPart<QLabel>(themed, "descPanelLabel"), themed.indexPanel()->findChild<QLabel *>()}) {
        QCOMPARE(header->styleSheet(), expected);
        // Equal minimum and maximum heights pin the header at 28 pixels, whatever its font or the
        // space around it.
        QCOMPARE(header->minimumHeight(), 28);
        QCOMPARE(header->maximumHeight(), 28);
        QCOMPARE(header->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(header->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    // These helpers take no window, so they answer for the theme last applied to the application.
    QCOMPARE(readOnlyTint(), tint);
    QCOMPARE(readOnlyMutedText(), muted);
    QCOMPARE(isDarkTheme(), dark);
}

// The moc include has to follow, since the Q_OBJECT class is defined in this source file.
LARKSPAN_TEST_MAIN(TestMainWindowLayout)
#include "tst_mainwindowlayout.moc"

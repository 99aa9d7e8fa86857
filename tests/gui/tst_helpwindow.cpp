/*
 * Opens the help dialog by F1 or the menu and checks its tree, page, hit label and highlights,
 * with a few cases that work on the dialog or the tool bar alone. Tests that need known hits call
 * writeWorkingCopy() and show a working-copy build, as other builds show the shipped topics.
 * openHelp() runs the test's checks inside the dialog handler, where view() collects the named
 * widgets and highlights() turns the page's marks into short strings. Those strings are character
 * positions in the page's plain text, so the expected values depend on the exact wording of the
 * small test tree.
 */
#include "gui/common/nodeselection.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/help/helpdialog.h"
#include "services/app/helpcontentservice.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QTextEdit>
#include <QTreeWidgetItemIterator>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;

// The help window opened from the running window: which topics it shows, the
// accordion, the search's count and highlights, and stepping through hits.
class TestHelpWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init() { setUpWindowFixture(); }
    void cleanup() { tearDownWindowFixture(); }

    void opensTheShippedHelp_data();
    void opensTheShippedHelp();
    void anEmptyListShowsTheDefaultTree();
    void searchCountsHits_data();
    void searchCountsHits();
    void stepsWalkTheHitsAcrossTopics();
    void choosingATopicByHandKeepsTheHits();
    void headingsLoseTheirOwnSizes_data();
    void headingsLoseTheirOwnSizes();
    void noTitleIsCutAtTheFirstSize();
    void f1OffersNothingWithoutAHelpWindow();

private:
    // Five "apple" in three topics (one of them three levels deep) and one "aaa".
    void writeWorkingCopy() {
        // Wording and order matter, because the tests count characters in these pages. Fruit has
        // two hits for "apple", Pies one and Deep two; the heading "Fruit" takes positions 0 to 5,
        // so its first hit starts at 6.
        const OrderedJson tree = OrderedJson::parse(R"([
          {"title":"Fruit","section":true,"html":"<h1>Fruit</h1><p>Apple and apple.</p>","children":[
            {"title":"Pies","html":"<p>An APPLE pie.</p>","children":[
              {"title":"Deep","html":"<p>apple crumble, apple tart</p>"}]},
            {"title":"Letters","html":"<p>aaa</p>"}]},
          {"title":"Other","html":"<p>nothing here</p>"}])");
        HelpContentService(*m_db).saveWorkingTopics(tree);
    }
    // Opens the help as `road` says and hands the shown dialog to `look`.
    void openHelp(const QString &road, const std::function<void(HelpDialog &)> &look) {
        // Set by the handler and checked at the end, so a road that opens nothing fails instead of
        // skipping the checks in `look`.
        bool shown = false;
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *help = qobject_cast<HelpDialog *>(&dialog);
            if (help) {
                shown = true;
                help->show();
                // A failed check inside `look` ends that callback alone; the handler still returns
                // and the dialog is closed.
                look(*help);
            }
            // The help is read and not confirmed, so each dialog gets the same answer, whether it
            // was the help window or not.
            return int(QDialog::Rejected);
        };
        if (road == QLatin1String("F1")) {
            QTest::keyClick(m_window.get(), Qt::Key_F1);
        } else {
            QAction *entry = test::menuEntry(m_window->menuBar(), road);
            QVERIFY(entry && entry->isEnabled());
            entry->trigger();
        }
        QVERIFY2(shown, qPrintable(road + " opened no help window"));
    }
    // Searches all levels, folded ones included, and gives null when the title is absent, which
    // some tests use as proof that a topic is not shown.
    static QTreeWidgetItem *find(QTreeWidget &tree, const QString &title) {
        const auto items = tree.findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    // The pointers are borrowed from the dialog and must not be kept beyond the callback that
    // received it.
    struct View {
        QLineEdit *field;
        QLabel *hits;
        QToolButton *prev;
        QToolButton *next;
        QTreeWidget *tree;
        QTextBrowser *page;
    };
    // The widgets are found by object name, and a name that does not match leaves a null pointer
    // in its field.
    static View view(HelpDialog &dialog) {
        return {dialog.findChild<QLineEdit *>(QStringLiteral("helpSearchField")),
                dialog.findChild<QLabel *>(QStringLiteral("helpHitLabel")),
                dialog.findChild<QToolButton *>(QStringLiteral("helpPrevButton")),
                dialog.findChild<QToolButton *>(QStringLiteral("helpNextButton")),
                dialog.findChild<QTreeWidget *>(QStringLiteral("helpTopicTree")),
                dialog.findChild<QTextBrowser *>(QStringLiteral("helpPage"))};
    }
    // The highlighted stretches of the page: "start-end" with * on the current hit.
    static QStringList highlights(QTextBrowser &page) {
        // The list follows the order of the page's extra selections. The current hit is told apart
        // by its background colour alone, so a change of that colour in the dialog must be made
        // here too.
        QStringList out;
        for (const auto &selection : page.extraSelections())
            out << QStringLiteral("%1-%2%3")
                       .arg(selection.cursor.selectionStart())
                       .arg(selection.cursor.selectionEnd())
                       .arg(selection.format.background().color() == QColor(QStringLiteral("#ffb74d"))
                                ? QStringLiteral("*")
                                : QString());
        return out;
    }
};

void TestHelpWindow::opensTheShippedHelp_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("F1") << QStringLiteral("F1");
    QTest::newRow("menu") << QStringLiteral("Help>Help Content");
}

// Also fixes the state at opening: the first topic is current and open, the other section is
// folded, and with no search there are no hits to step through.
void TestHelpWindow::opensTheShippedHelp() {
    QFETCH(QString, road);
    MainWindowOptions options;
    options.workingCopyBuild = false;
    QVERIFY(showWindow(options));
    // An installed program shows the shipped copy even where a working copy exists.
    writeWorkingCopy();
    openHelp(road, [](HelpDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Larkspan Help"));
        QVERIFY(dialog.isModal());
        View v = view(dialog);
        // Fruit exists only in the working copy, so its absence shows which tree was loaded.
        QVERIFY(!find(*v.tree, QStringLiteral("Fruit")));
        QTreeWidgetItem *tools = find(*v.tree, QStringLiteral("Writing Tools"));
        QVERIFY(tools && tools->font(0).bold());
        QVERIFY(find(*v.tree, QStringLiteral("External LanguageTool Integration")));
        QTreeWidgetItem *first = v.tree->topLevelItem(0);
        QCOMPARE(v.tree->currentItem(), first);
        QVERIFY(first->isExpanded());
        QVERIFY(!tools->isExpanded());
        QVERIFY(v.page->toPlainText().startsWith(first->text(0)));
        QCOMPARE(v.hits->text(), QStringLiteral("0 hits"));
        // With no hits there is nowhere to step, so both buttons are off.
        QVERIFY(!v.next->isEnabled() && !v.prev->isEnabled());
        // Choosing a section closes the one that was open.
        v.tree->setCurrentItem(tools);
        // The accordion works by selection alone: making a section current opens it and folds the
        // one before, with no click on its arrow.
        QVERIFY(tools->isExpanded());
        QVERIFY(!first->isExpanded());
        QVERIFY(v.page->toPlainText().startsWith(QStringLiteral("Writing Tools")));
    });
}

void TestHelpWindow::anEmptyListShowsTheDefaultTree() {
    // An empty array is replaced by a built-in tree, so the dialog has a topic to show even then.
    HelpDialog dialog(nullptr, OrderedJson::array());
    View v = view(dialog);
    QCOMPARE(v.tree->topLevelItemCount(), 1);
    QTreeWidgetItem *top = v.tree->topLevelItem(0);
    QCOMPARE(top->text(0), QStringLiteral("Getting Started"));
    QVERIFY(top->font(0).bold());
    QVERIFY(top->isExpanded());
    QCOMPARE(top->child(0)->text(0), QStringLiteral("Welcome to Larkspan"));
    // The plain text has the heading and the paragraph on separate lines, which is the text that
    // highlight positions count in.
    QCOMPARE(v.page->toPlainText(),
             QStringLiteral("Getting Started\nAn introduction to Larkspan and how to begin your first project."));
}

// Positions are worked out from the page text. In "Fruit", line break, "Apple and apple." the hits
// lie at 6-11 and 16-21, and the star marks the current one. The label names the number of topics
// when there is more than one.
void TestHelpWindow::searchCountsHits_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("stepping");
    QTest::addColumn<QString>("shown");      // the topic shown after the search
    QTest::addColumn<QStringList>("marked"); // its highlights
    QTest::newRow("five hits in three topics, case folded")
        << QStringLiteral("apple") << QStringLiteral("1 / 5  (across 3 topics)") << true << QStringLiteral("Fruit")
        << QStringList{QStringLiteral("6-11*"), QStringLiteral("16-21")};
    // The trailing blank shows that the query is trimmed; taken literally, "APPLE " would miss the
    // hit that is followed by a full stop.
    QTest::newRow("capitals find lower case")
        << QStringLiteral("APPLE ") << QStringLiteral("1 / 5  (across 3 topics)") << true << QStringLiteral("Fruit")
        << QStringList{QStringLiteral("6-11*"), QStringLiteral("16-21")};
    // In "aaa" the search takes 0-2 and goes on from 2, where a single letter is left, so the
    // result is one hit and not two. A single hit leaves the step buttons disabled.
    QTest::newRow("hits do not overlap") << QStringLiteral("aa") << QStringLiteral("1 / 1") << false
                                         << QStringLiteral("Letters") << QStringList{QStringLiteral("0-2*")};
    // Deep starts "apple crumble", so the word lies at 6-13. The topic is three levels down and
    // must still be searched and shown.
    QTest::newRow("one topic, no suffix") << QStringLiteral("crumble") << QStringLiteral("1 / 1") << false
                                          << QStringLiteral("Deep") << QStringList{QStringLiteral("6-13*")};
    // Without a hit the first topic stays on show with no marks; a query of blanks ends the same
    // way.
    QTest::newRow("nothing found") << QStringLiteral("pear") << QStringLiteral("0 hits") << false
                                   << QStringLiteral("Fruit") << QStringList{};
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("0 hits") << false << QStringLiteral("Fruit")
                           << QStringList{};
}

void TestHelpWindow::searchCountsHits() {
    QFETCH(QString, query);
    QFETCH(QString, label);
    QFETCH(bool, stepping);
    QFETCH(QString, shown);
    QFETCH(QStringList, marked);
    writeWorkingCopy();
    MainWindowOptions options;
    // Needed for the dialog to load the small tree written above in place of the shipped help.
    options.workingCopyBuild = true;
    QVERIFY(showWindow(options));
    openHelp(QStringLiteral("F1"), [&](HelpDialog &dialog) {
        View v = view(dialog);
        QTest::keyClicks(v.field, query);
        // Read straight after the typing with no wait, so the search has to be finished by the
        // time the key events return.
        QCOMPARE(v.hits->text(), label);
        QCOMPARE(v.next->isEnabled(), stepping);
        QCOMPARE(v.prev->isEnabled(), stepping);
        QCOMPARE(v.tree->currentItem()->text(0), shown);
        QCOMPARE(highlights(*v.page), marked);
    });
}

void TestHelpWindow::stepsWalkTheHitsAcrossTopics() {
    writeWorkingCopy();
    MainWindowOptions options;
    options.workingCopyBuild = true;
    QVERIFY(showWindow(options));
    openHelp(QStringLiteral("Help>Help Content"), [&](HelpDialog &dialog) {
        View v = view(dialog);
        // The steps are sent as Return keys to the search field, so it is given the focus first.
        v.field->setFocus();
        QTest::keyClicks(v.field, QStringLiteral("apple"));
        struct Step {
            Qt::KeyboardModifiers modifiers;
            QString label, topic, current;
        };
        // The search itself stands on hit 1, so the first Return leads to 2. The fifth wraps from
        // 5 to 1, and Shift+Return then wraps backwards from 1 to 5.
        const QList<Step> steps = {
            {Qt::NoModifier, QStringLiteral("2 / 5  (across 3 topics)"), QStringLiteral("Fruit"), QStringLiteral("16-21*")},
            {Qt::NoModifier, QStringLiteral("3 / 5  (across 3 topics)"), QStringLiteral("Pies"), QStringLiteral("3-8*")},
            {Qt::NoModifier, QStringLiteral("4 / 5  (across 3 topics)"), QStringLiteral("Deep"), QStringLiteral("0-5*")},
            {Qt::NoModifier, QStringLiteral("5 / 5  (across 3 topics)"), QStringLiteral("Deep"), QStringLiteral("15-20*")},
            {Qt::NoModifier, QStringLiteral("1 / 5  (across 3 topics)"), QStringLiteral("Fruit"), QStringLiteral("6-11*")},
            {Qt::ShiftModifier, QStringLiteral("5 / 5  (across 3 topics)"), QStringLiteral("Deep"), QStringLiteral("15-20*")},
            {Qt::ShiftModifier, QStringLiteral("4 / 5  (across 3 topics)"), QStringLiteral("Deep"), QStringLiteral("0-5*")},
        };
        for (const Step &step : steps) {
            QTest::keyClick(v.field, Qt::Key_Return, step.modifiers);
            QCOMPARE(v.hits->text(), step.label);
            QCOMPARE(v.tree->currentItem()->text(0), step.topic);
            // Checked with contains() because a page with two hits also lists the one that is not
            // current.
            QVERIFY2(highlights(*v.page).contains(step.current), qPrintable(highlights(*v.page).join(' ')));
            // The text cursor sits at the start of the current hit: for "16-21*" the part before
            // the dash gives 16. It selects nothing, so the highlight colour is not covered by a
            // selection.
            QCOMPARE(v.page->textCursor().position(), step.current.section(QLatin1Char('-'), 0, 0).toInt());
            QVERIFY(!v.page->textCursor().hasSelection());
        }
        // The deep topic is shown without changing what stands open.
        QVERIFY(find(*v.tree, QStringLiteral("Fruit"))->isExpanded());
        // Pies has to be open for Deep to be seen below it, and Fruit for Pies.
        QVERIFY(find(*v.tree, QStringLiteral("Pies"))->isExpanded());
        // The buttons step as the keys do.
        v.prev->click();
        // The walk ended on hit 4, so one back is 3 in Pies, and one forward is 4 again.
        QCOMPARE(v.hits->text(), QStringLiteral("3 / 5  (across 3 topics)"));
        QCOMPARE(v.tree->currentItem()->text(0), QStringLiteral("Pies"));
        v.next->click();
        QCOMPARE(v.hits->text(), QStringLiteral("4 / 5  (across 3 topics)"));
    });
}

void TestHelpWindow::choosingATopicByHandKeepsTheHits() {
    writeWorkingCopy();
    MainWindowOptions options;
    options.workingCopyBuild = true;
    QVERIFY(showWindow(options));
    openHelp(QStringLiteral("F1"), [&](HelpDialog &dialog) {
        View v = view(dialog);
        QTest::keyClicks(v.field, QStringLiteral("apple"));
        v.tree->setCurrentItem(find(*v.tree, QStringLiteral("Deep")));
        // The current hit is still the first one in Fruit, so both marks in Deep appear without
        // the star.
        QCOMPARE(highlights(*v.page), (QStringList{QStringLiteral("0-5"), QStringLiteral("15-20")}));
        v.tree->setCurrentItem(find(*v.tree, QStringLiteral("Other")));
        QCOMPARE(highlights(*v.page), QStringList{});
        // Other is on the top level, so choosing it folds Fruit, and the next step has to bring
        // Fruit back.
        QVERIFY(!find(*v.tree, QStringLiteral("Fruit"))->isExpanded());
        // The next step goes on from the current hit, back in its topic.
        QTest::keyClick(v.field, Qt::Key_Enter);
        // Counting goes on from hit 1 to hit 2 although another topic was on show; the page chosen
        // by hand does not move the current hit.
        QCOMPARE(v.tree->currentItem()->text(0), QStringLiteral("Fruit"));
        QCOMPARE(highlights(*v.page), (QStringList{QStringLiteral("6-11"), QStringLiteral("16-21*")}));
    });
}

// Each row is markup before and after. The first shows that a heading tag loses its attributes and
// gets lower case, while the paragraph beside it keeps its style.
void TestHelpWindow::headingsLoseTheirOwnSizes_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("attributes dropped, case lowered")
        << QStringLiteral(R"(<H2 style="margin-top:30px; font-size:40pt">Title</H2><p style="font-size:9pt">x</p>)")
        << QStringLiteral(R"(<h2>Title</h2><p style="font-size:9pt">x</p>)");
    // Inside a heading a span may keep its font weight but not its size. The attribute name comes
    // out in lower case and the blanks and closing semicolon are gone.
    QTest::newRow("span keeps its weight only")
        << QStringLiteral(R"(<h1 align="center"><span STYLE="font-size:30pt; font-weight:600;">Big</span></h1>)")
        << QStringLiteral(R"(<h1><span style="font-weight:600">Big</span></h1>)");
    // Blanks around the property name and colon must not hide the size. Nothing is left in the
    // style then, so the attribute goes too, and the line break within the heading survives.
    QTest::newRow("a style left empty goes")
        << QStringLiteral("<h3><span style=\" font-size : 12pt ;\">A\nB</span></h3>")
        << QStringLiteral("<h3><span>A\nB</span></h3>");
    // The same span outside a heading keeps its size, so the change must be limited to what lies
    // between heading tags.
    QTest::newRow("text outside headings untouched")
        << QStringLiteral(R"(<p><span style="font-size:20pt">p</span></p>)")
        << QStringLiteral(R"(<p><span style="font-size:20pt">p</span></p>)");
}

void TestHelpWindow::headingsLoseTheirOwnSizes() {
    QFETCH(QString, html);
    QFETCH(QString, expected);
    // A static function on plain text, so no window or dialog is needed.
    QCOMPARE(HelpDialog::normalizeHeadingMarkup(html), expected);
}

// Two test bodies follow this line; they are declared as slots in the class, and Qt finds tests
// through the class's meta-object, so their place in the file does not matter.
LARKSPAN_TEST_MAIN(TestHelpWindow)
// Every title of the shipped help, folded ones too, is whole at the size the
// window opens with.
void TestHelpWindow::noTitleIsCutAtTheFirstSize() {
    MainWindowOptions options;
    options.workingCopyBuild = false;
    QVERIFY(showWindow(options));
    openHelp(QStringLiteral("Help>Help Content"), [](HelpDialog &dialog) {
        QCOMPARE(dialog.size(), QSize(900, 620));
        QTreeWidget &tree = *view(dialog).tree;
        // Folded entries have no rectangle to measure, so the whole tree is opened and its layout
        // settled before the loop.
        tree.expandAll();
        QApplication::processEvents();
        QStringList cut;
        for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
            const QRect shown = tree.visualItemRect(*it);
            // Measured with the entry's own font, because bold section titles are wider than plain
            // ones.
            const int needed = QFontMetrics((*it)->font(0)).horizontalAdvance((*it)->text(0));
            // A title is cut when it runs past the viewport or is wider than its own cell.
            // Starting at 40 with 200 needed it ends at 240, too far for a viewport 220 wide. The
            // left edge already includes the indent, so deep topics have less room.
            if (shown.left() + needed > tree.viewport()->width() || needed > shown.width())
                cut << (*it)->text(0);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        // Makes sure a long shipped title was among those measured, so the check cannot pass on an
        // empty tree.
        QVERIFY(find(tree, QStringLiteral("External LanguageTool Integration")));
    });
}

// The toolbar's F1 is wired to the help window; without one it is offered disabled, never as a dead end.
void TestHelpWindow::f1OffersNothingWithoutAHelpWindow() {
    // The commands object is declared after everything handed to it, so it is destroyed first,
    // while the window and editors still exist.
    QMainWindow window;
    NodeSelection selection;
    bool updating = false;
    ResizableImageTextEdit content;
    QTextEdit synopsis;
    QTextEdit *active = &content;
    QCheckBox tokens;
    FormattingCommands commands({.window = window,
                                 .prompts = m_prompts,
                                 .selection = selection,
                                 .updatingUi = updating,
                                 .activeEditor = active,
                                 .contentEdit = content,
                                 .synopsisEdit = synopsis,
                                 .tokensCheckBox = tokens},
                                FormattingHooks{});
    // The help action is looked up in the window only after this call, which puts it there.
    commands.buildFormattingToolbar();
    auto *help = window.findChild<QAction *>(QStringLiteral("helpContentsAction"));
    // The action must be present as well as disabled, so leaving it out altogether would fail too.
    QVERIFY(help);
    QVERIFY(!help->isEnabled());
    m_prompts.clear();
    help->trigger();
    // Triggering the disabled action must bring up no prompt; the record was cleared just before,
    // so anything in it would come from this call.
    QVERIFY(m_prompts.asked().isEmpty());
}

#include "tst_helpwindow.moc"

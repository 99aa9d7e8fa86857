#include "shellbook.h"

#include <QActionGroup>

using namespace larkspan;

// The right-hand column in the running window: F7 and Shift+F7 through its
// pages, the page a special chapter pins or adds, the View menu entries that
// follow the node, and the page a manuscript brings back when it is opened.
class TestRightPanelStack : public QObject, protected test::ShellBook {
    Q_OBJECT
private slots:
    void cleanup() { tearDownWindowFixture(); }

    void f7WalksTheBuiltPagesBothWays();
    void specialChaptersPinOrWidenTheCycle_data();
    void specialChaptersPinOrWidenTheCycle();
    void anOrdinaryNodeLeavesBuiltinTokensForTheLastCyclePage();
    void viewMenuFollowsTheNode_data();
    void viewMenuFollowsTheNode();
    void cyclePagesAreStoredAndRestored_data();
    void cyclePagesAreStoredAndRestored();
    void storyTimeIsNeverStored();

private:
    int page() { return stack().currentIndex(); }
};

void TestRightPanelStack::f7WalksTheBuiltPagesBothWays() {
    openBook();
    clickNode(m_scenes.at(0));
    QCOMPARE(page(), PANEL_DESC);
    const QList<int> forward = {PANEL_ENTITIES, PANEL_NOTES, PANEL_CITATIONS, PANEL_IMAGES, PANEL_DESC, PANEL_ENTITIES};
    for (int expected : forward) {
        press(Qt::Key_F7);
        QCOMPARE(page(), expected);
        QVERIFY(entry(expected == PANEL_DESC         ? "View>Description"
                      : expected == PANEL_ENTITIES   ? "View>Entities"
                      : expected == PANEL_CITATIONS  ? "View>Citations"
                      : expected == PANEL_IMAGES     ? "View>Image Library"
                                                     : "View>Annotations")
                    ->isChecked());
    }
    press(Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(page(), PANEL_DESC);
    press(Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(page(), PANEL_IMAGES);
    press(Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(page(), PANEL_CITATIONS);
    // The ticked entry cannot be clicked off.
    QVERIFY(!entry("View>Citations")->isEnabled());
    QVERIFY(entry("View>Description")->isEnabled());
}

void TestRightPanelStack::specialChaptersPinOrWidenTheCycle_data() {
    QTest::addColumn<QString>("type");
    // The page chosen from the View menu before the node is selected.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("onSelection");
    QTest::addColumn<QList<int>>("afterF7");
    QTest::addColumn<int>("afterShiftF7");
    // Covers keep the image library whatever is chosen or pressed.
    QTest::newRow("front cover") << "front_cover" << "View>Annotations" << PANEL_IMAGES
                                 << QList<int>{PANEL_IMAGES, PANEL_IMAGES} << PANEL_IMAGES;
    QTest::newRow("back cover") << "back_cover" << "View>Entities" << PANEL_IMAGES << QList<int>{PANEL_IMAGES}
                                << PANEL_IMAGES;
    // Title pages and their kin bring the tokens forward and keep them in the cycle.
    QTest::newRow("title") << "title" << "View>Entities" << PANEL_BUILTIN_TOKENS
                           << QList<int>{PANEL_DESC, PANEL_ENTITIES, PANEL_NOTES, PANEL_CITATIONS, PANEL_IMAGES,
                                         PANEL_BUILTIN_TOKENS}
                           << PANEL_IMAGES;
    QTest::newRow("index") << "index" << "View>Description" << PANEL_BUILTIN_TOKENS << QList<int>{PANEL_DESC}
                           << PANEL_IMAGES;
    // A prologue leaves the page alone; the tokens follow the last cycle page.
    QTest::newRow("prologue") << "prologue" << "View>Annotations" << PANEL_NOTES
                              << QList<int>{PANEL_CITATIONS, PANEL_IMAGES, PANEL_BUILTIN_TOKENS, PANEL_DESC}
                              << PANEL_ENTITIES;
}

void TestRightPanelStack::specialChaptersPinOrWidenTheCycle() {
    QFETCH(QString, type);
    QFETCH(QString, chosen);
    QFETCH(int, onSelection);
    QFETCH(QList<int>, afterF7);
    QFETCH(int, afterShiftF7);
    openBook({}, {type});
    clickNode(m_scenes.at(0));
    entry(chosen)->trigger();
    clickNode(m_special.value(type));
    QCOMPARE(page(), onSelection);
    for (int expected : afterF7) {
        press(Qt::Key_F7);
        QCOMPARE(page(), expected);
    }
    // Away and back: the pin comes again; a prologue keeps what was chosen.
    clickNode(m_scenes.at(1));
    entry(chosen)->trigger();
    clickNode(m_special.value(type));
    QCOMPARE(page(), onSelection);
    press(Qt::Key_F7, Qt::ShiftModifier);
    QCOMPARE(page(), afterShiftF7);
    if (onSelection == PANEL_IMAGES) {
        // A page picked from the View menu on a cover gives way at the next F7.
        entry("View>Entities")->trigger();
        QCOMPARE(page(), PANEL_ENTITIES);
        press(Qt::Key_F7);
        QCOMPARE(page(), PANEL_IMAGES);
    }
}

void TestRightPanelStack::anOrdinaryNodeLeavesBuiltinTokensForTheLastCyclePage() {
    openBook({}, {QStringLiteral("dedication")});
    clickNode(m_scenes.at(0));
    entry("View>Annotations")->trigger();
    clickNode(m_special.value("dedication"));
    QCOMPARE(page(), PANEL_BUILTIN_TOKENS);
    QVERIFY(entry("View>Built-in Tokens")->isChecked());
    clickNode(m_scenes.at(2));
    QCOMPARE(page(), PANEL_NOTES);
    QVERIFY(entry("View>Annotations")->isChecked());
    // Never reached from an ordinary node.
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_F7);
        QVERIFY(page() != PANEL_BUILTIN_TOKENS);
    }
}

void TestRightPanelStack::viewMenuFollowsTheNode_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("tokensOffered");
    QTest::newRow("manuscript") << "root" << "Synopsis" << false;
    QTest::newRow("scene") << "scene" << "Description" << false;
    QTest::newRow("epigraph") << "epigraph_front" << "Notes" << true;
    QTest::newRow("front cover") << "front_cover" << "Notes" << true;
    QTest::newRow("appendix") << "appendix" << "Notes" << true;
}

void TestRightPanelStack::viewMenuFollowsTheNode() {
    QFETCH(QString, node);
    QFETCH(QString, description);
    QFETCH(bool, tokensOffered);
    openBook({}, {QStringLiteral("epigraph_front"), QStringLiteral("front_cover"), QStringLiteral("appendix")});
    clickNode(m_scenes.at(0));
    entry("View>Entities")->trigger();
    clickNode(node == "root" ? m_id : node == "scene" ? m_scenes.at(1) : m_special.value(node));
    QAction *desc = part<QActionGroup>("rightPanelActionGroup")->actions().first();
    QCOMPARE(desc->text(), description);
    QAction *tokens = entry("View>Built-in Tokens");
    QCOMPARE(tokens->property("applicable").toBool(), tokensOffered);
    QCOMPARE(tokens->isEnabled(), tokensOffered && !tokens->isChecked());
}

void TestRightPanelStack::cyclePagesAreStoredAndRestored_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("restored");
    QTest::newRow("entities") << "1" << PANEL_ENTITIES;
    QTest::newRow("annotations") << "2" << PANEL_NOTES;
    QTest::newRow("story time") << "3" << PANEL_DESC;
    QTest::newRow("built-in tokens") << "6" << PANEL_DESC;
    QTest::newRow("citations") << "4" << PANEL_CITATIONS;
    QTest::newRow("image library") << "5" << PANEL_IMAGES;
    QTest::newRow("not a number") << "\"many\"" << PANEL_DESC;
}

void TestRightPanelStack::cyclePagesAreStoredAndRestored() {
    QFETCH(QString, stored);
    QFETCH(int, restored);
    openBook();
    clickNode(m_scenes.at(0));
    press(Qt::Key_F7);
    QCOMPARE(this->stored("right_panel_last_index"), OrderedJson(PANEL_ENTITIES));
    entry("View>Annotations")->trigger();
    QCOMPARE(this->stored("right_panel_last_index"), OrderedJson(PANEL_NOTES));
    settings().setManuscript("right_panel_last_index", OrderedJson::parse(stored.toStdString()));
    reopen();
    QCOMPARE(page(), restored);
    // Entries in page order: Description, Entities, Annotations, Citations, Image Library, Built-in Tokens.
    const QActionGroup *group = part<QActionGroup>("rightPanelActionGroup");
    // Story time has no entry, so the pages after it sit one entry earlier.
    QCOMPARE(group->actions().indexOf(group->checkedAction()), restored > PANEL_STORYTIME ? restored - 1 : restored);
}

void TestRightPanelStack::storyTimeIsNeverStored() {
    openBook();
    clickNode(m_scenes.at(0));
    entry("View>Annotations")->trigger();
    entry("View>Timeline View")->trigger();
    QCOMPARE(page(), PANEL_STORYTIME);
    QCOMPARE(stored("right_panel_last_index"), OrderedJson(PANEL_NOTES));
    QCOMPARE(stored("main_view_index"), OrderedJson(MAIN_VIEW_TIMELINE));
    // The timeline holds the column: F7 starts from the last cycle page.
    press(Qt::Key_F7);
    QCOMPARE(page(), PANEL_CITATIONS);
    entry("View>Content Editor")->trigger();
    QCOMPARE(page(), PANEL_CITATIONS);
    QCOMPARE(stored("main_view_index"), OrderedJson(MAIN_VIEW_CONTENT));
}

LARKSPAN_TEST_MAIN(TestRightPanelStack)
#include "tst_rightpanelstack.moc"

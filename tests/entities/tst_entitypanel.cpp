/*
 * Drives the running main window through clicks, keys, menu entries and direct service calls, then
 * reads the panel's widgets and the stored settings back. The tests of the window's behaviour work
 * in the new manuscript that init opens, with scenes from twoScenes and entities made through the
 * entity service. Service calls and SQL writes go past the window, so a test follows them with an
 * announcement, a node click, an explicit refresh or a reopen before it looks at rows. Section
 * order is read from widget positions, which are current only after the event loop has run.
 */
#include "entitywindow.h"
#include "gui/editor/editorcommands.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/entities/entitycommands.h"
#include "gui/entities/entitypanel.h"
#include "services/entities/entityservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QFrame>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;

// The entity panel of the running window: its sections and their order, the
// rows the current node uses, the token previews and the token menu, the
// focus shortcuts and the refresh that follows typing.
class TestEntityPanel : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aStoredOrderIsMendedIntoTheFourKinds_data();
    void aStoredOrderIsMendedIntoTheFourKinds();
    void movingASectionShowsAndStoresTheOrder();
    void emptySectionsSayWhatTheyLack();
    void anEntityIsBoldOnlyWhereItIsActive();
    void theActiveRangeFollowsAMovedScene();
    void theResolvedViewCountsTokensNotTheirValues_data();
    void theResolvedViewCountsTokensNotTheirValues();
    void tokenPreviewsFollowTheTokenPairs();
    void theTokenMenuCutsLongValuesAndInsertsAtTheCaret();
    void shortcutsFocusSectionsAndTheFourUpSplit();
    void thePanelFollowsTypingOnceItPauses();
    void highlightSwatchesStoreTheirKinds();
    void entityVocabularyTakesRunsOfLetters_data();
    void entityVocabularyTakesRunsOfLetters();
    void everyEntityChangeHandsTheVocabularyOn();

private:
    // Looked up by widget name at each call, so a test holds no panel reference of its own across
    // a reopen.
    EntityPanel &panel() { return *part<EntityPanel>("entityPanelWidget"); }
    EntityService &entities() { return *m_window->services().entities; }
    // Gives an empty string when no manuscript is open.
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    EntityCommands &commands() { return *m_window->findChild<EntityCommands *>(); }
    // A chapter with the scenes Dawn and Dusk; (chapter, dawn, dusk).
    QStringList twoScenes(const QString &dawnProse = {}, const QString &duskProse = {}) {
        const QString chapter = m_window->services().structure->createChapter(QStringLiteral("One")).first();
        const QString dawn = m_window->services().structure->createScene(chapter, QStringLiteral("Dawn")).first();
        const QString dusk = m_window->services().structure->createScene(chapter, QStringLiteral("Dusk")).first();
        // The prose goes straight into the table, past the editor and the structure service, so
        // nothing in the window has heard of it until a scene is clicked and loaded.
        for (const auto &[scene, prose] : {std::pair{dawn, dawnProse}, std::pair{dusk, duskProse}})
            m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {prose, scene});
        // The nodes were made through the service, so the window must be told before its tree can
        // show them. Expanding comes after that, because a scene under a collapsed chapter has no
        // row on screen to click.
        m_window->manuscript().session()->announceStructureChanged(manuscriptId());
        m_window->tree()->expandAll();
        return {chapter, dawn, dusk};
    }
    // Reads the top-level rows alone: a placeholder counts as a row, while the token previews,
    // being child rows, are left out.
    QStringList rowTexts(const QString &kind) {
        QStringList texts;
        QTreeWidget *tree = panel().sectionTree(kind);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            texts << tree->topLevelItem(i)->text(0);
        return texts;
    }
    // Finds a row by its exact text; the first of several equal ones wins, and the result is null
    // when there is none.
    QTreeWidgetItem *row(const QString &kind, const QString &text) {
        QTreeWidget *tree = panel().sectionTree(kind);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == text)
                return tree->topLevelItem(i);
        return nullptr;
    }
    // Takes the order from where the frames stand on screen rather than from what the panel
    // reports, so a change that was stored but not laid out shows up as a difference. A pending
    // layout must be processed before calling this.
    QStringList visibleSections() {
        QList<QFrame *> frames;
        // Visibility is asked relative to the panel, so the answer depends on whether the section
        // itself is hidden and not on the state of the window around it.
        for (const QString &kind : EntityPanel::allKinds())
            if (panel().sectionFrame(kind)->isVisibleTo(&panel()))
                frames << panel().sectionFrame(kind);
        std::sort(frames.begin(), frames.end(), [](QFrame *a, QFrame *b) { return a->y() < b->y(); });
        // The kind is what remains of the object name without its ending: "itemSection" gives
        // "item". Renaming the frames would break this.
        QStringList kinds;
        for (QFrame *frame : frames)
            kinds << frame->objectName().chopped(QStringLiteral("Section").size());
        return kinds;
    }
    // Activates the manuscript that is already open, which makes the panel take up its stored
    // order, focus and highlight flags again. The events are processed so that the frames have
    // their new positions when visibleSections reads them.
    void reopen() {
        m_window->manuscriptFileCommands().activateManuscript(manuscriptId(),
                                                              m_window->manuscript().title().value_or(QString()));
        QCoreApplication::processEvents();
    }
};

// Qt Test runs this before each test function and again for each data row, so rows of one table
// don't see each other's entities or settings.
void TestEntityPanel::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // The panel is on show while these tests look at it.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Entities"))->trigger();
}

// The handler goes first, so a dialog that appears while the window is torn down can't reach a
// callback left by the finished test.
void TestEntityPanel::cleanup() {
    m_prompts.shownDialogHandler = {};
    tearDownWindowFixture();
}

// Mending keeps the first occurrence of each known kind, drops the rest, and appends the missing
// kinds in the default order location, organisation, character, item. From item, item, concept, x
// only item survives, then location, organisation and character follow. Concept is no orderable
// kind: its stored place is ignored, and it comes last when there are concepts.
void TestEntityPanel::aStoredOrderIsMendedIntoTheFourKinds_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("concepts");
    QTest::addColumn<QStringList>("order");
    const QStringList mended = {"item", "location", "organisation", "character"};
    QTest::newRow("repeats, concept and unknown") << R"(["item", "item", "concept", "x"])" << false << mended;
    QTest::newRow("with concepts") << R"(["item", "item", "concept", "x"])" << true << (mended + QStringList{"concept"});
    QTest::newRow("not a list") << R"("character")" << false
                                << QStringList{"location", "organisation", "character", "item"};
    // The number and the null are dropped and "character" stays in front; the three missing kinds
    // follow in default order. A stored value that is no list, as in the row above, gives the
    // default order alone.
    QTest::newRow("non-strings") << R"([3, "character", null])" << false
                                 << QStringList{"character", "location", "organisation", "item"};
}

void TestEntityPanel::aStoredOrderIsMendedIntoTheFourKinds() {
    QFETCH(QString, stored);
    QFETCH(bool, concepts);
    QFETCH(QStringList, order);
    // The order is written as raw JSON past the panel's own buttons, the one way to store a list
    // the panel would not write itself. It takes effect at the reopen below.
    m_window->services().settings->setManuscript(QStringLiteral("entity_panel_order"),
                                                 OrderedJson::parse(stored.toStdString()));
    if (concepts)
        entities().createEntity(QStringLiteral("concept"), manuscriptId(), QStringLiteral("Tide"), QStringLiteral("tide"));
    reopen();
    QCOMPARE(panel().effectiveOrder(), order);
    // The section order may go on with kinds that are not on show, such as concept without any
    // concepts, so only its leading part is compared.
    QCOMPARE(panel().sectionOrder().mid(0, order.size()), order);
    QCOMPARE(visibleSections(), order);
}

void TestEntityPanel::movingASectionShowsAndStoresTheOrder() {
    // In the default order location stands at the top and item at the bottom of the movable
    // sections, which is why one has no way up and the other no way down.
    QFrame *first = panel().sectionFrame(QStringLiteral("location"));
    QFrame *last = panel().sectionFrame(QStringLiteral("item"));
    QVERIFY(!first->findChild<QToolButton *>(QStringLiteral("moveUpButton"))->isEnabled());
    QVERIFY(first->findChild<QToolButton *>(QStringLiteral("moveDownButton"))->isEnabled());
    QVERIFY(!last->findChild<QToolButton *>(QStringLiteral("moveDownButton"))->isEnabled());
    // Concept keeps its place at the end, so its button is hidden and not just disabled. isHidden
    // asks for the button's own flag and so tells the two apart even while the whole section is
    // out of sight.
    QVERIFY(panel().sectionFrame(QStringLiteral("concept"))->findChild<QToolButton *>(QStringLiteral("moveUpButton"))->isHidden());
    QTest::mouseClick(first->findChild<QToolButton *>(QStringLiteral("moveDownButton")), Qt::LeftButton);
    // Without this the frames would still have their old positions and visibleSections would
    // report the order from before the click.
    QCoreApplication::processEvents();
    const QStringList moved = {"organisation", "location", "character", "item"};
    QCOMPARE(visibleSections(), moved);
    // The stored list holds the four orderable kinds and leaves concept out.
    QCOMPARE(m_window->services().settings->get(QStringLiteral("entity_panel_order")),
             OrderedJson::parse(R"(["organisation", "location", "character", "item"])"));
    // The pointer still means the location section, now second, so the move has to update the
    // buttons of the existing frame and not replace the frame.
    QVERIFY(first->findChild<QToolButton *>(QStringLiteral("moveUpButton"))->isEnabled());
    reopen();
    QCOMPARE(visibleSections(), moved);
}

void TestEntityPanel::emptySectionsSayWhatTheyLack() {
    QCOMPARE(rowTexts(QStringLiteral("character")), QStringList{"No characters defined"});
    QCOMPARE(rowTexts(QStringLiteral("organisation")), QStringList{"No organisations / factions defined"});
    // The placeholder is an ordinary tree item with its enabled flag taken away, so it can't be
    // picked as if it were an entity.
    QVERIFY(!(panel().sectionTree(QStringLiteral("character"))->topLevelItem(0)->flags() & Qt::ItemIsEnabled));
    // The wording depends on the filter: with no characters at all, each of the two filters names
    // what it was looking for instead of saying that none are defined.
    auto *filter = panel().sectionFrame(QStringLiteral("character"))->findChild<QComboBox *>(QStringLiteral("filterCombo"));
    filter->setCurrentText(QStringLiteral("Used"));
    QCOMPARE(rowTexts(QStringLiteral("character")), QStringList{"No used characters"});
    filter->setCurrentText(QStringLiteral("Unused"));
    QCOMPARE(rowTexts(QStringLiteral("character")), QStringList{"No unused characters"});
    // Closed: every section is empty, without placeholders.
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    for (const QString &kind : EntityPanel::allKinds())
        QCOMPARE(panel().sectionTree(kind)->topLevelItemCount(), 0);
}

// A mention in the prose makes a row bold only if the current scene lies in the entity's active
// range, while a merge token counts whatever the range. Both halves are tried on the same scene.
void TestEntityPanel::anEntityIsBoldOnlyWhereItIsActive() {
    const QStringList nodes = twoScenes(QStringLiteral("<p>Ada and Bea walked.</p>"),
                                        QStringLiteral("<p>Ada and Bea rested.</p>"));
    const QString ada = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    entities().createCharacter(manuscriptId(), QStringLiteral("Bea"), QStringLiteral("bea"));
    entities().createCharacter(manuscriptId(), QStringLiteral("Cleo"), QStringLiteral("cleo"));
    // Introduced only at dusk.
    entities().setIntroductionNode(ada, QStringLiteral("scene"), nodes[2]);
    clickNode(nodes[1]);
    // At dawn Ada is mentioned but not introduced yet, Bea is mentioned and has no range, and Cleo
    // is not mentioned. All three keep a row under the default filter; only Bea's is bold.
    QCOMPARE(rowTexts(QStringLiteral("character")), (QStringList{"Ada", "Bea", "Cleo"}));
    QVERIFY(!row(QStringLiteral("character"), "Ada")->font(0).bold());
    QVERIFY(row(QStringLiteral("character"), "Bea")->font(0).bold());
    QVERIFY(!row(QStringLiteral("character"), "Cleo")->font(0).bold());
    clickNode(nodes[2]);
    QVERIFY(row(QStringLiteral("character"), "Ada")->font(0).bold());

    // At dawn a merge token names her all the same; its words are no mention.
    m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"),
                  {QStringLiteral("<p>Then &lt;&lt;ada:name&gt;&gt; and &lt;&lt;cleo:keyword1&gt;&gt;.</p>"), nodes[1]});
    // Dusk is still the open scene here, so the click loads dawn afresh with the prose just
    // written.
    clickNode(nodes[1]);
    QVERIFY(row(QStringLiteral("character"), "Ada")->font(0).bold());
    QVERIFY(!row(QStringLiteral("character"), "Bea")->font(0).bold());
    QVERIFY(row(QStringLiteral("character"), "Cleo")->font(0).bold());
    auto *filter = panel().sectionFrame(QStringLiteral("character"))->findChild<QComboBox *>(QStringLiteral("filterCombo"));
    filter->setCurrentText(QStringLiteral("Unused"));
    // The filter follows the same reckoning as the bold type: Ada and Cleo are used through their
    // tokens, which leaves Bea, whom the new prose no longer names.
    QCOMPARE(rowTexts(QStringLiteral("character")), QStringList{"Bea"});
}

// The range follows reading order and is not fixed to particular scenes. Introduced at dusk, Ada
// is inactive at dawn while dawn comes first; once dawn stands behind dusk it falls inside the
// same range, though neither her record nor the prose has changed.
void TestEntityPanel::theActiveRangeFollowsAMovedScene() {
    const QStringList nodes = twoScenes(QStringLiteral("<p>Ada walked.</p>"), QStringLiteral("<p>Ada rested.</p>"));
    const QString ada = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    entities().setIntroductionNode(ada, QStringLiteral("scene"), nodes[2]);
    clickNode(nodes[1]);
    QVERIFY(!row(QStringLiteral("character"), "Ada")->font(0).bold());
    clickNode(nodes[2]);
    QVERIFY(row(QStringLiteral("character"), "Ada")->font(0).bold());
    // Dawn moved after dusk: she has been introduced by then.
    m_window->services().structure->moveNode({NodeType::SCENE, nodes[1]}, nodes[0], 2);
    // The move went through the service, so the tree has to be told of it and opened again before
    // dawn can be clicked in its new place.
    m_window->manuscript().session()->announceStructureChanged(manuscriptId());
    m_window->tree()->expandAll();
    clickNode(nodes[1]);
    QVERIFY(row(QStringLiteral("character"), "Ada")->font(0).bold());
}

// The expected names are in row order, in which Bea stands before Karl Voss although she is
// created last. "hero" is Karl's keyword and so the prefix of his tokens.
void TestEntityPanel::theResolvedViewCountsTokensNotTheirValues_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("used");
    QTest::newRow("reached only through a token")
        << "<p>&lt;&lt;hero:pronoun&gt;&gt; waited.</p>" << "he waited." << QStringList{"Karl Voss"};
    QTest::newRow("a value naming another entity")
        << "<p>&lt;&lt;hero:rival&gt;&gt; slept.</p>" << "Mara slept." << QStringList{"Karl Voss"};
    QTest::newRow("a mention beside a chip")
        << "<p>&lt;&lt;hero:rival&gt;&gt; met Bea at the quay.</p>" << "Mara met Bea at the quay."
        << QStringList{"Bea", "Karl Voss"};
    QTest::newRow("no tokens") << "<p>Mara and Bea.</p>" << "Mara and Bea." << QStringList{"Bea", "Mara"};
}

// Whichever view is open, a token counts as a use of the entity that owns it, and the value it
// shows is no mention. With hero:rival the reader sees "Mara slept.", yet Karl Voss is bold and
// Mara is not.
void TestEntityPanel::theResolvedViewCountsTokensNotTheirValues() {
    QFETCH(QString, markup);
    QFETCH(QString, shown);
    QFETCH(QStringList, used);
    const QStringList nodes = twoScenes(markup, QStringLiteral("<p>Nobody.</p>"));
    const QString karl = entities().createCharacter(manuscriptId(), QStringLiteral("Karl Voss"), QStringLiteral("hero"));
    // The value of "rival" is on purpose the full name of another character, so counting names in
    // the displayed text would give the wrong rows.
    entities().replaceEntityVariables(karl, {{"pronoun", "he"}, {"rival", "Mara"}});
    entities().createCharacter(manuscriptId(), QStringLiteral("Mara"), QStringLiteral("mara"));
    entities().createCharacter(manuscriptId(), QStringLiteral("Bea"), QStringLiteral("bea"));
    auto boldRows = [this] {
        QStringList names;
        for (const QString &name : rowTexts(QStringLiteral("character")))
            if (row(QStringLiteral("character"), name)->font(0).bold())
                names << name;
        return names;
    };
    // The markup view shows the tokens as text: the same entities are used.
    clickNode(nodes[1]);
    QCOMPARE(boldRows(), used);
    // Going to a scene that names nobody clears the bold rows, so what is found in the resolved
    // view can't be left over from the markup view.
    clickNode(nodes[2]);
    QCOMPARE(boldRows(), QStringList());

    showTextAndImages(true);
    clickNode(nodes[1]);
    // Without these two checks the test could pass in the markup view, where the same names are
    // expected.
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    QCOMPARE(m_window->contentEdit()->toPlainText(), shown);
    commands().refreshEntityPanel();
    QCOMPARE(boldRows(), used);
}

void TestEntityPanel::tokenPreviewsFollowTheTokenPairs() {
    // Ten keywords are given but only the first nine get a preview, so "mill10" is missing from
    // the expected rows.
    QStringList keywords = {"Old Mill", "Mill"};
    for (int i = 3; i <= 10; ++i)
        keywords << QStringLiteral("mill%1").arg(i);
    const QString mill = entities().createLocation(manuscriptId(), QStringLiteral("The Old Mill"), keywords);
    // The variable "Name" gets no row of its own, as it differs only in case from the built-in
    // name token. The others keep their spelling and come out sorted, Era before wheel.
    entities().replaceEntityVariables(mill, {{"Name", "Other"}, {"wheel", "oak"}, {"Era", "1820"}});
    commands().refreshEntityPanel();
    QTreeWidgetItem *item = row(QStringLiteral("location"), "The Old Mill");
    QVERIFY(item);
    QStringList children;
    for (int i = 0; i < item->childCount(); ++i)
        children << item->child(i)->text(0);
    // The prefix comes from the first keyword, "Old Mill", and not from the name, which would
    // bring in "the". The name row comes first, then the keywords in their given order, then the
    // variables: 1 + 9 + 2 = 12 rows.
    QStringList expected = {"<<old_mill:name>> = The Old Mill", "<<old_mill:keyword1>> = Old Mill",
                            "<<old_mill:keyword2>> = Mill"};
    for (int i = 3; i <= 9; ++i)
        expected << QStringLiteral("<<old_mill:keyword%1>> = mill%1").arg(i);
    expected << "<<old_mill:Era>> = 1820" << "<<old_mill:wheel>> = oak";
    QCOMPARE(children, expected);
    QVERIFY(!(item->child(0)->flags() & Qt::ItemIsSelectable));

    // A refresh keeps the row and its expansion.
    item->setExpanded(true);
    entities().replaceEntityVariables(mill, {{"wheel", "iron"}});
    commands().refreshEntityPanel();
    // This compares pointers: the refresh must reuse the existing item, since a new one would lose
    // its expansion.
    QCOMPARE(row(QStringLiteral("location"), "The Old Mill"), item);
    QVERIFY(item->isExpanded());
    QCOMPARE(item->child(item->childCount() - 1)->text(0), QStringLiteral("<<old_mill:wheel>> = iron"));

    // Builds a record in memory only, which is enough because tokenPrefix works from the record it
    // is given.
    const auto record = [](const QString &type, const QString &name, const QStringList &keywords) {
        EntityRecord entity;
        entity.entityType = type;
        entity.primaryName = name;
        entity.keywords = keywords;
        return entity;
    };
    // Letters are lowered and the hyphen becomes an underscore. Accented letters are dropped, so
    // "Zoë" gives "zo". When nothing usable is left the type stands in, and without a type the
    // word "entity" does.
    QCOMPARE(EntityPanel::tokenPrefix(record({}, "Ann-Marie", {})), QStringLiteral("ann_marie"));
    QCOMPARE(EntityPanel::tokenPrefix(record({}, {}, {"Zo\u00eb"})), QStringLiteral("zo"));
    QCOMPARE(EntityPanel::tokenPrefix(record("item", {}, {})), QStringLiteral("item"));
    QCOMPARE(EntityPanel::tokenPrefix(record({}, "\u00e9\u00e9", {})), QStringLiteral("entity"));
}

void TestEntityPanel::theTokenMenuCutsLongValuesAndInsertsAtTheCaret() {
    const QStringList nodes = twoScenes(QStringLiteral("<p>Arrival.</p>"));
    // Fifty characters, ten more than the menu shows. The preview row in the tree carries the
    // value in full; the menu entry has its first forty and an ellipsis.
    const QString long50 = QStringLiteral("A mill of grey stone above the weir, built in 1820");
    const QString mill = entities().createLocation(manuscriptId(), QStringLiteral("The Old Mill"), QStringLiteral("Old Mill"));
    entities().replaceEntityVariables(mill, {{"history", long50}});
    clickNode(nodes[1]);
    QTreeWidgetItem *item = row(QStringLiteral("location"), "The Old Mill");
    QVERIFY(item);
    QCOMPARE(item->child(2)->text(0), QStringLiteral("<<old_mill:history>> = ") + long50);
    // The insertion goes to the caret, so it is set behind "Arrival." to make the resulting text
    // definite.
    m_window->contentEdit()->moveCursor(QTextCursor::End);

    QStringList texts;
    // Queued before the menu is asked for, because the menu runs its own event loop and the emit
    // below returns only after it has closed. If no menu is open the list stays empty and the
    // comparison fails.
    QTimer::singleShot(0, this, [&texts] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions())
            texts << action->text();
        // Return on the first entry chooses the name token, although the menu is asked for on the
        // keyword row.
        menu->setActiveAction(menu->actions().first());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTreeWidget *tree = panel().sectionTree(QStringLiteral("location"));
    // A token row stands for its entity.
    emit tree->customContextMenuRequested(tree->visualItemRect(item->child(1)).center());
    QCOMPARE(texts, (QStringList{"Insert <<old_mill:name>>  [The Old Mill]", "Insert <<old_mill:keyword1>>  [Old Mill]",
                                 QStringLiteral("Insert <<old_mill:history>>  [") + long50.left(40) + "\u2026]"}));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Arrival.<<old_mill:name>>"));
    // In the stored markup the angle brackets are escaped; bare ones would read as a tag.
    QVERIFY(m_window->services().query->getNodeDetails({NodeType::SCENE, nodes[1]})
                .content.value_or(QString())
                .contains(QStringLiteral("Arrival.&lt;&lt;old_mill:name&gt;&gt;")));

    // The placeholder and empty space give no menu.
    bool shown = false;
    // Closes a popup that opens after all, so that a failure is reported instead of leaving the
    // test waiting in the menu's loop.
    QTimer::singleShot(0, this, [&shown] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            shown = true;
            popup->close();
        }
    });
    QTreeWidget *characters = panel().sectionTree(QStringLiteral("character"));
    emit characters->customContextMenuRequested(characters->visualItemRect(characters->topLevelItem(0)).center());
    // Two pixels above the lower edge of the viewport, below the single placeholder row, so the
    // point hits no item.
    emit characters->customContextMenuRequested(QPoint(5, characters->viewport()->height() - 2));
    // If no menu opened, the queued check has not run yet; this gives it its turn before the
    // result is read.
    QCoreApplication::processEvents();
    QVERIFY(!shown);
}

void TestEntityPanel::shortcutsFocusSectionsAndTheFourUpSplit() {
    auto press = [this](Qt::Key key) { QTest::keyClick(m_window.get(), key, Qt::ControlModifier); };
    // Shortcuts act only in the active window, so keys sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The digit counts sections in their shown order: location, organisation, character. Focusing
    // one hides the trees of the others.
    press(Qt::Key_3);
    QCOMPARE(panel().focusedKind(), QStringLiteral("character"));
    QVERIFY(panel().sectionTree(QStringLiteral("character"))->isVisibleTo(&panel()));
    QVERIFY(!panel().sectionTree(QStringLiteral("location"))->isVisibleTo(&panel()));
    QVERIFY(panel().sectionFrame(QStringLiteral("character"))->findChild<QToolButton *>(QStringLiteral("focusButton"))->isChecked());
    QCOMPARE(m_window->services().settings->get(QStringLiteral("entity_panel_focused")), OrderedJson("character"));
    // Without concepts there is no fifth section.
    press(Qt::Key_5);
    QCOMPARE(panel().focusedKind(), QStringLiteral("character"));
    press(Qt::Key_0);
    // An empty kind stands for the split, in which no section is focused and the four orderable
    // trees are open together.
    QCOMPARE(panel().focusedKind(), QString());
    for (const QString &kind : EntityPanel::orderableKinds())
        QVERIFY(panel().sectionTree(kind)->isVisibleTo(&panel()));

    entities().createEntity(QStringLiteral("concept"), manuscriptId(), QStringLiteral("Tide"), QStringLiteral("tide"));
    // The concept was made through the service, so the window has to be told before the fifth
    // section exists and its key does anything.
    commands().onEntitiesChanged();
    press(Qt::Key_5);
    QCOMPARE(panel().focusedKind(), QStringLiteral("concept"));
    // The focus button of the focused section restores the split; another one moves the focus.
    QToolButton *conceptFocus = panel().sectionFrame(QStringLiteral("concept"))->findChild<QToolButton *>(QStringLiteral("focusButton"));
    QTest::mouseClick(conceptFocus, Qt::LeftButton);
    QCOMPARE(panel().focusedKind(), QString());
    QTest::mouseClick(panel().sectionFrame(QStringLiteral("item"))->findChild<QToolButton *>(QStringLiteral("focusButton")),
                      Qt::LeftButton);
    QCOMPARE(panel().focusedKind(), QStringLiteral("item"));
    // The focus comes back with the manuscript.
    reopen();
    QCOMPARE(panel().focusedKind(), QStringLiteral("item"));
}

void TestEntityPanel::thePanelFollowsTypingOnceItPauses() {
    const QStringList nodes = twoScenes(QStringLiteral("<p>Morning.</p>"));
    entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    clickNode(nodes[1]);
    QVERIFY(!row(QStringLiteral("character"), "Ada")->font(0).bold());
    // The refresh after typing waits on this single-purpose timer. The test starts from an idle
    // timer and counts from there, so the refresh caused by the click isn't mistaken for one
    // caused by typing.
    auto *timer = part<QTimer>("entityPanelTimer");
    QCOMPARE(timer->interval(), 400);
    QVERIFY(!timer->isActive());
    const int before = panel().refreshCount();
    m_window->contentEdit()->setFocus();
    m_window->contentEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" Ada"));
    // Every keystroke restarts the one timer; nothing is refreshed meanwhile.
    QVERIFY(timer->isActive());
    QCOMPARE(panel().refreshCount(), before);
    QVERIFY(!row(QStringLiteral("character"), "Ada")->font(0).bold());
    // Runs the event loop until the 400 ms have passed since the last key. Four keys, the blank
    // and "Ada", must then have cost one refresh and not four.
    QTRY_VERIFY(row(QStringLiteral("character"), "Ada")->font(0).bold());
    QCOMPARE(panel().refreshCount(), before + 1);
    // The same scene again: the timer's refresh is skipped.
    QVERIFY(!panel().refresh(false));
    // Without being forced, refresh finds nothing to do for an unchanged scene, returns false and
    // leaves the count alone.
    QCOMPARE(panel().refreshCount(), before + 1);
}

void TestEntityPanel::highlightSwatchesStoreTheirKinds() {
    QToolButton *swatch = panel().sectionFrame(QStringLiteral("item"))->findChild<QToolButton *>(QStringLiteral("highlightButton"));
    QVERIFY(!swatch->isChecked());
    QVERIFY2(swatch->styleSheet().contains(m_window->entityContentHighlightColors().value("item")),
             qPrintable(swatch->styleSheet()));
    QTest::mouseClick(swatch, Qt::LeftButton);
    QVERIFY(m_window->entityContentHighlightEnabled().value("item"));
    // The border marks a swatch that is switched on, while the fill shows the colour of its kind
    // either way.
    QVERIFY(swatch->styleSheet().contains(QStringLiteral("2px solid #222")));
    const OrderedJson stored = m_window->services().settings->get(QStringLiteral("entity_highlight_enabled"));
    // One click stores the flags of all five kinds, concept included, and not just the one that
    // changed.
    QCOMPARE(stored, OrderedJson::parse(R"({"location": false, "organisation": false, "character": false,
                                            "item": true, "concept": false})"));
    // Opening the manuscript again sets the swatch from the stored flags.
    reopen();
    QVERIFY(swatch->isChecked());
}

// A word is an unbroken run of letters, in its own case; apostrophes, hyphens, blanks and digits
// end it. So "A-7" yields "A". A letter written with a separate combining accent comes out as the
// single composed character.
void TestEntityPanel::entityVocabularyTakesRunsOfLetters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("apostrophe") << "O'Brien" << QStringList{} << QStringList{"Brien", "O"};
    QTest::newRow("diaeresis") << "Zo\u00eb" << QStringList{} << QStringList{QStringLiteral("Zo\u00eb")};
    QTest::newRow("accents and other letters") << QStringLiteral("Garc\u00eda \u00d8ster")
                                                << QStringList{QStringLiteral("e\u0301cole")}
                                                << QStringList{QStringLiteral("Garc\u00eda"), QStringLiteral("\u00d8ster"),
                                                               QStringLiteral("\u00e9cole")};
    QTest::newRow("keywords") << "Ada" << QStringList{"the countess", "A-7"} << QStringList{"A", "Ada", "countess", "the"};
}

void TestEntityPanel::entityVocabularyTakesRunsOfLetters() {
    QFETCH(QString, name);
    QFETCH(QStringList, keywords);
    QFETCH(QStringList, words);
    EntityRecord entity;
    entity.primaryName = name;
    entity.keywords = keywords;
    QStringList got = EntityCommands::entityVocabulary({entity}).values();
    // The vocabulary is a set without order, so it is sorted to match the table, which lists
    // capitals before small letters.
    got.sort();
    QCOMPARE(got, words);
}

void TestEntityPanel::everyEntityChangeHandsTheVocabularyOn() {
    // Declared before the listener and so destroyed after it: the connection ends with the
    // listener, while the list it writes to still exists.
    QList<QSet<QString>> handed;
    QObject listener;
    connect(&commands(), &EntityCommands::entityVocabularyRead, &listener,
            [&handed](const QSet<QString> &words) { handed << words; });
    // Made directly through the service, the lamp announces nothing itself; its words arrive with
    // the next change.
    entities().createItem(manuscriptId(), QStringLiteral("Lamp"), QStringLiteral("brass lamp"));
    auto *dialog = test::openShownDialog<QDialog>(*m_window, m_prompts, QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    test::typeInto(test::field<QLineEdit>(dialog, "nameEdit"), QStringLiteral("O'Brien"));
    test::typeInto(test::field<QLineEdit>(dialog, "keywordsEdit"), QStringLiteral("obrien"));
    // Leaving the keywords field is what commits the entry. Name and keywords together must give
    // one announcement.
    test::moveFocusTo(test::field<QLineEdit>(dialog, "pronouns"));
    QCOMPARE(handed.size(), 1);
    // What is handed on is the vocabulary of the whole manuscript and not just the edited entity's
    // words. "Lamp" and "lamp" are both there because case is kept.
    QCOMPARE(handed.first(), (QSet<QString>{"O", "Brien", "obrien", "Lamp", "brass", "lamp"}));
}

LARKSPAN_TEST_MAIN(TestEntityPanel)
#include "tst_entitypanel.moc"

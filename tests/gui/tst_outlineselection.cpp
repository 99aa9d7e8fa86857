/*
 * Drives a manuscript of three scenes through the main window and checks that the outline's
 * current row, the selection and the editor stay on the same node. Each test starts from init(),
 * which gives the scenes texts that can be told apart. The first data-driven test stands on a
 * starting scene, takes one road by name through go() and expects to land on the middle scene,
 * with spies counting the signals on the way. The other tests come from either end: typing a title
 * has to touch one outline row, and selecting in code has to move the outline.
 */
#include "../planning/timelinebook.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/findreplacecommands.h"
#include "gui/editor/findreplacedialog.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/planning/annotationspanel.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/structure/annotationservice.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

using namespace larkspan;
using namespace larkspan::test;

// Every road to a node goes through the window's NodeSelection, and the
// outline's current row follows it: the outline's own mouse and keys, the
// find dialog's next hit, a timeline card and an annotation's jump.
class TestOutlineSelection : public QObject, private TimelineBook {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tearDownWindowFixture(); }
    void everyRoadSelectsThroughTheSelection_data();
    void everyRoadSelectsThroughTheSelection();
    void titleTypedRepaintsOneRowWithoutRebuilding_data();
    void titleTypedRepaintsOneRowWithoutRebuilding();
    void selectionLeadsTheOutline();

private:
    void go(const QString &road);
    NodeRef scene(int i) const { return {NodeType::SCENE, m_scenes.at(i)}; }
};

void TestOutlineSelection::init() {
    openBook(3);
    EditService &edit = *m_window->services().edit;
    edit.updateContent({NodeType::SCENE, m_scenes.at(0)}, QStringLiteral("<p>Fog over the quay.</p>"));
    edit.updateContent({NodeType::SCENE, m_scenes.at(1)}, QStringLiteral("<p>A lantern swung.</p>"));
    edit.updateContent({NodeType::SCENE, m_scenes.at(2)}, QStringLiteral("<p>Quiet.</p>"));
    // The texts went in through the edit service, so the window is told of the change before the
    // outline is expanded.
    m_window->manuscript().session()->announceStructureChanged(m_id);
    m_window->tree()->expandAll();
}

// Takes the one step named by the road. A name that matches no branch does nothing, and the caller
// then fails while waiting for the middle scene.
void TestOutlineSelection::go(const QString &road) {
    OutlineView &tree = *m_window->tree();
    if (road == QLatin1String("click")) {
        clickNode(m_scenes.at(1));
    } else if (road == QLatin1String("key down") || road == QLatin1String("key up")) {
        tree.setFocus();
        // The key moves relative to the current row, so the starting scene decides the result:
        // down from scene 0 or up from scene 2 both end on scene 1.
        QTest::keyClick(&tree, road == QLatin1String("key down") ? Qt::Key_Down : Qt::Key_Up);
    } else if (road == QLatin1String("find next")) {
        FindReplaceDialog &dialog = *m_window->findReplaceCommands().dialog();
        // The button is found by its caption, so a changed caption means no click and a failed
        // row.
        for (QPushButton *button : dialog.findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Find Next"))
                QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    } else if (road == QLatin1String("timeline card")) {
        QTest::mouseClick(card(1), Qt::LeftButton, {}, QPoint(20, 20));
        QCoreApplication::processEvents();
    } else if (road == QLatin1String("annotation jump")) {
        // The service is bound to the open manuscript. first() needs the annotation that the test
        // body added to scene 1 beforehand, as an empty list has no first element.
        AnnotationService notes(*m_db, *m_window->manuscript().id());
        const AnnotationRecord record = notes.getAnnotations(NodeRef{NodeType::SCENE, m_scenes.at(1)}).first();
        emit part<AnnotationsPanel>(QStringLiteral("annotationsPanel"))->jumpToSource(record);
    }
}

void TestOutlineSelection::everyRoadSelectsThroughTheSelection_data() {
    QTest::addColumn<QString>("road");
    // The scene shown before the road is taken.
    QTest::addColumn<int>("from");
    // The starting scene must not be 1, the scene every road leads to, or the test would pass
    // without a move.
    QTest::newRow("click") << "click" << 0;
    QTest::newRow("key down") << "key down" << 0;
    QTest::newRow("key up") << "key up" << 2;
    QTest::newRow("find next") << "find next" << 0;
    QTest::newRow("timeline card") << "timeline card" << 0;
    QTest::newRow("annotation jump") << "annotation jump" << 0;
}

void TestOutlineSelection::everyRoadSelectsThroughTheSelection() {
    QFETCH(QString, road);
    QFETCH(int, from);
    if (road == QLatin1String("find next")) {
        menuEntry(m_window->menuBar(), QStringLiteral("Edit>Find and Replace\u2026"))->trigger();
        FindReplaceDialog &dialog = *m_window->findReplaceCommands().dialog();
        auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("findField"));
        // The field is emptied first so that the typed word is the whole search. Of the three
        // texts from init() only scene 1 holds "lantern", which makes the next hit unambiguous.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("lantern"));
        auto *scope = dialog.findChild<QComboBox *>(QStringLiteral("scopeCombo"));
        scope->setCurrentIndex(scope->findText(QStringLiteral("All Content")));
    } else if (road == QLatin1String("timeline card")) {
        place(1, 10);
        showTimeline();
    } else if (road == QLatin1String("annotation jump")) {
        // The span 2 to 9 covers "lantern" in "A lantern swung.": the letter and the space before
        // it take 0 and 1, and the word has seven letters.
        AnnotationService(*m_db, *m_window->manuscript().id())
            .addSpanAnnotation(NodeRef{NodeType::SCENE, m_scenes.at(1)}, QStringLiteral("check"), 2, 9,
                               QStringLiteral("lantern"));
        menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    }
    // The preparations come before this click, and the spies after it, so that neither the set-up
    // nor the starting selection is counted as part of the road.
    clickNode(m_scenes.at(from));
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(scene(from)));

    // The node being left is let go of once (the save road hangs there),
    // then the selection moves once.
    QSignalSpy leaving(&m_window->selection(), &NodeSelection::aboutToChange);
    QSignalSpy changed(&m_window->selection(), &NodeSelection::changed);
    go(road);
    // Some roads may finish only once events have run, hence the polling. The counts below then
    // show that the node was reached in one move and not by way of another.
    QTRY_COMPARE(m_window->selection().node(), std::optional<NodeRef>(scene(1)));
    QCOMPARE(leaving.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_window->tree()->currentIndex(), outlineRow(*m_window->tree(), m_scenes.at(1)));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("A lantern swung."));
}

void TestOutlineSelection::titleTypedRepaintsOneRowWithoutRebuilding_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a title") << "Lamp" << "Lamp";
    // Without a title the row names the level and the place, as a rebuild would.
    QTest::newRow("cleared") << "" << "Scene 2";
}

void TestOutlineSelection::titleTypedRepaintsOneRowWithoutRebuilding() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    clickNode(m_scenes.at(1));
    OutlineModel &outline = m_window->outline();
    // A reset would mean the whole outline was rebuilt, while dataChanged names the rows
    // repainted. The spies start after the click, so only the typing is counted.
    QSignalSpy resets(&outline, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&outline, &QAbstractItemModel::dataChanged);
    m_window->titleEdit()->setFocus();
    m_window->titleEdit()->selectAll();
    // keyClicks with an empty string would press nothing, so the cleared case deletes the selected
    // title with a key of its own.
    if (typed.isEmpty())
        QTest::keyClick(m_window->titleEdit(), Qt::Key_Delete);
    else
        QTest::keyClicks(m_window->titleEdit(), typed);
    const QModelIndex row = outlineRow(*m_window->tree(), m_scenes.at(1));
    QCOMPARE(rowText(row), shown);
    QCOMPARE(resets.count(), 0);
    QVERIFY(changes.count() >= 1);
    // Several repaints are fine, one for each letter for instance, as long as the first and last
    // index of every one are this row.
    for (const QList<QVariant> &change : changes) {
        QCOMPARE(change.at(0).toModelIndex(), row);
        QCOMPARE(change.at(1).toModelIndex(), row);
    }
    // The row stays current; the title is stored as typed.
    QCOMPARE(m_window->tree()->currentIndex(), row);
    // The empty title is stored as empty or as none, which value_or() treats alike. "Scene 2" is
    // only what the row shows and must not end up in the store.
    QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, m_scenes.at(1)}).title.value_or(QString()),
             typed);
    // A rebuild shows the same.
    m_window->manuscript().session()->announceStructureChanged(m_scenes.at(1));
    QCOMPARE(rowText(outlineRow(*m_window->tree(), m_scenes.at(1))), shown);
}

void TestOutlineSelection::selectionLeadsTheOutline() {
    clickNode(m_scenes.at(0));
    // No mouse or key is involved here, so the row can only have moved because the outline follows
    // the selection.
    m_window->selection().select(scene(2));
    QCOMPARE(m_window->tree()->currentIndex(), outlineRow(*m_window->tree(), m_scenes.at(2)));
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Quiet."));
    // A rebuild keeps the node and its row current, and loads it afresh.
    m_window->manuscript().session()->announceStructureChanged(m_scenes.at(2));
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(scene(2)));
    QCOMPARE(m_window->tree()->currentIndex(), outlineRow(*m_window->tree(), m_scenes.at(2)));
    m_window->selection().clear();
    // With no node selected the outline has no current row either, which is what an invalid index
    // says.
    QVERIFY(!m_window->tree()->currentIndex().isValid());
}

LARKSPAN_TEST_MAIN(TestOutlineSelection)
#include "tst_outlineselection.moc"

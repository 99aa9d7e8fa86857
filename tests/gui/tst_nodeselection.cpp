/*
 * Checks two small shared objects, the selected node and the open manuscript, without a window or
 * a database. Each test attaches a QSignalSpy to the object's changed signal and compares the
 * running count after a step, so a signal sent without a real change fails just as a missing one
 * does.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "support/testhome.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

class TestNodeSelection : public QObject {
    Q_OBJECT
private slots:
    void selectingTellsOnlyOfRealChanges();
    void openManuscriptHoldsIdAndTitleTogether();
};

void TestNodeSelection::selectingTellsOnlyOfRealChanges() {
    NodeSelection selection;
    QSignalSpy changed(&selection, &NodeSelection::changed);
    QVERIFY(selection.isEmpty());
    QVERIFY(!selection.nodeType() && !selection.nodeId());
    // Clearing an empty selection changes nothing, so the count below has to stay at 0.
    selection.clear();
    QCOMPARE(changed.count(), 0);

    selection.select(NodeRef{NodeType::SCENE, "s1"});
    QCOMPARE(changed.count(), 1);
    QVERIFY(selection.nodeType() == NodeType::SCENE);
    QCOMPARE(selection.nodeId(), std::optional<QString>("s1"));
    // Selecting the node that is already selected must stay silent, so the count remains 1.
    selection.select(NodeRef{NodeType::SCENE, "s1"});
    QCOMPARE(changed.count(), 1);
    // Same id at another level is another node.
    selection.select(NodeRef{NodeType::CHAPTER, "s1"});
    QCOMPARE(changed.count(), 2);
    selection.clear();
    QCOMPARE(changed.count(), 3);
    QVERIFY(selection.isEmpty());
}

void TestNodeSelection::openManuscriptHoldsIdAndTitleTogether() {
    OpenManuscript manuscript;
    QSignalSpy changed(&manuscript, &OpenManuscript::changed);
    QVERIFY(!manuscript.isOpen());
    manuscript.open("m1", "Harbour Lights");
    QVERIFY(manuscript.isOpen());
    QCOMPARE(manuscript.id(), std::optional<QString>("m1"));
    QCOMPARE(manuscript.title(), std::optional<QString>("Harbour Lights"));
    manuscript.close();
    QVERIFY(!manuscript.id() && !manuscript.title());
    // This second close finds nothing open, so the total of 2 is one open plus one close.
    manuscript.close();
    QCOMPARE(changed.count(), 2);
}

LARKSPAN_TEST_MAIN(TestNodeSelection)
#include "tst_nodeselection.moc"

#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QAction>
#include <QMenuBar>
#include <QSignalSpy>
#include <QtTest>

using namespace larkspan;

// The areas follow the manuscript's opening and closing on the open
// manuscript itself, each from its own attach step; these tests drive the
// window's File menu and read what the areas are told.
class TestAreaWiring : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void theOpenManuscriptTellsTheAreas();
};

void TestAreaWiring::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestAreaWiring::cleanup() { tearDownWindowFixture(); }

void TestAreaWiring::theOpenManuscriptTellsTheAreas() {
    OpenManuscript &manuscript = m_window->manuscript();
    QSignalSpy opened(&manuscript, &OpenManuscript::opened);
    QSignalSpy rebuilt(&manuscript, &OpenManuscript::outlineRebuilt);
    QSignalSpy closed(&manuscript, &OpenManuscript::closed);

    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_prompts.dialogHandler = {};
    const QString id = manuscript.id().value_or(QString());
    QVERIFY(!id.isEmpty());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), id);
    QVERIFY(rebuilt.count() >= 1);
    QCOMPARE(closed.count(), 0);

    QAction *close = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"));
    QVERIFY(close && close->isEnabled());
    close->trigger();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(opened.count(), 1);
    QVERIFY(!manuscript.isOpen());
}

LARKSPAN_TEST_MAIN(TestAreaWiring)
#include "tst_areawiring.moc"

// The research detail view in the running window: the tree's selection
// loads it, its edits survive leaving the item and closing the manuscript,
// a binding chip leads to the outline, and its structure changes reach the
// tree.
#include "researchwindow.h"

#include "gui/common/nodeselection.h"
#include "gui/research/researchbindingsstrip.h"
#include "gui/research/researchdetailview.h"
#include "gui/research/researchnotepage.h"
#include "gui/shell/mainwindow.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

using namespace larkspan;
using namespace larkspan::test;

class TestResearchDetailWindow : public QObject, protected ResearchWindow {
    Q_OBJECT

    ResearchDetailView &view() { return *part<ResearchDetailView>(QStringLiteral("researchDetailView")); }
    void select(const QString &itemId) {
        panel().selectItemById(itemId);
        QCoreApplication::processEvents();
    }

private slots:
    void cleanup() { tearDownWindowFixture(); }

    void selectingLoadsAndEditsSurviveLeavingAndClosing() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString first = research.addNote(m_id, {}, QStringLiteral("First note"));
        const QString second = research.addNote(m_id, {}, QStringLiteral("Second note"));
        panel().refreshTree();
        select(first);
        QCOMPARE(view().loadedItemId(), first);
        QCOMPARE(view().notePage()->titleField()->text(), QStringLiteral("First note"));
        view().notePage()->body()->setPlainText(QStringLiteral("Left behind"));
        select(second);
        QCOMPARE(research.get(first)->value("body_md").toString(), QStringLiteral("Left behind"));

        view().notePage()->body()->setPlainText(QStringLiteral("Typed before closing"));
        m_window->manuscriptFileCommands().closeManuscript();
        QCoreApplication::processEvents();
        QCOMPARE(view().currentPage(), view().emptyPage());
        m_manuscripts->openManuscriptById(m_id);
        QCOMPARE(store().get(second)->value("body_md").toString(), QStringLiteral("Typed before closing"));
    }

    void bindingChipLeadsToTheChapter() {
        setUpWindowFixture();
        QVERIFY(showWindow());
        const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), QString());
        const QString chapter = book.chapterId;
        ResearchLibraryService research = store();
        const QString note = research.addNote(book.manuscriptId, {}, QStringLiteral("Harbour"));
        research.addBinding(note, RESEARCH_TARGET_CHAPTER, chapter);
        panel().refreshTree();
        select(note);
        QListWidget *chips = view().bindingsStrip()->list();
        QCOMPARE(chips->item(0)->text(), QStringLiteral("Chapter: Arrival"));
        emit chips->itemDoubleClicked(chips->item(0));
        QCoreApplication::processEvents();
        QVERIFY(m_window->selection().node());
        QCOMPARE(m_window->selection().node()->nodeId, chapter);
    }

    void creatingInAFolderReloadsTheTree() {
        openResearchBook();
        ResearchLibraryService research = store();
        const QString folder = research.addFolder(m_id, {}, QStringLiteral("Places"));
        panel().refreshTree();
        select(folder);
        m_prompts.queueAnswer(QStringLiteral("Quay"));
        view().createInFolder(RESEARCH_KIND_NOTE);
        QCoreApplication::processEvents();
        QVERIFY2(shownRows().contains(QStringLiteral("  \U0001F4DD Quay")) ||
                     shownRows().join('\n').contains(QLatin1String("Quay")),
                 qPrintable(shownRows().join('\n')));
    }
};

LARKSPAN_TEST_MAIN(TestResearchDetailWindow)
#include "tst_researchdetailwindow.moc"

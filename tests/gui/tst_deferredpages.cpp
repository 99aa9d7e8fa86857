// The pages the first paint does not show are made the first time they are
// needed: opening a book, moving between nodes and saving make none of them,
// and the first switch to one through the View menu or its key shows a page
// that already follows the open book and node.
#include "gui/citations/citationspanel.h"
#include "gui/common/openmanuscript.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/planning/annotationspanel.h"
#include "gui/planning/builtintokenspanel.h"
#include "gui/planning/corkboardview.h"
#include "gui/planning/timelineentrypanel.h"
#include "gui/planning/timelinepanel.h"
#include "gui/common/windowconstants.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/shell/mainwindow.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/structure/annotationservice.h"
#include "support/windowfixture.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;
using test::menuEntry;

namespace {

// Object names, by which the tests find the pages. madePages() reports in this order and its
// result is compared as a list, so a row that expects two pages must name them in the same order:
// "timelinePanel" before "timelineEntryPanel".
const QStringList &deferredPages() {
    static const QStringList names = {"corkboard",       "timelinePanel",     "annotationsPanel",  "timelineEntryPanel",
                                      "citationsPanel",  "imageLibraryPanel", "builtinTokensPanel"};
    return names;
}

} // namespace

// Each test begins with the window that init() has already put through opening, selecting, typing
// and saving. An empty madePages() at that point is therefore the proof that none of this work
// creates a deferred page. The second test then takes one route to a page per row and asks
// whatIsWrongWith() whether the new page caught up with the state set before it existed.
class TestDeferredPages : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void noHiddenPageIsMadeAtStart();
    void firstSwitchMakesAWorkingPage_data();
    void firstSwitchMakesAWorkingPage();

private:
    // Looks through the whole widget tree of the window, so a page counts as made wherever it
    // sits, shown or not.
    QStringList madePages() const {
        QStringList made;
        for (const QString &name : deferredPages())
            if (m_window->findChild<QWidget *>(name))
                made << name;
        return made;
    }
    // Whether the page made for `name` shows the open book and its node.
    QString whatIsWrongWith(const QString &name) const;

    // Ids of the book, chapter and scene made in init(); the checks compare what the pages show
    // against them.
    SceneBook m_book;
};

// Sets up what whatIsWrongWith() later looks for: a scene, two sources and one note on the scene.
// All of it exists before any deferred page does, so a page can only know it by reading the
// current state when it is made.
void TestDeferredPages::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    m_book = createBookWithScene(QStringLiteral("Lantern Street"), QStringLiteral("<p>Fog on the quay.</p>"),
                                 [this](const QString &manuscriptId) { addTwoBookSources(manuscriptId); });
    AnnotationService notes(*m_db, m_book.manuscriptId);
    notes.addAnnotation(NodeRef{NodeType::SCENE, m_book.sceneId}, QStringLiteral("Check tides"));
    // The chapter comes first so that there is a real move between nodes; the scene comes last
    // because the pages must follow it.
    clickNode(m_book.chapterId);
    clickNode(m_book.sceneId);
    // A save runs every listener of one.
    m_window->contentEdit()->setFocus();
    // The typed word has to reach the store, not just the editor. Waiting for it there shows that
    // a save has really run.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" Gulls."));
    QTRY_VERIFY(m_window->services().query->getNodeDetails({NodeType::SCENE, m_book.sceneId})
                    .content.value_or(QString())
                    .contains(QStringLiteral("Gulls.")));
    // Lets work queued by the save finish, so that a page made late would still be counted by the
    // test.
    QCoreApplication::processEvents();
}

void TestDeferredPages::cleanup() { tearDownWindowFixture(); }

void TestDeferredPages::noHiddenPageIsMadeAtStart() {
    QCOMPARE(madePages(), QStringList());
    // The stack keeps every page's place, and its shown page is the description.
    auto *stack = part<QStackedWidget>(QStringLiteral("rightStack"));
    // Seven places exist although no deferred page does, so the index of a page does not depend on
    // which ones were opened earlier.
    QCOMPARE(stack->count(), 7);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("descriptionPage"));
    QVERIFY(part(QStringLiteral("editorPanel"))->isVisible());
}

// A row gives a route in up to three parts, each skipped when empty: a special chapter to select,
// a menu entry to trigger and keys to press. The last column lists every deferred page that may
// exist afterwards.
void TestDeferredPages::firstSwitchMakesAWorkingPage_data() {
    QTest::addColumn<QString>("special");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QStringList>("made");
    QTest::newRow("corkboard by F6") << QString() << QString() << QKeySequence(Qt::Key_F6) << QStringList{"corkboard"};
    // One switch makes two pages, the strip itself and the Story Time page in the right-hand
    // stack.
    QTest::newRow("timeline") << QString() << "View>Timeline View" << QKeySequence()
                              << QStringList{"timelinePanel", "timelineEntryPanel"};
    // The key sequence serves only as a list of two presses; the test sends them one after the
    // other.
    QTest::newRow("annotations by F7 twice") << QString() << QString() << QKeySequence(Qt::Key_F7, Qt::Key_F7)
                                             << QStringList{"annotationsPanel"};
    QTest::newRow("citations") << QString() << "View>Citations" << QKeySequence() << QStringList{"citationsPanel"};
    QTest::newRow("image library") << QString() << "View>Image Library" << QKeySequence()
                                   << QStringList{"imageLibraryPanel"};
    // The page is offered on a prologue, and comes forward by itself on a dedication.
    QTest::newRow("built-in tokens") << "prologue" << "View>Built-in Tokens" << QKeySequence()
                                     << QStringList{"builtinTokensPanel"};
    // Has neither entry nor keys: selecting the chapter must be enough to bring the page up.
    QTest::newRow("built-in tokens pinned") << "dedication" << QString() << QKeySequence()
                                            << QStringList{"builtinTokensPanel"};
}

void TestDeferredPages::firstSwitchMakesAWorkingPage() {
    QFETCH(QString, special);
    QFETCH(QString, entry);
    QFETCH(QKeySequence, keys);
    QFETCH(QStringList, made);
    // Keyboard shortcuts work only in the active window, so the F6 and F7 rows depend on this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    if (!special.isEmpty()) {
        const QString chapter = m_window->services().structure->createSpecialChapter(special);
        // The chapter was made through the service, behind the window's back, so the window must
        // be told before the chapter can be clicked. Passing the scene's id keeps the selection
        // off the new chapter, and the check that follows shows that its mere existence makes no
        // page.
        m_window->manuscript().session()->announceStructureChanged(m_book.sceneId);
        QCoreApplication::processEvents();
        QCOMPARE(madePages(), QStringList());
        clickNode(chapter);
    }
    if (!entry.isEmpty()) {
        // Triggering a disabled action does nothing, so without this check the failure would
        // appear later as a missing page.
        QVERIFY2(menuEntry(m_window->menuBar(), entry)->isEnabled(), qPrintable(entry));
        menuEntry(m_window->menuBar(), entry)->trigger();
    }
    for (int i = 0; i < keys.count(); ++i)
        QTest::keyClick(m_window.get(), keys[i].key(), keys[i].keyboardModifiers());
    QCoreApplication::processEvents();

    // An exact match: the wanted pages exist, and the switch made no others along with them.
    QCOMPARE(madePages(), made);
    auto *stack = part<QStackedWidget>(QStringLiteral("rightStack"));
    // Still seven, so the new page took over its reserved place instead of being added at the end.
    QCOMPARE(stack->count(), 7);
    for (const QString &name : made) {
        QWidget *page = part(name);
        QVERIFY2(page->isVisible(), qPrintable(name));
        const QString wrong = whatIsWrongWith(name);
        QVERIFY2(wrong.isEmpty(), qPrintable(name + QStringLiteral(": ") + wrong));
    }
    // A right-hand page takes the index the View menu and F7 know it by.
    const QHash<QString, int> indices = {{"annotationsPanel", PANEL_NOTES},
                                         {"timelineEntryPanel", PANEL_STORYTIME},
                                         {"citationsPanel", PANEL_CITATIONS},
                                         {"imageLibraryPanel", PANEL_IMAGES},
                                         {"builtinTokensPanel", PANEL_BUILTIN_TOKENS}};
    // The corkboard and the timeline strip have no entry in the table and are passed over. For the
    // others, indexOf() gives -1 if the page is not in the stack at all.
    for (const QString &name : made)
        if (indices.contains(name))
            QCOMPARE(stack->indexOf(part(name)), indices.value(name));
}

// Returns the reason a page is wrong, or an empty string when it is right. A name without a branch
// here also counts as right, so a page added to deferredPages() needs its own check.
QString TestDeferredPages::whatIsWrongWith(const QString &name) const {
    if (name == QLatin1String("corkboard")) {
        auto *board = part<CorkboardView>(name);
        if (board->level() != CorkboardView::Level::SINGLE_SCENE || board->currentId() != m_book.sceneId)
            return QStringLiteral("the board does not show the current scene");
    } else if (name == QLatin1String("timelinePanel")) {
        // The single scene from init() was never given a place in time, so exactly one is
        // expected.
        if (part<TimelinePanel>(name)->unplacedCount() != 1)
            return QStringLiteral("the unplaced scene is not on the strip");
    } else if (name == QLatin1String("timelineEntryPanel")) {
        if (part<TimelineEntryPanel>(name)->node() != NodeRef{NodeType::SCENE, m_book.sceneId})
            return QStringLiteral("the Story Time page does not follow the scene");
    } else if (name == QLatin1String("annotationsPanel")) {
        const QList<AnnotationRecord> &shown = part<AnnotationsPanel>(name)->shown();
        if (shown.size() != 1 || shown.first().body != QLatin1String("Check tides"))
            return QStringLiteral("the scene's note is not shown");
    } else if (name == QLatin1String("citationsPanel")) {
        // The two sources are those added while the book was created.
        if (part<CitationsPanel>(name)->tree()->topLevelItemCount() != 2)
            return QStringLiteral("the two sources are not listed");
    } else if (name == QLatin1String("imageLibraryPanel")) {
        if (!part<ImageLibraryPanel>(name)->allowsInlineImage())
            return QStringLiteral("the library does not offer insertion into the scene");
    } else if (name == QLatin1String("builtinTokensPanel")) {
        // The token rows have a special chapter selected, not the scene, so this looks for the
        // book's title instead. One matching tooltip is enough, and an empty list fails.
        const QListWidget *list = part<BuiltinTokensPanel>(name)->list();
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->toolTip().contains(QStringLiteral("Lantern Street")))
                return {};
        return QStringLiteral("no preview shows the book's title");
    }
    return {};
}

// As the test class is declared in this .cpp, its .moc must be included after it.
LARKSPAN_TEST_MAIN(TestDeferredPages)
#include "tst_deferredpages.moc"

/*
 * Drives the corkboard in the real window to check that a description typed into the detail panel
 * reaches the database when the board is reloaded, the panel is left or the manuscript goes away.
 * Each data row starts from a new manuscript with three scenes in its first chapter, types into
 * the panel by mouse and keyboard, and then takes one way out. Results are read back with SQL
 * instead of from the panel, and where the scene's card is still on the board its text is compared
 * as well.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/planning/corkboardcard.h"
#include "gui/planning/corkboarddescriptionedit.h"
#include "gui/planning/corkboarddetailpanel.h"
#include "gui/planning/corkboardview.h"
#include "database/sqliteconnection.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QtTest>

using namespace larkspan;

namespace {

// Handling one event can post another, for instance when a rebuilt board is laid out, so a single
// pass may not be enough. Four rounds is a fixed bound, and nothing is waited for beyond them.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// The corkboard's detail panel in the running window: what the author types
// into it is kept whatever replaces the board, and the card follows it.
class TestCorkboardPanel : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typedTextSurvivesAReloadWhileThePanelHasTheFocus_data();
    void typedTextSurvivesAReloadWhileThePanelHasTheFocus();
    void theCardShowsTheDescriptionOnceWritten_data();
    void theCardShowsTheDescriptionOnceWritten();
    void typedTextIsWrittenOnEveryRoadOutOfTheBook_data();
    void typedTextIsWrittenOnEveryRoadOutOfTheBook();

private:
    CorkboardView &board() { return *part<CorkboardView>(QStringLiteral("corkboard")); }
    QString storedDescription(const QString &sceneId) const;
    // The board at the chapter's scenes, the scene's card chosen and "Gulls"
    // typed into the panel, which keeps the focus.
    void typeIntoPanel(const QString &sceneId, const QString &text);

    QString m_chapter;
    // Ids in order of creation, so at(0) is S1 and at(2) is S3.
    QStringList m_scenes;
};

void TestCorkboardPanel::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    StructureService &structure = *m_window->services().structure;
    m_chapter = structure.createChapter(QStringLiteral("One")).first();
    structure.createChapter(QStringLiteral("Two"));
    // Qt Test uses one object for all tests and rows. Without the clear, ids from an earlier
    // manuscript would stay at the front and at(0) would name a scene this one doesn't have.
    m_scenes.clear();
    for (int i = 1; i <= 3; ++i)
        m_scenes << structure.createScene(m_chapter, QStringLiteral("S%1").arg(i)).first();
    // The chapters and scenes were made through the service, so the window is told of them here.
    // The tests go on to click the chapter's node.
    m_window->manuscript().session()->announceStructureChanged(m_window->manuscript().session()->manuscriptId());
    // Forgets whatever was asked during set-up, so a test can check that nothing has been prompted
    // since.
    m_prompts.clear();
}

void TestCorkboardPanel::cleanup() { tearDownWindowFixture(); }

// Goes straight to the scenes table, so it tells what has been written, whatever the panel or the
// card still holds.
QString TestCorkboardPanel::storedDescription(const QString &sceneId) const {
    return m_db->execute(QStringLiteral("SELECT description FROM scenes WHERE id = ?"), {sceneId}).scalar().toString();
}

void TestCorkboardPanel::typeIntoPanel(const QString &sceneId, const QString &text) {
    // The chapter is chosen first because the board opens on what is selected. For a chapter that
    // means its scenes, as the level check below confirms.
    clickNode(m_chapter);
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("View>Corkboard"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    settle();
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    CorkboardCard *card = board().cardFor(sceneId);
    QVERIFY(card);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(board().selectedNodeId(), std::optional<QString>(sceneId));
    CorkboardDescriptionEdit *editor = board().detailPanel()->editor();
    QVERIFY(!editor->isReadOnly());
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    // Focus may arrive a little after the click, so this polls instead of looking once.
    QTRY_VERIFY(editor->hasFocus());
    // Sends key events one character at a time, so the editor sees typing and not a text set from
    // outside. The focus must still be there at the end: losing it is one of the events that write
    // the text, and the callers need it unwritten.
    QTest::keyClicks(editor, text);
    QCOMPARE(board().detailPanel()->currentDescription(), text);
    QVERIFY(editor->hasFocus());
}

void TestCorkboardPanel::typedTextSurvivesAReloadWhileThePanelHasTheFocus_data() {
    QTest::addColumn<QString>("reload");
    QTest::newRow("the same level read again") << QStringLiteral("same level");
    QTest::newRow("the chapters") << QStringLiteral("chapters");
    QTest::newRow("the scene alone") << QStringLiteral("single scene");
    QTest::newRow("its sections") << QStringLiteral("sections");
    // Taken by the last branch of the test, which has no name check of its own.
    QTest::newRow("the cards at another zoom") << QStringLiteral("zoom");
}

void TestCorkboardPanel::typedTextSurvivesAReloadWhileThePanelHasTheFocus() {
    QFETCH(QString, reload);
    const QString scene = m_scenes.at(1);
    typeIntoPanel(scene, QStringLiteral("Gulls over the quay"));
    // Nothing is stored yet, so the text found afterwards must have been written during the reload
    // or the settling that follows it.
    QVERIFY(storedDescription(scene).isEmpty());

    if (reload == QLatin1String("same level"))
        board().rebuildCurrentView();
    else if (reload == QLatin1String("chapters"))
        board().loadChapters();
    else if (reload == QLatin1String("single scene"))
        board().loadSingleScene(scene);
    else if (reload == QLatin1String("sections"))
        board().loadSections(scene);
    else
        board().zoomIn();
    settle();

    QCOMPARE(storedDescription(scene), QStringLiteral("Gulls over the quay"));
    QVERIFY(m_prompts.asked().isEmpty());
    // These two reloads stay at the scenes level, where the scene's card can be looked up. For the
    // other three only the stored text is compared.
    if (reload == QLatin1String("same level") || reload == QLatin1String("zoom"))
        QCOMPARE(board().cardFor(scene)->excerptText(), QStringLiteral("Gulls over the quay"));
}

void TestCorkboardPanel::theCardShowsTheDescriptionOnceWritten_data() {
    QTest::addColumn<QString>("leave");
    QTest::newRow("the panel loses the focus") << QStringLiteral("focus");
    QTest::newRow("another card is chosen") << QStringLiteral("card");
}

void TestCorkboardPanel::theCardShowsTheDescriptionOnceWritten() {
    QFETCH(QString, leave);
    const QString scene = m_scenes.at(0);
    typeIntoPanel(scene, QStringLiteral("Fog"));
    // An em dash stands for an empty description. The card keeps it during typing, because it
    // follows the written text and not the keystrokes.
    QCOMPARE(board().cardFor(scene)->excerptText(), QStringLiteral("\u2014"));
    const int heightBefore = board().cardFor(scene)->height();
    if (leave == QLatin1String("focus"))
        board().setFocus(Qt::MouseFocusReason);
    else
        QTest::mouseClick(board().cardFor(m_scenes.at(2)), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    QCOMPARE(storedDescription(scene), QStringLiteral("Fog"));
    // Still the same level, never read again: the card shows the text it now holds.
    QCOMPARE(board().level(), CorkboardView::Level::SCENES);
    CorkboardCard *card = board().cardFor(scene);
    QCOMPARE(card->excerptText(), QStringLiteral("Fog"));
    QCOMPARE(card->synopsisRaw(), QStringLiteral("Fog"));
    // The card must not collapse when its text is replaced; one pixel of difference is allowed.
    QVERIFY(card->height() >= heightBefore - 1);
}

void TestCorkboardPanel::typedTextIsWrittenOnEveryRoadOutOfTheBook_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("the manuscript is closed") << QStringLiteral("close");
    QTest::newRow("another manuscript is opened") << QStringLiteral("another");
}

void TestCorkboardPanel::typedTextIsWrittenOnEveryRoadOutOfTheBook() {
    QFETCH(QString, road);
    const QString scene = m_scenes.at(0);
    // Taken while the book is still open, since the service no longer points to it once either
    // road has been followed.
    const QString file = m_window->services().manuscripts.manuscriptPath.value_or(QString());
    QVERIFY(!file.isEmpty());
    typeIntoPanel(scene, QStringLiteral("Tide turning"));
    if (road == QLatin1String("close")) {
        QAction *close = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"));
        QVERIFY(close && close->isEnabled());
        close->trigger();
    } else {
        // Here the open book is replaced without being closed by hand first, so the text has to be
        // written on that path too.
        createManuscriptThroughMenu(QStringLiteral("Second Book"));
    }
    settle();
    // The board let go of the book it showed, and what was typed reached that book's file.
    QVERIFY(!board().cardFor(scene));
    // The window has let go of this book, so its file is read through a separate connection.
    // Opening it read-only keeps the check from changing what it inspects.
    SqliteConnection::Options readOnly;
    readOnly.mode = SqliteConnection::Mode::ReadOnly;
    SqliteConnection first(file, readOnly);
    QCOMPARE(first.execute(QStringLiteral("SELECT description FROM scenes WHERE id = ?"), {scene}).scalar().toString(),
             QStringLiteral("Tide turning"));
}

QTEST_MAIN(TestCorkboardPanel)
#include "tst_corkboardpanel.moc"

/*
 * Drives the import of Zotero items through the real menus and dialogs of the main window.
 * openWith() builds a window with an open manuscript whose Zotero address points at the fake
 * server; a test then sets m_prompts.dialogHandler and calls choose() with a menu path. The
 * handler operates each dialog in the user's place and returns its result, while message boxes are
 * recorded and counted with asked(). Checks on the bibliography, the prompts and the stored text
 * follow once choose() has returned.
 */
#include "citationbook.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/cslrepositorydialog.h"
#include "gui/citations/insertcitationdialog.h"
#include "gui/citations/zoteroimportdialog.h"
#include "support/fakehttpserver.h"

#include <QTreeWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace larkspan;
using test::clickDialogButton;

namespace {

// A Zotero library of two collections and three items.
test::FakeHttpServer::Reply zoteroLibrary(const test::FakeHttpServer::Request &request) {
    // The branches look for parts of the path. A limit of 1 is the availability check and 200 the
    // list of collections; items of one collection are asked for under "/collections/KEY/items",
    // which matches neither.
    if (request.path.contains("/collections?limit=1"))
        return {200, "[]", "application/json", 0};
    if (request.path.contains("/collections?limit=200"))
        return {200,
                R"([{"key": "BBBB2222", "data": {"name": "beta"}}, {"key": "AAAA2222", "data": {"name": "Alpha"}},
                    {"key": "CCCC2222", "data": {"name": ""}}])",
                "application/json", 0};
    // This collection can be listed, but loading its items fails with status 500.
    // aFailedListingSaysSo() relies on that.
    if (request.path.contains("/collections/CCCC2222/items"))
        return {500, "broken", "text/plain", 0};
    // Whatever remains gets the same three items, whether or not the request carries a search
    // text.
    return {200,
            R"([{"id": "ITEM1", "type": "book", "title": "On Method", "language": "en",
                 "author": [{"family": "Smith", "given": "Ann"}], "issued": {"date-parts": [[2020]]}},
                {"id": "ITEM2", "type": "book", "title": "<b>Bold</b> claims",
                 "author": [{"family": "Jones", "given": "Bo"}], "issued": {"date-parts": [[2018]]}},
                {"id": "ITEM3", "type": "book", "title": "Third"}])",
            "application/json", 0};
}

// The port was free a moment ago and is closed again on return, so a connection to it is refused
// and nothing has to time out.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Citation > Add Citation Source > Via Zotero… and the insert dialog's
// Import from Zotero…, against a fake of Zotero's local API on loopback.
class TestZoteroImport : public QObject, protected test::CitationBook {
    Q_OBJECT
private slots:
    void initTestCase() {
        registerCslProcessor();
        qRegisterMetaType<QList<larkspan::ZoteroCollection>>();
        qRegisterMetaType<QList<larkspan::OrderedJson>>();
    }
    // There is no matching init(): the window needs its options when it is shown, so each test
    // builds it through openWith().
    void cleanup() {
        tearDownWindowFixture();
        // Qt Test runs all functions on one object. Without the reset, the repository addresses
        // set by one test would carry over into the next.
        m_options = {};
    }

    void importsTheChosenItems();
    void aFailedListingSaysSo();
    void nothingSelectedKeepsTheDialogOpen();
    void returnInTheSearchLineSearches();
    void zoteroNotRunning();
    void partialImportSaysWhatWasStoredAndShowsIt();
    void manuscriptClosedWhileWaitingForZotero_data();
    void manuscriptClosedWhileWaitingForZotero();
    void importFromTheInsertDialogListsTheNewSources();
    void browseRepositoryClosedChangesNothing();

private:
    // Shows the window and leaves m_id, m_chapter and m_scene set to a small open manuscript.
    // Options other than the Zotero address must be in m_options before the call.
    void openWith(const QString &zoteroUrl) {
        m_options.zoteroBaseUrl = zoteroUrl;
        setUpWindowFixture();
        m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
        QVERIFY(showWindow(m_options));
        // Works on the window's own database handler, so the window has to be there first.
        StructureService structure(m_window->dbHandler(), m_id);
        m_chapter = structure.createChapter(QStringLiteral("Arrival")).first();
        m_scene = structure.createScene(m_chapter, QStringLiteral("Quay")).first();
        // Activated after the chapter and scene are stored, so that the tree expanded below can
        // hold them.
        m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
        m_window->tree()->expandAll();
    }
    // Waits in the dialog until its listing arrived.
    static bool waitForListing(ZoteroImportDialog &dialog) {
        // Any text other than "Loading…" ends the wait, so a failed listing counts as arrived too.
        // After 5 seconds it gives false, and the handlers then reject the dialog so that the test
        // fails without hanging.
        return QTest::qWaitFor([&] { return dialog.statusLabel()->text() != QStringLiteral("Loading\u2026"); }, 5000);
    }
    MainWindowOptions m_options;
    // Shared by all test functions, so a handler stays in place until it is set anew. Each test
    // that needs the library therefore sets it, even after one that installed a delayed variant.
    test::FakeHttpServer m_zotero;
};

void TestZoteroImport::importsTheChosenItems() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    QStringList collections, rows;
    QString status;
    // The handler must return an int, while QCOMPARE leaves its function without a value. So it
    // only collects what it sees into locals captured by reference, and the checks come after
    // choose().
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ZoteroImportDialog *>(&dialog);
        // For another dialog, or if the listing never arrives, the lists stay empty and the
        // comparisons below fail.
        if (!import || !waitForListing(*import))
            return int(QDialog::Rejected);
        for (int i = 0; i < import->collectionBox()->count(); ++i)
            collections << import->collectionBox()->itemText(i);
        for (int i = 0; i < import->itemList()->count(); ++i)
            rows << import->itemList()->item(i)->text();
        status = import->statusLabel()->text();
        // The first and the third, picked in reverse order, import in list order.
        import->itemList()->item(2)->setSelected(true);
        import->itemList()->item(0)->setSelected(true);
        return clickDialogButton(*import, QStringLiteral("Import Selected"));
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    // CCCC2222 has an empty name and is shown by its key. It still stands before "Alpha", so the
    // sorting went by the empty name and not by the key on display.
    QCOMPARE(collections, (QStringList{"All Items", "CCCC2222", "Alpha", "beta"}));
    QCOMPARE(rows.size(), 3);
    // The tags must appear as typed and not be taken for formatting.
    QVERIFY2(rows.at(1).contains(QStringLiteral("<b>Bold</b> claims")), qPrintable(rows.at(1)));
    QCOMPARE(status, QStringLiteral("3 item(s). Select one or more to import."));
    const QList<BibliographyEntry> entries = m_window->services().bibliography->listEntries(m_id);
    QCOMPARE(entries.size(), 2);
    QStringList titles;
    for (const BibliographyEntry &entry : entries) {
        QCOMPARE(entry.source, QStringLiteral("zotero"));
        titles << jsonString(entry.csl["title"]);
    }
    QCOMPARE(titles.size(), 2);
    // The titles are looked for in any order, because the order of listEntries() is not what is
    // tested here.
    QVERIFY(titles.contains(QStringLiteral("On Method")) && titles.contains(QStringLiteral("Third")));
    // Imported members pass through as Zotero sent them.
    for (const BibliographyEntry &entry : entries)
        if (jsonString(entry.csl["title"]) == QStringLiteral("On Method"))
            QCOMPARE(jsonString(entry.csl["language"]), QStringLiteral("en"));
}

// The first listing succeeds and fills three rows. Choosing the collection that answers with 500
// then starts a second one, which must replace both the status and the rows.
void TestZoteroImport::aFailedListingSaysSo() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    QString status;
    // Starts at -1 so that a handler that gave up early can't pass for an emptied list, which
    // counts 0.
    int rows = -1;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ZoteroImportDialog *>(&dialog);
        if (!import || !waitForListing(*import))
            return int(QDialog::Rejected);
        import->collectionBox()->setCurrentIndex(import->collectionBox()->findData(QStringLiteral("CCCC2222")));
        (void)QTest::qWaitFor([&] { return import->statusLabel()->text().startsWith(QStringLiteral("Could not")); }, 5000);
        status = import->statusLabel()->text();
        rows = import->itemList()->count();
        return clickDialogButton(*import, QStringLiteral("Cancel"));
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    QVERIFY2(status.startsWith(QStringLiteral("Could not load items: ")), qPrintable(status));
    // The three rows of the first listing must be gone, or items could be imported that don't
    // belong to the chosen collection.
    QCOMPARE(rows, 0);
    QVERIFY(m_window->services().bibliography->listEntries(m_id).isEmpty());
}

void TestZoteroImport::nothingSelectedKeepsTheDialogOpen() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    bool open = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ZoteroImportDialog *>(&dialog);
        if (!import || !waitForListing(*import))
            return int(QDialog::Rejected);
        import->show();
        import->itemList()->clearSelection();
        // The result is ignored because this click should only raise the "Nothing selected"
        // message. Cancel ends the dialog afterwards.
        clickDialogButton(*import, QStringLiteral("Import Selected"));
        // The handler has shown the dialog itself, so isVisible() turns false if the click closes
        // it. Both conditions are read before Cancel changes them.
        open = import->isVisible() && import->result() != QDialog::Accepted;
        return clickDialogButton(*import, QStringLiteral("Cancel"));
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    QVERIFY(open);
    QCOMPARE(asked(QStringLiteral("information"), QStringLiteral("Nothing selected")), 1);
    QVERIFY(m_window->services().bibliography->listEntries(m_id).isEmpty());
}

// Return in a line edit can also press a dialog's default button. An item is selected beforehand,
// so a mistaken import would have something to store and would show up in the bibliography.
void TestZoteroImport::returnInTheSearchLineSearches() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    // Starts as true so that the test fails if the handler returns before it gets to the search.
    bool accepted = true;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ZoteroImportDialog *>(&dialog);
        if (!import || !waitForListing(*import))
            return int(QDialog::Rejected);
        import->show();
        import->itemList()->item(0)->setSelected(true);
        // The listing has already made requests, so the wait below looks for growth over this
        // count and not for a fixed number.
        const qsizetype before = m_zotero.requests().size();
        import->searchEdit()->setFocus();
        QTest::keyClicks(import->searchEdit(), QStringLiteral("two words"));
        QTest::keyClick(import->searchEdit(), Qt::Key_Return);
        (void)QTest::qWaitFor([&] { return m_zotero.requests().size() > before; }, 5000);
        accepted = import->result() == QDialog::Accepted;
        return clickDialogButton(*import, QStringLiteral("Cancel"));
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    QVERIFY(!accepted);
    // The search covers all items, with the blank sent as "+". Only the end of the path is
    // compared.
    QVERIFY(m_zotero.requests().last().path.endsWith("/items?format=csljson&limit=150&q=two+words"));
    QVERIFY(m_window->services().bibliography->listEntries(m_id).isEmpty());
}

// The command checks that Zotero answers before it builds the import dialog, so a refused
// connection leads to a message and no dialog at all.
void TestZoteroImport::zoteroNotRunning() {
    openWith(QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort()));
    int dialogs = 0;
    m_prompts.dialogHandler = [&](QDialog &) {
        ++dialogs;
        return int(QDialog::Rejected);
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    QCOMPARE(dialogs, 0);
    QCOMPARE(asked(QStringLiteral("information"), QStringLiteral("Zotero not found")), 1);
    // Only the opening words are fixed here; the text after the blank line may change freely.
    QVERIFY(m_prompts.asked().last().text.startsWith(QStringLiteral("Could not reach Zotero on this computer.\n\n")));
}

// Selects "On Method" and "Third" while a trigger refuses the latter. RAISE(ABORT) undoes just the
// failing statement, so the entry stored before it stays and the import ends half done.
void TestZoteroImport::partialImportSaysWhatWasStoredAndShowsIt() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    // The panel is open before the import, so it has to refresh itself to show the new entry.
    choose(QStringLiteral("View>Citations"));
    auto *panel = part<CitationsPanel>(QStringLiteral("citationsPanel"));
    QVERIFY(panel && panel->isVisible());
    // The store refuses the third item, as a full disk or a locked file would.
    m_db->execute(QStringLiteral("CREATE TRIGGER refuse_third BEFORE INSERT ON bibliography_entries "
                                 "WHEN NEW.csl_json LIKE '%\"Third\"%' BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    // Set from the dialog's result after the click: an import that stored something counts as
    // accepted, even if it is incomplete.
    bool accepted = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ZoteroImportDialog *>(&dialog);
        if (!import || !waitForListing(*import))
            return int(QDialog::Rejected);
        import->itemList()->item(0)->setSelected(true);
        import->itemList()->item(2)->setSelected(true);
        const int result = clickDialogButton(*import, QStringLiteral("Import Selected"));
        accepted = import->result() == QDialog::Accepted;
        return result;
    };
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    QVERIFY(accepted);
    // The "Import failed" message must not appear, since one of the two sources was stored. The
    // warning takes its place.
    QCOMPARE(asked(QStringLiteral("critical"), QStringLiteral("Import failed")), 0);
    QCOMPARE(asked(QStringLiteral("warning"), QStringLiteral("Import incomplete")), 1);
    const QList<BibliographyEntry> entries = m_window->services().bibliography->listEntries(m_id);
    QCOMPARE(entries.size(), 1);
    QString text;
    // Picks the text by its title, so other recorded prompts don't matter.
    for (const auto &record : m_prompts.asked())
        if (record.title == QLatin1String("Import incomplete"))
            text = record.text;
    // The message names the stored source by its key, and below that the refused one by its title
    // together with the database's reason.
    QVERIFY2(text.startsWith(QStringLiteral("Stored 1 of 2 sources: %1.").arg(entries.first().citationKey)),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Could not store:\nThird: ")) && text.contains(QStringLiteral("disk is full")),
             qPrintable(text));
    // The panel shows what was stored.
    QStringList labels;
    for (int i = 0; i < panel->tree()->topLevelItemCount(); ++i)
        labels << panel->tree()->topLevelItem(i)->text(0);
    QVERIFY2(labels.join(QLatin1Char('|')).contains(QStringLiteral("On Method")), qPrintable(labels.join(QLatin1Char('|'))));
    QVERIFY(!labels.join(QLatin1Char('|')).contains(QStringLiteral("Third")));
}

// The second row matters because there is an open manuscript again when the answer comes, only not
// the one the import was started for.
void TestZoteroImport::manuscriptClosedWhileWaitingForZotero_data() {
    QTest::addColumn<bool>("openAnother");
    QTest::newRow("closed") << false;
    QTest::newRow("another opened") << true;
}

void TestZoteroImport::manuscriptClosedWhileWaitingForZotero() {
    QFETCH(bool, openAnother);
    // Zotero answers whether it runs only after the author has closed the book.
    m_zotero.setHandler([](const test::FakeHttpServer::Request &request) {
        // Takes the usual reply and delays it by 700 ms for the availability check alone. The book
        // is closed at about 150 ms, well inside that wait.
        test::FakeHttpServer::Reply reply = zoteroLibrary(request);
        if (request.path.contains("/collections?limit=1"))
            reply.delayMs = 700;
        return reply;
    });
    openWith(m_zotero.url(QStringLiteral("/api")));
    // Created after openWith(), which sets up the manuscript service used here. It is opened only
    // later, by the timer.
    const QString other = openAnother ? m_manuscripts->createManuscript(QStringLiteral("Other")) : QString();
    int dialogs = 0;
    m_prompts.dialogHandler = [&](QDialog &) {
        ++dialogs;
        return int(QDialog::Rejected);
    };
    bool closed = false;
    // Armed before choose(), which does not return until the command has finished. The timer can
    // fire only because events are still handled while the command waits for Zotero.
    QTimer::singleShot(150, m_window.get(), [&] {
        m_window->manuscriptFileCommands().closeManuscript();
        if (openAnother) {
            m_manuscripts->openManuscriptById(other);
            m_window->manuscriptFileCommands().activateManuscript(other, QStringLiteral("Other"));
        }
        closed = true;
    });
    choose(QStringLiteral("Citation>Add Citation Source>Via Zotero\u2026"));
    // Confirms that the manuscript was closed during the command, without which the checks below
    // would prove nothing.
    QVERIFY(closed);
    QVERIFY(m_zotero.requests().size() >= 1);
    // No import dialog over a manuscript that is no longer the open one.
    QCOMPARE(dialogs, 0);
    // Zotero did answer, so the message that it was not found would be wrong. The status bar tells
    // the author instead.
    QCOMPARE(asked(QStringLiteral("information"), QStringLiteral("Zotero not found")), 0);
    QVERIFY2(m_window->statusBar()->currentMessage().contains(QStringLiteral("nothing was imported")),
             qPrintable(m_window->statusBar()->currentMessage()));
    // The items must not end up in the manuscript that happens to be open now.
    if (openAnother)
        QVERIFY(m_window->services().bibliography->listEntries(other).isEmpty());
}

// One handler serves two nested dialogs. The click on the Zotero button in the insert dialog opens
// the import dialog, which goes through the first branch before the click returns.
void TestZoteroImport::importFromTheInsertDialogListsTheNewSources() {
    m_zotero.setHandler(zoteroLibrary);
    openWith(m_zotero.url(QStringLiteral("/api")));
    // Selects the scene, whose text is to receive the citation.
    clickNode(m_scene);
    int rowsAfter = 0;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *import = qobject_cast<ZoteroImportDialog *>(&dialog)) {
            if (!waitForListing(*import))
                return int(QDialog::Rejected);
            import->itemList()->item(1)->setSelected(true);
            return clickDialogButton(*import, QStringLiteral("Import Selected"));
        }
        if (auto *insert = qobject_cast<InsertCitationDialog *>(&dialog)) {
            QTest::mouseClick(insert->zoteroButton(), Qt::LeftButton);
            // Read right after the import has ended: the list must have taken in the new source
            // without being reopened.
            rowsAfter = insert->sourceList()->count();
            // No row is selected by hand, so the import must have left the new source chosen for
            // Insert to cite it.
            return clickDialogButton(*insert, QStringLiteral("Insert"));
        }
        return int(QDialog::Rejected);
    };
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QCOMPARE(rowsAfter, 1);
    const QList<BibliographyEntry> entries = m_window->services().bibliography->listEntries(m_id);
    QCOMPARE(entries.size(), 1);
    // The scene's text refers to the source by its citation key, for example [[cite:KEY]] for an
    // entry stored under KEY.
    QVERIFY2(stored().contains(QStringLiteral("[[cite:") + entries.first().citationKey + QStringLiteral("]]")),
             qPrintable(stored()));
}

void TestZoteroImport::browseRepositoryClosedChangesNothing() {
    // Nothing answers on loopback: the browser opens, and closing it changes nothing.
    const QString nowhere = QStringLiteral("https://127.0.0.1:%1").arg(closedPort());
    // Set before openWith(), because the window receives its options when it is shown.
    m_options.cslRepository.apiBaseUrl = nowhere;
    m_options.cslRepository.rawBaseUrl = nowhere;
    openWith(QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort()));
    QString shown;
    // Rejects every dialog but notes the title only of the repository browser, so a title that is
    // not empty proves that this dialog opened.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (qobject_cast<CslRepositoryDialog *>(&dialog))
            shown = dialog.windowTitle();
        return int(QDialog::Rejected);
    };
    // Taken before the command, so the test does not depend on which style is the default.
    const QString before = jsonString(m_window->services().settings->get(QStringLiteral("citation_style")));
    choose(QStringLiteral("Citation>Get More Citation Styles>Browse CSL Repository\u2026"));
    QVERIFY(!shown.isEmpty());
    QCOMPARE(jsonString(m_window->services().settings->get(QStringLiteral("citation_style"))), before);
}

QTEST_MAIN(TestZoteroImport)
#include "tst_zoteroimport.moc"

/*
 * Runs the program's main window against files prepared on disk and checks what the user is asked,
 * what the window shows and what is stored afterwards. A test first builds its files and registry
 * entries through the fixture's services, then starts a window, fires a menu entry and compares
 * the results. Custom dialogs go through a handler that looks up an answer by window title, while
 * file pickers and plain messages take answers queued beforehand in the prompts object. That
 * object also records what was asked, so tests clear the records after the start to look at one
 * command alone. The window and the test share the same database handler and manuscript service,
 * so state set through them before the start decides what the start does.
 */
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/resizableimagetextedit.h"
#include "support/outlinerows.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "services/history/restorepointservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/ids.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>
#include <functional>
#include <memory>

using namespace larkspan;

namespace {

// A file that cannot be opened reads as empty. Callers use this for files they removed on purpose,
// so a missing file compares equal to another missing or empty one. Where presence matters, a test
// checks existence separately.
QByteArray bytesOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The File menu's manuscript commands and the window's life around a
// manuscript, driven through a real window with every dialog answered by
// script: which dialog appeared, with what text, and what the disk and
// config.json hold afterwards.
class TestManuscriptFiles : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each test function, and around each data row of a
    // table-driven one, so rows do not inherit files, answers or windows from one another.
    void init();
    void cleanup();

    void quittingAndStartingAgainReturnsToTheSamePlace();
    void closingTheManuscriptMakesTheNextStartAsk();
    void aFirstStartWithNoManuscriptsAsksNothing();
    // A slot ending in _data builds the table for the slot of the same name without the ending.
    // The names have to stay in step, since Qt Test pairs them by name.
    void aLastOpenedFileDeletedOutsideIsNotOpened_data();
    void aLastOpenedFileDeletedOutsideIsNotOpened();
    void openWithNoneOrOneManuscript();
    void newManuscriptStoresItsTwentyDetails();
    void importManuscriptFile_data();
    void importManuscriptFile();
    void importRefusesAnIdThatIsNotAUuid();
    void exportSuggestsASafeNameAndCopies();
    void exportRefusesItsOwnFileAndAnEmptyWindow();
    void aDamagedFileOffersItsRestorePoints_data();
    void aDamagedFileOffersItsRestorePoints();
    void deletingADamagedFileSetsItAsideAndLetsABackupIn_data();
    void deletingADamagedFileSetsItAsideAndLetsABackupIn();
    void deletingTheOpenManuscript_data();
    void deletingTheOpenManuscript();
    void deletingFromTheSelectionDialogRemovesItsRow_data();
    void deletingFromTheSelectionDialogRemovesItsRow();
    void foundManuscriptsAreOfferedOneByOne();
    void anOlderFileAsksFirstAndReportsTheUpgradeOnce();
    void aDeclinedUpgradeLeavesTheFileAndTheWindow();
    void openingShowsTheOutlineThenReconcilesStatuses_data();
    void openingShowsTheOutlineThenReconcilesStatuses();

private:
    // A registered manuscript file in the projects folder, not open.
    QString makeManuscript(const QString &title);
    // Computes where a manuscript's file belongs from its id alone, without asking the registry.
    // It therefore also works for manuscripts that were unregistered or whose file is gone.
    QString pathOf(const QString &manuscriptId) const;
    // A new window, shown, with its first-show work done.
    void startWindow();
    void trigger(const QString &menuPath);
    // The prompts asked since the last clear, as kind and title joined by a colon, for example
    // "critical:Error".
    QStringList kinds() const;
    // Overwrites a manuscript file with bytes no database reads.
    void damage(const QString &path);
    // Files beside `path` set aside as damaged.
    QStringList setAside(const QString &path) const;
    // The manuscript file made older than the program, so opening asks.
    void makeOlder(const QString &path);

    // Dialog answers by window title; every dialog's title in order of showing.
    QHash<QString, std::function<int(QDialog &)>> m_answers;
    QStringList m_dialogs;
};

// The title is recorded before the answer runs, so a dialog opened from inside another's answer is
// listed after its parent. A title with no entry in m_answers gives an empty function, and the
// dialog is then rejected; a test needs to script just the dialogs it wants accepted or inspected.
void TestManuscriptFiles::init() {
    setUpWindowFixture();
    m_prompts.dialogHandler = [this](QDialog &dialog) {
        m_dialogs << dialog.windowTitle();
        const auto answer = m_answers.value(dialog.windowTitle());
        return answer ? answer(dialog) : int(QDialog::Rejected);
    };
}

// Answers set by a test capture its local variables by reference, so the table is emptied here and
// the next test or data row starts with none.
void TestManuscriptFiles::cleanup() {
    tearDownWindowFixture();
    m_answers.clear();
    m_dialogs.clear();
}

// Creating a manuscript leaves it open and may make it the one to reopen. Closing it and clearing
// the pointer puts the fixture in a neutral state, so a test that wants the start to reopen a
// manuscript has to call setLastOpenedManuscript itself, after its last call to this helper.
QString TestManuscriptFiles::makeManuscript(const QString &title) {
    const QString id = m_manuscripts->createManuscript(title);
    m_manuscripts->closeManuscript();
    m_db->clearLastOpenedManuscript();
    return id;
}

QString TestManuscriptFiles::pathOf(const QString &manuscriptId) const {
    return QDir(m_db->defaultProjectDir).filePath(manuscriptId + QStringLiteral(".larkspan"));
}

// Events posted during showing are delivered first, then the event loop is run once, so that work
// the window defers until after it is shown has happened before the test looks. Dialogs of the
// start are answered in here too, which means answers for them must be set before this call.
void TestManuscriptFiles::startWindow() {
    QVERIFY(showWindow());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Finds the entry by its menu path, with levels separated by ">", and fires it as a click would. A
// missing or disabled entry fails with the path as message, so each use also checks that the
// command is available in the current state.
void TestManuscriptFiles::trigger(const QString &menuPath) {
    QAction *entry = test::menuEntry(m_window->menuBar(), menuPath);
    QVERIFY2(entry && entry->isEnabled(), qPrintable(menuPath));
    entry->trigger();
}

QStringList TestManuscriptFiles::kinds() const {
    QStringList result;
    for (const auto &record : m_prompts.asked())
        result << record.kind + QLatin1Char(':') + record.title;
    return result;
}

// SQLite gives a new database a user_version of 0, so writing 0 makes the file look as if no
// format version had ever been stamped on it. Tables and content stay as they are. The manuscript
// must be closed at this point, as makeManuscript leaves it.
void TestManuscriptFiles::makeOlder(const QString &path) {
    SqliteConnection connection(path);
    connection.execute(QStringLiteral("PRAGMA user_version = 0"));
}

// Builds a scene, types into it, moves the cursor, resizes the window and closes it, then starts a
// second window on the same configuration. What the second window shows can only have come from
// the manuscript file and the saved settings.
void TestManuscriptFiles::quittingAndStartingAgainReturnsToTheSamePlace() {
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    m_db->setLastOpenedManuscript(id);
    startWindow();
    // No saved geometry: the first start is maximised, and nothing was asked.
    QVERIFY(m_window->isMaximized());
    QCOMPARE(m_dialogs, QStringList());
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);

    const QString chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    const QString sceneId = m_window->services().structure->createScene(chapterId, QStringLiteral("Quay")).first();
    // The structure service has written the new chapter and scene straight to the database.
    // Announcing the change with the scene's id makes the window take up the new outline and
    // select that scene, which the typing below depends on.
    m_window->manuscript().session()->announceStructureChanged(sceneId);
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain at dawn"));
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // Position 4 is just after "Rain". It differs from both the start of the text and its end at
    // 12, so finding it again after the restart cannot come from a default position.
    cursor.setPosition(4);
    m_window->contentEdit()->setTextCursor(cursor);
    m_window->showNormal();
    m_window->resize(900, 640);
    // Window systems may apply a resize with some delay, so the width is polled. Closing earlier
    // could store the geometry from before the resize.
    QTRY_COMPARE(m_window->width(), 900);

    // Closing is what saves: the geometry, the maximised flag and the pointer to the open
    // manuscript are all read back from the stored configuration right after it.
    QVERIFY(m_window->close());
    const OrderedJson config = m_db->loadConfig();
    QVERIFY(!config["defaults"]["window_geometry"].get<std::string>().empty());
    QCOMPARE(config["defaults"]["window_maximized"].get<bool>(), false);
    QCOMPARE(m_db->getLastOpenedManuscript().value_or(QString()), id);

    startWindow();
    QCOMPARE(m_dialogs, QStringList());
    QVERIFY(!m_window->isMaximized());
    QCOMPARE(m_window->size(), QSize(900, 640));
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), sceneId);
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Rain at dawn"));
    // The cursor is polled because it may be put back by work that runs after the start has
    // returned, whereas the text has to be there at once.
    QTRY_COMPARE(m_window->contentEdit()->textCursor().position(), 4);
}

// Closing a manuscript from the menu forgets it as the one to reopen, unlike quitting with it
// open. With two manuscripts registered and no pointer, the next start has to ask, and cancelling
// that choice leaves the window empty.
void TestManuscriptFiles::closingTheManuscriptMakesTheNextStartAsk() {
    const QString first = makeManuscript(QStringLiteral("Harbour Lights"));
    makeManuscript(QStringLiteral("Salt Roads"));
    m_db->setLastOpenedManuscript(first);
    startWindow();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), first);
    trigger(QStringLiteral("File>Close Manuscript"));
    QVERIFY(!m_db->getLastOpenedManuscript());
    QVERIFY(!part<QCheckBox>("spellCheckBox")->isEnabled());
    // The doubled ampersand is how Qt writes a literal one in button text, so the user sees "Show
    // Text & Images". With a single one the next character would become a shortcut.
    QCOMPARE(part<QCheckBox>("tokensCheckBox")->text(), QStringLiteral("Show Text && Images"));
    QVERIFY(m_window->close());

    // The selection dialog comes up with the manuscript used last selected.
    std::optional<QString> preselected;
    m_answers[QStringLiteral("Open Manuscript")] = [&](QDialog &dialog) {
        auto &chooser = static_cast<ManuscriptSelectionDialog &>(dialog);
        // The optional tells apart a dialog that never came up from one with no row selected.
        // Reading the ids with value() is needed for the second case: a current row of -1 gives an
        // empty string instead of an invalid access.
        preselected = chooser.ids().value(chooser.list()->currentRow());
        return int(QDialog::Rejected);
    };
    // The first window's close wrote no pointer back.
    m_manuscripts->closeManuscript();
    startWindow();
    QCOMPARE(m_dialogs, QStringList{QStringLiteral("Open Manuscript")});
    QVERIFY(preselected);
    QVERIFY(!m_window->manuscript().id());
    QCOMPARE(test::topRowCount(*m_window->tree()), 0);
}

void TestManuscriptFiles::aFirstStartWithNoManuscriptsAsksNothing() {
    startWindow();
    QVERIFY(m_window->isMaximized());
    QCOMPARE(m_dialogs, QStringList());
    QVERIFY(m_prompts.asked().isEmpty());
    QVERIFY(!m_window->manuscript().id());
}

// In the first row one other manuscript is still registered, and the start offers the choice even
// for that single one. In the second nothing usable is left, and a registered entry whose file is
// missing is no reason to ask.
void TestManuscriptFiles::aLastOpenedFileDeletedOutsideIsNotOpened_data() {
    QTest::addColumn<bool>("another");
    QTest::addColumn<QStringList>("dialogs");
    QTest::newRow("another remains") << true << QStringList{QStringLiteral("Open Manuscript")};
    QTest::newRow("none remains") << false << QStringList();
}

void TestManuscriptFiles::aLastOpenedFileDeletedOutsideIsNotOpened() {
    QFETCH(bool, another);
    QFETCH(QStringList, dialogs);
    const QString gone = makeManuscript(QStringLiteral("Harbour Lights"));
    if (another)
        makeManuscript(QStringLiteral("Salt Roads"));
    m_db->setLastOpenedManuscript(gone);
    // The file goes while its registry entry and the last-opened pointer stay, as when somebody
    // deletes it in a file manager.
    QVERIFY(QFile::remove(pathOf(gone)));
    startWindow();
    QCOMPARE(m_dialogs, dialogs);
    QVERIFY(!m_window->manuscript().id());
    // Dialogs are recorded among the prompts as well, so equal counts mean that nothing was asked
    // beyond the expected dialogs. An error message would make the first number larger.
    QVERIFY(m_prompts.asked().size() == dialogs.size()); // no error box
}

// Covers the menu command, which differs from the start: a single manuscript is opened directly
// here, while a start without a pointer shows the selection dialog for it. The manuscript is
// created with the window already up, so the command has to look at the registry anew when it
// runs.
void TestManuscriptFiles::openWithNoneOrOneManuscript() {
    startWindow();
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(kinds(), QStringList{QStringLiteral("information:Open Manuscript")});
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("No manuscripts found."));

    // A lone manuscript opens without a choice.
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(m_dialogs, QStringList());
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    QVERIFY(part<QCheckBox>("tokensCheckBox")->isEnabled());
    // Without an Index chapter the outline stands alone in its column.
    QVERIFY(!m_window->indexPanel()->isVisible());
}

// Fills in four fields of the form and leaves the rest alone, then reads the settings table. All
// twenty keys must have a row even when the user entered nothing for them.
void TestManuscriptFiles::newManuscriptStoresItsTwentyDetails() {
    startWindow();
    m_answers[QStringLiteral("New Manuscript")] = [](QDialog &dialog) {
        auto &form = static_cast<NewManuscriptDialog &>(dialog);
        form.titleEdit->setText(QStringLiteral("Harbour Lights"));
        form.authorEdit->setText(QStringLiteral("  Ada North "));
        form.targetWordCountSpin->setValue(90000);
        form.isbnEdit->setText(QStringLiteral("978-0-00-000000-2"));
        QTest::mouseClick(form.createButton, Qt::LeftButton);
        // Clicking the button ends the dialog, and its own result is passed on as the answer. A
        // form that refused the input would still be reported as not accepted, and the manuscript
        // check below would fail.
        return dialog.result();
    };
    trigger(QStringLiteral("File>New Manuscript"));
    QVERIFY(m_window->manuscript().id());
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Lights"));
    // The service's open path must be the one derived from the new id, which shows that the file
    // was created in the projects folder under that id.
    QCOMPARE(m_manuscripts->manuscriptPath.value_or(QString()), pathOf(*m_window->manuscript().id()));
    QHash<QString, QString> stored;
    for (const Row &row : m_db->execute(QStringLiteral("SELECT key, value FROM manuscript_settings")).rows())
        stored.insert(row.value(0).toString(), row.value(1).toString());
    // The key doubles as the failure message, so a missing row is named in the test output.
    for (const char *key : {"author", "genre", "target_word_count", "premise", "author_notes", "copyright_region",
                            "copyright_work_type", "copyright_year", "first_published_year", "printing_date",
                            "co_author_name", "isbn_13", "publishing_imprint", "publishing_city", "cover_designer",
                            "interior_formatter", "editor_name", "website_url", "contact_email", "lccn"})
        QVERIFY2(stored.contains(QString::fromLatin1(key)), key);
    // Values are stored as JSON text: strings keep their quotes and numbers stand bare. The typed
    // "  Ada North " is trimmed and becomes "Ada North" with quotes, while the word count is
    // stored as 90000 without them.
    QCOMPARE(stored.value(QStringLiteral("author")), QStringLiteral("\"Ada North\""));
    QCOMPARE(stored.value(QStringLiteral("target_word_count")), QStringLiteral("90000"));
    QCOMPARE(stored.value(QStringLiteral("isbn_13")), QStringLiteral("\"978-0-00-000000-2\""));
}

// Each row names a situation that the test sets up on disk and in the registry, the kind of
// message expected after the file picker, its text, and whether the manuscript ends up open. An
// empty prompt means no message at all. The placeholders {registered} and {chosen} stand for paths
// known only when the test runs.
void TestManuscriptFiles::importManuscriptFile_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("from elsewhere") << "elsewhere" << QString() << QString() << true;
    QTest::newRow("already in place") << "in place" << QString() << QString() << true;
    QTest::newRow("declined at an earlier start") << "ignored" << QString() << QString() << true;
    QTest::newRow("copy of a registered one")
        << "copy" << "information"
        << "This manuscript is already registered as \u201cHarbour Lights\u201d at:\n{registered}\n\n"
           "Open it from the manuscript selector instead."
        << false;
    QTest::newRow("target taken") << "taken" << "warning"
                                  << "A file already exists at:\n{registered}\n\nMove or rename the existing file "
                                     "before importing, or use File \u2192 Open Manuscript to load it."
                                  << false;
    QTest::newRow("not a manuscript") << "junk" << "critical"
                                      << "That file is not a readable Larkspan manuscript (missing or corrupt "
                                         "manuscript table)."
                                      << false;
    QTest::newRow("id not a UUID") << "bad id" << "critical"
                                   << "That file's manuscript id is not valid (\"../escape\" is not a UUID), so it "
                                      "cannot be imported."
                                   << false;
    QTest::newRow("gone") << "gone" << "warning" << "The selected file no longer exists:\n{chosen}" << false;
}

// All rows start from one registered manuscript and a copy of it in Downloads, which therefore
// carries the same id. The situation then changes the registry or one of the files. With no change
// at all, as in the "copy" row, the id is still registered and the import is refused.
void TestManuscriptFiles::importManuscriptFile() {
    QFETCH(QString, situation);
    QFETCH(QString, prompt);
    QFETCH(QString, text);
    QFETCH(bool, opens);
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString registered = pathOf(id);
    QVERIFY(QDir().mkpath(m_home->filePath("Downloads")));
    // The copy has to be made before the branches below, since two of them delete the file it is
    // taken from.
    QString chosen = m_home->filePath("Downloads/shared.larkspan");
    QVERIFY(QFile::copy(registered, chosen));
    if (situation == QStringLiteral("elsewhere") || situation == QStringLiteral("ignored")) {
        // Only the outside copy is left.
        m_db->unregisterManuscript(id);
        QVERIFY(QFile::remove(registered));
        if (situation == QStringLiteral("ignored"))
            m_db->addIgnoredManuscript(id, registered, QStringLiteral("Harbour Lights"),
                                       QStringLiteral("user_declined"));
    } else if (situation == QStringLiteral("in place")) {
        // The user picks the file at the very place an import would copy it to. It is still
        // registered there, and the expected result is that it simply opens.
        chosen = registered;
    } else if (situation == QStringLiteral("taken")) {
        // The projects folder holds a file of that name that is not registered.
        m_db->unregisterManuscript(id);
        // Listing the file as declined keeps the start from offering it as a found manuscript.
        // That leaves the import facing an unregistered file under the name it wants to use.
        m_db->addIgnoredManuscript(id, registered, QStringLiteral("Harbour Lights"), QStringLiteral("user_declined"));
    } else if (situation == QStringLiteral("junk")) {
        QFile junk(chosen);
        QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write("not a database");
    } else if (situation == QStringLiteral("bad id")) {
        // The connection is a temporary that ends with this statement, so it is gone before the
        // window reads the file. The file stays a working database, and its id is the one thing
        // wrong with it.
        SqliteConnection(chosen).execute(QStringLiteral("UPDATE manuscript SET id = ?"), {QStringLiteral("../escape")});
    } else if (situation == QStringLiteral("gone")) {
        QVERIFY(QFile::remove(chosen));
    }
    // Taken after the situation is set up, so later comparisons show what the import did and not
    // what the preparation did.
    const QByteArray registeredBefore = bytesOf(registered);
    const QByteArray chosenBefore = bytesOf(chosen);

    startWindow();
    // Where a manuscript is still registered, the start shows its selection dialog and the handler
    // cancels it. Those records are dropped so that the checks below see the import alone.
    m_dialogs.clear();
    m_prompts.clear();
    // Queued after the clear and before the command, because the file picker takes its answer from
    // this queue when the import runs.
    m_prompts.queueAnswer(chosen);
    trigger(QStringLiteral("File>Import Larkspan File\u2026"));
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("open"));
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("Import Manuscript File"));
    // For file pickers the recorded text is the path they start from, here the user's home folder.
    QCOMPARE(m_prompts.asked().first().text, QDir::homePath());
    QCOMPARE(m_dialogs, QStringList());
    if (prompt.isEmpty()) {
        QCOMPARE(m_prompts.asked().size(), 1);
    } else {
        QCOMPARE(m_prompts.asked().size(), 2);
        QCOMPARE(m_prompts.asked().last().kind, prompt);
        QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Import Manuscript File"));
        QCOMPARE(m_prompts.asked().last().text,
                 QString(text).replace(QStringLiteral("{registered}"), registered)
                     .replace(QStringLiteral("{chosen}"), chosen));
    }
    QCOMPARE(m_window->manuscript().id().has_value(), opens);
    if (opens) {
        QCOMPARE(*m_window->manuscript().id(), id);
        QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Lights"));
        QCOMPARE(m_manuscripts->manuscriptPath.value_or(QString()), registered);
        QCOMPARE(QString::fromStdString(m_db->getManuscripts()[id.toStdString()]["path"].get<std::string>()),
                 registered);
        // Importing a manuscript that was declined at an earlier start takes it off the ignored
        // list. For the other rows it was not on that list to begin with.
        QVERIFY(!m_db->getIgnoredManuscripts().contains(id.toStdString()));
        // The outside file is copied, never moved or changed.
        if (chosen != registered)
            QCOMPARE(bytesOf(chosen), chosenBefore);
    } else if (QFileInfo::exists(registered)) {
        QCOMPARE(bytesOf(registered), registeredBefore);
    }
}

// An id read from a file becomes part of a file name. Joined to the projects folder the way pathOf
// does it, "../../escaped" would name a file two levels above, so the test checks both the refusal
// and that no such file appears.
void TestManuscriptFiles::importRefusesAnIdThatIsNotAUuid() {
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString chosen = m_home->filePath("crafted.larkspan");
    QVERIFY(QFile::copy(pathOf(id), chosen));
    {
        SqliteConnection::Options options;
        // Other tables may refer to the manuscript's id. With foreign keys off for this
        // connection, such rows cannot stop the update. The surrounding block ends the connection
        // before the window starts.
        options.foreignKeys = false;
        SqliteConnection crafted(chosen, options);
        crafted.execute(QStringLiteral("UPDATE manuscript SET id = ?"), {QStringLiteral("../../escaped")});
    }
    startWindow();
    m_prompts.clear();
    m_prompts.queueAnswer(chosen);
    trigger(QStringLiteral("File>Import Larkspan File\u2026"));
    QCOMPARE(kinds(), (QStringList{QStringLiteral("open:Import Manuscript File"),
                                   QStringLiteral("critical:Import Manuscript File")}));
    QVERIFY(!QFileInfo::exists(m_home->filePath("escaped.larkspan")));
    // The one file left in the projects folder is the manuscript the crafted copy was made from,
    // so the refused import added nothing.
    QCOMPARE(QDir(m_db->defaultProjectDir).entryList({QStringLiteral("*.larkspan")}, QDir::Files).size(), 1);
}

// The title holds characters that file names cannot carry everywhere. In "Draft: Book 1/2" the
// colon and the space after it give a single underscore, the other space and the slash one each,
// which makes "Draft_Book_1_2" plus the extension.
void TestManuscriptFiles::exportSuggestsASafeNameAndCopies() {
    const QString id = makeManuscript(QStringLiteral("Draft: Book 1/2"));
    m_db->setLastOpenedManuscript(id);
    startWindow();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    m_prompts.clear();
    // The answer has no extension, and the export adds it: "copy" is written as "copy.larkspan".
    // The status message must name the path actually written, not the one that was picked.
    m_prompts.queueAnswer(m_home->filePath("copy"));
    trigger(QStringLiteral("File>Export Larkspan File\u2026"));
    QCOMPARE(kinds(), QStringList{QStringLiteral("save:Export Larkspan File")});
    QCOMPARE(m_prompts.asked().first().text, QDir::home().filePath(QStringLiteral("Draft_Book_1_2.larkspan")));
    const QString written = m_home->filePath("copy.larkspan");
    QCOMPARE(bytesOf(written), bytesOf(pathOf(id)));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Exported to ") + written);
    // Neither the registry nor the projects folder changed.
    QCOMPARE(m_db->getManuscripts().size(), size_t(1));
    QCOMPARE(m_manuscripts->manuscriptPath.value_or(QString()), pathOf(id));
}

void TestManuscriptFiles::exportRefusesItsOwnFileAndAnEmptyWindow() {
    startWindow();
    // The command is called directly because trigger would fail on a disabled entry, and the point
    // here is how the command itself answers when no manuscript is open.
    m_window->manuscriptFileCommands().exportManuscriptFile();
    QCOMPARE(kinds(), QStringList{QStringLiteral("information:Export Larkspan File")});
    QCOMPARE(m_prompts.asked().last().text, QStringLiteral("Open a manuscript before exporting."));

    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    const QByteArray before = bytesOf(pathOf(id));
    m_prompts.clear();
    // Gives the manuscript's own path without its extension. The two are the same file only once
    // the extension has been added, so the comparison has to be made on the completed path and not
    // on the user's answer.
    m_prompts.queueAnswer(pathOf(id).chopped(QStringLiteral(".larkspan").size()));
    trigger(QStringLiteral("File>Export Larkspan File\u2026"));
    QCOMPARE(kinds(), (QStringList{QStringLiteral("save:Export Larkspan File"),
                                   QStringLiteral("warning:Export Larkspan File")}));
    QCOMPARE(m_prompts.asked().last().text,
             QStringLiteral("The chosen destination is the same file the manuscript is already stored at.  Pick "
                            "a different path or filename."));
    QCOMPARE(bytesOf(pathOf(id)), before);
}

// Truncating first removes the database header, and the text that follows is 28 bytes repeated 40
// times, 1120 bytes in all. The manuscript must not be open, and anything needed from the intact
// file, such as a backup or a restore point, has to be taken before.
void TestManuscriptFiles::damage(const QString &path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("not a database, not any more").repeated(40));
}

// Matches the file's full name followed by ".damaged-" and anything after it. Since the extension
// is then no longer at the end, a search for "*.larkspan" does not pick these files up. The result
// holds bare names, which callers join to the folder again.
QStringList TestManuscriptFiles::setAside(const QString &path) const {
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
}

void TestManuscriptFiles::aDamagedFileOffersItsRestorePoints_data() {
    // The answer to the list of restore points: 0 picks the first entry, and an invalid QVariant
    // stands for cancelling.
    QTest::addColumn<QVariant>("choice");
    QTest::addColumn<bool>("opens");
    QTest::newRow("restored") << QVariant(0) << true;
    QTest::newRow("declined") << QVariant() << false;
}

// A failed open is followed by a choice of restore points when the manuscript has some. Accepting
// one puts the damaged file aside and opens the restored one under the same path and id; declining
// must leave the damaged file exactly as it was.
void TestManuscriptFiles::aDamagedFileOffersItsRestorePoints() {
    QFETCH(QVariant, choice);
    QFETCH(bool, opens);
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString path = pathOf(id);
    // The restore point is made from the intact file. After the damage there would be nothing
    // readable to restore.
    RestorePointService().createRestorePoint(path, QStringLiteral("Before the storm"));
    damage(path);
    const QByteArray damagedBytes = bytesOf(path);
    startWindow();
    QVERIFY(!m_window->manuscript().isOpen());
    m_dialogs.clear();
    m_prompts.clear();
    m_prompts.queueAnswer(choice);
    trigger(QStringLiteral("File>Open Manuscript"));
    // The order matters: the error is reported first, and the restore choice comes as a second
    // prompt that takes the queued answer.
    QCOMPARE(kinds(), (QStringList{QStringLiteral("critical:Error"), QStringLiteral("item:Restore Manuscript")}));
    QVERIFY2(m_prompts.asked().last().text.startsWith(
                 QStringLiteral("\u201cHarbour Lights\u201d could not be opened, but its restore points")),
             qPrintable(m_prompts.asked().last().text));
    QCOMPARE(m_window->manuscript().isOpen(), opens);
    if (opens) {
        QCOMPARE(*m_window->manuscript().id(), id);
        QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Lights"));
        QCOMPARE(test::topRowCount(*m_window->tree()), 1);
        // The damaged file is kept, under a name no scan takes for a manuscript.
        const QStringList aside = setAside(path);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(bytesOf(QFileInfo(path).dir().filePath(aside.first())), damagedBytes);
        QVERIFY2(m_window->statusBar()->currentMessage().startsWith(QStringLiteral("Restored from ")),
                 qPrintable(m_window->statusBar()->currentMessage()));
        // The status message ends with the name of the file set aside, so the user can find the
        // damaged original again.
        QVERIFY(m_window->statusBar()->currentMessage().endsWith(aside.first()));
    } else {
        QCOMPARE(bytesOf(path), damagedBytes);
        QVERIFY(setAside(path).isEmpty());
    }
}

void TestManuscriptFiles::deletingADamagedFileSetsItAsideAndLetsABackupIn_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("setAsideAndImported");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

// With the answer yes, the manuscript leaves the registry and its unreadable file is renamed, not
// erased. With no, nothing changes. The yes row goes on to import a backup with the same id, which
// needs both effects: a registered id or a file still at the path would each make the import
// refuse.
void TestManuscriptFiles::deletingADamagedFileSetsItAsideAndLetsABackupIn() {
    QFETCH(int, answer);
    QFETCH(bool, setAsideAndImported);
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString path = pathOf(id);
    QVERIFY(QDir().mkpath(m_home->filePath("Downloads")));
    const QString backup = m_home->filePath("Downloads/backup.larkspan");
    QVERIFY(QFile::copy(path, backup));
    const RestorePointRecord point = RestorePointService().createRestorePoint(path, QStringLiteral("Before the storm"));
    damage(path);
    const QByteArray damagedBytes = bytesOf(path);
    startWindow();
    m_answers[QStringLiteral("Delete Manuscript")] = [id](QDialog &dialog) {
        // With no manuscript open the command first shows a chooser, and its title is the same as
        // that of the usual confirmation box. The checked cast tells them apart; should the
        // confirmation come up, it is rejected instead of being treated as a chooser.
        auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
        if (!chooser)
            return int(QDialog::Rejected);
        chooser->list()->setCurrentRow(int(chooser->ids().indexOf(id)));
        QTest::mouseClick(chooser->openButton(), Qt::LeftButton);
        return chooser->result();
    };
    m_prompts.clear();
    // Answers the question about the unreadable file, which comes through the prompts queue. The
    // chooser before it is handled by m_answers and does not use up this entry.
    m_prompts.queueAnswer(answer);
    trigger(QStringLiteral("File>Delete Manuscript..."));
    // The chooser, then the question (the file cannot be read, so the usual
    // confirmation would promise a deletion that will not happen).
    QCOMPARE(kinds(), (QStringList{QStringLiteral("dialog:Delete Manuscript"), QStringLiteral("question:Delete Manuscript")}));
    QVERIFY2(m_prompts.asked().last().text.startsWith(
                 QStringLiteral("The file of manuscript 'Harbour Lights' cannot be read:\n") + path),
             qPrintable(m_prompts.asked().last().text));
    QCOMPARE(m_db->getManuscripts().contains(id.toStdString()), !setAsideAndImported);
    // Its restore points stay either way.
    QVERIFY(QFileInfo(point.path).isFile());
    if (!setAsideAndImported) {
        QCOMPARE(bytesOf(path), damagedBytes);
        QVERIFY(setAside(path).isEmpty());
        return;
    }
    QVERIFY(!QFileInfo::exists(path));
    const QStringList aside = setAside(path);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(bytesOf(QFileInfo(path).dir().filePath(aside.first())), damagedBytes);
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("Removed manuscript: Harbour Lights; its damaged file was kept as ") + aside.first());

    // The backup now comes in under the manuscript's own name.
    m_prompts.clear();
    m_prompts.queueAnswer(backup);
    trigger(QStringLiteral("File>Import Larkspan File\u2026"));
    QCOMPARE(kinds(), QStringList{QStringLiteral("open:Import Manuscript File")});
    QVERIFY(m_window->manuscript().isOpen());
    QCOMPARE(*m_window->manuscript().id(), id);
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Harbour Lights"));
    QCOMPARE(m_manuscripts->manuscriptPath.value_or(QString()), path);
}

void TestManuscriptFiles::deletingTheOpenManuscript_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("yes") << "Yes" << true;
    QTest::newRow("no") << "No" << false;
}

// With a manuscript open the command skips the chooser and asks about the open one straight away,
// so the dialog of this title is a message box here. The restore points folder is made by hand to
// see that it shares the fate of the manuscript file in both rows.
void TestManuscriptFiles::deletingTheOpenManuscript() {
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString points = QDir(m_db->defaultProjectDir).filePath(QStringLiteral("restore_points/") + id);
    QVERIFY(QDir().mkpath(points));
    // Opening for writing creates an empty file. Its content does not matter; it makes sure the
    // folder is not empty when the deletion has to remove it.
    QVERIFY(QFile(points + QStringLiteral("/point.larkspan")).open(QIODevice::WriteOnly));
    m_db->setLastOpenedManuscript(id);
    startWindow();
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);

    QString question;
    int defaultButton = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    m_answers[QStringLiteral("Delete Manuscript")] = [&](QDialog &dialog) {
        auto &box = static_cast<QMessageBox &>(dialog);
        question = box.text();
        // Turns the default button back into its standard value, so it can be compared with No.
        // Pressing Enter by habit must not delete a manuscript.
        defaultButton = box.standardButton(box.defaultButton());
        icon = box.icon();
        return test::clickDialogButton(dialog, answer);
    };
    trigger(QStringLiteral("File>Delete Manuscript..."));
    QCOMPARE(question, QStringLiteral("Delete manuscript 'Harbour Lights'?\n\nThis action cannot be undone and "
                                      "permanently removes the manuscript file, its images, and its restore points."));
    QCOMPARE(defaultButton, int(QMessageBox::No));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(QFileInfo::exists(pathOf(id)), !deleted);
    QCOMPARE(QFileInfo::exists(points), !deleted);
    QCOMPARE(m_db->getManuscripts().contains(id.toStdString()), !deleted);
    QCOMPARE(m_window->manuscript().id().has_value(), !deleted);
    if (deleted) {
        QCOMPARE(test::topRowCount(*m_window->tree()), 0);
        // A pointer left behind would make the next start look for a manuscript that no longer
        // exists.
        QVERIFY(!m_db->getLastOpenedManuscript());
        QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Deleted manuscript: Harbour Lights"));
    }
}

void TestManuscriptFiles::deletingFromTheSelectionDialogRemovesItsRow_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("yes") << "Yes" << 1;
    QTest::newRow("no") << "No" << 2;
}

// One dialog is opened from inside another. The click on the delete button returns once the
// confirmation has been answered, so the row count read right after it already shows the outcome:
// one row left of two for yes, both for no.
void TestManuscriptFiles::deletingFromTheSelectionDialogRemovesItsRow() {
    QFETCH(QString, answer);
    QFETCH(int, rowsLeft);
    makeManuscript(QStringLiteral("Harbour Lights"));
    const QString doomed = makeManuscript(QStringLiteral("Salt Roads"));
    startWindow(); // no last-opened pointer: the selection dialog is cancelled
    m_dialogs.clear();
    // No list has a count of -1, so this value would show that the selection dialog was not
    // reached.
    int rows = -1;
    m_answers[QStringLiteral("Open Manuscript")] = [&](QDialog &dialog) {
        auto &chooser = static_cast<ManuscriptSelectionDialog &>(dialog);
        chooser.list()->setCurrentRow(int(chooser.ids().indexOf(doomed)));
        QTest::mouseClick(chooser.deleteButton(), Qt::LeftButton);
        rows = chooser.list()->count();
        return int(QDialog::Rejected);
    };
    m_answers[QStringLiteral("Delete Manuscript")] = [&](QDialog &dialog) { return test::clickDialogButton(dialog, answer); };
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(m_dialogs, (QStringList{QStringLiteral("Open Manuscript"), QStringLiteral("Delete Manuscript")}));
    QCOMPARE(rows, rowsLeft);
    QCOMPARE(QFileInfo::exists(pathOf(doomed)), rowsLeft == 2);
    QVERIFY(!m_window->manuscript().id());
}

// Empties the registry while the files stay in the projects folder, so the next start finds both
// as unknown. One is accepted and one declined, and a second start must respect both decisions.
void TestManuscriptFiles::foundManuscriptsAreOfferedOneByOne() {
    const QString added = makeManuscript(QStringLiteral("Harbour <Lights>"));
    const QString ignored = makeManuscript(QStringLiteral("Salt Roads"));
    // Both files lie in the projects folder, neither registered.
    OrderedJson config = m_db->loadConfig();
    config["manuscripts"] = OrderedJson::object();
    // The pointer is removed as well, so the start has no manuscript to reopen and what it finds
    // comes from scanning the folder.
    config.erase("lastOpenedManuscript");
    m_db->saveConfig(config);

    QStringList texts;
    m_answers[QStringLiteral("Manuscript found")] = [&](QDialog &dialog) {
        auto &box = static_cast<QMessageBox &>(dialog);
        texts << box.text() + QLatin1Char('|') + box.informativeText();
        // The order in which the files are offered is not fixed, so the answer depends on the text
        // and not on a count. The title's first word is enough to match, since its angle brackets
        // arrive escaped.
        return test::clickDialogButton(dialog, box.text().contains(QStringLiteral("Harbour")) ? QStringLiteral("Add")
                                                                                  : QStringLiteral("Ignore"));
    };
    startWindow();
    // Compares just the first two dialogs, because the start may go on to show the selection
    // dialog for the manuscript that was added.
    QCOMPARE(m_dialogs.mid(0, 2), (QStringList{QStringLiteral("Manuscript found"), QStringLiteral("Manuscript found")}));
    QCOMPARE(texts.size(), 2);
    // The message is rich text, so a title such as "Harbour <Lights>" has to be escaped or its
    // last word would be taken for a tag. The registry checked below keeps the title unescaped.
    QVERIFY(texts.contains(QStringLiteral("A Larkspan manuscript was found in your projects folder:<br><br>"
                                          "<b>Harbour &lt;Lights&gt;</b>|Would you like to add it to your "
                                          "available manuscripts?")));
    config = m_db->loadConfig();
    QCOMPARE(config["manuscripts"][added.toStdString()],
             (OrderedJson{{"title", "Harbour <Lights>"}, {"path", pathOf(added).toStdString()}}));
    QVERIFY(!config["manuscripts"].contains(ignored.toStdString()));
    QCOMPARE(config["ignored_manuscripts"][ignored.toStdString()]["reason"].get<std::string>(),
             std::string("user_declined"));

    // Nothing is offered again, and the ignored file stays off the registry.
    m_dialogs.clear();
    // The first window is destroyed before the next start, so the second one works from the stored
    // configuration alone.
    m_window.reset();
    startWindow();
    QVERIFY(!m_dialogs.contains(QStringLiteral("Manuscript found")));
    QVERIFY(!m_db->getManuscripts().contains(ignored.toStdString()));
}

// An older file is opened only after the user agrees, and the upgrade is then reported in a box
// that does not block the window. The notice belongs to the upgrade, so opening the same file
// again, by then in the current format, must not bring it back.
void TestManuscriptFiles::anOlderFileAsksFirstAndReportsTheUpgradeOnce() {
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    makeOlder(pathOf(id));
    startWindow();
    m_dialogs.clear(); // the start's own choice, cancelled
    m_answers[QStringLiteral("Upgrade manuscript?")] = [](QDialog &dialog) {
        return test::clickDialogButton(dialog, QStringLiteral("Upgrade && Open"));
    };
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(m_dialogs, QStringList{QStringLiteral("Upgrade manuscript?")});
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    // Looks among the window's children, because the notice does not pass through the dialog
    // handler and so is missing from m_dialogs. The visibility test is needed since a closed box
    // can remain a child for a while.
    auto notices = [this] {
        QList<QMessageBox *> shown;
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>())
            if (box->windowTitle() == QStringLiteral("Manuscript upgraded") && box->isVisible())
                shown << box;
        return shown;
    };
    QCOMPARE(notices().size(), 1);
    QVERIFY2(notices().first()->text().contains(QStringLiteral("from a legacy (unstamped) file")), qPrintable(notices().first()->text()));
    QVERIFY(!notices().first()->isModal());
    {
        // Shown without the prompts object, the notice is still wide enough for its title.
        QMessageBox *box = notices().first();
        const QFontMetrics metrics(box->font());
        // A message box is sized by its text and not by its title, which could then be cut off.
        // The margin of four line heights leaves room beside the title: one 150 pixels wide with a
        // line height of 16 needs a box of at least 214.
        QVERIFY(box->width() >= metrics.horizontalAdvance(box->windowTitle()) + 4 * metrics.height());
    }
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Manuscript upgraded to the current format."));

    // Activating the same file again in this window shows no second notice.
    notices().first()->close();
    // Lets the closing of the box finish before the second activation, so that a box counted
    // afterwards would be a new one.
    QCoreApplication::processEvents();
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    QCOMPARE(notices().size(), 0);
}

void TestManuscriptFiles::aDeclinedUpgradeLeavesTheFileAndTheWindow() {
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    makeOlder(pathOf(id));
    // Read after the file was made older, so the comparison at the end covers exactly the state
    // the user declined to upgrade. Even opening the file to find out its version must leave its
    // bytes alone.
    const QByteArray before = bytesOf(pathOf(id));
    // With the pointer set, the start itself tries to open the file. The upgrade question thus
    // appears during startWindow, which is why its answer is set beforehand.
    m_db->setLastOpenedManuscript(id);
    m_answers[QStringLiteral("Upgrade manuscript?")] = [](QDialog &dialog) {
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    };
    startWindow();
    QCOMPARE(m_dialogs, QStringList{QStringLiteral("Upgrade manuscript?")});
    QVERIFY(!m_window->manuscript().id());
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Upgrade cancelled \u2014 manuscript not opened."));
    QCOMPARE(bytesOf(pathOf(id)), before);
}

void TestManuscriptFiles::openingShowsTheOutlineThenReconcilesStatuses_data() {
    QTest::addColumn<QString>("content");       // of the first scene
    QTest::addColumn<QString>("storedStatus");  // of the first scene; empty for no row
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("sceneStatus");   // once settled
    const QString words = QStringLiteral("<p>The tide came in.</p>");
    QTest::newRow("prose without a row") << words << QString() << true << "draft";
    QTest::newRow("draft emptied") << QString() << "draft" << true << "todo";
    QTest::newRow("revised emptied") << QString() << "revised" << true << "revised";
    QTest::newRow("bare markup") << QStringLiteral("<p><br /></p>") << "draft" << true << "todo";
    QTest::newRow("switched off") << words << QString() << false << "todo";
}

// Opening has two steps: the outline appears with the statuses as stored, and they are brought in
// line with the text afterwards. The test watches paint events and status changes together, to
// prove that the correction does not hold up the first display.
void TestManuscriptFiles::openingShowsTheOutlineThenReconcilesStatuses() {
    QFETCH(QString, content);
    QFETCH(QString, storedStatus);
    QFETCH(bool, automatic);
    QFETCH(QString, sceneStatus);
    // A file whose statuses have not followed its prose: an import, or an
    // older file. Eight scenes, each but the first with prose and marked
    // todo, so the reconciliation writes a row for each.
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Harbour Lights"));
    StructureService structure(*m_db, id);
    const QString chapter = structure.createChapter(QStringLiteral("One")).first();
    QStringList scenes;
    for (int i = 0; i < 8; ++i)
        scenes << structure.createScene(chapter).first();
    const auto store = [this](const QString &scene, const QString &text, const QString &status) {
        m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"),
                      {text.isEmpty() ? QVariant() : QVariant(text), scene});
        if (!status.isEmpty())
            m_db->execute(QStringLiteral("INSERT INTO scene_settings (id, scene_id, key, value) VALUES (?, ?, "
                                         "'scene_status', ?)"),
                          {newUuidHex(), scene, status});
    };
    store(scenes.first(), content, storedStatus);
    for (const QString &scene : scenes.mid(1))
        store(scene, QStringLiteral("<p>Rain on the quay.</p>"), QStringLiteral("todo"));
    if (!automatic)
        m_db->execute(QStringLiteral("INSERT INTO manuscript_settings (key, value) VALUES ('auto_status_enabled', "
                                     "'false')"));
    m_manuscripts->closeManuscript();
    m_db->clearLastOpenedManuscript();
    startWindow();

    // Whether the outline had painted when each row took its new status.
    bool painted = false;
    QList<bool> paintedAtChange;
    struct PaintWatch : QObject {
        bool &painted;
        explicit PaintWatch(bool &flag) : painted(flag) {}
        // Notes the first paint of the outline. Returning false lets the event go on to the view,
        // which would otherwise not be drawn.
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } watch(painted);
    // An item view paints on its viewport, so the filter has to sit there; on the tree itself it
    // would miss the drawing of the rows.
    m_window->tree()->viewport()->installEventFilter(&watch);
    connect(&m_window->outline(), &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                // For each status change the current paint flag is kept. A false in the list would
                // mean that a row was corrected before the outline had been drawn; other kinds of
                // change are left out.
                if (roles.contains(OutlineModel::StatusRole))
                    paintedAtChange << painted;
            });
    trigger(QStringLiteral("File>Open Manuscript"));
    QCOMPARE(m_window->manuscript().id().value_or(QString()), id);
    const auto shown = [this](const QString &nodeId) {
        return test::outlineRow(*m_window->tree(), nodeId).data(OutlineModel::StatusRole).toString();
    };
    // The outline comes up with the statuses as stored ...
    QCOMPARE(shown(scenes.last()), QStringLiteral("todo"));
    QCOMPARE(paintedAtChange, QList<bool>());
    // Lets the pending paint and the deferred correction run. What follows relies on both having
    // finished within this call.
    QCoreApplication::processEvents();
    QVERIFY(painted);

    // ... and once the window has settled, every row and the file agree with the prose.
    const auto storedOf = [this](const QString &table, const QString &column, const QString &nodeId) {
        const QVariant value = m_db->execute(QStringLiteral("SELECT value FROM %1 WHERE %2 = ?").arg(table, column),
                                             {nodeId}).scalar();
        return value.isValid() ? value.toString() : QStringLiteral("todo");
    };
    const QString later = automatic ? QStringLiteral("draft") : QStringLiteral("todo");
    QCOMPARE(shown(scenes.first()), sceneStatus);
    QCOMPARE(storedOf(QStringLiteral("scene_settings"), QStringLiteral("scene_id"), scenes.first()), sceneStatus);
    for (const QString &scene : scenes.mid(1)) {
        QCOMPARE(shown(scene), later);
        QCOMPARE(storedOf(QStringLiteral("scene_settings"), QStringLiteral("scene_id"), scene), later);
    }
    // The other scenes hold prose: a reconciled chapter is a draft.
    QCOMPARE(shown(chapter), later);
    QCOMPARE(storedOf(QStringLiteral("chapter_settings"), QStringLiteral("chapter_id"), chapter), later);
    // Rows recoloured only after the outline was on screen.
    QVERIFY(!paintedAtChange.contains(false));
    QCOMPARE(paintedAtChange.isEmpty(), !automatic);
    m_window->tree()->viewport()->removeEventFilter(&watch);
}

// Supplies the program's entry point for this test class. The moc file included after it holds the
// meta-object code, which is needed here because the class with Q_OBJECT is defined in a source
// file and not in a header.
LARKSPAN_TEST_MAIN(TestManuscriptFiles)
#include "tst_manuscriptfiles.moc"

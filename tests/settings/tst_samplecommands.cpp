/*
 * Drives the sample commands of a real main window, mostly through its menu, and checks the
 * prompts shown, the files left behind and the manuscript opened. A typical test shows the window,
 * calls configure() to point the commands at m_shipped and the public half of m_seed, queues
 * answers in m_prompts, calls trigger(), and reads what was asked with find(). The bundles are
 * real: newDatabase() makes a database and sign() packs it. configure() and sign() must see the
 * same m_seed, otherwise a sample is listed but refused on loading. init() and cleanup() renew the
 * fixture around each row.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "gui/common/openmanuscript.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/samplecommands.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/settings/sampledownloaddialog.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"
#include "services/samples/samplebundle.h"
#include "services/samples/samplemanuscriptservice.h"
#include "services/store/manuscriptservice.h"
#include "support/fakehttpserver.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;
using samplebundle::SampleVersion;

namespace {

// Gives 32 random bytes, the size a signing key must have. sign() uses them as the private half,
// and configure() derives the public half from them.
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

} // namespace

class TestSampleCommands : public QObject, protected test::WindowFixture {
    Q_OBJECT

private slots:
    // The fixture has to come first, because m_home is used right after it. m_shipped starts out
    // empty, so a test that writes no bundle there has nothing on offer.
    void init() {
        setUpWindowFixture();
        m_seed = randomSeed();
        m_shipped = m_home->filePath("shipped");
        QDir().mkpath(m_shipped);
    }
    void cleanup() { tearDownWindowFixture(); }

    void importAsksWithTheRightNotes_data() {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("imported");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("olderNote");
        QTest::addColumn<bool>("leftOutNote");
        QTest::newRow("older than the copy in use") << "1.5" << "1.2" << QStringList{} << true << false;
        // Compared as numbers, 1.10 is newer than 1.9, so no warning is due. As text or as a
        // decimal it would seem older.
        QTest::newRow("1.10 over 1.9") << "1.9" << "1.10" << QStringList{} << false << false;
        QTest::newRow("history is left out") << "" << "1.0" << QStringList{"history", "images"} << false << true;
        QTest::newRow("shown features only") << "" << "1.0" << QStringList{"images", "citations", "timeline"} << false
                                             << false;
    }
    void importAsksWithTheRightNotes() {
        QFETCH(QString, inUse);
        QFETCH(QString, imported);
        QFETCH(QStringList, features);
        QFETCH(bool, olderNote);
        QFETCH(bool, leftOutNote);
        QVERIFY(showWindow());
        configure();
        // Written into the shipped folder under its standard name, this is the copy in use that
        // the import is compared with.
        if (!inUse.isEmpty())
            writeBundle(m_shipped, "lamp", version(inUse), {}, {});
        // The file to import lies outside m_shipped, so it is not on offer by itself before the
        // import.
        const QString file = writeBundle(m_home->path(), "lamp", version(imported), features, "import.lksample");
        // Forgets what was asked while the window opened, so that find() sees the prompts of this
        // command alone.
        m_prompts.clear();
        m_prompts.queueAnswer(file); // the open-file dialog; the question takes its default button
        trigger("File>Import Sample\u2026");

        const auto question = find("question", "Import Sample");
        QVERIFY(question.has_value());
        // The Lamp is the manifest title set by sign(). The window title checked further down
        // comes from the manuscript row that newDatabase() wrote.
        QVERIFY2(question->startsWith(QStringLiteral("Import \u201cThe Lamp\u201d (v%1) and load it now?").arg(imported)),
                 qPrintable(*question));
        QCOMPARE(question->contains(QStringLiteral("You already have v%1 of this sample, which is newer. Importing v%2 "
                                                   "will make the older one the version Larkspan uses.").arg(inUse, imported)),
                 olderNote);
        QCOMPARE(question->contains("This version of Larkspan leaves out: a character's changing details"), leftOutNote);
        // No is the default with the older-version note, so nothing is installed then.
        const QString stored = QDir(commands().service().downloadedSamplesDir()).filePath("lamp.lksample");
        // Installing names the file after the sample id, so import.lksample becomes lamp.lksample.
        // Without the older-version note the default button is Yes, which is why the other rows
        // are installed with no answer queued for the question.
        QCOMPARE(QFile::exists(stored), !olderNote);
        if (!olderNote) {
            QCOMPARE(m_window->windowTitle().contains("Manuscript of lamp"), true);
            QVERIFY(commands().service().hasActiveWorkingCopy());
        }
    }

    void importStartsWhereSamplesAreKept_data() {
        QTest::addColumn<bool>("downloadedBefore");
        QTest::newRow("the downloaded samples") << true;
        QTest::newRow("the samples beside the program") << false;
    }
    void importStartsWhereSamplesAreKept() {
        QFETCH(bool, downloadedBefore);
        QVERIFY(showWindow());
        configure();
        // Whether the folder exists decides, even when it is empty: the file dialog starts there,
        // and otherwise in the folder of shipped samples.
        if (downloadedBefore)
            QVERIFY(QDir().mkpath(commands().service().downloadedSamplesDir()));
        m_prompts.clear();
        m_prompts.queueAnswer(QString()); // the open-file dialog, cancelled
        trigger("File>Import Sample\u2026");
        // For an open-file dialog, the recorded text is the folder it starts in.
        QCOMPARE(find("open", "Import Sample").value_or(QString()),
                 downloadedBefore ? commands().service().downloadedSamplesDir() : m_shipped);
    }

    void importRefusesWhatIsNotABundle() {
        QVERIFY(showWindow());
        configure();
        const QString file = m_home->filePath("plain.lksample");
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("SQLite format 3");
        // Closing writes the data out before the command reads the file.
        plain.close();
        m_prompts.clear();
        m_prompts.queueAnswer(file);
        trigger("File>Import Sample\u2026");
        QCOMPARE(find("warning", "Import Sample").value_or(QString()),
                 QStringLiteral("This file cannot be imported:\nnot a Larkspan sample bundle"));
        // A refused file must not leave an empty download folder behind, since its mere existence
        // would change where the next import starts.
        QVERIFY(!QDir(commands().service().downloadedSamplesDir()).exists());
    }

    void statesNotSplitListsEightAndCounts_data() {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("tail");
        // Ten notes give eight lines and a tail for the other two. Exactly eight give no tail,
        // because nothing is left to count.
        QTest::newRow("ten") << 10 << 8 << "\n\u2026and 2 more.";
        QTest::newRow("eight") << 8 << 8 << "";
        QTest::newRow("three") << 3 << 3 << "";
    }
    void statesNotSplitListsEightAndCounts() {
        QFETCH(int, notes);
        QFETCH(int, shown);
        QFETCH(QString, tail);
        QVERIFY(showWindow());
        configure();
        const QString file = writeFlashbackBundle(notes);
        m_prompts.clear();
        // Answers are used in the order they are queued: the file goes to the open dialog, then
        // Yes to the question about importing.
        m_prompts.queueAnswer(file);
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("File>Import Sample\u2026");
        const auto text = find("information", "Import Sample");
        QVERIFY(text.has_value());
        QVERIFY(text->startsWith("Every value was kept, and each of these holds its whole sequence as numbered variables."));
        QCOMPARE(text->count(QStringLiteral("\n  \u2022 Item ")), shown);
        QVERIFY(text->contains(QStringLiteral("\n  \u2022 Item 1: condition")));
        // With an expected tail, the text must end in it. Without one, endsWith() is true for the
        // empty text, so the second half does the work: the word that closes a tail must not
        // occur.
        QCOMPARE(text->endsWith(tail) && (tail.isEmpty() == !text->contains(QStringLiteral("more."))), true);
    }

    void newerSampleQuestionRecordsTheAnswer_data() {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("recorded");
        // Closing the box without a choice counts as keeping the writer's own copy.
        QTest::newRow("closed") << "" << "mine";
        QTest::newRow("keep") << "Keep v1.2" << "mine";
        QTest::newRow("use") << "Use v1.3" << "shipped";
    }
    void newerSampleQuestionRecordsTheAnswer() {
        QFETCH(QString, click);
        QFETCH(QString, recorded);
        // Version 1.3 goes into the shipped folder and 1.2 into the samples folder under
        // configDir, so the program has something newer than the writer.
        writeBundle(m_shipped, "lamp", {1, 3}, {}, {});
        QDir().mkpath(m_db->configDir + "/samples");
        writeBundle(m_db->configDir + "/samples", "lamp", {1, 2}, {}, {});
        QStringList seen;
        // Plays the writer: notes what the box says, clicks the button named in the row, and
        // rejects the box if nothing was clicked, as when it is closed. Dialogs of another kind
        // are turned away without a note.
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            if (!box)
                return int(QDialog::Rejected);
            seen << box->windowTitle() << box->text() << box->informativeText();
            for (QAbstractButton *button : box->buttons())
                if (!click.isEmpty() && button->text() == click)
                    button->click();
            if (!box->clickedButton())
                box->reject();
            return box->result();
        };
        // The steps of showing a window are taken one by one here, because the folders and the key
        // must be set before the window appears and the question is worked out.
        buildWindow();
        configure();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The question arrives through the event loop some time after the window is shown, so the
        // test waits for it.
        QTRY_VERIFY(!seen.isEmpty());
        // Comparing the whole list also proves that the box came up just once, since a second one
        // would add three more entries.
        QCOMPARE(seen, (QStringList{"A newer sample", "This version of Larkspan includes v1.3 of \u201cThe Lamp\u201d.",
                                    "You have v1.2. Which would you like to use?\n\nYour copy is kept either way."}));
        const auto choices = commands().service().sampleChoices();
        QCOMPARE(choices.value("lamp").source, recorded);
        // The shipped version 1.3 is recorded with either answer, even when the writer stays with
        // 1.2. That settles the question for 1.3, so nothing is left pending.
        QCOMPARE(choices.value("lamp").version, (SampleVersion{1, 3}));
        QVERIFY(commands().service().pendingSampleChoices().isEmpty());
    }

    void resetRebuildsWithoutOpening() {
        QVERIFY(showWindow());
        configure();
        writeBundle(m_shipped, "lamp", {1, 0}, {}, {});
        // Called on the service directly, this makes the working copy without opening it in the
        // window. A sample name in the title at the end would therefore have to come from the
        // reset.
        commands().service().selectSample("lamp.lksample");
        {
            // The surrounding block closes this connection before the reset rebuilds the file.
            SqliteConnection db(commands().service().workingPath());
            db.execute("UPDATE chapters SET title = 'Scribbled'");
        }
        m_prompts.clear();
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        // The entry can go by either name, so the second path is tried when the first is absent.
        trigger("Help>Reset Sample from Resources", "Help>Reset Sample");
        QCOMPARE(find("information", "Reset Sample").value_or(QString()), QStringLiteral("Sample has been reset."));
        // Opened only after the reset, so that it reads the rebuilt file. The changed title must
        // be gone from all chapters.
        SqliteConnection db(commands().service().workingPath());
        QVERIFY(db.execute("SELECT 1 FROM chapters WHERE title = 'Scribbled'").empty());
        QVERIFY(!m_window->windowTitle().contains("Manuscript of lamp"));
    }

    void legacySamplesGoWhenTheWindowIsBuilt() {
        // Both manuscripts are registered before buildWindow(), because the clearing happens while
        // the window is built. The old sample must lose its entry and its file, while the other
        // manuscript stays registered.
        const QString legacy = QDir(m_db->configDir).filePath("sample_helper.larkspan");
        QDir().mkpath(m_db->configDir);
        SchemaInstaller().installSchema(legacy);
        m_db->registerManuscript("sample-helper", "Helper", legacy);
        SchemaInstaller().installSchema(m_home->filePath("kept.larkspan"));
        m_db->registerManuscript("kept", "Kept", m_home->filePath("kept.larkspan"));
        buildWindow();
        QVERIFY(!m_db->getManuscripts().contains("sample-helper"));
        QVERIFY(m_db->getManuscripts().contains("kept"));
        QVERIFY(!QFile::exists(legacy));
    }

    void selectSampleWithNothingOnOffer() {
        QVERIFY(showWindow());
        configure();
        // m_shipped holds no bundle at this point, so a message takes the place of the selection
        // dialog.
        m_prompts.clear();
        trigger("Help>Select Sample");
        QCOMPARE(find("information", "Select Sample").value_or(QString()), QStringLiteral("No samples are available."));
    }

    void selectSampleLoadsTheChosenOne() {
        QVERIFY(showWindow());
        configure();
        // sign() gives both bundles the title The Lamp, so the test tells them apart by file name
        // and by the manuscript title inside.
        writeBundle(m_shipped, "lamp", {1, 0}, {}, {});
        writeBundle(m_shipped, "moth", {1, 0}, {}, {});
        QStringList offered;
        QString preselected;
        // The handler holds this variable by reference, so a new value set before the next
        // trigger() changes what it picks.
        QString chooseResource = "moth.lksample";
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *selection = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!selection)
                return int(QDialog::Rejected);
            offered = selection->ids();
            offered << selection->windowTitle() << selection->openButton()->text();
            // currentRow() is -1 when no row is selected, and that is noted as an empty text.
            preselected = selection->list()->currentRow() < 0 ? QString() : selection->ids().value(selection->list()->currentRow());
            selection->list()->setCurrentRow(int(selection->ids().indexOf(chooseResource)));
            selection->openButton()->click();
            return selection->result();
        };
        // Clearing leaves dialogHandler in place, so the one handler serves all three rounds of
        // this test.
        m_prompts.clear();
        trigger("Help>Select Sample");
        QCOMPARE(offered, (QStringList{"lamp.lksample", "moth.lksample", "Select Sample", "Load"}));
        // There is no working copy yet, so nothing can be lost and no question is due.
        QVERIFY(!find("question", "Select Sample").has_value());
        QVERIFY(m_window->windowTitle().contains("Manuscript of moth"));
        // The manuscript is registered under the id stored in the bundle's database, m-moth, while
        // its file is called active_sample.larkspan and is not named after the sample.
        QCOMPARE(m_db->getLastOpenedManuscript().value_or(QString()), QStringLiteral("m-moth"));
        QCOMPARE(QFileInfo(jsonString(m_db->getManuscripts().at("m-moth").value("path", OrderedJson()))).fileName(),
                 QStringLiteral("active_sample.larkspan"));

        // With a working copy in place the writer is asked first; No keeps it.
        chooseResource = "lamp.lksample";
        m_prompts.clear();
        trigger("Help>Select Sample");
        // The dialog opens with the sample in use already selected. No answer was queued for the
        // question that follows, so it takes its default, No, and moth stays open.
        QCOMPARE(preselected, QStringLiteral("moth.lksample"));
        QCOMPARE(find("question", "Select Sample").value_or(QString()),
                 QStringLiteral("Loading this sample will remove the current sample (\u201cManuscript of moth\u201d) and "
                                "replace it.\n\nAny edits to the current sample will be lost. Continue?"));
        QVERIFY(m_window->windowTitle().contains("Manuscript of moth"));
        m_prompts.clear();
        // With Yes the sample is replaced, and the entry of the old one has to leave the
        // manuscript list as well.
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("Help>Select Sample");
        QVERIFY(m_window->windowTitle().contains("Manuscript of lamp"));
        QVERIFY(!m_db->getManuscripts().contains("m-moth"));
    }

    // The sample that ships with the program, loaded and read in the editor.
    void shippedSampleShowsItsNames() {
        QVERIFY(showWindow());
        // configure() would not do here, because the shipped bundle is not signed with the random
        // seed of the test. With an empty key list, readBundle() falls back on the built-in key.
        commands().setLibraryPlaces(QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR "/samples"), {});
        m_prompts.dialogHandler = [](QDialog &dialog) {
            auto *selection = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!selection)
                return int(QDialog::Rejected);
            selection->list()->setCurrentRow(int(selection->ids().indexOf("first-light.lksample")));
            selection->openButton()->click();
            return selection->result();
        };
        m_prompts.clear();
        trigger("Help>Select Sample");
        QVERIFY(m_window->windowTitle().contains("The Lamp at Saltmere"));
        // Looks scenes up by title, since their ids are set by the shipped database and not by the
        // test. The connection lasts for one lookup, so it is not held open while the editor
        // works.
        const auto sceneTitled = [&](const QString &title) {
            SqliteConnection copy(commands().service().workingPath());
            return copy.execute("SELECT id FROM scenes WHERE title = ?", {title}).scalar().toString();
        };
        const QString arrival = sceneTitled("Arrival");
        QVERIFY(!arrival.isEmpty());
        m_window->tree()->expandAll();
        showTextAndImages(false);
        clickNode(arrival);
        const QString shown = m_window->contentEdit()->toPlainText();
        QVERIFY2(shown.startsWith("<<Wren>> climbed the hundred and nine steps"), qPrintable(shown));
        QVERIFY(shown.contains("The brass of the <<Lantern>> was green"));
        // The names survive a save of the scene.
        clickNode(sceneTitled("The Logbook"));
        QVERIFY(m_window->contentEdit()->toPlainText().contains("Down in <<Saltmere>> the harbour"));
        // The insertion gives the scene a change to save, and the click on Arrival then leaves the
        // scene. The test makes no save call of its own.
        m_window->contentEdit()->textCursor().insertText(QStringLiteral("Night. "));
        clickNode(arrival);
        SqliteConnection copy(commands().service().workingPath());
        // In the stored HTML the brackets around a name must be entities. Written raw, they would
        // be read as markup and the name could be lost on the next load.
        QVERIFY(copy.execute("SELECT content FROM scenes WHERE title = 'The Logbook'").scalar().toString().contains(
            "Down in &lt;&lt;Saltmere&gt;&gt; the harbour"));
    }

    void selectSampleThatFailsToLoad() {
        QVERIFY(showWindow());
        configure();
        // Listed from its header, refused when it is verified.
        const QByteArray mine = m_seed;
        // configure() has already handed over the public key of the first seed. Signing with
        // another seed gives a well-formed bundle that this key does not accept.
        m_seed = QByteArray(32, 'x');
        writeBundle(m_shipped, "lamp", {1, 0}, {}, {});
        m_seed = mine;
        m_prompts.dialogHandler = [](QDialog &dialog) {
            auto *selection = qobject_cast<ManuscriptSelectionDialog *>(&dialog);
            if (!selection)
                return int(QDialog::Rejected);
            selection->list()->setCurrentRow(0);
            selection->openButton()->click();
            return selection->result();
        };
        m_prompts.clear();
        trigger("Help>Select Sample");
        QCOMPARE(find("critical", "Select Sample").value_or(QString()),
                 QStringLiteral("Failed to load sample:\nthis file is not a genuine Larkspan sample (signature does not "
                                "verify)"));
        // A refusal must leave things as they were: no manuscript open and no sample in use.
        QVERIFY(!m_window->manuscript().isOpen());
        QVERIFY(!commands().service().activeSample().has_value());
    }

    void authoringNeedsAWorkingCopy() {
        MainWindowOptions packaged;
        packaged.workingCopyBuild = false;
        QVERIFY(showWindow(packaged));
        configure();
        m_prompts.clear();
        // The commands are called directly and not through the menu, so each has to check the kind
        // of build for itself. None may get as far as a prompt.
        commands().createSample();
        commands().createSampleFromCurrent();
        commands().saveSampleToResources();
        commands().deleteSample();
        QVERIFY(m_prompts.asked().isEmpty());
    }

    void createSignAndDeleteThroughTheMenu() {
        QVERIFY(showWindow(workingCopy()));
        configure();
        m_prompts.clear();
        // Spaces alone are trimmed to nothing and count as a missing title.
        m_prompts.queueAnswer(QStringLiteral("   "));
        trigger("Help>Create Sample");
        QCOMPARE(find("information", "Create Sample").value_or(QString()), QStringLiteral("A sample title is required."));

        m_prompts.clear();
        m_prompts.queueAnswer(QStringLiteral(" Saltmere "));
        trigger("Help>Create Sample");
        // The title is the one thing asked. It is trimmed for the window, and the file name uses
        // it in lower case: sample_saltmere.larkspan.
        QVERIFY(m_prompts.asked().size() == 1);
        QVERIFY(m_window->windowTitle().endsWith("Saltmere"));
        QVERIFY(QFile::exists(QDir(m_shipped).filePath("sample_saltmere.larkspan")));

        // Without the maker's key nothing is signed.
        const QString key = m_home->filePath("maker.key");
        commands().setSigningKeyPath(key);
        m_prompts.clear();
        trigger("Help>Save Sample to Resources (sign bundle)");
        QCOMPARE(find("warning", "Save Sample to Resources").value_or(QString()),
                 QStringLiteral("The sample signing key was not found:\n%1\n\nBundles can only be signed on the "
                                "machine that holds it.").arg(key));
        QVERIFY(QDir(m_shipped).entryList({"*.lksample"}).isEmpty());

        QFile keyFile(key);
        QVERIFY(keyFile.open(QIODevice::WriteOnly));
        // The key file holds the raw 32 bytes of m_seed, so the new bundle matches the public key
        // that configure() gave to the commands.
        keyFile.write(m_seed);
        keyFile.close();
        m_prompts.clear();
        // The first answer is the description, which is brought onto one line: the outer spaces go
        // and the line break becomes a space. The second answers the question that follows.
        m_prompts.queueAnswer(QStringLiteral("  A harbour town\nin winter "));
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("Help>Save Sample to Resources (sign bundle)");
        const QString bundle = QDir(m_shipped).filePath("saltmere.lksample");
        QCOMPARE(find("information", "Save Sample to Resources").value_or(QString()),
                 QStringLiteral("Signed saltmere v1.0:\n%1\n\nFeatures: none\nindex.json: %2")
                     .arg(bundle, QDir(m_shipped).filePath("index.json")));
        QCOMPARE(jsonString(samplebundle::readHeader(bundle).manifest.value("description", OrderedJson())),
                 QStringLiteral("A harbour town in winter"));

        m_prompts.clear();
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("Help>Delete Sample");
        QCOMPARE(find("question", "Delete Sample").value_or(QString()),
                 QStringLiteral("Permanently delete \u201cSaltmere\u201d from BOTH the working folder AND the bundled "
                                "resources?\n\nThis cannot be undone."));
        QCOMPARE(find("information", "Delete Sample").value_or(QString()), QStringLiteral("Sample deleted."));
        // Deleting takes the bundle and the working copy together, so the manuscript must be
        // closed too, as its file no longer exists.
        QVERIFY(!m_window->manuscript().isOpen());
        QVERIFY(!QFile::exists(bundle));
        QVERIFY(!QFile::exists(commands().service().workingPath()));
        QVERIFY(!commands().service().activeSample().has_value());
    }

    void snapshotOfTheOpenBook() {
        QVERIFY(showWindow(workingCopy()));
        configure();
        const auto book = createBookWithScene("Harbour Lights", "<p>The quay at dusk.</p>");
        m_prompts.clear();
        m_prompts.queueAnswer(QString()); // an emptied title takes the book's
        trigger("Help>Create Sample from Current Manuscript");
        const QString file = QDir(m_shipped).filePath("sample_harbour_lights.larkspan");
        QCOMPARE(find("information", "Create Sample from Current Manuscript").value_or(QString()),
                 QStringLiteral("Snapshot saved as a new bundled sample:\n\n  Title: Harbour Lights\n  File:  "
                                "sample_harbour_lights.larkspan\n\nFull path:\n%1\n\nYour current manuscript is "
                                "untouched and still open.  Use Select Sample to switch to the new sample.")
                     .arg(file));
        // The snapshot is written beside the open book and not opened in its place: the same
        // manuscript is still open and no sample is active.
        QCOMPARE(m_window->manuscript().id().value_or(QString()), book.manuscriptId);
        QVERIFY(!commands().service().activeSample().has_value());
        SqliteConnection copy(file);
        QCOMPARE(copy.execute("SELECT count(*) FROM scenes WHERE content LIKE '%quay at dusk%'").rows().value(0).value(0).toInt(), 1);
        // The copy has the text but not the id of the book, so the two are not mistaken for the
        // same manuscript.
        QVERIFY(copy.execute("SELECT 1 FROM manuscript WHERE id = ?", {book.manuscriptId}).empty());

        // With nothing open there is nothing to snapshot.
        m_window->manuscriptFileCommands().closeManuscript();
        m_prompts.clear();
        trigger("Help>Create Sample from Current Manuscript");
        QCOMPARE(find("information", "Create Sample from Current Manuscript").value_or(QString()),
                 QStringLiteral("Open the manuscript you want to snapshot first."));
    }

    void downloadThroughTheMenu() {
        test::FakeHttpServer server(test::FakeHttpServer::Scheme::Https);
        const QString database = newDatabase("lamp");
        // Signed into the home folder and not into m_shipped, so the sample is not on offer
        // locally and has to arrive by download.
        const QString signedPath = sign(database, m_home->path(), "lamp", {1, 0}, {}, "lamp.lksample");
        QFile bundleFile(signedPath);
        QVERIFY(bundleFile.open(QIODevice::ReadOnly));
        const QByteArray bundle = bundleFile.readAll();
        const QByteArray index = QStringLiteral("{\"format\": 2, \"samples\": [{\"sample_id\": \"lamp\", \"major\": 1, "
                                                "\"minor\": 0, \"title\": \"The Lamp\", \"file\": \"lamp.lksample\"}]}")
                                     .toUtf8();
        // Two paths are served from memory, and any other request gets a 404. The file name in the
        // index has to match the second path, or the bundle would not be found.
        server.setHandler([&](const test::FakeHttpServer::Request &request) {
            if (request.path == "/samples/index.json")
                return test::FakeHttpServer::Reply{200, index, "application/json", 0};
            if (request.path == "/samples/lamp.lksample")
                return test::FakeHttpServer::Reply{200, bundle, "application/octet-stream", 0};
            return test::FakeHttpServer::Reply{404, "", "text/plain", 0};
        });
        // The address is set before the window is built and stays set until the dialog has
        // finished.
        qputenv("LARKSPAN_SITE_URL", server.url("/").toUtf8());
        QVERIFY(showWindow());
        configure();
        // The server speaks HTTPS with a certificate that ordinary authorities do not vouch for,
        // so the download is given the test authority instead.
        commands().setDownloadCaBundle(test::FakeHttpServer::testCaBundle());
        QString report;
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *download = qobject_cast<SampleDownloadDialog *>(&dialog);
            if (!download)
                return int(QDialog::Rejected);
            // Waits for the button to become usable before clicking it, then for the final status.
            // A wait that runs out after 10 seconds does not fail by itself; the report then holds
            // whatever the status line says, and the comparison below fails.
            QTest::qWaitFor([&] { return download->downloadButton()->isEnabled(); }, 10000);
            download->downloadButton()->click();
            QTest::qWaitFor([&] { return download->statusLine()->text().startsWith("Installed"); }, 10000);
            report = download->statusLine()->text();
            download->reject();
            return download->result();
        };
        trigger("Help>Download latest Samples\u2026");
        // Unset before the checks, because a failing QCOMPARE returns at once and would leave the
        // variable set for later tests.
        qunsetenv("LARKSPAN_SITE_URL");
        QCOMPARE(report, QStringLiteral("Installed: The Lamp.\nUse Help \u2192 Select Sample to open one."));
        QVERIFY(QFile::exists(QDir(commands().service().downloadedSamplesDir()).filePath("lamp.lksample")));
        // The dialog goes with its close.
        QTRY_VERIFY(m_window->findChildren<SampleDownloadDialog *>().isEmpty());
    }

private:
    static MainWindowOptions workingCopy() {
        MainWindowOptions options;
        options.workingCopyBuild = true;
        return options;
    }
    // The commands object is found among the children of the window, so a window must have been
    // built before this or configure() is called.
    SampleCommands &commands() { return *m_window->findChild<SampleCommands *>(); }
    void configure() { commands().setLibraryPlaces(m_shipped, {samplebundle::publicKeyHexFromSeed(m_seed)}); }
    // Reads the parts around the dot as numbers: 1.10 gives major 1 and minor 10. A missing part
    // reads as 0.
    static SampleVersion version(const QString &text) {
        return {text.section('.', 0, 0).toInt(), text.section('.', 1, 1).toInt()};
    }
    // Finds the menu entry by its path, falling back on the second path if one is given, and runs
    // it only if it is enabled. A failed check leaves just this helper, so the test goes on,
    // though it is marked as failed.
    void trigger(const QString &path, const QString &otherwise = {}) {
        QAction *entry = test::menuEntry(m_window->menuBar(), path);
        if (!entry && !otherwise.isEmpty())
            entry = test::menuEntry(m_window->menuBar(), otherwise);
        QVERIFY2(entry && entry->isEnabled(), qPrintable(path));
        entry->trigger();
    }
    // Returns the first recorded prompt with this kind and title, or nothing. A later one of the
    // same sort stays hidden, so tests clear m_prompts between commands.
    std::optional<QString> find(const QString &kind, const QString &title) const {
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind && record.title == title)
                return record.text;
        return std::nullopt;
    }
    // Makes a database with the installed schema, one manuscript and the ten chapters c0 to c9.
    // The random number keeps file names apart when a test needs several databases for one id,
    // such as two versions of lamp.
    QString newDatabase(const QString &id) {
        const QString path = m_home->filePath(QStringLiteral("db-%1.larkspan").arg(QRandomGenerator::global()->generate()));
        SchemaInstaller().installSchema(path);
        SqliteConnection db(path);
        db.execute("INSERT INTO manuscript (id, title) VALUES (?, ?)", {"m-" + id, "Manuscript of " + id});
        for (int i = 0; i < 10; ++i)
            db.execute("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)",
                       {QStringLiteral("c%1").arg(i), "m-" + id, QStringLiteral("Chapter %1").arg(i), i});
        return path;
    }
    // Signs with m_seed as it is at the time of the call. The title does not depend on the id, and
    // an empty fileName means the standard name for that id.
    QString sign(const QString &database, const QString &folder, const QString &id, SampleVersion v,
                 const QStringList &features, const QString &fileName) {
        samplebundle::ManifestFields fields;
        fields.sampleId = id;
        fields.major = v.major;
        fields.minor = v.minor;
        fields.title = "The Lamp";
        fields.features = features;
        const QString path = QDir(folder).filePath(fileName.isEmpty() ? samplebundle::bundleFilename(id) : fileName);
        samplebundle::buildBundle(path, database, m_seed, fields);
        return path;
    }
    QString writeBundle(const QString &folder, const QString &id, SampleVersion v, const QStringList &features,
                        const QString &fileName) {
        return sign(newDatabase(id), folder, id, v, features, fileName);
    }
    // Items whose condition was placed by story order on pages that are not
    // next to each other, one note each.
    QString writeFlashbackBundle(int items) {
        const QString database = newDatabase("lamp");
        {
            SqliteConnection db(database);
            // These two tables are added by hand to the installed schema. They hold values placed
            // by story order, which the import turns into numbered variables.
            db.executeScript("CREATE TABLE ordinal_ranges (owner_kind TEXT, owner_id TEXT, ordinal INTEGER, "
                             "start_ordinal INTEGER, end_ordinal INTEGER);"
                             "CREATE TABLE entity_variable_states (id TEXT, entity_id TEXT, variable_key TEXT, "
                             "variable_value TEXT, ordinal INTEGER);");
            // Story positions are ten times the chapter number, except that chapter 7 gets 3. The
            // range 1 to 20 used below therefore takes in c7 at 3, c1 at 10 and c2 at 20, and
            // leaves out c0 at 0: two neighbours and one chapter far away.
            for (int i = 0; i < 10; ++i)
                db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'chapter', ?)",
                           {QStringLiteral("c%1").arg(i), i == 7 ? 3 : i * 10});
            // Each item gets one state and one range, tied together by the state id, e1s for the
            // first. The number of items is therefore the number of notes.
            for (int i = 1; i <= items; ++i) {
                const QString entity = QStringLiteral("e%1").arg(i);
                db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                           "VALUES (?, 'm-lamp', 'item', ?, 'x', 'x')",
                           {entity, QStringLiteral("Item %1").arg(i)});
                db.execute("INSERT INTO entity_variable_states VALUES (?, ?, 'condition', 'worn', 1)", {entity + "s", entity});
                db.execute("INSERT INTO ordinal_ranges VALUES ('variable_state', ?, 1, 1, 20)", {entity + "s"});
            }
        }
        // The block above has closed its connection by now, so the bundle is made from a finished
        // file.
        return sign(database, m_home->path(), "lamp", {1, 0}, {}, "flashback.lksample");
    }

    // The private half of the key pair. Bundles signed after it changes are refused until
    // configure() is called again.
    QByteArray m_seed;
    QString m_shipped;
};

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
LARKSPAN_TEST_MAIN(TestSampleCommands)
#include "tst_samplecommands.moc"

/*
 * Runs File > Delete Manuscript... through the real window and checks both what the author is
 * asked and what is gone afterwards. The tests first put manuscripts on disk and in the registry,
 * then start the window, and only then install a dialog handler that answers the prompts, as
 * starting up can bring dialogs of its own. Two tests begin with nothing open and go through the
 * chooser; the last begins with an open manuscript, renames it and declines. What the handler sees
 * is kept in members, which the tests compare after triggering the entry.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/shell/mainwindow.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "services/store/manuscriptservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "gui/common/nodeselection.h"
#include "support/outlinerows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

using namespace larkspan;

// File > Delete Manuscript... with no manuscript open, through the real
// window: the list it asks with, and what a crafted registry entry can make
// it remove.
class TestManuscriptDelete : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withNothingOpenTheListAsksForDeleting();
    void aCraftedEntryNeverDeletesTheFileItNames();
    void theRootRenamedInTheTitleFieldIsAskedAboutByItsNewName_data();
    void theRootRenamedInTheTitleFieldIsAskedAboutByItsNewName();

private:
    // Leaves a manuscript on disk and in the registry, but neither open nor marked as last opened,
    // and returns its id.
    QString makeManuscript(const QString &title);
    void startWindow();
    // Answers the chooser by picking `chosenId` with its accepting button and
    // every "Delete Manuscript" question with Yes; notes what the chooser showed.
    void answerDeleting(const QString &chosenId);

    // Titles in the order the dialogs came up, counted from the call to answerDeleting; start-up
    // dialogs are not in it.
    QStringList m_dialogs;
    QString m_chooserTitle;
    QString m_chooserPrompt;
    // Button texts in the order found, with " (disabled)" added where it applies, so one list
    // comparison covers both.
    QStringList m_chooserButtons;
};

void TestManuscriptDelete::init() {
    setUpWindowFixture();
}

// One test object serves all the slots, so whatever the handler noted has to be emptied here or it
// would add to the next test's lists.
void TestManuscriptDelete::cleanup() {
    tearDownWindowFixture();
    m_dialogs.clear();
    m_chooserTitle.clear();
    m_chooserPrompt.clear();
    m_chooserButtons.clear();
}

QString TestManuscriptDelete::makeManuscript(const QString &title) {
    const QString id = m_manuscripts->createManuscript(title);
    // Creating a manuscript also opens it. Closing it and clearing the last-opened mark lets a
    // window built later start with nothing open.
    m_manuscripts->closeManuscript();
    m_db->clearLastOpenedManuscript();
    return id;
}

void TestManuscriptDelete::startWindow() {
    // No last-opened manuscript: the start-up chooser is cancelled.
    m_prompts.dialogHandler = [](QDialog &) { return int(QDialog::Rejected); };
    QVERIFY(showWindow());
    // Lets work posted during start-up run now, while the rejecting handler is in place, so that
    // no late dialog meets the handler a test installs next.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!m_window->manuscript().id());
}

void TestManuscriptDelete::answerDeleting(const QString &chosenId) {
    // chosenId is captured by value because the handler runs long after this function has
    // returned.
    m_prompts.dialogHandler = [this, chosenId](QDialog &dialog) {
        m_dialogs << dialog.windowTitle();
        // The type is tested before the title, since the chooser and the confirmation are both
        // titled "Delete Manuscript".
        if (auto *chooser = qobject_cast<ManuscriptSelectionDialog *>(&dialog)) {
            m_chooserTitle = chooser->windowTitle();
            m_chooserPrompt = chooser->findChildren<QLabel *>().value(0)->text();
            for (auto *button : chooser->findChildren<QPushButton *>())
                m_chooserButtons << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
            // Rows are taken to be in the order of ids(). An id that isn't listed gives -1, which
            // selects no row.
            chooser->list()->setCurrentRow(int(chooser->ids().indexOf(chosenId)));
            QTest::mouseClick(chooser->openButton(), Qt::LeftButton);
            return chooser->result();
        }
        if (dialog.windowTitle() == QStringLiteral("Delete Manuscript"))
            return test::clickDialogButton(dialog, QStringLiteral("Yes"));
        // Any dialog that isn't expected is turned down, and its title still lands in m_dialogs,
        // where the comparison shows it.
        return int(QDialog::Rejected);
    };
}

void TestManuscriptDelete::withNothingOpenTheListAsksForDeleting() {
    const QString kept = makeManuscript(QStringLiteral("Harbour Lights"));
    const QString doomed = makeManuscript(QStringLiteral("Salt Roads"));
    // Read before the delete, because the registry entry holding the path is gone afterwards.
    const QString doomedPath = m_db->getManuscripts()[doomed.toStdString()]["path"].get<std::string>().c_str();
    startWindow();
    answerDeleting(doomed);

    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Delete Manuscript..."));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();

    QCOMPARE(m_chooserTitle, QStringLiteral("Delete Manuscript"));
    QCOMPARE(m_chooserPrompt, QStringLiteral("Select a manuscript to delete:"));
    // One accepting Delete button; no disabled second one.
    QCOMPARE(m_chooserButtons, (QStringList{QStringLiteral("New Manuscript"), QStringLiteral("Cancel"),
                                            QStringLiteral("Delete")}));
    // The chooser, then the confirmation.
    QCOMPARE(m_dialogs, (QStringList{QStringLiteral("Delete Manuscript"), QStringLiteral("Delete Manuscript")}));
    // File and registry entry are checked apart, and the second manuscript has to survive, which
    // shows that the chosen row and not just some row was deleted.
    QVERIFY(!QFileInfo::exists(doomedPath));
    QVERIFY(!m_db->getManuscripts().contains(doomed.toStdString()));
    QVERIFY(m_db->getManuscripts().contains(kept.toStdString()));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Deleted manuscript: Salt Roads"));
}

void TestManuscriptDelete::aCraftedEntryNeverDeletesTheFileItNames() {
    makeManuscript(QStringLiteral("Harbour Lights"));
    const QString crafted = makeManuscript(QStringLiteral("Salt Roads"));
    const QString notes = QDir::home().filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the only copy");
    }
    // The entry names only the author's notes.
    OrderedJson config = m_db->loadConfig();
    // The manuscript's real file is removed first, so that the changed entry leads to the notes
    // and to nothing else.
    QVERIFY(QFile::remove(QString::fromStdString(config["manuscripts"][crafted.toStdString()]["path"].get<std::string>())));
    config["manuscripts"][crafted.toStdString()]["path"] = notes.toStdString();
    m_db->saveConfig(config);
    // Started only after the changed registry was saved, so the window works from the altered
    // path.
    startWindow();
    answerDeleting(crafted);
    // Forgets what was asked during start-up; the records read below should come from the delete
    // alone.
    m_prompts.clear();

    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Delete Manuscript..."));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();

    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the content, since a file that still exists could have been emptied or overwritten.
    QCOMPARE(file.readAll(), QByteArray("the only copy"));
    QList<ScriptedUserPrompts::Record> boxes;
    for (const auto &record : m_prompts.asked()) {
        // Leaves out the chooser and the confirmation, which are recorded as dialogs, and keeps
        // the message boxes. Exactly one has to remain: the error report.
        if (record.kind != QStringLiteral("dialog"))
            boxes << record;
    }
    QCOMPARE(boxes.size(), 1);
    const auto &report = boxes.first();
    QCOMPARE(report.kind, QStringLiteral("critical"));
    QCOMPARE(report.title, QStringLiteral("Delete Manuscript"));
    QCOMPARE(report.text, QStringLiteral("Failed to delete manuscript:\nThe file was not deleted: '") + notes +
                              QStringLiteral("' is not a Larkspan manuscript file. 'Salt Roads' was removed from "
                                             "the list of manuscripts and the file was left as it was."));
    // The author confirmed the delete: the entry goes, the file stays.
    QVERIFY(!m_db->getManuscripts().contains(crafted.toStdString()));
}

// With replace the typed text takes the place of the whole title; without it, it goes at the end,
// so "Harbour Lights" plus " at Night" gives "Harbour Lights at Night". The punctuation row checks
// that an ampersand and quotes reach the question just as they were typed.
void TestManuscriptDelete::theRootRenamedInTheTitleFieldIsAskedAboutByItsNewName_data() {
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("appended") << false << QStringLiteral(" at Night") << QStringLiteral("Harbour Lights at Night");
    QTest::newRow("replaced") << true << QStringLiteral("Salt Roads") << QStringLiteral("Salt Roads");
    QTest::newRow("punctuation") << true << QStringLiteral("Salt & \"Ash\"") << QStringLiteral("Salt & \"Ash\"");
}

void TestManuscriptDelete::theRootRenamedInTheTitleFieldIsAskedAboutByItsNewName() {
    QFETCH(bool, replace);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    const QString id = makeManuscript(QStringLiteral("Harbour Lights"));
    // The reverse of startWindow: marked as last opened, the manuscript is opened by the window
    // itself.
    m_db->setLastOpenedManuscript(id);
    QVERIFY(showWindow());
    QCOMPARE(m_window->manuscript().id(), std::optional<QString>(id));
    // With the root row selected, the title field shows and edits the title of the manuscript
    // itself.
    m_window->selection().select(test::rowNode(test::rootRow(*m_window->tree())));
    QTextEdit *title = m_window->titleEdit();
    QCOMPARE(title->toPlainText(), QStringLiteral("Harbour Lights"));
    title->setFocus();
    if (replace)
        title->selectAll();
    else
        title->moveCursor(QTextCursor::End);
    QTest::keyClicks(title, typed);
    // The registry has to hold the new title right after typing, with no save in between, as the
    // question further down is expected to use it.
    QCOMPARE(QString::fromStdString(m_db->getManuscripts()[id.toStdString()]["title"].get<std::string>()), expected);

    QString asked;
    // Capturing a local by reference works here because the handler is called inside trigger(),
    // while this function is still running.
    m_prompts.dialogHandler = [&asked](QDialog &dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(&dialog))
            asked = box->text();
        return test::clickDialogButton(dialog, QStringLiteral("No"));
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Delete Manuscript..."));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    // The closing quote and question mark belong to the comparison, so a title that merely begins
    // with the expected text would fail.
    QVERIFY2(asked.startsWith(QStringLiteral("Delete manuscript '") + expected + QStringLiteral("'?")), qPrintable(asked));
    // Declined: the manuscript stays open and listed.
    QCOMPARE(m_window->manuscript().id(), std::optional<QString>(id));
    QVERIFY(m_db->getManuscripts().contains(id.toStdString()));
}

LARKSPAN_TEST_MAIN(TestManuscriptDelete)
#include "tst_manuscriptdelete.moc"
